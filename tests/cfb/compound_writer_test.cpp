// CompoundWriter: the main stream goes straight into the sectors after the header, everything
// else follows; what it writes reads back whole, small main streams move to the mini stream.
#include <gtest/gtest.h>

#include "cfb/cfb_format.h"
#include "cfb/cfb_test_util.h"
#include "cfb/compound_file.h"

namespace xls::cfb {
namespace {

using testing::PatternBytes;
using testing::PutStream;

// Sector size of the files written here. The header fills one sector, so sector 0 starts at byte
// 512.
constexpr size_t kSS = 512;

// Writes data as the record writer does: a header placeholder patched later, then pieces of
// uneven size.
void WriteMain(CompoundWriter& w, const Bytes& data) {
  // Reserves up to 4 zero bytes to be patched at the end. For 2 bytes of data, patchAt is 2 and
  // the loop below never runs. For empty data nothing is written and the back-patch writes 0
  // bytes.
  const size_t patchAt = std::min<size_t>(data.size(), 4);
  const Bytes zeros(patchAt, 0);
  w.Write(zeros.data(), zeros.size());
  size_t at = patchAt;
  // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 841, 2524, 7573, 4719 and so on. They
  // always stay within 1..9001, so writes start and end at uneven places across sector boundaries.
  for (size_t piece = 1; at < data.size(); piece = piece * 3 % 9001 + 1) {
    // The last piece is clipped to what is left of data.
    const size_t n = std::min(piece, data.size() - at);
    w.Write(data.data() + at, n);
    at += n;
  }
  // Seek returns the new position. Writing at 0 overwrites the placeholder in place.
  EXPECT_EQ(w.Seek(0, SeekOrigin::Begin), 0);
  w.Write(data.data(), patchAt);  // back-patch
  // The end position still equals data.size(), so the back-patch did not grow the stream.
  EXPECT_EQ(w.Seek(0, SeekOrigin::End), static_cast<int64_t>(data.size()));
}

// Three root entries plus the main stream give the 4 root entries checked below. The 400-byte
// stream is small enough for the mini stream, while 9000 and 5000 are not.
void AddOthers(Storage& root) {
  PutStream(root, u"\x05SummaryInformation", PatternBytes(400, 2));
  PutStream(root, u"Big", PatternBytes(9000, 3));
  Storage& vba = root.CreateStorage(u"_VBA_PROJECT_CUR");
  PutStream(vba, u"PROJECT", PatternBytes(600, 4));
  PutStream(vba.CreateStorage(u"VBA"), u"dir", PatternBytes(5000, 5));
}

TEST(CfbCompoundWriter, MainStreamInPlaceAndEverythingReadsBack) {
  const struct {
    const char* what;
    size_t size;
    bool others;
  } cases[] = {
      {"empty main stream", 0, true},
      {"tiny main stream", 100, false},
      {"just under the mini cutoff", kMiniStreamCutoff - 1, true},
      {"at the mini cutoff", kMiniStreamCutoff, true},
      {"odd size", 30001, false},
      {"large enough for the DIFAT", 7 * 1024 * 1024 + 123, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = PatternBytes(c.size, 1);
    CompoundWriter w(u"Workbook");
    // The other entries go into the root before the main stream is written.
    if (c.others) AddOthers(w.Root());
    WriteMain(w, data);
    // The written part can be read back while writing.
    Bytes head(16, 0);
    w.Seek(0, SeekOrigin::Begin);
    // Read returns the count it copied, capped by the stream size: 0 for the empty case, 16
    // otherwise.
    EXPECT_EQ(w.Read(head.data(), head.size()), std::min<size_t>(16, c.size));
    EXPECT_TRUE(
        std::equal(head.begin(), head.begin() + std::min<size_t>(16, c.size), data.begin()));
    const Bytes file = w.Finish();
    ASSERT_EQ(file.size() % kSS, 0u);

    // Only a main stream at or above the cutoff stays in regular sectors. Below it, the stream is
    // moved to the mini stream by Finish.
    if (c.size >= kMiniStreamCutoff) {
      // Sector 0 onwards, right after the header.
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + kSS));
    }
    // The header holds 109 FAT sector numbers, and each FAT sector maps 128 sectors of 512 bytes.
    // That covers about 6.8 MiB, so 7 MiB + 123 needs DIFAT sectors.
    if (c.size > 7 * 1024 * 1024) {
      EXPECT_GT(GetU32(file.data() + kOffNumDifatSectors), 0u);
    }

    auto cf = CompoundFile::OpenReadInPlace(file);
    Stream& s = cf->Root().OpenStream(u"Workbook");
    EXPECT_EQ(s.Size(), c.size);
    EXPECT_EQ(s.CopyData(), data);
    if (c.size >= kMiniStreamCutoff) {
      ASSERT_NE(s.View(), nullptr);
      ASSERT_TRUE(s.View()->Contiguous());
      // The view points into file itself, so file must outlive cf.
      EXPECT_EQ(s.View()->Contiguous()->data(), file.data() + kSS);
    } else {
      EXPECT_EQ(s.View(), nullptr);  // in the mini stream
    }
    if (c.others) {
      Storage& r = cf->Root();
      EXPECT_EQ(r.OpenStream(u"\x05SummaryInformation").Data(), PatternBytes(400, 2));
      EXPECT_EQ(r.OpenStream(u"Big").Data(), PatternBytes(9000, 3));
      Storage& vba = r.OpenStorage(u"_VBA_PROJECT_CUR");
      EXPECT_EQ(vba.OpenStream(u"PROJECT").Data(), PatternBytes(600, 4));
      EXPECT_EQ(vba.OpenStorage(u"VBA").OpenStream(u"dir").Data(), PatternBytes(5000, 5));
      EXPECT_EQ(r.Entries().size(), 4u);
    } else {
      EXPECT_EQ(cf->Root().Entries().size(), 1u);
    }
  }
}

TEST(CfbCompoundWriter, SeekPastTheEndLeavesZerosAndMisuseRaises) {
  CompoundWriter w(u"Book");
  // Seeking 5000 bytes past the empty stream and then writing fills the gap with zeros, giving
  // 5003 bytes in all.
  w.Seek(5000, SeekOrigin::Begin);
  const uint8_t tail[3] = {1, 2, 3};
  w.Write(tail, sizeof tail);
  EXPECT_EQ(w.Size(), 5003u);
  EXPECT_THROW(w.Seek(-1, SeekOrigin::Begin), EXLSError);
  const Bytes file = w.Finish();
  Bytes expected(5003, 0);
  std::copy(tail, tail + 3, expected.begin() + 5000);
  EXPECT_EQ(CompoundFile::OpenRead(file)->Root().OpenStream(u"Book").Data(), expected);

  // Once Finish has run, further Finish and Write calls raise.
  EXPECT_THROW(w.Finish(), EXLSError);
  EXPECT_THROW(w.Write(tail, 1), EXLSError);
  // With an empty main stream name, Write raises, yet Finish still yields a file whose root has no
  // entries.
  CompoundWriter none(u"");
  EXPECT_THROW(none.Write(tail, 1), EXLSError);
  EXPECT_TRUE(CompoundFile::OpenRead(none.Finish())->Root().Entries().empty());
}

}  // namespace
}  // namespace xls::cfb
