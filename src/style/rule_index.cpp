/*
 * Narrows a rule list to the few rules that could match an element, by filing rule positions under
 * keys of the selector's last compound. The index is built once per list, then each element
 * gathers the lists under its own id, classes, tag and attribute names, plus the universal one. A
 * candidate shares at least one key with the element or has none, so the full selector must still
 * be matched.
 */
#include <algorithm>
#include <bit>

#include "style/style_context.h"

namespace miraloten::style {

RuleIndex build_rule_index(std::span<const StyleRule> rules) {
  RuleIndex index;
  for (size_t i = 0; i < rules.size(); ++i) {
    const css::CssSelector& selector = rules[i].selector;
    // A skipped rule is never a candidate, but still counts in rule_count, which bounds positions
    // and not entries.
    if (selector.compounds.empty()) continue;
    const css::CompoundSelector& subject = selector.compounds.back();
    const uint32_t pos = uint32_t(i);
    bool keyed = false;
    if (subject.id) {
      index.by_id[*subject.id].push_back(pos);
      keyed = true;
    }
    // A rule is filed under each of its keys: div.a goes under both "a" and "div", so an element
    // with both meets it twice and collection has to remove duplicates.
    for (const std::string& c : subject.classes) {
      std::vector<uint32_t>& list = index.by_class[c];
      // For .a.a the position is already last in the list, and as positions only grow, checking
      // the last entry is enough.
      if (list.empty() || list.back() != pos) list.push_back(pos);
      keyed = true;
    }
    if (subject.tag && *subject.tag != "*") {
      index.by_tag[*subject.tag].push_back(pos);
    } else if (!keyed && !subject.attributes.empty()) {
      // Every attribute test needs the attribute present.
      index.by_attribute[subject.attributes.front().name].push_back(pos);
    } else if (!keyed) {
      index.universal.push_back(pos);
    }
  }
  index.rule_count = rules.size();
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
  if (!index.by_attribute.empty())
    for (const auto& attribute : element.attributes) append_from(index.by_attribute, attribute.first, out);
  out.insert(out.end(), index.universal.begin(), index.universal.end());
  // Ascending without duplicates: a bit per rule when the rule list is small
  // beside the candidates, else a sort.
  const size_t words = (index.rule_count + 63) / 64;
  // For 1000 rules there are 16 words, so the bit set is used from 4 candidates on.
  if (words != 0 && words <= 4 * out.size()) {
    // Kept per thread, so its storage is reused between calls without being shared.
    thread_local std::vector<uint64_t> bits;
    bits.assign(words, 0);
    for (uint32_t pos : out)
      if (pos < index.rule_count) bits[pos >> 6] |= uint64_t(1) << (pos & 63);
    out.clear();
    // Clearing the lowest set bit each round yields positions in ascending order; bit 2 of word 2
    // is position 130.
    for (size_t w = 0; w < words; ++w)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1) out.push_back(uint32_t(w * 64 + size_t(std::countr_zero(b))));
    return;
  }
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
  // Indexed after the move, from the lists the context keeps. Positions refer to those lists, so
  // changing them calls for a rebuild.
  context.normal_index = build_rule_index(context.collection.normal_rules);
  context.important_index = build_rule_index(context.collection.important_rules);
  context.viewport_width = viewport_width;
  context.viewport_height = viewport_height;
  context.log = log;
  return context;
}

}  // namespace miraloten::style
