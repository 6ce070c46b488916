/*
 * Reads the shared string table from one logical SST record (joined with its CONTINUE pieces) into
 * TSST2 entries, and writes it back as SST and CONTINUE records followed by an EXTSST index.
 * Reading walks the strings with a TRecordCursor that crosses piece boundaries. Writing builds
 * bodies through a TRecordSink builder, either a caller's sink or one writing straight into a
 * stream. Write needs the font list, because each formatting run writes the current index of the
 * font it points to.
 */
#include "biff/sst_codec.h"

#include <algorithm>
#include <cstring>

#include "biff/biff_recs.h"
#include "biff/record_reader.h"
#include "biff/xls_stream.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/xls_fonts.h"

namespace xls {

namespace {

constexpr int kSSTHeaderSize = 8;         // total count, unique count
constexpr int kMinStringSpace = 15;       // a string header is not started in less space
constexpr int kExtSSTStrings = 8222 / 8;  // the bucket size divides the strings this way
constexpr int kMinBucketSize = 8;
// A formatting run is two 16-bit values: first character and font index.
constexpr int kRunSize = 4;
constexpr const char* kMissingContinue = "CONTINUE record is missing in SST";

// Only the wide, far-east and rich-text bits may be set; any other bit makes the header
// unreadable, so Read stops and Write raises.
bool ValidFlags(uint8_t flags) {
  return (flags & ~(kSSTWide | kSSTFarEast | kSSTRichText)) == 0;
}

// The records of a write straight into a stream.
class TStreamSink : public TRecordSink {
 public:
  TStreamSink(TXLSStream& stream, int maxBody) : TRecordSink(maxBody), stream_(stream) {}
  using TRecordSink::Record;
  // Writes the 4-byte header, then the body, at the stream's current position.
  void Record(uint16_t id, const uint8_t* body, size_t length) override {
    stream_.WriteHeader(id, static_cast<uint16_t>(length));
    stream_.WriteRaw(body, static_cast<int>(length));
  }

 private:
  TXLSStream& stream_;
};

}  // namespace

bool TSSTCodec::Read(TSST2& sst, const TLogicalRecord& rec) {
  TRecordCursor r(rec, "SST", kMissingContinue);
  // A table too short for its counts holds no strings.
  if (rec.PieceBody(0).size() < kSSTHeaderSize) return false;
  sst.totalCount_ = static_cast<int32_t>(r.U32());
  const uint32_t unique = r.U32();
  // Every string takes at least 3 bytes: never reserve more than the record can hold.
  sst.Reserve(std::min<size_t>(unique, rec.Length() / 3));
  std::vector<uint8_t> runs, farEast;
  for (uint32_t n = 0; n < unique; ++n) {
    // A table whose strings run out before its count (data cut short, a CONTINUE record
    // missing, a string header that makes no sense) keeps the strings read before.
    try {
      ReadString(sst, r, runs, farEast);
    } catch (const EXLSError&) {
      return false;
    }
  }
  return true;
}

void TSSTCodec::ReadString(TSST2& sst, TRecordCursor& r, std::vector<uint8_t>& runs,
                           std::vector<uint8_t>& farEast) {
  const uint16_t charCount = r.U16();
  uint8_t flags = r.U8();
  if (!ValidFlags(flags)) Raise(Format("STT: Unhandled string type in Read (%.2X)", flags));
  // Header fields come in this order: character count, option byte, run count if rich, far-east
  // size if far-east.
  const uint16_t runCount = (flags & kSSTRichText) ? r.U16() : 0;
  const uint32_t farEastSize = (flags & kSSTFarEast) ? r.U32() : 0;
  if (farEastSize > INT32_MAX) Raise("SST: far-east data size is out of range");
  bool anyWide = false;
  const std::u16string chars = r.Chars(charCount, (flags & kSSTWide) != 0, &anyWide);
  runs.clear();
  farEast.clear();
  // Read before allocating: a bogus size fails at the end of the data, not at allocation.
  r.Append(runs, static_cast<size_t>(runCount) * kRunSize);
  r.Append(farEast, farEastSize);
  // The wide bit follows what Chars reported over all pieces, not the first option byte, since
  // each CONTINUE piece carries its own option byte.
  flags = static_cast<uint8_t>(anyWide ? (flags | kSSTWide) : (flags & ~kSSTWide));
  TSSTEntry* e = sst.NewEntry(charCount, flags, runCount, static_cast<int32_t>(farEastSize));
  uint8_t* p = e->MutableChars();
  for (size_t i = 0; i < chars.size(); ++i) {
    // Wide entries store each character as two little-endian bytes; narrow ones keep only the low
    // byte.
    if (anyWide)
      PutU16(p + 2 * i, chars[i]);
    else
      p[i] = static_cast<uint8_t>(chars[i]);
  }
  TSSTEntry::TRun* run = e->Runs();
  for (uint16_t i = 0; i < e->RunCount(); ++i) {
    run[i].FirstChar = GetU16(&runs[i * kRunSize]);
    run[i].FontIndex = GetU16(&runs[i * kRunSize + 2]);
    // The font is null without a font list or for an unknown index; FontIndex is kept, so Write
    // can still emit it.
    run[i].Font = sst.fonts_ ? sst.fonts_->FindAt(run[i].FontIndex) : nullptr;
    if (run[i].Font) ++run[i].Font->UsageCount;
  }
  if (!farEast.empty()) std::memcpy(e->Base() + e->FarEastOffset(), farEast.data(), farEast.size());
  e->hash_ = SSTHash(p, e->CharByteCount());
  e->refCount_ = 0;
  sst.Append(e);
}

void TSSTCodec::Write(TSST2& sst, TXLSStream& stream) {
  TStreamSink sink(stream, sst.recordLimit_);
  Write(sst, sink, stream.Position());
}

void TSSTCodec::Write(TSST2& sst, TRecordSink& sink, int64_t streamPosition) {
  if (!sst.fonts_) Raise("Can not write SST when FFonts = Nil");
  sst.EnsureOrder();
  const int unique = sst.Count();
  sst.extSST_.Buckets.clear();
  // For example, 5,000 strings give 5000/1027+1 = 5, raised to the minimum 8; 20,000 strings give
  // 20.
  sst.extSST_.BucketSize = std::max(unique / kExtSSTStrings + 1, kMinBucketSize);

  TRecordSink::TBuilder w(sink, BIFFRECID_SST);
  w.U32(static_cast<uint32_t>(sst.totalCount_));
  w.U32(static_cast<uint32_t>(unique));
  for (int i = 0; i < unique; ++i) {
    const TSSTEntry& e = *sst.entries_[i];
    // With 15 bytes or fewer left, the string starts in a new CONTINUE, so its header (at most 9
    // bytes) is never split.
    if (w.Space() <= kMinStringSpace) w.Continue();
    if (i % sst.extSST_.BucketSize == 0) {
      // EXTSST: where the string starts in the stream, and in its record (header included).
      const int64_t inRecord = kRecordHeaderSize + static_cast<int64_t>(w.PieceSize());
      const int64_t pos = streamPosition + w.PieceStart() + inRecord;
      sst.extSST_.Buckets.push_back({static_cast<int32_t>(pos), static_cast<uint16_t>(inRecord)});
    }
    const uint8_t flags = e.Flags();
    if (!ValidFlags(flags))
      Raise(Format("STT: Unhandled string type in Write (%.2X) # %d", flags, i));
    w.U16(e.CharCount());
    w.U8(flags);
    if (flags & kSSTRichText) w.U16(e.RunCount());
    if (flags & kSSTFarEast) w.U32(static_cast<uint32_t>(e.FarEastSize()));

    const bool wide = e.IsWide();
    const uint8_t* p = e.CharBytes();
    size_t left = e.CharByteCount();
    // Characters that do not fit are split across CONTINUE records, each continuation starting
    // with its own option byte.
    while (left > static_cast<size_t>(std::max(w.Space(), 0))) {
      // With an odd number of bytes left, one byte is skipped so a 16-bit character is never cut
      // in half.
      if (wide && (w.Space() & 1)) w.Waste();  // never split a 16-bit character
      const size_t k = static_cast<size_t>(std::max(w.Space(), 0));
      w.Put(p, k);
      p += k;
      left -= k;
      w.Continue();
      w.U8(wide ? kSSTWide : 0);
    }
    w.Put(p, left);

    for (uint16_t r = 0; r < e.RunCount(); ++r) {
      // A 4-byte run is never split across records.
      if (w.Space() < kRunSize) w.Continue();
      const TSSTEntry::TRun& run = e.Runs()[r];
      w.U16(run.FirstChar);
      w.U16(run.Font ? static_cast<uint16_t>(run.Font->Index()) : run.FontIndex);
    }

    const uint8_t* fe = e.FarEast();
    size_t feLeft = static_cast<size_t>(e.FarEastSize());
    while (feLeft > 0) {
      // Far-east data may be split at any byte.
      if (w.Space() <= 0) w.Continue();
      const size_t k = std::min(feLeft, static_cast<size_t>(w.Space()));
      w.Put(fe, k);
      fe += k;
      feLeft -= k;
    }
  }
  w.Finish();

  ByteWriter ext;
  // EXTSST: the bucket size, then 8 bytes per bucket: stream position, offset in record, and a
  // zero word.
  ext.U16(static_cast<uint16_t>(sst.extSST_.BucketSize));
  for (const TExtSST::TBucket& b : sst.extSST_.Buckets) {
    ext.U32(static_cast<uint32_t>(b.StreamPos));
    ext.U16(b.RecordOffset);
    ext.U16(0);
  }
  sink.Record(BIFFRECID_EXTSST, ext.Buffer());
  // The buckets only serve this write and are rebuilt on the next one.
  sst.extSST_.Buckets.clear();
}

bool ReadSST(TSST2& sst, const TLogicalRecord& rec) {
  return TSSTCodec::Read(sst, rec);
}

void WriteSST(TSST2& sst, TXLSStream& stream) {
  TSSTCodec::Write(sst, stream);
}

void WriteSST(TSST2& sst, TRecordSink& sink, int64_t streamPosition) {
  TSSTCodec::Write(sst, sink, streamPosition);
}

}  // namespace xls
