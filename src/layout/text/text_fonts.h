// Font resolution of text styles: the loosely named families of a style
// become concrete names the registry or the standard-14 metrics serve, with
// weight and style folded into the names; and the two markers that explain a
// drawn run's font when it differs from the requested one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "font/faces/glyph_report.h"
#include "font/faces/registry.h"
#include "style/finishing/font_resolve.h"
#include "style/computed/text_style.h"

namespace miraloten::canvas {
class Canvas;
}

namespace miraloten::layout {

using style::SharedText;
using style::TextStyle;

using style::font_name_key;
using style::is_standard14_alias;
using style::resolve_style_font;
using style::resolve_style_font_name;
using style::ResolvedFontStack;
using style::standard14_variant_name;

// Records "font.requested_name" and "font.fallback_reason" before a run
// whose font differs from the requested or resolved one.
void emit_font_fallback_markers(canvas::Canvas& canvas, const font::FontRegistry* registry,
                                std::string_view requested, std::string_view actual, std::string_view resolved);

}  // namespace miraloten::layout
