#include "formula/shared_formula.h"

#include "formula/ptg.h"

#include "platform/bytes.h"
#include "platform/error.h"

namespace xls {

namespace {

[[noreturn]] void Truncated(uint8_t id) {
  Raise(Format("Token ptg[%.2X] runs past the end of the Shared Formula", id));
}

int ResolveCol8(int base, uint16_t field) {
  const int low = field & 0xFF;
  return (field & kRelColumn) ? (base + static_cast<int8_t>(low)) & 0xFF : low;
}

// BIFF8 keeps the relative flags in the column field; a relative row is a signed 16-bit offset.
int ResolveRow8(int base, uint16_t rowField, uint16_t colField) {
  return (colField & kRelRow) ? (base + static_cast<int16_t>(rowField)) & 0xFFFF : rowField;
}

// BIFF5 keeps a 14-bit row (a signed offset when relative) beside the two flags.
int ResolveRow5(int base, uint16_t field) {
  if (!(field & kRelRow)) return field & kBiff5RowMask;
  int offset = field & kBiff5RowMask;
  if (offset & 0x2000) offset -= 0x4000;
  return (base + offset) & kBiff5RowMask;
}

int ResolveCol5(int base, uint16_t rowField, uint8_t col) {
  return (rowField & kRelColumn) ? (base + static_cast<int8_t>(col)) & 0xFF : col;
}

// Rewrites one relative cell reference (row field, column field) at p.
void ExpandRef8(uint8_t* p, int row, int col) {
  const uint16_t r = GetU16(p);
  const uint16_t c = GetU16(p + 2);
  PutU16(p, static_cast<uint16_t>(ResolveRow8(row, r, c)));
  PutU16(p + 2, static_cast<uint16_t>((c & kRelFlags) | ResolveCol8(col, c)));
}

}  // namespace

void ExpandSharedFormula(bool isBiff8, uint8_t* tokens, int length, int row, int col) {
  const TExcelVersion version = isBiff8 ? xvExcel97 : xvExcel50;
  const size_t end = length > 0 ? static_cast<size_t>(length) : 0;
  // Memory tokens are sized without their sub-expressions: the references in those are
  // rewritten too.
  for (size_t pos = 0; pos < end;) {
    uint8_t* t = tokens + pos;
    const size_t available = end - pos;
    // A natural-language reference has no plain form to become.
    const int size = t[0] == kPtgExtended
                         ? kTokenUnknown
                         : TokenSize(std::span<const uint8_t>(t, available), version);
    if (size == kTokenUnknown) Raise(Format("Unknown ptg[%.2X] in Shared Formula", t[0]));
    if (size == kTokenCut || static_cast<size_t>(size) > available) Truncated(t[0]);
    const uint8_t id = t[0];
    const uint8_t base = id < kPtgClassBase ? id : BasePtg(id);
    const uint8_t cls = static_cast<uint8_t>(id & 0x60);
    if (base == kPtgRefN) {
      t[0] = static_cast<uint8_t>(cls | (kPtgRef & 0x1F));
      if (isBiff8) {
        ExpandRef8(t + 1, row, col);
      } else {
        const uint16_t r = GetU16(t + 1);
        PutU16(t + 1, static_cast<uint16_t>((r & kRelFlags) | ResolveRow5(row, r)));
        t[3] = static_cast<uint8_t>(ResolveCol5(col, r, t[3]));
      }
    } else if (base == kPtgAreaN) {
      t[0] = static_cast<uint8_t>(cls | (kPtgArea & 0x1F));
      if (isBiff8) {
        // first row, last row, first column field, last column field
        uint8_t first[4] = {t[1], t[2], t[5], t[6]};
        uint8_t last[4] = {t[3], t[4], t[7], t[8]};
        ExpandRef8(first, row, col);
        ExpandRef8(last, row, col);
        t[1] = first[0], t[2] = first[1], t[5] = first[2], t[6] = first[3];
        t[3] = last[0], t[4] = last[1], t[7] = last[2], t[8] = last[3];
      } else {
        const uint16_t r1 = GetU16(t + 1);
        const uint16_t r2 = GetU16(t + 3);
        PutU16(t + 1, static_cast<uint16_t>((r1 & kRelFlags) | ResolveRow5(row, r1)));
        PutU16(t + 3, static_cast<uint16_t>((r2 & kRelFlags) | ResolveRow5(row, r2)));
        t[5] = static_cast<uint8_t>(ResolveCol5(col, r1, t[5]));
        t[6] = static_cast<uint8_t>(ResolveCol5(col, r2, t[6]));
      }
    }
    pos += static_cast<size_t>(size);
  }
}

}  // namespace xls
