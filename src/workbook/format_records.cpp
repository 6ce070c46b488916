/*
 * Decodes FONT, FORMAT, XF and PALETTE bodies into the formatting tables, and encodes those tables
 * and the STYLE bodies back out. Each reader picks its field layout from the file version. BIFF8
 * texts carry a length and a flag byte for 16-bit characters, while BIFF5 and older texts are
 * 8-bit in the given code page. The writers emit one body per list entry in list order, so record
 * positions match the indexes that cells and formats use. The font placeholder added on read is
 * skipped on write.
 */
#include "workbook/format_records.h"

#include <algorithm>

#include "platform/codec.h"

namespace xls {

namespace {

// Option-word bits used by every FONT version; the two old-version bits below sit in the same
// word.
constexpr uint16_t kFontItalic = 0x0002;
constexpr uint16_t kFontStrikeOut = 0x0008;
constexpr uint16_t kFontBoldOld = 0x0001;       // BIFF2-4 keep bold in the option word
constexpr uint16_t kFontUnderlineOld = 0x0004;  // and a single underline
// Bold is written as one of two weights, but any weight at or above kBoldWeightThreshold reads
// back as bold.
constexpr uint16_t kWeightBold = 700;
constexpr uint16_t kWeightNormal = 400;
constexpr uint16_t kBoldWeightThreshold = 700;
constexpr uint16_t kFontColorOld = 0x7FFF;
constexpr uint8_t kUnderlineSingleAccount = 0x21;
constexpr uint8_t kUnderlineDoubleAccount = 0x22;
constexpr uint8_t kStringWide = 0x01;  // option byte: 16-bit characters
constexpr size_t kMaxShortString = 255;
// PALETTE bodies are always written with this many colours, whatever the palette holds.
constexpr int kPaletteWrittenColors = 56;

// Reads count characters, either as 16-bit units or as single bytes widened one-to-one to
// char16_t. The whole run is checked against the body before the string is built.
std::u16string ReadNameChars(ByteReader& r, size_t count, bool wide) {
  std::u16string s;
  if (wide) {
    r.NeedArray(count, 2);
    s.resize(count);
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(r.U16());
  } else {
    r.Need(count);
    s.resize(count);
    for (size_t i = 0; i < count; ++i) s[i] = r.U8();
  }
  return s;
}

// Takes count raw bytes and converts them through the code page, so the UTF-16 length depends on
// the code page and not only on count.
std::u16string ReadAnsiChars(ByteReader& r, size_t count, int codePage) {
  r.Need(count);
  std::string bytes(reinterpret_cast<const char*>(r.Current()), count);
  r.Skip(count);
  return CodePageToUtf16(bytes, codePage);
}

void WriteWide(ByteWriter& w, std::u16string_view s) {
  for (char16_t c : s) w.U16(c);
}

// Converts to the code page first and cuts afterwards, so the 255 limit counts encoded bytes, as
// the 8-bit length field does.
std::string AnsiShort(std::u16string_view s, int codePage) {
  std::string a = Utf16ToCodePage(s, codePage);
  if (a.size() > kMaxShortString) a.resize(kMaxShortString);
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FONT

void ReadFontRecord(TXFonts& fonts, std::span<const uint8_t> body, TExcelVersion version,
                    int codePage) {
  ByteReader r(body.data(), body.size(), "FONT record");
  TXFont font;
  font.Size20 = r.U16();
  const uint16_t options = r.U16();
  if (options & kFontItalic) font.Style.Include(xfsItalic);
  if (options & kFontStrikeOut) font.Style.Include(xfsStrikeOut);
  // BIFF5 and later carry colour, weight, escapement, underline, family and charset as separate
  // fields; older versions keep bold and underline in the option word.
  if (version >= xvExcel50) {
    const uint16_t color = r.U16();
    // A colour value of 256 or more is not kept, and the font falls back to black.
    font.Color = static_cast<TExcelColor>(color < 256 ? color : uint16_t{xcBlack});
    if (r.U16() >= kBoldWeightThreshold) font.Style.Include(xfsBold);
    const uint16_t escapement = r.U16();
    font.SubSuperScript = escapement == 1   ? xssSuperscript
                          : escapement == 2 ? xssSubscript
                                            : xssNone;
    // Only the four known underline codes are kept; any other byte reads as no underline.
    const uint8_t underline = r.U8();
    switch (underline) {
      case 1:
        font.Underline = xulSingle;
        break;
      case 2:
        font.Underline = xulDouble;
        break;
      case kUnderlineSingleAccount:
        font.Underline = xulSingleAccount;
        break;
      case kUnderlineDoubleAccount:
        font.Underline = xulDoubleAccount;
        break;
      default:
        font.Underline = xulNone;
        break;
    }
    font.Family = r.U8();
    font.Charset = r.U8();
    // The byte between the charset and the name length is skipped.
    r.Skip(1);
    const uint8_t n = r.U8();
    // BIFF8 names have a flag byte after the length, whose kStringWide bit selects 16-bit
    // characters; BIFF5 names are code-page bytes.
    if (version >= xvExcel97) {
      const uint8_t flags = r.U8();
      font.Name = ReadNameChars(r, n, (flags & kStringWide) != 0);
    } else {
      font.Name = ReadAnsiChars(r, n, codePage);
    }
  } else {
    if (options & kFontBoldOld) font.Style.Include(xfsBold);
    if (options & kFontUnderlineOld) font.Underline = xulSingle;
    // BIFF2 has no colour field, so its fonts keep the default colour; BIFF3 and BIFF4 colours go
    // through OldColorIndex.
    if (version >= xvExcel30) {
      const uint16_t color = r.U16();
      font.Color = static_cast<TExcelColor>(color < 256 ? OldColorIndex(color) : uint16_t{xcBlack});
    }
    const uint8_t n = r.U8();
    font.Name = ReadAnsiChars(r, n, codePage);
  }
  fonts.AddFont()->Assign(font);
  // Example: when the fourth file font is appended, Count() reaches kPlaceholderFontIndex. A
  // Unique placeholder then fills that position, and the fifth file font lands one place later.
  if (fonts.Count() == kPlaceholderFontIndex) fonts.AddFont()->Unique = true;
}

// Builds a FONT body in the layout of the version, field for field in the order ReadFontRecord
// reads them.
Bytes FontRecordBody(const TXFont& font, TExcelVersion version, int codePage) {
  ByteWriter w;
  uint16_t options = 0;
  if (font.Style.Contains(xfsItalic)) options |= kFontItalic;
  if (font.Style.Contains(xfsStrikeOut)) options |= kFontStrikeOut;
  w.U16(static_cast<uint16_t>(font.Size20));
  if (version >= xvExcel50) {
    w.U16(options);
    w.U16(font.Color);
    w.U16(font.Style.Contains(xfsBold) ? kWeightBold : kWeightNormal);
    w.U16(font.SubSuperScript == xssSuperscript ? 1 : font.SubSuperScript == xssSubscript ? 2 : 0);
    // Indexed by the TXUnderline value in enum order; a value past xulDoubleAccount is written as
    // no underline.
    static constexpr uint8_t kUnderline[] = {0, 1, 2, kUnderlineSingleAccount,
                                             kUnderlineDoubleAccount};
    w.U8(font.Underline <= xulDoubleAccount ? kUnderline[font.Underline] : 0);
    w.U8(font.Family);
    w.U8(font.Charset);
    w.U8(0);
    // BIFF8 names are always written as 16-bit characters, cut to 255 units so the length fits its
    // byte.
    if (version >= xvExcel97) {
      const std::u16string_view name =
          std::u16string_view(font.Name).substr(0, std::min(font.Name.size(), kMaxShortString));
      w.U8(static_cast<uint8_t>(name.size()));
      w.U8(kStringWide);
      WriteWide(w, name);
    } else {
      const std::string name = AnsiShort(font.Name, codePage);
      w.U8(static_cast<uint8_t>(name.size()));
      w.Append(name.data(), name.size());
    }
  } else {
    // Old versions put bold in the option word and write the fixed kFontColorOld in place of the
    // font's colour.
    if (font.Style.Contains(xfsBold)) options |= kFontBoldOld;
    w.U16(options);
    w.U16(kFontColorOld);
    const std::string name = AnsiShort(font.Name, codePage);
    w.U8(static_cast<uint8_t>(name.size()));
    w.Append(name.data(), name.size());
  }
  return std::move(w.Buffer());
}

std::vector<Bytes> FontRecords(const TXFonts& fonts, TExcelVersion version, int codePage) {
  std::vector<Bytes> out;
  // Skipping the placeholder removes the gap that ReadFontRecord inserts, so a list read from a
  // file gives back as many FONT records as were read.
  for (int i = 0; i < fonts.Count(); ++i)
    if (i != kPlaceholderFontIndex)
      out.push_back(FontRecordBody(*fonts.FontAt(i), version, codePage));
  return out;
}

// ---------------------------------------------------------------------------------------------
// FORMAT

void ReadFormatRecord(TNumberFormats& formats, std::span<const uint8_t> body, TExcelVersion version,
                      int codePage) {
  ByteReader r(body.data(), body.size(), "FORMAT record");
  const uint16_t id = r.U16();
  std::u16string text;
  // BIFF8 texts have a 16-bit length and a flag byte; older ones have an 8-bit length followed by
  // code-page bytes.
  if (version >= xvExcel97) {
    const uint16_t n = r.U16();
    const uint8_t flags = r.U8();
    text = ReadNameChars(r, n, (flags & kStringWide) != 0);
  } else {
    const uint8_t n = r.U8();
    text = ReadAnsiChars(r, n, codePage);
  }
  // A format read from the file starts with a usage count of 1.
  formats.SetFormatText(text, id, 1);
}

Bytes FormatRecordBody(const TNumberFormat& format, TExcelVersion version, int codePage) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(format.Id));
  if (version >= xvExcel97) {
    // The BIFF8 text is capped at 0xFFFF characters so its length fits the 16-bit field; older
    // versions rely on the 255-byte cut in AnsiShort.
    const std::u16string_view text = std::u16string_view(format.Text).substr(0, 0xFFFF);
    w.U16(static_cast<uint16_t>(text.size()));
    w.U8(kStringWide);
    WriteWide(w, text);
  } else {
    const std::string text = AnsiShort(format.Text, codePage);
    w.U8(static_cast<uint8_t>(text.size()));
    w.Append(text.data(), text.size());
  }
  return std::move(w.Buffer());
}

std::vector<Bytes> FormatRecords(const TNumberFormats& formats, TExcelVersion version,
                                 int codePage) {
  std::vector<Bytes> out;
  // Position 0 is never written, and entries with a negative usage count are left out.
  for (int i = 1; i < formats.Count(); ++i)
    if (formats.Items(i).UsageCount >= 0)
      out.push_back(FormatRecordBody(formats.Items(i), version, codePage));
  return out;
}

// ---------------------------------------------------------------------------------------------
// XF

void LoadXFRecord(TCellFormat& format, std::span<const uint8_t> body, TExcelVersion version) {
  // xvNone and xvExcelUnknown match no branch and leave the format unchanged.
  if (version >= xvExcel97)
    format.LoadXF8(body);
  else if (version == xvExcel50)
    format.LoadXF5(body);
  else if (version == xvExcel40)
    format.LoadXF4(body);
  else if (version == xvExcel30)
    format.LoadXF3(body);
  else if (version == xvExcel21)
    format.LoadXF2(body);
}

TCellFormat* ReadXFRecord(TCellFormats& formats, std::span<const uint8_t> body,
                          TExcelVersion version) {
  // The format is appended before it is loaded, so its position is the record's XF index in read
  // order.
  TCellFormat* f = formats.AddFormat();
  LoadXFRecord(*f, body, version);
  return f;
}

int OldXFNumberFormatPosition(std::span<const uint8_t> body, TExcelVersion version) {
  constexpr uint8_t kBiff2FormatMask = 0x3F;
  constexpr size_t kBiff2FormatOffset = 2;
  // Example: in BIFF2, a byte 2 of 0x45 masks with 0x3F to position 5. BIFF3 and BIFF4 use the
  // whole byte at kXF4NumberFormatOffset.
  if (version == xvExcel21)
    return body.size() > kBiff2FormatOffset ? body[kBiff2FormatOffset] & kBiff2FormatMask : -1;
  return body.size() > kXF4NumberFormatOffset ? body[kXF4NumberFormatOffset] : -1;
}

Bytes XFRecord(const TCellFormat& format, TExcelVersion version) {
  // The body is sized and zero-filled first, then the Save method writes into it. Every version
  // below BIFF5, BIFF3 and BIFF2 included, gets the BIFF4 layout.
  Bytes body;
  if (version >= xvExcel97) {
    body.resize(kXFBodySize8);
    format.SaveXF8(body.data());
  } else if (version == xvExcel50) {
    body.resize(kXFBodySize5);
    format.SaveXF5(body.data());
  } else {
    body.resize(kXFBodySize4);
    format.SaveXF4(body.data());
  }
  return body;
}

std::vector<Bytes> XFRecords(const TCellFormats& formats, TExcelVersion version) {
  std::vector<Bytes> out;
  out.reserve(formats.Count());
  // One body per format in list order, so a record's position equals the format's index.
  for (int i = 0; i < formats.Count(); ++i) out.push_back(XFRecord(*formats.FormatAt(i), version));
  return out;
}

// ---------------------------------------------------------------------------------------------
// STYLE

std::vector<Bytes> StyleRecords(const TStyles& styles, bool defaultStyles) {
  std::vector<Bytes> out;
  // Copies either the built-in style bodies or the stored STYLE bodies, byte for byte; the two are
  // never mixed.
  if (defaultStyles) {
    for (const auto& b : DefaultStyleBodies()) out.emplace_back(b.begin(), b.end());
  } else {
    for (int i = 0; i < styles.Count(); ++i)
      out.emplace_back(styles.Items(i).begin(), styles.Items(i).end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// PALETTE

void ReadPaletteRecord(TPalette& palette, std::span<const uint8_t> body) {
  ByteReader r(body.data(), body.size(), "PALETTE record");
  // The count is capped at kPaletteMaxCustom, and the whole run of 4-byte colours is checked
  // before any colour is set.
  const int count = std::min<int>(r.U16(), kPaletteMaxCustom);
  r.NeedArray(count, 4);
  // Colour i of the record goes to palette entry kPaletteFirstCustom + i.
  for (int i = 0; i < count; ++i) palette.SetColor(kPaletteFirstCustom + i, r.U32());
}

Bytes PaletteRecordBody(const TPalette& palette) {
  ByteWriter w;
  w.U16(kPaletteWrittenColors);
  for (int i = 0; i < kPaletteWrittenColors; ++i) w.U32(palette.Color(kPaletteFirstCustom + i));
  return std::move(w.Buffer());
}

}  // namespace xls
