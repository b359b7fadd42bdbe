// Pixel fallbacks of the PDF writer: a filtered form, a masked form whose
// content holds filtered forms, and the coverage of mask layers, each
// rasterised into a private surface the size of its box and trimmed to what
// was painted. Surfaces above 2^28 pixels are refused before allocating.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "core/result.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::raster {

struct FallbackRaster {
  std::vector<uint8_t> pixels;  // premultiplied RGBA, rows top to bottom
  Pt x, y;                      // top-left corner, in the coordinates of the box
  uint32_t width = 0, height = 0;
};

struct MaskRaster {
  std::vector<uint8_t> values;  // one byte per pixel
  uint32_t width = 0, height = 0;
};

struct FallbackMaskLayer {
  std::string resource_id;
  canvas::MaskMode mode = canvas::MaskMode::MatchSource;
  canvas::MaskComposite composite = canvas::MaskComposite::Add;
  std::vector<canvas::Command> commands;
  Pt width, height;
};

struct FallbackFormDefinition {
  const std::vector<canvas::Command>* commands = nullptr;
  Pt width, height;
  bool isolated = false;
};

// Nothing to draw is an empty optional; errors carry the rasteriser's text.
Result<std::optional<FallbackRaster>, Error> rasterize_filtered_form(
    Pt page_width, Pt page_height, Pt form_width, Pt form_height, std::span<const canvas::Command> form_commands,
    Pt x, Pt y, Pt width, Pt height, const canvas::PaintFilterSpec& filter, bool css_shadow, uint32_t dpi,
    const font::FontRegistry* fonts, bool use_shaping);

// Where rasterize_filtered_form puts its private surface on the pixel grid.
// Its pixels and its trim depend on the page position only through the phase
// (the box's offset from the surface origin) and the surface size, unless the
// page edge cut the surface: draws with equal placements, forms and filters
// get equal pixels, their corners apart by the difference of the origins.
struct FilteredFormPlacement {
  Pt origin_x, origin_y;  // the surface's top-left corner
  Pt phase_x, phase_y;    // x and y of the box less the origin
  uint32_t width = 0, height = 0;
  bool cut_by_page = false;
};

// None when the box covers no pixel of the page (the raster is none too).
Result<std::optional<FilteredFormPlacement>, Error> filtered_form_placement(Pt page_width, Pt page_height, Pt x,
                                                                            Pt y, Pt width, Pt height,
                                                                            const canvas::PaintFilterSpec& filter,
                                                                            uint32_t dpi);

Result<std::optional<FallbackRaster>, Error> rasterize_masked_form(
    Pt page_width, Pt page_height, Pt source_width, Pt source_height, std::span<const canvas::Command> source_commands,
    std::span<const FallbackMaskLayer> layers,
    const std::unordered_map<std::string, FallbackFormDefinition>& forms, Pt x, Pt y, Pt width, Pt height,
    uint32_t dpi, const font::FontRegistry* fonts, bool use_shaping);

Result<std::optional<MaskRaster>, Error> rasterize_mask_layers(std::span<const FallbackMaskLayer> layers,
                                                               Pt mask_width, Pt mask_height, uint32_t dpi,
                                                               const font::FontRegistry* fonts, bool use_shaping);

}  // namespace miraloten::raster
