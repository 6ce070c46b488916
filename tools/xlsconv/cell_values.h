// Cell values as data: the number format of a cell, whether it shows a date or a time, ISO 8601
// texts of serial dates in either date system, and the shortest text of a number.
#pragma once

#include <string>
#include <vector>

#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xlsconv {

// What a number format shows of a serial date-time. Elapsed times ([h]:mm) are durations, not
// dates: they count as None.
enum class TDateKind : uint8_t { None, Date, Time, DateTime };

// The number formats of a workbook's cell formats, each looked at once.
class TCellFormatInfo {
 public:
  explicit TCellFormatInfo(xls::TXLSWorkbook& wb) : wb_(wb) {}
  // The number-format text of the cell format at XF index xf ("General" for the general format).
  std::string FormatText(int xf);
  // How the cell format at xf shows a number: as a date, a time, both, or not as a date at all.
  // XF 0 always shows the general format.
  TDateKind DateKind(int xf);

 private:
  xls::TXLSWorkbook& wb_;
  std::vector<int8_t> kinds_;  // per XF: -1 not looked at yet, else a TDateKind
};

// The ISO 8601 text of a serial date-time in the workbook's date system: "2014-02-14T08:27:48.765"
// (milliseconds only when there are some), the date alone for Date, the time alone for Time.
// False for a serial that is no calendar date (negative, too large, the 1900 system's day 0 and
// its 29 February 1900).
bool IsoDateText(double serial, bool date1904, TDateKind kind, std::string& out);

// The shortest text that reads back as the same double ("0.1", "1e+20", "42").
std::string ShortestNumber(double v);

// The number a cell holds or shows as its result (number cells, number formula results, the
// number result of an array formula); false for other cells.
bool CellNumber(const xls::TCell& cell, double& v);

// The cell's raw value for data use: numbers by ShortestNumber, dates and times in ISO 8601,
// booleans TRUE or FALSE, errors by their text, texts as they are, a formula by its result (an
// uncalculated one gives an empty text).
std::string RawValueText(xls::TSheet& sheet, const xls::TCell& cell, TCellFormatInfo& formats);

}  // namespace xlsconv
