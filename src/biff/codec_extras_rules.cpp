// Record kinds of a worksheet's rules on its cells: data validations (DVAL with its DV records)
// and conditional formats (CONDFMT with its CF records). BIFF8 only: a write in an older layout
// leaves them out with one warning each.
#include <vector>

#include "biff/biff_recs.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "extras/cond_formats.h"
#include "extras/data_validation.h"
#include "extras/extras_records.h"
#include "platform/bytes.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"

namespace xls {

namespace {

void ParseDval(TReadContext& c, const TRecordGroup& g) {
  std::vector<const TLogicalRecord*> dvs;
  while (const TLogicalRecord* dv = g.Take({BIFFRECID_DV})) dvs.push_back(dv);
  Validations(c.Sheet()).ReadGroup(g.Record(), dvs);
}

void ParseCondFmt(TReadContext& c, const TRecordGroup& g) {
  // As many CF records as the CONDFMT announces; any after them are records of their own.
  const auto body = g.Body();
  const size_t announced = body.size() >= 2 ? GetU16(body.data()) : 0;
  std::vector<const TLogicalRecord*> cfs;
  while (cfs.size() < announced) {
    const TLogicalRecord* cf = g.Take({BIFFRECID_CF});
    if (!cf) break;
    cfs.push_back(cf);
  }
  ConditionalFormats(c.Sheet()).ReadGroup(g.Record(), cfs);
}

void EmitValidations(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  TDataValidations* validations = sheet ? FindValidations(*sheet) : nullptr;
  if (!validations || validations->Empty()) return;
  if (c.Version < xvExcel97) return c.WarnLeftOut(BIFFRECID_DVAL);
  validations->Write(c.Sink);
}

void EmitCondFmts(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  TConditionalFormats* formats = sheet ? FindConditionalFormats(*sheet) : nullptr;
  if (!formats || !formats->AnyToWrite()) return;
  if (c.Version < xvExcel97) return c.WarnLeftOut(BIFFRECID_CONDFMT);
  formats->Write(c.Sink);
}

}  // namespace

void RegisterRuleKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  TRecordKind& dval = kinds.Placed(BIFFRECID_DVAL, INTERNID_DVAL, ParseDval);
  dval.MinVersion = xvExcel97;
  dval.Followers = {BIFFRECID_DV};
  TRecordKind& condfmt = kinds.Placed(BIFFRECID_CONDFMT, INTERNID_CONDFMT, ParseCondFmt);
  condfmt.MinVersion = xvExcel97;
  // A long area list goes on in CONTINUE records.
  condfmt.Continuation = TContinuation::Continue;
  condfmt.Followers = {BIFFRECID_CF};

  // Placeholders of a worksheet.
  kinds.Add(INTERNID_CONDFMT, F::Modelled, nullptr, EmitCondFmts);
  kinds.Add(INTERNID_DVAL, F::Modelled, nullptr, EmitValidations);
}

}  // namespace xls
