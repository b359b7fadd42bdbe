/*
 * Runs the PMR audit over small HTML strings and checks verdicts, evidence, messages, gate counts,
 * scores and the report built from them. The audit and gate tests go through pmr_audit, which
 * fills in defaults and calls run_pmr_audit, then pick a finding by id with pmr_finding or by its
 * fixed position. The category scoring test skips the HTML: it pushes findings by hand and calls
 * score_pmr_findings on them. The report test replaces the gate of a real audit result and passes
 * build_pmr_report a digest function of its own, so the named output files need not exist.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "a11y/pmr_audit.h"
#include "a11y/pmr_report.h"
#include "audit/contract.h"
#include "audit/json.h"
#include "audit/registries.h"

using namespace miraloten::a11y;

namespace {

// The reference points into r.findings, so the result has to outlive it: callers keep the result
// in a named variable or finish with the finding inside the same full expression. A missing id
// records a failure and falls back to the first finding so that the test can run on, which needs a
// non-empty list.
const PmrFinding& pmr_finding(const PmrAuditResult& r, std::string_view id) {
  for (const PmrFinding& f : r.findings)
    if (f.audit_id == id) return f;
  ADD_FAILURE() << "no finding " << id;
  return r.findings.front();
}

// Searches the first evidence item only; at(0) throws when a finding has none, and the test then
// fails. The "<absent>" marker keeps a missing key apart from a key whose value is empty.
std::string evidence_value(const PmrFinding& f, std::string_view key) {
  for (const auto& [k, v] : f.evidence.at(0).values)
    if (k == key) return v;
  return "<absent>";
}

PmrAuditResult pmr_audit(std::string_view html, std::string_view profile = "strict", std::string_view mode = "error",
                     PmrAuditOptions options = {}, miraloten::markup::DocumentMetadata metadata = {}) {
  // A length of 0 stands for "not given" and is replaced by the real size. A test therefore cannot
  // claim length 0 for non-empty HTML, while empty HTML ends up with 0 either way.
  if (options.html_length == 0) options.html_length = html.size();
  return run_pmr_audit(metadata, html, profile, mode, options);
}

}  // namespace

// Compares the compiled category table with the registry's list index by index, so the order has
// to agree as well as the ids, names and weights.
TEST(PmrAudit, CategoryTableAgreesWithTheRegistry) {
  using miraloten::audit::JsonValue;
  const JsonValue::Object* registry = miraloten::audit::audit_registry().as_object();
  ASSERT_NE(registry, nullptr);
  const JsonValue::List* listed = nullptr;
  for (const auto& [key, v] : *registry)
    if (key == "pmr_categories") listed = v.as_list();
  ASSERT_NE(listed, nullptr);
  // Stops the test on a size difference, since the loop indexes both lists with the same i.
  ASSERT_EQ(listed->size(), pmr_categories().size());
  for (size_t i = 0; i < listed->size(); ++i) {
    std::string id, name;
    // The start value of -1 keeps an entry without a "weight" key from passing for a category of
    // weight 0.
    double weight = -1;
    for (const auto& [key, v] : *(*listed)[i].as_object()) {
      if (key == "id") id = *v.as_text();
      if (key == "name") name = *v.as_text();
      // std::get throws unless the number was parsed as an unsigned integer, so a fractional or
      // negative registry weight fails here.
      if (key == "weight") weight = static_cast<double>(std::get<uint64_t>(v.as_number()->value));
    }
    EXPECT_EQ(pmr_categories()[i].id, id);
    EXPECT_EQ(pmr_categories()[i].name, name);
    EXPECT_EQ(pmr_categories()[i].weight, weight);
  }
  // Every check's category is one of them.
  for (const auto& d : miraloten::audit::pmr_check_definitions()) {
    bool known = false;
    for (const PmrCategory& c : pmr_categories()) known = known || c.id == d.category;
    EXPECT_TRUE(known) << d.id;
  }
}

// Pins the full list of findings and their order for the smallest input. Other tests rely on that
// order when they read findings[0], [1] and [2] directly.
TEST(PmrAudit, BareDocumentWithoutMetadataOrOptions) {
  PmrAuditOptions options;
  // An explicit CSS length of 0 is what makes pmr.artifacts.css_emitted fail in the table below.
  options.css_length = 0;
  PmrAuditResult r = pmr_audit("<p>x</p>", "strict", "error", options);
  // Must be an ASSERT: the loop and the checks after it index up to 12.
  ASSERT_EQ(r.findings.size(), 13u);
  struct Expect {
    const char* id;
    const char* verdict;
  } expected[] = {
      {"pmr.doc.lang_present_valid", "fail"},         {"pmr.doc.title_present_nonempty", "fail"},
      {"pmr.doc.metadata_engine_persistence", "manual_needed"},
      {"pmr.layout.overflow_none", "pass"},           {"pmr.layout.known_loss_none_critical", "pass"},
      {"pmr.layout.page_count_target", "manual_needed"},
      {"pmr.forms.id_ref_integrity", "pass"},         {"pmr.tables.semantic_table_headers", "not_applicable"},
      {"pmr.signatures.text_semantics_present", "not_applicable"},
      {"pmr.cav.document_only_content", "not_applicable"},
      {"pmr.artifacts.html_emitted", "pass"},         {"pmr.artifacts.css_emitted", "fail"},
      {"pmr.artifacts.linked_css_reference", "warn"},
  };
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(r.findings[i].audit_id, expected[i].id);
    EXPECT_EQ(r.findings[i].verdict, expected[i].verdict) << expected[i].id;
  }
  EXPECT_EQ(evidence_value(r.findings[0], "failure_kind"), "missing");
  EXPECT_EQ(evidence_value(r.findings[1], "failure_kind"), "missing");
  EXPECT_EQ(r.findings[2].verification_mode, "manual");
  // With no pagination summary, the overflow evidence names the component validation count as its
  // source.
  EXPECT_EQ(r.findings[3].evidence.at(0).diagnostic_ref, "component_validation.overflow_count");
  EXPECT_EQ(evidence_value(r.findings[3], "overflow_count"), "0");
  // With neither page count given there is nothing to record, so evidence_value would throw on
  // this finding.
  EXPECT_TRUE(r.findings[5].evidence.empty());
  const PmrFinding& linked = r.findings[12];
  // The missing stylesheet link is reported as a warning but stays out of the score.
  EXPECT_FALSE(linked.scored);
  EXPECT_EQ(linked.evidence.at(0).selector, "link[rel~=stylesheet]");
  // The key is present with an empty value; a dropped key would read "<absent>" and fail.
  EXPECT_EQ(evidence_value(linked, "hrefs"), "");
  // The empty text is still an HTML text; the empty HTML is not.
  EXPECT_EQ(pmr_audit("", "strict", "error", {}).findings[10].verdict, "fail");
}

TEST(PmrAudit, CallerCountsAndTheSummary) {
  PmrAuditOptions negative;
  // The counts are signed. A test for "greater than zero" would let -1 pass, but the check has to
  // fail and print the number as given.
  negative.component_validation_overflow_count = -1;
  PmrAuditResult with_negative = pmr_audit("<p>x</p>", "strict", "error", negative);
  const PmrFinding& overflow = pmr_finding(with_negative, "pmr.layout.overflow_none");
  EXPECT_EQ(overflow.verdict, "fail");
  EXPECT_EQ(overflow.message, "Overflow placements detected (-1).");

  PmrAuditOptions summary_wins;
  summary_wins.component_validation_overflow_count = 5;
  summary_wins.pagination_trace_summary.emplace();
  // The two sources disagree on purpose, 0 against 5. The pagination summary decides the verdict,
  // while both numbers stay in the evidence.
  summary_wins.pagination_trace_summary->overflow_event_count = 0;
  PmrAuditResult with_summary = pmr_audit("<p>x</p>", "strict", "error", summary_wins);
  const PmrFinding& won = pmr_finding(with_summary, "pmr.layout.overflow_none");
  EXPECT_EQ(won.verdict, "pass");
  EXPECT_EQ(evidence_value(won, "pagination_overflow_event_count"), "0");
  EXPECT_EQ(evidence_value(won, "component_validation_overflow_count"), "5");
  EXPECT_EQ(won.evidence.at(0).diagnostic_ref, "pagination_trace_summary.overflow_event_count");

  PmrAuditOptions source_only;
  // One page count alone cannot be compared with anything, so the check asks for a person instead
  // of failing.
  source_only.source_page_count = 3;
  EXPECT_EQ(pmr_finding(pmr_audit("<p>x</p>", "strict", "error", source_only), "pmr.layout.page_count_target").verdict,
            "manual_needed");

  PmrAuditOptions extremes;
  // Subtracting this pair would overflow int64_t, so the counts have to be compared directly, and
  // the messages must print both limits in full.
  extremes.source_page_count = std::numeric_limits<int64_t>::min();
  extremes.runtime_render_page_count = std::numeric_limits<int64_t>::max();
  extremes.component_validation_known_loss_count = std::numeric_limits<int64_t>::min();
  PmrAuditResult r = pmr_audit("<p>x</p>", "strict", "error", extremes);
  EXPECT_EQ(pmr_finding(r, "pmr.layout.page_count_target").message,
            "Page-count parity mismatch (source=-9223372036854775808, render=9223372036854775807).");
  EXPECT_EQ(pmr_finding(r, "pmr.layout.known_loss_none_critical").message,
            "Known-loss events detected (-9223372036854775808).");
}

// Each row gives the expected failure kind for language and title and the verdict of the
// persistence check. Metadata is compared with case, so "EN" against "en" is a mismatch, but the
// title is trimmed first, so " T " matches "T". "en_US" is invalid because of its underscore, and
// a title of blanks counts as missing. In these rows persistence passes when metadata is given and
// both checks are clear, fails when metadata is given and either has a failure, and needs a person
// when there is no metadata.
TEST(PmrAudit, DocumentLanguageAndTitleAgainstTheMetadata) {
  struct Case {
    const char* html;
    std::optional<std::string> lang, title;
    const char* lang_kind;
    const char* title_kind;
    const char* persistence;
  } cases[] = {
      {"<html lang='EN'><title>T</title></html>", "en", std::nullopt, "metadata_mismatch", "none", "fail"},
      {"<html lang='en'><title>T</title></html>", "en", "T", "none", "none", "pass"},
      {"<html lang='en_US'><title>T</title></html>", std::nullopt, "T", "invalid", "none", "fail"},
      {"<html><title> T </title></html>", std::nullopt, "T", "missing", "none", "fail"},
      {"<html lang='fr'><title>T</title></html>", std::nullopt, "U", "none", "metadata_mismatch", "fail"},
      {"<html lang='fr'><title>  </title></html>", std::nullopt, std::nullopt, "none", "missing", "manual_needed"},
  };
  for (const Case& c : cases) {
    miraloten::markup::DocumentMetadata metadata;
    metadata.lang = c.lang;
    metadata.title = c.title;
    PmrAuditResult r = pmr_audit(c.html, "strict", "error", {}, metadata);
    // Positions 0, 1 and 2 are the language, title and persistence findings.
    EXPECT_EQ(evidence_value(r.findings[0], "failure_kind"), c.lang_kind) << c.html;
    EXPECT_EQ(evidence_value(r.findings[1], "failure_kind"), c.title_kind) << c.html;
    EXPECT_EQ(r.findings[2].verdict, c.persistence) << c.html;
  }
  miraloten::markup::DocumentMetadata en;
  en.lang = "en";
  // A pure metadata mismatch must not read like a bad language tag: the message says that the DOM
  // value is valid and shows both spellings.
  EXPECT_EQ(pmr_audit("<html lang='EN'></html>", "strict", "error", {}, en).findings[0].message,
            "HTML lang is present and valid in the emitted DOM, but engine metadata persistence mismatched "
            "(observed DOM=EN, expected metadata=en).");
}

TEST(PmrAudit, ProfilesSignaturesAndCavPhrases) {
  // "designed" holds the cue "signed".
  PmrAuditResult designed_result = pmr_audit("<p>designed</p>", "transactional");
  const PmrFinding& designed = pmr_finding(designed_result, "pmr.signatures.text_semantics_present");
  // The cue is found as a plain substring, so under this profile "designed" alone demands
  // signature semantics, and the check fails without them.
  EXPECT_EQ(designed.verdict, "fail");
  EXPECT_EQ(evidence_value(designed, "signature_cue_text_present"), "true");
  EXPECT_EQ(pmr_finding(pmr_audit("<p>plain</p>", "transactional"), "pmr.signatures.text_semantics_present").verdict,
            "not_applicable");
  // The status attribute satisfies the check, and the mixed-case profile name still selects it.
  // The temporary result lives until the end of the full expression, which is long enough to read
  // the verdict.
  EXPECT_EQ(pmr_finding(pmr_audit("<p data-mq-a11y-signature-status=x>x</p>", "Transactional"),
                    "pmr.signatures.text_semantics_present")
                .verdict,
            "pass");

  // The profile is lower-cased, not trimmed.
  EXPECT_EQ(pmr_finding(pmr_audit("<p>DEBUG LOG</p>", " cav"), "pmr.cav.document_only_content").verdict, "not_applicable");
  // The upper-case profile selects the check, unlike " cav" with its leading space, which does
  // not.
  PmrAuditResult cav_result = pmr_audit("<p>Remediation Note and DEBUG LOG</p>", "CAV");
  const PmrFinding& cav = pmr_finding(cav_result, "pmr.cav.document_only_content");
  EXPECT_EQ(cav.verdict, "fail");
  // Hits are reported in lower case and not in order of appearance: the text has "Remediation
  // Note" first, yet it comes second here.
  EXPECT_EQ(evidence_value(cav, "hits"), "debug log, remediation note");
  EXPECT_EQ(pmr_cav_leak_phrases().size(), 8u);
}

// A table with header cells passes when one of them has a scope, even beside an unscoped one, or
// when it has a caption. A lone unscoped header fails. Tables without header cells do not fail,
// but a good or headerless first table does not hide a bad second one.
TEST(PmrAudit, TableHeaders) {
  struct Case {
    const char* html;
    const char* verdict;
    size_t evidence_items;
  } cases[] = {
      {"<table><tr><th scope=col>h</th><th>g</th></tr></table>", "pass", 1},
      {"<table><tr><th>h</th></tr></table>", "fail", 1},
      {"<table><caption>c</caption><tr><th>h</th></tr></table>", "pass", 1},
      {"<table><tr><td>1</td></tr></table><table></table>", "pass", 1},  // only "table_count"
      {"<table><tr><td>1</td></tr></table><table><tr><th>h</th></tr></table>", "fail", 1},
  };
  for (const Case& c : cases) {
    PmrAuditResult r = pmr_audit(c.html);
    const PmrFinding& f = pmr_finding(r, "pmr.tables.semantic_table_headers");
    EXPECT_EQ(f.verdict, c.verdict) << c.html;
    EXPECT_EQ(f.evidence.size(), c.evidence_items) << c.html;
  }
  PmrAuditResult second = pmr_audit(cases[4].html), headerless = pmr_audit(cases[3].html);
  // The index is zero-based: the first table has no headers and is passed over, so the failing
  // second table is number 1.
  EXPECT_EQ(evidence_value(pmr_finding(second, "pmr.tables.semantic_table_headers"), "table_index"), "1");
  // Headerless and even empty tables are counted, which gives 2 for this row.
  EXPECT_EQ(evidence_value(pmr_finding(headerless, "pmr.tables.semantic_table_headers"), "table_count"), "2");
}

// The same mismatch, 3 source pages against 4 rendered, is gated under two profiles: transactional
// lowers it to a warning, cav makes it an error.
TEST(PmrGate, PageCountFailureByProfile) {
  PmrAuditOptions counts;
  counts.source_page_count = 3;
  counts.runtime_render_page_count = 4;
  // A non-zero CSS length keeps pmr.artifacts.css_emitted out of the gate, so the page count is
  // the only possible source of the error below.
  counts.css_length = 1;
  miraloten::markup::DocumentMetadata none;
  const char* html = "<html lang=en><title>T</title><p>x</p></html>";
  PmrAuditResult transactional = pmr_audit(html, "transactional", "error", counts, none);
  EXPECT_EQ(transactional.gate.error_count, 0u);
  EXPECT_EQ(transactional.gate.warn_count, 2u);  // page count, linked CSS
  PmrAuditResult cav = pmr_audit(html, "cav", "error", counts, none);
  EXPECT_EQ(cav.gate.error_count, 1u);
  // Only the failure at error level is listed; the linked CSS finding is not among the ids.
  EXPECT_EQ(cav.gate.failed_audit_ids, std::vector<std::string>{"pmr.layout.page_count_target"});
  EXPECT_FALSE(cav.gate.ok);
}

TEST(PmrScoring, RoundsHalvesAwayFromZero) {
  // 0.125 is exact in binary, so the product is exactly 12.5 and really tests the tie: it goes to
  // 13, where rounding to even would give 12.
  EXPECT_EQ(round_to_hundredths(0.125), 0.13);
  EXPECT_EQ(round_to_hundredths(-0.125), -0.13);
  EXPECT_EQ(round_to_hundredths(1.005), 1.0);  // 100.49999999999999 after the product
  // The first three bytes are U+3000, the ideographic space, so trimming has to know Unicode white
  // space and not just ASCII.
  EXPECT_EQ(normalize_pmr_gate_mode("\xe3\x80\x80 WaRn\t"), "warn");
  // A mode that is blank after trimming falls back to "error".
  EXPECT_EQ(normalize_pmr_gate_mode(" \n"), "error");
  EXPECT_EQ(normalize_pmr_gate_mode(" Strict "), "strict");
}

TEST(PmrScoring, CategoryEdgeCases) {
  // Gives every finding the same audit id, so all of them land in one category, the one at index
  // 3, and carry equal weight.
  auto make = [](std::vector<std::pair<const char*, bool>> outcomes) {
    PmrAuditResult r;
    r.profile = "strict";
    for (auto [verdict, scored] : outcomes)
      push_pmr_finding(r.findings, "pmr.forms.id_ref_integrity", "machine", verdict, scored, "m", {}, std::nullopt);
    return r;
  };
  // Eleven manual findings drive the confidence below zero: it stays 0.
  PmrAuditResult manual = make(std::vector<std::pair<const char*, bool>>(11, {"manual_needed", false}));
  score_pmr_findings(manual, "error", std::nullopt);
  EXPECT_EQ(manual.categories[3].confidence, 0.0);
  EXPECT_EQ(manual.categories[3].score, 100.0);  // members, none scored
  EXPECT_EQ(manual.categories[3].audit_count, 11u);

  PmrAuditResult failed = make({{"fail", true}, {"warn", false}});
  score_pmr_findings(failed, "error", std::nullopt);
  // Only the scored failure counts towards the score; the unscored warning cannot lift it above 0.
  EXPECT_EQ(failed.categories[3].score, 0.0);
  EXPECT_EQ(failed.categories[3].confidence, 92.0);
  // The other categories have no findings, yet the total is 80 and not 0, so empty categories do
  // not pull it down.
  EXPECT_EQ(failed.score, 80.0);
  EXPECT_EQ(failed.band, "watch");

  PmrAuditResult thirds = make({{"pass", true}, {"pass", true}, {"fail", true}});
  score_pmr_findings(thirds, "error", std::nullopt);
  // Two passes out of three give 66.666..., rounded to hundredths.
  EXPECT_EQ(thirds.categories[3].score, 66.67);

  // The largest review-queue count caps the confidence like any count over 8.
  PmrAuditResult most = make({{"pass", true}});
  score_pmr_findings(most, "error", std::numeric_limits<int64_t>::max());
  EXPECT_EQ(most.confidence, 75.0);
  EXPECT_EQ(most.manual_debt_item_count, uint64_t{std::numeric_limits<int64_t>::max()});
  EXPECT_EQ(most.manual_debt_items.at(0).reason,
            "9223372036854775807 review-queue item(s) require human verification.");
  // Scores the same result again, so the call must replace the earlier confidence rather than
  // lower it further. Eight items leave 76, one point above the 75 reached by the largest count,
  // so the cap does not yet apply at 8.
  score_pmr_findings(most, "error", 8);
  EXPECT_EQ(most.confidence, 76.0);
}

namespace {

using miraloten::core::OpValue;

// Returns a reference into the dict, so the report must outlive it. The fallback is static so that
// the reference stays valid after a missing key has been reported.
const OpValue& report_member(const OpValue& dict, std::string_view key) {
  for (const auto& m : std::get<OpValue::Dict>(dict.v))
    if (m.key.view() == key) return m.value;
  static const OpValue missing;
  ADD_FAILURE() << "no key " << key;
  return missing;
}

// Copies the texts out. A value that is not a list, or an item that is not a text, makes std::get
// throw and fails the test.
std::vector<std::string> report_texts(const OpValue& list) {
  std::vector<std::string> out;
  for (const OpValue& v : std::get<OpValue::List>(list.v)) out.push_back(std::get<std::string>(v.v));
  return out;
}

// Ignores the path and returns 64 characters, the length of a SHA-256 in hex, so no output file is
// needed.
miraloten::Result<std::string> fixed_digest(const std::string&) { return std::string(64, 'a'); }
miraloten::Result<std::string> file_gone(const std::string&) {
  return miraloten::err(miraloten::Error{"failed to open output file for hashing: No such file or directory"});
}

}  // namespace

TEST(PmrReport, GuardsJoinTheGateOnce) {
  PmrAuditResult result = pmr_audit("<p>x</p>");
  // The gate is set by hand to hold the page count guard already, with one error. The mismatch
  // flag below raises the same guard, which must not be added or counted twice: 1 plus the sparse
  // header guard makes 2.
  result.gate = PmrGate{"error", {"pmr.layout.page_count_guard"}, 1, 0, false};
  DetectionFlags flags;
  flags.page_count_mismatch = true;
  flags.sparse_page_header_omission_detected = true;
  // A flag that is set but false raises nothing, the same as a low-coverage count of 0.
  flags.layout_collapse_detected = false;
  PaginationSummary summary;
  summary.low_coverage_page_count = 0;
  summary.overflow_event_count = 3;
  auto report = build_pmr_report(result, "a.html", "a.css", summary, flags, "2026-01-01T00:00:00Z", fixed_digest);
  ASSERT_TRUE(report.ok());
  const OpValue& gate = report_member(*report, "gate");
  EXPECT_EQ(report_texts(report_member(gate, "failed_audit_ids")),
            (std::vector<std::string>{"pmr.layout.page_count_guard", "pmr.visual.sparse_page_header_guard"}));
  EXPECT_EQ(std::get<uint64_t>(report_member(gate, "error_count").v), 2u);
  // Reason codes do not depend on which guards are new: the page count code appears although its
  // guard was there before, and the overflow code comes from the summary's count of 3.
  EXPECT_EQ(report_texts(report_member(gate, "reason_codes")),
            (std::vector<std::string>{"page_count_mismatch", "pagination_overflow_detected",
                                      "sparse_page_header_omission_detected"}));
  // The blocking summary follows the audit's own gate list, without guards.
  for (const OpValue& item : std::get<OpValue::List>(report_member(*report, "blocking_audit_summary").v))
    EXPECT_NE(std::get<std::string>(report_member(item, "audit_id").v), "pmr.visual.sparse_page_header_guard");

  // Without flags no guard is raised, whatever the summary says.
  summary.low_coverage_page_count = 1;
  auto quiet = build_pmr_report(result, "a.html", "a.css", summary, std::nullopt, "t", fixed_digest);
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(report_texts(report_member(report_member(*quiet, "gate"), "reason_codes")).empty());
  // Only the seeded guard is listed again, so the first build did not write its guards back into
  // the result.
  EXPECT_EQ(report_texts(report_member(report_member(*quiet, "gate"), "failed_audit_ids")),
            std::vector<std::string>{"pmr.layout.page_count_guard"});

  // A failing digest ends the whole build, and its message reaches the caller unchanged.
  auto failed = build_pmr_report(result, "a.html", "a.css", std::nullopt, std::nullopt, "t", file_gone);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "failed to open output file for hashing: No such file or directory");
}
