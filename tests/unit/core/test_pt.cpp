/*
 * Checks the fixed-point length type, whose raw value counts 2^-32 points in an int64_t, and the
 * products and length sums built on it. Floats and arithmetic results are snapped to whole
 * milli-points, so expectations are given either as raw bits or in milli-points. Ordinary cases
 * sit in tables beside saturation, zero divisors and non-finite floats. The last tests compare the
 * conversions with slower reference routes over many generated values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pt.h"

using miraloten::I32F32;
using miraloten::LengthTerms;
using miraloten::Pt;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
Pt milli(int64_t h) { return Pt::from_milli(h); }
}  // namespace

// A float becomes whole milli-points first and raw units second: 0.1f gives 100 milli-points, and
// 100 * 2^32 / 1000 = 429496729.6 rounds to 429496730. NaN and the infinities give 0, but finite
// values out of range saturate. That holds for 3e38f too, although a thousand times it no longer
// fits a float.
TEST(Pt, FromF32RawValues) {
  struct Case {
    float x;
    int64_t raw;
  } cases[] = {
      {1.0f, 4294967296},
      {12.0f, 51539607552},
      {72.25f, 310311387136},
      {0.1f, 429496730},
      {0.00025f, 0},
      {0.0005f, 4294967},  // the float nearest 0.0005 lies just above it
      {-0.0005f, -4294967},
      {-0.0f, 0},
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
      {1e10f, INT64_MAX},
      {3e38f, INT64_MAX},
      {-1e10f, INT64_MIN},
      {-3e38f, INT64_MIN},
      {1.0005f, 4294967296},  // the float lies just below 1000.5 milli-points
  };
  for (const auto& c : cases) EXPECT_EQ(Pt::from_f32(c.x).raw(), c.raw) << c.x;
  EXPECT_EQ(Pt::from_f32(0.1f).to_f32(), 0.1f);
}

TEST(Pt, MilliConversions) {
  struct Case {
    int64_t milli;
    int64_t raw;
  } cases[] = {
      {0, 0},
      {1, 4294967},  // 4294967.296 rounds down
      {-1, -4294967},
      {500, 2147483648},
      {1000, 4294967296},
      {-1000, -4294967296},
      {3, 12884902},  // 12884901.888 rounds up
      {INT64_MAX, INT64_MAX},
      {INT64_MIN, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(milli(c.milli).raw(), c.raw) << c.milli;

  // Back to milli-points, half away from zero on the raw grid.
  EXPECT_EQ(Pt::from_raw(-1).to_milli(), 0);
  EXPECT_EQ(Pt::from_raw(2147484).to_milli(), 1);   // 0.50000008 milli
  EXPECT_EQ(Pt::from_raw(2147483).to_milli(), 0);   // 0.4999998 milli
  EXPECT_EQ(Pt::from_raw(-2147484).to_milli(), -1);
  // MAX lies one raw unit below 2^31 points, so rounding to milli-points lands on the full
  // 2147483648000.
  EXPECT_EQ(Pt::MAX.to_milli(), 2147483648000);
  EXPECT_EQ(Pt::MIN.to_milli(), -2147483648000);
  EXPECT_EQ(Pt::UNBOUNDED.to_milli(), 1000000000000);
  EXPECT_EQ(Pt::UNBOUNDED.raw(), int64_t(1000000000) << 32);
  EXPECT_EQ(Pt::from_points(12).raw(), 0xC00000000);
  // One milli-point is about 4294967 raw units, so the half unit lost in from_milli can't change
  // the result on the way back.
  for (int64_t h : {int64_t(-123456789), int64_t(-1), int64_t(0), int64_t(7), int64_t(595276), int64_t(841890), int64_t(1000000000000)}) EXPECT_EQ(milli(h).to_milli(), h);
}

TEST(Pt, SaturatingArithmetic) {
  // The sum is taken in milli-points: 2 milli-points are 8589934.592 raw units, which round up,
  // while adding the two raw values of 4294967 would give 8589934.
  EXPECT_EQ(Pt::add(milli(1), milli(1)).raw(), 8589935);  // not 8589934
  EXPECT_EQ(Pt::add(Pt::MAX, Pt::MAX), Pt::MAX);
  EXPECT_EQ(Pt::sub(Pt::MIN, Pt::MAX), Pt::MIN);
  // Operands are snapped first: 0.0004 + 0.0004 pt is 0, not 0.001 pt.
  EXPECT_EQ(Pt::add(Pt::from_raw(1717986), Pt::from_raw(1717986)).raw(), 0);
  Pt a = milli(1500);
  a.add_assign(milli(-2500));
  EXPECT_EQ(a.to_milli(), -1000);
  EXPECT_EQ((-milli(5)).to_milli(), -5);
  // The magnitude of MIN has no positive int64_t counterpart, so negation must not be done on the
  // raw bits alone.
  EXPECT_EQ(Pt::MIN.neg().to_milli(), 2147483648000);
}

// Quotients round half away from zero in milli-points, so 5 / 2 gives 3 and -5 / 2 gives -3, and a
// zero divisor gives 0. In mul_div the product comes first: 10000 * 2 / 3 rounds to 6667, where
// dividing first would give 3333 * 2 = 6666.
TEST(Pt, DivisionAndScaling) {
  struct Case {
    Pt got;
    int64_t milli;
  } cases[] = {
      {Pt::from_points(10).div_int(3), 3333},
      {milli(5).div_int(2), 3},
      {milli(-5).div_int(2), -3},
      {milli(5).div_int(-2), -3},
      {milli(-5).div_int(-2), 3},
      {Pt::from_points(10).div_int(0), 0},
      {Pt::MIN.div_int(-1), 2147483648000},
      {Pt::from_points(10).mul_div(2, 3), 6667},
      {Pt::from_points(10).mul_div(-2, 3), -6667},
      {Pt::from_points(10).mul_div(2, 0), 0},
      {Pt::MAX.mul_div(INT32_MAX, 1), INT64_MAX},  // saturates instead of wrapping
      {Pt::from_points(10).mul_f32(0.33333f), 3333},
      {Pt::from_points(10).mul_f32(kNaN), 0},
      {Pt::from_points(10).mul_f32(kInf), 0},
      {Pt::from_points(1000000).mul_f32(1e38f), 0},  // float product overflows
      {Pt::from_points(3).mul_f32(-0.5f), -1500},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // INT64_MAX in the milli column is a marker for Pt::MAX; to_milli can't return it, since its
    // largest result is 2147483648000.
    if (cases[i].milli == INT64_MAX)
      EXPECT_EQ(cases[i].got, Pt::MAX) << i;
    else
      EXPECT_EQ(cases[i].got.to_milli(), cases[i].milli) << i;
  }
}

TEST(Pt, FixedProductRoundsDown) {
  // Unlike the milli-point conversions, this product rounds toward negative infinity: -1 * 1 raw
  // units is -2^-32 of a unit and becomes -1, while the positive counterpart becomes 0.
  EXPECT_EQ(I32F32::saturating_mul(I32F32{-1}, I32F32{1}).bits, -1);
  EXPECT_EQ(I32F32::saturating_mul(I32F32{1}, I32F32{1}).bits, 0);
  EXPECT_EQ(I32F32::saturating_mul(Pt::from_points(3).fixed(), Pt::from_points(-4).fixed()).bits,
            Pt::from_points(-12).raw());
  EXPECT_EQ(I32F32::saturating_mul(Pt::MAX.fixed(), Pt::MAX.fixed()).bits, INT64_MAX);
  EXPECT_EQ(I32F32::saturating_mul(Pt::MAX.fixed(), Pt::MIN.fixed()).bits, INT64_MIN);
}

TEST(Pt, LengthTerms) {
  LengthTerms only_constant{};
  only_constant.constant = Pt::from_f32(12.0004f);
  // The 16-point base must not matter while its factor is zero, and the constant was already
  // snapped from 12.0004 to 12 points.
  EXPECT_EQ(resolve_length_terms(only_constant, Pt::from_points(16), Pt(), Pt(), Pt()), Pt::from_points(12));

  // 10 pt + 2 * base1 + 0.5 * base2 + 0.1 * min(extents) + 0.01 * max(extents)
  LengthTerms t{};
  t.constant = Pt::from_points(10);
  t.per_base1 = Pt::from_points(2);
  t.per_base2 = Pt::from_f32(0.5f);
  t.per_min_extent = Pt::from_f32(0.1f);
  t.per_max_extent = Pt::from_f32(0.01f);
  Pt r = resolve_length_terms(t, Pt::from_points(16), Pt::from_points(12), Pt::from_points(800),
                              Pt::from_points(600));
  // 10 + 2 * 16 + 0.5 * 12 + 0.1 * 600 + 0.01 * 800 = 116 points.
  EXPECT_EQ(r.to_milli(), 10000 + 32000 + 6000 + 60000 + 8000);
  // The extents' order does not matter for min and max terms.
  EXPECT_EQ(resolve_length_terms(t, Pt::from_points(16), Pt::from_points(12), Pt::from_points(600),
                                 Pt::from_points(800)),
            r);
  // Per-extent terms go with their own extent.
  LengthTerms e{};
  e.per_extent2 = Pt::from_f32(0.25f);
  // A quarter of the second extent, 40, is 10 points; taking the first by mistake would give 25.
  EXPECT_EQ(resolve_length_terms(e, Pt(), Pt(), Pt::from_points(100), Pt::from_points(40)).to_milli(), 10000);
}

TEST(Pt, DebugForm) {
  EXPECT_EQ(Pt::from_points(1).debug_string(), "Pt(I32F32(4294967296))");
  EXPECT_EQ(Pt::from_raw(-5).debug_string(), "Pt(I32F32(-5))");
}

TEST(Pt, MilliConversionsMatchWideDivision) {
  // The conversions avoid 128-bit division; they must round exactly as the
  // plain formulas do over the whole range.
  using i128 = __int128;
  auto wide_from_milli = [](int64_t h) {
    // Integer division truncates toward zero, so adding 500 with the sign of h rounds halves away
    // from zero: for h = 3, (12884901888 + 500) / 1000 = 12884902. The product stays below 2^96,
    // well inside 128 bits, and is clamped afterwards.
    i128 v = (i128(h) * (i128(1) << 32) + (h >= 0 ? 500 : -500)) / 1000;
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
  };
  auto wide_to_milli = [](int64_t raw) {
    // No clamp is needed here, as the quotient never exceeds 2147483648000 in magnitude.
    return int64_t((i128(raw) * 1000 + (raw >= 0 ? (i128(1) << 31) : -(i128(1) << 31))) / (i128(1) << 32));
  };
  // The xorshift steps below need a non-zero start, since zero would map to itself for ever. The
  // fixed seed makes failures repeatable.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const int64_t v = int64_t(x) >> (x % 64);  // magnitudes of every size, both signs
    EXPECT_EQ(Pt::from_milli(v).raw(), wide_from_milli(v)) << v;
    EXPECT_EQ(Pt::from_raw(v).to_milli(), wide_to_milli(v)) << v;
  }
  // Besides the ends, the neighbours of multiples of 1000, where a quotient
  // by 1000 off by one would show.
  for (int64_t v : {INT64_MIN, INT64_MIN + 1, INT64_MAX, int64_t(-1), int64_t(0), int64_t(2147483648000),
                    int64_t(2147483647999), int64_t(-2147483648000), int64_t(-2147483648001), int64_t(999),
                    int64_t(1000), int64_t(-1001), int64_t(9223372036854775000), int64_t(9223372036854774999),
                    int64_t(-9223372036854775000), int64_t(-9223372036854774999), int64_t(4294967295),
                    int64_t(4294967296), int64_t(-4294967295), int64_t(-4294967296)}) {
    // 2147483648000 milli-points are exactly 2^63 raw units, one too many, so that value saturates
    // while 2147483647999 still fits. On the negative side -2147483648000 is exactly INT64_MIN and
    // the next one down is clamped.
    EXPECT_EQ(Pt::from_milli(v).raw(), wide_from_milli(v)) << v;
    EXPECT_EQ(Pt::from_raw(v).to_milli(), wide_to_milli(v)) << v;
  }
}

TEST(Pt, MilliFromF32MatchesTheRoundTrip) {
  const float samples[] = {0.0f, -0.0f, 0.0005f, -0.0005f, 1.0005f, 12.345f, -7.5f, 2147483.5f, 2147483.75f,
                           -2147483.75f, 1e10f, -1e10f, 3e38f, kInf, -kInf, kNaN};
  // The direct route must keep the limits of the longer one: 1e10f saturates to Pt::MAX there and
  // so has to give 2147483648000 here.
  for (float x : samples) EXPECT_EQ(Pt::milli_from_f32(x), Pt::from_f32(x).to_milli()) << x;
  uint32_t bits = 12345;
  for (int i = 0; i < 100000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float x;
    // Copying the bits makes a float of any pattern, NaNs and infinities included. Both sides of
    // the comparison are integers, so a NaN input still compares normally.
    std::memcpy(&x, &bits, sizeof x);
    EXPECT_EQ(Pt::milli_from_f32(x), Pt::from_f32(x).to_milli()) << x;
  }
}
