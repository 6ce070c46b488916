#include "ooxml/xml_stream.h"

#include <expat.h>

#include <exception>
#include <vector>

#include "platform/error.h"

namespace ooxml {

namespace {

// Namespace URI and local name are joined by this character in the names the parser hands over.
constexpr char kNamespaceSeparator = '\x01';

std::string_view LocalName(const char* name) {
  const std::string_view n(name);
  const size_t sep = n.rfind(kNamespaceSeparator);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// The state the C callbacks share. A C++ exception never unwinds through the parser: a handler's
// exception is kept, the parser stopped, and the exception raised again after it returned.
struct TParse {
  TParse(XML_Parser p, TXmlHandler& h, int depthLimit)
      : parser(p), handler(h), maxDepth(depthLimit) {}
  XML_Parser parser;
  TXmlHandler& handler;
  int maxDepth;
  int depth = 0;
  std::exception_ptr failure;
  std::string refusal;
  std::vector<const char*> attrs;

  // The parser may still call back after it was stopped (the end of an empty element stopped at
  // its start): such calls reach no handler, so the first failure is the one raised.
  bool Stopped() const { return failure || !refusal.empty(); }

  void Stop(std::string why) {
    if (refusal.empty() && !failure) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL OnStart(void* data, const char* name, const char** attrs) {
  auto* p = static_cast<TParse*>(data);
  if (++p->depth > p->maxDepth) return p->Stop("its elements nest too deep");
  try {
    // Attribute names without their namespaces (the values are left as they are).
    p->attrs.clear();
    for (const char** a = attrs; *a; a += 2) {
      p->attrs.push_back(LocalName(a[0]).data());
      p->attrs.push_back(a[1]);
    }
    p->attrs.push_back(nullptr);
    p->handler.Start(LocalName(name), p->attrs.data());
  } catch (...) {
    p->failure = std::current_exception();
    XML_StopParser(p->parser, XML_FALSE);
  }
}

void XMLCALL OnEnd(void* data, const char* name) {
  auto* p = static_cast<TParse*>(data);
  --p->depth;
  if (p->Stopped()) return;
  try {
    p->handler.End(LocalName(name));
  } catch (...) {
    p->failure = std::current_exception();
    XML_StopParser(p->parser, XML_FALSE);
  }
}

void XMLCALL OnText(void* data, const char* text, int length) {
  auto* p = static_cast<TParse*>(data);
  if (p->Stopped()) return;
  try {
    p->handler.Text(std::string_view(text, static_cast<size_t>(length)));
  } catch (...) {
    p->failure = std::current_exception();
    XML_StopParser(p->parser, XML_FALSE);
  }
}

void XMLCALL OnDoctype(void* data, const char*, const char*, const char*, int) {
  static_cast<TParse*>(data)->Stop("it declares a document type");
}

}  // namespace

const char* Attribute(const char* const* attrs, std::string_view name) {
  for (const char* const* a = attrs; *a; a += 2)
    if (name == a[0]) return a[1];
  return nullptr;
}

void ParsePart(const TZipArchive& archive, std::string_view part, TXmlHandler& handler,
               const std::function<void(uint64_t)>& progress, int maxDepth) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (!parser) throw std::bad_alloc();
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } free{parser};
  TParse state(parser, handler, maxDepth);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  auto check = [&](XML_Status status) {
    if (state.failure) std::rethrow_exception(state.failure);
    if (!state.refusal.empty())
      xls::Raise("The .xlsx part " + std::string(part) + " is refused: " + state.refusal);
    if (status != XML_STATUS_OK)
      xls::Raise(xls::Format("The .xlsx part %s is not well-formed XML (line %lu: %s)",
                             std::string(part).c_str(),
                             static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                             XML_ErrorString(XML_GetErrorCode(parser))));
  };
  uint64_t bytes = 0;
  archive.ReadPart(part, [&](const char* data, size_t size) {
    check(XML_Parse(parser, data, static_cast<int>(size), XML_FALSE));
    bytes += size;
    if (progress) progress(bytes);
  });
  check(XML_Parse(parser, nullptr, 0, XML_TRUE));
}

}  // namespace ooxml
