// Lengths of the layout tests: points to and from the nearest milli-point.
#pragma once

#include <cstdint>

#include "core/pt.h"

namespace miraloten::layout::test_points {

inline Pt pt(double v) { return Pt::from_milli(static_cast<int64_t>(v * 1000 + (v < 0 ? -0.5 : 0.5))); }
inline double pts(Pt v) { return double(v.to_milli()) / 1000; }

}  // namespace miraloten::layout::test_points
