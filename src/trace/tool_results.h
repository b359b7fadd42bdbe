// Small tool results as result trees: the build's feature dict
// "miraloten.build_features.v1" and the check record of the PDF/UA seed
// check, with the two counters it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/op_value.h"

namespace miraloten::trace {

// Whether this build renders compiled documents with reflow bindings (and so
// has the reflow compression modes): the feature dict announces only what the
// build can do.
inline constexpr bool kCompiledReflowBuilt = true;

// The same dict on every call.
core::OpValue build_features();

struct FindingCounters {
  uint64_t critical_fail_count = 0;  // critical checks whose verdict is "fail"
  uint64_t nonpass_count = 0;        // verdicts "fail", "warn" and "manual_needed"
};

// Appends one check record ("id", "verdict", "severity", "critical",
// "message", then "evidence" when given) and counts it.
void finding_to_dict(FindingCounters& counters, core::OpValue::List& checks, std::string_view id,
                     std::string_view verdict, std::string_view severity, bool critical, std::string message,
                     std::optional<core::OpValue> evidence = std::nullopt);

}  // namespace miraloten::trace
