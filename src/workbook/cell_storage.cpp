/*
 * Keeps a sheet's cells in one shared arena of slots, with one column-sorted run per row, plus
 * side tables for values a slot can't hold. Each Set*Cell method checks the key and turns its
 * value into a kind and a 32-bit payload: an inline RK number, a side-table position, or a string
 * entry id. Store then takes a checked XF index and calls Place, which finds the slot or makes
 * one. Place appends it in place, moves the row to the arena's end, or opens a gap with memmove.
 * Every new cell holds one use of its user format, and DeleteCell and ClearCells give that use
 * back. A handle's slot pointer lasts only until the next placement, because GrowArena may move
 * the arena and Compact always does.
 */
#include "workbook/cell_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

// The arena's first capacity; after that, each growth at least doubles it.
constexpr uint32_t kFirstArenaSlots = 1024;
// Room a row gets when it moves to the end of the arena.
constexpr uint32_t kMinMovedRowSlots = 4;
// Cap on a moved row's room: a row never needs more than one slot per column.
constexpr uint32_t kSlotsPerRow = kMaxCol + 1;
// Largest magnitude of the 30-bit integers of an RK number.
constexpr double kRKIntegerLimit = 1 << 29;
// Flag bits in the low two bits of an RK value; the number sits in the upper 30 bits.
constexpr uint32_t kRKInteger = 0x02, kRKDiv100 = 0x01;
// The low 34 bits of a double, which the RK float form drops.
constexpr uint64_t kRKLowFloatBits = (uint64_t{1} << 34) - 1;

// Compares representations, so -0.0 is not taken as 0: it casts to int 0, which converts back to
// +0.0, and SameBits sends it past the integer form.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The RK form of a number when it gives the number back bit for bit. Each form is checked by the
// value it decodes to (DecodeRK): an integer i decodes to i, a hundredth form h to h / 100, and
// the high 30 bits of a double whose low 34 bits are zero to the double itself.
bool ExactRK(double v, uint32_t& rk) {
  // The range test comes before the cast, so the cast never sees an out-of-range value; NaN fails
  // both comparisons and goes on to the float form.
  if (v > -kRKIntegerLimit && v < kRKIntegerLimit) {
    const auto i = static_cast<int32_t>(v);
    rk = (static_cast<uint32_t>(i) << 2) | kRKInteger;
    if (SameBits(static_cast<double>(i), v)) return true;
    // Rounding, not truncation, makes 0.29 give h = 29, and 29 / 100.0 yields 0.29 bit for bit.
    const double hundred = std::nearbyint(v * 100);  // 0.29 * 100 is 28.999999999999996
    if (hundred > -kRKIntegerLimit && hundred < kRKIntegerLimit) {
      const auto h = static_cast<int32_t>(hundred);
      rk = (static_cast<uint32_t>(h) << 2) | kRKInteger | kRKDiv100;
      if (SameBits(static_cast<double>(h) / 100.0, v)) return true;
    }
  }
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // The mask also covers bits 32 and 33, so the two flag bits of rk come out zero, which marks the
  // plain float form.
  if ((bits & kRKLowFloatBits) != 0) return false;
  rk = static_cast<uint32_t>(bits >> 32);
  return true;
}

void CheckKey(uint32_t key) {
  if (key > kMaxCellKey) Raise(Format("Cell key %u is outside the sheet", key));
}

}  // namespace

// Reuses the most recently freed position first, so live positions held by other slots never
// change.
template <class T>
uint32_t TCellStorage::TSideTable<T>::Add(T value) {
  if (!Free.empty()) {
    const uint32_t p = Free.back();
    Free.pop_back();
    Items[p] = std::move(value);
    return p;
  }
  Items.push_back(std::move(value));
  return static_cast<uint32_t>(Items.size() - 1);
}

template <class T>
void TCellStorage::TSideTable<T>::Remove(uint32_t position) {
  // Resetting to T{} frees a formula's bytes and text right away, not when the position is reused.
  Items[position] = T{};
  // Remove is reached from the noexcept ReleaseValue, so a failed push_back must not escape.
  try {
    Free.push_back(position);
  } catch (...) {
    // The position is only lost for reuse.
  }
}

// Registers for OnFormatDeleted so slot XF indices follow deletions in the format list.
TCellStorage::TCellStorage(TCellFormats& formats) : formats_(formats) {
  formats_.AddIndexSink(this);
}

TCellStorage::~TCellStorage() {
  // ClearCells may delete formats, which calls back into this object, so it runs while still
  // registered; by then no rows are left to renumber.
  ClearCells();
  formats_.RemoveIndexSink(this);
}

// ---------------------------------------------------------------------------------------------
// Slots

void TCellStorage::GrowArena(uint32_t needed) {
  // needed counts slots beyond Used.
  if (arena_.Used + needed <= arena_.Capacity) return;
  // For example, Capacity 1024 with Used 1024 and needed 1 gives max(1025, 2048) = 2048, and an
  // empty arena gets 1024.
  const uint64_t want =
      std::max<uint64_t>(uint64_t{arena_.Used} + needed,
                         arena_.Capacity ? uint64_t{arena_.Capacity} * 2 : kFirstArenaSlots);
  // Bounds the slot count so the byte size fits in 32 bits.
  if (want > UINT32_MAX / sizeof(TCellSlot)) throw std::bad_alloc();
  // Slots are trivially copyable and written before they are read: no zero-fill.
  void* p = std::realloc(arena_.Data, want * sizeof(TCellSlot));
  if (!p) throw std::bad_alloc();
  arena_.Data = static_cast<TCellSlot*>(p);
  arena_.Capacity = static_cast<uint32_t>(want);
}

// Copies each row's used slots, in row order, into a new block of exactly count_ slots and trims
// every capacity to its count. The max with 1 keeps malloc from getting a zero size. If malloc
// fails, garbage_ is left as it is, so the next Place tries again.
void TCellStorage::Compact() {
  auto* data =
      static_cast<TCellSlot*>(std::malloc(std::max<size_t>(count_, 1) * sizeof(TCellSlot)));
  if (!data) return;  // the arena stays as it is
  uint32_t used = 0;
  for (TRowSpan& span : rows_) {
    if (span.Count)
      std::memcpy(data + used, arena_.Data + span.Start, span.Count * sizeof(TCellSlot));
    span.Start = used;
    // With no spare room, a later cell moves its row, except in the last row, which grows in
    // place.
    span.Capacity = span.Count;
    used += span.Count;
  }
  std::free(arena_.Data);
  arena_.Data = data;
  arena_.Used = arena_.Capacity = used;
  garbage_ = 0;
}

// Returns the slot of (row, col) or null, using the row's sorted run.
TCellSlot* TCellStorage::FindSlot(uint32_t row, uint32_t col) {
  if (row >= rows_.size()) return nullptr;
  const TRowSpan& span = rows_[row];
  TCellSlot* first = arena_.Data + span.Start;
  if (col < span.Count && first[col].Col == col) return &first[col];  // a row filled from A
  TCellSlot* last = first + span.Count;
  // Binary search on Col, for rows with gaps.
  TCellSlot* at =
      std::lower_bound(first, last, col, [](const TCellSlot& s, uint32_t c) { return s.Col < c; });
  return at != last && at->Col == col ? at : nullptr;
}

TCellSlot& TCellStorage::Place(uint32_t key, bool& replaced) {
  // Compacts only when at least kCompactAtGarbage slots and more than half of Used are abandoned:
  // Used 10000 with garbage 5001 compacts, and with 5000 it does not.
  if (garbage_ >= kCompactAtGarbage && garbage_ * 2 > arena_.Used) Compact();
  // A key keeps the row above its low 8 bits and the column in them.
  const uint32_t row = key >> 8;
  const auto col = static_cast<uint8_t>(key & 0xFF);
  // The common case of a read: a cell after the last of its row, the row the last run of the
  // arena and room after it. The slot is appended as the general path below would.
  if (row < rows_.size()) {
    TRowSpan& span = rows_[row];
    // These conditions match Appendable, except for the garbage test, which Place has already
    // handled by compacting.
    if (span.Count && span.Count == span.Capacity && span.Start + span.Capacity == arena_.Used &&
        arena_.Used < arena_.Capacity && arena_.Data[span.Start + span.Count - 1].Col < col) {
      replaced = false;
      ++arena_.Used;
      ++span.Capacity;
      TCellSlot& slot = arena_.Data[span.Start + span.Count];
      ++span.Count;
      ++count_;
      slot.Col = col;
      slot.Kind = ckNone;
      return slot;
    }
  }
  // Rows skipped over get empty spans with no capacity.
  if (row >= rows_.size()) rows_.resize(row + 1);
  TRowSpan& span = rows_[row];
  uint32_t pos = span.Count;
  // Searches only when col is not past the row's last column; otherwise pos stays at Count, an
  // append.
  if (span.Count && arena_.Data[span.Start + span.Count - 1].Col >= col) {
    TCellSlot* first = arena_.Data + span.Start;
    TCellSlot* at = std::lower_bound(first, first + span.Count, col,
                                     [](const TCellSlot& s, uint8_t c) { return s.Col < c; });
    pos = static_cast<uint32_t>(at - first);
    // at is inside the run here, because the last slot's Col >= col.
    if (at->Col == col) {
      replaced = true;
      return *at;
    }
  }
  replaced = false;
  if (span.Count == span.Capacity) {
    if (span.Capacity && span.Start + span.Capacity == arena_.Used) {
      // The row is the last run of the arena (cells added in row order): it grows in place.
      GrowArena(1);
      ++arena_.Used;
      ++span.Capacity;
    } else {
      // A row of 3 cells moves with room for max(4, 6) = 6; an empty row gets a single slot.
      const uint32_t capacity =
          span.Count ? std::min(kSlotsPerRow, std::max(kMinMovedRowSlots, span.Count * 2u)) : 1;
      GrowArena(capacity);
      if (span.Count)
        std::memcpy(arena_.Data + arena_.Used, arena_.Data + span.Start,
                    span.Count * sizeof(TCellSlot));
      // The abandoned run counts toward compaction.
      garbage_ += span.Capacity;
      span.Start = arena_.Used;
      span.Capacity = static_cast<uint16_t>(capacity);
      arena_.Used += capacity;
    }
  }
  // first is taken only after growth, because GrowArena may reallocate the arena.
  TCellSlot* first = arena_.Data + span.Start;
  // Shifts the later slots up one place to keep the run sorted.
  if (pos < span.Count)
    std::memmove(first + pos + 1, first + pos, (span.Count - pos) * sizeof(TCellSlot));
  ++span.Count;
  ++count_;
  TCellSlot& slot = first[pos];
  slot.Col = col;
  slot.Kind = ckNone;
  return slot;
}

TCell TCellStorage::Store(uint32_t key, int xf, uint8_t kind, uint32_t payload) {
  // Built only so that a payload the caller already made (a number or formula entry) is released
  // if validation or Place throws.
  const TCellSlot value{0, kind, 0, payload};
  bool replaced = false;
  TCellSlot* slot;
  int valid;
  try {
    valid = formats_.ValidIndex(xf);
    if (valid > kMaxCellXF) Raise("Too many cell formats");
    slot = &Place(key, replaced);
  } catch (...) {
    ReleaseValue(value);
    throw;
  }
  if (replaced) {
    ReleaseValue(*slot);  // the new cell keeps the old cell's format
  } else {
    // A new slot gets the checked index and one use of that format.
    slot->XF = static_cast<uint16_t>(valid);
    TakeXF(valid);
  }
  slot->Kind = kind;
  slot->Payload = payload;
  return Handle(*slot, key >> 8);
}

void TCellStorage::ReleaseValue(const TCellSlot& slot) noexcept {
  // Inline RK numbers, blanks, booleans and errors own nothing outside the slot.
  switch (slot.Kind & kSlotKindMask) {
    case ckFloat:
      if (!(slot.Kind & kSlotInlineNumber)) numbers_.Remove(slot.Payload);
      break;
    case ckString:
      // The entry's reference count stays: the table drops unreferenced entries when it is
      // written.
      break;
    case ckNumberFormula:
    case ckStringFormula:
    case ckBooleanFormula:
    case ckErrorFormula:
    case ckArrayFormula:
      formulas_.Remove(slot.Payload);
      break;
    default:
      break;
  }
}

void TCellStorage::TakeXF(int xf) {
  // Formats below the first user format are not counted.
  if (xf < formats_.FirstUserFormat()) return;
  TCellFormat* format = formats_.FormatAt(xf);
  format->SetUsageCount(format->UsageCount() + 1);
}

void TCellStorage::ReleaseXF(int xf) noexcept {
  // Dropping the last use deletes the format, and the format list then calls OnFormatDeleted on
  // this storage.
  if (xf < formats_.FirstUserFormat() || xf >= formats_.Count()) return;
  TCellFormat* format = formats_.FormatAt(xf);
  format->SetUsageCount(format->UsageCount() - 1);
  if (format->UsageCount() <= 0) formats_.DeleteFormat(xf);
}

// After format 20 is deleted, cells at 21 become 20, and indices up to 20 stay.
void TCellStorage::OnFormatDeleted(int position) {
  for (const TRowSpan& span : rows_)
    for (TCellSlot *s = arena_.Data + span.Start, *end = s + span.Count; s != end; ++s)
      if (s->XF > position) --s->XF;
}

uint32_t TCellStorage::NumberPayload(double value, uint8_t& kind) {
  uint32_t rk;
  if (ExactRK(value, rk)) {
    // The caller's kind gains the inline flag, so Number and ReleaseValue know the payload is an
    // RK value.
    kind |= kSlotInlineNumber;
    return rk;
  }
  return numbers_.Add(value);
}

double TCellStorage::DecodeRKNumber(uint32_t rk) {
  return DecodeRK(rk);
}

double TCellStorage::Number(const TCellSlot& slot) const {
  return (slot.Kind & kSlotInlineNumber) ? DecodeRK(slot.Payload) : numbers_.Items[slot.Payload];
}

// Lays tokens, extra data and array body end to end in one block; the three lengths split it
// again. If all three are empty, Bytes stays null.
uint32_t TCellStorage::NewFormula(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                  std::span<const uint8_t> arrayBody) {
  TFormulaRecord f;
  const size_t size = tokens.size() + extra.size() + arrayBody.size();
  if (size > UINT32_MAX) Raise("Formula too long");
  if (size) {
    f.Bytes.reset(new uint8_t[size]);  // filled below: no zero-fill
    uint8_t* p = f.Bytes.get();
    if (!tokens.empty()) std::memcpy(p, tokens.data(), tokens.size());
    if (!extra.empty()) std::memcpy(p + tokens.size(), extra.data(), extra.size());
    if (!arrayBody.empty())
      std::memcpy(p + tokens.size() + extra.size(), arrayBody.data(), arrayBody.size());
  }
  f.TokenLength = static_cast<uint32_t>(tokens.size());
  f.ExtraLength = static_cast<uint32_t>(extra.size());
  f.ArrayLength = static_cast<uint32_t>(arrayBody.size());
  return formulas_.Add(std::move(f));
}

// ---------------------------------------------------------------------------------------------
// Storing

TCell TCellStorage::SetBlankCell(uint32_t key, int xf) {
  CheckKey(key);
  return Store(key, xf, ckBlank, 0);
}

TCell TCellStorage::SetFloatCell(uint32_t key, int xf, double value) {
  CheckKey(key);
  uint8_t kind = ckFloat;
  const uint32_t payload = NumberPayload(value, kind);
  return Store(key, xf, kind, payload);
}

TCell TCellStorage::SetStringCell(uint32_t key, int xf, TSSTEntry* entry) {
  CheckKey(key);
  return Store(key, xf, ckString, StringPayload(entry));
}

uint32_t TCellStorage::StringPayload(TSSTEntry* entry) {
  // The first string entry binds the storage to its table; after that, every entry must come from
  // that table.
  if (!entry) return kNoStringEntry;
  if (!strings_) strings_ = entry->Table();
  if (entry->Table() != strings_) Raise("A string cell's text belongs to another string table");
  return entry->Id();
}

TCell TCellStorage::SetBooleanCell(uint32_t key, int xf, uint8_t value) {
  CheckKey(key);
  // Any nonzero value is stored as 1.
  return Store(key, xf, ckBoolean, value ? 1 : 0);
}

TCell TCellStorage::SetErrorCell(uint32_t key, int xf, TCellError value) {
  CheckKey(key);
  return Store(key, xf, ckError, value);
}

TCell TCellStorage::SetFormulaCell(uint32_t key, int xf, TCellKind kind,
                                   std::span<const uint8_t> tokens,
                                   std::span<const uint8_t> extra) {
  CheckKey(key);
  // Array formulas need a body and a result, so they go through SetArrayFormulaCell.
  if (!IsFormulaKind(kind) || kind == ckArrayFormula) Raise("Not a formula cell kind");
  return Store(key, xf, kind, NewFormula(tokens, extra, {}));
}

TCell TCellStorage::SetArrayFormulaCell(uint32_t key, int xf, std::span<const uint8_t> tokens,
                                        std::span<const uint8_t> arrayBody,
                                        std::span<const uint8_t, kFormulaResultSize> result,
                                        std::span<const uint8_t> extra) {
  CheckKey(key);
  const uint32_t payload = NewFormula(tokens, extra, arrayBody);
  std::memcpy(formulas_.Items[payload].Result, result.data(), kFormulaResultSize);
  return Store(key, xf, ckArrayFormula, payload);
}

TCell TCellStorage::SetCell(uint32_t key, TCell source) {
  if (!source) {
    DeleteCell(key);
    return {};
  }
  // Storing a cell at its own key would release its own value as a replacement, so it returns
  // unchanged.
  if (source.storage_ == this && source.Key() == key) return source;
  if (&source.storage_->formats_ != &formats_)
    Raise("The cell belongs to a workbook with other cell formats");
  CheckKey(key);
  // Copied by value: Place may move the arena that source.slot_ points into when the source is in
  // this storage.
  const TCellSlot from = *source.slot_;
  const TCellStorage& owner = *source.storage_;
  uint32_t payload = from.Payload;
  switch (from.Kind & kSlotKindMask) {
    case ckFloat:
      if (!(from.Kind & kSlotInlineNumber))
        payload = numbers_.Add(owner.numbers_.Items[from.Payload]);
      break;
    case ckString: {
      TSSTEntry* entry = owner.StringEntry(from.Payload);
      payload = StringPayload(entry);
      // The source cell keeps its own reference, so the copy needs one more.
      if (entry) entry->AddRef();
      break;
    }
    case ckNumberFormula:
    case ckStringFormula:
    case ckBooleanFormula:
    case ckErrorFormula:
    case ckArrayFormula: {
      const TFormulaRecord& f = owner.formulas_.Items[from.Payload];
      const uint8_t* bytes = f.Bytes.get();
      const std::span<const uint8_t> tokens(bytes, f.TokenLength),
          extra(bytes + f.TokenLength, f.ExtraLength),
          array(bytes + f.TokenLength + f.ExtraLength, f.ArrayLength);
      // Text and result are saved before NewFormula, because adding to formulas_ may reallocate
      // the table that f refers to when owner is this.
      TFormulaRecord copy;
      copy.Text = f.Text;
      std::memcpy(copy.Result, f.Result, kFormulaResultSize);
      payload = NewFormula(tokens, extra, array);
      TFormulaRecord& made = formulas_.Items[payload];
      made.Text = std::move(copy.Text);
      std::memcpy(made.Result, copy.Result, kFormulaResultSize);
      break;
    }
    default:
      break;
  }
  // The XF index is kept as it is, which is valid because both storages share the format list
  // checked above.
  return Store(key, from.XF, from.Kind, payload);
}

void TCellStorage::DeleteCell(uint32_t key) {
  CheckKey(key);
  const uint32_t row = key >> 8;
  TCellSlot* slot = FindSlot(row, key & 0xFF);
  if (!slot) return;
  const TCellSlot old = *slot;
  TRowSpan& span = rows_[row];
  TCellSlot* end = arena_.Data + span.Start + span.Count;
  // Closes the gap; the run keeps its capacity, so the freed slot stays room for that row and does
  // not count as garbage.
  std::memmove(slot, slot + 1, static_cast<size_t>(end - slot - 1) * sizeof(TCellSlot));
  --span.Count;
  --count_;
  ReleaseValue(old);
  ReleaseXF(old.XF);
}

void TCellStorage::ClearCells() {
  // Count the uses of each counted format, forget the cells, then give the uses back from the
  // highest format down: deleting a format moves only the formats after it.
  const int firstUser = formats_.FirstUserFormat();
  // Room for every XF index a cell can hold: one comparison per cell.
  std::vector<uint32_t> uses(count_ ? kMaxCellXF + 1 : 0);
  // Counting happens before the cells are forgotten, since the uses are known only from the slots.
  for (const TRowSpan& span : rows_)
    for (const TCellSlot *s = arena_.Data + span.Start, *end = s + span.Count; s != end; ++s)
      if (s->XF >= firstUser) ++uses[s->XF - firstUser];
  rows_ = {};
  std::free(arena_.Data);
  arena_ = {};
  garbage_ = 0;
  count_ = 0;
  numbers_.Clear();
  formulas_.Clear();
  // Resets the walk, whose row and position would otherwise point past the emptied table.
  BeginIterate();
  for (size_t i = uses.size(); i-- > 0;) {
    const int xf = firstUser + static_cast<int>(i);
    // Formats with no cell uses, or past the end of the list, are left alone.
    if (!uses[i] || xf >= formats_.Count()) continue;
    TCellFormat* format = formats_.FormatAt(xf);
    format->SetUsageCount(format->UsageCount() - static_cast<int32_t>(uses[i]));
    if (format->UsageCount() <= 0) formats_.DeleteFormat(xf);
  }
}

// ---------------------------------------------------------------------------------------------
// Walking

TCell TCellStorage::FindCell(uint32_t key) {
  // Out-of-range keys give no cell instead of raising.
  if (key > kMaxCellKey) return {};
  TCellSlot* slot = FindSlot(key >> 8, key & 0xFF);
  return slot ? Handle(*slot, key >> 8) : TCell();
}

TCell TCellStorage::NextBlankInRow() {
  // itPos_ points just after the cell NextCell returned; 0 means no cell of this row has been
  // returned yet.
  if (itRow_ >= rows_.size() || itPos_ == 0) return {};
  const TRowSpan& span = rows_[itRow_];
  if (itPos_ >= span.Count) return {};
  TCellSlot& previous = arena_.Data[span.Start + itPos_ - 1];
  TCellSlot& next = arena_.Data[span.Start + itPos_];
  // If the previous column is 3, a blank in column 4 is returned; a cell in column 5, or a
  // non-blank in 4, gives none.
  if (next.Col != previous.Col + 1 || next.Kind != ckBlank) return {};
  ++itPos_;
  return Handle(next, itRow_);
}

void TCellStorage::CalcDimensions() {
  int firstCol = kMaxCol, lastCol = 0, firstRow = kMaxRow, lastRow = 0;
  bool any = false;
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    const TRowSpan& span = rows_[r];
    if (!span.Count) continue;
    if (!any) firstRow = static_cast<int>(r);
    any = true;
    lastRow = static_cast<int>(r);
    firstCol = std::min<int>(firstCol, arena_.Data[span.Start].Col);
    // Runs are sorted, so a row's first and last slots give its smallest and largest columns.
    lastCol = std::max<int>(lastCol, arena_.Data[span.Start + span.Count - 1].Col);
  }
  if (!any) firstCol = lastCol = firstRow = lastRow = 0;
  firstCol_ = firstCol;
  lastCol_ = lastCol;
  firstRow_ = firstRow;
  lastRow_ = lastRow;
}

size_t TCellStorage::MemoryUsed() const {
  // Counts capacities rather than sizes, so reserved room is included; formula blocks are counted
  // by their three lengths.
  size_t bytes = size_t{arena_.Capacity} * sizeof(TCellSlot) + rows_.capacity() * sizeof(TRowSpan);
  bytes += numbers_.Items.capacity() * sizeof(double);
  bytes += formulas_.Items.capacity() * sizeof(TFormulaRecord);
  for (const TFormulaRecord& f : formulas_.Items)
    bytes += f.TokenLength + f.ExtraLength + f.ArrayLength + f.Text.capacity() * sizeof(char16_t);
  bytes += (numbers_.Free.capacity() + formulas_.Free.capacity()) * sizeof(uint32_t);
  return bytes;
}

}  // namespace xls
