// Helpers of the media, container and supports condition tests.
#pragma once

#include <string>
#include <string_view>

#include "core/pt.h"

namespace miraloten::css::condition_testing {

// The A4 page in points.
inline const Pt kA4W = Pt::from_milli(595276), kA4H = Pt::from_milli(841890);

// `inner` inside `pairs` levels of parentheses.
inline std::string nested(int pairs, std::string_view inner) {
  return std::string(pairs, '(') + std::string(inner) + std::string(pairs, ')');
}

}  // namespace miraloten::css::condition_testing
