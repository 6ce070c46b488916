// Record kinds of a worksheet's cells: values, formulas with their groups (the SHRFMLA, ARRAY and
// STRING records that follow a FORMULA), the BIFF2 forms, rows and column widths.
#include <algorithm>
#include <cstring>

#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/xls_writer.h"
#include "formula/shared_formula.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/columns.h"
#include "workbook/rows.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// BIFF2 forms of the cell records; they carry three attribute bytes instead of an XF index.
constexpr uint16_t kRecBlank2 = 0x0001;
constexpr uint16_t kRecBoolErr2 = 0x0005;
constexpr uint16_t kFormulaShared = 0x0008;
constexpr uint8_t kResultString = 0;
constexpr uint8_t kResultBoolean = 1;
constexpr uint8_t kResultError = 2;
constexpr uint8_t kResultEmpty = 3;
constexpr uint8_t kPtgExp = 0x01;
constexpr uint16_t kRowDefaultHeight = 0x00FF;  // in twips, with the default-height flag
constexpr uint16_t kRowOptions = 0x0100;        // what writers put into an unformatted row

void CheckCell(int col, int row) {
  if (col > kMaxCol || row > kMaxRow)
    Raise(Format("Cell at column %d, row %d is outside the sheet", col, row));
}

std::u16string ReadStringResult(TReadContext& c, const TLogicalRecord& rec) {
  // A text cut short (a record without CONTINUE records that ends early) keeps the characters
  // present.
  TRecordCursor r(rec, "STRING record");
  const bool single = rec.Pieces().size() == 1;
  if (c.Version < xvExcel97) {
    size_t n = c.Version == xvExcel21 ? r.U8() : r.U16();
    if (single) n = std::min(n, r.Remaining());
    std::string bytes(n, '\0');
    r.Read(reinterpret_cast<uint8_t*>(bytes.data()), n);
    return c.DecodeAnsi(bytes);
  }
  size_t n = r.U16();
  if (n == 0 || (single && r.Remaining() == 0)) return {};
  // A long result continues in CONTINUE records, each starting with its own option byte.
  const bool wide = (r.U8() & kSSTWide) != 0;
  if (single) n = std::min(n, r.Remaining() / (wide ? 2 : 1));
  return r.Chars(n, wide);
}

const TSharedBlock* FindSharedFormula(TReadContext& c, const Bytes& tokens, int row, int col) {
  // The 0x01 token names the first cell of the block, where its SHRFMLA was read.
  const int firstRow = tokens.size() >= 4 ? GetU16(tokens.data() + 1) : -1;
  const int firstCol = tokens.size() >= 4 ? tokens[3] : -1;
  return c.SharedFormulas.Find(firstRow, firstCol, row, col);
}

void ReadSharedFormula(TReadContext& c, const TLogicalRecord& rec) {
  ByteReader s(rec.Body(), "SHRFMLA record");
  TSharedBlock f;
  f.Row1 = s.U16();
  f.Row2 = s.U16();
  f.Col1 = s.U8();
  f.Col2 = s.U8();
  s.Skip(2);
  const uint16_t n = s.U16();
  s.Need(n);
  f.Tokens.assign(s.Current(), s.Current() + n);
  s.Skip(n);
  f.Extra.assign(s.Current(), s.Current() + s.Remaining());
  c.SharedFormulas.Add(std::move(f));
}

void ParseFormula(TReadContext& c, const TRecordGroup& g) {
  const bool biff8 = c.Version >= xvExcel97;
  // The record buffer is shared with records read ahead; work on a copy of the body.
  Bytes body(g.Body().begin(), g.Body().end());
  ByteReader r(body, "FORMULA record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  const int xf = r.U16();
  uint8_t result[8];
  r.Read(result, 8);
  const uint16_t options = r.U16();
  if (c.Version >= xvExcel50) r.Skip(4);
  const uint16_t length = r.U16();
  r.Need(length);
  Bytes tokens(r.Current(), r.Current() + length);
  r.Skip(length);
  // What follows the tokens holds the values of array constants; it stays with the tokens.
  Bytes extra(r.Current(), r.Current() + r.Remaining());
  TSheet& sheet = c.Sheet();

  bool shared = false;
  if (length > 0 && tokens[0] == kPtgExp) {
    // The SHRFMLA follows the first cell of its block; later cells find it in the list.
    const TLogicalRecord* announced = g.Take({BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40});
    if (announced) ReadSharedFormula(c, *announced);
    if (announced || (options & kFormulaShared)) {
      if (const TSharedBlock* f = FindSharedFormula(c, tokens, row, col)) {
        tokens = f->Tokens;
        extra = f->Extra;
        ExpandSharedFormula(biff8, tokens.data(), static_cast<int>(tokens.size()), row, col);
        shared = true;
      }
    }
  }
  const TLogicalRecord* array =
      !shared && length > 0 && tokens[0] == kPtgExp ? g.Take({BIFFRECID_ARRAY}) : nullptr;
  if (array) {
    sheet.AddArrayFormulaCell(col, row, xf, tokens, array->Body(), result, extra);
    // A text result of the array's first cell follows in a STRING record.
    if (result[0] == kResultString && result[6] == 0xFF && result[7] == 0xFF) {
      if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING}))
        if (TCell cell = sheet.CellAt(col, row)) cell.SetResultText(ReadStringResult(c, *text));
    }
    return;
  }
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING})) {
          sheet.AddStringFormulaCell(col, row, xf, tokens, ReadStringResult(c, *text), extra);
        } else if (g.PeekId() == BIFFRECID_SHRFMLA) {
          Raise("Unxepected SHRFMLA");
        }
        return;
      case kResultBoolean:
        sheet.AddBooleanFormulaCell(col, row, xf, tokens, result[2], extra);
        return;
      case kResultError:
        sheet.AddErrorFormulaCell(col, row, xf, tokens, result[2], extra);
        return;
      default:
        sheet.AddStringFormulaCell(col, row, xf, tokens, std::u16string(), extra);
        return;
    }
  }
  if (tokens.empty()) return;
  sheet.AddNumberFormulaCell(col, row, xf, tokens, GetF64(result), extra);
}

void ParseFormula2(TReadContext& c, const TRecordGroup& g) {
  Bytes body(g.Body().begin(), g.Body().end());
  ByteReader r(body, "FORMULA record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  r.Skip(3);
  uint8_t result[8];
  r.Read(result, 8);
  r.Skip(1);  // options
  const uint8_t length = r.U8();
  r.Need(length);
  const Bytes tokens(r.Current(), r.Current() + length);
  TSheet& sheet = c.Sheet();
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING_20}))
          sheet.AddStringFormulaCell(col, row, kDefaultCellXF, tokens, ReadStringResult(c, *text));
        return;
      case kResultBoolean:
        sheet.AddBooleanFormulaCell(col, row, kDefaultCellXF, tokens, result[2]);
        return;
      case kResultError:
        sheet.AddErrorFormulaCell(col, row, kDefaultCellXF, tokens, result[2]);
        return;
      default:
        sheet.AddStringFormulaCell(col, row, kDefaultCellXF, tokens, std::u16string());
        return;
    }
  }
  if (tokens.empty()) return;
  sheet.AddNumberFormulaCell(col, row, kDefaultCellXF, tokens, GetF64(result));
}

void ParseFormulaRecord(TReadContext& c, const TRecordGroup& g) {
  if (c.Version == xvExcel21 && g.Id() == BIFFRECID_FORMULA) return ParseFormula2(c, g);
  ParseFormula(c, g);
}

void ParseSharedFormulaRecord(TReadContext& c, const TRecordGroup& g) {
  // Away from its first cell: still usable by the cells that follow.
  ReadSharedFormula(c, g.Record());
}

void ParseRow(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  if (body.size() >= kRowRecordSize) return c.Sheet().Rows().AddRowRecord(body);
  // Cut short: the row number is needed; the fields missing take a plain row's values.
  if (body.size() < 2) Raise("ROW record is too short");
  ByteWriter w;
  w.U16(0);  // row
  w.U16(0);  // first column
  w.U16(0);  // last column + 1
  w.U16(kRowDefaultHeight);
  w.U32(0);
  w.U16(kRowOptions);
  w.U16(kDefaultCellXF);
  Bytes fixed = std::move(w.Buffer());
  std::copy(body.begin(), body.end(), fixed.begin());
  c.Sheet().Rows().AddRowRecord(fixed);
}

void ParseColInfo(TReadContext& c, const TRecordGroup& g) {
  c.Sheet().Columns().ReadColInfo(g.Body());
}

void ParseCell(TReadContext& c, const TRecordGroup& g) {
  const uint16_t id = g.Id();
  const auto body = g.Body();
  ByteReader r(body, "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  TSheet& sheet = c.Sheet();
  switch (id) {
    case BIFFRECID_MULBLANK: {
      // XF per cell, then the last column.
      if (body.size() < 8 || body.size() % 2) Raise("MULBLANK record has a bad length");
      const int count = static_cast<int>(body.size() / 2) - 3;
      CheckCell(col + count - 1, row);
      for (int k = 0; k < count; ++k) sheet.AddBlankCell(col + k, row, r.U16());
      return;
    }
    case BIFFRECID_MULRK: {
      if (body.size() < 12 || (body.size() - 6) % 6) Raise("MULRK record has a bad length");
      const int count = static_cast<int>((body.size() - 6) / 6);
      CheckCell(col + count - 1, row);
      for (int k = 0; k < count; ++k) {
        const int xf = r.U16();
        sheet.AddFloatCell(col + k, row, xf, DecodeRK(r.U32()));
      }
      return;
    }
    default:
      break;
  }
  const int xf = r.U16();
  switch (id) {
    case BIFFRECID_BLANK:
      sheet.AddBlankCell(col, row, xf);
      return;
    case BIFFRECID_NUMBER:
      sheet.AddFloatCell(col, row, xf, r.F64());
      return;
    case BIFFRECID_RK:
    case BIFFRECID_RK_30:
      sheet.AddFloatCell(col, row, xf, DecodeRK(r.U32()));
      return;
    case BIFFRECID_LABELSST: {
      // An index beyond the shared strings (a table cut short) gives an empty text.
      const uint32_t index = r.U32();
      if (index < static_cast<uint32_t>(c.Workbook.Sheets().SST().Count()))
        sheet.AddSSTCell(col, row, xf, static_cast<int>(index));
      else
        sheet.AddTextCell(col, row, xf, std::u16string());
      return;
    }
    case BIFFRECID_BOOLERR: {
      const uint8_t value = r.U8();
      const uint8_t kind = r.U8();
      if (kind)
        sheet.AddErrorCell(col, row, xf, ErrorCodeToIndex(value));
      else
        sheet.AddBooleanCell(col, row, xf, value != 0);
      return;
    }
    case BIFFRECID_LABEL:
    case BIFFRECID_RSTRING: {
      // BIFF8 writes the characters with an option byte; older files as 8-bit characters. The
      // formatting runs after RSTRING's characters are not read. A text cut short keeps the
      // characters present.
      const uint16_t n = r.Remaining() >= 2 ? r.U16() : 0;
      sheet.AddTextCell(col, row, xf, c.ReadTextUpTo(r, n));
      return;
    }
    default:
      return;
  }
}

void ParseBiff2Cell(TReadContext& c, const TRecordGroup& g) {
  const uint16_t id = g.Id();
  ByteReader r(g.Body(), "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  r.Skip(3);
  TSheet& sheet = c.Sheet();
  switch (id) {
    case kRecBlank2:
      sheet.AddBlankCell(col, row, kDefaultCellXF);
      return;
    case BIFFRECID_INTEGER_20:
      sheet.AddFloatCell(col, row, kDefaultCellXF, r.U16());
      return;
    case BIFFRECID_NUMBER_20:
      sheet.AddFloatCell(col, row, kDefaultCellXF, r.F64());
      return;
    case BIFFRECID_LABEL_20: {
      const uint8_t n = r.U8();
      r.Need(n);
      sheet.AddTextCell(col, row, kDefaultCellXF,
                        c.DecodeAnsi({reinterpret_cast<const char*>(r.Current()), n}));
      return;
    }
    case kRecBoolErr2: {
      const uint8_t value = r.U8();
      const uint8_t kind = r.U8();
      if (kind)
        sheet.AddErrorCell(col, row, kDefaultCellXF, ErrorCodeToIndex(value));
      else
        sheet.AddBooleanCell(col, row, kDefaultCellXF, value != 0);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void RegisterCellKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  using W = TXLSWriter;
  for (uint16_t id :
       {BIFFRECID_BLANK, BIFFRECID_MULBLANK, BIFFRECID_NUMBER, BIFFRECID_RK, BIFFRECID_RK_30,
        BIFFRECID_MULRK, BIFFRECID_LABEL, BIFFRECID_RSTRING, BIFFRECID_LABELSST, BIFFRECID_BOOLERR})
    kinds.Add(id, F::Modelled, ParseCell).Cell = true;
  for (uint16_t id :
       {kRecBlank2, BIFFRECID_INTEGER_20, BIFFRECID_NUMBER_20, BIFFRECID_LABEL_20, kRecBoolErr2}) {
    TRecordKind& kind = kinds.Add(id, F::Modelled, ParseBiff2Cell);
    kind.MaxVersion = xvExcel21;
    kind.Cell = true;
  }
  // A FORMULA with the records of its group: the shared formula of a block starting at its cell,
  // an array formula's ARRAY, a data table's TABLE, and its text result.
  for (uint16_t id : {BIFFRECID_FORMULA, BIFFRECID_FORMULA_30, BIFFRECID_FORMULA_40}) {
    TRecordKind& kind = kinds.Add(id, F::Modelled, ParseFormulaRecord);
    kind.Cell = true;
    kind.Followers = {BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40, BIFFRECID_ARRAY,
                      BIFFRECID_TABLE,   BIFFRECID_STRING,     BIFFRECID_STRING_20};
  }
  kinds.AddEach({BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40}, F::Modelled, ParseSharedFormulaRecord);
  kinds.Add(BIFFRECID_STRING, F::Kept);
  kinds.Add(BIFFRECID_ROW, F::Modelled, ParseRow);
  kinds.Placed(BIFFRECID_COLINFO, INTERNID_COLINFO, ParseColInfo);

  // Placeholders of a worksheet.
  kinds.Add(INTERNID_COLINFO, F::Modelled, nullptr, &W::WriteColInfoItem);
  kinds.Add(INTERNID_CELLS, F::Modelled, nullptr, &W::WriteCellsItem);
}

}  // namespace xls
