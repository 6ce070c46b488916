/*
 * Maps a regular file read-only and privately with mmap. Open checks the file, maps it, closes the
 * descriptor and advises sequential reading; the destructor unmaps, and Release drops whole pages
 * with MADV_DONTNEED so later reads fetch them from the file again.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace xls {

std::unique_ptr<TMappedFile> TMappedFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Raise(Format("Cannot open file \"%s\": %s", path.c_str(), std::strerror(errno)));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return nullptr;
  madvise(p, size, MADV_SEQUENTIAL);
  return std::unique_ptr<TMappedFile>(new TMappedFile(static_cast<const uint8_t*>(p), size));
}

TMappedFile::~TMappedFile() {
  munmap(const_cast<uint8_t*>(data_), size_);
}

void TMappedFile::Release(const uint8_t* begin, const uint8_t* end) const {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t lo =
      std::max(reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(data_));
  const uintptr_t hi =
      std::min(reinterpret_cast<uintptr_t>(end), reinterpret_cast<uintptr_t>(data_) + size_);
  // Rounds the clamped range inward so pages only partly inside, which may hold bytes still in
  // use, stay: with 4096-byte pages, offsets 100..9000 of the mapping release only 4096..8192.
  const uintptr_t first = (lo + page - 1) / page * page;
  const uintptr_t last = hi / page * page;
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace xls
