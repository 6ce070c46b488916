// Workbooks on several threads at once: each workbook carries its own palette, code page and
// locale, so reading, showing and writing different workbooks on two threads gives exactly what
// one thread at a time gives. The ThreadSanitizer build (XLSB_TSAN) runs this test alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/codec.h"
#include "platform/locale_settings.h"
#include "workbook/cell_formats.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr uint32_t kCustomColour = 0x00336699;

// What one job gives: the files it wrote and the texts it showed.
struct TOutcome {
  std::vector<Bytes> Files;
  std::vector<std::u16string> Texts;
  bool operator==(const TOutcome&) const = default;
};

TLocaleSettings German() {
  TLocaleSettings s;
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  s.ListSeparator = ";";
  s.ShortDateFormat = "dd.MM.yyyy";
  s.LongMonthNames[2] = "M\xC3\xA4rz";
  return s;
}

Bytes WriteToMemory(TXLSWorkbook& wb) {
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

void ReadFromMemory(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream in(file);
  wb.ReadStream(&in);
}

// Every cell's formatted text, formula texts included, sheet by sheet.
void ShowCells(TXLSWorkbook& wb, std::vector<std::u16string>& texts) {
  for (int s = 0; s < wb.Sheets().Count(); ++s) {
    TSheet& sheet = wb.Sheets()[s];
    texts.push_back(sheet.Name());
    TCellStorage& cells = sheet.Cells();
    cells.BeginIterate();
    while (const TCell cell = cells.NextCell()) {
      texts.push_back(sheet.FormattedText(cell.Col(), cell.Row()));
      if (IsFormulaKind(cell.CellKind())) texts.push_back(sheet.FormulaText(cell));
    }
  }
}

// A workbook made here: a custom colour, Cyrillic texts, a German locale and a formula with its
// list separator; written as BIFF8 and as BIFF5 (in the default code page 1251), each read again.
TOutcome MadeWorkbook() {
  TOutcome out;
  TXLSWorkbook wb;
  wb.SetLocale(German());
  wb.SetDefaultCodePage(1251);
  wb.Palette().SetColor(xcRed, kCustomColour);
  TSheet& sheet = wb.Sheets()[0];
  sheet.SetCellText(0, 0, u"\u041F\u0440\u0438\u0432\u0435\u0442");
  TCellFormat* money = wb.CellFormats().AddFormat();
  money->SetNumberFormatText(u"#,##0.00");
  TCellFormat* date = wb.CellFormats().AddFormat();
  date->SetNumberFormatId(14);
  for (int r = 1; r <= 40; ++r) {
    sheet.AddFloatCell(0, r, money->Index(), 1234.5 * r);
    sheet.AddFloatCell(1, r, date->Index(), 45356 + r);
  }
  sheet.SetCellFormula(2, 0, u"SUM(A2:A41;1,5)");
  ShowCells(wb, out.Texts);
  for (const TExcelVersion version : {xvExcel97, xvExcel50}) {
    wb.SetVersion(version);
    out.Files.push_back(WriteToMemory(wb));
    TXLSWorkbook back;
    back.SetLocale(German());
    ReadFromMemory(back, out.Files.back());
    ShowCells(back, out.Texts);
    out.Texts.push_back(Utf8ToUtf16(std::to_string(back.Palette().Color(xcRed))));
    out.Texts.push_back(Utf8ToUtf16(std::to_string(back.CodePage())));
  }
  return out;
}

// A fixture read with another locale and default code page, shown and written in two versions.
TOutcome FixtureWorkbook(const Bytes& fixture) {
  TOutcome out;
  TXLSWorkbook wb;
  wb.SetLocale(TLocaleSettings::English());
  wb.SetDefaultCodePage(936);
  ReadFromMemory(wb, fixture);
  ShowCells(wb, out.Texts);
  wb.Sheets()[0].SetCellText(5, 5, u"\u5317\u4EAC");
  for (const TExcelVersion version : {xvExcel97, xvExcel50}) {
    wb.SetVersion(version);
    out.Files.push_back(WriteToMemory(wb));
  }
  return out;
}

Bytes ReadFixture(const char* name) {
  const fs::path path = fs::path(XLSB_FIXTURES_DIR) / "app" / name;
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Threads, TwoWorkbooksOnTwoThreadsGiveWhatOneThreadGives) {
  const Bytes fixture = ReadFixture("template_filled.xls");
  ASSERT_FALSE(fixture.empty());
  // One at a time first.
  const TOutcome made = MadeWorkbook();
  const TOutcome read = FixtureWorkbook(fixture);
  // Each job's own palette, code page and locale show in what it gives.
  ASSERT_EQ(made.Files.size(), 2u);
  EXPECT_EQ(made.Texts.back(), u"1251");
  EXPECT_NE(std::find(made.Texts.begin(), made.Texts.end(), u"SUM(A2:A41;1,5)"), made.Texts.end());
  EXPECT_NE(std::find(made.Texts.begin(), made.Texts.end(), u"1.234,50"), made.Texts.end());
  EXPECT_NE(
      std::find(made.Texts.begin(), made.Texts.end(), Utf8ToUtf16(std::to_string(kCustomColour))),
      made.Texts.end());

  // Then both at once, each on its own thread, round after round.
  std::vector<TOutcome> madeRuns(kRounds), readRuns(kRounds);
  std::string failures[2];
  auto rounds = [](std::vector<TOutcome>& runs, std::string& failure, auto job) {
    try {
      for (TOutcome& o : runs) o = job();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  };
  std::thread first(rounds, std::ref(madeRuns), std::ref(failures[0]),
                    [] { return MadeWorkbook(); });
  std::thread second(rounds, std::ref(readRuns), std::ref(failures[1]),
                     [&fixture] { return FixtureWorkbook(fixture); });
  first.join();
  second.join();
  ASSERT_EQ(failures[0], "");
  ASSERT_EQ(failures[1], "");
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(madeRuns[static_cast<size_t>(i)] == made) << "round " << i;
    EXPECT_TRUE(readRuns[static_cast<size_t>(i)] == read) << "round " << i;
  }
}

}  // namespace
}  // namespace xls
