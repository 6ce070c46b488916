// Damaged and unusual workbooks that other readers open: the reader recovers what is intact, and
// a rewrite reads again with the same values. Files damaged beyond recovery still fail with one
// error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/biff_test_support.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/cell_formats.h"
#include "workbook/number_formats.h"
#include "workbook/rows.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;
using test::AppendRec;

// A workbook stream built record by record, BIFF8 unless told otherwise.
class TStreamBuilder {
 public:
  // The flag sets the BOF version word, whether FONT, BOUNDSHEET and text fields carry a BIFF8
  // option byte, and the XF size (20 bytes in BIFF8, 16 in BIFF5), so one builder yields streams
  // of either version.
  explicit TStreamBuilder(bool biff8 = true) : biff8_(biff8) {}

  // AppendRec writes the id and the body length as the 4-byte header, then the body; returning
  // *this lets the calls chain.
  TStreamBuilder& Rec(uint16_t id, const Bytes& body) {
    AppendRec(data_, id, body);
    return *this;
  }
  // A BIFF8 BOF body is 16 bytes, with two 32-bit words after the four 16-bit ones; a BIFF5 body
  // is 8 bytes.
  TStreamBuilder& Bof(uint16_t type) {
    ByteWriter w;
    w.U16(biff8_ ? 0x0600 : 0x0500);
    w.U16(type);
    w.U16(0x0DBB);
    w.U16(0x07CC);
    if (biff8_) {
      w.U32(0);
      w.U32(0x0206);
    }
    return Rec(BIFFRECID_BOF, w.Buffer());
  }
  TStreamBuilder& Eof() { return Rec(BIFFRECID_EOF, {}); }
  // A FONT named "Arial" and 16 cell formats (XF 15 the default one).
  TStreamBuilder& Formats() {
    // The declared length 5 matches "Arial", so this font is complete, unlike the cut-short fonts
    // the cases build.
    Rec(BIFFRECID_FONT, FontBody(u"Arial", 5));
    // All 16 XFs use number format 0; any XF a case appends in its globals therefore gets index 16
    // and on.
    for (int i = 0; i < 16; ++i) Rec(BIFFRECID_XF, XFBody(0));
    return *this;
  }
  // FONT whose name declares `declared` characters; only name's characters are present.
  Bytes FontBody(std::u16string_view name, uint8_t declared) const {
    // The fixed fields come first, then the declared character count and in BIFF8 an option byte
    // of 0 (8-bit characters). Only the name's characters are written, each cut to its low byte,
    // so a count larger than the name makes a record that ends early.
    ByteWriter w;
    w.U16(200);
    w.U16(0);
    w.U16(0x7FFF);
    w.U16(400);
    w.U16(0);
    w.U8(0);
    w.U8(0);
    w.U8(0);
    w.U8(0);
    w.U8(declared);
    if (biff8_) w.U8(0);
    for (char16_t c : name) w.U8(static_cast<uint8_t>(c));
    return std::move(w.Buffer());
  }
  Bytes XFBody(uint16_t numberFormat) const {
    // All zero except bytes 2 and 3, which carry the number format id.
    Bytes b(biff8_ ? 20 : 16, 0);
    PutU16(b.data() + 2, numberFormat);
    return b;
  }
  // BOUNDSHEET of a sheet type; the name declares `declared` characters (default: all).
  TStreamBuilder& BoundSheet(std::u16string_view name, uint8_t type = 0, int declared = -1) {
    // The 32-bit offset is written as 0, and the type lands at body byte 5, where SheetList reads
    // it back.
    ByteWriter w;
    w.U32(0);
    w.U8(0);
    w.U8(type);
    // With declared 20 and the name "Data", the length byte says 20 while only 4 characters
    // follow.
    w.U8(static_cast<uint8_t>(declared < 0 ? name.size() : static_cast<size_t>(declared)));
    if (biff8_) w.U8(0);
    for (char16_t c : name) w.U8(static_cast<uint8_t>(c));
    return Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
  // An SST of 8-bit strings announcing `announced` strings.
  TStreamBuilder& SST(std::initializer_list<std::string_view> strings, uint32_t announced) {
    // The announced value fills both count fields, so a table can claim more strings than it
    // holds; each string is a 16-bit length, option byte 0 and its bytes.
    ByteWriter w;
    w.U32(announced);
    w.U32(announced);
    for (std::string_view s : strings) {
      w.U16(static_cast<uint16_t>(s.size()));
      w.U8(0);
      w.Append(s.data(), s.size());
    }
    return Rec(BIFFRECID_SST, w.Buffer());
  }
  // A text of n declared characters of which only `present` follow (8-bit; BIFF8 option byte).
  Bytes Text16(std::string_view present, uint16_t declared) const {
    // BIFF5 has no option byte, so there the characters follow the length directly.
    ByteWriter w;
    w.U16(declared);
    if (biff8_) w.U8(0);
    w.Append(present.data(), present.size());
    return std::move(w.Buffer());
  }

  const Bytes& Data() const { return data_; }
  bool Biff8() const { return biff8_; }

 private:
  bool biff8_;
  Bytes data_;
};

// Row first, then column, then XF; XF 15 is the default format that Formats provides.
Bytes CellHead(int row, int col, int xf = 15) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(row));
  w.U16(static_cast<uint16_t>(col));
  w.U16(static_cast<uint16_t>(xf));
  return std::move(w.Buffer());
}
// A NUMBER body is the 6-byte cell head plus an 8-byte double, 14 bytes in all.
Bytes Number(int row, int col, double v, int xf = 15) {
  ByteWriter w;
  w.Append(CellHead(row, col, xf));
  w.F64(v);
  return std::move(w.Buffer());
}
// The 32-bit index points into the SST; the cases use it to point past the table's end.
Bytes LabelSST(int row, int col, uint32_t index) {
  ByteWriter w;
  w.Append(CellHead(row, col));
  w.U32(index);
  return std::move(w.Buffer());
}

// Wraps the stream as a root stream of an in-memory compound file, the form the reader opens.
Bytes Compound(const Bytes& stream, std::u16string_view name) {
  auto file = cfb::CompoundFile::CreateInMemory();
  file->Root().CreateStream(name).Write(stream.data(), stream.size());
  return file->GetBytes();
}

void ReadBytes(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream source(file);
  wb.ReadStream(&source);
}

Bytes WriteBytes(TXLSWorkbook& wb) {
  TMemoryStream target;
  wb.WriteStream(&target);
  return target.Data();
}

using test::TRec;

// The records of the workbook stream of a compound file.
std::vector<TRec> Records(const Bytes& file, std::u16string_view name = u"Workbook") {
  return test::FileRecords(file, name);
}

// ---------------------------------------------------------------------------------------------
// Records shorter than their fields, tables that run out, formats nobody defined.

struct TRecoveryCase {
  // Used as the trace label for the case.
  const char* what;
  std::function<void(TStreamBuilder&)> globals;  // after the formats, before the BOUNDSHEET
  std::function<void(TStreamBuilder&)> cells;    // inside the worksheet substream
  std::function<void(TXLSWorkbook&)> check;      // after the read and again after a rewrite
  // The name written into the BOUNDSHEET; the cut-short-name case replaces it.
  std::u16string sheetName = u"S";
  // A value of -1 makes BoundSheet declare the name's real length.
  int declaredNameLength = -1;
};

// Callbacks run at fixed places: a case's globals come after the 16 standard XFs, so the first XF
// a case adds is XF 16, and its cells fall inside the single worksheet substream.
Bytes Build(const TRecoveryCase& c) {
  TStreamBuilder b;
  b.Bof(BOFTYPE_GLOBALS).Formats();
  if (c.globals) c.globals(b);
  b.BoundSheet(c.sheetName, 0, c.declaredNameLength).Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  if (c.cells) c.cells(b);
  b.Eof();
  return b.Data();
}

TEST(DamagedRecordsTest, RecoverableRecordsReadAndWriteBack) {
  const TRecoveryCase cases[] = {
      {"XF naming number formats no FORMAT record defines",
       [](TStreamBuilder& b) {
         ByteWriter f;  // format 164 exists
         f.U16(164);
         // Declared 5 with "0.000" present: a whole text, unlike the next case.
         f.Append(b.Text16("0.000", 5));
         b.Rec(BIFFRECID_FORMAT, f.Buffer());
         b.Rec(BIFFRECID_XF, b.XFBody(164));    // XF 16
         b.Rec(BIFFRECID_XF, b.XFBody(65535));  // XF 17
         b.Rec(BIFFRECID_XF, b.XFBody(200));    // XF 18
         b.Rec(BIFFRECID_XF, b.XFBody(57));     // XF 19: an East Asian built-in date format
       },
       [](TStreamBuilder& b) {
         // XF 16 names format 164, so 1.5 shows as "1.500"; XF 17 and XF 18 name formats no record
         // defines and read as format 0, giving "1.5" and "2.25".
         b.Rec(BIFFRECID_NUMBER, Number(0, 0, 1.5, 16));
         b.Rec(BIFFRECID_NUMBER, Number(1, 0, 1.5, 17));
         b.Rec(BIFFRECID_NUMBER, Number(2, 0, 2.25, 18));
         b.Rec(BIFFRECID_NUMBER, Number(3, 0, 45000, 19));
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         // FormattedText and CellText take the column first, then the row, opposite to the record
         // bodies.
         EXPECT_EQ(s.FormattedText(0, 0), u"1.500");
         EXPECT_EQ(s.FormattedText(0, 1), u"1.5");
         EXPECT_EQ(s.FormattedText(0, 2), u"2.25");
         EXPECT_EQ(wb.CellFormats().FormatAt(17)->NumberFormatId(), 0);
         EXPECT_EQ(wb.CellFormats().FormatAt(18)->NumberFormatId(), 0);
         // Still a date (mmm-yy): not the serial number.
         EXPECT_EQ(wb.CellFormats().FormatAt(19)->NumberFormatId(), 17);
         EXPECT_NE(s.FormattedText(0, 3), u"45000");
       }},
      {"FORMAT whose text is shorter than its declared length",
       [](TStreamBuilder& b) {
         ByteWriter f;
         f.U16(170);
         // Twelve characters are declared but only "0.0" follows; the check expects the three
         // present.
         f.Append(b.Text16("0.0", 12));
         b.Rec(BIFFRECID_FORMAT, f.Buffer());
         // A body of only the 16-bit format code 171, with no text at all; the read must not stop
         // here.
         b.Rec(BIFFRECID_FORMAT, {171, 0});  // only the format code
         // XF 16 names format 170, so the NUMBER 2 below shows as "2.0".
         b.Rec(BIFFRECID_XF, b.XFBody(170));
       },
       [](TStreamBuilder& b) { b.Rec(BIFFRECID_NUMBER, Number(0, 0, 2, 16)); },
       [](TXLSWorkbook& wb) {
         EXPECT_EQ(wb.CellFormats().NumberFormats().FormatText(170), u"0.0");
         EXPECT_EQ(wb.Sheets()[0].FormattedText(0, 0), u"2.0");
       }},
      {"DIMENSIONS of 0 bytes, ROW cut after its row number", nullptr,
       [](TStreamBuilder& b) {
         // An empty DIMENSIONS body, and a 4-byte ROW whose first word gives row 3.
         b.Rec(BIFFRECID_DIMENSIONS, {});
         b.Rec(BIFFRECID_ROW, {3, 0, 0, 0});
         b.Rec(BIFFRECID_NUMBER, Number(3, 1, 42));
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         // NUMBER at row 3, column 1 is read back as CellText(1, 3).
         EXPECT_EQ(s.CellText(1, 3), u"42");
         EXPECT_GE(s.Rows().FindRow(3), 0);
       }},
      {"SST announcing more strings than it holds; LABELSST beyond the table",
       [](TStreamBuilder& b) {
         // Two strings are held while five are announced.
         b.SST({"zero", "one"}, 5);
       },
       [](TStreamBuilder& b) {
         b.Rec(BIFFRECID_LABELSST, LabelSST(0, 0, 0));
         b.Rec(BIFFRECID_LABELSST, LabelSST(1, 0, 1));
         // Index 3 lies past the two held strings but within the five announced; 0xFFFFFFFF lies
         // far beyond both. The check expects both cells to read as empty text.
         b.Rec(BIFFRECID_LABELSST, LabelSST(2, 0, 3));
         b.Rec(BIFFRECID_LABELSST, LabelSST(3, 0, 0xFFFFFFFF));
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         EXPECT_EQ(s.CellText(0, 0), u"zero");
         EXPECT_EQ(s.CellText(0, 1), u"one");
         // The cell for index 3 must still exist as a string cell, not be dropped.
         ASSERT_TRUE(s.CellAt(0, 2));
         EXPECT_EQ(s.CellAt(0, 2)->CellKind(), ckString);
         EXPECT_EQ(s.CellText(0, 2), u"");
         EXPECT_EQ(s.CellText(0, 3), u"");
       }},
      {"SST whose last string goes on in a CONTINUE record that is missing",
       [](TStreamBuilder& b) {
         ByteWriter w;
         w.U32(3);
         w.U32(3);
         w.Append(b.Text16("ab", 2));
         w.Append(b.Text16("cd", 2));
         w.Append(b.Text16("efg", 40));  // 37 characters would be in the CONTINUE
         // No CONTINUE record follows, so the third string stops after "efg".
         b.Rec(BIFFRECID_SST, w.Buffer());
       },
       [](TStreamBuilder& b) {
         for (int k = 0; k < 3; ++k) b.Rec(BIFFRECID_LABELSST, LabelSST(k, 0, k));
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         EXPECT_EQ(s.CellText(0, 0), u"ab");
         EXPECT_EQ(s.CellText(0, 1), u"cd");
         EXPECT_EQ(s.CellText(0, 2), u"");
       }},
      {"SST shorter than its counts",
       [](TStreamBuilder& b) {
         // A 2-byte body, shorter than even the first 4-byte count.
         b.Rec(BIFFRECID_SST, {1, 0});
       },
       [](TStreamBuilder& b) { b.Rec(BIFFRECID_LABELSST, LabelSST(0, 0, 0)); },
       [](TXLSWorkbook& wb) { EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u""); }},
      {"texts cut short keep the characters present: FONT, LABEL, HEADER",
       [](TStreamBuilder& b) { b.Rec(BIFFRECID_FONT, b.FontBody(u"Tah", 6)); },
       [](TStreamBuilder& b) {
         // The HEADER declares 30 characters with 4 present, and the LABEL declares 9 with 3
         // present.
         b.Rec(BIFFRECID_HEADER, b.Text16("Head", 30));
         ByteWriter l;
         l.Append(CellHead(0, 0));
         l.Append(b.Text16("abc", 9));
         b.Rec(BIFFRECID_LABEL, l.Buffer());
         ByteWriter e;  // a LABEL without its text
         e.Append(CellHead(1, 0));
         b.Rec(BIFFRECID_LABEL, e.Buffer());
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         EXPECT_EQ(s.CellText(0, 0), u"abc");
         EXPECT_EQ(s.CellText(0, 1), u"");
         EXPECT_EQ(s.PrintSettings().Header, u"Head");
         // Searching the whole font list avoids depending on the index the cut-short font gets
         // after Arial.
         bool found = false;
         for (int i = 0; i < wb.Fonts().Count(); ++i)
           found = found || wb.Fonts().FontAt(i)->Name == u"Tah";
         EXPECT_TRUE(found);
       }},
      {"STRING result of a formula shorter than declared", nullptr,
       [](TStreamBuilder& b) {
         // The FORMULA layout is cell head, 8-byte result, 16-bit options, a 32-bit word, then the
         // token length and tokens.
         ByteWriter f;
         f.Append(CellHead(0, 0));
         f.Append(Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // a text result
         f.U16(0);
         f.U32(0);
         f.U16(3);
         f.Append(Bytes{0x17, 0, 0});  // ="" as tokens
         b.Rec(BIFFRECID_FORMULA, f.Buffer());
         // The text of the result comes from this STRING record, which declares 20 characters but
         // holds "res".
         b.Rec(BIFFRECID_STRING, b.Text16("res", 20));
       },
       [](TXLSWorkbook& wb) { EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"res"); }},
      {"BOUNDSHEET whose name is shorter than declared", nullptr,
       [](TStreamBuilder& b) { b.Rec(BIFFRECID_NUMBER, Number(0, 0, 7)); },
       [](TXLSWorkbook& wb) {
         // The BOUNDSHEET declares 20 characters while only "Data" follows.
         EXPECT_EQ(wb.Sheets()[0].Name(), u"Data");
         EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"7");
       },
       u"Data", 20},
      {"PALETTE and page breaks announcing more entries than they hold; a margin without value",
       [](TStreamBuilder& b) {
         // The count says 56 colours but only one 32-bit colour follows.
         ByteWriter p;
         p.U16(56);
         p.U32(0x00112233);
         b.Rec(BIFFRECID_PALETTE, p.Buffer());
       },
       [](TStreamBuilder& b) {
         // The count says 4 breaks, but the three 16-bit words are the bytes of a single entry;
         // the check expects exactly one break.
         ByteWriter w;
         w.U16(4);
         for (uint16_t v : {5, 0, 255}) w.U16(v);
         b.Rec(BIFFRECID_HORIZONTALPAGEBREAKS, w.Buffer());
         // Two bytes where a margin's 8-byte double would be.
         b.Rec(BIFFRECID_LEFTMARGIN, {1, 2});
         b.Rec(BIFFRECID_NUMBER, Number(0, 0, 1));
       },
       [](TXLSWorkbook& wb) {
         TSheet& s = wb.Sheets()[0];
         ASSERT_EQ(s.PrintSettings().HorizPagebreaks.size(), 1u);
         EXPECT_EQ(s.PrintSettings().HorizPagebreaks[0].Row, 4);
         EXPECT_EQ(s.CellText(0, 0), u"1");
       }},
  };
  // Each case is read, checked, rewritten and read again, so recovery must also produce a file the
  // reader accepts.
  for (const TRecoveryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = Compound(Build(c), u"Workbook");
    TXLSWorkbook wb;
    // A refusal fails only this case; continue moves on to the remaining cases.
    try {
      ReadBytes(wb, file);
    } catch (const EXLSError& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    ASSERT_EQ(wb.Sheets().Count(), 1);
    c.check(wb);
    const Bytes written = WriteBytes(wb);
    TXLSWorkbook again;
    ASSERT_NO_THROW(ReadBytes(again, written));
    ASSERT_EQ(again.Sheets().Count(), 1);
    c.check(again);
  }
}

// What is damaged beyond recovery still ends in one error with the record named.
TEST(DamagedRecordsTest, RequiredFieldsStillRaise) {
  const struct {
    const char* what;
    uint16_t id;
    Bytes body;
    const char* message;
  } cases[] = {
      {"LABELSST without its index", BIFFRECID_LABELSST, CellHead(0, 0),
       "Cell record is too short"},
      {"NUMBER without its value", BIFFRECID_NUMBER, CellHead(0, 0), "Cell record is too short"},
      {"ROW without its row", BIFFRECID_ROW, {1}, "ROW record is too short"},
      {"cell without its column", BIFFRECID_BLANK, {1, 0}, "Cell record is too short"},
  };
  // Each case has valid globals and a worksheet holding only the damaged record, so the error can
  // come from that record alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TStreamBuilder b;
    b.Bof(BOFTYPE_GLOBALS).Formats().BoundSheet(u"S").Eof();
    b.Bof(BOFTYPE_WORKSHEET).Rec(c.id, c.body).Eof();
    TXLSWorkbook wb;
    // ErrorOf returns "(no exception)" when nothing is raised, which fails both find checks below.
    const std::string msg = test::ErrorOf([&] { ReadBytes(wb, Compound(b.Data(), u"Workbook")); });
    // The message must carry both the record-number prefix and the case's own text.
    EXPECT_NE(msg.find("Error on reading record #"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
  }
}

// ---------------------------------------------------------------------------------------------
// Sheets of other kinds: kept whole and written back at their place with their sheet type.

struct TSheetListEntry {
  uint8_t Type;
  uint32_t Offset;
};
// BOUNDSHEET bodies shorter than 6 bytes are skipped; the type is body byte 5 and the offset the
// first 32-bit word.
std::vector<TSheetListEntry> SheetList(const std::vector<TRec>& recs) {
  std::vector<TSheetListEntry> out;
  for (const TRec& r : recs)
    if (r.Id == BIFFRECID_BOUNDSHEET && r.Body.size() >= 6)
      out.push_back({r.Body[5], GetU32(r.Body.data())});
  return out;
}

// The records of the substream that starts at a stream offset, up to its EOF.
Bytes SubstreamAt(const Bytes& file, uint32_t offset, std::u16string_view name) {
  // Walks record headers from the offset and stops after the first EOF, so the result includes
  // that EOF.
  auto cf = cfb::CompoundFile::OpenRead(file);
  const Bytes& s = cf->Root().OpenStream(name).Data();
  size_t pos = offset;
  while (pos + 4 <= s.size()) {
    const uint16_t id = GetU16(s.data() + pos), len = GetU16(s.data() + pos + 2);
    pos += 4 + len;
    if (id == BIFFRECID_EOF) break;
  }
  return Bytes(s.begin() + offset, s.begin() + static_cast<std::ptrdiff_t>(pos));
}

struct TOtherKindCase {
  const char* what;
  bool biff8;
  uint16_t bofType;
  uint8_t sheetType;
  bool dialog;       // a worksheet BOF whose WSBOOL marks a dialog sheet
  const char* peer;  // the sheets and column A as python3-xlrd reads the rewrite
};
// VBModuleGoesWithTheMacros picks entry 2 by index and asserts its sheet type before using it.
const TOtherKindCase kOtherKinds[] = {
    {"Excel 4 macro sheet", true, BOFTYPE_MACROSHEET, rstMacroSheet, false, "A [1.0]\nB [2.0]\n"},
    // That reader takes a dialog sheet for a worksheet.
    {"dialog sheet", true, BOFTYPE_WORKSHEET, rstWorksheet, true, "A [1.0]\nM [3.0]\nB [2.0]\n"},
    {"BIFF5 VB module", false, BOFTYPE_VBMODULE, rstVBModule, false, "A [1.0]\nB [2.0]\n"},
    {"BIFF5 macro sheet", false, BOFTYPE_MACROSHEET, rstMacroSheet, false, "A [1.0]\nB [2.0]\n"},
};

// Worksheets "A" (A1 = 1) and "B" (A1 = 2) around a sheet "M" of the case's kind; kept: the
// records of M's substream.
Bytes OtherKindWorkbook(const TOtherKindCase& c, Bytes& kept) {
  // M sits between A and B, so its place in the sheet list is 1.
  TStreamBuilder b(c.biff8);
  b.Bof(BOFTYPE_GLOBALS).Formats().BoundSheet(u"A").BoundSheet(u"M", c.sheetType);
  b.BoundSheet(u"B").Eof();
  b.Bof(BOFTYPE_WORKSHEET).Rec(BIFFRECID_NUMBER, Number(0, 0, 1)).Eof();
  // The offset is taken before M's BOF, so kept starts with that BOF.
  const size_t start = b.Data().size();
  b.Bof(c.bofType);
  if (c.dialog) b.Rec(BIFFRECID_WSBOOL, {0x11, 0x04});
  b.Rec(BIFFRECID_NUMBER, Number(0, 0, 3));  // a record the model would take from a worksheet
  b.Rec(0x0123, Bytes(9, 5));                // a record nobody knows
  b.Eof();
  // kept ends with M's EOF, before B's substream begins.
  kept.assign(b.Data().begin() + static_cast<std::ptrdiff_t>(start), b.Data().end());
  b.Bof(BOFTYPE_WORKSHEET).Rec(BIFFRECID_NUMBER, Number(0, 0, 2)).Eof();
  // BIFF5 workbooks use the stream name "Book", BIFF8 workbooks "Workbook".
  return Compound(b.Data(), c.biff8 ? u"Workbook" : u"Book");
}

TEST(DamagedRecordsTest, SheetsOfOtherKindsAreKeptWholeInPlace) {
  for (const TOtherKindCase& c : kOtherKinds) {
    SCOPED_TRACE(c.what);
    const std::u16string_view streamName = c.biff8 ? u"Workbook" : u"Book";
    Bytes kept;
    const Bytes file = OtherKindWorkbook(c, kept);
    TXLSWorkbook wb;
    ASSERT_NO_THROW(ReadBytes(wb, file));
    // M is not among Sheets(), so B is sheet 1; the raw sheet must keep M's name, list position,
    // type and every record byte for byte.
    auto check = [&](TXLSWorkbook& w) {
      ASSERT_EQ(w.Sheets().Count(), 2);
      EXPECT_EQ(w.Sheets()[0].CellText(0, 0), u"1");
      EXPECT_EQ(w.Sheets()[1].Name(), u"B");
      EXPECT_EQ(w.Sheets()[1].CellText(0, 0), u"2");
      ASSERT_EQ(w.RawSheets().size(), 1u);
      EXPECT_EQ(w.RawSheets()[0].Name, u"M");
      EXPECT_EQ(w.RawSheets()[0].Position, 1);
      EXPECT_EQ(w.RawSheets()[0].Type, c.sheetType);
      EXPECT_EQ(w.RawSheets()[0].Records, kept);
    };
    check(wb);

    const Bytes written = WriteBytes(wb);
    // The rewritten BOUNDSHEETs must list worksheets at 0 and 2 and M's type at 1.
    const auto list = SheetList(Records(written, streamName));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Type, 0);
    EXPECT_EQ(list[1].Type, c.sheetType);
    EXPECT_EQ(list[2].Type, 0);
    // The rewritten offset of M's BOUNDSHEET must point at its substream, identical to the one
    // read.
    EXPECT_EQ(SubstreamAt(written, list[1].Offset, streamName), kept);
    TXLSWorkbook again;
    ASSERT_NO_THROW(ReadBytes(again, written));
    check(again);
  }
}

// A VB module's code lives in the VBA storage: without PreserveMacros neither is written.
TEST(DamagedRecordsTest, VBModuleGoesWithTheMacros) {
  const TOtherKindCase& c = kOtherKinds[2];
  ASSERT_EQ(c.sheetType, rstVBModule);
  Bytes kept;
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadBytes(wb, OtherKindWorkbook(c, kept)));
  ASSERT_EQ(wb.RawSheets().size(), 1u);
  // With the macros not preserved the VB module is dropped, leaving only the two worksheets in the
  // list.
  wb.PreserveMacros = false;
  const Bytes written = WriteBytes(wb);
  const auto list = SheetList(Records(written, u"Book"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Type, 0);
  EXPECT_EQ(list[1].Type, 0);
  TXLSWorkbook again;
  ASSERT_NO_THROW(ReadBytes(again, written));
  EXPECT_TRUE(again.RawSheets().empty());
  ASSERT_EQ(again.Sheets().Count(), 2);
  EXPECT_EQ(again.Sheets()[1].CellText(0, 0), u"2");
}

// An independent reader reads the rewrite: its sheet list points at each substream.
TEST(DamagedRecordsTest, PeerReadsTheRewrite) {
  // The test is skipped when xlrd cannot be imported.
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import xlrd' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-xlrd missing";
  // The directory name carries the process id, so concurrent runs use separate folders.
  const fs::path dir = fs::temp_directory_path() / ("xlsdamaged_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "dump.py";
  // The script prints each sheet's name and the values of column A, the form the peer strings
  // expect.
  std::ofstream(script) << "import sys, xlrd\n"
                           "bk = xlrd.open_workbook(sys.argv[1])\n"
                           "for sh in bk.sheets():\n"
                           "    print(sh.name, [sh.cell_value(r, 0) for r in range(sh.nrows)])\n";
  auto dump = [&](const Bytes& file) {
    const fs::path path = dir / "book.xls";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::string out;
    // stderr is discarded, so an xlrd failure shows only as output differing from the expected
    // text.
    FILE* p =
        popen((python + " " + script.string() + " " + path.string() + " 2>/dev/null").c_str(), "r");
    if (!p) return std::string("popen failed");
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  };
  for (const TOtherKindCase& c : kOtherKinds) {
    SCOPED_TRACE(c.what);
    Bytes kept;
    const Bytes file = OtherKindWorkbook(c, kept);
    TXLSWorkbook wb;
    ASSERT_NO_THROW(ReadBytes(wb, file));
    EXPECT_EQ(dump(WriteBytes(wb)), c.peer);
  }
  fs::remove_all(dir);
}

// The last sheet of the list kept raw ends the stream as a worksheet's EOF does.
TEST(DamagedRecordsTest, RawSheetLastInTheListEndsTheRead) {
  // The raw sheet M is the last sheet in the list.
  TStreamBuilder b;
  b.Bof(BOFTYPE_GLOBALS).Formats().BoundSheet(u"A").BoundSheet(u"M", rstMacroSheet).Eof();
  b.Bof(BOFTYPE_WORKSHEET).Rec(BIFFRECID_NUMBER, Number(0, 0, 1)).Eof();
  b.Bof(BOFTYPE_MACROSHEET).Eof();
  b.Rec(0x8001, Bytes(3, 0));  // after the last substream: never read
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadBytes(wb, Compound(b.Data(), u"Workbook")));
  // M is not counted as a sheet; it is kept only as raw records.
  EXPECT_EQ(wb.Sheets().Count(), 1);
  ASSERT_EQ(wb.RawSheets().size(), 1u);
  // Only M's BOF and EOF are kept: two 4-byte headers plus the 16-byte BIFF8 BOF body give 24
  // bytes.
  EXPECT_EQ(wb.RawSheets()[0].Records.size(), 2u * 4 + 16);
}

// ---------------------------------------------------------------------------------------------
// The compound file around the workbook stream.

TEST(DamagedRecordsTest, WorkbookStreamNamesInOtherLetterCases) {
  // Each version uses its own stream name in unusual letter cases; the reader must find the stream
  // whatever the case.
  for (const bool biff8 : {true, false}) {
    for (std::u16string_view name : biff8
                                        ? std::vector<std::u16string_view>{u"WORKBOOK", u"wORKbook"}
                                        : std::vector<std::u16string_view>{u"BOOK", u"bOoK"}) {
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      TStreamBuilder b(biff8);
      b.Bof(BOFTYPE_GLOBALS).Formats().BoundSheet(u"S").Eof();
      b.Bof(BOFTYPE_WORKSHEET).Rec(BIFFRECID_NUMBER, Number(0, 0, 5)).Eof();
      TXLSWorkbook wb;
      ASSERT_NO_THROW(ReadBytes(wb, Compound(b.Data(), name)));
      // The version read must follow from the BOF, not from the stream name's case.
      EXPECT_EQ(wb.Version(), biff8 ? xvExcel97 : xvExcel50);
      EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"5");
      TXLSWorkbook again;
      ASSERT_NO_THROW(ReadBytes(again, WriteBytes(wb)));
      EXPECT_EQ(again.Sheets()[0].CellText(0, 0), u"5");
    }
  }
}

// Sets the size field of the directory entry of a root stream in a compound file's bytes.
void SetEntrySize(Bytes& file, std::u16string_view name, uint32_t size) {
  // In the compound file format a directory entry is 128 bytes: the UTF-16 name sits at offset 0,
  // its byte length including the terminator at 64, and the stream size at 120.
  constexpr size_t kEntry = 128, kNameLength = 64, kSize = 120;
  // Scanning starts after the 512-byte header and steps one entry at a time over the whole file.
  // The first entry whose length and characters match is patched; "Workbook" matches a length
  // field of 18.
  for (size_t at = 512; at + kEntry <= file.size(); at += kEntry) {
    if (GetU16(file.data() + at + kNameLength) != (name.size() + 1) * 2) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = GetU16(file.data() + at + 2 * i) == name[i];
    if (!same) continue;
    PutU32(file.data() + at + kSize, size);
    return;
  }
  FAIL() << "no directory entry";
}

// A damaged stream beside the workbook stream does not stop the read; it is left out of a
// rewrite and every other stream is carried.
TEST(DamagedRecordsTest, DamagedSecondaryStreamIsLeftOut) {
  TStreamBuilder b;
  b.Bof(BOFTYPE_GLOBALS).Formats().BoundSheet(u"S").Eof();
  b.Bof(BOFTYPE_WORKSHEET).Rec(BIFFRECID_NUMBER, Number(0, 0, 9)).Eof();
  // The names start with the character 0x05, as written in the literal.
  const std::u16string summary = u"\x05SummaryInformation";
  const std::u16string document = u"\x05DocumentSummaryInformation";
  auto cf = cfb::CompoundFile::CreateInMemory();
  cf->Root().CreateStream(u"Workbook").Write(b.Data().data(), b.Data().size());
  const Bytes info = test::Pattern(300, 1), doc = test::Pattern(5000, 2);
  cf->Root().CreateStream(summary).Write(info.data(), info.size());
  cf->Root().CreateStream(document).Write(doc.data(), doc.size());
  // A storage holding a 10-byte stream stands beside the others, to show that storages are carried
  // into the rewrite too.
  cf->Root().CreateStorage(u"_VBA_PROJECT_CUR").CreateStream(u"VBA").Write(info.data(), 10);
  Bytes file = cf->GetBytes();
  SetEntrySize(file, summary, 0x00F00000);  // more bytes than the file has

  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadBytes(wb, file));
  EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"9");
  const Bytes written = WriteBytes(wb);
  auto out = cfb::CompoundFile::OpenRead(written);
  // The stream whose size runs past the file is absent from the rewrite; the other summary stream
  // and the VBA storage come through byte for byte.
  EXPECT_FALSE(out->Root().HasEntry(summary));
  ASSERT_TRUE(out->Root().HasEntry(document));
  EXPECT_EQ(out->Root().OpenStream(document).Data(), doc);
  ASSERT_TRUE(out->Root().HasEntry(u"_VBA_PROJECT_CUR"));
  EXPECT_EQ(out->Root().OpenStorage(u"_VBA_PROJECT_CUR").OpenStream(u"VBA").Data(),
            Bytes(info.begin(), info.begin() + 10));
  TXLSWorkbook again;
  ASSERT_NO_THROW(ReadBytes(again, written));
  EXPECT_EQ(again.Sheets()[0].CellText(0, 0), u"9");

  // A damaged workbook stream is beyond recovery: one error saying what is damaged.
  Bytes broken = cf->GetBytes();
  SetEntrySize(broken, u"Workbook", 0x00F00000);
  TXLSWorkbook none;
  const std::string msg = test::ErrorOf([&] { ReadBytes(none, broken); });
  // The read must fail with a message saying the stream is longer than the file.
  EXPECT_NE(msg.find("more than the file holds"), std::string::npos) << msg;
}

}  // namespace
}  // namespace xls
