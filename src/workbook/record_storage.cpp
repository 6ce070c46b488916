/*
 * Keeps the records of one substream as an owning list. The AddRaw overloads copy bodies into new
 * TStoredRecord objects and pass them through Append, which stamps each record with its index.
 * Remove takes a record out, shifts the Position of every later record and clears any key slot
 * pointing at it. Together, Append and Remove keep Position equal to the index, and leave no key
 * pointing at a removed record. Keys form a sparse vector of raw pointers into items_, indexed by
 * the codec's small numbers.
 */
#include "workbook/record_storage.h"

#include <algorithm>

#include "platform/error.h"

namespace xls {

void TRecordStorage::AddRaw(const TBIFFHeader& header, std::span<const uint8_t> body) {
  // A short body raises rather than being read past its end; a longer one is cut to header.Length
  // by first().
  if (body.size() < header.Length)
    Raise(Format("Record %.4X: body of %zu bytes is shorter than its length %u", header.RecID,
                 body.size(), static_cast<unsigned>(header.Length)));
  AddRaw(header.RecID, body.first(header.Length));
}

void TRecordStorage::AddRaw(uint16_t recId, std::span<const uint8_t> body) {
  // The body must fit the 16-bit limit of 65535 bytes.
  if (body.size() > UINT16_MAX) Raise(Format("Record %.4X is too long", recId));
  auto rec = std::make_unique<TStoredRecord>();
  rec->RecID = recId;
  rec->Data.assign(body.begin(), body.end());
  Append(std::move(rec));
}

void TRecordStorage::AddRaw(const TLogicalRecord& rec) {
  // A logical record of zero or one piece is stored as a plain record with Pieces left empty,
  // matching Continued(), which counts only more than one piece.
  if (rec.Pieces().size() <= 1) return AddRaw(rec.Id(), rec.Body());
  auto stored = std::make_unique<TStoredRecord>();
  stored->RecID = rec.Id();
  stored->Data.assign(rec.Body().begin(), rec.Body().end());
  stored->Pieces = rec.Pieces();
  Append(std::move(stored));
}

TStoredRecord& TRecordStorage::Items(int index) const {
  if (index < 0 || index >= Count())
    Raise(Format("Record storage index %d out of range (%d records)", index, Count()));
  return *items_[static_cast<size_t>(index)];
}

int64_t TRecordStorage::TotalSize() const {
  int64_t total = 0;
  // Each record adds its body plus one header per piece: a 100-byte body read in 3 pieces adds 100
  // + 3 * kRecordHeaderSize.
  for (const auto& rec : items_) total += rec->StreamSize();
  return total;
}

void TRecordStorage::CopyTo(TRecordStorage& dest) const {
  for (const auto& rec : items_) {
    auto copy = std::make_unique<TStoredRecord>();
    copy->RecID = rec->RecID;
    copy->Data = rec->Data;
    copy->Pieces = rec->Pieces;
    // Copies are deep and get fresh positions from dest.Append; dest's keys are left untouched.
    dest.Append(std::move(copy));
  }
}

void TRecordStorage::Clear() {
  items_.clear();
  // Keys are dropped too, or they would point at destroyed records.
  keys_.clear();
}

TStoredRecord* TRecordStorage::Append(std::unique_ptr<TStoredRecord> record) {
  record->Position = static_cast<int32_t>(items_.size());
  items_.push_back(std::move(record));
  return items_.back().get();
}

std::unique_ptr<TStoredRecord> TRecordStorage::Remove(const TStoredRecord* record) {
  // Found at its position (a reader replacing the same record again and again removes a record
  // near the end each time: no search through the list).
  const size_t at = record && record->Position >= 0 ? static_cast<size_t>(record->Position) : 0;
  // Position serves as a hint. A null or stale record falls back to index 0, and if that slot does
  // not hold it, to a linear search.
  auto it = at < items_.size() && items_[at].get() == record
                ? items_.begin() + static_cast<std::ptrdiff_t>(at)
                : std::find_if(items_.begin(), items_.end(),
                               [&](const auto& p) { return p.get() == record; });
  if (it == items_.end()) return nullptr;
  std::unique_ptr<TStoredRecord> out = std::move(*it);
  it = items_.erase(it);
  // Every record after the gap moves up one, keeping Position equal to the index.
  for (; it != items_.end(); ++it) --(*it)->Position;
  out->Position = -1;
  // Key slots are nulled rather than erased, so the other keys keep their numbers.
  std::replace(keys_.begin(), keys_.end(), static_cast<TStoredRecord*>(out.get()),
               static_cast<TStoredRecord*>(nullptr));
  return out;
}

void TRecordStorage::SetKeyed(size_t key, TStoredRecord* record) {
  // The vector grows with null slots so any key up to the new one reads as unbound.
  if (key >= keys_.size()) keys_.resize(key + 1, nullptr);
  keys_[key] = record;
}

}  // namespace xls
