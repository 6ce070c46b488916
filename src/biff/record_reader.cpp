#include "biff/record_reader.h"

#include <algorithm>
#include <cstring>

#include "biff/record_kinds.h"
#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/sst2.h"

namespace xls {

// TRecordReader

TRecordReader::TRecordReader(TXLSStream& stream, int maxBody)
    : stream_(stream),
      maxBody_(maxBody),
      kind_(&RecordKind(0, stream.Version())),
      kinds_(new const TRecordKind*[kCachedKinds]()) {}

const TRecordKind& TRecordReader::KindOfSlow(uint16_t id) {
  const TExcelVersion version = stream_.Version();
  if (id >= kCachedKinds) return RecordKind(id, version);
  if (version != kindsVersion_) {
    // The stream was opened (again) since: the kinds kept were those of another version.
    std::fill_n(kinds_.get(), kCachedKinds, nullptr);
    kindsVersion_ = version;
  }
  const TRecordKind*& kind = kinds_[id];
  if (!kind) kind = &RecordKind(id, version);
  return *kind;
}

bool TRecordReader::ContinuedBy(TContinuation rule, uint16_t id, uint16_t nextId) {
  if (rule == TContinuation::None) return false;
  if (nextId == BIFFRECID_CONTINUE) return true;
  // A drawing group and a chart's GELFRAME run on in records of their own id.
  return rule == TContinuation::SameId && nextId == id;
}

namespace {

[[noreturn, gnu::noinline]] void RaiseShortBody(int length, int got) {
  Raise(Format("Unexpected end of file: the record needs %d bytes, %d are left", length, got));
}

}  // namespace

// Both run for every record: kept inline in the walk.
[[gnu::always_inline]] inline bool TRecordReader::ReadHeader(TBIFFHeader& header,
                                                             int64_t& position) {
  for (;;) {
    position = stream_.Position();
    if (stream_.ReadHeader(header) < kRecordHeaderSize) return false;
    if (header.Length <= maxBody_) return true;
    // Longer than any record may be: not a record we can hold, skip its body.
    stream_.Seek(header.Length, soFromCurrent);
  }
}

[[gnu::always_inline]] inline void TRecordReader::ReadPiece(TLogicalRecord& rec, int length,
                                                            int plainBytes) {
  uint8_t* p = rec.Reserve(static_cast<size_t>(length));
  // What the record kind leaves unencrypted is read as it is.
  const int got = stream_.ReadBody(p, length, plainBytes);
  if (got < length) RaiseShortBody(length, got);
  rec.Grow(static_cast<size_t>(length));
  ++count_;
}

bool TRecordReader::Next(TLogicalRecord& rec) {
  return Read(rec, TJoin::ByKind);
}

bool TRecordReader::Next(TLogicalRecord& rec, bool joinContinues) {
  return Read(rec, joinContinues ? TJoin::Always : TJoin::Never);
}

bool TRecordReader::Read(TLogicalRecord& rec, TJoin join) {
  TBIFFHeader header;
  int64_t position = 0;
  if (!ReadHeader(header, position)) return false;
  const TRecordKind& kind = KindOf(header.RecID);
  kind_ = &kind;
  // Always: CONTINUE records (and records of the same id where the kind runs on in them).
  const TContinuation rule = join == TJoin::Never                      ? TContinuation::None
                             : join == TJoin::Always && !kind.Joined() ? TContinuation::Continue
                                                                       : kind.Continuation;
  const bool joinContinues = rule != TContinuation::None;
  rec.Reset(header.RecID, position);
  if (joinContinues)
    rec.Reserve(header.Length + ContinuedLength(rule, header.RecID, header.Length));
  ReadPiece(rec, header.Length, kind.PlainBytes);
  if (!joinContinues) return true;
  for (;;) {
    const uint16_t next = PeekId();
    if (next == 0 || !ContinuedBy(rule, rec.Id(), next)) return true;
    const int64_t at = stream_.Position();
    if (!ReadHeader(header, position) || position != at) {
      // An over-long record: nothing usable continues this one.
      stream_.Seek(at, soFromBeginning);
      return true;
    }
    rec.AddPiece(header.RecID);
    ReadPiece(rec, header.Length, 0);  // continuing pieces are encrypted whole
  }
}

size_t TRecordReader::ContinuedLength(TContinuation rule, uint16_t id, int firstLength) {
  // The headers of the records that continue this one are read ahead, so that the joined body
  // is allocated once. Each body is skipped, so the sum stays within the stream's size.
  const int64_t start = stream_.Position();
  size_t total = 0;
  stream_.Seek(firstLength, soFromCurrent);
  TBIFFHeader header;
  while (stream_.ReadHeader(header) == kRecordHeaderSize && ContinuedBy(rule, id, header.RecID) &&
         header.Length <= maxBody_) {
    total += header.Length;
    stream_.Seek(header.Length, soFromCurrent);
  }
  stream_.Seek(start, soFromBeginning);
  return total;
}

}  // namespace xls
