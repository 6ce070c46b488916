// libFuzzer target: formula tokens decoded in every file version, and formula text encoded.
// Byte 0 picks the version and whether a callback answers; byte 1 how many of the remaining
// bytes are tokens (the rest are the values of array constants). The same bytes are then read as
// text and encoded; a text the encoder refuses may only end in EXLSError, and tokens it writes
// must decode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "formula/decode_formula.h"
#include "formula/encode_formula.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace {

constexpr xls::TExcelVersion kVersions[] = {xls::xvExcel21, xls::xvExcel30, xls::xvExcel40,
                                            xls::xvExcel50, xls::xvExcel97};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const xls::TExcelVersion version = kVersions[data[0] % std::size(kVersions)];
  const xls::TFormulaTextCallback callback = [](int kind, int index, int a, int, int) {
    return kind == xls::kTextRefIndex && a < 0 ? std::u16string(u"S!")
                                               : std::u16string(index & 1 ? u"N" : u"");
  };
  const std::span<const uint8_t> rest(data + 2, size - 2);
  const size_t length = rest.empty() ? 0 : data[1] % (rest.size() + 1);
  const xls::TLocaleSettings english = xls::TLocaleSettings::English();
  const std::u16string text = xls::DecodeFormulaTokens(
      version, rest, length, 0, 3, 3, (data[0] & 0x80) ? &callback : nullptr, english, 936);
  (void)text;

  xls::TEncodeLookups lookups;
  lookups.Name = [](std::u16string_view n) { return n.size() == 4 ? 0 : -1; };
  lookups.External = [](std::u16string_view, std::u16string_view file, std::u16string_view,
                        std::u16string_view sheet, int& position, int& refIndex) {
    position = 0;
    refIndex = static_cast<int>(sheet.size());
    return file.empty();
  };
  try {
    const std::u16string input = xls::Latin1ToUtf16(
        std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    const xls::Bytes tokens = xls::TEncodeFormula(lookups).Encode(input);
    const std::u16string again =
        xls::DecodeFormulaTokens(xls::xvExcel97, tokens, tokens.size(), 0, 0, 0, &callback, english,
                                 xls::kCodePageWindowsLatin1);
    if (!tokens.empty() && again.find(u"Unknown ptg") != std::u16string::npos) __builtin_trap();
    if (again.find(u"Truncated ptg") != std::u16string::npos) __builtin_trap();
  } catch (const xls::EXLSError&) {
  }
  return 0;
}
