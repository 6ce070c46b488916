// The window's progress display: a QProgressDialog with a cancel button, modal to the window.
// The commands run on the window's thread (the database connection and the dialogs they show
// belong to it), so the display keeps the window responsive by processing events between rows,
// at most every few milliseconds.
#pragma once

#include <QElapsedTimer>
#include <memory>

#include "app/progress.h"

class QProgressBar;
class QProgressDialog;
class QWidget;

namespace app {

class TQtProgress : public TProgress {
 public:
  // The dialog appears once a stage has taken minimumDurationMs.
  explicit TQtProgress(QWidget* owner, int minimumDurationMs = 500);
  ~TQtProgress() override;
  void Begin(const std::string& label, int64_t total, TStepUnit unit = TStepUnit::Rows) override;
  bool Advance(int64_t done) override;
  void Finish() override;
  // The dialog of the running command; nullptr before the first stage and after the end.
  QProgressDialog* Dialog() const { return dialog_.get(); }

 private:
  QWidget* owner_;
  int minimumDuration_;
  std::unique_ptr<QProgressDialog> dialog_;
  QProgressBar* bar_ = nullptr;  // owned by the dialog
  QElapsedTimer sinceEvents_;
  int total_ = 0;
  int lastShown_ = 0;
};

}  // namespace app
