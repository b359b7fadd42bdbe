#include <algorithm>

#include "style/style_context.h"

namespace miraloten::style {

RuleIndex build_rule_index(std::span<const StyleRule> rules) {
  RuleIndex index;
  for (size_t i = 0; i < rules.size(); ++i) {
    const css::CssSelector& selector = rules[i].selector;
    if (selector.compounds.empty()) continue;
    const css::CompoundSelector& subject = selector.compounds.back();
    const uint32_t pos = uint32_t(i);
    bool keyed = false;
    if (subject.id) {
      index.by_id[*subject.id].push_back(pos);
      keyed = true;
    }
    for (const std::string& c : subject.classes) {
      std::vector<uint32_t>& list = index.by_class[c];
      if (list.empty() || list.back() != pos) list.push_back(pos);
      keyed = true;
    }
    if (subject.tag && *subject.tag != "*") {
      index.by_tag[*subject.tag].push_back(pos);
    } else if (!keyed) {
      index.universal.push_back(pos);
    }
  }
  return index;
}

namespace {

template <class Map>
void append_from(const Map& map, std::string_view key, std::vector<uint32_t>& out) {
  if (map.empty()) return;
  auto it = map.find(key);
  if (it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

}  // namespace

void collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out) {
  out.clear();
  if (element.id) append_from(index.by_id, *element.id, out);
  for (const std::string& c : element.classes) append_from(index.by_class, c, out);
  append_from(index.by_tag, element.tag, out);
  out.insert(out.end(), index.universal.begin(), index.universal.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<uint32_t> collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element) {
  std::vector<uint32_t> out;
  collect_rule_candidates(index, element, out);
  return out;
}

StyleContext make_style_context(css::StyleCollection collection, Pt viewport_width, Pt viewport_height,
                                diag::DebugLog* log) {
  StyleContext context;
  context.collection = std::move(collection);
  context.normal_index = build_rule_index(context.collection.normal_rules);
  context.important_index = build_rule_index(context.collection.important_rules);
  context.viewport_width = viewport_width;
  context.viewport_height = viewport_height;
  context.log = log;
  return context;
}

}  // namespace miraloten::style
