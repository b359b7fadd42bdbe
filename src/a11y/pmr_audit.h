// The paged-media-rank audit: grades one emitted HTML/CSS artifact pair for
// paged output. Thirteen fixed checks read the DOM facts of the HTML and the
// caller's render measurements, each appending one PmrFinding; the findings
// are then condensed into five weighted category scores, a rank with its
// band, the manual-debt list, coverage counts and the release gate. The
// audit never fails: every outcome, absent inputs included, is a finding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/caller_inputs.h"
#include "a11y/dom_facts.h"
#include "a11y/finding.h"
#include "markup/dom_query.h"

namespace miraloten::a11y {

// The caller's measurements, taken while rendering.
struct PmrAuditOptions {
  std::optional<int64_t> component_validation_overflow_count;
  std::optional<int64_t> component_validation_known_loss_count;
  std::optional<int64_t> source_page_count;
  std::optional<int64_t> runtime_render_page_count;
  std::optional<int64_t> review_queue_count;
  uint64_t html_length = 0;  // bytes of the audited HTML
  uint64_t css_length = 0;   // bytes of the audited CSS (never parsed)
  // Of its counts the audit reads page_count and overflow_event_count.
  std::optional<PaginationSummary> pagination_trace_summary;
};

struct PmrCategoryScore {
  std::string id;
  std::string name;
  double weight = 0;
  double score = 0;
  double confidence = 0;
  uint64_t audit_count = 0;
  uint64_t fail_count = 0;
  uint64_t warn_count = 0;
};

struct PmrManualDebtItem {
  std::string id;
  std::string reason;
  std::string severity;
  std::optional<std::string> category;
};

struct PmrGate {
  std::string mode;
  std::vector<std::string> failed_audit_ids;
  uint64_t error_count = 0;
  uint64_t warn_count = 0;
  bool ok = true;
};

struct PmrAuditResult {
  std::string profile;  // as the caller gave it
  std::string mode;     // normalised (normalize_pmr_gate_mode)
  std::vector<PmrFinding> findings;  // thirteen, in check order
  std::vector<PmrCategoryScore> categories;
  std::vector<PmrManualDebtItem> manual_debt_items;
  std::string band;
  double score = 0;
  double confidence = 0;
  double raw_score = 0;
  PmrGate gate;
  A11yDomFacts facts;
  uint64_t manual_debt_item_count = 0;
  uint64_t manual_debt_high_risk_count = 0;
  uint64_t evaluated_audit_count = 0;
  uint64_t applicable_audit_count = 0;
  uint64_t scored_audit_count = 0;
  uint64_t manual_needed_count = 0;
  uint64_t not_evaluated_audit_count = 0;
};

// One category of the rank, with its share of the overall numbers.
struct PmrCategory {
  std::string_view id;
  std::string_view name;
  double weight;
};
// The five categories in rank order. "reading-order-structure" has no check:
// it always scores 100 and still carries its weight.
const std::array<PmrCategory, 5>& pmr_categories();

// The eight phrases whose presence in a CAV deliverable's body betrays
// workflow notes leaking into the document, in search order.
const std::array<std::string_view, 8>& pmr_cav_leak_phrases();

// `metadata` holds the language and title the engine was given.
PmrAuditResult run_pmr_audit(const markup::DocumentMetadata& metadata, std::string_view html, std::string_view profile,
                             std::string_view mode, const PmrAuditOptions& options);

// The steps after the checks, over result.findings: manual debt, category
// scores, rank and band, gate mode, gate, coverage counts. result.profile
// names the gate levels; review_queue_count is the caller's count.
void score_pmr_findings(PmrAuditResult& result, std::string_view mode, std::optional<int64_t> review_queue_count);

// Trimmed of Unicode white space and ASCII lower-cased; empty reads "error".
std::string normalize_pmr_gate_mode(std::string_view mode);

// x rounded to two decimals, halves away from zero.
double round_to_hundredths(double x);

}  // namespace miraloten::a11y
