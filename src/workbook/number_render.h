// Display text of numbers: the general format, fractions, scientific and fixed texts, and the
// rendering of a cell's number through its number format. All texts are 8-bit (UTF-8) with the
// separators and names of the locale settings; callers widen them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale_settings.h"

namespace xls {

class TExcelMask;
class TMaskCache;
class TCellFormats;

// The general format: the value rounded to 15 significant digits without trailing zeros, a
// decimal separator only when there is a fraction; fixed notation for 0 and for magnitudes from
// 0.0001 with at most 15 integer digits, otherwise scientific ("1E-5", "1.5E20"). NaN and the
// infinities give "NAN", "INF" and "-INF".
// A workbook's serial date-time split for display. The 1900 date system counts 1900 as a leap
// year: serial 1 is 1900-01-01, 60 the day 1900-02-29 and 0 the day 1900-01-00; from 61 on a
// serial is the days since 1899-12-30. The 1904 date system counts days from 1904-01-01. The
// time is rounded to 10^-secondDigits of a second (0..3 digits), carrying into minutes, hours
// and days. False for a negative, non-finite or too large serial.
struct TSerialDateTime {
  TDateTimeParts Parts;        // the calendar date and the time of day
  int64_t Seconds = 0;         // whole seconds since serial 0 (for elapsed hours, minutes, seconds)
  int64_t SecondFraction = 0;  // the shown fraction of the second, in units of 10^-secondDigits
};
bool SplitSerial(double serial, bool date1904, int secondDigits, TSerialDateTime& out);

std::string GeneralText(double v, const TLocaleSettings& s);

// The closest fraction with a denominator up to maxDenominator, found by a mediant search and
// preceded by the integer part (a plain text without the padding of a fraction format; cells of
// ids 12 and 13 are shown through their format texts instead): 1.25 gives "1 1/4", 0.5 gives "1/2".
// A negative value gives "-" followed by the text of its magnitude ("-2 3/4").
std::string FractionText(int maxDenominator, double v, const TLocaleSettings& s);

// Scientific text: optional "-", a mantissa of `precision` significant digits (rounded half away
// from zero), "E", the exponent's sign and at least minExponentDigits exponent digits.
// ScientificText(12345, 3, 2) is "1.23E+04".
std::string ScientificText(double v, int precision, int minExponentDigits,
                           const TLocaleSettings& s);

// Fixed text with `decimals` fraction digits, rounded half away from zero on the value's 15
// significant digits; a leading "-" for a negative value that does not round to zero; with
// thousands the thousands separator between every three integer digits.
std::string FixedText(double v, int decimals, bool thousands, const TLocaleSettings& s);
// The same text in two parts: the integer part with its sign and thousands separators, and the
// `decimals` fraction digits (without the decimal separator).
void FixedTextParts(double v, int decimals, bool thousands, const TLocaleSettings& s,
                    std::string& integerPart, std::string& fractionDigits);

// Renders v with a number format given by its id and text (the text of the id in the workbook's
// number-format table): ids 11 and 14 have fixed routines, ids 12 and 13 are their built-in
// fraction texts "# ?/?" and "# ??/??" whatever the table holds; an empty text gives
// GeneralText; any other text is compiled into the shared mask and rendered with it. A text the
// mask refuses (256 characters or more) gives GeneralText instead of a stale mask's rendering.
// date1904: the workbook counts serial dates from 1904-01-01.
std::string FormatNumberById(int id, std::u16string_view formatText, double v, TExcelMask& mask,
                             const TLocaleSettings& s, bool date1904 = false);
// The same with the text's mask taken from (or compiled into) a cache of masks.
std::string FormatNumberById(int id, std::u16string_view formatText, double v, TMaskCache& masks,
                             const TLocaleSettings& s, bool date1904 = false);

// Display text of a number in the cell format at XF index xf: XF 0 always gives GeneralText;
// otherwise the number-format id and text of the XF go through FormatNumberById with the shared
// mask. An XF index outside the list also gives GeneralText.
std::string FormatCellNumber(const TCellFormats& formats, int xf, double v, TExcelMask& mask,
                             const TLocaleSettings& s, bool date1904 = false);
std::string FormatCellNumber(const TCellFormats& formats, int xf, double v, TMaskCache& masks,
                             const TLocaleSettings& s, bool date1904 = false);
// Display text of a text cell in the cell format at XF index xf: the format's text section
// ("@" and its literals) when it has one, else the text itself.
std::u16string FormatCellText(const TCellFormats& formats, int xf, std::u16string_view text,
                              TMaskCache& masks);

}  // namespace xls
