// The client commands shared by the window and the command line: import a filled-in template,
// export every client, write the empty template. Messages go through ShowMessageBox and TDialogs
// exactly as the window shows them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/import_report.h"
#include "platform/locale_settings.h"

class QWidget;

namespace app {

class TDataModule1;
class TProgress;

// Captions of the 21 template columns, A to U.
extern const std::array<const char*, 21> kClientCaptions;

enum class TCommandResult {
  Done,       // the command did its work
  Nothing,    // nothing to import: every row empty or already there
  Rejected,   // the input did not pass a check (message shown)
  Failed,     // an error ended the command (message shown)
  Cancelled,  // the user stopped it: nothing written (message shown)
};

struct TImportOutcome {
  TCommandResult result = TCommandResult::Failed;
  int inserted = 0;
  // The rows left out, in file order (filled as far as the rows were checked).
  std::vector<TSkippedRow> skipped;
};

// The salespeople the window offers (and the command line accepts).
inline constexpr const char* kSalespersonQuery = " Select uName from [user] ";

// Clients per sheet of an export: every sheet holds the caption row and at most this many rows.
inline constexpr int kClientsPerSheet = 65535;

// Text as an SQL string literal's content: every single quote doubled.
std::string SqlText(const std::string& value);

// The name a workbook is written under: ".xls" kept, ".xlsx" becomes ".xls", any other name gets
// ".xls" appended (the tool writes only the Excel 97-2003 format).
std::string XlsFileName(const std::string& path);
// True when the file begins as a ZIP archive does (.xlsx and other Office Open XML files).
bool IsZipFile(const std::string& path);

// The import of one workbook for one salesperson (both as the window holds them): an .xls file,
// or a ZIP file read as .xlsx into the same model (xlsx_workbook.h). Every sheet whose header
// passes the checks is read (the first sheet must pass); a row is left out, and listed in the
// outcome's skipped rows, when its company is empty (and the row is not), already accepted from
// an earlier row, has a value longer than kClientFieldMaxChars, or is already in the table; the
// first database error ends the import. An encrypted workbook's password is asked through
// Dialogs().AskPassword. Numbers are stored as displayed with locale (the process locale's
// settings by default). With a progress display, reading (percent), checking (rows) and
// inserting (rows) are its stages; a stop rolls the one transaction back.
TImportOutcome Import(TDataModule1& dm, QWidget* owner, const std::string& fileName,
                      const std::string& salesperson,
                      const xls::TLocaleSettings& locale = xls::TLocaleSettings::Process(),
                      TProgress* progress = nullptr);
// Every client into a new workbook at XlsFileName(path), continued on Sheet2, Sheet3, ... after
// kClientsPerSheet rows, each sheet with the caption row; "导出成功!" when written. A database
// error writes nothing. With a progress display, reading the table (rows) and writing the file
// (percent) are its stages; a stop writes nothing and keeps a file already there.
TCommandResult Export(TDataModule1& dm, QWidget* owner, const std::string& path,
                      TProgress* progress = nullptr);
// The empty template: the 21 captions in row 0 of 'Sheet1'. Raises xls::EXLSError on failure.
void WriteClientTemplate(const std::string& path);

}  // namespace app
