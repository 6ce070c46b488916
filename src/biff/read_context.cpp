#include "biff/read_context.h"

#include <algorithm>

#include "biff/biff_recs.h"
#include "biff/codec_defaults.h"
#include "biff/record_kinds.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell_formats.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// Records looked at past a worksheet BOF for the WSBOOL that marks a dialog sheet.
constexpr int kDialogLookahead = 64;

}  // namespace

// TRecordGroup

const TLogicalRecord* TRecordGroup::Take(std::initializer_list<uint16_t> ids) const {
  if (taken_ >= followers_.size()) return nullptr;
  const TLogicalRecord* next = followers_[taken_];
  if (std::find(ids.begin(), ids.end(), next->Id()) == ids.end()) return nullptr;
  ++taken_;
  return next;
}

uint16_t TRecordGroup::PeekId() const {
  return taken_ < followers_.size() ? followers_[taken_]->Id() : 0;
}

// TSubstreamNesting

void TSubstreamNesting::Take(uint16_t id) {
  if (IsBOFRecordId(id)) return blocks_.push_back(0);
  if (blocks_.empty()) return;
  switch (id) {
    case BIFFRECID_CHART_BEGIN:
      ++blocks_.back();
      return;
    case BIFFRECID_CHART_END:
      if (blocks_.back() == 0) Raise("Chart END record without its BEGIN");
      --blocks_.back();
      return;
    case BIFFRECID_EOF:
      if (blocks_.back() > 0)
        Raise(Format("Chart substream ends inside %d BEGIN blocks", blocks_.back()));
      blocks_.pop_back();
      return;
    default:
      return;
  }
}

std::vector<uint16_t> TSubstreamNesting::Closing() const {
  std::vector<uint16_t> ids;
  for (auto open = blocks_.rbegin(); open != blocks_.rend(); ++open) {
    ids.insert(ids.end(), static_cast<size_t>(*open), BIFFRECID_CHART_END);
    ids.push_back(BIFFRECID_EOF);
  }
  return ids;
}

// TReadContext

TReadContext::TReadContext(TXLSWorkbook& workbook)
    : Workbook(workbook), Stream(std::make_unique<TXLSStream>()) {}

TReadContext::~TReadContext() = default;

void TReadContext::Reset() {
  sheetNames_.clear();
  sheetVisibility_.clear();
  sheetTypes_.clear();
  countryInGlobals_ = false;
  GlobalsBegun = false;
  Biff4FormatIds.clear();
  StandInXFs = 0;
  sheetIndex_ = -1;
  SubstreamCounter = -1;
  SkippedRecords = 0;
}

void TReadContext::StartGlobals(const TLogicalRecord& bof) {
  GlobalsBegun = true;
  Storage = &Workbook.Globals();
  SubstreamOpen = true;
  UpdateDefault(bof.Id(), bof.Body());
}

void TReadContext::AddBoundSheet(uint8_t visibility, uint8_t type, Bytes name) {
  sheetVisibility_.push_back(visibility);
  sheetTypes_.push_back(type);
  sheetNames_.push_back(std::move(name));
}

bool TReadContext::SkipForeign(const TLogicalRecord& rec) {
  // The ids from 0x8000 on are no record's (the record storages use them for their
  // placeholders): such a record, whose length keeps it inside the stream, is a damaged file's
  // and is left out; the records around it are read.
  if (rec.Id() < kFirstInternalRecordId) return false;
  if (SkippedRecords++ == 0) {
    FirstSkippedId = rec.Id();
    FirstSkippedPosition = rec.Position();
  }
  return true;
}

void TReadContext::PlaceInternal(uint16_t placeholder) {
  if (placeholder < kFirstSheetPlaceholderId)
    PlaceInternalRecord(Workbook.Globals(), placeholder);
  else
    PlaceInternalRecord(Sheet().Records(), placeholder);
}

void TReadContext::StoreRaw(const TLogicalRecord& rec) {
  Storage->AddRaw(rec);
}

void TReadContext::UpdateDefault(uint16_t id, std::span<const uint8_t> body) {
  const TBIFFHeader header{id, static_cast<uint16_t>(body.size())};
  const uint16_t key = IsBOFRecordId(id) ? BIFFRECID_BOF : id;
  const bool sheet = Storage->IsSheetStorage();
  if (HasTemplateRecord(sheet, key)) {
    if (!sheet && key == BIFFRECID_COUNTRY) countryInGlobals_ = true;
    UpdateDefaultRecord({Workbook, sheet ? CurrentSheet : nullptr}, *Storage, id, body);
  } else if (sheet && key == BIFFRECID_COUNTRY && Version >= xvExcel50) {
    // BIFF5-7 writers may keep COUNTRY in every worksheet and none in the workbook part. The
    // record stays in its sheet, and the workbook part says the same instead of its default, so
    // that a rewrite holds no two COUNTRY records that disagree.
    // Its body goes into the workbook part's COUNTRY where that stands (the substream is
    // complete: nothing is added to it).
    if (TStoredRecord* country = OwnTemplateRecord(Workbook.Globals(), BIFFRECID_COUNTRY);
        country && !countryInGlobals_) {
      country->Data.assign(body.begin(), body.end());
      countryInGlobals_ = true;
    }
    Storage->AddRaw(header, body);
  } else if (sheet && Version < xvExcel50 && HasTemplateRecord(false, key)) {
    // BIFF2-4 files keep the workbook records inside their one worksheet substream.
    UpdateDefaultRecord({Workbook, nullptr}, Workbook.Globals(), id, body);
  } else {
    // A record of the other substream in the wrong place: kept as it is.
    Storage->AddRaw(header, body);
  }
}

std::u16string TReadContext::DecodeAnsi(std::string_view bytes) const {
  return CodePageToUtf16(bytes, Workbook.CodePage());
}

std::u16string TReadContext::ReadChars8(ByteReader& r, size_t n) {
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

TSheet& TReadContext::Sheet() {
  if (!CurrentSheet) Raise("Cell record outside a worksheet");
  return *CurrentSheet;
}

void TReadContext::BeginSheet(const TLogicalRecord& bof) {
  ++SubstreamCounter;
  ++sheetIndex_;
  std::u16string name;
  if (sheetNames_.empty() && Version < xvExcel50) {
    // Plain BIFF2-4 files hold one worksheet and no sheet list: name it after the file.
    std::u16string_view file = Workbook.Filename;
    if (file.empty() || Stream->SourceStream()) {
      name = u"Sheet1";
    } else {
      const size_t slash = file.find_last_of(u"/\\");
      if (slash != std::u16string_view::npos) file.remove_prefix(slash + 1);
      const size_t dot = file.find_last_of(u'.');
      if (dot != std::u16string_view::npos && dot > 0) file = file.substr(0, dot);
      name = file.empty() ? u"Sheet1" : std::u16string(file);
    }
  } else {
    name = StoredSheetName(SubstreamCounter);
  }
  TSheet& sheet = Workbook.Sheets().AddNamed(name);
  if (SubstreamCounter >= 0 && SubstreamCounter < static_cast<int>(sheetVisibility_.size()))
    sheet.Visibility = sheetVisibility_[static_cast<size_t>(SubstreamCounter)];
  sheet.ReadFromFile = true;
  CurrentSheet = &sheet;
  InSheet = true;
  SubstreamOpen = true;
  Storage = &sheet.Records();
  if (Version < xvExcel50) {
    // Older files may lack the XF records the cells refer to: formats stand in for them until
    // the file's own XF records come (ReadXF puts those in their place).
    TCellFormats& formats = Workbook.CellFormats();
    StandInXFs = 0;
    NextStandInXF = formats.Count();
    for (; formats.Count() <= kDefaultCellXF; ++StandInXFs) formats.AddFormat();
  }
  UpdateDefault(bof.Id(), bof.Body());
}

void TReadContext::EndSubstream(const TLogicalRecord& eof) {
  UpdateDefault(BIFFRECID_EOF, eof.Body());
  if (InSheet && Version < xvExcel50) {
    // Older files may lack the XF records the cells refer to. Their XF records follow the BOF of
    // the one worksheet, so the missing ones are added after them, keeping the file's numbering.
    TCellFormats& formats = Workbook.CellFormats();
    while (formats.Count() <= kDefaultCellXF) formats.AddFormat();
  }
  SubstreamOpen = false;
  SharedFormulas.Clear();
  InSheet = false;
  if (!sheetNames_.empty() && SubstreamCounter < static_cast<int>(sheetNames_.size()) - 1) return;
  Finished = true;
}

std::u16string TReadContext::StoredSheetName(int counter) {
  if (counter < 0 || counter >= static_cast<int>(sheetNames_.size()))
    Raise(Format("Worksheet #%d has no BOUNDSHEET record", counter));
  const Bytes& stored = sheetNames_[static_cast<size_t>(counter)];
  if (Version < xvExcel97)
    return DecodeAnsi(
        std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  ByteReader r(stored, "Sheet name");
  if (!stored.empty() && stored[0] > 1) Raise("Bad excel string id.");
  const bool wide = !stored.empty() && (stored[0] & kSSTWide);
  const size_t n = stored.empty() ? 0 : (stored.size() - 1) / (wide ? 2 : 1);
  return stored.empty() ? std::u16string() : ReadChars8(r, n);
}

void TReadContext::KeepRawSheet(const TLogicalRecord& bof, uint8_t type) {
  ++SubstreamCounter;
  const auto at = static_cast<size_t>(SubstreamCounter);
  TRawSheet sheet;
  sheet.Name = StoredSheetName(SubstreamCounter);
  sheet.Position = SubstreamCounter;
  if (at < sheetVisibility_.size()) sheet.Visibility = sheetVisibility_[at];
  // The sheet list's type is written back as it was; the BOF's tells it when the list has none.
  sheet.Type = at < sheetTypes_.size() ? sheetTypes_[at] : type;
  sheet.Version = Version;
  const std::vector<uint16_t> closing =
      WalkSubstream(bof, [&sheet](const TLogicalRecord& rec) { rec.AppendRaw(sheet.Records); });
  // A file that ends inside the sheet: its blocks and substreams are closed, so that what a write
  // puts after it is not taken as part of it.
  for (uint16_t id : closing) {
    uint8_t header[kRecordHeaderSize] = {};
    PutU16(header, id);
    sheet.Records.insert(sheet.Records.end(), header, header + kRecordHeaderSize);
  }
  Workbook.RawSheets().push_back(std::move(sheet));
  // As the EOF of a worksheet does: the last sheet of the list ends the stream.
  if (SubstreamCounter >= static_cast<int>(sheetNames_.size()) - 1) Finished = true;
}

bool TReadContext::IsDialogSheet() {
  // The WSBOOL record, among the settings before the first row or cell, marks a dialog sheet.
  const int64_t start = Stream->Position();
  bool dialog = false;
  TBIFFHeader h{};
  for (int k = 0; k < kDialogLookahead && Stream->ReadHeader(h) == kRecordHeaderSize; ++k) {
    if (h.RecID == BIFFRECID_WSBOOL) {
      // The whole body is read as the record reader reads it: XOR decryption depends on the
      // record's length.
      uint8_t body[2] = {};
      dialog = h.Length >= 1 && h.Length <= sizeof body &&
               Stream->ReadBody(body, h.Length, 0) == h.Length && (body[0] & kWsBoolDialog);
      break;
    }
    if (h.RecID == BIFFRECID_EOF || IsBOFRecordId(h.RecID) || h.RecID == BIFFRECID_DIMENSIONS ||
        h.RecID == BIFFRECID_ROW || RecordKind(h.RecID, Version).Cell)
      break;
    Stream->Seek(h.Length, soFromCurrent);
  }
  Stream->Seek(start, soFromBeginning);
  return dialog;
}

void TReadContext::SkipSubstream(const TLogicalRecord& bof, bool keep) {
  if (!keep) {
    WalkSubstream(bof, [](const TLogicalRecord&) {});
    return;
  }
  const std::vector<uint16_t> closing =
      WalkSubstream(bof, [this](const TLogicalRecord& rec) { StoreRaw(rec); });
  // A file that ends inside the substream (an embedded chart cut short): its blocks and it are
  // closed, so that the records a write puts after it stay the sheet's.
  for (uint16_t id : closing) Storage->AddRaw(id, {});
}

std::u16string TReadContext::ReadCountedTextUpTo(ByteReader& r) const {
  size_t n = 0;
  if (Version >= xvExcel97)
    n = r.Remaining() >= 2 ? r.U16() : 0;
  else
    n = r.Remaining() ? r.U8() : 0;
  return ReadTextUpTo(r, n);
}

std::u16string TReadContext::ReadTextUpTo(ByteReader& r, size_t n) const {
  if (Version < xvExcel97) {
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

std::vector<uint16_t> TReadContext::WalkSubstream(
    const TLogicalRecord& bof, const std::function<void(const TLogicalRecord&)>& onRecord) {
  TSubstreamNesting nesting;
  nesting.Take(bof.Id());
  onRecord(bof);
  TLogicalRecord rec;
  while (nesting.Depth() > 0 && Records->Next(rec, false)) {
    if (SkipForeign(rec)) continue;
    nesting.Take(rec.Id());
    onRecord(rec);
  }
  return nesting.Closing();
}

}  // namespace xls
