// xlsconv --json writes its document as it goes. The document is the one a JSON library's tree of
// the whole workbook dumps with an indent of one space, byte for byte, apart from the keys added
// since (the top-level "date1904"; a cell's "row", "col", "format" and "date"): the former tree is
// built here from the same model and compared with the program's output, keys added taken out.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The document as the whole-workbook tree gave it.
const char* Visibility(uint8_t v) {
  // 1 and 2 map to the two hidden states; any other value is written as visible.
  return v == 1 ? "hidden" : v == 2 ? "veryHidden" : "visible";
}

// Fills "type" and "value" from the cell's kind; formula kinds report their stored result, not the
// formula.
void TreeCellValue(xls::TSheet& sheet, const xls::TCell& cell, json& j) {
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
      // A string formula without a computed result gets a null value rather than an empty string.
      j["value"] =
          sheet.FormulaUncalculated(cell) ? json() : json(Utf16ToUtf8(cell.StringResult()));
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
      // The array result's bytes choose the type. When the 16-bit value at offset 6 is not 0xFFFF,
      // the first eight bytes are read as a double. Otherwise byte 0 picks text, boolean or error,
      // with the boolean or the error code in byte 2, and any other byte 0 gives an empty text.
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
    // Blank cells and any kind not listed above are typed "blank" with a null value.
    default:
      j["type"] = "blank";
      j["value"] = nullptr;
      return;
  }
}

// json is ordered_json, so dump keeps the insertion order, which must be the former document's:
// ref, type, value, text, then formula and array for formula cells.
json TreeSheet(xls::TSheet& sheet) {
  using namespace xls;
  json cells = json::array();
  TCellStorage& storage = sheet.Cells();
  storage.BeginIterate();
  // Cells come in the storage's iteration order; NextCell returns a false cell once all of them
  // were visited, which ends the loop.
  while (TCell cell = storage.NextCell()) {
    json c;
    c["ref"] = Utf16ToUtf8(CellRefText(cell.Col(), cell.Row()));
    TreeCellValue(sheet, cell, c);
    c["text"] = sheet.FormattedTextUtf8(cell);
    if (IsFormulaKind(cell.CellKind())) {
      c["formula"] = Utf16ToUtf8(sheet.FormulaText(cell));
      int col1, row1, col2, row2;
      // Only when ArrayFormulaRange reports a range does the cell get an "array" key.
      if (sheet.ArrayFormulaRange(cell, col1, row1, col2, row2))
        c["array"] = Utf16ToUtf8(AreaRefText(col1, row1, col2, row2));
    }
    cells.push_back(std::move(c));
  }
  // Each pair becomes one key of a single object, in this order.
  return {{"name", Utf16ToUtf8(sheet.Name())},
          {"kind", "worksheet"},
          {"visibility", Visibility(sheet.Visibility)},
          {"cells", std::move(cells)}};
}

json TreeNames(xls::TXLSWorkbook& wb) {
  using namespace xls;
  json names = json::array();
  TFormulaHandler& handler = wb.Formulas();
  TInternalNames& list = handler.Names();
  for (int i = 0; i < list.Count(); ++i) {
    const TInternalName& n = list[i];
    const TBuiltInName code = n.BuiltInName();
    json j;
    j["name"] = Utf16ToUtf8(n.DisplayName());
    // SheetIndex 0 is workbook scope and writes null; any other value counts sheets from 1, so
    // SheetIndex 2 names SheetNameAt(1).
    j["scope"] =
        n.SheetIndex == 0 ? json() : json(Utf16ToUtf8(handler.SheetNameAt(n.SheetIndex - 1)));
    // A name that is not built in writes null.
    j["builtin"] =
        code == bnNone ? json() : json(Utf16ToUtf8(std::u16string(BuiltInNameText(code))));
    j["hidden"] = n.Hidden();
    j["definition"] = Utf16ToUtf8(n.Definition());
    names.push_back(std::move(j));
  }
  return names;
}

// Maps the model's version to the number written as "version"; an unlisted version gives 0.
int VersionNumber(xls::TExcelVersion v) {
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

std::string TreeDocument(xls::TXLSWorkbook& wb) {
  // This is set before any cell is formatted, so every "text" below is taken with formula display
  // off.
  wb.ShowFormulas = false;
  json sheets = json::array();
  // Sheets held only raw carry their Position among all sheets. Each gets an entry with no cells,
  // placed by that position and typed by rawKind.
  const auto& raws = wb.RawSheets();
  size_t raw = 0;
  int position = 0;
  auto rawKind = [](uint8_t type) {
    return type == xls::rstChart ? "chart" : type == xls::rstWorksheet ? "dialog" : "macro";
  };
  // Emits every raw sheet whose Position is at most pos and counts each in position. Example with
  // raws at 0 and 2 and two worksheets: the first call emits raw 0 (position 1) and worksheet 0
  // follows (2). The next call emits raw 2 (3), then worksheet 1 follows (4). Raws must be in
  // Position order, since the loop stops at the first one beyond pos.
  auto rawsUpTo = [&](int pos) {
    for (; raw < raws.size() && raws[raw].Position <= pos; ++raw, ++position)
      sheets.push_back({{"name", xls::Utf16ToUtf8(raws[raw].Name)},
                        {"kind", rawKind(raws[raw].Type)},
                        {"visibility", Visibility(raws[raw].Visibility)},
                        {"cells", json::array()}});
  };
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    rawsUpTo(position);
    sheets.push_back(TreeSheet(wb.Sheets()[i]));
    ++position;
  }
  // Emits whatever raws follow the last worksheet, or all of them in a workbook without
  // worksheets.
  rawsUpTo(INT_MAX);
  json names = TreeNames(wb);
  const json doc = {{"version", VersionNumber(wb.Version())},
                    {"names", std::move(names)},
                    {"sheets", std::move(sheets)}};
  // An indent of one space and a final newline: the form the streamed output is compared in.
  return doc.dump(1) + "\n";
}

// The streamed document without the keys added since (and the commas they leave before a
// closing bracket).
std::string WithoutAddedKeys(const std::string& text) {
  // With an indent of one, top-level keys sit one space in and a cell's keys sit five spaces in
  // (document, sheets array, sheet, cells array, cell). Each prefix therefore picks out only the
  // key at its own level, and these values fit on one line.
  auto added = [](const std::string& line) {
    if (line.starts_with(" \"date1904\": ")) return true;
    for (const char* key : {"row", "col", "format", "date"})
      if (line.starts_with(std::string("     \"") + key + "\": ")) return true;
    return false;
  };
  // Keys whose values may span lines: merged areas, hyperlinks, validations, conditional formats.
  auto addedBlock = [](const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    for (const char* key : {"merged", "hyperlinks", "validations", "conditionalFormats"})
      if (line.compare(first, std::string(key).size() + 4, std::string("\"") + key + "\": ") == 0)
        return true;
    return false;
  };
  // The nesting a line opens (brackets and braces outside strings) less the nesting it closes.
  auto depthChange = [](const std::string& line) {
    int depth = 0;
    bool inString = false;
    for (size_t k = 0; k < line.size(); ++k) {
      const char ch = line[k];
      if (inString) {
        if (ch == '\\') ++k;
        else if (ch == '"') inString = false;
      } else if (ch == '"') {
        inString = true;
      } else if (ch == '[' || ch == '{') {
        ++depth;
      } else if (ch == ']' || ch == '}') {
        --depth;
      }
    }
    return depth;
  };
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Holds the open nesting of the block being dropped. A value on one line, such as "merged": [],
  // nets 0 and ends the skip at once. A line ending in "[" sets 1, and every line up to and
  // including its closing bracket is dropped.
  int skipping = 0;
  for (std::string line; std::getline(in, line);) {
    if (skipping > 0) {
      skipping += depthChange(line);
      continue;
    }
    if (addedBlock(line)) {
      skipping = depthChange(line);
      continue;
    }
    // Removed keys are whole lines, so the rest stays well-formed apart from commas.
    if (!added(line)) lines.push_back(line);
  }
  std::string out;
  // A line ending in "," that comes before a line starting with "}" or "]" lost the member after
  // it, so its comma is dropped. This happens when an added key was last in its object.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (i + 1 < lines.size() && !line.empty() && line.back() == ',') {
      const std::string& next = lines[i + 1];
      const size_t first = next.find_first_not_of(' ');
      if (first != std::string::npos && (next[first] == '}' || next[first] == ']')) line.pop_back();
    }
    out += line + "\n";
  }
  return out;
}

std::string StreamedDocument(const fs::path& book) {
  const xls::test::TCommandResult r = xls::test::RunCommand(
      std::string("'") + XLSCONV_PATH + "' -q --json '" + book.string() + "' - 2>/dev/null");
  EXPECT_EQ(r.Status, 0) << book;
  return r.Out;
}

void ExpectSameDocument(const fs::path& book) {
  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(book.string());
  wb.ReadFile();
  const std::string former = TreeDocument(wb);
  const std::string streamed = StreamedDocument(book);
  // The added keys are there, and the rest is the former document byte for byte.
  EXPECT_NE(streamed.find("\n \"date1904\": "), std::string::npos) << book;
  const std::string stripped = WithoutAddedKeys(streamed);
  if (stripped == former) return;
  // On a mismatch, finds the first differing byte and shows up to 300 bytes of each text, starting
  // up to 200 bytes before it.
  size_t at = 0;
  while (at < former.size() && at < stripped.size() && former[at] == stripped[at]) ++at;
  const size_t from = at > 200 ? at - 200 : 0;
  ADD_FAILURE() << book << ": differs at byte " << at << "\nformer: " << former.substr(from, 300)
                << "\nstreamed: " << stripped.substr(from, 300);
}

class XlsconvJsonStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xlsconv_json_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A workbook of our own: texts that need escapes, every cell kind, a formula, an empty sheet.
TEST_F(XlsconvJsonStreamTest, OwnWorkbookIsTheFormerDocument) {
  {
    xls::TXLSWorkbook wb;
    xls::TSheet& s = wb.Sheets()[0];
    // Quote, backslash, tab, newline, a control character and non-ASCII text, so the streamed
    // escaping must match the library's dump.
    s.SetCellText(0, 0, u"quote \" backslash \\ tab \t line\nend \x01 東京");
    // Cells are placed column first, as with CellAt: these three fill B1, C1 and D1, and the
    // formula below, at D2, sums them.
    s.AddFloatCell(1, 0, xls::kDefaultCellXF, 0.1);
    s.AddFloatCell(2, 0, xls::kDefaultCellXF, 1e20);
    s.AddFloatCell(3, 0, xls::kDefaultCellXF, -42);
    s.AddBooleanCell(0, 1, xls::kDefaultCellXF, false);
    s.AddErrorCell(1, 1, xls::kDefaultCellXF, xls::ceNA);
    s.AddBlankCell(2, 1, xls::kDefaultCellXF);
    s.SetCellFormula(3, 1, u"SUM(B1:D1)");
    wb.Sheets().Add();  // no cells: "cells": []
    wb.Filename = xls::Utf8ToUtf16((dir_ / "own.xls").string());
    // The block ends wb's life before the file is read back.
    wb.WriteFile();
  }
  ExpectSameDocument(dir_ / "own.xls");
}

TEST_F(XlsconvJsonStreamTest, CorpusWorkbooksAreTheFormerDocument) {
  const fs::path corpus = XLSB_CORPUS_DIR;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    std::string ext = e.path().extension().string();
    // The extension is lowercased so that ".XLS" files are compared too.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (!e.is_regular_file() || ext != ".xls") continue;
    // Workbooks the engine reads without a password.
    try {
      xls::TXLSWorkbook wb;
      wb.Filename = xls::Utf8ToUtf16(e.path().string());
      wb.ReadFile();
    } catch (const std::exception&) {
      continue;
    }
    ExpectSameDocument(e.path());
    ++compared;
  }
  // At least 31 workbooks must have been compared.
  EXPECT_GT(compared, 30);
}

}  // namespace
