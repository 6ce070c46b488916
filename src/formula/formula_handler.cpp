#include "formula/formula_handler.h"

#include <algorithm>

#include "formula/encode_formula.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

constexpr uint16_t kSupBookInternal = 0x0401;
constexpr uint16_t kSupBookAddIn = 0x3A01;
constexpr uint16_t kNameBuiltIn = 0x0020;
// Functions newer than the file format are stored as defined names with this prefix; formulas
// show them without it.
constexpr std::u16string_view kFutureFunctionPrefix = u"_xlfn.";

std::u16string WithoutFuturePrefix(const std::u16string& name) {
  if (name.size() > kFutureFunctionPrefix.size() &&
      WideUpper(std::u16string_view(name).substr(0, kFutureFunctionPrefix.size())) ==
          WideUpper(kFutureFunctionPrefix))
    return name.substr(kFutureFunctionPrefix.size());
  return name;
}

// The texts of the built-in names by their code.
constexpr const char16_t* kBuiltInNames[] = {
    u"Consolidate_Area", u"Auto_Open",       u"Auto_Close",   u"Extract",  u"Database",
    u"Criteria",         u"Print_Area",      u"Print_Titles", u"Recorder", u"Data_Form",
    u"Auto_Activate",    u"Auto_Deactivate", u"Sheet_Title"};

// Characters of a string with a flags byte before them (1 = UTF-16LE).
std::u16string FlaggedChars(ByteReader& r, size_t n) {
  const bool wide = r.U8() & 1;
  const size_t bytes = wide ? 2 * n : n;
  r.Need(bytes);
  std::u16string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i)
    s += wide ? static_cast<char16_t>(GetU16(r.Current() + 2 * i)) : r.Current()[i];
  r.Skip(bytes);
  return s;
}

// SUPBOOK file names keep path separators as control bytes; the file name is what a formula
// shows, in brackets.
std::u16string SupBookFileName(std::u16string_view encoded) {
  std::u16string s(encoded);
  if (!s.empty() && s[0] <= 2) s.erase(0, 1);
  const size_t cut = s.find_last_of(u"\\/\x01\x02\x03\x04");
  if (cut != std::u16string::npos) s.erase(0, cut + 1);
  return s;
}

}  // namespace

TFormulaHandler::TFormulaHandler(TXLSWorkbook& workbook)
    : workbook_(workbook), callback_([this](int kind, int index, int a, int b, int c) {
        return Text(kind, index, a, b, c);
      }) {}

void TFormulaHandler::Load() {
  if (loaded_) return;
  loaded_ = true;
  if (workbook_.Version() < xvExcel97) return;
  TRecordStorageGlobals& globals = workbook_.Globals();
  for (int i = 0; i < globals.Count(); ++i) {
    const TStoredRecord& rec = globals.Items(i);
    try {
      ByteReader r(rec.Data, "record");
      switch (rec.RecID) {
        case BIFFRECID_SUPBOOK: {
          TSupBookInfo book;
          const uint16_t sheets = r.U16();
          const uint16_t marker = r.U16();
          book.Internal = marker == kSupBookInternal;
          book.AddIn = marker == kSupBookAddIn;
          if (!book.Internal && !book.AddIn) {
            book.File = SupBookFileName(FlaggedChars(r, marker));
            for (int s = 0; s < sheets; ++s) book.Sheets.push_back(FlaggedChars(r, r.U16()));
          }
          supBooks_.push_back(std::move(book));
          break;
        }
        case BIFFRECID_EXTERNNAME: {
          std::u16string name;
          r.Skip(6);
          const uint8_t n = r.U8();
          name = FlaggedChars(r, n);
          if (!supBooks_.empty()) supBooks_.back().Names.push_back(std::move(name));
          break;
        }
        case BIFFRECID_EXTERNSHEET: {
          const uint16_t count = r.U16();
          for (int e = 0; e < count; ++e) {
            TExtSheet x;
            x.SupBook = r.U16();
            x.First = r.U16();
            x.Last = r.U16();
            extSheets_.push_back(x);
          }
          break;
        }
        case BIFFRECID_NAME: {
          const uint16_t options = r.U16();
          r.Skip(1);
          const uint8_t n = r.U8();
          r.Skip(10);
          std::u16string name = FlaggedChars(r, n);
          if ((options & kNameBuiltIn) && name.size() == 1 && name[0] < std::size(kBuiltInNames))
            name = kBuiltInNames[name[0]];
          names_.push_back(std::move(name));
          break;
        }
        default:
          break;
      }
    } catch (const EXLSError&) {
      if (rec.RecID == BIFFRECID_NAME) names_.emplace_back();
    }
  }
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

std::u16string TFormulaHandler::SheetPrefix(int refIndex) {
  if (refIndex < 0 || refIndex >= static_cast<int>(extSheets_.size())) return u"[ExternSheet]!";
  const TExtSheet& x = extSheets_[static_cast<size_t>(refIndex)];
  if (x.SupBook < 0 || x.SupBook >= static_cast<int>(supBooks_.size())) return u"[ExternSheet]!";
  const TSupBookInfo& book = supBooks_[static_cast<size_t>(x.SupBook)];
  if (book.Internal) {
    if (x.First == 0xFFFF || x.First == 0xFFFE) return u"#REF!";
    return SheetRangeText(SheetNameAt(x.First), x.Last != x.First ? SheetNameAt(x.Last) : u"") +
           u"!";
  }
  std::u16string sheet;
  if (x.First >= 0 && x.First < static_cast<int>(book.Sheets.size()))
    sheet = book.Sheets[static_cast<size_t>(x.First)];
  std::u16string text = u"[" + book.File + u"]" + sheet;
  return u"'" + text + u"'!";
}

std::u16string TFormulaHandler::Text(int kind, int index, int a, int b, int c) {
  Load();
  switch (kind) {
    case kTextDefinedName:
    case kTextExternName5:
      if (a >= 1 && a <= static_cast<int>(names_.size()) &&
          !names_[static_cast<size_t>(a - 1)].empty())
        return WithoutFuturePrefix(names_[static_cast<size_t>(a - 1)]);
      return Utf8ToUtf16(Format("[NAME %d]", a));
    case kTextRefIndex: {
      if (a < 0) return SheetPrefix(index);
      if (index >= 0 && index < static_cast<int>(extSheets_.size())) {
        const int book = extSheets_[static_cast<size_t>(index)].SupBook;
        if (book >= 0 && book < static_cast<int>(supBooks_.size())) {
          const TSupBookInfo& s = supBooks_[static_cast<size_t>(book)];
          // Names of this workbook (functions newer than the file format among them) are its
          // defined names.
          if (s.Internal && a >= 1 && a <= static_cast<int>(names_.size()))
            return WithoutFuturePrefix(names_[static_cast<size_t>(a - 1)]);
          if (a >= 1 && a <= static_cast<int>(s.Names.size())) {
            const std::u16string& name = s.Names[static_cast<size_t>(a - 1)];
            if (s.AddIn) return name;
            return u"[" + s.File + u"]" + name;
          }
        }
      }
      return u"[EXTERNNAME X]";
    }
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
  return DecodeFormulaTokens(workbook_.Version(), buffer, tokens.size(), sheetIndex, col, row,
                             &callback_);
}

}  // namespace xls

namespace xls {

Bytes TFormulaHandler::Encode(std::u16string_view text) {
  Load();
  TEncodeLookups lookups;
  lookups.Name = [this](std::u16string_view name) {
    const std::u16string upper = WideUpper(name);
    for (size_t i = 0; i < names_.size(); ++i)
      if (!names_[i].empty() && WideUpper(names_[i]) == upper) return static_cast<int>(i);
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] != WithoutFuturePrefix(names_[i]) &&
          WideUpper(WithoutFuturePrefix(names_[i])) == upper)
        return static_cast<int>(i);
    return -1;
  };
  lookups.External = [this](std::u16string_view path, std::u16string_view file,
                            std::u16string_view nameText, std::u16string_view sheet, int& position,
                            int& refIndex) {
    // Sheets of this workbook that already have an EXTERNSHEET entry; references to other
    // workbooks and new entries come with the names and external references.
    if (!path.empty() || !file.empty() || !nameText.empty()) return false;
    const std::u16string upper = WideUpper(sheet);
    for (size_t i = 0; i < extSheets_.size(); ++i) {
      const TExtSheet& x = extSheets_[i];
      if (x.SupBook < 0 || x.SupBook >= static_cast<int>(supBooks_.size()) ||
          !supBooks_[static_cast<size_t>(x.SupBook)].Internal)
        continue;
      std::u16string names = SheetNameAt(x.First);
      if (x.Last != x.First) names += u":" + SheetNameAt(x.Last);
      if (WideUpper(names) == upper) {
        position = x.First;
        refIndex = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  lookups.AddInFunction = [this](std::u16string_view name, int& refIndex, int& nameIndex) {
    for (size_t i = 0; i < extSheets_.size(); ++i) {
      const int book = extSheets_[i].SupBook;
      if (book < 0 || book >= static_cast<int>(supBooks_.size())) continue;
      const TSupBookInfo& s = supBooks_[static_cast<size_t>(book)];
      if (!s.AddIn) continue;
      for (size_t n = 0; n < s.Names.size(); ++n) {
        if (WideUpper(s.Names[n]) == name) {
          refIndex = static_cast<int>(i);
          nameIndex = static_cast<int>(n + 1);
          return true;
        }
      }
    }
    return false;
  };
  return TEncodeFormula(std::move(lookups)).Encode(text);
}

}  // namespace xls
