// BIFF4: the first sheet as one worksheet substream, in the order the BIFF4 template declares.

#include <algorithm>
#include <cstring>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/code_page_record.h"
#include "biff/codec_defaults.h"
#include "biff/writer_common.h"
#include "biff/xls_stream.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// Walks the BIFF4 worksheet template row by row and writes each row's record from the first sheet
// and the workbook settings, so the record order is the template's. A template row with no case
// here raises an internal error.
void TXLSWriter::DoWriteBIFF4(TByteStream* target) {
  TXLSWorkbook& wb = Workbook;
  Stream = std::make_unique<TXLSStream>();
  Stream->SetTargetStream(target);
  Stream->OpenWrite(wb.Filename, Version);
  // With no sheet, or a version below BIFF4, the stream is opened and closed and this function
  // writes no records.
  if (Version < xvExcel40 || wb.Sheets().Count() == 0) {
    // Nothing can be written below BIFF4 (the caller has refused already).
    Stream->Close();
    return;
  }
  TSheet& sheet = wb.Sheets()[0];
  const TSheetSettings& settings = sheet.Settings();
  const TWorkbookSettings& book = wb.Settings();
  // NewWorkbook is true when no workbook-level records are held.
  NewWorkbook = wb.Globals().Count() == 0;

  // BIFF4 XFs name a number format by its position among the FORMAT records, which hold every
  // format used, built-in ones included, General first.
  std::vector<int> formatIds{0};
  // formatIds starts with General (id 0) at position 0. The FORMAT case appends every other id in
  // the order in which the XFs first use it. The XF case later looks positions up in this list, so
  // it depends on the FORMAT case having filled it first.
  for (const TTemplateRecord& row : Biff4WorksheetTemplate()) {
    switch (row.Id) {
      case BIFFRECID_BOF_40: {
        uint8_t bof[6];
        PutU16(bof, 0);
        PutU16(bof + 2, BOFTYPE_WORKSHEET);
        PutU16(bof + 4, kBOFBuild);
        WriteRecord(BIFFRECID_BOF_40, bof, sizeof bof);
        break;
      }
      case BIFFRECID_WRITEACCESS: {
        // The user name is cut to 31 bytes and written after its length byte, and the body is
        // padded with spaces to 32 bytes; e.g. a 5-byte name gives 1 + 5 + 26 spaces.
        const std::string name = EncodeAnsi(wb.UserName(), 31);
        ByteWriter w;
        w.U8(static_cast<uint8_t>(name.size()));
        w.Append(name.data(), name.size());
        while (w.Size() < 32) w.U8(' ');
        WriteRecord(BIFFRECID_WRITEACCESS, w.Buffer());
        break;
      }
      case BIFFRECID_CODEPAGE:
        // The code page of the 8-bit texts that follow.
        WriteWord(BIFFRECID_CODEPAGE, CodePageRecordValue(CodePage));
        break;
      case BIFFRECID_CALCMODE:
        WriteWord(BIFFRECID_CALCMODE, settings.CalcMode);
        break;
      case BIFFRECID_REFMODE:
        WriteWord(BIFFRECID_REFMODE, settings.RefMode);
        break;
      case BIFFRECID_ITERATION:
        WriteBool(BIFFRECID_ITERATION, settings.Iteration);
        break;
      case BIFFRECID_PRECISION:
        WriteBool(BIFFRECID_PRECISION, book.PrecisionAsDisplayed);
        break;
      case BIFFRECID_DATE1904:
        WriteBool(BIFFRECID_DATE1904, book.Date1904);
        break;
      case BIFFRECID_PRINTHEADERS:
        WriteBool(BIFFRECID_PRINTHEADERS, settings.PrintHeaders);
        break;
      case BIFFRECID_PRINTGRIDLINES:
        WriteBool(BIFFRECID_PRINTGRIDLINES, settings.PrintGridlines);
        break;
      case BIFFRECID_DEFAULTROWHEIGHT:
        // The body comes from the sheet's stored records through TemplateBody, which is given the
        // workbook and this sheet.
        WriteRecord(BIFFRECID_DEFAULTROWHEIGHT,
                    TemplateBody({wb, &sheet}, sheet.Records(), BIFFRECID_DEFAULTROWHEIGHT));
        break;
      case BIFFRECID_HIDEOBJ:
        WriteWord(BIFFRECID_HIDEOBJ, book.HideObjects);
        break;
      case BIFFRECID_WSBOOL:
        WriteWord(BIFFRECID_WSBOOL, settings.WsBool);
        break;
      case BIFFRECID_FONT_30:
        for (const Bytes& font : FontRecords(wb.Fonts(), Version, CodePage))
          WriteRecord(BIFFRECID_FONT_30, font);
        break;
      case INTERNID_HEADERFOOTER:
        EmitHeaderFooter(*this, sheet);
        break;
      case BIFFRECID_HCENTER:
        WriteBool(BIFFRECID_HCENTER, settings.HCenter);
        break;
      case BIFFRECID_VCENTER:
        WriteBool(BIFFRECID_VCENTER, settings.VCenter);
        break;
      case BIFFRECID_SETUP: {
        TPrintSettings& ps = sheet.PrintSettings();
        ByteWriter w;
        // The fields the print settings do not hold are written as fixed values. The two margins
        // are 8-byte doubles and the copy count ends the body: 8 words, 2 doubles and 1 word, 34
        // bytes.
        w.U16(ps.PaperSize());
        w.U16(ps.ScalingFactor());
        w.U16(ps.StartingPage());
        w.U16(1);
        w.U16(1);
        w.U16(settings.SetupOptions);
        w.U16(600);
        w.U16(600);
        w.F64(ps.HeaderMargin());
        w.F64(ps.FooterMargin());
        w.U16(ps.Copies());
        WriteRecord(BIFFRECID_SETUP, w.Buffer());
        break;
      }
      case BIFFRECID_BACKUP:
        WriteBool(BIFFRECID_BACKUP, book.Backup);
        break;
      case BIFFRECID_FORMAT: {
        TCellFormats& xfs = wb.CellFormats();
        for (int i = 0; i < xfs.Count(); ++i) {
          const int id = xfs.FormatAt(i)->NumberFormatId();
          if (std::find(formatIds.begin(), formatIds.end(), id) == formatIds.end())
            formatIds.push_back(id);
        }
        // Each XF holds the position of its format in one byte, so the list is allowed
        // kMaxShortText + 1 entries, positions 0 to kMaxShortText.
        if (formatIds.size() > kMaxShortText + 1u)
          Raise(Format("Too many number formats for a BIFF4 file (%zu)", formatIds.size()));
        const TNumberFormats& formats = xfs.NumberFormats();
        for (int id : formatIds) {
          // An id found in the workbook's format table uses its text; any other id falls back to
          // the built-in text for that id, and an empty text for id 0 becomes General.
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
        break;
      }
      case BIFFRECID_WINDOWPROTECT:
        WriteBool(BIFFRECID_WINDOWPROTECT, book.WindowProtect);
        break;
      case BIFFRECID_XF_40: {
        TCellFormats& xfs = wb.CellFormats();
        std::vector<Bytes> bodies = XFRecords(xfs, Version);
        for (size_t i = 0; i < bodies.size(); ++i) {
          const int id = xfs.FormatAt(static_cast<int>(i))->NumberFormatId();
          // The XF's number-format byte is replaced by the position of its id in formatIds, which
          // is the order of the FORMAT records already written. E.g. XFs using ids 0, 14, 0, 2
          // give the list {0, 14, 2}, and those XFs get 0, 1, 0, 2.
          const auto at = std::find(formatIds.begin(), formatIds.end(), id) - formatIds.begin();
          bodies[i][kXF4NumberFormatOffset] = static_cast<uint8_t>(at);
          WriteRecord(BIFFRECID_XF_40, bodies[i]);
        }
        break;
      }
      case BIFFRECID_STYLE:
        for (const Bytes& style : StyleRecords(wb.Styles(), wb.DefaultStyles()))
          WriteRecord(BIFFRECID_STYLE, style);
        break;
      case BIFFRECID_DEFCOLWIDTH:
        // A default width of zero writes no DEFCOLWIDTH record.
        if (settings.DefColWidth != 0) WriteWord(BIFFRECID_DEFCOLWIDTH, settings.DefColWidth);
        break;
      case BIFFRECID_DIMENSIONS: {
        // The used area, last row and column as "one past".
        TCellStorage& cells = sheet.Cells();
        // NextCell after BeginIterate tells whether the sheet holds any cell. E.g. cells in rows 2
        // to 9 and columns 1 to 3 give 2, 10, 1, 4; an empty sheet gets 0 for the last row and
        // column.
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
        break;
      }
      case INTERNID_CELLS:
        // The counters restart for this sheet, and the progress cells left below the step are
        // reported here once the cells are written.
        CellNumber = 0;
        ProgressCells = 0;
        EmitCells(*this, sheet);
        if (ProgressCells > 0) wb.AdvanceProgress(ProgressCells);
        break;
      case BIFFRECID_WINDOW1: {
        // The first four words come from the stored WINDOW1 when it has at least 8 bytes, else
        // they are 0; the options word comes from byte 8 when it has 10 bytes, else it is 0x38.
        const Bytes w1 = TemplateBody({wb, nullptr}, wb.Globals(), BIFFRECID_WINDOW1);
        ByteWriter w;
        for (int i = 0; i < 4; ++i) w.U16(w1.size() >= 8 ? GetU16(w1.data() + 2 * i) : 0);
        const uint16_t opts = w1.size() >= 10 ? GetU16(w1.data() + 8) : 0x38;
        w.U16(opts);
        w.U16(0);
        w.U16(0);
        w.U16(1);
        w.U16(600);
        WriteRecord(BIFFRECID_WINDOW1, w.Buffer());
        break;
      }
      case BIFFRECID_WINDOW2: {
        const TSheetOptions o = sheet.Options();
        // This starts from the fixed bits 0x04A0 and adds one bit for each sheet option that is
        // set; the sheet is always marked selected, as it is the only sheet written.
        uint16_t opts = 0x04A0;
        if (o.Contains(soShowFormulas)) opts |= 0x01;
        if (o.Contains(soGridlines)) opts |= 0x02;
        if (o.Contains(soRowColHeadings)) opts |= 0x04;
        if (o.Contains(soFrozenPanes)) opts |= 0x08;
        if (o.Contains(soShowZeros)) opts |= 0x10;
        opts |= kWindow2Selected;
        // The body is 10 bytes with only the options word set.
        uint8_t window2[10] = {};
        PutU16(window2, opts);
        WriteRecord(BIFFRECID_WINDOW2, window2, sizeof window2);
        break;
      }
      case BIFFRECID_SELECTION:
        // A SELECTION record is written only when the sheet has a pane, and all of its fields are
        // fixed.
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
        break;
      case BIFFRECID_EOF:
        WriteEmpty(BIFFRECID_EOF);
        break;
      default:
        Raise(Format("[int] No BIFF4 writer for record %.4X", row.Id));
    }
  }
  Stream->Close();
}

}  // namespace xls
