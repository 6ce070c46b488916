#include "app/filler_controls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

namespace app {

TCommonBean BeanOf(const QTreeWidgetItem* node) {
  if (!node) return {};
  const QVariant v = node->data(0, kBeanRole);
  return v.canConvert<TCommonBean>() ? v.value<TCommonBean>() : TCommonBean{};
}

void SetBean(QTreeWidgetItem* node, const TCommonBean& bean) {
  node->setData(0, kBeanRole, QVariant::fromValue(bean));
}

TAdvTreeComboBox::TAdvTreeComboBox(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Edit = new QLineEdit(this);
  Edit->setReadOnly(true);
  Button = new QToolButton(this);
  Button->setArrowType(Qt::DownArrow);
  layout->addWidget(Edit);
  layout->addWidget(Button);
  Tree = new QTreeWidget(this);
  Tree->setWindowFlags(Qt::Popup);
  Tree->setHeaderHidden(true);
  Tree->setColumnCount(1);
  Tree->hide();
  connect(Button, &QToolButton::clicked, this, [this] { DropDown(); });
  connect(Tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    SetText(item->text(0));
    Tree->hide();
  });
}

QString TAdvTreeComboBox::Text() const {
  return Edit->text();
}

void TAdvTreeComboBox::SetText(const QString& text) {
  Edit->setText(text);
}

void TAdvTreeComboBox::DropDown() {
  Tree->setMinimumWidth(width());
  Tree->move(mapToGlobal(QPoint(0, height())));
  Tree->show();
  Tree->setFocus();
}

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent) : QComboBox(parent) {
  auto* view = new QTableView(this);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->verticalHeader()->hide();
  setView(view);
}

void TDBLookupComboBox::SetListSource(QSqlQueryModel* model) {
  if (listSource_ == model) return;
  QSqlQueryModel* old = listSource_;
  listSource_ = model;
  if (model) {
    model->setParent(this);
    setModel(model);
    SetLookupColumn(lookupColumn_);
  }
  setCurrentIndex(-1);
  delete old;
}

void TDBLookupComboBox::SetLookupColumn(int column) {
  lookupColumn_ = column;
  const int columns = listSource_ ? listSource_->columnCount() : 0;
  setModelColumn(column >= 0 && column < columns ? column : 0);
}

void TDBLookupComboBox::SetDropDownWidth(int width) {
  dropDownWidth_ = width;
  view()->setMinimumWidth(width);
}

int TDBLookupComboBox::KeyColumn() const {
  return listSource_ ? listSource_->record().indexOf(QString::fromStdString(KeyField)) : -1;
}

QVariant TDBLookupComboBox::KeyValue() const {
  const int column = KeyColumn();
  if (column < 0 || currentIndex() < 0) return {};
  return listSource_->data(listSource_->index(currentIndex(), column));
}

bool TDBLookupComboBox::SelectKey(const QVariant& value) {
  const int column = KeyColumn();
  if (column < 0) return false;
  for (int r = 0; r < listSource_->rowCount(); ++r) {
    if (listSource_->data(listSource_->index(r, column)) == value) {
      setCurrentIndex(r);
      return true;
    }
  }
  return false;
}

void TDBLookupComboBox::showPopup() {
  auto* table = static_cast<QTableView*>(view());
  table->horizontalHeader()->setVisible(ShowTitles);
  table->horizontalHeader()->setSectionResizeMode(Sizable ? QHeaderView::Interactive
                                                          : QHeaderView::Stretch);
  table->setShowGrid(ShowLines);
  QComboBox::showPopup();
}

void TDBLookupComboBox::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  if (AutoDropDown && isVisible()) showPopup();
}

}  // namespace app
