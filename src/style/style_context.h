// The style context: the walked stylesheets of one document with their rule
// indexes, the registered custom properties, the font-face aliases, the
// viewport and the optional log. Built once per document and only read
// afterwards, so any number of threads may compute styles against it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pt.h"
#include "css/cascade_order.h"
#include "css/element_info.h"
#include "css/stylesheet_walk.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::style {

using StyleRule = css::StyleRuleEntry;

// Positions of rules in one rule list, by the keys of their subject compound
// (its id, classes, tag, or else its first attribute name).
struct RuleIndex {
  std::vector<uint32_t> universal;
  std::unordered_map<std::string, std::vector<uint32_t>, css::StringHash, std::equal_to<>> by_tag, by_id, by_class,
      by_attribute;
  size_t rule_count = 0;
};

RuleIndex build_rule_index(std::span<const StyleRule> rules);

// The candidate positions for an element, ascending and without duplicates,
// written into `out` (cleared first).
void collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out);
std::vector<uint32_t> collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element);

struct StyleContext {
  css::StyleCollection collection;
  RuleIndex normal_index, important_index;
  Pt viewport_width = Pt::from_points(612), viewport_height = Pt::from_points(792);
  Pt base_font_size = Pt::from_points(12);
  diag::DebugLog* log = nullptr;  // trace records only when set

  const std::vector<StyleRule>& normal_rules() const { return collection.normal_rules; }
  const std::vector<StyleRule>& important_rules() const { return collection.important_rules; }
  const std::unordered_map<std::string, css::PropertyRegistration>& registrations() const {
    return collection.registered_properties;
  }
  uint64_t user_agent_rule_count() const { return collection.user_agent_rule_count; }
  uint64_t layer_count() const { return collection.next_layer_index; }
  css::CascadeOrderContext order_context() const { return {user_agent_rule_count(), layer_count()}; }
};

// A context over a walked collection, its two indexes built.
StyleContext make_style_context(css::StyleCollection collection, Pt viewport_width, Pt viewport_height,
                                diag::DebugLog* log = nullptr);

}  // namespace miraloten::style
