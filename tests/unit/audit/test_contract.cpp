/*
 * Checks the audit registries and the contract built on them. Registry text is prepared, parsed
 * and hashed; the hashes go into a manifest, and the manifest's own digest is the contract
 * fingerprint. The tests rebuild that chain by hand and compare it with audit_contract_info. The
 * rest compares the PMR check definitions with the registry entries and pins how profile and id
 * lead to a gate level.
 */
#include <gtest/gtest.h>

#include "audit/contract.h"
#include "audit/json.h"
#include "audit/registries.h"
#include "audit/sha256.h"

using namespace miraloten::audit;

TEST(AuditRegistries, PreparedOnceAndParsed) {
  // Compares addresses, not contents: a second call must return the same object instead of parsing
  // again.
  EXPECT_EQ(&wcag20aa_registry(), &wcag20aa_registry());
  EXPECT_EQ(prepared_audit_registry_text().data(), prepared_audit_registry_text().data());
  for (const JsonValue* reg : {&audit_registry(), &wcag20aa_registry(), &section508_html_registry()}) {
    ASSERT_NE(json_object_get(*reg, "entries"), nullptr);
    ASSERT_NE(json_object_get(*reg, "entries")->as_list(), nullptr);
  }
  EXPECT_EQ(json_object_get(audit_registry(), "entries")->as_list()->size(), 68u);
  EXPECT_EQ(json_object_get(wcag20aa_registry(), "entries")->as_list()->size(), 43u);
  EXPECT_EQ(json_object_get(section508_html_registry(), "entries")->as_list()->size(), 6u);
}

TEST(AuditRegistries, CrLfPreparationKeepsTheDigest) {
  std::string_view text = prepared_section508_html_registry_text();
  std::string crlf;
  // Rewrites every line feed as a CR LF pair. Preparation has to undo this exactly, or the
  // registry hashes would depend on the line endings of the source text.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(prepare_registry_text(crlf), text);
  EXPECT_EQ(prepare_registry_text("a\rb\r\r\nc\n\r"), "a\rb\r\nc\n\r");  // lone carriage returns stay
}

TEST(AuditRegistries, RuleMappingsTakeOnlyObjectsOfAList) {
  auto doc = parse_json_document(R"([
    {"id": "a"},
    {"miraloten_rule_mapping": {"id": "x"}},
    {"miraloten_rule_mapping": [1, "x", null]},
    {"miraloten_rule_mapping": [{"id": "x"}, 2, {"id": "y"}]},
    [{"id": "x"}]
  ])");
  ASSERT_TRUE(doc.ok());
  const auto& entries = *doc->as_list();
  // These entries have no mapping, a mapping that is not a list, a list without objects, and an
  // outer value that is not an object. Each gives an empty result, not an error.
  for (size_t i : {0, 1, 2, 4}) EXPECT_TRUE(registry_rule_mappings(entries[i]).empty()) << i;
  auto maps = registry_rule_mappings(entries[3]);
  // The number between the two objects is skipped, so "y" moves up to index 1.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(*json_object_get(*maps[1], "id")->as_text(), "y");
}

TEST(AuditContract, InfoDigestsAndFingerprint) {
  AuditContractInfo info = audit_contract_info();
  EXPECT_EQ(info, audit_contract_info());
  EXPECT_EQ(info.contract_id, "miraloten.audit_contract");
  EXPECT_EQ(info.contract_version, "1");
  const char* ids[] = {"miraloten.audit_registry.v1", "wcag20aa_registry.v1", "section508_html_registry.v1"};
  // The manifest is the contract id and version, then id and hash of each registry in this fixed
  // order, joined by line feeds with none at the end.
  std::string manifest = "miraloten.audit_contract\n1";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.registries[i].id, ids[i]);
    EXPECT_EQ(info.registries[i].hash, sha256_hex(sha256_digest(*audit_registry_text(ids[i]))));
    manifest += "\n" + info.registries[i].id + "\n" + info.registries[i].hash;
  }
  // 26 characters for the head, 74 for the three ids, 192 for three hashes of 64, and 6 line feeds
  // make 298.
  EXPECT_EQ(manifest.size(), 298u);
  EXPECT_EQ(audit_contract_manifest(), manifest);
  EXPECT_EQ(info.contract_fingerprint, sha256_hex(sha256_digest(manifest)));
}

TEST(AuditContract, RegistryTextBySchemaId) {
  // Equal data pointers show that the lookup returns a view of the prepared text and not a copy.
  EXPECT_EQ(audit_registry_text("wcag20aa_registry.v1")->data(), prepared_wcag20aa_registry_text().data());
  // Ids are matched exactly: no case folding, no trimming and no prefix match.
  for (const char* bad : {"WCAG20AA_REGISTRY.V1", "", " wcag20aa_registry.v1", "wcag20aa_registry.v"})
    EXPECT_FALSE(audit_registry_text(bad).has_value()) << bad;
}

TEST(AuditContract, PmrDefinitionsAgreeWithTheRegistry) {
  const PmrCheckDefinition* d = pmr_check_definition("pmr.layout.overflow_none");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->category, "paged-layout-integrity");
  EXPECT_EQ(d->class_, "required");
  EXPECT_EQ(d->severity, "critical");
  EXPECT_EQ(d->stage, "post-render");
  EXPECT_EQ(d->weight, 6.0);
  EXPECT_TRUE(d->scored);
  EXPECT_EQ(pmr_check_definition("PMR.layout.overflow_none"), nullptr);

  // Counts the "pmr." entries and doubles as the index into the definitions, so both lists must
  // have the same order.
  size_t seen = 0;
  for (const JsonValue& e : *json_object_get(audit_registry(), "entries")->as_list()) {
    const std::string& id = *json_object_get(e, "id")->as_text();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (id.rfind("pmr.", 0) != 0) continue;
    const PmrCheckDefinition& def = pmr_check_definitions()[seen++];
    // Dereferences without a check, so every PMR entry must have each of these keys as text.
    auto text = [&](const char* key) { return *json_object_get(e, key)->as_text(); };
    EXPECT_EQ(def.id, id);
    EXPECT_EQ(def.category, text("category"));
    EXPECT_EQ(def.class_, text("class"));
    EXPECT_EQ(def.verification_mode, text("verification_mode"));
    EXPECT_EQ(def.severity, text("severity"));
    EXPECT_EQ(def.stage, text("stage"));
    EXPECT_EQ(def.weight, double(*json_as_unsigned(*json_object_get(e, "weight"))));
    EXPECT_EQ(def.scored, *json_object_get(e, "scored")->as_bool());
    // The fixed default gate level is the registry's.
    EXPECT_EQ(pmr_gate_level("", id), text("default_gate_level")) << id;
  }
  // Also keeps the test from passing when the loop has matched nothing.
  EXPECT_EQ(seen, 13u);
}

// Profiles are matched without regard to case, but ids are not.
// "PMR.artifacts.linked_css_reference" is therefore an unknown check and gets "error", while the
// proper spelling gets "warn".
TEST(AuditContract, GateLevels) {
  struct Case {
    const char* profile;
    const char* id;
    const char* want;
  } pmr[] = {
      {"CAV", "pmr.layout.page_count_target", "error"},
      {"cAv", "pmr.cav.document_only_content", "error"},
      {"strict", "pmr.layout.page_count_target", "warn"},
      {"transactional", "pmr.artifacts.linked_css_reference", "warn"},
      {"Strict", "pmr.artifacts.linked_css_reference", "warn"},
      {"", "pmr.doc.title_present_nonempty", "error"},
      {"", "pmr.signatures.text_semantics_present", "warn"},
      {"cav", "pmr.no_such_check", "error"},
      {"cav", "PMR.layout.page_count_target", "error"},
      {"strict", "PMR.artifacts.linked_css_reference", "error"},
  };
  for (const auto& c : pmr) EXPECT_EQ(pmr_gate_level(c.profile, c.id), c.want) << c.profile << " " << c.id;
  EXPECT_EQ(pmr_profile_override("TRANSACTIONAL", "pmr.layout.page_count_target"), "warn");
  // The strict profile has no override here; its "warn" in the table above is the default level.
  EXPECT_FALSE(pmr_profile_override("strict", "pmr.layout.page_count_target").has_value());

  // Unknown ids fall back to "warn" for rules, the opposite of the checks above.
  Case rules[] = {
      {"strict", "mq.a11y.ids.duplicate_id", "error"},
      {"whatever", "mq.a11y.ids.duplicate_id", "error"},
      {"cav", "mq.a11y.focus.visible_seed", "warn"},
      {"Cav", "mq.a11y.cav.document_only_content", "error"},
      {"strict", "mq.a11y.cav.document_only_content", "error"},
      {"strict", "mq.a11y.no_such_rule", "warn"},
      {"cav", "pmr.layout.page_count_target", "warn"},  // profile overrides of checks stay out
      {"", "pmr.doc.lang_present_valid", "warn"},
  };
  for (const auto& c : rules) EXPECT_EQ(audit_rule_gate_level(c.profile, c.id), c.want) << c.profile << " " << c.id;
  EXPECT_EQ(profile_gate_override("CAV", "mq.a11y.cav.document_only_content"), "error");
  // Strict still gives "error" for this rule in the table, but from the default level and not from
  // an override.
  EXPECT_FALSE(profile_gate_override("strict", "mq.a11y.cav.document_only_content").has_value());
  EXPECT_EQ(default_rule_gate_level("mq.a11y.contrast.minimum_render_seed"), "warn");
  // A check id has no default among the rules, so its "warn" above is the fallback.
  EXPECT_FALSE(default_rule_gate_level("pmr.doc.lang_present_valid").has_value());
}
