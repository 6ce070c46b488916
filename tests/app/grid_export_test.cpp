// A grid exported into a workbook, read back by an independent reader (python3-xlrd).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <map>
#include <sstream>

#include "app/data_module.h"
#include "test_support.h"

namespace app {
namespace {

// key=value lines printed by the reader.
const char* const kReadBack = R"(import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
xf = lambda r, c: b.xf_list[s.cell_xf_index(r, c)]
font = b.font_list[xf(2, 0).font_index]
print("font=%s %d" % (font.name, font.height))
print("widths=%r" % [s.colinfo_map[c].width for c in range(7)])
print("E1=%s" % s.cell_value(0, 4))
print("fill=%r" % sorted({(xf(0, c).background.fill_pattern,
                           xf(0, c).background.pattern_colour_index) for c in range(7)}))
print("row2fill=%r" % sorted({xf(1, c).background.fill_pattern for c in range(s.ncols)}))
print("titles=%r" % [s.cell_value(1, c) for c in range(s.ncols)])
print("rows=%r" % [[s.cell_value(r, c) for c in range(s.ncols)] for r in range(2, s.nrows)])
print("types=%r" % [[s.cell_type(r, c) for c in range(s.ncols)] for r in range(2, s.nrows)])
print("Eformats=%r" % sorted({b.format_map[xf(r, 4).format_key].format_str
                              for r in range(s.nrows)}))
print("Aformat=%s" % b.format_map[xf(2, 0).format_key].format_str)
)";

// Runs the reader on the file and splits each output line at its first "=". A line without "=" is
// stored under its whole text as both key and value, so a Python traceback still lands in the map.
std::map<std::string, std::string> ReadBack(const std::string& path) {
  std::istringstream lines(test::RunPython(kReadBack, {QString::fromStdString(path)}));
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    out[line.substr(0, eq)] = eq == std::string::npos ? line : line.substr(eq + 1);
  }
  return out;
}

class GridExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is set up through DataModuleCreate over this file, and that must succeed before
    // any export.
    test::CreateDatabase(exe_.Dir() + "tavikjxc.dat");
    ASSERT_TRUE(dm_.DataModuleCreate());
    model_.setHorizontalHeaderLabels({"编号", "客户", "隐藏", "城市", "数量", "金额"});
    // Row 1 has padded text and a fractional amount. Row 2 has an empty city and a null amount, to
    // check trimming and blank numeric cells.
    const QList<QList<QVariant>> rows = {{1, "  甲公司 ", "x", "杭州", 3, 1234.5},
                                         {2, "乙公司", "y", "", 10, QVariant()}};
    for (const auto& row : rows) {
      QList<QStandardItem*> items;
      for (const QVariant& v : row) {
        auto* item = new QStandardItem;
        item->setData(v, Qt::DisplayRole);
        items << item;
      }
      model_.appendRow(items);
    }
    grid_.setModel(&model_);
    // The columns are numbered from 0, so this hides "隐藏".
    grid_.setColumnHidden(2, true);  // not shown, not exported
  }

  test::FakeDialogs dialogs_;
  test::ExeDirFixture exe_;
  TDataModule1 dm_;
  QStandardItemModel model_;
  QTableView grid_;
};

TEST_F(GridExportTest, WritesTheGridWithItsLayout) {
  // The dialog answers with .xlsx, but the file written and opened ends in .xls, the filter's
  // extension.
  dialogs_.saveAnswer = exe_.Dir() + "grid.xlsx";
  EXPECT_TRUE(dm_.DbGridSaveToExcel(&grid_, &model_, "客户列表"));
  EXPECT_EQ(dialogs_.filters, std::vector<std::string>{"Excel文件(*.xls)|*.xls"});
  EXPECT_EQ(dialogs_.defaultExts, std::vector<std::string>{"xls"});
  EXPECT_EQ(dialogs_.defaultNames, std::vector<std::string>{"客户列表"});
  const std::string path = exe_.Dir() + "grid.xls";
  // Handed to the desktop, which keeps it open for the user.
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>{path});
  ASSERT_TRUE(QFile::exists(QString::fromStdString(path)));

  std::map<std::string, std::string> got = ReadBack(path);
  // A missing "font" key means the script failed; the first map entry then holds its output.
  ASSERT_EQ(got.count("font"), 1u) << got.begin()->second;
  EXPECT_EQ(got["font"], "宋体 180");
  EXPECT_EQ(got["widths"], "[5120, 2560, 6400, 1792, 1792, 6400, 5120]");
  // E1 holds the export-date label followed by a value that varies, so only its presence is
  // checked.
  EXPECT_EQ(got["E1"].rfind("数据导出日期：", 0), 0u) << got["E1"];
  EXPECT_GT(got["E1"].size(), std::string("数据导出日期：").size());
  // Solid fill in palette entry 44, the spreadsheet colour 37, on A1:G1 only.
  EXPECT_EQ(got["fill"], "[(1, 44)]");
  EXPECT_EQ(got["row2fill"], "[0]");
  // The band A1:G1 makes the sheet seven columns wide; the hidden grid column is left out.
  EXPECT_EQ(got["titles"], "['编号', '客户', '城市', '数量', '金额', '', '']");
  EXPECT_EQ(
      got["rows"],
      "[[1.0, '甲公司', '杭州', 3.0, 1234.5, '', ''], [2.0, '乙公司', '', 10.0, '', '', '']]");
  // Numbers stay numbers, texts are trimmed; an empty E is a blank cell with the number format.
  EXPECT_EQ(got["types"], "[[2, 1, 1, 2, 2, 0, 0], [2, 1, 0, 2, 6, 0, 0]]");
  EXPECT_EQ(got["Eformats"], "['#,###,###0.00']");
  EXPECT_EQ(got["Aformat"], "General");
  EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(GridExportTest, CancelEmptyDatasetAndWriteErrors) {
  dialogs_.saveAnswer = "";
  // Cancelling the save dialog returns false, with no box and nothing opened.
  EXPECT_FALSE(dm_.DbGridSaveToExcel(&grid_, &model_, "x"));
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_TRUE(dialogs_.opened.empty());

  QStandardItemModel empty;
  QTableView emptyGrid;
  emptyGrid.setModel(&empty);
  dialogs_.saveAnswer = exe_.Dir() + "empty.xls";
  // A model with no rows fails with an information box, and no file is created.
  EXPECT_FALSE(dm_.DbGridSaveToExcel(&emptyGrid, &empty, "x"));
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text, "导出出错！！！!");
  EXPECT_EQ(dialogs_.boxes[0].icon, TMsgIcon::Information);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dialogs_.saveAnswer)));

  // A folder of that name cannot be replaced: the engine's message under a Chinese line.
  dialogs_.saveAnswer = exe_.Dir() + "dir.xls";
  // A directory at the target path makes the write fail. The error text starts with the Chinese
  // line and the path, and nothing is handed to the desktop.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dialogs_.saveAnswer)));
  EXPECT_FALSE(dm_.DbGridSaveToExcel(&grid_, &model_, "x"));
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].rfind("无法写入Excel文件:" + dialogs_.saveAnswer + "\n", 0), 0u);
  EXPECT_TRUE(dialogs_.opened.empty());
}

}  // namespace
}  // namespace app
