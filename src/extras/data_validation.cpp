/*
 * Reads and writes a sheet's data validations. ReadGroup takes the DVAL body, then each DV record,
 * decoding its option word into type, style, operator and options, followed by four texts, two
 * token formulas and the areas. Right after reading, each validation keeps both its raw DV body
 * and the body the model would build from it; Write sends the raw body back for as long as the
 * model still builds those same bytes. Setters mark a validation changed, so that
 * OptionWordToWrite rebuilds the modelled bits. Formulas are turned into text relative to the
 * first area's top-left cell, and literal lists are stored with NUL separators but shown with
 * commas.
 */
#include "extras/data_validation.h"

#include <algorithm>

#include "extras/rule_records.h"
#include "formula/ptg.h"
#include "platform/error.h"
#include "platform/record_cursor.h"
#include "extras/extras_records.h"

namespace xls {

namespace {

// Option word bits of the four options, in the order of TValidationOption.
constexpr uint32_t kOptionBits[] = {kDvAllowEmpty, kDvSuppressDropDown, kDvShowPrompt,
                                    kDvShowError};
// Bits cleared and rebuilt from the properties when a validation changed; every other bit,
// kDvExplicitList included, is kept from the word as read.
constexpr uint32_t kRebuiltBits = kDvTypeMask | kDvStyleMask | kDvAllowEmpty | kDvSuppressDropDown |
                                  kDvShowPrompt | kDvShowError | kDvOperatorMask;
// The separator of a literal list's items: NUL in the file, a comma in the text.
constexpr char16_t kListSeparatorStored = 0;
constexpr char16_t kListSeparatorShown = u',';
// Longest text of a DV written (Excel's limit for the messages).
constexpr size_t kMaxDvText = 255;
// A string token: id, character count, option byte, characters.
constexpr size_t kStrTokenHead = 3;

// Space and every control character, NUL included, count as blank.
bool Blank(char16_t c) {
  return c <= u' ';
}

// An all-blank text gives first at end and last at begin, so it comes back empty; u" ab " gives
// u"ab".
std::u16string Trimmed(const std::u16string& s) {
  const auto first = std::find_if_not(s.begin(), s.end(), Blank);
  const auto last = std::find_if_not(s.rbegin(), s.rend(), Blank).base();
  return first < last ? std::u16string(first, last) : std::u16string();
}

// A DV text: character count, option byte, characters. A count of 0 has its option byte too
// (Excel writes an empty text as one NUL character; other writers write count 0 and the byte).
std::u16string ReadDvText(TRecordCursor& r) {
  // Excel's one-NUL empty text reads back empty because Trimmed drops the NUL as a blank.
  const uint16_t count = r.U16();
  const uint8_t flags = r.U8();
  if (flags > kCharsWide) Raise("Unhandled string in DV");
  return count == 0 ? std::u16string() : Trimmed(r.Chars(count, flags & kCharsWide));
}

void WriteDvText(ByteWriter& w, std::u16string_view text) {
  // Texts longer than 255 characters are cut; kept texts are always written as 16-bit characters,
  // so any char16_t fits.
  text = text.substr(0, std::min(text.size(), kMaxDvText));
  if (text.empty()) {
    // Excel's empty text: one NUL character.
    w.U16(1);
    w.U8(0);
    w.U8(0);
    return;
  }
  w.U16(static_cast<uint16_t>(text.size()));
  w.U8(kCharsWide);
  for (char16_t c : text) w.U16(c);
}

// The characters of a formula that is one string token, else false.
bool SingleString(const Bytes& tokens, std::u16string& chars) {
  // Exactly one string token and nothing after it: an 8-bit "a,b" needs 3 + 3 = 6 bytes, a 16-bit
  // one 3 + 6 = 9; any other size fails.
  if (tokens.size() < kStrTokenHead || tokens[0] != kPtgStr) return false;
  const size_t n = tokens[1];
  const bool wide = tokens[2] & kCharsWide;
  if (tokens.size() != kStrTokenHead + n * (wide ? 2 : 1)) return false;
  chars.clear();
  for (size_t k = 0; k < n; ++k)
    chars += wide ? static_cast<char16_t>(GetU16(tokens.data() + kStrTokenHead + 2 * k))
                  : static_cast<char16_t>(tokens[kStrTokenHead + k]);
  return true;
}

// Replaces a character in the one string token of a formula (the separator of a literal list's
// items: as the file keeps it or as the text shows it).
void ReplaceInString(Bytes& tokens, char16_t from, char16_t to) {
  // Callers check SingleString first, so the head and characters are in range here; the indexes
  // are not checked.
  const size_t n = tokens[1];
  const bool wide = tokens[2] & kCharsWide;
  for (size_t k = 0; k < n; ++k) {
    if (wide) {
      uint8_t* p = tokens.data() + kStrTokenHead + 2 * k;
      if (GetU16(p) == from) PutU16(p, to);
    } else if (tokens[kStrTokenHead + k] == from) {
      tokens[kStrTokenHead + k] = static_cast<uint8_t>(to);
    }
  }
}

}  // namespace

// TDataValidation

void TDataValidation::SetValidationType(TValidationType v) {
  type_ = v;
  // For a list, a formula 1 that is already one string gets its commas turned into NULs: "a,b"
  // becomes "a\0b".
  if (v == vtList) {
    optionWord_ |= kDvExplicitList;
    // A literal list set before the type keeps its items apart as the file does.
    std::u16string chars;
    if (SingleString(formula1_, chars)) ReplaceInString(formula1_, kListSeparatorShown, 0);
  } else {
    optionWord_ &= ~kDvExplicitList;
  }
  // Makes OptionWordToWrite rebuild the word on the next write.
  changed_ = true;
}

void TDataValidation::SetValidationStyle(TValidationStyle v) {
  style_ = v;
  changed_ = true;
}

void TDataValidation::SetValidationOperator(TValidationOperator v) {
  operator_ = v;
  changed_ = true;
}

void TDataValidation::SetOptions(TValidationOptions v) {
  options_ = v;
  changed_ = true;
}

void TDataValidation::SetFormula1(Bytes tokens) {
  formula1_ = std::move(tokens);
  changed_ = true;
}

void TDataValidation::SetFormula2(Bytes tokens) {
  formula2_ = std::move(tokens);
  changed_ = true;
}

// Only the first area counts, not the range enclosing all areas; (0, 0) without areas.
void TDataValidation::BaseCell(int& col, int& row) const {
  col = row = 0;
  if (areas_.Empty()) return;
  col = areas_[0].Col1;
  row = areas_[0].Row1;
}

std::u16string TDataValidation::Expression(const Bytes& tokens, bool first) const {
  // An empty formula shows as empty text.
  if (tokens.empty()) return {};
  std::u16string chars;
  // Only formula 1 of a word with the literal-list bit is shown as a list: stored a\0b"c shows as
  // "a,b""c", with NULs as commas and quotes doubled.
  if (first && (optionWord_ & kDvExplicitList) && SingleString(tokens, chars)) {
    std::u16string text = u"\"";
    for (char16_t c : chars) {
      if (c == kListSeparatorStored) c = kListSeparatorShown;
      text += c;
      if (c == u'"') text += c;
    }
    return text + u"\"";
  }
  // Decoding needs the owner's sheet, which Validations and FindValidations set; without it this
  // raises.
  TSheet* sheet = owner_->Sheet();
  if (!sheet) Raise("Validation without a sheet");
  int col, row;
  BaseCell(col, row);
  return DecodeSheetFormula(*sheet, tokens, col, row);
}

std::u16string TDataValidation::Expression1() const {
  return Expression(formula1_, true);
}

std::u16string TDataValidation::Expression2() const {
  return Expression(formula2_, false);
}

Bytes TDataValidation::EncodeExpression(std::u16string_view text, bool first) {
  TSheet* sheet = owner_->Sheet();
  if (!sheet) Raise("Validation without a sheet");
  int col, row;
  BaseCell(col, row);
  Bytes tokens = EncodeSheetFormula(*sheet, text, col, row, kDvFormulaCapacity);
  std::u16string chars;
  // The list test uses type_, not the option bit: with vtList, the text "\"a,b\"" encodes as one
  // string token whose comma becomes NUL.
  if (first && type_ == vtList && SingleString(tokens, chars))
    ReplaceInString(tokens, kListSeparatorShown, kListSeparatorStored);
  return tokens;
}

void TDataValidation::SetExpression1(std::u16string_view text) {
  SetFormula1(EncodeExpression(text, true));
}

void TDataValidation::SetExpression2(std::u16string_view text) {
  SetFormula2(EncodeExpression(text, false));
}

uint32_t TDataValidation::OptionWordToWrite() {
  // An unchanged validation gives back the word as read, unknown bits and values included.
  if (!changed_) return optionWord_;
  // Example: vtList (3), vsWarning (1), vopBetween (0), AllowEmpty and ShowError, with the list
  // bit kept, give 0x3 | 0x10 | 0x80 | 0x100 | 0x80000 = 0x80193.
  uint32_t word = optionWord_ & ~kRebuiltBits;
  word |= static_cast<uint32_t>(type_) & kDvTypeMask;
  word |= (static_cast<uint32_t>(style_) << kDvStyleShift) & kDvStyleMask;
  for (int k = 0; k < 4; ++k)
    if (options_.Contains(static_cast<TValidationOption>(k))) word |= kOptionBits[k];
  word |= (static_cast<uint32_t>(operator_) << kDvOperatorShift) & kDvOperatorMask;
  // The rebuilt word is stored so OptionWord reports what was written; changed_ stays set.
  optionWord_ = word;
  return word;
}

// TDataValidations

TDataValidations::TDataValidations() : dval_(kDvalSize, 0) {
  PutU32(dval_.data() + kDvalObjectOffset, 0xFFFFFFFF);  // no drop-down object
}

TDataValidation& TDataValidations::Add() {
  // Items are held by pointer, so references returned by Add stay valid as the vector grows.
  items_.push_back(std::make_unique<TDataValidation>(*this));
  return *items_.back();
}

TDataValidation& TDataValidations::Item(size_t index) {
  if (index >= items_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *items_[index];
}

const TDataValidation& TDataValidations::Item(size_t index) const {
  if (index >= items_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *items_[index];
}

void TDataValidations::Delete(size_t index) {
  // Called for its bounds check, which raises before anything is erased.
  Item(index);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TDataValidations::Clear() {
  items_.clear();
}

void TDataValidations::ReadDval(std::span<const uint8_t> body) {
  if (body.size() < kDvalSize)
    Raise(Format("DVAL record of %zu bytes is shorter than %zu", body.size(), kDvalSize));
  // Bytes past the first 18 are dropped.
  dval_.assign(body.begin(), body.begin() + kDvalSize);
}

void TDataValidations::ReadDv(TRecordCursor& r) {
  TDataValidation& v = Add();
  const uint32_t word = r.U32();
  v.optionWord_ = word;
  v.type_ = static_cast<TValidationType>(word & kDvTypeMask);
  v.style_ = static_cast<TValidationStyle>((word & kDvStyleMask) >> kDvStyleShift);
  v.operator_ = static_cast<TValidationOperator>((word & kDvOperatorMask) >> kDvOperatorShift);
  TValidationOptions options;
  for (int k = 0; k < 4; ++k)
    if (word & kOptionBits[k]) options.Include(static_cast<TValidationOption>(k));
  v.options_ = options;
  v.InputTitle = ReadDvText(r);
  v.ErrorTitle = ReadDvText(r);
  v.InputMsg = ReadDvText(r);
  v.ErrorMsg = ReadDvText(r);
  // Each formula has a byte size, two skipped bytes, then its tokens.
  for (Bytes* formula : {&v.formula1_, &v.formula2_}) {
    const uint16_t size = r.U16();
    r.Skip(2);
    formula->clear();
    r.Append(*formula, size);
  }
  const uint16_t count = r.U16();
  // A count of 4096 or more leaves the areas unread.
  if (count < kDvMaxAreas) {
    for (uint16_t k = 0; k < count; ++k) ReadRuleArea(r, v.areas_);
  }
  // Reading is not a change: the option word is written back as read.
  v.changed_ = false;
}

void TDataValidations::ReadGroup(const TLogicalRecord& dval,
                                 std::span<const TLogicalRecord* const> dvs) {
  ReadDval(dval.Body());
  // Fewer DV records than the count raises; more are accepted.
  const uint32_t count = GetU32(dval_.data() + kDvalCountOffset);
  if (count > dvs.size()) Raise("Excpected record missing: DV");
  // DV records past the count are read too: a rewrite counts them.
  for (const TLogicalRecord* dv : dvs) {
    TRecordCursor r(*dv, "DV record");
    ReadDv(r);
    TDataValidation& v = *items_.back();
    v.readBody_.assign(dv->Body().begin(), dv->Body().end());
    // Built while changed_ is still false, so the model uses the read option word; Write compares
    // against this.
    v.readModel_ = DvBody(v);
  }
}

// Not const: OptionWordToWrite may store a rebuilt option word.
Bytes TDataValidations::DvBody(TDataValidation& v) {
  ByteWriter w;
  w.U32(v.OptionWordToWrite());
  for (const std::u16string* text : {&v.InputTitle, &v.ErrorTitle, &v.InputMsg, &v.ErrorMsg})
    WriteDvText(w, *text);
  for (const Bytes* formula : {&v.formula1_, &v.formula2_}) {
    // Formulas are cut at 65535 bytes to fit the 16-bit size.
    const size_t size = std::min<size_t>(formula->size(), UINT16_MAX);
    w.U16(static_cast<uint16_t>(size));
    w.U16(0);
    w.Append(formula->data(), size);
  }
  // At most 4095 areas are written, a count that ReadDv still reads.
  const size_t count = std::min<size_t>(v.areas_.Count(), kDvMaxAreas - 1);
  w.U16(static_cast<uint16_t>(count));
  for (size_t k = 0; k < count; ++k) WriteRuleArea(w, v.areas_[k]);
  return std::move(w.Buffer());
}

void TDataValidations::Write(TRecordSink& sink) {
  if (items_.empty()) return;
  Bytes dval = dval_;
  // The count written is the number of items, whatever the DVAL read held.
  PutU32(dval.data() + kDvalCountOffset, static_cast<uint32_t>(items_.size()));
  sink.Record(BIFFRECID_DVAL, dval);
  for (auto& v : items_) {
    const Bytes body = DvBody(*v);
    // The read bytes are reused only while the current model gives the same body as right after
    // reading, so texts of other writers survive an untouched validation.
    if (!v->readBody_.empty() && body == v->readModel_) {
      sink.Continued(BIFFRECID_DV, v->readBody_);
      continue;
    }
    // A long area list goes on in CONTINUE records, split between areas.
    const size_t areaBytes = kRuleAreaSize * std::min<size_t>(v->areas_.Count(), kDvMaxAreas - 1);
    // Splits start after the fixed part and come in steps of one area, so no area is cut across
    // records.
    sink.Continued(BIFFRECID_DV, body, kRuleAreaSize, body.size() - areaBytes);
  }
}

TDataValidations& Validations(TSheet& sheet) {
  TDataValidations& part = sheet.PartAs<TDataValidations>(TSheetSlot::Validations);
  // The sheet is set on every call, which Expression and EncodeExpression need.
  part.SetSheet(&sheet);
  return part;
}

TDataValidations* FindValidations(TSheet& sheet) {
  // Null when the slot is empty or holds a part of another kind.
  auto* part = dynamic_cast<TDataValidations*>(sheet.Part(TSheetSlot::Validations));
  if (part) part->SetSheet(&sheet);
  return part;
}

}  // namespace xls
