// NAME, SUPBOOK and EXTERNNAME records longer than one record body go on in CONTINUE records. A
// body read is written back in the pieces it was read in; a body the engine builds is split so
// that a string's characters that reach a new piece go on after an option byte there. Both read
// back the same in the engine, and the bodies built in LibreOffice (python3-xlrd reads only the
// first piece of these records).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff_builder.h"
#include "cfb/compound_file.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "support/test_io.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

using namespace xls::test;
namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

Bytes WriteBytes(TXLSWorkbook& wb) {
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

void ReadBytes(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream in(file);
  wb.ReadStream(&in);
}

Bytes WorkbookStream(const Bytes& file) {
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  return cf->Root().OpenStream(u"Workbook").CopyData();
}

// The records (headers and bodies) of each record of the id with the CONTINUE records after it,
// in stream order.
std::vector<Bytes> Groups(const Bytes& stream, uint16_t id) {
  std::vector<Bytes> out;
  bool inGroup = false;
  for (size_t p = 0; p + kRecordHeaderSize <= stream.size();) {
    const uint16_t rec = GetU16(stream.data() + p);
    const size_t end = p + kRecordHeaderSize + GetU16(stream.data() + p + 2);
    if (end > stream.size()) break;
    if (rec == id) out.emplace_back();
    inGroup = rec == id || (inGroup && rec == BIFFRECID_CONTINUE);
    if (inGroup) out.back().insert(out.back().end(), stream.begin() + p, stream.begin() + end);
    p = end;
  }
  return out;
}

// The largest record body of the stream.
size_t LongestBody(const Bytes& stream) {
  size_t longest = 0;
  for (size_t p = 0; p + kRecordHeaderSize <= stream.size();) {
    const size_t n = GetU16(stream.data() + p + 2);
    longest = std::max(longest, n);
    p += kRecordHeaderSize + n;
  }
  return longest;
}

void Chars8(ByteWriter& w, std::u16string_view s) {
  for (char16_t c : s) w.U8(static_cast<uint8_t>(c));
}
void Chars16(ByteWriter& w, std::u16string_view s) {
  for (char16_t c : s) w.U16(c);
}

bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// What LibreOffice reads from a workbook, one fact a line (see tests/tools/peer_dump.py).
std::string LibreOfficeReading(const Bytes& file) {
  const fs::path dir = fs::temp_directory_path() / ("xlscont_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "book.xls", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const TCommandResult converted =
      RunCommand("soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                 " --headless --convert-to fods --outdir " + dir.string() + " " +
                 (dir / "book.xls").string() + " 2>&1");
  const std::string out =
      RunCommand(std::string(kPython) + " " + XLSB_SOURCE_DIR + "/tests/tools/peer_dump.py fods " +
                 (dir / "book.fods").string() + " 2>&1")
          .Out;
  fs::remove_all(dir);
  return converted.Status == 0 ? out : converted.Out;
}

// A workbook whose SUPBOOK, EXTERNNAME and NAME go on in CONTINUE records at odd places (inside
// a string's characters, with the width switching at the option byte, and inside a count field)
// is rewritten with each of those record groups byte for byte, and reads back the same.
TEST(ContinuedRecordsTest, PiecesReadAreWrittenBackAsRead) {
  TBiffBuilder b;
  b.Bof(BOFTYPE_GLOBALS);
  b.Formats();
  b.BoundSheet(u"Sheet1");
  // Book1.xls with sheets "Sheet1", "ЖZweit" (16-bit, going on 8-bit in the first CONTINUE,
  // which ends with the low byte of the next sheet's count) and "Вtore-Drei" (16-bit after the
  // count's high byte, going on 8-bit in the third CONTINUE).
  ByteWriter book;
  book.U16(3);
  book.U16(10);
  book.U8(0);
  Chars8(book,
         u"\x01"
         u"Book1.xls");
  book.U16(6);
  book.U8(0);
  Chars8(book, u"Sheet1");
  book.U16(6);
  book.U8(1);
  Chars16(book, u"ЖZw");
  ByteWriter more;
  more.U8(0);
  Chars8(more, u"eit");
  more.U8(10);  // the low byte of the third sheet's count
  ByteWriter last;
  last.U8(0);  // its high byte
  last.U8(1);
  Chars16(last, u"Вtore");
  ByteWriter tail;
  tail.U8(0);
  Chars8(tail, u"-Drei");
  // An external name "Rate" whose characters start a CONTINUE after an option byte (16-bit).
  ByteWriter ext;
  ext.U16(0);
  ext.U32(0);
  ext.U8(4);
  ext.U8(0);
  ByteWriter extMore;
  extMore.U8(1);
  Chars16(extMore, u"Rate");
  extMore.U16(2);
  extMore.U8(0x1C);
  extMore.U8(0x17);
  // A NAME "ÜberAll" (16-bit, then 8-bit in the CONTINUE) for [Book1.xls]ЖZweit!$A$1, with the
  // description "Note".
  const Bytes tokens = {0x3A, 0, 0, 0, 0, 0, 0};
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
  Chars16(name, u"Übe");
  ByteWriter nameMore;
  nameMore.U8(0);
  Chars8(nameMore, u"rAll");
  nameMore.Append(tokens);
  nameMore.U8(0);
  Chars8(nameMore, u"Note");
  b.Rec(BIFFRECID_SUPBOOK, book.Buffer());
  b.Rec(BIFFRECID_CONTINUE, more.Buffer());
  b.Rec(BIFFRECID_CONTINUE, last.Buffer());
  b.Rec(BIFFRECID_CONTINUE, tail.Buffer());
  b.Rec(BIFFRECID_EXTERNNAME, ext.Buffer());
  b.Rec(BIFFRECID_CONTINUE, extMore.Buffer());
  ByteWriter sheets;
  sheets.U16(2);
  for (uint16_t s : {1, 2}) {
    sheets.U16(0);
    sheets.U16(s);
    sheets.U16(s);
  }
  b.Rec(BIFFRECID_EXTERNSHEET, sheets.Buffer());
  b.Rec(BIFFRECID_NAME, name.Buffer());
  b.Rec(BIFFRECID_CONTINUE, nameMore.Buffer());
  b.Eof();
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_FORMULA, FormulaBody(0, 0, Bytes(8, 0), 0, {0x3A, 1, 0, 2, 0, 1, 0xC0}));
  b.Rec(BIFFRECID_FORMULA, FormulaBody(1, 0, Bytes(8, 0), 0, {0x23, 1, 0, 0, 0}));
  b.Eof();

  auto check = [](TXLSWorkbook& wb) {
    const TExternalNames& tables = wb.Formulas().ExternalNames();
    ASSERT_EQ(tables.SupBooks.size(), 1u);
    const TSupBook& sb = tables.SupBooks[0];
    ASSERT_EQ(sb.Sheets.size(), 3u);
    EXPECT_EQ(sb.SheetName(0), u"Sheet1");
    EXPECT_EQ(sb.SheetName(1), u"ЖZweit");
    EXPECT_EQ(sb.SheetName(2), u"Вtore-Drei");
    ASSERT_EQ(sb.Names.size(), 1u);
    EXPECT_EQ(sb.Names[0].Text(), u"Rate");
    TInternalNames& names = wb.Formulas().Names();
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0].Name(), u"ÜberAll");
    EXPECT_EQ(FlaggedBytesText(names[0].Description), u"Note");
    EXPECT_EQ(names[0].Definition(), u"[Book1.xls]ЖZweit!$A$1");
    TSheet& sheet = wb.Sheets()[0];
    EXPECT_EQ(sheet.FormulaText(sheet.CellAt(0, 0)), u"'[Book1.xls]Вtore-Drei'!B3");
    EXPECT_EQ(sheet.FormulaText(sheet.CellAt(0, 1)), u"ÜberAll");
  };
  TXLSWorkbook wb;
  ReadStreamBytes(wb, b.Data());
  check(wb);
  const Bytes file = WriteBytes(wb);
  const Bytes written = WorkbookStream(file);
  for (uint16_t id : {BIFFRECID_SUPBOOK, BIFFRECID_EXTERNNAME, BIFFRECID_NAME})
    EXPECT_EQ(Groups(written, id), Groups(b.Data(), id)) << "record 0x" << std::hex << id;
  TXLSWorkbook back;
  ReadBytes(back, file);
  check(back);
}

// Bodies built by the engine longer than one record: a SUPBOOK listing many long sheet names of
// another workbook (formulas set from text, 16-bit characters at odd and even offsets), and names
// whose texts and definition tokens pass the end of the first record. Every record stays within
// the BIFF8 size, and the engine and LibreOffice read them back.
TEST(ContinuedRecordsTest, LongBodiesBuiltAreSplitReadably) {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  std::vector<std::u16string> sheetNames;
  for (int i = 0; i < 40; ++i) {
    std::u16string s = Utf8ToUtf16(Format("Лист %02d ", i));
    s.append(static_cast<size_t>(150 + 7 * i), static_cast<char16_t>(u'a' + i % 26));
    sheetNames.push_back(s);
    sheet.SetCellFormula(0, i, u"'C:\\dir\\[Ext.xls]" + s + u"'!B2");
  }
  ASSERT_EQ(wb.Formulas().ExternalNames().SupBooks.size(), 1u);
  ASSERT_GT(wb.Formulas().ExternalNames().SupBooks[0].RecordBody().size(), 2u * kMaxRecordBody8);
  // "1+1+...+1": a 3-byte integer, then an integer and an addition (4 bytes) `adds` times.
  auto sum = [](int adds) {
    Bytes t = {0x1E, 1, 0};
    for (int k = 0; k < adds; ++k) t.insert(t.end(), {0x1E, 1, 0, 0x03});
    return t;
  };
  struct TLongName {
    std::u16string Name;
    int Adds;
    std::u16string Description;
    bool Wide;  // 16-bit description
  };
  const TLongName kNames[] = {
      // Header 14, name 17, tokens 8003: the 16-bit description's characters start at 8035,
      // so the first record ends one byte short, on a whole character.
      {u"LongName", 2000, std::u16string(200, u'Ё') + u"end", true},
      // Header 14, name 401: the tokens (7999 bytes) do not fit in the rest of the first record
      // and go whole into the CONTINUE.
      {u"Second" + std::u16string(194, u'z'), 1999, u"plain description", false},
  };
  TInternalNames& names = wb.Formulas().Names();
  for (const TLongName& n : kNames) {
    TInternalName& added = names.Add();
    added.SetName(n.Name);
    added.SetDefinition(u"1");
    added.DefinitionBytes = sum(n.Adds);
    ByteWriter d;
    d.U8(n.Wide ? 1 : 0);
    if (n.Wide)
      Chars16(d, n.Description);
    else
      Chars8(d, n.Description);
    added.Description = d.Buffer();
  }
  const Bytes file = WriteBytes(wb);
  EXPECT_LE(LongestBody(WorkbookStream(file)), static_cast<size_t>(kMaxRecordBody8));

  TXLSWorkbook back;
  ReadBytes(back, file);
  const TExternalNames& tables = back.Formulas().ExternalNames();
  ASSERT_EQ(tables.SupBooks.size(), 1u);
  ASSERT_EQ(tables.SupBooks[0].Sheets.size(), sheetNames.size());
  for (size_t i = 0; i < sheetNames.size(); ++i)
    EXPECT_EQ(tables.SupBooks[0].SheetName(static_cast<int>(i)), sheetNames[i]) << i;
  TSheet& first = back.Sheets()[0];
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(first.FormulaText(first.CellAt(0, i)),
              u"'C:\\dir\\[Ext.xls]" + sheetNames[static_cast<size_t>(i)] + u"'!B2");
  TInternalNames& read = back.Formulas().Names();
  ASSERT_EQ(read.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].Name(), kNames[i].Name);
    EXPECT_TRUE(read[i].DefinitionBytes == sum(kNames[i].Adds)) << i;
    EXPECT_EQ(FlaggedBytesText(read[i].Description), kNames[i].Description);
  }

  if (!HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const std::string reading = LibreOfficeReading(file);
  auto has = [&reading](const std::string& line) {
    return reading.find("\n" + line) != std::string::npos || reading.rfind(line, 0) == 0;
  };
  for (int i = 0; i < 40; ++i) {
    const std::string line = Format("cell\tSheet1!A%d\tf\t", i + 1) +
                             "of:=['file:///C:/dir/Ext.xls'#$'" +
                             Utf16ToUtf8(sheetNames[static_cast<size_t>(i)]) + "'.B2]\n";
    EXPECT_TRUE(has(line)) << line << "\nnot in\n" << reading.substr(0, 2000);
  }
  for (const TLongName& n : kNames) {
    std::string definition = "1";
    for (int k = 0; k < n.Adds; ++k) definition += "+1";
    const std::string line = "name\t*\t" + Utf16ToUtf8(n.Name) + "\t" + definition + " @";
    EXPECT_TRUE(has(line)) << Utf16ToUtf8(n.Name) << " not read as expected";
  }
}

}  // namespace
}  // namespace xls
