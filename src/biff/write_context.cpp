/*
 * Implements the write context's record output and the helpers the record emitters share. A record
 * that fits the buffer is assembled there, header and body, and written with one raw write; a
 * longer one goes to the stream as a header followed by its body. CopyItem replays stored records,
 * sending those kept in pieces through the sink. Warnings are given once per key. BOF bodies are
 * rebuilt only when their stored form is the other of the BIFF5 and BIFF8 forms. 8-bit texts are
 * cut to whole characters.
 */
#include "biff/write_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "biff/writer_common.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/record_storage.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

TWriteContext::TWriteContext(TXLSWorkbook& workbook)
    : Workbook(workbook),
      Version(workbook.Version()),
      ReadVersion(workbook.ReadVersion()),
      MaxBody(workbook.MaxRecordLength()),
      Sink(*this),
      buffer_(static_cast<size_t>(kRecordHeaderSize + std::max(kMaxRecordBody8, MaxBody))) {}

TWriteContext::~TWriteContext() = default;

// Record output

void TWriteContext::WriteRecord(uint16_t recId, const void* body, size_t length) {
  CheckShort(length, "Record");
  // A body too long for the buffer skips it: the header and then the body are written straight to
  // the stream.
  if (length + kRecordHeaderSize > buffer_.size()) {
    Stream->WriteHeader(recId, static_cast<uint16_t>(length));
    Stream->Write(body, static_cast<int>(length));
    return;
  }
  // The header is the record id and then the body length, each 16 bits, ahead of the body.
  PutU16(buffer_.data(), recId);
  PutU16(buffer_.data() + 2, static_cast<uint16_t>(length));
  // An empty body (WriteEmpty passes null) copies nothing, so memcpy is never handed the null
  // pointer.
  if (length) std::memcpy(buffer_.data() + kRecordHeaderSize, body, length);
  Stream->WriteRaw(buffer_.data(), static_cast<int>(length + kRecordHeaderSize));
}

void TWriteContext::WriteWord(uint16_t recId, uint16_t value) {
  uint8_t body[2];
  PutU16(body, value);
  WriteRecord(recId, body, sizeof body);
}

void TWriteContext::CopyItem(TSheet*, const TStoredRecord& rec) {
  // Placeholders without a writer stand for nothing here.
  if (rec.RecID >= kFirstInternalRecordId) return;
  // A record kept with its CONTINUE pieces goes through the sink together with its piece list; any
  // other record is written in one piece.
  if (rec.Continued())
    Sink.Pieces(rec.Data, rec.Pieces);
  else
    WriteRecord(rec.RecID, rec.Data);
}

bool TWriteContext::ForeignLayout() const {
  // This is false for a workbook not read from a file (ReadVersion xvNone) and for a write in the
  // layout it was read in, so kept records are left out only when the two layouts differ.
  return ReadVersion != xvNone && Layout(ReadVersion) != Layout(Version);
}

void TWriteContext::WarnOnce(uint16_t key, const std::u16string& text) {
  // The flag table is allocated on the first warning, with one flag per 16-bit key, so any record
  // id can serve as a key.
  if (warned_.empty()) warned_.assign(0x10000, false);
  if (warned_[key]) return;
  warned_[key] = true;
  ShowEngineMessage(text);
}

void TWriteContext::WarnLeftOut(uint16_t recId) {
  char id[8];
  // %.4X gives four uppercase hex digits, e.g. record 0x00FD becomes "00FD"; the 8-byte buffer
  // holds them with the terminator.
  std::snprintf(id, sizeof id, "%.4X", static_cast<unsigned>(recId));
  WarnOnce(recId, u"Records 0x" + Utf8ToUtf16(id) + u" are left out: they were read as " +
                      VersionName(ReadVersion) + u" and can not be written as " +
                      VersionName(Version));
}

Bytes TWriteContext::BOFBody(std::span<const uint8_t> stored) const {
  const uint16_t want = Version >= xvExcel97 ? kBOFVersion8 : kBOFVersion5;
  // A BIFF8 BOF is 16 bytes with version 0x0600 or more; BIFF5 BOFs are 8 bytes (some
  // programs put 0x0600 into them). Only a BOF of the other format is rebuilt.
  const bool biff8Form = stored.size() >= kBOFSize8 && GetU16(stored.data()) >= kBOFVersion8;
  // A stored body is copied when it holds at least the version and type words and its form matches
  // the version written. E.g. a 16-byte BOF with version 0x0600, written as BIFF8, is copied as it
  // is, while an 8-byte BOF written as BIFF8 is rebuilt.
  if (stored.size() >= 4 && (Version >= xvExcel97) == biff8Form)
    return Bytes(stored.begin(), stored.end());
  // A BOF of another version (a workbook read in one version and written in another).
  const uint16_t type = stored.size() >= 4 ? GetU16(stored.data() + 2) : BOFTYPE_WORKSHEET;
  ByteWriter w;
  w.U16(want);
  w.U16(type);
  w.U16(kBOFBuild);
  w.U16(kBOFYear);
  // Only BIFF8 BOFs carry the two 32-bit fields, which makes them 16 bytes against 8.
  if (Version >= xvExcel97) {
    w.U32(kBOFHistory);
    w.U32(kBOFLowestVersion);
  }
  return std::move(w.Buffer());
}

std::string TWriteContext::EncodeAnsi(std::u16string_view text, size_t maxBytes) const {
  std::string s = Utf16ToCodePage(text, CodePage);
  if (s.size() <= maxBytes) return s;
  // Cut whole characters so that no multi-byte character is split.
  size_t n = std::min(text.size(), maxBytes);
  while (n > 0) {
    s = Utf16ToCodePage(text.substr(0, n), CodePage);
    if (s.size() <= maxBytes) return s;
    --n;
  }
  // This is reached when not even one character fits, or when maxBytes is 0: the text becomes
  // empty.
  return {};
}

}  // namespace xls
