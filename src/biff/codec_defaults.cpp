/*
 * Builds the fixed record lists of the globals and worksheet substreams and moves option values
 * between those records' bodies and the workbook and sheet settings. Each template row pairs an id
 * and default body with optional Load and Store functions. The storage keys one record to each row
 * index, and every entry point below reads or sets those keys by index. UpdateDefaultRecord and
 * PlaceInternalRecord key records during reading, using FillBackwards to put in the rows a file
 * skipped. FillFromTemplate, StoreSettings and TemplateBody work on the keyed records afterwards,
 * writing only fields whose value changed so that unmodelled bytes survive.
 */
#include "biff/codec_defaults.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "biff/biff_recs.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// Little-endian: Word(0x04C1) gives {0xC1, 0x04}.
Bytes Word(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// Concatenates the values in little-endian order, two bytes each: Words({1, 46}) gives a 4-byte
// body.
Bytes Words(std::initializer_list<uint16_t> values) {
  ByteWriter w;
  for (uint16_t v : values) w.U16(v);
  return std::move(w.Buffer());
}

// A 16-byte body: four 16-bit fields, then two 32-bit fields. Only the substream type differs
// between the globals and sheet BOFs.
Bytes Biff8Bof(uint16_t substreamType) {
  ByteWriter w;
  w.U16(kBOFVersion8);
  w.U16(substreamType);
  w.U16(kBOFBuild);
  w.U16(kBOFYear);
  w.U32(kBOFHistory);
  w.U32(kBOFLowestVersion);
  return std::move(w.Buffer());
}

// WRITEACCESS: a 3-byte string header (character count, 0, option byte) and the user name,
// padded with spaces.
constexpr size_t kWriteAccessHeader = 3;
constexpr size_t kWriteAccessChars = kWriteAccessSize - kWriteAccessHeader;  // 109
// A change to either constant fails to compile until the two agree, so the body always holds
// exactly the longest 8-bit name.
static_assert(kWriteAccessChars == kMaxUserNameChars);

// Count 0 and option byte 0 (8-bit characters), the rest spaces; WriteAccessName reads this body
// as an empty name.
Bytes EmptyWriteAccess() {
  Bytes b(kWriteAccessSize, ' ');
  b[0] = b[1] = b[2] = 0;
  return b;
}

// Fields of the bodies the model holds values of.
constexpr size_t kWin1Left = 0, kWin1Top = 2, kWin1Width = 4, kWin1Height = 6, kWin1Options = 8,
                 kWin1SelectedTab = 10;
// SETUP: eight 16-bit fields fill bytes 0-15, the margins are doubles at 16 and 24, and copies sit
// at 32, for 34 bytes as DefaultSetup builds them. The fields at 6, 8 and 14 hold no model value
// and are left as read.
constexpr size_t kSetupPaper = 0, kSetupScale = 2, kSetupStart = 4, kSetupOptions = 10,
                 kSetupResolution = 12, kSetupHeaderMargin = 16, kSetupFooterMargin = 24,
                 kSetupCopies = 32;
// Rows are 32-bit and columns 16-bit; the last two bytes of the 14-byte default are never touched.
constexpr size_t kDimFirstRow = 0, kDimRowEnd = 4, kDimFirstCol = 8, kDimColEnd = 10;
// The default WINDOW2 holds seven words and then a 32-bit field, so offsets 10 and 12 are its two
// magnification words.
constexpr size_t kWin2Options = 0, kWin2ZoomPreview = 10, kWin2Zoom = 12;
// Offset 0 holds the options word, which no model value covers; the height follows it.
constexpr size_t kRowHeightHeight = 2;

// A field is written where its value differs from the body's (a body cut short reads as 0 and is
// extended then); an equal value leaves the bytes as read.
void PatchU16(TStoredRecord& rec, size_t offset, uint16_t v) {
  // A short body whose missing field reads as 0 is only extended when v is not 0: patching 0 at
  // offset 10 into a 2-byte body leaves it 2 bytes long.
  if (rec.U16At(offset) != v) rec.SetU16At(offset, v);
}
void PatchBool(TStoredRecord& rec, size_t offset, bool v) {
  // A stored 2 with v true reads as false and is rewritten as 1; a stored 2 with v false matches
  // and stays 2.
  if ((rec.U16At(offset) == 1) != v) rec.SetU16At(offset, v ? 1 : 0);
}
// Compares bit patterns, so 0.0 and -0.0 count as different. The size check writes the value into
// a short body even when v is 0.0, unlike PatchU16.
void PatchF64(TStoredRecord& rec, size_t offset, double v) {
  const double old = rec.F64At(offset);
  if (rec.Data.size() < offset + sizeof v || std::memcmp(&old, &v, sizeof v) != 0)
    rec.SetF64At(offset, v);
}

// Globals and sheet rows both reach workbook settings this way, so the Book functions never need a
// sheet.
TWorkbookSettings& Book(const TSettingsOwner& o) {
  return o.Workbook.Settings();
}

// Booleans are true for the value 1 only. A value marked Always is one the writer sets at every
// write (the calculation options copied to each sheet): its body takes the value in its own form
// whether it differed or not.
template <bool TWorkbookSettings::*M>
void LoadBookBool(const TSettingsOwner& o, const TStoredRecord& rec) {
  // Any stored value other than 1, such as 2, loads as false.
  Book(o).*M = rec.U16At(0) == 1;
}
template <bool TWorkbookSettings::*M>
void StoreBookBool(const TSettingsOwner& o, TStoredRecord& rec) {
  PatchBool(rec, 0, Book(o).*M);
}
template <uint16_t TWorkbookSettings::*M>
void LoadBookWord(const TSettingsOwner& o, const TStoredRecord& rec) {
  Book(o).*M = rec.U16At(0);
}
template <uint16_t TWorkbookSettings::*M>
void StoreBookWord(const TSettingsOwner& o, TStoredRecord& rec) {
  PatchU16(rec, 0, Book(o).*M);
}

template <bool TSheetSettings::*M>
void LoadSheetBool(const TSettingsOwner& o, const TStoredRecord& rec) {
  // With no sheet in the owner, the sheet functions do nothing, so a sheet row used for the
  // globals changes no settings.
  if (o.Sheet) o.Sheet->Settings().*M = rec.U16At(0) == 1;
}
template <bool TSheetSettings::*M, bool Always = false>
void StoreSheetBool(const TSettingsOwner& o, TStoredRecord& rec) {
  if (!o.Sheet) return;
  const bool v = o.Sheet->Settings().*M;
  // Writing unconditionally extends a short body even for the value 0, and rewrites any stored
  // value other than 1 or 0 for booleans.
  if (Always)
    rec.SetU16At(0, v ? 1 : 0);
  else
    PatchBool(rec, 0, v);
}
template <uint16_t TSheetSettings::*M>
void LoadSheetWord(const TSettingsOwner& o, const TStoredRecord& rec) {
  if (o.Sheet) o.Sheet->Settings().*M = rec.U16At(0);
}
template <uint16_t TSheetSettings::*M, bool Always = false>
void StoreSheetWord(const TSettingsOwner& o, TStoredRecord& rec) {
  if (!o.Sheet) return;
  if (Always)
    rec.SetU16At(0, o.Sheet->Settings().*M);
  else
    PatchU16(rec, 0, o.Sheet->Settings().*M);
}

void LoadDelta(const TSettingsOwner& o, const TStoredRecord& rec) {
  // A body shorter than 8 bytes reads as 0.
  if (o.Sheet) o.Sheet->Settings().Delta = rec.F64At(0);
}
void StoreDelta(const TSettingsOwner& o, TStoredRecord& rec) {
  if (o.Sheet) PatchF64(rec, 0, o.Sheet->Settings().Delta);
}

// Only the first six fields are modelled; first tab, selected tabs and tab ratio (offsets 12-16 of
// the default) keep their read bytes.
void LoadWindow1(const TSettingsOwner& o, const TStoredRecord& rec) {
  TWorkbookSettings& s = Book(o);
  s.WindowLeft = rec.U16At(kWin1Left);
  s.WindowTop = rec.U16At(kWin1Top);
  s.WindowWidth = rec.U16At(kWin1Width);
  s.WindowHeight = rec.U16At(kWin1Height);
  s.WindowOptions = rec.U16At(kWin1Options);
  s.SelectedTab = rec.U16At(kWin1SelectedTab);
}
void StoreWindow1(const TSettingsOwner& o, TStoredRecord& rec) {
  const TWorkbookSettings& s = Book(o);
  PatchU16(rec, kWin1Left, s.WindowLeft);
  PatchU16(rec, kWin1Top, s.WindowTop);
  PatchU16(rec, kWin1Width, s.WindowWidth);
  PatchU16(rec, kWin1Height, s.WindowHeight);
  PatchU16(rec, kWin1Options, s.WindowOptions);
  PatchU16(rec, kWin1SelectedTab, s.SelectedTab);
}

// The user name of a WRITEACCESS body in the BIFF8 form (the reader brings BIFF5 ones to it):
// 16-bit characters as many as the count says and the body holds, else the 8-bit characters after
// the header up to the body's end without the spaces that pad them.
std::u16string WriteAccessName(const Bytes& b) {
  // A body of at most 3 bytes holds no characters and gives an empty name.
  std::u16string name;
  if (b.size() <= kWriteAccessHeader) return name;
  const size_t avail = b.size() - kWriteAccessHeader;
  const uint8_t* chars = b.data() + kWriteAccessHeader;
  // Wide branch: the count is capped by what the body holds. A 112-byte body announcing 60
  // characters has 109 bytes after the header, so 54 are read.
  if (b[2] & kSSTWide) {
    const size_t count = std::min<size_t>(GetU16(b.data()), avail / 2);
    for (size_t k = 0; k < count; ++k) name += static_cast<char16_t>(GetU16(chars + 2 * k));
    return name;
  }
  // The count field is not used here; trailing spaces are trimmed, so a name that ends in spaces
  // loses them.
  size_t count = std::min(avail, kWriteAccessChars);
  while (count > 0 && chars[count - 1] == ' ') --count;
  return Latin1ToUtf16(std::string_view(reinterpret_cast<const char*>(chars), count));
}

void LoadWriteAccess(const TSettingsOwner& o, const TStoredRecord& rec) {
  Book(o).UserName = WriteAccessName(rec.Data);
}
void StoreWriteAccess(const TSettingsOwner& o, TStoredRecord& rec) {
  const std::u16string& name = Book(o).UserName;
  // An unchanged name keeps the read body byte for byte, including anything stored after the name.
  if (WriteAccessName(rec.Data) == name) return;
  // A name that does not fit in 8-bit characters is stored in 16-bit characters.
  const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
  // 54 wide or 109 narrow characters fit in the 109 bytes after the header: a 60-character name
  // with a character above 0xFF keeps 54 characters, filling 108 bytes, and the last byte stays a
  // space.
  const size_t n = std::min(name.size(), wide ? kWriteAccessChars / 2 : kWriteAccessChars);
  // The whole body is rebuilt at kWriteAccessSize bytes, replacing a read body of any length.
  Bytes b(kWriteAccessSize, ' ');
  b[0] = static_cast<uint8_t>(n);
  b[1] = 0;
  b[2] = wide ? kSSTWide : 0;
  for (size_t k = 0; k < n; ++k) {
    if (wide)
      PutU16(b.data() + kWriteAccessHeader + 2 * k, name[k]);
    else
      b[kWriteAccessHeader + k] = static_cast<uint8_t>(name[k]);
  }
  rec.Data = std::move(b);
}

void LoadRowHeight(const TSettingsOwner& o, const TStoredRecord& rec) {
  // The height is read from offset 2; the options word at offset 0 stays only in the body.
  if (o.Sheet) o.Sheet->Settings().DefaultRowHeight = rec.U16At(kRowHeightHeight);
}
void StoreRowHeight(const TSettingsOwner& o, TStoredRecord& rec) {
  if (o.Sheet) PatchU16(rec, kRowHeightHeight, o.Sheet->Settings().DefaultRowHeight);
}

void LoadSetup(const TSettingsOwner& o, const TStoredRecord& rec) {
  if (!o.Sheet) return;
  TSheetSettings& s = o.Sheet->Settings();
  s.Paper = rec.U16At(kSetupPaper);
  // A read SETUP fixes the paper, so StoreSetup no longer asks the workbook for the default
  // printer's paper size.
  s.PaperPending = false;
  s.Scale = rec.U16At(kSetupScale);
  s.StartPage = rec.U16At(kSetupStart);
  s.SetupOptions = rec.U16At(kSetupOptions);
  s.Resolution = rec.U16At(kSetupResolution);
  s.HeaderMargin = rec.F64At(kSetupHeaderMargin);
  s.FooterMargin = rec.F64At(kSetupFooterMargin);
  s.Copies = rec.U16At(kSetupCopies);
}
void StoreSetup(const TSettingsOwner& o, TStoredRecord& rec) {
  if (!o.Sheet) return;
  const TSheetSettings& s = o.Sheet->Settings();
  // A new sheet's paper is the default printer's, asked now.
  PatchU16(rec, kSetupPaper, s.PaperPending ? o.Workbook.DefaultPaperSize() : s.Paper);
  PatchU16(rec, kSetupScale, s.Scale);
  PatchU16(rec, kSetupStart, s.StartPage);
  PatchU16(rec, kSetupOptions, s.SetupOptions);
  PatchU16(rec, kSetupResolution, s.Resolution);
  PatchF64(rec, kSetupHeaderMargin, s.HeaderMargin);
  PatchF64(rec, kSetupFooterMargin, s.FooterMargin);
  PatchU16(rec, kSetupCopies, s.Copies);
}

void LoadDimensions(const TSettingsOwner& o, const TStoredRecord& rec) {
  if (!o.Sheet) return;
  TSheetSettings& s = o.Sheet->Settings();
  s.FirstRow = rec.U32At(kDimFirstRow);
  s.RowEnd = rec.U32At(kDimRowEnd);
  s.FirstCol = rec.U16At(kDimFirstCol);
  s.ColEnd = rec.U16At(kDimColEnd);
}
void StoreDimensions(const TSettingsOwner& o, TStoredRecord& rec) {
  // The writer computes the used area anew at every write: the fields always take it.
  if (!o.Sheet) return;
  const TSheetSettings& s = o.Sheet->Settings();
  rec.SetU32At(kDimFirstRow, s.FirstRow);
  rec.SetU32At(kDimRowEnd, s.RowEnd);
  rec.SetU16At(kDimFirstCol, s.FirstCol);
  rec.SetU16At(kDimColEnd, s.ColEnd);
}

void LoadWindow2(const TSettingsOwner& o, const TStoredRecord& rec) {
  if (!o.Sheet) return;
  TSheetSettings& s = o.Sheet->Settings();
  s.WindowOptions = rec.U16At(kWin2Options);
  s.ZoomPreview = rec.U16At(kWin2ZoomPreview);
  s.Zoom = rec.U16At(kWin2Zoom);
}
void StoreWindow2(const TSettingsOwner& o, TStoredRecord& rec) {
  if (!o.Sheet) return;
  const TSheetSettings& s = o.Sheet->Settings();
  PatchU16(rec, kWin2Options, s.WindowOptions);
  PatchU16(rec, kWin2ZoomPreview, s.ZoomPreview);
  PatchU16(rec, kWin2Zoom, s.Zoom);
}

// The default DELTA is the double 0.001 in an 8-byte body.
Bytes DefaultDelta() {
  Bytes b(8);
  PutF64(b.data(), 0.001);
  return b;
}

Bytes DefaultSetup() {
  ByteWriter w;
  // paper, scale, start page, fit width, fit height, options, resolution, vertical resolution
  for (uint16_t v : {0, 100, 1, 1, 1, 0x06B6, 0, 0}) w.U16(v);
  w.F64(0.5);  // header margin
  w.F64(0.5);  // footer margin
  w.U16(0);    // copies
  return std::move(w.Buffer());
}

Bytes DefaultWindow2() {
  ByteWriter w;
  // options, top row, left column, header colour, reserved, page-break and normal magnification
  for (uint16_t v : {0x04B6, 0, 0, 64, 0, 0, 0}) w.U16(v);
  w.U32(0);
  return std::move(w.Buffer());
}

// Pane 3, active cell row 1 column 1, active reference 0, one reference covering that cell.
Bytes DefaultSelection() {
  return {0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
}

using W = TWorkbookSettings;
using S = TSheetSettings;

// Built once on first use. Row order is write order, and a row's index is the slot its record is
// keyed under in the storage. Rows with empty bodies and internal ids are placeholders. Rows
// without Load and Store are never changed by the model.
const std::vector<TTemplateRecord>& GlobalsTemplate() {
  static const std::vector<TTemplateRecord> rows = {
      {BIFFRECID_BOF, Biff8Bof(BOFTYPE_GLOBALS)},
      {BIFFRECID_WRITEACCESS, EmptyWriteAccess(), LoadWriteAccess, StoreWriteAccess},
      {BIFFRECID_CODEPAGE, Word(kCodePageRecordUTF16)},
      {BIFFRECID_DSF, Word(0)},
      {BIFFRECID_TABID, {}},
      {BIFFRECID_FNGROUPCOUNT, Word(14)},
      {BIFFRECID_WINDOWPROTECT, Word(0), LoadBookBool<&W::WindowProtect>,
       StoreBookBool<&W::WindowProtect>},
      {BIFFRECID_PROTECT, Word(0)},
      {BIFFRECID_PASSWORD, Word(0)},
      {BIFFRECID_PROT4REV, Word(0)},
      // left, top, width, height, options, selected tab, first tab, selected tabs, tab ratio
      {BIFFRECID_WINDOW1, Words({100, 100, 10000, 7000, 0x0038, 0, 0, 1, 600}), LoadWindow1,
       StoreWindow1},
      {BIFFRECID_BACKUP, Word(0), LoadBookBool<&W::Backup>, StoreBookBool<&W::Backup>},
      {BIFFRECID_HIDEOBJ, Word(0), LoadBookWord<&W::HideObjects>, StoreBookWord<&W::HideObjects>},
      {BIFFRECID_DATE1904, Word(0), LoadBookBool<&W::Date1904>, StoreBookBool<&W::Date1904>},
      {BIFFRECID_PRECISION, Word(1), LoadBookBool<&W::PrecisionAsDisplayed>,
       StoreBookBool<&W::PrecisionAsDisplayed>},
      {BIFFRECID_REFRESHALL, Word(0), LoadBookBool<&W::RefreshAll>, StoreBookBool<&W::RefreshAll>},
      {BIFFRECID_BOOKBOOL, Word(0), LoadBookBool<&W::SaveExtLinkVal>,
       StoreBookBool<&W::SaveExtLinkVal>},
      {INTERNID_FORMATS, {}},
      {INTERNID_BOUNDSHEETS, {}},
      {BIFFRECID_COUNTRY, Words({1, 46})},
      {BIFFRECID_RECALCID, {0xC1, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}},
      {INTERNID_NAMES, {}},
      {INTERNID_MSODRAWINGGROUP, {}},
      {INTERNID_SST, {}},
      {BIFFRECID_EOF, {}},
  };
  return rows;
}

// The calculation rows store with Always, so their bodies are rewritten at each write whether or
// not the value changed.
const std::vector<TTemplateRecord>& SheetTemplate() {
  static const std::vector<TTemplateRecord> rows = {
      {BIFFRECID_BOF, Biff8Bof(BOFTYPE_WORKSHEET)},
      {BIFFRECID_CALCMODE, Word(1), LoadSheetWord<&S::CalcMode>,
       StoreSheetWord<&S::CalcMode, true>},
      {BIFFRECID_CALCCOUNT, Word(100), LoadSheetWord<&S::CalcCount>,
       StoreSheetWord<&S::CalcCount, true>},
      {BIFFRECID_REFMODE, Word(1), LoadSheetWord<&S::RefMode>, StoreSheetWord<&S::RefMode, true>},
      {BIFFRECID_ITERATION, Word(0), LoadSheetBool<&S::Iteration>,
       StoreSheetBool<&S::Iteration, true>},
      {BIFFRECID_DELTA, DefaultDelta(), LoadDelta, StoreDelta},
      {BIFFRECID_SAVERECALC, Word(1), LoadSheetBool<&S::SaveRecalc>,
       StoreSheetBool<&S::SaveRecalc, true>},
      {BIFFRECID_PRINTGRIDLINES, Word(0), LoadSheetBool<&S::PrintGridlines>,
       StoreSheetBool<&S::PrintGridlines>},
      {BIFFRECID_PRINTHEADERS, Word(0), LoadSheetBool<&S::PrintHeaders>,
       StoreSheetBool<&S::PrintHeaders>},
      {BIFFRECID_GRIDSET, Word(1)},
      {BIFFRECID_GUTS, Bytes(8, 0)},
      {BIFFRECID_DEFAULTROWHEIGHT, Words({0, 255}), LoadRowHeight, StoreRowHeight},
      {BIFFRECID_WSBOOL, Word(0x04C1), LoadSheetWord<&S::WsBool>, StoreSheetWord<&S::WsBool>},
      {INTERNID_PAGEBREAKS, {}},
      {INTERNID_HEADERFOOTER, {}},
      {INTERNID_MARGINS, {}},
      {BIFFRECID_HCENTER, Word(0), LoadSheetBool<&S::HCenter>, StoreSheetBool<&S::HCenter>},
      {BIFFRECID_VCENTER, Word(0), LoadSheetBool<&S::VCenter>, StoreSheetBool<&S::VCenter>},
      {BIFFRECID_SETUP, DefaultSetup(), LoadSetup, StoreSetup},
      {BIFFRECID_PROTECT, Word(0)},
      {BIFFRECID_DEFCOLWIDTH, Word(8), LoadSheetWord<&S::DefColWidth>,
       StoreSheetWord<&S::DefColWidth>},
      {INTERNID_COLINFO, {}},
      {INTERNID_CELLS, {}},
      {BIFFRECID_DIMENSIONS, Bytes(14, 0), LoadDimensions, StoreDimensions},
      {INTERNID_SHEETEXTRAS, {}},
      {BIFFRECID_WINDOW2, DefaultWindow2(), LoadWindow2, StoreWindow2},
      {BIFFRECID_SELECTION, DefaultSelection()},
      {INTERNID_MERGEDCELLS, {}},
      {INTERNID_CONDFMT, {}},
      {INTERNID_HLINK, {}},
      {INTERNID_DVAL, {}},
      {BIFFRECID_EOF, {}},
  };
  return rows;
}

// All internal ids lie at or above the first internal id, above every record id the templates use.
bool IsPlaceholder(uint16_t id) {
  return id >= kFirstInternalRecordId;
}

// The template slot of an id (any BOF id: BOF's), or -1.
int SlotOf(const std::vector<TTemplateRecord>& rows, uint16_t id) {
  // Every BOF of a file takes the BOF slot; a placeholder id (0x8109) is no BOF.
  if (!IsPlaceholder(id) && IsBOFRecordId(id)) id = BIFFRECID_BOF;
  for (size_t k = 0; k < rows.size(); ++k)
    if (rows[k].Id == id) return static_cast<int>(k);
  return -1;
}

// A fresh record holding a copy of the row's default body.
std::unique_ptr<TStoredRecord> DefaultOf(const TTemplateRecord& row) {
  auto rec = std::make_unique<TStoredRecord>();
  rec->RecID = row.Id;
  rec->Data = row.Body;
  return rec;
}

// Places the run of template records still missing right before the slot, in template order,
// when the slot's own record is not placed yet.
void FillBackwards(TRecordStorage& st, const std::vector<TTemplateRecord>& rows, size_t slot) {
  if (st.Keyed(slot)) return;
  size_t first = slot;
  while (first > 0 && !st.Keyed(first - 1)) --first;
  for (size_t k = first; k < slot; ++k) st.SetKeyed(k, st.Append(DefaultOf(rows[k])));
}

}  // namespace

// The template is chosen by the storage kind at each call, so the same storage always uses the
// same template and keys.
const std::vector<TTemplateRecord>& SubstreamTemplate(bool sheet) {
  return sheet ? SheetTemplate() : GlobalsTemplate();
}

const std::vector<TTemplateRecord>& Biff4WorksheetTemplate() {
  // Built once by the lambda. Every row has an empty body and no Load or Store.
  static const std::vector<TTemplateRecord> rows = [] {
    std::vector<TTemplateRecord> out;
    for (uint16_t id : {BIFFRECID_BOF_40,
                        BIFFRECID_WRITEACCESS,
                        BIFFRECID_CODEPAGE,
                        BIFFRECID_CALCMODE,
                        BIFFRECID_REFMODE,
                        BIFFRECID_ITERATION,
                        BIFFRECID_PRECISION,
                        BIFFRECID_DATE1904,
                        BIFFRECID_PRINTHEADERS,
                        BIFFRECID_PRINTGRIDLINES,
                        BIFFRECID_DEFAULTROWHEIGHT,
                        BIFFRECID_HIDEOBJ,
                        BIFFRECID_WSBOOL,
                        BIFFRECID_FONT_30,
                        INTERNID_HEADERFOOTER,
                        BIFFRECID_HCENTER,
                        BIFFRECID_VCENTER,
                        BIFFRECID_SETUP,
                        BIFFRECID_BACKUP,
                        BIFFRECID_FORMAT,
                        BIFFRECID_WINDOWPROTECT,
                        BIFFRECID_XF_40,
                        BIFFRECID_STYLE,
                        BIFFRECID_DEFCOLWIDTH,
                        BIFFRECID_DIMENSIONS,
                        INTERNID_CELLS,
                        BIFFRECID_WINDOW1,
                        BIFFRECID_WINDOW2,
                        BIFFRECID_SELECTION,
                        BIFFRECID_EOF})
      out.push_back({id, {}});
    return out;
  }();
  return rows;
}

bool HasTemplateRecord(bool sheet, uint16_t id) {
  // Placeholders are rejected before the search, so only real record ids, with BOF variants folded
  // into BOF, count.
  return !IsPlaceholder(id) && SlotOf(SubstreamTemplate(sheet), id) >= 0;
}

void UpdateDefaultRecord(const TSettingsOwner& owner, TRecordStorage& storage, uint16_t id,
                         std::span<const uint8_t> body) {
  const auto& rows = SubstreamTemplate(storage.IsSheetStorage());
  // A placeholder id would match its own row, so it is rejected here first.
  const int slot = IsPlaceholder(id) ? -1 : SlotOf(rows, id);
  if (slot < 0) Raise(Format("[int] Unknown default record %.4X", id));
  const auto n = static_cast<size_t>(slot);
  // When the slot is already keyed (a repeated record), FillBackwards returns at once, so a second
  // record never places defaults again.
  FillBackwards(storage, rows, n);
  // The earlier record is removed and the new one appended, so a repeat moves this slot's record
  // to the end of the list.
  if (TStoredRecord* old = storage.Keyed(n)) storage.Remove(old);
  auto rec = std::make_unique<TStoredRecord>();
  // Every BOF takes the template's id: the substream is written in the BIFF5/8 form.
  rec->RecID = rows[n].Id;
  rec->Data.assign(body.begin(), body.end());
  TStoredRecord* placed = storage.Append(std::move(rec));
  // Keying the stored copy ties later StoreSettings and TemplateBody calls to this record.
  storage.SetKeyed(n, placed);
  // Load reads the stored copy, which has the body exactly as given.
  if (rows[n].Load) rows[n].Load(owner, *placed);
}

void PlaceInternalRecord(TRecordStorage& storage, uint16_t placeholder) {
  const auto& rows = SubstreamTemplate(storage.IsSheetStorage());
  // Only placeholders are accepted; a real record id goes through UpdateDefaultRecord instead.
  const int slot = IsPlaceholder(placeholder) ? SlotOf(rows, placeholder) : -1;
  if (slot < 0) Raise(Format("[int] Unknown int. default record %.4X", placeholder));
  const auto n = static_cast<size_t>(slot);
  if (storage.Keyed(n)) return;  // placed before
  FillBackwards(storage, rows, n);
  storage.SetKeyed(n, storage.Append(DefaultOf(rows[n])));
}

TStoredRecord* OwnTemplateRecord(const TRecordStorage& storage, uint16_t id) {
  // Placeholders are not rejected here, so a placeholder id returns its placed record; an unknown
  // or unplaced id gives null.
  const int slot = SlotOf(SubstreamTemplate(storage.IsSheetStorage()), id);
  return slot < 0 ? nullptr : storage.Keyed(static_cast<size_t>(slot));
}

void FillFromTemplate(TRecordStorage& storage) {
  const auto& rows = SubstreamTemplate(storage.IsSheetStorage());
  std::vector<std::unique_ptr<TStoredRecord>> list;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::unique_ptr<TStoredRecord> taken;
    // Keyed records are taken out before Clear, so they survive it while raw records do not.
    if (TStoredRecord* own = storage.Keyed(k)) taken = storage.Remove(own);
    list.push_back(taken ? std::move(taken) : DefaultOf(rows[k]));
  }
  storage.Clear();
  // Slot k is keyed again to the record appended k-th, so list order and keys match the template.
  // A second call finds every slot keyed and rebuilds the same list.
  for (size_t k = 0; k < list.size(); ++k) storage.SetKeyed(k, storage.Append(std::move(list[k])));
}

void StoreSettings(const TSettingsOwner& owner, TRecordStorage& storage) {
  const auto& rows = SubstreamTemplate(storage.IsSheetStorage());
  // Only slots with a keyed record and a Store function are touched; unplaced slots get no values.
  for (size_t k = 0; k < rows.size(); ++k)
    if (TStoredRecord* own = storage.Keyed(k); own && rows[k].Store) rows[k].Store(owner, *own);
}

Bytes TemplateBody(const TSettingsOwner& owner, const TRecordStorage& storage, uint16_t id) {
  const auto& rows = SubstreamTemplate(storage.IsSheetStorage());
  const int slot = SlotOf(rows, id);
  if (slot < 0) Raise(Format("[int] Unknown default record %.4X", id));
  const TTemplateRecord& row = rows[static_cast<size_t>(slot)];
  // Store works on a local copy, so the storage is unchanged. A sheet with a pending paper asks
  // the workbook for the default paper size at this call.
  TStoredRecord rec;
  rec.RecID = row.Id;
  const TStoredRecord* own = storage.Keyed(static_cast<size_t>(slot));
  // Without a keyed record the template default is used, so the body is available before any
  // record is placed.
  rec.Data = own ? own->Data : row.Body;
  if (row.Store) row.Store(owner, rec);
  return std::move(rec.Data);
}

}  // namespace xls
