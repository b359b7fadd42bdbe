// The Flowable face of flex and grid containers: the layout memo, wrap with
// its forced breaks, the intrinsic widths, split (stacked items, a single
// item, lines and grid rows) and the draw with its placement and paint order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "canvas/canvas.h"
#include "layout/flex/flex.h"
#include "layout/core/layout_trace.h"
#include "layout/core/paint_order.h"
#include "layout/core/simple_flowables.h"
#include "layout/core/placement.h"
#include "parallel/parallel.h"

namespace miraloten::layout {
namespace {

using css::LengthKind;
using css::TrackBreadthKind;


Pt half(Pt v) { return v.mul_div(1, 2); }
// A count of 0 divides by 1 and a huge count is held to INT32_MAX, so the cast stays in range and
// callers such as place_rows need no check for an empty list of lines.
Pt div_count(Pt v, size_t n) { return v / static_cast<int32_t>(std::clamp<size_t>(n, 1, INT32_MAX)); }

// A CSS-pixel edge: a multiple of 0.75 pt, halves away from zero.
Pt snap_edge(Pt v) {
  // Integer division drops the remainder towards zero, so adding half a step (375) first rounds to
  // the nearest step, and a negative value is rounded as its positive twin and negated. 1.124 pt
  // gives 1499 / 750 = 1, so 0.75 pt; 1.125 pt gives 1500 / 750 = 2, so 1.5 pt; -1.125 pt gives
  // -1.5 pt.
  const int64_t m = v.to_milli();
  return Pt::from_milli(m >= 0 ? (m + 375) / 750 * 750 : -((-m + 375) / 750 * 750));
}

// flex_item_resized treats a basis of one of these kinds as if the item had no basis.
bool is_keyword(const css::LengthValue& v) {
  const LengthKind k = v.kind();
  return k == LengthKind::Auto || k == LengthKind::Inherit || k == LengthKind::Initial;
}

// Percentages resolve against the container's width. Layout, intrinsic widths, splitting and
// placement have to agree on this value, or the widths kept by a split would no longer fill one
// line.
Pt resolve_gap(const FlexFlowable& f, Pt width) {
  return nonneg_pt(css::resolve_length(f.horizontal_gap, width, f.em_base, f.rem_base));
}

GridTrack auto_track() { return GridTrack{}; }
// The maximum has to be a Length, because line_track_height reads the maximum to decide that a row
// is definite; the minimum is given the same height.
GridTrack fixed_track(Pt h) {
  GridTrack t;
  t.min.kind = t.max.kind = TrackBreadthKind::Length;
  t.min.length = t.max.length = css::LengthValue::absolute(h);
  return t;
}
bool is_auto_track(const GridTrack& t) {
  return t.min.kind == TrackBreadthKind::Auto && t.max.kind == TrackBreadthKind::Auto;
}
// A container with no row tracks counts as all auto, since all_of holds for an empty range; grids
// without a row template therefore get the pixel snapping too.
bool all_rows_auto(const FlexFlowable& f) {
  return std::all_of(f.row_tracks.begin(), f.row_tracks.end(), is_auto_track);
}

// Saturates so that a huge span or offset cannot wrap round to a small index and pick an early
// track: UINT64_MAX - 1 plus 5 gives UINT64_MAX, which then fails the bounds checks of line_track
// and tracks_from.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

const GridTrack* line_track(const FlexFlowable& f, size_t line) {
  const uint64_t k = sat_add(f.row_track_offset, line);
  return k < f.row_tracks.size() ? &f.row_tracks[k] : nullptr;
}
// The first fragment of a split at row i: the given items, the rows above i
// with their own tracks and row i cut to `remaining`.
FlexFlowable first_row_fragment(const FlexFlowable& f, std::vector<FlexItem> items, size_t i, Pt remaining) {
  // with_items brings over all the source's tracks and its offset. The tracks are rebuilt here
  // from index 0, so the caller must also set row_track_offset to 0 and then reset the memo; both
  // split_flex_rows and split_grid_row_fragments do.
  FlexFlowable first = FlexFlowable::with_items(f, std::move(items), true);
  first.row_tracks.clear();
  for (size_t r = 0; r < i; ++r) {
    const GridTrack* t = line_track(f, r);
    // A row past the listed tracks still gets an entry, so that the fixed track pushed after the
    // loop lands at index i, the row being cut.
    first.row_tracks.push_back(t ? *t : auto_track());
  }
  first.row_tracks.push_back(fixed_track(remaining));
  return first;
}

// The definite height of a line's row track, resolved under an unbounded height.
std::optional<Pt> line_track_height(const FlexFlowable& f, size_t line) {
  const GridTrack* t = line_track(f, line);
  // The maximum breadth alone decides; the minimum is not read. An auto or fr row answers none,
  // and its height then comes from its content.
  if (!t || t->max.kind != TrackBreadthKind::Length) return std::nullopt;
  return nonneg_pt(css::resolve_length(t->max.length, Pt::UNBOUNDED, f.em_base, f.rem_base));
}
std::vector<GridTrack> tracks_from(const FlexFlowable& f, uint64_t start) {
  // Checked before the iterator arithmetic: a start past the end, which a saturated sum can give,
  // yields no tracks instead of an iterator out of range.
  if (start >= f.row_tracks.size()) return {};
  return {f.row_tracks.begin() + static_cast<std::ptrdiff_t>(start), f.row_tracks.end()};
}

// The child is cloned because an item owns its box. The fields are listed by hand here and in
// item_with, so a field added to FlexItem has to be added to both, or copies and split fragments
// would fall back to its default.
FlexItem copy_item(const FlexItem& item) {
  FlexItem out;
  out.basis = item.basis;
  out.child = item.child->clone_box();
  out.grow = item.grow;
  out.shrink = item.shrink;
  out.z_index = item.z_index;
  out.align_self = item.align_self;
  out.justify_self = item.justify_self;
  return out;
}
// Takes the given child in place of the item's own; the splits use it to put one part of a child
// into each fragment while keeping how the item flexes, aligns and stacks.
FlexItem item_with(const FlexItem& item, FlowableBox child) {
  FlexItem out;
  out.basis = item.basis;
  out.child = std::move(child);
  out.grow = item.grow;
  out.shrink = item.shrink;
  out.z_index = item.z_index;
  out.align_self = item.align_self;
  out.justify_self = item.justify_self;
  return out;
}
// Appends the items of the half-open range [from, to) to `out`. Callers move a list in and assign
// the result back, so the copies land behind what the list already holds. An empty range or a
// start past the end returns the list unchanged.
std::vector<FlexItem> copy_range(const FlexFlowable& f, size_t from, size_t to, std::vector<FlexItem> out = {}) {
  for (size_t i = from; i < to && i < f.items.size(); ++i) out.push_back(copy_item(f.items[i]));
  return out;
}

FlowablePair boxed(FlexFlowable first, FlexFlowable rest) {
  return FlowablePair{std::make_unique<FlexFlowable>(std::move(first)), std::make_unique<FlexFlowable>(std::move(rest))};
}

std::string debug_size(Size s) {
  return "Size { width: " + s.width.debug_string() + ", height: " + s.height.debug_string() + " }";
}
std::string debug_pts(std::span<const Pt> v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += v[i].debug_string();
  }
  return out + "]";
}
std::string debug_counts(std::span<const size_t> v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  return out + "]";
}
void debug_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool forced_after(const FlexItem& item) { return is_forced_break(item.child->break_hints().break_after); }
bool forced_before(const FlexItem& item) { return is_forced_break(item.child->break_hints().break_before); }
// A break asked for by one item on either side is enough to part the two lines. wrap counts these
// breaks and split_lines cuts at them, so both have to use this same test.
bool lines_forced_apart(const FlexFlowable& f, const std::vector<size_t>& earlier, const std::vector<size_t>& later) {
  for (size_t i : earlier)
    if (forced_after(f.items[i])) return true;
  for (size_t i : later)
    if (forced_before(f.items[i])) return true;
  return false;
}

// ---------------------------------------------------------------- split

// Column container: items stacked top to bottom, cut between them.
SplitPair split_column(const FlexFlowable& f, Pt aw, Pt ah) {
  // A wrapping column is not divided here, so it answers none, as an empty container does.
  if (f.flex_wrap || f.items.empty()) return std::nullopt;
  const Pt gap = resolve_vertical_gap(f, ah);
  std::vector<FlexItem> first, rest;
  Pt remaining = ah;
  const size_t n = f.items.size();
  // Ends the walk at item j, the first that does not fit: its first part closes the first
  // fragment, its rest opens the second, and the items after it follow whole. `remaining` is
  // captured by reference, so the child is cut at the room left when the lambda runs.
  auto overflow_from = [&](size_t j, FlowableBox child) {
    SplitPair parts = child->split(aw, remaining);
    if (parts) {
      FlexItem a = item_with(f.items[j], std::move(parts->first));
      FlexItem b = item_with(f.items[j], std::move(parts->rest));
      // The basis is a main size, here a height, meant for the undivided item; kept on the parts,
      // it would ask for that full height twice.
      a.basis.reset();
      b.basis.reset();
      first.push_back(std::move(a));
      rest.push_back(std::move(b));
    } else {
      // A child that cannot split moves whole to the rest. If it is the very first item, `first`
      // stays empty and the function answers none at its end.
      rest.push_back(item_with(f.items[j], std::move(child)));
    }
    rest = copy_range(f, j + 1, n, std::move(rest));
  };
  for (size_t j = 0; j < n; ++j) {
    FlowableBox child = f.items[j].child->clone_box();
    // A break before the first item is ignored, since nothing stands ahead of it to be cut off and
    // the first fragment would be empty.
    if (j > 0 && is_forced_break(child->break_hints().break_before)) {
      rest.push_back(item_with(f.items[j], std::move(child)));
      rest = copy_range(f, j + 1, n, std::move(rest));
      break;
    }
    const Pt h = child->wrap(aw, j == 0 ? ah : remaining).height;
    // With 100 of room, a gap of 10 and heights 40, 30 and 50, the room goes 100, 60, 50 after the
    // gap, then 20, 10; the third item does not fit and is split at 10.
    if (h > remaining) {
      overflow_from(j, std::move(child));
      break;
    }
    remaining = nonneg_pt(remaining - h);
    const bool forced = is_forced_break(child->break_hints().break_after);
    first.push_back(item_with(f.items[j], std::move(child)));
    // A forced break after the last item cuts nothing here, since no item would be left for the
    // rest.
    if (j + 1 < n && forced) {
      rest = copy_range(f, j + 1, n, std::move(rest));
      break;
    }
    if (j + 1 < n) remaining = nonneg_pt(remaining - gap);
  }
  // Reached with an empty rest when all the items fit, and with an empty first when not even the
  // first item could be placed or split. Neither is a cut, so none is answered.
  if (first.empty() || rest.empty()) return std::nullopt;
  return boxed(FlexFlowable::with_items(f, std::move(first), true), FlexFlowable::with_items(f, std::move(rest), false));
}

// One item of a row taller than the room, divided as a fragmented row
// divides it: an item that splits goes on in the rest from where its split
// left it; one that cannot split is placed whole where it fits and answers
// empty after, and moves whole to the rest where it does not. `progress`
// is set when some of the item's content lands in the first fragment, so
// that every split of a row moves on.
FlowablePair divide_row_item(const Flowable& child, Pt width, Pt remaining, bool& progress) {
  // `progress` is raised here and not lowered, so the caller sets it to false once before the
  // whole row and reads it after the last item.
  if (SplitPair parts = child.split(width, remaining)) {
    progress = true;
    return std::move(*parts);
  }
  // An empty Spacer takes the place of a missing part, so both fragments hold one item per
  // position of the line and the columns keep their places.
  FlowableBox empty = std::make_unique<Spacer>();
  const Pt natural = child.wrap(width, Pt::UNBOUNDED).height;
  if (natural > remaining) return FlowablePair{std::move(empty), child.clone_box()};
  // An item without height does not count as progress: a first fragment made of nothing else would
  // place no content and the split could repeat without end.
  if (natural > Pt()) progress = true;
  return FlowablePair{child.clone_box(), std::move(empty)};
}

// Divides the items of a flex line taller than the room into `first` and
// `rest`, both keeping the widths the items have in the line (the parts were
// cut at those widths); answers whether anything landed in `first`.
bool divide_line_items(const FlexFlowable& f, std::span<const size_t> line, const FlexLineSizes& sizes, Pt aw,
                       Pt remaining, std::vector<FlexItem>& first, std::vector<FlexItem>& rest) {
  // Later steps index the widths by position and subtract 1 from the line's length, so a mismatch
  // or an empty line is turned away first.
  if (sizes.outer_widths.size() != line.size() || line.empty()) return false;
  // The widths as kept, their sum within the line's width (shares rounded to
  // milli-points can pass it by a few), so that a wrapping fragment puts
  // them on one line again.
  std::vector<Pt> kept = sizes.outer_widths;
  Pt total = times_pt(resolve_gap(f, aw), line.size() - 1);
  for (Pt w : kept) total += w;
  // The last item gives up the excess. Three widths of 33.334 without a gap make 100.002; in a
  // line of 100 the last is kept at 33.332 and the three still fit on one line.
  if (total > aw) kept.back() = nonneg_pt(kept.back() - (total - aw));
  bool progress = false;
  for (size_t k = 0; k < line.size(); ++k) {
    const FlexItem& item = f.items[line[k]];
    // An item whose own width is its place in the line (a set width, a
    // percentage of the container) is cut at the container's width, where
    // its percentages resolve as its draw resolves them; any other item
    // fills its place.
    const Pt outer = sizes.outer_widths[k];
    const Pt width = item.child->wrap(aw, Pt::UNBOUNDED).width == outer ? aw : kept[k];
    FlowablePair parts = divide_row_item(*item.child, width, remaining, progress);
    FlexItem a = item_with(item, std::move(parts.first));
    // An absolute basis with both factors at 0 freezes the width, so the fragments are not flexed
    // again around different content. It also makes flex_item_resized answer true, so the part is
    // drawn at its outer width.
    a.basis = css::LengthValue::absolute(kept[k]);
    a.grow = a.shrink = 0;
    FlexItem b = item_with(item, std::move(parts.rest));
    b.basis = a.basis;
    b.grow = b.shrink = 0;
    first.push_back(std::move(a));
    rest.push_back(std::move(b));
  }
  // The two lists may be filled even when the answer is false; callers must drop them in that
  // case.
  return progress;
}

// Row container without wrap, taller than the room: every item is divided
// (a single item through its own split).
SplitPair split_single_row(const FlexFlowable& f, Pt aw, Pt ah) {
  // A lone item is cut at the container's width and keeps its own basis and factors, unlike the
  // items of a longer line, whose widths divide_line_items freezes.
  if (f.items.size() == 1) {
    SplitPair parts = f.items[0].child->clone_box()->split(aw, ah);
    if (!parts) return std::nullopt;
    std::vector<FlexItem> a, b;
    a.push_back(item_with(f.items[0], std::move(parts->first)));
    b.push_back(item_with(f.items[0], std::move(parts->rest)));
    return boxed(FlexFlowable::with_items(f, std::move(a), true), FlexFlowable::with_items(f, std::move(b), false));
  }
  if (f.items.empty()) return std::nullopt;
  std::vector<size_t> line(f.items.size());
  for (size_t k = 0; k < line.size(); ++k) line[k] = k;
  // Laid out under an unbounded height, so that cross_size is the full height of the row and not
  // one already held to the room that is left.
  const FlexLineSizes sizes = layout_flex_row_line(f, line, aw, Pt::UNBOUNDED);
  if (sizes.cross_size <= ah) return std::nullopt;
  std::vector<FlexItem> a, b;
  // Without progress the first fragment would hold nothing and the rest would be the same row
  // again, so none is answered.
  if (!divide_line_items(f, line, sizes, aw, ah, a, b)) return std::nullopt;
  return boxed(FlexFlowable::with_items(f, std::move(a), true), FlexFlowable::with_items(f, std::move(b), false));
}

// The grid's column widths for the fragments of a split: the frozen ones, or
// those of the full row whose fixed columns are widest.
std::optional<std::vector<Pt>> split_column_widths(const FlexFlowable& f, const std::vector<std::vector<size_t>>& lines,
                                                   Pt aw) {
  if (!f.grid_columns || *f.grid_columns < 1 || lines.empty()) return std::nullopt;
  const uint64_t n = *f.grid_columns;
  // Widths frozen by an earlier split are passed on unchanged, so the columns stay aligned over
  // several pages. If their count differs from the column count they cannot be matched to columns,
  // and no widths are handed out.
  if (f.column_widths) {
    if (f.column_widths->size() == n) return *f.column_widths;
    return std::nullopt;
  }
  // A column counts as flexible when its maximum is a finite fr above 0. A column past the listed
  // tracks counts as fixed, and so enters the sums compared below.
  auto flexible = [&](uint64_t c) {
    if (c >= f.column_tracks.size()) return false;
    const auto& mx = f.column_tracks[c].max;
    return mx.kind == TrackBreadthKind::Fr && std::isfinite(mx.fr) && mx.fr > 0;
  };
  std::optional<std::vector<Pt>> best;
  Pt best_sum;
  for (const auto& line : lines) {
    // A short last row has no width for some columns, so it cannot stand for the whole grid.
    if (line.size() != n) continue;
    auto sizes = layout_flex_row_line(f, line, aw, Pt::UNBOUNDED);
    if (sizes.outer_widths.size() != n) continue;
    Pt sum;
    for (uint64_t c = 0; c < n; ++c)
      if (!flexible(c)) sum += sizes.outer_widths[c];
    // The fixed columns choose the row, but all its widths are taken, the flexible ones included.
    // If two full rows have fixed sums of 120 and 150, the widths of the second are used; on a tie
    // the earlier row stays.
    if (!best || sum > best_sum) {
      best = std::move(sizes.outer_widths);
      best_sum = sum;
    }
  }
  return best;
}

// Changes a setting that the layout depends on, so any layout remembered for the fragment has to
// be forgotten. Without widths the fragment keeps what with_items gave it.
void give_widths(FlexFlowable& frag, const std::optional<std::vector<Pt>>& widths) {
  if (!widths) return;
  frag.column_widths = *widths;
  frag.reset_memo();
}

// What the single-item and grid rules answer: a pair, or a cut before the line.
struct RowOutcome {
  SplitPair pair;
  // Left at true, it makes split_lines stop and cut before the line, so a default outcome is a
  // plain refusal. False makes it return `pair` as the result of the whole split.
  bool cut = true;
};

// A grid row of several items, each divided as a fragmented row divides it.
RowOutcome divide_grid_row(const FlexFlowable& f, Pt aw, const std::vector<size_t>& line, size_t i,
                           const FlexLineSizes& sizes, const std::optional<std::vector<Pt>>& widths, Pt remaining,
                           bool debug) {
  // At least 1, so that the modulo below cannot divide by zero.
  const uint64_t columns = std::max<uint64_t>(f.grid_columns.value_or(1), 1);
  std::vector<FlowableBox> firsts, seconds;
  bool progress = false;
  for (size_t k = 0; k < line.size(); ++k) {
    const size_t m = line[k];
    // The column follows from the item's index, because grid lines are runs of grid_columns items:
    // with 3 columns, item 7 stands in column 1.
    const uint64_t c = m % columns;
    const Flowable& child = *f.items[m].child;
    Pt width = widths && c < widths->size() ? (*widths)[c] : sizes.outer_widths[k];
    // An item spanning several columns is wider than the single column it starts in, so it is cut
    // at the width the line's layout gave it.
    if (child.grid_column_span() > 1) width = sizes.inner_widths[k];
    if (debug)
      debug_line("flex grid-row fragment item=" + std::to_string(m) + " width=" + width.debug_string() +
                 " basis=" + sizes.inner_widths[k].debug_string() + " remaining=" + remaining.debug_string());
    FlowablePair parts = divide_row_item(child, width, remaining, progress);
    firsts.push_back(std::move(parts.first));
    seconds.push_back(std::move(parts.rest));
  }
  if (!progress) return {};
  // split_flex_rows pins these widths on both fragments when their count equals the column count,
  // which keeps the two halves of the row aligned.
  const std::vector<Pt> passed = widths ? *widths : sizes.outer_widths;
  SplitPair pair = split_flex_rows(f, aw, line, i, passed, std::move(firsts), std::move(seconds), remaining);
  if (!pair) return {};
  return {std::move(pair), false};
}

// A line holding one item that does not fit.
RowOutcome divide_single_item(const FlexFlowable& f, Pt aw, const std::vector<size_t>& line, size_t i,
                              const FlexLineSizes& sizes, const std::optional<std::vector<Pt>>& widths, Pt remaining,
                              bool debug) {
  const size_t m = line[0];
  FlowableBox copy = f.items[m].child->clone_box();
  const std::optional<Pt> track = line_track_height(f, i);
  // The child is cut at the container's width and not at its width in the line, as
  // split_single_row does for a lone item.
  SplitPair parts = copy->split(aw, remaining);
  if (!parts) {
    const Size natural = copy->wrap(aw, Pt::UNBOUNDED);
    if (debug)
      debug_line("flex row split unsplittable line=" + std::to_string(i) + " natural=" + debug_size(natural) +
                 " fixed_track=" + (track ? "true" : "false"));
    // A child that cannot split goes on only in a definite row and with a natural height of at
    // most 0.01 pt. It is then put into both parts, and what gets divided is the height of the
    // track.
    if (!track || natural.height > Pt::from_milli(10)) return {};
    parts = FlowablePair{copy->clone_box(), std::move(copy)};
  }
  // A definite row is divided by its track and not by its content. With a track of 200 and 80 of
  // room, the first row is 80 high and the rest row 120; the second is above 0 because split_lines
  // comes here when the height exceeds the room.
  if (track) {
    SplitPair pair = split_grid_row_fragments(f, aw, m, i, 1, std::move(parts->first), std::move(parts->rest),
                                              remaining, *track - remaining);
    // Braced initialisers run from left to right, and an optional that was moved from still holds
    // a value, so `!pair` correctly tells whether there was a pair.
    return {std::move(pair), !pair};
  }
  if (!f.grid_columns) {
    // In a wrapping flex container the first line may be divided; for a later one the plain
    // outcome moves the line to the rest.
    if (i > 0) return {};
    std::vector<FlexItem> a, b;
    a.push_back(item_with(f.items[m], std::move(parts->first)));
    b.push_back(item_with(f.items[m], std::move(parts->rest)));
    b = copy_range(f, m + 1, f.items.size(), std::move(b));
    return {boxed(FlexFlowable::with_items(f, std::move(a), true), FlexFlowable::with_items(f, std::move(b), false)),
            false};
  }
  std::vector<FlowableBox> firsts, seconds;
  firsts.push_back(std::move(parts->first));
  seconds.push_back(std::move(parts->rest));
  // An auto grid row goes through the same row split as a row of several items, here with one part
  // on each side.
  const std::vector<Pt> passed = widths ? *widths : sizes.outer_widths;
  SplitPair pair = split_flex_rows(f, aw, line, i, passed, std::move(firsts), std::move(seconds), remaining);
  return {std::move(pair), !pair};
}

// A one-column grid whose line holds an item spanning fixed rows.
SplitPair divide_spanning_item(const FlexFlowable& f, Pt aw, size_t m, size_t i, Pt remaining) {
  const Flowable& child = *f.items[m].child;
  const uint64_t s = child.grid_row_span();
  if (s <= 1) return std::nullopt;
  // The span must be covered by items in full: with 5 items, a span of 3 from item 3 would need
  // item 5, so `end` is held at 5, end - m is 2, and none is answered.
  const uint64_t end = std::min<uint64_t>(sat_add(m, s), f.items.size());
  if (end - m != s) return std::nullopt;
  // In a grid of one column the items after m stand for the further rows of the span. If one of
  // them had content, dividing the span as a single block would lose it, as the rest resumes after
  // the last of them.
  for (uint64_t k = m + 1; k < end; ++k)
    if (!f.items[k].child->is_spacer()) return std::nullopt;
  Pt total;
  for (uint64_t r = 0; r < s; ++r) {
    // Each spanned row needs a definite track, since the total has to be known without laying out
    // content.
    const std::optional<Pt> h = line_track_height(f, static_cast<size_t>(sat_add(i, r)));
    if (!h) return std::nullopt;
    total += *h;
  }
  // The span also covers the gaps between its rows. Three tracks of 50 with a gap of 10 make 170;
  // with 100 of room the first fragment gets 100 and the rest 70.
  total += times_pt(resolve_vertical_gap(f, Pt::UNBOUNDED), s - 1);
  // A span that fits, or no room at all, answers none, and split_lines goes on with its usual test
  // of the line.
  if (!(remaining > Pt() && remaining < total)) return std::nullopt;
  SplitPair parts = child.split_spanning(aw, remaining);
  if (!parts) return std::nullopt;
  return split_grid_row_fragments(f, aw, m, i, s, std::move(parts->first), std::move(parts->rest), remaining,
                                  total - remaining);
}

// Wrapping rows and grids: cut between lines, or divide the line that does
// not fit.
SplitPair split_lines(const FlexFlowable& f, Pt aw, Pt ah) {
  if (f.items.empty()) return std::nullopt;
  const auto lines = break_flex_lines(f, aw, Pt::UNBOUNDED);
  // Worked out once from the whole grid, before any cut, so that both fragments get the same
  // column widths even though each sees only some of the rows.
  const auto widths = split_column_widths(f, lines, aw);
  const bool debug = parallel::split_debug_enabled();
  if (debug)
    debug_line("flex row split items=" + std::to_string(f.items.size()) + " lines=" + std::to_string(lines.size()) +
               " columns=" + (f.grid_columns ? "Some(" + std::to_string(*f.grid_columns) + ")" : std::string("None")) +
               " avail=(" + aw.debug_string() + "," + ah.debug_string() +
               ") row_tracks=" + std::to_string(f.row_tracks.size()));
  const Pt gap = resolve_vertical_gap(f, ah);
  if (lines.empty()) return std::nullopt;
  Pt remaining = ah;
  size_t consumed = 0, placed_lines = 0;
  bool placed = false;
  const bool grid = f.grid_columns.has_value();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Stops before this line even if it would fit; the lines already placed form the first
    // fragment.
    if (i > 0 && lines_forced_apart(f, lines[i - 1], line)) break;
    const FlexLineSizes sizes = layout_flex_row_line(f, line, aw, Pt::UNBOUNDED);
    const std::optional<Pt> track = line_track_height(f, i);
    // A definite track replaces the content height, so content taller than its track does not make
    // the line too tall here.
    const Pt height = track ? *track : sizes.cross_size;
    if (debug)
      debug_line("flex row split line=" + std::to_string(i) + " items=" + debug_counts(line) +
                 " height=" + height.debug_string() + " remaining=" + remaining.debug_string());
    // Tried before the height test, because the item's first row may fit while its whole span does
    // not; taking the row as placed would then cut through the span.
    if (grid && *f.grid_columns == 1 && line.size() == 1) {
      if (SplitPair pair = divide_spanning_item(f, aw, line[0], i, remaining)) return pair;
    }
    if (height <= remaining) {
      remaining = nonneg_pt(remaining - height);
      if (i + 1 < lines.size()) remaining = nonneg_pt(remaining - gap);
      if (!line.empty()) {
        // consumed counts items and placed_lines counts lines: the first is where the items are
        // cut, the second where the row tracks are cut. A line without items still uses up a
        // track, so placed_lines moves on for it as well.
        consumed = line.back() + 1;
        placed = true;
      }
      placed_lines = i + 1;
      continue;
    }
    RowOutcome outcome;
    // A row of several items in a definite track matches none of these branches; its outcome stays
    // a plain refusal and it moves to the rest as a whole.
    if (grid && remaining > Pt() && line.size() >= 2 && !track) {
      outcome = divide_grid_row(f, aw, line, i, sizes, widths, remaining, debug);
    } else if (!grid && i == 0 && remaining > Pt() && line.size() >= 2) {
      // A first flex line of several items divides as a row without wrap
      // does; a later one moves to the next page first.
      std::vector<FlexItem> a, b;
      if (divide_line_items(f, line, sizes, aw, remaining, a, b)) {
        // The line divided here is the first, so only the items behind it have to be added, and
        // they all go to the rest.
        b = copy_range(f, line.back() + 1, f.items.size(), std::move(b));
        return boxed(FlexFlowable::with_items(f, std::move(a), true), FlexFlowable::with_items(f, std::move(b), false));
      }
    } else if (line.size() == 1 && remaining > Pt()) {
      outcome = divide_single_item(f, aw, line, i, sizes, widths, remaining, debug);
    }
    // The move is written out because a member of a local is not moved on return by itself, and
    // the pair owns its boxes.
    if (!outcome.cut) return std::move(outcome.pair);
    break;
  }
  // Nothing is cut when not one line was placed, for the first fragment would be empty, nor when
  // the lines placed cover all the items.
  if (!placed || consumed >= f.items.size()) return std::nullopt;
  FlexFlowable first = FlexFlowable::with_items(f, copy_range(f, 0, consumed), true);
  FlexFlowable rest = FlexFlowable::with_items(f, copy_range(f, consumed, f.items.size()), false);
  give_widths(first, widths);
  give_widths(rest, widths);
  // The tracks are dealt out with the lines. With 5 tracks, an offset of 1 and 2 lines placed, the
  // first fragment gets tracks 1 and 2 and the rest gets 3 and 4.
  if (!f.row_tracks.empty()) {
    first.row_tracks.clear();
    for (size_t k = 0; k < placed_lines; ++k) {
      const GridTrack* t = line_track(f, k);
      first.row_tracks.push_back(t ? *t : auto_track());
    }
    rest.row_tracks = tracks_from(f, sat_add(f.row_track_offset, placed_lines));
    // The old offset is already worked into both lists; leaving it set would skip tracks a second
    // time.
    first.row_track_offset = rest.row_track_offset = 0;
    first.reset_memo();
    rest.reset_memo();
  }
  return boxed(std::move(first), std::move(rest));
}

// ---------------------------------------------------------------- draw

struct Margins {
  // None when the child reports no margins at all. Within a set, a side without a value is an auto
  // margin, which is what the count and the shares of free space below look for.
  std::optional<MarginSet> set;
  // Cross-axis sides fixed (not auto); a child without margins counts fixed.
  bool top_fixed() const { return !set || set->top.has_value(); }
  bool bottom_fixed() const { return !set || set->bottom.has_value(); }
  bool left_fixed() const { return !set || set->left.has_value(); }
  bool right_fixed() const { return !set || set->right.has_value(); }
};

uint8_t item_alignment(const FlexFlowable& f, const FlexItem& item) {
  return item.align_self == 255 ? f.align_items : item.align_self;
}

bool flex_item_resized(std::span<const FlexItem> items, size_t i, Pt measured_width, Pt inner, Pt aw) {
  const FlexItem& item = items[i];
  // With the default shrink of 1 an item counts as resized; the comparison of widths below is
  // reached only by items with both factors at 0 and no usable basis.
  if ((item.basis && !is_keyword(*item.basis)) || item.grow > 0 || item.shrink > 0) return true;
  Pt margins;
  if (auto m = item.child->margins(aw)) margins = m->right.value_or(Pt()) + m->left.value_or(Pt());
  // The measured width includes the margins while `inner` does not, so they are taken off before
  // comparing. Auto sides count as 0.
  return measured_width - margins != inner;
}

Pt flex_item_baseline(const FlexFlowable& f, size_t i, Size measured, Pt outer, Pt inner, Pt aw, bool last) {
  const Flowable& child = *f.items[i].child;
  // The baseline has to be asked for at the width the item will be drawn at, since another width
  // may break its text differently and move the last line.
  const Pt at = flex_item_resized(f.items, i, measured.width, inner, aw) ? outer : inner;
  const std::optional<Pt> b = last ? child.last_baseline(at) : child.first_baseline(at);
  if (b) return *b;
  Pt bottom;
  if (auto m = child.margins(aw)) bottom = m->bottom.value_or(Pt());
  // Without a baseline of its own, an item uses its bottom edge above the margin: measured 40 high
  // with a bottom margin of 6, it answers 34.
  return nonneg_pt(measured.height - bottom);
}

// Where a row line's items sit across the line: offset, stretch and the
// extent used for mirroring, per position in the line.
struct CrossSlot {
  Pt offset;
  bool stretched = false;
  Pt extent;
};
std::vector<CrossSlot> row_cross_slots(const FlexFlowable& f, std::span<const size_t> line,
                                       std::span<const Pt> outer, std::span<const Pt> inner,
                                       std::span<const Size> sizes, std::span<const Margins> margins, Pt space,
                                       Pt aw) {
  // Works in two passes, because no baseline item can be placed before the greatest ascent and
  // descent of the line are known.
  std::vector<CrossSlot> slots(line.size());
  Pt ascent, descent;
  std::vector<std::optional<Pt>> baseline(line.size());
  for (size_t k = 0; k < line.size(); ++k) {
    const uint8_t a = item_alignment(f, f.items[line[k]]);
    // 4 aligns first baselines and 5 last baselines. An item with an auto margin above or below
    // stays out of both groups, and the second pass places it through flex_align_offset.
    if ((a != 4 && a != 5) || !margins[k].top_fixed() || !margins[k].bottom_fixed()) continue;
    const Pt b = flex_item_baseline(f, line[k], sizes[k], outer[k], inner[k], aw, a == 5);
    baseline[k] = b;
    if (a == 4) ascent = std::max(ascent, b);
    else descent = std::max(descent, nonneg_pt(sizes[k].height - b));
  }
  for (size_t k = 0; k < line.size(); ++k) {
    const FlexItem& item = f.items[line[k]];
    const uint8_t a = item_alignment(f, item);
    CrossSlot& s = slots[k];
    s.extent = sizes[k].height;
    if (baseline[k]) {
      // Baselines at 12 and 20 give an ascent of 20 and offsets of 8 and 0. For last baselines in
      // a space of 100, heights 30 and 40 with baselines at 25 and 30 give a descent of 10 and
      // offsets of 65 and 60, so both baselines lie at 90.
      s.offset = a == 4 ? nonneg_pt(ascent - *baseline[k]) : nonneg_pt((space - descent) - *baseline[k]);
      continue;
    }
    auto [offset, stretch] =
        flex_align_offset(space, sizes[k].height, margins[k].top_fixed(), margins[k].bottom_fixed(), a);
    s.offset = offset;
    s.stretched = stretch;
    // A stretched item of auto height takes up the whole space, so mirroring has to use that
    // height and not the measured one; otherwise a reversed line would shift it.
    if (stretch && item.child->has_auto_height()) s.extent = space;
  }
  return slots;
}

// Main-axis auto margins of a line: their count and the share each takes.
struct AutoMargins {
  size_t count = 0;
  Pt share;
};
AutoMargins count_auto_margins(std::span<const Margins> margins, bool rows, Pt free) {
  AutoMargins out;
  for (const Margins& m : margins) {
    if (!m.set) continue;
    // A side without a value adds 1, so an item with two auto sides takes two shares.
    if (rows) out.count += !m.set->left + !m.set->right;
    else out.count += !m.set->top + !m.set->bottom;
  }
  // 60 of free space over three auto sides gives 20 each. A line that overflows gives shares of 0,
  // but its count stays above 0, and callers then still leave justify_content aside.
  if (out.count > 0) out.share = div_count(nonneg_pt(free), out.count);
  return out;
}
// Leading and trailing auto-margin shares of one item.
std::pair<Pt, Pt> auto_shares(const Margins& m, bool rows, bool reversed, Pt share) {
  // The cursor runs along the main axis and mirror flips the result afterwards. On a reversed axis
  // the side met first is therefore the right or the bottom one, and the two are swapped here.
  if (!m.set) return {};
  bool lead, trail;
  if (rows) {
    lead = reversed ? !m.set->right : !m.set->left;
    trail = reversed ? !m.set->left : !m.set->right;
  } else {
    lead = reversed ? !m.set->bottom : !m.set->top;
    trail = reversed ? !m.set->top : !m.set->bottom;
  }
  return {lead ? share : Pt(), trail ? share : Pt()};
}

// Turns an offset from the start edge into one from the far edge. From 10 with an extent of 200,
// an offset of 30 and a size of 50 give 40 unmirrored and 10 + 200 - 30 - 50 = 130 mirrored.
Pt mirror(Pt start, Pt extent, Pt p, Pt size, bool on) { return on ? start + extent - p - size : start + p; }

std::vector<Margins> margins_of(const FlexFlowable& f, std::span<const size_t> line, Pt aw) {
  std::vector<Margins> out(line.size());
  for (size_t k = 0; k < line.size(); ++k) out[k].set = f.items[line[k]].child->margins(aw);
  return out;
}

void place_single_row(const FlexFlowable& f, const FlexSingleRow& row, Pt x, Pt y, Pt aw, Pt hgap,
                      std::vector<FlexPaintEntry>& out) {
  // Positions in this list are used for the line and the values they hold for f.items, so the two
  // must not be mixed. Items out of flow get no slot, no gap and no share of the free space, and
  // are placed at the end.
  std::vector<size_t> in_flow;
  for (size_t i = 0; i < f.items.size(); ++i)
    if (!f.items[i].child->is_out_of_flow()) in_flow.push_back(i);
  Pt used;
  for (const Pt w : row.outer_widths) used += w;
  used += times_pt(hgap, in_flow.empty() ? 0 : in_flow.size() - 1);
  // Can be negative when the items overflow. It is passed on as it is, since some alignments let
  // the overflow out on both sides.
  const Pt free = aw - used;
  std::vector<Pt> outer, inner;
  std::vector<Size> sizes;
  for (size_t i : in_flow) {
    outer.push_back(row.outer_widths[i]);
    inner.push_back(row.inner_widths[i]);
    sizes.push_back(row.sizes[i]);
  }
  const auto margins = margins_of(f, in_flow, aw);
  const AutoMargins autos = count_auto_margins(margins, true, free);
  FlexJustification just;
  // Auto margins take the free space first, and justify_content then has no say.
  if (autos.count == 0) {
    float grow = 0;
    for (size_t i : in_flow) grow += f.items[i].grow;
    // Values from 4 up distribute space between items; they are dropped when an item of the line
    // can grow, while the plain alignments still apply.
    const bool spaced = f.justify_content >= 4;
    if (!spaced || grow == 0) just = justify_flex_line(f.justify_content, in_flow.size(), free);
  }
  const auto slots = row_cross_slots(f, in_flow, outer, inner, sizes, margins, row.height, aw);
  Pt cursor = just.start;
  for (size_t k = 0; k < in_flow.size(); ++k) {
    const size_t i = in_flow[k];
    const auto [lead, trail] = auto_shares(margins[k], true, f.main_reverse, autos.share);
    cursor += lead;
    FlexPaintEntry e;
    e.index = i;
    e.x = mirror(x, aw, cursor, outer[k], f.main_reverse);
    e.y = mirror(y, row.height, slots[k].offset, slots[k].extent, f.cross_reverse);
    e.resized = flex_item_resized(f.items, i, sizes[k].width, inner[k], aw);
    e.width = e.resized ? outer[k] : inner[k];
    e.height = row.height;
    e.stretched = slots[k].stretched;
    out.push_back(e);
    cursor += outer[k];
    cursor += trail;
    if (k + 1 < in_flow.size()) cursor += hgap + just.spacing;
  }
  // Each item out of flow is placed as if it were alone in the container, by justify_content along
  // the row and by its alignment across it.
  for (size_t i = 0; i < f.items.size(); ++i) {
    const Flowable& child = *f.items[i].child;
    if (!child.is_out_of_flow()) continue;
    const Size size = child.absolute_size(aw, row.height).value_or(Size{});
    const Pt room = aw - size.width;
    Pt main;
    // With a width of 100 and a box of 140, the room is -40: value 2 gives -20, overhanging both
    // sides, while 3, 5 and 6 stop at 0. Values 0 and 4 leave the box at the start.
    switch (f.justify_content) {
      case 1: main = nonneg_pt(room); break;
      case 2: main = half(room); break;
      case 3:
      case 5:
      case 6: main = nonneg_pt(half(room)); break;
      default: break;
    }
    const auto m = child.margins(aw);
    const bool top_fixed = !m || m->top.has_value(), bottom_fixed = !m || m->bottom.has_value();
    const Pt cross =
        flex_align_offset(row.height, size.height, top_fixed, bottom_fixed, item_alignment(f, f.items[i])).first;
    FlexPaintEntry e;
    e.index = i;
    e.x = mirror(x, aw, main, size.width, f.main_reverse);
    e.y = mirror(y, row.height, cross, size.height, f.cross_reverse);
    e.width = size.width;
    e.height = size.height;
    // The entry keeps `resized` and `stretched` at false, so the box is drawn at its own size.
    // Coming after the items in flow has no effect on what covers what, as paint_entries sorts.
    out.push_back(e);
  }
}

void place_rows(const FlexFlowable& f, const FlexRows& rows, Pt x, Pt y, Pt aw, Pt hgap, Pt vgap,
                std::vector<FlexPaintEntry>& out) {
  const size_t n_lines = rows.lines.size();
  if (parallel::split_debug_enabled()) {
    std::vector<Pt> heights;
    for (const auto& l : rows.lines) heights.push_back(l.cross_size);
    debug_line("flex row draw items=" + std::to_string(f.items.size()) + " lines=" + std::to_string(n_lines) +
               " container=" + rows.height.debug_string() + " heights=" + debug_pts(heights));
  }
  Pt total;
  for (const auto& l : rows.lines) total += nonneg_pt(l.cross_size);
  total += times_pt(vgap, n_lines ? n_lines - 1 : 0);
  const Pt free = nonneg_pt(rows.height - total);
  Pt offset, spacing;
  // With 60 free and three lines, 4 puts 30 between lines, 5 puts 20 between them and 10 at each
  // end, and 6 puts 15 in all four places. Value 4 needs two lines to have a space between; the
  // default of 3 adds nothing here and the lines keep the heights of the layout.
  switch (f.align_content) {
    case 1: offset = free; break;
    case 2: offset = half(free); break;
    case 4:
      if (n_lines >= 2) spacing = div_count(free, n_lines - 1);
      break;
    case 5:
      spacing = div_count(free, n_lines);
      offset = half(spacing);
      break;
    case 6:
      spacing = offset = div_count(free, n_lines + 1);
      break;
    default: break;
  }
  const bool grid = f.grid_columns.has_value();
  const bool snap = grid && all_rows_auto(f);
  // Two reversals of the cross axis cancel each other out.
  const bool flip = f.cross_reverse != f.wrap_reverse;
  Pt top = y + offset;
  for (const auto& line : rows.lines) {
    Pt line_top = top, extent = line.cross_size;
    if (snap) {
      // Both edges are snapped and the height is taken between them, so rows that touch still
      // touch afterwards. A top of 10.4 and a height of 20.3 give edges at 10.5 and 30.75, so an
      // extent of 20.25.
      line_top = snap_edge(top);
      extent = nonneg_pt(snap_edge(top + line.cross_size) - line_top);
    }
    Pt used;
    for (const Pt w : line.outer_widths) used += w;
    used += times_pt(hgap, line.items.empty() ? 0 : line.items.size() - 1);
    const Pt free_main = aw - used;
    const auto margins = margins_of(f, line.items, aw);
    AutoMargins autos;
    // In a grid the auto margins work inside the cell, through flex_align_offset below, so they
    // take no share of the line's free space.
    if (!grid) autos = count_auto_margins(margins, true, free_main);
    const FlexJustification just =
        autos.count == 0 ? justify_flex_line(f.justify_content, line.items.size(), free_main) : FlexJustification{};
    const auto slots = row_cross_slots(f, line.items, line.outer_widths, line.inner_widths, line.sizes, margins,
                                       extent, aw);
    Pt cursor = just.start;
    for (size_t k = 0; k < line.items.size(); ++k) {
      const size_t i = line.items[k];
      const FlexItem& item = f.items[i];
      const auto [lead, trail] = autos.count ? auto_shares(margins[k], true, f.main_reverse, autos.share)
                                             : std::pair<Pt, Pt>{};
      cursor += lead;
      FlexPaintEntry e;
      e.index = i;
      // Measured from the container's top, so that one distance serves both directions: in a
      // height of 200, a distance of 30 and an extent of 50 put a flipped item at y + 120.
      const Pt distance = (line_top - y) + slots[k].offset;
      e.y = flip ? y + rows.height - distance - slots[k].extent : y + distance;
      Pt cell_offset;
      bool fills = false;
      if (grid) {
        const uint8_t j = item.justify_self == 255 ? f.justify_items : item.justify_self;
        auto [o, st] = flex_align_offset(line.outer_widths[k], line.sizes[k].width, margins[k].left_fixed(),
                                         margins[k].right_fixed(), j);
        cell_offset = o;
        fills = st;
      }
      // The cell is mirrored as a whole first and the offset inside it is added after, so
      // justify_self keeps its direction in a reversed row.
      e.x = mirror(x, aw, cursor, line.outer_widths[k], f.main_reverse) + cell_offset;
      // A grid item is resized when it stretches and is already at least as wide as its column; a
      // narrower one is drawn at its inner width.
      e.resized = grid ? fills && line.sizes[k].width >= line.outer_widths[k]
                       : flex_item_resized(f.items, i, line.sizes[k].width, line.inner_widths[k], aw);
      e.width = e.resized && item.child->grid_column_span() < 2 ? line.outer_widths[k] : line.inner_widths[k];
      e.height = extent;
      e.stretched = slots[k].stretched;
      out.push_back(e);
      cursor += line.outer_widths[k];
      cursor += trail;
      if (k + 1 < line.items.size()) cursor += hgap + just.spacing;
    }
    // Moves on by the height before snapping, so the rounding of one row does not add up over the
    // rows below.
    top = top + line.cross_size + vgap + spacing;
  }
}

// The items of one column line placed in a cross space `width` from `x`.
void place_column(const FlexFlowable& f, std::span<const size_t> items, std::span<const Size> sizes, Pt x, Pt y,
                  Pt width, Pt height, Pt vgap, bool grow_blocks_spacing, bool mirror_cross, Pt aw_for_margins,
                  std::vector<FlexPaintEntry>& out) {
  // Serves the single column as well as every line of a wrapping one; `sizes` runs parallel to
  // `items`. The entries keep `resized` and `stretched` at false, so paint_entries sends them to
  // draw_in_column.
  Pt used;
  for (const Size& s : sizes) used += s.height;
  used += times_pt(vgap, items.empty() ? 0 : items.size() - 1);
  const Pt free = height - used;
  const auto margins = margins_of(f, items, aw_for_margins);
  const AutoMargins autos = count_auto_margins(margins, false, free);
  FlexJustification just;
  if (autos.count == 0) {
    float grow = 0;
    for (size_t i : items) grow += f.items[i].grow;
    // place_columns passes true, so there an item that can grow switches off the distributing
    // values from 4 up. A single column passes false and applies them regardless.
    if (!(grow_blocks_spacing && f.justify_content >= 4 && grow != 0))
      just = justify_flex_line(f.justify_content, items.size(), free);
  }
  Pt cursor = just.start;
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t i = items[k];
    const auto [lead, trail] = auto_shares(margins[k], false, f.main_reverse, autos.share);
    cursor += lead;
    auto [offset, stretch] = flex_align_offset(width, sizes[k].width, margins[k].left_fixed(),
                                               margins[k].right_fixed(), item_alignment(f, f.items[i]));
    FlexPaintEntry e;
    e.index = i;
    e.width = stretch ? width : sizes[k].width;
    e.height = sizes[k].height;
    e.y = mirror(y, height, cursor, sizes[k].height, f.main_reverse);
    // Uses e.width, so the width has to be settled before; a stretched item is as wide as the
    // space and mirroring leaves it in place.
    e.x = mirror(x, width, offset, e.width, mirror_cross);
    out.push_back(e);
    cursor += sizes[k].height;
    cursor += trail;
    if (k + 1 < items.size()) cursor += vgap + just.spacing;
  }
}

void place_columns(const FlexFlowable& f, const FlexColumns& cols, Pt x, Pt y, Pt aw, Pt hgap, Pt vgap,
                   std::vector<FlexPaintEntry>& out) {
  const size_t n = cols.lines.size();
  Pt total;
  for (const auto& l : cols.lines) total += l.cross_size;
  total += times_pt(hgap, n ? n - 1 : 0);
  const Pt free = nonneg_pt(aw - total);
  Pt offset, spacing, stretch_share;
  bool stretch = false;
  switch (f.align_content) {
    case 1: offset = free; break;
    case 2: offset = half(free); break;
    case 3:
      stretch = n > 0;
      stretch_share = div_count(free, n);
      break;
    case 4:
      if (n >= 2) spacing = div_count(free, n - 1);
      break;
    case 5:
      spacing = div_count(free, n);
      offset = half(spacing);
      break;
    case 6: spacing = offset = div_count(free, n + 1); break;
    default: break;
  }
  const bool flip = f.cross_reverse != f.wrap_reverse;
  Pt left = x + offset;
  for (size_t c = 0; c < n; ++c) {
    const auto& line = cols.lines[c];
    Pt width = line.cross_size;
    // The last column takes what the rounded shares leave over, so the columns fill the width
    // exactly: 10 free over three columns, with shares of 3.333, gives the last one 3.334.
    if (stretch) width += c + 1 < n ? stretch_share : free - times_pt(stretch_share, n - 1);
    // The column as a whole is mirrored here and the items within it by the same flag in
    // place_column, so both follow the reversed cross axis.
    const Pt column_x = flip ? x + aw - (left - x) - width : left;
    place_column(f, line.items, line.sizes, column_x, y, width, cols.height, vgap, true, flip, aw, out);
    left = left + width + hgap + spacing;
  }
}

}  // namespace

// ---------------------------------------------------------------- record

FlexFlowable::FlexFlowable(const FlexFlowable& o)
    : Flowable(o),
      column(o.column),
      main_reverse(o.main_reverse),
      cross_reverse(o.cross_reverse),
      flex_wrap(o.flex_wrap),
      wrap_reverse(o.wrap_reverse),
      vertical_gap(o.vertical_gap),
      horizontal_gap(o.horizontal_gap),
      justify_content(o.justify_content),
      align_items(o.align_items),
      align_content(o.align_content),
      justify_items(o.justify_items),
      inline_level(o.inline_level),
      definite_height(o.definite_height),
      draw_with_definite_layout(o.draw_with_definite_layout),
      grid_columns(o.grid_columns),
      column_tracks(o.column_tracks),
      row_tracks(o.row_tracks),
      row_track_offset(o.row_track_offset),
      column_widths(o.column_widths),
      em_base(o.em_base),
      rem_base(o.rem_base),
      break_hints_value(o.break_hints_value),
      layout_memo(o.layout_memo) {
  // Copies the items by hand because they own their children. The initialiser list above names
  // every other member, so a new setting has to be added there and in with_items, or copies would
  // silently take its default.
  items.reserve(o.items.size());
  for (const FlexItem& item : o.items) items.push_back(copy_item(item));
}

FlexFlowable FlexFlowable::with_items(const FlexFlowable& source, std::vector<FlexItem> new_items, bool first) {
  // Starts from a default container and copies the settings one by one, leaving out the memo: a
  // memo shared with the source could answer with the layout of the source's items.
  FlexFlowable out;
  out.column = source.column;
  out.main_reverse = source.main_reverse;
  out.cross_reverse = source.cross_reverse;
  out.flex_wrap = source.flex_wrap;
  out.wrap_reverse = source.wrap_reverse;
  out.vertical_gap = source.vertical_gap;
  out.horizontal_gap = source.horizontal_gap;
  out.justify_content = source.justify_content;
  out.align_items = source.align_items;
  out.align_content = source.align_content;
  out.justify_items = source.justify_items;
  out.inline_level = source.inline_level;
  out.definite_height = source.definite_height;
  out.draw_with_definite_layout = source.draw_with_definite_layout;
  out.grid_columns = source.grid_columns;
  out.column_tracks = source.column_tracks;
  out.row_tracks = source.row_tracks;
  out.row_track_offset = source.row_track_offset;
  out.column_widths = source.column_widths;
  out.em_base = source.em_base;
  out.rem_base = source.rem_base;
  out.break_hints_value = source.break_hints_value;
  out.break_hints_value.break_before = BreakBetween::Auto;
  if (first) out.break_hints_value.break_after = BreakBetween::Auto;
  out.items = std::move(new_items);
  return out;
}

FlowableBox FlexFlowable::clone_detached() const {
  auto copy = std::make_unique<FlexFlowable>(*this);
  // The copy constructor shares the memo, so it is replaced afterwards; the two containers then no
  // longer overwrite each other's remembered layout.
  copy->reset_memo();
  return copy;
}

std::shared_ptr<const FlexLayout> flex_layout_memo(const FlexFlowable& flex, Pt available_width,
                                                   Pt available_height) {
  // The keys are whole milli-points, so equal sizes compare exactly.
  const int64_t kw = available_width.to_milli(), kh = available_height.to_milli();
  FlexLayoutMemo& memo = *flex.layout_memo;
  {
    std::lock_guard lock(memo.mutex);
    if (memo.layout && memo.layout->key_width == kw && memo.layout->key_height == kh) return memo.layout;
  }
  // Runs without the lock, so other threads can still look up meanwhile. Two of them may lay out
  // the same size at once; the later store stays in the memo, and each caller keeps a valid result
  // through its own pointer.
  auto layout = std::make_shared<const FlexLayout>(
      layout_flex_lines(flex, available_width, available_height, flex.definite_height));
  {
    std::lock_guard lock(memo.mutex);
    memo.layout = layout;
    // The count belonged to the layout just replaced, and is dropped under the same lock so that
    // no reader sees it beside the new one. The grid widths carry their own key and stay.
    memo.forced_breaks.reset();
  }
  return layout;
}

// ---------------------------------------------------------------- wrap

Size FlexFlowable::wrap(Pt available_width, Pt available_height) const {
  const LayoutInstant start = layout_timing_start();
  // Without items the width is 0 too, while a container with items answers the full available
  // width.
  if (items.empty()) {
    record_layout_timing("layout.flex.wrap", start);
    return {Pt(), Pt()};
  }
  const std::shared_ptr<const FlexLayout> layout = flex_layout_memo(*this, available_width, available_height);
  Pt height = layout->height();
  std::optional<uint64_t> cached;
  {
    std::lock_guard lock(layout_memo->mutex);
    // Another thread may have stored a different layout since the lookup. Comparing the pointers
    // makes sure the count belongs to the layout used here; the store further down makes the same
    // check.
    if (layout_memo->layout == layout) cached = layout_memo->forced_breaks;
  }
  uint64_t forced = cached.value_or(0);
  if (!cached) {
    // Breaks are counted between lines in a wrapping row and between items in a plain column. The
    // other two shapes count none.
    if (!column && flex_wrap) {
      const auto lines = break_flex_lines(*this, available_width, Pt::UNBOUNDED);
      for (size_t i = 1; i < lines.size(); ++i) forced += lines_forced_apart(*this, lines[i - 1], lines[i]);
    } else if (column && !flex_wrap) {
      const FlexItem* previous = nullptr;
      for (const FlexItem& item : items) {
        // Skipped without becoming `previous`, so the break hints are compared between neighbours
        // in flow.
        if (item.child->is_out_of_flow()) continue;
        // A break after one item and a break before the next meet at the same place and count
        // once.
        if (previous && (forced_after(*previous) || forced_before(item))) ++forced;
        previous = &item;
      }
    }
    std::lock_guard lock(layout_memo->mutex);
    if (layout_memo->layout == layout) layout_memo->forced_breaks = forced;
  }
  // Each forced break adds the height of a page, so the answer exceeds the room and shows that the
  // content does not fit in one piece: a height of 120 with two breaks and 700 available gives
  // 1520. The least page is 1 pt, so a break still counts when no height is left; under an
  // unbounded height 792 pt is used.
  if (forced > 0) {
    const Pt page = available_height < Pt::UNBOUNDED ? std::max(available_height, Pt::from_points(1))
                                                  : Pt::from_points(792);
    height = height + times_pt(page, forced);
  }
  if (layout_trace_context()) {
    std::vector<std::pair<std::string_view, uint64_t>> counts{{"items", items.size()}};
    if (layout->line_count) counts.emplace_back("lines", *layout->line_count);
    record_layout_counts("layout.flex.counts", counts);
  }
  record_layout_timing("layout.flex.wrap", start);
  return {available_width, height};
}

// ---------------------------------------------------------------- widths

std::optional<Pt> FlexFlowable::content_width(Pt available_width, uint8_t mode) const {
  if (items.empty()) return Pt();
  Pt sum, widest;
  for (size_t i = 0; i < items.size(); ++i) {
    std::optional<Pt> v;
    // A basis that resolves takes precedence over the content; one that fixes no size falls back
    // to the child.
    if (items[i].basis) v = resolve_flex_basis(*this, i, *items[i].basis, available_width);
    if (!v) {
      v = mode == 0 ? items[i].child->min_content_width(available_width)
                    : items[i].child->max_content_width(available_width);
      // One child without an intrinsic width leaves the sum and the widest unknown, so the
      // container answers none as well.
      if (!v) return std::nullopt;
    }
    sum += *v;
    widest = std::max(widest, *v);
  }
  if (column) return widest;
  if (mode == 1 || !flex_wrap) {
    const int32_t gaps = static_cast<int32_t>(std::min<size_t>(items.size() - 1, INT32_MAX));
    return sum + times_pt(resolve_gap(*this, available_width), static_cast<size_t>(gaps));
  }
  return widest;
}

// ---------------------------------------------------------------- split

SplitPair FlexFlowable::split(Pt available_width, Pt available_height) const {
  // The cut is passed as a function of the height, so that the helper can ask for it with room
  // left for the notes, and not just at the full height.
  return split_beside_footnotes(*this, available_width, available_height,
                                [&](Pt h) { return split_items(available_width, h); }, true);
}

std::vector<FootnoteRequest> FlexFlowable::footnotes() const {
  std::vector<FootnoteRequest> out;
  for (const FlexItem& item : items)
    for (FootnoteRequest& r : item.child->footnotes()) out.push_back(std::move(r));
  return out;
}

SplitPair FlexFlowable::split_items(Pt available_width, Pt available_height) const {
  // The split functions below can rely on a height above 0 when they start.
  if (available_height <= Pt()) return std::nullopt;
  if (column) return split_column(*this, available_width, available_height);
  if (!flex_wrap) return split_single_row(*this, available_width, available_height);
  return split_lines(*this, available_width, available_height);
}

TrySplitResult FlexFlowable::try_split(Pt available_width, Pt available_height) const {
  TrySplitResult out;
  out.parts = split(available_width, available_height);
  out.fits = true;
  return out;
}

SplitPair split_flex_rows(const FlexFlowable& f, Pt aw, std::span<const size_t> line, size_t i,
                          std::span<const Pt> column_widths, std::vector<FlowableBox> first_parts,
                          std::vector<FlowableBox> second_parts, Pt remaining) {
  // The parts must match the line one to one, because they are moved into its items by position.
  if (line.empty() || first_parts.size() != line.size() || second_parts.size() != line.size() ||
      remaining <= Pt() || line.back() + 1 > f.items.size())
    return std::nullopt;
  for (size_t k = 0; k < line.size(); ++k)
    if (line[k] != line[0] + k) return std::nullopt;
  std::vector<FlexItem> first_items = copy_range(f, 0, line[0]);
  std::vector<FlexItem> rest_items;
  for (size_t k = 0; k < line.size(); ++k) {
    first_items.push_back(item_with(f.items[line[k]], std::move(first_parts[k])));
    rest_items.push_back(item_with(f.items[line[k]], std::move(second_parts[k])));
  }
  rest_items = copy_range(f, line.back() + 1, f.items.size(), std::move(rest_items));
  FlexFlowable first = first_row_fragment(f, std::move(first_items), i, remaining);
  FlexFlowable rest = FlexFlowable::with_items(f, std::move(rest_items), false);
  rest.row_tracks.clear();
  // The cut row goes on in an auto track, since its remaining height is that of whatever content
  // is left over.
  rest.row_tracks.push_back(auto_track());
  // Skips the tracks up to and including row i: with an offset of 1 and i = 2, the cut row used
  // track 3 and the rest continues with track 4.
  const uint64_t from = sat_add(sat_add(i, f.row_track_offset), 1);
  for (GridTrack& t : tracks_from(f, from)) rest.row_tracks.push_back(std::move(t));
  // Widths are pinned only when there is one for every column; otherwise the fragments keep what
  // they took from the source.
  if (f.grid_columns && *f.grid_columns == column_widths.size()) {
    first.column_widths = std::vector<Pt>(column_widths.begin(), column_widths.end());
    rest.column_widths = first.column_widths;
  }
  // Both lists now start at the fragment's own first row. The memos are reset after the last
  // change of settings and before the debug output below, which lays both fragments out.
  first.row_track_offset = rest.row_track_offset = 0;
  first.reset_memo();
  rest.reset_memo();
  if (parallel::split_debug_enabled()) {
    const Size a = first.wrap(aw, Pt::UNBOUNDED), b = rest.wrap(aw, Pt::UNBOUNDED);
    debug_line("flex grid-row fragments first=" + debug_size(a) + " second=" + debug_size(b) +
               " first_tracks=" + std::to_string(first.row_tracks.size()) +
               " second_tracks=" + std::to_string(rest.row_tracks.size()) + " columns=" + debug_pts(column_widths));
  }
  return boxed(std::move(first), std::move(rest));
}

SplitPair split_grid_row_fragments(const FlexFlowable& f, Pt aw, size_t m, size_t i, uint64_t s, FlowableBox p1,
                                   FlowableBox p2, Pt remaining, Pt overflow) {
  if (remaining <= Pt() || overflow <= Pt() || m >= f.items.size()) return std::nullopt;
  const FlexItem& item = f.items[m];
  // A stretched item of auto height has to fill its whole span, which its two parts may not do by
  // themselves. With 100 and 70 of room and parts 60 and 50 high, d is 60, and both parts are
  // replaced by what clone_dyn gives for it. An auto margin above or below rules out stretching,
  // so such an item is left alone.
  if (s > 1 && item_alignment(f, item) == 3 && item.child->clone_box()->has_auto_height()) {
    const auto margins = item.child->margins(aw);
    if (!margins || (margins->top && margins->bottom)) {
      const Pt h1 = p1->wrap(aw, remaining).height, h2 = p2->wrap(aw, overflow).height;
      const Pt d = (remaining + overflow) - (h1 + h2);
      if (d > Pt()) {
        p1 = p1->clone_dyn(d);
        p2 = p2->clone_dyn(d);
      }
    }
  }
  std::vector<FlexItem> first_items = copy_range(f, 0, m);
  first_items.push_back(item_with(item, std::move(p1)));
  std::vector<FlexItem> rest_items;
  rest_items.push_back(item_with(item, std::move(p2)));
  // Resumes after the whole span, so the spacers that stood for its further rows are dropped along
  // with the tracks they used. The bound keeps a long span from reaching past the items.
  rest_items = copy_range(f, static_cast<size_t>(std::min<uint64_t>(sat_add(m, s), f.items.size())), f.items.size(),
                          std::move(rest_items));
  FlexFlowable first = first_row_fragment(f, std::move(first_items), i, remaining);
  FlexFlowable rest = FlexFlowable::with_items(f, std::move(rest_items), false);
  rest.row_tracks.clear();
  // The rest of the span becomes one fixed row, and the tracks after the span follow: with an
  // offset of 0, i = 1 and s = 3, that is from track 4.
  rest.row_tracks.push_back(fixed_track(overflow));
  for (GridTrack& t : tracks_from(f, sat_add(sat_add(f.row_track_offset, i), s))) rest.row_tracks.push_back(std::move(t));
  first.row_track_offset = rest.row_track_offset = 0;
  first.reset_memo();
  rest.reset_memo();
  return boxed(std::move(first), std::move(rest));
}

// ---------------------------------------------------------------- draw

std::vector<FlexPaintEntry> FlexFlowable::placement(Pt x, Pt y, Pt width, Pt height) const {
  std::vector<FlexPaintEntry> entries;
  if (items.empty()) return entries;
  // A definite layout asked for by the draw alone goes round the memo: its key holds just the
  // width and height, so storing this layout would hand it to a later wrap that expects the other
  // one.
  const std::shared_ptr<const FlexLayout> shared =
      grid_columns && !definite_height && draw_with_definite_layout
          ? std::make_shared<const FlexLayout>(layout_flex_lines(*this, width, height, true))
          : flex_layout_memo(*this, width, height);
  const FlexLayout& layout = *shared;
  const Pt hgap = resolve_gap(*this, width);
  const Pt vgap = resolve_vertical_gap(*this, height);
  entries.reserve(items.size());
  // The shape held by the layout picks the placement, and the column and wrap flags are not asked
  // again.
  if (const auto* row = std::get_if<FlexSingleRow>(&layout.shape)) {
    place_single_row(*this, *row, x, y, width, hgap, entries);
  } else if (const auto* rows = std::get_if<FlexRows>(&layout.shape)) {
    place_rows(*this, *rows, x, y, width, hgap, vgap, entries);
  } else if (const auto* col = std::get_if<FlexSingleColumn>(&layout.shape)) {
    std::vector<size_t> all(items.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    place_column(*this, all, col->sizes, x, y, width, col->height, vgap, false, cross_reverse, width, entries);
  } else if (const auto* cols = std::get_if<FlexColumns>(&layout.shape)) {
    place_columns(*this, *cols, x, y, width, hgap, vgap, entries);
  }
  return entries;
}

void FlexFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  const LayoutInstant start = layout_timing_start();
  if (!items.empty()) paint_entries(canvas, width, placement(x, y, width, height));
  record_layout_timing("layout.flex.draw", start);
}

void sort_flex_paint_entries(const FlexFlowable& flex, std::vector<FlexPaintEntry>& entries) {
  sort_paint_order(
      entries, [&](const FlexPaintEntry& e) { return flex.items[e.index].z_index; },
      [&](const FlexPaintEntry& e) { return flex.items[e.index].child->is_positioned(); },
      [](const FlexPaintEntry& e) { return e.index; });
}

void FlexFlowable::paint_entries(Canvas& canvas, Pt available_width, std::vector<FlexPaintEntry> entries) const {
  sort_flex_paint_entries(*this, entries);
  const bool grid = grid_columns.has_value();
  const bool rows_auto = grid && all_rows_auto(*this);
  for (const FlexPaintEntry& e : entries) {
    const Flowable* current = items[e.index].child.get();
    // Owns the latest substitute for the child while `current` points at it or at the original. It
    // lives for one turn of the loop, so it outlasts the draw at the end.
    FlowableBox replaced;
    auto replace = [&](FlowableBox next) {
      // Null means the child needs no substitute and stays as it is. Assigning frees the previous
      // substitute, which is fine because `next` has already been made from it.
      if (!next) return;
      replaced = std::move(next);
      current = replaced.get();
    };
    if (grid && definite_height) {
      // The substitutions build on each other, as every later one is asked of the current
      // substitute. A definite height comes first and rules out the version for auto rows, which
      // is also skipped when the column widths are frozen.
      replace(current->clone_for_definite_grid_height());
    } else if (grid && !column_widths && rows_auto) {
      replace(current->clone_for_auto_grid_rows());
    }
    if (rows_auto) replace(current->with_vertical_pixel_snap());
    const bool centred_inline = !column && inline_level && (justify_content == 2 || justify_content == 3);
    if (centred_inline || (grid && e.resized && current->grid_column_span() == 1))
      replace(current->with_horizontal_pixel_snap());
    // A resized item goes first because draw_with_basis also takes the stretch flag, so both can
    // apply to it. A grid passes the item's own width in the place where a flex container passes
    // its available width.
    if (e.resized) {
      current->draw_with_basis(canvas, e.x, e.y, e.width, grid ? e.width : available_width, e.height, e.stretched);
    } else if (column) {
      current->draw_in_column(canvas, e.x, e.y, e.width, e.height);
    } else if (e.stretched) {
      current->draw_stretched(canvas, e.x, e.y, e.width, e.height);
    } else {
      current->draw(canvas, e.x, e.y, e.width, e.height);
    }
  }
}

}  // namespace miraloten::layout
