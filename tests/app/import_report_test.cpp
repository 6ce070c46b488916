// The rows an import leaves out (table, CSV, summary line) and the progress of imports and
// exports: the window's dialog, the terminal's line, and a stop in the middle.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>

#include "app/command_line.h"
#include "app/form_main.h"
#include "app/import_report_dialog.h"
#include "app/progress.h"
#include "app/progress_dialog.h"
#include "client_fixture.h"

namespace app {
namespace {

using test::ClientCommandsTest;

// A template of two client sheets, one row of each reason to leave a row out, and two new ones.
class ImportReportTest : public ClientCommandsTest {
 protected:
  // Writes two.xls and inserts 已有 into Client, so that the file holds exactly one row for each
  // reason a row can be left out, plus two rows that insert. It returns the file's path. The cells
  // are set by column, then row. Row 1 holds the captions, so the report's row number is the cell
  // row plus one: for example, SetCellText(2, 2, …) appears as row 3.
  std::string TwoSheets() {
    xls::TXLSWorkbook wb;
    auto captions = [](xls::TSheet& s) {
      for (int c = 0; c < 21; ++c)
        s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
    };
    xls::TSheet& first = wb.Sheets()[0];
    captions(first);
    first.SetCellText(2, 1, u"新甲");      // row 2: inserted
    first.SetCellText(2, 2, u"已有");      // row 3: in the table
    // Only column 3 is filled, so this row counts as a row without a company rather than as an
    // empty row.
    first.SetCellText(3, 3, u"只有省份");  // row 4: no company
    // Cell row 4 (report row 5) is left blank. The expected CSV has no line for it, so fully blank
    // rows are passed over silently.
    first.SetCellText(2, 5, u"新乙");      // row 5 empty (not reported), row 6 inserted
    xls::TSheet& second = wb.Sheets().Add();
    second.SetName(u"第二页");
    captions(second);
    second.SetCellText(2, 1, u"新甲");         // row 2: repeats Sheet1 row 2
    // The comma and the quotes force the CSV writer to quote this field and double the inner
    // quotes, as the expected line shows.
    second.SetCellText(2, 2, u"长,\"引号\"");  // row 3: an address of 256 characters
    // Column 5 gets 256 characters, one past the 255 allowed. The first test checks that 255 still
    // fits.
    second.SetCellText(5, 2, std::u16string(256, u'路'));
    const std::string path = exe_.Dir() + "two.xls";
    wb.Filename = xls::Utf8ToUtf16(path);
    wb.WriteFile();
    // The insert runs after the file is written and changes one row. That is the row Sheet1 row 3
    // collides with.
    EXPECT_EQ(dm_.UpdateSQl("insert into Client (cCompany) values ('已有')"), 1);
    return path;
  }

  // Built once and shared by the table, command-line and window tests. It has a header line, then
  // one line per skipped row in sheet-then-row order, each ending in CRLF.
  static const std::string& ExpectedCsv() {
    static const std::string csv =
        "\xEF\xBB\xBF"
        "工作表,行号,客户名称,原因\r\n"
        "Sheet1,3,已有,数据库中已存在\r\n"
        "Sheet1,4,,客户名称为空\r\n"
        "第二页,2,新甲,与[Sheet1]第2行重复\r\n"
        "第二页,3,\"长,\"\"引号\"\"\",[详细地址]超过255个字符\r\n";
    return csv;
  }
};

TEST_F(ImportReportTest, EachReasonGivesOneLineWithItsSheetAndRow) {
  const TImportOutcome r = Import(dm_, nullptr, TwoSheets(), "张伟");
  EXPECT_EQ(r.result, TCommandResult::Done);
  EXPECT_EQ(r.inserted, 2);
  // The last message shown counts only the inserted rows, not the skipped ones.
  EXPECT_EQ(Texts().back(), "导入成功2条!");
  // The two inserted rows plus the 已有 row already in the table give 3.
  EXPECT_EQ(Count(), 3);
  ASSERT_EQ(r.skipped.size(), 4u);
  EXPECT_EQ(SkipReportCsv(r.skipped), ExpectedCsv());
  // The summary lists its counts in a fixed order: already in the database, repeated in the file,
  // no company, value too long.
  EXPECT_EQ(SkipSummary(r.skipped),
            "跳过4行: 数据库中已存在1行, 文件中重复1行, 客户名称为空1行, 值超长1行");
  // 255 characters still fit.
  std::vector<std::u16string> row(21);
  row[2] = u"刚好";
  row[5] = std::u16string(255, u'路');
  // A single-sheet template whose column 5 is exactly 255 characters inserts its row and reports
  // nothing.
  const TImportOutcome fits = Import(dm_, nullptr, WriteTemplate({row}, "fits.xls"), "张伟");
  EXPECT_EQ(fits.inserted, 1);
  EXPECT_TRUE(fits.skipped.empty());
}

TEST_F(ImportReportTest, CommandLineWritesTheReportAndCountsEachReason) {
  const std::string file = TwoSheets();
  const std::string csv = exe_.Dir() + "report.csv";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = RunCommandLine({"import", file, "--salesperson", "张伟", "--report", csv});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "导入成功2条!\n跳过4行: 数据库中已存在1行, 文件中重复1行, 客户名称为空1行, "
            "值超长1行\n");
  EXPECT_EQ(err, "");  // standard error is no terminal here: no progress line
  EXPECT_EQ(test::ReadFile(csv), ExpectedCsv());

  // Every row skipped the second time: the report still lists them, the status is 0.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // On the second run, the rows inserted the first time are in the table. Sheet1 rows 2 and 6 and
  // the second sheet's row 2 are reported as already in the database, even where a row also
  // repeats an earlier one. So the database check wins over the in-file repeat check.
  EXPECT_EQ(RunCommandLine({"import", file, "--salesperson", "张伟", "--report", csv, "--quiet"}),
            0);
  // These calls only end the capture started above. The text of the quiet run is not checked.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::ReadFile(csv),
            "\xEF\xBB\xBF"
            "工作表,行号,客户名称,原因\r\n"
            "Sheet1,2,新甲,数据库中已存在\r\n"
            "Sheet1,3,已有,数据库中已存在\r\n"
            "Sheet1,4,,客户名称为空\r\n"
            "Sheet1,6,新乙,数据库中已存在\r\n"
            "第二页,2,新甲,数据库中已存在\r\n"
            "第二页,3,\"长,\"\"引号\"\"\",[详细地址]超过255个字符\r\n");
}

TEST_F(ImportReportTest, WindowShowsTheTableAndSavesIt) {
  const std::string file = TwoSheets();
  TFormMain form;
  form.show();
  form.AdvComboBox1->setCurrentIndex(0);
  dialogs_.openAnswer = file;
  // Clicking the button inside the edit field asks for a file, which FakeDialogs answers with
  // openAnswer.
  form.AdvEditBtn1->Button->click();
  const std::string csv = exe_.Dir() + "saved.csv";
  dialogs_.saveAnswer = csv;
  std::vector<std::vector<std::string>> shown;
  // Runs when the report dialog is shown modally. It copies every cell of its table, then presses
  // save, whose file question is answered with saveAnswer. Any other dialog is left alone.
  dialogs_.onModal = [&](QDialog* d) {
    auto* report = dynamic_cast<TImportReportDialog*>(d);
    if (!report) return 0;
    for (int r = 0; r < report->Table->rowCount(); ++r) {
      shown.emplace_back();
      for (int c = 0; c < report->Table->columnCount(); ++c)
        shown.back().push_back(report->Table->item(r, c)->text().toStdString());
    }
    EXPECT_EQ(report->SaveButton->text().toStdString(), "保存为CSV…");
    report->SaveButton->click();
    return 0;
  };
  // Starts the import. Its report dialog is the only modal one expected.
  form.RzBitBtn1->click();
  EXPECT_EQ(Texts().back(), "导入成功2条!");
  EXPECT_EQ(dialogs_.modalShown, std::vector<std::string>{"未导入的行"});
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2], (std::vector<std::string>{"第二页", "2", "新甲", "与[Sheet1]第2行重复"}));
  // The save dialog's filter has the form "description|pattern".
  EXPECT_EQ(dialogs_.filters.back(), "CSV文件(*.csv)|*.csv");
  EXPECT_EQ(test::ReadFile(csv), ExpectedCsv());
}

// A progress display that records every stage and stops the command at one step of one stage.
class StopAt : public TProgress {
 public:
  StopAt(std::string stage, int64_t at) : stage_(std::move(stage)), at_(at) {}
  void Begin(const std::string& label, int64_t total, TStepUnit) override {
    stages.push_back(label);
    totals.push_back(total);
  }
  // Returns false, which stops the command, once the current stage is the chosen one and done has
  // reached at_. With an empty stage_ and no stage labelled "", it never stops.
  bool Advance(int64_t done) override { return !(stages.back() == stage_ && done >= at_); }
  // Counted so the tests can check that Finish runs exactly once, including after a stop.
  void Finish() override { ++finished; }
  std::vector<std::string> stages;
  std::vector<int64_t> totals;
  int finished = 0;

 private:
  std::string stage_;
  int64_t at_;
};

// Builds n rows of 21 empty cells with only the company column set. For example, n = 3 and prefix
// 客户 give 客户0, 客户1, 客户2.
std::vector<std::vector<std::u16string>> Clients(int n, const std::u16string& prefix) {
  std::vector<std::vector<std::u16string>> rows;
  for (int i = 0; i < n; ++i) {
    std::vector<std::u16string> row(21);
    row[2] = prefix + xls::Utf8ToUtf16(std::to_string(i));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ClientCommandsTest, AStoppedImportLeavesTheDatabaseAsItWas) {
  ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany) values ('已有')"), 1);
  const std::string file = WriteTemplate(Clients(40, u"客户"));
  // Step 20 lies in the middle of each stage: 20 of the 100 percent while reading the file, and 20
  // of the 40 rows while checking and writing. Count() staying at 1 shows that rows written before
  // a stop in the writing stage are not kept.
  for (const char* stage : {"读取文件", "检查数据", "写入数据库"}) {
    // Cleared so that the message of the previous stop does not remain in the list that Texts() is
    // compared with.
    dialogs_.boxes.clear();
    StopAt progress(stage, 20);
    const TImportOutcome r =
        Import(dm_, nullptr, file, "张伟", xls::TLocaleSettings::Process(), &progress);
    EXPECT_EQ(r.result, TCommandResult::Cancelled) << stage;
    EXPECT_EQ(Texts(), std::vector<std::string>{"导入已取消,数据库未改变!"}) << stage;
    EXPECT_EQ(progress.stages.back(), stage);
    EXPECT_EQ(progress.finished, 1);
    EXPECT_EQ(Count(), 1) << stage;
  }
  // Not stopped: the stages in order, with the rows of the file and the rows to insert.
  StopAt none("", 0);
  EXPECT_EQ(Import(dm_, nullptr, file, "张伟", xls::TLocaleSettings::Process(), &none).inserted,
            40);
  EXPECT_EQ(none.stages, (std::vector<std::string>{"读取文件", "检查数据", "写入数据库"}));
  // Reading the file is counted in percent (total 100), while checking and writing are counted in
  // rows (40 each).
  EXPECT_EQ(none.totals, (std::vector<int64_t>{100, 40, 40}));
  EXPECT_EQ(Count(), 41);
}

TEST_F(ClientCommandsTest, AStoppedExportWritesNoFileAndKeepsTheOldOne) {
  // The recursive query inserts 3000 rows, named 公司1 to 公司3000, so that the reading stage has
  // enough rows to stop halfway.
  ASSERT_EQ(dm_.UpdateSQl("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < 3000) INSERT INTO Client (cCompany) SELECT '公司' || i FROM n"),
            3000);
  const std::string fresh = exe_.Dir() + "fresh.xls";
  const std::string old = exe_.Dir() + "old.xls";
  test::WriteFile(old, "the earlier export");
  for (const char* stage : {"读取数据库", "写入文件"}) {
    // Each stop is tried on a path with no file and on a path holding an earlier export.
    // Afterwards the first must still not exist and the second must be unchanged.
    for (const std::string& path : {fresh, old}) {
      dialogs_.plain.clear();
      // Halfway in each stage: 50 of the 100 percent while writing the file, and 1500 of the 3000
      // rows while reading the database.
      StopAt progress(stage, stage == std::string("写入文件") ? 50 : 1500);
      EXPECT_EQ(Export(dm_, nullptr, path, &progress), TCommandResult::Cancelled) << stage;
      EXPECT_EQ(dialogs_.plain, std::vector<std::string>{"导出已取消,未写入文件!"});
      EXPECT_EQ(progress.stages.back(), stage);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fresh))) << stage;
    EXPECT_EQ(test::ReadFile(old), "the earlier export") << stage;
  }
  // No temporary file is left beside them.
  EXPECT_EQ(QDir(QString::fromStdString(exe_.Dir())).entryList({"*.tmp"}, QDir::Files).size(), 0);
  StopAt none("", 0);
  EXPECT_EQ(Export(dm_, nullptr, fresh, &none), TCommandResult::Done);
  // Reading the database is counted in rows (3000), and writing the file in percent (100).
  EXPECT_EQ(none.totals, (std::vector<int64_t>{3000, 100}));
}

// The window's dialog: it appears, its value only grows within a stage and reaches the total.
class ObservedDialog : public TQtProgress {
 public:
  using TQtProgress::TQtProgress;
  struct Seen {
    std::string label;
    bool visible;
    int value, maximum;
    std::string shown;  // the bar's text
  };
  // The base Advance runs first, so each snapshot shows the dialog after the step. Its answer is
  // passed on unchanged.
  bool Advance(int64_t done) override {
    const bool go = TQtProgress::Advance(done);
    // The bar is looked up among the dialog's children to read the text it displays.
    const QProgressBar* bar = Dialog()->findChild<QProgressBar*>();
    seen.push_back({Dialog()->labelText().toStdString(), Dialog()->isVisible(), Dialog()->value(),
                    Dialog()->maximum(), bar->text().toStdString()});
    return go;
  }
  std::vector<Seen> seen;
};

TEST_F(ClientCommandsTest, ProgressDialogGrowsToTheTotalOfEachStage) {
  const std::string file = WriteTemplate(Clients(600, u"客户"));
  QWidget owner;
  owner.show();
  // The owner is shown so that the dialog's visibility can be observed.
  ObservedDialog progress(&owner, 0);
  EXPECT_EQ(Import(dm_, &owner, file, "张伟", xls::TLocaleSettings::Process(), &progress).inserted,
            600);
  // Dialog() returns null once the import has finished.
  EXPECT_EQ(progress.Dialog(), nullptr);  // closed at the end
  for (const char* stage : {"读取文件", "检查数据", "写入数据库"}) {
    std::vector<ObservedDialog::Seen> in;
    for (const auto& s : progress.seen)
      if (s.label == stage) in.push_back(s);
    ASSERT_FALSE(in.empty()) << stage;
    // The file stage is measured in percent, so its total is 100. The row stages total the 600
    // rows.
    const int total = stage == std::string("读取文件") ? 100 : 600;
    EXPECT_TRUE(in.back().visible) << stage;
    EXPECT_EQ(in.back().maximum, total) << stage;
    EXPECT_EQ(in.back().value, total) << stage;
    // A percent stage displays its value with %, and a row stage displays done/total.
    EXPECT_EQ(in.back().shown, total == 100 ? "100%" : "600/600") << stage;
    int distinct = 0;
    // Within a stage, the value must never fall. distinct counts how often it changed, and a row
    // stage must change more than 10 times, so the dialog follows the rows rather than jumping to
    // the end.
    for (size_t i = 1; i < in.size(); ++i) {
      EXPECT_GE(in[i].value, in[i - 1].value) << stage;
      distinct += in[i].value != in[i - 1].value;
    }
    if (total == 600) {
      EXPECT_GT(distinct, 10) << stage;  // it moves along the rows
    }
  }

  // The cancel button stops the command.
  ASSERT_EQ(dm_.UpdateSQl("delete from Client"), 600);
  struct Pressing : ObservedDialog {
    using ObservedDialog::ObservedDialog;
    // Presses the dialog's push button at row 300 of the writing stage, before delegating, so the
    // step that follows reports the cancel.
    bool Advance(int64_t done) override {
      if (Dialog()->labelText() == QStringLiteral("写入数据库") && done == 300)
        Dialog()->findChild<QPushButton*>()->click();
      return ObservedDialog::Advance(done);
    }
  } pressing(&owner, 0);
  EXPECT_EQ(Import(dm_, &owner, file, "张伟", xls::TLocaleSettings::Process(), &pressing).result,
            TCommandResult::Cancelled);
  EXPECT_EQ(Count(), 0);
}

TEST(TerminalProgress, OneLineRewrittenInPlaceOrNothing) {
  for (bool shown : {true, false}) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The second argument chooses whether anything is drawn. With false, the file must stay empty.
    TTerminalProgress p(f, shown);
    p.Begin("检查数据", 400);
    for (int i = 1; i <= 400; ++i) EXPECT_TRUE(p.Advance(i));
    p.Begin("写入文件", 100, TStepUnit::Percent);
    EXPECT_TRUE(p.Advance(100));
    p.Finish();
    // ftell gives the bytes written since the temporary file opened. The file is rewound and read
    // back in one piece, and the read is skipped when nothing was written.
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    if (!text.empty()) {
      ASSERT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    }
    std::fclose(f);
    if (!shown) {
      EXPECT_EQ(text, "");
      continue;
    }
    // One redraw per percent (0 to 100 of the rows, 0 and 100 of the file), each starting with a
    // carriage return; one final newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 103);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // After 400/400 (100%), the next stage's first draw at 0% follows directly. Each draw ends
    // with the terminal escape that erases the rest of the line.
    EXPECT_NE(text.find("\r检查数据 400/400 (100%)\x1b[K\r写入文件 0%\x1b[K"), std::string::npos);
    const std::string last = "\r写入文件 100%\x1b[K\n";
    // Finish ends the line with the only newline.
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
  }
}

}  // namespace
}  // namespace app
