// The font-relative bases of a style (ex, ch, cap, lh, rlh) and the
// finishing steps that use the element's font: font-size-adjust and the
// font-relative parts of every length. With a font registry ex, ch and cap
// come from the first family that names a registered face; without one (and
// always while the font size itself resolves) they are 0.5, 0.6 and 0.7 of
// the font size.
#pragma once

#include "core/pt.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::style {

struct FontRelativeContext {
  Pt ex, ch, cap, lh, rlh;
};
using FontMetrics = FontRelativeContext;

// The bases of the style's own font at its size; `registry` may be null.
FontRelativeContext font_relative_context(const ComputedStyle& style, const font::FontRegistry* registry);

// The bases of the parent's font at its size, from the fixed ratios: those
// of a child's font-relative font size.
FontMetrics parent_font_metrics(const ComputedStyle& parent);
// The same for the style's own font.
FontMetrics style_font_metrics(const ComputedStyle& style);

// The font-relative part of a length (clamp() bounds in the font's units
// included) turned into points; other kinds are returned unchanged.
css::LengthValue resolve_font_relative_units(const FontMetrics& metrics, const css::LengthValue& value);

// font_size_adjust_factor from font-size-adjust and the x-height of the
// element's font (1.0 when the adjustment does not apply; at most 1024).
void apply_font_size_adjust(ComputedStyle& style, const font::FontRegistry* registry);

// Every length field of the style, and every custom length, with its
// font-relative parts in points.
void resolve_font_relative_lengths(ComputedStyle& style, const font::FontRegistry* registry);

}  // namespace miraloten::style
