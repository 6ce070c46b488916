// The renderers of compiled number-format sections and the UTF-8 helpers they share with the
// mask compiler. Internal to excel_mask.cpp and mask_render.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale_settings.h"
#include "workbook/excel_mask.h"

namespace xls::mask_detail {

// Each rendering pass keeps at most this many characters.
inline constexpr size_t kPassLimit = 299;
// The largest denominator a fraction section searches or writes (five digit places).
inline constexpr int kMaxFractionDenominator = 99999;
// Fractions are rendered for magnitudes below this (numerators below it too); larger values show
// their general text.
inline constexpr double kMaxFractionValue = 1e15;

// Byte length of the UTF-8 character at s[i], never past the end of s.
size_t CharLength(std::string_view s, size_t i);
size_t CountChars(std::string_view s);
// The UTF-8 characters of s, each as a view into s.
std::vector<std::string_view> SplitChars(std::string_view s);
// Keeps the first (or the last) `limit` characters of s.
std::string KeepChars(std::string s, size_t limit, bool keepEnd);

inline bool IsDigitPlaceholder(TMaskTokenKind k) {
  return k == mtkDigitOptional || k == mtkDigitSpace || k == mtkDigitZero;
}

// Each renderer gets the magnitude x >= 0 of the value and says in nonZero whether the text shows
// anything other than zero (a negative value's sign goes in front of such a text only).
std::string RenderFixed(const TMaskSection& sec, double x, const TLocaleSettings& s, bool& nonZero);
std::string RenderFraction(const TMaskSection& sec, double x, const TLocaleSettings& s,
                           bool& nonZero);
std::string RenderScientific(const TMaskSection& sec, double x, const TLocaleSettings& s,
                             bool& nonZero);
std::string RenderDate(const TMaskSection& sec, double x, const TLocaleSettings& s, bool date1904,
                       bool& nonZero);
// A text through a text section: "@" gives the text, literals themselves.
std::string RenderText(const TMaskSection& sec, std::string_view text);
std::string ByteSizeText(double v, const TLocaleSettings& s);

// The fraction n/d closest to x with d <= maxDenominator (continued fractions with the best
// semiconvergent).
void BestFraction(double x, int64_t maxDenominator, int64_t& n, int64_t& d);

}  // namespace xls::mask_detail
