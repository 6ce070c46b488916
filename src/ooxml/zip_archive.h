// A ZIP archive read for its parts, with the limits an untrusted archive needs: every entry name
// is checked when the archive is opened (no absolute path, no ".." segment), and a part is
// inflated in pieces and abandoned once it passes a size limit or inflates too far beyond its
// packed size, whatever its headers claim.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct zip;

namespace ooxml {

struct TZipLimits {
  // Inflated bytes of one part.
  uint64_t maxPartBytes = uint64_t{256} << 20;
  // Inflated bytes per packed byte, checked once a part has inflated past ratioFloorBytes.
  uint64_t maxRatio = 200;
  uint64_t ratioFloorBytes = uint64_t{1} << 20;
  // Inflated bytes of all the parts read (a part read again counts again) and, past
  // ratioFloorBytes, per byte of the archive: a small archive can not make the reader inflate the
  // same parts over and over.
  uint64_t maxTotalBytes = uint64_t{1} << 30;
  // Entries of the archive.
  uint64_t maxEntries = 10000;
};

class TZipArchive {
 public:
  // Opens the archive and checks its central directory and names; raises xls::EXLSError.
  TZipArchive(const std::string& path, const TZipLimits& limits = {});
  // The same over bytes in memory, which must outlive the archive.
  TZipArchive(std::span<const uint8_t> bytes, const TZipLimits& limits = {});
  ~TZipArchive();
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  bool Has(std::string_view name) const;
  // The inflated size the archive declares for the part (0 when there is none).
  uint64_t DeclaredSize(std::string_view name) const;
  // Inflates the part and hands it over in pieces. Raises xls::EXLSError for a missing part, a
  // part over the limits, reading past the archive's limits, a nested archive or a damaged
  // entry.
  void ReadPart(std::string_view name,
                const std::function<void(const char* data, size_t size)>& piece) const;

 private:
  void CheckEntries();
  int64_t IndexOf(std::string_view name) const;
  zip* archive_ = nullptr;
  TZipLimits limits_;
  uint64_t archiveBytes_ = 0;
  mutable uint64_t totalInflated_ = 0;
};

// The part a relationship target names, from the folder of the part that holds the
// relationship ("xl/" for xl/workbook.xml): "/x/y" from the root, "a/../b" resolved. Raises
// xls::EXLSError for a target that leaves the archive's root.
std::string ResolvePartName(std::string_view sourceFolder, std::string_view target);

}  // namespace ooxml
