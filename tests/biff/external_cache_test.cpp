// Values of other workbooks cached in a workbook: a write never reads another file, and the
// explicit pass reads only files inside the folders its caller trusts, at a cost bounded by
// what the files hold.
#include "biff/external_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "formula/names.h"
#include "formula/ptg.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

constexpr char kMarker[] = "SECRET-MARKER-4711";
constexpr double kNumber = 42.5;

// A folder of its own for each test, removed afterwards.
class ExternalCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("xls_extcache_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// A workbook file whose sheet "Sheet1" holds the marker text in A1 and a number in A2.
void WriteOther(const fs::path& file) {
  fs::create_directories(file.parent_path());
  TXLSWorkbook other;
  other.Sheets()[0].SetCellText(0, 0, Utf8ToUtf16(kMarker));
  other.Sheets()[0].AddFloatCell(0, 1, kDefaultCellXF, kNumber);
  other.Filename = Utf8ToUtf16(file.string());
  other.WriteFile();
}

// A new workbook at `file` whose first sheet's column A holds the formulas.
void MakeMain(TXLSWorkbook& wb, const fs::path& file, const std::vector<std::string>& formulas) {
  for (size_t i = 0; i < formulas.size(); ++i)
    wb.Sheets()[0].SetCellFormula(0, static_cast<int>(i), Utf8ToUtf16(formulas[i]));
  wb.Filename = Utf8ToUtf16(file.string());
}

// The cached values of a SUPBOOK's sheet as "A1=text" / "A2=number" texts.
std::vector<std::string> CachedTexts(const TSupBookSheet& sheet) {
  std::vector<std::string> out;
  for (const TCRN& crn : sheet.Cached) {
    ByteReader r(crn.Values);
    for (int col = crn.FirstCol; col <= crn.LastCol; ++col) {
      const std::string at =
          std::string(1, static_cast<char>('A' + col)) + std::to_string(crn.Row + 1);
      const uint8_t type = r.U8();
      if (type == kArrayString) {
        const uint16_t n = r.U16();
        EXPECT_EQ(r.U8(), 1);  // 16-bit characters
        std::u16string s;
        for (uint16_t k = 0; k < n; ++k) s += static_cast<char16_t>(r.U16());
        out.push_back(at + "=" + Utf16ToUtf8(s));
      } else if (type == kArrayNumber) {
        out.push_back(at + "=" + std::to_string(r.F64()));
      } else {
        r.Skip(8);
        out.push_back(at + "=?");
      }
    }
  }
  return out;
}

// Whether any SUPBOOK of another workbook holds a cached value.
bool AnyCached(TXLSWorkbook& wb) {
  for (const TSupBook& book : wb.Formulas().ExternalNames().SupBooks)
    for (const TSupBookSheet& s : book.Sheets)
      if (!s.Cached.empty()) return true;
  return false;
}

bool Contains(const std::string& bytes, const std::string& what) {
  return bytes.find(what) != std::string::npos;
}

// The marker as the file could hold it: 8-bit or 16-bit characters.
bool HoldsMarker(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string wide;
  for (const char c : std::string(kMarker)) {
    wide += c;
    wide += '\0';
  }
  return Contains(bytes, kMarker) || Contains(bytes, wide);
}

// A workbook naming another one by an absolute path and by a ".." path, both existing, is
// written without any of the other workbook's values: a write reads no other file.
TEST_F(ExternalCacheTest, WriteReadsNoOtherFile) {
  const fs::path secret = root_ / "secret" / "secret.xls";
  WriteOther(secret);
  ASSERT_TRUE(HoldsMarker(secret));
  fs::create_directories(root_ / "work");
  const fs::path out = root_ / "work" / "out.xls";
  {
    TXLSWorkbook wb;
    MakeMain(wb, out,
             {"'" + (root_ / "secret").string() + "/[secret.xls]Sheet1'!A1",
              "'../secret/[secret.xls]Sheet1'!A1:A2"});
    wb.WriteFile();
  }
  EXPECT_FALSE(HoldsMarker(out));
  TXLSWorkbook back;
  back.Filename = Utf8ToUtf16(out.string());
  back.ReadFile();
  EXPECT_EQ(back.Formulas().ExternalNames().SupBooks.size(), 2u);
  EXPECT_FALSE(AnyCached(back));
  // Written again (its Filename the same folder), still nothing is read.
  back.WriteFile();
  EXPECT_FALSE(HoldsMarker(out));
}

// The pass reads a file only when its resolved path lies below a resolved trusted folder: ".."
// leading out of it, a symbolic link inside it that points out, and a folder that is only a
// string prefix read nothing.
TEST_F(ExternalCacheTest, OnlyFilesInsideTrustedFoldersAreRead) {
  WriteOther(root_ / "secret" / "secret.xls");
  fs::create_directories(root_ / "work");
  fs::create_directories(root_ / "sec");
  fs::create_symlink(root_ / "secret" / "secret.xls", root_ / "work" / "link.xls");
  fs::create_directory_symlink(root_ / "secret", root_ / "work" / "linkdir");
  const std::vector<std::string> formulas = {
      "'" + (root_ / "secret").string() + "/[secret.xls]Sheet1'!A1",  // absolute
      "'../secret/[secret.xls]Sheet1'!A1",                            // out of work/
      "'[link.xls]Sheet1'!A1",                                        // link in work/
      "'linkdir/[secret.xls]Sheet1'!A1",                              // linked folder in work/
  };
  struct {
    const char* Name;
    std::vector<fs::path> Trusted;
    bool Read;
  } const kCases[] = {
      {"no folder", {}, false},
      {"the other file's folder", {root_ / "secret"}, true},
      {"with a trailing separator", {(root_ / "secret").string() + "/"}, true},
      {"through ..", {root_ / "work" / ".." / "secret"}, true},
      {"through a linked folder", {root_ / "work" / "linkdir"}, true},
      {"the workbook's own folder", {root_ / "work"}, false},
      {"a string prefix only", {root_ / "sec"}, false},
      {"a missing folder", {root_ / "nowhere"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TXLSWorkbook wb;
    MakeMain(wb, root_ / "work" / "out.xls", formulas);
    const TExternalCacheStats stats = CacheExternalValues(wb, c.Trusted);
    // Every SUPBOOK names the same file: it is read once and each gets the value.
    EXPECT_EQ(stats.FilesRead, c.Read ? 1u : 0u);
    const std::vector<TSupBook>& books = wb.Formulas().ExternalNames().SupBooks;
    ASSERT_EQ(books.size(), formulas.size());
    for (const TSupBook& book : books) {
      ASSERT_EQ(book.Sheets.size(), 1u);
      if (c.Read)
        EXPECT_EQ(CachedTexts(book.Sheets[0]),
                  std::vector<std::string>{std::string("A1=") + kMarker});
      else
        EXPECT_TRUE(book.Sheets[0].Cached.empty());
    }
  }
}

// Values cached by the pass are written and read back with their workbook; cells of an area
// come from the sheet, a single cell also when empty.
TEST_F(ExternalCacheTest, CachedValuesAreWritten) {
  WriteOther(root_ / "links" / "other.xls");
  const fs::path out = root_ / "main.xls";
  {
    TXLSWorkbook wb;
    MakeMain(wb, out, {"SUM('links/[other.xls]Sheet1'!A1:B5)", "'links/[other.xls]Sheet1'!C9"});
    const TExternalCacheStats stats = CacheExternalValues(wb, {root_ / "links"});
    EXPECT_EQ(stats.FilesRead, 1u);
    EXPECT_EQ(stats.Rectangles, 2u);
    EXPECT_EQ(stats.CellsCached, 3u);
    wb.WriteFile();
  }
  EXPECT_TRUE(HoldsMarker(out));
  TXLSWorkbook back;
  back.Filename = Utf8ToUtf16(out.string());
  back.ReadFile();
  const std::vector<TSupBook>& books = back.Formulas().ExternalNames().SupBooks;
  ASSERT_EQ(books.size(), 1u);
  ASSERT_EQ(books[0].Sheets.size(), 1u);
  EXPECT_EQ(CachedTexts(books[0].Sheets[0]),
            (std::vector<std::string>{std::string("A1=") + kMarker, "A2=" + std::to_string(kNumber),
                                      "C9=?"}));
  // A workbook that has its cache gets no other.
  EXPECT_EQ(CacheExternalValues(back, {root_ / "links"}).FilesRead, 0u);
}

// An EXTERNSHEET entry whose sheet range runs to 65535 on a SUPBOOK of one sheet, named by many
// formulas: the range is clipped to that sheet and the rectangle kept once. An entry whose
// range starts past the SUPBOOK's sheets looks at none.
TEST_F(ExternalCacheTest, WorkIsBoundedByWhatTheFilesHold) {
  WriteOther(root_ / "b.xls");
  struct {
    const char* Name;
    uint16_t First, Last;
    size_t SheetChecks, Cells;
  } const kCases[] = {
      {"0..65535", 0, 0xFFFF, 1, 1},
      {"5..65535", 5, 0xFFFF, 0, 0},
      {"reversed", 0xFFFF, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TXLSWorkbook wb;
    std::vector<std::string> formulas(200, "'" + root_.string() + "/[b.xls]Sheet1'!A1");
    MakeMain(wb, root_ / "main.xls", formulas);
    TExternalNames& tables = wb.Formulas().ExternalNames();
    ASSERT_EQ(tables.ExtSheets.size(), 1u);
    ASSERT_EQ(tables.SupBooks[tables.ExtSheets[0].SupBook].Sheets.size(), 1u);
    tables.ExtSheets[0].First = c.First;
    tables.ExtSheets[0].Last = c.Last;
    const TExternalCacheStats stats = CacheExternalValues(wb, {root_});
    EXPECT_EQ(stats.Rectangles, c.First <= c.Last ? 1u : 0u);
    EXPECT_EQ(stats.SheetChecks, c.SheetChecks);
    EXPECT_EQ(stats.CellsCached, c.Cells);
  }
}

}  // namespace
}  // namespace xls
