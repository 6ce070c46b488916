// Record kinds of the workbook globals: fonts, number formats, XFs, the palette, the shared
// strings, the code page and the user name, the records whose default bodies carry workbook and
// sheet options, and the placeholders where the writer puts the model's records.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "biff/biff_recs.h"
#include "biff/code_page_record.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/sst_codec.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell_formats.h"
#include "workbook/format_records.h"
#include "workbook/number_formats.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {

constexpr size_t kFontFixedSize = 14;  // FONT fields before the name (BIFF5 and BIFF8)
constexpr size_t kXFNumberFormat = 2;  // offset of the number format in BIFF5 and BIFF8 XF
// The East Asian built-in formats 50-58 (year and month, month and day, times) and the built-in
// formats that show the same parts: mmm-yy, d-mmm, h:mm AM/PM, h:mm:ss AM/PM.
constexpr unsigned kFirstEastAsianFormat = 50;
constexpr uint16_t kEastAsianFormats[] = {17, 16, 17, 16, 16, 18, 19, 17, 16};
// BIFF2 forms of the XF record; later versions give the id no meaning of its own.
constexpr uint16_t kRecXF2 = 0x0043;
// The colour of the BIFF2 font before it (BIFF2 FONT records have no colour field).
constexpr uint16_t kRecFontColor2 = 0x0045;
// The FORMAT record of BIFF2 and BIFF3: a counted text, named by its position.
constexpr uint16_t kRecFormat2 = 0x001E;

void ParseXF(TReadContext& c, const TRecordGroup& g) {
  Bytes body(g.Body().begin(), g.Body().end());
  if (c.Version >= xvExcel50) {
    // A body cut short: the missing fields are 0, so that the XF still takes its index.
    const size_t size = c.Version >= xvExcel97 ? kXFBodySize8 : kXFBodySize5;
    if (body.size() < size) body.resize(size, 0);
    // A number format no FORMAT record defined (65535 among them) shows as General, and is
    // written back as General. Ids 50-58 are the date and time formats Excel has built in for
    // East Asian locales, written without FORMAT records: they become the nearest built-in date
    // or time format, so that their cells still show dates and times.
    const uint16_t format = GetU16(body.data() + kXFNumberFormat);
    if (format >= kFirstUserNumberFormatId &&
        c.Workbook.CellFormats().NumberFormats().FindFormatId(format) < 0) {
      const bool eastAsian = format - kFirstEastAsianFormat < std::size(kEastAsianFormats);
      PutU16(body.data() + kXFNumberFormat,
             eastAsian ? kEastAsianFormats[format - kFirstEastAsianFormat] : 0);
    }
  }
  // The id of a BIFF2-4 XF tells its layout; a body cut short takes 0 for the missing fields.
  TExcelVersion layout = c.Version;
  if (c.Version < xvExcel50) {
    layout = g.Id() == kRecXF2 ? xvExcel21 : g.Id() == BIFFRECID_XF_30 ? xvExcel30 : xvExcel40;
    const size_t size = layout == xvExcel21   ? kXFBodySize2
                        : layout == xvExcel30 ? kXFBodySize3
                                              : kXFBodySize4;
    if (body.size() < size) body.resize(size, 0);
  }
  // A BIFF2-4 worksheet's own XF records take the places of the formats that stood in for them,
  // in order, so that cells keep the file's numbering (cells read before them keep their formats).
  TCellFormats& formats = c.Workbook.CellFormats();
  TCellFormat* format = nullptr;
  if (c.StandInXFs > 0) {
    format = formats.FormatAt(c.NextStandInXF++);
    --c.StandInXFs;
    LoadXFRecord(*format, body, layout);
  } else {
    format = ReadXFRecord(formats, body, layout);
  }
  if (c.Version >= xvExcel50) return;
  // A BIFF2-4 XF names its number format by the position of a FORMAT record.
  const int position = OldXFNumberFormatPosition(body, layout);
  if (position >= 0 && static_cast<size_t>(position) < c.Biff4FormatIds.size()) {
    const int id = c.Biff4FormatIds[static_cast<size_t>(position)];
    formats.NumberFormats().AddFormatUse(id);
    format->SetNumberFormatId(id);
  }
}

void ParsePalette(TReadContext& c, const TRecordGroup& g) {
  // Colours announced but not present are left as they are.
  const auto body = g.Body();
  ByteReader r(body, "PALETTE record");
  const uint16_t count = r.U16();
  Bytes fixed(body.begin(), body.end());
  PutU16(fixed.data(), static_cast<uint16_t>(std::min<size_t>(count, r.Remaining() / 4)));
  ReadPaletteRecord(c.Workbook.Palette(), fixed);
}

void ParseSST(TReadContext& c, const TRecordGroup& g) {
  ReadSST(c.Workbook.Sheets().SST(), g.Record());
}

void ParseFont(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  if (c.Version == xvExcel21) {
    // Height and options, then the name; the colour comes in a FONTCOLOR record after it (the
    // window text colour without one). The font goes on in the BIFF3 form, which has the colour.
    constexpr uint16_t kWindowTextColor = 0x7FFF;
    constexpr size_t kFontFixedSize2 = 4;
    ByteReader r(body, "FONT record");
    r.Need(kFontFixedSize2);
    uint16_t color = kWindowTextColor;
    if (const TLogicalRecord* next = g.Take({kRecFontColor2}))
      if (next->Body().size() >= 2) color = GetU16(next->Body().data());
    ByteWriter w;
    w.Append(r.Current(), kFontFixedSize2);
    w.U16(color);
    w.Append(r.Current() + kFontFixedSize2, r.Remaining() - kFontFixedSize2);
    return ReadFontRecord(c.Workbook.Fonts(), w.Buffer(), xvExcel30, c.Workbook.CodePage());
  }
  if (c.Version < xvExcel50)
    return ReadFontRecord(c.Workbook.Fonts(), body, c.Version, c.Workbook.CodePage());
  // The fields before the name are taken as they are (0 when the body is cut short); the name
  // keeps the characters present. BIFF5 names are in the file's code page. The font goes on in
  // the BIFF8 form.
  ByteReader r(body, "FONT record");
  Bytes fixed(kFontFixedSize, 0);
  r.Read(fixed.data(), std::min(r.Remaining(), kFontFixedSize));
  const uint8_t n = r.Remaining() ? r.U8() : 0;
  const std::u16string name = c.ReadTextUpTo(r, n);
  ByteWriter w;
  w.Append(fixed.data(), fixed.size());
  w.U8(static_cast<uint8_t>(name.size()));
  w.U8(kSSTWide);
  for (char16_t c : name) w.U16(c);
  ReadFontRecord(c.Workbook.Fonts(), w.Buffer(), xvExcel97, c.Workbook.CodePage());
}

// BIFF2-4 FORMAT records hold every number format the XFs and BIFF2 cells use, which name them
// by position (the first two bytes of a BIFF4 record are not used; BIFF2 and BIFF3 records hold
// only the text). General and the built-in texts take their ids; other texts become user formats.
void ParsePositionalFormat(TReadContext& c, ByteReader& r, bool biff4) {
  if (biff4) r.Skip(std::min<size_t>(2, r.Remaining()));
  const std::u16string text = c.ReadCountedTextUpTo(r);
  TNumberFormats& formats = c.Workbook.CellFormats().NumberFormats();
  int id = -1;
  const std::u16string_view general = u"General";
  if (text.empty() || std::equal(text.begin(), text.end(), general.begin(), general.end(),
                                 [](char16_t a, char16_t b) {
                                   return (a < 0x80 ? std::tolower(a) : a) ==
                                          (b < 0x80 ? std::tolower(b) : b);
                                 }))
    id = 0;
  for (int builtIn = 1; id < 0 && builtIn < kFirstUserNumberFormatId; ++builtIn)
    if (BuiltInNumberFormatText(builtIn) == text) id = builtIn;
  if (id < 0) {
    id = std::max<int>(formats.LastId() + 1, kFirstUserNumberFormatId);
    formats.SetFormatText(text, id, 1);
  }
  c.Biff4FormatIds.push_back(id);
}

void ParseFormat(TReadContext& c, const TRecordGroup& g) {
  // The format text keeps the characters present; the format code is needed.
  const auto body = g.Body();
  ByteReader r(body, "FORMAT record");
  if (c.Version < xvExcel50) return ParsePositionalFormat(c, r, g.Id() == BIFFRECID_FORMAT);
  const uint16_t index = r.U16();
  const std::u16string text = c.ReadCountedTextUpTo(r);
  ByteWriter w;
  w.U16(index);
  w.U16(static_cast<uint16_t>(text.size()));
  w.U8(kSSTWide);
  for (char16_t c : text) w.U16(c);
  ReadFormatRecord(c.Workbook.CellFormats().NumberFormats(), w.Buffer(), xvExcel97,
                   c.Workbook.CodePage());
}

void ParseWriteAccess(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  Bytes out;
  if (c.Version >= xvExcel97) {
    out.assign(body.begin(), body.end());
  } else if (!body.empty()) {
    // BIFF5: count u8 and 8-bit characters; bring it to count u16, option byte, characters.
    const size_t n = std::min<size_t>(body[0], body.size() - 1);
    const std::u16string name = c.DecodeAnsi({reinterpret_cast<const char*>(body.data() + 1), n});
    const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
    ByteWriter w;
    w.U16(static_cast<uint16_t>(name.size()));
    w.U8(wide ? kSSTWide : 0);
    for (char16_t c : name) wide ? w.U16(c) : w.U8(static_cast<uint8_t>(c));
    out = std::move(w.Buffer());
  }
  if (out.size() < kWriteAccessSize) out.resize(kWriteAccessSize, ' ');
  c.UpdateDefault(BIFFRECID_WRITEACCESS, out);
}

void ParseCodePage(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  if (body.size() >= 2) c.Workbook.SetCodePageRead(CodePageOfRecord(GetU16(body.data())));
}

// Writing

void EmitWriteAccess(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (sheet || c.Version >= xvExcel97) return c.CopyItem(sheet, rec);
  // BIFF5: a byte string (count u8 and 8-bit characters) padded with spaces. The stored body
  // holds count, 0, option byte and the characters; 8-bit ones are kept as they are.
  std::string name;
  const Bytes& d = rec.Data;
  if (d.size() >= 3 && d[2] == 0 && d.size() >= 3u + d[0])
    name.assign(d.begin() + 3, d.begin() + 3 + d[0]);
  else
    name = Utf16ToCodePage(c.Workbook.UserName(), c.CodePage);
  if (name.size() > kWriteAccessSize - 1) name.resize(kWriteAccessSize - 1);
  Bytes body(kWriteAccessSize, ' ');
  body[0] = static_cast<uint8_t>(name.size());
  std::memcpy(body.data() + 1, name.data(), name.size());
  c.WriteRecord(BIFFRECID_WRITEACCESS, body);
}

void EmitCodePage(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return c.CopyItem(sheet, rec);
  // BIFF8 strings are UTF-16; BIFF5 strings are in the code page the texts are written in.
  const uint16_t stored = rec.U16At(0);
  // A BIFF8 workbook read from a BIFF8 file keeps the value it had.
  if (c.Version >= xvExcel97)
    c.WriteWord(BIFFRECID_CODEPAGE,
                c.ReadVersion >= xvExcel97 && stored != 0 ? stored : kCodePageRecordUTF16);
  else if (stored != kCodePageRecordUTF16 && CodePageOfRecord(stored) == c.CodePage)
    c.WriteWord(BIFFRECID_CODEPAGE, stored);  // the value read, when it names the code page used
  else
    c.WriteWord(BIFFRECID_CODEPAGE, CodePageRecordValue(c.CodePage));
}

void EmitPassword(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return c.CopyItem(sheet, rec);
  c.WriteWord(BIFFRECID_PASSWORD, 0);
}

void EmitTabId(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return c.CopyItem(sheet, rec);
  // Regenerated for the sheets being written.
  ByteWriter w;
  for (int k = 0; k < c.Workbook.Sheets().Count(); ++k) w.U16(static_cast<uint16_t>(k + 1));
  c.WriteRecord(BIFFRECID_TABID, w.Buffer());
}

void EmitObjProj(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  if (sheet) return c.CopyItem(sheet, rec);
  if (c.Workbook.PreserveMacros) c.WriteEmpty(BIFFRECID_OBJPROJ);
}

void WriteFormatRecords(TWriteContext& c) {
  TXLSWorkbook& wb = c.Workbook;
  for (const Bytes& body : FontRecords(wb.Fonts(), c.Version, c.CodePage))
    c.WriteRecord(BIFFRECID_FONT, body);
  for (const Bytes& body : FormatRecords(wb.CellFormats().NumberFormats(), c.Version, c.CodePage))
    c.WriteRecord(BIFFRECID_FORMAT, body);
  for (const Bytes& body : XFRecords(wb.CellFormats(), c.Version))
    c.WriteRecord(BIFFRECID_XF, body);
  for (const Bytes& body : StyleRecords(wb.Styles(), wb.DefaultStyles() || c.ForeignStyles))
    c.WriteRecord(BIFFRECID_STYLE, body);
}

void EmitFormats(TWriteContext& c, TSheet*, const TStoredRecord&) {
  WriteFormatRecords(c);
}

void EmitSST(TWriteContext& c, TSheet*, const TStoredRecord&) {
  if (c.Version >= xvExcel97) WriteSST(c.Workbook.Sheets().SST(), c.Sink, c.Stream->Position());
}

void EmitNothing(TWriteContext&, TSheet*, const TStoredRecord&) {
  // The model holds no drawings of its own; such records of a file that was read stay in the
  // storage and are copied.
}

void WritePalette(TWriteContext& c) {
  const TPalette& palette = c.Workbook.Palette();
  if (palette.Custom()) c.WriteRecord(BIFFRECID_PALETTE, PaletteRecordBody(palette));
}

}  // namespace

void RegisterGlobalsKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  // A BIFF2 font's colour follows it.
  TRecordKind& font2 = kinds.Add(BIFFRECID_FONT, F::Modelled, ParseFont);
  font2.MaxVersion = xvExcel21;
  font2.Followers = {kRecFontColor2};
  kinds.AddEach({BIFFRECID_FONT, BIFFRECID_FONT_30}, F::Modelled, ParseFont);
  kinds.Add(BIFFRECID_FORMAT, F::Modelled, ParseFormat);
  kinds.Add(kRecFormat2, F::Modelled, ParseFormat).MaxVersion = xvExcel30;
  kinds.AddEach({BIFFRECID_XF, BIFFRECID_XF_30, BIFFRECID_XF_40}, F::Modelled, ParseXF);
  kinds.Add(kRecXF2, F::Modelled, ParseXF).MaxVersion = xvExcel40;
  kinds.Add(BIFFRECID_PALETTE, F::Modelled, ParsePalette);
  kinds.Add(BIFFRECID_BOOKBOOL, F::Default).Placeholder = INTERNID_FORMATS;
  TRecordKind& sst = kinds.Add(BIFFRECID_SST, F::Modelled, ParseSST);
  sst.Placeholder = INTERNID_SST;
  sst.Continuation = TContinuation::Continue;
  sst.DropOnWrite = true;
  kinds.Add(BIFFRECID_WRITEACCESS, F::Modelled, ParseWriteAccess, EmitWriteAccess);
  kinds.Add(BIFFRECID_CODEPAGE, F::Default, ParseCodePage, EmitCodePage);
  kinds.Add(BIFFRECID_PASSWORD, F::Default, nullptr, EmitPassword);
  kinds.Add(BIFFRECID_TABID, F::Default, nullptr, EmitTabId);
  kinds.Add(BIFFRECID_OBJPROJ, F::Kept, nullptr, EmitObjProj);

  // Records whose bodies are the default records' bodies (and carry options of the model).
  kinds.AddEach({BIFFRECID_CALCCOUNT,
                 BIFFRECID_CALCMODE,
                 BIFFRECID_PRECISION,
                 BIFFRECID_REFMODE,
                 BIFFRECID_DELTA,
                 BIFFRECID_ITERATION,
                 BIFFRECID_PROTECT,
                 BIFFRECID_WINDOWPROTECT,
                 BIFFRECID_DATE1904,
                 BIFFRECID_PRINTHEADERS,
                 BIFFRECID_PRINTGRIDLINES,
                 BIFFRECID_WINDOW1,
                 BIFFRECID_BACKUP,
                 BIFFRECID_DEFCOLWIDTH,
                 BIFFRECID_SAVERECALC,
                 BIFFRECID_GUTS,
                 BIFFRECID_GRIDSET,
                 BIFFRECID_HCENTER,
                 BIFFRECID_VCENTER,
                 BIFFRECID_COUNTRY,
                 BIFFRECID_HIDEOBJ,
                 BIFFRECID_FNGROUPCOUNT,
                 BIFFRECID_DSF,
                 BIFFRECID_PROT4REV,
                 BIFFRECID_REFRESHALL,
                 BIFFRECID_RECALCID,
                 BIFFRECID_DEFAULTROWHEIGHT},
                F::Default);

  // Rebuilt by the writer (their offsets and counts would be wrong in a new file) or of no use
  // after a read.
  for (uint16_t id : {BIFFRECID_DBCELL, BIFFRECID_INDEX, BIFFRECID_EXTSST})
    kinds.Add(id, F::Dropped).DropOnWrite = true;
  kinds.AddEach({BIFFRECID_MSODRAWINGSELECTION, BIFFRECID_USERBVIEW, BIFFRECID_EXCEL9FILE},
                F::Dropped);

  // Kept raw with the records that continue them: a drawing group and a chart's GELFRAME also
  // run on in records of their own id.
  kinds.AddEach({BIFFRECID_TXO, BIFFRECID_OBJ}, F::Kept);
  // A drawing with the object and text box records that belong to its shape. The model holds no
  // drawings yet: the group is kept as read, record by record.
  kinds.Add(BIFFRECID_MSODRAWING, F::Kept).Followers = {BIFFRECID_OBJ, BIFFRECID_TXO};
  for (uint16_t id : {BIFFRECID_MSODRAWINGGROUP, BIFFRECID_GELFRAME})
    kinds.Add(id, F::Kept).Continuation = TContinuation::SameId;

  // Placeholders of the globals.
  kinds.Add(INTERNID_FORMATS, F::Modelled, nullptr, EmitFormats);
  kinds.Add(INTERNID_MSODRAWINGGROUP, F::Modelled, nullptr, EmitNothing);
  kinds.Add(INTERNID_SST, F::Modelled, nullptr, EmitSST);
  // PALETTE follows the FONT, FORMAT, XF and STYLE records.
  kinds.WriteAfter({.After = INTERNID_FORMATS,
                    .Through = {BIFFRECID_STYLE, BIFFRECID_STYLEEXT},
                    .Emit = [](TWriteContext& c, TSheet*) { WritePalette(c); }});
}

}  // namespace xls
