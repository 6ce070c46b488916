// Record kinds of a worksheet's settings: page setup (header and footer, margins, page breaks),
// the pane with its selections, the window and the dimensions.
#include <algorithm>

#include "biff/biff_recs.h"
#include "biff/codec_defaults.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/record_storage.h"
#include "workbook/sheet.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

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
  const TRecordStorage& records = sheet.Records();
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

// Writing

void WritePageBreaks(TWriteContext& c, TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  if (!ps.HorizPagebreaks.empty()) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(ps.HorizPagebreaks.size()));
    for (const THorizPagebreak& b : ps.HorizPagebreaks) {
      w.U16(static_cast<uint16_t>(b.Row + 1));
      if (c.Version >= xvExcel97) {
        w.U16(static_cast<uint16_t>(b.Col1 + 1));
        w.U16(static_cast<uint16_t>(b.Col2 + 1));
      }
    }
    c.WriteRecord(BIFFRECID_HORIZONTALPAGEBREAKS, w.Buffer());
  }
  if (!ps.VertPagebreaks.empty()) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(ps.VertPagebreaks.size()));
    for (const TVertPagebreak& b : ps.VertPagebreaks) {
      w.U16(static_cast<uint16_t>(b.Col + 1));
      if (c.Version >= xvExcel97) {
        w.U16(static_cast<uint16_t>(b.Row1 + 1));
        w.U16(static_cast<uint16_t>(b.Row2 + 1));
      }
    }
    c.WriteRecord(BIFFRECID_VERTICALPAGEBREAKS, w.Buffer());
  }
}

void WriteMargins(TWriteContext& c, TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  const std::pair<uint16_t, double> margins[] = {{BIFFRECID_LEFTMARGIN, ps.MarginLeft},
                                                 {BIFFRECID_RIGHTMARGIN, ps.MarginRight},
                                                 {BIFFRECID_TOPMARGIN, ps.MarginTop},
                                                 {BIFFRECID_BOTTOMMARGIN, ps.MarginBottom}};
  for (const auto& [id, value] : margins) {
    if (!(value >= 0)) continue;
    uint8_t body[8];
    PutF64(body, value);
    c.WriteRecord(id, body, sizeof body);
  }
}

bool WritePane(TWriteContext& c, TSheet& sheet) {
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
    c.WriteRecord(BIFFRECID_PANE, read);
    // Selections that did not follow PANE in the file are the sheet's own, written from there.
    if (pane.Selections.empty()) return false;
    for (const Bytes& s : pane.Selections) c.WriteRecord(BIFFRECID_SELECTION, s);
    return true;
  } else {
    PutU16(body + 8, x > 0 && y > 0 ? 0 : x > 0 ? 1 : 2);
    c.WriteRecord(BIFFRECID_PANE, body, sizeof body);
  }

  const size_t stored = x > 0 && y > 0 ? 4 : 2;
  if (pane.Selections.size() == stored) {
    for (const Bytes& s : pane.Selections) c.WriteRecord(BIFFRECID_SELECTION, s);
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
    c.WriteRecord(BIFFRECID_SELECTION, w.Buffer());
  }
  return true;
}

void EmitPageBreaks(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  WritePageBreaks(c, *sheet);
}

void EmitHeaderFooterItem(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  EmitHeaderFooter(c, *sheet);
}

void EmitMargins(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  WriteMargins(c, *sheet);
}

void EmitSheetExtras(TWriteContext&, TSheet*, const TStoredRecord&) {
  // PANE and its SELECTION records follow WINDOW2 (and SCL): the write order puts them there.
}

void EmitSelection(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  // The sheet's own SELECTION is among those the pane wrote.
  if (sheet && c.PaneSelections && &rec == OwnTemplateRecord(sheet->Records(), BIFFRECID_SELECTION))
    return;
  c.CopyItem(sheet, rec);
}

void EmitDimensions(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (!sheet || &rec != OwnTemplateRecord(sheet->Records(), BIFFRECID_DIMENSIONS) ||
      c.Version >= xvExcel97 || rec.Data.size() < kDimensionsSize8)
    return c.CopyItem(sheet, rec);
  // BIFF5 keeps rows in 16 bits.
  ByteWriter w;
  w.U16(static_cast<uint16_t>(GetU32(rec.Data.data())));
  w.U16(static_cast<uint16_t>(GetU32(rec.Data.data() + 4)));
  w.U16(GetU16(rec.Data.data() + 8));
  w.U16(GetU16(rec.Data.data() + 10));
  w.U16(0);
  c.WriteRecord(BIFFRECID_DIMENSIONS, w.Buffer());
}

void EmitWsBool(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  // A sheet of the model is a worksheet: its WSBOOL never says dialog sheet (a damaged file may
  // hold a second WSBOOL that does), or a reader would take it for one.
  if (!sheet || rec.Data.empty() || !(rec.Data[0] & kWsBoolDialog)) return c.CopyItem(sheet, rec);
  Bytes body = rec.Data;
  body[0] &= static_cast<uint8_t>(~kWsBoolDialog);
  c.WriteRecord(BIFFRECID_WSBOOL, body);
}

void EmitWindow2(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (!sheet || &rec != OwnTemplateRecord(sheet->Records(), BIFFRECID_WINDOW2))
    return c.CopyItem(sheet, rec);
  // BIFF5 WINDOW2 is shorter. A workbook needs a selected sheet: when none is, the first sheet of
  // the list is written as the selected one, without changing the model.
  Bytes body = rec.Data;
  if (c.Version < xvExcel97 && body.size() > kWindow2Size5) body.resize(kWindow2Size5);
  if (!c.AnySheetSelected && sheet->Index() == 0 && body.size() >= 2)
    PutU16(body.data(), GetU16(body.data()) | kWindow2Selected);
  c.WriteRecord(BIFFRECID_WINDOW2, body);
}

}  // namespace

void EmitHeaderFooter(TWriteContext& c, TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  auto one = [&](uint16_t recId, const std::u16string& text) {
    if (text.empty()) {
      c.WriteEmpty(recId);
      return;
    }
    ByteWriter w;
    if (c.Version >= xvExcel97) {
      const std::u16string_view t =
          std::u16string_view(text).substr(0, std::min<size_t>(text.size(), kMaxShortText));
      w.U16(static_cast<uint16_t>(t.size()));
      w.U8(1);
      for (char16_t c : t) w.U16(c);
    } else {
      const std::string t = c.EncodeAnsi(text, kMaxShortText);
      w.U8(static_cast<uint8_t>(t.size()));
      w.Append(t.data(), t.size());
    }
    c.WriteRecord(recId, w.Buffer());
  };
  one(BIFFRECID_HEADER, ps.Header);
  one(BIFFRECID_FOOTER, ps.Footer);
}

namespace {

// BIFF2 DEFAULTROWHEIGHT: the height of unused rows in twips (bits 0-14; bit 15 says it was not
// set by hand). Later versions put an option word before the height.
constexpr uint16_t kRecDefaultRowHeight2 = 0x0025;
constexpr uint16_t kRowHeight2Mask = 0x7FFF;

void ParseDefaultRowHeight2(TReadContext& c, const TRecordGroup& g) {
  ByteReader r(g.Body(), "DEFAULTROWHEIGHT record");
  c.Sheet().Settings().DefaultRowHeight = r.U16() & kRowHeight2Mask;
}

}  // namespace

void RegisterSheetKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  for (uint16_t id : {BIFFRECID_HEADER, BIFFRECID_FOOTER})
    kinds.Placed(id, INTERNID_HEADERFOOTER, ParseHeaderFooter);
  for (uint16_t id :
       {BIFFRECID_LEFTMARGIN, BIFFRECID_RIGHTMARGIN, BIFFRECID_TOPMARGIN, BIFFRECID_BOTTOMMARGIN})
    kinds.Placed(id, INTERNID_MARGINS, ParseMargin);
  for (uint16_t id : {BIFFRECID_HORIZONTALPAGEBREAKS, BIFFRECID_VERTICALPAGEBREAKS})
    kinds.Placed(id, INTERNID_PAGEBREAKS, ParsePageBreaks);
  // A PANE with the SELECTION records after it.
  kinds.Placed(BIFFRECID_PANE, INTERNID_SHEETEXTRAS, ParsePane).Followers = {BIFFRECID_SELECTION};
  kinds.Add(BIFFRECID_WINDOW2, F::Modelled, ParseWindow2, EmitWindow2);
  kinds.Add(BIFFRECID_SETUP, F::Default);
  kinds.Add(kRecDefaultRowHeight2, F::Modelled, ParseDefaultRowHeight2).MaxVersion = xvExcel21;
  kinds.Add(BIFFRECID_WSBOOL, F::Default, nullptr, EmitWsBool);
  kinds.Add(BIFFRECID_SELECTION, F::Default, nullptr, EmitSelection);
  kinds.Add(BIFFRECID_DIMENSIONS_20, F::Modelled, ParseDimensions);
  kinds.Add(BIFFRECID_DIMENSIONS, F::Modelled, ParseDimensions, EmitDimensions);

  // Placeholders of a worksheet.
  kinds.Add(INTERNID_PAGEBREAKS, F::Modelled, nullptr, EmitPageBreaks);
  kinds.Add(INTERNID_HEADERFOOTER, F::Modelled, nullptr, EmitHeaderFooterItem);
  kinds.Add(INTERNID_MARGINS, F::Modelled, nullptr, EmitMargins);
  kinds.Add(INTERNID_SHEETEXTRAS, F::Modelled, nullptr, EmitSheetExtras);
  // PANE and its SELECTION records come after the sheet's WINDOW2 and the SCL that may follow it
  // (or before that SCL when the file read had it there).
  kinds.WriteAfter(
      {.After = BIFFRECID_WINDOW2,
       .Sheet = true,
       .OwnDefault = true,
       .Through = {BIFFRECID_SCL},
       .ThroughApplies =
           [](TWriteContext&, TSheet* sheet) {
             const TPane& pane = sheet->Pane();
             return pane.Stored.empty() || pane.ReadAfterScl;
           },
       .Emit = [](TWriteContext& c, TSheet* sheet) { c.PaneSelections = WritePane(c, *sheet); }});
  // Readers size the cell table from DIMENSIONS and expect it before the first ROW or cell
  // record; the default sequence keeps it after them.
  kinds.WriteBefore({.Id = BIFFRECID_DIMENSIONS, .Before = INTERNID_CELLS, .Sheet = true});
}

}  // namespace xls
