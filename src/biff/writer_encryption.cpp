// Writing an RC4-encrypted workbook stream: FILEPASS and the encryption of the record bodies.

#include <climits>
#include <random>

#include "biff/biff_recs.h"
#include "biff/record_kinds.h"
#include "biff/writer_common.h"
#include "biff/xls_rc4.h"
#include "biff/xls_stream.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// The salt and the verifier take the low byte of each random_device draw; XLSMakeFilePass stores
// the salt in the body and encrypts the verifier with the write password.
void TWriteContext::WriteFilePass() {
  std::random_device rd;
  uint8_t salt[16], verifier[16];
  for (auto& b : salt) b = static_cast<uint8_t>(rd());
  for (auto& b : verifier) b = static_cast<uint8_t>(rd());
  WriteRecord(BIFFRECID_FILEPASS, XLSMakeFilePass(Workbook.WritePassword, salt, verifier));
}

void TXLSWriter::EncryptWorkbookStream() {
  // Read the whole workbook stream back, encrypt every record body after FILEPASS where a reader
  // decrypts it, and write it over itself.
  const int64_t size = Stream->Seek(0, soFromEnd);
  // The stream is read and written back with int sizes, so a larger stream is refused before any
  // cast.
  if (size > INT_MAX) Raise("Workbook stream too large to encrypt");
  Bytes data(static_cast<size_t>(size));
  Stream->Seek(0, soFromBeginning);
  if (Stream->ReadPlain(data.data(), static_cast<int>(size)) != static_cast<int>(size))
    Raise("Can not read back the workbook stream");

  size_t pos = 0;
  // Reads the id and length at pos and moves pos past the header; false when too few bytes remain
  // for a header, and a raise when the body would run past the end.
  auto header = [&](uint16_t& id, uint16_t& len) {
    if (pos + kRecordHeaderSize > data.size()) return false;
    id = GetU16(data.data() + pos);
    len = GetU16(data.data() + pos + 2);
    pos += kRecordHeaderSize;
    if (pos + len > data.size()) Raise("Record FILEPASS missing");
    return true;
  };
  uint16_t id = 0, len = 0;
  // The stream must start with BOF directly followed by FILEPASS; both records stay plain and are
  // skipped.
  if (!header(id, len) || !IsBOFRecordId(id)) Raise("Record FILEPASS missing");
  pos += len;
  if (!header(id, len) || id != BIFFRECID_FILEPASS) Raise("Record FILEPASS missing");
  const Bytes filePass(data.begin() + static_cast<ptrdiff_t>(pos),
                       data.begin() + static_cast<ptrdiff_t>(pos + len));
  pos += len;

  TXLSRC4 cipher;
  // The key comes from the salt stored in the FILEPASS just written, so the encrypted bytes match
  // its verifier.
  cipher.SetPassword(Workbook.WritePassword, filePass.data() + kFilePassSaltOffset);
  while (header(id, len)) {
    // PlainBytes leading bytes of a body stay plain; with len 10 and PlainBytes 4, bytes 4 to 9
    // are encrypted at stream offset pos + 4, an absolute offset that keeps the keystream aligned
    // to the 1024-byte blocks.
    const size_t skip = std::min<size_t>(len, RecordKind(id, Version).PlainBytes);
    if (len > skip)
      cipher.Crypt(data.data() + pos + skip, len - skip, static_cast<int64_t>(pos + skip));
    pos += len;
  }
  Stream->Seek(0, soFromBeginning);
  // The buffer has the same size as the stream, so it overwrites every byte.
  Stream->WriteRaw(data.data(), static_cast<int>(size));
}

}  // namespace xls
