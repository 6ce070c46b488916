/*
 * Converts between UTF-8, UTF-16 and Latin-1 by hand, and between UTF-16 and other code pages
 * through iconv. Each thread keeps one iconv descriptor per pair of encodings, and a failed open
 * is remembered. When iconv can't open a code page, the text falls back to Latin-1 or to '?'. The
 * default code page is guessed once per process from the locale variables.
 */
#include "platform/codec.h"

#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace xls {

namespace {

// Appends the UTF-8 form of the code units unit(0) .. unit(n - 1); a lone surrogate becomes
// U+FFFD.
template <class Unit>
void AppendUtf8(std::string& out, size_t n, Unit unit) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = unit(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // A high surrogate followed by a low one forms one code point, so D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // For example, c = 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (c < 0x800) {
      const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      out.append(b, 2);
    } else if (c < 0x10000) {
      const char b[3] = {static_cast<char>(0xE0 | (c >> 12)),
                         static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
      out.append(b, 3);
    } else {
      const char b[4] = {
          static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      out.append(b, 4);
    }
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendUtf8(out, s.size(), [s](size_t i) -> uint32_t { return s[i]; });
  return out;
}

void AppendUtf16LEAsUtf8(std::string& out, const unsigned char* bytes, size_t byteCount) {
  out.reserve(out.size() + byteCount);
  // An odd final byte is dropped by byteCount / 2.
  AppendUtf8(out, byteCount / 2, [bytes](size_t i) -> uint32_t {
    return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  });
}

void AppendLatin1AsUtf8(std::string& out, const unsigned char* bytes, size_t count) {
  out.reserve(out.size() + count);
  AppendUtf8(out, count, [bytes](size_t i) -> uint32_t { return bytes[i]; });
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the input, or one with a byte that is not a continuation
    // byte, fails here.
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<uint8_t>(s[i + k]);
      if ((cb & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (cb & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin refuses overlong forms. For example, C0 80 decodes to 0 < 0x80, so it becomes U+FFFD
    // and only one byte is skipped. The 80 left over then matches no lead pattern and gives a
    // second U+FFFD.
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // For example, 0x1F600 - 0x10000 = 0xF600 gives 0xD800 + 0x3D and 0xDC00 + 0x200.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  // The cast through uint8_t keeps bytes of 0x80 and above from sign-extending.
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<uint8_t>(s[i]);
  return out;
}

namespace {

// Code pages of Unicode forms: UTF-16LE, UTF-16BE and UTF-8.
constexpr int kCodePageUtf16LE = 1200;
constexpr int kCodePageUtf16BE = 1201;
constexpr int kCodePageUtf8 = 65001;

std::string IconvName(int codePage) {
  switch (codePage) {
    case kCodePageUtf16LE:
      return "UTF-16LE";
    case kCodePageUtf16BE:
      return "UTF-16BE";
    case kCodePageUtf8:
      return "UTF-8";
    case 367:
    case 20127:
      return "ASCII";
    case 10000:
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 936:
      return "GBK";
    case 950:
      return "BIG5";
    case 932:
      return "CP932";
    case 949:
      return "CP949";
    case 1361:
      return "JOHAB";
    case 28591:
      return "ISO-8859-1";
    case 32768:
      return "MACINTOSH";
    case 32769:
      return "CP1252";
    default:
      // Any code page without a case here is passed to iconv as "CP" plus its number, such as
      // "CP1251".
      return "CP" + std::to_string(codePage);
  }
}

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// The iconv descriptor from one encoding to another, opened on a thread's first use and kept for
// the thread's life (a failed open too). Each thread has its own: a descriptor holds the state of
// one conversion. Keeping them also keeps iconv's conversion modules loaded, where opening and
// closing a descriptor for each text loaded and unloaded them.
iconv_t ThreadIconv(const std::string& to, const std::string& from) {
  struct TDescriptors {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~TDescriptors() {
      for (const auto& entry : open)
        if (entry.second != kNoIconv) iconv_close(entry.second);
    }
  };
  thread_local TDescriptors descriptors;
  const auto [it, added] = descriptors.open.try_emplace({to, from}, kNoIconv);
  // Only the first lookup of a pair calls iconv_open, so later calls reuse its result, including a
  // failure.
  if (added) it->second = iconv_open(to.c_str(), from.c_str());
  return it->second;
}

// Converts with iconv; unconvertible input is replaced and the conversion goes on.
bool IconvConvert(const std::string& from, const std::string& to, const char* in, size_t inLen,
                  std::string& out, const char* replacement, size_t replacementLen, size_t inStep) {
  iconv_t cd = ThreadIconv(to, from);
  if (cd == kNoIconv) return false;
  // The descriptor is shared by every call on this thread, so its shift state is reset first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
  out.clear();
  // The output buffer starts at four bytes per input byte plus 16. If it is still too small, E2BIG
  // loops again after its contents are appended.
  std::vector<char> buf(4 * inLen + 16);
  char* inp = const_cast<char*>(in);
  size_t inLeft = inLen;
  while (inLeft > 0) {
    char* outp = buf.data();
    size_t outLeft = buf.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buf.data(), static_cast<size_t>(outp - buf.data()));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one input unit and emit the replacement.
      out.append(replacement, replacementLen);
      // inStep is one input unit, 1 byte for a code page and 2 for UTF-16LE. It never steps past
      // the input.
      const size_t step = inLeft < inStep ? inLeft : inStep;
      inp += step;
      inLeft -= step;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* outp = buf.data();
  size_t outLeft = buf.size();
  // This flush call writes any closing shift sequence the target encoding needs.
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  out.append(buf.data(), static_cast<size_t>(outp - buf.data()));
  return true;
}

}  // namespace

int CodePageFromLocaleName(std::string_view name) {
  // Prefixes are tested in order, so "zh_TW.UTF-8" gives 950 before the general "zh" test. An
  // empty name or "C" gives 1252.
  auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
  if (starts("zh_TW") || starts("zh_HK") || starts("zh_MO")) return 950;
  if (starts("zh")) return 936;
  if (starts("ja")) return 932;
  if (starts("ko")) return 949;
  if (starts("ru") || starts("uk") || starts("bg")) return 1251;
  return 1252;
}

int EnvironmentCodePage() {
  // Computed once per process, with empty variables treated as unset, so later changes to the
  // environment are not seen.
  static const int codePage = [] {
    const char* name = std::getenv("LC_ALL");
    if (!name || !*name) name = std::getenv("LC_CTYPE");
    if (!name || !*name) name = std::getenv("LANG");
    return CodePageFromLocaleName(name ? name : "");
  }();
  return codePage;
}

std::u16string CodePageToUtf16(std::string_view s, int codePage) {
  if (s.empty()) return {};
  if (codePage == kCodePageUtf8) return Utf8ToUtf16(s);
  if (codePage == kCodePageUtf16LE) {
    // An odd final byte is dropped.
    std::u16string out(s.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<char16_t>(static_cast<uint8_t>(s[2 * i]) |
                                     (static_cast<uint8_t>(s[2 * i + 1]) << 8));
    return out;
  }
  std::string raw;
  static const char kRepl[2] = {'\xFD', '\xFF'};
  // The two-byte replacement is placed directly into the UTF-16LE output. When iconv can't open
  // the code page, each byte is taken as Latin-1.
  if (!IconvConvert(IconvName(codePage), "UTF-16LE", s.data(), s.size(), raw, kRepl, 2, 1))
    return Latin1ToUtf16(s);
  std::u16string out(raw.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                   (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToCodePage(std::u16string_view s, int codePage) {
  if (s.empty()) return {};
  if (codePage == kCodePageUtf8) return Utf16ToUtf8(s);
  // Builds UTF-16LE bytes with the low byte first, which is both the input iconv is given and the
  // result for code page 1200.
  std::string in(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    in[2 * i] = static_cast<char>(s[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  if (codePage == kCodePageUtf16LE) return in;
  std::string out;
  // When iconv can't open the code page, units below 0x100 are kept as single bytes and all others
  // become '?'.
  if (!IconvConvert("UTF-16LE", IconvName(codePage), in.data(), in.size(), out, "?", 1, 2)) {
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) out[i] = s[i] < 0x100 ? static_cast<char>(s[i]) : '?';
  }
  return out;
}

}  // namespace xls
