// TXLSReader: reads a workbook file (BIFF5/7 or BIFF8 in a compound file, or a plain BIFF2-4
// file) into a TXLSWorkbook. It walks the logical records in file order, gathers each record
// with the records of its group that follow it (as its kind declares them) and hands the group
// to its kind's codec with the read context; it knows no record kind of its own.
#pragma once

#include <memory>
#include <vector>

#include "biff/read_context.h"

namespace xls {

class TXLSWorkbook;
class TByteStream;
struct TRecordKind;

class TXLSReader {
 public:
  explicit TXLSReader(TXLSWorkbook& workbook);
  ~TXLSReader();
  TXLSReader(const TXLSReader&) = delete;
  TXLSReader& operator=(const TXLSReader&) = delete;

  // Reads from the source stream, or from the workbook's Filename when there is none.
  void ReadWorkbook(TByteStream* source);

 private:
  void ReadRecords();
  // The direct route of a worksheet's cells: the records of cell kinds without followers that
  // stand next, taken straight from the stream's bytes while it is read in place and unencrypted.
  // Returns whether it took any.
  bool TakeDirectCells();
  // Takes the record as its kind says, with the followers of its group read after it (gather).
  void Dispatch(const TLogicalRecord& rec, const TRecordKind& kind, bool gather = true);
  // Reads the records after the current one whose ids the kind names as its followers.
  void ReadFollowers(const TRecordKind& kind, TRecordGroup& group);
  void Progress();

  TReadContext c_;
  TLogicalRecord rec_;
  // Records read as followers of a group, reused from one group to the next.
  std::vector<std::unique_ptr<TLogicalRecord>> followers_;
};

}  // namespace xls
