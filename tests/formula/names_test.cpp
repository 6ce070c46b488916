// Defined names and external references: the NAME, SUPBOOK, EXTERNNAME, EXTERNSHEET, XCT and CRN
// records read into the tables formula tokens point into, the texts formulas show for them, and
// the encoder's look-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "formula/decode_formula.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "formula/ptg.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "workbook/xls_workbook.h"

namespace {

using namespace xls;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EXLSError& e) {
    return e.what();
  }
  return "(no error)";
}

void Flagged8(ByteWriter& w, std::string_view s) {
  w.U8(0);
  for (char c : s) w.U8(static_cast<uint8_t>(c));
}

// A BIFF8 NAME record body.
Bytes NameRecord(std::string_view name, const Bytes& tokens, uint16_t options = 0,
                 uint16_t sheet = 0, std::string_view description = {}) {
  ByteWriter w;
  w.U16(options);
  w.U8(0);
  w.U8(static_cast<uint8_t>(name.size()));
  w.U16(static_cast<uint16_t>(tokens.size()));
  w.U16(0);
  w.U16(sheet);
  w.U8(0);
  w.U8(static_cast<uint8_t>(description.size()));
  w.U8(0);
  w.U8(0);
  Flagged8(w, name);
  w.Append(tokens);
  if (!description.empty()) Flagged8(w, description);
  return w.Buffer();
}

Bytes InternalSupBook(uint16_t sheets) {
  ByteWriter w;
  w.U16(sheets);
  w.U16(TSupBook::kInternal);
  return w.Buffer();
}

Bytes AddInSupBook() {
  ByteWriter w;
  w.U16(1);
  w.U16(TSupBook::kAddIn);
  return w.Buffer();
}

// An external SUPBOOK with an encoded file name (8-bit) and sheets.
Bytes ExternalSupBook(std::string_view encoded, const std::vector<std::string>& sheets) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(sheets.size()));
  w.U16(static_cast<uint16_t>(encoded.size()));
  Flagged8(w, encoded);
  for (const std::string& s : sheets) {
    w.U16(static_cast<uint16_t>(s.size()));
    Flagged8(w, s);
  }
  return w.Buffer();
}

Bytes ExternName(std::string_view name, uint16_t options = 0) {
  ByteWriter w;
  w.U16(options);
  w.U32(0);
  w.U8(static_cast<uint8_t>(name.size()));
  Flagged8(w, name);
  if (options <= 1) {
    w.U16(2);
    w.U8(0x1C);  // #REF! as the definition
    w.U8(0x17);
  }
  return w.Buffer();
}

Bytes ExternSheet(const std::vector<TExtSheet>& entries) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(entries.size()));
  for (const TExtSheet& e : entries) {
    w.U16(static_cast<uint16_t>(e.SupBook));
    w.U16(e.First);
    w.U16(e.Last);
  }
  return w.Buffer();
}

// Sheet1!$B$2:$D$4 as a 3-D area (reference index 0).
const Bytes kArea3d = {0x3B, 0, 0, 1, 0, 3, 0, 0x01, 0xC0, 0x03, 0xC0};

TEST(InternalNamesTest, NameRecordFieldsAndBuiltInNames) {
  TInternalNames names;
  names.AddFromRecord(NameRecord("Alpha", kArea3d, 0, 0, "abc"), xvExcel97);
  names.AddFromRecord(NameRecord(std::string(1, '\x06'), kArea3d, TInternalName::kBuiltIn, 2),
                      xvExcel97);
  names.AddFromRecord(NameRecord("_xlfn.IFERROR", {}, TInternalName::kHidden), xvExcel97);
  // A built-in code stored as one 16-bit character.
  Bytes wide = NameRecord("\x07", kArea3d, TInternalName::kBuiltIn);
  wide[14] = 1;
  wide.insert(wide.begin() + 16, 0);
  names.AddFromRecord(wide, xvExcel97);
  ASSERT_EQ(names.Count(), 4);
  EXPECT_EQ(names[3].BuiltInName(), bnPrintTitles);
  const TInternalName& alpha = names[0];
  EXPECT_EQ(alpha.Name(), u"Alpha");
  EXPECT_EQ(alpha.BuiltInName(), bnNone);
  EXPECT_TRUE(alpha.ReadFromFile);
  EXPECT_EQ(alpha.Description, (Bytes{0, 'a', 'b', 'c'}));
  EXPECT_EQ(alpha.Col1(), 0xC001);  // column words keep their relative flags
  EXPECT_EQ(alpha.Col1() & 0xFF, 1);
  EXPECT_EQ(alpha.Row2(), 3);
  const TInternalName& area = names[1];
  EXPECT_EQ(area.Name(), u"");
  EXPECT_EQ(area.DisplayName(), u"Print_Area");
  EXPECT_EQ(area.BuiltInName(), bnPrintArea);
  EXPECT_EQ(area.SheetIndex, 2);
  EXPECT_TRUE(names[2].Hidden());
  EXPECT_EQ(names.Find(u"ALPHA"), 0);
  EXPECT_EQ(names.Find(u"print_area"), 1);
  EXPECT_EQ(names.Find(u"Gamma"), -1);
}

TEST(InternalNamesTest, MessagesOfTheNameProperties) {
  TInternalNames names;
  names.AddFromRecord(NameRecord("Alpha", {0x17, 0x01, 0x00, 0x41}), xvExcel97);
  TInternalName& fresh = names.Add();
  EXPECT_EQ(fresh.Name(), u"Name2");
  EXPECT_EQ(ErrorOf([&] { fresh.SetName(u"ab"); }), "Invalid name. Must be at least 3 characters");
  EXPECT_EQ(ErrorOf([&] { fresh.SetName(u"ALPHA"); }), "There is allready an area named");
  fresh.SetName(u"Beta");
  EXPECT_EQ(fresh.Name(), u"Beta");
  fresh.SetName(u"Beta");  // its own name again
  EXPECT_EQ(ErrorOf([&] { (void)names[0].Col1(); }), "Name is not of requested type.");
  TInternalName blank;
  EXPECT_EQ(ErrorOf([&] { blank.SetDefinition(u"A1"); }), "Name must be set before definition.");
  fresh.SetBuiltInName(bnPrintArea);
  EXPECT_EQ(fresh.BuiltInName(), bnPrintArea);
  EXPECT_TRUE(fresh.Options & TInternalName::kBuiltIn);
  fresh.SetBuiltInName(bnNone);
  EXPECT_FALSE(fresh.Options & TInternalName::kBuiltIn);
}

TEST(InternalNamesTest, DamagedNameKeepsItsPlace) {
  TInternalNames names;
  Bytes cut = NameRecord("Alpha", kArea3d);
  cut.resize(cut.size() - 4);
  names.AddFromRecord(cut, xvExcel97);
  names.AddFromRecord(NameRecord("Beta", kArea3d), xvExcel97);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Find(u"Beta"), 1);
}

TEST(ExternalNamesTest, RecordChecks) {
  struct {
    const char* Case;
    int SupBooks;
    uint32_t Index;
    const char* Error;
  } const kCases[] = {
      {"entry pointing at a later SUPBOOK", 2, 1, "(no error)"},
      {"entry pointing at the only SUPBOOK", 1, 0, "(no error)"},
      {"entry beyond the SUPBOOKs", 1, 1, "Invalid sheet index in EXTSHEET"},
      {"no SUPBOOK at all", 0, 0, "Invalid sheet index in EXTSHEET"},
  };
  for (const auto& c : kCases) {
    TExternalNames ext;
    for (int i = 0; i < c.SupBooks; ++i) ext.AddSupBook(InternalSupBook(3));
    EXPECT_EQ(ErrorOf([&] {
                ext.AddExternSheet(ExternSheet({{c.Index, 0, 0}}));
              }),
              c.Error)
        << c.Case;
  }
  // An EXTERNSHEET whose count runs past the record.
  TExternalNames ext;
  ext.AddSupBook(InternalSupBook(1));
  Bytes body = ExternSheet({{0, 0, 0}});
  body[0] = 9;
  EXPECT_NE(ErrorOf([&] { ext.AddExternSheet(body); }), "(no error)");
  EXPECT_TRUE(ext.ExtSheets.empty());
}

TEST(ExternalNamesTest, CachedCellsOfExternalSheets) {
  const Bytes xct0 = {1, 0, 0, 0}, xct5 = {1, 0, 5, 0};
  const Bytes crn = {2, 1, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  TExternalNames none;
  EXPECT_EQ(ErrorOf([&] { none.BeginCRNs(xct0); }), "No SUPBOOK for CRN");
  EXPECT_EQ(ErrorOf([&] { none.AddCRN(crn); }), "No SUPBOOK for CRN");
  TExternalNames ext;
  ext.AddSupBook(
      ExternalSupBook("\x01"
                      "Book1.xls",
                      {"Sheet1", "Sheet2"}));
  EXPECT_EQ(ErrorOf([&] { ext.BeginCRNs(xct5); }), "Invalid SUPBOOK Sheet Index");
  ext.BeginCRNs(Bytes{1, 0, 1, 0});
  ext.AddCRN(crn);
  ASSERT_EQ(ext.SupBooks[0].Sheets[1].Cached.size(), 1u);
  const TCRN& c = ext.SupBooks[0].Sheets[1].Cached[0];
  EXPECT_EQ(c.LastCol, 2);
  EXPECT_EQ(c.FirstCol, 1);
  EXPECT_EQ(c.Row, 7);
  EXPECT_EQ(c.Values.size(), 9u);
}

TEST(ExternalNamesTest, EncodedFileNames) {
  struct {
    const char* Encoded;
    bool Dde;
    const char16_t* Path;
    const char16_t* File;
  } const kCases[] = {
      {"\x01"
       "Book1.xls",
       false, u"", u"Book1.xls"},
      {"\x01"
       "\x01"
       "C"
       "dir"
       "\x03"
       "Book 1.xls",
       false, u"C:\\dir\\", u"Book 1.xls"},
      {"\x01"
       "\x01"
       "@"
       "server"
       "\x03"
       "share"
       "\x03"
       "b.xls",
       false, u"\\\\server\\share\\", u"b.xls"},
      {"\x01"
       "\x04"
       "up"
       "\x03"
       "b.xls",
       false, u"..\\up\\", u"b.xls"},
      {"\x01"
       "\x02"
       "dir"
       "\x03"
       "b.xls",
       false, u"\\dir\\", u"b.xls"},
      {"\x01"
       "\x06"
       "b.xls",
       false, u"", u"b.xls"},
      {"\x02", false, u"", u""},  // this workbook
      {"Excel"
       "\x03"
       "Topic",
       true, u"", u"Excel|Topic"},
  };
  for (const auto& c : kCases) {
    TExternalNames ext;
    ext.AddSupBook(ExternalSupBook(
        c.Encoded, c.Dde ? std::vector<std::string>{} : std::vector<std::string>{"S"}));
    std::u16string path, file;
    ext.SupBooks[0].FileText(path, file);
    EXPECT_EQ(path, c.Path) << c.Encoded;
    EXPECT_EQ(file, c.File) << c.Encoded;
  }
  // A 16-bit file name is read as 16-bit characters.
  ByteWriter w;
  w.U16(1);
  w.U16(3);
  w.U8(1);
  for (char16_t ch : std::u16string(u"\x01Ж.")) w.U16(ch);
  w.U16(1);
  w.U8(1);
  w.U16(u'Л');
  TExternalNames wide;
  wide.AddSupBook(w.Buffer());
  std::u16string path, file;
  wide.SupBooks[0].FileText(path, file);
  EXPECT_EQ(file, u"Ж.");
  EXPECT_EQ(wide.SupBooks[0].SheetName(0), u"Л");
}

// The strings of a SUPBOOK read in pieces: characters that reach a piece go on after its option
// byte (empty pieces passed over) and are kept 16-bit when any piece holds 16-bit ones; a string
// within one piece, or reaching only an empty piece at the end of the body, is kept as stored; a
// count after a string may start a piece, with no option byte; damage raises.
TEST(ExternalNamesTest, SheetNamesReadAcrossPieces) {
  // A SUPBOOK of "\x01B" (8-bit) with the given number of sheets.
  auto head = [](uint8_t sheets, const Bytes& rest) {
    Bytes b = {sheets, 0, 2, 0, 0, 1, 'B'};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  struct {
    const char* Case;
    std::vector<Bytes> Pieces;
    std::vector<Bytes> Sheets;  // the names as kept
    const char* Error;          // a part of the message, or null
  } const kCases[] = {
      {"one piece", {head(1, {2, 0, 0, 'S', 'h'})}, {{0, 'S', 'h'}}, nullptr},
      {"characters starting a piece after empty ones",
       {head(1, {2, 0, 0}), {}, {}, {1, 'S', 0, 'h', 0}},
       {{1, 'S', 0, 'h', 0}},
       nullptr},
      {"16-bit going on 8-bit",
       {head(1, {2, 0, 1, 'S', 0}), {0, 'h'}},
       {{1, 'S', 0, 'h', 0}},
       nullptr},
      {"8-bit going on 16-bit",
       {head(1, {2, 0, 0, 'S'}), {1, 0x16, 0x04}},
       {{1, 'S', 0, 0x16, 0x04}},
       nullptr},
      {"a count starting a piece",
       {head(2, {1, 0, 1, 'S', 0}), {1, 0, 0, 'T'}},
       {{1, 'S', 0}, {0, 'T'}},
       nullptr},
      {"an empty piece at the end", {head(1, {1, 0, 1, 'S', 0}), {}}, {{1, 'S', 0}}, nullptr},
      {"a 16-bit character split between pieces",
       {head(1, {1, 0, 1, 'S'}), {0}},
       {},
       "a 16-bit character is split across records"},
      {"the body ending inside the characters",
       {head(1, {3, 0, 0, 'S', 'h'})},
       {},
       "SUPBOOK record is too short: 3 bytes needed at offset 10, 2 available"},
      {"the last piece ending inside the characters",
       {head(1, {3, 0, 0, 'S'}), {0, 'h'}},
       {},
       "SUPBOOK record"},
  };
  for (const auto& c : kCases) {
    Bytes body;
    std::vector<TRecordPiece> pieces;
    std::vector<size_t> continues;
    for (const Bytes& piece : c.Pieces) {
      pieces.push_back({pieces.empty() ? BIFFRECID_SUPBOOK : BIFFRECID_CONTINUE,
                        static_cast<uint32_t>(body.size())});
      if (pieces.size() > 1) continues.push_back(body.size());
      body.insert(body.end(), piece.begin(), piece.end());
    }
    if (pieces.size() == 1) pieces.clear();
    TExternalNames ext;
    const std::string error = ErrorOf([&] { ext.AddSupBook(body, pieces); });
    if (c.Error) {
      EXPECT_NE(error.find(c.Error), std::string::npos) << c.Case << ": " << error;
      EXPECT_TRUE(ext.SupBooks.empty()) << c.Case;
      continue;
    }
    EXPECT_EQ(error, "(no error)") << c.Case;
    ASSERT_EQ(ext.SupBooks.size(), 1u) << c.Case;
    const TSupBook& book = ext.SupBooks[0];
    EXPECT_EQ(book.FileName, (Bytes{0, 1, 'B'})) << c.Case;
    ASSERT_EQ(book.Sheets.size(), c.Sheets.size()) << c.Case;
    for (size_t i = 0; i < c.Sheets.size(); ++i)
      EXPECT_EQ(book.Sheets[i].Name, c.Sheets[i]) << c.Case << " sheet " << i;
    // Written back as read: the body and where its CONTINUE records start.
    const TRecordPieces written = book.RecordPieces();
    EXPECT_EQ(written.Body, body) << c.Case;
    EXPECT_EQ(written.Continues, continues) << c.Case;
  }
}

// A workbook with sheets "Sheet1", "My Sheet", "Data" and the given global records, read from a
// stream (BIFF8, or BIFF5 after SetVersion(xvExcel50)): the codec hands the records to the
// workbook's formula tables.
class HandlerTest : public ::testing::Test {
 protected:
  // A record of the workbook part; a CONTINUE goes on the record before it.
  void Add(uint16_t id, const Bytes& body) { records_.push_back({id, body}); }
  // The workbook's formula handler, the workbook read on first use.
  TFormulaHandler& Read() {
    if (!read_) {
      const bool biff8 = wb_.Version() >= xvExcel97;
      test::TBiffBuilder b;
      b.Bof(BOFTYPE_GLOBALS, biff8);
      b.Formats(biff8);
      for (const char* name : {"Sheet1", "My Sheet", "Data"}) {
        ByteWriter w;
        w.U32(0);
        w.U16(0);
        w.U8(static_cast<uint8_t>(std::string_view(name).size()));
        if (biff8) w.U8(0);
        w.Append(name, std::string_view(name).size());
        b.Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
      }
      for (const auto& [id, body] : records_) b.Rec(id, body);
      b.Eof();
      for (int i = 0; i < 3; ++i) {
        b.Bof(BOFTYPE_WORKSHEET, biff8);
        b.Eof();
      }
      test::ReadStreamBytes(wb_, b.Data(), biff8 ? u"Workbook" : u"Book");
      read_ = true;
    }
    return wb_.Formulas();
  }
  std::u16string Decode(const Bytes& tokens) { return Read().DecodeCell(tokens, {}, 0, 0, 0); }
  // Standard records: this workbook, an add-in, Book1.xls with two sheets and a name, a DDE
  // link, and a file in a folder with blanks.
  void StandardRecords() {
    Add(BIFFRECID_SUPBOOK, InternalSupBook(3));
    Add(BIFFRECID_SUPBOOK, AddInSupBook());
    Add(BIFFRECID_EXTERNNAME, ExternName("_xlfn.IFERROR"));
    Add(BIFFRECID_EXTERNNAME, ExternName("MYADDIN"));
    Add(BIFFRECID_SUPBOOK, ExternalSupBook("\x01"
                                           "Book1.xls",
                                           {"Sheet1", "Other"}));
    Add(BIFFRECID_EXTERNNAME, ExternName("Rate"));
    Add(BIFFRECID_SUPBOOK, ExternalSupBook("Excel"
                                           "\x03"
                                           "Topic",
                                           {}));
    Add(BIFFRECID_EXTERNNAME, ExternName("R1C1", 0x7FE2));
    Add(BIFFRECID_SUPBOOK, ExternalSupBook("\x01"
                                           "\x01"
                                           "C"
                                           "dir"
                                           "\x03"
                                           "Book 1.xls",
                                           {"Sheet 1"}));
    Add(BIFFRECID_EXTERNSHEET, ExternSheet({{0, 1, 1},            // 0: My Sheet
                                            {0, 0, 2},            // 1: Sheet1:Data
                                            {1, 0xFFFE, 0xFFFE},  // 2: add-in
                                            {2, 0, 0},            // 3: [Book1.xls]Sheet1
                                            {3, 0xFFFE, 0xFFFE},  // 4: DDE
                                            {4, 0, 0},            // 5: C:\dir\[Book 1.xls]Sheet 1
                                            {0, 0xFFFF, 0xFFFF}}));  // 6: deleted sheet
    Add(BIFFRECID_NAME, NameRecord("Alpha", {0x3A, 0, 0, 0, 0, 0, 0}));
    Add(BIFFRECID_NAME, NameRecord(std::string(1, '\x07'), kArea3d, TInternalName::kBuiltIn, 1));
    Add(BIFFRECID_NAME, NameRecord("_FilterDatabase", kArea3d,
                                   TInternalName::kHidden | TInternalName::kBuiltIn, 3));
    Add(BIFFRECID_NAME, NameRecord("_xlfn.CONCAT", {}, TInternalName::kHidden | 0x0E));
  }
  TXLSWorkbook wb_;
  std::vector<std::pair<uint16_t, Bytes>> records_;
  bool read_ = false;
};

Bytes Ref3d(uint16_t refIndex) {
  return {0x3A, static_cast<uint8_t>(refIndex), 0, 0, 0, 0, 0xC0};
}
Bytes NameX(uint16_t refIndex, uint16_t name) {
  return {0x39, static_cast<uint8_t>(refIndex), 0, static_cast<uint8_t>(name), 0, 0, 0};
}

TEST_F(HandlerTest, TextsOfNamesAndReferences) {
  StandardRecords();
  // A call of a function by name: the name token counts as the first argument.
  const Bytes func = {0x42, 3, 0xFF, 0};
  struct {
    const char* Case;
    Bytes Tokens;
    const char16_t* Text;
  } const kCases[] = {
      {"defined name", {0x23, 1, 0, 0, 0}, u"Alpha"},
      {"sheet-level built-in name", {0x23, 2, 0, 0, 0}, u"Print_Titles"},
      {"hidden built-in name of another sheet", {0x23, 3, 0, 0, 0}, u"Data!_FilterDatabase"},
      {"name beyond the list", {0x23, 9, 0, 0, 0}, u"[NAME 9]"},
      {"sheet with a blank", Ref3d(0), u"'My Sheet'!A1"},
      {"range of sheets", Ref3d(1), u"Sheet1:Data!A1"},
      {"deleted sheet", Ref3d(6), u"#REF!"},
      {"other workbook", Ref3d(3), u"[Book1.xls]Sheet1!A1"},
      {"other workbook in a folder", Ref3d(5), u"'C:\\dir\\[Book 1.xls]Sheet 1'!A1"},
      {"entry beyond the table", Ref3d(9), u"[ExternSheet]!A1"},
      {"external name", NameX(3, 1), u"[Book1.xls]!Rate"},
      {"DDE link", NameX(4, 1), u"Excel|Topic!R1C1"},
      {"add-in name", NameX(2, 2), u"MYADDIN"},
      {"newer function",
       [&] {
         Bytes t = NameX(2, 1);
         t.insert(t.end(), {0x1E, 1, 0, 0x1E, 0, 0});
         t.insert(t.end(), func.begin(), func.end());
         return t;
       }(),
       u"IFERROR(1,0)"},
      {"newer function as a defined name",
       [&] {
         Bytes t = {0x23, 4, 0, 0, 0, 0x1E, 1, 0};
         t.insert(t.end(), {0x42, 2, 0xFF, 0});
         return t;
       }(),
       u"CONCAT(1)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Decode(c.Tokens), c.Text) << c.Case;
}

// BIFF8 strings of SUPBOOK, EXTERNNAME and NAME records that run on into a CONTINUE record go on
// after the option byte the CONTINUE starts with, which may switch between 8-bit and 16-bit
// characters; other fields (counts, tokens) simply run on. The bodies are written back as read.
TEST_F(HandlerTest, StringsGoOnAfterTheOptionByteOfAContinue) {
  // Characters as bytes: 8-bit, or 16-bit little-endian.
  auto chars8 = [](ByteWriter& w, std::u16string_view s) {
    for (char16_t c : s) w.U8(static_cast<uint8_t>(c));
  };
  auto chars16 = [](ByteWriter& w, std::u16string_view s) {
    for (char16_t c : s) w.U16(c);
  };
  Add(BIFFRECID_SUPBOOK, InternalSupBook(3));
  // Book1.xls with sheets "Sheet1", "ZweitЖ" and "Вtore": the second sheet name starts 8-bit
  // and goes on 16-bit in the first CONTINUE; the third starts 16-bit in it and goes on 8-bit
  // in the second CONTINUE, whose first bytes are the option byte and the last characters.
  ByteWriter book;
  book.U16(3);
  book.U16(10);
  book.U8(0);
  chars8(book,
         u"\x01"
         u"Book1.xls");
  book.U16(6);
  book.U8(0);
  chars8(book, u"Sheet1");
  book.U16(6);
  book.U8(0);
  chars8(book, u"Zwe");
  ByteWriter more;
  more.U8(1);
  chars16(more, u"itЖ");
  more.U16(5);
  more.U8(1);
  chars16(more, u"Вt");
  ByteWriter last;
  last.U8(0);
  chars8(last, u"ore");
  Add(BIFFRECID_SUPBOOK, book.Buffer());
  Add(BIFFRECID_CONTINUE, more.Buffer());
  Add(BIFFRECID_CONTINUE, last.Buffer());
  // An external name "Rate" whose record ends after its option byte: the characters start the
  // CONTINUE, after an option byte of their own (16-bit).
  ByteWriter ext;
  ext.U16(0);
  ext.U32(0);
  ext.U8(4);
  ext.U8(0);
  ByteWriter extMore;
  extMore.U8(1);
  chars16(extMore, u"Rate");
  extMore.U16(2);
  extMore.U8(0x1C);
  extMore.U8(0x17);
  Add(BIFFRECID_EXTERNNAME, ext.Buffer());
  Add(BIFFRECID_CONTINUE, extMore.Buffer());
  Add(BIFFRECID_EXTERNSHEET, ExternSheet({{1, 1, 1}, {1, 2, 2}}));
  // A NAME "ÜberAll" (16-bit) going on 8-bit in a CONTINUE that also holds the rest of its
  // definition tokens and its description "Note".
  const Bytes tokens = Ref3d(1);
  ByteWriter name;
  name.U16(0);
  name.U8(0);
  name.U8(7);
  name.U16(static_cast<uint16_t>(tokens.size()));
  name.U16(0);
  name.U16(0);
  name.U8(0);
  name.U8(4);
  name.U8(0);
  name.U8(0);
  name.U8(1);
  chars16(name, u"Übe");
  ByteWriter nameMore;
  nameMore.U8(0);
  chars8(nameMore, u"rAll");
  nameMore.Append(tokens);
  nameMore.U8(0);
  chars8(nameMore, u"Note");
  Add(BIFFRECID_NAME, name.Buffer());
  Add(BIFFRECID_CONTINUE, nameMore.Buffer());

  TFormulaHandler& handler = Read();
  const TExternalNames& ext8 = handler.ExternalNames();
  ASSERT_EQ(ext8.SupBooks.size(), 2u);
  const TSupBook& b = ext8.SupBooks[1];
  ASSERT_EQ(b.Sheets.size(), 3u);
  EXPECT_EQ(b.SheetName(0), u"Sheet1");
  EXPECT_EQ(b.SheetName(1), u"ZweitЖ");
  EXPECT_EQ(b.SheetName(2), u"Вtore");
  ASSERT_EQ(b.Names.size(), 1u);
  EXPECT_EQ(FlaggedBytesText(b.Names[0].Name), u"Rate");
  EXPECT_EQ(b.Names[0].Definition, Bytes({0x1C, 0x17}));
  ASSERT_EQ(handler.Names().Count(), 1);
  EXPECT_EQ(handler.Names()[0].Name(), u"ÜberAll");
  EXPECT_EQ(handler.Names()[0].DefinitionBytes, tokens);
  EXPECT_EQ(FlaggedBytesText(handler.Names()[0].Description), u"Note");
  EXPECT_EQ(handler.DecodeCell(Ref3d(0), {}, 0, 0, 0), u"[Book1.xls]ZweitЖ!A1");
  EXPECT_EQ(handler.DecodeCell(NameX(0, 1), {}, 0, 0, 0), u"[Book1.xls]!Rate");

  // Each body goes back as it was read: the record and its CONTINUE records joined.
  auto joined = [](std::initializer_list<const Bytes*> pieces) {
    Bytes out;
    for (const Bytes* p : pieces) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  EXPECT_EQ(b.Raw, joined({&book.Buffer(), &more.Buffer(), &last.Buffer()}));
  EXPECT_EQ(handler.Names()[0].Raw, joined({&name.Buffer(), &nameMore.Buffer()}));
}

// A SUPBOOK or external name that can not be read keeps its place: the EXTERNSHEET entries and
// the names of the books after it still point where the file says, and a BIFF8 write gives the
// same table back.
TEST_F(HandlerTest, DamagedSupBookAndExternalNameKeepTheirPlaces) {
  const Bytes damagedBook = {1, 0, 9, 0, 0, 'B'};  // a file name of 9 characters, 1 present
  const Bytes damagedName = {0, 0, 0, 0, 0, 0, 7, 0, 'R'};  // 7 characters, 1 present
  Add(BIFFRECID_SUPBOOK, InternalSupBook(3));
  Add(BIFFRECID_SUPBOOK, damagedBook);
  Add(BIFFRECID_SUPBOOK, ExternalSupBook("\x01"
                                         "Book2.xls",
                                         {"Data"}));
  Add(BIFFRECID_EXTERNNAME, damagedName);
  Add(BIFFRECID_EXTERNNAME, ExternName("Rate"));
  Add(BIFFRECID_EXTERNSHEET, ExternSheet({{2, 0, 0}}));
  TFormulaHandler& handler = Read();
  ASSERT_EQ(handler.ExternalNames().SupBooks.size(), 3u);
  EXPECT_EQ(Decode(Ref3d(0)), u"[Book2.xls]Data!A1");
  EXPECT_EQ(Decode(NameX(0, 2)), u"[Book2.xls]!Rate");

  // Written back: the damaged bodies as read, in their places.
  struct TSink : TRecordSink {
    std::vector<std::pair<uint16_t, Bytes>> records;
    void Record(uint16_t id, const uint8_t* body, size_t length) override {
      records.push_back({id, Bytes(body, body + length)});
    }
  } sink;
  handler.WriteRecords(sink);
  ASSERT_GE(sink.records.size(), 5u);
  EXPECT_EQ(sink.records[1], std::make_pair(BIFFRECID_SUPBOOK, damagedBook));
  EXPECT_EQ(sink.records[3], std::make_pair(BIFFRECID_EXTERNNAME, damagedName));
}

TEST_F(HandlerTest, EncoderFindsWhatTheDecoderShows) {
  StandardRecords();
  TFormulaHandler& handler = Read();
  for (const char16_t* text :
       {u"Alpha+1", u"'My Sheet'!A1", u"Sheet1:Data!A1", u"[Book1.xls]Sheet1!A1",
        u"'C:\\dir\\[Book 1.xls]Sheet 1'!A1", u"[Book1.xls]!Rate", u"IFERROR(1,0)", u"MYADDIN(2)",
        u"SUM(Print_Titles)", u"CONCAT(1)", u"'My Sheet'!$A$1:$A$3,'My Sheet'!$C$1",
        u"A1:A2,B5 C5"}) {
    const Bytes tokens = handler.Encode(text);
    EXPECT_EQ(handler.DecodeCell(tokens, {}, 0, 0, 0), text);
  }
  // A sheet of a workbook not referred to yet gets a SUPBOOK and an entry; an external name
  // must exist.
  const size_t books = handler.ExternalNames().SupBooks.size();
  EXPECT_EQ(handler.DecodeCell(handler.Encode(u"'C:\\new dir\\[Nope.xls]Sheet 2'!B3"), {}, 0, 0, 0),
            u"'C:\\new dir\\[Nope.xls]Sheet 2'!B3");
  EXPECT_EQ(handler.ExternalNames().SupBooks.size(), books + 1);
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"[Nope.xls]!Rate"); }), "(no error)");
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"A1,2"); }), "(no error)");  // a list of references only
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"Gamma"); }), "(no error)");
}

// A name of a sheet shows bare on its own sheet and with its sheet elsewhere; a bare name is
// looked up on the formula's sheet first, then among the workbook's names.
TEST_F(HandlerTest, SheetScopedNames) {
  Add(BIFFRECID_SUPBOOK, InternalSupBook(3));
  Add(BIFFRECID_EXTERNSHEET, ExternSheet({{0, 0, 0}}));
  Add(BIFFRECID_NAME, NameRecord("Loc", kArea3d));         // 1: the workbook's
  Add(BIFFRECID_NAME, NameRecord("Loc", kArea3d, 0, 1));   // 2: Sheet1's
  Add(BIFFRECID_NAME, NameRecord("Only", kArea3d, 0, 3));  // 3: Data's
  TFormulaHandler& handler = Read();
  struct {
    uint8_t Name;
    int Sheet;
    const char16_t* Text;
  } const kDecoded[] = {
      {1, 0, u"Loc"},        {1, 1, u"Loc"},       {2, 0, u"Loc"},
      {2, 1, u"Sheet1!Loc"}, {3, 1, u"Data!Only"}, {3, 2, u"Only"},
  };
  for (const auto& c : kDecoded) {
    const Bytes tokens = {0x23, c.Name, 0, 0, 0};
    EXPECT_EQ(handler.DecodeCell(tokens, {}, 0, 0, c.Sheet), c.Text)
        << int(c.Name) << " on sheet " << c.Sheet;
  }
  struct {
    const char16_t* Text;
    int Sheet;
    uint8_t Name;
  } const kEncoded[] = {
      {u"Loc", 0, 2}, {u"Loc", 1, 1}, {u"Sheet1!Loc", 1, 2}, {u"Data!Only", 0, 3}, {u"Only", 2, 3},
  };
  for (const auto& c : kEncoded) {
    const Bytes tokens = handler.Encode(c.Text, c.Sheet);
    ASSERT_EQ(tokens.size(), 5u) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(tokens[1], c.Name) << Utf16ToUtf8(c.Text) << " on sheet " << c.Sheet;
  }
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"'My Sheet'!Only", 0); }), "(no error)");
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"Only", 0); }), "(no error)");
}

// Texts as Excel shows them: a reference to a deleted sheet is the error alone, a DDE item that
// needs them is in apostrophes, a name of another workbook's sheet shows that sheet, the
// autofilter's built-in name has its text, and a name's array constant has its values (they
// follow the tokens in the NAME record, before its optional texts).
TEST_F(HandlerTest, ExcelsTextsOfDeletedSheetsDdeItemsScopedNamesAndArrays) {
  Add(BIFFRECID_SUPBOOK, InternalSupBook(3));
  Add(BIFFRECID_SUPBOOK, ExternalSupBook("\x01"
                                         "Book2.xls",
                                         {"Rates", "Other"}));
  ByteWriter scoped;  // "Rate" of the sheet Rates (1-based sheet in the word after the options)
  scoped.U16(0);
  scoped.U16(1);
  scoped.U16(0);
  scoped.U8(4);
  Flagged8(scoped, "Rate");
  scoped.U16(2);
  scoped.U8(0x1C);
  scoped.U8(0x17);
  Add(BIFFRECID_EXTERNNAME, scoped.Buffer());
  Add(BIFFRECID_EXTERNNAME, ExternName("Rate"));
  Add(BIFFRECID_SUPBOOK, ExternalSupBook("App"
                                         "\x03"
                                         "Topic",
                                         {}));
  Add(BIFFRECID_EXTERNNAME, ExternName("a.b,c,1", 0x7FE2));
  Add(BIFFRECID_EXTERNNAME, ExternName("R1C1_x", 0x7FE2));
  Add(BIFFRECID_EXTERNSHEET, ExternSheet({{0, 0xFFFF, 0xFFFF},     // 0: a deleted sheet
                                          {1, 0, 0},               // 1: [Book2.xls]Rates
                                          {2, 0xFFFE, 0xFFFE}}));  // 2: DDE
  Add(BIFFRECID_NAME, NameRecord(std::string(1, '\x0D'), kArea3d,
                                 TInternalName::kHidden | TInternalName::kBuiltIn, 1));
  // {-100,20,30} with a description after its values; {"text"}.
  const Bytes array = {0x60, 0, 0, 0, 0, 0, 0, 0};
  ByteWriter numbers;
  numbers.U8(2);
  numbers.U16(0);
  for (double v : {-100.0, 20.0, 30.0}) {
    numbers.U8(0x01);
    numbers.F64(v);
  }
  Bytes consts = NameRecord("Consts", array, 0, 0, "abc");
  const size_t valuesAt = 14 + 1 + 6 + array.size();
  consts.insert(consts.begin() + static_cast<ptrdiff_t>(valuesAt), numbers.Buffer().begin(),
                numbers.Buffer().end());
  Add(BIFFRECID_NAME, consts);
  Bytes texts = NameRecord("Texts", array);
  texts.insert(texts.end(), {0, 0, 0, 0x02, 4, 0, 0, 't', 'e', 'x', 't'});
  Add(BIFFRECID_NAME, texts);

  TFormulaHandler& handler = Read();
  const Bytes deletedArea = {0x3B, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  Bytes deletedUnion = Ref3d(0);
  deletedUnion.insert(deletedUnion.end(), deletedArea.begin(), deletedArea.end());
  deletedUnion.insert(deletedUnion.end(), {0x10, 0x15});
  struct {
    const char* Case;
    Bytes Tokens;
    const char16_t* Text;
  } const kCases[] = {
      {"cell of a deleted sheet", Ref3d(0), u"#REF!"},
      {"area of a deleted sheet", deletedArea, u"#REF!"},
      {"union of both", deletedUnion, u"(#REF!,#REF!)"},
      {"name of another workbook's sheet", NameX(1, 1), u"'[Book2.xls]Rates'!Rate"},
      {"name of another workbook", NameX(1, 2), u"[Book2.xls]!Rate"},
      {"DDE item with separators", NameX(2, 1), u"App|Topic!'a.b,c,1'"},
      {"plain DDE item", NameX(2, 2), u"App|Topic!R1C1_x"},
      {"the autofilter's name on its own sheet", {0x23, 1, 0, 0, 0}, u"_FilterDatabase"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Decode(c.Tokens), c.Text) << c.Case;
  EXPECT_EQ(handler.DecodeCell(Bytes{0x23, 1, 0, 0, 0}, {}, 0, 0, 2), u"Sheet1!_FilterDatabase");

  TInternalNames& names = handler.Names();
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names[0].BuiltInName(), bnFilterDatabase);
  EXPECT_EQ(names[0].DisplayName(), u"_FilterDatabase");
  EXPECT_EQ(names.Find(u"_filterdatabase"), 0);
  EXPECT_EQ(names[1].Definition(), u"{-100,20,30}");
  EXPECT_EQ(FlaggedBytesText(names[1].Description), u"abc");
  EXPECT_EQ(names[2].Definition(), u"{\"text\"}");
  // The names of the other workbook are found by their scope.
  for (const auto& [text, index] :
       {std::pair{u"'[Book2.xls]Rates'!Rate", 1}, std::pair{u"[Book2.xls]!Rate", 2}}) {
    const Bytes tokens = handler.Encode(text);
    ASSERT_EQ(tokens.size(), 7u);
    EXPECT_EQ(tokens[3], index) << Utf16ToUtf8(text);
    EXPECT_EQ(handler.DecodeCell(tokens, {}, 0, 0, 0), text);
  }

  // An array constant set as a definition, and one in a cell's formula, are written with their
  // values and read back.
  names[2].SetDefinition(u"{1,\"x\";TRUE,#N/A}");
  EXPECT_EQ(names[2].Definition(), u"{1,\"x\";TRUE,#N/A}");
  wb_.Sheets()[1].SetCellFormula(0, 0, u"=SUM({1,2;3,4})*2");
  TMemoryStream out;
  wb_.WriteStream(&out);
  out.Seek(0, soFromBeginning);
  TXLSWorkbook again;
  again.ReadStream(&out);
  TInternalNames& back = again.Formulas().Names();
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back[1].Definition(), u"{-100,20,30}");
  EXPECT_EQ(FlaggedBytesText(back[1].Description), u"abc");
  EXPECT_EQ(back[1].Raw, consts);  // read and unchanged: written back as read
  EXPECT_EQ(back[2].Definition(), u"{1,\"x\";TRUE,#N/A}");
  TSheet& sheet = again.Sheets()[1];
  EXPECT_EQ(sheet.FormulaText(sheet.CellAt(0, 0)), u"SUM({1,2;3,4})*2");
  // Where the values can not be stored, an array constant is refused.
  EXPECT_NE(ErrorOf([&] { handler.Encode(u"SUM({1,2})"); }), "(no error)");
}

TEST_F(HandlerTest, NamesListAndDefinitions) {
  StandardRecords();
  TFormulaHandler& handler = Read();
  TInternalNames& names = handler.Names();
  ASSERT_EQ(names.Count(), 4);
  EXPECT_EQ(names[0].Definition(), u"'My Sheet'!$A$1");
  EXPECT_EQ(names[1].Definition(), u"'My Sheet'!B2:D4");
  EXPECT_EQ(names[1].SheetIndex, 1);
  EXPECT_TRUE(names[2].Hidden());
  // Setting a definition encodes it; print titles must be an area and replace the old ones of
  // their sheet.
  TInternalName& added = names.Add();
  EXPECT_EQ(ErrorOf([&] {
              added.SetBuiltInName(bnPrintTitles);
              added.SetDefinition(u"'My Sheet'!$A$1");
            }),
            "Name definition must be an area");
  added.SetDefinition(u"'My Sheet'!$A$1:$B$2");
  EXPECT_EQ(added.SheetIndex, 2);
  added.SetBuiltInName(bnNone);
  added.SetName(u"Gamma");
  added.SetDefinition(u"Sheet1:Data!$A$1:$B$2");
  EXPECT_EQ(added.Definition(), u"Sheet1:Data!$A$1:$B$2");
}

TEST_F(HandlerTest, NewSheetEntryIsAddedOnce) {
  StandardRecords();
  TFormulaHandler& second = Read();
  const size_t entries = second.ExternalNames().ExtSheets.size();
  const Bytes a = second.Encode(u"Data!A1+Data!B2");
  EXPECT_EQ(second.ExternalNames().ExtSheets.size(), entries + 1);
  const Bytes b = second.Encode(u"Data!C3");
  EXPECT_EQ(second.ExternalNames().ExtSheets.size(), entries + 1);
  EXPECT_EQ(second.DecodeCell(a, {}, 0, 0, 0), u"Data!A1+Data!B2");
  EXPECT_EQ(second.DecodeCell(b, {}, 0, 0, 0), u"Data!C3");
  EXPECT_EQ(second.DecodeCell(second.Encode(u"'My Sheet:Data'!A1"), {}, 0, 0, 0),
            u"'My Sheet:Data'!A1");
  EXPECT_NE(ErrorOf([&] { second.Encode(u"Nowhere!A1"); }), "(no error)");
}

// BIFF5/7 layouts: NAME without a flags byte, one EXTERNSHEET record per entry with its
// EXTERNNAME records after it, and references that count entries from 1.
TEST_F(HandlerTest, Biff5NamesAndExternalSheets) {
  wb_.SetVersion(xvExcel50);
  auto externSheet = [&](std::string_view text) {
    ByteWriter w;
    w.U8(static_cast<uint8_t>(text.size()));
    for (char c : text) w.U8(static_cast<uint8_t>(c));
    Add(BIFFRECID_EXTERNSHEET, w.Buffer());
  };
  auto externName = [&](std::string_view text) {
    ByteWriter w;
    w.U16(0);
    w.U32(0);
    w.U8(static_cast<uint8_t>(text.size()));
    for (char c : text) w.U8(static_cast<uint8_t>(c));
    Add(BIFFRECID_EXTERNNAME, w.Buffer());
  };
  auto name = [&](std::string_view text, const Bytes& tokens, uint16_t options, uint16_t sheet) {
    ByteWriter w;
    w.U16(options);
    w.U8(0);
    w.U8(static_cast<uint8_t>(text.size()));
    w.U16(static_cast<uint16_t>(tokens.size()));
    w.U16(0);
    w.U16(sheet);
    w.U32(0);
    for (char c : text) w.U8(static_cast<uint8_t>(c));
    w.Append(tokens);
    Add(BIFFRECID_NAME, w.Buffer());
  };
  // 'My Sheet'!$A$1 and Sheet1:Data!$B$2:$C$3 in the BIFF5 3-D layout (this workbook: a
  // negative entry number, then the sheets).
  const Bytes ref = {0x3A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
  const Bytes area = {0x3B, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 2, 0, 1, 2};
  externSheet("\x03My Sheet");
  externSheet(
      "\x01"
      "Book1.xls");
  externName("Rate");
  name("Alpha", ref, 0, 0);
  name(std::string(1, '\x06'), area, TInternalName::kBuiltIn, 1);
  Bytes nameX = {0x39, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  nameX.resize(25);
  Bytes extRef = {0x3A, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0xC0, 2};
  struct {
    const char* Case;
    Bytes Tokens;
    const char16_t* Text;
  } const kCases[] = {
      {"defined name",
       [] {
         Bytes t = {0x23, 1, 0};
         t.resize(15);
         return t;
       }(),
       u"Alpha"},
      {"built-in name",
       [] {
         Bytes t = {0x23, 2, 0};
         t.resize(15);
         return t;
       }(),
       u"Print_Area"},
      {"external name", nameX, u"[Book1.xls]!Rate"},
      {"other workbook", extRef, u"'Book1.xls'!C5"},
      {"sheet of this workbook", ref, u"'My Sheet'!$A$1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Decode(c.Tokens), c.Text) << c.Case;
  TFormulaHandler& handler = Read();
  ASSERT_EQ(handler.Names().Count(), 2);
  EXPECT_EQ(handler.Names()[0].Definition(), u"'My Sheet'!$A$1");
  EXPECT_EQ(handler.Names()[1].Definition(), u"Sheet1:Data!$B$2:$C$3");
  EXPECT_EQ(handler.Names()[1].BuiltInName(), bnPrintArea);
}

}  // namespace

namespace {

using namespace xls;

// BIFF5 formulas reach a name of a sheet through an external-name token on that sheet's
// EXTERNSHEET entry; the text names the sheet unless the formula is on it, and a workbook written
// as BIFF8 keeps both the texts and the names they point to (the workbook has a name of the same
// text of its own).
TEST(UpgradeTest, ScopedNamesKeepTheirSheet) {
  test::TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS, false);
  b.Formats(false);
  for (std::string_view name : {"Sheet1", "Sheet2"}) {
    ByteWriter w;
    w.U32(0);
    w.U16(0);
    w.U8(static_cast<uint8_t>(name.size()));
    w.Append(name.data(), name.size());
    b.Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
  ByteWriter externSheet;  // entry 1: Sheet1 of this workbook
  externSheet.U8(7);
  externSheet.Append("\x03Sheet1", 7);
  b.Rec(BIFFRECID_EXTERNSHEET, externSheet.Buffer());
  // tNameX of name `index` through entry 1 (BIFF5: 25 bytes).
  auto nameX = [](uint8_t index) {
    Bytes t = {0x59, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, index, 0};
    t.resize(25);
    return t;
  };
  auto name = [&](std::string_view text, Bytes tokens, uint16_t sheet) {
    ByteWriter w;
    w.U16(0);
    w.U8(0);
    w.U8(static_cast<uint8_t>(text.size()));
    w.U16(static_cast<uint16_t>(tokens.size()));
    w.U16(0);
    w.U16(sheet);
    w.U32(0);
    w.Append(text.data(), text.size());
    w.Append(tokens);
    b.Rec(BIFFRECID_NAME, w.Buffer());
  };
  name("Total", {0x1E, 1, 0}, 0);  // 1: the workbook's
  name("Total", {0x1E, 2, 0}, 1);  // 2: Sheet1's
  Bytes twice = nameX(2);          // 3: Sheet1!Total*2
  twice.insert(twice.end(), {0x1E, 2, 0, 0x05});
  name("Twice", twice, 0);
  b.Eof();
  Bytes plusOne = nameX(2);
  plusOne.insert(plusOne.end(), {0x1E, 1, 0, 0x03});
  for (int s = 0; s < 2; ++s) {
    b.Bof(BOFTYPE_WORKSHEET, false);
    b.Rec(BIFFRECID_FORMULA, test::FormulaBody(0, 0, Bytes(8, 0), 0, plusOne));
    b.Eof();
  }
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, b.Data(), u"Book");
  ASSERT_EQ(wb.Version(), xvExcel50);
  auto texts = [](TXLSWorkbook& book) {
    std::vector<std::u16string> out;
    for (int s = 0; s < 2; ++s)
      out.push_back(book.Sheets()[s].FormulaText(book.Sheets()[s].CellAt(0, 0)));
    out.push_back(book.Formulas().Names()[2].Definition());
    return out;
  };
  const std::vector<std::u16string> expected = {u"Total+1", u"Sheet1!Total+1", u"Sheet1!Total*2"};
  EXPECT_EQ(texts(wb), expected);

  wb.SetVersion(xvExcel97);
  TMemoryStream out;
  wb.WriteStream(&out);
  out.Seek(0, soFromBeginning);
  TXLSWorkbook again;
  again.ReadStream(&out);
  ASSERT_EQ(again.ReadVersion(), xvExcel97);
  EXPECT_EQ(texts(again), expected);
  // The tokens point to Sheet1's name (the second), not to the workbook's.
  const TCell cell = again.Sheets()[1].CellAt(0, 0);
  ASSERT_GE(cell.Tokens().size(), 3u);
  EXPECT_EQ(cell.Tokens()[0] & 0x1F, 0x03);  // a name token
  EXPECT_EQ(cell.Tokens()[1], 2);
}

// A BIFF5 array constant (its value block stores the counts, not the counts less one) shows as
// Excel shows it and converts to BIFF8 tokens with a BIFF8 value block, given a place for it.
TEST(UpgradeTest, Biff5ArrayConstantsConvertWithTheirValues) {
  test::TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS, false);
  b.Formats(false);
  ByteWriter sheet;
  sheet.U32(0);
  sheet.U16(0);
  sheet.U8(6);
  sheet.Append("Sheet1", 6);
  b.Rec(BIFFRECID_BOUNDSHEET, sheet.Buffer());
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET, false);
  const Bytes tokens = {0x40, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x05, 0x01};  // ERROR.TYPE({...})
  Bytes body = test::FormulaBody(0, 5, Bytes(8, 0), 0, tokens);
  ByteWriter values;  // 3 columns, 1 row
  values.U8(3);
  values.U16(1);
  for (double v : {1.0, 2.0, 3.0}) {
    values.U8(0x01);
    values.F64(v);
  }
  body.insert(body.end(), values.Buffer().begin(), values.Buffer().end());
  b.Rec(BIFFRECID_FORMULA, body);
  b.Eof();
  TXLSWorkbook wb;
  test::ReadStreamBytes(wb, b.Data(), u"Book");
  const TCell cell = wb.Sheets()[0].CellAt(5, 0);
  ASSERT_TRUE(cell);
  EXPECT_EQ(wb.Sheets()[0].FormulaText(cell), u"ERROR.TYPE({1,2,3})");

  TFormulaHandler& handler = wb.Formulas();
  handler.BeginConversion();
  Bytes converted, extra;
  EXPECT_FALSE(handler.ConvertCell(cell.Tokens(), cell.ExtraData(), 5, 0, 0, converted));
  ASSERT_TRUE(handler.ConvertCell(cell.Tokens(), cell.ExtraData(), 5, 0, 0, converted, &extra));
  handler.EndConversion();
  EXPECT_EQ(Bytes(extra.begin(), extra.begin() + 3), (Bytes{2, 0, 0}));
  Bytes stored = converted;
  stored.insert(stored.end(), extra.begin(), extra.end());
  EXPECT_EQ(DecodeFormulaTokens(xvExcel97, stored, converted.size(), 0, 5, 0, nullptr,
                                TLocaleSettings::English(), kCodePageWindowsLatin1),
            u"ERROR.TYPE({1,2,3})");
}

}  // namespace

namespace {

// The 3-D references of a token stream are found across tokens of every size, and the walk
// stops at a cut or unknown token instead of reading past it.
TEST(References3dTest, FoundAcrossTokensAndStoppedByDamage) {
  using xls::Bytes;
  const Bytes choose = {0x19, 0x04, 0x02, 0x00, 0, 0, 0, 0, 0, 0};  // two jumps and the end
  const Bytes wideStr = {0x17, 0x02, 0x01, 'a', 0, 'b', 0};
  const Bytes ref3d = {0x5A, 0x03, 0x00, 0x04, 0x00, 0x02, 0xC0};  // value class
  const Bytes area3d = {0x3B, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x02, 0x00};
  const Bytes sum = {0x22, 0x02, 0x04, 0x00};
  Bytes all;
  for (const Bytes* b : {&choose, &wideStr, &ref3d, &area3d, &sum})
    all.insert(all.end(), b->begin(), b->end());
  const auto refs = xls::References3d(all);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].RefIndex, 3);
  EXPECT_EQ(refs[0].Row1, 4);
  EXPECT_EQ(refs[0].Col1, 2);  // flag bits left out
  EXPECT_EQ(refs[1].RefIndex, 1);
  EXPECT_EQ(refs[1].Row2, 9);
  EXPECT_EQ(refs[1].Col2, 2);
  // Cut inside the area, and an unknown token before the reference.
  EXPECT_EQ(xls::References3d(Bytes(all.begin(), all.end() - 6)).size(), 1u);
  Bytes unknown = {0xFF};
  unknown.insert(unknown.end(), ref3d.begin(), ref3d.end());
  EXPECT_TRUE(xls::References3d(unknown).empty());
}

}  // namespace

namespace {

xls::Bytes WriteToBytes(xls::TXLSWorkbook& wb) {
  xls::TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

void ReadFromBytes(xls::TXLSWorkbook& wb, const xls::Bytes& bytes) {
  xls::TMemoryStream in(bytes);
  wb.ReadStream(&in);
}

// Names added and changed through the model are what a write saves: a new workbook's name with
// its texts, then the same name renamed and redefined after a read.
TEST(NamesWriteTest, AddedAndChangedNamesAreSaved) {
  using namespace xls;
  TXLSWorkbook wb;
  wb.Sheets().AddNamed(u"Data");
  TInternalName& rate = wb.Formulas().Names().Add();
  rate.SetName(u"Rate");
  rate.SetDefinition(u"Data!$B$2");
  rate.Description = {0, 'a', 'b', 'c'};
  const Bytes body = rate.RecordBody();
  EXPECT_EQ(body[11], 3);  // the description's length in characters
  TXLSWorkbook again;
  ReadFromBytes(again, WriteToBytes(wb));
  TInternalNames& names = again.Formulas().Names();
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0].Name(), u"Rate");
  EXPECT_EQ(names[0].Definition(), u"Data!$B$2");
  EXPECT_EQ(FlaggedBytesText(names[0].Description), u"abc");

  names[0].SetName(u"Price");
  names[0].SetDefinition(u"Data!$C$3:$C$9,Sheet1!$A$1");
  TXLSWorkbook third;
  ReadFromBytes(third, WriteToBytes(again));
  ASSERT_EQ(third.Formulas().Names().Count(), 1);
  EXPECT_EQ(third.Formulas().Names()[0].Name(), u"Price");
  EXPECT_EQ(third.Formulas().Names()[0].Definition(), u"Data!$C$3:$C$9,Sheet1!$A$1");
  // Both sheets are in this workbook's SUPBOOK, with the sheet count written.
  const TExternalNames& tables = third.Formulas().ExternalNames();
  ASSERT_EQ(tables.SupBooks.size(), 1u);
  EXPECT_EQ(tables.SupBooks[0].SheetCount, 2);
  EXPECT_EQ(tables.ExtSheets.size(), 2u);
}

}  // namespace
