// xlsconv: converts between workbooks and text.
//
//   xlsconv [--plain] [--sheet N|NAME] [--password P] IN.xls OUT.csv
//   xlsconv --list [--password P] IN.xls
//   xlsconv [--version 8|5|4] [--codepage N] [--write-password Q] IN.csv OUT.xls
//   xlsconv [--password P] [--version 8|5|4] [--codepage N] [--write-password Q] IN.xls OUT.xls
//   xlsconv --json [--password P] IN.xls OUT.json
//
// Reading writes one sheet (default: the first) as CSV: RFC 4180 quoting, UTF-8, CRLF line ends,
// one line per row from row 1 to the last used row, every line with as many fields as the last
// used column needs. Each field is the cell's displayed text (its number format applied), or
// with --plain its plain text. N counts sheets from 0; a sheet name is matched first. IN or OUT
// may be "-" for standard input or output.
//
// Writing a workbook: from a UTF-8 CSV file (RFC 4180), every field that reads back exactly as a
// number (its general text is the field itself: "42", "-1.5", not "007" or "1.50") becomes a
// number cell, every other non-empty field a text cell, on the first sheet; or from a workbook,
// which is read and written back (with what the engine does not model kept as it was). A CSV
// file is written as BIFF8, a workbook in the version it was read in (BIFF2-4 files as BIFF8),
// unless --version says 8, 5 or 4; --write-password encrypts it. In another version than the one
// read, what the engine does not model is left out and formulas become their values: a warning
// on standard error says so. BIFF5 and BIFF4 texts are 8-bit: in the Windows code page N given
// by --codepage, else the one the workbook was read with, else the first of 1252, 932, 936, 949,
// 950, 1250, 1251, 1253-1258, 874 that holds every text; a text that does not fit fails the
// write, naming its cell.
//
// --formulas: a CSV field beginning with "=" becomes a formula cell from its text (calculated by
// the program that opens the file), and a formula cell is written to CSV as "=" and its formula
// text. Without it CSV fields stay values and formula cells give their results.
//
// --json writes the workbook's model (version, sheets, cells with type, value, display text,
// formula text and array range) as one UTF-8 JSON document.
//
// --help prints the usage on standard output. Exit status: 0 success (and --help), 1 the workbook
// could not be read or the sheet was not found, 2 bad command line (the usage goes to standard
// error), 3 the output could not be written.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "biff/xls_stream.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "platform/message_handler.h"
#include "workbook/cell.h"
#include "workbook/number_render.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"
#include "xlsconv_json.h"

namespace {

enum class TMode { ToCsv, List, CsvToXls, XlsToXls, Json };

struct TOptions {
  TMode Mode = TMode::ToCsv;
  std::string Input;
  std::string Output;
  std::string Sheet;  // empty = the first sheet
  std::string Password;
  bool HasPassword = false;
  bool Plain = false;
  std::string WritePassword;
  xls::TExcelVersion Version = xls::xvNone;  // none: the version read (BIFF8 for CSV)
  int CodePage = 0;                          // none: chosen when writing
  bool Formulas = false;                     // formulas as "=" texts in CSV
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutput = 3;

void Usage(std::FILE* to) {
  std::fputs(
      "usage: xlsconv [--plain] [--sheet N|NAME] [--password P] IN.xls OUT.csv\n"
      "       xlsconv --list [--password P] IN.xls\n"
      "       xlsconv [--version 8|5|4] [--codepage N] [--write-password Q] IN.csv OUT.xls\n"
      "       xlsconv [--password P] [--version 8|5|4] [--codepage N] [--write-password Q]\n"
      "               IN.xls OUT.xls\n"
      "       xlsconv --json [--password P] IN.xls OUT.json\n"
      "To CSV: one sheet (--sheet; N counts from 0), displayed texts (--plain: plain texts).\n"
      "From CSV: numbers that read back exactly become number cells, the rest text cells.\n"
      "IN.xls or OUT.csv may be - for standard input or output.\n"
      "--formulas: CSV fields beginning with = are formulas; formula cells go to CSV as =text.\n"
      "A workbook is written in the version it was read in (BIFF2-4 as 8) unless --version;\n"
      "--codepage: the Windows code page of BIFF5/4 texts (default: the one read, else the\n"
      "first that holds every text).\n",
      to);
}

bool HasExtension(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[name.size() - n + i];
    if (std::tolower(static_cast<unsigned char>(c)) != ext[i]) return false;
  }
  return true;
}

// Parses the command line; false on a usage error (already reported) or a request for help.
bool ParseArgs(int argc, char** argv, TOptions& opt, bool& help) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "xlsconv: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--plain") {
      opt.Plain = true;
    } else if (a == "--list") {
      opt.Mode = TMode::List;
    } else if (a == "--sheet") {
      const char* v = value("--sheet");
      if (!v) return false;
      opt.Sheet = v;
    } else if (a == "--password") {
      const char* v = value("--password");
      if (!v) return false;
      opt.Password = v;
      opt.HasPassword = true;
    } else if (a == "--write-password") {
      const char* v = value("--write-password");
      if (!v) return false;
      opt.WritePassword = v;
    } else if (a == "--version") {
      const char* v = value("--version");
      if (!v) return false;
      const std::string version = v;
      if (version == "8")
        opt.Version = xls::xvExcel97;
      else if (version == "5")
        opt.Version = xls::xvExcel50;
      else if (version == "4")
        opt.Version = xls::xvExcel40;
      else {
        std::fprintf(stderr, "xlsconv: --version takes 8, 5 or 4\n");
        return false;
      }
    } else if (a == "--formulas") {
      opt.Formulas = true;
    } else if (a == "--json") {
      opt.Mode = TMode::Json;
    } else if (a == "--codepage") {
      const char* v = value("--codepage");
      if (!v) return false;
      const std::string cp = v;
      if (cp.empty() || cp.size() > 5 || cp.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(cp) == 0) {
        std::fprintf(stderr, "xlsconv: --codepage takes a Windows code page number\n");
        return false;
      }
      opt.CodePage = std::stoi(cp);
    } else if (a == "-h" || a == "--help") {
      help = true;
      return false;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "xlsconv: unknown option %s\n", a.c_str());
      return false;
    } else {
      files.push_back(a);
    }
  }
  const size_t want = opt.Mode == TMode::List ? 1 : 2;
  if (files.size() != want) return false;
  opt.Input = files[0];
  if (want == 2) opt.Output = files[1];
  if (opt.Mode == TMode::ToCsv && HasExtension(opt.Output, ".xls"))
    opt.Mode = HasExtension(opt.Input, ".csv") ? TMode::CsvToXls : TMode::XlsToXls;
  return true;
}

// Reads the input workbook into wb; raises the engine's error.
void ReadInput(const TOptions& opt, xls::TXLSWorkbook& wb) {
  if (opt.HasPassword) {
    const std::u16string password = xls::Utf8ToUtf16(opt.Password);
    wb.OnPassword = [password](xls::TXLSWorkbook&, std::u16string& p) { p = password; };
  }
  if (opt.Input == "-") {
    std::string data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    xls::TMemoryStream source(xls::Bytes(data.begin(), data.end()));
    wb.ReadStream(&source);
  } else {
    wb.Filename = xls::Utf8ToUtf16(opt.Input);
    wb.ReadFile();
  }
}

xls::TSheet* FindSheet(xls::TXLSWorkbook& wb, const std::string& which) {
  xls::TSheets& sheets = wb.Sheets();
  if (which.empty()) return sheets.Count() ? &sheets[0] : nullptr;
  if (xls::TSheet* s = sheets.Find(xls::Utf8ToUtf16(which))) return s;
  if (which.find_first_not_of("0123456789") == std::string::npos && which.size() < 9) {
    const int index = std::stoi(which);
    if (index < sheets.Count()) return &sheets[index];
  }
  return nullptr;
}

void AppendField(std::string& out, const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) {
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

// Writes the sheet as CSV; false when the output fails.
bool WriteCsv(xls::TSheet& sheet, bool plain, std::FILE* f, bool formulas = false) {
  xls::TCellStorage& cells = sheet.Cells();
  cells.CalcDimensions();
  // An empty sheet reports 0 for every bound: it has no lines at all.
  cells.BeginIterate();
  if (!cells.NextCell()) return true;
  const int lastCol = cells.LastCol();
  const int lastRow = cells.LastRow();

  std::string out;
  constexpr size_t kFlushAt = 1 << 16;
  int row = 0, col = 0;  // next position to write
  auto advanceTo = [&](int r, int c) {
    while (row < r) {
      while (col < lastCol) {
        out += ',';
        ++col;
      }
      out += "\r\n";
      ++row;
      col = 0;
    }
    while (col < c) {
      out += ',';
      ++col;
    }
  };
  cells.BeginIterate();
  while (xls::TCell cell = cells.NextCell()) {
    advanceTo(cell.Row(), cell.Col());
    if (formulas && xls::IsFormulaKind(cell.CellKind()))
      AppendField(out, "=" + xls::Utf16ToUtf8(sheet.FormulaText(cell)));
    else
      AppendField(out, plain ? sheet.CellTextUtf8(cell) : sheet.FormattedTextUtf8(cell));
    if (out.size() >= kFlushAt) {
      if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return false;
      out.clear();
    }
  }
  advanceTo(lastRow + 1, 0);
  return std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fflush(f) == 0;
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

// A formula cell from a CSV field ("=" and the formula text); the failure names the field.
void SetFormula(xls::TSheet& sheet, int col, int row, const std::string& field) {
  try {
    sheet.SetCellFormula(col, row, xls::Utf8ToUtf16(field));
  } catch (const xls::EXLSError& e) {
    xls::Raise(xls::Format("CSV line %d, field %d: ", row + 1, col + 1) + e.what());
  }
}

// Fills the sheet from RFC 4180 CSV text (UTF-8; CRLF or LF line ends).
void ReadCsv(const std::string& data, xls::TSheet& sheet, bool formulas = false) {
  int row = 0, col = 0;
  std::string field;
  bool quoted = false, lineHasData = false;
  auto flush = [&] {
    if (!field.empty()) {
      if (row > xls::kMaxRow)
        xls::Raise(xls::Format("CSV line %d is beyond the last row of a sheet (%d)", row + 1,
                               xls::kMaxRow + 1));
      if (col > xls::kMaxCol)
        xls::Raise(xls::Format("CSV line %d has more than %d fields", row + 1, xls::kMaxCol + 1));
      double v;
      if (formulas && field.size() > 1 && field[0] == '=')
        SetFormula(sheet, col, row, field);
      else if (ExactNumber(field, v))
        sheet.AddFloatCell(col, row, xls::kDefaultCellXF, v);
      else
        sheet.SetCellText(col, row, xls::Utf8ToUtf16(field));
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
    } else if (c == ',') {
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

// An engine message as one line or more on standard error.
void PrintError(const char* what) {
  std::string message = what;
  for (char& c : message)
    if (c == '\r') c = '\n';
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::fprintf(stderr, "xlsconv: %s\n", message.c_str());
}

// Writes the workbook; a failure (a text the code page can not hold, a file that can not be
// written) is an output failure.
int WriteOutput(const TOptions& opt, xls::TXLSWorkbook& wb) {
  if (opt.Version != xls::xvNone) wb.SetVersion(opt.Version);
  wb.WriteCodePage = opt.CodePage;
  wb.WritePassword = xls::Utf8ToUtf16(opt.WritePassword);
  wb.Filename = xls::Utf8ToUtf16(opt.Output);
  try {
    wb.WriteFile();
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitOutput;
  }
  return kExitOk;
}

int RunCsvToXls(const TOptions& opt) {
  xls::TXLSWorkbook wb;
  {
    // The CSV text is gone before the workbook is written.
    std::string data;
    if (opt.Input == "-") {
      data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(opt.Input, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "xlsconv: can not read %s: %s\n", opt.Input.c_str(),
                     std::strerror(errno));
        return kExitFailed;
      }
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);  // a UTF-8 byte order mark
    ReadCsv(data, wb.Sheets()[0], opt.Formulas);
  }
  return WriteOutput(opt, wb);
}

int RunXlsToXls(const TOptions& opt) {
  xls::TXLSWorkbook wb;
  ReadInput(opt, wb);
  return WriteOutput(opt, wb);
}

int RunList(const TOptions& opt) {
  xls::TXLSWorkbook wb;
  ReadInput(opt, wb);
  for (int i = 0; i < wb.Sheets().Count(); ++i)
    std::printf("%s\n", xls::Utf16ToUtf8(wb.Sheets()[i].Name()).c_str());
  return kExitOk;
}

int RunToCsv(const TOptions& opt) {
  xls::TXLSWorkbook wb;
  ReadInput(opt, wb);
  xls::TSheet* sheet = FindSheet(wb, opt.Sheet);
  if (!sheet) {
    std::fprintf(stderr, "xlsconv: no sheet %s\n",
                 opt.Sheet.empty() ? "in the workbook" : opt.Sheet.c_str());
    return kExitFailed;
  }
  std::FILE* f = opt.Output == "-" ? stdout : std::fopen(opt.Output.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "xlsconv: can not write %s: %s\n", opt.Output.c_str(),
                 std::strerror(errno));
    return kExitOutput;
  }
  const bool ok = WriteCsv(*sheet, opt.Plain, f, opt.Formulas);
  const bool closed = f == stdout || std::fclose(f) == 0;
  if (!ok || !closed) {
    std::fprintf(stderr, "xlsconv: can not write %s\n", opt.Output.c_str());
    return kExitOutput;
  }
  return kExitOk;
}

int RunJson(const TOptions& opt) {
  xls::TXLSWorkbook wb;
  ReadInput(opt, wb);
  const std::string text = xlsconv::WorkbookJson(wb).dump(1) + "\n";
  std::FILE* f = opt.Output == "-" ? stdout : std::fopen(opt.Output.c_str(), "wb");
  const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = f && (f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0);
  if (!ok || !closed) {
    std::fprintf(stderr, "xlsconv: can not write %s\n", opt.Output.c_str());
    return kExitOutput;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  bool help = false;
  if (!ParseArgs(argc, argv, opt, help)) {
    Usage(help ? stdout : stderr);
    return help ? kExitOk : kExitUsage;
  }
  // The engine's warnings (records left out of another version, ...) go to standard error.
  xls::SetMessageHandler([](const std::u16string& text) {
    std::fprintf(stderr, "xlsconv: %s\n", xls::Utf16ToUtf8(text).c_str());
  });
  try {
    switch (opt.Mode) {
      case TMode::List:
        return RunList(opt);
      case TMode::ToCsv:
        return RunToCsv(opt);
      case TMode::CsvToXls:
        return RunCsvToXls(opt);
      case TMode::XlsToXls:
        return RunXlsToXls(opt);
      case TMode::Json:
        return RunJson(opt);
    }
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFailed;
  }
  return kExitUsage;
}
