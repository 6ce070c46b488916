/*
 * Checks the data module's query, update, transaction, serial-number, identity, refresh and
 * combo-box methods against a freshly created SQLite file. Each test runs twice: once through the
 * Qt SQLite driver and once through ODBC with the SQLite ODBC driver. The fixture creates the
 * file, connects the module and replaces message boxes with a recorder, so tests can check both
 * return values and the boxes a user would see. Data written by one call is checked by later reads
 * through the same module, mostly via the Count helper. Failing calls are expected to give neutral
 * results (false, 0, empty text or lists) with at most one box each.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include "app/data_module.h"
#include "test_support.h"

namespace app {
namespace {

// The data module's methods run once on the SQLite driver and once through ODBC (SQLite ODBC
// driver on the same kind of file), the path SQL Server takes.
enum class Route { Sqlite, Odbc };

// Parameterised over Route, so every TEST_P runs once per route. On the ODBC route a missing
// driver skips the test instead of failing it.
class DataModuleTest : public ::testing::TestWithParam<Route> {
 protected:
  // The SQLite route passes only the relative name "data.db" plus the directory. The ODBC route
  // needs the absolute path inside a connection string.
  void SetUp() override {
    path_ = exe_.Dir() + "data.db";
    // The script creates only serial and inserts into [user] without creating it, so it relies on
    // the helper's own schema to provide [user] and the Client table the tests use.
    test::CreateDatabase(path_,
                         "CREATE TABLE serial (code TEXT);"
                         "INSERT INTO [user] (uName) VALUES ('张伟'), ('李娜');");
    TDbTarget target;
    if (GetParam() == Route::Sqlite) {
      // The target comes from the same connection data the application builds, rather than being
      // filled in field by field.
      TConnectionData data = BuildConnectionData(2, "data.db", "", "", "", exe_.Dir());
      target = TargetFromConnectionData(data);
    } else {
      if (!QSqlDatabase::isDriverAvailable("QODBC")) GTEST_SKIP() << "Qt ODBC driver missing";
      target.driver = "QODBC";
      target.databaseName = "DRIVER={SQLite3};Database=" + OdbcValue(QString::fromStdString(path_));
      target.dialect = TDialect::SQLite;
    }
    // On the ODBC route a failed connect is taken to mean the SQLite ODBC driver is absent, so the
    // test is skipped. On the SQLite route it is a real failure.
    if (!dm_.Connect(target)) {
      if (GetParam() == Route::Odbc) GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) missing";
      FAIL() << "cannot connect";
    }
  }

  // Reads one scalar through GetString and parses it. std::stoi throws on an empty string, so the
  // query must return a row holding a number.
  int Count(const std::string& sql) {
    std::string n;
    dm_.GetString(sql, n);
    return std::stoi(n);
  }

  // Declared before exe_ and dm_, so it is constructed first and destroyed last, after the module.
  test::FakeDialogs dialogs_;
  test::ExeDirFixture exe_;
  std::string path_;
  TDataModule1 dm_;
};

TEST_P(DataModuleTest, QueriesIntoRowLists) {
  // UpdateSQl returns the affected row count: 1 for a single-row insert.
  ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany, cArea, cZip) values ('甲', NULL, 'z1')"),
            1);
  ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany, cArea) values ('乙', '江苏')"), 1);

  // Returns one entry per row: the string is the row's zero-based index as text, and the object is
  // the row's column list as name/value pairs.
  auto rows = dm_.GetCommonList("select * from client order by cId");
  ASSERT_EQ(rows->Count(), 2u);
  EXPECT_EQ(rows->Strings(0), "0");
  EXPECT_EQ(rows->Strings(1), "1");
  const TStringList* first = rows->Objects(0);
  EXPECT_EQ(first->Count(), 24u);  // every column of the table
  EXPECT_EQ(first->Names(0), "cId");
  // Values matches the field name regardless of case, so CCOMPANY finds cCompany.
  EXPECT_EQ(first->Values("CCOMPANY"), "甲");
  EXPECT_EQ(first->Values("cArea"), "");  // NULL
  EXPECT_EQ(first->Values("cZip"), "z1");
  EXPECT_EQ(first->Values("noSuchField"), "");
  EXPECT_EQ(rows->Objects(1)->Values("cArea"), "江苏");

  // An empty result gives an empty list, not a null pointer.
  EXPECT_EQ(dm_.GetCommonList("select * from client where 1=0")->Count(), 0u);
  // GetList gives plain values in query order, without the name= prefix that GetCommonInfo adds.
  EXPECT_EQ(dm_.GetList("select cCompany from client order by cId")->Texts(),
            (std::vector<std::string>{"甲", "乙"}));
  std::string s = "stale";
  // A query with no row overwrites the output with an empty string instead of leaving "stale".
  dm_.GetString("select cCompany from client where cCompany='无'", s);
  EXPECT_EQ(s, "");
  // Only the first row is taken, as one name=value entry per column, so the second client never
  // appears.
  EXPECT_EQ(dm_.GetCommonInfo("select cCompany, cZip from client order by cId")->Texts(),
            (std::vector<std::string>{"cCompany=甲", "cZip=z1"}));
  EXPECT_TRUE(dm_.GetCommonInfo("select * from client where 1=0")->Empty());
  EXPECT_TRUE(dm_.IsExitSQl("select  1 from Client where cCompany='甲' "));
  EXPECT_FALSE(dm_.IsExitSQl("select  1 from Client where cCompany='丙' "));
  // The unrestricted update touches both rows, hence 2.
  EXPECT_EQ(dm_.UpdateSQl("update client set cZip='x'"), 2);
  EXPECT_TRUE(dialogs_.boxes.empty());
}

// Each failing call shows one box and returns the neutral value of its type: false, 0, an empty
// list or an empty string.
TEST_P(DataModuleTest, ErrorsShowTheBoxAndGiveNeutralResults) {
  EXPECT_FALSE(dm_.IsExitSQl("selec nothing frm"));
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "操作数据库失败");
  EXPECT_EQ(dialogs_.boxes[0].icon, TMsgIcon::Question);
  EXPECT_FALSE(dialogs_.boxes[0].text.empty());
  EXPECT_EQ(dm_.UpdateSQl("update nowhere set a=1"), 0);
  EXPECT_TRUE(dm_.GetCommonList("select * from nowhere")->Empty());
  std::string s = "stale";
  dm_.GetString("select x from nowhere", s);
  EXPECT_EQ(s, "");
  // Four boxes in total, one each from IsExitSQl, UpdateSQl, GetCommonList and GetString.
  EXPECT_EQ(dialogs_.boxes.size(), 4u);
  // Failure here is reported as 0, and the box carries a different caption from the other methods.
  EXPECT_EQ(dm_.InsertSqlByAccess("insert into nowhere values (1)"), 0);
  EXPECT_EQ(dialogs_.boxes.back().caption, "提示");
}

TEST_P(DataModuleTest, UpdateSQlListCommitsAllOrNothing) {
  TStringList ok;
  ok.Add("insert into Client (cCompany) values ('a')");
  ok.Add("update Client set cZip='1' where cCompany='nobody'");  // changes no row
  // With check flag 0, a statement that changes no row is accepted, so the insert commits and the
  // list returns 1.
  EXPECT_EQ(dm_.UpdateSQlList(ok, 0), 1);
  EXPECT_EQ(Count("select count(*) from Client"), 1);

  TStringList checked;
  checked.Add("insert into Client (cCompany) values ('b')");
  checked.Add("update Client set cZip='1' where cCompany='nobody'");
  checked.Add("insert into Client (cCompany) values ('c')");
  // With flag 1, the zero-row update aborts the list: 0 is returned, the box text ends with that
  // statement, and nothing from the list remains.
  EXPECT_EQ(dm_.UpdateSQlList(checked, 1), 0);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text,
            "事务执行失败!update Client set cZip='1' where cCompany='nobody'");
  EXPECT_EQ(Count("select count(*) from Client"), 1);  // 'b' rolled back

  TStringList failing;
  failing.Add("insert into Client (cCompany) values ('d')");
  failing.Add("insert into nowhere values (1)");
  // A database error fails the list even with checking off, and the insert of 'd' is rolled back.
  EXPECT_EQ(dm_.UpdateSQlList(failing, 0), 0);
  EXPECT_EQ(Count("select count(*) from Client"), 1);

  // An empty list counts as success and returns 1.
  EXPECT_EQ(dm_.UpdateSQlList(TStringList(), 1), 1);
}

// Rows inserted through one prepared statement with bound texts, and read back as texts, on
// both routes: quotes, empty texts and wide characters arrive as given, a stop rolls every row
// back, a database error shows one box, and a field the result lacks reads as empty text.
TEST_P(DataModuleTest, BoundRowsInsertAllOrNothingAndReadBackAsTexts) {
  // Each value would break SQL built by string concatenation: quotes, a semicolon followed by a
  // second statement, a character outside the basic plane, and an empty area.
  const std::vector<std::vector<std::string>> rows = {
      {"O'Brien \"甲\"", ""}, {"乙; drop table Client", "江苏"}, {"😀 丙", "z"}};
  // Called with a row index to fill that row's bound texts. assign replaces whatever the previous
  // row left in the vector.
  auto fill = [&rows](size_t row, TBoundTexts& texts) {
    texts.assign(rows[row].begin(), rows[row].end());
  };
  const std::string insert = "insert into Client (cCompany, cArea) values (?, ?)";

  // The continue callback gets the number of rows done and returns false once it reaches 2.
  // UpdateSQlRows then returns -1 and rolls back the rows already inserted. No box is shown,
  // because a stop is not an error.
  EXPECT_EQ(dm_.UpdateSQlRows(insert, rows.size(), fill, [](size_t done) { return done < 2; }), -1);
  EXPECT_EQ(Count("select count(*) from Client"), 0);
  EXPECT_TRUE(dialogs_.boxes.empty());

  // Every row is accepted: the result is 1 and all three rows are stored.
  EXPECT_EQ(dm_.UpdateSQlRows(insert, rows.size(), fill, [](size_t) { return true; }), 1);
  EXPECT_EQ(Count("select count(*) from Client"), 3);
  EXPECT_EQ(Count("select count(*) from Client where cArea = ''"), 1);  // empty, not NULL

  std::vector<std::vector<std::u16string>> read;
  // Fields come back in the order requested, not the query's column order. Names match regardless
  // of case, a NULL cZip and an unknown name both read as empty, and texts arrive as UTF-16.
  ASSERT_TRUE(dm_.ForEachTextRow(
      "select cCompany, cArea, cZip from Client order by cId",
      {"cArea", "CCOMPANY", "cZip", "nosuch"},
      [&read](const TTextRow& row) { read.emplace_back(row.begin(), row.end()); }));
  const std::vector<std::vector<std::u16string>> expected = {
      {u"", u"O'Brien \"甲\"", u"", u""},
      {u"江苏", u"乙; drop table Client", u"", u""},
      {u"z", u"😀 丙", u"", u""}};
  EXPECT_EQ(read, expected);

  // A failing insert returns 0 and shows one box, and the three earlier rows are untouched.
  EXPECT_EQ(dm_.UpdateSQlRows("insert into nowhere values (?, ?)", rows.size(), fill,
                              [](size_t) { return true; }),
            0);
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(Count("select count(*) from Client"), 3);
}

// Builds the inner statement list that each batch entry carries as its object. The unique_ptr
// hands ownership of the list to AddObject.
std::unique_ptr<TStringList> Group(std::initializer_list<std::string> statements) {
  auto g = std::make_unique<TStringList>();
  for (const std::string& s : statements) g->Add(s);
  return g;
}

// Each batch entry's object is a group. A group of one statement runs as given. A group of three
// is a probe, an insert run when the probe finds no row, and an update run when it does. A group
// of six is a probe, the serial read and write queries, a prefix, a width and an update; the
// serial path is taken when the probe finds nothing. The whole batch is one transaction.
TEST_P(DataModuleTest, UpdateSQlListByListGroups) {
  const std::string probe = "select 1 from Client where cCompany='x'";
  const std::string read =
      "select max(code) from serial where length(code)=:len and code like :pat";
  const std::string write = "insert into serial (code) values (:code)";
  TStringList batch;
  batch.AddObject("", Group({probe, "insert into Client (cCompany, cZip) values ('x', '1')",
                             "update Client set cZip='2' where cCompany='x'"}));
  batch.AddObject("", Group({probe, "insert into Client (cCompany, cZip) values ('x', '1')",
                             "update Client set cZip='2' where cCompany='x'"}));
  batch.AddObject("", Group({"select 1 from Client where cCompany='s'", read, write, "KH", "4",
                             "update Client set cZip='3' where cCompany='s'"}));
  batch.AddObject("", Group({"insert into Client (cCompany) values ('y')"}));
  // Group 1 inserts x because the probe is empty. Group 2 finds x and updates it. Group 3 finds no
  // 's' and writes the first serial. Group 4 inserts y.
  EXPECT_TRUE(dm_.UpdateSQlListByList(batch));
  std::string zip, code;
  dm_.GetString("select cZip from Client where cCompany='x'", zip);
  dm_.GetString("select code from serial", code);
  EXPECT_EQ(zip, "2");  // inserted by the first group, updated by the second
  EXPECT_EQ(code, "KH0001");
  // Only x and y exist. The update for 's' never ran: run against no row, it would have failed the
  // batch, as the last case shows.
  EXPECT_EQ(Count("select count(*) from Client"), 2);

  // A six-statement group whose width is not a number rolls back the whole batch.
  TStringList bad;
  bad.AddObject("", Group({"insert into Client (cCompany) values ('z')"}));
  bad.AddObject("", Group({"select 1 from Client where cCompany='none'", read, write, "KH", "w",
                           "update Client set cZip='3'"}));
  // The width "w" cannot be parsed, so the batch fails and the earlier insert of 'z' is rolled
  // back with everything else.
  EXPECT_FALSE(dm_.UpdateSQlListByList(bad));
  EXPECT_EQ(Count("select count(*) from Client"), 2);
  EXPECT_EQ(Count("select count(*) from serial"), 1);
  EXPECT_EQ(dialogs_.boxes.back().caption, "操作数据库失败");

  // A statement that changes no row fails the batch.
  TStringList none;
  none.AddObject("", Group({"insert into Client (cCompany) values ('q')"}));
  none.AddObject("", Group({"update Client set cZip='1' where cCompany='nobody'"}));
  EXPECT_FALSE(dm_.UpdateSQlListByList(none));
  // Unlike UpdateSQlList, this failure text has no statement appended.
  EXPECT_EQ(dialogs_.boxes.back().text, "事务执行失败!");
  EXPECT_EQ(Count("select count(*) from Client where cCompany='q'"), 0);
}

TEST_P(DataModuleTest, NextSerialNumbers) {
  const std::string read =
      "select max(code) from serial where length(code)=:len and code like :pat";
  // Each case seeds serial with existing codes and expects the prefix plus the largest number + 1,
  // zero-padded to width. KH0041 beats KH0007, so 41+1 gives KH0042. KH9999 gives 10000, wider
  // than 4 and kept whole. "1101" with prefix "1" has every "1" stripped, leaving "0"; 0+1 padded
  // to 3 gives "001", so the result is "1001". An 18-digit code still increments exactly.
  struct Case {
    std::vector<std::string> existing;
    std::string prefix;
    int width;
    std::string next;
  } cases[] = {
      {{}, "KH", 4, "KH0001"},
      {{"KH0041", "KH0007"}, "KH", 4, "KH0042"},
      {{"KH9999"}, "KH", 4, "KH10000"},
      {{"1101"}, "1", 3, "1001"},  // every occurrence of the prefix is removed
      {{"041"}, "", 3, "042"},
      {{"123456789012345678"}, "", 18, "123456789012345679"},
  };
  for (const Case& c : cases) {
    // Clears the table so each case sees only its own codes.
    dm_.UpdateSQl("delete from serial");
    for (const std::string& e : c.existing)
      dm_.UpdateSQl("insert into serial (code) values ('" + e + "')");
    std::string next = "stale";
    dm_.GetMaxSn(c.prefix, c.width, read, next);
    EXPECT_EQ(next, c.next) << c.prefix << " " << c.width;
  }
  // The reading query gets the prefix length plus the width, and "%" + prefix + "%".
  std::string echoed;
  // The probe query returns 11 only when :len is bound to 0+3 and :pat to "%%". GetMaxSn then
  // treats 11 as the current maximum, adds 1 and pads to width 3.
  dm_.GetMaxSn("", 3,
               "select (case when :len = 3 then 10 else 0 end) + "
               "(case when :pat = '%%' then 1 else 0 end)",
               echoed);
  EXPECT_EQ(echoed, "012");  // 11 + 1: both parameters arrived as expected
  std::string raw;
  dm_.GetMaxSn("AB", 2, "select 'AB' || :len || :pat", raw);  // "AB4%AB%" → "4" → 5
  EXPECT_EQ(raw, "AB05");
  std::string failed = "stale";
  // A failing read query gives an empty result and, unlike most module methods, shows no box.
  dm_.GetMaxSn("KH", 4, "select nonsense from nowhere where :a=:b", failed);
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(dialogs_.boxes.empty());  // GetMaxSn shows nothing
}

TEST_P(DataModuleTest, InsertSqlBySn) {
  const std::string read =
      "select max(code) from serial where length(code)=:len and code like :pat";
  TStringList one;
  one.Add(read);
  std::string result = "stale";
  // One statement is too few: the call shows a parameter box, clears the result and writes
  // nothing.
  dm_.InsertSqlBySn("KH", 4, one, result);
  EXPECT_EQ(result, "");
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text, "参数错误,请重试!");
  EXPECT_EQ(dialogs_.boxes[0].caption, "标题");
  EXPECT_EQ(Count("select count(*) from serial"), 0);

  TStringList good;
  good.Add(read);
  good.Add("insert into serial (code) values (:code)");
  // Each call reads the current maximum and inserts the next code, bound to :code, so consecutive
  // calls give KH0001 and then KH0002.
  dm_.InsertSqlBySn("KH", 4, good, result);
  EXPECT_EQ(result, "KH0001");
  dm_.InsertSqlBySn("KH", 4, good, result);
  EXPECT_EQ(result, "KH0002");

  TStringList failing;
  failing.Add(read);
  failing.Add("insert into nowhere (code) values (:code)");
  // A failing insert clears the result, shows a box with its own caption, and leaves the two
  // earlier codes.
  dm_.InsertSqlBySn("KH", 4, failing, result);
  EXPECT_EQ(result, "");
  EXPECT_EQ(dialogs_.boxes.back().caption, "执行事务失败,请重试!");
  EXPECT_EQ(Count("select count(*) from serial"), 2);

  // Inside the caller's transaction a failure raises for the caller to roll back.
  QSqlQuery q(dm_.Connection());
  // The caller's query is used, and the result is cleared before the exception is thrown.
  EXPECT_THROW(dm_.InsideInsertSqlBySn(q, "KH", 4, failing, result), EDbError);
  EXPECT_EQ(result, "");
}

// Both insert methods return the identity the database assigned to the new row. On this table,
// consecutive inserts differ by one.
TEST_P(DataModuleTest, InsertReturnsTheNewIdentity) {
  const long long a = dm_.InsertSqlByAccess("insert into Client (cCompany) values ('a')");
  const long long b = dm_.InsertSqlByAccess("insert into Client (cCompany) values ('b')");
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(dm_.InsertSql("insert into Client (cCompany) values ('c')"), b + 1);
}

// RefreshAdo gets the key field cId and must end on the row that was current, 'b'. RefreshAdo2
// takes no key and is expected to end on the third row, 'c'.
TEST_P(DataModuleTest, RefreshKeepsTheCurrentRow) {
  for (const char* c : {"a", "b", "c"})
    dm_.UpdateSQl(std::string("insert into Client (cCompany) values ('") + c + "')");
  // The dataset runs on the module's connection, so it sees rows the module inserts.
  QSqlQuery ds(dm_.Connection());
  ASSERT_TRUE(ds.exec("select cId, cCompany from Client order by cId"));
  ds.first();
  ds.next();
  const QString current = ds.value("cCompany").toString();
  dm_.UpdateSQl("insert into Client (cCompany) values ('0')");
  dm_.RefreshAdo(ds, "cId");
  EXPECT_EQ(ds.value("cCompany").toString(), current);
  ds.first();
  ds.next();
  ds.next();
  dm_.RefreshAdo2(ds);
  EXPECT_EQ(ds.value("cCompany").toString(), "c");
}

// Items are appended after the existing ones, and each item carries its row as name=value texts in
// its data.
TEST_P(DataModuleTest, ComboBoxFilledFromQuery) {
  QComboBox box;
  box.addItem("existing");
  // Blanks around the query are accepted.
  dm_.initAdvComboBox(&box, " Select uName from [user] ");
  ASSERT_EQ(box.count(), 3);
  EXPECT_EQ(box.itemText(0), "existing");
  EXPECT_EQ(box.itemText(1), "张伟");
  EXPECT_EQ(box.itemText(2), "李娜");
  EXPECT_EQ(box.itemData(1).toStringList(), QStringList{"uName=张伟"});
  // With two or more fields the second one is shown.
  dm_.initAdvComboBox(&box, "select uId, uName from [user] where uName='李娜'");
  EXPECT_EQ(box.itemText(3), "李娜");
}

// Names the instances after their route so test names show which route ran.
INSTANTIATE_TEST_SUITE_P(Drivers, DataModuleTest, ::testing::Values(Route::Sqlite, Route::Odbc),
                         [](const auto& info) {
                           return std::string(info.param == Route::Sqlite ? "Sqlite" : "Odbc");
                         });

}  // namespace
}  // namespace app
