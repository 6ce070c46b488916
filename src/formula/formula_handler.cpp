#include "formula/formula_handler.h"

#include <algorithm>

#include "formula/encode_formula.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// Functions newer than the file format are stored as names with this prefix; formulas show them
// without it.
constexpr std::u16string_view kFutureFunctionPrefix = u"_xlfn.";
// EXTERNSHEET sheet numbers of a deleted sheet.
constexpr int kDeletedSheet = 0xFFFE;
constexpr int kDeletedSheets = 0xFFFF;

std::u16string WithoutFuturePrefix(const std::u16string& name) {
  if (name.size() > kFutureFunctionPrefix.size() &&
      WideUpper(std::u16string_view(name).substr(0, kFutureFunctionPrefix.size())) ==
          WideUpper(kFutureFunctionPrefix))
    return name.substr(kFutureFunctionPrefix.size());
  return name;
}

// The path and file of another workbook as compared: either separator, letters in any case.
std::u16string BookKey(std::u16string_view path, std::u16string_view file) {
  std::u16string key = WideUpper(std::u16string(path) + std::u16string(file));
  std::replace(key.begin(), key.end(), u'/', u'\\');
  return key;
}

// A file or sheet text that a formula can show without apostrophes.
bool PlainText(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           c == u'_' || c == u'.' || c > 0x7F;
  });
}

std::u16string DoubledApostrophes(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    out += c;
    if (c == u'\'') out += c;
  }
  return out;
}

// A DDE item as a formula shows it: in apostrophes (doubled inside) unless it is letters, digits
// and underscores only.
std::u16string DdeItemText(std::u16string_view item) {
  const bool plain = !item.empty() && std::all_of(item.begin(), item.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           c == u'_' || c > 0x7F;
  });
  return plain ? std::u16string(item) : u"'" + DoubledApostrophes(item) + u"'";
}

// path[file]sheet, in apostrophes when a part needs them; an empty file (this workbook) shows
// the sheet alone.
std::u16string WorkbookPrefix(const std::u16string& path, const std::u16string& file,
                              const std::u16string& sheet) {
  if (file.empty()) return sheet.empty() ? std::u16string() : QuoteSheetName(sheet);
  const std::u16string text = path + u"[" + file + u"]" + sheet;
  if (path.empty() && PlainText(file) && PlainText(sheet)) return text;
  return u"'" + DoubledApostrophes(text) + u"'";
}

// A text as a BIFF8 string: 8-bit characters when every one fits, else 16-bit.
Bytes Biff8Text(std::u16string_view text) {
  const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
  Bytes b{static_cast<uint8_t>(narrow ? 0 : 1)};
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    if (!narrow) b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

}  // namespace

TFormulaHandler::TFormulaHandler(TXLSWorkbook& workbook)
    : workbook_(workbook), callback_([this](int kind, int index, int a, int b, int c) {
        return Text(kind, index, a, b, c);
      }) {
  names_.Decoder = [this](const TInternalName& name) {
    return DecodeDefinition(name.DefinitionVersion, name.DefinitionBytes, name.DefinitionExtra,
                            ScopeWorksheet(name));
  };
  names_.Encoder = [this](std::u16string_view text, int& lastSheet, Bytes& extra) {
    TEncodeLookups lookups;
    lookups.Name = [this](std::u16string_view n) { return names_.Find(n); };
    lookups.External = [this](std::u16string_view path, std::u16string_view file,
                              std::u16string_view nameText, std::u16string_view sheet,
                              int& position, int& refIndex) {
      return ExternalLookup(path, file, nameText, sheet, position, refIndex);
    };
    TEncodeFormula encoder(std::move(lookups), workbook_.Locale());
    Bytes tokens = encoder.Encode(text, kMaxFormulaTokens);
    lastSheet = encoder.LastSheetIndex();
    extra = encoder.Extra();
    return tokens;
  };
}

TInternalNames& TFormulaHandler::Names() {
  return names_;
}

TExternalNames& TFormulaHandler::ExternalNames() {
  return external_;
}

std::u16string TFormulaHandler::DecodeDefinition(TExcelVersion version,
                                                 std::span<const uint8_t> tokens,
                                                 std::span<const uint8_t> extra, int baseSheet) {
  Bytes buffer(tokens.begin(), tokens.end());
  buffer.insert(buffer.end(), extra.begin(), extra.end());
  return DecodeFormulaTokens(version, buffer, tokens.size(), baseSheet, 0, 0, &callback_,
                             workbook_.Locale(), workbook_.CodePage());
}

int TFormulaHandler::ScopeWorksheet(const TInternalName& name) const {
  if (name.SheetIndex == 0) return -1;
  const std::u16string scope = WideUpper(SheetNameAt(name.SheetIndex - 1));
  for (int w = 0; w < workbook_.Sheets().Count(); ++w)
    if (WideUpper(workbook_.Sheets().Items(w).Name()) == scope) return w;
  return -1;
}

std::u16string TFormulaHandler::SheetNameAt(int position) const {
  // The file's sheet list: worksheets in order with the sheets kept raw at their positions.
  const std::vector<TRawSheet>& charts = workbook_.RawSheets();
  for (const TRawSheet& c : charts)
    if (c.Position == position) return c.Name;
  int worksheet = position;
  for (const TRawSheet& c : charts)
    if (c.Position < position) --worksheet;
  if (worksheet < 0 || worksheet >= workbook_.Sheets().Count()) return u"#REF";
  return workbook_.Sheets().Items(worksheet).Name();
}

std::u16string TFormulaHandler::DefinedNameText(int index1, int baseSheet) {
  if (index1 >= 1 && index1 <= names_.Count()) {
    const TInternalName& n = names_[index1 - 1];
    const std::u16string name = n.DisplayName();
    if (!name.empty()) {
      // A name of a sheet shows its sheet, unless the formula is on that sheet.
      if (n.SheetIndex != 0) {
        const std::u16string scope = SheetNameAt(n.SheetIndex - 1);
        const bool own = baseSheet >= 0 && baseSheet < workbook_.Sheets().Count() &&
                         WideUpper(scope) == WideUpper(workbook_.Sheets().Items(baseSheet).Name());
        if (!own) return QuoteSheetName(scope) + u"!" + name;
      }
      return WithoutFuturePrefix(name);
    }
  }
  return Utf8ToUtf16(Format("[NAME %d]", index1));
}

int TFormulaHandler::ScopedName(std::u16string_view sheet, std::u16string_view name) const {
  for (int i = 0; i < names_.Count(); ++i) {
    const TInternalName& n = names_[i];
    if (n.SheetIndex != 0 && WideUpper(n.DisplayName()) == name &&
        WideUpper(SheetNameAt(n.SheetIndex - 1)) == sheet)
      return i;
  }
  return -1;
}

int TFormulaHandler::FindName(std::u16string_view text, int sheetIndex) const {
  // "Sheet!Name": the name that belongs to that sheet.
  const size_t bang = text.rfind(u'!');
  if (bang != std::u16string_view::npos)
    return ScopedName(WideUpper(text.substr(0, bang)), WideUpper(text.substr(bang + 1)));
  // A bare name: the one of the formula's sheet first, then the workbook's.
  const std::u16string name = WideUpper(text);
  const bool hasSheet = sheetIndex >= 0 && sheetIndex < workbook_.Sheets().Count();
  if (hasSheet) {
    const int own = ScopedName(WideUpper(workbook_.Sheets().Items(sheetIndex).Name()), name);
    if (own >= 0) return own;
  }
  for (int i = 0; i < names_.Count(); ++i)
    if (names_[i].SheetIndex == 0 && WideUpper(names_[i].DisplayName()) == name) return i;
  // Without a sheet (a name's own definition, say) a name of any sheet will do.
  return hasSheet ? -1 : names_.Find(text);
}

std::u16string TFormulaHandler::SheetPrefix(int refIndex) {
  const TSupBook* book = external_.BookOf(refIndex);
  if (!book) return u"[ExternSheet]!";
  const TExtSheet& x = external_.ExtSheets[static_cast<size_t>(refIndex)];
  if (book->Internal()) {
    if (SourceVersion() < xvExcel97) {
      // BIFF5: the entry names the sheet.
      return QuoteSheetName(book->SheetName(0)) + u"!";
    }
    if (x.First == kDeletedSheet || x.First == kDeletedSheets) return u"#REF!";
    return SheetRangeText(SheetNameAt(x.First), x.Last != x.First ? SheetNameAt(x.Last) : u"") +
           u"!";
  }
  std::u16string path, file;
  book->FileText(path, file);
  if (SourceVersion() < xvExcel97) return u"'" + DoubledApostrophes(path + file) + u"'!";
  std::u16string sheet = book->SheetName(x.First);
  if (x.Last != x.First && x.Last < book->Sheets.size()) sheet += u":" + book->SheetName(x.Last);
  return WorkbookPrefix(path, file, sheet) + u"!";
}

std::u16string TFormulaHandler::ExternalNameText(int refIndex, int index1, int baseSheet) {
  const TSupBook* book = external_.BookOf(refIndex);
  if (!book) return u"[EXTERNNAME X]";
  if (book->Internal() && book->Names.empty()) return DefinedNameText(index1, baseSheet);
  if (index1 < 1 || index1 > static_cast<int>(book->Names.size())) return u"[EXTERNNAME X]";
  const TExtName& name = book->Names[static_cast<size_t>(index1 - 1)];
  const std::u16string text = name.Text();
  if (book->AddIn() || book->Internal()) return WithoutFuturePrefix(text);
  std::u16string path, file;
  book->FileText(path, file);
  // App|Topic!Item, the item in apostrophes when it is more than letters and digits.
  if (name.Kind() != TExtName::enName) return file + u"!" + DdeItemText(text);
  if (file.empty()) return text;
  // A name of one of the other workbook's sheets: '[Book2.xls]Rates'!Rate.
  const int scope = name.ScopeSheet();
  if (scope > 0 && scope <= static_cast<int>(book->Sheets.size()))
    return u"'" + DoubledApostrophes(path + u"[" + file + u"]" + book->SheetName(scope - 1)) +
           u"'!" + text;
  return WorkbookPrefix(path, file, u"") + u"!" + text;
}

std::u16string TFormulaHandler::Text(int kind, int index, int a, int b, int c) {
  switch (kind) {
    case kTextDefinedName:
      return DefinedNameText(a, index);
    case kTextExternName5:
      // BIFF5: a negative or zero sheet number is this workbook; else the 1-based entry.
      if (index <= 0) return DefinedNameText(a, b);
      return ExternalNameText(index - 1, a, b);
    case kTextRefIndex:
      if (SourceVersion() < xvExcel97) return SheetPrefix(index - 1);
      return a < 0 ? SheetPrefix(index) : ExternalNameText(index, a, b);
    case kTextSheetName:
      return QuoteSheetName(SheetNameAt(index));
    case kTextCellLabel:
      return workbook_.TextProvider(1, index, b, c);
    default:
      return {};
  }
}

std::u16string TFormulaHandler::DecodeCell(std::span<const uint8_t> tokens,
                                           std::span<const uint8_t> extra, int col, int row,
                                           int sheetIndex) {
  Bytes buffer(tokens.begin(), tokens.end());
  buffer.insert(buffer.end(), extra.begin(), extra.end());
  return DecodeFormulaTokens(SourceVersion(), buffer, tokens.size(), sheetIndex, col, row,
                             &callback_, workbook_.Locale(), workbook_.CodePage());
}

bool TFormulaHandler::ExternalLookup(std::u16string_view path, std::u16string_view file,
                                     std::u16string_view nameText, std::u16string_view sheet,
                                     int& position, int& refIndex) {
  TExternalNames& out = Target();
  const std::vector<TExtSheet>& entries = out.ExtSheets;
  if (path.empty() && file.empty()) {
    // A sheet (or range of sheets) of this workbook with an EXTERNSHEET entry.
    const std::u16string upper = WideUpper(sheet);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TExtSheet& x = entries[i];
      const TSupBook* book = out.BookOf(static_cast<int>(i));
      if (!book || !book->Internal() || (target_ == nullptr && SourceVersion() < xvExcel97))
        continue;
      std::u16string names = TargetSheetNameAt(x.First);
      if (x.Last != x.First) names += u":" + TargetSheetNameAt(x.Last);
      if (WideUpper(names) == upper) {
        position = x.First;
        refIndex = static_cast<int>(i);
        return true;
      }
    }
    return AddInternalEntry(sheet, position, refIndex);
  }
  const std::u16string wanted = BookKey(path, file);
  const std::u16string wantedName = WideUpper(nameText);
  const std::u16string wantedSheet = WideUpper(sheet);
  size_t sameBook = out.SupBooks.size();  // the first SUPBOOK of this workbook file
  // A name of the other workbook: the one of the sheet named (of the workbook when none), else
  // one of that text of any scope.
  auto scopeMatches = [&](const TSupBook& book, const TExtName& name) {
    const int scope = name.ScopeSheet();
    if (sheet.empty()) return scope == 0;
    return scope > 0 && WideUpper(book.SheetName(scope - 1)) == wantedSheet;
  };
  for (int pass = 0; pass < 2 && !nameText.empty(); ++pass) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const TSupBook* book = out.BookOf(static_cast<int>(i));
      if (!book || book->Marker != 0) continue;
      std::u16string p, f;
      book->FileText(p, f);
      if (BookKey(p, f) != wanted) continue;
      for (size_t n = 0; n < book->Names.size(); ++n)
        if (WideUpper(book->Names[n].Text()) == wantedName &&
            (pass == 1 || scopeMatches(*book, book->Names[n]))) {
          position = static_cast<int>(n);
          refIndex = static_cast<int>(i);
          return true;
        }
    }
  }
  for (size_t i = 0; i < entries.size() && nameText.empty(); ++i) {
    const TSupBook* book = out.BookOf(static_cast<int>(i));
    if (!book || book->Marker != 0) continue;
    std::u16string p, f;
    book->FileText(p, f);
    if (BookKey(p, f) != wanted) continue;
    if (sameBook == out.SupBooks.size()) sameBook = entries[i].SupBook;
    const TExtSheet& x = entries[i];
    std::u16string names = book->SheetName(x.First);
    if (x.Last != x.First) names += u":" + book->SheetName(x.Last);
    if (WideUpper(names) == wantedSheet) {
      position = 0;
      refIndex = static_cast<int>(i);
      return true;
    }
  }
  if (!nameText.empty() || sheet.empty() || (!target_ && SourceVersion() < xvExcel97)) return false;
  TExtSheet x;
  if (sameBook < out.SupBooks.size() && sheet.find(u':') == std::u16string_view::npos) {
    // Another sheet of a workbook referred to already: an entry on its SUPBOOK, which lists the
    // sheet from now on when it did not.
    TSupBook& book = out.SupBooks[sameBook];
    size_t s = 0;
    while (s < book.Sheets.size() && WideUpper(book.SheetName(static_cast<int>(s))) != wantedSheet)
      ++s;
    if (s == book.Sheets.size()) {
      if (s >= static_cast<size_t>(kDeletedSheet)) return false;  // no sheet number left
      TSupBookSheet added;
      added.Name = TSupBook::External(path, file, sheet).Sheets[0].Name;
      book.Sheets.push_back(std::move(added));
      book.Raw.clear();
    }
    x.SupBook = static_cast<uint32_t>(sameBook);
    x.First = x.Last = static_cast<uint16_t>(s);
  } else {
    // A sheet of another workbook not referred to yet: a SUPBOOK of its own and an entry.
    out.SupBooks.push_back(TSupBook::External(path, file, sheet));
    x.SupBook = static_cast<uint32_t>(out.SupBooks.size() - 1);
  }
  out.ExtSheets.push_back(x);
  position = 0;
  refIndex = static_cast<int>(out.ExtSheets.size() - 1);
  return true;
}

bool TFormulaHandler::AddInternalEntry(std::u16string_view sheet, int& position, int& refIndex) {
  TExternalNames& out = Target();
  if (!target_ && SourceVersion() < xvExcel97) return false;
  // The sheets' positions in the file's sheet list.
  const size_t colon = sheet.find(u':');
  const std::u16string firstName = WideUpper(sheet.substr(0, colon));
  const std::u16string lastName =
      colon == std::u16string_view::npos ? firstName : WideUpper(sheet.substr(colon + 1));
  const int count = SheetCount();
  int first = -1, last = -1;
  for (int p = 0; p < count; ++p) {
    const std::u16string name = WideUpper(TargetSheetNameAt(p));
    if (first < 0 && name == firstName) first = p;
    if (last < 0 && name == lastName) last = p;
  }
  if (first < 0 || last < first) return false;
  // This workbook's SUPBOOK (made on first use) and a new EXTERNSHEET entry pointing at it.
  TExtSheet x;
  x.SupBook = static_cast<uint32_t>(out.InternalBook(count));
  x.First = static_cast<uint16_t>(first);
  x.Last = static_cast<uint16_t>(last);
  out.ExtSheets.push_back(x);
  position = first;
  refIndex = static_cast<int>(out.ExtSheets.size() - 1);
  return true;
}

std::u16string TFormulaHandler::TargetSheetNameAt(int position) const {
  // A conversion writes the worksheets alone: the sheets kept raw are of the old layout.
  if (!target_) return SheetNameAt(position);
  if (position < 0 || position >= workbook_.Sheets().Count()) return u"#REF";
  return workbook_.Sheets().Items(position).Name();
}

int TFormulaHandler::SheetCount() const {
  if (target_) return workbook_.Sheets().Count();
  return workbook_.Sheets().Count() + static_cast<int>(workbook_.RawSheets().size());
}

Bytes TFormulaHandler::Encode(std::u16string_view text, int sheetIndex, Bytes* extra) {
  TEncodeLookups lookups;
  lookups.Name = [this, sheetIndex](std::u16string_view name) {
    const int at = FindName(name, sheetIndex);
    if (at >= 0) return at;
    return names_.Find(std::u16string(kFutureFunctionPrefix) + std::u16string(name));
  };
  lookups.External = [this](std::u16string_view path, std::u16string_view file,
                            std::u16string_view nameText, std::u16string_view sheet, int& position,
                            int& refIndex) {
    return ExternalLookup(path, file, nameText, sheet, position, refIndex);
  };
  lookups.AddInFunction = [this](std::u16string_view name, int& refIndex, int& nameIndex) {
    const std::u16string upper = WideUpper(name);
    TExternalNames& out = Target();
    for (size_t i = 0; i < out.ExtSheets.size(); ++i) {
      const TSupBook* book = out.BookOf(static_cast<int>(i));
      if (!book || !book->AddIn()) continue;
      for (size_t n = 0; n < book->Names.size(); ++n) {
        if (WideUpper(WithoutFuturePrefix(book->Names[n].Text())) == upper) {
          refIndex = static_cast<int>(i);
          nameIndex = static_cast<int>(n + 1);
          return true;
        }
      }
    }
    return false;
  };
  TEncodeFormula encoder(std::move(lookups), workbook_.Locale());
  Bytes tokens = encoder.Encode(text);
  if (extra)
    *extra = encoder.Extra();
  else if (!encoder.Extra().empty())
    Raise("Error in formula " + Utf16ToUtf8(text) + "\rArray constants can not be stored here");
  return tokens;
}

TExcelVersion TFormulaHandler::SourceVersion() const {
  const TExcelVersion read = workbook_.ReadVersion();
  return read == xvNone ? workbook_.Version() : read;
}

TExternalNames& TFormulaHandler::Target() {
  return target_ ? *target_ : external_;
}

int TFormulaHandler::BeginConversion() {
  target_ = std::make_unique<TExternalNames>();
  convertedNames_.clear();
  int failed = 0;
  for (int i = 0; i < names_.Count(); ++i) {
    const TInternalName& n = names_[i];
    TInternalName c;
    c.Options = n.Options;
    c.Shortcut = n.Shortcut;
    // The sheet a name belongs to, by its place among the sheets written.
    const int scope = ScopeWorksheet(n);
    if (scope >= 0) c.SheetIndex = static_cast<uint16_t>(scope + 1);
    c.ReadFromFile = n.ReadFromFile;
    if (n.BuiltInName() != bnNone)
      c.NameBytes = n.NameBytes;
    else
      c.NameBytes = Biff8Text(FlaggedBytesText(n.NameBytes));
    const Bytes* from[] = {&n.MenuText, &n.Description, &n.HelpTopic, &n.StatusText};
    Bytes* to[] = {&c.MenuText, &c.Description, &c.HelpTopic, &c.StatusText};
    for (size_t t = 0; t < 4; ++t)
      if (!from[t]->empty()) *to[t] = Biff8Text(FlaggedBytesText(*from[t]));
    if (!n.DefinitionBytes.empty()) {
      try {
        // Read and written on the name's own sheet: the names of that sheet are bare in it.
        c.DefinitionBytes = Encode(
            DecodeDefinition(n.DefinitionVersion, n.DefinitionBytes, n.DefinitionExtra, scope),
            scope, &c.DefinitionExtra);
      } catch (const EXLSError&) {
        ++failed;  // the name stays, without its definition
      }
    }
    convertedNames_.push_back(c.RecordBody());
  }
  return failed;
}

bool TFormulaHandler::ConvertCell(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                  int col, int row, int sheetIndex, Bytes& out, Bytes* outExtra) {
  try {
    out = Encode(DecodeCell(tokens, extra, col, row, sheetIndex), sheetIndex, outExtra);
    return !out.empty();
  } catch (const EXLSError&) {
    return false;
  }
}

void TFormulaHandler::EndConversion() {
  target_.reset();
  convertedNames_.clear();
}

void TFormulaHandler::WriteRecords(TRecordSink& sink) {
  Target().WriteRecords(sink, SheetCount());
  if (!target_) return names_.WriteRecords(sink);
  for (const Bytes& body : convertedNames_) {
    const TRecordPieces pieces = SplitRecordBody(BIFFRECID_NAME, body);
    sink.ContinuedAt(BIFFRECID_NAME, pieces.Body, pieces.Continues);
  }
}

}  // namespace xls
