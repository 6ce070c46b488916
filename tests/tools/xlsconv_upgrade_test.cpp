// Excel 95 workbooks upgraded by `xlsconv --biff 8`, read before and after by two independent
// spreadsheet programs: the sheets, cell values, formulas and defined names each one reads from
// the converted file must be those it reads from the original. tests/tools/peer_dump.py turns
// each program's own file format into one fact a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/error.h"
#include "support/test_io.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

const fs::path kSheetjs = fs::path(XLSB_CORPUS_DIR) / "sheetjs";
const char kPython[] = "/usr/bin/python3";
const std::string kDumpScript = std::string(XLSB_SOURCE_DIR) + "/tests/tools/peer_dump.py";
// The one password of the encrypted workbooks compared here.
const char kPassword[] = "password";
const char kValuesWarning[] = " formulas are written as their values";

enum class TPeer { LibreOffice, Gnumeric };

// Formulas the converter can not carry over and writes as their cached values (it says how many
// on standard error): these cells are compared by value only.
struct TValuesOnly {
  const char* File;
  std::vector<std::string> Cells;
  const char* Reason;
};
// None today: array constants as function arguments ({1;2;3}) are converted with their values.
const std::vector<TValuesOnly> kValuesOnly = {};

// Readings known to differ, left out of the comparison: the facts of the dump whose fields start
// with Prefix (tab-separated: "cell\tSheet!A1\tf" is a cell's formula, "" everything).
struct TKnownDifference {
  const char* File;
  TPeer Peer;
  const char* Prefix;
  const char* Reason;
};
const TKnownDifference kKnownDifferences[] = {
    // Caused by the conversion.
    {"pivot_table_test.xls", TPeer::LibreOffice, "cell\tPTCompact!",
     "the BIFF5 pivot table records are left out of the BIFF8 file (the converter warns); "
     "LibreOffice lays the original's pivot tables out again over the cells"},
    {"pivot_table_test.xls", TPeer::LibreOffice, "cell\tPTTabular!", "as PTCompact"},
    {"pivot_table_test.xls", TPeer::LibreOffice, "cell\tPTOutline!", "as PTCompact"},
    {"defined_names_simple.xls", TPeer::Gnumeric, "cell\tSheet1!B2\tf",
     "SHEETjs-Sheet1!SHEETjs becomes SHEETjs-SHEETjs: both tokens name Sheet1's own SHEETjs in "
     "the original (Excel's stored result is 0) and in the converted file; the sheet qualifier "
     "of the second is not kept"},
    {"named_ranges_2011.xls", TPeer::Gnumeric, "cell\tCross-Sheet!",
     "the original reaches the workbook's names through external-name tokens, printed as "
     "'Cross-Sheet'!col1_; the converted file names them directly (col1_), the same names"},
    // The program misreads the original.
    {"defined_names_simple.xls", TPeer::LibreOffice, "cell\tSheet1!B2\t",
     "LibreOffice reads the original's name tokens as #NAME? (no value); the converted file as "
     "SHEETjs-SHEETjs with Excel's result 0"},
    {"named_ranges_2011.xls", TPeer::LibreOffice, "cell\tNamed Ranges!E3\tf",
     "col2_ is a hidden NAME without a formula, copied unchanged: LibreOffice names it in a "
     "BIFF5 formula and reads #NAME? in a BIFF8 one"},
    {"named_ranges_2011.xls", TPeer::LibreOffice, "cell\tNamed Ranges!E7\tf", "as E3"},
    {"comments_stress_test.xls", TPeer::LibreOffice, "cell\tSheet3!B",
     "Comment(A1) calls the hidden NAME Comment, which has no formula and is copied unchanged: "
     "LibreOffice reads it in BIFF5 and shows (#NAME?;A1) in BIFF8"},
    {"number_format_vietnamese.xls", TPeer::Gnumeric, "",
     "Gnumeric misreads the original's 8-bit sheet names in code page 1258 (Implie, "
     "dImpliedNegativ, ...), so every fact differs"},
    {"phonetic_text.xls", TPeer::Gnumeric, "cell\tSheet1!A",
     "Gnumeric reads the original's Mac Roman (CODEPAGE 10000) texts as Windows-1252"},
};

struct TCase {
  std::string Name;       // the corpus file, relative to sheetjs/
  std::string Original;   // what the programs read as the original (o<N>.xls)
  std::string Converted;  // c<N>.xls
  std::string Messages;   // the converter's standard error
};

bool HasCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

test::TCommandResult RunXlsconv(const std::vector<std::string>& args) {
  std::string cmd = Quote(XLSCONV_PATH);
  for (const std::string& a : args) cmd += " " + Quote(a);
  return test::RunCommand(cmd + " 2>&1");
}

// The BIFF5/7 workbooks of the corpus: biff5/*.xls, *5.xls, *.biff5 and crlf/*5*.
std::vector<fs::path> Candidates() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kSheetjs)) {
    if (!e.is_regular_file()) continue;
    const fs::path& p = e.path();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    const std::string stem = p.stem().string();
    const std::string folder = p.parent_path().filename().string();
    if (ext == ".biff5" || (folder == "biff5" && ext == ".xls") ||
        (p.parent_path() == kSheetjs && ext == ".xls" && !stem.empty() && stem.back() == '5') ||
        (folder == "crlf" && stem.find('5') != std::string::npos))
      out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Converts every BIFF5/7 workbook of the corpus once for the whole run. A workbook our reader
// refuses, that needs another password or that is not BIFF5/7 is left out. Files keep the .xls
// extension, as both programs choose their reader by it.
const std::vector<TCase>& Cases(const fs::path& dir) {
  static std::vector<TCase> cases;
  static bool done = false;
  if (done) return cases;
  done = true;
  fs::create_directories(dir);
  for (const fs::path& file : Candidates()) {
    const std::string name = fs::relative(file, kSheetjs).string();
    bool asked = false;
    try {
      TXLSWorkbook wb;
      wb.Filename = Utf8ToUtf16(file.string());
      wb.OnPassword = [&asked](TXLSWorkbook&, std::u16string& password) {
        if (!asked) password = Utf8ToUtf16(kPassword);
        asked = true;
      };
      wb.ReadFile();
      if (wb.ReadVersion() != xvExcel50) continue;
    } catch (const EXLSError& e) {
      std::printf("left out %s: %s\n", name.c_str(), e.what());
      continue;
    }
    const std::string n = std::to_string(cases.size());
    TCase c{name, (dir / ("o" + n + ".xls")).string(), (dir / ("c" + n + ".xls")).string(), ""};
    if (asked) {
      // The programs get the original decrypted, still BIFF5.
      const test::TCommandResult plain = RunXlsconv({"--password", kPassword, file, c.Original});
      EXPECT_EQ(plain.Status, 0) << name << ": " << plain.Out;
    } else {
      fs::copy_file(file, c.Original, fs::copy_options::overwrite_existing);
    }
    const test::TCommandResult r =
        RunXlsconv({"--password", kPassword, "--biff", "8", file, c.Converted});
    EXPECT_EQ(r.Status, 0) << name << ": " << r.Out;
    if (r.Status != 0) continue;
    c.Messages = r.Out;
    std::printf("comparing %s\n", name.c_str());
    cases.push_back(std::move(c));
  }
  return cases;
}

using TFacts = std::map<std::string, std::string>;

// The dump's lines keyed by their first three fields.
TFacts Dump(const char* mode, const std::string& file) {
  const test::TCommandResult r = test::RunCommand(std::string(kPython) + " " + Quote(kDumpScript) +
                                                  " " + mode + " " + Quote(file) + " 2>&1");
  EXPECT_EQ(r.Status, 0) << file << ": " << r.Out.substr(0, 500);
  TFacts facts;
  std::istringstream in(r.Out);
  for (std::string line; std::getline(in, line);) {
    size_t cut = 0;
    for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = line.find('\t', cut + 1);
    if (cut == std::string::npos)
      facts[line] = "";
    else
      facts[line.substr(0, cut)] = line.substr(cut + 1);
  }
  return facts;
}

void Forget(TFacts& facts, const std::string& prefix) {
  for (auto it = facts.lower_bound(prefix); it != facts.end() && it->first.starts_with(prefix);)
    it = facts.erase(it);
}

std::string Printable(std::string s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// What the program read from the original against what it read from the converted file.
void Compare(const TCase& c, TPeer peer, TFacts original, TFacts converted) {
  SCOPED_TRACE(c.Name);
  // Both readings hold something: a program that failed on both files proves nothing.
  ASSERT_EQ(original.count("sheet\t0\tname"), 1u) << "no sheet read from the original";
  ASSERT_EQ(converted.count("sheet\t0\tname"), 1u) << "no sheet read from the converted file";
  const std::string file = fs::path(c.Name).filename().string();
  for (const TKnownDifference& d : kKnownDifferences) {
    if (file != d.File || peer != d.Peer) continue;
    Forget(original, d.Prefix);
    Forget(converted, d.Prefix);
  }
  for (const TValuesOnly& v : kValuesOnly) {
    if (file != v.File) continue;
    SCOPED_TRACE(v.Reason);
    for (const std::string& cell : v.Cells) {
      const std::string key = "cell\t" + cell;
      EXPECT_EQ(original.erase(key + "\tf"), 1u) << cell << " is no formula in the original";
      // LibreOffice shows an error or boolean constant as a formula (=NA(), =FALSE()).
      const auto f = converted.find(key + "\tf");
      if (f != converted.end()) {
        EXPECT_TRUE(f->second.find('{') == std::string::npos) << cell << " is still " << f->second;
        converted.erase(f);
      }
      EXPECT_EQ(converted.count(key + "\tv"), 1u) << cell << " has no value";
      // Gnumeric keeps no formula results in its files: only the converted cell has one.
      if (!original.count(key + "\tv")) converted.erase(key + "\tv");
    }
  }
  std::vector<std::string> differences;
  for (const auto& [key, value] : original) {
    const auto it = converted.find(key);
    if (it == converted.end())
      differences.push_back("only in the original: " + Printable(key + " " + value));
    else if (it->second != value)
      differences.push_back(Printable(key) + ": original " + value + ", converted " + it->second);
  }
  for (const auto& [key, value] : converted)
    if (!original.count(key))
      differences.push_back("only in the converted file: " + Printable(key + " " + value));
  std::string shown;
  for (size_t i = 0; i < differences.size() && i < 20; ++i) shown += differences[i] + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences:\n" << shown;
}

class XlsconvUpgradeTest : public ::testing::Test {
 protected:
  static fs::path Dir() {
    return fs::temp_directory_path() / ("xlsconv_upgrade_" + std::to_string(::getpid()));
  }
  static void TearDownTestSuite() { fs::remove_all(Dir()); }
  void SetUp() override {
    if (!fs::exists(kSheetjs)) GTEST_SKIP() << "no corpus at " << kSheetjs;
  }
  static bool HavePython() { return fs::exists(kPython); }
};

// The converter says how many formulas it wrote as values, and they are exactly the known ones.
TEST_F(XlsconvUpgradeTest, FormulasWrittenAsValuesAreReported) {
  const std::vector<TCase>& cases = Cases(Dir());
  EXPECT_GE(cases.size(), 25u);
  for (const TCase& c : cases) {
    const std::string file = fs::path(c.Name).filename().string();
    size_t expected = 0;
    for (const TValuesOnly& v : kValuesOnly)
      if (file == v.File) expected = v.Cells.size();
    const size_t at = c.Messages.find(kValuesWarning);
    if (expected == 0) {
      EXPECT_EQ(at, std::string::npos) << c.Name << ": " << c.Messages;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.Name << ": " << c.Messages;
    const size_t start = c.Messages.rfind(' ', at - 1) + 1;
    EXPECT_EQ(c.Messages.substr(start, at - start), std::to_string(expected)) << c.Name;
  }
}

TEST_F(XlsconvUpgradeTest, LibreOfficeReadsTheSame) {
  if (!HasCommand("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  if (!HavePython()) GTEST_SKIP() << kPython << " is not installed";
  const std::vector<TCase>& cases = Cases(Dir());
  ASSERT_FALSE(cases.empty());
  // One start of the program for every file: it is slow to start.
  const fs::path out = Dir() / "fods";
  std::string cmd = "soffice -env:UserInstallation=file://" + (Dir() / "profile").string() +
                    " --headless --convert-to fods --outdir " + Quote(out.string());
  for (const TCase& c : cases) cmd += " " + Quote(c.Original) + " " + Quote(c.Converted);
  const test::TCommandResult r = test::RunCommand(cmd + " 2>&1");
  ASSERT_EQ(r.Status, 0) << r.Out;
  for (const TCase& c : cases) {
    const auto fods = [&out](const std::string& xls) {
      return (out / fs::path(xls).filename().replace_extension(".fods")).string();
    };
    ASSERT_TRUE(fs::exists(fods(c.Original))) << c.Name << " not read\n" << r.Out;
    ASSERT_TRUE(fs::exists(fods(c.Converted))) << c.Name << " converted not read\n" << r.Out;
    Compare(c, TPeer::LibreOffice, Dump("fods", fods(c.Original)), Dump("fods", fods(c.Converted)));
  }
}

TEST_F(XlsconvUpgradeTest, GnumericReadsTheSame) {
  if (!HasCommand("ssconvert")) GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
  if (!HavePython()) GTEST_SKIP() << kPython << " is not installed";
  const std::vector<TCase>& cases = Cases(Dir());
  ASSERT_FALSE(cases.empty());
  const auto read = [](const std::string& xls) {
    const std::string gnumeric = fs::path(xls).replace_extension(".gnumeric").string();
    const test::TCommandResult r = test::RunCommand("ssconvert --export-type=Gnumeric_XmlIO:sax " +
                                                    Quote(xls) + " " + Quote(gnumeric) + " 2>&1");
    EXPECT_EQ(r.Status, 0) << xls << ": " << r.Out;
    return Dump("gnumeric", gnumeric);
  };
  for (const TCase& c : cases) Compare(c, TPeer::Gnumeric, read(c.Original), read(c.Converted));
}

}  // namespace
