// The cells of an .xlsx workbook (Office Open XML spreadsheet), read for the tool's import: the
// worksheets in the workbook's order with their names, each cell's value (number, text, boolean,
// error, or none for a formatted empty cell) and its style's number format, the date system
// (1900 or 1904) and each worksheet's declared used area. Formulas are read as their cached
// values. Everything else (fonts, fills, drawings, chart sheets) is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ooxml/zip_archive.h"

namespace ooxml {

enum class TXlsxValue { None, Number, Text, Boolean, Error };

struct TXlsxCell {
  int col = 0;  // 0-based
  int row = 0;  // 0-based
  TXlsxValue kind = TXlsxValue::None;
  double number = 0;  // Number; Boolean as 0 or 1
  std::string text;   // Text (UTF-8), Error ("#N/A", ...)
  int style = 0;      // index into TXlsxBook::styles
};

// The number format of a cell style: a built-in id (below 164, shared with the binary format)
// or the format's code.
struct TXlsxStyle {
  int numFmtId = 0;
  std::string formatCode;  // empty for a built-in id
};

struct TXlsxBook {
  bool date1904 = false;
  std::vector<TXlsxStyle> styles;
};

struct TXlsxArea {
  bool declared = false;  // the sheet declares its used area (<dimension>)
  int firstCol = 0, firstRow = 0, lastCol = 0, lastRow = 0;
};

class TXlsxSink {
 public:
  virtual ~TXlsxSink() = default;
  virtual void Book(const TXlsxBook& book) = 0;
  virtual void BeginSheet(const std::string& name) = 0;
  virtual void Cell(const TXlsxCell& cell) = 0;
  virtual void EndSheet(const TXlsxArea& area) = 0;
};

struct TXlsxLimits {
  TZipLimits zip;
  // Entries of the shared string table (each costs memory beyond its text).
  size_t maxSharedStrings = size_t{1} << 22;
  // Bytes of text handed over for all the cells: a shared string counts each time a cell names
  // it, so a small archive can not hand over the same long string many times.
  uint64_t maxTextBytes = uint64_t{256} << 20;
  int maxDepth = 256;   // XML nesting
  int maxCols = 16384;  // a cell reference beyond these is refused
  int maxRows = 1048576;
};

// Reads the workbook at path into the sink; progress gets the percentage of the worksheets'
// bytes read. Raises xls::EXLSError with a message for anything the reader refuses: not a ZIP
// archive, unsafe entry names, parts over the limits or nested archives, missing parts, XML that
// is not well formed or declares a document type, bad cell references. Exceptions of the sink
// and of progress pass through.
void ReadXlsx(const std::string& path, TXlsxSink& sink,
              const std::function<void(int percent)>& progress = {},
              const TXlsxLimits& limits = {});
// The same over the bytes of an .xlsx file in memory.
void ReadXlsx(std::span<const uint8_t> bytes, TXlsxSink& sink,
              const std::function<void(int percent)>& progress = {},
              const TXlsxLimits& limits = {});

// "_xHHHH_" escapes of OOXML strings replaced by their character (UTF-8).
std::string UnescapeXlsxText(const std::string& text);

}  // namespace ooxml
