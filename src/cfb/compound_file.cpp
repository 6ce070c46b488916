/*
 * Keeps a compound file as a tree of Storage objects, each owning its entries and indexing them by
 * upper-cased name. A stream holds its bytes either in memory or as a StreamView over sector runs
 * of the file's bytes. It stays a view until Data, MutableData or Write copies it out once, while
 * CopyData copies without switching. CompoundFile gathers the file's bytes (a mapping, a buffer
 * read from a path, given bytes, or caller memory), lets ParseCompoundFile fill its root from
 * them, and keeps them as long as views point into them. Commit serialises the root and writes it
 * to the path when one was given.
 */
#include "cfb/compound_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cfb/cfb_format.h"
#include "cfb/cfb_internal.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace xls::cfb {

// ---- names ----

char16_t UpperCaseUnit(char16_t c) {
  // Each UTF-16 unit is mapped on its own, so units outside the ranges below, surrogates among
  // them, come back unchanged. Example: 'a' gives 'A'.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // Example: 0xE9 gives 0xC9; 0xF7 is left as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  // Latin Extended-A: upper and lower case alternate.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // In most of the block, even units are upper case and odd units lower case, so 0x101 gives
    // 0x100. In the two ranges named here the pairs start on an odd unit, so 0x13A gives 0x139 and
    // 0x17A gives 0x179.
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddPairs ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<char16_t>(c - 1);
    return c;
  }
  // Example: 0x3B1 gives 0x391; 0x3C2 is left as it is.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // Example: 0x450 gives 0x400.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string UpperCaseName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = UpperCaseUnit(c);
  return out;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  // Length decides first, so "ZZ" sorts before "aaa". Equal lengths compare upper-cased units, so
  // "ab" and "AB" are equal.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = UpperCaseUnit(a[i]);
    const char16_t y = UpperCaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

void CheckNewName(std::u16string_view name) {
  if (name.empty()) Raise("Compound file: an entry name must not be empty");
  // Length is counted in UTF-16 units.
  if (name.size() > kMaxNameChars)
    Raise(Format("Compound file: entry name \"%s\" is longer than %zu characters",
                 Utf16ToUtf8(name).c_str(), kMaxNameChars));
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0)
      Raise(Format("Compound file: entry name \"%s\" holds a character not allowed in names",
                   Utf16ToUtf8(name).c_str()));
}

}  // namespace

// ---- StreamView ----

StreamView::StreamView(std::span<const uint8_t> file, size_t sectorSize,
                       std::vector<SectorRun> runs, uint64_t size)
    : file_(file), sectorSize_(sectorSize), runs_(std::move(runs)), size_(size) {
  // runStart_ holds the prefix sums of run lengths. Example with 512-byte sectors and runs {5, 2},
  // {9, 1}: the starts are 0 and 1024, covering 1536 bytes.
  runStart_.reserve(runs_.size());
  uint64_t at = 0;
  for (const SectorRun& r : runs_) {
    runStart_.push_back(at);
    at += uint64_t{r.count} * sectorSize_;
  }
  // Read relies on this check to never step past the last run.
  if (at < size_) Raise("Compound file: a stream view is shorter than its stream");
  if (size_ == 0) {
    // An empty stream gets an empty span rather than none.
    contiguous_ = std::span<const uint8_t>();
  } else if (runs_.size() == 1) {
    // Sector n starts at (n + 1) * sectorSize because the header fills the file's first sector:
    // sector 5 with 512-byte sectors starts at 3072.
    const uint64_t offset = (uint64_t{runs_[0].first} + 1) * sectorSize_;
    // Only a single run lying wholly inside the file is exposed in place. Otherwise contiguous_
    // stays empty, and Read goes run by run and zero-fills what the file lacks.
    if (offset <= file_.size() && size_ <= file_.size() - offset)
      contiguous_ = file_.subspan(static_cast<size_t>(offset), static_cast<size_t>(size_));
  }
}

size_t StreamView::Read(uint64_t pos, void* buffer, size_t count) const {
  if (pos >= size_ || count == 0) return 0;
  // n is clipped so a read never passes size_.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - pos));
  auto* out = static_cast<uint8_t*>(buffer);
  if (contiguous_) {
    std::memcpy(out, contiguous_->data() + pos, n);
    return n;
  }
  size_t done = 0;
  // The run holding pos: the last one starting at or before it.
  size_t r = static_cast<size_t>(std::upper_bound(runStart_.begin(), runStart_.end(), pos) -
                                 runStart_.begin()) -
             1;
  // Example with starts {0, 1024} and pos 1100: upper_bound yields index 2, so r = 1 and the read
  // begins 76 bytes into that run. Each pass takes up to the end of its run, and the next run is
  // read from its beginning.
  while (done < n) {
    const uint64_t inRun = pos + done - runStart_[r];
    const uint64_t runBytes = uint64_t{runs_[r].count} * sectorSize_;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, runBytes - inRun));
    const uint64_t offset = (uint64_t{runs_[r].first} + 1) * sectorSize_ + inRun;
    // Bytes of a run lying beyond the end of the file read as zeros.
    const size_t avail = offset < file_.size()
                             ? static_cast<size_t>(std::min<uint64_t>(take, file_.size() - offset))
                             : 0;
    if (avail) std::memcpy(out + done, file_.data() + offset, avail);
    if (avail < take) std::memset(out + done + avail, 0, take - avail);
    done += take;
    ++r;
  }
  return n;
}

void StreamView::AppendTo(Bytes& out) const {
  out.reserve(out.size() + static_cast<size_t>(size_));
  // Stops once a run starts at or past size_, so runs beyond the stream's end are never read.
  for (size_t r = 0; r < runs_.size() && runStart_[r] < size_; ++r) {
    const size_t take = static_cast<size_t>(
        std::min<uint64_t>(uint64_t{runs_[r].count} * sectorSize_, size_ - runStart_[r]));
    const uint64_t offset = (uint64_t{runs_[r].first} + 1) * sectorSize_;
    const size_t avail = offset < file_.size()
                             ? static_cast<size_t>(std::min<uint64_t>(take, file_.size() - offset))
                             : 0;
    // When nothing is available, p points at the file's start so the insert copies zero bytes from
    // a valid pointer.
    const uint8_t* p = file_.data() + (avail ? offset : 0);
    out.insert(out.end(), p, p + avail);
    out.insert(out.end(), take - avail, uint8_t{0});
  }
}

// ---- Stream ----

void Stream::Materialise() const {
  // Once copied out, the view is dropped and later calls return at once; the mutable members let
  // const Data do this.
  if (!view_) return;
  Bytes data;
  view_->AppendTo(data);
  data_ = std::move(data);
  view_.reset();
}

const Bytes& Stream::Data() const {
  Materialise();
  return data_;
}

Bytes& Stream::MutableData() {
  Materialise();
  return data_;
}

// Copies the bytes without dropping the view, so the stream keeps reading from the file.
Bytes Stream::CopyData() const {
  if (!view_) return data_;
  Bytes data;
  view_->AppendTo(data);
  return data;
}

size_t Stream::Read(void* buffer, size_t count) {
  if (view_) {
    const size_t n = view_->Read(pos_, buffer, count);
    pos_ += n;
    return n;
  }
  // After a Seek past the end, pos_ can exceed the size, and then nothing is read.
  if (pos_ >= data_.size() || count == 0) return 0;
  const size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void Stream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  // The view is copied out first, so the write edits the memory copy and never the file's bytes.
  Materialise();
  if (count > std::numeric_limits<size_t>::max() - pos_) Raise("Stream write: size overflows");
  const size_t end = pos_ + count;
  // A version 3 file records stream sizes in 32 bits.
  if (end > std::numeric_limits<uint32_t>::max())
    Raise("Stream write: a stream cannot grow beyond 4 GB");
  // resize fills any gap with zeros: size 4, pos 10 and count 2 give size 12 with bytes 4 to 9
  // zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = end;
}

// Example: End with size 100 and offset -20 gives 80. The result may lie past size, and only a
// negative result raises.
int64_t SeekPosition(int64_t offset, SeekOrigin origin, int64_t current, int64_t size) {
  const int64_t base = origin == SeekOrigin::Begin     ? 0
                       : origin == SeekOrigin::Current ? current
                                                       : size;
  // The first test catches base + offset overflowing before the sum is formed.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    Raise(Format("Stream seek: position %lld%+lld is outside the stream",
                 static_cast<long long>(base), static_cast<long long>(offset)));
  return base + offset;
}

int64_t Stream::Seek(int64_t offset, SeekOrigin origin) {
  pos_ = static_cast<size_t>(
      SeekPosition(offset, origin, static_cast<int64_t>(pos_), static_cast<int64_t>(Size())));
  return static_cast<int64_t>(pos_);
}

// ---- Storage ----

Storage::Storage() = default;
Storage::~Storage() = default;

Storage::Entry* Storage::Find(std::u16string_view name) const {
  // The key is upper-cased, so a lookup ignores case as CompareNames does.
  const auto it = byName_.find(UpperCaseName(name));
  return it == byName_.end() ? nullptr : it->second;
}

Storage::Entry* Storage::Add(std::unique_ptr<Entry> entry) {
  Entry* e = entry.get();
  // emplace fails when a name equal after upper-casing exists. entries_ is then left unchanged,
  // and the entry is destroyed as the parameter goes out of scope.
  if (!byName_.emplace(UpperCaseName(e->name), e).second) return nullptr;
  entries_.push_back(std::move(entry));
  return e;
}

bool Storage::Contains(const Storage* other) const {
  // Searches every sub-storage recursively.
  if (other == this) return true;
  for (const auto& e : entries_)
    if (e->storage && e->storage->Contains(other)) return true;
  return false;
}

std::vector<EntryInfo> Storage::Entries() const {
  std::vector<EntryInfo> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_)
    out.push_back(
        {e->name, e->kind, e->kind == EntryKind::Stream ? e->stream->Size() : 0, e->damage});
  return out;
}

bool Storage::HasEntry(std::u16string_view name) const {
  return Find(name) != nullptr;
}

Stream& Storage::OpenStream(std::u16string_view name) {
  Entry* e = Find(name);
  if (!e || e->kind != EntryKind::Stream)
    Raise(Format("Compound file: stream \"%s\" not found", Utf16ToUtf8(name).c_str()));
  // A damaged stream raises the damage message recorded for it.
  if (!e->damage.empty()) Raise(e->damage);
  return *e->stream;
}

Storage& Storage::OpenStorage(std::u16string_view name) {
  Entry* e = Find(name);
  if (!e || e->kind != EntryKind::Storage)
    Raise(Format("Compound file: storage \"%s\" not found", Utf16ToUtf8(name).c_str()));
  return *e->storage;
}

Stream& Storage::CreateStream(std::u16string_view name) {
  CheckNewName(name);
  // Find ignores case, so "Book" conflicts with an existing "BOOK".
  if (Find(name))
    Raise(Format("Compound file: an entry named \"%s\" exists already", Utf16ToUtf8(name).c_str()));
  auto e = std::make_unique<Entry>();
  e->name = std::u16string(name);
  e->kind = EntryKind::Stream;
  e->stream = std::make_unique<Stream>();
  // Add cannot return null here, because Find has just ruled out a duplicate.
  return *Add(std::move(e))->stream;
}

Storage& Storage::CreateStorage(std::u16string_view name) {
  CheckNewName(name);
  if (Find(name))
    Raise(Format("Compound file: an entry named \"%s\" exists already", Utf16ToUtf8(name).c_str()));
  auto e = std::make_unique<Entry>();
  e->name = std::u16string(name);
  e->kind = EntryKind::Storage;
  e->storage = std::make_unique<Storage>();
  return *Add(std::move(e))->storage;
}

void Storage::CopyTo(Storage& dest) const {
  // Refuses a dest that is this storage or lies anywhere below it.
  if (Contains(&dest)) Raise("Compound file: a storage cannot be copied into itself");
  // Entries dest already holds stay; a name clash raises in CreateStream.
  std::memcpy(dest.clsid, clsid, sizeof clsid);
  dest.stateBits = stateBits;
  for (const auto& e : entries_) {
    if (e->kind == EntryKind::Stream) {
      if (!e->damage.empty()) continue;
      // CopyData leaves the source stream's view in place.
      dest.CreateStream(e->name).MutableData() = e->stream->CopyData();
    } else {
      e->storage->CopyTo(dest.CreateStorage(e->name));
    }
  }
}

// ---- CompoundFile ----

bool CompoundFile::IsCompoundData(std::span<const uint8_t> data) {
  return data.size() >= sizeof kSignature &&
         std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

bool CompoundFile::IsCompoundFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t head[sizeof kSignature];
  // A short file gives fewer bytes, which IsCompoundData rejects.
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return IsCompoundData(std::span<const uint8_t>(head, n));
}

std::unique_ptr<CompoundFile> CompoundFile::OpenRead(const std::string& path) {
  // The mapping is tried first; when Open gives nothing, the file is read through stdio.
  if (auto mapped = TMappedFile::Open(path)) {
    std::unique_ptr<CompoundFile> cf(new CompoundFile());
    // The span is taken before the move, and moving the unique_ptr leaves the mapped object where
    // it is, so file_ stays valid.
    cf->file_ = mapped->Bytes();
    cf->mapped_ = std::move(mapped);
    return Parse(std::move(cf));
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Raise(Format("Cannot open file \"%s\": %s", path.c_str(), std::strerror(errno)));
  std::unique_ptr<CompoundFile> cf(new CompoundFile());
  struct stat st {};
  // If fstat fails, st stays zeroed, so the file is neither a folder nor regular and is read in
  // chunks below.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    Raise(Format("Cannot open file \"%s\": it is a folder", path.c_str()));
  }
  size_t have = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // One read straight into a buffer of the file's size, not zeroed first; a file that changes
    // meanwhile is parsed as far as it was read.
    const size_t size = static_cast<size_t>(st.st_size);
    // The buffer is not initialised; file_ exposes only the have bytes actually read.
    cf->heldFile_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    // The loop ends when the file's size is reached or fread returns 0.
    for (size_t n; have < size && (n = std::fread(cf->heldFile_.get() + have, 1, size - have, f));)
      have += n;
    cf->file_ = std::span<const uint8_t>(cf->heldFile_.get(), have);
  } else {
    // A pipe or device: read to its end.
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      cf->heldBytes_.insert(cf->heldBytes_.end(), buf, buf + n);
    // file_ spans a member of the heap-allocated cf, so it stays valid when the unique_ptr is
    // moved.
    cf->file_ = cf->heldBytes_;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // The file is closed before the error is raised.
  if (failed) Raise(Format("Cannot read file \"%s\"", path.c_str()));
  return Parse(std::move(cf));
}

std::unique_ptr<CompoundFile> CompoundFile::OpenRead(std::span<const uint8_t> data) {
  // The bytes are copied, so the caller's span need not outlive the result.
  return OpenRead(Bytes(data.begin(), data.end()));
}

std::unique_ptr<CompoundFile> CompoundFile::OpenRead(Bytes&& data) {
  std::unique_ptr<CompoundFile> cf(new CompoundFile());
  cf->heldBytes_ = std::move(data);
  cf->file_ = cf->heldBytes_;
  return Parse(std::move(cf));
}

std::unique_ptr<CompoundFile> CompoundFile::OpenReadInPlace(std::span<const uint8_t> data) {
  std::unique_ptr<CompoundFile> cf(new CompoundFile());
  // No copy: file_ points at the caller's memory.
  cf->file_ = data;
  return Parse(std::move(cf));
}

std::unique_ptr<CompoundFile> CompoundFile::Parse(std::unique_ptr<CompoundFile> cf) {
  // A parse error propagates, and cf, with any bytes it holds, is destroyed.
  ParseCompoundFile(cf->file_, cf->root_);
  return cf;
}

std::unique_ptr<CompoundFile> CompoundFile::Create(const std::string& path) {
  // An empty path is refused because Commit treats an empty path_ as a file kept only in memory.
  if (path.empty()) Raise("Filename is missing");
  std::unique_ptr<CompoundFile> cf(new CompoundFile());
  cf->path_ = path;
  return cf;
}

std::unique_ptr<CompoundFile> CompoundFile::CreateInMemory() {
  return std::unique_ptr<CompoundFile>(new CompoundFile());
}

void CompoundFile::Commit() {
  // Each Commit serialises the whole tree again.
  Bytes bytes = SerializeCompoundFile(root_);
  // The file is written before bytes_ and committed_ change, so a failed write leaves both as they
  // were.
  if (!path_.empty()) WriteBytesToFile(path_, bytes);
  bytes_ = std::move(bytes);
  committed_ = true;
}

Bytes CompoundFile::GetBytes() {
  if (!committed_) Commit();
  // Returns a copy of the bytes, and bytes_ keeps its own.
  return bytes_;
}

void WriteBytesToFile(const std::string& path, std::span<const uint8_t> bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Raise(Format("Cannot create file \"%s\": %s", path.c_str(), std::strerror(errno)));
  // Empty bytes skip fwrite, leaving an empty file.
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose is checked because buffered writes can fail only when flushed at close.
  const bool closeFailed = std::fclose(f) != 0;
  if (written != bytes.size() || closeFailed)
    Raise(Format("Cannot write file \"%s\"", path.c_str()));
}

}  // namespace xls::cfb
