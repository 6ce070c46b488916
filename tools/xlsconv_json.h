// xlsconv --json: the workbook's model as one JSON document (the layout of the JSON dump: keys are
// added, never renamed). This part fills the version, the sheets and their cells.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xlsconv {

inline int BiffVersionNumber(xls::TExcelVersion v) {
  switch (v) {
    case xls::xvExcel97:
      return 8;
    case xls::xvExcel50:
      return 5;
    case xls::xvExcel40:
      return 4;
    case xls::xvExcel30:
      return 3;
    case xls::xvExcel21:
      return 2;
    default:
      return 0;
  }
}

inline const char* VisibilityText(uint8_t v) {
  return v == 1 ? "hidden" : v == 2 ? "veryHidden" : "visible";
}

// The type and value of a cell, formula cells by their result.
inline void CellValue(xls::TSheet& sheet, const xls::TCell& cell, nlohmann::ordered_json& j) {
  using namespace xls;
  auto error = [&](TCellError e) {
    j["type"] = "error";
    j["value"] = Utf16ToUtf8(std::u16string(CellErrorText(e)));
  };
  switch (cell.CellKind()) {
    case ckFloat:
      j["type"] = "number";
      j["value"] = cell.FloatValue();
      return;
    case ckNumberFormula:
      j["type"] = "number";
      j["value"] = cell.NumberResult();
      return;
    case ckString:
      j["type"] = "text";
      j["value"] = Utf16ToUtf8(cell.Text());
      return;
    case ckStringFormula:
      j["type"] = "text";
      // A formula set from text has no result until a program calculates it.
      j["value"] = sheet.FormulaUncalculated(cell)
                       ? nlohmann::ordered_json()
                       : nlohmann::ordered_json(Utf16ToUtf8(cell.StringResult()));
      return;
    case ckBoolean:
      j["type"] = "boolean";
      j["value"] = cell.BoolValue() != 0;
      return;
    case ckBooleanFormula:
      j["type"] = "boolean";
      j["value"] = cell.BoolResult() != 0;
      return;
    case ckError:
      return error(cell.ErrorValue());
    case ckErrorFormula:
      return error(cell.ErrorResult());
    case ckArrayFormula: {
      const uint8_t* r = cell.ArrayResult().data();
      if (GetU16(r + 6) != 0xFFFF) {
        j["type"] = "number";
        j["value"] = GetF64(r);
      } else if (r[0] == 0) {
        j["type"] = "text";
        j["value"] = Utf16ToUtf8(cell.ResultText());
      } else if (r[0] == 1) {
        j["type"] = "boolean";
        j["value"] = r[2] != 0;
      } else if (r[0] == 2) {
        error(CellErrorFromCode(r[2]));
      } else {
        j["type"] = "text";
        j["value"] = "";
      }
      return;
    }
    default:
      j["type"] = "blank";
      j["value"] = nullptr;
      return;
  }
}

inline nlohmann::ordered_json SheetJson(xls::TSheet& sheet) {
  using namespace xls;
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  TCellStorage& storage = sheet.Cells();
  storage.BeginIterate();
  while (TCell cell = storage.NextCell()) {
    nlohmann::ordered_json c;
    c["ref"] = Utf16ToUtf8(CellRefText(cell.Col(), cell.Row()));
    CellValue(sheet, cell, c);
    c["text"] = sheet.FormattedTextUtf8(cell);
    if (IsFormulaKind(cell.CellKind())) {
      c["formula"] = Utf16ToUtf8(sheet.FormulaText(cell));
      int col1, row1, col2, row2;
      if (sheet.ArrayFormulaRange(cell, col1, row1, col2, row2))
        c["array"] = Utf16ToUtf8(AreaRefText(col1, row1, col2, row2));
    }
    cells.push_back(std::move(c));
  }
  return {{"name", Utf16ToUtf8(sheet.Name())},
          {"kind", "worksheet"},
          {"visibility", VisibilityText(sheet.Visibility)},
          {"cells", std::move(cells)}};
}

// The defined names: workbook-level ones with a null scope, sheet-level ones with their sheet.
inline nlohmann::ordered_json NamesJson(xls::TXLSWorkbook& wb) {
  using namespace xls;
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  TFormulaHandler& handler = wb.Formulas();
  TInternalNames& list = handler.Names();
  for (int i = 0; i < list.Count(); ++i) {
    const TInternalName& n = list[i];
    const TBuiltInName code = n.BuiltInName();
    nlohmann::ordered_json j;
    j["name"] = Utf16ToUtf8(n.DisplayName());
    if (n.SheetIndex == 0)
      j["scope"] = nullptr;
    else
      j["scope"] = Utf16ToUtf8(handler.SheetNameAt(n.SheetIndex - 1));
    if (code == bnNone)
      j["builtin"] = nullptr;
    else
      j["builtin"] = Utf16ToUtf8(std::u16string(BuiltInNameText(code)));
    j["hidden"] = n.Hidden();
    j["definition"] = Utf16ToUtf8(n.Definition());
    names.push_back(std::move(j));
  }
  return names;
}

// The workbook as JSON; formula texts as the decoder shows them, not the cells' results.
inline nlohmann::ordered_json WorkbookJson(xls::TXLSWorkbook& wb) {
  const bool showFormulas = wb.ShowFormulas;
  wb.ShowFormulas = false;
  nlohmann::ordered_json sheets = nlohmann::ordered_json::array();
  // Worksheets in order with the sheets kept whole (chart, macro and dialog sheets, VB modules)
  // at their places in the sheet list.
  const auto& raws = wb.RawSheets();
  size_t raw = 0;
  int position = 0;
  auto rawKind = [](uint8_t type) {
    switch (type) {
      case xls::rstChart:
        return "chart";
      case xls::rstWorksheet:
        return "dialog";  // a worksheet kept whole is a dialog sheet
      default:
        return "macro";  // Excel 4 macro sheets and VB modules
    }
  };
  auto rawsUpTo = [&](int pos) {
    for (; raw < raws.size() && raws[raw].Position <= pos; ++raw, ++position)
      sheets.push_back({{"name", xls::Utf16ToUtf8(raws[raw].Name)},
                        {"kind", rawKind(raws[raw].Type)},
                        {"visibility", VisibilityText(raws[raw].Visibility)},
                        {"cells", nlohmann::ordered_json::array()}});
  };
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    rawsUpTo(position);
    sheets.push_back(SheetJson(wb.Sheets()[i]));
    ++position;
  }
  rawsUpTo(INT32_MAX);
  nlohmann::ordered_json names = NamesJson(wb);
  wb.ShowFormulas = showFormulas;
  return {{"version", BiffVersionNumber(wb.Version())},
          {"names", std::move(names)},
          {"sheets", std::move(sheets)}};
}

}  // namespace xlsconv
