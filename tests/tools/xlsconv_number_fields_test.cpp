// Number cells to CSV: the same values repeated under several formats, more of them than the
// writer keeps rendered fields for, each field as its own format shows the value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell_formats.h"
#include "workbook/xls_workbook.h"

namespace {

namespace fs = std::filesystem;

// The date of a serial number of the 1900 date system (from March 1900 on) as yyyy-mm-dd.
std::string IsoDate(int serial) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1899} / December / 30} + days{serial}};
  char s[16];
  std::snprintf(s, sizeof s, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return s;
}

TEST(XlsconvNumberFields, RepeatedValuesUnderSeveralFormats) {
  const fs::path dir = fs::temp_directory_path() / ("xlsconv_numbers_" + std::to_string(getpid()));
  fs::create_directories(dir);
  xls::TXLSWorkbook wb;
  xls::TSheet& s = wb.Sheets()[0];
  auto format = [&wb](const char16_t* text) {
    xls::TCellFormat* f = wb.CellFormats().AddFormat();
    f->Assign(*wb.CellFormats().FormatAt(xls::kDefaultCellXF));
    f->SetNumberFormatText(text);
    return f->Index();
  };
  const int date = format(u"yyyy-mm-dd");
  const int fixed = format(u"0.00");
  // Each value in three formats on its row, every value twice (rows r and r + kDistinct): more
  // distinct (format, value) pairs than fields are kept for, so kept fields are replaced too.
  constexpr int kDistinct = 5000, kRows = 2 * kDistinct;
  std::string shown, plain;
  for (int r = 0; r < kRows; ++r) {
    const int v = 40000 + r % kDistinct;
    s.AddFloatCell(0, r, xls::kDefaultCellXF, v);
    s.AddFloatCell(1, r, date, v);
    s.AddFloatCell(2, r, fixed, v);
    shown += std::to_string(v) + "," + IsoDate(v) + "," + std::to_string(v) + ".00\r\n";
    plain += std::to_string(v) + "," + std::to_string(v) + "," + std::to_string(v) + "\r\n";
  }
  const std::string file = (dir / "numbers.xls").string();
  wb.Filename = xls::Utf8ToUtf16(file);
  wb.WriteFile();

  const std::string xlsconv = std::string("'") + XLSCONV_PATH + "' ";
  const xls::test::TCommandResult displayed =
      xls::test::RunCommand(xlsconv + "'" + file + "' - 2>/dev/null");
  EXPECT_EQ(displayed.Status, 0);
  EXPECT_TRUE(displayed.Out == shown) << displayed.Out.substr(0, 200);
  const xls::test::TCommandResult general =
      xls::test::RunCommand(xlsconv + "--plain '" + file + "' - 2>/dev/null");
  EXPECT_EQ(general.Status, 0);
  EXPECT_TRUE(general.Out == plain) << general.Out.substr(0, 200);
  fs::remove_all(dir);
}

}  // namespace
