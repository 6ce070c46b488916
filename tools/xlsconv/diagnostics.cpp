// xlsconv's failures, file kinds, read-error causes and engine warnings.
#include "xlsconv/diagnostics.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "biff/biff_recs.h"
#include "extras/extras_records.h"
#include "platform/codec.h"
#include "platform/message_handler.h"

namespace xlsconv {

namespace {

// The bytes every file of a kind starts with.
constexpr uint8_t kZipMagic[] = {'P', 'K', 0x03, 0x04};
// Compared against the first eight bytes of a file, after the ZIP signature has been tried.
constexpr uint8_t kCompoundMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// How much of a file decides whether it is text.
constexpr size_t kSniffSize = 4096;

// True only when data is at least as long as magic and begins with exactly its bytes. A head
// shorter than the signature never matches, so a three-byte file can not pass as ZIP.
bool StartsWith(std::span<const uint8_t> data, std::span<const uint8_t> magic) {
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

// Names of record kinds: those the engine names (biff_recs.h) and others often kept raw.
struct TRecordName {
  uint16_t Id;
  const char* Name;
};
// RecordName searches this table in order and returns the first match. Several ids for different
// BIFF versions share one name (FORMULA, XF, NAME, FONT and others), which Flush then prints once.
constexpr TRecordName kRecordNames[] = {
    {xls::BIFFRECID_DIMENSIONS_20, "DIMENSIONS"},
    {xls::BIFFRECID_FORMULA, "FORMULA"},
    {xls::BIFFRECID_EOF, "EOF"},
    {xls::BIFFRECID_CALCCOUNT, "CALCCOUNT"},
    {xls::BIFFRECID_CALCMODE, "CALCMODE"},
    {xls::BIFFRECID_PRECISION, "PRECISION"},
    {xls::BIFFRECID_REFMODE, "REFMODE"},
    {xls::BIFFRECID_DELTA, "DELTA"},
    {xls::BIFFRECID_ITERATION, "ITERATION"},
    {xls::BIFFRECID_PROTECT, "PROTECT"},
    {xls::BIFFRECID_PASSWORD, "PASSWORD"},
    {xls::BIFFRECID_HEADER, "HEADER"},
    {xls::BIFFRECID_FOOTER, "FOOTER"},
    {xls::BIFFRECID_EXTERNCOUNT, "EXTERNCOUNT"},
    {xls::BIFFRECID_EXTERNSHEET, "EXTERNSHEET"},
    {xls::BIFFRECID_NAME, "NAME"},
    {xls::BIFFRECID_WINDOWPROTECT, "WINDOWPROTECT"},
    {xls::BIFFRECID_VERTICALPAGEBREAKS, "VERTICALPAGEBREAKS"},
    {xls::BIFFRECID_HORIZONTALPAGEBREAKS, "HORIZONTALPAGEBREAKS"},
    {xls::BIFFRECID_NOTE, "NOTE"},
    {xls::BIFFRECID_SELECTION, "SELECTION"},
    {xls::BIFFRECID_DATE1904, "DATE1904"},
    {xls::BIFFRECID_EXTERNNAME, "EXTERNNAME"},
    {xls::BIFFRECID_LEFTMARGIN, "LEFTMARGIN"},
    {xls::BIFFRECID_RIGHTMARGIN, "RIGHTMARGIN"},
    {xls::BIFFRECID_TOPMARGIN, "TOPMARGIN"},
    {xls::BIFFRECID_BOTTOMMARGIN, "BOTTOMMARGIN"},
    {xls::BIFFRECID_PRINTHEADERS, "PRINTHEADERS"},
    {xls::BIFFRECID_PRINTGRIDLINES, "PRINTGRIDLINES"},
    {xls::BIFFRECID_FILEPASS, "FILEPASS"},
    {xls::BIFFRECID_FONT, "FONT"},
    {xls::BIFFRECID_CONTINUE, "CONTINUE"},
    {xls::BIFFRECID_WINDOW1, "WINDOW1"},
    {xls::BIFFRECID_BACKUP, "BACKUP"},
    {xls::BIFFRECID_PANE, "PANE"},
    {xls::BIFFRECID_CODEPAGE, "CODEPAGE"},
    {xls::BIFFRECID_PLS, "PLS"},
    {xls::BIFFRECID_DEFCOLWIDTH, "DEFCOLWIDTH"},
    {xls::BIFFRECID_XCT, "XCT"},
    {xls::BIFFRECID_CRN, "CRN"},
    {xls::BIFFRECID_WRITEACCESS, "WRITEACCESS"},
    {xls::BIFFRECID_OBJ, "OBJ"},
    {xls::BIFFRECID_SAVERECALC, "SAVERECALC"},
    {xls::BIFFRECID_COLINFO, "COLINFO"},
    {xls::BIFFRECID_RK, "RK"},
    {xls::BIFFRECID_GUTS, "GUTS"},
    {xls::BIFFRECID_WSBOOL, "WSBOOL"},
    {xls::BIFFRECID_GRIDSET, "GRIDSET"},
    {xls::BIFFRECID_HCENTER, "HCENTER"},
    {xls::BIFFRECID_VCENTER, "VCENTER"},
    {xls::BIFFRECID_BOUNDSHEET, "BOUNDSHEET"},
    {xls::BIFFRECID_COUNTRY, "COUNTRY"},
    {xls::BIFFRECID_HIDEOBJ, "HIDEOBJ"},
    {xls::BIFFRECID_PALETTE, "PALETTE"},
    {xls::BIFFRECID_FNGROUPCOUNT, "FNGROUPCOUNT"},
    {xls::BIFFRECID_SCL, "SCL"},
    {xls::BIFFRECID_SETUP, "SETUP"},
    {xls::BIFFRECID_SHRFMLA, "SHRFMLA"},
    {xls::BIFFRECID_MULRK, "MULRK"},
    {xls::BIFFRECID_MULBLANK, "MULBLANK"},
    {xls::BIFFRECID_OBJPROJ, "OBJPROJ"},
    {xls::BIFFRECID_RSTRING, "RSTRING"},
    {xls::BIFFRECID_DBCELL, "DBCELL"},
    {xls::BIFFRECID_BOOKBOOL, "BOOKBOOL"},
    {xls::BIFFRECID_XF, "XF"},
    {xls::BIFFRECID_INTERFACEHDR, "INTERFACEHDR"},
    {xls::BIFFRECID_INTERFACEEND, "INTERFACEEND"},
    {xls::BIFFRECID_MERGEDCELLS, "MERGEDCELLS"},
    {xls::BIFFRECID_MSODRAWINGGROUP, "MSODRAWINGGROUP"},
    {xls::BIFFRECID_MSODRAWING, "MSODRAWING"},
    {xls::BIFFRECID_MSODRAWINGSELECTION, "MSODRAWINGSELECTION"},
    {xls::BIFFRECID_SST, "SST"},
    {xls::BIFFRECID_LABELSST, "LABELSST"},
    {xls::BIFFRECID_EXTSST, "EXTSST"},
    {xls::BIFFRECID_TABID, "TABID"},
    {xls::BIFFRECID_USESELFS, "USESELFS"},
    {xls::BIFFRECID_DSF, "DSF"},
    {xls::BIFFRECID_USERBVIEW, "USERBVIEW"},
    {xls::BIFFRECID_USERSVIEWBEGIN, "USERSVIEWBEGIN"},
    {xls::BIFFRECID_USERSVIEWEND, "USERSVIEWEND"},
    {xls::BIFFRECID_SUPBOOK, "SUPBOOK"},
    {xls::BIFFRECID_PROT4REV, "PROT4REV"},
    {xls::BIFFRECID_CONDFMT, "CONDFMT"},
    {xls::BIFFRECID_CF, "CF"},
    {xls::BIFFRECID_DVAL, "DVAL"},
    {xls::BIFFRECID_TXO, "TXO"},
    {xls::BIFFRECID_REFRESHALL, "REFRESHALL"},
    {xls::BIFFRECID_HLINK, "HLINK"},
    {xls::BIFFRECID_PROT4REVPASS, "PROT4REVPASS"},
    {xls::BIFFRECID_DV, "DV"},
    {xls::BIFFRECID_EXCEL9FILE, "EXCEL9FILE"},
    {xls::BIFFRECID_RECALCID, "RECALCID"},
    {xls::BIFFRECID_DIMENSIONS, "DIMENSIONS"},
    {xls::BIFFRECID_BLANK, "BLANK"},
    {xls::BIFFRECID_NUMBER, "NUMBER"},
    {xls::BIFFRECID_LABEL, "LABEL"},
    {xls::BIFFRECID_BOOLERR, "BOOLERR"},
    {xls::BIFFRECID_FORMULA_30, "FORMULA"},
    {xls::BIFFRECID_STRING, "STRING"},
    {xls::BIFFRECID_ROW, "ROW"},
    {xls::BIFFRECID_INDEX, "INDEX"},
    {xls::BIFFRECID_NAME_30, "NAME"},
    {xls::BIFFRECID_ARRAY, "ARRAY"},
    {xls::BIFFRECID_EXTERNNAME_30, "EXTERNNAME"},
    {xls::BIFFRECID_DEFAULTROWHEIGHT, "DEFAULTROWHEIGHT"},
    {xls::BIFFRECID_FONT_30, "FONT"},
    {xls::BIFFRECID_WINDOW2, "WINDOW2"},
    {xls::BIFFRECID_XF_30, "XF"},
    {xls::BIFFRECID_RK_30, "RK"},
    {xls::BIFFRECID_STYLE, "STYLE"},
    {xls::BIFFRECID_STYLEEXT, "STYLEEXT"},
    {xls::BIFFRECID_NAMEPUBLISH, "NAMEPUBLISH"},
    {xls::BIFFRECID_NAMECMT, "NAMECMT"},
    {xls::BIFFRECID_NAMEFNGRP12, "NAMEFNGRP12"},
    {xls::BIFFRECID_FORMULA_40, "FORMULA"},
    {xls::BIFFRECID_FORMAT, "FORMAT"},
    {xls::BIFFRECID_XF_40, "XF"},
    {xls::BIFFRECID_SHRFMLA_40, "SHRFMLA"},
    {xls::BIFFRECID_HLINKTOOLTIP, "HLINKTOOLTIP"},
    {xls::BIFFRECID_BOF, "BOF"},
    // Kept raw, not named by the engine.
    {0x0050, "DCON"},
    {0x0051, "DCONREF"},
    {0x0052, "DCONNAME"},
    {0x005E, "UNCALCED"},
    {0x0060, "TEMPLATE"},
    {0x0063, "OBJPROTECT"},
    {0x0090, "SORT"},
    {0x0099, "STANDARDWIDTH"},
    {0x009B, "FILTERMODE"},
    {0x009D, "AUTOFILTERINFO"},
    {0x009E, "AUTOFILTER"},
    {0x00AE, "SCENMAN"},
    {0x00AF, "SCENARIO"},
    {0x00B0, "SXVIEW"},
    {0x00B1, "SXVD"},
    {0x00B2, "SXVI"},
    {0x00B4, "SXIVD"},
    {0x00B5, "SXLI"},
    {0x00B6, "SXPI"},
    {0x00BF, "TOOLBARHDR"},
    {0x00C0, "TOOLBAREND"},
    {0x00C1, "MMS"},
    {0x00C2, "ADDMENU"},
    {0x00C3, "DELMENU"},
    {0x00C5, "SXDI"},
    {0x00C6, "SXDB"},
    {0x00CD, "SXSTRING"},
    {0x00D5, "SXIDSTM"},
    {0x00DD, "SCENPROTECT"},
    {0x00DE, "OLESIZE"},
    {0x00E3, "SXVS"},
    {0x00F1, "SXEX"},
    {0x0100, "SXVDEX"},
    {0x01B5, "DCONBIN"},
    {0x01BA, "CODENAME"},
    {0x0862, "SHEETEXT"},
    {0x0863, "BOOKEXT"},
    {0x0867, "FEATHEADR"},
    {0x0868, "FEAT"},
    {0x087D, "XFEXT"},
    {0x088C, "COMPAT12"},
    {0x088E, "TABLESTYLES"},
    {0x0896, "THEME"},
    {0x089A, "MTRSETTINGS"},
    {0x089B, "COMPRESSPICTURES"},
    {0x08A3, "FORCEFULLCALCULATION"},
};

// The engine's warning for each record kind left out of a write in another layout.
constexpr char kLeftOutPrefix[] = "Records 0x";
// OnMessage treats a message as a left-out warning only when this text follows the prefix plus
// exactly four characters. A message of any other shape is printed as it is.
constexpr char kLeftOutMiddle[] = " are left out: ";

}  // namespace

// Formats the magnitude's digits, inserts a comma every three digits from the right, then prepends
// the sign. For example, -1234567 gives "1234567", then commas go in at 4 and at 1, giving
// "-1,234,567". Numbers below 1000 come back unchanged.
std::string Thousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return n < 0 ? "-" + digits : digits;
}

// Each carriage return becomes a line end and trailing line ends are dropped, so the printed text
// ends in exactly one newline. The file part is left out when file is empty.
void PrintMessage(const std::string& file, const std::string& message) {
  std::string text = message;
  for (char& c : text)
    if (c == '\r') c = '\n';
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (file.empty())
    std::fprintf(stderr, "xlsconv: %s\n", text.c_str());
  else
    std::fprintf(stderr, "xlsconv: %s: %s\n", file.c_str(), text.c_str());
}

// Tests run in this order: empty, ZIP, compound, BIFF BOF, then text, so a signature always wins
// over the text test. Text means no control byte other than tab, LF, CR or form feed; bytes 0x80
// and above count as text.
TFileKind SniffBytes(std::span<const uint8_t> head) {
  if (head.empty()) return TFileKind::Empty;
  if (StartsWith(head, kZipMagic)) return TFileKind::Zip;
  if (StartsWith(head, kCompoundMagic)) return TFileKind::Compound;
  // A BIFF2-4 stream starts with its BOF record: 09 00, 09 02 or 09 04 (and BIFF5+ 09 08).
  if (head.size() >= 4 && head[0] == 0x09 &&
      (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04 || head[1] == 0x08))
    return TFileKind::Biff;
  // Only the first kSniffSize bytes are looked at, even when head is longer.
  for (size_t i = 0; i < std::min(head.size(), kSniffSize); ++i) {
    const uint8_t c = head[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return TFileKind::Other;
  }
  return TFileKind::Text;
}

// stat decides Missing, Directory and Special before any open. A regular file is opened and up to
// kSniffSize bytes are read; a file with no bytes becomes Empty in SniffBytes. errorText may be
// null, and it is set only on a stat or open failure.
TFileKind SniffFile(const std::string& path, std::string* errorText) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errorText) *errorText = std::strerror(errno);
    // Only ENOENT counts as Missing; permission and every other stat failure count as Unreadable.
    return errno == ENOENT ? TFileKind::Missing : TFileKind::Unreadable;
  }
  if (S_ISDIR(st.st_mode)) return TFileKind::Directory;
  if (!S_ISREG(st.st_mode)) return TFileKind::Special;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errorText) *errorText = std::strerror(errno);
    return TFileKind::Unreadable;
  }
  uint8_t head[kSniffSize];
  // A short file or a read error leaves n below kSniffSize, and only the n bytes read decide the
  // kind.
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return SniffBytes(std::span<const uint8_t>(head, n));
}

// Turns each kind that can not be read as a workbook into a Fail with its exit code and a message
// saying why. The cases have no break statements. errorText appears only in the Missing and
// Unreadable message.
void CheckWorkbookKind(const std::string& file, TFileKind kind, const std::string& errorText) {
  switch (kind) {
    case TFileKind::Missing:
    case TFileKind::Unreadable:
      Fail(kExitInput, file, "can not read it: " + errorText);
    case TFileKind::Directory:
      Fail(kExitNotWorkbook, file, "is a directory, not a workbook");
    case TFileKind::Special:
      Fail(kExitInput, file,
           "is not a regular file: give - as the input and send the workbook to standard input");
    case TFileKind::Empty:
      Fail(kExitNotWorkbook, file, "is empty, not a workbook");
    case TFileKind::Zip:
      Fail(kExitNotWorkbook, file,
           "is a ZIP file (.xlsx, .xlsm, .ods ...): .xlsx is not supported: save it as Excel "
           "97-2003 (.xls)");
    case TFileKind::Text:
      Fail(kExitNotWorkbook, file,
           "is a text file, not a workbook (CSV input needs a name ending in .csv)");
    case TFileKind::Other:
      Fail(kExitNotWorkbook, file, "is not an Excel workbook");
    case TFileKind::Compound:
    case TFileKind::Biff:
      // Compound and Biff are the only kinds that return normally; whether the content really is a
      // workbook is decided later, when it is read.
      return;
  }
}

// Maps a read error to an exit code by searching its message for texts in this order: missing
// password, invalid password, unknown encryption, not a workbook. Any other message is reported as
// damage, with the message appended. The order decides the outcome when a message holds more than
// one of these texts.
void FailRead(const std::string& file, TFileKind kind, const std::string& message,
              bool passwordGiven) {
  auto has = [&](const char* text) { return message.find(text) != std::string::npos; };
  if (has("Password required") || has("Password is missing"))
    Fail(kExitEncrypted, file, "is encrypted: use --password to open it");
  // When no password was given, the text asks for --password, but the exit code is still
  // kExitWrongPassword.
  if (has("Invalid password"))
    Fail(kExitWrongPassword, file,
         passwordGiven ? "the password given does not open it (wrong password)"
                       : "is encrypted: use --password to open it");
  if (has("unknown type of encryption"))
    Fail(kExitEncrypted, file, "is encrypted in a way xlsconv can not decrypt");
  if (has("not a Excel Workbook") || has("Not a compound file")) {
    // The sniffed kind sharpens the message: only a compound file is described as a document
    // without a workbook stream.
    if (kind == TFileKind::Compound)
      Fail(kExitNotWorkbook, file,
           "is a compound file without a workbook stream (another Office document?), not a "
           "workbook");
    Fail(kExitNotWorkbook, file, "is not an Excel workbook");
  }
  Fail(kExitDamaged, file, "is damaged: " + message);
}

// Returns the table's name, or else "record 0x" followed by four upper-case hex digits; for
// example, 0x1234 gives "record 0x1234".
std::string RecordName(uint16_t id) {
  for (const TRecordName& r : kRecordNames)
    if (r.Id == id) return r.Name;
  char text[32];
  std::snprintf(text, sizeof text, "record 0x%04X", static_cast<unsigned>(id));
  return text;
}

// A single instance, built on the first call and shared by every caller.
TWarnings& TWarnings::Instance() {
  static TWarnings warnings;
  return warnings;
}

// quiet_ is set before the handler is installed, so it already applies to the first message. The
// handler captures this, which stays valid because the instance is a static.
void TWarnings::Install(bool quiet) {
  quiet_ = quiet;
  xls::SetMessageHandler([this](const std::u16string& text) { OnMessage(xls::Utf16ToUtf8(text)); });
}

// Prints right away under the current file, unless quiet, bypassing the grouping of left-out
// warnings.
void TWarnings::Warn(const std::string& message) {
  if (!quiet_) PrintMessage(file_, message);
}

// A left-out warning is collected instead of printed: its four hex digits become an id in
// leftOut_. Consecutive ids with the same reason are printed later by Flush as one line. Any other
// message prints at once, ahead of any ids still being collected.
void TWarnings::OnMessage(const std::string& text) {
  if (quiet_) return;
  // "Records 0x00E1 are left out: they were read as ... and can not be written as ...".
  const size_t middle = text.find(kLeftOutMiddle);
  // middle must sit just after the prefix and four characters. For "Records 0x00E1 are left out:
  // ...", that is position 10 + 4 = 14.
  if (text.rfind(kLeftOutPrefix, 0) == 0 && middle == sizeof kLeftOutPrefix - 1 + 4) {
    const std::string hex = text.substr(sizeof kLeftOutPrefix - 1, 4);
    char* end = nullptr;
    const unsigned long id = std::strtoul(hex.c_str(), &end, 16);
    const std::string reason = text.substr(middle + sizeof kLeftOutMiddle - 1);
    // All four characters must parse as hex; otherwise the message is printed as it is.
    if (end == hex.c_str() + 4) {
      // A new reason first prints the ids collected under the old one, so each printed line
      // carries a single reason.
      if (!leftOut_.empty() && reason != leftOutReason_) Flush();
      leftOutReason_ = reason;
      leftOut_.push_back(static_cast<uint16_t>(id));
      return;
    }
  }
  PrintMessage(file_, text);
}

// Prints the collected ids as one line of distinct names, joined by ", " with " and " before the
// last one. For example, ids named A, B, A and C give "A, B and C records are left out: reason".
// Both fields are then cleared, so a second call prints nothing.
void TWarnings::Flush() {
  if (leftOut_.empty()) return;
  std::vector<std::string> names;
  for (uint16_t id : leftOut_) {
    std::string name = RecordName(id);
    // Ids that share a name are listed once, in the order each name first appeared.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  PrintMessage(file_, list + " records are left out: " + leftOutReason_);
  leftOut_.clear();
  leftOutReason_.clear();
}

}  // namespace xlsconv
