// Cell areas: intersection, subtraction, clipping, shifting, copying and moving, as tables of
// areas before and after.
#include "extras/cell_areas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"

namespace xls {
namespace {

// "A1:C3 B2" style texts of the areas in order (a one-cell area as "B2").
std::string Text(const TCellAreas& areas) {
  std::string s;
  for (const TCellArea& a : areas) {
    if (!s.empty()) s += ' ';
    // A one-cell area prints as a single reference, so Areas can parse it back; the UTF-8
    // conversion lets results compare against the narrow texts in the case table.
    s += Utf16ToUtf8(a.Col1 == a.Col2 && a.Row1 == a.Row2
                         ? CellRefText(a.Col1, a.Row1)
                         : AreaRefText(a.Col1, a.Row1, a.Col2, a.Row2));
  }
  return s;
}

// The reverse of Text: splits on single spaces and adds one area per piece in order, so "A1:C3 E5"
// gives two areas and an empty text gives none.
TCellAreas Areas(const std::string& text) {
  TCellAreas areas;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    // The last piece has no space after it; setting pos to end + 1 then passes the text's size and
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(pos, end - pos);
    TCellRef first, last;
    // A piece that is not an area must be one cell, whose area has equal corners; anything else
    // fails the test and shows the piece.
    if (!ParseAreaRef(one, first, last)) {
      EXPECT_TRUE(ParseCellRef(one, first)) << one;
      last = first;
    }
    areas.Add(first.Col, first.Row, last.Col, last.Row);
    pos = end + 1;
  }
  return areas;
}

// before and after are texts in the form Areas reads and Text writes; op runs on the areas parsed
// from before.
struct TAreaCase {
  const char* what;
  const char* before;
  std::function<void(TCellAreas&)> op;
  const char* after;
};

TEST(CellAreasTest, OperationsGiveTheExpectedAreas) {
  // Text keeps the areas' order, so each after text also checks the order an operation leaves,
  // such as above, below, left, right for a cut-out cell.
  const std::vector<TAreaCase> cases = {
      {"subtracting B2 from A1:C3 leaves above, below, left and right", "A1:C3",
       [](TCellAreas& a) { a.Subtract(1, 1, 1, 1); }, "A1:C1 A3:C3 A2 C2"},
      {"subtracting a rectangle that misses changes nothing", "A1:C3 E5",
       [](TCellAreas& a) { a.Subtract(10, 10, 12, 12); }, "A1:C3 E5"},
      {"subtracting a covering rectangle removes the area", "B2:C3 E5",
       [](TCellAreas& a) { a.Subtract(0, 0, 3, 3); }, "E5"},
      {"subtracting the left columns leaves the right ones", "A1:D2",
       [](TCellAreas& a) { a.Subtract(0, 0, 1, 5); }, "C1:D2"},
      {"subtracting the top rows leaves the rows below", "A1:B4",
       [](TCellAreas& a) { a.Subtract(0, 0, 5, 1); }, "A3:B4"},
      {"subtracting a rectangle given by reversed corners", "A1:C3",
       [](TCellAreas& a) {
         // Removing B2 (column 1, row 1) first, then the reversed corners (2,2)-(0,2), which cover
         // columns 0 to 2 of row 2, that is A3:C3, leaves A1:C1 A2 C2.
         a.Subtract(1, 1, 1, 1);
         a.Subtract(2, 2, 0, 2);
       },
       "A1:C1 A2 C2"},
      {"clipping cuts to the rectangle and drops areas outside", "A1:C3 E5:F6 H8",
       [](TCellAreas& a) { a.Clip(1, 1, 4, 4); }, "B2:C3 E5"},
      {"offset shifts every area", "A1:B2 C3", [](TCellAreas& a) { a.Offset(2, 3); }, "C4:D5 E6"},
      {"offset past the first column deletes the area", "A1:B2",
       [](TCellAreas& a) { a.Offset(-5, 0); }, ""},
      {"offset past the last column clamps the area", "IU1:IV1",
       [](TCellAreas& a) { a.Offset(1, 0); }, "IV1"},
      {"offset past the first row clamps a tall area", "A2:A10",
       [](TCellAreas& a) { a.Offset(0, -5); }, "A1:A5"},
      {"offset past the last row deletes the area", "A65535:B65536",
       [](TCellAreas& a) { a.Offset(0, 2); }, ""},
      {"copy adds the part at the destination", "A1:B2",
       [](TCellAreas& a) { a.Copy(0, 0, 1, 1, 3, 3); }, "A1:B2 D4:E5"},
      {"copy of a part already held changes nothing", "A1:D4",
       [](TCellAreas& a) { a.Copy(0, 0, 0, 0, 1, 1); }, "A1:D4"},
      {"copy under an area of the same columns widens it", "A1:B2",
       [](TCellAreas& a) { a.Copy(0, 0, 1, 1, 0, 2); }, "A1:B4"},
      {"copy beside an area of the same rows widens it", "A1:B2",
       [](TCellAreas& a) { a.Copy(0, 0, 1, 1, 2, 0); }, "A1:D2"},
      {"copy over part of another area cuts it out of that area", "A1:A2 C2:D2",
       [](TCellAreas& a) { a.Copy(0, 0, 0, 1, 2, 0); }, "A1:A2 D2 C1:C2"},
      {"copy takes only the part inside the source", "A1:C3",
       [](TCellAreas& a) { a.Copy(1, 1, 5, 5, 10, 10); }, "A1:C3 K11:L12"},
      {"copy that leaves the sheet is dropped", "A1:B2",
       [](TCellAreas& a) { a.Copy(0, 0, 1, 1, 255, 0); }, "A1:B2 IV1:IV2"},
      {"move leaves the source empty", "A1:B2 G7", [](TCellAreas& a) { a.Move(0, 0, 1, 1, 3, 3); },
       "G7 D4:E5"},
      {"move onto an area takes its place", "A1:B2 E5",
       [](TCellAreas& a) { a.Move(0, 0, 1, 1, 3, 3); }, "D4:E5"},
      {"move of part of an area splits it", "A1:A4",
       [](TCellAreas& a) { a.Move(0, 0, 0, 1, 2, 0); }, "A3:A4 C1:C2"},
      {"normalize swaps reversed corners", "",
       [](TCellAreas& a) {
         // Setting the fields of the item directly gives corners out of order, which Normalize
         // turns from (3,4)-(1,2) into (1,2)-(3,4), that is B3:D5.
         TCellArea& x = a.Add();
         x.Col1 = 3, x.Row1 = 4, x.Col2 = 1, x.Row2 = 2;
         a.Normalize();
       },
       "B3:D5"},
      {"an empty item is A1", "", [](TCellAreas& a) { a.Add(); }, "A1"},
  };
  for (const TAreaCase& c : cases) {
    // Each case starts from its own freshly parsed areas.
    TCellAreas areas = Areas(c.before);
    c.op(areas);
    EXPECT_EQ(Text(areas), c.after) << c.what;
  }
}

TEST(CellAreasTest, IntersectsBoundsAndLookups) {
  // In zero-based columns and rows, B2:C3 is (1,1)-(2,2) and F10 is (5,9)-(5,9).
  const TCellAreas areas = Areas("B2:C3 F10");
  struct {
    int c1, r1, c2, r2;
    bool hit;
  } const rects[] = {
      {0, 0, 0, 0, false}, {0, 0, 1, 1, true},   {3, 3, 4, 8, false},
      {5, 9, 5, 9, true},  {2, 0, 2, 100, true}, {6, 0, 255, 65535, false},
  };
  // A rectangle hits when it shares at least one cell: (0,0)-(1,1) shares only B2, while
  // (3,3)-(4,8) lies between the two areas.
  for (const auto& r : rects)
    EXPECT_EQ(areas.Intersects(r.c1, r.r1, r.c2, r.r2), r.hit) << r.c1 << "," << r.r1;
  ASSERT_TRUE(areas.Bounds().has_value());
  // The bounds span both areas: columns 1 to 5 and rows 1 to 9; no areas give no bounds.
  EXPECT_EQ(*areas.Bounds(), (TCellArea{1, 1, 5, 9}));
  EXPECT_FALSE(TCellAreas().Bounds().has_value());
  // IndexOf gives the index of the area holding the cell, or -1 when none does, as for E5 at
  // (4,4).
  EXPECT_EQ(areas.IndexOf(2, 2), 0);
  EXPECT_EQ(areas.IndexOf(5, 9), 1);
  EXPECT_EQ(areas.IndexOf(4, 4), -1);
  EXPECT_EQ(Intersection({0, 0, 3, 3}, {2, 2, 5, 5}), (TCellArea{2, 2, 3, 3}));
  // Columns 0 to 1 and 2 to 3 only touch, so the intersection is empty.
  EXPECT_FALSE(Intersection({0, 0, 1, 1}, {2, 0, 3, 1}).has_value());
}

TEST(CellAreasTest, CornersOutsideTheSheetAndBadPositionsRaise) {
  TCellAreas areas;
  // Columns run from 0 to 255 and rows from 0 to 65535; a corner outside raises.
  EXPECT_THROW(areas.Add(0, 0, 256, 0), EXLSError);
  EXPECT_THROW(areas.Add(-1, 0, 0, 0), EXLSError);
  EXPECT_THROW(areas.Add(0, 0, 0, 65536), EXLSError);
  EXPECT_THROW(areas.Subtract(0, -1, 0, 0), EXLSError);
  // A call that raised has added no area.
  EXPECT_EQ(areas.Count(), 0u);
  areas.Add(255, 65535, 0, 0);  // reversed corners are put in order
  EXPECT_EQ(areas[0], (TCellArea{0, 0, 255, 65535}));
  // Only index 0 exists, so index 1 raises for both Item and Delete.
  EXPECT_THROW(areas.Item(1), EXLSError);
  EXPECT_THROW(areas.Delete(1), EXLSError);
  areas.Delete(0);
  EXPECT_TRUE(areas.Empty());
}

}  // namespace
}  // namespace xls
