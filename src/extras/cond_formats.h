// Conditional formats of a sheet: each covers cell areas and holds up to three conditions, each a
// comparison of the cell's value (or a formula) with the font, border and fill it gives the cell.
// Read from and written as a CONDFMT record followed by one CF record per condition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extras/cell_areas.h"
#include "platform/bytes.h"
#include "workbook/cell_formats.h"
#include "workbook/palette.h"
#include "workbook/sheet.h"
#include "workbook/xls_fonts.h"

namespace xls {

class TRecordCursor;
class TRecordSink;
class TLogicalRecord;
class TConditionalFormat;
class TConditionalFormats;

enum TConditionOperator : uint8_t {
  coNoComparision,
  coBetween,
  coNotBetween,
  coEqual,
  coNotEqual,
  coGreater,
  coLess,
  coGreateEqual,
  coLessEqual
};

// The condition kinds of the CF type byte.
inline constexpr uint8_t kCfCompareCell = 1;
inline constexpr uint8_t kCfFormula = 2;

// CF option flags: blocks present, and properties whose clear bit means "modified".
inline constexpr uint32_t kCfNewFlags = 0x003FFFFF;
inline constexpr uint32_t kCfLeftBorder = 0x00000400;
inline constexpr uint32_t kCfRightBorder = 0x00000800;
inline constexpr uint32_t kCfTopBorder = 0x00001000;
inline constexpr uint32_t kCfBottomBorder = 0x00002000;
inline constexpr uint32_t kCfFillPattern = 0x00010000;
inline constexpr uint32_t kCfForeColor = 0x00020000;
inline constexpr uint32_t kCfBackColor = 0x00040000;
inline constexpr uint32_t kCfHasNumber = 0x02000000;
inline constexpr uint32_t kCfHasFont = 0x04000000;
inline constexpr uint32_t kCfHasAlignment = 0x08000000;
inline constexpr uint32_t kCfHasBorder = 0x10000000;
inline constexpr uint32_t kCfHasPattern = 0x20000000;
inline constexpr uint32_t kCfHasProtection = 0x40000000;

inline constexpr size_t kCfHeaderSize = 12;
inline constexpr size_t kCfFontSize = 118;
inline constexpr size_t kCfBorderSize = 8;
inline constexpr size_t kCfPatternSize = 4;
inline constexpr size_t kCfAlignmentSize = 8;
inline constexpr size_t kCfProtectionSize = 2;
// Largest token stream of a condition formula set from text.
inline constexpr size_t kCfFormulaCapacity = 1024;
// A colour index that means "not set".
inline constexpr TExcelColor kCfNoColor = xcAutomatic;

// The font a condition gives: the 118-byte font block of the CF record.
class TCondFmtFont {
 public:
  TCondFmtFont();
  const std::array<uint8_t, kCfFontSize>& Block() const { return block_; }
  bool Assigned() const { return assigned_; }

  // Twentieths of a point; 0: not set (unassigns the font when nothing else of it is set).
  uint32_t Height20() const;
  void SetHeight20(uint32_t v);
  TXFontStyles FontStyle() const;
  void SetFontStyle(TXFontStyles v);
  TXSubSuperscript Escapment() const;
  void SetEscapment(TXSubSuperscript v);
  TXUnderline Underline() const;
  void SetUnderline(TXUnderline v);
  // kCfNoColor: not set.
  TExcelColor Color() const;
  void SetColor(TExcelColor v);

 private:
  friend class TCondFmtData;
  std::array<uint8_t, kCfFontSize> block_{};
  bool assigned_ = false;
};

enum TCondFmtSide : uint8_t { cfsLeft, cfsTop, cfsRight, cfsBottom };

// The borders a condition gives: the 8-byte border block; a side is assigned while its style is
// not none.
class TCondFmtBorder {
 public:
  TCondFmtBorder();
  const std::array<uint8_t, kCfBorderSize>& Block() const { return block_; }
  bool Assigned(TCondFmtSide side) const { return assigned_[side]; }
  bool AnyAssigned() const;

  TCellBorderStyle Style(TCondFmtSide side) const;
  void SetStyle(TCondFmtSide side, TCellBorderStyle v);
  TExcelColor Color(TCondFmtSide side) const;
  void SetColor(TCondFmtSide side, TExcelColor v);

 private:
  friend class TCondFmtData;
  std::array<uint8_t, kCfBorderSize> block_{};
  std::array<bool, 4> assigned_{};
};

// The fill a condition gives: the 4-byte pattern block; the pattern is assigned while it is not
// none, a colour while it is neither 0 nor automatic.
class TCondFmtPattern {
 public:
  const std::array<uint8_t, kCfPatternSize>& Block() const { return block_; }
  bool PatternAssigned() const { return pattern_; }
  bool ForeAssigned() const { return fore_; }
  bool BackAssigned() const { return back_; }
  bool AnyAssigned() const { return pattern_ || fore_ || back_; }

  TExcelFillPattern FillPattern() const;
  void SetFillPattern(TExcelFillPattern v);
  TExcelColor ForeColor() const;
  void SetForeColor(TExcelColor v);
  TExcelColor BackColor() const;
  void SetBackColor(TExcelColor v);

 private:
  friend class TCondFmtData;
  std::array<uint8_t, kCfPatternSize> block_{};
  bool pattern_ = false, fore_ = false, back_ = false;
};

// One condition of a conditional format.
class TCondFmtData {
 public:
  explicit TCondFmtData(TConditionalFormat& owner);
  TCondFmtData(const TCondFmtData&) = delete;
  TCondFmtData& operator=(const TCondFmtData&) = delete;

  const std::array<uint8_t, kCfHeaderSize>& Header() const { return header_; }
  bool CompareCell() const { return header_[0] == kCfCompareCell; }
  void SetCompareCell(bool v) { header_[0] = v ? kCfCompareCell : kCfFormula; }
  TConditionOperator CompOperator() const { return static_cast<TConditionOperator>(header_[1]); }
  void SetCompOperator(TConditionOperator v) { header_[1] = v; }

  // Token bytes (BIFF8), relative references counted from the top-left cell of the enclosing
  // range of the conditional format's areas.
  const Bytes& FormulaTokens1() const { return formula1_; }
  const Bytes& FormulaTokens2() const { return formula2_; }
  void SetFormulaTokens1(Bytes tokens) { formula1_ = std::move(tokens); }
  void SetFormulaTokens2(Bytes tokens) { formula2_ = std::move(tokens); }
  // The formulas as text (empty for none); setting encodes the text (up to 1024 bytes of
  // tokens), an empty text removes the formula.
  std::u16string Formula1() const;
  std::u16string Formula2() const;
  void SetFormula1(std::u16string_view text);
  void SetFormula2(std::u16string_view text);

  TCondFmtFont& FmtFont() { return font_; }
  const TCondFmtFont& FmtFont() const { return font_; }
  TCondFmtBorder& FmtBorder() { return border_; }
  const TCondFmtBorder& FmtBorder() const { return border_; }
  TCondFmtPattern& FmtPattern() { return pattern_; }
  const TCondFmtPattern& FmtPattern() const { return pattern_; }

  // Gives the cell some formatting: an assigned font, border side or pattern part (or a block
  // of another kind kept from the file).
  bool HasFormatting() const;
  // Read from a CF record: written back even without formatting.
  bool FromFile() const { return fromFile_; }
  // Back to a new condition.
  void Reset();

  void Read(TRecordCursor& r);
  Bytes Body() const;

 private:
  Bytes EncodeFormula(std::u16string_view text) const;
  std::u16string DecodeFormula(const Bytes& tokens) const;

  TConditionalFormat& owner_;
  std::array<uint8_t, kCfHeaderSize> header_{};
  Bytes formula1_, formula2_;
  TCondFmtFont font_;
  TCondFmtBorder border_;
  TCondFmtPattern pattern_;
  // Blocks kept as read: number format, alignment, protection.
  Bytes number_, alignment_, protection_;
  bool fromFile_ = false;
};

class TConditionalFormat {
 public:
  explicit TConditionalFormat(TConditionalFormats& owner);
  TConditionalFormat(const TConditionalFormat&) = delete;
  TConditionalFormat& operator=(const TConditionalFormat&) = delete;

  TConditionalFormats& Owner() const { return owner_; }
  TCellAreas& Areas() { return areas_; }
  const TCellAreas& Areas() const { return areas_; }
  TCondFmtData& Condition1() { return *conditions_[0]; }
  TCondFmtData& Condition2() { return *conditions_[1]; }
  TCondFmtData& Condition3() { return *conditions_[2]; }
  // Condition 0, 1 or 2.
  TCondFmtData& Condition(size_t index);
  const TCondFmtData& Condition(size_t index) const;
  // The cell relative references count from: the top-left cell of the areas' enclosing range
  // (A1 without areas).
  void BaseCell(int& col, int& row) const;
  // The CONDFMT's second word as read (1 for a new one).
  uint16_t RecalcWord = 1;

  bool Intersects(int col1, int row1, int col2, int row2) const {
    return areas_.Intersects(col1, row1, col2, row2);
  }
  void Copy(int col1, int row1, int col2, int row2, int destCol, int destRow) {
    areas_.Copy(col1, row1, col2, row2, destCol, destRow);
  }
  void Subtract(int col1, int row1, int col2, int row2) { areas_.Subtract(col1, row1, col2, row2); }
  void Clip(int col1, int row1, int col2, int row2) { areas_.Clip(col1, row1, col2, row2); }
  void Offset(int cols, int rows) { areas_.Offset(cols, rows); }
  void Move(int col1, int row1, int col2, int row2, int destCol, int destRow) {
    areas_.Move(col1, row1, col2, row2, destCol, destRow);
  }

 private:
  TConditionalFormats& owner_;
  TCellAreas areas_;
  std::array<std::unique_ptr<TCondFmtData>, 3> conditions_;
};

// The conditional formats of a sheet, kept in the sheet's ConditionalFormats slot.
class TConditionalFormats : public TSheetPart {
 public:
  TSheet* Sheet() const { return sheet_; }
  void SetSheet(TSheet* sheet) { sheet_ = sheet; }

  TConditionalFormat& Add();
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  // Raises "List index out of bounds (%d)" past the end.
  TConditionalFormat& Item(size_t index);
  const TConditionalFormat& Item(size_t index) const;
  TConditionalFormat& operator[](size_t index) { return Item(index); }
  void Delete(size_t index);
  void Clear() { items_.clear(); }

  // Reads a CONDFMT and the CF records that follow it into a new conditional format: raises
  // "Bad number of CF records." unless it announces 1 to 3, "Excpected record missing: CF" when
  // fewer follow.
  void ReadGroup(const TLogicalRecord& condfmt, std::span<const TLogicalRecord* const> cfs);
  // The items with areas and some condition to write, each as a CONDFMT and its CF records.
  void Write(TRecordSink& sink);
  // Whether Write writes anything.
  bool AnyToWrite() const;

 private:
  TSheet* sheet_ = nullptr;
  std::vector<std::unique_ptr<TConditionalFormat>> items_;
};

// The sheet's conditional formats (made on first use).
TConditionalFormats& ConditionalFormats(TSheet& sheet);
// The sheet's conditional formats when it has any part for them, else none.
TConditionalFormats* FindConditionalFormats(TSheet& sheet);

}  // namespace xls
