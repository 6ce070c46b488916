/*
 * Reads and writes the MERGEDCELLS records of a sheet's merged areas. While a sheet is read, the
 * TMergedCells keeps an index that files each area under every 64-row block it spans. Each new
 * area is then compared only with areas in those blocks. indexed_ counts how many of the
 * collection's areas are filed, so later records of the same sheet continue the index instead of
 * rebuilding it. Writing splits the areas into records of at most kMergedAreasPerRecord and puts
 * each area's corners in order.
 */
#include "extras/merged_cells.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "extras/extras_records.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

// Rows of one bucket of the overlap index.
constexpr int kBucketRowsShift = 6;

// The blocks of rows of an area.
int FirstBucket(const TCellArea& a) {
  // A block is a row shifted right by six. Rows 100 to 200 fall in blocks 1 to 3, whichever way
  // the corners are stored.
  return std::min(a.Row1, a.Row2) >> kBucketRowsShift;
}
int LastBucket(const TCellArea& a) {
  return std::max(a.Row1, a.Row2) >> kBucketRowsShift;
}

// Areas that share a cell must share a row block, and File puts an area into every block it spans,
// so looking only in the new area's blocks finds every overlap.
bool Overlaps(const std::vector<std::vector<TCellArea>>& index, const TCellArea& a) {
  for (int b = FirstBucket(a); b <= LastBucket(a); ++b)
    for (const TCellArea& other : index[static_cast<size_t>(b)])
      if (other.Intersects(a)) return true;
  return false;
}

void File(std::vector<std::vector<TCellArea>>& index, const TCellArea& a) {
  for (int b = FirstBucket(a); b <= LastBucket(a); ++b) index[static_cast<size_t>(b)].push_back(a);
}

// Columns past kMaxAreaCol are shown in R1C1 form with numbers counted from one, so row 0 and
// column 0 print as R1C1.
std::string AreaText(int col1, int row1, int col2, int row2) {
  if (col1 > kMaxAreaCol || col2 > kMaxAreaCol)
    return Format("R%dC%d:R%dC%d", row1 + 1, col1 + 1, row2 + 1, col2 + 1);
  return Utf16ToUtf8(AreaRefText(col1, row1, col2, row2));
}

}  // namespace

TMergedCells& MergedCells(TSheet& sheet) {
  return sheet.PartAs<TMergedCells>(TSheetSlot::MergedCells);
}

const TMergedCells* FindMergedCells(const TSheet& sheet) {
  return dynamic_cast<const TMergedCells*>(sheet.Part(TSheetSlot::MergedCells));
}

void ReadMergedCells(TMergedCells& merged, TRecordCursor& r) {
  const uint16_t count = r.U16();
  // The count has already been read, so the reported body size adds its 2 bytes back to what
  // remains.
  if (r.Remaining() < count * kMergedAreaSize)
    Raise(Format("MERGEDCELLS holds %u areas in a body of %zu bytes", static_cast<unsigned>(count),
                 r.Remaining() + 2));
  // The index goes on from the areas of the sheet's earlier records; it is built again only when
  // areas were taken out between two records.
  auto& index = merged.readIndex_;
  // The index is empty for a sheet's first record. indexed_ above Count means areas were removed,
  // so filing restarts from the first area.
  if (index.empty() || merged.indexed_ > merged.Count()) {
    index.assign((kMaxAreaRow >> kBucketRowsShift) + 1, {});
    merged.indexed_ = 0;
  }
  // Files the areas added since the last record, so they also count when checking overlaps.
  for (; merged.indexed_ < merged.Count(); ++merged.indexed_) File(index, merged[merged.indexed_]);
  int outside = 0, overlapping = 0;
  std::string firstOutside, firstOverlapping;
  for (uint16_t k = 0; k < count; ++k) {
    const int row1 = r.U16(), row2 = r.U16(), col1 = r.U16(), col2 = r.U16();
    // Reversed corners are rejected here, before MakeCellArea, so an accepted area always has its
    // first row and column not past its last.
    if (col1 > col2 || row1 > row2 || col2 > kMaxAreaCol) {
      // Only the first rejected area of each cause is turned into text for the message; later ones
      // are only counted.
      if (outside++ == 0) firstOutside = AreaText(col1, row1, col2, row2);
      continue;
    }
    const TCellArea area = MakeCellArea(col1, row1, col2, row2);
    if (Overlaps(index, area)) {
      if (overlapping++ == 0) firstOverlapping = AreaText(col1, row1, col2, row2);
      continue;
    }
    merged.Add(area);
    File(index, area);
    // Add appends the area and File files it, so raising indexed_ keeps it equal to Count and the
    // next record does not file the area twice.
    ++merged.indexed_;
  }
  if (outside > 0)
    ShowEngineMessage(Utf8ToUtf16(
        Format("%d merged areas outside the sheet or with their corners reversed are left out "
               "(the first: %s)",
               outside, firstOutside.c_str())));
  if (overlapping > 0)
    ShowEngineMessage(Utf8ToUtf16(
        Format("%d merged areas that share cells with earlier ones are left out (the first: %s)",
               overlapping, firstOverlapping.c_str())));
}

void WriteMergedCells(const TCellAreas& merged, TRecordSink& sink) {
  const std::vector<TCellArea>& areas = merged.Areas();
  // 2100 areas give records of 1027, 1027 and 46 areas; an empty collection writes no record.
  for (size_t first = 0; first < areas.size(); first += kMergedAreasPerRecord) {
    const size_t n = std::min(kMergedAreasPerRecord, areas.size() - first);
    ByteWriter w;
    w.U16(static_cast<uint16_t>(n));
    for (size_t k = first; k < first + n; ++k) {
      const TCellArea& a = areas[k];
      w.U16(std::min(a.Row1, a.Row2));
      w.U16(std::max(a.Row1, a.Row2));
      w.U16(std::min(a.Col1, a.Col2));
      w.U16(std::max(a.Col1, a.Col2));
    }
    sink.Record(BIFFRECID_MERGEDCELLS, w.Buffer());
  }
}

}  // namespace xls
