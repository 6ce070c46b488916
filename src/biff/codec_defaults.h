// The templates of the globals and worksheet substreams: the records every substream has, in the
// order they are written, with the bodies a new workbook or sheet gets (BOF, WINDOW1, SETUP,
// WINDOW2 and so on) and the placeholders (0x8001-0x8005 and 0x8101-0x810A) that stand for the
// records the model produces.
//
// Reading fills a storage in file order: a record of the template replaces its default
// (UpdateDefaultRecord) and gives the model the values it holds, the first record of a group the
// model takes places its placeholder (PlaceInternalRecord), anything else is stored raw. The
// template records the file lacks are placed before the next one it has, in template order. The
// record read stays in the storage, so that the bytes the model holds no value for are written
// back as read; before a write the model's values are put into those bodies (StoreSettings),
// each field only where it differs from what the body says.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace xls {

class TRecordStorage;
class TSheet;
class TXLSWorkbook;
struct TStoredRecord;

// Whose values a template record holds: the workbook's (globals) or a sheet's.
struct TSettingsOwner {
  TXLSWorkbook& Workbook;
  TSheet* Sheet = nullptr;  // none for the globals
};

struct TTemplateRecord {
  uint16_t Id = 0;
  Bytes Body;  // the body of a new workbook's or sheet's record
  // Takes the record's values into the model (none: the model holds none of them).
  void (*Load)(const TSettingsOwner& owner, const TStoredRecord& rec) = nullptr;
  // Puts the model's values into the body, leaving the bytes of equal values as they are.
  void (*Store)(const TSettingsOwner& owner, TStoredRecord& rec) = nullptr;
};

// The template of the globals (sheet false) or of a worksheet, in write order.
const std::vector<TTemplateRecord>& SubstreamTemplate(bool sheet);
// The records of a BIFF4 file, one worksheet substream that holds the workbook's records too, in
// write order. A record id stands for all records of the id (fonts, formats, XFs, styles); a
// placeholder for its group (header and footer, rows and cells). The BIFF4 writer writes them
// from the model, and none has a default body.
const std::vector<TTemplateRecord>& Biff4WorksheetTemplate();
// Whether a record of the id (any BOF id standing for BOF) replaces a template record of the
// substream; placeholders do not count.
bool HasTemplateRecord(bool sheet, uint16_t id);

// Reading. A record that replaces its default: the defaults the file skipped before it are placed
// first, the record goes to the end of the list (a second one replaces the first) and its values
// go into the owner's model. Raises "[int] Unknown default record %.4X" for another id.
void UpdateDefaultRecord(const TSettingsOwner& owner, TRecordStorage& storage, uint16_t id,
                         std::span<const uint8_t> body);
// Places a placeholder (once). Raises "[int] Unknown int. default record %.4X" for another id.
void PlaceInternalRecord(TRecordStorage& storage, uint16_t placeholder);

// The storage's own record of a template id (placed, or read), or null.
TStoredRecord* OwnTemplateRecord(const TRecordStorage& storage, uint16_t id);
// Makes the list the complete template: the records placed or read, in template order, and the
// default of every other one; records kept raw are dropped. Used for a workbook or sheet that was
// not read from a file; calling it again gives the same list.
void FillFromTemplate(TRecordStorage& storage);
// Puts the model's values into the storage's own template records.
void StoreSettings(const TSettingsOwner& owner, TRecordStorage& storage);
// The body the storage's own record of the id (or its default, when the storage has none) has
// with the model's values put in.
Bytes TemplateBody(const TSettingsOwner& owner, const TRecordStorage& storage, uint16_t id);

}  // namespace xls
