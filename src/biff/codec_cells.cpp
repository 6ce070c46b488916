// Record kinds of a worksheet's cells: values, formulas with their groups (the SHRFMLA, ARRAY and
// STRING records that follow a FORMULA), the BIFF2 forms, rows and column widths.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "biff/biff_recs.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "formula/shared_formula.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/columns.h"
#include "workbook/rows.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {

// BIFF2 forms of the cell records; they carry three attribute bytes instead of an XF index.
constexpr uint16_t kRecBlank2 = 0x0001;
constexpr uint16_t kRecBoolErr2 = 0x0005;
constexpr uint16_t kFormulaShared = 0x0008;
constexpr uint8_t kResultString = 0;
constexpr uint8_t kResultBoolean = 1;
constexpr uint8_t kResultError = 2;
constexpr uint8_t kResultEmpty = 3;
constexpr uint8_t kPtgExp = 0x01;
constexpr uint16_t kRowDefaultHeight = 0x00FF;  // in twips, with the default-height flag
constexpr uint16_t kRowOptions = 0x0100;        // what writers put into an unformatted row

void CheckCell(int col, int row) {
  if (col > kMaxCol || row > kMaxRow)
    Raise(Format("Cell at column %d, row %d is outside the sheet", col, row));
}

std::u16string ReadStringResult(TReadContext& c, const TLogicalRecord& rec) {
  // A text cut short (a record without CONTINUE records that ends early) keeps the characters
  // present.
  TRecordCursor r(rec, "STRING record");
  const bool single = rec.Pieces().size() == 1;
  if (c.Version < xvExcel97) {
    size_t n = c.Version == xvExcel21 ? r.U8() : r.U16();
    if (single) n = std::min(n, r.Remaining());
    std::string bytes(n, '\0');
    r.Read(reinterpret_cast<uint8_t*>(bytes.data()), n);
    return c.DecodeAnsi(bytes);
  }
  size_t n = r.U16();
  if (n == 0 || (single && r.Remaining() == 0)) return {};
  // A long result continues in CONTINUE records, each starting with its own option byte.
  const bool wide = (r.U8() & kSSTWide) != 0;
  if (single) n = std::min(n, r.Remaining() / (wide ? 2 : 1));
  return r.Chars(n, wide);
}

const TSharedBlock* FindSharedFormula(TReadContext& c, const Bytes& tokens, int row, int col) {
  // The 0x01 token names the first cell of the block, where its SHRFMLA was read.
  const int firstRow = tokens.size() >= 4 ? GetU16(tokens.data() + 1) : -1;
  const int firstCol = tokens.size() >= 4 ? tokens[3] : -1;
  return c.SharedFormulas.Find(firstRow, firstCol, row, col);
}

void ReadSharedFormula(TReadContext& c, const TLogicalRecord& rec) {
  ByteReader s(rec.Body(), "SHRFMLA record");
  TSharedBlock f;
  f.Row1 = s.U16();
  f.Row2 = s.U16();
  f.Col1 = s.U8();
  f.Col2 = s.U8();
  s.Skip(2);
  const uint16_t n = s.U16();
  s.Need(n);
  f.Tokens.assign(s.Current(), s.Current() + n);
  s.Skip(n);
  f.Extra.assign(s.Current(), s.Current() + s.Remaining());
  c.SharedFormulas.Add(std::move(f));
}

void ParseFormula(TReadContext& c, const TRecordGroup& g) {
  const bool biff8 = c.Version >= xvExcel97;
  // The record buffer is shared with records read ahead; work on a copy of the body.
  Bytes body(g.Body().begin(), g.Body().end());
  ByteReader r(body, "FORMULA record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  const int xf = r.U16();
  uint8_t result[8];
  r.Read(result, 8);
  const uint16_t options = r.U16();
  if (c.Version >= xvExcel50) r.Skip(4);
  const uint16_t length = r.U16();
  r.Need(length);
  Bytes tokens(r.Current(), r.Current() + length);
  r.Skip(length);
  // What follows the tokens holds the values of array constants; it stays with the tokens.
  Bytes extra(r.Current(), r.Current() + r.Remaining());
  TSheet& sheet = c.Sheet();

  bool shared = false;
  if (length > 0 && tokens[0] == kPtgExp) {
    // The SHRFMLA follows the first cell of its block; later cells find it in the list.
    const TLogicalRecord* announced = g.Take({BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40});
    if (announced) ReadSharedFormula(c, *announced);
    if (announced || (options & kFormulaShared)) {
      if (const TSharedBlock* f = FindSharedFormula(c, tokens, row, col)) {
        tokens = f->Tokens;
        extra = f->Extra;
        ExpandSharedFormula(biff8, tokens.data(), static_cast<int>(tokens.size()), row, col);
        shared = true;
      }
    }
  }
  const TLogicalRecord* array =
      !shared && length > 0 && tokens[0] == kPtgExp ? g.Take({BIFFRECID_ARRAY}) : nullptr;
  if (array) {
    sheet.AddArrayFormulaCell(col, row, xf, tokens, array->Body(), result, extra);
    // A text result of the array's first cell follows in a STRING record.
    if (result[0] == kResultString && result[6] == 0xFF && result[7] == 0xFF) {
      if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING}))
        if (TCell cell = sheet.CellAt(col, row)) cell.SetResultText(ReadStringResult(c, *text));
    }
    return;
  }
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING})) {
          sheet.AddStringFormulaCell(col, row, xf, tokens, ReadStringResult(c, *text), extra);
        } else if (g.PeekId() == BIFFRECID_SHRFMLA) {
          Raise("Unxepected SHRFMLA");
        }
        return;
      case kResultBoolean:
        sheet.AddBooleanFormulaCell(col, row, xf, tokens, result[2], extra);
        return;
      case kResultError:
        sheet.AddErrorFormulaCell(col, row, xf, tokens, result[2], extra);
        return;
      default:
        sheet.AddStringFormulaCell(col, row, xf, tokens, std::u16string(), extra);
        return;
    }
  }
  if (tokens.empty()) return;
  sheet.AddNumberFormulaCell(col, row, xf, tokens, GetF64(result), extra);
}

// The cell format a BIFF2 cell gives itself in its three attribute bytes: byte 0 bits 0-5 the XF
// index, 6 locked, 7 hidden; byte 1 bits 0-5 the position of its FORMAT record, 6-7 the font;
// byte 2 the alignment, lines and shading (TCellFormat::LoadBiff2Look). The XF it names is taken
// when it looks the same; otherwise a format of that look, found again for the next cell with the
// same bytes.
int Biff2CellXF(TReadContext& c, const uint8_t* attributes) {
  constexpr uint8_t kXFMask = 0x3F, kLocked = 0x40, kHidden = 0x80;
  constexpr int kFontShift = 6;
  TCellFormats& formats = c.Workbook.CellFormats();
  TCellFormat look(&formats);
  look.LoadBiff2Look(attributes[1] >> kFontShift, (attributes[0] & kLocked) != 0,
                     (attributes[0] & kHidden) != 0, attributes[2]);
  const size_t position = attributes[1] & kXFMask;
  TXFBody body = look.Body();
  if (position < c.Biff4FormatIds.size())
    PutU16(&body[2], static_cast<uint16_t>(c.Biff4FormatIds[position]));
  const int named = attributes[0] & kXFMask;
  auto holds = [&](int xf) {
    return xf >= 0 && xf < formats.Count() && formats.FormatAt(xf)->Body() == body;
  };
  if (holds(named)) return named;
  // The formats this read made for attribute bytes, by the bytes.
  auto& made = c.Biff2Looks;
  const uint32_t key = static_cast<uint32_t>(attributes[0] & (kLocked | kHidden)) |
                       static_cast<uint32_t>(attributes[1]) << 8 |
                       static_cast<uint32_t>(attributes[2]) << 16;
  if (const auto it = made.find(key); it != made.end() && holds(it->second)) return it->second;
  // Cells keep 16-bit XF indexes: past them a cell takes the format it names.
  if (formats.Count() > kMaxCellXF) return named < formats.Count() ? named : kDefaultCellXF;
  TCellFormat* format = formats.AddFormat();
  format->AssignBody(body);
  made[key] = format->Index();
  return format->Index();
}

void ParseFormula2(TReadContext& c, const TRecordGroup& g) {
  Bytes body(g.Body().begin(), g.Body().end());
  ByteReader r(body, "FORMULA record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  uint8_t attributes[3];
  r.Read(attributes, sizeof attributes);
  const int xf = Biff2CellXF(c, attributes);
  uint8_t result[8];
  r.Read(result, 8);
  r.Skip(1);  // options
  const uint8_t length = r.U8();
  r.Need(length);
  const Bytes tokens(r.Current(), r.Current() + length);
  TSheet& sheet = c.Sheet();
  if (result[0] <= kResultEmpty && result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case kResultString:
        if (const TLogicalRecord* text = g.Take({BIFFRECID_STRING_20}))
          sheet.AddStringFormulaCell(col, row, xf, tokens, ReadStringResult(c, *text));
        return;
      case kResultBoolean:
        sheet.AddBooleanFormulaCell(col, row, xf, tokens, result[2]);
        return;
      case kResultError:
        sheet.AddErrorFormulaCell(col, row, xf, tokens, result[2]);
        return;
      default:
        sheet.AddStringFormulaCell(col, row, xf, tokens, std::u16string());
        return;
    }
  }
  if (tokens.empty()) return;
  sheet.AddNumberFormulaCell(col, row, xf, tokens, GetF64(result));
}

void ParseFormulaRecord(TReadContext& c, const TRecordGroup& g) {
  if (c.Version == xvExcel21 && g.Id() == BIFFRECID_FORMULA) return ParseFormula2(c, g);
  ParseFormula(c, g);
}

void ParseSharedFormulaRecord(TReadContext& c, const TRecordGroup& g) {
  // Away from its first cell: still usable by the cells that follow.
  ReadSharedFormula(c, g.Record());
}

void ParseRow(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  if (body.size() >= kRowRecordSize) return c.Sheet().Rows().AddRowRecord(body);
  // Cut short: the row number is needed; the fields missing take a plain row's values.
  if (body.size() < 2) Raise("ROW record is too short");
  ByteWriter w;
  w.U16(0);  // row
  w.U16(0);  // first column
  w.U16(0);  // last column + 1
  w.U16(kRowDefaultHeight);
  w.U32(0);
  w.U16(kRowOptions);
  w.U16(kDefaultCellXF);
  Bytes fixed = std::move(w.Buffer());
  std::copy(body.begin(), body.end(), fixed.begin());
  c.Sheet().Rows().AddRowRecord(fixed);
}

void ParseColInfo(TReadContext& c, const TRecordGroup& g) {
  c.Sheet().Columns().ReadColInfo(g.Body());
}

// RSTRING after row, column and XF: the text as LABEL holds it, then its formatting runs. BIFF5:
// a count (8 bits) and per run the byte offset of its first character and its font index (8 bits
// each); BIFF8: a count and per run the first character and the font index (16 bits each). A text
// cut short keeps the characters present; runs cut short, starting past the text or not after the
// run before them are left out.
void ParseRichString(TReadContext& c, TSheet& sheet, ByteReader& r, int col, int row, int xf) {
  const bool biff8 = c.Version >= xvExcel97;
  const uint16_t n = r.Remaining() >= 2 ? r.U16() : 0;
  const size_t textAt = r.Pos();
  const std::u16string text = c.ReadTextUpTo(r, n);
  const std::string_view bytes(reinterpret_cast<const char*>(r.Data() + textAt), r.Pos() - textAt);
  TSST2& sst = c.Workbook.Sheets().SST();
  std::vector<TSSTEntry::TRun> runs;
  const size_t runSize = biff8 ? 4 : 2;
  if (r.Remaining() >= runSize / 2) {
    const size_t count = biff8 ? r.U16() : r.U8();
    const size_t present = std::min(count, r.Remaining() / runSize);
    runs.reserve(present);
    for (size_t k = 0; k < present; ++k) {
      size_t first = biff8 ? r.U16() : r.U8();
      const uint16_t font = biff8 ? r.U16() : r.U8();
      // A BIFF5 run starts at a byte of the 8-bit text: the characters before it are what those
      // bytes decode to (more than one byte each in a double-byte code page).
      if (!biff8)
        first = first > bytes.size() ? text.size() : c.DecodeAnsi(bytes.substr(0, first)).size();
      if (first >= text.size() || (!runs.empty() && first <= runs.back().FirstChar)) continue;
      TXFont* f = sst.Fonts() ? sst.Fonts()->FindAt(font) : nullptr;
      runs.push_back({static_cast<uint16_t>(first), font, f});
    }
  }
  sheet.Cells().SetStringCell(MakeCellKey(col, row), xf, sst.AddRichString(text, runs));
}

// A cell record's body read field by field (a body too short for its fields raises).
void ParseCellBody(TReadContext& c, uint16_t id, std::span<const uint8_t> body) {
  ByteReader r(body, "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  TSheet& sheet = c.Sheet();
  switch (id) {
    case BIFFRECID_MULBLANK: {
      // XF per cell, then the last column.
      if (body.size() < 8 || body.size() % 2) Raise("MULBLANK record has a bad length");
      const int count = static_cast<int>(body.size() / 2) - 3;
      CheckCell(col + count - 1, row);
      for (int k = 0; k < count; ++k) sheet.AddBlankCell(col + k, row, r.U16());
      return;
    }
    case BIFFRECID_MULRK: {
      if (body.size() < 12 || (body.size() - 6) % 6) Raise("MULRK record has a bad length");
      const int count = static_cast<int>((body.size() - 6) / 6);
      CheckCell(col + count - 1, row);
      for (int k = 0; k < count; ++k) {
        const int xf = r.U16();
        sheet.AddFloatCell(col + k, row, xf, DecodeRK(r.U32()));
      }
      return;
    }
    default:
      break;
  }
  const int xf = r.U16();
  switch (id) {
    case BIFFRECID_BLANK:
      sheet.AddBlankCell(col, row, xf);
      return;
    case BIFFRECID_NUMBER:
      sheet.AddFloatCell(col, row, xf, r.F64());
      return;
    case BIFFRECID_RK:
    case BIFFRECID_RK_30:
      sheet.AddFloatCell(col, row, xf, DecodeRK(r.U32()));
      return;
    case BIFFRECID_LABELSST: {
      // An index beyond the shared strings (a table cut short) gives an empty text.
      const uint32_t index = r.U32();
      if (index < static_cast<uint32_t>(c.Workbook.Sheets().SST().Count()))
        sheet.AddSSTCell(col, row, xf, static_cast<int>(index));
      else
        sheet.AddTextCell(col, row, xf, std::u16string());
      return;
    }
    case BIFFRECID_BOOLERR: {
      const uint8_t value = r.U8();
      const uint8_t kind = r.U8();
      if (kind)
        sheet.AddErrorCell(col, row, xf, ErrorCodeToIndex(value));
      else
        sheet.AddBooleanCell(col, row, xf, value != 0);
      return;
    }
    case BIFFRECID_LABEL: {
      // BIFF8 writes the characters with an option byte; older files as 8-bit characters. A text
      // cut short keeps the characters present.
      const uint16_t n = r.Remaining() >= 2 ? r.U16() : 0;
      sheet.AddTextCell(col, row, xf, c.ReadTextUpTo(r, n));
      return;
    }
    case BIFFRECID_RSTRING:
      return ParseRichString(c, sheet, r, col, row, xf);
    default:
      return;
  }
}

void ParseCell(TReadContext& c, const TRecordGroup& g) {
  ParseCellBody(c, g.Id(), g.Body());
}

void ParseBiff2Cell(TReadContext& c, const TRecordGroup& g) {
  const uint16_t id = g.Id();
  ByteReader r(g.Body(), "Cell record");
  const int row = r.U16();
  const int col = r.U16();
  CheckCell(col, row);
  uint8_t attributes[3];
  r.Read(attributes, sizeof attributes);
  const int xf = Biff2CellXF(c, attributes);
  TSheet& sheet = c.Sheet();
  switch (id) {
    case kRecBlank2:
      sheet.AddBlankCell(col, row, xf);
      return;
    case BIFFRECID_INTEGER_20:
      sheet.AddFloatCell(col, row, xf, r.U16());
      return;
    case BIFFRECID_NUMBER_20:
      sheet.AddFloatCell(col, row, xf, r.F64());
      return;
    case BIFFRECID_LABEL_20: {
      const uint8_t n = r.U8();
      r.Need(n);
      sheet.AddTextCell(col, row, xf,
                        c.DecodeAnsi({reinterpret_cast<const char*>(r.Current()), n}));
      return;
    }
    case kRecBoolErr2: {
      const uint8_t value = r.U8();
      const uint8_t kind = r.U8();
      if (kind)
        sheet.AddErrorCell(col, row, xf, ErrorCodeToIndex(value));
      else
        sheet.AddBooleanCell(col, row, xf, value != 0);
      return;
    }
    default:
      return;
  }
}

// Writing

void FlushRK(TWriteContext& c) {
  if (c.RKRun.empty()) return;
  if (c.RKRun.size() == 1) {
    uint8_t body[10];
    PutU16(body, static_cast<uint16_t>(c.RKRow));
    PutU16(body + 2, c.RKRun[0].Col);
    PutU16(body + 4, c.RKRun[0].XF);
    PutU32(body + 6, c.RKRun[0].RK);
    c.WriteRecord(BIFFRECID_RK_30, body, sizeof body);
  } else {
    const size_t n = c.RKRun.size();
    uint8_t body[6 + 6 * kMaxRKRun];
    PutU16(body, static_cast<uint16_t>(c.RKRow));
    PutU16(body + 2, c.RKRun[0].Col);
    for (size_t i = 0; i < n; ++i) {
      PutU16(body + 4 + 6 * i, c.RKRun[i].XF);
      PutU32(body + 6 + 6 * i, c.RKRun[i].RK);
    }
    PutU16(body + 4 + 6 * n, c.RKRun.back().Col);
    c.WriteRecord(BIFFRECID_MULRK, body, 6 * n + 6);
  }
  c.RKRun.clear();
}

void WriteNumberCell(TWriteContext& c, uint8_t* body, double value) {
  // RK numbers run into MULRK records in BIFF5/8; BIFF4 files get NUMBER, which every reader of
  // the old formats knows.
  uint32_t rk;
  if (c.Version >= xvExcel50 && EncodeRK(value, rk)) {
    const uint16_t col = GetU16(body + 2);
    if (c.RKRun.empty() || col == c.RKRun.back().Col + 1) {
      if (static_cast<int>(c.RKRun.size()) >= kMaxRKRun) Raise("RK Cache overflow");
      c.RKRow = GetU16(body);
      c.RKRun.push_back({col, GetU16(body + 4), rk});
      return;
    }
  }
  FlushRK(c);
  PutF64(body + 6, value);
  c.WriteRecord(BIFFRECID_NUMBER, body, 14);
}

void WriteLabelCell(TWriteContext& c, const uint8_t* header, const std::u16string& text) {
  FlushRK(c);
  // BIFF2-4 texts hold at most 255 bytes; BIFF5 texts what a record holds.
  const size_t limit = c.Version < xvExcel50 ? static_cast<size_t>(kMaxShortText)
                                             : static_cast<size_t>(c.MaxBody - 8);
  ByteWriter w;
  w.Append(header, 6);
  if (c.Version >= xvExcel97) {
    // A text outside the string table (a formula's value): count, option byte, UTF-16.
    const std::u16string_view t =
        std::u16string_view(text).substr(0, std::min<size_t>(text.size(), (limit - 3) / 2));
    w.U16(static_cast<uint16_t>(t.size()));
    w.U8(1);
    for (char16_t c : t) w.U16(c);
  } else {
    const std::string t = c.EncodeAnsi(text, limit);
    w.U16(static_cast<uint16_t>(t.size()));
    w.Append(t.data(), t.size());
  }
  c.WriteRecord(BIFFRECID_LABEL, w.Buffer());
}

// A text with formatting runs in BIFF5: RSTRING, the 8-bit text then the runs as pairs of 8-bit
// numbers, the byte offset of the run's first character and its font's index as the written font
// list has it. A run the record can not hold so (one starting past the 255th byte, a font past
// the 255th, more than 255 runs) is left out; a text left without runs is written as LABEL.
void WriteRichLabelCell(TWriteContext& c, const uint8_t* header, const TSSTEntry& entry) {
  constexpr size_t kMaxRichRuns = 255;
  const std::u16string text = TSST2::GetText(entry);
  const size_t runs = std::min<size_t>(entry.RunCount(), kMaxRichRuns);
  const auto limit = static_cast<size_t>(c.MaxBody) - 9 - 2 * runs;
  const std::string t = c.EncodeAnsi(text, limit);
  ByteWriter pairs;
  size_t written = 0, last = 0;
  for (size_t k = 0; k < entry.RunCount() && written < kMaxRichRuns; ++k) {
    const TSSTEntry::TRun& run = entry.Runs()[k];
    // Each 16-bit unit of the text takes at least half a byte (a pair for a character outside
    // the 16-bit range may become one "?"): a run starting further on starts past the 255th byte,
    // and the text before it is not encoded at all.
    if (run.FirstChar > 2 * UINT8_MAX + 1) continue;
    const size_t font = run.Font ? static_cast<size_t>(run.Font->Index()) : run.FontIndex;
    const std::u16string_view before =
        std::u16string_view(text).substr(0, std::min<size_t>(run.FirstChar, text.size()));
    const size_t at = c.EncodeAnsi(before, limit).size();
    if (at >= t.size() || at > UINT8_MAX || font > UINT8_MAX || (written && at <= last)) continue;
    pairs.U8(static_cast<uint8_t>(at));
    pairs.U8(static_cast<uint8_t>(font));
    last = at;
    ++written;
  }
  if (!written) return WriteLabelCell(c, header, text);
  FlushRK(c);
  ByteWriter w;
  w.Append(header, 6);
  w.U16(static_cast<uint16_t>(t.size()));
  w.Append(t.data(), t.size());
  w.U8(static_cast<uint8_t>(written));
  w.Append(pairs.Buffer());
  c.WriteRecord(BIFFRECID_RSTRING, w.Buffer());
}

void WriteBoolErrCell(TWriteContext& c, uint8_t* body, uint8_t value, bool error) {
  FlushRK(c);
  body[6] = value;
  body[7] = error ? 1 : 0;
  c.WriteRecord(BIFFRECID_BOOLERR, body, 8);
}

void WriteFormulaValue(TWriteContext& c, uint8_t* body, const TCell& cell) {
  switch (cell->CellKind()) {
    case ckNumberFormula:
      return WriteNumberCell(c, body, cell.NumberResult());
    case ckStringFormula:
      return WriteLabelCell(c, body, cell.StringResult());
    case ckBooleanFormula:
      return WriteBoolErrCell(c, body, cell.BoolResult(), false);
    case ckErrorFormula:
      return WriteBoolErrCell(c, body, CellErrorToCode(cell.ErrorResult()), true);
    default: {
      // An array formula's cached result: a number, or a typed value marked by 0xFFFF.
      const uint8_t* r = cell.ArrayResult().data();
      if (GetU16(r + 6) != 0xFFFF) return WriteNumberCell(c, body, GetF64(r));
      if (r[0] == kResultBoolean) return WriteBoolErrCell(c, body, r[2], false);
      if (r[0] == kResultError) return WriteBoolErrCell(c, body, r[2], true);
      FlushRK(c);
      return c.WriteRecord(BIFFRECID_BLANK, body, 6);
    }
  }
}

void WriteStringResult(TWriteContext& c, const std::u16string& text) {
  if (c.Version >= xvExcel97) {
    if (text.empty()) return;
    // A long result continues in CONTINUE records, each starting with its option byte; the count
    // holds at most 65535 characters.
    const std::u16string_view t =
        std::u16string_view(text).substr(0, std::min<size_t>(text.size(), 0xFFFF));
    uint8_t count[2];
    PutU16(count, static_cast<uint16_t>(t.size()));
    c.Sink.WideText(BIFFRECID_STRING, count, t);
  } else {
    const std::string t = c.EncodeAnsi(text, static_cast<size_t>(c.MaxBody - 2));
    ByteWriter s;
    s.U16(static_cast<uint16_t>(t.size()));
    s.Append(t.data(), t.size());
    c.WriteRecord(BIFFRECID_STRING, s.Buffer());
  }
}

void WriteFormula(TWriteContext& c, TSheet& sheet, const TCell& cell, int xf,
                  std::span<const uint8_t> tokens, std::span<const uint8_t> extra) {
  if (tokens.size() + extra.size() + kFormulaFixedSize > static_cast<size_t>(c.MaxBody))
    Raise(Format("Formula too long (%zu bytes of tokens)", tokens.size()));
  uint8_t result[8] = {};
  const std::u16string* text = nullptr;
  switch (cell->CellKind()) {
    case ckNumberFormula:
      PutF64(result, cell.NumberResult());
      break;
    case ckStringFormula:
      text = &cell.StringResult();
      result[0] = text->empty() ? kResultEmptyString : kResultString;
      result[6] = result[7] = 0xFF;
      break;
    case ckBooleanFormula:
      result[0] = kResultBoolean;
      result[2] = cell.BoolResult();
      result[6] = result[7] = 0xFF;
      break;
    case ckErrorFormula:
      result[0] = kResultError;
      result[2] = CellErrorToCode(cell.ErrorResult());
      result[6] = result[7] = 0xFF;
      break;
    default:  // array formula: its cached bytes
      std::memcpy(result, cell.ArrayResult().data(), sizeof result);
      break;
  }
  ByteWriter w;
  w.U16(static_cast<uint16_t>(cell->Row()));
  w.U16(static_cast<uint16_t>(cell->Col()));
  w.U16(static_cast<uint16_t>(xf));
  w.Append(result, 8);
  // A formula set from text has no result yet: it is calculated whenever the file is opened.
  uint16_t options = sheet.RecalcFormulas ? kFormulaCalcOnLoad : 0;
  if (sheet.FormulaUncalculated(cell)) options |= kFormulaAlwaysCalc | kFormulaCalcOnLoad;
  w.U16(options);
  w.U32(0);
  w.U16(static_cast<uint16_t>(tokens.size()));
  w.Append(tokens);
  w.Append(extra);
  c.WriteRecord(BIFFRECID_FORMULA, w.Buffer());

  if (text) {
    WriteStringResult(c, *text);
  } else if (cell->CellKind() == ckArrayFormula) {
    c.WriteRecord(BIFFRECID_ARRAY, cell.ArrayBody());
    if (result[0] == kResultString && result[6] == 0xFF && result[7] == 0xFF)
      WriteStringResult(c, cell.ResultText());
  }
}

void WriteBlankRun(TWriteContext& c, const TCell& first, TSheet& sheet) {
  FlushRK(c);
  TCellStorage& cells = sheet.Cells();
  const int row = first->Row();
  const int col1 = first->Col();
  uint8_t body[6 + 2 * 256];
  PutU16(body, static_cast<uint16_t>(row));
  PutU16(body + 2, static_cast<uint16_t>(col1));
  int n = 0;
  PutU16(body + 4, static_cast<uint16_t>(first->XFIndex()));
  ++n;
  ++c.CellNumber;
  int last = col1;
  while (TCell next = cells.NextBlankInRow()) {
    if (next->Row() != row || next->Col() != last + 1 || n >= 256)
      Raise("Row error in writing MULBLANK");
    PutU16(body + 4 + 2 * n, static_cast<uint16_t>(next->XFIndex()));
    ++n;
    ++c.CellNumber;
    last = next->Col();
  }
  if (n == 1) {
    c.WriteRecord(BIFFRECID_BLANK, body, 6);
  } else {
    PutU16(body + 4 + 2 * n, static_cast<uint16_t>(last));
    c.WriteRecord(BIFFRECID_MULBLANK, body, static_cast<size_t>(2 * n + 6));
  }
  c.ProgressCells += n;
  if (c.ProgressCells >= kProgressStep) {
    c.Workbook.AdvanceProgress(c.ProgressCells - c.ProgressCells % kProgressStep);
    c.ProgressCells %= kProgressStep;
  }
}

void WriteCell(TWriteContext& c, TSheet& sheet, const TCell& cell) {
  ++c.CellNumber;
  if (++c.ProgressCells >= kProgressStep) {
    c.Workbook.AdvanceProgress(kProgressStep);
    c.ProgressCells = 0;
  }
  const int row = cell->Row();
  const int col = cell->Col();
  const auto xf = static_cast<uint16_t>(cell->XFIndex());
  uint8_t body[16];
  PutU16(body, static_cast<uint16_t>(row));
  PutU16(body + 2, static_cast<uint16_t>(col));
  PutU16(body + 4, xf);

  switch (cell->CellKind()) {
    case ckFloat:
      return WriteNumberCell(c, body, cell.FloatValue());
    case ckString:
      if (c.Version >= xvExcel97) {
        FlushRK(c);
        PutU32(body + 6, static_cast<uint32_t>(sheet.Owner().SST().IndexOf(*cell.Entry())));
        return c.WriteRecord(BIFFRECID_LABELSST, body, 10);
      }
      if (const TSSTEntry* entry = cell.Entry();
          entry && entry->RunCount() && c.Version >= xvExcel50)
        return WriteRichLabelCell(c, body, *entry);
      return WriteLabelCell(c, body, cell.Text());
    case ckBoolean:
      return WriteBoolErrCell(c, body, cell.BoolValue(), false);
    case ckError: {
      const TCellError e = cell.ErrorValue();
      if (e == ceNone) Raise(Format("Invalid error value in cell %d:%d", col, row));
      return WriteBoolErrCell(c, body, CellErrorToCode(e), true);
    }
    case ckBlank:
      FlushRK(c);
      return c.WriteRecord(BIFFRECID_BLANK, body, 6);
    case ckNumberFormula:
    case ckStringFormula:
    case ckBooleanFormula:
    case ckErrorFormula:
    case ckArrayFormula:
      // Formula tokens are kept in the layout of the file read; BIFF4 files and writes in another
      // layout get the cached values instead, which every reader shows as they were.
      if (c.Version < xvExcel50) return WriteFormulaValue(c, body, cell);
      if (c.Converting) {
        const auto converted = c.ConvertedFormulas.find(FormulaKey(sheet.Index(), row, col));
        if (converted == c.ConvertedFormulas.end()) return WriteFormulaValue(c, body, cell);
        FlushRK(c);
        return WriteFormula(c, sheet, cell, xf, converted->second.Tokens, converted->second.Extra);
      }
      if (c.ForeignLayout()) {
        c.WarnOnce(BIFFRECID_FORMULA, u"Formulas are written as their values: they were read as " +
                                          VersionName(c.ReadVersion) +
                                          u" and can not be written as " + VersionName(c.Version));
        return WriteFormulaValue(c, body, cell);
      }
      FlushRK(c);
      return WriteFormula(c, sheet, cell, xf, cell.Tokens(), cell.ExtraData());
    default:
      return;
  }
}

void WriteRowsAndCells(TWriteContext& c, TSheet& sheet) {
  TXLSRows& rows = sheet.Rows();
  uint8_t body[kRowRecordSize];
  for (int i = 0; i < rows.Count(); ++i) {
    rows.FillRowRecord(i, body);
    c.WriteRecord(BIFFRECID_ROW, body, sizeof body);
  }
  EmitCells(c, sheet);
}

void EmitCellsItem(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  WriteRowsAndCells(c, *sheet);
}

void EmitColInfo(TWriteContext& c, TSheet* sheet, const TStoredRecord&) {
  for (const Bytes& body : sheet->Columns().ColInfoRecords())
    c.WriteRecord(BIFFRECID_COLINFO, body);
}

}  // namespace

bool TakeCellRecord(TReadContext& c, uint16_t id, std::span<const uint8_t> body) {
  // The common cells whose body holds every field they need are stored in line; the rest (short
  // bodies, which raise, texts, cells outside the sheet) are read field by field.
  const uint8_t* p = body.data();
  const size_t size = body.size();
  TSheet* sheet = c.CurrentSheet;
  const int row = size >= 4 ? GetU16(p) : 0;
  const int col = size >= 4 ? GetU16(p + 2) : kMaxCol + 1;
  const bool fits = sheet && col <= kMaxCol;
  switch (id) {
    case BIFFRECID_LABELSST: {
      if (!fits || size < 10) break;
      TSST2& sst = c.Workbook.Sheets().SST();
      const uint32_t index = GetU32(p + 6);
      if (index >= static_cast<uint32_t>(sst.Count())) break;
      // The entry by its number and its reference counted by the table: the entries themselves
      // (spread over the table's blocks) are not touched for every cell.
      const uint32_t entry = sst.IdAt(static_cast<int>(index));
      sheet->Cells().AddStringCell(MakeCellKey(col, row), GetU16(p + 4), sst, entry);
      sst.AddRefById(entry);
      return true;
    }
    case BIFFRECID_RK:
    case BIFFRECID_RK_30:
      if (!fits || size < 10) break;
      sheet->Cells().AddRKCell(MakeCellKey(col, row), GetU16(p + 4), GetU32(p + 6));
      return true;
    case BIFFRECID_MULRK: {
      // XF and RK number per cell, then the last column.
      if (!fits || size < 12 || (size - 6) % 6) break;
      const size_t count = (size - 6) / 6;
      if (col + count - 1 > static_cast<size_t>(kMaxCol)) break;
      TCellStorage& cells = sheet->Cells();
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* cell = p + 4 + 6 * k;
        cells.AddRKCell(MakeCellKey(col + static_cast<int>(k), row), GetU16(cell),
                        GetU32(cell + 2));
      }
      return true;
    }
    case BIFFRECID_BLANK:
      if (!fits || size < 6) break;
      sheet->Cells().AddBlankCell(MakeCellKey(col, row), GetU16(p + 4));
      return true;
    case BIFFRECID_MULBLANK: {
      if (!fits || size < 8 || size % 2) break;
      const size_t count = size / 2 - 3;
      if (col + count - 1 > static_cast<size_t>(kMaxCol)) break;
      TCellStorage& cells = sheet->Cells();
      for (size_t k = 0; k < count; ++k)
        cells.AddBlankCell(MakeCellKey(col + static_cast<int>(k), row), GetU16(p + 4 + 2 * k));
      return true;
    }
    case BIFFRECID_NUMBER:
    case BIFFRECID_BOOLERR:
    case BIFFRECID_LABEL:
    case BIFFRECID_RSTRING:
      break;
    default:
      return false;  // the BIFF2 forms go the general way
  }
  ParseCellBody(c, id, body);
  return true;
}

// RK numbers

bool EncodeRK(double value, uint32_t& rk) {
  static constexpr double kMultipliers[2] = {1.0, 100.0};
  for (uint32_t f = 0; f < 2; ++f) {
    const double v = value * kMultipliers[f];
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const auto hi = static_cast<uint32_t>(bits >> 32);
    const auto lo = static_cast<uint32_t>(bits);
    uint32_t candidate;
    if (lo == 0 && (hi & 3) == 0) {
      candidate = hi + f;
    } else if (std::trunc(v) == v && v >= -536870912.0 && v <= 536870911.0) {
      candidate = static_cast<uint32_t>(static_cast<int32_t>(v)) * 4u + 2u + f;
    } else {
      continue;
    }
    // value * 100 is rounded: keep only a form that gives the number back exactly.
    if (f == 0 || DecodeRK(candidate) == value) {
      rk = candidate;
      return true;
    }
  }
  return false;
}

void EmitCells(TWriteContext& c, TSheet& sheet) {
  TCellStorage& cells = sheet.Cells();
  c.RKRun.clear();
  c.RKRun.reserve(kMaxRKRun);
  c.RKRow = -1;
  cells.BeginIterate();
  while (TCell cell = cells.NextCell()) {
    try {
      if (!c.RKRun.empty() && cell->Row() != c.RKRow) FlushRK(c);
      // BIFF4 has no MULBLANK: its blank cells are written one by one.
      if (cell->CellKind() == ckBlank && c.Version >= xvExcel50)
        WriteBlankRun(c, cell, sheet);
      else
        WriteCell(c, sheet, cell);
    } catch (const EXLSError& e) {
      Raise(Format(kWriteError, static_cast<int>(c.CellNumber)) + e.what());
    }
  }
  FlushRK(c);
}

void RegisterCellKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  for (uint16_t id :
       {BIFFRECID_BLANK, BIFFRECID_MULBLANK, BIFFRECID_NUMBER, BIFFRECID_RK, BIFFRECID_RK_30,
        BIFFRECID_MULRK, BIFFRECID_LABEL, BIFFRECID_RSTRING, BIFFRECID_LABELSST, BIFFRECID_BOOLERR})
    kinds.Add(id, F::Modelled, ParseCell).Cell = true;
  for (uint16_t id :
       {kRecBlank2, BIFFRECID_INTEGER_20, BIFFRECID_NUMBER_20, BIFFRECID_LABEL_20, kRecBoolErr2}) {
    TRecordKind& kind = kinds.Add(id, F::Modelled, ParseBiff2Cell);
    kind.MaxVersion = xvExcel21;
    kind.Cell = true;
  }
  // A FORMULA with the records of its group: the shared formula of a block starting at its cell,
  // an array formula's ARRAY, a data table's TABLE, and its text result.
  for (uint16_t id : {BIFFRECID_FORMULA, BIFFRECID_FORMULA_30, BIFFRECID_FORMULA_40}) {
    TRecordKind& kind = kinds.Add(id, F::Modelled, ParseFormulaRecord);
    kind.Cell = true;
    kind.Followers = {BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40, BIFFRECID_ARRAY,
                      BIFFRECID_TABLE,   BIFFRECID_STRING,     BIFFRECID_STRING_20};
  }
  kinds.AddEach({BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40}, F::Modelled, ParseSharedFormulaRecord);
  kinds.Add(BIFFRECID_STRING, F::Kept);
  kinds.Add(BIFFRECID_ROW, F::Modelled, ParseRow);
  kinds.Placed(BIFFRECID_COLINFO, INTERNID_COLINFO, ParseColInfo);

  // Placeholders of a worksheet.
  kinds.Add(INTERNID_COLINFO, F::Modelled, nullptr, EmitColInfo);
  kinds.Add(INTERNID_CELLS, F::Modelled, nullptr, EmitCellsItem);
}

}  // namespace xls
