// FONT, FORMAT, XF, STYLE and PALETTE record bodies: decoding into the formatting tables and
// encoding them back, in the BIFF8, BIFF5 and BIFF4 forms. The codec frames the bodies into
// records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "workbook/cell_formats.h"
#include "workbook/excel_version.h"
#include "workbook/palette.h"

namespace xls {

// Appends a font from a FONT body; when the list then holds four fonts a placeholder is appended at
// position 4, so that list positions equal file font indexes.
// codePage: the Windows code page of the 8-bit texts of BIFF5 and older (names, format texts).
void ReadFontRecord(TXFonts& fonts, std::span<const uint8_t> body, TExcelVersion version,
                    int codePage);
Bytes FontRecordBody(const TXFont& font, TExcelVersion version, int codePage);
// One FONT body per list position except 4.
std::vector<Bytes> FontRecords(const TXFonts& fonts, TExcelVersion version, int codePage);

// Sets the text of the id (replacing an existing entry) with one use.
void ReadFormatRecord(TNumberFormats& formats, std::span<const uint8_t> body, TExcelVersion version,
                      int codePage);
Bytes FormatRecordBody(const TNumberFormat& format, TExcelVersion version, int codePage);
// One FORMAT body per entry from position 1 whose usage count is not negative.
std::vector<Bytes> FormatRecords(const TNumberFormats& formats, TExcelVersion version,
                                 int codePage);

// Loads an XF body of the version into a format: BIFF8 through LoadXF8, BIFF5 through LoadXF5,
// BIFF4, BIFF3 and BIFF2 through LoadXF4, LoadXF3 and LoadXF2 (number format id 0).
void LoadXFRecord(TCellFormat& format, std::span<const uint8_t> body, TExcelVersion version);
// Appends a cell format loaded from the body.
TCellFormat* ReadXFRecord(TCellFormats& formats, std::span<const uint8_t> body,
                          TExcelVersion version);
// A BIFF4 XF names its number format by the position of a FORMAT record, in this byte.
inline constexpr size_t kXF4NumberFormatOffset = 1;
// A BIFF2-4 XF names its number format by the position of a FORMAT record: that position, or -1
// for a body too short to hold it.
int OldXFNumberFormatPosition(std::span<const uint8_t> body, TExcelVersion version);
// The XF body of the version (BIFF8, BIFF5, else BIFF4), and one per cell format.
Bytes XFRecord(const TCellFormat& format, TExcelVersion version);
std::vector<Bytes> XFRecords(const TCellFormats& formats, TExcelVersion version);

// The six built-in styles when defaultStyles is set, else one STYLE body per entry of styles.
std::vector<Bytes> StyleRecords(const TStyles& styles, bool defaultStyles);

// Colours from index 8 upward into the palette; at most 57 are used.
void ReadPaletteRecord(TPalette& palette, std::span<const uint8_t> body);
// The palette's entries 8..63 (56 colours).
Bytes PaletteRecordBody(const TPalette& palette);

}  // namespace xls
