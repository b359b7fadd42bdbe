// Correlation of accessibility findings: for four rules the machine audit and
// the pre-render contract diagnostics report the same defect; the diagnostics
// are merged into the one canonical finding of their rule, every other
// finding is kept as it is. Also the verdict and severity ranks, the stage
// and source counts and the rule-pack counts that the reports share. Pure
// computations over records.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/finding.h"

namespace miraloten::a11y {

// "fail" 5, "warn" 4, "manual_needed" 3, "pass" 2, "not_applicable" 1, else 0.
int verdict_rank(std::string_view verdict);
// "critical" 5, "high" 4, "medium" 3, "low" 2, "info" 1, else 0.
int severity_rank(std::string_view severity);
// "certain" 4, "high" 3, "medium" 2, "low" 1, else 0.
int confidence_rank(std::string_view confidence);

// Counts keyed in ascending byte order of the text; the empty text is a key.
using TextCounts = std::map<std::string, uint64_t, std::less<>>;

struct StageSourceCounts {
  TextCounts by_stage;
  TextCounts by_source;
};

struct CorrelationRecord {
  std::string rule_id;
  std::string canonical_stage;
  std::string canonical_source;
  std::string canonical_verdict;  // after merging
  uint64_t merged_finding_count = 0;
  uint64_t merged_pre_render_count = 0;
  TextCounts merged_stage_counts;
  TextCounts merged_source_counts;
};

struct FindingCorrelation {
  std::vector<A11yFinding> findings;  // reported, in input order
  std::vector<CorrelationRecord> correlations;
  uint64_t original_finding_count = 0;
  uint64_t reported_finding_count = 0;
  uint64_t dedup_event_count = 0;
  uint64_t dedup_merged_finding_count = 0;
  uint64_t correlated_finding_count = 0;
  StageSourceCounts counts;        // over the reported findings
  StageSourceCounts input_counts;  // over the input
};

// Stage exactly "pre-render" and source exactly "a11y_contract".
bool is_prerender_contract_diagnostic(const A11yFinding& finding);

FindingCorrelation correlate_prerender_findings(std::vector<A11yFinding> findings);

StageSourceCounts count_by_stage_and_source(std::span<const A11yFinding> findings);
A11yFinding clone_a11y_finding(const A11yFinding& finding);

// Findings whose applicability is exactly "applicable", whose verification
// mode is exactly "machine", and exactly "manual".
uint64_t count_applicable_findings(std::span<const A11yFinding> findings);
uint64_t count_machine_findings(std::span<const A11yFinding> findings);
uint64_t count_manual_findings(std::span<const A11yFinding> findings);

}  // namespace miraloten::a11y
