// The data module's list, tree and menu fillers: controls filled from query results.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <unordered_map>

#include "app/data_module.h"
#include "app/filler_controls.h"
#include "app/logic.h"

namespace app {

namespace {

// Deepest level code initTreeByPoint takes (nine full stops), and initMenuByPointByTms.
constexpr int kTreeMaxDepth = 9;
constexpr int kMenuMaxDepth = 8;
// initRzCheckTree remembers the most recent node of each depth in a table of this size; a node
// of depth d goes into slot d + 1, so a level code needs fewer than kCheckTreeSlots - 1 stops.
constexpr int kCheckTreeSlots = 4096;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The value of a field of a row list's row.
std::string Field(const TStringList& rows, size_t i, const std::string& name) {
  // Each row carries its fields as an attached string list; a row without one gives the empty
  // text.
  const TStringList* fields = rows.Objects(i);
  return fields ? fields->Values(name) : std::string();
}

// Remembers the most recent node of each depth. A node of depth d replaces the one of depth d
// and forgets the deeper ones, so that a later row never attaches under a node of another
// branch; a row whose parent depth has no node yet is not placed.
template <class Node>
class TRecentNodes {
 public:
  explicit TRecentNodes(size_t size) : nodes_(size, nullptr) {}
  Node* At(size_t depth) const { return depth < nodes_.size() ? nodes_[depth] : nullptr; }
  void Set(size_t depth, Node* node) {
    // Clears only the slots between the new depth and the deepest one set before. Example: after
    // Set(3, x), deepest_ is 3; Set(1, y) then clears slots 2 and 3, so a later row of depth 3
    // finds no parent in slot 2 and is skipped. The store below is unchecked, so callers keep
    // depth below the table size.
    for (size_t d = depth + 1; d <= deepest_ && d < nodes_.size(); ++d) nodes_[d] = nullptr;
    nodes_[depth] = node;
    deepest_ = depth;
  }

 private:
  std::vector<Node*> nodes_;
  size_t deepest_ = 0;
};

void FillComboBox(TDataModule1& dm, QComboBox* box, const std::string& sql) {
  dm.initAdvComboBox(box, sql);
}

// The sub-menu of an item, made when the item gets its first sub-item.
QMenu* SubMenuOf(QAction* item) {
  if (item->menu()) return item->menu();
  // The new menu's parent is the item's parent when that is a widget; qobject_cast gives null
  // otherwise, and the menu then has no parent widget.
  auto* sub = new QMenu(qobject_cast<QWidget*>(item->parent()));
  sub->setTitle(item->text());
  item->setMenu(sub);
  return sub;
}

QAction* AddMenuItem(QWidget* container, const std::string& caption) {
  auto* item = new QAction(Q(caption), container);
  container->addAction(item);
  return item;
}

void ConnectClick(QAction* item, const TMenuClick& handler) {
  if (!handler) return;
  QObject::connect(item, &QAction::triggered, item, [handler, item] { handler(item); });
}

}  // namespace

void TDataModule1::initComboBox(QComboBox* box, const std::string& sql) {
  FillComboBox(*this, box, sql);
}

void TDataModule1::initRzComboBox(QComboBox* box, const std::string& sql) {
  FillComboBox(*this, box, sql);
}

void TDataModule1::initTreeByPoint(QTreeWidget* tree, const std::string& rootCaption,
                                   const std::string& captionField, const std::string& levelField,
                                   const std::string& idField, const std::string& sql) {
  const std::unique_ptr<TStringList> rows = GetCommonList(sql);
  // The tree is not cleared: the root is added after any existing top-level items, with bean id
  // "0" and level code "0".
  auto* root = new QTreeWidgetItem(tree, QStringList{Q(rootCaption)});
  TCommonBean rootBean;
  rootBean.Id = "0";
  rootBean.Caption = rootCaption;
  rootBean.LevelCode = "0";
  SetBean(root, rootBean);
  TRecentNodes<QTreeWidgetItem> recent(kTreeMaxDepth + 1);
  for (size_t i = 0; i < rows->Count(); ++i) {
    TCommonBean bean;
    bean.Id = Field(*rows, i, idField);
    bean.Caption = Field(*rows, i, captionField);
    bean.LevelCode = Field(*rows, i, levelField);
    const int depth = CountDots(bean.LevelCode);
    if (depth > kTreeMaxDepth) continue;
    // Rows of depth 0 hang under the root, deeper ones under the latest node one level up.
    // Example: for "1", "1.3", "2", "2.1", the row "2" clears slot 1, so "2.1" attaches under "2".
    QTreeWidgetItem* parent = depth == 0 ? root : recent.At(static_cast<size_t>(depth - 1));
    // A row whose parent depth has no node yet, such as a first row "1.3", is dropped without a
    // message.
    if (!parent) continue;
    auto* node = new QTreeWidgetItem(parent, QStringList{Q(bean.Caption)});
    SetBean(node, bean);
    recent.Set(static_cast<size_t>(depth), node);
  }
}

void TDataModule1::initRzCheckTree(QTreeWidget* tree, const std::string& sql,
                                   const std::string& rootCaption) {
  // Unlike initTreeByPoint this starts from an empty tree; repainting stays off until the fill
  // ends, error or not.
  tree->clear();
  tree->setUpdatesEnabled(false);
  try {
    auto* root = new QTreeWidgetItem(tree, QStringList{Q(rootCaption)});
    TRecentNodes<QTreeWidgetItem> recent(kCheckTreeSlots);
    // The root sits in slot 0: a row of depth d finds its parent in slot d and is stored in slot d
    // + 1. Example: "1" goes under the root into slot 1, then "1.2" goes under "1" into slot 2.
    recent.Set(0, root);
    // The shared query is reset before reuse. The loop reads the record the query stands on and
    // moves with next(), ending when no valid record is current.
    ResetQuery();
    QSqlQuery& q = *query_;
    OpenQuery(q, sql);
    const QSqlRecord rec = q.record();
    const int idCol = rec.indexOf("moduleId");
    const int nameCol = rec.indexOf("moduleName");
    const int id2Col = rec.indexOf("moduleId2");
    // The field check runs only when the result has a row; an empty result adds just the root,
    // whatever its columns.
    if (q.isValid() && (idCol < 0 || nameCol < 0 || id2Col < 0))
      throw EDbError("Field not found: moduleId, moduleName or moduleId2");
    while (q.isValid()) {
      const std::string id = FieldText(q.value(idCol));
      const int depth = CountDots(id);
      // The bound keeps slot depth + 1 inside the table; a deeper id is not placed.
      QTreeWidgetItem* parent =
          depth < kCheckTreeSlots - 1 ? recent.At(static_cast<size_t>(depth)) : nullptr;
      if (parent) {
        auto* node = new QTreeWidgetItem(parent, QStringList{Q(FieldText(q.value(nameCol)))});
        // FieldText turns a NULL moduleId2 into the empty text, so such a row is checked only when
        // its moduleId is empty too.
        const bool checked = id == FieldText(q.value(id2Col));
        node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        node->setData(0, kNodeDataRole, checked ? 49 : 48);
        recent.Set(static_cast<size_t>(depth) + 1, node);
      }
      q.next();
    }
    q.finish();
  } catch (...) {
    // Errors leave the tree as far as it was filled.
  }
  tree->setUpdatesEnabled(true);
  tree->expandAll();
}

void TDataModule1::InitTreeViewArray(TCommonInfoArray& array, const std::string& sql) {
  // The array is emptied first: a failed statement leaves it empty, while an error during fetching
  // leaves the rows read so far.
  array.clear();
  lastCallFailed_ = false;
  try {
    // A separate forward-only query on the connection leaves the shared query and its current
    // result untouched.
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!q.exec(Q(sql))) throw EDbError(ErrorTextOf(q.lastError()));
    while (q.next()) {
      TCommonInfo info;
      // At most six columns are copied into slots 0 to 5; slots past the result's column count
      // keep their default value.
      const int fields = std::min(q.record().count(), 6);
      for (int k = 0; k < fields; ++k) info[static_cast<size_t>(k)] = FieldText(q.value(k));
      array.push_back(std::move(info));
    }
    // next() gives false both at the end and on a fetch error, so the error is checked after the
    // loop.
    if (q.lastError().isValid()) throw EDbError(ErrorTextOf(q.lastError()));
  } catch (const EDbError& e) {
    ShowDbError(e.what());
  }
}

void TDataModule1::FillTree(QTreeWidget* tree, const TCommonBean& parent,
                            const TCommonInfoArray& array, QTreeWidgetItem* parentNode,
                            bool allFields) {
  // Children of each parent id, last record first.
  std::unordered_map<std::string, std::vector<size_t>> children;
  // Walking the array backwards fills each parent id's list (keyed by slot 2) from the last record
  // to the first, which gives the reverse sibling order.
  for (size_t i = array.size(); i-- > 0;) children[array[i][2]].push_back(i);
  struct Frame {
    std::string id;
    QTreeWidgetItem* node;
    size_t next;
  };
  // The ids on the way from the parent to the current node: a record that names one of them as
  // its own id would repeat the branch below it without end, so it is not added.
  std::unordered_set<std::string> path{parent.Id};
  // Depth-first with an explicit stack rather than recursion. Each frame is a node's id, its item
  // and the index of the next child to visit.
  std::vector<Frame> stack{{parent.Id, parentNode, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto found = children.find(top.id);
    const std::vector<size_t>* list = found == children.end() ? nullptr : &found->second;
    // A frame with no children left is popped and its id leaves the path, so other branches may
    // use that id again.
    if (!list || top.next >= list->size()) {
      path.erase(top.id);
      stack.pop_back();
      continue;
    }
    const TCommonInfo& rec = array[(*list)[top.next++]];
    TCommonBean bean;
    bean.Id = rec[0];
    bean.Caption = rec[1];
    bean.ParentId = rec[2];
    if (allFields) {
      bean.LevelCode = rec[3];
      bean.Text1 = rec[4];
      bean.Text2 = rec[5];
    }
    // Example: parent id "0", record A with id "1" under "0", record B with id "0" under "1". At
    // A, B names "0", which is on the path, so B is skipped.
    if (path.count(bean.Id)) continue;
    QTreeWidgetItem* node = top.node ? new QTreeWidgetItem(top.node) : new QTreeWidgetItem(tree);
    node->setText(0, Q(bean.Caption));
    SetBean(node, bean);
    path.insert(bean.Id);
    stack.push_back({bean.Id, node, 0});  // `top` is not used after this
  }
}

void TDataModule1::initTreeView(QTreeWidget* tree, const TCommonBean& parent,
                                const TCommonInfoArray& array, QTreeWidgetItem* parentNode) {
  FillTree(tree, parent, array, parentNode, true);
}

void TDataModule1::initRZTreeView(QTreeWidget* tree, const TCommonBean& parent,
                                  const TCommonInfoArray& array, QTreeWidgetItem* parentNode) {
  FillTree(tree, parent, array, parentNode, false);
}

void TDataModule1::initAdvTreeComboBox(TAdvTreeComboBox* box, const TCommonBean& parent,
                                       const TCommonInfoArray& array, QTreeWidgetItem* parentNode) {
  FillTree(box->Tree, parent, array, parentNode, true);
}

void TDataModule1::SelectAdvTreeComboBox(TAdvTreeComboBox* box, const std::string& text) {
  // Selection and text are cleared first, so a text that no item has leaves the box empty with
  // nothing selected.
  box->Tree->clearSelection();
  box->Tree->setCurrentItem(nullptr);
  box->SetText(QString());
  const QString wanted = Q(text);
  // A pre-order walk over the whole tree. The first item whose first column equals the text
  // exactly wins; later duplicates are ignored.
  for (QTreeWidgetItemIterator it(box->Tree); *it; ++it) {
    if ((*it)->text(0) == wanted) {
      box->Tree->setCurrentItem(*it);
      (*it)->setSelected(true);
      box->SetText(wanted);
      return;
    }
  }
}

void TDataModule1::MenuFromSource(QWidget* menu, const std::string& menuSource,
                                  const TMenuClick& handler, bool suspendUpdates) {
  // The fourth part (index 3) is split off but never read.
  const std::unique_ptr<TStringList> parts = SplitString(menuSource, "$");
  if (parts->Count() < 7) return;
  const std::string& base = parts->Strings(0);
  const std::string& idField = parts->Strings(1);
  const std::string& captionField = parts->Strings(2);
  const std::string& parentField = parts->Strings(4);
  const std::string& tail = parts->Strings(6);
  // The top parent value goes into the statement as text, while deeper levels bind theirs.
  // Example: "select * from m where 1=1$id$name$x$pid$0$order by id" gives "select * from m where
  // 1=1  and  pid=0 order by id ".
  const std::unique_ptr<TStringList> rows =
      GetCommonList(base + "  and  " + parentField + "=" + parts->Strings(5) + " " + tail + " ");
  if (lastCallFailed_) return;
  for (size_t i = 0; i < rows->Count(); ++i) {
    if (suspendUpdates) menu->setUpdatesEnabled(false);
    QAction* item = AddMenuItem(menu, Field(*rows, i, captionField));
    if (suspendUpdates) menu->setUpdatesEnabled(true);
    const std::string id = Field(*rows, i, idField);
    std::unordered_set<std::string> path{id};
    // The first database error ends the whole build; items already added stay in the menu.
    if (!SubMenu(item, base, handler, tail, id, parentField, captionField, idField, path)) return;
  }
}

void TDataModule1::initMenu(QWidget* menu, const std::string& menuSource,
                            const TMenuClick& handler) {
  MenuFromSource(menu, menuSource, handler, false);
}

void TDataModule1::initMenuByTms(QWidget* menu, const std::string& menuSource,
                                 const TMenuClick& handler) {
  MenuFromSource(menu, menuSource, handler, true);
}

bool TDataModule1::SubMenu(QAction* item, const std::string& base, const TMenuClick& handler,
                           const std::string& tail, const std::string& parentValue,
                           const std::string& parentField, const std::string& captionField,
                           const std::string& idField, std::unordered_set<std::string>& path) {
  // The parent value comes from the table: it is bound, never written into the statement.
  const std::unique_ptr<TStringList> rows =
      CommonList(base + " and  " + parentField + "=? " + tail + " ", {Q(parentValue)});
  if (lastCallFailed_) return false;  // one box, not one per item
  bool hasSubItems = false;
  for (size_t i = 0; i < rows->Count(); ++i) {
    const std::string id = Field(*rows, i, idField);
    // A row that is its own ancestor would nest sub-menus without end.
    if (path.count(id)) continue;
    // The sub-menu is made only when the first child is added, so a leaf never gets an empty one.
    QAction* child = AddMenuItem(SubMenuOf(item), Field(*rows, i, captionField));
    hasSubItems = true;
    path.insert(id);
    const bool ok =
        SubMenu(child, base, handler, tail, id, parentField, captionField, idField, path);
    // The path holds only the ancestors of the level being built. The id leaves once its branch is
    // done, so the same id may appear again in a sibling branch.
    path.erase(id);
    if (!ok) return false;
  }
  // An item whose child rows were all skipped as repeats also counts as a leaf and gets the
  // handler.
  if (!hasSubItems) ConnectClick(item, handler);  // a leaf
  return true;
}

void TDataModule1::DoSubMenu(QAction* item, const std::string& base, const TMenuClick& handler,
                             const std::string& tail, const std::string& parentValue,
                             const std::string& parentField, const std::string& /*unused*/,
                             const std::string& captionField, const std::string& idField) {
  std::unordered_set<std::string> path{parentValue};
  SubMenu(item, base, handler, tail, parentValue, parentField, captionField, idField, path);
}

void TDataModule1::initMenuByPointByTms(QWidget* menu, const std::string& sql,
                                        const TMenuClick& handler, const std::string& captionField,
                                        const std::string& levelField) {
  const std::unique_ptr<TStringList> rows = GetCommonList(sql);
  menu->setUpdatesEnabled(false);
  TRecentNodes<QAction> recent(kMenuMaxDepth + 1);
  for (size_t i = 0; i < rows->Count(); ++i) {
    const int depth = CountDots(Field(*rows, i, levelField));
    if (depth > kMenuMaxDepth) continue;
    QWidget* container = menu;
    // Depth-0 items go straight onto the menu. Deeper ones go into the sub-menu of the latest item
    // one level up, which is made on demand.
    if (depth > 0) {
      QAction* parent = recent.At(static_cast<size_t>(depth - 1));
      if (!parent) continue;
      container = SubMenuOf(parent);
    }
    QAction* item = AddMenuItem(container, Field(*rows, i, captionField));
    // Unlike initMenu, every item gets the handler, including items that later get sub-items.
    ConnectClick(item, handler);
    recent.Set(static_cast<size_t>(depth), item);
  }
  menu->setUpdatesEnabled(true);
}

QSqlQueryModel* TDataModule1::LookupModel(const std::string& sql) {
  lastCallFailed_ = false;
  auto model = std::make_unique<QSqlQueryModel>();
  model->setQuery(Q(sql), Connection());
  if (model->lastError().isValid()) {
    ShowDbError(ErrorTextOf(model->lastError()));
    return nullptr;
  }
  while (model->canFetchMore()) model->fetchMore();
  return model.release();
}

void TDataModule1::InitAdvDBLookupComboBox(TDBLookupComboBox* box, const std::string& sql,
                                           int width, int lookupColumn) {
  QSqlQueryModel* model = LookupModel(sql);
  if (!model) return;
  const QSqlRecord rec = model->record();
  // The first column is the key; a result with no columns gives an empty key field.
  box->KeyField = rec.count() > 0 ? rec.fieldName(0).toStdString() : std::string();
  box->ListField.clear();
  for (int i = 0; i < rec.count(); ++i) box->ListField += rec.fieldName(i).toStdString() + ";";
  box->SetListSource(model);
  box->SetLookupColumn(lookupColumn);
  box->SetDropDownWidth(width);
}

void TDataModule1::InitDBLookupComboboxEh(TDBLookupComboBox* box, const std::string& sql, int width,
                                          int keyIndex) {
  box->KeyIndex = keyIndex;
  QSqlQueryModel* model = LookupModel(sql);
  if (!model) return;
  const QSqlRecord rec = model->record();
  box->SetListSource(model);
  // A key index outside the fields names no key field.
  box->KeyField = keyIndex >= 0 && keyIndex < rec.count() ? rec.fieldName(keyIndex).toStdString()
                                                          : std::string();
  // Every field name ends with ";": fields id and name give "id;name;".
  box->ListField.clear();
  for (int i = 0; i < rec.count(); ++i) box->ListField += rec.fieldName(i).toStdString() + ";";
  // The box shows the first field that is not the key.
  box->SetLookupColumn(rec.count() > 1 && keyIndex == 0 ? 1 : 0);
  box->SetDropDownWidth(width);
  box->AutoDropDown = true;
  box->ShowTitles = true;
  box->Sizable = true;
  box->ShowLines = true;
}

}  // namespace app
