// Decryption of a workbook stream behind a FILEPASS record. Three schemes: XOR obfuscation
// (BIFF8 type 0, and every FILEPASS of older versions), standard RC4 (type 1, version 1.1) and
// CryptoAPI RC4 (type 1, versions 2.2, 3.2 and 4.2). The stream hands every encrypted body byte
// to the decryptor with its stream offset and the length of its record body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "workbook/excel_version.h"

namespace xls {

class TStreamDecryptor {
 public:
  virtual ~TStreamDecryptor() = default;
  // Decrypts count bytes at stream offset pos, part of a record body of bodyLength bytes.
  virtual void Decrypt(uint8_t* data, size_t count, int64_t pos, size_t bodyLength) = 0;
};

// The password Excel encrypts write-protected workbooks with; tried before asking.
inline constexpr std::u16string_view kDefaultPassword = u"VelvetSweatshop";

// Asks for the password of an encrypted workbook.
using TPasswordSource = std::function<std::u16string()>;

// The decryptor of a FILEPASS body (as a stream of the version holds it) when the password opens
// it; none when the password is wrong. Raises for an unknown scheme or a damaged body.
std::unique_ptr<TStreamDecryptor> MakeDecryptor(std::span<const uint8_t> filePass,
                                                TExcelVersion version,
                                                std::u16string_view password);

// The decryptor of a FILEPASS body: with the default password when it opens the workbook, else
// with the password askPassword gives. Raises "File is encrypted. Password required." without
// askPassword, "Password is missing." for an empty password and "Invalid password" for a wrong
// one.
std::unique_ptr<TStreamDecryptor> OpenDecryptor(std::span<const uint8_t> filePass,
                                                TExcelVersion version,
                                                const TPasswordSource& askPassword);

}  // namespace xls
