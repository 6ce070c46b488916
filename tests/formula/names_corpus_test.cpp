// The defined names of workbooks written by other programs, against an independent reader
// (python3-xlrd): name, scope, hidden and built-in flags, and the area of plain definitions. And
// their name and external reference records written back byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/external_cache.h"
#include "formula/decode_formula.h"
#include "formula/formula_handler.h"
#include "formula/ptg.h"
#include "platform/byte_stream.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

const fs::path kCorpus = XLSB_CORPUS_DIR;
const std::string kPython = "/usr/bin/python3";

std::vector<fs::path> CorpusWorkbooks() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(c));
    if (e.is_regular_file() && ext == ".xls") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool Load(TXLSWorkbook& wb, const fs::path& path) {
  wb.Filename = Utf8ToUtf16(path.string());
  try {
    wb.ReadFile();
    return true;
  } catch (const EXLSError&) {
    return false;
  }
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::string Without(std::string s, char c) {
  s.erase(std::remove(s.begin(), s.end(), c), s.end());
  return s;
}

// Per name: name, scope sheet (empty for the workbook), hidden, built-in, and for a definition
// that is one rectangle "sheetlo sheethi rowlo rowhi collo colhi" (the upper bounds exclusive).
const char* kScript =
    "import sys, xlrd\n"
    "from xlrd.formula import oREF\n"
    "bk = xlrd.open_workbook(sys.argv[1])\n"
    "for n in bk.name_obj_list:\n"
    "    scope = bk._sheet_names[n.scope] if 0 <= n.scope < len(bk._sheet_names) else ''\n"
    "    area = ''\n"
    "    r = n.result\n"
    "    if r is not None and r.kind == oREF and len(r.value) == 1:\n"
    "        area = '%d %d %d %d %d %d' % r.value[0].coords\n"
    "    print('\\t'.join([n.name, scope, str(int(n.hidden)), str(int(n.builtin)), area]))\n";

TEST(NamesCorpusTest, NamesEqualAnIndependentReaders) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  if (std::system((kPython + " -c 'import xlrd' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-xlrd missing";
  const fs::path script =
      fs::temp_directory_path() / ("xlsnames_" + std::to_string(getpid()) + ".py");
  std::ofstream(script) << kScript;
  int names = 0, definitions = 0;
  std::vector<std::string> faults;
  for (const fs::path& path : CorpusWorkbooks()) {
    TXLSWorkbook wb;
    // Names of BIFF2-4 workbooks are not read.
    if (!Load(wb, path) || wb.Version() < xvExcel50) continue;
    std::string out;
    FILE* p = popen(
        (kPython + " " + script.string() + " '" + path.string() + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty()) continue;
    TFormulaHandler& handler = wb.Formulas();
    TInternalNames& list = handler.Names();
    const std::string file = path.filename().string();
    if (static_cast<size_t>(list.Count()) != lines.size()) {
      faults.push_back(file + ": " + std::to_string(list.Count()) + " names, the peer " +
                       std::to_string(lines.size()));
      continue;
    }
    for (int i = 0; i < list.Count(); ++i) {
      const std::vector<std::string> f = Split(lines[static_cast<size_t>(i)], '\t');
      if (f.size() != 5) continue;
      const TInternalName& n = list[i];
      ++names;
      const std::string scope =
          n.SheetIndex ? Utf16ToUtf8(handler.SheetNameAt(n.SheetIndex - 1)) : std::string();
      const std::string mine = Utf16ToUtf8(n.DisplayName()) + "|" + scope + "|" +
                               (n.Hidden() ? "1" : "0") + "|" +
                               (n.BuiltInName() != bnNone ? "1" : "0");
      const std::string peer = f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3];
      if (mine != peer) faults.push_back(file + ": " + mine + " | peer: " + peer);
      if (f[4].empty()) continue;
      // One rectangle: the definition shows it (absolute markers aside).
      int s1, s2, r1, r2, c1, c2;
      if (std::sscanf(f[4].c_str(), "%d %d %d %d %d %d", &s1, &s2, &r1, &r2, &c1, &c2) != 6 ||
          s1 < 0 || s2 <= s1)
        continue;
      ++definitions;
      std::u16string sheets =
          SheetRangeText(handler.SheetNameAt(s1), s2 - 1 > s1 ? handler.SheetNameAt(s2 - 1) : u"");
      const std::string cell1 = Utf16ToUtf8(CellRefText(c1, r1));
      const std::string cell2 = Utf16ToUtf8(CellRefText(c2 - 1, r2 - 1));
      const std::string prefix = Utf16ToUtf8(sheets) + "!";
      const std::string def = Without(Utf16ToUtf8(n.Definition()), '$');
      // The peer gives the rectangle a definition evaluates to; compare plain references only.
      if (def.find('!') == std::string::npos) continue;
      const std::string area = prefix + cell1 + ":" + cell2;
      if (def != area && !(cell1 == cell2 && def == prefix + cell1))
        faults.push_back(file + ": " + mine + " definition " + def + " | peer: " + area);
    }
  }
  fs::remove(script);
  EXPECT_GT(names, 100);
  EXPECT_GT(definitions, 20);
  std::string listText;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) listText += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << names << ":\n" << listText;
}

bool IsNameRecord(uint16_t id) {
  return id == BIFFRECID_NAME || id == BIFFRECID_SUPBOOK || id == BIFFRECID_EXTERNSHEET ||
         id == BIFFRECID_EXTERNNAME || id == BIFFRECID_XCT || id == BIFFRECID_CRN;
}

Bytes NameRecords(TXLSWorkbook& wb) {
  Bytes all;
  for (int i = 0; i < wb.Globals().Count(); ++i) {
    const TStoredRecord& r = wb.Globals().Items(i);
    if (!IsNameRecord(r.RecID)) continue;
    all.push_back(static_cast<uint8_t>(r.RecID));
    all.insert(all.end(), r.Data.begin(), r.Data.end());
  }
  return all;
}

TEST(NamesCorpusTest, RecordsWrittenBackByteForByte) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  int books = 0;
  for (const fs::path& path : CorpusWorkbooks()) {
    TXLSWorkbook wb;
    if (!Load(wb, path)) continue;
    const Bytes before = NameRecords(wb);
    if (before.empty()) continue;
    SCOPED_TRACE(path.filename().string());
    std::vector<std::u16string> texts;
    TFormulaHandler& handler = wb.Formulas();
    for (int i = 0; i < handler.Names().Count(); ++i)
      texts.push_back(handler.Names()[i].Definition());
    TMemoryStream stream;
    try {
      wb.WriteStream(&stream);
    } catch (const EXLSError&) {
      continue;  // a workbook the writer refuses is not this test's matter
    }
    TXLSWorkbook again;
    stream.Seek(0, soFromBeginning);
    again.ReadStream(&stream);
    EXPECT_EQ(NameRecords(again), before);
    TFormulaHandler& other = again.Formulas();
    ASSERT_EQ(other.Names().Count(), static_cast<int>(texts.size()));
    for (int i = 0; i < other.Names().Count(); ++i)
      EXPECT_EQ(other.Names()[i].Definition(), texts[static_cast<size_t>(i)]);
    ++books;
  }
  EXPECT_GT(books, 10);
}

}  // namespace

namespace {

// Workbooks saved both as BIFF8 and as BIFF5: every formula, names and other sheets included,
// shows the same text in both, and so does every name's definition.
TEST(NamesCorpusTest, Biff5FormulasEqualTheirBiff8Twins) {
  const fs::path dir = kCorpus / "sheetjs";
  if (!fs::exists(dir / "biff5")) GTEST_SKIP() << "no corpus at " << kCorpus;
  int compared = 0, named = 0;
  for (const auto& e : fs::directory_iterator(dir / "biff5")) {
    const fs::path twin = dir / e.path().filename();
    if (e.path().extension() != ".xls" || !fs::exists(twin)) continue;
    TXLSWorkbook old, now;
    if (!Load(old, e.path()) || !Load(now, twin) || old.Version() != xvExcel50 ||
        now.Version() != xvExcel97)
      continue;
    SCOPED_TRACE(e.path().filename().string());
    TFormulaHandler &oldNames = old.Formulas(), &newNames = now.Formulas();
    ASSERT_EQ(oldNames.Names().Count(), newNames.Names().Count());
    for (int i = 0; i < oldNames.Names().Count(); ++i) {
      EXPECT_EQ(Utf16ToUtf8(oldNames.Names()[i].DisplayName()),
                Utf16ToUtf8(newNames.Names()[i].DisplayName()));
      EXPECT_EQ(Utf16ToUtf8(oldNames.Names()[i].Definition()),
                Utf16ToUtf8(newNames.Names()[i].Definition()));
    }
    ASSERT_EQ(old.Sheets().Count(), now.Sheets().Count());
    for (int s = 0; s < old.Sheets().Count(); ++s) {
      TSheet& a = old.Sheets()[s];
      TSheet& b = now.Sheets()[s];
      TCellStorage& cells = a.Cells();
      cells.BeginIterate();
      while (TCell cell = cells.NextCell()) {
        if (!IsFormulaKind(cell.CellKind())) continue;
        const TCell other = b.CellAt(cell.Col(), cell.Row());
        if (!other || !IsFormulaKind(other.CellKind())) continue;
        const std::string text = Utf16ToUtf8(a.FormulaText(cell));
        // A token stream cut short is the file's own defect.
        if (text.find("Truncated ptg") != std::string::npos) continue;
        EXPECT_EQ(text, Utf16ToUtf8(b.FormulaText(other)))
            << Utf16ToUtf8(CellRefText(cell.Col(), cell.Row()));
        ++compared;
        for (int i = 0; i < oldNames.Names().Count(); ++i)
          if (text.find(Utf16ToUtf8(oldNames.Names()[i].DisplayName())) != std::string::npos) {
            ++named;
            break;
          }
      }
    }
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(named, 100);
}

}  // namespace

namespace {

void CheckSheetReferences(const fs::path& book, size_t newEntries) {
  SCOPED_TRACE(book.filename().string());
  const fs::path dir = fs::temp_directory_path() / ("xlsnames_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path out = dir / "refs.xls";
  TXLSWorkbook wb;
  ASSERT_TRUE(Load(wb, book));
  const int count = wb.Sheets().Count();
  const size_t entries = wb.Formulas().ExternalNames().ExtSheets.size();
  // A column to the right of everything on the first sheet.
  const int col = 200;
  std::vector<std::u16string> texts, values;
  for (int s = 0; s < count; ++s) {
    TSheet& target = wb.Sheets()[s];
    // A mark on each sheet, which the formula on the first sheet shows.
    values.push_back(u"mark " + target.Name());
    target.SetCellText(col - 1, s, values.back());
    texts.push_back(QuoteSheetName(target.Name()) + u"!" + CellRefText(col - 1, s));
    wb.Sheets()[0].SetCellFormula(col, s, texts.back());
  }
  EXPECT_EQ(wb.Formulas().ExternalNames().ExtSheets.size(), entries + newEntries);
  wb.Filename = Utf8ToUtf16(out.string());
  wb.WriteFile();
  TXLSWorkbook again;
  ASSERT_TRUE(Load(again, out));
  for (int s = 0; s < count; ++s) {
    TSheet& first = again.Sheets()[0];
    EXPECT_EQ(Utf16ToUtf8(first.FormulaText(first.CellAt(col, s))), Utf16ToUtf8(texts[s]));
  }
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  const std::string cmd = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" +
                          dir.string() +
                          "/profile --headless --convert-to csv refs.xls >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "refs.csv", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), static_cast<size_t>(count));
  for (int s = 0; s < count; ++s) {
    // The last field of the row is the formula's value (the rightmost filled column).
    std::string last = lines[static_cast<size_t>(s)];
    if (!last.empty() && last.back() == '\r') last.pop_back();
    last = last.substr(last.rfind(',') + 1);
    if (last.size() >= 2 && last.front() == '"') last = last.substr(1, last.size() - 2);
    EXPECT_EQ(last, Utf16ToUtf8(values[static_cast<size_t>(s)])) << Utf16ToUtf8(texts[s]);
  }
  fs::remove_all(dir);
}

// Formulas naming every sheet of a read workbook: one with a blank and an apostrophe in its
// name (its EXTERNSHEET entries exist), and one whose sheets get new entries. Written, read
// back with the same text, and calculated by LibreOffice to the referenced values.
TEST(NamesCorpusTest, SheetReferencesAreWrittenAndCalculated) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  CheckSheetReferences(kCorpus / "xlrd" / "namesdemo.xls", 0);
  CheckSheetReferences(kCorpus / "sheetjs" / "number_format.xls", 4);
}

// Old workbooks written as BIFF8: their names (BIFF5 and the BIFF3/4 layout, which keeps them
// in the worksheet) and formulas come back with the same texts.
TEST(NamesCorpusTest, OldNamesAndFormulasConvertToBiff8) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  for (const char* file : {"sheetjs/crlf/CRLFX5_4.XLS", "sheetjs/crlf/CRLFX5_3.XLS",
                           "sheetjs/biff5/named_ranges_2011.xls"}) {
    SCOPED_TRACE(file);
    TXLSWorkbook wb;
    ASSERT_TRUE(Load(wb, kCorpus / file));
    std::vector<std::u16string> texts;
    TInternalNames& names = wb.Formulas().Names();
    ASSERT_GT(names.Count(), 0);
    for (int i = 0; i < names.Count(); ++i)
      texts.push_back(names[i].DisplayName() + u"=" + names[i].Definition());
    TSheet& sheet = wb.Sheets()[0];
    std::vector<std::u16string> formulas;
    sheet.Cells().BeginIterate();
    while (const TCell cell = sheet.Cells().NextCell())
      if (IsFormulaKind(cell.CellKind())) formulas.push_back(sheet.FormulaText(cell));
    ASSERT_FALSE(formulas.empty());
    wb.SetVersion(xvExcel97);
    TMemoryStream stream;
    wb.WriteStream(&stream);
    stream.Seek(0, soFromBeginning);
    TXLSWorkbook again;
    again.ReadStream(&stream);
    EXPECT_EQ(again.ReadVersion(), xvExcel97);
    TInternalNames& back = again.Formulas().Names();
    ASSERT_EQ(back.Count(), names.Count());
    for (int i = 0; i < back.Count(); ++i)
      EXPECT_EQ(Utf16ToUtf8(back[i].DisplayName() + u"=" + back[i].Definition()),
                Utf16ToUtf8(texts[static_cast<size_t>(i)]));
    TSheet& first = again.Sheets()[0];
    size_t k = 0;
    first.Cells().BeginIterate();
    while (const TCell cell = first.Cells().NextCell()) {
      if (IsFormulaKind(cell.CellKind()) && k < formulas.size()) {
        EXPECT_EQ(Utf16ToUtf8(first.FormulaText(cell)), Utf16ToUtf8(formulas[k++]));
      }
    }
    EXPECT_EQ(k, formulas.size());
  }
}

// A new workbook (no tables read) with formulas naming a sheet with a blank in its name and a
// sheet of another workbook: the encoder makes this workbook's SUPBOOK, the other workbook's and
// their EXTERNSHEET entries; the texts come back from the file, the other workbook's value is
// cached by the explicit pass, and LibreOffice calculates the referenced values (the other
// workbook's from the file beside it).
TEST(NamesCorpusTest, NewWorkbookReferencesOtherSheetsAndWorkbooks) {
  const fs::path dir = fs::temp_directory_path() / ("xlsrefs_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    TXLSWorkbook other;
    other.Sheets()[0].SetName(u"Rates");
    other.Sheets()[0].SetCellText(0, 0, u"from the other book");
    other.Filename = Utf8ToUtf16((dir / "Other Book.xls").string());
    other.WriteFile();
  }
  TXLSWorkbook wb;
  TSheet& data = wb.Sheets().AddNamed(u"My Data");
  data.SetCellText(1, 1, u"mark");
  const std::vector<std::u16string> texts = {u"'My Data'!B2", u"'[Other Book.xls]Rates'!A1",
                                             u"'My Data'!B2&\"!\""};
  for (size_t i = 0; i < texts.size(); ++i)
    wb.Sheets()[0].SetCellFormula(0, static_cast<int>(i), texts[i]);
  const TExternalNames& tables = wb.Formulas().ExternalNames();
  ASSERT_EQ(tables.SupBooks.size(), 2u);   // this workbook's and the other one's
  EXPECT_EQ(tables.ExtSheets.size(), 2u);  // one entry each, the first reused
  wb.Filename = Utf8ToUtf16((dir / "main.xls").string());
  // The other workbook's values are cached from the folder trusted for it.
  EXPECT_EQ(CacheExternalValues(wb, {dir}).FilesRead, 1u);
  wb.WriteFile();

  TXLSWorkbook again;
  ASSERT_TRUE(Load(again, dir / "main.xls"));
  TSheet& first = again.Sheets()[0];
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(Utf16ToUtf8(first.FormulaText(first.CellAt(0, static_cast<int>(i)))),
              Utf16ToUtf8(texts[i]));
  // The other workbook's value is cached in the file (one CRN: A1 as a 16-bit text).
  const TSupBook& other = again.Formulas().ExternalNames().SupBooks.back();
  ASSERT_EQ(other.Sheets.size(), 1u);
  ASSERT_EQ(other.Sheets[0].Cached.size(), 1u);
  const TCRN& crn = other.Sheets[0].Cached[0];
  EXPECT_EQ(crn.Row, 0);
  EXPECT_EQ(crn.FirstCol, 0);
  EXPECT_EQ(crn.LastCol, 0);
  ASSERT_EQ(crn.Values.size(), 4u + 2 * 19);
  EXPECT_EQ(crn.Values[0], kArrayString);

  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  const std::string cmd = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" +
                          dir.string() +
                          "/profile --headless --convert-to csv main.xls >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "main.csv", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"mark", "from the other book", "mark!"}));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Formulas and name definitions of other programs' workbooks that name other workbooks or
// defined names: the encoder reads their texts back to tokens that show the same text.
TEST(NamesCorpusTest, ExternalReferencesEncodeBack) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  int external = 0, named = 0;
  std::vector<std::string> faults;
  for (const fs::path& path : CorpusWorkbooks()) {
    TXLSWorkbook wb;
    if (!Load(wb, path) || wb.Version() != xvExcel97) continue;
    TFormulaHandler& handler = wb.Formulas();
    // Name definitions (base cell A1 of the first sheet).
    for (int i = 0; i < handler.Names().Count(); ++i) {
      const std::u16string text = handler.Names()[i].Definition();
      if (text.find(u']') == std::u16string::npos || text.find(u"#REF!") != std::u16string::npos)
        continue;
      ++external;
      try {
        const Bytes tokens = handler.Encode(text);
        const std::u16string again = handler.DecodeDefinition(xvExcel97, tokens);
        if (again != text)
          faults.push_back(path.filename().string() + ": " + Utf16ToUtf8(text) + " -> " +
                           Utf16ToUtf8(again));
      } catch (const EXLSError& e) {
        faults.push_back(path.filename().string() + ": " + Utf16ToUtf8(text) + ": " + e.what());
      }
    }
    for (int s = 0; s < wb.Sheets().Count(); ++s) {
      TSheet& sheet = wb.Sheets()[s];
      TCellStorage& cells = sheet.Cells();
      cells.BeginIterate();
      while (TCell cell = cells.NextCell()) {
        if (!IsFormulaKind(cell.CellKind())) continue;
        const std::u16string text = sheet.FormulaText(cell);
        const bool isExternal = text.find(u']') != std::u16string::npos;
        bool isNamed = false;
        for (int i = 0; i < handler.Names().Count() && !isNamed; ++i) {
          const std::u16string n = handler.Names()[i].DisplayName();
          isNamed = !n.empty() && text.find(n) != std::u16string::npos;
        }
        if ((!isExternal && !isNamed) || text.find(u'{') != std::u16string::npos) continue;
        // A deleted reference of another workbook cannot be typed.
        if (text.find(u"#REF!") != std::u16string::npos) continue;
        (isExternal ? external : named)++;
        try {
          const std::u16string again =
              handler.DecodeCell(handler.Encode(text, s), {}, cell.Col(), cell.Row(), s);
          if (again != text)
            faults.push_back(path.filename().string() + ": " + Utf16ToUtf8(text) + " -> " +
                             Utf16ToUtf8(again));
        } catch (const EXLSError& e) {
          faults.push_back(path.filename().string() + ": " + Utf16ToUtf8(text) + ": " + e.what());
        }
      }
    }
  }
  EXPECT_GT(external, 10);
  EXPECT_GT(named, 10);
  std::string list;
  for (size_t i = 0; i < faults.size() && i < 30; ++i) list += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << list;
}

}  // namespace
