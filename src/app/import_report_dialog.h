// The table of the rows an import left out, shown by the window after an import: sheet, row
// number, company and reason, with a button that saves the table as CSV.
#pragma once

#include <QDialog>
#include <vector>

#include "app/import_report.h"

class QPushButton;
class QTableWidget;

namespace app {

class TImportReportDialog : public QDialog {
  Q_OBJECT
 public:
  TImportReportDialog(QWidget* parent, std::vector<TSkippedRow> rows);
  // Asks for a file name and writes the table there as CSV.
  void SaveCsv();

  QTableWidget* Table;
  QPushButton* SaveButton;
  QPushButton* CloseButton;

 private:
  std::vector<TSkippedRow> rows_;
};

}  // namespace app
