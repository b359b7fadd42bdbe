/*
 * Works out the start value of each reversed counter in an element's reset list and hands the
 * finished list to the caller's callback. For each such entry a recursive walk cascades the
 * element, its ::before, its descendants and its ::after in that order, adding up negated
 * increments until the subtree ends or a counter-set cuts the walk short. Each level returns its
 * sum and last non-zero contribution to its parent, which folds them into its own. The ancestor
 * chain is shared by all levels, so each push needs its pop.
 */
#include "html/walk/reversed_counters.h"

#include <algorithm>
#include <limits>

#include "html/walk/element_style.h"
#include "html/walk/story.h"
#include "markup/dom.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

int32_t counter_sat(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
// The sum is formed in 64 bits and then clamped, so 2147483647 + 1 stays 2147483647 instead of
// overflowing.
int32_t counter_sat_add(int32_t a, int32_t b) { return counter_sat(int64_t(a) + b); }

bool hidden_or_contents(css::DisplayValue d) {
  return d == css::DisplayValue::None || d == css::DisplayValue::Contents;
}

// The sum of the negated increments of `name`.
int32_t negated_increments(const style::ComputedStyle& s, std::string_view name) {
  // Entries that repeat the name add up: -1 and -2 on one element give 3.
  int32_t sum = 0;
  for (const style::ComputedCounter& c : s.content->counter_increment)
    if (c.name == name) sum = counter_sat_add(sum, counter_sat(-c.value));
  return sum;
}

// The last counter-set value of `name`, if any.
std::optional<int32_t> last_set(const style::ComputedStyle& s, std::string_view name) {
  // A later entry for the same name replaces an earlier one, so the whole list is scanned.
  std::optional<int32_t> v;
  for (const style::ComputedCounter& c : s.content->counter_set)
    if (c.name == name) v = counter_sat(c.value);
  return v;
}

struct Walk {
  const style::StyleContext& styles;
  std::string_view name;
  const ElementInfoLookup& info_of;
  std::vector<css::ElementInfo> chain;  // ancestors of the element being walked

  // One pseudo-element: false when its counter-set ends the walk.
  bool pseudo(const css::ElementInfo& info, const style::ComputedStyle& style, uint8_t kind,
              ReversedCounterWalk& w) {
    const std::optional<style::ComputedStyle> p =
        walk::cascade_pseudo_style(styles, info, style, chain, kind, false);
    if (!p || hidden_or_contents(p->display)) return true;
    const int32_t b = negated_increments(*p, name);
    // A zero must not replace the last real step, which the start value needs.
    if (b != 0) w.last = b;
    if (const std::optional<int32_t> set = last_set(*p, name)) {
      // The set value stands in for this pseudo-element's own increment, which is left out of the
      // total but kept in `last`.
      w.total = counter_sat_add(*set, w.total);
      w.stopped = true;
      return false;
    }
    w.total = counter_sat_add(w.total, b);
    return true;
  }

  ReversedCounterWalk run(const markup::DomNode& element, const style::ComputedStyle& style,
                          const css::ElementInfo& info, bool top, size_t depth) {
    ReversedCounterWalk w;
    // With display contents the element's own resets, increments and sets are skipped, yet its
    // children are still walked.
    if (!hidden_or_contents(style.display)) {
      if (!top) {
        // A nested reset of the same name opens its own scope, so that element and its subtree
        // contribute nothing here. The top element is exempt because its reset is the one being
        // computed.
        for (const style::ComputedCounter& c : style.content->counter_reset)
          if (c.name == name) return {};
      }
      w.total = negated_increments(style, name);
      // If one item steps by -1 and the next steps by -1 and sets 10, this returns total 10 and
      // last 1. The parent gets 1 + 10 = 11 and the start is 12, so the first item shows 11.
      if (const std::optional<int32_t> set = last_set(style, name)) return {*set, w.total, true};
    }
    w.last = w.total;
    if (!pseudo(info, style, 1, w)) return w;
    // Depth counts from the element the walk began at. An element at the bound still adds its own
    // counters and pseudo-elements, but not its children.
    if (depth < kMaxCompileDepth) {
      chain.push_back(info);
      for (const markup::DomNodeRef& child : element.child_nodes()) {
        if (!child->is_element()) continue;
        css::ElementInfo ci = info_of(*child);
        const std::optional<std::string> attribute = style::style_attribute_text(*child);
        std::optional<std::string_view> view;
        if (attribute) view = *attribute;
        const style::ComputedStyle cs = walk::cascade_element_style(styles, ci, style, view, chain);
        if (cs.display == css::DisplayValue::None) continue;
        // Must precede the recursion, which puts these facts on the chain that the descendants'
        // styles are cascaded against.
        style::fill_query_container_fields(ci, cs);
        const ReversedCounterWalk r = run(*child, cs, ci, false, depth + 1);
        w.total = counter_sat_add(w.total, r.total);
        if (r.last != 0) w.last = r.last;
        if (r.stopped) {
          chain.pop_back();
          return {w.total, w.last, true};
        }
      }
      chain.pop_back();
    }
    // Runs after the pop, so ::after sees the same chain as ::before. The result can be ignored
    // because `w` already records a stop.
    pseudo(info, style, 2, w);
    return w;
  }
};

}  // namespace

ReversedCounterWalk reversed_counter_start(const markup::DomNode& element, const style::StyleContext& styles,
                                           const style::ComputedStyle& style, const css::ElementInfo& info,
                                           std::span<const css::ElementInfo> ancestors, std::string_view name,
                                           bool top, const ElementInfoLookup& info_of) {
  Walk walk{styles, name, info_of, std::vector<css::ElementInfo>(ancestors.begin(), ancestors.end())};
  return walk.run(element, style, info, top, 0);
}

std::vector<style::ComputedCounter> reversed_counter_resets(const markup::DomNode& element,
                                                            const style::StyleContext& styles,
                                                            const style::ComputedStyle& style,
                                                            const css::ElementInfo& info,
                                                            std::span<const css::ElementInfo> ancestors,
                                                            const ElementInfoLookup& info_of) {
  std::vector<style::ComputedCounter> resets = style.content->counter_reset;
  for (style::ComputedCounter& c : resets) {
    if (!c.reversed) continue;
    const ReversedCounterWalk w = reversed_counter_start(element, styles, style, info, ancestors, c.name, true, info_of);
    // Three items stepping by -2 give total 6 and last 2, so the start is 8 and the items show 6,
    // 4 and 2.
    c.value = counter_sat_add(w.total, w.last);
  }
  return resets;
}

void apply_element_counter_updates(
    const markup::DomNode& element, const style::StyleContext& styles, const style::ComputedStyle& style,
    const css::ElementInfo& info, std::span<const css::ElementInfo> ancestors, const ElementInfoLookup& info_of,
    const std::function<void(const std::vector<style::ComputedCounter>&)>& update_element_counters) {
  const auto& resets = style.content->counter_reset;
  // Without a reversed entry the list goes on as it is, with no copy and no walk over the subtree.
  if (std::none_of(resets.begin(), resets.end(), [](const style::ComputedCounter& c) { return c.reversed; })) {
    update_element_counters(resets);
    return;
  }
  update_element_counters(reversed_counter_resets(element, styles, style, info, ancestors, info_of));
}

}  // namespace miraloten::html
