/*
 * Draws the command line's progress as one terminal line that Advance rewrites in place and Finish
 * ends with a newline.
 */
#include "app/progress.h"

namespace app {

void TTerminalProgress::Begin(const std::string& label, int64_t total, TStepUnit unit) {
  unit_ = unit;
  label_ = label;
  total_ = total;
  // Forces the Advance(0) below to print the new stage's 0% line when the line is shown.
  lastPercent_ = -1;
  Advance(0);
}

bool TTerminalProgress::Advance(int64_t done) {
  if (!shown_) return true;
  // A zero or negative total counts as complete; otherwise, for example, 30 of 120 rows gives 25.
  const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
  if (percent == lastPercent_) return true;  // the line changes only with its percentage
  lastPercent_ = percent;
  if (unit_ == TStepUnit::Percent)
    std::fprintf(out_, "\r%s %d%%\x1b[K", label_.c_str(), percent);
  else
    std::fprintf(out_, "\r%s %lld/%lld (%d%%)\x1b[K", label_.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_), percent);
  std::fflush(out_);
  lineOpen_ = true;
  return true;
}

void TTerminalProgress::Finish() {
  if (lineOpen_) {
    std::fputs("\n", out_);
    std::fflush(out_);
  }
  lineOpen_ = false;
}

}  // namespace app
