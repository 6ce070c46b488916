#include "formula/names.h"

#include <algorithm>
#include <iterator>

#include "formula/name_records.h"
#include "formula/ptg.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"

namespace xls {

namespace {

constexpr const char16_t* kBuiltInTexts[] = {
    u"Consolidate_Area", u"Auto_Open",       u"Auto_Close",   u"Extract",        u"Database",
    u"Criteria",         u"Print_Area",      u"Print_Titles", u"Recorder",       u"Data_Form",
    u"Auto_Activate",    u"Auto_Deactivate", u"Sheet_Title",  u"_FilterDatabase"};
static_assert(std::size(kBuiltInTexts) == bnNone);

constexpr size_t kMinNameLength = 3;
// Capacity of a name's definition tokens.
constexpr size_t kMaxDefinitionBytes = 512;
// A 3-D area and a 3-D cell as a name's whole definition.
constexpr size_t kArea3dSize = 11;
constexpr size_t kRef3dSize = 7;
constexpr uint8_t kPtgArea3dToken = 0x3B;
constexpr uint8_t kPtgRef3dToken = 0x3A;
// EXTERNNAME options: 0 or 1 a defined name, bit 0x0010 an OLE link, anything else DDE.
constexpr uint16_t kExtNameOLE = 0x0010;
// XCT count meaning one CRN.
constexpr uint16_t kXctOneCRN = 0xFFFF;
// EXTERNSHEET: a count, then entries of SUPBOOK index, first and last sheet.
constexpr size_t kExternSheetHeadSize = 2;
constexpr size_t kExternSheetEntrySize = 6;

// Control characters of encoded file names.
constexpr char16_t kEncVolume = 0x01;  // followed by a drive letter, or '@' for a UNC path
constexpr char16_t kEncSameVolume = 0x02;
constexpr char16_t kEncDirectory = 0x03;
constexpr char16_t kEncParent = 0x04;
constexpr char16_t kEncLastDropped = 0x08;  // 0x05-0x08: program directories, left out
constexpr char16_t kEncUNC = u'@';

// A string's flags byte and n characters, kept as stored unless the characters reach a
// continuing piece of the record: then they go on after its option byte, and are kept as one flags
// byte and the characters, 16-bit when any piece holds 16-bit ones.
Bytes FlaggedBytes(TRecordCursor& r, size_t n) {
  const uint8_t flags = r.U8();
  const bool wide = (flags & kCharsWide) != 0;
  const size_t size = wide ? 2 * n : n;
  Bytes b{flags};
  if (n == 0 || !r.ReachesPiece(size)) {
    r.Append(b, size);
    return b;
  }
  bool anyWide = wide;
  const std::u16string chars = r.Chars(n, wide, &anyWide);
  if (anyWide) b[0] = static_cast<uint8_t>(flags | kCharsWide);
  for (char16_t c : chars) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    if (anyWide) b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// n 8-bit characters without a flags byte (BIFF5) as a flags byte 0 and the characters.
Bytes PlainBytes(TRecordCursor& r, size_t n) {
  Bytes b{0};
  r.Append(b, n);
  return b;
}

Bytes RawBytes(TRecordCursor& r, size_t n) {
  Bytes b;
  r.Append(b, n);
  return b;
}

// The characters of a flagged string, control characters kept (file names).
std::u16string FlaggedChars(std::span<const uint8_t> bytes) {
  std::u16string s;
  if (bytes.empty()) return s;
  if (bytes[0] & 1) {
    for (size_t i = 1; i + 1 < bytes.size(); i += 2) s += static_cast<char16_t>(GetU16(&bytes[i]));
  } else {
    for (size_t i = 1; i < bytes.size(); ++i) s += static_cast<char16_t>(bytes[i]);
  }
  return s;
}

// The number of characters of a flags byte and characters.
size_t FlaggedLength(const Bytes& b) {
  if (b.empty()) return 0;
  return (b[0] & 1) ? (b.size() - 1) / 2 : b.size() - 1;
}

Bytes Flagged16(std::u16string_view text) {
  Bytes b{1};
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// 8-bit characters in a Windows code page (BIFF5 texts) as 16-bit characters with their flags
// byte.
Bytes CodePageFlagged(std::span<const uint8_t> chars, int codePage) {
  return Flagged16(CodePageToUtf16(
      std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()), codePage));
}

Bytes CodePageBytes(TRecordCursor& r, size_t n, int codePage) {
  return CodePageFlagged(RawBytes(r, n), codePage);
}

// The smallest piece SplitRecordBody makes: a NAME's fixed fields, or a string's count, flags
// byte and first character, fit in one.
constexpr size_t kMinPiece = 16;
// Size of the fields of a NAME before its name: options to the lengths of the four texts.
constexpr size_t kNameHeaderSize = 14;
constexpr size_t kNameLengthAt = 3;
constexpr size_t kNameDefinitionSizeAt = 4;
constexpr size_t kNameTextLengthsAt = 10;
// Size of an EXTERNNAME's options and storage fields.
constexpr size_t kExtNameHeaderSize = 6;

// Copies a body whose strings are whole into pieces of at most max bytes, field by field from
// the start (see SplitRecordBody); what the fields do not describe runs on at the end.
class TPieceSplitter {
 public:
  TPieceSplitter(std::span<const uint8_t> body, size_t max)
      : body_(body), max_(std::max(max, kMinPiece)) {}

  // The little-endian value of `size` bytes `offset` bytes ahead (0 past the body's end).
  size_t Peek(size_t offset, size_t size) const {
    size_t v = 0;
    for (size_t k = size; k-- > 0;) {
      const size_t at = at_ + offset + k;
      v = (v << 8) | (at < body_.size() ? body_[at] : 0);
    }
    return v;
  }
  bool Done() const { return at_ >= body_.size(); }
  // The bytes not copied yet.
  std::span<const uint8_t> Rest() const { return body_.subspan(at_); }

  // n bytes that stay in one piece (a new one when they do not fit in this one); more than a
  // piece holds run on.
  void Whole(size_t n) {
    n = Clamp(n);
    if (n > max_) return Run(n);
    if (n > Room()) NewPiece();
    Copy(n);
  }
  // n bytes that may go on in the next piece anywhere.
  void Run(size_t n) {
    n = Clamp(n);
    while (n > 0) {
      if (Room() == 0) NewPiece();
      const size_t k = std::min(n, Room());
      Copy(k);
      n -= k;
    }
  }
  // A string: `lead` bytes (its count), a flags byte and `count` characters. Characters that
  // reach a new piece go on after an option byte there.
  void Text(size_t lead, size_t count) {
    if (Clamp(lead + 1) < lead + 1) return Run(lead + 1);
    const uint8_t flags = body_[at_ + lead];
    const size_t unit = (flags & 1) ? 2 : 1;
    size_t chars = std::min(count, (body_.size() - at_ - lead - 1) / unit);
    if (lead + 1 + (chars > 0 ? unit : 0) > Room()) NewPiece();
    Copy(lead + 1);
    while (chars > 0) {
      if (Room() < unit) {
        NewPiece();
        out_.Body.push_back(static_cast<uint8_t>(flags & 1));
        ++used_;
      }
      const size_t k = std::min(chars, Room() / unit);
      Copy(k * unit);
      chars -= k;
    }
  }
  TRecordPieces Finish() {
    Run(body_.size() - at_);
    return std::move(out_);
  }

 private:
  size_t Room() const { return max_ - used_; }
  size_t Clamp(size_t n) const { return std::min(n, body_.size() - at_); }
  void NewPiece() {
    out_.Continues.push_back(out_.Body.size());
    used_ = 0;
  }
  void Copy(size_t n) {
    out_.Body.insert(out_.Body.end(), body_.begin() + static_cast<ptrdiff_t>(at_),
                     body_.begin() + static_cast<ptrdiff_t>(at_ + n));
    at_ += n;
    used_ += n;
  }

  std::span<const uint8_t> body_;
  size_t max_;
  size_t at_ = 0;
  size_t used_ = 0;
  TRecordPieces out_;
};

// Raw with the pieces it was read in, when it was read in more than one.
bool ReadInPieces(const Bytes& raw, const std::vector<size_t>& continues) {
  return !raw.empty() && !continues.empty() && std::is_sorted(continues.begin(), continues.end()) &&
         continues.back() <= raw.size();
}

}  // namespace

std::vector<size_t> ContinueOffsets(std::span<const TRecordPiece> pieces) {
  std::vector<size_t> offsets;
  for (size_t k = 1; k < pieces.size(); ++k) offsets.push_back(pieces[k].Offset);
  return offsets;
}

TRecordPieces SplitRecordBody(uint16_t id, std::span<const uint8_t> body, size_t maxPiece) {
  if (body.size() <= maxPiece) return {Bytes(body.begin(), body.end()), {}};
  TPieceSplitter s(body, maxPiece);
  switch (id) {
    case BIFFRECID_NAME: {
      const size_t nameLength = s.Peek(kNameLengthAt, 1);
      const size_t definitionSize = s.Peek(kNameDefinitionSizeAt, 2);
      size_t lengths[4];
      for (size_t i = 0; i < 4; ++i) lengths[i] = s.Peek(kNameTextLengthsAt + i, 1);
      s.Whole(kNameHeaderSize);
      s.Text(0, nameLength);
      // The tokens and the values of their array constants.
      const std::span<const uint8_t> rest = s.Rest();
      const std::span<const uint8_t> tokens = rest.first(std::min(definitionSize, rest.size()));
      s.Whole(definitionSize + TokenExtraSize(tokens, rest.subspan(tokens.size()), xvExcel97));
      for (size_t length : lengths)
        if (length) s.Text(0, length);
      break;
    }
    case BIFFRECID_SUPBOOK: {
      const size_t sheets = s.Peek(0, 2);
      const size_t fileLength = s.Peek(2, 2);
      if (fileLength == TSupBook::kInternal || fileLength == TSupBook::kAddIn) break;
      s.Whole(2);
      s.Text(2, fileLength);
      for (size_t i = 0; i < sheets && !s.Done(); ++i) s.Text(2, s.Peek(0, 2));
      break;
    }
    case BIFFRECID_EXTERNNAME: {
      const size_t options = s.Peek(0, 2);
      s.Whole(kExtNameHeaderSize);
      s.Text(1, s.Peek(0, 1));
      if (options <= 1) s.Whole(2 + s.Peek(0, 2));  // the tokens' size and the tokens
      break;
    }
    default:
      break;
  }
  return s.Finish();
}

std::u16string_view BuiltInNameText(TBuiltInName code) {
  return code < bnNone ? std::u16string_view(kBuiltInTexts[code]) : std::u16string_view();
}

std::u16string FlaggedBytesText(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  // 8-bit characters are the low bytes of UTF-16 (the reader turns BIFF5 texts, which are in the
  // file's code page, into 16-bit ones).
  return FlaggedChars(bytes);
}

// ---- TInternalName ----

std::u16string TInternalName::Name() const {
  if (NameBytes.size() <= kMinNameLength) return {};
  return FlaggedBytesText(NameBytes);
}

std::u16string TInternalName::DisplayName() const {
  const TBuiltInName code = BuiltInName();
  if (code != bnNone) return std::u16string(BuiltInNameText(code));
  return FlaggedBytesText(NameBytes);
}

void TInternalName::SetName(std::u16string_view name) {
  if (name.size() < kMinNameLength) Raise("Invalid name. Must be at least 3 characters");
  if (owner_) {
    const int at = owner_->Find(name);
    if (at >= 0 && &(*owner_)[at] != this) Raise("There is allready an area named");
  }
  Bytes b{1};
  for (char16_t c : name) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  NameBytes = std::move(b);
  Raw.clear();
}

std::u16string TInternalName::Definition() const {
  if (DefinitionBytes.empty() || !owner_ || !owner_->Decoder) return {};
  return owner_->Decoder(*this);
}

void TInternalName::SetDefinition(std::u16string_view text) {
  if (NameBytes.size() < 2) Raise("Name must be set before definition.");
  if (!owner_ || !owner_->Encoder) Raise("Name must be set before definition.");
  int lastSheet = -1;
  Bytes extra;
  Bytes tokens = owner_->Encoder(text, lastSheet, extra);
  if (tokens.size() > kMaxDefinitionBytes) Raise("Formula buffer overflow.");
  if (BuiltInName() == bnPrintTitles) {
    if (tokens.size() != kArea3dSize || (tokens[0] & 0x9F) != (kPtgArea3dToken & 0x9F))
      Raise("Name definition must be an area");
    SheetIndex = static_cast<uint16_t>(lastSheet + 1);
    for (int i = 0; i < owner_->Count(); ++i) {
      TInternalName& other = (*owner_)[i];
      if (&other != this && other.BuiltInName() == bnPrintTitles &&
          other.SheetIndex == SheetIndex) {
        owner_->Delete(i);
        break;
      }
    }
  }
  DefinitionBytes = std::move(tokens);
  DefinitionExtra = std::move(extra);
  DefinitionVersion = xvExcel97;
  Raw.clear();
}

TBuiltInName TInternalName::BuiltInName() const {
  if (NameBytes.size() == 2 && NameBytes[1] < bnNone)
    return static_cast<TBuiltInName>(NameBytes[1]);
  return bnNone;
}

void TInternalName::SetBuiltInName(TBuiltInName code) {
  Raw.clear();
  if (code < bnNone) {
    Options |= kBuiltIn;
    NameBytes = {0, static_cast<uint8_t>(code)};
  } else {
    Options &= static_cast<uint16_t>(~kBuiltIn);
  }
}

uint16_t TInternalName::DefinitionWord(size_t areaOffset, size_t cellOffset) const {
  const Bytes& d = DefinitionBytes;
  if (d.size() == kArea3dSize && (d[0] & 0x9F) == (kPtgArea3dToken & 0x9F))
    return GetU16(&d[areaOffset]);
  if (d.size() == kRef3dSize && (d[0] & 0x9F) == (kPtgRef3dToken & 0x9F))
    return GetU16(&d[cellOffset]);
  Raise("Name is not of requested type.");
}

int TInternalName::Row1() const {
  return DefinitionWord(3, 3);
}
int TInternalName::Row2() const {
  return DefinitionWord(5, 3);
}
int TInternalName::Col1() const {
  return DefinitionWord(7, 5);
}
int TInternalName::Col2() const {
  return DefinitionWord(9, 5);
}

Bytes TInternalName::RecordBody() const {
  if (!Raw.empty()) return Raw;
  const Bytes* texts[] = {&MenuText, &Description, &HelpTopic, &StatusText};
  ByteWriter w;
  w.U16(Options);
  w.U8(Shortcut);
  w.U8(static_cast<uint8_t>(std::min<size_t>(FlaggedLength(NameBytes), 0xFF)));
  w.U16(static_cast<uint16_t>(DefinitionBytes.size()));
  w.U16(Reserved);
  w.U16(SheetIndex);
  for (const Bytes* t : texts)
    w.U8(static_cast<uint8_t>(std::min<size_t>(FlaggedLength(*t), 0xFF)));
  w.Append(NameBytes);
  w.Append(DefinitionBytes);
  w.Append(DefinitionExtra);
  for (const Bytes* t : texts)
    if (!t->empty()) w.Append(*t);
  return w.Buffer();
}

TRecordPieces TInternalName::RecordPieces() const {
  if (ReadInPieces(Raw, RawContinues)) return {Raw, RawContinues};
  return SplitRecordBody(BIFFRECID_NAME, RecordBody());
}

// ---- TInternalNames ----

int TInternalNames::Find(std::u16string_view text) const {
  const std::u16string upper = WideUpper(text);
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::u16string name = items_[i]->DisplayName();
    if (!name.empty() && WideUpper(name) == upper) return static_cast<int>(i);
  }
  return -1;
}

TInternalName& TInternalNames::Append() {
  auto name = std::make_unique<TInternalName>();
  name->owner_ = this;
  name->Id = items_.empty() ? 1 : items_.back()->Id + 1;
  items_.push_back(std::move(name));
  return *items_.back();
}

TInternalName& TInternalNames::Add() {
  int number = items_.empty() ? 1 : items_.back()->Id + 1;
  while (Find(u"Name" + Utf8ToUtf16(std::to_string(number))) >= 0) ++number;
  TInternalName& name = Append();
  name.SetName(u"Name" + Utf8ToUtf16(std::to_string(number)));
  return name;
}

void TInternalNames::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  items_.erase(items_.begin() + i);
}

void TInternalNames::WriteRecords(TRecordSink& sink) const {
  for (const auto& n : items_) {
    if (!n->ReadFromFile && n->NameBytes.size() <= 1) continue;
    const TRecordPieces pieces = n->RecordPieces();
    sink.ContinuedAt(BIFFRECID_NAME, pieces.Body, pieces.Continues);
    for (const TNameCompanion& c : n->Companions) sink.ContinuedAt(c.Id, c.Body, c.Continues);
  }
}

void TInternalNames::AddFromRecord(std::span<const uint8_t> body, TExcelVersion version,
                                   std::span<const TRecordPiece> pieces) {
  TInternalName& n = Append();
  if (version >= xvExcel97) {
    n.Raw.assign(body.begin(), body.end());
    n.RawContinues = ContinueOffsets(pieces);
  }
  try {
    n.ReadFromFile = true;
    TRecordCursor r(body, pieces, "NAME record");
    n.Options = r.U16();
    n.Shortcut = r.U8();
    const uint8_t nameLength = r.U8();
    const uint16_t definitionSize = r.U16();
    // BIFF3/4 names end their header here: no sheet and no optional texts.
    const bool biff34 = version < xvExcel50;
    uint8_t lengths[4] = {};
    if (!biff34) {
      n.Reserved = r.U16();
      n.SheetIndex = r.U16();
      for (uint8_t& l : lengths) l = r.U8();
    }
    const bool biff8 = version >= xvExcel97;
    auto text = [&](size_t count) {
      if (biff8) return FlaggedBytes(r, count);
      return CodePageBytes(r, count, CodePage);
    };
    n.NameBytes = text(nameLength);
    // A built-in name is its code alone (whether stored as an 8-bit or a 16-bit character).
    if ((n.Options & TInternalName::kBuiltIn) && nameLength == 1 && n.NameBytes.size() >= 2 &&
        (n.NameBytes.size() == 2 || n.NameBytes[2] == 0))
      n.NameBytes = {0, n.NameBytes[1]};
    n.DefinitionVersion = biff8 ? xvExcel97 : biff34 ? version : xvExcel50;
    n.DefinitionBytes = RawBytes(r, definitionSize);
    // The values of array constants follow the tokens, before the optional texts.
    n.DefinitionExtra = RawBytes(
        r, TokenExtraSize(n.DefinitionBytes, body.subspan(std::min(r.Position(), body.size())),
                          n.DefinitionVersion));
    Bytes* texts[] = {&n.MenuText, &n.Description, &n.HelpTopic, &n.StatusText};
    for (size_t i = 0; i < 4; ++i)
      if (lengths[i]) *texts[i] = text(lengths[i]);
  } catch (const EXLSError&) {
    // A damaged name keeps its place, so the names after it keep their indexes.
    if (n.NameBytes.empty()) n.NameBytes = {0};
  }
}

void TInternalNames::AddCompanion(uint16_t id, std::span<const uint8_t> body,
                                  std::span<const TRecordPiece> pieces) {
  if (items_.empty()) return;
  items_.back()->Companions.push_back(
      {id, Bytes(body.begin(), body.end()), ContinueOffsets(pieces)});
}

// ---- external references ----

TExtName::TKind TExtName::Kind() const {
  if (Options <= 1) return enName;
  if (Options & kExtNameOLE) return enOLE;
  return enDDE;
}

Bytes TExtName::RecordBody() const {
  if (!Raw.empty()) return Raw;
  ByteWriter w;
  w.U16(Options);
  w.U32(Kind() == enDDE ? 0 : Storage);
  w.U8(static_cast<uint8_t>(std::min<size_t>(FlaggedLength(Name), 0xFF)));
  w.Append(Name.empty() ? Bytes{0} : Name);
  if (Kind() == enName) {
    w.U16(static_cast<uint16_t>(Definition.size()));
    w.Append(Definition);
  }
  return w.Buffer();
}

TRecordPieces TExtName::RecordPieces() const {
  if (ReadInPieces(Raw, RawContinues)) return {Raw, RawContinues};
  return SplitRecordBody(BIFFRECID_EXTERNNAME, RecordBody());
}

Bytes TSupBook::RecordBody() const {
  if (!Raw.empty()) return Raw;
  ByteWriter w;
  if (Marker == kInternal || Marker == kAddIn) {
    w.U16(SheetCount);
    w.U16(Marker);
    return w.Buffer();
  }
  w.U16(static_cast<uint16_t>(Sheets.size()));
  w.U16(static_cast<uint16_t>(FlaggedLength(FileName)));
  w.Append(FileName.empty() ? Bytes{0} : FileName);
  for (const TSupBookSheet& sheet : Sheets) {
    w.U16(static_cast<uint16_t>(FlaggedLength(sheet.Name)));
    w.Append(sheet.Name.empty() ? Bytes{0} : sheet.Name);
  }
  return w.Buffer();
}

TRecordPieces TSupBook::RecordPieces() const {
  if (ReadInPieces(Raw, RawContinues)) return {Raw, RawContinues};
  return SplitRecordBody(BIFFRECID_SUPBOOK, RecordBody());
}

TSupBook TSupBook::External(std::u16string_view path, std::u16string_view file,
                            std::u16string_view sheet) {
  // The encoded file name: a leading 0x01, then the drive ("C:\" as 0x01 'C'), a UNC server
  // ("\\" as 0x01 '@'), parent directories (0x04) and separators (0x03, or 0x02 for the root
  // of the same drive).
  std::u16string encoded(1, kEncVolume);
  std::u16string_view p = path;
  if (p.size() >= 3 && p[1] == u':' && (p[2] == u'\\' || p[2] == u'/')) {
    encoded += kEncVolume;
    encoded += p[0];
    p.remove_prefix(3);
  } else if (p.size() >= 2 && (p[0] == u'\\' || p[0] == u'/') && p[0] == p[1]) {
    encoded += kEncVolume;
    encoded += kEncUNC;
    p.remove_prefix(2);
  } else if (!p.empty() && (p[0] == u'\\' || p[0] == u'/')) {
    encoded += kEncSameVolume;
    p.remove_prefix(1);
  }
  while (!p.empty()) {
    const size_t cut = p.find_first_of(u"\\/");
    const std::u16string_view part = p.substr(0, cut);
    if (part == u"..")
      encoded += kEncParent;
    else if (!part.empty() && part != u".")
      encoded += std::u16string(part) + kEncDirectory;
    if (cut == std::u16string_view::npos) break;
    p.remove_prefix(cut + 1);
  }
  encoded += file;
  TSupBook book;
  book.SheetCount = 1;
  book.FileName = Flagged16(encoded);
  TSupBookSheet s;
  s.Name = Flagged16(sheet);
  book.Sheets.push_back(std::move(s));
  return book;
}

void TSupBook::FileText(std::u16string& path, std::u16string& file) const {
  const std::u16string s = FlaggedChars(FileName);
  std::u16string out;
  size_t i = 0;
  if (!s.empty() && s[0] <= kEncSameVolume) i = 1;
  const bool dde = Sheets.empty() && Marker == 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == kEncVolume) {
      if (i + 1 < s.size() && s[i + 1] == kEncUNC) {
        out += u"\\\\";
        ++i;
      } else if (i + 1 < s.size()) {
        out += s[i + 1];
        out += u":\\";
        ++i;
      }
    } else if (c == kEncSameVolume || c == kEncDirectory) {
      out += dde ? u'|' : u'\\';
    } else if (c == kEncParent) {
      out += u"..\\";
    } else if (c > kEncParent && c <= kEncLastDropped) {
      // program directories
    } else {
      out += c;
    }
  }
  if (dde) {
    path.clear();
    file = out;
    return;
  }
  const size_t cut = out.find_last_of(u"\\/");
  path = cut == std::u16string::npos ? std::u16string() : out.substr(0, cut + 1);
  file = cut == std::u16string::npos ? out : out.substr(cut + 1);
}

std::u16string TSupBook::SheetName(int i) const {
  if (i < 0 || i >= static_cast<int>(Sheets.size())) return {};
  return FlaggedBytesText(Sheets[static_cast<size_t>(i)].Name);
}

void TExternalNames::Clear() {
  SupBooks.clear();
  ExtSheets.clear();
  ExternSheetRead = false;
  crnSheet_ = -1;
}

void TExternalNames::AddSupBook(std::span<const uint8_t> body,
                                std::span<const TRecordPiece> pieces) {
  TRecordCursor r(body, pieces, "SUPBOOK record");
  TSupBook book;
  book.SheetCount = r.U16();
  const uint16_t marker = r.U16();
  if (marker == TSupBook::kInternal || marker == TSupBook::kAddIn) {
    book.Marker = marker;
  } else {
    book.FileName = FlaggedBytes(r, marker);
    for (int s = 0; s < book.SheetCount; ++s) {
      TSupBookSheet sheet;
      sheet.Name = FlaggedBytes(r, r.U16());
      book.Sheets.push_back(std::move(sheet));
    }
  }
  book.Raw.assign(body.begin(), body.end());
  book.RawContinues = ContinueOffsets(pieces);
  SupBooks.push_back(std::move(book));
  crnSheet_ = -1;
}

void TExternalNames::AddExternName(std::span<const uint8_t> body,
                                   std::span<const TRecordPiece> pieces) {
  TRecordCursor r(body, pieces, "EXTERNNAME record");
  TExtName name;
  name.Options = r.U16();
  name.Storage = r.U32();
  name.Name = FlaggedBytes(r, r.U8());
  if (name.Kind() == TExtName::enName && r.Remaining() >= 2) name.Definition = RawBytes(r, r.U16());
  if (SupBooks.empty()) Raise("EXTERNNAME record without SUPBOOK");
  name.Raw.assign(body.begin(), body.end());
  name.RawContinues = ContinueOffsets(pieces);
  SupBooks.back().Names.push_back(std::move(name));
}

void TExternalNames::KeepDamagedSupBook(std::span<const uint8_t> body,
                                        std::span<const TRecordPiece> pieces) {
  TSupBook book;
  book.Raw.assign(body.begin(), body.end());
  book.RawContinues = ContinueOffsets(pieces);
  SupBooks.push_back(std::move(book));
  crnSheet_ = -1;
}

void TExternalNames::KeepDamagedExternName(std::span<const uint8_t> body,
                                           std::span<const TRecordPiece> pieces) {
  if (SupBooks.empty()) Raise("EXTERNNAME record without SUPBOOK");
  TExtName name;
  name.Raw.assign(body.begin(), body.end());
  name.RawContinues = ContinueOffsets(pieces);
  SupBooks.back().Names.push_back(std::move(name));
}

void TExternalNames::AddExternSheet(std::span<const uint8_t> body) {
  TRecordCursor r(body, {}, "EXTERNSHEET record");
  ExternSheetRead = true;
  const uint16_t count = r.U16();
  r.Need(size_t{6} * count);
  for (int e = 0; e < count; ++e) {
    TExtSheet x;
    x.SupBook = r.U16();
    x.First = r.U16();
    x.Last = r.U16();
    if (x.SupBook >= SupBooks.size()) Raise("Invalid sheet index in EXTSHEET");
    ExtSheets.push_back(x);
  }
}

void TExternalNames::BeginCRNs(std::span<const uint8_t> body) {
  TRecordCursor r(body, {}, "XCT record");
  r.U16();  // the CRN count; the records that follow are taken as they come
  const uint16_t sheet = r.U16();
  if (SupBooks.empty()) Raise("No SUPBOOK for CRN");
  if (sheet >= SupBooks.back().Sheets.size()) Raise("Invalid SUPBOOK Sheet Index");
  crnSheet_ = sheet;
  SupBooks.back().Sheets[sheet].Xct.assign(body.begin(), body.end());
}

void TExternalNames::AddCRN(std::span<const uint8_t> body) {
  if (SupBooks.empty()) Raise("No SUPBOOK for CRN");
  TSupBook& book = SupBooks.back();
  if (crnSheet_ < 0 || crnSheet_ >= static_cast<int>(book.Sheets.size()))
    Raise("Invalid SUPBOOK Sheet Index");
  TRecordCursor r(body, {}, "CRN record");
  TCRN crn;
  crn.LastCol = r.U8();
  crn.FirstCol = r.U8();
  crn.Row = r.U16();
  crn.Values = RawBytes(r, r.Remaining());
  book.Sheets[static_cast<size_t>(crnSheet_)].Cached.push_back(std::move(crn));
}

void TExternalNames::AddExternSheet5(std::span<const uint8_t> body) {
  TRecordCursor r(body, {}, "EXTERNSHEET record");
  const uint8_t length = r.U8();
  Bytes chars = PlainBytes(r, length);
  TSupBook book;
  TSupBookSheet sheet;
  const uint8_t first = chars.size() > 1 ? chars[1] : 0;
  if (first == kEncDirectory || first == kEncSameVolume) {
    // A sheet of this workbook, by its name.
    book.Marker = TSupBook::kInternal;
    sheet.Name = CodePageFlagged(std::span<const uint8_t>(chars).subspan(2), CodePage);
    book.Sheets.push_back(std::move(sheet));
  } else if (first == kEncParent) {
    book.Marker = TSupBook::kInternal;  // this workbook (its names)
  } else if (chars.size() == 2 && chars[1] == ':') {
    book.Marker = TSupBook::kAddIn;
  } else {
    // Another workbook: the encoded name of its file, then the sheet.
    book.FileName = CodePageFlagged(std::span<const uint8_t>(chars).subspan(1), CodePage);
  }
  SupBooks.push_back(std::move(book));
  TExtSheet x;
  x.SupBook = static_cast<uint32_t>(SupBooks.size() - 1);
  ExtSheets.push_back(x);
}

void TExternalNames::AddExternName5(std::span<const uint8_t> body) {
  TRecordCursor r(body, {}, "EXTERNNAME record");
  TExtName name;
  name.Options = r.U16();
  name.Storage = r.U32();
  name.Name = CodePageBytes(r, r.U8(), CodePage);
  if (SupBooks.empty()) Raise("EXTERNNAME record without EXTERNSHEET");
  SupBooks.back().Names.push_back(std::move(name));
}

int TExternalNames::InternalBook(int sheetCount) {
  for (size_t b = 0; b < SupBooks.size(); ++b)
    if (SupBooks[b].Internal()) return static_cast<int>(b);
  TSupBook book;
  book.Marker = TSupBook::kInternal;
  book.SheetCount = static_cast<uint16_t>(sheetCount);
  SupBooks.push_back(std::move(book));
  return static_cast<int>(SupBooks.size() - 1);
}

void TExternalNames::WriteRecords(TRecordSink& sink, int sheetCount) {
  for (TSupBook& book : SupBooks) {
    if (book.Internal() && book.SheetCount != sheetCount) {
      book.SheetCount = static_cast<uint16_t>(sheetCount);
      book.Raw.clear();
    }
    const TRecordPieces pieces = book.RecordPieces();
    sink.ContinuedAt(BIFFRECID_SUPBOOK, pieces.Body, pieces.Continues);
    for (const TExtName& name : book.Names) {
      const TRecordPieces namePieces = name.RecordPieces();
      sink.ContinuedAt(BIFFRECID_EXTERNNAME, namePieces.Body, namePieces.Continues);
    }
    for (size_t s = 0; s < book.Sheets.size(); ++s) {
      const std::vector<TCRN>& cached = book.Sheets[s].Cached;
      const Bytes& read = book.Sheets[s].Xct;
      if (cached.empty() && read.empty()) continue;
      ByteWriter xct;
      xct.U16(static_cast<uint16_t>(cached.size()));
      xct.U16(static_cast<uint16_t>(s));
      sink.Continued(BIFFRECID_XCT, read.empty() ? xct.Buffer() : read);
      for (const TCRN& crn : cached) {
        ByteWriter w;
        w.U8(crn.LastCol);
        w.U8(crn.FirstCol);
        w.U16(crn.Row);
        w.Append(crn.Values);
        sink.Continued(BIFFRECID_CRN, w.Buffer());
      }
    }
  }
  if (ExtSheets.empty() && !ExternSheetRead) return;
  ByteWriter w;
  w.U16(static_cast<uint16_t>(ExtSheets.size()));
  for (const TExtSheet& x : ExtSheets) {
    w.U16(static_cast<uint16_t>(x.SupBook));
    w.U16(x.First);
    w.U16(x.Last);
  }
  // A long table goes on in CONTINUE records that each hold whole entries.
  sink.Continued(BIFFRECID_EXTERNSHEET, w.Buffer(), kExternSheetEntrySize, kExternSheetHeadSize);
}

const TSupBook* TExternalNames::BookOf(int refIndex) const {
  if (refIndex < 0 || refIndex >= static_cast<int>(ExtSheets.size())) return nullptr;
  const uint32_t b = ExtSheets[static_cast<size_t>(refIndex)].SupBook;
  return b < SupBooks.size() ? &SupBooks[b] : nullptr;
}

}  // namespace xls
