/*
 * Gives each workbook its own copy of a fixed 65-entry default colour table. The default is built
 * at compile time, copied in on construction and by Reset, and read or changed one entry at a time
 * through bounds-checked accessors. Custom compares only the entries from kPaletteFirstCustom on,
 * so changing entries 0..7 alone never makes a palette custom.
 */
#include "workbook/palette.h"

#include <algorithm>
#include <array>

namespace xls {

namespace {

// RRGGBB as written in colour tables; converted to the in-memory byte order below.
constexpr uint32_t Rgb(uint32_t rrggbb) {
  // Swaps the outer bytes so red lands in the low byte: Rgb(0x123456) gives 0x12 | 0x3400 |
  // 0x560000 = 0x563412.
  return ((rrggbb >> 16) & 0xFF) | (rrggbb & 0xFF00) | ((rrggbb & 0xFF) << 16);
}

constexpr std::array<uint32_t, kPaletteSize> kDefaultPalette = {
    // 0..7 are all black, not copies of 8..15.
    Rgb(0x000000), Rgb(0x000000), Rgb(0x000000), Rgb(0x000000), Rgb(0x000000), Rgb(0x000000),
    Rgb(0x000000), Rgb(0x000000), Rgb(0x000000), Rgb(0xFFFFFF), Rgb(0xFF0000), Rgb(0x00FF00),
    Rgb(0x0000FF), Rgb(0xFFFF00), Rgb(0xFF00FF), Rgb(0x00FFFF), Rgb(0x800000), Rgb(0x008000),
    Rgb(0x000080), Rgb(0x808000), Rgb(0x800080), Rgb(0x008080), Rgb(0xC0C0C0), Rgb(0x808080),
    Rgb(0x9999FF), Rgb(0x993366), Rgb(0xFFFFCC), Rgb(0xCCFFFF), Rgb(0x660066), Rgb(0xFF8080),
    Rgb(0x0066CC), Rgb(0xCCCCFF), Rgb(0x000080), Rgb(0xFF00FF), Rgb(0xFFFF00), Rgb(0x00FFFF),
    Rgb(0x800080), Rgb(0x800000), Rgb(0x008080), Rgb(0x0000FF), Rgb(0x00CCFF), Rgb(0xCCFFFF),
    Rgb(0xCCFFCC), Rgb(0xFFFF99), Rgb(0x99CCFF), Rgb(0xFF99CC), Rgb(0xCC99FF), Rgb(0xFFCC99),
    Rgb(0x3366FF), Rgb(0x33CCCC), Rgb(0x99CC00), Rgb(0xFFCC00), Rgb(0xFF9900), Rgb(0xFF6600),
    Rgb(0x666699), Rgb(0x969696), Rgb(0x003366), Rgb(0x339966), Rgb(0x003300), Rgb(0x333300),
    Rgb(0x993300), Rgb(0x993366), Rgb(0x333399), Rgb(0x333333), Rgb(0xFFFFFF),
};

}  // namespace

TPalette::TPalette() : colors_(kDefaultPalette) {}

uint32_t TPalette::Color(int index) const {
  // An index outside 0..64, negative included, yields black (0) instead of reading past the array.
  if (index < 0 || index >= kPaletteSize) return 0;
  return colors_[static_cast<size_t>(index)];
}

void TPalette::SetColor(int index, uint32_t rgb) {
  if (index < 0 || index >= kPaletteSize) return;
  // The mask keeps the high byte zero as the layout requires; otherwise Custom would see a value
  // with a stray high byte as different from an equal default entry.
  colors_[static_cast<size_t>(index)] = rgb & 0x00FFFFFF;
}

void TPalette::Reset() {
  colors_ = kDefaultPalette;
}

bool TPalette::Custom() const {
  return !std::equal(colors_.begin() + kPaletteFirstCustom, colors_.end(),
                     kDefaultPalette.begin() + kPaletteFirstCustom);
}

std::span<const uint32_t, kPaletteSize> DefaultPalette() {
  return kDefaultPalette;
}

}  // namespace xls
