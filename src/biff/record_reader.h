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

#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "biff/xls_stream.h"
#include "platform/record_cursor.h"
#include "workbook/excel_version.h"

namespace xls {

struct TRecordKind;

class TRecordReader {
 public:
  // maxBody: the longest body a record of the stream's version may have; longer records are
  // skipped whole.
  TRecordReader(TXLSStream& stream, int maxBody);

  // Reads the next record into rec; false at the end of the stream. The records that continue it
  // (CONTINUE records, and records of its own id where its kind runs on in them) are joined to it
  // as further pieces as its kind's continuation says, or, with joinContinues, always.
  bool Next(TLogicalRecord& rec);
  bool Next(TLogicalRecord& rec, bool joinContinues);
  // The id of the next record, or 0 at the end; the position does not move.
  uint16_t PeekId() { return stream_.PeekRecordId(); }
  // Physical records read so far.
  int Count() const { return count_; }
  // The kind in the record table of the record Next read last (of the stream's version).
  const TRecordKind& Kind() const { return *kind_; }

  // Whether a record of the id, continued by the rule, goes on in a record of nextId.
  static bool ContinuedBy(TContinuation rule, uint16_t id, uint16_t nextId);

  // The kind of an id in the stream's version, looked up once per id for the common ids.
  const TRecordKind& KindOf(uint16_t id) {
    if (id < kCachedKinds && kinds_[id] && stream_.Version() == kindsVersion_) return *kinds_[id];
    return KindOfSlow(id);
  }
  // The longest body a record may have; longer ones are skipped whole.
  int MaxBody() const { return maxBody_; }
  // Counts a record of one piece that a caller took straight from the stream's bytes (and moved
  // the stream past), as Next would have counted it.
  void CountTaken(const TRecordKind& kind) {
    kind_ = &kind;
    ++count_;
  }

 private:
  enum class TJoin { Never, Always, ByKind };
  bool Read(TLogicalRecord& rec, TJoin join);
  // Reads one body of length bytes into the end of rec, decrypting what is encrypted.
  void ReadPiece(TLogicalRecord& rec, int length, int plainBytes);
  bool ReadHeader(TBIFFHeader& header, int64_t& position);
  // The body bytes of the records after the current one (whose body of firstLength bytes is
  // next in the stream) that continue it.
  size_t ContinuedLength(TContinuation rule, uint16_t id, int firstLength);

  const TRecordKind& KindOfSlow(uint16_t id);

  TXLSStream& stream_;
  int maxBody_;
  int count_ = 0;
  const TRecordKind* kind_ = nullptr;
  static constexpr uint16_t kCachedKinds = 0x2000;  // ids below this have their kind kept
  std::unique_ptr<const TRecordKind*[]> kinds_;
  TExcelVersion kindsVersion_ = xvNone;
};

}  // namespace xls
