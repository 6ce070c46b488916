// BIFF4: the first sheet as a fixed record sequence.

#include <algorithm>
#include <cstring>
#include <vector>

#include "biff/code_page_record.h"
#include "biff/writer_common.h"
#include "biff/xls_stream.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/cell.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {
// Byte of a BIFF4 XF body that holds the position of its number format.
}  // namespace

void TXLSWriter::DoWriteBIFF4(TByteStream* target) {
  TXLSWorkbook& wb = Workbook;
  Stream = std::make_unique<TXLSStream>();
  Stream->SetTargetStream(target);
  Stream->OpenWrite(wb.Filename, Version);
  if (Version < xvExcel40 || wb.Sheets().Count() == 0) {
    // Nothing can be written below BIFF4 (the caller has refused already).
    Stream->Close();
    return;
  }
  TSheet& sheet = wb.Sheets()[0];
  TRecordStorageSheet& records = sheet.Records();
  TRecordStorageGlobals& globals = wb.Globals();
  NewWorkbook = globals.Count() == 0;

  {
    uint8_t bof[6];
    PutU16(bof, 0);
    PutU16(bof + 2, BOFTYPE_WORKSHEET);
    PutU16(bof + 4, kBOFBuild);
    WriteRecord(BIFFRECID_BOF_40, bof, sizeof bof);
  }
  {
    const std::string name = EncodeAnsi(globals.WRITEACCESS(), 31);
    ByteWriter w;
    w.U8(static_cast<uint8_t>(name.size()));
    w.Append(name.data(), name.size());
    while (w.Size() < 32) w.U8(' ');
    WriteRecord(BIFFRECID_WRITEACCESS, w.Buffer());
  }
  // The code page of the 8-bit texts that follow.
  WriteWord(BIFFRECID_CODEPAGE, CodePageRecordValue(CodePage));
  WriteWord(BIFFRECID_CALCMODE, records.CALCMODE());
  WriteWord(BIFFRECID_REFMODE, records.REFMODE());
  WriteBool(BIFFRECID_ITERATION, records.ITERATION());
  WriteBool(BIFFRECID_PRECISION, globals.PRECISION());
  WriteBool(BIFFRECID_DATE1904, globals.DATE1904());
  WriteBool(BIFFRECID_PRINTHEADERS, records.PRINTHEADERS());
  WriteBool(BIFFRECID_PRINTGRIDLINES, records.PRINTGRIDLINES());
  WriteRecord(BIFFRECID_DEFAULTROWHEIGHT, records.DEFAULTROWHEIGHT().Data);
  WriteWord(BIFFRECID_HIDEOBJ, globals.HIDEOBJ());
  WriteWord(BIFFRECID_WSBOOL, records.WSBOOL());
  for (const TBiffRecord& r : FontRecords(wb.Fonts(), Version, CodePage))
    WriteRecord(BIFFRECID_FONT_30, r.Body);
  EmitHeaderFooter(*this, sheet);
  WriteBool(BIFFRECID_HCENTER, records.HCENTER());
  WriteBool(BIFFRECID_VCENTER, records.VCENTER());
  {
    TPrintSettings& ps = sheet.PrintSettings();
    ByteWriter w;
    w.U16(ps.PaperSize());
    w.U16(ps.ScalingFactor());
    w.U16(ps.StartingPage());
    w.U16(1);
    w.U16(1);
    const Bytes& setup = records.SETUP().Data;
    w.U16(setup.size() >= 12 ? GetU16(setup.data() + 10) : 0);
    w.U16(600);
    w.U16(600);
    w.F64(ps.HeaderMargin());
    w.F64(ps.FooterMargin());
    w.U16(ps.Copies());
    WriteRecord(BIFFRECID_SETUP, w.Buffer());
  }
  WriteBool(BIFFRECID_BACKUP, globals.BACKUP());
  // BIFF4 XFs name a number format by its position among the FORMAT records, which hold every
  // format used, built-in ones included, General first.
  std::vector<int> formatIds{0};
  {
    TCellFormats& xfs = wb.CellFormats();
    for (int i = 0; i < xfs.Count(); ++i) {
      const int id = xfs.FormatAt(i)->NumberFormatId();
      if (std::find(formatIds.begin(), formatIds.end(), id) == formatIds.end())
        formatIds.push_back(id);
    }
    if (formatIds.size() > kMaxShortText + 1u)
      Raise(Format("Too many number formats for a BIFF4 file (%zu)", formatIds.size()));
    const TNumberFormats& formats = xfs.NumberFormats();
    for (int id : formatIds) {
      std::u16string format = formats.FindFormatId(id) >= 0
                                  ? formats.FormatText(id)
                                  : std::u16string(BuiltInNumberFormatText(id));
      if (id == 0 && format.empty()) format = u"General";
      const std::string text = EncodeAnsi(format, kMaxShortText);
      ByteWriter w;
      w.U16(0);  // not used in BIFF4
      w.U8(static_cast<uint8_t>(text.size()));
      w.Append(text.data(), text.size());
      WriteRecord(BIFFRECID_FORMAT, w.Buffer());
    }
  }
  WriteBool(BIFFRECID_WINDOWPROTECT, globals.WINDOWPROTECT());
  {
    TCellFormats& xfs = wb.CellFormats();
    std::vector<TBiffRecord> records = XFRecords(xfs, Version);
    for (size_t i = 0; i < records.size(); ++i) {
      const int id = xfs.FormatAt(static_cast<int>(i))->NumberFormatId();
      const auto at = std::find(formatIds.begin(), formatIds.end(), id) - formatIds.begin();
      records[i].Body[kXF4NumberFormatOffset] = static_cast<uint8_t>(at);
      WriteRecord(records[i].Id, records[i].Body);
    }
  }
  for (const TBiffRecord& r : StyleRecords(wb.Styles(), wb.DefaultStyles()))
    WriteRecord(r.Id, r.Body);
  if (records.DEFCOLWIDTH() != 0) WriteWord(BIFFRECID_DEFCOLWIDTH, records.DEFCOLWIDTH());
  {
    // The used area, last row and column as "one past".
    TCellStorage& cells = sheet.Cells();
    cells.CalcDimensions();
    cells.BeginIterate();
    const bool any = cells.NextCell() != nullptr;
    ByteWriter w;
    w.U16(static_cast<uint16_t>(cells.FirstRow()));
    w.U16(any ? static_cast<uint16_t>(cells.LastRow() + 1) : 0);
    w.U16(static_cast<uint16_t>(cells.FirstCol()));
    w.U16(any ? static_cast<uint16_t>(cells.LastCol() + 1) : 0);
    w.U16(0);
    WriteRecord(BIFFRECID_DIMENSIONS, w.Buffer());
  }
  CellNumber = 0;
  ProgressCells = 0;
  EmitCells(*this, sheet);
  if (ProgressCells > 0) wb.AdvanceProgress(ProgressCells);
  {
    const Bytes& w1 = globals.WINDOW1().Data;
    ByteWriter w;
    for (int i = 0; i < 4; ++i) w.U16(w1.size() >= 8 ? GetU16(w1.data() + 2 * i) : 0);
    const uint16_t opts = w1.size() >= 10 ? GetU16(w1.data() + 8) : 0x38;
    w.U16(opts);
    w.U16(0);
    w.U16(0);
    w.U16(1);
    w.U16(600);
    WriteRecord(BIFFRECID_WINDOW1, w.Buffer());
  }
  {
    const TSheetOptions o = sheet.Options();
    uint16_t opts = 0x04A0;
    if (o.Contains(soShowFormulas)) opts |= 0x01;
    if (o.Contains(soGridlines)) opts |= 0x02;
    if (o.Contains(soRowColHeadings)) opts |= 0x04;
    if (o.Contains(soFrozenPanes)) opts |= 0x08;
    if (o.Contains(soShowZeros)) opts |= 0x10;
    opts |= kWindow2Selected;
    uint8_t body[10] = {};
    PutU16(body, opts);
    WriteRecord(BIFFRECID_WINDOW2, body, sizeof body);
  }
  if (sheet.Pane().PaneType != ptNone) {
    ByteWriter w;
    w.U8(3);
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.U16(1);
    w.U16(0);
    w.U16(0);
    w.U8(0);
    w.U8(0);
    WriteRecord(BIFFRECID_SELECTION, w.Buffer());
  }
  WriteEmpty(BIFFRECID_EOF);
  Stream->Close();
}

}  // namespace xls
