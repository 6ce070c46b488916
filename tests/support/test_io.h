// Helpers the test programs share: running a command and capturing its output, CSV fields and
// XML character references of the oracle files.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/codec.h"

namespace xls::test {

struct TCommandResult {
  int Status = -1;  // the exit status; -1 when the command could not run or was killed
  std::string Out;
};

// Runs a shell command and returns what it wrote on standard output (add " 2>&1" to the
// command for standard error as well).
inline TCommandResult RunCommand(const std::string& command) {
  TCommandResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
  const int st = pclose(p);
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The rows of a CSV text (RFC 4180 quoting; CR LF or LF line ends), quotes removed. An empty
// line is a row of one empty field; the line end after the last row adds none.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text,
                                                      char delimiter = ',') {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter || c == '\n') {
      rows.back().push_back(field);
      field.clear();
      if (c == '\n') rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// An XML attribute or text with its character and entity references replaced (UTF-8).
inline std::string DecodeXmlText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string::npos;
    if (semi == std::string::npos) {
      out += s[i];
      continue;
    }
    const std::string e = s.substr(i + 1, semi - i - 1);
    if (e == "amp")
      out += '&';
    else if (e == "lt")
      out += '<';
    else if (e == "gt")
      out += '>';
    else if (e == "quot")
      out += '"';
    else if (e == "apos")
      out += '\'';
    else if (e.size() > 1 && e[0] == '#') {
      const char32_t cp = static_cast<char32_t>(e[1] == 'x' ? std::stoul(e.substr(2), nullptr, 16)
                                                            : std::stoul(e.substr(1)));
      std::u16string u;
      if (cp > 0xFFFF) {
        u += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        u += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        u += static_cast<char16_t>(cp);
      }
      out += Utf16ToUtf8(u);
    } else {
      out += s.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

}  // namespace xls::test
