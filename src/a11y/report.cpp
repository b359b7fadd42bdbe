/*
 * Builds the accessibility conformance report and supplies the gate mode parsing and file reading
 * that go with it. Audit findings, translated contract diagnostics and adapter seeds go into one
 * list, from which the claim readiness is worked out and added as a further finding. Consolidation
 * then replaces that list, and the verdict counts, gate, coverage and blocking summary are taken
 * from the result. The helpers share no state; the order of steps in the builder ties them
 * together. An invalid mode or a failed hash gives an error in place of a report.
 */
#include "a11y/report.h"
#include "core/os_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "a11y/correlation.h"
#include "a11y/finding_dicts.h"
#include "a11y/seeds.h"
#include "audit/contract.h"
#include "audit/operations.h"
#include "audit/summary.h"
#include "core/read_file.h"
#include "core/text_tools.h"

namespace miraloten::a11y {

namespace {

using core::OpValue;

// Ties a contract diagnostic code to the rule it is reported under. The views point at string
// literals in the table below, so an entry owns nothing.
struct DiagnosticRule {
  std::string_view code, rule_id;
};
// Several codes can share a rule, as the four label and heading codes at the top do, but each code
// is listed once. A code that is not in the table produces no finding, so a new diagnostic stays
// out of the report until it gets a row here.
constexpr DiagnosticRule kContractDiagnosticCodes[] = {
    {"LABEL_EMPTY", "mq.a11y.headings_labels.present_nonempty"},
    {"HEADING_EMPTY", "mq.a11y.headings_labels.present_nonempty"},
    {"ARIA_LABEL_EMPTY", "mq.a11y.headings_labels.present_nonempty"},
    {"REGION_UNLABELED", "mq.a11y.headings_labels.present_nonempty"},
    {"ID_DUPLICATE", "mq.a11y.ids.duplicate_id"},
    {"IDREF_MISSING", "mq.a11y.aria.reference_target_exists"},
    {"MAIN_MULTIPLE", "mq.a11y.structure.single_main"},
    {"DOCUMENT_TITLE_MISSING", "mq.a11y.html.title_present_nonempty"},
    {"IMAGE_ALT_MISSING", "mq.a11y.images.alt_or_decorative"},
    {"IMAGE_SEMANTIC_CONFLICT", "mq.a11y.images.alt_or_decorative"},
    {"IMAGE_ALT_MISSING_TITLE_PRESENT", "mq.a11y.images.alt_or_decorative"},
    {"SIGNATURE_STATUS_INVALID", "mq.a11y.signatures.text_semantics_present"},
    {"SIGNATURE_METHOD_INVALID", "mq.a11y.signatures.text_semantics_present"},
};

// Reduces findings to the pairs that the registry summaries take. Duplicates are kept: a rule with
// two findings gives two pairs. The builder calls this both before and after consolidation, and
// the two results can differ.
std::vector<audit::AuditFinding> rule_verdict_pairs(const std::vector<A11yFinding>& findings) {
  std::vector<audit::AuditFinding> pairs;
  pairs.reserve(findings.size());
  for (const A11yFinding& f : findings) pairs.emplace_back(f.rule_id, f.verdict);
  return pairs;
}

// Keeps the order of the counts it is given and sorts nothing, so the key order is decided where
// the counts are made.
OpValue counts_dict(const TextCounts& counts) {
  OpValue::Dict d;
  d.reserve(counts.size());
  for (const auto& [key, n] : counts) d.push_back({std::string(key), n});
  return d;
}

// The push order is the key order in the report. Evidence comes last and is left out when empty,
// which makes nine or ten keys.
OpValue finding_dict(const A11yFinding& f) {
  OpValue::Dict d;
  d.reserve(10);
  d.push_back({"rule_id", f.rule_id});
  d.push_back({"applicability", f.applicability});
  d.push_back({"verification_mode", f.verification_mode});
  d.push_back({"verdict", f.verdict});
  d.push_back({"severity", f.severity});
  d.push_back({"confidence", f.confidence});
  d.push_back({"stage", f.stage});
  d.push_back({"source", f.source});
  d.push_back({"message", f.message});
  if (!f.evidence.empty()) {
    OpValue::List evidence;
    for (const A11yEvidence& e : f.evidence) evidence.push_back(finding_evidence_to_dict(e));
    d.push_back({"evidence", std::move(evidence)});
  }
  return d;
}

struct VerdictCounts {
  uint64_t pass = 0, fail = 0, warn = 0, manual_needed = 0, not_applicable = 0;
};

// A verdict outside these five is counted nowhere, so the counts add up to the number of findings
// only if no other verdict occurs.
VerdictCounts count_verdicts(const std::vector<A11yFinding>& findings) {
  VerdictCounts c;
  for (const A11yFinding& f : findings) {
    if (f.verdict == "pass") ++c.pass;
    else if (f.verdict == "fail") ++c.fail;
    else if (f.verdict == "warn") ++c.warn;
    else if (f.verdict == "manual_needed") ++c.manual_needed;
    else if (f.verdict == "not_applicable") ++c.not_applicable;
  }
  return c;
}

// error_count equals the length of failed_rule_ids, because each step that raises one also appends
// to the other. A rule that fails in two findings is therefore listed twice. reason_codes have no
// influence on either.
struct Gate {
  uint64_t error_count = 0, warn_count = 0;
  std::vector<std::string> failed_rule_ids;
  std::vector<std::string> reason_codes;
};

// An absent flag reads as false, the same as one that was explicitly cleared.
bool is_true(const std::optional<bool>& flag) { return flag && *flag; }

// Works in three steps: findings are sorted into errors and warnings by mode and rule level, then
// guards add errors, then reason codes are collected. Guards come after the findings so that they
// can see which ids are already listed.
Gate apply_gate(const std::vector<A11yFinding>& findings, std::string_view gate_mode, std::string_view profile,
                const std::optional<PaginationSummary>& pagination, const std::optional<DetectionFlags>& flags) {
  Gate g;
  for (const A11yFinding& f : findings) {
    if (f.verdict != "fail" && f.verdict != "warn") continue;
    std::string level = audit::audit_rule_gate_level(profile, f.rule_id);
    // Either switch drops the finding from both counts: mode "off" for the whole gate, level "off"
    // for this rule under the given profile.
    if (gate_mode == "off" || level == "off") continue;
    // An error takes all three: mode "error", verdict "fail" and level "error". What falls short
    // of that counts as a warning. One fail and one warn, both at level "error", give 1 error and
    // 1 warning in mode "error", but 0 and 2 in mode "warn".
    if (gate_mode == "error" && f.verdict == "fail" && level == "error") {
      g.failed_rule_ids.push_back(f.rule_id);
      ++g.error_count;
    } else {
      ++g.warn_count;
    }
  }
  // Without flags there are neither guards nor reason codes, even if the pagination summary shows
  // low coverage or overflow.
  if (!flags) return g;
  // Needs the summary, the count in it and a value of at least 1; the checks run in that order, so
  // nothing absent is dereferenced.
  const bool low_coverage = pagination && pagination->low_coverage_page_count && *pagination->low_coverage_page_count >= 1;
  const bool overflow = pagination && pagination->overflow_event_count && *pagination->overflow_event_count >= 1;
  // Looks at neither the mode nor the rule level, so a fired guard adds an error in modes "off"
  // and "warn" as well. The scan keeps an id that is already listed from being added and counted
  // again.
  auto guard = [&](bool fired, std::string_view id) {
    if (!fired) return;
    for (const std::string& existing : g.failed_rule_ids)
      if (existing == id) return;
    g.failed_rule_ids.emplace_back(id);
    ++g.error_count;
  };
  guard(is_true(flags->page_count_mismatch), "mq.a11y.layout.page_count_guard");
  guard(is_true(flags->layout_collapse_detected) || low_coverage, "mq.a11y.layout.collapse_guard");
  guard(is_true(flags->typography_spacing_drift_detected), "mq.a11y.typography.spacing_guard");
  guard(is_true(flags->sparse_page_header_omission_detected), "mq.a11y.visual.sparse_page_header_guard");
  // Overflow, token fragmentation, wrap drift and table alignment have a reason code but no guard,
  // so they can appear in a report whose gate is ok. The order of the calls is the order in the
  // output.
  auto reason = [&](bool holds, std::string_view code) {
    if (holds) g.reason_codes.emplace_back(code);
  };
  reason(is_true(flags->page_count_mismatch), "page_count_mismatch");
  reason(is_true(flags->layout_collapse_detected) || low_coverage, "layout_collapse_detected");
  reason(is_true(flags->pagination_overflow_detected) || overflow, "pagination_overflow_detected");
  reason(is_true(flags->token_fragmentation_detected), "token_fragmentation_detected");
  reason(is_true(flags->typography_wrap_drift_detected), "typography_wrap_drift_detected");
  reason(is_true(flags->typography_spacing_drift_detected), "typography_spacing_drift_detected");
  reason(is_true(flags->sparse_page_header_omission_detected), "sparse_page_header_omission_detected");
  reason(is_true(flags->semantic_table_alignment_drift), "semantic_table_alignment_drift");
  return g;
}

// The first four counts are written in every report, also at 0, while those from the two optional
// inputs depend on what the caller supplied. redundant_aria_count adds roles and states: 1 and 2
// give 3.
OpValue signal_counts(const A11yDomFacts& facts, const std::optional<PaginationSummary>& pagination,
                      const std::optional<DetectionFlags>& flags) {
  OpValue::Dict d;
  d.push_back({"figure_alt_over_budget_count", facts.figure_alt_over_budget_count});
  d.push_back({"figure_caption_redundancy_count", facts.figure_caption_redundancy_count});
  d.push_back({"dl_fragmentation_count", facts.dl_fragmentation_count});
  d.push_back({"redundant_aria_count", facts.redundant_role_native_count + facts.redundant_state_native_count});
  // Skips an absent count but writes a 0 that is present, so "not supplied" and "none found" stay
  // distinct.
  auto add = [&](const char* key, const std::optional<int64_t>& value) {
    if (value) d.push_back({std::string(key), *value});
  };
  if (pagination) {
    add("pagination_page_count", pagination->page_count);
    add("pagination_overflow_event_count", pagination->overflow_event_count);
    add("pagination_low_coverage_page_count", pagination->low_coverage_page_count);
    add("pagination_flowable_overlap_count", pagination->flowable_overlap_count);
    add("pagination_text_overlap_count", pagination->text_overlap_count);
    add("pagination_transition_count", pagination->transition_count);
  }
  if (flags) {
    add("diagnostic_low_coverage_page_count", flags->low_coverage_page_count);
    add("diagnostic_token_fragmentation_block_count", flags->token_fragmentation_block_count);
    add("diagnostic_wrap_drift_block_count", flags->wrap_drift_block_count);
    add("diagnostic_suspicious_char_width_block_count", flags->suspicious_char_width_block_count);
    add("diagnostic_missing_header_cell_count", flags->missing_header_cell_count);
    add("diagnostic_semantic_table_row_risk_count", flags->semantic_table_row_risk_count);
    add("diagnostic_fragmented_table_cell_count", flags->fragmented_table_cell_count);
  }
  return d;
}

std::string sha_text(const std::string& hex) { return "sha256:" + hex; }

}  // namespace

// Trims and lower-cases before comparing, so " WARN " becomes "warn". A blank mode means "error",
// the strictest one. apply_gate compares the mode with exact lower-case words and therefore
// depends on this step.
Result<std::string> normalize_gate_mode(std::string_view mode) {
  std::string normal = core::fold_ascii_lower(core::trim_unicode_whitespace(mode));
  if (normal.empty()) normal = "error";
  if (normal != "off" && normal != "warn" && normal != "error")
    return err(Error{"invalid mode " + std::string(mode) + " (expected off|warn|error)"});
  return normal;
}

// Translates one contract diagnostic into a finding, or gives nothing when its code has no row in
// the table. The code is trimmed but must match in case, whereas the severity is matched without
// regard to case.
std::optional<A11yFinding> contract_diagnostic_finding(const ContractDiagnostic& d) {
  std::string_view code = core::trim_unicode_whitespace(d.code);
  const DiagnosticRule* rule = nullptr;
  // The loop does not stop at a match, so a code listed twice would take the later row.
  for (const DiagnosticRule& r : kContractDiagnosticCodes)
    if (r.code == code) rule = &r;
  if (!rule) return std::nullopt;
  const bool error = core::fold_ascii_lower(core::trim_unicode_whitespace(d.severity)) == "error";
  // For these two rules an error ranks as critical instead of high. This has no effect on
  // diagnostics below error, which are medium under each rule.
  const bool critical_rule =
      rule->rule_id == "mq.a11y.aria.reference_target_exists" || rule->rule_id == "mq.a11y.ids.duplicate_id";
  A11yFinding f;
  f.rule_id = std::string(rule->rule_id);
  f.applicability = "applicable";
  f.verification_mode = "machine";
  // Example: IDREF_MISSING with severity "Error" gives fail and critical, HEADING_EMPTY with
  // "error" gives fail and high, and either one with "warning" gives warn and medium.
  f.verdict = error ? "fail" : "warn";
  f.severity = error ? (critical_rule ? "critical" : "high") : "medium";
  f.confidence = "high";
  f.stage = "pre-render";
  f.source = "a11y_contract";
  // A blank message falls back to the code, so that the finding still says what was found.
  f.message = core::trim_unicode_whitespace(d.message).empty() ? d.code : d.message;
  A11yEvidence e;
  // The evidence keeps code and path as they were received, including any whitespace that the
  // matching above ignored.
  e.values = {{"code", d.code}, {"dom_path", d.path}};
  // A blank path leaves the selector unset instead of storing an empty one; dom_path in the values
  // is written either way.
  if (!core::trim_unicode_whitespace(d.path).empty()) e.selector = d.path;
  f.evidence.push_back(std::move(e));
  return f;
}

// Returns the whole file as text, or an error carrying either the system's description of the read
// failure or a note that the bytes are not valid UTF-8. The text is passed on unaltered.
Result<std::string> read_artifact_text(const std::string& path) {
  auto os_error = [](int code) {
    return err(Error{core::os_error_text(code)});
  };
  auto read = core::read_whole_file<std::string>(path);
  if (!read) return os_error(read.error().code);
  std::string text = std::move(*read);
  // Checked over the complete content, so one malformed sequence anywhere rejects the file and no
  // partial text is returned.
  if (!core::is_valid_utf8(text)) return err(Error{"stream did not contain valid UTF-8"});
  return text;
}

// The stages depend on each other: readiness needs the list before consolidation, while the gate
// and the counts need it afterwards. The report itself is a local tree, so an error on the way
// leaves the caller with nothing half built.
Result<OpValue> build_a11y_conformance_report(const A11yAuditResult& audit, const A11yReportInputs& in) {
  // Comes first so that an invalid mode is refused before any finding is evaluated or any file
  // hashed.
  MQ_TRY(std::string gate_mode, normalize_gate_mode(in.mode));
  const A11yDomFacts& facts = audit.facts;

  // Assembly: the audit's findings, the contract diagnostics, the seeds.
  std::vector<A11yFinding> working = audit.findings;
  // Diagnostics with an unlisted code drop out here without a trace in the report.
  for (const ContractDiagnostic& d : in.a11y_contract_diagnostics)
    if (auto f = contract_diagnostic_finding(d)) working.push_back(std::move(*f));
  // The seeds are evaluated from the audit result and not from the working list, so the
  // diagnostics appended above are not part of what they see.
  for (A11yFinding& seed : evaluate_adapter_seeds(audit, in.claim_evidence, in.css_path, in.render_preview_png_path))
    working.push_back(std::move(seed));

  // Claim readiness, from the findings before consolidation.
  uint64_t machine_blockers = 0;
  // The comparison adds 1 for each failing finding. Failures from contract diagnostics and seeds
  // count as well, and two findings that consolidation might later merge count as two.
  for (const A11yFinding& f : working) machine_blockers += f.verdict == "fail";
  const audit::Wcag20aaRegistrySummary before = audit::summarize_wcag20aa_registry(rule_verdict_pairs(working));
  // A gap is an entry that has no mapped rule, or one whose implemented mapping is still pending:
  // 3 pending and 4 unmapped entries make 7.
  const uint64_t coverage_gaps = before.implemented_mapped_entry_pending_count + before.unmapped_entry_count;
  // Failures take precedence over gaps: 2 failures and 7 gaps give "blocked_machine_failures", no
  // failures and 7 gaps give "blocked_coverage_gaps". Even with neither, the best outcome still
  // asks for manual evidence.
  const std::string readiness = machine_blockers > 0 ? "blocked_machine_failures"
                                : coverage_gaps > 0  ? "blocked_coverage_gaps"
                                                     : "manual_evidence_required";
  {
    // Readiness also becomes a finding of its own, so it goes through consolidation, the gate and
    // the counts like the others. It is added after the blockers and gaps were counted and so does
    // not influence them.
    A11yFinding f;
    f.rule_id = "mq.a11y.claim.wcag20aa_level_readiness";
    f.applicability = "applicable";
    f.verification_mode = "hybrid";
    // Never a fail: blocked states give a warning, and the unblocked one asks for manual work.
    // Severity is high only when machine failures block the claim.
    f.verdict = readiness == "manual_evidence_required" ? "manual_needed" : "warn";
    f.severity = readiness == "blocked_machine_failures" ? "high" : "medium";
    f.confidence = "high";
    f.stage = "adapter";
    f.source = "adapter";
    f.message = "WCAG 2.0 AA conformance-level claim scaffold status: " + readiness;
    f.evidence.push_back(A11yEvidence{{{"status", readiness},
                                       {"machine_blocker_count", std::to_string(machine_blockers)},
                                       {"coverage_gap_count", std::to_string(coverage_gaps)}},
                                      std::nullopt});
    working.push_back(std::move(f));
  }

  // Takes over the working list, which must not be read after this. The counts taken above are
  // therefore the only record of the unmerged state that the builder itself keeps.
  FindingCorrelation consolidated = correlate_prerender_findings(std::move(working));
  // Refers into consolidated, which has to stay alive and keep its findings in place until the
  // report is finished.
  const std::vector<A11yFinding>& findings = consolidated.findings;

  OpValue::List finding_list;
  finding_list.reserve(findings.size());
  for (const A11yFinding& f : findings) finding_list.push_back(finding_dict(f));
  const VerdictCounts counts = count_verdicts(findings);
  Gate gate = apply_gate(findings, gate_mode, audit.profile, in.pagination_summary, in.detection_flags);
  // A failure outranks open manual work: 1 fail and 3 manual_needed give "fail_machine_subset".
  // The pass status only says that neither verdict occurred; warnings do not prevent it.
  const std::string status = counts.fail > 0            ? "fail_machine_subset"
                             : counts.manual_needed > 0 ? "manual_review_required"
                                                        : "pass_machine_subset";

  OpValue::Dict report;
  report.push_back({"schema", "miraloten.a11y.verify.v1"});
  MQ_TRY(std::string target_hash, in.hash_file(in.html_path));
  report.push_back({"target", OpValue::Dict{{"html_path", in.html_path},
                                            {"css_path", in.css_path},
                                            {"target_hash", sha_text(target_hash)}}});
  if (in.pagination_summary) report.push_back({"pagination_trace_summary", pagination_summary_to_dict(*in.pagination_summary)});
  if (in.detection_flags) report.push_back({"diagnostic_signals", diagnostic_flags_to_dict(*in.detection_flags)});
  report.push_back({"profile", audit.profile});
  // Scope and review flag depend on the manual count alone, not on the status. A report can thus
  // have the status "fail_machine_subset" together with the scope "manual_required".
  report.push_back({"conformance_status",
                    OpValue::Dict{{"status", status},
                                  {"claim_scope", counts.manual_needed > 0 ? "manual_required" : "machine_subset"},
                                  {"manual_review_required", counts.manual_needed > 0}}});
  // Has to be built before the gate section below moves failed_rule_ids away. It receives the
  // complete list, including the ids that guards added.
  OpValue blocking = finding_records_to_dicts(findings, gate.failed_rule_ids);
  // ok depends on errors only, so a gate with any number of warnings still passes.
  report.push_back({"gate", OpValue::Dict{{"ok", gate.error_count == 0},
                                          {"mode", gate_mode},
                                          {"error_count", gate.error_count},
                                          {"warn_count", gate.warn_count},
                                          {"failed_rule_ids", OpValue::str_list(std::move(gate.failed_rule_ids))},
                                          {"reason_codes", OpValue::str_list(std::move(gate.reason_codes))}}});
  report.push_back({"summary", OpValue::Dict{{"pass_count", counts.pass},
                                             {"fail_count", counts.fail},
                                             {"warn_count", counts.warn},
                                             {"manual_needed_count", counts.manual_needed},
                                             {"not_applicable_count", counts.not_applicable}}});
  report.push_back({"findings", std::move(finding_list)});
  report.push_back({"blocking_issue_summary", std::move(blocking)});

  OpValue::List correlation_index;
  for (const CorrelationRecord& c : consolidated.correlations)
    correlation_index.push_back(OpValue::Dict{{"rule_id", c.rule_id},
                                              {"canonical_stage", c.canonical_stage},
                                              {"canonical_source", c.canonical_source},
                                              {"canonical_verdict", c.canonical_verdict},
                                              {"merged_finding_count", c.merged_finding_count},
                                              {"merged_pre_render_count", c.merged_pre_render_count},
                                              {"merged_stage_counts", counts_dict(c.merged_stage_counts)},
                                              {"merged_source_counts", counts_dict(c.merged_source_counts)}});
  // The stage and source counts come in two sets: the plain ones are taken from counts, the ones
  // marked original from input_counts, so a reader can compare what went into the consolidation
  // with what came out.
  report.push_back({"observability",
                    OpValue::Dict{{"original_finding_count", consolidated.original_finding_count},
                                  {"reported_finding_count", consolidated.reported_finding_count},
                                  {"dedup_event_count", consolidated.dedup_event_count},
                                  {"dedup_merged_finding_count", consolidated.dedup_merged_finding_count},
                                  {"correlated_finding_count", consolidated.correlated_finding_count},
                                  {"stage_counts", counts_dict(consolidated.counts.by_stage)},
                                  {"source_counts", counts_dict(consolidated.counts.by_source)},
                                  {"original_stage_counts", counts_dict(consolidated.input_counts.by_stage)},
                                  {"original_source_counts", counts_dict(consolidated.input_counts.by_source)},
                                  {"signal_counts", signal_counts(facts, in.pagination_summary, in.detection_flags)},
                                  {"correlation_index", std::move(correlation_index)}}});

  // Summarized again because consolidation may have changed the list and the claim finding has
  // joined it. Coverage below describes the reported findings, not the earlier state behind the
  // readiness.
  const std::vector<audit::AuditFinding> pairs = rule_verdict_pairs(findings);
  const audit::Wcag20aaRegistrySummary wcag = audit::summarize_wcag20aa_registry(pairs);
  const audit::Section508RegistrySummary s508 = audit::summarize_section508_registry(pairs);
  OpValue::List packs;
  // For the engine's own pack evaluated and total are the same number, so it reads as complete in
  // every report. The two registry packs can show less than their total.
  packs.push_back(OpValue::Dict{{"pack_id", "miraloten.a11y.engine_core.v1"},
                                {"evaluated", uint64_t(findings.size())},
                                {"total", uint64_t(findings.size())}});
  packs.push_back(OpValue::Dict{{"pack_id", "wcag20aa.implemented_map.v1"},
                                {"evaluated", wcag.implemented_mapped_entry_evaluated_count},
                                {"total", wcag.implemented_mapped_entry_count}});
  packs.push_back(OpValue::Dict{{"pack_id", "section508_html.implemented_map.v1"},
                                {"evaluated", s508.implemented_mapped_entry_evaluated_count},
                                {"total", s508.implemented_mapped_entry_count}});
  // The pack list is moved in here, while the findings are only counted and stay usable.
  report.push_back({"coverage", OpValue::Dict{{"evaluated_rule_count", uint64_t(findings.size())},
                                              {"applicable_rule_count", count_applicable_findings(findings)},
                                              {"machine_rule_count", count_machine_findings(findings)},
                                              {"manual_rule_count", count_manual_findings(findings)},
                                              {"manual_needed_count", counts.manual_needed},
                                              {"not_evaluated_rule_count", int32_t(0)},
                                              {"wcag20aa", audit::wcag20aa_coverage_summary(wcag)},
                                              {"section508", audit::section508_coverage_summary(s508)},
                                              {"rule_pack_coverage", std::move(packs)}}});

  // The first two notes depend on the registry state after consolidation, the third is added in
  // any case, so the list is never empty.
  std::vector<std::string> notes;
  if (wcag.unmapped_entry_count > 0) notes.emplace_back("WCAG target registry still contains unmapped entries.");
  if (wcag.implemented_mapped_entry_pending_count > 0)
    notes.emplace_back("Implemented mapped WCAG entries remain unevaluated in this report.");
  notes.emplace_back("Manual claim evidence is required for WCAG conformance assertions.");
  // Mixes two points in time: status, machine_blocker_count and coverage_gap_count date from
  // before consolidation, the entry counts from after it. coverage_gap_count therefore need not
  // equal the pending and unmapped counts shown beside it. claim_ready is a constant false, in
  // line with the status, which has no value meaning ready.
  report.push_back({"wcag20aa_claim_readiness",
                    OpValue::Dict{{"target", "wcag20aa"},
                                  {"status", readiness},
                                  {"claim_ready", false},
                                  {"manual_review_required", true},
                                  {"manual_review_debt_count", uint64_t(0)},
                                  {"machine_blocker_count", machine_blockers},
                                  {"coverage_gap_count", coverage_gaps},
                                  {"implemented_mapped_entry_count", wcag.implemented_mapped_entry_count},
                                  {"implemented_mapped_entry_evaluated_count", wcag.implemented_mapped_entry_evaluated_count},
                                  {"implemented_mapped_entry_pending_count", wcag.implemented_mapped_entry_pending_count},
                                  {"unmapped_entry_count", wcag.unmapped_entry_count},
                                  {"notes", OpValue::str_list(std::move(notes))}}});

  const audit::AuditContractInfo contract = audit::audit_contract_info();
  // The three registry hashes are taken by position, so the keys here have to follow the order in
  // which the contract lists its registries.
  report.push_back({"tooling", OpValue::Dict{{"miraloten_version", kReportEngineVersion},
                                             {"engine_version", kReportEngineVersion},
                                             {"report_schema_version", "1.0.0-draft"},
                                             {"audit_contract_id", contract.contract_id},
                                             {"audit_contract_version", contract.contract_version},
                                             {"audit_contract_fingerprint", sha_text(contract.contract_fingerprint)},
                                             {"audit_registry_hash", sha_text(contract.registries[0].hash)},
                                             {"wcag20aa_registry_hash", sha_text(contract.registries[1].hash)},
                                             {"section508_html_registry_hash", sha_text(contract.registries[2].hash)},
                                             {"generated_at", in.generated_at}}});
  // A failure in either call still discards the finished tree, so a caller never receives a report
  // that lacks its artifact hashes.
  MQ_TRY(std::string html_hash, in.hash_file(in.html_path));
  MQ_TRY(std::string css_hash, in.hash_file(in.css_path));
  // Both linkage fields come from the same fact, so "linked-css" goes with css_linked true and
  // "separate-files" with false.
  report.push_back({"artifacts", OpValue::Dict{{"html_hash", sha_text(html_hash)},
                                               {"css_hash", sha_text(css_hash)},
                                               {"css_linked", facts.css_linked},
                                               {"packaging_mode", facts.css_linked ? "linked-css" : "separate-files"}}});
  return OpValue(std::move(report));
}

}  // namespace miraloten::a11y
