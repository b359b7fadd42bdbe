// The facts of one emitted HTML document that the accessibility and
// paged-media-rank audits read: titles, languages, identifier problems,
// counters and a few lists. `collect_a11y_dom_facts` parses the text, walks
// the tree once in document order, runs the cross-checks that need the whole
// document, and returns plain data (nothing refers back to the tree).
//
// Every count is a per-document unsigned count. The walk never recurses and
// every per-element test is a subtree sum or a text test that stops early, so
// the cost stays linear in the document however deeply it nests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::a11y {

// An aria-labelledby or aria-describedby token that names no element's id.
struct IdRefIssue {
  std::string attr;  // "aria-labelledby" or "aria-describedby"
  std::string target_id;
};

struct DomTableFacts {
  uint64_t th_count = 0;        // th descendants
  uint64_t th_scope_count = 0;  // th descendants with a scope attribute
  bool has_caption = false;     // at least one caption descendant
};

struct A11yDomFacts {
  // Document.
  std::string observed_title;                // trimmed; empty without a title
  std::optional<std::string> observed_lang;  // trimmed; absent when missing or blank
  uint64_t main_count = 0;
  std::string body_text;  // the first body's text, white space collapsed

  // Identifiers and ARIA references.
  std::vector<std::string> duplicate_ids;  // in the order of each id's second occurrence
  std::vector<IdRefIssue> missing_idrefs;  // document order; repeats repeat

  // Languages of parts (elements other than html).
  uint64_t part_lang_attr_count = 0;
  uint64_t invalid_part_lang_attr_count = 0;

  // Headings, labels and regions.
  uint64_t empty_heading_count = 0;
  uint64_t empty_label_count = 0;
  uint64_t empty_aria_label_count = 0;
  uint64_t unlabeled_region_count = 0;
  uint64_t signature_semantic_count = 0;

  // Images (img and svg).
  uint64_t image_count = 0;
  uint64_t image_missing_alt_count = 0;
  uint64_t image_title_only_count = 0;
  uint64_t image_semantic_conflict_count = 0;

  // Figures.
  uint64_t figure_informative_count = 0;
  uint64_t figure_alt_length_budget = 150;
  uint64_t figure_alt_over_budget_count = 0;
  uint64_t figure_max_alt_len = 0;
  double figure_caption_redundancy_threshold = 0.8;
  uint64_t figure_caption_redundancy_count = 0;
  double figure_max_caption_similarity = 0.0;
  uint64_t figure_missing_effective_text_count = 0;

  // Description lists.
  uint64_t dl_block_count = 0;
  uint64_t dl_fragmentation_count = 0;
  uint64_t dl_group_consistency_count = 0;

  // Roles and states.
  uint64_t redundant_role_native_count = 0;
  uint64_t redundant_state_native_count = 0;

  // Forms.
  uint64_t form_control_count = 0;
  uint64_t unlabeled_form_control_count = 0;
  uint64_t invalid_form_control_count = 0;
  uint64_t unidentified_error_form_control_count = 0;

  // Focus and links.
  uint64_t tabindex_attr_count = 0;
  uint64_t positive_tabindex_count = 0;
  uint64_t invalid_tabindex_count = 0;
  uint64_t link_count = 0;
  uint64_t unnamed_link_count = 0;
  uint64_t generic_link_text_count = 0;
  uint64_t custom_click_handler_count = 0;
  uint64_t pointer_only_click_handler_count = 0;

  // Active content.
  uint64_t script_element_count = 0;
  uint64_t embedded_active_content_count = 0;
  uint64_t autoplay_media_count = 0;
  uint64_t blink_marquee_count = 0;
  uint64_t inline_event_handler_attr_count = 0;
  uint64_t meta_refresh_count = 0;

  // Tables and stylesheets.
  std::vector<DomTableFacts> tables;         // one per table, document order
  std::vector<std::string> stylesheet_hrefs;  // trimmed, non-empty, document order
  bool css_linked = false;
};

// Collects the facts of an HTML text. Never fails: malformed markup is
// repaired by the parser.
A11yDomFacts collect_a11y_dom_facts(std::string_view html);

// The text without leading and trailing Unicode White_Space.
std::string_view trim_text(std::string_view text);
// The White_Space-separated words of a text joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// Trimmed and ASCII-lowercased: "1", "on", "yes" or "true".
bool is_aria_true(std::string_view value);
// Trimmed and ASCII-lowercased: anything but "", "0", "no", "off", "false".
bool is_aria_invalid_value(std::string_view value);
// The trimmed value as a decimal int32 with an optional single sign.
std::optional<int32_t> parse_tabindex(std::string_view value);
// Trimmed: non-empty ASCII letters, digits and "-", not starting or ending
// with "-".
bool is_valid_lang_tag(std::string_view value);
// The distinct runs of ASCII letters and digits of the text after full
// Unicode lower-casing, in byte order.
std::vector<std::string> alnum_word_set(std::string_view text);
// Jaccard index of the two word sets; 0 when either is empty.
double alt_caption_similarity(std::string_view a, std::string_view b);

}  // namespace miraloten::a11y
