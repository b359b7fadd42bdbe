#include <gtest/gtest.h>

#include <cmath>

#include "canvas/matrix.h"
#include "canvas/canvas_test_support.h"

using namespace miraloten;
using namespace miraloten::canvas;

namespace {
using miraloten::canvas::testing::pt;
}  // namespace

TEST(Matrix4, TransformPoint) {
  Matrix4 id = Matrix4::identity();
  Pt x = Pt::from_f32(10.5f);
  EXPECT_EQ(id.transform_point(x, Pt::from_milli(1)), std::make_pair(x, Pt::from_milli(1)));

  // w from the bottom row: w = m30 x + m31 y + m33.
  struct Case {
    double m30, m33;
    Pt want_x;
  } cases[] = {
      {0, 0.5, pt(4)},        // w = 0.5 doubles
      {0, 5e-10, pt(2)},      // |w| <= 1e-9 counts as 1
      {0, -5e-10, pt(2)},
      {0, 0, pt(2)},
      {0, NAN, pt(2)},
      {0, INFINITY, pt(2)},
      {0.5, 1, Pt::from_f32(1.0f)},  // w = 0.5*2 + 1 = 2
  };
  for (const auto& c : cases) {
    Matrix4 m = Matrix4::identity();
    m.m[3][0] = c.m30;
    m.m[3][3] = c.m33;
    EXPECT_EQ(m.transform_point(pt(2), pt(0)).first, c.want_x) << c.m30 << " " << c.m33;
  }
  // A mapping that overflows to a non-finite double becomes 0.
  Matrix4 huge = Matrix4::scaling(3e38f, 1);
  huge = Matrix4::mul(huge, Matrix4::scaling(3e38f, 1));
  EXPECT_EQ(huge.transform_point(pt(2), pt(1)), std::make_pair(Pt(), pt(1)));
}

TEST(Matrix4, RotationAndComposition) {
  auto r = Matrix4::rotation(float(M_PI / 2)).transform_point(pt(1), pt(0));
  EXPECT_EQ(r, std::make_pair(Pt(), pt(1)));
  EXPECT_EQ(Matrix4::rotation(NAN), Matrix4::identity());
  EXPECT_EQ(Matrix4::rotation(INFINITY), Matrix4::identity());

  Matrix4 t = Matrix4::mul(Matrix4::translation(pt(10), pt(0)), Matrix4::scaling(2, 2));
  EXPECT_EQ(t.transform_point(pt(1), pt(1)), std::make_pair(pt(12), pt(2)));

  // concat_matrix layout: (a, b, c, d, e, f) maps (x, y) to (a x + c y + e, b x + d y + f).
  Matrix4 a = Matrix4::affine(1, 2, 3, 4, pt(5), pt(6));
  EXPECT_EQ(a.transform_point(pt(1), pt(1)), std::make_pair(pt(9), pt(12)));
}

TEST(Matrix, AffineConcatAppliesRightFirst) {
  Matrix translate{1, 0, 0, 1, 5, 0};
  Matrix scale{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(affine_concat_f32(translate, scale), (Matrix{2, 0, 0, 2, 5, 0}));
  EXPECT_EQ(affine_concat_f32(scale, translate), (Matrix{2, 0, 0, 2, 10, 0}));
  Matrix a{1, 2, 3, 4, 5, 6}, b{7, 8, 9, 10, 11, 12};
  // a*b in PDF convention: rows [a b 0; c d 0; e f 1], result = B then A.
  EXPECT_EQ(affine_concat_f32(a, b), (Matrix{31, 46, 39, 58, 52, 76}));
}
