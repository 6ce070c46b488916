// xlsconv --formulas (CSV fields beginning with "=" as formula cells, formula cells as "=" texts)
// and --json (the workbook's model as JSON).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

using TResult = xls::test::TCommandResult;

// Quotes the program path and each argument in single quotes so that paths with spaces stay one
// shell word. It appends 2>&1 so the program's error messages land in Out next to its normal
// output.
TResult RunXlsconv(const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + XLSCONV_PATH + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  return xls::test::RunCommand(cmd);
}

// Reads in binary mode so the "\r\n" line ends are compared exactly as the program wrote them.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XlsconvFormulasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // directory; TearDown removes it with every file the tests wrote.
    dir_ = fs::temp_directory_path() / ("xlsconv_formulas_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The second row's formula holds commas and quotes, so its field is quoted with the inner quotes
// doubled. The third row has a lone "=" and a formula with a unary minus. The round trip below
// compares the written CSV with these bytes, so the writer must quote exactly the fields quoted
// here.
const char kCsv[] =
    "1,2,=A1+B1*2\r\n"
    "3,4,\"=IF(A2>2,\"\"a,b\"\",\"\"c\"\")\"\r\n"
    "=,x,=-A1^2\r\n";

TEST_F(XlsconvFormulasTest, CsvFormulasBecomeFormulaCellsOnlyWhenAsked) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program reads it.
  std::ofstream(Path("in.csv"), std::ios::binary) << kCsv;
  ASSERT_EQ(RunXlsconv({"--formulas", Path("in.csv"), Path("f.xls")}).Status, 0);
  ASSERT_EQ(RunXlsconv({Path("in.csv"), Path("v.xls")}).Status, 0);
  {
    TXLSWorkbook wb;
    wb.Filename = Utf8ToUtf16(Path("f.xls"));
    wb.ReadFile();
    // Cells are addressed column first: CellAt(2, 0) is C1, the field "=A1+B1*2", and CellText(0,
    // 2) is A3.
    TSheet& s = wb.Sheets()[0];
    EXPECT_TRUE(IsFormulaKind(s.CellAt(2, 0).CellKind()));
    // FormulaText gives the formula without its leading "=".
    EXPECT_EQ(s.FormulaText(s.CellAt(2, 0)), u"A1+B1*2");
    // The CSV's doubled quotes come back as single quotes inside the formula's string literals.
    EXPECT_EQ(s.FormulaText(s.CellAt(2, 1)), u"IF(A2>2,\"a,b\",\"c\")");
    EXPECT_EQ(s.FormulaText(s.CellAt(2, 2)), u"-A1^2");
    EXPECT_EQ(s.CellText(0, 2), u"=");  // a lone "=" stays text
  }
  {
    // Without the option the fields stay texts.
    TXLSWorkbook wb;
    wb.Filename = Utf8ToUtf16(Path("v.xls"));
    wb.ReadFile();
    EXPECT_EQ(wb.Sheets()[0].CellAt(2, 0).CellKind(), ckString);
    EXPECT_EQ(wb.Sheets()[0].CellText(2, 0), u"=A1+B1*2");
  }
  // Back to CSV: the same text with the option; the (not yet computed) results without it.
  ASSERT_EQ(RunXlsconv({"--formulas", Path("f.xls"), Path("back.csv")}).Status, 0);
  // With --formulas each formula cell is written as "=" plus its text, and the IF field is quoted
  // again, which must give back the input byte for byte.
  EXPECT_EQ(Slurp(Path("back.csv")), kCsv);
  ASSERT_EQ(RunXlsconv({Path("f.xls"), Path("values.csv")}).Status, 0);
  // Without the option a formula cell writes its result, which is empty here, while "=" and "x"
  // stay plain texts.
  EXPECT_EQ(Slurp(Path("values.csv")), "1,2,\r\n3,4,\r\n=,x,\r\n");
}

TEST_F(XlsconvFormulasTest, BadFormulaFailsWithItsPlace) {
  // The SUM call has no closing parenthesis.
  std::ofstream(Path("bad.csv"), std::ios::binary) << "1,=SUM(A1\r\n";
  const TResult r = RunXlsconv({"--formulas", Path("bad.csv"), Path("bad.xls")});
  EXPECT_EQ(r.Status, 1);
  // Line and field are counted from 1, and both messages must match the program's wording
  // character for character.
  EXPECT_NE(r.Out.find("CSV line 1, field 2: Error in formula SUM(A1"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Closing paranthese missing in function"), std::string::npos);
  // A failed conversion leaves no output file behind.
  EXPECT_FALSE(fs::exists(Path("bad.xls")));
}

TEST_F(XlsconvFormulasTest, JsonOfCellsFormulasAndArrays) {
  // A text, a number and a formula joining the two with "&".
  std::ofstream(Path("in.csv"), std::ios::binary) << "abc,2.5,=A1&B1\r\n";
  ASSERT_EQ(RunXlsconv({"--formulas", Path("in.csv"), Path("f.xls")}).Status, 0);
  ASSERT_EQ(RunXlsconv({"--json", Path("f.xls"), Path("f.json")}).Status, 0);
  const auto j = nlohmann::json::parse(Slurp(Path("f.json")));
  // The workbook written from the CSV reports format version 8.
  EXPECT_EQ(j["version"], 8);
  ASSERT_EQ(j["sheets"].size(), 1u);
  EXPECT_EQ(j["sheets"][0]["name"], "Sheet1");
  EXPECT_EQ(j["sheets"][0]["kind"], "worksheet");
  EXPECT_EQ(j["sheets"][0]["visibility"], "visible");
  const auto& cells = j["sheets"][0]["cells"];
  ASSERT_EQ(cells.size(), 3u);
  // The whole object is compared, so a text cell must carry exactly these keys and no others.
  EXPECT_EQ(cells[0],
            nlohmann::json::parse(R"({"ref":"A1","row":0,"col":0,"type":"text","value":"abc",
                                     "text":"abc","format":"General"})"));
  EXPECT_EQ(cells[1]["type"], "number");
  EXPECT_EQ(cells[1]["value"], 2.5);
  EXPECT_EQ(cells[2]["formula"], "A1&B1");
  // Only cells of an array formula carry "array".
  EXPECT_FALSE(cells[2].contains("array"));

  // A workbook of Excel's: sheet names, formula texts and array formula ranges.
  const fs::path book = fs::path(XLSB_CORPUS_DIR) / "sheetjs" / "formula_stress_test.xls";
  if (!fs::exists(book)) GTEST_SKIP() << "no corpus at " << XLSB_CORPUS_DIR;
  // "-" sends the JSON to standard output; since RunXlsconv merges standard error into Out, the
  // parse also requires the program to print nothing else.
  const TResult r = RunXlsconv({"--json", book.string(), "-"});
  ASSERT_EQ(r.Status, 0) << r.Out.substr(0, 200);
  const auto w = nlohmann::json::parse(r.Out);
  // The sheet names of Excel's XML export of the same workbook.
  std::vector<std::string> names;
  // Excel's XML export of the workbook sits next to it, with ".xml" appended to the name.
  const std::string xml = Slurp(book.string() + ".xml");
  const std::string tag = "<Worksheet ss:Name=\"";
  // Each match takes the text up to the next double quote as a sheet name; the search resumes one
  // byte past the previous match.
  for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) {
    const size_t start = at + tag.size();
    names.push_back(xml.substr(start, xml.find('"', start) - start));
  }
  // The count and the order of the sheets must both agree with the export.
  ASSERT_EQ(w["sheets"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(w["sheets"][i]["name"], names[i]);
  int formulas = 0, arrays = 0;
  for (const auto& sheet : w["sheets"])
    for (const auto& c : sheet["cells"]) {
      formulas += c.contains("formula");
      if (c.contains("array")) {
        ++arrays;
        // A cell with an array range must also have a formula text.
        EXPECT_FALSE(c["formula"].get<std::string>().empty());
      }
    }
  EXPECT_GT(formulas, 400);
  EXPECT_GT(arrays, 0);
}

}  // namespace
