/*
 * Both functions build an ordered dict by appending key-value pairs. One returns a fixed
 * description of the build's abilities; the other moves a finished record into the caller's list
 * and updates the caller's counters in the same call, so list and counts stay in step.
 */
#include "trace/tool_results.h"

namespace miraloten::trace {

using core::OpValue;

OpValue build_features() {
  OpValue::Dict d;
  d.reserve(9);
  d.push_back({"schema", "miraloten.build_features.v1"});
  d.push_back({"python", true});
  d.push_back({"svg_raster", true});
  d.push_back({"compiled_reflow", kCompiledReflowBuilt});
  d.push_back({"explicit_table_headers", true});
  d.push_back({"logical_table_pagination", true});
  d.push_back({"bundled_standard_font_previews", true});
  d.push_back({"embedded_stylesheets", true});
  OpValue::List modes;
  // With the constant false the list stays empty, but its key is still written.
  if (kCompiledReflowBuilt) {
    modes.emplace_back("throughput");
    modes.emplace_back("compact");
  }
  d.push_back({"compiled_flow_compression_modes", std::move(modes)});
  return d;
}

void finding_to_dict(FindingCounters& counters, OpValue::List& checks, std::string_view id, std::string_view verdict,
                     std::string_view severity, bool critical, std::string message, std::optional<OpValue> evidence) {
  OpValue::Dict d;
  d.reserve(evidence ? 6 : 5);
  d.push_back({"id", id});
  d.push_back({"verdict", verdict});
  d.push_back({"severity", severity});
  d.push_back({"critical", critical});
  d.push_back({"message", std::move(message)});
  if (evidence) d.push_back({"evidence", std::move(*evidence)});
  const bool fail = verdict == "fail";
  // A critical "fail" raises both counters; a critical "warn" raises only the second, and a
  // verdict such as "pass" raises neither.
  if (critical && fail) ++counters.critical_fail_count;
  if (fail || verdict == "warn" || verdict == "manual_needed") ++counters.nonpass_count;
  checks.emplace_back(std::move(d));
}

}  // namespace miraloten::trace
