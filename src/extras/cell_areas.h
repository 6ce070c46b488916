// Rectangular cell areas and ordered sets of them: the ranges of merged cells, validations and
// conditional formats. Corners are inclusive; columns run 0-255 and rows 0-65535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace xls {

inline constexpr int kMaxAreaCol = 255;
inline constexpr int kMaxAreaRow = 65535;

struct TCellArea {
  uint16_t Col1 = 0;
  uint16_t Row1 = 0;
  uint16_t Col2 = 0;
  uint16_t Row2 = 0;

  bool operator==(const TCellArea&) const = default;
  bool Contains(int col, int row) const {
    return col >= Col1 && col <= Col2 && row >= Row1 && row <= Row2;
  }
  // True when this area holds every cell of the other one.
  bool Contains(const TCellArea& other) const {
    return other.Col1 >= Col1 && other.Col2 <= Col2 && other.Row1 >= Row1 && other.Row2 <= Row2;
  }
  bool Intersects(int col1, int row1, int col2, int row2) const {
    return col1 <= Col2 && Col1 <= col2 && row1 <= Row2 && Row1 <= row2;
  }
  bool Intersects(const TCellArea& other) const {
    return Intersects(other.Col1, other.Row1, other.Col2, other.Row2);
  }
  // Corners swapped so that Col1 <= Col2 and Row1 <= Row2.
  void Normalize();
  int Width() const { return Col2 - Col1 + 1; }
  int Height() const { return Row2 - Row1 + 1; }
};

// The shared cells of two areas, or none.
std::optional<TCellArea> Intersection(const TCellArea& a, const TCellArea& b);

// An area from corners in any order; raises "Value out of range" for a column outside 0-255 or a
// row outside 0-65535.
TCellArea MakeCellArea(int col1, int row1, int col2, int row2);

// An ordered set of areas. Rectangles are given as first column, first row, last column, last
// row (inclusive), in any corner order; a column outside 0-255 or a row outside 0-65535 raises
// "Value out of range".
class TCellAreas {
 public:
  TCellAreas() = default;
  TCellAreas(const TCellAreas&) = default;
  TCellAreas& operator=(const TCellAreas&) = default;
  virtual ~TCellAreas() = default;

  // An empty area A1:A1 at the end, or one with the given corners (normalized).
  TCellArea& Add();
  TCellArea& Add(int col1, int row1, int col2, int row2);
  TCellArea& Add(const TCellArea& area);
  size_t Count() const { return areas_.size(); }
  bool Empty() const { return areas_.empty(); }
  // Raises "List index out of bounds (%d)" past the end.
  TCellArea& Item(size_t index);
  const TCellArea& Item(size_t index) const;
  TCellArea& operator[](size_t index) { return Item(index); }
  const TCellArea& operator[](size_t index) const { return Item(index); }
  void Delete(size_t index);
  void Clear() { areas_.clear(); }
  const std::vector<TCellArea>& Areas() const { return areas_; }
  std::vector<TCellArea>::const_iterator begin() const { return areas_.begin(); }
  std::vector<TCellArea>::const_iterator end() const { return areas_.end(); }
  bool operator==(const TCellAreas& other) const { return areas_ == other.areas_; }

  // True when any area shares a cell with the rectangle.
  bool Intersects(int col1, int row1, int col2, int row2) const;
  // The position of the first area holding the cell, or -1.
  int IndexOf(int col, int row) const;
  // Every area sharing cells with the rectangle is replaced by its parts outside it: the rows
  // above and below the shared part over the area's full width, then the columns left and right
  // of it over the shared rows. The new parts go at the end, in that order.
  void Subtract(int col1, int row1, int col2, int row2);
  // Areas outside the rectangle are deleted, the others cut to their part inside it.
  void Clip(int col1, int row1, int col2, int row2);
  // Every area shifted; one whose first column is past 255, first row past 65535, or last column
  // or last row before 0 is deleted, the others clamped to the sheet.
  void Offset(int cols, int rows);
  // The parts of areas inside the source rectangle placed with the rectangle's first cell at
  // (destCol, destRow). A part already inside an area changes nothing; one in line with an area
  // it touches or overlaps (same columns, or same rows) widens that area; any other is cut out
  // of every area and added. Copy leaves the source; Move first cuts the source out.
  void Copy(int col1, int row1, int col2, int row2, int destCol, int destRow);
  void Move(int col1, int row1, int col2, int row2, int destCol, int destRow);
  // Corners of every area swapped where needed so that Col1 <= Col2 and Row1 <= Row2.
  void Normalize();
  // The smallest rectangle holding all areas; none when there are none.
  std::optional<TCellArea> Bounds() const;

 private:
  void Place(const std::vector<TCellArea>& parts);
  std::vector<TCellArea> areas_;
};

}  // namespace xls
