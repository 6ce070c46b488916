#include "app/client_commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/data_module.h"
#include "app/dialogs.h"
#include "app/logic.h"
#include "app/progress.h"
#include "app/xlsx_workbook.h"
#include "platform/codec.h"
#include "workbook/xls_workbook.h"

namespace app {

const std::array<const char*, 21> kClientCaptions = {
    "部门",     "最后更新", "客户名称", "省份",     "地区",     "详细地址", "邮编",
    "联系人",   "职位",     "手机",     "联系电话", "传真号码", "企业网站", "客户邮箱",
    "产品分类", "产品小类", "客户类型", "客户级别", "客户来源", "主营项目", "备注其它"};

namespace {

// Fields of Client exported under the captions; column 0 stays empty.
const std::array<const char*, 21> kExportFields = {
    "",         "cLastUpdated", "cCompany", "cArea",  "cSquare", "cAddress",  "cZip",
    "cLinkman", "cZhiwei",      "cMobile",  "cTel",   "cFax",    "cHomepage", "cEmail",
    "cTrade",   "cStrade",      "cType",    "cStart", "cSource", "cInfo",     "cBeizhu"};

constexpr int kTemplateLastCol = 20;

// What the spreadsheet user saw of a number or date (its number format applied), but a text
// cell's own text: a format's text section (literals, padding) is display, not data.
std::string CellText(xls::TSheet& sheet, int col, int row) {
  const xls::TCell cell = sheet.CellAt(col, row);
  if (!cell) return {};
  if (cell.CellKind() == xls::ckString || cell.CellKind() == xls::ckStringFormula)
    return xls::Utf16ToUtf8(sheet.CellText(cell));
  return sheet.FormattedTextUtf8(cell);
}

}  // namespace

std::string SqlText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string XlsFileName(const std::string& path) {
  auto endsWith = [&](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
      const char c = path[path.size() - ext.size() + i];
      if (std::tolower(static_cast<unsigned char>(c)) != ext[i]) return false;
    }
    return true;
  };
  if (endsWith(".xls")) return path;
  if (endsWith(".xlsx")) return path.substr(0, path.size() - 1);
  return path + ".xls";
}

bool IsZipFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  return in.read(head, sizeof head) && std::memcmp(head, "PK\x03\x04", sizeof head) == 0;
}

namespace {

// The header checks of one sheet: the message of the first that fails, or empty.
std::string HeaderProblem(xls::TSheet& sheet) {
  if (sheet.LastCol() != kTemplateLastCol)
    return "Excel列数[" + std::to_string(sheet.LastCol() + 1) + "]和导入模板列数[21]不一致!";
  const std::string h1 = Trim(CellText(sheet, 0, 0));
  if (h1 != "部门") return "Excel第一列标题[" + h1 + "]和导入模板[部门]不一致!";
  const std::string h3 = Trim(CellText(sheet, 2, 0));
  if (h3 != "客户名称" && h3 != "公司名称")
    return "Excel第三列标题[" + h3 + "]和导入模板第三列[客户名称]不一致!";
  return {};
}

// The columns of a new client after cdate and cYn, and the template column each one takes (the
// salesperson, cUser, is no template column).
constexpr int kSalespersonValue = -1;
constexpr std::array<int, 20> kInsertedColumns = {
    2, 3, 4, 5, 7, 8, 9, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, kSalespersonValue, 20};

// The insert of one client, its values bound to the '?' markers in kInsertedColumns' order;
// currentTime is the SQL of the dialect's current time.
std::string InsertStatement(const std::string& currentTime) {
  std::string sql =
      " insert into "
      "Client(cdate,cYn,cCompany,cArea,cSquare,cAddress,cLinkman,cZhiwei,cMobile,cZip,cTel,"
      "cFax,cHomepage,cEmail,cTrade,cStrade,cType,cStart,cSource,cInfo,cUser,cBeizhu)"
      "values(" +
      currentTime + ",'1'";
  for (size_t i = 0; i < kInsertedColumns.size(); ++i) sql += ",?";
  sql += ")";
  return sql;
}

// The template values of the rows accepted for insertion, held as one text with the end of each
// value (a row of separate strings would take twice the memory).
class TAcceptedRows {
 public:
  void Add(const std::array<std::string, 21>& values) {
    for (const std::string& value : values) {
      text_ += value;
      ends_.push_back(text_.size());
    }
  }
  size_t Count() const { return ends_.size() / kColumns; }
  std::string_view Value(size_t row, int column) const {
    const size_t k = row * kColumns + static_cast<size_t>(column);
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(begin, ends_[k] - begin);
  }

 private:
  static constexpr size_t kColumns = 21;
  std::string text_;
  std::vector<size_t> ends_;
};

}  // namespace

namespace {

const char* const kImportCancelled = "导入已取消,数据库未改变!";
const char* const kExportCancelled = "导出已取消,未写入文件!";

// Ends the progress display however the command ends.
// The display is closed before the command's closing message.
struct TFinishProgress {
  TProgress* progress;
  void Now() {
    if (progress) progress->Finish();
    progress = nullptr;
  }
  ~TFinishProgress() { Now(); }
};

// The engine's read and write progress (percent) as a stage of the display; the user's stop
// raises TCancelled through the engine, which leaves the file as it was.
void FeedEngineProgress(xls::TXLSWorkbook& workbook, TProgress* progress,
                        const std::string& label) {
  if (!progress) return;
  progress->Begin(label, 100, TStepUnit::Percent);
  workbook.OnProgress = [progress](xls::TXLSWorkbook&, int percent) { Step(progress, percent); };
}

// First row of each company accepted from the file: where it was.
struct TFirstRow {
  size_t sheet = 0;  // among the sheets read
  int row = 0;
};

}  // namespace

TImportOutcome Import(TDataModule1& dm, QWidget* owner, const std::string& fileName,
                      const std::string& salesperson, const xls::TLocaleSettings& locale,
                      TProgress* progress) {
  TImportOutcome outcome;
  TFinishProgress finish{progress};
  // The accepted rows, inserted when every row is checked.
  TAcceptedRows acceptedRows;
  // The database file has now(); SQL Server has GETDATE().
  const std::string currentTime = dm.Dialect() == TDialect::SqlServer ? "GETDATE()" : "now()";
  try {
    auto workbook = std::make_unique<xls::TXLSWorkbook>();
    workbook->SetLocale(locale);
    workbook->Filename = xls::Utf8ToUtf16(fileName);
    workbook->OnPassword = [&](xls::TXLSWorkbook&, std::u16string& password) {
      std::string answer;
      if (Dialogs().AskPassword(owner, fileName, answer)) password = xls::Utf8ToUtf16(answer);
    };
    FeedEngineProgress(*workbook, progress, "读取文件");
    try {
      // A ZIP archive is an .xlsx workbook: read into the same model, it imports alike.
      if (IsZipFile(fileName))
        ReadXlsxWorkbook(*workbook, fileName, [progress](int percent) { Step(progress, percent); });
      else
        workbook->ReadFile();
    } catch (const std::exception& e) {
      // The engine's own message, under a first line the user can read.
      finish.Now();
      Dialogs().ShowError(owner, "无法读取Excel文件:" + fileName + "\n" + e.what());
      outcome.result = TCommandResult::Failed;
      return outcome;
    }
    workbook->OnProgress = nullptr;
    // The sheets read: every one whose header passes (the first must pass).
    std::vector<xls::TSheet*> sheets;
    int64_t total = 0;
    for (int s = 0; s < workbook->Sheets().Count(); ++s) {
      xls::TSheet& sheet = workbook->Sheets().Items(s);
      const std::string problem = HeaderProblem(sheet);
      if (!problem.empty()) {
        if (s > 0) continue;  // a later sheet that is not a client list is left alone
        finish.Now();
        ShowMessageBox(owner, problem, 0);
        outcome.result = TCommandResult::Rejected;
        return outcome;
      }
      sheets.push_back(&sheet);
      total += std::max(0, sheet.LastRow() - sheet.FirstRow());
    }
    if (progress) progress->Begin("检查数据", total);
    // Companies accepted earlier in this file: a second row of the same company is filtered.
    std::unordered_map<std::string, TFirstRow> accepted;
    // The database file's companies, read once at the first row that needs them (the table does
    // not change while the rows are checked). SQL Server compares by its collation: asked per row.
    std::optional<std::unordered_set<std::string>> inDatabase;
    int64_t done = 0;
    std::vector<std::string> sheetNames;
    for (xls::TSheet* sheet : sheets) sheetNames.push_back(xls::Utf16ToUtf8(sheet->Name()));
    for (size_t si = 0; si < sheets.size(); ++si) {
      xls::TSheet* sheet = sheets[si];
      for (int r = sheet->FirstRow() + 1; r <= sheet->LastRow(); ++r, ++done) {
        Step(progress, done);
        std::array<std::string, 21> v;
        v[0] = CellText(*sheet, 0, r);
        for (int c = 2; c <= kTemplateLastCol; ++c)
          v[static_cast<size_t>(c)] = CellText(*sheet, c, r);
        const std::string& company = v[2];
        auto skip = [&](TSkipReason reason) -> TSkippedRow& {
          TSkippedRow& skipped = outcome.skipped.emplace_back();
          skipped.sheet = sheetNames[si];
          skipped.row = r + 1;
          skipped.company = company;
          skipped.reason = reason;
          return skipped;
        };
        if (company.empty()) {
          // A row with nothing in it is no client; one with other values lacks its company.
          if (std::any_of(v.begin(), v.end(), [](const std::string& x) { return !x.empty(); }))
            skip(TSkipReason::NoCompany);
          continue;
        }
        if (const auto first = accepted.find(company); first != accepted.end()) {
          TSkippedRow& skipped = skip(TSkipReason::Repeated);
          skipped.firstSheet = sheetNames[first->second.sheet];
          skipped.firstRow = first->second.row;
          continue;
        }
        // Byte length first: a UTF-8 text of at most kClientFieldMaxChars bytes fits.
        const auto tooLong = std::find_if(v.begin() + 2, v.end(), [](const std::string& x) {
          return x.size() > static_cast<size_t>(kClientFieldMaxChars) &&
                 Utf8Length(x) > static_cast<size_t>(kClientFieldMaxChars);
        });
        if (tooLong != v.end()) {
          skip(TSkipReason::TooLong).column =
              kClientCaptions[static_cast<size_t>(tooLong - v.begin())];
          continue;
        }
        bool exists = false;
        if (dm.Dialect() == TDialect::SqlServer) {
          exists = dm.IsExitSQl("select  1 from Client where cCompany='" + SqlText(company) + "' ");
        } else {
          if (!inDatabase) {
            inDatabase.emplace();
            dm.ForEachTextRow("select cCompany from Client", {"cCompany"},
                              [&](const TTextRow& row) {
                                if (!row[0].empty()) inDatabase->insert(xls::Utf16ToUtf8(row[0]));
                              });
          }
          exists = !dm.LastCallFailed() && inDatabase->count(company) > 0;
        }
        if (dm.LastCallFailed()) {
          // The database box was shown once; the import ends here with nothing written.
          finish.Now();
          ShowMessageBox(owner, "导入失败!", 0);
          outcome.result = TCommandResult::Failed;
          return outcome;
        }
        if (exists) {
          skip(TSkipReason::InDatabase);
          continue;
        }
        accepted.emplace(company, TFirstRow{si, r + 1});
        acceptedRows.Add(v);
      }
    }
    Step(progress, total);
  } catch (const TCancelled&) {
    finish.Now();
    ShowMessageBox(owner, kImportCancelled, 0);
    outcome.result = TCommandResult::Cancelled;
    return outcome;
  } catch (const std::exception& e) {
    finish.Now();
    Dialogs().ShowError(owner, "无法读取Excel文件:" + fileName + "\n" + e.what());
    outcome.result = TCommandResult::Failed;
    return outcome;
  }
  if (acceptedRows.Count() == 0) {
    finish.Now();
    ShowMessageBox(owner, "导入数据为空或者数据已被过滤!", 0);
    outcome.result = TCommandResult::Nothing;
    return outcome;
  }
  if (progress) progress->Begin("写入数据库", static_cast<int64_t>(acceptedRows.Count()));
  // All inserts in one transaction, one statement with the values bound; a stop rolls it back.
  const int written = dm.UpdateSQlRows(
      InsertStatement(currentTime), acceptedRows.Count(),
      [&](size_t i, TBoundTexts& texts) {
        for (const int column : kInsertedColumns)
          texts.push_back(column == kSalespersonValue ? std::string_view(salesperson)
                                                      : acceptedRows.Value(i, column));
      },
      [progress](size_t n) { return !progress || progress->Advance(static_cast<int64_t>(n)); });
  if (written < 0) {
    finish.Now();
    ShowMessageBox(owner, kImportCancelled, 0);
    outcome.result = TCommandResult::Cancelled;
    return outcome;
  }
  if (written == 0) {
    finish.Now();
    ShowMessageBox(owner, "导入失败!", 0);
    outcome.result = TCommandResult::Failed;
    return outcome;
  }
  outcome.inserted = static_cast<int>(acceptedRows.Count());
  finish.Now();
  ShowMessageBox(owner, "导入成功" + std::to_string(outcome.inserted) + "条!", 0);
  outcome.result = TCommandResult::Done;
  return outcome;
}

TCommandResult Export(TDataModule1& dm, QWidget* owner, const std::string& chosenPath,
                      TProgress* progress) {
  const std::string path = XlsFileName(chosenPath);
  TFinishProgress finish{progress};
  try {
    // The component lives for this command only.
    auto workbook = std::make_unique<xls::TXLSWorkbook>();
    workbook->Filename = xls::Utf8ToUtf16(path);
    auto captions = [](xls::TSheet& sheet) {
      for (int c = 0; c <= kTemplateLastCol; ++c)
        sheet.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
    };
    xls::TSheet* sheet = &workbook->Sheets().Items(0);
    captions(*sheet);
    if (progress) {
      std::string count;
      dm.GetString("select count(*) from client", count);
      if (dm.LastCallFailed()) return TCommandResult::Failed;
      progress->Begin("读取数据库", std::atoll(count.c_str()));
    }
    // The exported fields (a field the table lacks stays empty), in column order from B.
    const std::vector<std::string> fields(kExportFields.begin() + 1, kExportFields.end());
    int row = 0;
    int64_t done = 0;
    const bool read = dm.ForEachTextRow("select * from client", fields, [&](const TTextRow& texts) {
      if (row == kClientsPerSheet) {  // the sheet is full: go on in the next one
        sheet = &workbook->Sheets().Add();
        captions(*sheet);
        row = 0;
      }
      ++row;
      sheet->SetCellText(0, row, u"");
      for (int c = 1; c <= kTemplateLastCol; ++c)
        sheet->SetCellText(c, row, texts[static_cast<size_t>(c) - 1]);
      Step(progress, ++done);
    });
    // A failed query is a failed export: its box was shown, and no file is written.
    if (!read) return TCommandResult::Failed;
    // The engine writes to memory and replaces the file only when complete: a stop while
    // writing leaves the file of that name as it was.
    FeedEngineProgress(*workbook, progress, "写入文件");
    workbook->WriteFile();
  } catch (const TCancelled&) {
    finish.Now();
    Dialogs().ShowPlainMessage(owner, kExportCancelled);
    return TCommandResult::Cancelled;
  } catch (const std::exception& e) {
    finish.Now();
    Dialogs().ShowError(owner, "无法写入Excel文件:" + path + "\n" + e.what());
    return TCommandResult::Failed;
  }
  finish.Now();
  Dialogs().ShowPlainMessage(owner, "导出成功!");
  return TCommandResult::Done;
}

void WriteClientTemplate(const std::string& path) {
  xls::TXLSWorkbook workbook;
  workbook.Filename = xls::Utf8ToUtf16(path);
  xls::TSheet& sheet = workbook.Sheets().Items(0);
  for (int c = 0; c <= kTemplateLastCol; ++c)
    sheet.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
  workbook.WriteFile();
}

}  // namespace app
