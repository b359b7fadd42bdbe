// Text painting: one line of a paragraph into canvas commands. `draw_text_line`
// reorders the line into directional runs, `draw_styled_run` paints one run
// (soft hyphens, tab stops, synthesised small capitals, font fallback runs,
// letter and word spacing, direction marks), and the run painters decide
// between plain text, glyph runs and synthetic bold or oblique.
//
// Positions: y is the top of the em box; the baseline lies at y + font size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pt.h"
#include "font/faces/registry.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_fonts.h"

namespace miraloten::layout {

// Run directions of `draw_styled_run`.
inline constexpr uint8_t kRunLtr = 0;
inline constexpr uint8_t kRunRtl = 1;
inline constexpr uint8_t kRunUnmarked = 2;

// U+202D text U+202C (left to right), U+202E text U+202C (right to left), or
// the bare text (unmarked).
std::string wrap_direction_marks(std::string_view text, uint8_t direction);

// --- synthesis decisions shared by painting and ink skipping ---

// The face of `font` is found, is lighter than 700, and the style asks for
// bold it may synthesise.
bool wants_synthetic_bold(const font::FontRegistry* registry, const TextStyle& style, std::string_view font);
// The face is found and upright and the style asks for a slant it may
// synthesise.
bool wants_synthetic_oblique(const font::FontRegistry* registry, const TextStyle& style, std::string_view font);
// The horizontal shear of the style's slant: 0 upright, 0.25 italic, the
// tangent of the oblique angle (clamped to +-89 degrees) for oblique.
float synthetic_skew(const TextStyle& style);
// max(size / 32, 0.25 pt).
Pt synthetic_bold_stroke(Pt font_size);

// The font runs of a text in a resolved stack, as the registry's fallback
// splits them. When the primary face maps every character (its Latin
// metrics tell without a character-map walk) the text is one run in it.
std::vector<font::FontRun> style_font_runs(const font::FontRegistry& registry, const ResolvedFontStack& stack,
                                           std::string_view text);
// Whether the primary face of the stack maps every character of a text by
// its Latin metrics alone (then the text is one run in it, without copies).
bool primary_covers(const font::FontRegistry& registry, const ResolvedFontStack& stack, std::string_view text);

// --- run painters ---

// Paints one run set in `run_font`; CJK text in a CFF fallback face becomes a
// glyph run under an invisible copy of the text.
void paint_text_run(Canvas& canvas, const font::FontRegistry* registry, const TextStyle& style,
                    std::string_view run_font, std::string_view primary, Pt x, Pt y, std::string text);

// Paints a string with the shaping-switch marks, synthetic bold and oblique
// as the face needs, and the pixel nudge of plain text.
void paint_text_string(Canvas& canvas, const font::FontRegistry* registry, const TextStyle& style,
                       std::string_view font, Pt x, Pt y, std::string text);

// Shapes the text and draws emboldened glyphs: one glyph-run command for
// upright text, filled and stroked outlines for skewed text. False (nothing
// recorded) when the text cannot be shaped.
bool paint_synthetic_bold_glyphs(Canvas& canvas, const font::FontRegistry& registry, Pt font_size,
                                 bool small_size_bold_synthesis, std::string_view font, float skew, Pt x, Pt y,
                                 std::string_view text, Pt stroke);

// --- line and run drawing ---

// One line (or piece) of the paragraph's text in visual order.
void draw_text_line(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text);

// One run in one direction (kRunLtr, kRunRtl or kRunUnmarked).
void draw_styled_run(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text,
                     uint8_t direction);

}  // namespace miraloten::layout
