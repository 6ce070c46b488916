/*
 * Ties an object to one entry of a TCellFormats list and keeps the list's usage counts right as
 * the object changes format. Each change edits a scratch copy of the current format. AssignFormat
 * then reuses an entry with the same body or appends one, and takes a use of it. Only after that
 * does it release the old entry, which deletes a user format whose count reaches zero. The Notify
 * variant reports any change of index or content to its listener.
 */
#include "workbook/formatted_object.h"

#include "workbook/format_properties.h"

namespace xls {

// The index passes through the list's ValidIndex before lookup, and the object takes a use of
// whichever format it ends on.
TFormattedObject::TFormattedObject(TCellFormats& formats, int xfIndex)
    : format_(formats.FormatAt(formats.ValidIndex(xfIndex))) {
  TakeUse(*format_);
}

TFormattedObject::TFormattedObject(TCellFormat& format) : format_(&format) {
  TakeUse(format);
}

TFormattedObject::~TFormattedObject() {
  ReleaseUse(*format_);
}

// Only user formats are counted, meaning those with an owner and an index at or past
// FirstUserFormat; built-in formats are shared without counting.
void TFormattedObject::TakeUse(TCellFormat& format) {
  if (format.Owner() && format.Index() >= format.Owner()->FirstUserFormat())
    format.SetUsageCount(format.UsageCount() + 1);
}

// It is noexcept because the destructor calls it. Because it deletes at zero, AssignFormat and
// SetXFIndex take the new use before releasing the old.
void TFormattedObject::ReleaseUse(TCellFormat& format) noexcept {
  TCellFormats* list = format.Owner();
  if (!list || format.Index() < list->FirstUserFormat()) return;
  format.SetUsageCount(format.UsageCount() - 1);
  if (format.UsageCount() <= 0) list->DeleteFormat(format.Index());
}

void TFormattedObject::AssignFormat(const TCellFormat& format) {
  if (&format == format_ || format.Body() == format_->Body()) return;
  const TXFBody body = format.Body();  // the source may be a list entry that is released below
  TCellFormats& list = Formats();
  TCellFormat* target;
  // An entry with the same body is reused rather than duplicated. A newly added entry is removed
  // again if copying the body throws.
  const int p = list.FindBody(body);
  if (p >= 0) {
    target = list.FormatAt(p);
    TakeUse(*target);
  } else {
    target = list.AddFormat();
    try {
      target->AssignBody(body);
    } catch (...) {
      list.DeleteFormat(target->Index());
      throw;
    }
    target->SetUsageCount(1);
  }
  TCellFormat* old = format_;
  format_ = target;
  ReleaseUse(*old);
}

void TFormattedObject::SetXFIndex(int index) {
  TCellFormats& list = Formats();
  TCellFormat* target = list.FormatAt(list.ValidIndex(index));
  if (target == format_) return;
  TakeUse(*target);
  TCellFormat* old = format_;
  format_ = target;
  ReleaseUse(*old);
}

void TFormattedObject::AssignFont(const TXFont& font) {
  TCellFormats& list = Formats();
  TXFonts& fonts = list.Fonts();
  // Fonts are never removed here: cell formats, rich-text runs and drawings refer to fonts by
  // number or by object, so a font whose count drops to 0 stays and can be found again.
  const int a = format_->FontIndex();
  // The old font loses a use only if it is a counted user font with uses left; Unique placeholders
  // and built-in fonts are left alone.
  if (TXFont* current = fonts.FindAt(a);
      current && !current->Unique && a >= fonts.FirstUserFont() && current->UsageCount > 0)
    --current->UsageCount;
  int b = fonts.FindFont(font);
  if (b < 0) {
    TXFont* added = fonts.AddFont();
    added->Assign(font);
    added->UsageCount = 1;
    b = added->Index();
  } else {
    ++fonts.FontAt(b)->UsageCount;
  }
  // The font index change goes through AssignFormat, so the format entry is shared or added like
  // any other edit.
  TCellFormat scratch(&list);
  scratch.Assign(*format_);
  scratch.SetFontIndex(b);
  AssignFormat(scratch);
}

const TXFont& TFormattedObject::CurrentFont() const {
  static const TXFont kDefaultFont;
  const TXFont* f = format_->Font();
  return f ? *f : kDefaultFont;
}

template <class Apply>
void TFormattedObject::ChangeFormat(Apply apply) {
  TCellFormat scratch(format_->Owner());
  scratch.Assign(*format_);
  apply(scratch);
  AssignFormat(scratch);
}

template <class Apply>
void TFormattedObject::ChangeFont(Apply apply) {
  const TXFont& current = CurrentFont();
  TXFont scratch;
  scratch.Assign(current);
  apply(scratch);
  // When the format has no font, CurrentFont returns a default, and the font is assigned even if
  // unchanged so that the format gets a real font entry.
  if (format_->Font() && scratch.Equals(current)) return;  // FindFont would give this font
  AssignFont(scratch);
}

#define XLS_FORMAT_SETTER(Name, Type)                      \
  void TFormattedObject::Set##Name(Type v) {               \
    if (Name() == v) return;                               \
    ChangeFormat([&](TCellFormat& f) { f.Set##Name(v); }); \
  }

XLS_CELL_FORMAT_PROPERTIES(XLS_FORMAT_SETTER)
#undef XLS_FORMAT_SETTER

void TFormattedObject::SetNumberFormat(const std::u16string& v) {
  if (NumberFormat() == v) return;
  ChangeFormat([&](TCellFormat& f) { f.SetNumberFormatText(v); });
}

#define XLS_FONT_SETTER(Name, Type, Apply)    \
  void TFormattedObject::Set##Name(Type v) {  \
    if (Name() == v) return;                  \
    ChangeFont([&](TXFont& font) { Apply; }); \
  }

XLS_FONT_PROPERTIES(XLS_FONT_SETTER)
#undef XLS_FONT_SETTER

// ---------------------------------------------------------------------------------------------
// TFormattedObjectNotify

template <class Change>
void TFormattedObjectNotify::Notifying(Change change) {
  const int before = XFIndex();
  const TXFBody body = CellFormat().Body();
  change();
  // A user format may be removed and a new one appended at the same position, so the content is
  // compared as well as the index.
  if (onFormatChange_ && (XFIndex() != before || CellFormat().Body() != body))
    onFormatChange_->OnFormatChange(*this, CellFormat(), NotifyNumber());
}

#define XLS_NOTIFY_SETTER(Name, Type)                   \
  void TFormattedObjectNotify::Set##Name(Type v) {      \
    Notifying([&] { TFormattedObject::Set##Name(v); }); \
  }

// Font setters drop their Apply argument here, because the base setter already applies it.
#define XLS_NOTIFY_FONT_SETTER(Name, Type, Apply) XLS_NOTIFY_SETTER(Name, Type)
XLS_CELL_FORMAT_PROPERTIES(XLS_NOTIFY_SETTER)
XLS_NOTIFY_SETTER(NumberFormat, const std::u16string&)
XLS_FONT_PROPERTIES(XLS_NOTIFY_FONT_SETTER)
#undef XLS_NOTIFY_FONT_SETTER
#undef XLS_NOTIFY_SETTER

}  // namespace xls
