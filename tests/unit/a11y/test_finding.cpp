/*
 * Tests the two functions that append finding records to a vector: the fixed defaults of machine
 * findings, and for PMR findings the score and the fields taken from the audit contract. An id
 * that the contract lacks must throw and leave the vector as it was.
 */
#include <gtest/gtest.h>

#include "a11y/finding.h"
#include "audit/contract.h"
#include "core/result.h"

using namespace miraloten::a11y;

TEST(FindingRecords, MachineFindingDefaultsEvenForNotApplicable) {
  std::vector<A11yFinding> findings;
  push_machine_finding(findings, "mq.a11y.signatures.text_semantics_present", "not_applicable", "low", "m", {});
  ASSERT_EQ(findings.size(), 1u);
  const A11yFinding& f = findings[0];
  // Applicability is a fixed default and is not derived from the verdict, so the two may disagree.
  EXPECT_EQ(f.applicability, "applicable");
  EXPECT_EQ(f.verification_mode, "machine");
  EXPECT_EQ(f.confidence, "certain");
  EXPECT_EQ(f.stage, "post-emit");
  EXPECT_EQ(f.source, "miraloten");
  EXPECT_TRUE(f.evidence.empty());
}

TEST(FindingRecords, PmrScoreFollowsScoredAndTheExactVerdict) {
  struct Case {
    const char* verdict;
    bool scored;
    std::optional<double> score;
  } cases[] = {{"pass", true, 1.0},           {"warn", true, 0.5},          {"fail", true, 0.0},
               {"warn", false, std::nullopt}, {"manual_needed", true, {}}, {"not_applicable", true, {}},
               {"Pass", true, std::nullopt}};
  // Category and weight are looked up by id, so the test borrows a real definition; the first one
  // will do.
  const auto& definition = miraloten::audit::pmr_check_definitions()[0];
  std::vector<PmrFinding> findings;
  for (const Case& c : cases)
    push_pmr_finding(findings, definition.id, "machine", c.verdict, c.scored, "msg", {}, std::nullopt);
  ASSERT_EQ(findings.size(), std::size(cases));  // repeats of one id are all kept
  // A score needs both the scored flag and an exact verdict: "warn" gives 0.5, but nothing when
  // unscored, and "Pass" with a capital gives nothing.
  for (size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(findings[i].score, cases[i].score) << cases[i].verdict;
    EXPECT_EQ(findings[i].source, "miraloten");
    EXPECT_EQ(findings[i].audit_id, definition.id);
    EXPECT_EQ(findings[i].category, definition.category);
    EXPECT_EQ(findings[i].weight, definition.weight);
  }
}

TEST(FindingRecords, PmrFindingOfAnUnknownCheckIsAnInternalFailure) {
  std::vector<PmrFinding> findings;
  try {
    push_pmr_finding(findings, "pmr.no.such", "machine", "pass", true, "m", {}, std::nullopt);
    // Reached only when the call above returns normally.
    FAIL();
  } catch (const miraloten::InternalFailure& e) {
    EXPECT_STREQ(e.what(), "missing PMR audit contract definition for pmr.no.such");
  }
  // The lookup must fail before anything is appended.
  EXPECT_TRUE(findings.empty());
}
