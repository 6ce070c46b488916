// Validations and conditional formats against other programs: a workbook built through the API
// read by LibreOffice and Gnumeric, the files those programs wrote from it read back here, and
// the corpus's Excel exports (XML Spreadsheet 2003) compared with what the reader finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "extras/cond_formats.h"
#include "extras/data_validation.h"
#include "platform/codec.h"
#include "rules_test_support.h"
#include "support/test_io.h"
#include "workbook/sheet.h"

namespace xls {
namespace {

namespace fs = std::filesystem;
using test::OfIds;
using test::ReadFromMemory;
using test::SheetRecords;
using test::WriteToMemory;
using ::testing::HasSubstr;

// The literal list as typed, quotes included. BuildRules sets it on the list validation, and the
// LibreOffice case expects it back unchanged from the file that program wrote.
const std::u16string kList = u"\"Karen,Donna,Vito,Other\"";

// A list validation with its messages on A1:A10, a whole-number validation on D1:D10 (between 1
// and the cell left of it), and a conditional format on B1:B10 with three conditions, each with
// a font, a border and a fill.
void BuildRules(TSheet& sheet) {
  // For r = 0..9 the cells at (1, r) and (2, r) get r * 2 and r. These give the conditions on
  // column B, and the whole-number bound taken from column C, values to compare.
  for (int r = 0; r < 10; ++r) {
    sheet.AddFloatCell(1, r, 15, r * 2);
    sheet.AddFloatCell(2, r, 15, r);
  }
  TDataValidation& list = Validations(sheet).Add();
  // Areas are added as first column, first row, last column, last row, so (0, 0, 0, 9) is A1:A10
  // and (3, 0, 3, 9) below is D1:D10.
  list.Areas().Add(0, 0, 0, 9);
  list.SetValidationType(vtList);
  list.SetExpression1(kList);
  list.InputTitle = u"Name";
  list.InputMsg = u"Pick one of the four";
  list.ErrorTitle = u"Unknown";
  list.ErrorMsg = u"Not in the list";
  TDataValidation& whole = Validations(sheet).Add();
  whole.Areas().Add(3, 0, 3, 9);
  whole.SetValidationType(vtInteger);
  whole.SetValidationOperator(vopBetween);
  whole.SetExpression1(u"1");
  // "C1" is relative: counted from the base cell D1, it names the cell left of each validated
  // cell. LibreOffice shows it as [.C1] and Gnumeric as IV1.
  whole.SetExpression2(u"C1");

  TConditionalFormat& f = ConditionalFormats(sheet).Add();
  f.Areas().Add(1, 0, 1, 9);
  TCondFmtData& c1 = f.Condition1();
  // Condition 1 compares each cell's value with the bounds 2 and 8. Condition 2 compares it with
  // C1*2, which stays relative to B1, so LibreOffice shows [.C1]*2 and Gnumeric B1*2.
  c1.SetCompOperator(coBetween);
  c1.SetFormula1(u"2");
  c1.SetFormula2(u"8");
  c1.FmtFont().SetFontStyle({xfsBold});
  c1.FmtFont().SetColor(static_cast<TExcelColor>(10));  // red
  c1.FmtBorder().SetStyle(cfsTop, cbsThin);
  c1.FmtBorder().SetColor(cfsTop, static_cast<TExcelColor>(12));  // blue
  c1.FmtPattern().SetFillPattern(fpPattern1);
  c1.FmtPattern().SetBackColor(static_cast<TExcelColor>(13));  // yellow
  TCondFmtData& c2 = f.Condition2();
  c2.SetCompOperator(coGreater);
  c2.SetFormula1(u"C1*2");
  c2.FmtFont().SetFontStyle({xfsItalic});
  c2.FmtBorder().SetStyle(cfsBottom, cbsDouble);
  c2.FmtPattern().SetFillPattern(fpPattern1);
  c2.FmtPattern().SetBackColor(static_cast<TExcelColor>(42));
  TCondFmtData& c3 = f.Condition3();
  // Turning CompareCell off makes condition 3 a formula condition: Formula1 is a true/false
  // formula rather than a bound.
  c3.SetCompareCell(false);
  c3.SetFormula1(u"MOD(B1,4)=0");
  c3.FmtFont().SetUnderline(xulSingle);
  c3.FmtBorder().SetStyle(cfsLeft, cbsMedium);
  c3.FmtPattern().SetFillPattern(fpPattern1);
  c3.FmtPattern().SetBackColor(static_cast<TExcelColor>(22));
}

struct TTempDir {
  TTempDir() {
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/xlsb-rules-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the directory can't be
    // removed.
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string ReadText(const std::string& path) {
  // A missing or unreadable file gives an empty string, and the callers assert on that before they
  // look inside it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HasProgram(const char* name) {
  // The shell's command -v exits with 0 only when the program is found on PATH; its output is
  // thrown away.
  return test::RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1").Status == 0;
}

// The API's workbook written to dir/rules.xls.
std::string WriteBuiltWorkbook(const std::string& dir) {
  TXLSWorkbook wb;
  // A new workbook's sheet 0 takes the rules. The conversions and the checked-in peer files all
  // start from this same workbook.
  BuildRules(wb.Sheets().Items(0));
  const Bytes file = WriteToMemory(wb);
  const std::string path = dir + "/rules.xls";
  // The bytes go out as they are. The name rules.xls fixes the output names the converters
  // produce, rules.fods in the LibreOffice case.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// The part of text from the first `from` on up to the first `to` after it (empty if absent).
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  // The end marker is searched from the start marker on, so an earlier `to` is passed over. The
  // result includes `from` but not `to`, and runs to the end of the text when `to` is absent. For
  // example, Section("a<x>b</x>c", "<x>", "</x>") gives "<x>b".
  const size_t a = text.find(from);
  if (a == std::string::npos) return {};
  const size_t b = text.find(to, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(RulePeers, LibreOfficeReadsTheValidationListAndTheConditionalStyles) {
  if (!HasProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  TTempDir dir;
  // --convert-to fods writes the output next to the input with the same base name, as rules.fods
  // in dir.
  const std::string xls = WriteBuiltWorkbook(dir.path);
  // A profile of its own, so that a LibreOffice already running does not take the job.
  const test::TCommandResult r = test::RunCommand(
      "cd " + dir.path + " && timeout 180 soffice -env:UserInstallation=file://" + dir.path +
      "/profile --headless --convert-to fods --outdir " + dir.path + " " + xls + " 2>&1");
  const std::string fods = ReadText(dir.path + "/rules.fods");
  // An empty result means the conversion failed, and the command's combined output is printed to
  // show why.
  ASSERT_FALSE(fods.empty()) << r.Out;

  // The list, one item each, with its prompt and alert.
  const std::string list =
      Section(fods, "<table:content-validation table:name=\"val1\"", "</table:content-validation>");
  // The literal list comes back as one in-list call holding each item separately. The quotes are
  // escaped as &quot; and the items are separated by ";".
  EXPECT_THAT(list, HasSubstr("of:cell-content-is-in-list(&quot;Karen&quot;;&quot;Donna&quot;;"
                              "&quot;Vito&quot;;&quot;Other&quot;)"));
  EXPECT_THAT(list, HasSubstr("table:base-cell-address=\"Sheet1.A1\""));
  EXPECT_THAT(
      Section(list, "<table:help-message", "</table:help-message>"),
      ::testing::AllOf(HasSubstr("table:title=\"Name\""), HasSubstr("Pick one of the four")));
  EXPECT_THAT(Section(list, "<table:error-message", "</table:error-message>"),
              ::testing::AllOf(HasSubstr("table:title=\"Unknown\""), HasSubstr("Not in the list"),
                               HasSubstr("table:message-type=\"stop\"")));
  // The whole number's bound: the cell left of each validated cell.
  EXPECT_THAT(fods, HasSubstr("of:cell-content-is-whole-number() and "
                              "cell-content-is-between(1,[.C1])\""));

  // The conditions over B1:B10, relative references counted from B1.
  const std::string formats =
      Section(fods, "<calcext:conditional-format ", "</calcext:conditional-format>");
  // The conditional format's target keeps the full B1:B10 range, and each condition's value checks
  // one operator and its formulas.
  EXPECT_THAT(formats, HasSubstr("calcext:target-range-address=\"Sheet1.B1:Sheet1.B10\""));
  EXPECT_THAT(formats, HasSubstr("calcext:value=\"between(2,8)\""));
  EXPECT_THAT(formats, HasSubstr("calcext:value=\"&gt;[.C1]*2\""));
  EXPECT_THAT(formats, HasSubstr("calcext:value=\"formula-is(MOD([.B1];4)=0)\""));
  // Their styles: font, border and fill of each.
  auto style = [&](int k) {
    // Each condition's style is found by its display name, which ends in the condition's number k.
    // The section runs to the end of that style element.
    return Section(fods, "style:display-name=\"Excel_CondFormat_1_1_" + std::to_string(k) + "\"",
                   "</style:style>");
  };
  EXPECT_THAT(style(1), ::testing::AllOf(HasSubstr("fo:font-weight=\"bold\""),
                                         HasSubstr("fo:color=\"#ff0000\""),
                                         HasSubstr("fo:border-top=\"0.74pt solid #0000ff\""),
                                         HasSubstr("fo:background-color=\"#ffff00\"")));
  // The double bottom border and the fill colour set on condition 2 are checked. Condition 3's
  // fill colour is only checked to be present.
  EXPECT_THAT(style(2), ::testing::AllOf(HasSubstr("fo:font-style=\"italic\""),
                                         HasSubstr("fo:border-bottom=\"2.49pt double"),
                                         HasSubstr("fo:background-color=\"#ccffcc\"")));
  EXPECT_THAT(style(3), ::testing::AllOf(HasSubstr("style:text-underline-style=\"solid\""),
                                         HasSubstr("fo:border-left=\"1.76pt solid"),
                                         HasSubstr("fo:background-color=")));
}

TEST(RulePeers, GnumericReadsTheSameRules) {
  if (!HasProgram("ssconvert")) GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
  TTempDir dir;
  const std::string xls = WriteBuiltWorkbook(dir.path);
  const test::TCommandResult r =
      test::RunCommand("timeout 180 ssconvert " + xls + " " + dir.path +
                       "/rules.gnumeric 2>&1 && zcat -f " + dir.path + "/rules.gnumeric");
  const std::string& xml = r.Out;
  // Only the first 2000 characters are printed when the XML is missing, which keeps a failure
  // short.
  ASSERT_THAT(xml, HasSubstr("<gnm:Workbook")) << xml.substr(0, 2000);
  // Gnumeric keeps an expression relative to A1: "IV1" at D1 is the cell left of it.
  const std::string whole =
      Section(xml, "Type=\"GNM_VALIDATION_TYPE_AS_INT\"", "</gnm:Validation>");
  EXPECT_THAT(whole, HasSubstr("Operator=\"GNM_VALIDATION_OP_BETWEEN\""));
  EXPECT_THAT(whole, HasSubstr("<gnm:Expression0>1</gnm:Expression0>"));
  EXPECT_THAT(whole, HasSubstr("<gnm:Expression1>IV1</gnm:Expression1>"));
  // The list's alert and prompt (Gnumeric keeps the first item of a literal list only, from
  // LibreOffice's files as well).
  const std::string list =
      Section(xml, "Type=\"GNM_VALIDATION_TYPE_IN_LIST\"", "</gnm:StyleRegion>");
  EXPECT_THAT(list, HasSubstr("Title=\"Unknown\" Message=\"Not in the list\""));
  EXPECT_THAT(list, HasSubstr("<gnm:Expression0>&quot;Karen"));
  EXPECT_THAT(list, HasSubstr("<gnm:InputMessage Title=\"Name\" Message=\"Pick one of the four\""));

  // Each of the three conditions is found by the Operator attribute Gnumeric writes for it. Its
  // section takes in the expressions and the style written inside the condition.
  const std::string between = Section(xml, "<gnm:Condition Operator=\"0\">", "</gnm:Condition>");
  EXPECT_THAT(between, ::testing::AllOf(HasSubstr("<gnm:Expression0>2</gnm:Expression0>"),
                                        HasSubstr("<gnm:Expression1>8</gnm:Expression1>"),
                                        HasSubstr("Bold=\"1\""), HasSubstr("Fore=\"FFFF:0:0\""),
                                        HasSubstr("<gnm:Top Style=\"1\" Color=\"0:0:FFFF\""),
                                        HasSubstr("Shade=\"1\"")));
  const std::string greater = Section(xml, "<gnm:Condition Operator=\"4\">", "</gnm:Condition>");
  EXPECT_THAT(greater,
              ::testing::AllOf(HasSubstr("<gnm:Expression0>B1*2</gnm:Expression0>"),
                               HasSubstr("Italic=\"1\""), HasSubstr("<gnm:Bottom Style=\"6\"")));
  const std::string formula = Section(xml, "<gnm:Condition Operator=\"8\">", "</gnm:Condition>");
  // As with IV1 above, Gnumeric's expressions are relative to A1. B1 taken from the base cell B1
  // is therefore shown as A1, and C1*2 as B1*2.
  EXPECT_THAT(formula,
              ::testing::AllOf(HasSubstr("<gnm:Expression0>mod(A1,4)=0</gnm:Expression0>"),
                               HasSubstr("Underline=\"1\""), HasSubstr("<gnm:Left Style=\"2\"")));
}

// Files LibreOffice and Gnumeric wrote from the workbook BuildRules makes.
TEST(RuleFiles, OtherWritersFilesReadAsBuiltAndAreWrittenBackUnchanged) {
  // One file each other program wrote from BuildRules's workbook, with what that writer changed
  // along the way.
  struct TCase {
    const char* file;
    std::u16string list;  // what the writer kept of the literal list
    size_t listAt;        // the list validation's position
    bool fillInFore;      // the writer keeps a solid fill's colour as the foreground colour
  } cases[] = {
      {"libreoffice_rules.xls", kList, 0, false},
      {"gnumeric_rules.xls", u"\"Karen\"", 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(XLSB_SOURCE_DIR) + "/tests/extras/data/" + c.file;
    std::ifstream in(path, std::ios::binary);
    // A missing data file gives empty bytes, which the assertion below reports together with its
    // path.
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty()) << path;
    TXLSWorkbook wb;
    ReadFromMemory(wb, file);
    TSheet& sheet = wb.Sheets().Items(0);

    TDataValidations& validations = Validations(sheet);
    ASSERT_EQ(validations.Count(), 2u);
    // The validations are taken by position, and the writers order them differently. The
    // whole-number validation is the other of the two, at 1 - listAt.
    const TDataValidation& list = validations[c.listAt];
    EXPECT_EQ(list.ValidationType(), vtList);
    EXPECT_EQ(list.Expression1(), c.list);
    EXPECT_EQ(list.Areas()[0], (TCellArea{0, 0, 0, 9}));
    EXPECT_EQ(list.InputTitle, u"Name");
    EXPECT_EQ(list.InputMsg, u"Pick one of the four");
    EXPECT_EQ(list.ErrorTitle, u"Unknown");
    EXPECT_EQ(list.ErrorMsg, u"Not in the list");
    const TDataValidation& whole = validations[1 - c.listAt];
    EXPECT_EQ(whole.ValidationType(), vtInteger);
    EXPECT_EQ(whole.ValidationOperator(), vopBetween);
    EXPECT_EQ(whole.Expression1(), u"1");
    EXPECT_EQ(whole.Expression2(), u"C1");

    TConditionalFormats& formats = ConditionalFormats(sheet);
    ASSERT_EQ(formats.Count(), 1u);
    TConditionalFormat& f = formats[0];
    EXPECT_EQ(f.Areas()[0], (TCellArea{1, 0, 1, 9}));
    EXPECT_EQ(f.Condition1().CompOperator(), coBetween);
    EXPECT_EQ(f.Condition1().Formula1(), u"2");
    EXPECT_EQ(f.Condition1().Formula2(), u"8");
    EXPECT_TRUE(f.Condition1().FmtFont().FontStyle().Contains(xfsBold));
    EXPECT_EQ(f.Condition1().FmtFont().Color(), static_cast<TExcelColor>(10));
    EXPECT_EQ(f.Condition1().FmtBorder().Style(cfsTop), cbsThin);
    const TCondFmtPattern& fill = f.Condition1().FmtPattern();
    EXPECT_EQ(fill.FillPattern(), fpPattern1);
    // A writer that keeps the solid fill's colour as the foreground is checked on ForeColor, the
    // others on BackColor. Both must hold the colour 13 that BuildRules set.
    EXPECT_EQ(c.fillInFore ? fill.ForeColor() : fill.BackColor(), static_cast<TExcelColor>(13));
    EXPECT_EQ(f.Condition2().CompOperator(), coGreater);
    EXPECT_EQ(f.Condition2().Formula1(), u"C1*2");
    EXPECT_TRUE(f.Condition2().FmtFont().FontStyle().Contains(xfsItalic));
    EXPECT_EQ(f.Condition2().FmtBorder().Style(cfsBottom), cbsDouble);
    EXPECT_FALSE(f.Condition3().CompareCell());
    EXPECT_EQ(f.Condition3().Formula1(), u"MOD(B1,4)=0");
    EXPECT_EQ(f.Condition3().FmtFont().Underline(), xulSingle);
    EXPECT_EQ(f.Condition3().FmtBorder().Style(cfsLeft), cbsMedium);

    // Nothing changed: the records are written back as the other program wrote them.
    const std::initializer_list<uint16_t> ids = {BIFFRECID_CONDFMT, BIFFRECID_CF, BIFFRECID_DVAL,
                                                 BIFFRECID_DV};
    // The rule records of the file as read are compared with those of the same workbook written by
    // this library, having changed nothing.
    const auto before = OfIds(SheetRecords(file), ids);
    const auto after = OfIds(SheetRecords(WriteToMemory(wb)), ids);
    // Equal totals alone would let one kind of record stand in for another, which is why each id
    // is compared on its own below.
    ASSERT_EQ(after.size(), before.size());
    // Groups may change places (conditional formats before validations): compare by id.
    for (uint16_t id : ids) {
      const auto a = OfIds(before, {id});
      const auto b = OfIds(after, {id});
      ASSERT_EQ(a.size(), b.size()) << id;
      // Within one id the records must match by position, body for body.
      for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].Body, b[k].Body) << id << " #" << k;
    }
  }
}

// --- The corpus's Excel exports ------------------------------------------------------------

// A formula text with its cell references in R1C1 form relative to the base cell, as Excel's
// XML export writes them ("C1*2" at B1 gives "RC[1]*2"). Texts in quotes stay.
std::string ToR1C1(const std::string& text, int baseCol, int baseRow) {
  // The text is split at every double quote. Parts outside quotes go through convert and parts
  // inside are copied as they are. The quotes themselves are put back in place.
  std::string out;
  bool quoted = false;
  size_t plain = 0;
  auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  // A reference: "$" or not, one or two capital letters, "$" or not, digits; not inside a word,
  // and not followed by a letter, digit, "_", "(" or "!" (a function or a sheet name).
  auto convert = [&](const std::string& part) {
    std::string result;
    size_t last = 0;
    for (size_t at = 0; at < part.size(); ++at) {
      // A match can only start at the beginning of a word. A letter preceded by a word character
      // or "$" can't start a reference, so the "G" in "LOG10" is never one.
      if (at > 0 && (word(part[at - 1]) || part[at - 1] == '$')) continue;
      size_t k = at;
      const bool colAbs = part[k] == '$';
      if (colAbs) ++k;
      const size_t letters = k;
      while (k < part.size() && upper(part[k]) && k - letters < 2) ++k;
      if (k == letters) continue;
      const std::string colText = part.substr(letters, k - letters);
      const bool rowAbs = k < part.size() && part[k] == '$';
      if (rowAbs) ++k;
      const size_t digits = k;
      while (k < part.size() && digit(part[k])) ++k;
      if (k == digits) continue;
      // Text that goes on as a word, or is followed by "(" or "!", is a name, a function or a
      // sheet, not a reference. "LN10(" stays as it is.
      if (k < part.size() && (word(part[k]) || part[k] == '(' || part[k] == '!')) continue;
      result += part.substr(last, at - last);
      int col = 0;
      // The letters are read in base 26 and made 0-based. "C" gives 3 - 1 = 2, and "AB" gives 1 *
      // 26 + 2 - 1 = 27.
      for (char ch : colText) col = col * 26 + (ch - 'A' + 1);
      --col;
      const int row = std::stoi(part.substr(digits, k - digits)) - 1;
      // An absolute part keeps its 1-based number. A relative part equal to the base gives the
      // bare letter, and any other gives the bracketed offset. For example, row 3 from base row 4
      // gives "R[-1]".
      auto axis = [](char letter, bool absolute, int value, int base) {
        if (absolute) return std::string(1, letter) + std::to_string(value + 1);
        if (value == base) return std::string(1, letter);
        return std::string(1, letter) + "[" + std::to_string(value - base) + "]";
      };
      result += axis('R', rowAbs, row, baseRow) + axis('C', colAbs, col, baseCol);
      last = k;
      // Setting at to k - 1 makes the loop's ++at continue right after the reference, and `last`
      // marks where the next copied stretch of text begins.
      at = k - 1;
    }
    return result + part.substr(last);
  };
  // The extra pass at k == text.size() flushes the last part. Every quote flips `quoted`, so a
  // doubled quote "" yields an empty part and the state ends as it was.
  for (size_t k = 0; k <= text.size(); ++k) {
    if (k == text.size() || text[k] == '"') {
      const std::string part = text.substr(plain, k - plain);
      out += quoted ? part : convert(part);
      if (k < text.size()) out += '"';
      quoted = !quoted;
      plain = k + 1;
    }
  }
  return out;
}

// "R1C1:R10C2" (or "C2", "R3") of an area.
std::string AreaR1C1(const TCellArea& a) {
  // A range spanning every row is written by columns ("C2"), and one spanning every column by rows
  // ("R3"). Otherwise both row and column are given.
  const bool wholeCols = a.Row1 == 0 && a.Row2 == kMaxAreaRow;
  const bool wholeRows = a.Col1 == 0 && a.Col2 == kMaxAreaCol;
  auto one = [&](int col, int row) {
    if (wholeCols) return "C" + std::to_string(col + 1);
    if (wholeRows) return "R" + std::to_string(row + 1);
    return "R" + std::to_string(row + 1) + "C" + std::to_string(col + 1);
  };
  const std::string first = one(a.Col1, a.Row1);
  const std::string last = one(a.Col2, a.Row2);
  // A single cell is written once: A1 gives "R1C1", and B1:B10 gives "R1C2:R10C2".
  return first == last ? first : first + ":" + last;
}

std::string AreasR1C1(const TCellAreas& areas) {
  std::string out;
  // Areas are joined with commas, in the order the model holds them.
  for (const TCellArea& a : areas) out += (out.empty() ? "" : ",") + AreaR1C1(a);
  return out;
}

// The text of the first <tag> element of a block, entities decoded.
std::string Element(const std::string& block, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t a = block.find(open);
  if (a == std::string::npos) return {};
  const size_t b = block.find("</" + tag + ">", a);
  // When the close tag is missing, substr is asked for more than is left and takes the rest of the
  // block.
  return test::DecodeXmlText(block.substr(a + open.size(), b - a - open.size()));
}

// Each block runs from an opening "<tag" up to its close tag, the close tag left out. The next
// search starts one character on, and the first opening tag without a close tag ends the list.
std::vector<std::string> Blocks(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  for (size_t at = text.find("<" + tag); at != std::string::npos;
       at = text.find("<" + tag, at + 1)) {
    const size_t end = text.find("</" + tag + ">", at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

TEST(RuleCorpus, ValidationsAndConditionalFormatsMatchExcelsExport) {
  const fs::path corpus = XLSB_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // Indexed by the model's validation type masked to 0-7; the empty string stands for index 0.
  static const char* const kTypes[] = {"",     "Whole", "Decimal",    "List",
                                       "Date", "Time",  "TextLength", "Custom"};
  static const char* const kQualifiers[] = {"Between",        "NotBetween", "Equal",
                                            "NotEqual",       "Greater",    "Less",
                                            "GreaterOrEqual", "LessOrEqual"};
  int workbooks = 0, validations = 0, validationsMatched = 0, formats = 0, formatsMatched = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const std::string oracle = entry.path().string();
    // Each Excel export is named after its workbook with ".xml" added, so stripping the last four
    // characters gives the .xls file to read.
    if (!oracle.ends_with(".xls.xml")) continue;
    const std::string xml = ReadText(oracle);
    // Exports without validations or conditional formats don't count towards the number of
    // workbooks compared.
    if (xml.find("<DataValidation") == std::string::npos &&
        xml.find("<ConditionalFormatting") == std::string::npos)
      continue;
    ++workbooks;
    SCOPED_TRACE(oracle);
    const std::string xlsPath = oracle.substr(0, oracle.size() - 4);
    TXLSWorkbook wb;
    wb.Filename = Utf8ToUtf16(xlsPath);
    wb.ReadFile();
    const std::vector<std::string> worksheets = Blocks(xml, "Worksheet");
    // The export's worksheets and the model's sheets are paired by position, as far as the shorter
    // of the two.
    for (size_t s = 0; s < worksheets.size() && s < size_t(wb.Sheets().Count()); ++s) {
      TSheet& sheet = wb.Sheets().Items(static_cast<int>(s));
      const std::vector<std::string> expectedV = Blocks(worksheets[s], "DataValidation");
      TDataValidations& list = Validations(sheet);
      validations += static_cast<int>(expectedV.size());
      // Validations are also paired by position. Those beyond the model's count are still counted
      // in the total but never matched.
      for (size_t k = 0; k < expectedV.size() && k < list.Count(); ++k) {
        const TDataValidation& v = list[k];
        int col, row;
        v.BaseCell(col, row);
        const std::string& e = expectedV[k];
        const std::string min = Element(e, "Min"), value = Element(e, "Value");
        // A between or not-between validation with a Min element is compared on Min and Max; every
        // other validation is compared on Value. An absent Qualifier is accepted for any operator.
        const bool between =
            v.ValidationOperator() == vopBetween || v.ValidationOperator() == vopNotBetween;
        const bool match =
            Element(e, "Range") == AreasR1C1(v.Areas()) &&
            Element(e, "Type") == kTypes[v.ValidationType() & 7] &&
            (Element(e, "Qualifier").empty() ||
             Element(e, "Qualifier") == kQualifiers[v.ValidationOperator() & 7]) &&
            (between && !min.empty()
                 ? min == ToR1C1(Utf16ToUtf8(v.Expression1()), col, row) &&
                       Element(e, "Max") == ToR1C1(Utf16ToUtf8(v.Expression2()), col, row)
                 : value == ToR1C1(Utf16ToUtf8(v.Expression1()), col, row));
        validationsMatched += match;
        EXPECT_TRUE(match) << e;
      }
      const std::vector<std::string> expectedF = Blocks(worksheets[s], "ConditionalFormatting");
      TConditionalFormats& cf = ConditionalFormats(sheet);
      formats += static_cast<int>(expectedF.size());
      for (size_t k = 0; k < expectedF.size() && k < cf.Count(); ++k) {
        TConditionalFormat& f = cf[k];
        int col, row;
        f.BaseCell(col, row);
        const std::vector<std::string> conditions = Blocks(expectedF[k], "Condition");
        bool match = Element(expectedF[k], "Range") == AreasR1C1(f.Areas());
        for (size_t n = 0; n < conditions.size() && n < 3; ++n) {
          const TCondFmtData& c = f.Condition(n);
          const std::string qualifier = Element(conditions[n], "Qualifier");
          match = match &&
                  (c.CompareCell() ? qualifier == kQualifiers[(c.CompOperator() + 7) & 7]
                                   : qualifier.empty()) &&
                  Element(conditions[n], "Value1") == ToR1C1(Utf16ToUtf8(c.Formula1()), col, row) &&
                  Element(conditions[n], "Value2") == ToR1C1(Utf16ToUtf8(c.Formula2()), col, row);
        }
        formatsMatched += match;
        EXPECT_TRUE(match) << expectedF[k];
      }
    }
  }
  // The totals are printed, whatever the outcome, so that partial matches can be seen across the
  // corpus.
  std::cout << "rule oracles: " << workbooks << " workbooks, validations matched "
            << validationsMatched << "/" << validations << ", conditional formats matched "
            << formatsMatched << "/" << formats << "\n";
  // The skip comes after the loop, so a corpus whose exports hold no rules still gets reported as
  // skipped and not as passed.
  if (workbooks == 0)
    GTEST_SKIP() << "no workbook of the corpus has validations or conditional formats in its "
                    "Excel export";
}

TEST(RuleCorpus, FormulaTextsTurnIntoExcelsR1C1Form) {
  // The conversion the corpus comparison relies on, on the forms Excel's export uses.
  struct TCase {
    const char* a1;
    int col, row;
    const char* r1c1;
  } cases[] = {
      {"C1*2", 1, 0, "RC[1]*2"},
      {"MOD(B1,4)=0", 1, 0, "MOD(RC,4)=0"},
      {"$A$1:$A$9", 3, 3, "R1C1:R9C1"},
      {"A$1+$B2", 2, 4, "R1C[-2]+R[-3]C2"},
      {"\"B2,C3\"&LOG10(D5)", 0, 0, "\"B2,C3\"&LOG10(R[4]C[3])"},
      {"Sheet2!B2", 1, 1, "Sheet2!RC"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ToR1C1(c.a1, c.col, c.row), c.r1c1) << c.a1;
}

}  // namespace
}  // namespace xls
