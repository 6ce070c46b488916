// xlsconv's command line as a user meets it: the traps it keeps a user from (replacing another
// workbook, writing a format by the wrong extension, more rows than a version holds, texts in an
// unknown encoding), its conventions, each cause of a failure with its own exit status, every
// sheet of a workbook, and raw values read back by an independent reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace {

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class XlsconvCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xlsconv_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs xlsconv in the test folder (arguments are relative to it) with standard output and
  // standard error apart.
  TRun Run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::string cmd = "cd '" + dir_.string() + "' && '" + XLSCONV_PATH + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + Path(".stderr") + "'";
    cmd += input.empty() ? " </dev/null" : " <'" + input + "'";
    const xls::test::TCommandResult r = xls::test::RunCommand(cmd);
    return {r.Status, r.Out, Slurp(dir_ / ".stderr")};
  }

  // A workbook of two worksheets with a text and a number each.
  void MakeWorkbook(const std::string& name, const std::u16string& text) const {
    xls::TXLSWorkbook wb;
    wb.Sheets()[0].SetCellText(0, 0, text);
    wb.Sheets()[0].AddFloatCell(1, 0, xls::kDefaultCellXF, 1.5);
    wb.Sheets().Add().SetCellText(0, 0, u"second");
    wb.Filename = xls::Utf8ToUtf16(Path(name));
    wb.WriteFile();
  }

  fs::path dir_;
};

// A BIFF8 substream of a sheet the model keeps whole: its BOF (of the given substream type) and
// EOF.
xls::Bytes RawSubstream(uint16_t type) {
  xls::Bytes r(xls::kRecordHeaderSize + xls::kBOFSize8 + xls::kRecordHeaderSize, 0);
  xls::PutU16(r.data(), xls::BIFFRECID_BOF);
  xls::PutU16(r.data() + 2, xls::kBOFSize8);
  xls::PutU16(r.data() + 4, xls::kBOFVersion8);
  xls::PutU16(r.data() + 6, type);
  xls::PutU16(r.data() + 8, xls::kBOFBuild);
  xls::PutU16(r.data() + 10, xls::kBOFYear);
  xls::PutU16(r.data() + xls::kRecordHeaderSize + xls::kBOFSize8, xls::BIFFRECID_EOF);
  return r;
}

TEST_F(XlsconvCliTest, CommandLineTable) {
  MakeWorkbook("a.xls", u"alpha");
  MakeWorkbook("b.xls", u"beta");
  MakeWorkbook("-dash.xls", u"dash");
  Spit(dir_ / "in.csv", "x,1\r\ny,2\r\n");
  Spit(dir_ / "latin.csv", "name,city\r\nJos\xE9,M\xFCnchen\r\n");
  Spit(dir_ / "empty.xls", "");
  Spit(dir_ / "zip.xls", std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  Spit(dir_ / "text.xls", "this is not a workbook\n");
  fs::create_directories(dir_ / "folder.xls");
  fs::create_directories(dir_ / "folder.json");
  {
    // A compound file whose sectors are cut off after its header.
    const std::string a = Slurp(dir_ / "a.xls");
    Spit(dir_ / "damaged.xls", a.substr(0, 512 + 100));
  }
  ASSERT_EQ(Run({"--write-password", "pw", "a.xls", "locked.xls"}).Status, 0);
  const std::string before = Slurp(dir_ / "b.xls");

  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Out;  // a part of standard output ("" for none expected)
    const char* Err;  // a part of standard error; nullptr: it must be empty
  };
  const TCase kCases[] = {
      // Conventions.
      {{"--version"}, 0, "xlsconv 0.", nullptr},
      {{"--help"}, 0, "Exit status", nullptr},
      {{"--sheet=1", "a.xls", "-"}, 0, "second\r\n", nullptr},
      {{"-s", "1", "a.xls", "-"}, 0, "second\r\n", nullptr},
      {{"-s", "Sheet2", "a.xls", "-"}, 0, "second\r\n", nullptr},
      {{"--", "-dash.xls", "-"}, 0, "dash,1.5\r\n", nullptr},
      {{"-q", "--eol", "lf", "a.xls", "-"}, 0, "alpha,1.5\n", nullptr},
      {{"--eol=crlf", "--delimiter", ";", "a.xls", "-"}, 0, "alpha;1.5\r\n", nullptr},
      {{"--list", "a.xls"}, 0, "1\tSheet2\tworksheet\tvisible\n", nullptr},
      {{"--biff", "5", "a.xls", "five.xls"}, 0, "", "five.xls: STYLE records are left out"},
      {{"--version", "5", "a.xls", "five-old.xls"}, 0, "", "--version 5 is deprecated"},
      {{"-q", "--version", "5", "a.xls", "five-quiet.xls"}, 0, "", nullptr},
      {{"-q", "--biff", "5", "--codepage", "1251", "a.xls", "five-1251.xls"}, 0, "", nullptr},
      // Bad command lines: each says why.
      {{}, 2, "", "missing file name"},
      {{"--bogus", "a.xls", "-"}, 2, "", "unknown option --bogus"},
      {{"--sheet", "0", "--sheet", "1", "a.xls", "-"}, 2, "", "--sheet is given twice"},
      {{"--biff", "8", "--version", "8", "a.xls", "c.xls"}, 2, "", "given twice"},
      {{"--list", "--sheet", "0", "a.xls"}, 2, "", "--sheet does not apply to --list"},
      {{"--list", "--json", "a.xls"}, 2, "", "--json does not apply to --list"},
      {{"-q", "--quiet", "--list", "a.xls"}, 0, "0\tSheet1\t", nullptr},  // a flag twice
      {{"--sheet", "0", "a.xls", "a.json"}, 2, "", "--sheet does not apply to json output"},
      {{"--bom", "a.xls", "c.xls"}, 2, "", "--bom does not apply to xls output"},
      {{"--codepage", "1252", "a.xls", "c.csv"}, 2, "", "--codepage does not apply"},
      {{"--plain", "--values", "a.xls", "-"}, 2, "", "exclude each other"},
      {{"--plain=yes", "a.xls", "-"}, 2, "", "--plain takes no value"},
      {{"--biff", "7", "a.xls", "c.xls"}, 2, "", "--biff takes 8, 5 or 4"},
      {{"--version", "a.xls", "c.xls"}, 2, "", "--biff 8|5|4"},
      {{"--eol", "cr", "a.xls", "-"}, 2, "", "--eol takes lf or crlf"},
      {{"--sheet", "all", "a.xls", "-"}, 2, "", "give an output file name"},
      {{"-p", "x", "in.csv", "c.xls"}, 2, "", "--password does not apply to CSV input"},
      {{"--input-encoding", "latin1", "a.xls", "-"}, 2, "", "--input-encoding does not apply"},
      {{"--input-encoding", "no-such-encoding", "latin.csv", "c.xls"}, 2, "", "unknown encoding"},
      // The output's format: from --to or the extension; one that can not be written is refused.
      {{"a.xls", "c.xlsx"}, 2, "", "can not write .xlsx"},
      {{"a.xls", "c.ods"}, 2, "", "can not write .ods"},
      {{"--to", "csv", "a.xls", "c.xls"}, 2, "", "c.xls names a xls file, but --to says csv"},
      {{"--to", "xlsx", "a.xls", "c.dat"}, 2, "", "--to takes csv, xls or json"},
      {{"--json", "--to", "csv", "a.xls", "-"}, 2, "", "contradict"},
      {{"--to", "json", "a.xls", "-"}, 0, "\"version\": 8", nullptr},
      {{"--json", "a.xls", "-"}, 0, "\"date1904\": false", nullptr},
      // Code pages the writer can not encode.
      {{"--codepage", "99999", "a.xls", "c.xls"}, 2, "", "--codepage 99999: not a code page"},
      {{"--codepage", "1200", "a.xls", "c.xls"}, 2, "", "--codepage 1200: not a code page"},
      {{"--codepage", "65001", "a.xls", "c.xls"}, 2, "", "--codepage 65001: not a code page"},
      // An existing workbook other than the input is not replaced without --force.
      {{"a.xls", "b.xls"}, 3, "", "b.xls: exists and is a workbook other than the input"},
      {{"--json", "a.xls", "b.xls"}, 2, "", "names a xls file"},
      {{"--to", "csv", "a.xls", "b.xls"}, 2, "", "names a xls file"},
      {{"in.csv", "b.xls"}, 3, "", "use --force"},
      {{"a.xls", "a.xls"}, 0, "", nullptr},  // the input itself is rewritten
      {{"a.xls", "nodir/c.csv"}, 3, "", "nodir/c.csv: can not write it"},
      {{"a.xls", "folder.xls"}, 3, "", "folder.xls: can not write it"},
      {{"a.xls", "folder.xls/"}, 3, "", "can not write it"},
      {{"--json", "a.xls", "folder.json"},
       3,
       "",
       "folder.json: can not write it: it is a directory"},
      // CSV input that is not UTF-8, unless its encoding is named.
      {{"latin.csv", "c.csv"}, 1, "", "latin.csv: line 2 is not UTF-8 (byte 0xE9)"},
      {{"--input-encoding", "latin1", "latin.csv", "-"}, 0, "José,München\r\n", nullptr},
      {{"--input-encoding", "1252", "latin.csv", "-"}, 0, "José,München\r\n", nullptr},
      // Each cause of a failure, with the file named.
      {{"missing.xls", "-"}, 1, "", "missing.xls: can not read it"},
      {{"--sheet", "Nope", "a.xls", "-"},
       1,
       "",
       "a.xls: no sheet \"Nope\": the sheets are 0 \"Sheet1\", 1 \"Sheet2\""},
      {{"--sheet", "7", "a.xls", "-"}, 1, "", "no sheet \"7\""},
      {{"zip.xls", "-"}, 4, "", "zip.xls: is a ZIP file"},
      {{"empty.xls", "-"}, 4, "", "empty.xls: is empty"},
      {{"text.xls", "-"}, 4, "", "text.xls: is a text file"},
      {{"folder.xls", "-"}, 4, "", "folder.xls: is a directory"},
      {{"damaged.xls", "-"}, 5, "", "damaged.xls: is damaged"},
      {{"locked.xls", "-"}, 6, "", "locked.xls: is encrypted: use --password"},
      {{"-p", "wrong", "locked.xls", "-"}, 7, "", "locked.xls: the password given does not open"},
      {{"-p", "pw", "locked.xls", "-"}, 0, "alpha,1.5\r\n", nullptr},
  };
  for (const TCase& c : kCases) {
    std::string line;
    for (const std::string& a : c.Args) line += a + " ";
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << line << "\n" << r.Err;
    EXPECT_NE(r.Out.find(c.Out), std::string::npos) << line << "\nstdout: " << r.Out;
    if (c.Err)
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << line << "\nstderr: " << r.Err;
    else
      EXPECT_EQ(r.Err, "") << line;
    // A refused command line prints the reason and a usage line, nothing on standard output.
    if (c.Status == 2) {
      EXPECT_NE(r.Err.find("usage: xlsconv"), std::string::npos) << line;
      EXPECT_EQ(r.Out, "") << line;
    }
  }
  // What was refused is left as it was.
  EXPECT_EQ(Slurp(dir_ / "b.xls"), before);
  for (const char* name : {"c.xls", "c.csv", "c.xlsx", "c.ods", "c.dat"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  // --force replaces it.
  EXPECT_EQ(Run({"--force", "a.xls", "b.xls"}).Status, 0);
  EXPECT_EQ(Slurp(dir_ / "b.xls"), Slurp(dir_ / "a.xls"));
}

// "xlsconv *.xls" in a folder of a.xls and b.xls: b.xls is kept, not replaced by a copy of a.xls.
TEST_F(XlsconvCliTest, ShellGlobDoesNotReplaceAnotherWorkbook) {
  MakeWorkbook("a.xls", u"alpha");
  MakeWorkbook("b.xls", u"beta");
  const TRun r = Run({"a.xls", "b.xls"});
  EXPECT_EQ(r.Status, 3);
  const TRun b = Run({"b.xls", "-"});
  EXPECT_EQ(b.Out, "beta,1.5\r\n");
  // CSV outputs are data, replaced as a user expects.
  Spit(dir_ / "old.csv", "old\r\n");
  EXPECT_EQ(Run({"a.xls", "old.csv"}).Status, 0);
  EXPECT_EQ(Slurp(dir_ / "old.csv"), "alpha,1.5\r\n");
}

TEST_F(XlsconvCliTest, HelpListsEveryOptionExitStatusAndExamples) {
  const TRun help = Run({"--help"});
  ASSERT_EQ(help.Status, 0);
  for (const char* option : {"--to",
                             "--json",
                             "--sheet",
                             "-s,",
                             "--list",
                             "--password",
                             "-p,",
                             "--plain",
                             "--values",
                             "--formulas",
                             "--bom",
                             "--eol",
                             "--delimiter",
                             "--input-encoding",
                             "--biff",
                             "--codepage",
                             "--write-password",
                             "--link-folder",
                             "--force",
                             "--quiet",
                             "--help",
                             "--version"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  for (int status = 0; status <= 7; ++status)
    EXPECT_NE(help.Out.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  size_t examples = 0;
  for (size_t at = help.Out.find("\n  xlsconv "); at != std::string::npos;
       at = help.Out.find("\n  xlsconv ", at + 1))
    ++examples;
  EXPECT_EQ(examples, 3u);
}

// BIFF5 and BIFF4 hold 16,384 rows and 256 columns a sheet, BIFF8 65,536 rows: more is refused
// naming the sheet, and nothing is written.
TEST_F(XlsconvCliTest, RowsAndColumnsAVersionCanNotHold) {
  {
    xls::TXLSWorkbook wb;
    wb.Sheets()[0].SetName(u"Long");
    wb.Sheets()[0].AddFloatCell(0, 16384, xls::kDefaultCellXF, 1);  // row 16,385
    wb.Filename = xls::Utf8ToUtf16(Path("long.xls"));
    wb.WriteFile();
  }
  for (const char* biff : {"5", "4"}) {
    const std::string out = std::string("long") + biff + ".xls";
    const TRun r = Run({"--biff", biff, "long.xls", out});
    EXPECT_EQ(r.Status, 3) << biff;
    EXPECT_NE(r.Err.find(out + ": sheet \"Long\" has 16,385 rows"), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir_ / out));
  }
  EXPECT_EQ(Run({"--biff", "8", "long.xls", "long8.xls"}).Status, 0);

  // CSV input: the last row a sheet holds, and one more line.
  std::string rows;
  for (int i = 0; i < 65536; ++i) rows += "1\n";
  Spit(dir_ / "full.csv", rows);
  Spit(dir_ / "over.csv", rows + "1\n");
  EXPECT_EQ(Run({"full.csv", "full.xls"}).Status, 0);
  const TRun over = Run({"over.csv", "over.xls"});
  EXPECT_EQ(over.Status, 3);
  EXPECT_NE(over.Err.find("over.csv: line 65537"), std::string::npos) << over.Err;
  EXPECT_NE(over.Err.find("sheet \"Sheet1\" holds at most 65,536 rows"), std::string::npos);
  Spit(dir_ / "wide.csv", std::string(256, ',') + "x\r\n");
  const TRun wide = Run({"wide.csv", "wide.xls"});
  EXPECT_EQ(wide.Status, 3);
  EXPECT_NE(wide.Err.find("more than 256 fields"), std::string::npos) << wide.Err;
  EXPECT_FALSE(fs::exists(dir_ / "over.xls"));
  EXPECT_FALSE(fs::exists(dir_ / "wide.xls"));
}

// The delimiter of CSV input: given, or detected among ",", ";" and tab; a BOM is dropped.
TEST_F(XlsconvCliTest, CsvInputDelimiters) {
  struct {
    const char* Csv;
    std::vector<std::string> Options;
    const char* Back;
  } const kCases[] = {
      {"a;b;c\r\n1;2,5;x\r\n", {}, "a,b,c\r\n1,\"2,5\",x\r\n"},
      {"a\tb\r\n\"x\ty\"\t3\r\n", {}, "a,b\r\nx\ty,3\r\n"},
      {"a,b\r\n1,2\r\n", {}, "a,b\r\n1,2\r\n"},
      {"\xEF\xBB\xBF"
       "a|b\r\n1|2\r\n",
       {"--delimiter", "|"},
       "a,b\r\n1,2\r\n"},
      {"a;b\r\n", {"--delimiter", ","}, "a;b\r\n"},
      {"one field\r\n", {}, "one field\r\n"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string in = "d" + std::to_string(n) + ".csv";
    const std::string out = "d" + std::to_string(n++) + ".xls";
    Spit(dir_ / in, c.Csv);
    std::vector<std::string> args = c.Options;
    args.push_back(in);
    args.push_back(out);
    const TRun w = Run(args);
    ASSERT_EQ(w.Status, 0) << c.Csv << w.Err;
    EXPECT_EQ(Run({out, "-"}).Out, c.Back) << c.Csv;
  }
  // CSV output options: a byte order mark, LF line ends, a tab-separated file by its extension.
  EXPECT_EQ(Run({"--bom", "--eol", "lf", "d0.xls", "-"}).Out,
            "\xEF\xBB\xBF"
            "a,b,c\n1,\"2,5\",x\n");
  ASSERT_EQ(Run({"d0.xls", "d0.tsv"}).Status, 0);
  EXPECT_EQ(Slurp(dir_ / "d0.tsv"), "a\tb\tc\r\n1\t2,5\tx\r\n");
}

// --sheet all: one file per worksheet, hidden ones included, named from the output and the sheet;
// sheets without cells (chart, macro) are said and skipped. --list shows every sheet.
TEST_F(XlsconvCliTest, EverySheetOfAWorkbook) {
  {
    xls::TXLSWorkbook wb;
    wb.Sheets()[0].SetName(u"Data");
    wb.Sheets()[0].SetCellText(0, 0, u"visible");
    xls::TSheet& hidden = wb.Sheets().Add();
    hidden.SetName(u"Secret: a/b?");
    hidden.Visibility = 1;
    hidden.SetCellText(0, 0, u"hidden");
    xls::TSheet& veryHidden = wb.Sheets().Add();
    veryHidden.SetName(u"Deep");
    veryHidden.Visibility = 2;
    veryHidden.SetCellText(0, 0, u"very hidden");
    constexpr uint16_t kChartSubstream = 0x0020;
    constexpr uint16_t kMacroSubstream = 0x0040;
    xls::TRawSheet chart;
    chart.Name = u"Chart1";
    chart.Position = 1;
    chart.Type = xls::rstChart;
    chart.Records = RawSubstream(kChartSubstream);
    wb.RawSheets().push_back(chart);
    xls::TRawSheet macro;
    macro.Name = u"Macro1";
    macro.Position = 4;
    macro.Visibility = 1;
    macro.Type = xls::rstMacroSheet;
    macro.Records = RawSubstream(kMacroSubstream);
    wb.RawSheets().push_back(macro);
    wb.Filename = xls::Utf8ToUtf16(Path("mixed.xls"));
    wb.WriteFile();
  }
  const TRun list = Run({"--list", "mixed.xls"});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out,
            "0\tData\tworksheet\tvisible\n"
            "1\tChart1\tchart\tvisible\n"
            "2\tSecret: a/b?\tworksheet\thidden\n"
            "3\tDeep\tworksheet\tvery hidden\n"
            "4\tMacro1\tmacro\thidden\n");
  fs::create_directories(dir_ / "out");
  const TRun all = Run({"--sheet", "all", "mixed.xls", "out/book.csv"});
  ASSERT_EQ(all.Status, 0) << all.Err;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"book-Data.csv", "book-Deep.csv", "book-Secret_ a_b_.csv"}));
  EXPECT_EQ(Slurp(dir_ / "out/book-Data.csv"), "visible\r\n");
  EXPECT_EQ(Slurp(dir_ / "out/book-Secret_ a_b_.csv"), "hidden\r\n");
  EXPECT_EQ(Slurp(dir_ / "out/book-Deep.csv"), "very hidden\r\n");
  EXPECT_NE(all.Err.find("sheet \"Chart1\" is a chart sheet"), std::string::npos) << all.Err;
  EXPECT_NE(all.Err.find("sheet \"Macro1\" is a macro sheet"), std::string::npos) << all.Err;
  EXPECT_EQ(Run({"-q", "--sheet", "all", "mixed.xls", "out/book.csv"}).Err, "");
  // An index counts every sheet as --list does; a sheet without cells is refused by name.
  EXPECT_EQ(Run({"--sheet", "3", "mixed.xls", "-"}).Out, "very hidden\r\n");
  const TRun chart = Run({"--sheet", "1", "mixed.xls", "-"});
  EXPECT_EQ(chart.Status, 1);
  EXPECT_NE(chart.Err.find("\"Chart1\" is a chart sheet"), std::string::npos) << chart.Err;
  const TRun missing = Run({"--sheet", "Nope", "mixed.xls", "-"});
  EXPECT_NE(missing.Err.find("1 \"Chart1\" (chart)"), std::string::npos) << missing.Err;
  EXPECT_NE(missing.Err.find("4 \"Macro1\" (macro)"), std::string::npos) << missing.Err;
  // The JSON has every sheet at its place.
  const TRun json = Run({"--json", "mixed.xls", "-"});
  EXPECT_NE(json.Out.find("\"name\": \"Chart1\",\n   \"kind\": \"chart\""), std::string::npos);
}

// A workbook of dates, times and numbers in one date system: the same calendar dates in 1900 and
// 1904 are serials 1,462 days apart.
void MakeDates(const std::string& path, bool date1904) {
  const double shift = date1904 ? 1462 : 0;
  xls::TXLSWorkbook wb;
  wb.SetDate1904(date1904);
  xls::TSheet& s = wb.Sheets()[0];
  auto format = [&](const char16_t* text) {
    xls::TCellFormat* f = wb.CellFormats().AddFormat();
    f->Assign(*wb.CellFormats().FormatAt(xls::kDefaultCellXF));
    f->SetNumberFormatText(text);
    return f->Index();
  };
  const int dateTime = format(u"yyyy-mm-dd hh:mm:ss.000");
  const int date = format(u"d mmmm yyyy");
  const int time = format(u"h:mm AM/PM");
  const int elapsed = format(u"[h]:mm");
  const int fixed = format(u"0.00");
  // 2014-02-14 08:27:48.765: day 41684 of the 1900 system.
  const double valentine = 41684 + (8 * 3600 + 27 * 60 + 48.765) / 86400;
  s.AddFloatCell(0, 0, dateTime, valentine - shift);
  s.AddFloatCell(1, 0, date, valentine - shift);
  s.AddFloatCell(2, 0, time, valentine - shift);
  s.AddFloatCell(3, 0, elapsed, 1.5);  // a duration stays a number
  s.AddFloatCell(4, 0, fixed, 0.1);
  s.AddFloatCell(0, 1, date, 2958465 - shift);      // 9999-12-31
  s.AddFloatCell(1, 1, dateTime, 36526.5 - shift);  // 2000-01-01 12:00
  s.AddFloatCell(2, 1, xls::kDefaultCellXF, 1e20);
  s.AddFloatCell(3, 1, fixed, -1.0 / 3);
  s.SetCellText(4, 1, u"text, with a comma");
  s.AddBooleanCell(0, 2, xls::kDefaultCellXF, true);
  s.AddErrorCell(1, 2, xls::kDefaultCellXF, xls::ceDiv0);
  wb.Filename = xls::Utf8ToUtf16(path);
  wb.WriteFile();
}

TEST_F(XlsconvCliTest, ValuesAreTheSameDatesInBothDateSystems) {
  MakeDates(Path("d1900.xls"), false);
  MakeDates(Path("d1904.xls"), true);
  const TRun a = Run({"--values", "d1900.xls", "-"});
  const TRun b = Run({"--values", "d1904.xls", "-"});
  ASSERT_EQ(a.Status, 0) << a.Err;
  EXPECT_EQ(a.Out,
            "2014-02-14T08:27:48.765,2014-02-14,08:27:48.765,1.5,0.1\r\n"
            "9999-12-31,2000-01-01T12:00:00,1e+20,-0.3333333333333333,\"text, with a comma\"\r\n"
            "TRUE,#DIV/0!,,,\r\n");
  EXPECT_EQ(b.Out, a.Out);
  // The JSON says the date system and gives each date-formatted cell its date and format.
  const TRun json = Run({"--json", "d1904.xls", "-"});
  EXPECT_NE(json.Out.find("\"date1904\": true"), std::string::npos);
  EXPECT_NE(json.Out.find("\"ref\": \"B1\",\n     \"row\": 0,\n     \"col\": 1,"),
            std::string::npos);
  EXPECT_NE(json.Out.find("\"format\": \"d mmmm yyyy\",\n     \"date\": \"2014-02-14\""),
            std::string::npos)
      << json.Out.substr(0, 2000);
  EXPECT_NE(json.Out.find("\"format\": \"[h]:mm\"\n"), std::string::npos);  // no date
}

// The raw values of numbers and dates agree with what an independent reader finds in the same
// workbook: every number reads back as the same double, every date is the reader's date.
TEST_F(XlsconvCliTest, ValuesAgreeWithAnIndependentReader) {
  if (std::system((std::string(kPython) + " -c 'import xlrd' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-xlrd is not installed";
  const char kScript[] = R"PY(
import csv, datetime, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
rows = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8')))
sheet = book.sheet_by_index(0)
checked = 0
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype not in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
            continue
        field = rows[r][c]
        try:
            ok = float(field) == cell.value
        except ValueError:
            theirs = xlrd.xldate_as_datetime(cell.value, book.datemode)
            if 'T' in field:
                ours = datetime.datetime.fromisoformat(field)
            elif ':' in field:
                t = datetime.time.fromisoformat(field)
                ours = datetime.datetime.combine(theirs.date(), t)
            else:
                ours = datetime.datetime.fromisoformat(field)
                theirs = datetime.datetime.combine(theirs.date(), datetime.time())
            ok = abs((ours - theirs).total_seconds()) <= 0.001
        if not ok:
            print('differs', r, c, field, cell.value)
        checked += 1
print('checked', checked)
)PY";
  Spit(dir_ / "check.py", kScript);
  MakeDates(Path("d1900.xls"), false);
  MakeDates(Path("d1904.xls"), true);
  std::vector<std::string> books = {"d1900.xls", "d1904.xls"};
  for (const char* corpus : {"sheetjs/1904/1900.xls", "sheetjs/1904/1904.xls",
                             "sheetjs/number_format.xls", "sheetjs/LONumbers.xls"}) {
    const fs::path p = fs::path(XLSB_CORPUS_DIR) / corpus;
    if (!fs::exists(p)) continue;
    const std::string name = "corpus" + std::to_string(books.size()) + ".xls";
    fs::copy_file(p, dir_ / name);
    books.push_back(name);
  }
  for (const std::string& book : books) {
    const std::string csv = book + ".csv";
    ASSERT_EQ(Run({"-q", "--values", book, csv}).Status, 0) << book;
    const xls::test::TCommandResult r = xls::test::RunCommand(
        "cd '" + dir_.string() + "' && " + kPython + " check.py '" + book + "' '" + csv + "' 2>&1");
    EXPECT_EQ(r.Status, 0) << r.Out;
    EXPECT_EQ(r.Out.find("differs"), std::string::npos) << book << "\n" << r.Out;
    EXPECT_EQ(r.Out.rfind("checked ", 0), 0u) << r.Out;
    EXPECT_NE(r.Out, "checked 0\n") << book;
  }
}

// Writing another version names the records left out, and --quiet silences it.
TEST_F(XlsconvCliTest, WarningsNameRecords) {
  const fs::path corpus = fs::path(XLSB_CORPUS_DIR) / "sheetjs/biff5/named_ranges_2011.xls";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  fs::copy_file(corpus, dir_ / "old.xls");
  const TRun r = Run({"--biff", "8", "old.xls", "new.xls"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("new.xls: INTERFACEHDR, "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(" records are left out: they were read as BIFF5"), std::string::npos);
  EXPECT_EQ(r.Err.find("0x"), std::string::npos) << r.Err;
  // One line for every record kind left out.
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  const TRun quiet = Run({"--quiet", "--biff", "8", "old.xls", "quiet.xls"});
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
}

// Standard input: a workbook or CSV text, told apart by their bytes.
TEST_F(XlsconvCliTest, StandardInput) {
  MakeWorkbook("a.xls", u"alpha");
  Spit(dir_ / "in.csv", "1,2\r\n");
  EXPECT_EQ(Run({"-", "-"}, Path("a.xls")).Out, "alpha,1.5\r\n");
  ASSERT_EQ(Run({"-", "from-stdin.xls"}, Path("in.csv")).Status, 0);
  EXPECT_EQ(Run({"from-stdin.xls", "-"}).Out, "1,2\r\n");
  Spit(dir_ / "zip", std::string("PK\x03\x04", 4) + std::string(30, '\0'));
  const TRun zip = Run({"-", "-"}, Path("zip"));
  EXPECT_EQ(zip.Status, 4);
  EXPECT_NE(zip.Err.find("standard input: is a ZIP file"), std::string::npos) << zip.Err;
  EXPECT_NE(zip.Err.find(".xlsx is not supported: save it as Excel 97-2003"), std::string::npos);
}

}  // namespace
