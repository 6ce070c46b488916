// The reader's worksheet settings: page setup, header and footer, margins, page breaks, pane,
// window and dimensions.
#include <algorithm>

#include "biff/record_reader.h"
#include "biff/xls_reader.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {
constexpr int kWindow2Size8 = 18;
}  // namespace

void TXLSReader::ReadHeaderFooter() {
  TSheet& sheet = Sheet();
  const auto body = rec_.Body();
  // An empty body clears the text; a text cut short keeps the characters present.
  ByteReader r(body, "HEADER/FOOTER record");
  const std::u16string text = ReadCountedTextUpTo(r);
  if (rec_.Id() == BIFFRECID_HEADER)
    sheet.PrintSettings().Header = text;
  else
    sheet.PrintSettings().Footer = text;
}

void TXLSReader::ReadMargin() {
  TSheet& sheet = Sheet();
  ByteReader r(rec_.Body(), "Margin record");
  if (r.Remaining() < sizeof(double)) return;  // no value: the margin keeps its default
  const double v = r.F64();
  TPrintSettings& ps = sheet.PrintSettings();
  switch (rec_.Id()) {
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

void TXLSReader::ReadPageBreaks() {
  TSheet& sheet = Sheet();
  const bool horizontal = rec_.Id() == BIFFRECID_HORIZONTALPAGEBREAKS;
  ByteReader r(rec_.Body(), "Page break record");
  const bool biff8 = version_ >= xvExcel97;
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

void TXLSReader::ReadPane() {
  TSheet& sheet = Sheet();
  ByteReader r(rec_.Body(), "PANE record");
  TPane& pane = sheet.Pane();
  pane.Stored.assign(rec_.Body().begin(), rec_.Body().end());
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
  while (ReadNextIf({BIFFRECID_SELECTION}))
    pane.Selections.emplace_back(next_.Body().begin(), next_.Body().end());
}

void TXLSReader::ReadWindow2() {
  Bytes body(rec_.Body().begin(), rec_.Body().end());
  if (version_ < xvExcel97 && body.size() < kWindow2Size8) body.resize(kWindow2Size8, 0);
  UpdateDefault(BIFFRECID_WINDOW2, body);
}

void TXLSReader::ReadDimensions() {
  const auto body = rec_.Body();
  ByteReader r(body, "DIMENSIONS record");
  // Every field may be missing (some writers leave the body empty): 0 then. The writer computes
  // the sheet's dimensions anew.
  auto u16 = [&r]() -> uint16_t { return r.Remaining() >= 2 ? r.U16() : 0; };
  auto u32 = [&r]() -> uint32_t { return r.Remaining() >= 4 ? r.U32() : 0; };
  uint32_t row1, row2;
  if (version_ >= xvExcel97) {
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
  UpdateDefault(BIFFRECID_DIMENSIONS, w.Buffer());
}

}  // namespace xls
