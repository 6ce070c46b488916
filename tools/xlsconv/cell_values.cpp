// Cell values as data: number formats, dates in ISO 8601, shortest number texts.
#include "xlsconv/cell_values.h"

#include <charconv>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell_formats.h"
#include "workbook/excel_mask.h"
#include "workbook/number_formats.h"
#include "workbook/number_render.h"

namespace xlsconv {

namespace {

// The built-in number format that shows the locale's short date (rendered by the engine without
// a mask, whatever text the file gave it).
constexpr int kShortDateFormatId = 14;
// The 1900 date system's serials before 1 March 1900 include two days no calendar has: day 0
// (1900-01-00) and 29 February 1900.
constexpr double kFirstSerialAfterLeapBug = 61;

// Depends on the date token kinds forming one contiguous run in the enum, from mtkYear2 to
// mtkDayLong.
bool IsDatePart(xls::TMaskTokenKind k) {
  return k >= xls::mtkYear2 && k <= xls::mtkDayLong;
}

bool IsElapsed(xls::TMaskTokenKind k) {
  return k == xls::mtkElapsedHours || k == xls::mtkElapsedMinutes || k == xls::mtkElapsedSeconds;
}

// Covers the run from mtkHour to mtkAP, minus the elapsed kinds, plus mtkAPUpper, which lies
// outside that run.
bool IsTimePart(xls::TMaskTokenKind k) {
  return (k >= xls::mtkHour && k <= xls::mtkAP && !IsElapsed(k)) || k == xls::mtkAPUpper;
}

// Classifies an XF's number format from the first section of its mask only. An elapsed token
// anywhere gives None. Otherwise any date token plus any time token gives DateTime, date tokens
// alone give Date, and time tokens alone give Time.
TDateKind KindOfFormat(xls::TXLSWorkbook& wb, int xf) {
  xls::TCellFormats& formats = wb.CellFormats();
  // XF 0 always shows the general format (as the engine's display does).
  if (xf <= 0 || xf >= formats.Count()) return TDateKind::None;
  try {
    const int id = formats.FormatAt(xf)->NumberFormatId();
    // Built-in id 14 is a date without its text being parsed.
    if (id == kShortDateFormatId) return TDateKind::Date;
    const std::u16string text = formats.NumberFormats().FormatText(id);
    if (text.empty()) return TDateKind::None;
    const xls::TMaskSection* section = wb.Sheets().Masks().Get(text).Section(0);
    // A first section without the msfDate flag is not a date, whatever tokens it holds.
    if (!section || !(section->Flags & xls::msfDate)) return TDateKind::None;
    bool date = false, time = false;
    for (const xls::TMaskToken& t : section->Tokens) {
      if (IsElapsed(t.Kind)) return TDateKind::None;  // a duration
      date = date || IsDatePart(t.Kind);
      time = time || IsTimePart(t.Kind);
    }
    if (date && time) return TDateKind::DateTime;
    if (date) return TDateKind::Date;
    return time ? TDateKind::Time : TDateKind::None;
  } catch (const xls::EXLSError&) {
    return TDateKind::None;  // a format the mask refuses is shown in the general format
  }
}

}  // namespace

// Returns "General" for an out-of-range XF, for empty format text, or when the id has no format
// record.
std::string TCellFormatInfo::FormatText(int xf) {
  xls::TCellFormats& formats = wb_.CellFormats();
  if (xf < 0 || xf >= formats.Count()) return "General";
  try {
    const std::u16string text =
        formats.NumberFormats().FormatText(formats.FormatAt(xf)->NumberFormatId());
    return text.empty() ? "General" : xls::Utf16ToUtf8(text);
  } catch (const xls::EXLSError&) {
    return "General";  // an id without a FORMAT record
  }
}

// Memoizes KindOfFormat per XF in kinds_, where -1 means not yet computed, so each XF's mask is
// examined at most once.
TDateKind TCellFormatInfo::DateKind(int xf) {
  if (xf < 0) return TDateKind::None;
  // Grows the cache on demand, filling new slots with -1: XF 10 with three slots cached grows the
  // cache to eleven.
  if (static_cast<size_t>(xf) >= kinds_.size()) kinds_.resize(static_cast<size_t>(xf) + 1, -1);
  int8_t& kind = kinds_[static_cast<size_t>(xf)];
  if (kind < 0) kind = static_cast<int8_t>(KindOfFormat(wb_, xf));
  return static_cast<TDateKind>(kind);
}

// Writes "YYYY-MM-DD" for Date, "hh:mm:ss" for Time, and both joined by "T" for DateTime, with
// milliseconds appended only when nonzero. On a false return, out is left untouched because it is
// cleared only after the checks.
bool IsoDateText(double serial, bool date1904, TDateKind kind, std::string& out) {
  constexpr int kMillisecondDigits = 3;
  xls::TSerialDateTime t;
  if (kind == TDateKind::None || !xls::SplitSerial(serial, date1904, kMillisecondDigits, t))
    return false;
  const xls::TDateTimeParts& p = t.Parts;
  const bool date = kind != TDateKind::Time;
  // In the 1900 system, a serial below 61 that lands on day 0 or 29 February has no real date. It
  // is refused so that the caller falls back to the number.
  if (date && !date1904 && serial < kFirstSerialAfterLeapBug &&
      (p.Day == 0 || (p.Month == 2 && p.Day == 29)))
    return false;
  char text[64];
  out.clear();
  if (date) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    out += text;
  }
  if (kind == TDateKind::Date) return true;
  if (date) out += 'T';
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  out += text;
  // A fraction of 5 milliseconds prints as ".005".
  if (t.SecondFraction != 0) {
    std::snprintf(text, sizeof text, ".%03d", static_cast<int>(t.SecondFraction));
    out += text;
  }
  return true;
}

// to_chars without a precision gives the shortest text that reads back as the same double, for
// example 0.1 becomes "0.1".
std::string ShortestNumber(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Sets v and returns true for plain numbers, number formulas, and array formulas whose cached
// result is numeric.
bool CellNumber(const xls::TCell& cell, double& v) {
  switch (cell.CellKind()) {
    case xls::ckFloat:
      v = cell.FloatValue();
      return true;
    case xls::ckNumberFormula:
      v = cell.NumberResult();
      return true;
    case xls::ckArrayFormula: {
      // The FORMULA result field: a double unless its last two bytes are FFFF.
      const uint8_t* r = cell.ArrayResult().data();
      // Bytes 6 and 7 of the 8-byte result equal to 0xFFFF mark a non-numeric result, whose type
      // is then given by byte 0.
      if (xls::GetU16(r + 6) == 0xFFFF) return false;
      v = xls::GetF64(r);
      return true;
    }
    default:
      return false;
  }
}

// A numeric value becomes an ISO date when the cell's XF is date-like, otherwise its shortest
// number text. Other kinds give their text, TRUE or FALSE, or the error text. An uncalculated
// string formula gives an empty string.
std::string RawValueText(xls::TSheet& sheet, const xls::TCell& cell, TCellFormatInfo& formats) {
  using namespace xls;
  double v = 0;
  if (CellNumber(cell, v)) {
    std::string date;
    if (IsoDateText(v, sheet.Workbook().Date1904(), formats.DateKind(cell.XFIndex()), date))
      return date;
    return ShortestNumber(v);
  }
  auto error = [](TCellError e) { return Utf16ToUtf8(std::u16string(CellErrorText(e))); };
  switch (cell.CellKind()) {
    case ckString:
      return Utf16ToUtf8(cell.Text());
    case ckStringFormula:
      return sheet.FormulaUncalculated(cell) ? std::string() : Utf16ToUtf8(cell.StringResult());
    case ckBoolean:
      return cell.BoolValue() ? "TRUE" : "FALSE";
    case ckBooleanFormula:
      return cell.BoolResult() ? "TRUE" : "FALSE";
    case ckError:
      return error(cell.ErrorValue());
    case ckErrorFormula:
      return error(cell.ErrorResult());
    // Result byte 0 selects the type: 0 is a string, 1 a boolean in byte 2, and 2 an error code in
    // byte 2. Any other type gives an empty string.
    case ckArrayFormula: {
      const uint8_t* r = cell.ArrayResult().data();
      if (r[0] == 0) return Utf16ToUtf8(cell.ResultText());
      if (r[0] == 1) return r[2] ? "TRUE" : "FALSE";
      if (r[0] == 2) return error(CellErrorFromCode(r[2]));
      return {};
    }
    default:
      return {};
  }
}

}  // namespace xlsconv
