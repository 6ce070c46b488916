// Test doubles for the tool: dialogs answered from the test, temporary folders and databases.
#pragma once

#include <sqlite3.h>

#include <QDialog>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/logic.h"

namespace app::test {

// The arguments of one MessageBox call, in order, so tests can check text, caption, icon and
// buttons.
struct ShownBox {
  std::string text;
  std::string caption;
  TMsgIcon icon;
  TMsgButtons buttons;
};

// Registers itself through SetDialogs while it lives and unregisters in its destructor. Every call
// is recorded in a public list, and file, password and message answers come from fields the test
// sets beforehand.
class FakeDialogs : public TDialogs {
 public:
  FakeDialogs() { SetDialogs(this); }
  ~FakeDialogs() override { SetDialogs(nullptr); }

  void ShowPlainMessage(QWidget*, const std::string& text) override { plain.push_back(text); }
  // Returns the queued answers in order. Once the queue is empty, every box returns kIdOK.
  int MessageBox(QWidget*, const std::string& text, const std::string& caption, TMsgIcon icon,
                 TMsgButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    if (!answers.empty()) {
      const int a = answers.front();
      answers.pop_front();
      return a;
    }
    return kIdOK;
  }
  void ShowError(QWidget*, const std::string& text) override { errors.push_back(text); }
  std::string OpenFileName(QWidget*, const std::string& f) override {
    filters.push_back(f);
    return openAnswer;
  }
  std::string SaveFileName(QWidget*, const std::string& f, const std::string& ext,
                           const std::string& name) override {
    filters.push_back(f);
    defaultExts.push_back(ext);
    defaultNames.push_back(name);
    return saveAnswer;
  }
  // With no passwordAnswer, the prompt is treated as refused and password is left untouched.
  bool AskPassword(QWidget*, const std::string& file, std::string& password) override {
    passwordAsked.push_back(file);
    if (!passwordAnswer) return false;
    password = *passwordAnswer;
    return true;
  }
  void ShellOpen(const std::string& path) override { opened.push_back(path); }
  // The dialog is shown without entering a modal loop, so the test is not blocked. onModal's
  // result stands for the dialog's result, and is 0 when none is set.
  int ShowModal(QDialog* dialog) override {
    modalShown.push_back(dialog->windowTitle().toStdString());
    dialog->show();
    return onModal ? onModal(dialog) : 0;
  }
  void ExitProcess(int code) override { exitCodes.push_back(code); }

  std::vector<std::string> plain, errors, filters, defaultExts, defaultNames, opened, modalShown,
      passwordAsked;
  std::optional<std::string> passwordAnswer;
  std::vector<ShownBox> boxes;
  std::deque<int> answers;
  std::vector<int> exitCodes;
  std::string openAnswer, saveAnswer;
  std::function<int(QDialog*)> onModal;
};

// Reads bytes unchanged. A file that cannot be opened yields an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Creates an SQLite database with the tool's schema at path.
inline void CreateDatabase(const std::string& path, const std::string& extraSql = {}) {
  // An ASSERT in a void function returns early. The error text is copied before sqlite3_free, and
  // the database is closed before the final check.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string schema = ReadFile(std::string(XLSB_SOURCE_DIR) + "/db/schema.sql");
  char* err = nullptr;
  const int rc = sqlite3_exec(db, (schema + extraSql).c_str(), nullptr, nullptr, &err);
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Runs python3 with the script and arguments; returns its standard output, or "ERROR: ..." with
// its standard error when it fails. Used to read files with independent readers (python3-xlrd).
inline std::string RunPython(const std::string& script, const QStringList& args = {}) {
  // Waits at most two minutes. A timeout, a crash or a non-zero exit all give a text starting with
  // ERROR.
  QProcess p;
  p.start("/usr/bin/python3", QStringList{"-c", QString::fromStdString(script)} + args);
  if (!p.waitForFinished(120000)) return "ERROR: python3 did not finish";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return "ERROR: " + p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// A temporary folder standing in for the executable's directory.
class ExeDirFixture {
 public:
  // The directory path ends with a slash, so file names can be appended directly. QTemporaryDir
  // removes the folder when the fixture is destroyed.
  ExeDirFixture() { SetExeDir(Dir()); }
  ~ExeDirFixture() { SetExeDir(""); }
  std::string Dir() const { return dir_.path().toStdString() + "/"; }

 private:
  QTemporaryDir dir_;
};

}  // namespace app::test
