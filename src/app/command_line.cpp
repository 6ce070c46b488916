/*
 * Runs the program's commands from a terminal instead of the window. RunCommandLine installs a
 * console implementation of the dialogs interface for the call's duration, so the shared
 * connection, import and export code reports through kept messages rather than windows. Each
 * command parses its own arguments, connects the data module from the settings file, runs the
 * shared operation with a terminal progress display and maps its result to an exit status: 0 for
 * done or nothing, 1 for failure or cancellation, 2 for bad usage or rejected input. Flush then
 * sends each kept message to standard output or standard error.
 */
#include "app/command_line.h"

#include <unistd.h>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "app/client_commands.h"
#include "app/data_module.h"
#include "app/dialogs.h"
#include "app/logic.h"
#include "app/progress.h"

namespace app {

namespace {

const char* const kUsage =
    "Usage:\n"
    "  xlsbridge                                   open the window\n"
    "  xlsbridge import FILE --salesperson NAME [--password P] [--report R.csv] [--quiet]\n"
    "                                              import the clients of a filled-in template;\n"
    "                                              NAME is one of the users in the database,\n"
    "                                              P the password of an encrypted workbook,\n"
    "                                              R.csv receives the rows not imported\n"
    "  xlsbridge export FILE [--quiet]             export every client (written under a name\n"
    "                                              ending in .xls)\n"
    "  xlsbridge template [--open]                 print the template's path; --open opens it\n"
    "  xlsbridge --help                            this text\n"
    "FILE may be an .xls or .xlsx workbook. Progress is shown on standard error when it is a\n"
    "terminal, unless --quiet is given.\n"
    "The database is the one tool.ini beside the program names.\n";

// Dialogs for the terminal. Messages are kept until the command ends: after a success the
// command's messages go to standard output and problems to standard error; after a failure or a
// rejection everything goes to standard error.
class TConsoleDialogs : public TDialogs {
 public:
  void ShowPlainMessage(QWidget*, const std::string& text) override { Add(false, text); }
  // Any yes/no question is answered No, so nothing that asks for consent goes ahead at the
  // terminal; every other box answers OK.
  int MessageBox(QWidget*, const std::string& text, const std::string& caption, TMsgIcon icon,
                 TMsgButtons buttons) override {
    // Command outcomes use the information box; everything else reports a problem.
    if (icon == TMsgIcon::Information)
      Add(false, text);
    else
      Add(true, caption + ": " + text);
    return buttons == TMsgButtons::YesNo ? kIdNo : kIdOK;
  }
  // Trailing newlines are dropped so that a message ending in '\r' leaves no blank line once Flush
  // adds its own line end.
  void ShowError(QWidget*, const std::string& text) override {
    std::string message = text;  // the engine separates a wrapped error's parts with '\r'
    std::replace(message.begin(), message.end(), '\r', '\n');
    while (!message.empty() && message.back() == '\n') message.pop_back();
    Add(true, message);
  }
  // No file can be picked at the terminal; the commands take their paths from the arguments
  // instead.
  std::string OpenFileName(QWidget*, const std::string&) override { return {}; }
  std::string SaveFileName(QWidget*, const std::string&, const std::string&,
                           const std::string&) override {
    return {};
  }
  // Supplies the --password value when one was given; without it the request is refused instead of
  // prompting.
  bool AskPassword(QWidget*, const std::string&, std::string& password) override {
    if (!password_) return false;
    password = *password_;
    return true;
  }
  // Detached, so the command neither waits for the viewer nor learns whether it started.
  void ShellOpen(const std::string& path) override {
    QProcess::startDetached("xdg-open", {QString::fromStdString(path)});
  }
  // The dialog is never shown; 0 is returned at once.
  int ShowModal(QDialog*) override { return 0; }
  // Kept messages are written first, with the exit code as their status, because std::exit skips
  // the destructors of locals such as RunCommandLine's Restore.
  void ExitProcess(int code) override {
    Flush(code);
    std::exit(code);
  }

  void SetPassword(const std::string& password) { password_ = password; }
  // Writes the kept messages for a command that ends with the status; returns the status.
  int Flush(int status) {
    // With status 0, an information message goes to standard output while a ShowError text goes to
    // standard error; with status 1 or 2 both go to standard error.
    for (const auto& [problem, text] : messages_)
      (problem || status != 0 ? std::cerr : std::cout) << text << std::endl;
    messages_.clear();
    return status;
  }

 private:
  void Add(bool problem, const std::string& text) { messages_.emplace_back(problem, text); }
  // Pairs of (is a problem, text), in the order they were added.
  std::vector<std::pair<bool, std::string>> messages_;
  // Stays empty until SetPassword, so no password is told apart from an empty one.
  std::optional<std::string> password_;
};

// Explicit help (status 0) goes to standard output; a usage error goes to standard error.
int Usage(int status) {
  (status == 0 ? std::cout : std::cerr) << kUsage;
  return status;
}

// The data module connected as start-up connects it, without the connection dialog.
bool Connect(TDataModule1& dm) {
  // ConnectFromSettings is used rather than DataModuleCreate, whose failure path opens the
  // connection dialog and ends the process.
  if (dm.ConnectFromSettings()) return true;
  std::cerr << "连接数据库失败,请重新设置数据库连接! " << std::endl;
  return false;
}

// Done and Nothing count as success; Rejected is 2 like a usage error.
int StatusOf(TCommandResult r) {
  switch (r) {
    case TCommandResult::Done:
    case TCommandResult::Nothing:
      return 0;
    case TCommandResult::Rejected:
      return 2;
    case TCommandResult::Failed:
    case TCommandResult::Cancelled:
      return 1;
  }
  // Reached only for a value outside the listed enumerators.
  return 1;
}

}  // namespace

// Any argument, even --help, selects terminal mode.
bool IsCommandLine(const std::vector<std::string>& args) {
  return !args.empty();
}

int RunCommandLine(const std::vector<std::string>& args) {
  TConsoleDialogs console;
  TDialogs& previous = Dialogs();
  SetDialogs(&console);
  // Puts the previous dialogs back on every return path, because `console` is a local that would
  // otherwise be left installed after it is destroyed.
  struct Restore {
    TDialogs& previous;
    ~Restore() { SetDialogs(&previous); }
  } restore{previous};

  // With no arguments the usage text is an error (2); asking for help is a success (0).
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return Usage(args.empty() ? 2 : 0);
  const std::string& command = args[0];

  if (command == "template") {
    bool open = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--open")
        open = true;
      else
        return Usage(2);
    }
    const std::string path = ExeDir() + "Client.xls";
    std::cout << path << std::endl;
    if (open) console.ShellOpen(path);
    return 0;
  }

  if (command == "import") {
    std::string file, salesperson, report;
    bool haveSalesperson = false, quiet = false;
    // Options are matched before the file, so a second file name, an unknown option or an option
    // missing its value is a usage error: "import a.xls b.xls" returns 2.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--quiet") {
        quiet = true;
      } else if (args[i] == "--report" && i + 1 < args.size() && !args[i + 1].empty()) {
        report = args[++i];
      } else if (args[i] == "--salesperson" && i + 1 < args.size()) {
        salesperson = args[++i];
        haveSalesperson = true;
      } else if (args[i] == "--password" && i + 1 < args.size()) {
        console.SetPassword(args[++i]);
      } else if (file.empty() && args[i].rfind("--", 0) != 0) {
        file = args[i];
      } else {
        return Usage(2);
      }
    }
    // A blank file name is rejected with status 2 before any connection is made.
    if (Trim(file).empty()) {
      console.ShowPlainMessage(nullptr, "请选择导入文件!");
      return console.Flush(2);
    }
    if (!haveSalesperson || Trim(salesperson).empty()) {
      console.ShowPlainMessage(nullptr, "请选择业务员!");
      return console.Flush(2);
    }
    TDataModule1 dm;
    if (!Connect(dm)) return console.Flush(1);
    // Only a salesperson the window's list offers.
    const std::unique_ptr<TStringList> users = dm.GetList(kSalespersonQuery);
    // GetList has already reported the database error through the console as a problem message.
    if (dm.LastCallFailed()) return console.Flush(1);
    const std::vector<std::string> names = users->Texts();
    // The match is exact and untrimmed: " Ann" does not match a user "Ann".
    if (std::find(names.begin(), names.end(), salesperson) == names.end()) {
      console.ShowPlainMessage(nullptr, "请选择业务员!");
      return console.Flush(2);
    }
    // Progress is drawn only when standard error is a terminal and --quiet was not given.
    TTerminalProgress progress(stderr, !quiet && isatty(STDERR_FILENO));
    const TImportOutcome outcome =
        Import(dm, nullptr, file, salesperson, xls::TLocaleSettings::Process(), &progress);
    // Only a completed or empty import gets the skip summary and the report; a failed or rejected
    // one keeps the status StatusOf gives it.
    const bool checked =
        outcome.result == TCommandResult::Done || outcome.result == TCommandResult::Nothing;
    if (checked && !outcome.skipped.empty())
      console.ShowPlainMessage(nullptr, SkipSummary(outcome.skipped));
    // The report is written even when no row was skipped; a write failure overrides the import's
    // status with 1.
    if (checked && !report.empty() && !WriteSkipReport(report, outcome.skipped)) {
      console.ShowError(nullptr, "无法写入报告文件:" + report);
      return console.Flush(1);
    }
    return console.Flush(StatusOf(outcome.result));
  }

  if (command == "export") {
    std::string file;
    bool quiet = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--quiet")
        quiet = true;
      else if (file.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0)
        file = args[i];
      else
        return Usage(2);
    }
    // Unlike import, a missing file here is a usage error rather than a message.
    if (file.empty()) return Usage(2);
    const std::string path = XlsFileName(file);
    TDataModule1 dm;
    if (!Connect(dm)) return console.Flush(1);
    TTerminalProgress progress(stderr, !quiet && isatty(STDERR_FILENO));
    return console.Flush(StatusOf(Export(dm, nullptr, path, &progress)));
  }

  // Unknown command.
  return Usage(2);
}

}  // namespace app
