#include "biff/external_cache.h"

#include <algorithm>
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

constexpr size_t kCachedValueSize = 9;  // type byte and 8 bytes
constexpr uint8_t kMaxColumn8 = 0xFF;

// A rectangle of cells, corners inclusive; ordered by its first row first.
struct TRect {
  int Row1, Col1, Row2, Col2;
  auto operator<=>(const TRect&) const = default;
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

// The most values cached for one sheet of an external workbook: its CRN records are counted by
// the 16-bit field of its XCT record.
constexpr size_t kMaxCachedCells = 0xFFFF;
// The most values one pass caches, however many SUPBOOKs name the files read.
constexpr size_t kMaxCachedCellsPerPass = size_t{16} * kMaxCachedCells;
constexpr int kColumns = int{kMaxColumn8} + 1;

// The path a SUPBOOK stores, with a relative one taken against the folder of ownFile; empty when
// it is relative and there is no own file.
fs::path ExternalFile(const TSupBook& book, const std::u16string& ownFile) {
  std::u16string path, file;
  book.FileText(path, file);
  if (file.empty()) return {};
  std::string name = Utf16ToUtf8(path + file);
  for (char& c : name)
    if (c == '\\') c = '/';
  fs::path p(name);
  if (p.is_relative()) {
    if (ownFile.empty()) return {};
    p = fs::path(Utf16ToUtf8(ownFile)).parent_path() / p;
  }
  return p;
}

// True when `file` lies below `folder` (both resolved), component by component.
bool Below(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (f == file.end() || *f != part) return false;
    ++f;
  }
  return f != file.end();
}

// The resolved file a SUPBOOK names when it is a regular file below a trusted folder, else empty.
fs::path TrustedFile(const TSupBook& book, const std::u16string& ownFile,
                     const std::vector<fs::path>& trusted) {
  const fs::path stored = ExternalFile(book, ownFile);
  if (stored.empty()) return {};
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::absolute(stored, ec), ec);
  if (ec || !fs::is_regular_file(file, ec)) return {};
  for (const fs::path& folder : trusted) {
    const fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (!ec && Below(file, root)) return file;
  }
  return {};
}

// The cells of `rects` a sheet holds, and every single-cell rectangle also when empty, row by
// row. One sweep down the rows: the rectangles begun and not yet ended cover a count per column.
std::map<int, std::set<int>> WantedCells(TSheet& sheet, const std::set<TRect>& rects) {
  std::map<int, std::set<int>> cells;
  for (const TRect& r : rects)
    if (r.Row1 == r.Row2 && r.Col1 == r.Col2) cells[r.Row1].insert(r.Col1);
  std::vector<std::pair<int, int>> present;  // row, column
  sheet.Cells().BeginIterate();
  while (const TCell cell = sheet.Cells().NextCell()) present.emplace_back(cell.Row(), cell.Col());
  std::sort(present.begin(), present.end());
  std::vector<const TRect*> ends;
  for (const TRect& r : rects) ends.push_back(&r);
  std::sort(ends.begin(), ends.end(),
            [](const TRect* a, const TRect* b) { return a->Row2 < b->Row2; });
  std::vector<int> cover(kColumns, 0);
  auto add = [&cover](const TRect& r, int by) {
    for (int c = r.Col1; c <= r.Col2; ++c) cover[static_cast<size_t>(c)] += by;
  };
  auto begun = rects.begin();  // the set is ordered by the first row
  size_t ended = 0;
  for (const auto& [row, col] : present) {
    for (; begun != rects.end() && begun->Row1 <= row; ++begun) add(*begun, 1);
    for (; ended < ends.size() && ends[ended]->Row2 < row; ++ended) add(*ends[ended], -1);
    if (col >= 0 && col < kColumns && cover[static_cast<size_t>(col)] > 0) cells[row].insert(col);
  }
  return cells;
}

// The CRN records of the wanted cells of a sheet, at most `budget` values.
std::vector<TCRN> CachedCells(TSheet& sheet, const std::map<int, std::set<int>>& cells,
                              size_t budget) {
  std::vector<TCRN> out;
  size_t cached = 0;
  for (const auto& [row, cols] : cells) {
    // One CRN per run of adjacent columns.
    for (auto c = cols.begin(); c != cols.end() && cached < budget;) {
      TCRN crn;
      crn.Row = static_cast<uint16_t>(row);
      crn.FirstCol = static_cast<uint8_t>(*c);
      int last = *c;
      do {
        const Bytes v = CachedValue(sheet.CellAt(*c, row));
        crn.Values.insert(crn.Values.end(), v.begin(), v.end());
        last = *c;
        ++c;
        ++cached;
      } while (c != cols.end() && *c == last + 1 && cached < budget &&
               crn.Values.size() + kCachedValueSize < kMaxRecordBody8 / 2);
      crn.LastCol = static_cast<uint8_t>(last);
      out.push_back(std::move(crn));
    }
  }
  return out;
}

size_t ValueCount(const std::vector<TCRN>& crns) {
  size_t n = 0;
  for (const TCRN& crn : crns) n += size_t{crn.LastCol} - crn.FirstCol + 1;
  return n;
}

// A rectangle of a 3-D reference with its corners in order, or false when it holds no cell.
bool Normalised(const TRef3d& r, TRect& out) {
  out = {std::min(r.Row1, r.Row2), std::min(r.Col1, r.Col2), std::max(r.Row1, r.Row2),
         std::max(r.Col1, r.Col2)};
  return out.Row1 >= 0 && out.Row2 <= kMaxRow && out.Col1 >= 0 && out.Col2 <= int{kMaxColumn8};
}

}  // namespace

TExternalCacheStats CacheExternalValues(TXLSWorkbook& wb, const std::vector<fs::path>& trusted) {
  TExternalCacheStats stats;
  if (trusted.empty()) return stats;
  if (wb.ReadVersion() != xvNone && wb.ReadVersion() < xvExcel97) return stats;
  TExternalNames& tables = wb.Formulas().ExternalNames();
  // External workbooks without any cached value (decided once per SUPBOOK).
  std::vector<bool> open(tables.SupBooks.size(), false);
  for (size_t b = 0; b < tables.SupBooks.size(); ++b) {
    const TSupBook& book = tables.SupBooks[b];
    if (book.Marker != 0 || book.Sheets.empty()) continue;
    open[b] = std::none_of(book.Sheets.begin(), book.Sheets.end(), [](const TSupBookSheet& s) {
      return !s.Cached.empty() || !s.Xct.empty();
    });
  }
  // The distinct rectangles formulas name through each EXTERNSHEET entry of such a workbook.
  std::map<size_t, std::set<TRect>> refs;
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TSheet& sheet = wb.Sheets()[i];
    sheet.Cells().BeginIterate();
    while (const TCell cell = sheet.Cells().NextCell()) {
      if (!IsFormulaKind(cell.CellKind())) continue;
      for (const TRef3d& r : References3d(cell.Tokens())) {
        if (r.RefIndex < 0 || static_cast<size_t>(r.RefIndex) >= tables.ExtSheets.size()) continue;
        const TExtSheet& x = tables.ExtSheets[static_cast<size_t>(r.RefIndex)];
        TRect rect;
        if (x.SupBook >= open.size() || !open[x.SupBook] || x.First > x.Last ||
            !Normalised(r, rect))
          continue;
        if (refs[static_cast<size_t>(r.RefIndex)].insert(rect).second) ++stats.Rectangles;
      }
    }
  }
  // The SUPBOOKs whose rectangles are wanted, by the trusted file each names.
  std::map<size_t, std::vector<size_t>> entriesOf;  // SUPBOOK -> EXTERNSHEET entries
  for (const auto& entry : refs)
    entriesOf[tables.ExtSheets[entry.first].SupBook].push_back(entry.first);
  std::map<fs::path, std::vector<size_t>> files;
  for (const auto& book : entriesOf) {
    const fs::path file = TrustedFile(tables.SupBooks[book.first], wb.Filename, trusted);
    if (!file.empty()) files[file].push_back(book.first);
  }
  size_t passBudget = kMaxCachedCellsPerPass;
  for (const auto& [file, books] : files) {
    TXLSWorkbook other;
    other.Filename = Utf8ToUtf16(file.string());
    try {
      other.ReadFile();
    } catch (const EXLSError&) {
      continue;  // not a workbook this engine reads: no cache
    }
    ++stats.FilesRead;
    const int otherCount = other.Sheets().Count();
    std::map<std::u16string, int> byName;
    for (int o = 0; o < otherCount; ++o) byName.emplace(WideUpper(other.Sheets()[o].Name()), o);
    // For each SUPBOOK, its sheet indices (ascending) by the sheet of the file of the same name,
    // and the rectangles wanted of each sheet of the file, joined over the SUPBOOKs naming it.
    std::vector<std::map<size_t, std::vector<int>>> indices(books.size());
    std::vector<std::set<TRect>> wanted(static_cast<size_t>(otherCount));
    for (size_t k = 0; k < books.size(); ++k) {
      const TSupBook& book = tables.SupBooks[books[k]];
      for (size_t s = 0; s < book.Sheets.size(); ++s) {
        const auto it = byName.find(WideUpper(book.SheetName(static_cast<int>(s))));
        if (it != byName.end())
          indices[k][static_cast<size_t>(it->second)].push_back(static_cast<int>(s));
      }
      const int lastSheet = static_cast<int>(book.Sheets.size()) - 1;
      for (size_t entry : entriesOf[books[k]]) {
        const TExtSheet& x = tables.ExtSheets[entry];
        const int first = x.First, last = std::min(int{x.Last}, lastSheet);
        if (first > last) continue;
        for (const auto& [o, at] : indices[k]) {
          ++stats.SheetChecks;
          const auto s = std::lower_bound(at.begin(), at.end(), first);
          if (s == at.end() || *s > last) continue;
          wanted[o].insert(refs[entry].begin(), refs[entry].end());
        }
      }
    }
    for (size_t o = 0; o < wanted.size(); ++o) {
      if (wanted[o].empty()) continue;
      TSheet& sheet = other.Sheets()[static_cast<int>(o)];
      const std::vector<TCRN> crns =
          CachedCells(sheet, WantedCells(sheet, wanted[o]), std::min(kMaxCachedCells, passBudget));
      const size_t values = ValueCount(crns);
      if (crns.empty()) continue;
      for (size_t k = 0; k < books.size(); ++k) {
        const auto at = indices[k].find(o);
        if (at == indices[k].end()) continue;
        TSupBook& book = tables.SupBooks[books[k]];
        for (int s : at->second) {
          std::vector<TCRN>& out = book.Sheets[static_cast<size_t>(s)].Cached;
          if (!out.empty() || values > passBudget) continue;
          out = crns;
          passBudget -= values;
          stats.CellsCached += values;
        }
      }
    }
  }
  return stats;
}

}  // namespace xls
