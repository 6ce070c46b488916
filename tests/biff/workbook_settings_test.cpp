// What each workbook holds for itself: the code page of 8-bit texts (the file's CODEPAGE, else
// the workbook's default), the locale of formula texts, and the colour palette.
#include <gtest/gtest.h>

#include <string>

#include "biff_builder.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/codec.h"
#include "platform/locale_settings.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
using namespace xls::test;

const std::u16string kHello = u"\u041F\u0440\u0438\u0432\u0435\u0442";         // a string constant
const std::u16string kName = u"\u0418\u043C\u044F";                            // a defined name
const std::u16string kSheet = u"\u041B\u0438\u0441\u0442";                     // the sheet
const std::u16string kExtern = u"\u0412\u043D\u0435\u0448\u043D\u0435\u0435";  // an EXTERNNAME

Bytes Cp1251(std::u16string_view text) {
  const std::string bytes = Utf16ToCodePage(text, 1251);
  return Bytes(bytes.begin(), bytes.end());
}

// A BIFF5 workbook whose 8-bit texts are in code page 1251: its sheet, an EXTERNSHEET entry for
// that sheet with an EXTERNNAME, a defined name, and formulas with a string constant, the name,
// the external name and a reference through the entry.
Bytes Biff5Workbook(bool withCodePage) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS, false);
  if (withCodePage) b.Rec(BIFFRECID_CODEPAGE, {0xE3, 0x04});  // 1251
  b.Formats(false);
  ByteWriter sheet;  // EXTERNSHEET: a sheet of this workbook by its name
  sheet.U8(static_cast<uint8_t>(1 + kSheet.size()));
  sheet.U8(0x03);
  sheet.Append(Cp1251(kSheet));
  b.Rec(BIFFRECID_EXTERNSHEET, sheet.Buffer());
  ByteWriter ext;
  ext.U16(0);
  ext.U32(0);
  ext.U8(static_cast<uint8_t>(kExtern.size()));
  ext.Append(Cp1251(kExtern));
  b.Rec(BIFFRECID_EXTERNNAME, ext.Buffer());
  ByteWriter name;
  const Bytes five = {0x1E, 0x05, 0x00};  // the integer 5
  name.U16(0);
  name.U8(0);
  name.U8(static_cast<uint8_t>(kName.size()));
  name.U16(static_cast<uint16_t>(five.size()));
  name.U16(0);
  name.U16(0);
  name.U32(0);  // no menu, description, help or status texts
  name.Append(Cp1251(kName));
  name.Append(five);
  b.Rec(BIFFRECID_NAME, name.Buffer());
  ByteWriter bound;
  bound.U32(0);
  bound.U16(0);
  bound.U8(static_cast<uint8_t>(kSheet.size()));
  bound.Append(Cp1251(kSheet));
  b.Rec(BIFFRECID_BOUNDSHEET, bound.Buffer());
  b.Eof();

  b.Bof(BOFTYPE_WORKSHEET, false);
  const Bytes zero(8, 0);
  ByteWriter concat;  // "Привет"&Имя
  concat.U8(0x17);
  concat.U8(static_cast<uint8_t>(kHello.size()));
  concat.Append(Cp1251(kHello));
  concat.U8(0x23);
  concat.U16(1);
  concat.Append(Bytes(12, 0));
  concat.U8(0x08);
  b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, zero, 0, concat.Buffer()));
  ByteWriter externName;  // the first name of the first EXTERNSHEET entry
  externName.U8(0x39);
  externName.U16(1);
  externName.Append(Bytes(8, 0));
  externName.U16(1);
  externName.Append(Bytes(12, 0));
  b.Rec(BIFFRECID_FORMULA, FormulaBody(1, 0, zero, 0, externName.Buffer()));
  ByteWriter ref;  // $A$1 through the first EXTERNSHEET entry
  ref.U8(0x3A);
  ref.U16(1);
  ref.Append(Bytes(8, 0));
  ref.U16(0);
  ref.U16(0);
  ref.U16(0);
  ref.U8(0);
  b.Rec(BIFFRECID_FORMULA, FormulaBody(2, 0, zero, 0, ref.Buffer()));
  b.Eof();
  return b.Data();
}

TEST(WorkbookSettings, Biff5TextsOfNamesAndFormulasAreInTheWorkbooksCodePage) {
  const struct {
    bool withCodePage;
    int defaultCodePage;
    bool right;  // the texts come out as written
  } cases[] = {
      {true, 1252, true},    // CODEPAGE 1251 decides
      {true, 936, true},     //
      {false, 1251, true},   // no CODEPAGE: the workbook's default
      {false, 1252, false},  // ... which decides wrongly here
  };
  // A new workbook starts from the environment's code page and the process locale's settings.
  const TXLSWorkbook fresh;
  EXPECT_EQ(fresh.DefaultCodePage(), EnvironmentCodePage());
  EXPECT_EQ(fresh.CodePage(), EnvironmentCodePage());
  EXPECT_EQ(fresh.Locale(), TLocaleSettings::Process());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.withCodePage) + " " + std::to_string(c.defaultCodePage));
    TXLSWorkbook wb;
    wb.SetDefaultCodePage(c.defaultCodePage);
    ReadStreamBytes(wb, Biff5Workbook(c.withCodePage), u"Book");
    ASSERT_EQ(wb.Version(), xvExcel50);
    EXPECT_EQ(wb.CodePage(), c.withCodePage ? 1251 : c.defaultCodePage);
    EXPECT_EQ(wb.DefaultCodePage(), c.defaultCodePage);  // a read keeps the setting
    TSheet& sheet = wb.Sheets()[0];
    const std::u16string texts[] = {
        sheet.Name(),
        wb.Formulas().Names()[0].Name(),
        sheet.FormulaText(sheet.CellAt(0, 0)),
        sheet.FormulaText(sheet.CellAt(0, 1)),
        sheet.FormulaText(sheet.CellAt(0, 2)),
    };
    const std::u16string expected[] = {
        kSheet, kName, u"\"" + kHello + u"\"&" + kName, kExtern, kSheet + u"!$A$1",
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
      if (c.right)
        EXPECT_EQ(texts[i], expected[i]) << i;
      else
        EXPECT_NE(texts[i], expected[i]) << i;
    }
  }
}

// Formula texts use the workbook's list and decimal separators, read and written.
TEST(WorkbookSettings, FormulaTextsFollowTheWorkbooksLocale) {
  TLocaleSettings german;
  german.DecimalSeparator = ",";
  german.ListSeparator = ";";
  TXLSWorkbook de, en;
  de.SetLocale(german);
  en.SetLocale(TLocaleSettings::English());
  de.Sheets()[0].SetCellFormula(0, 0, u"SUM(1,5;2;A1)");
  en.Sheets()[0].SetCellFormula(0, 0, u"SUM(1.5,2,A1)");
  const TCell a = de.Sheets()[0].CellAt(0, 0), b = en.Sheets()[0].CellAt(0, 0);
  const auto ta = a.Tokens(), tb = b.Tokens();
  EXPECT_EQ(Bytes(ta.begin(), ta.end()), Bytes(tb.begin(), tb.end()));
  EXPECT_EQ(de.Sheets()[0].FormulaText(a), u"SUM(1,5;2;A1)");
  EXPECT_EQ(en.Sheets()[0].FormulaText(b), u"SUM(1.5,2,A1)");
}

// A workbook made while another is written (here from its progress event) leaves the written
// one's palette alone: the PALETTE record is written and read back with the colour.
TEST(WorkbookSettings, APaletteSurvivesAWorkbookMadeDuringTheWrite) {
  constexpr uint32_t kColour = 0x00123456;
  for (const TExcelVersion version : {xvExcel97, xvExcel50}) {
    TXLSWorkbook wb;
    wb.Palette().SetColor(xcGold, kColour);
    TSheet& sheet = wb.Sheets()[0];
    for (int r = 0; r < 10; ++r) sheet.AddFloatCell(1, r, kDefaultCellXF, r);
    sheet.SetCellFormula(0, 0, u"'[other.xls]Sheet1'!A1");
    wb.SetVersion(version);
    int made = 0;
    wb.OnProgress = [&](TXLSWorkbook&, int) {
      TXLSWorkbook other;
      other.Palette().SetColor(xcGold, 0x00FFFFFF);
      ++made;
    };
    TMemoryStream out;
    wb.WriteStream(&out);
    EXPECT_GT(made, 0);
    TXLSWorkbook back;
    TMemoryStream in(out.Data());
    back.ReadStream(&in);
    EXPECT_EQ(back.Palette().Color(xcGold), kColour) << version;
    EXPECT_TRUE(back.Palette().Custom());
    // A read of a file without PALETTE gives the default colours again.
    TXLSWorkbook plain;
    TMemoryStream plainOut;
    plain.WriteStream(&plainOut);
    TMemoryStream plainIn(plainOut.Data());
    back.ReadStream(&plainIn);
    EXPECT_FALSE(back.Palette().Custom());
  }
}

}  // namespace
