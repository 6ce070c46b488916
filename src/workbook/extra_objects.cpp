/*
 * Collects root streams and storages kept from a read for a later write; each storage is copied
 * into its own in-memory compound file, together with its class id and state bits.
 */
#include "workbook/extra_objects.h"

#include <cstring>

namespace xls {

// TExtraObjects

void TExtraObjects::Clear() {
  streams_.clear();
  storages_.clear();
}

void TExtraObjects::AddStream(std::u16string name, Bytes data) {
  streams_.push_back({std::move(name), std::move(data)});
}

void TExtraObjects::AddStorage(std::u16string name, const cfb::Storage& storage) {
  auto file = cfb::CompoundFile::CreateInMemory();
  storage.CopyTo(file->Root());
  std::memcpy(file->Root().clsid, storage.clsid, sizeof storage.clsid);
  file->Root().stateBits = storage.stateBits;
  storages_.push_back({std::move(name), std::move(file)});
}

}  // namespace xls
