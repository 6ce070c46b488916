// FONT, FORMAT, XF and PALETTE bodies of workbooks written by other programs: decoded and encoded
// again, compared with the bytes of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/xls_stream.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/format_records.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

// One record of the globals substream: its record id and the body bytes read after its header.
struct GlobalRecord {
  uint16_t id;
  Bytes body;
};

// The records of the globals substream up to its EOF; empty for encrypted or unreadable files.
std::vector<GlobalRecord> Globals(const fs::path& path, TExcelVersion& version) {
  // The caller's version is only written when OpenRead returns, so after a failed open it keeps
  // the value the caller set.
  std::vector<GlobalRecord> out;
  TXLSStream s;
  try {
    version = s.OpenRead(Utf8ToUtf16(path.string()));
  } catch (const EXLSError&) {
    return {};
  }
  // Streams whose version orders below xvExcel50 give no records, so only Excel 5 and later files
  // reach the comparisons.
  if (version < xvExcel50) return {};
  TBIFFHeader h;
  // Reading stops at the first header that comes back shorter than kRecordHeaderSize, such as at
  // the end of the stream.
  while (s.ReadHeader(h) == kRecordHeaderSize) {
    Bytes body(h.Length);
    // A zero-length body skips the read. A body shorter than its header length ends the loop and
    // keeps the records gathered so far.
    if (h.Length && s.Read(body.data(), h.Length) != h.Length) break;
    // A FILEPASS record makes the file count as encrypted, and it also discards the records
    // collected before it.
    if (h.RecID == BIFFRECID_FILEPASS) return {};
    out.push_back({h.RecID, std::move(body)});
    // The EOF record is kept in the list and ends the loop, so the substreams after the globals
    // are never read.
    if (h.RecID == BIFFRECID_EOF) break;
  }
  return out;
}

// Finds the .xls files anywhere below XLSB_CORPUS_DIR and gives an empty list when the directory
// is missing. Sorting fixes the order in which files are checked and reported.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  const fs::path dir(XLSB_CORPUS_DIR);
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    // Only these two spellings of the extension match, so a file ending in ".Xls" is left out.
    if (e.is_regular_file() && (ext == ".xls" || ext == ".XLS")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FormatRecordsCorpus, DecodeAndEncodeAgain) {
  const auto files = CorpusFiles();
  // A missing corpus skips the test instead of failing it.
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << XLSB_CORPUS_DIR;
  // The BIFF5 texts are decoded and encoded again in one code page.
  constexpr int kCodePage = kCodePageWindowsLatin1;
  // The counts feed the minimum checks after the loop. Palettes are only printed.
  int fontsChecked = 0, xfsChecked = 0, formatsChecked = 0, palettes = 0, biff5Files = 0;
  for (const fs::path& path : files) {
    TExcelVersion version = xvNone;
    const auto recs = Globals(path, version);
    // Encrypted, unreadable and pre-Excel-5 files come back empty and are left out of every count.
    if (recs.empty()) continue;
    // The comparison adds 1 for each BIFF5 file.
    biff5Files += version == xvExcel50;
    SCOPED_TRACE(path.string());
    // Each file gets fresh tables. The built-in number formats are added first so that FORMAT and
    // XF records naming built-in ids resolve.
    TXFonts fonts;
    TCellFormats formats(fonts);
    formats.NumberFormats().AddBuiltInFormats();
    for (const GlobalRecord& r : recs) {
      switch (r.id) {
        case BIFFRECID_FONT: {
          ReadFontRecord(fonts, r.body, version, kCodePage);
          // The font just read is usually the last one. When the count is 5, the fourth FONT
          // record added a placeholder at index 4, so the font read sits at index 3.
          const TXFont& f = *fonts.FontAt(fonts.Count() == 5 ? 3 : fonts.Count() - 1);
          const Bytes again = FontRecordBody(f, version, kCodePage);
          // Height, colour, escapement, underline, family, charset: as in the file; the option
          // word keeps italic and strikeout, the weight becomes 400 or 700.
          ASSERT_GE(r.body.size(), 15u);
          EXPECT_EQ(GetU16(&again[0]), GetU16(&r.body[0]));
          EXPECT_EQ(GetU16(&again[2]), GetU16(&r.body[2]) & 0x000A);
          // Colour indexes of 256 and above are replaced on read, so only smaller ones are
          // compared with the file.
          if (GetU16(&r.body[4]) < 256) {
            EXPECT_EQ(GetU16(&again[4]), GetU16(&r.body[4]));
          }
          EXPECT_EQ(GetU16(&again[6]), GetU16(&r.body[6]) >= 700 ? 700 : 400);
          // Byte 13 is reserved and written as 0.
          EXPECT_EQ(Bytes(again.begin() + 8, again.begin() + 13),
                    Bytes(r.body.begin() + 8, r.body.begin() + 13));
          EXPECT_EQ(again[14], r.body[14]);
          // The whole body is compared only for BIFF8 records whose byte 15 is 1, the name form
          // the encoder writes. The expected bytes get the same changes the codec makes.
          if (version == xvExcel97 && r.body[15] == 1) {
            Bytes b = r.body;
            PutU16(&b[2], GetU16(&b[2]) & 0x000A);
            PutU16(&b[6], GetU16(&b[6]) >= 700 ? 700 : 400);
            // This mirrors the reader, which turns colour indexes of 256 and above into black.
            if (GetU16(&b[4]) >= 256) PutU16(&b[4], xcBlack);
            b[13] = 0;
            EXPECT_EQ(again, b);
          }
          ++fontsChecked;
          break;
        }
        case BIFFRECID_FORMAT: {
          ReadFormatRecord(formats.NumberFormats(), r.body, version, kCodePage);
          // The format id is the first 16-bit word of the body.
          const int id = GetU16(r.body.data());
          const TNumberFormat& f = formats.NumberFormats().FormatById(id);
          // Encoded (16-bit characters for BIFF8) and decoded again: the same text.
          TNumberFormats back;
          // Reading into a separate table means the encoded body is decoded on its own, not
          // matched against the entry already stored.
          ReadFormatRecord(back, FormatRecordBody(f, version, kCodePage), version, kCodePage);
          EXPECT_EQ(back.FormatText(id), f.Text);
          // The byte-exact check applies only to BIFF8 bodies with byte 4 set to 1, the 16-bit
          // character form that FormatRecordBody writes.
          if (version == xvExcel97 && r.body[4] == 1) {
            EXPECT_EQ(FormatRecordBody(f, version, kCodePage), r.body);
          }
          ++formatsChecked;
          break;
        }
        case BIFFRECID_XF: {
          TCellFormat* f = ReadXFRecord(formats, r.body, version);
          // The buffer has the body size of the file's version.
          Bytes again(version == xvExcel97 ? kXFBodySize8 : kXFBodySize5);
          if (version == xvExcel97) {
            f->SaveXF8(again.data());
          } else {
            f->SaveXF5(again.data());
            // Bits the BIFF8 form has no place for are not kept.
            Bytes masked = r.body;
            PutU32(&masked[8], GetU32(&masked[8]) & ~0x0000C000u);
            PutU32(&masked[12], GetU32(&masked[12]) & ~0xC0000000u);
            EXPECT_EQ(again, Bytes(masked.begin(), masked.begin() + kXFBodySize5));
            ++xfsChecked;
            // BIFF5 XFs are counted here and leave the case, so the BIFF8 comparison below sees
            // only xvExcel97 records.
            break;
          }
          // Only the first kXFBodySize8 bytes of the file's body are compared.
          EXPECT_EQ(again, Bytes(r.body.begin(), r.body.begin() + kXFBodySize8));
          ++xfsChecked;
          break;
        }
        case BIFFRECID_PALETTE: {
          TPalette palette;
          ReadPaletteRecord(palette, r.body);
          // Only 56-colour records are compared byte for byte, since PaletteRecordBody writes 56
          // entries. Other palettes are still read and counted.
          if (GetU16(r.body.data()) == 56) {
            EXPECT_EQ(PaletteRecordBody(palette), r.body);
          }
          ++palettes;
          break;
        }
        default:
          break;
      }
    }
  }
  // The minimums show that the corpus really reached each decoder, so a corpus that nearly matched
  // nothing does not pass quietly.
  EXPECT_GT(fontsChecked, 100);
  EXPECT_GT(xfsChecked, 500);
  EXPECT_GT(formatsChecked, 50);
  EXPECT_GT(biff5Files, 0);
  std::printf("corpus: %d FONT, %d FORMAT, %d XF, %d PALETTE records; %d BIFF5 files\n",
              fontsChecked, formatsChecked, xfsChecked, palettes, biff5Files);
}

}  // namespace
}  // namespace xls
