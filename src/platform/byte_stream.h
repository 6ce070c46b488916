// Byte streams with a position: the source and target of a workbook read or write (a file, a
// buffer in memory, a stream of a compound file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace xls {

enum TSeekOrigin { soFromBeginning, soFromCurrent, soFromEnd };

// The position `offset` from `origin` in a stream of `size` bytes positioned at `current`; raises
// when it would lie before 0 or overflow.
int64_t NewStreamPosition(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size);

// A stream of bytes with a position. Reads at the end return fewer bytes; seeking before 0
// raises; seeking past the end is allowed (a later write fills the gap with zeros).
class TByteStream {
 public:
  virtual ~TByteStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  int64_t Position() { return Seek(0, soFromCurrent); }
};

// A byte stream held in a growable buffer. The source and target streams of TXLSStream are
// usually of this kind; they belong to the caller.
class TMemoryStream : public TByteStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(Bytes data) : data_(std::move(data)) {}

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const Bytes& Data() const { return data_; }
  // Replaces the contents and rewinds.
  void SetData(Bytes data);
  void Clear() { SetData({}); }

 private:
  Bytes data_;
  size_t pos_ = 0;
};

}  // namespace xls
