// The merged areas of a sheet (its MergedCells) and their MERGEDCELLS records: a count, then per
// area first row, last row, first column, last column (16 bits each), at most 1027 areas to a
// record. Merged cells exist in BIFF8 only.
#pragma once

#include <cstddef>
#include <vector>

#include "extras/cell_areas.h"
#include "platform/record_cursor.h"
#include "workbook/sheet.h"

namespace xls {

// Areas in one MERGEDCELLS record: (8224 - 2) / 8.
inline constexpr size_t kMergedAreasPerRecord = 1027;
// Bytes of one area in the record.
inline constexpr size_t kMergedAreaSize = 8;

class TMergedCells : public TCellAreas, public TSheetPart {
 private:
  friend void ReadMergedCells(TMergedCells& merged, TRecordCursor& r);
  // While a sheet is read: its areas filed by the blocks of rows they cover, so that each new
  // area is compared only with the areas near it, and the areas filed so far.
  std::vector<std::vector<TCellArea>> readIndex_;
  size_t indexed_ = 0;
};

// The sheet's merged areas (made on first use).
TMergedCells& MergedCells(TSheet& sheet);
// The sheet's merged areas, or none when the sheet never had any made.
const TMergedCells* FindMergedCells(const TSheet& sheet);

// Appends the areas of one MERGEDCELLS body in record order. A count past the body raises; an
// area outside the sheet or with its corners the wrong way round, and an area sharing cells with
// one before it (a damaged file), is left out, with one warning per record for each cause.
void ReadMergedCells(TMergedCells& merged, TRecordCursor& r);
// The areas in collection order, 1027 to a record; nothing when there are none.
void WriteMergedCells(const TCellAreas& merged, TRecordSink& sink);

}  // namespace xls
