// The audit contract's face to the rest of the system: the identity of the
// contract and its three registries (SHA-256 digests and the contract
// fingerprint), the registry texts by schema id, the fixed definitions of the
// paged-media-rank checks and the gate level of a check or rule under a
// named gate profile. Everything is computed from compiled-in data, once per
// process, and never fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace miraloten::audit {

inline constexpr std::string_view kAuditContractId = "miraloten.audit_contract";
inline constexpr std::string_view kAuditContractVersion = "1";

struct RegistryDigest {
  std::string id;
  std::string hash;  // bare 64-character lower-case hex
  bool operator==(const RegistryDigest&) const = default;
};

struct AuditContractInfo {
  std::string contract_id;
  std::string contract_version;
  std::string contract_fingerprint;  // bare hex of the 298-byte manifest
  // Audit registry, WCAG 2.0 AA registry, Section 508 HTML registry.
  std::array<RegistryDigest, 3> registries;
  bool operator==(const AuditContractInfo&) const = default;
};

AuditContractInfo audit_contract_info();

// The manifest the fingerprint hashes: contract id, version, then each
// registry id and hex digest, joined by line feeds, no final line feed.
std::string audit_contract_manifest();

// The prepared text of the registry whose schema id equals `schema_id` byte
// for byte; nothing for any other id. Valid for the life of the process.
std::optional<std::string_view> audit_registry_text(std::string_view schema_id);

struct PmrCheckDefinition {
  std::string_view id;
  std::string_view category;
  std::string_view class_;  // "required", "scored" or "opportunity"
  std::string_view verification_mode;
  std::string_view severity;
  std::string_view stage;
  double weight;
  bool scored;
};

// The 13 paged-media-rank checks in registry order.
const std::array<PmrCheckDefinition, 13>& pmr_check_definitions();
const PmrCheckDefinition* pmr_check_definition(std::string_view check_id);

// Gate levels are "error" or "warn". Profile names compare ASCII
// case-insensitively, ids exactly.
std::optional<std::string_view> pmr_profile_override(std::string_view profile, std::string_view check_id);
std::string_view pmr_gate_level(std::string_view profile, std::string_view check_id);

std::optional<std::string> profile_gate_override(std::string_view profile, std::string_view rule_id);
std::optional<std::string> default_rule_gate_level(std::string_view rule_id);
std::string audit_rule_gate_level(std::string_view profile, std::string_view rule_id);

}  // namespace miraloten::audit
