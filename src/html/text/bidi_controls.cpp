/*
 * Turns a unicode-bidi value and a direction into a pair of control strings, then puts them around
 * a list of items by wrapping flowables in MetaFlowable. With several items only the first and
 * last are wrapped, so the list keeps its length and order.
 */
#include "html/text/bidi_controls.h"

#include <memory>
#include <string>

#include "layout/containers/wrappers.h"

namespace miraloten::html {

BidiControls bidi_controls_for(uint8_t unicode_bidi, uint8_t direction) {
  const bool rtl = direction == 1;
  switch (unicode_bidi) {
    case 1: return {rtl ? "\u202B" : "\u202A", "\u202C"};
    case 2: return {rtl ? "\u2067" : "\u2066", "\u2069"};
    case 3: return {rtl ? "\u202E" : "\u202D", "\u202C"};
    // The pairs nest: the isolate opens first, so the override closes before it.
    case 4: return {rtl ? "\u2067\u202E" : "\u2066\u202D", "\u202C\u2069"};
    case 5: return {"\u2068", "\u2069"};
    default: return {};
  }
}

std::vector<LayoutItem> wrap_items_in_bidi_controls(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  const BidiControls controls = bidi_controls_for(style.unicode_bidi, style.direction);
  if (controls.open.empty() || items.empty()) return items;
  // One empty entry list, made on first use and kept from then on, serves every wrapper.
  static const auto* no_entries =
      new layout::SharedMetaEntries(std::make_shared<const std::vector<layout::MetaEntry>>());
  auto wrap = [](LayoutItem& item, std::string_view before, std::string_view after) {
    if (!item.flowable) return;
    item.flowable = std::make_unique<layout::MetaFlowable>(std::move(item.flowable), *no_entries,
                                                           std::string(before), std::string(after));
  };
  if (items.size() == 1) {
    wrap(items.front(), controls.open, controls.close);
  } else {
    wrap(items.front(), controls.open, {});
    wrap(items.back(), {}, controls.close);
  }
  return items;
}

}  // namespace miraloten::html
