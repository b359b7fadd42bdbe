// Helpers shared by the SVG tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::svg::testing {

// Points to the nearest milli-point.
inline Pt pt(double v) { return Pt::from_milli(std::llround(v * 1000)); }

// How many of `cs` are commands of kind T.
template <class T>
size_t count(const std::vector<canvas::Command>& cs) {
  size_t n = 0;
  for (const canvas::Command& c : cs) n += c.is<T>();
  return n;
}

}  // namespace miraloten::svg::testing
