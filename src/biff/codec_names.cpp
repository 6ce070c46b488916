// Record kinds of the defined names and external references. They are kept as read: the formula
// code reads its tables from them (TFormulaHandler::Load), and a BIFF8 write puts the model's
// records where the first of them stood.
#include "biff/record_kinds.h"
#include "biff/xls_writer.h"
#include "workbook/biff_recs.h"

namespace xls {

void RegisterNameKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  using W = TXLSWriter;
  for (uint16_t id : {BIFFRECID_SUPBOOK, BIFFRECID_EXTERNNAME, BIFFRECID_XCT, BIFFRECID_CRN,
                      BIFFRECID_EXTERNSHEET, BIFFRECID_NAME})
    kinds.Add(id, F::Kept, nullptr, &W::WriteStoredNameItem).Placeholder = INTERNID_NAMES;
  for (uint16_t id : {BIFFRECID_NAMEPUBLISH, BIFFRECID_NAMECMT, BIFFRECID_NAMEFNGRP12})
    kinds.Add(id, F::Kept, nullptr, &W::WriteStoredNameItem);
  kinds.Add(INTERNID_NAMES, F::Modelled, nullptr, &W::WriteNamesItem);
}

}  // namespace xls
