#include "biff/record_reader.h"

#include <algorithm>
#include <cstring>

#include "biff/record_kinds.h"
#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/sst2.h"

namespace xls {

namespace {
// The largest record buffer kept from one record to the next.
constexpr size_t kKeptCapacity = size_t{64} << 10;
}  // namespace

// TLogicalRecord

std::span<const uint8_t> TLogicalRecord::PieceBody(size_t index) const {
  if (index >= pieces_.size()) Raise(Format("Record piece %zu does not exist", index));
  const size_t begin = pieces_[index].Offset;
  const size_t end = index + 1 < pieces_.size() ? pieces_[index + 1].Offset : length_;
  return {data_.get() + begin, end - begin};
}

TBIFFHeader TLogicalRecord::Header() const {
  return {Id(), static_cast<uint16_t>(pieces_.empty() ? 0 : PieceBody(0).size())};
}

void TLogicalRecord::AppendRaw(std::vector<uint8_t>& out) const {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const auto body = PieceBody(i);
    uint8_t header[kRecordHeaderSize];
    PutU16(header, pieces_[i].Id);
    PutU16(header + 2, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), header, header + kRecordHeaderSize);
    out.insert(out.end(), body.begin(), body.end());
  }
}

void TLogicalRecord::Reset(uint16_t id, int64_t position) {
  length_ = 0;
  position_ = position;
  pieces_.clear();
  pieces_.push_back({id, 0});
  // A buffer grown for a long record (a string table) is not kept for the small ones after it.
  if (capacity_ > kKeptCapacity) {
    data_.reset();
    capacity_ = 0;
  }
}

uint8_t* TLogicalRecord::Reserve(size_t count) {
  if (length_ + count > capacity_) {
    const size_t capacity = std::max(length_ + count, capacity_ * 2);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (length_) std::memcpy(bigger.get(), data_.get(), length_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  return data_.get() + length_;
}

// TRecordReader

TRecordReader::TRecordReader(TXLSStream& stream, int maxBody)
    : stream_(stream), maxBody_(maxBody) {}

bool TRecordReader::ContinuedBy(uint16_t id, uint16_t nextId) {
  if (nextId == BIFFRECID_CONTINUE) return true;
  // A drawing group and a chart's GELFRAME run on in records of their own id.
  return (id == BIFFRECID_MSODRAWINGGROUP || id == BIFFRECID_GELFRAME) && nextId == id;
}

bool TRecordReader::ReadHeader(TBIFFHeader& header, int64_t& position) {
  for (;;) {
    position = stream_.Position();
    if (stream_.ReadHeader(header) < kRecordHeaderSize) return false;
    if (header.Length <= maxBody_) return true;
    // Longer than any record may be: not a record we can hold, skip its body.
    stream_.Seek(header.Length, soFromCurrent);
  }
}

void TRecordReader::ReadPiece(TLogicalRecord& rec, int length, int plainBytes) {
  uint8_t* p = rec.Reserve(static_cast<size_t>(length));
  // What the record kind leaves unencrypted is read as it is.
  const int got = stream_.ReadBody(p, length, plainBytes);
  if (got < length)
    Raise(Format("Unexpected end of file: the record needs %d bytes, %d are left", length, got));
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
  const TRecordKind& kind = RecordKind(header.RecID, stream_.Version());
  const bool joinContinues = join == TJoin::Always || (join == TJoin::ByKind && kind.Joined);
  rec.Reset(header.RecID, position);
  rec.kind_ = &kind;
  if (joinContinues) rec.Reserve(header.Length + ContinuedLength(header.RecID, header.Length));
  ReadPiece(rec, header.Length, kind.PlainBytes);
  if (!joinContinues) return true;
  for (;;) {
    const uint16_t next = PeekId();
    if (next == 0 || !ContinuedBy(rec.Id(), next)) return true;
    const int64_t at = stream_.Position();
    if (!ReadHeader(header, position) || position != at) {
      // An over-long record: nothing usable continues this one.
      stream_.Seek(at, soFromBeginning);
      return true;
    }
    if (rec.Length() + header.Length > UINT32_MAX)
      Raise("Record with its CONTINUE records is too long");
    rec.pieces_.push_back({header.RecID, static_cast<uint32_t>(rec.Length())});
    ReadPiece(rec, header.Length, 0);  // continuing pieces are encrypted whole
  }
}

uint16_t TRecordReader::PeekId() {
  return stream_.PeekRecordId();
}

size_t TRecordReader::ContinuedLength(uint16_t id, int firstLength) {
  // The headers of the records that continue this one are read ahead, so that the joined body
  // is allocated once. Each body is skipped, so the sum stays within the stream's size.
  const int64_t start = stream_.Position();
  size_t total = 0;
  stream_.Seek(firstLength, soFromCurrent);
  TBIFFHeader header;
  while (stream_.ReadHeader(header) == kRecordHeaderSize && ContinuedBy(id, header.RecID) &&
         header.Length <= maxBody_) {
    total += header.Length;
    stream_.Seek(header.Length, soFromCurrent);
  }
  stream_.Seek(start, soFromBeginning);
  return total;
}

// TRecordCursor

TRecordCursor::TRecordCursor(const TLogicalRecord& rec, const char* what, const char* endMessage)
    : rec_(rec),
      what_(what),
      endMessage_(endMessage),
      data_(rec.Body().data()),
      end_(rec.Length()) {}

size_t TRecordCursor::PieceEnd() const {
  const auto& pieces = rec_.Pieces();
  return piece_ + 1 < pieces.size() ? pieces[piece_ + 1].Offset : end_;
}

bool TRecordCursor::AtPieceStart() const {
  return piece_ < rec_.Pieces().size() && pos_ == rec_.Pieces()[piece_].Offset;
}

void TRecordCursor::Need(size_t count) const {
  if (count <= end_ - pos_) return;
  if (endMessage_) Raise(endMessage_);
  Raise(Format("%s is too short: %zu bytes needed at offset %zu, %zu available", what_, count, pos_,
               end_ - pos_));
}

void TRecordCursor::NextPiece() {
  if (piece_ + 1 >= rec_.Pieces().size()) {
    if (endMessage_) Raise(endMessage_);
    Raise(Format("%s: CONTINUE record is missing", what_));
  }
  ++piece_;
  pos_ = rec_.Pieces()[piece_].Offset;
}

// Moves to the next piece when the current one is used up.
void TRecordCursor::NeedPiece() {
  while (pos_ >= PieceEnd() && piece_ + 1 < rec_.Pieces().size()) ++piece_;
}

void TRecordCursor::Read(uint8_t* out, size_t count) {
  Need(count);
  std::memcpy(out, data_ + pos_, count);
  pos_ += count;
  NeedPiece();
}

void TRecordCursor::Append(std::vector<uint8_t>& out, size_t count) {
  Need(count);
  out.insert(out.end(), data_ + pos_, data_ + pos_ + count);
  pos_ += count;
  NeedPiece();
}

void TRecordCursor::Skip(size_t count) {
  Need(count);
  pos_ += count;
  NeedPiece();
}

uint8_t TRecordCursor::U8() {
  uint8_t b;
  Read(&b, 1);
  return b;
}

uint16_t TRecordCursor::U16() {
  uint8_t b[2];
  Read(b, 2);
  return GetU16(b);
}

uint32_t TRecordCursor::U32() {
  uint8_t b[4];
  Read(b, 4);
  return GetU32(b);
}

std::u16string TRecordCursor::Chars(size_t count, bool wide, bool* anyWide) {
  std::u16string out;
  // Never reserve more than the record can hold.
  out.reserve(std::min(count, Remaining()));
  // Characters that begin a continuing piece after their string's header begin with their own
  // option byte, as do the characters of every further piece.
  auto option = [&] {
    Need(1);
    wide = (data_[pos_++] & kSSTWide) != 0;
  };
  if (count > 0 && piece_ > 0 && AtPieceStart() && pos_ < PieceEnd()) option();
  while (out.size() < count) {
    if (pos_ >= PieceEnd()) {
      NextPiece();
      if (pos_ < PieceEnd()) option();
      continue;
    }
    const size_t unit = wide ? 2 : 1;
    const size_t k = std::min(count - out.size(), (PieceEnd() - pos_) / unit);
    if (k == 0) Raise(Format("%s: a 16-bit character is split across records", what_));
    const uint8_t* p = data_ + pos_;
    for (size_t i = 0; i < k; ++i) out.push_back(wide ? GetU16(p + 2 * i) : p[i]);
    pos_ += k * unit;
    if (anyWide && wide) *anyWide = true;
  }
  return out;
}

}  // namespace xls
