// CSV in and out.
#include "xlsconv/csv.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "workbook/cell.h"
#include "workbook/number_render.h"
#include "workbook/xls_workbook.h"
#include "xlsconv/cell_values.h"
#include "xlsconv/diagnostics.h"

namespace xlsconv {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

void AppendField(std::string& out, const std::string& s, char delimiter) {
  bool quote = false;
  for (char c : s)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A number when the whole field parses and its general text is the field itself. The general
// text of a value in fixed notation is its shortest round-trip text when that has at most 15
// significant and 15 integer digits and the magnitude is 0.0001 or more: such fields are decided
// without rendering the general text; exponents and zeros still compare with it.
bool ExactNumber(const std::string& field, double& v) {
  constexpr size_t kMaxNumberField = 32;
  constexpr int kGeneralDigits = 15;
  constexpr double kSmallestFixed = 0.0001;
  if (field.empty() || field.size() > kMaxNumberField) return false;
  bool exponent = false;
  for (char c : field) {
    if (c == 'e' || c == 'E')
      exponent = true;
    else if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+'))
      return false;
  }
  const char* first = field.data();
  const char* last = first + field.size();
  const auto parsed = std::from_chars(first, last, v);
  if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(v)) return false;
  if (!exponent && v != 0) {
    char buf[2 * kMaxNumberField];
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (shortest.ec != std::errc() ||
        std::string_view(buf, static_cast<size_t>(shortest.ptr - buf)) != field)
      return false;
    int significant = 0, integer = 0;
    bool leading = true, fraction = false;
    for (char c : field) {
      if (c == '.') fraction = true;
      if (!std::isdigit(static_cast<unsigned char>(c))) continue;
      if (!fraction) ++integer;
      if (c != '0') leading = false;
      if (!leading) ++significant;
    }
    // Trailing zeros of an integer count as significant here; the general text keeps them.
    return significant <= kGeneralDigits && integer <= kGeneralDigits &&
           std::fabs(v) >= kSmallestFixed;
  }
  static const xls::TLocaleSettings english = xls::TLocaleSettings::English();
  return xls::GeneralText(v, english) == field;
}

// The number of fields of each of the first lines with a delimiter (quotes respected).
std::vector<int> FieldCounts(const std::string& text, char delimiter, size_t maxLines) {
  std::vector<int> counts;
  int fields = 1;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size() && counts.size() < maxLines; ++i) {
    const char c = text[i];
    any = true;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == delimiter) {
      ++fields;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      counts.push_back(fields);
      fields = 1;
      any = false;
    }
  }
  if (any && counts.size() < maxLines) counts.push_back(fields);
  return counts;
}

}  // namespace

char DetectDelimiter(const std::string& text) {
  constexpr size_t kSampleLines = 20;
  char best = ',';
  int bestFields = 1;
  for (char candidate : {',', ';', '\t'}) {
    const std::vector<int> counts = FieldCounts(text, candidate, kSampleLines);
    if (counts.empty()) continue;
    bool same = true;
    for (int n : counts) same = same && n == counts[0];
    if (same && counts[0] > bestFields) {
      best = candidate;
      bestFields = counts[0];
    }
  }
  return best;
}

bool WriteCsv(xls::TSheet& sheet, const TCsvWriteOptions& options, std::FILE* f) {
  std::string out;
  if (options.Bom) out += kUtf8Bom;
  xls::TCellStorage& cells = sheet.Cells();
  cells.CalcDimensions();
  // An empty sheet reports 0 for every bound: it has no lines at all.
  cells.BeginIterate();
  if (!cells.NextCell())
    return std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fflush(f) == 0;
  const int lastCol = cells.LastCol();
  const int lastRow = cells.LastRow();
  TCellFormatInfo formats(sheet.Workbook());

  constexpr size_t kFlushAt = 1 << 16;
  int row = 0, col = 0;  // next position to write
  auto advanceTo = [&](int r, int c) {
    while (row < r) {
      while (col < lastCol) {
        out += options.Delimiter;
        ++col;
      }
      out += options.Eol;
      ++row;
      col = 0;
    }
    while (col < c) {
      out += options.Delimiter;
      ++col;
    }
  };
  cells.BeginIterate();
  while (xls::TCell cell = cells.NextCell()) {
    advanceTo(cell.Row(), cell.Col());
    std::string field;
    if (options.Formulas && xls::IsFormulaKind(cell.CellKind()))
      field = "=" + xls::Utf16ToUtf8(sheet.FormulaText(cell));
    else if (options.Fields == TCsvFields::Values)
      field = RawValueText(sheet, cell, formats);
    else if (options.Fields == TCsvFields::Plain)
      field = sheet.CellTextUtf8(cell);
    else
      field = sheet.FormattedTextUtf8(cell);
    AppendField(out, field, options.Delimiter);
    if (out.size() >= kFlushAt) {
      if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return false;
      out.clear();
    }
  }
  advanceTo(lastRow + 1, 0);
  return std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fflush(f) == 0;
}

void ReadCsv(const std::string& data, xls::TSheet& sheet, const TCsvReadOptions& options,
             const std::string& file) {
  const char delimiter = options.Delimiter ? options.Delimiter : DetectDelimiter(data);
  const std::string sheetName = xls::Utf16ToUtf8(sheet.Name());
  int row = 0, col = 0;
  std::string field;
  bool quoted = false, lineHasData = false;
  auto flush = [&] {
    if (!field.empty()) {
      if (row > xls::kMaxRow)
        Fail(kExitOutput, file,
             "line " + std::to_string(row + 1) + " is beyond the last row of a sheet: sheet \"" +
                 sheetName + "\" holds at most " + Thousands(xls::kMaxRow + 1) + " rows");
      if (col > xls::kMaxCol)
        Fail(kExitOutput, file,
             "line " + std::to_string(row + 1) + " has more than " + Thousands(xls::kMaxCol + 1) +
                 " fields: sheet \"" + sheetName + "\" holds at most " +
                 Thousands(xls::kMaxCol + 1) + " columns");
      double v;
      if (options.Formulas && field.size() > 1 && field[0] == '=') {
        try {
          sheet.SetCellFormula(col, row, xls::Utf8ToUtf16(field));
        } catch (const xls::EXLSError& e) {
          Fail(kExitInput, file,
               xls::Format("CSV line %d, field %d: ", row + 1, col + 1) + e.what());
        }
      } else if (ExactNumber(field, v)) {
        sheet.AddFloatCell(col, row, xls::kDefaultCellXF, v);
      } else {
        sheet.SetCellText(col, row, xls::Utf8ToUtf16(field));
      }
    }
    field.clear();
  };
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < data.size() && data[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    lineHasData = true;
    if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      flush();
      ++col;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      flush();
      col = 0;
      ++row;
      lineHasData = false;
    } else {
      field += c;
    }
  }
  if (lineHasData) flush();
}

}  // namespace xlsconv
