#include "layout/core/placement.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "layout/core/last_resort.h"

namespace miraloten::layout {

namespace {


// The footnote area height, measured request by request: a block request
// closes the open row and stacks; inline ones share a row (a wrapping one
// opens a new row when it would overflow the width).
class AreaMeter {
 public:
  AreaMeter(const FootnoteRequest& first, Pt width) : width_(width) {
    base_ = (first.has_rule ? max_pt(first.rule_thickness, Pt::ZERO) : Pt::ZERO) + max_pt(first.rule_gap, Pt::ZERO);
  }

  void add(const FootnoteRequest& r) {
    const Size s = r.body ? r.body->wrap(width_, UNBOUNDED_HEIGHT) : Size{};
    if (r.arrangement == 0) {
      if (row_w_ > Pt::ZERO || row_h_ > Pt::ZERO) {
        total_ += row_h_;
        row_w_ = Pt::ZERO;
      }
      total_ += max_pt(s.height, Pt::ZERO);
      row_h_ = Pt::ZERO;
      return;
    }
    Pt iw = s.width;
    if (r.body)
      if (auto v = r.body->intrinsic_width()) iw = *v;
    iw = std::clamp(iw, Pt::ZERO, max_pt(width_, Pt::ZERO));
    if (r.arrangement == 2 && row_w_ > Pt::ZERO && row_w_ + iw > width_) {
      total_ += row_h_;
      row_h_ = Pt::ZERO;
      row_w_ = Pt::ZERO;
    }
    row_w_ += iw;
    row_h_ = max_pt(row_h_, s.height);
    if (row_h_ < Pt::ZERO) row_h_ = Pt::ZERO;
  }

  // The notes alone, without the rule and the gap under it.
  Pt notes_height() const { return row_w_ > Pt::ZERO || row_h_ != Pt::ZERO ? total_ + row_h_ : total_; }
  Pt height() const { return notes_height() + base_; }

 private:
  Pt width_, base_, total_, row_w_, row_h_;
};

// The height of the area holding `now`, and of the notes alone in it. The
// partition keeps the notes within the area's maximum; a note past it (kept,
// or the one a page must take) is drawn whole, never cut.
struct AreaHeights {
  Pt area, notes;
};
AreaHeights measure_area(std::span<const FootnoteRequest> now, Pt width) {
  if (now.empty()) return {};
  AreaMeter meter(now.front(), width);
  for (const FootnoteRequest& r : now) meter.add(r);
  return {meter.height(), meter.notes_height()};
}

// Draws the area of `now` and counts its notes against the maximum.
void place_notes(FrameCursor& cursor, std::span<const FootnoteRequest> now, const AreaHeights& heights,
                 Canvas& canvas) {
  draw_footnote_area(cursor, now, heights.area, canvas);
  if (!now.empty() && heights.area > Pt::ZERO) cursor.footnote_notes += heights.notes;
}

// The notes of `requests` placed in this frame now and those it defers.
std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> partition_in_frame(
    const FrameCursor& cursor, std::span<const FootnoteRequest> requests) {
  return partition_footnote_items(requests, cursor.width, cursor.footnote_notes, cursor.footnote_reserve <= Pt::ZERO);
}

void append_moved(std::vector<FootnoteRequest>& to, std::vector<FootnoteRequest>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

Pt sum_child_heights_unbounded(std::span<const FootnoteRequest> requests, Pt width) {
  if (requests.empty()) return Pt::ZERO;
  AreaMeter meter(requests.front(), width);
  for (const FootnoteRequest& r : requests) meter.add(r);
  return meter.height();
}

std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> partition_footnote_items(
    std::span<const FootnoteRequest> requests, Pt width, Pt taken, bool take_first) {
  std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> out;
  if (requests.empty()) return out;
  if (!requests.front().max_height) {
    out.first.assign(requests.begin(), requests.end());
    return out;
  }
  const Pt limit = max_pt(*requests.front().max_height, Pt::ZERO);
  AreaMeter meter(requests.front(), width);
  size_t i = 0;
  for (; i < requests.size(); ++i) {
    AreaMeter trial = meter;
    trial.add(requests[i]);
    const bool forced = (i == 0 && take_first) || requests[i].keep != 0;
    if (!forced && taken + trial.notes_height() > limit) break;
    meter = trial;
    out.first.push_back(requests[i]);
  }
  out.second.assign(requests.begin() + static_cast<std::ptrdiff_t>(i), requests.end());
  return out;
}

Pt footnote_area_height(std::span<const FootnoteRequest> requests, Pt width) {
  if (requests.empty()) return Pt::ZERO;
  if (footnote_frame_width() > Pt::ZERO) width = footnote_frame_width();
  if (!requests.front().max_height) return sum_child_heights_unbounded(requests, width);
  return measure_area(partition_footnote_items(requests, width).first, width).area;
}

SplitPair split_beside_footnotes(const Flowable& box, Pt aw, Pt ah, const std::function<SplitPair(Pt)>& split_at,
                                 bool natural_height) {
  SplitPair parts = split_at(ah);
  // The first part (the whole box when there is none) and the area of the
  // notes it calls; without notes the split stands as it is, unmeasured.
  auto first_of = [&](const SplitPair& p) -> const Flowable& { return p ? *p->first : box; };
  auto fits_beside = [&](const Flowable& first, Pt notes) {
    const Pt room = ah - notes;
    return room > Pt::ZERO && first.wrap(aw, natural_height ? UNBOUNDED_HEIGHT : room).height <= room;
  };
  auto fits = [&](const SplitPair& p) {
    const Flowable& first = first_of(p);
    return fits_beside(first, footnote_area_height(first.footnotes(), aw));
  };
  const Pt notes = footnote_area_height(first_of(parts).footnotes(), aw);
  if (notes <= Pt::ZERO || fits_beside(first_of(parts), notes)) return parts;
  // The highest cut that fits beside its notes, down to a point.
  Pt low, high = ah;
  SplitPair best;
  for (int round = 0; round < 12 && high - low > Pt::from_points(1); ++round) {
    const Pt mid = Pt::from_milli((low.to_milli() + high.to_milli()) / 2);
    SplitPair p = split_at(mid);
    if (p && fits(p)) {
      low = mid;
      best = std::move(p);
    } else {
      high = mid;
    }
  }
  return best ? std::move(best) : std::move(parts);
}

void draw_flowable_in_page_area(const FrameCursor& cursor, const Flowable& flowable, Canvas& canvas, Pt y, Pt width,
                                Pt height) {
  // x,y,width,height of the frame in milli-points.
  char buf[96];
  char* p = buf;
  for (Pt v : {cursor.x, cursor.y, cursor.width, cursor.height}) {
    if (p != buf) *p++ = ',';
    p = std::to_chars(p, buf + sizeof buf, v.to_milli()).ptr;
  }
  std::string area(buf, static_cast<size_t>(p - buf));
  canvas.meta_owned(canvas::markers::HTML_PAGE_AREA, std::move(area));
  const size_t depth = canvas.box_rect_stack.size();
  canvas.box_rect_stack.push_back({cursor.x, cursor.y, cursor.width, cursor.height});
  flowable.draw(canvas, cursor.x, y, width, height);
  if (canvas.box_rect_stack.size() > depth) canvas.box_rect_stack.resize(depth);  // left as before
}

void draw_footnote_area(FrameCursor& cursor, std::span<const FootnoteRequest> requests, Pt area_height,
                        Canvas& canvas) {
  if (requests.empty() || area_height <= Pt::ZERO) return;
  const Pt top = cursor.y + cursor.height - cursor.footnote_reserve - area_height;
  const Pt x = cursor.x, width = cursor.width;
  if (width > Pt::ZERO) {
    canvas.save_state();
    canvas.clip_rect(x, top, width, area_height);
    const FootnoteRequest& first = requests.front();
    Pt drawn_rule;
    if (first.has_rule && first.rule_thickness > Pt::ZERO) {
      canvas.set_fill_color(first.rule_color);
      canvas.draw_rect(x, top, width, first.rule_thickness);
      drawn_rule = first.rule_thickness;
    }
    Pt row_top = top + drawn_rule + max_pt(first.rule_gap, Pt::ZERO);
    Pt cx = x;
    Pt row_h;
    for (const FootnoteRequest& r : requests) {
      if (!r.body) continue;
      const Size s = r.body->wrap(width, UNBOUNDED_HEIGHT);
      const Pt dh = max_pt(s.height, Pt::ZERO);
      if (r.arrangement == 0) {
        if (cx > x || row_h != Pt::ZERO) {
          row_top += row_h;
          cx = x;
        }
        r.body->draw(canvas, x, row_top, width, dh);
        row_top += dh;
        row_h = Pt::ZERO;
        continue;
      }
      Pt iw = s.width;
      if (auto v = r.body->intrinsic_width()) iw = *v;
      iw = std::clamp(iw, Pt::ZERO, width);
      if (r.arrangement == 2 && cx > x && (cx - x) + iw > width) {
        row_top += row_h;
        cx = x;
        row_h = Pt::ZERO;
      }
      r.body->draw(canvas, cx, row_top, iw, dh);
      cx += iw;
      row_h = max_pt(row_h, dh);
    }
    canvas.restore_state();
  }
  cursor.footnote_reserve += area_height;
}

PlacementDecision decide_frame_placement(FrameCursor& cursor, FlowableBox flowable, Canvas& canvas, bool goes_on) {
  namespace reason = placement_reason;
  PlacementDecision d;
  d.available_width = cursor.width;
  d.frame_rect = cursor.rect();
  d.used_before = cursor.used;

  const Pt room = cursor.height - cursor.used - cursor.footnote_reserve;
  if (room <= Pt::ZERO) {
    d.reason = reason::NO_REMAINING_HEIGHT;
    d.flowable = std::move(flowable);
    return d;
  }
  d.available_height = room;
  const Pt width = cursor.width;
  const FootnoteFrameWidth note_width(width);
  const BreakHints hints = flowable->break_hints();
  // Stacking lazily, a long flowable is only asked whether it is taller
  // than every height the tests below compare it with: then it is split,
  // and its whole height (recorded for the pagination events alone) is
  // left uncounted.
  std::optional<Size> within;
  if (lazy_stacking()) {
    const auto m = flowable->vertical_margins(width);
    const Pt limit = max_pt(cursor.height, room + (m ? max_pt(m->second, Pt::ZERO) : Pt::ZERO));
    within = flowable->wrap_within(width, room, limit);
  } else {
    within = flowable->wrap(width, room);
  }
  const bool taller = !within;
  const Size natural = within.value_or(Size{});
  d.natural_width = natural.width;
  d.natural_height = natural.height;

  auto [now, later] = partition_in_frame(cursor, flowable->footnotes());
  const AreaHeights notes = measure_area(now, width);
  const Pt space = max_pt(room - notes.area, Pt::ZERO);
  const bool replaced = flowable->is_replaced();
  const Pt h = taller ? Pt::MAX : natural.height;
  const bool holds_content = cursor.used > Pt::ZERO;

  if (holds_content && replaced && h > space && h <= cursor.height) {
    d.reason = reason::MONOLITHIC_REPLACED_MOVE;
    d.flowable = std::move(flowable);
    return d;
  }
  const bool avoid = hints.break_inside == BreakInside::Avoid || hints.break_inside == BreakInside::AvoidPage;
  if (holds_content && avoid && h > space && h <= cursor.height) {
    d.reason = reason::AVOID_PAGE_MOVE;
    d.flowable = std::move(flowable);
    return d;
  }
  // A flowable that overflows by no more than its bottom margin fits: the
  // margin is truncated at the frame's end.
  const auto margins = h > space ? flowable->vertical_margins(width) : std::nullopt;
  const bool fits = h <= space || (margins && margins->second > Pt::ZERO && h - margins->second <= space);
  if (fits) {
    const Pt top = cursor.y + cursor.used;
    draw_flowable_in_page_area(cursor, *flowable, canvas, top, width, space);
    canvas.mark_bbox(cursor.x, top, natural.width, h);
    cursor.used += min_pt(h, space);
    place_notes(cursor, now, notes, canvas);
    append_moved(cursor.pending_footnotes, std::move(later));
    d.outcome = PlacementOutcome::Placed;
    d.reason = reason::FITS_IN_REMAINING_HEIGHT;
    d.placed_rect = Rect{cursor.x, top, natural.width, h};
    return d;
  }

  // In an empty frame a split that the flowable's own limits refuse is asked
  // for once more as the last resort, before it is drawn whole.
  for (int pass = 0; pass < (holds_content ? 1 : 2); ++pass) {
    std::optional<LastResortSplit> last_resort;
    if (pass == 1) last_resort.emplace();
    SplitPair parts = flowable->split(width, room);
    if (!parts) continue;
    auto [now2, later2] = partition_in_frame(cursor, parts->first->footnotes());
    const AreaHeights notes2 = measure_area(now2, width);
    const Pt diff = room - notes2.area;
    const Pt space2 = max_pt(diff, Pt::ZERO);
    const Size first = parts->first->wrap(width, space2);
    // A first part of no height is taken only when a forced break ends it.
    const bool progress =
        first.height > Pt::ZERO || (goes_on && is_forced_break(parts->rest->break_hints().break_before));
    if (progress && first.height <= diff) {
      const Pt top = cursor.y + cursor.used;
      draw_flowable_in_page_area(cursor, *parts->first, canvas, top, width, space2);
      canvas.mark_bbox(cursor.x, top, first.width, first.height);
      cursor.used += first.height;
      place_notes(cursor, now2, notes2, canvas);
      append_moved(cursor.pending_footnotes, std::move(later2));
      d.outcome = PlacementOutcome::Split;
      d.reason = reason::SPLIT_TO_FIT;
      d.flowable = std::move(parts->rest);
      d.placed_rect = Rect{cursor.x, top, first.width, first.height};
      return d;
    }
  }
  if (holds_content) {
    d.reason = reason::UNSPLITTABLE_OVERFLOW;
    d.flowable = std::move(flowable);
    return d;
  }
  // A box that fits the empty frame, only not beside its notes, is placed
  // whole (nothing of it is cut): its notes wait for the next frame.
  if (!taller && h <= room) {
    const Pt top = cursor.y + cursor.used;
    draw_flowable_in_page_area(cursor, *flowable, canvas, top, width, room);
    canvas.mark_bbox(cursor.x, top, natural.width, h);
    cursor.used += h;
    append_moved(cursor.pending_footnotes, std::move(now));
    append_moved(cursor.pending_footnotes, std::move(later));
    d.outcome = PlacementOutcome::Placed;
    d.reason = reason::FITS_IN_REMAINING_HEIGHT;
    d.placed_rect = Rect{cursor.x, top, natural.width, h};
    return d;
  }
  // Taller than an empty frame and cannot be cut: drawn into the frame,
  // which then counts as full. When frames follow, the piece that cannot be
  // cut ends the first part of a last-resort split (what follows it goes
  // on), else the whole flowable is the piece, drawn clipped to the frame's
  // bottom. Footnotes wait for the next frame rather than being lost.
  // The last resort's warning names the whole height. Stacking lazily, it
  // is asked only for that warning (below): for a document-long box it
  // lays out, and keeps, all that remains.
  if (taller && !lazy_stacking()) {
    const Size whole = flowable->wrap(width, room);
    d.natural_width = whole.width;
    d.natural_height = whole.height;
  }
  const Pt top = cursor.y + cursor.used;
  ForcedPiece piece;
  SplitPair forced = goes_on ? flowable->split_forced(width, room, piece) : std::nullopt;
  // A first part that can be cut on its own (one row of a table) is cut:
  // nothing is clipped, and its rest goes before the last resort's rest.
  if (forced) {
    const LastResortSplit last_resort;
    if (SplitPair inner = forced->first->split(width, room)) {
      const Pt first_h = inner->first->wrap(width, room).height;
      if (first_h > Pt::ZERO && first_h <= room) {
        d.after = std::move(forced->rest);
        forced = std::move(inner);
        piece = ForcedPiece{};
      }
    }
  }
  const Flowable& drawn = forced ? *forced->first : *flowable;
  if (forced) {
    auto [now3, later3] = partition_in_frame(cursor, forced->first->footnotes());
    now = std::move(now3);
    later = std::move(later3);
  }
  if (goes_on) {
    const Pt far = Pt::from_points(1'000'000);
    canvas.save_state();
    canvas.clip_rect(-far, -far, far + far, top + room + far);
  }
  draw_flowable_in_page_area(cursor, drawn, canvas, top, width, room);
  if (goes_on) canvas.restore_state();
  canvas.mark_bbox(cursor.x, top, width, room);
  cursor.used = cursor.height;
  append_moved(cursor.pending_footnotes, std::move(now));
  append_moved(cursor.pending_footnotes, std::move(later));
  // A first part within the room lost nothing to the clip (it was refused
  // beside its notes alone): a plain split, with no warning due.
  const bool clipped = !forced || forced->first->wrap(width, room).height > room;
  d.reason = d.after || !clipped ? reason::SPLIT_TO_FIT : reason::FORCED_UNSPLITTABLE_FULL_FRAME;
  d.placed_rect = Rect{cursor.x, top, width, room};
  if (!piece.type_name.empty() && clipped) d.forced_piece = std::move(piece);
  if (taller && lazy_stacking() && d.reason == reason::FORCED_UNSPLITTABLE_FULL_FRAME && !d.forced_piece) {
    const Size whole = flowable->wrap(width, room);
    d.natural_width = whole.width;
    d.natural_height = whole.height;
  }
  if (forced) {
    d.outcome = PlacementOutcome::Split;
    d.flowable = std::move(forced->rest);
  } else {
    d.outcome = PlacementOutcome::Placed;
  }
  return d;
}

}  // namespace miraloten::layout
