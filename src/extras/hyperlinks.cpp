#include "extras/hyperlinks.h"

#include <algorithm>
#include <array>

#include "extras/extras_records.h"
#include "formula/encode_formula.h"
#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

using TGuid = std::array<uint8_t, 16>;

// {79EAC9D0-BAF9-11CE-8C82-00AA004BA90B}, {79EAC9E0-BAF9-11CE-8C82-00AA004BA90B} and
// {00000303-0000-0000-C000-000000000046} in their stored byte order.
constexpr TGuid kStdLinkGuid = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr TGuid kURLMonikerGuid = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                   0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr TGuid kFileMonikerGuid = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The stream version after the class identifier.
constexpr uint32_t kStdLinkVersion = 2;
// The 24 bytes after a file moniker's 8-bit path: FF FF AD DE and 20 zero bytes.
constexpr std::array<uint8_t, 4> kFileMonikerEnd = {0xFF, 0xFF, 0xAD, 0xDE};
constexpr size_t kFileMonikerEndSize = 24;
// The key usage value of a file moniker's 16-bit path.
constexpr uint16_t kFileMonikerWidePath = 3;
// Offset of the text in an HLINKTOOLTIP body: record type and the link's corners come first.
constexpr size_t kToolTipTextOffset = 10;
// Byte capacity of the formula a workbook location must encode into.
constexpr size_t kLocationCapacity = 255;
// Bytes of the corners at the start of an HLINK body (and after the record type of a tip).
constexpr size_t kCornersSize = 8;

constexpr std::u16string_view kParentStep = u"..\\";
// The most "..\" steps of a file path: 255 of them already make 765 characters, more than a
// Windows path of the format's time holds.
constexpr size_t kMaxParentSteps = 255;

// Characters up to the first zero of count 16-bit characters read from the cursor.
std::u16string WideChars(TRecordCursor& r, uint64_t count) {
  if (count > r.Remaining() / 2)
    Raise(Format("HLINK: a text of %llu characters runs past the record (%zu bytes left)",
                 static_cast<unsigned long long>(count), r.Remaining()));
  std::u16string s;
  s.reserve(static_cast<size_t>(count));
  bool ended = false;
  for (uint64_t k = 0; k < count; ++k) {
    const char16_t c = r.U16();
    if (c == 0) ended = true;
    if (!ended) s.push_back(c);
  }
  return s;
}

// A text of the counted form: the character count with its terminating zero, the characters.
std::u16string CountedText(TRecordCursor& r) {
  return WideChars(r, r.U32());
}

void PutCountedText(ByteWriter& w, std::u16string_view text) {
  w.U32(static_cast<uint32_t>(text.size() + 1));
  for (char16_t c : text) w.U16(c);
  w.U16(0);
}

TGuid ReadGuid(TRecordCursor& r) {
  TGuid g;
  r.Read(g.data(), g.size());
  return g;
}

bool StartsWithUpper(std::u16string_view upper, std::u16string_view prefix) {
  return upper.substr(0, prefix.size()) == prefix;
}

bool Fits8Bit(std::u16string_view text, int codePage) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80 && c != 0; }))
    return true;
  if (std::find(text.begin(), text.end(), u'\0') != text.end()) return false;
  try {
    return CodePageToUtf16(Utf16ToCodePage(text, codePage), codePage) == text;
  } catch (const EXLSError&) {
    return false;
  }
}

// Whether the text encodes as a formula of the workbook (a place in it): names and this
// workbook's sheets are looked up, nothing is added to the workbook's tables.
bool EncodesAsLocation(TSheet& sheet, std::u16string_view text) {
  TXLSWorkbook& wb = sheet.Workbook();
  TFormulaHandler& handler = wb.Formulas();
  handler.Names();
  const int sheetIndex = sheet.Index();
  TEncodeLookups lookups;
  lookups.Name = [&handler, sheetIndex](std::u16string_view name) {
    return handler.FindName(name, sheetIndex);
  };
  lookups.External = [&wb](std::u16string_view path, std::u16string_view file,
                           std::u16string_view nameText, std::u16string_view sheetName,
                           int& position, int& refIndex) {
    if (!path.empty() || !file.empty() || !nameText.empty()) return false;
    const TSheet* target = wb.Sheets().Find(sheetName);
    if (!target) return false;
    position = target->Index();
    refIndex = 0;
    return true;
  };
  try {
    TEncodeFormula encoder(std::move(lookups), wb.Locale());
    return !encoder.Encode(text, kLocationCapacity).empty();
  } catch (const EXLSError&) {
    return false;
  }
}

THyperlinkType TypeOfOptions(uint32_t f) {
  if (!(f & (kHlinkUncPath | kHlinkFormBits)) &&
      (f & (kHlinkHasMoniker | kHlinkAbsolute)) == (kHlinkHasMoniker | kHlinkAbsolute))
    return hltURL;
  if (!(f & (kHlinkUncPath | kHlinkFormBits)) && (f & kHlinkHasMoniker)) return hltFile;
  constexpr uint32_t unc = kHlinkUncPath | kHlinkHasMoniker | kHlinkAbsolute;
  if (!(f & kHlinkFormBits) && (f & unc) == unc) return hltUNC;
  if (f & kHlinkHasTextMark) return hltWorkbook;
  return hltUnknown;
}

// A path from a drive's root ("c:\\dir", "c:/dir") or from the root ("\\dir", "/dir").
bool IsAbsolutePath(std::u16string_view path) {
  auto slash = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (!path.empty() && slash(path[0])) return true;
  return path.size() >= 3 && path[1] == u':' && slash(path[2]) &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

uint32_t OptionsToWrite(const THyperlink& link, uint32_t f) {
  switch (link.MonikerKind()) {
    case kMonikerURL:
      f = (f & ~(kHlinkUncPath | kHlinkFormBits)) | kHlinkHasMoniker | kHlinkAbsolute;
      break;
    case kMonikerFile:
      // Readers take a path without the absolute flag as relative to the workbook's folder.
      f = (f & ~(kHlinkUncPath | kHlinkFormBits | kHlinkAbsolute)) | kHlinkHasMoniker;
      if (IsAbsolutePath(link.Address())) f |= kHlinkAbsolute;
      break;
    case kMonikerUNC:
      f = (f & ~kHlinkFormBits) | kHlinkUncPath | kHlinkHasMoniker | kHlinkAbsolute;
      break;
    default:
      f = (f & ~(kHlinkUncPath | kHlinkFormBits | kHlinkHasMoniker | kHlinkAbsolute)) |
          kHlinkHasTextMark;
      break;
  }
  f = link.Description().empty() ? f & ~kHlinkHasDescription : f | kHlinkHasDescription;
  f = link.TargetFrame().empty() ? f & ~kHlinkHasFrame : f | kHlinkHasFrame;
  if (link.MonikerKind() != kMonikerLocation)
    f = link.TextMark().empty() ? f & ~kHlinkHasTextMark : f | kHlinkHasTextMark;
  return f;
}

void PutCorners(uint8_t* at, const THyperlink& link) {
  PutU16(at, link.Row1);
  PutU16(at + 2, link.Row2);
  PutU16(at + 4, link.Col1);
  PutU16(at + 6, link.Col2);
}

void PutFileTarget(ByteWriter& w, std::u16string_view address, int codePage) {
  uint16_t steps = 0;
  // Steps past the most a reader takes stay in the path's text.
  while (address.substr(0, kParentStep.size()) == kParentStep && steps < kMaxParentSteps) {
    address.remove_prefix(kParentStep.size());
    ++steps;
  }
  w.Append(kFileMonikerGuid.data(), kFileMonikerGuid.size());
  w.U16(steps);
  if (!address.empty() && Fits8Bit(address, codePage)) {
    const std::string narrow = Utf16ToCodePage(address, codePage);
    w.U32(static_cast<uint32_t>(narrow.size() + 1));
    w.Append(narrow.data(), narrow.size());
    w.U8(0);
  } else {
    w.U32(0);
  }
  w.Append(kFileMonikerEnd.data(), kFileMonikerEnd.size());
  w.Zeros(kFileMonikerEndSize - kFileMonikerEnd.size());
  if (address.empty()) {
    w.U32(0);
    return;
  }
  const uint32_t pathBytes = static_cast<uint32_t>(address.size() * 2);
  w.U32(pathBytes + 6);
  w.U32(pathBytes);
  w.U16(kFileMonikerWidePath);
  for (char16_t c : address) w.U16(c);
}

Bytes HyperlinkBody(const THyperlink& link, uint32_t options, int codePage) {
  ByteWriter w;
  w.Zeros(kCornersSize);
  PutCorners(w.Buffer().data(), link);
  w.Append(kStdLinkGuid.data(), kStdLinkGuid.size());
  w.U32(kStdLinkVersion);
  w.U32(options);
  if ((options & kHlinkHasDescription) == kHlinkHasDescription)
    PutCountedText(w, link.Description());
  if (options & kHlinkHasFrame) PutCountedText(w, link.TargetFrame());
  switch (link.MonikerKind()) {
    case kMonikerURL:
      w.Append(kURLMonikerGuid.data(), kURLMonikerGuid.size());
      w.U32(static_cast<uint32_t>((link.Address().size() + 1) * 2));
      for (char16_t c : link.Address()) w.U16(c);
      w.U16(0);
      break;
    case kMonikerFile:
      PutFileTarget(w, link.Address(), codePage);
      break;
    case kMonikerUNC:
      PutCountedText(w, link.Address());
      break;
    default:
      break;
  }
  if (options & kHlinkHasTextMark) {
    // The model shows a place set through the address as "#" and the place; the file holds the
    // place alone.
    std::u16string_view mark = link.TextMark();
    if (link.MonikerKind() == kMonikerLocation && !mark.empty() && mark[0] == u'#')
      mark.remove_prefix(1);
    PutCountedText(w, mark);
  }
  return std::move(w.Buffer());
}

Bytes ToolTipBody(const THyperlink& link) {
  ByteWriter w;
  w.U16(BIFFRECID_HLINKTOOLTIP);
  w.Zeros(kCornersSize);
  PutCorners(w.Buffer().data() + 2, link);
  for (char16_t c : link.ToolTip()) w.U16(c);
  w.U16(0);
  return std::move(w.Buffer());
}

}  // namespace

int HyperlinkCodePage(const TXLSWorkbook& workbook) {
  const int cp = workbook.CodePage();
  return cp > 0 && cp != kCodePageRecordUTF16 ? cp : workbook.DefaultCodePage();
}

uint32_t THyperlink::Options() const {
  return changed_ && type_ != hltUnknown ? OptionsToWrite(*this, options_) : options_;
}

void THyperlink::SetAddress(std::u16string_view address) {
  const std::u16string upper = WideUpper(address);
  textMark_.clear();
  if (StartsWithUpper(upper, u"HTTP://") || StartsWithUpper(upper, u"HTTPS://") ||
      StartsWithUpper(upper, u"WWW.") || StartsWithUpper(upper, u"FTP://") ||
      StartsWithUpper(upper, u"MAILTO:")) {
    type_ = hltURL;
  } else if (StartsWithUpper(upper, u"\\\\")) {
    type_ = hltUNC;
  } else if (owner_ && EncodesAsLocation(owner_->Sheet(), address)) {
    type_ = hltWorkbook;
    textMark_ = u"#" + std::u16string(address);
  } else {
    type_ = hltFile;
  }
  kind_ = static_cast<uint8_t>(type_);
  address_ = address;
  changed_ = true;
}

void THyperlink::SetDescription(std::u16string_view text) {
  description_ = text;
  changed_ = true;
}

void THyperlink::SetTargetFrame(std::u16string_view text) {
  frame_ = text;
  changed_ = true;
}

void THyperlink::SetTextMark(std::u16string_view text) {
  textMark_ = text;
  changed_ = true;
}

void THyperlink::SetToolTip(std::u16string_view text) {
  toolTip_ = text;
  changed_ = true;
}

THyperlink& THyperlinks::Add() {
  return *items_.emplace_back(std::make_unique<THyperlink>(this));
}

THyperlink& THyperlinks::Item(size_t index) const {
  if (index >= items_.size())
    Raise(Format("List index out of bounds (%d)", static_cast<int>(index)));
  return *items_[index];
}

void THyperlinks::Delete(size_t index) {
  Item(index);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

THyperlinks& Hyperlinks(TSheet& sheet) {
  if (auto* links = dynamic_cast<THyperlinks*>(sheet.Part(TSheetSlot::Hyperlinks))) return *links;
  if (sheet.Part(TSheetSlot::Hyperlinks))
    Raise(Format("Sheet slot %d holds a part of another kind",
                 static_cast<int>(TSheetSlot::Hyperlinks)));
  auto links = std::make_unique<THyperlinks>(sheet);
  THyperlinks& result = *links;
  sheet.SetPart(TSheetSlot::Hyperlinks, std::move(links));
  return result;
}

const THyperlinks* FindHyperlinks(const TSheet& sheet) {
  return dynamic_cast<const THyperlinks*>(sheet.Part(TSheetSlot::Hyperlinks));
}

// The fields of an HLINK body into a link (a friend of the link).
void ReadLinkFields(THyperlinks& links, THyperlink& link, std::span<const uint8_t> body,
                    std::span<const TRecordPiece> pieces) {
  // The body is read as one: the format has no texts that go on after option bytes.
  TRecordCursor r(body, {}, "HLINK", "HLINK: the record ends inside a field");
  link.raw_.assign(body.begin(), body.end());
  if (pieces.size() > 1) link.rawPieces_.assign(pieces.begin(), pieces.end());
  link.Row1 = r.U16();
  link.Row2 = r.U16();
  link.Col1 = r.U16();
  link.Col2 = r.U16();
  r.Skip(kStdLinkGuid.size() + 4);
  const uint32_t f = r.U32();
  link.options_ = f;
  link.type_ = TypeOfOptions(f);
  if (link.type_ == hltUnknown) return;
  link.kind_ = static_cast<uint8_t>(link.type_);
  if ((f & kHlinkHasDescription) == kHlinkHasDescription) link.description_ = CountedText(r);
  if (f & kHlinkHasFrame) link.frame_ = CountedText(r);
  if (link.type_ == hltURL || link.type_ == hltFile) {
    const TGuid g = ReadGuid(r);
    if (g == kURLMonikerGuid) {
      link.kind_ = kMonikerURL;
    } else if (g == kFileMonikerGuid) {
      link.kind_ = kMonikerFile;
    } else {
      // A moniker of another class: the link is kept as read.
      link.type_ = hltUnknown;
      link.kind_ = kMonikerNone;
      link.description_.clear();
      link.frame_.clear();
      return;
    }
  }
  if (link.kind_ == kMonikerURL) {
    // The byte size covers the URL with its zero and, in some files, data after it.
    const uint32_t size = r.U32();
    if (size > r.Remaining())
      Raise(Format("HLINK: a URL of %u bytes runs past the record (%zu bytes left)", size,
                   r.Remaining()));
    TRecordCursor url(body.subspan(r.Position(), size), {}, "HLINK");
    link.address_ = WideChars(url, size / 2);
    r.Skip(size);
  } else if (link.kind_ == kMonikerFile) {
    const uint16_t steps = r.U16();
    // The steps are a count, not bytes of the record: one longer than a path holds is damage,
    // and the address made from it stays in proportion to the record.
    if (steps > kMaxParentSteps)
      Raise(Format("HLINK: %u parent folder steps are more than a path holds (at most %zu)",
                   static_cast<unsigned>(steps), kMaxParentSteps));
    const uint32_t size8 = r.U32();
    if (size8 > r.Remaining())
      Raise(Format("HLINK: a path of %u bytes runs past the record (%zu bytes left)", size8,
                   r.Remaining()));
    std::string narrow(size8, '\0');
    r.Read(reinterpret_cast<uint8_t*>(narrow.data()), size8);
    narrow.resize(std::min(narrow.size(), narrow.find('\0')));
    r.Skip(kFileMonikerEndSize);
    const uint32_t extSize = r.U32();
    std::u16string path;
    if (extSize > 0) {
      if (extSize > r.Remaining())
        Raise(Format("HLINK: a path part of %u bytes runs past the record (%zu bytes left)",
                     extSize, r.Remaining()));
      const size_t extStart = r.Position();
      TRecordCursor ext(body.subspan(extStart, extSize), {}, "HLINK",
                        "HLINK: the 16-bit path runs past its part");
      const uint32_t pathBytes = ext.U32();
      const uint16_t usage = ext.U16();
      if (pathBytes > ext.Remaining())
        Raise(Format("HLINK: a 16-bit path of %u bytes runs past its part (%zu bytes left)",
                     pathBytes, ext.Remaining()));
      // Another key usage holds no 16-bit path (Mac files keep an 8-bit one there).
      if (usage == kFileMonikerWidePath) path = WideChars(ext, pathBytes / 2);
      r.Skip(extSize);
    }
    if (path.empty()) path = CodePageToUtf16(narrow, HyperlinkCodePage(links.Sheet().Workbook()));
    link.address_.clear();
    for (uint16_t k = 0; k < steps; ++k) link.address_ += kParentStep;
    link.address_ += path;
  } else if (link.kind_ == kMonikerUNC) {
    link.address_ = CountedText(r);
  }
  if (f & kHlinkHasTextMark) link.textMark_ = CountedText(r);
  if (link.kind_ == kMonikerLocation) link.address_ = link.textMark_;
}

THyperlink& ReadHyperlink(THyperlinks& links, std::span<const uint8_t> body,
                          std::span<const TRecordPiece> pieces) {
  THyperlink& link = links.Add();
  try {
    ReadLinkFields(links, link, body, pieces);
  } catch (...) {
    // A damaged record adds no link.
    links.Delete(links.Count() - 1);
    throw;
  }
  return link;
}

void ReadHyperlinkToolTip(THyperlink& link, std::span<const uint8_t> body) {
  link.rawToolTip_.assign(body.begin(), body.end());
  link.toolTip_.clear();
  for (size_t at = kToolTipTextOffset; at + 2 <= body.size(); at += 2) {
    const char16_t c = GetU16(body.data() + at);
    if (c == 0) break;
    link.toolTip_.push_back(c);
  }
}

void WriteHyperlinks(const THyperlinks& links, TRecordSink& sink, int codePage) {
  for (size_t i = 0; i < links.Count(); ++i) {
    const THyperlink& link = links[i];
    // A link never given an address has no target to write.
    if (link.raw_.empty() && link.kind_ == kMonikerNone) continue;
    const bool asRead = !link.raw_.empty() && (!link.changed_ || link.type_ == hltUnknown);
    if (asRead) {
      Bytes body = link.raw_;
      if (body.size() >= kCornersSize) PutCorners(body.data(), link);
      if (link.rawPieces_.empty())
        sink.Record(BIFFRECID_HLINK, body);
      else
        sink.Pieces(body, link.rawPieces_);
    } else {
      const uint32_t options = link.Options();
      sink.Continued(BIFFRECID_HLINK, HyperlinkBody(link, options, codePage));
    }
    if (link.toolTip_.empty()) continue;
    if (asRead && !link.rawToolTip_.empty()) {
      Bytes body = link.rawToolTip_;
      if (body.size() >= 2 + kCornersSize) PutCorners(body.data() + 2, link);
      sink.Continued(BIFFRECID_HLINKTOOLTIP, body);
    } else {
      sink.Continued(BIFFRECID_HLINKTOOLTIP, ToolTipBody(link));
    }
  }
}

}  // namespace xls
