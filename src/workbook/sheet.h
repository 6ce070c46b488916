// Worksheets and the sheet collection. A TSheet owns its cells, its column and row formats, its
// settings (calculation, printing, window, used area), the records kept for it as read, its print
// settings and its pane. TSheets owns the sheets, the shared string table and the number-format
// renderer every sheet uses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "workbook/apply_format.h"
#include "workbook/cell.h"
#include "workbook/cell_storage.h"
#include "workbook/columns.h"
#include "workbook/enum_set.h"
#include "workbook/excel_mask.h"
#include "workbook/record_storage.h"
#include "workbook/rows.h"
#include "workbook/sst2.h"

namespace xls {

class TXLSWorkbook;
class TSheets;
class TSheet;

enum TSheetOption {
  soShowFormulas,
  soGridlines,
  soRowColHeadings,
  soFrozenPanes,
  soShowZeros,
  soProtected,
  soR1C1Mode,
  soIteration
};
using TSheetOptions = TEnumSet<TSheetOption, uint16_t>;

enum TWorkspaceOption {
  woShowAutoBreaks,
  woApplyStyles,
  woRowSumsBelow,
  woColSumsRight,
  woFitToPage,
  woOutlineSymbols
};
using TWorkspaceOptions = TEnumSet<TWorkspaceOption, uint16_t>;

enum TPrintSetupOption {
  psoLeftToRight,
  psoPortrait,
  psoNoColor,
  psoDraftQuality,
  psoNotes,
  psoRowColHeading,
  psoGridlines,
  psoHorizCenter,
  psoVertCenter
};
using TPrintSetupOptions = TEnumSet<TPrintSetupOption, uint16_t>;

using TPaperSize = uint8_t;

struct THorizPagebreak {
  int32_t Row = 0;
  int32_t Col1 = 0;
  int32_t Col2 = 255;
};

struct TVertPagebreak {
  int32_t Col = 0;
  int32_t Row1 = 0;
  int32_t Row2 = 65535;
};

// The settings of a worksheet, as values. Flag words keep every bit they were read with.
struct TSheetSettings {
  // Calculation: the workbook's options (TOptionsDialog) are copied here before a write.
  uint16_t CalcMode = 1;  // 0 manual, 1 automatic, 0xFFFF automatic except tables
  uint16_t CalcCount = 100;
  uint16_t RefMode = 1;  // 1 A1, 0 R1C1
  bool Iteration = false;
  double Delta = 0.001;
  bool SaveRecalc = true;
  // Printing.
  bool PrintGridlines = false;
  bool PrintHeaders = false;
  bool HCenter = false;
  bool VCenter = false;
  uint16_t Paper = 0;
  // A new sheet prints on the default printer's paper, asked only when the size is needed.
  bool PaperPending = true;
  uint16_t Scale = 100;
  uint16_t StartPage = 1;
  uint16_t SetupOptions = 0x06B6;
  uint16_t Resolution = 0;
  double HeaderMargin = 0.5;
  double FooterMargin = 0.5;
  uint16_t Copies = 0;
  // Workspace, columns, rows and window.
  uint16_t WsBool = 0x04C1;
  uint16_t DefColWidth = 8;
  uint16_t DefaultRowHeight = 255;  // twips
  uint16_t WindowOptions = 0x04B6;
  uint16_t ZoomPreview = 0;
  uint16_t Zoom = 0;
  // The used area: the first row and column, and one past the last (0 for an empty sheet).
  uint32_t FirstRow = 0;
  uint32_t RowEnd = 0;
  uint16_t FirstCol = 0;
  uint16_t ColEnd = 0;

  bool operator==(const TSheetSettings&) const = default;
};

// Print settings: partly the sheet's settings (paper, scale, options, margins of header and
// footer, copies, centring, gridlines and headings), partly own fields (margins in inches, -1 =
// not set; header and footer texts).
class TPrintSettings {
 public:
  explicit TPrintSettings(TSheet& sheet);

  // A new sheet prints on the default printer's paper, asked only when the size is needed.
  TPaperSize PaperSize() const;
  void SetPaperSize(TPaperSize v);
  // The paper size is the default printer's, asked when it is needed (a new sheet's).
  void DefaultPaperPending();
  uint16_t ScalingFactor() const;
  void SetScalingFactor(uint16_t v);
  uint16_t StartingPage() const;
  void SetStartingPage(uint16_t v);
  uint16_t Copies() const;
  void SetCopies(uint16_t v);
  uint16_t Resolution() const;
  void SetResolution(uint16_t v);
  double HeaderMargin() const;
  void SetHeaderMargin(double v);
  double FooterMargin() const;
  void SetFooterMargin(double v);
  TPrintSetupOptions Options() const;
  void SetOptions(TPrintSetupOptions v);

  double MarginLeft = -1, MarginRight = -1, MarginTop = -1, MarginBottom = -1;
  double MarginLeftCm() const { return MarginLeft * 2.54; }
  void SetMarginLeftCm(double v) { MarginLeft = v / 2.54; }
  double MarginRightCm() const { return MarginRight * 2.54; }
  void SetMarginRightCm(double v) { MarginRight = v / 2.54; }
  double MarginTopCm() const { return MarginTop * 2.54; }
  void SetMarginTopCm(double v) { MarginTop = v / 2.54; }
  double MarginBottomCm() const { return MarginBottom * 2.54; }
  void SetMarginBottomCm(double v) { MarginBottom = v / 2.54; }

  std::u16string Header, Footer;
  std::vector<THorizPagebreak> HorizPagebreaks;
  std::vector<TVertPagebreak> VertPagebreaks;

  // Starting page 1, options [psoPortrait], margins not set, no page breaks. Header and footer
  // texts stay.
  void Reset();

 private:
  TSheet& sheet_;
};

enum TPaneType { ptNone, ptFrozen, ptSplit };

class TPane {
 public:
  TPaneType PaneType = ptNone;
  int32_t SplitColX = 0;
  int32_t SplitRowY = 0;
  int32_t LeftCol = 0;
  int32_t TopRow = 0;
  uint8_t ActivePane() const { return activePane_; }
  // Raises "Value out of range" above 3.
  void SetActivePane(uint8_t v);
  // Raw SELECTION records (bodies) that followed PANE in the file.
  std::vector<Bytes> Selections;
  // The PANE body as read: written back as it is while the fields above still say the same.
  Bytes Stored;
  // The PANE read followed the sheet's SCL (magnification) record, as Excel writes it; a PANE read
  // right after WINDOW2 is written back there.
  bool ReadAfterScl = true;
  void Clear();

 private:
  uint8_t activePane_ = 3;
};

class TBasicSheet {
 public:
  virtual ~TBasicSheet() = default;
  const std::u16string& Name() const { return name_; }
  // Shows "Sheet name "X" allready exists" and keeps the old name when any sheet of the
  // collection (this one included) has the name without regard to case.
  virtual void SetName(const std::u16string& name) = 0;

 protected:
  std::u16string name_;
};

// A part of a sheet that a module above the model keeps in one of the sheet's slots (merged
// cells, hyperlinks, validations, conditional formats, the drawing): the sheet owns it and knows
// only how to destroy it, so the model depends on none of those modules.
class TSheetPart {
 public:
  virtual ~TSheetPart() = default;
};

// The slots of a sheet, one per module that keeps a part there.
enum class TSheetSlot : uint8_t {
  MergedCells,
  Hyperlinks,
  Validations,
  ConditionalFormats,
  Drawing
};
inline constexpr size_t kSheetSlotCount = 5;

class TSheet : public TBasicSheet {
 public:
  TSheet(TSheets& owner, int itemNumber);
  ~TSheet() override;
  TSheet(const TSheet&) = delete;
  TSheet& operator=(const TSheet&) = delete;

  void SetName(const std::u16string& name) override;
  int ItemNumber() const { return itemNumber_; }
  int Index() const;  // position in the collection
  TSheets& Owner() const { return owner_; }
  TXLSWorkbook& Workbook() const;

  TCellStorage& Cells() { return cells_; }
  TRecordStorageSheet& Records() { return records_; }
  const TRecordStorageSheet& Records() const { return records_; }
  TSheetSettings& Settings() { return settings_; }
  const TSheetSettings& Settings() const { return settings_; }
  TXLSColumns& Columns() { return columns_; }
  TXLSRows& Rows() { return rows_; }
  TPrintSettings& PrintSettings() { return printSettings_; }
  TPane& Pane() { return pane_; }
  TApplyFormat& ApplyFormat() { return applyFormat_; }
  TCellFormats& CellFormats() const { return formats_; }

  // The part a module keeps in the slot, or none. SetPart replaces (and destroys) the slot's part.
  TSheetPart* Part(TSheetSlot slot) const { return parts_[static_cast<size_t>(slot)].get(); }
  void SetPart(TSheetSlot slot, std::unique_ptr<TSheetPart> part) {
    parts_[static_cast<size_t>(slot)] = std::move(part);
  }
  // The slot's part as the module's type, made on first use; raises when the slot holds a part of
  // another type.
  template <class T>
  T& PartAs(TSheetSlot slot) {
    std::unique_ptr<TSheetPart>& part = parts_[static_cast<size_t>(slot)];
    if (!part) part = std::make_unique<T>();
    T* typed = dynamic_cast<T*>(part.get());
    if (!typed) Raise(Format("Sheet slot %d holds a part of another kind", static_cast<int>(slot)));
    return *typed;
  }

  bool RecalcFormulas = true;
  // The sheet list's visibility byte: 0 visible, 1 hidden, 2 very hidden.
  uint8_t Visibility = 0;
  // True once the sheet's records were filled from a file (the writer then leaves them as read).
  bool ReadFromFile = false;

  // Cell setters: column 0..255, row 0..65535, xf an index into the workbook's cell formats.
  void AddBlankCell(int col, int row, int xf);
  void AddBooleanCell(int col, int row, int xf, bool value);
  void AddErrorCell(int col, int row, int xf, TCellError error);
  void AddFloatCell(int col, int row, int xf, double value);
  void AddSSTCell(int col, int row, int xf, int sstIndex);
  void AddTextCell(int col, int row, int xf, std::u16string_view text);
  // Formula cells; extra is the data that follows the tokens in the record (array constants).
  void AddNumberFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                            double result, std::span<const uint8_t> extra = {});
  void AddStringFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                            const std::u16string& result, std::span<const uint8_t> extra = {});
  void AddBooleanFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                             uint8_t result, std::span<const uint8_t> extra = {});
  // errorCode is the BIFF error code.
  void AddErrorFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                           uint8_t errorCode, std::span<const uint8_t> extra = {});
  void AddArrayFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                           std::span<const uint8_t> arrayBody, const uint8_t result[8],
                           std::span<const uint8_t> extra = {});
  // A text cell; its format is the old cell's, else the column's, else the row's, else XF 15.
  void SetCellText(int col, int row, std::u16string_view text);
  // A formula cell from its text (a leading "=" is allowed), formatted as SetCellText formats.
  // Its result is not computed here: the cell shows an empty result, and it is written so that
  // the program opening the file calculates it. Raises the encoder's errors; the cell is then
  // left as it was. Defined with the formula code.
  void SetCellFormula(int col, int row, std::u16string_view text);
  // True for a formula cell set from text whose result was never computed.
  bool FormulaUncalculated(const TCell& cell) const;

  // The text of a formula cell without the leading "=" (decoded with the cell as base; the
  // cells of an array formula give the array's formula). Defined with the formula code, which
  // gives the workbook its formula service (TFormulaService) on the way. CellText and
  // FormattedText show formula texts (ShowFormulas) through that service.
  std::u16string FormulaText(const TCell& cell);
  // The range of the array formula the cell belongs to (its first cell holds the formula).
  bool ArrayFormulaRange(const TCell& cell, int& col1, int& row1, int& col2, int& row2);

  // The cell at the position, or none.
  TCell CellAt(int col, int row) { return cells_.FindCell(col, row); }
  std::u16string CellText(int col, int row);
  std::u16string FormattedText(int col, int row);
  // The same for a cell at hand (none gives an empty text).
  std::u16string CellText(const TCell& cell) { return Text(cell, false); }
  std::u16string FormattedText(const TCell& cell) { return Text(cell, true); }
  // The same texts in UTF-8: numbers are rendered in UTF-8 and never pass through UTF-16.
  std::string CellTextUtf8(const TCell& cell) { return TextUtf8(cell, false); }
  std::string FormattedTextUtf8(const TCell& cell) { return TextUtf8(cell, true); }

  // The used area (last row and column 0 for an empty sheet).
  int FirstCol() const;
  void SetFirstCol(int v);
  int LastCol() const;
  void SetLastCol(int v);
  int FirstRow() const;
  void SetFirstRow(int v);
  int LastRow() const;
  void SetLastRow(int v);
  void UpdateDimensions();

  uint16_t DefaultColWidth() const { return settings_.DefColWidth; }
  void SetDefaultColWidth(uint16_t v) { settings_.DefColWidth = v; }
  uint16_t DefaultRowHeight() const;
  void SetDefaultRowHeight(uint16_t v);
  uint16_t Zoom() const;
  void SetZoom(uint16_t v);
  uint16_t ZoomPreview() const;
  void SetZoomPreview(uint16_t v);
  TSheetOptions Options() const;
  void SetOptions(TSheetOptions v);
  TWorkspaceOptions WorkspaceOptions() const;
  void SetWorkspaceOptions(TWorkspaceOptions v);

  // Settings back to their defaults, kept records dropped, print settings reset, column and row
  // formats, pane, cells and the modules' parts removed. The name stays.
  void Clear();

 private:
  std::u16string Text(const TCell& cell, bool formatted);
  // The format of a new cell: the column's, else the row's, else XF 15.
  int NewCellXF(int col, int row);
  std::u16string NumberText(double v, int xf, bool formatted);
  std::string TextUtf8(const TCell& cell, bool formatted);
  std::string NumberTextUtf8(double v, int xf, bool formatted);
  // A text cell's display through the text section of its format.
  std::u16string StringText(const std::u16string& text, int xf);

  TSheets& owner_;
  TCellFormats& formats_;
  int itemNumber_;
  TRecordStorageSheet records_;
  TSheetSettings settings_;
  TCellStorage cells_;
  TApplyFormat applyFormat_;  // re-formats a column's or row's cells when its format changes
  TXLSColumns columns_;
  TXLSRows rows_;
  TPrintSettings printSettings_;
  TPane pane_;
  std::unordered_set<uint32_t> uncalculated_;  // keys of formula cells set from text
  std::array<std::unique_ptr<TSheetPart>, kSheetSlotCount> parts_;
};

class TSheets {
 public:
  explicit TSheets(TXLSWorkbook& workbook);
  ~TSheets();
  TSheets(const TSheets&) = delete;
  TSheets& operator=(const TSheets&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises "List index out of bounds (%d)" outside the list.
  TSheet& Items(int index) const;
  TSheet& operator[](int index) const { return Items(index); }
  int IndexOf(const TSheet& sheet) const;

  // A new sheet named "Sheet" + (item number + 1).
  TSheet& Add();
  // A new sheet with the given name (the reader's sheets): no default name is tried first, so
  // names of a file never clash with default names.
  TSheet& AddNamed(const std::u16string& name);
  // Clears the shared strings, empties every sheet, then destroys them.
  void RemoveAll();
  // RemoveAll, then one new sheet.
  void Reset();
  // The first sheet with the name without regard to case, or none.
  TSheet* Find(std::u16string_view name) const;
  void SetMaxRecordLength(int32_t length) { sst_.SetRecordLimit(length); }

  TSST2& SST() { return sst_; }
  // Compiled number-format masks shared by the sheets' formatted texts.
  TMaskCache& Masks() { return masks_; }
  TXLSWorkbook& Workbook() const { return workbook_; }

 private:
  TXLSWorkbook& workbook_;
  TSST2 sst_;
  TMaskCache masks_;
  std::vector<std::unique_ptr<TSheet>> items_;
  int nextItemNumber_ = 0;
  // How many sheets have each name as names compare (FontNameLower; unnamed ones under ""):
  // TSheet::SetName checks a name without going through every sheet.
  friend class TSheet;
  std::unordered_map<std::u16string, int> names_;
};

}  // namespace xls
