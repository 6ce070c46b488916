// xlsconv --json lists the defined names: name, scope, built-in, hidden, definition.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = XLSB_CORPUS_DIR;

nlohmann::json NamesOf(const fs::path& book) {
  // Only standard output is read; standard error is not redirected.
  const std::string cmd = std::string("'") + XLSCONV_PATH + "' --json '" + book.string() + "' -";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed popen yields a null json, which the is_array assertion below rejects.
  if (!p) return {};
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return nlohmann::json::parse(out, nullptr, false)["names"];
}

TEST(XlsconvNamesTest, NamesOfWorkbookAndSheets) {
  const fs::path links = kCorpus / "sheetjs" / "internal_link.xls";
  const fs::path builtIn = kCorpus / "sheetjs" / "A4X_gnumeric.xls";
  const fs::path hidden = kCorpus / "sheetjs" / "biff5" / "named_ranges_2011.xls";
  const fs::path local = kCorpus / "xlrd" / "namesdemo.xls";
  const fs::path deleted = kCorpus / "xlrd" / "invalid_formula.xls";
  // All five books are needed; a missing one skips the whole test.
  for (const fs::path& book : {links, builtIn, hidden, local, deleted})
    if (!fs::exists(book)) GTEST_SKIP() << "no corpus at " << kCorpus;
  // Each case gives a book, an index into its names list, and the whole expected entry.
  struct {
    fs::path Book;
    size_t Index;
    const char* Json;
  } const kCases[] = {
      {links, 0,
       R"({"name":"WBScope","scope":null,"builtin":null,"hidden":false,
           "definition":"Sheet1!$C$4:$E$5"})"},
      {links, 1,
       R"({"name":"WSScope","scope":"Sheet2","builtin":null,"hidden":false,
           "definition":"Sheet2!$A$1:$D$2"})"},
      {builtIn, 1,
       R"({"name":"Sheet_Title","scope":"Sheet1","builtin":"Sheet_Title","hidden":false,
           "definition":"\"Sheet1\""})"},
      {hidden, 1, R"({"name":"col2_","scope":null,"builtin":null,"hidden":true,"definition":""})"},
      {hidden, 3,
       R"({"name":"row6_","scope":null,"builtin":null,"hidden":false,
           "definition":"'Named Ranges'!$A$7:$C$7"})"},
      // Names of sheets in a workbook's name show their sheets; whole columns and rows.
      {local, 2,
       R"({"name":"all_local_ranges","scope":null,"builtin":null,"hidden":false,
           "definition":"Sheet1!LocalRange,Sheet2!localRange,Sheet3!Localrange"})"},
      {local, 21,
       R"({"name":"Print_Titles","scope":"Sheet3","builtin":"Print_Titles","hidden":false,
           "definition":"Sheet3!$A:$A,Sheet3!$1:$1"})"},
      // References to a deleted sheet are the error alone.
      {deleted, 1,
       R"({"name":"_DAT1","scope":null,"builtin":null,"hidden":false,"definition":"#REF!"})"},
  };
  for (const auto& c : kCases) {
    // The program runs once per case, so a book with several cases is converted several times.
    const nlohmann::json names = NamesOf(c.Book);
    ASSERT_TRUE(names.is_array()) << c.Book;
    ASSERT_GT(names.size(), c.Index) << c.Book;
    // The whole object is compared, so each entry must have exactly these five keys.
    EXPECT_EQ(names[c.Index], nlohmann::json::parse(c.Json)) << c.Book;
  }
  // A workbook without names has an empty list.
  const nlohmann::json none = NamesOf(kCorpus / "sheetjs" / "RkNumber.xls");
  EXPECT_TRUE(none.is_array() && none.empty());
}

}  // namespace
