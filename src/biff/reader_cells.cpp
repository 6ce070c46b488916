// The reader's cell records: values, formulas with their shared and array forms and their text
// results, and the BIFF2 forms.
#include <algorithm>
#include <cstring>

#include "biff/record_reader.h"
#include "biff/xls_reader.h"
#include "formula/shared_formula.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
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

}  // namespace

void TXLSReader::ReadRow() {
  const auto body = rec_.Body();
  if (body.size() >= kRowRecordSize) return Sheet().Rows().AddRowRecord(body);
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
  Sheet().Rows().AddRowRecord(fixed);
}

void TXLSReader::ReadColInfo() {
  Sheet().Columns().ReadColInfo(rec_.Body());
}

void TXLSReader::ReadFormulaRecord() {
  if (version_ == xvExcel21 && rec_.Id() == BIFFRECID_FORMULA) return ReadFormula2();
  ReadFormula();
}

void TXLSReader::ReadSharedFormulaRecord() {
  // Away from its first cell: still usable by the cells that follow.
  ReadSharedFormula(rec_);
}

void TXLSReader::ReadCell() {
  const uint16_t id = rec_.Id();
  const auto body = rec_.Body();
  ByteReader r(body, "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  TSheet& sheet = Sheet();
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
      if (index < static_cast<uint32_t>(workbook_.Sheets().SST().Count()))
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
      sheet.AddTextCell(col, row, xf, ReadTextUpTo(r, n));
      return;
    }
    default:
      return;
  }
}

void TXLSReader::ReadBiff2Cell() {
  const uint16_t id = rec_.Id();
  ByteReader r(rec_.Body(), "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  r.Skip(3);
  TSheet& sheet = Sheet();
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
                        DecodeAnsi({reinterpret_cast<const char*>(r.Current()), n}));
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

std::u16string TXLSReader::ReadStringResult(const TLogicalRecord& rec) {
  // A text cut short (a record without CONTINUE records that ends early) keeps the characters
  // present.
  TRecordCursor r(rec, "STRING record");
  const bool single = rec.Pieces().size() == 1;
  if (version_ < xvExcel97) {
    size_t n = version_ == xvExcel21 ? r.U8() : r.U16();
    if (single) n = std::min(n, r.Remaining());
    std::string bytes(n, '\0');
    r.Read(reinterpret_cast<uint8_t*>(bytes.data()), n);
    return DecodeAnsi(bytes);
  }
  size_t n = r.U16();
  if (n == 0 || (single && r.Remaining() == 0)) return {};
  // A long result continues in CONTINUE records, each starting with its own option byte.
  const bool wide = (r.U8() & kSSTWide) != 0;
  if (single) n = std::min(n, r.Remaining() / (wide ? 2 : 1));
  return r.Chars(n, wide);
}

void TXLSReader::ReadFormula() {
  const bool biff8 = version_ >= xvExcel97;
  // The record buffer is shared with records read ahead; work on a copy of the body.
  Bytes body(rec_.Body().begin(), rec_.Body().end());
  ByteReader r(body, "FORMULA record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  const int xf = r.U16();
  uint8_t result[8];
  r.Read(result, 8);
  const uint16_t options = r.U16();
  if (version_ >= xvExcel50) r.Skip(4);
  const uint16_t length = r.U16();
  r.Need(length);
  Bytes tokens(r.Current(), r.Current() + length);
  r.Skip(length);
  // What follows the tokens holds the values of array constants; it stays with the tokens.
  Bytes extra(r.Current(), r.Current() + r.Remaining());
  TSheet& sheet = Sheet();

  bool shared = false;
  if (length > 0 && tokens[0] == kPtgExp) {
    // The SHRFMLA follows the first cell of its block; later cells find it in the list.
    const bool announced = ReadNextIf({BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40});
    if (announced) ReadSharedFormula(next_);
    if (announced || (options & kFormulaShared)) {
      if (const TSharedBlock* f = FindSharedFormula(tokens, row, col)) {
        tokens = f->Tokens;
        extra = f->Extra;
        ExpandSharedFormula(biff8, tokens.data(), static_cast<int>(tokens.size()), row, col);
        shared = true;
      }
    }
  }
  if (!shared && length > 0 && tokens[0] == kPtgExp && ReadNextIf({BIFFRECID_ARRAY})) {
    sheet.AddArrayFormulaCell(col, row, xf, tokens, next_.Body(), result, extra);
    // A text result of the array's first cell follows in a STRING record.
    if (result[0] == kResultString && result[6] == 0xFF && result[7] == 0xFF &&
        ReadNextIf({BIFFRECID_STRING})) {
      if (TCell cell = sheet.CellAt(col, row)) cell.SetResultText(ReadStringResult(next_));
    }
    return;
  }
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (ReadNextIf({BIFFRECID_STRING})) {
          sheet.AddStringFormulaCell(col, row, xf, tokens, ReadStringResult(next_), extra);
        } else if (stream_->PeekRecordId() == BIFFRECID_SHRFMLA) {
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

const TSharedBlock* TXLSReader::FindSharedFormula(const Bytes& tokens, int row, int col) const {
  // The 0x01 token names the first cell of the block, where its SHRFMLA was read.
  const int firstRow = tokens.size() >= 4 ? GetU16(tokens.data() + 1) : -1;
  const int firstCol = tokens.size() >= 4 ? tokens[3] : -1;
  return sharedFormulas_.Find(firstRow, firstCol, row, col);
}

void TXLSReader::ReadSharedFormula(const TLogicalRecord& rec) {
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
  sharedFormulas_.Add(std::move(f));
}

void TXLSReader::ReadFormula2() {
  Bytes body(rec_.Body().begin(), rec_.Body().end());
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
  TSheet& sheet = Sheet();
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (ReadNextIf({BIFFRECID_STRING_20}))
          sheet.AddStringFormulaCell(col, row, kDefaultCellXF, tokens, ReadStringResult(next_));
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

}  // namespace xls
