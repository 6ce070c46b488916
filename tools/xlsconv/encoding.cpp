// Code pages and the decoding of CSV input.
#include "xlsconv/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codec.h"
#include "xlsconv/diagnostics.h"

namespace xlsconv {

namespace {

// Code pages of Unicode forms: the engine converts them, but they are no 8-bit code pages.
constexpr int kCodePageUtf8 = 65001;
// ISO 8859-1: its bytes are the first 256 code points, as the engine's fallback makes them.
constexpr int kCodePageLatin1 = 28591;
constexpr size_t kUtf8BomSize = 3;

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The 1-based line of a byte offset.
int LineOf(const std::string& data, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < data.size(); ++i)
    if (data[i] == '\n') ++line;
  return line;
}

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence, or npos.
size_t FirstInvalidUtf8(const std::string& s) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    if (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (!(word & kHighBits)) {
        i += sizeof word;
        continue;
      }
    }
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    uint32_t min = 0, c = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
      c = b & 0x07;
    } else {
      return i;
    }
    if (i + static_cast<size_t>(len) > s.size()) return i;
    for (int k = 1; k < len; ++k) {
      const auto cb = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) return i;
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += static_cast<size_t>(len);
  }
  return std::string::npos;
}

// Converts with iconv, failing at the first sequence the encoding does not define.
std::string IconvToUtf8(const std::string& data, const std::string& encoding,
                        const std::string& file) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    Fail(kExitUsage, file, "unknown input encoding " + encoding);
  std::string out;
  std::vector<char> buf(1 << 16);
  char* in = const_cast<char*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    char* o = buf.data();
    size_t room = buf.size();
    const size_t r = iconv(cd, &in, &left, &o, &room);
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      const size_t at = data.size() - left;
      iconv_close(cd);
      char text[16];
      std::snprintf(text, sizeof text, "0x%02X",
                    static_cast<unsigned>(static_cast<uint8_t>(data[at])));
      Fail(kExitInput, file,
           "line " + std::to_string(LineOf(data, at)) + " holds a byte (" + text +
               ") that is not " + encoding + " text");
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool KnownCodePage(int codePage) {
  if (codePage <= 0 || codePage == kCodePageUtf8) return false;
  // Letters and digits are ASCII in every 8-bit Windows code page (some put a currency sign in
  // place of the backslash); UTF-16 and EBCDIC code pages do not keep them.
  std::string ascii = "0123456789 ", high;
  for (char c = 'A'; c <= 'Z'; ++c) ascii += {c, static_cast<char>(c - 'A' + 'a')};
  for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
  if (xls::CodePageToUtf16(ascii, codePage) != xls::Latin1ToUtf16(ascii)) return false;
  // A code page iconv does not know falls back to Latin-1: only ISO 8859-1 itself is that.
  return codePage == kCodePageLatin1 ||
         xls::CodePageToUtf16(high, codePage) != xls::Latin1ToUtf16(high);
}

bool CheckEncodingName(const std::string& name, std::string& reason) {
  if (AllDigits(name)) {
    if (KnownCodePage(std::stoi(name))) return true;
    reason = "code page " + name + " is not one xlsconv can convert";
    return false;
  }
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    reason = "unknown encoding " + name;
    return false;
  }
  iconv_close(cd);
  return true;
}

std::string DecodeCsvText(std::string data, const std::string& encoding, const std::string& file) {
  if (encoding.empty()) {
    if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, kUtf8BomSize);
    const size_t bad = FirstInvalidUtf8(data);
    if (bad != std::string::npos) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%02X",
                    static_cast<unsigned>(static_cast<uint8_t>(data[bad])));
      Fail(kExitInput, file,
           "line " + std::to_string(LineOf(data, bad)) + " is not UTF-8 (byte " + text +
               "): name the file's encoding with --input-encoding (e.g. cp1252, latin1, gbk)");
    }
    return data;
  }
  std::string out = AllDigits(encoding)
                        ? xls::Utf16ToUtf8(xls::CodePageToUtf16(data, std::stoi(encoding)))
                        : IconvToUtf8(data, encoding, file);
  if (out.rfind("\xEF\xBB\xBF", 0) == 0) out.erase(0, kUtf8BomSize);
  return out;
}

}  // namespace xlsconv
