// Text painting speed in the preview sans face: paragraph draw in
// nanoseconds per character (layout memoised by a wrap first, so drawing is
// what is timed), skip-ink underlines in nanoseconds per glyph, inline
// layout in nanoseconds per item, and the seconds to draw every paragraph
// of a document.
//
// Usage: bench_text_paint [document.txt [width_pt]]   (default: built-in prose, 450 pt)
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_prose.h"
#include "bench_timing.h"
#include "canvas/canvas.h"
#include "layout/text/inline_context.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/text/text_decoration.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

// A word-sized inline item.
struct Word final : Flowable {
  FlowableBox clone_box() const override { return std::make_unique<Word>(*this); }
  // The size is fixed whatever space is offered, 30 by 12 points with the baseline at 9, so no
  // text is measured while these items are laid out.
  Size wrap(Pt, Pt) const override { return {Pt::from_points(30), Pt::from_points(12)}; }
  std::optional<Pt> last_baseline(Pt) const override { return Pt::from_points(9); }
  std::optional<std::string> text_content() const override { return std::string("word"); }
  std::string_view type_name() const override { return "Word"; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<bench_prose::SansFace> sans = bench_prose::load_sans();
  if (!sans) return 1;
  const auto& registry = sans->registry;
  const std::vector<std::string> doc = bench_prose::document(argc, argv);
  const Pt width = bench_prose::width(argc, argv);
  std::vector<Paragraph> paragraphs;
  size_t chars = 0;
  for (const auto& t : doc) {
    Paragraph p = Paragraph::new_plain(t);
    p.fonts = registry;
    p.style.edit().font_name = std::make_shared<const std::string>(sans->name);
    p.style.edit().from_computed_style = true;
    p.wrap(width, Pt::UNBOUNDED);
    // Counts bytes, so a character outside ASCII adds more than one to the divisor of the
    // per-character figure.
    chars += t.size();
    paragraphs.push_back(std::move(p));
  }
  // A fresh canvas in each repetition keeps the drawing of one run from piling up on the next;
  // creating it is part of the time.
  const double draw = best_seconds([&] {
    canvas::Canvas canvas(Pt::from_points(612), Pt::from_points(792));
    for (const auto& p : paragraphs) p.draw(canvas, Pt::ZERO, Pt::ZERO, width, Pt::UNBOUNDED);
  });

  // A copy, so the changes below leave the paragraph's own style as it is. front() needs at least
  // one paragraph in the document.
  TextStyle underlined = paragraphs.front().style;
  underlined.from_computed_style = false;
  underlined.font_size = Pt::from_points(24);
  underlined.text_decoration.underline = true;
  const std::string line = "jumping quickly over lazy pygmy dogs, gypsy jiggery ";
  const double ink = best_seconds([&] {
    canvas::Canvas canvas(Pt::from_points(612), Pt::from_points(792));
    for (int i = 0; i < 200; ++i)
      paint_text_decorations(canvas, underlined, registry.get(), Pt::ZERO, Pt::ZERO, Pt::from_points(600), line,
                             DecorationPhase::BeforeText);
  });
  // The line is 52 ASCII characters, spaces included, so a byte stands for a glyph here: 200 * 52
  // = 10400. The 200 must stay equal to the loop bound above.
  const size_t glyphs = 200 * line.size();

  // Each turn adds a word and a space 3 points wide, so 100000 turns make 200000 items. The inline
  // figure is divided by that number written out below, which has to follow any change of the loop
  // bound.
  std::vector<InlineItem> items;
  for (int i = 0; i < 100000; ++i) {
    items.emplace_back(std::make_unique<Word>(), InlineVerticalAlign{});
    auto space = std::make_unique<CollapsibleSpaceFlowable>();
    space->width = Pt::from_points(3);
    items.emplace_back(std::move(space), InlineVerticalAlign{});
  }
  const InlineBlockLayoutFlowable context(std::move(items), std::nullopt);
  // The context is const and layout runs on a new copy in each repetition, so the time of copying
  // is included.
  const double inline_layout = best_seconds([&] { layout_inline_block(context.copy(true), width); });

  // The draw time is printed twice: divided by the characters, and as the plain seconds for the
  // whole document.
  std::printf("draw_ns_per_char %.1f\nskip_ink_ns_per_glyph %.1f\ninline_ns_per_item %.1f\n"
              "document_draw_seconds %.6f\nparagraphs %zu\nchars %zu\n",
              draw * 1e9 / double(chars), ink * 1e9 / double(glyphs), inline_layout * 1e9 / 200000.0, draw,
              paragraphs.size(), chars);
  return 0;
}
