// TXLSStream: the record stream between the workbook engine and the bytes of a workbook file.
//
// One record-oriented interface over three physical forms: a compound file holding the stream
// "Workbook" (BIFF8) or "Book" (BIFF5/7); a plain BIFF2-4 file; and either of them held in memory
// (a source stream to read from, a target stream that receives the finished file). It reads and
// writes 4-byte record headers, reads bodies across CONTINUE records, splits over-long records
// into CONTINUE records when writing, back-patches lengths, and decrypts encrypted streams (XOR
// obfuscation, standard and CryptoAPI RC4). Other root streams and storages of a compound file
// travel from a read to a later write through TExtraObjects.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/decryption.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/bytes.h"
#include "workbook/excel_version.h"
#include "workbook/extra_objects.h"

namespace xls {

class TXLSStream {
 public:
  TXLSStream();
  ~TXLSStream();
  TXLSStream(const TXLSStream&) = delete;
  TXLSStream& operator=(const TXLSStream&) = delete;

  // Attachments, all owned by the caller. A source stream is read instead of the named file; a
  // target stream receives the finished file instead of a file at a path.
  void SetSourceStream(TByteStream* stream) { sourceStream_ = stream; }
  void SetTargetStream(TByteStream* stream) { targetStream_ = stream; }
  TByteStream* SourceStream() const { return sourceStream_; }
  TByteStream* TargetStream() const { return targetStream_; }
  void SetExtraObjects(TExtraObjects* extra) { extraObjects_ = extra; }
  TExtraObjects* ExtraObjects() const { return extraObjects_; }
  // When set, OpenRead keeps every other root stream and storage in the extra objects.
  void SetPreserve(bool preserve) { preserve_ = preserve; }
  bool Preserve() const { return preserve_; }

  // Opens a workbook for reading and returns its version. A compound file with a "Workbook" or
  // "Book" stream (names matched case-insensitively; "Workbook" wins when both exist) is of the
  // version its first BOF names, xvExcel97 or xvExcel50, whatever the stream is called (the name
  // decides only for a BOF of another version number); a plain BIFF2/3/4 file is xvExcel21/30/40.
  // Anything else, a workbook stream that does not start with a BOF too, raises "File is not a
  // Excel Workbook"; a damaged compound file raises its own error.
  TExcelVersion OpenRead(std::u16string_view fileName);
  // Prepares an empty destination for the version: a plain stream below xvExcel50, else a
  // compound file with the stream "Book" or "Workbook" (and the preserved streams, if any).
  void OpenWrite(std::u16string_view fileName, TExcelVersion version);
  // Writes the preserved storages into the compound file being written.
  void WritePreservedStorages();
  // Finishes and releases: commits a compound file being written and copies it to the target
  // stream. Safe to call when nothing is open.
  void Close();

  bool IsOpen() const { return io_ != nullptr; }
  TExcelVersion Version() const { return version_; }
  // Size of the workbook stream (or plain file) being read.
  int32_t WorkbookSize() const { return workbookSize_; }

  // Reading. Every read stops at the end of the stream and returns the bytes it got.

  // Reads the header without decryption. Returns the bytes read: 4, or fewer at the end. The
  // body after it is the record body that Read decrypts.
  int ReadHeader(TBIFFHeader& header) {
    if (SpanLeft() >= kRecordHeaderSize) {
      header.RecID = GetU16(span_ + spanPos_);
      header.Length = GetU16(span_ + spanPos_ + 2);
      bodyLength_ = header.Length;
      spanPos_ += kRecordHeaderSize;
      return kRecordHeaderSize;
    }
    return ReadHeaderSlow(header);
  }
  // Reads the whole body of length bytes of the record whose header was just read: the first
  // plainBytes bytes as they are, the rest decrypted while decryption is on. Records and their
  // CONTINUE records are joined by TRecordReader.
  int ReadBody(void* buffer, int length, int plainBytes) {
    if (span_ && !decryptor_ && length > 0 && static_cast<size_t>(length) <= SpanLeft()) {
      std::memcpy(buffer, span_ + spanPos_, static_cast<size_t>(length));
      spanPos_ += static_cast<size_t>(length);
      bodyLength_ = static_cast<size_t>(length);
      if (spanPos_ >= releaseAt_) ReleaseRead();
      return length;
    }
    return ReadBodySlow(buffer, length, plainBytes);
  }
  // Reads body bytes of the current record body, decrypted while decryption is on.
  int Read(void* buffer, int count);
  // As Read, never decrypting.
  int ReadPlain(void* buffer, int count);
  // The id of the next record header, or 0 when fewer than 4 bytes remain. Does not move.
  uint16_t PeekRecordId() {
    if (span_) return SpanLeft() >= kRecordHeaderSize ? GetU16(span_ + spanPos_) : 0;
    return PeekRecordIdSlow();
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) {
    if (span_ && origin == soFromCurrent && offset >= 0 && offset <= kMaxSpanStep) {
      spanPos_ += static_cast<size_t>(offset);
      return static_cast<int64_t>(spanPos_);
    }
    return SeekSlow(offset, origin);
  }
  int64_t Position() { return span_ ? static_cast<int64_t>(spanPos_) : PositionSlow(); }

  // The stream's bytes from the position on when the stream is read in place and nothing is
  // decrypted: a caller may take whole records from them and then move past them with
  // SkipPlain. Empty otherwise (read through ReadHeader and ReadBody then).
  std::span<const uint8_t> PlainAhead() const {
    if (!span_ || decryptor_ || SpanLeft() == 0) return {};
    return {span_ + spanPos_, SpanLeft()};
  }
  // Moves past count bytes of PlainAhead (at most its size).
  void SkipPlain(size_t count) {
    spanPos_ += count;
    if (spanPos_ >= releaseAt_) ReleaseRead();
  }

  // Writing. Uncounted writes bypass record counting.

  void WriteHeader(uint16_t recId, uint16_t length);
  void WriteRaw(const void* buffer, int count);
  // Counted write of body bytes.
  void Write(const void* buffer, int count);
  void Write(std::span<const uint8_t> bytes) {
    Write(bytes.data(), static_cast<int>(bytes.size()));
  }
  void WriteU8(uint8_t value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  // A whole record, split into CONTINUE records when the body is longer than 8224 bytes.
  void WriteRecord(uint16_t recId, const void* data, int length);
  // S is a BIFF8 option byte followed by the characters. Writes the character count as u16 or
  // u8 (uncounted) and then S (counted); an empty S writes only a count of 0.
  void WriteByteString16(std::span<const uint8_t> s);
  void WriteByteString8(std::span<const uint8_t> s);
  // Length u16 (uncounted), then option byte 1 (uncounted) and the UTF-16 code units (counted);
  // an empty string writes only the length 0.
  void WriteWideString(std::u16string_view s);
  // a and b as four 16-bit words: low and high word of a, low and high word of b.
  void WriteAreaWords(int32_t a, int32_t b);
  // Body bytes of counted writes since the stream was opened.
  int WrittenInRecord() const { return writtenInRecord_; }

  // Decryption. Checks the password against a FILEPASS body; on success reads from the current
  // position on are decrypted. Returns whether the password is right; raises for an unknown or
  // damaged FILEPASS.
  bool StartDecryption(std::span<const uint8_t> filePass, std::u16string_view password);
  // Starts decryption with the default password or the one askPassword gives, raising the
  // reader's messages when neither opens the workbook (see OpenDecryptor).
  void StartDecryption(std::span<const uint8_t> filePass, const TPasswordSource& askPassword);
  void StopDecryption() { decryptor_.reset(); }
  bool IsDecrypting() const { return decryptor_ != nullptr; }

 private:
  TExcelVersion OpenPlainRead(std::unique_ptr<TByteStream> stream);
  TExcelVersion OpenCompoundRead(std::unique_ptr<cfb::CompoundFile> file);
  int ReadInternal(void* buffer, int count, bool decrypt);
  int ReadChunk(uint8_t* buffer, int count, bool decrypt);
  int ReadHeaderSlow(TBIFFHeader& header);
  int ReadBodySlow(void* buffer, int length, int plainBytes);
  uint16_t PeekRecordIdSlow();
  int64_t SeekSlow(int64_t offset, TSeekOrigin origin);
  int64_t PositionSlow();
  // Reads the workbook stream through the plain cursor below when io_ holds its bytes in one
  // span; io_'s own position is not used from then on.
  void UseSpan();
  // Copies up to count bytes from the span and moves on; returns the bytes copied.
  size_t SpanRead(uint8_t* buffer, size_t count);
  void ReleaseRead();
  // Bytes left after the span's position (0 past its end).
  size_t SpanLeft() const { return spanPos_ < spanSize_ ? spanSize_ - spanPos_ : 0; }
  void RequireOpen() const;

  TByteStream* sourceStream_ = nullptr;
  TByteStream* targetStream_ = nullptr;
  TExtraObjects* extraObjects_ = nullptr;
  bool preserve_ = false;

  std::unique_ptr<cfb::CompoundFile> compound_;  // compound file being read
  std::unique_ptr<cfb::CompoundWriter> writer_;  // compound file being written
  std::string writePath_;                        // its file when there is no target stream
  std::unique_ptr<TByteStream> ownedStream_;     // plain file, memory copy or workbook stream
  TByteStream* io_ = nullptr;                    // where reads and writes go
  bool writing_ = false;
  TExcelVersion version_ = xvNone;
  int32_t workbookSize_ = 0;

  int writtenInRecord_ = 0;

  // The workbook stream read in place (a compound file's consecutive sectors, a caller's bytes):
  // a plain bounds-checked cursor, without a virtual call per record. None: reads go through io_.
  static constexpr int64_t kMaxSpanStep = int64_t{1} << 30;  // a seek taken without a check
  const uint8_t* span_ = nullptr;
  size_t spanSize_ = 0;
  size_t spanPos_ = 0;
  // The compound file whose read pages are handed back behind the position, how far, and the
  // position from which the next are (never without a file).
  const cfb::CompoundFile* releaseFile_ = nullptr;
  size_t released_ = 0;
  size_t releaseAt_ = SIZE_MAX;

  std::unique_ptr<TStreamDecryptor> decryptor_;
  // The length of the record body being read (the XOR obfuscation depends on it).
  size_t bodyLength_ = 0;
};

}  // namespace xls
