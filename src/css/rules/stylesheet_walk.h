// The stylesheet walk: the parsed rule lists of one document's stylesheets
// become the flat material the cascade reads. Each selector of a style rule
// gives one entry per non-empty declaration block, carrying its layer, its
// enclosing @container and @scope conditions, its specificity and its
// source order; @media and @supports are decided during the walk; @layer
// orders layers by first appearance; @font-face, @property and
// @counter-style fill their maps; the rest is dropped (and counted, with a
// log).
//
// Entries of one rule share its declaration blocks and selector text, and
// entries of one block share their condition lists, by counted reference:
// a rule with n selectors costs n small entries, never n copies of a block.
// Rules of one walk with equal declaration lists share their compiled blocks;
// a block whose first declarations equal another's compiled before starts
// from a copy of that record, and a selector text met before shares the
// selector of its entry rather than being parsed again.
// Each entry list holds at most kMaxStyleRuleEntries; later entries are
// dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pt.h"
#include "css/properties/specified_values.h"
#include "css/rules/container_query.h"
#include "css/rules/counter_style.h"
#include "css/rules/font_face.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "css/syntax/selector.h"
#include "css/syntax/syntax.h"
#include "css/values/shared_list.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::css {

inline constexpr size_t kMaxStyleRuleEntries = 1'000'000;

// A slice of a shared text.
struct SharedTextSlice {
  std::shared_ptr<const std::string> text;
  uint32_t begin = 0;
  uint32_t size = 0;

  std::string_view view() const { return text ? std::string_view(*text).substr(begin, size) : std::string_view(); }
  operator std::string_view() const { return view(); }
};

// One selector of a style rule with one of its two declaration blocks.
struct StyleRuleEntry {
  std::optional<uint64_t> layer;  // none: unlayered
  std::shared_ptr<const SpecifiedValues> declarations;
  // Never null. Shared by the two entries of one selector and by the
  // entries of equal selector texts in one walk.
  std::shared_ptr<const CssSelector> selector;
  SharedList<ContainerEntry> containers;  // outermost first
  SharedList<ScopeCondition> scopes;      // outermost first
  SharedTextSlice selector_text;          // trimmed, case as written
  uint64_t source_order = 0;              // shared by the entries of one rule
  Specificity specificity;
};

struct PropertyRegistration {
  std::string syntax;
  bool inherits = false;
  std::optional<std::string> initial_value;
  bool operator==(const PropertyRegistration&) const = default;
};

using SharedSpecifiedValues = std::shared_ptr<const SpecifiedValues>;

// What the walks of one document fill; every walk adds to the same record.
struct StyleCollection {
  std::vector<StyleRuleEntry> normal_rules;
  std::vector<StyleRuleEntry> important_rules;
  uint64_t next_source_order = 0;  // counts style rules, saturating
  // Source orders below this come from the user-agent sheet.
  uint64_t user_agent_rule_count = 0;
  // Blocks of ":root" selectors the selector parser rejects.
  std::vector<SharedSpecifiedValues> root_normal;
  std::vector<SharedSpecifiedValues> root_important;
  std::unordered_map<std::string, CounterStyleSpec> counter_styles;             // name as written
  std::unordered_map<std::string, PropertyRegistration> registered_properties;  // lower case, "--" first
  std::unordered_map<std::string, std::vector<FontFaceAlias>> font_face_aliases;  // family key
  std::unordered_map<std::string, uint64_t> layer_indices;                      // full name as written
  uint64_t next_layer_index = 0;
  bool has_positional_selectors = false;
  bool has_sibling_selectors = false;
};

// What a nested walk inherits from the at-rules around it.
struct WalkContext {
  std::optional<uint64_t> layer;
  std::optional<std::string> layer_name;
  SharedList<ContainerEntry> containers;
  SharedList<ScopeCondition> scopes;
};

// Walks the rules in order into the collection. Never fails: what cannot be
// used is dropped. Counters and lines go to the log when one is given.
void walk_stylesheet(std::span<const CssRule> rules, StyleCollection& collection, const WalkContext& context,
                     diag::DebugLog* log, Pt page_width, Pt page_height, bool prefer_print);

// The index of a full layer name: its stored index, or the next free one,
// stored for it.
uint64_t layer_index_for(std::string_view full_name, StyleCollection& collection);

// The user-agent stylesheet's text (24 rules) and its rules, parsed once.
std::string_view user_agent_stylesheet();
std::span<const CssRule> user_agent_rules();

// Walks the user-agent rules from the top-level context and notes where the
// author rules begin (user_agent_rule_count).
void walk_user_agent_stylesheet(StyleCollection& collection, diag::DebugLog* log, Pt page_width, Pt page_height,
                                bool prefer_print);

// The two lines written after the walks of a document:
// {"type":"css.flags","has_positional_selectors":B,"has_sibling_selectors":B}
// and {"type":"css.media.prefer_print","enabled":B}.
void write_collection_flags(const StyleCollection& collection, bool prefer_print, diag::DebugLog& log);

}  // namespace miraloten::css
