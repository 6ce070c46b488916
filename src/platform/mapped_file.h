// A regular file mapped read-only into memory. Its pages are read from the file on first touch
// and can be given back once read: touched again, they are read from the file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace xls {

class TMappedFile {
 public:
  // None when the path is not a regular file of at least one byte or cannot be mapped (the
  // caller then reads it the ordinary way); raises when it cannot be opened.
  static std::unique_ptr<TMappedFile> Open(const std::string& path);
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  std::span<const uint8_t> Bytes() const { return {data_, size_}; }
  // Gives back the memory of the whole pages inside [begin, end) of the mapping.
  void Release(const uint8_t* begin, const uint8_t* end) const;

 private:
  TMappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace xls
