// The displayed texts of real workbooks against the CSV files Excel exported from them: every
// cell Excel exported must read the same, apart from a short list of differences that come from
// the exporting machine (its locale) or from Excel's column widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/codec.h"
#include "platform/locale_settings.h"
#include "support/test_io.h"
#include "workbook/cell.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The exporting machines: a Greek one (decimal comma, Greek month names, day-first short date)
// and an American one whose short date has a two-digit year.
xls::TLocaleSettings ExportLocale(bool greek) {
  xls::TLocaleSettings s;
  if (greek) {
    s.DecimalSeparator = ",";
    s.ThousandSeparator = ".";
    s.ShortDateFormat = "d/M/yyyy";
    s.ShortMonthNames[9] = "\xCE\x9F\xCE\xBA\xCF\x84";  // October
  } else {
    s.ShortDateFormat = "M/d/yy";
  }
  return s;
}

// Excel's General in a column of default width: the number rounded to fit about 11 characters.
// The engine's General keeps 15 digits; such a cell matches when Excel's text is ours rounded.
bool IsWidthRoundedGeneral(const std::string& excel, const std::string& ours) {
  const size_t sign = excel.rfind('-', 0) == 0 ? 1 : 0;
  if (excel.size() - sign > 11 || ours.size() <= excel.size()) return false;
  char* end = nullptr;
  const double a = std::strtod(excel.c_str(), &end);
  if (end != excel.c_str() + excel.size()) return false;
  const double b = std::strtod(ours.c_str(), &end);
  if (end != ours.c_str() + ours.size()) return false;
  // Half a unit of Excel's last digit.
  const size_t e = excel.find_first_of("Ee");
  const std::string mantissa = excel.substr(0, e);
  const size_t point = mantissa.find('.');
  const int decimals =
      point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(excel.c_str() + e + 1);
  return std::fabs(a - b) <= 0.5000001 * std::pow(10.0, exponent - decimals);
}

TEST(DisplayCorpus, ExcelCsvExportsMatch) {
  const fs::path corpus(XLSB_CORPUS_DIR);
  if (!fs::exists(corpus)) GTEST_SKIP() << "no shared corpus at " << corpus;
  // Differences that only the exporting program's settings explain: (file, row, column), 1-based.
  const std::set<std::tuple<std::string, int, int>> locale = {
      // "AM/PM" shown with the Greek designators.
      {"number_format_greek.xls.0.csv", 16, 2},
      {"number_format_greek.xls.0.csv", 16, 6},
      {"number_format_greek.xls.0.csv", 17, 2},
      {"number_format_greek.xls.0.csv", 17, 6},
      // Built-in id 22 follows the machine's short date ("m/d/yy h:mm" shown as "d/M/yyyy H:mm").
      {"number_format_greek.xls.0.csv", 20, 6},
  };
  int cells = 0, matched = 0, widthRounded = 0, localeOnly = 0;
  std::vector<std::string> faults;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const size_t marker = name.find(".xls.");
    if (entry.path().extension() != ".csv" || marker == std::string::npos) continue;
    const fs::path book = entry.path().parent_path() / name.substr(0, marker + 4);
    const int sheetIndex = std::atoi(name.c_str() + marker + 5);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool greek = name.find("greek") != std::string::npos;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (greek) text = xls::Utf16ToUtf8(xls::CodePageToUtf16(text, 1253));
    const Rows excel = xls::test::ParseCsv(text, greek ? ';' : ',');

    xls::TXLSWorkbook wb;
    wb.SetLocale(ExportLocale(greek));
    wb.Filename = xls::Utf8ToUtf16(book.string());
    wb.ReadFile();
    ASSERT_LT(sheetIndex, wb.Sheets().Count()) << book;
    xls::TSheet& sheet = wb.Sheets()[sheetIndex];
    for (size_t r = 0; r < excel.size(); ++r) {
      for (size_t c = 0; c < excel[r].size(); ++c) {
        const std::string& want = excel[r][c];
        if (want.empty()) continue;
        ++cells;
        const xls::TCell cell = sheet.CellAt(static_cast<int>(c), static_cast<int>(r));
        const std::string got = sheet.FormattedTextUtf8(cell);
        const int row = static_cast<int>(r) + 1, col = static_cast<int>(c) + 1;
        if (got == want) {
          ++matched;
        } else if (locale.count({name, row, col})) {
          ++localeOnly;
        } else if (cell && wb.CellFormats().FormatAt(cell.XFIndex())->NumberFormatId() == 0 &&
                   IsWidthRoundedGeneral(want, got)) {
          ++widthRounded;
        } else {
          faults.push_back(name + " R" + std::to_string(row) + "C" + std::to_string(col) +
                           ": Excel \"" + want + "\", ours \"" + got + "\"");
        }
      }
    }
  }
  std::cout << "Excel CSV cells: " << cells << ", the same text: " << matched
            << ", General rounded to Excel's column width: " << widthRounded
            << ", exporting locale only: " << localeOnly << "\n";
  EXPECT_GT(cells, 0);
  std::ostringstream list;
  for (const std::string& f : faults) list << f << "\n";
  EXPECT_TRUE(faults.empty()) << list.str();
}

}  // namespace
