/*
 * Renders one parsed number-format section for a value, covering dates and times, fixed-point
 * numbers, fractions, scientific notation and text. UTF-8 helpers count, split and cut strings by
 * character. The numeric renderers walk the section's tokens and set nonZero from the value as
 * shown, so a value that rounds to zero counts as zero. Fixed and fraction output is cut to
 * kPassLimit characters with KeepChars. RenderScientific renders its mantissa by handing a trimmed
 * copy of the section to RenderFixed. Values the date or fraction layout cannot hold fall back to
 * GeneralText.
 */
#include "workbook/mask_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "workbook/number_render.h"

namespace xls::mask_detail {

// Byte length of the UTF-8 character at i, read from its lead byte: 0xC0-0xDF give 2, 0xE0-0xEF
// give 3, 0xF0-0xF7 give 4, and anything else gives 1. The result is capped at the bytes left, so
// a cut-off sequence at the end never runs past the string.
size_t CharLength(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8)
    n = 4;
  else if (lead >= 0xE0)
    n = lead < 0xF0 ? 3 : 1;
  else if (lead >= 0xC0)
    n = 2;
  return std::min(n, s.size() - i);
}

size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) ++n;
  return n;
}

std::vector<std::string_view> SplitChars(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLength(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Keeps at most limit characters: the last ones when keepEnd is set, else the first. Example:
// "12345" with limit 3 skips two characters and keeps "345", or walks three and keeps "123".
std::string KeepChars(std::string s, size_t limit, bool keepEnd) {
  const size_t count = CountChars(s);
  if (count <= limit) return s;
  size_t drop = keepEnd ? count - limit : limit;
  size_t i = 0;
  while (drop-- > 0) i += CharLength(s, i);
  return keepEnd ? s.substr(i) : s.substr(0, i);
}

namespace {

// Tests the rendered digit text, so 0.001 shown as "0.00" counts as zero.
bool HasNonZeroDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '1' && c <= '9'; });
}

std::string TwoDigits(int64_t v) {
  return v >= 0 && v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// Takes the first character rather than the first byte, so a month letter from a multibyte name
// stays whole.
std::string FirstChar(std::string_view s) {
  return s.empty() ? "" : std::string(s.substr(0, CharLength(s, 0)));
}

}  // namespace

std::string RenderDate(const TMaskSection& sec, double x, const TLocaleSettings& s, bool date1904,
                       bool& nonZero) {
  // The time is rounded to the fraction of a second the section shows ("ss.00": hundredths).
  int secondDigits = 0;
  const auto& all = sec.Tokens;
  // Example: "hh:mm:ss.00" has one point followed by two zero tokens, so seconds round to
  // hundredths. More than three zeros still round only to milliseconds.
  for (size_t k = 0; k < all.size(); ++k) {
    if (all[k].Kind != mtkDecimalPoint) continue;
    int zeros = 0;
    while (k + 1 + static_cast<size_t>(zeros) < all.size() &&
           all[k + 1 + static_cast<size_t>(zeros)].Kind == mtkDigitZero)
      ++zeros;
    secondDigits = std::max(secondDigits, std::min(zeros, 3));
  }
  TSerialDateTime serial;
  // A value that SplitSerial cannot turn into a date is shown as a general number instead.
  if (!SplitSerial(x, date1904, secondDigits, serial)) {
    nonZero = x != 0;
    return GeneralText(x, s);
  }
  // The value is non-zero once it is not zero after rounding to the shown fraction of a second.
  nonZero = serial.Seconds != 0 || serial.SecondFraction != 0;
  const TDateTimeParts& t = serial.Parts;
  // Elapsed hours, minutes and seconds count the whole duration.
  auto elapsed = [&](int64_t secondsPerUnit) { return serial.Seconds / secondsPerUnit; };
  const bool am = t.Hour < 12;
  // Midnight and noon show 12 on the 12-hour clock, and hour 13 shows 1.
  const int hour12 = t.Hour % 12 == 0 ? 12 : t.Hour % 12;
  std::string out;
  const auto& tokens = sec.Tokens;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const auto& tok = tokens[k];
    switch (tok.Kind) {
      case mtkDecimalPoint: {
        // "ss.00" shows fractions of a second; any other point is a literal ("dd.mm.yyyy").
        size_t zeros = 0;
        while (k + 1 + zeros < tokens.size() && tokens[k + 1 + zeros].Kind == mtkDigitZero) ++zeros;
        if (zeros == 0) {
          out += '.';
        } else {
          // Milliseconds are padded to three digits and cut to the places shown, and places past
          // the third are zeros. Example: 45 ms under ".00" gives "04".
          std::string ms = std::to_string(t.Millisecond);
          ms.insert(0, 3 - ms.size(), '0');
          out += s.DecimalSeparator;
          for (size_t z = 0; z < zeros; ++z) out += z < 3 ? ms[z] : '0';
        }
        break;
      }
      case mtkLiteral:
        // Only "/" and ":" follow the locale's separators; other literals are copied as written.
        if (tok.Text == "/")
          out += s.DateSeparator;
        else if (tok.Text == ":")
          out += s.TimeSeparator;
        else
          out += tok.Text;
        break;
      case mtkText:
        out += tok.Text;
        break;
      case mtkYear2:
        out += TwoDigits(t.Year % 100);
        break;
      case mtkYear4: {
        std::string y = std::to_string(t.Year);
        out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
        break;
      }
      case mtkMonth:
        out += std::to_string(t.Month);
        break;
      case mtkMonth2:
        out += TwoDigits(t.Month);
        break;
      case mtkMonthShort:
        // Month names are indexed from zero by Month - 1, and day names by DayOfWeek directly.
        out += s.ShortMonthNames[static_cast<size_t>(t.Month - 1)];
        break;
      case mtkMonthLong:
        out += s.LongMonthNames[static_cast<size_t>(t.Month - 1)];
        break;
      case mtkMonthLetter:
        out += FirstChar(s.ShortMonthNames[static_cast<size_t>(t.Month - 1)]);
        break;
      case mtkDay:
        out += std::to_string(t.Day);
        break;
      case mtkDay2:
        out += TwoDigits(t.Day);
        break;
      case mtkDayShort:
        out += s.ShortDayNames[static_cast<size_t>(t.DayOfWeek)];
        break;
      case mtkDayLong:
        out += s.LongDayNames[static_cast<size_t>(t.DayOfWeek)];
        break;
      case mtkHour:
        out += std::to_string(t.Hour);
        break;
      case mtkHour2:
        out += TwoDigits(t.Hour);
        break;
      case mtkHour12:
        out += std::to_string(hour12);
        break;
      case mtkHour12_2:
        out += TwoDigits(hour12);
        break;
      case mtkElapsedHours:
        out += std::to_string(elapsed(3600));
        break;
      case mtkMinute:
        out += std::to_string(t.Minute);
        break;
      case mtkMinute2:
        out += TwoDigits(t.Minute);
        break;
      case mtkElapsedMinutes:
        out += std::to_string(elapsed(60));
        break;
      case mtkSecond:
        out += std::to_string(t.Second);
        break;
      case mtkSecond2:
        out += TwoDigits(t.Second);
        break;
      case mtkElapsedSeconds:
        out += std::to_string(elapsed(1));
        break;
      case mtkAmPm:
        out += am ? "AM" : "PM";
        break;
      case mtkAmPmLower:
        out += am ? "am" : "pm";
        break;
      case mtkAP:
        out += am ? "a" : "p";
        break;
      case mtkAPUpper:
        out += am ? "A" : "P";
        break;
      default:
        break;
    }
  }
  return out;
}

std::string RenderFixed(const TMaskSection& sec, double x, const TLocaleSettings& s,
                        bool& nonZero) {
  std::string integerPart, fraction;
  // Each thousands-scaling step divides by 1000 before any percent multiplies by 100. Example:
  // 1234567 with one scaling step becomes 1234.567.
  double scaled = x / std::pow(10.0, 3 * sec.ThousandsScaling);
  if (sec.Flags & msfPercent) scaled *= 100;
  FixedTextParts(scaled, sec.Decimals, (sec.Flags & msfThousands) != 0, s, integerPart, fraction);
  nonZero = HasNonZeroDigit(integerPart) || HasNonZeroDigit(fraction);
  // A zero integer part and trailing zeros of the fraction are insignificant: "0" shows them,
  // "?" a space and "#" nothing.
  if (integerPart == "0") integerPart.clear();
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // Example: if FixedTextParts gives "0" and "50" for 0.5 under "0.00", the integer becomes empty
  // and the fraction "5". The zero placeholders then restore both zeros, giving "0.50".
  const auto digits = SplitChars(integerPart);
  const auto& tokens = sec.Tokens;

  // Integer pass, right to left: the pieces are collected in reverse order.
  std::vector<std::string_view> pieces;
  size_t p = digits.size();  // N[1..p] are the integer characters not yet placed
  // The integer pass runs from the decimal point back to the first token, or from the last token
  // when there is no point.
  const int start =
      sec.DecimalPosition >= 0 ? sec.DecimalPosition : static_cast<int>(tokens.size()) - 1;
  for (int k = start; k >= 0; --k) {
    const auto& tok = tokens[static_cast<size_t>(k)];
    switch (tok.Kind) {
      case mtkLiteral:
      case mtkText:
      case mtkPercent:
        pieces.push_back(tok.Text);
        break;
      case mtkDigitOptional:
      case mtkDigitSpace:
      case mtkDigitZero:
        // Each placeholder takes the rightmost digit not yet placed. When none are left, "0" gives
        // a zero, "?" a space and "#" nothing. Example: 7 under "000" shows "007".
        if (p >= 1)
          pieces.push_back(digits[--p]);
        else if (tok.Kind == mtkDigitSpace)
          pieces.push_back(" ");
        else if (tok.Kind == mtkDigitZero)
          pieces.push_back("0");
        break;
      // Digits left over when the placeholders run out appear only where an mtkIntegerMarker token
      // takes them all at once.
      case mtkIntegerMarker:
        while (p > 0) pieces.push_back(digits[--p]);
        break;
      default:
        break;
    }
  }
  std::string integerText;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) integerText += *it;
  // Cut from the left, so the lowest digits and the text next to the point are kept.
  integerText = KeepChars(std::move(integerText), kPassLimit, true);

  // Fraction pass, left to right, only when the digit string has a fraction.
  std::string fractionText;
  // The fraction pass runs to the last token, so it also copies any text that follows the
  // fraction.
  if (sec.DecimalPosition >= 0) {
    size_t q = 0;
    for (size_t k = static_cast<size_t>(sec.DecimalPosition); k < tokens.size(); ++k) {
      const auto& tok = tokens[k];
      switch (tok.Kind) {
        case mtkDecimalPoint:
          fractionText += s.DecimalSeparator;
          break;
        case mtkLiteral:
        case mtkText:
        case mtkPercent:
          fractionText += tok.Text;
          break;
        case mtkDigitOptional:
        case mtkDigitSpace:
        case mtkDigitZero:
          if (q < fraction.size())
            fractionText += fraction[q++];
          else if (tok.Kind == mtkDigitSpace)
            fractionText += ' ';
          else if (tok.Kind == mtkDigitZero)
            fractionText += '0';
          break;
        default:
          break;
      }
    }
    fractionText = KeepChars(std::move(fractionText), kPassLimit, false);
  }
  return integerText + fractionText;
}

// Example: 1536 is 1.5 times 1024 and shows with two decimals in kb, while values below 1024 are
// rounded to whole bytes. Gigabytes are tested before megabytes, so Mb takes whatever remains.
std::string ByteSizeText(double v, const TLocaleSettings& s) {
  if (v == 0) return "0 bytes";
  if (v < 1024) return GeneralText(std::round(v), s) + " bytes";
  if (v < 1048576) return FixedText(v / 1024, 2, false, s) + " kb";
  if (v >= 1073741824) return FixedText(v / 1073741824, 2, false, s) + " Gb";
  return FixedText(v / 1048576, 2, false, s) + " Mb";
}

// Finds n/d near x with d at most maxDenominator. The expansion stops after 64 terms, on a term
// above kMaxFractionValue, on a remainder below kExact, or when the next denominator would pass
// the limit. In that last case the largest semiconvergent within the limit replaces the last
// convergent if it is closer.
void BestFraction(double x, int64_t maxDenominator, int64_t& n, int64_t& d) {
  // Convergents p0/q0 and p1/q1 of the continued fraction of x.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double y = x;
  constexpr int kMaxTerms = 64;
  constexpr double kExact = 1e-12;  // a remainder this small ends the expansion
  // Example: for x 0.3333 with limit 9, terms 0 and 3 give 0/1 then 1/3. The next term, about
  // 3333, exceeds (9 - 1) / 3 = 2, so 2/7 is tried; it is farther from x, and 1/3 stays.
  for (int term = 0; term < kMaxTerms; ++term) {
    const double a = std::floor(y);
    if (a > kMaxFractionValue) break;
    const auto ai = static_cast<int64_t>(a);
    // The denominator is checked before the numerator is formed, so neither overflows.
    if (q1 > 0 && ai > (maxDenominator - q0) / q1) {
      // The best semiconvergent below the limit may beat the last convergent.
      const int64_t k = (maxDenominator - q0) / q1;
      const int64_t ps = p0 + k * p1, qs = q0 + k * q1;
      if (k > 0 && std::fabs(x - static_cast<double>(ps) / static_cast<double>(qs)) <
                       std::fabs(x - static_cast<double>(p1) / static_cast<double>(q1)))
        p1 = ps, q1 = qs;
      break;
    }
    const int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double rest = y - a;
    if (rest < kExact) break;
    y = 1 / rest;
  }
  n = p1;
  // When no convergent was formed, the denominator falls back to 1.
  d = q1 > 0 ? q1 : 1;
}

namespace {

void AppendToken(std::string& out, const TMaskToken& tok) {
  if (tok.Kind == mtkLiteral || tok.Kind == mtkText || tok.Kind == mtkPercent) out += tok.Text;
}

// Digits placed right-aligned into the placeholders [first, last]: digits beyond them go in
// front; a placeholder without a digit gives "0" for "0", a space for "?" and nothing for "#".
std::string PlaceRight(const std::vector<TMaskToken>& tokens, int first, int last,
                       const std::string& digits) {
  std::string out;
  int left = static_cast<int>(digits.size());
  for (int k = last; k >= first; --k) {
    const TMaskTokenKind kind = tokens[static_cast<size_t>(k)].Kind;
    if (!IsDigitPlaceholder(kind)) {
      out.insert(0, tokens[static_cast<size_t>(k)].Text);
      continue;
    }
    if (left > 0)
      out.insert(out.begin(), digits[static_cast<size_t>(--left)]);
    else if (kind == mtkDigitZero)
      out.insert(out.begin(), '0');
    else if (kind == mtkDigitSpace)
      out.insert(out.begin(), ' ');
  }
  return digits.substr(0, static_cast<size_t>(left)) + out;
}

// Digits placed left-aligned (a denominator): the placeholders after them pad.
std::string PlaceLeft(const std::vector<TMaskToken>& tokens, int first, int last,
                      const std::string& digits) {
  std::string out = digits;
  int places = 0;
  for (int k = first; k <= last; ++k) {
    const TMaskTokenKind kind = tokens[static_cast<size_t>(k)].Kind;
    if (++places <= static_cast<int>(digits.size())) continue;
    if (kind == mtkDigitZero)
      out += '0';
    else if (kind == mtkDigitSpace)
      out += ' ';
  }
  return out;
}

}  // namespace

std::string RenderFraction(const TMaskSection& sec, double x, const TLocaleSettings& s,
                           bool& nonZero) {
  const TFractionLayout& f = sec.Fraction;
  const auto& tokens = sec.Tokens;
  const bool split = f.IntegerLast >= 0;
  // Numerators stay within 64 bits: without an integer part they grow with the value.
  const double denominatorLimit = f.FixedDenominator > 0 ? f.FixedDenominator : f.MaxDenominator;
  // Example: with no integer part and denominators up to 99, any value of kMaxFractionValue / 99
  // or more is shown in general format.
  if (x >= (split ? kMaxFractionValue : kMaxFractionValue / std::max(denominatorLimit, 1.0))) {
    nonZero = true;
    return GeneralText(x, s);
  }
  double whole = split ? std::floor(x) : 0;
  int64_t n = 0, d = 1;
  if (f.FixedDenominator > 0) {
    d = f.FixedDenominator;
    // Example: 0.3 with a fixed denominator of 8 gives llround(2.4) = 2, shown as 2/8.
    n = std::llround((x - whole) * static_cast<double>(d));
  } else {
    BestFraction(x - whole, f.MaxDenominator, n, d);
  }
  // Example: 2.97 in "# ?/8" rounds to 8/8, so the whole part becomes 3 and the numerator 0.
  if (split && n >= d) {  // the fraction rounded up to a whole
    whole += 1;
    n = 0;
  }
  nonZero = whole > 0 || n > 0;
  // The integer placeholders run back from the last one.
  int integerFirst = f.IntegerLast;
  // Walks left from IntegerLast over placeholders and integer markers to find where the integer
  // digits start.
  while (split && integerFirst > 0 &&
         (IsDigitPlaceholder(tokens[static_cast<size_t>(integerFirst - 1)].Kind) ||
          tokens[static_cast<size_t>(integerFirst - 1)].Kind == mtkIntegerMarker))
    --integerFirst;
  bool hashOnly = true;
  for (int k = integerFirst; split && k <= f.IntegerLast; ++k)
    hashOnly &= tokens[static_cast<size_t>(k)].Kind != mtkDigitZero &&
                tokens[static_cast<size_t>(k)].Kind != mtkDigitSpace;
  // A zero integer part under "#" shows no digit, but the text between it and the fraction
  // stays (0.5 in "# ?/?" is " 1/2"); a value that is zero once rounded shows "0" instead of the
  // integer and the fraction.
  const bool dropInteger = split && whole == 0 && hashOnly;

  std::string out;
  const int prefixEnd = split ? integerFirst : f.NumeratorFirst;
  for (int k = 0; k < prefixEnd; ++k) AppendToken(out, tokens[static_cast<size_t>(k)]);
  // Example: 0.01 in "# ?/4" rounds to 0/4 and shows just "0", keeping the text before and after.
  if (dropInteger && n == 0) {
    out += '0';
    for (size_t k = static_cast<size_t>(f.DenominatorLast) + 1; k < tokens.size(); ++k)
      AppendToken(out, tokens[k]);
    return KeepChars(std::move(out), kPassLimit, false);
  }
  if (split && !dropInteger) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    // A zero whole part passes no digits, so its "0" and "?" placeholders give "0" or a space.
    out += PlaceRight(tokens, integerFirst, f.IntegerLast, whole == 0 ? "" : digits);
  }
  if (split)
    for (int k = f.IntegerLast + 1; k < f.NumeratorFirst; ++k)
      AppendToken(out, tokens[static_cast<size_t>(k)]);
  std::string fraction = PlaceRight(tokens, f.NumeratorFirst, f.Slash - 1, std::to_string(n));
  fraction += '/';
  // A fixed denominator is written as its number, without placeholder padding.
  if (f.FixedDenominator > 0)
    fraction += std::to_string(f.FixedDenominator);
  else
    fraction += PlaceLeft(tokens, f.Slash + 1, f.DenominatorLast, std::to_string(d));
  // A whole number shows blanks where its fraction would be.
  if (split && n == 0) fraction.assign(CountChars(fraction), ' ');
  // Example: 3 in "# ?/8" shows "3", then the separating text, then three blanks in place of
  // "0/8".
  out += fraction;
  for (size_t k = static_cast<size_t>(f.DenominatorLast) + 1; k < tokens.size(); ++k)
    AppendToken(out, tokens[k]);
  return KeepChars(std::move(out), kPassLimit, false);
}

std::string RenderScientific(const TMaskSection& sec, double x, const TLocaleSettings& s,
                             bool& nonZero) {
  const auto& tokens = sec.Tokens;
  // e is the first exponent token, or the token count when there is none. Digit places after it
  // set the exponent's width.
  size_t e = 0;
  while (e < tokens.size() && tokens[e].Kind != mtkExponent) ++e;
  // The mantissa's integer and fraction placeholders, and the exponent's digit places.
  int integerPlaces = 0, fractionPlaces = 0, exponentPlaces = 0;
  bool integerHash = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (!IsDigitPlaceholder(tokens[k].Kind)) continue;
    if (k > e) {
      ++exponentPlaces;
    } else if (sec.DecimalPosition >= 0 && static_cast<int>(k) > sec.DecimalPosition) {
      ++fractionPlaces;
    } else {
      ++integerPlaces;
      integerHash |= tokens[k].Kind == mtkDigitOptional;
    }
  }
  // "##0.0E+0" keeps the exponent a multiple of the integer places (engineering notation);
  // otherwise the mantissa has as many integer digits as there are places.
  const int step = integerHash && integerPlaces > 1 ? integerPlaces : 1;
  const int mantissaDigits = step > 1 ? step : std::max(integerPlaces, 1);
  int exponent = 0;
  std::string integerPart, fractionDigits;
  if (x != 0) {
    // Example: 12345 under "##0.0E+0" has magnitude 4 and step 3, giving exponent 3 and mantissa
    // 12.345. Under "0.00E+00" the exponent is 4 and the mantissa 1.2345.
    int magnitude = static_cast<int>(std::floor(std::log10(x)));
    // Example: 9.999 under "0.00E+0" first gives "10.00", two integer digits for one place. The
    // magnitude is then raised to 1 and the mantissa becomes "1.00". At most three tries are made.
    for (int attempt = 0; attempt < 3; ++attempt) {
      exponent = step > 1
                     ? static_cast<int>(std::floor(static_cast<double>(magnitude) / step)) * step
                     : magnitude - (mantissaDigits - 1);
      const double mantissa = x / std::pow(10.0, exponent);
      FixedTextParts(mantissa, fractionPlaces, false, s, integerPart, fractionDigits);
      // Rounding may carry the mantissa past its digits (9.99 to "10.0"): one more power.
      if (static_cast<int>(integerPart.size()) <= mantissaDigits) break;
      ++magnitude;
    }
  }
  // The copy is cut before the exponent, with scaling and percent removed and the fraction places
  // as its decimals. A decimal point past the exponent is dropped.
  TMaskSection mantissaSection = sec;
  mantissaSection.Tokens.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(e));
  mantissaSection.Flags &= static_cast<uint8_t>(~(msfScientific | msfPercent));
  mantissaSection.ThousandsScaling = 0;
  mantissaSection.Decimals = fractionPlaces;
  if (mantissaSection.DecimalPosition >= static_cast<int>(e)) mantissaSection.DecimalPosition = -1;
  // The mantissa is divided again here, and RenderFixed sets nonZero from it; the FixedTextParts
  // call above only chose the exponent.
  std::string out =
      RenderFixed(mantissaSection, x == 0 ? 0 : x / std::pow(10.0, exponent), s, nonZero);
  if (e >= tokens.size()) return out;
  const std::string& mark = tokens[e].Text;
  // The mark is the first character of the token text, or E. A "+" after it makes positive
  // exponents show their sign, while negative exponents always show "-".
  out += mark.empty() ? 'E' : mark[0];
  if (exponent < 0)
    out += '-';
  else if (mark.size() > 1 && mark[1] == '+')
    out += '+';
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(digits.size()) < exponentPlaces)
    digits.insert(0, static_cast<size_t>(exponentPlaces) - digits.size(), '0');
  out += digits;
  // Placeholders after the exponent were used for its digits, so only text tokens are copied.
  for (size_t k = e + 1; k < tokens.size(); ++k)
    if (!IsDigitPlaceholder(tokens[k].Kind)) AppendToken(out, tokens[k]);
  return out;
}

std::string RenderText(const TMaskSection& sec, std::string_view text) {
  std::string out;
  for (const TMaskToken& tok : sec.Tokens) {
    // A token of kind mtkNone with empty text stands for the value's text. Every other token
    // except an integer marker adds its own text.
    if (tok.Kind == mtkNone && tok.Text.empty())
      out += text;  // "@"
    else if (tok.Kind != mtkIntegerMarker)
      out += tok.Text;
  }
  return out;
}

}  // namespace xls::mask_detail
