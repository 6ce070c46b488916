// Text conversions: UTF-16 (the model's wide text), UTF-8 (the tool's and the terminal's 8-bit
// text) and Windows code pages (8-bit strings inside BIFF5 and older files), the latter through
// iconv. Conversions happen here and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace xls {

std::string Utf16ToUtf8(std::u16string_view s);
// The same conversion appended to out, from UTF-16LE bytes (byteCount / 2 code units) or from
// BIFF8 "compressed" 8-bit characters (each the low byte of a code unit below 256).
void AppendUtf16LEAsUtf8(std::string& out, const unsigned char* bytes, size_t byteCount);
void AppendLatin1AsUtf8(std::string& out, const unsigned char* bytes, size_t count);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

// BIFF8 "compressed" 8-bit characters: the low bytes of UTF-16 code units.
std::u16string Latin1ToUtf16(std::string_view s);

// The Windows code page of Western European 8-bit texts.
inline constexpr int kCodePageWindowsLatin1 = 1252;
// The Windows code page of UTF-16LE texts: a BIFF8 CODEPAGE record says 1200.
inline constexpr uint16_t kCodePageRecordUTF16 = 1200;

// The Windows code page of the environment's locale (LC_ALL, else LC_CTYPE, else LANG): zh_CN
// 936, zh_TW 950, ja 932, ko 949, ru/uk/bg 1251, otherwise 1252. Read once, on first use; a
// workbook starts with it as the code page of 8-bit texts of files that do not name their own.
int EnvironmentCodePage();
int CodePageFromLocaleName(std::string_view localeName);

// Conversions through a Windows code page number (1252, 936, 10000 and so on; 1200 is UTF-16LE,
// 65001 UTF-8). Characters that cannot be converted become '?' (to 8-bit) or U+FFFD (to wide);
// the conversions never fail.
std::u16string CodePageToUtf16(std::string_view s, int codePage);
std::string Utf16ToCodePage(std::u16string_view s, int codePage);

}  // namespace xls
