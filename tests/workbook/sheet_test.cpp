/*
 * Tests the sheet list and the workbook through their public calls: default and reader-given sheet
 * names, duplicate names refused with a shown message, plain and formatted cell texts for each
 * cell kind, the XF a new text cell takes, the recorded used area, the mapping of option sets to
 * flag words, workbook defaults, calculation options copied into the sheets on writing, paper size
 * names, and the per-sheet slots that own module parts. MessageCapture swaps in a message handler
 * for the life of a test so shown messages can be counted and compared. Each test builds its own
 * workbook.
 */
#include <gtest/gtest.h>

#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "platform/message_handler.h"
#include "platform/paper_size.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

// Collects what the engine shows as plain messages.
class MessageCapture {
 public:
  // Installs a handler that appends each message and keeps the previous handler, so the capture
  // must exist before any call expected to report.
  MessageCapture() {
    old_ = SetMessageHandler([this](const std::u16string& t) { messages.push_back(t); });
  }
  // Restoring the previous handler keeps one test's capture from receiving another test's
  // messages.
  ~MessageCapture() { SetMessageHandler(old_); }
  std::vector<std::u16string> messages;

 private:
  TMessageHandler old_;
};

// Default names count up from Sheet1; a name equal to an existing one ignoring case, as "sheet3"
// against "Sheet3", is refused with one message and the old name stays.
TEST(Sheets, NamingNeverRestartsAndRejectsDuplicates) {
  MessageCapture capture;
  TXLSWorkbook wb;
  TSheets& sheets = wb.Sheets();
  ASSERT_EQ(sheets.Count(), 1);
  EXPECT_EQ(sheets[0].Name(), u"Sheet1");
  EXPECT_EQ(sheets.Add().Name(), u"Sheet2");
  EXPECT_EQ(sheets.Add().Name(), u"Sheet3");
  sheets[1].SetName(u"sheet3");
  EXPECT_EQ(sheets[1].Name(), u"Sheet2");
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0], u"Sheet name \"sheet3\" allready exists");
  sheets[1].SetName(u"Sheet2");  // its own name counts as a duplicate too
  EXPECT_EQ(capture.messages.size(), 2u);
  // Find also ignores case and gives the sheet's address, or null when no name matches.
  EXPECT_EQ(sheets.Find(u"SHEET3"), &sheets[2]);
  EXPECT_EQ(sheets.Find(u"nope"), nullptr);
  // A renamed sheet's old name is free again; its new one is taken.
  sheets[1].SetName(u"Data");
  // "SHEET2" is accepted because sheet 1 now holds "Data", while "data" for sheet 0 is refused as
  // equal to "Data" ignoring case, giving the third message.
  sheets[2].SetName(u"SHEET2");
  EXPECT_EQ(sheets[2].Name(), u"SHEET2");
  sheets[0].SetName(u"data");
  EXPECT_EQ(sheets[0].Name(), u"Sheet1");
  sheets[0].SetName(u"Sheet3");
  EXPECT_EQ(sheets[0].Name(), u"Sheet3");
  EXPECT_EQ(capture.messages.size(), 3u);

  // After ClearWorkbook the single sheet is named Sheet2, since this workbook had already issued
  // Sheet1; Items out of range throws EXLSError.
  TXLSWorkbook fresh;
  fresh.ClearWorkbook();
  ASSERT_EQ(fresh.Sheets().Count(), 1);
  EXPECT_EQ(fresh.Sheets()[0].Name(), u"Sheet2");
  EXPECT_THROW(fresh.Sheets().Items(1), EXLSError);
}

// AddNamed keeps the given names and shows no message, even when they equal names the default
// counter would produce.
TEST(Sheets, ReaderNamesDoNotClashWithDefaultNames) {
  MessageCapture capture;
  TXLSWorkbook wb;
  wb.Sheets().RemoveAll();
  wb.Sheets().AddNamed(u"Sheet3");
  wb.Sheets().AddNamed(u"Sheet2");
  EXPECT_EQ(wb.Sheets()[0].Name(), u"Sheet3");
  EXPECT_EQ(wb.Sheets()[1].Name(), u"Sheet2");
  EXPECT_TRUE(capture.messages.empty());
}

// CellText gives the raw value and FormattedText applies the cell's XF number format: 1234.5 under
// the date XF reads 5/18/1903, and formula result 2 reads 1/2/1900.
TEST(Sheets, TextGettersByCellKind) {
  TXLSWorkbook wb;
  wb.SetLocale(TLocaleSettings::English());
  TSheet& s = wb.Sheets()[0];
  // An XF with number format 14 (a date).
  TCellFormat* dateXF = wb.CellFormats().AddFormat();
  // Copying the default cell XF first makes the new XF differ from it only in its number format.
  dateXF->Assign(*wb.CellFormats().FormatAt(kDefaultCellXF));
  dateXF->SetNumberFormatId(14);
  const int date = dateXF->Index();

  s.AddFloatCell(0, 0, 0, 1234.5);
  s.AddFloatCell(1, 0, date, 1234.5);
  s.AddBlankCell(2, 0, 15);
  s.AddBooleanCell(3, 0, 15, true);
  s.AddErrorCell(4, 0, 15, ceDiv0);
  s.AddTextCell(5, 0, 15, u"文本");
  const uint8_t tokens[] = {0x1E, 0x01, 0x00};
  s.AddNumberFormulaCell(6, 0, date, tokens, 2.0);
  s.AddStringFormulaCell(7, 0, 15, tokens, u"res");
  s.AddBooleanFormulaCell(8, 0, 15, tokens, 0);
  s.AddErrorFormulaCell(9, 0, 15, tokens, 0x2A);
  const uint8_t arrayResult[8] = {2, 0, 0x07, 0, 0, 0, 0xFF, 0xFF};
  s.AddArrayFormulaCell(10, 0, 15, tokens, {}, arrayResult);

  struct Case {
    int col;
    std::u16string plain, formatted;
  } cases[] = {
      {0, u"1234.5", u"1234.5"}, {1, u"1234.5", u"5/18/1903"}, {2, u"", u""},
      {3, u"TRUE", u"TRUE"},     {4, u"#DIV/0!", u"#DIV/0!"},  {5, u"文本", u"文本"},
      {6, u"2", u"1/2/1900"},    {7, u"res", u"res"},          {8, u"FALSE", u"FALSE"},
      {9, u"#N/A", u"#N/A"},     {10, u"#DIV/0!", u"#DIV/0!"}, {11, u"", u""},
  };
  // Column 11 holds no cell, so both getters give empty texts there.
  for (const Case& c : cases) {
    EXPECT_EQ(s.CellText(c.col, 0), c.plain) << c.col;
    EXPECT_EQ(s.FormattedText(c.col, 0), c.formatted) << c.col;
    // The UTF-8 getters give the same texts.
    const TCell cell = s.Cells().FindCell(c.col, 0);
    EXPECT_EQ(s.CellTextUtf8(cell), Utf16ToUtf8(c.plain)) << c.col;
    EXPECT_EQ(s.FormattedTextUtf8(cell), Utf16ToUtf8(c.formatted)) << c.col;
  }
  // StrTRUE is read when the text is built, so changing it changes the formatted text of an
  // existing true cell.
  wb.StrTRUE = u"是";
  EXPECT_EQ(s.FormattedText(3, 0), u"是");
}

// A new text cell takes the XF of its column or of its row when they have one, otherwise 15; an
// existing cell keeps its XF and only its value is replaced.
TEST(Sheets, SetCellTextTakesColumnRowOrOldFormat) {
  TXLSWorkbook wb;
  TCellFormats& formats = wb.CellFormats();
  while (formats.Count() <= 30) formats.AddFormat();
  TSheet& s = wb.Sheets()[0];
  s.Columns().AddColumn(1, 20);
  s.Rows().AddRow(5, 19);
  s.SetCellText(1, 0, u"col");
  EXPECT_EQ(s.CellAt(1, 0)->XFIndex(), 20);
  s.SetCellText(2, 5, u"row");
  EXPECT_EQ(s.CellAt(2, 5)->XFIndex(), 19);
  s.SetCellText(3, 3, u"none");
  EXPECT_EQ(s.CellAt(3, 3)->XFIndex(), 15);
  s.AddFloatCell(1, 7, 30, 1.0);
  s.SetCellText(1, 7, u"replaced");
  EXPECT_EQ(s.CellAt(1, 7)->XFIndex(), 30);
  EXPECT_EQ(s.CellText(1, 7), u"replaced");
}

// ColEnd holds one past the last column: SetLastCol(20) stores 21 and LastCol reads 20.
TEST(Sheets, UsedAreaKeepsOnePastTheLast) {
  TXLSWorkbook wb;
  TSheet& s = wb.Sheets()[0];
  s.SetLastCol(20);
  EXPECT_EQ(s.Settings().ColEnd, 21);
  EXPECT_EQ(s.LastCol(), 20);
  s.SetLastCol(0);
  EXPECT_EQ(s.LastCol(), 0);
  s.AddFloatCell(3, 10, 15, 1);
  s.AddFloatCell(7, 2, 15, 1);
  EXPECT_EQ(s.LastRow(), 0);  // adding cells does not move the recorded area
  // UpdateDimensions recomputes the area from the cells: cells at (3,10) and (7,2) give rows 2 to
  // 10 and columns 3 to 7.
  s.UpdateDimensions();
  EXPECT_EQ(s.FirstRow(), 2);
  EXPECT_EQ(s.LastRow(), 10);
  EXPECT_EQ(s.FirstCol(), 3);
  EXPECT_EQ(s.LastCol(), 7);

  TSheet& only = wb.Sheets().Add();
  only.SetCellText(0, 0, u"A1");
  only.UpdateDimensions();
  EXPECT_EQ(only.LastRow(), 0);
  EXPECT_EQ(only.LastCol(), 0);
  EXPECT_EQ(only.Settings().RowEnd, 0u);
}

// The default window flags are 0x04B6 and an empty set gives 0x04A0, so each option sets or clears
// its own bit; soProtected is not among the options read back.
TEST(Sheets, OptionsAndPrintSettingsMapToFlagWords) {
  TXLSWorkbook wb;
  TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.Settings().WindowOptions, 0x04B6);
  s.SetOptions({});
  EXPECT_EQ(s.Settings().WindowOptions, 0x04A0);
  s.SetOptions({soGridlines, soShowZeros, soProtected});
  EXPECT_EQ(s.Settings().WindowOptions, 0x04B2);
  EXPECT_TRUE(s.Options() == (TSheetOptions{soGridlines, soShowZeros}));
  s.SetWorkspaceOptions({woShowAutoBreaks, woOutlineSymbols});
  EXPECT_EQ(s.Settings().WsBool, 0x0401);
  s.SetZoom(150);
  EXPECT_EQ(s.Settings().Zoom, 150);

  TPrintSettings& p = s.PrintSettings();
  EXPECT_EQ(p.PaperSize(), wb.DefaultPaperSize());
  EXPECT_EQ(p.StartingPage(), 1);
  EXPECT_TRUE(p.Options() == TPrintSetupOptions{psoPortrait});
  // Margins are kept in inches and the Cm accessors scale by 2.54, so -1 reads -2.54 and 2.54 cm
  // stores 1.0.
  EXPECT_EQ(p.MarginLeft, -1);
  EXPECT_DOUBLE_EQ(p.MarginLeftCm(), -2.54);
  p.SetMarginLeftCm(2.54);
  EXPECT_DOUBLE_EQ(p.MarginLeft, 1.0);
  // Left-to-right goes into SetupOptions as 0x0001, while gridlines and vertical centering are
  // kept as separate booleans; horizontal centering stays off.
  p.SetOptions({psoLeftToRight, psoGridlines, psoVertCenter});
  EXPECT_EQ(s.Settings().SetupOptions, 0x0001);
  EXPECT_TRUE(s.Settings().PrintGridlines);
  EXPECT_TRUE(s.Settings().VCenter);
  EXPECT_FALSE(s.Settings().HCenter);
  EXPECT_DOUBLE_EQ(p.HeaderMargin(), 0.5);

  // The active pane defaults to 3, 4 throws EXLSError, and Clear puts 3 back after another pane
  // was set.
  TPane& pane = s.Pane();
  EXPECT_EQ(pane.ActivePane(), 3);
  EXPECT_THROW(pane.SetActivePane(4), EXLSError);
  pane.SetActivePane(1);
  pane.Clear();
  EXPECT_EQ(pane.ActivePane(), 3);
}

TEST(Workbook, NewComponentDefaults) {
  TXLSWorkbook wb;
  EXPECT_EQ(wb.Version(), xvExcel97);
  // Excel 97 allows records of 8224 bytes; switching to Excel 5.0 below drops this to 2080.
  EXPECT_EQ(wb.MaxRecordLength(), 8224);
  EXPECT_TRUE(wb.OptionsDialog().PrecisionAsDisplayed());
  wb.OptionsDialog().SetPrecisionAsDisplayed(false);
  EXPECT_FALSE(wb.OptionsDialog().PrecisionAsDisplayed());
  EXPECT_FALSE(wb.OptionsDialog().SaveExtLinkVal());
  EXPECT_EQ(wb.OptionsDialog().CalcMode, cmAutomatic);
  EXPECT_EQ(wb.OptionsDialog().CalcCount, 100);
  EXPECT_DOUBLE_EQ(wb.OptionsDialog().Delta, 0.001);
  EXPECT_TRUE(wb.OptionsDialog().SaveRecalc);
  EXPECT_FALSE(wb.OptionsDialog().R1C1Mode);
  EXPECT_EQ(TXLSWorkbook::ComponentVersion(), "2.00.14");
  EXPECT_TRUE(wb.PreserveMacros);
  EXPECT_EQ(wb.Workbook().Width(), 10000);
  EXPECT_TRUE(wb.Workbook().Options() == (TWorkbookOptions{woHScroll, woVScroll, woTabs}));
  EXPECT_EQ(wb.Workbook().Left(), 100);
  EXPECT_EQ(wb.DefaultFormat(), wb.CellFormats().FormatAt(15));
  ASSERT_NE(wb.Font(), nullptr);
  EXPECT_EQ(wb.Font()->Name, u"Arial");

  // The user name is cut to 109 characters: 200 x's read back as 109.
  wb.SetUserName(std::u16string(200, u'x'));
  EXPECT_EQ(wb.UserName(), std::u16string(109, u'x'));
  wb.SetVersion(xvExcel50);
  EXPECT_EQ(wb.MaxRecordLength(), 2080);
}

// Writing copies the dialog's calculation options into each sheet: manual mode is stored as
// CalcMode 0 and R1C1 as RefMode 0 in both sheets, with CalcCount 7; reading back restores manual
// and R1C1 on the workbook.
TEST(Workbook, CalculationOptionsGoToEverySheetBeforeWriting) {
  TXLSWorkbook wb;
  wb.Sheets().Add();
  wb.OptionsDialog().CalcMode = cmManual;
  wb.OptionsDialog().R1C1Mode = true;
  wb.OptionsDialog().CalcCount = 7;
  TMemoryStream out;
  wb.WriteStream(&out);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(wb.Sheets()[i].Settings().CalcMode, 0) << i;
    EXPECT_EQ(wb.Sheets()[i].Settings().RefMode, 0) << i;
    EXPECT_EQ(wb.Sheets()[i].Settings().CalcCount, 7) << i;
  }
  // Rewinding lets ReadStream start at the first byte written.
  out.Seek(0, soFromBeginning);
  TXLSWorkbook back;
  back.ReadStream(&out);
  EXPECT_EQ(back.OptionsDialog().CalcMode, cmManual);
  EXPECT_TRUE(back.OptionsDialog().R1C1Mode);
  ASSERT_EQ(back.Sheets().Count(), 2);
  EXPECT_EQ(back.Sheets()[0].Name(), u"Sheet1");
}

// Both short names and standard media names map to paper codes; an unknown name gives 0.
TEST(Workbook, PaperSizeNames) {
  const std::pair<const char*, int> cases[] = {
      {"A4", 9}, {"iso_a4_210x297mm", 9}, {"na_letter_8.5x11in", 1}, {"Legal", 5}, {"odd", 0}};
  for (const auto& [name, code] : cases) EXPECT_EQ(PaperSizeFromMediaName(name), code) << name;
}

// Writing an Excel 3.0 workbook both throws and shows exactly one message.
TEST(Workbook, NoFontsAndOldVersionsAreReported) {
  MessageCapture capture;
  TXLSWorkbook wb;
  wb.SetVersion(xvExcel30);
  EXPECT_THROW(wb.WriteFile(), EXLSError);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0], u"Can not write Excel 2.1/3.0 files");
}

// A module's part kept in a sheet slot: counts its destructions.
struct TCountingPart : TSheetPart {
  // With a null counter the destructor counts nothing.
  explicit TCountingPart(int* gone = nullptr) : gone_(gone) {}
  ~TCountingPart() override {
    if (gone_) ++*gone_;
  }
  int value = 0;
  int* gone_;
};
struct TOtherPart : TSheetPart {};

TEST(Sheets, SlotsHoldTheModulesPartsUntilReplacedClearedOrDestroyed) {
  int gone = 0;
  {
    TXLSWorkbook wb;
    TSheet& sheet = wb.Sheets().Add();
    EXPECT_EQ(sheet.Part(TSheetSlot::MergedCells), nullptr);
    // Made on first use, then the same part.
    sheet.PartAs<TCountingPart>(TSheetSlot::MergedCells).value = 7;
    EXPECT_EQ(sheet.PartAs<TCountingPart>(TSheetSlot::MergedCells).value, 7);
    EXPECT_EQ(sheet.Part(TSheetSlot::Hyperlinks), nullptr);
    // A slot holding another module's type refuses to be taken for this one.
    sheet.SetPart(TSheetSlot::Hyperlinks, std::make_unique<TOtherPart>());
    EXPECT_THROW(sheet.PartAs<TCountingPart>(TSheetSlot::Hyperlinks), EXLSError);
    // Replacing, clearing and destroying the sheet each destroy the part once.
    sheet.SetPart(TSheetSlot::Drawing, std::make_unique<TCountingPart>(&gone));
    sheet.SetPart(TSheetSlot::Drawing, std::make_unique<TCountingPart>(&gone));
    // Replacing a part destroys the old one at once; Clear then destroys the remaining Drawing
    // part and empties the slots, as the MergedCells check shows.
    EXPECT_EQ(gone, 1);
    sheet.Clear();
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(sheet.Part(TSheetSlot::MergedCells), nullptr);
    // This part is destroyed only when the workbook leaves scope, which brings the count to 3.
    sheet.SetPart(TSheetSlot::Validations, std::make_unique<TCountingPart>(&gone));
  }
  EXPECT_EQ(gone, 3);
}

}  // namespace
}  // namespace xls
