// The accessibility verification report ("miraloten.a11y.verify.v1"): the
// audit's findings, the pre-render contract diagnostics and the adapter
// seeds assembled, consolidated and gated, with coverage, claim readiness,
// observability, tooling and artifact sections. Built from plain records as
// a result tree; the boundary reads the caller's Python inputs into these
// records and turns the tree into the dict.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/audit.h"
#include "a11y/caller_inputs.h"
#include "core/op_value.h"
#include "core/result.h"

namespace miraloten::a11y {

// The engine version the reports name (twice: "miraloten_version" and
// "engine_version").
inline constexpr std::string_view kReportEngineVersion = "2.5.26";

// One usable entry of the caller's contract diagnostics: the string members
// "code", "severity", "message" and "path" (empty when missing or not str).
struct ContractDiagnostic {
  std::string code, severity, message, path;
};

struct A11yReportInputs {
  std::string html_path, css_path;
  std::string mode;  // as the caller gave it
  std::optional<std::string> render_preview_png_path;
  std::vector<ContractDiagnostic> a11y_contract_diagnostics;
  ClaimEvidenceFlags claim_evidence{};
  std::optional<PaginationSummary> pagination_summary;
  std::optional<DetectionFlags> detection_flags;
  std::string generated_at;  // ISO-8601 UTC with a trailing "Z"
  // Lower-case hex SHA-256 of a file, or the hashing error.
  std::function<Result<std::string>(const std::string&)> hash_file;
};

// Trimmed and ASCII-lowered; empty reads as "error". Anything but "off",
// "warn" and "error": "invalid mode {mode as given} (expected off|warn|error)".
Result<std::string> normalize_gate_mode(std::string_view mode);

// The contract diagnostic as a pre-render finding, or nothing for a code
// outside the table (codes compare trimmed and case-sensitively).
std::optional<A11yFinding> contract_diagnostic_finding(const ContractDiagnostic& diagnostic);

// A verification artifact read whole as UTF-8 text. Errors: the system's
// description ("No such file or directory"), or
// "stream did not contain valid UTF-8".
Result<std::string> read_artifact_text(const std::string& path);

// Errors: the invalid mode, or the error of `hash_file`.
Result<core::OpValue> build_a11y_conformance_report(const A11yAuditResult& audit, const A11yReportInputs& inputs);

}  // namespace miraloten::a11y
