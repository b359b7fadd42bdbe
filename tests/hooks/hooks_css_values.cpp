// Test hooks for the CSS value readers: the nearest-float reading of decimal
// numbers (checked in Python against exact rational arithmetic) and a batch
// of length texts parsed and resolved in one call (the peer benchmark).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "css/values/calc.h"
#include "css/values/lengths.h"
#include "css/values/value_numbers.h"
#include "hook_buffers.h"

namespace {

using namespace miraloten;
using namespace miraloten::css;

std::string bits_or_null(std::optional<float> v) {
  if (!v) return "null";
  uint32_t b;
  std::memcpy(&b, &*v, sizeof b);
  return std::to_string(b);
}

}  // namespace

extern "C" {

// {"plain": bits|null, "calc": bits|null}: the float of a plain number text,
// and the Number that the calc() evaluator reads from the same text.
char* mqh_css_number_bits(const char* data, size_t len, size_t* out_len) {
  std::string_view text(data, len);
  std::optional<float> calc;
  CalcParser p{text, 0, true};
  if (auto v = parse_calc_sum(p); v && p.position == text.size() && std::holds_alternative<float>(*v))
    calc = std::get<float>(*v);
  return hand_over("{\"plain\":" + bits_or_null(parse_plain_number(text)) + ",\"calc\":" + bits_or_null(calc) + "}",
                   out_len);
}

// Texts separated by line feeds, each read with parse_length_px_default and
// resolved against fixed bases: {"count": n, "valid": v, "checksum": sum of
// the resolved raw values (wrapping)}.
char* mqh_css_length_batch(const char* data, size_t len, size_t* out_len) {
  std::string_view all(data, len);
  const Pt base = Pt::from_points(400), em = Pt::from_points(12), rem = Pt::from_points(10);
  uint64_t count = 0, valid = 0, checksum = 0;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view text = all.substr(0, nl);
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
    ++count;
    if (auto v = parse_length_px_default(text)) {
      ++valid;
      checksum += uint64_t(resolve_length(*v, base, em, rem).raw());
    }
  }
  return hand_over("{\"count\":" + std::to_string(count) + ",\"valid\":" + std::to_string(valid) +
                       ",\"checksum\":" + std::to_string(checksum) + "}",
                   out_len);
}
}
