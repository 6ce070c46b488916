// xlsconv's exit statuses, its failures, what the first bytes of a file say it is, the causes of
// the engine's read errors, and the warnings the engine sends through its message handler.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsconv {

// Exit statuses: each cause of a failure has its own.
inline constexpr int kExitOk = 0;
// The input can not be used: missing or unreadable, no such sheet, CSV refused.
inline constexpr int kExitInput = 1;
inline constexpr int kExitUsage = 2;   // bad command line
inline constexpr int kExitOutput = 3;  // the output can not be written (or can not hold it)
// The input is not an Excel 97-2003 (or older) workbook.
inline constexpr int kExitNotWorkbook = 4;
inline constexpr int kExitDamaged = 5;        // the workbook is damaged
inline constexpr int kExitEncrypted = 6;      // encrypted, and no password given
inline constexpr int kExitWrongPassword = 7;  // the password given does not open it

// A failure that ends the run: the exit status, the file it concerns and what went wrong.
class TFailure : public std::runtime_error {
 public:
  TFailure(int status, std::string file, const std::string& message)
      : std::runtime_error(message), Status(status), File(std::move(file)) {}
  int Status;
  std::string File;
};

[[noreturn]] inline void Fail(int status, const std::string& file, const std::string& message) {
  throw TFailure(status, file, message);
}

// A count with a comma between every three digits ("65,536").
std::string Thousands(long long n);

// Prints "xlsconv: FILE: message" on standard error (without the file when it is empty); an
// engine message's line breaks (CR) become separate lines.
void PrintMessage(const std::string& file, const std::string& message);

// What a file's first bytes say it is.
enum class TFileKind {
  Missing,     // no such file
  Unreadable,  // can not be opened
  Directory,
  Special,  // a device, a pipe or a socket: not opened to look at it
  Empty,
  Zip,       // a ZIP archive: .xlsx, .ods, ...
  Compound,  // a compound file: .xls (or another Office file)
  Biff,      // a BIFF2-4 workbook stream (no compound file)
  Text,      // printable text (UTF-8 or 8-bit), CSV for instance
  Other,
};
TFileKind SniffBytes(std::span<const uint8_t> head);
// errorText: the system's reason for Missing and Unreadable.
TFileKind SniffFile(const std::string& path, std::string* errorText = nullptr);
// Whether a file of this kind is a workbook another program wrote (kept from being replaced).
inline bool IsWorkbookKind(TFileKind k) {
  return k == TFileKind::Zip || k == TFileKind::Compound || k == TFileKind::Biff;
}

// Raises the failure of an input that is not a workbook (Directory, Empty, Zip, Text, Other) or
// can not be opened (Missing, Unreadable); returns for Compound and Biff.
void CheckWorkbookKind(const std::string& file, TFileKind kind, const std::string& errorText);

// Raises the failure for an engine error raised while reading the workbook file: not a workbook,
// damaged, encrypted without a password, wrong password.
[[noreturn]] void FailRead(const std::string& file, TFileKind kind, const std::string& message,
                           bool passwordGiven);

// The name of a BIFF record kind ("INTERFACEHDR"), or "record 0x1234" for an unknown id.
std::string RecordName(uint16_t id);

// The engine's messages while xlsconv runs: printed on standard error with the file they concern,
// or dropped with --quiet. "Records 0x.... are left out: ..." warnings of one write are gathered
// and printed as one line naming the records by name when Flush is called.
class TWarnings {
 public:
  static TWarnings& Instance();
  void Install(bool quiet);
  void SetFile(const std::string& file) { file_ = file; }
  void Flush();
  // A warning of the tool itself (not printed with --quiet).
  void Warn(const std::string& message);

 private:
  void OnMessage(const std::string& text);
  bool quiet_ = false;
  std::string file_;
  std::string leftOutReason_;
  std::vector<uint16_t> leftOut_;
};

}  // namespace xlsconv
