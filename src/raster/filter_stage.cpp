#include "raster/filter_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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


uint8_t round_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(int(v + 0.5f));
}

// x = c * a, ((x + 127) / 256 + x + 127) / 256: c * a / 255 exactly rounded.
uint8_t premul(uint32_t c, uint32_t a) {
  const uint32_t x = c * a;
  return uint8_t(((x + 127) / 256 + x + 127) / 256);
}

// One colour function on (R, G, B) in [0, 255].
using ColorFn = std::variant<op::Saturate, op::Brightness, op::Contrast, op::Invert, op::Sepia, op::HueRotate,
                             op::Opacity>;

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

void apply_fn(const ColorFn& f, float& r, float& g, float& b, float& alpha_factor) {
  auto clamp = [](float v) { return std::clamp(v, 0.0f, 255.0f); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Saturate>) {
          const float s = std::max(v.amount, 0.0f);
          const float R = (0.213f + 0.787f * s) * r + (0.715f - 0.715f * s) * g + (0.072f - 0.072f * s) * b;
          const float G = (0.213f - 0.213f * s) * r + (0.715f + 0.285f * s) * g + (0.072f - 0.072f * s) * b;
          const float B = (0.213f - 0.213f * s) * r + (0.715f - 0.715f * s) * g + (0.072f + 0.928f * s) * b;
          r = clamp(R), g = clamp(G), b = clamp(B);
        } else if constexpr (std::is_same_v<T, op::Brightness>) {
          const float s = std::max(v.amount, 0.0f);
          r = clamp(r * s), g = clamp(g * s), b = clamp(b * s);
        } else if constexpr (std::is_same_v<T, op::Contrast>) {
          const float s = std::max(v.amount, 0.0f);
          r = clamp(r * s + (1 - s) * 127.5f), g = clamp(g * s + (1 - s) * 127.5f), b = clamp(b * s + (1 - s) * 127.5f);
        } else if constexpr (std::is_same_v<T, op::Invert>) {
          const float s = std::clamp(v.amount, 0.0f, 1.0f);
          r = clamp(r * (1 - s) + s * (255 - r)), g = clamp(g * (1 - s) + s * (255 - g)),
          b = clamp(b * (1 - s) + s * (255 - b));
        } else if constexpr (std::is_same_v<T, op::Sepia>) {
          const float s = std::clamp(v.amount, 0.0f, 1.0f);
          const float SR = 0.393f * r + 0.769f * g + 0.189f * b, SG = 0.349f * r + 0.686f * g + 0.168f * b,
                      SB = 0.272f * r + 0.534f * g + 0.131f * b;
          r = clamp(r * (1 - s) + s * SR), g = clamp(g * (1 - s) + s * SG), b = clamp(b * (1 - s) + s * SB);
        } else if constexpr (std::is_same_v<T, op::HueRotate>) {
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
  std::vector<ColorFn> active;
  for (const ColorFn& f : fns)
    if (!neutral(f)) active.push_back(f);
  for (size_t i = 0; i + 3 < layer.pixels.size(); i += 4) {
    uint8_t* p = &layer.pixels[i];
    const uint32_t a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    float c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = a == 255 ? float(p[k]) : float(std::min<uint32_t>(255, (p[k] * 255u + a / 2) / a));
    float factor = 1;
    for (const ColorFn& f : active) apply_fn(f, c[0], c[1], c[2], factor);
    const uint8_t na = round_byte(float(a) * factor);
    for (int k = 0; k < 3; ++k) p[k] = premul(round_byte(c[k]), na);
    p[3] = na;
  }
}

bool blur_fits(const RasterSurface& l) {
  return uint64_t(l.width) * l.height <= kMaxSurfacePixels && l.pixels.size() == size_t(l.width) * l.height * 4;
}

void blur_layer(RasterSurface& layer, double sigma, bool css_shadow) {
  codec::RgbaImage img{std::move(layer.pixels), layer.width, layer.height};
  img = css_shadow ? codec::gaussian_blur_alpha(img, sigma) : codec::gaussian_blur_rgba(img, sigma);
  layer.pixels = std::move(img.pixels);
}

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
  if (x1 < 0) return std::nullopt;
  return std::array<int32_t, 4>{x0, y0, x1, y1};
}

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

void premultiply(RasterSurface& s) {
  for (size_t i = 0; i + 3 < s.pixels.size(); i += 4)
    for (int k = 0; k < 3; ++k) s.pixels[i + k] = premul(s.pixels[i + k], s.pixels[i + 3]);
}

void composite(RasterSurface& target, const RasterSurface& layer, uint8_t blend_mode, const ClipMask* clip) {
  if (layer.pixels.size() != size_t(layer.width) * layer.height * 4) return;
  ImageDrawParams params{1.0f, uint8_t(blend_mode == 17 ? 0 : blend_mode), false};
  draw_surface_blended(target, layer, params, RasterTransform{}, clip, blend_mode);
}

// The colour pass of the fixed-order path with every function neutral, then
// the normal compositing onto a transparent pixel, as a table over the
// (value, alpha) byte pairs of a premultiplied channel. Each channel of both
// steps depends only on its own value and the alpha, so the table is made by
// running those very steps over every pair once.
struct ShadowLut {
  std::vector<uint8_t> value;  // [alpha * 256 + value]
  std::array<uint8_t, 256> alpha{};
};

void neutral_colour_pass(RasterSurface& layer) {
  colour_pass(layer, {op::Saturate{1}, op::Contrast{1}, op::HueRotate{0}, op::Invert{0}, op::Sepia{0},
                      op::Brightness{1}, op::Opacity{1}});
}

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
    composite(target, layer, 0, nullptr);
    ShadowLut out;
    out.value.resize(65536);
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t v = 0; v < 256; ++v) out.value[a * 256 + v] = target.pixel(v, a)[0];
      out.alpha[a] = target.pixel(0, a)[3];
    }
    return out;
  }();
  return lut;
}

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
  for (; i < n; ++i)
    if (p[i]) return false;
  return true;
}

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
  if (!css_shadow || blend_mode != 0 || clip || !f.operations.empty() || !f.drop_shadows.empty() ||
      !neutral_colours(f) || target.width != layer.width || target.height != layer.height ||
      target.pixels.size() != layer.pixels.size() || layer.pixels.size() != size_t(layer.width) * layer.height * 4)
    return false;
  if (!all_transparent(target)) return false;
  const ShadowLut& lut = shadow_lut();
  const double sigma = double(f.blur_radius.to_f32()) * scales_of(device).s;
  if (f.blur_radius > Pt::ZERO && sigma > 0.05) {
    if (!blur_fits(layer)) return true;  // nothing drawn, as in the general path
    if (std::optional<ShadowAlpha> blurred = blur_shadow_alpha(layer, sigma)) {
      // One colour: each blurred alpha maps to one output pixel.
      uint8_t by_alpha[256][4];
      for (uint32_t s = 0; s < 256; ++s) {
        for (int c = 0; c < 3; ++c) by_alpha[s][c] = lut.value[s * 256 + (blurred->colour[c] * s + 127) / 255];
        by_alpha[s][3] = lut.alpha[s];
      }
      uint8_t* out = target.pixels.data();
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
    const uint8_t* row = lut.value.data() + a * 256;
    out[i] = row[in[i]];
    out[i + 1] = row[in[i + 1]];
    out[i + 2] = row[in[i + 2]];
    out[i + 3] = lut.alpha[a];
  }
  return true;
}

}  // namespace

std::optional<RasterSurface> render_drop_shadow(const RasterSurface& layer, const canvas::FilterDropShadowSpec& shadow,
                                                const RasterTransform& device, bool linear, bool svg) {
  const Scales k = scales_of(device);
  const float dx = shadow.offset_x.to_f32() * k.sx, dy = shadow.offset_y.to_f32() * k.sy;
  canvas::Color c{std::clamp(shadow.color.r, 0.0f, 1.0f), std::clamp(shadow.color.g, 0.0f, 1.0f),
                  std::clamp(shadow.color.b, 0.0f, 1.0f)};
  if (linear) {
    auto dec = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    c = canvas::Color{dec(c.r), dec(c.g), dec(c.b)};
  }
  RasterSurface sh = shadow_image(layer, dx, dy, c, std::clamp(shadow.opacity, 0.0f, 1.0f));
  const double sigma = double(shadow.blur_radius.to_f32()) * k.s;
  if (shadow.blur_radius > Pt::ZERO && sigma > 0.05) {
    if (!blur_fits(layer)) return std::nullopt;
    codec::RgbaImage img{std::move(sh.pixels), sh.width, sh.height};
    img = svg ? codec::gaussian_blur_rgba(img, sigma) : codec::gaussian_blur_rgba_clamped(img, sigma);
    sh.pixels = std::move(img.pixels);
  }
  premultiply(sh);
  RasterSurface out = std::move(sh);
  for (size_t i = 0; i + 3 < out.pixels.size() && i + 3 < layer.pixels.size(); i += 4) {
    const uint32_t la = layer.pixels[i + 3];
    for (int j = 0; j < 4; ++j)
      out.pixels[i + j] = uint8_t(std::min<uint32_t>(255, layer.pixels[i + j] + (out.pixels[i + j] * (255 - la) + 127) / 255));
  }
  return out;
}

std::optional<std::array<int32_t, 4>> apply_filter_stage(RasterSurface& target, RasterSurface layer,
                                                         const PaintFilterSpec& f, bool css_shadow,
                                                         const RasterTransform& device, uint8_t blend_mode,
                                                         const ClipMask* clip) {
  if (shadow_onto_transparent(target, layer, f, css_shadow, device, blend_mode, clip)) return std::nullopt;
  const Scales k = scales_of(device);
  if (f.operations.empty()) {
    for (const canvas::FilterDropShadowSpec& s : f.drop_shadows) {
      if (!(s.opacity > 0)) continue;
      const float factor = std::min(1.0f, s.opacity * std::clamp(f.opacity, 0.0f, 1.0f));
      if (!(factor > 0)) continue;
      RasterSurface sh = shadow_image(layer, s.offset_x.to_f32() * k.sx, s.offset_y.to_f32() * k.sy,
                                      canvas::Color{std::clamp(s.color.r, 0.0f, 1.0f), std::clamp(s.color.g, 0.0f, 1.0f),
                                                    std::clamp(s.color.b, 0.0f, 1.0f)},
                                      factor);
      const double sigma = double(s.blur_radius.to_f32()) * k.s;
      if (s.blur_radius > Pt::ZERO && sigma > 0.05) {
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
    colour_pass(layer, {op::Saturate{f.saturate}, op::Contrast{f.contrast}, op::HueRotate{f.hue_rotate},
                        op::Invert{f.invert}, op::Sepia{f.sepia}, op::Brightness{f.brightness},
                        op::Opacity{f.opacity}});
    composite(target, layer, blend_mode, clip);
    return std::nullopt;
  }

  std::optional<std::array<int32_t, 4>> box = content_box(layer), affected;
  std::vector<ColorFn> run;
  auto flush = [&] {
    if (!run.empty()) colour_pass(layer, run);
    run.clear();
  };
  for (const canvas::FilterOperation& o : f.operations) {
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
      if (auto b2 = content_box(layer)) box = b2;
    } else if (auto* program = std::get_if<op::Svg>(&o)) {
      auto filtered = run_svg_filter_program(layer, program->program, device);
      if (!filtered) return std::nullopt;
      layer = std::move(filtered->layer);
      const auto& r = filtered->region;
      box = r[0] < r[2] && r[1] < r[3] ? std::optional(r) : std::nullopt;
      if (box && svg_filter_program_blurs(program->program)) affected = box;
    }
    // Url: a reference that named no usable filter element; no effect.
  }
  flush();
  composite(target, layer, blend_mode, clip);
  return affected;
}

}  // namespace miraloten::raster
