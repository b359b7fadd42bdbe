// Hostile item lists for inline formatting contexts: sizes, baselines,
// alignments, breaks, collapsible spaces and bidi text decoded from the
// input. Every item that is not a space or a forced break is placed exactly
// once, no line is lower than the strut, and drawing the lines never fails.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "layout/text/inline_context.h"
#include "layout/core/simple_flowables.h"
#include "fuzz_target.h"

namespace fuzz_inline_layout {

using namespace miraloten;
using namespace miraloten::layout;

namespace {

struct Atom final : Flowable {
  Pt width, height;
  std::optional<Pt> baseline, xh;
  std::string text;
  FlowableBox clone_box() const override { return std::make_unique<Atom>(*this); }
  Size wrap(Pt, Pt) const override { return {width, height}; }
  std::optional<Pt> last_baseline(Pt) const override { return baseline; }
  std::optional<Pt> x_height() const override { return xh; }
  // Tied to xh: an atom with an x-height reports zero spacing, and one without reports none, so a
  // single input bit switches both answers.
  std::optional<Pt> inline_spacing() const override { return xh ? std::optional<Pt>(Pt::ZERO) : std::nullopt; }
  std::optional<std::string> text_content() const override { return text; }
  FlowableBox with_bidi_levels(std::span<const uint8_t>) const override { return clone_box(); }
  std::string_view type_name() const override { return "Atom"; }
};

}  // namespace

MIRALOTEN_FUZZ_TARGET(inline_layout, data, size) {
  // Three header bytes come first. Sizes 4 and 5 pass this test but hold no whole item, so the
  // empty item list is covered too.
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  // Ranges from 0 to 510 points, so a zero-width line is a normal case here.
  const Pt width = Pt::from_milli(int64_t(data[1]) * 2000);
  const Pt strut = Pt::from_milli(int64_t(data[2]) * 100);
  std::vector<InlineItem> items;
  size_t expected = 0;
  static const char* kTexts[] = {"a", "\xD7\x90", "1", "\xD8\xA8", "\xE2\x80\xAE", "\xE2\x81\xA6", " ", "\n"};
  // Each item takes three bytes and a shorter tail is ignored. The cap of 4096 items bounds the
  // work per input.
  for (size_t i = 3; i + 3 <= size && items.size() < 4096; i += 3) {
    const uint8_t kind = data[i], a = data[i + 1], b = data[i + 2];
    if (kind % 8 == 0) {
      auto space = std::make_unique<CollapsibleSpaceFlowable>();
      space->width = Pt::from_milli(a * 50);
      space->height = Pt::from_milli(b * 100);
      items.emplace_back(std::move(space), InlineVerticalAlign{});
    } else if (kind % 8 == 1) {
      items.emplace_back(std::make_unique<ForcedLineBreakFlowable>(Pt::from_milli(a * 100)), InlineVerticalAlign{});
    } else {
      auto atom = std::make_unique<Atom>();
      atom->width = Pt::from_milli(a * 500);
      atom->height = Pt::from_milli(b * 150);
      // The baseline is independent of the height and can lie outside the box: a = 255 and b = 0
      // give a height of 0 with a baseline of 30.6 points.
      if (kind & 0x10) atom->baseline = Pt::from_milli((a ^ b) * 120);
      if (kind & 0x20) atom->xh = Pt::from_milli(b * 40);
      // Bit 0x10 is also the top bit of this index, so atoms with a baseline use entries 4 to 7
      // and the others entries 0 to 3.
      atom->text = kTexts[(kind >> 2) % 8];
      // The top three bits give 0 to 7, and 7 wraps to alignment 0. The offset runs from -5 to 5.2
      // points.
      const InlineVerticalAlign align{InlineAlignKind((kind >> 5) % 7), Pt::from_milli(int64_t(a) * 40 - 5000)};
      items.emplace_back(std::move(atom), align);
      ++expected;
    }
  }
  InlineBlockLayoutFlowable c(std::move(items), strut);
  c.snap_to_css_px = flags & 1;
  c.no_wrap = flags & 2;
  c.item_gap = Pt::from_milli((flags >> 4) * 250);
  // Bit 2 enables this call and is also the low bit of the second argument, which is therefore 1
  // or 3: flags 4 pass false and 1, flags 12 pass true and 3.
  if (flags & 4) c = c.with_direction((flags & 8) != 0, uint8_t((flags >> 2) % 4));
  const SharedInlineLayout layout = layout_inline_block(c, width);
  std::vector<uint8_t> seen(c.items.size());
  size_t placed = 0;
  for (const InlineLine& line : layout->lines) {
    if (line.height < strut) std::abort();
    for (const PlacedInlineItem& p : line.items) {
      // An index past the list or one met twice is a failure, whichever line it turns up on.
      if (p.item_index >= c.items.size() || seen[p.item_index]) std::abort();
      seen[p.item_index] = 1;
      // Forced breaks were not added to expected but would be counted here, so a break placed on a
      // line makes the totals differ.
      if (!c.items[p.item_index].flowable->is_collapsible_space()) ++placed;
    }
  }
  if (placed != expected) std::abort();
  canvas::Canvas canvas(Pt::from_points(600), Pt::from_points(800));
  c.draw(canvas, Pt::ZERO, Pt::ZERO, width, Pt::from_points(800));
  c.intrinsic_width();
  c.min_content_width(width);
  c.last_baseline(width);
  return 0;
}

}  // namespace fuzz_inline_layout
