// The root streams and storages of a compound file other than the workbook stream, kept from a
// read for a later write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cfb/compound_file.h"
#include "platform/bytes.h"

namespace xls {

// Root-level streams and storages of a compound file other than the workbook stream, kept from a
// read for a later write (PreserveMacros): document properties, a VBA project, pivot caches.
class TExtraObjects {
 public:
  struct TPreservedStream {
    std::u16string Name;
    Bytes Data;
  };
  struct TPreservedStorage {
    std::u16string Name;
    // An in-memory compound file whose root holds a copy of the storage's contents.
    std::unique_ptr<cfb::CompoundFile> File;
  };

  void Clear();
  bool Empty() const { return streams_.empty() && storages_.empty(); }

  void AddStream(std::u16string name, Bytes data);
  // Copies the storage, recursively, into a new in-memory compound file.
  void AddStorage(std::u16string name, const cfb::Storage& storage);

  const std::vector<TPreservedStream>& Streams() const { return streams_; }
  const std::vector<TPreservedStorage>& Storages() const { return storages_; }

 private:
  std::vector<TPreservedStream> streams_;
  std::vector<TPreservedStorage> storages_;
};

}  // namespace xls
