// The record storages and the substream templates: the records every globals and worksheet
// substream has, their default bodies and order, the records a file lacks placed before the next
// one it has, and the model's values read from and written into those bodies.
#include "workbook/record_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/codec_defaults.h"
#include "biff/xls_stream.h"
#include "biff_test_support.h"
#include "platform/error.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using test::ErrorOf;

// Parses pairs of hex digits into bytes and skips single spaces between groups, so bodies can be
// written field by field; "B004" gives {0xB0, 0x04}. A trailing lone digit is dropped because the
// loop needs k + 1 < size.
Bytes FromHex(const std::string& h) {
  Bytes out;
  for (size_t k = 0; k + 1 < h.size();) {
    if (h[k] == ' ') {
      ++k;
      continue;
    }
    // std::stoi with base 16 reads the two-character pair and throws std::invalid_argument on a
    // pair that is not hex.
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(k, 2), nullptr, 16)));
    k += 2;
  }
  return out;
}

// Gives the record ids in storage order, so a test can compare the whole layout of a substream in
// one expectation.
std::vector<uint16_t> Ids(const TRecordStorage& st) {
  std::vector<uint16_t> ids;
  for (int k = 0; k < st.Count(); ++k) ids.push_back(st.Items(k).RecID);
  return ids;
}

// Each stored record carries its own index as Position. This checks that the invariant still holds
// after inserts, moves and removals.
void ExpectPositionsConsistent(const TRecordStorage& st) {
  for (int k = 0; k < st.Count(); ++k) EXPECT_EQ(st.Items(k).Position, k) << "item " << k;
}

// A workbook whose model takes the values of the records fed to a storage.
struct TOwner {
  TXLSWorkbook wb;
  // Binds to the first sheet of the new workbook, so the workbook must start with at least one
  // sheet.
  TSheet& sheet = wb.Sheets()[0];
  // A null sheet marks the owner of the globals substream, and a non-null one the owner of a
  // worksheet substream.
  TSettingsOwner Globals() { return {wb, nullptr}; }
  TSettingsOwner Sheet() { return {wb, &sheet}; }
};

// Feeds a record to a storage the way the reader does.
void Update(TOwner& o, TRecordStorage& st, uint16_t id, const Bytes& body) {
  // Picks the owner from the storage's kind, so records fed to a sheet storage load into the
  // sheet's settings and globals records load into the workbook.
  UpdateDefaultRecord(st.IsSheetStorage() ? o.Sheet() : o.Globals(), st, id, body);
}
void Raw(TRecordStorage& st, uint16_t id, const Bytes& body) {
  // The header's length is the body size truncated to 16 bits; the bodies in these tests stay far
  // below 65535 bytes.
  st.AddRaw(TBIFFHeader{id, static_cast<uint16_t>(body.size())}, body);
}
const TStoredRecord& Own(const TRecordStorage& st, uint16_t id) {
  // OwnTemplateRecord returns null when no stored record fills that template slot. Own raises
  // instead, so a missing slot fails the test rather than dereferencing null.
  const TStoredRecord* rec = OwnTemplateRecord(st, id);
  if (!rec) Raise("no record");
  return *rec;
}

// Writes every stored record in storage order, so the result can be compared byte for byte with a
// hand-built run of headers and bodies.
Bytes WriteAllToBytes(const TRecordStorage& st) {
  TMemoryStream target;
  TXLSStream s;
  s.SetTargetStream(&target);
  s.OpenWrite(u"", xvExcel40);  // a plain stream: the records land in target as they are
  for (int k = 0; k < st.Count(); ++k) {
    const TStoredRecord& rec = st.Items(k);
    // Each record goes out as its id and data length followed by the body; the tests below rebuild
    // and parse this same 4-byte little-endian header.
    s.WriteRecord(rec.RecID, rec.Data.data(), static_cast<int>(rec.Data.size()));
  }
  // The stream is closed before the target's bytes are taken.
  s.Close();
  return target.Data();
}

// One row of a substream template: the record id and its default body in the hex form FromHex
// accepts.
struct Expected {
  uint16_t id;
  const char* body;  // hex
};

// 109 space bytes; after the three leading zero bytes this pads the default WRITEACCESS body to 3
// + 109 = 112 bytes.
const std::string kSpaces109 = [] {
  std::string s;
  for (int k = 0; k < 109; ++k) s += "20";
  return s;
}();

TEST(RecordStorageTest, NewWorkbookDefaults) {
  const std::string writeAccess = "000000" + kSpaces109;
  const Expected expected[] = {
      {0x0809, "00060500AF18CD07C980000006010000"},
      {0x005C, writeAccess.c_str()},
      {0x0042, "B004"},
      {0x0161, "0000"},
      {0x013D, ""},
      {0x009C, "0E00"},
      {0x0019, "0000"},
      {0x0012, "0000"},
      {0x0013, "0000"},
      {0x01AF, "0000"},
      {0x003D, "6400 6400 1027 581B 3800 0000 0000 0100 5802"},
      {0x0040, "0000"},
      {0x008D, "0000"},
      {0x0022, "0000"},
      {0x000E, "0100"},
      {0x01B7, "0000"},
      {0x00DA, "0000"},
      {0x8001, ""},
      {0x8002, ""},
      {0x008C, "01002E00"},
      {0x01C1, "C1010000FFFFFF00"},
      {0x8003, ""},
      {0x8004, ""},
      {0x8005, ""},
      {0x000A, ""},
  };
  // A new globals storage starts empty; FillFromTemplate then stores one record per template row,
  // in template order.
  TRecordStorageGlobals st;
  EXPECT_EQ(st.Count(), 0);
  // SubstreamTemplate(false) is the globals template and SubstreamTemplate(true) the worksheet
  // one.
  EXPECT_EQ(SubstreamTemplate(false).size(), 25u);
  EXPECT_FALSE(st.IsSheetStorage());
  FillFromTemplate(st);
  ASSERT_EQ(st.Count(), 25);
  Bytes written;
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(st.Items(k).RecID, expected[k].id) << "default " << k;
    EXPECT_EQ(st.Items(k).Data, FromHex(expected[k].body)) << "default " << k;
    // Keyed(k) maps template row k to the record that fills it; right after a fill, row k is item
    // k.
    EXPECT_EQ(st.Keyed(static_cast<size_t>(k)), &st.Items(k));
    const Bytes body = FromHex(expected[k].body);
    // Builds the expected output: id low byte, id high byte, length low byte, length high byte,
    // then the body.
    written.push_back(static_cast<uint8_t>(expected[k].id));
    written.push_back(static_cast<uint8_t>(expected[k].id >> 8));
    written.push_back(static_cast<uint8_t>(body.size()));
    written.push_back(static_cast<uint8_t>(body.size() >> 8));
    written.insert(written.end(), body.begin(), body.end());
  }
  ExpectPositionsConsistent(st);
  EXPECT_EQ(WriteAllToBytes(st), written);
  // TotalSize counts each 4-byte header as well as its body, so it equals the length of the
  // written stream.
  EXPECT_EQ(st.TotalSize(), static_cast<int64_t>(written.size()));
  // Calling it again (a new workbook written twice) gives the same list.
  FillFromTemplate(st);
  // A second FillFromTemplate must replace the list rather than append to it, so the output is
  // still the same 25 records.
  EXPECT_EQ(WriteAllToBytes(st), written);
  // A new workbook's values are the ones the default bodies hold, and writing them changes no
  // byte.
  TOwner o;
  // Checks a few initial workbook values that the default bodies must reproduce.
  EXPECT_TRUE(o.wb.OptionsDialog().PrecisionAsDisplayed());
  EXPECT_FALSE(o.wb.Backup());
  EXPECT_EQ(o.wb.UserName(), u"");
  EXPECT_EQ(o.wb.OptionsDialog().ShowObjects(), soShowAll);
  const TWorkbookSettings fresh = o.wb.Settings();
  for (const TTemplateRecord& row : SubstreamTemplate(false))
    if (row.Load) row.Load(o.Globals(), TStoredRecord{row.Id, -1, row.Body, {}});
  // Loading every default into a new workbook changes no setting, so the template and the model's
  // initial values agree.
  EXPECT_TRUE(o.wb.Settings() == fresh);
  // StoreSettings writes the model's values into the stored bodies; since nothing changed, the
  // bytes stay equal to the defaults.
  StoreSettings(o.Globals(), st);
  EXPECT_EQ(WriteAllToBytes(st), written);
}

TEST(RecordStorageTest, NewSheetDefaults) {
  const Expected expected[] = {
      {0x0809, "00061000AF18CD07C980000006010000"},
      {0x000D, "0100"},
      {0x000C, "6400"},
      {0x000F, "0100"},
      {0x0011, "0000"},
      {0x0010, "FCA9F1D24D62503F"},
      {0x005F, "0100"},
      {0x002B, "0000"},
      {0x002A, "0000"},
      {0x0082, "0100"},
      {0x0080, "0000000000000000"},
      {0x0225, "0000FF00"},
      {0x0081, "C104"},
      {0x8101, ""},
      {0x8102, ""},
      {0x8103, ""},
      {0x0083, "0000"},
      {0x0084, "0000"},
      {0x00A1, "0000 6400 0100 0100 0100 B606 0000 0000 000000000000E03F 000000000000E03F 0000"},
      {0x0012, "0000"},
      {0x0055, "0800"},
      {0x8104, ""},
      {0x8105, ""},
      {0x0200, "0000000000000000000000000000"},
      {0x8106, ""},
      {0x023E, "B604 0000 0000 4000 0000 0000 0000 00000000"},
      {0x001D, "030100010000000100010001000101"},
      {0x8109, ""},
      {0x8107, ""},
      {0x810A, ""},
      {0x8108, ""},
      {0x000A, ""},
  };
  TRecordStorageSheet st;
  EXPECT_TRUE(st.IsSheetStorage());
  // The worksheet template has 32 rows, against 25 for the globals.
  ASSERT_EQ(SubstreamTemplate(true).size(), 32u);
  FillFromTemplate(st);
  ASSERT_EQ(st.Count(), 32);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(st.Items(k).RecID, expected[k].id) << "default " << k;
    EXPECT_EQ(st.Items(k).Data, FromHex(expected[k].body)) << "default " << k;
  }
  // The values of a new sheet are the ones the default bodies hold.
  const TSheetSettings fresh;
  EXPECT_DOUBLE_EQ(fresh.Delta, 0.001);
  EXPECT_EQ(fresh.CalcCount, 100);
  EXPECT_EQ(fresh.WsBool, 0x04C1);
  EXPECT_EQ(fresh.DefColWidth, 8);
  EXPECT_TRUE(fresh.SaveRecalc);
  EXPECT_FALSE(fresh.Iteration);
  // The sizes follow from the template rows: SETUP is eight 16-bit fields, two doubles and one
  // more 16-bit field (16 + 16 + 2 = 34), and WINDOW2 is seven 16-bit fields and one 32-bit field
  // (14 + 4 = 18).
  EXPECT_EQ(Own(st, BIFFRECID_SETUP).Data.size(), 34u);
  EXPECT_EQ(Own(st, BIFFRECID_WINDOW2).Data.size(), 18u);
  TOwner o;
  o.sheet.Settings() = fresh;
  for (const TTemplateRecord& row : SubstreamTemplate(true))
    if (row.Load) row.Load(o.Sheet(), TStoredRecord{row.Id, -1, row.Body, {}});
  TSheetSettings loaded = o.sheet.Settings();
  EXPECT_FALSE(loaded.PaperPending);  // a SETUP read names its paper
  // PaperPending is copied back from the fresh settings so that only the remaining fields are
  // compared.
  loaded.PaperPending = fresh.PaperPending;
  EXPECT_TRUE(loaded == fresh);
}

TEST(RecordStorageTest, SkippedDefaultsArePlacedInDefaultOrder) {
  // A two-byte zero body, used for records that hold one 16-bit value.
  const Bytes w = {0, 0};
  TOwner o;
  TRecordStorageGlobals st;
  // This lambda shadows the free Update, so every call below feeds the same owner.
  auto Update = [&](TRecordStorage& s, uint16_t id, const Bytes& body) {
    ::xls::Update(o, s, id, body);
  };
  // Records are fed in file order. When a record's template row comes later than the last one
  // stored, the rows skipped in between are first inserted with their default bodies.
  Update(st, BIFFRECID_BOF, Bytes(16, 1));
  // INTERFACEHDR has no row in the globals template. Stored raw, it stays where the file put it,
  // between BOF and WRITEACCESS.
  Raw(st, BIFFRECID_INTERFACEHDR, {0xB0, 0x04});
  Update(st, BIFFRECID_WRITEACCESS, Bytes(112, ' '));
  Update(st, BIFFRECID_CODEPAGE, {0xB0, 0x04});
  Update(st, BIFFRECID_DSF, w);
  Update(st, BIFFRECID_TABID, {1, 0});
  Update(st, BIFFRECID_FNGROUPCOUNT, {14, 0});
  Update(st, BIFFRECID_WINDOWPROTECT, w);
  // PROTECT, PASSWORD and PROT4REV are missing.
  Update(st, BIFFRECID_WINDOW1, Bytes(18, 7));
  EXPECT_EQ(Ids(st),
            (std::vector<uint16_t>{
                BIFFRECID_BOF, BIFFRECID_INTERFACEHDR, BIFFRECID_WRITEACCESS, BIFFRECID_CODEPAGE,
                BIFFRECID_DSF, BIFFRECID_TABID, BIFFRECID_FNGROUPCOUNT, BIFFRECID_WINDOWPROTECT,
                BIFFRECID_PROTECT, BIFFRECID_PASSWORD, BIFFRECID_PROT4REV, BIFFRECID_WINDOW1}));
  // A group the model consumes, with raw records behind its placeholder, twice placed.
  Update(st, BIFFRECID_PRECISION, {0, 0});
  // Placing a placeholder also inserts the skipped rows before it: here REFRESHALL and BOOKBOOL,
  // which the template puts between PRECISION and the font and format placeholder.
  PlaceInternalRecord(st, INTERNID_FORMATS);
  Raw(st, BIFFRECID_STYLE, {0x10, 0x80, 3, 0xFF});
  // Placing FORMATS a second time leaves a single FORMATS, still ahead of the STYLE record stored
  // after the first placement.
  PlaceInternalRecord(st, INTERNID_FORMATS);
  // SST is the globals template's last placeholder, so BOUNDSHEETS, COUNTRY, RECALCID, NAMES and
  // MSODRAWINGGROUP are filled in before it.
  PlaceInternalRecord(st, INTERNID_SST);
  Update(st, BIFFRECID_EOF, {});
  EXPECT_EQ(Ids(st),
            (std::vector<uint16_t>{
                BIFFRECID_BOF, BIFFRECID_INTERFACEHDR, BIFFRECID_WRITEACCESS, BIFFRECID_CODEPAGE,
                BIFFRECID_DSF, BIFFRECID_TABID, BIFFRECID_FNGROUPCOUNT, BIFFRECID_WINDOWPROTECT,
                BIFFRECID_PROTECT, BIFFRECID_PASSWORD, BIFFRECID_PROT4REV, BIFFRECID_WINDOW1,
                // before PRECISION
                BIFFRECID_BACKUP, BIFFRECID_HIDEOBJ, BIFFRECID_DATE1904, BIFFRECID_PRECISION,
                // before the font/format placeholder
                BIFFRECID_REFRESHALL, BIFFRECID_BOOKBOOL, INTERNID_FORMATS, BIFFRECID_STYLE,
                // before the string table placeholder
                INTERNID_BOUNDSHEETS, BIFFRECID_COUNTRY, BIFFRECID_RECALCID, INTERNID_NAMES,
                INTERNID_MSODRAWINGGROUP, INTERNID_SST, BIFFRECID_EOF}));
  ExpectPositionsConsistent(st);
  // Once EOF is stored, every globals template row has a record, so Keyed returns non-null for
  // each of the 25 rows.
  for (size_t k = 0; k < SubstreamTemplate(false).size(); ++k) EXPECT_NE(st.Keyed(k), nullptr);
  // The model follows the records read, and the defaults placed for the missing ones.
  EXPECT_FALSE(o.wb.OptionsDialog().PrecisionAsDisplayed());
  EXPECT_EQ(Own(st, BIFFRECID_WINDOW1).Data, Bytes(18, 7));
  // Every byte of the WINDOW1 body read is 7, so any 16-bit field of it reads as 0x0707.
  EXPECT_EQ(o.wb.Workbook().Left(), 0x0707);
  // COUNTRY was never read, so the default body inserted for it is what the storage holds.
  EXPECT_EQ(Own(st, BIFFRECID_COUNTRY).Data, FromHex("01002E00"));
  o.wb.SetBackup(true);
  StoreSettings(o.Globals(), st);
  // Item 12 is BACKUP, the first row inserted before PRECISION. Its body now carries the changed
  // model value 1.
  EXPECT_EQ(st.Items(12).Data, FromHex("0100"));
  // WINDOW1's values are unchanged in the model, so storing leaves its bytes as read.
  EXPECT_EQ(Own(st, BIFFRECID_WINDOW1).Data, Bytes(18, 7));
}

TEST(RecordStorageTest, WithoutWindowProtectTheMissingRecordsComeInDefaultOrder) {
  TOwner o;
  TRecordStorageGlobals st;
  auto Update = [&](TRecordStorage& s, uint16_t id, const Bytes& body) {
    ::xls::Update(o, s, id, body);
  };
  // Here WINDOWPROTECT is missing too. FNGROUPCOUNT fills the four rows before it, and WINDOW1
  // then fills WINDOWPROTECT through PROT4REV, all in template order.
  Update(st, BIFFRECID_BOF, Bytes(16, 0));
  Update(st, BIFFRECID_FNGROUPCOUNT, {14, 0});
  Update(st, BIFFRECID_WINDOW1, Bytes(18, 0));
  EXPECT_EQ(Ids(st),
            (std::vector<uint16_t>{BIFFRECID_BOF, BIFFRECID_WRITEACCESS, BIFFRECID_CODEPAGE,
                                   BIFFRECID_DSF, BIFFRECID_TABID, BIFFRECID_FNGROUPCOUNT,
                                   BIFFRECID_WINDOWPROTECT, BIFFRECID_PROTECT, BIFFRECID_PASSWORD,
                                   BIFFRECID_PROT4REV, BIFFRECID_WINDOW1}));
}

TEST(RecordStorageTest, ADefaultRecordOccurringTwiceIsKeptOnceAtItsSecondPlace) {
  TOwner o;
  TRecordStorageSheet st;
  auto Update = [&](TRecordStorage& s, uint16_t id, const Bytes& body) {
    ::xls::Update(o, s, id, body);
  };
  Update(st, BIFFRECID_BOF, Bytes(16, 0));
  // Placing the cells placeholder right after BOF fills every sheet template row from CALCMODE up
  // to it with defaults.
  PlaceInternalRecord(st, INTERNID_CELLS);
  Update(st, BIFFRECID_WINDOW2, Bytes(18, 2));
  // A first SELECTION body, which the later one replaces.
  Update(st, BIFFRECID_SELECTION, Bytes(15, 1));
  Raw(st, 0x0099, {0x08, 0x00});           // STANDARDWIDTH, not modelled
  // CALCMODE's template slot was already filled by a default earlier in the list. The new record
  // takes its place at the current end, and the default is dropped.
  Update(st, BIFFRECID_CALCMODE, {0, 0});  // out of order: moves to the end
  // A 21-byte SELECTION body, longer than the 15-byte one fed before; it must be stored as read.
  const Bytes twoRefs = FromHex("03 0100 0100 0000 0200 0100 0100 01 01 0300 0400 02 02");
  // A second SELECTION replaces the first and moves to the end, after CALCMODE, so the id still
  // occurs once.
  Update(st, BIFFRECID_SELECTION, twoRefs);
  // EOF fills in the template's four placeholders that come after SELECTION and before EOF.
  Update(st, BIFFRECID_EOF, {});
  const auto ids = Ids(st);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), BIFFRECID_SELECTION), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), BIFFRECID_CALCMODE), 1);
  // The placeholders of merged cells, conditional formats, hyperlinks and validations, which the
  // file skipped, go before EOF.
  ASSERT_GE(ids.size(), 8u);
  // The raw STANDARDWIDTH record keeps its place in file order, ahead of the two records moved to
  // the end after it.
  EXPECT_EQ(ids[ids.size() - 8], 0x0099);
  EXPECT_EQ(ids[ids.size() - 7], BIFFRECID_CALCMODE);
  EXPECT_EQ(ids[ids.size() - 6], BIFFRECID_SELECTION);
  EXPECT_EQ(std::vector<uint16_t>(ids.end() - 5, ids.end() - 1),
            (std::vector<uint16_t>{INTERNID_MERGEDCELLS, INTERNID_CONDFMT, INTERNID_HLINK,
                                   INTERNID_DVAL}));
  EXPECT_EQ(Own(st, BIFFRECID_SELECTION).Data, twoRefs);
  EXPECT_EQ(Own(st, BIFFRECID_SELECTION).Data.size(), 21u);
  // The CALCMODE body {0, 0} read at its new place reaches the model.
  EXPECT_EQ(o.sheet.Settings().CalcMode, 0);
  ExpectPositionsConsistent(st);
}

TEST(RecordStorageTest, RawRecordsAreWrittenBackByteForByteInPlace) {
  const Bytes standardWidth = {0x00, 0x09};
  const Bytes sheetProtection =
      FromHex("6708 0000 0000 0000 0000 0000 0000 0000 0000 0000 0200 0001 FFFF 0044 00");
  TOwner o;
  TRecordStorageSheet st;
  auto Update = [&](TRecordStorage& s, uint16_t id, const Bytes& body) {
    ::xls::Update(o, s, id, body);
  };
  Update(st, BIFFRECID_BOF, FromHex("00061000AF18CD07C980000006010000"));
  Update(st, BIFFRECID_CALCMODE, {1, 0});
  // A raw record stored right after CALCMODE, before any of the template rows that follow CALCMODE
  // are filled.
  Raw(st, 0x0099, standardWidth);
  // DEFCOLWIDTH fills the skipped rows from CALCCOUNT up to PROTECT. They go after the raw record,
  // at the current end, and not back between CALCMODE and it.
  Update(st, BIFFRECID_DEFCOLWIDTH, {8, 0});
  Update(st, BIFFRECID_WINDOW2, Bytes(18, 0));
  // This raw record follows WINDOW2. EOF later fills in SELECTION and the placeholders after it.
  Raw(st, 0x0867, sheetProtection);
  Update(st, BIFFRECID_EOF, {});
  const Bytes out = WriteAllToBytes(st);
  // Find each raw record in the output and check what surrounds it.
  auto find = [&](uint16_t id, const Bytes& body) {
    Bytes rec = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                 static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
    rec.insert(rec.end(), body.begin(), body.end());
    return std::search(out.begin(), out.end(), rec.begin(), rec.end()) - out.begin();
  };
  const auto ids = Ids(st);
  // Index of the first stored record with that id, or ids.size() when none exists.
  const auto at = [&](uint16_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(find(0x0099, standardWidth), static_cast<long>(out.size()));
  EXPECT_LT(find(0x0867, sheetProtection), static_cast<long>(out.size()));
  // STANDARDWIDTH stays right after CALCMODE, as in the file; the defaults the file skipped come
  // after it, in their own order up to DEFCOLWIDTH.
  EXPECT_EQ(at(0x0099), at(BIFFRECID_CALCMODE) + 1);
  EXPECT_EQ(at(BIFFRECID_CALCCOUNT), at(0x0099) + 1);
  EXPECT_EQ(at(BIFFRECID_DEFCOLWIDTH), at(BIFFRECID_PROTECT) + 1);
  EXPECT_EQ(at(0x0867), at(BIFFRECID_WINDOW2) + 1);
  EXPECT_EQ(at(BIFFRECID_SELECTION), at(0x0867) + 1);
  EXPECT_EQ(ids.back(), BIFFRECID_EOF);
  // Everything written is exactly what is stored, in order.
  size_t pos = 0;
  for (int k = 0; k < st.Count(); ++k) {
    const TStoredRecord& r = st.Items(k);
    const size_t length = r.Data.size();
    ASSERT_LE(pos + 4 + length, out.size());
    EXPECT_EQ(GetU16(out.data() + pos), r.RecID);
    EXPECT_EQ(GetU16(out.data() + pos + 2), length);
    EXPECT_EQ(Bytes(out.begin() + pos + 4, out.begin() + pos + 4 + length), r.Data);
    pos += 4 + length;
  }
  EXPECT_EQ(pos, out.size());
}

TEST(RecordStorageTest, BofOfAnyVersionTakesTheBofSlot) {
  TOwner o;
  TRecordStorageSheet st;
  const Bytes biff4Bof = {0, 0, 0x10, 0, 0, 0};
  // An older BOF id fed to a sheet storage still takes the single BOF slot.
  Update(o, st, BIFFRECID_BOF_40, biff4Bof);
  ASSERT_EQ(st.Count(), 1);
  // The record is stored under BIFFRECID_BOF, whatever BOF id was read.
  EXPECT_EQ(st.Items(0).RecID, BIFFRECID_BOF);
  EXPECT_EQ(Own(st, BIFFRECID_BOF).Data, biff4Bof);
  // Lookup by any BOF id finds the same slot, with the body as read.
  EXPECT_EQ(Own(st, BIFFRECID_BOF_20).Data, biff4Bof);
}

TEST(RecordStorageTest, UnknownIdsAreReported) {
  TOwner o;
  TRecordStorageGlobals g;
  TRecordStorageSheet s;
  auto Update = [&](TRecordStorage& st, uint16_t id, const Bytes& body) {
    ::xls::Update(o, st, id, body);
  };
  EXPECT_EQ(ErrorOf([&] {
              // FONT has no row in the globals template, so Update raises; ErrorOf returns the
              // message of what was raised.
              Update(g, BIFFRECID_FONT, {1, 2});
            }),
            "[int] Unknown default record 0031");
  // Records of the other substream.
  EXPECT_EQ(ErrorOf([&] { Update(g, BIFFRECID_WINDOW2, Bytes(18, 0)); }),
            "[int] Unknown default record 023E");
  EXPECT_EQ(ErrorOf([&] { Update(s, BIFFRECID_WINDOW1, Bytes(18, 0)); }),
            "[int] Unknown default record 003D");
  // Unlike the BOF ids, this older DIMENSIONS id is not taken into the DIMENSIONS slot and is
  // reported as unknown.
  EXPECT_EQ(ErrorOf([&] { Update(s, BIFFRECID_DIMENSIONS_20, Bytes(8, 0)); }),
            "[int] Unknown default record 0000");
  // Placeholders are placed, never updated; real records are updated, never placed.
  EXPECT_EQ(ErrorOf([&] { Update(g, INTERNID_SST, {}); }), "[int] Unknown default record 8005");
  // PlaceInternalRecord accepts only placeholder ids of the storage's own template, so
  // placeholders of the other substream and real record ids are refused alike.
  EXPECT_EQ(ErrorOf([&] { PlaceInternalRecord(g, INTERNID_CELLS); }),
            "[int] Unknown int. default record 8105");
  EXPECT_EQ(ErrorOf([&] { PlaceInternalRecord(s, INTERNID_FORMATS); }),
            "[int] Unknown int. default record 8001");
  EXPECT_EQ(ErrorOf([&] { PlaceInternalRecord(s, BIFFRECID_WINDOW2); }),
            "[int] Unknown int. default record 023E");
  // The body of a record the template does not have is asked for in vain.
  EXPECT_EQ(ErrorOf([&] { TemplateBody(o.Globals(), g, 0x1234); }),
            "[int] Unknown default record 1234");
  EXPECT_EQ(ErrorOf([&] { TemplateBody(o.Sheet(), s, BIFFRECID_WINDOW1); }),
            "[int] Unknown default record 003D");
  // A body shorter than the header's length is refused, never read past.
  const Bytes one = {1};
  // The header claims two bytes and the body holds one; AddRaw raises.
  EXPECT_NE(ErrorOf([&] { g.AddRaw(TBIFFHeader{0x0099, 2}, one); }), "(no exception)");
  // Items(0) raises as well, so the refused record left no item behind.
  EXPECT_NE(ErrorOf([&] { g.Items(0); }), "(no exception)");
}

TEST(RecordStorageTest, ShortBodiesFromAFileReadAsZero) {
  TOwner o;
  TRecordStorageSheet st;
  // No BOF is needed: these updates go straight into their template slots, and empty or short
  // bodies read as zero.
  Update(o, st, BIFFRECID_CALCMODE, {});
  // Three bytes are fewer than a double needs, so DELTA reads as 0.0.
  Update(o, st, BIFFRECID_DELTA, {1, 2, 3});
  Update(o, st, BIFFRECID_ITERATION, {1});
  // One byte is short of a 16-bit value, so DEFCOLWIDTH reads 0, not 8.
  Update(o, st, BIFFRECID_DEFCOLWIDTH, {8});
  TSheetSettings& s = o.sheet.Settings();
  EXPECT_EQ(s.CalcMode, 0);
  EXPECT_EQ(s.Delta, 0.0);
  EXPECT_FALSE(s.Iteration);
  EXPECT_EQ(s.DefColWidth, 0);
  // Only CalcMode and Delta change; Iteration and DefColWidth keep the values read.
  s.CalcMode = 0xFFFF;
  s.Delta = 0.25;
  StoreSettings(o.Sheet(), st);
  // A changed value extends its body; an unchanged one leaves the body as read, except the
  // calculation options every write sets.
  EXPECT_EQ(Own(st, BIFFRECID_CALCMODE).Data, FromHex("FFFF"));
  EXPECT_EQ(Own(st, BIFFRECID_DELTA).F64At(0), 0.25);
  // ITERATION is unchanged but still rewritten, growing from one byte to the full two-byte 0000.
  EXPECT_EQ(Own(st, BIFFRECID_ITERATION).Data, FromHex("0000"));
  // DEFCOLWIDTH is unchanged, so its one-byte body stays exactly as read.
  EXPECT_EQ(Own(st, BIFFRECID_DEFCOLWIDTH).Data, FromHex("08"));
}

TEST(RecordStorageTest, TheModelsValuesAreWrittenIntoTheBodies) {
  TOwner o;
  TSheetSettings& s = o.sheet.Settings();
  s.Iteration = true;
  s.PrintGridlines = true;
  s.HCenter = true;
  s.VCenter = false;
  s.RefMode = 0;
  s.WsBool = 0x0DC1;
  s.DefColWidth = 12;
  s.CalcCount = 7;
  s.SaveRecalc = false;
  s.PrintHeaders = true;
  TRecordStorageSheet st;
  FillFromTemplate(st);
  StoreSettings(o.Sheet(), st);
  auto body = [&](uint16_t id) { return Own(st, id).Data; };
  EXPECT_EQ(body(BIFFRECID_ITERATION), FromHex("0100"));
  EXPECT_EQ(body(BIFFRECID_REFMODE), FromHex("0000"));
  // 0x0DC1 is written little-endian, low byte first: C1 0D.
  EXPECT_EQ(body(BIFFRECID_WSBOOL), FromHex("C10D"));
  EXPECT_EQ(body(BIFFRECID_DEFCOLWIDTH), FromHex("0C00"));
  EXPECT_EQ(body(BIFFRECID_CALCCOUNT), FromHex("0700"));
  EXPECT_EQ(body(BIFFRECID_SAVERECALC), FromHex("0000"));
  EXPECT_EQ(body(BIFFRECID_PRINTHEADERS), FromHex("0100"));
  EXPECT_EQ(body(BIFFRECID_HCENTER), FromHex("0100"));
  EXPECT_EQ(body(BIFFRECID_VCENTER), FromHex("0000"));

  // The sheet's options, zoom and print settings reach WINDOW2, WSBOOL, SETUP and the print
  // records.
  TSheet& sheet = o.sheet;
  // The first 16-bit field of WINDOW2 is rebuilt from the sheet's options on every store; with no
  // options set it is 0x04A0.
  sheet.SetOptions({});
  StoreSettings(o.Sheet(), st);
  EXPECT_EQ(GetU16(body(BIFFRECID_WINDOW2).data()), 0x04A0);
  sheet.SetOptions({soGridlines, soShowZeros, soProtected});
  sheet.SetWorkspaceOptions({woShowAutoBreaks, woOutlineSymbols});
  sheet.SetZoom(150);
  sheet.SetDefaultRowHeight(270);
  sheet.PrintSettings().SetOptions({psoLeftToRight, psoGridlines, psoVertCenter});
  sheet.PrintSettings().SetPaperSize(9);
  StoreSettings(o.Sheet(), st);
  EXPECT_EQ(GetU16(body(BIFFRECID_WINDOW2).data()), 0x04B2);
  // The zoom lands in the 16-bit field at offset 12 of WINDOW2.
  EXPECT_EQ(GetU16(body(BIFFRECID_WINDOW2).data() + 12), 150);
  // WSBOOL now follows the workspace options, which replace the 0x0DC1 set through the settings
  // above.
  EXPECT_EQ(body(BIFFRECID_WSBOOL), FromHex("0104"));
  // The row height 270 is 0x010E, stored little-endian as 0E 01 in the second 16-bit field.
  EXPECT_EQ(body(BIFFRECID_DEFAULTROWHEIGHT), FromHex("0000 0E01"));
  EXPECT_EQ(GetU16(body(BIFFRECID_SETUP).data()), 9);
  // The print options land in the 16-bit field at offset 10 of SETUP, and the paper size in the
  // field at offset 0.
  EXPECT_EQ(GetU16(body(BIFFRECID_SETUP).data() + 10), 0x0001);
  EXPECT_EQ(body(BIFFRECID_PRINTGRIDLINES), FromHex("0100"));
  EXPECT_EQ(body(BIFFRECID_VCENTER), FromHex("0100"));
  // HCENTER goes back to 0, although s.HCenter was set true above, because the print options set
  // afterwards hold only psoVertCenter.
  EXPECT_EQ(body(BIFFRECID_HCENTER), FromHex("0000"));

  TRecordStorageGlobals g;
  FillFromTemplate(g);
  o.wb.OptionsDialog().SetShowObjects(soHideAll);
  o.wb.SetBookProtected(true);
  o.wb.OptionsDialog().SetSaveExtLinkVal(true);
  o.wb.SetRefreshAll(true);
  o.wb.OptionsDialog().SetPrecisionAsDisplayed(false);
  // 0x1234 lands in WINDOW1's third 16-bit field as 34 12; every other field keeps its default
  // bytes.
  o.wb.Workbook().SetWidth(0x1234);
  StoreSettings(o.Globals(), g);
  // soHideAll is written as the value 2 in HIDEOBJ.
  EXPECT_EQ(Own(g, BIFFRECID_HIDEOBJ).Data, FromHex("0200"));
  EXPECT_EQ(Own(g, BIFFRECID_WINDOWPROTECT).Data, FromHex("0100"));
  EXPECT_EQ(Own(g, BIFFRECID_BOOKBOOL).Data, FromHex("0100"));
  EXPECT_EQ(Own(g, BIFFRECID_REFRESHALL).Data, FromHex("0100"));
  EXPECT_EQ(Own(g, BIFFRECID_PRECISION).Data, FromHex("0000"));
  EXPECT_EQ(Own(g, BIFFRECID_WINDOW1).Data,
            FromHex("6400 6400 3412 581B 3800 0000 0000 0100 5802"));
}

// A record read keeps the bytes the model holds no value for, and the values the model did not
// change in the form they were read in.
TEST(RecordStorageTest, BytesOfUnchangedValuesStayAsRead) {
  TOwner o;
  TRecordStorageGlobals g;
  // A boolean is true only for the value 1; a 2 read stays 2 while the model keeps it false.
  Update(o, g, BIFFRECID_BACKUP, {2, 0});
  EXPECT_FALSE(o.wb.Backup());
  const Bytes window1 = FromHex("1000 2000 3000 4000 3800 0100 0200 0300 0400 AABB");
  Update(o, g, BIFFRECID_WINDOW1, window1);
  // Top is the second 16-bit field ("2000", so 0x20), and SelectedTab the sixth, at offset 10
  // ("0100", so 1).
  EXPECT_EQ(o.wb.Workbook().Top(), 0x20);
  EXPECT_EQ(o.wb.Workbook().SelectedTab(), 1);
  StoreSettings(o.Globals(), g);
  EXPECT_EQ(Own(g, BIFFRECID_BACKUP).Data, FromHex("0200"));
  EXPECT_EQ(Own(g, BIFFRECID_WINDOW1).Data, window1);
  o.wb.Workbook().SetSelectedTab(2);
  o.wb.SetBackup(true);
  StoreSettings(o.Globals(), g);
  EXPECT_EQ(Own(g, BIFFRECID_BACKUP).Data, FromHex("0100"));
  // Only the changed SelectedTab field, at offset 10, becomes 0200; the trailing AABB bytes and
  // all other fields stay as read.
  EXPECT_EQ(Own(g, BIFFRECID_WINDOW1).Data,
            FromHex("1000 2000 3000 4000 3800 0200 0200 0300 0400 AABB"));

  TRecordStorageSheet st;
  // A 36-byte SETUP body, two bytes longer than the default. Its first field gives the paper size
  // 9, its second the scaling 0x5A = 90, and the first double the header margin 0.75.
  const Bytes setup = FromHex(
      "0900 5A00 0200 0100 0100 0400 5802 5802 000000000000E83F 000000000000E83F 0100 EEFF");
  Update(o, st, BIFFRECID_SETUP, setup);
  TPrintSettings& ps = o.sheet.PrintSettings();
  EXPECT_EQ(ps.PaperSize(), 9);
  EXPECT_EQ(ps.ScalingFactor(), 90);
  EXPECT_DOUBLE_EQ(ps.HeaderMargin(), 0.75);
  StoreSettings(o.Sheet(), st);
  // Nothing changed, so the longer body is written back exactly, extra bytes included.
  EXPECT_EQ(Own(st, BIFFRECID_SETUP).Data, setup);
  ps.SetCopies(3);
  StoreSettings(o.Sheet(), st);
  Bytes changed = setup;
  // The copies count is the 16-bit field at offset 32; only its low byte changes, from 1 to 3.
  changed[32] = 3;
  EXPECT_EQ(Own(st, BIFFRECID_SETUP).Data, changed);
}

TEST(RecordStorageTest, WriteAccessUserName) {
  TOwner o;
  TRecordStorageGlobals g;
  FillFromTemplate(g);
  o.wb.SetUserName(u"  John Doe\t");
  StoreSettings(o.Globals(), g);
  const TStoredRecord& wa = g.Items(1);
  ASSERT_EQ(wa.RecID, BIFFRECID_WRITEACCESS);
  ASSERT_EQ(wa.Data.size(), 112u);
  // The count is the 11 characters as given, spaces and tab included, while UserName() returns the
  // trimmed text.
  EXPECT_EQ(wa.Data[0], 11);  // stored as given; reading trims
  EXPECT_EQ(wa.Data[1], 0);
  EXPECT_EQ(wa.Data[2], 0);
  EXPECT_EQ(wa.Data[111], ' ');
  EXPECT_EQ(o.wb.UserName(), u"John Doe");

  const std::u16string longName(200, u'x');
  o.wb.SetUserName(longName);
  StoreSettings(o.Globals(), g);
  // A 200-character name is cut to the 109 characters that fit after the 3 leading bytes, so the
  // body stays 112 bytes.
  EXPECT_EQ(o.wb.UserName(), longName.substr(0, 109));
  EXPECT_EQ(g.Items(1).Data[0], 109);
  EXPECT_EQ(g.Items(1).Data.size(), 112u);

  o.wb.SetUserName(u"Zo\u00EB");
  EXPECT_EQ(o.wb.UserName(), u"Zo\u00EB");
  // Names beyond 8-bit characters keep their characters in the 16-bit form.
  o.wb.SetUserName(u"张三");
  StoreSettings(o.Globals(), g);
  // The option byte at offset 2 becomes 1 for the 16-bit character form, and the body still stays
  // 112 bytes.
  EXPECT_EQ(g.Items(1).Data[2], 1);
  EXPECT_EQ(g.Items(1).Data.size(), 112u);
  EXPECT_EQ(o.wb.UserName(), u"张三");
  // Written again unchanged, the body stays the same.
  const Bytes wide = g.Items(1).Data;
  StoreSettings(o.Globals(), g);
  EXPECT_EQ(g.Items(1).Data, wide);

  // As Excel writes it: 16-bit count, option byte, then space padding.
  Bytes excel(112, ' ');
  // The count 4 is little-endian in bytes 0 and 1, and byte 2 is the option byte 0.
  excel[0] = 4;
  excel[1] = 0;
  excel[2] = 0;
  std::memcpy(excel.data() + 3, "Anna", 4);
  Update(o, g, BIFFRECID_WRITEACCESS, excel);
  EXPECT_EQ(o.wb.UserName(), u"Anna");
  StoreSettings(o.Globals(), g);
  // The name read is unchanged, so the body is written back exactly as read.
  EXPECT_EQ(Own(g, BIFFRECID_WRITEACCESS).Data, excel);
  // An empty WRITEACCESS body reads as an empty name rather than raising.
  Update(o, g, BIFFRECID_WRITEACCESS, {});
  EXPECT_EQ(o.wb.UserName(), u"");
}

TEST(RecordStorageTest, ClearCopyAndRebuild) {
  TOwner o;
  TRecordStorageSheet st;
  Update(o, st, BIFFRECID_BOF, Bytes(16, 0));
  Raw(st, 0x0099, {1, 2});
  TRecordStorageSheet copy;
  st.CopyTo(copy);
  EXPECT_EQ(Ids(copy), Ids(st));
  // A 16-byte BOF and a 2-byte raw body, each with its 4-byte header: 16 + 4 + 2 + 4 = 26.
  EXPECT_EQ(copy.TotalSize(), 16 + 4 + 2 + 4);
  // Clear empties the list and forgets every template slot, so the lookups below return null.
  st.Clear();
  EXPECT_EQ(st.Count(), 0);
  EXPECT_EQ(OwnTemplateRecord(st, BIFFRECID_BOF), nullptr);
  EXPECT_EQ(OwnTemplateRecord(st, BIFFRECID_WINDOW2), nullptr);
  // Filling again after Clear stores the full 32 sheet rows.
  FillFromTemplate(st);
  EXPECT_EQ(st.Count(), 32);
  EXPECT_EQ(Own(st, BIFFRECID_WINDOW2).Data.size(), 18u);
  // Taking a record out forgets it as the template's.
  EXPECT_NE(st.Remove(&Own(st, BIFFRECID_WINDOW2)), nullptr);
  EXPECT_EQ(OwnTemplateRecord(st, BIFFRECID_WINDOW2), nullptr);
  EXPECT_EQ(st.Count(), 31);
  // The 31 records left are renumbered, so each Position still equals its index.
  ExpectPositionsConsistent(st);
}

}  // namespace
}  // namespace xls
