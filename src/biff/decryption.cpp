/*
 * Builds the decryptor for a FILEPASS body. MakeDecryptor reads the scheme type, which is implied
 * XOR before BIFF8, then reads an RC4 version pair to choose between the CryptoAPI and standard
 * RC4 forms. It checks the password against the stored verifier and wraps a copy of the cipher in
 * a TStreamDecryptor subclass. OpenDecryptor tries the default password first and calls
 * askPassword only when that fails.
 */
#include "biff/decryption.h"

#include <algorithm>

#include "biff/xls_rc4.h"
#include "biff/xls_xor.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace xls {

namespace {

const char* const kUnknownEncryption = "Can not read file, unknown type of encryption.";

// The RC4 forms: the key stream depends on the stream offset only.
template <class Cipher>
class TRC4Decryptor : public TStreamDecryptor {
 public:
  explicit TRC4Decryptor(const Cipher& cipher) : cipher_(cipher) {}
  // The trailing body length is ignored: the RC4 key stream position is taken from the stream
  // offset pos alone.
  void Decrypt(uint8_t* data, size_t count, int64_t pos, size_t) override {
    cipher_.Crypt(data, count, pos);
  }

 private:
  Cipher cipher_;
};

class TXorDecryptor : public TStreamDecryptor {
 public:
  explicit TXorDecryptor(const TXLSXor& cipher) : cipher_(cipher) {}
  // Unlike the RC4 forms, the XOR cipher also receives the length of the record body each chunk
  // belongs to.
  void Decrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) override {
    cipher_.Decrypt(data, count, pos, bodyLength);
  }

 private:
  TXLSXor cipher_;
};

std::unique_ptr<TStreamDecryptor> MakeXor(ByteReader& r, std::u16string_view password) {
  const uint16_t key = r.U16();
  const uint16_t verifier = r.U16();
  TXLSXor cipher;
  // A refused password or a key or verifier mismatch returns nullptr rather than raising, so that
  // OpenDecryptor can go on to try another password.
  if (!cipher.SetPassword(password) || cipher.Key() != key || cipher.Verifier() != verifier)
    return nullptr;
  return std::make_unique<TXorDecryptor>(cipher);
}

bool IsCryptoAPIVersion(uint16_t major, uint16_t minor) {
  // The minor version must equal the one CryptoAPI value, and the major version may be any of the
  // listed ones.
  return minor == kCryptoAPIMinorVersion &&
         std::find(std::begin(kCryptoAPIMajorVersions), std::end(kCryptoAPIMajorVersions), major) !=
             std::end(kCryptoAPIMajorVersions);
}

// r stands after the versions.
std::unique_ptr<TStreamDecryptor> MakeCryptoAPI(ByteReader& r, std::u16string_view password) {
  r.Skip(4);  // flags, repeated in the header
  const uint32_t headerSize = r.U32();
  if (headerSize < kCryptoAPIHeaderFixedSize) Raise(kUnknownEncryption);
  // The whole header must be present before a sub-reader is made over it; r then skips past it so
  // that the salt size follows.
  r.Need(headerSize);
  ByteReader header(r.Current(), headerSize, "FILEPASS encryption header");
  r.Skip(headerSize);
  const uint32_t flags = header.U32();
  header.Skip(4);  // extra size
  const uint32_t algId = header.U32();
  const uint32_t hashId = header.U32();
  uint32_t keyBits = header.U32();
  // A key size of 0 is taken as the minimum key size.
  if (keyBits == 0) keyBits = kCryptoAPIMinKeyBits;
  // RC4 with SHA-1 (an algorithm id of 0 leaves the choice to the flags).
  if (!(flags & kCryptoAPIFlagCryptoAPI) || (flags & kCryptoAPIFlagAES) ||
      (algId != 0 && algId != kAlgIdRC4) || (hashId != 0 && hashId != kAlgIdSHA1) ||
      keyBits < kCryptoAPIMinKeyBits || keyBits > kCryptoAPIMaxKeyBits || keyBits % 8 != 0)
    Raise(kUnknownEncryption);

  if (r.U32() != kCryptoAPISaltSize) Raise(kUnknownEncryption);
  r.Need(kCryptoAPISaltSize + kCryptoAPIVerifierSize);
  // The salt and verifier are read in place through pointers into the record body, after Need has
  // confirmed both are present.
  const uint8_t* salt = r.Current();
  const uint8_t* verifier = salt + kCryptoAPISaltSize;
  r.Skip(kCryptoAPISaltSize + kCryptoAPIVerifierSize);
  if (r.U32() != kCryptoAPIVerifierHashSize) Raise(kUnknownEncryption);
  r.Need(kCryptoAPIVerifierHashSize);
  const uint8_t* verifierHash = r.Current();

  TCryptoAPIRC4 cipher;
  cipher.SetPassword(password, salt, static_cast<int>(keyBits));
  // A verifier that does not match the password's hash means a wrong password, so nullptr is
  // returned.
  if (!cipher.VerifyPassword(verifier, verifierHash)) return nullptr;
  return std::make_unique<TRC4Decryptor<TCryptoAPIRC4>>(cipher);
}

}  // namespace

std::unique_ptr<TStreamDecryptor> MakeDecryptor(std::span<const uint8_t> filePass,
                                                TExcelVersion version,
                                                std::u16string_view password) {
  ByteReader r(filePass, "FILEPASS record");
  // Versions before BIFF8 know only the XOR obfuscation, without a type field.
  const uint16_t type = version >= xvExcel97 ? r.U16() : kFilePassTypeXOR;
  if (type == kFilePassTypeXOR) return MakeXor(r, password);
  if (type != kFilePassTypeRC4) Raise(kUnknownEncryption);
  const uint16_t major = r.U16();
  const uint16_t minor = r.U16();
  if (IsCryptoAPIVersion(major, minor)) return MakeCryptoAPI(r, password);
  // Standard RC4; its version is not examined.
  r.Seek(kFilePassSaltOffset);
  r.Need(kFilePassRC4Size - kFilePassSaltOffset);
  TXLSRC4 cipher;
  cipher.SetPassword(password, filePass.data() + kFilePassSaltOffset);
  if (!cipher.VerifyPassword(filePass.data() + kFilePassVerifierOffset,
                             filePass.data() + kFilePassVerifierHashOffset))
    return nullptr;
  return std::make_unique<TRC4Decryptor<TXLSRC4>>(cipher);
}

std::unique_ptr<TStreamDecryptor> OpenDecryptor(std::span<const uint8_t> filePass,
                                                TExcelVersion version,
                                                const TPasswordSource& askPassword) {
  // Errors raised for an unknown scheme propagate from here; only a wrong default password falls
  // through to asking.
  if (auto decryptor = MakeDecryptor(filePass, version, kDefaultPassword)) return decryptor;
  if (!askPassword) Raise("File is encrypted. Password required.");
  const std::u16string password = askPassword();
  if (password.empty()) Raise("Password is missing.");
  auto decryptor = MakeDecryptor(filePass, version, password);
  if (!decryptor) Raise("Invalid password");
  return decryptor;
}

}  // namespace xls
