// Blend-mode keywords (mix-blend-mode, background-blend-mode): the 18 modes
// of the draw-command model, in their byte order.
#pragma once

#include <optional>
#include <string_view>

#include "canvas/command.h"

namespace miraloten::css {

using canvas::BlendMode;

// Trimmed and ASCII lower-cased: "normal" (0) ... "plus-darker" (17).
std::optional<BlendMode> parse_blend_mode(std::string_view text);

}  // namespace miraloten::css
