// Shared helpers of the box-painting tests: lengths in milli-points, command
// lists by name, and readable dumps on failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"

namespace paint_test {

using miraloten::Pt;
using namespace miraloten::canvas;

// The cast to int64_t cuts toward zero, so half a milli-point is added away from zero first.
// Without it, a product just under a whole number would lose one unit: 666.9999 would become 666
// instead of 667. Negative input is rounded the same way, so -0.667 gives -667.
inline Pt pt(double v) { return Pt::from_milli(int64_t(v * 1000 + (v < 0 ? -0.5 : 0.5))); }
inline double ms(Pt v) { return double(v.to_milli()) / 1000.0; }

inline const Color kRed{1, 0, 0};
inline const Color kBlue{0, 0, 1};

inline Canvas page() { return Canvas(pt(600), pt(800)); }

inline std::vector<std::string> names(const std::vector<Command>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(command_name(c));
  return out;
}

inline std::string dump(const std::vector<Command>& cs) {
  std::string out;
  for (const auto& c : cs) out += debug_string(c) + "\n";
  return out;
}

// Returns copies in recording order, so an index into the result is the nth command of that type,
// whatever lies between.
template <class T>
std::vector<T> all_of(const std::vector<Command>& cs) {
  std::vector<T> out;
  for (const auto& c : cs)
    if (const T* p = c.get_if<T>()) out.push_back(*p);
  return out;
}

inline cmd::DrawRect rect(double x, double y, double w, double h) { return {pt(x), pt(y), pt(w), pt(h)}; }

inline std::vector<double> lengths(const std::vector<Pt>& v) {
  std::vector<double> out;
  for (Pt p : v) out.push_back(ms(p));
  return out;
}

}  // namespace paint_test
