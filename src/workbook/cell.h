// Cells: the kinds of cell value, and TCell, a handle on one cell of a TCellStorage. A cell is not
// an object of its own: the storage keeps it as a packed slot (column, kind, XF index and a 32-bit
// payload) in its row, with doubles, string entries and formula records in side tables. A handle
// reads and changes the cell in place; it stays valid until the storage next adds, removes or
// clears cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "workbook/cell_formats.h"

namespace xls {

class TSST2;
class TSSTEntry;
class TCellStorage;

enum TCellKind : uint8_t {
  ckNone = 0,
  ckBlank = 1,
  ckFloat = 4,
  ckString = 5,
  ckBoolean = 6,
  ckError = 7,
  ckNumberFormula = 8,
  ckStringFormula = 9,
  ckBooleanFormula = 10,
  ckErrorFormula = 11,
  ckArrayFormula = 12,
};

enum TCellError : uint8_t { ceNone, ceNull, ceDiv0, ceValue, ceRef, ceName, ceNum, ceNA };

// File error code -> internal value: the seven codes map, anything else is ceNone.
TCellError CellErrorFromCode(uint8_t code);
// Internal value -> file error code: ceNull..ceNum map, anything else (ceNA too) is 0x2A.
uint8_t CellErrorToCode(TCellError error);
// "#NULL!" .. "#N/A"; ceNone gives "[int] No error value".
std::u16string_view CellErrorText(TCellError error);

inline constexpr int kMaxCol = 255;
inline constexpr int kMaxRow = 65535;
inline constexpr uint32_t kMaxCellKey = (static_cast<uint32_t>(kMaxRow) << 8) | kMaxCol;
// Size of the raw result field of a FORMULA record.
inline constexpr size_t kFormulaResultSize = 8;
// The one token of a cell of a shared or array formula other than its first: the identifier,
// then the first cell's row (16 bits) and column.
inline constexpr uint8_t kArrayMemberToken = 0x01;
inline constexpr size_t kArrayMemberTokenSize = 4;
// An ARRAY record body starts with its range: first and last row (16 bits each), first and last
// column (8 bits each); the formula's token length and tokens follow at kArrayTokensAt.
inline constexpr size_t kArrayRangeSize = 6;
inline constexpr size_t kArrayTokenLengthAt = 12;
inline constexpr size_t kArrayTokensAt = 14;

inline constexpr uint32_t MakeCellKey(int col, int row) {
  return (static_cast<uint32_t>(row) << 8) | (static_cast<uint32_t>(col) & 0xFF);
}

inline constexpr bool IsFormulaKind(TCellKind kind) {
  return kind >= ckNumberFormula && kind <= ckArrayFormula;
}

// One cell as its row keeps it (8 bytes). The payload depends on the kind: the value of a boolean
// or error cell; an RK-encoded number or a position in the storage's table of doubles; a position
// in its table of string entries or of formula records.
struct TCellSlot {
  uint8_t Col;
  uint8_t Kind;  // TCellKind, plus kSlotInlineNumber for a number held in the payload
  uint16_t XF;
  uint32_t Payload;
};
static_assert(sizeof(TCellSlot) == 8);
// TCellSlot::Kind: the TCellKind bits, and the flag of a number held in the payload (RK-encoded).
inline constexpr uint8_t kSlotKindMask = 0x7F;
inline constexpr uint8_t kSlotInlineNumber = 0x80;
// Cells keep XF indexes of 16 bits.
inline constexpr int kMaxCellXF = UINT16_MAX;

// A handle on a stored cell, or on none (false). `cell->X()` reads as it did when cells were
// objects; handles compare equal when they name the same slot.
class TCell {
 public:
  TCell() = default;
  TCell(std::nullptr_t) {}

  explicit operator bool() const { return slot_ != nullptr; }
  bool operator==(const TCell& other) const { return slot_ == other.slot_; }
  bool operator==(std::nullptr_t) const { return slot_ == nullptr; }
  TCell* operator->() { return this; }
  const TCell* operator->() const { return this; }

  TCellStorage& Storage() const { return *storage_; }
  uint32_t Key() const { return MakeCellKey(slot_->Col, static_cast<int>(row_)); }
  int Col() const { return slot_->Col; }
  int Row() const { return static_cast<int>(row_); }
  TCellKind CellKind() const { return static_cast<TCellKind>(slot_->Kind & kSlotKindMask); }

  // Format: the XF entry of the storage's format list this cell uses (one counted use).
  TCellFormats& Formats() const;
  const TCellFormat& CellFormat() const;
  int XFIndex() const { return slot_->XF; }
  void SetXFIndex(int index);
  // Makes the cell use a format with the given content (shared when an equal one exists).
  void AssignFormat(const TCellFormat& format);
  // Makes the cell's format name a font with the given attributes (found or appended).
  void AssignFont(const TXFont& font);

  // Values; each raises when the cell is of another kind.
  double FloatValue() const;      // ckFloat
  uint8_t BoolValue() const;      // ckBoolean: 0 or 1
  TCellError ErrorValue() const;  // ckError
  TSSTEntry* Entry() const;       // ckString
  std::u16string Text() const;    // ckString: the entry's text
  // Formula cells (ckNumberFormula .. ckArrayFormula).
  std::span<const uint8_t> Tokens() const;
  uint32_t TokenLength() const { return static_cast<uint32_t>(Tokens().size()); }
  // The bytes that follow the tokens in the record: the values of array constants, in token
  // order. Written back after the tokens.
  std::span<const uint8_t> ExtraData() const;
  void SetExtraData(std::span<const uint8_t> extra);
  double NumberResult() const;  // ckNumberFormula
  void SetNumberResult(double v);
  const std::u16string& StringResult() const;  // ckStringFormula
  void SetStringResult(std::u16string v);
  uint8_t BoolResult() const;  // ckBooleanFormula
  void SetBoolResult(uint8_t v);
  TCellError ErrorResult() const;  // ckErrorFormula
  void SetErrorResult(TCellError v);
  // ckArrayFormula: the 8 raw result bytes of the FORMULA record (written back unchanged), the
  // ARRAY record body and the cached text when the result bytes say the result is a text.
  std::span<const uint8_t, kFormulaResultSize> ArrayResult() const;
  void SetArrayResult(std::span<const uint8_t, kFormulaResultSize> result);
  std::span<const uint8_t> ArrayBody() const;
  const std::u16string& ResultText() const;
  void SetResultText(std::u16string v);

  // Format properties, copy-on-write on the cell's XF (every setter is a no-op when the getter
  // already gives the value).
  TExcelColor FillPatternBackColor() const { return CellFormat().FillPatternBackColor(); }
  void SetFillPatternBackColor(TExcelColor v);
  TExcelColor FillPatternForeColor() const { return CellFormat().FillPatternForeColor(); }
  void SetFillPatternForeColor(TExcelColor v);
  TExcelColor BorderBottomColor() const { return CellFormat().BorderBottomColor(); }
  void SetBorderBottomColor(TExcelColor v);
  TCellBorderStyle BorderBottomStyle() const { return CellFormat().BorderBottomStyle(); }
  void SetBorderBottomStyle(TCellBorderStyle v);
  TExcelColor BorderDiagColor() const { return CellFormat().BorderDiagColor(); }
  void SetBorderDiagColor(TExcelColor v);
  int BorderDiagLines() const { return CellFormat().BorderDiagLines(); }
  void SetBorderDiagLines(int v);
  TCellBorderStyle BorderDiagStyle() const { return CellFormat().BorderDiagStyle(); }
  void SetBorderDiagStyle(TCellBorderStyle v);
  TExcelColor BorderLeftColor() const { return CellFormat().BorderLeftColor(); }
  void SetBorderLeftColor(TExcelColor v);
  TCellBorderStyle BorderLeftStyle() const { return CellFormat().BorderLeftStyle(); }
  void SetBorderLeftStyle(TCellBorderStyle v);
  TExcelColor BorderRightColor() const { return CellFormat().BorderRightColor(); }
  void SetBorderRightColor(TExcelColor v);
  TCellBorderStyle BorderRightStyle() const { return CellFormat().BorderRightStyle(); }
  void SetBorderRightStyle(TCellBorderStyle v);
  TExcelColor BorderTopColor() const { return CellFormat().BorderTopColor(); }
  void SetBorderTopColor(TExcelColor v);
  TCellBorderStyle BorderTopStyle() const { return CellFormat().BorderTopStyle(); }
  void SetBorderTopStyle(TCellBorderStyle v);
  TFormatOptions FormatOptions() const { return CellFormat().FormatOptions(); }
  void SetFormatOptions(TFormatOptions v);
  int Indent() const { return CellFormat().Indent(); }
  void SetIndent(int v);
  std::u16string NumberFormat() const { return CellFormat().NumberFormat(); }
  void SetNumberFormat(const std::u16string& v);
  TCellProtections Protection() const { return CellFormat().Protection(); }
  void SetProtection(TCellProtections v);
  int Rotation() const { return CellFormat().Rotation(); }
  void SetRotation(int v);
  int VertAlignment() const { return CellFormat().VertAlignment(); }
  void SetVertAlignment(int v);
  TExcelFillPattern FillPattern() const { return CellFormat().FillPattern(); }
  void SetFillPattern(TExcelFillPattern v);
  uint8_t FontCharset() const { return CurrentFont().Charset; }
  void SetFontCharset(uint8_t v);
  TExcelColor FontColor() const { return CurrentFont().Color; }
  void SetFontColor(TExcelColor v);
  uint8_t FontFamily() const { return CurrentFont().Family; }
  void SetFontFamily(uint8_t v);
  std::u16string FontName() const { return CurrentFont().Name; }
  void SetFontName(const std::u16string& v);
  int FontSize() const { return CurrentFont().Size(); }
  void SetFontSize(int v);
  int32_t FontSize20() const { return CurrentFont().Size20; }
  void SetFontSize20(int32_t v);
  TXSubSuperscript FontSubSuperScript() const { return CurrentFont().SubSuperScript; }
  void SetFontSubSuperScript(TXSubSuperscript v);
  TXUnderline FontUnderline() const { return CurrentFont().Underline; }
  void SetFontUnderline(TXUnderline v);
  TXFontStyles FontStyle() const { return CurrentFont().Style; }
  void SetFontStyle(TXFontStyles v);

 private:
  friend class TCellStorage;
  TCell(TCellStorage* storage, TCellSlot* slot, uint32_t row)
      : storage_(storage), slot_(slot), row_(row) {}
  // The slot of a cell of the kind (any formula kind for ckNone); raises otherwise.
  TCellSlot& Expect(TCellKind kind) const;
  const TXFont& CurrentFont() const;
  template <class Apply>
  void ChangeFormat(Apply apply);
  template <class Apply>
  void ChangeFont(Apply apply);

  TCellStorage* storage_ = nullptr;
  TCellSlot* slot_ = nullptr;
  uint32_t row_ = 0;
};

}  // namespace xls
