// The style context: the walked stylesheets of one document with their rule
// indexes, the registered custom properties, the font-face aliases, the
// viewport and the optional log. Built once per document and only read
// afterwards, so any number of threads may compute styles against it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pt.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/cascade_order.h"
#include "css/syntax/compiled_selector.h"
#include "css/syntax/element_info.h"

namespace miraloten::diag {
class DebugLog;
}
namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::style {

using StyleRule = css::StyleRuleEntry;

// Hashed names a rule's selector requires: the tags, ids and classes of its
// subject compound and of the compounds that must match an ancestor (those
// left of a descendant or child combinator). 0 marks an unused slot; a
// subset of the names is kept when there are more.
struct RuleFilterKeys {
  std::array<uint32_t, 4> subject{};
  std::array<uint32_t, 4> ancestor{};
};

// What applying one declaration block writes and reads, as bits of the
// slots that style/cascade/block_coverage.h names: the cascade leaves out a
// skippable block when later blocks overwrite every slot it may write.
struct BlockCoverage {
  bool skippable = false;   // applying it reads nothing and spends no var() budget
  bool var_sides = false;   // skippable but for the budget its pending sides and var() declarations spend
  bool barrier = false;     // all or revert-layer: no block of the element is left out
  bool sets_font_weight = false;  // font-weight (pending or not) or all
  bool sets_display = false;
  bool custom = false;      // it sets custom properties
  bool var_parts = false;   // pending margin or padding sides or var() declarations
  bool user_agent = false;  // a user-agent rule's block (set by make_style_context): always applied
  uint64_t writes = 0;      // the slots it may write
  uint64_t overwrites = 0;  // the slots it writes whatever they held
  uint64_t reads = ~uint64_t(0);  // the slots whose earlier value it may read
  // The application steps (bits of style/cascade/apply.h's ApplyStepMask)
  // that an applied block may leave out when later blocks overwrite every
  // slot the step writes for it.
  uint32_t droppable_steps = 0;
  // The application steps the block has anything for (apply_step_mask),
  // less the droppable ones that write none of its slots.
  uint32_t steps = ~uint32_t(0);
};

// Positions of rules in one rule list, by the keys of their subject compound
// (its id, classes, tag, or else its first attribute name).
struct RuleIndex {
  std::vector<uint32_t> universal;
  std::unordered_map<std::string, std::vector<uint32_t>, css::StringHash, std::equal_to<>> by_tag, by_id, by_class,
      by_attribute;
  size_t rule_count = 0;
  std::vector<RuleFilterKeys> filter_keys;  // by position
  // The rules in cascade order (stable over positions), and each position's
  // place in it; filled by make_style_context.
  std::vector<uint32_t> cascade_order, cascade_rank;
  // Each position's block: the application steps it has anything for
  // (style/apply.h, ApplyStepMask); filled by make_style_context.
  std::vector<uint32_t> step_masks;
  // Each position's block: 1 when applying it may read the element itself
  // (style/apply.h, block_reads_element); filled by make_style_context.
  std::vector<uint8_t> reads_element;
  // By pseudo-element kind less one (style/cascade/compute.h,
  // first_content_kind of the first compound that names one): the
  // positions whose selector names it, ascending, each with the name bloom
  // bits (css::name_bloom_bit) its subject compound requires. Empty until
  // make_style_context fills one list per kind.
  struct ContentKindRule {
    uint32_t pos = 0;
    uint64_t subject_bloom = 0;
  };
  std::vector<std::vector<ContentKindRule>> content_kind_rules;
  // Each position's block: what applying it writes and reads
  // (style/cascade/block_coverage.h); filled by make_style_context.
  std::vector<BlockCoverage> coverage;
  // The name signature of every compound of every rule's selector
  // (css::SelectorHints), the rule at position p owning the entries from
  // signature_offsets[p] on, one per compound.
  std::vector<uint32_t> signature_offsets;
  std::vector<uint64_t> compound_signatures;
  // By position: what being a candidate proves. A subject compound of one
  // name alone (a tag, an id or a class, nothing else) sits in one list of
  // the index, found only by an element with that very name: 1 when that
  // is so, 2 when the selector is that compound alone and the rule has no
  // container or scope condition (the candidate matches), 0 otherwise.
  std::vector<uint8_t> subject_by_key;
  // By position, in the important list: the position in the normal list of
  // an entry of the same rule with the same selector and conditions (its
  // match result serves both), or UINT32_MAX; filled by make_style_context.
  std::vector<uint32_t> normal_twin;
  // Compiled matching over the context's selector names (filled by
  // make_style_context, style/cascade/rule_index.cpp): the rules by cascade
  // rank, and the ranks of each bucket (the rules whose subject compound is
  // keyed by one atom) contiguous and ascending. A ranked rule holds what a
  // candidate reads once its bucket entry passed, kept small (the rule's
  // position is cascade_order[rank]); the matcher reads its copy beside the
  // entry (BucketRule).
  struct RankedRule {
    const css::CssSelector* selector = nullptr;  // the rule's, read by tests left to the plain matcher
    uint32_t compounds = 0;       // first compound in compiled.compounds
    uint32_t compound_count = 0;  // 0: the selector matches nothing
    uint32_t ancestor_atoms = 0;  // first required ancestor atom in compiled.atoms
    uint16_t ancestor_count = 0;  // at most 0xFFFF of them are tested
    uint8_t known = 0;            // subject_by_key
    uint8_t conditions = 0;       // 1 with container or scope conditions
  };
  std::vector<RankedRule> ranked;
  css::CompiledSelectors compiled;
  // A bucket's entry: the rank (kOutright set when being a candidate proves
  // the match, kLeads when its match settles other entries, see `leads`),
  // the kind of the first step left of the subject (`step`: kNextSibling
  // for `+`, kLaterSibling for `~`, kParent for `>`, 0 for none or a
  // descendant step), the first required ancestor atom (0: none) and the
  // name bloom bits (css::name_bloom_bit) the subject requires. They turn
  // most candidates away before their rule is read.
  struct BucketEntry {
    static constexpr uint32_t kOutright = uint32_t(1) << 31;
    static constexpr uint32_t kStepShift = 29;
    static constexpr uint32_t kNextSibling = 1, kLaterSibling = 2, kParent = 3;
    static constexpr uint32_t kLeads = uint32_t(1) << 28;
    static constexpr uint32_t kRank = kLeads - 1;
    uint32_t rank = 0;  // with kOutright, the step kind and kLeads above kRank
    uint32_t gate = 0;
    uint64_t subject_bloom = 0;
  };
  // By atom: its bucket, bucket_ranks[offsets[a], offsets[a + 1]), the
  // entries without a step first (most have none): those without a gate,
  // then those with one from bucket_splits[a].gated on; the entries with a
  // step from bucket_splits[a].stepped on, those with a gate from
  // bucket_splits[a].stepped_gated on. Atom 0, which names nothing, holds
  // the entries every element is a candidate for.
  struct BucketSplit {
    uint32_t gated = 0, stepped = 0, stepped_gated = 0;
  };
  std::vector<uint32_t> bucket_offsets;
  std::vector<BucketSplit> bucket_splits;
  std::vector<BucketEntry> bucket_ranks;
  // Beside each entry with a step (the same index as its entry; 0 for the
  // others, never read): the name bloom bits of the compound the step
  // reaches.
  std::vector<uint64_t> bucket_step_blooms;
  // What an entry that passed reads next, beside it (bucket_rules[i] for
  // bucket_ranks[i]): its rule's compiled form
  // and the followers its match sets (follower_ranks[follow_begin,
  // follow_end)). In the entries' order, with the rules' compounds and
  // required ancestor atoms laid out in the same order, so that the
  // candidates of a bucket read nearby records instead of scattered ones.
  struct BucketRule {
    RankedRule rule;
    uint32_t follow_begin = 0, follow_end = 0;
  };
  std::vector<BucketRule> bucket_rules;
  // The entries left out of the buckets, whose result another entry's
  // gives, set as that entry matches (a bit in `leads` for each rank r
  // that sets any, they are at follower_ranks[follower_offsets[r],
  // follower_offsets[r + 1])): the later entries with the same selector
  // and conditions, and in the normal list the important entries that
  // repeat a normal entry of the same rule (its twins, those of the
  // entries that repeat its selector, and the important entries that
  // repeat theirs), each as its important rank plus 64 times the normal
  // list's word count ((rules + 63) / 64): the matcher keeps the important
  // list's bits right after the normal list's. Empty when no entry is left
  // out that way.
  std::vector<uint64_t> leads;
  std::vector<uint32_t> follower_offsets, follower_ranks;
  // A bit per rank whose block may read the element (reads_element).
  std::vector<uint64_t> reads_ranks;
  // By rank: the rule's position and its block's plain word, the one word
  // the walk over an element's matched blocks (style/cascade/compute.cpp)
  // reads of most blocks: the slots the block writes when it may be left
  // out on those alone (skippable, no var() parts, no barrier), else
  // kNotPlain; with kCustom when it sets custom properties. Matched ranks
  // come out ascending, so reading them out walks this array forwards.
  // The walk reads the rest of a block it stops at from the same record
  // (a line each), which the read-out has just brought in: a copy of the
  // position's coverage and its block. Filled by make_style_context.
  struct alignas(64) RankedBlock {
    static constexpr uint64_t kNotPlain = uint64_t(1) << 63;
    static constexpr uint64_t kCustom = uint64_t(1) << 62;
    static uint64_t plain_word(const BlockCoverage& c) {
      return (c.skippable && !c.barrier && !c.var_parts && !c.var_sides ? c.writes : kNotPlain) |
             (c.custom ? kCustom : 0);
    }
    uint64_t plain = kNotPlain;
    uint32_t pos = 0;
    BlockCoverage coverage;
    const css::SpecifiedValues* block = nullptr;
  };
  static_assert(sizeof(RankedBlock) == 64);
  std::vector<RankedBlock> ranked_blocks;
};

// 64-bit name signatures for css::SelectorHints: a bit per tag, id, class
// and attribute name an element has, or a compound requires.
uint64_t element_name_signature(const css::ElementInfo& element);
uint64_t compound_name_signature(const css::CompoundSelector& compound);

RuleIndex build_rule_index(std::span<const StyleRule> rules);

// The names of one element and its ancestors, for rejecting rules whose
// selector needs a name that none of them has. A rejected rule cannot
// match; a rule that passes may still fail (hash collisions), so the
// matcher still decides.
class AncestorFilter {
 public:
  void build(const css::ElementInfo& element, std::span<const css::ElementInfo> ancestors);
  // The name signature of each ancestor passed to the last build.
  std::span<const uint64_t> ancestor_signatures() const { return ancestor_signatures_; }
  bool may_match(const RuleFilterKeys& keys) const {
    for (uint32_t k : keys.subject) {
      if (k == 0) break;
      if (!has_key(own_bits_, k)) return false;
    }
    for (uint32_t k : keys.ancestor) {
      if (k == 0) break;
      if (!has_key(ancestor_bits_, k)) return false;
    }
    return true;
  }

  // Two bits per key: the low bits and the bits from 16 up.
  template <size_t N>
  static bool has_key(const std::array<uint64_t, N>& bits, uint32_t key) {
    constexpr uint32_t mask = N * 64 - 1;
    const uint32_t a = key & mask, b = (key >> 16) & mask;
    return (bits[a >> 6] >> (a & 63) & 1) && (bits[b >> 6] >> (b & 63) & 1);
  }

 private:
  std::array<uint64_t, 16> ancestor_bits_{};  // 1024 bits
  std::array<uint64_t, 4> own_bits_{};        // 256 bits
  std::vector<uint64_t> ancestor_signatures_;
};

// The candidate positions for an element, ascending and without duplicates,
// written into `out` (cleared first).
void collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out);
std::vector<uint32_t> collect_rule_candidates(const RuleIndex& index, const css::ElementInfo& element);
// The same candidates as cascade ranks (RuleIndex::cascade_rank), ascending:
// the matching ones then come out in cascade order. Empty when the index
// has no ranks.
void collect_ranked_candidates(const RuleIndex& index, const css::ElementInfo& element, std::vector<uint32_t>& out);

// A number of its own for every context object: a new one for each
// construction, copy, move or assignment. The style-sharing cache tags its
// styles with it, so styles cached against one context never serve another
// that happens to reuse its memory; when the object goes, the calling
// thread's cache lets go of its styles.
class ContextSerial {
 public:
  ContextSerial() : value_(next()) {}
  ContextSerial(const ContextSerial&) : value_(next()) {}
  ContextSerial& operator=(const ContextSerial&) {
    forget_shared_styles(value_);
    value_ = next();
    return *this;
  }
  ~ContextSerial() { forget_shared_styles(value_); }
  uint64_t value() const { return value_; }

 private:
  static uint64_t next();
  // Defined with the style-sharing cache (style/cascade/style_sharing.cpp).
  static void forget_shared_styles(uint64_t value);
  uint64_t value_;
};

struct StyleContext {
  css::StyleCollection collection;
  RuleIndex normal_index, important_index;
  Pt viewport_width = Pt::from_points(612), viewport_height = Pt::from_points(792);
  Pt base_font_size = Pt::from_points(12);
  diag::DebugLog* log = nullptr;  // trace records only when set
  // The engine's faces for ex, ch and cap and font-size-adjust; without it
  // the fixed ratios of the font size serve.
  const font::FontRegistry* fonts = nullptr;
  ContextSerial serial;
  // The tag, id, class and attribute names the selectors of both lists use.
  css::SelectorNames selector_names;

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
