// The shared-formula blocks (SHRFMLA records) of the worksheet being read, and the look-up of a
// cell's block at a cost that does not grow with the number of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/bytes.h"

namespace xls {

// One SHRFMLA: its cell block and its token stream.
struct TSharedBlock {
  uint16_t Row1 = 0, Row2 = 0;
  uint8_t Col1 = 0, Col2 = 0;
  Bytes Tokens;
  Bytes Extra;  // array constants after the tokens

  bool Contains(int row, int col) const {
    return row >= Row1 && row <= Row2 && col >= Col1 && col <= Col2;
  }
};

class TSharedBlocks {
 public:
  // Blocks looked at, newest first, for a cell whose 0x01 token names no block that holds it.
  static constexpr size_t kRecentBlocks = 8;

  void Add(TSharedBlock block);
  // The block that holds the cell (row, col) whose 0x01 token names the cell (firstRow,
  // firstCol; -1 for none): the block whose first cell that is, else the newest of the last
  // kRecentBlocks blocks that holds the cell (a SHRFMLA follows the first cell of its block, so the
  // cells of a block come after it and soon after it). Null when none does.
  const TSharedBlock* Find(int firstRow, int firstCol, int row, int col) const;
  void Clear();
  size_t Count() const { return blocks_.size(); }
  // The blocks Find has looked at since the last Clear: the cost of the look-ups.
  size_t Looked() const { return looked_; }

 private:
  std::vector<TSharedBlock> blocks_;
  std::unordered_map<uint32_t, size_t> byFirstCell_;  // first cell key -> index in blocks_
  mutable size_t looked_ = 0;
};

}  // namespace xls
