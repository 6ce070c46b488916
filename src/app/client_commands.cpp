#include "app/client_commands.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "app/data_module.h"
#include "app/dialogs.h"
#include "app/logic.h"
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

const char* const kXlsxRejected =
    "不支持xlsx格式，请在Excel中另存为Excel 97-2003工作簿(*.xls)后再导入";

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

std::string InsertStatement(const std::array<std::string, 21>& v, const std::string& salesperson,
                            const std::string& currentTime) {
  const std::string* values[] = {&v[2],  &v[3],  &v[4],  &v[5],  &v[7],        &v[8],  &v[9],
                                 &v[6],  &v[10], &v[11], &v[12], &v[13],       &v[14], &v[15],
                                 &v[16], &v[17], &v[18], &v[19], &salesperson, &v[20]};
  std::string sql =
      " insert into "
      "Client(cdate,cYn,cCompany,cArea,cSquare,cAddress,cLinkman,cZhiwei,cMobile,cZip,cTel,"
      "cFax,cHomepage,cEmail,cTrade,cStrade,cType,cStart,cSource,cInfo,cUser,cBeizhu)"
      "values(" +
      currentTime + ",'1','";
  for (size_t i = 0; i < std::size(values); ++i) {
    if (i) sql += "','";
    sql += SqlText(*values[i]);
  }
  sql += "')";
  return sql;
}

}  // namespace

TImportOutcome Import(TDataModule1& dm, QWidget* owner, const std::string& fileName,
                      const std::string& salesperson, const xls::TLocaleSettings& locale) {
  TImportOutcome outcome;
  if (IsZipFile(fileName)) {
    ShowMessageBox(owner, kXlsxRejected, 0);
    outcome.result = TCommandResult::Rejected;
    return outcome;
  }
  TStringList statements;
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
    try {
      workbook->ReadFile();
    } catch (const std::exception& e) {
      // The engine's own message, under a first line the user can read.
      Dialogs().ShowError(owner, "无法读取Excel文件:" + fileName + "\n" + e.what());
      outcome.result = TCommandResult::Failed;
      return outcome;
    }
    // Companies accepted earlier in this file: a second row of the same company is filtered.
    std::unordered_set<std::string> accepted;
    for (int s = 0; s < workbook->Sheets().Count(); ++s) {
      xls::TSheet& sheet = workbook->Sheets().Items(s);
      const std::string problem = HeaderProblem(sheet);
      if (!problem.empty()) {
        if (s > 0) continue;  // a later sheet that is not a client list is left alone
        ShowMessageBox(owner, problem, 0);
        outcome.result = TCommandResult::Rejected;
        return outcome;
      }
      for (int r = sheet.FirstRow() + 1; r <= sheet.LastRow(); ++r) {
        std::array<std::string, 21> v;
        v[0] = CellText(sheet, 0, r);
        for (int c = 2; c <= kTemplateLastCol; ++c)
          v[static_cast<size_t>(c)] = CellText(sheet, c, r);
        const std::string& company = v[2];
        if (company.empty() || accepted.count(company)) continue;
        const bool exists =
            dm.IsExitSQl("select  1 from Client where cCompany='" + SqlText(company) + "' ");
        if (dm.LastCallFailed()) {
          // The database box was shown once; the import ends here with nothing written.
          ShowMessageBox(owner, "导入失败!", 0);
          outcome.result = TCommandResult::Failed;
          return outcome;
        }
        if (exists) continue;
        accepted.insert(company);
        statements.Add(InsertStatement(v, salesperson, currentTime));
      }
    }
  } catch (const std::exception& e) {
    Dialogs().ShowError(owner, "无法读取Excel文件:" + fileName + "\n" + e.what());
    outcome.result = TCommandResult::Failed;
    return outcome;
  }
  if (statements.Empty()) {
    ShowMessageBox(owner, "导入数据为空或者数据已被过滤!", 0);
    outcome.result = TCommandResult::Nothing;
    return outcome;
  }
  if (dm.UpdateSQlList(statements, 0) == 0) {
    ShowMessageBox(owner, "导入失败!", 0);
    outcome.result = TCommandResult::Failed;
    return outcome;
  }
  outcome.inserted = static_cast<int>(statements.Count());
  ShowMessageBox(owner, "导入成功" + std::to_string(outcome.inserted) + "条!", 0);
  outcome.result = TCommandResult::Done;
  return outcome;
}

TCommandResult Export(TDataModule1& dm, QWidget* owner, const std::string& chosenPath) {
  const std::string path = XlsFileName(chosenPath);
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
    // Columns of the result that hold the exported fields (found on the first row).
    std::array<int, 21> columns{};
    int row = 0;
    const bool read = dm.ForEachRow("select * from client", [&](const QSqlQuery& q) {
      if (row == 0 && sheet->Index() == 0) {
        const QSqlRecord rec = q.record();
        for (int c = 1; c <= kTemplateLastCol; ++c)
          columns[static_cast<size_t>(c)] = rec.indexOf(kExportFields[static_cast<size_t>(c)]);
      }
      if (row == kClientsPerSheet) {  // the sheet is full: go on in the next one
        sheet = &workbook->Sheets().Add();
        captions(*sheet);
        row = 0;
      }
      ++row;
      sheet->SetCellText(0, row, u"");
      for (int c = 1; c <= kTemplateLastCol; ++c) {
        const int column = columns[static_cast<size_t>(c)];
        const std::string value = column < 0 ? std::string() : FieldText(q.value(column));
        sheet->SetCellText(c, row, xls::Utf8ToUtf16(value));
      }
    });
    // A failed query is a failed export: its box was shown, and no file is written.
    if (!read) return TCommandResult::Failed;
    workbook->WriteFile();
  } catch (const std::exception& e) {
    Dialogs().ShowError(owner, "无法写入Excel文件:" + path + "\n" + e.what());
    return TCommandResult::Failed;
  }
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
