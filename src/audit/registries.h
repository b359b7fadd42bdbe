// The embedded audit registries: their prepared texts (carriage return + line
// feed pairs folded to line feeds) and parsed values, each built once per
// process on first use and shared read-only afterwards. A registry that does
// not parse is a defect of the build and ends its first use with an
// InternalFailure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/json.h"

namespace miraloten::audit {

inline constexpr std::string_view kAuditRegistryId = "miraloten.audit_registry.v1";
inline constexpr std::string_view kWcag20aaRegistryId = "wcag20aa_registry.v1";
inline constexpr std::string_view kSection508HtmlRegistryId = "section508_html_registry.v1";

// Copy of `text` with every "\r\n" replaced by "\n"; lone "\r" stay.
std::string prepare_registry_text(std::string_view text);

// Prepared texts, valid for the life of the process.
std::string_view prepared_audit_registry_text();
std::string_view prepared_wcag20aa_registry_text();
std::string_view prepared_section508_html_registry_text();

// Parsed registries, valid for the life of the process.
const JsonValue& audit_registry();
const JsonValue& wcag20aa_registry();
const JsonValue& section508_html_registry();

// The object elements of the entry's "miraloten_rule_mapping" list, in order;
// empty when the entry is not an object or the member is missing or not a list.
std::vector<const JsonValue*> registry_rule_mappings(const JsonValue& entry);

}  // namespace miraloten::audit
