#include <algorithm>
#include <bit>
#include <unordered_map>

#include "style/computed/style_context.h"

#include "style/cascade/apply.h"
#include "style/cascade/block_coverage.h"
#include "style/cascade/compute.h"

namespace miraloten::style {

namespace {

enum : uint8_t { kTagKey = 1, kIdKey = 2, kClassKey = 3, kAttributeKey = 4 };

// FNV-1a over the kind and the name, then a final mix; never 0.
uint32_t name_key(uint8_t kind, std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull;
  h = (h ^ kind) * 0x100000001b3ull;
  for (unsigned char ch : name) h = (h ^ ch) * 0x100000001b3ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  const uint32_t r = uint32_t(h);
  return r ? r : 1;
}

// Ids and classes first: they are the rarer names; then the tag and the
// attribute names (every attribute test needs the attribute present).
void add_compound_keys(const css::CompoundSelector& c, std::array<uint32_t, 4>& keys, size_t& n) {
  auto add = [&](uint32_t k) {
    if (n < keys.size() && std::find(keys.begin(), keys.begin() + n, k) == keys.begin() + n) keys[n++] = k;
  };
  if (c.id) add(name_key(kIdKey, *c.id));
  for (const std::string& cls : c.classes) add(name_key(kClassKey, cls));
  if (c.tag && *c.tag != "*") add(name_key(kTagKey, *c.tag));
  for (const css::AttributeSelector& a : c.attributes) add(name_key(kAttributeKey, a.name));
}

RuleFilterKeys filter_keys_of(const css::CssSelector& selector) {
  RuleFilterKeys keys;
  if (selector.compounds.empty() || selector.combinators.size() + 1 != selector.compounds.size()) return keys;
  size_t n = 0;
  add_compound_keys(selector.compounds.back(), keys.subject, n);
  n = 0;
  for (size_t i = selector.combinators.size(); i-- > 0;) {
    const css::Combinator comb = selector.combinators[i];
    if (comb == css::Combinator::Descendant || comb == css::Combinator::Child)
      add_compound_keys(selector.compounds[i], keys.ancestor, n);
  }
  return keys;
}

template <size_t N>
void set_bits(std::array<uint64_t, N>& bits, uint32_t key) {
  constexpr uint32_t mask = N * 64 - 1;
  const uint32_t a = key & mask, b = (key >> 16) & mask;
  bits[a >> 6] |= uint64_t(1) << (a & 63);
  bits[b >> 6] |= uint64_t(1) << (b & 63);
}

// The signature bit of a name key (its bits from 8 up, apart from the two
// the filter uses).
uint64_t signature_bit(uint32_t key) { return uint64_t(1) << ((key >> 8) & 63); }

// Sets the filter bits of every name of the element; returns its signature.
template <size_t N>
uint64_t add_element_keys(std::array<uint64_t, N>& bits, const css::ElementInfo& e) {
  uint64_t signature = 0;
  auto add = [&](uint32_t key) {
    set_bits(bits, key);
    signature |= signature_bit(key);
  };
  add(name_key(kTagKey, e.tag));
  if (e.id) add(name_key(kIdKey, *e.id));
  for (const std::string& c : e.classes) add(name_key(kClassKey, c));
  for (const auto& attribute : e.attributes) add(name_key(kAttributeKey, attribute.first));
  return signature;
}

}  // namespace

uint64_t element_name_signature(const css::ElementInfo& e) {
  std::array<uint64_t, 1> unused{};
  return add_element_keys(unused, e);
}

uint64_t compound_name_signature(const css::CompoundSelector& c) {
  uint64_t signature = 0;
  if (c.tag && *c.tag != "*") signature |= signature_bit(name_key(kTagKey, *c.tag));
  if (c.id) signature |= signature_bit(name_key(kIdKey, *c.id));
  for (const std::string& cls : c.classes) signature |= signature_bit(name_key(kClassKey, cls));
  for (const css::AttributeSelector& a : c.attributes) signature |= signature_bit(name_key(kAttributeKey, a.name));
  return signature;
}

void AncestorFilter::build(const css::ElementInfo& element, std::span<const css::ElementInfo> ancestors) {
  ancestor_bits_.fill(0);
  own_bits_.fill(0);
  ancestor_signatures_.clear();
  for (const css::ElementInfo& a : ancestors) ancestor_signatures_.push_back(add_element_keys(ancestor_bits_, a));
  add_element_keys(own_bits_, element);
}

RuleIndex build_rule_index(std::span<const StyleRule> rules) {
  RuleIndex index;
  index.filter_keys.resize(rules.size());
  index.signature_offsets.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const css::CssSelector& selector = *rules[i].selector;
    index.signature_offsets[i] = uint32_t(index.compound_signatures.size());
    for (const css::CompoundSelector& c : selector.compounds)
      index.compound_signatures.push_back(compound_name_signature(c));
    if (selector.compounds.empty()) continue;
    index.filter_keys[i] = filter_keys_of(selector);
    const css::CompoundSelector& subject = selector.compounds.back();
    const uint32_t pos = uint32_t(i);
    // One list per rule, by the rarest name its subject requires: the
    // subject needs every one of its names, so any one of them finds it.
    if (subject.id) {
      index.by_id[*subject.id].push_back(pos);
    } else if (!subject.classes.empty()) {
      index.by_class[subject.classes.front()].push_back(pos);
    } else if (subject.tag && *subject.tag != "*") {
      index.by_tag[*subject.tag].push_back(pos);
    } else if (!subject.attributes.empty()) {
      // Every attribute test needs the attribute present.
      index.by_attribute[subject.attributes.front().name].push_back(pos);
    } else {
      index.universal.push_back(pos);
    }
  }
  index.subject_by_key.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const css::CssSelector& selector = *rules[i].selector;
    if (selector.compounds.empty() || selector.combinators.size() + 1 != selector.compounds.size()) continue;
    const css::CompoundSelector& subject = selector.compounds.back();
    const bool tag = subject.tag && *subject.tag != "*";
    const size_t names = size_t(tag) + size_t(subject.id.has_value()) + subject.classes.size();
    if (names != 1 || !subject.attributes.empty() || !subject.pseudos.empty()) continue;
    const bool alone = selector.compounds.size() == 1 && rules[i].containers.empty() && rules[i].scopes.empty();
    index.subject_by_key[i] = alone ? 2 : 1;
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

namespace {

// The candidate positions in the order the lists give them, duplicates kept.
void gather_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out) {
  out.clear();
  if (element.id) append_from(index.by_id, *element.id, out);
  for (const std::string& c : element.classes) append_from(index.by_class, c, out);
  append_from(index.by_tag, element.tag, out);
  if (!index.by_attribute.empty())
    for (const auto& attribute : element.attributes) append_from(index.by_attribute, attribute.first, out);
  out.insert(out.end(), index.universal.begin(), index.universal.end());
}

// `out` ascending without duplicates, each value mapped through `key` first
// (values and keys below `limit`): a bit per value when the range is small
// beside the values, else a sort.
template <class Key>
void ascending_unique(std::vector<uint32_t>& out, size_t limit, Key key) {
  const size_t words = (limit + 63) / 64;
  if (words != 0 && words <= 4 * out.size()) {
    thread_local std::vector<uint64_t> bits;
    bits.assign(words, 0);
    for (uint32_t pos : out)
      if (pos < limit) {
        const uint32_t k = key(pos);
        bits[k >> 6] |= uint64_t(1) << (k & 63);
      }
    out.clear();
    for (size_t w = 0; w < words; ++w)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1) out.push_back(uint32_t(w * 64 + size_t(std::countr_zero(b))));
    return;
  }
  size_t n = 0;
  for (uint32_t pos : out)
    if (pos < limit) out[n++] = key(pos);
  out.resize(n);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

void collect_ranked_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out) {
  gather_candidates(index, element, out);
  const std::vector<uint32_t>& rank = index.cascade_rank;
  if (rank.size() != index.rule_count) {
    out.clear();
    return;
  }
  ascending_unique(out, index.rule_count, [&rank](uint32_t pos) { return rank[pos]; });
}

void collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out) {
  gather_candidates(index, element, out);
  ascending_unique(out, index.rule_count, [](uint32_t pos) { return pos; });
}

std::vector<uint32_t> collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element) {
  std::vector<uint32_t> out;
  collect_rule_candidates(index, element, out);
  return out;
}

namespace {

// The compiled form of every rule of one list, in cascade order. Returns,
// by rank, the rank of an earlier entry with the same selector text and
// conditions (its result serves this one), or UINT32_MAX.
std::vector<uint32_t> compile_rules(css::SelectorNames& names, RuleIndex& index, const std::vector<StyleRule>& rules) {
  std::vector<uint32_t> leaders;
  if (index.cascade_order.size() != rules.size()) return leaders;
  index.ranked.reserve(rules.size());
  leaders.reserve(rules.size());
  const bool by_key = index.subject_by_key.size() == rules.size();
  // The first ranks of each selector text, for the entries that repeat it.
  std::unordered_map<std::string_view, std::vector<uint32_t>> first_rank;
  auto same_list = [](const auto& a, const auto& b) { return a.size() == b.size() && a.begin() == b.begin(); };
  for (uint32_t pos : index.cascade_order) {
    const StyleRule& rule = rules[pos];
    RuleIndex::RankedRule e;
    e.selector = rule.selector.get();
    e.compounds = uint32_t(index.compiled.compounds.size());
    css::compile_selector(names, *rule.selector, index.compiled);
    e.compound_count = uint32_t(index.compiled.compounds.size() - e.compounds);
    e.ancestor_atoms = uint32_t(index.compiled.atoms.size());
    css::required_ancestor_atoms(names, *rule.selector, index.compiled.atoms);
    e.ancestor_count = uint16_t(std::min<size_t>(index.compiled.atoms.size() - e.ancestor_atoms, 0xFFFF));
    e.known = by_key ? index.subject_by_key[pos] : 0;
    e.conditions = !rule.containers.empty() || !rule.scopes.empty();
    const uint32_t rank = uint32_t(index.ranked.size());
    uint32_t leader = UINT32_MAX;
    std::vector<uint32_t>& earlier = first_rank[rule.selector_text.view()];
    for (uint32_t other : earlier) {
      const StyleRule& o = rules[index.cascade_order[other]];
      if (same_list(o.containers, rule.containers) && same_list(o.scopes, rule.scopes)) {
        leader = other;
        break;
      }
    }
    // A few condition lists per text: a sheet repeating one selector under
    // many conditions must not make this quadratic.
    if (leader == UINT32_MAX && earlier.size() < 8) earlier.push_back(rank);
    index.ranked.push_back(e);
    leaders.push_back(leader);
  }
  return leaders;
}

// Lists, by `key`, the values taken from `pairs` (key, value): offsets[k]
// to offsets[k + 1] in `values`, in the pairs' order, and a bit per key
// that has any in `present`.
void group_by_key(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, size_t key_count,
                  std::vector<uint64_t>& present, std::vector<uint32_t>& offsets, std::vector<uint32_t>& values) {
  present.assign((key_count + 63) / 64, 0);
  offsets.assign(key_count + 1, 0);
  for (const auto& [key, value] : pairs) ++offsets[key + 1];
  for (size_t k = 0; k < key_count; ++k) offsets[k + 1] += offsets[k];
  values.resize(pairs.size());
  std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (const auto& [key, value] : pairs) {
    values[fill[key]++] = value;
    present[key >> 6] |= uint64_t(1) << (key & 63);
  }
}

// The entries a match settles besides its own (RuleIndex::follower_ranks):
// the later entries of a list with the same selector and conditions
// (`leaders`, by rank, from compile_rules), and for a normal entry the
// important entries that take a normal entry's result: the twins of it and
// of the entries that repeat it, with the important entries that repeat
// those twins. Marks in `left_out`, by rank, the entries so settled (they
// stay out of the buckets). False, with nothing linked, when either list
// has no compiled form.
bool link_settled(RuleIndex& normal, const std::vector<uint32_t>& normal_leaders, RuleIndex& important,
                  const std::vector<uint32_t>& important_leaders, std::vector<uint8_t>& normal_left_out,
                  std::vector<uint8_t>& important_left_out) {
  const size_t normal_count = normal.ranked.size(), important_count = important.ranked.size();
  constexpr uint32_t kRank = RuleIndex::BucketEntry::kRank;
  if (normal_leaders.size() != normal_count || important_leaders.size() != important_count ||
      normal_count > kRank || important_count > kRank || normal.cascade_rank.size() != normal_count ||
      important.cascade_order.size() != important_count || important.normal_twin.size() != important_count)
    return false;
  normal_left_out.assign(normal_count, 0);
  important_left_out.assign(important_count, 0);
  std::vector<std::pair<uint32_t, uint32_t>> normal_pairs, important_pairs;
  // The important bits follow the normal list's words.
  const uint32_t important_base = uint32_t((normal_count + 63) / 64 * 64);
  for (uint32_t r = 0; r < normal_count; ++r)
    if (normal_leaders[r] != UINT32_MAX) {
      normal_pairs.emplace_back(normal_leaders[r], r);
      normal_left_out[r] = 1;
    }
  // By important rank: the normal rank whose match settles its twin (the
  // normal entry's leader when it has one), or UINT32_MAX.
  std::vector<uint32_t> twin_root(important_count, UINT32_MAX);
  for (uint32_t r = 0; r < important_count; ++r) {
    if (const uint32_t n = important.normal_twin[important.cascade_order[r]]; n < normal_count) {
      const uint32_t rank = normal.cascade_rank[n];
      twin_root[r] = normal_leaders[rank] == UINT32_MAX ? rank : normal_leaders[rank];
    }
  }
  for (uint32_t r = 0; r < important_count; ++r) {
    uint32_t root = twin_root[r];
    const uint32_t leader = important_leaders[r];
    if (root == UINT32_MAX && leader != UINT32_MAX) root = twin_root[leader];  // a repeat of a twin
    if (root != UINT32_MAX) normal_pairs.emplace_back(root, important_base + r);
    else if (leader != UINT32_MAX) important_pairs.emplace_back(leader, r);
    else continue;
    important_left_out[r] = 1;
  }
  if (!normal_pairs.empty())
    group_by_key(normal_pairs, normal_count, normal.leads, normal.follower_offsets, normal.follower_ranks);
  if (!important_pairs.empty())
    group_by_key(important_pairs, important_count, important.leads, important.follower_offsets,
                 important.follower_ranks);
  return true;
}

// One bucket per rule, by the rarest name its subject requires (the same
// choice as build_rule_index): the subject needs every one of its names,
// so any one of them finds it. The entries another entry's match settles
// (`left_out`, by rank) stay out.
void bucket_rules(const css::SelectorNames& names, RuleIndex& index, const std::vector<StyleRule>& rules,
                  const std::vector<uint8_t>& left_out) {
  using Entry = RuleIndex::BucketEntry;
  if (index.ranked.size() != rules.size() || left_out.size() != rules.size() || rules.size() > Entry::kRank) return;
  const std::vector<uint32_t>& rank_pos = index.cascade_order;
  // The ranks whose block may read the element, as bits.
  if (index.reads_element.size() == rules.size()) {
    index.reads_ranks.assign((rules.size() + 63) / 64, 0);
    for (size_t r = 0; r < rules.size(); ++r)
      if (index.reads_element[rank_pos[r]]) index.reads_ranks[r >> 6] |= uint64_t(1) << (r & 63);
  }
  constexpr uint32_t kUniversal = 0, kNowhere = UINT32_MAX;
  std::vector<uint32_t> key(rules.size(), kNowhere);
  for (size_t r = 0; r < rules.size(); ++r) {
    const css::CssSelector& selector = *index.ranked[r].selector;
    if (selector.compounds.empty() || left_out[r]) continue;
    // A selector that did not compile matches nothing (unless its one name
    // proves the match).
    if (index.ranked[r].compound_count == 0 && index.ranked[r].known != 2) continue;
    const css::CompoundSelector& subject = selector.compounds.back();
    if (subject.id) key[r] = names.find(css::NameKind::Id, *subject.id);
    else if (!subject.classes.empty()) key[r] = names.find(css::NameKind::Class, subject.classes.front());
    else if (subject.tag && *subject.tag != "*") key[r] = names.find(css::NameKind::Tag, *subject.tag);
    else if (!subject.attributes.empty())
      key[r] = names.find(css::NameKind::Attribute, subject.attributes.front().name);
    else key[r] = kUniversal;
  }
  // The entries, each with the bloom its step reaches (0 without a step).
  std::vector<Entry> entries(rules.size());
  std::vector<uint64_t> step_blooms(rules.size(), 0);
  for (size_t r = 0; r < rules.size(); ++r) {
    if (key[r] == kNowhere) continue;
    const RuleIndex::RankedRule& e = index.ranked[r];
    Entry& entry = entries[r];
    entry.rank = uint32_t(r);
    if (!index.leads.empty() && (index.leads[r >> 6] >> (r & 63) & 1)) entry.rank |= Entry::kLeads;
    entry.gate = e.ancestor_count ? index.compiled.atoms[e.ancestor_atoms] : 0;
    if (e.known == 2) {
      entry.rank |= Entry::kOutright;
    } else {
      const css::CompiledCompound* compounds = index.compiled.compounds.data() + e.compounds;
      const css::CompiledCompound& subject = compounds[e.compound_count - 1];
      entry.subject_bloom = subject.bloom;
      if (e.compound_count > 1) {
        uint32_t step = 0;
        if (subject.left == css::Combinator::NextSibling) step = Entry::kNextSibling;
        else if (subject.left == css::Combinator::SubsequentSibling) step = Entry::kLaterSibling;
        else if (subject.left == css::Combinator::Child) step = Entry::kParent;
        entry.rank |= step << Entry::kStepShift;
        if (step) step_blooms[r] = compounds[e.compound_count - 2].bloom;
      }
    }
  }
  // The part of its bucket an entry goes to: 0 without a step or a gate,
  // 1 with a gate alone, 2 with a step alone, 3 with both.
  auto part = [&](size_t r) -> uint32_t {
    return ((entries[r].rank >> Entry::kStepShift & 3) ? 2 : 0) + (entries[r].gate ? 1 : 0);
  };
  // Each bucket ascending by rank within each part, the parts in that
  // order; the universal entries in the bucket of atom 0, which names
  // nothing.
  static_assert(kUniversal == 0);
  const uint32_t bound = names.bound();
  index.bucket_offsets.assign(size_t(bound) + 1, 0);
  // The size of each part of each bucket, then where it is filled next.
  std::vector<std::array<uint32_t, 4>> fill(bound, {0, 0, 0, 0});
  for (size_t r = 0; r < rules.size(); ++r)
    if (key[r] != kNowhere) {
      ++index.bucket_offsets[key[r] + 1];
      ++fill[key[r]][part(r)];
    }
  for (uint32_t a = 0; a < bound; ++a) index.bucket_offsets[a + 1] += index.bucket_offsets[a];
  const uint32_t total = index.bucket_offsets[bound];
  index.bucket_splits.assign(size_t(bound) + 1, {total, total, total});
  for (uint32_t a = 0; a < bound; ++a) {
    std::array<uint32_t, 4>& f = fill[a];
    const uint32_t gated = index.bucket_offsets[a] + f[0];
    const uint32_t stepped = gated + f[1];
    const uint32_t stepped_gated = stepped + f[2];
    index.bucket_splits[a] = {gated, stepped, stepped_gated};
    f = {index.bucket_offsets[a], gated, stepped, stepped_gated};
  }
  index.bucket_ranks.resize(total);
  index.bucket_step_blooms.assign(total, 0);
  for (size_t r = 0; r < rules.size(); ++r) {
    if (key[r] == kNowhere) continue;
    const uint32_t i = fill[key[r]][part(r)]++;
    index.bucket_ranks[i] = entries[r];
    index.bucket_step_blooms[i] = step_blooms[r];
  }
  // Beside each entry, what it reads once it passed. The compounds and the
  // tested ancestor atoms of the bucketed rules move into the entries'
  // order (the ranked rules are pointed at their new places; the class
  // atoms the compounds name stay where they are).
  css::CompiledSelectors& compiled = index.compiled;
  std::vector<css::CompiledCompound> laid_out;
  laid_out.reserve(compiled.compounds.size());
  auto lay_out = [&](uint32_t r) {
    RuleIndex::RankedRule& e = index.ranked[r];
    const uint32_t first = uint32_t(laid_out.size());
    laid_out.insert(laid_out.end(), compiled.compounds.begin() + e.compounds,
                    compiled.compounds.begin() + e.compounds + e.compound_count);
    e.compounds = first;
  };
  auto beside = [&](const std::vector<Entry>& entries, std::vector<RuleIndex::BucketRule>& out) {
    out.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint32_t r = entries[i].rank & Entry::kRank;
      lay_out(r);
      RuleIndex::RankedRule& e = index.ranked[r];
      const uint32_t atoms = uint32_t(compiled.atoms.size());
      for (uint32_t k = 0; k < e.ancestor_count; ++k) {
        const uint32_t a = compiled.atoms[e.ancestor_atoms + k];
        compiled.atoms.push_back(a);
      }
      e.ancestor_atoms = atoms;
      out[i].rule = e;
      if (entries[i].rank & Entry::kLeads) {
        out[i].follow_begin = index.follower_offsets[r];
        out[i].follow_end = index.follower_offsets[r + 1];
      }
    }
  };
  beside(index.bucket_ranks, index.bucket_rules);
  for (size_t r = 0; r < rules.size(); ++r)
    if (key[r] == kNowhere) lay_out(uint32_t(r));
  compiled.compounds = std::move(laid_out);
}

}  // namespace

StyleContext make_style_context(css::StyleCollection collection, Pt viewport_width, Pt viewport_height,
                                diag::DebugLog* log) {
  StyleContext context;
  context.collection = std::move(collection);
  context.normal_index = build_rule_index(context.collection.normal_rules);
  context.important_index = build_rule_index(context.collection.important_rules);
  const css::CascadeOrderContext order = context.order_context();
  auto rank = [&](RuleIndex& index, const std::vector<StyleRule>& rules, auto less) {
    index.cascade_order.resize(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) index.cascade_order[i] = uint32_t(i);
    std::stable_sort(index.cascade_order.begin(), index.cascade_order.end(),
                     [&](uint32_t a, uint32_t b) { return less(rules[a], rules[b], order); });
    index.cascade_rank.resize(rules.size());
    for (size_t r = 0; r < rules.size(); ++r) index.cascade_rank[index.cascade_order[r]] = uint32_t(r);
  };
  rank(context.normal_index, context.collection.normal_rules, css::cascade_normal_less<StyleRule>);
  rank(context.important_index, context.collection.important_rules, css::cascade_important_less<StyleRule>);
  // The entries of one rule share its block: its mask is made once.
  auto masks = [](RuleIndex& index, const std::vector<StyleRule>& rules) {
    index.step_masks.resize(rules.size());
    index.reads_element.resize(rules.size());
    index.coverage.resize(rules.size());
    const css::SpecifiedValues* last = nullptr;
    ApplyStepMask mask = 0;
    uint8_t reads = 0;
    BlockCoverage coverage;
    for (size_t i = 0; i < rules.size(); ++i) {
      const css::SpecifiedValues* block = rules[i].declarations.get();
      if (block != last) {
        mask = block ? apply_step_mask(*block) : 0;
        reads = block && block_reads_element(*block);
        coverage = block ? block_coverage(*block) : BlockCoverage{};
        last = block;
      }
      index.step_masks[i] = mask;
      index.reads_element[i] = reads;
      index.coverage[i] = coverage;
    }
  };
  masks(context.normal_index, context.collection.normal_rules);
  masks(context.important_index, context.collection.important_rules);
  // The rules of each pseudo-element kind, so that an element's pseudo
  // styles look only at the rules that name one.
  auto content_kinds = [](RuleIndex& index, const std::vector<StyleRule>& rules) {
    index.content_kind_rules.assign(7, {});
    for (size_t i = 0; i < rules.size(); ++i) {
      const css::CssSelector& selector = *rules[i].selector;
      uint8_t kind = 255;
      for (const css::CompoundSelector& c : selector.compounds)
        if ((kind = first_content_kind(c)) != 255) break;
      if (kind == 0 || kind > 7) continue;
      const uint64_t bloom = selector.compounds.empty() ? 0 : css::compound_name_bloom(selector.compounds.back());
      index.content_kind_rules[kind - 1].push_back({uint32_t(i), bloom});
    }
  };
  content_kinds(context.normal_index, context.collection.normal_rules);
  // User-agent blocks are always applied: the author blocks read the
  // display they give.
  for (auto [index, rules] : {std::pair{&context.normal_index, &context.collection.normal_rules},
                              std::pair{&context.important_index, &context.collection.important_rules}})
    for (size_t i = 0; i < rules->size(); ++i)
      if ((*rules)[i].source_order < context.user_agent_rule_count()) {
        index->coverage[i].skippable = false;
        index->coverage[i].droppable_steps = 0;
        index->coverage[i].user_agent = true;
      }
  for (auto [index, rules] : {std::pair{&context.normal_index, &context.collection.normal_rules},
                              std::pair{&context.important_index, &context.collection.important_rules}}) {
    index->ranked_blocks.resize(index->cascade_order.size());
    for (size_t r = 0; r < index->cascade_order.size(); ++r) {
      const uint32_t pos = index->cascade_order[r];
      const BlockCoverage& c = index->coverage[pos];
      index->ranked_blocks[r] = {RuleIndex::RankedBlock::plain_word(c), pos, c, (*rules)[pos].declarations.get()};
    }
  }
  // The important entries that repeat a normal entry's selector: a rule with
  // both kinds of declarations makes one entry in each list.
  {
    const std::vector<StyleRule>& normal = context.collection.normal_rules;
    const std::vector<StyleRule>& important = context.collection.important_rules;
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_order;
    for (size_t i = 0; i < normal.size(); ++i) by_order[normal[i].source_order].push_back(uint32_t(i));
    auto same_list = [](const auto& a, const auto& b) { return a.size() == b.size() && a.begin() == b.begin(); };
    std::vector<uint32_t>& twin = context.important_index.normal_twin;
    twin.assign(important.size(), UINT32_MAX);
    for (size_t i = 0; i < important.size(); ++i) {
      auto it = by_order.find(important[i].source_order);
      if (it == by_order.end()) continue;
      for (uint32_t n : it->second) {
        const StyleRule& a = normal[n];
        const StyleRule& b = important[i];
        if (a.selector_text.view() == b.selector_text.view() && same_list(a.containers, b.containers) &&
            same_list(a.scopes, b.scopes)) {
          twin[i] = n;
          break;
        }
      }
    }
  }
  const std::vector<uint32_t> normal_leaders =
      compile_rules(context.selector_names, context.normal_index, context.collection.normal_rules);
  const std::vector<uint32_t> important_leaders =
      compile_rules(context.selector_names, context.important_index, context.collection.important_rules);
  // Without both lists compiled nothing is bucketed, and matching takes
  // the plain path.
  std::vector<uint8_t> normal_left_out, important_left_out;
  if (link_settled(context.normal_index, normal_leaders, context.important_index, important_leaders,
                   normal_left_out, important_left_out)) {
    bucket_rules(context.selector_names, context.normal_index, context.collection.normal_rules, normal_left_out);
    bucket_rules(context.selector_names, context.important_index, context.collection.important_rules,
                 important_left_out);
  }
  context.viewport_width = viewport_width;
  context.viewport_height = viewport_height;
  context.log = log;
  return context;
}

}  // namespace miraloten::style
