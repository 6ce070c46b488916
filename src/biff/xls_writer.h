// TXLSWriter: writes a TXLSWorkbook as a BIFF8 (or BIFF5) workbook in a compound file, or as the
// fixed single-sheet BIFF4 sequence.
//
// The BIFF5/8 writer walks the record storages of the globals and of every sheet in order: stored
// records are copied unchanged, placeholders expand into the records the model produces (fonts,
// formats, XFs, styles, the sheet list, shared strings, page setup, columns, rows and cells,
// panes). With a write password the workbook stream is RC4-encrypted after FILEPASS.
//
// A write to a path never touches the old file until the new one is complete: the file is built
// in memory, written to a temporary file in the same folder and renamed over the target.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/record_cursor.h"

namespace xls {

class TXLSWorkbook;
struct TRawSheet;
class TSheet;
class TCell;
struct TStoredRecord;
class TRecordKinds;

// RK form of a number: true and the 32-bit RK value when the number can be stored as one.
bool EncodeRK(double value, uint32_t& rk);

// Writes bytes to a file at path so that either the complete new file or the old one is there:
// a temporary file in the same folder is written, flushed and closed, then renamed over the
// target. On failure the temporary file is removed and the old file stays untouched.
void WriteFileReplacing(const std::string& path, std::span<const uint8_t> data);

class TXLSWriter {
 public:
  explicit TXLSWriter(TXLSWorkbook& workbook);
  ~TXLSWriter();
  TXLSWriter(const TXLSWriter&) = delete;
  TXLSWriter& operator=(const TXLSWriter&) = delete;

  // Into the target stream, or into the workbook's Filename when there is none.
  void WriteBIFF8(TByteStream* target);
  void WriteBIFF4(TByteStream* target);

  // The most cells of one MULRK record.
  static constexpr int kMaxRKRun = 256;

 private:
  struct TBoundsheetData {
    uint8_t Kind = 0;          // 0 worksheet, 1 sheet kept raw
    int32_t Index = 0;         // in the sheet collection, or in the sheets kept raw
    int64_t BOFPosField = -1;  // stream position of the BOUNDSHEET's BOF-position field
    std::u16string Name;
    uint8_t Visibility = 0;
    uint8_t Type = 0;  // the BOUNDSHEET sheet type
  };
  struct TRKItem {
    uint16_t Col;
    uint16_t XF;
    uint32_t RK;
  };

  // Runs the write into a memory stream, then hands the bytes to the target or the file.
  template <class F>
  void WriteThrough(TByteStream* target, F&& body);
  void DoWriteBIFF8(TByteStream* target);
  void DoWriteBIFF4(TByteStream* target);

  // The record kinds name the writers of their stored records and placeholders.
  friend void RegisterSubstreamKinds(TRecordKinds& kinds);
  friend void RegisterGlobalsKinds(TRecordKinds& kinds);
  friend void RegisterNameKinds(TRecordKinds& kinds);
  friend void RegisterCellKinds(TRecordKinds& kinds);
  friend void RegisterSheetKinds(TRecordKinds& kinds);

  // A record of a storage (sheet: none for the globals), as its kind says, and the kinds'
  // writers: placeholders expand into the model's records, a few stored records are rebuilt.
  void WriteItem(TSheet* sheet, const TStoredRecord& rec);
  void CopyItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteNothingItem(TSheet* sheet, const TStoredRecord& rec);
  // Names and external references: the model's records at their placeholder (BIFF8), the stored
  // ones as read (BIFF5/7).
  void WriteNamesItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteStoredNameItem(TSheet* sheet, const TStoredRecord& rec);
  void WritePasswordItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteObjProjItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteTabIdItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteCodePageItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteWriteAccessItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteBOFItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteFormatsItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteBoundsheetsItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteSSTItem(TSheet* sheet, const TStoredRecord& rec);
  void WritePageBreaksItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteHeaderFooterItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteMarginsItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteColInfoItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteCellsItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteSheetExtrasItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteDimensionsItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteWindow2Item(TSheet* sheet, const TStoredRecord& rec);
  void WriteSetupItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteWsBoolItem(TSheet* sheet, const TStoredRecord& rec);
  void WriteSelectionItem(TSheet* sheet, const TStoredRecord& rec);

  // A write in another record layout than the one the workbook was read in: kept records of the
  // old layout are left out, each kind with one warning.
  bool ForeignLayout() const;
  void WarnOnce(uint16_t key, const std::u16string& text);
  void WarnLeftOut(uint16_t recId);
  // The code page of the 8-bit texts of a BIFF2-5 write (below); raises when a text can not be
  // written in it, naming the text's place.
  int ChooseCodePage();

  // Globals.
  void WriteFormatRecords();
  void WriteBoundsheets();
  void WriteFilePass();
  void EncryptWorkbookStream();

  // Worksheets.
  // entry: the sheet's position in the sheet list (BOUNDSHEET order).
  void WriteSheet(TSheet& sheet, int index, int entry);
  void WriteRawSheet(const TRawSheet& sheet, int entry);
  void PatchBOFPosition(int entry);
  void WritePageBreaks(TSheet& sheet);
  void WriteHeaderFooter(TSheet& sheet);
  void WriteMargins(TSheet& sheet);
  void WriteRowsAndCells(TSheet& sheet);
  void WriteCells(TSheet& sheet);
  void WriteCell(TSheet& sheet, const TCell& cell);
  void WriteBlankRun(const TCell& first, TSheet& sheet);
  void WriteFormula(TSheet& sheet, const TCell& cell, int xf, std::span<const uint8_t> tokens,
                    std::span<const uint8_t> extra);
  // A BIFF2-7 workbook written as BIFF8: every formula's text is encoded again into BIFF8 tokens
  // (and the names with it) before the globals are written; a formula that can not be is
  // written as its value, with a warning.
  void ConvertFormulas();
  // The STRING record (and its CONTINUE records) of a formula's text result.
  void WriteStringResult(const std::u16string& text);
  // PANE and its SELECTION records; true when selections were written.
  bool WritePane(TSheet& sheet);
  // PALETTE when the colours differ from the default ones.
  void WritePalette();
  void FlushRK();
  // The value records of a cell whose 6-byte header (row, column, XF) starts body.
  void WriteNumberCell(uint8_t* body, double value);
  void WriteLabelCell(const uint8_t* header, const std::u16string& text);
  void WriteBoolErrCell(uint8_t* body, uint8_t value, bool error);
  // BIFF4: a formula cell as its cached value.
  void WriteFormulaValue(uint8_t* body, const TCell& cell);

  Bytes BOFBody(std::span<const uint8_t> stored) const;
  // Text in the 8-bit code page of the file being written, cut to whole characters.
  std::string EncodeAnsi(std::u16string_view text, size_t maxBytes) const;

  // Record output: header and body assembled in the record buffer and written at once.
  void WriteRecord(uint16_t recId, const void* body, size_t length);
  void WriteRecord(uint16_t recId, std::span<const uint8_t> body) {
    WriteRecord(recId, body.data(), body.size());
  }
  void WriteEmpty(uint16_t recId) { WriteRecord(recId, nullptr, 0); }
  void WriteWord(uint16_t recId, uint16_t value);
  void WriteBool(uint16_t recId, bool value) { WriteWord(recId, value ? 1 : 0); }

  TXLSWorkbook& workbook_;
  TExcelVersion version_;
  int codePage_ = 0;               // of 8-bit texts
  bool anySheetSelected_ = false;  // some worksheet's WINDOW2 says it is selected
  int maxBody_;
  Bytes buffer_;  // the record buffer: header + the largest body
  int32_t sheetIndex_ = -1;
  std::unique_ptr<TXLSStream> stream_;
  std::vector<std::unique_ptr<TBoundsheetData>> boundsheets_;
  bool newWorkbook_ = false;            // the globals were not read from a file
  TExcelVersion readVersion_ = xvNone;  // layout of the kept records and formula tokens
  std::vector<bool> warned_;            // by record id (and the keys below): warning given
  int nestedSkip_ = 0;                  // depth of an embedded substream being left out
  bool foreignStyles_ = false;          // STYLE records of another layout were left out
  bool afterStoredName_ = false;        // a stored NAME (and what belongs to it) came last
  bool converting_ = false;             // formulas are converted to BIFF8 (ConvertFormulas)
  std::unordered_map<uint64_t, Bytes> convertedFormulas_;  // by sheet, row and column
  bool palettePending_ = false;                            // PALETTE follows the STYLE records
  bool paneAfterWindow_ = false;                           // PANE follows WINDOW2 (and SCL)
  bool paneSelections_ = false;  // the pane wrote the sheet's SELECTION records
  // The records of the write, split into CONTINUE records where they are long.
  struct TWriterSink : TRecordSink {
    explicit TWriterSink(TXLSWriter& w) : TRecordSink(w.maxBody_), writer(w) {}
    void Record(uint16_t id, const uint8_t* body, size_t length) override {
      writer.WriteRecord(id, body, length);
    }
    using TRecordSink::Record;
    TXLSWriter& writer;
  };
  TWriterSink sink_;
  int64_t cellNumber_ = 0;
  int progressCells_ = 0;
  // The pending RK run: one row, consecutive columns.
  int rkRow_ = -1;
  std::vector<TRKItem> rkRun_;
};

}  // namespace xls
