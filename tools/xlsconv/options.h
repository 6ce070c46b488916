// xlsconv's command line: the options, their checks and the usage text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "workbook/xls_workbook.h"
#include "xlsconv/csv.h"

namespace xlsconv {

enum class TFormat : uint8_t { Csv, Xls, Json };

struct TOptions {
  bool Help = false;
  bool ShowVersion = false;
  bool List = false;
  std::string Input;
  std::string Output;
  TFormat To = TFormat::Csv;  // the output's format
  bool InputCsv = false;      // the input is CSV text (its name ends in .csv, .tsv or .txt)
  std::string Sheet;          // empty: the first sheet
  bool AllSheets = false;     // --sheet all: one file per sheet
  std::string Password;
  bool HasPassword = false;
  std::string WritePassword;
  xls::TExcelVersion Version = xls::xvNone;  // none: the version read (BIFF8 for CSV)
  int CodePage = 0;                          // none: chosen when writing
  bool Formulas = false;
  bool Force = false;  // replace an existing workbook
  bool Quiet = false;  // no warnings
  TCsvWriteOptions Csv;
  char InputDelimiter = 0;  // 0: detected
  std::string InputEncoding;
  std::vector<std::string> LinkFolders;
  std::vector<std::string> Warnings;  // about the command line (deprecated forms)
};

// Parses and checks the command line; a bad one raises TFailure with kExitUsage.
TOptions ParseArgs(int argc, char** argv);

void Usage(std::FILE* to);

}  // namespace xlsconv
