// The fonts and cell formats of BIFF2, BIFF3 and BIFF4 worksheets: FONT (with the BIFF2
// FONTCOLOR), FORMAT and XF records in each version's layout, and the attribute bytes of BIFF2
// cells. Each file is built from bytes, read, written as BIFF8 and read again; every cell must
// keep its font, number format, alignment, lines, fill and protection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff/biff_test_support.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "workbook/cell.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using test::AppendRec;

// Record ids of the old layouts that the model's table of ids does not name.
constexpr uint16_t kBlank2 = 0x0001;
constexpr uint16_t kBoolErr2 = 0x0005;
constexpr uint16_t kFormat2 = 0x001E;
constexpr uint16_t kXF2 = 0x0043;
constexpr uint16_t kFontColor2 = 0x0045;

// What a cell must show. Colours are the model's palette indexes.
enum : int { kBold = 1, kItalic = 2, kStrikeOut = 4 };
enum : int { kLocked = 1, kHidden = 2 };
struct TFontLook {
  std::u16string name;
  int size20;
  int styles;  // kBold, kItalic, kStrikeOut
  TXUnderline underline;
  int color;
};
struct TAlignLook {
  int horizontal, vertical;
  bool wrap;
  int rotation;
};
struct TLinesLook {
  int style[4];  // left, right, top, bottom
  int color[4];  // checked where there is a line
};
struct TFillLook {
  int pattern, color, background;
};
struct TLook {
  int col, row;
  TFontLook font;
  std::u16string numberFormat;
  TAlignLook align;
  TLinesLook lines;
  TFillLook fill;
  int protection;     // kLocked, kHidden
  std::string shown;  // the cell's displayed text, when it is a value
};

void ExpectLook(TXLSWorkbook& wb, const TLook& want, const std::string& what) {
  TSheet& sheet = wb.Sheets()[0];
  const TCell cell = sheet.CellAt(want.col, want.row);
  const std::string at =
      what + " cell " + std::to_string(want.col) + "," + std::to_string(want.row);
  ASSERT_TRUE(cell) << at;
  const TCellFormat& f = *wb.CellFormats().FormatAt(cell.XFIndex());
  const TXFont* font = f.Font();
  ASSERT_NE(font, nullptr) << at;
  EXPECT_EQ(font->Name, want.font.name) << at;
  EXPECT_EQ(font->Size20, want.font.size20) << at;
  EXPECT_EQ(font->Style.Contains(xfsBold), (want.font.styles & kBold) != 0) << at;
  EXPECT_EQ(font->Style.Contains(xfsItalic), (want.font.styles & kItalic) != 0) << at;
  EXPECT_EQ(font->Style.Contains(xfsStrikeOut), (want.font.styles & kStrikeOut) != 0) << at;
  EXPECT_EQ(font->Underline, want.font.underline) << at;
  EXPECT_EQ(font->Color, want.font.color) << at;
  EXPECT_EQ(f.NumberFormat(), want.numberFormat) << at;
  EXPECT_EQ(f.HorizAlignment(), want.align.horizontal) << at;
  EXPECT_EQ(f.VertAlignment(), want.align.vertical) << at;
  EXPECT_EQ(f.FormatOptions().Contains(foWrapText), want.align.wrap) << at;
  EXPECT_EQ(f.Rotation(), want.align.rotation) << at;
  const int lines[4] = {f.BorderLeftStyle(), f.BorderRightStyle(), f.BorderTopStyle(),
                        f.BorderBottomStyle()};
  const int colors[4] = {f.BorderLeftColor(), f.BorderRightColor(), f.BorderTopColor(),
                         f.BorderBottomColor()};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[k], want.lines.style[k]) << at << " line " << k;
    if (want.lines.style[k]) {
      EXPECT_EQ(colors[k], want.lines.color[k]) << at << " line colour " << k;
    }
  }
  EXPECT_EQ(f.FillPattern(), want.fill.pattern) << at;
  EXPECT_EQ(f.PatternWord() & 0x7F, want.fill.color) << at;
  EXPECT_EQ((f.PatternWord() >> 7) & 0x7F, want.fill.background) << at;
  EXPECT_EQ(f.Protection().Contains(cpLocked), (want.protection & kLocked) != 0) << at;
  EXPECT_EQ(f.Protection().Contains(cpHidden), (want.protection & kHidden) != 0) << at;
  if (!want.shown.empty()) {
    EXPECT_EQ(sheet.FormattedTextUtf8(cell), want.shown) << at;
  }
}

// Reads the plain stream, checks every cell, writes it as BIFF8, reads that and checks again.
void CheckRoundTrip(const Bytes& stream, TExcelVersion version, const std::vector<TLook>& looks) {
  TXLSWorkbook wb;
  TMemoryStream source(stream);
  ASSERT_NO_THROW(wb.ReadStream(&source));
  ASSERT_EQ(wb.Version(), version);
  ASSERT_EQ(wb.Sheets().Count(), 1);
  for (const TLook& look : looks) ExpectLook(wb, look, "read");
  wb.SetVersion(xvExcel97);
  TMemoryStream written;
  ASSERT_NO_THROW(wb.WriteStream(&written));
  TXLSWorkbook again;
  TMemoryStream back(written.Data());
  ASSERT_NO_THROW(again.ReadStream(&back));
  ASSERT_EQ(again.Version(), xvExcel97);
  for (const TLook& look : looks) ExpectLook(again, look, "written as BIFF8");
}

Bytes Text8(std::string_view s) {
  Bytes b{static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// FONT of BIFF2 (no colour) or BIFF3-4 (with a colour): height, options (bit 0 bold, 1 italic,
// 2 underline, 3 strikeout), name.
Bytes OldFont(uint16_t height, uint16_t options, std::string_view name, int color = -1) {
  ByteWriter w;
  w.U16(height);
  w.U16(options);
  if (color >= 0) w.U16(static_cast<uint16_t>(color));
  w.Append(Text8(name));
  return std::move(w.Buffer());
}

Bytes Dimensions2() {
  ByteWriter w;
  for (uint16_t v : {0, 10, 0, 4}) w.U16(v);
  return std::move(w.Buffer());
}

// A BIFF2 cell's head: row, column and its three attribute bytes.
ByteWriter Cell2(int row, int col, uint8_t a0, uint8_t a1, uint8_t a2) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(row));
  w.U16(static_cast<uint16_t>(col));
  w.U8(a0);
  w.U8(a1);
  w.U8(a2);
  return w;
}

// BIFF3-4 border field: per line (top, left, bottom, right) 3 bits of style and 5 of colour.
uint32_t OldLines(int top, int topColor, int left, int leftColor, int bottom, int bottomColor,
                  int right, int rightColor) {
  auto line = [](int style, int color) { return static_cast<uint32_t>(style | color << 3); };
  return line(top, topColor) | line(left, leftColor) << 8 | line(bottom, bottomColor) << 16 |
         line(right, rightColor) << 24;
}
// BIFF3-4 fill field: 6 bits of pattern, 5 each of pattern and background colour.
uint16_t OldFill(int pattern, int color, int background) {
  return static_cast<uint16_t>(pattern | color << 6 | background << 11);
}

TEST(OldFormats, Biff2FontsXFsAndCellAttributes) {
  Bytes s;
  AppendRec(s, BIFFRECID_BOF_20, {0x00, 0x02, 0x10, 0x00});
  // Four fonts; a FONTCOLOR gives the colour of the font before it (red, 2 among the fixed
  // colours, is palette entry 10).
  AppendRec(s, BIFFRECID_FONT, OldFont(200, 0, "Arial"));
  AppendRec(s, BIFFRECID_FONT, OldFont(240, 0x0003, "Courier"));
  AppendRec(s, kFontColor2, {0x02, 0x00});
  AppendRec(s, BIFFRECID_FONT, OldFont(160, 0x000C, "Times"));
  AppendRec(s, BIFFRECID_FONT, OldFont(280, 0x0001, "Helv"));
  AppendRec(s, kFontColor2, {0x04, 0x00});  // the fourth font: blue
  // Number formats by position: General, 0.00, a text of the file's own.
  AppendRec(s, kFormat2, Text8("General"));
  AppendRec(s, kFormat2, Text8("0.00"));
  AppendRec(s, kFormat2, Text8("0.000\" kg\""));
  // XF 0: font 0, General, locked. XF 1: font 1, "0.00", locked and hidden, right aligned with
  // left and bottom lines and shading.
  AppendRec(s, kXF2, {0x00, 0x00, 0x40, 0x00});
  AppendRec(s, kXF2, {0x01, 0x00, 0xC1, 0x03 | 0x08 | 0x40 | 0x80});
  AppendRec(s, BIFFRECID_DIMENSIONS_20, Dimensions2());
  // A1: the look of XF 1 in its attribute bytes.
  ByteWriter a1 = Cell2(0, 0, 0x01 | 0xC0, 0x01 | 1 << 6, 0x03 | 0x08 | 0x40 | 0x80);
  a1.F64(3.14159);
  AppendRec(s, BIFFRECID_NUMBER_20, a1.Buffer());
  // A2: XF 0 named, but the cell's own look: font 2, the file's format, unlocked, centred with
  // top and right lines.
  ByteWriter a2 = Cell2(1, 0, 0x00, 0x02 | 2 << 6, 0x02 | 0x10 | 0x20);
  a2.U16(12);
  AppendRec(s, BIFFRECID_INTEGER_20, a2.Buffer());
  // A3: the same bytes as A2 on a text.
  ByteWriter a3 = Cell2(2, 0, 0x00, 0x02 | 2 << 6, 0x02 | 0x10 | 0x20);
  a3.Append(Text8("kilo"));
  AppendRec(s, BIFFRECID_LABEL_20, a3.Buffer());
  // A4: blank, font 3, filled, shaded, locked and hidden.
  AppendRec(s, kBlank2, Cell2(3, 0, 0xC0, 3 << 6, 0x04 | 0x80).Buffer());
  // B1: a boolean, font 1, left aligned, all four lines.
  ByteWriter b1 = Cell2(0, 1, 0x40, 1 << 6, 0x01 | 0x78);
  b1.U8(1);
  b1.U8(0);
  AppendRec(s, kBoolErr2, b1.Buffer());
  // B2: a formula with a number result, "0.00", right aligned.
  ByteWriter b2 = Cell2(1, 1, 0x40, 0x01, 0x03);
  b2.F64(2.5);
  b2.U8(0);
  b2.U8(3);
  b2.Append(Bytes{0x1E, 0x02, 0x00});
  AppendRec(s, BIFFRECID_FORMULA, b2.Buffer());
  AppendRec(s, BIFFRECID_EOF, {});

  std::vector<TLook> looks = {
      {0,
       0,
       {u"Courier", 240, kBold | kItalic, xulNone, 10},
       u"0.00",
       {3, 2, false, 0},
       {{cbsThin, 0, 0, cbsThin}, {64, 0, 0, 64}},
       {fpPattern17, 64, 65},
       kLocked | kHidden,
       "3.14"},
      {0,
       1,
       {u"Times", 160, kStrikeOut, xulSingle, 8},
       u"0.000\" kg\"",
       {2, 2, false, 0},
       {{0, cbsThin, cbsThin, 0}, {0, 64, 64, 0}},
       {0, 64, 65},
       0,
       "12.000 kg"},
      {0,
       2,
       {u"Times", 160, kStrikeOut, xulSingle, 8},
       u"0.000\" kg\"",
       {2, 2, false, 0},
       {{0, cbsThin, cbsThin, 0}, {0, 64, 64, 0}},
       {0, 64, 65},
       0,
       "kilo"},
      {0,
       3,
       {u"Helv", 280, kBold, xulNone, 12},
       u"",
       {4, 2, false, 0},
       {{0, 0, 0, 0}, {0, 0, 0, 0}},
       {fpPattern17, 64, 65},
       kLocked | kHidden,
       ""},
      {1,
       0,
       {u"Courier", 240, kBold | kItalic, xulNone, 10},
       u"",
       {1, 2, false, 0},
       {{cbsThin, cbsThin, cbsThin, cbsThin}, {64, 64, 64, 64}},
       {0, 64, 65},
       kLocked,
       "TRUE"},
      {1,
       1,
       {u"Arial", 200, 0, xulNone, 8},
       u"0.00",
       {3, 2, false, 0},
       {{0, 0, 0, 0}, {0, 0, 0, 0}},
       {0, 64, 65},
       kLocked,
       "2.50"},
  };
  CheckRoundTrip(s, xvExcel21, looks);

  // A1 takes XF 1 itself; A2 and A3 share one format made for their bytes.
  TXLSWorkbook wb;
  TMemoryStream source(s);
  wb.ReadStream(&source);
  TSheet& sheet = wb.Sheets()[0];
  EXPECT_EQ(sheet.CellAt(0, 0).XFIndex(), 1);
  EXPECT_EQ(sheet.CellAt(0, 1).XFIndex(), sheet.CellAt(0, 2).XFIndex());
  EXPECT_NE(sheet.CellAt(0, 1).XFIndex(), sheet.CellAt(1, 0).XFIndex());
  // The fourth font's colour went to it, not to the placeholder after it.
  EXPECT_EQ(wb.Fonts().FontAt(3)->Color, 12);
  EXPECT_EQ(wb.Fonts().FontAt(4)->Color, xcBlack);
}

TEST(OldFormats, Biff3XFLayout) {
  Bytes s;
  AppendRec(s, BIFFRECID_BOF_30, {0x00, 0x03, 0x10, 0x00, 0x00, 0x00});
  // Five fonts: the fifth is file font 5 (index 4 is never used); 0x7FFF is the window text.
  AppendRec(s, BIFFRECID_FONT_30, OldFont(200, 0, "Arial", 0x7FFF));
  AppendRec(s, BIFFRECID_FONT_30, OldFont(200, 0x0001, "Arial", 0x7FFF));
  AppendRec(s, BIFFRECID_FONT_30, OldFont(200, 0x0002, "Arial", 0x7FFF));
  AppendRec(s, BIFFRECID_FONT_30, OldFont(200, 0x0003, "Arial", 0x7FFF));
  AppendRec(s, BIFFRECID_FONT_30, OldFont(360, 0x0004, "Tms Rmn", 17));
  AppendRec(s, kFormat2, Text8("General"));
  AppendRec(s, kFormat2, Text8("#,##0"));
  auto xf3 = [](uint8_t font, uint8_t format, uint8_t protection, uint8_t used, uint16_t align,
                uint16_t fill, uint32_t lines) {
    ByteWriter w;
    w.U8(font);
    w.U8(format);
    w.U8(protection);
    w.U8(used);
    w.U16(align);
    w.U16(fill);
    w.U32(lines);
    return std::move(w.Buffer());
  };
  // XF 0: plain; window colours (24 text, 25 background) become automatic and 65.
  AppendRec(s, BIFFRECID_XF_30, xf3(0, 0, 0x01, 0x00, 0x0000, OldFill(0, 24, 25), 0));
  // XF 1: font 5, "#,##0", hidden and not locked, right aligned and wrapped, solid red on the
  // window background, top medium blue, left thin automatic, bottom double, right dotted black.
  AppendRec(s, BIFFRECID_XF_30,
            xf3(5, 1, 0x02, 0xFC, 0x0003 | 0x0008, OldFill(1, 2, 25),
                OldLines(2, 4, 1, 24, 6, 17, 4, 0)));
  ByteWriter dim;
  for (uint16_t v : {0, 2, 0, 2, 0}) dim.U16(v);
  AppendRec(s, BIFFRECID_DIMENSIONS, dim.Buffer());
  auto number = [&](int row, int col, int xf, double v) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(row));
    w.U16(static_cast<uint16_t>(col));
    w.U16(static_cast<uint16_t>(xf));
    w.F64(v);
    AppendRec(s, BIFFRECID_NUMBER, w.Buffer());
  };
  number(0, 0, 0, 1234.5);
  number(1, 0, 1, 1234.5);
  AppendRec(s, BIFFRECID_EOF, {});

  std::vector<TLook> looks = {
      {0,
       0,
       {u"Arial", 200, 0, xulNone, 8},
       u"",
       {0, 2, false, 0},
       {{0, 0, 0, 0}, {0, 0, 0, 0}},
       {0, 64, 65},
       kLocked,
       "1234.5"},
      {0,
       1,
       {u"Tms Rmn", 360, 0, xulSingle, 17},
       u"#,##0",
       {3, 2, true, 0},
       {{cbsThin, cbsDotted, cbsMedium, cbsDouble}, {64, 8, 12, 17}},
       {fpPattern1, 10, 65},
       kHidden,
       "1,235"},
  };
  CheckRoundTrip(s, xvExcel30, looks);
}

TEST(OldFormats, Biff4XFLayout) {
  Bytes s;
  AppendRec(s, BIFFRECID_BOF_40, {0x00, 0x04, 0x10, 0x00, 0x00, 0x00});
  AppendRec(s, BIFFRECID_FONT_30, OldFont(200, 0, "Arial", 0x7FFF));
  AppendRec(s, BIFFRECID_FONT_30, OldFont(220, 0x000A, "Courier New", 3));
  // BIFF4 FORMAT: two bytes the XFs do not use, then the text; XFs name it by position.
  auto format4 = [&](std::string_view text) {
    Bytes body{0x00, 0x00};
    const Bytes t = Text8(text);
    body.insert(body.end(), t.begin(), t.end());
    AppendRec(s, BIFFRECID_FORMAT, body);
  };
  format4("General");
  format4("0%");
  format4("yyyy-mm-dd");
  auto xf4 = [](uint8_t font, uint8_t format, uint16_t protection, uint8_t align, uint8_t used,
                uint16_t fill, uint32_t lines) {
    ByteWriter w;
    w.U8(font);
    w.U8(format);
    w.U16(protection);
    w.U8(align);
    w.U8(used);
    w.U16(fill);
    w.U32(lines);
    return std::move(w.Buffer());
  };
  // XF 0: locked, bottom aligned.
  AppendRec(s, BIFFRECID_XF_40, xf4(0, 0, 0x0001, 0x20, 0x00, OldFill(0, 24, 25), 0));
  // XF 1: font 1, "0%", locked and hidden, centred both ways, wrapped, turned 90 degrees
  // counter-clockwise, a 50% grey pattern yellow on green, thin lines on left and right.
  AppendRec(s, BIFFRECID_XF_40,
            xf4(1, 1, 0x0003, 0x02 | 0x08 | 0x10 | 0x80, 0xFC, OldFill(2, 5, 3),
                OldLines(0, 0, 1, 24, 0, 0, 1, 24)));
  // XF 2: the date, left aligned at the top, letters stacked, hair line at the bottom.
  AppendRec(
      s, BIFFRECID_XF_40,
      xf4(0, 2, 0x0001, 0x01 | 0x40, 0xFC, OldFill(0, 24, 25), OldLines(0, 0, 0, 0, 7, 20, 0, 0)));
  ByteWriter dim;
  for (uint16_t v : {0, 3, 0, 1, 0}) dim.U16(v);
  AppendRec(s, BIFFRECID_DIMENSIONS, dim.Buffer());
  auto number = [&](int row, int xf, double v) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(row));
    w.U16(0);
    w.U16(static_cast<uint16_t>(xf));
    w.F64(v);
    AppendRec(s, BIFFRECID_NUMBER, w.Buffer());
  };
  number(0, 0, 7);
  number(1, 1, 0.256);
  number(2, 2, 36526);
  AppendRec(s, BIFFRECID_EOF, {});

  std::vector<TLook> looks = {
      {0,
       0,
       {u"Arial", 200, 0, xulNone, 8},
       u"",
       {0, 2, false, 0},
       {{0, 0, 0, 0}, {0, 0, 0, 0}},
       {0, 64, 65},
       kLocked,
       "7"},
      {0,
       1,
       {u"Courier New", 220, kItalic | kStrikeOut, xulNone, 11},
       u"0%",
       {2, 1, true, 90},
       {{cbsThin, cbsThin, 0, 0}, {64, 64, 0, 0}},
       {fpPattern2, 13, 11},
       kLocked | kHidden,
       "26%"},
      {0,
       2,
       {u"Arial", 200, 0, xulNone, 8},
       u"yyyy-mm-dd",
       {1, 0, false, 255},
       {{0, 0, 0, cbsHair}, {0, 0, 0, 20}},
       {0, 64, 65},
       kLocked,
       "2000-01-01"},
  };
  CheckRoundTrip(s, xvExcel40, looks);
}

// XF records cut short read the fields present (the others 0) and keep the file's numbering; a
// BIFF2 cell without its three attribute bytes is an error of the read, not a crash.
TEST(OldFormats, CutShortRecords) {
  const struct {
    uint16_t bof;
    uint16_t xf;
    size_t size;
  } versions[] = {{BIFFRECID_BOF_20, kXF2, 4},
                  {BIFFRECID_BOF_30, BIFFRECID_XF_30, 12},
                  {BIFFRECID_BOF_40, BIFFRECID_XF_40, 12}};
  for (const auto& v : versions) {
    Bytes s;
    AppendRec(s, v.bof, {0x00, 0x02, 0x10, 0x00, 0x00, 0x00});
    for (size_t n = 0; n < v.size; ++n) AppendRec(s, v.xf, Bytes(n, 0xFF));
    AppendRec(s, BIFFRECID_EOF, {});
    TXLSWorkbook wb;
    TMemoryStream source(s);
    ASSERT_NO_THROW(wb.ReadStream(&source)) << v.xf;
    // The stand-ins for XF 0-15 were taken in order by the records read.
    EXPECT_EQ(wb.CellFormats().Count(), 16) << v.xf;
    EXPECT_EQ(wb.CellFormats().FormatAt(static_cast<int>(v.size) - 1)->FontIndex(), 0xFF) << v.xf;
  }
  Bytes s;
  AppendRec(s, BIFFRECID_BOF_20, {0x00, 0x02, 0x10, 0x00});
  AppendRec(s, kBlank2, {0x00, 0x00, 0x00, 0x00, 0x40, 0x00});
  AppendRec(s, BIFFRECID_EOF, {});
  TXLSWorkbook wb;
  TMemoryStream source(s);
  EXPECT_NE(test::ErrorOf([&] { wb.ReadStream(&source); }).find("Cell record"), std::string::npos);
}

// A BIFF2 DEFAULTROWHEIGHT holds only the height (bit 15: not set by hand): the sheet takes it,
// and the BIFF8 file it is written to says the same height, where it used to say 12.75 points.
TEST(OldFormats, Biff2DefaultRowHeightSurvivesTheUpgrade) {
  constexpr uint16_t kDefaultRowHeight2 = 0x0025;
  for (const uint16_t word : {uint16_t{270}, uint16_t{0x8000 | 270}}) {
    Bytes s;
    AppendRec(s, BIFFRECID_BOF_20, {0x00, 0x02, 0x10, 0x00});
    AppendRec(s, kDefaultRowHeight2, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
    AppendRec(s, BIFFRECID_EOF, {});
    TXLSWorkbook wb;
    TMemoryStream source(s);
    ASSERT_NO_THROW(wb.ReadStream(&source));
    EXPECT_EQ(wb.Sheets()[0].DefaultRowHeight(), 270) << word;
    wb.SetVersion(xvExcel97);
    TMemoryStream written;
    ASSERT_NO_THROW(wb.WriteStream(&written));
    TXLSWorkbook again;
    TMemoryStream back(written.Data());
    ASSERT_NO_THROW(again.ReadStream(&back));
    EXPECT_EQ(again.Sheets()[0].DefaultRowHeight(), 270) << word;
  }
}

}  // namespace
}  // namespace xls
