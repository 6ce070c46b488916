/*
 * Tests the layer that carries BIFF records between the workbook code and a file: writing records,
 * with long bodies split into CONTINUE records, counted and uncounted writes and the string
 * writers; reading headers, peeking and seeking; telling the version from a plain file's first BOF
 * or from a compound file's workbook stream; keeping extra streams and storages from a read to the
 * next write; and RC4 decryption keyed by stream offset. Helpers build plain record bytes with
 * AppendRec, wrap streams into in-memory compound files with MakeCompound, and split bytes back
 * into records with ParseRecords. The tests keep the stream's order of calls: source, target,
 * extras and preserve are set before OpenRead or OpenWrite, the target's bytes are taken only
 * after Close, and StartDecryption comes only after the FILEPASS body has been read.
 */
#include "biff/xls_stream.h"
#include "biff/xls_rc4.h"

#include <gtest/gtest.h>

#include "biff_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "cfb/compound_file.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace xls {
namespace {

using test::AppendRec;
using test::ErrorOf;
using test::Pattern;

namespace fs = std::filesystem;

// One parsed record; the defaulted == lets whole vectors of records be compared in one EXPECT_EQ.
struct Rec {
  uint16_t id;
  Bytes body;
  bool operator==(const Rec&) const = default;
};

// Reads a 2-byte id and a 2-byte length, then takes exactly that many bytes as the body, until the
// reader is at its end; the input must therefore be whole records with no trailing partial header.
std::vector<Rec> ParseRecords(const Bytes& s) {
  std::vector<Rec> out;
  ByteReader r(s, "records");
  while (!r.AtEnd()) {
    const uint16_t id = r.U16();
    const uint16_t len = r.U16();
    out.push_back({id, r.ReadBytes(len)});
  }
  return out;
}

// A BIFF4 BOF: plain streams in memory must start with one to be recognised.
Bytes Biff4Bof() {
  Bytes b;
  // Used as the head of plain in-memory files; a stream that starts with anything else is refused
  // by OpenRead.
  AppendRec(b, BIFFRECID_BOF_40, {0, 0, 0x10, 0, 0, 0});
  return b;
}

// Writes through a TXLSStream into a plain target stream and returns the bytes.
Bytes WritePlain(const std::function<void(TXLSStream&)>& body) {
  TMemoryStream target;
  TXLSStream s;
  s.SetTargetStream(&target);
  // An empty name is accepted here only because a target stream is set (without one OpenWrite
  // fails, as FilenameIsMissing shows); BIFF4 is written plain, so the target holds bare records
  // that ParseRecords can read directly.
  s.OpenWrite(u"", xvExcel40);
  body(s);
  s.Close();
  return target.Data();
}

Bytes MakeCompound(const std::function<void(cfb::Storage&)>& fill) {
  auto file = cfb::CompoundFile::CreateInMemory();
  fill(file->Root());
  // Commit comes before GetBytes so that the directory and every stream are in the bytes returned.
  file->Commit();
  return file->GetBytes();
}

void PutStream(cfb::Storage& st, std::u16string_view name, const Bytes& data) {
  st.CreateStream(name).Write(data.data(), data.size());
}

Bytes StreamOf(const Bytes& file, std::u16string_view name) {
  auto cf = cfb::CompoundFile::OpenRead(file);
  return cf->Root().OpenStream(name).Data();
}

TExcelVersion OpenBytes(TXLSStream& s, TMemoryStream& source) {
  // The source must be set before OpenRead, whose empty name then means "read from the source";
  // the result is the detected version.
  s.SetSourceStream(&source);
  return s.OpenRead(u"");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(XLSStreamTest, WriteRecordSplitsLongBodiesIntoContinueRecords) {
  const struct {
    int length;
    std::vector<int> pieces;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {8224, {8224}},
      {8225, {8224, 1}},
      {16448, {8224, 8224}},
      {20000, {8224, 8224, 3552}},
  };
  // The cases show 8224 as the largest body: 8225 bytes give 8224 plus 1 in a CONTINUE, and 20000
  // give 8224 + 8224 + 3552, where 3552 = 20000 - 16448; a length of 0 still writes one empty
  // record.
  for (const auto& c : cases) {
    const Bytes data = Pattern(static_cast<size_t>(c.length));
    const auto recs = ParseRecords(WritePlain([&](TXLSStream& s) {
      s.WriteRecord(BIFFRECID_SST, data.data(), c.length);
      s.WriteRecord(BIFFRECID_EOF, nullptr, 0);
    }));
    // One record per piece plus the closing EOF.
    ASSERT_EQ(recs.size(), c.pieces.size() + 1) << "length " << c.length;
    Bytes joined;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      EXPECT_EQ(recs[k].id, k == 0 ? BIFFRECID_SST : BIFFRECID_CONTINUE);
      EXPECT_EQ(static_cast<int>(recs[k].body.size()), c.pieces[k]) << "length " << c.length;
      joined.insert(joined.end(), recs[k].body.begin(), recs[k].body.end());
    }
    // The pieces joined again equal the data, so nothing is inserted at a split point.
    EXPECT_EQ(joined, data);
    EXPECT_EQ(recs.back().id, BIFFRECID_EOF);
  }
}

// A sink that writes each record straight into the stream.
class TStreamRecords : public TRecordSink {
 public:
  explicit TStreamRecords(TXLSStream& s) : s_(s) {}
  using TRecordSink::Record;
  // Hands every record the builder emits straight to WriteRecord, so the stream's own splitting
  // and the builder's must agree; the using declaration keeps the base class's other Record
  // overloads visible next to this override.
  void Record(uint16_t id, const uint8_t* body, size_t length) override {
    s_.WriteRecord(id, body, static_cast<int>(length));
  }

 private:
  TXLSStream& s_;
};

TEST(XLSStreamTest, LongBodiesGoOnInContinueRecordsThroughTheSink) {
  const struct {
    int length;
    std::vector<int> pieces;
  } cases[] = {
      {100, {100}},
      {8224, {8224}},
      {8225, {8224, 1}},
      {16448, {8224, 8224}},
      {20000, {8224, 8224, 3552}},
  };
  // The body is written at once (Continued), or built in uneven parts that go on in a CONTINUE
  // record whenever a piece is full (0: at once); every way gives the same records.
  for (int chunk : {0, 1, 1000, 8223, 8225}) {
    // Chunk 1 fills a piece byte by byte, and 8223 and 8225 fall just below and just above the
    // 8224-byte limit.
    for (const auto& c : cases) {
      const Bytes data = Pattern(static_cast<size_t>(c.length), 3);
      const auto recs = ParseRecords(WritePlain([&](TXLSStream& s) {
        s.WriteRecord(BIFFRECID_WINDOW1, nullptr, 0);
        TStreamRecords sink(s);
        if (chunk == 0) {
          sink.Continued(BIFFRECID_MSODRAWINGGROUP, data);
        } else {
          TRecordSink::TBuilder b(sink, BIFFRECID_MSODRAWINGGROUP);
          for (int at = 0; at < c.length;) {
            // Continue is called only when the current piece is full, and the min below keeps
            // every Put within the space left, so Put never spans two pieces.
            if (b.Space() == 0) b.Continue();
            const int n = std::min({chunk, c.length - at, b.Space()});
            b.Put(data.data() + at, static_cast<size_t>(n));
            at += n;
          }
          b.Finish();
        }
        s.WriteRecord(BIFFRECID_EOF, nullptr, 0);
      }));
      // Two more than the pieces: the WINDOW1 written before the sink and the EOF after it.
      ASSERT_EQ(recs.size(), c.pieces.size() + 2) << c.length << " in pieces of " << chunk;
      Bytes joined;
      for (size_t k = 0; k < c.pieces.size(); ++k) {
        // k + 1 skips the leading WINDOW1.
        const Rec& r = recs[k + 1];
        EXPECT_EQ(r.id, k == 0 ? BIFFRECID_MSODRAWINGGROUP : BIFFRECID_CONTINUE);
        EXPECT_EQ(static_cast<int>(r.body.size()), c.pieces[k]);
        joined.insert(joined.end(), r.body.begin(), r.body.end());
      }
      EXPECT_EQ(joined, data);
      EXPECT_EQ(recs.back().id, BIFFRECID_EOF);
    }
  }
}

// The builder tells where each byte goes, and refuses a piece longer than a record body.
TEST(XLSStreamTest, TheRecordBuilderReportsWhereItsBytesGo) {
  struct TCollect : TRecordSink {
    // A body limit of 10 bytes keeps the numbers small: after 6 bytes the space left is 10 - 6 =
    // 4.
    TCollect() : TRecordSink(10) {}
    using TRecordSink::Record;
    void Record(uint16_t id, const uint8_t* body, size_t length) override {
      recs.push_back({id, Bytes(body, body + length)});
    }
    std::vector<Rec> recs;
  } sink;
  TRecordSink::TBuilder b(sink, 0x00FC);
  EXPECT_EQ(b.PieceStart(), 0);
  b.U32(0x01020304);
  b.U16(7);
  EXPECT_EQ(b.PieceSize(), 6u);
  EXPECT_EQ(b.Space(), 4);
  // Waste takes one byte of space without writing it, leaving 3, so the 4-byte U32 that follows
  // must throw rather than split.
  b.Waste();
  EXPECT_EQ(b.Space(), 3);
  EXPECT_NE(test::ErrorOf([&] { b.U32(0); }), "(no exception)");
  b.Continue();
  // The new piece starts at 4 + 6 = 10, the header plus the six bytes actually written; the wasted
  // byte is not counted and does not appear in the first body below.
  EXPECT_EQ(b.PieceStart(), 4 + 6);
  EXPECT_EQ(b.PieceSize(), 0u);
  b.U8(0xAB);
  b.Finish();
  ASSERT_EQ(sink.recs.size(), 2u);
  EXPECT_EQ(sink.recs[0].id, 0x00FC);
  // Values are little-endian: 0x01020304 becomes 4, 3, 2, 1 and 7 becomes 7, 0.
  EXPECT_EQ(sink.recs[0].body, (Bytes{4, 3, 2, 1, 7, 0}));
  EXPECT_EQ(sink.recs[1].id, BIFFRECID_CONTINUE);
  EXPECT_EQ(sink.recs[1].body, (Bytes{0xAB}));
}

TEST(XLSStreamTest, CountedAndUncountedWrites) {
  const Bytes out = WritePlain([](TXLSStream& s) {
    s.WriteU8(0x12);
    s.WriteU16(0x3456);
    s.WriteU32(0x789ABCDE);
    // The fixed-size writers do not count towards WrittenInRecord; only Write does, adding its 2
    // bytes.
    EXPECT_EQ(s.WrittenInRecord(), 0);
    const uint8_t two[2] = {0xAA, 0xBB};
    s.Write(two, 2);
    EXPECT_EQ(s.WrittenInRecord(), 2);
    // The 32-bit value goes out as its low word then its high word (01 00 02 00), then -2 as four
    // bytes FE FF FF FF.
    s.WriteAreaWords(0x00020001, -2);
  });
  EXPECT_EQ(out, (Bytes{0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xAA, 0xBB, 0x01, 0x00, 0x02,
                        0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(XLSStreamTest, StringWriters) {
  const Bytes compressed = {0, 'a', 'b', 'c'};
  const Bytes wide = {1, 'h', 0, 'i', 0};
  const Bytes out = WritePlain([&](TXLSStream& s) {
    s.WriteByteString16(compressed);
    s.WriteByteString16(wide);
    s.WriteByteString8(compressed);
    s.WriteByteString8(wide);
    s.WriteByteString16({});
    s.WriteByteString8({});
    s.WriteWideString(u"\u00E9z");
    s.WriteWideString(u"");
    // Counted: the bytes of S (option byte included) and the UTF-16 code units.
    EXPECT_EQ(s.WrittenInRecord(), 4 + 5 + 4 + 5 + 4);
  });
  // A byte string's count comes from the bytes themselves: with option byte 0 it is the byte count
  // minus one (4 bytes give 3), with option byte 1 it is (bytes - 1) / 2; the 16-bit writers put
  // it in two bytes and the 8-bit writers in one.
  const Bytes expected = {3, 0, 0,   'a',  'b', 'c',     // count 3, then S
                          2, 0, 1,   'h',  0,   'i', 0,  // 16-bit: (5 - 1) / 2 characters
                          3, 0, 'a', 'b',  'c',          //
                          2, 1, 'h', 0,    'i', 0,       //
                          0, 0,                          // empty S: only the count
                          0,                             //
                          2, 0, 1,   0xE9, 0,   'z', 0,  // length, option byte 1, code units
                          0, 0};                         // empty: no option byte
  EXPECT_EQ(out, expected);
}

TEST(XLSStreamTest, FilenameIsMissing) {
  // Without a target stream an empty name is refused for every version, and the stream is left
  // closed.
  for (TExcelVersion v : {xvExcel40, xvExcel50, xvExcel97}) {
    TXLSStream s;
    EXPECT_EQ(ErrorOf([&] { s.OpenWrite(u"", v); }), "Filename is missing") << v;
    EXPECT_FALSE(s.IsOpen());
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(XLSStreamTest, ReadHeaderReadAndPeekAtTheEnd) {
  Bytes file = Biff4Bof();
  AppendRec(file, BIFFRECID_WINDOW1, Pattern(10));
  // Three bytes are too few for a header, so the end of the stream is reached mid-header.
  file.push_back(0x0A);  // three stray bytes: less than a header
  file.push_back(0x00);
  file.push_back(0x00);
  TMemoryStream source(file);
  TXLSStream s;
  ASSERT_EQ(OpenBytes(s, source), xvExcel40);
  // For a plain file the workbook size is the whole file.
  EXPECT_EQ(s.WorkbookSize(), static_cast<int32_t>(file.size()));
  EXPECT_EQ(s.PeekRecordId(), BIFFRECID_BOF_40);
  EXPECT_EQ(s.Position(), 0);
  TBIFFHeader h;
  ASSERT_EQ(s.ReadHeader(h), 4);
  EXPECT_EQ(h.RecID, BIFFRECID_BOF_40);
  // Seeks over the BOF body to reach the next header.
  s.Seek(h.Length, soFromCurrent);
  EXPECT_EQ(s.PeekRecordId(), BIFFRECID_WINDOW1);
  ASSERT_EQ(s.ReadHeader(h), 4);
  EXPECT_EQ(h.Length, 10);
  uint8_t buf[32];
  EXPECT_EQ(s.Read(buf, 10), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), Pattern(10));
  const int64_t at = s.Position();
  // PeekRecordId returns 0 when fewer than four bytes remain and does not move the position;
  // ReadHeader then returns the 3 bytes it could read, and 0 once nothing is left.
  EXPECT_EQ(s.PeekRecordId(), 0);  // 3 bytes left
  EXPECT_EQ(s.Position(), at);
  EXPECT_EQ(s.ReadHeader(h), 3);
  EXPECT_EQ(s.PeekRecordId(), 0);  // at the very end
  EXPECT_EQ(s.Position(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(s.Read(buf, 32), 0);
  EXPECT_EQ(s.ReadHeader(h), 0);
  s.Close();
  s.Close();  // harmless
}

// A caller's stream that hands out at most 3 bytes per read.
class TTrickleStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  size_t Read(void* buffer, size_t count) override {
    // Hands out at most 3 bytes per read, so OpenRead must loop until the whole source is copied
    // rather than trust one Read.
    return TMemoryStream::Read(buffer, std::min<size_t>(count, 3));
  }
};

TEST(XLSStreamTest, SourceStreamIsCopiedWholeEvenWhenItReadsInDribs) {
  Bytes file = Biff4Bof();
  AppendRec(file, BIFFRECID_WINDOW1, Pattern(300));
  TTrickleStream source(file);
  // The source is left at 17; OpenRead must read from position 0 anyway and rewind it afterwards.
  source.Seek(17, soFromBeginning);  // read from position 0 whatever the caller left
  TXLSStream s;
  s.SetSourceStream(&source);
  ASSERT_EQ(s.OpenRead(u""), xvExcel40);
  EXPECT_EQ(source.Position(), 0);  // rewound for its owner
  // Skips the 10-byte BOF record and the 4-byte WINDOW1 header to reach the 300-byte body.
  s.Seek(static_cast<int64_t>(Biff4Bof().size()) + 4, soFromBeginning);
  Bytes buf(300);
  EXPECT_EQ(s.Read(buf.data(), 300), 300);
  EXPECT_EQ(buf, Pattern(300));
}

// ---------------------------------------------------------------------------------------------
// Version detection

TEST(XLSStreamTest, PlainFilesAreRecognisedByTheirFirstBOF) {
  const struct {
    Bytes head;
    TExcelVersion version;
  } good[] = {
      {{0x09, 0x04, 0x06, 0x00, 0, 0, 0x10, 0, 0, 0}, xvExcel40},
      {{0x09, 0x02, 0x06, 0x00, 0, 0, 0x10, 0, 0, 0}, xvExcel30},
      {{0x09, 0x00, 0x04, 0x00, 7, 0, 0x10, 0}, xvExcel21},
  };
  for (const auto& c : good) {
    TMemoryStream source(c.head);
    TXLSStream s;
    EXPECT_EQ(OpenBytes(s, source), c.version);
  }
  Bytes random = Pattern(600, 99);
  // Forces the first byte away from the BOF's low byte, so the random bytes cannot pass as a plain
  // workbook.
  random[0] = 0x4E;
  // A BIFF5/8 BOF outside a compound file is refused like any foreign content; empty and one-byte
  // inputs fail with the same message.
  const Bytes bad[] = {
      {0x09, 0x08, 0x10, 0x00, 0, 6, 5, 0},                // BIFF5/8 BOF outside a compound
      {'P', 'K', 3, 4, 20, 0, 6, 0, 8, 0, 0, 0, 0x21, 0},  // zip (.xlsx)
      {'<', 'h', 't', 'm', 'l', '>', '<', '/', 'h', '>'},  // HTML named .xls
      {'a', ',', 'b', '\n', '1', ',', '2', '\n'},          // CSV
      random,
      {},
      {0x09},
  };
  for (const Bytes& b : bad) {
    TMemoryStream source(b);
    TXLSStream s;
    EXPECT_EQ(ErrorOf([&] { OpenBytes(s, source); }), "File is not a Excel Workbook")
        << b.size() << " bytes";
    EXPECT_FALSE(s.IsOpen());
  }
}

TEST(XLSStreamTest, PlainFilesOnDiskAndMissingFiles) {
  // The process id keeps concurrent test runs out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("xls_stream_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path biff3 = dir / "biff3.xls";
  const fs::path zip = dir / "book.xls";
  {
    std::ofstream(biff3, std::ios::binary).write("\x09\x02\x06\x00\x00\x00\x10\x00\x00\x00", 10);
    std::ofstream(zip, std::ios::binary).write("PK\x03\x04rest of a zip", 18);
  }
  TXLSStream s;
  // An existing plain file opened by path; its size, 10, is the whole file.
  EXPECT_EQ(s.OpenRead(Utf8ToUtf16(biff3.string())), xvExcel30);
  EXPECT_EQ(s.WorkbookSize(), 10);
  EXPECT_EQ(ErrorOf([&] { s.OpenRead(Utf8ToUtf16(zip.string())); }),
            "File is not a Excel Workbook");
  // A missing file must fail, but the text of the error is not fixed here.
  EXPECT_NE(ErrorOf([&] { s.OpenRead(Utf8ToUtf16((dir / "missing.xls").string())); }),
            "(no exception)");
  EXPECT_EQ(ErrorOf([&] { s.OpenRead(u""); }), "Filename is missing");
  // The object is reusable after failures.
  EXPECT_EQ(s.OpenRead(Utf8ToUtf16(biff3.string())), xvExcel30);
  s.Close();
  // BIFF2-4 is written as a plain file, replacing what was there.
  const fs::path biff4 = dir / "biff4.xls";
  std::ofstream(biff4, std::ios::binary).write("old content, longer than the new one", 36);
  {
    TXLSStream w;
    w.OpenWrite(Utf8ToUtf16(biff4.string()), xvExcel40);
    const Bytes bof = {0, 0, 0x10, 0, 0xAF, 0x18};
    w.WriteRecord(BIFFRECID_BOF_40, bof.data(), 6);
    w.WriteRecord(BIFFRECID_EOF, nullptr, 0);
    w.Close();
  }
  // 14 bytes are the 10-byte BOF record and the 4-byte EOF; the 36 bytes written before are gone,
  // so the file is replaced, not overwritten in place.
  EXPECT_EQ(fs::file_size(biff4), 14u);
  EXPECT_EQ(s.OpenRead(Utf8ToUtf16(biff4.string())), xvExcel40);
  TBIFFHeader h;
  EXPECT_EQ(s.ReadHeader(h), 4);
  EXPECT_EQ(h.Length, 6);
  s.Close();
  fs::remove_all(dir);
}

TEST(XLSStreamTest, CompoundFilesAreRecognisedByTheirWorkbookStream) {
  Bytes biff8;
  AppendRec(biff8, BIFFRECID_BOF, Pattern(16));
  Bytes biff5;
  AppendRec(biff5, BIFFRECID_BOF, Pattern(8));
  const struct {
    std::vector<std::pair<std::u16string, Bytes>> streams;
    TExcelVersion version;
    size_t size;
  } cases[] = {
      {{{u"Book", biff5}, {u"WORKBOOK", biff8}}, xvExcel97, biff8.size()},
      {{{u"WORKBOOK", biff8}, {u"Book", biff5}}, xvExcel97, biff8.size()},
      {{{u"Workbook", biff8}}, xvExcel97, biff8.size()},
      {{{u"\x05SummaryInformation", Pattern(50)}, {u"bOoK", biff5}}, xvExcel50, biff5.size()},
  };
  for (const auto& c : cases) {
    TMemoryStream source(MakeCompound([&](cfb::Storage& root) {
      for (const auto& [name, data] : c.streams) PutStream(root, name, data);
    }));
    TXLSStream s;
    ASSERT_EQ(OpenBytes(s, source), c.version);
    EXPECT_EQ(s.WorkbookSize(), static_cast<int32_t>(c.size));
    // The chosen stream is the one read.
    TBIFFHeader h;
    ASSERT_EQ(s.ReadHeader(h), 4);
    // The body length tells which stream was opened: 16 for the BIFF8 stream, 8 for the BIFF5 one.
    EXPECT_EQ(h.Length, c.version == xvExcel97 ? 16 : 8);
  }
  // No workbook stream, or a storage of that name instead of a stream.
  for (const auto& fill : std::vector<std::function<void(cfb::Storage&)>>{
           [](cfb::Storage& root) { PutStream(root, u"Data", Pattern(10)); },
           [](cfb::Storage& root) { root.CreateStorage(u"Workbook"); },
           [](cfb::Storage&) {},
       }) {
    TMemoryStream source(MakeCompound(fill));
    TXLSStream s;
    EXPECT_EQ(ErrorOf([&] { OpenBytes(s, source); }), "File is not a Excel Workbook");
  }
}

TEST(XLSStreamTest, DamagedCompoundFileRaisesAClearError) {
  Bytes file =
      MakeCompound([](cfb::Storage& root) { PutStream(root, u"Workbook", Pattern(5000)); });
  // Cut to 700 bytes, so the directory can no longer be read; only some error and a closed stream
  // are required.
  file.resize(700);  // header and a little more: the directory is gone
  TMemoryStream source(file);
  TXLSStream s;
  const std::string error = ErrorOf([&] { OpenBytes(s, source); });
  EXPECT_NE(error, "(no exception)");
  EXPECT_FALSE(s.IsOpen());
}

// ---------------------------------------------------------------------------------------------
// Compound files written and read back

TEST(XLSStreamTest, WriteToTargetStreamAndToAPathThenReadBack) {
  const Bytes big = Pattern(20000, 1);
  auto writeRecords = [&](TXLSStream& s) {
    Bytes bof(16, 0);
    s.WriteRecord(BIFFRECID_BOF, bof.data(), 16);
    // 20000 bytes become SST plus two CONTINUE records, as in the split test.
    s.WriteRecord(BIFFRECID_SST, big.data(), static_cast<int>(big.size()));
    s.WriteRecord(BIFFRECID_EOF, nullptr, 0);
  };
  // In memory: the target stream receives a complete compound file and stays usable.
  for (TExcelVersion v : {xvExcel50, xvExcel97}) {
    TMemoryStream target;
    {
      TXLSStream s;
      s.SetTargetStream(&target);
      s.OpenWrite(u"", v);
      writeRecords(s);
      s.Close();
    }
    ASSERT_TRUE(cfb::CompoundFile::IsCompoundData(target.Data()));
    // The stream is named Workbook for BIFF8 and Book for BIFF5.
    const auto recs = ParseRecords(StreamOf(target.Data(), v == xvExcel97 ? u"Workbook" : u"Book"));
    ASSERT_EQ(recs.size(), 5u);  // BOF, SST + 2 CONTINUE, EOF
    EXPECT_EQ(recs[1].id, BIFFRECID_SST);
    EXPECT_EQ(recs[3].id, BIFFRECID_CONTINUE);
    EXPECT_EQ(recs[4].id, BIFFRECID_EOF);
    // The target is rewound so that the same memory stream can be read back.
    target.Seek(0, soFromBeginning);
    TXLSStream r;
    EXPECT_EQ(OpenBytes(r, target), v);
    const int64_t size = target.Size();
    target.Seek(0, soFromEnd);
    // Writing to the target after Close still works, so the stream does not close or take over the
    // caller's target.
    target.Write("x", 1);
    EXPECT_EQ(target.Size(), size + 1);
  }
  // On disk.
  const fs::path path =
      fs::temp_directory_path() / ("xls_stream_test_" + std::to_string(getpid()) + ".xls");
  {
    TXLSStream s;
    s.OpenWrite(Utf8ToUtf16(path.string()), xvExcel97);
    writeRecords(s);
    s.Close();
  }
  TXLSStream r;
  ASSERT_EQ(r.OpenRead(Utf8ToUtf16(path.string())), xvExcel97);
  TBIFFHeader h;
  r.ReadHeader(h);
  EXPECT_EQ(h.RecID, BIFFRECID_BOF);
  r.Close();
  fs::remove(path);
}

// A large workbook file read from disk is mapped, and the bytes already read are handed back as
// the reading goes on: reading it again from the start still gives every byte of the file.
TEST(XLSStreamTest, LargeFileReadFromDiskAndReadAgain) {
  Bytes workbook;
  AppendRec(workbook, BIFFRECID_BOF, {0, 6, 5, 0});
  while (workbook.size() < (size_t{5} << 20)) AppendRec(workbook, 0x00FD, Pattern(8000, 7));
  AppendRec(workbook, BIFFRECID_EOF, {});
  const Bytes file =
      MakeCompound([&](cfb::Storage& root) { PutStream(root, u"Workbook", workbook); });
  const fs::path path =
      fs::temp_directory_path() / ("xls_stream_large_" + std::to_string(getpid()) + ".xls");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  TXLSStream s;
  ASSERT_EQ(s.OpenRead(Utf8ToUtf16(path.string())), xvExcel97);
  for (int pass = 0; pass < 2; ++pass) {
    s.Seek(0, soFromBeginning);
    Bytes got(workbook.size());
    // The first pass reads in 4096-byte pieces, the second reads everything in one call after
    // seeking back to 0.
    const int step = pass == 0 ? 4096 : static_cast<int>(got.size());  // in pieces, then at once
    for (size_t at = 0; at < got.size(); at += static_cast<size_t>(step)) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(step), got.size() - at));
      // Every read must return the full count asked, even across the parts already handed back.
      ASSERT_EQ(s.Read(got.data() + at, n), n);
    }
    EXPECT_TRUE(got == workbook) << "pass " << pass;
  }
  s.Close();
  fs::remove(path);
}

// A workbook file with document properties, a VBA project (nested storages) and a stream whose
// name sorts after "Workbook" in the directory.
Bytes FileWithExtras(const Bytes& workbook) {
  return MakeCompound([&](cfb::Storage& root) {
    PutStream(root, u"\x05SummaryInformation", Pattern(400, 1));
    PutStream(root, u"\x01CompObj", Pattern(90, 2));
    PutStream(root, u"Workbook", workbook);
    // A stale Book next to Workbook; it is expected to be dropped rather than preserved.
    PutStream(root, u"Book", Pattern(30, 3));  // an old BIFF5 copy
    PutStream(root, u"ZZ_after_workbook_in_any_order", Pattern(5000, 4));
    cfb::Storage& vba = root.CreateStorage(u"_VBA_PROJECT_CUR");
    PutStream(vba, u"PROJECT", Pattern(300, 5));
    cfb::Storage& inner = vba.CreateStorage(u"VBA");
    PutStream(inner, u"dir", Pattern(700, 6));
    PutStream(inner, u"_VBA_PROJECT", Pattern(7, 7));
    // An empty nested storage, which must also survive the round trip.
    inner.CreateStorage(u"empty");
  });
}

// Every stream of a storage, recursively, by path.
void Collect(const cfb::Storage& st, const std::u16string& prefix,
             std::map<std::u16string, Bytes>& out) {
  for (const auto& e : st.Entries()) {
    // Storages are recorded under their path plus "/" with empty bytes, so empty storages take
    // part in the comparison; the const_cast is needed because opening an entry is not a const
    // operation.
    const std::u16string path = prefix + e.name;
    auto& mst = const_cast<cfb::Storage&>(st);
    if (e.kind == cfb::EntryKind::Stream)
      out[path] = mst.OpenStream(e.name).Data();
    else {
      out[path + u"/"] = {};
      Collect(mst.OpenStorage(e.name), path + u"/", out);
    }
  }
}

TEST(XLSStreamTest, PreservedStreamsAndStoragesTravelFromReadToWrite) {
  Bytes workbook;
  AppendRec(workbook, BIFFRECID_BOF, Pattern(16));
  AppendRec(workbook, BIFFRECID_EOF, {});
  const Bytes original = FileWithExtras(workbook);

  TExtraObjects extras;
  {
    TMemoryStream source(original);
    TXLSStream r;
    r.SetExtraObjects(&extras);
    r.SetPreserve(true);
    ASSERT_EQ(OpenBytes(r, source), xvExcel97);
    r.Close();
  }
  std::set<std::u16string> kept;
  // Kept are every top-level stream other than the two workbook streams, and the VBA storage as
  // one entry with its nested content inside.
  for (const auto& s : extras.Streams()) kept.insert(s.Name);
  for (const auto& s : extras.Storages()) kept.insert(s.Name + u"/");
  EXPECT_EQ(kept,
            (std::set<std::u16string>{u"\x05SummaryInformation", u"\x01CompObj",
                                      u"ZZ_after_workbook_in_any_order", u"_VBA_PROJECT_CUR/"}));

  // Written again, with a new workbook stream.
  TMemoryStream target;
  Bytes newWorkbook;
  {
    TXLSStream w;
    w.SetExtraObjects(&extras);
    w.SetTargetStream(&target);
    w.OpenWrite(u"", xvExcel97);
    Bytes body = Pattern(16, 9);
    w.WriteRecord(BIFFRECID_BOF, body.data(), 16);
    w.WriteRecord(BIFFRECID_EOF, nullptr, 0);
    // The preserved storages are written after the records and before Close.
    w.WritePreservedStorages();
    w.Close();
    AppendRec(newWorkbook, BIFFRECID_BOF, body);
    AppendRec(newWorkbook, BIFFRECID_EOF, {});
  }
  std::map<std::u16string, Bytes> before, after;
  Collect(cfb::CompoundFile::OpenRead(original)->Root(), u"", before);
  Collect(cfb::CompoundFile::OpenRead(target.Data())->Root(), u"", after);
  // The expected tree is the original without Book and with the new Workbook stream.
  before.erase(u"Book");
  before[u"Workbook"] = newWorkbook;
  EXPECT_EQ(after, before);

  // Reading the copy again finds the same extras (a second read replaces, never adds).
  TMemoryStream again(target.Data());
  TXLSStream r2;
  r2.SetExtraObjects(&extras);
  r2.SetPreserve(true);
  // Reading again into the same extras gives 3 streams and 1 storage, so a read replaces what was
  // there.
  OpenBytes(r2, again);
  EXPECT_EQ(extras.Streams().size(), 3u);
  EXPECT_EQ(extras.Storages().size(), 1u);
}

TEST(XLSStreamTest, PreservedStreamsAreWrittenWithoutAnyStorage) {
  Bytes workbook;
  AppendRec(workbook, BIFFRECID_BOF, Pattern(8));
  TMemoryStream source(MakeCompound([&](cfb::Storage& root) {
    PutStream(root, u"Book", workbook);
    // 4097 bytes lies just above the 4096-byte cutoff below which the compound file format keeps
    // streams in its mini stream.
    PutStream(root, u"\x05DocumentSummaryInformation", Pattern(4097, 8));
  }));
  TExtraObjects extras;
  TXLSStream r;
  r.SetExtraObjects(&extras);
  r.SetPreserve(true);
  ASSERT_EQ(OpenBytes(r, source), xvExcel50);
  r.Close();
  ASSERT_TRUE(extras.Storages().empty());
  TMemoryStream target;
  TXLSStream w;
  w.SetExtraObjects(&extras);
  w.SetTargetStream(&target);
  w.OpenWrite(u"", xvExcel50);
  w.WriteRecord(BIFFRECID_EOF, nullptr, 0);
  // WritePreservedStorages is not called here, yet the preserved stream is still written.
  w.Close();
  EXPECT_EQ(StreamOf(target.Data(), u"\x05DocumentSummaryInformation"), Pattern(4097, 8));
  // The Book stream holds only the EOF record: id 0x000A, length 0.
  EXPECT_EQ(StreamOf(target.Data(), u"Book"), Bytes({0x0A, 0, 0, 0}));
}

TEST(XLSStreamTest, NothingIsKeptWithoutPreserve) {
  Bytes workbook;
  AppendRec(workbook, BIFFRECID_BOF, Pattern(16));
  TMemoryStream source(FileWithExtras(workbook));
  TExtraObjects extras;
  // A stale entry that a read without preserve must clear.
  extras.AddStream(u"stale", Pattern(3));
  TXLSStream r;
  r.SetExtraObjects(&extras);
  ASSERT_EQ(OpenBytes(r, source), xvExcel97);
  EXPECT_TRUE(extras.Empty());
}

// ---------------------------------------------------------------------------------------------
// Decryption

// A BIFF8 workbook stream encrypted the way Excel does it: headers, BOF bodies and everything
// up to and including FILEPASS in clear, every other body encrypted at its own stream offset.
struct EncryptedBook {
  Bytes stream;
  std::vector<Rec> plain;  // the records after FILEPASS, decrypted
};

EncryptedBook MakeEncryptedBook(std::u16string_view password) {
  const uint8_t salt[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                            0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  const uint8_t verifier[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};
  // The FILEPASS body is derived from the password, salt and verifier, and the cipher is keyed
  // with the same password and salt, so the right password must verify against it.
  const Bytes filePass = XLSMakeFilePass(password, salt, verifier);
  TXLSRC4 cipher;
  cipher.SetPassword(password, salt);
  EncryptedBook book;
  AppendRec(book.stream, BIFFRECID_BOF, Pattern(16));
  AppendRec(book.stream, BIFFRECID_FILEPASS, filePass);
  // Sizes chosen so that bodies straddle 1024-byte boundaries and one ends exactly on one.
  std::vector<size_t> sizes = {10, 700, 2, 1500, 0, 33, 3000, 1, 8224};
  size_t pos = book.stream.size();
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (k == 3) {
      // Make the body of record 3 end exactly on a 1024-byte boundary.
      const size_t bodyStart = pos + 4;
      // Worked example: if the body started at 1800, size 3 would be (1 + 2) * 1024 - 1800 = 1272,
      // ending at 3072; the body always spans at least one boundary before ending exactly on
      // another.
      sizes[3] = (bodyStart / 1024 + 2) * 1024 - bodyStart;
    }
    const uint16_t id = static_cast<uint16_t>(0x0100 + k);
    const Bytes body = Pattern(sizes[k], static_cast<uint8_t>(k));
    book.plain.push_back({id, body});
    Bytes enc = body;
    // Each body is encrypted at its own stream offset, the position after its 4-byte header, while
    // the header stays in clear; decryption can only match if it works from the absolute position.
    cipher.Crypt(enc.data(), enc.size(), static_cast<int64_t>(pos + 4));
    AppendRec(book.stream, id, enc);
    pos = book.stream.size();
  }
  return book;
}

TEST(XLSStreamTest, DecryptsAtTheStreamPositionWhateverWasSkipped) {
  const EncryptedBook book = MakeEncryptedBook(u"Secret");
  const Bytes file =
      MakeCompound([&](cfb::Storage& root) { PutStream(root, u"Workbook", book.stream); });

  // How each record after FILEPASS is passed: 0 = Read, 1 = seek over it, 2 = ReadPlain,
  // 3 = Read in two halves with a PeekRecordId in between.
  const std::vector<std::vector<int>> plans = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0, 2, 0, 0}, {2, 2, 0, 1, 1, 1, 1, 1, 0},
      {3, 1, 3, 2, 0, 3, 1, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 0},
  };
  for (const auto& plan : plans) {
    TMemoryStream source(file);
    TXLSStream s;
    ASSERT_EQ(OpenBytes(s, source), xvExcel97);
    TBIFFHeader h;
    s.ReadHeader(h);
    Bytes bof(h.Length);
    // BOF bodies are never encrypted, so they are read plain.
    s.ReadPlain(bof.data(), h.Length);
    s.ReadHeader(h);
    ASSERT_EQ(h.RecID, BIFFRECID_FILEPASS);
    Bytes filePass(h.Length);
    // The FILEPASS body is read before decryption starts, so Read returns it unchanged.
    s.Read(filePass.data(), h.Length);
    // A wrong-case password is refused and leaves decryption off, so the right one can still be
    // tried on the same stream.
    EXPECT_FALSE(s.StartDecryption(filePass, u"secret"));
    EXPECT_FALSE(s.IsDecrypting());
    ASSERT_TRUE(s.StartDecryption(filePass, u"Secret"));
    for (size_t k = 0; k < plan.size(); ++k) {
      ASSERT_EQ(s.PeekRecordId(), book.plain[k].id);
      ASSERT_EQ(s.ReadHeader(h), 4);
      Bytes body(h.Length);
      switch (plan[k]) {
        case 0:
          EXPECT_EQ(s.Read(body.data(), h.Length), h.Length);
          EXPECT_EQ(body, book.plain[k].body) << "record " << k;
          break;
        case 1:
          s.Seek(h.Length, soFromCurrent);
          break;
        case 2:
          s.ReadPlain(body.data(), h.Length);
          // Only longer bodies are checked; the 0-, 1- and 2-byte bodies of records 4, 7 and 2 are
          // not compared.
          if (h.Length > 4) {
            EXPECT_NE(body, book.plain[k].body);  // still encrypted
          }
          break;
        case 3: {
          const int half = h.Length / 2;
          s.Read(body.data(), half);
          const int64_t at = s.Position();
          // A peek in the middle of a body must leave the position alone and must not disturb
          // decryption of the second half.
          s.PeekRecordId();
          EXPECT_EQ(s.Position(), at);
          s.Read(body.data() + half, h.Length - half);
          EXPECT_EQ(body, book.plain[k].body) << "record " << k;
          break;
        }
      }
    }
    // After the last record the stream is at its end, so the peek gives 0.
    EXPECT_EQ(s.PeekRecordId(), 0);
  }
}

TEST(XLSStreamTest, SeekingBackRereadsTheSamePlaintext) {
  const EncryptedBook book = MakeEncryptedBook(u"pw");
  TMemoryStream source(
      MakeCompound([&](cfb::Storage& root) { PutStream(root, u"Workbook", book.stream); }));
  TXLSStream s;
  OpenBytes(s, source);
  TBIFFHeader h;
  s.ReadHeader(h);
  // Seeks over the BOF body; the FILEPASS body is then read plain.
  s.Seek(h.Length, soFromCurrent);
  s.ReadHeader(h);
  Bytes filePass(h.Length);
  s.ReadPlain(filePass.data(), h.Length);
  ASSERT_TRUE(s.StartDecryption(filePass, u"pw"));
  const int64_t first = s.Position();
  Bytes all;
  for (const Rec& r : book.plain) {
    s.ReadHeader(h);
    Bytes body(h.Length);
    s.Read(body.data(), h.Length);
    EXPECT_EQ(body, r.body);
  }
  // Going back to the first encrypted record must give the same plaintext again, since the key
  // stream follows the position and not the order of reads.
  s.Seek(first, soFromBeginning);
  for (const Rec& r : book.plain) {
    s.ReadHeader(h);
    Bytes body(h.Length);
    s.Read(body.data(), h.Length);
    EXPECT_EQ(body, r.body);
  }
}

// ---------------------------------------------------------------------------------------------
// The corpus of workbooks written by other programs

fs::path CorpusDir() {
  return fs::path(XLSB_CORPUS_DIR);
}

bool IsBiff5(const fs::path& rel) {
  // Every compound file of the corpus that holds a "Book" stream and no "Workbook".
  static const std::set<std::string> kBook = {
      "sheetjs/freeze5.xls",       "sheetjs/sheet_visibility5.xls", "sheetjs/crlf/CRLFR9_5.XLS",
      "sheetjs/crlf/CRLFX5_5.XLS", "sheetjs/crlf/crlf5.xls",        "sheetjs/1904/1900.biff5",
      "sheetjs/1904/1904.biff5",
  };
  // generic_string gives "/" separators on every platform, so the list and the prefix match.
  return kBook.count(rel.generic_string()) || rel.generic_string().starts_with("sheetjs/biff5/");
}

TEST(XLSStreamCorpusTest, EveryWorkbookOpensWithItsVersion) {
  if (!fs::is_directory(CorpusDir())) GTEST_SKIP() << "corpus not found at " << CorpusDir();
  int compound = 0, plain = 0;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), CorpusDir());
    const std::string ext = entry.path().extension().string();
    std::string lower = ext;
    // The extension is compared in lower case, so ".XLS" files are included.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower != ".xls" && lower != ".biff5") continue;
    SCOPED_TRACE(rel.string());
    std::ifstream in(entry.path(), std::ios::binary);
    uint8_t head[2] = {};
    in.read(reinterpret_cast<char*>(head), 2);
    TXLSStream s;
    const std::u16string name = Utf8ToUtf16(entry.path().string());
    // Compound files must be BIFF5 exactly when listed in IsBiff5, plain files starting with the
    // BOF's low byte get their version from the second byte, and every other file must be refused.
    if (cfb::CompoundFile::IsCompoundFile(entry.path().string())) {
      ++compound;
      const TExcelVersion v = s.OpenRead(name);
      EXPECT_EQ(v, IsBiff5(rel) ? xvExcel50 : xvExcel97);
      // The stream found is a workbook stream: it starts with a BIFF5/8 BOF of that version.
      TBIFFHeader h;
      ASSERT_EQ(s.ReadHeader(h), 4);
      EXPECT_EQ(h.RecID, BIFFRECID_BOF);
      uint8_t bof[2];
      // The BOF's version word, read plain: 0x0600 for BIFF8, 0x0500 for BIFF5.
      ASSERT_EQ(s.ReadPlain(bof, 2), 2);
      EXPECT_EQ(GetU16(bof), v == xvExcel97 ? 0x0600 : 0x0500);
      EXPECT_GT(s.WorkbookSize(), 0);
    } else if (head[0] == kBOFLowByte) {
      ++plain;
      const TExcelVersion expected = head[1] == 0x04   ? xvExcel40
                                     : head[1] == 0x02 ? xvExcel30
                                                       : xvExcel21;
      EXPECT_EQ(s.OpenRead(name), expected);
    } else {
      EXPECT_EQ(ErrorOf([&] { s.OpenRead(name); }), "File is not a Excel Workbook");
    }
  }
  // The lower bounds make sure the corpus walk actually found files and did not pass on an empty
  // or wrong folder.
  EXPECT_GT(compound, 50);
  EXPECT_GT(plain, 3);
}

TEST(XLSStreamCorpusTest, EncryptedWorkbookDecryptsWithItsPassword) {
  const fs::path path = CorpusDir() / "sheetjs" / "password_2002_40_972000.xls";
  if (!fs::exists(path)) GTEST_SKIP() << path << " not found";
  // The wrong password comes first; each try opens the file anew.
  for (const std::u16string& password : {std::u16string(u"wrong"), std::u16string(u"password")}) {
    TXLSStream s;
    ASSERT_EQ(s.OpenRead(Utf8ToUtf16(path.string())), xvExcel97);
    TBIFFHeader h;
    Bytes body;
    bool started = false;
    std::vector<uint32_t> sheetOffsets;
    std::vector<int64_t> bofOffsets;
    int records = 0;
    size_t eofs = 0;
    while (true) {
      const int64_t at = s.Position();
      if (s.ReadHeader(h) < 4) break;
      body.resize(h.Length);
      ++records;
      if (IsBOFRecordId(h.RecID)) {
        bofOffsets.push_back(at);
        s.ReadPlain(body.data(), h.Length);
      } else if (h.RecID == BIFFRECID_FILEPASS) {
        s.Read(body.data(), h.Length);
        // With the wrong password the walk stops here and only started = false is checked.
        started = s.StartDecryption(body, password);
        if (!started) break;
      } else if (h.RecID == BIFFRECID_BOUNDSHEET && started) {
        // The BOF position is stored in clear; the rest is encrypted.
        ASSERT_GE(h.Length, 8);
        uint8_t ofs[4];
        // The first four bytes of a BOUNDSHEET, the sheet's BOF offset, are in clear; the rest is
        // decrypted by Read.
        s.ReadPlain(ofs, 4);
        sheetOffsets.push_back(GetU32(ofs));
        s.Read(body.data(), h.Length - 4);
        // body holds the record from its fifth byte on, so body[2] is the name's character count
        // and bit 0 of body[3] marks a two-byte name; a sheet named "Sheet1" in one-byte
        // characters gives 8 + 6 = 14, so a wrong decryption shows as a length mismatch.
        const int chars = body[2];
        const int width = (body[3] & 1) ? 2 : 1;
        EXPECT_EQ(h.Length, 8 + chars * width) << "BOUNDSHEET decrypted to nonsense";
      } else {
        s.Read(body.data(), h.Length);
        // The stream is padded after the EOF of its last substream.
        if (h.RecID == BIFFRECID_EOF && ++eofs == sheetOffsets.size() + 1) break;
      }
    }
    if (password == u"wrong") {
      EXPECT_FALSE(started);
      continue;
    }
    ASSERT_TRUE(started);
    ASSERT_FALSE(sheetOffsets.empty());
    EXPECT_EQ(eofs, sheetOffsets.size() + 1);
    EXPECT_EQ(bofOffsets.size(), sheetOffsets.size() + 1);
    // Every BOF offset stored in a BOUNDSHEET must be the position of a BOF met in the walk.
    for (uint32_t ofs : sheetOffsets)
      EXPECT_NE(std::find(bofOffsets.begin(), bofOffsets.end(), ofs), bofOffsets.end());
    EXPECT_GT(records, 20);
  }
}

}  // namespace
}  // namespace xls
