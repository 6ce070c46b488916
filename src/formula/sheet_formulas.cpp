// The workbook's formula service, the sheet's formula texts and formula cells from text: declared
// with the model, defined here because they need the formula decoder and encoder.
#include <algorithm>
#include <memory>

#include "formula/formula_handler.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

TFormulaHandler& TXLSWorkbook::Formulas() {
  if (!formulas_) formulas_ = std::make_unique<TFormulaHandler>(*this);
  // Formulas is the only maker of the workbook's service.
  return static_cast<TFormulaHandler&>(*formulas_);
}

void InstallFormulaService(TXLSWorkbook& workbook) {
  workbook.Formulas();
}

std::u16string TSheet::FormulaText(const TCell& cell) {
  return Workbook().Formulas().FormulaText(*this, cell);
}

std::u16string TFormulaHandler::FormulaText(TSheet& sheet, const TCell& cell) {
  if (!cell || !IsFormulaKind(cell.CellKind())) return {};
  int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
  if (sheet.ArrayFormulaRange(cell, col1, row1, col2, row2)) {
    // The array's formula is kept in its ARRAY record, with the first cell as base.
    const TCell first = sheet.CellAt(col1, row1);
    const std::span<const uint8_t> body = first.ArrayBody();
    if (body.size() < kArrayTokensAt) return u"[ERROR]";
    const size_t length = GetU16(body.data() + kArrayTokenLengthAt);
    const std::span<const uint8_t> rest = body.subspan(kArrayTokensAt);
    const std::span<const uint8_t> tokens = rest.subspan(0, std::min(length, rest.size()));
    return DecodeCell(tokens, rest.subspan(tokens.size()), col1, row1, sheet.Index());
  }
  return DecodeCell(cell.Tokens(), cell.ExtraData(), cell.Col(), cell.Row(), sheet.Index());
}

void TSheet::SetCellFormula(int col, int row, std::u16string_view text) {
  if (!text.empty() && text[0] == u'=') text.remove_prefix(1);
  Bytes extra;
  const Bytes tokens = Workbook().Formulas().Encode(text, Index(), &extra);
  if (tokens.empty()) Raise("Error in formula " + Utf16ToUtf8(text) + "\rThe formula is empty");
  // The result is computed by the program that opens the file: an empty text until then.
  AddStringFormulaCell(col, row, NewCellXF(col, row), tokens, std::u16string());
  // The values of its array constants follow the tokens in the record.
  if (!extra.empty()) CellAt(col, row).SetExtraData(extra);
  uncalculated_.insert(MakeCellKey(col, row));
}

}  // namespace xls
