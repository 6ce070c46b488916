#include "formula/ptg.h"

#include "platform/bytes.h"

namespace xls {

namespace {

constexpr uint8_t kColumnMask8 = 0xFF;

// The bytes after a BIFF8 token id, or -1 when unknown (or variable and cut).
int TokenSize(std::span<const uint8_t> t, size_t at) {
  const uint8_t id = t[at];
  const size_t left = t.size() - at - 1;
  if (id >= kPtgClassBase && id <= kPtgLastClassVariant) {
    switch (BasePtg(id)) {
      case kPtgArray:
        return 7;
      case kPtgFunc:
      case kPtgMemFunc:
        return 2;
      case kPtgFuncVar:
        return 3;
      case kPtgName:
      case kPtgRef:
      case kPtgRefErr:
      case kPtgRefN:
        return 4;
      case kPtgArea:
      case kPtgAreaErr:
      case kPtgAreaN:
        return 8;
      case kPtgMemArea:
      case kPtgMemErr:
      case kPtgMemNoMem:
      case kPtgNameX:
      case kPtgRef3d:
      case kPtgRefErr3d:
        return 6;
      case kPtgArea3d:
      case kPtgAreaErr3d:
        return 10;
      default:
        return -1;
    }
  }
  switch (id) {
    case kPtgExp:
    case kPtgTbl:
      return 4;
    case kPtgStr: {
      if (left < 2) return -1;
      const size_t n = t[at + 1];
      return static_cast<int>(2 + ((t[at + 2] & 1) ? 2 * n : n));
    }
    case kPtgAttr: {
      if (left < 3) return -1;
      if (!(t[at + 1] & kAttrChoose)) return 3;
      return static_cast<int>(3 + 2 * (size_t{GetU16(&t[at + 2])} + 1));
    }
    case kPtgErr:
    case kPtgBool:
      return 1;
    case kPtgInt:
      return 2;
    case kPtgNum:
      return 8;
    default:
      return id >= kPtgAdd && id <= kPtgMissArg ? 0 : -1;
  }
}

}  // namespace

std::vector<TRef3d> References3d(std::span<const uint8_t> tokens) {
  std::vector<TRef3d> refs;
  for (size_t at = 0; at < tokens.size();) {
    const int size = TokenSize(tokens, at);
    if (size < 0 || at + 1 + static_cast<size_t>(size) > tokens.size()) break;
    const uint8_t* p = tokens.data() + at + 1;
    const uint8_t base = tokens[at] >= kPtgClassBase ? BasePtg(tokens[at]) : 0;
    if (base == kPtgRef3d) {
      const int row = GetU16(p + 2), col = GetU16(p + 4) & kColumnMask8;
      refs.push_back({GetU16(p), row, col, row, col});
    } else if (base == kPtgArea3d) {
      refs.push_back({GetU16(p), GetU16(p + 2), GetU16(p + 6) & kColumnMask8, GetU16(p + 4),
                      GetU16(p + 8) & kColumnMask8});
    }
    at += 1 + static_cast<size_t>(size);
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
