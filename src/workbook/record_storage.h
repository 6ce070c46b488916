// Record storages: the ordered records of a globals or worksheet substream that the model does not
// hold as values of its own.
//
// A storage is an opaque list in file order: records kept as they were read (an id the model
// does not interpret, the body and the pieces it was read in) and markers the codec places where
// the records the model produces are to be written. The codec may bind a record of the list to a
// key of its own (a small number) to find it again; the model gives keys and ids no meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "platform/record_cursor.h"

namespace xls {

// One stored record: id, body and its index in the list (-1 while not in it). A record read with
// the records that continue it is one stored record: Data holds the joined body and Pieces where
// each piece starts (empty for a record of one piece), so that it is written back in the pieces it
// was read in.
struct TStoredRecord {
  uint16_t RecID = 0;
  int32_t Position = -1;
  Bytes Data;
  std::vector<TRecordPiece> Pieces;

  bool Continued() const { return Pieces.size() > 1; }
  // The bytes the record takes in a stream: every piece with its header.
  int64_t StreamSize() const {
    return static_cast<int64_t>(Data.size()) +
           kRecordHeaderSize * static_cast<int64_t>(Continued() ? Pieces.size() : 1);
  }

  // Fields of the body. A body read from a damaged file may be shorter than its layout: missing
  // bytes read as 0, and a write extends the body.
  uint16_t U16At(size_t offset) const {
    return offset + 2 <= Data.size() ? GetU16(Data.data() + offset) : 0;
  }
  uint32_t U32At(size_t offset) const {
    return offset + 4 <= Data.size() ? GetU32(Data.data() + offset) : 0;
  }
  double F64At(size_t offset) const {
    return offset + 8 <= Data.size() ? GetF64(Data.data() + offset) : 0.0;
  }
  void SetU16At(size_t offset, uint16_t v) { PutU16(Extend(offset + 2) + offset, v); }
  void SetU32At(size_t offset, uint32_t v) { PutU32(Extend(offset + 4) + offset, v); }
  void SetF64At(size_t offset, double v) { PutF64(Extend(offset + 8) + offset, v); }

 private:
  uint8_t* Extend(size_t size) {
    if (Data.size() < size) Data.resize(size, 0);
    return Data.data();
  }
};

// An owning list of stored records, with the records the codec bound to its keys.
class TRecordStorage {
 public:
  explicit TRecordStorage(bool sheet) : sheet_(sheet) {}
  virtual ~TRecordStorage() = default;
  TRecordStorage(const TRecordStorage&) = delete;
  TRecordStorage& operator=(const TRecordStorage&) = delete;

  // The storage of a worksheet substream (else of the workbook globals).
  bool IsSheetStorage() const { return sheet_; }

  // Appends a copy of the record (header.Length bytes of body).
  void AddRaw(const TBIFFHeader& header, std::span<const uint8_t> body);
  void AddRaw(uint16_t recId, std::span<const uint8_t> body);
  // A record with the records that continue it, as one stored record.
  void AddRaw(const TLogicalRecord& rec);

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises on an index outside the list.
  TStoredRecord& Items(int index) const;

  // The bytes the records take in a stream, headers included.
  int64_t TotalSize() const;
  // Appends copies of all records to dest.
  void CopyTo(TRecordStorage& dest) const;
  // Empties the list and forgets every key.
  void Clear();

  // Appends a record, taking ownership, and records its position.
  TStoredRecord* Append(std::unique_ptr<TStoredRecord> record);
  // Takes a record out of the list (its key, if any, is forgotten); the positions of the records
  // after it move up. Null when the record is not in the list.
  std::unique_ptr<TStoredRecord> Remove(const TStoredRecord* record);

  // The record bound to the key, or null.
  TStoredRecord* Keyed(size_t key) const { return key < keys_.size() ? keys_[key] : nullptr; }
  // Binds a record of the list (or null) to the key.
  void SetKeyed(size_t key, TStoredRecord* record);

 private:
  bool sheet_;
  std::vector<std::unique_ptr<TStoredRecord>> items_;
  std::vector<TStoredRecord*> keys_;
};

// The records of the workbook globals substream.
class TRecordStorageGlobals : public TRecordStorage {
 public:
  TRecordStorageGlobals() : TRecordStorage(false) {}
};

// The records of one worksheet substream.
class TRecordStorageSheet : public TRecordStorage {
 public:
  TRecordStorageSheet() : TRecordStorage(true) {}
};

}  // namespace xls
