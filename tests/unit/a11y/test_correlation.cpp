/*
 * Tests the step that folds pre-render diagnostics into the single post-emit finding of the same
 * rule. Small builders make canonical and diagnostic findings, and run() passes clones to
 * correlate_prerender_findings, checks the bookkeeping that must hold whatever the input, and
 * hands the result back for the test's own checks. The cases cover a full merge, groups that must
 * stay as they were, ties between ranks, and the counts by applicability and verification mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a11y/correlation.h"

using namespace miraloten::a11y;

namespace {

// These two rules take part in correlation; the duplicate_id rule used further down does not,
// which is why it serves as the counterexample.
const char* kTitle = "mq.a11y.html.title_present_nonempty";
const char* kMain = "mq.a11y.structure.single_main";

A11yFinding finding(std::string rule, std::string stage, std::string source, std::string verdict = "pass",
                    std::string severity = "low", std::string confidence = "certain",
                    std::string applicability = "applicable", std::string message = "m") {
  // The record is filled by position, so this order must follow the fields of A11yFinding, not the
  // parameters above: applicability and the fixed "machine" come before the verdict.
  return A11yFinding{rule, applicability, "machine", verdict, severity, confidence, stage, source, message, {}};
}
A11yFinding canonical(std::string rule, std::string verdict = "pass") {
  return finding(rule, "post-emit", "miraloten", verdict);
}
// Differs from canonical() in confidence (medium against certain) and applicability (unknown
// against applicable), so a merged finding shows which side each field was taken from.
A11yFinding diagnostic(std::string rule, std::string verdict = "fail", std::string severity = "high") {
  return finding(rule, "pre-render", "a11y_contract", verdict, severity, "medium", "unknown");
}

// What holds for every correlation whatever its input.
void expect_invariants(const std::vector<A11yFinding>& input, const FindingCorrelation& c) {
  // A record's merged count leaves out the canonical finding, which stays in the report: four
  // inputs with one record that merged 2 leave two findings.
  uint64_t merged = 0;
  for (const CorrelationRecord& r : c.correlations) merged += r.merged_finding_count;
  EXPECT_EQ(c.original_finding_count, input.size());
  EXPECT_EQ(c.reported_finding_count, input.size() - merged);
  EXPECT_EQ(c.findings.size(), c.reported_finding_count);
  EXPECT_EQ(c.dedup_event_count, c.correlations.size());
  // This counts merged groups, not their members; in the merge test below it is 1 while the merged
  // count is 2.
  EXPECT_EQ(c.correlated_finding_count, c.dedup_event_count);
  EXPECT_EQ(c.dedup_merged_finding_count, merged);
  EXPECT_EQ(c.input_counts.by_stage, count_by_stage_and_source(input).by_stage);
  EXPECT_EQ(c.counts.by_source, count_by_stage_and_source(c.findings).by_source);
}

// The correlation is handed its vector by move, so it works on clones and the caller's input stays
// whole for the comparison afterwards.
FindingCorrelation run(const std::vector<A11yFinding>& input) {
  std::vector<A11yFinding> copy;
  for (const A11yFinding& f : input) copy.push_back(clone_a11y_finding(f));
  FindingCorrelation c = correlate_prerender_findings(std::move(copy));
  expect_invariants(input, c);
  return c;
}

}  // namespace

TEST(FindingCorrelation, MergesDiagnosticsIntoTheOneCanonicalFinding) {
  std::vector<A11yFinding> input{canonical("mq.a11y.other"), diagnostic(kTitle, "warn", "medium"),
                                 canonical(kTitle), diagnostic(kTitle, "fail", "high")};
  // The blank and the newline at the end must be gone before the suffix is added, or the expected
  // message would hold a gap.
  input[2].message = "Title is present. \n";
  input[2].evidence.push_back(A11yEvidence{{{"title_length", "5"}}, "head > title"});
  FindingCorrelation c = run(input);
  ASSERT_EQ(c.findings.size(), 2u);
  EXPECT_EQ(c.findings[0].rule_id, "mq.a11y.other");
  const A11yFinding& m = c.findings[1];  // at the canonical finding's place
  EXPECT_EQ(m.message,
            "Title is present. (Correlated 2 pre-render diagnostic(s) into canonical post-emit finding.)");
  // The merged record takes the worst of the three members: verdict fail over warn and pass,
  // severity high over medium and low, but the lowest confidence, medium under certain.
  EXPECT_EQ(m.verdict, "fail");
  EXPECT_EQ(m.severity, "high");
  EXPECT_EQ(m.confidence, "medium");
  EXPECT_EQ(m.applicability, "applicable");
  EXPECT_EQ(m.stage, "post-emit");
  // Four entries: the canonical finding's own, one for each of the two diagnostics, and the
  // summary at the end.
  ASSERT_EQ(m.evidence.size(), 4u);
  // The canonical finding's own entry keeps its selector and gains the origin pairs.
  EXPECT_EQ(m.evidence[0].selector, "head > title");
  // The pairs are compared in order. The number that ends the ref is the finding's index in the
  // input, so 2 here and 1 for the first diagnostic.
  EvidenceValues first{{"title_length", "5"},
                       {"correlated_origin_stage", "post-emit"},
                       {"correlated_origin_source", "miraloten"},
                       {"correlated_origin_verdict", "pass"},
                       {"correlated_primary", "true"},
                       {"correlated_origin_ref", std::string(kTitle) + ":post-emit:miraloten:2"}};
  EXPECT_EQ(m.evidence[0].values, first);
  EXPECT_FALSE(m.evidence[1].selector);
  EXPECT_EQ(m.evidence[1].values.back().second, std::string(kTitle) + ":pre-render:a11y_contract:1");
  // The diagnostics bring no values of their own, so the origin pairs start at index 0 and index 3
  // is correlated_primary.
  EXPECT_EQ(m.evidence[1].values[3].second, "false");
  EvidenceValues summary{{"correlation_role", "summary"},         {"merged_pre_render_count", "2"},
                         {"stage_count:post-emit", "1"},          {"stage_count:pre-render", "2"},
                         {"source_count:a11y_contract", "2"},     {"source_count:miraloten", "1"}};
  EXPECT_EQ(m.evidence[3].values, summary);
  ASSERT_EQ(c.correlations.size(), 1u);
  const CorrelationRecord& r = c.correlations[0];
  EXPECT_EQ(r.canonical_verdict, "fail");
  EXPECT_EQ(r.merged_finding_count, 2u);
  EXPECT_EQ(r.merged_pre_render_count, 2u);
  EXPECT_EQ(r.merged_stage_counts, (TextCounts{{"post-emit", 1}, {"pre-render", 2}}));
  // Both findings left are post-emit, while the input counts on the next line still cover all
  // four.
  EXPECT_EQ(c.counts.by_stage, (TextCounts{{"post-emit", 2}}));
  EXPECT_EQ(c.input_counts.by_source, (TextCounts{{"a11y_contract", 2}, {"miraloten", 2}}));
}

// A group merges when its rule is a canonical one and it holds exactly one canonical finding and
// at least one diagnostic; each case breaks one of these conditions or has no input.
TEST(FindingCorrelation, GroupsThatAreLeftUntouched) {
  // Stage and source are matched exactly. A capital letter or a trailing blank is enough to make a
  // finding canonical, which gives that group three of them.
  A11yFinding near_prerender = finding(kMain, "pre-render", "A11y_contract");
  A11yFinding trailing_blank = finding(kMain, "pre-render ", "a11y_contract");
  struct Case {
    const char* name;
    std::vector<A11yFinding> input;
  } cases[] = {
      {"empty", {}},
      {"two canonical findings", {canonical(kMain), canonical(kMain), diagnostic(kMain)}},
      {"diagnostics only", {diagnostic(kMain), diagnostic(kMain)}},
      {"a single finding", {canonical(kMain)}},
      {"not a canonical rule", {canonical("mq.a11y.ids.duplicate_id"), diagnostic("mq.a11y.ids.duplicate_id")}},
      {"near misses count as canonical", {canonical(kMain), near_prerender, trailing_blank}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FindingCorrelation result = run(c.input);
    EXPECT_TRUE(result.correlations.empty());
    ASSERT_EQ(result.findings.size(), c.input.size());
    // A merged finding would carry the "(Correlated ...)" suffix, so equal messages show that
    // nothing was folded in.
    for (size_t i = 0; i < c.input.size(); ++i) EXPECT_EQ(result.findings[i].message, c.input[i].message);
  }
}

TEST(FindingCorrelation, RankTiesAndApplicability) {
  // Equal severity ranks: the later member's text; equal confidence ranks:
  // the earlier member's; an unknown confidence (rank 0) wins over any.
  A11yFinding canon = finding(kMain, "post-emit", "miraloten", "not_applicable", "high", "low", "not_applicable", "");
  A11yFinding d1 = finding(kMain, "pre-render", "a11y_contract", "manual_needed", "high", "Low", "not_applicable");
  A11yFinding d2 = finding(kMain, "pre-render", "a11y_contract", "pass", "high", "odd", "unknown");
  d1.severity = "high";
  FindingCorrelation c = run({canon, d1, d2});
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].verdict, "manual_needed");
  // Ranks are case-sensitive, so "Low" has rank 0 just like "odd". The lowest rank wins, which
  // rules out "low", and of the two zeros the earlier is kept.
  EXPECT_EQ(c.findings[0].confidence, "Low");
  EXPECT_EQ(c.findings[0].applicability, "unknown");
  // rfind with position 0 is a test for a prefix: the suffix keeps its leading blank even when
  // there is no text before it.
  EXPECT_EQ(c.findings[0].message.rfind(" (Correlated 2 ", 0), 0u);  // empty canonical message
  EXPECT_EQ(verdict_rank("FAIL"), 0);
  EXPECT_EQ(severity_rank("info"), 1);
  EXPECT_EQ(confidence_rank("certain"), 4);
}

TEST(FindingCorrelation, RulePackCounts) {
  std::vector<A11yFinding> f{canonical(kMain), diagnostic(kTitle)};
  f[1].verification_mode = "manual";
  f[0].applicability = "Applicable";
  // Neither counts: "Applicable" differs in case, and the diagnostic's applicability is "unknown".
  EXPECT_EQ(count_applicable_findings(f), 0u);
  EXPECT_EQ(count_machine_findings(f), 1u);
  EXPECT_EQ(count_manual_findings(f), 1u);
}
