// The hyperlinks of a sheet (its Hyperlinks) and their records: HLINK, and the HLINKTOOLTIP that
// follows a link with a screen tip. Hyperlinks exist in BIFF8 only. The paths a link holds are
// texts: they are never opened or resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/record_cursor.h"
#include "workbook/sheet.h"

namespace xls {

enum THyperlinkType : uint8_t { hltUnknown, hltURL, hltFile, hltUNC, hltWorkbook };

// Which target form a link writes.
inline constexpr uint8_t kMonikerNone = 0;
inline constexpr uint8_t kMonikerURL = 1;
inline constexpr uint8_t kMonikerFile = 2;
inline constexpr uint8_t kMonikerUNC = 3;
inline constexpr uint8_t kMonikerLocation = 4;  // a place in this workbook: the text mark only

// HLINK option flags.
inline constexpr uint32_t kHlinkHasMoniker = 0x0001;
inline constexpr uint32_t kHlinkAbsolute = 0x0002;
inline constexpr uint32_t kHlinkHasTextMark = 0x0008;
inline constexpr uint32_t kHlinkHasDescription = 0x0014;  // both bits
inline constexpr uint32_t kHlinkHasFrame = 0x0080;
inline constexpr uint32_t kHlinkUncPath = 0x0100;
// Bits that tell the other target forms apart from a moniker.
inline constexpr uint32_t kHlinkFormBits = 0x0060;

class THyperlinks;
class TXLSWorkbook;

class THyperlink {
 public:
  explicit THyperlink(THyperlinks* owner = nullptr) : owner_(owner) {}

  // The cells the link covers.
  uint16_t Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;

  THyperlinkType HyperlinkType() const { return type_; }
  uint8_t MonikerKind() const { return kind_; }
  // The HLINK option flags: as read, or for a changed link as it is written (those read with
  // the bits of its target form, description, frame and text mark set again).
  uint32_t Options() const;

  // URL, file path (with its leading "..\" steps), UNC path, or the place in this workbook.
  const std::u16string& Address() const { return address_; }
  // Sets the type from the text: "http://", "https://", "www.", "ftp://" or "mailto:" (any
  // case) a URL; two backslashes a UNC path; a text that encodes as a formula of the workbook (a
  // cell, a range, a name, a sheet's cell) a place in this workbook, whose text mark becomes "#"
  // and the address; anything else a file. The text mark is cleared first.
  void SetAddress(std::u16string_view address);
  const std::u16string& Description() const { return description_; }
  void SetDescription(std::u16string_view text);
  const std::u16string& TargetFrame() const { return frame_; }
  void SetTargetFrame(std::u16string_view text);
  // The place inside the target (after "#").
  const std::u16string& TextMark() const { return textMark_; }
  void SetTextMark(std::u16string_view text);
  const std::u16string& ToolTip() const { return toolTip_; }
  void SetToolTip(std::u16string_view text);

  // Set by the setters: the record is then built anew, its option flags computed again.
  bool Changed() const { return changed_; }
  // The HLINK body as read (with its pieces), written back while the link is unchanged; a link of
  // an unknown kind always writes it.
  const Bytes& Raw() const { return raw_; }

 private:
  friend THyperlink& ReadHyperlink(THyperlinks& links, std::span<const uint8_t> body,
                                   std::span<const TRecordPiece> pieces);
  friend void ReadLinkFields(THyperlinks& links, THyperlink& link, std::span<const uint8_t> body,
                             std::span<const TRecordPiece> pieces);
  friend void ReadHyperlinkToolTip(THyperlink& link, std::span<const uint8_t> body);
  friend void WriteHyperlinks(const THyperlinks& links, TRecordSink& sink, int codePage);

  THyperlinks* owner_;
  THyperlinkType type_ = hltUnknown;
  uint8_t kind_ = kMonikerNone;
  uint32_t options_ = 0;
  std::u16string address_, description_, frame_, textMark_, toolTip_;
  bool changed_ = false;
  Bytes raw_;
  std::vector<TRecordPiece> rawPieces_;
  Bytes rawToolTip_;
};

class THyperlinks : public TSheetPart {
 public:
  explicit THyperlinks(TSheet& sheet) : sheet_(sheet) {}

  // A new link at the end (no type until its address is set).
  THyperlink& Add();
  size_t Count() const { return items_.size(); }
  // Raises "List index out of bounds (%d)" past the end.
  THyperlink& Item(size_t index) const;
  THyperlink& operator[](size_t index) const { return Item(index); }
  void Delete(size_t index);
  void Clear() { items_.clear(); }
  TSheet& Sheet() const { return sheet_; }

 private:
  TSheet& sheet_;
  std::vector<std::unique_ptr<THyperlink>> items_;
};

// The code page of the 8-bit paths of file links: the workbook's code page of 8-bit texts, its
// default one when the file's CODEPAGE names UTF-16.
int HyperlinkCodePage(const TXLSWorkbook& workbook);

// The sheet's hyperlinks (made on first use).
THyperlinks& Hyperlinks(TSheet& sheet);
// The sheet's hyperlinks, or none when the sheet never had any made.
const THyperlinks* FindHyperlinks(const TSheet& sheet);

// A link read from an HLINK body (the joined body of a record and its CONTINUE records, with
// its pieces) appended to links. Every count and size is checked against the body: a damaged
// record raises.
THyperlink& ReadHyperlink(THyperlinks& links, std::span<const uint8_t> body,
                          std::span<const TRecordPiece> pieces = {});
// The screen tip of an HLINKTOOLTIP body.
void ReadHyperlinkToolTip(THyperlink& link, std::span<const uint8_t> body);
// Every link in order, each HLINK followed by its HLINKTOOLTIP when it has a tip. codePage: of
// the 8-bit path of a file link, which is left empty when a character of the path has no place
// in it (the 16-bit path is always written).
void WriteHyperlinks(const THyperlinks& links, TRecordSink& sink, int codePage);

}  // namespace xls
