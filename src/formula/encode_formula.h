// TEncodeFormula: formula text as a user types it (without the leading "=") turned into BIFF8
// tokens. Precedence from loosest to tightest: comparisons (= <> < > <= >=), &, + -, * /, ^, %,
// unary - and +; binary operators of equal precedence are left-associative. Function arguments
// get the operand class the function expects for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/locale_settings.h"

namespace xls {

// Largest token stream a caller may ask for: a formula record's 16-bit token length.
inline constexpr size_t kMaxFormulaTokens = 0xFFFF;

// What the encoder asks its owner (each may be left empty: nothing is found).
struct TEncodeLookups {
  // 0-based position of a defined name (compared without regard to case), or -1.
  std::function<int(std::u16string_view name)> Name;
  // A sheet of this workbook or of another one (path and file empty for this one), or a name
  // text of another workbook: the sheet's or name's position and the reference index of the
  // EXTERNSHEET entry to write; false when there is none.
  std::function<bool(std::u16string_view path, std::u16string_view file,
                     std::u16string_view nameText, std::u16string_view sheet, int& position,
                     int& refIndex)>
      External;
  // An add-in or user-defined function known to the workbook (upper-case name): the reference
  // index and 1-based external name index of its name token; false when unknown.
  std::function<bool(std::u16string_view name, int& refIndex, int& nameIndex)> AddInFunction;
};

class TEncodeFormula {
 public:
  // Numbers with '.' and arguments separated by ','.
  explicit TEncodeFormula(TEncodeLookups lookups = {}) : lookups_(std::move(lookups)) {}
  // Numbers and arguments with the separators of a locale (FormulaDecimalSeparator,
  // FormulaListSeparator).
  TEncodeFormula(TEncodeLookups lookups, const TLocaleSettings& locale);

  // Writes the tokens into buffer and returns their length; a text of only spaces gives 0.
  // Raises "Error in formula TEXT\r" followed by the reason, or "Formula buffer overflow." (more
  // than capacity bytes). The values of array constants ({1,2;3,4}) are not tokens: they follow
  // the tokens where a formula is stored, and Extra() holds them after an Encode.
  size_t Encode(std::u16string_view text, uint8_t* buffer, size_t capacity);
  Bytes Encode(std::u16string_view text, size_t capacity = kMaxFormulaTokens);

  // The sheet index of the last 3-D reference to a sheet of this workbook written by the last
  // Encode, or -1.
  int LastSheetIndex() const { return lastSheetIndex_; }
  // The value blocks of the array constants of the last Encode, in the order of their tokens
  // (empty without any).
  const Bytes& Extra() const { return extra_; }

 private:
  TEncodeLookups lookups_;
  char16_t list_ = u',';
  char16_t decimal_ = u'.';
  int lastSheetIndex_ = -1;
  Bytes extra_;
};

}  // namespace xls
