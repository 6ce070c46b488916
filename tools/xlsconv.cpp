// xlsconv: converts between workbooks and text.
//
//   xlsconv [OPTIONS] IN OUT        (xlsconv --help lists the options and the exit statuses)
//   xlsconv --list IN.xls
//
// OUT's format comes from --to or from its extension: .csv (.tsv, .txt) CSV, .xls a workbook,
// .json the workbook's model; "-" (standard output) is CSV. An extension xlsconv can not write
// (.xlsx, .ods, ...) is refused. IN is CSV when its name ends in .csv, .tsv or .txt (standard
// input "-" when its bytes are text), else a workbook. An existing OUT that is a workbook other
// than IN is replaced only with --force; CSV and JSON outputs are written to a temporary file
// beside OUT that replaces it when complete.
//
// To CSV: one sheet (--sheet N|NAME, N counting every sheet from 0 as --list shows them; default
// the first worksheet), or with --sheet all one file per worksheet named OUT-SHEETNAME.csv.
// RFC 4180 quoting, UTF-8 (--bom adds a byte order mark), CRLF line ends (--eol lf), "," (or
// --delimiter). One line per row from row 1 to the last used row, every line with as many fields
// as the last used column needs. Each field is the cell's displayed text (its number format
// applied), with --plain its plain text, with --values its raw value (cell_values.h).
//
// From CSV: UTF-8 text (another encoding with --input-encoding), fields split by the delimiter
// given or detected (",", ";" or tab); every field that reads back exactly as a number (its general
// text is the field itself: "42", "-1.5", not "007" or "1.50") becomes a number cell, every other
// non-empty field a text cell, on the first sheet.
//
// To a workbook: written as BIFF8 from CSV, else in the version it was read in (BIFF2-4 files as
// BIFF8), unless --biff says 8, 5 or 4 (--version N is its former name); a sheet with more rows
// or columns than the version holds is refused. In another version than the one read, what the
// engine does not model is left out and formulas become their values: a warning on standard
// error says so, naming the records. BIFF5 and BIFF4 texts are 8-bit: in the Windows code page
// --codepage gives, else the one the workbook was read with, else the first of 1252, 932, 936,
// 949, 950, 1250, 1251, 1253-1258, 874 that holds every text; a text that does not fit fails the
// write, naming its cell. --write-password encrypts the output.
//
// --formulas: a CSV field beginning with "=" becomes a formula cell from its text (calculated by
// the program that opens the file), and a formula cell is written to CSV as "=" and its formula
// text. Without it CSV fields stay values and formula cells give their results.
//
// --link-folder DIR (repeatable): before a BIFF8 workbook is written, the values of the cells its
// formulas refer to in other workbooks are cached in it, read from those workbooks' files when
// they lie inside one of the folders given (symbolic links and ".." resolved; a relative path in
// the workbook is taken against the output's folder). Without it no other file is ever read.
//
// --json writes the workbook's model (version, date system, names, sheets, cells with position,
// type, value, display text, number format, ISO date, formula text and array range) as one UTF-8
// JSON document, streamed cell by cell (xlsconv_json.h).
//
// Every message names the file it concerns; each cause of a failure has its own exit status
// (xlsconv/diagnostics.h).
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "biff/external_cache.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"
#include "xlsconv/csv.h"
#include "xlsconv/diagnostics.h"
#include "xlsconv/encoding.h"
#include "xlsconv/options.h"
#include "xlsconv/sheet_list.h"
#include "xlsconv_json.h"

#ifndef XLSCONV_VERSION
#define XLSCONV_VERSION "0.0.0"
#endif

namespace {

using namespace xlsconv;
namespace fs = std::filesystem;

// Rows and columns a sheet holds: BIFF8, and BIFF5 and older.
constexpr int kMaxRows8 = 65536;
constexpr int kMaxRows5 = 16384;
constexpr int kMaxColumns = 256;

// An output file: standard output for "-"; a regular file (or a new one) is written to a
// temporary file beside it that replaces it on Commit; anything else (a device, a pipe) is written
// in place.
class TOutputFile {
 public:
  explicit TOutputFile(const std::string& path) : path_(path == "-" ? "standard output" : path) {
    if (path == "-") {
      f_ = stdout;
      return;
    }
    std::string target = path;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
      Fail(kExitOutput, path, "can not write it: it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
      f_ = std::fopen(path.c_str(), "wb");
      if (!f_) Fail(kExitOutput, path, std::string("can not write it: ") + std::strerror(errno));
      errno = 0;
      return;
    }
    if (exists) {
      // Replace the file a symbolic link points to, not the link; keep its permissions.
      std::error_code ec;
      const fs::path real = fs::canonical(path, ec);
      if (!ec) target = real.string();
      mode_ = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode_ = 0666 & ~mask;
    }
    target_ = target;
    const fs::path t(target);
    temp_ = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp_.data());
    if (fd < 0) {
      temp_.clear();
      Fail(kExitOutput, path, std::string("can not write it: ") + std::strerror(errno));
    }
    f_ = fdopen(fd, "wb");
    if (!f_) {
      ::close(fd);
      Discard();
      Fail(kExitOutput, path, std::string("can not write it: ") + std::strerror(errno));
    }
    errno = 0;  // what Commit reports comes from the writes
  }
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  ~TOutputFile() {
    if (f_ && f_ != stdout) std::fclose(f_);
    Discard();
  }
  std::FILE* File() const { return f_; }
  // Finishes the output; written: whether everything was written so far.
  void Commit(bool written) {
    bool ok = written;
    if (f_ == stdout) {
      ok = ok && std::fflush(stdout) == 0;
    } else {
      if (!temp_.empty()) ok = ok && fchmod(fileno(f_), mode_) == 0;
      ok = std::fclose(f_) == 0 && ok;
      if (ok && !temp_.empty()) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
      if (ok) temp_.clear();
    }
    f_ = nullptr;
    if (!ok)
      Fail(kExitOutput, path_,
           std::string("can not write it: ") + (errno ? std::strerror(errno) : "the write failed"));
  }

 private:
  void Discard() {
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
  }
  std::string path_, target_, temp_;
  std::FILE* f_ = nullptr;
  mode_t mode_ = 0644;
};

// Refuses to replace an existing workbook other than the input without --force.
void CheckReplace(const TOptions& opt, const std::string& output) {
  if (opt.Force || output == "-") return;
  if (!IsWorkbookKind(SniffFile(output))) return;
  std::error_code ec;
  if (opt.Input != "-" && fs::equivalent(opt.Input, output, ec)) return;
  Fail(kExitOutput, output,
       "exists and is a workbook other than the input: not replaced (use --force to replace "
       "it)");
}

// The name messages give a file: "-" is standard input or output.
std::string InputName(const TOptions& opt) {
  return opt.Input == "-" ? "standard input" : opt.Input;
}

std::string ReadStandardInput() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

std::string ReadWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail(kExitInput, path, std::string("can not read it: ") + std::strerror(errno));
  std::string data;
  // Room for the whole file at once, when its size is known: no copies while it grows.
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) Fail(kExitInput, path, std::string("can not read it: ") + std::strerror(errno));
  return data;
}

void LoadCsv(const TOptions& opt, std::string data, xls::TXLSWorkbook& wb) {
  const std::string text = DecodeCsvText(std::move(data), opt.InputEncoding, InputName(opt));
  TCsvReadOptions read;
  read.Delimiter = opt.InputDelimiter;
  read.Formulas = opt.Formulas;
  ReadCsv(text, wb.Sheets()[0], read, InputName(opt));
}

// Reads the input (a workbook or CSV text) into wb.
void LoadInput(const TOptions& opt, xls::TXLSWorkbook& wb) {
  TWarnings::Instance().SetFile(InputName(opt));
  if (opt.HasPassword) {
    const std::u16string password = xls::Utf8ToUtf16(opt.Password);
    wb.OnPassword = [password](xls::TXLSWorkbook&, std::u16string& p) { p = password; };
  }
  if (opt.Input == "-") {
    std::string data = ReadStandardInput();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const TFileKind kind = SniffBytes(std::span<const uint8_t>(bytes, data.size()));
    if (kind == TFileKind::Text && !opt.HasPassword) return LoadCsv(opt, std::move(data), wb);
    CheckWorkbookKind(InputName(opt), kind, "");
    xls::TMemoryStream source(xls::Bytes(data.begin(), data.end()));
    try {
      wb.ReadStream(&source);
    } catch (const std::exception& e) {
      FailRead(InputName(opt), kind, e.what(), opt.HasPassword);
    }
    return;
  }
  std::string errorText;
  const TFileKind kind = SniffFile(opt.Input, &errorText);
  if (opt.InputCsv) {
    if (kind == TFileKind::Missing || kind == TFileKind::Unreadable)
      Fail(kExitInput, opt.Input, "can not read it: " + errorText);
    if (kind == TFileKind::Directory) Fail(kExitInput, opt.Input, "is a directory, not CSV text");
    if (IsWorkbookKind(kind))
      Fail(kExitInput, opt.Input, "is a workbook, not CSV text: name it .xls to convert it");
    return LoadCsv(opt, ReadWholeFile(opt.Input), wb);
  }
  CheckWorkbookKind(opt.Input, kind, errorText);
  wb.Filename = xls::Utf8ToUtf16(opt.Input);
  try {
    wb.ReadFile();
  } catch (const std::exception& e) {
    FailRead(opt.Input, kind, e.what(), opt.HasPassword);
  }
}

std::string SheetListText(const std::vector<TSheetEntry>& sheets) {
  std::string list;
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (i) list += ", ";
    list += std::to_string(i) + " \"" + sheets[i].Name + "\"";
    if (sheets[i].Sheet == nullptr) list += std::string(" (") + sheets[i].Kind + ")";
  }
  return list;
}

// The sheet --sheet names: by name (exact, then ignoring ASCII case), else by its index among all
// sheets; empty: the first worksheet.
const TSheetEntry& FindSheet(const TOptions& opt, const std::vector<TSheetEntry>& sheets) {
  const std::string& which = opt.Sheet;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const TSheetEntry* found = nullptr;
  if (which.empty()) {
    for (const TSheetEntry& s : sheets)
      if (s.Sheet && !found) found = &s;
    if (!found) Fail(kExitInput, InputName(opt), "has no worksheet");
    return *found;
  }
  for (const TSheetEntry& s : sheets)
    if (!found && s.Name == which) found = &s;
  for (const TSheetEntry& s : sheets)
    if (!found && lower(s.Name) == lower(which)) found = &s;
  if (!found && which.size() < 9 && which.find_first_not_of("0123456789") == std::string::npos) {
    const size_t index = std::stoul(which);
    if (index < sheets.size()) found = &sheets[index];
  }
  if (!found)
    Fail(kExitInput, InputName(opt),
         "no sheet \"" + which + "\": the sheets are " + SheetListText(sheets));
  if (!found->Sheet)
    Fail(kExitInput, InputName(opt),
         "sheet \"" + found->Name + "\" is a " + found->Kind + " sheet: it has no cells to write");
  return *found;
}

// OUT-SHEETNAME.EXT: the sheet's name with the characters a file name can not hold replaced;
// a name taken already (ignoring case) gets -2, -3, ...
std::string PerSheetName(const std::string& output, const std::string& sheet,
                         std::set<std::string>& taken) {
  const fs::path out(output);
  std::string clean;
  for (char c : sheet) {
    const auto u = static_cast<unsigned char>(c);
    clean += (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c)) ? '_' : c;
  }
  const std::string stem = out.stem().string() + "-" + clean;
  std::string name = stem + out.extension().string();
  for (int n = 2;; ++n) {
    std::string key;
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (taken.insert(key).second) break;
    name = stem + "-" + std::to_string(n) + out.extension().string();
  }
  return (out.parent_path() / name).string();
}

void WriteCsvFile(const TOptions& opt, xls::TSheet& sheet, const std::string& output) {
  TOutputFile out(output);
  out.Commit(WriteCsv(sheet, opt.Csv, out.File()));
}

void RunToCsv(const TOptions& opt, xls::TXLSWorkbook& wb) {
  const std::vector<TSheetEntry> sheets = AllSheets(wb);
  if (!opt.AllSheets) {
    const TSheetEntry& s = FindSheet(opt, sheets);
    WriteCsvFile(opt, *s.Sheet, opt.Output);
    return;
  }
  std::set<std::string> taken;
  for (const TSheetEntry& s : sheets) {
    if (!s.Sheet) {
      TWarnings::Instance().Warn("sheet \"" + s.Name + "\" is a " + s.Kind +
                                 " sheet: it has no cells, no file is written for it");
      continue;
    }
    const std::string name = PerSheetName(opt.Output, s.Name, taken);
    CheckReplace(opt, name);
    WriteCsvFile(opt, *s.Sheet, name);
  }
}

// Refuses a sheet with more rows or columns than the output's version holds.
void CheckLimits(const TOptions& opt, xls::TXLSWorkbook& wb) {
  const xls::TExcelVersion version = wb.WriteVersion();
  const bool biff8 = version == xls::xvExcel97;
  const int maxRows = biff8 ? kMaxRows8 : kMaxRows5;
  const char* name = biff8 ? "BIFF8" : version == xls::xvExcel50 ? "BIFF5" : "BIFF4";
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    xls::TSheet& sheet = wb.Sheets()[i];
    xls::TCellStorage& cells = sheet.Cells();
    cells.BeginIterate();
    if (!cells.NextCell()) continue;
    cells.CalcDimensions();
    const std::string sheetName = xls::Utf16ToUtf8(sheet.Name());
    const std::string hint = biff8 ? "" : " (--biff 8 holds " + Thousands(kMaxRows8) + ")";
    if (cells.LastRow() + 1 > maxRows)
      Fail(kExitOutput, opt.Output,
           "sheet \"" + sheetName + "\" has " + Thousands(cells.LastRow() + 1) + " rows: a " +
               name + " sheet holds at most " + Thousands(maxRows) + hint);
    if (cells.LastCol() + 1 > kMaxColumns)
      Fail(kExitOutput, opt.Output,
           "sheet \"" + sheetName + "\" has " + Thousands(cells.LastCol() + 1) + " columns: a " +
               name + " sheet holds at most " + Thousands(kMaxColumns));
  }
}

void RunToXls(const TOptions& opt, xls::TXLSWorkbook& wb) {
  if (opt.Version != xls::xvNone) wb.SetVersion(opt.Version);
  CheckLimits(opt, wb);
  wb.WriteCodePage = opt.CodePage;
  wb.WritePassword = xls::Utf8ToUtf16(opt.WritePassword);
  wb.Filename = xls::Utf8ToUtf16(opt.Output);
  TWarnings::Instance().SetFile(opt.Output);
  try {
    if (!opt.LinkFolders.empty() && wb.WriteVersion() == xls::xvExcel97)
      xls::CacheExternalValues(
          wb, std::vector<fs::path>(opt.LinkFolders.begin(), opt.LinkFolders.end()));
    wb.WriteFile();
  } catch (const std::exception& e) {
    TWarnings::Instance().Flush();
    Fail(kExitOutput, opt.Output, std::string("can not write it: ") + e.what());
  }
  TWarnings::Instance().Flush();
}

void RunToJson(const TOptions& opt, xls::TXLSWorkbook& wb) {
  TOutputFile out(opt.Output);
  out.Commit(WriteWorkbookJson(wb, out.File()));
}

void RunList(xls::TXLSWorkbook& wb) {
  const std::vector<TSheetEntry> sheets = AllSheets(wb);
  for (size_t i = 0; i < sheets.size(); ++i)
    std::printf("%zu\t%s\t%s\t%s\n", i, sheets[i].Name.c_str(), sheets[i].Kind,
                VisibilityName(sheets[i].Visibility));
}

int Run(const TOptions& opt) {
  // A single output is checked before the input is read.
  if (!opt.List && !(opt.To == TFormat::Csv && opt.AllSheets)) CheckReplace(opt, opt.Output);
  xls::TXLSWorkbook wb;
  LoadInput(opt, wb);
  TWarnings::Instance().Flush();
  if (opt.List) {
    RunList(wb);
    return kExitOk;
  }
  switch (opt.To) {
    case TFormat::Csv:
      RunToCsv(opt, wb);
      break;
    case TFormat::Xls:
      RunToXls(opt, wb);
      break;
    case TFormat::Json:
      RunToJson(opt, wb);
      break;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Large blocks (the cell arena as it doubles, a joined string-table record) are mapped on their
  // own and handed back whole when freed. By default the allocator raises this bound to the
  // largest block freed so far, after which such blocks come from the heap and leave holes there
  // that the process keeps: about a megabyte more of peak memory for a 10,000-row workbook.
  constexpr int kMapBlocksFrom = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
#endif
  TOptions opt;
  try {
    opt = ParseArgs(argc, argv);
  } catch (const TFailure& f) {
    PrintMessage("", f.what());
    std::fputs("usage: xlsconv [OPTIONS] IN OUT (xlsconv --help lists them)\n", stderr);
    return f.Status;
  }
  if (opt.Help) {
    Usage(stdout);
    return kExitOk;
  }
  if (opt.ShowVersion) {
    std::printf("xlsconv %s\n", XLSCONV_VERSION);
    return kExitOk;
  }
  TWarnings& warnings = TWarnings::Instance();
  warnings.Install(opt.Quiet);
  for (const std::string& w : opt.Warnings) warnings.Warn(w);
  try {
    return Run(opt);
  } catch (const TFailure& f) {
    PrintMessage(f.File, f.what());
    return f.Status;
  } catch (const std::exception& e) {
    PrintMessage(InputName(opt), e.what());
    return kExitInput;
  }
}
