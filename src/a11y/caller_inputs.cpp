/*
 * Turns the caller's two optional records into ordered dicts by walking their key tables, so a
 * member without a table row is silently left out.
 */
#include "a11y/caller_inputs.h"

namespace miraloten::a11y {

using core::DictKey;
using core::OpValue;

OpValue pagination_summary_to_dict(const PaginationSummary& summary) {
  OpValue::Dict dict;
  for (const auto& [key, field] : kPaginationSummaryKeys)
    if (const auto& value = summary.*field) dict.push_back({DictKey(key), *value});
  return dict;
}

OpValue diagnostic_flags_to_dict(const DetectionFlags& flags) {
  OpValue::Dict dict;
  // The test is on presence, so a flag that holds false is still written.
  for (const auto& [key, flag] : kDetectionFlagKeys)
    if (const auto& value = flags.*flag) dict.push_back({DictKey(key), *value});
  for (const auto& [key, count] : kDetectionCountKeys)
    if (const auto& value = flags.*count) dict.push_back({DictKey(key), *value});
  return dict;
}

}  // namespace miraloten::a11y
