// CSV in and out: RFC 4180 quoting, UTF-8.
#pragma once

#include <cstdio>
#include <string>

#include "workbook/sheet.h"

namespace xlsconv {

// What a field of a CSV output holds.
enum class TCsvFields : uint8_t {
  Displayed,  // the cell's text with its number format applied (what the program shows)
  Plain,      // the cell's plain text (numbers in the general format)
  Values,     // raw values: shortest numbers, ISO 8601 dates, TRUE/FALSE, error texts
};

struct TCsvWriteOptions {
  TCsvFields Fields = TCsvFields::Displayed;
  bool Formulas = false;  // formula cells as "=" and their formula text
  bool Bom = false;       // a UTF-8 byte order mark first
  std::string Eol = "\r\n";
  char Delimiter = ',';
};

// Writes the sheet: one line per row from row 1 to the last used row, every line with as many
// fields as the last used column needs. False when the output fails.
bool WriteCsv(xls::TSheet& sheet, const TCsvWriteOptions& options, std::FILE* f);

struct TCsvReadOptions {
  char Delimiter = 0;     // 0: detected from the first lines (",", ";" or tab)
  bool Formulas = false;  // fields beginning with "=" become formula cells
};

// The delimiter the first lines of a CSV text use: the one of ",", ";" and tab that splits them
// into the same number of fields (more than one), the most fields first; "," when none does.
char DetectDelimiter(const std::string& text);

// Fills the sheet from CSV text (UTF-8; CRLF or LF line ends). A field that reads back exactly
// as a number becomes a number cell, any other non-empty field a text cell. Failures (a row or
// column beyond what a sheet holds, a bad formula) are TFailure for file.
void ReadCsv(const std::string& text, xls::TSheet& sheet, const TCsvReadOptions& options,
             const std::string& file);

}  // namespace xlsconv
