// Cascade order of the rules matched for one element. The cascade applies a
// sorted list from first to last, so the last entry wins. Lists hold
// references (pointers) to entries: the sorts move pointers, never entries,
// and are stable, so entries equal on every key keep their collected order.
//
// Entries are any record with the fields `layer` (std::optional<uint64_t>),
// `source_order` (uint64_t) and `specificity` (Specificity); SVG rules need
// only the last two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "css/syntax/selector.h"

namespace miraloten::css {

// The two numbers of the style context that the orders read.
struct CascadeOrderContext {
  uint64_t author_threshold = 0;  // source orders below it are user-agent rules
  uint64_t layer_count = 0;       // every layer index is below it
};

inline std::tuple<uint16_t, uint16_t, uint16_t> specificity_key(const Specificity& s) {
  return {s.ids, s.classes, s.types};
}

// Normal order: origin, layer (unlayered last), specificity, source order.
template <class Entry>
bool cascade_normal_less(const Entry& x, const Entry& y, const CascadeOrderContext& ctx) {
  const bool x_author = x.source_order >= ctx.author_threshold, y_author = y.source_order >= ctx.author_threshold;
  if (x_author != y_author) return !x_author;
  const uint64_t xl = x.layer.value_or(UINT64_MAX), yl = y.layer.value_or(UINT64_MAX);
  if (xl != yl) return xl < yl;
  if (specificity_key(x.specificity) != specificity_key(y.specificity))
    return specificity_key(x.specificity) < specificity_key(y.specificity);
  return x.source_order < y.source_order;
}

// Important order: unlayered first, then layers latest-declared first;
// specificity; source order. No origin key.
template <class Entry>
bool cascade_important_less(const Entry& x, const Entry& y, const CascadeOrderContext& ctx) {
  auto layer_key = [&](const Entry& e) -> uint64_t {
    if (!e.layer) return 0;
    return ctx.layer_count > *e.layer ? ctx.layer_count - *e.layer : 0;
  };
  const uint64_t xl = layer_key(x), yl = layer_key(y);
  if (xl != yl) return xl < yl;
  if (specificity_key(x.specificity) != specificity_key(y.specificity))
    return specificity_key(x.specificity) < specificity_key(y.specificity);
  return x.source_order < y.source_order;
}

template <class Entry>
bool svg_rule_less(const Entry& x, const Entry& y) {
  if (specificity_key(x.specificity) != specificity_key(y.specificity))
    return specificity_key(x.specificity) < specificity_key(y.specificity);
  return x.source_order < y.source_order;
}

template <class Entry>
void cascade_sort(std::vector<const Entry*>& list, const CascadeOrderContext& ctx) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [&](const Entry* a, const Entry* b) { return cascade_normal_less(*a, *b, ctx); });
}

template <class Entry>
void cascade_sort_important(std::vector<const Entry*>& list, const CascadeOrderContext& ctx) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [&](const Entry* a, const Entry* b) { return cascade_important_less(*a, *b, ctx); });
}

template <class Entry>
void svg_rule_sort(std::vector<const Entry*>& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) { return svg_rule_less(*a, *b); });
}

}  // namespace miraloten::css
