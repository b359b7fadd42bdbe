// Transforms: the 4x4 double matrix of the canvas's flattening mode and the
// 2x3 single-precision affine matrix of SVG rendering and page rasterising.
#pragma once

#include <array>
#include <utility>

#include "core/pt.h"

namespace miraloten::canvas {

// Row-major m[r][c]; points are column vectors (x, y, 0, 1).
struct Matrix4 {
  std::array<std::array<double, 4>, 4> m{};

  static Matrix4 identity();
  static Matrix4 translation(Pt tx, Pt ty);
  static Matrix4 scaling(float sx, float sy);
  // Counter-clockwise by theta radians; non-finite angles give the identity.
  static Matrix4 rotation(float theta);
  // The affine (a, b, c, d, e, f): (x, y) -> (a x + c y + e, b x + d y + f).
  static Matrix4 affine(float a, float b, float c, float d, Pt e, Pt f);

  // a x b: applied to a point, b acts first.
  static Matrix4 mul(const Matrix4& a, const Matrix4& b);
  // Maps a point, dividing by w; a w that is not finite or whose magnitude
  // is at most 1e-9 counts as 1.
  std::pair<Pt, Pt> transform_point(Pt x, Pt y) const;

  bool operator==(const Matrix4&) const = default;
};

struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const Matrix&) const = default;
};

// A . B: the matrix that applies B first, then A.
Matrix affine_concat_f32(const Matrix& a, const Matrix& b);

}  // namespace miraloten::canvas
