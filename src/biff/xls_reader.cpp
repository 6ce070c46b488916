#include "biff/xls_reader.h"

#include <algorithm>
#include <cmath>

#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {
constexpr int kProgressEvery = 100;
}  // namespace

TXLSReader::TXLSReader(TXLSWorkbook& workbook) : c_(workbook) {
  c_.Stream->SetPreserve(workbook.PreserveMacros);
}

TXLSReader::~TXLSReader() = default;

void TXLSReader::ReadWorkbook(TByteStream* source) {
  c_.Reset();
  c_.Workbook.SetDefaultStyles(false);

  c_.Stream->SetExtraObjects(&c_.Workbook.ExtraObjects());
  c_.Stream->SetSourceStream(source);
  try {
    c_.Version = c_.Stream->OpenRead(c_.Workbook.Filename);
    c_.Workbook.SetVersion(c_.Version);
    c_.Records = std::make_unique<TRecordReader>(*c_.Stream, c_.Workbook.MaxRecordLength());
    c_.Storage = &c_.Workbook.Globals();
    if (c_.Workbook.OnProgress) c_.Workbook.OnProgress(c_.Workbook, 0);
    ReadRecords();
    // A stream that ends inside a substream (a truncated file): the substream is completed as its
    // EOF would complete it, so that the default and placeholder records it lacks (the cells among
    // them) are in place for a later write.
    if (c_.SubstreamOpen && c_.Storage) c_.UpdateDefault(BIFFRECID_EOF, {});
    // A BIFF5 or later stream in which no BOF opened the workbook part and no sheet was read
    // (its first BOF too long to be a record, say) holds nothing that could be written back.
    if (c_.Version >= xvExcel50 && !c_.GlobalsBegun && c_.Workbook.Sheets().Count() == 0 &&
        c_.Workbook.RawSheets().empty())
      Raise("The workbook stream holds no workbook part: its BOF record is missing or damaged");
  } catch (...) {
    c_.Stream->Close();
    throw;
  }
  c_.Stream->Close();
  if (c_.SkippedRecords > 0)
    ShowEngineMessage(Utf8ToUtf16(Format(
        "%d records of unknown ids were left out (the first, %.4X, at stream offset %.8X)",
        c_.SkippedRecords, c_.FirstSkippedId, static_cast<unsigned>(c_.FirstSkippedPosition))));
  if (c_.Workbook.OnProgress) c_.Workbook.OnProgress(c_.Workbook, 100);
}

void TXLSReader::Progress() {
  TXLSWorkbook& wb = c_.Workbook;
  if (!wb.OnProgress) return;
  const int64_t size = c_.Stream->WorkbookSize();
  const int percent =
      size > 0 ? static_cast<int>(std::lround(100.0 * static_cast<double>(c_.Stream->Position()) /
                                              static_cast<double>(size)))
               : 0;
  wb.OnProgress(wb, std::clamp(percent, 0, 100));
}

void TXLSReader::ReadRecords() {
  TRecordReader& records = *c_.Records;
  while (!c_.Finished) {
    if (c_.CurrentSheet && !c_.SkippingView && TakeDirectCells()) continue;
    const uint16_t peek = records.PeekId();
    const int number = records.Count();
    const int64_t pos = c_.Stream->Position();
    try {
      if (!records.Next(rec_)) break;
      const uint16_t id = rec_.Id();
      if (c_.SkipForeign(rec_)) continue;
      if (records.Count() % kProgressEvery == 0) Progress();
      if (c_.SkippingView) {
        if (id == BIFFRECID_USERSVIEWEND) c_.SkippingView = false;
      } else {
        Dispatch(rec_, records.Kind());
      }
    } catch (const std::exception& e) {
      Raise(Format("Error on reading record # %d, %.4X Offs: %.8X\r", number, peek,
                   static_cast<unsigned>(pos)) +
            e.what());
    }
  }
}

bool TXLSReader::TakeDirectCells() {
  TRecordReader& records = *c_.Records;
  TXLSStream& stream = *c_.Stream;
  const auto maxBody = static_cast<size_t>(records.MaxBody());
  const std::span<const uint8_t> ahead = stream.PlainAhead();
  const int64_t start = stream.Position();
  // Bytes of ahead taken, and how many of them the stream has moved past.
  size_t taken = 0, passed = 0;
  const TRecordKind* kind = nullptr;
  uint16_t kindId = 0;
  while (ahead.size() - taken >= kRecordHeaderSize) {
    const uint8_t* header = ahead.data() + taken;
    const uint16_t id = GetU16(header);
    const size_t length = GetU16(header + 2);
    // A record the stream does not hold whole, or one too long to be a record, goes the general
    // way, which reports or skips it.
    if (length > maxBody || length > ahead.size() - taken - kRecordHeaderSize) break;
    if (!kind || id != kindId) {
      const TRecordKind& k = records.KindOf(id);
      // Only a cell kind whose records stand alone: no followers, no continuation, no
      // placeholder, taken into the model (the group and fate handling would do nothing for it).
      if (!k.Cell || k.Fate != TRecordFate::Modelled || k.Joined() || k.Placeholder ||
          !k.Followers.empty())
        break;
      kind = &k;
      kindId = id;
    }
    const int number = records.Count();
    const size_t at = taken;
    try {
      if (!TakeCellRecord(c_, id, {header + kRecordHeaderSize, length})) break;
      taken += kRecordHeaderSize + length;
      records.CountTaken(*kind);
      if (records.Count() % kProgressEvery == 0) {
        // The stream's position is where the progress is measured.
        stream.SkipPlain(taken - passed);
        passed = taken;
        Progress();
      }
    } catch (const std::exception& e) {
      Raise(Format("Error on reading record # %d, %.4X Offs: %.8X\r", number, id,
                   static_cast<unsigned>(start + static_cast<int64_t>(at))) +
            e.what());
    }
  }
  stream.SkipPlain(taken - passed);
  return taken > 0;
}

void TXLSReader::ReadFollowers(const TRecordKind& kind, TRecordGroup& group) {
  TRecordReader& records = *c_.Records;
  for (size_t k = 0;; ++k) {
    const uint16_t peek = records.PeekId();
    if (peek == 0 ||
        std::find(kind.Followers.begin(), kind.Followers.end(), peek) == kind.Followers.end())
      return;
    if (k == followers_.size()) followers_.push_back(std::make_unique<TLogicalRecord>());
    TLogicalRecord& next = *followers_[k];
    const int64_t pos = c_.Stream->Position();
    if (!records.Next(next) || next.Id() != peek) {
      // Over-long: nothing usable follows in its place.
      c_.Stream->Seek(pos, soFromBeginning);
      return;
    }
    group.Add(&next);
  }
}

void TXLSReader::Dispatch(const TLogicalRecord& rec, const TRecordKind& kind, bool gather) {
  TRecordGroup group(rec);
  if (gather && !kind.Followers.empty()) ReadFollowers(kind, group);
  switch (kind.Fate) {
    case TRecordFate::Kept:
      if (kind.Placeholder && !c_.InSheet) c_.PlaceInternal(kind.Placeholder);
      if (kind.Parse) kind.Parse(c_, group);
      c_.StoreRaw(rec);
      break;
    case TRecordFate::Default:
      c_.UpdateDefault(rec.Id(), rec.Body());
      [[fallthrough]];
    case TRecordFate::Modelled:
    case TRecordFate::Dropped:
      if (kind.Placeholder) c_.PlaceInternal(kind.Placeholder);
      if (kind.Parse) kind.Parse(c_, group);
      break;
  }
  // The followers the codec did not take are records of their own kinds (none of which has
  // followers of its own: the records read as followers stay as they are).
  for (size_t k = group.Taken(); k < group.Count(); ++k) {
    const TLogicalRecord& follower = group.Follower(k);
    Dispatch(follower, RecordKind(follower.Id(), c_.Version), false);
  }
}

}  // namespace xls
