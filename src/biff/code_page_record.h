// The values of the CODEPAGE record and the Windows code pages they stand for.
#pragma once

#include <cstdint>

#include "biff/biff_recs.h"
#include "platform/codec.h"

namespace xls {

inline constexpr uint16_t kCodePageRecordMacRoman = 0x8000;
inline constexpr uint16_t kCodePageRecordAnsiOld = 0x8001;  // Windows ANSI of Excel 2.x-3.x
inline constexpr uint16_t kCodePageRecordAscii = 367;
inline constexpr int kCodePageMacRoman = 10000;

// The code page of 8-bit strings that a CODEPAGE value names; 0 for UTF-16.
inline int CodePageOfRecord(uint16_t value) {
  switch (value) {
    case kCodePageRecordUTF16:
      return 0;
    case kCodePageRecordMacRoman:
      return kCodePageMacRoman;
    case kCodePageRecordAnsiOld:
    case kCodePageRecordAscii:
      return kCodePageWindowsLatin1;
    default:
      return value;
  }
}

// The CODEPAGE value that names a Windows code page.
inline uint16_t CodePageRecordValue(int codePage) {
  return codePage == kCodePageMacRoman ? kCodePageRecordMacRoman : static_cast<uint16_t>(codePage);
}

}  // namespace xls
