/*
 * Turns audit contract data and coverage summaries into OpValue trees whose keys are written out
 * in a fixed order. A coverage operation runs in two steps: the findings go to a summariser, and
 * the struct it returns goes to a dict builder here that lists the fields under their own names.
 * The registry lookup differs, as it returns a view of text or an error instead of a tree. The
 * code does no counting of its own and keeps no state between calls.
 */
#include "audit/operations.h"

#include "audit/contract.h"

namespace miraloten::audit {

namespace {

// Shared by both summary builders, so the nested counts have the same six keys in either dict. A
// verdict with no findings still appears with the value of its field, so readers need not test for
// a missing key.
OpValue result_counts(const ResultCounts& c) {
  return OpValue::Dict{
      {"pass", c.pass},
      {"fail", c.fail},
      {"warn", c.warn},
      {"manual_needed", c.manual_needed},
      {"not_applicable", c.not_applicable},
      {"unknown", c.unknown},
  };
}

}  // namespace

// The contract info is fetched once and held in a local, so the fingerprint and the registry
// digests in one result come from the same snapshot.
OpValue audit_contract_metadata() {
  AuditContractInfo info = audit_contract_info();
  OpValue::List registries;
  // The list keeps the order of info.registries. The algorithm name is put in front of the bare
  // digest here, so a hash field of "ab12" comes out as "sha256:ab12"; a field that already
  // carried the prefix would get it twice.
  for (const RegistryDigest& r : info.registries)
    registries.push_back(OpValue::Dict{{"id", r.id}, {"hash", "sha256:" + r.hash}});
  // The fingerprint gets the same "sha256:" prefix as the registry hashes, so the digests in this
  // dict can be compared in one format.
  return OpValue::Dict{
      {"contract_id", info.contract_id},
      {"contract_version", info.contract_version},
      {"contract_fingerprint", "sha256:" + info.contract_fingerprint},
      {"registries", std::move(registries)},
  };
}

// Success returns a view and copies no text, so the characters belong to whoever holds the
// registry text. Failure is a returned Error, not an exception.
Result<std::string_view, Error> audit_contract_registry(std::string_view registry_id) {
  if (auto text = audit_registry_text(registry_id)) return *text;
  // The id is copied into a std::string because a literal and a string_view cannot be joined with
  // +. An id of "x" gives "unknown audit contract registry: x", and an empty id leaves nothing
  // after the space.
  return err(Error{"unknown audit contract registry: " + std::string(registry_id)});
}

// Each key repeats the name of its struct field. A field added to the summary stays out of the
// dict until a line is added here, and renaming a key changes what readers of the dict must look
// up.
OpValue wcag20aa_coverage_summary(const Wcag20aaRegistrySummary& s) {
  return OpValue::Dict{
      {"registry_id", s.registry_id},
      {"registry_version", s.registry_version},
      {"wcag_version", s.wcag_version},
      {"target_level", s.target_level},
      {"total_entries", s.total_entries},
      {"success_criteria_total", s.success_criteria_total},
      {"conformance_requirements_total", s.conformance_requirements_total},
      {"mapped_entry_count", s.mapped_entry_count},
      {"mapped_success_criteria_count", s.mapped_success_criteria_count},
      {"mapped_conformance_requirement_count", s.mapped_conformance_requirement_count},
      {"implemented_mapped_entry_count", s.implemented_mapped_entry_count},
      {"implemented_mapped_entry_evaluated_count", s.implemented_mapped_entry_evaluated_count},
      {"implemented_mapped_entry_pending_count", s.implemented_mapped_entry_pending_count},
      {"supporting_only_mapped_entry_count", s.supporting_only_mapped_entry_count},
      {"planned_only_mapped_entry_count", s.planned_only_mapped_entry_count},
      {"unmapped_entry_count", s.unmapped_entry_count},
      {"implemented_mapped_result_counts", result_counts(s.implemented_mapped_result_counts)},
  };
}

// The unprefixed keys cover the whole profile, while "specific_" and "inherited_wcag_" keys cover
// its two parts. The inherited part has implemented, evaluated and unmapped counts but no mapped
// or pending key, so the two parts cannot be compared key by key.
OpValue section508_coverage_summary(const Section508RegistrySummary& s) {
  return OpValue::Dict{
      {"registry_id", s.registry_id},
      {"registry_version", s.registry_version},
      {"profile_id", s.profile_id},
      {"total_entries", s.total_entries},
      {"specific_entries_total", s.specific_entries_total},
      {"inherited_wcag_entries_total", s.inherited_wcag_entries_total},
      {"mapped_entry_count", s.mapped_entry_count},
      {"implemented_mapped_entry_count", s.implemented_mapped_entry_count},
      {"implemented_mapped_entry_evaluated_count", s.implemented_mapped_entry_evaluated_count},
      {"implemented_mapped_entry_pending_count", s.implemented_mapped_entry_pending_count},
      {"supporting_only_mapped_entry_count", s.supporting_only_mapped_entry_count},
      {"planned_only_mapped_entry_count", s.planned_only_mapped_entry_count},
      {"unmapped_entry_count", s.unmapped_entry_count},
      {"specific_mapped_entry_count", s.specific_mapped_entry_count},
      {"specific_implemented_mapped_entry_count", s.specific_implemented_mapped_entry_count},
      {"specific_implemented_mapped_entry_evaluated_count", s.specific_implemented_mapped_entry_evaluated_count},
      {"specific_implemented_mapped_entry_pending_count", s.specific_implemented_mapped_entry_pending_count},
      {"specific_unmapped_entry_count", s.specific_unmapped_entry_count},
      {"inherited_wcag_registry_id", s.inherited_wcag_registry_id},
      {"inherited_wcag_implemented_mapped_entry_count", s.inherited_wcag_implemented_mapped_entry_count},
      {"inherited_wcag_implemented_mapped_entry_evaluated_count",
       s.inherited_wcag_implemented_mapped_entry_evaluated_count},
      {"inherited_wcag_unmapped_entry_count", s.inherited_wcag_unmapped_entry_count},
      {"implemented_mapped_result_counts", result_counts(s.implemented_mapped_result_counts)},
  };
}

// The findings are taken by value and moved into the summariser, so a caller that moves its vector
// in gives it up. The vector must not be read here after the call.
OpValue audit_contract_wcag20aa_coverage(std::vector<AuditFinding> findings) {
  return wcag20aa_coverage_summary(summarize_wcag20aa_registry(std::move(findings)));
}

// Follows the same route as the WCAG operation with the Section 508 summariser and builder; the
// two share no intermediate result, so each call summarises its findings afresh.
OpValue audit_contract_section508_html_coverage(std::vector<AuditFinding> findings) {
  return section508_coverage_summary(summarize_section508_registry(std::move(findings)));
}

}  // namespace miraloten::audit
