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
  std::u16string text;
  if (!body.empty()) {
    ByteReader r(body, "HEADER/FOOTER record");
    if (version_ >= xvExcel97) {
      const uint16_t n = r.U16();
      text = n ? ReadChars8(r, n) : std::u16string();
    } else {
      const uint8_t n = r.U8();
      r.Need(n);
      text = DecodeAnsi({reinterpret_cast<const char*>(r.Current()), n});
    }
  }
  if (rec_.Id() == BIFFRECID_HEADER)
    sheet.PrintSettings().Header = text;
  else
    sheet.PrintSettings().Footer = text;
}

void TXLSReader::ReadMargin() {
  TSheet& sheet = Sheet();
  ByteReader r(rec_.Body(), "Margin record");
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
  const uint16_t count = r.U16();
  const bool biff8 = version_ >= xvExcel97;
  r.NeedArray(count, biff8 ? 6 : 2);
  TPrintSettings& ps = sheet.PrintSettings();
  for (int k = 0; k < count; ++k) {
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
  uint32_t row1, row2;
  if (version_ >= xvExcel97) {
    row1 = r.U32();
    row2 = r.U32();
  } else {
    // BIFF2-7 keep the rows in 16 bits.
    row1 = r.U16();
    row2 = r.U16();
  }
  const uint16_t col1 = r.U16();
  const uint16_t col2 = r.U16();
  ByteWriter w;
  w.U32(row1);
  w.U32(row2);
  w.U16(col1);
  w.U16(col2);
  w.U16(0);
  UpdateDefault(BIFFRECID_DIMENSIONS, w.Buffer());
}

}  // namespace xls
