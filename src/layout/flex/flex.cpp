/*
 * Sizes the items of flex containers, and of grids held as flex containers with a column count,
 * and works out the container height. layout_flex_lines picks a shape (wrapped columns, single
 * column, wrapped rows or single row), splits the items into lines and hands each line to
 * layout_flex_row_line or layout_flex_column_line. Those take a starting size per item, grow or
 * shrink it, pass the result through clamp_line_sizes and measure the children at the final size.
 * Size vectors are indexed by position in the line, while flex.items is indexed by item, and
 * line[k] links the two. The state shared between calls is the memo of grid column widths, kept
 * under its mutex.
 */
#include "layout/flex/flex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace miraloten::layout {
namespace {

using css::LengthKind;

// Floor for sums of grow factors, so that a share is never divided by zero or by a vanishing sum.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

// A float amount of points as a whole number of milli-points; 0 when it is
// not finite.
Pt to_pt(float points) { return std::isfinite(points) ? Pt::from_f32(points) : Pt(); }

bool is_keyword_basis(const css::LengthValue& v) {
  // These kinds carry no length to resolve. The column code then starts from the wrapped height
  // instead of the basis.
  const LengthKind k = v.kind();
  return k == LengthKind::Auto || k == LengthKind::Inherit || k == LengthKind::Initial;
}

// Whole CSS pixels (0.75 pt), halves away from zero, never negative.
Pt snap_to_css_px(Pt v) {
  // Works in whole milli-points, 750 to a pixel: 1000 gives 1375 / 750 = 1, so 750, while 1125
  // gives 1500 / 750 = 2, so 1500. A negative value is rounded first and then raised to 0.
  const int64_t m = v.to_milli();
  const int64_t snapped = m >= 0 ? (m + 375) / 750 * 750 : -((-m + 375) / 750 * 750);
  return nonneg_pt(Pt::from_milli(snapped));
}

// The grid keeps items in columns whose track has a fixed length as they are.
bool in_fixed_column(const FlexFlowable& flex, size_t item) {
  if (!flex.grid_columns || flex.column_tracks.empty()) return false;
  // A column count of 0 is treated as 1, which keeps the modulo below defined.
  const uint64_t columns = std::max<uint64_t>(*flex.grid_columns, 1);
  const uint64_t col = item % columns;
  return col < flex.column_tracks.size() && flex.column_tracks[col].max.kind == css::TrackBreadthKind::Length;
}

}  // namespace

// Moves the basis and child out of each compiled entry, keeping their order. The item index later
// decides the grid column, so the order matters.
FlexFlowable FlexFlowable::make(std::vector<CompiledFlexItem> compiled, bool column, uint8_t justify_content,
                                uint8_t align_items, uint8_t align_content, const css::LengthValue& gap, bool wrap,
                                Pt em_base, Pt rem_base) {
  FlexFlowable flex;
  flex.items.reserve(compiled.size());
  // NaN needs its own test because std::max(NaN, 0) returns NaN. After this, grow and shrink are
  // zero or more, though they can still be infinite, which is why shares go through to_pt.
  auto factor = [](float f) { return std::isnan(f) ? 0.0f : std::max(f, 0.0f); };
  for (auto& c : compiled) {
    FlexItem item;
    item.basis = std::move(c.basis);
    item.child = std::move(c.child);
    item.grow = factor(c.grow);
    item.shrink = factor(c.shrink);
    item.align_self = c.align;
    flex.items.push_back(std::move(item));
  }
  flex.column = column;
  flex.justify_content = justify_content;
  flex.align_items = align_items;
  flex.align_content = align_content;
  // One gap value serves both axes. It is resolved later, against the width for columns and the
  // height for rows.
  flex.vertical_gap = flex.horizontal_gap = gap;
  flex.flex_wrap = wrap;
  flex.em_base = em_base;
  flex.rem_base = rem_base;
  return flex;
}

// An empty result tells the caller to size the item some other way: from its intrinsic or wrapped
// width, or, when breaking lines, as zero for a growing item. It comes from the keyword kinds and
// from a child that cannot give the content width asked for.
std::optional<Pt> resolve_flex_basis(const FlexFlowable& flex, size_t item, const css::LengthValue& basis,
                                     Pt available_width) {
  const Flowable& child = *flex.items[item].child;
  switch (basis.kind()) {
    case LengthKind::Auto:
    case LengthKind::Inherit:
    case LengthKind::Initial: return std::nullopt;
    case LengthKind::Content:
    case LengthKind::MaxContent: {
      auto v = child.max_content_width(available_width);
      if (!v) return std::nullopt;
      return snap_to_css_px(*v);
    }
    case LengthKind::MinContent: {
      auto v = child.min_content_width(available_width);
      if (!v) return std::nullopt;
      return snap_to_css_px(*v);
    }
    case LengthKind::FitContent: {
      auto mn = child.min_content_width(available_width);
      auto mx = child.max_content_width(available_width);
      if (!mn || !mx) return std::nullopt;
      // The available width, held between the min and max content widths. With 50 and 200, an
      // available 120 gives 120, 30 gives 50 and 300 gives 200.
      return nonneg_pt(std::min(*mx, std::max(*mn, available_width)));
    }
    default: {
      const Pt h = css::resolve_length(basis, available_width, flex.em_base, flex.rem_base);
      // The child's own width limits apply first, then its horizontal extras act as a floor, so
      // the result can exceed the child's maximum when the extras are wider.
      return nonneg_pt(std::max(child.clamp_width(nonneg_pt(h), available_width), child.horizontal_extras(available_width)));
    }
  }
}

// Subtracts the left and right margins, an unset margin counting as zero. Margins are resolved
// against the container's available width, not the item's. An outer width of 100 with margins 10
// and 15 leaves 75, and margins wider than the item leave 0.
Pt inner_width(std::span<const FlexItem> items, size_t item, Pt outer_width, Pt available_width) {
  Pt sum;
  if (auto m = items[item].child->margins(available_width)) sum = m->right.value_or(Pt()) + m->left.value_or(Pt());
  return nonneg_pt(outer_width - sum);
}

Pt resolve_vertical_gap(const FlexFlowable& flex, Pt available_height) {
  const css::LengthValue& gap = flex.vertical_gap;
  // A percentage has no meaning against an unbounded height. A plain percentage gap becomes 0, and
  // a calc gap loses its percentage part but keeps the rest, edited on a copy so that the
  // container's own gap stays as it was.
  if (available_height >= Pt::UNBOUNDED) {
    if (gap.kind() == LengthKind::Percent) return Pt();
    if (gap.kind() == LengthKind::Calc && gap.calc_length().percent != 0) {
      css::CalcLength c = gap.calc_length();
      c.percent = 0;
      return nonneg_pt(css::resolve_length(css::LengthValue::calc(c), available_height, flex.em_base, flex.rem_base));
    }
  }
  return nonneg_pt(css::resolve_length(gap, available_height, flex.em_base, flex.rem_base));
}

// Holds sizes within each child's limits while steering their sum back to target. Sizes are
// clamped first, then the difference is moved in passes among items that still have room. Sizes
// 150 and 150 with grow 1 and a maximum of 120 on the first become 120 and 150. The missing 30
// then goes to the second, giving 120 and 180.
void clamp_line_sizes(const FlexFlowable& flex, std::span<const size_t> line, std::vector<Pt>& sizes, Pt target,
                      Pt available_width, Pt available_height, bool column) {
  const size_t n = line.size();
  std::vector<Pt> min(n);
  std::vector<std::optional<Pt>> max(n);
  std::vector<bool> fixed(n, false);
  for (size_t k = 0; k < n; ++k) {
    const Flowable& child = *flex.items[line[k]].child;
    auto lo = column ? child.outer_min_height(available_width, available_height)
                     : child.outer_min_content_width(available_width);
    min[k] = lo && *lo > Pt() ? *lo : Pt();
    auto hi = column ? child.outer_max_height(available_width, available_height)
                     : child.outer_max_content_width(available_width);
    // The maximum is raised to the minimum, so the minimum wins when the two conflict.
    if (hi) max[k] = std::max(*hi, min[k]);
    fixed[k] = !column && in_fixed_column(flex, line[k]);
    // Items in fixed-length columns skip the clamp and take no part in the passes below, but their
    // sizes still count in the sum.
    if (fixed[k]) continue;
    sizes[k] = std::max(sizes[k], min[k]);
    if (max[k]) sizes[k] = std::min(sizes[k], *max[k]);
  }
  // Several passes are needed because an item that reaches its limit leaves part of its share
  // unplaced for the others. The bound grows with the line length and guarantees an end.
  for (size_t pass = 0; pass < 3 * n + 3; ++pass) {
    Pt sum;
    for (Pt s : sizes) sum += s;
    const Pt diff = target - sum;
    // A difference of one milli-point is taken as rounding and left alone.
    if (std::llabs(diff.to_milli()) < 2) return;
    int64_t moved = 0;
    if (diff > Pt()) {
      std::vector<size_t> takers;
      float g = 0;
      for (size_t k = 0; k < n; ++k) {
        const FlexItem& it = flex.items[line[k]];
        if (fixed[k] || it.grow <= 0 || (max[k] && sizes[k] >= *max[k])) continue;
        takers.push_back(k);
        g += it.grow;
      }
      if (takers.empty() || g <= 0) return;
      const float divisor = std::max(g, kEpsilon);
      Pt given;
      for (size_t i = 0; i < takers.size(); ++i) {
        const size_t k = takers[i];
        // The last taker receives whatever is left, so converting float shares to milli-points
        // loses nothing.
        Pt amount = i + 1 < takers.size() ? to_pt(flex.items[line[k]].grow / divisor * diff.to_f32()) : diff - given;
        // Counts the share before the cap. What a capped item cannot take is therefore not pushed
        // onto the last taker in this pass, but shows up as the next pass's difference.
        given += amount;
        if (max[k]) amount = std::min(amount, *max[k] - sizes[k]);
        amount = nonneg_pt(amount);
        sizes[k] += amount;
        moved += amount.to_milli();
      }
    } else {
      std::vector<size_t> givers;
      float t = 0;
      for (size_t k = 0; k < n; ++k) {
        const FlexItem& it = flex.items[line[k]];
        if (fixed[k] || it.shrink <= 0 || sizes[k] <= min[k]) continue;
        givers.push_back(k);
        // Shrinking is weighted by size times shrink factor, so larger items give up more. For
        // sizes 200 and 100 with equal factors and 30 to remove, the first gives 200 / 300 * 30 =
        // 20 and the second 10.
        t += sizes[k].to_f32() * it.shrink;
      }
      if (givers.empty() || t <= 0) return;
      const Pt a = -diff;
      Pt taken;
      for (size_t i = 0; i < givers.size(); ++i) {
        const size_t k = givers[i];
        // The size read here is still the one summed into t, because an item is reduced only at
        // its own turn.
        Pt amount = i + 1 < givers.size()
                        ? to_pt(sizes[k].to_f32() * flex.items[line[k]].shrink / t * a.to_f32())
                        : a - taken;
        taken += amount;
        amount = nonneg_pt(std::min(amount, sizes[k] - min[k]));
        sizes[k] -= amount;
        moved += amount.to_milli();
      }
    }
    // Nothing could move, so another pass would compute the same thing.
    if (moved == 0) return;
  }
}

namespace {

// Takes the index into flex.items, not the position in a line. Items fill columns in order, and a
// missing or zero column count acts as one column.
uint64_t grid_column_of(const FlexFlowable& flex, size_t item) {
  return item % std::max<uint64_t>(flex.grid_columns.value_or(1), 1);
}

// Null when the track list is shorter than the column count. The pointer refers into
// flex.column_tracks and lasts no longer than that vector's contents.
const GridTrack* column_track(const FlexFlowable& flex, size_t item) {
  const uint64_t c = grid_column_of(flex, item);
  return c < flex.column_tracks.size() ? &flex.column_tracks[c] : nullptr;
}

// A grid item's basis: from a fit-content column, else from its own basis
// (no pixel snapping).
std::optional<Pt> grid_basis(const FlexFlowable& flex, size_t index, Pt w) {
  const FlexItem& item = flex.items[index];
  const Flowable& child = *item.child;
  // For a fit-content track the width is the max content width, capped by the track's limit, with
  // the cap never below the child's minimum. With limit 100 and minimum 40, a max content of 150
  // gives 100 and one of 70 gives 70. If the limit is 20, 150 gives 40. A child without a max
  // content width falls through to its own basis.
  if (const GridTrack* track = column_track(flex, index); track && track->max.kind == css::TrackBreadthKind::FitContent) {
    std::optional<Pt> lower = child.outer_min_content_width(w);
    if (!lower) lower = child.horizontal_extras(w);
    if (auto mx = child.max_content_width(w)) {
      const Pt limit = css::resolve_length(track->max.length, w, flex.em_base, flex.rem_base);
      return std::min(*mx, std::max({limit, *lower, Pt()}));
    }
  }
  if (!item.basis) return std::nullopt;
  switch (item.basis->kind()) {
    case LengthKind::Auto:
    case LengthKind::Inherit:
    case LengthKind::Initial: return std::nullopt;
    case LengthKind::Content:
    case LengthKind::MaxContent: return child.max_content_width(w);
    case LengthKind::MinContent: return child.min_content_width(w);
    case LengthKind::FitContent: {
      auto mn = child.min_content_width(w), mx = child.max_content_width(w);
      if (!mn || !mx) return std::nullopt;
      return std::min(*mx, std::max(*mn, w));
    }
    // Unlike resolve_flex_basis, a plain length is not clamped to the child's width limits or its
    // extras here.
    default: return nonneg_pt(css::resolve_length(*item.basis, w, flex.em_base, flex.rem_base));
  }
}

// Flexible grid items share the free width like fr tracks, items whose share
// would fall below their base keeping the base.
void distribute_fr(const FlexFlowable& flex, std::span<const size_t> line, const std::vector<size_t>& flexible,
                   FlexLineSizes& out, Pt available, Pt) {
  Pt fixed, bases;
  std::vector<bool> is_flexible(line.size(), false);
  for (size_t k : flexible) is_flexible[k] = true;
  for (size_t k = 0; k < line.size(); ++k) {
    if (is_flexible[k]) bases += out.outer_widths[k];
    else fixed += out.outer_widths[k];
  }
  Pt space = nonneg_pt(available - fixed);
  // The bases already fill the space, so the widths stay at their bases and may overflow.
  if (bases >= space) return;
  std::vector<size_t> remaining = flexible;
  // An item whose share is below its base is settled at that base and its width leaves the pool,
  // which lowers the other shares and can settle more items. With space 300, equal grow and bases
  // 180, 50 and 65, the share is 100 and settles 180. The next share is 60 and settles 65. The
  // last item gets 55. Every further round has fewer items, so the loop ends.
  while (!remaining.empty()) {
    float g = 0;
    for (size_t k : remaining) g += flex.items[line[k]].grow;
    if (g <= kEpsilon) break;
    std::vector<size_t> keep, violators;
    for (size_t k : remaining) {
      const float share = flex.items[line[k]].grow / g * space.to_f32();
      const Pt base = out.outer_widths[k];
      // A share that is not finite cannot be compared, so an item with a positive base keeps it.
      const bool violates = std::isfinite(share) ? Pt::from_f32(share) < base : base > Pt();
      (violates ? violators : keep).push_back(k);
    }
    if (violators.empty()) break;
    for (size_t k : violators) space = nonneg_pt(space - out.outer_widths[k]);
    remaining = std::move(keep);
  }
  if (!remaining.empty()) {
    float g = 0;
    for (size_t k : remaining) g += flex.items[line[k]].grow;
    const float divisor = g > kEpsilon ? g : kEpsilon;
    Pt given;
    for (size_t i = 0; i < remaining.size(); ++i) {
      const size_t k = remaining[i];
      const Pt share = i + 1 < remaining.size() ? to_pt(flex.items[line[k]].grow / divisor * space.to_f32())
                                                : space - given;
      // The base is applied once more, since the loop can also stop on a tiny grow sum before the
      // shares were checked.
      const Pt width = std::max(share, out.outer_widths[k]);
      out.outer_widths[k] = width;
      given += width;
    }
  }
  for (size_t k : flexible) out.inner_widths[k] = out.outer_widths[k];
}

// A spanning item's inner width: its columns and the gaps between them,
// shared out per column.
Pt spanned_inner(const std::vector<Pt>& widths, uint64_t c, uint64_t s, Pt gap) {
  int64_t sum = 0;
  for (uint64_t j = c; j < c + s; ++j) sum += widths[j].to_milli();
  sum += gap.to_milli() * static_cast<int64_t>(s - 1);
  const int64_t d = static_cast<int64_t>(s);
  return Pt::from_milli(sum >= 0 ? (sum + d / 2) / d : -((-sum + d / 2) / d));
}

// Column widths from fixed and automatic tracks and spanning items, when the
// spanning items give any: the same for every line of the grid.
std::optional<std::vector<Pt>> spanned_grid_columns(const FlexFlowable& flex, Pt w, Pt gap) {
  const uint64_t n = flex.grid_columns.value_or(0);
  if (n > 0 && flex.column_tracks.size() >= n) {
    const Pt space = nonneg_pt(w - times_pt(gap, n - 1));
    std::vector<Pt> widths(n);
    std::vector<bool> automatic(n, false);
    bool usable = true;
    for (uint64_t c = 0; c < n && usable; ++c) {
      const GridTrack& t = flex.column_tracks[c];
      if (t.max.kind == css::TrackBreadthKind::Length) {
        widths[c] = nonneg_pt(css::resolve_length(t.max.length, w, flex.em_base, flex.rem_base));
      } else if (t.min.kind == css::TrackBreadthKind::Auto && t.max.kind == css::TrackBreadthKind::Auto) {
        automatic[c] = true;
      } else {
        usable = false;
      }
    }
    if (usable) {
      bool answered = false;
      for (size_t i = 0; i < flex.items.size(); ++i) {
        const Flowable& child = *flex.items[i].child;
        const uint64_t s = child.grid_column_span(), c = grid_column_of(flex, i);
        // Single-column items wait for the second loop, and a span running past the last column is
        // ignored.
        if (s < 2 || c + s > n) continue;
        bool all_auto = true;
        for (uint64_t j = c; j < c + s; ++j) all_auto = all_auto && automatic[j];
        if (!all_auto) continue;
        if (auto v = child.spanning_max_content_width(space, space)) {
          // The child's answer goes entirely to the last column it spans. An answer of 90 for
          // columns 0 and 1 raises column 1 to at least 90 and leaves column 0 alone.
          widths[c + s - 1] = std::max({widths[c + s - 1], *v, Pt()});
          answered = true;
        }
      }
      if (answered) {
        // Runs only once a spanning item has answered. Single-column items can then widen their
        // automatic column but not narrow it.
        for (size_t i = 0; i < flex.items.size(); ++i) {
          const Flowable& child = *flex.items[i].child;
          const uint64_t c = grid_column_of(flex, i);
          if (child.grid_column_span() != 1 || !automatic[c]) continue;
          if (auto v = child.max_content_width(space)) widths[c] = std::max(widths[c], nonneg_pt(*v));
        }
        Pt sum;
        for (Pt v : widths) sum += v;
        const Pt leftover = nonneg_pt(space - sum);
        std::vector<uint64_t> autos;
        for (uint64_t c = 0; c < n; ++c)
          if (automatic[c]) autos.push_back(c);
        // Spare width is split evenly over the automatic columns, the last taking the remainder:
        // 100 milli-points over three become 33, 33 and 34. Columns wider than the space together
        // are not shrunk.
        if (leftover > Pt() && !autos.empty()) {
          const int64_t total = leftover.to_milli(), k = static_cast<int64_t>(autos.size());
          int64_t given = 0;
          for (size_t i = 0; i < autos.size(); ++i) {
            const int64_t share = i + 1 < autos.size() ? (total + k / 2) / k : total - given;
            given += share;
            widths[autos[i]] += Pt::from_milli(share);
          }
        }
        return widths;
      }
    }
  }
  return std::nullopt;
}

// The same, worked out once per width of the container.
std::optional<std::vector<Pt>> grid_columns_at(const FlexFlowable& flex, Pt w, Pt gap) {
  FlexLayoutMemo& memo = *flex.layout_memo;
  const int64_t key = w.to_milli();
  {
    std::lock_guard lock(memo.mutex);
    if (memo.grid_widths_key == key) return memo.grid_widths;
  }
  // Computed without the lock, so children are not measured while it is held. Two threads may both
  // do the work, and the later one stores its result.
  std::optional<std::vector<Pt>> widths = spanned_grid_columns(flex, w, gap);
  std::lock_guard lock(memo.mutex);
  memo.grid_widths_key = key;
  memo.grid_widths = widths;
  return widths;
}

// Column widths from fixed and automatic tracks and spanning items, then
// frozen column widths, over the items of a grid line.
void size_grid_columns(const FlexFlowable& flex, std::span<const size_t> line, FlexLineSizes& out, Pt w) {
  const uint64_t n = flex.grid_columns.value_or(0);
  const Pt gap = nonneg_pt(css::resolve_length(flex.horizontal_gap, w, flex.em_base, flex.rem_base));
  // Writes the column widths over whatever the line had. An item spanning several columns keeps
  // its first column's width as outer width and gets the per-column average as inner width.
  auto place = [&](const std::vector<Pt>& widths) {
    for (size_t k = 0; k < line.size(); ++k) {
      const uint64_t c = grid_column_of(flex, line[k]);
      if (c >= widths.size()) continue;
      const uint64_t s = flex.items[line[k]].child->grid_column_span();
      out.outer_widths[k] = widths[c];
      out.inner_widths[k] = s >= 2 && c + s <= n ? spanned_inner(widths, c, s, gap) : widths[c];
    }
  };
  if (const std::optional<std::vector<Pt>> widths = grid_columns_at(flex, w, gap)) place(*widths);
  // Placed last so that frozen widths override the computed ones. A list whose length differs from
  // the column count is ignored.
  if (flex.column_widths && flex.column_widths->size() == n) place(*flex.column_widths);
}

}  // namespace

// Works in a fixed order: starting widths, then growing or shrinking, then the children's limits,
// then grid columns, and measuring last. A later step may replace an earlier width, so moving one
// changes the result.
FlexLineSizes layout_flex_row_line(const FlexFlowable& flex, std::span<const size_t> line, Pt available_width,
                                   Pt available_height) {
  const Pt w = available_width, h = available_height;
  const size_t n = line.size();
  const bool grid = flex.grid_columns.has_value();
  FlexLineSizes out;
  out.outer_widths.resize(n);
  out.inner_widths.resize(n);
  // Keeps a measurement made along the way so that a child is not laid out twice. Any step that
  // changes an item's width has to reset its entry, or the final size would belong to the old
  // width.
  std::vector<std::optional<Size>> measured(n);
  std::vector<size_t> flexible;
  float total_grow = 0;
  Pt used;
  for (size_t k = 0; k < n; ++k) {
    const size_t index = line[k];
    const FlexItem& item = flex.items[index];
    const Flowable& child = *item.child;
    const std::optional<Pt> basis = grid ? grid_basis(flex, index, w)
                                         : item.basis ? resolve_flex_basis(flex, index, *item.basis, w) : std::nullopt;
    if (item.grow <= 0) {
      if (basis) {
        out.outer_widths[k] = *basis;
        out.inner_widths[k] = grid ? *basis : inner_width(flex.items, index, *basis, w);
        measured[k] = child.wrap_with_basis(*basis, grid ? *basis : w, h);
        used += *basis;
      } else {
        Pt preferred = child.intrinsic_width().value_or(Pt());
        if (!child.intrinsic_width()) preferred = child.wrap(w, h).width;
        // The inner std::max keeps the upper bound at zero or more, since std::clamp needs ordered
        // bounds.
        preferred = std::clamp(preferred, Pt(), std::max(w, Pt()));
        measured[k] = child.wrap(preferred, h);
        out.outer_widths[k] = out.inner_widths[k] = preferred;
        used += preferred;
      }
    } else {
      Pt base;
      // Without a basis, a growing grid item starts from zero, and other growing items start from
      // their intrinsic or wrapped width.
      if (basis) {
        base = nonneg_pt(*basis);
      } else if (!grid) {
        auto intrinsic = child.intrinsic_width();
        base = nonneg_pt(intrinsic ? *intrinsic : child.wrap(w, h).width);
      }
      if (grid && child.grid_column_span() == 1) {
        // An automatic track minimum means the column must hold the child's min content width, so
        // the base is raised to it. Spanning items are left out.
        if (const GridTrack* track = column_track(flex, index); track && track->min.kind == css::TrackBreadthKind::Auto) {
          std::optional<Pt> m = child.outer_min_content_width(w);
          if (!m) m = child.min_content_width(w);
          if (m) base = std::max(base, nonneg_pt(*m));
        }
      }
      out.outer_widths[k] = base;
      out.inner_widths[k] = grid ? base : inner_width(flex.items, index, base, w);
      used += base;
      flexible.push_back(k);
      total_grow += item.grow;
    }
  }

  const Pt gap = nonneg_pt(css::resolve_length(flex.horizontal_gap, w, flex.em_base, flex.rem_base));
  const Pt available = nonneg_pt(w - times_pt(gap, n > 0 ? n - 1 : 0));
  // A grid line with growing items goes through distribute_fr whether or not the bases fit, so it
  // never reaches the shrinking branch.
  if (grid && !flexible.empty()) {
    distribute_fr(flex, line, flexible, out, available, w);
    for (size_t k : flexible) measured[k].reset();
  } else if (available >= used) {
    if (!flexible.empty()) {
      const float free = (available - used).to_f32();
      // A grow sum below 1 hands out only that fraction of the free width: a single item with grow
      // 0.5 and 100 free gains 50.
      const float divisor = std::max(total_grow, 1.0f);
      for (size_t k : flexible) {
        float share = total_grow > 0 ? flex.items[line[k]].grow / divisor * free : 0.0f;
        const Pt grown = nonneg_pt(to_pt(share));
        out.outer_widths[k] += grown;
        out.inner_widths[k] = inner_width(flex.items, line[k], out.outer_widths[k], w);
        measured[k].reset();
      }
    }
  } else {
    float s = 0, t = 0;
    for (size_t k = 0; k < n; ++k) {
      const float shrink = flex.items[line[k]].shrink;
      s += shrink;
      t += out.outer_widths[k].to_f32() * shrink;
    }
    if (s > 0 && t > 0) {
      // A shrink sum below 1 likewise removes only part of the excess: two items with 0.25 each
      // and an excess of 100 remove 50 in total, and the line still overflows.
      const Pt r = to_pt((used - available).to_f32() * std::min(s, 1.0f));
      std::vector<size_t> shrinkable;
      for (size_t k = 0; k < n; ++k) {
        if (flex.items[line[k]].shrink > 0 && out.outer_widths[k] > Pt()) shrinkable.push_back(k);
      }
      Pt taken;
      for (size_t i = 0; i < shrinkable.size(); ++i) {
        const size_t k = shrinkable[i];
        Pt& outer = out.outer_widths[k];
        Pt amount = i + 1 < shrinkable.size()
                        ? to_pt(outer.to_f32() * flex.items[line[k]].shrink / t * r.to_f32())
                        : r - taken;
        amount = std::clamp(amount, Pt(), std::max(outer, Pt()));
        // Counts the clamped amount, so the last item is asked for everything the earlier ones did
        // not give, up to its own width.
        taken += amount;
        outer = nonneg_pt(outer - amount);
        out.inner_widths[k] = inner_width(flex.items, line[k], outer, w);
        measured[k].reset();
      }
    }
  }

  // The target is the line's current total, not the available width. Clamping therefore moves
  // width between items but does not fill or shrink the line anew.
  const std::vector<Pt> before = out.outer_widths;
  Pt target;
  for (Pt v : before) target += v;
  clamp_line_sizes(flex, line, out.outer_widths, target, w, h, false);
  for (size_t k = 0; k < n; ++k) {
    if (out.outer_widths[k] == before[k]) continue;
    out.inner_widths[k] = grid ? out.outer_widths[k] : inner_width(flex.items, line[k], out.outer_widths[k], w);
    measured[k].reset();
  }
  // Comes after the clamp, so column widths win over the items' own limits and keep the columns
  // equal from line to line.
  if (grid) size_grid_columns(flex, line, out, w);

  out.sizes.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const Flowable& child = *flex.items[line[k]].child;
    if (grid) {
      // A spanning item is wrapped at its per-column average, other grid items at the column
      // width. Grid items are measured afresh here, whatever was kept in measured.
      const Pt at = child.grid_column_span() >= 2 ? out.inner_widths[k] : out.outer_widths[k];
      const Size size = child.wrap(at, h);
      out.sizes.push_back(size);
      out.cross_size = std::max(out.cross_size, size.height);
      continue;
    }
    const Size size = measured[k] ? *measured[k] : child.wrap_with_basis(out.outer_widths[k], w, h);
    out.sizes.push_back(size);
    out.cross_size = std::max(out.cross_size, size.height);
  }
  return out;
}

// Sizes one column of items along the height. Growing and shrinking need a definite height. With a
// zero or unbounded one, items keep their basis or wrapped height, subject to the children's
// limits.
FlexColumnSizes layout_flex_column_line(const FlexFlowable& flex, std::span<const size_t> line, Pt available_width,
                                        Pt available_height) {
  const Pt w = available_width, h = available_height;
  const size_t n = line.size();
  const Pt gap = resolve_vertical_gap(flex, h);
  const bool definite = h > Pt() && h < Pt::UNBOUNDED;
  const Pt free = definite ? nonneg_pt(h - times_pt(gap, n > 0 ? n - 1 : 0)) : Pt();
  std::vector<Pt> heights(n);
  Pt sum;
  for (size_t k = 0; k < n; ++k) {
    const FlexItem& item = flex.items[line[k]];
    const Size laid = item.child->wrap(w, h);
    Pt height = laid.height;
    // A basis with a length replaces the wrapped height. It is resolved against the available
    // height and held to the child's height limits.
    if (item.basis && !is_keyword_basis(*item.basis)) {
      const Pt b = nonneg_pt(css::resolve_length(*item.basis, h, flex.em_base, flex.rem_base));
      height = item.child->clamp_height(b, w, h);
    }
    heights[k] = nonneg_pt(height);
    sum += heights[k];
  }
  if (definite && sum < free) {
    float g = 0;
    for (size_t index : line) g += flex.items[index].grow;
    if (g > 0) {
      // As in rows, a grow sum below 1 fills only that fraction of the room.
      const float divisor = std::max(g, 1.0f);
      const float room = (free - sum).to_f32();
      for (size_t k = 0; k < n; ++k) heights[k] += to_pt(flex.items[line[k]].grow / divisor * room);
    }
  } else if (definite && sum > free) {
    float s = 0, t = 0;
    for (size_t k = 0; k < n; ++k) {
      s += flex.items[line[k]].shrink;
      t += heights[k].to_f32() * flex.items[line[k]].shrink;
    }
    if (s > 0 && t > 0) {
      const Pt r = to_pt((sum - free).to_f32() * std::min(s, 1.0f));
      std::vector<size_t> shrinkable;
      for (size_t k = 0; k < n; ++k) {
        if (flex.items[line[k]].shrink > 0 && heights[k] > Pt()) shrinkable.push_back(k);
      }
      Pt taken;
      for (size_t i = 0; i < shrinkable.size(); ++i) {
        const size_t k = shrinkable[i];
        Pt amount = i + 1 < shrinkable.size()
                        ? to_pt(heights[k].to_f32() * flex.items[line[k]].shrink / t * r.to_f32())
                        : r - taken;
        amount = std::clamp(amount, Pt(), heights[k]);
        taken += amount;
        heights[k] = nonneg_pt(heights[k] - amount);
      }
    }
  }
  if (n > 0) {
    Pt target;
    for (Pt v : heights) target += v;
    clamp_line_sizes(flex, line, heights, target, w, h, true);
  }
  FlexColumnSizes out;
  out.sizes.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    // Children are wrapped again because their height may have changed. The reported height is the
    // one assigned here, not the one the child returns, while the width comes from the child and
    // decides the cross size.
    const Size laid = flex.items[line[k]].child->wrap(w, heights[k]);
    out.sizes.push_back(Size{laid.width, heights[k]});
    out.cross_size = std::max(out.cross_size, laid.width);
  }
  return out;
}

// --- Lines ---

namespace {

// Whether an item joins the current line: used + gap + extent within limit.
template <class Extent>
std::vector<std::vector<size_t>> greedy_lines(size_t n, Pt gap, Pt limit, Extent extent) {
  std::vector<std::vector<size_t>> lines;
  Pt used;
  for (size_t i = 0; i < n; ++i) {
    const Pt e = extent(i);
    if (!lines.empty() && !lines.back().empty() && used + gap + e <= limit) {
      lines.back().push_back(i);
      used = used + gap + e;
      continue;
    }
    lines.push_back({i});
    used = e;
  }
  return lines;
}

// Rounds to whole pixels like snap_to_css_px but keeps negative values: -375 milli-points become
// -750.
Pt snap_total(Pt v) {
  const int64_t m = v.to_milli();
  return Pt::from_milli(m >= 0 ? (m + 375) / 750 * 750 : -((-m + 375) / 750 * 750));
}

const GridTrack* row_track(const FlexFlowable& flex, size_t line) {
  const uint64_t k = flex.row_track_offset > UINT64_MAX - line ? UINT64_MAX : flex.row_track_offset + line;
  return k < flex.row_tracks.size() ? &flex.row_tracks[k] : nullptr;
}

int64_t key_of(Pt v) { return v.to_milli(); }

}  // namespace

Pt half(Pt v) { return v.mul_div(1, 2); }

// Returns the offset before the first item and the extra space between items. With free 90 and
// three items, case 4 gives 0 and 45, case 5 gives 15 and 30, and case 6 gives 22.5 and 22.5.
// Cases 1 and 2 use the signed value, so an overflowing line shifts backwards, while cases 3 to 6
// treat negative room as zero.
FlexJustification justify_flex_line(uint8_t justify_content, size_t n, Pt free) {
  const Pt room = nonneg_pt(free);
  // The divisor must fit in 32 bits, so larger counts are capped. Callers of div have to rule out
  // a zero count.
  auto div = [](Pt v, size_t k) { return v / static_cast<int32_t>(std::min<size_t>(k, INT32_MAX)); };
  switch (justify_content) {
    case 1: return {free, Pt()};
    case 2: return {half(free), Pt()};
    case 3: return {half(room), Pt()};
    case 4: return n >= 2 ? FlexJustification{Pt(), div(room, n - 1)} : FlexJustification{};
    case 5: {
      if (n == 0) return {};
      const Pt s = div(room, n);
      return {half(s), s};
    }
    case 6: {
      const Pt s = div(room, n + 1);
      return {s, s};
    }
    default: return {};
  }
}

// An end that is not fixed absorbs the spare space, and the alignment matters only when both are
// fixed. With space 100 and size 60, a free start gives 40 and two free ends give 20. The flag is
// true just for alignment 3 with both ends fixed. In that case of two fixed ends the offset can be
// negative when the item is larger than the space.
std::pair<Pt, bool> flex_align_offset(Pt space, Pt size, bool start_fixed, bool end_fixed, uint8_t alignment) {
  const Pt diff = space - size;
  if (start_fixed && end_fixed) {
    switch (alignment) {
      case 1:
      case 5: return {diff, false};
      case 2: return {half(diff), false};
      case 3: return {Pt(), true};
      default: return {Pt(), false};
    }
  }
  if (start_fixed) return {Pt(), false};
  if (end_fixed) return {nonneg_pt(diff), false};
  return {nonneg_pt(half(diff)), false};
}

Pt FlexLayout::height() const {
  // Works for any shape that has a height member, so a new shape needs one too.
  return std::visit([](const auto& s) { return s.height; }, shape);
}

std::vector<std::vector<size_t>> break_flex_lines(const FlexFlowable& flex, Pt available_width, Pt available_height) {
  const size_t n = flex.items.size();
  if (n == 0) return {};
  if (!flex.flex_wrap) {
    std::vector<size_t> all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    return {std::move(all)};
  }
  // Grid lines are cut by item count alone. Widths play no part, and a spanning item takes one
  // place like any other.
  if (flex.grid_columns) {
    const size_t run = static_cast<size_t>(std::max<uint64_t>(*flex.grid_columns, 1));
    std::vector<std::vector<size_t>> lines;
    for (size_t i = 0; i < n; ++i) {
      if (i % run == 0) lines.emplace_back();
      lines.back().push_back(i);
    }
    return lines;
  }
  const Pt w = available_width;
  const Pt gap = nonneg_pt(css::resolve_length(flex.horizontal_gap, w, flex.em_base, flex.rem_base));
  return greedy_lines(n, gap, w, [&](size_t i) {
    const FlexItem& item = flex.items[i];
    if (item.basis) {
      if (auto b = resolve_flex_basis(flex, i, *item.basis, w)) return *b;
    }
    // A growing item without a usable basis counts as zero width, so it adds only its gap when
    // deciding whether the line is full.
    if (item.grow > 0) return Pt();
    auto intrinsic = item.child->intrinsic_width();
    const Pt width = intrinsic ? *intrinsic : item.child->wrap(w, available_height).width;
    // Capped at the container width, so an oversized item fills a line but is not counted as wider
    // than it.
    return std::min(width, w);
  });
}

// The order of the branches matters: a wrapping column without a positive, bounded height has no
// limit to break at and falls through to the single column.
FlexLayout layout_flex_lines(const FlexFlowable& flex, Pt available_width, Pt available_height, bool definite_height) {
  const Pt w = available_width, h = available_height;
  const size_t n = flex.items.size();
  const Pt v = resolve_vertical_gap(flex, h);
  const bool finite = h > Pt() && h < Pt::UNBOUNDED;
  FlexLayout out;
  out.key_width = key_of(w);
  out.key_height = key_of(h);

  if (flex.column && flex.flex_wrap && finite) {
    std::vector<Pt> heights(n);
    for (size_t i = 0; i < n; ++i) {
      const FlexItem& item = flex.items[i];
      if (item.basis && !is_keyword_basis(*item.basis)) {
        const Pt b = nonneg_pt(css::resolve_length(*item.basis, h, flex.em_base, flex.rem_base));
        heights[i] = item.child->clamp_height(b, w, h);
      } else {
        heights[i] = nonneg_pt(item.child->wrap(w, h).height);
      }
    }
    FlexColumns columns;
    // These heights serve only to break the columns. layout_flex_column_line computes its own, and
    // it must run before items is moved into the result.
    for (auto& items : greedy_lines(n, v, h, [&](size_t i) { return heights[i]; })) {
      auto sizes = layout_flex_column_line(flex, items, w, h);
      columns.lines.push_back(FlexColumnLine{std::move(items), std::move(sizes.sizes), sizes.cross_size});
    }
    out.line_count = columns.lines.size();
    columns.height = h;
    out.shape = std::move(columns);
    return out;
  }
  if (flex.column) {
    std::vector<size_t> all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    auto sizes = layout_flex_column_line(flex, all, w, h);
    FlexSingleColumn single;
    if (finite) {
      single.height = h;
    } else {
      // Without a usable height the container is as tall as its items plus the gaps between them.
      for (const Size& s : sizes.sizes) single.height += s.height;
      single.height += times_pt(v, n > 0 ? n - 1 : 0);
    }
    single.sizes = std::move(sizes.sizes);
    out.shape = std::move(single);
    return out;
  }
  if (flex.flex_wrap) {
    FlexRows rows;
    auto lines = break_flex_lines(flex, w, h);
    for (size_t k = 0; k < lines.size(); ++k) {
      auto sizes = layout_flex_row_line(flex, lines[k], w, h);
      Pt cross = sizes.cross_size;
      // A fixed-length row track sets the row height outright, even when the content is taller.
      if (const GridTrack* track = row_track(flex, k); track && flex.grid_columns &&
                                                      track->max.kind == css::TrackBreadthKind::Length) {
        cross = nonneg_pt(css::resolve_length(track->max.length, h, flex.em_base, flex.rem_base));
      }
      rows.lines.push_back(FlexRowLine{std::move(lines[k]), std::move(sizes.outer_widths),
                                       std::move(sizes.inner_widths), std::move(sizes.sizes), cross});
    }
    Pt total;
    for (const auto& line : rows.lines) total += line.cross_size;
    total += times_pt(v, rows.lines.empty() ? 0 : rows.lines.size() - 1);
    const bool grid = flex.grid_columns.has_value();
    // A grid without a definite height takes the height of its rows. It is rounded to whole pixels
    // only when every row track is automatic.
    if (grid && (!definite_height || !finite)) {
      const bool sized_rows = std::any_of(flex.row_tracks.begin(), flex.row_tracks.end(), [](const GridTrack& t) {
        return t.min.kind != css::TrackBreadthKind::Auto || t.max.kind != css::TrackBreadthKind::Auto;
      });
      rows.height = sized_rows ? total : snap_total(total);
    } else if (!grid && !finite) {
      rows.height = total;
    } else {
      rows.height = h;
      // Spare height is shared out only when the rows are shorter than the container. Taller rows
      // stay as they are and the height remains that of the container.
      if (!rows.lines.empty() && total < h) {
        const Pt free = h - total;
        std::vector<std::pair<size_t, float>> fr_lines;
        float weight_sum = 0;
        if (grid) {
          for (size_t k = 0; k < rows.lines.size(); ++k) {
            const GridTrack* track = row_track(flex, k);
            if (track && track->max.kind == css::TrackBreadthKind::Fr && std::isfinite(track->max.fr) &&
                track->max.fr > 0) {
              fr_lines.emplace_back(k, track->max.fr);
              weight_sum += track->max.fr;
            }
          }
        }
        // Flexible rows take the spare height on top of their content height and leave nothing for
        // stretching. With 90 spare and weights 1 and 2, they gain 30 and 60.
        if (weight_sum > 0) {
          Pt given;
          for (size_t i = 0; i < fr_lines.size(); ++i) {
            const Pt share = i + 1 < fr_lines.size() ? to_pt(fr_lines[i].second / weight_sum * free.to_f32())
                                                     : free - given;
            given += share;
            rows.lines[fr_lines[i].first].cross_size += share;
          }
        } else if (flex.align_content == 3) {
          std::vector<size_t> stretched;
          for (size_t k = 0; k < rows.lines.size(); ++k) {
            const GridTrack* track = row_track(flex, k);
            // When a grid has row tracks, rows whose track has a non-automatic maximum keep their
            // height. Rows beyond the track list are still stretched.
            if (grid && !flex.row_tracks.empty() && track && track->max.kind != css::TrackBreadthKind::Auto) continue;
            stretched.push_back(k);
          }
          Pt given;
          for (size_t i = 0; i < stretched.size(); ++i) {
            const Pt share = i + 1 < stretched.size()
                                 ? free / static_cast<int32_t>(std::min<size_t>(stretched.size(), INT32_MAX))
                                 : free - given;
            given += share;
            rows.lines[stretched[i]].cross_size += share;
          }
        }
      }
    }
    out.line_count = rows.lines.size();
    out.shape = std::move(rows);
    return out;
  }

  // One row; out-of-flow children take no room and no gap.
  std::vector<size_t> in_flow;
  for (size_t i = 0; i < n; ++i) {
    if (!flex.items[i].child->is_out_of_flow()) in_flow.push_back(i);
  }
  auto sizes = layout_flex_row_line(flex, in_flow, w, h);
  FlexSingleRow single;
  // The vectors cover all items, so they can be read by item index. Out-of-flow children keep zero
  // entries.
  single.outer_widths.assign(n, Pt());
  single.inner_widths.assign(n, Pt());
  single.sizes.assign(n, Size{});
  Pt tallest;
  for (size_t k = 0; k < in_flow.size(); ++k) {
    single.outer_widths[in_flow[k]] = sizes.outer_widths[k];
    single.inner_widths[in_flow[k]] = sizes.inner_widths[k];
    single.sizes[in_flow[k]] = sizes.sizes[k];
    tallest = std::max(tallest, sizes.sizes[k].height);
  }
  // The container's height is used when it is positive and bounded, even if an item is taller.
  single.height = finite ? h : tallest;
  out.line_count = 1;
  out.shape = std::move(single);
  return out;
}

}  // namespace miraloten::layout
