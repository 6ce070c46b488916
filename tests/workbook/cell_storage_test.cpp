// Cells, the cell storage, column and row formats and the format push onto cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/apply_format.h"
#include "workbook/cell_storage.h"
#include "workbook/columns.h"
#include "workbook/rows.h"
#include "workbook/sst2.h"

namespace xls {
namespace {

// Each test gets fresh fonts, a format list, a string table and a cell storage. The string table
// and the storage are bound to the fonts and formats declared above them. Member initialisers run
// in declaration order, so `fonts` exists before `formats` is built from it.
class CellStorageTest : public ::testing::Test {
 protected:
  CellStorageTest() : formats(fonts) {
    // The default fonts are added before the formats are reset. As the tests below show, the reset
    // list holds 21 formats, so the first user format gets index 21.
    fonts.AddDefaultFonts();
    formats.ResetFormats();
  }
  // The default XF 15 is a built-in format, so these helpers create no user format. The value the
  // cell ends up with is what comes back.
  TCell Float(int col, int row, double v, int xf = 15) {
    return cells.SetFloatCell(MakeCellKey(col, row), xf, v);
  }
  TCell Blank(int col, int row, int xf = 15) {
    return cells.SetBlankCell(MakeCellKey(col, row), xf);
  }
  // Walks the whole storage from `BeginIterate` until `NextCell` gives a null cell, and records
  // each cell as (column, row). The tests below show the walk is row-major, whatever order the
  // cells were stored in.
  std::vector<std::pair<int, int>> Walk() {
    std::vector<std::pair<int, int>> out;
    cells.BeginIterate();
    while (TCell c = cells.NextCell()) out.emplace_back(c.Col(), c.Row());
    return out;
  }

  TXFonts fonts;
  TCellFormats formats;
  TSST2 sst{&fonts};
  TCellStorage cells{formats};  // declared last: its cells release their formats first
};

// Each row pairs a stored error code with its enum value and display text. The loop checks both
// directions, and the lines after it cover codes outside the table.
TEST(CellValues, ErrorMappings) {
  struct Case {
    uint8_t code;
    TCellError error;
    const char16_t* text;
  } cases[] = {{0x00, ceNull, u"#NULL!"}, {0x07, ceDiv0, u"#DIV/0!"}, {0x0F, ceValue, u"#VALUE!"},
               {0x17, ceRef, u"#REF!"},   {0x1D, ceName, u"#NAME?"},  {0x24, ceNum, u"#NUM!"},
               {0x2A, ceNA, u"#N/A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CellErrorFromCode(c.code), c.error);
    EXPECT_EQ(CellErrorText(c.error), c.text);
  }
  for (int e = ceNull; e <= ceNum; ++e)
    EXPECT_EQ(CellErrorToCode(static_cast<TCellError>(e)), cases[e - 1].code);
  EXPECT_EQ(CellErrorToCode(ceNA), 0x2A);
  // `ceNone` has no code of its own and is written with the `#N/A` code 0x2A, while the unknown
  // code 0x01 reads back as `ceNone`.
  EXPECT_EQ(CellErrorToCode(ceNone), 0x2A);
  EXPECT_EQ(CellErrorFromCode(0x01), ceNone);
  EXPECT_EQ(CellErrorText(ceNone), u"[int] No error value");
  // The row sits above the low byte and the column fills it, so (3, 2) gives 0x203. Column 259
  // keeps only its low byte, 3, and gives the same key.
  EXPECT_EQ(MakeCellKey(3, 2), 0x203u);
  EXPECT_EQ(MakeCellKey(256 + 3, 2), 0x203u) << "columns wrap";
}

// String cells refer to their entries by a number that stays when the table is put in order,
// and all of a storage's entries come from one table.
TEST_F(CellStorageTest, StringCellsKeepTheirEntryWhenTheTableIsOrdered) {
  const std::u16string texts[] = {u"zeta", u"alpha", u"\u4E2D\u6587", u"", u"mu", u"beta"};
  // Each of the six texts goes to column i of row 3, and the empty string and a non-Latin text are
  // included. The cell keeps the entry pointer returned by `AddString`.
  for (int i = 0; i < 6; ++i) cells.SetStringCell(MakeCellKey(i, 3), 15, sst.AddString(texts[i]));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sst.IndexOf(*sst.Items(i)), i);  // now in hash order
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cells.FindCell(i, 3).Text(), texts[i]) << i;
    // `AddString` of a text already in the table returns its existing entry. So this checks that
    // the cell still points at that same entry after the table was reordered.
    EXPECT_EQ(cells.FindCell(i, 3).Entry(), sst.AddString(texts[i])) << i;
  }
  // A null entry is accepted and reads back as empty text. An entry taken from another string
  // table is refused with `EXLSError`.
  cells.SetStringCell(MakeCellKey(7, 3), 15, nullptr);
  EXPECT_EQ(cells.FindCell(7, 3).Entry(), nullptr);
  EXPECT_EQ(cells.FindCell(7, 3).Text(), u"");
  TSST2 another{&fonts};
  EXPECT_THROW(cells.SetStringCell(MakeCellKey(8, 3), 15, another.AddString(u"x")), EXLSError);
}

TEST_F(CellStorageTest, KindsAndCopies) {
  const uint8_t tokens[] = {0x1E, 0x01, 0x00};
  const uint8_t array[] = {1, 2, 3, 4};
  // `kFormulaResultSize` bytes of cached result, whose last byte 0xAB is looked for in the copy
  // further down.
  const uint8_t arrayResult[kFormulaResultSize] = {0, 0, 0, 0, 0, 0, 0, 0xAB};
  TSSTEntry* abc = sst.AddString(u"abc");
  Blank(0, 0);
  Float(1, 0, 2.5);
  cells.SetStringCell(MakeCellKey(2, 0), 15, abc);
  cells.SetBooleanCell(MakeCellKey(3, 0), 15, 1);
  cells.SetErrorCell(MakeCellKey(4, 0), 15, ceDiv0);
  cells.SetFormulaCell(MakeCellKey(5, 0), 15, ckNumberFormula, tokens);
  cells.SetFormulaCell(MakeCellKey(6, 0), 15, ckStringFormula, tokens);
  cells.SetFormulaCell(MakeCellKey(7, 0), 15, ckBooleanFormula, tokens);
  cells.SetFormulaCell(MakeCellKey(8, 0), 15, ckErrorFormula, tokens);
  cells.SetArrayFormulaCell(MakeCellKey(9, 0), 15, tokens, array, arrayResult);
  const TCellKind kinds[] = {ckBlank,        ckFloat,         ckString,        ckBoolean,
                             ckError,        ckNumberFormula, ckStringFormula, ckBooleanFormula,
                             ckErrorFormula, ckArrayFormula};
  cells.FindCell(6, 0).SetStringResult(u"text result");
  // Giving the float cell a bold font creates a user format. Its index is read afterwards, because
  // the cell's XF changes with the call.
  cells.FindCell(1, 0).SetFontStyle({xfsBold});
  const int boldXF = cells.FindCell(1, 0).XFIndex();
  // Copies into another storage of the same formats, and within this one.
  TCellStorage other(formats);
  for (int col = 0; col < 10; ++col) {
    EXPECT_EQ(cells.FindCell(col, 0).CellKind(), kinds[col]);
    // Each cell of row 0 is copied to row 5 twice: once into `other`, which shares `formats`, and
    // once into this same storage. So every original ends up with two copies.
    for (TCellStorage* target : {&other, &cells}) {
      TCell copy = target->SetCell(MakeCellKey(col, 5), cells.FindCell(col, 0));
      TCell original = cells.FindCell(col, 0);
      EXPECT_EQ(copy.CellKind(), kinds[col]);
      EXPECT_EQ(copy.Key(), MakeCellKey(col, 5));
      EXPECT_EQ(copy.XFIndex(), original.XFIndex());
      // A copy is a separate cell with the same kind and XF, not the original under another key.
      EXPECT_NE(copy, original);
    }
  }
  // Copies hold their own data and their own use of the format.
  EXPECT_EQ(other.FindCell(1, 5).FloatValue(), 2.5);
  // The bold format has three users: the original at (1, 0) and its copies at (1, 5) in both
  // storages. Deleting the copy in `other` leaves 2.
  EXPECT_EQ(formats.FormatAt(boldXF)->UsageCount(), 3);
  other.DeleteCell(MakeCellKey(1, 5));
  EXPECT_EQ(formats.FormatAt(boldXF)->UsageCount(), 2);
  // The string result is copied, not shared. Changing it in `other` leaves the original and this
  // storage's copy as they were.
  other.FindCell(6, 5).SetStringResult(u"changed");
  EXPECT_EQ(cells.FindCell(6, 0).StringResult(), u"text result");
  EXPECT_EQ(cells.FindCell(6, 5).StringResult(), u"text result");
  EXPECT_EQ(cells.FindCell(6, 5).Tokens()[0], 0x1E);
  TCell arr = cells.FindCell(9, 5);
  EXPECT_EQ(arr.ArrayBody()[3], 4);
  EXPECT_EQ(arr.ArrayResult()[7], 0xAB);
  EXPECT_EQ(arr.Tokens().size(), 3u);
  // A string cell's copy adds a reference to its entry; destroying cells leaves the count.
  EXPECT_EQ(abc->RefCount(), 3);
  EXPECT_EQ(cells.FindCell(2, 0).Text(), u"abc");
  // Clearing `other` leaves the entry's count at 3. The format count stays at 2, since the bold
  // copy in `other` was already deleted above.
  other.ClearCells();
  EXPECT_EQ(abc->RefCount(), 3);
  EXPECT_EQ(formats.FormatAt(boldXF)->UsageCount(), 2);
  // Reading a value of another kind raises.
  EXPECT_THROW(cells.FindCell(2, 0).FloatValue(), EXLSError);
  EXPECT_THROW(cells.FindCell(1, 0).Tokens(), EXLSError);
  EXPECT_THROW(cells.FindCell(5, 0).ArrayBody(), EXLSError);
  EXPECT_THROW(cells.SetFormulaCell(0, 15, ckFloat, tokens), EXLSError);
  // An XF index beyond the list becomes 15.
  EXPECT_EQ(Float(0, 1, 1, 999).XFIndex(), 15);
}

TEST_F(CellStorageTest, ValuesAndExtraData) {
  // Numbers that are exact RK values stay in the slot; the others in the table of doubles: both
  // come back bit for bit.
  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            2.5,
                            0.07,
                            0.29,
                            123.45,
                            1e300,
                            -1e-300,
                            1e9,
                            -5e8,
                            536870911,
                            0.1,
                            3.14159,
                            1.0 / 3,
                            5368709.12,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  int col = 0;
  // One value per column of row 3. `-0.0`, infinity and NaN are among them, and so are values both
  // inside and outside the RK range.
  for (double v : numbers) Float(col++, 3, v);
  col = 0;
  for (double v : numbers) {
    const double back = cells.FindCell(col++, 3).FloatValue();
    // The values are compared with `memcmp` rather than `==`, so that NaN (never equal to itself)
    // and the sign of `-0.0` are checked bit for bit.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
  }
  const uint8_t tokens[] = {0x20, 1, 2, 3, 4, 5, 6, 7};
  const uint8_t extra[] = {9, 8, 7};
  const uint8_t body[] = {0xA0, 0xA1};
  const uint8_t result[kFormulaResultSize] = {1, 0, 1, 0, 0, 0, 0xFF, 0xFF};
  // The trailing `extra` bytes are stored apart from the tokens. Replacing them with
  // `SetExtraData` leaves the tokens as they were, as the next checks show.
  TCell f = cells.SetArrayFormulaCell(MakeCellKey(0, 4), 15, tokens, body, result, extra);
  EXPECT_EQ(std::vector<uint8_t>(f.ExtraData().begin(), f.ExtraData().end()),
            (std::vector<uint8_t>{9, 8, 7}));
  f.SetExtraData(body);
  EXPECT_EQ(std::vector<uint8_t>(f.Tokens().begin(), f.Tokens().end()),
            std::vector<uint8_t>(std::begin(tokens), std::end(tokens)));
  EXPECT_EQ(std::vector<uint8_t>(f.ExtraData().begin(), f.ExtraData().end()),
            (std::vector<uint8_t>{0xA0, 0xA1}));
  EXPECT_EQ(std::vector<uint8_t>(f.ArrayBody().begin(), f.ArrayBody().end()),
            (std::vector<uint8_t>{0xA0, 0xA1}));
  f.SetResultText(u"cached");
  EXPECT_EQ(cells.FindCell(0, 4).ResultText(), u"cached");
  TCell n = cells.SetFormulaCell(MakeCellKey(1, 4), 15, ckNumberFormula, tokens);
  n.SetNumberResult(-7.25);
  EXPECT_EQ(cells.FindCell(1, 4).NumberResult(), -7.25);
  // A formula with no tokens is accepted, and it still holds a cached error result.
  TCell e = cells.SetFormulaCell(MakeCellKey(2, 4), 15, ckErrorFormula, {});
  e.SetErrorResult(ceRef);
  EXPECT_EQ(cells.FindCell(2, 4).ErrorResult(), ceRef);
  EXPECT_TRUE(cells.FindCell(2, 4).Tokens().empty());
}

TEST_F(CellStorageTest, StoreFindReplaceDelete) {
  TCell text = cells.SetStringCell(MakeCellKey(1, 1), 15, sst.AddString(u"x"));
  // Setting a border gives the string cell a user format. `xf` records that format's index.
  text.SetBorderTopStyle(cbsThin);
  const int xf = text.XFIndex();
  EXPECT_EQ(cells.FindCell(1, 1)->CellKind(), ckString);
  // The number that replaces the string keeps the string's format.
  Float(1, 1, 42);
  TCell number = cells.FindCell(1, 1);
  ASSERT_EQ(number->CellKind(), ckFloat);
  EXPECT_EQ(number->XFIndex(), xf);
  EXPECT_EQ(formats.FormatAt(xf)->UsageCount(), 1);
  // Storing the cell that is already there leaves it untouched.
  cells.SetCell(MakeCellKey(1, 1), number);
  EXPECT_EQ(cells.FindCell(1, 1), number);
  EXPECT_EQ(number.FloatValue(), 42);
  EXPECT_EQ(formats.FormatAt(xf)->UsageCount(), 1);
  // Delete, then find: none; the emptied storage has the dimensions 0, 0, 0, 0.
  cells.SetCell(MakeCellKey(1, 1), nullptr);
  EXPECT_EQ(cells.FindCell(1, 1), nullptr);
  EXPECT_EQ(formats.Count(), 21) << "the last user released the user format";
  cells.CalcDimensions();
  // The four dimensions are never negative here, so a sum of 0 means all four are 0.
  EXPECT_EQ(cells.FirstCol() + cells.LastCol() + cells.FirstRow() + cells.LastRow(), 0);
  // Keys outside the sheet, and cells of another format list, are refused.
  EXPECT_EQ(cells.FindCell(0x01000000u), nullptr);
  EXPECT_THROW(cells.SetFloatCell(0x01000000u, 15, 1), EXLSError);
  TXFonts otherFonts;
  otherFonts.AddDefaultFonts();
  TCellFormats otherFormats(otherFonts);
  otherFormats.ResetFormats();
  TCellStorage foreign(otherFormats);
  // A cell from a storage over another format list is refused. The count of 0 shows nothing was
  // stored before the throw.
  EXPECT_THROW(cells.SetCell(0, foreign.SetFloatCell(0, 15, 1)), EXLSError);
  EXPECT_EQ(cells.Count(), 0u);
}

TEST_F(CellStorageTest, DeletedFormatsRenumberTheCells) {
  // Three user formats; releasing the middle one moves the third down, and cells follow.
  TCell a = Float(0, 0, 1);
  a.SetFillPattern(fpPattern1);
  TCell b = Float(1, 0, 2);
  b.SetFillPattern(fpPattern2);
  TCell c = Float(2, 0, 3);
  c.SetFillPattern(fpPattern3);
  TCell d = Float(3, 9, 4);
  d.SetFillPattern(fpPattern3);
  ASSERT_EQ(formats.Count(), 24);
  TCellStorage other(formats);
  // The second storage uses format 23 directly, so it must be renumbered along with `cells` when
  // the list shifts.
  other.SetFloatCell(MakeCellKey(5, 5), 23, 5);
  // Deleting b frees format 22, and format 23 moves down to 22. Its users c, d and the cell in
  // `other` give the usage count of 3.
  cells.DeleteCell(MakeCellKey(1, 0));
  EXPECT_EQ(formats.Count(), 23);
  EXPECT_EQ(cells.FindCell(0, 0).FillPattern(), fpPattern1);
  EXPECT_EQ(cells.FindCell(2, 0).XFIndex(), 22);
  EXPECT_EQ(cells.FindCell(2, 0).FillPattern(), fpPattern3);
  EXPECT_EQ(cells.FindCell(3, 9).FillPattern(), fpPattern3);
  EXPECT_EQ(other.FindCell(5, 5).FillPattern(), fpPattern3) << "every storage of the list";
  EXPECT_EQ(formats.FormatAt(22)->UsageCount(), 3);
  // A cell whose format changes back to a shared one gives up its user format.
  cells.FindCell(0, 0).SetFillPattern(fpPattern3);
  EXPECT_EQ(formats.Count(), 22);
  EXPECT_EQ(cells.FindCell(0, 0).XFIndex(), 21);
  EXPECT_EQ(formats.FormatAt(21)->UsageCount(), 4);
  // Clearing `cells` releases three uses, so only `other`'s cell still holds format 21.
  cells.ClearCells();
  EXPECT_EQ(formats.FormatAt(21)->UsageCount(), 1);
  EXPECT_EQ(other.FindCell(5, 5).XFIndex(), 21);
}

TEST_F(CellStorageTest, ClearForgetsEveryCell) {
  Float(7, 7, 1);
  ASSERT_NE(cells.FindCell(7, 7), nullptr);
  cells.ClearCells();
  EXPECT_EQ(cells.FindCell(7, 7), nullptr);
  EXPECT_EQ(cells.Count(), 0u);
  // After a clear, a new walk yields nothing. The storage still accepts cells at the same key
  // afterwards.
  cells.BeginIterate();
  EXPECT_EQ(cells.NextCell(), nullptr);
  Float(7, 7, 2);
  EXPECT_EQ(cells.FindCell(7, 7).FloatValue(), 2);
}

TEST_F(CellStorageTest, RowMajorWalkAndDimensions) {
  // The cells are stored out of order, and row 65535 and column 255 test the edges of the sheet.
  Float(0, 65535, 4);
  Float(3, 1, 3);
  Float(255, 0, 2);
  Float(0, 0, 1);
  EXPECT_EQ(Walk(), (std::vector<std::pair<int, int>>{{0, 0}, {255, 0}, {3, 1}, {0, 65535}}));
  EXPECT_EQ(cells.NextCell(), nullptr) << "stays at the end";
  cells.CalcDimensions();
  EXPECT_EQ(cells.FirstCol(), 0);
  EXPECT_EQ(cells.LastCol(), 255);
  EXPECT_EQ(cells.FirstRow(), 0);
  EXPECT_EQ(cells.LastRow(), 65535);
  // After (17, 300) is added and the three edge cells are deleted, `CalcDimensions` must shrink to
  // the cells left: columns 3 to 17 and rows 1 to 300.
  Float(17, 300, 5);
  cells.SetCell(MakeCellKey(0, 0), nullptr);
  cells.SetCell(MakeCellKey(255, 0), nullptr);
  cells.SetCell(MakeCellKey(0, 65535), nullptr);
  cells.CalcDimensions();
  EXPECT_EQ(cells.FirstCol(), 3);
  EXPECT_EQ(cells.LastCol(), 17);
  EXPECT_EQ(cells.FirstRow(), 1);
  EXPECT_EQ(cells.LastRow(), 300);
}

TEST_F(CellStorageTest, OrderHoldsWhateverTheOrderOfStoring) {
  // Row-major, column-major, descending and scattered stores all walk in row-major order and
  // find every value; rows that grow away from the end of the arena move and get compacted.
  std::vector<std::pair<int, int>> expected;
  // 300 rows of 40 columns, 12000 cells, listed in row-major order.
  for (int r = 0; r < 300; ++r)
    for (int c = 0; c < 40; ++c) expected.emplace_back(c, r);
  for (int order = 0; order < 4; ++order) {
    cells.ClearCells();
    std::vector<std::pair<int, int>> put = expected;
    // `stable_sort` on (column, row) pairs orders by column first, which gives column-major order.
    // Order 3 swaps each position with `(i * 7919) % size` to scatter the stores.
    if (order == 1)
      std::stable_sort(put.begin(), put.end());  // column-major
    else if (order == 2)
      std::reverse(put.begin(), put.end());
    else if (order == 3)
      for (size_t i = 0; i < put.size(); ++i) std::swap(put[i], put[(i * 7919) % put.size()]);
    // Each value encodes its cell, for example (5, 2) gives 2005.125. 0.125 is exact in binary, so
    // the exact `ASSERT_EQ` below holds.
    for (auto [c, r] : put) Float(c, r, r * 1000.0 + c + 0.125);
    EXPECT_EQ(Walk(), expected) << "order " << order;
    EXPECT_EQ(cells.Count(), expected.size());
    for (auto [c, r] : expected)
      ASSERT_EQ(cells.FindCell(c, r).FloatValue(), r * 1000.0 + c + 0.125);
    // Every other cell removed and put back: still in order.
    for (auto [c, r] : expected)
      if ((c + r) % 2) cells.DeleteCell(MakeCellKey(c, r));
    for (auto [c, r] : expected)
      if ((c + r) % 2) Float(c, r, r * 1000.0 + c + 0.125);
    EXPECT_EQ(Walk(), expected) << "order " << order;
  }
}

TEST_F(CellStorageTest, BlankRuns) {
  // A run of blanks in columns 250 to 255 of row 9. The next cell, in row 10, is a float.
  for (int c = 250; c <= 255; ++c) Blank(c, 9);
  Float(0, 10, 1);
  cells.BeginIterate();
  TCell first = cells.NextCell();
  ASSERT_EQ(first->Col(), 250);
  int run = 0;
  // `NextBlankInRow` yields the blanks that follow the current one in adjacent columns of the same
  // row, and gives null at the run's end. The following `NextCell` continues after the run.
  while (TCell b = cells.NextBlankInRow()) {
    EXPECT_EQ(b->Col(), 251 + run);
    ++run;
  }
  EXPECT_EQ(run, 5) << "the run ends at column 255";
  TCell next = cells.NextCell();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Row(), 10);

  // A gap, a non-blank cell, and a run across the 16-column block boundary.
  cells.ClearCells();
  // Columns 14, 15 and 16 are adjacent across the block boundary. 17 is empty, so the run stops at
  // 16. Column 18 is followed by the float at 19, so no run follows it.
  for (int c : {14, 15, 16, 18}) Blank(c, 0);
  Float(19, 0, 1);
  Blank(20, 0);
  cells.BeginIterate();
  ASSERT_EQ(cells.NextCell()->Col(), 14);
  EXPECT_EQ(cells.NextBlankInRow()->Col(), 15);
  EXPECT_EQ(cells.NextBlankInRow()->Col(), 16);
  EXPECT_EQ(cells.NextBlankInRow(), nullptr);
  ASSERT_EQ(cells.NextCell()->Col(), 18);
  EXPECT_EQ(cells.NextBlankInRow(), nullptr);
  EXPECT_EQ(cells.NextCell()->Col(), 19);
  EXPECT_EQ(cells.NextCell()->Col(), 20);
  EXPECT_EQ(cells.NextCell(), nullptr);
}

Bytes ColInfo(int first, int last, int width, int xf, int options) {
  ByteWriter w;
  // Six 16-bit fields: first, last, width, XF, options and a zero, 12 bytes in all. The 9-byte
  // body below is refused.
  for (int v : {first, last, width, xf, options, 0}) w.U16(static_cast<uint16_t>(v));
  return w.Buffer();
}

TEST_F(CellStorageTest, ColumnInfo) {
  TXLSColumns columns(formats);
  columns.ReadColInfo(ColInfo(2, 3, 3000, 15, 0x0000));
  columns.ReadColInfo(ColInfo(4, 4, 3000, 15, 0x0002));  // user-set only differs
  columns.ReadColInfo(ColInfo(5, 5, 3000, 15, 0x0001));
  // Options 0x1000 | (3 << 8) is 0x1300. The test shows it reads as outline level 3 and collapsed,
  // and it is written back unchanged.
  columns.ReadColInfo(ColInfo(250, 300, 100, 20, 0x1000 | (3 << 8)));
  columns.ReadColInfo(ColInfo(9, 8, 100, 15, 0));  // last below first: nothing
  EXPECT_EQ(columns.ColumnAt(8), nullptr);
  ASSERT_NE(columns.ColumnAt(255), nullptr);
  EXPECT_EQ(columns.ColumnAt(255)->OutlineLevel, 3);
  EXPECT_TRUE(columns.ColumnAt(255)->Collapsed);
  EXPECT_EQ(columns.ColumnAt(255)->XFIndex(), 20);
  EXPECT_TRUE(columns.ColumnAt(4)->UserSet);
  // Unchanged columns come back as the records read, ranges beyond column 255 included.
  const auto recs = columns.ColInfoRecords();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0], ColInfo(2, 3, 3000, 15, 0x0000));
  EXPECT_EQ(recs[1], ColInfo(4, 4, 3000, 15, 0x0002));
  EXPECT_EQ(recs[2], ColInfo(5, 5, 3000, 15, 0x0001));
  EXPECT_EQ(recs[3], ColInfo(250, 300, 100, 20, 0x1300));
  // The refused clear must throw `EXLSError` with exactly this message. `FAIL()` is reached only
  // if no exception is thrown.
  try {
    columns.ClearColumns(3, 256);
    FAIL();
  } catch (const EXLSError& e) {
    EXPECT_STREQ(e.what(), "Invalid columns");
  }
  EXPECT_THROW(columns.ClearColumns(5, 4), EXLSError);
  EXPECT_NE(columns.ColumnAt(3), nullptr) << "a refused clear frees nothing";
  columns.ClearColumns();
  EXPECT_TRUE(columns.ColInfoRecords().empty());
  EXPECT_THROW(columns.ReadColInfo(Bytes(9, 0)), EXLSError);
}

Bytes RowRecord(int row, int first, int last1, int height, int options, int xf) {
  ByteWriter w;
  // Eight 16-bit fields: row, first column, last column plus one, height, two zeros, options and
  // XF. That puts options at offset 12 and XF at 14.
  for (int v : {row, first, last1, height, 0, 0, options, xf}) w.U16(static_cast<uint16_t>(v));
  return w.Buffer();
}

TEST_F(CellStorageTest, RowRecords) {
  TXLSRows rows(formats);
  // Option 0x0100 without bit 7 (0x0080) makes the row ignore its XF of 20 and use 15. It is
  // written back with 15.
  rows.AddRowRecord(RowRecord(9, 0, 5, 300, 0x0100, 20));  // XF ignored without bit 7
  // XF 0xF000 | 20 reads as 20, and the high bits are not kept when the row is written.
  rows.AddRowRecord(RowRecord(2, 1, 4, 255, 0x0180, 0xF000 | 20));
  rows.AddRowRecord(RowRecord(5, 0, 1, 255, 0x0000, 15));
  // After sorting, `FindRow` gives a row's position, not its number. Rows 2, 5 and 9 sit at 0, 1
  // and 2, and missing or out-of-range rows give -1.
  rows.SortRows();
  EXPECT_EQ(rows.FindRow(2), 0);
  EXPECT_EQ(rows.FindRow(9), 2);
  EXPECT_EQ(rows.FindRow(3), -1);
  EXPECT_EQ(rows.FindRow(70000), -1);
  EXPECT_EQ(rows.FindRow(-1), -1);
  EXPECT_EQ(rows.RowAt(9)->XFIndex(), 15);
  EXPECT_EQ(rows.RowAt(2)->XFIndex(), 20);
  uint8_t body[kRowRecordSize];
  rows.FillRowRecord(2, body);
  EXPECT_EQ(Bytes(body, body + kRowRecordSize), RowRecord(9, 0, 5, 300, 0x0100, 15));
  rows.FillRowRecord(0, body);
  EXPECT_EQ(Bytes(body, body + kRowRecordSize), RowRecord(2, 1, 4, 255, 0x0180, 20));
  // A row given a format of its own is written with bit 7.
  rows.RowAt(5)->SetFillPattern(fpPattern1);
  rows.FillRowRecord(1, body);
  EXPECT_EQ(GetU16(body + 12), 0x0080);
  EXPECT_EQ(GetU16(body + 14), rows.RowAt(5)->XFIndex());
  // A row added with an XF gets bit 7. Row 3 lands between rows 2 and 5 at position 1, so the sort
  // order is kept.
  EXPECT_EQ(rows.AddRow(3, 20)->Options, 0x0080);
  EXPECT_EQ(rows.FindRow(3), 1);
  EXPECT_THROW(rows.AddRowRecord(Bytes(15, 0)), EXLSError);
}

TEST_F(CellStorageTest, ColumnAndRowFormatsPushOntoTheirCells) {
  // `columns` and `rows` are given `apply`, which pushes their format changes onto the matching
  // cells of `cells`.
  TApplyFormat apply(formats, cells);
  TXLSColumns columns(formats, &apply);
  TXLSRows rows(formats, &apply);
  Float(2, 0, 1);
  Float(2, 40000, 2);
  Float(3, 0, 3);
  Float(0, 7, 4);
  Float(200, 7, 5);
  // Only the cells of column 2, at rows 0 and 40000, take the red format. The column and those two
  // cells give a usage count of 3, and column 3's cell keeps 15.
  columns.AddColumn(2)->SetFillPatternForeColor(xcRed);
  const int red = columns.ColumnAt(2)->XFIndex();
  EXPECT_EQ(cells.FindCell(2, 0)->XFIndex(), red);
  EXPECT_EQ(cells.FindCell(2, 40000)->XFIndex(), red);
  EXPECT_EQ(cells.FindCell(3, 0)->XFIndex(), 15);
  EXPECT_EQ(formats.FormatAt(red)->UsageCount(), 3);
  // The italic row format reaches both cells of row 7. The cell at (2, 0) is outside row 7 and
  // keeps the red column format.
  rows.AddRow(7)->SetFontStyle({xfsItalic});
  const int italic = rows.RowAt(7)->XFIndex();
  EXPECT_EQ(cells.FindCell(0, 7)->XFIndex(), italic);
  EXPECT_EQ(cells.FindCell(200, 7)->XFIndex(), italic);
  EXPECT_EQ(cells.FindCell(2, 0)->XFIndex(), red);
  // Setting a value the column already has changes nothing and notifies nobody.
  cells.FindCell(2, 0)->SetIndent(1);
  columns.ColumnAt(2)->SetFillPatternForeColor(xcRed);
  EXPECT_EQ(cells.FindCell(2, 0)->Indent(), 1);
}

}  // namespace
}  // namespace xls
