// What a new user met: large exports, database errors in the middle of a command, duplicates
// inside one file, unknown salespeople, broken .xlsx files, encrypted workbooks and the command
// line's streams and exit codes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTranslator>

#include "app/command_line.h"
#include "app/translations.h"
#include "client_fixture.h"

namespace app {
namespace {

using test::ClientCommandsTest;
using test::Fixture;

struct CommandRun {
  int status;
  std::string out, err;
};

CommandRun RunCommand(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CommandRun run;
  run.status = RunCommandLine(args);
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

bool Exists(const std::string& path) {
  return QFile::exists(QString::fromStdString(path));
}

// More clients than one sheet holds: the export goes on in Sheet2 with its own caption row, and
// the import reads both sheets back.
TEST_F(ClientCommandsTest, SeventyThousandClientsExportOnTwoSheetsAndImportBack) {
  constexpr int kClients = 70000;
  ASSERT_EQ(dm_.UpdateSQl("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < " +
                          std::to_string(kClients) +
                          ") INSERT INTO Client (cCompany, cArea) SELECT '公司' || i, "
                          "'省' || i FROM n"),
            kClients);
  const std::string path = exe_.Dir() + "all.xls";
  ASSERT_EQ(Export(dm_, nullptr, path), TCommandResult::Done);
  EXPECT_EQ(dialogs_.plain, std::vector<std::string>{"导出成功!"});
  {
    xls::TXLSWorkbook wb;
    wb.Filename = xls::Utf8ToUtf16(path);
    wb.ReadFile();
    ASSERT_EQ(wb.Sheets().Count(), 2);
    xls::TSheet& first = wb.Sheets()[0];
    xls::TSheet& second = wb.Sheets()[1];
    EXPECT_EQ(first.Name(), u"Sheet1");
    EXPECT_EQ(second.Name(), u"Sheet2");
    EXPECT_EQ(first.LastRow(), kClientsPerSheet);
    EXPECT_EQ(second.LastRow(), kClients - kClientsPerSheet);
    for (xls::TSheet* s : {&first, &second})
      for (int c = 0; c < 21; ++c)
        EXPECT_EQ(xls::Utf16ToUtf8(s->CellText(c, 0)), kClientCaptions[static_cast<size_t>(c)]);
    EXPECT_EQ(first.CellText(2, kClientsPerSheet), u"公司65535");
    EXPECT_EQ(second.CellText(2, 1), u"公司65536");
    EXPECT_EQ(second.CellText(3, kClients - kClientsPerSheet), u"省70000");
  }

  ASSERT_GE(dm_.UpdateSQl("delete from Client"), 0);
  dialogs_.boxes.clear();
  const TImportOutcome r = Import(dm_, nullptr, path, "张伟");
  EXPECT_EQ(r.result, TCommandResult::Done);
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入成功70000条!"});
  EXPECT_EQ(Count(), kClients);
  EXPECT_EQ(Field("cArea", "公司65536"), "省65536");
  EXPECT_EQ(Field("cArea", "公司70000"), "省70000");
}

// A later sheet that is not a client list is left out; the first sheet must pass.
TEST_F(ClientCommandsTest, LaterSheetsAreReadWhenTheirHeaderPasses) {
  xls::TXLSWorkbook wb;
  for (int k = 0; k < 3; ++k) {
    xls::TSheet& s = k == 0 ? wb.Sheets()[0] : wb.Sheets().Add();
    if (k == 1) {
      s.SetCellText(0, 0, u"说明");
      s.SetCellText(2, 1, u"不是客户");
      continue;
    }
    for (int c = 0; c < 21; ++c)
      s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
    s.SetCellText(2, 1, k == 0 ? u"甲公司" : u"丙公司");
  }
  const std::string path = exe_.Dir() + "three.xls";
  wb.Filename = xls::Utf8ToUtf16(path);
  wb.WriteFile();
  EXPECT_EQ(Import(dm_, nullptr, path, "张伟").inserted, 2);
  EXPECT_EQ(Count("cCompany in ('甲公司', '丙公司')"), 2);
  EXPECT_EQ(Count("cCompany='不是客户'"), 0);
}

TEST_F(ClientCommandsTest, ExportAfterADatabaseErrorWritesNothing) {
  ASSERT_GE(dm_.UpdateSQl("ALTER TABLE Client RENAME TO ClientOld"), 0);
  const std::string path = exe_.Dir() + "none.xls";
  EXPECT_EQ(Export(dm_, nullptr, path), TCommandResult::Failed);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "操作数据库失败");
  EXPECT_TRUE(dialogs_.plain.empty());  // no "导出成功!"
  EXPECT_FALSE(Exists(path));

  const CommandRun run = RunCommand({"export", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("操作数据库失败"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("导出成功!"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(path));
}

// Duplicates inside one file are filtered: the first row of a company is inserted, later ones
// count as filtered.
TEST_F(ClientCommandsTest, DuplicatesInOneFileAreFiltered) {
  ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany) values ('已有')"), 1);
  const std::string dupes = WriteTemplate(
      {Row(u"甲", u"第一"), Row(u"乙"), Row(u"甲", u"第二"), Row(u"已有"), Row(u"甲")}, "d.xls");
  EXPECT_EQ(Import(dm_, nullptr, dupes, "张伟").inserted, 2);
  EXPECT_EQ(Texts(), std::vector<std::string>{"导入成功2条!"});
  EXPECT_EQ(Count("cCompany='甲'"), 1);
  EXPECT_EQ(Field("cArea", "甲"), "第一");
  EXPECT_EQ(Count(), 3);
}

// On the database file and through ODBC (where SQL Server's errors arrive): a file whose rows
// are all duplicates imports nothing, and the first database error ends the import with one
// error box and one "导入失败!" instead of a box per row.
TEST_F(ClientCommandsTest, DatabaseErrorsEndTheImportOnceOnBothRoutes) {
  for (const bool odbc : {false, true}) {
    SCOPED_TRACE(odbc ? "ODBC" : "database file");
    const std::string name = odbc ? "odbc.db" : "file.db";
    test::CreateDatabase(exe_.Dir() + name);
    TDbTarget target =
        TargetFromConnectionData(BuildConnectionData(2, name, "", "", "", exe_.Dir()));
    if (odbc) {
      if (!QSqlDatabase::isDriverAvailable("QODBC")) continue;
      target.driver = "QODBC";
      target.databaseName =
          "DRIVER={SQLite3};Database=" + OdbcValue(QString::fromStdString(exe_.Dir() + name));
    }
    ASSERT_TRUE(dm_.Connect(target));
    ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany) values ('已有'), ('丁')"), 2);
    dialogs_.boxes.clear();
    const std::string again = WriteTemplate({Row(u"已有"), Row(u"丁"), Row(u"丁")}, "again.xls");
    EXPECT_EQ(Import(dm_, nullptr, again, "张伟").result, TCommandResult::Nothing);
    EXPECT_EQ(Texts(), std::vector<std::string>{"导入数据为空或者数据已被过滤!"});

    ASSERT_GE(dm_.UpdateSQl("ALTER TABLE Client RENAME TO ClientOld"), 0);
    dialogs_.boxes.clear();
    std::vector<std::vector<std::u16string>> rows;
    for (const char16_t* c : {u"一", u"二", u"三", u"四", u"五", u"六"}) rows.push_back(Row(c));
    const std::string many = WriteTemplate(rows, "many.xls");
    EXPECT_EQ(Import(dm_, nullptr, many, "张伟").result, TCommandResult::Failed);
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[0].caption, "操作数据库失败");
    EXPECT_EQ(dialogs_.boxes[1].text, "导入失败!");
    std::string n;
    dm_.GetString("select count(*) from ClientOld", n);
    EXPECT_EQ(n, "2");
  }
}

TEST_F(ClientCommandsTest, CommandLineTakesOnlyKnownSalespeople) {
  const std::string file = Fixture("template_filled.xls");
  struct Case {
    const char* salesperson;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"王五", 2, "", "请选择业务员!\n"},
      {"张伟' or '1'='1", 2, "", "请选择业务员!\n"},
      {"张伟 ", 2, "", "请选择业务员!\n"},
      // The fixture has one row with values but no company: the summary line counts it.
      {"张伟", 0,
       "导入成功3条!\n跳过1行: 数据库中已存在0行, 文件中重复0行, 客户名称为空1行, 值超长0行\n", ""},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunCommand({"import", file, "--salesperson", c.salesperson});
    EXPECT_EQ(run.status, c.status) << c.salesperson;
    EXPECT_EQ(run.out, c.out) << c.salesperson;
    EXPECT_EQ(run.err, c.err) << c.salesperson;
  }
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Count("cUser='张伟'"), 3);
}

TEST_F(ClientCommandsTest, BrokenXlsxFilesFailAndExportsEndInXls) {
  // A ZIP signature with nothing behind it: the read error, and nothing imported.
  test::WriteFile(exe_.Dir() + "book.xlsx", std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "rest");
  EXPECT_EQ(Import(dm_, nullptr, exe_.Dir() + "book.xlsx", "张伟").result, TCommandResult::Failed);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].rfind("无法读取Excel文件:" + exe_.Dir() + "book.xlsx\n", 0), 0u);
  EXPECT_TRUE(Texts().empty());

  // A workbook of the old format under an .xlsx name is read as what it is.
  QFile::copy(QString::fromStdString(Fixture("template_filled.xls")),
              QString::fromStdString(exe_.Dir() + "old.xlsx"));
  EXPECT_EQ(Import(dm_, nullptr, exe_.Dir() + "old.xlsx", "张伟").inserted, 3);

  const std::pair<std::string, std::string> names[] = {
      {"a.xls", "a.xls"},       {"a.XLS", "a.XLS"},
      {"a.xlsx", "a.xls"},      {"a.XLSX", "a.XLS"},
      {"a", "a.xls"},           {"a.csv", "a.csv.xls"},
      {"v1.2/a", "v1.2/a.xls"}, {"a.xlsxx", "a.xlsxx.xls"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(XlsFileName(in), out) << in;

  const CommandRun run = RunCommand({"export", exe_.Dir() + "cl.xlsx"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "导出成功!\n");
  EXPECT_TRUE(Exists(exe_.Dir() + "cl.xls"));
  EXPECT_FALSE(Exists(exe_.Dir() + "cl.xlsx"));
}

TEST_F(ClientCommandsTest, EncryptedWorkbooksAskForThePassword) {
  const std::string path =
      WriteTemplate({Row(u"加密甲", u"浙江"), Row(u"加密乙")}, "secret.xls", u"密码 secret");
  struct Case {
    std::optional<std::string> answer;
    TCommandResult result;
    std::string engineMessage;  // after the Chinese first line
  } cases[] = {
      {std::nullopt, TCommandResult::Failed, "Password is missing."},
      {"wrong", TCommandResult::Failed, "Invalid password"},
      {"密码 secret", TCommandResult::Done, ""},
  };
  for (const Case& c : cases) {
    dialogs_.errors.clear();
    dialogs_.passwordAsked.clear();
    dialogs_.passwordAnswer = c.answer;
    EXPECT_EQ(Import(dm_, nullptr, path, "张伟").result, c.result);
    EXPECT_EQ(dialogs_.passwordAsked, std::vector<std::string>{path});
    if (c.engineMessage.empty()) {
      EXPECT_TRUE(dialogs_.errors.empty());
    } else {
      ASSERT_EQ(dialogs_.errors.size(), 1u);
      EXPECT_EQ(dialogs_.errors[0].rfind("无法读取Excel文件:" + path + "\n", 0), 0u);
      EXPECT_NE(dialogs_.errors[0].find(c.engineMessage), std::string::npos) << dialogs_.errors[0];
    }
  }
  EXPECT_EQ(Field("cArea", "加密甲"), "浙江");

  ASSERT_GE(dm_.UpdateSQl("delete from Client"), 0);
  CommandRun run = RunCommand({"import", path, "--salesperson", "李娜"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("无法读取Excel文件:" + path + "\n", 0), 0u) << run.err;
  run = RunCommand({"import", path, "--salesperson", "李娜", "--password", "密码 secret"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "导入成功2条!\n");
  EXPECT_EQ(Count("cUser='李娜'"), 2);
}

// Success messages go to standard output; rejections, failures and usage errors to standard
// error, with exit status 2 for rejected input and 1 for a failure.
TEST_F(ClientCommandsTest, CommandLineStreamsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool outEmpty, errEmpty;
    std::string expected;  // found in standard output when the status is 0, else in standard error
  } cases[] = {
      {{"--help"}, 0, false, true, "Usage:"},
      {{"bogus"}, 2, true, false, "Usage:"},
      {{"import", Fixture("template_22_columns.xls"), "--salesperson", "张伟"},
       2,
       true,
       false,
       "Excel列数[22]和导入模板列数[21]不一致!"},
      {{"import", exe_.Dir() + "missing.xls", "--salesperson", "张伟"},
       1,
       true,
       false,
       "无法读取Excel文件:"},
      {{"import", "", "--salesperson", "张伟"}, 2, true, false, "请选择导入文件!"},
      {{"template"}, 0, false, true, "Client.xls"},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunCommand(c.args);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.empty(), c.outEmpty) << run.out;
    EXPECT_EQ(run.err.empty(), c.errEmpty) << run.err;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.expected), std::string::npos);
  }
  EXPECT_EQ(Count(), 0);
}

// Qt's standard buttons read in Chinese whatever the system language.
TEST(QtTranslations, StandardButtonsInChinese) {
  struct Case {
    const char* locale;
    QString ok, cancel;
  } cases[] = {
      {"en_US", QStringLiteral("确定"), QStringLiteral("取消")},
      {"zh_CN", QStringLiteral("确定"), QStringLiteral("取消")},
      {"zh_TW", QStringLiteral("確定"), QStringLiteral("取消")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance(), QLocale(c.locale)))
        << "Qt's translations (qt6-translations-l10n) missing";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), c.ok) << c.locale;
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), c.cancel) << c.locale;
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
}

}  // namespace
}  // namespace app
