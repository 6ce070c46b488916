// Cached values of other workbooks. A formula that refers to a cell of another workbook shows,
// in a program that does not open that workbook, the value cached in the file (XCT and CRN
// records after the workbook's SUPBOOK). A write fills the cache of an external workbook that
// has none yet (one a formula set from text refers to) from the referenced file, when that file
// can be read; otherwise the cache stays empty.
#pragma once

namespace xls {

class TXLSWorkbook;

void CacheExternalValues(TXLSWorkbook& workbook);

}  // namespace xls
