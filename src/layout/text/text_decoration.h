// What text drawing paints around the glyphs: underline, overline and
// line-through (with the underline cut where descenders cross it), text
// shadows (blurred ones through a filtered form), and the small routines
// paragraph, table and decoration drawing share: the text-constraint marker,
// the CSS-pixel metrics of a style and the strokes of straight lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "css/values/lengths.h"
#include "font/faces/registry.h"
#include "layout/text/paragraph.h"
#include "paint/geometry.h"

namespace miraloten::layout {

// --- shared drawing routines ---

// Records "mq.compile.text.constraint" when the calling thread records text
// constraints: the line's content x, available width, line width, reported
// box width (the inline item's override when one is in force), content
// width, letter and word spacing, pixel flag and alignment letter.
void emit_text_constraint_marker(Canvas& canvas, Pt x, Pt available_width, Pt line_width, Pt content_width,
                                 Pt letter_spacing, Pt word_spacing, uint8_t pixel_metrics, uint8_t align);

// The ascent and descent of the style's font at its size (0.8 and 0.2 of
// the size without metrics), on the CSS pixel grid under pixel metrics.
std::pair<Pt, Pt> style_ascent_descent(const TextStyle& style, const font::FontRegistry* registry);

// Whether a pixel-metrics line of this height leaves an odd number of whole
// CSS pixels of leading.
bool has_odd_pixel_leading(const TextStyle& style, const font::FontRegistry* registry, Pt line_height);

// MoveTo, LineTo (x + length), Stroke; through the flattening matrix when the
// canvas has one.
void stroke_horizontal_line(Canvas& canvas, Pt x, Pt y, Pt length);
// A butt-capped, undashed line of the thickness (state changes only when
// needed, the dash always).
void stroke_solid_line(Canvas& canvas, Pt x, Pt y, Pt length, Pt thickness);

// The corner radius of a spread shadow: box painting's rule, one function.
inline Pt shadow_corner_radius(Pt radius, Pt spread) { return paint::shadow_spread_radius(radius, spread); }

// --- decorations ---

enum class DecorationPhase : uint8_t { BeforeText = 0, AfterText = 1 };

// The decoration lines of a piece of text: overline and underline before the
// text, line-through after it. `text` is needed only to skip ink.
void paint_text_decorations(Canvas& canvas, const TextStyle& style, const font::FontRegistry* registry, Pt x, Pt y,
                            Pt width, std::optional<std::string_view> text, DecorationPhase phase);

// One line in a decoration style (0 solid, 1 double, 2 dotted, 3 dashed,
// 4 wavy) centred on y.
void draw_decoration_line(Canvas& canvas, uint8_t style, Pt x, Pt y, Pt width, Pt thickness);

// (start, end) of the ink of each shaped glyph inside the band [band_top,
// band_bottom] below the baseline, relative to the decoration's x, widened by
// half the stroke; appended to `gaps`.
void glyph_ink_intervals(std::vector<std::pair<Pt, Pt>>& gaps, std::span<const font::ShapedGlyphOutline> glyphs,
                         Pt font_size, Pt pen_x, double band_top, double band_bottom, float skew, Pt stroke);

// --- shadows ---

// The text-shadow layers of a piece of text, last shadow first.
void draw_text_shadows(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text, Pt width);
// The text and its decorations once, in a colour at an opacity.
void draw_text_layer(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text, float opacity,
                     Pt width, style::Rgb color);
// A shadow length: percentages give 0, font-relative forms use the sizes.
Pt resolve_shadow_length(Pt font_size, Pt root_font_size, const css::LengthValue& length);

}  // namespace miraloten::layout
