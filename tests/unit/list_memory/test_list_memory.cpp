// The heap a long list value takes from declaration compile through
// compute_element_style: a 1 MiB value of each list-valued property, given as
// the style attribute, peaks at most 16 times its length above the baseline.
// The computed list must still hold every item, so a bound met by dropping
// items fails too. (This binary replaces the global operator new to count.)
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "../../../bench/bench_peak_heap.h"
#include "css/rules/stylesheet_walk.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace {

using namespace miraloten;

// The test turns each table row into one long declaration, computes a style from it and divides
// the extra heap peak by the text's length. The row's reader then counts the computed items, to
// compare with the number written. Order matters: the text must exist before the baseline is read,
// and the count must be taken while the style is alive.
constexpr size_t kValueBytes = size_t(1) << 20;
// Peak bytes allowed per byte of declaration text, so about 16 MiB for a 1 MiB value.
constexpr double kBound = 16;

// The separator has to suit the property's own list syntax, a comma for box-shadow and a space for
// transform, or the text would not be one valid list.
struct Case {
  const char* property;
  const char* item;
  const char* separator;
  // The items of the computed list (nothing to check: null).
  std::function<size_t(const style::ComputedStyle&)> items;
};

TEST(ListValueMemory, EveryListPropertyStaysWithinSixteenTimesItsLength) {
  using S = style::ComputedStyle;
  // A property may have several rows when its items can be written in different forms, such as
  // translate and translate3d. The background and mask shorthands are counted through their image
  // lists. Rows with a null reader check the heap bound only.
  const Case cases[] = {
      {"box-shadow", "1px 2px 3px red", ", ", [](const S& s) { return s.paint->box_shadows.size(); }},
      {"box-shadow", "inset 0 0 4px 2em rgba(0, 0, 255, 0.5)", ", ",
       [](const S& s) { return s.paint->box_shadows.size(); }},
      {"text-shadow", "1px 2px red", ", ", [](const S& s) { return s.inherited->text_shadow.size(); }},
      {"background-image", "url(a.png)", ", ", [](const S& s) { return s.paint->background_images.size(); }},
      {"background-image", "linear-gradient(red, blue)", ", ",
       [](const S& s) { return s.paint->background_images.size(); }},
      {"mask-image", "url(m.png)", ", ", [](const S& s) { return s.paint->mask_images.size(); }},
      {"background-position", "left 10px top", ", ",
       [](const S& s) { return s.paint->background_positions.size(); }},
      {"background-size", "10px 20px", ", ", [](const S& s) { return s.paint->background_sizes.size(); }},
      {"background-repeat", "repeat-x", ", ", [](const S& s) { return s.paint->background_repeats.size(); }},
      {"background-blend-mode", "multiply", ", ", nullptr},
      {"background", "url(a.png) no-repeat", ", ", [](const S& s) { return s.paint->background_images.size(); }},
      {"mask-position", "1px 2px", ", ", [](const S& s) { return s.paint->mask_positions.size(); }},
      {"mask-size", "contain", ", ", [](const S& s) { return s.paint->mask_sizes.size(); }},
      {"mask", "url(m.png) luminance", ", ", [](const S& s) { return s.paint->mask_images.size(); }},
      {"transform", "translate(1px, 2px)", " ", [](const S& s) { return s.paint->transform.size(); }},
      {"transform", "translate3d(1px, 2em, 3px)", " ", [](const S& s) { return s.paint->transform.size(); }},
      {"font-family", "Family", ", ", nullptr},
      {"counter-reset", "c 1", " ", [](const S& s) { return s.content->counter_reset.empty() ? 0 : 1; }},
      {"counter-increment", "c 2", " ", [](const S& s) { return s.content->counter_increment.size(); }},
      {"counter-set", "c 5", " ", [](const S& s) { return s.content->counter_set.size(); }},
      {"quotes", "\"a\" \"b\"", " ", [](const S& s) { return s.inherited->quotes.size(); }},
      {"string-set", "s \"x\"", ", ", [](const S& s) { return s.layout->string_set.size(); }},
      {"grid-template-areas", "\"a b\"", " ", [](const S& s) { return s.layout->grid_template_areas.size(); }},
      {"grid-template-columns", "10px", " ", nullptr},
      {"container-name", "name", " ", nullptr},
      {"content", "\"a\"", " ", nullptr},
      {"filter", "blur(2px)", " ", [](const S& s) { return s.paint->paint_filter->operations.size(); }},
      {"backdrop-filter", "invert(0.3)", " ", [](const S& s) { return s.paint->backdrop_filter->operations.size(); }},
      {"will-change", "opacity", ", ", nullptr},
      {"font-feature-settings", "\"liga\" 0", ", ", nullptr},
  };
  // The style collection is empty, so no sheet rules add to the result. Context, parent and
  // element are built once, ahead of every baseline.
  const style::StyleContext context =
      style::make_style_context(css::StyleCollection{}, Pt::from_points(612), Pt::from_points(792));
  const style::ComputedStyle parent = style::initial_computed_style();
  css::ElementInfo element;
  element.tag = "div";
  for (const Case& c : cases) {
    std::string text = std::string(c.property) + ": ";
    size_t items = 0;
    // The size is tested before an item is added, so the text ends slightly above 1 MiB. For
    // mask-size, 11 bytes of "mask-size: " and 9 per "contain, " give 116508 rounds.
    while (text.size() < kValueBytes) {
      text += c.item;
      text += c.separator;
      ++items;
    }
    // The last item goes in without a separator, since a trailing comma would make a comma list
    // invalid. It still counts: mask-size ends with 116509 items.
    text += c.item;
    ++items;
    const int64_t base = peak_heap::start();
    size_t got = 0;
    {
      // The inner scope destroys the style before the next case begins, so only the plain count in
      // got outlives it.
      const style::ComputedStyle s = style::compute_element_style(context, element, parent, text, {});
      if (c.items) got = c.items(s);
    }
    // The divisor is the real text length, including the property name and the overshoot past
    // kValueBytes.
    const double ratio = double(peak_heap::peak() - base) / double(text.size());
    EXPECT_LE(ratio, kBound) << c.property << ": " << c.item;
    // counter-reset keeps only the last entry of a repeated name.
    const size_t expected = std::string_view(c.property) == "counter-reset" ? 1 : items;
    // Without a reader got stays 0, so the comparison must be skipped. The item is printed too
    // because a property name alone can match two rows.
    if (c.items) EXPECT_EQ(got, expected) << c.property << ": " << c.item;
  }
}

}  // namespace
