// Formula tokens ↔ text: the decoder's texts and failure texts, the encoder's tokens, precedence,
// signs, strings and errors, and the function table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formula/decode_formula.h"
#include "formula/encode_formula.h"
#include "formula/function_table.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace {

using namespace xls;

std::string Decode(const Bytes& t, int col = 0, int row = 0, TExcelVersion v = xvExcel97,
                   const TFormulaTextCallback* cb = nullptr, size_t length = SIZE_MAX) {
  return Utf16ToUtf8(DecodeFormulaTokens(v, t, length == SIZE_MAX ? t.size() : length, 0, col, row,
                                         cb, TLocaleSettings::English(), kCodePageWindowsLatin1));
}

Bytes Encode(const std::string& text, TEncodeLookups lookups = {}) {
  return TEncodeFormula(std::move(lookups)).Encode(Utf8ToUtf16(text));
}

std::string EncodeError(const std::string& text, TEncodeLookups lookups = {}) {
  try {
    Encode(text, std::move(lookups));
  } catch (const EXLSError& e) {
    return e.what();
  }
  return "no error";
}

TEST(FunctionTableTest, RowsAndCounts) {
  int macro = 0, fixed = 0, fixedOne = 0, open = 0;
  for (int i = 0; i < kFunctionCount; ++i) {
    const TFunctionInfo* f = FunctionByIndex(i);
    ASSERT_NE(f, nullptr);
    macro += f->MacroOnly();
    fixed += f->FixedCount();
    fixedOne += f->FixedCount() && f->MinArgs == 1;
    open += f->MaxArgs == TFunctionInfo::kOpenArgs;
  }
  EXPECT_EQ(macro, 133);
  // MID, ROUNDUP and ROUNDDOWN are fixed-count functions (Excel stores them so).
  EXPECT_EQ(fixed, 165);
  EXPECT_EQ(fixedOne, 83);
  EXPECT_EQ(open, 36);
  EXPECT_EQ(FunctionByIndex(381), nullptr);
  EXPECT_EQ(FunctionIndexByName(u"ROUND"), 27);
  EXPECT_EQ(FunctionIndexByName(u"ISHYPERLINK"), 380);
  EXPECT_EQ(FunctionIndexByName(u"round"), -1);  // callers upper-case first
  // Classes the encoder needs for INDEX, SUMPRODUCT, OFFSET and ROWS.
  EXPECT_EQ(FunctionByIndex(29)->ParamClass(0), ocReference);
  EXPECT_EQ(FunctionByIndex(29)->ReturnClass, ocReference);
  EXPECT_EQ(FunctionByIndex(228)->ParamClass(5), ocArray);
  EXPECT_EQ(FunctionByIndex(78)->ParamClass(0), ocReference);
  EXPECT_EQ(FunctionByIndex(78)->ParamClass(1), ocValue);
  EXPECT_EQ(FunctionByIndex(76)->ParamClass(0), ocArray);
}

TEST(DecodeFormulaTest, TokensToText) {
  struct Case {
    Bytes Tokens;
    std::string Text;
  } cases[] = {
      {{0x24, 0, 0, 0x00, 0xC0}, "A1"},
      {{0x24, 0, 0, 0x00, 0x00}, "$A$1"},
      {{0x24, 0, 0, 0x00, 0x40}, "A$1"},
      {{0x24, 0, 0, 0x00, 0x80}, "$A1"},
      {{0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x05, 0x03}, "1+2*3"},
      {{0x1E, 1, 0, 0x1E, 2, 0, 0x03, 0x15, 0x1E, 3, 0, 0x05}, "(1+2)*3"},
      {{0x1E, 50, 0, 0x14}, "50%"},
      {{0x44, 0, 0, 0, 0xC0, 0x13}, "-A1"},
      // A unary plus is shown, as Excel shows it.
      {{0x44, 0, 0, 0, 0xC0, 0x12}, "+A1"},
      {{0x1E, 0x40, 0x9C}, "40000"},
      {{0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5"},
      {{0x1D, 1, 0x1D, 0, 0x0E}, "TRUE<>FALSE"},
      {{0x1C, 0x07, 0x1C, 0x2A, 0x1C, 0x99, 0x08, 0x08}, "#DIV/0!&#N/A&#???"},
      // A string with a quote in it: the quote is doubled, as typed.
      {{0x17, 4, 0, 'a', '"', 'b', ','}, "\"a\"\"b,\""},
      // SUM with one argument as a sum attribute; IF with its if and goto attributes.
      {{0x25, 0, 0, 2, 0, 0, 0xC0, 0, 0xC0, 0x19, 0x10, 0, 0}, "SUM(A1:A3)"},
      {{0x44, 0, 0,    0, 0xC0, 0x19, 0x02, 4, 0, 0x1E, 1, 0, 0x19, 0x08,
        3,    0, 0x1E, 2, 0,    0x19, 0x08, 3, 0, 0x42, 3, 1, 0},
       "IF(A1,1,2)"},
      {{0x1E, 1, 0, 0x41, 15, 0}, "SIN(1)"},
      {{0x1E, 1, 0, 0x41, 0x7D, 0x01}, "?<381>?(1)"},
      {{0x1E, 1, 0, 0x16, 0x42, 2, 27, 0}, "ROUND(1,)"},
      {{}, "[ERROR]"},
      {{0x03}, "<Val missing>"},
      {{0x13}, "<Val missing>"},
      {{0x02, 0, 0, 0, 0}, "Unknown ptg[02]"},
      {{0x1E, 1, 0, 0x80}, "Unknown ptg[80]"},
      {{0x1E, 1, 0, 0x18, 0x55}, "Unknown eptg[55]"},
      {{0x2A, 0, 0, 0, 0}, "#REF!"},
      // A 0x00 byte ends the stream.
      {{0x1E, 7, 0, 0x00, 0x03}, "7"},
      // Tokens cut short never read past the buffer.
      {{0x24, 0, 0}, "Truncated ptg[24]"},
      {{0x17, 200, 1, 'a', 0}, "Truncated ptg[17]"},
      {{0x19, 0x04, 0xFF, 0xFF}, "Truncated ptg[19]"},
      {{0x22, 2}, "Truncated ptg[22]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.Tokens), c.Text) << c.Text;
}

TEST(DecodeFormulaTest, RelativeReferencesAndStrings) {
  // Offsets -1, -1 from C3 give B2; an area of offsets in both corners.
  EXPECT_EQ(Decode({0x2C, 0xFF, 0xFF, 0xFF, 0xC0}, 2, 2), "B2");
  EXPECT_EQ(Decode({0x2D, 0, 0, 1, 0, 0, 0x80, 1, 0xC0}, 1, 4), "$A5:C6");
  // A string of 200 16-bit characters is read whole and the next token follows it.
  Bytes s = {0x17, 200, 1};
  for (int i = 0; i < 200; ++i) s.insert(s.end(), {static_cast<uint8_t>('a' + i % 26), 0});
  s.insert(s.end(), {0x1E, 1, 0, 0x08});
  const std::string text = Decode(s);
  EXPECT_EQ(text.size(), 2 + 200 + 2);
  EXPECT_EQ(text.substr(text.size() - 2), "&1");
}

TEST(DecodeFormulaTest, ArrayConstantsNamesAnd3D) {
  // {1,"x";TRUE,#N/A}: two columns, two rows after the tokens.
  Bytes t = {0x60, 0, 0, 0, 0, 0, 0, 0};
  const size_t length = t.size();
  t.insert(t.end(), {1, 1, 0, 0x01, 0, 0, 0, 0, 0,    0,    0xF0, 0x3F, 0x02, 1, 0, 0, 'x', 0x04,
                     1, 0, 0, 0,    0, 0, 0, 0, 0x10, 0x2A, 0,    0,    0,    0, 0, 0, 0});
  EXPECT_EQ(Decode(t, 0, 0, xvExcel97, nullptr, length), "{1,\"x\";TRUE,#N/A}");
  Bytes bad = {0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
  EXPECT_EQ(Decode(bad, 0, 0, xvExcel97, nullptr, 8), "Bad element ID#7 in array");

  // Without a callback, names and 3-D references have placeholders.
  EXPECT_EQ(Decode({0x43, 1, 0, 0, 0}), "[EXTERNNAME]");
  EXPECT_EQ(Decode({0x59, 0, 0, 1, 0, 0, 0}), "[EXTERNNAME X]");
  EXPECT_EQ(Decode({0x3A, 0, 0, 0, 0, 0, 0xC0}), "[ExternSheet]A1");
  const TFormulaTextCallback cb = [](int kind, int index, int a, int, int) -> std::u16string {
    if (kind == kTextRefIndex && a < 0) return index == 0 ? u"Data!" : u"'My Data'!";
    if (kind == kTextRefIndex) return u"MYFUNC";
    if (kind == kTextDefinedName) return a == 2 ? u"Beta" : u"Alpha";
    return u"?";
  };
  EXPECT_EQ(Decode({0x3C, 0, 0, 0, 0, 0, 0}, 0, 0, xvExcel97, &cb), "Data!#REF!");
  EXPECT_EQ(Decode({0x3B, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, 0, 0, xvExcel97, &cb),
            "'My Data'!$A$1:$B$2");
  EXPECT_EQ(Decode({0x43, 2, 0, 0, 0}, 0, 0, xvExcel97, &cb), "Beta");
  // A user-defined function: its name is the first argument of function 255.
  EXPECT_EQ(Decode({0x39, 0, 0, 1, 0, 0, 0, 0x1E, 1, 0, 0x1E, 2, 0, 0x42, 3, 0xFF, 0}, 0, 0,
                   xvExcel97, &cb),
            "MYFUNC(1,2)");
}

TEST(DecodeFormulaTest, SheetNamesAreQuotedWhenNeeded) {
  struct Case {
    std::u16string Name, Text;
  } cases[] = {{u"Sheet1", u"Sheet1"},  {u"My Sheet", u"'My Sheet'"},
               {u"Bob's", u"'Bob''s'"}, {u"2024", u"'2024'"},
               {u"A1", u"'A1'"},        {u"R1C1", u"'R1C1'"},
               {u"Q-1", u"'Q-1'"},      {u"Données", u"Données"},
               {u"_data.x", u"_data.x"}};
  for (const Case& c : cases) EXPECT_EQ(QuoteSheetName(c.Name), c.Text) << Utf16ToUtf8(c.Name);
  EXPECT_EQ(SheetRangeText(u"Jan", u"Mar"), u"Jan:Mar");
  EXPECT_EQ(SheetRangeText(u"Jan 1", u"Mar"), u"'Jan 1:Mar'");
}

TEST(EncodeFormulaTest, TextToTokens) {
  struct Case {
    std::string Text;
    Bytes Tokens;
  } cases[] = {
      {"1+2*3", {0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x05, 0x03}},
      {"2^3^2", {0x1E, 2, 0, 0x1E, 3, 0, 0x07, 0x1E, 2, 0, 0x07}},
      // Comparisons bind loosest: A1=(B1+1).
      {"A1=B1+1", {0x44, 0, 0, 0, 0xC0, 0x44, 0, 0, 1, 0xC0, 0x1E, 1, 0, 0x03, 0x0B}},
      // A sign applies to its operand only, and binds tighter than ^.
      {"-A1+B1", {0x44, 0, 0, 0, 0xC0, 0x13, 0x44, 0, 0, 1, 0xC0, 0x03}},
      {"-2^2", {0x1E, 2, 0, 0x13, 0x1E, 2, 0, 0x07}},
      {"2^-1", {0x1E, 2, 0, 0x1E, 1, 0, 0x13, 0x07}},
      {"A1*-B1", {0x44, 0, 0, 0, 0xC0, 0x44, 0, 0, 1, 0xC0, 0x13, 0x05}},
      {"--1", {0x1E, 1, 0, 0x13, 0x13}},
      {"+1", {0x1E, 1, 0, 0x12}},
      {"50%", {0x1E, 50, 0, 0x14}},
      {"A1%*2", {0x44, 0, 0, 0, 0xC0, 0x14, 0x1E, 2, 0, 0x05}},
      {"(A1+B1)*2", {0x44, 0, 0, 0, 0xC0, 0x44, 0, 0, 1, 0xC0, 0x03, 0x15, 0x1E, 2, 0, 0x05}},
      {"((1))", {0x1E, 1, 0, 0x15, 0x15}},
      {"1&\"a\"<>\"b\"", {0x1E, 1, 0, 0x17, 1, 1, 'a', 0, 0x08, 0x17, 1, 1, 'b', 0, 0x0E}},
      {"1.5", {0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"65535", {0x1E, 0xFF, 0xFF}},
      {"70000", {0x1F, 0, 0, 0, 0, 0, 0x17, 0xF1, 0x40}},
      {"\"abc\"", {0x17, 3, 1, 'a', 0, 'b', 0, 'c', 0}},
      {"\"a\"\"b\"", {0x17, 3, 1, 'a', 0, '"', 0, 'b', 0}},
      {"true", {0x1D, 1}},
      {"#N/A", {0x1C, 0x2A}},
      {"$A$1", {0x44, 0, 0, 0, 0}},
      // SUM takes references; ROUND is a fixed-count function; PI has no arguments.
      {"sum(a1:b2)", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x42, 1, 4, 0}},
      {"ROUND(A1,2)", {0x44, 0, 0, 0, 0xC0, 0x1E, 2, 0, 0x41, 27, 0}},
      {"PI()", {0x41, 19, 0}},
      {"IF(A1,,2)", {0x44, 0, 0, 0, 0xC0, 0x16, 0x1E, 2, 0, 0x42, 3, 1, 0}},
      // Arrays for SUMPRODUCT, a reference for INDEX's first argument and for ROWS an array.
      {"SUMPRODUCT(A1:A2*B1:B2)", {0x65, 0, 0, 1,    0, 0,    0xC0, 0,    0xC0, 0x65, 0, 0,
                                   1,    0, 1, 0xC0, 1, 0xC0, 0x05, 0x42, 1,    228,  0}},
      {"INDEX(A1:B2,1,2)",
       {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x1E, 1, 0, 0x1E, 2, 0, 0x42, 3, 29, 0}},
      {"ROWS(A1:A3)", {0x65, 0, 0, 2, 0, 0, 0xC0, 0, 0xC0, 0x41, 76, 0}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.Text), c.Tokens) << c.Text;
}

TEST(EncodeFormulaTest, TextSurvivesTokensAndBack) {
  const char* texts[] = {
      "IF(SUM(A1,B1)>4,MAX(A1,B1,C1),0)",
      "CONCATENATE(\"a,b\",\"c\")",
      "\"say \"\"hi\"\"\"&A1",
      "-A1+B1",
      "(A1+B1)*-C1%",
      "A1=B1+1",
      "VLOOKUP($A$1,B2:C10,2,FALSE)",
      "SUM((A1:B2,D4))",
      "A1:B2 B1:C3",
      "ROUND(-2.5E-7,3)",
      "OFFSET(A1,1,1,2,2)",
      "DATEDIF(A1,B1,\"d\")",
  };
  for (const char* text : texts) {
    const Bytes tokens = Encode(text);
    EXPECT_EQ(Decode(tokens), text);
  }
}

// Texts Excel shows that come back from their tokens and the values of their array constants:
// array constants of every value type, whole columns and rows, leading unary plus.
TEST(EncodeFormulaTest, ArrayConstantsWholeRowsAndSignsComeBack) {
  const char* texts[] = {
      "ERROR.TYPE({1,2,3})",
      "SUM({1,2;3,4})",
      "{-100,20,30}",
      "{\"text\"}",
      "INDEX({TRUE,FALSE;#N/A,\"a\"\"b\"},2,1)",
      "{0.5,-0.25}+{1;2}&{\"x\"}",
      "SUM(A:A)",
      "SUM($A:$C,D:D)",
      "SUM(1:1)",
      "SUM(3:5)",
      "SUM($3:$5)",
      "+C1/B1*A1",
      "+(A1*B1)+C1",
      "-+1",
  };
  for (const char* text : texts) {
    TEncodeFormula encoder;
    const Bytes tokens = encoder.Encode(Utf8ToUtf16(text));
    Bytes stored = tokens;
    stored.insert(stored.end(), encoder.Extra().begin(), encoder.Extra().end());
    EXPECT_EQ(Decode(stored, 0, 0, xvExcel97, nullptr, tokens.size()), text);
  }
  // {1,2;3,4} as SUM's argument: an array-class token, then its value block (columns and rows
  // less one, each value with its type byte). As a value argument it is of the value class.
  TEncodeFormula encoder;
  EXPECT_EQ(encoder.Encode(u"SUM({1,2;3,4})"), (Bytes{0x60, 0, 0, 0, 0, 0, 0, 0, 0x42, 1, 4, 0}));
  Bytes block = {1, 1, 0};
  for (uint8_t high : {0xF0, 0x00, 0x08, 0x10}) {
    block.insert(block.end(), {0x01, 0, 0, 0, 0, 0, 0});
    block.insert(block.end(), {high, static_cast<uint8_t>(high == 0xF0 ? 0x3F : 0x40)});
  }
  EXPECT_EQ(encoder.Extra(), block);
  EXPECT_EQ(encoder.Encode(u"ERROR.TYPE({\"ab\",TRUE,#REF!})")[0], 0x40);
  EXPECT_EQ(encoder.Extra(), (Bytes{2, 0, 0, 0x02, 2, 0,    1,    'a', 0, 'b', 0, 0x04, 1, 0, 0,
                                    0, 0, 0, 0,    0, 0x10, 0x17, 0,   0, 0,   0, 0,    0, 0}));
  // Each Encode starts without values.
  encoder.Encode(u"1+2");
  EXPECT_TRUE(encoder.Extra().empty());
  // A whole column or row as tokens: rows 1 to 65536, columns A to IV.
  EXPECT_EQ(Encode("A:A"), (Bytes{0x45, 0, 0, 0xFF, 0xFF, 0, 0xC0, 0, 0xC0}));
  EXPECT_EQ(Encode("$2:$2"), (Bytes{0x45, 1, 0, 1, 0, 0, 0x40, 0xFF, 0x40}));
}

TEST(EncodeFormulaTest, Errors) {
  const std::string prefix = "Error in formula ";
  // An array constant of 257 columns: one more than its value block can count.
  std::string tooWide = "{1";
  for (int i = 0; i < 256; ++i) tooWide += ",1";
  tooWide += "}";
  struct Case {
    std::string Text, Message;
  } cases[] = {
      {"1.2.3", prefix + "1.2.3\rInvalid constant 1.2.3"},
      {"SUM(A1", prefix + "SUM(A1\rClosing paranthese missing in function"},
      {"GET.CELL(1,A1)", prefix + "GET.CELL(1,A1)\rInvalid function name GET.CELL"},
      {"\"abc", prefix + "\"abc\rMissing quote characther in string \"abc"},
      {"\"" + std::string(256, 'x') + "\"",
       prefix + "\"" + std::string(256, 'x') + "\"\rStrings can have max 255 characthers"},
      {"MyName", prefix + "MyName\rUnknown name MYNAME"},
      {"FOO(1)", prefix + "FOO(1)\rUnknown name FOO(1)"},
      {"[Book1.xlsSheet1!A1", prefix + "[Book1.xlsSheet1!A1\rEnclosing characther ] missing"},
      {"[]Sheet1!A1", prefix + "[]Sheet1!A1\rInvalid filename "},
      {std::string(64, '-') + "1", prefix + std::string(64, '-') + "1\rTo many unary operators"},
      // Array constants: rows of one length, of numbers, strings, booleans and errors only.
      {"{1,2;3}", prefix + "{1,2;3}\rInvalid array constant {1,2;3}: its rows differ in length"},
      {"{1,A1}", prefix + "{1,A1}\rInvalid array constant {1,A1}: a value is not a number, string, "
                          "boolean or error"},
      {"{1,,2}", prefix + "{1,,2}\rInvalid array constant {1,,2}: a value is not a number, string, "
                          "boolean or error"},
      {"SUM({1,2)", prefix + "SUM({1,2)\rInvalid array constant {1,2): a value must be followed "
                             "by a separator"},
      {"{1,2", prefix + "{1,2\rInvalid array constant {1,2: the closing brace is missing"},
      {tooWide, prefix + tooWide + "\rInvalid array constant " + tooWide + ": it is too large"},
      {"1+", prefix + "1+\rOperand missing at the end"},
      // Deep nesting and very long texts end in an error, not in a stack overflow.
      {std::string(257, '(') + "1" + std::string(257, ')'),
       prefix + std::string(257, '(') + "1" + std::string(257, ')') +
           "\rFormula is nested more than 256 levels deep"},
      {"1" + std::string(2048, '%'),
       prefix + "1" + std::string(2048, '%') + "\rFormula is nested more than 2048 levels deep"},
      {"1" + std::string(8192, '+') + "1", "Formula is longer than 8192 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeError(c.Text), c.Message) << c.Text;
  EXPECT_EQ(Encode(std::string(63, '-') + "1").size(), 3u + 63u);
  EXPECT_EQ(Encode(std::string(255, '(') + "1" + std::string(255, ')')).size(), 3u + 255u);
  EXPECT_EQ(Encode("1" + std::string(2047, '%')).size(), 3u + 2047u);
  std::string sum = "1";
  for (int i = 0; i < 2047; ++i) sum += "+1";
  EXPECT_EQ(Encode(sum).size(), 2048u * 3u + 2047u);
  // The fuzzer's text of some 2,000 nested parentheses (after its two control bytes).
  std::ifstream in(std::string(XLSB_FIXTURES_DIR) + "/formula/encode-deep-nesting.bin",
                   std::ios::binary);
  ASSERT_TRUE(in);
  const std::string found((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THROW(TEncodeFormula().Encode(Latin1ToUtf16(std::string_view(found).substr(2))),
               EXLSError);
  // The buffer's capacity bounds the tokens.
  uint8_t small[4];
  TEncodeFormula encoder;
  EXPECT_THROW(encoder.Encode(u"1+2", small, sizeof small), EXLSError);
  try {
    encoder.Encode(u"1+2", small, sizeof small);
  } catch (const EXLSError& e) {
    EXPECT_STREQ(e.what(), "Formula buffer overflow.");
  }
}

TEST(EncodeFormulaTest, NamesAndSheetsThroughTheLookups) {
  TEncodeLookups lookups;
  lookups.Name = [](std::u16string_view n) { return n == u"BETA" ? 1 : -1; };
  std::u16string askedSheet;
  lookups.External = [&](std::u16string_view path, std::u16string_view file, std::u16string_view,
                         std::u16string_view sheet, int& position, int& refIndex) {
    askedSheet = sheet;
    if (!path.empty() || !file.empty()) return false;
    position = 1;
    refIndex = 3;
    return true;
  };
  EXPECT_EQ(Encode("Beta", lookups), (Bytes{0x43, 2, 0, 0, 0}));
  EXPECT_EQ(Encode("Sheet2!A1", lookups), (Bytes{0x5A, 3, 0, 0, 0, 0, 0xC0}));
  EXPECT_EQ(Encode("SUM('My ''Data'''!A1:B2)", lookups),
            (Bytes{0x3B, 3, 0, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x42, 1, 4, 0}));
  EXPECT_EQ(askedSheet, u"My 'Data'");
}

}  // namespace
