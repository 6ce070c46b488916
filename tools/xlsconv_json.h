// xlsconv --json: the workbook's model as one JSON document (the layout of the JSON dump: keys are
// added, never renamed), written cell by cell as it goes: the document is never held whole.
// The layout is that of a JSON library's dump with an indent of one space; each single text or
// number is escaped by the library.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "extras/cond_formats.h"
#include "extras/data_validation.h"
#include "extras/hyperlinks.h"
#include "extras/merged_cells.h"
#include "formula/formula_handler.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"
#include "xlsconv/cell_values.h"
#include "xlsconv/sheet_list.h"

namespace xlsconv {

// Writes JSON values, objects and arrays as they come, indented by one space a level.
class TJsonWriter {
 public:
  explicit TJsonWriter(std::FILE* f) : f_(f) {}

  void BeginObject() { Open('{', false); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('[', true); }
  void EndArray() { Close(']'); }
  // The key of the next member of the object open (a plain ASCII name).
  void Key(std::string_view key) {
    TLevel& level = stack_.back();
    out_ += level.Count++ ? ",\n" : "\n";
    out_.append(stack_.size(), ' ');
    out_ += '"';
    out_ += key;
    out_ += "\": ";
    keyed_ = true;
  }
  void String(const std::string& s) { Scalar(nlohmann::json(s)); }
  void Number(double v) { Scalar(nlohmann::json(v)); }
  void Int(int v) {
    Before();
    out_ += std::to_string(v);
    FlushIfFull();
  }
  void Bool(bool v) {
    Before();
    out_ += v ? "true" : "false";
  }
  void Null() {
    Before();
    out_ += "null";
  }
  // Ends the document with a line end; false when the output failed.
  bool Finish() {
    out_ += '\n';
    Flush();
    return !failed_ && std::fflush(f_) == 0;
  }

 private:
  struct TLevel {
    bool Array;
    int Count;
  };
  void Before() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (stack_.empty()) return;
    TLevel& level = stack_.back();
    out_ += level.Count++ ? ",\n" : "\n";
    out_.append(stack_.size(), ' ');
  }
  void Open(char c, bool array) {
    Before();
    out_ += c;
    stack_.push_back({array, 0});
  }
  void Close(char c) {
    const bool empty = stack_.back().Count == 0;
    stack_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(stack_.size(), ' ');
    }
    out_ += c;
    FlushIfFull();
  }
  void Scalar(const nlohmann::json& v) {
    Before();
    out_ += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    FlushIfFull();
  }
  void FlushIfFull() {
    constexpr size_t kFlushAt = 1 << 16;
    if (out_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!failed_ && std::fwrite(out_.data(), 1, out_.size(), f_) != out_.size()) failed_ = true;
    out_.clear();
  }

  std::FILE* f_;
  std::string out_;
  std::vector<TLevel> stack_;
  bool keyed_ = false;
  bool failed_ = false;
};

// The JSON dump names a VB module's kind "macro", as Excel 4 macro sheets.
inline const char* JsonSheetKind(const char* kind) {
  return std::string_view(kind) == "module" ? "macro" : kind;
}

inline const char* JsonVisibility(uint8_t v) {
  return v == 1 ? "hidden" : v == 2 ? "veryHidden" : "visible";
}

// The type and value of a cell, formula cells by their result.
inline void WriteCellValue(TJsonWriter& j, xls::TSheet& sheet, const xls::TCell& cell) {
  using namespace xls;
  auto typed = [&](const char* type) {
    j.Key("type");
    j.String(type);
    j.Key("value");
  };
  auto error = [&](TCellError e) {
    typed("error");
    j.String(Utf16ToUtf8(std::u16string(CellErrorText(e))));
  };
  switch (cell.CellKind()) {
    case ckFloat:
      typed("number");
      return j.Number(cell.FloatValue());
    case ckNumberFormula:
      typed("number");
      return j.Number(cell.NumberResult());
    case ckString:
      typed("text");
      return j.String(Utf16ToUtf8(cell.Text()));
    case ckStringFormula:
      typed("text");
      // A formula set from text has no result until a program calculates it.
      if (sheet.FormulaUncalculated(cell)) return j.Null();
      return j.String(Utf16ToUtf8(cell.StringResult()));
    case ckBoolean:
      typed("boolean");
      return j.Bool(cell.BoolValue() != 0);
    case ckBooleanFormula:
      typed("boolean");
      return j.Bool(cell.BoolResult() != 0);
    case ckError:
      return error(cell.ErrorValue());
    case ckErrorFormula:
      return error(cell.ErrorResult());
    case ckArrayFormula: {
      const uint8_t* r = cell.ArrayResult().data();
      if (GetU16(r + 6) != 0xFFFF) {
        typed("number");
        return j.Number(GetF64(r));
      }
      if (r[0] == 0) {
        typed("text");
        return j.String(Utf16ToUtf8(cell.ResultText()));
      }
      if (r[0] == 1) {
        typed("boolean");
        return j.Bool(r[2] != 0);
      }
      if (r[0] == 2) return error(CellErrorFromCode(r[2]));
      typed("text");
      return j.String("");
    }
    default:
      typed("blank");
      return j.Null();
  }
}

inline void WriteSheetCells(TJsonWriter& j, xls::TSheet& sheet, TCellFormatInfo& formats) {
  using namespace xls;
  const bool date1904 = sheet.Workbook().Date1904();
  TCellStorage& storage = sheet.Cells();
  j.BeginArray();
  storage.BeginIterate();
  while (TCell cell = storage.NextCell()) {
    j.BeginObject();
    j.Key("ref");
    j.String(Utf16ToUtf8(CellRefText(cell.Col(), cell.Row())));
    j.Key("row");
    j.Int(cell.Row());
    j.Key("col");
    j.Int(cell.Col());
    WriteCellValue(j, sheet, cell);
    j.Key("text");
    j.String(sheet.FormattedTextUtf8(cell));
    j.Key("format");
    j.String(formats.FormatText(cell.XFIndex()));
    double v = 0;
    std::string date;
    if (CellNumber(cell, v) && IsoDateText(v, date1904, formats.DateKind(cell.XFIndex()), date)) {
      j.Key("date");
      j.String(date);
    }
    if (IsFormulaKind(cell.CellKind())) {
      j.Key("formula");
      j.String(Utf16ToUtf8(sheet.FormulaText(cell)));
      int col1, row1, col2, row2;
      if (sheet.ArrayFormulaRange(cell, col1, row1, col2, row2)) {
        j.Key("array");
        j.String(Utf16ToUtf8(AreaRefText(col1, row1, col2, row2)));
      }
    }
    j.EndObject();
  }
  j.EndArray();
}

// The defined names: workbook-level ones with a null scope, sheet-level ones with their sheet.
inline void WriteNames(TJsonWriter& j, xls::TXLSWorkbook& wb) {
  using namespace xls;
  TFormulaHandler& handler = wb.Formulas();
  TInternalNames& list = handler.Names();
  j.BeginArray();
  for (int i = 0; i < list.Count(); ++i) {
    const TInternalName& n = list[i];
    const TBuiltInName code = n.BuiltInName();
    j.BeginObject();
    j.Key("name");
    j.String(Utf16ToUtf8(n.DisplayName()));
    j.Key("scope");
    if (n.SheetIndex == 0)
      j.Null();
    else
      j.String(Utf16ToUtf8(handler.SheetNameAt(n.SheetIndex - 1)));
    j.Key("builtin");
    if (code == bnNone)
      j.Null();
    else
      j.String(Utf16ToUtf8(std::u16string(BuiltInNameText(code))));
    j.Key("hidden");
    j.Bool(n.Hidden());
    j.Key("definition");
    j.String(Utf16ToUtf8(n.Definition()));
    j.EndObject();
  }
  j.EndArray();
}

// The areas of a validation or conditional format: "B3", "A1:C4".
inline void WriteRuleAreas(TJsonWriter& j, const xls::TCellAreas& areas) {
  j.BeginArray();
  for (const xls::TCellArea& a : areas) {
    const std::u16string text = a.Col1 == a.Col2 && a.Row1 == a.Row2
                                    ? xls::CellRefText(a.Col1, a.Row1)
                                    : xls::AreaRefText(a.Col1, a.Row1, a.Col2, a.Row2);
    j.String(xls::Utf16ToUtf8(text));
  }
  j.EndArray();
}

inline const char* JsonOperatorName(int op) {
  static const char* const kNames[] = {"between", "notBetween", "equal",          "notEqual",
                                       "greater", "less",       "greaterOrEqual", "lessOrEqual"};
  return op >= 0 && op < 8 ? kNames[op] : "";
}

// A cell or an area as an A1 text: "B3", "A1:C4".
inline std::string JsonAreaText(int col1, int row1, int col2, int row2) {
  return xls::Utf16ToUtf8(col1 == col2 && row1 == row2 ? xls::CellRefText(col1, row1)
                                                       : xls::AreaRefText(col1, row1, col2, row2));
}

// The sheet's merged areas, always as areas ("A1:B2").
inline void WriteMergedAreas(TJsonWriter& j, const xls::TSheet& sheet) {
  j.BeginArray();
  if (const xls::TMergedCells* merged = xls::FindMergedCells(sheet))
    for (const xls::TCellArea& a : *merged)
      j.String(xls::Utf16ToUtf8(xls::AreaRefText(a.Col1, a.Row1, a.Col2, a.Row2)));
  j.EndArray();
}

// The sheet's hyperlinks: the type is the target form the link holds; the location is the place
// inside the target (a place in this workbook without a leading "#").
inline void WriteHyperlinkList(TJsonWriter& j, const xls::TSheet& sheet) {
  using namespace xls;
  static const char* const kKinds[] = {"unknown", "url", "file", "unc", "workbook"};
  j.BeginArray();
  if (const THyperlinks* links = FindHyperlinks(sheet)) {
    for (size_t i = 0; i < links->Count(); ++i) {
      const THyperlink& link = (*links)[i];
      const bool known =
          link.HyperlinkType() != hltUnknown && link.MonikerKind() <= kMonikerLocation;
      std::u16string_view location = link.TextMark();
      if (link.MonikerKind() == kMonikerLocation && !location.empty() && location[0] == u'#')
        location.remove_prefix(1);
      j.BeginObject();
      j.Key("ref");
      j.String(JsonAreaText(link.Col1, link.Row1, link.Col2, link.Row2));
      j.Key("type");
      j.String(kKinds[known ? link.MonikerKind() : 0]);
      j.Key("address");
      j.String(Utf16ToUtf8(link.Address()));
      j.Key("location");
      j.String(Utf16ToUtf8(location));
      j.Key("description");
      j.String(Utf16ToUtf8(link.Description()));
      j.Key("tooltip");
      j.String(Utf16ToUtf8(link.ToolTip()));
      j.EndObject();
    }
  }
  j.EndArray();
}

// The sheet's data validations.
inline void WriteValidations(TJsonWriter& j, xls::TSheet& sheet) {
  using namespace xls;
  static const char* const kTypes[] = {"any",  "integer", "decimal",    "list",
                                       "date", "time",    "textLength", "custom"};
  static const char* const kStyles[] = {"stop", "warning", "information"};
  j.BeginArray();
  if (TDataValidations* list = FindValidations(sheet)) {
    for (size_t i = 0; i < list->Count(); ++i) {
      const TDataValidation& v = list->Item(i);
      const TValidationOptions options = v.Options();
      j.BeginObject();
      j.Key("refs");
      WriteRuleAreas(j, v.Areas());
      j.Key("type");
      j.String(v.ValidationType() < 8 ? kTypes[v.ValidationType()] : "");
      j.Key("operator");
      j.String(JsonOperatorName(v.ValidationOperator()));
      j.Key("formula1");
      j.String(Utf16ToUtf8(v.Expression1()));
      j.Key("formula2");
      j.String(Utf16ToUtf8(v.Expression2()));
      j.Key("allowBlank");
      j.Bool(options.Contains(voAllowEmptyCells));
      j.Key("showDropDown");
      j.Bool(!options.Contains(voSupressDropDown));
      j.Key("inputTitle");
      j.String(Utf16ToUtf8(v.InputTitle));
      j.Key("inputMessage");
      j.String(Utf16ToUtf8(v.InputMsg));
      j.Key("errorTitle");
      j.String(Utf16ToUtf8(v.ErrorTitle));
      j.Key("errorMessage");
      j.String(Utf16ToUtf8(v.ErrorMsg));
      j.Key("errorStyle");
      j.String(v.ValidationStyle() < 3 ? kStyles[v.ValidationStyle()] : "");
      j.EndObject();
    }
  }
  j.EndArray();
}

// The sheet's conditional formats with the conditions a write keeps.
inline void WriteConditionalFormats(TJsonWriter& j, xls::TSheet& sheet) {
  using namespace xls;
  j.BeginArray();
  if (TConditionalFormats* list = FindConditionalFormats(sheet)) {
    for (size_t i = 0; i < list->Count(); ++i) {
      const TConditionalFormat& f = list->Item(i);
      j.BeginObject();
      j.Key("refs");
      WriteRuleAreas(j, f.Areas());
      j.Key("conditions");
      j.BeginArray();
      for (size_t k = 0; k < 3; ++k) {
        const TCondFmtData& c = f.Condition(k);
        if (!c.FromFile() && !c.HasFormatting()) continue;
        j.BeginObject();
        j.Key("type");
        j.String(c.CompareCell() ? "cellIs" : "expression");
        j.Key("operator");
        // The CF operator counts from "no comparison".
        j.String(c.CompareCell() ? JsonOperatorName(c.CompOperator() - 1) : "");
        j.Key("formula1");
        j.String(Utf16ToUtf8(c.Formula1()));
        j.Key("formula2");
        j.String(Utf16ToUtf8(c.Formula2()));
        j.EndObject();
      }
      j.EndArray();
      j.EndObject();
    }
  }
  j.EndArray();
}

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

// The workbook as JSON; formula texts as the decoder shows them, not the cells' results. False
// when the output failed.
inline bool WriteWorkbookJson(xls::TXLSWorkbook& wb, std::FILE* f) {
  const bool showFormulas = wb.ShowFormulas;
  wb.ShowFormulas = false;
  TJsonWriter j(f);
  TCellFormatInfo formats(wb);
  j.BeginObject();
  j.Key("version");
  j.Int(BiffVersionNumber(wb.Version()));
  j.Key("date1904");
  j.Bool(wb.Date1904());
  j.Key("names");
  WriteNames(j, wb);
  j.Key("sheets");
  j.BeginArray();
  // Worksheets in order with the sheets kept whole at their places in the sheet list.
  for (const TSheetEntry& s : AllSheets(wb)) {
    j.BeginObject();
    j.Key("name");
    j.String(s.Name);
    j.Key("kind");
    j.String(JsonSheetKind(s.Kind));
    j.Key("visibility");
    j.String(JsonVisibility(s.Visibility));
    j.Key("cells");
    if (s.Sheet) {
      WriteSheetCells(j, *s.Sheet, formats);
    } else {
      j.BeginArray();
      j.EndArray();
    }
    if (s.Sheet) {
      j.Key("merged");
      WriteMergedAreas(j, *s.Sheet);
      j.Key("hyperlinks");
      WriteHyperlinkList(j, *s.Sheet);
      // Validations and conditional formats only where the sheet has some.
      if (const xls::TDataValidations* v = xls::FindValidations(*s.Sheet); v && !v->Empty()) {
        j.Key("validations");
        WriteValidations(j, *s.Sheet);
      }
      if (const xls::TConditionalFormats* f = xls::FindConditionalFormats(*s.Sheet);
          f && !f->Empty()) {
        j.Key("conditionalFormats");
        WriteConditionalFormats(j, *s.Sheet);
      }
    }
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  wb.ShowFormulas = showFormulas;
  return j.Finish();
}

}  // namespace xlsconv
