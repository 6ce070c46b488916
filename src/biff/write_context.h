// TWriteContext: what the record codecs see of a write in progress. The writer walks the record
// storages and hands each stored record or placeholder to its kind's emit function with the
// context: the workbook being written, the version and code page of the file, the record output
// (records of one piece, and the sink that splits long bodies into CONTINUE records), the sheet
// list being built and the state the emitters share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/record_cursor.h"
#include "workbook/excel_version.h"

namespace xls {

class TXLSWorkbook;
class TSheet;
class TCell;
struct TStoredRecord;

class TWriteContext {
 public:
  explicit TWriteContext(TXLSWorkbook& workbook);
  ~TWriteContext();
  TWriteContext(const TWriteContext&) = delete;
  TWriteContext& operator=(const TWriteContext&) = delete;

  // One entry of the sheet list being written.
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

  // Record output: header and body assembled in the record buffer and written at once.
  void WriteRecord(uint16_t recId, const void* body, size_t length);
  void WriteRecord(uint16_t recId, std::span<const uint8_t> body) {
    WriteRecord(recId, body.data(), body.size());
  }
  void WriteEmpty(uint16_t recId) { WriteRecord(recId, nullptr, 0); }
  void WriteWord(uint16_t recId, uint16_t value);
  void WriteBool(uint16_t recId, bool value) { WriteWord(recId, value ? 1 : 0); }
  // A stored record as it is, in its pieces (placeholders stand for nothing here).
  void CopyItem(TSheet* sheet, const TStoredRecord& rec);

  // A write in another record layout than the one the workbook was read in: kept records of the
  // old layout are left out, each kind with one warning.
  bool ForeignLayout() const;
  void WarnOnce(uint16_t key, const std::u16string& text);
  void WarnLeftOut(uint16_t recId);

  Bytes BOFBody(std::span<const uint8_t> stored) const;
  // Text in the 8-bit code page of the file being written, cut to whole characters.
  std::string EncodeAnsi(std::u16string_view text, size_t maxBytes) const;
  // FILEPASS of a write with a password (standard RC4).
  void WriteFilePass();

  TXLSWorkbook& Workbook;
  TExcelVersion Version;
  TExcelVersion ReadVersion;  // layout of the kept records and formula tokens
  int CodePage = 0;           // of 8-bit texts
  int MaxBody;
  std::unique_ptr<TXLSStream> Stream;
  std::vector<std::unique_ptr<TBoundsheetData>> Boundsheets;
  bool AnySheetSelected = false;  // some worksheet's WINDOW2 says it is selected
  int32_t SheetIndex = -1;
  bool NewWorkbook = false;      // the globals were not read from a file
  int NestedSkip = 0;            // depth of an embedded substream being left out
  bool ForeignStyles = false;    // STYLE records of another layout were left out
  bool AfterStoredName = false;  // a stored NAME (and what belongs to it) came last
  bool Converting = false;       // formulas are converted to BIFF8
  // A formula converted to BIFF8: its tokens and the values of its array constants.
  struct TConvertedFormula {
    Bytes Tokens;
    Bytes Extra;
  };
  std::unordered_map<uint64_t, TConvertedFormula> ConvertedFormulas;  // by sheet, row and column
  bool PaneSelections = false;  // the pane wrote the sheet's SELECTION records
  int64_t CellNumber = 0;
  int ProgressCells = 0;
  // The pending RK run: one row, consecutive columns.
  int RKRow = -1;
  std::vector<TRKItem> RKRun;

  // The records of the write, split into CONTINUE records where they are long.
  class TSink : public TRecordSink {
   public:
    explicit TSink(TWriteContext& c) : TRecordSink(c.MaxBody), c_(c) {}
    using TRecordSink::Record;
    void Record(uint16_t id, const uint8_t* body, size_t length) override {
      c_.WriteRecord(id, body, length);
    }

   private:
    TWriteContext& c_;
  };
  TSink Sink;

 private:
  Bytes buffer_;              // the record buffer: header + the largest body
  std::vector<bool> warned_;  // by record id (and other keys): warning given
};

// Emitters the BIFF4 writer shares with the record kinds.
void EmitHeaderFooter(TWriteContext& c, TSheet& sheet);
void EmitCells(TWriteContext& c, TSheet& sheet);

}  // namespace xls
