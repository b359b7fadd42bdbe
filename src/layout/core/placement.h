// One step of pagination: place one flowable into the frame being filled,
// whole, split or not at all, drawing what is placed at once together with
// the footnotes it carries (in areas that grow upwards from the frame's
// bottom).
#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/core/flowable.h"

namespace miraloten::layout {

// The fill state of one frame of the current page.
struct FrameCursor {
  std::vector<FootnoteRequest> pending_footnotes;  // waiting for a later frame
  Pt x, y, width, height;
  Pt used;              // filled from the top
  Pt footnote_reserve;  // taken at the bottom by footnote areas
  Pt footnote_notes;    // the notes' own height in those areas, counted against their maximum

  FrameCursor() = default;
  explicit FrameCursor(const Rect& frame) : x(frame.x), y(frame.y), width(frame.width), height(frame.height) {}
  Rect rect() const { return Rect{x, y, width, height}; }
};

enum class PlacementOutcome : uint8_t { Placed = 0, Split = 1, NotPlaced = 2 };

namespace placement_reason {
inline constexpr std::string_view NO_REMAINING_HEIGHT = "no_remaining_height";
inline constexpr std::string_view MONOLITHIC_REPLACED_MOVE = "monolithic_replaced_move";
inline constexpr std::string_view AVOID_PAGE_MOVE = "avoid_page_move";
inline constexpr std::string_view FITS_IN_REMAINING_HEIGHT = "fits_in_remaining_height";
inline constexpr std::string_view UNSPLITTABLE_OVERFLOW = "unsplittable_overflow";
inline constexpr std::string_view SPLIT_TO_FIT = "split_to_fit";
inline constexpr std::string_view FORCED_UNSPLITTABLE_FULL_FRAME = "forced_unsplittable_full_frame";
}  // namespace placement_reason

struct PlacementDecision {
  PlacementOutcome outcome = PlacementOutcome::NotPlaced;
  // NotPlaced: the flowable handed back; Split: the rest; Placed: null.
  FlowableBox flowable;
  // Split at the last resort, when its first part could be cut after all:
  // the last resort's rest, which follows `flowable`.
  FlowableBox after;
  std::optional<Rect> placed_rect;  // Placed and Split
  std::string_view reason;          // one of placement_reason
  Pt available_width;               // the frame width
  Pt available_height;              // the room that was left
  Rect frame_rect;
  Pt used_before;
  Pt natural_width, natural_height;  // the whole flowable's wrap, 0 when not asked
  // "forced_unsplittable_full_frame": the piece taller than the frame, when a
  // split named it (none: the flowable itself).
  std::optional<ForcedPiece> forced_piece;
};

// Takes the flowable over; changes the cursor only when something is placed.
// At the top of an empty frame a flowable that neither fits nor splits is
// drawn whole into the frame, which then counts as full. With `goes_on`
// (pagination, where later frames follow) that last resort loses nothing:
// the `split_forced` first part, else the whole flowable, is drawn clipped
// to the frame's bottom and the rest is handed back as a split's, and an
// empty first part is taken when a forced break ends it.
PlacementDecision decide_frame_placement(FrameCursor& cursor, FlowableBox flowable, Canvas& canvas,
                                         bool goes_on = false);

// The height of a footnote area holding `requests` at `width`; 0 when empty.
Pt sum_child_heights_unbounded(std::span<const FootnoteRequest> requests, Pt width);

// Draws the area at the bottom of the frame, above the areas already there,
// and grows `footnote_reserve` by `area_height`. Nothing is drawn for an
// empty list or a height that is not positive.
void draw_footnote_area(FrameCursor& cursor, std::span<const FootnoteRequest> requests, Pt area_height,
                        Canvas& canvas);

// Draws the flowable at the frame's x and the given y, with the frame
// rectangle recorded as the page area and pushed on the page-area stack.
void draw_flowable_in_page_area(const FrameCursor& cursor, const Flowable& flowable, Canvas& canvas, Pt y, Pt width,
                                Pt height);

// Copies of the requests placed now and of those deferred. When the first
// request has a maximum height, requests are taken in order while the
// notes' own height (rule and gap left out), added to `taken` already in
// the frame, stays within it, or the request is kept; the first that fails
// and all after it are deferred. With `take_first` the first request is
// placed in any case, so that a page carrying notes always takes one.
// Without a maximum everything is placed now.
std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> partition_footnote_items(
    std::span<const FootnoteRequest> requests, Pt width, Pt taken = Pt::ZERO, bool take_first = true);

// The width of the frame being filled while placement measures and cuts a
// flowable (0 outside): footnote areas span the frame, whatever box, however
// narrow, calls the notes.
inline Pt& footnote_frame_width() {
  thread_local Pt width;
  return width;
}

// Sets the frame width above for its lifetime, restoring the one it found.
class FootnoteFrameWidth {
 public:
  explicit FootnoteFrameWidth(Pt width) : saved_(footnote_frame_width()) { footnote_frame_width() = width; }
  ~FootnoteFrameWidth() { footnote_frame_width() = saved_; }
  FootnoteFrameWidth(const FootnoteFrameWidth&) = delete;
  FootnoteFrameWidth& operator=(const FootnoteFrameWidth&) = delete;

 private:
  Pt saved_;
};

// The height of the footnote area that placed content carrying `requests`
// opens in an empty frame: the area of the requests placed now, at the
// frame's width while one is being filled, else at `width`.
Pt footnote_area_height(std::span<const FootnoteRequest> requests, Pt width);

// The split of `box` for a container whose parts report the notes they call:
// `split_at(h)` cuts the box for the height h. When the first part at `ah`
// (the whole box when there is none) does not fit beside the area of its
// notes, the highest cut that does is searched by halves (none found: the
// cut at `ah`). A part is measured at the room beside its notes, or with
// `natural_height` at an unbounded height: for boxes that fit their content
// to the height offered (shrinking or stretching it) instead of growing past.
SplitPair split_beside_footnotes(const Flowable& box, Pt aw, Pt ah, const std::function<SplitPair(Pt)>& split_at,
                                 bool natural_height = false);

}  // namespace miraloten::layout
