// The rows an import left out, and why: shown in a table after the import, written as CSV for
// Excel, and counted in the command line's summary.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace app {

enum class TSkipReason {
  InDatabase,  // the company is already in the table Client
  Repeated,    // the company was accepted from an earlier row of the same file
  NoCompany,   // column C is empty while other cells of the row are filled
  TooLong,     // a value longer than a text field holds
};
inline constexpr int kSkipReasonCount = 4;

// A text field of Client holds at most this many characters (the desktop database's text field
// size; a longer value would fail the whole transaction there).
inline constexpr int kClientFieldMaxChars = 255;

struct TSkippedRow {
  std::string sheet;    // the sheet's name
  int row = 0;          // the row number as the spreadsheet shows it (the header is row 1)
  std::string company;  // column C as read (may be empty)
  TSkipReason reason = TSkipReason::InDatabase;
  // Repeated: the sheet and row number of the first row of the company.
  std::string firstSheet;
  int firstRow = 0;
  // TooLong: the caption of the first column whose value is too long.
  std::string column;
};

// The reason as the table and the CSV file show it.
std::string SkipReasonText(const TSkippedRow& row);
// The reason's name in the summary line.
const char* SkipReasonName(TSkipReason reason);
// The table's column captions.
extern const std::array<const char*, 4> kSkipReportCaptions;

// The table as CSV: UTF-8 with a byte order mark (so Excel reads it as UTF-8), a caption line,
// fields quoted where they hold a comma, quote or line break, lines ending in CR LF.
std::string SkipReportCsv(const std::vector<TSkippedRow>& rows);
// Writes SkipReportCsv to path; false when the file can not be written.
bool WriteSkipReport(const std::string& path, const std::vector<TSkippedRow>& rows);
// "跳过N行: 数据库中已存在a行, 文件中重复b行, 客户名称为空c行, 值超长d行" (every reason counted).
std::string SkipSummary(const std::vector<TSkippedRow>& rows);

// Number of characters (code points) of a UTF-8 text.
size_t Utf8Length(const std::string& text);

}  // namespace app
