/*
 * Builds 4x4 transforms, multiplies them and maps points through them in double precision, and
 * concatenates 2x3 affine matrices in float. Pt values enter and leave by way of f32, so a mapped
 * point has float precision at best.
 */
#include "canvas/matrix.h"

#include <cmath>

namespace miraloten::canvas {

Matrix4 Matrix4::identity() {
  Matrix4 r;
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
  return r;
}

Matrix4 Matrix4::translation(Pt tx, Pt ty) {
  Matrix4 r = identity();
  r.m[0][3] = double(tx.to_f32());
  r.m[1][3] = double(ty.to_f32());
  return r;
}

Matrix4 Matrix4::scaling(float sx, float sy) {
  Matrix4 r = identity();
  r.m[0][0] = double(sx);
  r.m[1][1] = double(sy);
  return r;
}

Matrix4 Matrix4::rotation(float theta) {
  if (!std::isfinite(theta)) return identity();
  double t = double(theta);
  double s = std::sin(t);
  double k = std::cos(t);
  Matrix4 r;
  r.m[0][0] = k;
  r.m[0][1] = -s;
  r.m[1][0] = s;
  r.m[1][1] = k;
  // Rounding can leave this sum a hair off 1.0, so do not count on an exact match with the
  // identity's element.
  r.m[2][2] = (1.0 - k) + k;
  r.m[3][3] = 1.0;
  return r;
}

Matrix4 Matrix4::affine(float a, float b, float c, float d, Pt e, Pt f) {
  Matrix4 r;
  r.m[0][0] = double(a);
  r.m[0][1] = double(c);
  r.m[0][3] = double(e.to_f32());
  r.m[1][0] = double(b);
  r.m[1][1] = double(d);
  r.m[1][3] = double(f.to_f32());
  r.m[2][2] = 1.0;
  r.m[3][3] = 1.0;
  return r;
}

Matrix4 Matrix4::mul(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  // The brackets fix the order of the additions, on which the last bits of the result depend.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = ((a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j]) + a.m[i][3] * b.m[3][j];
  return r;
}

std::pair<Pt, Pt> Matrix4::transform_point(Pt px, Pt py) const {
  double x = double(px.to_f32());
  double y = double(py.to_f32());
  double w = (m[3][0] * x + m[3][1] * y) + m[3][3];
  if (!std::isfinite(w) || !(std::fabs(w) > 1e-9)) w = 1.0;
  double X = ((m[0][0] * x + m[0][1] * y) + m[0][3]) / w;
  double Y = ((m[1][0] * x + m[1][1] * y) + m[1][3]) / w;
  return {Pt::from_f32(float(X)), Pt::from_f32(float(Y))};
}

// With a moving by (10, 0) and b scaling by 2, e = (1 * 0 + 0 * 0) + 10 = 10, so the point (1, 0)
// lands on x = 12.
Matrix affine_concat_f32(const Matrix& a, const Matrix& b) {
  Matrix r;
  r.a = a.a * b.a + a.c * b.b;
  r.b = a.b * b.a + a.d * b.b;
  r.c = a.a * b.c + a.c * b.d;
  r.d = a.b * b.c + a.d * b.d;
  r.e = (a.a * b.e + a.c * b.f) + a.e;
  r.f = (a.b * b.e + a.d * b.f) + a.f;
  return r;
}

}  // namespace miraloten::canvas
