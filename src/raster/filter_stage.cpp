/*
 * Filters a rendered layer and composites it onto a target, and filters the backdrop beneath a
 * rounded rectangle in place. apply_filter_stage first tries a table-driven shortcut for plain
 * shadows, then runs either the filter's fixed fields in a set order or its list of operations in
 * list order, and composites last. apply_backdrop_filter copies the pixels under the shape,
 * filters the copy and mixes it back by coverage. Layers and surfaces hold premultiplied pixels,
 * while shadow images and the backdrop copy hold straight colour, so a shadow must pass through
 * premultiply after its blur and before compositing. Offsets and blur radii are scaled from points
 * to pixels by the device transform, and a blur of 0.05 pixels or less is skipped.
 */
#include "raster/filter_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "codec/blur.h"
#include "raster/image.h"
#include "raster/shadow_blur.h"
#include "raster/svg_filter_program.h"

namespace miraloten::raster {

namespace {

using canvas::PaintFilterSpec;
namespace op = canvas::filter_op;


// The negated test sends NaN to 0 along with negative values, and both range checks come before
// the integer cast. Halves round up: 0.5 gives 1.
uint8_t round_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(int(v + 0.5f));
}

// x = c * a, ((x + 127) / 256 + x + 127) / 256: c * a / 255 exactly rounded.
uint8_t premul(uint32_t c, uint32_t a) {
  // For c = 255 and a = 128, x is 32640; (32640 + 127) / 256 is 127, and (127 + 32640 + 127) / 256
  // is 128.
  const uint32_t x = c * a;
  return uint8_t(((x + 127) / 256 + x + 127) / 256);
}

// One colour function on (R, G, B) in [0, 255].
using ColorFn = std::variant<op::Saturate, op::Brightness, op::Contrast, op::Invert, op::Sepia, op::HueRotate,
                             op::Opacity>;

// Tells whether a function can be left out. Amounts are limited the same way as in apply_fn, so an
// invert of -3 counts as 0 and is neutral, while a saturate of -1 counts as 0 and is not.
bool neutral(const ColorFn& f) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Saturate> || std::is_same_v<T, op::Brightness> ||
                      std::is_same_v<T, op::Contrast>)
          return std::fabs(std::max(v.amount, 0.0f) - 1.0f) <= 1e-6f;
        else if constexpr (std::is_same_v<T, op::Invert> || std::is_same_v<T, op::Sepia>)
          return std::clamp(v.amount, 0.0f, 1.0f) <= 1e-6f;
        else if constexpr (std::is_same_v<T, op::HueRotate>)
          return std::fabs(v.amount) <= 1e-6f;
        else
          return false;  // opacity multiplies the alpha factor
      },
      f);
}

// Changes straight colour values in place and clamps them to 0..255 after each function, so a
// later function never sees an overshoot. Opacity leaves the colours alone and only scales
// alpha_factor.
void apply_fn(const ColorFn& f, float& r, float& g, float& b, float& alpha_factor) {
  auto clamp = [](float v) { return std::clamp(v, 0.0f, 255.0f); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Saturate>) {
          // Each row's weights sum to 1 for every s, so greys stay as they are. At s = 0 the three
          // rows are equal and the result is grey. The new values go to R, G and B first because
          // each row needs the old r, g and b.
          const float s = std::max(v.amount, 0.0f);
          const float R = (0.213f + 0.787f * s) * r + (0.715f - 0.715f * s) * g + (0.072f - 0.072f * s) * b;
          const float G = (0.213f - 0.213f * s) * r + (0.715f + 0.285f * s) * g + (0.072f - 0.072f * s) * b;
          const float B = (0.213f - 0.213f * s) * r + (0.715f - 0.715f * s) * g + (0.072f + 0.928f * s) * b;
          r = clamp(R), g = clamp(G), b = clamp(B);
        } else if constexpr (std::is_same_v<T, op::Brightness>) {
          const float s = std::max(v.amount, 0.0f);
          r = clamp(r * s), g = clamp(g * s), b = clamp(b * s);
        } else if constexpr (std::is_same_v<T, op::Contrast>) {
          // Scales the distance from mid-grey 127.5: with s = 0.5, 200 becomes 100 + 63.75 =
          // 163.75.
          const float s = std::max(v.amount, 0.0f);
          r = clamp(r * s + (1 - s) * 127.5f), g = clamp(g * s + (1 - s) * 127.5f), b = clamp(b * s + (1 - s) * 127.5f);
        } else if constexpr (std::is_same_v<T, op::Invert>) {
          // Blends the value with its complement: s = 1 gives 255 - r, and s = 0.5 gives 127.5 for
          // any input.
          const float s = std::clamp(v.amount, 0.0f, 1.0f);
          r = clamp(r * (1 - s) + s * (255 - r)), g = clamp(g * (1 - s) + s * (255 - g)),
          b = clamp(b * (1 - s) + s * (255 - b));
        } else if constexpr (std::is_same_v<T, op::Sepia>) {
          const float s = std::clamp(v.amount, 0.0f, 1.0f);
          // The toned values come from the unchanged r, g and b and are then blended in by s. For
          // white the first weights add up to 1.351, so the clamp is needed.
          const float SR = 0.393f * r + 0.769f * g + 0.189f * b, SG = 0.349f * r + 0.686f * g + 0.168f * b,
                      SB = 0.272f * r + 0.534f * g + 0.131f * b;
          r = clamp(r * (1 - s) + s * SR), g = clamp(g * (1 - s) + s * SG), b = clamp(b * (1 - s) + s * SB);
        } else if constexpr (std::is_same_v<T, op::HueRotate>) {
          // The angle is in radians. In each row the cosine terms cancel and so do the sine terms
          // for equal r, g and b, which leaves greys unchanged at any angle.
          const float c = std::cos(v.amount), s = std::sin(v.amount);
          const float R = (0.213f + 0.787f * c - 0.213f * s) * r + (0.715f - 0.715f * c - 0.715f * s) * g +
                          (0.072f - 0.072f * c + 0.928f * s) * b;
          const float G = (0.213f - 0.213f * c + 0.143f * s) * r + (0.715f + 0.285f * c + 0.140f * s) * g +
                          (0.072f - 0.072f * c - 0.283f * s) * b;
          const float B = (0.213f - 0.213f * c - 0.787f * s) * r + (0.715f - 0.715f * c + 0.715f * s) * g +
                          (0.072f + 0.928f * c + 0.072f * s) * b;
          r = clamp(R), g = clamp(G), b = clamp(B);
        } else {
          alpha_factor *= std::clamp(v.amount, 0.0f, 1.0f);
        }
      },
      f);
}

// One pass of colour functions over the layer.
void colour_pass(RasterSurface& layer, const std::vector<ColorFn>& fns) {
  // Neutral functions are dropped once here instead of being tested for each pixel. The pass still
  // runs with none left: it clears the colour of transparent pixels and caps colours above their
  // alpha.
  std::vector<ColorFn> active;
  for (const ColorFn& f : fns)
    if (!neutral(f)) active.push_back(f);
  for (size_t i = 0; i + 3 < layer.pixels.size(); i += 4) {
    uint8_t* p = &layer.pixels[i];
    const uint32_t a = p[3];
    // A transparent pixel has no colour to recover, and dividing by its alpha would fail.
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    float c[3];
    // Undoes the premultiplication with rounding: 50 at alpha 100 gives (12750 + 50) / 100 = 128.
    // The cap at 255 covers a colour byte larger than its alpha, such as 200 at alpha 100.
    for (int k = 0; k < 3; ++k)
      c[k] = a == 255 ? float(p[k]) : float(std::min<uint32_t>(255, (p[k] * 255u + a / 2) / a));
    float factor = 1;
    for (const ColorFn& f : active) apply_fn(f, c[0], c[1], c[2], factor);
    // The new alpha must be known before the colours are stored, since they are premultiplied by
    // it and not by the old one.
    const uint8_t na = round_byte(float(a) * factor);
    for (int k = 0; k < 3; ++k) p[k] = premul(round_byte(c[k]), na);
    p[3] = na;
  }
}

// Requires a buffer that matches the stated size as well as a permitted pixel count; the product
// is taken in 64 bits so it cannot wrap.
bool blur_fits(const RasterSurface& l) {
  return uint64_t(l.width) * l.height <= kMaxSurfacePixels && l.pixels.size() == size_t(l.width) * l.height * 4;
}

// The pixel buffer is moved into the image and back, so the layer has no pixels while the blur
// runs. sigma is in pixels; css_shadow selects which blur function is used.
void blur_layer(RasterSurface& layer, double sigma, bool css_shadow) {
  codec::RgbaImage img{std::move(layer.pixels), layer.width, layer.height};
  img = css_shadow ? codec::gaussian_blur_alpha(img, sigma) : codec::gaussian_blur_rgba(img, sigma);
  layer.pixels = std::move(img.pixels);
}

// Returns the half-open box of pixels with non-zero alpha, or none.
std::optional<std::array<int32_t, 4>> content_box(const RasterSurface& l) {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x)
      if (l.pixel(x, y)[3]) {
        x0 = std::min<int32_t>(x0, int32_t(x));
        y0 = std::min<int32_t>(y0, int32_t(y));
        x1 = std::max<int32_t>(x1, int32_t(x) + 1);
        y1 = std::max<int32_t>(y1, int32_t(y) + 1);
      }
  // x1 is still -1 only if no pixel was found; any hit makes it at least 1.
  if (x1 < 0) return std::nullopt;
  return std::array<int32_t, 4>{x0, y0, x1, y1};
}

// Bilinear sample of the alpha channel, with everything outside the layer read as 0 so that edges
// fade out. At sx = 2.25 and a whole sy it is 0.75 of column 2 plus 0.25 of column 3.
float sample_alpha(const RasterSurface& l, float sx, float sy) {
  const float fi = std::floor(sx), fj = std::floor(sy);
  // Wholly outside (a far offset, or not a number): every sample is 0, and
  // the corner would not fit an integer.
  if (!(fi >= -1 && fi < float(l.width) && fj >= -1 && fj < float(l.height))) return 0;
  const float fx = sx - fi, fy = sy - fj;
  const int64_t i = int64_t(fi), j = int64_t(fj);
  auto at = [&](int64_t x, int64_t y) -> float {
    if (x < 0 || y < 0 || x >= int64_t(l.width) || y >= int64_t(l.height)) return 0;
    return float(l.pixel(uint32_t(x), uint32_t(y))[3]);
  };
  return (at(i + 1, j + 1) * fx + at(i, j + 1) * (1 - fx)) * fy + (at(i + 1, j) * fx + at(i, j) * (1 - fx)) * (1 - fy);
}

// The shadow image (straight colour) of the layer's alpha, offset.
RasterSurface shadow_image(const RasterSurface& l, float dx, float dy, const canvas::Color& color, float factor) {
  // Works backwards: the output pixel (x, y) reads the layer at (x - dx, y - dy). The image has
  // the layer's size, so whatever the offset pushes past an edge is lost.
  RasterSurface out = RasterSurface::filled(l.width, l.height);
  const uint8_t R = unit_to_byte(color.r), G = unit_to_byte(color.g), B = unit_to_byte(color.b);
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      // Transparent pixels carry the colour too: the blur that follows works
      // on unpremultiplied values and would otherwise darken the edges.
      const uint8_t a = round_byte(sample_alpha(l, float(x) - dx, float(y) - dy) * factor);
      uint8_t* p = out.pixel(x, y);
      p[0] = R, p[1] = G, p[2] = B, p[3] = a;
    }
  return out;
}

// Turns straight colour into premultiplied colour, leaving the alpha byte as it is. It must run
// once per image, as a second run would darken it again.
void premultiply(RasterSurface& s) {
  for (size_t i = 0; i + 3 < s.pixels.size(); i += 4)
    for (int k = 0; k < 3; ++k) s.pixels[i + k] = premul(s.pixels[i + k], s.pixels[i + 3]);
}

// Paints `layer` pixel for pixel onto the target with its top-left corner
// at the whole pixel (x, y).
void composite(RasterSurface& target, const RasterSurface& layer, uint8_t blend_mode, const ClipMask* clip,
               uint32_t x = 0, uint32_t y = 0) {
  // A layer whose buffer does not match its size is skipped, for example one with an empty buffer.
  if (layer.pixels.size() != size_t(layer.width) * layer.height * 4) return;
  // Mode 17 is outside the 0..16 range of an ordinary blend mode, so the parameters get 0 for it
  // while the raw mode goes along as its own argument. The transform is a whole-pixel shift
  // without scaling.
  ImageDrawParams params{1.0f, uint8_t(blend_mode == 17 ? 0 : blend_mode), false};
  draw_surface_blended(target, layer, params, RasterTransform{1, 0, 0, 1, float(x), float(y)}, clip, blend_mode);
}

// The colour pass of the fixed-order path with every function neutral, then
// the normal compositing onto a transparent pixel, as a table over the
// (value, alpha) byte pairs of a premultiplied channel. Each channel of both
// steps depends only on its own value and the alpha, so the table is made by
// running those very steps over every pair once.
struct ShadowLut {
  // Indexed by alpha first: value 64 at alpha 128 is entry 128 * 256 + 64 = 32832.
  std::vector<uint8_t> value;  // [alpha * 256 + value]
  std::array<uint8_t, 256> alpha{};
};

// The function order repeats that of the fixed path in apply_filter_stage. Keep the two lists in
// step, since the table has to give the same bytes as that path.
void neutral_colour_pass(RasterSurface& layer) {
  colour_pass(layer, {op::Saturate{1}, op::Contrast{1}, op::HueRotate{0}, op::Invert{0}, op::Sepia{0},
                      op::Brightness{1}, op::Opacity{1}});
}

// Built on first use and shared from then on; C++ makes the initialisation of a local static safe
// between threads. The 256 x 256 layer holds each pair once, with the value as the column and the
// alpha as the row.
const ShadowLut& shadow_lut() {
  static const ShadowLut lut = [] {
    RasterSurface layer = RasterSurface::filled(256, 256);
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t v = 0; v < 256; ++v) {
        uint8_t* p = layer.pixel(v, a);
        p[0] = p[1] = p[2] = uint8_t(v);
        p[3] = uint8_t(a);
      }
    neutral_colour_pass(layer);
    RasterSurface target = RasterSurface::filled(256, 256);
    // The target starts transparent, the one backdrop the table is valid for;
    // shadow_onto_transparent checks for it.
    composite(target, layer, 0, nullptr);
    ShadowLut out;
    out.value.resize(65536);
    for (uint32_t a = 0; a < 256; ++a) {
      // One channel is enough because all three were filled alike. The output alpha does not
      // depend on the value, so column 0 gives it.
      for (uint32_t v = 0; v < 256; ++v) out.value[a * 256 + v] = target.pixel(v, a)[0];
      out.alpha[a] = target.pixel(0, a)[3];
    }
    return out;
  }();
  return lut;
}

// Requires every byte to be 0, colours included. It reads 64 bytes at a time and stops at the
// first block with a set bit; memcpy allows the 8-byte reads at any alignment.
bool all_transparent(const RasterSurface& s) {
  const uint8_t* p = s.pixels.data();
  const size_t n = s.pixels.size();
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t any = 0;
    for (size_t k = 0; k < 64; k += 8) {
      uint64_t word;
      std::memcpy(&word, p + i + k, 8);
      any |= word;
    }
    if (any) return false;
  }
  // The bytes left over when the size is not a multiple of 64.
  for (; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Compares exactly, unlike the tolerance in neutral: a value that is merely close, or NaN, goes
// the general way.
bool neutral_colours(const PaintFilterSpec& f) {
  return f.saturate == 1 && f.brightness == 1 && f.contrast == 1 && f.invert == 0 && f.sepia == 0 &&
         f.hue_rotate == 0 && f.opacity == 1;
}

// A single-coloured shadow (a blur at most, colours neutral) composited with
// the normal blend, unclipped, onto a wholly transparent target: the target
// becomes the blurred layer looked up through shadow_lut. False when the case
// does not hold; nothing is changed then.
bool shadow_onto_transparent(RasterSurface& target, RasterSurface& layer, const PaintFilterSpec& f, bool css_shadow,
                             const RasterTransform& device, uint8_t blend_mode, const ClipMask* clip) {
  // Each condition removes something the table does not model, such as another blend mode, a clip,
  // a separate shadow or a size mismatch. The two equal-size checks let the loops below use one
  // index for both buffers.
  if (!css_shadow || blend_mode != 0 || clip || !f.operations.empty() || !f.drop_shadows.empty() ||
      !neutral_colours(f) || target.width != layer.width || target.height != layer.height ||
      target.pixels.size() != layer.pixels.size() || layer.pixels.size() != size_t(layer.width) * layer.height * 4)
    return false;
  // Tested last because it may have to read the whole target.
  if (!all_transparent(target)) return false;
  const ShadowLut& lut = shadow_lut();
  const double sigma = double(f.blur_radius.to_f32()) * scales_of(device).s;
  if (f.blur_radius > Pt::ZERO && sigma > 0.05) {
    if (!blur_fits(layer)) return true;  // nothing drawn, as in the general path
    // Gives a single colour and a plane of blurred alphas when it succeeds. Otherwise the whole
    // layer is blurred and each channel goes through the table below.
    if (std::optional<ShadowAlpha> blurred = blur_shadow_alpha(layer, sigma)) {
      // One colour: each blurred alpha maps to one output pixel.
      uint8_t by_alpha[256][4];
      for (uint32_t s = 0; s < 256; ++s) {
        // The colour is premultiplied by the alpha before the lookup: colour 200 at alpha 128
        // gives (25600 + 127) / 255 = 100, so entry 128 * 256 + 100 is read.
        for (int c = 0; c < 3; ++c) by_alpha[s][c] = lut.value[s * 256 + (blurred->colour[c] * s + 127) / 255];
        by_alpha[s][3] = lut.alpha[s];
      }
      uint8_t* out = target.pixels.data();
      // Pixels with alpha 0 are left alone, since the target is already 0 there.
      for (size_t i = 0, n = blurred->alpha.size(); i < n; ++i)
        if (const uint8_t s = blurred->alpha[i]) std::memcpy(out + 4 * i, by_alpha[s], 4);
      return true;
    }
    blur_shadow_layer(layer, sigma);
  }
  const uint8_t* in = layer.pixels.data();
  uint8_t* out = target.pixels.data();
  for (size_t i = 0, n = layer.pixels.size(); i < n; i += 4) {
    const uint32_t a = in[i + 3];
    if (a == 0) continue;
    // The 256 entries for this pixel's alpha; each colour byte is then looked up on its own.
    const uint8_t* row = lut.value.data() + a * 256;
    out[i] = row[in[i]];
    out[i + 1] = row[in[i + 1]];
    out[i + 2] = row[in[i + 2]];
    out[i + 3] = lut.alpha[a];
  }
  return true;
}

// The backdrop filter's pieces.

bool within(float v, float want) { return std::fabs(v - want) <= 1e-6f; }

// With this true the backdrop filter has nothing to do. NaN fails the comparisons in within, so a
// NaN colour field never counts as neutral.
bool neutral_backdrop(const PaintFilterSpec& f) {
  return within(f.saturate, 1) && within(f.brightness, 1) && within(f.contrast, 1) && within(f.opacity, 1) &&
         within(f.invert, 0) && within(f.sepia, 0) && within(f.hue_rotate, 0) && !(f.blur_radius > Pt::ZERO) &&
         f.drop_shadows.empty() && f.operations.empty();
}

// The rectangle with quarter-circle corners of radius min(radius, half a
// side), each a cubic whose control points lie 0.5522848 r from its ends.
std::vector<RasterPathSeg> rounded_rect_path(float x, float y, float w, float h, float radius) {
  // A radius that is zero, negative or NaN gives the plain rectangle.
  if (!(radius > 0)) return rect_path(x, y, w, h);
  // The radius is limited so that opposite corners cannot overlap: radius 30 on a 100 x 20 box
  // becomes 10, and the straight parts of the left and right sides shrink to nothing.
  const float r = std::min({radius, w / 2, h / 2}), k = 0.5522848f * r;
  const float x1 = x + w, y1 = y + h;
  return {RasterPathSeg::move_to(x + r, y),
          RasterPathSeg::line_to(x1 - r, y),
          RasterPathSeg::cubic_to(x1 - r + k, y, x1, y + r - k, x1, y + r),
          RasterPathSeg::line_to(x1, y1 - r),
          RasterPathSeg::cubic_to(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1),
          RasterPathSeg::line_to(x + r, y1),
          RasterPathSeg::cubic_to(x + r - k, y1, x, y1 - r + k, x, y1 - r),
          RasterPathSeg::line_to(x, y + r),
          RasterPathSeg::cubic_to(x, y + r - k, x + r - k, y, x + r, y),
          RasterPathSeg::close()};
}

// The pixels the shape touches: the box of its non-zero coverage (times the
// clip), the coverage there and the backdrop there, un-premultiplied.
struct BackdropArea {
  // x0 and y0 are the surface pixel of the first mask byte. The pixel at (x0 + c, y0 + r) has
  // index r * width + c in mask and four times that in saved.
  uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint8_t> mask;   // width * height
  std::vector<uint8_t> saved;  // width * height * 4, straight colour
};

// Rasterises the shape, applies the clip to its coverage and copies the surface pixels beneath
// before anything is drawn. None means there is nothing to filter or the area is too large.
std::optional<BackdropArea> backdrop_area(const RasterSurface& surface, std::span<const RasterPathSeg> shape,
                                          const RasterTransform& device, const ClipMask* clip) {
  std::optional<CoverageMask> cov =
      rasterize_fill(flatten_path(shape, device), false, surface.width, surface.height, true);
  // The loops below index the coverage and the surface without further checks, so the mask has to
  // lie inside the surface and have exactly its stated size.
  if (!cov || uint64_t(cov->x) + cov->width > surface.width || uint64_t(cov->y) + cov->height > surface.height ||
      cov->data.size() != size_t(cov->width) * cov->height)
    return std::nullopt;
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (uint32_t r = 0; r < cov->height; ++r) {
    uint8_t* row = cov->data.data() + size_t(r) * cov->width;
    const uint32_t y = cov->y + r;
    for (uint32_t c = 0; c < cov->width; ++c) {
      // The clip is multiplied in before the zero test, so clipped pixels do not enlarge the box.
      // The final mix in apply_backdrop_filter therefore does not consult the clip again.
      if (row[c] && clip) row[c] = uint8_t(mul255(row[c], clip->at(cov->x + c, y)));
      if (!row[c]) continue;
      x0 = std::min(x0, cov->x + c);
      x1 = std::max(x1, cov->x + c + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
  }
  // Testing the columns is enough to detect emptiness, because the row limits are set together
  // with them.
  if (x1 <= x0 || uint64_t(x1 - x0) * (y1 - y0) > kMaxSurfacePixels) return std::nullopt;
  BackdropArea a;
  a.x0 = x0, a.y0 = y0, a.width = x1 - x0, a.height = y1 - y0;
  a.mask.resize(size_t(a.width) * a.height);
  a.saved.resize(a.mask.size() * 4);
  for (uint32_t r = 0; r < a.height; ++r) {
    // Copies the tight box out of the coverage, whose own origin is (cov->x, cov->y); hence the
    // subtractions in the source index.
    std::memcpy(&a.mask[size_t(r) * a.width], &cov->data[size_t(y0 + r - cov->y) * cov->width + (x0 - cov->x)],
                a.width);
    const uint8_t* p = surface.pixel(x0, y0 + r);
    uint8_t* out = &a.saved[size_t(r) * a.width * 4];
    for (uint32_t i = 0; i < a.width * 4; i += 4) {
      const uint32_t alpha = p[i + 3];
      // The same rounded division by alpha as in colour_pass, with opaque pixels copied directly
      // and transparent ones set to 0 to avoid dividing by zero.
      for (int k = 0; k < 3; ++k)
        out[i + k] = alpha == 255 ? p[i + k]
                     : alpha == 0 ? 0
                                  : uint8_t(std::min<uint32_t>(255, (p[i + k] * 255u + alpha / 2) / alpha));
      out[i + 3] = uint8_t(alpha);
    }
  }
  return a;
}

// v rounded half away from zero, as a shift of whole pixels; none when no
// pixel of a surface of that extent could land on it (or v is not a number).
std::optional<int64_t> pixel_shift(float v, uint32_t extent) {
  // A shift of -2.5 becomes -3. The negated comparison also rejects NaN, and the bound keeps the
  // integer cast in range.
  const float r = std::round(v);
  if (!(std::fabs(r) < float(extent))) return std::nullopt;
  return int64_t(r);
}

// One drop shadow of the backdrop: the backdrop's alpha times the shape's
// coverage, shifted, in the shadow's colour, blurred and composited. Only
// the shifted area grown by the blur's reach is made: past it the blurred
// image is fully transparent, and its edge repeats transparent pixels of the
// same colour as a surface-sized image would.
void backdrop_drop_shadow(RasterSurface& surface, const BackdropArea& a, const canvas::FilterDropShadowSpec& s,
                          float factor, const Scales& k, uint8_t blend_mode, const ClipMask* clip) {
  // Offsets are whole pixels here, unlike the bilinear offsets of shadow_image, so mask bytes can
  // be moved without resampling.
  const std::optional<int64_t> dx = pixel_shift(s.offset_x.to_f32() * k.sx, surface.width),
                               dy = pixel_shift(s.offset_y.to_f32() * k.sy, surface.height);
  if (!dx || !dy) return;
  const double sigma = double(s.blur_radius.to_f32()) * k.s;
  const bool blur = s.blur_radius > Pt::ZERO && sigma > 0.05;
  // most limits the growth, and comparing as doubles first keeps a huge sigma from overflowing the
  // integer cast. For sigma = 3 the growth is ceil(6) + 2 = 8 pixels.
  const int64_t W = surface.width, H = surface.height, most = std::max(W, H);
  // The kernel reaches ceil(2 sigma) pixels; two more cover its rounding.
  const int64_t grow = !blur ? 0 : 2 * sigma + 2 < double(most) ? int64_t(std::ceil(2 * sigma)) + 2 : most;
  const int64_t mx0 = int64_t(a.x0) + *dx, my0 = int64_t(a.y0) + *dy;
  const int64_t mx1 = mx0 + a.width, my1 = my0 + a.height;
  // The shifted mask misses the surface, so the loop below could write no alpha.
  if (mx1 <= 0 || my1 <= 0 || mx0 >= W || my0 >= H) return;
  const int64_t ix0 = std::max<int64_t>(0, mx0 - grow), iy0 = std::max<int64_t>(0, my0 - grow);
  const int64_t ix1 = std::min(W, mx1 + grow), iy1 = std::min(H, my1 + grow);
  RasterSurface image = RasterSurface::filled(uint32_t(ix1 - ix0), uint32_t(iy1 - iy0));
  const uint8_t R = unit_to_byte(s.color.r), G = unit_to_byte(s.color.g), B = unit_to_byte(s.color.b);
  // The colour goes into every pixel, also those that stay transparent, because the blur mixes
  // straight colours.
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    image.pixels[i] = R, image.pixels[i + 1] = G, image.pixels[i + 2] = B;
  bool any = false;
  // Runs over the part of the shifted mask that lies on the surface. The index i goes back to the
  // unshifted area, while the image is addressed from its own corner (ix0, iy0).
  for (int64_t ty = std::max<int64_t>(my0, 0); ty < std::min(my1, H); ++ty)
    for (int64_t tx = std::max<int64_t>(mx0, 0); tx < std::min(mx1, W); ++tx) {
      const size_t i = size_t(ty - my0) * a.width + size_t(tx - mx0);
      const uint32_t m = a.mask[i];
      if (!m) continue;
      // Multiplying by 32897 and shifting by 23 divides by 255, rounding down: 200 * 100 = 20000
      // gives 78. The largest product, 255 * 255 * 32897, still fits in 32 bits.
      const uint32_t covered = (uint32_t(a.saved[i * 4 + 3]) * m * 32897u) >> 23;
      const uint8_t alpha = round_byte(factor * float(covered));
      uint8_t& dst = image.pixel(uint32_t(tx - ix0), uint32_t(ty - iy0))[3];
      // any is set only for a stored alpha above 0, so a shadow that rounds away completely skips
      // the blur and the compositing.
      if (alpha > dst) dst = alpha, any = true;
    }
  if (!any) return;
  if (blur) {
    codec::RgbaImage img{std::move(image.pixels), image.width, image.height};
    image.pixels = codec::gaussian_blur_rgba_clamped(img, sigma).pixels;
  }
  premultiply(image);
  // ix0 and iy0 were held at 0 or more, so the casts to unsigned keep their values.
  composite(surface, image, blend_mode, clip, uint32_t(ix0), uint32_t(iy0));
}

}  // namespace

// Returns the layer drawn over its own shadow, at the layer's size and premultiplied. None means
// the blur was refused because of the layer's size or buffer.
std::optional<RasterSurface> render_drop_shadow(const RasterSurface& layer, const canvas::FilterDropShadowSpec& shadow,
                                                const RasterTransform& device, bool linear, bool svg) {
  const Scales k = scales_of(device);
  const float dx = shadow.offset_x.to_f32() * k.sx, dy = shadow.offset_y.to_f32() * k.sy;
  canvas::Color c{std::clamp(shadow.color.r, 0.0f, 1.0f), std::clamp(shadow.color.g, 0.0f, 1.0f),
                  std::clamp(shadow.color.b, 0.0f, 1.0f)};
  if (linear) {
    // The sRGB decoding curve, for callers that work in linear light. It needs inputs in 0..1,
    // which the clamp above provides.
    auto dec = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    c = canvas::Color{dec(c.r), dec(c.g), dec(c.b)};
  }
  RasterSurface sh = shadow_image(layer, dx, dy, c, std::clamp(shadow.opacity, 0.0f, 1.0f));
  const double sigma = double(shadow.blur_radius.to_f32()) * k.s;
  if (shadow.blur_radius > Pt::ZERO && sigma > 0.05) {
    // The layer is tested in place of the shadow, which has the same width and height.
    if (!blur_fits(layer)) return std::nullopt;
    codec::RgbaImage img{std::move(sh.pixels), sh.width, sh.height};
    img = svg ? codec::gaussian_blur_rgba(img, sigma) : codec::gaussian_blur_rgba_clamped(img, sigma);
    sh.pixels = std::move(img.pixels);
  }
  premultiply(sh);
  RasterSurface out = std::move(sh);
  // Source-over on premultiplied bytes, alpha included: the shadow shows through by 255 - la. With
  // la = 128, a layer byte of 100 and a shadow byte of 50 give 100 + (50 * 127 + 127) / 255 = 125.
  for (size_t i = 0; i + 3 < out.pixels.size() && i + 3 < layer.pixels.size(); i += 4) {
    const uint32_t la = layer.pixels[i + 3];
    for (int j = 0; j < 4; ++j)
      out.pixels[i + j] = uint8_t(std::min<uint32_t>(255, layer.pixels[i + j] + (out.pixels[i + j] * (255 - la) + 127) / 255));
  }
  return out;
}

// Consumes its copy of the layer. The returned box is the area a blurring operation in the list
// reached; the fixed fields, the shortcut and a refused step return none.
std::optional<std::array<int32_t, 4>> apply_filter_stage(RasterSurface& target, RasterSurface layer,
                                                         const PaintFilterSpec& f, bool css_shadow,
                                                         const RasterTransform& device, uint8_t blend_mode,
                                                         const ClipMask* clip) {
  if (shadow_onto_transparent(target, layer, f, css_shadow, device, blend_mode, clip)) return std::nullopt;
  const Scales k = scales_of(device);
  // Fixed order: shadows are made from the unfiltered layer and painted first so that they lie
  // beneath it, then the layer is blurred, coloured and composited.
  if (f.operations.empty()) {
    for (const canvas::FilterDropShadowSpec& s : f.drop_shadows) {
      if (!(s.opacity > 0)) continue;
      // Shadows do not go through the colour pass, so the filter's opacity is folded into their
      // own here.
      const float factor = std::min(1.0f, s.opacity * std::clamp(f.opacity, 0.0f, 1.0f));
      if (!(factor > 0)) continue;
      RasterSurface sh = shadow_image(layer, s.offset_x.to_f32() * k.sx, s.offset_y.to_f32() * k.sy,
                                      canvas::Color{std::clamp(s.color.r, 0.0f, 1.0f), std::clamp(s.color.g, 0.0f, 1.0f),
                                                    std::clamp(s.color.b, 0.0f, 1.0f)},
                                      factor);
      const double sigma = double(s.blur_radius.to_f32()) * k.s;
      if (s.blur_radius > Pt::ZERO && sigma > 0.05) {
        // Skips this shadow alone; the remaining shadows and the layer are still drawn.
        if (uint64_t(sh.width) * sh.height > kMaxSurfacePixels) continue;
        codec::RgbaImage img{std::move(sh.pixels), sh.width, sh.height};
        sh.pixels = codec::gaussian_blur_rgba_clamped(img, sigma).pixels;
      }
      premultiply(sh);
      composite(target, sh, blend_mode, clip);
    }
    const double sigma = double(f.blur_radius.to_f32()) * k.s;
    if (f.blur_radius > Pt::ZERO && sigma > 0.05) {
      if (!blur_fits(layer)) return std::nullopt;
      blur_layer(layer, sigma, css_shadow);
    }
    // This order affects the result, since each function works on the clamped output of the one
    // before.
    colour_pass(layer, {op::Saturate{f.saturate}, op::Contrast{f.contrast}, op::HueRotate{f.hue_rotate},
                        op::Invert{f.invert}, op::Sepia{f.sepia}, op::Brightness{f.brightness},
                        op::Opacity{f.opacity}});
    composite(target, layer, blend_mode, clip);
    return std::nullopt;
  }

  // box follows where the layer has content; affected is set only by steps that blur, and is what
  // the caller gets.
  std::optional<std::array<int32_t, 4>> box = content_box(layer), affected;
  // Consecutive colour functions are collected and run in one pass, which keeps their intermediate
  // values as floats instead of rounding to bytes between them. flush must run before any step
  // that reads the layer.
  std::vector<ColorFn> run;
  auto flush = [&] {
    if (!run.empty()) colour_pass(layer, run);
    run.clear();
  };
  for (const canvas::FilterOperation& o : f.operations) {
    // The continue statements go on with the outer loop, so a colour function never reaches the
    // flush below. The case numbers are the positions in the variant.
    switch (o.index()) {
      case 0: run.push_back(std::get<op::Saturate>(o)); continue;
      case 1: run.push_back(std::get<op::Brightness>(o)); continue;
      case 2: run.push_back(std::get<op::Contrast>(o)); continue;
      case 3: run.push_back(std::get<op::Invert>(o)); continue;
      case 4: run.push_back(std::get<op::Sepia>(o)); continue;
      case 5: run.push_back(std::get<op::HueRotate>(o)); continue;
      case 6: run.push_back(std::get<op::Opacity>(o)); continue;
      default: break;
    }
    flush();
    if (auto* b = std::get_if<op::Blur>(&o)) {
      const double sigma = double(b->radius.to_f32()) * k.s;
      if (!(b->radius > Pt::ZERO) || !(sigma > 0.05)) continue;
      if (!blur_fits(layer)) return std::nullopt;
      blur_layer(layer, sigma, css_shadow);
      if (box) {
        // The growth never passes the layer: a huge sigma stays in range.
        const double reach = std::ceil(3 * sigma), most = double(std::max(layer.width, layer.height));
        // The box grows by three sigma, rounded up: sigma = 2 adds 6 pixels per side, cut at the
        // layer's edges.
        const int32_t e = reach < most ? int32_t(reach) : int32_t(most);
        box = std::array<int32_t, 4>{std::max(0, (*box)[0] - e), std::max(0, (*box)[1] - e),
                                     std::min(int32_t(layer.width), (*box)[2] + e),
                                     std::min(int32_t(layer.height), (*box)[3] + e)};
        affected = box;
      }
    } else if (auto* d = std::get_if<op::DropShadow>(&o)) {
      auto shadowed = render_drop_shadow(layer, d->spec, device, false, false);
      if (!shadowed) return std::nullopt;
      layer = std::move(*shadowed);
      // Measured again from the pixels because the shadow may reach past the old box. If nothing
      // is visible the old box is kept.
      if (auto b2 = content_box(layer)) box = b2;
    } else if (auto* program = std::get_if<op::Svg>(&o)) {
      auto filtered = run_svg_filter_program(layer, program->program, device);
      // A failed program ends the stage before the compositing, so the target is left as it was.
      if (!filtered) return std::nullopt;
      layer = std::move(filtered->layer);
      const auto& r = filtered->region;
      // The program's own region replaces the tracked box, and an empty region clears it.
      box = r[0] < r[2] && r[1] < r[3] ? std::optional(r) : std::nullopt;
      if (box && svg_filter_program_blurs(program->program)) affected = box;
    }
    // Url: a reference that named no usable filter element; no effect.
  }
  // Runs the colour functions that ended the list, which no later operation has flushed.
  flush();
  composite(target, layer, blend_mode, clip);
  return affected;
}

// Takes a snapshot of the backdrop under the shape, paints the shadows onto the surface, then
// writes the filtered snapshot back where the shape has coverage.
void apply_backdrop_filter(RasterSurface& surface, float x, float y, float width, float height, float radius,
                           const PaintFilterSpec& f, const RasterTransform& device, uint8_t blend_mode,
                           const ClipMask* clip) {
  if (neutral_backdrop(f)) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0) ||
      !(height > 0) || surface.pixels.size() != size_t(surface.width) * surface.height * 4)
    return;
  // The snapshot must be taken before the shadows are painted, or they would become part of the
  // backdrop being filtered.
  std::optional<BackdropArea> area = backdrop_area(surface, rounded_rect_path(x, y, width, height, radius), device, clip);
  if (!area) return;
  const BackdropArea& a = *area;
  const Scales k = scales_of(device);
  // The blurred colour; the alpha stays the saved one.
  std::optional<std::vector<uint8_t>> blurred;
  // The blur works on a copy of the saved pixels, because the shadows and the final mix still need
  // the originals.
  const double sigma = double(f.blur_radius.to_f32()) * k.s;
  if (f.blur_radius > Pt::ZERO && sigma > 0.05)
    blurred = codec::gaussian_blur_rgba_clamped(codec::RgbaImage{a.saved, a.width, a.height}, sigma).pixels;
  const float opacity = f.opacity > 0 ? std::min(f.opacity, 1.0f) : 0.0f;
  // Shadows only last outside the shape: the loop below rewrites each covered pixel from the
  // snapshot and not from the surface.
  for (const canvas::FilterDropShadowSpec& s : f.drop_shadows) {
    const float factor = s.opacity * opacity;
    if (factor > 0) backdrop_drop_shadow(surface, a, s, std::min(factor, 1.0f), k, blend_mode, clip);
  }
  std::vector<ColorFn> fns;
  // The fixed order again, but without opacity, which serves as a mixing weight below instead of
  // scaling the alpha.
  for (const ColorFn& fn : {ColorFn{op::Saturate{f.saturate}}, ColorFn{op::Contrast{f.contrast}},
                            ColorFn{op::HueRotate{f.hue_rotate}}, ColorFn{op::Invert{f.invert}},
                            ColorFn{op::Sepia{f.sepia}}, ColorFn{op::Brightness{f.brightness}}})
    if (!neutral(fn)) fns.push_back(fn);
  const std::vector<uint8_t>& work = blurred ? *blurred : a.saved;
  // Mixed in by coverage and opacity; the saved alpha stays.
  for (uint32_t r = 0; r < a.height; ++r) {
    uint8_t* p = surface.pixel(a.x0, a.y0 + r);
    for (uint32_t c = 0; c < a.width; ++c, p += 4) {
      const size_t i = size_t(r) * a.width + c;
      const uint32_t m = a.mask[i];
      if (!m) continue;
      const uint8_t* saved = &a.saved[i * 4];
      const uint32_t alpha = saved[3];
      // The backdrop was transparent here, so the pixel is cleared again in case a shadow was
      // painted on it.
      if (alpha == 0) {
        std::memset(p, 0, 4);
        continue;
      }
      // apply_fn needs somewhere to put the alpha factor; it stays 1 because no opacity function
      // is in the list.
      float rgb[3] = {float(work[i * 4]), float(work[i * 4 + 1]), float(work[i * 4 + 2])}, unused = 1;
      for (const ColorFn& fn : fns) apply_fn(fn, rgb[0], rgb[1], rgb[2], unused);
      // Coverage 128 at opacity 0.5 gives t = 0.251, so a saved 100 and a filtered 200 mix to 125
      // before premultiplication by the saved alpha.
      const float t = float(m) / 255.0f * opacity;
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = premul(round_byte(float(saved[ch]) * (1 - t) + float(round_byte(rgb[ch])) * t), alpha);
      p[3] = uint8_t(alpha);
    }
  }
}

}  // namespace miraloten::raster
