/*
 * Computes SHA-1 digests. Update copies input into a 64-byte buffer and runs Transform on each
 * full block, which folds it into the five-word state. Final pads the message through Update,
 * appends its bit length, writes the state out big-endian and calls Init, so the object can start
 * a new message. SHA1Digest hashes a whole buffer in one call.
 */
#include "biff/xls_sha1.h"

#include <algorithm>
#include <cstring>

namespace xls {

namespace {

constexpr uint32_t kInitState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr uint32_t kRoundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr size_t kBlockSize = 64;
// The padding ends with the message length in bits as a big-endian 64-bit number.
constexpr size_t kLengthSize = 8;

// Called only with 1, 5 and 30, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t GetU32BE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void TSHA1::Init() {
  std::memcpy(state_, kInitState, sizeof state_);
  count_ = 0;
}

void TSHA1::Transform(const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetU32BE(block + 4 * i);
  // Expands the 16 big-endian words of the block to the 80-word schedule.
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f;
    if (i < 20)
      f = (b & c) | (~b & d);
    else if (i < 40 || i >= 60)
      f = b ^ c ^ d;
    else
      f = (b & c) | (b & d) | (c & d);
    const uint32_t t = Rotl(a, 5) + f + e + kRoundConstants[i / 20] + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void TSHA1::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Bytes already waiting in buffer_ from earlier calls; count_ is advanced before the loop.
  size_t used = static_cast<size_t>(count_ % kBlockSize);
  count_ += size;
  while (size > 0) {
    const size_t n = std::min(size, kBlockSize - used);
    std::memcpy(buffer_ + used, p, n);
    used += n;
    p += n;
    size -= n;
    if (used == kBlockSize) {
      Transform(buffer_);
      used = 0;
    }
  }
}

TSHA1Digest TSHA1::Final() {
  const uint64_t bits = count_ * 8;
  const size_t used = static_cast<size_t>(count_ % kBlockSize);
  uint8_t pad[2 * kBlockSize] = {0x80};
  // Leaves room for the 8 length bytes: with 10 bytes buffered, padLen is 64-10-8 = 46; with 60
  // buffered there is no room, so it is 128-60-8 = 60.
  const size_t padLen =
      (used < kBlockSize - kLengthSize ? kBlockSize : 2 * kBlockSize) - used - kLengthSize;
  Update(pad, padLen);
  uint8_t length[kLengthSize];
  for (size_t k = 0; k < kLengthSize; ++k)
    length[k] = static_cast<uint8_t>(bits >> (8 * (kLengthSize - 1 - k)));
  Update(length, sizeof length);
  TSHA1Digest digest;
  for (size_t k = 0; k < digest.size(); ++k)
    digest[k] = static_cast<uint8_t>(state_[k / 4] >> (24 - 8 * (k % 4)));
  Init();
  return digest;
}

TSHA1Digest SHA1Digest(const void* data, size_t size) {
  TSHA1 sha;
  sha.Update(data, size);
  return sha.Final();
}

}  // namespace xls
