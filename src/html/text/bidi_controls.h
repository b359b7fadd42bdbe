// unicode-bidi of an inline element as explicit bidi control characters
// around its items: the inline formatting context resolves the controls with
// the rest of its text, so the element's run is embedded, isolated or
// overridden as one whole.
#pragma once

#include <string_view>
#include <vector>

#include "html/walk/story.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// The opening and closing controls of a unicode-bidi value (0 normal,
// 1 embed, 2 isolate, 3 bidi-override, 4 isolate-override, 5 plaintext) in a
// direction (1 right-to-left); both empty for normal.
struct BidiControls {
  std::string_view open, close;
};
BidiControls bidi_controls_for(uint8_t unicode_bidi, uint8_t direction);

// The first item's flowable carries the opening controls as a text prefix
// and the last one the closing controls as a suffix (one item carries both).
// Nothing changes for unicode-bidi normal or an empty list.
std::vector<LayoutItem> wrap_items_in_bidi_controls(std::vector<LayoutItem> items, const style::ComputedStyle& style);

}  // namespace miraloten::html
