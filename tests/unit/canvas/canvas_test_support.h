// Helpers shared by the canvas tests.
#pragma once

#include <cstdint>

#include "core/pt.h"

namespace miraloten::canvas::testing {

// Whole points.
inline Pt pt(int32_t n) { return Pt::from_points(n); }

}  // namespace miraloten::canvas::testing
