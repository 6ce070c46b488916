// Logical records: a record joined with its CONTINUE records, the pieces it came in, and the
// reading of fields and strings across them, also over streams cut at awkward places.
#include "biff/record_reader.h"

#include <gtest/gtest.h>

#include "biff_test_support.h"

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/xls_stream.h"
#include "platform/error.h"

namespace xls {
namespace {

using test::AppendRec;
using test::ErrorOf;
using test::Pattern;

// A plain BIFF4 stream: a BOF, then the records.
Bytes Stream(const std::vector<std::pair<uint16_t, Bytes>>& records) {
  Bytes file;
  AppendRec(file, BIFFRECID_BOF_40, {0, 0, 0x10, 0, 0, 0});
  for (const auto& [id, body] : records) AppendRec(file, id, body);
  return file;
}

// Opens the bytes and reads past the BOF.
struct TReading {
  explicit TReading(const Bytes& file) : source(file) {
    stream.SetSourceStream(&source);
    EXPECT_EQ(stream.OpenRead(u""), xvExcel40);
    TLogicalRecord bof;
    EXPECT_TRUE(records.Next(bof, false));
  }
  TMemoryStream source;
  TXLSStream stream;
  TRecordReader records{stream, kMaxRecordBody8};
};

// Splits payload into a record of `first` and CONTINUE records of the given sizes.
std::vector<std::pair<uint16_t, Bytes>> Pieces(uint16_t id, const Bytes& payload,
                                               const std::vector<size_t>& sizes) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  size_t at = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    out.push_back({k == 0 ? id : BIFFRECID_CONTINUE,
                   Bytes(payload.begin() + static_cast<long>(at),
                         payload.begin() + static_cast<long>(at + sizes[k]))});
    at += sizes[k];
  }
  return out;
}

TEST(RecordReader, JoinsContinueRecordsAndKeepsTheirPieces) {
  const std::vector<std::vector<size_t>> layouts = {
      {10}, {8224, 1}, {1, 1, 1}, {0, 5, 0}, {8224, 8224, 8224, 100}, {3, 8224, 2}};
  for (const auto& sizes : layouts) {
    size_t total = 0;
    for (size_t s : sizes) total += s;
    const Bytes payload = Pattern(total, 3);
    auto recs = Pieces(BIFFRECID_TXO, payload, sizes);
    recs.push_back({BIFFRECID_EOF, {}});
    const Bytes file = Stream(recs);
    TReading r(file);
    TLogicalRecord rec;
    ASSERT_TRUE(r.records.Next(rec, true));
    EXPECT_EQ(rec.Id(), BIFFRECID_TXO);
    EXPECT_EQ(Bytes(rec.Body().begin(), rec.Body().end()), payload);
    ASSERT_EQ(rec.Pieces().size(), sizes.size());
    size_t at = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_EQ(rec.Pieces()[k].Id, k == 0 ? BIFFRECID_TXO : BIFFRECID_CONTINUE);
      EXPECT_EQ(rec.Pieces()[k].Offset, at);
      EXPECT_EQ(rec.PieceBody(k).size(), sizes[k]);
      at += sizes[k];
    }
    // Written back piece by piece, the record is what the stream held.
    Bytes raw;
    rec.AppendRaw(raw);
    const Bytes all = Stream(recs);
    const size_t bofSize = kRecordHeaderSize + 6;
    EXPECT_EQ(raw, Bytes(all.begin() + bofSize, all.end() - kRecordHeaderSize));
    EXPECT_EQ(r.records.PeekId(), BIFFRECID_EOF);
  }
}

TEST(RecordReader, OnlyJoinsWhenAsked) {
  const Bytes file = Stream({{BIFFRECID_LABEL, Pattern(8)}, {BIFFRECID_CONTINUE, Pattern(4)}});
  TReading r(file);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, false));
  EXPECT_EQ(rec.Length(), 8u);
  EXPECT_EQ(rec.Pieces().size(), 1u);
  ASSERT_TRUE(r.records.Next(rec, false));
  EXPECT_EQ(rec.Id(), BIFFRECID_CONTINUE);
  EXPECT_FALSE(r.records.Next(rec, false));
}

TEST(RecordReader, DrawingGroupAndGelframeContinueInTheirOwnId) {
  const Bytes a = Pattern(8224, 1), b = Pattern(30, 2), c = Pattern(7, 3);
  const Bytes file = Stream({{BIFFRECID_MSODRAWINGGROUP, a},
                             {BIFFRECID_MSODRAWINGGROUP, b},
                             {BIFFRECID_CONTINUE, c},
                             {BIFFRECID_GELFRAME, c},
                             {BIFFRECID_EOF, {}}});
  TReading r(file);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, true));
  EXPECT_EQ(rec.Length(), a.size() + b.size() + c.size());
  ASSERT_EQ(rec.Pieces().size(), 3u);
  EXPECT_EQ(rec.Pieces()[1].Id, BIFFRECID_MSODRAWINGGROUP);
  ASSERT_TRUE(r.records.Next(rec, true));
  EXPECT_EQ(rec.Id(), BIFFRECID_GELFRAME);  // not a piece of the drawing group
}

// Over a stream cut anywhere near the piece boundaries, a record comes back whole, or as the
// pieces that are complete, or the read fails with a message: a header is never read as data.
TEST(RecordReader, StreamsCutAtAwkwardPlaces) {
  const std::vector<size_t> sizes = {8224, 1, 8224, 5};
  size_t total = 0;
  for (size_t s : sizes) total += s;
  const Bytes payload = Pattern(total, 9);
  auto recs = Pieces(BIFFRECID_MSODRAWINGGROUP, payload, sizes);
  recs.push_back({BIFFRECID_EOF, {}});
  const Bytes file = Stream(recs);
  const size_t start = kRecordHeaderSize + 6;
  std::vector<size_t> boundaries;  // stream offsets of every piece's header
  size_t at = start;
  for (size_t s : sizes) {
    boundaries.push_back(at);
    at += kRecordHeaderSize + s;
  }
  boundaries.push_back(at);
  for (size_t boundary : boundaries)
    for (size_t d = 0; d <= 6; ++d)
      for (size_t cut : {boundary + d, boundary >= d ? boundary - d : 0}) {
        if (cut <= start || cut > file.size()) continue;
        const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
        TReading r(part);
        TLogicalRecord rec;
        bool got = false;
        const std::string error = ErrorOf([&] { got = r.records.Next(rec, true); });
        if (error != "(no exception)") {
          EXPECT_NE(error.find("Unexpected end of file"), std::string::npos) << cut;
          continue;
        }
        if (!got) continue;
        // Whatever came back is a whole number of pieces of the payload.
        ASSERT_LE(rec.Length(), payload.size()) << cut;
        EXPECT_EQ(Bytes(rec.Body().begin(), rec.Body().end()),
                  Bytes(payload.begin(), payload.begin() + static_cast<long>(rec.Length())))
            << "cut at " << cut;
        size_t whole = 0;
        for (size_t k = 0; k < rec.Pieces().size(); ++k) whole += sizes[k];
        EXPECT_EQ(rec.Length(), whole) << cut;
      }
}

// A source stream of no known kind: its bytes are copied and read through the general path, where
// a memory stream's bytes are read in place.
class TOpaqueStream : public TByteStream {
 public:
  explicit TOpaqueStream(Bytes data) : inner_(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override { return inner_.Read(buffer, count); }
  void Write(const void* buffer, size_t count) override { inner_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t Size() override { return inner_.Size(); }

 private:
  TMemoryStream inner_;
};

// Everything a walk of the stream sees, record by record, up to its end or its error.
std::string WalkTrace(TByteStream& source) {
  TXLSStream stream;
  stream.SetSourceStream(&source);
  std::string trace;
  trace += ErrorOf([&] {
    stream.OpenRead(u"");
    TRecordReader records(stream, kMaxRecordBody8);
    TLogicalRecord rec;
    for (int k = 0;; ++k) {
      trace += "peek " + std::to_string(records.PeekId()) + " at " +
               std::to_string(stream.Position()) + ": ";
      if (!(k % 2 ? records.Next(rec, true) : records.Next(rec))) break;
      trace += std::to_string(rec.Id()) + " from " + std::to_string(rec.Position()) + " body " +
               std::to_string(rec.Length()) + " sum " +
               std::to_string(std::accumulate(rec.Body().begin(), rec.Body().end(), 0u)) + " in";
      for (const TRecordPiece& p : rec.Pieces())
        trace += " " + std::to_string(p.Id) + "@" + std::to_string(p.Offset);
      trace += "\n";
    }
  });
  return trace;
}

// The stream read in place (a caller's bytes, a file's consecutive sectors) and read through a
// stream give the same records, positions and errors, cut anywhere.
TEST(RecordReader, ReadsInPlaceAsThroughAStream) {
  Bytes overLong;
  AppendRec(overLong, BIFFRECID_LABEL, Pattern(40, 4));
  PutU16(overLong.data() + 2, kMaxRecordBody8 + 1);  // longer than a record: skipped whole
  overLong.resize(kRecordHeaderSize + kMaxRecordBody8 + 1, 0x55);
  Bytes file = Stream({{BIFFRECID_NUMBER, Pattern(14, 1)},
                       {BIFFRECID_TXO, Pattern(18, 2)},
                       {BIFFRECID_CONTINUE, Pattern(9, 3)},
                       {BIFFRECID_CONTINUE, Pattern(300, 5)},
                       {BIFFRECID_LABEL, Pattern(12, 6)},
                       {BIFFRECID_CONTINUE, Pattern(3, 7)}});
  file.insert(file.end(), overLong.begin(), overLong.end());
  AppendRec(file, BIFFRECID_EOF, {});
  for (size_t cut = kRecordHeaderSize; cut <= file.size(); ++cut) {
    // Every cut in the small records, and those near the ends of the over-long one.
    if (cut > 400 && cut + 8 < file.size()) continue;
    const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
    TMemoryStream inPlace(part);
    TOpaqueStream through(part);
    const std::string trace = WalkTrace(inPlace);
    EXPECT_EQ(trace, WalkTrace(through)) << "cut at " << cut;
    if (cut == file.size()) {
      EXPECT_NE(trace.find("10 from"), std::string::npos) << trace;
    }
  }
}

// Text that crosses pieces: every continuing piece starts with an option byte that sets the width
// of the characters after it.
TEST(RecordCursor, StringsAcrossPieces) {
  // "ab" 8-bit in the first piece, 'c' 16-bit in a 1-byte-payload piece, "de" 8-bit.
  Bytes first = {5, 0, 0, 'a', 'b'};  // count 5, option 8-bit
  const Bytes second = {1, 'c', 0};
  const Bytes third = {0, 'd', 'e'};
  const Bytes file = Stream({{BIFFRECID_STRING, first},
                             {BIFFRECID_CONTINUE, second},
                             {BIFFRECID_CONTINUE, {0}},  // only the option byte
                             {BIFFRECID_CONTINUE, third}});
  TReading r(file);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, true));
  TRecordCursor c(rec, "STRING record");
  const uint16_t n = c.U16();
  const bool wide = c.U8() & 1;
  bool anyWide = false;
  EXPECT_EQ(c.Chars(n, wide, &anyWide), u"abcde");
  EXPECT_TRUE(anyWide);
  EXPECT_EQ(c.Remaining(), 0u);
}

TEST(RecordCursor, CharactersStartingInTheNextPieceHaveTheirOwnOptionByte) {
  // The string header fills the first piece; the characters follow a 16-bit option byte.
  const Bytes file =
      Stream({{BIFFRECID_SST, {2, 0, 0}}, {BIFFRECID_CONTINUE, {1, 0x34, 0x12, 'x', 0}}});
  TReading r(file);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, true));
  TRecordCursor c(rec, "SST");
  const uint16_t n = c.U16();
  const bool wide = c.U8() & 1;
  EXPECT_EQ(c.Chars(n, wide), u"\u1234x");
}

TEST(RecordCursor, FieldsCrossPiecesWithoutAnOptionByte) {
  const Bytes file = Stream({{BIFFRECID_SST, {0x78, 0x56}}, {BIFFRECID_CONTINUE, {0x34, 0x12}}});
  TReading r(file);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, true));
  TRecordCursor c(rec, "SST");
  EXPECT_EQ(c.U32(), 0x12345678u);
}

TEST(RecordCursor, Failures) {
  const Bytes split = Stream({{BIFFRECID_STRING, {2, 0, 1, 'a'}}, {BIFFRECID_CONTINUE, {0, 'b'}}});
  const Bytes missing = Stream({{BIFFRECID_STRING, {4, 0, 0, 'a', 'b'}}});
  struct TCase {
    const Bytes* file;
    const char* endMessage;
    std::string expected;
  } cases[] = {
      // A 16-bit character cut in two by a piece boundary.
      {&split, nullptr, "STRING record: a 16-bit character is split across records"},
      {&missing, nullptr, "STRING record: CONTINUE record is missing"},
      {&missing, "CONTINUE record is missing in SST", "CONTINUE record is missing in SST"},
  };
  for (const TCase& t : cases) {
    TReading r(*t.file);
    TLogicalRecord rec;
    ASSERT_TRUE(r.records.Next(rec, true));
    TRecordCursor c(rec, "STRING record", t.endMessage);
    const uint16_t n = c.U16();
    const bool wide = c.U8() & 1;
    EXPECT_EQ(ErrorOf([&] { c.Chars(n, wide); }), t.expected);
  }
  // Fields past the end name the record.
  const Bytes shortRec = Stream({{BIFFRECID_LABEL, {1}}});
  TReading r(shortRec);
  TLogicalRecord rec;
  ASSERT_TRUE(r.records.Next(rec, true));
  TRecordCursor c(rec, "LABEL record");
  EXPECT_EQ(ErrorOf([&] { c.U16(); }),
            "LABEL record is too short: 2 bytes needed at offset 0, 1 available");
}

}  // namespace
}  // namespace xls
