// Rich text cells of BIFF5 files (RSTRING): their formatting runs are read into the string's runs,
// written back as RSTRING in a BIFF5 write and as the shared string's runs in a BIFF8 write, and
// read there by an independent reader (python3-xlrd).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;
using test::TBiffBuilder;

// BIFF5 FONT body: 10 points, bold (its flag and weight) and italic as given, the name as 8-bit
// characters.
Bytes Font5(const std::string& name, bool bold, bool italic) {
  ByteWriter f;
  f.U16(200);
  f.U16(static_cast<uint16_t>((bold ? 0x0001 : 0) | (italic ? 0x0002 : 0)));
  f.U16(0x7FFF);
  f.U16(bold ? 700 : 400);
  f.U16(0);
  f.U8(0);
  f.U8(0);
  f.U8(0);
  f.U8(0);
  f.U8(static_cast<uint8_t>(name.size()));
  f.Append(name.data(), name.size());
  return std::move(f.Buffer());
}

// RSTRING: the 8-bit text, then (byte offset, font index) pairs of 8 bits.
Bytes RString5(int row, int col, const std::string& bytes,
               const std::vector<std::pair<uint8_t, uint8_t>>& runs) {
  ByteWriter w;
  w.Append(test::CellHead(row, col));
  w.U16(static_cast<uint16_t>(bytes.size()));
  w.Append(bytes.data(), bytes.size());
  w.U8(static_cast<uint8_t>(runs.size()));
  for (const auto& [at, font] : runs) {
    w.U8(at);
    w.U8(font);
  }
  return std::move(w.Buffer());
}

// A BIFF5 workbook in code page 936 with the fonts Arial, F1 (italic), F2, F3 and F5 (bold): the
// last at BIFF index 5, as index 4 is left out of every font list. Its one sheet holds rich texts:
// A1 "中文ab" with F5 from "a" (byte 4, character 2); A2 "plain bold" with F1 from 0 and F5 from
// 6; A3 with runs a reader must leave out (past the text, not ascending, a count larger than the
// pairs present); A4 a plain RSTRING without runs.
Bytes RichBiff5Stream() {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS, false);
  ByteWriter cp;
  cp.U16(936);
  b.Rec(BIFFRECID_CODEPAGE, cp.Buffer());
  b.Rec(BIFFRECID_FONT, Font5("Arial", false, false));
  b.Rec(BIFFRECID_FONT, Font5("F1", false, true));
  b.Rec(BIFFRECID_FONT, Font5("F2", false, false));
  b.Rec(BIFFRECID_FONT, Font5("F3", false, false));
  b.Rec(BIFFRECID_FONT, Font5("F5", true, false));
  for (int i = 0; i < 16; ++i) b.Rec(BIFFRECID_XF, Bytes(16, 0));
  ByteWriter sheet;
  sheet.U32(0);
  sheet.U8(0);
  sheet.U8(0);
  sheet.U8(6);
  sheet.Append("Sheet1", 6);
  b.Rec(BIFFRECID_BOUNDSHEET, sheet.Buffer());
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET, false);
  b.Rec(BIFFRECID_RSTRING, RString5(0, 0,
                                    "\xD6\xD0\xCE\xC4"
                                    "ab",
                                    {{4, 5}}));
  b.Rec(BIFFRECID_RSTRING, RString5(1, 0, "plain bold", {{0, 1}, {6, 5}}));
  Bytes damaged = RString5(2, 0, "xyz", {{1, 2}, {1, 3}, {0, 1}, {9, 1}});
  damaged.push_back(7);    // half a pair more
  damaged[6 + 2 + 3] = 5;  // the count says 5 runs
  b.Rec(BIFFRECID_RSTRING, damaged);
  b.Rec(BIFFRECID_RSTRING, RString5(3, 0, "none", {}));
  b.Eof();
  return b.Data();
}

Bytes Write(TXLSWorkbook& wb) {
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

void Read(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream in(file);
  wb.ReadStream(&in);
}

// A cell's text and runs as "text|first:font,first:font" (fonts by name, "?" for none).
std::string Runs(TXLSWorkbook& wb, int col, int row) {
  TCell cell = wb.Sheets()[0].Cells().FindCell(col, row);
  if (!cell || cell.CellKind() != ckString) return "no text cell";
  const TSSTEntry* e = cell.Entry();
  std::string out = Utf16ToUtf8(TSST2::GetText(*e)) + "|";
  for (uint16_t k = 0; k < e->RunCount(); ++k) {
    const TSSTEntry::TRun& run = e->Runs()[k];
    if (k) out += ",";
    out += std::to_string(run.FirstChar) + ":" + (run.Font ? Utf16ToUtf8(run.Font->Name) : "?");
  }
  return out;
}

void ExpectRichCells(TXLSWorkbook& wb, const std::string& when) {
  SCOPED_TRACE(when);
  EXPECT_EQ(Runs(wb, 0, 0), "中文ab|2:F5");
  EXPECT_EQ(Runs(wb, 0, 1), "plain bold|0:F1,6:F5");
  EXPECT_EQ(Runs(wb, 0, 2), "xyz|1:F2");
  EXPECT_EQ(Runs(wb, 0, 3), "none|");
}

// The RSTRING and LABEL records of a BIFF5 file's stream: "id row text-bytes runs".
std::vector<std::string> TextRecords(const Bytes& file) {
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  const Bytes stream = cf->Root().OpenStream(u"Book").CopyData();
  std::vector<std::string> out;
  for (size_t p = 0; p + 4 <= stream.size();) {
    const uint16_t id = GetU16(&stream[p]);
    const uint16_t len = GetU16(&stream[p + 2]);
    const uint8_t* b = &stream[p + 4];
    if (id == BIFFRECID_RSTRING || id == BIFFRECID_LABEL) {
      const uint16_t n = GetU16(b + 6);
      std::string line = (id == BIFFRECID_RSTRING ? "RSTRING " : "LABEL ") +
                         std::to_string(GetU16(b)) + " " + std::to_string(n);
      if (id == BIFFRECID_RSTRING)
        for (size_t k = 0, count = b[8 + n]; k < count; ++k)
          line += " " + std::to_string(b[9 + n + 2 * k]) + ":" + std::to_string(b[10 + n + 2 * k]);
      out.push_back(line);
    }
    p += 4 + len;
  }
  return out;
}

TEST(RichTextBiff5, RunsSurviveRewriteAndUpgrade) {
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, RichBiff5Stream(), u"Book");
  ExpectRichCells(wb, "read");

  // BIFF5 again: RSTRING with the runs at their byte offsets and BIFF font indexes.
  const Bytes biff5 = Write(wb);
  EXPECT_EQ(TextRecords(biff5), (std::vector<std::string>{"RSTRING 0 6 4:5", "RSTRING 1 10 0:1 6:5",
                                                          "RSTRING 2 3 1:2", "LABEL 3 4"}));
  TXLSWorkbook again;
  Read(again, biff5);
  ExpectRichCells(again, "BIFF5 rewrite");

  // BIFF8: the runs go with the shared string.
  wb.SetVersion(xvExcel97);
  const Bytes biff8 = Write(wb);
  TXLSWorkbook upgraded;
  Read(upgraded, biff8);
  EXPECT_EQ(upgraded.ReadVersion(), xvExcel97);
  ExpectRichCells(upgraded, "BIFF8 upgrade");

  // An independent reader of the BIFF8 file sees the same runs and fonts.
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import xlrd' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-xlrd missing";
  const fs::path dir = fs::temp_directory_path() / ("xlsrich5_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "upgraded.xls";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(biff8.data()),
             static_cast<std::streamsize>(biff8.size()));
  std::ofstream(dir / "runs.py") << R"PY(
import sys, xlrd
bk = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sh = bk.sheet_by_index(0)
for r in range(sh.nrows):
    runs = sh.rich_text_runlist_map.get((r, 0), [])
    f = lambda i: bk.font_list[i]
    print(sh.cell_value(r, 0), [(p, f(i).name, f(i).weight, f(i).italic) for p, i in runs])
)PY";
  const std::string out =
      test::RunCommand("PYTHONIOENCODING=utf-8 " + python + " " + (dir / "runs.py").string() + " " +
                       file.string() + " 2>&1")
          .Out;
  fs::remove_all(dir);
  EXPECT_EQ(out,
            "中文ab [(2, 'F5', 700, 0)]\n"
            "plain bold [(0, 'F1', 400, 1), (6, 'F5', 700, 0)]\n"
            "xyz [(1, 'F2', 400, 0)]\n"
            "none []\n");
}

}  // namespace
}  // namespace xls
