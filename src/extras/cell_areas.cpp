/*
 * Range-checks and orders rectangle corners, then keeps an ordered vector of areas that callers
 * edit by index or reshape as a whole. Subtract is the core reshaping step: it splits each
 * overlapped area into pieces outside the cut, and Move and Place build on it. Copy and Move
 * collect the shifted parts of areas inside a source rectangle and pass them to Place, which
 * merges them into the set one at a time, so later parts see the areas earlier parts produced.
 * Offset and Shifted clamp results to the sheet limits from the header constants.
 */
#include "extras/cell_areas.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace xls {

namespace {

// Corners as int after range checking and ordering, before they are narrowed to uint16_t.
struct TRect {
  int col1, row1, col2, row2;
};

// All four values are checked before any swap, so the order they arrive in does not matter: (5,
// 10, 2, 3) passes and comes back as (2, 3, 5, 10).
TRect Checked(int col1, int row1, int col2, int row2) {
  if (col1 < 0 || col2 < 0 || col1 > kMaxAreaCol || col2 > kMaxAreaCol || row1 < 0 || row2 < 0 ||
      row1 > kMaxAreaRow || row2 > kMaxAreaRow)
    Raise("Value out of range");
  if (col1 > col2) std::swap(col1, col2);
  if (row1 > row2) std::swap(row1, row2);
  return {col1, row1, col2, row2};
}

// Narrows without checking; callers pass values already within 0-255 and 0-65535, either from
// Checked, from clamping, or from corners of existing areas moved inward by one.
TCellArea AreaOf(int col1, int row1, int col2, int row2) {
  return {static_cast<uint16_t>(col1), static_cast<uint16_t>(row1), static_cast<uint16_t>(col2),
          static_cast<uint16_t>(row2)};
}

// An area shifted by (cols, rows) and clamped to the sheet, or none when it leaves the sheet.
std::optional<TCellArea> Shifted(const TCellArea& a, int cols, int rows) {
  // The sums are computed in int, so negative results do not wrap. Only the far edges decide
  // removal: shifting A1:C3 (0,0,2,2) by -2 columns gives columns -2..0, which is kept and clamped
  // to 0..0; by -3 it gives -3..-1, so c2 < 0 and the area is dropped.
  const int c1 = a.Col1 + cols, r1 = a.Row1 + rows, c2 = a.Col2 + cols, r2 = a.Row2 + rows;
  if (c1 > kMaxAreaCol || r1 > kMaxAreaRow || c2 < 0 || r2 < 0) return std::nullopt;
  return AreaOf(std::clamp(c1, 0, kMaxAreaCol), std::clamp(r1, 0, kMaxAreaRow),
                std::clamp(c2, 0, kMaxAreaCol), std::clamp(r2, 0, kMaxAreaRow));
}

}  // namespace

void TCellArea::Normalize() {
  if (Col1 > Col2) std::swap(Col1, Col2);
  if (Row1 > Row2) std::swap(Row1, Row2);
}

// Expects both areas normalized: the overlap runs from the larger first corners to the smaller
// last corners. B2:D4 and C3:F9 give C3:D4; B2:C3 and E5:F6 give first column 4 past last column
// 2, so none.
std::optional<TCellArea> Intersection(const TCellArea& a, const TCellArea& b) {
  TCellArea r{std::max(a.Col1, b.Col1), std::max(a.Row1, b.Row1), std::min(a.Col2, b.Col2),
              std::min(a.Row2, b.Row2)};
  if (r.Col1 > r.Col2 || r.Row1 > r.Row2) return std::nullopt;
  return r;
}

TCellArea MakeCellArea(int col1, int row1, int col2, int row2) {
  const TRect r = Checked(col1, row1, col2, row2);
  return AreaOf(r.col1, r.row1, r.col2, r.row2);
}

// The new area is 0,0,0,0. The returned reference, like those from the other overloads, points
// into the vector and is invalidated by any later Add that reallocates it.
TCellArea& TCellAreas::Add() {
  return areas_.emplace_back();
}

TCellArea& TCellAreas::Add(int col1, int row1, int col2, int row2) {
  return areas_.emplace_back(MakeCellArea(col1, row1, col2, row2));
}

// Routed through the checked overload, so a hand-built area with reversed corners is stored
// normalized and one out of range raises.
TCellArea& TCellAreas::Add(const TCellArea& area) {
  return Add(area.Col1, area.Row1, area.Col2, area.Row2);
}

TCellArea& TCellAreas::Item(size_t index) {
  if (index >= areas_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return areas_[index];
}

const TCellArea& TCellAreas::Item(size_t index) const {
  if (index >= areas_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return areas_[index];
}

void TCellAreas::Delete(size_t index) {
  // Called only for its bounds check, so a bad index raises before erase.
  Item(index);
  areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TCellAreas::Intersects(int col1, int row1, int col2, int row2) const {
  // The query rectangle is normalized here; stored areas are compared with their corners as they
  // are.
  const TRect r = Checked(col1, row1, col2, row2);
  for (const TCellArea& a : areas_)
    if (a.Intersects(r.col1, r.row1, r.col2, r.row2)) return true;
  return false;
}

int TCellAreas::IndexOf(int col, int row) const {
  // Returns the first match in stored order, so with overlapping areas the order decides which
  // index is reported.
  for (size_t i = 0; i < areas_.size(); ++i)
    if (areas_[i].Contains(col, row)) return static_cast<int>(i);
  return -1;
}

// Each overlapped area is replaced by up to four pieces that tile its remainder without overlap.
// A1:E5 (0,0,4,4) minus C2:C3 (2,1,2,2) gives the top band (0,0,4,0), the bottom band (0,3,4,4),
// then the left side (0,1,1,2) and the right side (3,1,4,2). Untouched areas keep their relative
// order ahead of all new pieces.
void TCellAreas::Subtract(int col1, int row1, int col2, int row2) {
  const TCellArea cut = MakeCellArea(col1, row1, col2, row2);
  std::vector<TCellArea> kept, added;
  kept.reserve(areas_.size());
  for (const TCellArea& a : areas_) {
    const std::optional<TCellArea> i = Intersection(a, cut);
    if (!i) {
      kept.push_back(a);
      continue;
    }
    if (a.Row1 < i->Row1) added.push_back(AreaOf(a.Col1, a.Row1, a.Col2, i->Row1 - 1));
    if (i->Row2 < a.Row2) added.push_back(AreaOf(a.Col1, i->Row2 + 1, a.Col2, a.Row2));
    // Side pieces cover only the shared rows, because the top and bottom bands already cover the
    // full width above and below them.
    if (a.Col1 < i->Col1) added.push_back(AreaOf(a.Col1, i->Row1, i->Col1 - 1, i->Row2));
    if (i->Col2 < a.Col2) added.push_back(AreaOf(i->Col2 + 1, i->Row1, a.Col2, i->Row2));
  }
  kept.insert(kept.end(), added.begin(), added.end());
  areas_ = std::move(kept);
}

// Each surviving area becomes its part inside the rectangle, in the same order; if nothing
// overlaps, the set ends up empty.
void TCellAreas::Clip(int col1, int row1, int col2, int row2) {
  const TCellArea clip = MakeCellArea(col1, row1, col2, row2);
  std::vector<TCellArea> kept;
  for (const TCellArea& a : areas_)
    if (std::optional<TCellArea> i = Intersection(a, clip)) kept.push_back(*i);
  areas_ = std::move(kept);
}

void TCellAreas::Offset(int cols, int rows) {
  std::vector<TCellArea> kept;
  kept.reserve(areas_.size());
  for (const TCellArea& a : areas_)
    if (std::optional<TCellArea> s = Shifted(a, cols, rows)) kept.push_back(*s);
  areas_ = std::move(kept);
}

// Each part is tested against the set as it stands after the previous parts, so parts can merge
// into one another. A merge only grows the single area found and does not cut the part out of any
// other area. A part that is neither contained nor merged is cut out of every area and appended
// last.
void TCellAreas::Place(const std::vector<TCellArea>& parts) {
  for (const TCellArea& p : parts) {
    bool done = false;
    for (const TCellArea& a : areas_)
      if (a.Contains(p)) {
        done = true;
        break;
      }
    if (done) continue;
    for (TCellArea& a : areas_) {
      // Same columns and rows that touch or overlap: A1:A3 (rows 0-2) and a part A4:A6 (rows 3-5)
      // pass 0 <= 6 and 3 <= 3, so the area becomes A1:A6. A part starting at row 4 leaves a gap
      // and is not merged.
      if (a.Col1 == p.Col1 && a.Col2 == p.Col2 && a.Row1 <= p.Row2 + 1 && p.Row1 <= a.Row2 + 1) {
        a.Row1 = std::min(a.Row1, p.Row1);
        a.Row2 = std::max(a.Row2, p.Row2);
        done = true;
        break;
      }
      if (a.Row1 == p.Row1 && a.Row2 == p.Row2 && a.Col1 <= p.Col2 + 1 && p.Col1 <= a.Col2 + 1) {
        a.Col1 = std::min(a.Col1, p.Col1);
        a.Col2 = std::max(a.Col2, p.Col2);
        done = true;
        break;
      }
    }
    if (done) continue;
    Subtract(p.Col1, p.Row1, p.Col2, p.Row2);
    areas_.push_back(p);
  }
}

// The shift maps the normalized source's first cell onto (destCol, destRow). The destination
// reaches the areas only through Shifted, so parts pushed fully off the sheet are dropped and
// parts partly off are clamped.
void TCellAreas::Copy(int col1, int row1, int col2, int row2, int destCol, int destRow) {
  const TCellArea src = MakeCellArea(col1, row1, col2, row2);
  std::vector<TCellArea> parts;
  for (const TCellArea& a : areas_)
    if (std::optional<TCellArea> i = Intersection(a, src))
      if (std::optional<TCellArea> s = Shifted(*i, destCol - src.Col1, destRow - src.Row1))
        parts.push_back(*s);
  Place(parts);
}

void TCellAreas::Move(int col1, int row1, int col2, int row2, int destCol, int destRow) {
  const TCellArea src = MakeCellArea(col1, row1, col2, row2);
  std::vector<TCellArea> parts;
  for (const TCellArea& a : areas_)
    if (std::optional<TCellArea> i = Intersection(a, src))
      if (std::optional<TCellArea> s = Shifted(*i, destCol - src.Col1, destRow - src.Row1))
        parts.push_back(*s);
  // Parts are collected before the source is cut out, because Subtract removes the very areas they
  // come from. Place then adds them at the destination, which may overlap where the source was.
  Subtract(src.Col1, src.Row1, src.Col2, src.Row2);
  Place(parts);
}

void TCellAreas::Normalize() {
  for (TCellArea& a : areas_) a.Normalize();
}

// Takes the min and max over both corners of every area, so the result is right even for areas
// that are not normalized. The first pass over the front area orders the corners of the seed.
std::optional<TCellArea> TCellAreas::Bounds() const {
  if (areas_.empty()) return std::nullopt;
  TCellArea b = areas_.front();
  for (const TCellArea& a : areas_) {
    b.Col1 = std::min({b.Col1, a.Col1, a.Col2});
    b.Row1 = std::min({b.Row1, a.Row1, a.Row2});
    b.Col2 = std::max({b.Col2, a.Col1, a.Col2});
    b.Row2 = std::max({b.Row2, a.Row1, a.Row2});
  }
  return b;
}

}  // namespace xls
