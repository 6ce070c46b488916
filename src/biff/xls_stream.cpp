#include "biff/xls_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "biff/biff_recs.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace xls {

namespace {

const char* const kNotAWorkbook = "File is not a Excel Workbook";
const char* const kFilenameMissing = "Filename is missing";

constexpr char16_t kBookStream[] = u"Book";
constexpr char16_t kWorkbookStream[] = u"Workbook";

// Bytes read to recognise a plain BIFF2-4 file: the first record header.
constexpr size_t kSniffSize = 4;

// A file on disk.
class TFileStream : public TByteStream {
 public:
  TFileStream(const std::string& path, bool create) {
    file_ = std::fopen(path.c_str(), create ? "w+b" : "rb");
    if (!file_) Raise(Format("Can not open file \"%s\": %s", path.c_str(), std::strerror(errno)));
  }
  ~TFileStream() override {
    if (file_) std::fclose(file_);
  }
  size_t Read(void* buffer, size_t count) override {
    return count ? std::fread(buffer, 1, count, file_) : 0;
  }
  void Write(const void* buffer, size_t count) override {
    if (count && std::fwrite(buffer, 1, count, file_) != count)
      Raise(Format("Can not write file: %s", std::strerror(errno)));
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t current = ftello(file_);
    int64_t size = current;
    if (origin == soFromEnd) {
      fseeko(file_, 0, SEEK_END);
      size = ftello(file_);
    }
    const int64_t pos = NewStreamPosition(offset, origin, current, size);
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0)
      Raise(Format("Can not seek in file: %s", std::strerror(errno)));
    return pos;
  }
  int64_t Size() override {
    const int64_t current = ftello(file_);
    fseeko(file_, 0, SEEK_END);
    const int64_t size = ftello(file_);
    fseeko(file_, static_cast<off_t>(current), SEEK_SET);
    return size;
  }
  // Flushes and closes, reporting a failed write.
  void Finish() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (f && std::fclose(f) != 0) Raise(Format("Can not write file: %s", std::strerror(errno)));
  }

 private:
  std::FILE* file_ = nullptr;
};

// A stream of a compound file being read, or the main stream of one being written (its bytes go
// straight into the file's sectors): the same interface over either.
template <class T>
class TCompoundStreamOf : public TByteStream {
 public:
  explicit TCompoundStreamOf(T& stream) : stream_(stream) {}
  size_t Read(void* buffer, size_t count) override { return stream_.Read(buffer, count); }
  void Write(const void* buffer, size_t count) override { stream_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t pos =
        NewStreamPosition(offset, origin, stream_.Position(), static_cast<int64_t>(stream_.Size()));
    return stream_.Seek(pos, cfb::SeekOrigin::Begin);
  }
  int64_t Size() override { return static_cast<int64_t>(stream_.Size()); }

 private:
  T& stream_;
};
using TCompoundStream = TCompoundStreamOf<cfb::Stream>;
using TCompoundWriterStream = TCompoundStreamOf<cfb::CompoundWriter>;

// Read bytes of a file read in place are handed back in steps of 256 KiB, keeping the last
// 64 KiB for look-backs.
constexpr size_t kReleaseStep = size_t{256} << 10;
constexpr size_t kReleaseMargin = size_t{1} << 16;

// Bytes held elsewhere (a compound file's sectors, the caller's memory stream), read in place.
class TSpanStream : public TByteStream {
 public:
  // file: when given, the bytes read are handed back to it behind the reading position.
  explicit TSpanStream(std::span<const uint8_t> data, const cfb::CompoundFile* file = nullptr)
      : data_(data), file_(file) {}
  size_t Read(void* buffer, size_t count) override {
    if (pos_ >= data_.size() || count == 0) return 0;
    const size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (file_ && pos_ >= released_ + kReleaseStep + kReleaseMargin) {
      file_->ReleaseFileBytes(data_.data() + released_, data_.data() + pos_ - kReleaseMargin);
      released_ = pos_ - kReleaseMargin;
    }
    return n;
  }
  void Write(const void*, size_t) override { Raise("Stream is open for reading only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = static_cast<size_t>(NewStreamPosition(offset, origin, static_cast<int64_t>(pos_),
                                                 static_cast<int64_t>(data_.size())));
    return static_cast<int64_t>(pos_);
  }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  std::span<const uint8_t> Data() const { return data_; }
  const cfb::CompoundFile* File() const { return file_; }
  size_t Released() const { return released_; }

 private:
  std::span<const uint8_t> data_;
  const cfb::CompoundFile* file_;
  size_t pos_ = 0;
  size_t released_ = 0;
};

std::u16string LowerAscii(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Reads a stream of unknown kind from its start into memory, appending piece by piece (nothing
// zero-filled first; the stated size only reserves).
Bytes ReadWholeStream(TByteStream& stream) {
  constexpr size_t kPiece = size_t{1} << 16;
  stream.Seek(0, soFromBeginning);
  Bytes data;
  data.reserve(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)));
  uint8_t piece[kPiece];
  for (size_t n; (n = stream.Read(piece, sizeof piece)) > 0;)
    data.insert(data.end(), piece, piece + n);
  stream.Seek(0, soFromBeginning);
  return data;
}

// Hands the finished file to the target: moved into an empty memory stream, else written.
void HandOver(TByteStream& target, Bytes bytes) {
  auto* memory = dynamic_cast<TMemoryStream*>(&target);
  if (memory && memory->Size() == 0) {
    memory->SetData(std::move(bytes));
    memory->Seek(0, soFromEnd);  // where a write would have left it
  } else {
    target.Write(bytes.data(), bytes.size());
  }
}

// The version the BOF record at the start of a compound file's workbook stream names: BIFF8 or
// BIFF5/7, whatever the stream is called. A BOF of another version number leaves the version the
// stream's name suggests; a stream that does not start with a BOF is no workbook. The stream is
// left at its start.
TExcelVersion BOFVersion(TByteStream& stream, TExcelVersion byName) {
  uint8_t head[kRecordHeaderSize + 2] = {};
  const size_t got = stream.Read(head, sizeof head);
  stream.Seek(0, soFromBeginning);
  if (got < sizeof head || GetU16(head) != BIFFRECID_BOF) Raise(kNotAWorkbook);
  const uint16_t version = GetU16(head + kRecordHeaderSize);
  if (version == kBOFVersion8) return xvExcel97;
  if (version == kBOFVersion5) return xvExcel50;
  return byName;
}

int32_t ClampSize(uint64_t size) {
  return static_cast<int32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// TXLSStream: opening and closing

TXLSStream::TXLSStream() = default;

TXLSStream::~TXLSStream() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; callers who care about a failed commit call Close.
  }
}

TExcelVersion TXLSStream::OpenRead(std::u16string_view fileName) {
  Close();
  if (extraObjects_) extraObjects_->Clear();
  try {
    if (auto* memory = dynamic_cast<TMemoryStream*>(sourceStream_)) {
      // The caller's bytes are read where they are; the stream is left at its start as a read
      // through it would leave it.
      memory->Seek(0, soFromBeginning);
      const std::span<const uint8_t> data = memory->Data();
      if (cfb::CompoundFile::IsCompoundData(data))
        return OpenCompoundRead(cfb::CompoundFile::OpenReadInPlace(data));
      return OpenPlainRead(std::make_unique<TSpanStream>(data));
    }
    if (sourceStream_) {
      Bytes data = ReadWholeStream(*sourceStream_);
      if (cfb::CompoundFile::IsCompoundData(data))
        return OpenCompoundRead(cfb::CompoundFile::OpenRead(std::move(data)));
      return OpenPlainRead(std::make_unique<TMemoryStream>(std::move(data)));
    }
    if (fileName.empty()) Raise(kFilenameMissing);
    const std::string path = Utf16ToUtf8(fileName);
    if (cfb::CompoundFile::IsCompoundFile(path))
      return OpenCompoundRead(cfb::CompoundFile::OpenRead(path));
    return OpenPlainRead(std::make_unique<TFileStream>(path, false));
  } catch (...) {
    Close();
    if (extraObjects_) extraObjects_->Clear();
    throw;
  }
}

TExcelVersion TXLSStream::OpenPlainRead(std::unique_ptr<TByteStream> stream) {
  uint8_t head[kSniffSize] = {};
  const size_t got = stream->Read(head, sizeof head);
  stream->Seek(0, soFromBeginning);
  TExcelVersion version = xvNone;
  if (got >= 2 && head[0] == kBOFLowByte) {
    const uint16_t id = GetU16(head);
    if (id == BIFFRECID_BOF_20)
      version = xvExcel21;
    else if (id == BIFFRECID_BOF_30)
      version = xvExcel30;
    else if (id == BIFFRECID_BOF_40)
      version = xvExcel40;
  }
  if (version == xvNone) Raise(kNotAWorkbook);
  workbookSize_ = ClampSize(static_cast<uint64_t>(std::max<int64_t>(stream->Size(), 0)));
  ownedStream_ = std::move(stream);
  io_ = ownedStream_.get();
  version_ = version;
  UseSpan();
  return version;
}

TExcelVersion TXLSStream::OpenCompoundRead(std::unique_ptr<cfb::CompoundFile> file) {
  compound_ = std::move(file);
  cfb::Storage& root = compound_->Root();
  const bool keep = preserve_ && extraObjects_;

  const cfb::EntryInfo* book = nullptr;
  const cfb::EntryInfo* workbook = nullptr;
  const std::vector<cfb::EntryInfo> entries = root.Entries();
  for (const cfb::EntryInfo& e : entries) {
    const std::u16string lower = LowerAscii(e.name);
    if (e.kind == cfb::EntryKind::Stream && lower == LowerAscii(kBookStream)) {
      book = &e;
    } else if (e.kind == cfb::EntryKind::Stream && lower == LowerAscii(kWorkbookStream)) {
      workbook = &e;
    }
  }
  const cfb::EntryInfo* chosen = workbook ? workbook : book;
  if (!chosen) Raise(kNotAWorkbook);
  if (!chosen->damage.empty()) Raise(chosen->damage);

  try {
    io_ = nullptr;
    // Read in place from the file's sectors: as one span when they follow each other, else
    // piece by piece through the view.
    cfb::Stream& stream = root.OpenStream(chosen->name);
    const cfb::StreamView* view = stream.View();
    if (view && view->Contiguous())
      ownedStream_ = std::make_unique<TSpanStream>(*view->Contiguous(), compound_.get());
    else
      ownedStream_ = std::make_unique<TCompoundStream>(stream);
  } catch (const EXLSError&) {
    Raise(kNotAWorkbook);
  }

  // Every other root stream and storage is kept. Entries named like either workbook stream are
  // left out: a "Book" beside "Workbook" is an old BIFF5 copy that the writer would not bring up
  // to date, and the writer creates the workbook stream itself.
  if (keep) {
    for (const cfb::EntryInfo& e : entries) {
      const std::u16string lower = LowerAscii(e.name);
      if (lower == LowerAscii(kBookStream) || lower == LowerAscii(kWorkbookStream)) continue;
      if (!e.damage.empty()) continue;  // a damaged stream is not carried into a rewrite
      if (e.kind == cfb::EntryKind::Stream)
        extraObjects_->AddStream(e.name, root.OpenStream(e.name).CopyData());
      else
        extraObjects_->AddStorage(e.name, root.OpenStorage(e.name));
    }
  }

  io_ = ownedStream_.get();
  io_->Seek(0, soFromBeginning);
  workbookSize_ = ClampSize(chosen->size);
  version_ = BOFVersion(*io_, workbook ? xvExcel97 : xvExcel50);
  UseSpan();
  return version_;
}

void TXLSStream::OpenWrite(std::u16string_view fileName, TExcelVersion version) {
  Close();
  try {
    writing_ = true;
    version_ = version;
    if (version < xvExcel50) {
      if (targetStream_) {
        io_ = targetStream_;
      } else {
        if (fileName.empty()) Raise(kFilenameMissing);
        ownedStream_ = std::make_unique<TFileStream>(Utf16ToUtf8(fileName), true);
        io_ = ownedStream_.get();
      }
      return;
    }
    if (!targetStream_) {
      if (fileName.empty()) Raise(kFilenameMissing);
      writePath_ = Utf16ToUtf8(fileName);
    }
    // The workbook stream goes straight into the file's sectors.
    writer_ =
        std::make_unique<cfb::CompoundWriter>(version == xvExcel50 ? kBookStream : kWorkbookStream);
    cfb::Storage& root = writer_->Root();
    if (extraObjects_) {
      for (const auto& s : extraObjects_->Streams()) {
        // The workbook stream is written afresh, never carried.
        const std::u16string lower = LowerAscii(s.Name);
        if (lower == LowerAscii(kBookStream) || lower == LowerAscii(kWorkbookStream)) continue;
        root.CreateStream(s.Name).Write(s.Data.data(), s.Data.size());
      }
    }
    ownedStream_ = std::make_unique<TCompoundWriterStream>(*writer_);
    io_ = ownedStream_.get();
  } catch (...) {
    writer_.reset();
    writePath_.clear();
    ownedStream_.reset();
    io_ = nullptr;
    writing_ = false;
    throw;
  }
}

void TXLSStream::WritePreservedStorages() {
  if (!writing_ || !writer_ || !extraObjects_) return;
  cfb::Storage& root = writer_->Root();
  for (const auto& s : extraObjects_->Storages()) {
    cfb::Storage& dest = root.CreateStorage(s.Name);
    s.File->Root().CopyTo(dest);
    std::memcpy(dest.clsid, s.File->Root().clsid, sizeof dest.clsid);
    dest.stateBits = s.File->Root().stateBits;
  }
}

void TXLSStream::Close() {
  // Take everything out of the object first: it is released even when finishing fails.
  std::unique_ptr<cfb::CompoundFile> compound = std::move(compound_);
  std::unique_ptr<cfb::CompoundWriter> writer = std::move(writer_);
  const std::string path = std::move(writePath_);
  writePath_.clear();
  std::unique_ptr<TByteStream> owned = std::move(ownedStream_);
  const bool writing = writing_;
  io_ = nullptr;
  writing_ = false;
  workbookSize_ = 0;
  writtenInRecord_ = 0;
  span_ = nullptr;
  spanSize_ = spanPos_ = released_ = 0;
  releaseFile_ = nullptr;
  releaseAt_ = SIZE_MAX;
  decryptor_.reset();

  if (!writing) return;
  if (writer) {
    owned.reset();  // the workbook stream belongs to the writer
    Bytes bytes = writer->Finish();
    writer.reset();
    if (targetStream_)
      HandOver(*targetStream_, std::move(bytes));
    else
      cfb::WriteBytesToFile(path, bytes);
  } else if (auto* file = dynamic_cast<TFileStream*>(owned.get())) {
    file->Finish();
  }
}

// Reading

void TXLSStream::RequireOpen() const {
  if (!io_) Raise("Stream is not open");
}

void TXLSStream::UseSpan() {
  auto* span = dynamic_cast<TSpanStream*>(io_);
  // An empty span may have no address: it is read through the stream.
  if (!span || !span->Data().data()) return;
  span_ = span->Data().data();
  spanSize_ = span->Data().size();
  spanPos_ = static_cast<size_t>(span->Position());
  releaseFile_ = span->File();
  released_ = span->Released();
  releaseAt_ = releaseFile_ ? released_ + kReleaseStep + kReleaseMargin : SIZE_MAX;
}

size_t TXLSStream::SpanRead(uint8_t* buffer, size_t count) {
  const size_t n = std::min(count, SpanLeft());
  if (n == 0) return 0;
  std::memcpy(buffer, span_ + spanPos_, n);
  spanPos_ += n;
  if (spanPos_ >= releaseAt_) ReleaseRead();
  return n;
}

void TXLSStream::ReleaseRead() {
  releaseFile_->ReleaseFileBytes(span_ + released_, span_ + spanPos_ - kReleaseMargin);
  released_ = spanPos_ - kReleaseMargin;
  releaseAt_ = released_ + kReleaseStep + kReleaseMargin;
}

int TXLSStream::ReadHeaderSlow(TBIFFHeader& header) {
  header = {};
  if (!io_) return 0;
  uint8_t buf[kRecordHeaderSize];
  const int got = static_cast<int>(span_ ? SpanRead(buf, sizeof buf) : io_->Read(buf, sizeof buf));
  if (got == kRecordHeaderSize) {
    header.RecID = GetU16(buf);
    header.Length = GetU16(buf + 2);
    bodyLength_ = header.Length;
  }
  return got;
}

int TXLSStream::ReadChunk(uint8_t* buffer, int count, bool decrypt) {
  if (count <= 0) return 0;
  const int64_t pos = Position();
  const int got = static_cast<int>(span_ ? SpanRead(buffer, static_cast<size_t>(count))
                                         : io_->Read(buffer, static_cast<size_t>(count)));
  if (decrypt && decryptor_ && got > 0)
    decryptor_->Decrypt(buffer, static_cast<size_t>(got), pos, bodyLength_);
  return got;
}

int TXLSStream::ReadInternal(void* buffer, int count, bool decrypt) {
  if (!io_ || count <= 0) return 0;
  return ReadChunk(static_cast<uint8_t*>(buffer), count, decrypt);
}

int TXLSStream::Read(void* buffer, int count) {
  return ReadInternal(buffer, count, true);
}

int TXLSStream::ReadPlain(void* buffer, int count) {
  return ReadInternal(buffer, count, false);
}

int TXLSStream::ReadBodySlow(void* buffer, int length, int plainBytes) {
  if (!io_ || length <= 0) return 0;
  bodyLength_ = static_cast<size_t>(length);
  auto* p = static_cast<uint8_t*>(buffer);
  const int plain = std::clamp(plainBytes, 0, length);
  int got = ReadChunk(p, plain, false);
  if (got == plain) got += ReadChunk(p + plain, length - plain, true);
  return got;
}

uint16_t TXLSStream::PeekRecordIdSlow() {
  if (!io_) return 0;
  const int64_t pos = io_->Position();
  uint8_t buf[kRecordHeaderSize];
  const size_t got = io_->Read(buf, sizeof buf);
  io_->Seek(pos, soFromBeginning);
  return got == sizeof buf ? GetU16(buf) : 0;
}

int64_t TXLSStream::SeekSlow(int64_t offset, TSeekOrigin origin) {
  RequireOpen();
  if (!span_) return io_->Seek(offset, origin);
  spanPos_ = static_cast<size_t>(NewStreamPosition(offset, origin, static_cast<int64_t>(spanPos_),
                                                   static_cast<int64_t>(spanSize_)));
  return static_cast<int64_t>(spanPos_);
}

int64_t TXLSStream::PositionSlow() {
  RequireOpen();
  return io_->Position();
}

// Writing

void TXLSStream::WriteRaw(const void* buffer, int count) {
  RequireOpen();
  if (count > 0) io_->Write(buffer, static_cast<size_t>(count));
}

void TXLSStream::WriteHeader(uint16_t recId, uint16_t length) {
  uint8_t buf[kRecordHeaderSize];
  PutU16(buf, recId);
  PutU16(buf + 2, length);
  WriteRaw(buf, sizeof buf);
}

void TXLSStream::WriteU8(uint8_t value) {
  WriteRaw(&value, 1);
}

void TXLSStream::WriteU16(uint16_t value) {
  uint8_t buf[2];
  PutU16(buf, value);
  WriteRaw(buf, sizeof buf);
}

void TXLSStream::WriteU32(uint32_t value) {
  uint8_t buf[4];
  PutU32(buf, value);
  WriteRaw(buf, sizeof buf);
}

void TXLSStream::Write(const void* buffer, int count) {
  RequireOpen();
  if (count <= 0) return;
  io_->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
  writtenInRecord_ += count;
}

void TXLSStream::WriteRecord(uint16_t recId, const void* data, int length) {
  const auto* p = static_cast<const uint8_t*>(data);
  length = std::max(length, 0);
  const int first = std::min(length, kMaxRecordBody8);
  WriteHeader(recId, static_cast<uint16_t>(first));
  WriteRaw(p, first);
  for (int done = first; done < length;) {
    const int n = std::min(length - done, kMaxRecordBody8);
    WriteHeader(BIFFRECID_CONTINUE, static_cast<uint16_t>(n));
    WriteRaw(p + done, n);
    done += n;
  }
}

namespace {

int ByteStringCharCount(std::span<const uint8_t> s) {
  const int bytes = static_cast<int>(s.size()) - 1;
  return s[0] == 1 ? bytes / 2 : bytes;
}

}  // namespace

void TXLSStream::WriteByteString16(std::span<const uint8_t> s) {
  if (s.empty()) {
    WriteU16(0);
    return;
  }
  WriteU16(static_cast<uint16_t>(ByteStringCharCount(s)));
  Write(s);
}

void TXLSStream::WriteByteString8(std::span<const uint8_t> s) {
  if (s.empty()) {
    WriteU8(0);
    return;
  }
  WriteU8(static_cast<uint8_t>(ByteStringCharCount(s)));
  Write(s);
}

void TXLSStream::WriteWideString(std::u16string_view s) {
  WriteU16(static_cast<uint16_t>(s.size()));
  if (s.empty()) return;
  WriteU8(1);
  Bytes chars(s.size() * 2);
  for (size_t k = 0; k < s.size(); ++k) PutU16(chars.data() + 2 * k, s[k]);
  Write(chars);
}

void TXLSStream::WriteAreaWords(int32_t a, int32_t b) {
  const auto ua = static_cast<uint32_t>(a);
  const auto ub = static_cast<uint32_t>(b);
  WriteU16(static_cast<uint16_t>(ua));
  WriteU16(static_cast<uint16_t>(ua >> 16));
  WriteU16(static_cast<uint16_t>(ub));
  WriteU16(static_cast<uint16_t>(ub >> 16));
}

// Decryption

bool TXLSStream::StartDecryption(std::span<const uint8_t> filePass, std::u16string_view password) {
  std::unique_ptr<TStreamDecryptor> decryptor = MakeDecryptor(filePass, version_, password);
  if (!decryptor) return false;
  decryptor_ = std::move(decryptor);
  return true;
}

void TXLSStream::StartDecryption(std::span<const uint8_t> filePass,
                                 const TPasswordSource& askPassword) {
  decryptor_ = OpenDecryptor(filePass, version_, askPassword);
}

}  // namespace xls
