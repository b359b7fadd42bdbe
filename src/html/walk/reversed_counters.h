// Reversed counters (counter-reset: reversed(name)): the start value is
// counted from the increments that will happen in the counter's scope, so
// that counting down ends where an ordinary counter would start.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "css/syntax/element_info.h"
#include "style/computed/computed_style.h"

namespace miraloten::markup {
class DomNode;
}
namespace miraloten::style {
struct StyleContext;
}

namespace miraloten::html {

struct ReversedCounterWalk {
  int32_t total = 0;     // the negated increments in scope, saturated
  int32_t last = 0;      // the most recent non-zero contribution
  bool stopped = false;  // a counter-set of the counter ended the walk
  bool operator==(const ReversedCounterWalk&) const = default;
};

// How the walk finds the facts of a child element (the compile's prepared
// records, or built on the spot).
using ElementInfoLookup = std::function<css::ElementInfo(const markup::DomNode&)>;

// The walk over `element` (style `style`) and its subtree for counter
// `name`; `top` is true for the element that holds the reset. `ancestors`
// are the element's ancestors without it. Subtrees deeper than the
// compile's depth bound are not counted.
ReversedCounterWalk reversed_counter_start(const markup::DomNode& element, const style::StyleContext& styles,
                                           const style::ComputedStyle& style, const css::ElementInfo& info,
                                           std::span<const css::ElementInfo> ancestors, std::string_view name,
                                           bool top, const ElementInfoLookup& info_of);

// The element's counter-reset list with the start of every reversed entry
// filled in (total + last, saturated); the list unchanged when no entry is
// reversed. The caller applies it with the increments and sets.
std::vector<style::ComputedCounter> reversed_counter_resets(const markup::DomNode& element,
                                                            const style::StyleContext& styles,
                                                            const style::ComputedStyle& style,
                                                            const css::ElementInfo& info,
                                                            std::span<const css::ElementInfo> ancestors,
                                                            const ElementInfoLookup& info_of);

// Fills in the reversed starts and applies the element's counters through
// `update_element_counters` (which receives the reset list to apply).
void apply_element_counter_updates(
    const markup::DomNode& element, const style::StyleContext& styles, const style::ComputedStyle& style,
    const css::ElementInfo& info, std::span<const css::ElementInfo> ancestors, const ElementInfoLookup& info_of,
    const std::function<void(const std::vector<style::ComputedCounter>&)>& update_element_counters);

}  // namespace miraloten::html
