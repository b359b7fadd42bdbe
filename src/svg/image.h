// Compiled SVG pictures: the items laid out for one target size with their
// authoring fragments, an optional PNG fallback for drawings the vector path
// does not render, and the routines that draw them, record them as forms and
// name those forms by content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"
#include "svg/document.h"
#include "svg/replay.h"

namespace miraloten::svg {

// Built once per source and size, shared by reference and never changed.
struct SvgImage {
  std::vector<SvgItem> items;
  std::vector<SvgFragment> fragments;
  std::optional<std::string> png_fallback;  // a "data:image/png;base64," URI
  Pt width, height;
  uint64_t content_hash = 0;  // of the text runs
};

std::shared_ptr<const SvgImage> compile_svg_image(std::string_view svg, Pt width, Pt height, const SvgHost& host,
                                                  bool with_fallback);
// Whether the drawing uses masks, patterns, filters or markers.
bool svg_needs_raster(std::string_view svg);
// The drawing rasterised at one pixel per CSS pixel of the target size.
std::optional<std::string> svg_to_png_data_uri(std::string_view svg, Pt width, Pt height, const SvgHost& host);
uint64_t svg_content_hash(const std::vector<SvgItem>& items);
void draw_svg_items(bool no_interpolation, const SvgImage& image, canvas::Canvas& canvas, Pt x, Pt y);
std::vector<canvas::Command> render_svg_on_canvas(bool no_interpolation, const SvgImage& image);
// "svg:" or "svg-blend:" and the hex hash of the source, size, text runs and
// fallback settings.
std::string svg_form_cache_key(std::string_view source, bool no_interpolation, const SvgImage& image, bool blended);

}  // namespace miraloten::svg
