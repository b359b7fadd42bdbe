// Saturating sums of milli-point amounts, shared by the multi-column
// container and its child lists.
#pragma once

#include <cstdint>

namespace miraloten::layout {

inline int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

}  // namespace miraloten::layout
