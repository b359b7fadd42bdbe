/*
 * Tests how findings, audits and caller inputs become ordered dictionaries of OpValue. The
 * blocking summary is covered first: which findings enter it, how they are sorted, cut to twenty
 * and freed of duplicates, and which evidence values are lifted into an entry. Full audit records
 * and the writers for optional caller fields follow. The helpers at the top read the variant
 * values, and since keys() returns members in stored order, comparing its result checks order as
 * well as presence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a11y/caller_inputs.h"
#include "a11y/finding_dicts.h"

using namespace miraloten::a11y;
using miraloten::core::OpValue;

namespace {

// std::get throws when the value holds another type, so a wrong type fails the test instead of
// being read as something else.
const OpValue::Dict& dict(const OpValue& v) { return std::get<OpValue::Dict>(v.v); }
const OpValue::List& list(const OpValue& v) { return std::get<OpValue::List>(v.v); }

std::vector<std::string> keys(const OpValue& v) {
  std::vector<std::string> out;
  for (const auto& m : dict(v)) out.emplace_back(m.key.view());
  return out;
}

// The pointer leads into v and is valid no longer than v itself; null means the key is absent.
const OpValue* member(const OpValue& v, std::string_view key) {
  for (const auto& m : dict(v))
    if (m.key.view() == key) return &m.value;
  return nullptr;
}
// The key must be present, because the pointer from member() is used without a check. Tests for
// absence call member() directly.
std::string text(const OpValue& v, std::string_view key) { return std::get<std::string>(member(v, key)->v); }

A11yFinding a11y(std::string rule, std::string verdict, std::string severity, std::vector<A11yEvidence> evidence = {}) {
  return A11yFinding{rule, "applicable", "machine", verdict, severity, "certain", "post-emit", "miraloten", "msg",
                     std::move(evidence)};
}

A11yEvidence pairs(EvidenceValues values, std::optional<std::string> selector = std::nullopt) {
  return A11yEvidence{std::move(values), std::move(selector)};
}

}  // namespace

TEST(BlockingSummary, SelectsSortsAndLimitsToTwentyVisited) {
  std::vector<A11yFinding> f;
  for (int i = 0; i < 25; ++i) {
    char id[32];
    // The number is padded with a zero so that sorting by text and by number agree: r02 comes
    // before r10.
    std::snprintf(id, sizeof id, "r%02d", i);
    f.push_back(a11y(id, "fail", "high", {pairs({{"page", std::to_string(i)}})}));
  }
  OpValue all = finding_records_to_dicts(f, {});
  // Of 25 candidates the first twenty in sorted order remain, r00 to r19.
  ASSERT_EQ(list(all).size(), 20u);
  EXPECT_EQ(text(list(all)[19], "rule_id"), "r19");
  // Two of the first twenty share a key (same rule, page "+3" and "3"): 19,
  // and the twenty-first candidate does not move up.
  f[4] = a11y("r03", "fail", "high", {pairs({{"page", "+3"}})});
  OpValue deduped = finding_records_to_dicts(f, {});
  ASSERT_EQ(list(deduped).size(), 19u);
  EXPECT_EQ(text(list(deduped).back(), "rule_id"), "r19");
  EXPECT_EQ(std::get<uint64_t>(member(list(deduped)[3], "page")->v), 3u);

  // The input is out of order on purpose, and the two failures are equal in verdict and severity,
  // so that their rule ids decide.
  std::vector<A11yFinding> order{a11y("z", "manual_needed", "critical"), a11y("mq.a11y.ids.duplicate_id", "fail", "high"),
                                 a11y("y", "warn", "low"), a11y("mq.a11y.aria.reference_target_exists", "fail", "high"),
                                 a11y("x", "warn", "odd"), a11y("w", "warn", "info"), a11y("p", "pass", "critical"),
                                 a11y("g", "pass", "low"), a11y("n", "not_applicable", "low")};
  // The passing rule g enters the summary only because the gate names it, and naming it twice
  // still gives one entry.
  std::vector<std::string> gate{"g", "g"};
  OpValue sorted = finding_records_to_dicts(order, gate);
  std::vector<std::string> ids;
  for (const OpValue& d : list(sorted)) ids.push_back(text(d, "rule_id"));
  // Verdict goes before severity: the critical manual_needed finding comes after the warnings, and
  // the gated pass comes last. Among the warnings the unknown severity "odd" sorts behind "info".
  // The critical pass p is left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"mq.a11y.aria.reference_target_exists", "mq.a11y.ids.duplicate_id", "y", "w",
                                           "x", "z", "g"}));
  EXPECT_EQ(std::get<bool>(member(list(sorted).back(), "gate_failed")->v), true);
  EXPECT_EQ(std::get<bool>(member(list(sorted)[0], "gate_failed")->v), false);
  EXPECT_EQ(text(list(sorted)[1], "remediation_hint"),
            "Make IDs unique and update any aria-labelledby/aria-describedby references.");
  // A passing finding that the gate does not name gives an empty list.
  EXPECT_TRUE(list(finding_records_to_dicts(std::vector<A11yFinding>{a11y("p", "pass", "low")}, {})).empty());
}

TEST(BlockingSummary, LiftsEvidenceValues) {
  // The values are spread over two entries, and both feed one result: dom_path comes from this
  // one, tag and failure_kind from the next. "Page" with a capital is not the page key.
  A11yEvidence first = pairs({{"page", " 7"}, {"dom_path", " html > body "}, {"observed_title", "T"},
                              {"suspect_cause_codes", " a , ,b,"}, {"Page", "9"}},
                             "  ");
  A11yEvidence second = pairs({{"observed_lang", "  "}, {"expected_document_title", "E"},
                               {"failure_kind", "metadata_mismatch"}, {"tag", "h1"}},
                              "main");
  OpValue d = list(finding_records_to_dicts(
      std::vector<A11yFinding>{a11y("mq.a11y.html.title_present_nonempty", "fail", "high", {first, second})},
      {}))[0];
  // The page is missing here because " 7" starts with a blank and so is not read as a number.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"rule_id", "verdict", "severity", "message", "stage", "source",
                                               "gate_failed", "dom_path", "tag", "suspect_cause_codes",
                                               "failure_kind", "observed_value", "expected_value",
                                               "remediation_hint"}));
  // The path is copied with its blanks, not trimmed.
  EXPECT_EQ(text(d, "dom_path"), " html > body ");
  // The list is split at commas and blank parts are dropped, so " a , ,b," leaves two codes.
  EXPECT_EQ(std::get<OpValue::List>(member(d, "suspect_cause_codes")->v).size(), 2u);
  EXPECT_EQ(text(d, "observed_value"), "T");
  EXPECT_EQ(text(d, "remediation_hint"),
            "Set document metadata on the Document/PdfEngine path instead of mutating only emitted HTML.");

  // The first page value that is not blank decides. A blank one lets the later 3 through, but "x"
  // ends the search without a page. The largest 64-bit number is accepted, and one more gives no
  // page instead of wrapping.
  struct PageCase {
    EvidenceValues values;
    std::optional<uint64_t> page;
  } cases[] = {{{{"page", "+12"}}, 12},
               {{{"page", "12 "}}, std::nullopt},
               {{{"page", "-1"}}, std::nullopt},
               {{{"page", "1.5"}}, std::nullopt},
               {{{"page", "18446744073709551615"}}, UINT64_MAX},
               {{{"page", "18446744073709551616"}}, std::nullopt},
               {{{"page", " "}, {"page", "3"}}, 3},
               {{{"page", "x"}, {"page", "3"}}, std::nullopt}};
  for (const PageCase& c : cases) {
    OpValue e = list(finding_records_to_dicts(std::vector<A11yFinding>{a11y("r", "warn", "low", {pairs(c.values)})}, {}))[0];
    const OpValue* page = member(e, "page");
    // The page is stored as an unsigned number, so std::get would throw if it were kept as text.
    EXPECT_EQ(page ? std::optional<uint64_t>(std::get<uint64_t>(page->v)) : std::nullopt, c.page) << c.values[0].second;
  }
  OpValue only_comma =
      list(finding_records_to_dicts(std::vector<A11yFinding>{a11y("r", "warn", "low", {pairs({{"suspect_cause_codes", ","}})})}, {}))[0];
  // When no code is left the key is omitted, not written with an empty list.
  EXPECT_FALSE(member(only_comma, "suspect_cause_codes"));
}

TEST(BlockingSummary, PagedMediaRankEntriesAndKey) {
  auto audit = [](std::string id, std::vector<PmrEvidence> evidence) {
    PmrFinding f;
    f.audit_id = std::move(id);
    f.category = "paged-layout-integrity";
    f.class_ = "required";
    f.verdict = "fail";
    f.severity = "high";
    f.stage = "post-render";
    f.source = "miraloten";
    f.message = "m";
    f.evidence = std::move(evidence);
    return f;
  };
  // Fields go by position: the values, the selector, then the diagnostic reference.
  PmrEvidence page1{{{"page", "1"}, {"failure_kind", "metadata_mismatch"}}, "html", "summary.page_count"};
  PmrEvidence page2{{{"page", "2"}}, "html", "summary.page_count"};
  std::vector<PmrFinding> audits{audit("pmr.doc.lang_present_valid", {page1}), audit("pmr.doc.lang_present_valid", {page2}),
                                 audit("pmr.layout.page_count_target", {})};
  OpValue out = pmr_findings_to_dicts(audits, {});
  // The first two audits differ in page and failure_kind but give one entry. It is the first that
  // stays, as the failure_kind key below shows.
  ASSERT_EQ(list(out).size(), 2u);  // pages take no part in the key
  EXPECT_EQ(keys(list(out)[0]),
            (std::vector<std::string>{"audit_id", "category", "class", "verdict", "severity", "message", "stage",
                                      "source", "gate_failed", "selector", "page", "diagnostic_ref", "failure_kind",
                                      "remediation_hint"}));
  EXPECT_EQ(text(list(out)[0], "remediation_hint"),
            "Set document metadata on the Document/PdfEngine path instead of patching only emitted HTML.");
  // This audit has no evidence, so its hint has to come from the audit record itself.
  EXPECT_EQ(text(list(out)[1], "remediation_hint"),
            "Inspect pagination trace ownership and page-break attribution to find the first overflowing authored "
            "region.");
}

TEST(AuditDicts, PmrAuditAndEvidence) {
  PmrFinding bare;
  bare.audit_id = "pmr.x";
  // Score, fix_hint and evidence are unset here and leave no key behind.
  EXPECT_EQ(keys(pmr_audit_to_dict(bare)),
            (std::vector<std::string>{"audit_id", "category", "weight", "class", "verification_mode", "severity",
                                      "stage", "source", "verdict", "scored", "message"}));
  PmrFinding full = bare;
  full.score = 0.5;
  // An empty hint is still a set one, so its key is written.
  full.fix_hint = "";
  // Three shapes of evidence: a selector alone, nothing at all, and values with a repeated key.
  full.evidence = {PmrEvidence{{}, "link", std::nullopt}, PmrEvidence{}, PmrEvidence{{{"a", "1"}, {"b", "2"}, {"a", "3"}}, {}, "ref"}};
  OpValue d = pmr_audit_to_dict(full);
  EXPECT_EQ(keys(d), (std::vector<std::string>{"audit_id", "category", "weight", "class", "verification_mode",
                                               "severity", "stage", "source", "verdict", "scored", "score", "message",
                                               "fix_hint", "evidence"}));
  EXPECT_EQ(text(d, "fix_hint"), "");
  const OpValue::List& evidence = list(*member(d, "evidence"));
  EXPECT_EQ(keys(evidence[0]), std::vector<std::string>{"selector"});
  // An empty entry stays in the list as an empty dictionary, so positions match the input.
  EXPECT_TRUE(dict(evidence[1]).empty());
  EXPECT_EQ(keys(evidence[2]), (std::vector<std::string>{"diagnostic_ref", "values"}));
  const OpValue& values = *member(evidence[2], "values");
  // A repeated key keeps its first place but takes the last value: a, b, a gives the order a, b
  // with a = "3".
  EXPECT_EQ(keys(values), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(text(values, "a"), "3");
  // The selector is present though empty, so it is written too.
  EXPECT_EQ(keys(finding_evidence_to_dict(A11yEvidence{{{"k", "v"}}, ""})), (std::vector<std::string>{"selector", "values"}));
  std::vector<std::string> ids{"b", "a", "b", "b"};
  EXPECT_EQ(gate_failed_id_set(ids), (GateIdSet{"a", "b"}));
}

TEST(CallerInputs, WritersKeepTableOrderAndSkipAbsent) {
  PaginationSummary summary;
  // Set before page_count, yet written after it: the order comes from the writer's table, not from
  // the assignments. Zero and negative numbers are values like others and are not skipped.
  summary.text_overlap_count = -1;
  summary.page_count = 0;
  EXPECT_EQ(keys(pagination_summary_to_dict(summary)), (std::vector<std::string>{"page_count", "text_overlap_count"}));
  EXPECT_TRUE(dict(pagination_summary_to_dict({})).empty());
  DetectionFlags flags;
  flags.fragmented_table_cell_count = 2;
  // A flag set to false is written; only an unset one is left out.
  flags.semantic_table_alignment_drift = false;
  EXPECT_EQ(keys(diagnostic_flags_to_dict(flags)),
            (std::vector<std::string>{"semantic_table_alignment_drift", "fragmented_table_cell_count"}));
  // Pins two positions in the table, so an entry added or removed ahead of them is noticed here.
  EXPECT_EQ(kClaimEvidenceFlags[7].flag, "keyboard_assessed");
  EXPECT_EQ(kClaimEvidenceFlags[66].flag, "nara_exception_determination_recorded");
}
