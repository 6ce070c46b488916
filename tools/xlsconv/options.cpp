// xlsconv's command line.
#include "xlsconv/options.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "xlsconv/diagnostics.h"
#include "xlsconv/encoding.h"

namespace xlsconv {

namespace {

// One entry per option: Long is the key every later check uses, in seen and in the option names of
// messages. Short is compared with the second character of a single-dash argument. Value says the
// option takes a value. Repeatable lets a valued option appear more than once without the "given
// twice" failure.
struct TOptionSpec {
  const char* Long;
  char Short;  // 0: none
  bool Value;
  bool Repeatable;
};

// Searched in order for each argument, and a long name must match an entry exactly, so
// abbreviations are unknown options. --version is listed without a value, but ParseArgs lets it
// take one as the deprecated form of --biff.
constexpr TOptionSpec kOptions[] = {
    {"--sheet", 's', true, false},
    {"--password", 'p', true, false},
    {"--write-password", 0, true, false},
    {"--biff", 0, true, false},
    {"--codepage", 0, true, false},
    {"--link-folder", 0, true, true},
    {"--to", 0, true, false},
    {"--eol", 0, true, false},
    {"--delimiter", 0, true, false},
    {"--input-encoding", 0, true, false},
    {"--plain", 0, false, false},
    {"--values", 0, false, false},
    {"--list", 0, false, false},
    {"--json", 0, false, false},
    {"--formulas", 0, false, false},
    {"--bom", 0, false, false},
    {"--force", 0, false, false},
    {"--quiet", 'q', false, false},
    {"--help", 'h', false, false},
    {"--version", 0, false, false},
};

// Usage failures carry an empty file name, so the printed message names no file; the status is
// kExitUsage.
[[noreturn]] void Bad(const std::string& message) {
  Fail(kExitUsage, "", message);
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F out of tolower's undefined negative range.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a file name, lower case with its dot ("" for none).
std::string ExtensionOf(const std::string& name) {
  // Only a dot after the last slash counts. "dir.v2/report" gives "", "Report.CSV" gives ".csv",
  // and "name." gives "" because the dot is the last character.
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == name.size())
    return "";
  // A dot that begins the last path part marks a hidden file, not an extension: "dir/.bashrc"
  // gives "".
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";  // ".profile"
  return Lower(name.substr(dot));
}

bool IsCsvExtension(const std::string& ext) {
  // .tsv and .txt are read and written as CSV; only .tsv also switches the default delimiter to
  // tab, after parsing.
  return ext == ".csv" || ext == ".tsv" || ext == ".txt";
}

// The format an extension names, or false.
bool FormatOfExtension(const std::string& ext, TFormat& format) {
  // Leaves format untouched when the extension is not known, so the caller's initial value stands.
  if (IsCsvExtension(ext)) {
    format = TFormat::Csv;
    return true;
  }
  if (ext == ".xls") {
    format = TFormat::Xls;
    return true;
  }
  if (ext == ".json") {
    format = TFormat::Json;
    return true;
  }
  return false;
}

const char* FormatName(TFormat f) {
  // Any format other than Csv or Xls is named json.
  return f == TFormat::Csv ? "csv" : f == TFormat::Xls ? "xls" : "json";
}

bool AllDigits(const std::string& s) {
  // Unlike the encoding check, there is no length limit here, so callers that pass the value to
  // std::stoi check its size first.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// name is the option as the user spelled it, so a bad value after the deprecated form is reported
// as --version. Bad does not return, so no value is needed after it.
xls::TExcelVersion ParseBiff(const std::string& name, const std::string& v) {
  if (v == "8") return xls::xvExcel97;
  if (v == "5") return xls::xvExcel50;
  if (v == "4") return xls::xvExcel40;
  Bad(name + " takes 8, 5 or 4");
}

}  // namespace

// Reads every argument into opt and seen first, then runs checks that need the whole command line:
// the file count, the output format and the options that do not apply. Every failure is a TFailure
// with kExitUsage.
TOptions ParseArgs(int argc, char** argv) {
  TOptions opt;
  std::vector<std::string> files;
  std::map<std::string, std::string> given;  // option -> the value given (last)
  // Long names of the options met. Both --version N and --biff are recorded as "--biff". --json
  // also records "--to" once the output format is settled.
  std::set<std::string> seen;
  // Set when --version N stood in for --biff, so the messages about --biff name the form that was
  // used.
  bool versionGiven = false;
  bool tabularOutput = false;  // the output name ends in .tsv

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      // Every argument after "--" is a file name, even one beginning with a dash.
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
      break;
    }
    // A lone "-" is a file name: standard input or standard output.
    if (a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    // Find the option: --name, --name=value, -x, -xVALUE.
    const TOptionSpec* spec = nullptr;
    std::string value;
    bool hasValue = false;
    // "--sheet=Data" splits into the name "--sheet" and the value "Data". "--sheet=" gives an
    // empty value that counts as given, which the per-option empty checks then catch.
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      for (const TOptionSpec& s : kOptions)
        if (name == s.Long) spec = &s;
      if (!spec) Bad("unknown option " + name);
      if (eq != std::string::npos) {
        // --version is exempt so that "--version=8" reaches the deprecated --biff form.
        if (!spec->Value && name != "--version") Bad(name + " takes no value");
        value = a.substr(eq + 1);
        hasValue = true;
      }
    } else {
      // Only -s, -p, -q and -h exist. "-sData" takes "Data" as its value, but "-qh" fails, because
      // a flag can not be bundled with other flags.
      for (const TOptionSpec& s : kOptions)
        if (s.Short && a[1] == s.Short) spec = &s;
      if (!spec) Bad("unknown option " + a);
      if (a.size() > 2) {
        if (!spec->Value) Bad("unknown option " + a);
        value = a.substr(2);
        hasValue = true;
      }
    }
    std::string name = spec->Long;
    // --version alone prints the version; --version N (a number) is the former --biff N.
    if (name == "--version") {
      // Only an all-digit next argument is taken. "--version 8" means --biff 8. With "--version
      // old.xls", old.xls stays a file name, and the check after the loop then fails.
      if (!hasValue && i + 1 < argc && AllDigits(argv[i + 1])) {
        value = argv[++i];
        hasValue = true;
      }
      if (!hasValue) {
        opt.ShowVersion = true;
        continue;
      }
      opt.Warnings.push_back("--version " + value +
                             " is deprecated and will be removed: use --biff " + value);
      versionGiven = true;
      name = "--biff";
    } else if (spec->Value && !hasValue) {
      if (i + 1 >= argc) Bad(name + " needs a value");
      value = argv[++i];
    }
    // A flag given twice says the same; a value given twice contradicts or repeats itself.
    const bool valued = spec->Value || name == "--biff";
    // Flags may repeat. A second valued option fails unless it is Repeatable. Because --version N
    // is recorded as "--biff", "--biff 8 --version 5" fails too.
    if (valued && seen.count(name) && !spec->Repeatable)
      Bad(versionGiven && name == "--biff" ? "--biff (or --version N) is given twice"
                                           : name + " is given twice");
    seen.insert(name);
    given[name] = value;

    if (name == "--sheet") {
      // "all" selects every sheet through AllSheets and leaves Sheet unset.
      if (value.empty()) Bad("--sheet needs a sheet name, a number or all");
      if (value == "all")
        opt.AllSheets = true;
      else
        opt.Sheet = value;
    } else if (name == "--password") {
      opt.Password = value;
      // Kept apart from Password so that an empty password ("-p ''") still counts as given.
      opt.HasPassword = true;
    } else if (name == "--write-password") {
      if (value.empty()) Bad("--write-password needs a password");
      opt.WritePassword = value;
    } else if (name == "--biff") {
      opt.Version = ParseBiff(versionGiven ? "--version" : "--biff", value);
    } else if (name == "--codepage") {
      // At most five digits keeps std::stoi within int range, where it would otherwise throw.
      if (!AllDigits(value) || value.size() > 5)
        Bad("--codepage takes a Windows code page number (1252, 932, ...)");
      if (!KnownCodePage(std::stoi(value)))
        Bad("--codepage " + value +
            ": not a code page xlsconv can write (an 8-bit Windows code page such as 1252, "
            "1251, 932 or 936)");
      opt.CodePage = std::stoi(value);
    } else if (name == "--link-folder") {
      if (value.empty()) Bad("--link-folder needs a folder");
      opt.LinkFolders.push_back(value);
    } else if (name == "--to") {
      const std::string v = Lower(value);
      if (v == "csv")
        opt.To = TFormat::Csv;
      else if (v == "xls")
        opt.To = TFormat::Xls;
      else if (v == "json")
        opt.To = TFormat::Json;
      else
        Bad("--to takes csv, xls or json (xlsconv can not write " + value + ")");
    } else if (name == "--eol") {
      const std::string v = Lower(value);
      if (v == "lf")
        opt.Csv.Eol = "\n";
      else if (v == "crlf")
        opt.Csv.Eol = "\r\n";
      else
        Bad("--eol takes lf or crlf");
    } else if (name == "--delimiter") {
      char d = 0;
      // Takes "tab", a backslash-t written out, or a real tab character. Any other value longer
      // than one character leaves d at 0 and fails.
      if (value == "tab" || value == "\\t" || value == "\t")
        d = '\t';
      else if (value.size() == 1)
        d = value[0];
      // A quote or a line end can not separate fields, because CSV uses them for quoting and
      // records.
      if (d == 0 || d == '"' || d == '\r' || d == '\n')
        Bad("--delimiter takes one character (or tab), not a quote or a line end");
      opt.InputDelimiter = d;
      // One value serves both CSV input and CSV output. A .tsv name changes either one only when
      // --delimiter is absent.
      opt.Csv.Delimiter = d;
    } else if (name == "--input-encoding") {
      std::string reason;
      if (!CheckEncodingName(value, reason)) Bad("--input-encoding: " + reason);
      opt.InputEncoding = value;
    } else if (name == "--plain") {
      opt.Csv.Fields = TCsvFields::Plain;
    } else if (name == "--values") {
      opt.Csv.Fields = TCsvFields::Values;
    } else if (name == "--list") {
      opt.List = true;
    } else if (name == "--formulas") {
      opt.Formulas = true;
      opt.Csv.Formulas = true;
    } else if (name == "--bom") {
      opt.Csv.Bom = true;
    } else if (name == "--force") {
      opt.Force = true;
    } else if (name == "--quiet") {
      opt.Quiet = true;
    } else if (name == "--help") {
      opt.Help = true;
    }
  }
  // --help returns before any file or option check. --version alone returns here too, while
  // --version together with file names fails.
  if (opt.Help || (opt.ShowVersion && files.empty())) return opt;
  if (opt.ShowVersion)
    Bad("--version alone prints the program's version; the output's version is --biff 8|5|4");

  if (seen.count("--plain") && seen.count("--values"))
    Bad("--plain and --values exclude each other");
  // --list reads one file; a conversion needs an input and an output. With three names the message
  // names the last one.
  const size_t want = opt.List ? 1 : 2;
  if (files.size() != want)
    Bad(files.size() < want ? "missing file name" : "too many file names (" + files.back() + ")");
  opt.Input = files[0];
  // Decided by the extension alone: standard input ("-") has none and is counted as CSV only by
  // csvIn below.
  opt.InputCsv = IsCsvExtension(ExtensionOf(opt.Input));

  if (!opt.List) {
    opt.Output = files[1];
    const std::string ext = ExtensionOf(opt.Output);
    // Only read when known is true; the initial value just satisfies the out parameter.
    TFormat named = TFormat::Csv;
    const bool known = FormatOfExtension(ext, named);
    tabularOutput = ext == ".tsv";
    // --json acts as --to json and is recorded as "--to", so the extension check below applies to
    // it as well.
    if (seen.count("--json")) {
      if (seen.count("--to") && opt.To != TFormat::Json)
        Bad(std::string("--json and --to ") + FormatName(opt.To) + " contradict each other");
      opt.To = TFormat::Json;
      seen.insert("--to");
    }
    if (seen.count("--to")) {
      // "out.xls --to csv" fails. Standard output ("-") has no extension to contradict --to.
      if (known && named != opt.To && opt.Output != "-")
        Bad(opt.Output + " names a " + FormatName(named) + " file, but --to says " +
            FormatName(opt.To));
    } else if (opt.Output == "-" || ext.empty()) {
      opt.To = TFormat::Csv;
    } else if (known) {
      opt.To = named;
    } else if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlsb" || ext == ".xltx") {
      Bad(opt.Output + ": xlsconv can not write " + ext +
          " (Excel 2007 and later) files: name the output .xls, .csv or .json");
    } else {
      Bad(opt.Output + ": xlsconv can not write " + ext +
          " files: name the output .xls, .csv or .json, or give --to csv|xls|json");
    }
  }
  // tabularOutput is only set for conversions, so --list never changes the output delimiter.
  if (tabularOutput && !seen.count("--delimiter")) opt.Csv.Delimiter = '\t';
  if (opt.InputCsv && ExtensionOf(opt.Input) == ".tsv" && !seen.count("--delimiter"))
    opt.InputDelimiter = '\t';

  // Options that do not apply to what the command line asks.
  const bool csvOut = !opt.List && opt.To == TFormat::Csv;
  const bool xlsOut = !opt.List && opt.To == TFormat::Xls;
  const bool csvIn = opt.InputCsv || opt.Input == "-";
  // Fails when an option was given but does not apply, for example "--sheet does not apply to xls
  // output".
  auto refuse = [&](const char* option, bool applies, const std::string& why) {
    if (seen.count(option) && !applies) Bad(std::string(option) + " does not apply " + why);
  };
  const std::string target =
      opt.List ? "to --list" : std::string("to ") + FormatName(opt.To) + " output";
  refuse("--sheet", csvOut, target);
  refuse("--plain", csvOut, target);
  refuse("--values", csvOut, target);
  refuse("--bom", csvOut, target);
  refuse("--eol", csvOut, target);
  refuse("--biff", xlsOut, target);
  refuse("--codepage", xlsOut, target);
  refuse("--write-password", xlsOut, target);
  refuse("--link-folder", xlsOut, target);
  refuse("--force", !opt.List, target);
  refuse("--to", !opt.List, target);
  refuse("--json", !opt.List, target);
  // These options apply when either side is CSV, for example --formulas when converting CSV to
  // xls.
  refuse("--formulas", csvOut || csvIn, "without CSV input or output");
  refuse("--delimiter", csvOut || csvIn, "without CSV input or output");
  refuse("--input-encoding", csvIn, "to a workbook input (only to CSV input)");
  // Uses InputCsv rather than csvIn, so --password is refused for a .csv, .tsv or .txt input but
  // accepted with standard input.
  refuse("--password", !opt.InputCsv, "to CSV input");
  // Each sheet goes to its own OUT-SHEETNAME file, which a single stream can not hold.
  if (opt.AllSheets && opt.Output == "-")
    Bad("--sheet all writes one file per sheet: give an output file name, not -");
  return opt;
}

// This text is written by hand, so a change to kOptions, to an option's checks or to the kExit
// statuses must be made here as well.
void Usage(std::FILE* to) {
  std::fputs(
      "usage: xlsconv [OPTIONS] IN OUT\n"
      "       xlsconv --list [--password P] IN.xls\n"
      "       xlsconv --help | --version\n"
      "\n"
      "Converts Excel 97-2003 (and older) workbooks to CSV, JSON or workbooks, and CSV to\n"
      "workbooks. OUT's format comes from --to or its extension: .csv (.tsv, .txt), .xls, .json;\n"
      "- (standard output) is CSV. IN ending in .csv, .tsv or .txt is CSV; - is standard input.\n"
      "An existing OUT that is another workbook is replaced only with --force.\n"
      "\n"
      "Options (--opt=value works too; -- ends the options):\n"
      "  --to csv|xls|json     the output's format (instead of its extension)\n"
      "  --json                the same as --to json: the workbook's model as JSON\n"
      "  -s, --sheet N|NAME|all  the sheet to write as CSV (default the first; N counts all\n"
      "                        sheets from 0 as --list shows them); all: one file per sheet,\n"
      "                        OUT-SHEETNAME.csv\n"
      "  --list                print each sheet: index, name, kind, visibility (tab-separated)\n"
      "  -p, --password P      the password that opens an encrypted workbook\n"
      "  --plain               CSV fields as plain texts (numbers in the general format)\n"
      "  --values              CSV fields as raw values: shortest numbers, dates and times in\n"
      "                        ISO 8601, TRUE/FALSE, error texts\n"
      "  --formulas            CSV fields beginning with = are formulas; formula cells go to\n"
      "                        CSV as = and their text\n"
      "  --bom                 begin a CSV output with a UTF-8 byte order mark\n"
      "  --eol lf|crlf         CSV line ends (default crlf)\n"
      "  --delimiter C         the CSV field delimiter (a character, or tab; default: , for\n"
      "                        output, detected among , ; and tab for input)\n"
      "  --input-encoding NAME the encoding of CSV input that is not UTF-8 (an iconv name such\n"
      "                        as latin1 or gbk, or a Windows code page number such as 1252)\n"
      "  --biff 8|5|4          the version of a workbook output (default: the version read;\n"
      "                        BIFF8 for CSV and BIFF2-4 input). --version N: deprecated form\n"
      "  --codepage N          the Windows code page of BIFF5/4 texts (default: the one read,\n"
      "                        else the first that holds every text)\n"
      "  --write-password Q    encrypt the workbook output (BIFF8)\n"
      "  --link-folder DIR     (repeatable) cache in a BIFF8 output the values its formulas\n"
      "                        take from other workbooks inside DIR; no other file is read\n"
      "                        without it\n"
      "  --force               replace an existing OUT that is another workbook\n"
      "  -q, --quiet           no warnings on standard error\n"
      "  -h, --help            this text\n"
      "  --version             the program's version\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  the input can not be used: missing, unreadable, no such sheet, CSV refused\n"
      "  2  bad command line\n"
      "  3  the output can not be written: file system, an existing workbook (see --force),\n"
      "     more rows, columns or characters than the output's version holds\n"
      "  4  the input is not a workbook (.xlsx, text, empty file, directory, ...)\n"
      "  5  the workbook is damaged\n"
      "  6  the workbook is encrypted and no password was given (use --password)\n"
      "  7  the password given does not open the workbook\n"
      "\n"
      "Examples:\n"
      "  xlsconv --sheet all --values report.xls report.csv   # report-Sheet1.csv, ...\n"
      "  xlsconv --delimiter ';' --input-encoding cp1252 data.csv data.xls\n"
      "  xlsconv --biff 8 -p secret old.xls new.xls\n",
      to);
}

}  // namespace xlsconv
