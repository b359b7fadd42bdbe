/*
 * Folds diagnostics raised before rendering into the one other finding of the same rule, so that a
 * defect reported twice appears once. correlate_prerender_findings drives the work: it counts the
 * input, groups findings by four fixed rule identifiers, decides per group whether a merge is
 * unambiguous, and rebuilds the list in input order. merge_members performs one merge, using the
 * rank functions to choose the worst verdict and severity and the lowest confidence, and tags the
 * evidence with its origin. The input must be counted before the rebuild, because the rebuild
 * moves findings out of the input vector.
 */
#include "a11y/correlation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "core/text_tools.h"

namespace miraloten::a11y {

namespace {

// A rule's position here is also its group number in correlate_prerender_findings. Findings of
// other rules pass through unmerged.
constexpr std::array<std::string_view, 4> kCanonicalRules = {
    "mq.a11y.html.title_present_nonempty",
    "mq.a11y.structure.single_main",
    "mq.a11y.images.alt_or_decorative",
    "mq.a11y.headings_labels.present_nonempty",
};

// The transparent comparator of TextCounts lets find take the view directly, so a std::string is
// built only for a key not seen before.
void add_count(TextCounts& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it == counts.end()) counts.emplace(std::string(key), 1);
  else ++it->second;
}

// The canonical finding (members[0]) with the diagnostics merged in.
A11yFinding merge_members(const std::vector<const A11yFinding*>& members, const std::vector<size_t>& input_index,
                          const StageSourceCounts& member_counts) {
  // Needs a non-empty member list with the canonical finding first, and input_index parallel to
  // it.
  const A11yFinding& canonical = *members.front();
  A11yFinding merged;
  merged.rule_id = canonical.rule_id;
  merged.verification_mode = canonical.verification_mode;
  merged.stage = canonical.stage;
  merged.source = canonical.source;

  const A11yFinding* verdict_from = members.front();
  const A11yFinding* severity_from = members.front();
  const A11yFinding* confidence_from = members.front();
  bool any_applicable = false, any_unknown = false;
  // Verdict and severity take the highest rank, confidence the lowest. A canonical "pass" at
  // "certain" merged with a diagnostic "fail" at "medium" becomes "fail" at "medium". Ties can
  // change the text only at rank 0, because every other rank belongs to a single text.
  for (const A11yFinding* m : members) {
    if (verdict_rank(m->verdict) >= verdict_rank(verdict_from->verdict)) verdict_from = m;  // later wins a tie
    if (severity_rank(m->severity) >= severity_rank(severity_from->severity)) severity_from = m;
    if (confidence_rank(m->confidence) < confidence_rank(confidence_from->confidence)) confidence_from = m;
    any_applicable |= m->applicability == "applicable";
    any_unknown |= m->applicability == "unknown";
  }
  merged.verdict = verdict_from->verdict;
  merged.severity = severity_from->severity;
  merged.confidence = confidence_from->confidence;
  // One applicable member makes the merged finding applicable; "unknown" wins only when no member
  // is applicable.
  merged.applicability = any_applicable ? "applicable" : any_unknown ? "unknown" : "not_applicable";

  const size_t n = members.size() - 1;
  // Trailing space is cut so that exactly one space separates the message from the added note.
  merged.message = std::string(core::trim_unicode_whitespace_end(canonical.message));
  merged.message += " (Correlated " + std::to_string(n) + " pre-render diagnostic(s) into canonical " +
                    canonical.stage + " finding.)";

  for (size_t i = 0; i < members.size(); ++i) {
    const A11yFinding& m = *members[i];
    // Tags an entry with the member it came from. The reference ends in the member's input
    // position, which tells apart two findings with the same rule, stage and source.
    auto origin = [&](EvidenceValues& values) {
      values.emplace_back("correlated_origin_stage", m.stage);
      values.emplace_back("correlated_origin_source", m.source);
      values.emplace_back("correlated_origin_verdict", m.verdict);
      values.emplace_back("correlated_primary", i == 0 ? "true" : "false");
      values.emplace_back("correlated_origin_ref",
                          m.rule_id + ":" + m.stage + ":" + m.source + ":" + std::to_string(input_index[i]));
    };
    // A member without evidence still gets an entry, otherwise its origin would be lost in the
    // merged finding.
    if (m.evidence.empty()) {
      A11yEvidence entry;
      origin(entry.values);
      merged.evidence.push_back(std::move(entry));
    }
    for (const A11yEvidence& e : m.evidence) {
      A11yEvidence entry = e;
      origin(entry.values);
      merged.evidence.push_back(std::move(entry));
    }
  }
  // The count n leaves out the canonical finding, but the stage and source counts include it: with
  // two diagnostics, merged_pre_render_count is 2 while the source counts add up to 3.
  A11yEvidence summary;
  summary.values.emplace_back("correlation_role", "summary");
  summary.values.emplace_back("merged_pre_render_count", std::to_string(n));
  for (const auto& [stage, count] : member_counts.by_stage)
    summary.values.emplace_back("stage_count:" + stage, std::to_string(count));
  for (const auto& [source, count] : member_counts.by_source)
    summary.values.emplace_back("source_count:" + source, std::to_string(count));
  merged.evidence.push_back(std::move(summary));
  return merged;
}

}  // namespace

// The match is exact and case-sensitive in all three rank functions, so "Fail" ranks 0, below
// "not_applicable".
int verdict_rank(std::string_view verdict) {
  if (verdict == "fail") return 5;
  if (verdict == "warn") return 4;
  if (verdict == "manual_needed") return 3;
  if (verdict == "pass") return 2;
  if (verdict == "not_applicable") return 1;
  return 0;
}

int severity_rank(std::string_view severity) {
  if (severity == "critical") return 5;
  if (severity == "high") return 4;
  if (severity == "medium") return 3;
  if (severity == "low") return 2;
  if (severity == "info") return 1;
  return 0;
}

int confidence_rank(std::string_view confidence) {
  if (confidence == "certain") return 4;
  if (confidence == "high") return 3;
  if (confidence == "medium") return 2;
  if (confidence == "low") return 1;
  return 0;
}

bool is_prerender_contract_diagnostic(const A11yFinding& finding) {
  return finding.stage == "pre-render" && finding.source == "a11y_contract";
}

StageSourceCounts count_by_stage_and_source(std::span<const A11yFinding> findings) {
  StageSourceCounts counts;
  for (const A11yFinding& f : findings) {
    add_count(counts.by_stage, f.stage);
    add_count(counts.by_source, f.source);
  }
  return counts;
}

A11yFinding clone_a11y_finding(const A11yFinding& finding) { return finding; }

uint64_t count_applicable_findings(std::span<const A11yFinding> findings) {
  return std::count_if(findings.begin(), findings.end(), [](const A11yFinding& f) { return f.applicability == "applicable"; });
}
uint64_t count_machine_findings(std::span<const A11yFinding> findings) {
  return std::count_if(findings.begin(), findings.end(),
                       [](const A11yFinding& f) { return f.verification_mode == "machine"; });
}
uint64_t count_manual_findings(std::span<const A11yFinding> findings) {
  return std::count_if(findings.begin(), findings.end(),
                       [](const A11yFinding& f) { return f.verification_mode == "manual"; });
}

FindingCorrelation correlate_prerender_findings(std::vector<A11yFinding> findings) {
  FindingCorrelation out;
  const size_t n = findings.size();
  out.input_counts = count_by_stage_and_source(findings);
  out.original_finding_count = n;

  // Only the four canonical rules are grouped: members in input order.
  std::array<std::vector<size_t>, kCanonicalRules.size()> groups;
  for (size_t i = 0; i < n; ++i) {
    auto it = std::find(kCanonicalRules.begin(), kCanonicalRules.end(), findings[i].rule_id);
    if (it != kCanonicalRules.end()) groups[size_t(it - kCanonicalRules.begin())].push_back(i);
  }
  std::vector<uint8_t> merged_away(n, 0);
  std::unordered_map<size_t, std::vector<size_t>> merges;  // canonical index -> diagnostics
  for (const auto& group : groups) {
    if (group.size() < 2) continue;
    std::vector<size_t> diagnostics;
    std::optional<size_t> canonical;
    // A merge needs exactly one finding that is not a diagnostic. With none there is nothing to
    // merge into, and with two the target would be ambiguous, so the group stays as it is.
    size_t others = 0;
    for (size_t i : group) {
      if (is_prerender_contract_diagnostic(findings[i])) {
        diagnostics.push_back(i);
      } else {
        canonical = i;
        ++others;
      }
    }
    if (diagnostics.empty() || others != 1) continue;
    for (size_t i : diagnostics) merged_away[i] = 1;
    // A finding has one rule and so sits in at most one group, which keeps the canonical index
    // unique as a key.
    merges.emplace(*canonical, std::move(diagnostics));
  }

  out.findings.reserve(n);
  uint64_t merged_total = 0;
  for (size_t i = 0; i < n; ++i) {
    // Diagnostics skipped here are never moved from, so their canonical finding can still read
    // them below, whether it comes before or after them in the input.
    if (merged_away[i]) continue;
    auto merge = merges.find(i);
    if (merge == merges.end()) {
      out.findings.push_back(std::move(findings[i]));
      continue;
    }
    std::vector<const A11yFinding*> members{&findings[i]};
    std::vector<size_t> input_index{i};
    for (size_t d : merge->second) {
      members.push_back(&findings[d]);
      input_index.push_back(d);
    }
    StageSourceCounts member_counts;
    for (const A11yFinding* m : members) {
      add_count(member_counts.by_stage, m->stage);
      add_count(member_counts.by_source, m->source);
    }
    // Must run before the counts are moved into the record, since the summary evidence reads them.
    A11yFinding merged = merge_members(members, input_index, member_counts);
    const uint64_t count = merge->second.size();
    CorrelationRecord record;
    record.rule_id = merged.rule_id;
    record.canonical_stage = merged.stage;
    record.canonical_source = merged.source;
    record.canonical_verdict = merged.verdict;
    record.merged_finding_count = count;
    record.merged_pre_render_count = count;  // every merged member is a contract diagnostic
    record.merged_stage_counts = std::move(member_counts.by_stage);
    record.merged_source_counts = std::move(member_counts.by_source);
    out.correlations.push_back(std::move(record));
    out.findings.push_back(std::move(merged));
    ++out.dedup_event_count;
    merged_total += count;
  }
  out.correlated_finding_count = out.dedup_event_count;
  out.dedup_merged_finding_count = merged_total;
  // Each merged diagnostic removes one entry: 10 findings with 3 merged away leave 7.
  out.reported_finding_count = n - merged_total;
  out.counts = count_by_stage_and_source(out.findings);
  return out;
}

}  // namespace miraloten::a11y
