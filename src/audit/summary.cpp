/*
 * Turns a rule registry in JSON and the findings of an audit run into coverage counts. The
 * findings are indexed by rule id, then each registry entry is classified by the status of its
 * rule mappings, and an entry with an implemented rule takes the worst verdict found for its
 * rules. The WCAG summary adds a split by entry kind; the Section 508 summary runs the WCAG
 * summary first and adds its numbers to those of its own entries. The index holds views, so the
 * findings must stay alive and unchanged while a summary is being built.
 */
#include "audit/summary.h"

#include <map>

#include "audit/registries.h"
#include "core/result.h"

namespace miraloten::audit {

namespace {

// Verdicts of each rule id (trimmed), in input order; views into the findings.
using FindingsIndex = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

// Groups verdicts by trimmed rule id, so " a.b " and "a.b" share one list and repeated findings of
// a rule all stay. The verdict text is not trimmed, so "fail " with a space later ranks as
// unknown.
FindingsIndex index_findings(const std::vector<AuditFinding>& findings) {
  FindingsIndex index;
  // Binding by reference matters: the views stored below point into the caller's strings, and a
  // copy made per iteration would leave them dangling.
  for (const auto& [rule_id, verdict] : findings) {
    std::string_view id = trim_unicode_whitespace(rule_id);
    // A finding whose id is blank after trimming is dropped and takes no part in the counts.
    if (id.empty()) continue;
    index[id].push_back(verdict);
  }
  return index;
}

// A higher number is a worse verdict. The comparison is exact and case-sensitive, so "Fail" gets 0
// and loses even to "not_applicable".
int verdict_rank(std::string_view v) {
  if (v == "fail") return 5;
  if (v == "warn") return 4;
  if (v == "manual_needed") return 3;
  if (v == "pass") return 2;
  if (v == "not_applicable") return 1;
  return 0;
}

// The list must not be empty, since front() is undefined on an empty vector; count_entry checks
// this before calling. For "pass", "warn", "fail", "warn" the rank goes 2, 4, 5 and stays at 5,
// giving "fail".
std::string_view worst_of(const std::vector<std::string_view>& verdicts) {
  std::string_view worst = verdicts.front();
  int rank = verdict_rank(worst);
  for (std::string_view v : verdicts) {
    int r = verdict_rank(v);
    // Strictly greater, so the earliest of equally ranked verdicts is kept.
    if (r > rank) {
      worst = v;
      rank = r;
    }
  }
  return worst;
}

// Adds one entry to one bucket. The unknown bucket is reached only when none of the entry's
// verdicts had a rank, because a ranked one would have won in worst_of.
void count_result(ResultCounts& c, std::string_view worst) {
  if (worst == "pass") ++c.pass;
  else if (worst == "fail") ++c.fail;
  else if (worst == "warn") ++c.warn;
  else if (worst == "manual_needed") ++c.manual_needed;
  else if (worst == "not_applicable") ++c.not_applicable;
  else ++c.unknown;
}

// Running totals over the entries of one registry. After each count_entry call, mapped equals
// implemented + supporting_only + planned_only, implemented equals evaluated + pending, and the
// buckets in results add up to evaluated.
struct EntryCounts {
  uint64_t entries = 0;
  uint64_t mapped = 0;
  uint64_t implemented = 0;
  uint64_t evaluated = 0;
  uint64_t pending = 0;
  uint64_t supporting_only = 0;
  uint64_t planned_only = 0;
  ResultCounts results;
};

// Gives null both when the member is absent and when as_text yields null, so callers handle the
// two cases alike. The pointer refers into the JSON value and is valid only as long as that value.
const std::string* text_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = json_object_get(v, key);
  return m ? m->as_text() : nullptr;
}

// Classifies and evaluates one entry; returns whether it is mapped.
bool count_entry(const JsonValue& entry, const FindingsIndex& index, EntryCounts& c) {
  // Counted before the mapping check, so entries also includes the unmapped ones and can serve as
  // the fallback total.
  ++c.entries;
  std::vector<const JsonValue*> mappings = registry_rule_mappings(entry);
  if (mappings.empty()) return false;
  ++c.mapped;
  // The flags are collected over all mappings first, because the class of the entry depends on the
  // combination and not on the order in which mappings are listed.
  bool implemented = false, supporting = false, planned = false;
  for (const JsonValue* m : mappings) {
    const std::string* status = text_member(*m, "status");
    if (!status) continue;
    implemented |= *status == "implemented";
    supporting |= *status == "supporting";
    planned |= *status == "planned";
  }
  // One implemented mapping is enough to make the entry implemented, whatever the others are.
  if (!implemented) {
    // Supporting mappings alone give supporting_only. Supporting together with planned counts as
    // planned_only, and so does an entry whose mappings have no status or an unrecognised one,
    // which keeps the three classes adding up to mapped.
    if (supporting && !planned) ++c.supporting_only;
    else ++c.planned_only;
    return true;
  }
  ++c.implemented;
  // Verdicts of all implemented rules are pooled, so the entry gets a single result: one rule with
  // "pass" and another with "warn" count as one "warn".
  std::vector<std::string_view> verdicts;
  for (const JsonValue* m : mappings) {
    const std::string* status = text_member(*m, "status");
    const std::string* id = text_member(*m, "id");
    // Findings for planned or supporting rules are ignored here, even when the run reported them.
    // For example, criterion 1.3.1 has five implemented mappings and one planned, and only the
    // five can affect its result.
    if (!status || *status != "implemented" || !id) continue;
    // The registry id is looked up as written, without trimming, so it must carry no surrounding
    // whitespace to match the trimmed keys of the index.
    auto it = index.find(std::string_view(*id));
    if (it != index.end()) verdicts.insert(verdicts.end(), it->second.begin(), it->second.end());
  }
  // Pending means that no implemented rule of the entry has a finding. If only some of them have
  // one, the entry already counts as evaluated.
  if (verdicts.empty()) {
    ++c.pending;
  } else {
    ++c.evaluated;
    count_result(c.results, worst_of(verdicts));
  }
  return true;
}

// The fallback replaces an absent or non-text member only; a member that is present but empty is
// returned as it is.
std::string text_or(const JsonValue& v, std::string_view key, std::string_view fallback) {
  const std::string* t = text_member(v, key);
  return t ? *t : std::string(fallback);
}

// Accepts a null object so that a registry without a "scope" member falls through to the caller's
// value_or default. A member that json_as_unsigned cannot convert is treated like an absent one.
std::optional<uint64_t> count_member(const JsonValue* v, std::string_view key) {
  if (!v) return std::nullopt;
  const JsonValue* m = json_object_get(*v, key);
  return m ? json_as_unsigned(*m) : std::nullopt;
}

// Guards the unsigned subtraction: declared totals come from the registry and may be lower than
// the number counted, where 5 - 7 would wrap to a huge value instead of giving 0.
uint64_t minus_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The initialisers are positional and must follow the declaration order of ResultCounts. A new
// bucket has to be added here too, or it would stay 0 in the combined Section 508 counts.
ResultCounts operator+(const ResultCounts& a, const ResultCounts& b) {
  return ResultCounts{a.pass + b.pass,
                      a.fail + b.fail,
                      a.warn + b.warn,
                      a.manual_needed + b.manual_needed,
                      a.not_applicable + b.not_applicable,
                      a.unknown + b.unknown};
}

}  // namespace

// Applies the same ranking and tie rule as worst_of, but on owned strings. It tracks an index
// rather than a view so that the winning string can be moved out of the by-value parameter.
std::optional<std::string> worst_audit_status(std::vector<std::string> verdicts) {
  if (verdicts.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < verdicts.size(); ++i)
    if (verdict_rank(verdicts[i]) > verdict_rank(verdicts[best])) best = i;
  return std::move(verdicts[best]);
}

// Makes one pass over the entries, then fills the summary from the declared scope and the counts.
// The result owns its strings and keeps no reference to the registry or the findings.
Wcag20aaRegistrySummary summarize_wcag20aa_registry(const JsonValue& registry,
                                                    const std::vector<AuditFinding>& findings) {
  const JsonValue* entries = json_object_get(registry, "entries");
  // An absent "entries" member and one that is not a list fail alike; an empty list is accepted
  // and gives zero counts.
  if (!entries || !entries->as_list()) internal_failure("wcag20aa registry entries array");
  FindingsIndex index = index_findings(findings);

  EntryCounts c;
  uint64_t criteria = 0, requirements = 0, mapped_criteria = 0, mapped_requirements = 0;
  for (const JsonValue& entry : *entries->as_list()) {
    const std::string* kind = text_member(entry, "kind");
    // An entry of another or missing kind still goes into the overall counts, but into neither of
    // the two per-kind ones.
    bool is_criterion = kind && *kind == "success_criterion";
    bool is_requirement = kind && *kind == "conformance_requirement";
    criteria += is_criterion;
    requirements += is_requirement;
    // The call has to run for every entry, since it also updates the totals in c; its return value
    // only decides the per-kind mapped counts.
    if (count_entry(entry, index, c)) {
      mapped_criteria += is_criterion;
      mapped_requirements += is_requirement;
    }
  }

  const JsonValue* scope = json_object_get(registry, "scope");
  Wcag20aaRegistrySummary s;
  s.registry_id = text_or(registry, "schema", kWcag20aaRegistryId);
  s.registry_version = count_member(&registry, "version").value_or(1);
  s.wcag_version = text_or(registry, "wcag_version", "2.0");
  s.target_level = text_or(registry, "target_level", "AA");
  // Totals declared under "scope" take precedence over the counted ones, for this and the next two
  // fields. The mapped counts further down always come from the entries themselves, so the two can
  // disagree if the registry is edited in one place only.
  s.total_entries = count_member(scope, "total_entries").value_or(c.entries);
  s.success_criteria_total = count_member(scope, "total_success_criteria").value_or(criteria);
  s.conformance_requirements_total = count_member(scope, "total_conformance_requirements").value_or(requirements);
  s.mapped_entry_count = c.mapped;
  s.mapped_success_criteria_count = mapped_criteria;
  s.mapped_conformance_requirement_count = mapped_requirements;
  s.implemented_mapped_entry_count = c.implemented;
  s.implemented_mapped_entry_evaluated_count = c.evaluated;
  s.implemented_mapped_entry_pending_count = c.pending;
  s.supporting_only_mapped_entry_count = c.supporting_only;
  s.planned_only_mapped_entry_count = c.planned_only;
  // Based on the declared total: 43 declared and 40 mapped give 3 unmapped, even if the list
  // itself held fewer than 43 entries.
  s.unmapped_entry_count = minus_or_zero(s.total_entries, c.mapped);
  s.implemented_mapped_result_counts = c.results;
  return s;
}

// Specific fields cover the entries of this registry alone, inherited fields repeat the WCAG
// summary, and the unprefixed counts are the sum of both. An entry is counted in the registry that
// lists it, so one rule mapped in both registries contributes to both.
Section508RegistrySummary summarize_section508_registry(const JsonValue& registry, const JsonValue& wcag_registry,
                                                        const std::vector<AuditFinding>& findings) {
  // Runs first because its totals serve as fallbacks and addends below; a WCAG registry without an
  // entries list therefore fails before this registry is looked at.
  Wcag20aaRegistrySummary w = summarize_wcag20aa_registry(wcag_registry, findings);
  const JsonValue* entries = json_object_get(registry, "entries");
  if (!entries || !entries->as_list()) internal_failure("section508 html registry entries array");
  FindingsIndex index = index_findings(findings);

  EntryCounts c;
  // The return value is not needed, as there is no split by kind here; the call is made for its
  // updates to c.
  for (const JsonValue& entry : *entries->as_list()) count_entry(entry, index, c);

  const JsonValue* scope = json_object_get(registry, "scope");
  Section508RegistrySummary s;
  s.registry_id = text_or(registry, "schema", kSection508HtmlRegistryId);
  s.registry_version = count_member(&registry, "version").value_or(1);
  s.profile_id = text_or(registry, "profile_id", "section508.revised.e205.html");
  s.specific_entries_total = count_member(scope, "total_specific_entries").value_or(c.entries);
  // The fallback is the WCAG summary's total, which is itself the declared one when the WCAG
  // registry has it.
  s.inherited_wcag_entries_total = count_member(scope, "inherited_wcag_entry_count").value_or(w.total_entries);
  // Without a declared total the two parts are added, so 10 specific and 43 inherited entries give
  // 53. It must come after both parts are set.
  s.total_entries =
      count_member(scope, "total_entries").value_or(s.specific_entries_total + s.inherited_wcag_entries_total);
  s.mapped_entry_count = c.mapped + w.mapped_entry_count;
  s.implemented_mapped_entry_count = c.implemented + w.implemented_mapped_entry_count;
  s.implemented_mapped_entry_evaluated_count = c.evaluated + w.implemented_mapped_entry_evaluated_count;
  s.implemented_mapped_entry_pending_count = c.pending + w.implemented_mapped_entry_pending_count;
  s.supporting_only_mapped_entry_count = c.supporting_only + w.supporting_only_mapped_entry_count;
  s.planned_only_mapped_entry_count = c.planned_only + w.planned_only_mapped_entry_count;
  // Uses the combined mapped count, so that field has to be filled before this line. The specific
  // figure below subtracts only this registry's own mapped entries from its own total.
  s.unmapped_entry_count = minus_or_zero(s.total_entries, s.mapped_entry_count);
  s.specific_mapped_entry_count = c.mapped;
  s.specific_implemented_mapped_entry_count = c.implemented;
  s.specific_implemented_mapped_entry_evaluated_count = c.evaluated;
  s.specific_implemented_mapped_entry_pending_count = c.pending;
  s.specific_unmapped_entry_count = minus_or_zero(s.specific_entries_total, c.mapped);
  s.inherited_wcag_registry_id = w.registry_id;
  s.inherited_wcag_implemented_mapped_entry_count = w.implemented_mapped_entry_count;
  s.inherited_wcag_implemented_mapped_entry_evaluated_count = w.implemented_mapped_entry_evaluated_count;
  s.inherited_wcag_unmapped_entry_count = w.unmapped_entry_count;
  // Every evaluated entry of either registry adds one to these buckets, so their sum equals the
  // combined evaluated count.
  s.implemented_mapped_result_counts = c.results + w.implemented_mapped_result_counts;
  return s;
}

// The two-argument call selects the overload that takes a registry. The index views point into
// this by-value parameter, which lives until the summary has been returned.
Wcag20aaRegistrySummary summarize_wcag20aa_registry(std::vector<AuditFinding> findings) {
  return summarize_wcag20aa_registry(wcag20aa_registry(), findings);
}

// Passes both embedded registries, since the inherited part is evaluated afresh from the same
// findings rather than taken from an earlier WCAG summary.
Section508RegistrySummary summarize_section508_registry(std::vector<AuditFinding> findings) {
  return summarize_section508_registry(section508_html_registry(), wcag20aa_registry(), findings);
}

}  // namespace miraloten::audit
