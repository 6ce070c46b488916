// TFormulaHandler: the one door between a workbook and its formulas. It decodes a cell's tokens
// into text and encodes text into tokens, and answers the decoder's and the encoder's questions
// about sheets, defined names and external references with what the workbook knows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/decode_formula.h"
#include "platform/bytes.h"

namespace xls {

class TXLSWorkbook;

class TFormulaHandler {
 public:
  explicit TFormulaHandler(TXLSWorkbook& workbook);

  // The text of a formula whose tokens are followed by `extra` (array constant values), with the
  // cell at (col, row) of the sheet at sheetIndex as base.
  std::u16string DecodeCell(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                            int col, int row, int sheetIndex);
  // BIFF8 tokens of a formula text without the leading "=" (see TEncodeFormula); array constant
  // values, when any, go to `extra`.
  Bytes Encode(std::u16string_view text);

  // The decoder's callback (TFormulaTextCallback).
  std::u16string Text(int kind, int index, int a, int b, int c);
  // The name of the sheet at a position of the file's sheet list (chart sheets included).
  std::u16string SheetNameAt(int position) const;

 private:
  struct TSupBookInfo {
    bool Internal = false;  // this workbook
    bool AddIn = false;
    std::u16string File;
    std::vector<std::u16string> Sheets;
    std::vector<std::u16string> Names;  // external names, in order
  };
  struct TExtSheet {
    int SupBook = 0;
    int First = 0;
    int Last = 0;
  };
  // Reads the external references and defined names kept among the workbook's global records
  // (once, on first need). Damaged records are left out.
  void Load();
  std::u16string SheetPrefix(int refIndex);

  TXLSWorkbook& workbook_;
  TFormulaTextCallback callback_;
  bool loaded_ = false;
  std::vector<TSupBookInfo> supBooks_;
  std::vector<TExtSheet> extSheets_;
  std::vector<std::u16string> names_;
};

}  // namespace xls
