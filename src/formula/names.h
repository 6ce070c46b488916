// Defined names (NAME records) and external references (SUPBOOK, EXTERNNAME, EXTERNSHEET, XCT,
// CRN) as the tables formula tokens point into. The model is filled from the records kept among
// the workbook's globals; those records stay stored as they were read, so a read and write keeps
// them byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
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
  bnNone
};

// The text a formula shows for a built-in name ("Print_Area"); empty for bnNone.
std::u16string_view BuiltInNameText(TBuiltInName code);

// A string stored as a flags byte (1 = 16-bit characters) and its characters, read as text.
std::u16string FlaggedBytesText(std::span<const uint8_t> bytes);

class TInternalNames;

// Decodes a name's definition tokens: (version, tokens) to text.
using TNameDecoder = std::function<std::u16string(TExcelVersion, std::span<const uint8_t>)>;
// Encodes a definition text into BIFF8 tokens; sets lastSheet to the encoder's last sheet index.
using TNameEncoder = std::function<Bytes(std::u16string_view, int& lastSheet)>;

class TInternalName {
 public:
  uint16_t Options = 0;
  uint8_t Shortcut = 0;
  uint16_t Reserved = 0;
  uint16_t SheetIndex = 0;  // 0: the workbook; else the 1-based sheet the name belongs to
  Bytes NameBytes;          // flags byte and characters; 0x00 and the code for a built-in name
  Bytes DefinitionBytes;    // tokens in the layout of DefinitionVersion
  TExcelVersion DefinitionVersion = xvExcel97;
  Bytes MenuText, Description, HelpTopic, StatusText;  // flags byte and characters, or empty
  bool ReadFromFile = false;
  int Id = 0;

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

  // A NAME record body: BIFF8 layout, or the BIFF5/7 one (8-bit characters, no flags byte).
  void AddFromRecord(std::span<const uint8_t> body, TExcelVersion version);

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
};

struct TExtName {
  enum TKind { enName = 0, enDDE = 1, enOLE = 2 };
  uint16_t Options = 0;
  uint32_t Storage = 0;  // OLE links
  Bytes Name;            // flags byte and characters (BIFF5: 8-bit characters with a 0 flags byte)
  Bytes Definition;
  TKind Kind() const;
  std::u16string Text() const { return FlaggedBytesText(Name); }
};

struct TSupBook {
  static constexpr uint16_t kInternal = 0x0401;
  static constexpr uint16_t kAddIn = 0x3A01;
  uint16_t SheetCount = 0;
  uint16_t Marker = 0;  // kInternal, kAddIn or 0
  Bytes FileName;       // flags byte and the encoded characters
  std::vector<TSupBookSheet> Sheets;
  std::vector<TExtName> Names;
  bool Internal() const { return Marker == kInternal; }
  bool AddIn() const { return Marker == kAddIn; }
  // The decoded path up to its last separator, and the file name after it; for a DDE link the
  // application and topic as "App|Topic" in `file`.
  void FileText(std::u16string& path, std::u16string& file) const;
  std::u16string SheetName(int i) const;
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

  void Clear();
  // BIFF8 records.
  void AddSupBook(std::span<const uint8_t> body);
  void AddExternName(std::span<const uint8_t> body);
  // Raises "Invalid sheet index in EXTSHEET" for an entry whose SUPBOOK index is not below the
  // number of SUPBOOKs read.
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

 private:
  int crnSheet_ = -1;
};

}  // namespace xls
