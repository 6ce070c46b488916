// Formula cells from text: shown as text, written so that the program opening the file
// calculates them (LibreOffice recalculates on load and gives the values back as CSV).
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "support/test_io.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

struct TFormulaCase {
  const char* Text;
  const char* Value;  // as LibreOffice's CSV shows it (a boolean result as 1 or 0)
};

// A1=2, A2=3, A3=4, B1=10, B2=20, B3=30, C1="x,y", C2=TRUE.
const TFormulaCase kCases[] = {
    {"A1=A2-1", "1"},                           // comparison looser than -
    {"1+A2*2^2", "13"},                         // ^ before *, * before +
    {"-A1+B1", "8"},                            // the sign applies to A1 only
    {"-A1^2", "4"},                             // unary minus before ^
    {"2^-1", "0.5"},                            // sign after an operator
    {"B1*-A1", "-20"},                          // sign after an operator
    {"2^3^2", "64"},                            // left-associative
    {"50%*B2", "10"},                           // percent
    {"A1%", "0.02"},                            // percent of a reference
    {"IF(SUM(A1,A2)>4,MAX(A1,A2,A3),0)", "4"},  // nested calls with several arguments
    {"CONCATENATE(\"a,b\",\"c\")", "a,bc"},     // a separator inside a string
    {"\"say \"\"hi\"\"\"", "say \"hi\""},       // doubled quotes
    {"LEN(C1)&\"!\"", "3!"},                    // text result
    {"SUMPRODUCT(A1:A3,B1:B3)", "200"},         // array arguments
    {"SUMPRODUCT((A1:A3>2)*B1:B3)", "50"},      // array expression
    {"INDEX(B1:B3,2)", "20"},                   // reference argument
    {"SUM(OFFSET(A1,1,1,2,1))", "50"},          // a reference result used as a reference
    {"ROWS(A1:A3)+COLUMNS(A1:B1)", "5"},        // array-class arguments
    {"VLOOKUP(3,A1:B3,2,FALSE)", "20"},         // lookup in a range
    {"ROUND(PI(),2)", "3.14"},                  // fixed-count functions
    {"AND(C2,NOT(FALSE))", "1"},                // booleans
    {"SUM(A1:A3 A2:B3)", "7"},                  // intersection
    {"ISNA(#N/A)", "1"},                        // error constant
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void FillValues(TSheet& sheet) {
  const double numbers[3][2] = {{2, 10}, {3, 20}, {4, 30}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) sheet.AddFloatCell(c, r, 15, numbers[r][c]);
  sheet.SetCellText(2, 0, u"x,y");
  sheet.AddBooleanCell(2, 1, 15, true);
}

TEST(SetCellFormulaTest, ShowsTextAndAnEmptyResult) {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  FillValues(sheet);
  sheet.SetCellFormula(4, 0, u"=sum(a1:a3)*-2");
  EXPECT_EQ(sheet.FormattedText(4, 0), u"");
  EXPECT_EQ(sheet.CellText(4, 0), u"");
  wb.ShowFormulas = true;
  EXPECT_EQ(sheet.CellText(4, 0), u"SUM(A1:A3)*-2");
  EXPECT_EQ(sheet.FormattedText(4, 0), u"SUM(A1:A3)*-2");
  EXPECT_EQ(sheet.FormattedTextUtf8(sheet.CellAt(4, 0)), "SUM(A1:A3)*-2");
  // A formula that cannot be encoded leaves the cell as it was.
  EXPECT_THROW(sheet.SetCellFormula(4, 0, u"SUM(A1"), EXLSError);
  EXPECT_EQ(sheet.CellText(4, 0), u"SUM(A1:A3)*-2");
  EXPECT_THROW(sheet.SetCellFormula(4, 1, u"  "), EXLSError);
  EXPECT_FALSE(sheet.CellAt(4, 1));
}

TEST(SetCellFormulaTest, ShowFormulasGivesTheTextOfReadFormulas) {
  // A number formula cell with its result: the result by default, the text with ShowFormulas.
  // The cell is added as the reader adds it, which gives the workbook its formula service first.
  TXLSWorkbook wb;
  InstallFormulaService(wb);
  TSheet& sheet = wb.Sheets()[0];
  const uint8_t tokens[] = {0x44, 0, 0, 0, 0xC0, 0x1E, 1, 0, 0x03};  // A1+1
  sheet.AddNumberFormulaCell(1, 0, 15, tokens, 3.0);
  EXPECT_EQ(sheet.CellText(1, 0), u"3");
  wb.ShowFormulas = true;
  EXPECT_EQ(sheet.CellText(1, 0), u"A1+1");
  EXPECT_EQ(sheet.FormattedText(1, 0), u"A1+1");
}

TEST(SetCellFormulaTest, ShowFormulasGivesTheTextOfAWorkbookReadFromAFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("xlsb_showformulas_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::u16string file = Utf8ToUtf16((dir / "formulas.xls").string());
  {
    TXLSWorkbook wb;
    TSheet& sheet = wb.Sheets()[0];
    FillValues(sheet);
    sheet.SetCellFormula(4, 0, u"=sum(a1:a3)*-2");
    sheet.SetCellFormula(4, 1, u"IF(C2,\"a\"&C1,#N/A)");
    wb.Filename = file;
    wb.WriteFile();
  }
  TXLSWorkbook wb;
  wb.Filename = file;
  wb.ReadFile();
  // The read gave the workbook its formula service: the texts come from it.
  EXPECT_NE(wb.FormulaService(), nullptr);
  wb.ShowFormulas = true;
  TSheet& sheet = wb.Sheets()[0];
  EXPECT_EQ(sheet.CellText(4, 0), u"SUM(A1:A3)*-2");
  EXPECT_EQ(sheet.FormattedTextUtf8(sheet.CellAt(4, 1)), "IF(C2,\"a\"&C1,#N/A)");
  EXPECT_EQ(sheet.CellText(4, 1), sheet.FormulaText(sheet.CellAt(4, 1)));
  // A cleared workbook holds no formula and has no service until one can exist again.
  wb.ClearWorkbook();
  EXPECT_EQ(wb.FormulaService(), nullptr);
  fs::remove_all(dir);
}

TEST(SetCellFormulaTest, LibreOfficeCalculatesTheWrittenFormulas) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const fs::path dir = fs::temp_directory_path() / ("xlsb_setformula_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path xls = dir / "formulas.xls";
  {
    TXLSWorkbook wb;
    TSheet& sheet = wb.Sheets()[0];
    FillValues(sheet);
    for (size_t i = 0; i < std::size(kCases); ++i)
      sheet.SetCellFormula(4, static_cast<int>(i), Utf8ToUtf16(kCases[i].Text));
    wb.Filename = Utf8ToUtf16(xls.string());
    wb.WriteFile();
  }
  const std::string cmd = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" +
                          dir.string() +
                          "/profile --headless --convert-to csv formulas.xls >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto rows = xls::test::ParseCsv(ReadFile(dir / "formulas.csv"));
  ASSERT_GE(rows.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    ASSERT_GE(rows[i].size(), 5u) << i;
    EXPECT_EQ(rows[i][4], kCases[i].Value) << kCases[i].Text;
  }
  fs::remove_all(dir);
}

}  // namespace
