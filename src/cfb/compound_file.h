// Compound files (OLE structured storage): the engine's own reader and writer.
//
// A compound file is held in memory as a tree of storages and streams. Reading parses the
// sector tables and the directory of an untrusted file with every sector number, chain and link
// checked against the file; damage to its tables or directory raises one EXLSError with a
// message, a damaged stream or an entry of an unknown type becomes a damaged entry (see
// EntryInfo::damage) and the rest is read. The file's bytes are
// held once: a large stream stays a view over its sectors and is copied only piece by piece as it
// is read; small streams (kept in the mini stream) are copied out. Writing builds the tree in
// memory and serialises it as a version 3 file on Commit; CompoundWriter writes one large stream
// straight into its final sectors instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bytes.h"
#include "platform/mapped_file.h"

namespace xls::cfb {

enum class EntryKind { Stream, Storage };

struct EntryInfo {
  std::u16string name;
  EntryKind kind;
  uint64_t size;  // stream size in bytes; 0 for storages
  // A stream of a file read whose data could not be read (its chain runs out of the file, loops
  // or meets another's, its size is more than the file holds), or an entry of an unknown type
  // (listed as a stream): why. Empty when intact. Opening a damaged stream raises this message;
  // copying a storage leaves damaged streams out.
  std::string damage;
};

enum class SeekOrigin { Begin, Current, End };

// Consecutive sectors of a stream's chain.
struct SectorRun {
  uint32_t first;  // sector number
  uint32_t count;
};

// A read-only view of a stream that lies in the sectors of a file held in memory. Reads copy
// only the bytes asked for; the part of a short last sector beyond the end of the file reads as
// zeros. The reader builds views from checked chains; a view never reads outside the file's
// bytes, which must outlive it.
class StreamView {
 public:
  StreamView() = default;
  StreamView(std::span<const uint8_t> file, size_t sectorSize, std::vector<SectorRun> runs,
             uint64_t size);

  uint64_t Size() const { return size_; }
  // Copies up to count bytes from pos on; returns the bytes copied (fewer at the end).
  size_t Read(uint64_t pos, void* buffer, size_t count) const;
  // The stream's bytes in place when its sectors follow each other inside the file.
  std::optional<std::span<const uint8_t>> Contiguous() const { return contiguous_; }
  size_t RunCount() const { return runs_.size(); }
  // Appends the whole stream to out.
  void AppendTo(Bytes& out) const;

 private:
  std::span<const uint8_t> file_;
  size_t sectorSize_ = 0;
  std::vector<SectorRun> runs_;
  std::vector<uint64_t> runStart_;  // stream offset of each run
  uint64_t size_ = 0;
  std::optional<std::span<const uint8_t>> contiguous_;
};

// A stream's bytes with a read/write position. Writing past the end grows the stream. A large
// stream read from a file is a view over the file's sectors until its bytes are asked for whole
// (Data, MutableData) or written.
class Stream {
 public:
  size_t Read(void* buffer, size_t count);  // returns the bytes read (fewer at the end)
  void Write(const void* buffer, size_t count);
  // Returns the new position; a position before 0 raises EXLSError.
  int64_t Seek(int64_t offset, SeekOrigin origin);
  int64_t Position() const { return static_cast<int64_t>(pos_); }
  uint64_t Size() const { return view_ ? view_->Size() : data_.size(); }
  // The whole stream in memory (a stream still in the file's sectors is copied out once).
  const Bytes& Data() const;
  Bytes& MutableData();
  // A copy of the bytes that leaves a stream in the file's sectors as it is.
  Bytes CopyData() const;
  // The file sectors the stream is read from; null when its bytes are in memory.
  const StreamView* View() const { return view_.get(); }

 private:
  void Materialise() const;
  mutable Bytes data_;
  mutable std::unique_ptr<StreamView> view_;
  size_t pos_ = 0;
  friend struct StorageAccess;
};

// A storage: named streams and sub-storages. Names are compared as the format compares them
// (case-insensitively, shorter names first).
class Storage {
 public:
  Storage();
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The entries in the order of the file's directory tree (in-order walk), or creation order
  // for a storage built in memory.
  std::vector<EntryInfo> Entries() const;
  bool HasEntry(std::u16string_view name) const;

  // Raise EXLSError when the entry does not exist or is of the other kind, or the stream is
  // damaged.
  Stream& OpenStream(std::u16string_view name);
  Storage& OpenStorage(std::u16string_view name);
  // Raise EXLSError when an entry of that name exists already (names at most 31 characters).
  Stream& CreateStream(std::u16string_view name);
  Storage& CreateStorage(std::u16string_view name);

  // Copies every stream and sub-storage of this storage, recursively, into dest; damaged
  // streams are left out.
  void CopyTo(Storage& dest) const;

  uint8_t clsid[16] = {};  // kept from the file and written back
  uint32_t stateBits = 0;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::unordered_map<std::u16string, Entry*> byName_;  // upper-cased name → entry
  Entry* Find(std::u16string_view name) const;
  Entry* Add(std::unique_ptr<Entry> entry);   // null when the name exists already
  bool Contains(const Storage* other) const;  // other is this storage or one below it
  friend class CompoundFile;
  friend struct StorageAccess;
};

class CompoundFile {
 public:
  // True when the file/bytes start with the compound-file signature.
  static bool IsCompoundFile(const std::string& path);
  static bool IsCompoundData(std::span<const uint8_t> data);

  // Reading (versions 3 and 4). Raise EXLSError on a damaged or non-compound file. The path is
  // read once; given bytes are copied, moved in, or (InPlace) used where they are: the caller
  // then keeps them alive and unchanged as long as the file or any of its streams is used.
  static std::unique_ptr<CompoundFile> OpenRead(const std::string& path);
  static std::unique_ptr<CompoundFile> OpenRead(std::span<const uint8_t> data);
  static std::unique_ptr<CompoundFile> OpenRead(Bytes&& data);
  static std::unique_ptr<CompoundFile> OpenReadInPlace(std::span<const uint8_t> data);

  // Writing: an empty compound file, written to the path (or kept in memory) on Commit.
  static std::unique_ptr<CompoundFile> Create(const std::string& path);
  static std::unique_ptr<CompoundFile> CreateInMemory();

  Storage& Root() { return root_; }

  // A file read from a path is mapped into memory: the reader of a stream hands back the
  // memory of the file bytes it has passed (touched again, they are read from the file again).
  // Nothing happens for a file held in memory.
  void ReleaseFileBytes(const uint8_t* begin, const uint8_t* end) const {
    if (mapped_) mapped_->Release(begin, end);
  }

  // Serialises the tree as a version 3 file (mini stream and DIFAT as the sizes require); for a
  // file created at a path, writes it there.
  void Commit();
  // The bytes of the file as last committed (commits first when nothing was committed yet).
  Bytes GetBytes();

 private:
  CompoundFile() = default;
  static std::unique_ptr<CompoundFile> Parse(std::unique_ptr<CompoundFile> cf);
  // The bytes of a file being read (held here unless read in place) and the span over them.
  std::unique_ptr<TMappedFile> mapped_;
  std::unique_ptr<uint8_t[]> heldFile_;
  Bytes heldBytes_;
  std::span<const uint8_t> file_;
  Storage root_;
  std::string path_;
  Bytes bytes_;
  bool committed_ = false;
};

// Writes a version 3 (or 4) compound file once, directly into its final sectors. The main
// stream, written through Write and Seek, goes straight into the output right after the header,
// sector-aligned and contiguous; Finish then appends the other streams and storages of Root, the
// mini stream, the directory, the FAT and the DIFAT, and fills in the header. A main stream under
// the mini-stream cutoff moves into the mini stream. A writer holds one copy of the file.
class CompoundWriter {
 public:
  // The main stream is the root stream of that name (none when the name is empty).
  explicit CompoundWriter(std::u16string_view mainStream, uint16_t majorVersion = 3);
  ~CompoundWriter();
  CompoundWriter(const CompoundWriter&) = delete;
  CompoundWriter& operator=(const CompoundWriter&) = delete;

  // Every other stream and storage. The main stream's entry here stays empty.
  Storage& Root() { return root_; }

  // The main stream: reads and writes at a position, as Stream does.
  size_t Read(void* buffer, size_t count);
  void Write(const void* buffer, size_t count);
  int64_t Seek(int64_t offset, SeekOrigin origin);
  int64_t Position() const { return static_cast<int64_t>(pos_); }
  uint64_t Size() const { return finished_ ? 0 : out_.size() - headerSize_; }

  // The whole file. The writer is spent afterwards.
  Bytes Finish();

 private:
  uint16_t major_;
  size_t headerSize_;  // the header occupies one sector
  Storage root_;
  Stream* main_ = nullptr;
  Bytes out_;
  size_t pos_ = 0;
  bool finished_ = false;
};

// Writes bytes to a file at path, replacing it.
void WriteBytesToFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace xls::cfb
