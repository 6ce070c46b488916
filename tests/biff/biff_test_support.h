// Helpers the codec's tests share: record bytes and the message of a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/biff_recs.h"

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
