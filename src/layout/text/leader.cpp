/*
 * Builds a throwaway paragraph from the stored pattern for each request: a single copy answers the
 * size, baseline and font queries, while the draw entry points all meet in `fill`, which measures
 * one copy, gets a repetition count and a start offset from `leader_fill`, and draws the copies as
 * one paragraph.
 */
#include "layout/text/leader.h"

#include <algorithm>

#include "layout/core/simple_flowables.h"

namespace miraloten::layout {

LeaderFlowable::LeaderFlowable(ParagraphSettings settings, BreakHints break_hints, std::string pattern)
    : paragraph_settings(std::move(settings)), hints(break_hints), text(std::move(pattern)) {}

Paragraph LeaderFlowable::pattern_paragraph(uint64_t count) const {
  std::string repeated;
  repeated.reserve(text.size() * count);
  for (uint64_t i = 0; i < count; ++i) repeated.append(text);
  return Paragraph::new_plain_styled(paragraph_settings, std::move(repeated));
}

Size LeaderFlowable::wrap(Pt, Pt) const {
  const Paragraph p = pattern_paragraph(1);
  return {Pt::ZERO, std::max(style_line_height(p.fonts.get(), p.style), Pt::ZERO)};
}

void LeaderFlowable::fill(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const {
  if (text.empty() || width <= Pt::ZERO) return;
  const Paragraph one = pattern_paragraph(1);
  // The floor of one thousandth keeps the grid step positive when the pattern measures zero.
  const Pt pattern = std::max(measure_text_width(one, text), Pt::from_milli(1));
  const std::optional<LeaderFill> f = leader_fill(x, width, origin, pattern);
  if (!f) return;
  // The cap bounds the text built for a narrow pattern in a wide room: a count of 2,000,000 is cut
  // to 1,048,576.
  const Paragraph p = pattern_paragraph(std::min(f->repetitions, kMaxRepetitions));
  p.draw(canvas, x + f->offset, y, std::max(width - f->offset, Pt::ZERO), height);
}

// Without a line's origin the grid starts at the leader's own left edge; only `draw_inline` passes
// another one.
void LeaderFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { fill(c, x, y, w, h, x); }
void LeaderFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { fill(c, x, y, w, h, x); }
void LeaderFlowable::draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { fill(c, x, y, w, h, x); }
void LeaderFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool) const { fill(c, x, y, w, h, x); }
void LeaderFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt, Pt h, bool) const { fill(c, x, y, w, h, x); }
void LeaderFlowable::draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt origin) const { fill(c, x, y, w, h, origin); }

// The unbounded length stands in for the width, so the room never wraps the pattern.
std::optional<Pt> LeaderFlowable::first_baseline(Pt) const { return pattern_paragraph(1).first_baseline(UNBOUNDED_HEIGHT); }
std::optional<Pt> LeaderFlowable::first_line_ascent(Pt) const {
  return pattern_paragraph(1).first_line_ascent(UNBOUNDED_HEIGHT);
}
std::optional<Pt> LeaderFlowable::x_height() const { return pattern_paragraph(1).x_height(); }
std::optional<std::pair<Pt, Pt>> LeaderFlowable::font_ascent_descent() const {
  return pattern_paragraph(1).font_ascent_descent();
}

}  // namespace miraloten::layout
