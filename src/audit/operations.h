// Bodies of the audit contract operations, as result trees (core/op_value.h)
// for the Python boundary to convert. Reading the Python arguments (the
// findings iterable, the registry id str) and raising their errors stays with
// the boundary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/summary.h"
#include "core/op_value.h"
#include "core/result.h"

namespace miraloten::audit {

using core::OpValue;

// "audit_contract_metadata" (no arguments) -> dict:
//   {"contract_id": str, "contract_version": str,
//    "contract_fingerprint": "sha256:<hex>",
//    "registries": [{"id": str, "hash": "sha256:<hex>"} x 3]}
OpValue audit_contract_metadata();

// "audit_contract_registry" (registry id, the str argument as UTF-8) -> str:
// the registry text; an unknown id is the error
// "unknown audit contract registry: <id>", raised as ValueError.
Result<std::string_view, Error> audit_contract_registry(std::string_view registry_id);

// "audit_contract_wcag20aa_coverage" (the finding pairs the boundary kept:
// rule id and verdict unchanged, as read from each dict; an item whose rule
// id is empty after trim_unicode_whitespace is skipped without looking up its
// verdict) -> dict of the summary, keys in field order, the six result counts
// as a nested dict set last. The summary trims and skips again itself.
OpValue audit_contract_wcag20aa_coverage(std::vector<AuditFinding> findings);

// "audit_contract_section508_html_coverage" (same finding pairs) -> dict of
// the Section 508 summary, keys in field order.
OpValue audit_contract_section508_html_coverage(std::vector<AuditFinding> findings);

// The dict builders of the two summaries, also used by reports that embed them.
OpValue wcag20aa_coverage_summary(const Wcag20aaRegistrySummary& summary);
OpValue section508_coverage_summary(const Section508RegistrySummary& summary);

}  // namespace miraloten::audit
