#include "style/cascade/compute.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "css/properties/declaration_block.h"
#include "css/rules/container_query.h"
#include "css/rules/known_losses.h"
#include "css/syntax/declarations.h"
#include "diag/debug_log.h"
#include "diag/json_string.h"
#include "style/cascade/apply.h"
#include "style/cascade/apply_steps.h"
#include "style/cascade/block_coverage.h"
#include "style/computed/computed_style_json.h"
#include "style/computed/custom_properties.h"
#include "style/finishing/font_faces.h"
#include "style/finishing/font_metrics.h"
#include "style/cascade/pending.h"
#include "style/var/pending_length.h"
#include "style/cascade/revert.h"
#include "style/cascade/style_sharing.h"
#include "style/var/shared_maps.h"

namespace miraloten::style {

namespace {

struct VarMemo;

// The inputs every block of one element is applied with.
struct ElementRun {
  // Made by its constructor: brace-initialized, the record (a style among
  // its fields) would be zero-filled first at every element.
  ElementRun(const StyleContext& c, const css::ElementInfo& e, const ComputedStyle& p)
      : context(c), element(e), parent(p) {}
  const StyleContext& context;
  const css::ElementInfo& element;
  const ComputedStyle& parent;
  // The starting style that all: unset restores. Made again when a block
  // asks for it (it depends only on the parent and the context), so that the
  // style being built shares its groups with no one.
  std::optional<ComputedStyle> unset_base;
  ApplyInputs inputs;
  VarBudget budget;
  VarMemo* memo = nullptr;  // the thread's var() memo for the context, once asked for
  // A merged charge of blocks left out did not fit the budget: the element
  // is computed again with every block applied.
  bool charge_failed = false;
};

bool sets_font_weight(const css::SpecifiedValues& b) {
  return b.all.has_value() || (b.font && (b.font->weight || b.font->weight_pending));
}

ComputedStyle starting_style(const StyleContext& context, const ComputedStyle& parent) {
  ComputedStyle style = start_element_style(parent);
  const uint64_t stamp = style.custom->stamp;
  apply_registered_properties(style, context.registrations());
  // Registered initial values written again make maps equal to earlier ones.
  if (style.custom->stamp != stamp) share_equal_custom_maps(style);
  return style;
}

const ComputedStyle& unset_base(ElementRun& run) {
  if (!run.unset_base) run.unset_base = starting_style(run.context, run.parent);
  return *run.unset_base;
}

// One block: the `all` reset, the declarations, and the font-synthesis
// fields that the block marked revert-layer put back.
void apply_declaration_block(ElementRun& run, ComputedStyle& style, const css::SpecifiedValues& block,
                             ApplyStepMask steps = kAllApplySteps, bool fixups = true) {
  const uint8_t weight = style.font_synthesis_weight, st = style.font_synthesis_style,
                caps = style.font_synthesis_small_caps, position = style.font_synthesis_position;
  if (block.all) {
    switch (*block.all) {
      case css::CssWideKeyword::Inherit: reset_style_for_all(style, run.parent); break;
      case css::CssWideKeyword::Initial: reset_style_for_all(style, initial_computed_style(run.context)); break;
      case css::CssWideKeyword::Unset: reset_style_for_all(style, unset_base(run)); break;
    }
  }
  apply_cascaded_declarations(style, block, run.inputs, steps, fixups);
  using css::RevertFlag;
  if (block.revert_layer.test(RevertFlag::FontSynthesisWeight)) style.font_synthesis_weight = weight;
  if (block.revert_layer.test(RevertFlag::FontSynthesisStyle)) style.font_synthesis_style = st;
  if (block.revert_layer.test(RevertFlag::FontSynthesisSmallCaps)) style.font_synthesis_small_caps = caps;
  if (block.revert_layer.test(RevertFlag::FontSynthesisPosition)) style.font_synthesis_position = position;
}

bool rule_matches(const StyleRule& rule, const css::ElementInfo& element, css::AncestorChain ancestors,
                  css::PseudoTarget target, const css::SelectorHints* hints = nullptr) {
  return css::match_selector(*rule.selector, element, ancestors, target, hints) &&
         (rule.containers.empty() || css::container_entries_match(rule.containers, ancestors)) &&
         (rule.scopes.empty() || css::element_in_scope(rule.scopes, element, ancestors));
}

// A matched block that is applied while others are left out; or, with
// `charge_only`, one left out but for the var() budget its pending sides and
// var() declarations spend, with no cost known ahead: looked up as it is
// reached, and the block applied when that does not fit. Blocks left out
// whose cost is known are not listed: the sum of those that follow a listed
// block in cascade order, up to the next, is charged after it
// (`charge_after`) in one step, which fits whenever charging them one by one
// does; when a sum does not fit, the element is computed again with every
// block applied.
constexpr uint32_t kCostUnknown = UINT32_MAX;
// What the application reads of the rule (its block and origin) travels
// with it: no rule record is read on the way.
struct KeptBlock {
  const css::SpecifiedValues* block;
  const BlockCoverage* coverage;
  ApplyStepMask steps;  // every step but those left out (its var() shorthands' included)
  bool charge_only = false;
  bool author = false;  // not a user-agent rule's
  uint32_t pos = 0;  // the rule's position in its list
  uint32_t charge_after = 0;  // saturating
};

// Scratch lists reused by the calls of one thread. Applying never matches
// again, so the normal list stays intact while it is applied.
struct Scratch {
  std::vector<uint32_t> candidates, survivors;
  // A bit per normal-list position that matched the element last matched.
  std::vector<uint64_t> normal_matched;
  // The matched rules of each list in cascade order: their positions and
  // their blocks' plain words (RuleIndex::RankedBlock), the first
  // normal_count and important_count entries, the lists' own length left
  // as it is.
  std::vector<uint32_t> normal_pos, important_pos;
  std::vector<uint64_t> normal_plain, important_plain;
  size_t normal_count = 0, important_count = 0;
  // The matched rules as pointers, made from the positions only for the
  // path that applies every block.
  std::vector<const StyleRule*> normal, important;
  bool pointers_made = false;
  // The blocks applied when some are left out, last applied first, each
  // with the steps it runs.
  std::vector<KeptBlock> kept_normal, kept_important;
  // The known costs of the blocks left out before every listed block of a
  // list, charged first.
  uint32_t charge_first_normal = 0, charge_first_important = 0;
  // The most substitutions one resolution of a kept block took that the
  // leaving out relies on (see keep_blocks).
  uint32_t relied_taken = 0;
  // The var() memo keep_blocks made ready for the context, for the
  // element's run; null when it did not ask.
  VarMemo* memo = nullptr;
  AncestorFilter filter;
  // The compiled path: the names of the element and its ancestors, and a
  // bit per cascade rank of the normal list, then of the important list.
  css::ElementNameViews names;
  std::vector<uint64_t> rank_bits;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Asks for the memory a selector's match reads first: its compounds and the
// subject's names.
void prefetch_selector(const css::CssSelector& selector) {
  if (selector.compounds.empty()) return;
  const css::CompoundSelector& subject = selector.compounds.back();
  __builtin_prefetch(&subject);
  __builtin_prefetch(selector.compounds.data());
  __builtin_prefetch(selector.combinators.data());
}

// The first cache lines of a declaration block, which the application reads
// before anything else.
void prefetch_block(const css::SpecifiedValues* block) {
  const char* p = reinterpret_cast<const char*>(block);
  for (size_t offset = 0; offset < sizeof(css::SpecifiedValues) && offset < 512; offset += 64)
    __builtin_prefetch(p + offset);
}

// The rules of one list that match, in cascade order.
// With `twins` (the important list, after the normal one was matched into
// sc.normal_matched) an entry that repeats a normal entry's selector takes
// that entry's result.
void match_rules(const RuleIndex& index, const std::vector<StyleRule>& rules, const css::ElementInfo& element,
                 css::AncestorChain ancestors, Scratch& sc, std::vector<const StyleRule*>& matched,
                 std::vector<uint32_t>& positions, bool important, const css::CascadeOrderContext& order,
                 bool twins = false) {
  const bool keyed = index.filter_keys.size() == rules.size();
  // Candidates taken by cascade rank come out of the matcher in cascade order.
  const bool ranked = index.cascade_rank.size() == rules.size() && index.cascade_order.size() == rules.size();
  if (ranked) collect_ranked_candidates(index, element, sc.candidates);
  else collect_rule_candidates(index, element, sc.candidates);
  matched.clear();
  // The name filter first, over the index's own arrays; then the matcher
  // over the survivors, each rule's selector fetched a few rules ahead (the
  // matcher waits on memory more than it computes).
  sc.survivors.resize(sc.candidates.size());
  size_t count = 0;
  for (uint32_t candidate : sc.candidates) {
    const uint32_t pos = ranked ? index.cascade_order[candidate] : candidate;
    if (pos >= rules.size()) continue;
    if (keyed && !sc.filter.may_match(index.filter_keys[pos])) continue;
    sc.survivors[count++] = pos;
  }
  // Written by index into a list sized for every survivor, then cut.
  matched.resize(count);
  size_t found = 0;
  const bool signed_rules = index.signature_offsets.size() == rules.size();
  const bool by_key = index.subject_by_key.size() == rules.size();
  const std::span<const uint64_t> signatures = index.compound_signatures;
  const bool twinned = twins && index.normal_twin.size() == rules.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + 8 < count) __builtin_prefetch(&rules[sc.survivors[k + 8]]);
    if (k + 4 < count) prefetch_selector(*rules[sc.survivors[k + 4]].selector);
    const uint32_t pos = sc.survivors[k];
    if (twinned) {
      if (const uint32_t n = index.normal_twin[pos]; n != UINT32_MAX && (n >> 6) < sc.normal_matched.size()) {
        if (sc.normal_matched[n >> 6] >> (n & 63) & 1) matched[found++] = &rules[pos];
        continue;
      }
    }
    const uint8_t known = by_key ? index.subject_by_key[pos] : 0;
    if (known == 2) {  // a candidate of a lone one-name compound matches
      matched[found++] = &rules[pos];
      continue;
    }
    css::SelectorHints hints;
    hints.subject_matched = known == 1;
    if (signed_rules) {
      hints.compounds = signatures.subspan(index.signature_offsets[pos], rules[pos].selector->compounds.size());
      hints.ancestors = sc.filter.ancestor_signatures();
    }
    if (!rule_matches(rules[pos], element, ancestors, css::PseudoTarget::Element,
                      signed_rules || known ? &hints : nullptr))
      continue;
    matched[found++] = &rules[pos];
  }
  matched.resize(found);
  // The ranks come from a stable sort of all positions, so the matched
  // subset in rank order is the stable cascade sort of it; without ranks
  // the matched rules are sorted here.
  if (!ranked) {
    if (important) css::cascade_sort_important(matched, order);
    else css::cascade_sort(matched, order);
  }
  if (positions.size() < matched.size()) positions.resize(matched.size());
  for (size_t i = 0; i < matched.size(); ++i) positions[i] = uint32_t(matched[i] - rules.data());
}

bool compiled_index(const StyleContext& context, const RuleIndex& index, const std::vector<StyleRule>& rules) {
  return index.ranked.size() == rules.size() && index.cascade_order.size() == rules.size() &&
         index.ranked_blocks.size() == rules.size() && index.reads_ranks.size() == (rules.size() + 63) / 64 &&
         index.bucket_offsets.size() == size_t(context.selector_names.bound()) + 1 &&
         index.bucket_splits.size() == index.bucket_offsets.size() &&
         index.bucket_rules.size() == index.bucket_ranks.size() &&
         index.bucket_step_blooms.size() == index.bucket_ranks.size();
}

// match_rules over the compiled index: the buckets of the element's atoms
// (each rule sits in one bucket at most, so no rule comes twice), each
// candidate's required ancestor names tested against the ancestors' exact
// name set, then the compiled selector; the matched ranks, collected as
// bits into `bits` (a word per 64 rules, zeroed by the caller; for the
// normal list the important list's words follow), come out in cascade
// order. A match sets the entries left out of the buckets that take its
// result: those of its list, and for the normal list the important ones.
// `positions` and `plain` get each matched rule's position in its list and
// its block's plain word (RuleIndex::ranked_blocks), `count` their number.
// `sc.names` holds the element's views. The result tells whether a
// matched block may read the element (RuleIndex::reads_ranks).
bool match_rules_compiled(const RuleIndex& index, const std::vector<StyleRule>& rules,
                          const css::ElementInfo& element, css::AncestorChain ancestors, Scratch& sc,
                          std::vector<uint32_t>& positions, std::vector<uint64_t>& plain, size_t& count,
                          uint64_t* bits) {
  css::ElementNameViews& names = sc.names;
  const size_t words = (rules.size() + 63) / 64;
  const css::CompiledCompound* compounds = index.compiled.compounds.data();
  const uint32_t* atoms = index.compiled.atoms.data();
  using Entry = RuleIndex::BucketEntry;
  // By value: sibling steps stack views on the shared atom list, which may
  // move it (the element's view stays where it is).
  const css::ElementNames own = names.element();
  // The blooms the entries' names are tested against: the element's own,
  // and by the kind of the first step (Entry::kNextSibling and on) the
  // record it reaches: the previous sibling, the union of the preceding
  // ones, the parent (0 where there is none, which turns away every
  // compound that needs a name).
  const uint64_t own_bloom = element.name_bloom;
  const css::ElementInfo* previous = element.preceding_siblings.nearest.get();
  const uint64_t step_blooms[4] = {~uint64_t(0), previous ? previous->name_bloom : 0, element.preceding_bloom,
                                   ancestors.empty() ? 0 : ancestors.back().name_bloom};
  // The ancestors' atoms as bits (the views do not change while they run).
  const uint64_t* present = names.ancestor_bits();
  const css::CompiledMatchScope scope{index.compiled, names, element, ancestors, css::PseudoTarget::Element};
  // The entries a match settles take its result at once.
  const uint32_t* follower_ranks = index.follower_ranks.data();
  auto follow = [bits, follower_ranks](const RuleIndex::BucketRule& b) {
    for (uint32_t i = b.follow_begin; i < b.follow_end; ++i)
      bits[follower_ranks[i] >> 6] |= uint64_t(1) << (follower_ranks[i] & 63);
  };
  const uint32_t* offsets = index.bucket_offsets.data();
  const RuleIndex::BucketSplit* splits = index.bucket_splits.data();
  // The bucket of `atom` (RuleIndex::bucket_offsets): the entries, their
  // step blooms and their records (bucket_step_blooms and bucket_rules)
  // from its first entry's index on.
  auto run = [&](uint32_t atom) {
    const uint32_t first = offsets[atom];
    const Entry* const begin = index.bucket_ranks.data() + first;
    const uint64_t* const step_bloom = index.bucket_step_blooms.data() + first;
    const RuleIndex::BucketRule* const beside = index.bucket_rules.data() + first;
    // Locals, so that the entries' tests keep them in registers across
    // the writes to `bits`; the step blooms inverted for the test.
    const uint64_t missing_own = ~own_bloom;
    const uint64_t* const ancestor_bits = present;
    const uint64_t missing_step[4] = {~step_blooms[0], ~step_blooms[1], ~step_blooms[2], ~step_blooms[3]};
    const uint32_t count = offsets[atom + 1] - first;
    const uint32_t first_gated = splits[atom].gated - first;
    const uint32_t first_stepped = splits[atom].stepped - first;
    const uint32_t first_stepped_gated = splits[atom].stepped_gated - first;
    // The entries that pass the blooms and the gate are gathered a chunk
    // at a time without a branch each (about half pass, in no order a
    // predictor can follow), then taken one by one.
    constexpr uint32_t kChunk = 64;
    uint32_t passed[kChunk];
    for (uint32_t chunk = 0; chunk < count; chunk += kChunk) {
      const uint32_t chunk_end = std::min(count, chunk + kChunk);
      const uint32_t gate_split = std::clamp(first_gated, chunk, chunk_end);
      const uint32_t split = std::clamp(first_stepped, chunk, chunk_end);
      const uint32_t stepped_gate_split = std::clamp(first_stepped_gated, chunk, chunk_end);
      uint32_t* passed_end = passed;
      auto gather = [&](uint32_t i, uint64_t missing) {
        const uint32_t gate = uint32_t(ancestor_bits[begin[i].gate >> 6] >> (begin[i].gate & 63)) & 1;
        *passed_end = i;
        passed_end += uint32_t(missing == 0) & gate;
      };
      // No ancestor atom to test: the blooms alone.
      for (uint32_t i = chunk; i < gate_split; ++i) {
        *passed_end = i;
        passed_end += uint32_t((begin[i].subject_bloom & missing_own) == 0);
      }
      for (uint32_t i = gate_split; i < split; ++i) gather(i, begin[i].subject_bloom & missing_own);
      // A first step to a sibling or the parent needs its names (for
      // `~`, some preceding sibling's): most entries with a step fail here.
      auto step_missing = [&](uint32_t i) {
        return (begin[i].subject_bloom & missing_own) |
               (step_bloom[i] & missing_step[begin[i].rank >> Entry::kStepShift & 3]);
      };
      for (uint32_t i = split; i < stepped_gate_split; ++i) {
        *passed_end = i;
        passed_end += uint32_t(step_missing(i) == 0);
      }
      for (uint32_t i = stepped_gate_split; i < chunk_end; ++i) gather(i, step_missing(i));
      for (const uint32_t* q = passed; q != passed_end; ++q) {
        const Entry* p = begin + *q;
        const uint32_t r = p->rank & Entry::kRank;
        const RuleIndex::BucketRule& b = beside[*q];
        if (p->rank & Entry::kOutright) {  // a lone one-name compound
          bits[r >> 6] |= uint64_t(1) << (r & 63);
          if (p->rank & Entry::kLeads) follow(b);
          continue;
        }
        const RuleIndex::RankedRule& e = b.rule;
        bool possible = true;
        for (uint32_t k = 1; k < e.ancestor_count; ++k)
          if (const uint32_t a = atoms[e.ancestor_atoms + k]; !(ancestor_bits[a >> 6] >> (a & 63) & 1)) {
            possible = false;
            break;
          }
        if (!possible) continue;
        // The subject's names, against the element's view: most candidates
        // that fail do so there, without the matcher's call.
        const css::CompiledCompound& subject = compounds[e.compounds + e.compound_count - 1];
        if (e.known == 0 && !names.names_match(subject, atoms, own)) continue;
        // A lone compound of names alone is settled by them.
        // A lone compound with other tests takes them alone: its names hold.
        if (e.compound_count == 1) {
          if (subject.rest && !css::match_compiled_subject_tests(scope, subject, *e.selector)) continue;
        } else if (!css::match_compiled_selector(scope, {compounds + e.compounds, e.compound_count}, *e.selector,
                                                 e.known == 1)) {
          continue;
        }
        if (e.conditions) {
          const StyleRule& rule = rules[index.cascade_order[r]];
          if (!((rule.containers.empty() || css::container_entries_match(rule.containers, ancestors)) &&
                (rule.scopes.empty() || css::element_in_scope(rule.scopes, element, ancestors))))
            continue;
        }
        bits[r >> 6] |= uint64_t(1) << (r & 63);
        if (p->rank & Entry::kLeads) follow(b);
      }
    }
  };
  auto run_atom = [&](uint32_t atom) {
    if (atom) run(atom);
  };
  run_atom(own.id);
  for (uint32_t k = own.begin; k < own.class_end; ++k) run_atom(names.atom(k));
  run_atom(own.tag);
  for (uint32_t k = own.class_end; k < own.end; ++k) run_atom(names.atom(k));
  run(0);  // the entries every element is a candidate for
  // The positions and the plain words in one pass over the rank-ordered
  // records (ascending, so read forwards), into lists sized for every rule
  // once (so that writing needs no check). With the blocks' read bits at
  // hand, whether a matched block reads the element comes in the same pass.
  if (positions.size() < rules.size()) positions.resize(rules.size());
  if (plain.size() < rules.size()) plain.resize(rules.size());
  uint32_t* const position = positions.data();
  uint64_t* const word_out = plain.data();
  const uint64_t* const reads = index.reads_ranks.data();
  uint64_t read = 0;
  size_t n = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = bits[w];
    read |= word & reads[w];
    const RuleIndex::RankedBlock* blocks = index.ranked_blocks.data() + w * 64;
    for (uint64_t b = word; b != 0; b &= b - 1, ++n) {
      const RuleIndex::RankedBlock& block = blocks[std::countr_zero(b)];
      position[n] = block.pos;
      word_out[n] = block.plain;
    }
  }
  count = n;
  return read != 0;
}

// Tells the block's application whether its custom properties keep the
// style's current maps, from a memo by rule position and stamp.
void note_custom_known(ElementRun& run, const ComputedStyle& style, bool important, size_t pos,
                       const css::SpecifiedValues& block);

// Applies sorted rules with a snapshot per cascade group and the rollback
// after each block. Only a block marked revert-layer reads the snapshot, so a
// group none of whose blocks is marked takes none.
void apply_rules(ElementRun& run, ComputedStyle& style, const std::vector<const StyleRule*>& rules, bool important,
                 css::DisplayValue* ua_display, bool* marker_content = nullptr) {
  // The rules come from one of the context's two lists; its index holds their step masks.
  const std::vector<StyleRule>& list = important ? run.context.important_rules() : run.context.normal_rules();
  const std::vector<uint32_t>& masks =
      important ? run.context.important_index.step_masks : run.context.normal_index.step_masks;
  const bool masked = masks.size() == list.size();
  std::optional<ComputedStyle> snapshot;
  const uint64_t ua_count = run.context.user_agent_rule_count();
  const uint64_t layer_count = run.context.layer_count();
  auto group_of = [&](const StyleRule* rule) -> std::pair<uint64_t, uint64_t> {
    if (important) return {0, rule->layer ? (layer_count > *rule->layer ? layer_count - *rule->layer : 0) : 0};
    return {rule->source_order >= ua_count ? 1 : 0, rule->layer ? *rule->layer : UINT64_MAX};
  };
  std::pair<uint64_t, uint64_t> group{};
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i + 1 < rules.size()) prefetch_block(rules[i + 1]->declarations.get());
    const StyleRule* rule = rules[i];
    const bool author = rule->source_order >= ua_count;
    if (const auto g = group_of(rule); i == 0 || g != group) {
      group = g;
      for (size_t j = i; j < rules.size() && group_of(rules[j]) == group; ++j)
        if (!rules[j]->declarations->revert_layer.empty()) {
          snapshot = style;
          break;
        }
    }
    const css::SpecifiedValues& block = *rule->declarations;
    if (sets_font_weight(block)) style.font_weight_from_author = author;
    if (marker_content && block.content && block.content->content) {
      const css::ContentValueKind k = block.content->content->kind;
      *marker_content = !(k == css::ContentValueKind::Normal || k == css::ContentValueKind::Initial);
    }
    run.inputs.ua_display = *ua_display;
    const size_t pos = size_t(rule - list.data());
    if (block.custom) note_custom_known(run, style, important, pos, block);
    run.inputs.lasting_block = &block;
    apply_declaration_block(run, style, block, masked ? masks[pos] : kAllApplySteps);
    if (!block.revert_layer.empty()) revert_to_cascade_snapshot(style, block.revert_layer, *snapshot);
    if (!important && !author && block.box && block.box->display) *ua_display = style.display;
  }
  run.inputs.lasting_block = nullptr;
}

// Leaves out a block whose only effect that survives is the budget its
// pending margin and padding sides and its var() declarations spend: when
// every result is kept under the current maps and their substitutions fit,
// they are charged as applying would; else the block is applied.
bool charge_kept_sides(const ComputedStyle& style, const css::SpecifiedValues& block, VarBudget& budget) {
  uint64_t total = 0;
  for (const css::SideGroup* g : {block.margin.get(), block.padding.get()}) {
    if (!g) continue;
    for (const css::LengthSlot& side : g->sides)
      if (const css::PendingVarLength* pv = side.pending()) {
        const std::optional<uint32_t> taken = kept_pending_length_cost(style, *pv);
        if (!taken) return false;
        total += *taken;
      }
  }
  if (const css::VarDeclarations* vd = block.var_declarations.get())
    for (const css::VarDeclaration& d : vd->items) {
      const std::optional<uint32_t> taken = apply_steps::kept_substitution_cost(style, d);
      if (!taken) return false;
      total += *taken;
    }
  if (total > budget.substitutions_left) return false;
  budget.substitutions_left -= uint32_t(total);
  return true;
}

// What the var() parts of rule blocks do under the custom-property maps of
// one stamp, and whether their custom properties keep those maps, kept per
// thread by rule position for the context last seen. Stamps name maps for
// the whole process, so an entry holds for as long as the context lives.
static_assert(kCoverSlotCount < 61, "the top bits of a plain word (RuleIndex::RankedBlock) are flags");
struct VarMemo {
  enum : uint8_t { kCoverageKept = 1, kHoldsKnown = 2, kHolds = 4 };
  struct Entry {
    uint64_t stamp = 0;
    uint8_t state = 0;
    uint8_t misses = 0;  // classifications that found a result not kept
    BlockCoverage coverage;
    KeptVarResults kept;
    // Whether the block's custom properties keep the maps of `hold_stamp`.
    uint64_t hold_stamp = 0;
    bool hold_known = false, holds = false;
  };
  uint64_t serial = 0;
  std::vector<Entry> normal, important;
  // The flags of a block's plain word (RuleIndex::RankedBlock), and one
  // more: a block with custom properties and no var() parts whose bare
  // coverage (below) may be left out on its writes has, in place of its
  // plain word, kCustom | kBare and those writes, made when the bare
  // coverage is: that holds only below the list's known count, so the walk
  // tells such a word apart before leaving the block out.
  static constexpr uint64_t kNotPlain = RuleIndex::RankedBlock::kNotPlain;
  static constexpr uint64_t kCustom = RuleIndex::RankedBlock::kCustom;
  static constexpr uint64_t kBare = uint64_t(1) << 61;
  static constexpr uint64_t kSlots = kBare - 1;
  // By position, the coverage of a block with custom properties and no
  // var() parts as if it had none, made when first asked for: it stands
  // for the block while its custom properties keep the maps (storing them
  // then changes nothing). `plain` is its kBare word, or 0.
  struct Bare {
    uint64_t plain = 0;
    bool made = false;
    BlockCoverage coverage;
  };
  std::vector<Bare> normal_bare, important_bare;
  // By position, what the walk reads of a block with var() parts whose
  // kept coverage under `stamp` is known (a copy of the entry's, in a few
  // bytes): the slots it writes when it is left out on those alone, else
  // every bit; and the known cost charged then.
  struct Settled {
    uint64_t stamp = 0;
    uint64_t writes = ~uint64_t(0);
    uint32_t cost = 0;
  };
  std::vector<Settled> normal_settled, important_settled;

  // The coverage of a block with custom properties as if it had none
  // (block_coverage's arguments otherwise): it stands for the block while
  // its custom properties keep the maps.
  static BlockCoverage coverage_without_custom(const css::SpecifiedValues& block, KeptVarResults* kept = nullptr,
                                               const BlockCoverage* plain = nullptr) {
    css::SpecifiedValues without = block;
    without.custom.reset();
    BlockCoverage c = block_coverage(without, kept, plain);
    // Its application then runs the closing step only for what else the
    // block has there (pending sides, border widths, var() declarations).
    c.custom = (c.steps & step_bit(kStepCustomAndClose)) != 0;
    return c;
  }

  const BlockCoverage& bare(bool important_list, size_t pos, const css::SpecifiedValues& block) {
    Bare& b = (important_list ? important_bare : normal_bare)[pos];
    if (!b.made) {
      b.coverage = coverage_without_custom(block);
      const BlockCoverage& c = b.coverage;
      if (const uint64_t w = RuleIndex::RankedBlock::plain_word(c); !(w & kNotPlain))
        b.plain = kCustom | kBare | (w & kSlots);
      // With no step to run (custom properties alone), applying the block
      // only repeats the closing fix-ups the block before it made: left
      // out whatever is decided.
      else if (c.steps == 0 && !c.barrier && !c.sets_font_weight && !c.sets_display)
        b.plain = kCustom | kBare;
      b.made = true;
    }
    return b.coverage;
  }

  Entry& entry(bool important_list, size_t pos, uint64_t stamp) {
    Entry& e = (important_list ? important : normal)[pos];
    if (e.stamp != stamp) {
      e.stamp = stamp, e.state = 0, e.misses = 0;
      (important_list ? important_settled : normal_settled)[pos].stamp = 0;
    }
    return e;
  }
};
VarMemo& var_memo(const StyleContext& context) {
  thread_local VarMemo memo;
  if (memo.serial != context.serial.value() || memo.normal.size() != context.normal_rules().size() ||
      memo.important.size() != context.important_rules().size()) {
    memo.serial = context.serial.value();
    memo.normal.assign(context.normal_rules().size(), {});
    memo.important.assign(context.important_rules().size(), {});
    memo.normal_bare.assign(context.normal_rules().size(), {});
    memo.important_bare.assign(context.important_rules().size(), {});
    memo.normal_settled.assign(context.normal_rules().size(), {});
    memo.important_settled.assign(context.important_rules().size(), {});
  }
  return memo;
}

void note_custom_known(ElementRun& run, const ComputedStyle& style, bool important, size_t pos,
                       const css::SpecifiedValues& block) {
  ApplyInputs& in = run.inputs;
  in.custom_known = nullptr;
  const css::CustomProperties* cp = block.custom.get();
  if (!cp || !in.registrations || !in.registrations->empty()) return;
  if (!run.memo) run.memo = &var_memo(run.context);
  std::vector<VarMemo::Entry>& entries = important ? run.memo->important : run.memo->normal;
  if (pos >= entries.size()) return;
  VarMemo::Entry& e = entries[pos];
  const uint64_t stamp = style.custom->stamp;
  if (!e.hold_known || e.hold_stamp != stamp) {
    e.hold_known = true;
    e.hold_stamp = stamp;
    e.holds = apply_steps::custom_properties_keep_maps(style, *cp, nullptr);
  }
  in.custom_known = cp;
  in.custom_known_stamp = stamp;
  in.custom_known_holds = e.holds;
}

// How many blocks of each list, from the first, resolve their var() parts
// against the maps the element starts with: those before the first block
// whose custom properties change the maps (the style attribute's normal
// block comes between the two lists).
struct KnownMaps {
  size_t normal = 0, important = 0;
};
// Reads the matched blocks of sc (their positions and plain words).
// Out of line: the walk asks at most once per list, and inlined it made the
// walk's every check a call.
[[gnu::noinline]] KnownMaps known_maps(const StyleContext& context, const Scratch& sc,
                                       const css::SpecifiedValues* attribute, const ComputedStyle& start,
                                       VarMemo& memo) {
  KnownMaps known;
  const Registrations* registrations = &context.registrations();
  const uint64_t stamp = start.custom->stamp;
  // The number of blocks before the first that changes the maps.
  auto unchanged = [&](const std::vector<uint64_t>& plain, const std::vector<uint32_t>& positions, size_t n,
                       const std::vector<StyleRule>& list, bool important_list) {
    const uint64_t* words = plain.data();
    const uint32_t* at = positions.data();
    for (size_t i = 0; i < n; ++i) {
      if (!(words[i] & VarMemo::kCustom)) continue;
      const size_t pos = at[i];
      VarMemo::Entry& e = memo.entry(important_list, pos, stamp);
      if (!(e.state & VarMemo::kHoldsKnown))
        e.state |= VarMemo::kHoldsKnown |
                   (apply_steps::custom_properties_keep_maps(start, *list[pos].declarations->custom, registrations)
                        ? VarMemo::kHolds
                        : 0);
      if (!(e.state & VarMemo::kHolds)) return i;
    }
    return n;
  };
  known.normal = unchanged(sc.normal_plain, sc.normal_pos, sc.normal_count, context.normal_rules(), false);
  if (known.normal < sc.normal_count) return known;
  if (attribute && attribute->custom &&
      !apply_steps::custom_properties_keep_maps(start, *attribute->custom, registrations))
    return known;
  known.important =
      unchanged(sc.important_plain, sc.important_pos, sc.important_count, context.important_rules(), true);
  return known;
}

// Walking back from `i`, the next block the plain words (the matched
// blocks', in their order) do not leave out: one whose word has a bit in
// `open` (the slots not decided yet, and the flag bits). SIZE_MAX when none
// is left.
size_t next_open_block(size_t i, const uint64_t* plain, uint64_t open) {
  // Two blocks a step: most are left out, and the loop is most of the walk.
  for (; i >= 2; i -= 2) {
    if (plain[i - 1] & open) return i - 1;
    if (plain[i - 2] & open) return i - 2;
  }
  return i == 1 && (plain[0] & open) ? 0 : SIZE_MAX;
}

// The matched blocks that are applied, leaving out those whose every
// written slot a later block of the element overwrites with no block in
// between reading it (style/cascade/block_coverage.h). It walks from the
// last block applied to the first: the important rules, the style
// attribute's blocks (which may read the font, the colour and the
// background), then the normal rules; each block kept runs only the steps
// that write a slot some later block does not overwrite. Returns false,
// with nothing kept, when a block turns leaving out off (`all`,
// revert-layer) or the index has no coverage records.
//
// Blocks with var() parts that resolve against the starting maps are
// classified by their kept results (the maps are known before any block is
// applied when no custom property changes them): a side or value that
// resolved overwrites what it writes. That holds only if each such
// resolution, made again when its block is applied, finds the substitutions
// it took left in the budget: sc.relied_taken is the most one took, which
// the caller checks against what is left once every block is applied (the
// budget only shrinks).
//
// A block it stops at is read from its rank's record
// (RuleIndex::ranked_blocks), which matching over the compiled index has
// just brought in, rather than from the records by position.
bool keep_blocks(const StyleContext& context, bool has_attribute, const css::SpecifiedValues* attribute_normal,
                 const ComputedStyle& start, Scratch& sc) {
  const std::span<const uint32_t> normal(sc.normal_pos.data(), sc.normal_count);
  sc.relied_taken = 0;
  sc.memo = nullptr;
  sc.kept_normal.clear();
  sc.kept_important.clear();
  for (const auto& [index, size] : {std::pair{&context.normal_index, context.normal_rules().size()},
                                    std::pair{&context.important_index, context.important_rules().size()}})
    if (index->coverage.size() != size || index->ranked_blocks.size() != size || index->cascade_rank.size() != size)
      return false;
  VarMemo& memo = var_memo(context);
  sc.memo = &memo;
  // Found when the first block with var() parts asks: most elements have none.
  std::optional<KnownMaps> known;
  auto known_count = [&](bool important_list) {
    if (!known) known = known_maps(context, sc, attribute_normal, start, memo);
    return important_list ? known->important : known->normal;
  };
  // Whether a user-agent block is among the normal ones: in cascade order
  // they come first.
  auto any_user_agent_block = [&] {
    return !normal.empty() && context.normal_rules()[normal[0]].source_order < context.user_agent_rule_count();
  };
  const uint64_t stamp = start.custom->stamp;
  const bool plain_registrations = context.registrations().empty();
  uint64_t decided = 0;  // slots whose value at this point no longer matters
  uint32_t relied_taken = 0;
  auto walk = [&](const RuleIndex& index, const std::vector<uint32_t>& positions, const std::vector<uint64_t>& words,
                  size_t count, std::vector<KeptBlock>& kept, uint32_t& charge_first, bool important_list) {
    // Known costs of blocks left out since the last block listed (the walk
    // runs backwards): charged after the next one listed.
    // Summed wide and saturated where stored (a sum that saturates never
    // fits).
    uint64_t charges = 0;
    auto charged = [&] { return uint32_t(std::min<uint64_t>(charges, UINT32_MAX)); };
    const RuleIndex::RankedBlock* ranked = index.ranked_blocks.data();
    const uint32_t* rank_of = index.cascade_rank.data();
    const uint32_t* rules = positions.data();
    const uint64_t* plain = words.data();
    const VarMemo::Bare* bare = (important_list ? memo.important_bare : memo.normal_bare).data();
    VarMemo::Settled* settled = (important_list ? memo.important_settled : memo.normal_settled).data();
    uint64_t d = decided;  // a local the compiler keeps in a register
    const uint64_t maps = stamp;  // the same: captured, it is read again at every block
    // The list's known count once asked for, 0 until then: a block below
    // it is told with one comparison.
    size_t limit = 0;
    bool limit_asked = false;
    auto below_known = [&](size_t i) {
      if (i < limit) [[likely]]
        return true;
      if (limit_asked) return false;
      limit_asked = true;
      limit = known_count(important_list);
      return i < limit;
    };
    // Most blocks left out are told by their written slots alone.
    for (size_t i = count; (i = next_open_block(i, plain, ~d)) != SIZE_MAX;) {
      const size_t pos = rules[i];
      uint64_t word = plain[i];
      bool plain_open = false;
      // A block with var() parts left out as its kept coverage tells, as
      // below, from the settled copy. (Only blocks with var() parts have
      // one, and only blocks without have a bare word.)
      if (word & VarMemo::kNotPlain) {
        if (const VarMemo::Settled& s = settled[pos];
            s.stamp == maps && (s.writes & ~d) == 0 && below_known(i)) {
          charges += s.cost;
          continue;
        }
      }
      if (word & VarMemo::kCustom)
        if (const uint64_t b = bare[pos].plain) word = b;
      if (!(word & VarMemo::kNotPlain)) {
        if (!(word & VarMemo::kCustom))
          plain_open = true;  // kept, as below, with nothing else to tell
        else if ((word & VarMemo::kBare) && (word & VarMemo::kSlots & ~d) == 0 && below_known(i))
          continue;  // left out as its bare coverage tells, as below
      }
      const RuleIndex::RankedBlock& record = ranked[rank_of[pos]];
      const BlockCoverage* c = &record.coverage;
      uint64_t overwrites = c->overwrites;
      uint32_t relied = 0;
      if (!plain_open) {
        const css::SpecifiedValues& block = *record.block;
        const bool author = !record.coverage.user_agent;
        if (c->barrier) return false;
        uint32_t cost = kCostUnknown;
        bool var_display = false;
        // Before the first block that changes the maps, a block's custom
        // properties store nothing: the rest of the block alone counts.
        if (c->custom && !c->var_parts && plain_registrations && below_known(i))
          c = &memo.bare(important_list, pos, block);
        if (c->var_parts && below_known(i)) {
          VarMemo::Entry& e = memo.entry(important_list, pos, stamp);
          // Results are kept once a block is applied; a block whose results
          // are still missing after that (a text too long to keep, or a
          // collision in the pending-length slots) is not tried again for
          // these maps.
          if (!(e.state & VarMemo::kCoverageKept) && e.misses < 2) {
            KeptVarResults results;
            results.stamp = stamp;
            // Before the first block that changes the maps, its custom
            // properties store nothing, as for the bare coverage above.
            const BlockCoverage got = c->custom && plain_registrations
                                          ? VarMemo::coverage_without_custom(block, &results, &record.coverage)
                                          : block_coverage(block, &results, &record.coverage);
            if (results.complete) {
              e.coverage = got, e.kept = results, e.state |= VarMemo::kCoverageKept;
              // Left out, a block charges its cost only with pending sides
              // or var() declarations (see below).
              settled[pos] = {stamp, got.skippable && !got.barrier ? got.writes : ~uint64_t(0),
                              got.var_sides ? results.cost : 0};
            } else {
              ++e.misses;
            }
          }
          if (e.state & VarMemo::kCoverageKept) {
            c = &e.coverage;
            cost = e.kept.cost;
            relied = e.kept.max_taken;
            var_display = e.kept.var_display;
          }
        }
        // A user-agent block's display sets the display revert takes; a var()
        // value overwriting the display does not stand for it.
        overwrites = c->overwrites;
        if (var_display && any_user_agent_block()) overwrites &= ~cover_bit(kCoverDisplay);
        if (c->skippable && (c->writes & ~d) == 0) {
          // A block with var() parts is left out only if the budget can be
          // charged what they take (see KeptBlock).
          if (c->var_sides) {
            if (cost != kCostUnknown) charges += cost;
            else kept.push_back({&block, c, kAllApplySteps, true, author, uint32_t(pos), charged()}), charges = 0;
          }
          continue;
        }
      }
      // With none of its slots decided, no step is dropped beyond those in c->steps.
      const ApplyStepMask steps = c->writes & d ? ~overwritten_steps(*c, d) : kAllApplySteps;
      kept.push_back({record.block, c, steps, false, !record.coverage.user_agent, uint32_t(pos), charged()});
      charges = 0;
      d = (d | overwrites) & ~c->reads;
      relied_taken = std::max(relied_taken, relied);
    }
    decided = d;
    charge_first = charged();
    return true;
  };
  if (has_attribute) decided &= ~kCoverageReadBits;
  sc.charge_first_normal = sc.charge_first_important = 0;
  bool ok = walk(context.important_index, sc.important_pos, sc.important_plain, sc.important_count,
                 sc.kept_important, sc.charge_first_important, true);
  if (has_attribute) decided &= ~kCoverageReadBits;
  ok = ok && walk(context.normal_index, sc.normal_pos, sc.normal_plain, sc.normal_count, sc.kept_normal,
                  sc.charge_first_normal, false);
  sc.relied_taken = relied_taken;
  return ok;
}

// The kept blocks of one list, in cascade order (the list runs backwards):
// no block is marked revert-layer or `all`, so none needs a snapshot, the
// font-synthesis fields or the starting style, and the per-block fix-ups
// wait for the end of the cascade. A block left out but for its var()
// budget is charged it, or applied when it does not fit; a merged charge
// that does not fit stops the run (ElementRun::charge_failed).
void apply_kept_blocks(ElementRun& run, ComputedStyle& style, const std::vector<KeptBlock>& kept,
                       uint32_t charge_first, bool important, css::DisplayValue* ua_display) {
  auto charge = [&](uint32_t cost) {
    if (cost > run.budget.substitutions_left) return run.charge_failed = true, false;
    run.budget.substitutions_left -= cost;
    return true;
  };
  if (run.charge_failed || !charge(charge_first)) return;
  size_t next = kept.size();  // the next block applied, prefetched; charged blocks are rarely read
  for (size_t i = kept.size(); i-- > 0;) {
    const KeptBlock& k = kept[i];
    if (k.charge_only && charge_kept_sides(style, *k.block, run.budget)) {
      if (!charge(k.charge_after)) break;
      continue;
    }
    if (next >= i) {
      next = i;
      while (next-- > 0 && kept[next].charge_only) {}
      if (next < i) prefetch_block(kept[next].block);
    }
    const css::SpecifiedValues& block = *k.block;
    const bool author = k.author;
    if (k.coverage->sets_font_weight) style.font_weight_from_author = author;
    run.inputs.ua_display = *ua_display;
    if (k.coverage->custom) note_custom_known(run, style, important, k.pos, block);
    if (k.coverage->var_parts) run.inputs.var_steps = k.steps;
    run.inputs.lasting_block = &block;
    apply_cascaded_declarations(style, block, run.inputs, k.steps & k.coverage->steps, false);
    if (!important && !author && k.coverage->sets_display) *ua_display = style.display;
    if (!charge(k.charge_after)) break;
  }
  run.inputs.var_steps = kAllApplySteps;
  run.inputs.lasting_block = nullptr;
}

void resolve_line_height(ComputedStyle& s, const StyleContext& context) {
  css::LineHeight& lh = s.line_height;
  if (lh.kind == css::LineHeightKind::Factor) {
    if (lh.factor.bits >= 0) {
      const Pt v = Pt::from_raw(I32F32::saturating_mul(s.font_size.fixed(), lh.factor).bits);
      lh = css::LineHeight{};
      lh.kind = css::LineHeightKind::Absolute;
      lh.absolute = v;
    }
  } else if (lh.kind == css::LineHeightKind::Calc) {
    const Pt v = resolve_length_terms(lh.calc, s.font_size, s.root_font_size, context.viewport_width,
                                      context.viewport_height);
    if (v >= Pt()) {
      lh = css::LineHeight{};
      lh.kind = css::LineHeightKind::Absolute;
      lh.absolute = v;
    }
  }
}


// The starting style with the registered initials, and the inputs every
// block of the element is applied with.
ComputedStyle start_run(ElementRun& run) {
  const StyleContext& context = run.context;
  ComputedStyle style = starting_style(context, run.parent);
  run.inputs.registrations = &context.registrations();
  run.inputs.parent = &run.parent;
  run.inputs.parent_font_size = run.parent.font_size;
  run.inputs.parent_line_height = run.parent.line_height;
  run.inputs.budget = &run.budget;
  run.inputs.root_font_size = run.parent.root_font_size;
  run.inputs.element = &run.element;
  run.inputs.viewport_width = context.viewport_width;
  run.inputs.viewport_height = context.viewport_height;
  // The rule blocks stay as they are while the context keeps its serial.
  run.inputs.lasting_serial = context.serial.value();
  return style;
}

void finish(ElementRun& run, ComputedStyle& style, bool root) {
  resolve_pending_values(style, run.budget);
  select_font_faces(run.context, style);
  apply_font_size_adjust(style, run.context.fonts);
  if (root) {
    style.root_font_size = style.font_size;
    style.root_line_height = resolve_style_length_pt(style.line_height, style.font_size);
  }
  resolve_font_relative_lengths(style, run.context.fonts);
  finalize_border_widths(style);
  attach_counter_styles(style, run.context.collection.counter_styles);
}

// Longer style attributes are not shared: the cache would keep a copy of
// each, and elements rarely repeat such a text.
constexpr size_t kMaxSharedStyleAttributeBytes = 4096;

// The rules at the first `count` positions, as pointers into `list`.
void rules_at(const std::vector<StyleRule>& list, const std::vector<uint32_t>& positions, size_t count,
              std::vector<const StyleRule*>& out) {
  out.resize(count);
  for (size_t i = 0; i < count; ++i) out[i] = &list[positions[i]];
}

// The matched rules of both lists as pointers (Scratch::normal and
// important), made once per element.
void make_rule_pointers(const StyleContext& context, Scratch& sc) {
  if (sc.pointers_made) return;
  rules_at(context.normal_rules(), sc.normal_pos, sc.normal_count, sc.normal);
  rules_at(context.important_rules(), sc.important_pos, sc.important_count, sc.important);
  sc.pointers_made = true;
}

std::string match_path(const css::ElementInfo& element, css::AncestorChain ancestors) {
  std::string path;
  for (const css::ElementInfo& a : ancestors) {
    path += element_match_path(a);
    path += " > ";
  }
  path += element_match_path(element);
  return path;
}

// The cascade of one element past matching and sharing: its one return
// lets the style be built in the caller's place.
ComputedStyle cascade_element(const StyleContext& context, const css::ElementInfo& element,
                              const ComputedStyle& parent, std::optional<std::string_view> attribute,
                              const std::string& path, bool shareable, const SharingKey& key) {
  diag::DebugLog* log = context.log;
  Scratch& sc = scratch();
  // The style attribute, compiled before the walk: its custom properties
  // decide which maps the important blocks see. Without one, or
  // unreadable, two shared empty blocks.
  // (Held by pointer: an optional of the blocks is zero-filled at every element.)
  static const css::CompiledDeclarationBlock kNoBlocks;
  std::unique_ptr<const css::CompiledDeclarationBlock> compiled;
  if (attribute) {
    auto parsed = css::parse_declaration_list(*attribute);
    if (parsed.ok()) {
      if (log) css::report_known_losses(*parsed, "@inline " + path, *log);
      compiled = std::make_unique<const css::CompiledDeclarationBlock>(
          css::compile_declaration_block(*parsed, context.viewport_width, context.viewport_height));
    }
  }
  const css::CompiledDeclarationBlock& inline_blocks = compiled ? *compiled : kNoBlocks;
  ElementRun run(context, element, parent);
  ComputedStyle style = start_run(run);
  bool skipping = !element.root && keep_blocks(context, attribute.has_value(), &inline_blocks.normal, style, sc);
  if (skipping) run.memo = sc.memo;
  else make_rule_pointers(context, sc);
  const std::vector<const StyleRule*>& normal = sc.normal;
  const std::vector<const StyleRule*>& important = sc.important;
  css::DisplayValue ua_display = css::DisplayValue::Inline;
  for (;;) {
    run.inputs.ua_display = ua_display;
    if (element.root)
      for (const auto& block : context.collection.root_normal) apply_declaration_block(run, style, *block);
    if (skipping) apply_kept_blocks(run, style, sc.kept_normal, sc.charge_first_normal, false, &ua_display);
    else apply_rules(run, style, normal, false, &ua_display);
    run.inputs.ua_display = ua_display;

    // Without an attribute its blocks are empty: applied, they would only
    // run the per-block fix-ups that finish_block_run makes at the end.
    const bool inline_applied = attribute || !skipping;
    if (sets_font_weight(inline_blocks.normal)) style.font_weight_from_author = true;
    if (inline_applied)
      apply_declaration_block(run, style, inline_blocks.normal, apply_step_mask(inline_blocks.normal), !skipping);

    if (element.root)
      for (const auto& block : context.collection.root_important) apply_declaration_block(run, style, *block);

    {
      css::DisplayValue unchanged = ua_display;
      if (skipping) apply_kept_blocks(run, style, sc.kept_important, sc.charge_first_important, true, &unchanged);
      else apply_rules(run, style, important, true, &unchanged);
    }
    if (sets_font_weight(inline_blocks.important)) style.font_weight_from_author = true;
    if (inline_applied)
      apply_declaration_block(run, style, inline_blocks.important, apply_step_mask(inline_blocks.important),
                              !skipping);
    if (skipping) finish_block_run(style, run.inputs.root_font_size);
    // Leaving out relied on var() resolutions that had the budget they
    // took (keep_blocks); else the element is computed again with every
    // block applied.
    if (!skipping || (!run.charge_failed && sc.relied_taken <= run.budget.substitutions_left)) break;
    skipping = false;
    make_rule_pointers(context, sc);
    run.charge_failed = false;
    run.budget = VarBudget{};
    run.unset_base.reset();
    style = start_run(run);
    ua_display = css::DisplayValue::Inline;
  }

  resolve_pending_font_size(style, context.viewport_width, context.viewport_height, run.budget);
  resolve_pending_line_height(style, run.budget);
  std::vector<std::string> unresolved;
  if (log) unresolved = collect_unresolved_vars(style, context.viewport_width, context.viewport_height, run.budget);
  resolve_line_height(style, context);
  finish(run, style, element.root);
  if (log) log->write_line(css_computed_line(path, style, unresolved));
  if (shareable && !block_reads_element(inline_blocks.normal) && !block_reads_element(inline_blocks.important))
    store_shared_style(context, key, style, log ? &unresolved : nullptr);
  return style;
}

}  // namespace

void attach_counter_styles(ComputedStyle& s, const std::unordered_map<std::string, css::CounterStyleSpec>& table) {
  if (table.empty()) return;
  if (s.list_style_type == css::ListStyleType::CustomCounterStyleName && s.inherited->list_style_marker) {
    auto it = table.find(*s.inherited->list_style_marker);
    if (it != table.end() && s.inherited->list_style_symbols != it->second)
      s.inherited.edit().list_style_symbols = it->second;
  }
  const std::optional<std::vector<css::ContentItem>>& items = s.content->content_items;
  if (!items) return;
  std::vector<std::optional<css::CounterStyleSpec>> attached(items->size());
  bool any = false;
  for (size_t i = 0; i < items->size(); ++i) {
    const css::ContentItem& item = (*items)[i];
    const bool counter = item.kind == css::ContentItemKind::Counter || item.kind == css::ContentItemKind::Counters ||
                         item.kind == css::ContentItemKind::TargetCounter;
    if (!counter || item.style.kind != css::ListStyleType::CustomCounterStyleName || !item.style.text) continue;
    auto it = table.find(*item.style.text);
    if (it == table.end()) continue;
    attached[i] = it->second;
    any = true;
  }
  if (!any && s.content->item_counter_styles.empty()) return;
  if (s.content->item_counter_styles != attached) s.content.edit().item_counter_styles = std::move(attached);
}

std::string element_match_path(const css::ElementInfo& e) {
  std::string d = e.tag;
  if (e.id) d += "#" + *e.id;
  for (const std::string& c : e.classes) d += "." + c;
  if (e.index > 0) d += ":nth-child(" + std::to_string(e.index) + ")";
  return d;
}

namespace {

// The normal and important rules that match the element, each list in
// cascade order, into sc (their positions and plain words; no pointers
// yet); the important entries that repeat a normal entry take its result.
// Returns whether no matched block reads the element itself (its style may
// then be shared).
bool match_lists(const StyleContext& context, const css::ElementInfo& element, css::AncestorChain ancestors,
                 Scratch& sc) {
  const bool compiled = compiled_index(context, context.normal_index, context.normal_rules()) &&
                        compiled_index(context, context.important_index, context.important_rules());
  sc.pointers_made = false;
  if (compiled) {
    sc.names.build(context.selector_names, element, ancestors);
    const size_t normal_words = (context.normal_rules().size() + 63) / 64;
    sc.rank_bits.assign(normal_words + (context.important_rules().size() + 63) / 64, 0);
    const bool normal_reads =
        match_rules_compiled(context.normal_index, context.normal_rules(), element, ancestors, sc, sc.normal_pos,
                             sc.normal_plain, sc.normal_count, sc.rank_bits.data());
    const bool important_reads =
        match_rules_compiled(context.important_index, context.important_rules(), element, ancestors, sc,
                             sc.important_pos, sc.important_plain, sc.important_count,
                             sc.rank_bits.data() + normal_words);
    return !normal_reads && !important_reads;
  }
  sc.filter.build(element, ancestors);
  const css::CascadeOrderContext order = context.order_context();
  match_rules(context.normal_index, context.normal_rules(), element, ancestors, sc, sc.normal, sc.normal_pos, false,
              order);
  const std::vector<StyleRule>& list = context.normal_rules();
  sc.normal_matched.assign((list.size() + 63) / 64, 0);
  for (const StyleRule* rule : sc.normal) {
    const size_t n = size_t(rule - list.data());
    sc.normal_matched[n >> 6] |= uint64_t(1) << (n & 63);
  }
  match_rules(context.important_index, context.important_rules(), element, ancestors, sc, sc.important,
              sc.important_pos, true, order, true);
  sc.normal_count = sc.normal.size();
  sc.important_count = sc.important.size();
  sc.pointers_made = true;
  // The plain words from the coverage records, and whether a block reads
  // the element (without the records, whether any rule matched).
  auto digest = [](const RuleIndex& index, const std::vector<StyleRule>& rules, const std::vector<uint32_t>& positions,
                   size_t count, std::vector<uint64_t>& plain) {
    if (plain.size() < count) plain.resize(count);
    const bool covered = index.coverage.size() == rules.size();
    for (size_t i = 0; i < count; ++i)
      plain[i] = covered ? RuleIndex::RankedBlock::plain_word(index.coverage[positions[i]])
                         : RuleIndex::RankedBlock::kNotPlain;
    if (index.reads_element.size() != rules.size()) return count != 0;
    uint8_t reads = 0;
    for (size_t i = 0; i < count; ++i) reads |= index.reads_element[positions[i]];
    return reads != 0;
  };
  const bool normal_reads =
      digest(context.normal_index, context.normal_rules(), sc.normal_pos, sc.normal_count, sc.normal_plain);
  const bool important_reads = digest(context.important_index, context.important_rules(), sc.important_pos,
                                      sc.important_count, sc.important_plain);
  return !normal_reads && !important_reads;
}

}  // namespace

void match_element_rules(const StyleContext& context, const css::ElementInfo& element, css::AncestorChain ancestors,
                         std::vector<const StyleRule*>& normal, std::vector<const StyleRule*>& important) {
  Scratch& sc = scratch();
  match_lists(context, element, ancestors, sc);
  rules_at(context.normal_rules(), sc.normal_pos, sc.normal_count, normal);
  rules_at(context.important_rules(), sc.important_pos, sc.important_count, important);
}

ComputedStyle compute_element_style(const StyleContext& context, const css::ElementInfo& element,
                                    const ComputedStyle& parent, std::optional<std::string_view> style_attribute,
                                    css::AncestorChain ancestors) {
  diag::DebugLog* log = context.log;
  std::string path;
  if (log) path = match_path(element, ancestors);

  Scratch& sc = scratch();
  const bool no_reads = match_lists(context, element, ancestors, sc);
  if (log && sc.normal_count != 0) {
    std::string line = "{\"type\":\"css.match\",\"node\":\"";
    diag::append_json_escaped(line, path);
    line += "\",\"selectors\":[";
    for (size_t i = 0; i < sc.normal_count; ++i) {
      if (i) line += ',';
      line += '"';
      diag::append_json_escaped(line, context.normal_rules()[sc.normal_pos[i]].selector_text.view());
      line += '"';
    }
    line += "]}";
    log->write_line(line);
  }

  // Style sharing: the same lists against an equal parent give the same style.
  std::optional<std::string_view> attribute;
  if (style_attribute && style_attribute->size() <= kMaxStyleAttributeBytes) attribute = style_attribute;
  const SharingKey key{{sc.normal_pos.data(), sc.normal_count},
                       {sc.important_pos.data(), sc.important_count},
                       attribute,
                       &parent};
  const bool shareable = !element.root && (!attribute || attribute->size() <= kMaxSharedStyleAttributeBytes) &&
                         no_reads && sharing_worth_trying(context);
  if (shareable) {
    if (std::optional<SharedStyle> shared = find_shared_style(context, key, log != nullptr)) {
      if (log) {
        // The inline declarations' losses are reported as the full path would.
        if (attribute) {
          auto parsed = css::parse_declaration_list(*attribute);
          if (parsed.ok()) css::report_known_losses(*parsed, "@inline " + path, *log);
        }
        log->write_line(css_computed_line(path, *shared->style, *shared->unresolved));
      }
      return *shared->style;
    }
  }

  return cascade_element(context, element, parent, attribute, path, shareable, key);
}

uint8_t first_content_kind(const css::CompoundSelector& compound) {
  for (const css::PseudoClass& p : compound.pseudos) {
    if (p.kind >= css::PseudoKind::Before && p.kind <= css::PseudoKind::FirstLine)
      return uint8_t(uint8_t(p.kind) - uint8_t(css::PseudoKind::Before) + 1);
    for (const css::CompoundSelector& nested : p.list)
      if (uint8_t k = first_content_kind(nested); k != 255) return k;
  }
  return 255;
}

std::optional<ComputedStyle> compute_element_style_lite(const StyleContext& context, const css::ElementInfo& element,
                                                        const ComputedStyle& parent, css::AncestorChain ancestors,
                                                        uint8_t kind, bool keep_marker) {
  if (kind == 0 || kind > 7) return std::nullopt;
  if (kind == uint8_t(css::PseudoTarget::Marker) && parent.display != css::DisplayValue::ListItem &&
      parent.display != css::DisplayValue::InlineListItem && !css::ascii_eq_ignore_case(element.tag, "li"))
    return std::nullopt;
  const std::vector<StyleRule>& rules = context.normal_rules();
  const RuleIndex& index = context.normal_index;
  Scratch& sc = scratch();
  const bool keyed = index.filter_keys.size() == rules.size();
  std::vector<const StyleRule*> kept;
  if (index.content_kind_rules.size() == 7) {
    // Only the rules that name this kind, in position order (the order the
    // candidates come in); the subject's names rule most out before the
    // ancestor filter is built.
    bool filtered = false;
    for (const RuleIndex::ContentKindRule& entry : index.content_kind_rules[kind - 1]) {
      if ((element.name_bloom & entry.subject_bloom) != entry.subject_bloom || entry.pos >= rules.size()) continue;
      if (keyed) {
        if (!filtered) sc.filter.build(element, ancestors);
        filtered = true;
        if (!sc.filter.may_match(index.filter_keys[entry.pos])) continue;
      }
      const StyleRule& rule = rules[entry.pos];
      if (rule_matches(rule, element, ancestors, css::PseudoTarget(kind))) kept.push_back(&rule);
    }
  } else {
    sc.filter.build(element, ancestors);
    collect_rule_candidates(index, element, sc.candidates);
    for (uint32_t pos : sc.candidates) {
      if (pos >= rules.size()) continue;
      if (keyed && !sc.filter.may_match(index.filter_keys[pos])) continue;
      const StyleRule& rule = rules[pos];
      uint8_t named = 255;
      for (const css::CompoundSelector& c : rule.selector->compounds)
        if ((named = first_content_kind(c)) != 255) break;
      if (named != kind) continue;
      if (rule_matches(rule, element, ancestors, css::PseudoTarget(kind))) kept.push_back(&rule);
    }
  }
  if (kept.empty()) return std::nullopt;
  ElementRun run(context, element, parent);
  ComputedStyle style = start_run(run);
  css::cascade_sort(kept, context.order_context());
  css::DisplayValue ua_display = css::DisplayValue::Inline;
  bool marker_content = false;
  apply_rules(run, style, kept, false, &ua_display,
              kind == uint8_t(css::PseudoTarget::Marker) ? &marker_content : nullptr);
  resolve_pending_font_size(style, context.viewport_width, context.viewport_height, run.budget);
  resolve_pending_line_height(style, run.budget);
  resolve_line_height(style, context);
  finish(run, style, false);
  style.marker_content_from_rule = marker_content;
  if (kind >= 4) return style;
  const ContentGroup& cg = *style.content;
  const bool has_content =
      (cg.content_text && !cg.content_text->empty()) || (cg.content_items && !cg.content_items->empty());
  if (has_content) return style;
  if (kind == uint8_t(css::PseudoTarget::Marker) && (keep_marker || marker_content)) return style;
  return std::nullopt;
}

}  // namespace miraloten::style
