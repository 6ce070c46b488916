#include "biff/xls_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "biff/code_page_record.h"
#include "biff/record_kinds.h"
#include "biff/sst_codec.h"
#include "biff/writer_common.h"
#include "biff/xls_rc4.h"
#include "biff/xls_stream.h"
#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/biff_recs.h"
#include "workbook/cell.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/palette.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// TXLSWriter

TXLSWriter::TXLSWriter(TXLSWorkbook& workbook)
    : workbook_(workbook),
      version_(workbook.Version()),
      maxBody_(workbook.MaxRecordLength()),
      buffer_(static_cast<size_t>(kRecordHeaderSize + std::max(kMaxRecordBody8, maxBody_))),
      readVersion_(workbook.ReadVersion()),
      sink_(*this) {}

TXLSWriter::~TXLSWriter() = default;

template <class F>
void TXLSWriter::WriteThrough(TByteStream* target, F&& body) {
  // The file is built in memory; the caller's stream or file sees it only when it is complete.
  if (!target && workbook_.Filename.empty()) Raise("Filename is missing");
  TMemoryStream memory;
  try {
    body(&memory);
  } catch (...) {
    boundsheets_.clear();
    stream_.reset();
    throw;
  }
  boundsheets_.clear();
  stream_.reset();
  // The compound-file writer moved the finished file into `memory`; an empty memory stream of
  // the caller takes it over the same way, anything else receives a copy.
  if (auto* empty = dynamic_cast<TMemoryStream*>(target); empty && empty->Size() == 0)
    *empty = std::move(memory);
  else if (target)
    target->Write(memory.Data().data(), memory.Data().size());
  else
    WriteFileReplacing(Utf16ToUtf8(workbook_.Filename), memory.Data());
}

namespace {

// Only the strings some cell holds are written: a text overwritten in every cell that had it
// leaves the table.
void RemoveUnusedStrings(TXLSWorkbook& wb) {
  TSST2& sst = wb.Sheets().SST();
  std::vector<bool> used;
  int32_t references = 0;
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TCellStorage& cells = wb.Sheets()[i].Cells();
    cells.BeginIterate();
    while (TCell cell = cells.NextCell()) {
      if (cell->CellKind() != ckString || !cell.Entry()) continue;
      const uint32_t id = cell.Entry()->Id();
      if (id >= used.size()) used.resize(static_cast<size_t>(id) + 1, false);
      used[id] = true;
      ++references;
    }
  }
  sst.RemoveUnused(used, references);
}

}  // namespace

void TXLSWriter::WriteBIFF8(TByteStream* target) {
  if (!workbook_.WritePassword.empty() && version_ != xvExcel97)
    Raise("Only Excel 97 workbooks can be written with a password");
  // BIFF5 texts are 8-bit: in a code page that holds them all (ChooseCodePage).
  codePage_ = version_ < xvExcel97 ? ChooseCodePage() : workbook_.CodePage();
  WriteThrough(target, [this](TByteStream* t) { DoWriteBIFF8(t); });
}

void TXLSWriter::WriteBIFF4(TByteStream* target) {
  if (!workbook_.WritePassword.empty())
    Raise("Only Excel 97 workbooks can be written with a password");
  codePage_ = ChooseCodePage();
  WriteThrough(target, [this](TByteStream* t) { DoWriteBIFF4(t); });
}

bool TXLSWriter::ForeignLayout() const {
  return readVersion_ != xvNone && Layout(readVersion_) != Layout(version_);
}

void TXLSWriter::WarnOnce(uint16_t key, const std::u16string& text) {
  if (warned_.empty()) warned_.assign(0x10000, false);
  if (warned_[key]) return;
  warned_[key] = true;
  ShowEngineMessage(text);
}

void TXLSWriter::WarnLeftOut(uint16_t recId) {
  char id[8];
  std::snprintf(id, sizeof id, "%.4X", static_cast<unsigned>(recId));
  WarnOnce(recId, u"Records 0x" + Utf8ToUtf16(id) + u" are left out: they were read as " +
                      VersionName(readVersion_) + u" and can not be written as " +
                      VersionName(version_));
}

// Record output

void TXLSWriter::WriteRecord(uint16_t recId, const void* body, size_t length) {
  CheckShort(length, "Record");
  if (length + kRecordHeaderSize > buffer_.size()) {
    stream_->WriteHeader(recId, static_cast<uint16_t>(length));
    stream_->Write(body, static_cast<int>(length));
    return;
  }
  PutU16(buffer_.data(), recId);
  PutU16(buffer_.data() + 2, static_cast<uint16_t>(length));
  if (length) std::memcpy(buffer_.data() + kRecordHeaderSize, body, length);
  stream_->WriteRaw(buffer_.data(), static_cast<int>(length + kRecordHeaderSize));
}

void TXLSWriter::WriteWord(uint16_t recId, uint16_t value) {
  uint8_t body[2];
  PutU16(body, value);
  WriteRecord(recId, body, sizeof body);
}

Bytes TXLSWriter::BOFBody(std::span<const uint8_t> stored) const {
  const uint16_t want = version_ >= xvExcel97 ? kBOFVersion8 : kBOFVersion5;
  // A BIFF8 BOF is 16 bytes with version 0x0600 or more; BIFF5 BOFs are 8 bytes (some
  // programs put 0x0600 into them). Only a BOF of the other format is rebuilt.
  const bool biff8Form = stored.size() >= kBOFSize8 && GetU16(stored.data()) >= kBOFVersion8;
  if (stored.size() >= 4 && (version_ >= xvExcel97) == biff8Form)
    return Bytes(stored.begin(), stored.end());
  // A BOF of another version (a workbook read in one version and written in another).
  const uint16_t type = stored.size() >= 4 ? GetU16(stored.data() + 2) : BOFTYPE_WORKSHEET;
  ByteWriter w;
  w.U16(want);
  w.U16(type);
  w.U16(kBOFBuild);
  w.U16(kBOFYear);
  if (version_ >= xvExcel97) {
    w.U32(kBOFHistory);
    w.U32(kBOFLowestVersion);
  }
  return std::move(w.Buffer());
}

std::string TXLSWriter::EncodeAnsi(std::u16string_view text, size_t maxBytes) const {
  std::string s = Utf16ToCodePage(text, codePage_);
  if (s.size() <= maxBytes) return s;
  // Cut whole characters so that no multi-byte character is split.
  size_t n = std::min(text.size(), maxBytes);
  while (n > 0) {
    s = Utf16ToCodePage(text.substr(0, n), codePage_);
    if (s.size() <= maxBytes) return s;
    --n;
  }
  return {};
}

// BIFF5 and BIFF8

void TXLSWriter::DoWriteBIFF8(TByteStream* target) {
  TXLSWorkbook& wb = workbook_;
  TSheets& sheets = wb.Sheets();

  // The sheet list: the worksheets in order, and the sheets kept raw from a read (chart and
  // macro sheets, dialog sheets, VB modules) back at their places among them (their records are
  // in the version they were read in, so only a write in that version can carry them). The first
  // worksheet is marked as selected. A VB module goes with the macros (its code is in the VBA
  // storage, which only PreserveMacros carries).
  std::vector<const TRawSheet*> raws;
  for (const TRawSheet& c : wb.RawSheets()) {
    if (c.Type == rstVBModule && !wb.PreserveMacros) continue;
    if (c.Version == version_)
      raws.push_back(&c);
    else
      ShowEngineMessage(u"Sheet \"" + c.Name + u"\" is left out: it was read as " +
                        VersionName(c.Version) + u" and can not be written as " +
                        VersionName(version_));
  }
  std::stable_sort(raws.begin(), raws.end(), [](const TRawSheet* a, const TRawSheet* b) {
    return a->Position < b->Position;
  });
  boundsheets_.clear();
  size_t nextRaw = 0;
  int nextSheet = 0;
  while (nextSheet < sheets.Count() || nextRaw < raws.size()) {
    auto entry = std::make_unique<TBoundsheetData>();
    const int slot = static_cast<int>(boundsheets_.size());
    if (nextRaw < raws.size() && (raws[nextRaw]->Position <= slot || nextSheet >= sheets.Count())) {
      entry->Kind = 1;
      entry->Index = static_cast<int32_t>(nextRaw);
      entry->Name = raws[nextRaw]->Name;
      entry->Visibility = raws[nextRaw]->Visibility;
      entry->Type = raws[nextRaw]->Type;
      ++nextRaw;
    } else {
      entry->Kind = 0;
      entry->Index = nextSheet;
      entry->Name = sheets[nextSheet].Name();
      entry->Visibility = sheets[nextSheet].Visibility;
      ++nextSheet;
    }
    boundsheets_.push_back(std::move(entry));
  }

  TRecordStorageGlobals& globals = wb.Globals();
  newWorkbook_ = globals.Count() == 0;
  if (version_ >= xvExcel97) RemoveUnusedStrings(wb);
  // Formulas and names of an older layout become BIFF8 before the globals that hold the tables
  // they refer to are written.
  converting_ = version_ >= xvExcel97 && readVersion_ != xvNone && readVersion_ < xvExcel97;
  convertedFormulas_.clear();
  struct TConversionEnd {
    TXLSWorkbook& wb;
    bool on;
    ~TConversionEnd() {
      if (on) wb.Formulas().EndConversion();
    }
  } conversionEnd{wb, converting_};
  if (converting_) ConvertFormulas();
  // STYLE records of another layout are left out: the default styles stand in for them.
  foreignStyles_ = false;
  if (ForeignLayout())
    for (int i = 0; i < globals.Count(); ++i)
      if (globals.Items(i).RecID == BIFFRECID_STYLE) foreignStyles_ = true;
  stream_ = std::make_unique<TXLSStream>();
  // Preserved streams and storages are both carried whenever there is any.
  TExtraObjects* extra =
      wb.PreserveMacros && !wb.ExtraObjects().Empty() ? &wb.ExtraObjects() : nullptr;
  stream_->SetExtraObjects(extra);
  stream_->SetTargetStream(target);
  stream_->OpenWrite(wb.Filename, version_);
  if (newWorkbook_) globals.MoveDefaultsToList();

  palettePending_ = false;
  for (int i = 0; i < globals.Count(); ++i) {
    try {
      const TStoredRecord& rec = globals.Items(i);
      // PALETTE follows the FONT, FORMAT, XF and STYLE records.
      if (palettePending_ && rec.RecID != BIFFRECID_STYLE && rec.RecID != BIFFRECID_STYLEEXT) {
        palettePending_ = false;
        WritePalette();
      }
      WriteItem(nullptr, rec);
      if (rec.RecID == INTERNID_FORMATS) palettePending_ = true;
    } catch (const EXLSError& e) {
      Raise(Format(kWriteError, i) + e.what());
    }
  }

  anySheetSelected_ = false;
  for (int i = 0; i < sheets.Count(); ++i)
    if (sheets[i].Records().WINDOW2().U16At(0) & kWindow2Selected) anySheetSelected_ = true;
  cellNumber_ = 0;
  progressCells_ = 0;
  for (size_t e = 0; e < boundsheets_.size(); ++e) {
    const TBoundsheetData& entry = *boundsheets_[e];
    if (entry.Kind == 0)
      WriteSheet(sheets[entry.Index], entry.Index, static_cast<int>(e));
    else
      WriteRawSheet(*raws[static_cast<size_t>(entry.Index)], static_cast<int>(e));
  }
  if (progressCells_ > 0) wb.AdvanceProgress(progressCells_);

  if (extra) stream_->WritePreservedStorages();
  if (!wb.WritePassword.empty()) EncryptWorkbookStream();
  stream_->Close();
}

void TXLSWriter::WriteItem(TSheet* sheet, const TStoredRecord& rec) {
  if (rec.RecID != BIFFRECID_NAME && !IsNameCompanion(rec.RecID)) afterStoredName_ = false;
  if (nestedSkip_ > 0) {
    // Inside an embedded substream that is left out.
    if (IsBOFRecordId(rec.RecID))
      ++nestedSkip_;
    else if (rec.RecID == BIFFRECID_EOF)
      --nestedSkip_;
    return;
  }
  if (rec.RecID < kFirstInternalRecordId && ForeignLayout()) {
    // A record kept raw has the layout of the file read; a write in another layout leaves it out.
    const TRecordKind& read = RecordKind(rec.RecID, readVersion_);
    if (read.Fate == TRecordFate::Kept && !read.Write) return WarnLeftOut(rec.RecID);
    // COUNTRY is a workbook record: one some files keep in a worksheet is not carried over.
    if (sheet && rec.RecID == BIFFRECID_COUNTRY) return WarnLeftOut(rec.RecID);
  }
  const TRecordKind& kind = RecordKind(rec.RecID, version_);
  if (kind.Write) return (this->*kind.Write)(sheet, rec);
  if (!kind.DropOnWrite) CopyItem(sheet, rec);
}

void TXLSWriter::CopyItem(TSheet*, const TStoredRecord& rec) {
  // Placeholders without a writer stand for nothing here.
  if (rec.RecID >= kFirstInternalRecordId) return;
  if (rec.Continued())
    sink_.Pieces(rec.Data, rec.Pieces);
  else
    WriteRecord(rec.RecID, rec.Data);
}

void TXLSWriter::WriteNothingItem(TSheet*, const TStoredRecord&) {
  // The model holds no drawings of its own; such records of a file that was read stay in the
  // storage and are copied.
}

void TXLSWriter::WriteNamesItem(TSheet* sheet, const TStoredRecord&) {
  if (sheet || version_ < xvExcel97) return;
  // A body given in pieces (read with its CONTINUE records, or split so that its strings go on
  // after an option byte) is written in exactly those pieces.
  workbook_.Formulas().WriteRecords(sink_);
}

void TXLSWriter::WriteStoredNameItem(TSheet* sheet, const TStoredRecord& rec) {
  // The records that belong to a NAME go with it; others stay where they are.
  const bool companion = IsNameCompanion(rec.RecID);
  if (companion && !afterStoredName_) return CopyItem(sheet, rec);
  afterStoredName_ = !sheet && (rec.RecID == BIFFRECID_NAME || companion);
  // Written from the model at the placeholder, CONTINUE records included.
  if (!sheet && version_ >= xvExcel97) return;
  if (ForeignLayout()) return WarnLeftOut(rec.RecID);
  CopyItem(sheet, rec);
}

void TXLSWriter::ConvertFormulas() {
  TFormulaHandler& handler = workbook_.Formulas();
  const std::u16string from = VersionName(readVersion_);
  const int failedNames = handler.BeginConversion();
  if (failedNames > 0)
    ShowEngineMessage(Utf8ToUtf16(Format("%d defined names are written without their definition: ",
                                         failedNames)) +
                      u"it could not be converted from " + from);
  TSheets& sheets = workbook_.Sheets();
  int failed = 0;
  for (int i = 0; i < sheets.Count(); ++i) {
    TSheet& sheet = sheets[i];
    auto& cells = sheet.Cells();
    cells.BeginIterate();
    while (const TCell cell = cells.NextCell()) {
      if (!IsFormulaKind(cell.CellKind())) continue;
      Bytes tokens;
      if (cell.CellKind() != ckArrayFormula &&
          handler.ConvertCell(cell.Tokens(), cell.ExtraData(), cell.Col(), cell.Row(), i, tokens))
        convertedFormulas_[FormulaKey(i, cell.Row(), cell.Col())] = std::move(tokens);
      else
        ++failed;
    }
  }
  if (failed > 0)
    ShowEngineMessage(Utf8ToUtf16(Format("%d formulas are written as their values: ", failed)) +
                      u"they could not be converted from " + from);
}

void TXLSWriter::WritePasswordItem(TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return CopyItem(sheet, rec);
  WriteWord(BIFFRECID_PASSWORD, 0);
}

void TXLSWriter::WriteObjProjItem(TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return CopyItem(sheet, rec);
  if (workbook_.PreserveMacros) WriteEmpty(BIFFRECID_OBJPROJ);
}

void TXLSWriter::WriteTabIdItem(TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return CopyItem(sheet, rec);
  // Regenerated for the sheets being written.
  ByteWriter w;
  for (int k = 0; k < workbook_.Sheets().Count(); ++k) w.U16(static_cast<uint16_t>(k + 1));
  WriteRecord(BIFFRECID_TABID, w.Buffer());
}

void TXLSWriter::WriteCodePageItem(TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return CopyItem(sheet, rec);
  // BIFF8 strings are UTF-16; BIFF5 strings are in the code page the texts are written in.
  const uint16_t stored = rec.U16At(0);
  // A BIFF8 workbook read from a BIFF8 file keeps the value it had.
  if (version_ >= xvExcel97)
    WriteWord(BIFFRECID_CODEPAGE,
              readVersion_ >= xvExcel97 && stored != 0 ? stored : kCodePageRecordUTF16);
  else if (stored != kCodePageRecordUTF16 && CodePageOfRecord(stored) == codePage_)
    WriteWord(BIFFRECID_CODEPAGE, stored);  // the value read, when it names the code page used
  else
    WriteWord(BIFFRECID_CODEPAGE, CodePageRecordValue(codePage_));
}

void TXLSWriter::WriteWriteAccessItem(TSheet* sheet, const TStoredRecord& rec) {
  if (sheet || version_ >= xvExcel97) return CopyItem(sheet, rec);
  // BIFF5: a byte string (count u8 and 8-bit characters) padded with spaces. The stored body
  // holds count, 0, option byte and the characters; 8-bit ones are kept as they are.
  std::string name;
  const Bytes& d = rec.Data;
  if (d.size() >= 3 && d[2] == 0 && d.size() >= 3u + d[0])
    name.assign(d.begin() + 3, d.begin() + 3 + d[0]);
  else
    name = Utf16ToCodePage(workbook_.Globals().WRITEACCESS(), codePage_);
  if (name.size() > kWriteAccessSize - 1) name.resize(kWriteAccessSize - 1);
  Bytes body(kWriteAccessSize, ' ');
  body[0] = static_cast<uint8_t>(name.size());
  std::memcpy(body.data() + 1, name.data(), name.size());
  WriteRecord(BIFFRECID_WRITEACCESS, body);
}

void TXLSWriter::WriteBOFItem(TSheet* sheet, const TStoredRecord& rec) {
  // Only a substream's own BOF follows the version written; a BOF of an embedded chart or object
  // stays as it was read.
  const TStoredRecord& own = sheet ? sheet->Records().BOF() : workbook_.Globals().BOF();
  if (&rec != &own) {
    if (!ForeignLayout()) return CopyItem(sheet, rec);
    // An embedded substream (a chart) of another layout is left out up to its EOF.
    WarnLeftOut(rec.RecID);
    nestedSkip_ = 1;
    return;
  }
  const Bytes body = BOFBody(rec.Data);
  WriteRecord(BIFFRECID_BOF, body);
  if (!sheet && body.size() >= 4 && GetU16(body.data() + 2) == BOFTYPE_GLOBALS &&
      !workbook_.WritePassword.empty())
    WriteFilePass();
}

void TXLSWriter::WriteFormatsItem(TSheet*, const TStoredRecord&) {
  WriteFormatRecords();
}

void TXLSWriter::WriteBoundsheetsItem(TSheet*, const TStoredRecord&) {
  WriteBoundsheets();
}

void TXLSWriter::WriteSSTItem(TSheet*, const TStoredRecord&) {
  if (version_ >= xvExcel97) WriteSST(workbook_.Sheets().SST(), *stream_);
}

void TXLSWriter::WriteFormatRecords() {
  TXLSWorkbook& wb = workbook_;
  for (const TBiffRecord& r : FontRecords(wb.Fonts(), version_, codePage_))
    WriteRecord(r.Id, r.Body);
  for (const TBiffRecord& r : FormatRecords(wb.CellFormats().NumberFormats(), version_, codePage_))
    WriteRecord(r.Id, r.Body);
  for (const TBiffRecord& r : XFRecords(wb.CellFormats(), version_)) WriteRecord(r.Id, r.Body);
  for (const TBiffRecord& r : StyleRecords(wb.Styles(), wb.DefaultStyles() || foreignStyles_))
    WriteRecord(r.Id, r.Body);
}

void TXLSWriter::WritePalette() {
  const TPalette& palette = workbook_.Palette();
  if (palette.Custom()) WriteRecord(BIFFRECID_PALETTE, PaletteRecordBody(palette));
}

void TXLSWriter::WriteBoundsheets() {
  for (auto& entry : boundsheets_) {
    ByteWriter w;
    w.U32(0);  // BOF position, fixed up when the sheet is written
    w.U8(entry->Visibility);
    w.U8(entry->Type);
    if (version_ >= xvExcel97) {
      const std::u16string_view name =
          std::u16string_view(entry->Name).substr(0, std::min<size_t>(entry->Name.size(), 255));
      w.U8(static_cast<uint8_t>(name.size()));
      w.U8(1);
      for (char16_t c : name) w.U16(c);
    } else {
      const std::string name = EncodeAnsi(entry->Name, kMaxShortText);
      w.U8(static_cast<uint8_t>(name.size()));
      w.Append(name.data(), name.size());
    }
    entry->BOFPosField = stream_->Position() + kRecordHeaderSize;
    WriteRecord(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
}

// Worksheets

void TXLSWriter::PatchBOFPosition(int entry) {
  const int64_t here = stream_->Position();
  if (entry < static_cast<int>(boundsheets_.size()) && boundsheets_[entry]->BOFPosField >= 0) {
    stream_->Seek(boundsheets_[entry]->BOFPosField, soFromBeginning);
    stream_->WriteU32(static_cast<uint32_t>(here));
    stream_->Seek(0, soFromEnd);
  }
}

void TXLSWriter::WriteRawSheet(const TRawSheet& sheet, int entry) {
  PatchBOFPosition(entry);
  stream_->WriteRaw(sheet.Records.data(), static_cast<int>(sheet.Records.size()));
}

void TXLSWriter::WriteSheet(TSheet& sheet, int index, int entry) {
  sheetIndex_ = index;
  TRecordStorageSheet& records = sheet.Records();
  if (!sheet.ReadFromFile) records.MoveDefaultsToList();

  // BOF position of the sheet into its BOUNDSHEET.
  PatchBOFPosition(entry);

  sheet.UpdateDimensions();
  // Readers size the cell table from DIMENSIONS and expect it before the first ROW or cell
  // record; the default sequence keeps it after them, so it is moved up to the cells.
  const TStoredRecord* dims = &records.DIMENSIONS();
  int cellsAt = -1, dimsAt = -1;
  for (int i = 0; i < records.Count(); ++i) {
    const TStoredRecord& rec = records.Items(i);
    if (rec.RecID == INTERNID_CELLS && cellsAt < 0) cellsAt = i;
    if (&rec == dims) dimsAt = i;
  }
  const bool moveDims = cellsAt >= 0 && dimsAt > cellsAt;
  paneAfterWindow_ = paneSelections_ = false;
  nestedSkip_ = 0;
  auto write = [&](const TStoredRecord& rec) {
    // PANE and its selections come after WINDOW2 and the SCL that may follow it (or before that
    // SCL when the file read had it there).
    const TPane& pane = sheet.Pane();
    const bool beforeScl = !pane.Stored.empty() && !pane.ReadAfterScl;
    if (paneAfterWindow_ && (rec.RecID != BIFFRECID_SCL || beforeScl)) {
      paneAfterWindow_ = false;
      paneSelections_ = WritePane(sheet);
    }
    WriteItem(&sheet, rec);
  };
  for (int i = 0; i < records.Count(); ++i) {
    if (moveDims && i == dimsAt) continue;
    if (moveDims && i == cellsAt) write(records.Items(dimsAt));
    write(records.Items(i));
  }
}

void TXLSWriter::WriteCellsItem(TSheet* sheet, const TStoredRecord&) {
  WriteRowsAndCells(*sheet);
}

void TXLSWriter::WriteColInfoItem(TSheet* sheet, const TStoredRecord&) {
  for (const TBiffRecord& r : sheet->Columns().ColInfoRecords()) WriteRecord(r.Id, r.Body);
}

}  // namespace xls
