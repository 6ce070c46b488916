// Record groups: the records a kind declares after it (a FORMULA's SHRFMLA, ARRAY, TABLE and
// STRING; a PANE's SELECTIONs; a drawing's OBJ and TXO with their CONTINUE records) are read with
// it, and those its codec does not take stay records of their own kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "biff/biff_test_support.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using test::TBiffBuilder;
using test::TRec;

// The records of the workbook stream a write gives.
std::vector<TRec> Rewrite(TXLSWorkbook& wb) {
  TMemoryStream target;
  wb.WriteStream(&target);
  return test::FileRecords(target.Data());
}

// The records of the written stream from the first of the id on, as many as the expected ones.
std::vector<TRec> RunFrom(const std::vector<TRec>& recs, uint16_t id, size_t n) {
  auto at = std::find_if(recs.begin(), recs.end(), [id](const TRec& r) { return r.Id == id; });
  std::vector<TRec> out;
  for (; at != recs.end() && out.size() < n; ++at) out.push_back(*at);
  return out;
}

// A one-sheet BIFF8 workbook whose sheet holds the records sheet() adds.
template <class F>
Bytes OneSheet(F&& sheet) {
  TBiffBuilder b;
  b.Globals({u"Sheet1"});
  b.Bof(BOFTYPE_WORKSHEET);
  sheet(b);
  b.Eof();
  return b.Data();
}

const Bytes kNumberResult = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0
const Bytes kStringResult = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};  // text in STRING
const Bytes kIntToken = {0x1E, 0x07, 0x00};                  // =7
const Bytes kStringBody = {3, 0, 0, 'a', 'b', 'c'};          // "abc"
const Bytes kTableBody = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};

TEST(RecordGroups, FollowersTheFormulaDoesNotTakeStayRecordsOfTheirOwn) {
  // A number formula followed by a STRING (its result is no text) and a TABLE: neither belongs
  // to the cell, both are kept and written back.
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, OneSheet([](TBiffBuilder& b) {
                          b.Rec(BIFFRECID_FORMULA,
                                test::FormulaBody(0, 0, kNumberResult, 0, kIntToken));
                          b.Rec(BIFFRECID_STRING, kStringBody);
                          b.Rec(BIFFRECID_TABLE, kTableBody);
                        }));
  const TCell cell = wb.Sheets()[0].CellAt(0, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell.NumberResult(), 1.0);
  const auto recs = Rewrite(wb);
  EXPECT_EQ(RunFrom(recs, BIFFRECID_STRING, 1),
            std::vector<TRec>({{BIFFRECID_STRING, kStringBody}}));
  EXPECT_EQ(RunFrom(recs, BIFFRECID_TABLE, 1), std::vector<TRec>({{BIFFRECID_TABLE, kTableBody}}));
}

TEST(RecordGroups, TextFormulaTakesItsStringAndRefusesAStraySharedFormula) {
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, OneSheet([](TBiffBuilder& b) {
                          b.Rec(BIFFRECID_FORMULA,
                                test::FormulaBody(0, 0, kStringResult, 0, kIntToken));
                          b.Rec(BIFFRECID_STRING, kStringBody);
                        }));
  EXPECT_EQ(wb.Sheets()[0].CellAt(0, 0).StringResult(), u"abc");
  // No STRING, and a SHRFMLA where it should be: the file is damaged.
  TXLSWorkbook bad;
  const std::string error = test::ErrorOf([&bad] {
    test::ReadStreamBytes(bad, OneSheet([](TBiffBuilder& b) {
                            b.Rec(BIFFRECID_FORMULA,
                                  test::FormulaBody(0, 0, kStringResult, 0, kIntToken));
                            b.Rec(BIFFRECID_SHRFMLA, Bytes(10, 0));
                          }));
  });
  EXPECT_NE(error.find("Unxepected SHRFMLA"), std::string::npos) << error;
}

Bytes PaneBody() {
  ByteWriter w;
  w.U16(0);  // split column
  w.U16(2);  // split row
  w.U16(2);  // top row
  w.U16(0);  // left column
  w.U8(2);   // active pane
  w.U8(0);
  return std::move(w.Buffer());
}

Bytes SelectionBody(uint8_t pane, uint16_t row) {
  ByteWriter w;
  w.U8(pane);
  w.U16(row);
  w.U16(0);
  w.U16(0);
  w.U16(1);
  w.U16(row);
  w.U16(row);
  w.U8(0);
  w.U8(0);
  return std::move(w.Buffer());
}

TEST(RecordGroups, PaneTakesTheSelectionsAfterItAndStandsWithoutThem) {
  const Bytes window2(18, 0);
  struct TCase {
    const char* name;
    std::vector<Bytes> selections;
  };
  for (const TCase& c :
       {TCase{"none", {}}, TCase{"two", {SelectionBody(3, 0), SelectionBody(2, 5)}}}) {
    TXLSWorkbook wb;
    test::ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) {
                            b.Rec(BIFFRECID_WINDOW2, window2);
                            b.Rec(BIFFRECID_PANE, PaneBody());
                            for (const Bytes& s : c.selections) b.Rec(BIFFRECID_SELECTION, s);
                          }));
    const TPane& pane = wb.Sheets()[0].Pane();
    EXPECT_EQ(pane.SplitRowY, 2) << c.name;
    EXPECT_EQ(pane.Selections, c.selections) << c.name;
    // Written back right after WINDOW2: the pane as read, then its selections.
    const auto recs = Rewrite(wb);
    const auto run = RunFrom(recs, BIFFRECID_WINDOW2, 2 + c.selections.size());
    ASSERT_EQ(run.size(), 2 + c.selections.size()) << c.name;
    EXPECT_EQ(run[1], (TRec{BIFFRECID_PANE, PaneBody()})) << c.name;
    for (size_t k = 0; k < c.selections.size(); ++k)
      EXPECT_EQ(run[2 + k], (TRec{BIFFRECID_SELECTION, c.selections[k]})) << c.name;
  }
}

TEST(RecordGroups, DrawingRecordsSplitOverContinueRecordsComeBackPieceByPiece) {
  // A drawing, its OBJ list split over two CONTINUE records, a second drawing and a text box
  // whose text and runs are in CONTINUE records: kept whole and written back in their pieces.
  const std::vector<TRec> drawing = {
      {BIFFRECID_MSODRAWING, test::Pattern(40, 1)}, {BIFFRECID_OBJ, test::Pattern(30, 2)},
      {BIFFRECID_CONTINUE, test::Pattern(12, 3)},   {BIFFRECID_CONTINUE, test::Pattern(7, 4)},
      {BIFFRECID_MSODRAWING, test::Pattern(8, 5)},  {BIFFRECID_TXO, test::Pattern(18, 6)},
      {BIFFRECID_CONTINUE, {0, 'h', 'i'}},          {BIFFRECID_CONTINUE, Bytes(16, 0)},
  };
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, OneSheet([&](TBiffBuilder& b) {
                          b.Rec(BIFFRECID_NUMBER, test::NumberBody(0, 0, 2.5));
                          for (const TRec& r : drawing) b.Rec(r.Id, r.Body);
                        }));
  EXPECT_EQ(RunFrom(Rewrite(wb), BIFFRECID_MSODRAWING, drawing.size()), drawing);
}

TEST(RecordGroups, ChartBlocksNestAndAnUnbalancedOneIsAnError) {
  // An embedded chart in a worksheet: its BEGIN and END records nest; an END too many or one
  // missing is an error naming the fault, never a hang.
  struct TCase {
    const char* name;
    std::vector<uint16_t> blocks;
    const char* error;  // none: read and written back
  };
  const uint16_t B = BIFFRECID_CHART_BEGIN, E = BIFFRECID_CHART_END;
  const TCase cases[] = {
      {"nested", {B, B, E, B, E, E}, nullptr},
      {"END missing", {B, B, E}, "ends inside 1 BEGIN blocks"},
      {"END too many", {B, E, E}, "END record without its BEGIN"},
  };
  for (const TCase& c : cases) {
    const Bytes stream = OneSheet([&](TBiffBuilder& b) {
      b.Rec(BIFFRECID_NUMBER, test::NumberBody(0, 0, 2.5));
      b.Bof(BOFTYPE_CHART);
      for (uint16_t id : c.blocks) b.Rec(id, {});
      b.Eof();
    });
    TXLSWorkbook wb;
    const std::string error = test::ErrorOf([&] { test::ReadStreamBytes(wb, stream); });
    if (!c.error) {
      EXPECT_EQ(error, "(no exception)") << c.name;
      const auto recs = Rewrite(wb);
      const auto run = RunFrom(recs, BIFFRECID_CHART_BEGIN, c.blocks.size());
      ASSERT_EQ(run.size(), c.blocks.size()) << c.name;
      for (size_t k = 0; k < run.size(); ++k) EXPECT_EQ(run[k].Id, c.blocks[k]) << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
}

}  // namespace
}  // namespace xls
