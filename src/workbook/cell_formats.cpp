/*
 * Keeps cell formats as the 20-byte BIFF8 XF body, reading and writing that body by copying and
 * converting the BIFF2 to BIFF5 record forms to and from it with bit-field moves. TCellFormat
 * reads and writes single fields in place, and its setters refresh the used-attribute byte as they
 * go. A format with an owner keeps a use on the owner's number-format list for its id: assigning,
 * loading and destroying a format move or drop that use. TCellFormats owns the formats in list
 * order, so a format's index always equals its position, and it tells registered index sinks when
 * a deletion shifts positions.
 */
#include "workbook/cell_formats.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace xls {

namespace {

constexpr uint16_t kDefaultProtection = 0x0001;  // locked
constexpr uint8_t kDefaultAlignment = 0x20;      // vertical bottom
constexpr uint32_t kDefaultBorder = 0x20400000;  // left and right colours automatic
constexpr uint32_t kDefaultColors = 0x00102040;  // top, bottom, diagonal colours automatic
constexpr uint16_t kDefaultPattern = 0x20C0;     // pattern colour 64, background 65
constexpr uint16_t kPatternColorsNone = 0x2040;  // pattern and background colour 64
constexpr uint16_t kStyleXFProtection = 0xFFF5;  // locked, style XF, parent 0xFFF
constexpr int kMaxFormatTextLength = 255;
constexpr uint8_t kVerticalBottom = 2;
// The rotation byte of the BIFF4 and BIFF5 orientations: none, stacked, 90 degrees
// counter-clockwise, 90 degrees clockwise.
constexpr uint8_t kOrientationToRotation[4] = {0, 255, 90, 180};

// Width must stay below 32 for the mask to be defined; every call here uses at most 14 bits.
constexpr uint32_t GetBits(uint32_t v, int shift, int width) {
  return (v >> shift) & ((1u << width) - 1);
}
// Bits beyond the field width are cut off by the mask, so PutBits(0, 4, 4, 0x1F) gives 0xF0 and
// leaves the neighbouring fields untouched.
constexpr uint32_t PutBits(uint32_t v, int shift, int width, uint32_t bits) {
  const uint32_t mask = ((1u << width) - 1) << shift;
  return (v & ~mask) | ((bits << shift) & mask);
}

// One row of the workbook's default XF table; AddDefaultFormats fills the rest of each body with
// the format defaults.
struct DefaultXF {
  uint16_t font, numberFormat, protection;
  uint8_t used;
};

// Entries 0-14 and 16-20 carry the style-XF protection word; entry 15 is the only one with plain
// locked protection, and it is the position ValidIndex falls back to (kDefaultCellXF).
constexpr DefaultXF kDefaultXFs[kDefaultXFCount] = {
    {0, 0, kStyleXFProtection, 0x00},  {1, 0, kStyleXFProtection, 0xF4},
    {1, 0, kStyleXFProtection, 0xF4},  {2, 0, kStyleXFProtection, 0xF4},
    {2, 0, kStyleXFProtection, 0xF4},  {0, 0, kStyleXFProtection, 0xF4},
    {0, 0, kStyleXFProtection, 0xF4},  {0, 0, kStyleXFProtection, 0xF4},
    {0, 0, kStyleXFProtection, 0xF4},  {0, 0, kStyleXFProtection, 0xF4},
    {0, 0, kStyleXFProtection, 0xF4},  {0, 0, kStyleXFProtection, 0xF4},
    {0, 0, kStyleXFProtection, 0xF4},  {0, 0, kStyleXFProtection, 0xF4},
    {0, 0, kStyleXFProtection, 0xF4},  {0, 0, kDefaultProtection, 0x00},
    {0, 42, kStyleXFProtection, 0x00}, {0, 43, kStyleXFProtection, 0x00},
    {0, 44, kStyleXFProtection, 0x00}, {0, 45, kStyleXFProtection, 0x00},
    {0, 9, kStyleXFProtection, 0x00},
};

// Each body is the XF word (bytes 0-1), the style id and the outline level; the XF numbers 16-20
// are positions in kDefaultXFs.
constexpr std::array<uint8_t, kStyleBodySize> kDefaultStyles[] = {
    {0x10, 0x80, 0x03, 0xFF},  // XF 16, Comma
    {0x11, 0x80, 0x06, 0xFF},  // XF 17, Comma [0]
    {0x12, 0x80, 0x04, 0xFF},  // XF 18, Currency
    {0x13, 0x80, 0x07, 0xFF},  // XF 19, Currency [0]
    {0x00, 0x80, 0x00, 0xFF},  // XF 0, Normal
    {0x14, 0x80, 0x05, 0xFF},  // XF 20, Percent
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const std::array<uint8_t, kStyleBodySize>> DefaultStyleBodies() {
  return kDefaultStyles;
}

// ---------------------------------------------------------------------------------------------
// TCellFormat

TCellFormat::TCellFormat(TCellFormats* owner) : owner_(owner) {
  // Font index and number-format id stay 0 from the zeroed body, and no number-format use is taken
  // for id 0 here.
  PutU16(&xf_[4], kDefaultProtection);
  xf_[6] = kDefaultAlignment;
  PutU32(&xf_[10], kDefaultBorder);
  PutU32(&xf_[14], kDefaultColors);
  PutU16(&xf_[18], kDefaultPattern);
}

// The release does not throw, which keeps the destructor from raising; a format without an owner
// holds no use.
TCellFormat::~TCellFormat() {
  if (owner_) owner_->NumberFormats().ReleaseFormatUseNoThrow(NumberFormatId());
}

// Null without an owner, so the callers below skip usage upkeep for free-standing formats.
TNumberFormats* TCellFormat::Numbers() const {
  return owner_ ? &owner_->NumberFormats() : nullptr;
}

void TCellFormat::Assign(const TCellFormat& other) {
  AssignBody(other.xf_);
}

// The new id's use is added before anything changes, so a raise leaves body and counts untouched;
// when both ids are equal the add and release cancel out.
void TCellFormat::AssignBody(const TXFBody& body) {
  const int oldId = NumberFormatId();
  const int newId = GetU16(&body[2]);
  if (TNumberFormats* n = Numbers()) n->AddFormatUse(newId);  // may raise; nothing changed yet
  xf_ = body;
  if (TNumberFormats* n = Numbers()) n->ReleaseFormatUseNoThrow(oldId);
}

// The old id is saved first and released only after the new id is in place, so setting the same
// text again nets out to no change in the count.
void TCellFormat::SetNumberFormatText(std::u16string_view text) {
  if (!owner_) Raise("CellFormat has no parent");
  const int oldId = NumberFormatId();
  if (text.empty()) {
    SetNumberFormatId(0);
  } else {
    // A FORMAT record holds at most 255 characters.
    if (text.size() > kMaxFormatTextLength) Raise("Format string more than 255 characthers");
    SetNumberFormatId(owner_->NumberFormats().FindOrAddFormatText(text).Id);
  }
  owner_->NumberFormats().ReleaseFormatUseNoThrow(oldId);
}

// Only the first 20 bytes are copied; anything longer is ignored.
void TCellFormat::LoadXF8(std::span<const uint8_t> body) {
  if (body.size() < kXFBodySize8)
    Raise(Format("XF record is too short: %zu bytes, %d needed", body.size(), kXFBodySize8));
  TXFBody b;
  std::memcpy(b.data(), body.data(), kXFBodySize8);
  const int oldId = NumberFormatId();
  xf_ = b;
  // The old use is released before the loaded id's use is added.
  if (TNumberFormats* n = Numbers()) {
    n->ReleaseFormatUseNoThrow(oldId);
    n->AddFormatUse(NumberFormatId());
  }
}

// Reads the 16-byte BIFF5 body; Need raises for a shorter one before any field is changed.
void TCellFormat::LoadXF5(std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "XF record");
  r.Need(kXFBodySize5);
  const uint16_t font = r.U16();
  const uint16_t numberFormat = r.U16();
  const uint16_t protection = r.U16();
  const uint16_t alignWord = r.U16();
  const uint32_t fill = r.U32();
  const uint32_t lines = r.U32();

  const int oldId = NumberFormatId();
  xf_.fill(0);
  PutU16(&xf_[0], font);
  PutU16(&xf_[2], numberFormat);
  PutU16(&xf_[4], protection);
  // The low byte keeps horizontal, wrap and vertical bits in their BIFF8 places.
  xf_[6] = static_cast<uint8_t>(alignWord);
  // Bits 8-9 pick the orientation; for example 3 becomes rotation byte 180.
  xf_[7] = kOrientationToRotation[GetBits(alignWord, 8, 2)];
  // Bits 10-15 are the six used-attribute flags, moved up to bits 2-7 of byte 9.
  xf_[9] = static_cast<uint8_t>(GetBits(alignWord, 10, 6) << 2);
  uint32_t border = 0;
  border = PutBits(border, 0, 4, GetBits(lines, 3, 3));    // left
  border = PutBits(border, 4, 4, GetBits(lines, 6, 3));    // right
  border = PutBits(border, 8, 4, GetBits(lines, 0, 3));    // top
  border = PutBits(border, 12, 4, GetBits(fill, 22, 3));   // bottom
  border = PutBits(border, 16, 7, GetBits(lines, 16, 7));  // left colour
  border = PutBits(border, 23, 7, GetBits(lines, 23, 7));  // right colour
  uint32_t colors = 0;
  colors = PutBits(colors, 0, 7, GetBits(lines, 9, 7));   // top colour
  colors = PutBits(colors, 7, 7, GetBits(fill, 25, 7));   // bottom colour
  colors = PutBits(colors, 26, 6, GetBits(fill, 16, 6));  // fill pattern
  // Diagonal lines and colour stay 0.
  SetBorderDword(border);
  SetColorDword(colors);
  // Pattern colour and background colour already sit in BIFF8 order in the low 14 bits.
  SetPatternWord(static_cast<uint16_t>(GetBits(fill, 0, 14)));
  // Only the previous id's use is released; as the header states, none is added for the loaded id.
  if (TNumberFormats* n = Numbers()) n->ReleaseFormatUseNoThrow(oldId);
}

uint8_t OldColorIndex(unsigned index) {
  constexpr unsigned kFixedColors = 8;
  constexpr unsigned kOldWindowText = 24, kOldWindowBackground = 25;
  constexpr uint8_t kWindowBackground = 65;
  // For example 3 becomes 11, 24 becomes automatic (64), 25 becomes 65 and 40 stays 40; anything
  // above 64 is held at 64.
  if (index < kFixedColors) return static_cast<uint8_t>(index + kFixedColors);
  if (index == kOldWindowText) return xcAutomatic;
  if (index == kOldWindowBackground) return kWindowBackground;
  return static_cast<uint8_t>(std::min<unsigned>(index, xcAutomatic));
}

namespace {

// The BIFF8 border dword and colour dword of a BIFF3-4 border field (per line 3 bits of style and
// 5 bits of colour: top, left, bottom, right) and fill word (6 bits of pattern, 5 bits each of
// pattern and background colour). The pattern word goes to pattern.
void OldBorderAndFill(uint32_t lines, uint16_t fill, uint32_t& border, uint32_t& colors,
                      uint16_t& pattern) {
  // Each line colour is a 5-bit old index mapped through OldColorIndex, so 0 becomes 8.
  auto color = [&](int shift) { return OldColorIndex(GetBits(lines, shift, 5)); };
  border = 0;
  border = PutBits(border, 0, 4, GetBits(lines, 8, 3));    // left
  border = PutBits(border, 4, 4, GetBits(lines, 24, 3));   // right
  border = PutBits(border, 8, 4, GetBits(lines, 0, 3));    // top
  border = PutBits(border, 12, 4, GetBits(lines, 16, 3));  // bottom
  border = PutBits(border, 16, 7, color(11));              // left colour
  border = PutBits(border, 23, 7, color(27));              // right colour
  colors = 0;
  colors = PutBits(colors, 0, 7, color(3));   // top colour
  colors = PutBits(colors, 7, 7, color(19));  // bottom colour
  colors = PutBits(colors, 26, 6, GetBits(fill, 0, 6));
  // The pattern colour (fill bits 6-10) goes to bits 0-6, the background colour (bits 11-15) to
  // bits 7-13.
  pattern = static_cast<uint16_t>(
      PutBits(OldColorIndex(GetBits(fill, 6, 5)), 7, 7, OldColorIndex(GetBits(fill, 11, 5))));
}

}  // namespace

// Builds a whole body from the attribute bits, so nothing from the previous body survives except
// the released number-format use.
void TCellFormat::LoadBiff2Look(int font, bool locked, bool hidden, uint8_t look) {
  constexpr uint8_t kLeftLine = 0x08, kRightLine = 0x10, kTopLine = 0x20, kBottomLine = 0x40,
                    kShaded = 0x80;
  constexpr uint8_t kAllUsed = kXFUsedNumber | kXFUsedFont | kXFUsedAlignment | kXFUsedBorder |
                               kXFUsedBackground | kXFUsedProtection;
  const int oldId = NumberFormatId();
  xf_.fill(0);
  PutU16(&xf_[0], static_cast<uint16_t>(font));
  PutU16(&xf_[4], static_cast<uint16_t>((locked ? 0x0001 : 0) | (hidden ? 0x0002 : 0)));
  // Vertical alignment is forced to bottom, which gives the same 0x20 as kDefaultAlignment when
  // look's alignment is 0.
  xf_[6] = static_cast<uint8_t>((look & 0x07) | (kVerticalBottom << 4));
  xf_[9] = kAllUsed;  // every attribute is the cell's own
  uint32_t border = 0;
  if (look & kLeftLine) border = PutBits(border, 0, 4, cbsThin);
  if (look & kRightLine) border = PutBits(border, 4, 4, cbsThin);
  if (look & kTopLine) border = PutBits(border, 8, 4, cbsThin);
  if (look & kBottomLine) border = PutBits(border, 12, 4, cbsThin);
  border = PutBits(border, 16, 7, xcAutomatic);
  border = PutBits(border, 23, 7, xcAutomatic);
  // Top and bottom colours are automatic; the diagonal fields stay 0.
  uint32_t colors = PutBits(PutBits(0, 0, 7, xcAutomatic), 7, 7, xcAutomatic);
  if (look & kShaded) colors = PutBits(colors, 26, 6, kBiff2ShadedPattern);
  SetBorderDword(border);
  SetColorDword(colors);
  SetPatternWord(kDefaultPattern);
  if (TNumberFormats* n = Numbers()) n->ReleaseFormatUseNoThrow(oldId);
}

void TCellFormat::LoadXF2(std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "XF record");
  r.Need(kXFBodySize2);
  // Only the first four bytes are read.
  const uint8_t font = r.U8();
  r.Skip(1);
  const uint8_t flags = r.U8();  // bits 0-5 number format position, 6 locked, 7 hidden
  const uint8_t look = r.U8();
  // The number-format position in flags bits 0-5 is not used.
  LoadBiff2Look(font, (flags & 0x40) != 0, (flags & 0x80) != 0, look);
}

void TCellFormat::LoadXF3(std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "XF record");
  r.Need(kXFBodySize3);
  const uint8_t font = r.U8();
  r.Skip(1);                          // number format position
  const uint8_t protection = r.U8();  // bit 0 locked, 1 hidden, 2 style XF, 3 prefix
  const uint8_t used = r.U8();
  const uint16_t alignWord = r.U16();  // bits 0-2 horizontal, 3 wrap, 4-15 parent style XF
  const uint16_t fill = r.U16();
  const uint32_t lines = r.U32();
  const int oldId = NumberFormatId();
  xf_.fill(0);
  PutU16(&xf_[0], font);
  // The 4 low protection bits and the 12-bit parent XF from the alignment word together make the
  // BIFF8 protection word.
  PutU16(&xf_[4], static_cast<uint16_t>((protection & 0x0F) | (alignWord & 0xFFF0)));
  xf_[6] = static_cast<uint8_t>((alignWord & 0x0F) | (kVerticalBottom << 4));
  // Bits 0-1 are cleared, because the BIFF8 used flags start at bit 2.
  xf_[9] = used & 0xFC;
  uint32_t border = 0, colors = 0;
  uint16_t pattern = 0;
  OldBorderAndFill(lines, fill, border, colors, pattern);
  SetBorderDword(border);
  SetColorDword(colors);
  SetPatternWord(pattern);
  if (TNumberFormats* n = Numbers()) n->ReleaseFormatUseNoThrow(oldId);
}

void TCellFormat::LoadXF4(std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "XF record");
  r.Need(kXFBodySize4);
  const uint8_t font = r.U8();
  r.Skip(1);                            // number format position
  const uint16_t protection = r.U16();  // as BIFF8: protection, style XF, prefix, parent
  const uint8_t align = r.U8();         // 0-2 horizontal, 3 wrap, 4-5 vertical, 6-7 orientation
  const uint8_t used = r.U8();
  const uint16_t fill = r.U16();
  const uint32_t lines = r.U32();
  const int oldId = NumberFormatId();
  xf_.fill(0);
  PutU16(&xf_[0], font);
  PutU16(&xf_[4], protection);
  // Horizontal, wrap and vertical keep their places; the orientation bits are turned into a
  // rotation byte.
  xf_[6] = static_cast<uint8_t>(align & 0x3F);
  xf_[7] = kOrientationToRotation[align >> 6];
  xf_[9] = used & 0xFC;
  uint32_t border = 0, colors = 0;
  uint16_t pattern = 0;
  OldBorderAndFill(lines, fill, border, colors, pattern);
  SetBorderDword(border);
  SetColorDword(colors);
  SetPatternWord(pattern);
  if (TNumberFormats* n = Numbers()) n->ReleaseFormatUseNoThrow(oldId);
}

void TCellFormat::SaveXF8(uint8_t* out) const {
  std::memcpy(out, xf_.data(), kXFBodySize8);
}

// Inverse of LoadXF5: the diagonal fields and bits the BIFF5 form has no room for are dropped.
void TCellFormat::SaveXF5(uint8_t* out) const {
  const uint8_t rot = xf_[7];
  uint16_t orientation = 0;
  // Byte 255 gives 1; for example 180 gives 3, 90 and 135 give 2, and 0-45 give 0.
  if (rot == 255)
    orientation = 1;
  else if (rot >= 136)
    orientation = 3;
  else if (rot >= 46)
    orientation = 2;
  const uint16_t alignWord =
      static_cast<uint16_t>(xf_[6] | (orientation << 8) | ((xf_[9] >> 2) << 10));
  const uint32_t border = BorderDword(), colors = ColorDword();
  // Pattern colour and background colour go back unchanged in the low 14 bits.
  uint32_t fill = GetBits(PatternWord(), 0, 14);
  fill = PutBits(fill, 16, 6, GetBits(colors, 26, 6));
  // Only 3 of the 4 bottom style bits fit in the BIFF5 field.
  fill = PutBits(fill, 22, 3, GetBits(border, 12, 3));
  fill = PutBits(fill, 25, 7, GetBits(colors, 7, 7));
  uint32_t lines = 0;
  lines = PutBits(lines, 0, 3, GetBits(border, 8, 3));
  lines = PutBits(lines, 3, 3, GetBits(border, 0, 3));
  lines = PutBits(lines, 6, 3, GetBits(border, 4, 3));
  lines = PutBits(lines, 9, 7, GetBits(colors, 0, 7));
  lines = PutBits(lines, 16, 7, GetBits(border, 16, 7));
  lines = PutBits(lines, 23, 7, GetBits(border, 23, 7));
  // Font, number-format id and protection word are copied as they are.
  std::memcpy(out, xf_.data(), 6);
  PutU16(out + 6, alignWord);
  PutU32(out + 8, fill);
  PutU32(out + 12, lines);
}

void TCellFormat::SaveXF4(uint8_t* out) const {
  // Zeroing first leaves bytes 6-7 (fill) as 0.
  std::memset(out, 0, kXFBodySize4);
  const int font = FontIndex();
  const int id = NumberFormatId();
  out[0] = static_cast<uint8_t>(font);
  // The byte holds a FORMAT position counted from the first user id; built-in ids all become 0.
  out[1] = static_cast<uint8_t>(id >= kFirstUserNumberFormatId ? id - kFirstUserNumberFormatId : 0);
  const uint16_t protection = ProtectionWord() & 0x0003;
  PutU16(out + 2, protection);
  const int horiz = HorizAlignment();
  const bool wrap = (xf_[6] & 0x08) != 0;
  const int vert = VertAlignment();
  // Horizontal values outside 1-6 are written as 0.
  uint8_t align = static_cast<uint8_t>(horiz >= 1 && horiz <= 6 ? horiz : 0);
  if (wrap) align |= 0x08;
  // Vertical values other than 1 and 2 leave both bits clear.
  if (vert == 1) align |= 0x10;
  if (vert == 2) align |= 0x20;
  out[4] = align;
  const int top = BorderTopStyle(), left = BorderLeftStyle(), bottom = BorderBottomStyle(),
            right = BorderRightStyle();
  // The font bit is always set; each other bit is set only when its attribute differs from the
  // plain default (bottom-aligned, no lines, locked only).
  uint8_t used = 0x08;
  if (id != 0) used |= 0x04;
  if (horiz != 0 || wrap || vert != 2) used |= 0x10;
  if (top || left || bottom || right) used |= 0x20;
  if (protection != 0x0001) used |= 0x80;
  out[5] = used;
  auto line = [](int style) -> uint8_t {
    // Styles 1-7 are written as 0xC1-0xC7; other styles give no line.
    return style >= 1 && style <= 7 ? static_cast<uint8_t>(style + 0xC0) : 0;
  };
  out[8] = line(top);
  out[9] = line(left);
  out[10] = line(bottom);
  out[11] = line(right);
}

int TCellFormat::FontIndex() const {
  return GetU16(&xf_[0]);
}
void TCellFormat::SetFontIndex(int index) {
  PutU16(&xf_[0], static_cast<uint16_t>(index));
}
int TCellFormat::NumberFormatId() const {
  return GetU16(&xf_[2]);
}
void TCellFormat::SetNumberFormatId(int id) {
  PutU16(&xf_[2], static_cast<uint16_t>(id));
}
uint16_t TCellFormat::ProtectionWord() const {
  return GetU16(&xf_[4]);
}
uint32_t TCellFormat::BorderDword() const {
  return GetU32(&xf_[10]);
}
uint32_t TCellFormat::ColorDword() const {
  return GetU32(&xf_[14]);
}
uint16_t TCellFormat::PatternWord() const {
  return GetU16(&xf_[18]);
}
void TCellFormat::SetBorderDword(uint32_t v) {
  PutU32(&xf_[10], v);
}
void TCellFormat::SetColorDword(uint32_t v) {
  PutU32(&xf_[14], v);
}
void TCellFormat::SetPatternWord(uint16_t v) {
  PutU16(&xf_[18], v);
}

TXFont* TCellFormat::Font() const {
  return owner_ ? owner_->Fonts().FindAt(FontIndex()) : nullptr;
}

void TCellFormat::SetUsedBit(uint8_t bit, bool on) {
  // Only the given bit changes; the other bits of byte 9 are kept.
  xf_[9] = static_cast<uint8_t>(on ? (xf_[9] | bit) : (xf_[9] & ~bit));
}

void TCellFormat::UpdateBorderUsed() {
  const uint32_t b = BorderDword();
  // Line colours do not count: only a non-zero style on one of the four sides or on the diagonal
  // sets the border bit.
  SetUsedBit(kXFUsedBorder, GetBits(b, 0, 16) != 0 || GetBits(ColorDword(), 21, 4) != 0);
}

void TCellFormat::UpdateBackgroundFromPatternWord() {
  // The default pattern word 0x20C0 differs from 0x2040 here, so it sets the background bit.
  SetUsedBit(kXFUsedBackground, GetBits(PatternWord(), 0, 14) != kPatternColorsNone);
}

TExcelColor TCellFormat::FillPatternBackColor() const {
  const uint32_t c = GetBits(PatternWord(), 7, 7);
  // The default background 65 reads back as 64, because anything above 64 is held at 64.
  return static_cast<TExcelColor>(c > uint32_t{xcAutomatic} ? uint32_t{xcAutomatic} : c);
}
void TCellFormat::SetFillPatternBackColor(TExcelColor v) {
  SetPatternWord(static_cast<uint16_t>(PutBits(PatternWord(), 7, 7, v)));
  UpdateBackgroundFromPatternWord();
}
TExcelColor TCellFormat::FillPatternForeColor() const {
  return static_cast<TExcelColor>(GetBits(PatternWord(), 0, 7));
}
void TCellFormat::SetFillPatternForeColor(TExcelColor v) {
  SetPatternWord(static_cast<uint16_t>(PutBits(PatternWord(), 0, 7, v)));
  UpdateBackgroundFromPatternWord();
  // A real colour also switches the pattern to fpPattern1 on a white background; that call
  // refreshes the background bit once more.
  if (v != xcAutomatic) {
    SetFillPattern(fpPattern1);
    SetFillPatternBackColor(xcWhite);
  }
}

TExcelColor TCellFormat::BorderBottomColor() const {
  return static_cast<TExcelColor>(GetBits(ColorDword(), 7, 7));
}
void TCellFormat::SetBorderBottomColor(TExcelColor v) {
  SetColorDword(PutBits(ColorDword(), 7, 7, v));
}
TCellBorderStyle TCellFormat::BorderBottomStyle() const {
  return static_cast<TCellBorderStyle>(GetBits(BorderDword(), 12, 4));
}
void TCellFormat::SetBorderBottomStyle(TCellBorderStyle v) {
  SetBorderDword(PutBits(BorderDword(), 12, 4, v));
  UpdateBorderUsed();
}
TExcelColor TCellFormat::BorderDiagColor() const {
  return static_cast<TExcelColor>(GetBits(ColorDword(), 14, 7));
}
void TCellFormat::SetBorderDiagColor(TExcelColor v) {
  SetColorDword(PutBits(ColorDword(), 14, 7, v));
}
int TCellFormat::BorderDiagLines() const {
  return static_cast<int>(GetBits(BorderDword(), 30, 2));
}
void TCellFormat::SetBorderDiagLines(int v) {
  SetBorderDword(PutBits(BorderDword(), 30, 2, static_cast<uint32_t>(v)));
}
TCellBorderStyle TCellFormat::BorderDiagStyle() const {
  return static_cast<TCellBorderStyle>(GetBits(ColorDword(), 21, 4));
}
void TCellFormat::SetBorderDiagStyle(TCellBorderStyle v) {
  SetColorDword(PutBits(ColorDword(), 21, 4, v));
  UpdateBorderUsed();
}
TExcelColor TCellFormat::BorderLeftColor() const {
  return static_cast<TExcelColor>(GetBits(BorderDword(), 16, 7));
}
void TCellFormat::SetBorderLeftColor(TExcelColor v) {
  SetBorderDword(PutBits(BorderDword(), 16, 7, v));
}
TCellBorderStyle TCellFormat::BorderLeftStyle() const {
  return static_cast<TCellBorderStyle>(GetBits(BorderDword(), 0, 4));
}
void TCellFormat::SetBorderLeftStyle(TCellBorderStyle v) {
  SetBorderDword(PutBits(BorderDword(), 0, 4, v));
  UpdateBorderUsed();
}
TExcelColor TCellFormat::BorderRightColor() const {
  return static_cast<TExcelColor>(GetBits(BorderDword(), 23, 7));
}
void TCellFormat::SetBorderRightColor(TExcelColor v) {
  SetBorderDword(PutBits(BorderDword(), 23, 7, v));
}
TCellBorderStyle TCellFormat::BorderRightStyle() const {
  return static_cast<TCellBorderStyle>(GetBits(BorderDword(), 4, 4));
}
void TCellFormat::SetBorderRightStyle(TCellBorderStyle v) {
  SetBorderDword(PutBits(BorderDword(), 4, 4, v));
  UpdateBorderUsed();
}
TExcelColor TCellFormat::BorderTopColor() const {
  return static_cast<TExcelColor>(GetBits(ColorDword(), 0, 7));
}
void TCellFormat::SetBorderTopColor(TExcelColor v) {
  SetColorDword(PutBits(ColorDword(), 0, 7, v));
}
TCellBorderStyle TCellFormat::BorderTopStyle() const {
  return static_cast<TCellBorderStyle>(GetBits(BorderDword(), 8, 4));
}
void TCellFormat::SetBorderTopStyle(TCellBorderStyle v) {
  SetBorderDword(PutBits(BorderDword(), 8, 4, v));
  UpdateBorderUsed();
}

TFormatOptions TCellFormat::FormatOptions() const {
  TFormatOptions o;
  if (xf_[6] & 0x08) o.Include(foWrapText);
  // Shrink-to-fit is bit 4 of the indent byte, not of the alignment byte.
  if (xf_[8] & 0x10) o.Include(foShrinkToFit);
  return o;
}
void TCellFormat::SetFormatOptions(TFormatOptions v) {
  // Justify-last-line is cleared too, so each call drops it.
  xf_[6] = static_cast<uint8_t>(xf_[6] & ~0x88);  // wrap text, justify last line
  if (v.Contains(foWrapText)) xf_[6] |= 0x08;
  xf_[8] = static_cast<uint8_t>(v.Contains(foShrinkToFit) ? (xf_[8] | 0x10) : (xf_[8] & ~0x10));
  // Only wrap and horizontal alignment decide the alignment bit here; vertical alignment is not
  // looked at.
  SetUsedBit(kXFUsedAlignment, (xf_[6] & 0x08) != 0 || HorizAlignment() != 0);
}

int TCellFormat::Indent() const {
  return xf_[8] & 0x0F;
}
void TCellFormat::SetIndent(int v) {
  // Only 4 bits are kept, so 17 is stored as 1; the used bits are not touched.
  xf_[8] = static_cast<uint8_t>((xf_[8] & 0xF0) | (static_cast<unsigned>(v) & 0x0F));
}

std::u16string TCellFormat::NumberFormat() const {
  return owner_ ? owner_->NumberFormats().FormatText(NumberFormatId()) : std::u16string();
}

TCellProtections TCellFormat::Protection() const {
  return TCellProtections::FromBits(static_cast<uint8_t>(ProtectionWord() & 0x0003));
}
void TCellFormat::SetProtection(TCellProtections v) {
  // Only lock and hide change; style-XF, prefix and parent bits are kept.
  PutU16(&xf_[4], static_cast<uint16_t>((ProtectionWord() & ~0x0003) | (v.ToBits() & 0x03)));
}

// Narrowed to 16 bits first. For example 45 stays 45, -45 becomes 135, 100 becomes 90 and -100
// becomes 180.
uint8_t TCellFormat::RotationToByte(int v) {
  const int16_t s = static_cast<int16_t>(v);
  if (s >= 255) return 255;
  if (s >= 91) return 90;
  if (s >= 0) return static_cast<uint8_t>(s);
  if (s >= -90) return static_cast<uint8_t>(90 - s);
  return 180;
}
int TCellFormat::Rotation() const {
  const int r = xf_[7];
  // Bytes 91-180 are negative angles: 135 reads as -45 and 180 as -90; 255 is returned as it is.
  if (r >= 91 && r <= 180) return 90 - r;
  return r;
}
void TCellFormat::SetRotation(int v) {
  xf_[7] = RotationToByte(v);
}

int TCellFormat::VertAlignment() const {
  return (xf_[6] >> 4) & 0x07;
}
void TCellFormat::SetVertAlignment(int v) {
  // Only 3 bits are stored. Any non-zero vertical value, bottom (2) included, sets the alignment
  // bit.
  xf_[6] = static_cast<uint8_t>((xf_[6] & ~0x70) | ((static_cast<unsigned>(v) & 0x07) << 4));
  SetUsedBit(kXFUsedAlignment,
             (xf_[6] & 0x08) != 0 || HorizAlignment() != 0 || VertAlignment() != 0);
}

TExcelFillPattern TCellFormat::FillPattern() const {
  return static_cast<TExcelFillPattern>(GetBits(ColorDword(), 26, 6));
}
void TCellFormat::SetFillPattern(TExcelFillPattern v) {
  SetColorDword(PutBits(ColorDword(), 26, 6, v));
  // Setting fpNone clears the background bit even when the pattern colours are not the defaults.
  SetUsedBit(kXFUsedBackground, v != fpNone);
}

// ---------------------------------------------------------------------------------------------
// TCellFormats

TCellFormats::TCellFormats(TXFonts& fonts) : fonts_(fonts) {}

TCellFormats::~TCellFormats() {
  // The formats are destroyed here, while numbers_ is still alive, so their destructors can
  // release their uses.
  items_.clear();
}

TCellFormat* TCellFormats::FormatAt(int position) const {
  if (position < 0 || position >= Count())
    Raise(Format("XF index %d is outside the cell formats (%d formats)", position, Count()));
  return items_[position].get();
}

// Must run on an empty list: AddDefaultFormats raises otherwise. Freezing then makes all 21
// defaults non-user formats.
void TCellFormats::ResetFormats() {
  numbers_.AddBuiltInFormats();
  AddDefaultFormats();
  FreezeFormats();
}

void TCellFormats::AddDefaultFormats() {
  if (!items_.empty()) Raise("Add default formats when not empty.");
  for (int i = 0; i < kDefaultXFCount; ++i) {
    const DefaultXF& d = kDefaultXFs[i];
    TXFBody body{};
    PutU16(&body[0], d.font);
    PutU16(&body[2], d.numberFormat);
    PutU16(&body[4], d.protection);
    body[6] = kDefaultAlignment;
    body[9] = d.used;
    PutU16(&body[18], kDefaultPattern);
    TCellFormat* f = AddFormat();
    // LoadXF8 takes the use for the id; a non-zero id's count is then set to exactly 1.
    f->LoadXF8(body);
    if (d.numberFormat != 0) {
      const int pos = numbers_.FindFormatId(d.numberFormat);
      if (pos >= 0) numbers_.Items(pos).UsageCount = 1;
    }
  }
}

TCellFormat* TCellFormats::AddFormat() {
  auto f = std::make_unique<TCellFormat>(this);
  // Set before the push, so the index equals the new position.
  f->index_ = Count();
  items_.push_back(std::move(f));
  return items_.back().get();
}

int TCellFormats::FindBody(const TXFBody& body) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[i]->xf_ == body) return i;
  return -1;
}

void TCellFormats::DeleteFormat(int position) {
  // A position outside the list is ignored without raising.
  if (position < 0 || position >= Count()) return;
  items_.erase(items_.begin() + position);
  for (int i = position; i < Count(); ++i) items_[i]->index_ = i;
  // Deleting a frozen format moves the user boundary down with it.
  if (position < firstUserFormat_) --firstUserFormat_;
  // Sinks are told only after positions and indexes are consistent again.
  for (TFormatIndexSink* sink : sinks_) sink->OnFormatDeleted(position);
}

void TCellFormats::RemoveIndexSink(TFormatIndexSink* sink) {
  std::erase(sinks_, sink);
}

void TCellFormats::Clear() {
  items_.clear();
  // Formats go before the number formats so their releases find the list; the sinks are not told.
  numbers_.Clear();
  firstUserFormat_ = 0;
}

void TCellFormats::DeleteFont(int position) {
  if (position < 0 || position >= fonts_.Count()) return;
  // All checks run before anything changes, so a raise leaves fonts and formats as they were.
  for (const auto& f : items_)
    if (f->FontIndex() == position)
      Raise(Format("Font %d is used by cell format %d", position, f->Index()));
  fonts_.DeleteFont(position);
  for (const auto& f : items_)
    if (f->FontIndex() > position) f->SetFontIndex(f->FontIndex() - 1);
}

int TCellFormats::ValidIndex(int index) const {
  if (items_.empty()) Raise("The cell format list is empty");
  if (index >= 0 && index < Count()) return index;
  // With 21 formats a request for 30 gives 15; with 10 formats it gives 0.
  return Count() > kDefaultCellXF ? kDefaultCellXF : 0;
}

}  // namespace xls
