// Record ids of the sheet extras: merged cells, conditional formats, validations and hyperlinks.
// Their codecs live with their models in this folder.
#pragma once

#include <cstdint>

namespace xls {

inline constexpr uint16_t BIFFRECID_MERGEDCELLS = 0x00E5;
inline constexpr uint16_t BIFFRECID_CONDFMT = 0x01B0;
inline constexpr uint16_t BIFFRECID_CF = 0x01B1;
inline constexpr uint16_t BIFFRECID_DVAL = 0x01B2;
inline constexpr uint16_t BIFFRECID_HLINK = 0x01B8;
inline constexpr uint16_t BIFFRECID_DV = 0x01BE;
inline constexpr uint16_t BIFFRECID_HLINKTOOLTIP = 0x0800;

}  // namespace xls
