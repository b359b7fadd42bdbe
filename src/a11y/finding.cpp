/*
 * Builds finding records and appends them to a list the caller owns. One function fills in the
 * constant fields of a machine-checked accessibility outcome. The other looks up a check's
 * definition in the audit contract, copies its fixed fields, derives a score from the verdict and
 * adds the caller's outcome.
 */
#include "a11y/finding.h"

#include "audit/contract.h"
#include "core/result.h"

namespace miraloten::a11y {

void push_machine_finding(std::vector<A11yFinding>& findings, std::string_view rule_id, std::string_view verdict,
                          std::string_view severity, std::string message, std::vector<A11yEvidence> evidence) {
  findings.push_back(A11yFinding{std::string(rule_id), "applicable", "machine", std::string(verdict),
                                 std::string(severity), "certain", "post-emit", "miraloten", std::move(message),
                                 std::move(evidence)});
}

void push_pmr_finding(std::vector<PmrFinding>& findings, std::string_view check_id,
                      std::string_view verification_mode, std::string_view verdict, bool scored, std::string message,
                      std::vector<PmrEvidence> evidence, std::optional<std::string> fix_hint) {
  const audit::PmrCheckDefinition* definition = audit::pmr_check_definition(check_id);
  // The definition is dereferenced below without another test, so this call must not return.
  if (!definition) internal_failure("missing PMR audit contract definition for " + std::string(check_id));
  std::optional<double> score;
  // With `scored` set, "warn" gives 0.5, but a verdict such as "manual_needed" matches no branch
  // and leaves the score absent while the `scored` flag stays true. Unscored findings never carry
  // a score.
  if (scored) {
    if (verdict == "pass") score = 1.0;
    else if (verdict == "warn") score = 0.5;
    else if (verdict == "fail") score = 0.0;
  }
  PmrFinding finding;
  finding.audit_id = std::string(definition->id);
  finding.category = std::string(definition->category);
  finding.weight = definition->weight;
  finding.class_ = std::string(definition->class_);
  finding.verification_mode = std::string(verification_mode);
  finding.severity = std::string(definition->severity);
  finding.stage = std::string(definition->stage);
  finding.source = "miraloten";
  finding.verdict = std::string(verdict);
  finding.scored = scored;
  finding.score = score;
  finding.message = std::move(message);
  finding.fix_hint = std::move(fix_hint);
  finding.evidence = std::move(evidence);
  findings.push_back(std::move(finding));
}

}  // namespace miraloten::a11y
