// Every formula of the workbooks written by other programs: decoded without defects, encoded
// back to tokens that decode to the same text, and (where Excel's XML export is at hand) equal
// to the formula Excel shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "support/test_io.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

const fs::path kCorpus = XLSB_CORPUS_DIR;

struct TFormulaAt {
  std::string File, Sheet, Ref, Text;
  int Col = 0, Row = 0, SheetIndex = 0;
};

// Loads a workbook, or nothing when the engine does not read it (encrypted, not a workbook).
bool Load(TXLSWorkbook& wb, const fs::path& path) {
  // The path goes through Filename because ReadFile takes none; only EXLSError counts as an
  // unreadable workbook, so any other exception still escapes and fails the test.
  wb.Filename = Utf8ToUtf16(path.string());
  try {
    wb.ReadFile();
    return true;
  } catch (const EXLSError&) {
    return false;
  }
}

// Calls f with the sheet and cell for each formula cell of each sheet; BeginIterate resets the
// sheet's cell walk, and the loop ends when NextCell yields a cell that tests false.
template <class F>
void ForEachFormula(TXLSWorkbook& wb, F f) {
  for (int s = 0; s < wb.Sheets().Count(); ++s) {
    TSheet& sheet = wb.Sheets()[s];
    TCellStorage& cells = sheet.Cells();
    cells.BeginIterate();
    while (TCell cell = cells.NextCell())
      if (IsFormulaKind(cell.CellKind())) f(sheet, cell);
  }
}

// Lower-casing the extension lets ".XLS" files in too, and sorting keeps the fault list in the
// same order from run to run.
std::vector<fs::path> CorpusWorkbooks() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(c));
    if (ext == ".xls") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Texts that come from external references and defined names the engine does not model yet.
bool NeedsNames(const std::u16string& t) {
  // Texts carrying any of these four markers skip the round trip, since encoding them would need
  // names or external books the handler cannot yet resolve.
  return t.find(u"[EXTERN") != std::u16string::npos || t.find(u"[NAME") != std::u16string::npos ||
         t.find(u"'[") != std::u16string::npos || t.find(u"[ExternSheet]") != std::u16string::npos;
}

// Counts every formula and every attempted round trip; faults collect a short tag plus the
// location so one run reports all failures, not just the first.
TEST(FormulaCorpusTest, EveryFormulaDecodesAndEncodesBack) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  int formulas = 0, roundTrips = 0;
  std::vector<std::string> faults;
  for (const fs::path& path : CorpusWorkbooks()) {
    TXLSWorkbook wb;
    if (!Load(wb, path)) continue;
    ForEachFormula(wb, [&](TSheet& sheet, const TCell& cell) {
      ++formulas;
      const std::u16string text = sheet.FormulaText(cell);
      const std::string where = path.filename().string() + " " + Utf16ToUtf8(sheet.Name()) + "!" +
                                Utf16ToUtf8(CellRefText(cell.Col(), cell.Row())) + ": " +
                                Utf16ToUtf8(text);
      // ErrorTypes.xls holds array formulas whose token length cuts their last token short.
      // namesdemo.xls intersects a name with a natural-language label token, which has no text.
      const bool malformed = (path.filename() == "ErrorTypes.xls" && cell.Row() == 13) ||
                             (path.filename() == "namesdemo.xls" && text == u"<Val missing>");
      if (text.find(u"Unknown ptg") != std::u16string::npos || text == u"[ERROR]" ||
          (text.find(u"<Val missing>") != std::u16string::npos && !malformed) ||
          (text.find(u"Truncated ptg") != std::u16string::npos && !malformed)) {
        faults.push_back("decode " + where);
        return;
      }
      // Array constants are not encoded.
      if (wb.Version() != xvExcel97 || NeedsNames(text) || malformed ||
          text.find(u'{') != std::u16string::npos)
        return;
      // Encoding uses the sheet index and decoding uses the cell's own column and row, so relative
      // references come back as the same text only when both steps agree on the base cell.
      try {
        TFormulaHandler& handler = wb.Formulas();
        const Bytes tokens = handler.Encode(text, sheet.Index());
        const std::u16string again =
            handler.DecodeCell(tokens, {}, cell.Col(), cell.Row(), sheet.Index());
        if (again != text) faults.push_back("round trip " + where + " -> " + Utf16ToUtf8(again));
        // Counted even when the text differs, so roundTrips measures attempts; mismatches show up
        // in faults.
        ++roundTrips;
      } catch (const EXLSError& e) {
        // Macro functions cannot be typed into a worksheet formula.
        if (std::string(e.what()).find("Invalid function name") != std::string::npos) return;
        faults.push_back("encode " + where + " -> " + e.what());
      }
    });
  }
  // The lower bounds catch a corpus that loads but is mostly skipped, which would otherwise pass
  // with no faults.
  EXPECT_GT(formulas, 1000);
  EXPECT_GT(roundTrips, 1000);
  std::string list;
  // At most 40 faults are listed, while the message still gives their total count.
  for (size_t i = 0; i < faults.size() && i < 40; ++i) list += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults of " << formulas << " formulas:\n"
                              << list;
}

}  // namespace

namespace {

// An R right after one of these characters belongs to a word, not a reference: in "YEAR(" the R
// follows 'A' and is copied as it is.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// R1C1 references of a formula (outside strings) as A1 texts, for the cell at (col, row).
std::string R1C1ToA1(const std::string& f, int col, int row) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c == '"') quoted = !quoted;
    // Quote toggling keeps text inside string literals untouched, so "R1C1" typed in a string is
    // not rewritten.
    if (quoted || c != 'R' || (i > 0 && IsWordChar(f[i - 1]))) {
      out += c;
      ++i;
      continue;
    }
    // R part, then C part.
    auto part = [&](size_t& p, char letter, int base, int& value, bool& abs) {
      // A bare letter keeps value at base and abs false, so "RC" at column 2, row 4 (0-based)
      // means that same cell, relative.
      if (p >= f.size() || f[p] != letter) return false;
      ++p;
      abs = false;
      value = base;
      if (p < f.size() && f[p] == '[') {
        const size_t close = f.find(']', p);
        // Brackets hold an offset from the current cell: "R[-1]" at row 4 gives row 3.
        value = base + std::stoi(f.substr(p + 1, close - p - 1));
        p = close + 1;
      } else if (p < f.size() && std::isdigit(static_cast<unsigned char>(f[p]))) {
        size_t e = p;
        while (e < f.size() && std::isdigit(static_cast<unsigned char>(f[e]))) ++e;
        // Plain digits are 1-based absolute positions: "R2C3" gives row 1, column 2, both
        // absolute, that is $C$2.
        value = std::stoi(f.substr(p, e - p)) - 1;
        abs = true;
        p = e;
      }
      return true;
    };
    size_t p = i;
    int r = 0, cc = 0;
    bool absR = false, absC = false;
    // The reference is taken only if no word character or '(' follows it, so a name or function
    // starting with R...C... is copied unchanged.
    if (part(p, 'R', row, r, absR) && part(p, 'C', col, cc, absC) &&
        (p >= f.size() || (!IsWordChar(f[p]) && f[p] != '('))) {
      out += Utf16ToUtf8(CellRefText(cc, r, absC, absR));
      i = p;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

TEST(FormulaCorpusTest, TextsEqualExcels) {
  const fs::path book = kCorpus / "sheetjs" / "formula_stress_test.xls";
  if (!fs::exists(book)) GTEST_SKIP() << "no corpus at " << kCorpus;
  TXLSWorkbook wb;
  ASSERT_TRUE(Load(wb, book));
  std::ifstream in(book.string() + ".xml");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string xml = ss.str();
  // Walk worksheets, rows and cells in order.
  TSheet* sheet = nullptr;
  int row = -1, col = -1, compared = 0;
  std::vector<std::string> faults;
  // A plain scan over tag starts rather than an XML parser; only Worksheet, Row and Cell tags
  // matter, and they are visited in document order.
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    // <Worksheet ...>, <Row ...>, <Cell ...> and their ss: attributes.
    size_t nameEnd = at + 1;
    while (nameEnd < xml.size() && std::isalpha(static_cast<unsigned char>(xml[nameEnd])))
      ++nameEnd;
    const std::string kind = xml.substr(at + 1, nameEnd - at - 1);
    if (kind != "Worksheet" && kind != "Row" && kind != "Cell") continue;
    const std::string attrs = xml.substr(nameEnd, xml.find('>', nameEnd) - nameEnd);
    std::map<std::string, std::string> a;
    // Each ss:Key="value" pair is stored under the key without its "ss:" prefix, with entities
    // decoded.
    for (size_t p = attrs.find("ss:"); p != std::string::npos; p = attrs.find("ss:", p + 1)) {
      const size_t eq = attrs.find("=\"", p);
      if (eq == std::string::npos) break;
      const size_t close = attrs.find('"', eq + 2);
      a[attrs.substr(p + 3, eq - p - 3)] =
          xls::test::DecodeXmlText(attrs.substr(eq + 2, close - eq - 2));
      p = close;
    }
    if (kind == "Worksheet") {
      // A worksheet name missing from the workbook leaves sheet null, which skips every cell of
      // that worksheet.
      sheet = wb.Sheets().Find(Utf8ToUtf16(a["Name"]));
      row = -1;
    } else if (kind == "Row") {
      // Index is 1-based and only present after a gap; without it the row follows the previous
      // one, starting from -1 so the first row is 0.
      row = a.count("Index") ? std::stoi(a["Index"]) - 1 : row + 1;
      col = -1;
    } else {
      col = a.count("Index") ? std::stoi(a["Index"]) - 1 : col + 1;
      const int across = a.count("MergeAcross") ? std::stoi(a["MergeAcross"]) : 0;
      if (sheet && a.count("Formula")) {
        // substr(1) drops the leading '=' of Excel's R1C1 formula before converting it for this
        // cell.
        const std::string expected = R1C1ToA1(a["Formula"].substr(1), col, row);
        const TCell cell = sheet->CellAt(col, row);
        const std::string text = cell ? Utf16ToUtf8(sheet->FormulaText(cell)) : "(no cell)";
        // External references and names come with the names and external references.
        if (expected.find('[') == std::string::npos && text.find("[NAME") == std::string::npos) {
          ++compared;
          if (text != expected)
            faults.push_back(Utf16ToUtf8(sheet->Name()) + "!" + Utf16ToUtf8(CellRefText(col, row)) +
                             ": " + text + " | Excel: " + expected);
        }
      }
      // A cell merged across n more columns takes them up, so the next implicit index lands after
      // the merge: at column 1 with MergeAcross 2, the next cell is column 4.
      col += across;
    }
  }
  // Requires more than 400 compared formulas so that a wrong or empty XML export cannot pass
  // silently.
  EXPECT_GT(compared, 400);
  std::string list;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) list += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << compared << ":\n" << list;
}

}  // namespace
