// The encodings xlsconv reads and writes: Windows code pages the engine can convert (for 8-bit
// workbook texts and CSV input) and CSV input in UTF-8 or another named encoding.
#pragma once

#include <string>

namespace xlsconv {

// Whether the engine's conversions know the Windows code page and it is an 8-bit one (ASCII
// below 0x80): 1252, 932, 437, 10000 and so on; not 1200 (UTF-16) nor 65001 (UTF-8).
bool KnownCodePage(int codePage);

// Checks that an --input-encoding value names an encoding: a known Windows code page number or
// a name iconv knows ("latin1", "GBK", "CP1252"). Returns false and a reason otherwise.
bool CheckEncodingName(const std::string& name, std::string& reason);

// The CSV text as UTF-8 (a leading UTF-8 byte order mark removed). Without an encoding name the
// text must be UTF-8: the first invalid byte fails naming its line. With one, the text is
// converted from it; a byte sequence it does not define fails naming its line. Failures are
// TFailure with kExitInput for the file.
std::string DecodeCsvText(std::string data, const std::string& encoding, const std::string& file);

}  // namespace xlsconv
