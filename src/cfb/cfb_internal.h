// Internals shared by the compound-file reader, writer and tree: the entry record behind Storage
// and the two conversions between a Storage tree and the bytes of a file.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "cfb/compound_file.h"

namespace xls::cfb {

struct Storage::Entry {
  std::u16string name;
  EntryKind kind = EntryKind::Stream;
  std::unique_ptr<Stream> stream;    // set for streams
  std::unique_ptr<Storage> storage;  // set for storages
  // Why a stream's data could not be read (its chain or size is damaged); empty when intact.
  std::string damage;
};

// Access to a storage's entries for the reader and the writer.
struct StorageAccess {
  using Entry = Storage::Entry;
  // Adds an entry; null when its name exists already in the storage.
  static Entry* Add(Storage& s, std::unique_ptr<Entry> e) { return s.Add(std::move(e)); }
  static const std::vector<std::unique_ptr<Entry>>& Entries(const Storage& s) { return s.entries_; }
  // Makes a stream read from the file's sectors instead of holding its bytes.
  static void SetView(Stream& s, StreamView view) {
    s.data_.clear();
    s.view_ = std::make_unique<StreamView>(std::move(view));
  }
  static void SetDamage(Entry& e, std::string damage) {
    e.damage = std::move(damage);
    SetData(*e.stream, {});
  }
  static void SetData(Stream& s, Bytes data) {
    s.view_.reset();
    s.data_ = std::move(data);
    s.pos_ = 0;
  }
};

// Parses the bytes of a compound file (version 3 or 4) into root, which must be empty. Damage to
// the header, the allocation tables or the directory raises EXLSError; a stream whose own chain
// or size is damaged, and an entry of an unknown type, are kept as damaged entries (see
// EntryInfo::damage) and the rest is read.
void ParseCompoundFile(std::span<const uint8_t> data, Storage& root);

// The position `offset` from `origin` in a stream of `size` bytes positioned at `current`;
// raises when it would lie before 0 or overflow.
int64_t SeekPosition(int64_t offset, SeekOrigin origin, int64_t current, int64_t size);

// Serialises the tree below root as a compound file with 512-byte sectors (majorVersion 3) or
// 4096-byte sectors (majorVersion 4).
Bytes SerializeCompoundFile(const Storage& root, uint16_t majorVersion = 3);

// Appends everything of a compound file after its header to out and fills in the header. out
// holds the header sector, followed by the bytes of mainSize (mainSize bytes of the stream
// *main, at least the mini-stream cutoff) when main is set; main's entry in the tree is that
// stream and is laid out first, in the sectors it already occupies.
void AppendCompoundFile(const Storage& root, uint16_t majorVersion, const Stream* main,
                        uint64_t mainSize, Bytes& out);

}  // namespace xls::cfb
