// The sizes of SVG pictures read from their source alone: images in HTML,
// background images and the root attributes of inline "svg" elements. User
// units and "px" are CSS pixels, 0.75 pt each.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/pt.h"

namespace miraloten::svg {

using PtSize = std::pair<Pt, Pt>;

std::optional<Pt> parse_svg_dimension(std::optional<std::string_view> text);
std::optional<Pt> parse_svg_size_px(std::string_view text);
std::optional<PtSize> parse_svg_viewbox(std::optional<std::string_view> text);
std::optional<PtSize> svg_intrinsic_size(std::string_view svg);
std::optional<PtSize> svg_background_intrinsic_size(std::string_view svg);

}  // namespace miraloten::svg
