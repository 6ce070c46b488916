#include "app/import_report.h"

#include <fstream>

namespace app {

const std::array<const char*, 4> kSkipReportCaptions = {"工作表", "行号", "客户名称", "原因"};

namespace {

const char* const kUtf8Bom = "\xEF\xBB\xBF";

std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const char* SkipReasonName(TSkipReason reason) {
  switch (reason) {
    case TSkipReason::InDatabase:
      return "数据库中已存在";
    case TSkipReason::Repeated:
      return "文件中重复";
    case TSkipReason::NoCompany:
      return "客户名称为空";
    case TSkipReason::TooLong:
      return "值超长";
  }
  return "";
}

std::string SkipReasonText(const TSkippedRow& row) {
  switch (row.reason) {
    case TSkipReason::Repeated:
      return "与[" + row.firstSheet + "]第" + std::to_string(row.firstRow) + "行重复";
    case TSkipReason::TooLong:
      return "[" + row.column + "]超过" + std::to_string(kClientFieldMaxChars) + "个字符";
    default:
      return SkipReasonName(row.reason);
  }
}

std::string SkipReportCsv(const std::vector<TSkippedRow>& rows) {
  std::string out = kUtf8Bom;
  for (size_t i = 0; i < kSkipReportCaptions.size(); ++i) {
    if (i) out += ',';
    out += kSkipReportCaptions[i];
  }
  out += "\r\n";
  for (const TSkippedRow& r : rows)
    out += CsvField(r.sheet) + ',' + std::to_string(r.row) + ',' + CsvField(r.company) + ',' +
           CsvField(SkipReasonText(r)) + "\r\n";
  return out;
}

bool WriteSkipReport(const std::string& path, const std::vector<TSkippedRow>& rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const std::string text = SkipReportCsv(rows);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string SkipSummary(const std::vector<TSkippedRow>& rows) {
  std::array<int, kSkipReasonCount> counts{};
  for (const TSkippedRow& r : rows) ++counts[static_cast<size_t>(r.reason)];
  std::string out = "跳过" + std::to_string(rows.size()) + "行: ";
  for (int i = 0; i < kSkipReasonCount; ++i) {
    if (i) out += ", ";
    out += SkipReasonName(static_cast<TSkipReason>(i));
    out += std::to_string(counts[static_cast<size_t>(i)]) + "行";
  }
  return out;
}

size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace app
