// Hyperlinks: the type an address gives, each target form written and read back, links read
// from a file written back as read, unknown kinds kept byte for byte, damaged records, and the
// links of a workbook through its write and read.
#include "extras/hyperlinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extras/cell_areas.h"
#include "extras/links_test_support.h"
#include "platform/error.h"

namespace xls {
namespace {

using test::TLinkRec;

constexpr uint8_t kStdLink[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                  0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr uint8_t kUrlMoniker[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                     0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};

void PutText(ByteWriter& w, std::u16string_view s) {
  w.U32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) w.U16(c);
  w.U16(0);
}

// An HLINK body of a URL link as Excel writes it, with the options and parts given.
Bytes UrlLinkBody(uint32_t options, std::u16string_view url, std::u16string_view description,
                  std::u16string_view mark = u"") {
  ByteWriter w;
  for (uint16_t v : {1, 2, 0, 3}) w.U16(v);  // B1:D3... rows 1-2, columns 0-3
  w.Append(kStdLink, 16);
  w.U32(2);
  w.U32(options);
  if ((options & 0x14) == 0x14) PutText(w, description);
  w.Append(kUrlMoniker, 16);
  w.U32(static_cast<uint32_t>((url.size() + 1) * 2));
  for (char16_t c : url) w.U16(c);
  w.U16(0);
  if (options & 0x08) PutText(w, mark);
  return std::move(w.Buffer());
}

struct TSheetFixture {
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  TSheetFixture() { wb.Sheets().Add().SetName(u"Sheet2"); }
  THyperlinks& links() { return Hyperlinks(sheet); }
};

TEST(HyperlinksTest, TheAddressDecidesTheType) {
  struct {
    std::u16string address;
    THyperlinkType type;
    std::u16string mark;
  } const cases[] = {
      {u"HTTP://EXAMPLE.COM/", hltURL, u""},
      {u"https://example.com/a?b=c", hltURL, u""},
      {u"www.example.com", hltURL, u""},
      {u"ftp://host/file", hltURL, u""},
      {u"MailTo:someone@example.com", hltURL, u""},
      {u"\\\\server\\share\\a.xls", hltUNC, u""},
      {u"Sheet2!A1", hltWorkbook, u"#Sheet2!A1"},
      {u"B3:C4", hltWorkbook, u"#B3:C4"},
      {u"c:\\docs\\a.xls", hltFile, u""},
      {u"..\\..\\a.xls", hltFile, u""},
      {u"NoSuchSheet!A1", hltFile, u""},
      {u"report.xls", hltFile, u""},
  };
  for (const auto& c : cases) {
    TSheetFixture f;
    THyperlink& link = f.links().Add();
    link.SetTextMark(u"old");
    link.SetAddress(c.address);
    EXPECT_EQ(link.HyperlinkType(), c.type) << Utf16ToUtf8(c.address);
    EXPECT_EQ(link.MonikerKind(), static_cast<uint8_t>(c.type)) << Utf16ToUtf8(c.address);
    EXPECT_EQ(link.TextMark(), c.mark) << Utf16ToUtf8(c.address);
    EXPECT_EQ(link.Address(), c.address);
    EXPECT_TRUE(link.Changed());
  }
}

// Each kind written by WriteHyperlinks and read back by ReadHyperlink.
TEST(HyperlinksTest, EveryKindIsWrittenAndReadBack) {
  struct TCase {
    std::u16string address, description, tip, frame;
    THyperlinkType type;
    std::u16string readAddress, readMark;
  };
  const std::vector<TCase> cases = {
      {u"http://example.com/x", u"Example", u"a tip", u"", hltURL, u"http://example.com/x", u""},
      {u"mailto:a@b.c", u"", u"", u"_blank", hltURL, u"mailto:a@b.c", u""},
      // An absolute path sets the absolute flag, which the type read from the flags calls a URL;
      // the moniker read is a file's.
      {u"c:\\docs\\a.xls", u"doc", u"", u"", hltURL, u"c:\\docs\\a.xls", u""},
      {u"..\\..\\a.xls", u"", u"", u"", hltFile, u"..\\..\\a.xls", u""},
      {u"\\\\srv\\share\\b.xls", u"", u"tip", u"", hltUNC, u"\\\\srv\\share\\b.xls", u""},
      {u"Sheet2!B2", u"go", u"", u"", hltWorkbook, u"Sheet2!B2", u"Sheet2!B2"},
      {u"d:\\文件\\表.xls", u"", u"", u"", hltURL, u"d:\\文件\\表.xls", u""},
  };
  for (const TCase& c : cases) {
    TSheetFixture f;
    THyperlink& link = f.links().Add();
    link.Col1 = 1, link.Row1 = 2, link.Col2 = 3, link.Row2 = 4;
    link.SetAddress(c.address);
    link.SetDescription(c.description);
    link.SetToolTip(c.tip);
    link.SetTargetFrame(c.frame);
    test::TCaptureSink sink;
    WriteHyperlinks(f.links(), sink, 1252);
    ASSERT_EQ(sink.Records.size(), c.tip.empty() ? 1u : 2u) << Utf16ToUtf8(c.address);
    EXPECT_EQ(sink.Records[0].Id, BIFFRECID_HLINK);

    TSheetFixture g;
    THyperlink& back = ReadHyperlink(g.links(), sink.Records[0].Body);
    if (sink.Records.size() > 1) {
      EXPECT_EQ(sink.Records[1].Id, BIFFRECID_HLINKTOOLTIP);
      ReadHyperlinkToolTip(back, sink.Records[1].Body);
    }
    const std::string what = Utf16ToUtf8(c.address);
    EXPECT_EQ(back.HyperlinkType(), c.type) << what;
    EXPECT_EQ(back.MonikerKind(), link.MonikerKind()) << what;
    EXPECT_EQ(back.Address(), c.readAddress) << what;
    EXPECT_EQ(back.TextMark(), c.readMark) << what;
    EXPECT_EQ(back.Description(), c.description) << what;
    EXPECT_EQ(back.TargetFrame(), c.frame) << what;
    EXPECT_EQ(back.ToolTip(), c.tip) << what;
    EXPECT_EQ(back.Options(), link.Options()) << what;
    EXPECT_EQ((TCellArea{back.Col1, back.Row1, back.Col2, back.Row2}), (TCellArea{1, 2, 3, 4}));
    EXPECT_EQ(link.Address(), c.address) << "the model keeps its address: " << what;
    EXPECT_FALSE(back.Changed());
    // Read and not changed: written back as read.
    test::TCaptureSink again;
    WriteHyperlinks(g.links(), again, 1252);
    ASSERT_EQ(again.Records.size(), sink.Records.size()) << what;
    for (size_t k = 0; k < again.Records.size(); ++k)
      EXPECT_EQ(again.Records[k].Body, sink.Records[k].Body) << what;
  }
}

// The file form: parent steps counted apart, the 8-bit path in the code page when it fits there,
// else left empty with the 16-bit path alone.
TEST(HyperlinksTest, FilePathsAreWrittenWithParentStepsAnd8BitPathWhenItFits) {
  struct {
    std::u16string address;
    int codePage;
    uint16_t steps;
    std::string narrow;  // the 8-bit path written, without its zero
    std::u16string wide;
    bool absolute;  // the option flags say so
  } const cases[] = {
      {u"..\\..\\a.xls", 1252, 2, "a.xls", u"a.xls", false},
      {u"c:\\d\\caf\u00e9.xls", 1252, 0, "c:\\d\\caf\xe9.xls", u"c:\\d\\caf\u00e9.xls", true},
      {u"c:\\d\\\u8868.xls", 1252, 0, "", u"c:\\d\\\u8868.xls", true},
      {u"c:\\d\\\u8868.xls", 936, 0, "c:\\d\\\xb1\xed.xls", u"c:\\d\\\u8868.xls", true},
      {u"..\\", 1252, 1, "", u"", false},
      {u"dir\\a.xls", 1252, 0, "dir\\a.xls", u"dir\\a.xls", false},
      {u"\\root\\a.xls", 1252, 0, "\\root\\a.xls", u"\\root\\a.xls", true},
  };
  for (const auto& c : cases) {
    TSheetFixture f;
    THyperlink& link = f.links().Add();
    link.SetAddress(c.address);
    ASSERT_EQ(link.HyperlinkType(), hltFile);
    test::TCaptureSink sink;
    WriteHyperlinks(f.links(), sink, c.codePage);
    ASSERT_EQ(sink.Records.size(), 1u);
    const Bytes& b = sink.Records[0].Body;
    // Header (32 bytes), then the file moniker's class identifier (16).
    EXPECT_EQ((GetU32(b.data() + 28) & kHlinkAbsolute) != 0, c.absolute) << Utf16ToUtf8(c.address);
    ByteReader r(b, "test");
    r.Skip(48);
    EXPECT_EQ(r.U16(), c.steps);
    const uint32_t size8 = r.U32();
    EXPECT_EQ(size8, c.narrow.empty() ? 0u : c.narrow.size() + 1);
    std::string narrow(size8, '\0');
    for (auto& ch : narrow) ch = static_cast<char>(r.U8());
    if (size8) {
      EXPECT_EQ(narrow, c.narrow + '\0');
    }
    r.Skip(24);
    const uint32_t ext = r.U32();
    EXPECT_EQ(ext, c.wide.empty() ? 0u : 6 + 2 * c.wide.size());
    if (ext) {
      EXPECT_EQ(r.U32(), 2 * c.wide.size());
      EXPECT_EQ(r.U16(), 3);
      std::u16string wide;
      for (size_t k = 0; k < c.wide.size(); ++k) wide.push_back(r.U16());
      EXPECT_EQ(wide, c.wide);
    }
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

// A file moniker whose extended part holds no 16-bit path (another key usage, as Mac files
// write) gives the 8-bit path.
Bytes MacFileLinkBody(uint16_t steps) {
  ByteWriter w;
  for (uint16_t v : {0, 0, 0, 0}) w.U16(v);
  w.Append(kStdLink, 16);
  w.U32(2);
  w.U32(0x01);
  const uint8_t fileMoniker[16] = {3, 3, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  w.Append(fileMoniker, 16);
  w.U16(steps);  // parent steps
  const std::string narrow = "dir\\a.xls";
  w.U32(static_cast<uint32_t>(narrow.size() + 1));
  w.Append(narrow.data(), narrow.size());
  w.U8(0);
  w.Append(Bytes{0xFF, 0xFF, 0xAD, 0xDE});
  w.Zeros(20);
  const std::string mac = ":dir:a.xls";
  w.U32(static_cast<uint32_t>(6 + mac.size() + 1));
  w.U32(static_cast<uint32_t>(mac.size() + 1));
  w.U16(4);
  w.Append(mac.data(), mac.size());
  w.U8(0);
  return w.Buffer();
}

TEST(HyperlinksTest, AFilePathPartOfAnotherUsageLeavesThe8BitPath) {
  TSheetFixture f;
  THyperlink& link = ReadHyperlink(f.links(), MacFileLinkBody(1));
  EXPECT_EQ(link.MonikerKind(), kMonikerFile);
  EXPECT_EQ(link.Address(), u"..\\dir\\a.xls");
}

// The parent steps are a count of the record, not bytes of it: 255 still read, more (up to 65535,
// which would make an address of 196,605 characters from a record of 90 bytes) are damage.
TEST(HyperlinksTest, MoreParentStepsThanAPathHoldsRaise) {
  TSheetFixture f;
  EXPECT_EQ(ReadHyperlink(f.links(), MacFileLinkBody(255)).Address().size(), 255 * 3 + 9u);
  for (uint16_t steps : {uint16_t{256}, uint16_t{0xFFFF}}) {
    TSheetFixture g;
    EXPECT_THROW(ReadHyperlink(g.links(), MacFileLinkBody(steps)), EXLSError) << steps;
    EXPECT_EQ(g.links().Count(), 0u);
  }
}

TEST(HyperlinksTest, UnknownKindsAndOddFilesAreWrittenBackByteForByte) {
  struct {
    const char* what;
    Bytes body;
    THyperlinkType type;
  } const cases[] = {
      {"flags of no known kind", UrlLinkBody(0x0020, u"http://x/", u""), hltUnknown},
      {"a moniker of another class",
       [] {
         Bytes b = UrlLinkBody(0x0003, u"http://x/", u"");
         b[32] ^= 0xFF;
         return b;
       }(),
       hltUnknown},
      {"a URL followed by more bytes inside its size",
       [] {
         Bytes b = UrlLinkBody(0x0017, u"http://x/", u"d");
         // The URL's byte size covers 24 more bytes, as newer writers add.
         const size_t sizeAt = 32 + 4 + 4 + 16;
         PutU32(b.data() + sizeAt, GetU32(b.data() + sizeAt) + 24);
         b.insert(b.end(), 24, 0x5A);
         return b;
       }(),
       hltURL},
  };
  for (const auto& c : cases) {
    TSheetFixture f;
    THyperlink& link = ReadHyperlink(f.links(), c.body);
    EXPECT_EQ(link.HyperlinkType(), c.type) << c.what;
    test::TCaptureSink sink;
    WriteHyperlinks(f.links(), sink, 1252);
    ASSERT_EQ(sink.Records.size(), 1u) << c.what;
    EXPECT_EQ(sink.Records[0].Body, c.body) << c.what;
  }
  // An unknown link's corners still follow the model.
  TSheetFixture f;
  THyperlink& link = ReadHyperlink(f.links(), UrlLinkBody(0x0020, u"http://x/", u""));
  link.Row1 = 7;
  link.Row2 = 9;
  test::TCaptureSink sink;
  WriteHyperlinks(f.links(), sink, 1252);
  EXPECT_EQ(GetU16(sink.Records[0].Body.data()), 7);
  EXPECT_EQ(GetU16(sink.Records[0].Body.data() + 2), 9);
}

TEST(HyperlinksTest, AChangedLinkIsBuiltAgainAndAnEmptyTipWritesNoRecord) {
  TSheetFixture f;
  THyperlink& link = ReadHyperlink(f.links(), UrlLinkBody(0x0017, u"http://x/", u"old", u""));
  ReadHyperlinkToolTip(link, [] {
    ByteWriter w;
    w.U16(BIFFRECID_HLINKTOOLTIP);
    for (uint16_t v : {1, 2, 0, 3}) w.U16(v);
    for (char16_t c : std::u16string_view(u"tip")) w.U16(c);
    w.U16(0);
    return w.Buffer();
  }());
  EXPECT_EQ(link.ToolTip(), u"tip");
  EXPECT_EQ(link.Description(), u"old");
  link.SetDescription(u"");
  link.SetToolTip(u"");
  test::TCaptureSink sink;
  WriteHyperlinks(f.links(), sink, 1252);
  ASSERT_EQ(sink.Records.size(), 1u);
  TSheetFixture g;
  THyperlink& back = ReadHyperlink(g.links(), sink.Records[0].Body);
  EXPECT_EQ(back.Options() & kHlinkHasDescription, 0u);
  EXPECT_EQ(back.Description(), u"");
  EXPECT_EQ(back.Address(), u"http://x/");
  // A link never given an address has nothing to write.
  TSheetFixture h;
  h.links().Add();
  test::TCaptureSink none;
  WriteHyperlinks(h.links(), none, 1252);
  EXPECT_TRUE(none.Records.empty());
}

TEST(HyperlinksTest, ARecordCutShortOrWithACountPastItsEndRaises) {
  // Bodies of every kind, from a write.
  TSheetFixture f;
  for (const char16_t* address :
       {u"http://example.com/", u"..\\a\\b.xls", u"\\\\s\\x", u"Sheet2!A1"}) {
    THyperlink& link = f.links().Add();
    link.SetAddress(address);
    link.SetDescription(u"desc");
    link.SetTargetFrame(u"frame");
  }
  test::TCaptureSink sink;
  WriteHyperlinks(f.links(), sink, 1252);
  ASSERT_EQ(sink.Records.size(), 4u);
  for (const TLinkRec& rec : sink.Records) {
    // Every cut before the end.
    for (size_t n = 0; n < rec.Body.size(); ++n) {
      TSheetFixture g;
      const Bytes cut(rec.Body.begin(), rec.Body.begin() + static_cast<ptrdiff_t>(n));
      EXPECT_THROW(ReadHyperlink(g.links(), cut), EXLSError) << n << " of " << rec.Body.size();
      EXPECT_EQ(g.links().Count(), 0u) << "a damaged record adds no link";
    }
    // Every 32-bit field after the options made huge, one at a time: either it is no count (the
    // link still reads) or it raises; nothing is read past the body.
    for (size_t at = 32; at + 4 <= rec.Body.size(); ++at) {
      Bytes bad = rec.Body;
      PutU32(bad.data() + at, 0xFFFFFFF0u);
      TSheetFixture g;
      try {
        ReadHyperlink(g.links(), bad);
      } catch (const EXLSError&) {
      }
    }
  }
  // Through the reader: a damaged link is the reader's error.
  Bytes bad = sink.Records[0].Body;
  PutU32(bad.data() + 32, 5000);  // the description's count
  TXLSWorkbook wb;
  const std::string error = test::ErrorOf([&] {
    test::ReadStreamBytes(wb, test::OneSheetStream({{BIFFRECID_HLINK, bad}}));
  });
  EXPECT_NE(error.find("Error on reading record"), std::string::npos) << error;
  EXPECT_NE(error.find("runs past the record"), std::string::npos) << error;
}

TEST(HyperlinksTest, AWorkbookKeepsItsLinksInBiff8AndLeavesThemOutOfBiff5) {
  TSheetFixture f;
  f.sheet.SetCellText(0, 0, u"links");
  const char16_t* addresses[] = {u"http://example.com/", u"c:\\docs\\a.xls", u"\\\\srv\\s\\b.xls",
                                 u"Sheet2!A1", u"mailto:x@example.com"};
  int row = 1;
  for (const char16_t* address : addresses) {
    THyperlink& link = f.links().Add();
    link.Col1 = link.Col2 = 0;
    link.Row1 = link.Row2 = static_cast<uint16_t>(row++);
    link.SetAddress(address);
    link.SetDescription(u"d" + std::u16string(address));
    if (row % 2) link.SetToolTip(u"tip");
  }
  const Bytes file = test::WriteToBytes(f.wb);
  // Each HLINKTOOLTIP right after its HLINK.
  const std::vector<TLinkRec> recs = test::FirstSheetRecords(file);
  int links = 0;
  for (size_t k = 0; k < recs.size(); ++k) {
    if (recs[k].Id == BIFFRECID_HLINK) ++links;
    if (recs[k].Id == BIFFRECID_HLINKTOOLTIP) {
      EXPECT_EQ(recs[k - 1].Id, BIFFRECID_HLINK);
    }
  }
  EXPECT_EQ(links, 5);

  TXLSWorkbook back;
  test::ReadFromBytes(back, file);
  const THyperlinks& read = Hyperlinks(back.Sheets()[0]);
  ASSERT_EQ(read.Count(), 5u);
  for (size_t k = 0; k < read.Count(); ++k) {
    const THyperlink& a = f.links()[k];
    const THyperlink& b = read[k];
    EXPECT_EQ(b.MonikerKind(), a.MonikerKind()) << k;
    EXPECT_EQ(b.Address(), a.Address()) << k;
    EXPECT_EQ(b.Description(), a.Description()) << k;
    EXPECT_EQ(b.ToolTip(), a.ToolTip()) << k;
    EXPECT_EQ(b.Row1, a.Row1) << k;
  }

  back.SetVersion(xvExcel50);
  const std::vector<std::string> messages = test::MessagesOf([&] { test::WriteToBytes(back); });
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("0x01B8") != m.npos; }),
            1);
}

TEST(HyperlinksTest, AToolTipThatFollowsNoLinkIsLeftOutWithAWarning) {
  ByteWriter w;
  w.U16(BIFFRECID_HLINKTOOLTIP);
  w.Zeros(8);
  w.U16(u'x');
  w.U16(0);
  TXLSWorkbook wb;
  const std::vector<std::string> messages = test::MessagesOf([&] {
    test::ReadStreamBytes(wb, test::OneSheetStream({{BIFFRECID_HLINKTOOLTIP, w.Buffer()}}));
  });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("HLINKTOOLTIP"), std::string::npos);
  EXPECT_EQ(Hyperlinks(wb.Sheets()[0]).Count(), 0u);
}

}  // namespace
}  // namespace xls
