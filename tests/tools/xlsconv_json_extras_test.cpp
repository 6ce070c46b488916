// xlsconv --json: a sheet's merged areas, hyperlinks, validations and conditional formats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "extras/hyperlinks.h"
#include "extras/merged_cells.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;
namespace fs = std::filesystem;

// Runs quietly, with the JSON on standard output and standard error merged in. The status is
// checked with EXPECT so the output is still parsed, and parse throws if it is not JSON.
nlohmann::json JsonOf(const fs::path& book) {
  const test::TCommandResult r = test::RunCommand(std::string("'") + XLSCONV_PATH +
                                                  "' -q --json '" + book.string() + "' - 2>&1");
  EXPECT_EQ(r.Status, 0) << r.Out;
  return nlohmann::json::parse(r.Out);
}

class XlsconvJsonExtrasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // directory.
    dir_ = fs::temp_directory_path() / ("xlsconv_json_extras_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(XlsconvJsonExtrasTest, MergedAreasAndHyperlinks) {
  TXLSWorkbook wb;
  // A new workbook already has a sheet at index 0; the second one is added so that a sheet without
  // merged areas or links can be checked.
  TSheet& sheet = wb.Sheets()[0];
  wb.Sheets().Add().SetName(u"Sheet2");
  // The arguments are first column, first row, last column, last row, all counted from 0: (0, 0,
  // 2, 1) is A1:C2, and (4, 9, 4, 12) is E10:E13.
  MergedCells(sheet).Add(0, 0, 2, 1);
  MergedCells(sheet).Add(4, 9, 4, 12);
  // address is the value stored, while type and location are the expected JSON values. address8 is
  // the expected "address", left empty where it is not checked.
  const struct {
    const char16_t* address;
    const char* type;
    const char* address8;
    const char* location;
  } links[] = {
      {u"http://example.com/page", "url", "http://example.com/page", ""},
      {u"..\\up\\b.xls", "file", "..\\up\\b.xls", ""},
      {u"\\\\server\\share\\c.xls", "unc", "\\\\server\\share\\c.xls", ""},
      {u"Sheet2!B3", "workbook", "", "Sheet2!B3"},
  };
  // Rows count from 0, so with column 1 the four one-cell links land on B4, B5, B6 and B7.
  uint16_t row = 3;
  for (const auto& l : links) {
    THyperlink& link = Hyperlinks(sheet).Add();
    link.Col1 = link.Col2 = 1;
    link.Row1 = link.Row2 = row++;
    link.SetAddress(l.address);
    link.SetDescription(u"text");
    link.SetToolTip(u"tip");
  }
  const fs::path file = dir_ / "links.xls";
  wb.Filename = Utf8ToUtf16(file.string());
  wb.WriteFile();

  const nlohmann::json j = JsonOf(file);
  const nlohmann::json& s = j["sheets"][0];
  // Merged areas come out in the order they were added.
  EXPECT_EQ(s["merged"], nlohmann::json({"A1:C2", "E10:E13"}));
  ASSERT_EQ(s["hyperlinks"].size(), std::size(links));
  for (size_t k = 0; k < std::size(links); ++k) {
    const nlohmann::json& h = s["hyperlinks"][k];
    SCOPED_TRACE(links[k].type);
    EXPECT_EQ(h["ref"], "B" + std::to_string(4 + k));
    EXPECT_EQ(h["type"], links[k].type);
    // The in-workbook link has no address8, so its "address" is not checked.
    if (*links[k].address8) {
      EXPECT_EQ(h["address"], links[k].address8);
    }
    // value() treats a missing "location" as empty, so the external links pass whether or not the
    // key is written.
    EXPECT_EQ(h.value("location", ""), links[k].location);
    EXPECT_EQ(h["description"], "text");
    EXPECT_EQ(h["tooltip"], "tip");
  }
  // A sheet without any has empty lists.
  EXPECT_EQ(j["sheets"][1]["merged"], nlohmann::json::array());
  EXPECT_EQ(j["sheets"][1]["hyperlinks"], nlohmann::json::array());
}

// A workbook LibreOffice wrote: a list validation with its messages, a whole-number one, and a
// conditional format of three conditions.
TEST_F(XlsconvJsonExtrasTest, ValidationsAndConditionalFormats) {
  // The file is in the source tree, so unlike the corpus tests this one is never skipped.
  const nlohmann::json j =
      JsonOf(fs::path(XLSB_SOURCE_DIR) / "tests/extras/data/libreoffice_rules.xls");
  const nlohmann::json& s = j["sheets"][0];
  ASSERT_EQ(s["validations"].size(), 2u);
  const nlohmann::json& list = s["validations"][0];
  EXPECT_EQ(list["refs"], nlohmann::json({"A1:A10"}));
  EXPECT_EQ(list["type"], "list");
  // A list's formula1 keeps the quoted literal list, quotes included.
  EXPECT_EQ(list["formula1"], "\"Karen,Donna,Vito,Other\"");
  EXPECT_EQ(list["inputTitle"], "Name");
  EXPECT_EQ(list["inputMessage"], "Pick one of the four");
  EXPECT_EQ(list["errorTitle"], "Unknown");
  EXPECT_EQ(list["errorMessage"], "Not in the list");
  EXPECT_EQ(list["errorStyle"], "stop");
  EXPECT_EQ(list["allowBlank"], true);
  const nlohmann::json& whole = s["validations"][1];
  EXPECT_EQ(whole["refs"], nlohmann::json({"D1:D10"}));
  EXPECT_EQ(whole["type"], "integer");
  EXPECT_EQ(whole["operator"], "between");
  EXPECT_EQ(whole["formula1"], "1");
  // The second bound can be a cell reference.
  EXPECT_EQ(whole["formula2"], "C1");

  ASSERT_EQ(s["conditionalFormats"].size(), 1u);
  const nlohmann::json& cf = s["conditionalFormats"][0];
  EXPECT_EQ(cf["refs"], nlohmann::json({"B1:B10"}));
  // Conditions keep their order, and an unused operator or formula2 is written as an empty string
  // rather than left out.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"type": "cellIs", "operator": "between", "formula1": "2", "formula2": "8"},
    {"type": "cellIs", "operator": "greater", "formula1": "C1*2", "formula2": ""},
    {"type": "expression", "operator": "", "formula1": "MOD(B1,4)=0", "formula2": ""}])");
  EXPECT_EQ(cf["conditions"], expected);
}

}  // namespace
