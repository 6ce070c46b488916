// Record kinds of the substream structure: BOF and EOF, the sheet list (BOUNDSHEET), FILEPASS,
// custom views, and the records that start a substream's settings.
#include <algorithm>

#include "biff/biff_recs.h"
#include "biff/codec_defaults.h"
#include "biff/read_context.h"
#include "biff/record_kinds.h"
#include "biff/write_context.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "workbook/cell_formats.h"
#include "workbook/sst2.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

namespace {

constexpr int kMaxGlobalsBOF = 256;

void ParseBOF(TReadContext& c, const TRecordGroup& g) {
  const auto body = g.Body();
  ByteReader r(body, "BOF record");
  r.Skip(2);
  uint16_t type = r.U16();
  // The first BOF of a BIFF5 or later workbook stream opens its workbook part, whatever type a
  // damaged one names: taken as no substream, it left the records of the part before the BOF
  // that a write supplies, and the written stream did not begin with a BOF.
  const bool known = type == BOFTYPE_GLOBALS || type == BOFTYPE_WORKSHEET ||
                     type == BOFTYPE_CHART || type == BOFTYPE_MACROSHEET ||
                     type == BOFTYPE_VBMODULE || type == BOFTYPE_WORKSPACE;
  if (!known && c.Version >= xvExcel50 && !c.GlobalsBegun && !c.InSheet && c.SubstreamCounter < 0)
    type = BOFTYPE_GLOBALS;
  switch (type) {
    case BOFTYPE_GLOBALS:
      if (body.size() > kMaxGlobalsBOF) Raise("Invalid BOF size");
      // A workbook has one workbook part. A second one (damaged) would take the place of the
      // first: one inside a sheet is kept there as it is, one between sheets is left out.
      if (c.InSheet) return c.SkipSubstream(g.Record(), true);
      if (c.GlobalsBegun || c.SubstreamCounter >= 0) return c.SkipSubstream(g.Record(), false);
      return c.StartGlobals(g.Record());
    case BOFTYPE_WORKSHEET:
      // A worksheet substream inside another one: damaged. Keep it in place.
      if (c.InSheet) return c.SkipSubstream(g.Record(), true);
      // A dialog sheet has a worksheet's BOF; the model holds no dialogs, so it is kept whole.
      if (c.Version >= xvExcel50 && c.IsDialogSheet())
        return c.KeepRawSheet(g.Record(), rstWorksheet);
      return c.BeginSheet(g.Record());
    case BOFTYPE_CHART:
    case BOFTYPE_MACROSHEET:
    case BOFTYPE_VBMODULE:
      // An embedded chart stays in its sheet.
      if (c.InSheet) return c.SkipSubstream(g.Record(), true);
      // A plain BIFF4 macro sheet file has no sheet list to keep the sheet in.
      if (type == BOFTYPE_MACROSHEET && c.SheetListSize() == 0 && c.Version < xvExcel50)
        Raise("BIFF4 Macro unhandled");
      // Chart sheets, Excel 4 macro sheets and VB modules have no model of their own: their
      // records are kept as they are.
      return c.KeepRawSheet(g.Record(), type == BOFTYPE_CHART        ? uint8_t{rstChart}
                                        : type == BOFTYPE_MACROSHEET ? uint8_t{rstMacroSheet}
                                                                     : uint8_t{rstVBModule});
    case BOFTYPE_WORKSPACE:
      Raise("BIFF4 Workbook unhandled");
    default:
      return;
  }
}

void ParseEOF(TReadContext& c, const TRecordGroup& g) {
  c.EndSubstream(g.Record());
}

void ParseUserViewBegin(TReadContext& c, const TRecordGroup&) {
  c.SkippingView = true;
}

void ParseFilePass(TReadContext& c, const TRecordGroup& g) {
  TPasswordSource askPassword;
  if (c.Workbook.OnPassword) {
    askPassword = [&c] {
      std::u16string password;
      c.Workbook.OnPassword(c.Workbook, password);
      return password;
    };
  }
  c.Stream->StartDecryption(g.Body(), askPassword);
}

void ParseBoundSheet(TReadContext& c, const TRecordGroup& g) {
  ByteReader r(g.Body(), "BOUNDSHEET record");
  r.Skip(4);  // stream position
  // Every field after the stream position may be missing: a visible worksheet, and a name cut
  // short keeps the characters present.
  const uint8_t visibility = r.Remaining() ? r.U8() : 0;
  const uint8_t type = r.Remaining() ? r.U8() : uint8_t{rstWorksheet};
  const uint8_t n = r.Remaining() ? r.U8() : 0;
  if (c.Version >= xvExcel97) {
    const uint8_t option = r.Remaining() ? r.U8() : 0;
    const size_t unit = (option & kSSTWide) ? 2 : 1;
    Bytes name{option};
    const Bytes chars = r.ReadBytes(std::min<size_t>(n, r.Remaining() / unit) * unit);
    name.insert(name.end(), chars.begin(), chars.end());
    c.AddBoundSheet(visibility, type, std::move(name));
  } else {
    c.AddBoundSheet(visibility, type, r.ReadBytes(std::min<size_t>(n, r.Remaining())));
  }
}

// Writing

void EmitBOF(TWriteContext& c, TSheet* sheet, const TStoredRecord& rec) {
  // Only a substream's own BOF follows the version written; a BOF of an embedded chart or object
  // stays as it was read.
  const TStoredRecord* own = OwnTemplateRecord(
      sheet ? static_cast<TRecordStorage&>(sheet->Records()) : c.Workbook.Globals(), BIFFRECID_BOF);
  if (&rec != own) {
    if (!c.ForeignLayout()) return c.CopyItem(sheet, rec);
    // An embedded substream (a chart) of another layout is left out up to its EOF.
    c.WarnLeftOut(rec.RecID);
    c.NestedSkip = 1;
    return;
  }
  const Bytes body = c.BOFBody(rec.Data);
  c.WriteRecord(BIFFRECID_BOF, body);
  if (!sheet && body.size() >= 4 && GetU16(body.data() + 2) == BOFTYPE_GLOBALS &&
      !c.Workbook.WritePassword.empty())
    c.WriteFilePass();
}

void WriteBoundsheets(TWriteContext& c) {
  for (auto& entry : c.Boundsheets) {
    ByteWriter w;
    w.U32(0);  // BOF position, fixed up when the sheet is written
    w.U8(entry->Visibility);
    w.U8(entry->Type);
    if (c.Version >= xvExcel97) {
      const std::u16string_view name =
          std::u16string_view(entry->Name).substr(0, std::min<size_t>(entry->Name.size(), 255));
      w.U8(static_cast<uint8_t>(name.size()));
      w.U8(1);
      for (char16_t c : name) w.U16(c);
    } else {
      const std::string name = c.EncodeAnsi(entry->Name, kMaxShortText);
      w.U8(static_cast<uint8_t>(name.size()));
      w.Append(name.data(), name.size());
    }
    entry->BOFPosField = c.Stream->Position() + kRecordHeaderSize;
    c.WriteRecord(BIFFRECID_BOUNDSHEET, w.Buffer());
  }
}

void EmitBoundsheets(TWriteContext& c, TSheet*, const TStoredRecord&) {
  WriteBoundsheets(c);
}

}  // namespace

void RegisterSubstreamKinds(TRecordKinds& kinds) {
  using F = TRecordFate;
  for (uint16_t id : {BIFFRECID_BOF_20, BIFFRECID_BOF_30, BIFFRECID_BOF_40, BIFFRECID_BOF})
    kinds.Add(id, F::Modelled, ParseBOF, EmitBOF).PlainBytes = kWholeBodyPlain;
  kinds.Add(BIFFRECID_INTERFACEHDR, F::Kept).PlainBytes = kWholeBodyPlain;
  kinds.Add(BIFFRECID_EOF, F::Modelled, ParseEOF);
  kinds.Add(BIFFRECID_USERSVIEWBEGIN, F::Modelled, ParseUserViewBegin);
  TRecordKind& filePass = kinds.Add(BIFFRECID_FILEPASS, F::Modelled, ParseFilePass);
  filePass.DropOnWrite = true;
  filePass.PlainBytes = kWholeBodyPlain;
  kinds.Placed(BIFFRECID_BOUNDSHEET, INTERNID_BOUNDSHEETS, ParseBoundSheet).PlainBytes =
      kBoundSheetPlainBytes;  // the sheet's stream position
  kinds.Add(INTERNID_BOUNDSHEETS, F::Modelled, nullptr, EmitBoundsheets);
}

}  // namespace xls
