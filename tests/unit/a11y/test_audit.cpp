/*
 * Tests the accessibility audit in three layers, feeding short HTML strings to run_a11y_audit and
 * checking the findings it returns. The first group pins rule order, verdicts and evidence; the
 * second passes an audit result on to the adapter seeds, with claim flags, a stylesheet path and
 * an optional preview image; the last covers gate modes, hashing errors and contract diagnostics.
 * Findings and seeds come back in a fixed order, so many checks index them by position and must be
 * renumbered when a rule is inserted. Other checks look a rule up by its id.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "a11y/audit.h"
#include "a11y/report.h"
#include "a11y/seeds.h"

using namespace miraloten::a11y;

namespace {

// Gives the first finding with this id, or nullptr when the rule did not report. The pointer
// refers into the caller's vector, so the audit result must outlive it. For a rule that reports
// several times, such as duplicate_id, the later findings are not reached.
const A11yFinding* find_rule(const std::vector<A11yFinding>& findings, std::string_view id) {
  for (const A11yFinding& f : findings)
    if (f.rule_id == id) return &f;
  return nullptr;
}

// Keeps order and repeats, so one comparison checks both the sequence of rules and how often each
// reports.
std::vector<std::string> rule_ids(const std::vector<A11yFinding>& findings) {
  std::vector<std::string> ids;
  for (const A11yFinding& f : findings) ids.push_back(f.rule_id);
  return ids;
}

// A nullopt means the engine recorded no value, which is different from an expected value that
// fails to match.
miraloten::markup::DocumentMetadata expected(std::optional<std::string> lang, std::optional<std::string> title) {
  miraloten::markup::DocumentMetadata m;
  m.lang = std::move(lang);
  m.title = std::move(title);
  return m;
}

}  // namespace

TEST(A11yAudit, RuleOrderAndDocumentRules) {
  // Id "a" occurs three times and "b" twice, yet the audit gives one finding for each repeated id,
  // not one for each extra element. The second main is there for the single_main message.
  const char* html =
      "<html lang='en-US'><head><title>Report</title></head><body><main id='a'><p id='b'>x</p><p id='a'></p>"
      "<p id='b'></p><p id='a'></p></main><main></main></body></html>";
  A11yAuditResult r = run_a11y_audit(expected("en-us", "Report"), html, "strict");
  std::vector<std::string> ids = rule_ids(r.findings);
  // Rules that pass or do not apply report as well, so this small page still yields the full list.
  // The signature rule is absent because the profile is strict. The positions used below (0, 2, 3,
  // 16, 17, 18) are those of this list.
  const std::vector<std::string> want = {"mq.a11y.html.lang_present_valid",
                                         "mq.a11y.language.parts_declared_valid_seed",
                                         "mq.a11y.html.title_present_nonempty",
                                         "mq.a11y.structure.single_main",
                                         "mq.a11y.headings_labels.present_nonempty",
                                         "mq.a11y.images.alt_or_decorative",
                                         "mq.a11y.figure.alt_length_budget_seed",
                                         "mq.a11y.figure.caption_redundancy_seed",
                                         "mq.a11y.figure.missing_effective_text_seed",
                                         "mq.a11y.dl.fragmentation_seed",
                                         "mq.a11y.dl.group_consistency_seed",
                                         "mq.a11y.forms.labels_or_instructions_present",
                                         "mq.a11y.forms.error_identification_present",
                                         "mq.a11y.focus.order_seed",
                                         "mq.a11y.links.purpose_in_context",
                                         "mq.a11y.instructions.sensory_characteristics_seed",
                                         "mq.a11y.ids.duplicate_id",
                                         "mq.a11y.ids.duplicate_id",
                                         "mq.a11y.aria.reference_target_exists",
                                         "mq.a11y.aria.redundant_role_native_seed",
                                         "mq.a11y.aria.redundant_state_native_seed",
                                         "mq.a11y.claim.non_interference_seed"};
  EXPECT_EQ(ids, want);
  // The language comparison is exact: en-US against en-us is a mismatch.
  const A11yFinding& lang = r.findings[0];
  EXPECT_EQ(lang.verdict, "fail");
  EXPECT_EQ(lang.message,
            "HTML lang attribute is present and valid in the emitted DOM, but engine metadata persistence mismatched "
            "(observed DOM=en-US, expected metadata=en-us).");
  ASSERT_EQ(lang.evidence.size(), 1u);
  EXPECT_EQ(lang.evidence[0].selector, "html");
  EXPECT_EQ(lang.evidence[0].values.back(), (std::pair<std::string, std::string>{"failure_kind", "metadata_mismatch"}));
  EXPECT_EQ(r.findings[2].verdict, "pass");
  EXPECT_EQ(r.findings[3].message, "Expected exactly one <main>; found 2.");
  EXPECT_EQ(r.findings[16].message, "Duplicate id \"a\" detected.");
  EXPECT_EQ(r.findings[17].message, "Duplicate id \"b\" detected.");
  EXPECT_EQ(r.findings[16].severity, "critical");
  EXPECT_EQ(r.findings[18].message, "No broken ARIA ID references detected.");
  // With no broken reference the finding carries no evidence, so evidence[0] may not be read
  // without knowing the outcome.
  EXPECT_TRUE(r.findings[18].evidence.empty());
  EXPECT_EQ(r.findings.back().stage, "adapter");
  EXPECT_EQ(r.findings.back().source, "adapter");
}

TEST(A11yAudit, LanguageAndTitleOutcomes) {
  // Each row pairs a page with the expected metadata and the failure kinds for language and title.
  // A blank attribute or title counts as missing. A missing expectation turns the mismatch check
  // off: 'de' against nullopt gives "none". The title comparison is case-sensitive, as "T" against
  // "t" shows, and 'en_US' is invalid because of its underscore.
  struct Case {
    const char* html;
    std::optional<std::string> lang, title;
    const char* lang_kind;
    const char* title_kind;
  } cases[] = {
      {"<title> </title>", "en", "T", "missing", "missing"},
      {"<html lang='  '><title>T</title>", std::nullopt, std::nullopt, "missing", "none"},
      {"<html lang='en_US'><title>T</title>", std::nullopt, "t", "invalid", "metadata_mismatch"},
      {"<html lang='de'><title>T</title>", std::nullopt, "T", "none", "none"},
  };
  for (const Case& c : cases) {
    A11yAuditResult r = run_a11y_audit(expected(c.lang, c.title), c.html, "strict");
    // The fourth evidence value holds the failure kind in both the language and the title finding.
    EXPECT_EQ(r.findings[0].evidence[0].values[3].second, c.lang_kind) << c.html;
    EXPECT_EQ(r.findings[2].evidence[0].values[3].second, c.title_kind) << c.html;
  }
  A11yAuditResult r = run_a11y_audit(expected("en", std::nullopt), "<p>x</p>", "strict");
  EXPECT_EQ(r.findings[0].evidence[0].values[0].second, "");  // "lang" empty when missing
  EXPECT_EQ(r.findings[1].applicability, "not_applicable");
  EXPECT_EQ(r.findings[1].evidence[0].values,
            (EvidenceValues{{"part_lang_attr_count", "0"}, {"invalid_part_lang_attr_count", "0"}}));
}

TEST(A11yAudit, FigureRulesWithoutFigures) {
  A11yAuditResult r = run_a11y_audit({}, "<main><p>x</p></main>", "strict");
  // Without a figure these rules still report, as not_applicable with low severity, instead of
  // leaving the list.
  for (std::string_view id : {"mq.a11y.figure.alt_length_budget_seed", "mq.a11y.figure.caption_redundancy_seed",
                              "mq.a11y.figure.missing_effective_text_seed"}) {
    const A11yFinding* f = find_rule(r.findings, id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->verdict, "not_applicable");
    EXPECT_EQ(f->applicability, "not_applicable");
    EXPECT_EQ(f->severity, "low");
  }
  const A11yFinding* budget = find_rule(r.findings, "mq.a11y.figure.alt_length_budget_seed");
  std::vector<std::string> values;
  for (auto& kv : budget->evidence[0].values) values.push_back(kv.second);
  // Evidence numbers are compared as text, so their formatting is pinned too: below, 0.8 is in its
  // shortest form while the last value has three decimals.
  EXPECT_EQ(values, (std::vector<std::string>{"0", "150", "0", "0"}));
  const A11yFinding* redundancy = find_rule(r.findings, "mq.a11y.figure.caption_redundancy_seed");
  values.clear();
  for (auto& kv : redundancy->evidence[0].values) values.push_back(kv.second);
  EXPECT_EQ(values, (std::vector<std::string>{"0", "0.8", "0", "0.000"}));
  // Images not applicable: no evidence at all.
  EXPECT_TRUE(find_rule(r.findings, "mq.a11y.images.alt_or_decorative")->evidence.empty());
}

TEST(A11yAudit, RuleOutcomesFromFacts) {
  // The worst element decides the verdict. A blank alt with a title gives only a warning, but
  // beside an image with no alt the same rule fails with high severity; likewise an empty link
  // outweighs one that reads "here". An explicitly empty alt passes. A positive tabindex on a
  // paragraph does not make the focus rule applicable when the page has no link or control.
  struct Case {
    const char* html;
    const char* rule;
    const char* verdict;
    const char* severity;
  } cases[] = {
      {"<img alt=''><img role='presentation' alt=''>", "mq.a11y.images.alt_or_decorative", "pass", "medium"},
      {"<img><img alt=' ' title='t'>", "mq.a11y.images.alt_or_decorative", "fail", "high"},
      {"<img alt=' ' title='t'>", "mq.a11y.images.alt_or_decorative", "warn", "medium"},
      {"<h2> </h2><section role='region'></section>", "mq.a11y.headings_labels.present_nonempty", "fail", "high"},
      {"<section role='region'></section>", "mq.a11y.headings_labels.present_nonempty", "warn", "medium"},
      {"<input><a href='x'>x</a>", "mq.a11y.forms.labels_or_instructions_present", "fail", "high"},
      {"<a href='x' tabindex='3'>a</a><p tabindex='x'></p>", "mq.a11y.focus.order_seed", "warn", "medium"},
      {"<p tabindex='3'></p>", "mq.a11y.focus.order_seed", "not_applicable", "medium"},
      {"<a href='x'></a><a href='y'>here</a>", "mq.a11y.links.purpose_in_context", "fail", "high"},
      {"<a href='y'>here</a>", "mq.a11y.links.purpose_in_context", "warn", "medium"},
      {"<p>See Above, then press the RED BUTTON</p>", "mq.a11y.instructions.sensory_characteristics_seed", "warn",
       "medium"},
      {"<dl><dt>a<dd>b</dl><dl><dt>a<dd>b</dl>", "mq.a11y.dl.group_consistency_seed", "warn", "medium"},
      {"<script></script>", "mq.a11y.claim.non_interference_seed", "warn", "medium"},
  };
  for (const Case& c : cases) {
    A11yAuditResult r = run_a11y_audit({}, c.html, "strict");
    const A11yFinding* f = find_rule(r.findings, c.rule);
    // Stops before the pointer is used; the streamed HTML tells which row failed.
    ASSERT_NE(f, nullptr) << c.html;
    EXPECT_EQ(f->verdict, c.verdict) << c.html;
    EXPECT_EQ(f->severity, c.severity) << c.html;
  }
  A11yAuditResult r = run_a11y_audit({}, "<p>See Above. RED BUTTON. on the leftover</p>", "strict");
  const A11yFinding* sensory = find_rule(r.findings, "mq.a11y.instructions.sensory_characteristics_seed");
  // Phrases match without regard to case and inside longer words: "on the leftover" counts as "on
  // the left". The hits are listed in lower case and not in text order, since "red button" comes
  // before "on the left" in the paragraph.
  EXPECT_EQ(sensory->evidence[0].values,
            (EvidenceValues{{"sensory_phrase_hit_count", "3"}, {"sensory_phrase_hits", "see above|on the left|red button"}}));
}

TEST(A11yAudit, SignatureRuleRunsOnlyForItsProfiles) {
  // Profile names match in any letter case but are not trimmed, so "cav" runs the rule and " cav"
  // does not.
  struct Case {
    const char* profile;
    const char* html;
    const char* verdict;  // nullptr: no finding
  } cases[] = {
      {"Transactional", "<p>Signed by me</p>", "fail"},
      {"CAV", "<p data-mq-a11y-signature-status='ok'>Signed</p>", "pass"},
      {"cav", "<p>nothing</p>", "not_applicable"},
      {" cav", "<p>Signed</p>", nullptr},
      {"strict", "<p>Signed</p>", nullptr},
  };
  for (const Case& c : cases) {
    A11yAuditResult r = run_a11y_audit({}, c.html, c.profile);
    const A11yFinding* f = find_rule(r.findings, "mq.a11y.signatures.text_semantics_present");
    // For a null verdict the finding must be absent, and the row ends here before the pointer
    // checks.
    if (!c.verdict) {
      EXPECT_EQ(f, nullptr) << c.profile;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.profile;
    EXPECT_EQ(f->verdict, c.verdict) << c.profile;
    // Applicability stays "applicable" even in the row whose verdict is not_applicable; the two
    // fields are set apart.
    EXPECT_EQ(f->applicability, "applicable");
  }
}

TEST(A11yAudit, QuotedIdsAndBrokenReferences) {
  EXPECT_EQ(quote_audit_text("main"), "\"main\"");
  // Double quotes, backslashes and tabs are escaped, while a single quote is left as it is.
  EXPECT_EQ(quote_audit_text("a\"b\\c\td'"), "\"a\\\"b\\\\c\\td'\"");
  // The combining accent, no-break space, zero-width space and control character become unpadded
  // hex escapes, but the precomposed é stays readable.
  EXPECT_EQ(quote_audit_text("e\u0301\u00a0\u200b\x01é"), "\"e\\u{301}\\u{a0}\\u{200b}\\u{1}é\"");
  A11yAuditResult r = run_a11y_audit({}, "<p aria-describedby='note'>x</p>", "strict");
  const A11yFinding* f = find_rule(r.findings, "mq.a11y.aria.reference_target_exists");
  EXPECT_EQ(f->message, "aria-describedby references missing id \"note\".");
  EXPECT_EQ(f->evidence[0].values, (EvidenceValues{{"attr", "aria-describedby"}, {"target_id", "note"}}));
  // The second argument is the number of decimals, padded with zeros.
  EXPECT_EQ(fixed_decimal_text(0.25, 6), "0.250000");
  EXPECT_EQ(fixed_decimal_text(21, 4), "21.0000");
  EXPECT_EQ(shortest_double_text(0.8), "0.8");
}

TEST(A11ySeeds, DefaultsWithoutEvidence) {
  A11yAuditResult r = run_a11y_audit({}, "<main><a href='x'>Report</a><input aria-label='n'></main>", "Strict");
  ClaimEvidenceFlags none{};
  // No flag is set, the stylesheet cannot be read and no preview image is given. That gives 29
  // seeds; a preview path adds a thirtieth, as the next test shows.
  std::vector<A11yFinding> seeds = evaluate_adapter_seeds(r, none, "/nonexistent/miraloten.css", std::nullopt);
  ASSERT_EQ(seeds.size(), 29u);
  size_t scope_not_applicable = 0;
  for (const A11yFinding& s : seeds) {
    EXPECT_EQ(s.verification_mode, "hybrid");
    EXPECT_EQ(s.source, "adapter");
    // Absent evidence must not turn into a failure.
    EXPECT_NE(s.verdict, "fail");
    ASSERT_EQ(s.evidence.size(), 1u);
    // Picks out the seeds whose second value is a scope declaration. The size test comes before
    // values[1] is read. The profile keeps the caller's spelling, "Strict".
    if (!s.evidence[0].values.empty() && s.evidence[0].values[0].first == "profile" &&
        s.evidence[0].values[0].second == "Strict" && s.evidence[0].values.size() >= 4 &&
        s.evidence[0].values[1].first.ends_with("_scope_declared")) {
      EXPECT_EQ(s.verdict, "not_applicable") << s.rule_id;
      EXPECT_EQ(s.confidence, "high") << s.rule_id;
      ++scope_not_applicable;
    }
  }
  // Pins how many seeds took the branch above, so the loop cannot pass by matching none.
  EXPECT_EQ(scope_not_applicable, 17u);
  EXPECT_EQ(seeds.back().rule_id, "mq.a11y.focus.visible_seed");
  EXPECT_EQ(seeds.back().verdict, "manual_needed");  // unreadable CSS, links present
  EXPECT_EQ(seeds[26].severity, "low");
  EXPECT_EQ(seeds[26].rule_id, "mq.a11y.claim.section508.non_web_document_exceptions_html_seed");
}

TEST(A11ySeeds, FlagsFocusCssAndContrast) {
  A11yAuditResult r = run_a11y_audit({}, "<a href='x'>go</a><div onclick='f()'>d</div>", "transactional");
  ClaimEvidenceFlags flags{};
  // The flags array runs parallel to kClaimEvidenceFlags, so a flag is set by finding its section
  // and name there. A pair not in the table sets nothing.
  auto set = [&](std::string_view section, std::string_view key) {
    for (size_t i = 0; i < kClaimEvidenceFlags.size(); ++i)
      if (kClaimEvidenceFlags[i].section == section && kClaimEvidenceFlags[i].flag == key) flags[i] = true;
  };
  set("wcag20", "keyboard_assessed");
  set("wcag20", "keyboard_basis_recorded");
  set("wcag20", "use_of_color_scope_declared");
  set("wcag20", "use_of_color_assessed");
  set("section508", "nara_exception_determination_recorded");
  std::string css_path = ::testing::TempDir() + "a11y_focus.css";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // seeds read it. The upper-case FOCUS checks that selectors match in any letter case.
  std::ofstream(css_path) << "a:FOCUS { outline: none }";
  std::vector<A11yFinding> seeds = evaluate_adapter_seeds(r, flags, css_path, ::testing::TempDir() + "missing.png");
  ASSERT_EQ(seeds.size(), 30u);
  EXPECT_EQ(seeds[0].verdict, "manual_needed");  // transactional: complete processes
  EXPECT_EQ(seeds[1].verdict, "warn");           // keyboard recorded, one pointer-only handler
  EXPECT_EQ(seeds[11].rule_id, "mq.a11y.color.use_of_color_seed");
  EXPECT_EQ(seeds[11].verdict, "manual_needed");  // basis not recorded
  EXPECT_EQ(seeds[25].verdict, "pass");           // NARA decision without a declared scope
  // The stylesheet's one rule removes the outline, and the seed still passes because a focus
  // selector is present.
  EXPECT_EQ(seeds[28].verdict, "pass");
  EXPECT_EQ(seeds[28].evidence[0].values[3], (std::pair<std::string, std::string>{"focus_selector_signal_count", "1"}));
  EXPECT_EQ(seeds[28].evidence[0].values[4].second, "1");
  const A11yFinding& contrast = seeds[29];
  // An unreadable preview gives a finding of unknown applicability instead of stopping the
  // evaluation. Only the start of its message is compared; the rest is left open.
  EXPECT_EQ(contrast.applicability, "unknown");
  EXPECT_EQ(contrast.stage, "post-render");
  EXPECT_TRUE(contrast.message.starts_with("Render-based contrast seed could not run: failed to open render preview PNG: "))
      << contrast.message;
  std::remove(css_path.c_str());

  // Both :focus-visible and :focus-within count as focus selectors, even with empty bodies.
  // OUTLINE-WIDTH: 0 and outline:0px each count as a suppression, whatever the letter case,
  // spacing or unit.
  FocusCssSignals s = count_focus_css_signals("a{OUTLINE-WIDTH: 0} b{outline:0px} c:focus-visible{} d:focus-within{}");
  EXPECT_EQ(s.focus_selectors, 2u);
  EXPECT_EQ(s.outline_suppressions, 2u);
}

TEST(A11yReport, ModeAndHashingErrorsAndContractDiagnostics) {
  // A mode is trimmed and lower-cased, and a blank one falls back to "error". The error message
  // repeats the raw input, hence the two spaces after "Strict".
  EXPECT_EQ(*normalize_gate_mode(" Warn "), "warn");
  EXPECT_EQ(*normalize_gate_mode(" \t"), "error");
  EXPECT_EQ(normalize_gate_mode("Strict ").error().message, "invalid mode Strict  (expected off|warn|error)");

  A11yAuditResult audit = run_a11y_audit({}, "<main><p>x</p></main>", "strict");
  A11yReportInputs in;
  in.html_path = "page.html";
  in.css_path = "page.css";
  // Hashing succeeds for the page and fails for the stylesheet, which shows that one failed file
  // is enough to lose the report and that its error comes through unchanged.
  in.hash_file = [](const std::string& path) -> miraloten::Result<std::string> {
    if (path == "page.css") return miraloten::err(miraloten::Error{"failed to open output file for hashing: gone"});
    return std::string(64, 'a');
  };
  auto report = build_a11y_conformance_report(audit, in);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "failed to open output file for hashing: gone");
  // The hash function would still fail here, so getting the mode error shows that it takes
  // precedence.
  in.mode = "later";
  EXPECT_EQ(build_a11y_conformance_report(audit, in).error().message,
            "invalid mode later (expected off|warn|error)");

  // Codes are trimmed but case-sensitive: " ID_DUPLICATE " maps to a rule while "id_duplicate" is
  // dropped. The level ignores both case and outer spaces. An empty or blank message is replaced
  // by the code as given, spaces included. An error becomes a failure, critical for duplicate ids
  // and high for an empty label; a warning gives warn with medium severity.
  struct Case {
    ContractDiagnostic diagnostic;
    const char* rule;  // nullptr: dropped
    const char* verdict;
    const char* severity;
    const char* message;
  } cases[] = {
      {{" ID_DUPLICATE ", "Error", "", ""}, "mq.a11y.ids.duplicate_id", "fail", "critical", " ID_DUPLICATE "},
      {{"LABEL_EMPTY", " error", "  ", "main > label"}, "mq.a11y.headings_labels.present_nonempty", "fail", "high",
       "LABEL_EMPTY"},
      {{"MAIN_MULTIPLE", "warning", "Two mains", ""}, "mq.a11y.structure.single_main", "warn", "medium", "Two mains"},
      {{"id_duplicate", "error", "", ""}, nullptr, "", "", ""},
      {{"UNKNOWN", "error", "", ""}, nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<A11yFinding> f = contract_diagnostic_finding(c.diagnostic);
    ASSERT_EQ(f.has_value(), c.rule != nullptr) << c.diagnostic.code;
    // Dropped diagnostics have no finding to read, so the empty strings in their rows are never
    // compared.
    if (!f) continue;
    EXPECT_EQ(f->rule_id, c.rule);
    EXPECT_EQ(f->verdict, c.verdict);
    EXPECT_EQ(f->severity, c.severity);
    EXPECT_EQ(f->message, c.message);
    EXPECT_EQ(f->stage, "pre-render");
    EXPECT_EQ(f->source, "a11y_contract");
    // The selector is set from the diagnostic's path and left unset, not empty, when there is
    // none.
    EXPECT_EQ(f->evidence[0].selector.has_value(), !c.diagnostic.path.empty());
  }
}
