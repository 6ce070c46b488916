// The cells of a sheet. Each row keeps its cells as a run of 8-byte slots sorted by column; the
// runs of all rows share one slot arena and are addressed by 32-bit offsets from a table indexed
// by row. Cells added in row order (as a file is read) are appended at the end of the arena; a row
// that grows elsewhere moves to the end with room to spare, and the arena is compacted when half
// of it is left behind. Doubles that are not exact RK numbers, string entries and formula records
// live in side tables addressed by the slot's payload.
//
// Each cell holds one counted use of its XF entry in the format list; when the list deletes a
// format, the storage renumbers the cells of later formats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "workbook/cell.h"
#include "workbook/sst2.h"

namespace xls {

class TCellStorage : public TFormatIndexSink {
 public:
  explicit TCellStorage(TCellFormats& formats);
  ~TCellStorage();
  TCellStorage(const TCellStorage&) = delete;
  TCellStorage& operator=(const TCellStorage&) = delete;

  TCellFormats& Formats() const { return formats_; }

  // The cell at the key, or none.
  TCell FindCell(uint32_t key);
  TCell FindCell(int col, int row) { return FindCell(MakeCellKey(col, row)); }

  // Store a cell at the key and return it. A cell that replaces another takes over the old cell's
  // format; otherwise the cell uses the XF index given (15 when outside the format list). Keys
  // above kMaxCellKey raise.
  TCell SetBlankCell(uint32_t key, int xf);
  TCell SetFloatCell(uint32_t key, int xf, double value);
  // Takes no reference on the entry: the caller gives the cell the one it holds.
  TCell SetStringCell(uint32_t key, int xf, TSSTEntry* entry);
  TCell SetBooleanCell(uint32_t key, int xf, uint8_t value);
  TCell SetErrorCell(uint32_t key, int xf, TCellError value);
  // A number, string, boolean or error formula; the result is set afterwards through the cell.
  TCell SetFormulaCell(uint32_t key, int xf, TCellKind kind, std::span<const uint8_t> tokens,
                       std::span<const uint8_t> extra = {});
  TCell SetArrayFormulaCell(uint32_t key, int xf, std::span<const uint8_t> tokens,
                            std::span<const uint8_t> arrayBody,
                            std::span<const uint8_t, kFormulaResultSize> result,
                            std::span<const uint8_t> extra = {});
  // As SetStringCell, SetFloatCell (a number given in its RK form) and SetBlankCell, without a
  // handle: a cell placed after the last cell of its row while that row is the arena's last run
  // with room after it (how a read in row order adds nearly every cell) is appended in line; any
  // other goes the general way.
  void AddStringCell(uint32_t key, int xf, TSSTEntry* entry) {
    if (entry && entry->Table() == strings_ && Appendable(key, xf))
      return Append(key, xf, ckString, entry->Id());
    SetStringCell(key, xf, entry);
  }
  // The same with the entry named by its number in a table (the entry is not looked at).
  void AddStringCell(uint32_t key, int xf, TSST2& table, uint32_t id) {
    if (&table == strings_ && Appendable(key, xf)) return Append(key, xf, ckString, id);
    SetStringCell(key, xf, table.EntryById(id));
  }
  void AddRKCell(uint32_t key, int xf, uint32_t rk) {
    // The RK form gives the number back exactly: the slot holds it as it is.
    if (Appendable(key, xf)) return Append(key, xf, ckFloat | kSlotInlineNumber, rk);
    SetFloatCell(key, xf, DecodeRKNumber(rk));
  }
  void AddBlankCell(uint32_t key, int xf) {
    if (Appendable(key, xf)) return Append(key, xf, ckBlank, 0);
    SetBlankCell(key, xf);
  }

  // The number of a string cell's entry in the table the storage's strings come from (Strings),
  // or kNoStringEntry for a string cell without a text; what Entry gives without touching the
  // entry. The cell must be a string cell of this storage.
  static constexpr uint32_t kNoStringEntry = 0xFFFFFFFF;
  static uint32_t StringEntryId(const TCell& cell) { return cell.slot_->Payload; }
  TSST2* Strings() const { return strings_; }

  // Stores a copy of a cell of this storage or of another one with the same format list: same
  // kind, value and XF index (a string copy adds a reference to its entry). Storing a cell at its
  // own key changes nothing; none deletes the cell at the key.
  TCell SetCell(uint32_t key, TCell source);
  void SetCell(uint32_t key, std::nullptr_t) { DeleteCell(key); }
  void DeleteCell(uint32_t key);
  // Removes every cell.
  void ClearCells();
  // Cells stored.
  size_t Count() const { return count_; }

  // Row-major walk, columns ascending within a row.
  void BeginIterate() { itRow_ = itPos_ = 0; }
  TCell NextCell() {
    while (itRow_ < rows_.size()) {
      const TRowSpan& span = rows_[itRow_];
      if (itPos_ < span.Count) return Handle(arena_.Data[span.Start + itPos_++], itRow_);
      ++itRow_;
      itPos_ = 0;
    }
    return {};
  }
  // After NextCell returned a cell: the cell in the next column of the same row when it is a
  // blank cell (and the walk moves past it), else none.
  TCell NextBlankInRow();

  // The used area; all four are 0 when no cell is stored.
  void CalcDimensions();
  int FirstCol() const { return firstCol_; }
  int LastCol() const { return lastCol_; }
  int FirstRow() const { return firstRow_; }
  int LastRow() const { return lastRow_; }

  // Every stored cell of one column or one row, in order. The callback may change the cells'
  // formats and values but must not add or remove cells.
  template <class F>
  void ForEachCellInColumn(int col, F f);
  template <class F>
  void ForEachCellInRow(int row, F f);

  // Bytes held by the cells (slots, row table and side tables, capacity included).
  size_t MemoryUsed() const;

  void OnFormatDeleted(int position) override;

 private:
  friend class TCell;
  // A row's run of slots in the arena: [Start, Start + Count) used, room up to Capacity.
  struct TRowSpan {
    uint32_t Start = 0;
    uint16_t Count = 0;
    uint16_t Capacity = 0;
  };
  // A formula's tokens, extra data and array body in one block, with its result.
  struct TFormulaRecord {
    std::unique_ptr<uint8_t[]> Bytes;
    uint32_t TokenLength = 0, ExtraLength = 0, ArrayLength = 0;
    uint8_t Result[kFormulaResultSize] = {};
    std::u16string Text;  // string result, or an array formula's cached text
  };
  // A table of values addressed by 32-bit position; freed positions are reused.
  template <class T>
  struct TSideTable {
    std::vector<T> Items;
    std::vector<uint32_t> Free;
    uint32_t Add(T value);
    void Remove(uint32_t position);
    void Clear() {
      std::vector<T>().swap(Items);
      std::vector<uint32_t>().swap(Free);
    }
  };
  struct TSlotArena {
    TCellSlot* Data = nullptr;
    uint32_t Used = 0, Capacity = 0;
  };

  // The slot for the key, made (with kind ckNone) when missing; *replaced tells which.
  TCellSlot& Place(uint32_t key, bool& replaced);
  // Whether a new cell at the key goes right after the last slot of its row, the row being the
  // arena's last run with room after it, with an XF index of the format list (and no compaction
  // due): Place's first case, which Append then takes in line.
  bool Appendable(uint32_t key, int xf) const {
    const uint32_t row = key >> 8;
    if (key > kMaxCellKey || row >= rows_.size() || xf < 0 || xf > kMaxCellXF ||
        xf >= formats_.Count() || garbage_ >= kCompactAtGarbage)
      return false;
    const TRowSpan& span = rows_[row];
    return span.Count && span.Count == span.Capacity && span.Start + span.Capacity == arena_.Used &&
           arena_.Used < arena_.Capacity &&
           arena_.Data[span.Start + span.Count - 1].Col < static_cast<uint8_t>(key);
  }
  void Append(uint32_t key, int xf, uint8_t kind, uint32_t payload) {
    TRowSpan& span = rows_[key >> 8];
    if (xf >= formats_.FirstUserFormat()) TakeXF(xf);
    TCellSlot& slot = arena_.Data[span.Start + span.Count];
    ++arena_.Used;
    ++span.Capacity;
    ++span.Count;
    ++count_;
    slot = {static_cast<uint8_t>(key), kind, static_cast<uint16_t>(xf), payload};
  }
  static double DecodeRKNumber(uint32_t rk);
  TCell Store(uint32_t key, int xf, uint8_t kind, uint32_t payload);
  TCell Handle(TCellSlot& slot, uint32_t row) { return TCell(this, &slot, row); }
  TCellSlot* FindSlot(uint32_t row, uint32_t col);
  void ReleaseValue(const TCellSlot& slot) noexcept;
  void TakeXF(int xf);
  void ReleaseXF(int xf) noexcept;
  void GrowArena(uint32_t needed);
  void Compact();
  uint32_t NewFormula(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                      std::span<const uint8_t> arrayBody);
  uint32_t NumberPayload(double value, uint8_t& kind);
  double Number(const TCellSlot& slot) const;
  TFormulaRecord& Formula(const TCellSlot& slot) { return formulas_.Items[slot.Payload]; }
  uint32_t StringPayload(TSSTEntry* entry);
  TSSTEntry* StringEntry(uint32_t payload) const {
    return payload == kNoStringEntry || !strings_ ? nullptr : strings_->EntryById(payload);
  }

  // The arena is compacted when this many slots and at least half of it are left behind.
  static constexpr uint32_t kCompactAtGarbage = 4096;

  TCellFormats& formats_;
  TSlotArena arena_;
  uint32_t garbage_ = 0;  // arena slots left behind by rows that moved
  std::vector<TRowSpan> rows_;
  TSideTable<double> numbers_;
  // String cells hold the number of their entry in this table (all of a storage's entries come
  // from one table).
  TSST2* strings_ = nullptr;
  TSideTable<TFormulaRecord> formulas_;
  size_t count_ = 0;
  uint32_t itRow_ = 0, itPos_ = 0;
  int firstCol_ = 0, lastCol_ = 0, firstRow_ = 0, lastRow_ = 0;
};

template <class F>
void TCellStorage::ForEachCellInColumn(int col, F f) {
  if (col < 0 || col > kMaxCol) return;
  for (uint32_t r = 0; r < rows_.size(); ++r)
    if (TCellSlot* slot = FindSlot(r, static_cast<uint32_t>(col))) f(Handle(*slot, r));
}

template <class F>
void TCellStorage::ForEachCellInRow(int row, F f) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  const auto r = static_cast<uint32_t>(row);
  for (uint16_t i = 0; i < rows_[r].Count; ++i) f(Handle(arena_.Data[rows_[r].Start + i], r));
}

}  // namespace xls
