/*
 * RC4, and keying it per 1024-byte block of a workbook stream for the two BIFF8 encryptions. TRC4
 * is the bare cipher; TBlockRC4 maps each stream offset to a block, asks the derived class's
 * KeyBlock for that block's key and skips forward to the offset's place in the keystream. TXLSRC4
 * derives its document key with MD5 of the password and salt, TCryptoAPIRC4 its base hash with
 * SHA-1; SetPassword must come before any Crypt or BlockKey, and it resets the position. The free
 * functions check a password against an RC4 FILEPASS body or build such a body, standard or
 * CryptoAPI.
 */
#include "biff/xls_rc4.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace xls {

// Key scheduling: with keyLen 0 every key byte taken is 0, and j wraps modulo 256 through the
// uint8_t casts.
void TRC4::Init(const uint8_t* key, size_t keyLen) {
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + s_[k] + (keyLen ? key[k % keyLen] : 0));
    std::swap(s_[k], s_[j]);
  }
  i_ = 0;
  j_ = 0;
}

// i_ and j_ persist between calls, so consecutive calls continue one keystream.
void TRC4::Crypt(uint8_t* data, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    data[k] ^= s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
  }
}

// Advances the state by crypting zeros in chunks of at most 256 bytes and discarding the output.
void TRC4::Skip(size_t count) {
  uint8_t scratch[256];
  while (count > 0) {
    const size_t n = std::min(count, sizeof scratch);
    std::memset(scratch, 0, n);
    Crypt(scratch, n);
    count -= n;
  }
}

void TXLSRC4::SetPassword(std::u16string_view password, const uint8_t* salt) {
  // Only the first 31 characters count; each becomes two bytes written by PutU16.
  password = password.substr(0, std::min(password.size(), kMaxPasswordChars));
  Bytes pw(password.size() * 2);
  for (size_t k = 0; k < password.size(); ++k) PutU16(pw.data() + 2 * k, password[k]);
  const TMD5Digest h0 = MD5Digest(pw.data(), pw.size());

  // Sixteen copies of the first 5 bytes of the password hash, each followed by the 16-byte salt:
  // 16 × 21 = 336 bytes hashed into the document key.
  constexpr size_t kPart = 5 + 16;
  uint8_t buf[16 * kPart];
  for (size_t k = 0; k < 16; ++k) {
    std::memcpy(buf + k * kPart, h0.data(), 5);
    std::memcpy(buf + k * kPart + 5, salt, 16);
  }
  docKey_ = MD5Digest(buf, sizeof buf);
  // The next Crypt rekeys with the new document key instead of continuing an old state.
  Reset();
}

void TXLSRC4::KeyBlock(TRC4& rc4, uint32_t block) const {
  const TMD5Digest key = BlockKey(block);
  rc4.Init(key.data(), key.size());
}

// Nine bytes hashed: 5 of the document key and the 4-byte block number.
TMD5Digest TXLSRC4::BlockKey(uint32_t block) const {
  uint8_t buf[9];
  std::memcpy(buf, docKey_.data(), 5);
  PutU32(buf + 5, block);
  return MD5Digest(buf, sizeof buf);
}

// A local cipher keyed for block 0 decrypts the verifier with keystream bytes 0 to 15 and the hash
// with 16 to 31, the order in which XLSMakeFilePass encrypted them.
bool TXLSRC4::VerifyPassword(const uint8_t* encVerifier, const uint8_t* encVerifierHash) {
  const TMD5Digest key = BlockKey(0);
  TRC4 rc4;
  rc4.Init(key.data(), key.size());
  uint8_t verifier[16], hash[16];
  std::memcpy(verifier, encVerifier, 16);
  std::memcpy(hash, encVerifierHash, 16);
  rc4.Crypt(verifier, 16);
  rc4.Crypt(hash, 16);
  Reset();
  const TMD5Digest check = MD5Digest(verifier, 16);
  return std::memcmp(check.data(), hash, 16) == 0;
}

// RC4 cannot run backwards, so a new block or an offset behind the current one rekeys; otherwise
// only the gap is skipped. Example: pos 2500 after a rekey gives block 2, keyPos_ 2048, and skips
// 452 bytes.
void TBlockRC4::MoveTo(int64_t pos) {
  const int64_t block = pos / kRC4BlockSize;
  if (block != keyBlock_ || pos < keyPos_) {
    KeyBlock(rc4_, static_cast<uint32_t>(block));
    keyBlock_ = block;
    keyPos_ = block * kRC4BlockSize;
  }
  rc4_.Skip(static_cast<size_t>(pos - keyPos_));
  keyPos_ = pos;
}

// A negative offset crypts nothing. The loop splits at block boundaries: pos 1000, count 100
// crypts 24 bytes with block 0, then 76 with block 1 from its keystream start.
void TBlockRC4::Crypt(uint8_t* data, size_t count, int64_t pos) {
  if (pos < 0) return;
  while (count > 0) {
    MoveTo(pos);
    const size_t inBlock = static_cast<size_t>(kRC4BlockSize - pos % kRC4BlockSize);
    const size_t n = std::min(count, inBlock);
    rc4_.Crypt(data, n);
    data += n;
    count -= n;
    pos += static_cast<int64_t>(n);
    // Records where the keystream now stands, so the next MoveTo skips only the difference.
    keyPos_ = pos;
  }
}

// Salt first, then every password character as two bytes; no 31-character cut here. keyBits is
// clamped to 40 to 128.
void TCryptoAPIRC4::SetPassword(std::u16string_view password, const uint8_t* salt, int keyBits) {
  TSHA1 sha;
  sha.Update(salt, kCryptoAPISaltSize);
  uint8_t unit[2];
  for (char16_t c : password) {
    PutU16(unit, c);
    sha.Update(unit, sizeof unit);
  }
  baseHash_ = sha.Final();
  keyBits_ = std::clamp(keyBits, kCryptoAPIMinKeyBits, kCryptoAPIMaxKeyBits);
  Reset();
}

// The key keeps keyBits / 8 bytes of the 20-byte hash: 56 bits gives 7 bytes as they are, 40 bits
// gives 5 bytes padded with zeros to 16.
Bytes TCryptoAPIRC4::BlockKey(uint32_t block) const {
  uint8_t buf[sizeof baseHash_ + 4];
  std::memcpy(buf, baseHash_.data(), baseHash_.size());
  PutU32(buf + baseHash_.size(), block);
  const TSHA1Digest hash = SHA1Digest(buf, sizeof buf);
  Bytes key(hash.begin(), hash.begin() + keyBits_ / 8);
  // A 40-bit key is used as a 128-bit key whose last 88 bits are zero.
  if (keyBits_ == kCryptoAPIMinKeyBits) key.resize(kCryptoAPIMaxKeyBits / 8, 0);
  return key;
}

void TCryptoAPIRC4::KeyBlock(TRC4& rc4, uint32_t block) const {
  const Bytes key = BlockKey(block);
  rc4.Init(key.data(), key.size());
}

// Same scheme as the standard form: one keystream of block 0 decrypts 16 verifier bytes, then 20
// hash bytes.
bool TCryptoAPIRC4::VerifyPassword(const uint8_t* encVerifier, const uint8_t* encVerifierHash) {
  TRC4 rc4;
  KeyBlock(rc4, 0);
  uint8_t verifier[kCryptoAPIVerifierSize], hash[kCryptoAPIVerifierHashSize];
  std::memcpy(verifier, encVerifier, sizeof verifier);
  std::memcpy(hash, encVerifierHash, sizeof hash);
  rc4.Crypt(verifier, sizeof verifier);
  rc4.Crypt(hash, sizeof hash);
  Reset();
  const TSHA1Digest check = SHA1Digest(verifier, sizeof verifier);
  return std::memcmp(check.data(), hash, sizeof hash) == 0;
}

// Length and type are checked before any offset is read.
bool XLSCheckPassword(std::span<const uint8_t> filePass, std::u16string_view password) {
  if (filePass.size() < kFilePassRC4Size || GetU16(filePass.data()) != kFilePassTypeRC4)
    return false;
  TXLSRC4 rc4;
  rc4.SetPassword(password, filePass.data() + kFilePassSaltOffset);
  return rc4.VerifyPassword(filePass.data() + kFilePassVerifierOffset,
                            filePass.data() + kFilePassVerifierHashOffset);
}

Bytes XLSMakeFilePass(std::u16string_view password, const uint8_t* salt, const uint8_t* verifier) {
  Bytes body(kFilePassRC4Size, 0);
  PutU16(body.data(), kFilePassTypeRC4);
  PutU16(body.data() + 2, 1);  // major version
  PutU16(body.data() + 4, 1);  // minor version
  std::memcpy(body.data() + kFilePassSaltOffset, salt, 16);
  const TMD5Digest hash = MD5Digest(verifier, 16);
  std::memcpy(body.data() + kFilePassVerifierOffset, verifier, 16);
  std::memcpy(body.data() + kFilePassVerifierHashOffset, hash.data(), 16);
  TXLSRC4 rc4;
  rc4.SetPassword(password, salt);
  const TMD5Digest key = rc4.BlockKey(0);
  TRC4 cipher;
  cipher.Init(key.data(), key.size());
  // The verifier (offsets 22 to 37) and its hash (38 to 53) lie side by side, so one 32-byte pass
  // encrypts both with block 0's keystream.
  cipher.Crypt(body.data() + kFilePassVerifierOffset, 32);
  return body;
}

}  // namespace xls

namespace xls {

Bytes XLSMakeCryptoAPIFilePass(std::u16string_view password, const uint8_t* salt,
                               const uint8_t* verifier, int keyBits) {
  // Above 40 bits the enhanced provider's name is written, otherwise the base one's.
  const std::u16string_view provider = keyBits > kCryptoAPIMinKeyBits
                                           ? u"Microsoft Enhanced Cryptographic Provider v1.0"
                                           : u"Microsoft Base Cryptographic Provider v1.0";
  // The header is the fixed 32 bytes plus the provider name with a terminating zero character, two
  // bytes per character.
  Bytes header(kCryptoAPIHeaderFixedSize + 2 * (provider.size() + 1), 0);
  PutU32(header.data(), kCryptoAPIFlagCryptoAPI);
  PutU32(header.data() + 8, kAlgIdRC4);
  PutU32(header.data() + 12, kAlgIdSHA1);
  PutU32(header.data() + 16, static_cast<uint32_t>(keyBits));
  PutU32(header.data() + 20, 1);  // provider type: RSA full
  for (size_t k = 0; k < provider.size(); ++k)
    PutU16(header.data() + kCryptoAPIHeaderFixedSize + 2 * k, provider[k]);

  // The first 14 bytes hold the type, versions, flags and, at offset 10, the header size.
  Bytes body(kCryptoAPIHeaderOffset, 0);
  PutU16(body.data(), kFilePassTypeRC4);
  PutU16(body.data() + 2, kCryptoAPIMajorVersions[0]);
  PutU16(body.data() + 4, kCryptoAPIMinorVersion);
  PutU32(body.data() + 6, kCryptoAPIFlagCryptoAPI);
  PutU32(body.data() + kCryptoAPIHeaderSizeOffset, static_cast<uint32_t>(header.size()));
  body.resize(kCryptoAPIHeaderOffset + header.size());
  std::memcpy(body.data() + kCryptoAPIHeaderOffset, header.data(), header.size());

  // The verifier and its 20-byte SHA-1 are encrypted in one 36-byte pass, the order VerifyPassword
  // decrypts them.
  const TSHA1Digest hash = SHA1Digest(verifier, kCryptoAPIVerifierSize);
  uint8_t secret[kCryptoAPIVerifierSize + kCryptoAPIVerifierHashSize];
  std::memcpy(secret, verifier, kCryptoAPIVerifierSize);
  std::memcpy(secret + kCryptoAPIVerifierSize, hash.data(), hash.size());
  TCryptoAPIRC4 cipher;
  cipher.SetPassword(password, salt, keyBits);
  const Bytes key = cipher.BlockKey(0);
  TRC4 rc4;
  rc4.Init(key.data(), key.size());
  rc4.Crypt(secret, sizeof secret);

  // Appends the verifier part: salt size, salt, encrypted verifier, hash size, encrypted hash.
  uint8_t size[4];
  PutU32(size, kCryptoAPISaltSize);
  body.insert(body.end(), size, size + 4);
  body.insert(body.end(), salt, salt + kCryptoAPISaltSize);
  body.insert(body.end(), secret, secret + kCryptoAPIVerifierSize);
  PutU32(size, kCryptoAPIVerifierHashSize);
  body.insert(body.end(), size, size + 4);
  body.insert(body.end(), secret + kCryptoAPIVerifierSize, secret + sizeof secret);
  return body;
}

}  // namespace xls
