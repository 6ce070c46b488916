// A workbook built through the API with a merged area and a hyperlink of each kind, written and
// read by LibreOffice (its flat OpenDocument export) and by Gnumeric (its XML): both must find the
// merged area and the links' targets. Skipped when the program is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extras/hyperlinks.h"
#include "extras/merged_cells.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

struct TPeerDir {
  fs::path path = fs::temp_directory_path() / ("xlsb_linkpeers_" + std::to_string(getpid()));
  TPeerDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TPeerDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One link of each kind on rows 4-9 of the first sheet, and A1:C2 merged.
fs::path WriteLinkBook(const fs::path& dir) {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  wb.Sheets().Add().SetName(u"Sheet2");
  sheet.SetCellText(0, 0, u"merged");
  MergedCells(sheet).Add(0, 0, 2, 1);
  const char16_t* addresses[] = {u"http://example.com/page",
                                 u"c:\\docs\\report.xls",
                                 u"..\\up\\b.xls",
                                 u"\\\\server\\share\\c.xls",
                                 u"Sheet2!B3",
                                 u"mailto:someone@example.com"};
  int row = 3;
  for (const char16_t* address : addresses) {
    sheet.SetCellText(0, row, u"link");
    THyperlink& link = Hyperlinks(sheet).Add();
    link.Row1 = link.Row2 = static_cast<uint16_t>(row++);
    link.SetAddress(address);
    link.SetDescription(u"link");
    link.SetToolTip(u"tip");
  }
  const fs::path file = dir / "links.xls";
  wb.Filename = Utf8ToUtf16(file.string());
  wb.WriteFile();
  return file;
}

std::vector<std::string> AttributeValues(const std::string& text, const std::string& attribute) {
  std::vector<std::string> values;
  const std::string key = attribute + "=\"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t start = at + key.size();
    values.push_back(test::DecodeXmlText(text.substr(start, text.find('"', start) - start)));
  }
  return values;
}

TEST(LinksPeersTest, LibreOfficeReadsTheMergedAreaAndEveryLink) {
  if (!HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  TPeerDir dir;
  const fs::path file = WriteLinkBook(dir.path);
  const test::TCommandResult r =
      test::RunCommand("timeout 180 soffice -env:UserInstallation=file://" +
                       (dir.path / "profile").string() + " --headless --convert-to fods --outdir " +
                       dir.path.string() + " " + file.string() + " 2>&1");
  ASSERT_EQ(r.Status, 0) << r.Out;
  std::ifstream in(dir.path / "links.fods");
  std::stringstream content;
  content << in.rdbuf();
  const std::string xml = content.str();
  EXPECT_EQ(AttributeValues(xml, "table:number-columns-spanned"), std::vector<std::string>{"3"});
  EXPECT_EQ(AttributeValues(xml, "table:number-rows-spanned"), std::vector<std::string>{"2"});
  const std::vector<std::string> hrefs = AttributeValues(xml, "xlink:href");
  ASSERT_EQ(hrefs.size(), 6u) << xml.size();
  EXPECT_EQ(hrefs[0], "http://example.com/page");
  // File paths come back as links relative to the document's folder: the absolute path from the
  // root of this system, the relative one one folder up.
  auto resolved = [&](const std::string& href) {
    return (dir.path / href).lexically_normal().string();
  };
  EXPECT_EQ(resolved(hrefs[1]), "/c:/docs/report.xls") << hrefs[1];
  EXPECT_EQ(resolved(hrefs[2]), (dir.path.parent_path() / "up%5Cb.xls").string()) << hrefs[2];
  EXPECT_EQ(hrefs[3], "file://server/share/c.xls");
  EXPECT_EQ(hrefs[4], "#Sheet2.B3");
  EXPECT_EQ(hrefs[5], "mailto:someone@example.com");
}

TEST(LinksPeersTest, GnumericReadsTheMergedAreaAndEveryLink) {
  if (!HaveCommand("ssconvert")) GTEST_SKIP() << "Gnumeric (ssconvert) is not installed";
  TPeerDir dir;
  const fs::path file = WriteLinkBook(dir.path);
  const fs::path out = dir.path / "links.gnumeric";
  const test::TCommandResult r =
      test::RunCommand("timeout 180 ssconvert " + file.string() + " " + out.string() + " 2>&1");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const std::string xml = test::RunCommand("zcat -f " + out.string()).Out;
  EXPECT_NE(xml.find("<gnm:Merge>A1:C2</gnm:Merge>"), std::string::npos);
  const std::vector<std::string> types = AttributeValues(xml, "type");
  std::vector<std::string> linkTypes;
  for (const std::string& t : types)
    if (t.rfind("GnmHLink", 0) == 0) linkTypes.push_back(t);
  const std::vector<std::string> targets = AttributeValues(xml, "target");
  ASSERT_EQ(targets.size(), 6u);
  EXPECT_EQ(linkTypes,
            (std::vector<std::string>{"GnmHLinkURL", "GnmHLinkExternal", "GnmHLinkExternal",
                                      "GnmHLinkExternal", "GnmHLinkCurWB", "GnmHLinkEMail"}));
  EXPECT_EQ(targets[0], "http://example.com/page");
  EXPECT_EQ(targets[1], "c:\\docs\\report.xls");
  EXPECT_EQ(targets[2], "..\\up\\b.xls");
  // Gnumeric takes the UNC path's character count as a byte count and keeps its first half;
  // LibreOffice and xlrd read the whole path from the same record.
  EXPECT_EQ(targets[3].rfind("\\\\server\\", 0), 0u) << targets[3];
  EXPECT_EQ(targets[4], "Sheet2!B3");
  EXPECT_EQ(targets[5], "mailto:someone@example.com");
  EXPECT_EQ(AttributeValues(xml, "tip"), std::vector<std::string>(6, "tip"));
}

}  // namespace
}  // namespace xls
