/*
 * Turns counted facts about an HTML document into an ordered list of accessibility findings. A
 * table-driven rule passes its conditions to first_of, which yields a row number, and push_rule
 * copies that row's wording and looks up the evidence names in the facts. The rules for language,
 * title, main element and identifiers build their findings in code, because their messages quote
 * values of the document. run_a11y_audit collects the facts and hands them to
 * run_a11y_audit_on_facts, which scans the body text once, pushes the findings and moves the facts
 * into the result as its last step.
 */
#include "a11y/audit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>

#include "core/text_tools.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::a11y {

namespace {

// Declared here because body_text_signals calls it before its definition further down. The
// argument must already be lowered in ASCII, as the phrases it looks for are in lower case and are
// compared byte by byte.
std::vector<std::string_view> sensory_phrase_hits_in_lowered(std::string_view lowered);

// One outcome of a rule: everything of its finding but the id and evidence.
struct RuleOutcome {
  // Five views of one type, filled by position in the tables below: two swapped columns would
  // still compile. They refer to string literals, and push_rule copies them into owned strings.
  std::string_view applicability, verdict, severity, confidence, message;
};

// A rule: its id, how it is verified, where its finding comes from, its
// outcomes and the facts its evidence reports (by field name).
struct RuleSpec {
  std::string_view id;
  std::string_view verification_mode;
  // The row order is a contract with the call in run_a11y_audit_on_facts: row i belongs to
  // condition i given to first_of, and the last row is what remains when no condition holds.
  std::span<const RuleOutcome> outcomes;
  // Names are resolved at run time by evidence_value and reported in this order.
  std::span<const std::string_view> evidence;
  // Outcome index whose finding carries no evidence (the not-applicable one
  // of some rules); -1 for none.
  int bare_outcome = -1;
  // Defaults for rules that run on the emitted HTML; kNonInterferenceRule replaces both.
  std::string_view stage = "post-emit";
  std::string_view source = "miraloten";
};

// The unsigned counts of the facts by field name, for evidence.
struct FactCount {
  std::string_view name;
  // A pointer to member, so one loop can read whichever count a name asks for. Just uint64_t
  // fields fit; the floating-point facts have branches of their own in evidence_value.
  uint64_t A11yDomFacts::*field;
};
// Searched from the top by name. The text is the key that the evidence tables use and that appears
// in the report, so renaming a member leaves it alone, while changing the text here without the
// evidence table makes that value come out empty.
constexpr FactCount kFactCounts[] = {
    {"main_count", &A11yDomFacts::main_count},
    {"part_lang_attr_count", &A11yDomFacts::part_lang_attr_count},
    {"invalid_part_lang_attr_count", &A11yDomFacts::invalid_part_lang_attr_count},
    {"empty_heading_count", &A11yDomFacts::empty_heading_count},
    {"empty_label_count", &A11yDomFacts::empty_label_count},
    {"empty_aria_label_count", &A11yDomFacts::empty_aria_label_count},
    {"unlabeled_region_count", &A11yDomFacts::unlabeled_region_count},
    {"signature_semantic_count", &A11yDomFacts::signature_semantic_count},
    {"image_count", &A11yDomFacts::image_count},
    {"image_missing_alt_count", &A11yDomFacts::image_missing_alt_count},
    {"image_title_only_count", &A11yDomFacts::image_title_only_count},
    {"image_semantic_conflict_count", &A11yDomFacts::image_semantic_conflict_count},
    {"figure_informative_count", &A11yDomFacts::figure_informative_count},
    {"figure_alt_length_budget", &A11yDomFacts::figure_alt_length_budget},
    {"figure_alt_over_budget_count", &A11yDomFacts::figure_alt_over_budget_count},
    {"figure_max_alt_len", &A11yDomFacts::figure_max_alt_len},
    {"figure_caption_redundancy_count", &A11yDomFacts::figure_caption_redundancy_count},
    {"figure_missing_effective_text_count", &A11yDomFacts::figure_missing_effective_text_count},
    {"dl_block_count", &A11yDomFacts::dl_block_count},
    {"dl_fragmentation_count", &A11yDomFacts::dl_fragmentation_count},
    {"dl_group_consistency_count", &A11yDomFacts::dl_group_consistency_count},
    {"redundant_role_native_count", &A11yDomFacts::redundant_role_native_count},
    {"redundant_state_native_count", &A11yDomFacts::redundant_state_native_count},
    {"form_control_count", &A11yDomFacts::form_control_count},
    {"unlabeled_form_control_count", &A11yDomFacts::unlabeled_form_control_count},
    {"invalid_form_control_count", &A11yDomFacts::invalid_form_control_count},
    {"unidentified_error_form_control_count", &A11yDomFacts::unidentified_error_form_control_count},
    {"tabindex_attr_count", &A11yDomFacts::tabindex_attr_count},
    {"positive_tabindex_count", &A11yDomFacts::positive_tabindex_count},
    {"invalid_tabindex_count", &A11yDomFacts::invalid_tabindex_count},
    {"link_count", &A11yDomFacts::link_count},
    {"unnamed_link_count", &A11yDomFacts::unnamed_link_count},
    {"generic_link_text_count", &A11yDomFacts::generic_link_text_count},
    {"custom_click_handler_count", &A11yDomFacts::custom_click_handler_count},
    {"pointer_only_click_handler_count", &A11yDomFacts::pointer_only_click_handler_count},
    {"script_element_count", &A11yDomFacts::script_element_count},
    {"embedded_active_content_count", &A11yDomFacts::embedded_active_content_count},
    {"autoplay_media_count", &A11yDomFacts::autoplay_media_count},
    {"blink_marquee_count", &A11yDomFacts::blink_marquee_count},
    {"inline_event_handler_attr_count", &A11yDomFacts::inline_event_handler_attr_count},
    {"meta_refresh_count", &A11yDomFacts::meta_refresh_count},
};

// What the rules read of the body text, computed once per run.
struct BodyTextSignals {
  // The views point into the constant phrase list and not into the body text, so they stay valid
  // after the lowered copy is gone.
  std::vector<std::string_view> sensory_hits;
  // Feeds both the choice of row and the evidence of the signature rule.
  bool signature_cue = false;
};

// One lowered copy serves both searches. The words are found as substrings in any ASCII letter
// case, so "Signatures" sets the cue as well.
BodyTextSignals body_text_signals(const A11yDomFacts& facts) {
  BodyTextSignals out;
  std::string lowered = core::fold_ascii_lower(facts.body_text);
  out.sensory_hits = sensory_phrase_hits_in_lowered(lowered);
  out.signature_cue = lowered.find("signature") != std::string::npos || lowered.find("signed") != std::string::npos;
  return out;
}

// Tries the plain counts first, then the names whose value is computed or is no integer.
// Everything is returned as text, because evidence is stored as pairs of strings.
std::string evidence_value(const A11yDomFacts& facts, const BodyTextSignals& body, std::string_view key) {
  for (const FactCount& c : kFactCounts)
    if (c.name == key) return std::to_string(facts.*c.field);
  // Not stored in the facts but added up here: 2 form controls and 3 links give "5". The
  // focus-order rule tests the same sum for zero.
  if (key == "interactive_focus_target_count") return std::to_string(facts.form_control_count + facts.link_count);
  // The threshold is a setting, so it is shown with no padding, as in "0.8". The measured
  // similarity in the next branch is rounded to three decimals: 0.91666 becomes "0.917".
  if (key == "figure_caption_redundancy_threshold") return shortest_double_text(facts.figure_caption_redundancy_threshold);
  if (key == "figure_max_caption_similarity") return fixed_decimal_text(facts.figure_max_caption_similarity, 3);
  if (key == "sensory_phrase_hit_count") return std::to_string(body.sensory_hits.size());
  if (key == "sensory_phrase_hits") {
    std::string joined;
    // The separator goes before a hit unless the text is still empty, so none trails: two hits
    // give "see above|left side", and no hits give an empty string.
    for (std::string_view hit : body.sensory_hits) {
      if (!joined.empty()) joined.push_back('|');
      joined.append(hit);
    }
    return joined;
  }
  if (key == "signature_cue_text_present") return body.signature_cue ? "true" : "false";
  // An unknown name yields an empty value and no error, so the finding still lists the key. A
  // misspelled evidence name shows up only this way.
  return std::string();
}

// Appends one finding for the chosen row. The caller must pass an index inside the rule's
// outcomes; it is not checked here, and first_of meets this when the table has one row more than
// there are conditions.
void push_rule(std::vector<A11yFinding>& out, const RuleSpec& rule, size_t outcome, const A11yDomFacts& facts,
               const BodyTextSignals& body) {
  const RuleOutcome& o = rule.outcomes[outcome];
  // Filled by position, so the order must follow the fields of A11yFinding. The views become owned
  // strings here, and the last braces leave the evidence list empty for the step below.
  A11yFinding f{std::string(rule.id),         std::string(o.applicability), std::string(rule.verification_mode),
                std::string(o.verdict),       std::string(o.severity),      std::string(o.confidence),
                std::string(rule.stage),      std::string(rule.source),     std::string(o.message),
                {}};
  // The cast to int lets the default of -1 match no row; compared as size_t, -1 would turn into a
  // huge number. A bare row leaves the evidence list empty, while other rows get one record, even
  // if its counts are all "0".
  if (int(outcome) != rule.bare_outcome) {
    A11yEvidence e;
    for (std::string_view key : rule.evidence) e.values.emplace_back(std::string(key), evidence_value(facts, body, key));
    f.evidence.push_back(std::move(e));
  }
  out.push_back(std::move(f));
}

// Values of the applicability column. The verdict column is written out separately in the rows and
// need not agree with it, as the last signature row shows.
constexpr std::string_view A = "applicable", NA = "not_applicable";

// ---- rule tables, in rule order ----

constexpr RuleOutcome kPartsLang[] = {
    {NA, "not_applicable", "low", "high",
     "No inline lang declarations on descendant elements detected; language-of-parts rule not applicable for this "
     "document."},
    {A, "fail", "medium", "high", "Invalid or empty inline language-of-parts declarations detected."},
    {A, "pass", "low", "high", "Inline language-of-parts declarations are syntactically valid."},
};
// With no inline lang attributes the finding still carries this evidence, with "0" for both, since
// the rule names no bare row.
constexpr std::string_view kPartsLangEvidence[] = {"part_lang_attr_count", "invalid_part_lang_attr_count"};

// There is no not-applicable row: a document without headings or labels reaches the last row and
// passes. An empty name outranks an unlabeled region, so one empty label and two unlabeled regions
// give "fail".
constexpr RuleOutcome kHeadingsLabels[] = {
    {A, "fail", "high", "high", "Empty heading/label naming signals detected."},
    {A, "warn", "medium", "high", "Headings/labels are non-empty, but some region landmarks are unlabeled."},
    {A, "pass", "medium", "medium", "No empty headings/labels or unlabeled regions detected."},
};
constexpr std::string_view kHeadingsLabelsEvidence[] = {"empty_heading_count", "empty_label_count",
                                                        "empty_aria_label_count", "unlabeled_region_count"};

// Four rows for three conditions. Missing alternatives and semantic conflicts share the failing
// row, and they win over images that have just a title.
constexpr RuleOutcome kImages[] = {
    {NA, "not_applicable", "low", "high",
     "No img/svg elements detected; non-text-content image rule not applicable."},
    {A, "fail", "high", "high", "Image text alternative errors detected."},
    {A, "warn", "medium", "high", "Some images rely on title without alt/ARIA text alternatives."},
    {A, "pass", "medium", "high", "Image text alternatives/decorative semantics look consistent."},
};
constexpr std::string_view kImagesEvidence[] = {"image_count", "image_missing_alt_count", "image_title_only_count",
                                                "image_semantic_conflict_count"};

// This table and the two after it start with the row for documents without informative figures,
// chosen by the same test in all three.
constexpr RuleOutcome kFigureBudget[] = {
    {NA, "not_applicable", "low", "high",
     "No informative figures detected; figure alt-length budget rule not applicable."},
    {A, "warn", "medium", "high", "Figure alternative text exceeds recommended length budget."},
    {A, "pass", "medium", "high", "Informative figure alternative text lengths are within the recommended budget."},
};
// Reports the limit next to the measured values, so a reader can see how far the longest text is
// from it.
constexpr std::string_view kFigureBudgetEvidence[] = {"figure_informative_count", "figure_alt_length_budget",
                                                      "figure_alt_over_budget_count", "figure_max_alt_len"};

constexpr RuleOutcome kFigureRedundancy[] = {
    {NA, "not_applicable", "low", "high",
     "No informative figures detected; figure caption-redundancy rule not applicable."},
    {A, "warn", "medium", "high",
     "Figure alt and figcaption content appear near-duplicate; announce-once optimization recommended."},
    {A, "pass", "medium", "high", "Figure alt and figcaption content are sufficiently distinct."},
};
// The threshold and the similarity are not in kFactCounts; evidence_value formats them in separate
// branches.
constexpr std::string_view kFigureRedundancyEvidence[] = {
    "figure_informative_count", "figure_caption_redundancy_threshold", "figure_caption_redundancy_count",
    "figure_max_caption_similarity"};

// Missing text is a failure of high severity, whereas the length and redundancy tables above go no
// further than a warning.
constexpr RuleOutcome kFigureText[] = {
    {NA, "not_applicable", "low", "high",
     "No informative figures detected; missing-effective-figure-text rule not applicable."},
    {A, "fail", "high", "high", "Informative figure(s) missing effective text alternatives (alt/ARIA/caption)."},
    {A, "pass", "high", "high", "Informative figures expose effective text alternatives (alt/ARIA/caption)."},
};
constexpr std::string_view kFigureTextEvidence[] = {"figure_informative_count", "figure_missing_effective_text_count"};

// With one condition, row 0 is the warning and row 1 the rest. A document without description
// lists therefore passes, with "0" as its block count.
constexpr RuleOutcome kDlFragmentation[] = {
    {A, "warn", "medium", "high",
     "Adjacent description-list siblings detected; consolidate into a single logical list where possible."},
    {A, "pass", "medium", "high", "No adjacent description-list fragmentation detected."},
};
constexpr std::string_view kDlFragmentationEvidence[] = {"dl_block_count", "dl_fragmentation_count"};

// Same shape as the table above; the two rules share the block count in their evidence but are
// decided by different counters.
constexpr RuleOutcome kDlGroups[] = {
    {A, "warn", "medium", "high",
     "Repeated tiny description-list groups detected with similar structure; unify group semantics."},
    {A, "pass", "medium", "high", "Description-list grouping consistency looks stable."},
};
constexpr std::string_view kDlGroupsEvidence[] = {"dl_block_count", "dl_group_consistency_count"};

// Row 0 is pushed without evidence, as kFormLabelsRule names it as its bare row.
constexpr RuleOutcome kFormLabels[] = {
    {NA, "not_applicable", "low", "high", "No form controls detected; labels/instructions rule not applicable."},
    {A, "fail", "high", "medium", "Unlabeled form controls detected."},
    {A, "pass", "medium", "medium", "Detected form controls have label/ARIA naming signals."},
};
constexpr std::string_view kFormLabelsEvidence[] = {"form_control_count", "unlabeled_form_control_count"};

// Depends on the invalid controls and not on all of them: a form with five controls, none of them
// invalid, takes row 0.
constexpr RuleOutcome kFormErrors[] = {
    {NA, "not_applicable", "low", "high",
     "No invalid form controls detected; error-identification rule not applicable."},
    {A, "fail", "high", "medium",
     "Invalid form controls without associated error-identification text detected."},
    {A, "pass", "medium", "medium",
     "Invalid form controls expose associated error-identification text signals."},
};
constexpr std::string_view kFormErrorsEvidence[] = {"invalid_form_control_count",
                                                    "unidentified_error_form_control_count"};

// Rows 1 and 2 are both warnings and differ in their message. A document with positive and invalid
// tabindex values gets the message of row 1, and its evidence still shows both counts.
constexpr RuleOutcome kFocusOrder[] = {
    {NA, "not_applicable", "medium", "high",
     "No interactive links or form controls detected; focus-order seed not applicable."},
    {A, "warn", "medium", "medium",
     "Positive tabindex values detected; focus order may diverge from DOM order and requires manual review."},
    {A, "warn", "medium", "medium",
     "Invalid tabindex values detected; focus order behavior may be inconsistent and requires manual review."},
    {A, "pass", "medium", "medium",
     "No positive/invalid tabindex focus-order override signals detected for interactive content."},
};
// The first name is the sum made in evidence_value; the next two are its parts.
constexpr std::string_view kFocusOrderEvidence[] = {"interactive_focus_target_count", "link_count",
                                                    "form_control_count",             "tabindex_attr_count",
                                                    "positive_tabindex_count",        "invalid_tabindex_count"};

// A link without a name outranks one with generic text: with one of each, the verdict is "fail"
// and the evidence holds both counts.
constexpr RuleOutcome kLinks[] = {
    {NA, "not_applicable", "low", "high", "No links detected; link-purpose rule not applicable."},
    {A, "fail", "high", "medium", "Links without discernible text purpose signals detected."},
    {A, "warn", "medium", "medium", "Generic link text detected; contextual purpose may require manual review."},
    {A, "pass", "medium", "medium", "Detected links have discernible text purpose signals."},
};
constexpr std::string_view kLinksEvidence[] = {"link_count", "unnamed_link_count", "generic_link_text_count"};

constexpr RuleOutcome kSensory[] = {
    {A, "warn", "medium", "medium",
     "Potential sensory-characteristics instruction phrases detected; manual review required."},
    {A, "pass", "medium", "high", "No obvious sensory-characteristics instruction phrases detected."},
};
// Both values come from the text scan in BodyTextSignals and not from the facts. The number counts
// distinct phrases, not their occurrences.
constexpr std::string_view kSensoryEvidence[] = {"sensory_phrase_hit_count", "sensory_phrase_hits"};

// Two rows for one condition: any redundant role gives the warning, and a count of zero gives the
// pass.
constexpr RuleOutcome kRedundantRole[] = {
    {A, "warn", "medium", "certain", "Explicit roles duplicate native semantics on one or more elements."},
    {A, "pass", "medium", "certain", "No obvious redundant explicit-role/native-semantic duplication detected."},
};
constexpr std::string_view kRedundantRoleEvidence[] = {"redundant_role_native_count"};

constexpr RuleOutcome kRedundantState[] = {
    {A, "warn", "medium", "certain",
     "ARIA state/property duplicates equivalent native HTML state on one or more elements."},
    {A, "pass", "medium", "certain", "No obvious redundant ARIA state/native-state duplication detected."},
};
constexpr std::string_view kRedundantStateEvidence[] = {"redundant_state_native_count"};

// Pushed like a machine finding: a not-applicable outcome stays "applicable".
constexpr RuleOutcome kSignatures[] = {
    {A, "pass", "medium", "certain", "Signature fields include text-first semantics."},
    {A, "fail", "medium", "certain", "No text-first signature semantics detected."},
    {A, "not_applicable", "medium", "certain",
     "No signature-bearing content cues detected; signature semantics check not applicable."},
};
// The cue is reported as "true" or "false". Together with the count it explains the row: a count
// above zero gives row 0, a zero count with the cue row 1, and neither row 2.
constexpr std::string_view kSignaturesEvidence[] = {"signature_semantic_count", "signature_cue_text_present"};

constexpr RuleOutcome kNonInterference[] = {
    {A, "warn", "medium", "medium", "Potential non-interference risk signals detected; manual review required."},
    {A, "pass", "medium", "high",
     "No obvious active-content non-interference risk signals detected in emitted HTML."},
};
// These are the six counters that run_a11y_audit_on_facts adds up to decide the rule. A new risk
// counter has to be added here, in that sum and in kFactCounts.
constexpr std::string_view kNonInterferenceEvidence[] = {
    "script_element_count",          "embedded_active_content_count",   "autoplay_media_count",
    "blink_marquee_count",           "inline_event_handler_attr_count", "meta_refresh_count"};

// The fields after the evidence keep their defaults, so this rule has no bare row and the usual
// stage and source.
constexpr RuleSpec kPartsLangRule{"mq.a11y.language.parts_declared_valid_seed", "hybrid", kPartsLang,
                                  kPartsLangEvidence};
constexpr RuleSpec kHeadingsLabelsRule{"mq.a11y.headings_labels.present_nonempty", "hybrid", kHeadingsLabels,
                                       kHeadingsLabelsEvidence};
// The closing 0 makes row 0, the not-applicable one, the bare row: a document without images gets
// a finding with an empty evidence list.
constexpr RuleSpec kImagesRule{"mq.a11y.images.alt_or_decorative", "machine", kImages, kImagesEvidence, 0};
constexpr RuleSpec kFigureBudgetRule{"mq.a11y.figure.alt_length_budget_seed", "machine", kFigureBudget,
                                     kFigureBudgetEvidence};
constexpr RuleSpec kFigureRedundancyRule{"mq.a11y.figure.caption_redundancy_seed", "machine", kFigureRedundancy,
                                         kFigureRedundancyEvidence};
constexpr RuleSpec kFigureTextRule{"mq.a11y.figure.missing_effective_text_seed", "machine", kFigureText,
                                   kFigureTextEvidence};
constexpr RuleSpec kDlFragmentationRule{"mq.a11y.dl.fragmentation_seed", "machine", kDlFragmentation,
                                        kDlFragmentationEvidence};
constexpr RuleSpec kDlGroupsRule{"mq.a11y.dl.group_consistency_seed", "machine", kDlGroups, kDlGroupsEvidence};
// Row 0 is bare here too, as for the form error and link rules below; the focus-order rule between
// them keeps its evidence in row 0.
constexpr RuleSpec kFormLabelsRule{"mq.a11y.forms.labels_or_instructions_present", "hybrid", kFormLabels,
                                   kFormLabelsEvidence, 0};
constexpr RuleSpec kFormErrorsRule{"mq.a11y.forms.error_identification_present", "hybrid", kFormErrors,
                                   kFormErrorsEvidence, 0};
constexpr RuleSpec kFocusOrderRule{"mq.a11y.focus.order_seed", "hybrid", kFocusOrder, kFocusOrderEvidence};
constexpr RuleSpec kLinksRule{"mq.a11y.links.purpose_in_context", "hybrid", kLinks, kLinksEvidence, 0};
constexpr RuleSpec kSensoryRule{"mq.a11y.instructions.sensory_characteristics_seed", "hybrid", kSensory,
                                kSensoryEvidence};
constexpr RuleSpec kRedundantRoleRule{"mq.a11y.aria.redundant_role_native_seed", "machine", kRedundantRole,
                                      kRedundantRoleEvidence};
constexpr RuleSpec kRedundantStateRule{"mq.a11y.aria.redundant_state_native_seed", "machine", kRedundantState,
                                       kRedundantStateEvidence};
// No bare row, so even the "not_applicable" verdict carries its count and cue.
constexpr RuleSpec kSignaturesRule{"mq.a11y.signatures.text_semantics_present", "machine", kSignatures,
                                   kSignaturesEvidence};
// The -1 repeats the default only because the stage and source come after it and the fields are
// filled by position.
constexpr RuleSpec kNonInterferenceRule{"mq.a11y.claim.non_interference_seed", "hybrid", kNonInterference,
                                        kNonInterferenceEvidence, -1, "adapter", "adapter"};

// First index whose condition holds; the last outcome is the fallback.
size_t first_of(std::initializer_list<bool> conditions) {
  // The caller has evaluated all conditions before this runs, so a later one must not rely on an
  // earlier one being false.
  size_t i = 0;
  for (bool c : conditions) {
    if (c) return i;
    ++i;
  }
  // No condition held, so the result is their number: {false, true} gives 1, {false, false} gives
  // 2. The outcome table therefore needs exactly one row more than there are conditions.
  return i;
}

// Only ASCII letters are compared without regard to case. The sizes are compared first, so texts
// of different length are refused without making the two lowered copies.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::fold_ascii_lower(a) == core::fold_ascii_lower(b);
}

// Evidence values are plain strings, so a missing value and an empty one look the same there; the
// failure kind reported beside them separates the cases.
std::string text_or_empty(const std::optional<std::string>& t) { return t ? *t : std::string(); }

// The tests run from worst to best: no attribute, a malformed tag, then the comparison with the
// metadata. Without an expected language a valid tag passes. The comparison is exact, so "en-us"
// in the document against "en-US" in the metadata is a mismatch.
void document_language_rule(std::vector<A11yFinding>& out, const A11yDomFacts& facts,
                            const std::optional<std::string>& expected) {
  // Starts as a failure, and just the matching branch changes it, so the other three need to set
  // no more than the kind and the message.
  std::string_view verdict = "fail", kind;
  std::string message;
  const std::optional<std::string>& lang = facts.observed_lang;
  if (!lang) {
    kind = "missing";
    message = "HTML lang attribute is missing.";
  } else if (!is_valid_lang_tag(*lang)) {
    kind = "invalid";
    message = "HTML lang attribute is present but invalid.";
  } else if (!expected || *expected == *lang) {
    verdict = "pass", kind = "none";
    message = "HTML lang attribute is present and valid.";
  } else {
    kind = "metadata_mismatch";
    // Both optionals hold a value here, because the earlier branches have taken the cases where
    // either is empty; the dereferences depend on that order.
    message = "HTML lang attribute is present and valid in the emitted DOM, but engine metadata persistence "
              "mismatched (observed DOM=" + *lang + ", expected metadata=" + *expected + ").";
  }
  A11yEvidence e;
  e.selector = "html";
  // The observed value is given under two keys, "lang" and "observed_lang", so a reader of either
  // finds it.
  e.values = {{"lang", text_or_empty(lang)},
              {"observed_lang", text_or_empty(lang)},
              {"expected_document_lang", text_or_empty(expected)},
              {"failure_kind", std::string(kind)}};
  std::vector<A11yEvidence> evidence;
  evidence.push_back(std::move(e));
  push_machine_finding(out, "mq.a11y.html.lang_present_valid", verdict, "high", std::move(message),
                       std::move(evidence));
}

// Built like the language rule, but the title is a plain string, so an absent title and an empty
// one are treated alike.
void document_title_rule(std::vector<A11yFinding>& out, const A11yDomFacts& facts,
                         const std::optional<std::string>& expected) {
  std::string_view verdict = "fail", kind;
  std::string message;
  const std::string& title = facts.observed_title;
  // Trimming is used for the emptiness test alone. The comparison below takes the title as it
  // stands, so " Report " against "Report" in the metadata is a mismatch.
  if (trim_text(title).empty()) {
    kind = "missing";
    message = "Document title is missing or empty.";
  } else if (!expected || *expected == title) {
    verdict = "pass", kind = "none";
    message = "Document title is present and non-empty.";
  } else {
    kind = "metadata_mismatch";
    message = "Document title is present in the emitted DOM, but engine metadata persistence mismatched (observed "
              "DOM=" + title + ", expected metadata=" + *expected + ").";
  }
  A11yEvidence e;
  e.selector = "head > title";
  e.values = {{"title", title},
              {"observed_title", title},
              {"expected_document_title", text_or_empty(expected)},
              {"failure_kind", std::string(kind)}};
  std::vector<A11yEvidence> evidence;
  evidence.push_back(std::move(e));
  push_machine_finding(out, "mq.a11y.html.title_present_nonempty", verdict, "high", std::move(message),
                       std::move(evidence));
}

// Exactly one is required: zero and two both fail, and the message gives the number found.
void single_main_rule(std::vector<A11yFinding>& out, const A11yDomFacts& facts) {
  bool one = facts.main_count == 1;
  std::vector<A11yEvidence> evidence(1);
  evidence[0].selector = "main";
  evidence[0].values = {{"count", std::to_string(facts.main_count)}};
  push_machine_finding(out, "mq.a11y.structure.single_main", one ? "pass" : "fail", "medium",
                       one ? std::string("Single primary content root detected.")
                           : "Expected exactly one <main>; found " + std::to_string(facts.main_count) + ".",
                       std::move(evidence));
}

// Each of the two checks gives one finding per problem, or a single pass if there is none. Three
// duplicate ids and no broken reference thus make four findings.
void identifier_rules(std::vector<A11yFinding>& out, const A11yDomFacts& facts) {
  constexpr std::string_view kDuplicate = "mq.a11y.ids.duplicate_id", kReference = "mq.a11y.aria.reference_target_exists";
  for (const std::string& id : facts.duplicate_ids) {
    // Made anew in each turn, as it is moved into the finding.
    std::vector<A11yEvidence> evidence(1);
    evidence[0].values = {{"id", id}};
    push_machine_finding(out, kDuplicate, "fail", "critical", "Duplicate id " + quote_audit_text(id) + " detected.",
                         std::move(evidence));
  }
  if (facts.duplicate_ids.empty()) push_machine_finding(out, kDuplicate, "pass", "critical", "No duplicate IDs detected.", {});
  for (const IdRefIssue& issue : facts.missing_idrefs) {
    std::vector<A11yEvidence> evidence(1);
    // The attribute and the target are kept apart in the evidence, while the message joins them
    // and quotes only the target id.
    evidence[0].values = {{"attr", issue.attr}, {"target_id", issue.target_id}};
    push_machine_finding(out, kReference, "fail", "critical",
                         issue.attr + " references missing id " + quote_audit_text(issue.target_id) + ".",
                         std::move(evidence));
  }
  if (facts.missing_idrefs.empty())
    push_machine_finding(out, kReference, "pass", "critical", "No broken ARIA ID references detected.", {});
}

}  // namespace

namespace {

// The hits come in the order of the list and not of the text, and a phrase is reported once
// however often it occurs. Phrases may overlap: "on the left side" matches both "on the left" and
// "left side" and counts as two.
std::vector<std::string_view> sensory_phrase_hits_in_lowered(std::string_view lowered) {
  static constexpr std::string_view kPhrases[] = {
      "see above",    "see below",    "shown above", "shown below",     "on the left",
      "on the right", "left side",    "right side",  "top of the page", "bottom of the page",
      "red button",   "green button", "blue button"};
  std::vector<std::string_view> hits;
  for (std::string_view p : kPhrases)
    if (lowered.find(p) != std::string_view::npos) hits.push_back(p);
  return hits;
}

}  // namespace

std::vector<std::string_view> sensory_phrase_hits(std::string_view body_text) {
  // The lowered string is a temporary that ends with this statement. The result remains usable
  // because its views refer to the static phrase list.
  return sensory_phrase_hits_in_lowered(core::fold_ascii_lower(body_text));
}

std::string quote_audit_text(std::string_view text) {
  // Besides the controls: separators other than the space, format, private
  // use and noncharacters, and the marks that extend a grapheme.
  return core::quote_debug_text(text, [](char32_t c) {
    // Must come first: the space is itself Unicode white space, and the next test would pick it.
    if (c == 0x20) return false;
    if (core::is_unicode_white_space(c) || c == 0x2028 || c == 0x2029) return true;
    // The private use area of the basic plane, and everything from U+F0000 up, which covers the
    // two private use planes.
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;
    // The mask drops the plane and the lowest bit, so the last two code points of any plane match:
    // 0x1FFFE and 0x1FFFF both give 0xFFFE. The range before it holds the remaining noncharacters.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
    // The emoji skin tone modifiers and the halfwidth katakana voicing marks. They extend the
    // character before them, but Unicode does not class them as marks or format characters, so the
    // call below cannot be relied on for them.
    if ((c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFF9E || c == 0xFF9F) return true;
    return font::is_mark_or_format(c);
  });
}

std::string fixed_decimal_text(double value, int decimals) {
  // NaN and the infinities have no decimal form, so they are written as zero, "0.000" with three
  // decimals.
  if (!std::isfinite(value)) value = 0.0;
  // The largest double has 309 digits before the point, so with a sign, the point and three
  // decimals it takes 314 characters. With a much larger `decimals`, snprintf would cut the text
  // to the buffer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string shortest_double_text(double value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 0.1
  // gives "0.1" and not a long row of digits. It does not depend on the locale. A failure would
  // give an empty string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  return text;
}

A11yAuditResult run_a11y_audit(const markup::DocumentMetadata& metadata, std::string_view html,
                               std::string_view profile) {
  // The metadata serves only as the expected language and title; the findings rest on what is
  // collected from the HTML.
  return run_a11y_audit_on_facts(metadata, collect_a11y_dom_facts(html), profile);
}

// Takes the facts by value because they end up in the result; a caller that has already collected
// them can pass them in with std::move. The order of the calls below is the order of the findings.
A11yAuditResult run_a11y_audit_on_facts(const markup::DocumentMetadata& metadata, A11yDomFacts facts,
                                        std::string_view profile) {
  A11yAuditResult result;
  result.profile = std::string(profile);
  std::vector<A11yFinding>& out = result.findings;
  // Enough for all findings without growing: with no identifier problems there are at most 22, and
  // each duplicate id or missing reference adds no more than one.
  out.reserve(24 + facts.duplicate_ids.size() + facts.missing_idrefs.size());
  // A second name for the parameter and not a copy, so it must not be read after the move at the
  // end.
  const A11yDomFacts& f = facts;
  const BodyTextSignals body = body_text_signals(f);

  document_language_rule(out, f, metadata.lang);
  push_rule(out, kPartsLangRule,
            first_of({f.part_lang_attr_count == 0, f.invalid_part_lang_attr_count > 0}), f, body);
  document_title_rule(out, f, metadata.title);
  single_main_rule(out, f);
  // The three kinds of empty name are judged together: 1 heading, 0 labels and 2 ARIA labels make
  // 3 and fail, and the evidence still lists them one by one.
  uint64_t empty_names = f.empty_heading_count + f.empty_label_count + f.empty_aria_label_count;
  push_rule(out, kHeadingsLabelsRule, first_of({empty_names > 0, f.unlabeled_region_count > 0}), f, body);

  // An example of the row choice: four images, one with just a title and no other problem, give
  // {false, false, true}, so row 2, the warning.
  push_rule(out, kImagesRule,
            first_of({f.image_count == 0, f.image_missing_alt_count > 0 || f.image_semantic_conflict_count > 0,
                      f.image_title_only_count > 0}),
            f, body);
  // Shared by the three figure rules, so that they agree on when figures are absent.
  bool no_figures = f.figure_informative_count == 0;
  push_rule(out, kFigureBudgetRule, first_of({no_figures, f.figure_alt_over_budget_count > 0}), f, body);
  push_rule(out, kFigureRedundancyRule, first_of({no_figures, f.figure_caption_redundancy_count > 0}), f, body);
  push_rule(out, kFigureTextRule, first_of({no_figures, f.figure_missing_effective_text_count > 0}), f, body);
  push_rule(out, kDlFragmentationRule, first_of({f.dl_fragmentation_count > 0}), f, body);
  push_rule(out, kDlGroupsRule, first_of({f.dl_group_consistency_count > 0}), f, body);

  push_rule(out, kFormLabelsRule, first_of({f.form_control_count == 0, f.unlabeled_form_control_count > 0}), f, body);
  push_rule(out, kFormErrorsRule,
            first_of({f.invalid_form_control_count == 0, f.unidentified_error_form_control_count > 0}), f, body);
  push_rule(out, kFocusOrderRule,
            first_of({f.form_control_count + f.link_count == 0, f.positive_tabindex_count > 0,
                      f.invalid_tabindex_count > 0}),
            f, body);
  push_rule(out, kLinksRule,
            first_of({f.link_count == 0, f.unnamed_link_count > 0, f.generic_link_text_count > 0}), f, body);
  push_rule(out, kSensoryRule, first_of({!body.sensory_hits.empty()}), f, body);

  identifier_rules(out, f);
  push_rule(out, kRedundantRoleRule, first_of({f.redundant_role_native_count > 0}), f, body);
  push_rule(out, kRedundantStateRule, first_of({f.redundant_state_native_count > 0}), f, body);
  // Only these two profiles, in any ASCII letter case, get a signature finding. For other profiles
  // the rule is left out altogether, not reported as not applicable, so the number of findings
  // depends on the profile.
  if (ascii_equal_nocase(profile, "transactional") || ascii_equal_nocase(profile, "cav"))
    push_rule(out, kSignaturesRule, first_of({f.signature_semantic_count > 0, body.signature_cue}), f, body);
  // One occurrence of any of these is enough for the warning: 2 scripts and 1 meta refresh make 3
  // and take row 0, as a single script would.
  uint64_t risks = f.script_element_count + f.embedded_active_content_count + f.autoplay_media_count +
                   f.blink_marquee_count + f.inline_event_handler_attr_count + f.meta_refresh_count;
  push_rule(out, kNonInterferenceRule, first_of({risks > 0}), f, body);

  // Comes last because the rules read the facts through `f` until here. The findings hold their
  // own strings, so the move does not affect them.
  result.facts = std::move(facts);
  return result;
}

}  // namespace miraloten::a11y
