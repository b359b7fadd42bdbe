// The finding records of the two HTML audits: `A11yFinding` (one outcome of an
// accessibility rule, also made by the verification report's own seeds and
// the pre-render contract diagnostics) and `PmrFinding` (one outcome of a
// paged-media-rank check joined with the check's fixed definition). A
// finding owns all of its texts and is moved, never shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace miraloten::a11y {

// Ordered (key, value) measurement pairs; keys are unique within an item.
// Counts are plain decimal, flags "true"/"false", ratios fixed-point.
using EvidenceValues = std::vector<std::pair<std::string, std::string>>;

struct A11yEvidence {
  EvidenceValues values;
  // The element the evidence is about ("html", "head > title", "main");
  // absent is distinct from empty.
  std::optional<std::string> selector;
};
using FindingEvidence = A11yEvidence;

struct A11yFinding {
  std::string rule_id;
  std::string applicability;      // "applicable", "not_applicable", "unknown"
  std::string verification_mode;  // "machine", "hybrid", "manual"
  std::string verdict;            // "pass", "warn", "fail", "manual_needed", "not_applicable"
  std::string severity;           // "critical", "high", "medium", "low"
  std::string confidence;         // "certain", "high", "medium", "low"
  std::string stage;              // "pre-render", "post-emit", "post-render", "adapter"
  std::string source;             // "miraloten", "adapter", "a11y_contract", ...
  std::string message;
  std::vector<A11yEvidence> evidence;
};

// Appends a finding with the defaults of a purely machine-verified rule:
// applicable, machine, certain, post-emit, from "miraloten".
void push_machine_finding(std::vector<A11yFinding>& findings, std::string_view rule_id, std::string_view verdict,
                          std::string_view severity, std::string message, std::vector<A11yEvidence> evidence);

struct PmrEvidence {
  EvidenceValues values;
  std::optional<std::string> selector;
  // Dotted name of the input a measurement came from, e.g.
  // "pagination_trace_summary.overflow_event_count".
  std::optional<std::string> diagnostic_ref;
};
using PmrAuditEvidence = PmrEvidence;

struct PmrFinding {
  std::string audit_id;
  std::string category;
  double weight = 0.0;
  std::string class_;  // "required", "scored", "opportunity"
  std::string verification_mode;
  std::string severity;
  std::string stage;
  std::string source;
  std::string verdict;
  bool scored = false;
  std::optional<double> score;  // 1.0 pass, 0.5 warn, 0.0 fail when scored
  std::string message;
  std::optional<std::string> fix_hint;
  std::vector<PmrEvidence> evidence;
};
using PmrAudit = PmrFinding;

// Creates the finding of check `check_id` from its fixed definition and this
// outcome, and appends it. An id without a definition is a broken invariant
// (InternalFailure "missing PMR audit contract definition for {id}").
void push_pmr_finding(std::vector<PmrFinding>& findings, std::string_view check_id,
                      std::string_view verification_mode, std::string_view verdict, bool scored, std::string message,
                      std::vector<PmrEvidence> evidence, std::optional<std::string> fix_hint);

}  // namespace miraloten::a11y
