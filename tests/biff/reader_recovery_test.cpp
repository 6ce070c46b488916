// Odd and damaged workbooks that other readers open: the version a workbook stream holds whatever
// it is called, records of ids no record has, directory entries of unknown types, and look-ups
// whose cost stays bounded however many shared formulas a sheet holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/shared_blocks.h"
#include "biff_builder.h"
#include "cfb/cfb_format.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/cell.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
using namespace xls::test;

void ReadBytes(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream source(file);
  wb.ReadStream(&source);
}

Bytes WriteBytes(TXLSWorkbook& wb) {
  TMemoryStream target;
  wb.WriteStream(&target);
  return target.Data();
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EXLSError& e) {
    return e.what();
  }
  return "(no error)";
}

// The engine's messages while it lives.
struct TMessages {
  TMessages() {
    before = SetMessageHandler([this](const std::u16string& t) { texts.push_back(t); });
  }
  ~TMessages() { SetMessageHandler(before); }
  std::vector<std::u16string> texts;
  TMessageHandler before;
};

// Every sheet's name and the texts of its cells in A1:D4, one line a cell.
std::u16string Cells(TXLSWorkbook& wb) {
  std::u16string out;
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TSheet& s = wb.Sheets()[i];
    out += s.Name() + u"\n";
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        if (TCell c = s.CellAt(col, row))
          out += Utf8ToUtf16(Format("%d,%d ", col, row)) + s.CellText(c) +
                 (IsFormulaKind(c.CellKind()) ? u" =" + s.FormulaText(c) : u"") + u"\n";
  }
  return out;
}

// A workbook of two sheets with texts (shared strings in BIFF8), numbers and, in BIFF8, a
// formula, written in the version.
Bytes WrittenWorkbook(TExcelVersion version) {
  TXLSWorkbook wb;
  if (version != xvExcel97) wb.SetVersion(version);
  TSheet& s = wb.Sheets()[0];
  s.SetCellText(0, 0, u"Name");
  s.SetCellText(1, 0, u"Amount");
  s.SetCellText(0, 1, u"first");
  s.AddFloatCell(1, 1, 15, 2.5);
  s.SetCellText(0, 2, u"second");
  s.AddFloatCell(1, 2, 15, 4);
  if (version == xvExcel97) s.SetCellFormula(2, 2, u"B2+B3");
  wb.Sheets().Add().SetCellText(3, 3, u"other sheet");
  return WriteBytes(wb);
}

// The compound file again through the compound-file writer, its workbook stream `from` now
// called `to`, every other root stream and storage as it was.
Bytes WithStreamRenamed(const Bytes& file, std::u16string_view from, std::u16string_view to) {
  auto in = cfb::CompoundFile::OpenRead(file);
  cfb::CompoundWriter out(to);
  const Bytes& data = in->Root().OpenStream(from).Data();
  out.Write(data.data(), data.size());
  for (const cfb::EntryInfo& e : in->Root().Entries()) {
    if (e.name == from) continue;
    if (e.kind == cfb::EntryKind::Stream) {
      const Bytes& bytes = in->Root().OpenStream(e.name).Data();
      out.Root().CreateStream(e.name).Write(bytes.data(), bytes.size());
    } else {
      in->Root().OpenStorage(e.name).CopyTo(out.Root().CreateStorage(e.name));
    }
  }
  return out.Finish();
}

// ---------------------------------------------------------------------------------------------
// The version is the BOF's, whatever the workbook stream is called.

TEST(ReaderRecoveryTest, VersionComesFromTheBOFNotTheStreamName) {
  const struct {
    TExcelVersion version;
    std::u16string written;  // the stream's name as the writer writes it
    std::vector<std::u16string> renamed;
  } cases[] = {
      {xvExcel97, u"Workbook", {u"Book", u"BOOK", u"book"}},
      {xvExcel50, u"Book", {u"Workbook", u"WORKBOOK"}},
  };
  for (const auto& c : cases) {
    const Bytes original = WrittenWorkbook(c.version);
    TXLSWorkbook expected;
    ReadBytes(expected, original);
    ASSERT_EQ(expected.Version(), c.version);
    const std::u16string cells = Cells(expected);
    ASSERT_NE(cells.find(u"1,2 4\n"), std::u16string::npos) << Utf16ToUtf8(cells);
    if (c.version == xvExcel97) {
      ASSERT_NE(cells.find(u"2,2  =B2+B3"), std::u16string::npos) << Utf16ToUtf8(cells);
    }
    for (const std::u16string& name : c.renamed) {
      SCOPED_TRACE(Utf16ToUtf8(name));
      const Bytes file = WithStreamRenamed(original, c.written, name);
      TXLSWorkbook wb;
      ASSERT_NO_THROW(ReadBytes(wb, file));
      EXPECT_EQ(wb.Version(), c.version);
      EXPECT_EQ(Cells(wb), cells);
      // Written back in the version read, under the stream name of that version.
      const Bytes written = WriteBytes(wb);
      EXPECT_TRUE(cfb::CompoundFile::OpenRead(written)->Root().HasEntry(c.written));
      TXLSWorkbook again;
      ASSERT_NO_THROW(ReadBytes(again, written));
      EXPECT_EQ(again.Version(), c.version);
      EXPECT_EQ(Cells(again), cells);
    }
  }
}

// Both streams present: "Workbook" is read, as what its BOF says.
TEST(ReaderRecoveryTest, WorkbookStreamWinsAndKeepsItsBOFVersion) {
  const Bytes biff5 = WrittenWorkbook(xvExcel50);
  const Bytes biff8 = WrittenWorkbook(xvExcel97);
  auto stream = [](const Bytes& file, std::u16string_view name) {
    return cfb::CompoundFile::OpenRead(file)->Root().OpenStream(name).Data();
  };
  cfb::CompoundWriter out(u"Workbook");
  const Bytes main = stream(biff5, u"Book");
  out.Write(main.data(), main.size());
  const Bytes other = stream(biff8, u"Workbook");
  out.Root().CreateStream(u"Book").Write(other.data(), other.size());
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadBytes(wb, out.Finish()));
  EXPECT_EQ(wb.Version(), xvExcel50);
  EXPECT_EQ(wb.Sheets()[0].CellText(1, 2), u"4");
}

TEST(ReaderRecoveryTest, WorkbookStreamWithoutABOFIsNoWorkbook) {
  TBiffBuilder noBof;
  noBof.Rec(BIFFRECID_EOF, {});
  noBof.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  for (const Bytes& stream :
       {Bytes{}, Bytes{0x09, 0x08, 0x08}, Bytes{0x09, 0x08, 0x02, 0x00, 0x00}, noBof.Data()}) {
    for (std::u16string_view name : {u"Workbook", u"Book"}) {
      TXLSWorkbook wb;
      EXPECT_EQ(ErrorOf([&] { ReadStreamBytes(wb, stream, name); }), "File is not a Excel Workbook")
          << stream.size();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Records of ids no record has (0x8000 and above) whose length keeps them inside the stream.

TEST(ReaderRecoveryTest, RecordsOfUnknownIdsAreLeftOutWithAWarning) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  const size_t first = b.Rec(0xA5F3, Bytes(7, 0xEE));  // in the workbook part
  b.BoundSheet(u"S");
  b.BoundSheet(u"C");
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  b.Rec(0x8123, {});  // the id of no record and no placeholder
  b.Rec(BIFFRECID_NUMBER, NumberBody(1, 0, 2));
  b.Rec(0x8001, Bytes(3, 0));  // a placeholder's id
  b.Rec(BIFFRECID_NUMBER, NumberBody(2, 0, 3));
  b.Eof();
  b.Bof(BOFTYPE_CHART);  // a chart sheet, kept whole without it
  b.Rec(0xFFFF, Bytes(2, 1));
  b.Eof();
  TMessages messages;
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadStreamBytes(wb, b.Data()));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(
      Utf16ToUtf8(messages.texts[0]),
      Format("4 records of unknown ids were left out (the first, A5F3, at stream offset %.8X)",
             static_cast<unsigned>(first)));
  auto check = [](TXLSWorkbook& w) {
    ASSERT_EQ(w.Sheets().Count(), 1);
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(w.Sheets()[0].CellText(0, row), Utf8ToUtf16(std::to_string(row + 1)));
    ASSERT_EQ(w.RawSheets().size(), 1u);
    EXPECT_EQ(w.RawSheets()[0].Records.size(), 2u * 4 + 16);  // its BOF and EOF
    // Left out: nothing of them is stored (0x8001 stands in the workbook part as its placeholder).
    auto count = [](const TRecordStorage& st, uint16_t id) {
      int n = 0;
      for (int i = 0; i < st.Count(); ++i) n += st.Items(i).RecID == id;
      return n;
    };
    for (uint16_t id : {0xA5F3, 0x8123, 0xFFFF}) {
      EXPECT_EQ(count(w.Globals(), id), 0) << id;
      EXPECT_EQ(count(w.Sheets()[0].Records(), id), 0) << id;
    }
    EXPECT_EQ(count(w.Globals(), 0x8001), 1);
    EXPECT_EQ(count(w.Sheets()[0].Records(), 0x8001), 0);
  };
  check(wb);
  TXLSWorkbook again;
  ASSERT_NO_THROW(ReadBytes(again, WriteBytes(wb)));
  check(again);
  EXPECT_EQ(messages.texts.size(), 1u);  // the rewrite holds none of them
}

// A record whose stated length runs past the end of the stream is still refused.
TEST(ReaderRecoveryTest, UnknownIdRunningPastTheStreamIsRefused) {
  TBiffBuilder b;
  b.Globals({u"S"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  b.RawHeader(0x8123, 40);
  b.Raw(Bytes(10, 0));
  TXLSWorkbook wb;
  const std::string msg = ErrorOf([&] { ReadStreamBytes(wb, b.Data()); });
  EXPECT_NE(msg.find("Unexpected end of file"), std::string::npos) << msg;
}

// A default record repeated among many records kept raw: the last one read stands in its place,
// once, and every stored record keeps its position in the list.
TEST(ReaderRecoveryTest, RepeatedDefaultRecordKeepsTheLastOnce) {
  TBiffBuilder b;
  b.Globals({u"S"});
  b.Bof(BOFTYPE_WORKSHEET);
  constexpr int kRepeats = 3000;
  for (int k = 0; k < kRepeats; ++k) {
    b.Rec(0x0123, {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)});  // kept raw
    b.Rec(BIFFRECID_CALCCOUNT, {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)});
  }
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  b.Eof();
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadStreamBytes(wb, b.Data()));
  const TRecordStorageSheet& st = wb.Sheets()[0].Records();
  int raw = 0, calc = 0;
  for (int i = 0; i < st.Count(); ++i) {
    const TStoredRecord& r = st.Items(i);
    EXPECT_EQ(r.Position, i);
    if (r.RecID == 0x0123) {
      EXPECT_EQ(GetU16(r.Data.data()), raw++);
    }
    if (r.RecID == BIFFRECID_CALCCOUNT) {
      ++calc;
      EXPECT_EQ(GetU16(r.Data.data()), kRepeats - 1);
      EXPECT_EQ(st.Items(i - 1).RecID, 0x0123);  // where the last one was read
    }
  }
  EXPECT_EQ(raw, kRepeats);
  EXPECT_EQ(calc, 1);
  EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"1");
}

// ---------------------------------------------------------------------------------------------
// Directory entries of unknown types.

// Sets the type byte of the directory entry of a root entry in a compound file's bytes.
void SetEntryType(Bytes& file, std::u16string_view name, uint8_t type) {
  for (size_t at = 512; at + cfb::kDirEntrySize <= file.size(); at += cfb::kDirEntrySize) {
    if (GetU16(file.data() + at + cfb::kDirOffNameLength) != (name.size() + 1) * 2) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = GetU16(file.data() + at + 2 * i) == name[i];
    if (!same) continue;
    file[at + cfb::kDirOffType] = type;
    return;
  }
  FAIL() << "no directory entry";
}

TEST(ReaderRecoveryTest, EntryOfUnknownTypeBesideTheWorkbookStream) {
  TBiffBuilder b;
  b.Globals({u"S"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 9));
  b.Eof();
  const std::u16string summary = u"\x05SummaryInformation";
  auto cf = cfb::CompoundFile::CreateInMemory();
  cf->Root().CreateStream(u"Workbook").Write(b.Data().data(), b.Data().size());
  const Bytes info(300, 7);
  cf->Root().CreateStream(summary).Write(info.data(), info.size());
  cf->Root().CreateStream(u"Other").Write(info.data(), 20);
  Bytes file = cf->GetBytes();
  SetEntryType(file, summary, 0x07);

  TXLSWorkbook wb;
  wb.PreserveMacros = true;
  ASSERT_NO_THROW(ReadBytes(wb, file));
  EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"9");
  const Bytes written = WriteBytes(wb);
  auto out = cfb::CompoundFile::OpenRead(written);
  EXPECT_FALSE(out->Root().HasEntry(summary));
  ASSERT_TRUE(out->Root().HasEntry(u"Other"));
  EXPECT_EQ(out->Root().OpenStream(u"Other").Data(), Bytes(info.begin(), info.begin() + 20));

  // The workbook stream's own entry of an unknown type: nothing to read, one error saying why.
  Bytes broken = cf->GetBytes();
  SetEntryType(broken, u"Workbook", 0x00);
  TXLSWorkbook none;
  const std::string msg = ErrorOf([&] { ReadBytes(none, broken); });
  EXPECT_NE(msg.find("\"Workbook\" has type 0"), std::string::npos) << msg;
}

// ---------------------------------------------------------------------------------------------
// Strings of the name and external reference records that run on into CONTINUE records.

TEST(ReaderRecoveryTest, SupBookSheetNameGoesOnInAContinueWithItsOwnOptionByte) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  b.BoundSheet(u"S");
  ByteWriter internal;
  internal.U16(1);
  internal.U16(0x0401);
  b.Rec(BIFFRECID_SUPBOOK, internal.Buffer());
  // Book1.xls with the sheets "A" and "ZweitЖ": 8-bit "Zwe", then in the CONTINUE after its
  // option byte 16-bit "itЖ".
  ByteWriter book;
  book.U16(2);
  book.U16(10);
  book.U8(0);
  book.Append(
      "\x01"
      "Book1.xls",
      10);
  book.U16(1);
  book.U8(0);
  book.U8('A');
  book.U16(6);
  book.U8(0);
  book.Append("Zwe", 3);
  b.Rec(BIFFRECID_SUPBOOK, book.Buffer());
  ByteWriter more;
  more.U8(1);
  for (char16_t c : std::u16string_view(u"itЖ")) more.U16(c);
  b.Rec(BIFFRECID_CONTINUE, more.Buffer());
  ByteWriter entries;
  entries.U16(1);
  entries.U16(1);  // SUPBOOK 1, its second sheet
  entries.U16(1);
  entries.U16(1);
  b.Rec(BIFFRECID_EXTERNSHEET, entries.Buffer());
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  Bytes result(8, 0);
  b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, result, 0, {0x3A, 0, 0, 2, 0, 1, 0xC0}));
  b.Eof();
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadStreamBytes(wb, b.Data()));
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.FormulaText(s.CellAt(0, 0)), u"[Book1.xls]ZweitЖ!B3");
}

// ---------------------------------------------------------------------------------------------
// Shared formulas: a cell's block is found looking at a bounded number of blocks.

TSharedBlock Block(int row1, int row2, int col1, int col2, uint8_t tag) {
  TSharedBlock b;
  b.Row1 = static_cast<uint16_t>(row1);
  b.Row2 = static_cast<uint16_t>(row2);
  b.Col1 = static_cast<uint8_t>(col1);
  b.Col2 = static_cast<uint8_t>(col2);
  b.Tokens = {tag};
  return b;
}

TEST(SharedBlocksTest, FoundByFirstCellElseAmongTheRecentBlocks) {
  TSharedBlocks blocks;
  // Blocks B1:B3, B4:B6, ... in file order, the tag their number.
  constexpr int kBlocks = 20;
  for (int k = 0; k < kBlocks; ++k)
    blocks.Add(Block(3 * k, 3 * k + 2, 1, 1, static_cast<uint8_t>(k)));
  auto tag = [](const TSharedBlock* b) { return b ? int{b->Tokens[0]} : -1; };
  // The 0x01 token names the block's first cell.
  EXPECT_EQ(tag(blocks.Find(3, 1, 4, 1)), 1);
  // It names another cell (or none), the cell lies in a recent block: that one.
  EXPECT_EQ(tag(blocks.Find(0, 0, 3 * (kBlocks - 1) + 1, 1)), kBlocks - 1);
  EXPECT_EQ(tag(blocks.Find(-1, -1, 3 * (kBlocks - 3), 1)), kBlocks - 3);
  // It names a block that does not hold the cell: the recent block that does.
  EXPECT_EQ(tag(blocks.Find(0, 1, 3 * (kBlocks - 2) + 2, 1)), kBlocks - 2);
  // No block holds the cell, or only one long past.
  EXPECT_EQ(tag(blocks.Find(0, 0, 2, 7)), -1);
  EXPECT_EQ(tag(blocks.Find(0, 0, 1, 1)), -1);
  blocks.Clear();
  EXPECT_EQ(blocks.Count(), 0u);
  EXPECT_EQ(tag(blocks.Find(3, 1, 4, 1)), -1);
}

// Cells that match no block cost the same few looks each, however many blocks the sheet holds.
TEST(SharedBlocksTest, LookUpsAreBoundedWhateverTheNumberOfBlocks) {
  for (const int count : {10, 1000, 50000}) {
    SCOPED_TRACE(count);
    TSharedBlocks blocks;
    for (int k = 0; k < count; ++k) blocks.Add(Block(k, k, 0, 0, 0));
    constexpr int kLookUps = 2000;
    for (int k = 0; k < kLookUps; ++k) {
      EXPECT_EQ(blocks.Find(k % count, 0, k % count, 5), nullptr);
      EXPECT_EQ(blocks.Find(-1, -1, 65000, 0), nullptr);
    }
    EXPECT_LE(blocks.Looked(), size_t{2} * kLookUps * (TSharedBlocks::kRecentBlocks + 1));
    // Found through the first cell: one look each.
    const size_t before = blocks.Looked();
    for (int k = 0; k < kLookUps; ++k) ASSERT_NE(blocks.Find(k % count, 0, k % count, 0), nullptr);
    EXPECT_EQ(blocks.Looked() - before, size_t{kLookUps});
  }
}

}  // namespace
