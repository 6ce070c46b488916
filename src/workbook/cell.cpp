/*
 * Converts cell errors between file codes, enum values and texts, and implements TCell's reads and
 * changes of a stored cell in place. Each value accessor first checks the kind through Expect,
 * then reads the slot's payload or the storage's tables of doubles, string entries and formula
 * records. Formula bytes sit in one buffer of tokens, extra data and array body, in that order.
 * Format and font setters change a copy of the current format or font and hand it to AssignFormat
 * or AssignFont, which share an equal entry when one exists and keep use counts through TakeXF and
 * ReleaseXF.
 */
#include "workbook/cell.h"

#include "workbook/format_properties.h"

#include <cstring>

#include "platform/error.h"
#include "workbook/cell_storage.h"
#include "workbook/sst2.h"

namespace xls {

namespace {

constexpr uint8_t kErrorCodes[] = {0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};  // ceNull..ceNA
constexpr std::u16string_view kErrorTexts[] = {u"[int] No error value",
                                               u"#NULL!",
                                               u"#DIV/0!",
                                               u"#VALUE!",
                                               u"#REF!",
                                               u"#NAME?",
                                               u"#NUM!",
                                               u"#N/A"};
constexpr uint8_t kErrorCodeNA = 0x2A;

}  // namespace

TCellError CellErrorFromCode(uint8_t code) {
  // The code at table position i gives enum value i + 1, since ceNone holds 0. An unknown code
  // gives ceNone.
  for (int i = 0; i < 7; ++i)
    if (kErrorCodes[i] == code) return static_cast<TCellError>(i + 1);
  return ceNone;
}

uint8_t CellErrorToCode(TCellError error) {
  // Enum value e takes the code at position e - 1; ceNone, ceNA and any larger value give
  // kErrorCodeNA.
  if (error >= ceNull && error <= ceNum) return kErrorCodes[error - 1];
  return kErrorCodeNA;
}

std::u16string_view CellErrorText(TCellError error) {
  // The text table is indexed by the enum itself, ceNone included. Values past ceNA fall back to
  // the ceNone text.
  return error <= ceNA ? kErrorTexts[error] : kErrorTexts[ceNone];
}

// ---------------------------------------------------------------------------------------------
// Kind and values

TCellSlot& TCell::Expect(TCellKind kind) const {
  // A default handle has no slot, so every accessor going through Expect raises instead of
  // dereferencing null.
  if (!slot_) Raise("No cell");
  const TCellKind k = CellKind();
  // ckNone stands for any formula kind, so accessors such as Tokens accept all five formula kinds.
  if (kind == ckNone ? !IsFormulaKind(k) : k != kind)
    Raise(Format("The cell at column %d, row %d is of kind %d", Col(), Row(), int(k)));
  return *slot_;
}

double TCell::FloatValue() const {
  return storage_->Number(Expect(ckFloat));
}

uint8_t TCell::BoolValue() const {
  return static_cast<uint8_t>(Expect(ckBoolean).Payload);
}

TCellError TCell::ErrorValue() const {
  return static_cast<TCellError>(Expect(ckError).Payload);
}

TSSTEntry* TCell::Entry() const {
  return storage_->StringEntry(Expect(ckString).Payload);
}

std::u16string TCell::Text() const {
  const TSSTEntry* entry = Entry();
  // When the entry is missing, the text is empty.
  return entry ? TSST2::GetText(*entry) : u"";
}

std::span<const uint8_t> TCell::Tokens() const {
  // Tokens come first in the formula buffer, followed by extra data and then the ARRAY body; each
  // span below is a slice at those offsets.
  const auto& f = storage_->Formula(Expect(ckNone));
  return {f.Bytes.get(), f.TokenLength};
}

std::span<const uint8_t> TCell::ExtraData() const {
  const auto& f = storage_->Formula(Expect(ckNone));
  return {f.Bytes.get() + f.TokenLength, f.ExtraLength};
}

std::span<const uint8_t> TCell::ArrayBody() const {
  const auto& f = storage_->Formula(Expect(ckArrayFormula));
  return {f.Bytes.get() + f.TokenLength + f.ExtraLength, f.ArrayLength};
}

void TCell::SetExtraData(std::span<const uint8_t> extra) {
  auto& f = storage_->Formula(Expect(ckNone));
  // Example: 10 token bytes, 4 old extra bytes, 6 array bytes and 3 new extra bytes give 19 bytes,
  // with the array body moving from offset 14 to 13.
  const size_t size = f.TokenLength + extra.size() + f.ArrayLength;
  if (size > UINT32_MAX) Raise("Formula too long");
  // A total of 0 leaves Bytes null, and each copy is skipped when its length is 0.
  std::unique_ptr<uint8_t[]> bytes(size ? new uint8_t[size] : nullptr);
  // The old buffer is read before the move below replaces it.
  const uint8_t* old = f.Bytes.get();
  if (f.TokenLength) std::memcpy(bytes.get(), old, f.TokenLength);
  if (!extra.empty()) std::memcpy(bytes.get() + f.TokenLength, extra.data(), extra.size());
  if (f.ArrayLength)
    std::memcpy(bytes.get() + f.TokenLength + extra.size(), old + f.TokenLength + f.ExtraLength,
                f.ArrayLength);
  f.Bytes = std::move(bytes);
  f.ExtraLength = static_cast<uint32_t>(extra.size());
}

double TCell::NumberResult() const {
  double v;
  // The double is copied out of the raw result bytes, with no typed or aligned access to them.
  std::memcpy(&v, storage_->Formula(Expect(ckNumberFormula)).Result, sizeof v);
  return v;
}

void TCell::SetNumberResult(double v) {
  std::memcpy(storage_->Formula(Expect(ckNumberFormula)).Result, &v, sizeof v);
}

const std::u16string& TCell::StringResult() const {
  return storage_->Formula(Expect(ckStringFormula)).Text;
}

void TCell::SetStringResult(std::u16string v) {
  storage_->Formula(Expect(ckStringFormula)).Text = std::move(v);
}

uint8_t TCell::BoolResult() const {
  // Boolean and error results are kept in the first result byte.
  return storage_->Formula(Expect(ckBooleanFormula)).Result[0];
}

void TCell::SetBoolResult(uint8_t v) {
  storage_->Formula(Expect(ckBooleanFormula)).Result[0] = v;
}

TCellError TCell::ErrorResult() const {
  return static_cast<TCellError>(storage_->Formula(Expect(ckErrorFormula)).Result[0]);
}

void TCell::SetErrorResult(TCellError v) {
  storage_->Formula(Expect(ckErrorFormula)).Result[0] = v;
}

std::span<const uint8_t, kFormulaResultSize> TCell::ArrayResult() const {
  return std::span<const uint8_t, kFormulaResultSize>(
      storage_->Formula(Expect(ckArrayFormula)).Result, kFormulaResultSize);
}

void TCell::SetArrayResult(std::span<const uint8_t, kFormulaResultSize> result) {
  std::memcpy(storage_->Formula(Expect(ckArrayFormula)).Result, result.data(), kFormulaResultSize);
}

const std::u16string& TCell::ResultText() const {
  return storage_->Formula(Expect(ckArrayFormula)).Text;
}

void TCell::SetResultText(std::u16string v) {
  storage_->Formula(Expect(ckArrayFormula)).Text = std::move(v);
}

// ---------------------------------------------------------------------------------------------
// Format

TCellFormats& TCell::Formats() const {
  return storage_->Formats();
}

const TCellFormat& TCell::CellFormat() const {
  return *Formats().FormatAt(slot_->XF);
}

void TCell::SetXFIndex(int index) {
  TCellFormats& list = Formats();
  const int target = list.ValidIndex(index);
  // When the cell already uses that index, nothing changes and no count moves.
  if (target == slot_->XF) return;
  // The check comes before TakeXF, so a failure leaves the counts as they were.
  if (target > kMaxCellXF) Raise("Too many cell formats");
  // The new use is counted and the slot changed before the old use is released, so a renumbering
  // on release finds this cell already on its new index.
  storage_->TakeXF(target);
  const int old = slot_->XF;
  slot_->XF = static_cast<uint16_t>(target);
  storage_->ReleaseXF(old);
}

void TCell::AssignFormat(const TCellFormat& format) {
  const TCellFormat& current = CellFormat();
  // For the same object or equal content, the cell keeps its XF and the counts stay unchanged.
  if (&format == &current || format.Body() == current.Body()) return;
  const TXFBody body = format.Body();  // the source may be a list entry that is released below
  TCellFormats& list = Formats();
  // An equal entry is shared. Otherwise a new one is appended, and its count of 1 is this cell's
  // use.
  int target = list.FindBody(body);
  if (target >= 0) {
    storage_->TakeXF(target);
  } else {
    TCellFormat* added = list.AddFormat();
    try {
      added->AssignBody(body);
    } catch (...) {
      // A failed copy removes the half-made entry, so the list gains no unused format.
      list.DeleteFormat(added->Index());
      throw;
    }
    added->SetUsageCount(1);
    target = added->Index();
  }
  if (target > kMaxCellXF) {
    // The use just taken or created is undone before raising.
    storage_->ReleaseXF(target);
    Raise("Too many cell formats");
  }
  const int old = slot_->XF;
  slot_->XF = static_cast<uint16_t>(target);
  storage_->ReleaseXF(old);  // deleting the old format renumbers this cell's XF too
}

void TCell::AssignFont(const TXFont& font) {
  TCellFormats& list = Formats();
  TXFonts& fonts = list.Fonts();
  // Fonts are never removed here: cell formats, rich-text runs and drawings refer to fonts by
  // number or by object, so a font whose count drops to 0 stays and can be found again.
  const int a = CellFormat().FontIndex();
  // The old font loses this cell's use only when it is shared, user-added and still counted.
  if (TXFont* current = fonts.FindAt(a);
      current && !current->Unique && a >= fonts.FirstUserFont() && current->UsageCount > 0)
    --current->UsageCount;
  // An equal font is reused with one more use; otherwise a font is appended with a count of 1.
  int b = fonts.FindFont(font);
  if (b < 0) {
    TXFont* added = fonts.AddFont();
    added->Assign(font);
    added->UsageCount = 1;
    b = added->Index();
  } else {
    ++fonts.FontAt(b)->UsageCount;
  }
  // The new font index goes into a copy of the current format, so AssignFormat can share or add a
  // format instead of changing one that other cells use.
  TCellFormat scratch(&list);
  scratch.Assign(CellFormat());
  scratch.SetFontIndex(b);
  AssignFormat(scratch);
}

const TXFont& TCell::CurrentFont() const {
  // Stands in for a format without a font, so the font getters need no null check.
  static const TXFont kDefaultFont;
  const TXFont* f = CellFormat().Font();
  return f ? *f : kDefaultFont;
}

template <class Apply>
void TCell::ChangeFormat(Apply apply) {
  TCellFormat scratch(&Formats());
  scratch.Assign(CellFormat());
  apply(scratch);
  AssignFormat(scratch);
}

template <class Apply>
void TCell::ChangeFont(Apply apply) {
  const TXFont& current = CurrentFont();
  TXFont scratch;
  scratch.Assign(current);
  apply(scratch);
  // An unchanged font on a format that has one is left alone, but a format without a font gets one
  // even when the values equal the default.
  if (CellFormat().Font() && scratch.Equals(current)) return;  // FindFont would give this font
  AssignFont(scratch);
}

// Each listed format property gets a setter that returns early on an equal value and otherwise
// changes a copy of the format.
#define XLS_CELL_FORMAT_SETTER(Name, Type)                 \
  void TCell::Set##Name(Type v) {                          \
    if (Name() == v) return;                               \
    ChangeFormat([&](TCellFormat& f) { f.Set##Name(v); }); \
  }

XLS_CELL_FORMAT_PROPERTIES(XLS_CELL_FORMAT_SETTER)
#undef XLS_CELL_FORMAT_SETTER

void TCell::SetNumberFormat(const std::u16string& v) {
  // The format's own setter for this text is SetNumberFormatText, so this setter is written out by
  // hand.
  if (NumberFormat() == v) return;
  ChangeFormat([&](TCellFormat& f) { f.SetNumberFormatText(v); });
}

// Apply is a statement that sets the property on font, a copy of the current font.
#define XLS_CELL_FONT_SETTER(Name, Type, Apply) \
  void TCell::Set##Name(Type v) {               \
    if (Name() == v) return;                    \
    ChangeFont([&](TXFont& font) { Apply; });   \
  }

XLS_FONT_PROPERTIES(XLS_CELL_FONT_SETTER)
#undef XLS_CELL_FONT_SETTER

}  // namespace xls
