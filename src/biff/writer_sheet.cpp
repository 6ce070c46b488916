// The writer's worksheet settings: page breaks, header and footer, margins, pane.

#include <algorithm>

#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

void TXLSWriter::WritePageBreaks(TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  if (!ps.HorizPagebreaks.empty()) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(ps.HorizPagebreaks.size()));
    for (const THorizPagebreak& b : ps.HorizPagebreaks) {
      w.U16(static_cast<uint16_t>(b.Row + 1));
      if (version_ >= xvExcel97) {
        w.U16(static_cast<uint16_t>(b.Col1 + 1));
        w.U16(static_cast<uint16_t>(b.Col2 + 1));
      }
    }
    WriteRecord(BIFFRECID_HORIZONTALPAGEBREAKS, w.Buffer());
  }
  if (!ps.VertPagebreaks.empty()) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(ps.VertPagebreaks.size()));
    for (const TVertPagebreak& b : ps.VertPagebreaks) {
      w.U16(static_cast<uint16_t>(b.Col + 1));
      if (version_ >= xvExcel97) {
        w.U16(static_cast<uint16_t>(b.Row1 + 1));
        w.U16(static_cast<uint16_t>(b.Row2 + 1));
      }
    }
    WriteRecord(BIFFRECID_VERTICALPAGEBREAKS, w.Buffer());
  }
}

void TXLSWriter::WriteHeaderFooter(TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  auto one = [&](uint16_t recId, const std::u16string& text) {
    if (text.empty()) {
      WriteEmpty(recId);
      return;
    }
    ByteWriter w;
    if (version_ >= xvExcel97) {
      const std::u16string_view t =
          std::u16string_view(text).substr(0, std::min<size_t>(text.size(), kMaxShortText));
      w.U16(static_cast<uint16_t>(t.size()));
      w.U8(1);
      for (char16_t c : t) w.U16(c);
    } else {
      const std::string t = EncodeAnsi(text, kMaxShortText);
      w.U8(static_cast<uint8_t>(t.size()));
      w.Append(t.data(), t.size());
    }
    WriteRecord(recId, w.Buffer());
  };
  one(BIFFRECID_HEADER, ps.Header);
  one(BIFFRECID_FOOTER, ps.Footer);
}

void TXLSWriter::WriteMargins(TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  const std::pair<uint16_t, double> margins[] = {{BIFFRECID_LEFTMARGIN, ps.MarginLeft},
                                                 {BIFFRECID_RIGHTMARGIN, ps.MarginRight},
                                                 {BIFFRECID_TOPMARGIN, ps.MarginTop},
                                                 {BIFFRECID_BOTTOMMARGIN, ps.MarginBottom}};
  for (const auto& [id, value] : margins) {
    if (!(value >= 0)) continue;
    uint8_t body[8];
    PutF64(body, value);
    WriteRecord(id, body, sizeof body);
  }
}

bool TXLSWriter::WritePane(TSheet& sheet) {
  TPane& pane = sheet.Pane();
  const int x = pane.SplitColX;
  const int y = pane.SplitRowY;
  if (pane.PaneType == ptNone) return false;
  uint8_t body[10];
  PutU16(body, static_cast<uint16_t>(std::max(x, 0)));
  PutU16(body + 2, static_cast<uint16_t>(std::max(y, 0)));
  PutU16(body + 4, static_cast<uint16_t>(pane.TopRow));
  PutU16(body + 6, static_cast<uint16_t>(pane.LeftCol));
  // The PANE read is written as it was while the model says the same (its active pane and last
  // byte included).
  const Bytes& read = pane.Stored;
  const bool asRead = read.size() >= sizeof body && std::equal(body, body + 8, read.begin()) &&
                      read[8] == pane.ActivePane();
  if (!asRead && x <= 0 && y <= 0) return false;
  if (asRead) {
    WriteRecord(BIFFRECID_PANE, read);
    // Selections that did not follow PANE in the file are the sheet's own, written from there.
    if (pane.Selections.empty()) return false;
    for (const Bytes& s : pane.Selections) WriteRecord(BIFFRECID_SELECTION, s);
    return true;
  } else {
    PutU16(body + 8, x > 0 && y > 0 ? 0 : x > 0 ? 1 : 2);
    WriteRecord(BIFFRECID_PANE, body, sizeof body);
  }

  const size_t stored = x > 0 && y > 0 ? 4 : 2;
  if (pane.Selections.size() == stored) {
    for (const Bytes& s : pane.Selections) WriteRecord(BIFFRECID_SELECTION, s);
    return true;
  }
  struct TSel {
    uint8_t Pane;
    int Row, Col;
  };
  std::vector<TSel> sels;
  if (x > 0 && y > 0)
    sels = {{3, 0, 0}, {2, pane.TopRow, 0}, {1, 0, pane.LeftCol}, {0, pane.TopRow, pane.LeftCol}};
  else if (x > 0)
    sels = {{3, pane.TopRow, 0}, {1, 0, pane.LeftCol}};
  else
    sels = {{3, 0, 0}, {2, pane.TopRow, 0}};
  for (const TSel& s : sels) {
    ByteWriter w;
    w.U8(s.Pane);
    w.U16(static_cast<uint16_t>(s.Row));
    w.U16(static_cast<uint16_t>(s.Col));
    w.U16(0);
    w.U16(1);
    w.U16(static_cast<uint16_t>(s.Row));
    w.U16(static_cast<uint16_t>(s.Row));
    w.U8(static_cast<uint8_t>(s.Col));
    w.U8(static_cast<uint8_t>(s.Col));
    WriteRecord(BIFFRECID_SELECTION, w.Buffer());
  }
  return true;
}

}  // namespace xls

namespace xls {

using namespace writer;

void TXLSWriter::WritePageBreaksItem(TSheet* sheet, const TStoredRecord&) {
  WritePageBreaks(*sheet);
}

void TXLSWriter::WriteHeaderFooterItem(TSheet* sheet, const TStoredRecord&) {
  WriteHeaderFooter(*sheet);
}

void TXLSWriter::WriteMarginsItem(TSheet* sheet, const TStoredRecord&) {
  WriteMargins(*sheet);
}

void TXLSWriter::WriteSheetExtrasItem(TSheet*, const TStoredRecord&) {
  // PANE and its SELECTION records follow WINDOW2 (and SCL): WriteSheet writes them there.
}

void TXLSWriter::WriteSelectionItem(TSheet* sheet, const TStoredRecord& rec) {
  // The sheet's own SELECTION is among those the pane wrote.
  if (sheet && paneSelections_ && &rec == &sheet->Records().SELECTION()) return;
  CopyItem(sheet, rec);
}

void TXLSWriter::WriteDimensionsItem(TSheet* sheet, const TStoredRecord& rec) {
  if (!sheet || &rec != &sheet->Records().DIMENSIONS() || version_ >= xvExcel97 ||
      rec.Data.size() < kDimensionsSize8)
    return CopyItem(sheet, rec);
  // BIFF5 keeps rows in 16 bits.
  ByteWriter w;
  w.U16(static_cast<uint16_t>(GetU32(rec.Data.data())));
  w.U16(static_cast<uint16_t>(GetU32(rec.Data.data() + 4)));
  w.U16(GetU16(rec.Data.data() + 8));
  w.U16(GetU16(rec.Data.data() + 10));
  w.U16(0);
  WriteRecord(BIFFRECID_DIMENSIONS, w.Buffer());
}

void TXLSWriter::WriteSetupItem(TSheet* sheet, const TStoredRecord& rec) {
  if (!sheet || &rec != &sheet->Records().SETUP()) return CopyItem(sheet, rec);
  WriteRecord(BIFFRECID_SETUP, sheet->PrintSettings().SetupBody());
}

void TXLSWriter::WriteWsBoolItem(TSheet* sheet, const TStoredRecord& rec) {
  // A sheet of the model is a worksheet: its WSBOOL never says dialog sheet (a damaged file may
  // hold a second WSBOOL that does), or a reader would take it for one.
  if (!sheet || rec.Data.empty() || !(rec.Data[0] & kWsBoolDialog)) return CopyItem(sheet, rec);
  Bytes body = rec.Data;
  body[0] &= static_cast<uint8_t>(~kWsBoolDialog);
  WriteRecord(BIFFRECID_WSBOOL, body);
}

void TXLSWriter::WriteWindow2Item(TSheet* sheet, const TStoredRecord& rec) {
  if (!sheet || &rec != &sheet->Records().WINDOW2()) return CopyItem(sheet, rec);
  // BIFF5 WINDOW2 is shorter. A workbook needs a selected sheet: when none is, the first sheet of
  // the list is written as the selected one, without changing the model.
  Bytes body = rec.Data;
  if (version_ < xvExcel97 && body.size() > kWindow2Size5) body.resize(kWindow2Size5);
  if (!anySheetSelected_ && sheet->Index() == 0 && body.size() >= 2)
    PutU16(body.data(), GetU16(body.data()) | kWindow2Selected);
  WriteRecord(BIFFRECID_WINDOW2, body);
  paneAfterWindow_ = true;
}

}  // namespace xls
