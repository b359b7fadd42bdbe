/*
 * Turns a source clip given in box coordinates into whole image pixels, and turns such a pixel
 * rectangle back into a position and size within a box. Both directions work on milli-points in
 * 128-bit integers, so a 64-bit length times a 32-bit pixel count cannot overflow and no float
 * rounding enters.
 */
#include "canvas/image_clip.h"

#include <algorithm>

#include "core/numbers.h"

namespace miraloten::canvas {

namespace {

using i128 = __int128;

// floor(n / d) and ceil(n / d) for d > 0.
i128 floor_div(i128 n, i128 d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
i128 ceil_div(i128 n, i128 d) { return -floor_div(-n, d); }

uint32_t clamp_to(i128 v, uint32_t hi) { return uint32_t(std::clamp<i128>(v, 0, hi)); }

}  // namespace

std::optional<ImagePixelRect> image_source_clip_pixels(const ImageSourceClip& clip, Pt box_width, Pt box_height,
                                                       uint32_t image_width, uint32_t image_height) {
  const int64_t bw = box_width.to_milli();
  const int64_t bh = box_height.to_milli();
  if (image_width == 0 || image_height == 0 || bw <= 0 || bh <= 0) return std::nullopt;
  // For a box 100000 milli-points wide and an image of 30 pixels, a clip from 5000 to 52000 gives
  // 1.5 and 15.6, hence x0 = 1, x1 = 16 and a width of 15.
  uint32_t x0 = clamp_to(floor_div(i128(clip.left.to_milli()) * image_width, bw), image_width);
  uint32_t y0 = clamp_to(floor_div(i128(clip.top.to_milli()) * image_height, bh), image_height);
  uint32_t x1 = clamp_to(ceil_div(i128(clip.right.to_milli()) * image_width, bw), image_width);
  uint32_t y1 = clamp_to(ceil_div(i128(clip.bottom.to_milli()) * image_height, bh), image_height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  if (x0 == 0 && y0 == 0 && x1 == image_width && y1 == image_height) return std::nullopt;
  return ImagePixelRect{x0, y0, x1 - x0, y1 - y0, image_width, image_height};
}

ImageExtent scale_image_extent(const ImagePixelRect& rect, Pt x, Pt y, Pt width, Pt height) {
  const i128 w = width.to_milli(), h = height.to_milli();
  // At least 1, so a default-made rectangle with zero image sizes does not divide by zero.
  const i128 iw = std::max<uint32_t>(rect.image_width, 1), ih = std::max<uint32_t>(rect.image_height, 1);
  auto scaled = [](i128 n, i128 d) { return core::round_div_i128(n, d).value_or(0); };
  ImageExtent e;
  e.x = Pt::from_milli(x.to_milli() + scaled(rect.x * w, iw));
  e.y = Pt::from_milli(y.to_milli() + scaled(rect.y * h, ih));
  e.width = Pt::from_milli(scaled(rect.width * w, iw));
  e.height = Pt::from_milli(scaled(rect.height * h, ih));
  return e;
}

}  // namespace miraloten::canvas
