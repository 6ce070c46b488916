// The workbook's date system: read from the file, used by every date rendering, written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/byte_stream.h"
#include "platform/codec.h"
#include "platform/locale_settings.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

// The files hold the serials 1, 11, 111, 1111, 11111 in column A, the same as dates (yyyy-mm-dd)
// in column B, and the dates their writer showed as text in column C.
void ExpectDatesAsWritten(TXLSWorkbook& wb, const std::string& what) {
  TSheet& sheet = wb.Sheets()[0];
  for (int row = 0; row < 5; ++row) {
    const std::u16string shown = sheet.CellText(2, row);
    ASSERT_FALSE(shown.empty()) << what << " row " << row;
    EXPECT_EQ(sheet.FormattedText(1, row), shown) << what << " row " << row;
  }
}

TEST(DateSystem, CorpusFilesShowTheirDatesAndKeepTheSystemOnWrite) {
  const fs::path dir = fs::path(XLSB_CORPUS_DIR) / "sheetjs" / "1904";
  if (!fs::exists(dir)) GTEST_SKIP() << "no shared corpus at " << dir;
  const struct {
    const char* file;
    bool date1904;
  } files[] = {
      {"1904.xls", true}, {"1904.biff5", true}, {"1900.xls", false}, {"1900.biff5", false}};
  for (const auto& f : files) {
    TXLSWorkbook wb;
    wb.SetLocale(TLocaleSettings::English());
    wb.Filename = Utf8ToUtf16((dir / f.file).string());
    wb.ReadFile();
    EXPECT_EQ(wb.Date1904(), f.date1904) << f.file;
    ExpectDatesAsWritten(wb, f.file);
    // Written back in the file's own version and in BIFF8, then read again.
    for (const TExcelVersion version : {wb.Version(), xvExcel97}) {
      wb.SetVersion(version);
      TMemoryStream out;
      wb.WriteStream(&out);
      TXLSWorkbook again;
      again.SetLocale(TLocaleSettings::English());
      TMemoryStream in(out.Data());
      again.ReadStream(&in);
      EXPECT_EQ(again.Date1904(), f.date1904) << f.file << " version " << version;
      ExpectDatesAsWritten(again, std::string(f.file) + " written back");
    }
  }
}

TEST(DateSystem, TheFlagSurvivesEveryVersionAndChangesTheDates) {
  for (const TExcelVersion version : {xvExcel40, xvExcel50, xvExcel97}) {
    TXLSWorkbook wb;
    EXPECT_FALSE(wb.Date1904());
    wb.SetDate1904(true);
    wb.SetVersion(version);
    TSheet& sheet = wb.Sheets()[0];
    sheet.AddFloatCell(0, 0, 15, 1);
    TMemoryStream out;
    wb.WriteStream(&out);
    TXLSWorkbook again;
    TMemoryStream in(out.Data());
    again.ReadStream(&in);
    EXPECT_TRUE(again.Date1904()) << version;
  }
  // One serial, two systems.
  TXLSWorkbook wb;
  wb.SetLocale(TLocaleSettings::English());
  TSheet& sheet = wb.Sheets()[0];
  TCellFormat* format = wb.CellFormats().AddFormat();
  format->SetNumberFormatText(u"yyyy-mm-dd");
  const int xf = wb.CellFormats().Count() - 1;
  sheet.AddFloatCell(0, 0, xf, 1);
  EXPECT_EQ(sheet.FormattedText(0, 0), u"1900-01-01");
  wb.SetDate1904(true);
  EXPECT_EQ(sheet.FormattedText(0, 0), u"1904-01-02");
}

}  // namespace
}  // namespace xls
