// The data module's list, tree and menu fillers, on the database file and through ODBC.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>

#include "app/data_module.h"
#include "app/filler_controls.h"
#include "test_support.h"

namespace app {
namespace {

enum class Route { Sqlite, Odbc };

// A menu table whose ids are texts (one holds a quote) and a module table for the check tree.
const char* const kTables =
    "CREATE TABLE menu (id TEXT, caption TEXT, parent TEXT, note TEXT, ord INTEGER);"
    "INSERT INTO menu VALUES ('1', '文件', '0', '', 1), ('2', '编辑', '0', '', 2),"
    " ('11', '打开', '1', '', 1), ('12', '最近', '1', '', 2), ('121', 'a.xls', '12', '', 1),"
    " ('o''k', '引号', '2', '', 1), ('3', '帮助', '0', '', 3);"
    "CREATE TABLE lvl (code TEXT, name TEXT, uid TEXT, ord INTEGER);"
    "CREATE TABLE modules (moduleId TEXT, moduleName TEXT, moduleId2 TEXT, ord INTEGER);"
    "CREATE TABLE info (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, g TEXT);";

class FillersTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    path_ = exe_.Dir() + "data.db";
    test::CreateDatabase(path_, kTables);
    TDbTarget target;
    if (GetParam() == Route::Sqlite) {
      // Unlike the data module tests, the ODBC target below leaves the dialect unset.
      target = TargetFromConnectionData(BuildConnectionData(2, "data.db", "", "", "", exe_.Dir()));
    } else {
      if (!QSqlDatabase::isDriverAvailable("QODBC")) GTEST_SKIP() << "Qt ODBC driver missing";
      target.driver = "QODBC";
      target.databaseName = "DRIVER={SQLite3};Database=" + OdbcValue(QString::fromStdString(path_));
    }
    // A connect failure on ODBC skips the test. On the SQLite route it fails the test.
    if (!dm_.Connect(target)) {
      if (GetParam() == Route::Odbc) GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) missing";
      FAIL() << "cannot connect";
    }
  }

  // Rows of a level-coded table, in order.
  void Levels(const char* table, const std::vector<std::vector<std::string>>& rows) {
    // Each row gets a trailing ord column counting from 0, so "order by ord" returns the rows in
    // the given order. Values are quoted as they stand, so a quote inside a value would break the
    // statement.
    TStringList sql;
    int ord = 0;
    for (const auto& r : rows) {
      std::string values;
      for (const std::string& v : r) values += "'" + v + "', ";
      sql.Add(std::string("insert into ") + table + " values (" + values + std::to_string(ord++) +
              ")");
    }
    // Check flag 1 makes any insert that adds no row fail the setup.
    ASSERT_EQ(dm_.UpdateSQlList(sql, 1), 1);
  }

  test::FakeDialogs dialogs_;
  test::ExeDirFixture exe_;
  std::string path_;
  TDataModule1 dm_;
};

// The tree as text: "caption(child,child(...))" for every top-level node, separated by blanks.
std::string Shape(const QTreeWidgetItem* node) {
  // Only column 0 is read, and a leaf adds no parentheses.
  std::string s = node->text(0).toStdString();
  if (node->childCount() == 0) return s;
  s += "(";
  for (int i = 0; i < node->childCount(); ++i) s += (i ? "," : "") + Shape(node->child(i));
  return s + ")";
}
// Top-level nodes are joined by a blank, so a single root prints as one caption with its subtree.
std::string Shape(const QTreeWidget& tree) {
  std::string s;
  for (int i = 0; i < tree.topLevelItemCount(); ++i)
    s += (i ? " " : "") + Shape(tree.topLevelItem(i));
  return s;
}

// Captions are joined by commas, and a sub-menu's actions follow its item in parentheses.
std::string Shape(const QList<QAction*>& actions) {
  std::string s;
  for (int i = 0; i < actions.size(); ++i) {
    s += (i ? "," : "") + actions[i]->text().toStdString();
    if (actions[i]->menu()) s += "(" + Shape(actions[i]->menu()->actions()) + ")";
  }
  return s;
}

// Searches depth-first through sub-menus and returns the first action whose text matches, or null.
QAction* FindAction(const QList<QAction*>& actions, const QString& text) {
  for (QAction* a : actions) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* found = FindAction(a->menu()->actions(), text)) return found;
  }
  return nullptr;
}

// initComboBox shows the second field and stores every field of the row as name=value.
// initRzComboBox, given one field, shows that field.
TEST_P(FillersTest, ComboBoxesShowTheSecondFieldAndCarryTheRow) {
  QComboBox plain, raize;
  plain.addItem("kept");
  dm_.initComboBox(&plain, "select id, caption from menu where parent='0' order by ord");
  dm_.initRzComboBox(&raize, "select caption from menu where parent='1' order by ord");
  ASSERT_EQ(plain.count(), 4);
  EXPECT_EQ(plain.itemText(0), "kept");
  EXPECT_EQ(plain.itemText(1), "文件");
  EXPECT_EQ(plain.itemText(3), "帮助");
  EXPECT_EQ(plain.itemData(1).toStringList(), (QStringList{"id=1", "caption=文件"}));
  ASSERT_EQ(raize.count(), 2);
  EXPECT_EQ(raize.itemText(1), "最近");
}

TEST_P(FillersTest, TreeByLevelCode) {
  // Depths 0, 1, 1, 0, 1; a chain down to depth 9; then depth 10 (not added), and a depth-2 row
  // right after a new top-level node, whose parent depth has no node in that branch.
  std::vector<std::vector<std::string>> rows = {{"1", "甲", "u1"},
                                                {"1.1", "甲1", "u2"},
                                                {"1.2", "甲2", "u3"},
                                                {"2", "乙", "u4"},
                                                {"2.1", "乙1", "u5"}};
  // Builds the chain 3, 3.1, 3.1.1 and so on, one ".1" per depth up to depth 10. The depth is the
  // number of full stops.
  std::string code = "3";
  rows.push_back({code, "d0", "c0"});
  for (int d = 1; d <= 10; ++d) {
    code += ".1";
    rows.push_back({code, "d" + std::to_string(d), "c" + std::to_string(d)});
  }
  rows.push_back({"4", "丙", "u6"});
  // Depth 2 with no depth-1 node under 丙, so this row is dropped.
  rows.push_back({"4.1.1", "孤儿", "u7"});
  Levels("lvl", rows);
  QTreeWidget tree;
  // The arguments are the root caption, then the caption, level code and id fields. Each node
  // hangs under the latest node one level up, and depth 10 is not added.
  dm_.initTreeByPoint(&tree, "全部", "name", "code", "uid", "select * from lvl order by ord");
  EXPECT_EQ(Shape(tree), "全部(甲(甲1,甲2),乙(乙1),d0(d1(d2(d3(d4(d5(d6(d7(d8(d9))))))))),丙)");
  const QTreeWidgetItem* root = tree.topLevelItem(0);
  // The added root carries Id and LevelCode "0" and the given caption.
  const TCommonBean rootBean = BeanOf(root);
  EXPECT_EQ(rootBean.Id, "0");
  EXPECT_EQ(rootBean.Caption, "全部");
  EXPECT_EQ(rootBean.LevelCode, "0");
  // A node's bean takes Id from uid, Caption from name and LevelCode from code.
  const TCommonBean b = BeanOf(root->child(0)->child(1));
  EXPECT_EQ(b.Id, "u3");
  EXPECT_EQ(b.Caption, "甲2");
  EXPECT_EQ(b.LevelCode, "1.2");
}

TEST_P(FillersTest, CheckTreeByModuleIds) {
  Levels("modules", {{"1", "系统", "1"},
                     {"1.1", "用户", ""},
                     {"1.2", "权限", "1.2"},
                     {"2", "报表", "x"},
                     {"2.1.1", "跳级", "2.1.1"}});  // no depth-1 node under 报表
  QTreeWidget tree;
  // A stale item that the fill must clear; the expected shape has no "old".
  tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"old"}));
  // 系统 and 权限, whose third field equals their level code, come out checked. 用户 (empty) and 报表 (x)
  // come out unchecked. 跳级 at depth 2 has no depth-1 parent and is dropped.
  dm_.initRzCheckTree(&tree, "select * from modules order by ord", "模块");
  EXPECT_EQ(Shape(tree), "模块(系统(用户,权限),报表)");
  const QTreeWidgetItem* system = tree.topLevelItem(0)->child(0);
  // The check state and the integer stored under kNodeDataRole for each node; the integer follows
  // the check state.
  struct Case {
    const QTreeWidgetItem* node;
    Qt::CheckState state;
    int data;
  } cases[] = {{system, Qt::Checked, 49},
               {system->child(0), Qt::Unchecked, 48},
               {system->child(1), Qt::Checked, 49},
               {tree.topLevelItem(0)->child(1), Qt::Unchecked, 48}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->checkState(0), c.state) << c.node->text(0).toStdString();
    EXPECT_EQ(c.node->data(0, kNodeDataRole).toInt(), c.data) << c.node->text(0).toStdString();
  }
  // Every node with children is left expanded.
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    if ((*it)->childCount()) {
      EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
    }
  }

  // Errors are ignored: no box, the root alone, expanded.
  dm_.initRzCheckTree(&tree, "select * from nowhere", "空");
  EXPECT_EQ(Shape(tree), "空");
  EXPECT_TRUE(dialogs_.boxes.empty());
}

// The table of most recent nodes has 4096 slots: a level code of 4094 full stops still has one,
// 4095 full stops has none.
TEST_P(FillersTest, CheckTreeDepthLimit) {
  if (GetParam() == Route::Odbc) GTEST_SKIP() << "one route suffices for the limit";
  TStringList sql;
  std::string code = "1";
  // Row d has a level code with d full stops, for d from 0 to 4095, all in one chain.
  for (int d = 0; d <= 4095; ++d) {
    sql.Add("insert into modules values ('" + code + "', 'n" + std::to_string(d) + "', '', " +
            std::to_string(d) + ")");
    code += ".1";
  }
  ASSERT_EQ(dm_.UpdateSQlList(sql, 1), 1);
  QTreeWidget tree;
  dm_.initRzCheckTree(&tree, "select * from modules order by ord", "根");
  const QTreeWidgetItem* node = tree.topLevelItem(0);
  int depth = 0;
  // Walks down while each node has exactly one child, ending at the deepest node added.
  while (node->childCount() == 1) {
    node = node->child(0);
    ++depth;
  }
  // n4094 (4094 full stops) sits 4095 edges below the root; n4095 was not added.
  EXPECT_EQ(node->text(0), "n4094");
  EXPECT_EQ(depth, 4095);
}

TEST_P(FillersTest, TreesByParentReference) {
  ASSERT_EQ(
      dm_.UpdateSQl("insert into info values ('1', '甲', '0', '1', 't4', 't5', 't6'),"
                    " ('2', '乙', '0', '2', '', '', ''), ('3', '甲一', '1', '1.1', '', '', ''),"
                    " ('4', '甲二', '1', '1.2', '', '', ''),"
                    " ('1', '回环', '3', '', '', '', ''),"  // names its own ancestor
                    " ('9', '孤', 'x', '', '', '', '')"),
      6);
  TCommonInfoArray array;
  // Each row fills a TCommonInfo from its first six columns. The seventh column's "t6" is not
  // kept, and the last two members stay empty.
  dm_.InitTreeViewArray(array, "select * from info order by rowid");
  ASSERT_EQ(array.size(), 6u);
  EXPECT_EQ(array[0], (TCommonInfo{"1", "甲", "0", "1", "t4", "t5", "", ""}));  // six fields
  TCommonInfoArray two;
  // With fewer than six columns, the remaining members stay empty.
  dm_.InitTreeViewArray(two, "select a, b from info where a='2'");
  EXPECT_EQ(two, (TCommonInfoArray{{"2", "乙", "", "", "", "", "", ""}}));

  TCommonBean top;
  top.Id = "0";
  QTreeWidget full, raize;
  // Builds the children of top.Id from records whose third member names it as parent, descending
  // recursively. With no parent node, they become top-level items. The record with parent "x"
  // matches nothing and is not shown.
  dm_.initTreeView(&full, top, array, nullptr);
  dm_.initRZTreeView(&raize, top, array, nullptr);
  // Children in the reverse of the array's order; the record naming its ancestor is left out.
  EXPECT_EQ(Shape(full), "乙 甲(甲二,甲一)");
  EXPECT_EQ(Shape(raize), Shape(full));
  const TCommonBean a = BeanOf(full.topLevelItem(1));
  EXPECT_EQ(a.Id, "1");
  EXPECT_EQ(a.ParentId, "0");
  EXPECT_EQ(a.LevelCode, "1");
  EXPECT_EQ(a.Text1, "t4");
  EXPECT_EQ(a.Text2, "t5");
  // The RZ variant leaves LevelCode and Text1 empty in its beans, although the array holds them.
  const TCommonBean r = BeanOf(raize.topLevelItem(1));
  EXPECT_EQ(r.Caption, "甲");
  EXPECT_EQ(r.LevelCode, "");
  EXPECT_EQ(r.Text1, "");

  // Under a given node.
  QTreeWidget under;
  auto* node = new QTreeWidgetItem(&under, QStringList{"节点"});
  TCommonBean one;
  one.Id = "1";
  // With a parent node, the children of Id "1" go beneath that node instead of at top level.
  dm_.initTreeView(&under, one, array, node);
  EXPECT_EQ(Shape(under), "节点(甲二,甲一)");

  // A failed read empties the array that held six records and shows one box.
  dm_.InitTreeViewArray(array, "select * from nowhere");
  EXPECT_TRUE(array.empty());
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "操作数据库失败");
}

TEST_P(FillersTest, TreeComboBoxSelection) {
  // Records given with three members; the rest default to empty.
  TCommonInfoArray array = {{"1", "甲", "0"}, {"2", "乙", "1"}, {"3", "丙", "0"}};
  TAdvTreeComboBox box;
  TCommonBean top;
  top.Id = "0";
  dm_.initAdvTreeComboBox(&box, top, array, nullptr);
  // 丙 comes before 甲: children appear in reverse array order here too.
  EXPECT_EQ(Shape(*box.Tree), "丙 甲(乙)");
  // Selecting by caption makes the matching node current and puts its caption in the box's text.
  dm_.SelectAdvTreeComboBox(&box, "乙");
  ASSERT_NE(box.Tree->currentItem(), nullptr);
  EXPECT_EQ(BeanOf(box.Tree->currentItem()).Id, "2");
  EXPECT_EQ(box.Text(), "乙");
  // An unknown caption clears the current item, the selection and the text.
  dm_.SelectAdvTreeComboBox(&box, "无此节点");
  EXPECT_EQ(box.Tree->currentItem(), nullptr);
  EXPECT_TRUE(box.Tree->selectedItems().isEmpty());
  EXPECT_EQ(box.Text(), "");
}

TEST_P(FillersTest, MenusFromASelfReferencingTable) {
  std::vector<std::string> clicked;
  const TMenuClick handler = [&](QAction* a) { clicked.push_back(a->text().toStdString()); };
  const std::string base = "select * from menu where 1=1";
  QMenuBar bar;
  // The spec is split on "$" into the query, the id, caption, note and parent fields, the root
  // parent value and the order clause. Without the order clause (six parts) nothing is added.
  dm_.initMenu(&bar, base + "$id$caption$note$parent$'0'", handler);  // six parts
  EXPECT_TRUE(bar.actions().isEmpty());
  dm_.initMenu(&bar, base + "$id$caption$note$parent$'0'$order by ord", handler);
  // The item whose id holds a quote still appears under 編辑's counterpart 编辑, and looking up its
  // own children does not break the menu.
  EXPECT_EQ(Shape(bar.actions()), "文件(打开,最近(a.xls)),编辑(引号),帮助");
  QMenu tms;
  // Builds the same structure into a QMenu instead of a menu bar.
  dm_.initMenuByTms(&tms, base + "$id$caption$note$parent$'0'$order by ord", handler);
  EXPECT_EQ(Shape(tms.actions()), Shape(bar.actions()));

  // Leaves fire the handler with themselves; items with sub-items do not.
  for (const char* text : {"打开", "a.xls", "引号", "帮助", "文件", "最近"})
    FindAction(bar.actions(), QString::fromUtf8(text))->trigger();
  EXPECT_EQ(clicked, (std::vector<std::string>{"打开", "a.xls", "引号", "帮助"}));

  // DoSubMenu on its own, for an item the caller made.
  QMenu own;
  QAction* item = own.addAction("自建");
  // The fields come in the reverse of the spec's order: query, handler, order clause, parent value
  // "1", then the parent, note, caption and id fields. The item gains a sub-menu of 文件's children.
  dm_.DoSubMenu(item, base, handler, "order by ord", "1", "parent", "note", "caption", "id");
  EXPECT_EQ(Shape(own.actions()), "自建(打开,最近(a.xls))");
  EXPECT_TRUE(dialogs_.boxes.empty());
}

// Rows whose ids repeat make a cycle (最近 → 循环 → 最近 …): the menu stays finite, and a
// database error shows one box.
TEST_P(FillersTest, MenuCyclesAndErrors) {
  // A second row with id "12" sits under a.xls (121), so expanding a.xls would lead back to 12's
  // children. The expected menu shows a.xls with no sub-menu.
  ASSERT_EQ(dm_.UpdateSQl("insert into menu values ('12', '循环', '121', '', 9)"), 1);
  QMenuBar bar;
  // Root parent "1", so the items start at 文件's children. The empty handler is never called here.
  dm_.initMenu(&bar, "select * from menu where 1=1$id$caption$note$parent$'1'$order by ord", {});
  EXPECT_EQ(Shape(bar.actions()), "打开,最近(a.xls)");

  QMenuBar broken;
  // The bad order clause makes the query fail: no items are added and one box is shown.
  dm_.initMenu(&broken, "select * from menu where 1=1$id$caption$note$parent$'0'$order by nothing",
               {});
  EXPECT_TRUE(broken.actions().isEmpty());
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
}

TEST_P(FillersTest, MenuByLevelCode) {
  std::vector<std::vector<std::string>> rows = {
      {"1", "文件", ""}, {"1.1", "新建", ""}, {"1.2", "打开", ""}, {"2", "帮助", ""}};
  std::string code = "3";
  rows.push_back({code, "m0", ""});
  for (int d = 1; d <= 9; ++d) {
    code += ".1";
    rows.push_back({code, "m" + std::to_string(d), ""});
  }
  Levels("lvl", rows);
  std::vector<std::string> clicked;
  QMenu menu;
  // The caption and level code field names come last. Here depth 9 (nine full stops) is already
  // past the limit, one level less than the tree filler allows.
  dm_.initMenuByPointByTms(
      &menu, "select * from lvl order by ord",
      [&](QAction* a) { clicked.push_back(a->text().toStdString()); }, "name", "code");
  EXPECT_EQ(Shape(menu.actions()),
            "文件(新建,打开),帮助,m0(m1(m2(m3(m4(m5(m6(m7(m8))))))))");  // depth 9 not added
  // Every item gets the handler, those with sub-items too.
  for (const char* text : {"文件", "打开", "m8"})
    FindAction(menu.actions(), QString::fromUtf8(text))->trigger();
  EXPECT_EQ(clicked, (std::vector<std::string>{"文件", "打开", "m8"}));
}

TEST_P(FillersTest, LookupComboBoxes) {
  TDBLookupComboBox adv;
  // The first field becomes KeyField, ListField lists every field followed by ";", and column 1 is
  // the one displayed.
  dm_.InitAdvDBLookupComboBox(&adv, "select id, caption, parent from menu order by ord, id", 300,
                              1);
  ASSERT_NE(adv.ListSource(), nullptr);
  EXPECT_EQ(adv.KeyField, "id");
  EXPECT_EQ(adv.ListField, "id;caption;parent;");
  EXPECT_EQ(adv.ListSource()->rowCount(), 7);
  EXPECT_EQ(adv.ListSource()->headerData(1, Qt::Horizontal).toString(), "caption");
  EXPECT_EQ(adv.LookupColumn(), 1);
  EXPECT_EQ(adv.DropDownWidth(), 300);
  // Selecting by key shows that row's caption and reports the key back.
  ASSERT_TRUE(adv.SelectKey(QString("121")));
  EXPECT_EQ(adv.currentText(), "a.xls");
  EXPECT_EQ(adv.KeyValue().toString(), "121");

  struct Case {
    int keyIndex;
    std::string keyField;
    QString shown;  // the box's text for the row whose id is '11'
  } cases[] = {{0, "id", "打开"}, {1, "caption", "11"}, {5, "", "11"}};
  // With key index 0, the box keys on id and shows caption. With 1, it keys on caption and shows
  // id. An index past the columns leaves KeyField empty, and the box shows id.
  for (const Case& c : cases) {
    TDBLookupComboBox eh;
    dm_.InitDBLookupComboboxEh(&eh, "select id, caption from menu order by ord, id", 250,
                               c.keyIndex);
    EXPECT_EQ(eh.KeyIndex, c.keyIndex);
    EXPECT_EQ(eh.KeyField, c.keyField) << c.keyIndex;
    EXPECT_EQ(eh.ListField, "id;caption;");
    EXPECT_TRUE(eh.AutoDropDown);
    EXPECT_EQ(eh.DropDownWidth(), 250);
    // Picks the row whose first column is "11" by scanning the list source, independent of the key
    // field.
    for (int r = 0; r < eh.count(); ++r)
      if (eh.ListSource()->record(r).value(0).toString() == "11") eh.setCurrentIndex(r);
    EXPECT_EQ(eh.currentText(), c.shown) << c.keyIndex;
  }

  TDBLookupComboBox broken;
  // A failing query leaves no list source and shows one box.
  dm_.InitAdvDBLookupComboBox(&broken, "select * from nowhere", 100, 0);
  EXPECT_EQ(broken.ListSource(), nullptr);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "操作数据库失败");
}

INSTANTIATE_TEST_SUITE_P(Routes, FillersTest, ::testing::Values(Route::Sqlite, Route::Odbc),
                         [](const auto& info) {
                           return info.param == Route::Sqlite ? "DatabaseFile" : "Odbc";
                         });

}  // namespace
}  // namespace app
