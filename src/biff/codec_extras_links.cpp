// Merged cells and hyperlinks of a worksheet: MERGEDCELLS, and HLINK with the HLINKTOOLTIP that
// follows it. Both exist in BIFF8 only: a BIFF5 file keeps records of these ids raw, and a BIFF8
// workbook written as BIFF5 leaves its merged cells and hyperlinks out with a warning.
#include "biff/biff_recs.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "extras/extras_records.h"
#include "extras/hyperlinks.h"
#include "extras/merged_cells.h"
#include "platform/message_handler.h"
#include "workbook/sheet.h"

namespace xls {

namespace {

void ParseMergedCells(TReadContext& c, const TRecordGroup& g) {
  TRecordCursor r(g.Record(), "MERGEDCELLS", "MERGEDCELLS: the record ends inside an area");
  ReadMergedCells(MergedCells(c.Sheet()), r);
}

void ParseHyperlink(TReadContext& c, const TRecordGroup& g) {
  THyperlink& link = ReadHyperlink(Hyperlinks(c.Sheet()), g.Body(), g.Record().Pieces());
  if (const TLogicalRecord* tip = g.Take({BIFFRECID_HLINKTOOLTIP}))
    ReadHyperlinkToolTip(link, tip->Body());
}

// A screen tip that follows no hyperlink belongs to nothing.
void ParseStrayToolTip(TReadContext&, const TRecordGroup&) {
  ShowEngineMessage(u"A hyperlink screen tip (HLINKTOOLTIP) that follows no hyperlink is left out");
}

void EmitMergedCells(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  const TMergedCells* merged = sheet ? FindMergedCells(*sheet) : nullptr;
  if (!merged || merged->Empty()) return;
  if (c.Version < xvExcel97) return c.WarnLeftOut(BIFFRECID_MERGEDCELLS);
  WriteMergedCells(*merged, c.Sink);
}

void EmitHyperlinks(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  const THyperlinks* links = sheet ? FindHyperlinks(*sheet) : nullptr;
  if (!links || links->Count() == 0) return;
  if (c.Version < xvExcel97) return c.WarnLeftOut(BIFFRECID_HLINK);
  WriteHyperlinks(*links, c.Sink, HyperlinkCodePage(c.Workbook));
}

}  // namespace

void RegisterLinkKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  kinds.Placed(BIFFRECID_MERGEDCELLS, INTERNID_MERGEDCELLS, ParseMergedCells).MinVersion =
      xvExcel97;
  TRecordKind& link = kinds.Placed(BIFFRECID_HLINK, INTERNID_HLINK, ParseHyperlink);
  link.MinVersion = xvExcel97;
  link.Continuation = TContinuation::Continue;
  link.Followers = {BIFFRECID_HLINKTOOLTIP};
  TRecordKind& tip = kinds.Placed(BIFFRECID_HLINKTOOLTIP, INTERNID_HLINK, ParseStrayToolTip);
  tip.MinVersion = xvExcel97;
  tip.Continuation = TContinuation::Continue;

  kinds.Add(INTERNID_MERGEDCELLS, F::Modelled, nullptr, EmitMergedCells);
  kinds.Add(INTERNID_HLINK, F::Modelled, nullptr, EmitHyperlinks);
}

}  // namespace xls
