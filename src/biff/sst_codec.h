// The shared string table in the file: SST with its CONTINUE records on reading, SST, CONTINUE and
// EXTSST on writing.
#pragma once

#include "workbook/sst2.h"

namespace xls {

class TXLSStream;
class TLogicalRecord;

// Reads an SST record with its CONTINUE records into the table.
void ReadSST(TSST2& sst, const TLogicalRecord& rec);
// Writes SST, its CONTINUE records and EXTSST.
void WriteSST(TSST2& sst, TXLSStream& stream);

class TSSTCodec {
 public:
  static void Read(TSST2& sst, const TLogicalRecord& rec);
  static void Write(TSST2& sst, TXLSStream& stream);
};

}  // namespace xls
