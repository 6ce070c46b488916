// Data validations of a sheet: each covers cell areas and says which values its cells take (a
// type, an operator and one or two formulas), with an input prompt and an error alert. Read from
// and written as a DVAL record followed by one DV record per validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extras/cell_areas.h"
#include "platform/bytes.h"
#include "workbook/enum_set.h"
#include "workbook/sheet.h"

namespace xls {

class TRecordCursor;
class TRecordSink;
class TLogicalRecord;
class TDataValidations;

enum TValidationType : uint8_t {
  vtAny,
  vtInteger,
  vtNumber,
  vtList,
  vtDate,
  vtTime,
  vtTextLength,
  vtCustom
};
enum TValidationStyle : uint8_t { vsStop, vsWarning, vsInfo };
enum TValidationOperator : uint8_t {
  vopBetween,
  vopNotBetween,
  vopEqual,
  vopNotEqual,
  vopGreater,
  vopLess,
  vopGreateEqual,
  vopLessEqual
};
enum TValidationOption : uint8_t {
  voAllowEmptyCells,
  voSupressDropDown,
  voShowPromptBox,
  voShowErrorBox
};
using TValidationOptions = TEnumSet<TValidationOption>;

// The DV option word.
inline constexpr uint32_t kDvTypeMask = 0x0000000F;
inline constexpr uint32_t kDvStyleMask = 0x00000070;
inline constexpr int kDvStyleShift = 4;
inline constexpr uint32_t kDvExplicitList = 0x00000080;  // formula 1 is a list of literal texts
inline constexpr uint32_t kDvAllowEmpty = 0x00000100;
inline constexpr uint32_t kDvSuppressDropDown = 0x00000200;
inline constexpr uint32_t kDvShowPrompt = 0x00040000;
inline constexpr uint32_t kDvShowError = 0x00080000;
inline constexpr uint32_t kDvOperatorMask = 0x00F00000;
inline constexpr int kDvOperatorShift = 20;

// Size of the DVAL body, and where its fields lie.
inline constexpr size_t kDvalSize = 18;
inline constexpr size_t kDvalObjectOffset = 10;
inline constexpr size_t kDvalCountOffset = 14;
// From this area count on, a DV's areas are not read.
inline constexpr uint16_t kDvMaxAreas = 4096;
// Largest token stream of a validation formula set from text.
inline constexpr size_t kDvFormulaCapacity = 512;

class TDataValidation {
 public:
  explicit TDataValidation(TDataValidations& owner) : owner_(&owner) {}

  TCellAreas& Areas() { return areas_; }
  const TCellAreas& Areas() const { return areas_; }

  // The DV option word as read or last written.
  uint32_t OptionWord() const { return optionWord_; }
  bool Changed() const { return changed_; }

  TValidationType ValidationType() const { return type_; }
  // Marks the validation changed; vtList sets the option word's literal-list bit, any other type
  // clears it.
  void SetValidationType(TValidationType v);
  TValidationStyle ValidationStyle() const { return style_; }
  void SetValidationStyle(TValidationStyle v);
  TValidationOperator ValidationOperator() const { return operator_; }
  void SetValidationOperator(TValidationOperator v);
  TValidationOptions Options() const { return options_; }
  void SetOptions(TValidationOptions v);

  std::u16string InputTitle, ErrorTitle, InputMsg, ErrorMsg;

  // Token bytes of the two formulas (BIFF8), relative references counted from the top-left cell
  // of the first area.
  const Bytes& Formula1() const { return formula1_; }
  const Bytes& Formula2() const { return formula2_; }
  void SetFormula1(Bytes tokens);
  void SetFormula2(Bytes tokens);
  // The formulas as text (empty for an empty formula). A literal list ("a,b,c") shows its items
  // with commas between them, as typed.
  std::u16string Expression1() const;
  std::u16string Expression2() const;
  // Encodes the text (up to 512 bytes of tokens) relative to the top-left cell of the first
  // area; an empty text removes the formula. Marks the validation changed.
  void SetExpression1(std::u16string_view text);
  void SetExpression2(std::u16string_view text);
  // The cell relative references count from: the top-left cell of the first area (A1 without
  // areas).
  void BaseCell(int& col, int& row) const;

  // The option word for a write: rebuilt from the properties when changed (the other bits stay).
  uint32_t OptionWordToWrite();

  // The sheet's cell operations, passed on to the areas.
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
  friend class TDataValidations;
  std::u16string Expression(const Bytes& tokens, bool first) const;
  Bytes EncodeExpression(std::u16string_view text, bool first);

  TDataValidations* owner_;
  TCellAreas areas_;
  uint32_t optionWord_ = 0;
  TValidationType type_ = vtAny;
  TValidationStyle style_ = vsStop;
  TValidationOperator operator_ = vopEqual;
  TValidationOptions options_{voAllowEmptyCells, voShowPromptBox, voShowErrorBox};
  Bytes formula1_, formula2_;
  bool changed_ = false;
  // The DV record as read, and what the model made of it: while the model would write the same,
  // the record is written back as read (other writers' texts and counts included).
  Bytes readBody_, readModel_;
};

// The validations of a sheet, kept in the sheet's Validations slot.
class TDataValidations : public TSheetPart {
 public:
  TDataValidations();

  TSheet* Sheet() const { return sheet_; }
  void SetSheet(TSheet* sheet) { sheet_ = sheet; }

  TDataValidation& Add();
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  // Raises "List index out of bounds (%d)" past the end.
  TDataValidation& Item(size_t index);
  const TDataValidation& Item(size_t index) const;
  TDataValidation& operator[](size_t index) { return Item(index); }
  void Delete(size_t index);
  void Clear();

  // The DVAL body: options, position of the input prompt, drop-down object, DV count.
  const Bytes& DvalBody() const { return dval_; }

  // Reading: the DVAL body, then its DV records (each added as a validation). ReadGroup checks
  // that as many DV records follow as the DVAL announces.
  void ReadDval(std::span<const uint8_t> body);
  void ReadDv(TRecordCursor& r);
  void ReadGroup(const TLogicalRecord& dval, std::span<const TLogicalRecord* const> dvs);

  // Writing: nothing when there are none; else the DVAL (its count set) and the DV records.
  void Write(TRecordSink& sink);
  // The DV body the model gives (the option word rebuilt when changed).
  Bytes DvBody(TDataValidation& v);

 private:
  TSheet* sheet_ = nullptr;
  Bytes dval_;
  std::vector<std::unique_ptr<TDataValidation>> items_;
};

// The sheet's validations (made on first use).
TDataValidations& Validations(TSheet& sheet);
// The sheet's validations when it has any part for them, else none.
TDataValidations* FindValidations(TSheet& sheet);

}  // namespace xls
