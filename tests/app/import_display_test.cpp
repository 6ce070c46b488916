// The import stores what the spreadsheet user saw of numbers and dates, and the cell's own text
// of text cells even when their format pads or decorates text.
#include <gtest/gtest.h>

#include <string>

#include "app/client_commands.h"
#include "client_fixture.h"
#include "platform/codec.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace app {
namespace {

using test::ClientCommandsTest;

// An XF with the number format text, added to the workbook.
int FormatXF(xls::TXLSWorkbook& wb, const std::u16string& format) {
  xls::TCellFormat* xf = wb.CellFormats().AddFormat();
  xf->SetNumberFormatText(format);
  return wb.CellFormats().Count() - 1;
}

TEST_F(ClientCommandsTest, ImportStoresTheDisplayedNumbersAndTheOwnTexts) {
  for (const bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904 date system" : "1900 date system");
    xls::TXLSWorkbook wb;
    wb.SetDate1904(date1904);
    xls::TSheet& s = wb.Sheets()[0];
    for (int c = 0; c < 21; ++c)
      s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
    const std::u16string company = date1904 ? u"Mac Trading" : u"Acme";
    // Text cells in formats whose text section pads or decorates: the text is stored as it is.
    s.AddTextCell(2, 1, FormatXF(wb, u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"), company);
    s.AddTextCell(3, 1, FormatXF(wb, u"0;-0;0;\"Area: \"@"), u"上海");
    // Numbers and dates as displayed, in the workbook's date system.
    s.AddFloatCell(6, 1, FormatXF(wb, u"000000"), 2001);
    const double march5 = date1904 ? 43894 : 45356;  // 2024-03-05
    s.AddFloatCell(19, 1, FormatXF(wb, u"yyyy-mm-dd"), march5 + 0.6784722222);
    s.AddFloatCell(10, 1, FormatXF(wb, u"h:mm"), 0.6784722222);
    s.AddFloatCell(11, 1, FormatXF(wb, u"# ?/?"), 1.5);
    s.AddFloatCell(20, 1, FormatXF(wb, u"[$$-409]#,##0.00"), 56.31);
    const std::string path = exe_.Dir() + (date1904 ? "mac.xls" : "pc.xls");
    wb.Filename = xls::Utf8ToUtf16(path);
    wb.WriteFile();

    ASSERT_EQ(Import(dm_, nullptr, path, "张伟", xls::TLocaleSettings::English()).result,
              TCommandResult::Done);
    const std::string name = xls::Utf16ToUtf8(company);
    EXPECT_EQ(Count("cCompany='" + name + "'"), 1);
    EXPECT_EQ(Field("cArea", name), "上海");
    EXPECT_EQ(Field("cZip", name), "002001");
    EXPECT_EQ(Field("cInfo", name), "2024-03-05");
    EXPECT_EQ(Field("cTel", name), "16:17");
    EXPECT_EQ(Field("cFax", name), "1 1/2");
    EXPECT_EQ(Field("cBeizhu", name), "$56.31");
  }
}

}  // namespace
}  // namespace app
