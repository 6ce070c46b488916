// Pieces validation and conditional-format records share: formulas as BIFF8 tokens whose
// relative references count from a base cell (the top-left cell of the item's first area, or of a
// conditional format's enclosing range), the way Excel shows and stores them; and their area
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "extras/cell_areas.h"
#include "platform/bytes.h"

namespace xls {

class TSheet;
class TRecordCursor;

// An area entry of a DV or CONDFMT record: first row, last row, first column, last column.
inline constexpr size_t kRuleAreaSize = 8;
void ReadRuleArea(TRecordCursor& r, TCellAreas& areas);
void WriteRuleArea(ByteWriter& w, const TCellArea& a);

// The text of BIFF8 tokens of a formula of the sheet, relative references counted from the base
// cell; empty for no tokens.
std::u16string DecodeSheetFormula(TSheet& sheet, std::span<const uint8_t> tokens, int baseCol,
                                  int baseRow);
// BIFF8 tokens of a formula text (a leading "=" allowed) of the sheet: relative references
// become offsets from the base cell. Raises the encoder's errors, and "Formula buffer overflow."
// past capacity bytes. A text of only spaces gives no tokens.
Bytes EncodeSheetFormula(TSheet& sheet, std::u16string_view text, int baseCol, int baseRow,
                         size_t capacity);
// Rewrites the cell and area references of BIFF8 tokens that hold a relative part into their
// offset forms (0x2C, 0x2D and their class variants) counted from the base cell. The walk stops
// at a token it can not size.
void MakeReferencesRelative(std::span<uint8_t> tokens, int baseCol, int baseRow);

}  // namespace xls
