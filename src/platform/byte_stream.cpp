/*
 * NewStreamPosition does the seek arithmetic and its bounds checks. TMemoryStream keeps a buffer
 * and a position that may lie past the end.
 */
#include "platform/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/error.h"

namespace xls {

int64_t NewStreamPosition(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size) {
  int64_t base = 0;
  switch (origin) {
    case soFromBeginning:
      base = 0;
      break;
    case soFromCurrent:
      base = current;
      break;
    case soFromEnd:
      base = size;
      break;
  }
  // For example, from the end of 10 bytes, offset -4 gives 6 and offset -11 raises. The second
  // test catches int64 overflow before the addition.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset))
    Raise(Format("Seek outside the stream (offset %lld)", static_cast<long long>(offset)));
  return base + offset;
}

// TMemoryStream

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= data_.size() || count == 0) return 0;
  const size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  // This guards pos_ + count against size_t overflow.
  if (count > std::numeric_limits<size_t>::max() - pos_) Raise("Memory stream too large");
  // The buffer grows when writing at or past the end, so a seek past the end followed by a write
  // extends it.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t pos = NewStreamPosition(offset, origin, static_cast<int64_t>(pos_),
                                        static_cast<int64_t>(data_.size()));
  // The result is never negative here, so the cast keeps its value.
  pos_ = static_cast<size_t>(pos);
  return pos;
}

void TMemoryStream::SetData(Bytes data) {
  data_ = std::move(data);
  pos_ = 0;
}

}  // namespace xls
