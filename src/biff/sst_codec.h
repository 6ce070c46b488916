// The shared string table in the file: SST with its CONTINUE records on reading, SST, CONTINUE and
// EXTSST on writing.
#pragma once

#include "workbook/sst2.h"

namespace xls {

class TXLSStream;

// Reads the SST body (the stream is positioned after the SST header) and its CONTINUE records
// into the table.
void ReadSST(TSST2& sst, TXLSStream& stream, int bodyLength);
// Writes SST, its CONTINUE records and EXTSST.
void WriteSST(TSST2& sst, TXLSStream& stream);

class TSSTCodec {
 public:
  static void Read(TSST2& sst, TXLSStream& stream, int bodyLength);
  static void Write(TSST2& sst, TXLSStream& stream);
};

}  // namespace xls
