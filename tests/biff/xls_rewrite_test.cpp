// A rewrite keeps what was read (columns, panes and selections, the palette), keeps no string that
// no cell holds, and a write in another version never carries a record of the old layout; 8-bit
// texts are written in a code page that holds them all, or the write fails naming the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "support/test_io.h"
#include "workbook/cell.h"
#include "workbook/columns.h"
#include "workbook/format_records.h"
#include "workbook/palette.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

struct TRec {
  uint16_t Id;
  Bytes Body;
};

Bytes StreamOf(const Bytes& file, std::u16string* name = nullptr) {
  if (!cfb::CompoundFile::IsCompoundData(file)) return file;  // a BIFF2-4 file is the stream
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  cfb::Storage& root = cf->Root();
  const std::u16string which = root.HasEntry(u"Workbook") ? u"Workbook" : u"Book";
  if (name) *name = which;
  return root.OpenStream(which).CopyData();
}

std::vector<TRec> Records(const Bytes& stream) {
  std::vector<TRec> out;
  for (size_t p = 0; p + kRecordHeaderSize <= stream.size();) {
    const uint16_t id = GetU16(stream.data() + p);
    const uint16_t len = GetU16(stream.data() + p + 2);
    if (p + kRecordHeaderSize + len > stream.size()) break;
    const auto* b = stream.data() + p + kRecordHeaderSize;
    out.push_back({id, Bytes(b, b + len)});
    p += kRecordHeaderSize + len;
  }
  return out;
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

bool Contains(const Bytes& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

fs::path Corpus(const std::string& rel) {
  return fs::path(XLSB_CORPUS_DIR) / rel;
}

Bytes ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects the engine's messages while it lives.
struct TMessages {
  std::vector<std::u16string> texts;
  TMessageHandler before;
  TMessages() {
    before = SetMessageHandler([this](const std::u16string& t) { texts.push_back(t); });
  }
  ~TMessages() { SetMessageHandler(before); }
  bool Any(const std::u16string& part) const {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::u16string& t) { return t.find(part) != t.npos; });
  }
};

// ---------------------------------------------------------------------------------------------
// Strings

TEST(RewriteTest, StringsNoCellHoldsAreNotWritten) {
  TXLSWorkbook wb;
  TSheet& s = wb.Sheets()[0];
  s.SetCellText(0, 0, u"geheim-alt");
  s.SetCellText(1, 0, u"bleibt");
  s.SetCellText(2, 0, u"zweimal");
  s.SetCellText(2, 1, u"zweimal");
  s.SetCellText(3, 0, u"Ärger");
  TXLSWorkbook back;
  Read(back, Write(wb));
  TSheet& b = back.Sheets()[0];
  // Overwritten in its only cell, in one of two cells, and a wide text replaced by a number.
  b.SetCellText(0, 0, u"neu");
  b.SetCellText(2, 1, u"anders");
  b.AddFloatCell(3, 0, 15, 7);
  const Bytes file = Write(back);
  EXPECT_FALSE(Contains(file, "geheim-alt"));
  EXPECT_FALSE(Contains(file, "\xC4rger"));
  EXPECT_FALSE(Contains(file, Utf16Bytes(u"Ärger")));

  TXLSWorkbook again;
  Read(again, file);
  TSheet& a = again.Sheets()[0];
  EXPECT_EQ(a.CellText(0, 0), u"neu");
  EXPECT_EQ(a.CellText(1, 0), u"bleibt");
  EXPECT_EQ(a.CellText(2, 0), u"zweimal");
  EXPECT_EQ(a.CellText(2, 1), u"anders");
  EXPECT_EQ(a.CellAt(3, 0)->CellKind(), ckFloat);
  EXPECT_EQ(again.Sheets().SST().Count(), 4);
}

// ---------------------------------------------------------------------------------------------
// Columns

Bytes ColInfo(uint16_t first, uint16_t last, uint16_t width, uint16_t xf, uint16_t options,
              uint16_t reserved) {
  ByteWriter w;
  for (uint16_t v : {first, last, width, xf, options, reserved}) w.U16(v);
  return std::move(w.Buffer());
}

std::vector<Bytes> Bodies(const TXLSColumns& columns) {
  std::vector<Bytes> out;
  for (const Bytes& body : columns.ColInfoRecords()) out.push_back(body);
  return out;
}

TEST(RewriteTest, ColumnRecordsComeBackAsRead) {
  // Best fit (0x0004) and other option bits, a range to column 256, a reserved field.
  const std::vector<Bytes> read = {
      ColInfo(0, 0, 3000, 15, 0x0006, 0), ColInfo(1, 2, 3000, 15, 0x0006, 2),
      ColInfo(3, 5, 2000, 16, 0x0104, 0), ColInfo(6, 256, 2500, 15, 0x0000, 0)};
  TXLSWorkbook wb;
  TXLSColumns& columns = wb.Sheets()[0].Columns();
  for (const Bytes& b : read) columns.ReadColInfo(b);
  EXPECT_EQ(Bodies(columns), read);

  // A changed column is written on its own; the rest of its record keeps its bits.
  columns.ColumnAt(4)->Width = 4000;
  const std::vector<Bytes> changed = {read[0],
                                      read[1],
                                      ColInfo(3, 3, 2000, 16, 0x0104, 0),
                                      ColInfo(4, 4, 4000, 16, 0x0104, 0),
                                      ColInfo(5, 5, 2000, 16, 0x0104, 0),
                                      read[3]};
  EXPECT_EQ(Bodies(columns), changed);

  // A column added by the program gets no bits of its own.
  columns.ClearColumns(6, 255);
  columns.AddColumn(7)->Width = 1000;
  EXPECT_EQ(Bodies(columns).back(), ColInfo(7, 7, 1000, kDefaultCellXF, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Panes

// Per worksheet substream: the ids from WINDOW2 on, and the SELECTION bodies.
struct TSheetTail {
  std::vector<uint16_t> Ids;
  std::vector<Bytes> Selections;
};

std::vector<TSheetTail> SheetTails(const std::vector<TRec>& recs) {
  std::vector<TSheetTail> out;
  bool inSheet = false, afterWindow = false;
  for (const TRec& r : recs) {
    if (r.Id == BIFFRECID_BOF && r.Body.size() >= 4) {
      inSheet = GetU16(r.Body.data() + 2) == BOFTYPE_WORKSHEET;
      afterWindow = false;
      if (inSheet) out.emplace_back();
      continue;
    }
    if (!inSheet) continue;
    if (r.Id == BIFFRECID_WINDOW2) afterWindow = true;
    if (afterWindow) out.back().Ids.push_back(r.Id);
    if (r.Id == BIFFRECID_SELECTION) out.back().Selections.push_back(r.Body);
  }
  return out;
}

TEST(RewriteTest, FrozenPanesKeepTheirPlaceAndSelections) {
  for (const char* name : {"sheetjs/freeze.xls", "sheetjs/freeze5.xls"}) {
    SCOPED_TRACE(name);
    const fs::path path = Corpus(name);
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus at " << path;
    const Bytes file = ReadFileBytes(path);
    TXLSWorkbook wb;
    Read(wb, file);
    const auto in = SheetTails(Records(StreamOf(file)));
    const auto out = SheetTails(Records(StreamOf(Write(wb))));
    ASSERT_EQ(in.size(), out.size());
    bool anyPane = false;
    for (size_t k = 0; k < in.size(); ++k) {
      EXPECT_EQ(out[k].Selections, in[k].Selections) << "sheet " << k;
      // WINDOW2, then SCL when there is one, then PANE.
      const auto& ids = out[k].Ids;
      const auto pane = std::find(ids.begin(), ids.end(), BIFFRECID_PANE);
      if (pane == ids.end()) continue;
      anyPane = true;
      for (auto it = ids.begin() + 1; it != pane; ++it) EXPECT_EQ(*it, BIFFRECID_SCL);
    }
    EXPECT_TRUE(anyPane);
  }
}

TEST(RewriteTest, NewFrozenPaneFollowsWindow2) {
  TXLSWorkbook wb;
  TPane& pane = wb.Sheets()[0].Pane();
  pane.PaneType = ptFrozen;
  pane.SplitRowY = 1;
  pane.TopRow = 1;
  const auto tails = SheetTails(Records(StreamOf(Write(wb))));
  ASSERT_EQ(tails.size(), 1u);
  const std::vector<uint16_t> want = {BIFFRECID_WINDOW2, BIFFRECID_PANE, BIFFRECID_SELECTION,
                                      BIFFRECID_SELECTION, BIFFRECID_EOF};
  EXPECT_EQ(tails[0].Ids, want);
}

// ---------------------------------------------------------------------------------------------
// Palette

TEST(RewriteTest, CustomPaletteIsWrittenAndReadBack) {
  for (TExcelVersion v : {xvExcel97, xvExcel50}) {
    TXLSWorkbook wb;  // a new workbook has the default colours: no PALETTE
    wb.SetVersion(v);
    auto recs = Records(StreamOf(Write(wb)));
    EXPECT_TRUE(std::none_of(recs.begin(), recs.end(),
                             [](const TRec& r) { return r.Id == BIFFRECID_PALETTE; }));

    wb.Palette().SetColor(10, 0x00123456);
    recs = Records(StreamOf(Write(wb)));
    const auto p = std::find_if(recs.begin(), recs.end(),
                                [](const TRec& r) { return r.Id == BIFFRECID_PALETTE; });
    ASSERT_NE(p, recs.end());
    ASSERT_EQ(p->Body.size(), 2u + 4 * 56);
    EXPECT_EQ(GetU16(p->Body.data()), 56);
    EXPECT_EQ(GetU32(p->Body.data() + 2 + 4 * (10 - kPaletteFirstCustom)), 0x00123456u);
    // After the STYLE records, before the sheet list.
    const auto style = std::find_if(recs.rbegin(), recs.rend(),
                                    [](const TRec& r) { return r.Id == BIFFRECID_STYLE; });
    const auto sheets = std::find_if(recs.begin(), recs.end(),
                                     [](const TRec& r) { return r.Id == BIFFRECID_BOUNDSHEET; });
    EXPECT_LT(std::distance(recs.begin(), style.base()) - 1, std::distance(recs.begin(), p));
    EXPECT_LT(std::distance(recs.begin(), p), std::distance(recs.begin(), sheets));
  }
}

// ---------------------------------------------------------------------------------------------
// Versions

bool HaveXlrd() {
  return std::system((std::string(kPython) + " -c 'import xlrd' > /dev/null 2>&1").c_str()) == 0;
}

// Every cell as xlrd sees it (formulas as their values): "row col type value" per cell, a line
// "S" before each sheet (a BIFF2-4 file's one sheet has no name of its own).
std::string XlrdCells(const fs::path& file) {
  // The script goes to the temporary folder: the file's own folder may be the shared corpus.
  const fs::path script =
      fs::temp_directory_path() / ("xlrd_cells_" + std::to_string(getpid()) + ".py");
  std::ofstream(script) << R"PY(
import os, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], logfile=open(os.devnull, "w"))
for s in b.sheets():
    print("S")
    for r in range(s.nrows):
        for c in range(s.ncols):
            t = s.cell_type(r, c)
            if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            print("C", r, c, t, repr(s.cell_value(r, c)))
)PY";
  const std::string cmd = "PYTHONIOENCODING=utf-8 " + std::string(kPython) + " '" +
                          script.string() + "' '" + file.string() + "' 2>&1";
  return xls::test::RunCommand(cmd).Out;
}

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xlsversion_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(VersionTest, AWorkbookIsWrittenInTheVersionItWasReadIn) {
  struct TCase {
    const char* File;
    TExcelVersion Read;
    const char16_t* Stream;
    uint16_t BOFVersion;
  };
  const TCase cases[] = {
      {"sheetjs/biff5/text_and_numbers.xls", xvExcel50, u"Book", 0x0500},
      {"sheetjs/sushi.xls", xvExcel97, u"Workbook", 0x0600},
      // BIFF2-4 files have no writer of their own that keeps a workbook: BIFF8.
      {"sheetjs/crlf/CRLFX5_4.XLS", xvExcel40, u"Workbook", 0x0600},
      {"xlrd/biff4_no_format_no_window2.xls", xvExcel40, u"Workbook", 0x0600},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const fs::path path = Corpus(c.File);
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus at " << path;
    TXLSWorkbook wb;
    Read(wb, ReadFileBytes(path));
    ASSERT_EQ(wb.Version(), c.Read);
    const Bytes file = Write(wb);
    EXPECT_EQ(wb.Version(), c.Read);  // the workbook stays what it was
    std::u16string stream;
    const auto recs = Records(StreamOf(file, &stream));
    EXPECT_EQ(stream, c.Stream);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(GetU16(recs[0].Body.data()), c.BOFVersion);
    if (!HaveXlrd()) continue;
    const fs::path out = dir_ / "out.xls";
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const std::string want = XlrdCells(path);
    EXPECT_NE(want.find("\nC "), std::string::npos) << want;
    EXPECT_EQ(XlrdCells(out), want);
  }
}

// Every BIFF5 workbook of the corpus that xlrd reads is written back as BIFF5 and read by xlrd
// with the same cells (files of Excel 95 keep a COUNTRY in each worksheet and none in the
// workbook part; a rewrite must not add one that disagrees).
TEST_F(VersionTest, Biff5RewritesReadTheSameInXlrd) {
  const fs::path root = Corpus("sheetjs");
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() == 0) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".csv") || name.ends_with(".xml") || name.ends_with(".sheetnames")) continue;
    TXLSWorkbook wb;
    try {
      Read(wb, ReadFileBytes(entry.path()));
    } catch (const EXLSError&) {
      continue;  // encrypted files need a password
    }
    if (wb.Version() != xvExcel50) continue;
    SCOPED_TRACE(entry.path().string());
    const std::string want = XlrdCells(entry.path());
    if (want.find("Traceback") != std::string::npos) continue;  // xlrd refuses the original
    const fs::path out = dir_ / "out.xls";
    const Bytes file = Write(wb);
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(XlrdCells(out), want);
    ++compared;
  }
  EXPECT_GT(compared, 10) << "BIFF5 corpus files compared";
}

// BIFF4 XFs name number formats by the position of a FORMAT record: written as BIFF4 and read
// back, every cell of the first sheet shows what it showed (dates in both date systems,
// percentages, decimals and General numbers).
TEST_F(VersionTest, Biff4KeepsTheDisplayedTexts) {
  for (const char* name : {"sheetjs/1904/1904.xls", "sheetjs/1904/1900.xls",
                           "sheetjs/LONumbers.xls", "sheetjs/biff5/NumberFormatCondition.xls"}) {
    SCOPED_TRACE(name);
    const fs::path path = Corpus(name);
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus at " << path;
    TXLSWorkbook wb;
    Read(wb, ReadFileBytes(path));
    wb.SetVersion(xvExcel40);
    TXLSWorkbook back;
    Read(back, Write(wb));
    ASSERT_EQ(back.Version(), xvExcel40);
    TSheet& before = wb.Sheets()[0];
    TSheet& after = back.Sheets()[0];
    int compared = 0;
    before.Cells().BeginIterate();
    while (TCell cell = before.Cells().NextCell()) {
      if (cell->CellKind() != ckFloat) continue;
      EXPECT_EQ(Utf16ToUtf8(after.FormattedText(cell.Col(), cell.Row())),
                Utf16ToUtf8(before.FormattedText(cell)))
          << "row " << cell.Row() << " column " << cell.Col();
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }
}

TEST_F(VersionTest, AnotherVersionCarriesNoRecordOfTheOldLayout) {
  struct TCase {
    const char* File;
    TExcelVersion To;
  };
  const TCase cases[] = {
      {"sheetjs/biff5/comments_stress_test.xls", xvExcel97},
      {"sheetjs/biff5/named_ranges_2011.xls", xvExcel97},
      {"sheetjs/formulae_test_simple.xls", xvExcel50},
      {"sheetjs/comments_stress_test.xls", xvExcel50},
      {"sheetjs/crlf/CRLFX5_4.XLS", xvExcel50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const fs::path path = Corpus(c.File);
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus at " << path;
    const Bytes original = ReadFileBytes(path);
    TXLSWorkbook wb;
    Read(wb, original);
    const TExcelVersion from = wb.Version();
    wb.SetVersion(c.To);
    TMessages messages;
    const Bytes file = Write(wb);

    // The records kept raw from the file (their ids as the file's version uses them) are gone.
    // (STYLE, OBJPROJ and STRING are written anew from the model, and so are names and external
    // references in BIFF8.)
    const std::set<uint16_t> names = {BIFFRECID_NAME, BIFFRECID_EXTERNSHEET, BIFFRECID_EXTERNNAME};
    std::set<uint16_t> kept;
    bool formulas = false;
    for (const TRec& r : Records(StreamOf(original))) {
      if (RecordKind(r.Id, from).Fate == TRecordFate::Kept && r.Id != BIFFRECID_STYLE &&
          r.Id != BIFFRECID_CONTINUE && r.Id != BIFFRECID_STRING && r.Id != BIFFRECID_OBJPROJ &&
          !(c.To >= xvExcel97 && names.count(r.Id)))
        kept.insert(r.Id);
      formulas = formulas || r.Id == BIFFRECID_FORMULA || r.Id == BIFFRECID_FORMULA_40;
    }
    ASSERT_FALSE(kept.empty());
    for (const TRec& r : Records(StreamOf(file)))
      EXPECT_FALSE(kept.count(r.Id)) << "record " << std::hex << r.Id << " was copied";
    EXPECT_TRUE(messages.Any(u"are left out"));
    // BIFF5 formulas become BIFF8 ones; the other way they are written as their values.
    EXPECT_EQ(messages.Any(u"Formulas are written as their values"), formulas && c.To < xvExcel97);

    if (!HaveXlrd()) continue;
    const fs::path out = dir_ / "out.xls";
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(XlrdCells(out), XlrdCells(path));
  }
}

// ---------------------------------------------------------------------------------------------
// Code pages

TEST(CodePageTest, EightBitTextsFitTheCodePageOrTheWriteFails) {
  struct TCase {
    std::u16string Text;
    int Asked;     // WriteCodePage
    int Expected;  // CODEPAGE written; 0: the write fails
  };
  const TCase cases[] = {
      {u"café", 0, 1252},      {u"東京タワー", 0, 932}, {u"北京欢迎你", 0, 936},
      {u"한국어", 0, 949},     {u"Ελληνικά", 0, 1253},  {u"東京タワー", 1252, 0},
      {u"Привет", 1251, 1251}, {u"東京 и ☃", 0, 0},
  };
  for (TExcelVersion v : {xvExcel50, xvExcel40}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(Utf16ToUtf8(c.Text));
      TXLSWorkbook wb;
      wb.SetDefaultCodePage(1252);
      wb.SetVersion(v);
      wb.WriteCodePage = c.Asked;
      wb.Sheets()[0].SetCellText(0, 0, u"plain");
      wb.Sheets()[0].SetCellText(1, 1, c.Text);
      if (c.Expected == 0) {
        try {
          Write(wb);
          ADD_FAILURE() << "written";
        } catch (const EXLSError& e) {
          EXPECT_NE(std::string(e.what()).find("Sheet1!B2"), std::string::npos) << e.what();
        }
        continue;
      }
      const Bytes file = Write(wb);
      if (v == xvExcel50) {
        const auto recs = Records(StreamOf(file));
        const auto cp = std::find_if(recs.begin(), recs.end(),
                                     [](const TRec& r) { return r.Id == BIFFRECID_CODEPAGE; });
        ASSERT_NE(cp, recs.end());
        EXPECT_EQ(GetU16(cp->Body.data()), c.Expected);
      }
      TXLSWorkbook back;
      Read(back, file);
      EXPECT_EQ(back.Sheets()[0].CellText(1, 1), c.Text);
    }
  }
}

TEST(CodePageTest, ABiff5FileKeepsItsCodePage) {
  const fs::path path = Corpus("sheetjs/biff5/numfmt_1_russian.xls");
  if (!fs::exists(path)) GTEST_SKIP() << "no corpus at " << path;
  const Bytes original = ReadFileBytes(path);
  auto codePage = [](const Bytes& file) {
    for (const TRec& r : Records(StreamOf(file)))
      if (r.Id == BIFFRECID_CODEPAGE) return GetU16(r.Body.data());
    return uint16_t{0};
  };
  TXLSWorkbook wb;
  Read(wb, original);
  EXPECT_EQ(codePage(Write(wb)), codePage(original));
  // A text the file's code page can not hold is refused, not turned into "?".
  wb.Sheets()[0].SetCellText(2, 4, u"東京");
  try {
    Write(wb);
    ADD_FAILURE() << "written";
  } catch (const EXLSError& e) {
    EXPECT_NE(std::string(e.what()).find("!C5"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace xls
