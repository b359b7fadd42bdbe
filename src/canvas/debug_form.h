// The debug form shared by the canvas commands and the compiled SVG items:
// records as Name { field: value, ... }, tuples as Name(a, b), lists in square
// brackets, optional values as None or Some(...), strings quoted, floats in
// their shortest round-trip form. A writer derives from DebugForm<Writer>,
// holds the text in a public `out` and adds `put` for its own types (with
// `using DebugForm<Writer>::put;`).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text_tools.h"

namespace miraloten::canvas {

template <class Self>
class DebugForm {
 public:
  void put(bool v) { text() += v ? "true" : "false"; }
  void put(float v) {
    std::string& out = text();
    if (std::isnan(v)) {
      out += "NaN";
      return;
    }
    if (std::isinf(v)) {
      out += v > 0 ? "inf" : "-inf";
      return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const size_t start = out.size();
    out.append(buf, r.ptr);
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
  }
  void put(uint8_t v) { text() += std::to_string(unsigned(v)); }
  void put(uint16_t v) { text() += std::to_string(v); }
  void put(const std::string& s) { core::append_debug_quoted(text(), s); }
  template <class T>
  void put(const std::optional<T>& v) {
    if (!v) {
      text() += "None";
      return;
    }
    text() += "Some(";
    self().put(*v);
    text() += ')';
  }
  template <class T>
  void put(const std::vector<T>& v) {
    text() += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) text() += ", ";
      self().put(v[i]);
    }
    text() += ']';
  }

  template <class... Args>
  void tuple(const char* name, const Args&... args) {
    text() += name;
    text() += '(';
    bool first = true;
    ((first ? void(first = false) : void(text() += ", "), self().put(args)), ...);
    text() += ')';
  }
  template <class... Args>
  void record(const char* name, const Args&... args) {
    text() += name;
    text() += " { ";
    fields(true, args...);
    text() += " }";
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  std::string& text() { return self().out; }

  void fields(bool) {}
  template <class V, class... Rest>
  void fields(bool first, const char* key, const V& value, const Rest&... rest) {
    if (!first) text() += ", ";
    text() += key;
    text() += ": ";
    self().put(value);
    fields(false, rest...);
  }
};

}  // namespace miraloten::canvas
