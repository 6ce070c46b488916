// A read and a write of each BIFF5 and BIFF8 workbook of the corpus, compared record by record:
// every record of the input's workbook stream must come back with the same bytes in the same
// top-level substream, apart from the records the writer is expected to rebuild (listed below
// with the reason). Cell records may change form, so cells are compared by position and value.
// What the writer does not give back today is listed per file in KnownDifferences().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;

// BOF version field of the two record formats compared here.
constexpr uint16_t kBOFVersionBIFF8 = 0x0600;
constexpr uint16_t kBOFVersionBIFF5 = 0x0500;
// A FORMULA whose first token is ptgExp refers to a SHRFMLA or ARRAY record.
constexpr uint8_t kPtgExp = 0x01;
// Offsets in a FORMULA record: the cached result, and the token count followed by the tokens.
constexpr size_t kFormulaResultOffset = 6;
constexpr size_t kFormulaTokensOffsetBIFF8 = 20;
constexpr size_t kFormulaTokensOffsetBIFF5 = 20;
// A cached result that is not a number has 0xFFFF in its last two bytes and its kind first.
constexpr uint16_t kNonNumberResult = 0xFFFF;
constexpr uint8_t kResultString = 0;
constexpr uint8_t kResultBool = 1;
constexpr uint8_t kResultError = 2;
// BOUNDSHEET starts with the stream offset of its substream.
constexpr size_t kBoundSheetOffsetSize = 4;
// Flags of a BIFF8 unicode string.
constexpr uint8_t kStrWide = 0x01;
constexpr uint8_t kStrExt = 0x04;
constexpr uint8_t kStrRich = 0x08;

struct TRec {
  uint16_t Id;
  uint16_t Owner;  // the record a CONTINUE continues (its own id otherwise)
  Bytes Body;
  size_t Index;  // position in the stream's record list
};

// The records of a workbook stream, read with the 4-byte headers only.
std::vector<TRec> ParseRecords(const Bytes& s, std::string& error) {
  std::vector<TRec> out;
  size_t p = 0;
  uint16_t owner = 0;
  while (p + kRecordHeaderSize <= s.size()) {
    const uint16_t id = GetU16(s.data() + p);
    const uint16_t len = GetU16(s.data() + p + 2);
    if (p + kRecordHeaderSize + len > s.size()) {
      error = "record " + std::to_string(out.size()) + " runs past the stream";
      break;
    }
    if (id != BIFFRECID_CONTINUE) owner = id;
    const auto* body = s.data() + p + kRecordHeaderSize;
    out.push_back({id, owner, Bytes(body, body + len), out.size()});
    p += kRecordHeaderSize + len;
  }
  return out;
}

// Top-level substreams, BOF to EOF; a nested substream (a chart in a sheet) stays inside its
// parent. Records outside any substream (padding after the last EOF) are left out.
std::vector<std::vector<TRec>> SplitSubstreams(const std::vector<TRec>& recs) {
  std::vector<std::vector<TRec>> out;
  int depth = 0;
  for (const TRec& r : recs) {
    if (IsBOFRecordId(r.Id)) {
      if (depth++ == 0) out.emplace_back();
    }
    if (depth == 0) continue;
    out.back().push_back(r);
    if (r.Id == BIFFRECID_EOF) --depth;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cells by position and value.

// Reads bytes across the pieces of a record and its CONTINUE records; a string's characters
// that cross into the next piece start with a fresh option byte.
class TPieceReader {
 public:
  explicit TPieceReader(std::vector<const Bytes*> pieces) : pieces_(std::move(pieces)) {}
  bool AtEnd() {
    SkipEmpty();
    return piece_ >= pieces_.size();
  }
  uint8_t U8() {
    SkipEmpty();
    if (piece_ >= pieces_.size()) Raise("string table: read past its end");
    return (*pieces_[piece_])[pos_++];
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  void Skip(size_t n) {
    for (size_t i = 0; i < n; ++i) U8();
  }
  std::u16string Chars(size_t count, bool wide) {
    std::u16string s;
    while (s.size() < count) {
      if (piece_ < pieces_.size() && pos_ == pieces_[piece_]->size() && !s.empty()) {
        ++piece_;
        pos_ = 0;
        wide = (U8() & kStrWide) != 0;
        continue;
      }
      s += wide ? static_cast<char16_t>(U16()) : static_cast<char16_t>(U8());
    }
    return s;
  }

 private:
  void SkipEmpty() {
    while (piece_ < pieces_.size() && pos_ >= pieces_[piece_]->size()) {
      ++piece_;
      pos_ = 0;
    }
  }
  std::vector<const Bytes*> pieces_;
  size_t piece_ = 0, pos_ = 0;
};

// A BIFF8 unicode string (16-bit length) or a BIFF5 byte string (16-bit length).
std::u16string ReadString(TPieceReader& r, bool biff8) {
  const uint16_t cch = r.U16();
  if (!biff8) return r.Chars(cch, false);
  const uint8_t flags = r.U8();
  const uint16_t runs = (flags & kStrRich) ? r.U16() : 0;
  const uint32_t ext = (flags & kStrExt) ? r.U32() : 0;
  std::u16string s = r.Chars(cch, (flags & kStrWide) != 0);
  r.Skip(size_t{runs} * 4 + ext);
  return s;
}

std::vector<std::u16string> ReadSST(const std::vector<const Bytes*>& pieces) {
  if (pieces.empty()) return {};  // BIFF5 keeps its texts in the cells
  TPieceReader r(pieces);
  r.U32();  // total references
  const uint32_t unique = r.U32();
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < unique && !r.AtEnd(); ++i) out.push_back(ReadString(r, true));
  return out;
}

struct TCellValue {
  uint16_t XF = 0;
  std::string Kind;  // number, text, bool, error, blank, formula
  uint64_t Bits = 0;
  std::u16string Text;
  Bytes Tokens;  // of a formula that is not a ptgExp
  bool SharedOrArray = false;
  uint16_t RecId = 0;
  size_t Index = 0;

  bool SameValue(const TCellValue& o) const {
    if (XF != o.XF || Kind != o.Kind || Bits != o.Bits || Text != o.Text) return false;
    return SharedOrArray || o.SharedOrArray || Tokens == o.Tokens;
  }
  std::string Describe() const {
    std::ostringstream s;
    s << Kind << " xf " << XF;
    if (Kind == "text" || (Kind == "formula" && !Text.empty()))
      s << " \"" << Utf16ToUtf8(Text) << "\"";
    else
      s << " bits " << std::hex << Bits;
    if (!Tokens.empty()) s << " tokens " << Tokens.size() << " bytes";
    return s.str();
  }
};

TCellValue NewCell(uint16_t xf, const char* kind) {
  TCellValue v;
  v.XF = xf;
  v.Kind = kind;
  return v;
}

using TCellMap = std::map<std::pair<int, int>, TCellValue>;

bool IsCellRecord(uint16_t id) {
  switch (id) {
    case BIFFRECID_NUMBER:
    case BIFFRECID_RK:
    case BIFFRECID_RK_30:
    case BIFFRECID_MULRK:
    case BIFFRECID_BLANK:
    case BIFFRECID_MULBLANK:
    case BIFFRECID_LABEL:
    case BIFFRECID_LABELSST:
    case BIFFRECID_RSTRING:
    case BIFFRECID_BOOLERR:
    case BIFFRECID_FORMULA:
    case BIFFRECID_STRING:
      return true;
    default:
      return false;
  }
}

// The cells of one substream (nested substreams have none).
TCellMap CellsOf(const std::vector<TRec>& sub, const std::vector<std::u16string>& sst, bool biff8) {
  TCellMap cells;
  TCellValue* pendingString = nullptr;  // a formula whose text result follows in STRING
  for (size_t i = 0; i < sub.size(); ++i) {
    const TRec& rec = sub[i];
    if (!IsCellRecord(rec.Id)) continue;
    ByteReader r(rec.Body.data(), rec.Body.size(), "cell record");
    if (rec.Id == BIFFRECID_STRING) {
      if (pendingString) {
        std::vector<const Bytes*> pieces{&rec.Body};
        for (size_t k = i + 1; k < sub.size() && sub[k].Id == BIFFRECID_CONTINUE; ++k)
          pieces.push_back(&sub[k].Body);
        TPieceReader pr(pieces);
        pendingString->Text = ReadString(pr, biff8);
      }
      pendingString = nullptr;
      continue;
    }
    const int row = r.U16();
    const int col = r.U16();
    auto put = [&](int c, TCellValue v) -> TCellValue& {
      v.RecId = rec.Id;
      v.Index = rec.Index;
      return cells[{row, c}] = std::move(v);
    };
    switch (rec.Id) {
      case BIFFRECID_NUMBER: {
        TCellValue v = NewCell(r.U16(), "number");
        v.Bits = r.U64();
        put(col, v);
        break;
      }
      case BIFFRECID_RK:
      case BIFFRECID_RK_30: {
        TCellValue v = NewCell(r.U16(), "number");
        const double d = DecodeRK(r.U32());
        std::memcpy(&v.Bits, &d, sizeof d);
        put(col, v);
        break;
      }
      case BIFFRECID_MULRK:
        for (int c = col; r.Remaining() > 2; ++c) {
          TCellValue v = NewCell(r.U16(), "number");
          const double d = DecodeRK(r.U32());
          std::memcpy(&v.Bits, &d, sizeof d);
          put(c, v);
        }
        break;
      case BIFFRECID_BLANK:
        put(col, NewCell(r.U16(), "blank"));
        break;
      case BIFFRECID_MULBLANK:
        for (int c = col; r.Remaining() > 2; ++c) put(c, NewCell(r.U16(), "blank"));
        break;
      case BIFFRECID_LABEL:
      case BIFFRECID_RSTRING: {
        TCellValue v = NewCell(r.U16(), "text");
        std::vector<const Bytes*> pieces{&rec.Body};
        TPieceReader pr(pieces);
        pr.Skip(6);
        v.Text = ReadString(pr, biff8 && rec.Id == BIFFRECID_LABEL);
        if (biff8 && rec.Id == BIFFRECID_RSTRING) {
          // A BIFF8 RSTRING: 16-bit length, option byte, characters, then the runs.
          TPieceReader again(pieces);
          again.Skip(6);
          const uint16_t cch = again.U16();
          v.Text = again.Chars(cch, (again.U8() & kStrWide) != 0);
        }
        put(col, v);
        break;
      }
      case BIFFRECID_LABELSST: {
        TCellValue v = NewCell(r.U16(), "text");
        const uint32_t isst = r.U32();
        if (isst >= sst.size()) Raise("LABELSST index outside the string table");
        v.Text = sst[isst];
        put(col, v);
        break;
      }
      case BIFFRECID_BOOLERR: {
        TCellValue v = NewCell(r.U16(), "");
        v.Bits = r.U8();
        v.Kind = r.U8() ? "error" : "bool";
        put(col, v);
        break;
      }
      case BIFFRECID_FORMULA: {
        TCellValue v = NewCell(r.U16(), "formula");
        r.Seek(kFormulaResultOffset);
        const Bytes result = r.ReadBytes(8);
        // A boolean or error result has its value in the third byte; the other kinds none.
        if (GetU16(result.data() + 6) == kNonNumberResult)
          v.Bits = result[0] == kResultBool || result[0] == kResultError
                       ? (uint64_t{result[0]} << 8) | result[2]
                       : uint64_t{result[0]} << 8;
        else
          v.Bits = GetU64(result.data());
        r.Seek(biff8 ? kFormulaTokensOffsetBIFF8 : kFormulaTokensOffsetBIFF5);
        const uint16_t cce = r.U16();
        v.SharedOrArray = cce > 0 && r.Remaining() > 0 && *r.Current() == kPtgExp;
        if (!v.SharedOrArray) v.Tokens = r.ReadBytes(r.Remaining());
        TCellValue& placed = put(col, v);
        const bool textResult =
            GetU16(result.data() + 6) == kNonNumberResult && result[0] == kResultString;
        pendingString = textResult ? &placed : nullptr;
        break;
      }
      default:
        break;
    }
  }
  return cells;
}

// ---------------------------------------------------------------------------------------------
// What may differ after a rewrite.

enum class TTreatment {
  Compare,   // same bytes
  Skip,      // rebuilt by the writer, or compared as cells
  FromByte4  // same bytes after the first four
};

TTreatment TreatmentOf(uint16_t id) {
  switch (id) {
    // Row index and cell offsets: recomputed for the stream written.
    case BIFFRECID_INDEX:
    case BIFFRECID_DBCELL:
    // Shared formulas are expanded into each cell's FORMULA on reading.
    case BIFFRECID_SHRFMLA:
    case BIFFRECID_SHRFMLA_40:
    // Rows and cells: written from the model in their own form; compared as cells instead.
    case BIFFRECID_ROW:
    // The string table and its index: rebuilt from the strings written.
    case BIFFRECID_SST:
    case BIFFRECID_EXTSST:
      return TTreatment::Skip;
    // Its first four bytes are the stream offset of the sheet's BOF.
    case BIFFRECID_BOUNDSHEET:
      return TTreatment::FromByte4;
    default:
      return IsCellRecord(id) ? TTreatment::Skip : TTreatment::Compare;
  }
}

// A record as compared: its id (a CONTINUE under the id of the record it continues), its bytes.
std::pair<uint32_t, Bytes> KeyOf(const TRec& r) {
  const uint32_t id = r.Id == BIFFRECID_CONTINUE ? (0x10000u | r.Owner) : r.Id;
  if (TreatmentOf(r.Owner) == TTreatment::FromByte4 && r.Id != BIFFRECID_CONTINUE)
    return {id, Bytes(r.Body.begin() + std::min<size_t>(kBoundSheetOffsetSize, r.Body.size()),
                      r.Body.end())};
  return {id, r.Body};
}

// The length and the first bytes of a body, for messages.
std::string HexText(const Bytes& b) {
  constexpr size_t kShown = 40;
  std::string s = std::to_string(b.size()) + " bytes";
  char buf[4];
  for (size_t i = 0; i < b.size() && i < kShown; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", b[i]);
    s += buf;
  }
  if (b.size() > kShown) s += " ...";
  return s;
}

std::string IdText(uint32_t id) {
  char buf[48];
  if (id & 0x10000u)
    std::snprintf(buf, sizeof buf, "CONTINUE of 0x%04X", id & 0xFFFFu);
  else
    std::snprintf(buf, sizeof buf, "0x%04X", id);
  return buf;
}

// Differences the writer makes today, by record id (a CONTINUE under 0x10000 | the id it
// continues), with why; KnownDifferences() names the files where each is seen. The test fails
// when one is no longer seen, so that the entry is removed when the writer gives the record back.
const char* WhyDifferent(uint32_t id) {
  switch (id) {
    case BIFFRECID_FONT:
      return "FONT rebuilt from the model: bit 0 of the attributes and the reserved byte are "
             "dropped, some colour indexes change, 8-bit names are written as 16-bit";
    case BIFFRECID_FORMAT:
      return "FORMAT texts stored 8-bit are written as 16-bit";
    case BIFFRECID_BOUNDSHEET:
      return "sheet names stored 8-bit are written as 16-bit";
    case BIFFRECID_HEADER:
    case BIFFRECID_FOOTER:
      return "header and footer texts stored 8-bit are written as 16-bit";
    case BIFFRECID_EXCEL9FILE:
      return "EXCEL9FILE is not written";
    case BIFFRECID_DIMENSIONS:
      return "DIMENSIONS recomputed from the cells the model holds";
    case BIFFRECID_TABID:
      return "TABID regenerated as 1..n instead of the file's sheet ids";
    case BIFFRECID_CALCMODE:
      return "a CALCMODE value outside the known ones is written as automatic";
    case BIFFRECID_CODEPAGE:
      return "CODEPAGE written as the engine's own code page, not the file's";
    case BIFFRECID_WRITEACCESS:
      return "WRITEACCESS padded to 112 bytes";
    case BIFFRECID_XF:
      return "an XF's attribute flags rebuilt from the model";
    case BIFFRECID_DATE1904:
      return "DATE1904 not written when it says 0";
    default:
      return nullptr;
  }
}

struct TKnownDifference {
  const char* File;
  std::vector<uint32_t> Ids;
};

const std::vector<TKnownDifference>& KnownDifferences() {
  static const std::vector<TKnownDifference> known = {
      {"sheetjs/1904/1900.biff5", {BIFFRECID_FONT}},
      {"sheetjs/1904/1900.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/1904/1904.biff5", {BIFFRECID_FONT}},
      {"sheetjs/1904/1904.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/A4X_gnumeric.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS,
        BIFFRECID_FORMAT}},
      {"sheetjs/ErrorTypes.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/LONumbers.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/RkNumber.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/artifacts/wps/write.xls",
       {BIFFRECID_DATE1904, BIFFRECID_FONT, BIFFRECID_EXCEL9FILE}},
      {"sheetjs/biff5/ErrorTypes.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/NumberFormatCondition.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/RkNumber.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/cell_style_simple.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/comments_stress_test.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/biff5/custom_properties.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/defined_names_simple.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/hyperlink_stress_test_2011.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/biff5/merge_cells.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/named_ranges_2011.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/number_format.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/number_format_entities.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/biff5/number_format_estonian.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/number_format_greek.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/number_format_vietnamese.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/numfmt_1_russian.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/phonetic_text.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/biff5/pivot_table_test.xls", {BIFFRECID_FONT, BIFFRECID_XF}},
      {"sheetjs/biff5/rich_text_stress.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/sushi.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/biff5/text_and_numbers.xls", {BIFFRECID_FONT}},
      {"sheetjs/biff5/write.xls", {BIFFRECID_FONT}},
      {"sheetjs/column_width.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/comments_stress_test.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"sheetjs/crlf/CRLFR9.XLS",
       {BIFFRECID_CALCMODE, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS,
        BIFFRECID_FORMAT}},
      {"sheetjs/crlf/CRLFR9_5.XLS", {BIFFRECID_CALCMODE, BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/crlf/CRLFX5_5.XLS", {BIFFRECID_FONT, BIFFRECID_WRITEACCESS, BIFFRECID_DIMENSIONS}},
      {"sheetjs/crlf/crlf.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/crlf/crlf5.xls", {BIFFRECID_FONT}},
      {"sheetjs/defined_names_simple.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE}},
      {"sheetjs/formula_stress_test.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_TABID, BIFFRECID_FORMAT}},
      {"sheetjs/formulae_test_simple.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/freeze.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS,
        BIFFRECID_FORMAT}},
      {"sheetjs/freeze5.xls", {BIFFRECID_FONT, BIFFRECID_DIMENSIONS}},
      {"sheetjs/hyperlink_stress_test_2011.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"sheetjs/internal_link.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/merge_cells.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/minimal_112.xls", {BIFFRECID_FONT}},
      {"sheetjs/number_format.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_TABID, BIFFRECID_FORMAT}},
      {"sheetjs/number_format_entities.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"sheetjs/outline.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS}},
      {"sheetjs/phonetic_text.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"sheetjs/rich_text_stress.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/row_height.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_FORMAT}},
      {"sheetjs/sheet_visibility.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/sheet_visibility5.xls", {BIFFRECID_FONT}},
      {"sheetjs/sushi.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"sheetjs/text_and_numbers.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"sheetjs/wps/fn.xls", {BIFFRECID_FONT, BIFFRECID_EXCEL9FILE}},
      {"xlrd/Formate.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS,
        BIFFRECID_FORMAT}},
      {"xlrd/formula_test_names.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"xlrd/formula_test_sjmachin.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"xlrd/invalid_formula.xls",
       {BIFFRECID_FONT, BIFFRECID_TABID, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS}},
      {"xlrd/issue20.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"xlrd/namesdemo.xls",
       {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS,
        BIFFRECID_FORMAT}},
      {"xlrd/picture_in_cell.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_DIMENSIONS, BIFFRECID_FORMAT}},
      {"xlrd/profiles.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"xlrd/ragged.xls",
       {BIFFRECID_HEADER, BIFFRECID_FOOTER, BIFFRECID_FONT, BIFFRECID_BOUNDSHEET,
        BIFFRECID_EXCEL9FILE, BIFFRECID_FORMAT}},
      {"xlrd/xf_class.xls", {BIFFRECID_FONT, BIFFRECID_BOUNDSHEET, BIFFRECID_EXCEL9FILE}},
  };
  return known;
}

bool IsKnownDifference(const std::string& file, uint32_t id) {
  for (const TKnownDifference& k : KnownDifferences())
    if (file == k.File && std::count(k.Ids.begin(), k.Ids.end(), id)) return true;
  return false;
}

// One difference found: the input record's id and index, and what happened to it.
struct TDifference {
  uint32_t Id;
  size_t Index;
  std::string What;
};

std::vector<const Bytes*> SSTPieces(const std::vector<TRec>& globals) {
  std::vector<const Bytes*> pieces;
  for (const TRec& r : globals) {
    if (r.Id == BIFFRECID_SST || (r.Id == BIFFRECID_CONTINUE && r.Owner == BIFFRECID_SST))
      pieces.push_back(&r.Body);
  }
  return pieces;
}

void CompareSubstream(const std::vector<TRec>& in, const std::vector<TRec>& out,
                      const std::vector<std::u16string>& sstIn,
                      const std::vector<std::u16string>& sstOut, bool biff8,
                      std::vector<TDifference>& diffs) {
  std::multiset<std::pair<uint32_t, Bytes>> written;
  for (const TRec& r : out) {
    if (TreatmentOf(r.Owner) == TTreatment::Skip) continue;
    written.insert(KeyOf(r));
  }
  std::vector<std::pair<uint32_t, size_t>> missing;
  for (const TRec& r : in) {
    if (TreatmentOf(r.Owner) == TTreatment::Skip) continue;
    const auto key = KeyOf(r);
    const auto found = written.find(key);
    if (found != written.end())
      written.erase(found);
    else
      missing.push_back({key.first, r.Index});
  }
  // The k-th record of an id that did not come back is shown next to the k-th written record of
  // that id that matches nothing read.
  std::map<uint32_t, std::vector<const Bytes*>> unmatched;
  for (const TRec& r : out) {
    if (TreatmentOf(r.Owner) == TTreatment::Skip) continue;
    const auto key = KeyOf(r);
    if (written.count(key)) unmatched[key.first].push_back(&written.find(key)->second);
  }
  std::map<uint32_t, size_t> used;
  for (const auto& [id, index] : missing) {
    const Bytes& read = KeyOf(in[index - in.front().Index]).second;
    const size_t k = used[id]++;
    if (k >= unmatched[id].size())
      diffs.push_back({id, index, "not written: " + HexText(read)});
    else
      diffs.push_back(
          {id, index, "read " + HexText(read) + ", written " + HexText(*unmatched[id][k])});
  }

  const TCellMap cellsIn = CellsOf(in, sstIn, biff8);
  const TCellMap cellsOut = CellsOf(out, sstOut, biff8);
  for (const auto& [pos, v] : cellsIn) {
    const auto o = cellsOut.find(pos);
    const std::string where = "cell " + Utf16ToUtf8(CellRefText(pos.second, pos.first));
    if (o == cellsOut.end())
      diffs.push_back({v.RecId, v.Index, where + " not written (" + v.Describe() + ")"});
    else if (!v.SameValue(o->second))
      diffs.push_back(
          {v.RecId, v.Index, where + " " + v.Describe() + " written as " + o->second.Describe()});
  }
  for (const auto& [pos, v] : cellsOut) {
    if (!cellsIn.count(pos))
      diffs.push_back({v.RecId, 0,
                       "cell " + Utf16ToUtf8(CellRefText(pos.second, pos.first)) +
                           " written but not read (" + v.Describe() + ")"});
  }
}

Bytes WorkbookStreamOf(const Bytes& file) {
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  cfb::Storage& root = cf->Root();
  if (root.HasEntry(u"Workbook")) return root.OpenStream(u"Workbook").CopyData();
  return root.OpenStream(u"Book").CopyData();
}

Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The differences of one file; "skipped" tells why a file was not compared.
std::vector<TDifference> CompareFile(const fs::path& path, std::string& skipped) {
  std::vector<TDifference> diffs;
  const Bytes file = ReadWholeFile(path);
  if (!cfb::CompoundFile::IsCompoundData(file)) {
    skipped = "not a compound file";
    return diffs;
  }
  Bytes streamIn;
  try {
    streamIn = WorkbookStreamOf(file);
  } catch (const EXLSError& e) {
    skipped = std::string("no workbook stream: ") + e.what();
    return diffs;
  }
  std::string error;
  const auto recsIn = ParseRecords(streamIn, error);
  if (recsIn.empty() || recsIn[0].Id != BIFFRECID_BOF || recsIn[0].Body.size() < 2) {
    skipped = "not BIFF5 or BIFF8";
    return diffs;
  }
  const uint16_t version = GetU16(recsIn[0].Body.data());
  if (version != kBOFVersionBIFF8 && version != kBOFVersionBIFF5) {
    skipped = "not BIFF5 or BIFF8";
    return diffs;
  }
  for (const TRec& r : recsIn) {
    if (r.Id == BIFFRECID_FILEPASS) {
      skipped = "encrypted";
      return diffs;
    }
    if (r.Id == BIFFRECID_EOF) break;
  }

  TXLSWorkbook wb;
  TMemoryStream written;
  try {
    TMemoryStream source(file);
    wb.ReadStream(&source);
  } catch (const EXLSError& e) {
    skipped = std::string("refused: ") + e.what();
    return diffs;
  }
  wb.WriteStream(&written);
  const auto recsOut = ParseRecords(WorkbookStreamOf(written.Data()), error);
  if (!error.empty()) {
    diffs.push_back({0, 0, error});
    return diffs;
  }
  const auto subsIn = SplitSubstreams(recsIn);
  const auto subsOut = SplitSubstreams(recsOut);
  if (subsIn.size() != subsOut.size()) {
    diffs.push_back({BIFFRECID_BOF, 0,
                     std::to_string(subsIn.size()) + " substreams read, " +
                         std::to_string(subsOut.size()) + " written"});
  }
  const bool biff8 = version == kBOFVersionBIFF8;
  const auto sstIn = subsIn.empty() ? std::vector<std::u16string>{} : ReadSST(SSTPieces(subsIn[0]));
  const auto sstOut =
      subsOut.empty() ? std::vector<std::u16string>{} : ReadSST(SSTPieces(subsOut[0]));
  for (size_t k = 0; k < std::min(subsIn.size(), subsOut.size()); ++k)
    CompareSubstream(subsIn[k], subsOut[k], sstIn, sstOut, biff8, diffs);
  return diffs;
}

bool IsWorkbookFile(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".xls" || ext == ".biff5";
}

TEST(RecordRoundTripCorpusTest, EveryRecordComesBack) {
  const fs::path corpus(XLSB_CORPUS_DIR);
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus))
    if (entry.is_regular_file() && IsWorkbookFile(entry.path())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  int compared = 0;
  std::set<std::pair<std::string, uint32_t>> seenKnown;
  for (const fs::path& path : files) {
    const std::string rel = fs::relative(path, corpus).generic_string();
    std::string skipped;
    std::vector<TDifference> diffs;
    try {
      diffs = CompareFile(path, skipped);
    } catch (const EXLSError& e) {
      ADD_FAILURE() << rel << ": " << e.what();
      continue;
    }
    if (!skipped.empty()) {
      std::cout << "[ skipped  ] " << rel << ": " << skipped << "\n";
      continue;
    }
    ++compared;
    std::map<uint32_t, std::vector<const TDifference*>> byId;
    for (const TDifference& d : diffs) byId[d.Id].push_back(&d);
    for (const auto& [id, list] : byId) {
      if (IsKnownDifference(rel, id)) {
        seenKnown.insert({rel, id});
        continue;
      }
      std::ostringstream msg;
      msg << rel << ": record " << IdText(id) << ", " << list.size() << " difference(s)";
      for (size_t i = 0; i < list.size() && i < 5; ++i)
        msg << "\n  record index " << list[i]->Index << ": " << list[i]->What;
      ADD_FAILURE() << msg.str();
    }
  }
  for (const TKnownDifference& k : KnownDifferences()) {
    for (uint32_t id : k.Ids) {
      EXPECT_NE(WhyDifferent(id), nullptr) << "no reason given for " << IdText(id);
      EXPECT_TRUE(seenKnown.count({k.File, id}))
          << k.File << ": record " << IdText(id) << " now comes back; remove its entry";
    }
  }
  EXPECT_GT(compared, 0);
  std::cout << "[ compared ] " << compared << " workbooks\n";
}

}  // namespace
}  // namespace xls
