#include "biff/xls_xor.h"

#include <algorithm>

#include "biff/xls_rc4.h"

namespace xls {

namespace {

// The key of a password of n characters starts from entry n - 1.
constexpr uint16_t kInitialCode[kXorMaxPasswordChars] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C,
                                                         0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139,
                                                         0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};

// Every set bit of the 7 low bits of a password byte XORs one word into the key. The words of
// one character position follow each other as a CRC-16 (polynomial 0x1021) shift register does;
// these are the first words of each of the 15 positions.
constexpr uint16_t kMatrixRowStart[kXorMaxPasswordChars] = {0xAEFC, 0x7B61, 0x4563, 0x0375, 0xD849,
                                                            0x6F45, 0xEB23, 0x47D3, 0xB861, 0x45A0,
                                                            0xAA51, 0x76B4, 0x3730, 0x3331, 0x1021};
constexpr int kBitsPerChar = 7;
constexpr uint16_t kMatrixPolynomial = 0x1021;

// Fills the XOR array after the password's bytes.
constexpr uint8_t kPadArray[kXorMaxPasswordChars] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                                     0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

constexpr uint16_t kVerifierXor = 0xCE4B;
// Bytes are rotated by 5 bits when encrypted (left) and decrypted (right).
constexpr int kRotation = 5;

struct TXorMatrix {
  uint16_t words[kXorMaxPasswordChars * kBitsPerChar] = {};
  constexpr TXorMatrix() {
    for (size_t row = 0; row < kXorMaxPasswordChars; ++row) {
      uint16_t w = kMatrixRowStart[row];
      for (int k = 0; k < kBitsPerChar; ++k) {
        words[row * kBitsPerChar + static_cast<size_t>(k)] = w;
        w = static_cast<uint16_t>((w << 1) ^ ((w & 0x8000) ? kMatrixPolynomial : 0));
      }
    }
  }
};
constexpr TXorMatrix kXorMatrix;

uint8_t RotateRight(uint8_t b, int n) {
  return static_cast<uint8_t>((b >> n) | (b << (8 - n)));
}

uint8_t RotateLeft(uint8_t b, int n) {
  return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

uint16_t KeyOf(const Bytes& pw) {
  uint16_t key = kInitialCode[pw.size() - 1];
  // The last character uses the last row of the matrix, the first character the row that is
  // pw.size() rows before the end.
  size_t element = kXorMaxPasswordChars * kBitsPerChar;
  for (size_t i = pw.size(); i-- > 0;) {
    uint8_t c = pw[i];
    for (int bit = 0; bit < kBitsPerChar; ++bit) {
      --element;
      if (c & 0x40) key ^= kXorMatrix.words[element];
      c = static_cast<uint8_t>(c << 1);
    }
  }
  return key;
}

uint16_t VerifierOf(const Bytes& pw) {
  // The length, then the characters, folded in from the last to the first.
  uint16_t v = 0;
  auto fold = [&v](uint8_t b) {
    const uint16_t carry = (v & 0x4000) ? 1 : 0;
    v = static_cast<uint16_t>((((v << 1) & 0x7FFF) | carry) ^ b);
  };
  for (size_t i = pw.size(); i-- > 0;) fold(pw[i]);
  fold(static_cast<uint8_t>(pw.size()));
  return v ^ kVerifierXor;
}

}  // namespace

bool TXLSXor::SetPassword(std::u16string_view password) {
  password = password.substr(0, std::min(password.size(), kXorMaxPasswordChars));
  if (password.empty()) return false;
  Bytes pw;
  for (char16_t c : password) {
    const auto low = static_cast<uint8_t>(c & 0xFF);
    pw.push_back(low ? low : static_cast<uint8_t>(c >> 8));
  }
  key_ = KeyOf(pw);
  verifier_ = VerifierOf(pw);
  // Even positions take the key's low byte, odd positions its high byte.
  for (size_t i = 0; i < kXorArraySize; ++i) {
    const uint8_t src = i < pw.size() ? pw[i] : kPadArray[i - pw.size()];
    const auto keyByte = static_cast<uint8_t>(i % 2 ? key_ >> 8 : key_ & 0xFF);
    array_[i] = RotateRight(static_cast<uint8_t>(src ^ keyByte), 1);
  }
  return true;
}

void TXLSXor::Decrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) const {
  size_t index = static_cast<size_t>(pos + static_cast<int64_t>(bodyLength)) % kXorArraySize;
  for (size_t k = 0; k < count; ++k, index = (index + 1) % kXorArraySize)
    data[k] = RotateRight(static_cast<uint8_t>(data[k] ^ array_[index]), kRotation);
}

void TXLSXor::Encrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) const {
  size_t index = static_cast<size_t>(pos + static_cast<int64_t>(bodyLength)) % kXorArraySize;
  for (size_t k = 0; k < count; ++k, index = (index + 1) % kXorArraySize)
    data[k] = static_cast<uint8_t>(RotateLeft(data[k], kRotation) ^ array_[index]);
}

Bytes XLSMakeXorFilePass(std::u16string_view password, bool biff8) {
  TXLSXor x;
  x.SetPassword(password);
  Bytes body(biff8 ? kFilePassXorSize8 : kFilePassXorSize5, 0);
  uint8_t* p = body.data();
  if (biff8) {
    PutU16(p, kFilePassTypeXOR);
    p += 2;
  }
  PutU16(p, x.Key());
  PutU16(p + 2, x.Verifier());
  return body;
}

}  // namespace xls
