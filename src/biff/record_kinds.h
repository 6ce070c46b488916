// The record kinds the codec knows. Each kind is a codec: the versions it applies to, what a read
// makes of it (kept raw, taken into the model, replacing a default record, dropped), the
// placeholder its group occupies in a record storage, how it continues (CONTINUE records, records
// of its own id), the records of its group that follow it, the body bytes an encrypted stream
// leaves plain, how it is parsed into the model and how it is emitted again.
//
// The module that models a kind registers it (Register*Kinds, listed once in record_kinds.cpp):
// adding a record kind is one codec file with its registration, and one line in that list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "workbook/excel_version.h"

namespace xls {

class TReadContext;
class TRecordGroup;
class TWriteContext;
class TSheet;
struct TStoredRecord;

// What becomes of a record read from a file.
enum class TRecordFate : uint8_t {
  Kept,      // stored raw at its place in the substream's record storage (every unknown id)
  Modelled,  // taken into the model by its codec; the writer produces it again
  Default,   // replaces the storage's default record of the same id
  Dropped,   // rebuilt by the writer or of no use after a read
};

// The records that carry on a record's body.
enum class TContinuation : uint8_t {
  None,      // a record of one piece; a CONTINUE after it is a record of its own
  Continue,  // CONTINUE records (strings in them go on after an option byte of their own)
  SameId,    // CONTINUE records and records of its own id (a drawing group, a GELFRAME)
};

// Takes a record group into the model.
using TRecordParseFn = void (*)(TReadContext& c, const TRecordGroup& group);
// Writes a stored record of the kind (or a placeholder) again. sheet: none for the globals.
using TRecordEmitFn = void (*)(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec);
// Writes records the model holds at a place the write order declares.
using TRecordGroupEmitFn = void (*)(TWriteContext& c, TSheet* sheet);

struct TRecordKind {
  uint16_t Id = 0;
  TRecordFate Fate = TRecordFate::Kept;
  // The versions whose files give the id this meaning; other versions keep the record raw.
  TExcelVersion MinVersion = xvNone;
  TExcelVersion MaxVersion = xvExcel97;
  // The placeholder of the group the record belongs to (0x8001-0x810A), placed in its storage
  // when the first record of the group is read; 0 for none.
  uint16_t Placeholder = 0;
  TContinuation Continuation = TContinuation::None;
  // A cell record: one ends the settings at the start of a worksheet.
  bool Cell = false;
  // The records of its group that may follow it, handed to Parse with it.
  std::vector<uint16_t> Followers;
  TRecordParseFn Parse = nullptr;
  // How a stored record of this id (or a placeholder) is written; none: copied as it is.
  TRecordEmitFn Emit = nullptr;
  // Never copied into a new file: its contents would be wrong there.
  bool DropOnWrite = false;
  // Leading body bytes an encrypted stream leaves unencrypted (kWholeBodyPlain: all of them).
  uint16_t PlainBytes = 0;

  bool Joined() const { return Continuation != TContinuation::None; }
};

inline constexpr uint16_t kWholeBodyPlain = 0xFFFF;

// The write order of records the model holds outside the storages: written right after the
// record of the id After, past the records of the ids in Through that follow it ("PANE after
// WINDOW2 and SCL", "PALETTE after the styles").
struct TWriteAfter {
  uint16_t After = 0;
  bool Sheet = false;       // of a worksheet storage (else of the globals)
  bool OwnDefault = false;  // only after the storage's own record of the id
  std::vector<uint16_t> Through;
  // Whether Through applies to the sheet being written (none: always).
  bool (*ThroughApplies)(TWriteContext& c, TSheet* sheet) = nullptr;
  TRecordGroupEmitFn Emit = nullptr;
};

// A default record of a storage written right before the first record of another id when it
// stands after it ("DIMENSIONS before the cells").
struct TWriteBefore {
  uint16_t Id = 0;
  uint16_t Before = 0;
  bool Sheet = false;  // of a worksheet storage (else of the globals)
};

// The registration of record kinds.
class TRecordKinds {
 public:
  // A kind of the id; a kept kind keeps the CONTINUE records after it.
  TRecordKind& Add(uint16_t id, TRecordFate fate, TRecordParseFn parse = nullptr,
                   TRecordEmitFn emit = nullptr);
  // A modelled kind whose group has a placeholder.
  TRecordKind& Placed(uint16_t id, uint16_t placeholder, TRecordParseFn parse);
  // The same for each id.
  void AddEach(std::initializer_list<uint16_t> ids, TRecordFate fate,
               TRecordParseFn parse = nullptr);

  // Declares the place of records the model writes outside the storages.
  void WriteAfter(TWriteAfter order) { after_.push_back(std::move(order)); }
  void WriteBefore(TWriteBefore order) { before_.push_back(order); }

  std::vector<TRecordKind>& All() { return kinds_; }
  const std::vector<TWriteAfter>& AfterRules() const { return after_; }
  const std::vector<TWriteBefore>& BeforeRules() const { return before_; }

 private:
  std::vector<TRecordKind> kinds_;
  std::vector<TWriteAfter> after_;
  std::vector<TWriteBefore> before_;
};

// The kind of an id as files of the version use it; a kept-raw kind for unknown ids.
const TRecordKind& RecordKind(uint16_t id, TExcelVersion version);
// The group declared after a record of the id in a sheet's or the globals' storage, or none.
const TWriteAfter* WriteAfterRule(uint16_t id, bool sheet);
const std::vector<TWriteBefore>& WriteBeforeRules();

// The registrations of the modules that model record kinds.
void RegisterSubstreamKinds(TRecordKinds& kinds);  // BOF, EOF, FILEPASS, BOUNDSHEET, views
void RegisterGlobalsKinds(TRecordKinds& kinds);    // fonts, formats, XFs, strings, settings
void RegisterNameKinds(TRecordKinds& kinds);       // names and external references
void RegisterCellKinds(TRecordKinds& kinds);       // cells, formulas, rows, columns
void RegisterSheetKinds(TRecordKinds& kinds);      // page setup, panes, window, dimensions
void RegisterLinkKinds(TRecordKinds& kinds);       // merged cells, hyperlinks
void RegisterRuleKinds(TRecordKinds& kinds);       // data validations, conditional formats

}  // namespace xls
