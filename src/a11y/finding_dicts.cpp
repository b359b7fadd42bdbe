/*
 * Turns finding records into ordered dictionaries, in two forms. The summary form picks failing,
 * warning, manual or gate-listed findings, sorts and caps them, lifts the useful evidence values
 * to the top level, drops duplicates and adds a remediation hint. The full form writes one PMR
 * finding or one evidence item as it stands, leaving out absent members. Both audits share the
 * selection and lifting templates and differ in their duplicate keys, hints and a few members.
 * Lifted values are views into the findings, so the findings must stay alive and unchanged until
 * the dictionary is built.
 */
#include "a11y/finding_dicts.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "a11y/correlation.h"
#include "core/text_tools.h"

namespace miraloten::a11y {

using core::DictKey;
using core::OpValue;

namespace {

// Counted in candidates, before duplicates are dropped, so a summary can hold fewer entries than
// this.
constexpr size_t kBlockingSummaryLimit = 20;

bool is_blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

// The first pair under `key` whose value is not blank, over all entries.
template <class Evidence>
std::optional<std::string_view> pair_lookup(std::span<const Evidence> evidence, std::string_view key) {
  // A blank value does not end the search: with "role" blank in the first entry and "img" in the
  // second, the result is "img". The value is returned untrimmed, as a view into the evidence.
  for (const Evidence& entry : evidence)
    for (const auto& [k, v] : entry.values)
      if (k == key && !is_blank(v)) return std::string_view(v);
  return std::nullopt;
}

// The first entry holding the optional member decides; a blank one gives none.
template <class Evidence, class Member>
std::optional<std::string_view> first_member(std::span<const Evidence> evidence, Member member) {
  for (const Evidence& entry : evidence)
    if (const auto& value = entry.*member) {
      // Unlike `pair_lookup`, the search stops here, so a later entry's selector is not borrowed
      // for a finding whose first one is blank.
      if (is_blank(*value)) return std::nullopt;
      return std::string_view(*value);
    }
  return std::nullopt;
}

// An optional "+", then ASCII digits only, fitting 64 bits.
std::optional<uint64_t> parse_page(std::string_view text) {
  // Only one sign is dropped: "+12" gives 12, while "+", "++1" and " 12" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit of 5
    // still fits and gives the 64-bit maximum, while 6 makes the limit one smaller and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Empty pieces vanish: "a, ,b," gives "a" and "b". A text without a comma is one piece, and the
// loop ends after the piece that has no comma behind it.
std::vector<std::string> split_cause_codes(std::string_view text) {
  std::vector<std::string> codes;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = core::trim_unicode_whitespace(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) codes.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return codes;
}

// The evidence of one finding flattened to single values. The views borrow from that finding's
// evidence; only the cause codes are copies.
struct Lifted {
  std::optional<std::string_view> selector, diagnostic_ref, dom_path, component, role, tag, id, classes, owner_label,
      owner_source, failure_kind, observed_value, expected_value;
  std::optional<uint64_t> page;
  std::vector<std::string> suspect_cause_codes;
};

template <class Evidence>
Lifted lift_evidence(std::span<const Evidence> evidence) {
  Lifted l;
  l.selector = first_member(evidence, &Evidence::selector);
  // `A11yEvidence` has no such member, so the line must be discarded at compile time for it; an
  // ordinary `if` would not compile.
  if constexpr (std::is_same_v<Evidence, PmrEvidence>) l.diagnostic_ref = first_member(evidence, &Evidence::diagnostic_ref);
  l.dom_path = pair_lookup(evidence, "dom_path");
  // The first non-blank page text decides. If it does not parse, the page stays absent and later
  // entries are not tried.
  if (auto page = pair_lookup(evidence, "page")) l.page = parse_page(*page);
  l.component = pair_lookup(evidence, "component");
  l.role = pair_lookup(evidence, "role");
  l.tag = pair_lookup(evidence, "tag");
  l.id = pair_lookup(evidence, "id");
  l.classes = pair_lookup(evidence, "classes");
  l.owner_label = pair_lookup(evidence, "owner_label");
  l.owner_source = pair_lookup(evidence, "owner_source");
  if (auto codes = pair_lookup(evidence, "suspect_cause_codes")) l.suspect_cause_codes = split_cause_codes(*codes);
  l.failure_kind = pair_lookup(evidence, "failure_kind");
  l.observed_value = pair_lookup(evidence, "observed_lang");
  // A title is consulted only when no entry has a non-blank language, so the language wins when
  // both are present. The expected value below follows the same order.
  if (!l.observed_value) l.observed_value = pair_lookup(evidence, "observed_title");
  l.expected_value = pair_lookup(evidence, "expected_document_lang");
  if (!l.expected_value) l.expected_value = pair_lookup(evidence, "expected_document_title");
  return l;
}

void set_if(OpValue::Dict& dict, DictKey key, std::optional<std::string_view> value) {
  // An absent value leaves the key out altogether rather than writing an empty one.
  if (value) dict.push_back({std::move(key), *value});
}

// The lifted keys from "dom_path" to "suspect_cause_codes".
void write_owner_keys(OpValue::Dict& dict, const Lifted& l) {
  set_if(dict, "dom_path", l.dom_path);
  if (l.page) dict.push_back({"page", *l.page});
  set_if(dict, "component", l.component);
  set_if(dict, "role", l.role);
  set_if(dict, "tag", l.tag);
  set_if(dict, "id", l.id);
  set_if(dict, "classes", l.classes);
  set_if(dict, "owner_label", l.owner_label);
  set_if(dict, "owner_source", l.owner_source);
  if (!l.suspect_cause_codes.empty()) dict.push_back({"suspect_cause_codes", OpValue::str_list(l.suspect_cause_codes)});
}

// Kept apart from `write_owner_keys` because the PMR summary places "diagnostic_ref" between the
// two groups.
void write_value_keys(OpValue::Dict& dict, const Lifted& l, std::optional<std::string_view> hint) {
  set_if(dict, "failure_kind", l.failure_kind);
  set_if(dict, "observed_value", l.observed_value);
  set_if(dict, "expected_value", l.expected_value);
  set_if(dict, "remediation_hint", hint);
}

// The match is exact, so surrounding white space or another case in the failure kind counts as no
// mismatch.
bool metadata_mismatch(const Lifted& l) { return l.failure_kind && *l.failure_kind == "metadata_mismatch"; }

// Language and title rules get a hint only for a metadata mismatch; the other two rules get theirs
// whatever the evidence says. The views point to string literals and so outlive the call.
std::optional<std::string_view> a11y_hint(std::string_view id, const Lifted& l) {
  if (id == "mq.a11y.ids.duplicate_id")
    return "Make IDs unique and update any aria-labelledby/aria-describedby references.";
  if (id == "mq.a11y.aria.reference_target_exists") return "Ensure every ARIA id reference resolves to an emitted element ID.";
  if ((id == "mq.a11y.html.lang_present_valid" || id == "mq.a11y.html.title_present_nonempty") && metadata_mismatch(l))
    return "Set document metadata on the Document/PdfEngine path instead of mutating only emitted HTML.";
  return std::nullopt;
}

// Chosen from the check id and evidence alone. The finding's own `fix_hint` is not used in the
// summary; only `pmr_audit_to_dict` writes it.
std::optional<std::string_view> pmr_hint(std::string_view id, const Lifted& l) {
  if (id == "pmr.layout.page_count_target")
    return "Inspect pagination trace ownership and page-break attribution to find the first overflowing authored "
           "region.";
  if ((id == "pmr.doc.lang_present_valid" || id == "pmr.doc.title_present_nonempty") && metadata_mismatch(l))
    return "Set document metadata on the Document/PdfEngine path instead of patching only emitted HTML.";
  return std::nullopt;
}

// These overloads give `sorted_candidates` one way to read the id of either record type.
const std::string& record_id(const A11yFinding& f) { return f.rule_id; }
const std::string& record_id(const PmrFinding& f) { return f.audit_id; }

// Candidates in input order, stably sorted; at most the first 20 of them
// are visited, a duplicate among them included.
template <class Record>
std::vector<const Record*> sorted_candidates(std::span<const Record> records, const GateIdSet& gate) {
  std::vector<const Record*> picked;
  for (const Record& r : records) {
    std::string_view v = r.verdict;
    // A gate-listed id is picked whatever its verdict, even "pass". The pointers refer into the
    // caller's records.
    if (gate.count(record_id(r)) || v == "fail" || v == "warn" || v == "manual_needed") picked.push_back(&r);
  }
  // Higher verdict rank comes first, then higher severity rank, then the smaller id in byte order.
  // Full ties keep their input order, which makes the output repeatable.
  std::stable_sort(picked.begin(), picked.end(), [](const Record* a, const Record* b) {
    int va = verdict_rank(a->verdict), vb = verdict_rank(b->verdict);
    if (va != vb) return va > vb;
    int sa = severity_rank(a->severity), sb = severity_rank(b->severity);
    if (sa != sb) return sa > sb;
    return std::string_view(record_id(*a)) < std::string_view(record_id(*b));
  });
  // The cut follows the sort, so the lowest-ranked candidates are the ones lost. Of 25 candidates
  // with 3 repeats among the first 20, 17 reach the output.
  if (picked.size() > kBlockingSummaryLimit) picked.resize(kBlockingSummaryLimit);
  return picked;
}

// Pairs (a, 1), (b, 2), (a, 3) give a = 3, then b = 2.
OpValue values_dict(const EvidenceValues& values) {
  OpValue::Dict dict;
  dict.reserve(values.size());
  for (const auto& [key, value] : values) {
    // A repeated key keeps its first place and takes the last value.
    auto same = std::find_if(dict.begin(), dict.end(),
                             [&key = key](const core::DictMember& m) { return m.key.view() == key; });
    if (same != dict.end()) same->value = value;
    else dict.push_back({DictKey(key), value});
  }
  return dict;
}

}  // namespace

GateIdSet gate_failed_id_set(std::span<const std::string> ids) { return GateIdSet(ids.begin(), ids.end()); }

OpValue finding_records_to_dicts(std::span<const A11yFinding> findings, std::span<const std::string> gate_ids) {
  GateIdSet gate = gate_failed_id_set(gate_ids);
  OpValue::List out;
  std::unordered_set<std::string> seen;
  for (const A11yFinding* f : sorted_candidates(findings, gate)) {
    Lifted l = lift_evidence(std::span<const A11yEvidence>(f->evidence));
    // Same rule, selector, path and page means the same problem, even when the messages differ.
    // Absent parts count as empty text, as in "rule|main||3" for a finding without a path. Since
    // candidates arrive sorted, the one kept is the highest ranked.
    std::string key = f->rule_id + "|" + std::string(l.selector.value_or("")) + "|" +
                      std::string(l.dom_path.value_or("")) + "|" + (l.page ? std::to_string(*l.page) : "");
    if (!seen.insert(std::move(key)).second) continue;
    OpValue::Dict dict;
    dict.push_back({"rule_id", f->rule_id});
    dict.push_back({"verdict", f->verdict});
    dict.push_back({"severity", f->severity});
    dict.push_back({"message", f->message});
    dict.push_back({"stage", f->stage});
    dict.push_back({"source", f->source});
    dict.push_back({"gate_failed", gate.count(f->rule_id) > 0});
    set_if(dict, "selector", l.selector);
    write_owner_keys(dict, l);
    write_value_keys(dict, l, a11y_hint(f->rule_id, l));
    out.push_back(std::move(dict));
  }
  return out;
}

OpValue pmr_findings_to_dicts(std::span<const PmrFinding> audits, std::span<const std::string> gate_ids) {
  GateIdSet gate = gate_failed_id_set(gate_ids);
  OpValue::List out;
  std::unordered_set<std::string> seen;
  for (const PmrFinding* a : sorted_candidates(audits, gate)) {
    Lifted l = lift_evidence(std::span<const PmrEvidence>(a->evidence));
    // Path and page are not part of this key, so findings of one check that differ only in those
    // collapse into the first.
    std::string key = a->audit_id + "|" + std::string(l.selector.value_or("")) + "|" +
                      std::string(l.diagnostic_ref.value_or(""));
    if (!seen.insert(std::move(key)).second) continue;
    OpValue::Dict dict;
    dict.push_back({"audit_id", a->audit_id});
    dict.push_back({"category", a->category});
    dict.push_back({"class", a->class_});
    dict.push_back({"verdict", a->verdict});
    dict.push_back({"severity", a->severity});
    dict.push_back({"message", a->message});
    dict.push_back({"stage", a->stage});
    dict.push_back({"source", a->source});
    dict.push_back({"gate_failed", gate.count(a->audit_id) > 0});
    set_if(dict, "selector", l.selector);
    write_owner_keys(dict, l);
    set_if(dict, "diagnostic_ref", l.diagnostic_ref);
    write_value_keys(dict, l, pmr_hint(a->audit_id, l));
    out.push_back(std::move(dict));
  }
  return out;
}

// A selector that is present but empty is still written here, whereas the summaries drop blank
// ones.
OpValue pmr_audit_evidence_to_dict(const PmrEvidence& evidence) {
  OpValue::Dict dict;
  if (evidence.selector) dict.push_back({"selector", *evidence.selector});
  if (evidence.diagnostic_ref) dict.push_back({"diagnostic_ref", *evidence.diagnostic_ref});
  if (!evidence.values.empty()) dict.push_back({"values", values_dict(evidence.values)});
  return dict;
}

OpValue finding_evidence_to_dict(const A11yEvidence& evidence) {
  OpValue::Dict dict;
  if (evidence.selector) dict.push_back({"selector", *evidence.selector});
  if (!evidence.values.empty()) dict.push_back({"values", values_dict(evidence.values)});
  return dict;
}

// Writes the whole record without filtering, lifting or removing duplicates. Members are appended
// in output order, so moving a line changes the order of the keys.
OpValue pmr_audit_to_dict(const PmrFinding& audit) {
  OpValue::Dict dict;
  dict.push_back({"audit_id", audit.audit_id});
  dict.push_back({"category", audit.category});
  dict.push_back({"weight", audit.weight});
  dict.push_back({"class", audit.class_});
  dict.push_back({"verification_mode", audit.verification_mode});
  dict.push_back({"severity", audit.severity});
  dict.push_back({"stage", audit.stage});
  dict.push_back({"source", audit.source});
  dict.push_back({"verdict", audit.verdict});
  dict.push_back({"scored", audit.scored});
  // Tests the score itself, not the `scored` flag, because a scored finding may have no score.
  if (audit.score) dict.push_back({"score", *audit.score});
  dict.push_back({"message", audit.message});
  if (audit.fix_hint) dict.push_back({"fix_hint", *audit.fix_hint});
  if (!audit.evidence.empty()) {
    OpValue::List evidence;
    evidence.reserve(audit.evidence.size());
    for (const PmrEvidence& e : audit.evidence) evidence.push_back(pmr_audit_evidence_to_dict(e));
    dict.push_back({"evidence", std::move(evidence)});
  }
  return dict;
}

}  // namespace miraloten::a11y
