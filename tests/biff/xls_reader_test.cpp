// Workbook reader: records built in code, read through a compound file in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "biff/xls_rc4.h"
#include "biff_builder.h"
#include "cfb/compound_file.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"

namespace {

using namespace xls;
using namespace xls::test;

// A workbook with one worksheet "S" whose records the callback adds.
template <class F>
Bytes OneSheet(F addCells, bool withSST = false) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  b.BoundSheet(u"S");
  if (withSST) b.SST({"zero", "one"});
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  addCells(b);
  b.Eof();
  return b.Data();
}

// Records before the first cell record of OneSheet: BOF, FONT, 16 XF, BOUNDSHEET, EOF, BOF.
constexpr int kFirstCellRecord = 21;

std::string ReadError(const Bytes& stream) {
  TXLSWorkbook wb;
  try {
    ReadStreamBytes(wb, stream);
  } catch (const EXLSError& e) {
    return e.what();
  }
  return {};
}

double Number(TSheet& s, int col, int row) {
  TCell c = s.CellAt(col, row);
  if (!c || c->CellKind() != ckFloat) return NAN;
  return c.FloatValue();
}

TEST(XLSReaderTest, RKValuesAndMulRK) {
  const std::vector<std::pair<uint32_t, double>> cases = {
      {0x3FF00000, 1.0}, {0x3FF00001, 0.01}, {0x00000192, 100.0},
      {0x00000193, 1.0}, {0xFFFFFFFE, -1.0}, {0x00000006, 1.0},
  };
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) {
                    for (size_t i = 0; i < cases.size(); ++i)
                      b.Rec(BIFFRECID_RK, RKBody(static_cast<int>(i), 0, cases[i].first));
                    // MULRK of 18 bytes: row 10, columns 3 and 4, then the last column.
                    ByteWriter w;
                    w.U16(10);
                    w.U16(3);
                    w.U16(15);
                    w.U32(0x3FF00000);
                    w.U16(15);
                    w.U32(0x00000192);
                    w.U16(4);
                    ASSERT_EQ(w.Size(), 18u);
                    b.Rec(BIFFRECID_MULRK, w.Buffer());
                  }));
  ASSERT_EQ(wb.Sheets().Count(), 1);
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.Name(), u"S");
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_DOUBLE_EQ(Number(s, 0, static_cast<int>(i)), cases[i].second) << "case " << i;
  EXPECT_DOUBLE_EQ(Number(s, 3, 10), 1.0);
  EXPECT_DOUBLE_EQ(Number(s, 4, 10), 100.0);
  EXPECT_EQ(s.CellAt(5, 10), nullptr);
  EXPECT_EQ(s.CellAt(2, 10), nullptr);
}

TEST(XLSReaderTest, EveryCellRecord) {
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet(
                          [](TBiffBuilder& b) {
                            b.Rec(BIFFRECID_BLANK, CellHead(0, 0));
                            ByteWriter mb;
                            mb.Append(CellHead(0, 1));
                            mb.U16(15);
                            mb.U16(2);
                            b.Rec(BIFFRECID_MULBLANK, mb.Buffer());
                            b.Rec(BIFFRECID_NUMBER, NumberBody(1, 0, 2.5));
                            ByteWriter lab;  // 8-bit BIFF8 characters
                            lab.Append(CellHead(2, 0));
                            lab.U16(3);
                            lab.U8(0);
                            lab.Append("\xE9t\xE9", 3);
                            b.Rec(BIFFRECID_LABEL, lab.Buffer());
                            ByteWriter wide;
                            wide.Append(CellHead(2, 1));
                            wide.U16(2);
                            wide.U8(1);
                            wide.U16(0x4E2D);
                            wide.U16(0x6587);
                            b.Rec(BIFFRECID_LABEL, wide.Buffer());
                            ByteWriter sst;
                            sst.Append(CellHead(3, 0));
                            sst.U32(1);
                            b.Rec(BIFFRECID_LABELSST, sst.Buffer());
                            ByteWriter t;
                            t.Append(CellHead(4, 0));
                            t.U8(1);
                            t.U8(0);
                            b.Rec(BIFFRECID_BOOLERR, t.Buffer());
                            ByteWriter e;
                            e.Append(CellHead(4, 1));
                            e.U8(0x07);
                            e.U8(1);
                            b.Rec(BIFFRECID_BOOLERR, e.Buffer());
                          },
                          true));
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.CellAt(0, 0)->CellKind(), ckBlank);
  EXPECT_EQ(s.CellAt(1, 0)->CellKind(), ckBlank);
  EXPECT_EQ(s.CellAt(2, 0)->CellKind(), ckBlank);
  EXPECT_EQ(s.CellAt(3, 0), nullptr);
  EXPECT_DOUBLE_EQ(Number(s, 0, 1), 2.5);
  EXPECT_EQ(s.CellText(0, 2), u"\u00E9t\u00E9");
  EXPECT_EQ(s.CellText(1, 2), u"\u4E2D\u6587");
  EXPECT_EQ(s.CellText(0, 3), u"one");
  ASSERT_EQ(s.CellAt(0, 4)->CellKind(), ckBoolean);
  EXPECT_EQ(s.CellAt(0, 4).BoolValue(), 1);
  ASSERT_EQ(s.CellAt(1, 4)->CellKind(), ckError);
  EXPECT_EQ(s.CellAt(1, 4).ErrorValue(), ceDiv0);
}

// 8-bit BIFF8 text is the low bytes of UTF-16, whatever the workbook's code page says.
TEST(XLSReaderTest, CompressedStringsIgnoreTheCodePage) {
  TXLSWorkbook wb;
  wb.SetDefaultCodePage(936);
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  ByteWriter bs;  // sheet name "\xC4\xE3" stored 8-bit
  bs.U32(0);
  bs.U16(0);
  bs.U8(2);
  bs.U8(0);
  bs.Append("\xC4\xE3", 2);
  b.Rec(BIFFRECID_BOUNDSHEET, bs.Buffer());
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  ByteWriter lab;
  lab.Append(CellHead(0, 0));
  lab.U16(2);
  lab.U8(0);
  lab.Append("\xC4\xE3", 2);
  b.Rec(BIFFRECID_LABEL, lab.Buffer());
  b.Eof();
  ReadStreamBytes(wb, b.Data());
  EXPECT_EQ(wb.Sheets()[0].Name(), u"\u00C4\u00E3");
  EXPECT_EQ(wb.Sheets()[0].CellText(0, 0), u"\u00C4\u00E3");
}

TEST(XLSReaderTest, FormulaResults) {
  const Bytes tokens = {0x1E, 0x05, 0x00};  // the integer 5
  auto result = [](uint8_t type, uint8_t value) {
    return Bytes{type, 0, value, 0, 0, 0, 0xFF, 0xFF};
  };
  Bytes num(8);
  PutF64(num.data(), 5.0);
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) {
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, num, 0, tokens));
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(1, 0, result(0, 0), 0, tokens));
                    ByteWriter str;
                    str.U16(3);
                    str.U8(0);
                    str.Append("abc", 3);
                    b.Rec(BIFFRECID_STRING, str.Buffer());
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(2, 0, result(1, 1), 0, tokens));
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(3, 0, result(2, 0x2A), 0, tokens));
                    // Type 3: an empty text, no STRING record follows; the next record is a
                    // cell of its own.
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(4, 0, result(3, 0), 0, tokens));
                    b.Rec(BIFFRECID_NUMBER, NumberBody(5, 0, 7));
                    // A string result without its STRING record gives no cell.
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(6, 0, result(0, 0), 0, tokens));
                    // No tokens: no cell.
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(7, 0, num, 0, {}));
                  }));
  TSheet& s = wb.Sheets()[0];
  ASSERT_EQ(s.CellAt(0, 0)->CellKind(), ckNumberFormula);
  EXPECT_DOUBLE_EQ(s.CellAt(0, 0).NumberResult(), 5.0);
  EXPECT_EQ(s.CellAt(0, 0).Tokens().size(), 3u);
  ASSERT_EQ(s.CellAt(0, 1)->CellKind(), ckStringFormula);
  EXPECT_EQ(s.CellAt(0, 1).StringResult(), u"abc");
  ASSERT_EQ(s.CellAt(0, 2)->CellKind(), ckBooleanFormula);
  EXPECT_EQ(s.CellAt(0, 2).BoolResult(), 1);
  ASSERT_EQ(s.CellAt(0, 3)->CellKind(), ckErrorFormula);
  EXPECT_EQ(s.CellAt(0, 3).ErrorResult(), ceNA);
  ASSERT_EQ(s.CellAt(0, 4)->CellKind(), ckStringFormula);
  EXPECT_EQ(s.CellAt(0, 4).StringResult(), u"");
  EXPECT_DOUBLE_EQ(Number(s, 0, 5), 7.0);
  EXPECT_EQ(s.CellAt(0, 6), nullptr);
  EXPECT_EQ(s.CellAt(0, 7), nullptr);
}

// Array constants follow the tokens in the record; they stay with the cell through a rewrite.
TEST(XLSReaderTest, ArrayConstantsSurviveARewrite) {
  const Bytes tokens = {0x40, 0, 0, 0, 0, 0, 0, 0};  // an array constant {1,2}
  ByteWriter constants;
  constants.U8(1);   // two columns
  constants.U16(0);  // one row
  constants.U8(0x01);
  constants.F64(1.0);
  constants.U8(0x01);
  constants.F64(2.0);
  Bytes num(8);
  PutF64(num.data(), 3.0);
  Bytes body = FormulaBody(0, 0, num, 0, tokens);
  body.insert(body.end(), constants.Buffer().begin(), constants.Buffer().end());
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) { b.Rec(BIFFRECID_FORMULA, body); }));
  TCell cell = wb.Sheets()[0].CellAt(0, 0);
  ASSERT_NE(cell, nullptr);
  const Bytes extra(cell->ExtraData().begin(), cell->ExtraData().end());
  EXPECT_EQ(Bytes(cell->Tokens().begin(), cell->Tokens().end()), tokens);
  EXPECT_EQ(extra, constants.Buffer());

  TMemoryStream written;
  wb.WriteStream(&written);
  TXLSWorkbook again;
  written.Seek(0, soFromBeginning);
  again.ReadStream(&written);
  TCell back = again.Sheets()[0].CellAt(0, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back->Tokens().begin(), back->Tokens().end()), tokens);
  EXPECT_EQ(Bytes(back->ExtraData().begin(), back->ExtraData().end()), constants.Buffer());
  EXPECT_DOUBLE_EQ(back.NumberResult(), 3.0);
}

TEST(XLSReaderTest, SharedFormulaServesLaterRows) {
  // B2:B4 share "A(row-1)": relative reference with row offset -1, column offset -1.
  const Bytes exp = {0x01, 0x01, 0x00, 0x01, 0x00};
  const Bytes shared = {0x2C, 0xFF, 0xFF, 0xFF, 0xC0};
  Bytes num(8);
  PutF64(num.data(), 1.0);
  TXLSWorkbook wb;
  ReadStreamBytes(
      wb, OneSheet([&](TBiffBuilder& b) {
        b.Rec(BIFFRECID_FORMULA, FormulaBody(1, 1, num, 0x0008, exp));
        ByteWriter sh;
        sh.U16(1);
        sh.U16(3);
        sh.U8(1);
        sh.U8(1);
        sh.U16(0);
        sh.U16(static_cast<uint16_t>(shared.size()));
        sh.Append(shared);
        b.Rec(BIFFRECID_SHRFMLA, sh.Buffer());
        b.Rec(BIFFRECID_NUMBER, NumberBody(2, 0, 3.0));
        b.Rec(BIFFRECID_FORMULA, FormulaBody(3, 1, num, 0x0008, exp));
        // A 0x01 token naming no block start: the block is found by its range.
        b.Rec(BIFFRECID_FORMULA, FormulaBody(2, 1, num, 0x0008, {0x01, 0x00, 0x00, 0x00, 0x00}));
      }));
  TSheet& s = wb.Sheets()[0];
  for (int row : {1, 2, 3}) {
    TCell f = s.CellAt(1, row);
    ASSERT_NE(f, nullptr) << row;
    ASSERT_EQ(f.CellKind(), ckNumberFormula) << row;
    const auto t = f.Tokens();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], 0x24);
    EXPECT_EQ(GetU16(t.data() + 1), row - 1);
    EXPECT_EQ(GetU16(t.data() + 3), 0xC000);  // column A, both flags kept
  }
  // The SHRFMLA itself is not kept.
  const TRecordStorageSheet& st = s.Records();
  for (int i = 0; i < st.Count(); ++i) EXPECT_NE(st.Items(i).RecID, BIFFRECID_SHRFMLA);
}

TEST(XLSReaderTest, ArrayFormulaKeepsItsArrayRecord) {
  const Bytes exp = {0x01, 0x00, 0x00, 0x00, 0x00};
  Bytes num(8);
  PutF64(num.data(), 4.0);
  const Bytes array = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x1E, 4, 0};
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) {
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, num, 0, exp));
                    b.Rec(BIFFRECID_ARRAY, array);
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(1, 0, num, 0, exp));
                    // An array whose first cell caches a text: STRING follows ARRAY.
                    const Bytes text = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
                    b.Rec(BIFFRECID_FORMULA, FormulaBody(2, 0, text, 0, exp));
                    b.Rec(BIFFRECID_ARRAY, array);
                    b.Rec(BIFFRECID_STRING, {3, 0, 0, 't', 'x', 't'});
                  }));
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.CellAt(0, 0)->CellKind(), ckArrayFormula);
  EXPECT_EQ(s.CellText(0, 0), u"4");
  EXPECT_EQ(s.CellAt(0, 1)->CellKind(), ckNumberFormula);
  ASSERT_EQ(s.CellAt(0, 2)->CellKind(), ckArrayFormula);
  EXPECT_EQ(s.CellText(0, 2), u"txt");

  // Written back, the text comes back too.
  TMemoryStream written;
  wb.WriteStream(&written);
  written.Seek(0, soFromBeginning);
  TXLSWorkbook again;
  again.ReadStream(&written);
  EXPECT_EQ(again.Sheets()[0].CellText(0, 2), u"txt");
  EXPECT_EQ(again.Sheets()[0].CellAt(0, 2)->CellKind(), ckArrayFormula);
}

// A chart sheet has no model yet: its substream is kept whole and written back at its place in
// the sheet list, so the sheets after it keep their positions. Visibility is kept too.
TEST(XLSReaderTest, ChartSheetIsKeptAndWrittenBackInPlace) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  b.BoundSheet(u"A");
  {
    ByteWriter w;  // a chart sheet entry: type 2
    w.U32(0);
    w.U8(0);
    w.U8(2);
    w.U8(1);
    w.U8(1);
    w.U16(u'C');
    b.Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
  {
    ByteWriter w;  // a hidden worksheet
    w.U32(0);
    w.U8(1);
    w.U8(0);
    w.U8(1);
    w.U8(1);
    w.U16(u'B');
    b.Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  b.Eof();
  const size_t chartStart = b.Data().size();
  b.Bof(BOFTYPE_CHART);
  b.Rec(0x1001, {0, 0});  // chart records the engine does not read
  b.Rec(0x1002, Bytes(16, 7));
  b.Eof();
  const Bytes chartRecords(b.Data().begin() + static_cast<std::ptrdiff_t>(chartStart),
                           b.Data().end());
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 2));
  b.Eof();

  TXLSWorkbook wb;
  ReadStreamBytes(wb, b.Data());
  ASSERT_EQ(wb.Sheets().Count(), 2);
  EXPECT_EQ(wb.Sheets()[1].Name(), u"B");
  ASSERT_EQ(wb.RawSheets().size(), 1u);
  EXPECT_EQ(wb.RawSheets()[0].Name, u"C");
  EXPECT_EQ(wb.RawSheets()[0].Position, 1);
  EXPECT_EQ(wb.RawSheets()[0].Records, chartRecords);

  TMemoryStream written;
  wb.WriteStream(&written);
  // The sheet list says worksheet, chart, worksheet, and each entry points at its substream.
  auto file = cfb::CompoundFile::OpenRead(written.Data());
  const Bytes& stream = file->Root().OpenStream(u"Workbook").Data();
  std::vector<std::pair<uint8_t, uint32_t>> entries;
  std::vector<uint8_t> visibility;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const uint16_t id = GetU16(stream.data() + pos), len = GetU16(stream.data() + pos + 2);
    if (id == BIFFRECID_BOUNDSHEET) {
      entries.push_back({stream[pos + 9], GetU32(stream.data() + pos + 4)});
      visibility.push_back(stream[pos + 8]);
    }
    if (id == BIFFRECID_EOF) break;
    pos += 4 + len;
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, 0);
  EXPECT_EQ(entries[1].first, 2);
  EXPECT_EQ(entries[2].first, 0);
  EXPECT_EQ(visibility, (std::vector<uint8_t>{0, 0, 1}));  // the hidden sheet stays hidden
  ASSERT_LE(entries[1].second + chartRecords.size(), stream.size());
  EXPECT_TRUE(
      std::equal(chartRecords.begin(), chartRecords.end(), stream.begin() + entries[1].second));
  for (int k : {0, 2}) EXPECT_EQ(GetU16(stream.data() + entries[k].second), BIFFRECID_BOF);

  written.Seek(0, soFromBeginning);
  TXLSWorkbook again;
  again.ReadStream(&written);
  ASSERT_EQ(again.Sheets().Count(), 2);
  EXPECT_EQ(again.Sheets()[1].CellText(0, 0), u"2");
  EXPECT_EQ(again.Sheets()[1].Visibility, 1);
  ASSERT_EQ(again.RawSheets().size(), 1u);
  EXPECT_EQ(again.RawSheets()[0].Records, chartRecords);
}

// A stream cut off inside a sheet keeps what was read, and a rewrite keeps it too.
TEST(XLSReaderTest, TruncatedSheetKeepsItsCellsThroughARewrite) {
  TBiffBuilder b;
  b.Globals({u"S"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(3, 2, 42));
  b.Rec(BIFFRECID_NUMBER, NumberBody(4, 2, 43));  // no EOF: the stream ends here
  TXLSWorkbook wb;
  ReadStreamBytes(wb, b.Data());
  EXPECT_DOUBLE_EQ(Number(wb.Sheets()[0], 2, 4), 43);

  TMemoryStream written;
  wb.WriteStream(&written);
  written.Seek(0, soFromBeginning);
  TXLSWorkbook again;
  again.ReadStream(&written);
  ASSERT_EQ(again.Sheets().Count(), 1);
  EXPECT_DOUBLE_EQ(Number(again.Sheets()[0], 2, 3), 42);
  EXPECT_DOUBLE_EQ(Number(again.Sheets()[0], 2, 4), 43);
}

// Regression files of the round-trip fuzzer: each is read, written and read again.
struct RoundTrip {
  TXLSWorkbook first;
  TXLSWorkbook again;
};

std::unique_ptr<RoundTrip> RoundTripFixture(const std::string& name,
                                            const std::u16string& password = {}) {
  const std::string path = std::string(XLSB_FIXTURES_DIR) + "/reader/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  Bytes data((std::istreambuf_iterator<char>(in)), {});
  if (!cfb::CompoundFile::IsCompoundData(data)) {
    // The records of a workbook stream alone, as the fuzzer takes them.
    auto file = cfb::CompoundFile::CreateInMemory();
    file->Root().CreateStream(u"Workbook").Write(data.data(), data.size());
    data = file->GetBytes();
  }
  TMemoryStream source(std::move(data));
  auto rt = std::make_unique<RoundTrip>();
  if (!password.empty())
    rt->first.OnPassword = [password](TXLSWorkbook&, std::u16string& p) { p = password; };
  rt->first.ReadStream(&source);
  TMemoryStream written;
  rt->first.WriteStream(&written);
  written.Seek(0, soFromBeginning);
  rt->again.ReadStream(&written);
  return rt;
}

// An XOR-obfuscated BIFF5 worksheet: telling it from a dialog sheet reads its WSBOOL decrypted
// as the record reader does, so it stays a worksheet through a read, a write and a read.
TEST(XLSReaderTest, ObfuscatedBiff5WorksheetStaysAWorksheet) {
  auto rt = RoundTripFixture("roundtrip-xor-biff5-worksheet.xls", u"password");
  ASSERT_EQ(rt->first.Sheets().Count(), 1);
  EXPECT_TRUE(rt->first.RawSheets().empty());
  ASSERT_EQ(rt->again.Sheets().Count(), 1);
  EXPECT_EQ(rt->again.Sheets()[0].Name(), rt->first.Sheets()[0].Name());
}

// A damaged BIFF5 workbook whose first sheet holds a second workbook-part BOF (id 0x0009, type
// 0x0005) with its own EOF. Taken as the workbook part, it moved the workbook's BOF after the
// records of that part, and the rewrite began without a BOF and lost a sheet. It stays inside
// the sheet as it is.
TEST(XLSReaderTest, Biff5StrayWorkbookPartInASheetKeepsTheWorkbookInOrder) {
  auto rt = RoundTripFixture("roundtrip-biff5-stray-workbook-bof.xls");
  ASSERT_EQ(rt->first.Sheets().Count(), 2);
  EXPECT_EQ(rt->first.Globals().Items(0).RecID, BIFFRECID_BOF);
  ASSERT_EQ(rt->again.Sheets().Count(), 2);
  EXPECT_EQ(rt->again.Sheets()[1].Name(), rt->first.Sheets()[1].Name());
}

// A BIFF5 workbook whose first BOF names no known substream type (0x540A): it opens the
// workbook part, so the rewrite begins with a BOF and reads back with the same sheets.
TEST(XLSReaderTest, Biff5FirstBofOfUnknownTypeOpensTheWorkbookPart) {
  auto rt = RoundTripFixture("roundtrip-biff5-unknown-first-bof-type.xls");
  EXPECT_EQ(rt->first.Globals().Items(0).RecID, BIFFRECID_BOF);
  ASSERT_EQ(rt->first.Sheets().Count(), 4);
  ASSERT_EQ(rt->again.Sheets().Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rt->again.Sheets()[i].Name(), rt->first.Sheets()[i].Name());
}

// A workbook stream whose first BOF is longer than any record: the record is skipped, no BOF
// opens the workbook part and no sheet follows. Read as an empty workbook, it was written back
// without a BOF that no reader opens; it is refused with a message instead.
TEST(XLSReaderTest, FirstBofTooLongToBeARecordIsRefused) {
  try {
    RoundTripFixture("roundtrip-first-bof-too-long.bin");
    FAIL() << "read";
  } catch (const EXLSError& e) {
    EXPECT_NE(std::string(e.what()).find("holds no workbook part"), std::string::npos) << e.what();
  }
}

// A worksheet with a second WSBOOL that has the dialog bit: the sheet read as a worksheet is
// written as one, not turned into a dialog sheet that the second read keeps raw.
TEST(XLSReaderTest, WorksheetWithADialogWsBoolStaysAWorksheet) {
  auto rt = RoundTripFixture("roundtrip-second-wsbool-dialog.bin");
  ASSERT_EQ(rt->first.Sheets().Count(), 7);
  EXPECT_EQ(rt->again.Sheets().Count(), 7);
  EXPECT_TRUE(rt->again.RawSheets().empty());
}

// A file that ends inside an embedded chart of its sheet: the chart is closed when kept, so the
// sheet's cells written after it stay the sheet's on the second read.
TEST(XLSReaderTest, EmbeddedChartCutShortKeepsTheSheetsCells) {
  auto rt = RoundTripFixture("roundtrip-unterminated-embedded-chart.xls");
  ASSERT_EQ(rt->first.Sheets().Count(), 1);
  ASSERT_EQ(rt->again.Sheets().Count(), 1);
  EXPECT_DOUBLE_EQ(Number(rt->first.Sheets()[0], 0, 6), Number(rt->again.Sheets()[0], 0, 6));
  EXPECT_DOUBLE_EQ(Number(rt->again.Sheets()[0], 0, 11), Number(rt->first.Sheets()[0], 0, 11));
}

// A BIFF5 workbook cut off inside its sheet, with damaged records kept raw. Its cells survive a
// write and a second read.
TEST(XLSReaderTest, TruncatedDamagedBiff5RoundTrip) {
  auto rt = RoundTripFixture("roundtrip-truncated-biff5.xls");
  ASSERT_EQ(rt->again.Sheets().Count(), rt->first.Sheets().Count());
  auto count = [](TSheet& s) {
    int n = 0;
    s.Cells().BeginIterate();
    while (s.Cells().NextCell()) ++n;
    return n;
  };
  EXPECT_EQ(count(rt->first.Sheets()[0]), 29);
  EXPECT_EQ(count(rt->again.Sheets()[0]), 29);
}

// A BIFF4 worksheet whose ROW and cell come before its XF records: the formats standing in for
// the missing XF records are taken by the file's XF records in place, so the row keeps a live
// format and the cell the file's numbering. (Replacing them freed the row's format.)
TEST(XLSReaderTest, Biff4RowBeforeItsXFRecordsKeepsItsFormat) {
  Bytes file;
  auto rec = [&](uint16_t id, const Bytes& body) {
    ByteWriter w;
    w.U16(id);
    w.U16(static_cast<uint16_t>(body.size()));
    w.Append(body);
    file.insert(file.end(), w.Buffer().begin(), w.Buffer().end());
  };
  rec(BIFFRECID_BOF_40, {0, 0, 0x10, 0, 0, 0});
  ByteWriter row;
  for (uint16_t v : {0, 0, 1, 0x00FF}) row.U16(v);
  row.U32(0);
  row.U16(kRowHasFormat | 0x0100);
  row.U16(12);
  rec(BIFFRECID_ROW, row.Buffer());
  ByteWriter number;
  number.Append(CellHead(0, 0, 12));
  number.F64(1.5);
  rec(BIFFRECID_NUMBER, number.Buffer());
  for (int i = 0; i < 20; ++i) rec(BIFFRECID_XF_40, Bytes(12, 0));
  rec(BIFFRECID_EOF, {});
  Bytes bytes = file;
  for (int k = 0; k < 2; ++k) {
    TXLSWorkbook wb;
    TMemoryStream source(std::move(bytes));
    ASSERT_NO_THROW(wb.ReadStream(&source)) << "read " << k;
    ASSERT_EQ(wb.Sheets().Count(), 1);
    EXPECT_DOUBLE_EQ(Number(wb.Sheets()[0], 0, 0), 1.5);
    if (k == 0) {
      // The file's 20 XF records, numbered as in the file.
      EXPECT_EQ(wb.CellFormats().Count(), 20);
      EXPECT_EQ(wb.Sheets()[0].Cells().FindCell(0, 0)->XFIndex(), 12);
      EXPECT_EQ(wb.Sheets()[0].Rows().Items(0)->XFIndex(), 12);
    }
    TMemoryStream written;
    wb.WriteStream(&written);
    bytes.assign(written.Data().begin(), written.Data().end());
  }
  // The fuzzer's BIFF3 file of that kind, damaged further on: one error, and the workbook read so
  // far is cleared and destroyed without touching a freed format.
  std::ifstream in(std::string(XLSB_FIXTURES_DIR) + "/reader/workbook-biff3-row-before-xf.bin",
                   std::ios::binary);
  ASSERT_TRUE(in);
  TMemoryStream damaged(Bytes((std::istreambuf_iterator<char>(in)), {}));
  TXLSWorkbook wb;
  EXPECT_THROW(wb.ReadStream(&damaged), EXLSError);
  wb.ClearWorkbook();
}

TEST(XLSReaderTest, StopsAfterTheLastAnnouncedSheet) {
  TBiffBuilder b;
  b.Globals({u"One", u"Two"});
  for (int k = 0; k < 2; ++k) {
    b.Bof(BOFTYPE_WORKSHEET);
    b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, k + 1));
    b.Eof();
  }
  b.Raw(Bytes(37, 0xFF));  // not records at all
  TXLSWorkbook wb;
  ASSERT_NO_THROW(ReadStreamBytes(wb, b.Data()));
  ASSERT_EQ(wb.Sheets().Count(), 2);
  EXPECT_EQ(wb.Sheets()[1].Name(), u"Two");
  EXPECT_DOUBLE_EQ(Number(wb.Sheets()[1], 0, 0), 2.0);
}

TEST(XLSReaderTest, EmbeddedChartDoesNotEndTheWorkbook) {
  TBiffBuilder b;
  b.Globals({u"One", u"Two"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_OBJ, Bytes(4, 0));
  b.Bof(BOFTYPE_CHART);
  b.Rec(BIFFRECID_CHART_UNITS, Bytes(2, 0));
  b.Rec(0x1009, Bytes(12, 0));  // a chart record whose id ends in 0x09 like a BOF's
  b.Eof();
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 2));
  b.Eof();
  TXLSWorkbook wb;
  ReadStreamBytes(wb, b.Data());
  ASSERT_EQ(wb.Sheets().Count(), 2);
  EXPECT_DOUBLE_EQ(Number(wb.Sheets()[1], 0, 0), 2.0);
  // The chart stays raw in the first sheet, in its place after the OBJ.
  const TRecordStorageSheet& st = wb.Sheets()[0].Records();
  std::vector<uint16_t> ids;
  for (int i = 0; i < st.Count(); ++i) ids.push_back(st.Items(i).RecID);
  auto obj = std::find(ids.begin(), ids.end(), BIFFRECID_OBJ);
  ASSERT_NE(obj, ids.end());
  ASSERT_LT(obj + 4, ids.end());
  EXPECT_EQ(obj[1], BIFFRECID_BOF);
  EXPECT_EQ(obj[2], BIFFRECID_CHART_UNITS);
  EXPECT_EQ(obj[3], 0x1009);
  EXPECT_EQ(obj[4], BIFFRECID_EOF);
}

TEST(XLSReaderTest, SkipsOverLongRecordsAndCustomViews) {
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([](TBiffBuilder& b) {
                    b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
                    b.RawHeader(BIFFRECID_NUMBER, kMaxRecordBody8 + 1);
                    b.Raw(Bytes(kMaxRecordBody8 + 1, 0xEE));
                    b.Rec(BIFFRECID_USERSVIEWBEGIN, Bytes(10, 0));
                    b.Rec(BIFFRECID_SELECTION, Bytes(15, 0));
                    b.Rec(0x0123, Bytes(3, 1));
                    b.Rec(BIFFRECID_USERSVIEWEND, Bytes(2, 0));
                    b.Rec(0x0124, Bytes(3, 1));
                    b.Rec(BIFFRECID_NUMBER, NumberBody(1, 0, 2));
                  }));
  TSheet& s = wb.Sheets()[0];
  EXPECT_DOUBLE_EQ(Number(s, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(Number(s, 0, 1), 2.0);
  std::vector<uint16_t> ids;
  for (int i = 0; i < s.Records().Count(); ++i) ids.push_back(s.Records().Items(i).RecID);
  for (uint16_t absent : {BIFFRECID_USERSVIEWBEGIN, BIFFRECID_USERSVIEWEND, uint16_t{0x0123}})
    EXPECT_EQ(std::count(ids.begin(), ids.end(), absent), 0) << absent;
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0124), 1);
}

TEST(XLSReaderTest, ProgressEveryHundredRecords) {
  TBiffBuilder b;
  b.Globals({u"S"});
  b.Bof(BOFTYPE_WORKSHEET);
  size_t end100 = 0;
  for (int k = 0; b.Count() < 150; ++k) {
    b.Rec(BIFFRECID_BLANK, CellHead(k, 0));
    if (b.Count() == 100) end100 = b.Data().size();
  }
  b.Eof();
  TXLSWorkbook wb;
  std::vector<int> seen;
  wb.OnProgress = [&](TXLSWorkbook&, int p) { seen.push_back(p); };
  ReadStreamBytes(wb, b.Data());
  const int expected = static_cast<int>(std::lround(100.0 * end100 / b.Data().size()));
  EXPECT_EQ(seen, (std::vector<int>{0, expected, 100}));
}

TEST(XLSReaderTest, PrintSettingsPaneAndDimensions) {
  TXLSWorkbook wb;
  ReadStreamBytes(wb, OneSheet([](TBiffBuilder& b) {
                    ByteWriter h;
                    h.U16(2);
                    h.U8(0);
                    h.Append("&P", 2);
                    b.Rec(BIFFRECID_HEADER, h.Buffer());
                    b.Rec(BIFFRECID_FOOTER, {});
                    Bytes m(8);
                    PutF64(m.data(), 0.75);
                    b.Rec(BIFFRECID_LEFTMARGIN, m);
                    ByteWriter pb;
                    pb.U16(1);
                    pb.U16(10);
                    pb.U16(0);
                    pb.U16(255);
                    b.Rec(BIFFRECID_HORIZONTALPAGEBREAKS, pb.Buffer());
                    ByteWriter d;
                    d.U32(2);
                    d.U32(9);
                    d.U16(1);
                    d.U16(4);
                    d.U16(0);
                    b.Rec(BIFFRECID_DIMENSIONS, d.Buffer());
                    ByteWriter p;
                    p.U16(0);
                    p.U16(3);
                    p.U16(3);
                    p.U16(0);
                    p.U8(2);
                    b.Rec(BIFFRECID_PANE, p.Buffer());
                    b.Rec(BIFFRECID_SELECTION, Bytes(15, 0));
                  }));
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.PrintSettings().Header, u"&P");
  EXPECT_EQ(s.PrintSettings().Footer, u"");
  EXPECT_DOUBLE_EQ(s.PrintSettings().MarginLeft, 0.75);
  ASSERT_EQ(s.PrintSettings().HorizPagebreaks.size(), 1u);
  EXPECT_EQ(s.PrintSettings().HorizPagebreaks[0].Row, 9);
  EXPECT_EQ(s.FirstRow(), 2);
  EXPECT_EQ(s.LastRow(), 8);
  EXPECT_EQ(s.FirstCol(), 1);
  EXPECT_EQ(s.LastCol(), 3);
  EXPECT_EQ(s.Pane().SplitRowY, 3);
  EXPECT_EQ(s.Pane().ActivePane(), 2);
  EXPECT_EQ(s.Pane().PaneType, ptSplit);
  EXPECT_EQ(s.Pane().Selections.size(), 1u);
}

// Damaged files end in the wrapped error naming the record, never a crash.
TEST(XLSReaderTest, DamagedRecordsGiveTheWrappedError) {
  struct TCase {
    const char* name;
    Bytes stream;
    uint16_t id;
    const char* cause;
    int number = kFirstCellRecord;
  };
  Bytes truncated = OneSheet([](TBiffBuilder& b) { b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1)); });
  truncated.erase(truncated.end() - (4 + 6),
                  truncated.end());  // EOF and the end of NUMBER's double gone
  const std::vector<TCase> cases = {
      {"short record", OneSheet([](TBiffBuilder& b) { b.Rec(BIFFRECID_NUMBER, Bytes(10, 0)); }),
       BIFFRECID_NUMBER, "too short"},
      {"truncated stream", truncated, BIFFRECID_NUMBER, "Unexpected end of file"},
      {"column beyond IV",
       OneSheet([](TBiffBuilder& b) { b.Rec(BIFFRECID_BLANK, CellHead(0, 256)); }), BIFFRECID_BLANK,
       "outside the sheet"},
      {"MULRK past IV", OneSheet([](TBiffBuilder& b) {
         ByteWriter w;
         w.Append(CellHead(0, 255));
         w.U32(0);
         w.U16(15);
         w.U32(0);
         w.U16(256);
         b.Rec(BIFFRECID_MULRK, w.Buffer());
       }),
       BIFFRECID_MULRK, "outside the sheet"},
      {"unknown shared formula token", OneSheet([](TBiffBuilder& b) {
         b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, Bytes(8, 0), 8, {1, 0, 0, 0, 0}));
         ByteWriter sh;
         sh.U32(0);
         sh.U16(0);
         sh.U16(0);
         sh.U16(1);
         sh.U8(0x3F);
         b.Rec(BIFFRECID_SHRFMLA, sh.Buffer());
       }),
       BIFFRECID_FORMULA, "Unknown ptg[3F] in Shared Formula"},
  };
  for (const TCase& c : cases) {
    const std::string msg = ReadError(c.stream);
    const std::string prefix = Format("Error on reading record # %d, %.4X Offs: ", c.number, c.id);
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << c.name << ": " << msg;
    EXPECT_NE(msg.find('\r'), std::string::npos) << c.name;
    EXPECT_NE(msg.find(c.cause), std::string::npos) << c.name << ": " << msg;
  }
}

TEST(XLSReaderTest, WrappedErrorNamesTheRecordOffset) {
  Bytes stream = OneSheet([](TBiffBuilder& b) { b.Rec(BIFFRECID_NUMBER, Bytes(3, 0)); });
  // The NUMBER record is the one before the final EOF (4 bytes) and has a 3-byte body.
  const size_t offs = stream.size() - 4 - 7;
  EXPECT_EQ(ReadError(stream), Format("Error on reading record # %d, 0203 Offs: %.8X\r",
                                      kFirstCellRecord, static_cast<unsigned>(offs)) +
                                   "Cell record is too short: 2 bytes needed at offset 2, 1 "
                                   "available");
}

TEST(XLSReaderTest, SubstreamAndEncryptionMessages) {
  auto withBof = [](uint16_t type) {
    TBiffBuilder b;
    b.Globals({u"S"});
    b.Bof(type);
    b.Eof();
    return b.Data();
  };
  auto filePass = [](uint16_t type) {
    TBiffBuilder b;
    b.Bof(BOFTYPE_GLOBALS);
    Bytes body(kFilePassRC4Size, 0);
    PutU16(body.data(), type);
    b.Rec(BIFFRECID_FILEPASS, body);
    b.Eof();
    return b.Data();
  };
  struct TCase {
    Bytes stream;
    bool handler;
    std::u16string password;
    const char* message;
  };
  const std::vector<TCase> cases = {
      {withBof(BOFTYPE_WORKSPACE), false, u"", "BIFF4 Workbook unhandled"},
      {filePass(0), true, u"x", "Invalid password"},  // XOR obfuscation, key and verifier 0
      {filePass(2), true, u"x", "Can not read file, unknown type of encryption."},
      {filePass(1), false, u"x", "File is encrypted. Password required."},
      {filePass(1), true, u"", "Password is missing."},
      {filePass(1), true, u"x", "Invalid password"},
  };
  for (const TCase& c : cases) {
    TXLSWorkbook wb;
    int asked = 0;
    if (c.handler)
      wb.OnPassword = [&](TXLSWorkbook&, std::u16string& p) {
        ++asked;
        p = c.password;
      };
    std::string msg;
    try {
      ReadStreamBytes(wb, c.stream);
    } catch (const EXLSError& e) {
      msg = e.what();
    }
    const size_t cr = msg.find('\r');
    ASSERT_NE(cr, std::string::npos) << c.message << " got " << msg;
    EXPECT_EQ(msg.substr(cr + 1), c.message);
    EXPECT_LE(asked, 1);
  }
  const Bytes big(300, 0);
  TBiffBuilder b;
  ByteWriter bof;
  bof.U16(0x0600);
  bof.U16(BOFTYPE_GLOBALS);
  bof.Append(big);
  b.Rec(BIFFRECID_BOF, bof.Buffer());
  const std::string msg = ReadError(b.Data());
  EXPECT_NE(msg.find("\rInvalid BOF size"), std::string::npos) << msg;
}

// A BIFF5 workbook: 8-bit text in the file's code page, or the system's when it names none;
// DIMENSIONS with 16-bit rows.
TEST(XLSReaderTest, Biff5TextAndDimensions) {
  auto build = [](bool withCodePage) {
    TBiffBuilder b;
    b.Bof(BOFTYPE_GLOBALS, false);
    if (withCodePage) b.Rec(BIFFRECID_CODEPAGE, {0xE3, 0x04});  // 1251
    b.Formats(false);
    ByteWriter bs;
    bs.U32(0);
    bs.U16(0);
    bs.U8(3);
    bs.Append("\xC4\xE0\xED", 3);
    b.Rec(BIFFRECID_BOUNDSHEET, bs.Buffer());
    b.Eof();
    b.Bof(BOFTYPE_WORKSHEET, false);
    ByteWriter d;
    d.U16(1);
    d.U16(5);
    d.U16(0);
    d.U16(2);
    d.U16(0);
    b.Rec(BIFFRECID_DIMENSIONS, d.Buffer());
    ByteWriter lab;
    lab.Append(CellHead(1, 1));
    lab.U16(2);
    lab.Append("\x01\xE9", 2);  // a first character of 0x01 is text in BIFF5, not a flag
    b.Rec(BIFFRECID_LABEL, lab.Buffer());
    b.Eof();
    return b.Data();
  };
  {
    TXLSWorkbook wb;
    ReadStreamBytes(wb, build(true), u"Book");
    EXPECT_EQ(wb.Version(), xvExcel50);
    TSheet& s = wb.Sheets()[0];
    EXPECT_EQ(s.Name(), u"\u0414\u0430\u043D");
    EXPECT_EQ(s.CellText(1, 1), u"\u0001\u0439");
    EXPECT_EQ(s.FirstRow(), 1);
    EXPECT_EQ(s.LastRow(), 4);
    EXPECT_EQ(s.FirstCol(), 0);
    EXPECT_EQ(s.LastCol(), 1);
  }
  TXLSWorkbook wb;
  wb.SetDefaultCodePage(1253);
  ReadStreamBytes(wb, build(false), u"Book");
  EXPECT_EQ(wb.CodePage(), 1253);
  EXPECT_EQ(wb.Sheets()[0].Name(), u"\u0394\u03B0\u03BD");
}

// BIFF2: a plain file with one worksheet named after the file.
TEST(XLSReaderTest, Biff2PlainFile) {
  TBiffBuilder b;
  b.Rec(BIFFRECID_BOF_20, {0x00, 0x02, 0x10, 0x00});
  ByteWriter dim;
  dim.U16(0);
  dim.U16(3);
  dim.U16(0);
  dim.U16(2);
  b.Rec(BIFFRECID_DIMENSIONS_20, dim.Buffer());
  auto head = [](int row, int col) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(row));
    w.U16(static_cast<uint16_t>(col));
    w.U8(0);
    w.U8(0);
    w.U8(0);
    return w;
  };
  ByteWriter i = head(0, 0);
  i.U16(42);
  b.Rec(BIFFRECID_INTEGER_20, i.Buffer());
  ByteWriter n = head(1, 0);
  n.F64(1.5);
  b.Rec(BIFFRECID_NUMBER_20, n.Buffer());
  ByteWriter l = head(2, 0);
  l.U8(2);
  l.Append("hi", 2);
  b.Rec(BIFFRECID_LABEL_20, l.Buffer());
  ByteWriter e = head(2, 1);
  e.U8(0x17);
  e.U8(1);
  b.Rec(0x0005, e.Buffer());
  ByteWriter f = head(0, 1);
  f.F64(84);
  f.U8(0);
  f.U8(3);
  f.Append("\x1E\x2A\x00", 3);
  b.Rec(BIFFRECID_FORMULA, f.Buffer());
  b.Eof();

  const auto dir = std::filesystem::temp_directory_path() / "xls_reader_test";
  std::filesystem::create_directories(dir);
  const auto path = dir / "Budget 1990.xls";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.Data().data()),
              static_cast<std::streamsize>(b.Data().size()));
  }
  TXLSWorkbook wb;
  wb.Filename = Utf8ToUtf16(path.string());
  wb.ReadFile();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(wb.Version(), xvExcel21);
  ASSERT_EQ(wb.Sheets().Count(), 1);
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.Name(), u"Budget 1990");
  EXPECT_DOUBLE_EQ(Number(s, 0, 0), 42.0);
  EXPECT_DOUBLE_EQ(Number(s, 0, 1), 1.5);
  EXPECT_EQ(s.CellText(0, 2), u"hi");
  EXPECT_EQ(s.CellAt(1, 2)->CellKind(), ckError);
  ASSERT_EQ(s.CellAt(1, 0)->CellKind(), ckNumberFormula);
  EXPECT_EQ(s.LastRow(), 2);
  EXPECT_EQ(s.LastCol(), 1);

  TXLSWorkbook fromStream;
  TMemoryStream source(b.Data());
  fromStream.ReadStream(&source);
  EXPECT_EQ(fromStream.Sheets()[0].Name(), u"Sheet1");
}

TEST(XLSReaderTest, NotAWorkbook) {
  TXLSWorkbook wb;
  TMemoryStream source(Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0});
  try {
    wb.ReadStream(&source);
    FAIL() << "no error";
  } catch (const EXLSError& e) {
    EXPECT_STREQ(e.what(), "File is not a Excel Workbook");
  }
}

}  // namespace
