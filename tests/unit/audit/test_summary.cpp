/*
 * Checks how audit verdicts are folded into registry summaries. Each registry entry maps rule ids
 * with a status, findings are matched to those ids, and the worst verdict among an entry's matches
 * decides where it is counted. Tests that pass just findings use the embedded registries, so their
 * totals must be updated when that data changes; the others parse small registries inline to reach
 * fallbacks and odd shapes. The Section 508 summary adds its own specific entries to those
 * inherited from the WCAG registry.
 */
#include <gtest/gtest.h>

#include "audit/json.h"
#include "audit/summary.h"

using namespace miraloten::audit;

namespace {

JsonValue parse(std::string_view text) {
  auto r = parse_json_document(text);
  // ASSERT macros need a function returning void, so a parse error is recorded as a failure this
  // way.
  if (!r.ok()) ADD_FAILURE() << r.error().debug_string();
  return std::move(r).value();
}

}  // namespace

// Seen from these cases, fail outranks warn and pass, manual_needed outranks pass, and pass
// outranks not_applicable. Text outside the known set ranks below them all, and among equals the
// first one wins.
TEST(WorstAuditStatus, RanksAndTies) {
  using V = std::vector<std::string>;
  EXPECT_EQ(worst_audit_status(V{"pass", "warn", "fail", "warn"}), "fail");
  EXPECT_EQ(worst_audit_status(V{"pass", "not_applicable"}), "pass");
  EXPECT_EQ(worst_audit_status(V{"pass", "manual_needed"}), "manual_needed");
  EXPECT_EQ(worst_audit_status(V{"x", "y"}), "x");
  // Matching is by exact case, so "FAIL" is unranked text and loses even to not_applicable.
  EXPECT_EQ(worst_audit_status(V{"FAIL", "not_applicable"}), "not_applicable");
  EXPECT_FALSE(worst_audit_status(V{}).has_value());
}

// Trimming works on whole code points, not bytes. U+200B shares its first two bytes with U+2028
// but stays, and the two bytes of \xc3\xa9 stay together. Text made of whitespace alone becomes
// empty.
TEST(TrimUnicodeWhitespace, Cases) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xc2\xa0x\xe3\x80\x80"), "x");             // NBSP, ideographic space
  EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\xa8x\xe2\x80\x8b"), "x\xe2\x80\x8b");  // U+2028; U+200B is not space
  EXPECT_EQ(trim_unicode_whitespace("\xc2\x85"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(trim_unicode_whitespace("\x80 "), "\x80");  // stray byte: kept, no overrun
}

TEST(WcagSummary, EmbeddedRegistryWithoutFindings) {
  Wcag20aaRegistrySummary s = summarize_wcag20aa_registry({});
  EXPECT_EQ(s.registry_id, "wcag20aa_registry.v1");
  EXPECT_EQ(s.registry_version, 1u);
  EXPECT_EQ(s.wcag_version, "2.0");
  EXPECT_EQ(s.target_level, "AA");
  EXPECT_EQ(s.total_entries, 43u);
  EXPECT_EQ(s.success_criteria_total, 38u);
  EXPECT_EQ(s.conformance_requirements_total, 5u);
  EXPECT_EQ(s.mapped_entry_count, 43u);
  EXPECT_EQ(s.mapped_success_criteria_count, 38u);
  EXPECT_EQ(s.mapped_conformance_requirement_count, 5u);
  EXPECT_EQ(s.implemented_mapped_entry_count, 43u);
  // Evaluated and pending split the implemented entries between them, so without findings all 43
  // are pending.
  EXPECT_EQ(s.implemented_mapped_entry_evaluated_count, 0u);
  EXPECT_EQ(s.implemented_mapped_entry_pending_count, 43u);
  EXPECT_EQ(s.supporting_only_mapped_entry_count, 0u);
  EXPECT_EQ(s.planned_only_mapped_entry_count, 0u);
  EXPECT_EQ(s.unmapped_entry_count, 0u);
  EXPECT_EQ(s.implemented_mapped_result_counts, ResultCounts{});
}

TEST(WcagSummary, FindingsDecideTheWorstVerdictPerEntry) {
  // Ids are trimmed before matching, including the ideographic space, and an id that is blank
  // after trimming is dropped. One rule can serve several entries, so a few findings evaluate
  // four.
  Wcag20aaRegistrySummary s = summarize_wcag20aa_registry({
      {"mq.a11y.ids.duplicate_id", "fail"},
      {" \tmq.a11y.html.lang_present_valid\xe3\x80\x80", "pass"},
      {"pmr.doc.lang_present_valid", "manual_needed"},
      {"   ", "fail"},  // ignored
  });
  // 1.3.1, 4.1.1 and 4.1.2 fail; 3.1.1 is manual_needed (outranks pass).
  EXPECT_EQ(s.implemented_mapped_entry_evaluated_count, 4u);
  EXPECT_EQ(s.implemented_mapped_entry_pending_count, 39u);
  // The slots are pass, fail, warn, manual_needed, not_applicable and unknown, in that order.
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{0, 3, 0, 1, 0, 0}));

  // "PASS" in capitals is not a known status, so its entry lands in the unknown slot and not under
  // pass.
  s = summarize_wcag20aa_registry({{"mq.a11y.images.alt_or_decorative", "PASS"},
                                    {"mq.a11y.structure.single_main", "not_applicable"},
                                    {"mq.a11y.structure.single_main", "odd"}});
  // 1.1.1 unknown; 1.3.1 and 2.4.1 not_applicable (outranks the unranked text).
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{0, 0, 0, 0, 2, 1}));
  // A planned mapping gathers no verdicts.
  s = summarize_wcag20aa_registry({{"mq.a11y.tables.semantic_headers", "fail"}});
  EXPECT_EQ(s.implemented_mapped_entry_evaluated_count, 0u);
}

TEST(WcagSummary, ClassesFallbacksAndScope) {
  // Each entry bends one expectation: a missing id or kind, a status that is a number or an odd
  // word, no mapping at all, or an element that is not an object. The registry has no id, and its
  // version 1.5 is not a whole number, so both fall back to defaults.
  JsonValue reg = parse(R"({
    "schema": 5, "version": 1.5, "scope": {"total_entries": 2, "total_success_criteria": -1},
    "entries": [
      {"kind": "success_criterion", "miraloten_rule_mapping": [{"id": "r1", "status": "supporting"}]},
      {"kind": "success_criterion", "miraloten_rule_mapping": [{"id": "r1", "status": "supporting"}, {"id": "r2", "status": "planned"}]},
      {"kind": "conformance_requirement", "miraloten_rule_mapping": [{"id": "r1", "status": "implemented"}, {"id": "r3", "status": "planned"}, {"id": "r1", "status": "implemented"}]},
      {"kind": "other", "miraloten_rule_mapping": [{"id": "r4", "status": 1}]},
      {"kind": "success_criterion", "miraloten_rule_mapping": [{"id": "r5", "status": "supporting"}, {"status": "odd"}]},
      {"kind": "success_criterion"},
      "not an object",
      {"miraloten_rule_mapping": [{"status": "implemented"}]}
    ]})");
  Wcag20aaRegistrySummary s = summarize_wcag20aa_registry(reg, {{"r1", "pass"}, {"r3", "fail"}});
  EXPECT_EQ(s.registry_id, "wcag20aa_registry.v1");
  EXPECT_EQ(s.registry_version, 1u);
  EXPECT_EQ(s.total_entries, 2u);
  // Counted from the entries instead: four have the kind success_criterion, and the one without a
  // mapping is included.
  EXPECT_EQ(s.success_criteria_total, 4u);  // -1 is no count
  EXPECT_EQ(s.conformance_requirements_total, 1u);
  // Implemented, supporting-only and planned-only divide the mapped entries without overlap: 2 + 2
  // + 2 = 6. An entry of another kind, or of none, still counts as mapped.
  EXPECT_EQ(s.mapped_entry_count, 6u);
  EXPECT_EQ(s.mapped_success_criteria_count, 3u);
  EXPECT_EQ(s.mapped_conformance_requirement_count, 1u);
  EXPECT_EQ(s.supporting_only_mapped_entry_count, 2u);
  EXPECT_EQ(s.planned_only_mapped_entry_count, 2u);
  EXPECT_EQ(s.implemented_mapped_entry_count, 2u);
  // The conformance entry is evaluated through r1. The other implemented mapping has no id, so no
  // finding can reach it and it stays pending.
  EXPECT_EQ(s.implemented_mapped_entry_evaluated_count, 1u);
  EXPECT_EQ(s.implemented_mapped_entry_pending_count, 1u);
  // The count stops at zero; plain unsigned subtraction of 6 from 2 would wrap to a huge number.
  EXPECT_EQ(s.unmapped_entry_count, 0u);  // declared total below the mapped count
  // The fail for r3 is ignored because r3 is merely planned there, and r1 being listed twice still
  // gives one pass for the entry.
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{1, 0, 0, 0, 0, 0}));

  // Odd entries are tolerated, but the list of entries itself must be an array, or the summary
  // throws.
  EXPECT_THROW(summarize_wcag20aa_registry(parse(R"({"entries": {}})"), {}), miraloten::InternalFailure);
}

TEST(Section508Summary, EmbeddedRegistriesWithoutFindings) {
  Section508RegistrySummary s = summarize_section508_registry({});
  EXPECT_EQ(s.registry_id, "section508_html_registry.v1");
  EXPECT_EQ(s.profile_id, "section508.revised.e205.html");
  // The total is the sum of both parts: 6 specific entries and 43 inherited ones.
  EXPECT_EQ(s.total_entries, 49u);
  EXPECT_EQ(s.specific_entries_total, 6u);
  EXPECT_EQ(s.inherited_wcag_entries_total, 43u);
  EXPECT_EQ(s.mapped_entry_count, 49u);
  EXPECT_EQ(s.implemented_mapped_entry_count, 49u);
  EXPECT_EQ(s.implemented_mapped_entry_pending_count, 49u);
  EXPECT_EQ(s.specific_mapped_entry_count, 6u);
  EXPECT_EQ(s.specific_implemented_mapped_entry_count, 6u);
  EXPECT_EQ(s.specific_implemented_mapped_entry_pending_count, 6u);
  EXPECT_EQ(s.inherited_wcag_implemented_mapped_entry_count, 43u);
  EXPECT_EQ(s.inherited_wcag_registry_id, "wcag20aa_registry.v1");
  for (uint64_t zero : {s.implemented_mapped_entry_evaluated_count, s.supporting_only_mapped_entry_count,
                        s.planned_only_mapped_entry_count, s.unmapped_entry_count,
                        s.specific_implemented_mapped_entry_evaluated_count, s.specific_unmapped_entry_count,
                        s.inherited_wcag_implemented_mapped_entry_evaluated_count, s.inherited_wcag_unmapped_entry_count})
    EXPECT_EQ(zero, 0u);
  EXPECT_EQ(s.implemented_mapped_result_counts, ResultCounts{});
}

TEST(Section508Summary, SpecificAndInheritedParts) {
  // One rule only a Section 508 entry maps, one only a WCAG entry maps, and
  // one both map (wcag20aa_level_readiness: conf.level and E205.4).
  Section508RegistrySummary s = summarize_section508_registry({
      {"mq.a11y.claim.section508.public_facing_content_applicability_seed", "fail"},
      {"mq.a11y.images.alt_or_decorative", "pass"},
  });
  // The combined counts take the fail from the specific part and the pass from the inherited part.
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(s.specific_implemented_mapped_entry_evaluated_count, 1u);
  EXPECT_EQ(s.inherited_wcag_implemented_mapped_entry_evaluated_count, 1u);
  EXPECT_EQ(s.implemented_mapped_entry_evaluated_count, 2u);

  s = summarize_section508_registry({{"mq.a11y.claim.wcag20aa_level_readiness", "warn"},
                                     {"mq.a11y.claim.section508.non_web_document_exceptions_html_seed", "pass"}});
  EXPECT_EQ(s.specific_implemented_mapped_entry_evaluated_count, 3u);  // E205.4 and both non-web entries
  EXPECT_EQ(s.inherited_wcag_implemented_mapped_entry_evaluated_count, 1u);
  // The warn is counted twice, once in each registry that maps the rule, and the two non-web
  // entries add the two passes.
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{2, 0, 2, 0, 0, 0}));
}

TEST(Section508Summary, ScopeFallbacks) {
  JsonValue wcag = parse(R"({"scope": {"total_entries": 10}, "entries": [{"miraloten_rule_mapping": [{"id": "a", "status": "implemented"}]}]})");
  JsonValue s508 = parse(R"({"profile_id": ["x"], "version": 3, "scope": {"total_entries": "49"},
    "entries": [{"miraloten_rule_mapping": [{"id": "a", "status": "implemented"}]}, {}]})");
  Section508RegistrySummary s = summarize_section508_registry(s508, wcag, {{"a", "fail"}});
  // The profile id in the registry is a list and not text, so the default is used.
  EXPECT_EQ(s.profile_id, "section508.revised.e205.html");
  EXPECT_EQ(s.registry_version, 3u);
  EXPECT_EQ(s.specific_entries_total, 2u);
  EXPECT_EQ(s.inherited_wcag_entries_total, 10u);  // the WCAG summary's declared total
  // The text "49" is not a number, so the total is worked out as 2 specific + 10 inherited.
  EXPECT_EQ(s.total_entries, 12u);
  EXPECT_EQ(s.mapped_entry_count, 2u);
  // Unmapped entries follow the totals: 12 - 2 = 10, made up of 2 - 1 = 1 specific and 10 - 1 = 9
  // inherited.
  EXPECT_EQ(s.unmapped_entry_count, 10u);
  EXPECT_EQ(s.specific_unmapped_entry_count, 1u);
  EXPECT_EQ(s.inherited_wcag_unmapped_entry_count, 9u);
  // Both registries map rule a, so its one finding fails an entry in each.
  EXPECT_EQ(s.implemented_mapped_result_counts, (ResultCounts{0, 2, 0, 0, 0, 0}));
  EXPECT_THROW(summarize_section508_registry(parse("{}"), wcag, {}), miraloten::InternalFailure);
}
