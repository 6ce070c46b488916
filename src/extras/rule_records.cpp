/*
 * Helpers for the areas and formulas of rule records, which always use BIFF8 tokens. Areas are
 * read and written as first row, last row, first column, last column. Formula text is encoded with
 * the workbook's formula handler. References that carry relative flags are then rewritten in place
 * into their offset forms, holding distances from a base cell. Decoding uses the same base cell to
 * turn those distances back into cells.
 */
#include "extras/rule_records.h"

#include "formula/decode_formula.h"
#include "formula/formula_handler.h"
#include "formula/ptg.h"
#include "platform/error.h"
#include "platform/record_cursor.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// The offset forms take the reference forms' ids moved by this much, in every operand class.
constexpr uint8_t kOffsetFormShift = kPtgRefN - kPtgRef;

// A row and column field pair made relative to the base cell where their flags say so.
void Relative(uint8_t* rowField, uint8_t* colField, int baseCol, int baseRow) {
  // The column field holds the relative flags in its high bits and the column in its low byte. The
  // row becomes a 16-bit difference: base row 5 and row 3 give 0xFFFE. The column wraps within its
  // byte: base column 4 and column 2 give 0xFE, with the flags kept.
  const uint16_t col = GetU16(colField);
  if (col & kRelRow) PutU16(rowField, static_cast<uint16_t>(GetU16(rowField) - baseRow));
  if (col & kRelColumn)
    PutU16(colField, static_cast<uint16_t>((col & kRelFlags) | (((col & 0xFF) - baseCol) & 0xFF)));
}

}  // namespace

void ReadRuleArea(TRecordCursor& r, TCellAreas& areas) {
  const uint16_t row1 = r.U16();
  const uint16_t row2 = r.U16();
  const uint16_t col1 = r.U16();
  const uint16_t col2 = r.U16();
  areas.Add(col1, row1, col2, row2);
}

void WriteRuleArea(ByteWriter& w, const TCellArea& a) {
  w.U16(a.Row1);
  w.U16(a.Row2);
  w.U16(a.Col1);
  w.U16(a.Col2);
}

void MakeReferencesRelative(std::span<uint8_t> tokens, int baseCol, int baseRow) {
  size_t pos = 0;
  while (pos < tokens.size()) {
    // An unknown or truncated token stops the walk and leaves the rest of the tokens unchanged.
    const int size = TokenSize(tokens.subspan(pos), xvExcel97);
    if (size <= 0 || static_cast<size_t>(size) > tokens.size() - pos) return;
    uint8_t* t = tokens.data() + pos;
    const uint8_t id = t[0];
    if (id >= kPtgClassBase && id <= kPtgLastClassVariant) {
      const uint8_t base = BasePtg(id);
      // A cell reference keeps its row at byte 1 and its column field at byte 3. An area keeps its
      // rows at bytes 1 and 3 and its columns at bytes 5 and 7. Fully absolute references keep
      // their form.
      if (base == kPtgRef && (GetU16(t + 3) & kRelFlags)) {
        Relative(t + 1, t + 3, baseCol, baseRow);
        t[0] = static_cast<uint8_t>(id + kOffsetFormShift);
      } else if (base == kPtgArea && ((GetU16(t + 5) | GetU16(t + 7)) & kRelFlags)) {
        Relative(t + 1, t + 5, baseCol, baseRow);
        Relative(t + 3, t + 7, baseCol, baseRow);
        t[0] = static_cast<uint8_t>(id + kOffsetFormShift);
      }
    }
    pos += static_cast<size_t>(size);
  }
}

std::u16string DecodeSheetFormula(TSheet& sheet, std::span<const uint8_t> tokens, int baseCol,
                                  int baseRow) {
  // No tokens decode to empty text.
  if (tokens.empty()) return {};
  TXLSWorkbook& wb = sheet.Workbook();
  TFormulaHandler& handler = wb.Formulas();
  // These formulas are BIFF8 tokens whatever version the workbook was read in.
  const TFormulaTextCallback callback = [&handler](int kind, int index, int a, int b, int c) {
    return handler.Text(kind, index, a, b, c);
  };
  return DecodeFormulaTokens(xvExcel97, tokens, tokens.size(), sheet.Index(), baseCol, baseRow,
                             &callback, wb.Locale(), wb.CodePage());
}

Bytes EncodeSheetFormula(TSheet& sheet, std::u16string_view text, int baseCol, int baseRow,
                         size_t capacity) {
  if (!text.empty() && text.front() == u'=') text.remove_prefix(1);
  Bytes tokens = sheet.Workbook().Formulas().Encode(text, sheet.Index());
  // The size check comes before the rewrite, which changes bytes in place and keeps the size.
  if (tokens.size() > capacity) Raise("Formula buffer overflow.");
  MakeReferencesRelative(tokens, baseCol, baseRow);
  return tokens;
}

}  // namespace xls
