// The workbook component's read and write entry points: they prepare the model and hand it to the
// reader or the writer.
#include "biff/codec_defaults.h"
#include "biff/xls_reader.h"
#include "biff/xls_writer.h"
#include "formula/formula_handler.h"
#include "platform/error.h"
#include "platform/message_handler.h"
#include "workbook/xls_workbook.h"

namespace xls {

void TXLSWorkbook::ReadStream(TByteStream* source) {
  ClearWorkbook();
  // The cells read may hold formulas: the formula code shows their texts.
  InstallFormulaService(*this);
  sheets_->RemoveAll();
  formats_.Clear();
  fonts_.Clear();
  formats_.NumberFormats().AddBuiltInFormats();
  defaultFormat_ = nullptr;
  sheets_->SST().BeginLoad();
  try {
    TXLSReader reader(*this);
    reader.ReadWorkbook(source);
  } catch (...) {
    sheets_->SST().EndLoad();
    // A failed read leaves what the reader built; the default format must still be valid.
    if (formats_.Count() > 0)
      defaultFormat_ = formats_.FormatAt(formats_.Count() > kDefaultCellXF ? kDefaultCellXF : 0);
    throw;
  }
  sheets_->SST().EndLoad();
  // The reader set the version of the file: it is the layout of what was kept raw.
  readVersion_ = version_;
  // BIFF2-4 files have no workbook substream: the workbook records read from the worksheet and
  // the defaults of the others make one, in the default order.
  if (version_ < xvExcel50) FillFromTemplate(globals_);
  versionSet_ = false;
  defaultFormat_ = formats_.Count() == 0
                       ? nullptr
                       : formats_.FormatAt(formats_.Count() > kDefaultCellXF ? kDefaultCellXF : 0);
  CalcOptionsFromFirstSheet();
  for (int i = 0; i < sheets_->Count(); ++i) sheets_->Items(i).Rows().SortRows();
}

void TXLSWorkbook::WriteStream(TByteStream* target) {
  // A workbook read from a BIFF2-4 file is written as BIFF8 unless a version was set; the
  // workbook stays in the version it was read in.
  const TExcelVersion written = WriteVersion();
  if (written != version_) {
    const TExcelVersion before = version_;
    const bool wasSet = versionSet_;
    SetVersion(written);
    try {
      WriteStream(target);
    } catch (...) {
      SetVersion(before);
      versionSet_ = wasSet;
      throw;
    }
    SetVersion(before);
    versionSet_ = wasSet;
    return;
  }
  if (version_ == xvExcel21 || version_ == xvExcel30) {
    // Nothing can be written in these versions: say so and write nothing.
    ShowEngineMessage(u"Can not write Excel 2.1/3.0 files");
    Raise("Can not write Excel 2.1/3.0 files");
  }
  if (OnProgress) {
    OnProgress(*this, 0);
    progressCounter_ = 0;
    lastProgress_ = 0;
    // The writer advances the counter by cells, so the total counts cells too.
    progressTotal_ = 0;
    for (int i = 0; i < sheets_->Count(); ++i) {
      TCellStorage& cells = sheets_->Items(i).Cells();
      cells.BeginIterate();
      while (cells.NextCell()) ++progressTotal_;
    }
  }
  CalcOptionsToSheets();
  {
    TXLSWriter writer(*this);
    if (version_ < xvExcel50)
      writer.WriteBIFF4(target);
    else
      writer.WriteBIFF8(target);
  }
  if (OnProgress) OnProgress(*this, 100);
}

}  // namespace xls
