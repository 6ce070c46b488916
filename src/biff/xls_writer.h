// TXLSWriter: writes a TXLSWorkbook as a BIFF8 (or BIFF5) workbook in a compound file, or as the
// fixed single-sheet BIFF4 sequence.
//
// The BIFF5/8 writer walks the record storages of the globals and of every sheet in order and
// hands each stored record or placeholder to its kind's emit function (record_kinds.h): stored
// records are copied unchanged, placeholders expand into the records the model produces (fonts,
// formats, XFs, styles, the sheet list, shared strings, page setup, columns, rows and cells), and
// the groups the kinds declare after a record (the palette after the styles, the pane after the
// window) are written there. With a write password the workbook stream is RC4-encrypted after
// FILEPASS.
//
// A write to a path never touches the old file until the new one is complete: the file is built
// in memory, written to a temporary file in the same folder and renamed over the target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "biff/write_context.h"

namespace xls {

class TXLSWorkbook;
struct TRawSheet;
class TSheet;
class TRecordStorage;
struct TStoredRecord;

// RK form of a number: true and the 32-bit RK value when the number can be stored as one.
bool EncodeRK(double value, uint32_t& rk);

// Writes bytes to a file at path so that either the complete new file or the old one is there:
// a temporary file in the same folder is written, flushed and closed, then renamed over the
// target. On failure the temporary file is removed and the old file stays untouched.
void WriteFileReplacing(const std::string& path, std::span<const uint8_t> data);

class TXLSWriter : private TWriteContext {
 public:
  explicit TXLSWriter(TXLSWorkbook& workbook);
  ~TXLSWriter();
  TXLSWriter(const TXLSWriter&) = delete;
  TXLSWriter& operator=(const TXLSWriter&) = delete;

  // Into the target stream, or into the workbook's Filename when there is none.
  void WriteBIFF8(TByteStream* target);
  void WriteBIFF4(TByteStream* target);

 private:
  // Runs the write into a memory stream, then hands the bytes to the target or the file.
  template <class F>
  void WriteThrough(TByteStream* target, F&& body);
  void DoWriteBIFF8(TByteStream* target);
  void DoWriteBIFF4(TByteStream* target);

  // The records of a storage (sheet: none for the globals) in order, each as its kind says, with
  // the groups declared after them and the records declared before others moved there.
  void WriteStorage(TSheet* sheet, TRecordStorage& records);
  void WriteItem(TSheet* sheet, const TStoredRecord& rec);
  // The code page of the 8-bit texts of a BIFF2-5 write; raises when a text can not be written
  // in it, naming the text's place.
  int ChooseCodePage();
  void EncryptWorkbookStream();
  // A BIFF2-7 workbook written as BIFF8: every formula's text is encoded again into BIFF8 tokens
  // (and the names with it) before the globals are written; a formula that can not be is
  // written as its value, with a warning.
  void ConvertFormulas();

  // entry: the sheet's position in the sheet list (BOUNDSHEET order).
  void WriteSheet(TSheet& sheet, int index, int entry);
  void WriteRawSheet(const TRawSheet& sheet, int entry);
  void PatchBOFPosition(int entry);
};

}  // namespace xls
