// Large streams read from a file are views over its sectors: reads give the stream's bytes
// whether its sectors follow each other or are scattered, and whatever pieces a caller asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "cfb/cfb_format.h"
#include "cfb/cfb_internal.h"
#include "cfb/cfb_test_util.h"
#include "cfb/compound_file.h"

namespace xls::cfb {
namespace {

using testing::PatternBytes;
using testing::PutStream;

constexpr size_t kSS = 512;
constexpr size_t kStreamBytes = 20 * kSS + 300;  // 21 sectors, the last one partly used

size_t SectorOffset(uint32_t s) {
  return (size_t{s} + 1) * kSS;
}

// The FAT entry of sector s in a version 3 file with at most 109 FAT sectors.
size_t FatEntry(const Bytes& f, uint32_t s) {
  const uint32_t fatSector = GetU32(f.data() + kOffHeaderDifat + 4 * (s / (kSS / 4)));
  return SectorOffset(fatSector) + 4 * (s % (kSS / 4));
}

std::vector<uint32_t> ChainOf(const Bytes& f, uint32_t start) {
  std::vector<uint32_t> chain;
  for (uint32_t s = start; s != kEndOfChain; s = GetU32(f.data() + FatEntry(f, s)))
    chain.push_back(s);
  return chain;
}

// A file with two large streams "A" and "B" and a small one; then the odd sectors of A and B
// trade places (contents and chains), so that both chains zigzag between the two areas.
struct ScatteredFile {
  Bytes a = PatternBytes(kStreamBytes, 1);
  Bytes b = PatternBytes(kStreamBytes, 2);
  Bytes small = PatternBytes(700, 3);
  Bytes bytes;
  std::vector<uint32_t> chainA, chainB;

  ScatteredFile() {
    Storage root;
    PutStream(root, u"A", a);
    PutStream(root, u"B", b);
    PutStream(root, u"Small", small);
    bytes = SerializeCompoundFile(root);
    auto cf = CompoundFile::OpenReadInPlace(bytes);
    chainA = Chain(*cf, u"A");
    chainB = Chain(*cf, u"B");
    for (size_t i = 1; i < chainA.size(); i += 2) {
      std::swap_ranges(bytes.begin() + SectorOffset(chainA[i]),
                       bytes.begin() + SectorOffset(chainA[i]) + kSS,
                       bytes.begin() + SectorOffset(chainB[i]));
      std::swap(chainA[i], chainB[i]);
    }
    Link(chainA);
    Link(chainB);
  }

  // The chain of a stream written contiguously: its first sector from the directory, then on.
  std::vector<uint32_t> Chain(CompoundFile& cf, std::u16string_view name) {
    const StreamView* v = cf.Root().OpenStream(name).View();
    EXPECT_TRUE(v && v->Contiguous());
    const size_t first = (v->Contiguous()->data() - bytes.data()) / kSS - 1;
    return ChainOf(bytes, static_cast<uint32_t>(first));
  }

  void Link(const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i)
      PutU32(bytes.data() + FatEntry(bytes, chain[i]),
             i + 1 < chain.size() ? chain[i + 1] : kEndOfChain);
  }
};

// Reads the whole stream in pieces of the given size, starting at 0.
Bytes ReadInPieces(Stream& s, size_t piece) {
  Bytes out;
  Bytes buf(piece);
  s.Seek(0, SeekOrigin::Begin);
  for (size_t n; (n = s.Read(buf.data(), buf.size())) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

TEST(CfbStreamView, ScatteredSectorsReadAsTheStream) {
  ScatteredFile f;
  ASSERT_EQ(f.chainA.size(), 21u);
  // The file really is scattered: A's chain leaves its area and comes back.
  auto cf = CompoundFile::OpenRead(f.bytes);
  for (const auto& [name, expected] : {std::pair{u"A", &f.a}, std::pair{u"B", &f.b}}) {
    SCOPED_TRACE(std::string(name, name + 1));
    Stream& s = cf->Root().OpenStream(name);
    ASSERT_NE(s.View(), nullptr);
    EXPECT_FALSE(s.View()->Contiguous());
    EXPECT_EQ(s.View()->RunCount(), 21u);
    EXPECT_EQ(s.Size(), kStreamBytes);
    // Pieces that end inside a sector, on its boundary and across several sectors.
    for (size_t piece : {size_t{1}, size_t{7}, kSS - 1, kSS, kSS + 1, size_t{8228}, kStreamBytes})
      EXPECT_EQ(ReadInPieces(s, piece), *expected) << "pieces of " << piece;
    // Reads that start in the middle of a run.
    for (size_t pos : {size_t{0}, kSS - 3, 5 * kSS, kStreamBytes - 1, kStreamBytes}) {
      Bytes buf(1000, 0xEE);
      s.Seek(static_cast<int64_t>(pos), SeekOrigin::Begin);
      const size_t n = s.Read(buf.data(), buf.size());
      ASSERT_EQ(n, std::min<size_t>(1000, kStreamBytes - pos));
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, expected->begin() + pos)) << pos;
    }
    EXPECT_EQ(s.CopyData(), *expected);
    EXPECT_NE(s.View(), nullptr);  // a copy leaves the stream in the file
    EXPECT_EQ(s.Data(), *expected);
    EXPECT_EQ(s.View(), nullptr);  // now in memory
  }
  EXPECT_EQ(cf->Root().OpenStream(u"Small").Data(), f.small);

  // Rewriting the tree brings the scattered streams back whole.
  auto again = CompoundFile::OpenRead(SerializeCompoundFile(cf->Root()));
  EXPECT_EQ(again->Root().OpenStream(u"A").Data(), f.a);
  EXPECT_EQ(again->Root().OpenStream(u"B").Data(), f.b);
}

TEST(CfbStreamView, ContiguousStreamIsAViewIntoTheFile) {
  Storage root;
  const Bytes data = PatternBytes(kStreamBytes, 4);
  PutStream(root, u"Workbook", data);
  const Bytes bytes = SerializeCompoundFile(root);
  auto cf = CompoundFile::OpenReadInPlace(bytes);
  const StreamView* v = cf->Root().OpenStream(u"Workbook").View();
  ASSERT_TRUE(v && v->Contiguous());
  EXPECT_GE(v->Contiguous()->data(), bytes.data());
  EXPECT_LE(v->Contiguous()->data() + v->Contiguous()->size(), bytes.data() + bytes.size());
  EXPECT_TRUE(
      std::equal(v->Contiguous()->begin(), v->Contiguous()->end(), data.begin(), data.end()));
}

// A stream whose last sector lies partly beyond the end of the file reads zeros there; it is
// not contiguous in the file any more, so the piecewise path serves it.
TEST(CfbStreamView, LastSectorCutByTheEndOfTheFile) {
  Storage root;
  PutStream(root, u"Workbook", PatternBytes(kStreamBytes, 5));
  Bytes bytes = SerializeCompoundFile(root);
  auto first = CompoundFile::OpenReadInPlace(bytes);
  const StreamView* v = first->Root().OpenStream(u"Workbook").View();
  ASSERT_TRUE(v && v->Contiguous());
  // Move the stream's sectors to the end of the file (the FAT and directory stay where they are)
  // and cut the file inside its last sector.
  const size_t start = v->Contiguous()->data() - bytes.data();
  const uint32_t oldFirst = static_cast<uint32_t>(start / kSS - 1);
  const std::vector<uint32_t> oldChain = ChainOf(bytes, oldFirst);
  const uint32_t newFirst = static_cast<uint32_t>(bytes.size() / kSS - 1);
  Bytes moved(bytes.begin() + start, bytes.begin() + start + oldChain.size() * kSS);
  bytes.insert(bytes.end(), moved.begin(), moved.end());
  // The FAT covers 128 sectors; the test file is small enough for one FAT sector.
  ASSERT_LT(newFirst + oldChain.size(), kSS / 4);
  for (size_t i = 0; i < oldChain.size(); ++i) {
    PutU32(bytes.data() + FatEntry(bytes, oldChain[i]), kFreeSect);
    PutU32(bytes.data() + FatEntry(bytes, newFirst + static_cast<uint32_t>(i)),
           i + 1 < oldChain.size() ? newFirst + static_cast<uint32_t>(i) + 1 : kEndOfChain);
  }
  // The directory entry of "Workbook" (entry 1: the only child of the root).
  const size_t dir = SectorOffset(GetU32(bytes.data() + kOffFirstDirSector));
  PutU32(bytes.data() + dir + kDirEntrySize + kDirOffStartSector, newFirst);
  // 100 bytes of the stream's end are missing.
  const size_t cut = (kSS - 300) + 100;
  ASSERT_GT(bytes.size(), cut);
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(cut), bytes.end());

  auto cf = CompoundFile::OpenRead(bytes);
  Stream& s = cf->Root().OpenStream(u"Workbook");
  ASSERT_NE(s.View(), nullptr);
  EXPECT_FALSE(s.View()->Contiguous());
  Bytes expected = PatternBytes(kStreamBytes, 5);
  std::fill(expected.end() - 100, expected.end(), 0);
  EXPECT_EQ(ReadInPieces(s, 333), expected);
  EXPECT_EQ(s.CopyData(), expected);
}

// Damage found in a scattered chain is reported when the damaged stream is opened; the file
// itself opens and the streams it leaves intact read whole.
TEST(CfbStreamView, DamagedScatteredChainsRaise) {
  const struct {
    const char* what;
    std::function<void(ScatteredFile&)> damage;
    const char* message;
  } cases[] = {
      {"link outside the file",
       [](ScatteredFile& f) { PutU32(f.bytes.data() + FatEntry(f.bytes, f.chainA[4]), 70000); },
       "sector 70000, outside"},
      {"two chains meet",
       [](ScatteredFile& f) {
         PutU32(f.bytes.data() + FatEntry(f.bytes, f.chainA[4]), f.chainB[1]);
       },
       "belongs to both"},
      {"loop back into the chain",
       [](ScatteredFile& f) {
         PutU32(f.bytes.data() + FatEntry(f.bytes, f.chainA[10]), f.chainA[3]);
       },
       "loops at sector"},
      {"chain ends early",
       [](ScatteredFile& f) {
         PutU32(f.bytes.data() + FatEntry(f.bytes, f.chainB[12]), kEndOfChain);
       },
       "ends after 13 sectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScatteredFile f;
    c.damage(f);
    for (bool inPlace : {false, true}) {
      std::unique_ptr<CompoundFile> cf;
      ASSERT_NO_THROW(cf = inPlace ? CompoundFile::OpenReadInPlace(f.bytes)
                                   : CompoundFile::OpenRead(f.bytes));
      std::string damage;
      for (const EntryInfo& e : cf->Root().Entries()) {
        if (!e.damage.empty()) {
          EXPECT_TRUE(damage.empty()) << "one damaged stream";
          damage = e.damage;
          EXPECT_THROW(cf->Root().OpenStream(e.name), EXLSError);
        }
      }
      EXPECT_NE(damage.find(c.message), std::string::npos) << damage;
      EXPECT_EQ(cf->Root().OpenStream(u"Small").Data(), f.small);
    }
  }
}

}  // namespace
}  // namespace xls::cfb
