// Merged areas and hyperlinks of the corpus workbooks: against Excel's XML exports (ss:MergeAcross,
// ss:MergeDown, ss:HRef), and against an independent reader (python3-xlrd) on each BIFF8 file and
// on the engine's rewrite of it, which must show the same merged areas and links as the original.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extras/hyperlinks.h"
#include "extras/merged_cells.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "support/test_io.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

fs::path CorpusDir() {
  return fs::path(XLSB_CORPUS_DIR);
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ReadWorkbook(TXLSWorkbook& wb, const fs::path& path) {
  wb.Filename = Utf8ToUtf16(path.string());
  try {
    wb.ReadFile();
  } catch (const EXLSError&) {
    return false;
  }
  return true;
}

std::string AreaText(int col1, int row1, int col2, int row2) {
  return Utf16ToUtf8(AreaRefText(col1, row1, col2, row2));
}

// The attribute's value in a start tag, or "".
std::string Attr(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return test::DecodeXmlText(tag.substr(start, tag.find('"', start) - start));
}

struct TXmlSheet {
  std::set<std::string> Merged;
  std::map<std::string, std::string> Links;  // cell -> ss:HRef
};

// Merged areas and link targets of each worksheet of an XML Spreadsheet export, by sheet name.
std::map<std::string, TXmlSheet> ParseXmlOracle(const std::string& xml) {
  std::map<std::string, TXmlSheet> sheets;
  TXmlSheet* sheet = nullptr;
  int row = -1, col = -1;
  for (size_t pos = xml.find('<'); pos != std::string::npos; pos = xml.find('<', pos + 1)) {
    const size_t end = xml.find('>', pos);
    if (end == std::string::npos) break;
    const std::string tag = xml.substr(pos, end - pos + 1);
    auto is = [&](const char* name) {
      const std::string n = name;
      return tag.compare(1, n.size(), n) == 0 &&
             (tag[n.size() + 1] == ' ' || tag[n.size() + 1] == '>' || tag[n.size() + 1] == '/');
    };
    if (is("Worksheet") || is("ss:Worksheet")) {
      sheet = &sheets[Attr(tag, "ss:Name")];
      row = -1;
    } else if (is("Row") || is("ss:Row")) {
      const std::string index = Attr(tag, "ss:Index");
      row = index.empty() ? row + 1 : std::stoi(index) - 1;
      col = -1;
    } else if ((is("Cell") || is("ss:Cell")) && sheet) {
      const std::string index = Attr(tag, "ss:Index");
      col = index.empty() ? col + 1 : std::stoi(index) - 1;
      const std::string across = Attr(tag, "ss:MergeAcross"), down = Attr(tag, "ss:MergeDown");
      const int c2 = col + (across.empty() ? 0 : std::stoi(across));
      const int r2 = row + (down.empty() ? 0 : std::stoi(down));
      if (!across.empty() || !down.empty()) sheet->Merged.insert(AreaText(col, row, c2, r2));
      // A HYPERLINK formula shows a link without a hyperlink record.
      const std::string href = Attr(tag, "ss:HRef");
      if (!href.empty() && Attr(tag, "ss:Formula").find("HYPERLINK(") == std::string::npos)
        sheet->Links[Utf16ToUtf8(CellRefText(col, row))] = href;
      col = c2;
    }
    pos = end;
  }
  return sheets;
}

// The target a link shows as an XML export writes it: "#" and the place for a place in the
// workbook, the address with "#" and the place for others.
std::string LinkTarget(const THyperlink& link) {
  std::u16string mark = link.TextMark();
  if (!mark.empty() && mark[0] == u'#') mark.erase(0, 1);
  if (link.MonikerKind() == kMonikerLocation) return "#" + Utf16ToUtf8(mark);
  return Utf16ToUtf8(link.Address()) + (mark.empty() ? "" : "#" + Utf16ToUtf8(mark));
}

TEST(LinksCorpusTest, MergedAreasAndLinkTargetsMatchTheXmlExports) {
  if (!fs::is_directory(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  int files = 0, areas = 0, areasMatched = 0, links = 0, linksMatched = 0;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".xls.xml") != 0) continue;
    const fs::path path = entry.path().parent_path() / name.substr(0, name.size() - 4);
    TXLSWorkbook wb;
    if (!fs::exists(path) || !ReadWorkbook(wb, path)) continue;
    ++files;
    for (const auto& [sheetName, oracle] : ParseXmlOracle(ReadText(entry.path()))) {
      TSheet* sheet = wb.Sheets().Find(Utf8ToUtf16(sheetName));
      std::set<std::string> merged;
      std::map<std::string, std::string> targets;
      if (sheet) {
        for (const TCellArea& a : MergedCells(*sheet))
          merged.insert(AreaText(a.Col1, a.Row1, a.Col2, a.Row2));
        const THyperlinks& list = Hyperlinks(*sheet);
        for (size_t k = 0; k < list.Count(); ++k)
          for (int r = list[k].Row1; r <= list[k].Row2; ++r)
            for (int c = list[k].Col1; c <= list[k].Col2; ++c)
              targets[Utf16ToUtf8(CellRefText(c, r))] = LinkTarget(list[k]);
      }
      for (const std::string& area : oracle.Merged) {
        ++areas;
        if (merged.count(area))
          ++areasMatched;
        else
          ADD_FAILURE() << path << " " << sheetName << ": merged " << area << " not read";
      }
      EXPECT_EQ(merged.size(), oracle.Merged.size()) << path << " " << sheetName;
      for (const auto& [cell, href] : oracle.Links) {
        ++links;
        if (targets.count(cell) && targets[cell] == href)
          ++linksMatched;
        else
          ADD_FAILURE() << path << " " << sheetName << " " << cell << ": link " << href << ", read "
                        << (targets.count(cell) ? targets[cell] : "(none)");
      }
    }
  }
  std::printf("XML exports: %d files, merged areas %d of %d, link targets %d of %d\n", files,
              areasMatched, areas, linksMatched, links);
  EXPECT_GT(files, 0);
}

// Per file: "F path", then per sheet "S name", its merged areas "M first-row last-row first-col
// last-col" (inclusive) and links "H rows and columns|type|address|mark|description|tip", or
// "E path" when xlrd can not read the file.
const char* const kXlrdLinks = R"PY(
import sys, xlrd
for path in sys.argv[1:]:
    try:
        bk = xlrd.open_workbook(path, formatting_info=True)
    except Exception as e:
        print('E', path)
        continue
    print('F', path)
    for sh in bk.sheets():
        print('S', sh.name)
        for rlo, rhi, clo, chi in sh.merged_cells:
            print('M', rlo, rhi - 1, clo, chi - 1)
        for h in sh.hyperlink_list:
            fields = [str(h.frowx), str(h.lrowx), str(h.fcolx), str(h.lcolx), h.type,
                      h.url_or_path or '', h.textmark or '', h.desc or '', h.quicktip or '']
            print('H', '|'.join(f.replace('\n', ' ').replace('|', '/') for f in fields))
)PY";

// File path -> lines xlrd printed for it.
std::map<std::string, std::vector<std::string>> XlrdLinks(const fs::path& dir,
                                                          const std::vector<std::string>& files) {
  const fs::path script = dir / "links.py";
  std::ofstream(script) << kXlrdLinks;
  std::string cmd = "PYTHONIOENCODING=utf-8 " + std::string(kPython) + " " + script.string();
  for (const std::string& f : files) cmd += " '" + f + "'";
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(test::RunCommand(cmd + " 2>/dev/null").Out);
  std::string line, file;
  while (std::getline(lines, line)) {
    if (line.rfind("F ", 0) == 0) {
      file = line.substr(2);
      out[file];
    } else if (line.rfind("E ", 0) == 0) {
      file.clear();
    } else if (!file.empty()) {
      out[file].push_back(line);
    }
  }
  return out;
}

TEST(LinksCorpusTest, AnIndependentReaderSeesTheSameAreasAndLinksInTheFileAndItsRewrite) {
  if (!fs::is_directory(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  if (std::system((std::string(kPython) + " -c 'import xlrd' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-xlrd is not installed";
  const fs::path dir = fs::temp_directory_path() / ("xlsb_links_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // The engine's view of each BIFF8 file, in xlrd's lines, and its rewrite.
  std::map<std::string, std::vector<std::string>> engine;
  std::map<std::string, std::string> rewrites;
  std::vector<std::string> inputs;
  int index = 0;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".xls" && ext != ".XLS")) continue;
    TXLSWorkbook wb;
    if (!ReadWorkbook(wb, entry.path()) || wb.Version() != xvExcel97) continue;
    std::vector<std::string>& lines = engine[entry.path().string()];
    for (int s = 0; s < wb.Sheets().Count(); ++s) {
      TSheet& sheet = wb.Sheets()[s];
      lines.push_back("S " + Utf16ToUtf8(sheet.Name()));
      for (const TCellArea& a : MergedCells(sheet))
        lines.push_back("M " + std::to_string(a.Row1) + " " + std::to_string(a.Row2) + " " +
                        std::to_string(a.Col1) + " " + std::to_string(a.Col2));
      const THyperlinks& list = Hyperlinks(sheet);
      for (size_t k = 0; k < list.Count(); ++k) {
        const THyperlink& h = list[k];
        lines.push_back("H " + std::to_string(h.Row1) + "|" + std::to_string(h.Row2) + "|" +
                        std::to_string(h.Col1) + "|" + std::to_string(h.Col2) + "|" +
                        Utf16ToUtf8(h.Address()) + "|" + Utf16ToUtf8(h.Description()) + "|" +
                        Utf16ToUtf8(h.ToolTip()));
      }
    }
    const fs::path out = dir / ("rewrite" + std::to_string(index++) + ".xls");
    wb.Filename = Utf8ToUtf16(out.string());
    try {
      wb.WriteFile();
    } catch (const EXLSError& e) {
      ADD_FAILURE() << entry.path() << ": rewrite failed: " << e.what();
      continue;
    }
    rewrites[entry.path().string()] = out.string();
    inputs.push_back(entry.path().string());
    inputs.push_back(out.string());
  }
  const auto xlrd = XlrdLinks(dir, inputs);

  int files = 0, areas = 0, links = 0, areasAgree = 0, linksAgree = 0, rewritesSame = 0;
  for (const auto& [file, rewrite] : rewrites) {
    if (!xlrd.count(file)) continue;  // xlrd can not read it
    ++files;
    const std::vector<std::string>& theirs = xlrd.at(file);
    // The rewrite shows xlrd the same areas and links as the original.
    if (xlrd.count(rewrite) && xlrd.at(rewrite) == theirs)
      ++rewritesSame;
    else
      ADD_FAILURE() << file << ": xlrd sees other merged areas or links in the rewrite";
    // The engine read what xlrd reads: areas in the same order, links with the same cells,
    // description and tip, and the address for the kinds whose address xlrd reads whole.
    std::vector<std::string> ours, xlrdView;
    for (const std::string& line : engine.at(file))
      if (line[0] != 'H') ours.push_back(line);
    for (const std::string& line : theirs)
      if (line[0] != 'H') xlrdView.push_back(line);
    for (const std::string& line : theirs) areas += line[0] == 'M';
    if (ours == xlrdView) {
      for (const std::string& line : theirs) areasAgree += line[0] == 'M';
    } else {
      ADD_FAILURE() << file << ": merged areas differ from xlrd's";
    }
    std::vector<std::string> ourLinks, theirLinks, theirTypes;
    for (const std::string& line : engine.at(file))
      if (line[0] == 'H') ourLinks.push_back(line);
    for (const std::string& line : theirs) {
      if (line[0] != 'H') continue;
      // rows|rows|cols|cols|type|url_or_path|textmark|desc|tip: compared as the engine prints.
      std::vector<std::string> f;
      std::stringstream ss(line.substr(2));
      for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
      f.resize(9);
      const std::string address = f[4] == "workbook" ? f[6] : f[5];
      theirTypes.push_back(f[4]);
      theirLinks.push_back("H " + f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + address +
                           "|" + f[7] + "|" + f[8]);
    }
    links += static_cast<int>(theirLinks.size());
    EXPECT_EQ(ourLinks.size(), theirLinks.size()) << file;
    for (size_t k = 0; k < theirLinks.size(); ++k) {
      if (k < ourLinks.size() && ourLinks[k] == theirLinks[k]) {
        ++linksAgree;
        continue;
      }
      std::printf("  %s: link %zu: xlrd %s, engine %s\n", file.c_str(), k, theirLinks[k].c_str(),
                  k < ourLinks.size() ? ourLinks[k].c_str() : "(none)");
      // xlrd reads a file link's extended part as a 16-bit path whatever its key usage says
      // (Mac files keep an 8-bit path there), so only links of other kinds must agree.
      if (theirTypes[k] != "local file") ADD_FAILURE() << file << ": link " << k << " differs";
    }
  }
  std::printf(
      "xlrd: %d BIFF8 files; merged areas agree %d of %d; links agree %d of %d; rewrites that "
      "xlrd reads the same %d of %d\n",
      files, areasAgree, areas, linksAgree, links, rewritesSame, files);
  EXPECT_GT(files, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace xls
