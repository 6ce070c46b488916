/*
 * Tests of the client import and export commands and of the main form's buttons, run on the
 * fixture's database file with dialogs answered by the test. Each test calls Import or Export on
 * dm_ with a null parent. It then checks the returned result, the message texts gathered in
 * dialogs_, and the rows that Count and Field read back from Client. Exported files and hand-built
 * templates are read or written with the xls workbook engine, so their sheets, captions and cells
 * can be checked directly.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSqlDriver>

#include "app/client_commands.h"
#include "app/command_line.h"
#include "app/data_module.h"
#include "app/form_main.h"
#include "client_fixture.h"
#include "platform/codec.h"
#include "test_support.h"
#include "workbook/xls_workbook.h"

namespace app {
namespace {

using test::ClientCommandsTest;
using test::Fixture;

TEST_F(ClientCommandsTest, ImportsNewRowsOfAForeignTemplate) {
  // The fixture file holds three new companies, so inserted is 3 and one message box reports that
  // count under the "系统提示" caption.
  const TImportOutcome r = Import(dm_, nullptr, Fixture("template_filled.xls"), "张伟");
  EXPECT_EQ(r.result, TCommandResult::Done);
  EXPECT_EQ(r.inserted, 3);
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入成功3条!"});
  EXPECT_EQ(dialogs_.boxes[0].caption, "系统提示");
  EXPECT_EQ(Count(), 3);
  // Each inserted row carries cYn '1' and the salesperson passed to Import.
  EXPECT_EQ(Count("cYn='1' and cUser='张伟'"), 3);
  // Quotes are carried; the injection text is only a company name.
  EXPECT_EQ(Field("cArea", "O'Brien Trading"), "上海");
  // A count of 1 shows the name with quotes and a semicolon was stored as plain text in one row,
  // while the total stays 3.
  EXPECT_EQ(Field("count(*)", "x'); delete from Client; --"), "1");
  EXPECT_EQ(Field("cBeizhu", "杭州新材料有限公司"), "备注  ");  // trailing blanks kept
  // Numbers arrive as displayed.
  EXPECT_EQ(Field("cZip", "O'Brien Trading"), "200001");
  // A date cell and a formatted number arrive as their displayed text, not as serial or raw
  // values.
  EXPECT_EQ(Field("cInfo", "O'Brien Trading"), "2024-03-05");
  EXPECT_EQ(Field("cBeizhu", "O'Brien Trading"), "1,234.50");
  EXPECT_EQ(Field("cMobile", "杭州新材料有限公司"), "13800000011");
  // Every inserted row has a non-empty cdate.
  EXPECT_EQ(Count("cdate is null or cdate=''"), 0);

  // The same file again: every row is skipped.
  dialogs_.boxes.clear();
  // Another salesperson does not change the outcome: the same companies are already stored, so no
  // row is inserted and the count stays 3.
  EXPECT_EQ(Import(dm_, nullptr, Fixture("template_filled.xls"), "李娜").result,
            TCommandResult::Nothing);
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入数据为空或者数据已被过滤!"});
  EXPECT_EQ(Count(), 3);
}

// On SQL Server the insert takes the server's time, GETDATE(); here a database file stands in,
// with GETDATE() registered so the statement runs.
TEST_F(ClientCommandsTest, SqlServerInsertsUseGetDate) {
  // The connection data points at the fixture's database file in the executable directory, and the
  // dialect is then switched to SQL Server.
  TDbTarget target =
      TargetFromConnectionData(BuildConnectionData(2, "tavikjxc.dat", "", "", "", exe_.Dir()));
  target.dialect = TDialect::SqlServer;
  ASSERT_TRUE(dm_.Connect(target));
  const QVariant handle = dm_.Connection().driver()->handle();
  // Qt's SQLite driver exposes its sqlite3* through the QVariant handle, so a custom SQL function
  // can be registered on the live connection.
  sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
  ASSERT_EQ(sqlite3_create_function_v2(
                db, "GETDATE", 0, SQLITE_UTF8, nullptr,
                [](sqlite3_context* ctx, int, sqlite3_value**) {
                  // A fixed text result lets the test find exactly the rows whose cdate came from
                  // GETDATE().
                  sqlite3_result_text(ctx, "server-time", -1, SQLITE_STATIC);
                },
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(Import(dm_, nullptr, Fixture("template_filled.xls"), "张伟").inserted, 3);
  EXPECT_EQ(Count("cdate='server-time'"), 3);
}

TEST_F(ClientCommandsTest, HeaderChecks) {
  // Each case gives a template file, the expected result, and the single message it must show.
  struct Case {
    const char* file;
    TCommandResult result;
    std::string message;
  } cases[] = {
      {"template_22_columns.xls", TCommandResult::Rejected,
       "Excel列数[22]和导入模板列数[21]不一致!"},
      {"template_bad_first.xls", TCommandResult::Rejected,
       "Excel第一列标题[部]和导入模板[部门]不一致!"},
      {"template_bad_third.xls", TCommandResult::Rejected,
       "Excel第三列标题[名称]和导入模板第三列[客户名称]不一致!"},
      // "部门 " and "公司名称" pass; the same new company twice in the file is inserted once.
      {"template_company_caption.xls", TCommandResult::Done, "导入成功1条!"},
  };
  // The boxes are cleared per case, so Texts() holds only that file's message.
  for (const Case& c : cases) {
    dialogs_.boxes.clear();
    EXPECT_EQ(Import(dm_, nullptr, Fixture(c.file), "张伟").result, c.result) << c.file;
    EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << c.file;
  }
  // Only the last case inserts anything, and its company appears twice in the file, so the table
  // ends with one row.
  EXPECT_EQ(Count(), 1);
}

// A BIFF5 template: 8-bit texts in the file's code page (GBK here) arrive as the same text.
TEST_F(ClientCommandsTest, ImportsABiff5Template) {
  // Index 2 is column C (company) and index 3 is column D (province), as in the fixture's Row
  // helper.
  std::vector<std::u16string> row(21);
  row[2] = u"老字号食品厂";
  row[3] = u"广东";
  xls::TXLSWorkbook wb;
  // Code page 936 is the default the writer uses for the BIFF5 file's 8-bit texts.
  wb.SetDefaultCodePage(936);
  xls::TSheet& s = wb.Sheets()[0];
  for (int c = 0; c < 21; ++c)
    s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
  for (int c = 0; c < 21; ++c)
    if (!row[static_cast<size_t>(c)].empty()) s.SetCellText(c, 1, row[static_cast<size_t>(c)]);
  const std::string path = exe_.Dir() + "biff5.xls";
  wb.Filename = xls::Utf8ToUtf16(path);
  // xvExcel50 makes WriteFile produce a BIFF5 workbook.
  wb.SetVersion(xls::xvExcel50);
  wb.WriteFile();
  // The file's CODEPAGE decides, not the importing workbook's default code page (the
  // environment's).
  const TImportOutcome r = Import(dm_, nullptr, path, "李娜");
  EXPECT_EQ(r.result, TCommandResult::Done);
  EXPECT_EQ(Field("cArea", "老字号食品厂"), "广东");
}

// The engine's message reaches the user under a Chinese first line naming the file.
TEST_F(ClientCommandsTest, UnreadableFilesShowTheEngineMessageAndWriteNothing) {
  // The text file fails with the engine's message. For the missing file, only the leading Chinese
  // line is checked.
  test::WriteFile(exe_.Dir() + "not.xls", "this is plain text, not a workbook");
  const std::pair<std::string, std::string> cases[] = {
      {exe_.Dir() + "not.xls", "File is not a Excel Workbook"},
      {exe_.Dir() + "missing.xls", ""},
  };
  for (const auto& [file, message] : cases) {
    dialogs_.errors.clear();
    EXPECT_EQ(Import(dm_, nullptr, file, "张伟").result, TCommandResult::Failed);
    ASSERT_EQ(dialogs_.errors.size(), 1u) << file;
    // rfind with position 0 returning 0 is a starts-with test.
    EXPECT_EQ(dialogs_.errors[0].rfind("无法读取Excel文件:" + file + "\n", 0), 0u)
        << dialogs_.errors[0];
    if (!message.empty()) {
      EXPECT_EQ(dialogs_.errors[0], "无法读取Excel文件:" + file + "\n" + message);
    }
  }
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(Count(), 0);
}

TEST_F(ClientCommandsTest, EmptyCompanySkippedAndAFailingInsertRollsBackTheRun) {
  // The trigger aborts any insert whose company is '坏', so the third template row fails inside the
  // database.
  ASSERT_TRUE(dm_.UpdateSQl("CREATE TRIGGER no_bad BEFORE INSERT ON Client WHEN "
                            "new.cCompany='坏' BEGIN SELECT RAISE(ABORT, 'refused'); END") >= 0);
  std::vector<std::u16string> good(21), bad(21), empty(21);
  good[2] = u"好";
  bad[2] = u"坏";
  empty[3] = u"只有省份";
  // The rows are: good is inserted first, empty has no company and is skipped, and bad fails. A
  // final count of 0 means the good row was rolled back as well.
  const std::string path = WriteTemplate({good, empty, bad});
  EXPECT_EQ(Import(dm_, nullptr, path, "张伟").result, TCommandResult::Failed);
  // The last box holds the failure text, and the first box carries the database error caption.
  EXPECT_EQ(Texts().back(), "导入失败!");
  EXPECT_EQ(dialogs_.boxes.front().caption, "操作数据库失败");
  EXPECT_EQ(Count(), 0);
}

TEST_F(ClientCommandsTest, ExportThenImportSkipsEveryRow) {
  const std::string empty = exe_.Dir() + "empty.xls";
  // With an empty table the export holds only the caption row: LastRow 0 and LastCol 20 as
  // zero-based indexes, which is 21 columns.
  EXPECT_EQ(Export(dm_, nullptr, empty), TCommandResult::Done);
  EXPECT_EQ(dialogs_.plain, std::vector<std::string>{"导出成功!"});
  {
    xls::TXLSWorkbook wb;
    wb.Filename = xls::Utf8ToUtf16(empty);
    wb.ReadFile();
    xls::TSheet& s = wb.Sheets()[0];
    EXPECT_EQ(s.LastRow(), 0);
    EXPECT_EQ(s.LastCol(), 20);
    EXPECT_EQ(s.CellText(2, 0), u"客户名称");
    EXPECT_EQ(wb.Sheets().Count(), 1);
  }

  ASSERT_EQ(Import(dm_, nullptr, Fixture("template_filled.xls"), "张伟").inserted, 3);
  const std::string out = exe_.Dir() + "clients.xls";
  EXPECT_EQ(Export(dm_, nullptr, out), TCommandResult::Done);
  {
    xls::TXLSWorkbook wb;
    wb.Filename = xls::Utf8ToUtf16(out);
    wb.ReadFile();
    xls::TSheet& s = wb.Sheets()[0];
    EXPECT_EQ(s.LastRow(), 3);
    // Column 0 of an exported row is an empty text, and column 1 holds cLastUpdated.
    EXPECT_EQ(s.CellText(0, 1), u"");
    EXPECT_FALSE(s.CellText(1, 1).empty());  // cLastUpdated
  }
  // Column 0 of every data row holds an empty text cell, as an independent reader sees it.
  EXPECT_EQ(test::RunPython("import sys, xlrd\n"
                            "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                            "print([(s.cell_type(r, 0), s.cell_value(r, 0)) for r in (1, 2, 3)])",
                            {QString::fromStdString(out)}),
            "[(1, ''), (1, ''), (1, '')]\n");
  dialogs_.boxes.clear();
  // Re-importing the export finds every company already stored, so nothing is inserted.
  EXPECT_EQ(Import(dm_, nullptr, out, "张伟").result, TCommandResult::Nothing);
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入数据为空或者数据已被过滤!"});
}

TEST_F(ClientCommandsTest, FailedExportShowsTheErrorAndKeepsWhatWasThere) {
  // A directory stands at the export path, so writing the workbook there fails.
  const std::string folder = exe_.Dir() + "folder.xls";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  test::WriteFile(folder + "/inside.txt", "kept");
  EXPECT_EQ(Export(dm_, nullptr, folder), TCommandResult::Failed);
  EXPECT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_TRUE(dialogs_.plain.empty());  // no "导出成功!"
  // The directory's contents are untouched, and no file with .tmp in its name is left in the
  // executable directory.
  EXPECT_EQ(test::ReadFile(folder + "/inside.txt"), "kept");
  EXPECT_EQ(QDir(QString::fromStdString(exe_.Dir())).entryList(QDir::Files).filter(".tmp").size(),
            0);
}

TEST_F(ClientCommandsTest, WindowCommands) {
  TFormMain form;
  form.show();
  // The combo lists the fixture's two users, with none selected at first.
  EXPECT_EQ(form.AdvComboBox1->count(), 2);
  EXPECT_EQ(form.AdvComboBox1->currentIndex(), -1);
  EXPECT_EQ(form.size(), QSize(622, 329));

  // Import with no file asks for a file. With a file but no salesperson, it asks for the
  // salesperson.
  form.RzBitBtn1->click();
  EXPECT_EQ(dialogs_.plain, std::vector<std::string>{"请选择导入文件!"});
  dialogs_.openAnswer = Fixture("template_filled.xls");
  // The edit's button opens the file dialog, which the test answers with openAnswer. The dialog's
  // filter is recorded.
  form.AdvEditBtn1->Button->click();
  EXPECT_EQ(dialogs_.filters.back(), "Excel文件(*.xls;*.xlsx)|*.xls;*.xlsx");
  EXPECT_EQ(form.AdvEditBtn1->Text().toStdString(), dialogs_.openAnswer);
  form.RzBitBtn1->click();
  EXPECT_EQ(dialogs_.plain.back(), "请选择业务员!");
  // Index 1 selects the second user, so the next click imports the three rows.
  form.AdvComboBox1->setCurrentIndex(1);
  form.RzBitBtn1->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入成功3条!"});

  // The export offers and writes only .xls: a name ending in .xlsx is written as .xls.
  dialogs_.saveAnswer = exe_.Dir() + "out.xlsx";
  // RzBitBtn3 runs the export through the save dialog, answered with the .xlsx name.
  form.RzBitBtn3->click();
  EXPECT_EQ(dialogs_.filters.back(), "Excel文件(*.xls)|*.xls");
  EXPECT_EQ(dialogs_.defaultExts.back(), "xls");
  EXPECT_EQ(dialogs_.plain.back(), "导出成功!");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(exe_.Dir() + "out.xls")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dialogs_.saveAnswer)));

  // RzBitBtn2 opens the template file Client.xls in the executable directory.
  form.RzBitBtn2->click();
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>{exe_.Dir() + "Client.xls"});
  // RzBitBtn4 hides the form.
  form.RzBitBtn4->click();
  EXPECT_FALSE(form.isVisible());
}

TEST(ClientTemplate, HoldsTheCaptionsInRowZero) {
  // This test needs no database, only an executable directory to write the template into.
  test::ExeDirFixture exe;
  const std::string path = exe.Dir() + "Client.xls";
  WriteClientTemplate(path);
  xls::TXLSWorkbook wb;
  wb.Filename = xls::Utf8ToUtf16(path);
  wb.ReadFile();
  xls::TSheet& s = wb.Sheets()[0];
  EXPECT_EQ(s.Name(), u"Sheet1");
  EXPECT_EQ(s.LastCol(), 20);
  // Row 0 holds all 21 captions in the order of kClientCaptions.
  for (int c = 0; c < 21; ++c)
    EXPECT_EQ(xls::Utf16ToUtf8(s.CellText(c, 0)), kClientCaptions[static_cast<size_t>(c)]);
}

}  // namespace
}  // namespace app
