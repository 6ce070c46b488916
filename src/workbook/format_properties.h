// The format properties that cells, columns and rows share, listed once: X(Name, Type) for those
// kept in the cell format, and X(Name, Type, how the font takes the value v) for those kept in
// its font. Each list is expanded where the setters are defined.
#pragma once

#define XLS_CELL_FORMAT_PROPERTIES(X)    \
  X(FillPatternBackColor, TExcelColor)   \
  X(FillPatternForeColor, TExcelColor)   \
  X(BorderBottomColor, TExcelColor)      \
  X(BorderBottomStyle, TCellBorderStyle) \
  X(BorderDiagColor, TExcelColor)        \
  X(BorderDiagLines, int)                \
  X(BorderDiagStyle, TCellBorderStyle)   \
  X(BorderLeftColor, TExcelColor)        \
  X(BorderLeftStyle, TCellBorderStyle)   \
  X(BorderRightColor, TExcelColor)       \
  X(BorderRightStyle, TCellBorderStyle)  \
  X(BorderTopColor, TExcelColor)         \
  X(BorderTopStyle, TCellBorderStyle)    \
  X(FormatOptions, TFormatOptions)       \
  X(Indent, int)                         \
  X(Protection, TCellProtections)        \
  X(Rotation, int)                       \
  X(VertAlignment, int)                  \
  X(FillPattern, TExcelFillPattern)

#define XLS_FONT_PROPERTIES(X)                                     \
  X(FontCharset, uint8_t, font.Charset = v)                        \
  X(FontColor, TExcelColor, font.Color = v)                        \
  X(FontFamily, uint8_t, font.Family = v)                          \
  X(FontName, const std::u16string&, font.Name = v)                \
  X(FontSize, int, font.SetSize(v))                                \
  X(FontSize20, int32_t, font.Size20 = v)                          \
  X(FontSubSuperScript, TXSubSuperscript, font.SubSuperScript = v) \
  X(FontUnderline, TXUnderline, font.Underline = v)                \
  X(FontStyle, TXFontStyles, font.Style = v)
