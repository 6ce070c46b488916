// The writer's rows and cells: RK runs, blank runs, formulas with their results, and the BIFF4
// cell records.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "biff/writer_common.h"
#include "biff/xls_stream.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/sst2.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// RK numbers

bool EncodeRK(double value, uint32_t& rk) {
  // Tries the value as it is, then times 100, and the low bit of the RK tells the two apart. A
  // double whose low 32 bits and lowest two high bits are zero is stored as its high word, e.g.
  // 12.5 gives 0x40290000. Otherwise an integer in -2^29..2^29-1 is stored as v*4 + 2. E.g. 1.23
  // fails as it is; 123.0 passes as a double, giving its high word plus 1, which is kept only if
  // DecodeRK gives back exactly 1.23.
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

void TXLSWriter::WriteRowsAndCells(TSheet& sheet) {
  TXLSRows& rows = sheet.Rows();
  uint8_t body[kRowRecordSize];
  for (int i = 0; i < rows.Count(); ++i) {
    // Every ROW record comes first, then the cells.
    rows.FillRowRecord(i, body);
    WriteRecord(BIFFRECID_ROW, body, sizeof body);
  }
  WriteCells(sheet);
}

void TXLSWriter::WriteCells(TSheet& sheet) {
  TCellStorage& cells = sheet.Cells();
  rkRun_.clear();
  rkRun_.reserve(kMaxRKRun);
  rkRow_ = -1;
  cells.BeginIterate();
  while (TCell cell = cells.NextCell()) {
    try {
      // MULRK covers one row, so a pending run is flushed when a cell of another row arrives.
      if (!rkRun_.empty() && cell->Row() != rkRow_) FlushRK();
      // BIFF4 has no MULBLANK: its blank cells are written one by one.
      if (cell->CellKind() == ckBlank && version_ >= xvExcel50)
        WriteBlankRun(cell, sheet);
      else
        WriteCell(sheet, cell);
    } catch (const EXLSError& e) {
      // An error in a cell is raised again, prefixed with the running cell number.
      Raise(Format(kWriteError, static_cast<int>(cellNumber_)) + e.what());
    }
  }
  // The run of the last row is still pending when the loop ends.
  FlushRK();
}

// Writes a blank cell and the blanks that directly follow it in its row as one MULBLANK, or as a
// BLANK when it stands alone. E.g. blanks at columns 3, 4 and 5 give row, 3, three XFs and 5: 2*3
// + 6 = 12 bytes.
void TXLSWriter::WriteBlankRun(const TCell& first, TSheet& sheet) {
  // The pending RK run is written first, so that records stay in column order.
  FlushRK();
  TCellStorage& cells = sheet.Cells();
  const int row = first->Row();
  const int col1 = first->Col();
  // Room for row, first column, 256 XFs and the last column.
  uint8_t body[6 + 2 * 256];
  PutU16(body, static_cast<uint16_t>(row));
  PutU16(body + 2, static_cast<uint16_t>(col1));
  int n = 0;
  PutU16(body + 4, static_cast<uint16_t>(first->XFIndex()));
  ++n;
  ++cellNumber_;
  int last = col1;
  while (TCell next = cells.NextBlankInRow()) {
    // A blank from another row, a gap in the columns or a 257th entry raises an error:
    // NextBlankInRow must give only the next column of this row.
    if (next->Row() != row || next->Col() != last + 1 || n >= 256)
      Raise("Row error in writing MULBLANK");
    PutU16(body + 4 + 2 * n, static_cast<uint16_t>(next->XFIndex()));
    ++n;
    ++cellNumber_;
    last = next->Col();
  }
  if (n == 1) {
    WriteRecord(BIFFRECID_BLANK, body, 6);
  } else {
    PutU16(body + 4 + 2 * n, static_cast<uint16_t>(last));
    WriteRecord(BIFFRECID_MULBLANK, body, static_cast<size_t>(2 * n + 6));
  }
  progressCells_ += n;
  // Progress is reported in whole steps and the remainder carries over; e.g. if the step were 100,
  // 250 cells would report 200 and keep 50.
  if (progressCells_ >= kProgressStep) {
    workbook_.AdvanceProgress(progressCells_ - progressCells_ % kProgressStep);
    progressCells_ %= kProgressStep;
  }
}

void TXLSWriter::FlushRK() {
  if (rkRun_.empty()) return;
  // A lone RK goes out as a 10-byte RK record. Two or more become a MULRK: row, first column, 6
  // bytes per cell (XF and RK), then the last column; e.g. three cells give 6*3 + 6 = 24 bytes.
  if (rkRun_.size() == 1) {
    uint8_t body[10];
    PutU16(body, static_cast<uint16_t>(rkRow_));
    PutU16(body + 2, rkRun_[0].Col);
    PutU16(body + 4, rkRun_[0].XF);
    PutU32(body + 6, rkRun_[0].RK);
    WriteRecord(BIFFRECID_RK_30, body, sizeof body);
  } else {
    const size_t n = rkRun_.size();
    uint8_t body[6 + 6 * kMaxRKRun];
    PutU16(body, static_cast<uint16_t>(rkRow_));
    PutU16(body + 2, rkRun_[0].Col);
    for (size_t i = 0; i < n; ++i) {
      PutU16(body + 4 + 6 * i, rkRun_[i].XF);
      PutU32(body + 6 + 6 * i, rkRun_[i].RK);
    }
    PutU16(body + 4 + 6 * n, rkRun_.back().Col);
    WriteRecord(BIFFRECID_MULRK, body, 6 * n + 6);
  }
  rkRun_.clear();
}

// Writes one cell's record from a shared 6-byte header of row, column and XF. Numbers may join the
// pending RK run; every other record flushes the run first.
void TXLSWriter::WriteCell(TSheet& sheet, const TCell& cell) {
  ++cellNumber_;
  // Progress is reported after every kProgressStep cells.
  if (++progressCells_ >= kProgressStep) {
    workbook_.AdvanceProgress(kProgressStep);
    progressCells_ = 0;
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
      return WriteNumberCell(body, cell.FloatValue());
    case ckString:
      // BIFF8 strings are written as indexes into the shared string table; older versions write
      // the text itself.
      if (version_ >= xvExcel97) {
        FlushRK();
        PutU32(body + 6, static_cast<uint32_t>(sheet.Owner().SST().IndexOf(*cell.Entry())));
        return WriteRecord(BIFFRECID_LABELSST, body, 10);
      }
      return WriteLabelCell(body, cell.Text());
    case ckBoolean:
      return WriteBoolErrCell(body, cell.BoolValue(), false);
    case ckError: {
      const TCellError e = cell.ErrorValue();
      // ceNone is no error code, so a cell holding it cannot be written.
      if (e == ceNone) Raise(Format("Invalid error value in cell %d:%d", col, row));
      return WriteBoolErrCell(body, CellErrorToCode(e), true);
    }
    case ckBlank:
      FlushRK();
      return WriteRecord(BIFFRECID_BLANK, body, 6);
    case ckNumberFormula:
    case ckStringFormula:
    case ckBooleanFormula:
    case ckErrorFormula:
    case ckArrayFormula:
      // Formula tokens are kept in the layout of the file read; BIFF4 files and writes in another
      // layout get the cached values instead, which every reader shows as they were.
      if (version_ < xvExcel50) return WriteFormulaValue(body, cell);
      if (converting_) {
        const auto converted = convertedFormulas_.find(FormulaKey(sheet.Index(), row, col));
        if (converted == convertedFormulas_.end()) return WriteFormulaValue(body, cell);
        FlushRK();
        return WriteFormula(sheet, cell, xf, converted->second, {});
      }
      if (ForeignLayout()) {
        WarnOnce(BIFFRECID_FORMULA, u"Formulas are written as their values: they were read as " +
                                        VersionName(readVersion_) + u" and can not be written as " +
                                        VersionName(version_));
        return WriteFormulaValue(body, cell);
      }
      FlushRK();
      return WriteFormula(sheet, cell, xf, cell.Tokens(), cell.ExtraData());
    default:
      return;
  }
}

void TXLSWriter::WriteNumberCell(uint8_t* body, double value) {
  // RK numbers run into MULRK records in BIFF5/8; BIFF4 files get NUMBER, which every reader of
  // the old formats knows.
  uint32_t rk;
  if (version_ >= xvExcel50 && EncodeRK(value, rk)) {
    const uint16_t col = GetU16(body + 2);
    // An RK number that does not extend the pending run (its column is not one past the run's
    // last) flushes the run and is written as NUMBER; it does not start a new run. A run can hold
    // kMaxRKRun cells at most.
    if (rkRun_.empty() || col == rkRun_.back().Col + 1) {
      if (static_cast<int>(rkRun_.size()) >= kMaxRKRun) Raise("RK Cache overflow");
      rkRow_ = GetU16(body);
      rkRun_.push_back({col, GetU16(body + 4), rk});
      return;
    }
  }
  FlushRK();
  PutF64(body + 6, value);
  WriteRecord(BIFFRECID_NUMBER, body, 14);
}

void TXLSWriter::WriteLabelCell(const uint8_t* header, const std::u16string& text) {
  FlushRK();
  // BIFF2-4 texts hold at most 255 bytes; BIFF5 texts what a record holds.
  const size_t limit =
      version_ < xvExcel50 ? static_cast<size_t>(kMaxShortText) : static_cast<size_t>(maxBody_ - 8);
  ByteWriter w;
  w.Append(header, 6);
  if (version_ >= xvExcel97) {
    // A text outside the string table (a formula's value): count, option byte, UTF-16.
    const std::u16string_view t =
        std::u16string_view(text).substr(0, std::min<size_t>(text.size(), (limit - 3) / 2));
    w.U16(static_cast<uint16_t>(t.size()));
    // Option byte 1 marks uncompressed 16-bit characters.
    w.U8(1);
    for (char16_t c : t) w.U16(c);
  } else {
    const std::string t = EncodeAnsi(text, limit);
    w.U16(static_cast<uint16_t>(t.size()));
    w.Append(t.data(), t.size());
  }
  WriteRecord(BIFFRECID_LABEL, w.Buffer());
}

void TXLSWriter::WriteBoolErrCell(uint8_t* body, uint8_t value, bool error) {
  FlushRK();
  body[6] = value;
  // Byte 7 tells an error code apart from a boolean.
  body[7] = error ? 1 : 0;
  WriteRecord(BIFFRECID_BOOLERR, body, 8);
}

void TXLSWriter::WriteFormulaValue(uint8_t* body, const TCell& cell) {
  switch (cell->CellKind()) {
    case ckNumberFormula:
      return WriteNumberCell(body, cell.NumberResult());
    case ckStringFormula:
      return WriteLabelCell(body, cell.StringResult());
    case ckBooleanFormula:
      return WriteBoolErrCell(body, cell.BoolResult(), false);
    case ckErrorFormula:
      return WriteBoolErrCell(body, CellErrorToCode(cell.ErrorResult()), true);
    default: {
      // An array formula's cached result: a number, or a typed value marked by 0xFFFF.
      const uint8_t* r = cell.ArrayResult().data();
      // 0xFFFF in bytes 6-7 marks a typed value, with its type in byte 0 and its value in byte 2;
      // any other pattern is an 8-byte number. A typed string result has no text here, so it
      // becomes a blank cell.
      if (GetU16(r + 6) != 0xFFFF) return WriteNumberCell(body, GetF64(r));
      if (r[0] == kResultBoolean) return WriteBoolErrCell(body, r[2], false);
      if (r[0] == kResultError) return WriteBoolErrCell(body, r[2], true);
      FlushRK();
      return WriteRecord(BIFFRECID_BLANK, body, 6);
    }
  }
}

void TXLSWriter::WriteFormula(TSheet& sheet, const TCell& cell, int xf,
                              std::span<const uint8_t> tokens, std::span<const uint8_t> extra) {
  // The fixed part, the tokens and the extra data must fit in one record; a longer formula fails
  // and is not continued.
  if (tokens.size() + extra.size() + kFormulaFixedSize > static_cast<size_t>(maxBody_))
    Raise(Format("Formula too long (%zu bytes of tokens)", tokens.size()));
  uint8_t result[8] = {};
  const std::u16string* text = nullptr;
  switch (cell->CellKind()) {
    case ckNumberFormula:
      PutF64(result, cell.NumberResult());
      break;
    case ckStringFormula:
      text = &cell.StringResult();
      // Non-number results carry 0xFFFF in bytes 6-7, so they cannot be read as a double; the text
      // of a string result follows in a STRING record.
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
  WriteRecord(BIFFRECID_FORMULA, w.Buffer());

  // A string result is followed by a STRING record. An array formula is followed by its ARRAY
  // record and then, if its cached result is a string, by STRING.
  if (text) {
    WriteStringResult(*text);
  } else if (cell->CellKind() == ckArrayFormula) {
    WriteRecord(BIFFRECID_ARRAY, cell.ArrayBody());
    if (result[0] == kResultString && result[6] == 0xFF && result[7] == 0xFF)
      WriteStringResult(cell.ResultText());
  }
}

void TXLSWriter::WriteStringResult(const std::u16string& text) {
  if (version_ >= xvExcel97) {
    // An empty text writes no STRING record.
    if (text.empty()) return;
    // A long result continues in CONTINUE records, each starting with its option byte.
    const std::u16string_view t(text);
    // The count holds the whole length, capped at 0xFFFF. The STRING record carries as many units
    // as fit after the count and the option byte, and each CONTINUE carries as many as fit after
    // its own option byte. E.g. if the body limit were 8224, 4110 units would go first and 4111
    // into each CONTINUE.
    const size_t first = std::min<size_t>(t.size(), (kMaxRecordBody8 - 3) / 2);
    ByteWriter s;
    s.U16(static_cast<uint16_t>(std::min<size_t>(t.size(), 0xFFFF)));
    s.U8(1);
    for (size_t i = 0; i < first; ++i) s.U16(t[i]);
    WriteRecord(BIFFRECID_STRING, s.Buffer());
    // Units beyond 0xFFFF are not written, in line with the capped count.
    for (size_t done = first; done < t.size() && done < 0xFFFF;) {
      const size_t n = std::min<size_t>(t.size() - done, (kMaxRecordBody8 - 1) / 2);
      ByteWriter c;
      c.U8(1);
      for (size_t i = 0; i < n; ++i) c.U16(t[done + i]);
      WriteRecord(BIFFRECID_CONTINUE, c.Buffer());
      done += n;
    }
  } else {
    // Older versions write the text in the code page, cut to what fits after the 2-byte length.
    const std::string t = EncodeAnsi(text, static_cast<size_t>(maxBody_ - 2));
    ByteWriter s;
    s.U16(static_cast<uint16_t>(t.size()));
    s.Append(t.data(), t.size());
    WriteRecord(BIFFRECID_STRING, s.Buffer());
  }
}

}  // namespace xls
