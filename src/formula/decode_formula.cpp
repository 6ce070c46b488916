/*
 * Turns a BIFF formula token stream into formula text by replaying it on a stack of texts.
 * TDecoder::Run sizes each token with TokenSize, checks that it fits, and hands it to Token, which
 * pushes operand texts and pops them for operators and function calls. Reads go through
 * TTokenBytes, whose failures throw TTruncated and end the run with a "Truncated ptg" text. Array
 * constant values and BIFF8 memory-area rectangles are read from a second position, arrayPos_,
 * which starts at the end of the tokens and moves forward in token order. Names, sheet prefixes
 * and labels come from the optional callback. The separators and sheet-name quoting defined here
 * are also used by the encoder.
 */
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
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

constexpr char16_t kValMissing[] = u"<Val missing>";
constexpr char16_t kRefError[] = u"#REF!";
// BIFF5 3-D references: the sheet number of a deleted sheet.
constexpr uint16_t kBiff5DeletedSheet = 0xFFFF;

// A token that runs past the end of its buffer.
struct TTruncated {};

// Bounds-checked reads at offsets of one buffer.
class TTokenBytes {
 public:
  explicit TTokenBytes(std::span<const uint8_t> b) : b_(b) {}
  // Throws TTruncated unless n bytes from at lie inside the buffer; the test is written as n >
  // size - at so that at + n can not overflow.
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
  // Unchecked: callers call Need for the whole range first, as Chars, String8 and ArrayConstant
  // do.
  const uint8_t* At(size_t at) const { return b_.data() + at; }
  // The bytes from `at` to `end` (the end of the tokens).
  std::span<const uint8_t> Span(size_t at, size_t end) const {
    // Run calls this with end = length, so TokenSize sees the bytes from the token to the end of
    // the tokens, never the array values after them.
    Need(at, end - at);
    return b_.subspan(at, end - at);
  }

 private:
  std::span<const uint8_t> b_;
};

// Widens each byte to one UTF-16 unit; used for ASCII texts such as the Format messages and digit
// strings.
std::u16string Ascii(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// The General-format text of v, with the locale's separators, as UTF-16.
std::u16string NumberText(double v, const TLocaleSettings& locale) {
  return Utf8ToUtf16(GeneralText(v, locale));
}

// A string constant as typed: in double quotes, inner quotes doubled.
std::u16string Quoted(std::u16string_view s) {
  // For example He said "hi" becomes "He said ""hi""", the form a formula reads back as the same
  // string.
  std::u16string out = u"\"";
  for (char16_t c : s) {
    out += c;
    if (c == u'"') out += u'"';
  }
  out += u'"';
  return out;
}

// One decoding pass: construct it, then call Run once; the stack, arrayPos_ and the two flags
// carry the state from token to token.
class TDecoder {
 public:
  // An empty std::function counts as no callback, so Callback only has to test the pointer;
  // arrayPos_ starts at length, where the BIFF8 array values begin.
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
  // Excel 97 and later use the BIFF8 layouts; Biff5Up also admits Excel 5.0.
  bool Biff8() const { return v_ >= xvExcel97; }
  bool Biff5Up() const { return v_ >= xvExcel50; }
  // Without a callback every lookup gives the empty text, so names and BIFF5 sheet prefixes then
  // drop out of the result.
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
    // Fills from the back: with stack [x, a, b, c] and n = 3 the result is {a, b, c}, and x stays
    // on the stack.
    std::vector<std::u16string> args(static_cast<size_t>(n));
    for (int i = n - 1; i >= 0; --i) args[static_cast<size_t>(i)] = Pop();
    return args;
  }
  // Decodes the token at `at`, whose size (TokenSize) lies within the tokens.
  void Token(size_t at, uint8_t id);
  void Function(size_t at, uint8_t base);
  void Unknown(uint8_t id);
  void PushCall(std::u16string name, std::vector<std::u16string> args);
  std::u16string Reference(size_t at, bool relative) const;
  std::u16string Area(size_t at, bool relative) const;
  // One end of a reference: its cell (relative parts resolved) and which parts are absolute.
  struct TEnd {
    int Col, Row;
    bool AbsCol, AbsRow;
  };
  TEnd RefEnd(uint16_t rowField, uint16_t colField, bool relative) const;
  TEnd Ref5End(uint16_t rowField, uint8_t col, bool relative) const;
  std::u16string ArrayConstant();
  std::u16string String8(size_t at, size_t n) const;
  std::u16string Chars(size_t at, size_t n, bool wide) const;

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

// Steps through the tokens until the length is used up, a zero id is read, or an unknown token
// sets stop_; the text left on top of the stack is the formula, and any deeper entries are
// dropped.
std::u16string TDecoder::Run() {
  size_t pos = 0;
  uint8_t id = 0;
  try {
    while (pos < length_ && !stop_) {
      id = b_.U8(pos);
      // A zero id ends the stream before the length runs out.
      if (id == 0) break;
      // TokenSize reports the two failure sizes kTokenCut and kTokenUnknown; any other value is
      // the byte count of the token.
      const int size = TokenSize(b_.Span(pos, length_), v_);
      if (size == kTokenCut) throw TTruncated{};
      if (size == kTokenUnknown) {
        // An unknown natural-language sub-code is named and stepped over with its sub-code.
        if (id == kPtgExtended && Biff8()) {
          Push(Ascii(Format("Unknown eptg[%.2X]", b_.U8(pos + 1))));
          pos += 2;
          continue;
        }
        Unknown(id);
        break;
      }
      // A size past the remaining length counts as truncation, so Token may read anywhere within
      // the size.
      if (static_cast<size_t>(size) > length_ - pos) throw TTruncated{};
      Token(pos, id);
      pos += static_cast<size_t>(size);
    }
  } catch (const TTruncated&) {
    // id is the last token read; for example, a string token cut short gives its own id in hex.
    return Ascii(Format("Truncated ptg[%.2X]", id));
  }
  // Nothing was pushed, for example when the tokens are only attributes or memory-area headers.
  if (stack_.empty()) return u"[ERROR]";
  return stack_.back();
}

void TDecoder::Unknown(uint8_t id) {
  // stop_ ends Run's loop after this token; the message is left on top of the stack and so becomes
  // the whole result.
  stop_ = true;
  Push(Ascii(Format("Unknown ptg[%.2X]", id)));
}

std::u16string TDecoder::Chars(size_t at, size_t n, bool wide) const {
  // Wide text holds n little-endian 16-bit units; narrow text holds one byte per unit, and each
  // byte is widened as it is.
  b_.Need(at, wide ? 2 * n : n);
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = wide ? GetU16(b_.At(at + 2 * i)) : b_.At(at)[i];
  return out;
}

std::u16string TDecoder::String8(size_t at, size_t n) const {
  b_.Need(at, n);
  // BIFF5 and older string bytes, converted with the workbook's code page.
  return CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(b_.At(at)), n), codePage_);
}

void TDecoder::Token(size_t at, uint8_t id) {
  // Ids below kPtgClassBase are operators and fixed constants; the rest are operand tokens.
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
        // With one operand or none, a placeholder is pushed and the operand is left in place, so
        // the stack grows instead of the decode failing.
        if (stack_.size() < 2) {
          Push(kValMissing);
          return;
        }
        // Right is on top: for A1-B1 the stack holds A1 then B1, and the text is rebuilt as A1-B1.
        std::u16string right = Pop();
        std::u16string left = Pop();
        left += BinaryOperatorText(id);
        Push(left + right);
        return;
      }
      case kPtgUplus:
        Push(stack_.empty() ? kValMissing : u"+" + Pop());
        return;
      case kPtgUminus:
        Push(stack_.empty() ? kValMissing : u"-" + Pop());
        return;
      case kPtgPercent:
        Push(stack_.empty() ? kValMissing : Pop() + u"%");
        return;
      case kPtgParen:
        // On an empty stack this gives (<Val missing>).
        Push(u"(" + Pop() + u")");
        return;
      case kPtgMissArg:
        // An empty text, so a skipped argument shows as nothing between separators.
        Push(std::u16string());
        return;
      case kPtgStr: {
        // The character count is at +1. BIFF8 then has a flags byte at +2 and the characters at
        // +3; older layouts have the code-page bytes at +2.
        const size_t n = b_.U8(at + 1);
        if (!Biff8()) {
          Push(Quoted(String8(at + 2, n)));
          return;
        }
        Push(Quoted(Chars(at + 3, n, (b_.U8(at + 2) & kSSTWide) != 0)));
        return;
      }
      case kPtgExtended: {
        const uint8_t sub = b_.U8(at + 1);
        // Natural-language row and column labels; the other sub-codes give no text.
        if (sub == 0x06 || sub == 0x07)
          Push(Callback(kTextCellLabel, sheetIndex_, -1, b_.U8(at + 4), b_.U16(at + 2)));
        return;
      }
      case kPtgAttr:
        // A choose is stepped over with its jump table; a sum with one argument shows as SUM.
        if ((b_.U8(at + 1) & (kAttrChoose | kAttrSum)) == kAttrSum) Push(u"SUM(" + Pop() + u")");
        // Every other attribute token leaves the stack as it is.
        return;
      case kPtgSheet:
        // inSheetBracket_ marks the tokens between kPtgSheet and kPtgEndSheet; only the pre-BIFF5
        // name case reads it.
        inSheetBracket_ = true;
        return;
      case kPtgEndSheet:
        inSheetBracket_ = false;
        return;
      case kPtgErr:
        Push(ErrorCodeText(b_.U8(at + 1)));
        return;
      case kPtgBool:
        Push(b_.U8(at + 1) ? u"TRUE" : u"FALSE");
        return;
      case kPtgInt:
        // An unsigned 16-bit integer, 0 to 65535.
        Push(Ascii(std::to_string(b_.U16(at + 1))));
        return;
      case kPtgNum:
        Push(NumberText(b_.F64(at + 1), locale_));
        return;
      default:
        // Among them the array member (0x01) and table (0x02) tokens.
        Unknown(id);
        return;
    }
  }
  // Operand tokens are switched on BasePtg(id), so each case below covers the class variants of
  // one id.
  const uint8_t base = BasePtg(id);
  switch (base) {
    case kPtgArray:
      // The token itself holds no values; they come from the block at arrayPos_.
      Push(ArrayConstant());
      return;
    case kPtgFunc:
    case kPtgFuncVar:
      Function(at, base);
      return;
    case kPtgName: {
      if (Biff8()) {
        const uint16_t index = b_.U16(at + 1);
        // The BIFF8 name index is 1-based, the way the encoder writes it.
        Push(callback_ ? Callback(kTextDefinedName, sheetIndex_, index) : u"[EXTERNNAME]");
      } else if (Biff5Up()) {
        Push(Callback(kTextDefinedName, sheetIndex_, b_.U16(at + 1)));
      } else {
        // Before BIFF5 no index is read; the text only tells external names from local ones by the
        // sheet bracket.
        Push(inSheetBracket_ ? u"[EXTERNNAME]" : u"[NAME]");
      }
      return;
    }
    case kPtgRef:
    case kPtgRefN:
      Push(Reference(at + 1, base == kPtgRefN));
      return;
    case kPtgArea:
    case kPtgAreaN:
      Push(Area(at + 1, base == kPtgAreaN));
      return;
    case kPtgMemArea:
      // The sub-expression that follows is decoded in line; a BIFF8 memory area's rectangles
      // follow the array values after the tokens.
      if (Biff8()) {
        // The rectangle count at arrayPos_ is followed by 8 bytes per rectangle; they are skipped
        // so that the next array constant reads its own values.
        const size_t count = b_.U16(arrayPos_);
        b_.Need(arrayPos_ + 2, count * 8);
        arrayPos_ += 2 + count * 8;
      }
      return;
    case kPtgMemErr:
    case kPtgMemNoMem:
    case kPtgMemFunc:
    case kPtgMemAreaN:
    case kPtgMemNoMemN:
      // No text; Run steps over these by their size and decodes the tokens that follow as usual.
      return;
    case kPtgRefErr:
    case kPtgAreaErr:
      Push(u"#REF!");
      return;
    case kPtgNameX: {
      if (Biff8()) {
        const uint16_t ref = b_.U16(at + 1);
        // BIFF8 layout: the reference index at +1 and the 1-based name index at +3.
        const uint16_t index = b_.U16(at + 3);
        Push(callback_ ? Callback(kTextRefIndex, ref, index, sheetIndex_) : u"[EXTERNNAME X]");
        return;
      }
      // BIFF5 layout: a signed sheet index at +1 and the name index at +11.
      const auto sheet = static_cast<int16_t>(b_.U16(at + 1));
      const uint16_t index = b_.U16(at + 11);
      Push(Callback(kTextExternName5, sheet, index, sheetIndex_));
      return;
    }
    case kPtgRef3d:
    case kPtgArea3d:
    case kPtgRefErr3d:
    case kPtgAreaErr3d: {
      const bool area = base == kPtgArea3d || base == kPtgAreaErr3d;
      const bool deleted = base == kPtgRefErr3d || base == kPtgAreaErr3d;
      if (Biff8()) {
        const uint16_t ref = b_.U16(at + 1);
        // The callback's prefix carries its closing "!", so the cell or area text is appended
        // directly.
        std::u16string prefix = callback_ ? Callback(kTextRefIndex, ref, -1) : u"[ExternSheet]";
        // A reference to a deleted sheet is the error alone.
        if (prefix == kRefError)
          Push(kRefError);
        else if (deleted)
          Push(prefix + u"#REF!");
        else
          Push(prefix + (area ? Area(at + 3, false) : Reference(at + 3, false)));
        return;
      }
      // BIFF5 layout: a signed EXTERNSHEET index at +1, the first and last sheet at +11 and +13,
      // and the cell or area at +15.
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
        return;
      }
      // If either end is the deleted-sheet number, the whole reference becomes #REF!.
      if (first == kBiff5DeletedSheet || last == kBiff5DeletedSheet) {
        Push(kRefError);  // a deleted sheet
        return;
      }
      // One sheet gives Sheet1!A1; a range gives Sheet1:Sheet3!A1.
      if (first == last)
        prefix += Callback(kTextSheetName, first, -1);
      else
        prefix += Callback(kTextSheetName, first, -1) + u":" + Callback(kTextSheetName, last, -1);
      if (deleted)
        Push(prefix + u"!#REF!");
      else
        Push(prefix + u"!" + (area ? Area(at + 15, false) : Reference(at + 15, false)));
      return;
    }
    default:
      Unknown(id);
      return;
  }
}

// With list_ ',' the name SUM and args {A1, B2} give SUM(A1,B2); no args give SUM().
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

void TDecoder::Function(size_t at, uint8_t base) {
  // Excel 4.0 and later store the function index in 16 bits, older versions in 8.
  const bool wideIndex = v_ >= xvExcel40;
  std::u16string name;
  int count = 0;
  if (base == kPtgFunc) {
    const int index = wideIndex ? b_.U16(at + 1) : b_.U8(at + 1);
    const TFunctionInfo* f = FunctionByIndex(index);
    if (!f) {
      // An index outside the table consumes one operand and shows its number, e.g. ?<400>?(A1).
      PushCall(Ascii(Format("?<%d>?", index)), PopArgs(1));
      return;
    }
    name = f->Name;
    // A fixed-argument function pops as many operands as its table row fixes; macro-only rows take
    // their count from MacroFixedArgs.
    count = f->MacroOnly() ? MacroFixedArgs(index) : f->MinArgs;
  } else {
    // The low 7 bits hold the argument count; the top bit is masked off.
    count = b_.U8(at + 1) & 0x7F;
    if (Biff5Up()) {
      const uint16_t field = b_.U16(at + 2);
      // Indexes at or past kFunctionCount get the placeholder name "1", which is handled below
      // like a user-defined function.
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
    // With no arguments there is no name either, so the call shows as <Val missing>().
    if (args.empty()) {
      name = kValMissing;
    } else {
      // For example, stack [MyFunc, 1, 2] with count 3 gives MyFunc(1,2).
      name = std::move(args.front());
      args.erase(args.begin());
    }
  }
  PushCall(std::move(name), std::move(args));
}

// BIFF8: the column field holds the column in its low 8 bits and the relative flags above them. A
// relative token stores signed offsets, wrapped into 0..255 columns and 0..65535 rows; with base
// column 3 and low byte 0xFE (-2) the column is 1.
TDecoder::TEnd TDecoder::RefEnd(uint16_t rowField, uint16_t colField, bool relative) const {
  const bool relCol = colField & kRelColumn;
  const bool relRow = colField & kRelRow;
  int col = colField & 0xFF;
  int row = rowField;
  if (relative) {
    if (relCol) col = (baseCol_ + static_cast<int8_t>(colField & 0xFF)) & 0xFF;
    if (relRow) row = (baseRow_ + static_cast<int16_t>(rowField)) & 0xFFFF;
  }
  return {col, row, !relCol, !relRow};
}

// BIFF5: the flags sit in the row field and the column is one byte. A relative row offset is the
// signed low byte of the row field, so base row 10 and low byte 0xFB (-5) give row 5.
TDecoder::TEnd TDecoder::Ref5End(uint16_t rowField, uint8_t col, bool relative) const {
  const bool relCol = rowField & kRelColumn;
  const bool relRow = rowField & kRelRow;
  int row = rowField & kBiff5RowMask;
  int c = col;
  if (relative) {
    if (relRow) row = (baseRow_ + static_cast<int8_t>(rowField & 0xFF)) & 0xFFFF;
    if (relCol) c = (baseCol_ + static_cast<int8_t>(col)) & 0xFF;
  }
  return {c, row, !relCol, !relRow};
}

std::u16string TDecoder::Reference(size_t at, bool relative) const {
  const TEnd e = Biff8() ? RefEnd(b_.U16(at), b_.U16(at + 2), relative)
                         : Ref5End(b_.U16(at), b_.U8(at + 2), relative);
  return CellRefText(e.Col, e.Row, e.AbsCol, e.AbsRow);
}

std::u16string TDecoder::Area(size_t at, bool relative) const {
  // BIFF8 area layout: first row, last row, first column field, last column field. BIFF5 has two
  // row fields and then two column bytes at +4 and +5.
  const TEnd a = Biff8() ? RefEnd(b_.U16(at), b_.U16(at + 4), relative)
                         : Ref5End(b_.U16(at), b_.U8(at + 4), relative);
  const TEnd b = Biff8() ? RefEnd(b_.U16(at + 2), b_.U16(at + 6), relative)
                         : Ref5End(b_.U16(at + 2), b_.U8(at + 5), relative);
  // Whole rows ("1:3") and whole columns ("A:C") as Excel shows them; rows when both.
  const int lastRow = Biff8() ? kMaxRow : kBiff5RowMask;
  auto rowText = [](const TEnd& e) {
    return (e.AbsRow ? u"$" : u"") + Ascii(std::to_string(e.Row + 1));
  };
  auto colText = [](const TEnd& e) {
    std::u16string t = CellRefText(e.Col, 0, e.AbsCol, false);
    return t.substr(0, t.size() - 1);  // without the row "1"
  };
  // This test runs first, so an area over every column and every row shows as rows; columns 0 to
  // kMaxCol over rows 0 to 2 give 1:3.
  if (a.Col == 0 && b.Col == kMaxCol) return rowText(a) + u":" + rowText(b);
  // lastRow depends on the layout, so a BIFF5 column area ends at kBiff5RowMask.
  if (a.Row == 0 && b.Row == lastRow) return colText(a) + u":" + colText(b);
  return CellRefText(a.Col, a.Row, a.AbsCol, a.AbsRow) + u":" +
         CellRefText(b.Col, b.Row, b.AbsCol, b.AbsRow);
}

std::u16string TDecoder::ArrayConstant() {
  size_t p = arrayPos_;
  // BIFF8 stores the counts less one; older layouts the counts (0 columns meaning 256).
  const int cols = b_.U8(p) + (Biff8() ? 1 : (b_.U8(p) == 0 ? 256 : 0));
  const int rows = b_.U16(p + 1) + (Biff8() ? 1 : 0);
  // The 3-byte header has been passed; the values follow row by row.
  p += 3;
  std::u16string text = u"{";
  std::u16string bad;
  for (int r = 0; r < rows && bad.empty(); ++r) {
    if (r) text += FormulaRowSeparator(list_);
    for (int c = 0; c < cols; ++c) {
      if (c) text += list_;
      const uint8_t type = b_.U8(p);
      switch (type) {
        // Empty, boolean and error values fill 9 bytes: the type byte and 8 value bytes.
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
            // A BIFF8 string value holds a 16-bit count, a flags byte whose nonzero value means
            // 2-byte characters, and then the characters; BiffCharsToWide gets the flags byte
            // together with the characters.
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
          // An unknown type stops both loops. The message replaces the whole constant, and
          // arrayPos_ still moves to where reading stopped.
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

// Characters that may start an unquoted sheet name; any unit from 0x80 up is allowed.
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
  // Clears bit 0x20, which folds ASCII lower case to upper case.
  auto upper = [&](size_t k) { return static_cast<char16_t>(s[k] & ~0x20); };
  if (i < s.size() && upper(i) == u'R') {
    ++i;
    digits();
  }
  if (i < s.size() && upper(i) == u'C') {
    ++i;
    digits();
  }
  // Something must match and nothing may follow it: "RC" and "R1C12" count, while "" and "R1X" do
  // not.
  return i > 0 && i == s.size();
}

}  // namespace

char16_t FormulaListSeparator(const TLocaleSettings& locale) {
  const std::string& s = locale.ListSeparator;
  // Only a one-byte setting is used; a longer or empty one falls back to ','.
  return s.size() == 1 ? static_cast<char16_t>(s[0]) : u',';
}

char16_t FormulaRowSeparator(char16_t listSeparator) {
  // A semicolon list separator would clash with the usual row separator, so rows then use '|'.
  return listSeparator == u';' ? u'|' : u';';
}

char16_t FormulaDecimalSeparator(const TLocaleSettings& locale) {
  const std::string& s = locale.DecimalSeparator;
  return s.size() == 1 ? static_cast<char16_t>(s[0]) : u'.';
}

std::u16string QuoteSheetName(std::u16string_view name) {
  // Plain means an identifier that does not read as a cell reference, an R1C1 reference or a
  // boolean. Data stays as it is, while A1, R2C3 and True get apostrophes; an empty name becomes
  // ''.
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
  // Jan and Mar give Jan:Mar; Jan and My Sheet give 'Jan:My Sheet', with one pair of apostrophes
  // around both names.
  if (QuoteSheetName(first) == first && QuoteSheetName(last) == last) return joined;
  return QuoteSheetName(joined);
}

std::u16string DecodeFormulaTokens(TExcelVersion version, std::span<const uint8_t> buffer,
                                   size_t length, int sheetIndex, int baseCol, int baseRow,
                                   const TFormulaTextCallback* callback,
                                   const TLocaleSettings& locale, int codePage) {
  // A length past the buffer is cut down to the buffer, so no bytes outside it are ever read as
  // tokens.
  if (length > buffer.size()) length = buffer.size();
  return TDecoder(version, buffer, length, sheetIndex, baseCol, baseRow, callback, locale, codePage)
      .Run();
}

}  // namespace xls
