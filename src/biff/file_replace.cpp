// Writing a file so that either the complete new file or the old one is there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "biff/biff_recs.h"
#include "biff/writer_common.h"
#include "biff/xls_writer.h"
#include "platform/bytes.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {

using namespace writer;

// Writes data to a temporary file beside the target, syncs it, then renames it over the target, so
// that readers see either the old file or the complete new one. On failure it removes the
// temporary file and raises.
void WriteFileReplacing(const std::string& path, std::span<const uint8_t> data) {
  if (path.empty()) Raise("Filename is missing");
  // Replace the file a symbolic link points to, not the link.
  std::string target = path;
  struct stat st {};
  bool exists = false;
  // lstat looks at the link itself. When path does not exist, exists stays false and the file is
  // created at path.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
    if (stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode))
        Raise(Format("Can not write file \"%s\": %s", path.c_str(), std::strerror(EISDIR)));
      exists = true;
    }
  }
  // The temporary file goes in the target's own directory, because rename fails across file
  // systems.
  const size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  std::random_device rd;
  std::string temp;
  int fd = -1;
  // O_EXCL makes open fail with EEXIST when the random name is already taken, and then another
  // name is tried. Any other error stops the loop.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For example, the target "out/a.xls" gives "out/.a.xls.1f00c2ab.tmp".
    temp = Format("%s%s.%08x.tmp", slash == std::string::npos ? "" : dir.c_str(),
                  ("." + base).c_str(), static_cast<unsigned>(rd()));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) Raise(Format("Can not write file \"%s\": %s", path.c_str(), std::strerror(errno)));

  int error = 0;
  const uint8_t* p = data.data();
  size_t left = data.size();
  // A short write advances p and writes the rest. EINTR retries without counting as an error.
  while (left > 0 && !error) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (!error && exists) fchmod(fd, st.st_mode & 07777);  // keep the old file's permissions
  // The data reaches the disk before rename makes the target name point to it.
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    // The target is left as it was.
    unlink(temp.c_str());
    Raise(Format("Can not write file \"%s\": %s", path.c_str(), std::strerror(error)));
  }
}

}  // namespace xls
