// The number-format mask: a number-format text compiled into up to four sections of tokens
// (positive, negative, zero, text) and the rendering of a number with them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/locale_settings.h"

namespace xls {

// Token kinds. The comment gives the source in the format text.
enum TMaskTokenKind : uint8_t {
  mtkNone = 0,             // "@"; an exponent mark E+ E- e+ e-
  mtkLiteral = 1,          // any other character; "\x"; "_x" (a space)
  mtkText = 2,             // "text" in double quotes
  mtkDigitOptional = 3,    // #
  mtkDigitSpace = 4,       // ?
  mtkDigitZero = 5,        // 0
  mtkYear2 = 6,            // y, yy
  mtkYear4 = 7,            // yyy and longer
  mtkMonth = 8,            // m
  mtkMonth2 = 9,           // mm
  mtkMonthShort = 10,      // mmm
  mtkMonthLong = 11,       // mmmm
  mtkMonthLetter = 12,     // mmmmm and longer
  mtkDay = 13,             // d
  mtkDay2 = 14,            // dd
  mtkDayShort = 15,        // ddd
  mtkDayLong = 16,         // dddd and longer
  mtkHour = 17,            // h
  mtkHour2 = 18,           // hh and longer
  mtkHour12 = 19,          // h with AM/PM
  mtkHour12_2 = 20,        // hh with AM/PM
  mtkElapsedHours = 21,    // [h], [hh]
  mtkMinute = 22,          // m as minutes
  mtkMinute2 = 23,         // mm as minutes
  mtkElapsedMinutes = 24,  // [m], [mm]
  mtkSecond = 25,          // s
  mtkSecond2 = 26,         // ss and longer
  mtkElapsedSeconds = 27,  // [s], [ss]
  mtkAmPm = 28,            // AM/PM
  mtkAmPmLower = 29,       // am/pm
  mtkAP = 30,              // a/p
  mtkDecimalPoint = 31,    // .
  mtkPercent = 32,         // %
  mtkIntegerMarker = 33,   // inserted before the first digit placeholder or decimal point
  mtkGeneral = 34,         // the word General (any case): the general number text
  mtkExponent = 35,        // E+ E- e+ e-: the exponent of a scientific section (Text keeps it)
  mtkAPUpper = 36,         // A/P
};

// Section flags.
enum : uint8_t {
  msfText = 0x01,        // "@" seen; replaces all other flags
  msfThousands = 0x02,   // a comma seen
  msfDecimal = 0x04,     // a decimal point seen
  msfPercent = 0x08,     // "%" seen
  msfScientific = 0x10,  // an exponent mark seen
  msfDate = 0x20,        // date or time tokens
  msfZero = 0x40,        // compiled into the zero slot
  msfGeneral = 0x80,     // the word General: the value's general text among the literals
};

struct TMaskToken {
  TMaskTokenKind Kind = mtkNone;
  std::string Text;  // one character (UTF-8) or a quoted text
};

// A bracketed condition such as [<>50] or [>=100000].
struct TMaskCondition {
  enum TOp : uint8_t { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };
  TOp Op = None;
  double Value = 0;
  bool Holds(double v) const;
};

// Where the parts of a fraction section ("# ?/?", "?/8", "0 ??/100") are in its tokens.
struct TFractionLayout {
  int IntegerLast = -1;     // last integer digit placeholder, or -1 when the value is not split
  int NumeratorFirst = -1;  // the numerator's placeholders run from here to the slash
  int Slash = -1;           // the "/" literal; -1: not a fraction section
  int DenominatorLast = -1;
  int MaxDenominator = 0;    // 10^placeholders - 1 for a searched denominator
  int FixedDenominator = 0;  // a denominator written as digits; 0 for a searched one
};

struct TMaskSection {
  std::vector<TMaskToken> Tokens;
  TMaskCondition Condition;
  TFractionLayout Fraction;
  uint32_t Color = 0;  // RGB of a colour name in brackets (red in the low byte); not rendered
  uint8_t Flags = 0;
  int DecimalPosition = -1;  // list position of the decimal-point token, or -1
  int Decimals = 0;          // "0" and "#" after the decimal point (after the exponent too)
  int ThousandsScaling = 0;  // commas after the last digit placeholder, at most 4
};

// A compiled number-format text.
class TExcelMask {
 public:
  static constexpr int kSectionCount = 4;  // positive, negative, zero, text
  static constexpr size_t kMaxMaskLength = 255;

  // Compiles text (8-bit, UTF-8). A text of more than 255 characters raises "Format string more
  // than 255 characthers" and leaves the previous compilation in place.
  void SetMask(std::string_view text);
  // Renders v with the compiled sections. date1904: serials count from 1904-01-01.
  std::string FormatNumber(double v, const TLocaleSettings& s, bool date1904 = false) const;
  // A text cell's display: the text section (the fourth, or a single section with "@") with its
  // literals around the text; the text itself when there is none.
  std::string FormatText(std::string_view text) const;
  // Whether FormatText changes a text: a fourth section is written, or a single one with "@".
  bool HasTextSection() const;

  const std::string& Mask() const { return mask_; }
  // The section in a slot (0..3), or none.
  const TMaskSection* Section(int slot) const;

 private:
  // The slot for v; magnitude: the section shows v without its sign.
  int ChooseSection(double v, bool& magnitude) const;

  std::string mask_;
  int sectionCount_ = 0;  // sections written, empty ones included
  std::array<std::unique_ptr<TMaskSection>, kSectionCount> sections_;
};

// Compiled masks kept per format text (UTF-16, as the number-format table holds it): cells that
// alternate between formats compile each format once. The workbook's sheet collection owns one.
class TMaskCache {
 public:
  // Beyond this many texts the kept masks are dropped and compiled again as they are used.
  static constexpr size_t kMaxMasks = 512;

  // The compiled mask of text. A text the mask refuses raises as SetMask does; nothing is kept.
  const TExcelMask& Get(std::u16string_view text);
  // How many texts were compiled so far.
  size_t Compilations() const { return compilations_; }

 private:
  struct THash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  std::unordered_map<std::u16string, std::unique_ptr<TExcelMask>, THash, std::equal_to<>> masks_;
  const std::u16string* lastText_ = nullptr;  // the last text asked for, and its mask
  const TExcelMask* last_ = nullptr;
  size_t compilations_ = 0;
};

// The mask text that selects the byte-size rendering ("0 bytes", "1.50 kb", ...).
inline constexpr std::string_view kByteSizeMask = "##,_b_y_t_e_s";

}  // namespace xls
