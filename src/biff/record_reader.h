// Logical records: a record of the workbook stream joined with the CONTINUE records that belong to
// it. Every reader of record bodies goes through TRecordReader; records whose contents run on
// across the pieces (strings of SST and STRING, TXO text, drawing data) read them through
// TRecordCursor, which knows where each piece starts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "workbook/biff_recs.h"

namespace xls {

class TXLSStream;
struct TRecordKind;

// One physical record of a logical record: its id and where its body starts in the joined body.
struct TRecordPiece {
  uint16_t Id = 0;
  uint32_t Offset = 0;
};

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
  // The kind of the record in the record table, as the version of the stream gives it.
  const TRecordKind& Kind() const { return *kind_; }
  // The first piece's header (what a record without CONTINUE records has).
  TBIFFHeader Header() const;
  // The record as it was in the stream: every piece with its header.
  void AppendRaw(std::vector<uint8_t>& out) const;

 private:
  friend class TRecordReader;
  friend class TRecordCursorTest;
  void Reset(uint16_t id, int64_t position);
  // Room for count more bytes at the end; the caller fills them and calls Grow.
  uint8_t* Reserve(size_t count);
  void Grow(size_t count) { length_ += count; }

  const TRecordKind* kind_ = nullptr;
  std::unique_ptr<uint8_t[]> data_;  // not zero-filled: every byte up to length_ was read
  size_t capacity_ = 0;
  size_t length_ = 0;
  int64_t position_ = 0;
  std::vector<TRecordPiece> pieces_;
};

class TRecordReader {
 public:
  // maxBody: the longest body a record of the stream's version may have; longer records are
  // skipped whole.
  TRecordReader(TXLSStream& stream, int maxBody);

  // Reads the next record into rec; false at the end of the stream. The CONTINUE records that
  // follow (and, for a drawing group or a GELFRAME, the records of the same id that continue it)
  // are joined to it as further pieces when the record table says they belong to its kind, or,
  // with joinContinues, always.
  bool Next(TLogicalRecord& rec);
  bool Next(TLogicalRecord& rec, bool joinContinues);
  // The id of the next record, or 0 at the end; the position does not move.
  uint16_t PeekId();
  // Physical records read so far.
  int Count() const { return count_; }

  // Records that may continue in CONTINUE records.
  static bool ContinuedBy(uint16_t id, uint16_t nextId);

 private:
  enum class TJoin { Never, Always, ByKind };
  bool Read(TLogicalRecord& rec, TJoin join);
  // Reads one body of length bytes into the end of rec, decrypting what is encrypted.
  void ReadPiece(TLogicalRecord& rec, int length, int plainBytes);
  bool ReadHeader(TBIFFHeader& header, int64_t& position);
  // The body bytes of the records after the current one (whose body of firstLength bytes is
  // next in the stream) that continue it.
  size_t ContinuedLength(uint16_t id, int firstLength);

  TXLSStream& stream_;
  int maxBody_;
  int count_ = 0;
};

// Reads the fields of a logical record in order, across its pieces. A field never straddles a
// piece boundary except where the format lets it (byte runs); characters of a string that reach
// a new piece continue after the option byte that piece starts with.
class TRecordCursor {
 public:
  // what names the record in messages; endMessage, when given, is the message of a read past the
  // end of the last piece.
  TRecordCursor(const TLogicalRecord& rec, const char* what, const char* endMessage = nullptr);

  size_t Position() const { return pos_; }
  size_t Remaining() const { return end_ - pos_; }
  // Left in the current piece.
  size_t PieceRemaining() const { return PieceEnd() - pos_; }
  bool AtPieceStart() const;

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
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
  void Need(size_t count) const;
  void NeedPiece();

  const TLogicalRecord& rec_;
  const char* what_;
  const char* endMessage_;
  const uint8_t* data_;
  size_t pos_ = 0;
  size_t end_;
  size_t piece_ = 0;
};

}  // namespace xls
