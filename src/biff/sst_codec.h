// The shared string table in the file: SST with its CONTINUE records on reading, SST, CONTINUE and
// EXTSST on writing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/record_cursor.h"
#include "workbook/sst2.h"

namespace xls {

class TXLSStream;
class TLogicalRecord;
class TRecordCursor;

// Reads an SST record with its CONTINUE records into the table. A table whose strings run out
// before its count (cut short, a CONTINUE record missing, a string header that makes no sense)
// keeps the strings read before the damage; the result is then false.
bool ReadSST(TSST2& sst, const TLogicalRecord& rec);
// Writes SST, its CONTINUE records and EXTSST to the sink, whose records start at the stream
// position given (EXTSST holds the stream positions of strings); or straight into a stream.
void WriteSST(TSST2& sst, TRecordSink& sink, int64_t streamPosition);
void WriteSST(TSST2& sst, TXLSStream& stream);

class TSSTCodec {
 public:
  static bool Read(TSST2& sst, const TLogicalRecord& rec);
  static void Write(TSST2& sst, TXLSStream& stream);
  static void Write(TSST2& sst, TRecordSink& sink, int64_t streamPosition);

 private:
  static void ReadString(TSST2& sst, TRecordCursor& r, std::vector<uint8_t>& runs,
                         std::vector<uint8_t>& farEast);
};

}  // namespace xls
