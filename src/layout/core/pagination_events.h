// The pagination event records: every placement attempt and every move to
// another frame or page is written into the page being filled as a Meta
// "__mq_pagination_event", "key=value" fields joined by "|", which the
// render-time pagination trace reads back. Moves also go to the render's
// debug log as "jit.page_break" lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "layout/core/flowable.h"
#include "layout/core/placement.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::layout {

// "|owner_selector_b64=...|..." for the first pair of each of the seven
// owner keys present, values in URL-safe Base64 without padding; empty when
// none is present.
std::string encode_owner_fields_b64(std::span<const MetaEntry> owner);

struct LayoutEventFields {
  uint64_t source_order = 0;
  uint64_t segment_index = 0;
  std::string_view flowable;
  std::span<const MetaEntry> owner;
  uint64_t frame_index = 0;
  bool is_last_frame = false;
  bool placed_on_page_before = false;
};

// The record text of one placement attempt; `overflow_severity` absent is
// written "none".
std::string layout_pagination_event_text(const LayoutEventFields& f, const PlacementDecision& decision,
                                         std::optional<std::string_view> overflow_severity);
void write_layout_pagination_event(Canvas& canvas, const LayoutEventFields& f, const PlacementDecision& decision,
                                   std::optional<std::string_view> overflow_severity);

struct TransitionEventFields {
  uint64_t from_page = 0;
  uint64_t to_page = 0;
  uint64_t from_frame_index = 0;
  uint64_t to_frame_index = 0;
  std::string_view reason;
  std::string_view flowable;
  std::span<const MetaEntry> owner;
  uint64_t source_order = 0;
  uint64_t segment_index = 0;
};

std::string transition_pagination_event_text(const TransitionEventFields& f);
// Records the transition; with a debug log also writes its "jit.page_break"
// line and counts "jit.page_break.trigger".
void write_transition_pagination_event(Canvas& canvas, diag::DebugLog* log, std::optional<uint64_t> doc_id,
                                       const TransitionEventFields& f);

}  // namespace miraloten::layout
