// Defined names (NAME records) and external references (SUPBOOK, EXTERNNAME, EXTERNSHEET, XCT,
// CRN) as the tables formula tokens point into. The codec hands each record's body to these tables
// as it reads it, and a BIFF8 write writes them: a name, SUPBOOK or external name read from a
// BIFF8 file and not changed since is written with the body it was read with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/name_records.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/record_cursor.h"
#include "workbook/excel_version.h"

namespace xls {

enum TBuiltInName : uint8_t {
  bnConsolidateArea = 0,
  bnAutoOpen,
  bnAutoClose,
  bnExtract,
  bnDatabase,
  bnCriteria,
  bnPrintArea,
  bnPrintTitles,
  bnRecorder,
  bnDataForm,
  bnAutoActivate,
  bnAutoDeactivate,
  bnSheetTitle,
  bnFilterDatabase,  // the autofilter's range ("_FilterDatabase", hidden)
  bnNone
};

// The text a formula shows for a built-in name ("Print_Area"); empty for bnNone.
std::u16string_view BuiltInNameText(TBuiltInName code);

// A string stored as a flags byte (1 = 16-bit characters) and its characters, read as text. The
// texts of BIFF5 records are kept as 16-bit characters (decoded with the code page on reading).
std::u16string FlaggedBytesText(std::span<const uint8_t> bytes);

class TInternalNames;

// Records that follow a NAME record and belong to it.
inline bool IsNameCompanion(uint16_t id) {
  return id == BIFFRECID_NAMEPUBLISH || id == BIFFRECID_NAMECMT || id == BIFFRECID_NAMEFNGRP12;
}

// Where the CONTINUE records of a record read in pieces start in its joined body: the offsets of
// the pieces after the first (none for a record of one piece).
std::vector<size_t> ContinueOffsets(std::span<const TRecordPiece> pieces);

// A body to write and where its CONTINUE records start in it (empty: one record).
struct TRecordPieces {
  Bytes Body;
  std::vector<size_t> Continues;
};

// A BIFF8 NAME, SUPBOOK or EXTERNNAME body whose strings are whole (as built, or read as one
// record) split into pieces of at most maxPiece bytes: between fields, or inside a string's
// characters with an option byte (their width) starting the next piece; a string's count, flags
// byte and first character stay together, and so do formula tokens (other readers take them
// across a CONTINUE only between tokens) unless they are longer than a piece. A body that fits,
// or of another record, is one piece.
TRecordPieces SplitRecordBody(uint16_t id, std::span<const uint8_t> body,
                              size_t maxPiece = static_cast<size_t>(kMaxRecordBody8));

// A record read from a file that belongs to a name (see IsNameCompanion), with the offsets of
// its CONTINUE records.
struct TNameCompanion {
  uint16_t Id = 0;
  Bytes Body;
  std::vector<size_t> Continues;
};

class TInternalName;
// A name's definition as text.
using TNameDecoder = std::function<std::u16string(const TInternalName&)>;
// Encodes a definition text into BIFF8 tokens; sets lastSheet to the encoder's last sheet index
// and extra to the values of its array constants.
using TNameEncoder = std::function<Bytes(std::u16string_view, int& lastSheet, Bytes& extra)>;

class TInternalName {
 public:
  uint16_t Options = 0;
  uint8_t Shortcut = 0;
  uint16_t Reserved = 0;
  uint16_t SheetIndex = 0;  // 0: the workbook; else the 1-based sheet the name belongs to
  Bytes NameBytes;          // flags byte and characters; 0x00 and the code for a built-in name
  Bytes DefinitionBytes;    // tokens in the layout of DefinitionVersion
  Bytes DefinitionExtra;    // the values of their array constants, stored after them
  TExcelVersion DefinitionVersion = xvExcel97;
  Bytes MenuText, Description, HelpTopic, StatusText;  // flags byte and characters, or empty
  bool ReadFromFile = false;
  int Id = 0;
  // The BIFF8 body read, written back while the name is unchanged; emptied by the setters.
  Bytes Raw;
  // Where the CONTINUE records read start in Raw: a body written back keeps its pieces.
  std::vector<size_t> RawContinues;
  // Records read right after the NAME that belong to it (comment, publishing, function group);
  // written after it.
  std::vector<TNameCompanion> Companions;

  static constexpr uint16_t kHidden = 0x0001;
  static constexpr uint16_t kFunction = 0x0002;
  static constexpr uint16_t kBuiltIn = 0x0020;

  // Empty for built-in names and for names of fewer than three characters.
  std::u16string Name() const;
  // Raises "Invalid name. Must be at least 3 characters" or "There is allready an area named".
  void SetName(std::u16string_view name);
  // The name a formula shows: the built-in name's text, or the stored characters.
  std::u16string DisplayName() const;
  bool Hidden() const { return Options & kHidden; }

  std::u16string Definition() const;
  // Raises "Name must be set before definition." and, for print titles, "Name definition must be
  // an area".
  void SetDefinition(std::u16string_view text);

  TBuiltInName BuiltInName() const;
  void SetBuiltInName(TBuiltInName code);

  // Corners of a 3-D area or 3-D cell definition (column words with their flag bits); otherwise
  // "Name is not of requested type.".
  int Col1() const;
  int Col2() const;
  int Row1() const;
  int Row2() const;

  // The BIFF8 NAME body (Raw while unchanged). The name and texts must be in the BIFF8 form.
  Bytes RecordBody() const;
  // The body with its pieces for a write: Raw with the pieces read, else split by
  // SplitRecordBody.
  TRecordPieces RecordPieces() const;

 private:
  friend class TInternalNames;

  uint16_t DefinitionWord(size_t areaOffset, size_t cellOffset) const;
  TInternalNames* owner_ = nullptr;
};

class TInternalNames {
 public:
  TInternalNames() = default;
  TInternalNames(const TInternalNames&) = delete;
  TInternalNames& operator=(const TInternalNames&) = delete;

  TNameDecoder Decoder;
  TNameEncoder Encoder;
  // The Windows code page of the 8-bit texts of BIFF5 and older NAME records (the workbook's).
  int CodePage = kCodePageWindowsLatin1;

  int Count() const { return static_cast<int>(items_.size()); }
  TInternalName& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
  const TInternalName& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
  // 0-based position of the name with this text (letter case ignored; built-in names by their
  // text), or -1.
  int Find(std::u16string_view text) const;
  // A new name called "Name" and a number not taken yet.
  TInternalName& Add();
  void Delete(int i);
  void Clear() { items_.clear(); }

  // A NAME record body: BIFF8 layout, the BIFF5/7 one (8-bit characters, no flags byte) or the
  // BIFF3/4 one (no sheet index and no optional texts). pieces: for a body joined from the record
  // and its CONTINUE records, where each piece starts (empty: one piece). Fields run on across
  // pieces; the characters of a BIFF8 string that reach a piece go on after its option byte.
  void AddFromRecord(std::span<const uint8_t> body, TExcelVersion version,
                     std::span<const TRecordPiece> pieces = {});
  // A record of the given id that belongs to the last name (see IsNameCompanion), written after
  // it; nothing without a name.
  void AddCompanion(uint16_t id, std::span<const uint8_t> body,
                    std::span<const TRecordPiece> pieces = {});
  // One NAME record per name that has a name or came from a file.
  void WriteRecords(TRecordSink& sink) const;

 private:
  TInternalName& Append();
  std::vector<std::unique_ptr<TInternalName>> items_;
};

struct TCRN {
  uint8_t LastCol = 0;
  uint8_t FirstCol = 0;
  uint16_t Row = 0;
  Bytes Values;
};

struct TSupBookSheet {
  Bytes Name;  // flags byte and characters
  std::vector<TCRN> Cached;
  Bytes Xct;  // the XCT body read before the cached cells (written back; made when empty)
};

struct TExtName {
  enum TKind { enName = 0, enDDE = 1, enOLE = 2 };
  uint16_t Options = 0;
  // OLE links: the storage identifier. A defined name of another workbook: its low word is the
  // 1-based sheet of that workbook the name belongs to (0: the workbook).
  uint32_t Storage = 0;
  Bytes Name;  // flags byte and characters
  Bytes Definition;
  Bytes Raw;  // the BIFF8 body read (a DDE link's cached values included), written back as is
  std::vector<size_t> RawContinues;  // where the CONTINUE records read start in Raw
  TKind Kind() const;
  Bytes RecordBody() const;
  TRecordPieces RecordPieces() const;  // as TInternalName::RecordPieces
  std::u16string Text() const { return FlaggedBytesText(Name); }
  // The 1-based sheet (of its SUPBOOK) a defined name belongs to; 0 for a workbook's name.
  int ScopeSheet() const { return Kind() == enName ? static_cast<int>(Storage & 0xFFFF) : 0; }
};

struct TSupBook {
  static constexpr uint16_t kInternal = 0x0401;
  static constexpr uint16_t kAddIn = 0x3A01;
  uint16_t SheetCount = 0;
  uint16_t Marker = 0;  // kInternal, kAddIn or 0
  Bytes FileName;       // flags byte and the encoded characters
  std::vector<TSupBookSheet> Sheets;
  std::vector<TExtName> Names;
  Bytes Raw;  // the BIFF8 body read, written back while the sheet count is unchanged
  std::vector<size_t> RawContinues;  // where the CONTINUE records read start in Raw
  bool Internal() const { return Marker == kInternal; }
  bool AddIn() const { return Marker == kAddIn; }
  // The decoded path up to its last separator, and the file name after it; for a DDE link the
  // application and topic as "App|Topic" in `file`.
  void FileText(std::u16string& path, std::u16string& file) const;
  std::u16string SheetName(int i) const;
  Bytes RecordBody() const;
  TRecordPieces RecordPieces() const;  // as TInternalName::RecordPieces
  // An external workbook's SUPBOOK for "path" + "file" with one sheet: the file name in the
  // encoded form (drive, UNC and directory characters), 16-bit characters.
  static TSupBook External(std::u16string_view path, std::u16string_view file,
                           std::u16string_view sheet);
};

struct TExtSheet {
  uint32_t SupBook = 0;
  uint16_t First = 0;
  uint16_t Last = 0;
};

class TExternalNames {
 public:
  std::vector<TSupBook> SupBooks;
  std::vector<TExtSheet> ExtSheets;
  bool ExternSheetRead = false;  // an EXTERNSHEET record was read (written back even if empty)
  // The Windows code page of the 8-bit texts of BIFF5 EXTERNSHEET and EXTERNNAME records (the
  // workbook's).
  int CodePage = kCodePageWindowsLatin1;

  void Clear();
  // BIFF8 records; pieces as for TInternalNames::AddFromRecord.
  void AddSupBook(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces = {});
  void AddExternName(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces = {});
  // Raises "Invalid sheet index in EXTSHEET" for an entry whose SUPBOOK index is not below the
  // number of SUPBOOKs read.
  // A SUPBOOK or EXTERNNAME that can not be read, kept in its place with its body (written back
  // as read): it names no file, sheet or name.
  void KeepDamagedSupBook(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces);
  void KeepDamagedExternName(std::span<const uint8_t> body, std::span<const TRecordPiece> pieces);
  void AddExternSheet(std::span<const uint8_t> body);
  // XCT: the CRNs that follow go to this sheet of the last SUPBOOK. Raises "No SUPBOOK for CRN"
  // and "Invalid SUPBOOK Sheet Index".
  void BeginCRNs(std::span<const uint8_t> body);
  void AddCRN(std::span<const uint8_t> body);

  // BIFF5/7: each EXTERNSHEET record is one entry (and one SUPBOOK of its own); EXTERNNAMEs
  // follow the entry they belong to.
  void AddExternSheet5(std::span<const uint8_t> body);
  void AddExternName5(std::span<const uint8_t> body);

  // The SUPBOOK of an EXTERNSHEET entry, or null.
  const TSupBook* BookOf(int refIndex) const;
  // This workbook's SUPBOOK (made, with the given sheet count, when there is none).
  int InternalBook(int sheetCount);

  // BIFF8: each SUPBOOK with its EXTERNNAMEs and cached cells (XCT, CRN), then the EXTERNSHEET
  // record when the table is not empty. The SUPBOOKs of this workbook first take sheetCount.
  void WriteRecords(TRecordSink& sink, int sheetCount);

 private:
  int crnSheet_ = -1;
};

}  // namespace xls
