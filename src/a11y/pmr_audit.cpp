/*
 * Runs a fixed sequence of checks over one HTML artifact and turns their findings into a rank and
 * a release gate. run_pmr_audit collects the DOM facts once, then each check compares them or the
 * caller's counts with a rule and appends its finding through PmrChecks or push_pmr_finding. Order
 * matters in two places: the persistence check reuses the outcome of the language and title
 * checks, and the signature and CAV checks share one lower-cased copy of the body.
 * score_pmr_findings runs last, because it works from the finished findings and result.profile and
 * does not look at the HTML again.
 */
#include "a11y/pmr_audit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audit/contract.h"
#include "core/text_tools.h"

namespace miraloten::a11y {
namespace {

// The checks' ids, in check order.
namespace check_id {
// These strings are data as well as labels: push_pmr_finding is handed the id but no category or
// weight, and the gate looks up its level by profile and id. Changing one here means changing
// whatever is keyed by it elsewhere.
constexpr std::string_view kLang = "pmr.doc.lang_present_valid";
constexpr std::string_view kTitle = "pmr.doc.title_present_nonempty";
constexpr std::string_view kPersistence = "pmr.doc.metadata_engine_persistence";
constexpr std::string_view kOverflow = "pmr.layout.overflow_none";
constexpr std::string_view kKnownLoss = "pmr.layout.known_loss_none_critical";
constexpr std::string_view kPageCount = "pmr.layout.page_count_target";
constexpr std::string_view kIdRefs = "pmr.forms.id_ref_integrity";
constexpr std::string_view kTables = "pmr.tables.semantic_table_headers";
constexpr std::string_view kSignatures = "pmr.signatures.text_semantics_present";
constexpr std::string_view kCav = "pmr.cav.document_only_content";
constexpr std::string_view kHtml = "pmr.artifacts.html_emitted";
constexpr std::string_view kCss = "pmr.artifacts.css_emitted";
constexpr std::string_view kLinkedCss = "pmr.artifacts.linked_css_reference";
}  // namespace check_id

// Messages; a "{}" is filled in the order the message names its values.
namespace pmr_text {
constexpr std::string_view kLangMissing = "HTML lang attribute is missing.";
constexpr std::string_view kLangInvalid = "HTML lang attribute is present but invalid.";
constexpr std::string_view kLangPass = "HTML lang is present and valid.";
constexpr std::string_view kLangMismatch =
    "HTML lang is present and valid in the emitted DOM, but engine metadata persistence mismatched (observed "
    "DOM={}, expected metadata={}).";
constexpr std::string_view kTitleMissing = "Document title is missing or empty.";
constexpr std::string_view kTitlePass = "Document title is present and non-empty.";
constexpr std::string_view kTitleMismatch =
    "Document title is present in the emitted DOM, but engine metadata persistence mismatched (observed DOM={}, "
    "expected metadata={}).";
constexpr std::string_view kPersistenceManual = "Expected metadata not supplied; cannot verify engine persistence.";
constexpr std::string_view kPersistenceFail = "Engine metadata persistence check failed.";
constexpr std::string_view kPersistencePass = "Engine metadata persisted into emitted HTML.";
constexpr std::string_view kOverflowPass = "No overflow placements detected.";
constexpr std::string_view kOverflowFail = "Overflow placements detected ({}).";
constexpr std::string_view kKnownLossPass = "No critical known-loss events detected.";
constexpr std::string_view kKnownLossFail = "Known-loss events detected ({}).";
constexpr std::string_view kPageCountManual = "Page-count target could not be evaluated.";
constexpr std::string_view kPageCountPass = "Page-count target satisfied.";
constexpr std::string_view kPageCountFail = "Page-count parity mismatch (source={}, render={}).";
constexpr std::string_view kIdRefsPass = "ID and IDREF integrity checks passed.";
constexpr std::string_view kIdRefsFail = "Duplicate IDs or missing IDREF targets detected.";
constexpr std::string_view kTablesNone = "No table elements detected.";
constexpr std::string_view kTablesPass = "Semantic table header checks passed.";
constexpr std::string_view kTablesFail = "Semantic table header checks failed.";
constexpr std::string_view kProfileNotApplicable = "Not applicable for this profile.";
constexpr std::string_view kSignaturesPass = "Text signature semantics detected.";
constexpr std::string_view kSignaturesFail = "No text signature semantics detected.";
constexpr std::string_view kSignaturesNoCue =
    "No signature-bearing content cues detected; signature semantics check not applicable.";
constexpr std::string_view kNotCav = "Not a CAV profile.";
constexpr std::string_view kCavPass = "CAV deliverable body contains document-only content.";
constexpr std::string_view kCavFail = "Potential remediation/provenance note leakage detected in CAV deliverable body.";
constexpr std::string_view kHtmlPass = "HTML artifact emitted.";
constexpr std::string_view kHtmlFail = "HTML artifact missing or empty.";
constexpr std::string_view kCssPass = "CSS artifact emitted.";
constexpr std::string_view kCssFail = "CSS artifact missing or empty.";
constexpr std::string_view kLinkedCssPass = "HTML artifact includes linked CSS reference.";
constexpr std::string_view kLinkedCssWarn =
    "HTML artifact does not include linked CSS reference (separate artifact mode).";
constexpr std::string_view kLinkedCssHint = "Enable CSS link injection packaging mode for standalone HTML artifacts.";
constexpr std::string_view kManualDebtReason = "{} review-queue item(s) require human verification.";
}  // namespace pmr_text

// Where the caller's measurements came from.
namespace source_ref {
// These end up in an evidence entry's diagnostic_ref, so a reader can tell which of two competing
// counts decided the verdict.
constexpr std::string_view kSummaryOverflow = "pagination_trace_summary.overflow_event_count";
constexpr std::string_view kComponentOverflow = "component_validation.overflow_count";
constexpr std::string_view kKnownLoss = "component_validation.known_loss_count";
constexpr std::string_view kSummaryPageCount = "pagination_trace_summary.page_count";
}  // namespace source_ref

// Names a debt item, not a check: no finding carries this id, so it reaches neither the category
// scores nor the gate.
constexpr std::string_view kReviewQueueDebtId = "manual.transcription_quality.review_queue";

// A finding joins a category only if its category string equals one of these ids byte for byte;
// otherwise it drops out of the scores while still counting for gate and coverage. The array order
// is the order of result.categories. The weights add up to 100, but scoring divides by their
// actual sum, so they need not.
constexpr std::array<PmrCategory, 5> kCategories = {{
    {"document-semantics", "Document Semantics", 20},
    {"reading-order-structure", "Reading Order & Structure", 20},
    {"paged-layout-integrity", "Paged Layout Integrity", 25},
    {"field-table-form-integrity", "Field/Table/Form Integrity", 20},
    {"artifact-packaging-reproducibility", "Artifact Packaging & Reproducibility", 15},
}};

// Keep new phrases in lower case: they are searched for in a body that has been ASCII lower-cased,
// so a capital letter here could not match.
constexpr std::array<std::string_view, 8> kCavLeakPhrases = {
    "review queue",         "parity report",         "source analysis", "component validation",
    "a11y validation",      "transcription sidecar", "debug log",       "remediation note",
};

// `pattern` with each "{}" replaced by the next of `values`.
std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // Single pass over the pattern only, so a "{}" inside an inserted value is not expanded again.
  // For example "(source={}, render={})" with "10" and "12" gives "(source=10, render=12)". Once
  // the values run out, further "{}" are copied as they stand, and surplus values are ignored.
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The length test must come before the look at the next character, since a "{" may be the last
    // one. A "{" without its "}" is copied literally.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != values.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// Two overloads keep signed and unsigned counts at full range without conversion. An argument of
// some other integer type would be ambiguous between them, which is why size_t values are written
// as uint64_t{...} at the calls.
std::string decimal_text(int64_t n) { return std::to_string(n); }
std::string decimal_text(uint64_t n) { return std::to_string(n); }
std::string_view true_false(bool b) { return b ? "true" : "false"; }
// In evidence an absent value and an empty one look the same; where the difference matters,
// "failure_kind" has to tell it.
std::string absent_as_empty(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// Separators go before every item but the first, so an empty list gives an empty string and a
// single item stands alone.
std::string join_listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

bool holds_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

PmrEvidence pmr_evidence(std::vector<std::pair<std::string, std::string>> values,
                     std::optional<std::string> selector = std::nullopt,
                     std::optional<std::string> diagnostic_ref = std::nullopt) {
  PmrEvidence e;
  e.values = std::move(values);
  e.selector = std::move(selector);
  e.diagnostic_ref = std::move(diagnostic_ref);
  return e;
}

// Holds a reference to the caller's vector, not a copy, so an instance must not outlive that
// vector. Growth of the vector is harmless, as the reference is to the vector object and not to
// its elements.
struct PmrChecks {
  std::vector<PmrFinding>& out;

  void machine(std::string_view check, std::string_view verdict, std::string message,
               std::vector<PmrEvidence> items = {}) {
    // Verdicts that decide nothing never count towards a score.
    bool scored = verdict != "not_applicable" && verdict != "manual_needed";
    // The closing nullopt is the fix hint; a check that wants one, or wants a pass or warn left
    // unscored, has to call push_pmr_finding itself.
    push_pmr_finding(out, check, "machine", verdict, scored, std::move(message), std::move(items), std::nullopt);
  }
  // For checks whose inputs are absent: no evidence and no score, but the "manual_needed" verdict
  // still lowers its category's confidence.
  void manual(std::string_view check, std::string message) {
    push_pmr_finding(out, check, "manual", "manual_needed", false, std::move(message), {}, std::nullopt);
  }
};

}  // namespace

// Both accessors return references to arrays with static storage, so callers may keep them for the
// life of the program.
const std::array<PmrCategory, 5>& pmr_categories() { return kCategories; }
const std::array<std::string_view, 8>& pmr_cav_leak_phrases() { return kCavLeakPhrases; }

// Scales, rounds to a whole number and scales back: 87.456 becomes 8745.6, then 8746, then 87.46.
double round_to_hundredths(double x) { return std::round(x * 100.0) / 100.0; }

// Unknown words are kept, not replaced: " WARN " becomes "warn", while "Strict" becomes "strict"
// and is reported under that name even though the gate then treats it like "error".
std::string normalize_pmr_gate_mode(std::string_view mode) {
  std::string out = core::fold_ascii_lower(core::trim_unicode_whitespace(mode));
  if (out.empty()) out = "error";
  return out;
}

PmrAuditResult run_pmr_audit(const markup::DocumentMetadata& metadata, std::string_view html, std::string_view profile,
                             std::string_view mode, const PmrAuditOptions& options) {
  PmrAuditResult result;
  result.profile = std::string(profile);
  // The facts live in the result, so the caller gets the full lists behind the counts that the
  // findings quote.
  result.facts = collect_a11y_dom_facts(html);
  const A11yDomFacts& facts = result.facts;
  result.findings.reserve(13);
  PmrChecks checks{result.findings};

  // Only ASCII case is ignored here; nothing is trimmed, so " cav" selects no profile-specific
  // check. The gate later uses result.profile in the caller's own spelling, not this folded copy.
  std::string profile_lower = core::fold_ascii_lower(profile);
  bool transactional = profile_lower == "transactional";
  bool cav = profile_lower == "cav";
  const std::optional<PaginationSummary>& summary = options.pagination_trace_summary;

  // 1. Document language.
  bool lang_failed = true;
  {
    // The tests run from the most basic defect upwards, so the expected value is consulted only
    // for a tag that is present and valid. The comparison is exact: a DOM value of "en-us" against
    // an expected "en-US" is a mismatch. With no expected value, a valid tag passes.
    const std::optional<std::string>& observed = facts.observed_lang;
    const std::optional<std::string>& expected = metadata.lang;
    std::string_view verdict = "fail", kind;
    std::string message;
    if (!observed) {
      kind = "missing";
      message = pmr_text::kLangMissing;
    } else if (!is_valid_lang_tag(*observed)) {
      kind = "invalid";
      message = pmr_text::kLangInvalid;
    } else if (!expected || *expected == *observed) {
      verdict = "pass";
      kind = "none";
      message = pmr_text::kLangPass;
      // This is the only branch that clears the flag. The persistence check passes only if both
      // this flag and title_failed are cleared, even when the metadata supplies just one of the
      // two values; with neither supplied it asks for manual verification instead.
      lang_failed = false;
    } else {
      kind = "metadata_mismatch";
      message = fill_message(pmr_text::kLangMismatch, {*observed, *expected});
    }
    std::string lang = absent_as_empty(observed);
    checks.machine(check_id::kLang, verdict, std::move(message),
                   {pmr_evidence({{"lang", lang},
                              {"observed_lang", lang},
                              {"expected_document_lang", absent_as_empty(expected)},
                              {"failure_kind", std::string(kind)}},
                             "html")});
  }

  // 2. Document title.
  bool title_failed = true;
  {
    // The observed title is a plain string, so there is no separate state for a missing element:
    // empty and whitespace-only titles both count as missing. Trimming serves that test alone; the
    // comparison with the expected title uses the text as it stands, so extra spaces cause a
    // mismatch.
    const std::string& observed = facts.observed_title;
    const std::optional<std::string>& expected = metadata.title;
    std::string_view verdict = "fail", kind;
    std::string message;
    if (core::trim_unicode_whitespace(observed).empty()) {
      kind = "missing";
      message = pmr_text::kTitleMissing;
    } else if (!expected || *expected == observed) {
      verdict = "pass";
      kind = "none";
      message = pmr_text::kTitlePass;
      title_failed = false;
    } else {
      kind = "metadata_mismatch";
      message = fill_message(pmr_text::kTitleMismatch, {observed, *expected});
    }
    checks.machine(check_id::kTitle, verdict, std::move(message),
                   {pmr_evidence({{"title", observed},
                              {"observed_title", observed},
                              {"expected_document_title", absent_as_empty(expected)},
                              {"failure_kind", std::string(kind)}},
                             "head > title")});
  }

  // 3. The engine's metadata persisted into the HTML.
  if (!metadata.lang && !metadata.title)
    checks.manual(check_id::kPersistence, std::string(pmr_text::kPersistenceManual));
  else if (lang_failed || title_failed)
    checks.machine(check_id::kPersistence, "fail", std::string(pmr_text::kPersistenceFail));
  else
    checks.machine(check_id::kPersistence, "pass", std::string(pmr_text::kPersistencePass));

  // 4. Overflow: the pagination summary's count wins over the component's.
  {
    // A missing summary and a summary without this count both end as nullopt, which lets the
    // component's count take over.
    std::optional<int64_t> from_summary = summary ? summary->overflow_event_count : std::nullopt;
    const std::optional<int64_t>& from_component = options.component_validation_overflow_count;
    // Presence decides, not size: a summary count of 0 beats a component count of 3, and the check
    // passes. With neither count given n is 0, which also passes, and the component is named as
    // the source.
    int64_t n = from_summary ? *from_summary : from_component.value_or(0);
    std::vector<std::pair<std::string, std::string>> values{{"overflow_count", decimal_text(n)}};
    // Each count that was supplied is listed beside the deciding one, so a disagreement between
    // the two stays visible in the evidence.
    if (from_summary) values.emplace_back("pagination_overflow_event_count", decimal_text(*from_summary));
    if (from_component) values.emplace_back("component_validation_overflow_count", decimal_text(*from_component));
    std::string_view source = from_summary ? source_ref::kSummaryOverflow : source_ref::kComponentOverflow;
    if (n == 0)
      checks.machine(check_id::kOverflow, "pass", std::string(pmr_text::kOverflowPass),
                     {pmr_evidence(std::move(values), std::nullopt, std::string(source))});
    else
      checks.machine(check_id::kOverflow, "fail", fill_message(pmr_text::kOverflowFail, {decimal_text(n)}),
                     {pmr_evidence(std::move(values), std::nullopt, std::string(source))});
  }

  // 5. Known loss.
  {
    // An absent count reads as zero and passes; any other number than zero fails.
    int64_t k = options.component_validation_known_loss_count.value_or(0);
    std::vector<PmrEvidence> items{
        pmr_evidence({{"known_loss_count", decimal_text(k)}}, std::nullopt, std::string(source_ref::kKnownLoss))};
    if (k == 0)
      checks.machine(check_id::kKnownLoss, "pass", std::string(pmr_text::kKnownLossPass), std::move(items));
    else
      checks.machine(check_id::kKnownLoss, "fail", fill_message(pmr_text::kKnownLossFail, {decimal_text(k)}), std::move(items));
  }

  // 6. Page count parity: the summary's page count wins over the runtime count.
  {
    // Unlike the loss and overflow counts, a missing page count is not taken as zero: without a
    // source count and at least one render count the check goes to manual. With source 12, summary
    // 12 and runtime 11 it passes on the summary's number, and the evidence lists the 11 as well.
    std::optional<int64_t> summary_pages = summary ? summary->page_count : std::nullopt;
    const std::optional<int64_t>& source = options.source_page_count;
    std::optional<int64_t> render = summary_pages ? summary_pages : options.runtime_render_page_count;
    if (!source || !render) {
      checks.manual(check_id::kPageCount, std::string(pmr_text::kPageCountManual));
    } else {
      std::vector<std::pair<std::string, std::string>> values{{"source_page_count", decimal_text(*source)},
                                                              {"render_page_count", decimal_text(*render)}};
      if (summary_pages) values.emplace_back("pagination_trace_page_count", decimal_text(*summary_pages));
      if (options.runtime_render_page_count)
        values.emplace_back("runtime_render_page_count", decimal_text(*options.runtime_render_page_count));
      std::optional<std::string> source_ref;
      // The local variable has the same name as the namespace, yet the qualified name still
      // resolves, because lookup before "::" ignores variables. The reference is set only when the
      // summary supplied the count; a runtime count goes without one.
      if (summary_pages) source_ref = std::string(source_ref::kSummaryPageCount);
      std::vector<PmrEvidence> items{pmr_evidence(std::move(values), std::nullopt, std::move(source_ref))};
      if (*render == *source)
        checks.machine(check_id::kPageCount, "pass", std::string(pmr_text::kPageCountPass), std::move(items));
      else
        checks.machine(check_id::kPageCount, "fail",
                       fill_message(pmr_text::kPageCountFail, {decimal_text(*source), decimal_text(*render)}), std::move(items));
    }
  }

  // 7. Identifier and reference integrity.
  {
    // The evidence carries only the two sizes; the identifiers themselves remain in result.facts.
    uint64_t d = facts.duplicate_ids.size(), m = facts.missing_idrefs.size();
    std::vector<PmrEvidence> items{
        pmr_evidence({{"duplicate_id_count", decimal_text(d)}, {"missing_idref_count", decimal_text(m)}})};
    if (d == 0 && m == 0)
      checks.machine(check_id::kIdRefs, "pass", std::string(pmr_text::kIdRefsPass), std::move(items));
    else
      checks.machine(check_id::kIdRefs, "fail", std::string(pmr_text::kIdRefsFail), std::move(items));
  }

  // 8. Table headers: a caption, or one scoped header cell, names a table's headers.
  if (facts.tables.empty()) {
    checks.machine(check_id::kTables, "not_applicable", std::string(pmr_text::kTablesNone));
  } else {
    std::vector<PmrEvidence> items;
    bool failed = false;
    for (size_t i = 0; i < facts.tables.size(); ++i) {
      const auto& table = facts.tables[i];
      // A table without header cells is neither listed nor failed, so this check judges only
      // tables that claim to have headers.
      if (table.th_count == 0) continue;
      // The index is the zero-based place among all tables, skipped ones included: if only the
      // first and third have header cells, the entries read 0 and 2. Tables that pass are listed
      // too.
      items.push_back(pmr_evidence({{"table_index", decimal_text(uint64_t{i})},
                                {"has_caption", std::string(true_false(table.has_caption))},
                                {"th_count", decimal_text(table.th_count)},
                                {"th_scope_count", decimal_text(table.th_scope_count)}}));
      // One such table fails the whole check. Three unscoped header cells without a caption fail;
      // scoping a single one of them, or adding a caption, is enough.
      if (!table.has_caption && table.th_scope_count == 0) failed = true;
    }
    // Reached when every table was skipped, in which case failed is still false: the check passes
    // and the evidence gives just the number of tables.
    if (items.empty()) items.push_back(pmr_evidence({{"table_count", decimal_text(uint64_t{facts.tables.size()})}}));
    if (failed)
      checks.machine(check_id::kTables, "fail", std::string(pmr_text::kTablesFail), std::move(items));
    else
      checks.machine(check_id::kTables, "pass", std::string(pmr_text::kTablesPass), std::move(items));
  }

  // Profiles that check the body text: lower-cased once for checks 9 and 10.
  std::string body_lower;
  // Stays empty for other profiles, whose branches below do not read it. A check added for another
  // profile must widen this condition first.
  if (transactional || cav) body_lower = core::fold_ascii_lower(facts.body_text);

  // 9. Signature semantics where the body speaks of signing (a plain
  // substring test: "designed" holds "signed").
  if (!transactional && !cav) {
    checks.machine(check_id::kSignatures, "not_applicable", std::string(pmr_text::kProfileNotApplicable));
  } else {
    bool cue = holds_text(body_lower, "signature") || holds_text(body_lower, "signed");
    uint64_t g = facts.signature_semantic_count;
    std::vector<PmrEvidence> items{pmr_evidence(
        {{"signature_semantic_count", decimal_text(g)}, {"signature_cue_text_present", std::string(true_false(cue))}})};
    // Semantics are tested before the cue, so markup that is present passes even if the text says
    // nothing of signing. The cue matters only at a count of zero, where it separates a failure
    // from an unscored "not_applicable".
    if (g > 0)
      checks.machine(check_id::kSignatures, "pass", std::string(pmr_text::kSignaturesPass), std::move(items));
    else if (cue)
      checks.machine(check_id::kSignatures, "fail", std::string(pmr_text::kSignaturesFail), std::move(items));
    else
      checks.machine(check_id::kSignatures, "not_applicable", std::string(pmr_text::kSignaturesNoCue), std::move(items));
  }

  // 10. A CAV deliverable holds the document only, no workflow notes.
  if (!cav) {
    checks.machine(check_id::kCav, "not_applicable", std::string(pmr_text::kNotCav));
  } else {
    // Hits follow the order of the phrase list, not their place in the body, and a phrase is
    // listed once however often it occurs.
    std::vector<std::string> hits;
    for (std::string_view phrase : kCavLeakPhrases)
      if (holds_text(body_lower, phrase)) hits.emplace_back(phrase);
    if (hits.empty())
      checks.machine(check_id::kCav, "pass", std::string(pmr_text::kCavPass));
    else
      checks.machine(check_id::kCav, "fail", std::string(pmr_text::kCavFail), {pmr_evidence({{"hits", join_listed(hits)}})});
  }

  // 11, 12. Both artifacts exist.
  if (options.html_length > 0)
    checks.machine(check_id::kHtml, "pass", std::string(pmr_text::kHtmlPass));
  else
    checks.machine(check_id::kHtml, "fail", std::string(pmr_text::kHtmlFail));
  // Like html_length, this is the caller's number and is not measured here, so an option left at
  // its default of 0 fails the check.
  if (options.css_length > 0)
    checks.machine(check_id::kCss, "pass", std::string(pmr_text::kCssPass));
  else
    checks.machine(check_id::kCss, "fail", std::string(pmr_text::kCssFail));

  // 13. Linked stylesheet: an opportunity, never scored.
  {
    // Pushed directly because PmrChecks::machine would mark both "pass" and "warn" as scored. The
    // "warn" leaves the category score alone but still lowers its confidence, and it counts as a
    // gate warning unless the mode is "off".
    std::vector<PmrEvidence> items{
        pmr_evidence({{"hrefs", join_listed(facts.stylesheet_hrefs)}}, std::string("link[rel~=stylesheet]"))};
    if (facts.css_linked)
      push_pmr_finding(result.findings, check_id::kLinkedCss, "machine", "pass", false, std::string(pmr_text::kLinkedCssPass),
                       std::move(items), std::nullopt);
    else
      push_pmr_finding(result.findings, check_id::kLinkedCss, "machine", "warn", false, std::string(pmr_text::kLinkedCssWarn),
                       std::move(items), std::string(pmr_text::kLinkedCssHint));
  }

  // Must stay after the last check, since later findings would be missing from every total.
  score_pmr_findings(result, mode, options.review_queue_count);
  return result;
}

// Leaves the findings untouched and resets or overwrites the fields it fills, so it can be run
// again on the same result, for instance with another mode, without totals piling up.
void score_pmr_findings(PmrAuditResult& result, std::string_view mode, std::optional<int64_t> review_queue_count) {
  const std::vector<PmrFinding>& findings = result.findings;

  // Manual debt: items awaiting human review.
  result.manual_debt_items.clear();
  result.manual_debt_item_count = 0;
  result.manual_debt_high_risk_count = 0;
  std::optional<int64_t> debt;
  // Absent, zero and negative counts all leave debt empty, giving no item and no penalty. That
  // also makes the later cast to unsigned sound.
  if (review_queue_count && *review_queue_count >= 1) {
    debt = review_queue_count;
    result.manual_debt_items.push_back(PmrManualDebtItem{std::string(kReviewQueueDebtId),
                                                         fill_message(pmr_text::kManualDebtReason, {decimal_text(*debt)}),
                                                         "medium", std::nullopt});
    // The list gets one entry for the whole queue while the count is the queue's size: 7 waiting
    // items give one entry and a count of 7.
    result.manual_debt_item_count = static_cast<uint64_t>(*debt);
  }

  // Category scores and confidences.
  result.categories.clear();
  result.categories.reserve(kCategories.size());
  for (const PmrCategory& category : kCategories) {
    // Filled by position, so the initialiser must follow the member order of PmrCategoryScore. The
    // 100.0 is the score a category keeps when none of its findings is scored.
    PmrCategoryScore out{std::string(category.id), std::string(category.name), category.weight, 100.0, 0, 0, 0, 0};
    double weighted = 0, weights = 0;
    bool any_scored = false;
    uint64_t manual_needed = 0;
    for (const PmrFinding& f : findings) {
      if (f.category != category.id) continue;
      ++out.audit_count;
      if (f.verdict == "fail") ++out.fail_count;
      if (f.verdict == "warn") ++out.warn_count;
      if (f.verdict == "manual_needed") ++manual_needed;
      // Both conditions are needed: a finding flagged as scored but without a score adds nothing
      // here, not even its weight, though the coverage count below goes by the flag alone.
      if (f.scored && f.score) {
        any_scored = true;
        weighted += *f.score * f.weight;
        weights += f.weight;
      }
    }
    if (any_scored) {
      // The weighted mean of the finding scores, with 1 standing for full marks. Scores 1, 1 and 0
      // at equal weights give 0.6667 and so 66.67. If the weights are all zero, dividing by 1
      // gives 0 where 0/0 would give NaN.
      double ratio = weighted / (weights == 0 ? 1.0 : weights);
      out.score = std::round(ratio * 100.0 * 100.0) / 100.0;
    }
    // Counts are at most the number of findings: no overflow in doubles.
    double x = 100.0 - 10.0 * static_cast<double>(manual_needed) - 3.0 * static_cast<double>(out.warn_count) -
               5.0 * static_cast<double>(out.fail_count);
    // One manual, one warning and one failed finding leave 100 - 10 - 3 - 5 = 82; enough of them
    // would go below zero, hence the floor.
    out.confidence = x < 0 ? 0.0 : round_to_hundredths(std::min(x, 100.0));
    result.categories.push_back(std::move(out));
  }

  // Overall numbers.
  double weight_sum = 0, score_sum = 0, confidence_sum = 0;
  for (const PmrCategoryScore& c : result.categories) weight_sum += c.weight;
  if (weight_sum == 0) weight_sum = 1;
  // Every category counts, including those still at their initial 100. If paged layout scores 50
  // and the rest 100, the sum is 25 * 50 + 75 * 100 = 8750, which over 100 gives 87.5.
  for (const PmrCategoryScore& c : result.categories) score_sum += c.weight * c.score;
  for (const PmrCategoryScore& c : result.categories) confidence_sum += c.weight * c.confidence;
  double s = score_sum / weight_sum;
  double conf = confidence_sum / weight_sum;
  if (debt) {
    // min(3n, 25) without forming 3n, which overflows for large counts.
    double penalty = *debt >= 9 ? 25.0 : 3.0 * static_cast<double>(*debt);
    // Manual debt lowers confidence only, not score or band. From 90, four waiting items take 12
    // and leave 78; eight take 24, and nine or more take the full 25.
    conf = std::min(conf - penalty, 100.0);
    if (conf < 0) conf = 0;
  }
  // The band is chosen from the unrounded value, so 94.996 is "good" although the score next to it
  // reads 95. Each threshold belongs to the higher band.
  result.band = s >= 95 ? "excellent" : s >= 85 ? "good" : s >= 70 ? "watch" : "poor";
  result.score = round_to_hundredths(s);
  result.raw_score = result.score;
  result.confidence = round_to_hundredths(conf);

  // Gate: levels by the profile as given; any mode but "off" and "warn" acts as "error".
  result.mode = normalize_pmr_gate_mode(mode);
  // Built from empty and moved into the result at the end, so failures from an earlier scoring do
  // not linger.
  PmrGate gate;
  gate.mode = result.mode;
  for (const PmrFinding& f : findings) {
    bool fail = f.verdict == "fail";
    if (!fail && f.verdict != "warn") continue;
    std::string_view level = audit::pmr_gate_level(result.profile, f.audit_id);
    // With the mode "off" nothing is counted, so the gate is ok with both counts at zero even if
    // checks failed.
    if (gate.mode == "off") continue;
    // Blocking takes a failed verdict, the level "error" and a mode other than "warn"; whatever
    // misses one of these is counted as a warning. In mode "warn", two failures and one warning
    // give no errors, three warnings and an ok gate. Failed ids keep the order of the findings.
    if (gate.mode != "warn" && fail && level == "error") {
      gate.failed_audit_ids.push_back(f.audit_id);
      ++gate.error_count;
    } else {
      ++gate.warn_count;
    }
  }
  gate.ok = gate.error_count == 0;
  result.gate = std::move(gate);

  // Coverage.
  result.evaluated_audit_count = findings.size();
  result.applicable_audit_count = 0;
  result.scored_audit_count = 0;
  result.manual_needed_count = 0;
  for (const PmrFinding& f : findings) {
    // Findings that need manual work count as applicable although they are not scored, so
    // applicable can exceed scored.
    if (f.verdict != "not_applicable") ++result.applicable_audit_count;
    if (f.scored) ++result.scored_audit_count;
    if (f.verdict == "manual_needed") ++result.manual_needed_count;
  }
  // Each check leaves a finding even when its inputs are absent, so nothing remains to be counted
  // as not evaluated.
  result.not_evaluated_audit_count = 0;
}

}  // namespace miraloten::a11y
