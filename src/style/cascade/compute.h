// Element style computation: the starting style from the parent, the
// matching rules in cascade order (normal pass, the style attribute,
// important pass), revert-layer rollback per rule, then the pending var()
// texts, font-face selection and the finishing steps. With a log in the
// context it writes one "css.match" line per element that some rule
// matches. Only the context, the parent style and the element records are
// read, so any number of elements may be computed at once. An element whose
// parent style, matched rules and style attribute equal an earlier one's
// takes that element's style (style/cascade/style_sharing.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>

#include "css/properties/specified_values.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

inline constexpr size_t kMaxStyleAttributeBytes = 67108864;

// `ancestors` run from the root to the parent (empty for a root).
ComputedStyle compute_element_style(const StyleContext& context, const css::ElementInfo& element,
                                    const ComputedStyle& parent, std::optional<std::string_view> style_attribute,
                                    css::AncestorChain ancestors);

// The style of one pseudo-element of an element, or nothing when no rule
// makes it exist. `kind` as css::PseudoTarget numbers it (0 gives nothing).
std::optional<ComputedStyle> compute_element_style_lite(const StyleContext& context, const css::ElementInfo& element,
                                                        const ComputedStyle& parent, css::AncestorChain ancestors,
                                                        uint8_t kind, bool keep_marker);

// The kind (1..7) of the first pseudo-element a compound names, searching
// selector-list arguments too; 255 for none.
uint8_t first_content_kind(const css::CompoundSelector& compound);

// The rules that match the element, the normal and the important list
// each in cascade order: the matching step of compute_element_style alone
// (for benchmarks).
void match_element_rules(const StyleContext& context, const css::ElementInfo& element, css::AncestorChain ancestors,
                         std::vector<const StyleRule*>& normal, std::vector<const StyleRule*>& important);

// One element's trace path descriptor: tag, "#id", ".class"..., and
// ":nth-child(n)".
std::string element_match_path(const css::ElementInfo& element);

// The @counter-style definitions (by exact name) attached to the list style
// and to the counter items of the content; names the table lacks stay
// unattached.
void attach_counter_styles(ComputedStyle& style,
                           const std::unordered_map<std::string, css::CounterStyleSpec>& counter_styles);

}  // namespace miraloten::style
