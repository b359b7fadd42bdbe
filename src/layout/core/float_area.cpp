#include "layout/core/float_area.h"

#include <algorithm>

#include "layout/core/last_resort.h"

namespace miraloten::layout {

namespace {

// The narrowed band beside floats taking `side_widths` of `width`.
Pt band_width(Pt width, Pt side_widths) { return max_pt(width - side_widths, Pt::ZERO); }

}  // namespace

FloatAreaFlowable::FloatAreaFlowable(const FloatAreaFlowable& o)
    : Flowable(o), beside(clone_all(o.beside)), gaps(o.gaps) {
  floats.reserve(o.floats.size());
  for (const Placed& p : o.floats) floats.push_back({p.flowable->clone_box(), p.side, p.width, p.height});
}

Pt FloatAreaFlowable::side_width(FloatSide side) const {
  Pt w;
  for (const Placed& p : floats)
    if (p.side == side) w = w + p.width;
  return w;
}

Pt FloatAreaFlowable::side_height(FloatSide side) const {
  Pt h;
  for (const Placed& p : floats)
    if (p.side == side) h = max_pt(h, p.height);
  return h;
}

Pt FloatAreaFlowable::floats_height() const {
  Pt h;
  for (const Placed& p : floats) h = max_pt(h, p.height);
  return h;
}

Size FloatAreaFlowable::wrap(Pt available_width, Pt) const {
  const Pt band = band_width(available_width, side_width(FloatSide::Left) + side_width(FloatSide::Right));
  Pt h;
  for (size_t i = 0; i < beside.size(); ++i) h = h + gaps[i] + beside[i]->wrap(band, UNBOUNDED_HEIGHT).height;
  return {available_width, max_pt(floats_height(), h)};
}

void FloatAreaFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt) const {
  Pt left, right;
  for (const Placed& p : floats) {
    // A float draws itself at the left or right edge of the room it is given.
    Pt& taken = p.side == FloatSide::Left ? left : right;
    const Pt room = max_pt(width - taken, Pt::ZERO);
    p.flowable->draw(canvas, p.side == FloatSide::Left ? x + taken : x, y, room, p.height);
    taken = taken + p.width;
  }
  const Pt band = band_width(width, left + right);
  const Pt bx = x + min_pt(left, width);
  Pt by = y;
  for (size_t i = 0; i < beside.size(); ++i) {
    by = by + gaps[i];
    const Size s = beside[i]->wrap(band, UNBOUNDED_HEIGHT);
    beside[i]->draw(canvas, bx, by, band, s.height);
    by = by + s.height;
  }
}

std::vector<FootnoteRequest> FloatAreaFlowable::footnotes() const {
  std::vector<FootnoteRequest> all;
  for (const FlowableBox& b : beside) {
    std::vector<FootnoteRequest> some = b->footnotes();
    std::move(some.begin(), some.end(), std::back_inserter(all));
  }
  return all;
}

BreakHints FloatAreaFlowable::break_hints() const {
  return floats.empty() ? BreakHints{} : floats.front().flowable->break_hints();
}

SplitPair FloatAreaFlowable::split(Pt available_width, Pt available_height) const {
  // A float that the room cannot hold moves on with the content beside it;
  // only one taller than an empty frame is cut.
  if (!in_last_resort_split() || floats_height() <= available_height || available_height <= Pt::ZERO)
    return std::nullopt;
  auto first = std::make_unique<FloatAreaFlowable>();
  auto rest = std::make_unique<FloatAreaFlowable>();
  Pt left, right;
  for (const Placed& p : floats) {
    Pt& taken = p.side == FloatSide::Left ? left : right;
    const Pt room = max_pt(available_width - taken, Pt::ZERO);
    taken = taken + p.width;
    if (p.height <= available_height) {
      first->floats.push_back({p.flowable->clone_box(), p.side, p.width, p.height});
      continue;
    }
    SplitPair parts = p.flowable->split(room, available_height);
    if (!parts) return std::nullopt;
    const auto top = parts->first->float_placement(room, available_height);
    const auto bottom = parts->rest->float_placement(room, UNBOUNDED_HEIGHT);
    if (!top || !bottom || top->height <= Pt::ZERO || top->height > available_height) return std::nullopt;
    first->floats.push_back({std::move(parts->first), p.side, p.width, top->height});
    rest->floats.push_back({std::move(parts->rest), p.side, p.width, bottom->height});
  }
  // The content beside: what ends above the cut stays, a piece across it is
  // cut too (or goes on whole), the rest goes on beside the floats' rests.
  const Pt band = band_width(available_width, side_width(FloatSide::Left) + side_width(FloatSide::Right));
  Pt y;
  size_t i = 0;
  for (; i < beside.size(); ++i) {
    const Pt h = beside[i]->wrap(band, UNBOUNDED_HEIGHT).height;
    if (y + gaps[i] + h > available_height) break;
    y = y + gaps[i] + h;
    first->gaps.push_back(gaps[i]);
    first->beside.push_back(beside[i]->clone_box());
  }
  if (i < beside.size()) {
    const Pt room = available_height - y - gaps[i];
    SplitPair parts = room > Pt::ZERO ? beside[i]->split(band, room) : std::nullopt;
    if (parts && parts->first && parts->rest) {
      first->gaps.push_back(gaps[i]);
      first->beside.push_back(std::move(parts->first));
      rest->gaps.push_back(Pt::ZERO);
      rest->beside.push_back(std::move(parts->rest));
    } else {
      rest->gaps.push_back(Pt::ZERO);
      rest->beside.push_back(beside[i]->clone_box());
    }
    for (++i; i < beside.size(); ++i) {
      rest->gaps.push_back(gaps[i]);
      rest->beside.push_back(beside[i]->clone_box());
    }
  }
  return FlowablePair{std::move(first), std::move(rest)};
}

FlowableBox make_float_area(FlowableBox floated, const FloatPlacement& placement, std::deque<FlowableBox>& queue,
                            Pt width) {
  auto area = std::make_unique<FloatAreaFlowable>();
  const BreakHints first_hints = floated->break_hints();
  area->floats.push_back({std::move(floated), placement.side, max_pt(placement.width, Pt::ZERO),
                          max_pt(placement.height, Pt::ZERO)});
  // Floats that follow at once stand beside it while they fit.
  Pt sides = area->floats.front().width;
  while (!queue.empty() && queue.front()->is_out_of_flow()) {
    const Flowable& next = *queue.front();
    auto more = next.float_placement(width, UNBOUNDED_HEIGHT);
    if (!more || next.clear_side() || max_pt(more->width, Pt::ZERO) + sides > width) break;
    sides = sides + max_pt(more->width, Pt::ZERO);
    area->floats.push_back({std::move(queue.front()), more->side, max_pt(more->width, Pt::ZERO),
                            max_pt(more->height, Pt::ZERO)});
    queue.pop_front();
  }
  const Pt floats_h = area->floats_height();
  const Pt band = band_width(width, sides);
  // In a band narrower than this, content goes beside the floats only when
  // its narrowest width fits there (a word wider than the band goes below).
  constexpr int64_t kNarrowBandMilli = 18000;
  const bool narrow = band.to_milli() < kNarrowBandMilli;
  // Lines taller than this are not looked for below the floats' bottom.
  constexpr int64_t kLineSearchMilli = 96000;
  if (band <= Pt::ZERO) return area;
  Pt used;
  while (used < floats_h && !queue.empty()) {
    Flowable& next = *queue.front();
    if (next.is_out_of_flow() || next.is_fixed_position()) break;
    // Clearance: below the floats of the sides it names.
    Pt gap;
    if (const auto clear = next.clear_side(); clear && *clear <= 2) {
      const Pt below = *clear == 2   ? floats_h
                       : *clear == 0 ? area->side_height(FloatSide::Left)
                                     : area->side_height(FloatSide::Right);
      if (below >= floats_h) break;
      gap = max_pt(below - used, Pt::ZERO);
    }
    const BreakHints hints = next.break_hints();
    if (is_forced_break(hints.break_before) || hints.page_name != first_hints.page_name) break;
    if (narrow) {
      const std::optional<Pt> least = next.outer_min_content_width(band);
      if (!least || *least > band) break;
    }
    const Size whole = next.wrap(band, UNBOUNDED_HEIGHT);
    if (whole.width > band) break;
    // Lines whose top lies beside the float go in the band: the height
    // taken grows past the float's bottom by the one line that starts above
    // it.
    const Pt room = floats_h - used - gap;
    // The band ends beside a float, not at a page break: orphans and widows
    // do not hold there.
    auto band_split = [&](Pt limit) {
      BandSplit anywhere;
      return next.split(band, limit);
    };
    auto taken_at = [&](Pt limit) -> Pt {
      if (whole.height <= limit) return whole.height;
      SplitPair parts = band_split(limit);
      if (!parts || !parts->first || !parts->rest) return Pt::ZERO;
      const Pt h = parts->first->wrap(band, UNBOUNDED_HEIGHT).height;
      return h <= limit ? h : Pt::ZERO;
    };
    Pt limit = room;
    const Pt base = taken_at(room);
    if (base < room && whole.height > base) {
      if (base > Pt::ZERO) {
        // One line more: as tall as the last line taken.
        const Pt last_line = base - taken_at(base - Pt::from_milli(1));
        if (last_line > Pt::ZERO && taken_at(base + last_line) > base) limit = base + last_line;
      } else {
        // Nothing fits beside: the smallest limit that takes a first line,
        // looked for within a generous line height.
        int64_t lo = room.to_milli(), hi = room.to_milli() + kLineSearchMilli;
        if (taken_at(Pt::from_milli(hi)) > base) {
          while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            (taken_at(Pt::from_milli(mid)) > base ? hi : lo) = mid;
          }
          limit = Pt::from_milli(hi);
        }
      }
    }
    if (whole.height <= limit) {
      used = used + gap + whole.height;
      area->gaps.push_back(gap);
      area->beside.push_back(std::move(queue.front()));
      queue.pop_front();
      if (is_forced_break(hints.break_after)) break;
      continue;
    }
    SplitPair parts = band_split(limit);
    if (!parts || !parts->first || !parts->rest) break;
    const Pt first_h = parts->first->wrap(band, UNBOUNDED_HEIGHT).height;
    if (first_h <= Pt::ZERO || first_h > limit) break;
    queue.pop_front();
    area->gaps.push_back(gap);
    area->beside.push_back(std::move(parts->first));
    queue.push_front(std::move(parts->rest));
    break;
  }
  return area;
}

}  // namespace miraloten::layout
