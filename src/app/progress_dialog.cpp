#include "app/progress_dialog.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <algorithm>
#include <climits>

namespace app {

namespace {

// Events are processed at least this often while a command runs.
constexpr qint64 kEventIntervalMs = 50;
// The bar moves in steps of at least 1/kBarSteps of the stage.
constexpr int kBarSteps = 200;

}  // namespace

TQtProgress::TQtProgress(QWidget* owner, int minimumDurationMs)
    : owner_(owner), minimumDuration_(minimumDurationMs) {}

TQtProgress::~TQtProgress() = default;

void TQtProgress::Begin(const std::string& label, int64_t total, TStepUnit unit) {
  if (!dialog_) {
    dialog_ = std::make_unique<QProgressDialog>(owner_);
    bar_ = new QProgressBar(dialog_.get());
    dialog_->setBar(bar_);
    dialog_->setObjectName("Progress");
    dialog_->setWindowTitle(QStringLiteral("Excel导入导出"));
    dialog_->setCancelButtonText(QStringLiteral("取消"));
    dialog_->setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
    dialog_->setAutoReset(false);  // the bar stays at the total until the next stage
    dialog_->setAutoClose(false);
    dialog_->setMinimumDuration(minimumDuration_);
    sinceEvents_.start();
  }
  total_ = static_cast<int>(std::clamp<int64_t>(total, 0, INT_MAX));
  lastShown_ = 0;
  dialog_->setLabelText(QString::fromStdString(label));
  // Rows as "done/total", the engine's stages as a percentage.
  bar_->setFormat(unit == TStepUnit::Rows ? QStringLiteral("%v/%m") : QStringLiteral("%p%"));
  dialog_->setRange(0, total_);
  dialog_->setValue(0);
}

bool TQtProgress::Advance(int64_t done) {
  if (!dialog_) return true;
  const int value = static_cast<int>(std::clamp<int64_t>(done, 0, total_));
  const int step = std::max(1, total_ / kBarSteps);
  const bool due = sinceEvents_.elapsed() >= kEventIntervalMs;
  if (value == total_ || value - lastShown_ >= step || due) {
    if (value != dialog_->value()) dialog_->setValue(value);
    lastShown_ = value;
  }
  if (due) {
    QCoreApplication::processEvents();
    sinceEvents_.restart();
  }
  return !dialog_->wasCanceled();
}

void TQtProgress::Finish() {
  bar_ = nullptr;
  dialog_.reset();
}

}  // namespace app
