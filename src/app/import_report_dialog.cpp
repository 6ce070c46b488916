#include "app/import_report_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/dialogs.h"

namespace app {

TImportReportDialog::TImportReportDialog(QWidget* parent, std::vector<TSkippedRow> rows)
    : QDialog(parent), rows_(std::move(rows)) {
  setObjectName("ImportReport");
  setWindowTitle(QStringLiteral("未导入的行"));
  resize(620, 360);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(SkipSummary(rows_)), this));

  Table = new QTableWidget(static_cast<int>(rows_.size()),
                           static_cast<int>(kSkipReportCaptions.size()), this);
  QStringList captions;
  for (const char* c : kSkipReportCaptions) captions << QString::fromUtf8(c);
  Table->setHorizontalHeaderLabels(captions);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->verticalHeader()->setVisible(false);
  Table->horizontalHeader()->setStretchLastSection(true);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TSkippedRow& r = rows_[i];
    const QString cells[] = {QString::fromStdString(r.sheet), QString::number(r.row),
                             QString::fromStdString(r.company),
                             QString::fromStdString(SkipReasonText(r))};
    for (int c = 0; c < 4; ++c)
      Table->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
  }
  layout->addWidget(Table);

  auto* buttons = new QHBoxLayout;
  SaveButton = new QPushButton(QStringLiteral("保存为CSV…"), this);
  CloseButton = new QPushButton(QStringLiteral("关闭"), this);
  buttons->addStretch();
  buttons->addWidget(SaveButton);
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);
  connect(SaveButton, &QPushButton::clicked, this, [this] { SaveCsv(); });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TImportReportDialog::SaveCsv() {
  const std::string path = Dialogs().SaveFileName(this, "CSV文件(*.csv)|*.csv", "csv", "");
  if (path.empty()) return;
  if (!WriteSkipReport(path, rows_)) Dialogs().ShowError(this, "无法写入报告文件:" + path);
}

}  // namespace app
