/*
 * Implements the workbook model. TWorkbookData and TOptionsDialog are views that hold a reference
 * to the workbook's single TWorkbookSettings value, so their getters and setters read and write
 * settings_ directly. TXLSWorkbook builds its default state in a fixed order, both in the
 * constructor and in ClearWorkbook: default fonts first, then the formats that depend on them,
 * then the default format pointer, then one sheet. Calculation options are copied from the first
 * sheet's settings into the options dialog, and back from it into every sheet. The rest covers
 * progress reporting, user-name trimming and cutting, and the sheet lookups used by formulas.
 */
#include "workbook/xls_workbook.h"

#include <algorithm>
#include <cmath>

#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "platform/paper_size.h"

namespace xls {

namespace {

// One table maps each option to its bit in WindowOptions, and both Options and SetOptions walk it,
// so the two directions agree.
struct TFlag {
  TWorkbookOption option;
  uint16_t bit;
};
constexpr TFlag kWorkbookFlags[] = {
    {woHidden, 0x01}, {woIconized, 0x02}, {woHScroll, 0x08}, {woVScroll, 0x10}, {woTabs, 0x20}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TWorkbookData

uint16_t TWorkbookData::Left() const {
  return settings_.WindowLeft;
}
void TWorkbookData::SetLeft(uint16_t v) {
  settings_.WindowLeft = v;
}
uint16_t TWorkbookData::Top() const {
  return settings_.WindowTop;
}
void TWorkbookData::SetTop(uint16_t v) {
  settings_.WindowTop = v;
}
uint16_t TWorkbookData::Width() const {
  return settings_.WindowWidth;
}
void TWorkbookData::SetWidth(uint16_t v) {
  settings_.WindowWidth = v;
}
uint16_t TWorkbookData::Height() const {
  return settings_.WindowHeight;
}
void TWorkbookData::SetHeight(uint16_t v) {
  settings_.WindowHeight = v;
}
uint16_t TWorkbookData::SelectedTab() const {
  return settings_.SelectedTab;
}
void TWorkbookData::SetSelectedTab(uint16_t v) {
  settings_.SelectedTab = v;
}

TWorkbookOptions TWorkbookData::Options() const {
  TWorkbookOptions out;
  const uint16_t word = settings_.WindowOptions;
  for (const TFlag& f : kWorkbookFlags)
    if (word & f.bit) out.Include(f.option);
  return out;
}

void TWorkbookData::SetOptions(TWorkbookOptions v) {
  uint16_t word = 0;
  // Builds the word from zero, so any bit outside the table that was set before (such as 0x04) is
  // cleared.
  for (const TFlag& f : kWorkbookFlags)
    if (v.Contains(f.option)) word |= f.bit;
  settings_.WindowOptions = word;
}

TShowObjects TOptionsDialog::ShowObjects() const {
  const uint16_t v = settings_.HideObjects;
  // A stored value above 2 reads as soShowAll.
  return v <= 2 ? static_cast<TShowObjects>(v) : soShowAll;
}

// ---------------------------------------------------------------------------------------------
// TXLSWorkbook

TFormulaService::~TFormulaService() = default;

// Members are initialised in declaration order, not list order. settings_ is declared before
// workbookData_ and optionsDialog_, and fonts_ before formats_, so each view gets a constructed
// object.
TXLSWorkbook::TXLSWorkbook()
    : defaultCodePage_(EnvironmentCodePage()),
      locale_(TLocaleSettings::Process()),
      defaultPaperSize_(-1),
      workbookData_(settings_),
      optionsDialog_(settings_),
      formats_(fonts_) {
  // These three options form 0x08 | 0x10 | 0x20 = 0x38, the same word that TWorkbookSettings
  // starts with.
  workbookData_.SetOptions({woHScroll, woVScroll, woTabs});
  workbookData_.SetTop(100);
  workbookData_.SetLeft(100);
  workbookData_.SetWidth(10000);
  workbookData_.SetHeight(7000);
  optionsDialog_.CalcMode = cmAutomatic;
  fonts_.AddDefaultFonts();
  formats_.ResetFormats();
  defaultFormat_ = formats_.FormatAt(kDefaultCellXF);
  // The sheet list is made only after the formats exist. SetVersion comes last because it passes
  // the record limit on to sheets_.
  sheets_ = std::make_unique<TSheets>(*this);
  sheets_->Add();
  CalcOptionsFromFirstSheet();
  SetVersion(xvExcel97);
}

TXLSWorkbook::~TXLSWorkbook() {
  // Sheets hold uses of the shared formats and strings: they go first.
  sheets_.reset();
}

void TXLSWorkbook::SetVersion(TExcelVersion v) {
  version_ = v;
  versionSet_ = true;
  maxRecordLength_ = v < xvExcel97 ? kMaxRecordBody5 : kMaxRecordBody8;
  sheets_->SetMaxRecordLength(maxRecordLength_);
}

TExcelVersion TXLSWorkbook::WriteVersion() const {
  // BIFF2-4 files hold one sheet and have no writer of their own that keeps a workbook whole.
  if (version_ < xvExcel50 && readVersion_ != xvNone && !versionSet_) return xvExcel97;
  return version_;
}

TXFont* TXLSWorkbook::Font() {
  if (fonts_.Count() == 0) {
    ShowEngineMessage(u"No Fonts");
    return nullptr;
  }
  return fonts_.FontAt(0);
}

void TXLSWorkbook::SetFont(const TXFont& font) {
  if (fonts_.Count() == 0) {
    ShowEngineMessage(u"No Fonts");
    return;
  }
  fonts_.FontAt(0)->Assign(font);
}

// Order matters here. The formula service goes first. The sheets are removed before the format and
// font lists are cleared, and the default fonts are restored before ResetFormats. The version, the
// code pages, the locale and the options dialog's calculation fields are left as they are.
void TXLSWorkbook::ClearWorkbook() {
  formulas_.reset();
  globals_.Clear();
  // workbookData_ and optionsDialog_ refer to this member, so they see the fresh defaults without
  // being rebuilt.
  settings_ = TWorkbookSettings();
  readVersion_ = xvNone;
  codePageRead_ = 0;
  palette_.Reset();
  defaultStyles_ = true;
  sheets_->RemoveAll();  // no sheet may hold a use of a format while the lists are rebuilt
  formats_.Clear();
  fonts_.Clear();
  fonts_.AddDefaultFonts();
  formats_.ResetFormats();
  // The old pointer belonged to the cleared list, so it is fetched again.
  defaultFormat_ = formats_.FormatAt(kDefaultCellXF);
  sheets_->Add();
  styles_.Clear();
  extraObjects_.Clear();
  rawSheets_.clear();
}

uint8_t TXLSWorkbook::DefaultPaperSize() const {
  // -1 marks "not asked yet", so the printer is queried once and the result is cached in the
  // mutable member.
  if (defaultPaperSize_ < 0) defaultPaperSize_ = DefaultPrinterPaperSize();
  return static_cast<uint8_t>(defaultPaperSize_);
}

void TXLSWorkbook::AdvanceProgress(int cells) {
  // Nothing happens without a handler or a positive total. With a total of 1000, a counter
  // reaching 250 reports 25. lastProgress_ starts at -1, so the first report fires even at 0, and
  // later reports fire only when the percentage changes.
  if (!OnProgress || progressTotal_ <= 0) return;
  progressCounter_ += cells;
  int percent = static_cast<int>(std::lround(100.0 * static_cast<double>(progressCounter_) /
                                             static_cast<double>(progressTotal_)));
  if (percent > 100) percent = 100;
  if (percent != lastProgress_) {
    lastProgress_ = percent;
    OnProgress(*this, percent);
  }
}

std::u16string TXLSWorkbook::UserName() const {
  const std::u16string& name = settings_.UserName;
  // Any code unit at or below space counts as blank, which also covers control characters.
  auto blank = [](char16_t c) { return c <= u' '; };
  const auto first = std::find_if_not(name.begin(), name.end(), blank);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), blank).base();
  // For an all-blank name, first reaches the end and last reaches the beginning, so the result is
  // empty.
  return first < last ? std::u16string(first, last) : std::u16string();
}

void TXLSWorkbook::SetUserName(std::u16string_view name) {
  const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
  // One character above 0xFF halves the limit by integer division: 109 becomes 54.
  const size_t most = wide ? kMaxUserNameChars / 2 : kMaxUserNameChars;
  settings_.UserName = name.substr(0, std::min(name.size(), most));
}

void TXLSWorkbook::CalcOptionsFromFirstSheet() {
  if (sheets_->Count() == 0) return;
  const TSheetSettings& r = sheets_->Items(0).Settings();
  // CalcMode is read as a signed 16-bit value, so 0xFFFF is -1. Any value other than 0, 1 or -1
  // leaves the dialog's mode unchanged.
  switch (static_cast<int16_t>(r.CalcMode)) {
    case 0:
      optionsDialog_.CalcMode = cmManual;
      break;
    case 1:
      optionsDialog_.CalcMode = cmAutomatic;
      break;
    case -1:
      optionsDialog_.CalcMode = cmAutoExTables;
      break;
    default:
      break;
  }
  optionsDialog_.CalcCount = r.CalcCount;
  optionsDialog_.Delta = r.Delta;
  // A RefMode of 0 means R1C1 references.
  optionsDialog_.R1C1Mode = r.RefMode == 0;
  optionsDialog_.Iteration = r.Iteration;
  optionsDialog_.SaveRecalc = r.SaveRecalc;
}

void TXLSWorkbook::CalcOptionsToSheets() {
  for (int i = 0; i < sheets_->Count(); ++i) {
    TSheetSettings& r = sheets_->Items(i).Settings();
    switch (optionsDialog_.CalcMode) {
      case cmManual:
        r.CalcMode = 0;
        break;
      case cmAutomatic:
        r.CalcMode = 1;
        break;
      case cmAutoExTables:
        // Written as 0xFFFF so that it reads back as -1.
        r.CalcMode = 0xFFFF;
        break;
    }
    r.CalcCount = optionsDialog_.CalcCount;
    r.RefMode = optionsDialog_.R1C1Mode ? 0 : 1;
    r.Iteration = optionsDialog_.Iteration;
    r.SaveRecalc = optionsDialog_.SaveRecalc;
  }
}

int TXLSWorkbook::SheetIndexByName(std::u16string_view name, int& sheetCount) const {
  const TSheet* sheet = sheets_->Find(name);
  if (!sheet) {
    // When no sheet matches, sheetCount is 0, not the number of sheets.
    sheetCount = 0;
    return -1;
  }
  sheetCount = sheets_->Count();
  return sheet->Index();
}

std::u16string TXLSWorkbook::TextProvider(int kind, int sheetIndex, int col, int row) {
  // An index outside the sheet list gives an empty text for every kind.
  if (sheetIndex < 0 || sheetIndex >= sheets_->Count()) return {};
  TSheet& sheet = sheets_->Items(sheetIndex);
  if (kind == 0) return sheet.Name();
  // Any kind other than 0 returns the cell text.
  return sheet.CellText(col, row);
}

}  // namespace xls
