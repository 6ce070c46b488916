// TXLSReader: reads a workbook file (BIFF5/7 or BIFF8 in a compound file, or a plain BIFF2-4
// file) into a TXLSWorkbook, one record at a time in file order.
#pragma once

#include <functional>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "biff/record_reader.h"
#include "biff/shared_blocks.h"
#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "workbook/excel_version.h"

namespace xls {

class TXLSWorkbook;
class TSheet;
class TRecordStorage;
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
  friend struct TRecordKindTable;

  void ReadRecords();
  // Takes the record in rec_ as its kind says.
  void Dispatch(const TRecordKind& kind);
  // When the next record has one of the ids, reads it into next_ and returns true.
  bool ReadNextIf(std::initializer_list<uint16_t> ids);
  void Progress();

  // A record of an id no record has (0x8000 and above): counted for the read's warning and left
  // out. Returns whether rec is one.
  bool SkipForeign(const TLogicalRecord& rec);
  // Stores every piece of the record raw in the current storage.
  void StoreRaw(const TLogicalRecord& rec);
  void UpdateDefault(uint16_t id, std::span<const uint8_t> body);
  void PlaceInternal(uint16_t placeholder);

  // Substreams.
  void ReadBOF();
  void ReadEOF();
  void SkipSubstream(bool keep);
  // Hands every record from the BOF in rec_ to its EOF (nested substreams included) to onRecord.
  // Returns the number of substreams the file left open (it ended inside them).
  int WalkSubstream(const std::function<void(const TLogicalRecord&)>& onRecord);
  void ReadUserViewBegin();
  // A sheet substream the model does not hold (chart, macro or dialog sheet, VB module), kept
  // whole for the writer; type: its BOUNDSHEET sheet type as the BOF tells it.
  void KeepRawSheet(uint8_t type);
  // Whether the worksheet BOF in rec_ starts a dialog sheet; the stream position stays.
  bool IsDialogSheet();
  // The name of the counter-th BOUNDSHEET as text.
  std::u16string StoredSheetName(int counter);
  void ReadBoundSheet();
  void BeginSheet();
  void ReadFilePass();

  // Cells.
  TSheet& Sheet();
  void ReadCell();
  void ReadBiff2Cell();
  void ReadRow();
  void ReadColInfo();
  void ReadFormulaRecord();
  void ReadFormula();
  void ReadFormula2();
  void ReadSharedFormulaRecord();
  void ReadSharedFormula(const TLogicalRecord& rec);
  // The shared formula whose block holds the cell: looked up by the first cell the 0x01 token
  // names, else among the most recent blocks (TSharedBlocks::Find).
  const TSharedBlock* FindSharedFormula(const Bytes& tokens, int row, int col) const;
  std::u16string ReadStringResult(const TLogicalRecord& rec);

  // Globals and sheet records.
  void ReadFont();
  void ReadFormat();
  void ReadPositionalFormat(ByteReader& r);
  void ReadXF();
  void ReadPalette();
  void ReadSSTRecord();
  void ReadCodePage();
  void ReadWriteAccess();
  void ReadHeaderFooter();
  void ReadMargin();
  void ReadPageBreaks();
  void ReadPane();
  void ReadWindow2();
  void ReadDimensions();

  // Text helpers.
  std::u16string DecodeAnsi(std::string_view bytes) const;
  // BIFF8 option byte then n characters (8-bit ones zero-extended); r moves past them.
  static std::u16string ReadChars8(ByteReader& r, size_t n);
  // Up to n characters of a text whose record may end early: BIFF8 with its option byte, older
  // versions 8-bit in the file's code page; a text cut short keeps the characters present.
  std::u16string ReadTextUpTo(ByteReader& r, size_t n) const;
  // A text after its character count (16-bit in BIFF8, 8-bit before), as ReadTextUpTo; a count
  // missing from the body gives an empty text.
  std::u16string ReadCountedTextUpTo(ByteReader& r) const;

  TXLSWorkbook& workbook_;
  std::unique_ptr<TXLSStream> stream_;
  TExcelVersion version_ = xvNone;
  std::unique_ptr<TRecordReader> records_;
  TLogicalRecord rec_;
  TLogicalRecord next_;

  // One entry per BOUNDSHEET: the name bytes as stored (BIFF8: option byte first).
  std::vector<Bytes> sheetNames_;
  std::vector<uint8_t> sheetVisibility_;  // per BOUNDSHEET: 0 visible, 1 hidden, 2 very hidden
  std::vector<uint8_t> sheetTypes_;       // per BOUNDSHEET: its sheet type
  int sheetIndex_ = -1;
  int substreamCounter_ = -1;
  bool inSheet_ = false;        // between a worksheet BOF and its EOF
  bool substreamOpen_ = false;  // between a BOF and its EOF (globals or worksheet)
  bool globalsBegun_ = false;   // the workbook part's BOF was read
  TSheet* sheet_ = nullptr;
  TRecordStorage* storage_ = nullptr;
  bool finished_ = false;
  bool skippingView_ = false;
  std::vector<int> biff4FormatIds_;  // number format id of each BIFF4 FORMAT, by position
  int standInXFs_ = 0;               // formats added for a BIFF2-4 sheet until its XF records come
  int nextStandInXF_ = 0;            // the position of the next of them
  bool countryInGlobals_ = false;    // the workbook part holds its own COUNTRY
  int skippedRecords_ = 0;           // records left out by SkipForeign
  uint16_t firstSkippedId_ = 0;
  int64_t firstSkippedPosition_ = 0;
  TSharedBlocks sharedFormulas_;  // of the worksheet being read
  std::unordered_set<uint16_t> globalsDefaults_;
  std::unordered_set<uint16_t> sheetDefaults_;
};

}  // namespace xls
