// Findings as report dicts (result trees for the boundary to convert): the
// short, ordered lists of blocking issues of both verification reports, the
// paged-media-rank audit records and the evidence entries.
#pragma once

#include <set>
#include <span>
#include <string>

#include "a11y/finding.h"
#include "core/op_value.h"

namespace miraloten::a11y {

// The ordered set of gate-failed ids (repeats collapse; exact bytes).
using GateIdSet = std::set<std::string, std::less<>>;
GateIdSet gate_failed_id_set(std::span<const std::string> ids);

// The "blocking_issue_summary" of the accessibility report and the
// "blocking_audit_summary" of the paged-media-rank report: the records whose
// id is gate-failed or whose verdict is "fail", "warn" or "manual_needed",
// stably sorted by verdict rank and severity rank (both descending) then id,
// the first 20 visited, repeats of a duplicate key skipped; each a dict with
// the most useful evidence values lifted to top-level keys.
core::OpValue finding_records_to_dicts(std::span<const A11yFinding> findings, std::span<const std::string> gate_ids);
core::OpValue pmr_findings_to_dicts(std::span<const PmrFinding> audits, std::span<const std::string> gate_ids);

// One paged-media-rank audit; "score", "fix_hint" and "evidence" only when present.
core::OpValue pmr_audit_to_dict(const PmrFinding& audit);
core::OpValue pmr_audit_evidence_to_dict(const PmrEvidence& evidence);
core::OpValue finding_evidence_to_dict(const A11yEvidence& evidence);

}  // namespace miraloten::a11y
