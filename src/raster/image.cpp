/*
 * Turns encoded or straight RGBA images into premultiplied ones and draws them through an affine
 * transform. Decoding picks a codec from the hint or the leading bytes, and both sources end in
 * the same premultiplying step. Drawing goes backwards, from each device pixel in the image's
 * bounds to a point in the image, so no pixel is missed or painted twice. The blended entry points
 * wrap that loop and send PlusDarker through a temporary layer.
 */
#include "raster/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/png.h"
#include "codec/sniff.h"
#include "raster/composite.h"
#include "raster/pixel_bounds.h"

namespace miraloten::raster {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Takes over the decoder's buffer and rewrites it in place, so no second copy of the pixels
// exists. The length is checked first because the loop trusts width and height.
std::optional<RasterImage> premultiplied(codec::DecodedImage&& img) {
  const size_t n = size_t(img.width) * img.height;
  if (img.pixels.size() != n * 4) return std::nullopt;
  RasterImage out;
  out.width = img.width;
  out.height = img.height;
  out.pixels = std::move(img.pixels);
  uint8_t* p = out.pixels.data();
  for (size_t i = 0; i < n; ++i, p += 4) {
    const uint32_t a = p[3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t x = p[c] * a;
      // Divides by 255 with rounding, without a real division. For a colour of 200 and an alpha of
      // 128: x = 25600, (x + 127) / 256 = 100, and (100 + 25727) / 256 = 100. An alpha of 255
      // leaves the colour as it was.
      p[c] = uint8_t(((x + 127) / 256 + x + 127) / 256);
    }
  }
  return out;
}



}  // namespace

std::optional<RasterImage> decode_raster_image_source(std::span<const uint8_t> bytes,
                                                      std::optional<std::string_view> hint) {
  enum class Kind { Png, Jpeg, Sniff } kind = Kind::Sniff;
  // The signature tests belong to the case without a hint. A hint that names neither format leaves
  // the kind at Sniff, even when the bytes start with a known signature.
  if (hint) {
    if (hint->find("png") != std::string_view::npos) kind = Kind::Png;
    else if (hint->find("jpeg") != std::string_view::npos || hint->find("jpg") != std::string_view::npos)
      kind = Kind::Jpeg;
  } else if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
    kind = Kind::Png;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    kind = Kind::Jpeg;
  }
  auto decoded = kind == Kind::Sniff ? codec::sniff_image(bytes) : codec::decode_png(bytes, kind == Kind::Jpeg);
  if (!decoded.ok()) return std::nullopt;
  return premultiplied(std::move(decoded).value());
}

std::optional<RasterImage> raster_image_from_straight_rgba(std::vector<uint8_t> pixels, uint32_t width,
                                                           uint32_t height) {
  codec::DecodedImage image;
  image.pixels = std::move(pixels);
  image.width = width;
  image.height = height;
  return premultiplied(std::move(image));
}

void draw_image_pixels(RasterSurface& surface, const uint8_t* pixels, uint32_t iw, uint32_t ih,
                       const ImageDrawParams& params, const RasterTransform& t, const ClipMask* clip) {
  const InverseTransform inv = invert(t);
  // Besides skipping useless work, this keeps iw - 1 and ih - 1 in texel() from wrapping around at
  // zero.
  if (!inv.invertible || surface.width == 0 || surface.height == 0 || iw == 0 || ih == 0) return;
  const float fw = float(iw), fh = float(ih);
  // An affine image of a rectangle lies within the box of its four mapped corners, so rotation and
  // skew need no special case.
  const Point corners[4] = {t.apply(0, 0), t.apply(fw, 0), t.apply(0, fh), t.apply(fw, fh)};
  PixelBounds bounds;
  for (Point c : corners) bounds.add(c);
  const std::optional<PixelRect> area = bounds.rect(surface.width, surface.height);
  if (!area) return;
  int64_t x0 = area->x0, x1 = area->x1, y0 = area->y0, y1 = area->y1;
  if (clip) {  // nothing outside the clip's box is drawn
    x0 = std::max<int64_t>(x0, clip->x0);
    y0 = std::max<int64_t>(y0, clip->y0);
    x1 = std::min<int64_t>(x1, clip->x1);
    y1 = std::min<int64_t>(y1, clip->y1);
  }
  const float opacity = clamp01(params.opacity);
  const size_t stride = size_t(iw) * 4;
  auto texel = [&](int64_t x, int64_t y) {
    // Repeats the edge texels outward, so bilinear filtering at the border never reads outside the
    // buffer.
    x = std::clamp<int64_t>(x, 0, iw - 1);
    y = std::clamp<int64_t>(y, 0, ih - 1);
    return pixels + size_t(y) * stride + size_t(x) * 4;
  };
  constexpr float k = 1.0f / 255.0f;
  for (int64_t y = y0; y < y1; ++y) {
    const float cy = float(y) + 0.5f;
    for (int64_t x = x0; x < x1; ++x) {
      const Point uv = inv.apply(float(x) + 0.5f, cy);
      // Written as a negated "inside" test so that NaN coordinates are skipped too. The half-open
      // range keeps floor(uv) within the image.
      if (!(uv.x >= 0 && uv.x < fw && uv.y >= 0 && uv.y < fh)) continue;
      std::array<float, 4> c;
      if (!params.interpolate) {
        const uint8_t* p = texel(int64_t(std::floor(uv.x)), int64_t(std::floor(uv.y)));
        for (int i = 0; i < 4; ++i) c[i] = float(p[i]) * k;
      } else {
        // Texel centres lie at half coordinates, hence the shift. At uv.x = 0.25, u = -0.25, so tx
        // = -1 and fx = 0.75; both columns clamp to texel 0 and the border keeps its plain colour.
        const float u = uv.x - 0.5f, v = uv.y - 0.5f;
        const float fx0 = std::floor(u), fy0 = std::floor(v);
        const float fx = u - fx0, fy = v - fy0;
        const int64_t tx = int64_t(fx0), ty = int64_t(fy0);
        const uint8_t* p00 = texel(tx, ty);
        const uint8_t* p10 = texel(tx + 1, ty);
        const uint8_t* p01 = texel(tx, ty + 1);
        const uint8_t* p11 = texel(tx + 1, ty + 1);
        // The four weights add up to 1. Mixing premultiplied values keeps the colour of
        // transparent texels from bleeding into the result.
        const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
        for (int i = 0; i < 4; ++i)
          c[i] = float(p00[i]) * k * w00 + float(p10[i]) * k * w10 + float(p01[i]) * k * w01 +
                 float(p11[i]) * k * w11;
      }
      float clip_factor = 1.0f;
      if (clip) {
        // The sign tests come before the casts, since a negative coordinate would turn into a huge
        // unsigned one.
        clip_factor = x >= 0 && y >= 0 ? float(clip->at(uint64_t(x), uint64_t(y))) / 255.0f : 0.0f;
      }
      if (!(clip_factor > 0) || !(c[3] > 0)) continue;
      composite_pixel(surface.pixel(uint32_t(x), uint32_t(y)), c, params.blend_mode, clip_factor * opacity);
    }
  }
}

void draw_image(RasterSurface& surface, const RasterImage& image, const ImageDrawParams& params,
                const RasterTransform& t, const ClipMask* clip) {
  // Raw bytes carry no length, so this is the last place where a mismatched buffer can be refused.
  if (image.pixels.size() != size_t(image.width) * image.height * 4) return;
  draw_image_pixels(surface, image.pixels.data(), image.width, image.height, params, t, clip);
}

namespace {

// For PlusDarker, the image is first drawn in Normal mode into an empty layer of the surface's
// size, which already applies opacity and clip; the layer is then combined with the surface as a
// whole. Any other raw mode draws directly with params.blend_mode, so the caller has to set that
// field to match.
template <class Draw>
void blended(RasterSurface& surface, const ImageDrawParams& params, uint8_t raw_blend_mode, Draw&& draw) {
  if (raw_blend_mode != kBlendPlusDarker) return draw(surface, params);
  if (surface.width == 0 || surface.height == 0) return;
  RasterSurface layer = RasterSurface::filled(surface.width, surface.height);
  ImageDrawParams normal = params;
  normal.blend_mode = kBlendNormal;
  draw(layer, normal);
  composite_plus_darker(surface, layer);
}

}  // namespace

void draw_image_blended(RasterSurface& surface, const RasterImage& image, const ImageDrawParams& params,
                        const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode) {
  blended(surface, params, raw_blend_mode,
          [&](RasterSurface& s, const ImageDrawParams& p) { draw_image(s, image, p, t, clip); });
}

void draw_surface_blended(RasterSurface& surface, const RasterSurface& layer, const ImageDrawParams& params,
                          const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode) {
  blended(surface, params, raw_blend_mode, [&](RasterSurface& s, const ImageDrawParams& p) {
    draw_image_pixels(s, layer.pixels.data(), layer.width, layer.height, p, t, clip);
  });
}

}  // namespace miraloten::raster
