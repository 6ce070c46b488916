#include "biff/xls_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "biff/biff_recs.h"
#include "biff/code_page_record.h"
#include "biff/codec_defaults.h"
#include "biff/record_kinds.h"
#include "biff/sst_codec.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_rc4.h"
#include "biff/xls_stream.h"
#include "formula/formula_handler.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/cell.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/palette.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// TXLSWriter

TXLSWriter::TXLSWriter(TXLSWorkbook& workbook) : TWriteContext(workbook) {}

TXLSWriter::~TXLSWriter() = default;

template <class F>
void TXLSWriter::WriteThrough(TByteStream* target, F&& body) {
  // The file is built in memory; the caller's stream or file sees it only when it is complete.
  if (!target && Workbook.Filename.empty()) Raise("Filename is missing");
  TMemoryStream memory;
  try {
    body(&memory);
  } catch (...) {
    Boundsheets.clear();
    Stream.reset();
    throw;
  }
  Boundsheets.clear();
  Stream.reset();
  // The compound-file writer moved the finished file into `memory`; an empty memory stream of
  // the caller takes it over the same way, anything else receives a copy.
  if (auto* empty = dynamic_cast<TMemoryStream*>(target); empty && empty->Size() == 0)
    *empty = std::move(memory);
  else if (target)
    target->Write(memory.Data().data(), memory.Data().size());
  else
    WriteFileReplacing(Utf16ToUtf8(Workbook.Filename), memory.Data());
}

namespace {

// Whether the record is the default record of its id in its substream's storage (not a record of
// the same id of an embedded substream).
bool IsOwnDefault(TXLSWorkbook& wb, TSheet* sheet, const TStoredRecord& rec) {
  const TRecordStorage& records =
      sheet ? static_cast<TRecordStorage&>(sheet->Records()) : wb.Globals();
  return OwnTemplateRecord(records, rec.RecID) == &rec;
}

// Only the strings some cell holds are written: a text overwritten in every cell that had it
// leaves the table.
void RemoveUnusedStrings(TXLSWorkbook& wb) {
  TSST2& sst = wb.Sheets().SST();
  std::vector<bool> used;
  int32_t references = 0;
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TCellStorage& cells = wb.Sheets()[i].Cells();
    cells.BeginIterate();
    while (TCell cell = cells.NextCell()) {
      if (cell->CellKind() != ckString || !cell.Entry()) continue;
      const uint32_t id = cell.Entry()->Id();
      if (id >= used.size()) used.resize(static_cast<size_t>(id) + 1, false);
      used[id] = true;
      ++references;
    }
  }
  sst.RemoveUnused(used, references);
}

}  // namespace

void TXLSWriter::WriteBIFF8(TByteStream* target) {
  if (!Workbook.WritePassword.empty() && Version != xvExcel97)
    Raise("Only Excel 97 workbooks can be written with a password");
  // BIFF5 texts are 8-bit: in a code page that holds them all (ChooseCodePage).
  CodePage = Version < xvExcel97 ? ChooseCodePage() : Workbook.CodePage();
  WriteThrough(target, [this](TByteStream* t) { DoWriteBIFF8(t); });
}

void TXLSWriter::WriteBIFF4(TByteStream* target) {
  if (!Workbook.WritePassword.empty())
    Raise("Only Excel 97 workbooks can be written with a password");
  CodePage = ChooseCodePage();
  WriteThrough(target, [this](TByteStream* t) { DoWriteBIFF4(t); });
}

// BIFF5 and BIFF8

void TXLSWriter::DoWriteBIFF8(TByteStream* target) {
  TXLSWorkbook& wb = Workbook;
  TSheets& sheets = wb.Sheets();

  // The sheet list: the worksheets in order, and the sheets kept raw from a read (chart and
  // macro sheets, dialog sheets, VB modules) back at their places among them (their records are
  // in the version they were read in, so only a write in that version can carry them). The first
  // worksheet is marked as selected. A VB module goes with the macros (its code is in the VBA
  // storage, which only PreserveMacros carries).
  std::vector<const TRawSheet*> raws;
  for (const TRawSheet& c : wb.RawSheets()) {
    if (c.Type == rstVBModule && !wb.PreserveMacros) continue;
    if (c.Version == Version)
      raws.push_back(&c);
    else
      ShowEngineMessage(u"Sheet \"" + c.Name + u"\" is left out: it was read as " +
                        VersionName(c.Version) + u" and can not be written as " +
                        VersionName(Version));
  }
  std::stable_sort(raws.begin(), raws.end(), [](const TRawSheet* a, const TRawSheet* b) {
    return a->Position < b->Position;
  });
  Boundsheets.clear();
  size_t nextRaw = 0;
  int nextSheet = 0;
  while (nextSheet < sheets.Count() || nextRaw < raws.size()) {
    auto entry = std::make_unique<TBoundsheetData>();
    const int slot = static_cast<int>(Boundsheets.size());
    if (nextRaw < raws.size() && (raws[nextRaw]->Position <= slot || nextSheet >= sheets.Count())) {
      entry->Kind = 1;
      entry->Index = static_cast<int32_t>(nextRaw);
      entry->Name = raws[nextRaw]->Name;
      entry->Visibility = raws[nextRaw]->Visibility;
      entry->Type = raws[nextRaw]->Type;
      ++nextRaw;
    } else {
      entry->Kind = 0;
      entry->Index = nextSheet;
      entry->Name = sheets[nextSheet].Name();
      entry->Visibility = sheets[nextSheet].Visibility;
      ++nextSheet;
    }
    Boundsheets.push_back(std::move(entry));
  }

  TRecordStorageGlobals& globals = wb.Globals();
  NewWorkbook = globals.Count() == 0;
  if (Version >= xvExcel97) RemoveUnusedStrings(wb);
  // Formulas and names of an older layout become BIFF8 before the globals that hold the tables
  // they refer to are written.
  Converting = Version >= xvExcel97 && ReadVersion != xvNone && ReadVersion < xvExcel97;
  ConvertedFormulas.clear();
  struct TConversionEnd {
    TXLSWorkbook& wb;
    bool on;
    ~TConversionEnd() {
      if (on) wb.Formulas().EndConversion();
    }
  } conversionEnd{wb, Converting};
  if (Converting) ConvertFormulas();
  // STYLE records of another layout are left out: the default styles stand in for them.
  ForeignStyles = false;
  if (ForeignLayout())
    for (int i = 0; i < globals.Count(); ++i)
      if (globals.Items(i).RecID == BIFFRECID_STYLE) ForeignStyles = true;
  Stream = std::make_unique<TXLSStream>();
  // Preserved streams and storages are both carried whenever there is any.
  TExtraObjects* extra =
      wb.PreserveMacros && !wb.ExtraObjects().Empty() ? &wb.ExtraObjects() : nullptr;
  Stream->SetExtraObjects(extra);
  Stream->SetTargetStream(target);
  Stream->OpenWrite(wb.Filename, Version);
  if (NewWorkbook) FillFromTemplate(globals);
  StoreSettings({wb, nullptr}, globals);

  WriteStorage(nullptr, globals);

  AnySheetSelected = false;
  for (int i = 0; i < sheets.Count(); ++i)
    if (sheets[i].Settings().WindowOptions & kWindow2Selected) AnySheetSelected = true;
  CellNumber = 0;
  ProgressCells = 0;
  for (size_t e = 0; e < Boundsheets.size(); ++e) {
    const TBoundsheetData& entry = *Boundsheets[e];
    if (entry.Kind == 0)
      WriteSheet(sheets[entry.Index], entry.Index, static_cast<int>(e));
    else
      WriteRawSheet(*raws[static_cast<size_t>(entry.Index)], static_cast<int>(e));
  }
  if (ProgressCells > 0) wb.AdvanceProgress(ProgressCells);

  if (extra) Stream->WritePreservedStorages();
  if (!wb.WritePassword.empty()) EncryptWorkbookStream();
  Stream->Close();
}

void TXLSWriter::WriteItem(TSheet* sheet, const TStoredRecord& rec) {
  if (rec.RecID != BIFFRECID_NAME && !IsNameCompanion(rec.RecID)) AfterStoredName = false;
  if (NestedSkip > 0) {
    // Inside an embedded substream that is left out.
    if (IsBOFRecordId(rec.RecID))
      ++NestedSkip;
    else if (rec.RecID == BIFFRECID_EOF)
      --NestedSkip;
    return;
  }
  if (rec.RecID < kFirstInternalRecordId && ForeignLayout()) {
    // A record kept raw has the layout of the file read; a write in another layout leaves it out.
    const TRecordKind& read = RecordKind(rec.RecID, ReadVersion);
    if (read.Fate == TRecordFate::Kept && !read.Emit) return WarnLeftOut(rec.RecID);
    // COUNTRY is a workbook record: one some files keep in a worksheet is not carried over.
    if (sheet && rec.RecID == BIFFRECID_COUNTRY) return WarnLeftOut(rec.RecID);
  }
  const TRecordKind& kind = RecordKind(rec.RecID, Version);
  if (kind.Emit) return kind.Emit(*this, sheet, rec);
  if (!kind.DropOnWrite) CopyItem(sheet, rec);
}

void TXLSWriter::ConvertFormulas() {
  TFormulaHandler& handler = Workbook.Formulas();
  const std::u16string from = VersionName(ReadVersion);
  const int failedNames = handler.BeginConversion();
  if (failedNames > 0)
    ShowEngineMessage(Utf8ToUtf16(Format("%d defined names are written without their definition: ",
                                         failedNames)) +
                      u"it could not be converted from " + from);
  TSheets& sheets = Workbook.Sheets();
  int failed = 0;
  for (int i = 0; i < sheets.Count(); ++i) {
    TSheet& sheet = sheets[i];
    auto& cells = sheet.Cells();
    cells.BeginIterate();
    while (const TCell cell = cells.NextCell()) {
      if (!IsFormulaKind(cell.CellKind())) continue;
      TConvertedFormula converted;
      if (cell.CellKind() != ckArrayFormula &&
          handler.ConvertCell(cell.Tokens(), cell.ExtraData(), cell.Col(), cell.Row(), i,
                              converted.Tokens, &converted.Extra))
        ConvertedFormulas[FormulaKey(i, cell.Row(), cell.Col())] = std::move(converted);
      else
        ++failed;
    }
  }
  if (failed > 0)
    ShowEngineMessage(Utf8ToUtf16(Format("%d formulas are written as their values: ", failed)) +
                      u"they could not be converted from " + from);
}

// Worksheets

void TXLSWriter::PatchBOFPosition(int entry) {
  const int64_t here = Stream->Position();
  if (entry < static_cast<int>(Boundsheets.size()) && Boundsheets[entry]->BOFPosField >= 0) {
    Stream->Seek(Boundsheets[entry]->BOFPosField, soFromBeginning);
    Stream->WriteU32(static_cast<uint32_t>(here));
    Stream->Seek(0, soFromEnd);
  }
}

void TXLSWriter::WriteRawSheet(const TRawSheet& sheet, int entry) {
  PatchBOFPosition(entry);
  Stream->WriteRaw(sheet.Records.data(), static_cast<int>(sheet.Records.size()));
}

void TXLSWriter::WriteSheet(TSheet& sheet, int index, int entry) {
  SheetIndex = index;
  TRecordStorageSheet& records = sheet.Records();
  if (!sheet.ReadFromFile) FillFromTemplate(records);

  // BOF position of the sheet into its BOUNDSHEET.
  PatchBOFPosition(entry);

  sheet.UpdateDimensions();
  StoreSettings({Workbook, &sheet}, records);
  NestedSkip = 0;
  PaneSelections = false;
  WriteStorage(&sheet, records);
}

void TXLSWriter::WriteStorage(TSheet* sheet, TRecordStorage& records) {
  // A default record declared before another id goes right before the first record of that id
  // when it stands after it (DIMENSIONS before the cells: readers size the cell table from it).
  const TStoredRecord* moved = nullptr;
  int movedAt = -1, beforeAt = -1;
  for (const TWriteBefore& rule : WriteBeforeRules()) {
    const TStoredRecord* rec = OwnTemplateRecord(records, rule.Id);
    if (!rec || !sheet != !rule.Sheet) continue;
    int at = -1, before = -1;
    for (int i = 0; i < records.Count(); ++i) {
      if (records.Items(i).RecID == rule.Before && before < 0) before = i;
      if (&records.Items(i) == rec) at = i;
    }
    if (before >= 0 && at > before) moved = rec, movedAt = at, beforeAt = before;
  }
  // The group declared after the last anchor written, waiting for the records it lets through.
  const TWriteAfter* pending = nullptr;
  auto write = [&](const TStoredRecord& rec) {
    if (pending) {
      const bool through = (!pending->ThroughApplies || pending->ThroughApplies(*this, sheet)) &&
                           std::find(pending->Through.begin(), pending->Through.end(), rec.RecID) !=
                               pending->Through.end();
      if (!through) {
        const TWriteAfter* group = pending;
        pending = nullptr;
        group->Emit(*this, sheet);
      }
    }
    WriteItem(sheet, rec);
    if (const TWriteAfter* group = WriteAfterRule(rec.RecID, sheet != nullptr);
        group && (!group->OwnDefault || IsOwnDefault(Workbook, sheet, rec)))
      pending = group;
  };
  for (int i = 0; i < records.Count(); ++i) {
    try {
      if (i == movedAt) continue;
      if (i == beforeAt) write(*moved);
      write(records.Items(i));
    } catch (const EXLSError& e) {
      if (sheet) throw;
      Raise(Format(kWriteError, i) + e.what());
    }
  }
}

}  // namespace xls
