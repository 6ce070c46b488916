/*
 * Holds conditional formats in memory and converts them to and from CONDFMT and CF records. A
 * TConditionalFormats list owns each TConditionalFormat, which owns a set of areas and its
 * condition slots. Each condition keeps the raw CF header, formula token bytes and the font,
 * border and pattern blocks, along with flags for which parts were assigned. The block classes
 * edit their bytes in place with bit masks, and Body turns their assigned flags into option flags
 * on write. Formulas are encoded and decoded relative to the top-left cell of the format's areas,
 * so the owning sheet must be reachable first.
 */
#include "extras/cond_formats.h"

#include <algorithm>

#include "extras/rule_records.h"
#include "platform/error.h"
#include "platform/record_cursor.h"
#include "extras/extras_records.h"

namespace xls {

namespace {

// Fields of the font block.
constexpr size_t kFontHeight = 64;
constexpr size_t kFontOptions = 68;
constexpr size_t kFontWeight = 72;
constexpr size_t kFontEscapement = 74;
constexpr size_t kFontUnderline = 76;
constexpr size_t kFontColor = 80;
constexpr size_t kFontNotModified = 88;
constexpr size_t kFontEscapementNotModified = 92;
constexpr size_t kFontUnderlineNotModified = 96;
constexpr size_t kFontLastWord = 116;
// Stored in the height and colour fields to mean no value; Height20 maps it back to 0 and Color
// maps it back to kCfNoColor.
constexpr uint32_t kFontNotSet = 0xFFFFFFFF;
constexpr uint32_t kFontItalic = 0x02;
constexpr uint32_t kFontStrikeOut = 0x80;
constexpr uint16_t kWeightNormal = 400;
constexpr uint16_t kWeightBold = 700;
// Not-modified flags: all, style and weight, strike-out.
constexpr uint32_t kFontAllNotModified = 0x9A;
constexpr uint32_t kFontStyleNotModified = 0x02;
constexpr uint32_t kFontStrikeNotModified = 0x80;

// Underline value k is stored as the k-th byte of this table; SetUnderline ignores values past its
// end.
constexpr uint8_t kUnderlineCodes[] = {0x00, 0x01, 0x02, 0x21, 0x22};

// Fields of the border block: four 4-bit styles, then four 7-bit colours.
constexpr size_t kBorderColors = 2;
// With these shifts, the colour fields fill bits 0-6, 7-13, 16-22 and 23-29 of the 32-bit word at
// kBorderColors.
constexpr int kStyleShift[] = {0, 8, 4, 12};   // left, top, right, bottom
constexpr int kColorShift[] = {0, 16, 7, 23};  // left, top, right, bottom
constexpr uint32_t kSideFlag[] = {kCfLeftBorder, kCfTopBorder, kCfRightBorder, kCfBottomBorder};

// Fields of the pattern block.
constexpr int kPatternShift = 10;
// The pattern occupies bits 10-15 of the first word; the fore colour is in bits 0-6 and the back
// colour in bits 7-13 of the second word.
constexpr int kBackShift = 7;
constexpr uint16_t kColorMask = 0x7F;

// Matches the seven 16-bit words Write puts before the area list: count, recalc word, four bounds
// and area count.
constexpr size_t kCondFmtHead = 14;
constexpr int kMaxConditions = 3;

TExcelColor ColorOf(uint32_t bits) {
  return static_cast<TExcelColor>(bits & kColorMask);
}

// Both 0 and kCfNoColor mean no colour, so setting either one clears the pattern's fore or back
// flag and writes zero bits.
bool ColorAssigned(TExcelColor c) {
  return c != 0 && c != kCfNoColor;
}

}  // namespace

// TCondFmtFont

TCondFmtFont::TCondFmtFont() {
  // Starts with every not-set marker and not-modified flag in place. SetHeight20 compares against
  // a freshly built font, so this state defines what counts as unchanged.
  uint8_t* b = block_.data();
  PutU32(b + kFontHeight, kFontNotSet);
  PutU16(b + kFontWeight, kWeightNormal);
  PutU32(b + kFontColor, kFontNotSet);
  PutU32(b + kFontNotModified, kFontAllNotModified);
  PutU32(b + kFontEscapementNotModified, 1);
  PutU32(b + kFontUnderlineNotModified, 1);
  PutU16(b + kFontLastWord, 1);
}

uint32_t TCondFmtFont::Height20() const {
  const uint32_t v = GetU32(block_.data() + kFontHeight);
  return v == kFontNotSet ? 0 : v;
}

void TCondFmtFont::SetHeight20(uint32_t v) {
  PutU32(block_.data() + kFontHeight, v == 0 ? kFontNotSet : v);
  // A height of 0 leaves the font unassigned unless something else of it is set.
  assigned_ = v != 0 || block_ != TCondFmtFont().block_;
}

TXFontStyles TCondFmtFont::FontStyle() const {
  TXFontStyles s;
  const uint32_t options = GetU32(block_.data() + kFontOptions);
  // Any weight of 700 or more reads as bold; italic and strike-out come from the option bits.
  if (GetU16(block_.data() + kFontWeight) >= kWeightBold) s.Include(xfsBold);
  if (options & kFontItalic) s.Include(xfsItalic);
  if (options & kFontStrikeOut) s.Include(xfsStrikeOut);
  return s;
}

void TCondFmtFont::SetFontStyle(TXFontStyles v) {
  // Returning early on an unchanged style keeps a no-op set from marking the font assigned.
  // Otherwise options, weight and flags are rebuilt from scratch; italic and bold both clear the
  // style flag and strike-out clears its own. Bold alone gives options 0, weight 700 and flags
  // 0x9A & ~0x02 = 0x98.
  if (v == FontStyle()) return;
  uint32_t options = 0;
  uint32_t notModified = kFontAllNotModified;
  if (v.Contains(xfsItalic)) {
    options = kFontItalic;
    notModified = kFontAllNotModified & ~kFontStyleNotModified;
  }
  if (v.Contains(xfsStrikeOut)) {
    options |= kFontStrikeOut;
    notModified &= ~kFontStrikeNotModified;
  }
  uint16_t weight = kWeightNormal;
  if (v.Contains(xfsBold)) {
    weight = kWeightBold;
    notModified &= ~kFontStyleNotModified;
  }
  PutU32(block_.data() + kFontOptions, options);
  PutU32(block_.data() + kFontNotModified, notModified);
  PutU16(block_.data() + kFontWeight, weight);
  assigned_ = true;
}

TXSubSuperscript TCondFmtFont::Escapment() const {
  return static_cast<TXSubSuperscript>(GetU16(block_.data() + kFontEscapement));
}

void TCondFmtFont::SetEscapment(TXSubSuperscript v) {
  if (v == Escapment()) return;
  PutU16(block_.data() + kFontEscapement, v);
  // A cleared not-modified word marks the escapement as set; only a new TCondFmtFont puts it back
  // to 1.
  PutU32(block_.data() + kFontEscapementNotModified, 0);
  assigned_ = true;
}

TXUnderline TCondFmtFont::Underline() const {
  // A byte that is not in the table reads as xulNone.
  const uint8_t code = block_[kFontUnderline];
  for (size_t k = 0; k < std::size(kUnderlineCodes); ++k)
    if (kUnderlineCodes[k] == code) return static_cast<TXUnderline>(k);
  return xulNone;
}

void TCondFmtFont::SetUnderline(TXUnderline v) {
  if (v == Underline() || v >= std::size(kUnderlineCodes)) return;
  block_[kFontUnderline] = kUnderlineCodes[v];
  PutU32(block_.data() + kFontUnderlineNotModified, 0);
  assigned_ = true;
}

TExcelColor TCondFmtFont::Color() const {
  const uint32_t v = GetU32(block_.data() + kFontColor);
  return v == kFontNotSet ? kCfNoColor : static_cast<TExcelColor>(v & kColorMask);
}

void TCondFmtFont::SetColor(TExcelColor v) {
  if (v == Color()) return;
  // Other values keep only their low seven bits, so Color returns v & 0x7F.
  PutU32(block_.data() + kFontColor, v == kCfNoColor ? kFontNotSet : (v & kColorMask));
  assigned_ = true;
}

// TCondFmtBorder

TCondFmtBorder::TCondFmtBorder() {
  uint32_t colors = 0;
  // Every side's colour starts as kCfNoColor, while all styles stay 0.
  for (int shift : kColorShift) colors |= uint32_t{kCfNoColor} << shift;
  PutU32(block_.data() + kBorderColors, colors);
}

bool TCondFmtBorder::AnyAssigned() const {
  return std::find(assigned_.begin(), assigned_.end(), true) != assigned_.end();
}

TCellBorderStyle TCondFmtBorder::Style(TCondFmtSide side) const {
  return static_cast<TCellBorderStyle>((GetU16(block_.data()) >> kStyleShift[side]) & 0x0F);
}

void TCondFmtBorder::SetStyle(TCondFmtSide side, TCellBorderStyle v) {
  // Only the style decides whether a side is assigned; SetColor does not touch assigned_, so a
  // colour on a side whose style is cbsNone is not flagged as a border on write.
  if (v == Style(side)) return;
  const int shift = kStyleShift[side];
  const uint16_t styles = GetU16(block_.data());
  // For the top side (shift 8) and style 3, bits 8-11 are cleared and then 3 << 8 = 0x300 is ORed
  // in.
  PutU16(block_.data(), static_cast<uint16_t>((styles & ~(0x0F << shift)) | ((v & 0x0F) << shift)));
  assigned_[side] = v != cbsNone;
}

TExcelColor TCondFmtBorder::Color(TCondFmtSide side) const {
  return ColorOf(GetU32(block_.data() + kBorderColors) >> kColorShift[side]);
}

void TCondFmtBorder::SetColor(TCondFmtSide side, TExcelColor v) {
  if (v == Color(side)) return;
  const int shift = kColorShift[side];
  const uint32_t colors = GetU32(block_.data() + kBorderColors);
  PutU32(block_.data() + kBorderColors, (colors & ~(uint32_t{kColorMask} << shift)) |
                                            (static_cast<uint32_t>(v & kColorMask) << shift));
}

// TCondFmtPattern

TExcelFillPattern TCondFmtPattern::FillPattern() const {
  return static_cast<TExcelFillPattern>(GetU16(block_.data()) >> kPatternShift);
}

void TCondFmtPattern::SetFillPattern(TExcelFillPattern v) {
  const uint16_t word = GetU16(block_.data());
  // The low 10 bits are kept, and the pattern goes into bits 10-15; fpNone counts as unassigned.
  PutU16(block_.data(), static_cast<uint16_t>((word & ((1 << kPatternShift) - 1)) |
                                              ((v & 0x3F) << kPatternShift)));
  pattern_ = v != fpNone;
}

TExcelColor TCondFmtPattern::ForeColor() const {
  return ColorOf(GetU16(block_.data() + 2));
}

void TCondFmtPattern::SetForeColor(TExcelColor v) {
  // When the colour is unassigned, 0 is stored, so ForeColor then reads 0 rather than kCfNoColor;
  // the same holds for the back colour.
  fore_ = ColorAssigned(v);
  const uint16_t word = GetU16(block_.data() + 2);
  PutU16(block_.data() + 2,
         static_cast<uint16_t>((word & ~kColorMask) | (fore_ ? (v & kColorMask) : 0)));
}

TExcelColor TCondFmtPattern::BackColor() const {
  return ColorOf(GetU16(block_.data() + 2) >> kBackShift);
}

void TCondFmtPattern::SetBackColor(TExcelColor v) {
  back_ = ColorAssigned(v);
  const uint16_t word = GetU16(block_.data() + 2);
  const uint16_t mask = kColorMask << kBackShift;
  PutU16(block_.data() + 2,
         static_cast<uint16_t>((word & ~mask) | (back_ ? (v & kColorMask) << kBackShift : 0)));
}

// TCondFmtData

TCondFmtData::TCondFmtData(TConditionalFormat& owner) : owner_(owner) {
  Reset();
}

// Read calls this first, so blocks and formulas from an earlier read do not carry over. With
// fromFile_ false, a condition that has no formatting is not written.
void TCondFmtData::Reset() {
  header_.fill(0);
  header_[0] = kCfCompareCell;
  header_[1] = coEqual;
  PutU32(header_.data() + 6, kCfNewFlags);
  formula1_.clear();
  formula2_.clear();
  font_ = TCondFmtFont();
  border_ = TCondFmtBorder();
  pattern_ = TCondFmtPattern();
  number_.clear();
  alignment_.clear();
  protection_.clear();
  fromFile_ = false;
}

bool TCondFmtData::HasFormatting() const {
  return font_.Assigned() || border_.AnyAssigned() || pattern_.AnyAssigned() || !number_.empty() ||
         !alignment_.empty() || !protection_.empty();
}

std::u16string TCondFmtData::DecodeFormula(const Bytes& tokens) const {
  // Empty tokens give empty text without needing a sheet. Otherwise the tokens are read relative
  // to the base cell, so changing the areas changes what the decoded text shows.
  if (tokens.empty()) return {};
  TSheet* sheet = owner_.Owner().Sheet();
  if (!sheet) Raise("Conditional format without a sheet");
  int col, row;
  owner_.BaseCell(col, row);
  return DecodeSheetFormula(*sheet, tokens, col, row);
}

Bytes TCondFmtData::EncodeFormula(std::u16string_view text) const {
  if (text.empty()) return {};
  TSheet* sheet = owner_.Owner().Sheet();
  if (!sheet) Raise("Conditional format without a sheet");
  int col, row;
  owner_.BaseCell(col, row);
  // Encoded against the same base cell and limited to kCfFormulaCapacity; raises when the format
  // has no sheet.
  return EncodeSheetFormula(*sheet, text, col, row, kCfFormulaCapacity);
}

std::u16string TCondFmtData::Formula1() const {
  return DecodeFormula(formula1_);
}

std::u16string TCondFmtData::Formula2() const {
  return DecodeFormula(formula2_);
}

void TCondFmtData::SetFormula1(std::u16string_view text) {
  formula1_ = EncodeFormula(text);
}

void TCondFmtData::SetFormula2(std::u16string_view text) {
  formula2_ = EncodeFormula(text);
}

// Each block is read only when its header flag is set, in a fixed order, followed by the two
// formulas whose sizes come from header bytes 2-5. Each assigned flag is the inverse of its stored
// side, fill or colour bit.
void TCondFmtData::Read(TRecordCursor& r) {
  Reset();
  r.Read(header_.data(), header_.size());
  const uint16_t size1 = GetU16(header_.data() + 2);
  const uint16_t size2 = GetU16(header_.data() + 4);
  const uint32_t flags = GetU32(header_.data() + 6);
  if (flags & kCfHasNumber) {
    // A number format: a format index, or (flagged in the word after the option flags) a
    // format text after its byte size.
    if (header_[10] & 0x01) {
      // The stored size counts its own two bytes: for size 10, both size bytes go into number_ and
      // 8 more follow. Rejecting sizes below 2 keeps size - 2u from wrapping.
      const uint16_t size = r.U16();
      if (size < 2) Raise("CF record: bad number format size");
      number_.push_back(static_cast<uint8_t>(size));
      number_.push_back(static_cast<uint8_t>(size >> 8));
      r.Append(number_, size - 2u);
    } else {
      r.Append(number_, 2);
    }
  }
  if (flags & kCfHasFont) {
    r.Read(font_.block_.data(), kCfFontSize);
    font_.assigned_ = true;
  }
  if (flags & kCfHasAlignment) r.Append(alignment_, kCfAlignmentSize);
  if (flags & kCfHasBorder) {
    r.Read(border_.block_.data(), kCfBorderSize);
    for (int side = 0; side < 4; ++side) border_.assigned_[side] = !(flags & kSideFlag[side]);
  }
  if (flags & kCfHasPattern) {
    r.Read(pattern_.block_.data(), kCfPatternSize);
    pattern_.pattern_ = !(flags & kCfFillPattern);
    pattern_.fore_ = !(flags & kCfForeColor);
    pattern_.back_ = !(flags & kCfBackColor);
  }
  if (flags & kCfHasProtection) r.Append(protection_, kCfProtectionSize);
  r.Append(formula1_, size1);
  r.Append(formula2_, size2);
  // Marks the condition to be written on save even if it has no formatting.
  fromFile_ = true;
}

// Works on a copy of the header, so flags and sizes are rebuilt from the current state without
// changing the condition. Blocks are appended in the order Read expects them. Formula sizes are
// capped at 65535 to fit their 16-bit fields, and any longer token data is cut to that length.
Bytes TCondFmtData::Body() const {
  std::array<uint8_t, kCfHeaderSize> header = header_;
  uint32_t flags = GetU32(header.data() + 6);
  // Sets the bit when on is true and clears it otherwise.
  auto flag = [&flags](uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; };
  flag(kCfHasNumber, !number_.empty());
  flag(kCfHasFont, font_.Assigned());
  flag(kCfHasAlignment, !alignment_.empty());
  const bool border = border_.AnyAssigned();
  flag(kCfHasBorder, border);
  // Side, fill and colour flags are rewritten only when their block is written; otherwise their
  // bits are kept as they were in the header.
  if (border)
    for (int side = 0; side < 4; ++side) flag(kSideFlag[side], !border_.assigned_[side]);
  const bool pattern = pattern_.AnyAssigned();
  flag(kCfHasPattern, pattern);
  if (pattern) {
    flag(kCfFillPattern, !pattern_.pattern_);
    flag(kCfForeColor, !pattern_.fore_);
    flag(kCfBackColor, !pattern_.back_);
  }
  flag(kCfHasProtection, !protection_.empty());
  PutU32(header.data() + 6, flags);
  const size_t size1 = std::min<size_t>(formula1_.size(), UINT16_MAX);
  const size_t size2 = std::min<size_t>(formula2_.size(), UINT16_MAX);
  PutU16(header.data() + 2, static_cast<uint16_t>(size1));
  PutU16(header.data() + 4, static_cast<uint16_t>(size2));

  ByteWriter w;
  w.Append(header.data(), header.size());
  w.Append(number_);
  if (font_.Assigned()) w.Append(font_.block_.data(), kCfFontSize);
  w.Append(alignment_);
  if (border) w.Append(border_.block_.data(), kCfBorderSize);
  if (pattern) w.Append(pattern_.block_.data(), kCfPatternSize);
  w.Append(protection_);
  w.Append(formula1_.data(), size1);
  w.Append(formula2_.data(), size2);
  return std::move(w.Buffer());
}

// TConditionalFormat

TConditionalFormat::TConditionalFormat(TConditionalFormats& owner) : owner_(owner) {
  // Fills every condition slot up front, each pointing back to this format for its sheet and base
  // cell.
  for (auto& c : conditions_) c = std::make_unique<TCondFmtData>(*this);
}

TCondFmtData& TConditionalFormat::Condition(size_t index) {
  if (index >= conditions_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *conditions_[index];
}

const TCondFmtData& TConditionalFormat::Condition(size_t index) const {
  if (index >= conditions_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *conditions_[index];
}

// Normalizes a copy so the stored areas keep their corner order. With no areas, the base is 0,0.
// Areas C5:D6 and B8:B9 give column 1 and row 4.
void TConditionalFormat::BaseCell(int& col, int& row) const {
  col = row = 0;
  TCellAreas normal = areas_;
  normal.Normalize();
  if (const auto bounds = normal.Bounds()) {
    col = bounds->Col1;
    row = bounds->Row1;
  }
}

// TConditionalFormats

TConditionalFormat& TConditionalFormats::Add() {
  // Items are held by unique_ptr, so references returned earlier and each condition's
  // back-reference stay valid when the vector grows.
  items_.push_back(std::make_unique<TConditionalFormat>(*this));
  return *items_.back();
}

TConditionalFormat& TConditionalFormats::Item(size_t index) {
  if (index >= items_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *items_[index];
}

const TConditionalFormat& TConditionalFormats::Item(size_t index) const {
  if (index >= items_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *items_[index];
}

void TConditionalFormats::Delete(size_t index) {
  // Called only for its bounds check, so a bad index raises before erase.
  Item(index);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TConditionalFormats::ReadGroup(const TLogicalRecord& condfmt,
                                    std::span<const TLogicalRecord* const> cfs) {
  // The enclosing range is skipped because Write recomputes it from the areas. Only the first
  // count entries of cfs are read, and any extra entries are ignored. The item is pushed only
  // after every condition has been read, so a raise leaves the list unchanged.
  TRecordCursor r(condfmt, "CONDFMT record");
  const uint16_t count = r.U16();
  const uint16_t recalc = r.U16();
  r.Skip(8);  // the enclosing range: computed from the areas
  const uint16_t areaCount = r.U16();
  TCellAreas areas;
  for (uint16_t k = 0; k < areaCount; ++k) ReadRuleArea(r, areas);
  // The count must be from 1 to kMaxConditions.
  if (count == 0 || count > kMaxConditions) Raise("Bad number of CF records.");
  if (cfs.size() < count) Raise("Excpected record missing: CF");
  auto item = std::make_unique<TConditionalFormat>(*this);
  item->RecalcWord = recalc;
  item->Areas() = std::move(areas);
  for (uint16_t k = 0; k < count; ++k) {
    TRecordCursor cf(*cfs[k], "CF record");
    item->Condition(k).Read(cf);
  }
  items_.push_back(std::move(item));
}

namespace {

// A condition loaded from a file is saved even when it carries no formatting.
bool Written(const TCondFmtData& c) {
  return c.HasFormatting() || c.FromFile();
}

}  // namespace

// Applies the same skip rules as Write, so it is true exactly when Write would emit at least one
// record.
bool TConditionalFormats::AnyToWrite() const {
  for (const auto& item : items_) {
    if (item->Areas().Empty()) continue;
    for (size_t k = 0; k < kMaxConditions; ++k)
      if (Written(item->Condition(k))) return true;
  }
  return false;
}

// The CONDFMT count must equal the number of CF records that follow, so it uses the same Written
// test as the loop below. Normalize changes the stored areas in place. Bounds are written rows
// first, then columns, and the area list is capped at 65535 entries to fit its 16-bit count.
void TConditionalFormats::Write(TRecordSink& sink) {
  for (auto& item : items_) {
    TCellAreas& areas = item->Areas();
    if (areas.Empty()) continue;
    uint16_t count = 0;
    for (size_t k = 0; k < kMaxConditions; ++k) count += Written(item->Condition(k)) ? 1 : 0;
    if (count == 0) continue;
    areas.Normalize();
    // The areas are non-empty here, so Bounds always has a value.
    const TCellArea bounds = *areas.Bounds();
    ByteWriter w;
    w.U16(count);
    w.U16(item->RecalcWord);
    w.U16(bounds.Row1);
    w.U16(bounds.Row2);
    w.U16(bounds.Col1);
    w.U16(bounds.Col2);
    const size_t n = std::min<size_t>(areas.Count(), UINT16_MAX);
    w.U16(static_cast<uint16_t>(n));
    for (size_t k = 0; k < n; ++k) WriteRuleArea(w, areas[k]);
    sink.Continued(BIFFRECID_CONDFMT, w.Buffer(), kRuleAreaSize, kCondFmtHead);
    for (size_t k = 0; k < kMaxConditions; ++k) {
      const TCondFmtData& c = item->Condition(k);
      if (Written(c)) sink.Continued(BIFFRECID_CF, c.Body());
    }
  }
}

TConditionalFormats& ConditionalFormats(TSheet& sheet) {
  // Sets the sheet pointer on every call, since conditions reach the sheet through their owners
  // when they encode or decode formulas.
  TConditionalFormats& part = sheet.PartAs<TConditionalFormats>(TSheetSlot::ConditionalFormats);
  part.SetSheet(&sheet);
  return part;
}

TConditionalFormats* FindConditionalFormats(TSheet& sheet) {
  // Null when the slot is empty or holds a part of another type; the sheet is set only on a part
  // that is found.
  auto* part = dynamic_cast<TConditionalFormats*>(sheet.Part(TSheetSlot::ConditionalFormats));
  if (part) part->SetSheet(&sheet);
  return part;
}

}  // namespace xls
