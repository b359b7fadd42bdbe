// What the caller of a verification operation already knows about a render:
// the pagination summary ("pagination_trace_summary"), the detection flags
// ("diagnostic_signals") and the claim-evidence flags, as plain records. The
// boundary reads them from Python in the key orders given here; the reports
// write the first two back with the dict writers below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/op_value.h"

namespace miraloten::a11y {

// A default record has every count absent, which is not the same as a record of zeros. With
// page_count 3, split_count 0 and the rest unset, the dict gets two entries, page_count first and
// then split_count with its 0.
struct PaginationSummary {
  // The counts are stored independently: nothing here derives or checks one from another, such as
  // overflow_event_count against the recoverable and fatal counts.
  std::optional<int64_t> page_count, event_count, transition_count, page_transition_count, frame_transition_count,
      placement_count, split_count, overflow_event_count, recoverable_overflow_count, fatal_overflow_count,
      low_coverage_page_count, flowable_overlap_count, text_overlap_count;
};

// Pairs a dict key with a pointer to member, so one loop can handle all the counts. The row holds
// no value itself; `summary.*field` picks the member out of whichever record is at hand.
struct PaginationSummaryKey {
  // A view, not a copy, so the text must outlive the row. The table uses string literals, which
  // last for the whole program.
  std::string_view key;
  // Must not be null, since the writer applies it unchecked. Raising the array size to 14 while
  // leaving 13 rows still compiles: the last row then has an empty key and a null pointer, and
  // reading through it is undefined behaviour.
  std::optional<int64_t> PaginationSummary::*field;
};
// Reading and writing order; keys are the field names.
inline constexpr std::array<PaginationSummaryKey, 13> kPaginationSummaryKeys = {{
    {"page_count", &PaginationSummary::page_count},
    {"event_count", &PaginationSummary::event_count},
    {"transition_count", &PaginationSummary::transition_count},
    {"page_transition_count", &PaginationSummary::page_transition_count},
    {"frame_transition_count", &PaginationSummary::frame_transition_count},
    {"placement_count", &PaginationSummary::placement_count},
    {"split_count", &PaginationSummary::split_count},
    {"overflow_event_count", &PaginationSummary::overflow_event_count},
    {"recoverable_overflow_count", &PaginationSummary::recoverable_overflow_count},
    {"fatal_overflow_count", &PaginationSummary::fatal_overflow_count},
    {"low_coverage_page_count", &PaginationSummary::low_coverage_page_count},
    {"flowable_overlap_count", &PaginationSummary::flowable_overlap_count},
    {"text_overlap_count", &PaginationSummary::text_overlap_count},
}};

// Absent, false and true are three states; so are absent, 0 and a count.
struct DetectionFlags {
  // Testing one of these directly, as in `if (flags.page_count_mismatch)`, asks whether a value
  // was given, not whether it is true. Code that wants the verdict has to look at the contained
  // bool as well.
  std::optional<bool> page_count_mismatch, layout_collapse_detected, pagination_overflow_detected,
      token_fragmentation_detected, typography_wrap_drift_detected, typography_spacing_drift_detected,
      sparse_page_header_omission_detected, semantic_table_alignment_drift;
  // PaginationSummary has a low_coverage_page_count too, under the same key. The two are separate
  // values written to separate dicts, and setting one leaves the other as it was. Nor is a count
  // tied to its flag: token_fragmentation_detected may be true while
  // token_fragmentation_block_count is unset.
  std::optional<int64_t> low_coverage_page_count, token_fragmentation_block_count, wrap_drift_block_count,
      suspicious_char_width_block_count, missing_header_cell_count, semantic_table_row_risk_count,
      fragmented_table_cell_count;
};

struct DetectionFlagKey {
  std::string_view key;
  // The type keeps a count from being listed among the flags, but it cannot tell one flag from
  // another. A row that pairs a key with the wrong flag compiles and writes that flag's value
  // under the wrong key.
  std::optional<bool> DetectionFlags::*flag;
};
// Separate from DetectionFlagKey because a pointer to an optional bool member cannot point to an
// optional integer member.
struct DetectionCountKey {
  std::string_view key;
  std::optional<int64_t> DetectionFlags::*count;
};
// Reading and writing order: the eight flags, then the seven counts.
inline constexpr std::array<DetectionFlagKey, 8> kDetectionFlagKeys = {{
    {"page_count_mismatch", &DetectionFlags::page_count_mismatch},
    {"layout_collapse_detected", &DetectionFlags::layout_collapse_detected},
    {"pagination_overflow_detected", &DetectionFlags::pagination_overflow_detected},
    {"token_fragmentation_detected", &DetectionFlags::token_fragmentation_detected},
    {"typography_wrap_drift_detected", &DetectionFlags::typography_wrap_drift_detected},
    {"typography_spacing_drift_detected", &DetectionFlags::typography_spacing_drift_detected},
    {"sparse_page_header_omission_detected", &DetectionFlags::sparse_page_header_omission_detected},
    {"semantic_table_alignment_drift", &DetectionFlags::semantic_table_alignment_drift},
}};
// These keys land in the same dict as the flag keys, and the writer appends without looking for an
// existing entry, so a key must be unique across both tables.
inline constexpr std::array<DetectionCountKey, 7> kDetectionCountKeys = {{
    {"low_coverage_page_count", &DetectionFlags::low_coverage_page_count},
    {"token_fragmentation_block_count", &DetectionFlags::token_fragmentation_block_count},
    {"wrap_drift_block_count", &DetectionFlags::wrap_drift_block_count},
    {"suspicious_char_width_block_count", &DetectionFlags::suspicious_char_width_block_count},
    {"missing_header_cell_count", &DetectionFlags::missing_header_cell_count},
    {"semantic_table_row_risk_count", &DetectionFlags::semantic_table_row_risk_count},
    {"fragmented_table_cell_count", &DetectionFlags::fragmented_table_cell_count},
}};

// Present members only, in key order; an empty record gives an empty dict.
core::OpValue pagination_summary_to_dict(const PaginationSummary& summary);
// With layout_collapse_detected false and wrap_drift_block_count 2, the result is one flat dict
// holding false and then 2, and the other 13 members are left out.
core::OpValue diagnostic_flags_to_dict(const DetectionFlags& flags);

// The flags of the caller's claim-evidence dict, (section, flag): each is
// true only when evidence[section][flag] is the bool True. The report reads
// all of them, in this order, once per report.
struct ClaimFlagKey {
  // The outer key of the lookup, with `flag` as the inner one. The row for keyboard_assessed
  // stands for evidence["wcag20"]["keyboard_assessed"], where True gives true but the integer 1
  // gives false.
  std::string_view section;
  std::string_view flag;
};
// ClaimEvidenceFlags takes its length from this table, so a new row also needs the size here
// raised. Counting from 0, technology_support has rows 0 to 1, wcag20 rows 2 to 62 and section508
// rows 63 to 66; a row inserted earlier shifts all later positions. Positions cannot be computed
// in steps of three, because subjects such as keyboard and on_focus have no scope_declared row.
// The array holds plain bools, so absent and false look the same there, unlike in the optional
// records above.
inline constexpr std::array<ClaimFlagKey, 67> kClaimEvidenceFlags = {{
    {"technology_support", "assessed"},
    {"technology_support", "basis_recorded"},
    {"wcag20", "consistent_identification_assessed"},
    {"wcag20", "consistent_identification_basis_recorded"},
    {"wcag20", "multiple_ways_scope_declared"},
    {"wcag20", "multiple_ways_assessed"},
    {"wcag20", "multiple_ways_basis_recorded"},
    {"wcag20", "keyboard_assessed"},
    {"wcag20", "keyboard_basis_recorded"},
    {"wcag20", "keyboard_trap_assessed"},
    {"wcag20", "keyboard_trap_basis_recorded"},
    {"wcag20", "error_suggestion_scope_declared"},
    {"wcag20", "error_suggestion_assessed"},
    {"wcag20", "error_suggestion_basis_recorded"},
    {"wcag20", "error_prevention_scope_declared"},
    {"wcag20", "error_prevention_assessed"},
    {"wcag20", "error_prevention_basis_recorded"},
    {"wcag20", "on_input_assessed"},
    {"wcag20", "on_input_basis_recorded"},
    {"wcag20", "on_focus_assessed"},
    {"wcag20", "on_focus_basis_recorded"},
    {"wcag20", "timing_adjustable_scope_declared"},
    {"wcag20", "timing_adjustable_assessed"},
    {"wcag20", "timing_adjustable_basis_recorded"},
    {"wcag20", "pause_stop_hide_scope_declared"},
    {"wcag20", "pause_stop_hide_assessed"},
    {"wcag20", "pause_stop_hide_basis_recorded"},
    {"wcag20", "three_flashes_scope_declared"},
    {"wcag20", "three_flashes_assessed"},
    {"wcag20", "three_flashes_basis_recorded"},
    {"wcag20", "audio_control_scope_declared"},
    {"wcag20", "audio_control_assessed"},
    {"wcag20", "audio_control_basis_recorded"},
    {"wcag20", "use_of_color_scope_declared"},
    {"wcag20", "use_of_color_assessed"},
    {"wcag20", "use_of_color_basis_recorded"},
    {"wcag20", "resize_text_scope_declared"},
    {"wcag20", "resize_text_assessed"},
    {"wcag20", "resize_text_basis_recorded"},
    {"wcag20", "images_of_text_scope_declared"},
    {"wcag20", "images_of_text_assessed"},
    {"wcag20", "images_of_text_basis_recorded"},
    {"wcag20", "prerecorded_av_alternative_scope_declared"},
    {"wcag20", "prerecorded_av_alternative_assessed"},
    {"wcag20", "prerecorded_av_alternative_basis_recorded"},
    {"wcag20", "prerecorded_captions_scope_declared"},
    {"wcag20", "prerecorded_captions_assessed"},
    {"wcag20", "prerecorded_captions_basis_recorded"},
    {"wcag20", "prerecorded_audio_description_or_media_alternative_scope_declared"},
    {"wcag20", "prerecorded_audio_description_or_media_alternative_assessed"},
    {"wcag20", "prerecorded_audio_description_or_media_alternative_basis_recorded"},
    {"wcag20", "live_captions_scope_declared"},
    {"wcag20", "live_captions_assessed"},
    {"wcag20", "live_captions_basis_recorded"},
    {"wcag20", "prerecorded_audio_description_scope_declared"},
    {"wcag20", "prerecorded_audio_description_assessed"},
    {"wcag20", "prerecorded_audio_description_basis_recorded"},
    {"wcag20", "meaningful_sequence_scope_declared"},
    {"wcag20", "meaningful_sequence_assessed"},
    {"wcag20", "meaningful_sequence_basis_recorded"},
    {"wcag20", "consistent_navigation_scope_declared"},
    {"wcag20", "consistent_navigation_assessed"},
    {"wcag20", "consistent_navigation_basis_recorded"},
    {"section508", "scope_declared"},
    {"section508", "public_facing_determination_recorded"},
    {"section508", "official_communications_determination_recorded"},
    {"section508", "nara_exception_determination_recorded"},
}};
using ClaimEvidenceFlags = std::array<bool, kClaimEvidenceFlags.size()>;

}  // namespace miraloten::a11y
