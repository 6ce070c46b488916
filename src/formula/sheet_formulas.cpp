// The sheet's formula texts and formula cells from text: declared with the model, defined here
// because they need the formula decoder and encoder.
#include "formula/formula_handler.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

void TFormulaHandlerDeleter::operator()(TFormulaHandler* handler) const {
  delete handler;
}

TFormulaHandler& TXLSWorkbook::Formulas() {
  if (!formulas_) formulas_.reset(new TFormulaHandler(*this));
  return *formulas_;
}

std::u16string TSheet::FormulaText(const TCell& cell) {
  if (!cell || !IsFormulaKind(cell.CellKind())) return {};
  TFormulaHandler& handler = Workbook().Formulas();
  int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
  if (ArrayFormulaRange(cell, col1, row1, col2, row2)) {
    // The array's formula is kept in its ARRAY record, with the first cell as base.
    const TCell first = cells_.FindCell(col1, row1);
    const std::span<const uint8_t> body = first.ArrayBody();
    if (body.size() < kArrayTokensAt) return u"[ERROR]";
    const size_t length = GetU16(body.data() + kArrayTokenLengthAt);
    const std::span<const uint8_t> rest = body.subspan(kArrayTokensAt);
    const std::span<const uint8_t> tokens = rest.subspan(0, std::min(length, rest.size()));
    return handler.DecodeCell(tokens, rest.subspan(tokens.size()), col1, row1, Index());
  }
  return handler.DecodeCell(cell.Tokens(), cell.ExtraData(), cell.Col(), cell.Row(), Index());
}

void TSheet::SetCellFormula(int col, int row, std::u16string_view text) {
  if (!text.empty() && text[0] == u'=') text.remove_prefix(1);
  const Bytes tokens = Workbook().Formulas().Encode(text, Index());
  if (tokens.empty()) Raise("Error in formula " + Utf16ToUtf8(text) + "\rThe formula is empty");
  // The result is computed by the program that opens the file: an empty text until then.
  AddStringFormulaCell(col, row, NewCellXF(col, row), tokens, std::u16string());
  uncalculated_.insert(MakeCellKey(col, row));
}

}  // namespace xls
