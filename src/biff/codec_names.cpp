// Record kinds of the defined names and external references. Each is parsed into the workbook's
// formula tables as it is read, and kept as read too (a write in the layout read copies it); a
// BIFF8 write puts the tables' records where the first of them stood.
#include <utility>

#include "biff/biff_recs.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/error.h"
#include "workbook/record_storage.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {

// Names and external references are workbook records: those of the workbook part (BIFF5 and
// later); a BIFF3/4 file keeps its names in its one worksheet.
bool InWorkbookPart(const TReadContext& c) {
  return c.Version >= xvExcel50 && c.Storage == &c.Workbook.Globals();
}

// The workbook's tables, reading 8-bit texts (BIFF5 and older) in the workbook's code page.
TFormulaHandler& Tables(TReadContext& c) {
  TFormulaHandler& f = c.Workbook.Formulas();
  f.Names().CodePage = c.Workbook.CodePage();
  f.ExternalNames().CodePage = c.Workbook.CodePage();
  return f;
}

void ParseName(TReadContext& c, const TRecordGroup& g) {
  if (!InWorkbookPart(c)) return;
  Tables(c).Names().AddFromRecord(g.Body(), c.Version, g.Record().Pieces());
}

void ParseName34(TReadContext& c, const TRecordGroup& g) {
  if (!c.InSheet || c.Workbook.Sheets().Count() == 0 ||
      c.Storage != &c.Workbook.Sheets()[0].Records())
    return;
  Tables(c).Names().AddFromRecord(g.Body(), c.Version, g.Record().Pieces());
}

// A comment, publishing or function group record right after a NAME (or after the records that
// belong to it) belongs to that name and is written after it.
void ParseNameCompanion(TReadContext& c, const TRecordGroup& g) {
  if (c.Version < xvExcel97 || !InWorkbookPart(c) || c.Storage->Count() == 0) return;
  const uint16_t before = c.Storage->Items(c.Storage->Count() - 1).RecID;
  if (before != BIFFRECID_NAME && !IsNameCompanion(before)) return;
  TInternalNames& names = Tables(c).Names();
  if (names.Count() > 0) names.AddCompanion(g.Id(), g.Body(), g.Record().Pieces());
}

// A damaged SUPBOOK or external name keeps its place and is written back as read: the
// EXTERNSHEET entries and the name tokens after it count on the positions, and a rewrite would
// point them at other books and names. Other damaged records are left out; formulas pointing at
// them show a placeholder.
void ParseSupBook(TReadContext& c, const TRecordGroup& g) {
  if (c.Version < xvExcel97 || !InWorkbookPart(c)) return;
  TExternalNames& x = Tables(c).ExternalNames();
  try {
    x.AddSupBook(g.Body(), g.Record().Pieces());
  } catch (const EXLSError&) {
    x.KeepDamagedSupBook(g.Body(), g.Record().Pieces());
  }
}

void ParseExternName(TReadContext& c, const TRecordGroup& g) {
  if (!InWorkbookPart(c)) return;
  TExternalNames& x = Tables(c).ExternalNames();
  try {
    if (c.Version >= xvExcel97)
      x.AddExternName(g.Body(), g.Record().Pieces());
    else
      x.AddExternName5(g.Body());
  } catch (const EXLSError&) {
    if (c.Version >= xvExcel97 && !x.SupBooks.empty())
      x.KeepDamagedExternName(g.Body(), g.Record().Pieces());
  }
}

void ParseExternSheet(TReadContext& c, const TRecordGroup& g) {
  if (!InWorkbookPart(c)) return;
  TExternalNames& x = Tables(c).ExternalNames();
  try {
    if (c.Version >= xvExcel97)
      x.AddExternSheet(g.Body());
    else
      x.AddExternSheet5(g.Body());
  } catch (const EXLSError&) {
    // left out (the entries before the damaged one stay)
  }
}

void ParseXct(TReadContext& c, const TRecordGroup& g) {
  if (c.Version < xvExcel97 || !InWorkbookPart(c)) return;
  try {
    Tables(c).ExternalNames().BeginCRNs(g.Body());
  } catch (const EXLSError&) {
    // left out: the cached cells after it have no sheet
  }
}

void ParseCrn(TReadContext& c, const TRecordGroup& g) {
  if (c.Version < xvExcel97 || !InWorkbookPart(c)) return;
  try {
    Tables(c).ExternalNames().AddCRN(g.Body());
  } catch (const EXLSError&) {
    // left out
  }
}

void EmitNames(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  if (sheet || c.Version < xvExcel97) return;
  // A body given in pieces (read with its CONTINUE records, or split so that its strings go on
  // after an option byte) is written in exactly those pieces.
  c.Workbook.Formulas().WriteRecords(c.Sink);
}

void EmitStoredName(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  // The records that belong to a NAME go with it; others stay where they are.
  const bool companion = IsNameCompanion(rec.RecID);
  if (companion && !c.AfterStoredName) return c.CopyItem(sheet, rec);
  c.AfterStoredName = !sheet && (rec.RecID == BIFFRECID_NAME || companion);
  // Written from the model at the placeholder, CONTINUE records included.
  if (!sheet && c.Version >= xvExcel97) return;
  if (c.ForeignLayout()) return c.WarnLeftOut(rec.RecID);
  c.CopyItem(sheet, rec);
}

}  // namespace

void RegisterNameKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  // Kept as read besides: a write in the layout read (BIFF5) copies them, and one in another
  // layout names each kind it leaves out.
  const std::pair<uint16_t, TRecordParseFn> placed[] = {{BIFFRECID_SUPBOOK, ParseSupBook},
                                                        {BIFFRECID_EXTERNNAME, ParseExternName},
                                                        {BIFFRECID_XCT, ParseXct},
                                                        {BIFFRECID_CRN, ParseCrn},
                                                        {BIFFRECID_EXTERNSHEET, ParseExternSheet},
                                                        {BIFFRECID_NAME, ParseName}};
  for (const auto& [id, parse] : placed)
    kinds.Add(id, F::Kept, parse, EmitStoredName).Placeholder = INTERNID_NAMES;
  for (uint16_t id : {BIFFRECID_NAMEPUBLISH, BIFFRECID_NAMECMT, BIFFRECID_NAMEFNGRP12})
    kinds.Add(id, F::Kept, ParseNameCompanion, EmitStoredName);
  TRecordKind& name34 = kinds.Add(BIFFRECID_NAME_30, F::Kept, ParseName34);
  name34.MinVersion = xvExcel30;
  name34.MaxVersion = xvExcel40;
  kinds.Add(INTERNID_NAMES, F::Modelled, nullptr, EmitNames);
}

}  // namespace xls
