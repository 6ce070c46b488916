/*
 * Keeps the shared string table's entries in large byte blocks, each entry a header followed by
 * its character bytes, its aligned runs and its far-east bytes. AddString encodes a text into
 * scratch_, hashes it and, outside load mode, probes an open-addressed lookup to reuse an equal
 * entry; otherwise NewEntry carves room and Append records the entry under a fixed number (byId_)
 * and a position (entries_). Positions are put in hash order lazily, when Items or IndexOf next
 * needs them. BeginLoad to EndLoad skips lookup and ordering, and RemoveUnused drops entries while
 * their bytes stay in the blocks until Clear.
 */
#include "workbook/sst2.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/xls_fonts.h"

namespace xls {

namespace {
// Entries are allocated in blocks of this size (larger ones alone).
constexpr size_t kEntryBlockSize = size_t{64} << 10;
}  // namespace

// Each byte is shifted in four bits at a time, and a set top nibble is folded into bits 4..7 and
// cleared, so the result stays below 2^28. Example: bytes 0x41, 0x42 give 0x41, then 0x410 + 0x42
// = 0x452.
uint32_t SSTHash(const uint8_t* bytes, size_t count) {
  uint32_t h = 0;
  for (size_t i = 0; i < count; ++i) {
    h = (h << 4) + bytes[i];
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// ---------------------------------------------------------------------------------------------
// TSSTEntry

size_t TSSTEntry::RunsOffset() const {
  const size_t end = sizeof(TSSTEntry) + CharByteCount();
  // Rounds up to the runs' alignment: with an alignment of 8, an end at byte 37 puts the runs at
  // 40.
  return (end + alignof(TRun) - 1) / alignof(TRun) * alignof(TRun);
}

size_t TSSTEntry::BlockSize(uint16_t charCount, uint8_t flags, uint16_t runCount,
                            int32_t farEastSize) {
  const size_t chars = static_cast<size_t>(charCount) * ((flags & kSSTWide) ? 2 : 1);
  // The same rounding as RunsOffset, so the block size agrees with the offsets that Runs() and
  // FarEast() use later.
  const size_t runsAt =
      (sizeof(TSSTEntry) + chars + alignof(TRun) - 1) / alignof(TRun) * alignof(TRun);
  return runsAt + runCount * sizeof(TRun) + static_cast<size_t>(farEastSize);
}

TSSTEntry* TSST2::NewEntry(uint16_t charCount, uint8_t flags, uint16_t runCount,
                           int32_t farEastSize) {
  // Counts without their flag are zeroed, so the stored counts always match the flags that the
  // offsets depend on.
  if (!(flags & kSSTRichText)) runCount = 0;
  if (!(flags & kSSTFarEast) || farEastSize < 0) farEastSize = 0;
  constexpr size_t kAlign = alignof(TSSTEntry);
  // Rounding to the entry's alignment keeps the next entry carved at blockNext_ aligned.
  const size_t size = (TSSTEntry::BlockSize(charCount, flags, runCount, farEastSize) + kAlign - 1) /
                      kAlign * kAlign;
  uint8_t* block;
  // Entries above 16 KiB, a quarter of a block, get a block of their own, so at most 16 KiB of a
  // shared block is ever left unused when a new one is started.
  if (size > kEntryBlockSize / 4) {
    // A large entry gets a block of its own.
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
    block = blocks_.back().get();
  } else {
    if (size > blockLeft_) {
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kEntryBlockSize));
      blockNext_ = blocks_.back().get();
      blockLeft_ = kEntryBlockSize;
    }
    block = blockNext_;
    blockNext_ += size;
    blockLeft_ -= size;
  }
  // The block's bytes are uninitialized; the caller fills the characters, runs and far-east bytes.
  TSSTEntry* e = new (block) TSSTEntry();
  e->charCount_ = charCount;
  e->flags_ = flags;
  e->runCount_ = runCount;
  e->farEastSize_ = farEastSize;
  return e;
}

void TSST2::Reserve(size_t count) {
  entries_.reserve(entries_.size() + count);
  byId_.reserve(byId_.size() + count);
}

// ---------------------------------------------------------------------------------------------
// TSST2

TSST2::TSST2(TXFonts* fonts) : recordLimit_(kMaxRecordBody8), fonts_(fonts) {}

TSST2::~TSST2() = default;

std::u16string TSST2::GetText(const TSSTEntry& entry) {
  // 8-bit characters widen to code units 0..255.
  std::u16string s(entry.CharCount(), u'\0');
  const uint8_t* p = entry.CharBytes();
  if (entry.IsWide())
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(GetU16(p + 2 * i));
  else
    for (size_t i = 0; i < s.size(); ++i) s[i] = p[i];
  return s;
}

namespace {
size_t SlotOf(uint32_t hash, size_t mask) {
  // The mask is the lookup size minus one, so the lookup size must be a power of two.
  return (static_cast<size_t>(hash) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}
}  // namespace

// Needs a non-empty lookup that is at most half full so the probe ends at an empty slot. The bytes
// compared are scratch_'s; text only supplies the length.
TSSTEntry* TSST2::Find(std::u16string_view text, bool wide, uint32_t hash) const {
  const size_t mask = lookup_.size() - 1;
  for (size_t i = SlotOf(hash, mask);; i = (i + 1) & mask) {
    const TSlot& slot = lookup_[i];
    if (!slot.entry) return nullptr;
    if (slot.hash != hash) continue;
    TSSTEntry* e = byId_[slot.entry - 1];
    if (e->CharCount() == text.size() && e->IsWide() == wide &&
        std::memcmp(e->CharBytes(), scratch_.data(), scratch_.size()) == 0)
      return e;
  }
}

void TSST2::LookupInsert(TSSTEntry* e) {
  // Grows before the insert would pass half full: with 64 slots and 32 used, 33 * 2 = 66 > 64
  // rebuilds the lookup at 128 slots.
  if ((lookupUsed_ + 1) * 2 > lookup_.size()) {
    std::vector<TSlot> old = std::move(lookup_);
    lookup_.assign(std::max<size_t>(64, old.size() * 2), TSlot{0, 0});
    lookupUsed_ = 0;
    for (const TSlot& slot : old)
      if (slot.entry) LookupInsert(byId_[slot.entry - 1]);
  }
  const size_t mask = lookup_.size() - 1;
  size_t i = SlotOf(e->hash_, mask);
  while (lookup_[i].entry) i = (i + 1) & mask;
  // Stores the number plus one because 0 marks an empty slot.
  lookup_[i] = {e->hash_, e->id_ + 1};
  ++lookupUsed_;
}

TSSTEntry* TSST2::AddString(std::u16string_view text) {
  // The character count is stored in 16 bits.
  if (text.size() > 0xFFFF) Raise("A shared string can not hold more than 65535 characters");
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  // The character bytes and their hash first: a text that is already there costs no allocation.
  scratch_.resize(text.size() * (wide ? 2 : 1));
  for (size_t i = 0; i < text.size(); ++i) {
    if (wide)
      PutU16(&scratch_[2 * i], text[i]);
    else
      scratch_[i] = static_cast<uint8_t>(text[i]);
  }
  const uint32_t hash = SSTHash(scratch_.data(), scratch_.size());
  // Counts every reference, reused ones included.
  ++totalCount_;
  // In load mode the file's duplicates are kept as separate entries.
  if (!loadMode_) {
    EnsureLookup();
    if (TSSTEntry* found = Find(text, wide, hash)) {
      found->AddRef();
      return found;
    }
  }
  TSSTEntry* entry = NewEntry(static_cast<uint16_t>(text.size()), wide ? kSSTWide : 0, 0, 0);
  // Skipped for an empty text, whose scratch_ may have no storage.
  if (!scratch_.empty()) std::memcpy(entry->MutableChars(), scratch_.data(), scratch_.size());
  entry->hash_ = hash;
  entry->refCount_ = 1;
  return Append(entry);
}

TSSTEntry* TSST2::AddRichString(std::u16string_view text, std::span<const TSSTEntry::TRun> runs) {
  if (text.size() > 0xFFFF) Raise("A shared string can not hold more than 65535 characters");
  if (runs.size() > 0xFFFF) Raise("A shared string can not hold more than 65535 formatting runs");
  // Without runs the text is added as a plain string and may be shared.
  if (runs.empty()) return AddString(text);
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  const auto runCount = static_cast<uint16_t>(runs.size());
  TSSTEntry* entry =
      NewEntry(static_cast<uint16_t>(text.size()),
               static_cast<uint8_t>((wide ? kSSTWide : 0) | kSSTRichText), runCount, 0);
  uint8_t* chars = entry->MutableChars();
  for (size_t i = 0; i < text.size(); ++i) {
    if (wide)
      PutU16(chars + 2 * i, text[i]);
    else
      chars[i] = static_cast<uint8_t>(text[i]);
  }
  entry->hash_ = SSTHash(chars, entry->CharByteCount());
  entry->refCount_ = 1;
  TSSTEntry::TRun* out = entry->Runs();
  for (uint16_t i = 0; i < runCount; ++i) {
    out[i] = runs[i];
    // Each run's font use is released again when RemoveUnused drops the entry.
    if (out[i].Font) ++out[i].Font->UsageCount;
  }
  ++totalCount_;
  return Append(entry);
}

TSSTEntry* TSST2::Append(TSSTEntry* e) {
  // The new entry's position is the end of the list; its number is the next free index in byId_
  // and is never reused.
  e->index_ = Count();
  e->table_ = this;
  e->id_ = static_cast<uint32_t>(byId_.size());
  byId_.push_back(e);
  if (!loadMode_) {
    // Appending a smaller hash after a larger one breaks the hash order.
    if (!entries_.empty() && entries_.back()->hash_ > e->hash_) orderDirty_ = true;
    if (lookupValid_) LookupInsert(e);
  } else {
    // Entries added in load mode are not in the lookup, so it is rebuilt on the next lookup.
    lookupValid_ = false;
  }
  entries_.push_back(e);
  return e;
}

void TSST2::EnsureLookup() {
  if (lookupValid_) return;
  // Among equal texts of a file the lookup finds the first in list order.
  EnsureOrder();
  lookup_.assign(64, TSlot{0, 0});
  lookupUsed_ = 0;
  // Inserting in list order puts earlier entries first on each probe path.
  for (TSSTEntry* e : entries_) LookupInsert(e);
  lookupValid_ = true;
}

void TSST2::GiveRefs() {
  for (size_t id = 0; id < pendingRefs_.size(); ++id)
    if (pendingRefs_[id] && byId_[id]) byId_[id]->refCount_ += pendingRefs_[id];
  pendingRefs_.clear();
}

void TSST2::EnsureOrder() {
  if (!orderDirty_) return;
  idsArePositions_ = false;
  // The stable sort keeps the file order among equal hashes.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a->hash_ < b->hash_; });
  for (int i = 0; i < Count(); ++i) entries_[i]->index_ = i;
  orderDirty_ = false;
}

TSSTEntry* TSST2::ItemsOrdered(int index) {
  EnsureOrder();
  if (index < 0 || index >= Count())
    Raise(Format("Shared string index %d is outside the table (%d strings)", index, Count()));
  return entries_[index];
}

int32_t TSST2::IndexOf(const TSSTEntry& entry) {
  EnsureOrder();
  return entry.index_;
}

void TSST2::RemoveUnused(const std::vector<bool>& used, int32_t references) {
  EnsureOrder();
  GiveRefs();
  // Updated even when nothing is removed below.
  totalCount_ = references;
  const auto unused = [&used](const TSSTEntry* e) {
    return e->id_ >= used.size() || !used[e->id_];
  };
  if (std::none_of(entries_.begin(), entries_.end(), unused)) return;
  for (TSSTEntry* e : entries_) {
    if (!unused(e)) continue;
    for (uint16_t r = 0; r < e->RunCount(); ++r)
      if (TXFont* font = e->Runs()[r].Font; font && font->UsageCount > 0) --font->UsageCount;
    // Nulled, not erased, so other entries keep their numbers and EntryById gives none for this
    // one.
    byId_[e->id_] = nullptr;
  }
  // The blocks keep the entries' bytes until the table is cleared; nothing refers to them.
  idsArePositions_ = false;
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), unused), entries_.end());
  for (int i = 0; i < Count(); ++i) entries_[static_cast<size_t>(i)]->index_ = i;
  // The lookup still holds the removed entries' numbers.
  lookupValid_ = false;
}

void TSST2::EndLoad() {
  // Put in order when a position is next needed: a workbook only read (to CSV, say) never is.
  loadMode_ = false;
  // lookupValid_ is already false from the appends made in load mode.
  orderDirty_ = true;
}

void TSST2::Clear() {
  pendingRefs_.clear();
  idsArePositions_ = true;
  entries_.clear();
  byId_.clear();
  // Frees every entry's bytes at once: pointers to entries held elsewhere are no longer valid. The
  // record limit and the fonts stay.
  blocks_.clear();
  blockNext_ = nullptr;
  blockLeft_ = 0;
  lookup_.clear();
  lookupUsed_ = 0;
  extSST_ = {};
  totalCount_ = 0;
  loadMode_ = false;
  orderDirty_ = false;
  lookupValid_ = false;
}

}  // namespace xls
