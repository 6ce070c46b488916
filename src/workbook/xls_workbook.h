// TXLSWorkbook: one workbook in memory (sheets, fonts, formats, strings, preserved records) with
// its read and write entry points. The reader (TXLSReader) and the writer (TXLSWriter) fill and
// walk its members; the component itself sets up a valid default workbook, resets it before a
// read, tidies up after one and carries the workbook-wide options.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/locale_settings.h"
#include "workbook/cell_formats.h"
#include "workbook/enum_set.h"
#include "workbook/excel_version.h"
#include "workbook/extra_objects.h"
#include "workbook/palette.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_fonts.h"

namespace xls {

class TXLSWorkbook;

enum TWorkbookOption { woHidden, woIconized, woHScroll, woVScroll, woTabs };
using TWorkbookOptions = TEnumSet<TWorkbookOption, uint8_t>;

// The workbook-wide settings, as values. Flag words keep every bit they were read with.
struct TWorkbookSettings {
  // The workbook window: position and size in twips, options, the selected sheet tab.
  uint16_t WindowLeft = 100;
  uint16_t WindowTop = 100;
  uint16_t WindowWidth = 10000;
  uint16_t WindowHeight = 7000;
  uint16_t WindowOptions = 0x0038;
  uint16_t SelectedTab = 0;
  bool Backup = false;
  bool SaveExtLinkVal = false;
  bool PrecisionAsDisplayed = true;
  bool RefreshAll = false;
  bool WindowProtect = false;
  // The date system: true when serial day numbers count from 1904-01-01.
  bool Date1904 = false;
  uint16_t HideObjects = 0;  // 0 show all, 1 placeholders, 2 hide all
  // The user name as stored (UserName gives it without surrounding blanks).
  std::u16string UserName;

  bool operator==(const TWorkbookSettings&) const = default;
};

// A user name holds at most this many characters, or half of it when a character is beyond 8
// bits.
inline constexpr size_t kMaxUserNameChars = 109;

// The workbook window settings.
class TWorkbookData {
 public:
  explicit TWorkbookData(TWorkbookSettings& settings) : settings_(settings) {}
  uint16_t Left() const;
  void SetLeft(uint16_t v);
  uint16_t Top() const;
  void SetTop(uint16_t v);
  uint16_t Width() const;
  void SetWidth(uint16_t v);
  uint16_t Height() const;
  void SetHeight(uint16_t v);
  uint16_t SelectedTab() const;
  void SetSelectedTab(uint16_t v);
  TWorkbookOptions Options() const;
  void SetOptions(TWorkbookOptions v);

 private:
  TWorkbookSettings& settings_;
};

enum TCalcMode { cmManual, cmAutomatic, cmAutoExTables };
enum TShowObjects { soShowAll, soPlaceholders, soHideAll };

// Calculation and display options. The calculation options live here and are copied from the
// first sheet after a read and to every sheet before a write; the others are workbook settings.
class TOptionsDialog {
 public:
  explicit TOptionsDialog(TWorkbookSettings& settings) : settings_(settings) {}

  TCalcMode CalcMode = cmAutomatic;
  uint16_t CalcCount = 100;
  double Delta = 0.001;
  bool Iteration = false;
  bool R1C1Mode = false;
  bool SaveRecalc = true;
  bool RecalcBeforeSave = false;
  bool Uncalced = false;

  bool PrecisionAsDisplayed() const { return settings_.PrecisionAsDisplayed; }
  void SetPrecisionAsDisplayed(bool v) { settings_.PrecisionAsDisplayed = v; }
  bool SaveExtLinkVal() const { return settings_.SaveExtLinkVal; }
  void SetSaveExtLinkVal(bool v) { settings_.SaveExtLinkVal = v; }
  TShowObjects ShowObjects() const;
  void SetShowObjects(TShowObjects v) { settings_.HideObjects = static_cast<uint16_t>(v); }

 private:
  TWorkbookSettings& settings_;
};

// The sheet types of a BOUNDSHEET record.
enum TRawSheetType : uint8_t {
  rstWorksheet = 0x00,  // also a dialog sheet, which WSBOOL marks as one
  rstMacroSheet = 0x01,
  rstChart = 0x02,
  rstVBModule = 0x06,
};

// A sheet the model does not hold (a chart sheet, an Excel 4 macro sheet, a dialog sheet, a
// BIFF5 VB module) as read from a file: its substream's records (headers included, BOF to EOF),
// written back unchanged at its place in the sheet list with its name, visibility and type.
struct TRawSheet {
  std::u16string Name;
  int Position = 0;  // among all sheets of the file's sheet list, worksheets included
  uint8_t Visibility = 0;
  uint8_t Type = rstChart;  // the BOUNDSHEET sheet type (TRawSheetType)
  TExcelVersion Version = xvExcel97;
  Bytes Records;
};

using TProgressEvent = std::function<void(TXLSWorkbook& sender, int percent)>;
using TPasswordEvent = std::function<void(TXLSWorkbook& sender, std::u16string& password)>;
// A value given to or returned by a worksheet function: none, number, text, boolean or error.
using TFormulaValue = std::variant<std::monostate, double, std::u16string, bool, TCellError>;
using TFunctionEvent =
    std::function<void(TXLSWorkbook& sender, const std::u16string& funcName,
                       const std::vector<TFormulaValue>& args, TFormulaValue& result)>;

class TFormulaHandler;

// What the model asks of the formula code: the formula code gives each workbook its service
// (TFormulaHandler, through TXLSWorkbook::Formulas) whenever a formula can exist: a formula
// handler asked for, a formula set from text, a read. The model links nothing of the formula
// code: it calls the service through this interface and destroys it through its destructor.
class TFormulaService {
 public:
  virtual ~TFormulaService();
  // The text of a formula cell of the sheet without the leading "=" (TSheet::FormulaText).
  virtual std::u16string FormulaText(TSheet& sheet, const TCell& cell) = 0;
};

class TXLSWorkbook {
 public:
  TXLSWorkbook();
  ~TXLSWorkbook();
  TXLSWorkbook(const TXLSWorkbook&) = delete;
  TXLSWorkbook& operator=(const TXLSWorkbook&) = delete;

  std::u16string Filename;
  // The version the workbook is in: the one it was read in, or the one set. A write produces it,
  // except that a workbook read from a BIFF2-4 file and not set to a version since is written as
  // BIFF8 (WriteVersion).
  TExcelVersion Version() const { return version_; }
  void SetVersion(TExcelVersion v);
  TExcelVersion WriteVersion() const;
  // The version whose record layout the kept records and formula tokens have: the version of the
  // file read, xvNone for a workbook not read from a file.
  TExcelVersion ReadVersion() const { return readVersion_; }
  // The Windows code page of the 8-bit texts of a BIFF2-5 write; 0: the code page the workbook
  // was read with, else the first of a fixed list that holds every text (DefaultCodePage first).
  int WriteCodePage = 0;
  // The Windows code page of the 8-bit texts read (BIFF5 and older strings, names, formula
  // string constants): the one the file's CODEPAGE record names, else DefaultCodePage.
  int CodePage() const { return codePageRead_ > 0 ? codePageRead_ : defaultCodePage_; }
  // The code page the file read names (0: none; the reader sets it, a clear drops it).
  int CodePageRead() const { return codePageRead_; }
  void SetCodePageRead(int codePage) { codePageRead_ = codePage; }
  // The code page of 8-bit texts of files that do not name their own, and the first one a write
  // tries; the environment's (EnvironmentCodePage) until set. Kept by a clear and a read.
  int DefaultCodePage() const { return defaultCodePage_; }
  void SetDefaultCodePage(int codePage) { defaultCodePage_ = codePage; }
  // The locale settings of the texts shown for cells (number formats, general numbers) and of
  // formula texts (list and decimal separators): the process locale's until set.
  const TLocaleSettings& Locale() const { return locale_; }
  void SetLocale(const TLocaleSettings& locale) { locale_ = locale; }
  // The colour table: the default one, the PALETTE read, or as set. A clear resets it.
  TPalette& Palette() { return palette_; }
  const TPalette& Palette() const { return palette_; }
  TSheets& Sheets() { return *sheets_; }
  const TSheets& Sheets() const { return *sheets_; }
  TWorkbookData& Workbook() { return workbookData_; }
  TOptionsDialog& OptionsDialog() { return optionsDialog_; }

  // Font 0 of the font list; with an empty list "No Fonts" is shown and there is none.
  TXFont* Font();
  void SetFont(const TXFont& font);
  // The user name without surrounding spaces and control characters. Setting it keeps the name
  // as given, cut to kMaxUserNameChars (half of it for a name beyond 8-bit characters).
  std::u16string UserName() const;
  void SetUserName(std::u16string_view name);
  bool BookProtected() const { return settings_.WindowProtect; }
  void SetBookProtected(bool v) { settings_.WindowProtect = v; }
  bool Backup() const { return settings_.Backup; }
  void SetBackup(bool v) { settings_.Backup = v; }
  // The 1904 date system (DATEMODE): serial 0 is 1904-01-01 instead of 1900-01-00. Every date
  // and time rendering of the workbook's cells uses it.
  bool Date1904() const { return settings_.Date1904; }
  void SetDate1904(bool v) { settings_.Date1904 = v; }
  bool RefreshAll() const { return settings_.RefreshAll; }
  void SetRefreshAll(bool v) { settings_.RefreshAll = v; }
  // Every workbook-wide setting.
  TWorkbookSettings& Settings() { return settings_; }
  const TWorkbookSettings& Settings() const { return settings_; }
  std::u16string StrTRUE = u"TRUE";
  std::u16string StrFALSE = u"FALSE";
  bool ShowFormulas = false;
  bool IsMac = false;
  bool PreserveMacros = true;
  static std::string ComponentVersion() { return "2.00.14"; }
  std::u16string WritePassword;
  TProgressEvent OnProgress;
  TPasswordEvent OnPassword;
  // Kept for applications that evaluate functions; the engine itself never raises it.
  TFunctionEvent OnFunction;

  // Back to one empty sheet, default fonts, formats and settings, no kept records.
  void ClearWorkbook();
  void ReadFile() { ReadStream(nullptr); }
  // Reads from the stream, or from Filename when there is none.
  void ReadStream(TByteStream* source);
  void WriteFile() { WriteStream(nullptr); }
  // Writes to the stream, or to Filename when there is none.
  void WriteStream(TByteStream* target);

  // Members the reader and the writer work on.
  TXFonts& Fonts() { return fonts_; }
  TCellFormats& CellFormats() { return formats_; }
  TCellFormat* DefaultFormat() const { return defaultFormat_; }
  TRecordStorageGlobals& Globals() { return globals_; }
  TExtraObjects& ExtraObjects() { return extraObjects_; }
  TStyles& Styles() { return styles_; }
  std::vector<TRawSheet>& RawSheets() { return rawSheets_; }
  int32_t MaxRecordLength() const { return maxRecordLength_; }
  bool DefaultStyles() const { return defaultStyles_; }
  void SetDefaultStyles(bool v) { defaultStyles_ = v; }
  // The default printer's paper size, asked the first time it is needed.
  uint8_t DefaultPaperSize() const;
  // Advances the write progress by `cells` cells and raises OnProgress when the percentage
  // changes.
  void AdvanceProgress(int cells);

  // The one formula handler of the workbook: its defined names and external references, and the
  // decoding and encoding of formulas. Made on first use, dropped when the workbook is cleared.
  // Defined with the formula code; the handler is the workbook's formula service.
  TFormulaHandler& Formulas();
  // The formula service, or null while the formula code has given none (a new or cleared
  // workbook).
  TFormulaService* FormulaService() const { return formulas_.get(); }

  // Lookups for formulas: a sheet's index by name (-1 when none) and the number of sheets.
  int SheetIndexByName(std::u16string_view name, int& sheetCount) const;
  // Kind 0: the name of the sheet at index; kind 1: the plain text of a cell.
  std::u16string TextProvider(int kind, int sheetIndex, int col, int row);

 private:
  void CalcOptionsFromFirstSheet();
  void CalcOptionsToSheets();

  TExcelVersion version_ = xvExcel97;
  TExcelVersion readVersion_ = xvNone;
  int codePageRead_ = 0;
  int defaultCodePage_;
  TLocaleSettings locale_;
  TPalette palette_;
  bool versionSet_ = false;       // SetVersion was called after the last read
  mutable int defaultPaperSize_;  // -1 until asked
  TRecordStorageGlobals globals_;
  TWorkbookSettings settings_;
  TExtraObjects extraObjects_;
  bool defaultStyles_ = true;
  TWorkbookData workbookData_;
  TOptionsDialog optionsDialog_;
  TXFonts fonts_;
  TCellFormats formats_;
  TCellFormat* defaultFormat_ = nullptr;
  TStyles styles_;
  std::unique_ptr<TSheets> sheets_;
  std::vector<TRawSheet> rawSheets_;
  std::unique_ptr<TFormulaService> formulas_;  // a TFormulaHandler (Formulas)
  int32_t maxRecordLength_ = kMaxRecordBody8;
  int64_t progressTotal_ = 0;
  int64_t progressCounter_ = 0;
  int lastProgress_ = -1;
};

}  // namespace xls
