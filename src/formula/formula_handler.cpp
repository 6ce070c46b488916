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
  names_.Decoder = [this](TExcelVersion version, std::span<const uint8_t> tokens) {
    return DecodeDefinition(version, tokens);
  };
  names_.Encoder = [this](std::u16string_view text, int& lastSheet) {
    Load();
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
    return tokens;
  };
}

void TFormulaHandler::Load() {
  if (loaded_) return;
  loaded_ = true;
  // BIFF5 and older names and external references are 8-bit texts in the workbook's code page.
  names_.CodePage = workbook_.CodePage();
  external_.CodePage = workbook_.CodePage();
  const TExcelVersion version = SourceVersion();
  if (version < xvExcel50) {
    // BIFF3/4 files keep their names in their one worksheet.
    if (version < xvExcel30 || workbook_.Sheets().Count() == 0) return;
    TRecordStorageSheet& records = workbook_.Sheets()[0].Records();
    for (int i = 0; i < records.Count(); ++i)
      if (records.Items(i).RecID == BIFFRECID_NAME_30)
        names_.AddFromRecord(records.Items(i).Data, version, records.Items(i).Pieces);
    return;
  }
  const bool biff8 = version >= xvExcel97;
  TRecordStorageGlobals& globals = workbook_.Globals();
  bool afterName = false;  // a NAME and the records that belong to it came last
  for (int i = 0; i < globals.Count(); ++i) {
    const TStoredRecord& rec = globals.Items(i);
    const bool companion = IsNameCompanion(rec.RecID);
    const bool belongs = biff8 && companion && afterName && names_.Count() > 0;
    afterName = rec.RecID == BIFFRECID_NAME || belongs;
    // A record longer than one record body goes on in the CONTINUE records after it, stored with
    // it as one body and its pieces; a BIFF8 string that runs on into one goes on after an option
    // byte there.
    const std::span<const uint8_t> body(rec.Data);
    const std::span<const TRecordPiece> pieces(rec.Pieces);
    try {
      switch (rec.RecID) {
        case BIFFRECID_NAME:
          names_.AddFromRecord(body, version, pieces);
          break;
        case BIFFRECID_NAMECMT:
        case BIFFRECID_NAMEPUBLISH:
        case BIFFRECID_NAMEFNGRP12:
          if (belongs)
            names_[names_.Count() - 1].Companions.push_back(
                {rec.RecID, Bytes(body.begin(), body.end()), ContinueOffsets(pieces)});
          break;
        case BIFFRECID_SUPBOOK:
          if (biff8) external_.AddSupBook(body, pieces);
          break;
        case BIFFRECID_EXTERNNAME:
          if (biff8)
            external_.AddExternName(body, pieces);
          else
            external_.AddExternName5(body);
          break;
        case BIFFRECID_EXTERNSHEET:
          if (biff8)
            external_.AddExternSheet(body);
          else
            external_.AddExternSheet5(body);
          break;
        case BIFFRECID_XCT:
          if (biff8) external_.BeginCRNs(body);
          break;
        case BIFFRECID_CRN:
          if (biff8) external_.AddCRN(body);
          break;
        default:
          break;
      }
    } catch (const EXLSError&) {
      // A damaged SUPBOOK or external name keeps its place and is written back as read: the
      // EXTERNSHEET entries and the name tokens after it count on the positions, and a rewrite
      // would point them at other books and names. Other records are left out; formulas pointing
      // at them show a placeholder.
      if (biff8 && rec.RecID == BIFFRECID_SUPBOOK) external_.KeepDamagedSupBook(body, pieces);
      if (biff8 && rec.RecID == BIFFRECID_EXTERNNAME && !external_.SupBooks.empty())
        external_.KeepDamagedExternName(body, pieces);
    }
  }
}

TInternalNames& TFormulaHandler::Names() {
  Load();
  return names_;
}

TExternalNames& TFormulaHandler::ExternalNames() {
  Load();
  return external_;
}

std::u16string TFormulaHandler::DecodeDefinition(TExcelVersion version,
                                                 std::span<const uint8_t> tokens) {
  return DecodeFormulaTokens(version, tokens, tokens.size(), 0, 0, 0, &callback_,
                             workbook_.Locale(), workbook_.CodePage());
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
  Load();
  if (index1 >= 1 && index1 <= names_.Count()) {
    const TInternalName& n = names_[index1 - 1];
    const std::u16string name = n.DisplayName();
    if (!name.empty()) {
      // A name of another sheet than the formula's shows its sheet.
      if (n.SheetIndex != 0 && baseSheet >= 0 && baseSheet < workbook_.Sheets().Count()) {
        const std::u16string scope = SheetNameAt(n.SheetIndex - 1);
        if (WideUpper(scope) != WideUpper(workbook_.Sheets().Items(baseSheet).Name()))
          return QuoteSheetName(scope) + u"!" + name;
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
  Load();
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

std::u16string TFormulaHandler::ExternalNameText(int refIndex, int index1) {
  Load();
  const TSupBook* book = external_.BookOf(refIndex);
  if (!book) return u"[EXTERNNAME X]";
  if (book->Internal() && book->Names.empty()) return DefinedNameText(index1);
  if (index1 < 1 || index1 > static_cast<int>(book->Names.size())) return u"[EXTERNNAME X]";
  const TExtName& name = book->Names[static_cast<size_t>(index1 - 1)];
  const std::u16string text = name.Text();
  if (book->AddIn() || book->Internal()) return WithoutFuturePrefix(text);
  std::u16string path, file;
  book->FileText(path, file);
  if (name.Kind() != TExtName::enName) return file + u"!" + text;  // App|Topic!Item
  if (file.empty()) return text;
  return WorkbookPrefix(path, file, u"") + u"!" + text;
}

std::u16string TFormulaHandler::Text(int kind, int index, int a, int b, int c) {
  Load();
  switch (kind) {
    case kTextDefinedName:
      return DefinedNameText(a, index);
    case kTextExternName5:
      // BIFF5: a negative or zero sheet number is this workbook; else the 1-based entry.
      if (index <= 0) return DefinedNameText(a, b);
      return ExternalNameText(index - 1, a);
    case kTextRefIndex:
      if (SourceVersion() < xvExcel97) return SheetPrefix(index - 1);
      return a < 0 ? SheetPrefix(index) : ExternalNameText(index, a);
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
  Load();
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
  for (size_t i = 0; i < entries.size(); ++i) {
    const TSupBook* book = out.BookOf(static_cast<int>(i));
    if (!book || book->Marker != 0) continue;
    std::u16string p, f;
    book->FileText(p, f);
    if (BookKey(p, f) != wanted) continue;
    if (sameBook == out.SupBooks.size()) sameBook = entries[i].SupBook;
    if (!nameText.empty()) {
      for (size_t n = 0; n < book->Names.size(); ++n)
        if (WideUpper(book->Names[n].Text()) == wantedName) {
          position = static_cast<int>(n);
          refIndex = static_cast<int>(i);
          return true;
        }
      continue;
    }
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

Bytes TFormulaHandler::Encode(std::u16string_view text, int sheetIndex) {
  Load();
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
  return TEncodeFormula(std::move(lookups), workbook_.Locale()).Encode(text);
}

TExcelVersion TFormulaHandler::SourceVersion() const {
  const TExcelVersion read = workbook_.ReadVersion();
  return read == xvNone ? workbook_.Version() : read;
}

TExternalNames& TFormulaHandler::Target() {
  return target_ ? *target_ : external_;
}

int TFormulaHandler::BeginConversion() {
  Load();
  target_ = std::make_unique<TExternalNames>();
  convertedNames_.clear();
  int failed = 0;
  for (int i = 0; i < names_.Count(); ++i) {
    const TInternalName& n = names_[i];
    TInternalName c;
    c.Options = n.Options;
    c.Shortcut = n.Shortcut;
    // The sheet a name belongs to, by its place among the sheets written.
    if (n.SheetIndex != 0) {
      const std::u16string scope = WideUpper(SheetNameAt(n.SheetIndex - 1));
      for (int w = 0; w < workbook_.Sheets().Count(); ++w)
        if (WideUpper(workbook_.Sheets().Items(w).Name()) == scope)
          c.SheetIndex = static_cast<uint16_t>(w + 1);
    }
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
        c.DefinitionBytes = Encode(DecodeDefinition(n.DefinitionVersion, n.DefinitionBytes));
      } catch (const EXLSError&) {
        ++failed;  // the name stays, without its definition
      }
    }
    convertedNames_.push_back(c.RecordBody());
  }
  return failed;
}

bool TFormulaHandler::ConvertCell(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                  int col, int row, int sheetIndex, Bytes& out) {
  try {
    out = Encode(DecodeCell(tokens, extra, col, row, sheetIndex), sheetIndex);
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
  Load();
  Target().WriteRecords(sink, SheetCount());
  if (!target_) return names_.WriteRecords(sink);
  for (const Bytes& body : convertedNames_) {
    const TRecordPieces pieces = SplitRecordBody(BIFFRECID_NAME, body);
    sink.ContinuedAt(BIFFRECID_NAME, pieces.Body, pieces.Continues);
  }
}

}  // namespace xls
