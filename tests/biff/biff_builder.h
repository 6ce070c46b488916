// A workbook stream built record by record in tests, and its reading through a compound file in
// memory.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/xls_stream.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls::test {

class TBiffBuilder {
 public:
  // Appends a record; returns the stream offset of its header.
  size_t Rec(uint16_t id, const Bytes& body) {
    const size_t at = data_.size();
    ByteWriter w;
    w.U16(id);
    w.U16(static_cast<uint16_t>(body.size()));
    w.Append(body);
    data_.insert(data_.end(), w.Buffer().begin(), w.Buffer().end());
    ++count_;
    return at;
  }
  // A header whose length says more than follows.
  void RawHeader(uint16_t id, uint16_t length) {
    ByteWriter w;
    w.U16(id);
    w.U16(length);
    data_.insert(data_.end(), w.Buffer().begin(), w.Buffer().end());
  }
  void Raw(const Bytes& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

  // BIFF8 (or BIFF5) BOF of the given substream type.
  void Bof(uint16_t type, bool biff8 = true) {
    ByteWriter w;
    w.U16(biff8 ? 0x0600 : 0x0500);
    w.U16(type);
    w.U16(0x0DBB);
    w.U16(0x07CC);
    if (biff8) {
      w.U32(0);
      w.U32(0x0206);
    }
    Rec(BIFFRECID_BOF, w.Buffer());
  }
  void Eof() { Rec(BIFFRECID_EOF, {}); }

  // The globals a readable workbook needs: one font and 16 cell formats.
  void Formats(bool biff8 = true) {
    ByteWriter f;
    f.U16(200);
    f.U16(0);
    f.U16(0x7FFF);
    f.U16(400);
    f.U16(0);
    f.U8(0);
    f.U8(0);
    f.U8(0);
    f.U8(0);
    f.U8(5);
    if (biff8) f.U8(0);
    f.Append("Arial", 5);
    Rec(BIFFRECID_FONT, f.Buffer());
    for (int i = 0; i < 16; ++i) Rec(BIFFRECID_XF, Bytes(biff8 ? 20 : 16, 0));
  }
  void BoundSheet(std::u16string_view name) {
    ByteWriter w;
    w.U32(0);
    w.U16(0);
    w.U8(static_cast<uint8_t>(name.size()));
    w.U8(1);
    for (char16_t c : name) w.U16(c);
    Rec(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
  // An SST of 8-bit strings.
  void SST(std::initializer_list<std::string_view> strings) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(strings.size()));
    w.U32(static_cast<uint32_t>(strings.size()));
    for (std::string_view s : strings) {
      w.U16(static_cast<uint16_t>(s.size()));
      w.U8(0);
      w.Append(s.data(), s.size());
    }
    Rec(BIFFRECID_SST, w.Buffer());
  }
  // A BIFF8 globals substream with the sheets listed, ready for the sheet substreams.
  void Globals(std::initializer_list<std::u16string_view> sheets) {
    Bof(BOFTYPE_GLOBALS);
    Formats();
    for (auto name : sheets) BoundSheet(name);
    Eof();
  }

  const Bytes& Data() const { return data_; }
  int Count() const { return count_; }

 private:
  Bytes data_;
  int count_ = 0;
};

// Cell record bodies.
inline Bytes CellHead(int row, int col, int xf = 15) {
  ByteWriter w;
  w.U16(static_cast<uint16_t>(row));
  w.U16(static_cast<uint16_t>(col));
  w.U16(static_cast<uint16_t>(xf));
  return std::move(w.Buffer());
}
inline Bytes NumberBody(int row, int col, double v) {
  ByteWriter w;
  w.Append(CellHead(row, col));
  w.F64(v);
  return std::move(w.Buffer());
}
inline Bytes RKBody(int row, int col, uint32_t rk) {
  ByteWriter w;
  w.Append(CellHead(row, col));
  w.U32(rk);
  return std::move(w.Buffer());
}
// FORMULA with an 8-byte result, options and tokens.
inline Bytes FormulaBody(int row, int col, const Bytes& result, uint16_t options,
                         const Bytes& tokens) {
  ByteWriter w;
  w.Append(CellHead(row, col));
  w.Append(result);
  w.U16(options);
  w.U32(0);
  w.U16(static_cast<uint16_t>(tokens.size()));
  w.Append(tokens);
  return std::move(w.Buffer());
}

// The bytes of a compound file holding the stream.
inline Bytes Compound(const Bytes& stream, std::u16string_view name = u"Workbook") {
  auto file = cfb::CompoundFile::CreateInMemory();
  file->Root().CreateStream(name).Write(stream.data(), stream.size());
  return file->GetBytes();
}

// Reads a workbook stream (wrapped into a compound file) into wb.
inline void ReadStreamBytes(TXLSWorkbook& wb, const Bytes& stream,
                            std::u16string_view name = u"Workbook") {
  TMemoryStream source(Compound(stream, name));
  wb.ReadStream(&source);
}
}  // namespace xls::test
