/*
 * Fills the engine's workbook from an .xlsx file: ooxml::ReadXlsx reports the book, each sheet and
 * each cell to a TModelSink, which writes them into the model. The sink needs Book before any
 * Cell, since XF looks up the styles Book stores, and BeginSheet before Cell and EndSheet, which
 * write to the current sheet. The first sheet reused is the one the workbook already holds; later
 * ones are added. Each style that cells use gets one cell format, made on its first use and
 * cached.
 */
#include "app/xlsx_workbook.h"

#include <algorithm>
#include <vector>

#include "ooxml/xlsx_reader.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/cell_formats.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace app {

namespace {

// The default cell format of a workbook (General).
constexpr int kDefaultXF = 15;

// An error text not in the table also becomes ceNA.
xls::TCellError ErrorOf(const std::string& text) {
  static const std::pair<const char*, xls::TCellError> kErrors[] = {
      {"#NULL!", xls::ceNull}, {"#DIV/0!", xls::ceDiv0}, {"#VALUE!", xls::ceValue},
      {"#REF!", xls::ceRef},   {"#NAME?", xls::ceName},  {"#NUM!", xls::ceNum},
      {"#N/A", xls::ceNA}};
  for (const auto& [name, error] : kErrors)
    if (text == name) return error;
  return xls::ceNA;
}

class TModelSink : public ooxml::TXlsxSink {
 public:
  explicit TModelSink(xls::TXLSWorkbook& wb) : wb_(wb) {}
  int SheetCount() const { return sheets_; }

  void Book(const ooxml::TXlsxBook& book) override {
    wb_.SetDate1904(book.date1904);
    styles_ = book.styles;
    xfs_.assign(styles_.size(), -1);
  }

  void BeginSheet(const std::string& name) override {
    // Items(0) requires the workbook to hold one sheet already; the first worksheet takes it, each
    // later one is appended.
    sheet_ = sheets_++ == 0 ? &wb_.Sheets().Items(0) : &wb_.Sheets().Add();
    sheet_->SetName(xls::Utf8ToUtf16(name));
  }

  void Cell(const ooxml::TXlsxCell& c) override {
    // Past the model's limits only a value raises; a cell there that carries only formatting is
    // dropped.
    if (c.col > xls::kMaxCol || c.row > xls::kMaxRow) {
      if (c.kind == ooxml::TXlsxValue::None) return;  // formatting only
      xls::Raise(
          xls::Format("The .xlsx sheet %s has a value in row %d, column %d: beyond the "
                      "%d rows and %d columns a sheet holds here",
                      xls::Utf16ToUtf8(sheet_->Name()).c_str(), c.row + 1, c.col + 1,
                      xls::kMaxRow + 1, xls::kMaxCol + 1));
    }
    const int xf = XF(c.style);
    switch (c.kind) {
      case ooxml::TXlsxValue::None:
        sheet_->AddBlankCell(c.col, c.row, xf);
        break;
      case ooxml::TXlsxValue::Number:
        sheet_->AddFloatCell(c.col, c.row, xf, c.number);
        break;
      case ooxml::TXlsxValue::Text:
        sheet_->AddTextCell(c.col, c.row, xf, xls::Utf8ToUtf16(c.text));
        break;
      case ooxml::TXlsxValue::Boolean:
        sheet_->AddBooleanCell(c.col, c.row, xf, c.number != 0);
        break;
      case ooxml::TXlsxValue::Error:
        sheet_->AddErrorCell(c.col, c.row, xf, ErrorOf(c.text));
        break;
    }
  }

  void EndSheet(const ooxml::TXlsxArea& area) override {
    // The used area as a file's DIMENSIONS gives it: the declared one, and the cells beyond it.
    sheet_->UpdateDimensions();
    // Without a declared area the bounds stay those UpdateDimensions took from the cells.
    if (!area.declared) return;
    // An empty sheet takes the declared area as is, clamped to the limits; otherwise the bounds
    // cover both, e.g. cells in rows 2 to 5 with a declared area of rows 0 to 9 give rows 0 to 9.
    const bool empty = sheet_->Cells().Count() == 0;
    auto clampCol = [](int v) { return std::min(v, xls::kMaxCol); };
    auto clampRow = [](int v) { return std::min(v, xls::kMaxRow); };
    sheet_->SetFirstCol(empty ? clampCol(area.firstCol)
                              : std::min(sheet_->FirstCol(), clampCol(area.firstCol)));
    sheet_->SetFirstRow(empty ? clampRow(area.firstRow)
                              : std::min(sheet_->FirstRow(), clampRow(area.firstRow)));
    sheet_->SetLastCol(std::max(sheet_->LastCol(), clampCol(area.lastCol)));
    sheet_->SetLastRow(std::max(sheet_->LastRow(), clampRow(area.lastRow)));
  }

 private:
  // The model's XF for a style: one per style used, carrying its number format.
  int XF(int style) {
    // A negative style becomes a huge size_t here, so it falls back to General like any index past
    // the styles.
    const auto s = static_cast<size_t>(style);
    if (s >= styles_.size()) return kDefaultXF;
    // xfs_ holds the XF made for each style, -1 while none is made yet.
    if (xfs_[s] >= 0) return xfs_[s];
    const ooxml::TXlsxStyle& st = styles_[s];
    // A style with neither a format code nor a format id needs no format of its own.
    if (st.formatCode.empty() && st.numFmtId == 0) return xfs_[s] = kDefaultXF;
    xls::TCellFormat* format = wb_.CellFormats().AddFormat();
    if (st.formatCode.empty())
      format->SetNumberFormatId(st.numFmtId);  // built in, as the binary format numbers them
    else
      format->SetNumberFormatText(xls::Utf8ToUtf16(st.formatCode));
    // The new format is the last one, so its index is Count() - 1; caching it keeps later cells of
    // this style from adding more.
    return xfs_[s] = wb_.CellFormats().Count() - 1;
  }

  xls::TXLSWorkbook& wb_;
  std::vector<ooxml::TXlsxStyle> styles_;
  std::vector<int> xfs_;
  xls::TSheet* sheet_ = nullptr;
  int sheets_ = 0;
};

}  // namespace

void ReadXlsxWorkbook(xls::TXLSWorkbook& workbook, const std::string& path,
                      const std::function<void(int)>& progress) {
  TModelSink sink(workbook);
  ooxml::ReadXlsx(path, sink, progress);
  // Checked after the reader returns, so a file it accepted without any worksheet is still
  // refused.
  if (sink.SheetCount() == 0) xls::Raise("The .xlsx workbook has no worksheet");
}

}  // namespace app
