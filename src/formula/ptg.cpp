#include "formula/ptg.h"

#include <array>

#include "platform/bytes.h"
#include "workbook/sst2.h"

namespace xls {

namespace {

constexpr uint8_t kColumnMask8 = 0xFF;

// The token layouts, oldest first.
enum TLayout { kBiff2, kBiff3, kBiff4, kBiff5, kBiff8, kLayoutCount };

TLayout LayoutOf(TExcelVersion v) {
  if (v >= xvExcel97) return kBiff8;
  if (v >= xvExcel50) return kBiff5;
  if (v >= xvExcel40) return kBiff4;
  if (v >= xvExcel30) return kBiff3;
  return kBiff2;
}

using TLayoutSizes = std::array<uint8_t, kLayoutCount>;

struct TFixedSize {
  uint8_t Id;         // base identifier (reference class for 0x20-0x3F)
  TLayoutSizes Size;  // BIFF2, BIFF3, BIFF4, BIFF5/7, BIFF8; 0: no such token in that layout
};

// Tokens of a fixed size, identifier included. The reserved bytes of a memory token (BIFF2: 3,
// later 4) come before the size of its sub-expression (BIFF2: 8 bits, later 16).
constexpr TFixedSize kFixedSizes[] = {
    {kPtgExp, {4, 5, 5, 5, 5}},        // row, column (BIFF2: 8-bit column)
    {kPtgTbl, {4, 5, 5, 5, 5}},        //
    {kPtgSheet, {8, 11, 11, 0, 0}},    // sheet bracket of BIFF2-4
    {kPtgEndSheet, {4, 5, 5, 0, 0}},   //
    {kPtgErr, {2, 2, 2, 2, 2}},        //
    {kPtgBool, {2, 2, 2, 2, 2}},       //
    {kPtgInt, {3, 3, 3, 3, 3}},        //
    {kPtgNum, {9, 9, 9, 9, 9}},        //
    {kPtgArray, {7, 8, 8, 8, 8}},      // reserved bytes; the values follow the tokens
    {kPtgFunc, {2, 2, 3, 3, 3}},       // function index: 8 bits before BIFF4
    {kPtgFuncVar, {3, 3, 4, 4, 4}},    // argument count, function index
    {kPtgName, {8, 11, 11, 15, 5}},    // name index and reserved bytes
    {kPtgRef, {4, 4, 4, 4, 5}},        // BIFF8: 16-bit column field
    {kPtgArea, {7, 7, 7, 7, 9}},       //
    {kPtgMemArea, {5, 7, 7, 7, 7}},    // reserved, sub-expression size
    {kPtgMemErr, {5, 7, 7, 7, 7}},     //
    {kPtgMemNoMem, {5, 7, 7, 7, 7}},   //
    {kPtgMemFunc, {2, 3, 3, 3, 3}},    // sub-expression size
    {kPtgRefErr, {4, 4, 4, 4, 5}},     //
    {kPtgAreaErr, {7, 7, 7, 7, 9}},    //
    {kPtgRefN, {4, 4, 4, 4, 5}},       //
    {kPtgAreaN, {7, 7, 7, 7, 9}},      //
    {kPtgMemAreaN, {2, 3, 3, 3, 3}},   // sub-expression size
    {kPtgMemNoMemN, {2, 3, 3, 3, 3}},  //
    {kPtgNameX, {0, 0, 0, 25, 7}},     // 3-D tokens from BIFF5 on
    {kPtgRef3d, {0, 0, 0, 18, 7}},     //
    {kPtgArea3d, {0, 0, 0, 21, 11}},   //
    {kPtgRefErr3d, {0, 0, 0, 18, 7}},  //
    {kPtgAreaErr3d, {0, 0, 0, 21, 11}},
};

constexpr std::array<TLayoutSizes, 0x40> MakeSizeTable() {
  std::array<TLayoutSizes, 0x40> table{};
  for (uint8_t id = kPtgAdd; id <= kPtgMissArg; ++id) table[id] = {1, 1, 1, 1, 1};
  for (const TFixedSize& f : kFixedSizes) table[f.Id] = f.Size;
  return table;
}

constexpr std::array<TLayoutSizes, 0x40> kSizeTable = MakeSizeTable();

// BIFF8 extended (natural-language) tokens by sub-code, identifier and sub-code included.
int ExtendedSize(uint8_t sub) {
  switch (sub) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x1D:
      return 6;
    case 0x0A:
    case 0x0B:
      return 15;
    default:
      return kTokenUnknown;
  }
}

}  // namespace

int TokenSize(std::span<const uint8_t> t, TExcelVersion version) {
  if (t.empty()) return kTokenCut;
  const uint8_t id = t[0];
  if (id > kPtgLastClassVariant) return kTokenUnknown;
  const TLayout layout = LayoutOf(version);
  const uint8_t base = id < kPtgClassBase ? id : BasePtg(id);
  switch (base) {
    case kPtgStr: {
      // Length (8 bits); BIFF8 then an option byte whose bit 0 marks 16-bit characters.
      if (t.size() < 2) return kTokenCut;
      const int n = t[1];
      if (layout != kBiff8) return 2 + n;
      if (t.size() < 3) return kTokenCut;
      return 3 + ((t[2] & kSSTWide) ? 2 * n : n);
    }
    case kPtgAttr: {
      // Attribute bits and data (BIFF2: 8 bits, later 16); a choose is followed by a table of
      // (data + 1) jump offsets, of the data's width.
      const int fixed = layout == kBiff2 ? 3 : 4;
      if (t.size() < 2) return kTokenCut;
      if (!(t[1] & kAttrChoose)) return fixed;
      if (t.size() < static_cast<size_t>(fixed)) return kTokenCut;
      if (layout == kBiff2) return fixed + (t[2] + 1);
      return fixed + 2 * (GetU16(&t[2]) + 1);
    }
    case kPtgExtended:
      if (layout != kBiff8) return kTokenUnknown;
      if (t.size() < 2) return kTokenCut;
      return ExtendedSize(t[1]);
    default: {
      const uint8_t size = kSizeTable[base][layout];
      return size ? size : kTokenUnknown;
    }
  }
}

size_t TokenExtraSize(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                      TExcelVersion version) {
  const bool biff8 = version >= xvExcel97;
  size_t used = 0;
  // The size of the value block at `at`, or 0 when it is cut short or holds an unknown type.
  auto arrayBlock = [&](size_t at) -> size_t {
    if (extra.size() < at + 3) return 0;
    const size_t cols = extra[at] + (biff8 ? 1 : (extra[at] == 0 ? 256 : 0));
    const size_t rows = GetU16(&extra[at + 1]) + (biff8 ? 1 : 0);
    size_t p = at + 3;
    for (size_t k = 0; k < cols * rows; ++k) {
      if (p >= extra.size()) return 0;
      switch (extra[p]) {
        case kArrayEmpty:
        case kArrayNumber:
        case kArrayBoolean:
        case kArrayError:
          p += 9;
          break;
        case kArrayString:
          if (biff8) {
            if (extra.size() < p + 4) return 0;
            const size_t n = GetU16(&extra[p + 1]);
            p += 4 + ((extra[p + 3] & 1) ? 2 * n : n);
          } else {
            if (extra.size() < p + 2) return 0;
            p += 2 + extra[p + 1];
          }
          break;
        default:
          return 0;
      }
      if (p > extra.size()) return 0;
    }
    return p - at;
  };
  for (size_t pos = 0; pos < tokens.size();) {
    const uint8_t id = tokens[pos];
    const int size = TokenSize(tokens.subspan(pos), version);
    if (id == 0 || size <= 0) break;
    if (id >= kPtgClassBase && BasePtg(id) == kPtgArray) {
      const size_t block = arrayBlock(used);
      if (block == 0) break;
      used += block;
    } else if (biff8 && id >= kPtgClassBase && BasePtg(id) == kPtgMemArea) {
      if (extra.size() < used + 2) break;
      const size_t block = 2 + size_t{8} * GetU16(&extra[used]);
      if (extra.size() < used + block) break;
      used += block;
    }
    pos += static_cast<size_t>(size);
  }
  return used;
}

std::vector<TRef3d> References3d(std::span<const uint8_t> tokens) {
  std::vector<TRef3d> refs;
  for (size_t at = 0; at < tokens.size();) {
    const int size = TokenSize(tokens.subspan(at), xvExcel97);
    if (size < 0 || static_cast<size_t>(size) > tokens.size() - at) break;
    const uint8_t* p = tokens.data() + at + 1;
    const uint8_t base = tokens[at] >= kPtgClassBase ? BasePtg(tokens[at]) : 0;
    if (base == kPtgRef3d) {
      const int row = GetU16(p + 2), col = GetU16(p + 4) & kColumnMask8;
      refs.push_back({GetU16(p), row, col, row, col});
    } else if (base == kPtgArea3d) {
      refs.push_back({GetU16(p), GetU16(p + 2), GetU16(p + 6) & kColumnMask8, GetU16(p + 4),
                      GetU16(p + 8) & kColumnMask8});
    }
    at += static_cast<size_t>(size);
  }
  return refs;
}

std::u16string_view BinaryOperatorText(uint8_t id) {
  switch (id) {
    case kPtgAdd:
      return u"+";
    case kPtgSub:
      return u"-";
    case kPtgMul:
      return u"*";
    case kPtgDiv:
      return u"/";
    case kPtgPower:
      return u"^";
    case kPtgConcat:
      return u"&";
    case kPtgLT:
      return u"<";
    case kPtgLE:
      return u"<=";
    case kPtgEQ:
      return u"=";
    case kPtgGE:
      return u">=";
    case kPtgGT:
      return u">";
    case kPtgNE:
      return u"<>";
    case kPtgIsect:
      return u" ";
    case kPtgUnion:
      return u",";
    case kPtgRange:
      return u":";
    default:
      return u"";
  }
}

int MacroFixedArgs(int index) {
  switch (index) {
    case 207:
      return 4;  // REPLACEB
    case 210:
      return 3;  // MIDB
    case 211:
      return 1;  // LENB
    case 214:
      return 1;  // ASC
    case 215:
      return 1;  // DBCS
    case 244:
      return 1;  // INFO
    case 350:
      return 4;  // ISPMT
    case 351:
      return 3;  // DATEDIF
    case 352:
      return 1;  // DATESTRING
    case 353:
      return 2;  // NUMBERSTRING
    default:
      return 0;
  }
}

}  // namespace xls

namespace xls {

bool WorksheetMacroRow(int index, int& minArgs, int& maxArgs) {
  switch (index) {
    case 204:
      minArgs = 1;
      maxArgs = 2;
      return true;  // USDOLLAR
    case 205:
      minArgs = 2;
      maxArgs = 3;
      return true;  // FINDB
    case 206:
      minArgs = 2;
      maxArgs = 3;
      return true;  // SEARCHB
    case 208:
      minArgs = 1;
      maxArgs = 2;
      return true;  // LEFTB
    case 209:
      minArgs = 1;
      maxArgs = 2;
      return true;  // RIGHTB
    default:
      minArgs = maxArgs = MacroFixedArgs(index);
      return minArgs > 0;
  }
}

}  // namespace xls
