// Data validations and conditional formats: the model's rules (option words, setters, formulas
// relative to their base cell), the DVAL/DV and CONDFMT/CF records read and written, damaged
// records, and the versions that can not hold them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "biff/biff_test_support.h"
#include "extras/cond_formats.h"
#include "extras/data_validation.h"
#include "formula/ptg.h"
#include "platform/message_handler.h"
#include "platform/record_cursor.h"
#include "rules_test_support.h"
#include "workbook/sheet.h"

namespace xls {
namespace {

using test::CfRecord;
using test::CondFmtRecord;
using test::DvalRecord;
using test::DvRecord;
using test::ErrorOf;
using test::OfIds;
using test::ReadFromMemory;
using test::ReadStreamBytes;
using test::SheetRecords;
using test::SheetStream;
using test::TRuleRec;
using test::WriteToMemory;
using ::testing::HasSubstr;

TSheet& FirstSheet(TXLSWorkbook& wb) {
  return wb.Sheets().Items(0);
}

// The option word a DV record of the validation is written with.
uint32_t WrittenWord(TDataValidations& list, TDataValidation& v) {
  // A DV body begins with the option word, so its first four bytes show the word the writer would
  // emit for v.
  return GetU32(list.DvBody(v).data());
}

// A value-class reference in the offset form: row and column counted from the base cell.
Bytes RefN(int16_t rowOffset, int8_t colOffset) {
  // Five bytes: the token id with its value class, the row offset as 16 bits, the column offset
  // byte, and the high byte of kRelFlags marking both parts relative. RefN(0, -1) gives row bytes
  // 00 00 and column byte 0xFF.
  return {static_cast<uint8_t>(kPtgRefN + kPtgValueClass), static_cast<uint8_t>(rowOffset),
          static_cast<uint8_t>(static_cast<uint16_t>(rowOffset) >> 8),
          static_cast<uint8_t>(colOffset), static_cast<uint8_t>((kRelFlags >> 8))};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The characters of a formula that is one string token (8- or 16-bit), else "(no string)".
std::u16string StringToken(const Bytes& t) {
  // t[1] is the character count and bit 0 of t[2] marks 16-bit characters. Any token whose size
  // isn't exactly 3 plus the characters' bytes is refused. For example, a 16-character 8-bit
  // string has size 19.
  if (t.size() < 3 || t[0] != kPtgStr) return u"(no string)";
  const bool wide = t[2] & 1;
  if (t.size() != 3u + t[1] * (wide ? 2u : 1u)) return u"(no string)";
  std::u16string out;
  for (size_t k = 0; k < t[1]; ++k)
    out += wide ? static_cast<char16_t>(GetU16(t.data() + 3 + 2 * k)) : char16_t{t[3 + k]};
  return out;
}

const Bytes kInt2 = {kPtgInt, 2, 0};
const Bytes kInt8 = {kPtgInt, 8, 0};
const Bytes kGreater = {kPtgGT};

struct TMessages {
  TMessages() {
    // The previous handler is kept so the destructor can put it back and later tests see no
    // collected messages.
    before = SetMessageHandler([this](const std::u16string& t) { texts.push_back(t); });
  }
  ~TMessages() { SetMessageHandler(before); }
  std::vector<std::u16string> texts;
  TMessageHandler before;
};

// --- Option words --------------------------------------------------------------------------

TEST(ValidationOptionWord, RebuiltFromThePropertiesOnlyWhenChanged) {
  TXLSWorkbook wb;
  TDataValidations& list = Validations(FirstSheet(wb));
  struct TCase {
    const char* what;
    void (*change)(TDataValidation&);
    uint32_t word;
  } cases[] = {
      {"unchanged", [](TDataValidation&) {}, 0},
      {"list", [](TDataValidation& v) { v.SetValidationType(vtList); }, 0x002C0183},
      // The literal-list bit goes with the list type.
      {"list then integer",
       [](TDataValidation& v) {
         v.SetValidationType(vtList);
         v.SetValidationType(vtInteger);
       },
       0x002C0101},
      {"date, info, less or equal, drop-down suppressed only",
       [](TDataValidation& v) {
         v.SetValidationType(vtDate);
         v.SetValidationStyle(vsInfo);
         v.SetValidationOperator(vopLessEqual);
         v.SetOptions({voSupressDropDown});
       },
       0x00700224},
      {"warning, not between, no options",
       [](TDataValidation& v) {
         v.SetValidationStyle(vsWarning);
         v.SetValidationOperator(vopNotBetween);
         v.SetOptions({});
       },
       0x00100010},
  };
  for (const TCase& c : cases) {
    // Each case gets a fresh validation, so no change carries over from one case to the next. A
    // validation that was never changed writes the word 0.
    TDataValidation& v = list.Add();
    c.change(v);
    EXPECT_EQ(WrittenWord(list, v), c.word) << c.what;
    // Writing twice must give the same word, which shows that writing doesn't alter the
    // validation. OptionWord then has to agree with what was written.
    EXPECT_EQ(WrittenWord(list, v), c.word) << c.what << ", written again";
    EXPECT_EQ(v.OptionWord(), c.word) << c.what;
  }
}

TEST(ValidationOptionWord, ReadBitsOutsideThePropertiesStayWhenChanged) {
  // Input method mode (bits 10-17) and the literal-list bit as read.
  const uint32_t read = 0x00300000 | 0x0000AC00 | 0x80 | 0x100 | 0x40000 | 3;
  TXLSWorkbook wb;
  ReadStreamBytes(
      wb,
      SheetStream({{BIFFRECID_DVAL, DvalRecord(1)},
                   {BIFFRECID_DV, DvRecord(read, {u"", u"", u"", u""}, {}, {}, {{0, 0, 0, 0}})}}));
  TDataValidations& list = Validations(FirstSheet(wb));
  ASSERT_EQ(list.Count(), 1u);
  TDataValidation& v = list[0];
  EXPECT_EQ(v.ValidationType(), vtList);
  EXPECT_EQ(v.ValidationOperator(), vopNotEqual);
  EXPECT_EQ(v.Options(), (TValidationOptions{voAllowEmptyCells, voShowPromptBox}));
  // With no property changed, the word read is written back whole, bits the properties don't cover
  // included.
  EXPECT_EQ(WrittenWord(list, v), read) << "unchanged: written as read";
  v.SetValidationStyle(vsWarning);
  // Changing the style only adds 0x10 here. The input method bits and the literal-list bit that
  // were read stay as they were.
  EXPECT_EQ(WrittenWord(list, v), read | 0x10);
}

// --- DV records ----------------------------------------------------------------------------

TEST(ValidationRecords, AnEmptyValidationWritesFourBytesPerText) {
  TXLSWorkbook wb;
  TDataValidations& list = Validations(FirstSheet(wb));
  TDataValidation& v = list.Add();
  const Bytes body = list.DvBody(v);
  // option word, 4 texts of 4 bytes, two empty formulas, no areas
  ASSERT_EQ(body.size(), 4u + 16 + 4 + 4 + 2);
  for (size_t at = 4; at < 20; at += 4) EXPECT_EQ(GetU32(body.data() + at), 1u) << at;
}

TEST(ValidationRecords, TextsAreTrimmedAndCountZeroIsEmpty) {
  ByteWriter w;
  w.U32(0);
  // Texts are written in the order input title, error title, input message, error message.
  test::PutDvText(w, u"  Pick\x01", false);  // 8-bit characters
  w.U16(0);                                  // count 0, as Gnumeric writes it
  w.U8(0);
  test::PutDvText(w, u"\tChoose a name ");
  test::PutDvText(w, u"");
  // Two four-byte zeros make both formulas empty, and the two areas follow.
  for (int k = 0; k < 2; ++k) w.U32(0);
  test::PutAreas(w, {{1, 2, 1, 5}, {3, 0, 4, 0}});
  TXLSWorkbook wb;
  ReadStreamBytes(wb, SheetStream({{BIFFRECID_DVAL, DvalRecord(1)}, {BIFFRECID_DV, w.Buffer()}}));
  TDataValidations& list = Validations(FirstSheet(wb));
  ASSERT_EQ(list.Count(), 1u);
  const TDataValidation& v = list[0];
  // Leading spaces and the trailing control character are trimmed away. A count of 0 reads as an
  // empty text, like a written empty one.
  EXPECT_EQ(v.InputTitle, u"Pick");
  EXPECT_EQ(v.ErrorTitle, u"");
  EXPECT_EQ(v.InputMsg, u"Choose a name");
  EXPECT_EQ(v.ErrorMsg, u"");
  ASSERT_EQ(v.Areas().Count(), 2u);
  EXPECT_EQ(v.Areas()[0], (TCellArea{1, 2, 1, 5}));
  EXPECT_EQ(v.Areas()[1], (TCellArea{3, 0, 4, 0}));
}

TEST(ValidationRecords, FromFourThousandAndNinetySixAreasNoneIsRead) {
  ByteWriter w;
  w.Append(DvRecord(0, {u"", u"", u"", u""}, {}, {}, {}));
  // The area count is the last field of a record without areas, so dropping two bytes and
  // appending 4096 leaves a count with no area data behind it. The record still reads, with no
  // areas.
  w.Buffer().resize(w.Size() - 2);  // the area count goes last
  w.U16(4096);
  TXLSWorkbook wb;
  ReadStreamBytes(wb, SheetStream({{BIFFRECID_DVAL, DvalRecord(1)}, {BIFFRECID_DV, w.Buffer()}}));
  ASSERT_EQ(Validations(FirstSheet(wb)).Count(), 1u);
  EXPECT_EQ(Validations(FirstSheet(wb))[0].Areas().Count(), 0u);
}

// Damaged records: each gives the reader's error with its message, never a read past a record.
TEST(DamagedRuleRecords, GiveTheReadersErrors) {
  const Bytes dv = DvRecord(0, {u"a", u"", u"", u""}, kInt2, {}, {{0, 0, 0, 0}});
  Bytes badFlags = dv;
  // Offset 6 lies after the four-byte option word and the first text's two-byte count.
  badFlags[4 + 2] = 2;  // the first text's option byte
  Bytes longFormula = dv;
  // This offset is the formula 1 size field, after the option word and the four texts. A size of
  // 200 reaches past the record's end.
  PutU16(longFormula.data() + 4 + 5 + 12, 200);  // formula 1 size past the record
  Bytes manyAreas = CondFmtRecord(1, {{0, 0, 0, 0}});
  // Offset 12 holds the CONDFMT's area count. Announcing five while one area follows runs past the
  // record.
  PutU16(manyAreas.data() + 12, 5);
  const Bytes cf = CfRecord(1, 3, 0x003FFFFF, {}, kInt2, {});
  // The has-font flag is set while only 20 font bytes follow.
  Bytes shortFont = CfRecord(1, 3, 0x003FFFFF | kCfHasFont, Bytes(20, 0), {}, {});
  Bytes cfFormulaPast = cf;
  // Offset 2 is the CF's formula 1 size, the same field checked to be 0 in CondFmtWrite.
  PutU16(cfFormulaPast.data() + 2, 50);
  const std::vector<TCellArea> a1 = {{0, 0, 0, 0}};
  struct TCase {
    const char* what;
    std::vector<TRuleRec> records;
    const char* message;
  } cases[] = {
      {"DVAL announces two DVs, one follows",
       {{BIFFRECID_DVAL, DvalRecord(2)}, {BIFFRECID_DV, dv}},
       "Excpected record missing: DV"},
      {"DVAL without DVs", {{BIFFRECID_DVAL, DvalRecord(1)}}, "Excpected record missing: DV"},
      {"DV text option byte 2",
       {{BIFFRECID_DVAL, DvalRecord(1)}, {BIFFRECID_DV, badFlags}},
       "Unhandled string in DV"},
      {"DV formula longer than the record",
       {{BIFFRECID_DVAL, DvalRecord(1)}, {BIFFRECID_DV, longFormula}},
       "DV record"},
      {"DV cut in its areas",
       {{BIFFRECID_DVAL, DvalRecord(1)}, {BIFFRECID_DV, Bytes(dv.begin(), dv.end() - 3)}},
       "DV record"},
      {"DVAL too short", {{BIFFRECID_DVAL, Bytes(10, 0)}}, "DVAL record of 10 bytes"},
      {"CONDFMT announces 4 CFs",
       {{BIFFRECID_CONDFMT, CondFmtRecord(4, a1)}, {BIFFRECID_CF, cf}},
       "Bad number of CF records."},
      {"CONDFMT announces no CF",
       {{BIFFRECID_CONDFMT, CondFmtRecord(0, a1)}},
       "Bad number of CF records."},
      {"CONDFMT announces 2 CFs, one follows",
       {{BIFFRECID_CONDFMT, CondFmtRecord(2, a1)}, {BIFFRECID_CF, cf}},
       "Excpected record missing: CF"},
      {"CONDFMT with more areas than it holds",
       {{BIFFRECID_CONDFMT, manyAreas}, {BIFFRECID_CF, cf}},
       "CONDFMT record"},
      {"CF with a font block cut short",
       {{BIFFRECID_CONDFMT, CondFmtRecord(1, a1)}, {BIFFRECID_CF, shortFont}},
       "CF record"},
      {"CF formula past the record",
       {{BIFFRECID_CONDFMT, CondFmtRecord(1, a1)}, {BIFFRECID_CF, cfFormulaPast}},
       "CF record"},
  };
  for (const TCase& c : cases) {
    TXLSWorkbook wb;
    // ErrorOf gives the exception's text, so each case must name both the generic read error and
    // its own record.
    const std::string error = ErrorOf([&] { ReadStreamBytes(wb, SheetStream(c.records)); });
    EXPECT_THAT(error, HasSubstr("Error on reading record")) << c.what;
    EXPECT_THAT(error, HasSubstr(c.message)) << c.what;
  }
}

// --- Reading and writing a sheet's rules ---------------------------------------------------

// A sheet as Excel writes it: a literal list and a custom formula; a conditional format over
// C1:C3 with a comparison (font and fill) and a formula (border).
std::vector<TRuleRec> ExcelRules() {
  // A literal list as one 8-bit string token: three items separated by zero characters, 16
  // characters in all, 19 bytes with the token header.
  const Bytes list = {kPtgStr, 16,  0,   'K', 'a', 'r', 'e', 'n', 0,  'D',
                      'o',     'n', 'n', 'a', 0,   'V', 'i', 't', 'o'};
  // C2>0 with B2:B5 as base: the column one right of the base.
  const Bytes custom = Concat({RefN(0, 1), {kPtgInt, 0, 0}, kGreater});
  Bytes font(kCfFontSize, 0);
  // Set together, these font bytes must read back as a bold font of colour 10. The 0xFFFFFFFF at
  // 64 is what a height of 0 writes, as CondFmtSetters shows.
  PutU32(font.data() + 64, 0xFFFFFFFF);
  PutU16(font.data() + 72, 700);
  PutU32(font.data() + 80, 10);
  PutU32(font.data() + 88, 0x18);
  PutU32(font.data() + 92, 1);
  PutU32(font.data() + 96, 1);
  PutU16(font.data() + 116, 1);
  const Bytes pattern = {0x00, 0x04, 0x2A, 0x20};  // solid, foreground 42, background 64
  Bytes border(kCfBorderSize, 0);
  PutU16(border.data(), 0x0200);  // top: medium
  PutU32(border.data() + 2, 0x00000000 | (12u << 16));
  // A bit cleared from 0x003FFFFF marks a part the condition sets. Condition 1 clears fill pattern
  // and foreground, so the background reads as unassigned. Condition 2 clears only the top border.
  const uint32_t flags1 = 0x003FFFFF & ~(kCfFillPattern | kCfForeColor);
  const uint32_t flags2 = 0x003FFFFF & ~kCfTopBorder;
  return {
      {BIFFRECID_CONDFMT, CondFmtRecord(2, {{2, 0, 2, 2}})},
      {BIFFRECID_CF, CfRecord(1, coBetween, flags1 | kCfHasFont | kCfHasPattern,
                              Concat({font, pattern}), kInt2, kInt8)},
      // B1>2 with C1 as base
      {BIFFRECID_CF,
       CfRecord(2, 0, flags2 | kCfHasBorder, border, Concat({RefN(0, -1), kInt2, kGreater}), {})},
      {BIFFRECID_DVAL, DvalRecord(2)},
      {BIFFRECID_DV, DvRecord(0x002C0183, {u"Pick", u"Oops", u"Choose a name", u"Not in list"},
                              list, {}, {{0, 0, 0, 0}})},
      {BIFFRECID_DV, DvRecord(0x000C0107, {u"", u"", u"", u""}, custom, {}, {{1, 1, 1, 4}})},
  };
}

TEST(RulesReadAndWritten, ExcelsRecordsShowAsTypedAndAreWrittenBackAsRead) {
  const std::vector<TRuleRec> rules = ExcelRules();
  TXLSWorkbook wb;
  ReadStreamBytes(wb, SheetStream(rules));
  TSheet& sheet = FirstSheet(wb);

  TDataValidations& validations = Validations(sheet);
  ASSERT_EQ(validations.Count(), 2u);
  EXPECT_EQ(validations[0].ValidationType(), vtList);
  EXPECT_EQ(validations[0].Expression1(), u"\"Karen,Donna,Vito\"");
  EXPECT_EQ(validations[0].InputMsg, u"Choose a name");
  EXPECT_EQ(validations[0].ErrorTitle, u"Oops");
  EXPECT_EQ(validations[1].ValidationType(), vtCustom);
  EXPECT_EQ(validations[1].Expression1(), u"C2>0");
  EXPECT_EQ(validations[1].Expression2(), u"");

  TConditionalFormats& formats = ConditionalFormats(sheet);
  ASSERT_EQ(formats.Count(), 1u);
  TConditionalFormat& f = formats[0];
  EXPECT_EQ(f.Areas()[0], (TCellArea{2, 0, 2, 2}));
  EXPECT_TRUE(f.Condition1().CompareCell());
  EXPECT_EQ(f.Condition1().CompOperator(), coBetween);
  EXPECT_EQ(f.Condition1().Formula1(), u"2");
  EXPECT_EQ(f.Condition1().Formula2(), u"8");
  EXPECT_EQ(f.Condition1().FmtFont().FontStyle(), TXFontStyles{xfsBold});
  EXPECT_EQ(f.Condition1().FmtFont().Color(), static_cast<TExcelColor>(10));
  EXPECT_EQ(f.Condition1().FmtPattern().FillPattern(), fpPattern1);
  EXPECT_EQ(f.Condition1().FmtPattern().ForeColor(), static_cast<TExcelColor>(42));
  EXPECT_FALSE(f.Condition1().FmtPattern().BackAssigned());
  EXPECT_FALSE(f.Condition2().CompareCell());
  EXPECT_EQ(f.Condition2().Formula1(), u"B1>2");
  EXPECT_TRUE(f.Condition2().FmtBorder().Assigned(cfsTop));
  EXPECT_FALSE(f.Condition2().FmtBorder().Assigned(cfsLeft));
  EXPECT_EQ(f.Condition2().FmtBorder().Style(cfsTop), cbsMedium);
  EXPECT_EQ(f.Condition2().FmtBorder().Color(cfsTop), static_cast<TExcelColor>(12));
  // Only two CFs follow the CONDFMT, so condition 3 isn't from the file.
  EXPECT_FALSE(f.Condition3().FromFile());

  // Unchanged, every record is written back byte for byte, in Excel's order.
  const std::vector<TRuleRec> written =
      OfIds(SheetRecords(WriteToMemory(wb)),
            {BIFFRECID_CONDFMT, BIFFRECID_CF, BIFFRECID_DVAL, BIFFRECID_DV});
  ASSERT_EQ(written.size(), rules.size());
  for (size_t k = 0; k < rules.size(); ++k) {
    EXPECT_EQ(written[k].Id, rules[k].Id) << k;
    EXPECT_EQ(written[k].Body, rules[k].Body) << k;
  }
}

TEST(RulesReadAndWritten, RecordsLeftUnreadByTheirGroupStayRecords) {
  // A DV past the DVAL's count is read as a validation (a rewrite counts it); a CF past the
  // CONDFMT's count is kept as it is.
  const Bytes dv = DvRecord(0, {u"", u"", u"", u""}, {}, {}, {{0, 0, 0, 0}});
  const Bytes cf = CfRecord(1, 3, 0x003FFFFF, {}, kInt2, {});
  const Bytes strayCf = CfRecord(1, 5, 0x003FFFFF, {}, kInt8, {});
  TXLSWorkbook wb;
  ReadStreamBytes(wb, SheetStream({{BIFFRECID_CONDFMT, CondFmtRecord(1, {{0, 0, 0, 0}})},
                                   {BIFFRECID_CF, cf},
                                   {BIFFRECID_CF, strayCf},
                                   {BIFFRECID_DVAL, DvalRecord(1)},
                                   {BIFFRECID_DV, dv},
                                   {BIFFRECID_DV, dv}}));
  // The second DV reads as a validation even though the DVAL announced one, so the count is 2.
  EXPECT_EQ(Validations(FirstSheet(wb)).Count(), 2u);
  const std::vector<TRuleRec> written =
      OfIds(SheetRecords(WriteToMemory(wb)),
            {BIFFRECID_CONDFMT, BIFFRECID_CF, BIFFRECID_DVAL, BIFFRECID_DV});
  // The stray CF keeps its place after its group. The DVAL is rewritten to count the two
  // validations, which is why its body changes.
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[2].Body, strayCf);
  EXPECT_EQ(written[3].Body, DvalRecord(2));
}

TEST(DamagedRuleRecords, EveryCutOfExcelsRecordsIsReadOrRefused) {
  // Each record cut at every length: the read ends with the reader's error or reads what is
  // there; nothing reads past a record.
  const std::vector<TRuleRec> rules = ExcelRules();
  int refused = 0;
  for (size_t r = 0; r < rules.size(); ++r) {
    // Every cut from 0 up to one byte short of the full body is tried, on each record in turn.
    for (size_t cut = 0; cut < rules[r].Body.size(); ++cut) {
      std::vector<TRuleRec> damaged = rules;
      damaged[r].Body.resize(cut);
      TXLSWorkbook wb;
      const std::string error = ErrorOf([&] { ReadStreamBytes(wb, SheetStream(damaged)); });
      // A cut that reads without error is acceptable; only a refusal must carry the reader's
      // error.
      if (error == "(no exception)") continue;
      ++refused;
      EXPECT_THAT(error, HasSubstr("Error on reading record")) << r << " cut at " << cut;
    }
  }
  // At least one cut must be refused, so the loop can't pass merely because nothing throws.
  EXPECT_GT(refused, 0);
}

// --- Formulas relative to the base cell ----------------------------------------------------

TEST(RuleFormulas, RelativeReferencesCountFromTheFirstAreasTopLeftCell) {
  TXLSWorkbook wb;
  TSheet& sheet = FirstSheet(wb);
  TDataValidation& v = Validations(sheet).Add();
  // The base is C3 (column 2, row 2). A1 is two rows and two columns up: row word 0xFFFE, column
  // word 0xC0FE with the relative bits. B2 is one up and one left: 0xFFFF and 0xC0FF.
  v.Areas().Add(2, 2, 3, 3);  // C3:D4
  v.SetValidationType(vtCustom);
  v.SetExpression1(u"=A1>B2");
  const Bytes& t = v.Formula1();
  ASSERT_GE(t.size(), 10u);
  EXPECT_EQ(BasePtg(t[0]), kPtgRefN);
  EXPECT_EQ(GetU16(t.data() + 1), 0xFFFE) << "row offset -2";
  EXPECT_EQ(GetU16(t.data() + 3), 0xC0FE) << "column offset -2, both relative";
  // Each RefN token is five bytes long, so the second one starts at t[5].
  EXPECT_EQ(BasePtg(t[5]), kPtgRefN);
  EXPECT_EQ(GetU16(t.data() + 6), 0xFFFF);
  EXPECT_EQ(GetU16(t.data() + 8), 0xC0FF);
  // The leading "=" is dropped, and the references show again as they were typed.
  EXPECT_EQ(v.Expression1(), u"A1>B2");

  // Absolute references stay as they are; an area with a relative corner takes offsets.
  v.SetExpression2(u"COUNTIF($A$1:$A$9,C3)+SUM(E5:$F$6)");
  EXPECT_EQ(v.Expression2(), u"COUNTIF($A$1:$A$9,C3)+SUM(E5:$F$6)");
  // A fully absolute area stays an ordinary area token, and so comes first in the formula.
  EXPECT_EQ(BasePtg(v.Formula2()[0]), kPtgArea);

  TConditionalFormat& f = ConditionalFormats(sheet).Add();
  f.Areas().Add(4, 9, 4, 12);  // E10:E13
  f.Areas().Add(1, 5, 1, 5);   // B6: the enclosing range starts at B6
  f.Condition1().SetCompareCell(false);
  f.Condition1().SetFormula1(u"B6=MAX($B$6:$E$13)");
  EXPECT_EQ(BasePtg(f.Condition1().FormulaTokens1()[0]), kPtgRefN);
  // B6 is the enclosing range's top-left, so its row offset is 0 even though the first area starts
  // at E10.
  EXPECT_EQ(GetU16(f.Condition1().FormulaTokens1().data() + 1), 0);
  EXPECT_EQ(f.Condition1().Formula1(), u"B6=MAX($B$6:$E$13)");
}

TEST(RuleFormulas, ALiteralListIsOneListOfItsItemsShownAsTyped) {
  TXLSWorkbook wb;
  TDataValidations& list = Validations(FirstSheet(wb));
  const std::u16string typed = u"\"Karen,Donna,Vito,Other\"";
  // Four items joined by zero characters: 5 + 1 + 5 + 1 + 4 + 1 + 5 = 22 characters.
  const std::u16string stored(u"Karen\0Donna\0Vito\0Other", 22);
  // The type set before the list, and after it.
  TDataValidation& before = list.Add();
  before.Areas().Add(0, 0, 0, 9);
  before.SetValidationType(vtList);
  before.SetExpression1(typed);
  TDataValidation& after = list.Add();
  after.Areas().Add(0, 0, 0, 9);
  after.SetExpression1(typed);
  after.SetValidationType(vtList);
  // Either order of setting the type and the list gives the same token, and both show the list as
  // typed.
  for (TDataValidation* v : {&before, &after}) {
    EXPECT_EQ(StringToken(v->Formula1()), stored);
    EXPECT_EQ(v->Expression1(), typed);
  }
  // A text that is no list of the list type stays a text.
  TDataValidation& text = list.Add();
  text.SetValidationType(vtTextLength);
  text.SetExpression1(u"\"a,b\"");
  // Outside the list type the quotes only enclose text, so the comma stays in the string.
  EXPECT_EQ(StringToken(text.Formula1()), u"a,b");
  EXPECT_EQ(list.Count(), 3u);
  // Setting an empty expression removes the formula.
  before.SetExpression1(u"");
  EXPECT_TRUE(before.Formula1().empty());
}

// --- Conditional format setters ------------------------------------------------------------

TEST(CondFmtSetters, ChangeTheirBitsAndAssignments) {
  TXLSWorkbook wb;
  TConditionalFormat& f = ConditionalFormats(FirstSheet(wb)).Add();
  TCondFmtData& c = f.Condition1();
  // A new condition's flags word at offset 6 starts as kCfNewFlags. Its operator is coEqual and it
  // has no formatting, so on its own it isn't written.
  EXPECT_EQ(GetU32(c.Header().data() + 6), kCfNewFlags);
  EXPECT_EQ(c.CompOperator(), coEqual);
  EXPECT_FALSE(c.HasFormatting());

  TCondFmtBorder& border = c.FmtBorder();
  border.SetStyle(cfsTop, cbsThin);
  border.SetStyle(cfsTop, cbsMedium);
  // The top side's style sits in bits 8 to 11 of the first word. A second SetStyle replaces the
  // first, so medium reads as 2.
  EXPECT_EQ((GetU16(border.Block().data()) >> 8) & 0x0F, 2);
  border.SetColor(cfsBottom, xcBlack);
  border.SetColor(cfsTop, static_cast<TExcelColor>(12));
  EXPECT_EQ(border.Color(cfsBottom), xcBlack);
  EXPECT_EQ(border.Color(cfsTop), static_cast<TExcelColor>(12));
  EXPECT_EQ(border.Color(cfsLeft), kCfNoColor);
  EXPECT_TRUE(border.Assigned(cfsTop));
  EXPECT_FALSE(border.Assigned(cfsBottom)) << "a colour alone assigns no side";
  // Clearing top's style leaves no side assigned, because bottom had only a colour.
  border.SetStyle(cfsTop, cbsNone);
  EXPECT_FALSE(border.AnyAssigned());

  TCondFmtFont& font = c.FmtFont();
  // A height of 0 assigns nothing.
  font.SetHeight20(0);
  EXPECT_FALSE(font.Assigned());
  font.SetFontStyle({xfsStrikeOut});
  EXPECT_TRUE(font.FontStyle().Contains(xfsStrikeOut));
  // The words at 68 and 88 change with the style set. Bold also writes weight 700 at 72.
  EXPECT_EQ(GetU32(font.Block().data() + 88), 0x1Au);
  font.SetFontStyle({xfsBold, xfsItalic});
  EXPECT_EQ(GetU16(font.Block().data() + 72), 700);
  EXPECT_EQ(GetU32(font.Block().data() + 68), 0x02u);
  EXPECT_EQ(GetU32(font.Block().data() + 88), 0x98u);
  font.SetHeight20(240);
  font.SetHeight20(0);
  // Clearing the height again puts 0xFFFFFFFF at 64, but the font stays assigned because its style
  // was set.
  EXPECT_TRUE(font.Assigned()) << "the style set before stays";
  EXPECT_EQ(GetU32(font.Block().data() + 64), 0xFFFFFFFFu);
  font.SetUnderline(xulDoubleAccount);
  EXPECT_EQ(font.Block()[76], 0x22);
  EXPECT_EQ(GetU32(font.Block().data() + 96), 0u);
  // Setting no colour writes 0xFFFFFFFF at offset 80.
  font.SetColor(kCfNoColor);
  EXPECT_EQ(GetU32(font.Block().data() + 80), 0xFFFFFFFFu);

  TCondFmtPattern& pattern = c.FmtPattern();
  struct TColorCase {
    TExcelColor color;
    bool assigned;
    uint16_t bits;
  } colors[] = {{static_cast<TExcelColor>(0), false, 0},
                {kCfNoColor, false, 0},
                {static_cast<TExcelColor>(13), true, 13},
                {static_cast<TExcelColor>(0x7F), true, 0x7F}};
  for (const TColorCase& k : colors) {
    pattern.SetForeColor(k.color);
    pattern.SetBackColor(k.color);
    EXPECT_EQ(pattern.ForeAssigned(), k.assigned) << int(k.color);
    EXPECT_EQ(pattern.BackAssigned(), k.assigned) << int(k.color);
    // The word at 2 holds the foreground in its low 7 bits and the background from bit 7 on. 13
    // gives 13 | 13 << 7 = 1677, and 0 or kCfNoColor leaves both unassigned with bits 0.
    EXPECT_EQ(GetU16(pattern.Block().data() + 2), k.bits | (k.bits << 7)) << int(k.color);
  }
  pattern.SetFillPattern(fpPattern3);
  // The fill pattern sits from bit 10 of the first word, so pattern 3 reads as 3 << 10 = 3072.
  EXPECT_EQ(GetU16(pattern.Block().data()), 3 << 10);
  EXPECT_TRUE(pattern.PatternAssigned());
}

TEST(CondFmtWrite, OnlyConditionsWithFormattingAreWritten) {
  TXLSWorkbook wb;
  TSheet& sheet = FirstSheet(wb);
  TConditionalFormats& formats = ConditionalFormats(sheet);
  TConditionalFormat& none = formats.Add();
  none.Areas().Add(0, 0, 3, 3);
  none.Condition1().SetFormula1(u"1");
  none.Condition2().SetFormula1(u"2");
  TConditionalFormat& noAreas = formats.Add();
  noAreas.Condition1().FmtPattern().SetFillPattern(fpPattern1);
  // A format whose conditions have no formatting writes nothing, and neither does a formatted one
  // without areas.
  EXPECT_FALSE(formats.AnyToWrite());
  EXPECT_TRUE(OfIds(SheetRecords(WriteToMemory(wb)), {BIFFRECID_CONDFMT, BIFFRECID_CF}).empty());

  // Condition 2 of three gives a fill: one CONDFMT announcing one CF; formula 1 set empty is
  // written with size 0.
  TConditionalFormat& one = formats.Add();
  one.Areas().Add(5, 7, 2, 1);  // corners in any order: C2:F8
  one.Condition2().SetCompOperator(coGreater);
  one.Condition2().SetFormula1(u"10");
  one.Condition2().SetFormula1(u"");
  one.Condition2().FmtPattern().SetBackColor(static_cast<TExcelColor>(20));
  const auto written = OfIds(SheetRecords(WriteToMemory(wb)), {BIFFRECID_CONDFMT, BIFFRECID_CF});
  ASSERT_EQ(written.size(), 2u);
  // The CONDFMT counts only the one CF written, and its area has its corners put in order as {2,
  // 1, 5, 7}.
  EXPECT_EQ(written[0].Body, CondFmtRecord(1, {{2, 1, 5, 7}}));
  const Bytes& cf = written[1].Body;
  // Only the header and the pattern block are written, since the font and border were never set.
  ASSERT_EQ(cf.size(), kCfHeaderSize + kCfPatternSize);
  EXPECT_EQ(cf[1], coGreater);
  EXPECT_EQ(GetU16(cf.data() + 2), 0) << "formula 1 size";
  // Setting the background clears only its bit from the new flags and adds the has-pattern flag.
  EXPECT_EQ(GetU32(cf.data() + 6), (kCfNewFlags & ~kCfBackColor) | kCfHasPattern);
}

// --- Versions --------------------------------------------------------------------------------

TEST(RuleVersions, ABiff5WriteLeavesThemOutWithOneWarningEach) {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets().Items(0);
  for (int k = 0; k < 2; ++k) {
    TDataValidation& v = Validations(sheet).Add();
    v.Areas().Add(0, k, 0, k);
    TConditionalFormat& f = ConditionalFormats(sheet).Add();
    f.Areas().Add(1, k, 1, k);
    f.Condition1().FmtFont().SetFontStyle({xfsBold});
  }
  wb.SetVersion(xvExcel50);
  // The collector has to exist before the write so that it catches the warnings.
  TMessages messages;
  const Bytes file = WriteToMemory(wb);
  EXPECT_TRUE(
      OfIds(SheetRecords(file), {BIFFRECID_CONDFMT, BIFFRECID_CF, BIFFRECID_DVAL, BIFFRECID_DV})
          .empty());
  int dval = 0, condfmt = 0;
  for (const std::u16string& t : messages.texts) {
    // Messages naming 0x01B2 are counted as the DVAL's and those naming 0x01B0 as the CONDFMT's.
    // Two of each kind must still give one warning each.
    dval += t.find(u"0x01B2") != std::u16string::npos;
    condfmt += t.find(u"0x01B0") != std::u16string::npos;
  }
  EXPECT_EQ(dval, 1);
  EXPECT_EQ(condfmt, 1);
}

TEST(RuleVersions, ABiff5WorkbookWrittenAsBiff8KeepsWhatItWasGiven) {
  TXLSWorkbook source;
  source.Sheets().Items(0).SetCellText(0, 0, u"x");
  source.SetVersion(xvExcel50);
  TXLSWorkbook wb;
  // A BIFF5 write followed by a read gives a workbook whose read version is Excel 5, and the
  // assertion makes sure of that.
  ReadFromMemory(wb, WriteToMemory(source));
  ASSERT_EQ(wb.ReadVersion(), xvExcel50);
  TSheet& sheet = wb.Sheets().Items(0);
  TDataValidation& v = Validations(sheet).Add();
  v.Areas().Add(0, 1, 0, 4);
  v.SetValidationType(vtList);
  v.SetExpression1(u"\"yes,no\"");
  v.InputMsg = u"Say yes or no";
  TConditionalFormat& f = ConditionalFormats(sheet).Add();
  f.Areas().Add(0, 1, 0, 4);
  f.Condition1().SetFormula1(u"\"yes\"");
  f.Condition1().FmtPattern().SetFillPattern(fpPattern1);
  // Switching to Excel 97 before writing lets the rules added after the read reach the file,
  // together with the cell read from the BIFF5 file.
  wb.SetVersion(xvExcel97);
  TXLSWorkbook back;
  ReadFromMemory(back, WriteToMemory(wb));
  TSheet& again = back.Sheets().Items(0);
  ASSERT_EQ(Validations(again).Count(), 1u);
  EXPECT_EQ(Validations(again)[0].Expression1(), u"\"yes,no\"");
  EXPECT_EQ(Validations(again)[0].InputMsg, u"Say yes or no");
  ASSERT_EQ(ConditionalFormats(again).Count(), 1u);
  EXPECT_EQ(ConditionalFormats(again)[0].Condition1().Formula1(), u"\"yes\"");
  EXPECT_EQ(again.CellText(0, 0), u"x");
}

}  // namespace
}  // namespace xls
