// Cell records read from a workbook stream held in one span, where the reader takes the cell kinds
// without followers straight from the stream's bytes: the cells stored, the cells replaced, the
// damaged records refused with the record's number and offset, as the general route gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "biff/biff_test_support.h"
#include "biff/xls_stream.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using test::TBiffBuilder;

struct TCellRec {
  uint16_t Id;
  Bytes Body;
};

Bytes Head(int row, int col, int xf) {
  return test::CellHead(row, col, xf);
}
Bytes With(Bytes b, std::initializer_list<uint32_t> words, int size) {
  for (uint32_t v : words)
    for (int k = 0; k < size; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return b;
}

// A BIFF8 workbook: globals with the SST {"a", "b"} and a kept record that makes the stream longer
// than a small stream of a compound file may be (so it is held in sectors of its own, one span),
// then one sheet with the records given.
Bytes Book(const std::vector<TCellRec>& cells, size_t* firstCellOffset = nullptr) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  b.BoundSheet(u"S");
  b.SST({"a", "b"});
  b.Rec(0x00EB, Bytes(6000, 0));  // a drawing group kept raw: padding
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  for (size_t k = 0; k < cells.size(); ++k) {
    const size_t at = b.Rec(cells[k].Id, cells[k].Body);
    if (k == 0 && firstCellOffset) *firstCellOffset = at;
  }
  b.Eof();
  return b.Data();
}

// Every cell of the first sheet: "row,col xf value" (s: text, n: number, b/e: boolean, error).
std::string Dump(TXLSWorkbook& wb) {
  std::string out;
  TCellStorage& cells = wb.Sheets()[0].Cells();
  cells.BeginIterate();
  while (TCell c = cells.NextCell()) {
    char head[32];
    std::snprintf(head, sizeof head, "%d,%d %d ", c.Row(), c.Col(), c.XFIndex());
    out += head;
    switch (c.CellKind()) {
      case ckString:
        out += "s" + Utf16ToUtf8(c.Text());
        break;
      case ckFloat: {
        char v[32];
        std::snprintf(v, sizeof v, "n%.17g", c.FloatValue());
        out += v;
        break;
      }
      case ckBoolean:
        out += "b" + std::to_string(c.BoolValue());
        break;
      case ckError:
        out += "e" + std::to_string(static_cast<int>(c.ErrorValue()));
        break;
      case ckBlank:
        out += "-";
        break;
      default:
        out += "?";
    }
    out += "; ";
  }
  return out;
}

TEST(DirectCells, TheFixtureIsReadInPlace) {
  // The route under test is taken only for a stream read in place.
  TMemoryStream source(test::Compound(Book({})));
  TXLSStream s;
  s.SetSourceStream(&source);
  ASSERT_EQ(s.OpenRead(u""), xvExcel97);
  EXPECT_GT(s.PlainAhead().size(), 6000u);
}

TEST(DirectCells, CellsAsTheirRecordsGiveThem) {
  const uint32_t rk7 = (7u << 2) | 2;          // integer 7
  const uint32_t rk125 = (125u << 2) | 2 | 1;  // 1.25
  const uint32_t rkHalf = 0x3FE00000;          // 0.5, the high bits of the double
  struct TCase {
    const char* Name;
    std::vector<TCellRec> Records;
    const char* Cells;
  };
  const TCase cases[] = {
      {"every kind",
       {{BIFFRECID_LABELSST, With(Head(0, 0, 15), {1}, 4)},
        {BIFFRECID_RK, With(Head(0, 1, 3), {rk7}, 4)},
        {BIFFRECID_MULRK,
         With(With(With(With(Head(0, 2, 4), {rk125}, 4), {5}, 2), {rkHalf}, 4), {3}, 2)},
        {BIFFRECID_NUMBER, With(With(Head(0, 5, 15), {0x9999999A}, 4), {0x3FB99999}, 4)},
        {BIFFRECID_BLANK, Head(1, 0, 6)},
        {BIFFRECID_MULBLANK, With(Head(1, 1, 7), {8, 2}, 2)},
        {BIFFRECID_BOOLERR, With(Head(1, 3, 15), {0x0001}, 2)},
        {BIFFRECID_BOOLERR, With(Head(1, 4, 15), {0x0107}, 2)},
        {BIFFRECID_LABEL, With(With(Head(1, 5, 15), {2}, 2), {0, 'h', 'i'}, 1)}},
       "0,0 15 sb; 0,1 3 n7; 0,2 4 n1.25; 0,3 5 n0.5; 0,5 15 n0.10000000000000001; 1,0 6 -; "
       "1,1 7 -; 1,2 8 -; 1,3 15 b1; 1,4 15 e2; 1,5 15 shi; "},
      {"a shared string index past the table gives an empty text",
       {{BIFFRECID_LABELSST, With(Head(2, 1, 15), {2}, 4)}},
       "2,1 15 s; "},
      {"a cell again replaces the first and keeps its format",
       {{BIFFRECID_RK, With(Head(0, 0, 3), {rk7}, 4)},
        {BIFFRECID_LABELSST, With(Head(0, 0, 5), {0}, 4)}},
       "0,0 3 sa; "},
      {"cells out of column order and rows out of order",
       {{BIFFRECID_RK, With(Head(3, 4, 15), {rk7}, 4)},
        {BIFFRECID_RK, With(Head(3, 1, 15), {rk125}, 4)},
        {BIFFRECID_BLANK, Head(1, 9, 15)},
        {BIFFRECID_RK, With(Head(3, 2, 15), {rkHalf}, 4)}},
       "1,9 15 -; 3,1 15 n1.25; 3,2 15 n0.5; 3,4 15 n7; "},
      {"an XF index past the formats takes the default one",
       {{BIFFRECID_RK, With(Head(0, 0, 300), {rk7}, 4)}},
       "0,0 15 n7; "},
      {"a body longer than its fields",
       {{BIFFRECID_LABELSST, With(Head(0, 0, 15), {0, 0xFFFF}, 4)}},
       "0,0 15 sa; "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXLSWorkbook wb;
    test::ReadStreamBytes(wb, Book(c.Records));
    EXPECT_EQ(Dump(wb), c.Cells);
  }
}

TEST(DirectCells, DamagedCellRecordsNameTheirRecord) {
  struct TCase {
    const char* Name;
    TCellRec Record;
    const char* Message;  // after the record's number, id and offset
  };
  const TCase cases[] = {
      {"a shared string cell cut short",
       {BIFFRECID_LABELSST, With(Head(0, 0, 15), {1}, 2)},
       "Cell record is too short"},
      {"a number cut short",
       {BIFFRECID_RK, With(Head(0, 0, 15), {1}, 2)},
       "Cell record is too short"},
      {"a column past the sheet",
       {BIFFRECID_RK, With(Head(0, 256, 15), {2}, 4)},
       "Cell at column 256, row 0 is outside the sheet"},
      {"a run of numbers past the last column",
       {BIFFRECID_MULRK,
        With(With(With(With(Head(0, 255, 15), {2}, 4), {15}, 2), {2}, 4), {256}, 2)},
       "Cell at column 256, row 0 is outside the sheet"},
      {"a run of numbers of a bad length",
       {BIFFRECID_MULRK, With(With(Head(0, 0, 15), {2}, 4), {0}, 1)},
       "MULRK record has a bad length"},
      {"a run of blanks of a bad length",
       {BIFFRECID_MULBLANK, With(Head(0, 0, 15), {0}, 1)},
       "MULBLANK record has a bad length"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    size_t at = 0;
    // A good cell first: the damaged record is not the first of the sheet.
    const Bytes stream = Book({{BIFFRECID_RK, With(Head(0, 0, 15), {2}, 4)}, c.Record}, &at);
    const size_t damagedAt = at + 4 + 10;
    // Its number counts the physical records before it: globals (BOF, FONT, 16 XF, BOUNDSHEET,
    // SST, the padding, EOF), the sheet's BOF and the good cell.
    char expected[96];
    std::snprintf(expected, sizeof expected, "Error on reading record # %d, %.4X Offs: %.8X\r",
                  1 + 1 + 16 + 1 + 1 + 1 + 1 + 1 + 1, c.Record.Id,
                  static_cast<unsigned>(damagedAt));
    TXLSWorkbook wb;
    const std::string error = test::ErrorOf([&] { test::ReadStreamBytes(wb, stream); });
    EXPECT_EQ(error.substr(0, std::string(expected).size()), expected) << error;
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace xls
