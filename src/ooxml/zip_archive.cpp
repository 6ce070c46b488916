/*
 * Opens the archive from a path or from memory, then checks the entry count and each entry name
 * once, before any part is read. ReadPart finds a part, checks its declared size, and inflates it
 * in pieces. Each piece is counted against the per-part limits and against totalInflated_, a
 * running total over every read of this archive that even const reads add to. ResolvePartName
 * turns relationship targets into entry names by a similar segment walk, but it splits on '/' only
 * and raises only when ".." climbs above the root.
 */
#include "ooxml/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/error.h"

namespace ooxml {

namespace {

// The limits are checked after each piece is inflated and before it is handed over, so no byte
// past a limit reaches the caller.
constexpr size_t kPieceBytes = 64 * 1024;
// Compared only with the first four bytes of a part's first piece.
constexpr char kZipSignature[] = "PK\x03\x04";

// The segments of a name; false when a segment is "..".
bool SplitSegments(std::string_view name, std::vector<std::string_view>& out) {
  // For example, "a//./b" yields "a" and "b", because empty and "." segments are skipped. "a\..\c"
  // returns false as soon as ".." is met. A trailing slash leaves a last empty segment, which is
  // also skipped.
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find_first_of("/\\", start);
    const size_t end = slash == std::string_view::npos ? name.size() : slash;
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return false;
    if (!segment.empty() && segment != ".") out.push_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

TZipArchive::TZipArchive(const std::string& path, const TZipLimits& limits) : limits_(limits) {
  std::error_code sizeError;
  archiveBytes_ = std::filesystem::file_size(path, sizeError);
  // An unreadable file size is kept as 0, and the whole-archive ratio in ReadPart then divides by
  // 1.
  if (sizeError) archiveBytes_ = 0;
  int error = 0;
  // On failure libzip leaves only an int error code, which the next lines turn into text.
  archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    xls::Raise("The .xlsx file is not a readable ZIP archive: " + text);
  }
  CheckEntries();
}

TZipArchive::TZipArchive(std::span<const uint8_t> bytes, const TZipLimits& limits)
    : limits_(limits), archiveBytes_(bytes.size()) {
  zip_error_t e;
  zip_error_init(&e);
  // The 0 asks libzip not to free the buffer, so the caller's bytes stay theirs.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (!archive_) {
    // The source is freed here only when opening failed, because on success the archive owns it.
    if (source) zip_source_free(source);
    const std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    xls::Raise("The .xlsx file is not a readable ZIP archive: " + text);
  }
  zip_error_fini(&e);
  CheckEntries();
}

// The entries' count and names, checked once; the archive is closed before a refusal.
void TZipArchive::CheckEntries() {
  // A negative count means libzip failed. The archive is discarded before each raise because a
  // throwing constructor never runs the destructor.
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits_.maxEntries) {
    zip_discard(archive_);
    xls::Raise(xls::Format("The .xlsx archive has too many entries (%lld)",
                           static_cast<long long>(count)));
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::vector<std::string_view> segments;
    // This refuses names that start with '/' or '\', any name with a colon, and any name with a
    // ".." segment.
    if (!name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':') ||
        !SplitSegments(name, segments)) {
      const std::string shown = name ? name : "(no name)";
      zip_discard(archive_);
      xls::Raise("The .xlsx archive holds an entry with an unsafe path: " + shown);
    }
  }
}

TZipArchive::~TZipArchive() {
  if (archive_) zip_discard(archive_);
}

// Copied into a std::string for the NUL terminator. The result is -1 when no entry has the name.
int64_t TZipArchive::IndexOf(std::string_view name) const {
  return zip_name_locate(archive_, std::string(name).c_str(), 0);
}

bool TZipArchive::Has(std::string_view name) const {
  return IndexOf(name) >= 0;
}

// A missing part and a part without a declared size both give 0.
uint64_t TZipArchive::DeclaredSize(std::string_view name) const {
  const int64_t index = IndexOf(name);
  zip_stat_t st;
  if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    return 0;
  return st.size;
}

void TZipArchive::ReadPart(std::string_view name,
                           const std::function<void(const char*, size_t)>& piece) const {
  const std::string part(name);
  const int64_t index = IndexOf(name);
  if (index < 0) xls::Raise("The .xlsx file lacks its part " + part);
  zip_stat_t st;
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    xls::Raise("The .xlsx part " + part + " is damaged");
  // An unknown packed size is 0 and is treated as 1 in the ratio.
  const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  auto checkSize = [&](uint64_t inflated) {
    if (inflated > limits_.maxPartBytes)
      xls::Raise(xls::Format("The .xlsx part %s inflates beyond %llu bytes", part.c_str(),
                             static_cast<unsigned long long>(limits_.maxPartBytes)));
    // With the defaults, a part of 10 MiB packed into 40 KiB gives 10485760 / 40960 = 256, which
    // is over 200 and is refused. The ratio is not checked until the part passes 1 MiB.
    if (inflated > limits_.ratioFloorBytes &&
        inflated / std::max<uint64_t>(packed, 1) > limits_.maxRatio)
      xls::Raise(xls::Format("The .xlsx part %s inflates more than %llu times its packed size",
                             part.c_str(), static_cast<unsigned long long>(limits_.maxRatio)));
  };
  auto checkTotal = [&](uint64_t more) {
    totalInflated_ += more;
    if (totalInflated_ > limits_.maxTotalBytes)
      xls::Raise(xls::Format("The .xlsx file inflates beyond %llu bytes in all (at part %s)",
                             static_cast<unsigned long long>(limits_.maxTotalBytes), part.c_str()));
    // This is the same ratio taken over all reads, measured against the size of the whole archive.
    if (totalInflated_ > limits_.ratioFloorBytes &&
        totalInflated_ / std::max<uint64_t>(archiveBytes_, 1) > limits_.maxRatio)
      xls::Raise(
          xls::Format("The .xlsx file inflates more than %llu times its size in all (at part %s)",
                      static_cast<unsigned long long>(limits_.maxRatio), part.c_str()));
  };
  // The sizes the archive declares are checked first; the bytes inflated are counted as well.
  if (st.valid & ZIP_STAT_SIZE) checkSize(st.size);
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file)
    xls::Raise("The .xlsx part " + part +
               " can not be read: " + zip_error_strerror(zip_get_error(archive_)));
  // Closes the file on every way out, including the raises inside the loop.
  struct Close {
    zip_file_t* f;
    ~Close() { zip_fclose(f); }
  } close{file};
  std::vector<char> buffer(kPieceBytes);
  uint64_t inflated = 0;
  bool first = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0)
      xls::Raise("The .xlsx part " + part +
                 " is damaged: " + zip_error_strerror(zip_file_get_error(file)));
    if (n == 0) break;
    inflated += static_cast<uint64_t>(n);
    // The size is checked before the signature test and before the piece is handed over.
    checkSize(inflated);
    checkTotal(static_cast<uint64_t>(n));
    if (first && n >= 4 && std::memcmp(buffer.data(), kZipSignature, 4) == 0)
      xls::Raise("The .xlsx part " + part + " is itself an archive");
    first = false;
    piece(buffer.data(), static_cast<size_t>(n));
  }
}

// With source folder "xl/", target "worksheets/s.xml" gives "xl/worksheets/s.xml" and
// "../docProps/a.xml" gives "docProps/a.xml". "/xl/x.xml" gives "xl/x.xml", and "../../a" raises.
std::string ResolvePartName(std::string_view sourceFolder, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target)
                           : std::string(sourceFolder) + std::string(target);
  // ".." is resolved against the folders before it and may not climb above the root.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= joined.size()) {
    const size_t slash = joined.find('/', start);
    const size_t end = slash == std::string::npos ? joined.size() : slash;
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (out.empty()) xls::Raise("The .xlsx file names a part outside it: " + std::string(target));
      out.pop_back();
    } else if (!segment.empty() && segment != ".") {
      out.push_back(segment);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name;
  // Segments are joined with single slashes, so the name has no leading slash.
  for (const std::string& s : out) name += (name.empty() ? "" : "/") + s;
  return name;
}

}  // namespace ooxml
