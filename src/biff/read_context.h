// TReadContext: what the record codecs see of a read in progress. The reader walks the records
// and hands each record group to its kind's codec with the context: the workbook being filled,
// the version of the stream, the substream being read and its record storage, and the services
// every codec shares (default records, placeholders, raw records, texts, substreams).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "biff/record_reader.h"
#include "biff/shared_blocks.h"
#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/record_cursor.h"
#include "workbook/excel_version.h"

namespace xls {

class TXLSWorkbook;
class TSheet;
class TRecordStorage;

// A record with the records of its group that follow it (a FORMULA's SHRFMLA, ARRAY and STRING;
// a PANE's SELECTIONs), as the record kinds declare them. A codec takes the followers it needs
// in order; the reader hands the ones left to their own kinds.
class TRecordGroup {
 public:
  explicit TRecordGroup(const TLogicalRecord& record) : record_(record) {}
  const TLogicalRecord& Record() const { return record_; }
  uint16_t Id() const { return record_.Id(); }
  std::span<const uint8_t> Body() const { return record_.Body(); }

  // The next follower when it has one of the ids (it is then taken), else nullptr.
  const TLogicalRecord* Take(std::initializer_list<uint16_t> ids) const;
  // The id of the next follower not taken; 0 for none.
  uint16_t PeekId() const;

  void Add(const TLogicalRecord* follower) { followers_.push_back(follower); }
  size_t Taken() const { return taken_; }
  size_t Count() const { return followers_.size(); }
  const TLogicalRecord& Follower(size_t index) const { return *followers_[index]; }

 private:
  const TLogicalRecord& record_;
  std::vector<const TLogicalRecord*> followers_;
  mutable size_t taken_ = 0;
};

// The nesting of a substream walked record by record: BOF…EOF substreams (an embedded chart in
// a sheet), and the BEGIN…END blocks of chart substreams inside them. Counted, not recursed: any
// depth costs one number per open substream.
class TSubstreamNesting {
 public:
  // Takes the next record's id: raises on an END without its BEGIN and on an EOF that closes a
  // substream inside an open block.
  void Take(uint16_t id);
  // Substreams open.
  int Depth() const { return static_cast<int>(blocks_.size()); }
  // The END and EOF records that close what is open, innermost first.
  std::vector<uint16_t> Closing() const;

 private:
  std::vector<int> blocks_;  // per open substream: its blocks open
};

// Takes one record of a cell kind without followers or continuation straight from its body (the
// reader's direct route past the group and fate handling, defined with the cell kinds): the same
// as the kind's Parse on the record. False, with nothing done, for an id it does not take so.
bool TakeCellRecord(TReadContext& c, uint16_t id, std::span<const uint8_t> body);

class TReadContext {
 public:
  explicit TReadContext(TXLSWorkbook& workbook);
  ~TReadContext();
  TReadContext(const TReadContext&) = delete;
  TReadContext& operator=(const TReadContext&) = delete;

  TXLSWorkbook& Workbook;
  std::unique_ptr<TXLSStream> Stream;
  TExcelVersion Version = xvNone;
  std::unique_ptr<TRecordReader> Records;

  // The worksheet being read; raises "Cell record outside a worksheet" between worksheets.
  TSheet& Sheet();
  // Stores the record (with its pieces) raw in the current storage.
  void StoreRaw(const TLogicalRecord& rec);
  // A record that has a default record in its substream's storage replaces it.
  void UpdateDefault(uint16_t id, std::span<const uint8_t> body);
  // Places a placeholder (0x8001-0x810A) in the storage of its substream.
  void PlaceInternal(uint16_t placeholder);

  // Substreams. bof: the BOF record that starts one.
  void BeginSheet(const TLogicalRecord& bof);
  void EndSubstream(const TLogicalRecord& eof);
  // Reads a substream up to its EOF (nested ones included), storing its records raw in the
  // current storage (keep) or leaving them out.
  void SkipSubstream(const TLogicalRecord& bof, bool keep);
  // A sheet substream the model does not hold (chart, macro or dialog sheet, VB module), kept
  // whole for the writer; type: its BOUNDSHEET sheet type as the BOF tells it.
  void KeepRawSheet(const TLogicalRecord& bof, uint8_t type);
  // Whether the worksheet BOF just read starts a dialog sheet; the stream position stays.
  bool IsDialogSheet();
  void StartGlobals(const TLogicalRecord& bof);
  void AddBoundSheet(uint8_t visibility, uint8_t type, Bytes name);
  size_t SheetListSize() const { return sheetNames_.size(); }

  // Texts.
  std::u16string DecodeAnsi(std::string_view bytes) const;
  // BIFF8 option byte then n characters (8-bit ones zero-extended); r moves past them.
  static std::u16string ReadChars8(ByteReader& r, size_t n);
  // Up to n characters of a text whose record may end early: BIFF8 with its option byte, older
  // versions 8-bit in the file's code page; a text cut short keeps the characters present.
  std::u16string ReadTextUpTo(ByteReader& r, size_t n) const;
  // A text after its character count (16-bit in BIFF8, 8-bit before), as ReadTextUpTo; a count
  // missing from the body gives an empty text.
  std::u16string ReadCountedTextUpTo(ByteReader& r) const;

  // State of the read the codecs share.
  TRecordStorage* Storage = nullptr;  // of the substream being read
  TSheet* CurrentSheet = nullptr;
  bool InSheet = false;        // between a worksheet BOF and its EOF
  bool SubstreamOpen = false;  // between a BOF and its EOF (globals or worksheet)
  bool GlobalsBegun = false;   // the workbook part's BOF was read
  bool Finished = false;       // the last sheet's EOF was read
  bool SkippingView = false;   // inside a custom view (USERSVIEWBEGIN … USERSVIEWEND)
  int SubstreamCounter = -1;
  std::vector<int> Biff4FormatIds;  // number format id of each BIFF4 FORMAT, by position
  // The cell formats made for the attribute bytes of BIFF2 cells, by those bytes.
  std::unordered_map<uint32_t, int> Biff2Looks;
  int StandInXFs = 0;               // formats added for a BIFF2-4 sheet until its XF records come
  int NextStandInXF = 0;            // the position of the next of them
  TSharedBlocks SharedFormulas;     // of the worksheet being read
  int SkippedRecords = 0;           // records of ids no record has, left out
  uint16_t FirstSkippedId = 0;
  int64_t FirstSkippedPosition = 0;

  // A record of an id no record has (0x8000 and above): counted for the read's warning and left
  // out. Returns whether rec is one.
  bool SkipForeign(const TLogicalRecord& rec);
  // Starts a new read: the sheet list and the counters are emptied.
  void Reset();

 private:
  // The name of the counter-th BOUNDSHEET as text.
  std::u16string StoredSheetName(int counter);
  // Hands every record from bof to its EOF (nested substreams included) to onRecord. Returns
  // the records that close the blocks and substreams the file left open (it ended inside them).
  std::vector<uint16_t> WalkSubstream(const TLogicalRecord& bof,
                                      const std::function<void(const TLogicalRecord&)>& onRecord);

  // One entry per BOUNDSHEET: the name bytes as stored (BIFF8: option byte first).
  std::vector<Bytes> sheetNames_;
  std::vector<uint8_t> sheetVisibility_;  // per BOUNDSHEET: 0 visible, 1 hidden, 2 very hidden
  std::vector<uint8_t> sheetTypes_;       // per BOUNDSHEET: its sheet type
  int sheetIndex_ = -1;
  bool countryInGlobals_ = false;  // the workbook part holds its own COUNTRY
};

}  // namespace xls
