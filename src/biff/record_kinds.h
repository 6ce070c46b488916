// The record kinds the codec knows: for each record id, how a read takes it into the model (or
// keeps it raw), which placeholder of a record storage its group occupies, and how a write
// produces it. Adding a modelled record kind is one entry here plus its reader and writer.
#pragma once

#include <cstdint>

#include "workbook/excel_version.h"

namespace xls {

class TXLSReader;
class TXLSWriter;
class TSheet;
struct TStoredRecord;

// What becomes of a record read from a file.
enum class TRecordFate : uint8_t {
  Kept,      // stored raw at its place in the substream's record storage (every unknown id)
  Modelled,  // taken into the model by its reader; the writer produces it again
  Default,   // replaces the storage's default record of the same id
  Dropped,   // rebuilt by the writer or of no use after a read
};

using TRecordReadFn = void (TXLSReader::*)();
// sheet: none for the workbook globals.
using TRecordWriteFn = void (TXLSWriter::*)(TSheet* sheet, const TStoredRecord& rec);

struct TRecordKind {
  uint16_t Id = 0;
  TRecordFate Fate = TRecordFate::Kept;
  // The versions whose files give the id this meaning; other versions keep the record raw.
  TExcelVersion MinVersion = xvNone;
  TExcelVersion MaxVersion = xvExcel97;
  // The placeholder of the group the record belongs to (0x8001-0x8106), placed in its storage
  // when the first record of the group is read; 0 for none.
  uint16_t Placeholder = 0;
  // CONTINUE records after it belong to it and are read as one logical record.
  bool Joined = false;
  TRecordReadFn Read = nullptr;
  // How a stored record of this id (or a placeholder) is written; none: copied as it is.
  TRecordWriteFn Write = nullptr;
  // Never copied into a new file: its contents would be wrong there.
  bool DropOnWrite = false;
  // Leading body bytes an encrypted stream leaves unencrypted (kWholeBodyPlain: all of them).
  uint16_t PlainBytes = 0;
};

inline constexpr uint16_t kWholeBodyPlain = 0xFFFF;

// The kind of an id as files of the version use it; a kept-raw kind for unknown ids.
const TRecordKind& RecordKind(uint16_t id, TExcelVersion version);

}  // namespace xls
