// A part's XML parsed as it is inflated, with handlers on element starts, ends and character data.
// Element and attribute names are handed over without their namespace (the local name), so the
// transitional and strict vocabularies read alike. A document type declaration (the door to
// entity expansion) is refused, and so is nesting deeper than a limit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ooxml/zip_archive.h"

namespace ooxml {

class TXmlHandler {
 public:
  virtual ~TXmlHandler() = default;
  // attrs: name/value pairs, ending with nullptr (local names).
  virtual void Start(std::string_view name, const char* const* attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}
};

// The attribute's value, or nullptr.
const char* Attribute(const char* const* attrs, std::string_view name);

// Parses the part of the archive; progress (if any) receives the bytes inflated so far. Raises
// xls::EXLSError for XML that is not well formed, a DOCTYPE, nesting deeper than maxDepth, and
// anything a handler raised.
void ParsePart(const TZipArchive& archive, std::string_view part, TXmlHandler& handler,
               const std::function<void(uint64_t bytes)>& progress = {}, int maxDepth = 256);

}  // namespace ooxml
