// The controls the data module's fillers fill beyond Qt's own: a drop-down whose list is a tree,
// and a data-bound lookup drop-down over a query model. Tree nodes carry a TCommonBean.
#pragma once

#include <QComboBox>
#include <QMetaType>
#include <QWidget>
#include <string>

#include "app/logic.h"

class QLineEdit;
class QSqlQueryModel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

Q_DECLARE_METATYPE(app::TCommonBean)

namespace app {

// Item data role of the bean attached to a tree node.
inline constexpr int kBeanRole = Qt::UserRole;
// Item data role of the check tree's node data (49 checked, 48 unchecked).
inline constexpr int kNodeDataRole = Qt::UserRole + 1;

// The bean attached to a node, or an empty one.
TCommonBean BeanOf(const QTreeWidgetItem* node);
void SetBean(QTreeWidgetItem* node, const TCommonBean& bean);

// A read-only text with a button that drops down a tree; choosing a node puts its text into the
// box.
class TAdvTreeComboBox : public QWidget {
  Q_OBJECT
 public:
  explicit TAdvTreeComboBox(QWidget* parent = nullptr);
  QString Text() const;
  void SetText(const QString& text);
  void DropDown();

  QLineEdit* Edit;
  QToolButton* Button;
  QTreeWidget* Tree;  // a popup window owned by the box
};

// A drop-down over the rows of a query: the box shows the lookup column, the list shows every
// column with its field name as title, and KeyValue() gives the key field of the chosen row.
class TDBLookupComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TDBLookupComboBox(QWidget* parent = nullptr);

  QSqlQueryModel* ListSource() const { return listSource_; }
  void SetListSource(QSqlQueryModel* model);  // the box takes ownership
  // Shows the column in the box (the first when outside the model's columns).
  void SetLookupColumn(int column);
  int LookupColumn() const { return lookupColumn_; }
  void SetDropDownWidth(int width);
  int DropDownWidth() const { return dropDownWidth_; }
  // The key field's value in the chosen row; empty when nothing is chosen or there is no key.
  QVariant KeyValue() const;
  // Chooses the first row whose key field has the value; false when none has.
  bool SelectKey(const QVariant& value);
  void showPopup() override;

  std::string KeyField;
  std::string ListField;  // the list's field names, each followed by ';'
  int KeyIndex = 0;
  bool AutoDropDown = false;
  bool ShowTitles = true;
  bool Sizable = false;
  bool ShowLines = false;

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  int KeyColumn() const;
  QSqlQueryModel* listSource_ = nullptr;
  int lookupColumn_ = 0;
  int dropDownWidth_ = 0;
};

}  // namespace app
