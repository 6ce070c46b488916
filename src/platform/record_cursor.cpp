/*
 * Frames BIFF records as joined bodies with piece lists, reads fields across piece boundaries, and
 * writes bodies back as physical records no longer than MaxBody. A record reader fills a
 * TLogicalRecord by Reset, then for each piece AddPiece, Reserve and Grow. A TRecordCursor then
 * walks that Body and its Pieces by position, with piece_ following pos_. On writing,
 * TRecordSink's Continued, WideText, Pieces and ContinuedAt decide where pieces end. TBuilder lets
 * a caller end them field by field.
 */
#include "platform/record_cursor.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"

namespace xls {

// TLogicalRecord

std::span<const uint8_t> TLogicalRecord::PieceBody(size_t index) const {
  // A piece ends where the next one starts, and the last one ends at length_. With offsets 0 and
  // 8224 and length_ 9000, piece 1 is 776 bytes.
  if (index >= pieces_.size()) Raise(Format("Record piece %zu does not exist", index));
  const size_t begin = pieces_[index].Offset;
  const size_t end = index + 1 < pieces_.size() ? pieces_[index + 1].Offset : length_;
  return {data_.get() + begin, end - begin};
}

TBIFFHeader TLogicalRecord::Header() const {
  // A record with no pieces gives id 0 and length 0. The first piece's length is cast to 16 bits,
  // the width of the header field.
  return {Id(), static_cast<uint16_t>(pieces_.empty() ? 0 : PieceBody(0).size())};
}

// Rebuilds the stream bytes by giving each piece a 4-byte header of its own id and its own body
// length, so a record joined from three pieces writes three headers.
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

void TLogicalRecord::DropBuffer() {
  // With capacity_ 0, the next Reserve allocates a new buffer.
  data_.reset();
  capacity_ = 0;
}

void TLogicalRecord::GrowBuffer(size_t count) {
  // The buffer at least doubles, so repeated Reserve calls stay amortized linear. For example,
  // capacity 100, length 90 and count 20 give max(110, 200) = 200.
  const size_t capacity = std::max(length_ + count, capacity_ * 2);
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  // Only the length_ bytes read so far are copied; the rest of the new buffer is left unset.
  if (length_) std::memcpy(bigger.get(), data_.get(), length_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void TLogicalRecord::AddPiece(uint16_t id) {
  // The piece starts at the current length_, so AddPiece must be called before that piece's bytes
  // are reserved and grown. Offsets are 32 bits, hence the limit.
  if (length_ > UINT32_MAX) Raise("Record with its CONTINUE records is too long");
  pieces_.push_back({id, static_cast<uint32_t>(length_)});
}

void ForEachPiece(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces,
                  const char* what,
                  const std::function<void(uint16_t id, std::span<const uint8_t> piece)>& f) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    const size_t start = pieces[k].Offset;
    const size_t end = k + 1 < pieces.size() ? pieces[k + 1].Offset : body.size();
    // For the last piece, end is the body size, so an offset past the body fails here as well as a
    // falling one.
    if (end < start || end > body.size()) Raise(Format("%s: pieces out of order", what));
    f(pieces[k].Id, body.subspan(start, end - start));
  }
}

// TRecordCursor

TRecordCursor::TRecordCursor(const TLogicalRecord& rec, const char* what, const char* endMessage)
    : TRecordCursor(rec.Body(), rec.Pieces(), what, endMessage) {}

TRecordCursor::TRecordCursor(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces,
                             const char* what, const char* endMessage)
    : pieces_(pieces), what_(what), endMessage_(endMessage), data_(body.data()), end_(body.size()) {
  // With no pieces, one default piece at offset 0 covers the whole body, so PieceEnd and
  // AtPieceStart have a piece to look at.
  if (pieces_.empty()) pieces_ = {&onePiece_, 1};
  // Offsets that leave the body or fall back (a body and pieces that do not belong together)
  // would make pieces of negative length.
  size_t last = 0;
  for (const TRecordPiece& p : pieces_) {
    if (p.Offset < last || p.Offset > end_) Raise(Format("%s: pieces out of order", what_));
    last = p.Offset;
  }
}

size_t TRecordCursor::PieceStart() const {
  return pieces_[piece_].Offset;
}

size_t TRecordCursor::PieceEnd() const {
  return piece_ + 1 < pieces_.size() ? pieces_[piece_ + 1].Offset : end_;
}

bool TRecordCursor::AtPieceStart() const {
  return piece_ < pieces_.size() && pos_ == pieces_[piece_].Offset;
}

bool TRecordCursor::ReachesPiece(size_t count) const {
  // The first piece after the first that starts at or after the position decides (offsets rise).
  for (size_t k = std::max<size_t>(piece_, 1); k < pieces_.size(); ++k) {
    const size_t start = pieces_[k].Offset;
    // Example: pieces at 0 and 100, pos_ 98 and count 4 give 100 - 98 = 2 < 4, so a 4-byte read
    // would reach piece 1. A piece starting at the body's end holds no bytes and does not count.
    if (start >= pos_) return start - pos_ < count && start < end_;
  }
  // No later piece starts at or after the position.
  return false;
}

void TRecordCursor::Need(size_t count) const {
  // Compares against the bytes left rather than computing pos_ + count, which cannot wrap for a
  // huge count.
  if (count <= end_ - pos_) return;
  // A caller-given endMessage replaces the detailed message.
  if (endMessage_) Raise(endMessage_);
  Raise(Format("%s is too short: %zu bytes needed at offset %zu, %zu available", what_, count, pos_,
               end_ - pos_));
}

void TRecordCursor::NextPiece() {
  // On the last piece there is no next one, and the cursor is left where it was.
  if (piece_ + 1 >= pieces_.size()) {
    if (endMessage_) Raise(endMessage_);
    Raise(Format("%s: CONTINUE record is missing", what_));
  }
  ++piece_;
  // The position jumps to the next piece's start, passing over any bytes left in the current
  // piece.
  pos_ = pieces_[piece_].Offset;
}

// Moves to the next piece when the current one is used up.
void TRecordCursor::NeedPiece() {
  while (pos_ >= PieceEnd() && piece_ + 1 < pieces_.size()) ++piece_;
}

void TRecordCursor::Read(uint8_t* out, size_t count) {
  // Plain reads run on across pieces and are limited only by the body end. piece_ catches up
  // through NeedPiece after the position moves.
  Need(count);
  if (count) std::memcpy(out, data_ + pos_, count);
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

double TRecordCursor::F64() {
  uint8_t b[8];
  Read(b, 8);
  return GetF64(b);
}

std::u16string TRecordCursor::Chars(size_t count, bool wide, bool* anyWide) {
  std::u16string out;
  // Never reserve more than the record can hold.
  out.reserve(std::min(count, Remaining()));
  // Characters that begin a continuing piece after their string's header begin with their own
  // option byte, as do the characters of every further piece.
  auto option = [&] {
    Need(1);
    // Only the width bit of the option byte is read.
    wide = (data_[pos_++] & kCharsWide) != 0;
  };
  // A string whose characters begin exactly at a later piece's first byte reads that piece's
  // option byte first. The count and non-empty checks keep an empty string or an empty piece from
  // taking a byte.
  if (count > 0 && piece_ > 0 && AtPieceStart() && pos_ < PieceEnd()) option();
  while (out.size() < count) {
    // When the piece is used up, the cursor moves to the next piece, raising when there is none,
    // and reads its option byte unless that piece is empty.
    if (pos_ >= PieceEnd()) {
      NextPiece();
      if (pos_ < PieceEnd()) option();
      continue;
    }
    const size_t unit = wide ? 2 : 1;
    // Only whole characters are taken: with 5 bytes left and wide set, 5 / 2 = 2 characters fit.
    const size_t k = std::min(count - out.size(), (PieceEnd() - pos_) / unit);
    // k is zero only when one byte is left in the piece and the characters are wide.
    if (k == 0) Raise(Format("%s: a 16-bit character is split across records", what_));
    const uint8_t* p = data_ + pos_;
    for (size_t i = 0; i < k; ++i) out.push_back(wide ? GetU16(p + 2 * i) : p[i]);
    pos_ += k * unit;
    // anyWide is only ever set here, never cleared.
    if (anyWide && wide) *anyWide = true;
  }
  return out;
}

// TRecordSink

void TRecordSink::Continued(uint16_t id, std::span<const uint8_t> body, size_t entry, size_t head) {
  const auto max = static_cast<size_t>(maxBody_);
  // An entry size of 0 or larger than a body, or a head past a body, falls back to byte-wise
  // splitting.
  if (entry == 0 || entry > max || head > max) entry = 1, head = 0;
  size_t first = body.size();
  // The first record takes the head and as many whole entries as fit. With max 8224, head 2 and
  // entry 6, that is 2 + 8222 / 6 * 6 = 8222 bytes.
  if (first > max) first = head + (max - head) / entry * entry;
  // The first record is written even when the body is empty.
  Record(id, body.data(), first);
  // Each CONTINUE record holds whole entries only: 8224 / 6 * 6 = 8220 bytes.
  const size_t step = max / entry * entry;
  for (size_t done = first; done < body.size();) {
    const size_t n = std::min(body.size() - done, step);
    Record(BIFFRECID_CONTINUE, body.data() + done, n);
    done += n;
  }
}

void TRecordSink::WideText(uint16_t id, std::span<const uint8_t> head, std::u16string_view chars) {
  const auto max = static_cast<size_t>(maxBody_);
  // The first record must hold the head, an option byte and one 16-bit character.
  if (head.size() + 3 > max) Raise("Record head longer than a record body");
  std::vector<uint8_t> piece;
  size_t done = 0;
  // The loop runs at least once, so empty text still writes the record with its head and option
  // byte.
  for (bool first = true; first || done < chars.size(); first = false) {
    piece.clear();
    if (first) piece.assign(head.begin(), head.end());
    piece.push_back(kCharsWide);
    // Room is counted after the head and the option byte. With max 8224 and head 10, (8224 - 11) /
    // 2 = 4106 characters fit.
    const size_t n = std::min(chars.size() - done, (max - piece.size()) / 2);
    for (size_t i = 0; i < n; ++i) {
      // Characters are written low byte first.
      piece.push_back(static_cast<uint8_t>(chars[done + i] & 0xFF));
      piece.push_back(static_cast<uint8_t>(chars[done + i] >> 8));
    }
    Record(first ? id : BIFFRECID_CONTINUE, piece.data(), piece.size());
    done += n;
  }
}

void TRecordSink::Pieces(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces) {
  ForEachPiece(body, pieces, "Record", [this](uint16_t id, std::span<const uint8_t> piece) {
    // Pieces are kept as given, so one longer than a body raises instead of being split.
    if (piece.size() > static_cast<size_t>(maxBody_))
      Raise("Record piece longer than a record body");
    Record(id, piece.data(), piece.size());
  });
}

TRecordSink::TBuilder::TBuilder(TRecordSink& sink, uint16_t id)
    : sink_(sink), id_(id), space_(sink.MaxBody()) {
  // Reserving a full body up front keeps Put from reallocating within a piece.
  body_.reserve(static_cast<size_t>(sink.MaxBody()));
}

void TRecordSink::TBuilder::Put(const void* bytes, size_t count) {
  // A negative space counts as none. The check comes before the insert, so a failed Put leaves the
  // body unchanged.
  if (count > static_cast<size_t>(std::max(space_, 0)))
    Raise("Record piece longer than a record body");
  const auto* p = static_cast<const uint8_t*>(bytes);
  body_.insert(body_.end(), p, p + count);
  space_ -= static_cast<int>(count);
}

void TRecordSink::TBuilder::U16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Put(b, sizeof b);
}

void TRecordSink::TBuilder::U32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  Put(b, sizeof b);
}

void TRecordSink::TBuilder::Waste() {
  // The wasted byte shrinks Space but not the body, so PieceSize and the written length leave it
  // out.
  if (space_ > 0) --space_;
}

void TRecordSink::TBuilder::Continue() {
  // The piece is written before the counters move. PieceStart then names the new CONTINUE header:
  // the previous start, plus 4 header bytes, plus the body just written.
  Finish();
  pieceStart_ += kRecordHeaderSize + static_cast<int64_t>(body_.size());
  id_ = BIFFRECID_CONTINUE;
  body_.clear();
  space_ = sink_.MaxBody();
}

void TRecordSink::TBuilder::Finish() {
  sink_.Record(id_, body_.data(), body_.size());
}

void TRecordSink::ContinuedAt(uint16_t id, std::span<const uint8_t> body,
                              std::span<const size_t> continues) {
  // With no offsets, the body is split by Continued.
  if (continues.empty()) return Continued(id, body);
  // The first piece starts at 0 under id, and each offset starts a CONTINUE piece. Rising order
  // and piece size are checked by Pieces through ForEachPiece.
  std::vector<TRecordPiece> pieces{{id, 0}};
  for (size_t offset : continues) {
    // Piece offsets are 32 bits.
    if (offset > UINT32_MAX) Raise("CONTINUE records out of order");
    pieces.push_back({BIFFRECID_CONTINUE, static_cast<uint32_t>(offset)});
  }
  Pieces(body, pieces);
}

}  // namespace xls
