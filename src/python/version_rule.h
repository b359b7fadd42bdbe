// Whether the module declares support for a per-interpreter interpreter lock:
// only when the interpreter's version text reads 3.12 or newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/text_tools.h"

namespace miraloten::python {

// An optional "+", then decimal digits only, fitting 32 bits.
inline std::optional<uint32_t> parse_version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(ch - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

inline bool interpreter_supports_per_interpreter_gil(const char* version) {
  if (!version) return false;
  std::string_view text(version);
  if (!core::is_valid_utf8(text)) return false;
  size_t first = text.find('.');
  if (first == std::string_view::npos) return false;
  std::string_view rest = text.substr(first + 1);
  size_t second = rest.find('.');
  auto major = parse_version_piece(text.substr(0, first));
  auto minor = parse_version_piece(second == std::string_view::npos ? rest : rest.substr(0, second));
  if (!major || !minor) return false;
  return *major > 3 || (*major == 3 && *minor >= 12);
}

}  // namespace miraloten::python
