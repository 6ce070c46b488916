// BIFF record framing beneath every codec: a logical record (a record with the CONTINUE records
// that continue it, kept as pieces), the cursor that reads fields across its pieces, and the sink
// that writes a body back as records, split into CONTINUE pieces where it is longer than a record
// may be. Every module's codecs use these; they need nothing above the byte cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

// Largest body of one physical record: BIFF8, and BIFF5 and older.
inline constexpr int kMaxRecordBody8 = 8224;
inline constexpr int kMaxRecordBody5 = 2080;
// Size of a record header: id (u16) and body length (u16).
inline constexpr int kRecordHeaderSize = 4;
// The record that carries on the body of the record before it.
inline constexpr uint16_t BIFFRECID_CONTINUE = 0x003C;
// The option byte of BIFF8 characters: set for 16-bit characters, clear for 8-bit ones.
inline constexpr uint8_t kCharsWide = 0x01;

// The 4-byte header of a BIFF record.
struct TBIFFHeader {
  uint16_t RecID = 0;
  uint16_t Length = 0;
};

// One physical record of a logical record: its id and where its body starts in the joined body.
struct TRecordPiece {
  uint16_t Id = 0;
  uint32_t Offset = 0;
};

// A record joined with the records that continue it, in one body that remembers its pieces.
class TLogicalRecord {
 public:
  uint16_t Id() const { return pieces_.empty() ? 0 : pieces_[0].Id; }
  // Stream position of the first record header.
  int64_t Position() const { return position_; }
  // The joined bodies of all pieces.
  std::span<const uint8_t> Body() const { return {data_.get(), length_}; }
  size_t Length() const { return length_; }
  // The pieces in stream order; the first is the record itself.
  const std::vector<TRecordPiece>& Pieces() const { return pieces_; }
  std::span<const uint8_t> PieceBody(size_t index) const;
  // The first piece's header (what a record without CONTINUE records has).
  TBIFFHeader Header() const;
  // The record as it was in the stream: every piece with its header.
  void AppendRaw(std::vector<uint8_t>& out) const;

  // Filled by the record reader (or by a test): starts an empty record, makes room for count
  // more bytes at the end (the caller fills them and calls Grow), starts a further piece.
  void Reset(uint16_t id, int64_t position) {
    length_ = 0;
    position_ = position;
    if (pieces_.size() == 1) {
      pieces_[0] = {id, 0};
    } else {
      pieces_.clear();
      pieces_.push_back({id, 0});
    }
    // A buffer grown for a long record (a string table) is not kept for the small ones after it.
    if (capacity_ > kKeptCapacity) DropBuffer();
  }
  uint8_t* Reserve(size_t count) {
    if (length_ + count > capacity_) GrowBuffer(count);
    return data_.get() + length_;
  }
  void Grow(size_t count) { length_ += count; }
  void AddPiece(uint16_t id);

 private:
  // The largest record buffer kept from one record to the next.
  static constexpr size_t kKeptCapacity = size_t{64} << 10;
  void DropBuffer();
  // Room for count more bytes after length_, the bytes before kept.
  void GrowBuffer(size_t count);

  std::unique_ptr<uint8_t[]> data_;  // not zero-filled: every byte up to length_ was read
  size_t capacity_ = 0;
  size_t length_ = 0;
  int64_t position_ = 0;
  std::vector<TRecordPiece> pieces_;
};

// The piece bodies of a joined body: piece k runs from pieces[k].Offset to the next offset (the
// last to the end). Offsets must rise within the body.
void ForEachPiece(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces,
                  const char* what,
                  const std::function<void(uint16_t id, std::span<const uint8_t> piece)>& f);

// Reads the fields of a logical record in order, across its pieces. A field never straddles a
// piece boundary except where the format lets it (byte runs); characters of a string that reach
// a new piece continue after the option byte that piece starts with.
class TRecordCursor {
 public:
  // what names the record in messages; endMessage, when given, is the message of a read past the
  // end of the last piece.
  TRecordCursor(const TLogicalRecord& rec, const char* what, const char* endMessage = nullptr);
  // A body kept with its pieces (one piece when pieces is empty).
  TRecordCursor(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces,
                const char* what, const char* endMessage = nullptr);

  size_t Position() const { return pos_; }
  size_t Remaining() const { return end_ - pos_; }
  // Left in the current piece.
  size_t PieceRemaining() const { return PieceEnd() - pos_; }
  bool AtPieceStart() const;
  // Where the current piece starts in the body.
  size_t PieceStart() const;
  // Whether a piece after the first starts within the next count bytes (at the current position
  // included) and before the end of the body: characters there would go on after its option byte.
  bool ReachesPiece(size_t count) const;
  // Raises unless count more bytes are left in the body.
  void Need(size_t count) const;

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  double F64();
  void Skip(size_t count);
  // Bytes that may run on into the next pieces.
  void Read(uint8_t* out, size_t count);
  void Append(std::vector<uint8_t>& out, size_t count);
  // count characters, 16-bit when wide is set; in each new piece the characters continue after
  // an option byte of their own, which sets the width from there on. anyWide tells whether any
  // character was read 16-bit.
  std::u16string Chars(size_t count, bool wide, bool* anyWide = nullptr);
  // Starts the next piece (raises when there is none).
  void NextPiece();

 private:
  size_t PieceEnd() const;
  void NeedPiece();

  std::span<const TRecordPiece> pieces_;
  TRecordPiece onePiece_;
  const char* what_;
  const char* endMessage_;
  const uint8_t* data_;
  size_t pos_ = 0;
  size_t end_;
  size_t piece_ = 0;
};

// Receives the records of a write. Every record longer than one body goes through Continued or
// Pieces, the one place where bodies are split into CONTINUE records.
class TRecordSink {
 public:
  explicit TRecordSink(int maxBody = kMaxRecordBody8) : maxBody_(maxBody) {}
  virtual ~TRecordSink() = default;
  // One physical record; its body is at most MaxBody() bytes.
  virtual void Record(uint16_t id, const uint8_t* body, size_t length) = 0;

  int MaxBody() const { return maxBody_; }
  void Record(uint16_t id, std::span<const uint8_t> body) { Record(id, body.data(), body.size()); }
  // A body of any length: as much as fits under id, the rest in CONTINUE records. A table of
  // fixed-size entries after a head of head bytes (EXTERNSHEET: a count, then 6-byte entries)
  // passes the entry size, so that pieces end between entries.
  void Continued(uint16_t id, std::span<const uint8_t> body, size_t entry = 1, size_t head = 0);
  // A body in the pieces it was read or built with, each under its own id (pieces empty: the
  // body as one record).
  void Pieces(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces);
  // A record of head bytes and 16-bit characters after an option byte; characters that do not fit
  // go on in CONTINUE records, each starting with an option byte of its own.
  void WideText(uint16_t id, std::span<const uint8_t> head, std::u16string_view chars);
  // A body whose CONTINUE records start at the offsets given (empty: Continued).
  void ContinuedAt(uint16_t id, std::span<const uint8_t> body, std::span<const size_t> continues);

  // A record built field by field for the sink, whose caller decides where its pieces end (a
  // string table: no string header split, characters going on after an option byte of their
  // own). It tells where the next byte goes: the offset of the current piece's header from the
  // first piece's header, and the body bytes in the current piece, so that a caller can note
  // where in the stream an entry starts.
  class TBuilder {
   public:
    TBuilder(TRecordSink& sink, uint16_t id);
    TBuilder(const TBuilder&) = delete;
    TBuilder& operator=(const TBuilder&) = delete;

    // Body bytes that still fit in the current piece.
    int Space() const { return space_; }
    int64_t PieceStart() const { return pieceStart_; }
    size_t PieceSize() const { return body_.size(); }
    // Raises when the bytes do not fit in the current piece.
    void Put(const void* bytes, size_t count);
    void U8(uint8_t v) { Put(&v, 1); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    // Leaves a byte of the space unused (not written, not counted in the length).
    void Waste();
    // Writes the current piece and starts a CONTINUE record.
    void Continue();
    // Writes the current piece.
    void Finish();

   private:
    TRecordSink& sink_;
    uint16_t id_;
    int64_t pieceStart_ = 0;
    int space_;
    std::vector<uint8_t> body_;
  };

 private:
  int maxBody_;
};

}  // namespace xls
