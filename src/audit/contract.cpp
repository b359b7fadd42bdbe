/*
 * Hashes the registry texts into a contract fingerprint and answers which gate level a check or
 * rule has under a profile. The registry digests feed the manifest, and the digest of the manifest
 * is the fingerprint. Gate levels come from two separate sources: pmr checks use tables compiled
 * in here, while rules starting with mq.a11y. use two indexes built from the parsed audit
 * registry. Digests and indexes sit in function-local statics, so the first call pays for them and
 * later calls read the same object.
 */
#include "audit/contract.h"

#include <map>

#include "audit/json.h"
#include "audit/registries.h"
#include "audit/sha256.h"

namespace miraloten::audit {

namespace {

// Folds A to Z alone, whatever the locale; bytes of non-ASCII characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// substr clamps the length, so a string shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kA11yPrefix = "mq.a11y.";

// The static is initialised once even when threads race to the first call; the other digests below
// work the same way.
const std::string& audit_registry_hash() {
  static const std::string hex = sha256_hex(sha256_digest(prepared_audit_registry_text()));
  return hex;
}
const std::string& wcag20aa_registry_hash() {
  static const std::string hex = sha256_hex(sha256_digest(prepared_wcag20aa_registry_text()));
  return hex;
}
const std::string& section508_html_registry_hash() {
  static const std::string hex = sha256_hex(sha256_digest(prepared_section508_html_registry_text()));
  return hex;
}

// Runs audit_contract_manifest, which in turn runs the registry digests. The manifest must not
// call back here, because re-entering a static during its own initialisation is undefined.
const std::string& contract_fingerprint() {
  static const std::string hex = sha256_hex(sha256_digest(audit_contract_manifest()));
  return hex;
}

using RuleLevels = std::map<std::string, std::string, std::less<>>;

// A registry without an entries list gives an empty index, and a repeated id keeps the level of
// its last entry.
const RuleLevels& default_gate_index() {
  static const RuleLevels index = [] {
    RuleLevels out;
    const JsonValue* entries = json_object_get(audit_registry(), "entries");
    if (!entries || !entries->as_list()) return out;
    for (const JsonValue& entry : *entries->as_list()) {
      const JsonValue* id = json_object_get(entry, "id");
      if (!id || !id->as_text() || !starts_with(*id->as_text(), kA11yPrefix)) continue;
      const JsonValue* level = json_object_get(entry, "default_gate_level");
      // An entry without a text level is still indexed, as "warn", so default_rule_gate_level
      // finds it.
      out[*id->as_text()] = level && level->as_text() ? ascii_lower(*level->as_text()) : std::string("warn");
    }
    return out;
  }();
  return index;
}

const std::map<std::string, RuleLevels, std::less<>>& profile_override_index() {
  static const std::map<std::string, RuleLevels, std::less<>> index = [] {
    std::map<std::string, RuleLevels, std::less<>> out;
    const JsonValue* profiles = json_object_get(audit_registry(), "profiles");
    if (!profiles || !profiles->as_object()) return out;
    for (const auto& [name, profile] : *profiles->as_object()) {
      RuleLevels rules;
      const JsonValue* overrides = json_object_get(profile, "overrides");
      if (overrides && overrides->as_list()) {
        for (const JsonValue& o : *overrides->as_list()) {
          const JsonValue* id = json_object_get(o, "id");
          const JsonValue* level = json_object_get(o, "level");
          // Unlike in the default index, an item without a level is dropped, so the lookup falls
          // through to the rule's default.
          if (!id || !id->as_text() || !starts_with(*id->as_text(), kA11yPrefix) || !level || !level->as_text())
            continue;
          rules[*id->as_text()] = ascii_lower(*level->as_text());
        }
      }
      // Names are folded here and again at lookup, so both sides must use ascii_lower. Names that
      // differ only in case share a key, and the later one replaces the whole rule map instead of
      // merging.
      out[ascii_lower(name)] = std::move(rules);
    }
    return out;
  }();
  return index;
}

struct PmrOverride {
  std::string_view profile;
  std::string_view check_id;
  std::string_view level;
};

// Profile names must be lower-case here, since the lookup folds only its argument. Only the cav
// page count row changes what pmr_gate_level returns; the others restate its fallback but still
// make pmr_profile_override return a value.
constexpr PmrOverride kPmrOverrides[] = {
    {"strict", "pmr.artifacts.linked_css_reference", "warn"},
    {"transactional", "pmr.layout.page_count_target", "warn"},
    {"cav", "pmr.layout.page_count_target", "error"},
    {"cav", "pmr.cav.document_only_content", "error"},
};

}  // namespace

std::string audit_contract_manifest() {
  std::string m;
  m.reserve(298);
  m.append(kAuditContractId).append("\n").append(kAuditContractVersion).append("\n");
  m.append(kAuditRegistryId).append("\n").append(audit_registry_hash()).append("\n");
  m.append(kWcag20aaRegistryId).append("\n").append(wcag20aa_registry_hash()).append("\n");
  m.append(kSection508HtmlRegistryId).append("\n").append(section508_html_registry_hash());
  return m;
}

AuditContractInfo audit_contract_info() {
  return AuditContractInfo{
      std::string(kAuditContractId),
      std::string(kAuditContractVersion),
      contract_fingerprint(),
      {RegistryDigest{std::string(kAuditRegistryId), audit_registry_hash()},
       RegistryDigest{std::string(kWcag20aaRegistryId), wcag20aa_registry_hash()},
       RegistryDigest{std::string(kSection508HtmlRegistryId), section508_html_registry_hash()}},
  };
}

// These are the same texts the digest functions hash, so hashing a result must reproduce the
// digest in audit_contract_info.
std::optional<std::string_view> audit_registry_text(std::string_view schema_id) {
  if (schema_id == kAuditRegistryId) return prepared_audit_registry_text();
  if (schema_id == kWcag20aaRegistryId) return prepared_wcag20aa_registry_text();
  if (schema_id == kSection508HtmlRegistryId) return prepared_section508_html_registry_text();
  return std::nullopt;
}

const std::array<PmrCheckDefinition, 13>& pmr_check_definitions() {
  // Rows fill the fields by position. The last flag is separate from the class: "required" rows
  // have it set too. Static storage keeps the pointers handed out by pmr_check_definition valid.
  static constexpr std::array<PmrCheckDefinition, 13> kDefinitions = {{
      {"pmr.doc.lang_present_valid", "document-semantics", "required", "machine", "high", "post-emit", 3.0, true},
      {"pmr.doc.title_present_nonempty", "document-semantics", "required", "machine", "high", "post-emit", 3.0, true},
      {"pmr.doc.metadata_engine_persistence", "document-semantics", "scored", "machine", "high", "post-emit", 4.0, true},
      {"pmr.layout.overflow_none", "paged-layout-integrity", "required", "machine", "critical", "post-render", 6.0, true},
      {"pmr.layout.known_loss_none_critical", "paged-layout-integrity", "required", "machine", "high", "post-render", 5.0,
       true},
      {"pmr.layout.page_count_target", "paged-layout-integrity", "scored", "machine", "high", "post-render", 4.0, true},
      {"pmr.forms.id_ref_integrity", "field-table-form-integrity", "required", "machine", "critical", "post-emit", 4.0,
       true},
      {"pmr.tables.semantic_table_headers", "field-table-form-integrity", "scored", "machine", "high", "post-emit", 4.0,
       true},
      {"pmr.signatures.text_semantics_present", "field-table-form-integrity", "scored", "machine", "medium",
       "pre-render", 3.0, true},
      {"pmr.cav.document_only_content", "field-table-form-integrity", "required", "machine", "critical", "post-emit",
       3.0, true},
      {"pmr.artifacts.html_emitted", "artifact-packaging-reproducibility", "required", "machine", "high", "post-emit",
       3.0, true},
      {"pmr.artifacts.css_emitted", "artifact-packaging-reproducibility", "required", "machine", "high", "post-emit",
       3.0, true},
      {"pmr.artifacts.linked_css_reference", "artifact-packaging-reproducibility", "opportunity", "machine", "low",
       "post-emit", 2.0, false},
  }};
  return kDefinitions;
}

const PmrCheckDefinition* pmr_check_definition(std::string_view check_id) {
  for (const auto& d : pmr_check_definitions())
    if (d.id == check_id) return &d;
  return nullptr;
}

std::optional<std::string_view> pmr_profile_override(std::string_view profile, std::string_view check_id) {
  std::string lower = ascii_lower(profile);
  // The returned view refers to a string literal in the table, so it outlives the local folded
  // name.
  for (const auto& o : kPmrOverrides)
    if (o.profile == lower && o.check_id == check_id) return o.level;
  return std::nullopt;
}

// An override wins, then the fixed list of ids, then "error", even for an id with no definition.
// For pmr.layout.page_count_target, "CAV" gives "error", while "strict" has no row for it and
// gives "warn". The list does not follow the class: pmr.tables.semantic_table_headers is "scored"
// yet yields "error".
std::string_view pmr_gate_level(std::string_view profile, std::string_view check_id) {
  if (auto level = pmr_profile_override(profile, check_id)) return *level;
  if (check_id == "pmr.layout.page_count_target" || check_id == "pmr.signatures.text_semantics_present" ||
      check_id == "pmr.artifacts.linked_css_reference")
    return "warn";
  return "error";
}

// An unknown profile and a known profile without this rule both give nothing, so callers cannot
// tell them apart.
std::optional<std::string> profile_gate_override(std::string_view profile, std::string_view rule_id) {
  const auto& index = profile_override_index();
  auto p = index.find(ascii_lower(profile));
  if (p == index.end()) return std::nullopt;
  auto r = p->second.find(rule_id);
  if (r == p->second.end()) return std::nullopt;
  return r->second;
}

std::optional<std::string> default_rule_gate_level(std::string_view rule_id) {
  const auto& index = default_gate_index();
  auto r = index.find(rule_id);
  if (r == index.end()) return std::nullopt;
  return r->second;
}

// The final fallback is "warn", the opposite of pmr_gate_level. It also covers ids outside
// mq.a11y., which both indexes leave out.
std::string audit_rule_gate_level(std::string_view profile, std::string_view rule_id) {
  if (auto level = profile_gate_override(profile, rule_id)) return *level;
  if (auto level = default_rule_gate_level(rule_id)) return *level;
  return "warn";
}

}  // namespace miraloten::audit
