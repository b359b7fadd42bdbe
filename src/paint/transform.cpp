/*
 * Turns CSS transform lists into either canvas calls or one 4x4 matrix. apply_css_transform_list
 * handles the flat functions directly, and is_two_dimensional tells whether a list holds nothing
 * else. compute_css_transform_matrix accepts 3D functions as well, multiplying one matrix per
 * function and adding the transform origin and an optional perspective. Matrices act on column
 * vectors, so translations sit in the last column and the rightmost factor acts first.
 */
#include "paint/transform.h"
#include "paint/geometry.h"

#include <cmath>

namespace miraloten::paint {

namespace {

namespace tf = css::transform_fn;
using canvas::Matrix4;


// The raw value is fixed point with 32 fractional bits, so 2^32 is one point.
double pts(Pt v) { return double(v.raw()) * 0x1p-32; }

Matrix4 translation3(Pt tx, Pt ty, Pt tz) {
  Matrix4 m = Matrix4::identity();
  m.m[0][3] = pts(tx);
  m.m[1][3] = pts(ty);
  m.m[2][3] = pts(tz);
  return m;
}

// Distance 500 puts -0.002 in the bottom row: a point at z 250 gets w 0.5 and appears twice as
// large. Zero, negative and infinite distances give the identity.
Matrix4 perspective_matrix(float d) {
  Matrix4 m = Matrix4::identity();
  // Every positive single-precision value lies above 2^-150.
  if (d > 0.0f && std::isfinite(d)) m.m[3][2] = -1.0 / double(d);
  return m;
}

// Starts from the identity, so a rotation with an unusable angle or axis has no effect.
Matrix4 function_matrix(const BoxRecord& box, const css::TransformFunction& f, Pt w, Pt h) {
  Matrix4 m = Matrix4::identity();
  if (const auto* t = std::get_if<tf::Translate>(&f)) {
    m.m[0][3] = pts(resolve(box, t->x, w));
    m.m[1][3] = pts(resolve(box, t->y, h));
  } else if (const auto* s = std::get_if<tf::Scale>(&f)) {
    m.m[0][0] = s->x;
    m.m[1][1] = s->y;
  } else if (const auto* r = std::get_if<tf::Rotate>(&f)) {
    const double a = r->angle;
    if (std::isfinite(a)) {
      const double c = std::cos(a), sn = std::sin(a);
      m.m[0][0] = c;
      m.m[0][1] = -sn;
      m.m[1][0] = sn;
      m.m[1][1] = c;
    }
  } else if (const auto* k = std::get_if<tf::Skew>(&f)) {
    m.m[0][1] = std::tan(double(k->x));
    m.m[1][0] = std::tan(double(k->y));
  } else if (const auto* mx = std::get_if<tf::Matrix>(&f)) {
    Matrix4 lin = Matrix4::identity();
    lin.m[0][0] = mx->a;
    lin.m[0][1] = mx->c;
    lin.m[1][0] = mx->b;
    lin.m[1][1] = mx->d;
    // With the translation on the left, e and f reach the last column without being scaled by a to
    // d.
    m = Matrix4::mul(translation3(mx->e, mx->f, Pt()), lin);
  } else if (const auto* t3 = std::get_if<tf::Translate3d>(&f)) {
    m = translation3(resolve(box, t3->x, w), resolve(box, t3->y, h), resolve(box, t3->z, w));
  } else if (const auto* s3 = std::get_if<tf::Scale3d>(&f)) {
    m.m[0][0] = s3->x;
    m.m[1][1] = s3->y;
    m.m[2][2] = s3->z;
  } else if (const auto* r3 = std::get_if<tf::Rotate3d>(&f)) {
    const double x = r3->x, y = r3->y, z = r3->z, a = r3->angle;
    const double len = std::sqrt(x * x + y * y + z * z);
    // An axis of zero length has no direction and cannot be normalised; a NaN length fails this
    // test too.
    if (std::isfinite(a) && len > 2.220446e-16) {
      const double nx = x / len, ny = y / len, nz = z / len;
      // Half-angle form: sc equals sin(a)/2 and sq equals (1 - cos(a))/2. For 90 degrees about z
      // both are 0.5, giving the rows 0, -1 and 1, 0 as in the flat rotation.
      const double sc = std::sin(a / 2) * std::cos(a / 2), sq = std::sin(a / 2) * std::sin(a / 2);
      m.m[0][0] = 1 - 2 * (ny * ny + nz * nz) * sq;
      m.m[0][1] = 2 * (nx * ny * sq - nz * sc);
      m.m[0][2] = 2 * (nx * nz * sq + ny * sc);
      m.m[1][0] = 2 * (nx * ny * sq + nz * sc);
      m.m[1][1] = 1 - 2 * (nx * nx + nz * nz) * sq;
      m.m[1][2] = 2 * (ny * nz * sq - nx * sc);
      m.m[2][0] = 2 * (nx * nz * sq - ny * sc);
      m.m[2][1] = 2 * (ny * nz * sq + nx * sc);
      m.m[2][2] = 1 - 2 * (nx * nx + ny * ny) * sq;
    }
  } else if (const auto* p = std::get_if<tf::Perspective>(&f)) {
    m = perspective_matrix(resolve(box, p->distance, w).to_f32());
  } else if (const auto* m3 = std::get_if<tf::Matrix3d>(&f)) {
    // The source list is column by column, so element 4 is row 0 of column 1.
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) m.m[row][col] = m3->m[size_t(col * 4 + row)];
    // Overwrites the translation just copied, turning CSS pixels into points: 16 becomes 12. It
    // must follow the copy loop.
    for (int row = 0; row < 3; ++row) m.m[row][3] = double(m3->m[size_t(12 + row)] * 0.75f);
  }
  return m;
}

}  // namespace

// Relies on the flat functions being the first five alternatives of the variant; reordering them
// breaks this test. An empty list counts as flat.
bool is_two_dimensional(std::span<const css::TransformFunction> functions) {
  for (const auto& f : functions)
    if (f.index() > 4) return false;
  return true;
}

// Applies the functions in list order on top of the canvas's current matrix. 3D functions match no
// branch and are silently dropped, so check the list with is_two_dimensional first.
void apply_css_transform_list(const BoxRecord& box, canvas::Canvas& canvas,
                              std::span<const css::TransformFunction> functions, Pt w, Pt h) {
  for (const auto& f : functions) {
    if (const auto* t = std::get_if<tf::Translate>(&f)) {
      canvas.translate(resolve(box, t->x, w), resolve(box, t->y, h));
    } else if (const auto* s = std::get_if<tf::Scale>(&f)) {
      canvas.scale(s->x, s->y);
    } else if (const auto* r = std::get_if<tf::Rotate>(&f)) {
      canvas.rotate(r->angle);
    } else if (const auto* k = std::get_if<tf::Skew>(&f)) {
      const float tx = std::tan(k->x), ty = std::tan(k->y);
      // The arguments go column by column, so the y tangent comes before the x tangent.
      if (std::isfinite(tx) && std::isfinite(ty)) canvas.concat_matrix(1, ty, tx, 1, Pt(), Pt());
    } else if (const auto* m = std::get_if<tf::Matrix>(&f)) {
      if (std::isfinite(m->a) && std::isfinite(m->b) && std::isfinite(m->c) && std::isfinite(m->d))
        canvas.concat_matrix(m->a, m->b, m->c, m->d, m->e, m->f);
    }
  }
}

Matrix4 compute_css_transform_matrix(const BoxRecord& box, std::span<const css::TransformFunction> functions,
                                     const std::optional<PerspectiveContext>& perspective, Pt ox, Pt oy, Pt oz, Pt w,
                                     Pt h) {
  Matrix4 m = Matrix4::identity();
  // Multiplying on the right makes the last function in the list act on a point first, as CSS
  // requires.
  for (const auto& f : functions) m = Matrix4::mul(m, function_matrix(box, f, w, h));
  // Moves the origin to zero, transforms, and moves back: scaling by 2 about 50 leaves 50 in place
  // and sends 60 to 70.
  Matrix4 r = Matrix4::mul(Matrix4::mul(translation3(ox, oy, oz), m), translation3(-ox, -oy, -oz));
  if (!perspective) return r;
  const Matrix4 p = perspective_matrix(perspective->distance.to_f32());
  const Pt px = perspective->origin_x, py = perspective->origin_y;
  // Perspective is the leftmost factor, so it acts on the already transformed box, about its own
  // origin rather than the transform origin.
  return Matrix4::mul(Matrix4::mul(Matrix4::mul(translation3(px, py, Pt()), p), translation3(-px, -py, Pt())), r);
}

}  // namespace miraloten::paint
