// The "miraloten.pmr.v1" report of a paged-media-rank audit, as a result tree
// built key by key in its fixed order. Beyond the audit's own numbers it adds
// the layout guards that the caller's detection flags raise, the reason
// codes, an observability section and the SHA-256 of both audited files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "a11y/pmr_audit.h"
#include "core/op_value.h"
#include "core/result.h"

namespace miraloten::a11y {

// The SHA-256 of a file as 64 lower-case hex characters, or why the file
// could not be hashed.
using FileHasher = Result<std::string> (*)(const std::string& path);

// `generated_at` is the ISO 8601 UTC time of the report (ending in "Z").
// Fails only when either file cannot be hashed; the files are hashed last,
// so nothing of the report is returned then.
Result<core::OpValue> build_pmr_report(const PmrAuditResult& result, std::string_view html_path,
                                       std::string_view css_path, const std::optional<PaginationSummary>& summary,
                                       const std::optional<DetectionFlags>& flags, std::string generated_at,
                                       FileHasher hash_file);

}  // namespace miraloten::a11y
