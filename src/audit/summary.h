// Coverage summaries of the WCAG 2.0 AA and Section 508 HTML registries over
// the findings of an accessibility run, and the worst-verdict rule they use.
#pragma once

#include "core/text_tools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/json.h"

namespace miraloten::audit {

// (rule id, verdict), in the caller's order.
using AuditFinding = std::pair<std::string, std::string>;

// `text` without leading and trailing Unicode White_Space characters.
using core::trim_unicode_whitespace;

// The verdict of the highest rank (fail, warn, manual_needed, pass,
// not_applicable, then any other text); the earliest wins a tie; nothing for
// an empty list.
std::optional<std::string> worst_audit_status(std::vector<std::string> verdicts);

struct ResultCounts {
  uint64_t pass = 0;
  uint64_t fail = 0;
  uint64_t warn = 0;
  uint64_t manual_needed = 0;
  uint64_t not_applicable = 0;
  uint64_t unknown = 0;
  bool operator==(const ResultCounts&) const = default;
};

struct Wcag20aaRegistrySummary {
  std::string registry_id;
  uint64_t registry_version = 0;
  std::string wcag_version;
  std::string target_level;
  uint64_t total_entries = 0;
  uint64_t success_criteria_total = 0;
  uint64_t conformance_requirements_total = 0;
  uint64_t mapped_entry_count = 0;
  uint64_t mapped_success_criteria_count = 0;
  uint64_t mapped_conformance_requirement_count = 0;
  uint64_t implemented_mapped_entry_count = 0;
  uint64_t implemented_mapped_entry_evaluated_count = 0;
  uint64_t implemented_mapped_entry_pending_count = 0;
  uint64_t supporting_only_mapped_entry_count = 0;
  uint64_t planned_only_mapped_entry_count = 0;
  uint64_t unmapped_entry_count = 0;
  ResultCounts implemented_mapped_result_counts;
};

struct Section508RegistrySummary {
  std::string registry_id;
  uint64_t registry_version = 0;
  std::string profile_id;
  uint64_t total_entries = 0;
  uint64_t specific_entries_total = 0;
  uint64_t inherited_wcag_entries_total = 0;
  uint64_t mapped_entry_count = 0;
  uint64_t implemented_mapped_entry_count = 0;
  uint64_t implemented_mapped_entry_evaluated_count = 0;
  uint64_t implemented_mapped_entry_pending_count = 0;
  uint64_t supporting_only_mapped_entry_count = 0;
  uint64_t planned_only_mapped_entry_count = 0;
  uint64_t unmapped_entry_count = 0;
  uint64_t specific_mapped_entry_count = 0;
  uint64_t specific_implemented_mapped_entry_count = 0;
  uint64_t specific_implemented_mapped_entry_evaluated_count = 0;
  uint64_t specific_implemented_mapped_entry_pending_count = 0;
  uint64_t specific_unmapped_entry_count = 0;
  std::string inherited_wcag_registry_id;
  uint64_t inherited_wcag_implemented_mapped_entry_count = 0;
  uint64_t inherited_wcag_implemented_mapped_entry_evaluated_count = 0;
  uint64_t inherited_wcag_unmapped_entry_count = 0;
  ResultCounts implemented_mapped_result_counts;
};

// Over the embedded registries. A registry without an "entries" list is a
// defect of the build (InternalFailure).
Wcag20aaRegistrySummary summarize_wcag20aa_registry(std::vector<AuditFinding> findings);
Section508RegistrySummary summarize_section508_registry(std::vector<AuditFinding> findings);

// The same over a given registry value (the embedded ones in production).
Wcag20aaRegistrySummary summarize_wcag20aa_registry(const JsonValue& registry, const std::vector<AuditFinding>& findings);
Section508RegistrySummary summarize_section508_registry(const JsonValue& registry, const JsonValue& wcag_registry,
                                                        const std::vector<AuditFinding>& findings);

}  // namespace miraloten::audit
