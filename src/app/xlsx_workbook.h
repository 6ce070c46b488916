// An .xlsx workbook read into the engine's model, so that the import treats it exactly as the
// same workbook saved as .xls: the worksheets with their names, cells as numbers, texts,
// booleans and errors under XFs carrying the styles' number formats (shown through the engine's
// number-format rendering), the 1900 or 1904 date system, and each sheet's declared used area.
#pragma once

#include <functional>
#include <string>

namespace xls {
class TXLSWorkbook;
}

namespace app {

// Fills the (new) workbook from the .xlsx file at path; progress gets percentages. Raises
// xls::EXLSError with a message for a file the reader refuses or a cell the model can not hold.
void ReadXlsxWorkbook(xls::TXLSWorkbook& workbook, const std::string& path,
                      const std::function<void(int percent)>& progress);

}  // namespace app
