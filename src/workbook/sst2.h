// The shared string table (SST). Every text of a string cell lives once in the workbook's table; a
// cell refers to an entry. Texts added by the program are de-duplicated; texts read from a file
// keep their exact BIFF8 form (8-bit or 16-bit characters, rich-text runs, far-east data).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record_cursor.h"

namespace xls {

class TSST2;
class TXFonts;
class TXFont;

// Option flags of a BIFF8 string, exactly as in the file.
inline constexpr uint8_t kSSTWide = kCharsWide;  // 16-bit characters
inline constexpr uint8_t kSSTFarEast = 0x04;     // far-east (phonetic) data follows
inline constexpr uint8_t kSSTRichText = 0x08;    // formatting runs follow

// One table entry: a single heap block with the header, the characters, the runs and the far-east
// bytes contiguous.
class TSSTEntry {
 public:
  struct TRun {
    uint16_t FirstChar;
    uint16_t FontIndex;  // as read; used when Font is none
    TXFont* Font;        // the font of the workbook's list, or none
  };

  uint32_t Hash() const { return hash_; }
  // The table the entry belongs to and its number there, which never changes while the entry
  // lives (its position does when the table is put in order).
  TSST2* Table() const { return table_; }
  uint32_t Id() const { return id_; }
  // With the references the table counts for the entry (TSST2::AddRefById) given to it first.
  int32_t RefCount() const;
  void AddRef() { ++refCount_; }
  uint16_t CharCount() const { return charCount_; }
  uint8_t Flags() const { return flags_; }
  bool IsWide() const { return flags_ & kSSTWide; }
  uint16_t RunCount() const { return runCount_; }
  int32_t FarEastSize() const { return farEastSize_; }

  // Character count bytes (8-bit) or twice that (16-bit, UTF-16LE).
  const uint8_t* CharBytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  size_t CharByteCount() const { return static_cast<size_t>(charCount_) * (IsWide() ? 2 : 1); }
  const TRun* Runs() const { return reinterpret_cast<const TRun*>(Base() + RunsOffset()); }
  TRun* Runs() { return reinterpret_cast<TRun*>(Base() + RunsOffset()); }
  const uint8_t* FarEast() const { return Base() + FarEastOffset(); }

 private:
  friend class TSST2;
  friend class TSSTCodec;
  TSSTEntry() = default;
  uint8_t* Base() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* Base() const { return reinterpret_cast<const uint8_t*>(this); }
  uint8_t* MutableChars() { return reinterpret_cast<uint8_t*>(this + 1); }
  size_t RunsOffset() const;
  size_t FarEastOffset() const { return RunsOffset() + runCount_ * sizeof(TRun); }
  static size_t BlockSize(uint16_t charCount, uint8_t flags, uint16_t runCount,
                          int32_t farEastSize);

  TSST2* table_ = nullptr;
  uint32_t id_ = 0;
  int32_t index_ = 0;
  uint32_t hash_ = 0;
  int32_t refCount_ = 0;
  uint16_t charCount_ = 0;
  uint8_t flags_ = 0;
  uint16_t runCount_ = 0;
  int32_t farEastSize_ = 0;
};

// EXTSST bucket list built while writing.
struct TExtSST {
  struct TBucket {
    int32_t StreamPos;
    uint16_t RecordOffset;
  };
  std::vector<TBucket> Buckets;
  int32_t BucketSize = 0;
};

// ELF hash over character bytes.
uint32_t SSTHash(const uint8_t* bytes, size_t count);

class TSST2 {
 public:
  explicit TSST2(TXFonts* fonts = nullptr);
  ~TSST2();
  TSST2(const TSST2&) = delete;
  TSST2& operator=(const TSST2&) = delete;

  TXFonts* Fonts() const { return fonts_; }
  void SetFonts(TXFonts* fonts) { fonts_ = fonts; }
  int32_t RecordLimit() const { return recordLimit_; }
  void SetRecordLimit(int32_t limit) { recordLimit_ = limit; }
  int32_t TotalCount() const { return totalCount_; }
  bool LoadMode() const { return loadMode_; }
  int Count() const { return static_cast<int>(entries_.size()); }

  // Adds one reference to the text: an existing equal entry (outside load mode), or a new entry.
  // Characters all below 256 are stored 8-bit.
  TSSTEntry* AddString(std::u16string_view text);
  // Adds a text with formatting runs (a rich text cell of a BIFF5 file): always a new entry with
  // one reference, its runs as given (each run's font counted as a use of it).
  TSSTEntry* AddRichString(std::u16string_view text, std::span<const TSSTEntry::TRun> runs);
  static std::u16string GetText(const TSSTEntry& entry);
  // The entry at a position of the list (ordered by hash outside load mode).
  TSSTEntry* Items(int index) {
    if (!orderDirty_ && index >= 0 && index < Count()) return entries_[index];
    return ItemsOrdered(index);
  }
  // The entry's position in the list.
  int32_t IndexOf(const TSSTEntry& entry);
  // The entry with the number, or none.
  TSSTEntry* EntryById(uint32_t id) const { return id < byId_.size() ? byId_[id] : nullptr; }
  // The number of the entry at a position, known without a look at the entry while every entry's
  // number is its position (a table read from a file and not put in order since).
  uint32_t IdAt(int index) {
    if (idsArePositions_ && !orderDirty_ && index >= 0 && index < Count())
      return static_cast<uint32_t>(index);
    return Items(index)->Id();
  }
  // Adds a reference to the entry with the number (one of the table's): counted in the table,
  // apart from the entries' bytes, and given to the entry when its count is next asked for or the
  // table changes. Cells read by the thousand refer to entries so without a look at them.
  void AddRefById(uint32_t id) {
    if (id >= pendingRefs_.size()) pendingRefs_.resize(std::max<size_t>(byId_.size(), id + 1));
    ++pendingRefs_[id];
  }
  // Gives the references counted by AddRefById to their entries.
  void GiveRefs();
  void BeginLoad() { loadMode_ = true; }
  // Leaves load mode; the list is put in hash order when a position is next asked for.
  void EndLoad();
  // Takes out every entry whose number is not marked in used (indexed by entry number): texts no
  // cell holds any more are not written, so an overwritten text does not stay in the file.
  // references: the number of cells that refer to the table, written as its total count.
  void RemoveUnused(const std::vector<bool>& used, int32_t references);
  // The buckets of the last write (emptied when the write ends).
  const TExtSST& ExtSST() const { return extSST_; }
  void Clear();

 private:
  friend class TSSTCodec;  // reads and writes the table's records
  // A new entry in the table's blocks with room for the characters, runs and far-east bytes,
  // which the caller fills; Append makes it part of the table.
  TSSTEntry* NewEntry(uint16_t charCount, uint8_t flags, uint16_t runCount, int32_t farEastSize);
  TSSTEntry* Append(TSSTEntry* entry);
  // Room in the lists for count more entries.
  void Reserve(size_t count);
  void EnsureOrder();
  void EnsureLookup();
  // Items once the list is in order (raises for a position outside it).
  TSSTEntry* ItemsOrdered(int index);
  // Looks for the character bytes held in scratch_.
  TSSTEntry* Find(std::u16string_view text, bool wide, uint32_t hash) const;

  // Entries are carved out of large blocks and freed together with them.
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* blockNext_ = nullptr;
  size_t blockLeft_ = 0;
  std::vector<TSSTEntry*> entries_;
  std::vector<TSSTEntry*> byId_;  // entries in the order they were added
  TExtSST extSST_;
  int32_t totalCount_ = 0;
  int32_t recordLimit_;
  TXFonts* fonts_;
  bool loadMode_ = false;
  // Entries added outside load mode are appended and the list is put in hash order when a
  // position is next needed; the lookup by hash spares the scan of the list.
  bool orderDirty_ = false;
  bool lookupValid_ = false;
  // Open addressing over (hash, entry number + 1) slots, at most half full; empty slots hold 0.
  struct TSlot {
    uint32_t hash;
    uint32_t entry;
  };
  void LookupInsert(TSSTEntry* e);
  std::vector<TSlot> lookup_;
  size_t lookupUsed_ = 0;
  std::vector<uint8_t> scratch_;
  // Every entry's number is its position in entries_ (no sort, no removal since the last Clear).
  bool idsArePositions_ = true;
  // References added by AddRefById not yet given to the entries, by entry number.
  std::vector<int32_t> pendingRefs_;
};

inline int32_t TSSTEntry::RefCount() const {
  if (table_) table_->GiveRefs();
  return refCount_;
}

}  // namespace xls
