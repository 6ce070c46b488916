// Record kinds of a worksheet's settings: page setup (header and footer, margins, page breaks),
// the pane with its selections, the window and the dimensions.
#include <algorithm>

#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

constexpr int kWindow2Size8 = 18;

void ParseHeaderFooter(TReadContext& c, const TRecordGroup& g) {
  TSheet& sheet = c.Sheet();
  const auto body = g.Body();
  // An empty body clears the text; a text cut short keeps the characters present.
  ByteReader r(body, "HEADER/FOOTER record");
  const std::u16string text = c.ReadCountedTextUpTo(r);
  if (g.Id() == BIFFRECID_HEADER)
    sheet.PrintSettings().Header = text;
  else
    sheet.PrintSettings().Footer = text;
}

void ParseMargin(TReadContext& c, const TRecordGroup& g) {
  TSheet& sheet = c.Sheet();
  ByteReader r(g.Body(), "Margin record");
  if (r.Remaining() < sizeof(double)) return;  // no value: the margin keeps its default
  const double v = r.F64();
  TPrintSettings& ps = sheet.PrintSettings();
  switch (g.Id()) {
    case BIFFRECID_LEFTMARGIN:
      ps.MarginLeft = v;
      break;
    case BIFFRECID_RIGHTMARGIN:
      ps.MarginRight = v;
      break;
    case BIFFRECID_TOPMARGIN:
      ps.MarginTop = v;
      break;
    default:
      ps.MarginBottom = v;
      break;
  }
}

void ParsePageBreaks(TReadContext& c, const TRecordGroup& g) {
  TSheet& sheet = c.Sheet();
  const bool horizontal = g.Id() == BIFFRECID_HORIZONTALPAGEBREAKS;
  ByteReader r(g.Body(), "Page break record");
  const bool biff8 = c.Version >= xvExcel97;
  // Breaks announced but not present are left out.
  const size_t count =
      std::min<size_t>(r.Remaining() >= 2 ? r.U16() : 0, r.Remaining() / (biff8 ? 6 : 2));
  TPrintSettings& ps = sheet.PrintSettings();
  for (size_t k = 0; k < count; ++k) {
    // The model keeps every field one below the file's value.
    const int pos = r.U16() - 1;
    const int start = biff8 ? r.U16() - 1 : -1;
    const int end = biff8 ? r.U16() - 1 : (horizontal ? kMaxCol : kMaxRow) - 1;
    if (horizontal)
      ps.HorizPagebreaks.push_back({pos, start, end});
    else
      ps.VertPagebreaks.push_back({pos, start, end});
  }
}

void ParsePane(TReadContext& c, const TRecordGroup& g) {
  TSheet& sheet = c.Sheet();
  ByteReader r(g.Body(), "PANE record");
  TPane& pane = sheet.Pane();
  pane.Stored.assign(g.Body().begin(), g.Body().end());
  const TRecordStorageSheet& records = sheet.Records();
  pane.ReadAfterScl =
      records.Count() > 0 && records.Items(records.Count() - 1).RecID == BIFFRECID_SCL;
  pane.Selections.clear();
  pane.SplitColX = r.U16();
  pane.SplitRowY = r.U16();
  pane.TopRow = r.U16();
  pane.LeftCol = r.U16();
  pane.SetActivePane(std::min<uint8_t>(r.U8(), 3));
  if (pane.PaneType == ptNone) pane.PaneType = ptSplit;
  while (const TLogicalRecord* selection = g.Take({BIFFRECID_SELECTION}))
    pane.Selections.emplace_back(selection->Body().begin(), selection->Body().end());
}

void ParseWindow2(TReadContext& c, const TRecordGroup& g) {
  Bytes body(g.Body().begin(), g.Body().end());
  if (c.Version < xvExcel97 && body.size() < kWindow2Size8) body.resize(kWindow2Size8, 0);
  c.UpdateDefault(BIFFRECID_WINDOW2, body);
}

void ParseDimensions(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  ByteReader r(body, "DIMENSIONS record");
  // Every field may be missing (some writers leave the body empty): 0 then. The writer computes
  // the sheet's dimensions anew.
  auto u16 = [&r]() -> uint16_t { return r.Remaining() >= 2 ? r.U16() : 0; };
  auto u32 = [&r]() -> uint32_t { return r.Remaining() >= 4 ? r.U32() : 0; };
  uint32_t row1, row2;
  if (c.Version >= xvExcel97) {
    row1 = u32();
    row2 = u32();
  } else {
    // BIFF2-7 keep the rows in 16 bits.
    row1 = u16();
    row2 = u16();
  }
  const uint16_t col1 = u16();
  const uint16_t col2 = u16();
  ByteWriter w;
  w.U32(row1);
  w.U32(row2);
  w.U16(col1);
  w.U16(col2);
  w.U16(0);
  c.UpdateDefault(BIFFRECID_DIMENSIONS, w.Buffer());
}

}  // namespace

void RegisterSheetKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  using W = TXLSWriter;
  for (uint16_t id : {BIFFRECID_HEADER, BIFFRECID_FOOTER})
    kinds.Placed(id, INTERNID_HEADERFOOTER, ParseHeaderFooter);
  for (uint16_t id :
       {BIFFRECID_LEFTMARGIN, BIFFRECID_RIGHTMARGIN, BIFFRECID_TOPMARGIN, BIFFRECID_BOTTOMMARGIN})
    kinds.Placed(id, INTERNID_MARGINS, ParseMargin);
  for (uint16_t id : {BIFFRECID_HORIZONTALPAGEBREAKS, BIFFRECID_VERTICALPAGEBREAKS})
    kinds.Placed(id, INTERNID_PAGEBREAKS, ParsePageBreaks);
  // A PANE with the SELECTION records after it.
  kinds.Placed(BIFFRECID_PANE, INTERNID_SHEETEXTRAS, ParsePane).Followers = {BIFFRECID_SELECTION};
  kinds.Add(BIFFRECID_WINDOW2, F::Modelled, ParseWindow2, &W::WriteWindow2Item);
  kinds.Add(BIFFRECID_SETUP, F::Default, nullptr, &W::WriteSetupItem);
  kinds.Add(BIFFRECID_WSBOOL, F::Default, nullptr, &W::WriteWsBoolItem);
  kinds.Add(BIFFRECID_SELECTION, F::Default, nullptr, &W::WriteSelectionItem);
  kinds.Add(BIFFRECID_DIMENSIONS_20, F::Modelled, ParseDimensions);
  kinds.Add(BIFFRECID_DIMENSIONS, F::Modelled, ParseDimensions, &W::WriteDimensionsItem);

  // Placeholders of a worksheet.
  kinds.Add(INTERNID_PAGEBREAKS, F::Modelled, nullptr, &W::WritePageBreaksItem);
  kinds.Add(INTERNID_HEADERFOOTER, F::Modelled, nullptr, &W::WriteHeaderFooterItem);
  kinds.Add(INTERNID_MARGINS, F::Modelled, nullptr, &W::WriteMarginsItem);
  kinds.Add(INTERNID_SHEETEXTRAS, F::Modelled, nullptr, &W::WriteSheetExtrasItem);
}

}  // namespace xls
