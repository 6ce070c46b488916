// Every sheet of a workbook in the order of its sheet list: the worksheets the model holds and
// the sheets it keeps whole (chart sheets, Excel 4 macro sheets, dialog sheets, VB modules).
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xlsconv {

struct TSheetEntry {
  std::string Name;
  const char* Kind;  // worksheet, chart, macro, dialog, module
  uint8_t Visibility;
  xls::TSheet* Sheet;  // the worksheet; nullptr for a sheet kept whole
};

inline const char* RawSheetKind(uint8_t type) {
  switch (type) {
    case xls::rstChart:
      return "chart";
    case xls::rstWorksheet:
      return "dialog";  // a worksheet kept whole is a dialog sheet
    case xls::rstVBModule:
      return "module";
    default:
      return "macro";
  }
}

inline const char* VisibilityName(uint8_t v) {
  return v == 1 ? "hidden" : v == 2 ? "very hidden" : "visible";
}

inline std::vector<TSheetEntry> AllSheets(xls::TXLSWorkbook& wb) {
  std::vector<TSheetEntry> list;
  const auto& raws = wb.RawSheets();
  size_t raw = 0;
  int position = 0;
  auto rawsUpTo = [&](int pos) {
    for (; raw < raws.size() && raws[raw].Position <= pos; ++raw, ++position)
      list.push_back({xls::Utf16ToUtf8(raws[raw].Name), RawSheetKind(raws[raw].Type),
                      raws[raw].Visibility, nullptr});
  };
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    rawsUpTo(position);
    xls::TSheet& s = wb.Sheets()[i];
    list.push_back({xls::Utf16ToUtf8(s.Name()), "worksheet", s.Visibility, &s});
    ++position;
  }
  rawsUpTo(INT_MAX);
  return list;
}

}  // namespace xlsconv
