// Test hooks for counter styles: runs of counter texts or list markers of one
// predefined style, checked in Python against independent renderers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/counters/counter_style.h"

extern "C" {

// The texts of values [from, to] in style `kind` (the ListStyleType index),
// one per line; markers (mode 1) take the item number and the list as
// ordered. A marker that does not exist is an empty line.
char* mqh_counter_texts(uint32_t kind, int32_t from, int32_t to, int32_t mode, size_t* out_len) {
  using namespace miraloten;
  std::string out;
  const auto k = static_cast<css::ListStyleType>(kind);
  for (int64_t v = from; v <= to; ++v) {
    if (mode == 1) {
      out += html::format_counter(k, std::nullopt, std::nullopt, true, static_cast<uint64_t>(v < 1 ? 1 : v))
                 .value_or("");
    } else {
      out += html::format_counter_value(html::CounterStyleRef{.kind = k}, static_cast<int32_t>(v));
    }
    out += '\n';
  }
  char* p = static_cast<char*>(std::malloc(out.size() ? out.size() : 1));
  if (p && !out.empty()) std::memcpy(p, out.data(), out.size());
  *out_len = out.size();
  return p;
}

}  // extern "C"
