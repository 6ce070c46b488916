// Merged cells: MERGEDCELLS records written and read, damaged records, and the areas kept through
// a workbook's write and read in BIFF8 and left out of a BIFF5 write.
#include "extras/merged_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extras/hyperlinks.h"
#include "extras/links_test_support.h"
#include "platform/error.h"

namespace xls {
namespace {

using test::TLinkRec;

// Builds a MERGEDCELLS body: a 16-bit count, then each area as first row, last row, first column
// and last column. The count is written as given rather than taken from the list, so a case can
// claim more areas than the body holds.
Bytes MergedBody(uint16_t count, const std::vector<TCellArea>& areas) {
  ByteWriter w;
  w.U16(count);
  for (const TCellArea& a : areas) {
    w.U16(a.Row1);
    w.U16(a.Row2);
    w.U16(a.Col1);
    w.U16(a.Col2);
  }
  return std::move(w.Buffer());
}

TEST(MergedCellsTest, ManyAreasTake1027ToARecordAndReadBackInOrder) {
  TMergedCells merged;
  // Each area covers two side-by-side cells in one row, so no two share cells. For example, k =
  // 129 gives columns 2 to 3 on row 2, and k = 127 reaches columns 254 to 255, the last two of the
  // sheet.
  for (int k = 0; k < 1030; ++k) merged.Add(k % 128 * 2, k / 128 * 2, k % 128 * 2 + 1, k / 128 * 2);
  test::TCaptureSink sink;
  WriteMergedCells(merged, sink);
  // 1030 areas split as 1027 in the first record and 3 in the second. The first body is 2 + 1027 *
  // 8 = 8218 bytes.
  ASSERT_EQ(sink.Records.size(), 2u);
  EXPECT_EQ(sink.Records[0].Id, BIFFRECID_MERGEDCELLS);
  EXPECT_EQ(GetU16(sink.Records[0].Body.data()), 1027);
  EXPECT_EQ(sink.Records[0].Body.size(), 2 + 1027 * 8u);
  EXPECT_EQ(GetU16(sink.Records[1].Body.data()), 3);
  EXPECT_LE(sink.Records[0].Body.size(), static_cast<size_t>(kMaxRecordBody8));

  // Each record is read into the same set in turn, so the areas of the second record follow those
  // of the first.
  TMergedCells back;
  for (const TLinkRec& r : sink.Records) {
    TRecordCursor cursor(r.Body, {}, "MERGEDCELLS");
    ReadMergedCells(back, cursor);
  }
  EXPECT_EQ(back.Areas(), merged.Areas());

  // An empty set writes no record at all, not one with a zero count.
  test::TCaptureSink none;
  WriteMergedCells(TMergedCells(), none);
  EXPECT_TRUE(none.Records.empty());
}

TEST(MergedCellsTest, DamagedRecordsRaiseOrLeaveOutTheBadAreasWithAWarning) {
  struct TCase {
    const char* what;
    std::vector<Bytes> bodies;
    std::vector<TCellArea> kept;
    std::string warning;  // a part of the one warning expected, empty for none
    bool raises = false;
  };
  // b2c3 shares B2 with a1b2. c1d2 sits right beside a1b2 without sharing a cell, which the last
  // case needs to pass without a warning.
  const TCellArea a1b2{0, 0, 1, 1}, b2c3{1, 1, 2, 2}, d4{3, 3, 3, 3}, c1d2{2, 0, 3, 1};
  const std::vector<TCase> cases = {
      {"a count past the body", {MergedBody(3, {a1b2, d4})}, {}, "", true},
      {"an area cut short", {Bytes{1, 0, 0, 0, 0, 0}}, {}, "", true},
      {"a body without a count", {Bytes{}}, {}, "", true},
      {"an area sharing cells with an earlier one",
       {MergedBody(3, {a1b2, b2c3, d4})},
       {a1b2, d4},
       "share cells"},
      {"an area sharing cells with one of an earlier record",
       {MergedBody(1, {a1b2}), MergedBody(2, {c1d2, b2c3})},
       {a1b2, c1d2},
       "(the first: B2:C3)"},
      {"an area with its corners reversed",
       {MergedBody(2, {TCellArea{1, 1, 0, 0}, d4})},
       {d4},
       "corners reversed"},
      {"an area past the last column",
       {MergedBody(2, {TCellArea{200, 0, 300, 0}, d4})},
       {d4},
       "outside the sheet"},
      {"areas side by side", {MergedBody(3, {a1b2, c1d2, d4})}, {a1b2, c1d2, d4}, ""},
  };
  // A fresh set for each case. A case either raises, or keeps exactly `kept` with one warning or
  // none.
  for (const TCase& c : cases) {
    TMergedCells merged;
    std::vector<std::string> messages;
    std::string error;
    try {
      // MessagesOf puts the old handler back before rethrowing, so a case that raises leaves the
      // next case with the usual handler.
      messages = test::MessagesOf([&] {
        for (const Bytes& body : c.bodies) {
          TRecordCursor cursor(body, {}, "MERGEDCELLS", "MERGEDCELLS ends early");
          ReadMergedCells(merged, cursor);
        }
      });
    } catch (const EXLSError& e) {
      error = e.what();
    }
    EXPECT_EQ(!error.empty(), c.raises) << c.what << ": " << error;
    // A case that raises has no kept areas or warnings to check.
    if (c.raises) continue;
    EXPECT_EQ(merged.Areas(), c.kept) << c.what;
    if (c.warning.empty()) {
      EXPECT_TRUE(messages.empty()) << c.what;
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.what;
      EXPECT_NE(messages[0].find(c.warning), std::string::npos) << c.what << ": " << messages[0];
    }
  }
}

TEST(MergedCellsTest, AWorkbookKeepsItsAreasInBiff8AndLeavesThemOutOfBiff5) {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  sheet.SetCellText(0, 0, u"title");
  MergedCells(sheet).Add(0, 0, 3, 0);
  // Columns 1 to 2, rows 2 to 5, i.e. B3:C6.
  MergedCells(sheet).Add(1, 2, 2, 5);
  const Bytes file = test::WriteToBytes(wb);

  // After the sheet's SELECTION, once.
  const std::vector<TLinkRec> recs = test::FirstSheetRecords(file);
  // Keeps the last index of each kind. The count shows whether all areas went into a single
  // record.
  int selection = -1, mergedAt = -1, count = 0;
  for (size_t k = 0; k < recs.size(); ++k) {
    if (recs[k].Id == BIFFRECID_SELECTION) selection = static_cast<int>(k);
    if (recs[k].Id == BIFFRECID_MERGEDCELLS) mergedAt = static_cast<int>(k), ++count;
  }
  EXPECT_EQ(count, 1);
  EXPECT_GT(mergedAt, selection);

  TXLSWorkbook back;
  test::ReadFromBytes(back, file);
  EXPECT_EQ(MergedCells(back.Sheets()[0]).Areas(), MergedCells(sheet).Areas());
  // Written again from the read: the same records.
  EXPECT_EQ(test::FirstSheetRecords(test::WriteToBytes(back)).size(), recs.size());

  // Writing the same workbook as BIFF5 must leave out MERGEDCELLS, whose id 0x00E5 the warning
  // names.
  back.SetVersion(xvExcel50);
  std::vector<std::string> messages;
  Bytes biff5;
  messages = test::MessagesOf([&] { biff5 = test::WriteToBytes(back); });
  // One warning for the merged cells (other kinds the BIFF5 layout lacks have their own).
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("0x00E5") != m.npos; }),
            1);
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(biff5));
  // A BIFF5 file keeps its records in a stream named "Book" rather than "Workbook".
  const Bytes s = cf->Root().OpenStream(u"Book").CopyData();
  // Steps from header to header by the length field at offset 2, so every record id in the stream
  // is checked.
  for (size_t p = 0; p + 4 <= s.size(); p += 4 + GetU16(s.data() + p + 2))
    EXPECT_NE(GetU16(s.data() + p), BIFFRECID_MERGEDCELLS);
}

// A sheet read from a file without merged cells or links has their places kept for a write.
TEST(MergedCellsTest, AreasAndLinksAddedToASheetReadWithoutThemAreWritten) {
  TXLSWorkbook wb;
  // The stream holds only a number cell, with no MERGEDCELLS or hyperlink record.
  test::ReadStreamBytes(wb, test::OneSheetStream({}));
  TSheet& sheet = wb.Sheets()[0];
  MergedCells(sheet).Add(0, 0, 1, 1);
  THyperlink& link = Hyperlinks(sheet).Add();
  link.SetAddress(u"http://example.com/");
  TXLSWorkbook back;
  test::ReadFromBytes(back, test::WriteToBytes(wb));
  EXPECT_EQ(MergedCells(back.Sheets()[0]).Areas(), MergedCells(sheet).Areas());
  ASSERT_EQ(Hyperlinks(back.Sheets()[0]).Count(), 1u);
  EXPECT_EQ(Hyperlinks(back.Sheets()[0])[0].Address(), u"http://example.com/");
}

TEST(MergedCellsTest, ADamagedRecordInAFileIsTheReadersError) {
  TXLSWorkbook wb;
  const std::string error = test::ErrorOf([&] {
    test::ReadStreamBytes(
        wb,
        test::OneSheetStream({{BIFFRECID_MERGEDCELLS, MergedBody(2, {TCellArea{0, 0, 1, 1}})}}));
  });
  EXPECT_NE(error.find("Error on reading record"), std::string::npos) << error;
  EXPECT_NE(error.find("MERGEDCELLS holds 2 areas"), std::string::npos) << error;
}

}  // namespace
}  // namespace xls
