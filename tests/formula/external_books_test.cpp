// Formulas set from text that name another workbook find the SUPBOOK that workbook already has,
// whichever separator and letter case the path is typed with, and other sheets of it join it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/byte_stream.h"
#include "platform/codec.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

struct TBook {
  std::string File;                 // path and file as the formulas show it
  std::vector<std::string> Sheets;  // the SUPBOOK's sheets
  bool operator==(const TBook&) const = default;
};

std::vector<TBook> Books(TXLSWorkbook& wb) {
  std::vector<TBook> out;
  for (const TSupBook& book : wb.Formulas().ExternalNames().SupBooks) {
    std::u16string path, file;
    book.FileText(path, file);
    TBook b{Utf16ToUtf8(path + file), {}};
    for (size_t s = 0; s < book.Sheets.size(); ++s)
      b.Sheets.push_back(Utf16ToUtf8(book.SheetName(static_cast<int>(s))));
    out.push_back(b);
  }
  return out;
}

TEST(ExternalBooksTest, OneSupBookPerWorkbookWhateverTheSeparators) {
  struct {
    const char* Formula;
    const char* Text;  // as the formula reads back
  } const kCases[] = {
      {"'/dir/[b.xls]Sheet1'!A1", "'\\dir\\[b.xls]Sheet1'!A1"},
      {"'\\dir\\[b.xls]Sheet1'!B2", "'\\dir\\[b.xls]Sheet1'!B2"},
      {"'/dir\\[B.XLS]Sheet1'!C3", "'\\dir\\[b.xls]Sheet1'!C3"},  // mixed, another case
      {"'\\dir/[b.xls]Sheet2'!D4", "'\\dir\\[b.xls]Sheet2'!D4"},  // another sheet joins it
      {"'C:/dir/[b.xls]Sheet1'!A1", "'C:\\dir\\[b.xls]Sheet1'!A1"},
      {"'c:\\DIR\\[b.xls]Sheet1'!A2", "'C:\\dir\\[b.xls]Sheet1'!A2"},
      {"'/other/[b.xls]Sheet1'!A1", "'\\other\\[b.xls]Sheet1'!A1"},
  };
  const std::vector<TBook> expected = {
      {"\\dir\\b.xls", {"Sheet1", "Sheet2"}},
      {"C:\\dir\\b.xls", {"Sheet1"}},
      {"\\other\\b.xls", {"Sheet1"}},
  };
  TXLSWorkbook wb;
  TSheet& sheet = wb.Sheets()[0];
  for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i)
    sheet.SetCellFormula(0, i, Utf8ToUtf16(kCases[i].Formula));
  EXPECT_EQ(Books(wb), expected);
  EXPECT_EQ(wb.Formulas().ExternalNames().ExtSheets.size(), 4u);

  TMemoryStream stream;
  wb.WriteStream(&stream);
  stream.Seek(0, soFromBeginning);
  TXLSWorkbook back;
  back.ReadStream(&stream);
  EXPECT_EQ(Books(back), expected);
  TSheet& first = back.Sheets()[0];
  for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i)
    EXPECT_EQ(Utf16ToUtf8(first.FormulaText(first.CellAt(0, i))), kCases[i].Text)
        << kCases[i].Formula;
}

}  // namespace
}  // namespace xls
