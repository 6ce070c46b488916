// The code page of a BIFF2-5 write: every text of the workbook must fit it, or the write fails
// naming the first text that does not. No character is ever turned into "?" silently.

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/code_page_record.h"
#include "biff/xls_writer.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/number_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_fonts.h"
#include "workbook/xls_utils.h"
#include "workbook/xls_workbook.h"

namespace xls {

namespace {

// Tried in this order when neither the caller nor the file read names a code page (after the
// system's code page when it is one of them): Western first, then the East Asian ones (which also
// hold Greek and Cyrillic letters), then the other Windows code pages.
constexpr int kCandidateCodePages[] = {1252, 932,  936,  949,  950,  1250, 1251,
                                       1253, 1254, 1255, 1256, 1257, 1258, 874};

// The code page a workbook's CODEPAGE record names; 0 for UTF-16 or none.
int StoredCodePage(const TRecordStorageGlobals& globals) {
  for (int i = 0; i < globals.Count(); ++i) {
    const TStoredRecord& r = globals.Items(i);
    if (r.RecID == BIFFRECID_CODEPAGE && r.Data.size() >= 2)
      return CodePageOfRecord(GetU16(r.Data.data()));
  }
  return 0;
}

// U+FFFD stands for bytes a file read held that its code page does not define: that text was lost
// on reading, and writing it as "?" loses nothing more.
constexpr char16_t kReplacementChar = 0xFFFD;

bool Fits(std::u16string_view text, int codePage) {
  bool ascii = true;
  for (char16_t c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return true;  // every Windows code page starts with ASCII
  std::u16string known(text);
  std::erase(known, kReplacementChar);
  try {
    return CodePageToUtf16(Utf16ToCodePage(known, codePage), codePage) == known;
  } catch (const EXLSError&) {
    return false;
  }
}

// Calls visit with each 8-bit text the write produces and a description of where it is, in file
// order of importance: sheet names, cells, headers and footers, fonts, number formats, the user
// name. Stops when visit returns false.
void VisitTexts(
    TXLSWorkbook& wb,
    const std::function<bool(std::u16string_view, const std::function<std::string()>&)>& visit) {
  TSheets& sheets = wb.Sheets();
  for (int i = 0; i < sheets.Count(); ++i) {
    const std::u16string& name = sheets[i].Name();
    if (!visit(name, [&] { return "the name of sheet " + Utf16ToUtf8(name); })) return;
  }
  for (int i = 0; i < sheets.Count(); ++i) {
    TSheet& sheet = sheets[i];
    TCellStorage& cells = sheet.Cells();
    cells.BeginIterate();
    while (TCell cell = cells.NextCell()) {
      const TCellKind kind = cell->CellKind();
      if (kind != ckString && kind != ckStringFormula) continue;
      const std::u16string text = kind == ckString ? cell.Text() : cell.StringResult();
      const int col = cell->Col(), row = cell->Row();
      if (!visit(text, [&] {
            return "the text of " + Utf16ToUtf8(sheet.Name()) + "!" +
                   Utf16ToUtf8(CellRefText(col, row));
          }))
        return;
    }
    const TPrintSettings& ps = sheet.PrintSettings();
    if (!visit(ps.Header, [&] { return "the header of " + Utf16ToUtf8(sheet.Name()); })) return;
    if (!visit(ps.Footer, [&] { return "the footer of " + Utf16ToUtf8(sheet.Name()); })) return;
  }
  TXFonts& fonts = wb.Fonts();
  for (int i = 0; i < fonts.Count(); ++i) {
    const std::u16string& name = fonts.FontAt(i)->Name;
    if (!visit(name, [&] { return "the font name " + Utf16ToUtf8(name); })) return;
  }
  const TNumberFormats& formats = wb.CellFormats().NumberFormats();
  for (int i = 1; i < formats.Count(); ++i) {
    if (formats.Items(i).UsageCount < 0) continue;
    const std::u16string& text = formats.Items(i).Text;
    if (!visit(text, [&] { return "the number format " + Utf16ToUtf8(text); })) return;
  }
  const std::u16string user = wb.UserName();
  visit(user, [&] { return std::string("the user name"); });
}

// The place of the first text that does not fit, or empty; count: how many texts fit before it.
std::string FirstMisfit(TXLSWorkbook& wb, int codePage, size_t& count) {
  std::string place;
  count = 0;
  VisitTexts(wb, [&](std::u16string_view text, const std::function<std::string()>& where) {
    if (Fits(text, codePage)) {
      ++count;
      return true;
    }
    place = where();
    return false;
  });
  return place;
}

}  // namespace

int TXLSWriter::ChooseCodePage() {
  TXLSWorkbook& wb = Workbook;
  // The caller's choice, else the one the CODEPAGE record names: as read from an 8-bit file, or
  // as set by the program (a BIFF8 file's CODEPAGE says nothing about 8-bit texts).
  int chosen = wb.WriteCodePage;
  if (chosen <= 0 && ReadVersion < xvExcel97) chosen = StoredCodePage(wb.Globals());
  size_t count = 0;
  if (chosen > 0) {
    const std::string place = FirstMisfit(wb, chosen, count);
    if (!place.empty())
      Raise(Format("Can not write %s in code page %d: a character has no place there",
                   place.c_str(), chosen));
    return chosen;
  }
  // The first code page that holds every text; when none does, the one that holds the most
  // texts in order names the first text that does not fit.
  // The workbook's default code page goes first when it is one of them.
  std::vector<int> candidates;
  const int system = wb.DefaultCodePage();
  if (std::find(std::begin(kCandidateCodePages), std::end(kCandidateCodePages), system) !=
      std::end(kCandidateCodePages))
    candidates.push_back(system);
  for (int cp : kCandidateCodePages)
    if (cp != system) candidates.push_back(cp);
  size_t best = 0;
  int bestCodePage = candidates[0];
  std::string bestPlace;
  for (int cp : candidates) {
    const std::string place = FirstMisfit(wb, cp, count);
    if (place.empty()) return cp;
    if (count > best || bestPlace.empty()) {
      best = count;
      bestCodePage = cp;
      bestPlace = place;
    }
  }
  Raise(Format("Can not write %s: no code page holds every text (code page %d stops there)",
               bestPlace.c_str(), bestCodePage));
}

}  // namespace xls
