#include "biff/external_cache.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "formula/names.h"
#include "formula/ptg.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

namespace fs = std::filesystem;

// The most cells cached for one external workbook.
constexpr size_t kMaxCachedCells = 65536;
constexpr size_t kCachedValueSize = 9;  // type byte and 8 bytes
constexpr uint8_t kMaxColumn8 = 0xFF;

struct TRect {
  int Row1, Col1, Row2, Col2;
  bool Holds(int row, int col) const {
    return row >= Row1 && row <= Row2 && col >= Col1 && col <= Col2;
  }
};

// The cached form of a cell's value (empty, number, text, boolean or error).
Bytes CachedValue(const TCell& cell) {
  ByteWriter w;
  auto fixed = [&w](uint8_t type, uint8_t value) {
    w.U8(type);
    w.U8(value);
    w.Zeros(kCachedValueSize - 2);
  };
  auto text = [&w](const std::u16string& s) {
    const std::u16string t = s.substr(0, std::min<size_t>(s.size(), 255));
    w.U8(kArrayString);
    w.U16(static_cast<uint16_t>(t.size()));
    w.U8(1);
    for (char16_t c : t) w.U16(c);
  };
  switch (cell ? cell.CellKind() : ckNone) {
    case ckFloat:
      w.U8(kArrayNumber);
      w.F64(cell.FloatValue());
      break;
    case ckNumberFormula:
      w.U8(kArrayNumber);
      w.F64(cell.NumberResult());
      break;
    case ckString:
      text(cell.Text());
      break;
    case ckStringFormula:
      text(cell.StringResult());
      break;
    case ckBoolean:
      fixed(kArrayBoolean, cell.BoolValue());
      break;
    case ckBooleanFormula:
      fixed(kArrayBoolean, cell.BoolResult());
      break;
    case ckError:
      fixed(kArrayError, CellErrorToCode(cell.ErrorValue()));
      break;
    case ckErrorFormula:
      fixed(kArrayError, CellErrorToCode(cell.ErrorResult()));
      break;
    default:
      fixed(kArrayEmpty, 0);
      break;
  }
  return std::move(w.Buffer());
}

// The file of an external workbook: its path as stored, relative ones against the folder of the
// workbook written.
fs::path ExternalFile(const TSupBook& book, const std::u16string& ownFile) {
  std::u16string path, file;
  book.FileText(path, file);
  std::string name = Utf16ToUtf8(path + file);
  for (char& c : name)
    if (c == '\\') c = '/';
  fs::path p(name);
  if (p.is_relative() && !ownFile.empty()) p = fs::path(Utf16ToUtf8(ownFile)).parent_path() / p;
  return p;
}

void CacheBook(TSupBook& book, const std::map<int, std::vector<TRect>>& wanted,
               const std::u16string& ownFile) {
  const fs::path file = ExternalFile(book, ownFile);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  TXLSWorkbook other;
  other.Filename = Utf8ToUtf16(file.string());
  try {
    other.ReadFile();
  } catch (const EXLSError&) {
    return;  // not a workbook this engine reads: no cache
  }
  size_t cached = 0;
  for (const auto& [index, rects] : wanted) {
    if (index < 0 || index >= static_cast<int>(book.Sheets.size())) continue;
    const std::u16string name = WideUpper(book.SheetName(index));
    TSheet* sheet = nullptr;
    for (int s = 0; s < other.Sheets().Count() && !sheet; ++s)
      if (WideUpper(other.Sheets()[s].Name()) == name) sheet = &other.Sheets()[s];
    if (!sheet) continue;
    // The referenced cells the other sheet holds, row by row; single cells also when empty.
    std::map<int, std::set<int>> cells;
    for (const TRect& r : rects)
      if (r.Row1 == r.Row2 && r.Col1 == r.Col2) cells[r.Row1].insert(r.Col1);
    sheet->Cells().BeginIterate();
    while (const TCell cell = sheet->Cells().NextCell()) {
      for (const TRect& r : rects)
        if (r.Holds(cell.Row(), cell.Col())) {
          cells[cell.Row()].insert(cell.Col());
          break;
        }
    }
    std::vector<TCRN>& out = book.Sheets[static_cast<size_t>(index)].Cached;
    for (const auto& [row, cols] : cells) {
      // One CRN per run of adjacent columns.
      for (auto c = cols.begin(); c != cols.end() && cached < kMaxCachedCells;) {
        TCRN crn;
        crn.Row = static_cast<uint16_t>(row);
        crn.FirstCol = static_cast<uint8_t>(*c);
        int last = *c;
        do {
          const Bytes v = CachedValue(sheet->CellAt(*c, row));
          crn.Values.insert(crn.Values.end(), v.begin(), v.end());
          last = *c;
          ++c;
          ++cached;
        } while (c != cols.end() && *c == last + 1 &&
                 crn.Values.size() + kCachedValueSize < kMaxRecordBody8 / 2);
        crn.LastCol = static_cast<uint8_t>(std::min(last, int{kMaxColumn8}));
        out.push_back(std::move(crn));
      }
    }
  }
}

}  // namespace

void CacheExternalValues(TXLSWorkbook& wb) {
  if (wb.ReadVersion() != xvNone && wb.ReadVersion() < xvExcel97) return;
  TExternalNames& tables = wb.Formulas().ExternalNames();
  // External workbooks without any cached value, and the cells formulas refer to in each sheet.
  std::map<size_t, std::map<int, std::vector<TRect>>> wanted;
  auto uncached = [&tables](int refIndex) -> int {
    const TSupBook* book = tables.BookOf(refIndex);
    if (!book || book->Marker != 0 || book->Sheets.empty()) return -1;
    for (const TSupBookSheet& s : book->Sheets)
      if (!s.Cached.empty() || !s.Xct.empty()) return -1;
    return static_cast<int>(tables.ExtSheets[static_cast<size_t>(refIndex)].SupBook);
  };
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TSheet& sheet = wb.Sheets()[i];
    sheet.Cells().BeginIterate();
    while (const TCell cell = sheet.Cells().NextCell()) {
      if (!IsFormulaKind(cell.CellKind())) continue;
      for (const TRef3d& r : References3d(cell.Tokens())) {
        const int book = uncached(r.RefIndex);
        if (book < 0) continue;
        const TExtSheet& x = tables.ExtSheets[static_cast<size_t>(r.RefIndex)];
        for (int s = x.First; s <= x.Last; ++s)
          wanted[static_cast<size_t>(book)][s].push_back({r.Row1, r.Col1, r.Row2, r.Col2});
      }
    }
  }
  for (const auto& [book, sheets] : wanted)
    if (book < tables.SupBooks.size()) CacheBook(tables.SupBooks[book], sheets, wb.Filename);
}

}  // namespace xls
