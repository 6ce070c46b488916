// RC4 and the two BIFF8 encryptions built on it, both keyed anew every 1024 bytes of the workbook
// stream: standard RC4 (password key derivation with MD5) and CryptoAPI RC4 (key derivation with
// SHA-1, keys of 40 to 128 bits), with the password verifiers of their FILEPASS records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "biff/xls_md5.h"
#include "biff/xls_sha1.h"
#include "platform/bytes.h"

namespace xls {

class TRC4 {
 public:
  void Init(const uint8_t* key, size_t keyLen);
  // Encrypts or decrypts in place (the same operation); a count of 0 does nothing.
  void Crypt(uint8_t* data, size_t count);
  // Discards count keystream bytes.
  void Skip(size_t count);

 private:
  uint8_t s_[256] = {};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

// Stream bytes encrypted with one RC4 key.
inline constexpr int kRC4BlockSize = 1024;
// Characters of a password that take part in the key.
inline constexpr size_t kMaxPasswordChars = 31;

// FILEPASS body, RC4 form.
inline constexpr size_t kFilePassRC4Size = 54;
inline constexpr uint16_t kFilePassTypeXOR = 0;
inline constexpr uint16_t kFilePassTypeRC4 = 1;
inline constexpr size_t kFilePassSaltOffset = 6;
inline constexpr size_t kFilePassVerifierOffset = 22;
inline constexpr size_t kFilePassVerifierHashOffset = 38;

// FILEPASS body, CryptoAPI form: the versions, the flags, the size of the encryption header, the
// header (flags, extra size, algorithm ids, key size, provider type, two reserved words and the
// provider's name) and the verifier (salt size, salt, encrypted verifier, hash size, encrypted
// verifier hash).
inline constexpr uint16_t kCryptoAPIMinorVersion = 2;
inline constexpr uint16_t kCryptoAPIMajorVersions[] = {2, 3, 4};
inline constexpr size_t kCryptoAPIHeaderSizeOffset = 10;
inline constexpr size_t kCryptoAPIHeaderOffset = 14;
inline constexpr size_t kCryptoAPIHeaderFixedSize = 32;
inline constexpr uint32_t kCryptoAPIFlagCryptoAPI = 0x04;
inline constexpr uint32_t kCryptoAPIFlagAES = 0x20;
inline constexpr uint32_t kAlgIdRC4 = 0x6801;
inline constexpr uint32_t kAlgIdSHA1 = 0x8004;
inline constexpr int kCryptoAPIMinKeyBits = 40;
inline constexpr int kCryptoAPIMaxKeyBits = 128;
inline constexpr size_t kCryptoAPISaltSize = 16;
inline constexpr size_t kCryptoAPIVerifierSize = 16;
inline constexpr size_t kCryptoAPIVerifierHashSize = 20;

// A workbook stream encrypted with RC4 keyed anew for every block. Crypt serves the byte at
// stream offset p with the keystream byte p mod 1024 of the key of block p / 1024, whatever was
// crypted before: the keystream position always equals the stream position.
class TBlockRC4 {
 public:
  virtual ~TBlockRC4() = default;
  // Encrypts or decrypts count bytes that lie at stream offset pos.
  void Crypt(uint8_t* data, size_t count, int64_t pos);
  // Forgets the keystream position (the next Crypt rekeys).
  void Reset() { keyBlock_ = -1; }

 protected:
  TBlockRC4() = default;
  TBlockRC4(const TBlockRC4&) = default;
  TBlockRC4& operator=(const TBlockRC4&) = default;
  // Keys rc4 for a block.
  virtual void KeyBlock(TRC4& rc4, uint32_t block) const = 0;

 private:
  void MoveTo(int64_t pos);

  TRC4 rc4_;
  int64_t keyBlock_ = -1;  // block the RC4 state was keyed for; -1 = none
  int64_t keyPos_ = 0;     // stream offset of the next keystream byte
};

// Standard RC4 encryption of one workbook stream.
class TXLSRC4 : public TBlockRC4 {
 public:
  // Derives the document key from the password (its first 31 characters) and the 16-byte salt.
  void SetPassword(std::u16string_view password, const uint8_t* salt);
  // Decrypts the encrypted verifier and verifier hash with the key of block 0 and compares the
  // MD5 of the verifier with the hash.
  bool VerifyPassword(const uint8_t* encVerifier, const uint8_t* encVerifierHash);
  // The RC4 key of a block: MD5 of the first 5 bytes of the document key and the block number.
  TMD5Digest BlockKey(uint32_t block) const;

  const TMD5Digest& DocumentKey() const { return docKey_; }

 protected:
  void KeyBlock(TRC4& rc4, uint32_t block) const override;

 private:
  TMD5Digest docKey_ = {};
};

// CryptoAPI RC4 encryption of one workbook stream.
class TCryptoAPIRC4 : public TBlockRC4 {
 public:
  // Derives the base hash from the 16-byte salt and the password (UTF-16LE); keyBits is the key
  // length, 40 to 128 bits in steps of 8.
  void SetPassword(std::u16string_view password, const uint8_t* salt, int keyBits);
  // Decrypts the 16-byte encrypted verifier and the 20-byte encrypted verifier hash with the key
  // of block 0 and compares the SHA-1 of the verifier with the hash.
  bool VerifyPassword(const uint8_t* encVerifier, const uint8_t* encVerifierHash);
  // The RC4 key of a block: the first keyBits bits of SHA-1 of the base hash and the block
  // number; a 40-bit key is followed by 88 zero bits.
  Bytes BlockKey(uint32_t block) const;

 protected:
  void KeyBlock(TRC4& rc4, uint32_t block) const override;

 private:
  TSHA1Digest baseHash_ = {};
  int keyBits_ = kCryptoAPIMaxKeyBits;
};

// Checks a password against a FILEPASS body of the RC4 form. False for a body that is too short,
// not of the RC4 type, or when the password is wrong.
bool XLSCheckPassword(std::span<const uint8_t> filePass, std::u16string_view password);

// A FILEPASS body (RC4 form, 54 bytes) for a password, with the given salt and verifier.
Bytes XLSMakeFilePass(std::u16string_view password, const uint8_t* salt, const uint8_t* verifier);

// A FILEPASS body of the CryptoAPI form (version 2.2, RC4 with SHA-1, the given key length) for a
// password, with the given 16-byte salt and verifier.
Bytes XLSMakeCryptoAPIFilePass(std::u16string_view password, const uint8_t* salt,
                               const uint8_t* verifier, int keyBits);

}  // namespace xls
