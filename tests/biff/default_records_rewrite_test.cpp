// A rewrite keeps the sheet settings a file has and adds none it lacks: the default row height
// read, and the column records of the columns the file describes, no others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff_builder.h"
#include "biff_test_support.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using test::TBiffBuilder;

// BIFF5 sheet list entry: stream position, visibility, type, 8-bit name.
Bytes BoundSheet5(std::string_view name) {
  ByteWriter w;
  w.U32(0);
  w.U16(0);
  w.U8(static_cast<uint8_t>(name.size()));
  w.Append(name.data(), name.size());
  return std::move(w.Buffer());
}

// COLINFO: first and last column, width, XF, options, reserved.
Bytes ColInfo(uint16_t first, uint16_t last, uint16_t width) {
  ByteWriter w;
  for (uint16_t v : {first, last, width, uint16_t{15}, uint16_t{0}, uint16_t{0}}) w.U16(v);
  return std::move(w.Buffer());
}

// A workbook of one sheet whose settings records are `records` (in this order), then a cell.
Bytes OneSheetWorkbook(bool biff8, const std::vector<std::pair<uint16_t, Bytes>>& records) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS, biff8);
  b.Formats(biff8);
  if (biff8)
    b.BoundSheet(u"Sheet1");
  else
    b.Rec(BIFFRECID_BOUNDSHEET, BoundSheet5("Sheet1"));
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET, biff8);
  for (const auto& [id, body] : records) b.Rec(id, body);
  b.Rec(BIFFRECID_NUMBER, test::NumberBody(0, 1, 1.5));
  b.Eof();
  return b.Data();
}

using test::TRec;

// The records of the sheet substream of a written file (the second BOF to its EOF).
std::vector<TRec> SheetRecords(const Bytes& file) {
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  cfb::Storage& root = cf->Root();
  std::vector<TRec> out;
  int bofs = 0;
  for (TRec& r : test::StreamRecords(
           root.OpenStream(root.HasEntry(u"Workbook") ? u"Workbook" : u"Book").CopyData())) {
    if (r.Id == BIFFRECID_BOF) ++bofs;
    if (bofs == 2) out.push_back(std::move(r));
  }
  return out;
}

std::vector<Bytes> Bodies(const std::vector<TRec>& recs, uint16_t id) {
  std::vector<Bytes> out;
  for (const TRec& r : recs)
    if (r.Id == id) out.push_back(r.Body);
  return out;
}

Bytes Rewrite(const Bytes& stream, bool biff8) {
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, stream, biff8 ? u"Workbook" : u"Book");
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

TEST(DefaultRecordsRewrite, TheDefaultRowHeightReadIsWrittenBack) {
  const Bytes height135 = {0x00, 0x00, 0x0E, 0x01};  // 270 twips: 13.5 points
  const Bytes unsynced = {0x01, 0x00, 0x2C, 0x01};   // 15 points, not the font's height
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, Bytes>> records;
    Bytes expected;
  } cases[] = {
      {"first", {{BIFFRECID_DEFAULTROWHEIGHT, height135}}, height135},
      {"after calculation settings",
       {{BIFFRECID_CALCMODE, {1, 0}},
        {BIFFRECID_GUTS, Bytes(8, 0)},
        {BIFFRECID_DEFAULTROWHEIGHT, height135},
        {BIFFRECID_WSBOOL, {0xC1, 0x04}}},
       height135},
      {"with its options", {{BIFFRECID_DEFAULTROWHEIGHT, unsynced}}, unsynced},
      {"after the columns",
       {{BIFFRECID_COLINFO, ColInfo(1, 1, 3000)}, {BIFFRECID_DEFAULTROWHEIGHT, height135}},
       height135},
  };
  for (bool biff8 : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (biff8 ? " BIFF8" : " BIFF5"));
      const Bytes stream = OneSheetWorkbook(biff8, c.records);
      TXLSWorkbook wb;
      test::ReadStreamBytes(wb, stream, biff8 ? u"Workbook" : u"Book");
      EXPECT_EQ(wb.Sheets()[0].DefaultRowHeight(), GetU16(c.expected.data() + 2));
      const auto written = SheetRecords(Rewrite(stream, biff8));
      EXPECT_EQ(Bodies(written, BIFFRECID_DEFAULTROWHEIGHT), std::vector<Bytes>{c.expected});
    }
  }
}

TEST(DefaultRecordsRewrite, OnlyTheColumnsOfTheFileGetColumnRecords) {
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, Bytes>> records;
  } cases[] = {
      {"none", {}},
      {"column B", {{BIFFRECID_COLINFO, ColInfo(1, 1, 3000)}}},
      {"columns C to E and G",
       {{BIFFRECID_COLINFO, ColInfo(2, 4, 4000)}, {BIFFRECID_COLINFO, ColInfo(6, 6, 1000)}}},
      {"default width, column B",
       {{BIFFRECID_DEFCOLWIDTH, {10, 0}}, {BIFFRECID_COLINFO, ColInfo(1, 1, 3000)}}},
  };
  for (bool biff8 : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (biff8 ? " BIFF8" : " BIFF5"));
      const Bytes stream = OneSheetWorkbook(biff8, c.records);
      std::vector<Bytes> read;
      for (const auto& [id, body] : c.records)
        if (id == BIFFRECID_COLINFO) read.push_back(body);
      EXPECT_EQ(Bodies(SheetRecords(Rewrite(stream, biff8)), BIFFRECID_COLINFO), read);
    }
  }
}

}  // namespace
}  // namespace xls
