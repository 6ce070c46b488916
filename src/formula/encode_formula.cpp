/*
 * Turns formula text into BIFF8 tokens in two passes. TParser reads the text by recursive descent,
 * one method per precedence level from comparisons down to primaries, into a tree of TNode whose
 * constants and references already hold their token bytes. Emit then writes the tree in reverse
 * Polish order and adds the operand class each consumer expects to reference and function ids.
 * Array constant values go to a separate block that TEncodeFormula keeps in extra_, and a 3-D
 * reference into this workbook records its sheet position through the lastSheet_ reference. Names,
 * external references and add-in functions are resolved through the TEncodeLookups callbacks;
 * every error is raised through Fail or Raise with a message.
 */
#include "formula/encode_formula.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formula/decode_formula.h"
#include "formula/function_table.h"
#include "formula/ptg.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

// The longest run of leading + and - signs that Unary accepts.
constexpr int kMaxUnarySigns = 63;
// The longest string constant in UTF-16 units, since the token stores its length in one byte.
constexpr size_t kMaxStringChars = 255;
// The largest value written as a 16-bit integer token; any other value becomes an 8-byte number.
constexpr int kMaxIntConstant = 0xFFFF;
// Excel's longest formula text.
constexpr size_t kMaxFormulaChars = 8192;
// An array constant holds at most 256 columns and 65536 rows (the counts of its value block).
constexpr size_t kMaxArrayColumns = 256;
constexpr size_t kMaxArrayRows = 65536;
constexpr size_t kArrayTokenSize = 8;  // the identifier and 7 unused bytes
// Expressions inside expressions (parentheses, arguments): the parser recurses once for each.
constexpr int kMaxNesting = 256;
// Levels of the parsed tree (a chain of 1+1+...+1 counts one a term): the writer recurses once
// for each.
constexpr int kMaxTreeDepth = 2048;

struct TNode;
using TNodePtr = std::unique_ptr<TNode>;

// A parsed formula: constants and references carry their token bytes (references with the
// reference-class id; the class is chosen when the tree is written).
struct TNode {
  enum TKind {
    nkConst,
    nkRef,
    nkFunc,
    nkUserFunc,
    nkUnary,
    nkBinary,
    nkParen,
    nkPercent,
    nkMissArg,
    nkArray  // an array constant: Token is its token, Values its value block
  };
  TKind Kind;
  Bytes Token;
  Bytes Values;
  // The operator id of nkUnary and nkBinary nodes.
  uint8_t Op = 0;
  // The function table index of an nkFunc node.
  int Func = 0;
  int Depth = 1;  // levels of the tree from this node down
  // Operands in text order; the first kid of an nkUserFunc node is the token that names the
  // function.
  std::vector<TNodePtr> Kids;
};

TNodePtr MakeNode(TNode::TKind kind) {
  auto n = std::make_unique<TNode>();
  n->Kind = kind;
  return n;
}

// The reference class adds nothing, so the ids stored in nodes are the reference forms.
uint8_t ClassOffset(TOperandClass c) {
  switch (c) {
    case ocValue:
      return kPtgValueClass;
    case ocArray:
      return kPtgArrayClass;
    default:
      return 0;
  }
}

uint16_t ColumnField(const TCellRef& r) {
  // $A1 gives column 0 with only the relative-row flag set; A$1 sets only the relative-column
  // flag.
  return static_cast<uint16_t>(r.Col | (r.AbsCol ? 0 : kRelColumn) | (r.AbsRow ? 0 : kRelRow));
}

// Characters that may occur in a reference, name or function name outside quotes; '!', ':', '['
// and ']' let one run hold its sheet, range and workbook parts.
bool IsOperandChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'.' || c == u'$' || c == u'!' || c == u':' || c == u'\\' || c == u'[' ||
         c == u']' || c == u'?' || c >= 0x80;
}

std::u16string Trim(std::u16string_view s) {
  // Only spaces are trimmed, not line breaks.
  size_t a = 0, b = s.size();
  while (a < b && s[a] == u' ') ++a;
  while (b > a && s[b - 1] == u' ') --b;
  return std::u16string(s.substr(a, b - a));
}

// 'It''s' → It's; a name without apostrophes stays as it is.
std::u16string Unquote(std::u16string_view s) {
  if (s.size() < 2 || s.front() != u'\'' || s.back() != u'\'') return std::u16string(s);
  std::u16string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out += s[i];
    if (s[i] == u'\'' && i + 2 < s.size() && s[i + 1] == u'\'') ++i;
  }
  return out;
}

// One end of a whole column ("$A") or row ("$3"): its letters or digits after an optional "$".
bool ParseLine(std::u16string_view t, bool column, int& at, bool& abs) {
  // A column is 1 or 2 upper-case letters and a row up to 5 digits. "AB" gives 1*26+2 = 28, so
  // index 27; row "0" gives -1 and fails.
  abs = !t.empty() && t[0] == u'$';
  if (abs) t.remove_prefix(1);
  if (t.empty() || t.size() > (column ? 2u : 5u)) return false;
  int v = 0;
  for (char16_t c : t) {
    if (column ? !(c >= u'A' && c <= u'Z') : !(c >= u'0' && c <= u'9')) return false;
    v = column ? v * 26 + (c - u'A' + 1) : v * 10 + (c - u'0');
  }
  at = v - 1;
  return at >= 0 && at <= (column ? kMaxCol : kMaxRow);
}

// Whole columns ("A:C", "$A:$A") or rows ("3:5", "$1:$1"), upper case, as an area.
bool ParseWholeArea(std::u16string_view text, TCellRef& a, TCellRef& b) {
  // Tried as columns first, then as rows: "A:C" gives columns 0 to 2 over rows 0 to kMaxRow, and
  // "3:5" gives rows 2 to 4 over columns 0 to kMaxCol.
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos) return false;
  const std::u16string_view first = text.substr(0, colon), last = text.substr(colon + 1);
  for (bool column : {true, false}) {
    int from = 0, to = 0;
    bool absFrom = false, absTo = false;
    if (!ParseLine(first, column, from, absFrom) || !ParseLine(last, column, to, absTo)) continue;
    if (column) {
      a = {from, 0, absFrom, false};
      b = {to, kMaxRow, absTo, false};
    } else {
      a = {0, from, false, absFrom};
      b = {kMaxCol, to, false, absTo};
    }
    return true;
  }
  return false;
}

// Parses one formula text. lastSheet receives the position of this workbook's sheet named by a 3-D
// reference, and the separators come in from TEncodeFormula.
class TParser {
 public:
  TParser(std::u16string_view text, const TEncodeLookups& lookups, int& lastSheet, char16_t list,
          char16_t decimal)
      : t_(text), lookups_(lookups), lastSheet_(lastSheet), list_(list), decimal_(decimal) {}

  TNodePtr Parse() {
    TNodePtr n = Expression();
    // A list of references at the top (a name's several areas): their union.
    while (IsReference(*n) && Take(std::u16string(1, list_))) {
      TNodePtr next = Expression();
      if (!IsReference(*next)) Fail("A list joins references only");
      n = Binary(kPtgUnion, std::move(n), std::move(next));
    }
    Spaces();
    if (p_ < t_.size()) Fail(Format("Unexpected text %s", Utf16ToUtf8(t_.substr(p_)).c_str()));
    return n;
  }

  [[noreturn]] void Fail(const std::string& message) const {
    // The formula and the message are separated by a carriage return.
    Raise("Error in formula " + Utf16ToUtf8(t_) + "\r" + message);
  }

 private:
  // Blanks, line feeds and carriage returns are skipped; Intersection checks for a bare space
  // before calling this.
  void Spaces() {
    while (p_ < t_.size() && (t_[p_] == u' ' || t_[p_] == u'\n' || t_[p_] == u'\r')) ++p_;
  }
  bool At(std::u16string_view s) {
    // Skips whitespace first, so Take accepts its string after blanks.
    Spaces();
    return t_.substr(p_, s.size()) == s;
  }
  bool Take(std::u16string_view s) {
    if (!At(s)) return false;
    p_ += s.size();
    return true;
  }
  // Makes kid a child of parent, keeping the tree within the depth the writer can walk.
  void Adopt(TNode& parent, TNodePtr kid) {
    // Depth is one more than the deepest kid. Exceeding kMaxTreeDepth fails here, before Emit's
    // recursion could go that deep.
    parent.Depth = std::max(parent.Depth, kid->Depth + 1);
    parent.Kids.push_back(std::move(kid));
    if (parent.Depth > kMaxTreeDepth)
      Fail(Format("Formula is nested more than %d levels deep", kMaxTreeDepth));
  }
  TNodePtr Binary(uint8_t op, TNodePtr l, TNodePtr r) {
    TNodePtr n = MakeNode(TNode::nkBinary);
    n->Op = op;
    Adopt(*n, std::move(l));
    Adopt(*n, std::move(r));
    return n;
  }

  TNodePtr Expression() {  // comparisons
    // TLevel undoes the increment on every exit, including when Fail throws.
    struct TLevel {
      int& Depth;
      ~TLevel() { --Depth; }
    } level{++depth_};
    if (depth_ > kMaxNesting)
      Fail(Format("Formula is nested more than %d levels deep", kMaxNesting));
    TNodePtr l = Concat();
    for (;;) {
      uint8_t op;
      // The two-character operators are tried before "<", ">" and "=", which would otherwise take
      // just their first character.
      if (Take(u"<>"))
        op = kPtgNE;
      else if (Take(u"<="))
        op = kPtgLE;
      else if (Take(u">="))
        op = kPtgGE;
      else if (Take(u"="))
        op = kPtgEQ;
      else if (Take(u"<"))
        op = kPtgLT;
      else if (Take(u">"))
        op = kPtgGT;
      else
        return l;
      l = Binary(op, std::move(l), Concat());
    }
  }
  // Precedence, lowest first: comparisons, &, + and -, * and /, ^, %, unary signs, intersection.
  // Each level is left-associative, so 2^3^2 is (2^3)^2.
  TNodePtr Concat() {
    TNodePtr l = Additive();
    while (Take(u"&")) l = Binary(kPtgConcat, std::move(l), Additive());
    return l;
  }
  TNodePtr Additive() {
    TNodePtr l = Multiplicative();
    for (;;) {
      if (Take(u"+"))
        l = Binary(kPtgAdd, std::move(l), Multiplicative());
      else if (Take(u"-"))
        l = Binary(kPtgSub, std::move(l), Multiplicative());
      else
        return l;
    }
  }
  TNodePtr Multiplicative() {
    TNodePtr l = Power();
    for (;;) {
      if (Take(u"*"))
        l = Binary(kPtgMul, std::move(l), Power());
      else if (Take(u"/"))
        l = Binary(kPtgDiv, std::move(l), Power());
      else
        return l;
    }
  }
  TNodePtr Power() {
    TNodePtr l = Percent();
    while (Take(u"^")) l = Binary(kPtgPower, std::move(l), Percent());
    return l;
  }
  TNodePtr Percent() {
    TNodePtr n = Unary();
    while (Take(u"%")) {
      TNodePtr p = MakeNode(TNode::nkPercent);
      Adopt(*p, std::move(n));
      n = std::move(p);
    }
    return n;
  }
  // Signs bind tighter than ^ here, so -2^2 becomes (-2)^2.
  TNodePtr Unary() {
    std::vector<uint8_t> signs;
    for (;;) {
      if (Take(u"-"))
        signs.push_back(kPtgUminus);
      else if (Take(u"+"))
        signs.push_back(kPtgUplus);
      else
        break;
    }
    if (static_cast<int>(signs.size()) > kMaxUnarySigns) Fail("To many unary operators");
    TNodePtr n = Intersection();
    // The sign nearest the operand applies first.
    for (auto s = signs.rbegin(); s != signs.rend(); ++s) {
      TNodePtr u = MakeNode(TNode::nkUnary);
      u->Op = *s;
      Adopt(*u, std::move(n));
      n = std::move(u);
    }
    return n;
  }

  static bool IsReference(const TNode& n) {
    return n.Kind == TNode::nkRef || n.Kind == TNode::nkParen ||
           (n.Kind == TNode::nkBinary &&
            (n.Op == kPtgRange || n.Op == kPtgUnion || n.Op == kPtgIsect));
  }
  // References separated by blanks: their intersection.
  TNodePtr Intersection() {
    TNodePtr n = Primary();
    // Only a space right after the reference can start an intersection, and only if what follows
    // the blanks can begin a reference. Otherwise p_ goes back and the blanks are left for the
    // caller, as in A1 + B1.
    while (IsReference(*n) && p_ < t_.size() && t_[p_] == u' ') {
      const size_t save = p_;
      Spaces();
      const char16_t c = p_ < t_.size() ? t_[p_] : 0;
      if (!(c == u'$' || c == u'\'' || c == u'(' || c == u'_' || (c >= u'A' && c <= u'Z') ||
            (c >= u'a' && c <= u'z') || c >= 0x80)) {
        p_ = save;
        break;
      }
      n = Binary(kPtgIsect, std::move(n), Primary());
    }
    return n;
  }

  TNodePtr Primary() {
    Spaces();
    if (p_ >= t_.size()) Fail("Operand missing at the end");
    const char16_t c = t_[p_];
    if (c == u'(') {
      ++p_;
      TNodePtr inner = Expression();
      // Inside parentheses the list separator joins references (union).
      while (Take(std::u16string(1, list_)))
        inner = Binary(kPtgUnion, std::move(inner), Expression());
      if (!Take(u")")) Fail("Closing parenthesis missing");
      TNodePtr n = MakeNode(TNode::nkParen);
      Adopt(*n, std::move(inner));
      return n;
    }
    if (c == u'{') return ArrayConstant();
    if (c == u'"') return String();
    if (c == u'#') return ErrorConstant();
    if ((c >= u'0' && c <= u'9') || c == u'$') {
      // Whole rows: "3:5", "$1:$1".
      size_t e = p_;
      while (e < t_.size() && (t_[e] == u'$' || t_[e] == u':' || (t_[e] >= u'0' && t_[e] <= u'9')))
        ++e;
      TCellRef a, b;
      // The run must end where an operand ends and must form a row area, so 3:5 is taken here,
      // while 3.5 or 35 falls through to Number.
      if ((e == t_.size() || !IsOperandChar(t_[e])) &&
          ParseWholeArea(t_.substr(p_, e - p_), a, b) && a.Col == 0 && b.Col == kMaxCol) {
        p_ = e;
        return AreaNode(kPtgArea, a, b, {});
      }
    }
    // A number may also start with '.' or with the locale's decimal separator followed by a digit,
    // e.g. ,5 where the separator is ','.
    if ((c >= u'0' && c <= u'9') || c == u'.' ||
        (c == DecimalSeparator() && p_ + 1 < t_.size() && t_[p_ + 1] >= u'0' && t_[p_ + 1] <= u'9'))
      return Number();
    // An apostrophe starts a quoted sheet name; any other character outside IsOperandChar can not
    // begin an operand.
    if (c != u'\'' && !IsOperandChar(c))
      Fail(Format("Unexpected text %s", Utf16ToUtf8(t_.substr(p_)).c_str()));
    return Operand();
  }

  char16_t DecimalSeparator() const { return decimal_; }

  // {1,2;3,4}: rows of numbers, strings, booleans and errors, each row as long as the first.
  TNodePtr ArrayConstant() {
    const size_t start = p_;
    ++p_;  // "{"
    const char16_t rowSeparator = FormulaRowSeparator(list_);
    ByteWriter values;
    size_t cols = 0, rows = 0, inRow = 0;
    auto bad = [&](const char* why) {
      Fail(Format("Invalid array constant %s: %s", Utf16ToUtf8(t_.substr(start)).c_str(), why));
    };
    for (;;) {
      Spaces();
      ArrayValue(values, bad);
      ++inRow;
      Spaces();
      if (p_ >= t_.size()) bad("the closing brace is missing");
      const char16_t c = t_[p_++];
      if (c == list_) continue;
      if (c != rowSeparator && c != u'}') bad("a value must be followed by a separator");
      // The first row fixes the column count, and every later row must match it.
      if (rows == 0) cols = inRow;
      if (inRow != cols) bad("its rows differ in length");
      ++rows;
      inRow = 0;
      // These limits keep cols - 1 within one byte and rows - 1 within 16 bits.
      if (cols > kMaxArrayColumns || rows > kMaxArrayRows) bad("it is too large");
      if (c == u'}') break;
    }
    TNodePtr n = MakeNode(TNode::nkArray);
    // The 8-byte token holds only the id, and Emit adds the class. {1,2;3,4} with ',' as the list
    // separator gives a block with the counts less one (1 and 1) followed by four number values.
    n->Token = Bytes(kArrayTokenSize, 0);
    n->Token[0] = kPtgArray;
    ByteWriter block;
    block.U8(static_cast<uint8_t>(cols - 1));
    block.U16(static_cast<uint16_t>(rows - 1));
    block.Append(values.Buffer());
    n->Values = std::move(block.Buffer());
    return n;
  }

  // One value of an array constant: a number (with its sign), a string, TRUE, FALSE or an error.
  template <class Bad>
  void ArrayValue(ByteWriter& out, Bad bad) {
    if (p_ >= t_.size()) bad("a value is missing");
    const char16_t c = t_[p_];
    if (c == u'"') {
      const TNodePtr s = String();
      // Reuses String's token: the count is at byte 1 and the UTF-16 characters start at byte 3.
      const size_t n = s->Token[1];
      out.U8(kArrayString);
      out.U16(static_cast<uint16_t>(n));
      // Flags byte 1: the characters are stored as 2-byte units.
      out.U8(1);
      out.Append(s->Token.data() + 3, 2 * n);
      return;
    }
    if (c == u'#') {
      const TNodePtr e = ErrorConstant();
      out.U8(kArrayError);
      out.U8(e->Token[1]);
      // Seven zero bytes pad the error code, as they do the boolean, to the 8-byte value size.
      out.Append(Bytes(7, 0));
      return;
    }
    const size_t start = p_;
    // Signs and the decimal separator belong to the word, so -1.5 reads as one number.
    while (p_ < t_.size() && (IsOperandChar(t_[p_]) || t_[p_] == u'+' || t_[p_] == u'-' ||
                              t_[p_] == DecimalSeparator()))
      ++p_;
    const std::u16string word = WideUpper(t_.substr(start, p_ - start));
    if (word == u"TRUE" || word == u"FALSE") {
      out.U8(kArrayBoolean);
      out.U8(word == u"TRUE" ? 1 : 0);
      out.Append(Bytes(7, 0));
      return;
    }
    std::string ascii;
    for (char16_t ch : word) {
      // The locale's separator becomes '.', and any non-ASCII unit becomes '?', which makes strtod
      // stop short so the value fails.
      if (ch == DecimalSeparator())
        ascii += '.';
      else if (ch < 0x80)
        ascii += static_cast<char>(ch);
      else
        ascii += '?';
    }
    char* end = nullptr;
    const double v = std::strtod(ascii.c_str(), &end);
    // The whole word must be consumed; hexadecimal floats and NAN and INF spellings are rejected
    // by their letters.
    if (ascii.empty() || end != ascii.c_str() + ascii.size() ||
        ascii.find_first_of("xXpPnNiI") != std::string::npos)
      bad("a value is not a number, string, boolean or error");
    out.U8(kArrayNumber);
    out.F64(v);
  }

  TNodePtr String() {
    const size_t start = p_;
    std::u16string s;
    ++p_;
    for (;;) {
      if (p_ >= t_.size())
        Fail(
            Format("Missing quote characther in string %s", Utf16ToUtf8(t_.substr(start)).c_str()));
      if (t_[p_] == u'"') {
        // A doubled quote inside the string stands for one quote character.
        if (p_ + 1 < t_.size() && t_[p_ + 1] == u'"') {
          s += u'"';
          p_ += 2;
          continue;
        }
        ++p_;
        break;
      }
      s += t_[p_++];
    }
    if (s.size() > kMaxStringChars) Fail("Strings can have max 255 characthers");
    TNodePtr n = MakeNode(TNode::nkConst);
    ByteWriter w;
    // Token: the id, the character count, flags 1 (2-byte characters), then the characters.
    w.U8(kPtgStr);
    w.U8(static_cast<uint8_t>(s.size()));
    w.U8(1);
    for (char16_t ch : s) w.U16(ch);
    n->Token = w.Buffer();
    return n;
  }

  TNodePtr ErrorConstant() {
    static constexpr uint8_t kCodes[] = {0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};
    for (uint8_t code : kCodes) {
      const std::u16string text = ErrorCodeText(code);
      // The text is upper-cased before the comparison, so error constants match in any letter
      // case.
      if (WideUpper(t_.substr(p_, text.size())) == text) {
        p_ += text.size();
        TNodePtr n = MakeNode(TNode::nkConst);
        n->Token = {kPtgErr, code};
        return n;
      }
    }
    // The message shows the constant up to the end of its operand characters.
    size_t e = p_ + 1;
    while (e < t_.size() && IsOperandChar(t_[e])) ++e;
    Fail(Format("Invalid constant %s", Utf16ToUtf8(t_.substr(p_, e - p_)).c_str()));
  }

  TNodePtr Number() {
    const size_t start = p_;
    std::string ascii;
    const char16_t dec = DecimalSeparator();
    while (p_ < t_.size()) {
      const char16_t c = t_[p_];
      // Letters and other operand characters are collected too, so 12ab is read whole and then
      // rejected instead of stopping at 12.
      if ((c >= u'0' && c <= u'9') || IsOperandChar(c)) {
        // An exponent may carry its own sign, which would otherwise end the number as an operator,
        // as in 1E-3.
        if (c == u'E' || c == u'e') {
          ascii += 'E';
          ++p_;
          if (p_ < t_.size() && (t_[p_] == u'+' || t_[p_] == u'-'))
            ascii += static_cast<char>(t_[p_++]);
          continue;
        }
        ascii += c == dec ? '.' : (c < 0x80 ? static_cast<char>(c) : '?');
        ++p_;
      } else if (c == dec) {
        ascii += '.';
        ++p_;
      } else {
        break;
      }
    }
    char* end = nullptr;
    const double v = std::strtod(ascii.c_str(), &end);
    if (ascii.empty() || end != ascii.c_str() + ascii.size() ||
        ascii.find_first_of("xXpP") != std::string::npos)
      Fail(Format("Invalid constant %s", Utf16ToUtf8(t_.substr(start, p_ - start)).c_str()));
    TNodePtr n = MakeNode(TNode::nkConst);
    ByteWriter w;
    // Whole numbers from 0 to 65535 get the 3-byte integer token: 42 is written as an integer, 1.5
    // and 70000 as 8-byte numbers. No negative value reaches this point, because signs are parsed
    // as unary operators.
    if (v >= 0 && v <= kMaxIntConstant && v == static_cast<double>(static_cast<int>(v))) {
      w.U8(kPtgInt);
      w.U16(static_cast<uint16_t>(v));
    } else {
      w.U8(kPtgNum);
      w.F64(v);
    }
    n->Token = w.Buffer();
    return n;
  }

  // A run of reference, name or function-name characters with quoted sheet names in it.
  std::u16string OperandRun() {
    // Stops at the first character that is neither an operand character nor inside apostrophes.
    // Inside them '' stands for one apostrophe, and an unterminated quote fails.
    const size_t start = p_;
    while (p_ < t_.size()) {
      const char16_t c = t_[p_];
      if (c == u'\'') {
        ++p_;
        while (p_ < t_.size()) {
          if (t_[p_] == u'\'') {
            if (p_ + 1 < t_.size() && t_[p_ + 1] == u'\'') {
              p_ += 2;
              continue;
            }
            break;
          }
          ++p_;
        }
        if (p_ >= t_.size()) Fail("Enclosing characther ' missing");
        ++p_;
      } else if (IsOperandChar(c)) {
        ++p_;
      } else {
        break;
      }
    }
    return std::u16string(t_.substr(start, p_ - start));
  }

  TNodePtr Operand() {
    const std::u16string run = OperandRun();
    const bool hasBang = run.find(u'!') != std::u16string::npos;
    const size_t end = p_;
    Spaces();
    // A run without '!' followed by "(" is a function call, and blanks before "(" are allowed.
    // Otherwise p_ returns to the end of the run so that a blank can still mean intersection.
    if (!hasBang && p_ < t_.size() && t_[p_] == u'(') return Call(WideUpper(run));
    p_ = end;
    if (hasBang) return External(run);
    return Simple(run);
  }

  // A reference, a boolean or a defined name; two of them joined by ":" make a range.
  TNodePtr Simple(const std::u16string& run) {
    const std::u16string upper = WideUpper(run);
    TCellRef a, b;
    // Areas and whole columns or rows are tried before single cells, and single cells before
    // booleans.
    if (ParseAreaRef(upper, a, b) || ParseWholeArea(upper, a, b))
      return AreaNode(kPtgArea, a, b, {});
    if (ParseCellRef(upper, a)) return RefNode(kPtgRef, a, {});
    if (upper == u"TRUE" || upper == u"FALSE") {
      TNodePtr n = MakeNode(TNode::nkConst);
      n->Token = {kPtgBool, static_cast<uint8_t>(upper == u"TRUE")};
      return n;
    }
    const size_t colon = upper.find(u':');
    // A run with a colon that is not an area, such as A1:Total, becomes a range of its two sides,
    // each parsed again.
    if (colon != std::u16string::npos && colon > 0 && colon + 1 < upper.size())
      return Binary(kPtgRange, Simple(run.substr(0, colon)), Simple(run.substr(colon + 1)));
    // The lookup gives 0-based name indexes; NameNode stores them 1-based.
    const int name = lookups_.Name ? lookups_.Name(upper) : -1;
    if (name < 0) Fail("Unknown name " + Utf16ToUtf8(upper));
    return NameNode(name);
  }

  static TNodePtr NameNode(int name) {
    // Token: the id, the 1-based name index and two zero bytes; as an nkRef it takes its class
    // from the context in Emit.
    TNodePtr n = MakeNode(TNode::nkRef);
    ByteWriter w;
    w.U8(kPtgName);
    w.U16(static_cast<uint16_t>(name + 1));
    w.U16(0);
    n->Token = w.Buffer();
    return n;
  }

  // Token: the id, the prefix (the 3-D reference index), the row and the column field; AreaNode
  // writes both rows before both column fields.
  static TNodePtr RefNode(uint8_t id, const TCellRef& r, const Bytes& prefix) {
    TNodePtr n = MakeNode(TNode::nkRef);
    ByteWriter w;
    w.U8(id);
    w.Append(prefix);
    w.U16(static_cast<uint16_t>(r.Row));
    w.U16(ColumnField(r));
    n->Token = w.Buffer();
    return n;
  }
  static TNodePtr AreaNode(uint8_t id, const TCellRef& a, const TCellRef& b, const Bytes& prefix) {
    TNodePtr n = MakeNode(TNode::nkRef);
    ByteWriter w;
    w.U8(id);
    w.Append(prefix);
    w.U16(static_cast<uint16_t>(a.Row));
    w.U16(static_cast<uint16_t>(b.Row));
    w.U16(ColumnField(a));
    w.U16(ColumnField(b));
    n->Token = w.Buffer();
    return n;
  }

  // [path[file]]sheet!target, the sheet name possibly in apostrophes.
  TNodePtr External(const std::u16string& run) {
    std::u16string rest = run;
    std::u16string path, file;
    bool quotedPrefix = false;
    const size_t open = rest.find(u'[');
    const size_t bang = rest.rfind(u'!');
    // A '[' before the last '!' introduces a path and a workbook file name.
    if (open != std::u16string::npos && open < bang) {
      path = Trim(rest.substr(0, open));
      // A leading apostrophe quotes the whole path[file]sheet part: 'C:\Docs\[Book.xls]Sheet 1'!A1
      // gives path C:\Docs\, file Book.xls and sheet Sheet 1.
      if (!path.empty() && path[0] == u'\'') {
        path.erase(0, 1);
        quotedPrefix = true;
      }
      const size_t close = rest.find(u']', open);
      if (close == std::u16string::npos) Fail("Enclosing characther ] missing");
      file = Trim(rest.substr(open + 1, close - open - 1));
      if (file.empty()) Fail("Invalid filename " + Utf16ToUtf8(file));
      rest = rest.substr(close + 1);
    }
    const size_t at = rest.rfind(u'!');
    std::u16string sheet = Trim(rest.substr(0, at));
    // Only the closing apostrophe is left on the sheet here, and doubled apostrophes inside it are
    // undone.
    if (quotedPrefix) {
      if (!sheet.empty() && sheet.back() == u'\'') sheet.pop_back();
      std::u16string plain;
      for (size_t i = 0; i < sheet.size(); ++i) {
        plain += sheet[i];
        if (sheet[i] == u'\'' && i + 1 < sheet.size() && sheet[i + 1] == u'\'') ++i;
      }
      sheet = plain;
    } else {
      sheet = Unquote(sheet);
    }
    const std::u16string target = WideUpper(rest.substr(at + 1));
    TCellRef a, b;
    enum { kCell, kArea, kName } kind;
    if (ParseAreaRef(target, a, b) || ParseWholeArea(target, a, b))
      kind = kArea;
    else if (ParseCellRef(target, a))
      kind = kCell;
    else
      kind = kName;
    // Without a workbook, a name target is a sheet-level name, looked up as SHEET!NAME in upper
    // case.
    if (kind == kName && path.empty() && file.empty()) {
      // A name that belongs to a sheet of this workbook.
      const int name = lookups_.Name ? lookups_.Name(WideUpper(sheet) + u"!" + target) : -1;
      if (name < 0) Fail("Unknown name " + Utf16ToUtf8(WideUpper(run)));
      return NameNode(name);
    }
    int position = -1, refIndex = -1;
    // The External lookup fills position and refIndex; a failed lookup or a negative position
    // counts as an unknown name. The target is passed only for names.
    if (!lookups_.External ||
        !lookups_.External(path, file, kind == kName ? std::u16string_view(target) : u"", sheet,
                           position, refIndex) ||
        position < 0)
      Fail("Unknown name " + Utf16ToUtf8(WideUpper(run)));
    ByteWriter prefix;
    prefix.U16(static_cast<uint16_t>(refIndex));
    if (kind == kName) {
      TNodePtr n = MakeNode(TNode::nkRef);
      ByteWriter w;
      w.U8(kPtgNameX);
      w.U16(static_cast<uint16_t>(refIndex));
      // NameX token: the reference index, the 1-based name position and two zero bytes.
      w.U16(static_cast<uint16_t>(position + 1));
      w.U16(0);
      n->Token = w.Buffer();
      return n;
    }
    // Only a reference into this workbook records its sheet position.
    if (path.empty() && file.empty()) lastSheet_ = position;
    return kind == kArea ? AreaNode(kPtgArea3d, a, b, prefix.Buffer())
                         : RefNode(kPtgRef3d, a, prefix.Buffer());
  }

  TNodePtr Call(const std::u16string& name) {
    const size_t start = p_;
    ++p_;  // "("
    std::vector<TNodePtr> args;
    // F() has no arguments. A separator or ")" where an argument should start gives a missing
    // argument, so IF(A1,,2) has three arguments.
    if (!Take(u")")) {
      for (;;) {
        Spaces();
        if (At(std::u16string(1, list_)) || At(u")"))
          args.push_back(MakeNode(TNode::nkMissArg));
        else
          args.push_back(Expression());
        if (Take(std::u16string(1, list_))) continue;
        if (Take(u")")) break;
        Fail("Closing paranthese missing in function");
      }
    }
    const int index = FunctionIndexByName(name);
    if (index >= 0) {
      int minArgs = 0, maxArgs = 0;
      // A macro-only function is accepted only where WorksheetMacroRow allows it on a worksheet.
      if (FunctionByIndex(index)->MacroOnly() && !WorksheetMacroRow(index, minArgs, maxArgs))
        Fail("Invalid function name " + Utf16ToUtf8(name));
      TNodePtr n = MakeNode(TNode::nkFunc);
      n->Func = index;
      for (TNodePtr& a : args) Adopt(*n, std::move(a));
      return n;
    }
    // A user-defined function is a defined name (a macro) or a name of an add-in.
    int refIndex = 0, nameIndex = 0;
    // Defined names are tried before add-in functions.
    const int defined = lookups_.Name ? lookups_.Name(name) : -1;
    if (defined >= 0 ||
        (lookups_.AddInFunction && lookups_.AddInFunction(name, refIndex, nameIndex))) {
      TNodePtr n = MakeNode(TNode::nkUserFunc);
      TNodePtr nameNode = MakeNode(TNode::nkRef);
      ByteWriter w;
      if (defined >= 0) {
        w.U8(kPtgName);
        w.U16(static_cast<uint16_t>(defined + 1));
        w.U16(0);
      } else {
        w.U8(kPtgNameX);
        w.U16(static_cast<uint16_t>(refIndex));
        w.U16(static_cast<uint16_t>(nameIndex));
        w.U16(0);
      }
      nameNode->Token = w.Buffer();
      Adopt(*n, std::move(nameNode));
      for (TNodePtr& a : args) Adopt(*n, std::move(a));
      return n;
    }
    // The message appends the upper-cased argument text to the function name.
    Fail("Unknown name " + Utf16ToUtf8(name) +
         Utf16ToUtf8(WideUpper(t_.substr(start, p_ - start))));
  }

  std::u16string_view t_;
  const TEncodeLookups& lookups_;
  // Set by External; this is the same int as TEncodeFormula's lastSheetIndex_.
  int& lastSheet_;
  char16_t list_;
  char16_t decimal_;
  // The read position in t_.
  size_t p_ = 0;
  int depth_ = 0;  // expressions being parsed, one inside the other
};

// Writes the tree in reverse Polish order; `context` is the class the consumer expects.
void Emit(const TNode& n, TOperandClass context, ByteWriter& out, ByteWriter& extra) {
  // Operators and value parameters want values, or arrays inside an array context.
  const TOperandClass operand = context == ocArray ? ocArray : ocValue;
  switch (n.Kind) {
    case TNode::nkArray: {
      // A constant, never a reference; its values follow the tokens in the order of the tokens.
      Bytes t = n.Token;
      // Value context gives the value class; reference and array contexts both give the array
      // class.
      t[0] = static_cast<uint8_t>(t[0] + ClassOffset(context == ocValue ? ocValue : ocArray));
      out.Append(t);
      extra.Append(n.Values);
      return;
    }
    case TNode::nkConst:
      out.Append(n.Token);
      return;
    case TNode::nkRef: {
      Bytes t = n.Token;
      // In reference context a reference keeps its stored id, since ClassOffset adds nothing
      // there.
      t[0] = static_cast<uint8_t>(t[0] + ClassOffset(context));
      out.Append(t);
      return;
    }
    case TNode::nkMissArg:
      out.U8(kPtgMissArg);
      return;
    case TNode::nkUnary:
    case TNode::nkPercent:
      Emit(*n.Kids[0], operand, out, extra);
      out.U8(n.Kind == TNode::nkPercent ? kPtgPercent : n.Op);
      return;
    case TNode::nkBinary:
      // Range, union and intersection take references on both sides, whatever the context.
      if (n.Op == kPtgUnion || n.Op == kPtgRange || n.Op == kPtgIsect) {
        Emit(*n.Kids[0], ocReference, out, extra);
        Emit(*n.Kids[1], ocReference, out, extra);
        out.U8(n.Op);
        return;
      }
      Emit(*n.Kids[0], operand, out, extra);
      Emit(*n.Kids[1], operand, out, extra);
      out.U8(n.Op);
      return;
    case TNode::nkParen:
      // Parentheses pass the context through unchanged.
      Emit(*n.Kids[0], context, out, extra);
      out.U8(kPtgParen);
      return;
    case TNode::nkFunc:
    case TNode::nkUserFunc: {
      const int index = n.Kind == TNode::nkFunc ? n.Func : kUserFunctionIndex;
      const TFunctionInfo& f = *FunctionByIndex(index);
      for (size_t i = 0; i < n.Kids.size(); ++i) {
        // A user-defined function's first kid, its name, is a reference; the other parameters take
        // the classes the table gives, counted without that name.
        TOperandClass c =
            n.Kind == TNode::nkUserFunc && i == 0
                ? ocReference
                : f.ParamClass(static_cast<int>(n.Kind == TNode::nkUserFunc ? i - 1 : i));
        if (context == ocArray && c == ocValue) c = ocArray;
        Emit(*n.Kids[i], c, out, extra);
      }
      // A function that returns a reference takes the context's class; any other function returns
      // a value unless it sits in an array context.
      const TOperandClass own = context == ocArray             ? ocArray
                                : f.ReturnClass == ocReference ? context
                                                               : ocValue;
      int minArgs = f.MinArgs, maxArgs = f.MaxArgs;
      if (f.MacroOnly()) WorksheetMacroRow(index, minArgs, maxArgs);
      // Fixed-count built-ins use kPtgFunc with a 16-bit index. Variable ones, and every
      // user-defined call under kUserFunctionIndex, use kPtgFuncVar with the argument count first;
      // a user-defined call with two arguments has count 3, its name included.
      if (n.Kind == TNode::nkFunc && minArgs == maxArgs) {
        out.U8(static_cast<uint8_t>(kPtgFunc + ClassOffset(own)));
        out.U16(static_cast<uint16_t>(index));
      } else {
        out.U8(static_cast<uint8_t>(kPtgFuncVar + ClassOffset(own)));
        out.U8(static_cast<uint8_t>(n.Kids.size()));
        out.U16(static_cast<uint16_t>(index));
      }
      return;
    }
  }
}

}  // namespace

TEncodeFormula::TEncodeFormula(TEncodeLookups lookups, const TLocaleSettings& locale)
    : lookups_(std::move(lookups)),
      list_(FormulaListSeparator(locale)),
      decimal_(FormulaDecimalSeparator(locale)) {}

size_t TEncodeFormula::Encode(std::u16string_view text, uint8_t* buffer, size_t capacity) {
  // Both are reset on every call, so neither keeps values from a previous formula.
  lastSheetIndex_ = -1;
  extra_.clear();
  // A text of only spaces gives no tokens and no error.
  if (Trim(text).empty()) return 0;
  // The length is counted in UTF-16 units, before any parsing.
  if (text.size() > kMaxFormulaChars)
    Raise(Format("Formula is longer than %zu characters", kMaxFormulaChars));
  TParser parser(text, lookups_, lastSheetIndex_, list_, decimal_);
  TNodePtr tree = parser.Parse();
  ByteWriter out, extra;
  // The top of a formula is written in value context.
  Emit(*tree, ocValue, out, extra);
  extra_ = std::move(extra.Buffer());
  const Bytes& tokens = out.Buffer();
  // Only the tokens are checked against capacity; the array values in extra_ are not counted.
  if (tokens.size() > capacity) Raise("Formula buffer overflow.");
  if (!tokens.empty()) std::memcpy(buffer, tokens.data(), tokens.size());
  return tokens.size();
}

Bytes TEncodeFormula::Encode(std::u16string_view text, size_t capacity) {
  Bytes out(capacity);
  // The vector is allocated at full capacity and then cut to the tokens written, which is zero for
  // an empty formula.
  out.resize(Encode(text, out.data(), capacity));
  return out;
}

}  // namespace xls
