// The .xlsx cell reader on its own: every kind of cell read right from a file and from memory,
// and the hostile regression files (fuzz and review findings) refused with a message after a
// bounded amount of work.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "ooxml/xlsx_reader.h"
#include "platform/error.h"

namespace app {
namespace {

// What the reader hands over, one line per call.
class TRecordingSink : public ooxml::TXlsxSink {
 public:
  std::string lines;
  int sheets = 0, cells = 0;

  void Book(const ooxml::TXlsxBook& book) override {
    lines += std::string("book 1904=") + (book.date1904 ? "1" : "0") + " styles";
    for (const auto& s : book.styles)
      lines += " " + std::to_string(s.numFmtId) + ":" + s.formatCode;
    lines += "\n";
  }
  void BeginSheet(const std::string& name) override {
    ++sheets;
    lines += "sheet " + name + "\n";
  }
  void Cell(const ooxml::TXlsxCell& c) override {
    ++cells;
    static const char* const kKinds[] = {"none", "number", "text", "boolean", "error"};
    lines += xls::Format("%d,%d s%d %s", c.col, c.row, c.style, kKinds[static_cast<int>(c.kind)]);
    if (c.kind == ooxml::TXlsxValue::Number || c.kind == ooxml::TXlsxValue::Boolean)
      lines += xls::Format(" %g", c.number);
    if (!c.text.empty()) lines += " [" + c.text + "]";
    lines += "\n";
  }
  void EndSheet(const ooxml::TXlsxArea& a) override {
    lines += a.declared
                 ? xls::Format("end %d,%d:%d,%d\n", a.firstCol, a.firstRow, a.lastCol, a.lastRow)
                 : std::string("end\n");
  }
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XlsxReaderTest, EveryKindOfCellReadsAlikeFromFileAndMemory) {
  const std::string path = test::Fixture("xlsx-cell-kinds.xlsx");
  const std::string expected =
      "book 1904=1 styles 0: 164:yyyy-mm-dd 14:\n"
      "sheet A\n"
      "0,0 s0 text [名称]\n"
      "1,0 s1 text [a\r b]\n"  // _x000D_ unescaped, the phonetic run left out
      "2,0 s0 boolean 1\n"
      "3,0 s0 error [#N/A]\n"
      "0,1 s2 number 45356.5\n"  // no references: the next row, then the next columns
      "1,1 s0 text [iA]\n"
      "2,1 s0 text [2]\n"  // a formula's cached value
      "3,1 s1 none\n"
      "end 0,0:3,2\n"
      "sheet B\n"
      "27,2 s0 number -1500\n"
      "end\n";
  TRecordingSink fromFile;
  std::vector<int> percents;
  ooxml::ReadXlsx(path, fromFile, [&](int p) { percents.push_back(p); });
  EXPECT_EQ(fromFile.lines, expected);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);

  const std::vector<uint8_t> bytes = FileBytes(path);
  TRecordingSink fromMemory;
  ooxml::ReadXlsx(std::span<const uint8_t>(bytes), fromMemory);
  EXPECT_EQ(fromMemory.lines, expected);

  // Bytes that are no archive are refused like such a file.
  const uint8_t junk[] = {'P', 'K', 3, 4, 0, 0};
  TRecordingSink none;
  try {
    ooxml::ReadXlsx(std::span<const uint8_t>(junk), none);
    ADD_FAILURE() << "read";
  } catch (const xls::EXLSError& e) {
    EXPECT_NE(std::string(e.what()).find("not a readable ZIP archive"), std::string::npos)
        << e.what();
  }
}

// Each file (written by make_xlsx_fixtures.py) is refused with its message, having handed over
// no more than the given sheets and cells; before, each crashed, ran past the limits or worked
// for minutes on gigabytes.
TEST(XlsxReaderTest, HostileRegressionFilesAreRefusedEarly) {
  struct Case {
    const char* file;
    const char* message;
    int maxSheets, maxCells;
  };
  const Case cases[] = {
      // A row number at the bottom of int overflowed when made 0-based.
      {"xlsx-row-number-overflow.xlsx", "The .xlsx sheet has a bad row number: -2147483648", 1, 0},
      // Cells without a reference ran on past the last column.
      {"xlsx-cells-past-last-column.xlsx", "The .xlsx sheet has a cell beyond column 16384", 1,
       16384},
      // One sheet part listed 24000 times was inflated and parsed for each.
      {"xlsx-sheet-listed-repeatedly.xlsx",
       "The .xlsx file inflates more than 200 times its size in all (at part "
       "xl/worksheets/sheet1.xml)",
       2, 0},
      // One shared string of 1 MB was copied for each of 45000 cells.
      {"xlsx-shared-string-named-repeatedly.xlsx",
       "The .xlsx cells hold more than 268435456 bytes of text", 1, 268},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TRecordingSink sink;
    try {
      ooxml::ReadXlsx(test::Fixture(c.file), sink);
      ADD_FAILURE() << "read";
    } catch (const xls::EXLSError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_LE(sink.sheets, c.maxSheets);
    EXPECT_LE(sink.cells, c.maxCells);
  }
}

}  // namespace
}  // namespace app
