/*
 * Converts colours between gamma-encoded sRGB and HSL, HWB, Lab, OKLab and the named spaces of
 * color(), and interpolates hue angles. Encoded sRGB is the meeting point: on the way out, the
 * named spaces other than the two sRGB ones and Lab go from decoded linear values through XYZ with
 * the D65 white, and the way back runs the same steps in reverse. OKLab uses its own matrices
 * straight from linear sRGB, while HSL and HWB work on the encoded channels. Results coming back
 * from Lab, OKLab and the named spaces are clipped to [0, 1]; results going out are not. The
 * functions share only constants, so they can be called in any order.
 */
#include "css/values/color_space.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace miraloten::css {

namespace {

using Matrix3 = std::array<std::array<float, 3>, 3>;

// Rows multiply left to right: (m0 x + m1 y) + m2 z.
Float3 multiply(const Matrix3& m, float x, float y, float z) {
  return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][0] * x + m[1][1] * y + m[1][2] * z,
          m[2][0] * x + m[2][1] * y + m[2][2] * z};
}
Float3 multiply(const Matrix3& m, const Float3& v) { return multiply(m, v[0], v[1], v[2]); }

constexpr Matrix3 kXyzToLinearSrgb = {{{3.2409699f, -1.5373832f, -0.49861076f},
                                       {-0.96924365f, 1.8759675f, 0.04155506f},
                                       {0.05563008f, -0.20397696f, 1.0569715f}}};
// Each row sums to one coordinate of the D65 white, about 0.9505, 1 and 1.0891, so linear (1, 1,
// 1) has a Y of 1.
constexpr Matrix3 kLinearSrgbToXyz = {{{0.4123908f, 0.35758433f, 0.1804808f},
                                       {0.212639f, 0.71516865f, 0.07219232f},
                                       {0.01933082f, 0.11919478f, 0.95053214f}}};
// Adapts between the two white points. Lab, ProPhoto and xyz-d50 are relative to D50 and the rest
// of the XYZ work to D65, so leaving this step out would tint every neutral colour.
constexpr Matrix3 kD50ToD65 = {{{0.9554734f, -0.0230985f, 0.0632593f},
                                {-0.0283697f, 1.0099955f, 0.0210414f},
                                {0.012314f, -0.0205077f, 1.3303659f}}};
constexpr Matrix3 kD65ToD50 = {{{1.0479298f, 0.0229468f, -0.0501922f},
                                {0.0296278f, 0.9904345f, -0.0170738f},
                                {-0.009243f, 0.0150552f, 0.7518743f}}};
constexpr Matrix3 kDisplayP3ToXyz = {{{0.48657095f, 0.2656677f, 0.19821729f},
                                      {0.22897457f, 0.69173855f, 0.07928691f},
                                      {0.0f, 0.04511338f, 1.0439444f}}};
constexpr Matrix3 kXyzToDisplayP3 = {{{2.493497f, -0.9313836f, -0.4027108f},
                                      {-0.829489f, 1.7626641f, 0.023624687f},
                                      {0.03584583f, -0.07617239f, 0.9568845f}}};
constexpr Matrix3 kRec2020ToXyz = {{{0.63695806f, 0.1446169f, 0.16888097f},
                                    {0.2627002f, 0.67799807f, 0.059301715f},
                                    {0.0f, 0.028072692f, 1.0609851f}}};
constexpr Matrix3 kXyzToRec2020 = {{{1.7166512f, -0.35567078f, -0.2533663f},
                                    {-0.6666843f, 1.6164812f, 0.015768547f},
                                    {0.017639857f, -0.042770613f, 0.94210315f}}};
constexpr Matrix3 kA98ToXyz = {{{0.5767309f, 0.185554f, 0.1881852f},
                                {0.2973769f, 0.6273491f, 0.0752741f},
                                {0.0270343f, 0.0706872f, 0.9911085f}}};
constexpr Matrix3 kXyzToA98 = {{{2.041369f, -0.5649464f, -0.3446944f},
                                {-0.969266f, 1.8760108f, 0.041556f},
                                {0.0134474f, -0.1183897f, 1.0154096f}}};
// Unlike the other RGB matrices this one yields D50 coordinates, so its result still needs
// kD50ToD65.
constexpr Matrix3 kProPhotoToXyzD50 = {{{0.7977666f, 0.1351813f, 0.0313477f},
                                        {0.2880748f, 0.7118352f, 0.0f},
                                        {0.0f, 0.0f, 0.8251046f}}};
constexpr Matrix3 kXyzD50ToProPhoto = {{{1.3459433f, -0.2556075f, -0.0511118f},
                                        {-0.5445989f, 1.5081673f, 0.0205351f},
                                        {0.0f, 0.0f, 1.2118129f}}};

// Where the Lab curve changes from a cube root to a straight line. The pieces meet there: kappa
// times epsilon is 8, and (8 + 16) / 116 is about 0.2069, the cube root of epsilon.
constexpr float kLabEpsilon = 0.008856452f;  // 216/24389
constexpr float kLabKappa = 903.2963f;       // 24389/27
// X and Z of the D50 white. Its Y is 1 and needs no constant.
constexpr float kD50X = 0.96422f;
constexpr float kD50Z = 0.82521f;
constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23

// NaN fails both comparisons and comes out unchanged, so callers have to look for it themselves.
float clip01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// +1 or -1 by the sign bit; NaN for NaN.
float sign_of(float x) {
  if (std::isnan(x)) return x;
  // Lets the transfer curves work on the magnitude and put the sign back afterwards; raising a
  // negative base to a fractional power would give NaN.
  return std::signbit(x) ? -1.0f : 1.0f;
}

// Clips after encoding, each channel on its own, so a colour outside sRGB can shift in hue as well
// as in strength.
Float3 encode_clip(const Float3& linear) {
  return {clip01(srgb_encode(linear[0])), clip01(srgb_encode(linear[1])), clip01(srgb_encode(linear[2]))};
}

// Remainder of x / m with the sign of x, lifted into [0, m).
float wrap(float x, float m) {
  // fmod keeps the sign of x: for -30 and 360 it gives -30, which is then lifted to 330.
  float r = std::fmod(x, m);
  return r < 0.0f ? r + m : r;
}

// The same for a divisor of 1: x minus its integer part is exact, and equal
// to the remainder (up to the sign of a zero, which wraps the same way).
float wrap_unit(float x) {
  const float r = x - std::trunc(x);
  return r < 0.0f ? r + 1.0f : r;
}

template <class F>
Float3 each(const Float3& v, F f) {
  return {f(v[0]), f(v[1]), f(v[2])};
}

// The two exponents are reciprocals of each other, 1 / 2.19921875 being about 0.454707, so
// encoding undoes decoding up to rounding.
float a98_decode(float c) { return sign_of(c) * std::pow(std::fabs(c), 2.19921875f); }
float a98_encode(float v) { return sign_of(v) * std::pow(std::fabs(v), 0.45470694f); }
float prophoto_decode(float c) {
  const float a = std::fabs(c);
  // The line and the power meet at the limit: 0.03125 x 0.0625 is 0.001953125, which is also
  // 0.03125 to the power 1.8 and the limit used by prophoto_encode.
  return sign_of(c) * (a <= 0.03125f ? a * 0.0625f : std::pow(a, 1.8f));
}
float prophoto_encode(float v) {
  const float a = std::fabs(v);
  return sign_of(v) * (a <= 0.001953125f ? 16.0f * a : std::pow(a, 0.5555556f));
}
float rec2020_decode(float c) {
  const float a = std::fabs(c);
  return sign_of(c) * (a < 0.08145f ? a / 4.5f : std::pow((a + 0.0993f) / 1.0993f, 2.2222223f));
}
float rec2020_encode(float v) {
  const float a = std::fabs(v);
  // The limits of the two directions belong together: 4.5 x 0.0181 is 0.08145, the limit in
  // rec2020_decode. Changing one alone would break the round trip.
  return sign_of(v) * (a < 0.0181f ? 4.5f * a : 1.0993f * std::pow(a, 0.45f) - 0.0993f);
}

enum class Space : uint8_t { Srgb, SrgbLinear, DisplayP3, A98, ProPhoto, Rec2020, Xyz, XyzD50 };

// Matches exactly, so callers must pass lower-case names. xyz is another name for xyz-d65. Polar
// and lab spaces are unknown here and give nothing.
std::optional<Space> space_by_name(std::string_view name) {
  if (name == "srgb") return Space::Srgb;
  if (name == "srgb-linear") return Space::SrgbLinear;
  if (name == "display-p3") return Space::DisplayP3;
  if (name == "a98-rgb") return Space::A98;
  if (name == "prophoto-rgb") return Space::ProPhoto;
  if (name == "rec2020") return Space::Rec2020;
  if (name == "xyz" || name == "xyz-d65") return Space::Xyz;
  if (name == "xyz-d50") return Space::XyzD50;
  return std::nullopt;
}

// The cube root, correctly rounded to float: a bit-level first guess and
// two Halley steps in double precision (about twice as fast as cbrtf).
float cube_root(float x) {
  // Zero, subnormal, infinite and NaN inputs go to the library function; the negated comparison is
  // what catches NaN.
  if (!(std::fabs(x) >= 1.17549435e-38f) || std::isinf(x)) return std::cbrt(x);
  const double a = std::fabs(double(x));
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  // Dividing the bit pattern by three divides the exponent by three, and the added constant makes
  // up for the exponent bias lost with it. For 1.0 the guess comes out near 0.98.
  bits = bits / 3 + 0x2A9F7893782DA1CEull;
  double y;
  std::memcpy(&y, &bits, sizeof y);
  for (int i = 0; i < 2; ++i) {
    const double y3 = y * y * y;
    // A Halley step, which leaves y alone once y cubed equals a. Doing it in double keeps its
    // rounding far below the precision of the float result.
    y = y * (y3 + 2.0 * a) / (2.0 * y3 + a);
  }
  return std::copysign(float(y), x);
}

}  // namespace

// Linear to gamma-encoded, for example 0.5 to about 0.735. Negative values mirror positive ones,
// so coordinates outside the gamut keep their sign for the caller.
float srgb_encode(float x) {
  const float a = std::fabs(x);
  if (a <= 0.0031308f) return 12.92f * x;
  return sign_of(x) * (1.055f * std::pow(a, 0.41666666f) - 0.055f);
}

// The inverse of srgb_encode. The limits correspond, since 12.92 x 0.0031308 is about 0.04045.
float srgb_decode(float x) {
  const float a = std::fabs(x);
  if (a <= 0.04045f) return x / 12.92f;
  return sign_of(x) * std::pow((a + 0.055f) / 1.055f, 2.4f);
}

// Takes the hue in degrees, of any size or sign, with s and l as fractions. m2 is the largest
// channel and m1 the smallest, and each channel reads the same curve a third of a turn apart. For
// hue 120, s 1 and l 0.5, m2 is 1 and m1 is 0, and green lands on the flat top.
Float3 hsl_to_rgb(float hue, float s, float l) {
  s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
  l = l < 0.0f ? 0.0f : l > 1.0f ? 1.0f : l;
  if (s <= kFloatEpsilon) return {l, l, l};
  const float h = wrap_unit(hue / 360.0f);
  const float m2 = l < 0.5f ? l * (s + 1.0f) : l + s - l * s;
  const float m1 = 2.0f * l - m2;
  auto channel = [&](float t) {
    // The shifts by a third of a turn can take t below 0 or past 1, and the comparisons below
    // expect it within one turn.
    t = wrap_unit(t);
    if (t < 0.16666667f) return m1 + (m2 - m1) * 6.0f * t;
    if (t < 0.5f) return m2;
    if (t < 0.6666667f) return m1 + (0.6666667f - t) * (m2 - m1) * 6.0f;
    return m1;
  };
  // The last interpolation step can overshoot 1 by a rounding step.
  return {clip01(channel(h + 0.33333334f)), clip01(channel(h)), clip01(channel(h - 0.33333334f))};
}

Float3 hwb_to_rgb(float hue, float w, float b) {
  w = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
  b = b < 0.0f ? 0.0f : b > 1.0f ? 1.0f : b;
  // Whiteness and blackness that fill the whole range leave no room for the hue and are scaled to
  // a grey: 0.6 and 0.6 give 0.5. The divisor is at least 1 here.
  if (w + b >= 1.0f) {
    const float gray = w / (w + b);
    return {gray, gray, gray};
  }
  const Float3 rgb = hsl_to_rgb(hue, 1.0f, 0.5f);
  // Squeezes the pure hue into the range from w to 1 - b: with w 0.2 and b 0.3, a channel of 1
  // becomes 0.7 and one of 0 becomes 0.2.
  return each(rgb, [&](float c) { return c * (1.0f - w - b) + w; });
}

Float3 xyz_d65_to_srgb(float x, float y, float z) { return encode_clip(multiply(kXyzToLinearSrgb, x, y, z)); }

// Undoes srgb_to_lab. For L 100 with a and b at 0, all three f values are 1, which gives the D50
// white and, after adaptation, sRGB white.
Float3 lab_to_srgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  auto inverse = [](float f) {
    const float cube = f * f * f;
    return cube > kLabEpsilon ? cube : (116.0f * f - 16.0f) / kLabKappa;
  };
  const Float3 d65 = multiply(kD50ToD65, kD50X * inverse(fx), inverse(fy), kD50Z * inverse(fz));
  return xyz_d65_to_srgb(d65[0], d65[1], d65[2]);
}

Float3 srgb_to_lab(float r, float g, float b) {
  const Float3 xyz = multiply(kLinearSrgbToXyz, srgb_decode(r), srgb_decode(g), srgb_decode(b));
  const Float3 d50 = multiply(kD65ToD50, xyz);
  // The straight piece keeps the slope finite near black and also takes negative inputs. At 0 it
  // gives 16/116, which makes L exactly the 0 that black should have, up to rounding.
  auto f = [](float v) { return v > kLabEpsilon ? cube_root(v) : (kLabKappa * v + 16.0f) / 116.0f; };
  const float fx = f(d50[0] / kD50X), fy = f(d50[1]), fz = f(d50[2] / kD50Z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Float3 oklab_to_srgb(float l, float a, float b) {
  const float lp = l + 0.39633778f * a + 0.21580376f * b;
  const float mp = l - 0.10556135f * a - 0.06385417f * b;
  const float sp = l - 0.08948418f * a - 1.2914855f * b;
  // Cubing undoes the cube roots of srgb_to_oklab and keeps the sign, so negative cone values need
  // no special case.
  const float lc = lp * lp * lp, mc = mp * mp * mp, sc = sp * sp * sp;
  return encode_clip({4.0767417f * lc - 3.3077116f * mc + 0.23096994f * sc,
                      -1.268438f * lc + 2.6097574f * mc - 0.34131938f * sc,
                      -0.0041960864f * lc - 0.7034186f * mc + 1.7076147f * sc});
}

Float3 srgb_to_oklab(float r, float g, float b) {
  // The parameters are reused: from here on r, g and b hold linear values.
  r = srgb_decode(r), g = srgb_decode(g), b = srgb_decode(b);
  const float l = cube_root(0.41222146f * r + 0.53633255f * g + 0.051445995f * b);
  const float m = cube_root(0.2119035f * r + 0.6806995f * g + 0.10739696f * b);
  const float s = cube_root(0.08830246f * r + 0.28171885f * g + 0.6299787f * b);
  return {0.21045426f * l + 0.7936178f * m - 0.004072047f * s, 1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
          0.025904037f * l + 0.78277177f * m - 0.80867577f * s};
}

float interpolate_hue(HueInterpolationMethod method, float h1, float h2, float t) {
  // The way from h1 to h2 going upwards, in degrees: from 350 to 10 it is 20, not -340. The
  // methods then keep it or take the other way round by subtracting 360.
  float d = wrap(h2 - h1, 360.0f);
  switch (method) {
    case HueInterpolationMethod::Shorter:
      if (d > 180.0f) d -= 360.0f;
      break;
    case HueInterpolationMethod::Longer:
      // From 350 to 10 the difference becomes -340, and halfway lies at 180. Equal hues keep a
      // difference of 0 and do not go full circle.
      if (d > 0.0f && d < 180.0f) d -= 360.0f;
      break;
    case HueInterpolationMethod::Increasing: break;
    case HueInterpolationMethod::Decreasing:
      if (d > 0.0f) d -= 360.0f;
      break;
  }
  return wrap(h1 + t * d, 360.0f);
}

// Brings the named space to XYZ with the D65 white and shares the last step. The two sRGB spaces
// return early, as they need no matrix.
std::optional<Float3> color_space_to_srgb(std::string_view name, float c1, float c2, float c3) {
  const auto space = space_by_name(name);
  if (!space) return std::nullopt;
  const Float3 c = {c1, c2, c3};
  Float3 xyz = c;
  switch (*space) {
    case Space::Srgb: return each(c, clip01);
    case Space::SrgbLinear: return encode_clip(c);
    case Space::DisplayP3: xyz = multiply(kDisplayP3ToXyz, each(c, srgb_decode)); break;
    case Space::A98: xyz = multiply(kA98ToXyz, each(c, a98_decode)); break;
    case Space::ProPhoto: xyz = multiply(kD50ToD65, multiply(kProPhotoToXyzD50, each(c, prophoto_decode))); break;
    case Space::Rec2020: xyz = multiply(kRec2020ToXyz, each(c, rec2020_decode)); break;
    case Space::Xyz: break;
    case Space::XyzD50: xyz = multiply(kD50ToD65, c); break;
  }
  return xyz_d65_to_srgb(xyz[0], xyz[1], xyz[2]);
}

std::optional<Float3> srgb_to_color_space(std::string_view name, float r, float g, float b) {
  const auto space = space_by_name(name);
  if (!space) return std::nullopt;
  // Returned as given, without a round trip through decoding that would cost rounding.
  if (*space == Space::Srgb) return Float3{r, g, b};
  const Float3 linear = {srgb_decode(r), srgb_decode(g), srgb_decode(b)};
  if (*space == Space::SrgbLinear) return linear;
  const Float3 xyz = multiply(kLinearSrgbToXyz, linear);
  switch (*space) {
    case Space::Xyz: return xyz;
    case Space::XyzD50: return multiply(kD65ToD50, xyz);
    case Space::DisplayP3: return each(multiply(kXyzToDisplayP3, xyz), srgb_encode);
    case Space::A98: return each(multiply(kXyzToA98, xyz), a98_encode);
    case Space::Rec2020: return each(multiply(kXyzToRec2020, xyz), rec2020_encode);
    case Space::ProPhoto: return each(multiply(kXyzD50ToProPhoto, multiply(kD65ToD50, xyz)), prophoto_encode);
    // Srgb and SrgbLinear have returned above, so this serves only to complete the switch.
    default: return std::nullopt;
  }
}

float srgb_hue(float r, float g, float b) {
  const float max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  const float delta = max - min;
  // A grey has no largest channel to measure from and the divisions below would be by zero or
  // nearly so; it gets hue 0.
  if (delta <= kFloatEpsilon) return 0.0f;
  float sector;
  if (r == max)
    sector = wrap((g - b) / delta, 6.0f);
  else if (g == max)
    sector = (b - r) / delta + 2.0f;
  else
    sector = (r - g) / delta + 4.0f;
  // Each sector spans 60 degrees. For (1, 0, 0.5) the first branch gives -0.5, wrapped to 5.5, and
  // the hue is 330.
  return wrap(sector * 60.0f, 360.0f);
}

Float3 srgb_to_hsl(float r, float g, float b) {
  const float max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  const float delta = max - min;
  const float l = (max + min) / 2.0f;
  // For channels in [0, 1] a nonzero spread keeps l away from 0 and 1, so the divisor is not zero.
  // (1, 0.5, 0.5) has l 0.75 and s 0.5 / 0.5, which is 1.
  const float s = delta <= kFloatEpsilon ? 0.0f : delta / (1.0f - std::fabs(2.0f * l - 1.0f));
  return {srgb_hue(r, g, b), s, l};
}

// Whiteness is the smallest channel and blackness what the largest lacks to 1: (0.7, 0.2, 0.2)
// gives hue 0, whiteness 0.2 and blackness 0.3.
Float3 srgb_to_hwb(float r, float g, float b) {
  const float max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  return {srgb_hue(r, g, b), min, 1.0f - max};
}

// Hue comes back in degrees, lifted from the -180 to 180 range of atan2. With a and b both 0 the
// chroma is 0 and the angle carries no meaning, so callers test the chroma before they use it.
std::array<float, 2> ab_to_chroma_hue(float a, float b) {
  return {std::hypot(a, b), wrap(std::atan2(b, a) * 57.29578f, 360.0f)};
}

// Takes the hue in degrees; it need not be wrapped first, as sine and cosine repeat. The sign of
// chroma is not checked, so callers floor it at 0.
std::array<float, 2> chroma_hue_to_ab(float chroma, float hue) {
  return {chroma * std::cos(hue * 0.017453292f), chroma * std::sin(hue * 0.017453292f)};
}

}  // namespace miraloten::css
