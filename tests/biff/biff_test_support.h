// Helpers the codec's tests share: record bytes and the message of a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "biff/biff_recs.h"
#include "cfb/compound_file.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace xls::test {

// n bytes of a repeatable pattern that differs with the seed.
inline Bytes Pattern(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(k * 7 + seed + (k >> 8));
  return b;
}

// Appends a record (header and body) to out.
inline void AppendRec(Bytes& out, uint16_t id, const Bytes& body) {
  uint8_t h[kRecordHeaderSize];
  PutU16(h, id);
  PutU16(h + 2, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), h, h + kRecordHeaderSize);
  out.insert(out.end(), body.begin(), body.end());
}

// One record of a stream: its id and body.
struct TRec {
  uint16_t Id;
  Bytes Body;
  bool operator==(const TRec&) const = default;
};

// The records of a workbook stream in order; a record whose length runs past the end ends them.
inline std::vector<TRec> StreamRecords(std::span<const uint8_t> s) {
  std::vector<TRec> out;
  for (size_t pos = 0; pos + kRecordHeaderSize <= s.size();) {
    const uint16_t id = GetU16(s.data() + pos), len = GetU16(s.data() + pos + 2);
    if (pos + kRecordHeaderSize + len > s.size()) break;
    const uint8_t* body = s.data() + pos + kRecordHeaderSize;
    out.push_back({id, Bytes(body, body + len)});
    pos += kRecordHeaderSize + len;
  }
  return out;
}

// The records of the named stream of a compound file.
inline std::vector<TRec> FileRecords(const Bytes& file, std::u16string_view name = u"Workbook") {
  auto cf = cfb::CompoundFile::OpenRead(file);
  return StreamRecords(cf->Root().OpenStream(name).Data());
}

// The message of the engine's error that f raises, or "(no exception)".
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EXLSError& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace xls::test
