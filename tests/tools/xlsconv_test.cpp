// xlsconv as a user runs it: the built program on files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell_formats.h"
#include "workbook/xls_workbook.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int status = -1;
  std::string out;
};

// Runs xlsconv with the arguments (each quoted for the shell); standard error joins the output,
// or is dropped with stdoutOnly. env: variable settings put before the command.
TRun Xlsconv(const std::vector<std::string>& args, bool stdoutOnly = false,
             const std::string& env = "") {
  std::string cmd = env + " '" + XLSCONV_PATH + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += stdoutOnly ? " 2>/dev/null" : " 2>&1";
  const xls::test::TCommandResult r = xls::test::RunCommand(cmd);
  return {r.Status, r.Out};
}

class XlsconvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xlsconv_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(XlsconvTest, CsvToWorkbookAndBack) {
  const std::string csv =
      "名称,数量,编号,说明\r\n"
      "苹果,42,007,\"含,逗号\"\r\n"
      "香蕉,-1.5,1.50,\"多\r\n行 \"\"引号\"\"\"\r\n"
      ",,123456789012345678,1e5\r\n";
  std::ofstream(Path("in.csv"), std::ios::binary) << csv;
  ASSERT_EQ(Xlsconv({Path("in.csv"), Path("out.xls")}).status, 0);

  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(Path("out.xls"));
  wb.ReadFile();
  xls::TSheet& s = wb.Sheets()[0];
  // Only fields whose general text is the field itself become numbers.
  EXPECT_EQ(s.CellAt(1, 1)->CellKind(), xls::ckFloat);
  EXPECT_EQ(s.CellAt(1, 2)->CellKind(), xls::ckFloat);
  for (auto [col, row] : {std::pair{2, 1}, {2, 2}, {2, 3}, {3, 3}})
    EXPECT_EQ(s.CellAt(col, row)->CellKind(), xls::ckString) << col << "," << row;
  EXPECT_EQ(s.CellAt(0, 3), nullptr);

  const TRun back = Xlsconv({Path("out.xls"), "-"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, csv);
  const TRun list = Xlsconv({"--list", Path("out.xls")});
  EXPECT_EQ(list.out, "0\tSheet1\tworksheet\tvisible\n");
}

TEST_F(XlsconvTest, RewriteWithPasswordAndVersion) {
  std::ofstream(Path("in.csv"), std::ios::binary) << "a,1\r\nb,2\r\n";
  ASSERT_EQ(Xlsconv({Path("in.csv"), Path("plain.xls")}).status, 0);
  ASSERT_EQ(Xlsconv({"--write-password", "秘密", Path("plain.xls"), Path("locked.xls")}).status, 0);

  const TRun none = Xlsconv({Path("locked.xls"), "-"});
  EXPECT_EQ(none.status, 6);
  EXPECT_NE(none.out.find("locked.xls: is encrypted: use --password"), std::string::npos);
  const TRun wrong = Xlsconv({"--password", "x", Path("locked.xls"), "-"});
  EXPECT_EQ(wrong.status, 7);
  EXPECT_NE(wrong.out.find("wrong password"), std::string::npos);
  const TRun right = Xlsconv({"--password", "秘密", Path("locked.xls"), "-"});
  EXPECT_EQ(right.status, 0);
  EXPECT_EQ(right.out, "a,1\r\nb,2\r\n");

  ASSERT_EQ(Xlsconv({"--version", "5", Path("plain.xls"), Path("v5.xls")}).status, 0);
  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(Path("v5.xls"));
  wb.ReadFile();
  EXPECT_EQ(wb.Version(), xls::xvExcel50);
  EXPECT_EQ(wb.Sheets()[0].CellText(0, 1), u"b");
}

TEST_F(XlsconvTest, UsageAndFailures) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 2},
      {{"--version", "7", "a.csv", "b.xls"}, 2},
      {{"--codepage", "x", "a.csv", "b.xls"}, 2},
      {{"--codepage", "0", "a.csv", "b.xls"}, 2},
      {{"--bogus", "a.xls", "b.csv"}, 2},
      {{"/nonexistent/in.xls", "-"}, 1},
  };
  for (const auto& [args, status] : cases) EXPECT_EQ(Xlsconv(args).status, status);
  std::ofstream(Path("wide.csv"), std::ios::binary) << std::string(300, ',') + "x\r\n";
  const TRun wide = Xlsconv({Path("wide.csv"), Path("wide.xls")});
  EXPECT_EQ(wide.status, 3);  // a sheet holds 256 columns: the output can not hold it
  EXPECT_NE(wide.out.find("more than 256 fields"), std::string::npos) << wide.out;
  EXPECT_FALSE(fs::exists(Path("wide.xls")));
}

// Which CSV fields become number cells: those whose general text is the field itself.
TEST_F(XlsconvTest, NumberFieldsTable) {
  const std::pair<const char*, bool> fields[] = {
      {"0", true},
      {"42", true},
      {"-17", true},
      {"123456789012345", true},    // 15 digits
      {"1234567890123456", false},  // 16 digits: shown as 1.23456789012346E+15
      {"100000000000000", true},    // 15 integer digits
      {"1000000000000000", false},  // 16: scientific
      {"1.5", true},
      {"-0.25", true},
      {"0.1", true},
      {"0.0001", true},              // the smallest fixed magnitude
      {"0.00001", false},            // shown as 1E-5
      {"3.14159265358979", true},    // 15 significant digits
      {"3.141592653589793", false},  // 16
      {"1.50", false},               // trailing zero
      {"007", false},                // leading zeros
      {"+5", false},                 // plus sign
      {".5", false},
      {"5.", false},
      {"-0", false},
      {"1e5", false},
      {"1E20", true},  // the general text of 1e20
      {"1E+20", false},
      {"1e400", false},                             // out of range
      {"12345678901234567890123456789012", false},  // very long digit string
      {"1-2", false},
      {"1.2.3", false},
      {"1,5", false},  // quoted: text with a comma
      {"0x10", false},
      {"inf", false},
  };
  std::string csv;
  for (const auto& [field, number] : fields) csv += std::string("\"") + field + "\"\r\n";
  std::ofstream(Path("numbers.csv"), std::ios::binary) << csv;
  ASSERT_EQ(Xlsconv({Path("numbers.csv"), Path("numbers.xls")}).status, 0);
  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(Path("numbers.xls"));
  wb.ReadFile();
  xls::TSheet& s = wb.Sheets()[0];
  int row = 0;
  for (const auto& [field, number] : fields) {
    xls::TCell cell = s.CellAt(0, row++);
    ASSERT_NE(cell, nullptr) << field;
    EXPECT_EQ(cell->CellKind(), number ? xls::ckFloat : xls::ckString) << field;
    // Either way the field comes back as it was.
    EXPECT_EQ(xls::Utf16ToUtf8(s.CellText(0, row - 1)), field);
  }
}

// Fields without quotes are read in place; the numbers among them carry the value the decimal
// names (correctly rounded), whichever way it was decided.
TEST_F(XlsconvTest, UnquotedNumberFieldsAndTheirValues) {
  const std::pair<const char*, bool> fields[] = {
      {"0", true},
      {"-0", false},
      {"42", true},
      {"007", false},
      {"1.50", false},
      {".5", false},
      {"5.", false},
      {"+5", false},
      {"1e5", false},
      {"0.0001", true},
      {"-0.0001", true},
      {"0.00009", false},
      {"0.1", true},
      {"617924.09", true},
      {"-816830.43", true},
      {"1E20", true},
      {"1-2", false},
      {"3.14159265358979", true},
      {"12.0", false},
      {"0.361057473983607", true},
      {"123456789012345", true},
      {"99999999999999.9", true},
      {"1234567890123456", false},
      {"0.30000000000000004", false},
  };
  std::string csv;
  for (const auto& [field, number] : fields) csv += std::string(field) + ",\"q\"" + field + "\n";
  std::ofstream(Path("plain.csv"), std::ios::binary) << csv;
  ASSERT_EQ(Xlsconv({Path("plain.csv"), Path("plain.xls")}).status, 0);
  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(Path("plain.xls"));
  wb.ReadFile();
  xls::TSheet& s = wb.Sheets()[0];
  int row = 0;
  for (const auto& [field, number] : fields) {
    const xls::TCell cell = s.CellAt(0, row);
    ASSERT_NE(cell, nullptr) << field;
    EXPECT_EQ(cell->CellKind(), number ? xls::ckFloat : xls::ckString) << field;
    if (number) {
      EXPECT_EQ(cell.FloatValue(), std::strtod(field, nullptr)) << field;
    }
    EXPECT_EQ(xls::Utf16ToUtf8(s.CellText(0, row)), field);
    // A field that starts unquoted and goes on quoted is one text.
    EXPECT_EQ(xls::Utf16ToUtf8(s.CellText(1, row)), std::string("q") + field);
    ++row;
  }
}

// String cells to CSV: each text of the string table is converted once and reused by the cells
// that repeat it; quoting, 8-bit and 16-bit characters, surrogate pairs and a format's text
// section come out as for a text seen the first time.
TEST_F(XlsconvTest, RepeatedTextsToCsv) {
  xls::TXLSWorkbook wb;
  xls::TSheet& s = wb.Sheets()[0];
  xls::TCellFormat* f = wb.CellFormats().AddFormat();
  f->Assign(*wb.CellFormats().FormatAt(xls::kDefaultCellXF));
  f->SetNumberFormatText(u"\"<\"@\">\"");
  const int framed = f->Index();
  const std::u16string texts[] = {u"plain",        u"caf\u00E9",        u"a,b",       u"say \"hi\"",
                                  u"\u5317\u4EAC", u"\U0001F600 smile", u"two\nlines"};
  const char* fields[] = {"plain",
                          "caf\xC3\xA9",
                          "\"a,b\"",
                          "\"say \"\"hi\"\"\"",
                          "\xE5\x8C\x97\xE4\xBA\xAC",
                          "\xF0\x9F\x98\x80 smile",
                          "\"two\nlines\""};
  const int n = static_cast<int>(std::size(texts));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < n; ++col) s.SetCellText(col, row, texts[col]);
  s.AddTextCell(0, 3, framed, u"plain");  // the same entry, shown through its format
  wb.Filename = xls::Utf8ToUtf16(Path("texts.xls"));
  wb.WriteFile();

  std::string line;
  for (int col = 0; col < n; ++col) line += std::string(col ? "," : "") + fields[col];
  const std::string expected = line + "\r\n" + line + "\r\n" + line + "\r\n<plain>,,,,,,\r\n";
  const TRun shown = Xlsconv({Path("texts.xls"), "-"}, true);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, expected);
  // Plain texts ignore the format's text section.
  const TRun plain = Xlsconv({"--plain", Path("texts.xls"), "-"}, true);
  EXPECT_EQ(plain.out, line + "\r\n" + line + "\r\n" + line + "\r\nplain,,,,,,\r\n");
}

TEST_F(XlsconvTest, HelpOnStandardOutputRejectionsOnStandardError) {
  const TRun help = Xlsconv({"--help"}, true);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: xlsconv", 0), 0u) << help.out;
  const TRun bad = Xlsconv({"--bogus", "a.xls", "b.csv"}, true);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  const TRun badAll = Xlsconv({"--bogus", "a.xls", "b.csv"});
  EXPECT_NE(badAll.out.find("unknown option --bogus"), std::string::npos);
  EXPECT_NE(badAll.out.find("usage: xlsconv"), std::string::npos);
}

// A workbook read from a file is written in its version unless --version says otherwise; 8-bit
// texts never turn into "?" whatever the locale: a code page that holds them is chosen, or the
// write fails naming the cell.
TEST_F(XlsconvTest, VersionsAndCodePages) {
  {
    xls::TXLSWorkbook wb;
    wb.Sheets()[0].SetCellText(0, 0, u"plain");
    wb.Sheets()[0].SetCellText(1, 1, u"東京タワー");
    wb.Filename = xls::Utf8ToUtf16(Path("cjk.xls"));
    wb.WriteFile();
  }
  const std::string locale = "LANG=C.UTF-8 LC_ALL=C.UTF-8";
  auto readBack = [&](const std::string& name, xls::TExcelVersion version) {
    xls::TXLSWorkbook wb;
    wb.Filename = xls::Utf8ToUtf16(Path(name));
    wb.ReadFile();
    EXPECT_EQ(wb.Version(), version) << name;
    return wb.Sheets()[0].CellText(1, 1);
  };
  for (const char* v : {"5", "4"}) {
    const std::string out = std::string("cjk") + v + ".xls";
    const TRun run = Xlsconv({"--version", v, Path("cjk.xls"), Path(out)}, false, locale);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readBack(out, v[0] == '5' ? xls::xvExcel50 : xls::xvExcel40), u"東京タワー");
    const TRun refused =
        Xlsconv({"--version", v, "--codepage", "1252", Path("cjk.xls"), Path("refused.xls")}, false,
                locale);
    EXPECT_EQ(refused.status, 3);  // the output could not be written
    EXPECT_NE(refused.out.find("Sheet1!B2"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(Path("refused.xls")));
  }
  // No --version: the BIFF5 file stays BIFF5; back to BIFF8 it stays BIFF8.
  const TRun again = Xlsconv({Path("cjk5.xls"), Path("again5.xls")}, false, locale);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(readBack("again5.xls", xls::xvExcel50), u"東京タワー");
  ASSERT_EQ(Xlsconv({"--version", "8", Path("again5.xls"), Path("again8.xls")}).status, 0);
  EXPECT_EQ(readBack("again8.xls", xls::xvExcel97), u"東京タワー");
}

TEST_F(XlsconvTest, AnotherVersionWarnsAboutWhatIsLeftOut) {
  const fs::path corpus = fs::path(XLSB_CORPUS_DIR) / "sheetjs/biff5/named_ranges_2011.xls";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const TRun same = Xlsconv({corpus.string(), Path("same.xls")});
  ASSERT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  const TRun eight = Xlsconv({"--version", "8", corpus.string(), Path("eight.xls")});
  ASSERT_EQ(eight.status, 0);
  EXPECT_NE(eight.out.find("are left out"), std::string::npos) << eight.out;
  // Its formulas and names are converted, not written as values.
  EXPECT_EQ(eight.out.find("written as their values"), std::string::npos) << eight.out;
  EXPECT_EQ(eight.out.find("without their definition"), std::string::npos) << eight.out;
}

// A workbook naming another by a relative path: a plain conversion reads no other file; with
// --link-folder (repeatable) naming the other file's folder its value is cached in the output,
// and a folder that does not hold the file reads nothing.
TEST_F(XlsconvTest, LinkFolderCachesOtherWorkbooks) {
  const std::string marker = "LINKED-VALUE-3141";
  fs::create_directories(dir_ / "links");
  fs::create_directories(dir_ / "elsewhere");
  {
    xls::TXLSWorkbook other;
    other.Sheets()[0].SetCellText(0, 0, xls::Utf8ToUtf16(marker));
    other.Filename = xls::Utf8ToUtf16(Path("links/other.xls"));
    other.WriteFile();
    xls::TXLSWorkbook main;
    main.Sheets()[0].SetCellFormula(0, 0, u"'links/[other.xls]Sheet1'!A1");
    main.Filename = xls::Utf8ToUtf16(Path("main.xls"));
    main.WriteFile();
  }
  // The cached values of the output's SUPBOOKs, and whether its bytes hold the marker.
  auto cached = [&](const std::string& name) {
    xls::TXLSWorkbook wb;
    wb.Filename = xls::Utf8ToUtf16(Path(name));
    wb.ReadFile();
    size_t values = 0;
    for (const xls::TSupBook& book : wb.Formulas().ExternalNames().SupBooks)
      for (const xls::TSupBookSheet& s : book.Sheets) values += s.Cached.size();
    std::ifstream in(Path(name), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string wide;
    for (char c : marker) wide += std::string{c, '\0'};
    const bool holds = bytes.find(wide) != std::string::npos;
    EXPECT_EQ(holds, values > 0) << name;
    return values;
  };
  struct {
    std::vector<std::string> Options;
    size_t Values;
  } const kCases[] = {
      {{}, 0},
      {{"--link-folder", Path("links")}, 1},
      {{"--link-folder", Path("elsewhere"), "--link-folder", Path("links")}, 1},
      {{"--link-folder", Path("elsewhere")}, 0},
      {{"--link-folder", Path("links"), "--version", "5"}, 0},  // no cache in BIFF5
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string out = "out" + std::to_string(n++) + ".xls";
    std::vector<std::string> args = c.Options;
    args.push_back(Path("main.xls"));
    args.push_back(Path(out));
    const TRun run = Xlsconv(args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(cached(out), c.Values) << out;
  }
  EXPECT_EQ(Xlsconv({Path("main.xls"), Path("x.xls"), "--link-folder"}).status, 2);
  EXPECT_NE(Xlsconv({"--help"}, true).out.find("--link-folder DIR"), std::string::npos);
}

// BIFF4 number formats as another program shows them.
TEST_F(XlsconvTest, Biff4NumberFormatsInLibreOffice) {
  if (std::system("which soffice > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  {
    xls::TXLSWorkbook wb;
    xls::TSheet& s = wb.Sheets()[0];
    const std::pair<const char16_t*, double> cells[] = {
        {u"0.00", 1.5}, {u"0%", 0.25}, {u"#,##0.00", 1234.5}, {u"", 42}, {u"0.000", 2}};
    int col = 0;
    for (const auto& [format, value] : cells) {
      xls::TCellFormat* f = wb.CellFormats().AddFormat();
      f->Assign(*wb.CellFormats().FormatAt(xls::kDefaultCellXF));
      f->SetNumberFormatText(format);
      s.AddFloatCell(col++, 0, f->Index(), value);
    }
    wb.Filename = xls::Utf8ToUtf16(Path("formats.xls"));
    wb.WriteFile();
  }
  ASSERT_EQ(Xlsconv({"--version", "4", Path("formats.xls"), Path("four.xls")}).status, 0);
  // CSV with the cells as shown (the ninth filter option), English number display.
  const std::string cmd = "cd '" + dir_.string() + "' && HOME='" + dir_.string() +
                          "' timeout 180 soffice --headless --norestore --convert-to "
                          "'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true' "
                          "--outdir out four.xls > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir_ / "out" / "four.csv", std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_EQ(line, "1.50,25%,\"1,234.50\",42,2.000");
}

}  // namespace
