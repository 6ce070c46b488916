// SHA-1 message digest (FIPS 180-4), used by the key derivation of CryptoAPI RC4 encryption.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xls {

using TSHA1Digest = std::array<uint8_t, 20>;

class TSHA1 {
 public:
  TSHA1() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  // Pads the message and returns its digest; Init starts a new one.
  TSHA1Digest Final();

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[5] = {};
  uint64_t count_ = 0;  // bytes fed so far
  uint8_t buffer_[64] = {};
};

// The SHA-1 digest of a message.
TSHA1Digest SHA1Digest(const void* data, size_t size);

}  // namespace xls
