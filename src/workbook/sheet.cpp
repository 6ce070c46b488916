/*
 * Implements worksheets and the list that owns them. TSheet holds a sheet's cells, column and row
 * formats, pane, stored records and a TSheetSettings block, and TPrintSettings is a view over that
 * same block. The flag tables translate in both directions between option sets and raw option
 * words. Cell adders build a key from column and row and hand the value to the cell storage,
 * taking strings from the list's shared SST. Text getters render a cell by kind, formatted through
 * the shared formats and masks, or as formula text when ShowFormulas is on. TSheets numbers its
 * sheets and counts names, keyed through FontNameLower, so SetName can refuse a name already in
 * use.
 */
#include "workbook/sheet.h"

#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/number_render.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// The window options every sheet option word has.
constexpr uint16_t kWin2BaseOptions = 0x04A0;

// Pairs an option enum value with its bit in a raw word; each table drives both the reading and
// the writing of its word.
struct TFlag {
  int option;
  uint16_t bit;
};
constexpr TFlag kSheetOptionFlags[] = {{soShowFormulas, 0x0001},
                                       {soGridlines, 0x0002},
                                       {soRowColHeadings, 0x0004},
                                       {soFrozenPanes, 0x0008},
                                       {soShowZeros, 0x0010}};
constexpr TFlag kWorkspaceFlags[] = {{woShowAutoBreaks, 0x0001}, {woApplyStyles, 0x0020},
                                     {woRowSumsBelow, 0x0040},   {woColSumsRight, 0x0080},
                                     {woFitToPage, 0x0100},      {woOutlineSymbols, 0x0400}};
constexpr TFlag kPrintSetupFlags[] = {{psoLeftToRight, 0x0001},
                                      {psoPortrait, 0x0002},
                                      {psoNoColor, 0x0008},
                                      {psoDraftQuality, 0x0010},
                                      {psoNotes, 0x0020}};

// The text ShowFormulas shows for a formula cell: the workbook's formula service decodes it.
// Every workbook that can hold a formula has one (the formula code gives it on a read, a formula
// set from text, a formula handler asked for); a formula cell added by its tokens alone to a
// workbook without one shows an empty text.
std::u16string ShownFormulaText(TSheet& sheet, const TCell& cell) {
  TFormulaService* service = sheet.Workbook().FormulaService();
  // With no formula service, formula text is empty instead of raising.
  return service ? service->FormulaText(sheet, cell) : std::u16string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPrintSettings

TPrintSettings::TPrintSettings(TSheet& sheet) : sheet_(sheet) {}

void TPrintSettings::DefaultPaperPending() {
  // Until SetPaperSize runs, PaperSize defers to the workbook's default, so a later change of that
  // default still reaches this sheet.
  sheet_.Settings().PaperPending = true;
}
TPaperSize TPrintSettings::PaperSize() const {
  const TSheetSettings& s = sheet_.Settings();
  if (s.PaperPending) return sheet_.Workbook().DefaultPaperSize();
  // Only the low byte of the stored Paper value is taken as the paper size.
  return static_cast<TPaperSize>(s.Paper & 0xFF);
}
void TPrintSettings::SetPaperSize(TPaperSize v) {
  sheet_.Settings().PaperPending = false;
  sheet_.Settings().Paper = v;
}
uint16_t TPrintSettings::ScalingFactor() const {
  return sheet_.Settings().Scale;
}
void TPrintSettings::SetScalingFactor(uint16_t v) {
  sheet_.Settings().Scale = v;
}
uint16_t TPrintSettings::StartingPage() const {
  return sheet_.Settings().StartPage;
}
void TPrintSettings::SetStartingPage(uint16_t v) {
  sheet_.Settings().StartPage = v;
}
uint16_t TPrintSettings::Copies() const {
  return sheet_.Settings().Copies;
}
void TPrintSettings::SetCopies(uint16_t v) {
  sheet_.Settings().Copies = v;
}
uint16_t TPrintSettings::Resolution() const {
  return sheet_.Settings().Resolution;
}
void TPrintSettings::SetResolution(uint16_t v) {
  sheet_.Settings().Resolution = v;
}
double TPrintSettings::HeaderMargin() const {
  return sheet_.Settings().HeaderMargin;
}
void TPrintSettings::SetHeaderMargin(double v) {
  sheet_.Settings().HeaderMargin = v;
}
double TPrintSettings::FooterMargin() const {
  return sheet_.Settings().FooterMargin;
}
void TPrintSettings::SetFooterMargin(double v) {
  sheet_.Settings().FooterMargin = v;
}

TPrintSetupOptions TPrintSettings::Options() const {
  TPrintSetupOptions out;
  const TSheetSettings& s = sheet_.Settings();
  for (const TFlag& f : kPrintSetupFlags)
    if (s.SetupOptions & f.bit) out.Include(static_cast<TPrintSetupOption>(f.option));
  // These four options live in separate booleans, not in SetupOptions, so both directions must
  // handle them outside the table.
  if (s.PrintHeaders) out.Include(psoRowColHeading);
  if (s.PrintGridlines) out.Include(psoGridlines);
  if (s.HCenter) out.Include(psoHorizCenter);
  if (s.VCenter) out.Include(psoVertCenter);
  return out;
}

void TPrintSettings::SetOptions(TPrintSetupOptions v) {
  uint16_t word = 0;
  for (const TFlag& f : kPrintSetupFlags)
    if (v.Contains(static_cast<TPrintSetupOption>(f.option))) word |= f.bit;
  TSheetSettings& s = sheet_.Settings();
  s.SetupOptions = word;
  s.PrintHeaders = v.Contains(psoRowColHeading);
  s.PrintGridlines = v.Contains(psoGridlines);
  s.HCenter = v.Contains(psoHorizCenter);
  s.VCenter = v.Contains(psoVertCenter);
}

void TPrintSettings::Reset() {
  SetStartingPage(1);
  // After a reset only portrait is set. The margins go back to -1 and both page-break lists are
  // emptied.
  SetOptions({psoPortrait});
  MarginLeft = MarginRight = MarginTop = MarginBottom = -1;
  HorizPagebreaks.clear();
  VertPagebreaks.clear();
}

// ---------------------------------------------------------------------------------------------
// TPane

void TPane::SetActivePane(uint8_t v) {
  // Only panes 0..3 are accepted; Clear sets 3.
  if (v > 3) Raise("Value out of range");
  activePane_ = v;
}

void TPane::Clear() {
  PaneType = ptNone;
  SplitColX = SplitRowY = LeftCol = TopRow = 0;
  activePane_ = 3;
  Selections.clear();
  Stored.clear();
  ReadAfterScl = true;
}

// ---------------------------------------------------------------------------------------------
// TSheet

TSheet::TSheet(TSheets& owner, int itemNumber)
    : owner_(owner),
      formats_(owner.Workbook().CellFormats()),
      itemNumber_(itemNumber),
      cells_(formats_),
      applyFormat_(formats_, cells_),
      columns_(formats_, &applyFormat_),
      rows_(formats_, &applyFormat_),
      printSettings_(*this) {
  // Reset runs before DefaultPaperPending, so a new sheet's paper size follows the workbook
  // default until one is set.
  printSettings_.Reset();
  printSettings_.DefaultPaperPending();
}

TSheet::~TSheet() {
  // Cells and column/row formats hold uses of shared formats: release them before the lists go.
  cells_.ClearCells();
  // Columns and rows go after the cells, while the formats they release still exist.
  columns_.ClearColumns();
  rows_.Clear();
}

TXLSWorkbook& TSheet::Workbook() const {
  return owner_.Workbook();
}

int TSheet::Index() const {
  // This is a linear search; it gives -1 for a sheet that is not in this list.
  return owner_.IndexOf(*this);
}

void TSheet::SetName(const std::u16string& name) {
  const std::u16string key = FontNameLower(name);
  auto& names = owner_.names_;
  // Any name whose FontNameLower key is already counted is refused with a message, and the current
  // name stays. That includes this sheet's own current name.
  if (const auto at = names.find(key); at != names.end() && at->second > 0) {
    ShowEngineMessage(u"Sheet name \"" + name + u"\" allready exists");
    return;
  }
  // The count moves from the old name's key to the new one. The old entry is erased when it
  // reaches zero, so a freed name can be taken again.
  if (const auto old = names.find(FontNameLower(name_)); old != names.end() && --old->second == 0)
    names.erase(old);
  ++names[key];
  name_ = name;
}

void TSheet::AddBlankCell(int col, int row, int xf) {
  cells_.SetBlankCell(MakeCellKey(col, row), xf);
}

void TSheet::AddBooleanCell(int col, int row, int xf, bool value) {
  cells_.SetBooleanCell(MakeCellKey(col, row), xf, value ? 1 : 0);
}

void TSheet::AddErrorCell(int col, int row, int xf, TCellError error) {
  cells_.SetErrorCell(MakeCellKey(col, row), xf, error);
}

void TSheet::AddFloatCell(int col, int row, int xf, double value) {
  cells_.SetFloatCell(MakeCellKey(col, row), xf, value);
}

void TSheet::AddSSTCell(int col, int row, int xf, int sstIndex) {
  TSSTEntry* entry = owner_.SST().Items(sstIndex);
  cells_.SetStringCell(MakeCellKey(col, row), xf, entry);
  // AddRef counts this cell's use of the existing SST entry after the cell holds it.
  entry->AddRef();
}

void TSheet::AddTextCell(int col, int row, int xf, std::u16string_view text) {
  TSSTEntry* entry = owner_.SST().AddString(text);
  cells_.SetStringCell(MakeCellKey(col, row), xf, entry);
}

void TSheet::AddNumberFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                                  double result, std::span<const uint8_t> extra) {
  // SetFormulaCell returns the stored cell, and the cached result is set on it.
  cells_.SetFormulaCell(MakeCellKey(col, row), xf, ckNumberFormula, tokens, extra)
      .SetNumberResult(result);
}

void TSheet::AddStringFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                                  const std::u16string& result, std::span<const uint8_t> extra) {
  cells_.SetFormulaCell(MakeCellKey(col, row), xf, ckStringFormula, tokens, extra)
      .SetStringResult(result);
}

void TSheet::AddBooleanFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                                   uint8_t result, std::span<const uint8_t> extra) {
  cells_.SetFormulaCell(MakeCellKey(col, row), xf, ckBooleanFormula, tokens, extra)
      .SetBoolResult(result);
}

void TSheet::AddErrorFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                                 uint8_t errorCode, std::span<const uint8_t> extra) {
  // The raw error byte is turned into a TCellError before it is stored.
  cells_.SetFormulaCell(MakeCellKey(col, row), xf, ckErrorFormula, tokens, extra)
      .SetErrorResult(CellErrorFromCode(errorCode));
}

void TSheet::AddArrayFormulaCell(int col, int row, int xf, std::span<const uint8_t> tokens,
                                 std::span<const uint8_t> arrayBody, const uint8_t result[8],
                                 std::span<const uint8_t> extra) {
  cells_.SetArrayFormulaCell(
      MakeCellKey(col, row), xf, tokens, arrayBody,
      std::span<const uint8_t, kFormulaResultSize>(result, kFormulaResultSize), extra);
}

int TSheet::NewCellXF(int col, int row) {
  int xf = kDefaultCellXF;
  // Only an empty position inherits a format. The column's non-default XF wins over the row's.
  // Example: column XF 20, row XF 30, empty cell gives 20; a column at default gives 30; an
  // occupied cell gives kDefaultCellXF.
  if (!cells_.FindCell(col, row)) {
    const TXLSColumn* column = columns_.ColumnAt(col);
    const TXLSRow* rowFormat = rows_.RowAt(row);
    if (column && column->XFIndex() != kDefaultCellXF)
      xf = column->XFIndex();
    else if (rowFormat && rowFormat->XFIndex() != kDefaultCellXF)
      xf = rowFormat->XFIndex();
  }
  return xf;
}

void TSheet::SetCellText(int col, int row, std::u16string_view text) {
  // At an occupied position the storage gives the new cell the old cell's format.
  AddTextCell(col, row, NewCellXF(col, row), text);
}

bool TSheet::FormulaUncalculated(const TCell& cell) const {
  // The uncalculated_ set is keyed by cell key; a non-formula cell never counts, even if its key
  // is in the set.
  return cell && IsFormulaKind(cell.CellKind()) && uncalculated_.contains(cell.Key());
}

bool TSheet::ArrayFormulaRange(const TCell& cell, int& col1, int& row1, int& col2, int& row2) {
  if (!cell) return false;
  TCell first = cell;
  if (cell.CellKind() != ckArrayFormula) {
    // The other cells of an array formula hold one token naming its first cell.
    const std::span<const uint8_t> t =
        IsFormulaKind(cell.CellKind()) ? cell.Tokens() : std::span<const uint8_t>();
    // A member's token holds a marker at byte 0, the first cell's row in bytes 1..2 and its column
    // in byte 3. Anything shorter or otherwise marked is not in an array.
    if (t.size() < kArrayMemberTokenSize || t[0] != kArrayMemberToken) return false;
    first = cells_.FindCell(t[3], GetU16(t.data() + 1));
    if (!first || first.CellKind() != ckArrayFormula) return false;
  }
  const std::span<const uint8_t> body = first.ArrayBody();
  if (body.size() < kArrayRangeSize) return false;
  // The range is row1 at 0, row2 at 2, col1 at byte 4 and col2 at byte 5. With rows 2..4 and cols
  // 1..3, a cell at column 2, row 3 returns true, and one at column 5 returns false.
  row1 = GetU16(body.data());
  row2 = GetU16(body.data() + 2);
  col1 = body[4];
  col2 = body[5];
  return cell.Row() >= row1 && cell.Row() <= row2 && cell.Col() >= col1 && cell.Col() <= col2;
}

std::string TSheet::NumberTextUtf8(double v, int xf, bool formatted) {
  const TXLSWorkbook& wb = Workbook();
  // Unformatted text ignores xf and the date system and uses only the locale's General rendering.
  if (!formatted) return GeneralText(v, wb.Locale());
  return FormatCellNumber(formats_, xf, v, owner_.Masks(), wb.Locale(), wb.Date1904());
}

std::u16string TSheet::NumberText(double v, int xf, bool formatted) {
  return Utf8ToUtf16(NumberTextUtf8(v, xf, formatted));
}

std::u16string TSheet::StringText(const std::u16string& text, int xf) {
  return FormatCellText(formats_, xf, text, owner_.Masks());
}

std::string TSheet::TextUtf8(const TCell& cell, bool formatted) {
  if (!cell) return {};
  // ShowFormulas is checked before the kind switch, so every formula kind, array formulas
  // included, shows formula text.
  if (Workbook().ShowFormulas && IsFormulaKind(cell.CellKind()))
    return Utf16ToUtf8(ShownFormulaText(*this, cell));
  switch (cell.CellKind()) {
    // Number kinds are rendered straight to UTF-8; every other kind goes through Text and is then
    // converted.
    case ckFloat:
      return NumberTextUtf8(cell.FloatValue(), cell.XFIndex(), formatted);
    case ckNumberFormula:
      return NumberTextUtf8(cell.NumberResult(), cell.XFIndex(), formatted);
    default:
      return Utf16ToUtf8(Text(cell, formatted));
  }
}

std::u16string TSheet::Text(const TCell& cell, bool formatted) {
  if (!cell) return {};
  const TXLSWorkbook& wb = Workbook();
  if (wb.ShowFormulas && IsFormulaKind(cell.CellKind())) return ShownFormulaText(*this, cell);
  switch (cell.CellKind()) {
    case ckFloat:
      return NumberText(cell.FloatValue(), cell.XFIndex(), formatted);
    case ckString:
      return formatted ? StringText(cell.Text(), cell.XFIndex()) : cell.Text();
    case ckBoolean:
      // Booleans use the workbook's StrTRUE and StrFALSE, not fixed words.
      return cell.BoolValue() ? wb.StrTRUE : wb.StrFALSE;
    case ckError:
      return std::u16string(CellErrorText(cell.ErrorValue()));
    // Formula cells give their cached results.
    case ckNumberFormula:
      return NumberText(cell.NumberResult(), cell.XFIndex(), formatted);
    case ckStringFormula:
      return formatted ? StringText(cell.StringResult(), cell.XFIndex()) : cell.StringResult();
    case ckBooleanFormula:
      return cell.BoolResult() ? wb.StrTRUE : wb.StrFALSE;
    case ckErrorFormula:
      return std::u16string(CellErrorText(cell.ErrorResult()));
    case ckArrayFormula: {
      // The cached result in the FORMULA record's 8 bytes: a number, or a typed value marked by
      // 0xFFFF in the last two bytes.
      const uint8_t* r = cell.ArrayResult().data();
      if (GetU16(r + 6) != 0xFFFF) return NumberText(GetF64(r), cell.XFIndex(), formatted);
      switch (r[0]) {
        // Typed results carry their type in byte 0: 0 is a string kept as the cell's result text,
        // 1 is a boolean and 2 is an error code, both in byte 2. Any other type gives empty text.
        case 0:
          return cell.ResultText();
        case 1:
          return r[2] ? wb.StrTRUE : wb.StrFALSE;
        case 2:
          return std::u16string(CellErrorText(CellErrorFromCode(r[2])));
        default:
          return {};
      }
    }
    default:
      return {};
  }
}

std::u16string TSheet::CellText(int col, int row) {
  return Text(cells_.FindCell(col, row), false);
}
std::u16string TSheet::FormattedText(int col, int row) {
  return Text(cells_.FindCell(col, row), true);
}
int TSheet::FirstRow() const {
  // FirstRow is stored in 32 bits, but only its low 16 bits are read back.
  return settings_.FirstRow & 0xFFFF;
}
void TSheet::SetFirstRow(int v) {
  settings_.FirstRow = static_cast<uint32_t>(v);
}
int TSheet::LastRow() const {
  // RowEnd holds one past the last row, and 0 means no rows. SetLastRow(9) stores 10 and LastRow
  // gives 9. A stored 0 or a negative value gives 0.
  const auto end = static_cast<int32_t>(settings_.RowEnd);
  return end <= 0 ? 0 : static_cast<uint16_t>(end - 1);
}
void TSheet::SetLastRow(int v) {
  settings_.RowEnd = v == 0 ? 0 : static_cast<uint32_t>(v + 1);
}
int TSheet::FirstCol() const {
  return settings_.FirstCol;
}
void TSheet::SetFirstCol(int v) {
  settings_.FirstCol = static_cast<uint16_t>(v);
}
int TSheet::LastCol() const {
  // ColEnd uses the same one-past-the-end scheme as RowEnd: SetLastCol(3) stores 4.
  return settings_.ColEnd == 0 ? 0 : settings_.ColEnd - 1;
}
void TSheet::SetLastCol(int v) {
  settings_.ColEnd = v == 0 ? 0 : static_cast<uint16_t>(v + 1);
}

void TSheet::UpdateDimensions() {
  // The storage's bounds are fresh only after CalcDimensions, so the copies must follow it.
  cells_.CalcDimensions();
  SetFirstRow(cells_.FirstRow());
  SetLastRow(cells_.LastRow());
  SetFirstCol(cells_.FirstCol());
  SetLastCol(cells_.LastCol());
}

uint16_t TSheet::DefaultRowHeight() const {
  return settings_.DefaultRowHeight;
}
void TSheet::SetDefaultRowHeight(uint16_t v) {
  settings_.DefaultRowHeight = v;
}
uint16_t TSheet::Zoom() const {
  return settings_.Zoom;
}
void TSheet::SetZoom(uint16_t v) {
  settings_.Zoom = v;
}
uint16_t TSheet::ZoomPreview() const {
  return settings_.ZoomPreview;
}
void TSheet::SetZoomPreview(uint16_t v) {
  settings_.ZoomPreview = v;
}

TSheetOptions TSheet::Options() const {
  TSheetOptions out;
  const uint16_t word = settings_.WindowOptions;
  for (const TFlag& f : kSheetOptionFlags)
    if (word & f.bit) out.Include(static_cast<TSheetOption>(f.option));
  return out;
}

void TSheet::SetOptions(TSheetOptions v) {
  // The base bits overlap no bit in kSheetOptionFlags, so SetOptions always sets them and Options
  // never reports them.
  uint16_t word = kWin2BaseOptions;
  for (const TFlag& f : kSheetOptionFlags)
    if (v.Contains(static_cast<TSheetOption>(f.option))) word |= f.bit;
  settings_.WindowOptions = word;
}

TWorkspaceOptions TSheet::WorkspaceOptions() const {
  TWorkspaceOptions out;
  const uint16_t word = settings_.WsBool;
  for (const TFlag& f : kWorkspaceFlags)
    if (word & f.bit) out.Include(static_cast<TWorkspaceOption>(f.option));
  return out;
}

void TSheet::SetWorkspaceOptions(TWorkspaceOptions v) {
  // Unlike the window word, the workspace word starts from zero; bits outside the table are lost
  // on every set.
  uint16_t word = 0;
  for (const TFlag& f : kWorkspaceFlags)
    if (v.Contains(static_cast<TWorkspaceOption>(f.option))) word |= f.bit;
  settings_.WsBool = word;
}

void TSheet::Clear() {
  records_.Clear();
  // Settings go back to their defaults before printSettings_.Reset, which writes into them;
  // reversed, that reset's start page and options would be wiped.
  settings_ = TSheetSettings();
  ReadFromFile = false;
  printSettings_.Reset();
  columns_.ClearColumns();
  rows_.Clear();
  uncalculated_.clear();
  pane_.Clear();
  cells_.ClearCells();
  // Each part is reset without removing its slot.
  for (auto& part : parts_) part.reset();
}

// ---------------------------------------------------------------------------------------------
// TSheets

TSheets::TSheets(TXLSWorkbook& workbook) : workbook_(workbook), sst_(&workbook.Fonts()) {}

TSheets::~TSheets() {
  // Clearing here destroys every sheet while sst_ and the other members still exist.
  items_.clear();
}

TSheet& TSheets::Items(int index) const {
  // Raises on an index outside the list.
  if (index < 0 || index >= Count()) Raise(Format("List index out of bounds (%d)", index));
  return *items_[static_cast<size_t>(index)];
}

int TSheets::IndexOf(const TSheet& sheet) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].get() == &sheet) return i;
  return -1;
}

TSheet& TSheets::Add() {
  TSheet& sheet = AddNamed(u"");
  // The default name comes from the item number, which RemoveAll never rewinds: after two sheets
  // and a Reset, the new sheet is "Sheet3". If that name is taken, SetName refuses it and the
  // sheet stays unnamed.
  sheet.SetName(u"Sheet" + Utf8ToUtf16(std::to_string(sheet.ItemNumber() + 1)));
  return sheet;
}

TSheet& TSheets::AddNamed(const std::u16string& name) {
  items_.push_back(std::make_unique<TSheet>(*this, nextItemNumber_++));
  // A new sheet is counted under the empty name until SetName moves its count.
  ++names_[std::u16string()];  // unnamed until SetName
  TSheet& sheet = *items_.back();
  if (!name.empty()) sheet.SetName(name);
  return sheet;
}

void TSheets::RemoveAll() {
  // The shared SST is emptied and each sheet cleared before the sheets are destroyed.
  sst_.Clear();
  for (auto& sheet : items_) sheet->Clear();
  items_.clear();
  names_.clear();
}

void TSheets::Reset() {
  RemoveAll();
  Add();
}

TSheet* TSheets::Find(std::u16string_view name) const {
  const std::u16string key = FontNameLower(name);
  for (const auto& sheet : items_)
    if (FontNameLower(sheet->Name()) == key) return sheet.get();
  return nullptr;
}

}  // namespace xls
