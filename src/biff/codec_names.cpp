// Record kinds of the defined names and external references. They are kept as read: the formula
// code reads its tables from them (TFormulaHandler::Load), and a BIFF8 write puts the model's
// records where the first of them stood.
#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "workbook/record_storage.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {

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
  for (uint16_t id : {BIFFRECID_SUPBOOK, BIFFRECID_EXTERNNAME, BIFFRECID_XCT, BIFFRECID_CRN,
                      BIFFRECID_EXTERNSHEET, BIFFRECID_NAME})
    kinds.Add(id, F::Kept, nullptr, EmitStoredName).Placeholder = INTERNID_NAMES;
  for (uint16_t id : {BIFFRECID_NAMEPUBLISH, BIFFRECID_NAMECMT, BIFFRECID_NAMEFNGRP12})
    kinds.Add(id, F::Kept, nullptr, EmitStoredName);
  kinds.Add(INTERNID_NAMES, F::Modelled, nullptr, EmitNames);
}

}  // namespace xls
