// TFormulaHandler: the one door between a workbook and its formulas. It decodes a cell's tokens
// into text and encodes text into tokens, and answers the decoder's and the encoder's questions
// about sheets, defined names and external references with what the workbook knows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/decode_formula.h"
#include "formula/names.h"
#include "platform/bytes.h"
#include "workbook/xls_workbook.h"

namespace xls {

// Gives the workbook its formula service (its TFormulaHandler) unless it has one: the codec
// calls it when it reads a workbook, whose cells may hold formulas.
void InstallFormulaService(TXLSWorkbook& workbook);

// The workbook's formula service (TXLSWorkbook::Formulas makes it).
class TFormulaHandler final : public TFormulaService {
 public:
  explicit TFormulaHandler(TXLSWorkbook& workbook);

  // The text of a formula cell of the sheet (TSheet::FormulaText).
  std::u16string FormulaText(TSheet& sheet, const TCell& cell) override;

  // The text of a formula whose tokens are followed by `extra` (array constant values), with the
  // cell at (col, row) of the sheet at sheetIndex as base.
  std::u16string DecodeCell(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                            int col, int row, int sheetIndex);
  // BIFF8 tokens of a formula text without the leading "=" (see TEncodeFormula). The values of
  // its array constants go to `extra`, stored after the tokens (a FORMULA, ARRAY, NAME, DV or CF
  // record holds them there); without `extra` a text with an array constant is refused.
  // Bare names are looked up among the names of the sheet at sheetIndex first.
  Bytes Encode(std::u16string_view text, int sheetIndex = -1, Bytes* extra = nullptr);

  // The decoder's callback (TFormulaTextCallback).
  std::u16string Text(int kind, int index, int a, int b, int c);
  // The name of the sheet at a position of the file's sheet list (chart sheets included).
  std::u16string SheetNameAt(int position) const;

  // The workbook's defined names and external references: filled by the codec as it reads the
  // workbook's records, empty for a workbook not read from a file.
  TInternalNames& Names();
  TExternalNames& ExternalNames();
  // Converting the formulas of a BIFF2-7 workbook into BIFF8 for a write: formulas are decoded
  // with the tables read and encoded into new BIFF8 tables, which WriteRecords then writes with
  // the names converted. BeginConversion converts the names and returns how many definitions
  // could not be (those names stay, without a definition).
  int BeginConversion();
  // BIFF8 tokens of a cell's formula of the file read, and the values of its array constants
  // (outExtra); false when its text can not be encoded, or holds array constants and outExtra
  // is none.
  bool ConvertCell(std::span<const uint8_t> tokens, std::span<const uint8_t> extra, int col,
                   int row, int sheetIndex, Bytes& out, Bytes* outExtra = nullptr);
  void EndConversion();
  // The BIFF8 records of the names and external references (or of the conversion's).
  void WriteRecords(TRecordSink& sink);

  // The text a formula shows for a name, an external name or an EXTERNSHEET entry.
  // A name of a sheet other than baseSheet (a worksheet index; -1: none) shows as "Sheet!Name".
  std::u16string DefinedNameText(int index1, int baseSheet = -1);
  // The position of a name: "Sheet!Name" one of that sheet; a bare one of the worksheet at
  // sheetIndex, else of the workbook (else any, when sheetIndex is -1); -1 when none.
  int FindName(std::u16string_view text, int sheetIndex) const;
  // The position of the name (upper case) that belongs to the sheet (upper case), or -1.
  int ScopedName(std::u16string_view sheet, std::u16string_view name) const;
  // A name of this workbook reached through an external-name token shows as DefinedNameText.
  std::u16string ExternalNameText(int refIndex, int index1, int baseSheet = -1);
  std::u16string SheetPrefix(int refIndex);
  // A name's definition text: tokens of `version` and the values of their array constants, cell
  // A1 as base; the names of the worksheet baseSheet show without their sheet (-1: none does).
  std::u16string DecodeDefinition(TExcelVersion version, std::span<const uint8_t> tokens,
                                  std::span<const uint8_t> extra = {}, int baseSheet = -1);
  // The worksheet a name belongs to (its index among the worksheets), or -1.
  int ScopeWorksheet(const TInternalName& name) const;

 private:
  bool ExternalLookup(std::u16string_view path, std::u16string_view file,
                      std::u16string_view nameText, std::u16string_view sheet, int& position,
                      int& refIndex);

  // A new EXTERNSHEET entry for a sheet (or "First:Last") of this workbook, with this workbook's
  // SUPBOOK made on first use; false for sheets not in the workbook.
  bool AddInternalEntry(std::u16string_view sheet, int& position, int& refIndex);
  // The layout of the tokens and tables read: the version read (a version set later changes the
  // layout of a write only), else the workbook's version.
  TExcelVersion SourceVersion() const;
  // The tables the encoder adds to: the conversion's while converting.
  TExternalNames& Target();
  // The sheet list of the file written: the file's own list, or the worksheets alone while
  // converting (the sheets kept raw are not carried into another layout).
  int SheetCount() const;
  std::u16string TargetSheetNameAt(int position) const;

  TXLSWorkbook& workbook_;
  TFormulaTextCallback callback_;
  TInternalNames names_;
  TExternalNames external_;
  std::unique_ptr<TExternalNames> target_;
  std::vector<Bytes> convertedNames_;
};

}  // namespace xls
