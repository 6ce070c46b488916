// What the writer's files share: record layout constants of the records the writer builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "workbook/excel_version.h"

namespace xls::writer {

inline const char* const kWriteError = "Error on writing record # %d\r";

inline constexpr uint16_t kWindow2Selected = 0x0200;
inline constexpr int kWindow2Size5 = 10;
inline constexpr int kDimensionsSize8 = 14;
inline constexpr int kDimensionsSize5 = 10;

inline constexpr uint16_t kFormulaAlwaysCalc = 0x0001;
inline constexpr uint16_t kFormulaCalcOnLoad = 0x0002;
inline constexpr int kFormulaFixedSize = 22;
// The key of a cell among the formulas converted for a write.
inline uint64_t FormulaKey(int sheet, int row, int col) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(sheet)) << 32) |
         (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 8) | static_cast<uint8_t>(col);
}
// FORMULA result bytes of the typed results: marker in bytes 6-7.
inline constexpr uint8_t kResultString = 0;
inline constexpr uint8_t kResultBoolean = 1;
inline constexpr uint8_t kResultError = 2;
inline constexpr uint8_t kResultEmptyString = 3;

inline constexpr int kProgressStep = 100;
// The most cells of one MULRK record.
inline constexpr int kMaxRKRun = 256;
inline constexpr int kMaxShortText = 255;

// Names of the record layouts in messages.
inline std::u16string VersionName(TExcelVersion v) {
  return v >= xvExcel97 ? u"BIFF8" : v == xvExcel50 ? u"BIFF5" : u"BIFF2-4";
}

// The record layout of a version: BIFF8, BIFF5 or one of the older ones.
inline int Layout(TExcelVersion v) {
  return v >= xvExcel97 ? 8 : v == xvExcel50 ? 5 : static_cast<int>(v);
}

inline void CheckShort(size_t n, const char* what) {
  if (n > 0xFFFF) Raise(Format("%s is too long to be written (%zu bytes)", what, n));
}

}  // namespace xls::writer
