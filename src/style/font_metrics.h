// Font metrics for font-relative units and the finishing steps that use
// them. Without a font registry every face is missing, so the metrics are
// the fixed fractions of the font size: ex and ch half of it, cap 0.7.
#pragma once

#include "core/pt.h"
#include "css/values/lengths.h"
#include "style/computed_style.h"

namespace miraloten::style {

struct FontMetrics {
  Pt ex, ch, cap, lh, rlh;
};

// The metrics of the parent's font at its size: the bases of a child's
// font-relative font size.
FontMetrics parent_font_metrics(const ComputedStyle& parent);
// The metrics of the style's own font at its size.
FontMetrics style_font_metrics(const ComputedStyle& style);

// The font-relative part of a length turned into points; other kinds are
// returned unchanged.
css::LengthValue resolve_font_relative_units(const FontMetrics& metrics, const css::LengthValue& value);

// Every length field of the style with its font-relative parts in points.
void finalize_font_relative_lengths(ComputedStyle& style);

}  // namespace miraloten::style
