// The adapter seeds of the accessibility verification report: one finding per
// WCAG 2.0 criterion or claim that the emitted HTML alone cannot decide. A
// seed states applicability, whether the caller recorded review evidence
// (the claim-evidence flags) and how sure that is; it never fails a document.
// Seeds are data: the scope-declared and gated seeds are rows of tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/audit.h"
#include "a11y/caller_inputs.h"
#include "a11y/finding.h"

namespace miraloten::a11y {

// The flag (section, key) of the claim evidence; false for a pair outside
// the 67 read.
bool claim_flag(const ClaimEvidenceFlags& flags, std::string_view section, std::string_view key);

// Occurrences of ":focus" and of the six outline-suppression patterns in the
// ASCII-lowered CSS text, each pattern counted without overlaps.
struct FocusCssSignals {
  uint64_t focus_selectors = 0;
  uint64_t outline_suppressions = 0;
};
FocusCssSignals count_focus_css_signals(std::string_view css_text);

// 29 findings, or 30 with a render preview path (the contrast seed, read
// from that PNG). The CSS file at `css_path` is read for the focus seed; an
// unreadable or non-UTF-8 file counts as empty CSS.
std::vector<A11yFinding> evaluate_adapter_seeds(const A11yAuditResult& audit, const ClaimEvidenceFlags& claim_flags,
                                                std::string_view css_path,
                                                const std::optional<std::string>& render_preview_png_path);

}  // namespace miraloten::a11y
