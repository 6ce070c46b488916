// Helpers of the tests of validations and conditional formats: record bodies as Excel writes
// them, workbooks written to memory and read back, the records of a written sheet.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "cfb/compound_file.h"
#include "extras/cell_areas.h"
#include "extras/extras_records.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "workbook/xls_workbook.h"

namespace xls::test {

struct TRuleRec {
  uint16_t Id;
  Bytes Body;
};

// A DV text as Excel writes it: character count, option byte, characters (16-bit when wide);
// an empty text as one NUL character.
inline void PutDvText(ByteWriter& w, std::u16string_view text, bool wide = true) {
  if (text.empty()) {
    w.U16(1);
    w.U8(0);
    w.U8(0);
    return;
  }
  w.U16(static_cast<uint16_t>(text.size()));
  w.U8(wide ? 1 : 0);
  for (char16_t c : text) wide ? w.U16(c) : w.U8(static_cast<uint8_t>(c));
}

inline void PutAreas(ByteWriter& w, const std::vector<TCellArea>& areas) {
  w.U16(static_cast<uint16_t>(areas.size()));
  for (const TCellArea& a : areas) {
    w.U16(a.Row1);
    w.U16(a.Row2);
    w.U16(a.Col1);
    w.U16(a.Col2);
  }
}

inline Bytes DvRecord(uint32_t word, const std::vector<std::u16string>& texts, const Bytes& f1,
                      const Bytes& f2, const std::vector<TCellArea>& areas) {
  ByteWriter w;
  w.U32(word);
  for (const std::u16string& t : texts) PutDvText(w, t);
  for (const Bytes* f : {&f1, &f2}) {
    w.U16(static_cast<uint16_t>(f->size()));
    w.U16(0);
    w.Append(*f);
  }
  PutAreas(w, areas);
  return std::move(w.Buffer());
}

inline Bytes DvalRecord(uint32_t count) {
  ByteWriter w;
  w.U16(0);
  w.U32(0);
  w.U32(0);
  w.U32(0xFFFFFFFF);
  w.U32(count);
  return std::move(w.Buffer());
}

inline Bytes CondFmtRecord(uint16_t count, const std::vector<TCellArea>& areas) {
  ByteWriter w;
  w.U16(count);
  w.U16(1);
  TCellArea b = areas.empty() ? TCellArea{} : areas[0];
  for (const TCellArea& a : areas) {
    b.Col1 = std::min(b.Col1, a.Col1);
    b.Row1 = std::min(b.Row1, a.Row1);
    b.Col2 = std::max(b.Col2, a.Col2);
    b.Row2 = std::max(b.Row2, a.Row2);
  }
  w.U16(b.Row1);
  w.U16(b.Row2);
  w.U16(b.Col1);
  w.U16(b.Col2);
  PutAreas(w, areas);
  return std::move(w.Buffer());
}

// A CF record: the header, the blocks given (already in order) and the formulas.
inline Bytes CfRecord(uint8_t type, uint8_t op, uint32_t flags, const Bytes& blocks,
                      const Bytes& f1, const Bytes& f2) {
  ByteWriter w;
  w.U8(type);
  w.U8(op);
  w.U16(static_cast<uint16_t>(f1.size()));
  w.U16(static_cast<uint16_t>(f2.size()));
  w.U32(flags);
  w.U16(0);
  w.Append(blocks);
  w.Append(f1);
  w.Append(f2);
  return std::move(w.Buffer());
}

// A BIFF8 workbook of one sheet "Sheet1" whose substream holds the records given before EOF.
inline Bytes SheetStream(const std::vector<TRuleRec>& records) {
  TBiffBuilder b;
  b.Globals({u"Sheet1"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_DIMENSIONS, Bytes(14, 0));
  for (const TRuleRec& r : records) b.Rec(r.Id, r.Body);
  b.Eof();
  return b.Data();
}

inline Bytes WriteToMemory(TXLSWorkbook& wb) {
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

inline void ReadFromMemory(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream source(file);
  wb.ReadStream(&source);
}

// The records of the n-th worksheet substream of a written file (BOF to EOF).
inline std::vector<TRuleRec> SheetRecords(const Bytes& file, int sheet = 0) {
  auto cf = cfb::CompoundFile::OpenRead(file);
  const std::u16string name = cf->Root().HasEntry(u"Workbook") ? u"Workbook" : u"Book";
  const Bytes s = cf->Root().OpenStream(name).Data();
  std::vector<TRuleRec> out;
  int seen = -1;
  for (size_t pos = 0; pos + 4 <= s.size();) {
    const uint16_t id = GetU16(s.data() + pos);
    const uint16_t len = GetU16(s.data() + pos + 2);
    if (pos + 4 + len > s.size()) break;
    if (id == BIFFRECID_BOF) ++seen;
    if (seen == sheet + 1)
      out.push_back({id, Bytes(s.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               s.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len))});
    pos += 4 + len;
    if (seen == sheet + 1 && id == BIFFRECID_EOF) break;
  }
  return out;
}

// The records of these ids, in order.
inline std::vector<TRuleRec> OfIds(const std::vector<TRuleRec>& recs,
                                   std::initializer_list<uint16_t> ids) {
  std::vector<TRuleRec> out;
  for (const TRuleRec& r : recs)
    if (std::find(ids.begin(), ids.end(), r.Id) != ids.end()) out.push_back(r);
  return out;
}

}  // namespace xls::test
