// Paint sources: a solid colour or one of four gradients, each evaluated at
// a drawing-space point to a straight RGBA colour.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "raster/geometry.h"

namespace miraloten::raster {

using Rgba = std::array<float, 4>;

struct GradientStop {
  float r = 0, g = 0, b = 0, a = 1;  // straight
  float offset = 0;
};

struct PaintSource {
  enum class Kind : uint32_t { Solid = 0, LinearGradient = 1, FocalRadialGradient = 2, RadialGradient = 3,
                               ConicGradient = 4 };
  Kind kind = Kind::Solid;
  Rgba color{0, 0, 0, 1};  // Solid
  // LinearGradient: x0, y0, x1, y1.
  // FocalRadialGradient: radius, fx, fy, cx, cy.
  // RadialGradient: r0, r1, x0, y0, x1, y1.
  // ConicGradient: start_angle_deg, cx, cy.
  std::array<float, 6> geometry{};
  RasterTransform transform;  // gradient space to drawing space
  std::vector<GradientStop> stops;

  static PaintSource solid(float r, float g, float b, float a) {
    PaintSource p;
    p.color = {r, g, b, a};
    return p;
  }
  static PaintSource linear(float x0, float y0, float x1, float y1, RasterTransform t, std::vector<GradientStop> stops);
  static PaintSource focal_radial(float radius, float fx, float fy, float cx, float cy, RasterTransform t,
                                  std::vector<GradientStop> stops);
  static PaintSource radial(float r0, float r1, float x0, float y0, float x1, float y1, RasterTransform t,
                            std::vector<GradientStop> stops);
  static PaintSource conic(float start_angle_deg, float cx, float cy, RasterTransform t,
                           std::vector<GradientStop> stops);
};

// The colour of the stops at t (stops ascending by offset), interpolated in
// premultiplied form and returned straight.
Rgba gradient_color_at(std::span<const GradientStop> stops, float t);

// The colour of the source at the drawing-space point (x, y).
Rgba paint_color_at(const PaintSource& source, float x, float y);

// Four straight colours, channel by channel.
struct Rgba4 {
  alignas(16) float r[4];
  alignas(16) float g[4];
  alignas(16) float b[4];
  alignas(16) float a[4];
};

// A stop list prepared once for many lookups: the stops' premultiplied
// colours, and whether the offsets ascend so that a stop can be found by
// bisection. Lookups give exactly gradient_color_at's colours.
class GradientStopTable {
 public:
  explicit GradientStopTable(std::span<const GradientStop> stops);
  Rgba at(float t) const;
  // at() of four t values at once; the same colours.
  void at4(const float t[4], Rgba4& out) const;
  // The same, each stop searched for outward from `hint` (the stop found
  // last, updated): t values that move little cost little among many stops.
  void at4(const float t[4], Rgba4& out, size_t& hint) const;

  // For row kernels that mix the stops themselves.
  std::span<const float> offsets() const { return offsets_; }
  const std::array<float, 4>& premultiplied_stop(size_t i) const { return premultiplied_[i]; }
  const std::array<float, 4>& first_straight() const { return first_; }
  const std::array<float, 4>& last_straight() const { return last_; }
  bool ascending() const { return ascending_; }

 private:
  // The first stop from 1 on with t <= its offset; the count when none.
  size_t after(float t) const;
  // after(t), searched for from the stop `hint` outward, which it updates.
  size_t after_near(float t, size_t& hint) const;
  void at4_from(const float t[4], Rgba4& out, size_t* hint) const;

  std::span<const GradientStop> stops_;
  std::vector<float> offsets_;
  std::vector<std::array<float, 4>> premultiplied_;  // r·a, g·a, b·a, a
  std::array<float, 4> first_{}, last_{};            // the end stops, straight
  bool ascending_ = true;
};

// The same with the gradient's inverse computed once, for painting many
// pixels of one shape.
class PaintEvaluator {
 public:
  explicit PaintEvaluator(const PaintSource& source)
      : source_(source), inverse_(invert(source.transform)), table_(source.stops) {}
  bool is_solid() const { return source_.kind == PaintSource::Kind::Solid; }
  Rgba at(float x, float y) const;
  // at() for every point, into out.
  void at_many(std::span<const Point> points, Rgba* out) const;
  bool is_linear() const { return source_.kind == PaintSource::Kind::LinearGradient; }
  // A linear gradient's colours at the centres of the pixels x to x + 3 of row y
  // mapped to drawing space by `to_drawing`: at(to_drawing.apply(x + 0.5,
  // y + 0.5)) for each, computed four at a time.
  void linear_at4(const InverseTransform& to_drawing, uint32_t x, uint32_t y, Rgba4& out) const;
  // The same for any source: linear_at4 for a linear gradient, else at()
  // pixel by pixel.
  void at4(const InverseTransform& to_drawing, uint32_t x, uint32_t y, Rgba4& out) const;

  const PaintSource& source() const { return source_; }
  const InverseTransform& inverse() const { return inverse_; }
  const GradientStopTable& table() const { return table_; }

 private:
  const PaintSource& source_;
  InverseTransform inverse_;
  GradientStopTable table_;
};

}  // namespace miraloten::raster
