// Progress of a long command (import, export) and the user's way to stop it. The window shows a
// progress dialog, the command line a line on a terminal; without one nothing is shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace app {

// What the steps of a stage count: rows (shown as done/total) or percent (total 100).
enum class TStepUnit { Rows, Percent };

class TProgress {
 public:
  virtual ~TProgress() = default;
  // A new stage of the command: what it does, and how many steps it has.
  virtual void Begin(const std::string& label, int64_t total, TStepUnit unit = TStepUnit::Rows) = 0;
  // `done` steps of the stage are finished. False when the user asked to stop the command.
  virtual bool Advance(int64_t done) = 0;
  // The command ended, whatever its outcome.
  virtual void Finish() = 0;
};

// Raised inside a command (through the engine's progress event or a row loop) when the user
// stopped it; the command catches it and undoes its work.
struct TCancelled {};

// Advances the progress and raises TCancelled when the user asked to stop. No progress: nothing.
inline void Step(TProgress* progress, int64_t done) {
  if (progress && !progress->Advance(done)) throw TCancelled{};
}

// The command line's progress: one line on standard error, rewritten in place ("\r"), when that
// is a terminal; silent otherwise or when quiet.
class TTerminalProgress : public TProgress {
 public:
  // out: where the line goes; shown: whether it is shown at all (a terminal and not quiet).
  TTerminalProgress(std::FILE* out, bool shown) : out_(out), shown_(shown) {}
  void Begin(const std::string& label, int64_t total, TStepUnit unit = TStepUnit::Rows) override;
  bool Advance(int64_t done) override;
  void Finish() override;

 private:
  std::FILE* out_;
  bool shown_;
  TStepUnit unit_ = TStepUnit::Rows;
  std::string label_;
  int64_t total_ = 0;
  int lastPercent_ = -1;
  bool lineOpen_ = false;
};

}  // namespace app
