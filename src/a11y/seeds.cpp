/*
 * Turns the facts gathered by the audit and the caller's claim-evidence flags into a fixed
 * sequence of adapter findings, each a conservative verdict on a criterion that markup alone
 * cannot settle. evaluate_adapter_seeds is the entry point. It calls one builder per seed, some
 * driven by the tables here and some written out by hand, and each builder gathers its evidence
 * rows, picks a state and finishes through seed_finding. Flags are looked up by section and key
 * text through claim_flag, so the names in the tables must match the flag list exactly. Two seeds
 * also read files, the stylesheet and the optional render preview, and a failed read changes the
 * finding instead of stopping the run.
 */
#include "a11y/seeds.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "a11y/visual_audits.h"
#include "core/text_tools.h"

namespace miraloten::a11y {

namespace {

constexpr std::string_view kApplicable = "applicable", kNotApplicable = "not_applicable";

// Booleans enter the evidence as text because evidence rows are pairs of strings, like the counts
// that go through std::to_string.
std::string_view flag_text(bool b) { return b ? "true" : "false"; }

// Shared constructor of the seeds' findings. The views are copied into owned strings, while the
// message and the evidence rows are moved in, so a caller must be finished with its values before
// the call. The stage falls back to "adapter"; the contrast seed passes "post-render" because its
// input exists only after rendering.
A11yFinding seed_finding(std::string_view rule_id, std::string_view applicability, std::string_view verdict,
                         std::string_view severity, std::string_view confidence, std::string message,
                         EvidenceValues values, std::string_view stage = "adapter") {
  // The initialiser is positional: rule id, applicability, the fixed "hybrid", verdict, severity,
  // confidence, stage, the fixed "adapter", message, then an empty evidence list. Several
  // neighbours are plain strings, so swapping two of them would still compile and silently
  // mislabel the finding.
  A11yFinding f{std::string(rule_id),  std::string(applicability), "hybrid", std::string(verdict),
                std::string(severity), std::string(confidence),    std::string(stage), "adapter",
                std::move(message),    {}};
  // All rows of a seed go into a single evidence record, in the order the builder added them; the
  // record's second member stays unset.
  f.evidence.push_back(A11yEvidence{std::move(values), std::nullopt});
  return f;
}

// The three states of a seed with recorded evidence: not applicable, manual
// evidence missing, evidence recorded.
struct ThreeMessages {
  std::string_view not_applicable, incomplete, recorded;
};

// Picks the state for the seeds that follow the common pattern. The gate is tested first, so
// evidence recorded for something that is out of scope still gives "not_applicable". Confidence
// follows the state: high when not applicable, low while evidence is missing, medium once it is
// recorded. The same rows are attached in each state, which lets a reader see why it was chosen.
A11yFinding three_state(std::string_view rule_id, bool gate, bool recorded, const ThreeMessages& m,
                        EvidenceValues values) {
  if (!gate) return seed_finding(rule_id, kNotApplicable, "not_applicable", "medium", "high", std::string(m.not_applicable), std::move(values));
  // Missing evidence asks for manual work and is not a failure: gate true with recorded false
  // gives "manual_needed", since nothing here has shown the content to be wrong.
  if (!recorded) return seed_finding(rule_id, kApplicable, "manual_needed", "medium", "low", std::string(m.incomplete), std::move(values));
  return seed_finding(rule_id, kApplicable, "pass", "medium", "medium", std::string(m.recorded), std::move(values));
}

// ---- scope-declared seeds ----

enum class Extra : uint8_t {
  // Must stay the first enumerator. The tables leave unused slots of the extras array unset, which
  // zero-initialises them, and zero has to mean "no extra row". For example {Extra::Links,
  // Extra::FormControls} leaves the third slot as None.
  None,
  MetaRefresh,
  Autoplay,
  BlinkMarquee,
  PauseStopHideSignals,
  FlashSignals,
  Links,
  FormControls,
  Images,
  ImageTitleOnly,
  Tables,
  BodyTextChars,
};

// One table row for a seed whose applicability is declared by the caller and not detected in the
// page. evaluate_adapter_seeds addresses the table by position, taking rows 0 and 1 before the
// on-input and on-focus seeds and the rest after them, so inserting or moving a row near the top
// changes the order of the output.
struct ScopeSeedRule {
  std::string_view rule_id;
  // Prefix of the three flag names, completed with "_scope_declared", "_assessed" and
  // "_basis_recorded"; the same strings become evidence keys. A stem that does not match the flag
  // list raises no error: its flags read as false and the seed stays not applicable.
  std::string_view stem;
  // Up to three extra count rows, emitted in slot order after the flags. They inform the reader
  // and have no influence on the verdict.
  std::array<Extra, 3> extras;
  ThreeMessages messages;
};

// Maps an extra to its evidence key and the count taken from the page facts. None yields a pair of
// empty strings, which scope_seed avoids by skipping that value before the call.
std::pair<std::string, std::string> extra_pair(Extra e, const A11yDomFacts& f) {
  auto count = [](std::string_view key, uint64_t n) { return std::make_pair(std::string(key), std::to_string(n)); };
  switch (e) {
    case Extra::None: break;
    case Extra::MetaRefresh: return count("meta_refresh_count", f.meta_refresh_count);
    case Extra::Autoplay: return count("autoplay_media_count", f.autoplay_media_count);
    case Extra::BlinkMarquee: return count("blink_marquee_count", f.blink_marquee_count);
    case Extra::PauseStopHideSignals:
      // A derived total, not a separate fact: 2 autoplay media and 1 blink or marquee element give
      // 3. The table rows that use it list both parts first, so the sum can be checked from the
      // evidence.
      return count("pause_stop_hide_signal_count", f.autoplay_media_count + f.blink_marquee_count);
    case Extra::FlashSignals: return count("flash_signal_count", f.autoplay_media_count + f.blink_marquee_count);
    case Extra::Links: return count("link_count", f.link_count);
    case Extra::FormControls: return count("form_control_count", f.form_control_count);
    case Extra::Images: return count("image_count", f.image_count);
    case Extra::ImageTitleOnly: return count("image_title_only_count", f.image_title_only_count);
    case Extra::Tables: return count("table_count", f.tables.size());
    // Counts UTF-8 code points, not bytes, by skipping continuation bytes, whose top two bits are
    // 10. For "é", stored as C3 A9, the first byte masks to C0 and counts, the second masks to 80
    // and does not, giving 1. The cast to unsigned char keeps the test independent of whether char
    // is signed.
    case Extra::BodyTextChars: {
      uint64_t n = 0;
      for (char c : f.body_text) n += ((unsigned char)c & 0xC0) != 0x80;
      return count("body_text_char_count", n);
    }
  }
  return {};
}

// Seeds 4, 5 and 8 to 22, in seed order.
const ScopeSeedRule kScopeSeeds[] = {
    {"mq.a11y.forms.error_suggestion_seed", "error_suggestion", {},
     {"Error-suggestion criterion not applicable without a declared form-flow error-handling scope.",
      "Error-suggestion criterion is in scope for the declared form-flow; manual evidence is required.",
      "Error-suggestion review evidence is recorded for the declared form-flow scope."}},
    {"mq.a11y.forms.error_prevention_legal_financial_data_seed", "error_prevention", {},
     {"Error-prevention (legal/financial/data) criterion not applicable without a declared transactional/legal data "
      "form-flow scope.",
      "Error-prevention (legal/financial/data) criterion is in scope for the declared form-flow; manual evidence is "
      "required.",
      "Error-prevention (legal/financial/data) review evidence is recorded for the declared transactional/legal data "
      "form-flow scope."}},
    {"mq.a11y.timing.adjustable_seed", "timing_adjustable", {Extra::MetaRefresh},
     {"Timing-adjustable criterion not applicable without a declared timed-interaction scope.",
      "Timing-adjustable criterion is in scope for the declared timed-interaction flow; manual evidence is required.",
      "Timing-adjustable review evidence is recorded for the declared timed-interaction scope."}},
    {"mq.a11y.timing.pause_stop_hide_seed", "pause_stop_hide",
     {Extra::Autoplay, Extra::BlinkMarquee, Extra::PauseStopHideSignals},
     {"Pause/stop/hide criterion not applicable without a declared moving/blinking/updating content scope.",
      "Pause/stop/hide criterion is in scope for declared moving/blinking/updating content; manual evidence is "
      "required.",
      "Pause/stop/hide review evidence is recorded for the declared moving/blinking/updating content scope."}},
    {"mq.a11y.seizures.three_flashes_seed", "three_flashes",
     {Extra::Autoplay, Extra::BlinkMarquee, Extra::FlashSignals},
     {"Three-flashes criterion not applicable without a declared flashing-content scope.",
      "Three-flashes criterion is in scope for declared flashing content; manual evidence is required.",
      "Three-flashes review evidence is recorded for the declared flashing-content scope."}},
    {"mq.a11y.audio.control_seed", "audio_control", {Extra::Autoplay},
     {"Audio-control criterion not applicable without a declared autoplay/audio playback scope.",
      "Audio-control criterion is in scope for declared autoplay/audio playback content; manual evidence is required.",
      "Audio-control review evidence is recorded for the declared autoplay/audio playback scope."}},
    {"mq.a11y.color.use_of_color_seed", "use_of_color", {},
     {"Use-of-color criterion not applicable without a declared color-only meaning scope.",
      "Use-of-color criterion is in scope for declared color-only meaning content; manual evidence is required.",
      "Use-of-color review evidence is recorded for the declared color-only meaning scope."}},
    {"mq.a11y.text.resize_seed", "resize_text", {Extra::Links, Extra::FormControls},
     {"Resize-text criterion not applicable without a declared text-resize review scope.",
      "Resize-text criterion is in scope for declared text content; manual evidence is required.",
      "Resize-text review evidence is recorded for the declared text-resize scope."}},
    {"mq.a11y.images.of_text_seed", "images_of_text", {Extra::Images, Extra::ImageTitleOnly},
     {"Images-of-text criterion not applicable without a declared images-of-text review scope.",
      "Images-of-text criterion is in scope for declared content; manual evidence is required.",
      "Images-of-text review evidence is recorded for the declared images-of-text scope."}},
    {"mq.a11y.media.prerecorded_audio_video_alternative_seed", "prerecorded_av_alternative", {Extra::Autoplay},
     {"Prerecorded audio-only/video-only alternative criterion not applicable without a declared media-alternative "
      "review scope.",
      "Prerecorded audio-only/video-only alternative criterion is in scope for declared media content; manual "
      "evidence is required.",
      "Prerecorded audio-only/video-only alternative review evidence is recorded for the declared scope."}},
    {"mq.a11y.media.prerecorded_captions_seed", "prerecorded_captions", {Extra::Autoplay},
     {"Prerecorded captions criterion not applicable without a declared prerecorded-media captions review scope.",
      "Prerecorded captions criterion is in scope for declared prerecorded media; manual evidence is required.",
      "Prerecorded captions review evidence is recorded for the declared media scope."}},
    {"mq.a11y.media.prerecorded_audio_description_or_media_alternative_seed",
     "prerecorded_audio_description_or_media_alternative", {Extra::Autoplay},
     {"Prerecorded audio-description/media-alternative criterion not applicable without a declared review scope.",
      "Prerecorded audio-description/media-alternative criterion is in scope for declared prerecorded media; manual "
      "evidence is required.",
      "Prerecorded audio-description/media-alternative review evidence is recorded for the declared media scope."}},
    {"mq.a11y.media.live_captions_seed", "live_captions", {Extra::Autoplay},
     {"Live-captions criterion not applicable without a declared live-media captions review scope.",
      "Live-captions criterion is in scope for declared live media; manual evidence is required.",
      "Live captions review evidence is recorded for the declared live-media scope."}},
    {"mq.a11y.media.prerecorded_audio_description_seed", "prerecorded_audio_description", {Extra::Autoplay},
     {"Prerecorded audio-description criterion not applicable without a declared prerecorded-audio-description "
      "review scope.",
      "Prerecorded audio-description criterion is in scope for declared prerecorded media; manual evidence is "
      "required.",
      "Prerecorded audio-description review evidence is recorded for the declared media scope."}},
    {"mq.a11y.sequence.meaningful_sequence_seed", "meaningful_sequence", {Extra::Tables, Extra::BodyTextChars},
     {"Meaningful-sequence criterion not applicable without a declared sequence-dependent content scope.",
      "Meaningful-sequence criterion is in scope for declared content; manual evidence is required.",
      "Meaningful-sequence review evidence is recorded for the declared content sequence scope."}},
    {"mq.a11y.navigation.multiple_ways_seed", "multiple_ways", {},
     {"Multiple-ways criterion not applicable without a declared page-set navigation scope.",
      "Multiple-ways criterion is in scope for the declared page-set; manual evidence is required.",
      "Multiple-ways navigation/access-path review evidence is recorded for the declared page-set scope."}},
    {"mq.a11y.navigation.consistent_navigation_seed", "consistent_navigation", {},
     {"Consistent-navigation criterion not applicable without a declared page-set navigation scope.",
      "Consistent-navigation criterion is in scope for the declared page-set; manual evidence is required.",
      "Consistent-navigation review evidence is recorded for the declared page-set scope."}},
};

// Builds a scope-declared seed from its table row: three flags from the "wcag20" section, the
// profile, then the extra counts. The page content never opens the gate. A page with autoplay
// media but no declared scope stays not applicable, with the media count visible in the evidence.
A11yFinding scope_seed(const ScopeSeedRule& rule, const ClaimEvidenceFlags& flags, const A11yAuditResult& audit) {
  std::string stem(rule.stem);
  bool s = claim_flag(flags, "wcag20", stem + "_scope_declared");
  bool a = claim_flag(flags, "wcag20", stem + "_assessed");
  bool b = claim_flag(flags, "wcag20", stem + "_basis_recorded");
  EvidenceValues values = {{"profile", audit.profile},
                           {stem + "_scope_declared", std::string(flag_text(s))},
                           {stem + "_assessed", std::string(flag_text(a))},
                           {stem + "_basis_recorded", std::string(flag_text(b))}};
  for (Extra e : rule.extras)
    if (e != Extra::None) values.push_back(extra_pair(e, audit.facts));
  // Both halves are needed for a pass: an assessment without a recorded basis, or a basis without
  // an assessment, counts as incomplete and gives "manual_needed".
  return three_state(rule.rule_id, s, a && b, rule.messages, std::move(values));
}

// ---- gated interaction seeds (3, 6, 7, 28) ----

struct GatedSeed {
  // Row for a seed whose gate comes from elements found in the page, in contrast to the scope
  // rows, where the caller declares it. The evidence layout differs between these seeds, and the
  // two booleans and the target key below describe those differences so that one builder can serve
  // them.
  std::string_view rule_id;
  std::string_view stem;         // the flags stem + "_assessed", stem + "_basis_recorded"
  bool forms_only;               // gate on form controls alone, not links too
  bool with_profile;             // evidence starts with "profile"
  std::string_view target_key;   // key of the target count; empty for none
  ThreeMessages messages;
};

const GatedSeed kNoTrap{"mq.a11y.keyboard.no_trap_seed", "keyboard_trap", false, false,
                        "interactive_keyboard_target_count",
                        {"No interactive links or form controls detected; no-keyboard-trap seed not applicable.",
                         "Interactive components detected; no-keyboard-trap review requires manual evidence.",
                         "No-keyboard-trap review evidence is recorded for interactive components."}};
// The one gated row limited to form controls. A page with 5 links and no form control is therefore
// not applicable here, while the on-focus and no-trap seeds apply to it. The empty target key also
// drops the combined count from the evidence.
const GatedSeed kOnInput{"mq.a11y.forms.on_input_behavior_seed", "on_input", true, true, "",
                         {"No form controls detected; on-input behavior seed not applicable.",
                          "Form controls detected; on-input behavior review requires manual evidence.",
                          "On-input behavior review evidence is recorded for detected form controls."}};
const GatedSeed kOnFocus{"mq.a11y.focus.on_focus_behavior_seed", "on_focus", false, true,
                         "interactive_focus_target_count",
                         {"No interactive links or form controls detected; on-focus behavior seed not applicable.",
                          "Interactive components detected; on-focus behavior review requires manual evidence.",
                          "On-focus behavior review evidence is recorded for interactive components."}};
// Shares the gate and evidence shape of the no-trap seed but is emitted much later, after the
// Section 508 seeds, so it is a separate constant and not a neighbour in a looped table.
const GatedSeed kConsistentId{
    "mq.a11y.identification.consistent_identification_seed", "consistent_identification", false, false,
    "interactive_identification_target_count",
    {"No interactive links or form controls detected; consistent-identification seed not applicable.",
     "Interactive components detected; consistent-identification review requires manual evidence.",
     "Consistent-identification review evidence is recorded for interactive components."}};

// Works out the gate from link and form-control counts, then assembles the rows in a fixed order:
// optional profile, optional target total, optional link count, form-control count, and the two
// flags. With 3 links and 2 form controls the target total is 5. The choice of state is left to
// three_state, with no scope flag involved.
A11yFinding gated_seed(const GatedSeed& seed, const ClaimEvidenceFlags& flags, const A11yAuditResult& audit) {
  const A11yDomFacts& f = audit.facts;
  uint64_t targets = f.link_count + f.form_control_count;
  bool gate = seed.forms_only ? f.form_control_count != 0 : targets != 0;
  std::string stem(seed.stem);
  bool a = claim_flag(flags, "wcag20", stem + "_assessed");
  bool b = claim_flag(flags, "wcag20", stem + "_basis_recorded");
  EvidenceValues values;
  if (seed.with_profile) values.emplace_back("profile", audit.profile);
  if (!seed.target_key.empty()) values.emplace_back(std::string(seed.target_key), std::to_string(targets));
  // A forms-only seed omits the link count because links play no part in its gate, and showing
  // them would suggest otherwise.
  if (!seed.forms_only) values.emplace_back("link_count", std::to_string(f.link_count));
  values.emplace_back("form_control_count", std::to_string(f.form_control_count));
  values.emplace_back(stem + "_assessed", std::string(flag_text(a)));
  values.emplace_back(stem + "_basis_recorded", std::string(flag_text(b)));
  return three_state(seed.rule_id, gate, a && b, seed.messages, std::move(values));
}

// Written out by hand because it has a fourth outcome, "warn", that three_state cannot express.
// Custom click handlers widen the gate beyond links and form controls, and pointer-only handlers
// block a pass even when the review evidence is complete.
A11yFinding keyboard_operable_seed(const ClaimEvidenceFlags& flags, const A11yDomFacts& f) {
  constexpr std::string_view id = "mq.a11y.keyboard.operable_seed";
  uint64_t t = f.link_count + f.form_control_count, c = f.custom_click_handler_count,
           p = f.pointer_only_click_handler_count;
  bool a = claim_flag(flags, "wcag20", "keyboard_assessed"), b = claim_flag(flags, "wcag20", "keyboard_basis_recorded");
  EvidenceValues values = {{"interactive_keyboard_target_count", std::to_string(t)},
                           {"custom_click_handler_count", std::to_string(c)},
                           {"pointer_only_click_handler_count", std::to_string(p)},
                           {"link_count", std::to_string(f.link_count)},
                           {"form_control_count", std::to_string(f.form_control_count)},
                           {"keyboard_assessed", std::string(flag_text(a))},
                           {"keyboard_basis_recorded", std::string(flag_text(b))}};
  // Both counts must be zero to rule the criterion out. A page with no links or controls but 2
  // click handlers on other elements still needs keyboard access, so it goes on to the checks
  // below.
  if (t == 0 && c == 0)
    return seed_finding(id, kNotApplicable, "not_applicable", "medium", "high",
                        "No interactive links, form controls, or custom click-handlers detected; keyboard-operable "
                        "seed not applicable.",
                        std::move(values));
  constexpr std::string_view pointer_only =
      "Custom click-handlers without keyboard handlers/tabindex were detected on non-native elements; ";
  // Missing evidence is decided before pointer-only handlers are judged, so such handlers alter
  // the message here but not the verdict. With one of them the text leads with the detected
  // problem; with none it says just that interactive components exist.
  if (!(a && b))
    return seed_finding(id, kApplicable, "manual_needed", "medium", "low",
                        p > 0 ? std::string(pointer_only) + "keyboard-operability review requires manual evidence."
                              : "Interactive components detected; keyboard-operability review requires manual evidence.",
                        std::move(values));
  if (p == 0)
    return seed_finding(id, kApplicable, "pass", "medium", "medium",
                        "Keyboard-operability review evidence is recorded for interactive components.",
                        std::move(values));
  // Reached when the evidence is complete but at least one pointer-only handler remains. For
  // example 4 targets, 2 custom handlers, 1 of them pointer-only and both flags set give "warn",
  // since recorded evidence does not cancel a detected signal.
  return seed_finding(id, kApplicable, "warn", "medium", "medium",
                      std::string(pointer_only) +
                          "keyboard review evidence is recorded but manual follow-up remains required.",
                      std::move(values));
}

// Loads the stylesheet in binary mode, so bytes arrive without newline translation. A file that
// cannot be opened or is not valid UTF-8 gives an empty string, which the caller cannot tell from
// an empty stylesheet: the signal counts become zero and no error is reported.
std::string read_css_or_empty(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::string();
  // The extra parentheses around the first iterator are required; without them the line would
  // declare a function instead of a string.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !core::is_valid_utf8(text)) return std::string();
  return text;
}

// Judges focus visibility from text signals in the CSS, without matching selectors to elements.
// The stylesheet is read before the gate is tested because the signal counts belong in the
// evidence even when the seed is not applicable. An unreadable file on a page with links ends in
// "manual_needed", since both counts are then zero.
A11yFinding focus_visible_seed(const A11yDomFacts& f, std::string_view css_path) {
  constexpr std::string_view id = "mq.a11y.focus.visible_seed";
  FocusCssSignals signals = count_focus_css_signals(read_css_or_empty(css_path));
  uint64_t t = f.link_count + f.form_control_count;
  EvidenceValues values = {{"interactive_focus_target_count", std::to_string(t)},
                           {"link_count", std::to_string(f.link_count)},
                           {"form_control_count", std::to_string(f.form_control_count)},
                           {"focus_selector_signal_count", std::to_string(signals.focus_selectors)},
                           {"outline_suppression_signal_count", std::to_string(signals.outline_suppressions)}};
  if (t == 0)
    return seed_finding(id, kNotApplicable, "not_applicable", "medium", "high",
                        "No interactive links or form controls detected; focus-visible seed not applicable.",
                        std::move(values));
  // Focus selectors are checked first, so outline suppression matters just when there are none.
  // With 2 focus selectors and 1 suppression the result is "pass"; with 0 and 1 it is "warn". The
  // suppression count stays in the evidence either way.
  if (signals.focus_selectors > 0)
    return seed_finding(id, kApplicable, "pass", "medium", "medium",
                        "Focus-style selector signals detected in CSS for interactive content.", std::move(values));
  if (signals.outline_suppressions > 0)
    return seed_finding(id, kApplicable, "warn", "medium", "medium",
                        "Outline suppression signals detected without focus-style selector signals; focus visibility "
                        "may be reduced.",
                        std::move(values));
  return seed_finding(id, kApplicable, "manual_needed", "medium", "low",
                      "Interactive content detected but no explicit focus-style CSS signals found; manual review "
                      "required.",
                      std::move(values));
}

// Compares without regard to ASCII case. The length test skips the folding for other lengths; 13
// is the length of "transactional", so the two must change together. Surrounding spaces are not
// trimmed, and a padded name does not match.
bool profile_is_transactional(std::string_view profile) {
  return profile.size() == 13 && core::fold_ascii_lower(profile) == "transactional";
}

// Has two outcomes and no pass: the profile alone decides between manual review and not
// applicable. The claim flags are not consulted, which is why the "process_scope_declared" row is
// the constant "false".
A11yFinding complete_processes_seed(const A11yAuditResult& audit) {
  constexpr std::string_view id = "mq.a11y.claim.complete_processes_scope_seed";
  EvidenceValues values = {{"profile", audit.profile}, {"process_scope_declared", "false"}};
  if (profile_is_transactional(audit.profile))
    return seed_finding(id, kApplicable, "manual_needed", "medium", "medium",
                        "Transactional/profile process conformance requires complete-process scope evidence; manual "
                        "review required.",
                        std::move(values));
  return seed_finding(id, kNotApplicable, "not_applicable", "medium", "high",
                      "Complete-processes conformance requirement not applicable without a declared multi-step process "
                      "scope.",
                      std::move(values));
}

// Applies to every page, so it has no "not_applicable" state. Risk signals outrank the caller's
// evidence: one script element gives "warn" even with both flags set. With no risks, both flags
// together give "pass" and anything less gives "manual_needed".
A11yFinding technology_support_seed(const ClaimEvidenceFlags& flags, const A11yDomFacts& f) {
  constexpr std::string_view id = "mq.a11y.claim.accessibility_supported_technologies_seed";
  bool a = claim_flag(flags, "technology_support", "assessed");
  bool b = claim_flag(flags, "technology_support", "basis_recorded");
  // Sum of six counts, used solely as a zero test; the individual counts are what the evidence
  // reports. css_linked is recorded as a row but left out of the sum, so linking a stylesheet is
  // not a risk by itself.
  uint64_t risks = f.script_element_count + f.embedded_active_content_count + f.autoplay_media_count +
                   f.blink_marquee_count + f.inline_event_handler_attr_count + f.meta_refresh_count;
  EvidenceValues values = {{"embedded_active_content_count", std::to_string(f.embedded_active_content_count)},
                           {"script_element_count", std::to_string(f.script_element_count)},
                           {"autoplay_media_count", std::to_string(f.autoplay_media_count)},
                           {"blink_marquee_count", std::to_string(f.blink_marquee_count)},
                           {"inline_event_handler_attr_count", std::to_string(f.inline_event_handler_attr_count)},
                           {"meta_refresh_count", std::to_string(f.meta_refresh_count)},
                           {"css_linked", std::string(flag_text(f.css_linked))},
                           {"technology_support_assessed", std::string(flag_text(a))},
                           {"technology_support_basis_recorded", std::string(flag_text(b))}};
  if (risks > 0)
    return seed_finding(id, kApplicable, "warn", "medium", "medium",
                        "Potential technology support risk signals detected; accessibility-supported technology claim "
                        "requires manual evidence.",
                        std::move(values));
  if (a && b)
    return seed_finding(id, kApplicable, "pass", "medium", "medium",
                        "Accessibility-supported technology claim evidence is recorded and no obvious technology-risk "
                        "signals were detected.",
                        std::move(values));
  return seed_finding(id, kApplicable, "manual_needed", "medium", "low",
                      "No obvious technology-support risk signals detected, but accessibility-supported technology "
                      "claim still requires manual evidence.",
                      std::move(values));
}

// Describes an applicability decision that the caller must have recorded. The determination string
// serves as both flag name and evidence key, so it has to match an entry of the "section508"
// flags; an unknown name reads as false and leaves the seed at manual review.
struct Section508Seed {
  std::string_view rule_id;
  std::string_view determination;  // the "section508" flag of the decision
  bool needs_scope;                // the decision also needs "scope_declared"
  std::string_view severity;
  std::string_view recorded, missing;
};

const Section508Seed kSection508Seeds[] = {
    {"mq.a11y.claim.section508.public_facing_content_applicability_seed", "public_facing_determination_recorded",
     true, "medium", "Section 508 E205.2 public-facing applicability decision evidence is recorded.",
     "Section 508 E205.2 public-facing applicability requires agency/content scope evidence; manual review "
     "required."},
    {"mq.a11y.claim.section508.official_communications_applicability_seed",
     "official_communications_determination_recorded", true, "medium",
     "Section 508 E205.3 official communications applicability decision evidence is recorded.",
     "Section 508 E205.3 agency official communications applicability requires agency communication-scope "
     "evidence; manual review required."},
    {"mq.a11y.claim.section508.nara_exception_applicability_seed", "nara_exception_determination_recorded", false,
     "low", "Section 508 E205.3 NARA exception applicability decision evidence is recorded.",
     "Section 508 E205.3 NARA exception applicability requires organization/content stewardship evidence; manual "
     "review required."},
};

// Reports whether a decision was recorded, not what was decided, so "pass" does not say that the
// content is covered. A determination without the declared scope stays at "manual_needed" where
// the scope is required. The exception row does without it, and its evidence then omits the scope
// row.
A11yFinding section508_seed(const Section508Seed& seed, const ClaimEvidenceFlags& flags) {
  bool scope = claim_flag(flags, "section508", "scope_declared");
  bool determination = claim_flag(flags, "section508", seed.determination);
  bool decided = determination && (!seed.needs_scope || scope);
  EvidenceValues values = {{"delivery_target", "html"}};
  if (seed.needs_scope) values.emplace_back("section508_scope_declared", std::string(flag_text(scope)));
  values.emplace_back(std::string(seed.determination), std::string(flag_text(determination)));
  return seed_finding(seed.rule_id, kApplicable, decided ? "pass" : "manual_needed", seed.severity,
                      decided ? "medium" : "low", std::string(decided ? seed.recorded : seed.missing),
                      std::move(values));
}

// Takes verdict, confidence and message from the image estimate, unlike the other seeds, which
// choose them here. If the image cannot be evaluated, applicability becomes "unknown" and the
// verdict "manual_needed", with the error text in the message and the path as the sole evidence,
// so a bad preview does not stop the remaining work.
A11yFinding contrast_seed(const std::string& path) {
  constexpr std::string_view id = "mq.a11y.contrast.minimum_render_seed";
  Result<ContrastSeed> estimate = contrast_seed_from_png(path);
  if (!estimate.ok())
    return seed_finding(id, "unknown", "manual_needed", "medium", "low",
                        "Render-based contrast seed could not run: " + estimate.error().message,
                        {{"render_preview_png_path", path}}, "post-render");
  const ContrastSeed& s = *estimate;
  // Luminances are written with 6 decimals and the ratio with 4, giving the text a fixed shape. An
  // estimate without a foreground luminance or ratio keeps its row with an empty value, so the set
  // of keys does not depend on the image.
  EvidenceValues values = {
      {"render_preview_png_path", path},
      {"width", std::to_string(s.width)},
      {"height", std::to_string(s.height)},
      {"opaque_pixel_count", std::to_string(s.opaque_pixel_count)},
      {"ink_pixel_count", std::to_string(s.ink_pixel_count)},
      {"background_luminance", fixed_decimal_text(s.background_luminance, 6)},
      {"foreground_luminance", s.foreground_luminance ? fixed_decimal_text(*s.foreground_luminance, 6) : ""},
      {"estimated_contrast_ratio", s.estimated_contrast_ratio ? fixed_decimal_text(*s.estimated_contrast_ratio, 4) : ""}};
  return seed_finding(id, kApplicable, s.verdict, "medium", s.confidence, s.message, std::move(values), "post-render");
}

// Counts non-overlapping matches, resuming just past the end of each one. The pattern must not be
// empty: the search would then find the same position again and never finish. The callers here
// pass non-empty literals.
uint64_t count_occurrences(std::string_view text, std::string_view pattern) {
  uint64_t n = 0;
  for (size_t pos = text.find(pattern); pos != std::string_view::npos; pos = text.find(pattern, pos + pattern.size()))
    ++n;
  return n;
}

}  // namespace

// Finds a flag by section and name. The flag list and the values share one index, so entry i of
// one describes entry i of the other and they must stay in step. An unknown pair gives false,
// meaning "not recorded", so a spelling mistake can withhold a pass but not grant one.
bool claim_flag(const ClaimEvidenceFlags& flags, std::string_view section, std::string_view key) {
  for (size_t i = 0; i < kClaimEvidenceFlags.size(); ++i)
    if (kClaimEvidenceFlags[i].section == section && kClaimEvidenceFlags[i].flag == key) return flags[i];
  return false;
}

// Plain substring counting on lowered text, with no CSS parsing, so matches inside comments count
// too. ":focus" also matches the start of ":focus-visible" and ":focus-within", each once. The
// suppression patterns cover zero or one space after the colon, and no pattern contains another,
// so "outline: none" adds 1 and not 2.
FocusCssSignals count_focus_css_signals(std::string_view css_text) {
  std::string lowered = core::fold_ascii_lower(css_text);
  FocusCssSignals out;
  out.focus_selectors = count_occurrences(lowered, ":focus");
  for (std::string_view p :
       {"outline:none", "outline: none", "outline:0", "outline: 0", "outline-width:0", "outline-width: 0"})
    out.outline_suppressions += count_occurrences(lowered, p);
  return out;
}

// Emits the seeds in a fixed order that does not depend on the page, including those that are not
// applicable. The result has 29 findings, or 30 when a preview path is given, which is the
// reserved size.
std::vector<A11yFinding> evaluate_adapter_seeds(const A11yAuditResult& audit, const ClaimEvidenceFlags& claim_flags,
                                                std::string_view css_path,
                                                const std::optional<std::string>& render_preview_png_path) {
  const A11yDomFacts& f = audit.facts;
  std::vector<A11yFinding> out;
  out.reserve(30);
  out.push_back(complete_processes_seed(audit));
  out.push_back(keyboard_operable_seed(claim_flags, f));
  out.push_back(gated_seed(kNoTrap, claim_flags, audit));
  // Rows 0 and 1, the two form-error seeds, are taken by index because they sit between the
  // no-trap and on-input seeds. The loop further down starts at 2 to avoid emitting them twice.
  out.push_back(scope_seed(kScopeSeeds[0], claim_flags, audit));
  out.push_back(scope_seed(kScopeSeeds[1], claim_flags, audit));
  out.push_back(gated_seed(kOnInput, claim_flags, audit));
  out.push_back(gated_seed(kOnFocus, claim_flags, audit));
  for (size_t i = 2; i < std::size(kScopeSeeds); ++i) out.push_back(scope_seed(kScopeSeeds[i], claim_flags, audit));
  out.push_back(technology_support_seed(claim_flags, f));
  for (const Section508Seed& seed : kSection508Seeds) out.push_back(section508_seed(seed, claim_flags));
  // A constant finding: the delivery target here is HTML, so the non-web document rules cannot
  // apply and no flag or page fact is consulted. It is still emitted so that the report shows the
  // point was considered.
  out.push_back(seed_finding("mq.a11y.claim.section508.non_web_document_exceptions_html_seed", kNotApplicable,
                             "not_applicable", "low", "high",
                             "Section 508 E205.4 Exception and E205.4.1 word-substitution rules are not applicable to "
                             "HTML deliverables (non-web document path not in scope).",
                             {{"delivery_target", "html"}, {"non_web_document_path", "false"}}));
  out.push_back(gated_seed(kConsistentId, claim_flags, audit));
  out.push_back(focus_visible_seed(f, css_path));
  // The one conditional seed. Without a preview path there is no contrast finding at all, whereas
  // a path that cannot be evaluated still adds one asking for manual review.
  if (render_preview_png_path) out.push_back(contrast_seed(*render_preview_png_path));
  return out;
}

}  // namespace miraloten::a11y
