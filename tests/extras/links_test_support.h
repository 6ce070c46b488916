// Helpers of the tests of merged cells and hyperlinks: records caught from a writer, a one-sheet
// workbook stream built from sheet records, the records of a written workbook's first sheet, and
// the engine's messages of a call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "biff/biff_builder.h"
#include "biff/biff_recs.h"
#include "biff/biff_test_support.h"
#include "cfb/compound_file.h"
#include "extras/extras_records.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/message_handler.h"
#include "platform/record_cursor.h"
#include "workbook/xls_workbook.h"

namespace xls::test {

struct TLinkRec {
  uint16_t Id;
  Bytes Body;
};

// Keeps the records written to it.
class TCaptureSink : public TRecordSink {
 public:
  using TRecordSink::Record;
  void Record(uint16_t id, const uint8_t* body, size_t length) override {
    Records.push_back({id, Bytes(body, body + length)});
  }
  std::vector<TLinkRec> Records;
};

// A BIFF8 workbook stream of one worksheet "Sheet1" holding the records given (after a cell).
inline Bytes OneSheetStream(const std::vector<TLinkRec>& records) {
  TBiffBuilder b;
  b.Globals({u"Sheet1"});
  b.Bof(BOFTYPE_WORKSHEET);
  b.Rec(BIFFRECID_NUMBER, NumberBody(0, 0, 1));
  for (const TLinkRec& r : records) b.Rec(r.Id, r.Body);
  b.Eof();
  return b.Data();
}

// The records of the first worksheet substream of a written workbook file.
inline std::vector<TLinkRec> FirstSheetRecords(const Bytes& file) {
  auto cf = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(file));
  const Bytes s = cf->Root().OpenStream(u"Workbook").CopyData();
  std::vector<TLinkRec> out;
  int substream = 0;
  for (size_t p = 0; p + kRecordHeaderSize <= s.size();) {
    const uint16_t id = GetU16(s.data() + p);
    const uint16_t len = GetU16(s.data() + p + 2);
    if (p + kRecordHeaderSize + len > s.size()) break;
    if (id == BIFFRECID_BOF) ++substream;
    if (substream == 2)
      out.push_back(
          {id, Bytes(s.data() + p + kRecordHeaderSize, s.data() + p + kRecordHeaderSize + len)});
    if (id == BIFFRECID_EOF && substream == 2) break;
    p += kRecordHeaderSize + len;
  }
  return out;
}

inline Bytes WriteToBytes(TXLSWorkbook& wb) {
  TMemoryStream out;
  wb.WriteStream(&out);
  return out.Data();
}

inline void ReadFromBytes(TXLSWorkbook& wb, const Bytes& file) {
  TMemoryStream source(file);
  wb.ReadStream(&source);
}

// The engine's messages while f runs, in UTF-8.
inline std::vector<std::string> MessagesOf(const std::function<void()>& f) {
  std::vector<std::string> messages;
  TMessageHandler old =
      SetMessageHandler([&](const std::u16string& text) { messages.push_back(Utf16ToUtf8(text)); });
  try {
    f();
  } catch (...) {
    SetMessageHandler(old);
    throw;
  }
  SetMessageHandler(old);
  return messages;
}

}  // namespace xls::test
