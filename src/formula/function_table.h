// The built-in worksheet and macro functions a formula token can call, indexed by their BIFF
// function number (0..380): the name to show and type, the argument counts, and the operand class
// of the result and of each parameter, which the encoder gives the tokens it writes.
#pragma once

#include <cstdint>
#include <string_view>

namespace xls {

// Operand classes of formula tokens: a reference, a single value, or an array.
enum TOperandClass : uint8_t { ocReference = 'R', ocValue = 'V', ocArray = 'A' };

struct TFunctionInfo {
  uint8_t MinArgs;  // fewest arguments; 255 (with MaxArgs 255) marks a macro-only or unused row
  uint8_t MaxArgs;  // most arguments; kOpenArgs for an open-ended list
  const char16_t* Name;
  char ReturnClass;          // TOperandClass of the result
  const char* ParamClasses;  // TOperandClass per parameter; the last one repeats

  // Macro-only functions and unused indexes can be shown but not typed.
  bool MacroOnly() const { return MinArgs == kMacroArgs; }
  // A function whose calls always have the same number of arguments uses the fixed-count token.
  bool FixedCount() const { return MinArgs == MaxArgs && !MacroOnly(); }
  // The class the function expects for its argument at a 0-based position.
  TOperandClass ParamClass(int position) const;

  static constexpr uint8_t kMacroArgs = 255;
  static constexpr uint8_t kOpenArgs = 99;
};

inline constexpr int kFunctionCount = 381;
// The row the calls of user-defined and add-in functions use; the real name is the first argument.
inline constexpr int kUserFunctionIndex = 255;

// The row of a function number, or none above 380.
const TFunctionInfo* FunctionByIndex(int index);
// The function number of an upper-case name (first row from 0 up whose name equals it), or -1.
int FunctionIndexByName(std::u16string_view name);

}  // namespace xls
