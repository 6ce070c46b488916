#include "biff/record_kinds.h"

#include <array>
#include <memory>
#include <vector>

#include "biff/xls_reader.h"
#include "biff/xls_writer.h"
#include "workbook/biff_recs.h"

namespace xls {

namespace {
// BIFF2 forms of cell and XF records; later versions give these ids no meaning of their own.
constexpr uint16_t kRecBlank2 = 0x0001;
constexpr uint16_t kRecBoolErr2 = 0x0005;
constexpr uint16_t kRecXF2 = 0x0043;
}  // namespace

// The one table of record kinds. A friend of the reader and the writer, whose handlers it names.
struct TRecordKindTable {
  using F = TRecordFate;
  using R = TXLSReader;
  using W = TXLSWriter;

  static std::vector<TRecordKind> Kinds() {
    std::vector<TRecordKind> k;
    auto add = [&k](uint16_t id, F fate, TRecordReadFn read = nullptr,
                    TRecordWriteFn write = nullptr) -> TRecordKind& {
      TRecordKind kind;
      kind.Id = id;
      kind.Fate = fate;
      kind.Read = read;
      kind.Write = write;
      k.push_back(kind);
      return k.back();
    };
    auto placed = [&add](uint16_t id, uint16_t placeholder, TRecordReadFn read) {
      add(id, F::Modelled, read).Placeholder = placeholder;
    };

    // Substreams.
    for (uint16_t id : {BIFFRECID_BOF_20, BIFFRECID_BOF_30, BIFFRECID_BOF_40, BIFFRECID_BOF})
      add(id, F::Modelled, &R::ReadBOF, &W::WriteBOFItem).PlainBytes = kWholeBodyPlain;
    add(BIFFRECID_INTERFACEHDR, F::Kept).PlainBytes = kWholeBodyPlain;
    add(BIFFRECID_EOF, F::Modelled, &R::ReadEOF);
    add(BIFFRECID_USERSVIEWBEGIN, F::Modelled, &R::ReadUserViewBegin);

    // Cells and rows.
    for (uint16_t id : {BIFFRECID_BLANK, BIFFRECID_MULBLANK, BIFFRECID_NUMBER, BIFFRECID_RK,
                        BIFFRECID_RK_30, BIFFRECID_MULRK, BIFFRECID_LABEL, BIFFRECID_RSTRING,
                        BIFFRECID_LABELSST, BIFFRECID_BOOLERR})
      add(id, F::Modelled, &R::ReadCell);
    for (uint16_t id :
         {kRecBlank2, BIFFRECID_INTEGER_20, BIFFRECID_NUMBER_20, BIFFRECID_LABEL_20, kRecBoolErr2})
      add(id, F::Modelled, &R::ReadBiff2Cell).MaxVersion = xvExcel21;
    for (uint16_t id : {BIFFRECID_FORMULA, BIFFRECID_FORMULA_30, BIFFRECID_FORMULA_40})
      add(id, F::Modelled, &R::ReadFormulaRecord);
    for (uint16_t id : {BIFFRECID_SHRFMLA, BIFFRECID_SHRFMLA_40})
      add(id, F::Modelled, &R::ReadSharedFormulaRecord);
    add(BIFFRECID_STRING, F::Kept).Joined = true;
    add(BIFFRECID_ROW, F::Modelled, &R::ReadRow);
    placed(BIFFRECID_COLINFO, INTERNID_COLINFO, &R::ReadColInfo);

    // Workbook globals.
    TRecordKind& filePass = add(BIFFRECID_FILEPASS, F::Modelled, &R::ReadFilePass);
    filePass.DropOnWrite = true;
    filePass.PlainBytes = kWholeBodyPlain;
    for (uint16_t id : {BIFFRECID_FONT, BIFFRECID_FONT_30}) add(id, F::Modelled, &R::ReadFont);
    add(BIFFRECID_FORMAT, F::Modelled, &R::ReadFormat);
    for (uint16_t id : {BIFFRECID_XF, BIFFRECID_XF_30, BIFFRECID_XF_40})
      add(id, F::Modelled, &R::ReadXF);
    add(kRecXF2, F::Modelled, &R::ReadXF).MaxVersion = xvExcel40;
    add(BIFFRECID_PALETTE, F::Modelled, &R::ReadPalette);
    placed(BIFFRECID_BOUNDSHEET, INTERNID_BOUNDSHEETS, &R::ReadBoundSheet);
    k.back().PlainBytes = kBoundSheetPlainBytes;  // the sheet's stream position
    add(BIFFRECID_BOOKBOOL, F::Default).Placeholder = INTERNID_FORMATS;
    TRecordKind& sst = add(BIFFRECID_SST, F::Modelled, &R::ReadSSTRecord);
    sst.Placeholder = INTERNID_SST;
    sst.Joined = true;
    sst.DropOnWrite = true;
    add(BIFFRECID_WRITEACCESS, F::Modelled, &R::ReadWriteAccess, &W::WriteWriteAccessItem);
    add(BIFFRECID_CODEPAGE, F::Default, &R::ReadCodePage, &W::WriteCodePageItem);
    add(BIFFRECID_PASSWORD, F::Default, nullptr, &W::WritePasswordItem);
    add(BIFFRECID_TABID, F::Default, nullptr, &W::WriteTabIdItem);
    add(BIFFRECID_OBJPROJ, F::Kept, nullptr, &W::WriteObjProjItem);
    // Names and external references: kept as read (the formula handler reads its tables from
    // them), the first of them placing the placeholder where a BIFF8 write puts the model's.
    for (uint16_t id : {BIFFRECID_SUPBOOK, BIFFRECID_EXTERNNAME, BIFFRECID_XCT, BIFFRECID_CRN,
                        BIFFRECID_EXTERNSHEET, BIFFRECID_NAME})
      add(id, F::Kept, nullptr, &W::WriteStoredNameItem).Placeholder = INTERNID_NAMES;
    for (uint16_t id : {BIFFRECID_NAMEPUBLISH, BIFFRECID_NAMECMT, BIFFRECID_NAMEFNGRP12})
      add(id, F::Kept, nullptr, &W::WriteStoredNameItem);

    // Worksheet settings and page setup.
    for (uint16_t id : {BIFFRECID_HEADER, BIFFRECID_FOOTER})
      placed(id, INTERNID_HEADERFOOTER, &R::ReadHeaderFooter);
    for (uint16_t id :
         {BIFFRECID_LEFTMARGIN, BIFFRECID_RIGHTMARGIN, BIFFRECID_TOPMARGIN, BIFFRECID_BOTTOMMARGIN})
      placed(id, INTERNID_MARGINS, &R::ReadMargin);
    for (uint16_t id : {BIFFRECID_HORIZONTALPAGEBREAKS, BIFFRECID_VERTICALPAGEBREAKS})
      placed(id, INTERNID_PAGEBREAKS, &R::ReadPageBreaks);
    placed(BIFFRECID_PANE, INTERNID_SHEETEXTRAS, &R::ReadPane);
    add(BIFFRECID_WINDOW2, F::Modelled, &R::ReadWindow2, &W::WriteWindow2Item);
    add(BIFFRECID_SETUP, F::Default, nullptr, &W::WriteSetupItem);
    add(BIFFRECID_WSBOOL, F::Default, nullptr, &W::WriteWsBoolItem);
    add(BIFFRECID_SELECTION, F::Default, nullptr, &W::WriteSelectionItem);
    add(BIFFRECID_DIMENSIONS_20, F::Modelled, &R::ReadDimensions);
    add(BIFFRECID_DIMENSIONS, F::Modelled, &R::ReadDimensions, &W::WriteDimensionsItem);

    // Records whose bodies are the default records' bodies (and carry options of the model).
    for (uint16_t id : {BIFFRECID_CALCCOUNT,
                        BIFFRECID_CALCMODE,
                        BIFFRECID_PRECISION,
                        BIFFRECID_REFMODE,
                        BIFFRECID_DELTA,
                        BIFFRECID_ITERATION,
                        BIFFRECID_PROTECT,
                        BIFFRECID_WINDOWPROTECT,
                        BIFFRECID_DATE1904,
                        BIFFRECID_PRINTHEADERS,
                        BIFFRECID_PRINTGRIDLINES,
                        BIFFRECID_WINDOW1,
                        BIFFRECID_BACKUP,
                        BIFFRECID_DEFCOLWIDTH,
                        BIFFRECID_SAVERECALC,
                        BIFFRECID_GUTS,
                        BIFFRECID_GRIDSET,
                        BIFFRECID_HCENTER,
                        BIFFRECID_VCENTER,
                        BIFFRECID_COUNTRY,
                        BIFFRECID_HIDEOBJ,
                        BIFFRECID_FNGROUPCOUNT,
                        BIFFRECID_DSF,
                        BIFFRECID_PROT4REV,
                        BIFFRECID_REFRESHALL,
                        BIFFRECID_RECALCID,
                        BIFFRECID_DEFAULTROWHEIGHT})
      add(id, F::Default);

    // Rebuilt by the writer (their offsets and counts would be wrong in a new file) or of no use
    // after a read.
    for (uint16_t id : {BIFFRECID_DBCELL, BIFFRECID_INDEX, BIFFRECID_EXTSST})
      add(id, F::Dropped).DropOnWrite = true;
    for (uint16_t id : {BIFFRECID_MSODRAWINGSELECTION, BIFFRECID_USERBVIEW, BIFFRECID_EXCEL9FILE})
      add(id, F::Dropped);

    // Kept raw, read as one record with their CONTINUE records.
    for (uint16_t id : {BIFFRECID_TXO, BIFFRECID_OBJ, BIFFRECID_MSODRAWING,
                        BIFFRECID_MSODRAWINGGROUP, BIFFRECID_GELFRAME})
      add(id, F::Kept).Joined = true;

    // Placeholders of the record storages.
    add(INTERNID_FORMATS, F::Modelled, nullptr, &W::WriteFormatsItem);
    add(INTERNID_BOUNDSHEETS, F::Modelled, nullptr, &W::WriteBoundsheetsItem);
    add(INTERNID_NAMES, F::Modelled, nullptr, &W::WriteNamesItem);
    add(INTERNID_MSODRAWINGGROUP, F::Modelled, nullptr, &W::WriteNothingItem);
    add(INTERNID_SST, F::Modelled, nullptr, &W::WriteSSTItem);
    add(INTERNID_PAGEBREAKS, F::Modelled, nullptr, &W::WritePageBreaksItem);
    add(INTERNID_HEADERFOOTER, F::Modelled, nullptr, &W::WriteHeaderFooterItem);
    add(INTERNID_MARGINS, F::Modelled, nullptr, &W::WriteMarginsItem);
    add(INTERNID_COLINFO, F::Modelled, nullptr, &W::WriteColInfoItem);
    add(INTERNID_CELLS, F::Modelled, nullptr, &W::WriteCellsItem);
    add(INTERNID_SHEETEXTRAS, F::Modelled, nullptr, &W::WriteSheetExtrasItem);
    return k;
  }
};

namespace {

struct TKindIndex {
  std::vector<TRecordKind> kinds;
  // Per id: 1 + the first entry of the id in kinds, 0 for none. An id may have several entries
  // for different versions, which then follow each other.
  std::unique_ptr<uint16_t[]> index{new uint16_t[0x10000]()};
  TKindIndex() : kinds(TRecordKindTable::Kinds()) {
    for (size_t i = kinds.size(); i-- > 0;) index[kinds[i].Id] = static_cast<uint16_t>(i + 1);
  }
};

const TKindIndex& Index() {
  static const TKindIndex index;
  return index;
}

}  // namespace

const TRecordKind& RecordKind(uint16_t id, TExcelVersion version) {
  static const TRecordKind kKept{};
  const TKindIndex& table = Index();
  for (size_t i = table.index[id]; i > 0 && i <= table.kinds.size() && table.kinds[i - 1].Id == id;
       ++i) {
    const TRecordKind& kind = table.kinds[i - 1];
    if (version >= kind.MinVersion && version <= kind.MaxVersion) return kind;
  }
  return kKept;
}

}  // namespace xls
