// Cached values of other workbooks. A formula that refers to a cell of another workbook shows,
// in a program that does not open that workbook, the value cached in the file (XCT and CRN
// records after the workbook's SUPBOOK). Writing never reads another file: the cache is filled
// only by an explicit call of CacheExternalValues before the write, and only from files inside
// folders the caller trusts.
//
// Which files are read: the path a SUPBOOK stores (either separator) names the file; a relative
// one is taken against the folder of the workbook's own Filename (none when Filename is empty).
// The candidate and each trusted folder are resolved with their symbolic links and ".." parts
// (std::filesystem::weakly_canonical), and the file is read only when the resolved path lies
// below a resolved trusted folder, compared component by component (/a/bc is not below /a/b).
// With no trusted folders nothing is read. A file is read once per call, whatever the number of
// SUPBOOKs naming it.
//
// Only external workbooks with no cached value yet are filled, and only for a workbook whose
// formulas are BIFF8 tokens (read from a BIFF8 file or made here); a BIFF2-7 workbook gets its
// BIFF8 tables at the write, after this pass. The work is bounded by what the files hold: an
// EXTERNSHEET entry's sheet range is clipped to its SUPBOOK's sheets, each rectangle is kept
// once, and the values cached are capped per sheet and per call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace xls {

class TXLSWorkbook;

// What one pass did.
struct TExternalCacheStats {
  size_t FilesRead = 0;    // other workbooks read
  size_t Rectangles = 0;   // distinct (EXTERNSHEET entry, cell rectangle) pairs formulas name
  size_t SheetChecks = 0;  // EXTERNSHEET entries matched against a sheet of a file read
  size_t CellsCached = 0;  // values stored as CRN cells
};

TExternalCacheStats CacheExternalValues(TXLSWorkbook& workbook,
                                        const std::vector<std::filesystem::path>& trustedFolders);

}  // namespace xls
