#include "biff/xls_reader.h"
#include "biff/sst_codec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "biff/code_page_record.h"
#include "biff/record_kinds.h"
#include "biff/xls_rc4.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/biff_recs.h"
#include "workbook/cell_formats.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

constexpr int kProgressEvery = 100;
constexpr int kMaxGlobalsBOF = 256;
// Records looked at past a worksheet BOF for the WSBOOL that marks a dialog sheet.
constexpr int kDialogLookahead = 64;
constexpr size_t kFontFixedSize = 14;  // FONT fields before the name (BIFF5 and BIFF8)
constexpr size_t kXFNumberFormat = 2;  // offset of the number format in BIFF5 and BIFF8 XF
// The East Asian built-in formats 50-58 (year and month, month and day, times) and the built-in
// formats that show the same parts: mmm-yy, d-mmm, h:mm AM/PM, h:mm:ss AM/PM.
constexpr unsigned kFirstEastAsianFormat = 50;
constexpr uint16_t kEastAsianFormats[] = {17, 16, 17, 16, 16, 18, 19, 17, 16};

// The ids of the default records a storage starts with.
std::unordered_set<uint16_t> DefaultIds(const TRecordStorageDefault& storage) {
  std::unordered_set<uint16_t> ids;
  for (int i = 0; i < storage.DefaultCount(); ++i)
    if (const TStoredRecord* r = storage.Defaults(i); r && r->RecID < kFirstInternalRecordId)
      ids.insert(r->RecID);
  return ids;
}

}  // namespace

TXLSReader::TXLSReader(TXLSWorkbook& workbook)
    : workbook_(workbook), stream_(std::make_unique<TXLSStream>()) {
  stream_->SetPreserve(workbook.PreserveMacros);
  TRecordStorageGlobals globals;
  TRecordStorageSheet sheet;
  globalsDefaults_ = DefaultIds(globals);
  sheetDefaults_ = DefaultIds(sheet);
}

TXLSReader::~TXLSReader() = default;

void TXLSReader::ReadWorkbook(TByteStream* source) {
  sheetNames_.clear();
  sheetVisibility_.clear();
  sheetTypes_.clear();
  countryInGlobals_ = false;
  globalsBegun_ = false;
  biff4FormatIds_.clear();
  standInXFs_ = 0;
  sheetIndex_ = -1;
  substreamCounter_ = -1;
  skippedRecords_ = 0;
  workbook_.SetDefaultStyles(false);

  stream_->SetExtraObjects(&workbook_.ExtraObjects());
  stream_->SetSourceStream(source);
  try {
    version_ = stream_->OpenRead(workbook_.Filename);
    workbook_.SetVersion(version_);
    records_ = std::make_unique<TRecordReader>(*stream_, workbook_.MaxRecordLength());
    storage_ = &workbook_.Globals();
    if (workbook_.OnProgress) workbook_.OnProgress(workbook_, 0);
    ReadRecords();
    // A stream that ends inside a substream (a truncated file): the substream is completed as its
    // EOF would complete it, so that the default and placeholder records it lacks (the cells among
    // them) are in place for a later write.
    if (substreamOpen_ && storage_) storage_->UpdateDefault({BIFFRECID_EOF, 0}, {});
    // A BIFF5 or later stream in which no BOF opened the workbook part and no sheet was read
    // (its first BOF too long to be a record, say) holds nothing that could be written back.
    if (version_ >= xvExcel50 && !globalsBegun_ && workbook_.Sheets().Count() == 0 &&
        workbook_.RawSheets().empty())
      Raise("The workbook stream holds no workbook part: its BOF record is missing or damaged");
  } catch (...) {
    stream_->Close();
    throw;
  }
  stream_->Close();
  if (skippedRecords_ > 0)
    ShowEngineMessage(Utf8ToUtf16(
        Format("%d records of unknown ids were left out (the first, %.4X, at stream offset %.8X)",
               skippedRecords_, firstSkippedId_, static_cast<unsigned>(firstSkippedPosition_))));
  if (workbook_.OnProgress) workbook_.OnProgress(workbook_, 100);
}

bool TXLSReader::ReadNextIf(std::initializer_list<uint16_t> ids) {
  const uint16_t peek = records_->PeekId();
  if (peek == 0 || std::find(ids.begin(), ids.end(), peek) == ids.end()) return false;
  const int64_t pos = stream_->Position();
  if (!records_->Next(next_) || next_.Id() != peek) {
    // Over-long: nothing usable follows in its place.
    stream_->Seek(pos, soFromBeginning);
    return false;
  }
  return true;
}

void TXLSReader::Progress() {
  if (!workbook_.OnProgress) return;
  const int64_t size = stream_->WorkbookSize();
  const int percent =
      size > 0 ? static_cast<int>(std::lround(100.0 * static_cast<double>(stream_->Position()) /
                                              static_cast<double>(size)))
               : 0;
  workbook_.OnProgress(workbook_, std::clamp(percent, 0, 100));
}

void TXLSReader::ReadRecords() {
  while (!finished_) {
    const uint16_t peek = records_->PeekId();
    const int number = records_->Count();
    const int64_t pos = stream_->Position();
    try {
      if (!records_->Next(rec_)) break;
      const uint16_t id = rec_.Id();
      if (SkipForeign(rec_)) continue;
      if (records_->Count() % kProgressEvery == 0) Progress();
      if (skippingView_) {
        if (id == BIFFRECID_USERSVIEWEND) skippingView_ = false;
      } else {
        Dispatch(rec_.Kind());
      }
    } catch (const std::exception& e) {
      Raise(Format("Error on reading record # %d, %.4X Offs: %.8X\r", number, peek,
                   static_cast<unsigned>(pos)) +
            e.what());
    }
  }
}

bool TXLSReader::SkipForeign(const TLogicalRecord& rec) {
  // The ids from 0x8000 on are no record's (the record storages use them for their
  // placeholders): such a record, whose length keeps it inside the stream, is a damaged file's
  // and is left out; the records around it are read.
  if (rec.Id() < kFirstInternalRecordId) return false;
  if (skippedRecords_++ == 0) {
    firstSkippedId_ = rec.Id();
    firstSkippedPosition_ = rec.Position();
  }
  return true;
}

void TXLSReader::Dispatch(const TRecordKind& kind) {
  switch (kind.Fate) {
    case TRecordFate::Kept:
      if (kind.Placeholder && !inSheet_) PlaceInternal(kind.Placeholder);
      if (kind.Read) (this->*kind.Read)();
      return StoreRaw(rec_);
    case TRecordFate::Default:
      UpdateDefault(rec_.Id(), rec_.Body());
      break;
    case TRecordFate::Modelled:
    case TRecordFate::Dropped:
      break;
  }
  if (kind.Placeholder) PlaceInternal(kind.Placeholder);
  if (kind.Read) (this->*kind.Read)();
}

void TXLSReader::PlaceInternal(uint16_t placeholder) {
  if (placeholder < kFirstSheetPlaceholderId)
    workbook_.Globals().PlaceInternal(placeholder);
  else
    Sheet().Records().PlaceInternal(placeholder);
}

void TXLSReader::StoreRaw(const TLogicalRecord& rec) {
  for (size_t i = 0; i < rec.Pieces().size(); ++i)
    storage_->AddRaw(rec.Pieces()[i].Id, rec.PieceBody(i));
}

void TXLSReader::UpdateDefault(uint16_t id, std::span<const uint8_t> body) {
  const TBIFFHeader header{id, static_cast<uint16_t>(body.size())};
  const uint16_t key = IsBOFRecordId(id) ? BIFFRECID_BOF : id;
  const bool sheet = storage_->IsSheetStorage();
  if ((sheet ? sheetDefaults_ : globalsDefaults_).count(key)) {
    if (!sheet && key == BIFFRECID_COUNTRY) countryInGlobals_ = true;
    storage_->UpdateDefault(header, body);
  } else if (sheet && key == BIFFRECID_COUNTRY && version_ >= xvExcel50) {
    // BIFF5-7 writers may keep COUNTRY in every worksheet and none in the workbook part. The
    // record stays in its sheet, and the workbook part says the same instead of its default, so
    // that a rewrite holds no two COUNTRY records that disagree.
    // Its body goes into the workbook part's COUNTRY where that stands (the substream is
    // complete: nothing is added to it).
    if (TStoredRecord* country = workbook_.Globals().DefaultRecord(BIFFRECID_COUNTRY);
        country && !countryInGlobals_) {
      country->Data.assign(body.begin(), body.end());
      countryInGlobals_ = true;
    }
    storage_->AddRaw(header, body);
  } else if (sheet && version_ < xvExcel50 && globalsDefaults_.count(key)) {
    // BIFF2-4 files keep the workbook records inside their one worksheet substream.
    workbook_.Globals().UpdateDefault(header, body);
  } else {
    // A record of the other substream in the wrong place: kept as it is.
    storage_->AddRaw(header, body);
  }
}

std::u16string TXLSReader::DecodeAnsi(std::string_view bytes) const {
  return CodePageToUtf16(bytes, workbook_.CodePage());
}

std::u16string TXLSReader::ReadChars8(ByteReader& r, size_t n) {
  const uint8_t option = r.U8();
  std::u16string s(n, u'\0');
  if (option & kSSTWide) {
    r.NeedArray(n, 2);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(r.U16());
  } else {
    r.Need(n);
    const uint8_t* p = r.Current();
    for (size_t i = 0; i < n; ++i) s[i] = p[i];
    r.Skip(n);
  }
  return s;
}

TSheet& TXLSReader::Sheet() {
  if (!sheet_) Raise("Cell record outside a worksheet");
  return *sheet_;
}

void TXLSReader::ReadUserViewBegin() {
  skippingView_ = true;
}

void TXLSReader::ReadCodePage() {
  const auto body = rec_.Body();
  if (body.size() >= 2) workbook_.SetCodePageRead(CodePageOfRecord(GetU16(body.data())));
}

// ---------------------------------------------------------------------------------------------
// Substreams

void TXLSReader::ReadBOF() {
  const auto body = rec_.Body();
  ByteReader r(body, "BOF record");
  r.Skip(2);
  uint16_t type = r.U16();
  // The first BOF of a BIFF5 or later workbook stream opens its workbook part, whatever type a
  // damaged one names: taken as no substream, it left the records of the part before the BOF
  // that a write supplies, and the written stream did not begin with a BOF.
  const bool known = type == BOFTYPE_GLOBALS || type == BOFTYPE_WORKSHEET ||
                     type == BOFTYPE_CHART || type == BOFTYPE_MACROSHEET ||
                     type == BOFTYPE_VBMODULE || type == BOFTYPE_WORKSPACE;
  if (!known && version_ >= xvExcel50 && !globalsBegun_ && !inSheet_ && substreamCounter_ < 0)
    type = BOFTYPE_GLOBALS;
  switch (type) {
    case BOFTYPE_GLOBALS:
      if (body.size() > kMaxGlobalsBOF) Raise("Invalid BOF size");
      // A workbook has one workbook part. A second one (damaged) would take the place of the
      // first: one inside a sheet is kept there as it is, one between sheets is left out.
      if (inSheet_) return SkipSubstream(true);
      if (globalsBegun_ || substreamCounter_ >= 0) return SkipSubstream(false);
      globalsBegun_ = true;
      storage_ = &workbook_.Globals();
      substreamOpen_ = true;
      UpdateDefault(rec_.Id(), body);
      return;
    case BOFTYPE_WORKSHEET:
      if (inSheet_) {
        // A worksheet substream inside another one: damaged. Keep it in place.
        return SkipSubstream(true);
      }
      // A dialog sheet has a worksheet's BOF; the model holds no dialogs, so it is kept whole.
      if (version_ >= xvExcel50 && IsDialogSheet()) return KeepRawSheet(rstWorksheet);
      BeginSheet();
      return;
    case BOFTYPE_CHART:
    case BOFTYPE_MACROSHEET:
    case BOFTYPE_VBMODULE:
      if (inSheet_) return SkipSubstream(true);  // an embedded chart stays in its sheet
      // A plain BIFF4 macro sheet file has no sheet list to keep the sheet in.
      if (type == BOFTYPE_MACROSHEET && sheetNames_.empty() && version_ < xvExcel50)
        Raise("BIFF4 Macro unhandled");
      // Chart sheets, Excel 4 macro sheets and VB modules have no model of their own: their
      // records are kept as they are.
      return KeepRawSheet(type == BOFTYPE_CHART        ? uint8_t{rstChart}
                          : type == BOFTYPE_MACROSHEET ? uint8_t{rstMacroSheet}
                                                       : uint8_t{rstVBModule});
    case BOFTYPE_WORKSPACE:
      Raise("BIFF4 Workbook unhandled");
    default:
      return;
  }
}

void TXLSReader::BeginSheet() {
  ++substreamCounter_;
  ++sheetIndex_;
  std::u16string name;
  if (sheetNames_.empty() && version_ < xvExcel50) {
    // Plain BIFF2-4 files hold one worksheet and no sheet list: name it after the file.
    std::u16string_view file = workbook_.Filename;
    if (file.empty() || stream_->SourceStream()) {
      name = u"Sheet1";
    } else {
      const size_t slash = file.find_last_of(u"/\\");
      if (slash != std::u16string_view::npos) file.remove_prefix(slash + 1);
      const size_t dot = file.find_last_of(u'.');
      if (dot != std::u16string_view::npos && dot > 0) file = file.substr(0, dot);
      name = file.empty() ? u"Sheet1" : std::u16string(file);
    }
  } else {
    name = StoredSheetName(substreamCounter_);
  }
  TSheet& sheet = workbook_.Sheets().AddNamed(name);
  if (substreamCounter_ >= 0 && substreamCounter_ < static_cast<int>(sheetVisibility_.size()))
    sheet.Visibility = sheetVisibility_[static_cast<size_t>(substreamCounter_)];
  sheet.ReadFromFile = true;
  sheet_ = &sheet;
  inSheet_ = true;
  substreamOpen_ = true;
  storage_ = &sheet.Records();
  if (version_ < xvExcel50) {
    // Older files may lack the XF records the cells refer to: formats stand in for them until
    // the file's own XF records come (ReadXF puts those in their place).
    TCellFormats& formats = workbook_.CellFormats();
    standInXFs_ = 0;
    nextStandInXF_ = formats.Count();
    for (; formats.Count() <= kDefaultCellXF; ++standInXFs_) formats.AddFormat();
  }
  UpdateDefault(rec_.Id(), rec_.Body());
}

void TXLSReader::ReadEOF() {
  UpdateDefault(BIFFRECID_EOF, rec_.Body());
  if (inSheet_ && version_ < xvExcel50) {
    // Older files may lack the XF records the cells refer to. Their XF records follow the BOF of
    // the one worksheet, so the missing ones are added after them, keeping the file's numbering.
    TCellFormats& formats = workbook_.CellFormats();
    while (formats.Count() <= kDefaultCellXF) formats.AddFormat();
  }
  substreamOpen_ = false;
  sharedFormulas_.Clear();
  inSheet_ = false;
  if (!sheetNames_.empty() && substreamCounter_ < static_cast<int>(sheetNames_.size()) - 1) return;
  finished_ = true;
}

std::u16string TXLSReader::StoredSheetName(int counter) {
  if (counter < 0 || counter >= static_cast<int>(sheetNames_.size()))
    Raise(Format("Worksheet #%d has no BOUNDSHEET record", counter));
  const Bytes& stored = sheetNames_[static_cast<size_t>(counter)];
  if (version_ < xvExcel97)
    return DecodeAnsi(
        std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  ByteReader r(stored, "Sheet name");
  if (!stored.empty() && stored[0] > 1) Raise("Bad excel string id.");
  const bool wide = !stored.empty() && (stored[0] & kSSTWide);
  const size_t n = stored.empty() ? 0 : (stored.size() - 1) / (wide ? 2 : 1);
  return stored.empty() ? std::u16string() : ReadChars8(r, n);
}

void TXLSReader::KeepRawSheet(uint8_t type) {
  ++substreamCounter_;
  const auto at = static_cast<size_t>(substreamCounter_);
  TRawSheet sheet;
  sheet.Name = StoredSheetName(substreamCounter_);
  sheet.Position = substreamCounter_;
  if (at < sheetVisibility_.size()) sheet.Visibility = sheetVisibility_[at];
  // The sheet list's type is written back as it was; the BOF's tells it when the list has none.
  sheet.Type = at < sheetTypes_.size() ? sheetTypes_[at] : type;
  sheet.Version = version_;
  const int open =
      WalkSubstream([&sheet](const TLogicalRecord& rec) { rec.AppendRaw(sheet.Records); });
  // A file that ends inside the sheet: its substreams are closed, so that what a write puts
  // after it is not taken as part of it.
  for (int k = 0; k < open; ++k) {
    uint8_t eof[kRecordHeaderSize] = {};
    PutU16(eof, BIFFRECID_EOF);
    sheet.Records.insert(sheet.Records.end(), eof, eof + kRecordHeaderSize);
  }
  workbook_.RawSheets().push_back(std::move(sheet));
  // As the EOF of a worksheet does: the last sheet of the list ends the stream.
  if (substreamCounter_ >= static_cast<int>(sheetNames_.size()) - 1) finished_ = true;
}

bool TXLSReader::IsDialogSheet() {
  // The WSBOOL record, among the settings before the first row or cell, marks a dialog sheet.
  const int64_t start = stream_->Position();
  bool dialog = false;
  TBIFFHeader h{};
  for (int k = 0; k < kDialogLookahead && stream_->ReadHeader(h) == kRecordHeaderSize; ++k) {
    if (h.RecID == BIFFRECID_WSBOOL) {
      // The whole body is read as the record reader reads it: XOR decryption depends on the
      // record's length.
      uint8_t body[2] = {};
      dialog = h.Length >= 1 && h.Length <= sizeof body &&
               stream_->ReadBody(body, h.Length, 0) == h.Length && (body[0] & kWsBoolDialog);
      break;
    }
    if (h.RecID == BIFFRECID_EOF || IsBOFRecordId(h.RecID) || h.RecID == BIFFRECID_DIMENSIONS ||
        h.RecID == BIFFRECID_ROW || RecordKind(h.RecID, version_).Read == &TXLSReader::ReadCell)
      break;
    stream_->Seek(h.Length, soFromCurrent);
  }
  stream_->Seek(start, soFromBeginning);
  return dialog;
}

// Reads a substream whose BOF is in rec_ up to its EOF (nested substreams included), storing its
// records raw in the current storage or dropping them.
void TXLSReader::SkipSubstream(bool keep) {
  if (!keep) {
    WalkSubstream([](const TLogicalRecord&) {});
    return;
  }
  const int open = WalkSubstream([this](const TLogicalRecord& rec) { StoreRaw(rec); });
  // A file that ends inside the substream (an embedded chart cut short): it is closed, so that
  // the records a write puts after it stay the sheet's.
  for (int k = 0; k < open; ++k) storage_->AddRaw(BIFFRECID_EOF, {});
}

int TXLSReader::WalkSubstream(const std::function<void(const TLogicalRecord&)>& onRecord) {
  onRecord(rec_);
  int depth = 1;
  TLogicalRecord rec;
  while (depth > 0 && records_->Next(rec, false)) {
    if (SkipForeign(rec)) continue;
    if (IsBOFRecordId(rec.Id())) ++depth;
    if (rec.Id() == BIFFRECID_EOF) --depth;
    onRecord(rec);
  }
  return depth;
}

void TXLSReader::ReadBoundSheet() {
  ByteReader r(rec_.Body(), "BOUNDSHEET record");
  r.Skip(4);  // stream position
  // Every field after the stream position may be missing: a visible worksheet, and a name cut
  // short keeps the characters present.
  sheetVisibility_.push_back(r.Remaining() ? r.U8() : 0);
  sheetTypes_.push_back(r.Remaining() ? r.U8() : uint8_t{rstWorksheet});
  const uint8_t n = r.Remaining() ? r.U8() : 0;
  if (version_ >= xvExcel97) {
    const uint8_t option = r.Remaining() ? r.U8() : 0;
    const size_t unit = (option & kSSTWide) ? 2 : 1;
    Bytes name{option};
    const Bytes chars = r.ReadBytes(std::min<size_t>(n, r.Remaining() / unit) * unit);
    name.insert(name.end(), chars.begin(), chars.end());
    sheetNames_.push_back(std::move(name));
  } else {
    sheetNames_.push_back(r.ReadBytes(std::min<size_t>(n, r.Remaining())));
  }
}

void TXLSReader::ReadFilePass() {
  TPasswordSource askPassword;
  if (workbook_.OnPassword) {
    askPassword = [this] {
      std::u16string password;
      workbook_.OnPassword(workbook_, password);
      return password;
    };
  }
  stream_->StartDecryption(rec_.Body(), askPassword);
}

// ---------------------------------------------------------------------------------------------
// Globals records

void TXLSReader::ReadXF() {
  Bytes body(rec_.Body().begin(), rec_.Body().end());
  if (version_ >= xvExcel50) {
    // A body cut short: the missing fields are 0, so that the XF still takes its index.
    const size_t size = version_ >= xvExcel97 ? kXFBodySize8 : kXFBodySize5;
    if (body.size() < size) body.resize(size, 0);
    // A number format no FORMAT record defined (65535 among them) shows as General, and is
    // written back as General. Ids 50-58 are the date and time formats Excel has built in for
    // East Asian locales, written without FORMAT records: they become the nearest built-in date
    // or time format, so that their cells still show dates and times.
    const uint16_t format = GetU16(body.data() + kXFNumberFormat);
    if (format >= kFirstUserNumberFormatId &&
        workbook_.CellFormats().NumberFormats().FindFormatId(format) < 0) {
      const bool eastAsian = format - kFirstEastAsianFormat < std::size(kEastAsianFormats);
      PutU16(body.data() + kXFNumberFormat,
             eastAsian ? kEastAsianFormats[format - kFirstEastAsianFormat] : 0);
    }
  }
  // A BIFF2-4 worksheet's own XF records take the places of the formats that stood in for them,
  // in order, so that cells keep the file's numbering (cells read before them keep their formats).
  TCellFormat* format = nullptr;
  if (standInXFs_ > 0) {
    format = workbook_.CellFormats().FormatAt(nextStandInXF_++);
    --standInXFs_;
  } else {
    format = ReadXFRecord(workbook_.CellFormats(), body, version_);
  }
  // A BIFF4 XF names its number format by the position of a FORMAT record.
  if (version_ == xvExcel40 && body.size() > kXF4NumberFormatOffset &&
      body[kXF4NumberFormatOffset] < biff4FormatIds_.size())
    format->SetNumberFormatId(biff4FormatIds_[body[kXF4NumberFormatOffset]]);
}

void TXLSReader::ReadPalette() {
  // Colours announced but not present are left as they are.
  const auto body = rec_.Body();
  ByteReader r(body, "PALETTE record");
  const uint16_t count = r.U16();
  Bytes fixed(body.begin(), body.end());
  PutU16(fixed.data(), static_cast<uint16_t>(std::min<size_t>(count, r.Remaining() / 4)));
  ReadPaletteRecord(workbook_.Palette(), fixed);
}

void TXLSReader::ReadSSTRecord() {
  ReadSST(workbook_.Sheets().SST(), rec_);
}

void TXLSReader::ReadFont() {
  const auto body = rec_.Body();
  if (version_ < xvExcel50)
    return ReadFontRecord(workbook_.Fonts(), body, version_, workbook_.CodePage());
  // The fields before the name are taken as they are (0 when the body is cut short); the name
  // keeps the characters present. BIFF5 names are in the file's code page. The font goes on in
  // the BIFF8 form.
  ByteReader r(body, "FONT record");
  Bytes fixed(kFontFixedSize, 0);
  r.Read(fixed.data(), std::min(r.Remaining(), kFontFixedSize));
  const uint8_t n = r.Remaining() ? r.U8() : 0;
  const std::u16string name = ReadTextUpTo(r, n);
  ByteWriter w;
  w.Append(fixed.data(), fixed.size());
  w.U8(static_cast<uint8_t>(name.size()));
  w.U8(kSSTWide);
  for (char16_t c : name) w.U16(c);
  ReadFontRecord(workbook_.Fonts(), w.Buffer(), xvExcel97, workbook_.CodePage());
}

void TXLSReader::ReadFormat() {
  // The format text keeps the characters present; the format code is needed.
  const auto body = rec_.Body();
  ByteReader r(body, "FORMAT record");
  if (version_ < xvExcel50) return ReadPositionalFormat(r);
  const uint16_t index = r.U16();
  const std::u16string text = ReadCountedTextUpTo(r);
  ByteWriter w;
  w.U16(index);
  w.U16(static_cast<uint16_t>(text.size()));
  w.U8(kSSTWide);
  for (char16_t c : text) w.U16(c);
  ReadFormatRecord(workbook_.CellFormats().NumberFormats(), w.Buffer(), xvExcel97,
                   workbook_.CodePage());
}

// BIFF4 FORMAT records hold every number format the XFs use, which name them by position (the
// record's first two bytes are not used). General and the built-in texts take their ids; other
// texts become user formats.
void TXLSReader::ReadPositionalFormat(ByteReader& r) {
  r.Skip(std::min<size_t>(2, r.Remaining()));
  const std::u16string text = ReadCountedTextUpTo(r);
  TNumberFormats& formats = workbook_.CellFormats().NumberFormats();
  int id = -1;
  const std::u16string_view general = u"General";
  if (text.empty() || std::equal(text.begin(), text.end(), general.begin(), general.end(),
                                 [](char16_t a, char16_t b) {
                                   return (a < 0x80 ? std::tolower(a) : a) ==
                                          (b < 0x80 ? std::tolower(b) : b);
                                 }))
    id = 0;
  for (int builtIn = 1; id < 0 && builtIn < kFirstUserNumberFormatId; ++builtIn)
    if (BuiltInNumberFormatText(builtIn) == text) id = builtIn;
  if (id < 0) {
    id = std::max<int>(formats.LastId() + 1, kFirstUserNumberFormatId);
    formats.SetFormatText(text, id, 1);
  }
  biff4FormatIds_.push_back(id);
}

std::u16string TXLSReader::ReadCountedTextUpTo(ByteReader& r) const {
  size_t n = 0;
  if (version_ >= xvExcel97)
    n = r.Remaining() >= 2 ? r.U16() : 0;
  else
    n = r.Remaining() ? r.U8() : 0;
  return ReadTextUpTo(r, n);
}

std::u16string TXLSReader::ReadTextUpTo(ByteReader& r, size_t n) const {
  if (version_ < xvExcel97) {
    const size_t k = std::min(n, r.Remaining());
    const std::u16string text = DecodeAnsi({reinterpret_cast<const char*>(r.Current()), k});
    r.Skip(k);
    return text;
  }
  if (n == 0 || r.Remaining() == 0) return {};
  const bool wide = (r.Current()[0] & kSSTWide) != 0;
  const size_t k = std::min(n, (r.Remaining() - 1) / (wide ? 2 : 1));
  return ReadChars8(r, k);
}

void TXLSReader::ReadWriteAccess() {
  const auto body = rec_.Body();
  Bytes out;
  if (version_ >= xvExcel97) {
    out.assign(body.begin(), body.end());
  } else if (!body.empty()) {
    // BIFF5: count u8 and 8-bit characters; bring it to count u16, option byte, characters.
    const size_t n = std::min<size_t>(body[0], body.size() - 1);
    const std::u16string name = DecodeAnsi({reinterpret_cast<const char*>(body.data() + 1), n});
    const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
    ByteWriter w;
    w.U16(static_cast<uint16_t>(name.size()));
    w.U8(wide ? kSSTWide : 0);
    for (char16_t c : name) wide ? w.U16(c) : w.U8(static_cast<uint8_t>(c));
    out = std::move(w.Buffer());
  }
  if (out.size() < kWriteAccessSize) out.resize(kWriteAccessSize, ' ');
  UpdateDefault(BIFFRECID_WRITEACCESS, out);
}

}  // namespace xls
