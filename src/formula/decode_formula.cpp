#include "formula/decode_formula.h"

#include <cstring>
#include <vector>

#include "formula/function_table.h"
#include "formula/ptg.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "workbook/number_render.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

constexpr char16_t kValMissing[] = u"<Val missing>";

// A token that runs past the end of its buffer.
struct TTruncated {};

// Bounds-checked reads at offsets of one buffer.
class TTokenBytes {
 public:
  explicit TTokenBytes(std::span<const uint8_t> b) : b_(b) {}
  void Need(size_t at, size_t n) const {
    if (at > b_.size() || n > b_.size() - at) throw TTruncated{};
  }
  uint8_t U8(size_t at) const {
    Need(at, 1);
    return b_[at];
  }
  uint16_t U16(size_t at) const {
    Need(at, 2);
    return GetU16(b_.data() + at);
  }
  double F64(size_t at) const {
    Need(at, 8);
    return GetF64(b_.data() + at);
  }
  const uint8_t* At(size_t at) const { return b_.data() + at; }

 private:
  std::span<const uint8_t> b_;
};

std::u16string Ascii(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::u16string NumberText(double v, const TLocaleSettings& locale) {
  return Utf8ToUtf16(GeneralText(v, locale));
}

// A string constant as typed: in double quotes, inner quotes doubled.
std::u16string Quoted(std::u16string_view s) {
  std::u16string out = u"\"";
  for (char16_t c : s) {
    out += c;
    if (c == u'"') out += u'"';
  }
  out += u'"';
  return out;
}

class TDecoder {
 public:
  TDecoder(TExcelVersion version, std::span<const uint8_t> buffer, size_t length, int sheetIndex,
           int baseCol, int baseRow, const TFormulaTextCallback* callback,
           const TLocaleSettings& locale, int codePage)
      : v_(version),
        b_(buffer),
        length_(length),
        sheetIndex_(sheetIndex),
        baseCol_(baseCol),
        baseRow_(baseRow),
        callback_(callback && *callback ? callback : nullptr),
        arrayPos_(length),
        locale_(locale),
        codePage_(codePage),
        list_(FormulaListSeparator(locale)) {}

  std::u16string Run();

 private:
  bool Biff8() const { return v_ >= xvExcel97; }
  bool Biff5Up() const { return v_ >= xvExcel50; }
  std::u16string Callback(int kind, int index, int a, int b = 0, int c = 0) const {
    return callback_ ? (*callback_)(kind, index, a, b, c) : std::u16string();
  }
  void Push(std::u16string s) { stack_.push_back(std::move(s)); }
  // The top text, or "<Val missing>" when the stack is empty.
  std::u16string Pop() {
    if (stack_.empty()) return kValMissing;
    std::u16string s = std::move(stack_.back());
    stack_.pop_back();
    return s;
  }
  // n texts in stack order (the deepest first); missing ones are "<Val missing>".
  std::vector<std::u16string> PopArgs(int n) {
    std::vector<std::u16string> args(static_cast<size_t>(n));
    for (int i = n - 1; i >= 0; --i) args[static_cast<size_t>(i)] = Pop();
    return args;
  }
  // Returns the token's size.
  size_t Token(size_t at, uint8_t id);
  size_t Function(size_t at, uint8_t base);
  void PushCall(std::u16string name, std::vector<std::u16string> args);
  std::u16string Reference(size_t at, bool relative) const;
  std::u16string Area(size_t at, bool relative) const;
  std::u16string RefText(uint16_t rowField, uint16_t colField, bool relative) const;
  std::u16string Ref5Text(uint16_t rowField, uint8_t col, bool relative) const;
  std::u16string ArrayConstant();
  std::u16string String8(size_t at, size_t n) const;

  TExcelVersion v_;
  TTokenBytes b_;
  size_t length_;
  int sheetIndex_, baseCol_, baseRow_;
  const TFormulaTextCallback* callback_;
  size_t arrayPos_;
  const TLocaleSettings& locale_;
  int codePage_;  // of 8-bit string constants (BIFF5 and older)
  char16_t list_;
  bool inSheetBracket_ = false;
  bool stop_ = false;
  std::vector<std::u16string> stack_;
};

std::u16string TDecoder::Run() {
  size_t pos = 0;
  uint8_t id = 0;
  try {
    while (pos < length_ && !stop_) {
      id = b_.U8(pos);
      if (id == 0) break;
      const size_t size = Token(pos, id);
      if (size > length_ - pos) throw TTruncated{};
      pos += size;
    }
  } catch (const TTruncated&) {
    return Ascii(Format("Truncated ptg[%.2X]", id));
  }
  if (stack_.empty()) return u"[ERROR]";
  return stack_.back();
}

std::u16string TDecoder::String8(size_t at, size_t n) const {
  b_.Need(at, n);
  return CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(b_.At(at)), n), codePage_);
}

size_t TDecoder::Token(size_t at, uint8_t id) {
  if (id < kPtgClassBase) {
    switch (id) {
      case kPtgAdd:
      case kPtgSub:
      case kPtgMul:
      case kPtgDiv:
      case kPtgPower:
      case kPtgConcat:
      case kPtgLT:
      case kPtgLE:
      case kPtgEQ:
      case kPtgGE:
      case kPtgGT:
      case kPtgNE:
      case kPtgIsect:
      case kPtgUnion:
      case kPtgRange: {
        if (stack_.size() < 2) {
          Push(kValMissing);
          return 1;
        }
        std::u16string right = Pop();
        std::u16string left = Pop();
        left += BinaryOperatorText(id);
        Push(left + right);
        return 1;
      }
      case kPtgUplus:
        return 1;
      case kPtgUminus:
        Push(stack_.empty() ? kValMissing : u"-" + Pop());
        return 1;
      case kPtgPercent:
        Push(stack_.empty() ? kValMissing : Pop() + u"%");
        return 1;
      case kPtgParen:
        Push(u"(" + Pop() + u")");
        return 1;
      case kPtgMissArg:
        Push(std::u16string());
        return 1;
      case kPtgStr: {
        const size_t n = b_.U8(at + 1);
        if (!Biff8()) {
          Push(Quoted(String8(at + 2, n)));
          return 2 + n;
        }
        const bool wide = b_.U8(at + 2) != 0;
        const size_t bytes = wide ? 2 * n : n;
        b_.Need(at + 3, bytes);
        Push(Quoted(BiffCharsToWide(std::span<const uint8_t>(b_.At(at + 2), bytes + 1),
                                    static_cast<int>(n))));
        return 3 + bytes;
      }
      case kPtgExtended: {
        const uint8_t sub = b_.U8(at + 1);
        switch (sub) {
          case 0x01:
          case 0x02:
          case 0x03:
          case 0x0C:
          case 0x0D:
          case 0x0E:
          case 0x0F:
          case 0x10:
          case 0x1D:
            return 6;
          case 0x06:
          case 0x07:
            Push(Callback(kTextCellLabel, sheetIndex_, -1, b_.U8(at + 4), b_.U16(at + 2)));
            return 6;
          case 0x0A:
          case 0x0B:
            return 15;
          default:
            Push(Ascii(Format("Unknown eptg[%.2X]", sub)));
            return 2;
        }
      }
      case kPtgAttr: {
        const uint8_t bits = b_.U8(at + 1);
        const size_t size = v_ <= xvExcel21 ? 3 : 4;
        const unsigned data = v_ <= xvExcel21 ? b_.U8(at + 2) : b_.U16(at + 2);
        if (bits & kAttrChoose) {
          const size_t table = 2 * (static_cast<size_t>(data) + 1);
          b_.Need(at + size, table);
          return size + table;
        }
        if (bits & kAttrSum) Push(u"SUM(" + Pop() + u")");
        return size;
      }
      case kPtgSheet:
        if (Biff5Up()) break;
        inSheetBracket_ = true;
        return 11;
      case kPtgEndSheet:
        if (Biff5Up()) break;
        inSheetBracket_ = false;
        return 5;
      case kPtgErr:
        Push(ErrorCodeText(b_.U8(at + 1)));
        return 2;
      case kPtgBool:
        Push(b_.U8(at + 1) ? u"TRUE" : u"FALSE");
        return 2;
      case kPtgInt:
        Push(Ascii(std::to_string(b_.U16(at + 1))));
        return 3;
      case kPtgNum:
        Push(NumberText(b_.F64(at + 1), locale_));
        return 9;
      default:
        break;
    }
    stop_ = true;
    Push(Ascii(Format("Unknown ptg[%.2X]", id)));
    return 1;
  }
  if (id > kPtgLastClassVariant) {
    stop_ = true;
    Push(Ascii(Format("Unknown ptg[%.2X]", id)));
    return 1;
  }
  const uint8_t base = BasePtg(id);
  switch (base) {
    case kPtgArray:
      b_.Need(at, 8);
      Push(ArrayConstant());
      return 8;
    case kPtgFunc:
    case kPtgFuncVar:
      return Function(at, base);
    case kPtgName: {
      const uint16_t index = b_.U16(at + 1);
      if (Biff8()) {
        b_.Need(at, 5);
        Push(callback_ ? Callback(kTextDefinedName, sheetIndex_, index) : u"[EXTERNNAME]");
        return 5;
      }
      if (Biff5Up()) {
        b_.Need(at, 15);
        Push(Callback(kTextDefinedName, sheetIndex_, index));
        return 15;
      }
      b_.Need(at, 11);
      Push(inSheetBracket_ ? u"[EXTERNNAME]" : u"[NAME]");
      return 11;
    }
    case kPtgRef:
    case kPtgRefN:
      Push(Reference(at + 1, base == kPtgRefN));
      return Biff8() ? 5 : 4;
    case kPtgArea:
    case kPtgAreaN:
      Push(Area(at + 1, base == kPtgAreaN));
      return Biff8() ? 9 : 7;
    case kPtgMemArea:
    case kPtgMemErr:
    case kPtgMemNoMem: {
      // The sub-expression that follows is decoded in line; a BIFF8 memory area's rectangles
      // follow the array values after the tokens.
      b_.U16(at + 5);
      if (base == kPtgMemArea && Biff8()) {
        const size_t count = b_.U16(arrayPos_);
        b_.Need(arrayPos_ + 2, count * 8);
        arrayPos_ += 2 + count * 8;
      }
      return 7;
    }
    case kPtgMemFunc:
    case kPtgMemAreaN:
    case kPtgMemNoMemN:
      b_.U16(at + 1);
      return 3;
    case kPtgRefErr:
      b_.Need(at, Biff8() ? 5 : 4);
      Push(u"#REF!");
      return Biff8() ? 5 : 4;
    case kPtgAreaErr:
      b_.Need(at, Biff8() ? 9 : 7);
      Push(u"#REF!");
      return Biff8() ? 9 : 7;
    case kPtgNameX: {
      if (Biff8()) {
        const uint16_t ref = b_.U16(at + 1);
        const uint16_t index = b_.U16(at + 3);
        b_.Need(at, 7);
        Push(callback_ ? Callback(kTextRefIndex, ref, index) : u"[EXTERNNAME X]");
        return 7;
      }
      const auto sheet = static_cast<int16_t>(b_.U16(at + 1));
      const uint16_t index = b_.U16(at + 11);
      b_.Need(at, 25);
      Push(Callback(kTextExternName5, sheet, index, sheetIndex_));
      return 25;
    }
    case kPtgRef3d:
    case kPtgArea3d:
    case kPtgRefErr3d:
    case kPtgAreaErr3d: {
      const bool area = base == kPtgArea3d || base == kPtgAreaErr3d;
      const bool deleted = base == kPtgRefErr3d || base == kPtgAreaErr3d;
      if (Biff8()) {
        const size_t size = area ? 11 : 7;
        b_.Need(at, size);
        const uint16_t ref = b_.U16(at + 1);
        std::u16string prefix = callback_ ? Callback(kTextRefIndex, ref, -1) : u"[ExternSheet]";
        if (deleted)
          Push(prefix + u"#REF!");
        else
          Push(prefix + (area ? Area(at + 3, false) : Reference(at + 3, false)));
        return size;
      }
      const size_t size = area ? 21 : 18;
      b_.Need(at, size);
      const auto ext = static_cast<int16_t>(b_.U16(at + 1));
      const uint16_t first = b_.U16(at + 11);
      const uint16_t last = b_.U16(at + 13);
      std::u16string prefix;
      if (ext > 0) {
        // Another workbook: its EXTERNSHEET entry (1-based) names the file and the sheet.
        prefix = callback_ ? Callback(kTextRefIndex, ext, -1) : u"[ExternSheet]!";
        Push(prefix + (deleted ? u"#REF!"
                       : area  ? Area(at + 15, false)
                               : Reference(at + 15, false)));
        return size;
      }
      if (first == 0xFFFF || last == 0xFFFF)
        prefix += u"[DELETED]";
      else if (first == last)
        prefix += Callback(kTextSheetName, first, -1);
      else
        prefix += Callback(kTextSheetName, first, -1) + u":" + Callback(kTextSheetName, last, -1);
      if (deleted)
        Push(prefix + u"!#REF!");
      else
        Push(prefix + u"!" + (area ? Area(at + 15, false) : Reference(at + 15, false)));
      return size;
    }
    default:
      break;
  }
  stop_ = true;
  Push(Ascii(Format("Unknown ptg[%.2X]", id)));
  return 1;
}

void TDecoder::PushCall(std::u16string name, std::vector<std::u16string> args) {
  std::u16string text = std::move(name);
  text += u'(';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) text += list_;
    text += args[i];
  }
  text += u')';
  Push(std::move(text));
}

size_t TDecoder::Function(size_t at, uint8_t base) {
  const bool wideIndex = v_ >= xvExcel40;
  std::u16string name;
  int count = 0;
  size_t size;
  if (base == kPtgFunc) {
    size = wideIndex ? 3 : 2;
    const int index = wideIndex ? b_.U16(at + 1) : b_.U8(at + 1);
    const TFunctionInfo* f = FunctionByIndex(index);
    if (!f) {
      PushCall(Ascii(Format("?<%d>?", index)), PopArgs(1));
      return size;
    }
    name = f->Name;
    count = f->MacroOnly() ? MacroFixedArgs(index) : f->MinArgs;
  } else {
    size = wideIndex ? 4 : 3;
    count = b_.U8(at + 1) & 0x7F;
    if (Biff5Up()) {
      const uint16_t field = b_.U16(at + 2);
      name = field < kFunctionCount ? FunctionByIndex(field & 0x7FFF)->Name : u"1";
    } else {
      const int index = wideIndex ? b_.U16(at + 2) : b_.U8(at + 2);
      const TFunctionInfo* f = FunctionByIndex(index);
      name = f ? f->Name : u"1";
    }
  }
  std::vector<std::u16string> args = PopArgs(count);
  // Placeholder rows ("255" for user-defined and add-in functions): the first argument is the
  // function's name.
  if (!name.empty() && name[0] >= u'0' && name[0] <= u'9') {
    if (args.empty()) {
      name = kValMissing;
    } else {
      name = std::move(args.front());
      args.erase(args.begin());
    }
  }
  PushCall(std::move(name), std::move(args));
  return size;
}

std::u16string TDecoder::RefText(uint16_t rowField, uint16_t colField, bool relative) const {
  const bool relCol = colField & kRelColumn;
  const bool relRow = colField & kRelRow;
  int col = colField & 0xFF;
  int row = rowField;
  if (relative) {
    if (relCol) col = (baseCol_ + static_cast<int8_t>(colField & 0xFF)) & 0xFF;
    if (relRow) row = (baseRow_ + static_cast<int16_t>(rowField)) & 0xFFFF;
  }
  return CellRefText(col, row, !relCol, !relRow);
}

std::u16string TDecoder::Ref5Text(uint16_t rowField, uint8_t col, bool relative) const {
  const bool relCol = rowField & kRelColumn;
  const bool relRow = rowField & kRelRow;
  int row = rowField & kBiff5RowMask;
  int c = col;
  if (relative) {
    if (relRow) row = (baseRow_ + static_cast<int8_t>(rowField & 0xFF)) & 0xFFFF;
    if (relCol) c = (baseCol_ + static_cast<int8_t>(col)) & 0xFF;
  }
  return CellRefText(c, row, !relCol, !relRow);
}

std::u16string TDecoder::Reference(size_t at, bool relative) const {
  if (Biff8()) return RefText(b_.U16(at), b_.U16(at + 2), relative);
  return Ref5Text(b_.U16(at), b_.U8(at + 2), relative);
}

std::u16string TDecoder::Area(size_t at, bool relative) const {
  if (Biff8())
    return RefText(b_.U16(at), b_.U16(at + 4), relative) + u":" +
           RefText(b_.U16(at + 2), b_.U16(at + 6), relative);
  return Ref5Text(b_.U16(at), b_.U8(at + 4), relative) + u":" +
         Ref5Text(b_.U16(at + 2), b_.U8(at + 5), relative);
}

std::u16string TDecoder::ArrayConstant() {
  size_t p = arrayPos_;
  const int cols = b_.U8(p) + (Biff8() ? 1 : (b_.U8(p) == 0 ? 256 : 0));
  const int rows = b_.U16(p + 1) + 1;
  p += 3;
  std::u16string text = u"{";
  std::u16string bad;
  for (int r = 0; r < rows && bad.empty(); ++r) {
    if (r) text += FormulaRowSeparator(list_);
    for (int c = 0; c < cols; ++c) {
      if (c) text += list_;
      const uint8_t type = b_.U8(p);
      switch (type) {
        case kArrayEmpty:
          b_.Need(p, 9);
          p += 9;
          break;
        case kArrayNumber:
          text += NumberText(b_.F64(p + 1), locale_);
          p += 9;
          break;
        case kArrayString: {
          if (Biff8()) {
            const size_t n = b_.U16(p + 1);
            const size_t bytes = b_.U8(p + 3) ? 2 * n : n;
            b_.Need(p + 4, bytes);
            text += Quoted(BiffCharsToWide(std::span<const uint8_t>(b_.At(p + 3), bytes + 1),
                                           static_cast<int>(n)));
            p += 4 + bytes;
          } else {
            const size_t n = b_.U8(p + 1);
            text += Quoted(String8(p + 2, n));
            p += 2 + n;
          }
          break;
        }
        case kArrayBoolean:
          text += b_.U8(p + 1) ? u"TRUE" : u"FALSE";
          b_.Need(p, 9);
          p += 9;
          break;
        case kArrayError:
          text += ErrorCodeText(b_.U8(p + 1));
          b_.Need(p, 9);
          p += 9;
          break;
        default:
          bad = Ascii(Format("Bad element ID#%d in array", type));
          break;
      }
      if (!bad.empty()) break;
    }
  }
  arrayPos_ = p;
  if (!bad.empty()) return bad;
  return text + u"}";
}

bool IsIdentStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'\\' ||
         c >= 0x80;
}

bool IsIdentChar(char16_t c) {
  return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'.';
}

// "R", "C", "R1C1", "RC2" and the like: names Excel would read as R1C1 references.
bool LooksLikeR1C1(std::u16string_view s) {
  size_t i = 0;
  auto digits = [&] {
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i;
  };
  auto upper = [&](size_t k) { return static_cast<char16_t>(s[k] & ~0x20); };
  if (i < s.size() && upper(i) == u'R') {
    ++i;
    digits();
  }
  if (i < s.size() && upper(i) == u'C') {
    ++i;
    digits();
  }
  return i > 0 && i == s.size();
}

}  // namespace

char16_t FormulaListSeparator(const TLocaleSettings& locale) {
  const std::string& s = locale.ListSeparator;
  return s.size() == 1 ? static_cast<char16_t>(s[0]) : u',';
}

char16_t FormulaRowSeparator(char16_t listSeparator) {
  return listSeparator == u';' ? u'|' : u';';
}

char16_t FormulaDecimalSeparator(const TLocaleSettings& locale) {
  const std::string& s = locale.DecimalSeparator;
  return s.size() == 1 ? static_cast<char16_t>(s[0]) : u'.';
}

std::u16string QuoteSheetName(std::u16string_view name) {
  bool plain = !name.empty() && IsIdentStart(name[0]);
  for (char16_t c : name) plain = plain && IsIdentChar(c);
  TCellRef ref;
  const std::u16string upper = WideUpper(name);
  if (plain &&
      (ParseCellRef(upper, ref) || LooksLikeR1C1(name) || upper == u"TRUE" || upper == u"FALSE"))
    plain = false;
  if (plain) return std::u16string(name);
  std::u16string out = u"'";
  for (char16_t c : name) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out + u"'";
}

std::u16string SheetRangeText(std::u16string_view first, std::u16string_view last) {
  if (last.empty()) return QuoteSheetName(first);
  std::u16string joined = std::u16string(first) + u":" + std::u16string(last);
  if (QuoteSheetName(first) == first && QuoteSheetName(last) == last) return joined;
  return QuoteSheetName(joined);
}

std::u16string DecodeFormulaTokens(TExcelVersion version, std::span<const uint8_t> buffer,
                                   size_t length, int sheetIndex, int baseCol, int baseRow,
                                   const TFormulaTextCallback* callback,
                                   const TLocaleSettings& locale, int codePage) {
  if (length > buffer.size()) length = buffer.size();
  return TDecoder(version, buffer, length, sheetIndex, baseCol, baseRow, callback, locale, codePage)
      .Run();
}

}  // namespace xls
