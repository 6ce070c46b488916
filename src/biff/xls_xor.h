// XOR obfuscation of a workbook stream (FILEPASS type 0 in BIFF8; the only form of FILEPASS in
// older versions): a 16-bit key and a 16-bit verifier derived from the password, and a 16-byte
// XOR array that every body byte is XORed with and rotated by. The array position of a byte is
// (its stream offset + the length of its record body) mod 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bytes.h"

namespace xls {

// Characters of a password that take part in the obfuscation.
inline constexpr size_t kXorMaxPasswordChars = 15;
inline constexpr size_t kXorArraySize = 16;

// FILEPASS body, XOR form: BIFF8 starts with the type, older versions hold only key and verifier.
inline constexpr size_t kFilePassXorSize8 = 6;
inline constexpr size_t kFilePassXorSize5 = 4;

class TXLSXor {
 public:
  // Derives key, verifier and XOR array from the password: its first 15 characters, each taken
  // as one byte (the low byte, or the high byte when the low one is zero). False for an empty
  // password.
  bool SetPassword(std::u16string_view password);
  uint16_t Key() const { return key_; }
  uint16_t Verifier() const { return verifier_; }
  // Decrypts count bytes that lie at stream offset pos inside a record body of bodyLength bytes.
  void Decrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) const;
  // The inverse of Decrypt.
  void Encrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) const;

 private:
  std::array<uint8_t, kXorArraySize> array_ = {};
  uint16_t key_ = 0;
  uint16_t verifier_ = 0;
};

// The FILEPASS body of the XOR form for a password, as BIFF8 (with the type) or older versions
// write it.
Bytes XLSMakeXorFilePass(std::u16string_view password, bool biff8);

}  // namespace xls
