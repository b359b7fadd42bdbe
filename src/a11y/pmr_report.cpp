/*
 * Turns a finished paged-media audit result into the ordered report tree. The detection flags and
 * the pagination summary extend the audit's gate with layout guards and reason codes, held in
 * local copies so that the input stays unchanged. One pass over the findings then fills the audit
 * list, the count maps and the correlation index. That index looks ids up in the extended gate
 * list, so the gate has to be settled first. The two files are hashed at the end, and a failed
 * hash discards the tree.
 */
#include "a11y/pmr_report.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "a11y/finding_dicts.h"
#include "a11y/report.h"
#include "audit/contract.h"

namespace miraloten::a11y {
namespace {

using core::OpValue;

constexpr std::string_view kSchema = "miraloten.pmr.v1";
constexpr std::string_view kReportSchemaVersion = "1.0.0-draft";

// The layout guards, in evaluation order: raised by the caller's detection
// flags (the collapse guard also by the pagination summary's low coverage).
constexpr std::string_view kPageCountGuard = "pmr.layout.page_count_guard";
constexpr std::string_view kCollapseGuard = "pmr.layout.collapse_guard";
constexpr std::string_view kSpacingGuard = "pmr.typography.spacing_guard";
constexpr std::string_view kSparseHeaderGuard = "pmr.visual.sparse_page_header_guard";

// An absent flag counts as not raised, so a missing answer can raise neither a guard nor a reason
// code.
bool flag_raised(const std::optional<bool>& flag) { return flag.value_or(false); }
// Absent, zero and negative counts all give false; the lowest count that gives true is 1.
bool count_at_least_one(const std::optional<int64_t>& count) { return count && *count >= 1; }

// False without a summary and also when the summary lacks the count. The collapse guard and the
// layout_collapse_detected reason both use this, which keeps the two in step.
bool summary_low_coverage(const std::optional<PaginationSummary>& summary) {
  return summary && count_at_least_one(summary->low_coverage_page_count);
}

std::string sha256_prefixed(std::string_view hex) { return "sha256:" + std::string(hex); }

// A count map as a dict, keys in ascending byte order.
OpValue byte_ordered_counts(const std::map<std::string_view, uint64_t>& counts) {
  OpValue::Dict out;
  out.reserve(counts.size());
  // The map already iterates in ascending key order, so copying in sequence is enough: pass 3 and
  // fail 1 come out as fail 1, pass 3. An upper-case key would precede a lower-case one.
  for (const auto& [key, n] : counts) out.push_back({core::DictKey(key), n});
  return out;
}

}  // namespace

// The order of the push_back calls is the key order of the report. hash_file must point to a
// function, as it is called without a check, and generated_at is written as given.
Result<core::OpValue> build_pmr_report(const PmrAuditResult& result, std::string_view html_path,
                                       std::string_view css_path, const std::optional<PaginationSummary>& summary,
                                       const std::optional<DetectionFlags>& flags, std::string generated_at,
                                       FileHasher hash_file) {
  const PmrGate& gate = result.gate;
  OpValue::Dict report;
  // Room for the 15 top-level keys. Two of them, pagination_trace_summary and diagnostic_signals,
  // appear only when the caller supplied their source.
  report.reserve(15);
  report.push_back({"schema", kSchema});
  report.push_back({"target", OpValue::Dict{{"html_path", html_path}, {"css_path", css_path}}});
  if (summary) report.push_back({"pagination_trace_summary", pagination_summary_to_dict(*summary)});
  if (flags) report.push_back({"diagnostic_signals", diagnostic_flags_to_dict(*flags)});
  report.push_back({"profile", result.profile});

  // Guards: an id already listed changes nothing.
  std::vector<std::string> failed_ids = gate.failed_audit_ids;
  // These start from the audit's own outcome and can only get worse: a guard raises the count and
  // clears ok, and no step sets ok back to true.
  uint64_t error_count = gate.error_count;
  bool ok = gate.ok;
  // Without flags no guard is evaluated, so low coverage in the summary matters here only when
  // flags are passed too, even if none of them is set.
  if (flags) {
    const std::pair<bool, std::string_view> guards[] = {
        {flag_raised(flags->page_count_mismatch), kPageCountGuard},
        {flag_raised(flags->layout_collapse_detected) || summary_low_coverage(summary), kCollapseGuard},
        {flag_raised(flags->typography_spacing_drift_detected), kSpacingGuard},
        {flag_raised(flags->sparse_page_header_omission_detected), kSparseHeaderGuard},
    };
    for (const auto& [raised, guard_id] : guards) {
      // Example: with error_count 2 and the page count guard already listed, a page count mismatch
      // and a spacing drift give error_count 3. The first is skipped as a duplicate, the second is
      // appended.
      if (!raised || std::find(failed_ids.begin(), failed_ids.end(), guard_id) != failed_ids.end()) continue;
      failed_ids.emplace_back(guard_id);
      ++error_count;
      ok = false;
    }
  }

  // The rank is copied from the audit: a raised guard changes the gate but leaves score,
  // confidence and band alone.
  report.push_back({"rank", OpValue::Dict{{"score", result.score},
                                          {"confidence", result.confidence},
                                          {"band", result.band},
                                          {"raw_score", result.raw_score}}});

  std::vector<std::string> reason_codes;
  // Reason codes explain and do not gate, so they leave ok and error_count untouched. Token
  // fragmentation alone adds its code while the gate can stay ok. Without flags the list is still
  // written, but empty.
  if (flags) {
    const DetectionFlags& f = *flags;
    // Table order is output order. Overflow holds through its flag or through the summary, so one
    // overflow event is enough even when the flag is false.
    const std::pair<bool, std::string_view> reasons[] = {
        {flag_raised(f.page_count_mismatch), "page_count_mismatch"},
        {flag_raised(f.layout_collapse_detected) || summary_low_coverage(summary), "layout_collapse_detected"},
        {flag_raised(f.pagination_overflow_detected) || (summary && count_at_least_one(summary->overflow_event_count)),
         "pagination_overflow_detected"},
        {flag_raised(f.token_fragmentation_detected), "token_fragmentation_detected"},
        {flag_raised(f.typography_wrap_drift_detected), "typography_wrap_drift_detected"},
        {flag_raised(f.typography_spacing_drift_detected), "typography_spacing_drift_detected"},
        {flag_raised(f.sparse_page_header_omission_detected), "sparse_page_header_omission_detected"},
        {flag_raised(f.semantic_table_alignment_drift), "semantic_table_alignment_drift"},
    };
    for (const auto& [holds, code] : reasons)
      if (holds) reason_codes.emplace_back(code);
  }
  // Copies: failed_ids is moved into the report below.
  const std::set<std::string, std::less<>> gate_failed(failed_ids.begin(), failed_ids.end());
  // error_count includes the guards, while warn_count and mode are the audit's own. The guards
  // above were applied without consulting the mode.
  report.push_back({"gate", OpValue::Dict{{"ok", ok},
                                          {"mode", gate.mode},
                                          {"error_count", error_count},
                                          {"warn_count", gate.warn_count},
                                          {"failed_audit_ids", OpValue::str_list(std::move(failed_ids))},
                                          {"reason_codes", OpValue::str_list(std::move(reason_codes))}}});

  OpValue::List categories;
  categories.reserve(result.categories.size());
  for (const PmrCategoryScore& c : result.categories)
    categories.push_back(OpValue::Dict{{"id", c.id},
                                       {"name", c.name},
                                       {"weight", c.weight},
                                       {"score", c.score},
                                       {"confidence", c.confidence},
                                       {"audit_count", c.audit_count},
                                       {"fail_count", c.fail_count},
                                       {"warn_count", c.warn_count}});
  report.push_back({"categories", std::move(categories)});

  // Findings pass: the audit dicts, the count maps and the correlation index
  // of the findings that need attention or carry a hint.
  OpValue::List audits, correlation;
  audits.reserve(result.findings.size());
  // The keys are views of the findings' text, so result must stay unchanged until the maps become
  // dicts below. Only values that occur get an entry: a verdict that no finding has is missing,
  // not 0.
  std::map<std::string_view, uint64_t> stages, sources, category_counts, classes, verdicts;
  for (const PmrFinding& f : result.findings) {
    audits.push_back(pmr_audit_to_dict(f));
    ++stages[f.stage];
    ++sources[f.source];
    ++category_counts[f.category];
    ++classes[f.class_];
    ++verdicts[f.verdict];
    bool gate_relevant = f.verdict == "fail" || f.verdict == "warn";
    bool has_hint = f.fix_hint.has_value();
    // A passing finding with a fix hint is indexed, one without a hint is skipped. The skipped
    // ones are already in the audit list and the counts, which cover all findings.
    if (!gate_relevant && f.verdict != "manual_needed" && !has_hint) continue;
    // gate_relevant follows from the verdict alone, whereas gate_failed asks whether the id is in
    // the extended gate list, so a warning can have the first without the second. The class
    // "opportunity" does not bring a finding into the index; it only sets the field of one that is
    // there for another reason.
    OpValue::Dict entry{{"audit_id", f.audit_id},
                        {"category", f.category},
                        {"class", f.class_},
                        {"verdict", f.verdict},
                        {"severity", f.severity},
                        {"stage", f.stage},
                        {"source", f.source},
                        {"gate_failed", gate_failed.count(f.audit_id) > 0},
                        {"gate_relevant", gate_relevant},
                        {"opportunity", has_hint || f.class_ == "opportunity"},
                        {"scored", f.scored},
                        {"has_fix_hint", has_hint}};
    // A missing key means that there is no score, which differs from a score of 0.
    if (f.score) entry.push_back({"score", *f.score});
    correlation.push_back(std::move(entry));
  }
  report.push_back({"audits", std::move(audits)});
  // Takes the audit's own failed ids, not the extended list, so guard ids appended above do not
  // reach this summary.
  report.push_back({"blocking_audit_summary", pmr_findings_to_dicts(result.findings, gate.failed_audit_ids)});

  const A11yDomFacts& facts = result.facts;
  // These four are written in every report, also when they are 0. redundant_aria_count is a sum: 2
  // redundant roles and 3 redundant states give 5.
  OpValue::Dict signals{
      {"figure_alt_over_budget_count", facts.figure_alt_over_budget_count},
      {"figure_caption_redundancy_count", facts.figure_caption_redundancy_count},
      {"dl_fragmentation_count", facts.dl_fragmentation_count},
      {"redundant_aria_count", facts.redundant_role_native_count + facts.redundant_state_native_count},
  };
  // Leaves an absent count out instead of writing 0, so a reader can tell "not supplied" from
  // "none found". It appends to signals by reference and must not be called after signals is moved
  // into the report.
  auto signal = [&signals](std::string_view key, const std::optional<int64_t>& count) {
    if (count) signals.push_back({core::DictKey(key), *count});
  };
  if (summary) {
    signal("pagination_page_count", summary->page_count);
    signal("pagination_overflow_event_count", summary->overflow_event_count);
    signal("pagination_low_coverage_page_count", summary->low_coverage_page_count);
    signal("pagination_flowable_overlap_count", summary->flowable_overlap_count);
    signal("pagination_text_overlap_count", summary->text_overlap_count);
    signal("pagination_transition_count", summary->transition_count);
  }
  if (flags) {
    // The prefix keeps this apart from the pagination count of the same kind: the two come from
    // different inputs and may differ.
    signal("diagnostic_low_coverage_page_count", flags->low_coverage_page_count);
    signal("diagnostic_token_fragmentation_block_count", flags->token_fragmentation_block_count);
    signal("diagnostic_wrap_drift_block_count", flags->wrap_drift_block_count);
    signal("diagnostic_suspicious_char_width_block_count", flags->suspicious_char_width_block_count);
    signal("diagnostic_missing_header_cell_count", flags->missing_header_cell_count);
    signal("diagnostic_semantic_table_row_risk_count", flags->semantic_table_row_risk_count);
    signal("diagnostic_fragmented_table_cell_count", flags->fragmented_table_cell_count);
  }
  // No findings are merged on the way into this report, so the original and reported counts are
  // equal and both dedup counts are 0.
  uint64_t finding_count = result.findings.size();
  // Read before correlation is moved into the tree below, after which its size could not be relied
  // on.
  uint64_t correlated = correlation.size();
  report.push_back({"observability", OpValue::Dict{{"original_audit_count", finding_count},
                                                   {"reported_audit_count", finding_count},
                                                   {"dedup_event_count", uint64_t{0}},
                                                   {"dedup_merged_audit_count", uint64_t{0}},
                                                   {"correlated_audit_count", correlated},
                                                   {"stage_counts", byte_ordered_counts(stages)},
                                                   {"source_counts", byte_ordered_counts(sources)},
                                                   {"category_counts", byte_ordered_counts(category_counts)},
                                                   {"class_counts", byte_ordered_counts(classes)},
                                                   {"verdict_counts", byte_ordered_counts(verdicts)},
                                                   {"signal_counts", std::move(signals)},
                                                   {"correlation_index", std::move(correlation)}}});

  // Both counts come from the audit's counters and not from the length of the list. The items key
  // is left out when the list is empty.
  OpValue::Dict debt{{"item_count", result.manual_debt_item_count},
                     {"high_risk_count", result.manual_debt_high_risk_count}};
  if (!result.manual_debt_items.empty()) {
    OpValue::List items;
    for (const PmrManualDebtItem& item : result.manual_debt_items) {
      OpValue::Dict d{{"id", item.id}, {"reason", item.reason}, {"severity", item.severity}};
      if (item.category) d.push_back({"category", *item.category});
      items.push_back(std::move(d));
    }
    debt.push_back({"items", std::move(items)});
  }
  report.push_back({"manual_debt", std::move(debt)});

  report.push_back({"coverage", OpValue::Dict{{"evaluated_audit_count", result.evaluated_audit_count},
                                              {"applicable_audit_count", result.applicable_audit_count},
                                              {"scored_audit_count", result.scored_audit_count},
                                              {"manual_needed_count", result.manual_needed_count},
                                              {"not_evaluated_audit_count", result.not_evaluated_audit_count}}});

  // The registries are picked by position: 0, 1 and 2 go under the audit, WCAG and Section 508
  // keys. A change in their order would put hashes under the wrong keys without any error.
  audit::AuditContractInfo contract = audit::audit_contract_info();
  report.push_back({"tooling", OpValue::Dict{{"miraloten_version", kReportEngineVersion},
                                             {"report_schema_version", kReportSchemaVersion},
                                             {"audit_contract_id", contract.contract_id},
                                             {"audit_contract_version", contract.contract_version},
                                             {"audit_contract_fingerprint", sha256_prefixed(contract.contract_fingerprint)},
                                             {"audit_registry_hash", sha256_prefixed(contract.registries[0].hash)},
                                             {"wcag20aa_registry_hash", sha256_prefixed(contract.registries[1].hash)},
                                             {"section508_html_registry_hash", sha256_prefixed(contract.registries[2].hash)},
                                             {"generated_at", std::move(generated_at)}}});

  // Hashing comes last: a file gone by now fails the report as a whole.
  auto html_hash = hash_file(std::string(html_path));
  // The CSS file is not hashed once the HTML file has failed, so when neither can be hashed the
  // caller gets the error for the HTML file.
  if (!html_hash.ok()) return err(std::move(html_hash).error());
  auto css_hash = hash_file(std::string(css_path));
  if (!css_hash.ok()) return err(std::move(css_hash).error());
  // Derived from css_linked alone, so the two fields written below cannot disagree.
  const char* packaging_mode = facts.css_linked ? "linked-css" : "separate-files";
  report.push_back({"artifacts", OpValue::Dict{{"html_hash", sha256_prefixed(*html_hash)},
                                               {"css_hash", sha256_prefixed(*css_hash)},
                                               {"css_linked", facts.css_linked},
                                               {"packaging_mode", packaging_mode}}});
  return OpValue(std::move(report));
}

}  // namespace miraloten::a11y
