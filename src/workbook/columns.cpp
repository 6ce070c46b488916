/*
 * Fills and writes back a sheet's COLINFO records. ReadColInfo parses one record into a column
 * object for each column of its range, keeping the raw option word, the reserved field and the
 * range as read. ColInfoRecords walks the 256 slots and builds bodies through ColInfoBody. A
 * record read earlier is written again unchanged when all its columns still give identical bodies;
 * other columns are written in runs of equal neighbours. SetOnFormatChange passes its sink to
 * existing columns, and AddColumn passes it to new ones.
 */
#include "workbook/columns.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/error.h"

namespace xls {

namespace {
constexpr uint16_t kColHidden = 0x0001;
constexpr uint16_t kColUserSet = 0x0002;
constexpr uint16_t kColCollapsed = 0x1000;
constexpr int kOutlineShift = 8;
constexpr uint16_t kOutlineMask = 0x07;
// The option bits the column model holds; the others (best fit 0x0004, ...) are kept as read.
constexpr uint16_t kColModelledBits =
    kColHidden | kColUserSet | kColCollapsed | (kOutlineMask << kOutlineShift);
}  // namespace

bool TXLSColumn::SameAs(const TXLSColumn& other) const {
  // UserSet is not compared, and ReadOptions counts only in its bits outside kColModelledBits, so
  // two columns differing just in a modelled bit still match on their fields.
  return Width == other.Width && Hidden == other.Hidden && OutlineLevel == other.OutlineLevel &&
         Collapsed == other.Collapsed && XFIndex() == other.XFIndex() &&
         (ReadOptions & ~kColModelledBits) == (other.ReadOptions & ~kColModelledBits);
}

void TXLSColumns::SetOnFormatChange(TFormatChangeSink* sink) {
  onFormatChange_ = sink;
  for (auto& c : columns_)
    if (c) c->SetOnFormatChange(sink);
}

TXLSColumn* TXLSColumns::ColumnAt(int col) const {
  return col >= 0 && col < kColumnCount ? columns_[col].get() : nullptr;
}

TXLSColumn* TXLSColumns::AddColumn(int col, int xfIndex) {
  if (col < 0 || col >= kColumnCount) Raise("Invalid columns");
  columns_[col].reset();
  columns_[col] = std::make_unique<TXLSColumn>(formats_, col, xfIndex, onFormatChange_);
  return columns_[col].get();
}

void TXLSColumns::ClearColumns(int first, int last) {
  if (first < 0 || last >= kColumnCount || last < first) Raise("Invalid columns");
  for (int i = first; i <= last; ++i) columns_[i].reset();
}

void TXLSColumns::ReadColInfo(std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "COLINFO record");
  const uint16_t readFirst = r.U16();
  const uint16_t readLast = r.U16();
  // Both ends are clamped to 255. A record 250..256 covers columns 250..255; one starting at 256
  // covers only column 255.
  const int first = std::min<int>(readFirst, kColumnCount - 1);
  const int last = std::min<int>(readLast, kColumnCount - 1);
  const uint16_t width = r.U16();
  const uint16_t xf = r.U16();
  const uint16_t options = r.U16();
  // BIFF3-4 records end after the option word.
  const uint16_t reserved = r.Remaining() >= 2 ? r.U16() : 0;
  if (last < first) return;
  // A range beyond the last column (256 is common) is kept as read only when it starts inside.
  const bool keepRange = readFirst == first;
  for (int i = first; i <= last; ++i) {
    // AddColumn replaces the slot, so a later record overrides an earlier one for overlapping
    // columns.
    TXLSColumn* c = AddColumn(i, xf);
    c->ReadOptions = options;
    c->ReadReserved = reserved;
    c->ReadFirst = keepRange ? readFirst : -1;
    c->ReadLast = keepRange ? readLast : -1;
    c->Width = width;
    c->Hidden = options & kColHidden;
    c->UserSet = options & kColUserSet;
    c->OutlineLevel = static_cast<uint8_t>((options >> kOutlineShift) & kOutlineMask);
    c->Collapsed = options & kColCollapsed;
  }
}

Bytes TXLSColumns::ColInfoBody(const TXLSColumn& c, int first, int last) const {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(first));
  w.U16(static_cast<uint16_t>(last));
  // Width is an int32_t, so it is clamped to fit the 16-bit field.
  w.U16(static_cast<uint16_t>(std::clamp<int32_t>(c.Width, 0, 0xFFFF)));
  w.U16(static_cast<uint16_t>(c.XFIndex()));
  // Modelled bits are rebuilt from the fields, so changing Hidden, Collapsed, UserSet or the
  // outline level shows up even though ReadOptions keeps the old word.
  uint16_t options = static_cast<uint16_t>((c.ReadOptions & ~kColModelledBits) |
                                           ((c.OutlineLevel & kOutlineMask) << kOutlineShift));
  if (c.Hidden) options |= kColHidden;
  if (c.UserSet) options |= kColUserSet;
  if (c.Collapsed) options |= kColCollapsed;
  w.U16(options);
  w.U16(c.ReadReserved);
  return std::move(w.Buffer());
}

std::vector<Bytes> TXLSColumns::ColInfoRecords() const {
  std::vector<Bytes> out;
  int i = 0;
  while (i < kColumnCount) {
    const TXLSColumn* c = columns_[i].get();
    if (!c) {
      ++i;
      continue;
    }
    // The record read for this range, when every column of it is still there and as read.
    if (c->ReadFirst == i && c->ReadLast >= i) {
      // The loop stops at 255, but the body keeps ReadLast as read, for example 256.
      const int end = std::min(c->ReadLast, kColumnCount - 1);
      Bytes body = ColInfoBody(*c, c->ReadFirst, c->ReadLast);
      bool same = true;
      for (int k = i + 1; k <= end && same; ++k) {
        const TXLSColumn* o = columns_[k].get();
        same = o && o->ReadFirst == c->ReadFirst && o->ReadLast == c->ReadLast &&
               o->UserSet == c->UserSet && ColInfoBody(*o, o->ReadFirst, o->ReadLast) == body;
      }
      if (same) {
        out.push_back(std::move(body));
        i = end + 1;
        continue;
      }
    }
    // Neighbours from the same record (or none) with the same settings share one record.
    int j = i + 1;
    // Columns never read have -1 ranges, so they merge only with each other. The record takes
    // every field from the run's first column.
    while (j < kColumnCount && columns_[j] && columns_[j]->SameAs(*c) &&
           columns_[j]->ReadFirst == c->ReadFirst && columns_[j]->ReadLast == c->ReadLast)
      ++j;
    out.push_back(ColInfoBody(*c, i, j - 1));
    i = j;
  }
  return out;
}

}  // namespace xls
