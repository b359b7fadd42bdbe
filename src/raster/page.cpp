/*
 * Turns a document's pages into PNG bytes. For each page, rasterize_page sizes a surface, refuses
 * it if it is too large and has the interpreter paint on it; encode_surface_png then divides the
 * colours by alpha, row by row, as the encoder asks. One RasterResources serves all pages of a
 * call, while graphics state, stack and path start afresh on each page.
 */
#include "raster/page.h"

#include <cstring>

#include "codec/png.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace miraloten::raster {

namespace {

constexpr uint32_t kDefaultDpi = 150;
const char* const kImageLimit = "png encode failed: PNG dimensions exceed the image limit";

uint32_t dpi_or_default(uint32_t dpi) { return dpi == 0 ? kDefaultDpi : dpi; }

// Bytes of an RGBA surface beyond which PNG encoding refuses (1 GiB).
bool over_image_limit(uint64_t w, uint64_t h) {
  const unsigned __int128 pixels = (unsigned __int128)w * h;
  // The first test keeps the multiplication by 4 from overflowing. The limit itself passes: 16384
  // x 16384 pixels take exactly 2^30 bytes, and one more column is refused.
  return pixels >= (unsigned __int128)(uint64_t(1) << 62) || pixels * 4 > (uint64_t(1) << 30);
}

}  // namespace

// Page y runs up and pixel rows run down, so the default case negates y. At 144 DPI s is 2: with a
// margin of 6 and a height of 100, the page origin lands at pixel (12, 212).
RasterTransform page_base_transform(const canvas::PageGeometry& g, uint32_t dpi) {
  const float s = float(dpi_or_default(dpi)) / 72.0f;
  Pt margin = g.bleed;
  if ((g.crop_marks || g.cross_marks) && margin < Pt::from_points(6)) margin = Pt::from_points(6);
  const float m = margin.to_f32(), w = g.width.to_f32(), h = g.height.to_f32();
  // Cases 1 and 2 swap the axes, so page y moves along a pixel row. The page origin goes to the
  // far end of both axes in case 1 and to the near end in case 2.
  switch (g.orientation) {
    case 1: return RasterTransform{0, -s, -s, 0, s * (h + m), s * (w + m)};
    case 2: return RasterTransform{0, s, s, 0, s * m, s * m};
    default: return RasterTransform{s, 0, 0, -s, s * m, s * (h + m)};
  }
}

Result<RasterSurface, Error> rasterize_page(std::span<const canvas::Command> commands, Pt default_width,
                                            Pt default_height, const RasterPageOptions& options,
                                            RasterResources& resources) {
  const uint32_t dpi = dpi_or_default(options.dpi);
  const canvas::PageGeometry g = canvas::page_size_from_commands(commands, default_width, default_height);
  MQ_TRY(uint32_t width, pixels_from_milli_points(g.media_width.to_milli(), dpi));
  MQ_TRY(uint32_t height, pixels_from_milli_points(g.media_height.to_milli(), dpi));
  if ((unsigned __int128)width * height > (uint64_t(1) << 62) - 1)
    return err(Error{"invalid raster size " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                     std::to_string(dpi) + " DPI"});
  // A page that could not be encoded is refused before its pixels exist.
  if (over_image_limit(width, height)) return err(Error{kImageLimit});
  RasterSurface surface = RasterSurface::filled(width, height, options.transparent ? 0 : 255);
  RasterState state;
  state.pdf_luminance = options.pdf_luminance;
  std::vector<RasterState> stack;
  RasterPath path;
  resources.use_shaping = options.use_shaping;
  // Assets and registry already set by the caller win over the options, whereas use_shaping is
  // overwritten on each call.
  if (resources.assets == nullptr) resources.assets = options.assets;
  if (resources.registry == nullptr) resources.registry = options.registry;
  // Height goes before width here; both are floats, so a swap would compile unnoticed.
  MQ_TRY(Unit done, rasterize_commands(surface, commands, page_base_transform(g, dpi), state, g.height.to_f32(),
                                       g.width.to_f32(), stack, path, resources));
  (void)done;
  return surface;
}

Result<std::vector<uint8_t>, Error> encode_surface_png(const RasterSurface& surface) {
  if (over_image_limit(surface.width, surface.height)) return err(Error{kImageLimit});
  // The row callback copies without bounds checks and relies on this exact length. The limit check
  // above keeps the product from overflowing.
  if (surface.pixels.size() != size_t(surface.width) * surface.height * 4)
    return err(Error{"png encode failed: RGBA buffer length does not match dimensions"});
  // Each row is turned straight as the encoder asks for it: no second copy
  // of the page exists, and the encoder holds only the rows it filters.
  const size_t stride = size_t(surface.width) * 4;
  auto png = codec::encode_png_rows(surface.width, surface.height, [&](uint32_t y, uint8_t* row) {
    std::memcpy(row, surface.pixels.data() + size_t(y) * stride, stride);
    size_t i = 0;
#if defined(__SSE2__)
    // Opaque pixels stay as they are: skip four at a time.
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    while (i + 16 <= stride) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      // One pixel that is not opaque ends the skipping, and the loop below handles the rest of the
      // row from there.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) != 0xFFFF) break;
      i += 16;
    }
#endif
    for (; i < stride; i += 4) {
      const uint32_t a = row[i + 3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        // Rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour above its
        // alpha would exceed 255 and is clamped.
        uint32_t v = a == 0 ? 0 : (row[i + c] * 255u + a / 2) / a;
        row[i + c] = uint8_t(v > 255 ? 255 : v);
      }
    }
  });
  if (!png.ok()) return err(Error{"png encode failed: " + png.error().to_string()});
  return std::move(png).value();
}

Result<std::vector<std::vector<uint8_t>>, Error> rasterize_pages_to_png(const canvas::Document& document,
                                                                        const RasterPageOptions& options) {
  std::vector<std::vector<uint8_t>> out;
  RasterResources resources;
  resources.assets = options.assets;
  for (const canvas::Page& page : document.pages) {
    // The surface lives for one iteration, so pages do not pile up in memory as raw pixels.
    MQ_TRY(RasterSurface surface, rasterize_page(page.commands, document.page_size.width, document.page_size.height,
                                                 options, resources));
    MQ_TRY(std::vector<uint8_t> png, encode_surface_png(surface));
    out.push_back(std::move(png));
  }
  return out;
}

}  // namespace miraloten::raster
