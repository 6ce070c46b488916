// Formula token sizes per version, and the three walks over tokens (the decoder, the shared
// formula expansion, the search for 3-D references) stepping by them alike. The BIFF2 sizes of
// the memory tokens, the array and name tokens, the sheet bracket and the choose table are those
// LibreOffice reads BIFF2 files with.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "formula/decode_formula.h"
#include "formula/ptg.h"
#include "formula/shared_formula.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace {

using namespace xls;

constexpr std::array<TExcelVersion, 5> kVersions = {xvExcel21, xvExcel30, xvExcel40, xvExcel50,
                                                    xvExcel97};

std::string Name(TExcelVersion v) {
  switch (v) {
    case xvExcel21:
      return "BIFF2";
    case xvExcel30:
      return "BIFF3";
    case xvExcel40:
      return "BIFF4";
    case xvExcel50:
      return "BIFF5";
    default:
      return "BIFF8";
  }
}

int Size(const Bytes& token, TExcelVersion v) {
  return TokenSize(token, v);
}

TEST(TokenSizeTest, FixedSizesPerVersion) {
  // Sizes with the identifier, BIFF2, BIFF3, BIFF4, BIFF5/7, BIFF8; -1: no such token.
  struct TRow {
    uint8_t Id;
    std::array<int, 5> Sizes;
  };
  const TRow rows[] = {
      {0x01, {4, 5, 5, 5, 5}},       // array member / shared formula cell
      {0x02, {4, 5, 5, 5, 5}},       // table
      {0x03, {1, 1, 1, 1, 1}},       // +
      {0x0F, {1, 1, 1, 1, 1}},       // intersection
      {0x11, {1, 1, 1, 1, 1}},       // range
      {0x15, {1, 1, 1, 1, 1}},       // parentheses
      {0x16, {1, 1, 1, 1, 1}},       // missing argument
      {0x1A, {8, 11, 11, -1, -1}},   // sheet bracket
      {0x1B, {4, 5, 5, -1, -1}},     // end of sheet bracket
      {0x1C, {2, 2, 2, 2, 2}},       // error
      {0x1D, {2, 2, 2, 2, 2}},       // boolean
      {0x1E, {3, 3, 3, 3, 3}},       // integer
      {0x1F, {9, 9, 9, 9, 9}},       // number
      {0x20, {7, 8, 8, 8, 8}},       // array constant
      {0x21, {2, 2, 3, 3, 3}},       // function
      {0x22, {3, 3, 4, 4, 4}},       // function with an argument count
      {0x23, {8, 11, 11, 15, 5}},    // name
      {0x24, {4, 4, 4, 4, 5}},       // reference
      {0x25, {7, 7, 7, 7, 9}},       // area
      {0x26, {5, 7, 7, 7, 7}},       // memory area
      {0x27, {5, 7, 7, 7, 7}},       // memory error
      {0x28, {5, 7, 7, 7, 7}},       // memory, no memory
      {0x29, {2, 3, 3, 3, 3}},       // memory function
      {0x2A, {4, 4, 4, 4, 5}},       // deleted reference
      {0x2B, {7, 7, 7, 7, 9}},       // deleted area
      {0x2C, {4, 4, 4, 4, 5}},       // relative reference
      {0x2D, {7, 7, 7, 7, 9}},       // relative area
      {0x2E, {2, 3, 3, 3, 3}},       // relative memory area
      {0x2F, {2, 3, 3, 3, 3}},       // relative memory, no memory
      {0x39, {-1, -1, -1, 25, 7}},   // external name
      {0x3A, {-1, -1, -1, 18, 7}},   // 3-D reference
      {0x3B, {-1, -1, -1, 21, 11}},  // 3-D area
      {0x3C, {-1, -1, -1, 18, 7}},   // deleted 3-D reference
      {0x3D, {-1, -1, -1, 21, 11}},  // deleted 3-D area
      {0x00, {-1, -1, -1, -1, -1}},  //
      {0x30, {-1, -1, -1, -1, -1}},  //
      {0x3E, {-1, -1, -1, -1, -1}},  //
  };
  for (const TRow& r : rows) {
    // Operand tokens come in three classes of one size.
    const int classes = r.Id >= kPtgClassBase ? 3 : 1;
    for (int c = 0; c < classes; ++c) {
      Bytes token(32, 0);
      token[0] = static_cast<uint8_t>(r.Id + c * 0x20);
      for (size_t i = 0; i < kVersions.size(); ++i)
        EXPECT_EQ(Size(token, kVersions[i]), r.Sizes[i])
            << Format("ptg[%.2X] ", token[0]) << Name(kVersions[i]);
    }
  }
  // Past the array class there is no token.
  for (TExcelVersion v : kVersions) {
    EXPECT_EQ(Size({0x7E, 0, 0, 0, 0, 0, 0, 0}, v), kTokenUnknown) << Name(v);
    EXPECT_EQ(Size({0x80, 0, 0, 0, 0, 0, 0, 0}, v), kTokenUnknown) << Name(v);
  }
}

TEST(TokenSizeTest, VariableSizesPerVersion) {
  struct TCase {
    Bytes Token;
    std::array<int, 5> Sizes;  // BIFF2, BIFF3, BIFF4, BIFF5/7, BIFF8
    const char* What;
  };
  const TCase cases[] = {
      // A string: length, then (BIFF8) an option byte whose bit 0 marks 16-bit characters.
      {{0x17, 3, 0, 'a', 'b', 'c'}, {5, 5, 5, 5, 6}, "8-bit string"},
      {{0x17, 3, 1, 'a', 0, 'b', 0, 'c', 0}, {5, 5, 5, 5, 9}, "16-bit string"},
      // An attribute: 8-bit data in BIFF2, 16-bit later; a choose has (data + 1) jump offsets
      // of that width.
      {{0x19, 0x10, 0, 0}, {3, 4, 4, 4, 4}, "sum attribute"},
      {{0x19, 0x40, 0, 0}, {3, 4, 4, 4, 4}, "spaces"},
      {{0x19, 0x04, 2, 0, 0, 0, 0, 0, 0, 0}, {6, 10, 10, 10, 10}, "choose of two"},
      // Natural-language tokens are BIFF8's.
      {{0x18, 0x01, 0, 0, 0, 0}, {-1, -1, -1, -1, 6}, "extended 01"},
      {{0x18, 0x06, 0, 0, 0, 0}, {-1, -1, -1, -1, 6}, "extended 06"},
      {{0x18, 0x1D, 0, 0, 0, 0}, {-1, -1, -1, -1, 6}, "extended 1D"},
      {{0x18, 0x0A, 0, 0, 0, 0}, {-1, -1, -1, -1, 15}, "extended 0A"},
      {{0x18, 0x55, 0, 0, 0, 0}, {-1, -1, -1, -1, -1}, "extended 55"},
      // The field that gives the size is missing: cut.
      {{0x17}, {-2, -2, -2, -2, -2}, "string without its length"},
      {{0x17, 3}, {5, 5, 5, 5, -2}, "BIFF8 string without its option byte"},
      {{0x19}, {-2, -2, -2, -2, -2}, "attribute without its bits"},
      {{0x19, 0x04}, {-2, -2, -2, -2, -2}, "choose without its count"},
      {{0x19, 0x04, 2}, {6, -2, -2, -2, -2}, "choose with half a count"},
      {{0x18}, {-1, -1, -1, -1, -2}, "extended without its sub-code"},
      {{}, {-2, -2, -2, -2, -2}, "nothing"},
  };
  for (const TCase& c : cases)
    for (size_t i = 0; i < kVersions.size(); ++i)
      EXPECT_EQ(Size(c.Token, kVersions[i]), c.Sizes[i]) << c.What << " " << Name(kVersions[i]);
}

// A reference, an area and a relative reference in the layout of a version.
Bytes Ref(TExcelVersion v, int row, int col, uint8_t id = 0x24, bool relative = false) {
  ByteWriter w;
  w.U8(id);
  const uint16_t flags = relative ? kRelFlags : 0;
  if (v >= xvExcel97) {
    w.U16(static_cast<uint16_t>(row));
    w.U16(static_cast<uint16_t>(flags | (col & 0xFF)));
  } else {
    w.U16(static_cast<uint16_t>(flags | (row & kBiff5RowMask)));
    w.U8(static_cast<uint8_t>(col));
  }
  return w.Buffer();
}

// A memory token of a version for a sub-expression of `size` bytes.
Bytes MemToken(TExcelVersion v, uint8_t id, size_t size) {
  const bool biff2 = v <= xvExcel21;
  ByteWriter w;
  w.U8(id);
  if (BasePtg(id) <= kPtgMemNoMem) w.Append(Bytes(biff2 ? 3 : 4, 0));  // reserved
  if (biff2)
    w.U8(static_cast<uint8_t>(size));
  else
    w.U16(static_cast<uint16_t>(size));
  return w.Buffer();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A token's fields without its identifier.
Bytes Fields(const Bytes& token) {
  return Bytes(token.begin() + 1, token.end());
}

std::string Decode(TExcelVersion v, const Bytes& tokens, const Bytes& extra, int col, int row) {
  const Bytes buffer = Cat({tokens, extra});
  return Utf16ToUtf8(DecodeFormulaTokens(v, buffer, tokens.size(), 0, col, row, nullptr,
                                         TLocaleSettings::English(), kCodePageWindowsLatin1));
}

// Every memory token is followed by its sub-expression, which holds tokens like any other: the
// decoder shows them, the shared formula expansion rewrites the relative ones among them and the
// search for 3-D references finds the ones in it and after it.
TEST(TokenSizeTest, MemoryTokensAreSteppedAlikeByAllWalks) {
  const uint8_t memTokens[] = {0x26, 0x27, 0x28, 0x29, 0x2E, 0x2F, 0x66, 0x49};
  const int col = 2, row = 4;  // C5: the relative reference (+1, +1) is D6
  for (TExcelVersion v : kVersions) {
    for (uint8_t id : memTokens) {
      const std::string what = Format("ptg[%.2X] ", id) + Name(v);
      // (D6 $C$3),$D$4 written as: mem, relative D6, C3, intersection, parentheses; D4, union.
      // BIFF8 names the absolute ones through 3-D references.
      const bool biff8 = v >= xvExcel97;
      const Bytes c3 = biff8 ? Cat({{0x3A, 0x01, 0x00}, Fields(Ref(v, 2, 2))}) : Ref(v, 2, 2);
      const Bytes d4 = biff8 ? Cat({{0x3A, 0x02, 0x00}, Fields(Ref(v, 3, 3))}) : Ref(v, 3, 3);
      const Bytes sub = Cat({Ref(v, 1, 1, 0x2C, true), c3, {kPtgIsect, kPtgParen}});
      const Bytes shared = Cat({MemToken(v, id, sub.size()), sub, d4, {kPtgUnion}});
      // A BIFF8 memory area's rectangles follow the tokens.
      const Bytes extra =
          biff8 && BasePtg(id) == kPtgMemArea ? Bytes{1, 0, 2, 0, 2, 0, 2, 0, 2, 0} : Bytes{};
      const std::string prefix = biff8 ? "[ExternSheet]" : "";
      const std::string text = "(D6 " + prefix + "$C$3)," + prefix + "$D$4";
      EXPECT_EQ(Decode(v, shared, extra, col, row), text) << what;

      // The sizes the decoder stepped by add up to the stream.
      size_t at = 0;
      while (at < shared.size()) {
        const int size = TokenSize(std::span<const uint8_t>(shared).subspan(at), v);
        ASSERT_GT(size, 0) << what << " at " << at;
        at += static_cast<size_t>(size);
      }
      EXPECT_EQ(at, shared.size()) << what;

      if (v >= xvExcel50) {
        Bytes cell = shared;
        ExpandSharedFormula(biff8, cell.data(), static_cast<int>(cell.size()), row, col);
        const size_t relAt = MemToken(v, id, 0).size();
        EXPECT_EQ(cell[relAt], 0x24) << what;  // the relative reference became a plain one
        EXPECT_EQ(Decode(v, cell, extra, 0, 0), text) << what;
      }
      if (biff8) {
        const std::vector<TRef3d> refs = References3d(shared);
        ASSERT_EQ(refs.size(), 2u) << what;
        EXPECT_EQ(refs[0].RefIndex, 1);
        EXPECT_EQ(refs[0].Row1, 2);
        EXPECT_EQ(refs[1].RefIndex, 2);
        EXPECT_EQ(refs[1].Col1, 3);
      }
    }
  }
}

// The decoder reads BIFF2 tokens by their BIFF2 sizes: an 8-bit choose table, the 8-byte name
// token inside the 8-byte sheet bracket (closed by a 4-byte token), the 7-byte array token.
TEST(TokenSizeTest, DecoderReadsBiff2Layouts) {
  const Bytes choose = {0x1E, 1,  0,  0x19, 0x04, 2, 0, 0, 0,  // CHOOSE(1,
                        0x1E, 10, 0,  0x19, 0x08, 0,           // 10,
                        0x1E, 20, 0,  0x19, 0x08, 0,           // 20
                        0x42, 3,  100};                        // )
  EXPECT_EQ(Decode(xvExcel21, choose, {}, 0, 0), "CHOOSE(1,10,20)");
  // In BIFF3 the same choose has a 16-bit count and jump offsets.
  const Bytes choose3 = {0x1E, 1,    0, 0x19, 0x04, 2,  0, 0,    0,    0, 0, 0,    0, 0x1E, 10, 0,
                         0x19, 0x08, 0, 0,    0x1E, 20, 0, 0x19, 0x08, 0, 0, 0x42, 3, 100};
  EXPECT_EQ(Decode(xvExcel30, choose3, {}, 0, 0), "CHOOSE(1,10,20)");

  const Bytes bracket = {0x1A, 0, 0, 0,   0, 0, 0, 0,  // sheet
                         0x43, 1, 0, 0,   0, 0, 0, 0,  // name
                         0x1B, 0, 0, 0,                // end of sheet
                         0x1E, 1, 0, 0x03};
  EXPECT_EQ(Decode(xvExcel21, bracket, {}, 0, 0), "[EXTERNNAME]+1");
  const Bytes name = {0x23, 1, 0, 0, 0, 0, 0, 0, 0x1E, 1, 0, 0x03};
  EXPECT_EQ(Decode(xvExcel21, name, {}, 0, 0), "[NAME]+1");

  // {5}: one column, one row (older layouts store the counts, BIFF8 the counts less one), a
  // number.
  const Bytes array = {0x60, 0, 0, 0, 0, 0, 0, 0x1E, 1, 0, 0x03};
  const Bytes values = {1, 1, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x14, 0x40};
  EXPECT_EQ(Decode(xvExcel21, array, values, 0, 0), "{5}+1");
  // BIFF3/4 tokens that come with BIFF5 are unknown there.
  EXPECT_EQ(Decode(xvExcel40, Cat({{0x3A}, Bytes(17, 0)}), {}, 0, 0), "Unknown ptg[3A]");
}

}  // namespace
