#include "biff/shared_blocks.h"

#include <algorithm>

#include "workbook/cell.h"

namespace xls {

void TSharedBlocks::Add(TSharedBlock block) {
  // A second block with the same first cell (a damaged file) is found only among the recent
  // ones; the first keeps the first cell.
  byFirstCell_.emplace(MakeCellKey(block.Col1, block.Row1), blocks_.size());
  blocks_.push_back(std::move(block));
}

const TSharedBlock* TSharedBlocks::Find(int firstRow, int firstCol, int row, int col) const {
  const auto at = firstRow >= 0 && firstCol >= 0
                      ? byFirstCell_.find(MakeCellKey(firstCol, firstRow))
                      : byFirstCell_.end();
  if (at != byFirstCell_.end()) {
    ++looked_;
    if (blocks_[at->second].Contains(row, col)) return &blocks_[at->second];
  }
  const size_t recent = std::min(blocks_.size(), kRecentBlocks);
  for (size_t k = 1; k <= recent; ++k) {
    const TSharedBlock& block = blocks_[blocks_.size() - k];
    ++looked_;
    if (block.Contains(row, col)) return &block;
  }
  return nullptr;
}

void TSharedBlocks::Clear() {
  blocks_.clear();
  byFirstCell_.clear();
  looked_ = 0;
}

}  // namespace xls
