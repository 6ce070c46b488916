// Record ids of the defined names and external references, which the formula code reads and
// writes (names.*).
#pragma once

#include <cstdint>

namespace xls {

inline constexpr uint16_t BIFFRECID_EXTERNSHEET = 0x0017;
inline constexpr uint16_t BIFFRECID_NAME = 0x0018;
inline constexpr uint16_t BIFFRECID_EXTERNNAME = 0x0023;
inline constexpr uint16_t BIFFRECID_XCT = 0x0059;
inline constexpr uint16_t BIFFRECID_CRN = 0x005A;
inline constexpr uint16_t BIFFRECID_SUPBOOK = 0x01AE;
inline constexpr uint16_t BIFFRECID_NAME_30 = 0x0218;
inline constexpr uint16_t BIFFRECID_EXTERNNAME_30 = 0x0223;
inline constexpr uint16_t BIFFRECID_NAMEPUBLISH = 0x0893;
inline constexpr uint16_t BIFFRECID_NAMECMT = 0x0894;
inline constexpr uint16_t BIFFRECID_NAMEFNGRP12 = 0x0898;

}  // namespace xls
