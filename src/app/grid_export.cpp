// DbGridSaveToExcel: a grid's columns and its dataset's rows written by the engine into a new
// workbook, which is then handed to the desktop for viewing.
#include <QAbstractItemModel>
#include <QDate>
#include <QHeaderView>
#include <QTableView>
#include <exception>
#include <memory>
#include <vector>

#include "app/client_commands.h"
#include "app/data_module.h"
#include "app/dialogs.h"
#include "app/logic.h"
#include "platform/codec.h"
#include "platform/locale_settings.h"
#include "workbook/xls_workbook.h"

namespace app {

namespace {

const char* const kGridFilter = "Excel文件(*.xls)|*.xls";
// Widths of columns A to G in characters of the default font.
constexpr int kColumnWidths[] = {20, 10, 25, 7, 7, 25, 20};
// The caption row's fill: the spreadsheet colour number 37 (pale blue), palette entry 37 + 7.
constexpr xls::TExcelColor kCaptionFill = xls::xcPaleSky;
constexpr int kCaptionCols = 7;  // A to G
constexpr int kNumberCol = 4;    // E
const char16_t* const kNumberFormat = u"#,###,###0.00";
constexpr int kDefaultXF = 15;
constexpr uint8_t kGb2312Charset = 134;

std::u16string U(const QString& s) {
  return s.toStdU16String();
}

// The numbers a dataset delivers as numbers become number cells; everything else is text.
bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TDataModule1::DbGridSaveToExcel(QTableView* grid, QAbstractItemModel* dataset,
                                     const std::string& defaultName) {
  QWidget* owner = grid ? grid->window() : nullptr;
  const std::string chosen = Dialogs().SaveFileName(owner, kGridFilter, "xls", defaultName);
  if (chosen.empty() || Trim(chosen).empty()) return false;
  if (!dataset && grid) dataset = grid->model();
  if (dataset)
    while (dataset->canFetchMore(QModelIndex())) dataset->fetchMore(QModelIndex());
  if (!grid || !dataset || dataset->rowCount() == 0) {
    Dialogs().MessageBox(owner, "导出出错！！！!", "信息", TMsgIcon::Information, TMsgButtons::OK);
    return false;
  }
  const std::string path = XlsFileName(chosen);

  std::unique_ptr<xls::TXLSWorkbook> workbook;
  try {
    workbook = std::make_unique<xls::TXLSWorkbook>();
  } catch (const std::exception&) {
    Dialogs().MessageBox(owner, "链接到Excel文件出錯，可能是沒有安裝Excel文件", "错误",
                         TMsgIcon::Error, TMsgButtons::OK);
    return false;
  }
  try {
    xls::TXLSWorkbook& wb = *workbook;
    wb.Filename = xls::Utf8ToUtf16(path);
    xls::TXFont font;
    font.Name = u"宋体";
    font.Charset = kGb2312Charset;
    font.SetSize(9);
    wb.SetFont(font);
    xls::TSheet& sheet = wb.Sheets().Items(0);
    for (int c = 0; c < kCaptionCols; ++c)
      sheet.Columns().AddColumn(c)->Width = kColumnWidths[c] * 256;

    // The formats the cells use, held until the workbook is written.
    xls::TCellFormats& formats = wb.CellFormats();
    xls::TFormattedObject fill(formats, kDefaultXF), number(formats, kDefaultXF),
        fillNumber(formats, kDefaultXF);
    for (xls::TFormattedObject* f : {&fill, &fillNumber}) {
      f->SetFillPattern(xls::fpPattern1);
      f->SetFillPatternForeColor(kCaptionFill);
    }
    number.SetNumberFormat(kNumberFormat);
    fillNumber.SetNumberFormat(kNumberFormat);
    auto xfFor = [&](int col) { return col == kNumberCol ? number.XFIndex() : kDefaultXF; };

    // Row 1: the export date in E1 on the coloured band A1:G1.
    const QString date =
        QDate::currentDate().toString(QString::fromStdString(wb.Locale().ShortDateFormat));
    for (int c = 0; c < kCaptionCols; ++c) {
      if (c == kNumberCol)
        sheet.AddTextCell(c, 0, fillNumber.XFIndex(), U("数据导出日期：" + date));
      else
        sheet.AddBlankCell(c, 0, fill.XFIndex());
    }

    // Row 2: the titles of the grid's visible columns in their order on screen.
    const QHeaderView* header = grid->horizontalHeader();
    std::vector<int> columns;
    for (int v = 0; v < header->count(); ++v) {
      const int logical = header->logicalIndex(v);
      if (!grid->isColumnHidden(logical)) columns.push_back(logical);
    }
    QAbstractItemModel* titles = grid->model() ? grid->model() : dataset;
    for (size_t k = 0; k < columns.size() && k < 256; ++k) {
      const int col = static_cast<int>(k);
      sheet.AddTextCell(col, 1, xfFor(col),
                        U(titles->headerData(columns[k], Qt::Horizontal).toString()));
    }

    // From row 3: one row per record (more than the sheet holds fail with the engine's message).
    for (int r = 0; r < dataset->rowCount(); ++r) {
      const int row = r + 2;
      for (size_t k = 0; k < columns.size() && k < 256; ++k) {
        const int col = static_cast<int>(k);
        const QVariant value = dataset->data(dataset->index(r, columns[k]), Qt::DisplayRole);
        const QString text = value.toString().trimmed();
        if (IsNumber(value) && !text.isEmpty())
          sheet.AddFloatCell(col, row, xfFor(col), value.toDouble());
        else if (!text.isEmpty())
          sheet.AddTextCell(col, row, xfFor(col), U(text));
        else if (col == kNumberCol)
          sheet.AddBlankCell(col, row, number.XFIndex());
      }
      // Column E is number-formatted down to the last record even where the grid has no E.
      if (columns.size() <= static_cast<size_t>(kNumberCol))
        sheet.AddBlankCell(kNumberCol, row, number.XFIndex());
    }
    if (columns.size() <= static_cast<size_t>(kNumberCol))
      sheet.AddBlankCell(kNumberCol, 1, number.XFIndex());
    wb.WriteFile();
  } catch (const std::exception& e) {
    Dialogs().ShowError(owner, "无法写入Excel文件:" + path + "\n" + e.what());
    return false;
  }
  workbook.reset();
  // The workbook stays open for the user in the program the desktop gives it.
  Dialogs().ShellOpen(path);
  return true;
}

}  // namespace app
