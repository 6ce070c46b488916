// Formula token streams (BIFF parsed expressions, reverse Polish order) turned into the text a
// user would type, without the leading "=".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/locale_settings.h"
#include "workbook/excel_version.h"

namespace xls {

// Texts the decoder cannot build itself. Kinds: 0 defined name (a = 1-based name index, index =
// the formula's sheet); 1 BIFF5 external name (index = external sheet index, a = name index, b =
// the formula's sheet); 2 BIFF8 reference index (a = -1: the sheet prefix with its closing "!",
// else the 1-based external name index and b the formula's sheet; in BIFF5 the 1-based
// EXTERNSHEET index of a reference to another workbook, a = -1); 3 BIFF5
// sheet name (index = sheet index); 4 the label of a cell (index = sheet index, b = column, c =
// row).
using TFormulaTextCallback =
    std::function<std::u16string(int kind, int index, int a, int b, int c)>;

// Callback kinds.
inline constexpr int kTextDefinedName = 0;
inline constexpr int kTextExternName5 = 1;
inline constexpr int kTextRefIndex = 2;
inline constexpr int kTextSheetName = 3;
inline constexpr int kTextCellLabel = 4;

// Decodes the first `length` bytes of `buffer`; the bytes after them hold the values of array
// constants (BIFF8). sheetIndex is passed on to the callback; baseCol and baseRow (0-based) are
// the cell relative tokens count from. Defects of the stream become readable texts:
// "<Val missing>", "Unknown ptg[XX]", "Unknown eptg[XX]", "Bad element ID#n in array",
// "Truncated ptg[XX]" for a token that runs past the buffer, "[ERROR]" for an empty result.
// Numbers and separators follow locale; the 8-bit string constants of BIFF5 and older are in the
// Windows code page codePage.
std::u16string DecodeFormulaTokens(TExcelVersion version, std::span<const uint8_t> buffer,
                                   size_t length, int sheetIndex, int baseCol, int baseRow,
                                   const TFormulaTextCallback* callback,
                                   const TLocaleSettings& locale, int codePage);

// A sheet name as formulas show it: plain identifiers as they are, any other name in apostrophes
// with inner apostrophes doubled ('My Sheet', 'Bob''s', '2024', 'A1').
std::u16string QuoteSheetName(std::u16string_view name);
// "First:Last" for a range of sheets (last empty for one sheet), quoted as a whole when either
// name needs it.
std::u16string SheetRangeText(std::u16string_view first, std::u16string_view last);

// The list separator between function arguments and array columns (the locale's when it is one
// character, else ','), the one between rows of an array constant, and the decimal separator of
// numbers (the locale's when it is one character, else '.').
char16_t FormulaListSeparator(const TLocaleSettings& locale);
char16_t FormulaRowSeparator(char16_t listSeparator);
char16_t FormulaDecimalSeparator(const TLocaleSettings& locale);

}  // namespace xls
