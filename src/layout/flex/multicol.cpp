/*
 * Lays out a container whose children flow in several columns: it works out the column geometry,
 * puts children in columns, measures the result, cuts it at page ends and draws it with its rules.
 * Measuring and drawing ask balanced_column_split first and fall back to whole children in the
 * columns of assign_columns, so the two must keep the same order of choices to agree. Cuts and
 * balancing both run on fill_from, the one place where break rules are applied. Heights are summed
 * as whole milli-points. Results of searches and splits are kept in split_cache, which copies of a
 * container share and which is read and written under its mutex.
 */
#include "layout/flex/multicol.h"
#include "layout/flex/multicol_sums.h"

#include <algorithm>

#include <cstdio>
#include <string>

#include "css/properties/border_values.h"
#include "layout/core/placement.h"
#include "layout/core/last_resort.h"
#include "layout/core/layout_trace.h"
#include "parallel/parallel.h"

namespace miraloten::layout {
namespace {

Pt milli(int64_t m) { return Pt::from_milli(m); }

// Lists with at least this many shared children are measured from their
// running sums.
constexpr size_t kSharedSums = 64;
// The largest page side PDF readers display (200 in): columns measured
// without a bound whose balanced height could not be less are not balanced.
constexpr int64_t kTallestPageMilli = 14'400'000;

// a / b rounded half away from zero (b > 0).
int64_t div_half_away(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// The nearest multiple of 0.75 pt (one CSS pixel), halves away from zero.
Pt snap_css_px(Pt v) { return milli(div_half_away(v.to_milli(), 750) * 750); }

// Whole children over k columns: a new column starts when the current one is
// nearer the target without the child than with it.
std::vector<uint64_t> proportional(const std::vector<int64_t>& extents, uint64_t k) {
  // Heights 300, 200, 400, 100 over 2 columns give a target of 500. The second child makes the
  // first column exactly 500, the third would make it 900, so it opens column 1 and the result is
  // {0, 0, 1, 1}. proportional_height computes the same columns by bisection, so a change to the
  // rule here has to be made there too.
  const uint64_t n = extents.size();
  std::vector<uint64_t> out(n);
  if (n == 0) return out;
  if (k >= n) {
    for (uint64_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  int64_t total = 0;
  for (int64_t e : extents) total = add_sat(total, e);
  const int64_t kk = static_cast<int64_t>(k);
  // The average column height, rounded half up: 1001 over 2 columns gives 501, 1000 over 3 gives
  // 333.
  const int64_t target = (total / kk) + ((total % kk) * 2 >= kk ? 1 : 0);
  uint64_t c = 0;
  int64_t f = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // A column must hold some height before it can end, and it ends only while at least k - c
    // children, this one included, are left. On equal distances the child stays in the current
    // column, since the comparison below is strict.
    if (c + 1 < k && f > 0 && n - i >= k - c) {
      const int64_t without = f > target ? f - target : target - f;
      const int64_t grown = add_sat(f, extents[i]);
      const int64_t with = grown > target ? grown - target : target - grown;
      if (without < with) {
        ++c;
        f = 0;
      }
    }
    out[i] = c;
    f = add_sat(f, extents[i]);
  }
  return out;
}

// A preset counts only when it has exactly one entry for each child; otherwise the caller assigns
// the columns itself. Entries past the last column are pulled back into it, so {0, 1, 3} over 2
// columns becomes {0, 1, 1}.
std::optional<std::vector<uint64_t>> usable_preset(const MultiColumnFlowable& m, size_t children, uint64_t k) {
  if (!m.preset_columns || m.preset_columns->size() != children) return std::nullopt;
  std::vector<uint64_t> out = *m.preset_columns;
  const uint64_t last = k == 0 ? 0 : k - 1;
  for (auto& c : out) c = std::min(c, last);
  return out;
}

// The fullest column, given each column's total and last fragment: less the
// trailing space of each column's last fragment (kept when all columns are
// even and `keep_even_trailing`), less its bottom margin when
// `margins_truncated`.
template <class List>
int64_t fullest_column(const List& fragments, std::vector<int64_t>& total,
                       const std::vector<std::optional<size_t>>& last, Pt w, bool keep_even_trailing,
                       bool margins_truncated) {
  const size_t k = total.size();
  std::optional<int64_t> first_total;
  bool uneven = false;
  for (size_t c = 0; c < k; ++c) {
    // A column without fragments takes no part in the comparison, so columns can count as even
    // although some are empty.
    if (!last[c]) continue;
    if (!first_total) first_total = total[c];
    else if (total[c] != *first_total) uneven = true;
  }
  // Totals of 500 and 400, where the first ends in 100 of trailing space, give 400 and 400, so the
  // height is 400. Totals of 500 and 500 with `keep_even_trailing` stay at 500 whatever trailing
  // space they end in.
  if (uneven || !keep_even_trailing) {
    for (size_t c = 0; c < k; ++c) {
      if (!last[c]) continue;
      const auto t = fragments[*last[c]]->trailing_break_space(w);
      if (t) total[c] = std::max<int64_t>(total[c] - nonneg_pt(t->second).to_milli(), 0);
    }
  }
  // This comes on top of the trailing space taken off above; a total that would drop below zero
  // stops at zero.
  if (margins_truncated) {
    for (size_t c = 0; c < k; ++c) {
      if (!last[c]) continue;
      const auto margins = fragments[*last[c]]->vertical_margins(w);
      if (margins) total[c] = std::max<int64_t>(total[c] - nonneg_pt(margins->second).to_milli(), 0);
    }
  }
  return total.empty() ? 0 : *std::max_element(total.begin(), total.end());
}

// The height of columns holding these fragments: the fullest column's
// total, less the trailing space of each column's last fragment (kept when
// all columns are even and `keep_even_trailing`), less its bottom margin
// when `margins_truncated`.
template <class List>
int64_t columns_height(const List& fragments, const std::vector<Size>& sizes,
                       const std::vector<uint64_t>& columns, uint64_t k, Pt w, bool keep_even_trailing,
                       bool margins_truncated) {
  const size_t n = std::min({fragments.size(), sizes.size(), columns.size()});
  std::vector<int64_t> total(k, 0);
  std::vector<std::optional<size_t>> last(k);
  for (size_t i = 0; i < n; ++i) {
    // Needs k to be at least 1: k - 1 is unsigned and would wrap at 0, leaving an index into an
    // empty list. A column number past the end counts towards the last column.
    const uint64_t c = std::min(columns[i], k - 1);
    total[c] = add_sat(total[c], nonneg_pt(sizes[i].height).to_milli());
    last[c] = i;
  }
  return fullest_column(fragments, total, last, w, keep_even_trailing, margins_truncated);
}

}  // namespace

// Available width 500 pt, column width 100 pt and gap 20 pt: the room is 520, the pitch 120, so 4
// columns fit. Their three gaps take 60 and the remaining 440 is shared out, which makes the
// columns 110 pt wide, more than was asked for. The count returned is at least 1, which the
// callers rely on when they compute count - 1.
ColumnGeometry column_geometry(const MultiColumnFlowable& m, Pt available) {
  ColumnGeometry g;
  g.gap = m.gap_normal ? m.em_base : nonneg_pt(css::resolve_length(m.column_gap, available, m.em_base, m.rem_base));
  if (m.column_width.kind() == css::LengthKind::Auto) {
    g.count = m.count_auto ? 1 : std::clamp<uint64_t>(m.column_count, 1, kMaxColumns);
  } else {
    const Pt w = nonneg_pt(css::resolve_length(m.column_width, available, m.em_base, m.rem_base));
    // n columns have n - 1 gaps between them, so one gap is added to the width before dividing by
    // width plus gap. The pitch is at least 1 milli-point, which keeps the division defined when
    // both width and gap are zero.
    const int64_t room = std::max<int64_t>((available + g.gap).to_milli(), 0);
    const int64_t pitch = std::max<int64_t>((w + g.gap).to_milli(), 1);
    uint64_t n = room < pitch ? 1 : std::min<uint64_t>(static_cast<uint64_t>(room / pitch), kMaxColumns);
    // With both a width and a count given, the count is an upper limit on how many columns the
    // width yields.
    if (!m.count_auto) n = std::min(n, m.column_count);
    g.count = std::clamp<uint64_t>(n, 1, kMaxColumns);
  }
  const int64_t count = static_cast<int64_t>(g.count);
  // Gaps wider than the whole container leave columns of zero width rather than negative ones. The
  // share of each column is rounded to the nearest milli-point, so the columns together may miss
  // the available width by a few of them.
  const int64_t free = std::max<int64_t>(available.to_milli() - g.gap.to_milli() * (count - 1), 0);
  g.column_width = milli((free + count / 2) / count);
  return g;
}

// Columns for whole children in horizontal text: a usable preset wins, otherwise the heights are
// shared out proportionally. Negative heights count as zero, and a column count of 0 is treated as
// 1.
std::vector<uint64_t> assign_columns(const MultiColumnFlowable& m, const std::vector<Size>& sizes, uint64_t columns) {
  if (auto preset = usable_preset(m, sizes.size(), columns)) return *preset;
  std::vector<int64_t> heights;
  heights.reserve(sizes.size());
  for (const Size& s : sizes) heights.push_back(nonneg_pt(s.height).to_milli());
  return proportional(heights, std::max<uint64_t>(columns, 1));
}

// The counterpart of assign_columns for vertical text, where children stack along the x axis:
// their widths fill a column, and `available_width` is how much one column can take.
std::vector<uint64_t> assign_columns_vertical(const MultiColumnFlowable& m, const std::vector<Size>& sizes,
                                              uint64_t columns, Pt available_width) {
  if (auto preset = usable_preset(m, sizes.size(), columns)) return *preset;
  const uint64_t k = std::max<uint64_t>(columns, 1);
  std::vector<int64_t> widths;
  widths.reserve(sizes.size());
  for (const Size& s : sizes) widths.push_back(nonneg_pt(s.width).to_milli());
  if (!m.fill_auto) return proportional(widths, k);
  std::vector<uint64_t> out(widths.size());
  uint64_t c = 0;
  int64_t f = 0;
  const int64_t limit = available_width.to_milli();
  for (size_t i = 0; i < widths.size(); ++i) {
    // Columns are filled in turn here: widths 300, 300, 100 with a limit of 500 and 2 columns give
    // {0, 1, 1}. A child wider than the limit stays in an empty column, and the last column takes
    // what is left even if it overflows.
    if (f > 0 && add_sat(f, widths[i]) > limit && c + 1 < k) {
      ++c;
      f = 0;
    }
    out[i] = c;
    f = add_sat(f, widths[i]);
  }
  return out;
}

void draw_column_rules(const MultiColumnFlowable& m, canvas::Canvas& canvas, Pt x, Pt y, Pt height, uint64_t columns,
                       Pt column_width, Pt gap) {
  if (height <= Pt() || columns < 2 || !m.rule_visible) return;
  // When a preset puts the whole content in one column there is nothing for a rule to separate, so
  // none is drawn.
  if (m.preset_columns && !m.preset_columns->empty() &&
      std::all_of(m.preset_columns->begin(), m.preset_columns->end(),
                  [&](uint64_t c) { return c == m.preset_columns->front(); })) {
    return;
  }
  const Pt w = css::resolve_length(m.rule_width, gap, m.em_base, m.rem_base);
  if (w <= Pt()) return;
  canvas.set_fill_color(m.rule_color);
  // The distance from the start of the gap to the rule, which centres the rule in the gap. It is
  // negative for a rule wider than the gap: 16 pt in a gap of 10 pt gives -3, so the rule reaches
  // 3 pt into the column on both sides.
  const Pt d = milli(div_half_away((gap - w).to_milli(), 2));
  const auto style = static_cast<css::BorderStyle>(m.rule_style);
  for (uint64_t j = 1; j < columns; ++j) {
    const int64_t jj = static_cast<int64_t>(j);
    // Rule j stands after j columns and j - 1 gaps. With columns of 110, a gap of 20 and a rule of
    // 2, d is 9 and rule 2 starts at 220 + 20 + 9 = 249, in the middle of the gap from 240 to 260.
    const Pt left = milli(add_sat(add_sat(x.to_milli(), column_width.to_milli() * jj),
                                  add_sat(gap.to_milli() * (jj - 1), d.to_milli())));
    switch (style) {
      case css::BorderStyle::Dotted: {
        // Dashes of zero length with cap style 1, the round cap in PDF, paint as round dots as
        // wide as the line, and the off length of twice the width leaves one width between them.
        // The state is saved and restored so that dash and cap do not leak into later drawing.
        canvas.save_state();
        canvas.set_stroke_color(m.rule_color);
        canvas.set_line_width(w);
        canvas.set_line_cap(1);
        canvas.record(canvas::cmd::SetDash{{Pt(), w + w}, Pt()});
        const Pt mid = left + milli(w.to_milli() / 2);
        canvas.move_to(mid, y);
        canvas.line_to(mid, y + height);
        canvas.record(canvas::cmd::Stroke{});
        canvas.restore_state();
        break;
      }
      case css::BorderStyle::Dashed: {
        // Both edges are snapped to CSS pixels and the width is taken from their difference, so
        // the painted dashes start and end on the pixel grid.
        const Pt snapped = snap_css_px(left);
        const Pt dash_width = nonneg_pt(snap_css_px(left + w) - snapped);
        const Pt dash = std::min(w + w, height);
        const int64_t step = (dash + w).to_milli();
        // Dashes are two widths long with about one width between them. Height 100 and width 2
        // give a dash of 4, a step of 6 and 102 / 6 = 17 dashes; the width added to the height
        // stands for the gap that the last dash does not need.
        int64_t count = step > 0 ? (height + w).to_milli() / step : 0;
        // A single dash is drawn at the top on its own, because the spacing below divides by count
        // - 1.
        if (count <= 1 || step <= 0) {
          canvas.draw_rect(snapped, y, dash_width, dash);
          break;
        }
        count = std::min<int64_t>(count, 4096);
        const int64_t travel = (height - dash).to_milli();
        for (int64_t k = 0; k < count; ++k) {
          // Spreads the dashes so that the first starts at the top and the last ends at the
          // bottom, rounding to the nearest milli-point. With height 100, dash 4 and 17 dashes,
          // the travel of 96 over 16 steps puts them at 0, 6, 12 and so on up to 96.
          const int64_t r = (k * travel + (count - 1) / 2) / (count - 1);
          canvas.draw_rect(snapped, y + milli(r), dash_width, dash);
        }
        break;
      }
      case css::BorderStyle::Double:
        // Two stripes of a third of the width with a third between them: 3000 milli-points give
        // stripes of 1000 at 0 and 2000. Below 3 milli-points there is no room for that and the
        // rule is drawn solid.
        if (w.to_milli() >= 3) {
          const Pt t = milli((w.to_milli() + 1) / 3);
          canvas.draw_rect(left, y, t, height);
          canvas.draw_rect(left + t + t, y, t, height);
          break;
        }
        [[fallthrough]];
      default: canvas.draw_rect(left, y, w, height); break;
    }
  }
}

namespace {

// A child in a fill that only tells whether content fits: a shared box
// itself, not a copy, or a part that a split made.
class ProbeItem {
 public:
  ProbeItem() = default;
  // Borrows the child without owning it, so the list it comes from must outlive the item.
  explicit ProbeItem(const Flowable* shared) : ptr_(shared) {}
  ProbeItem(FlowableBox part) : own_(std::move(part)), ptr_(own_.get()) {}  // NOLINT: implicit, as a box
  // Clears the pointer of the source, so that a moved-from item tests false. fill_from depends on
  // this: it moves out of `pending` and then takes `pending` as empty on the next turn.
  ProbeItem(ProbeItem&& o) noexcept : own_(std::move(o.own_)), ptr_(std::exchange(o.ptr_, nullptr)) {}
  ProbeItem& operator=(ProbeItem&& o) noexcept {
    own_ = std::move(o.own_);
    ptr_ = std::exchange(o.ptr_, nullptr);
    return *this;
  }
  const Flowable* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  // Set only for a part made by a split; for a shared child it stays empty and `ptr_` alone refers
  // to the box.
  FlowableBox own_;
  const Flowable* ptr_ = nullptr;
};

// ColumnFill over probe items.
struct ProbeFill {
  // fill_from is written against these member names for both fill types, so they have to match
  // those of ColumnFill.
  std::vector<ProbeItem> placed;
  std::vector<uint64_t> columns;
  std::vector<ProbeItem> remaining;
  bool page_break = false;
  // Index of the first child that the fill did not take. Children before it have gone into
  // `placed` or `remaining`, possibly in parts.
  size_t untouched = 0;
};

// The column fill over `count` children, child i taken by `take(i)`; with
// `keep_untouched` the children it does not take stay out of `remaining`.
template <class Fill, class Take>
std::optional<Fill> fill_from(size_t count, Take take, bool keep_untouched, uint64_t k, Pt w, Pt h, bool allow,
                              bool truncate_margins, ForcedPiece* forced) {
  using Box = typename decltype(Fill::placed)::value_type;
  // Each turn takes the item carried over in `pending`, or else the next child, and tries in
  // order: place it whole, place it without its bottom margin, move it to the next column because
  // of an avoid rule, cut it at the room left, move it on whole. The order decides the layout.
  // `allow` marks a balancing trial, which fails outright where an indivisible child does not fit;
  // page fills pass false, stop at forced page breaks and hand back what is left.
  Fill fill;
  uint64_t c = 0;
  Pt used;
  Box pending;
  size_t next = 0;
  auto stop_with = [&](Box item) {
    fill.remaining.push_back(std::move(item));
    // Recorded before the loop below moves `next` on, so it names the first child not taken when
    // the fill stopped, whether or not the others are then collected.
    fill.untouched = next;
    if (keep_untouched) return;
    for (; next < count; ++next) fill.remaining.push_back(take(next));
  };
  // The item is not placed yet: it goes through all the checks again at the top of the new column,
  // and if that column is past the last one it ends up in `remaining`.
  auto to_next_column = [&](Box item) {
    pending = std::move(item);
    ++c;
    used = Pt();
  };
  while (true) {
    Box item;
    if (pending) {
      item = std::move(pending);
    } else if (next < count) {
      item = take(next++);
    } else {
      break;
    }
    // The page break test that follows needs something placed already. Without that condition a
    // child that opens the page with a forced break would stop the fill before it held anything,
    // and the fill would return none.
    const BreakHints hints = item->break_hints();
    // A forced page break inside a child (its rest starts with it) ends the
    // columns of this page when they are filled for the page.
    if (!allow && !fill.placed.empty() && is_forced_break(hints.break_before)) {
      fill.page_break = true;
      stop_with(std::move(item));
      break;
    }
    if (hints.break_before == BreakBetween::Column) {
      // At the top of a column the break is already satisfied, so no empty column is made. This
      // also covers an item that was just moved on by to_next_column.
      if (used > Pt()) ++c;
      used = Pt();
    }
    // The columns are used up. For a balancing trial the item left in `remaining` is what tells
    // that the content does not fit.
    if (c >= k) {
      stop_with(std::move(item));
      break;
    }
    // Measured against the full column height, not the room left, so that the same item measures
    // the same wherever it lands in a column.
    const Pt height = item->wrap(w, h).height;
    const Pt room = h - used;
    if (height <= room || (room <= Pt() && height <= Pt())) {
      // A child of negative height gives no room back to the column.
      used += nonneg_pt(height);
      fill.placed.push_back(std::move(item));
      fill.columns.push_back(c);
      if (hints.break_after == BreakBetween::Column) {
        ++c;
        used = Pt();
      }
      continue;
    }
    if (truncate_margins && room > Pt()) {
      // Overflowing by no more than its bottom margin: the margin is
      // truncated at the column end.
      const auto margins = item->vertical_margins(w);
      // With 100 left, a child of 110 whose bottom margin is 15 needs only 95 without it and is
      // placed. The column is closed after it, since the child still reaches past the end once its
      // margin is counted.
      if (margins && margins->second > Pt() && height - margins->second <= room) {
        fill.placed.push_back(std::move(item));
        fill.columns.push_back(c);
        ++c;
        used = Pt();
        continue;
      }
    }
    const bool more_columns = c + 1 < k;
    // A balancing trial must show that the content fits this height, so an indivisible child that
    // is too tall at the top of a column, or has no column left to go to, fails the whole trial.
    if (allow && item->is_indivisible()) {
      if (used > Pt() && more_columns) {
        to_next_column(std::move(item));
        continue;
      }
      return std::nullopt;
    }
    // No break is wanted between this child and the one before it, so the previous child is moved
    // along if both fit one column. With a height of 100, a previous child of 30 and this one of
    // 50, the previous is reassigned to column c + 1 and 30 is counted as used there. Only one
    // child is pulled along, and only if it was placed in the current column.
    if ((hints.break_before == BreakBetween::Avoid || hints.break_before == BreakBetween::AvoidColumn) &&
        used > Pt() && more_columns && !fill.columns.empty() && fill.columns.back() == c) {
      const Pt previous = nonneg_pt(fill.placed.back()->wrap(w, h).height);
      if (previous + height <= h) {
        fill.columns.back() = c + 1;
        pending = std::move(item);
        ++c;
        used = previous;
        continue;
      }
    }
    // Moving on avoids the cut only if the child fits a full column; a taller one would have to be
    // cut there as well, so it is cut here.
    if ((hints.break_inside == BreakInside::Avoid || hints.break_inside == BreakInside::AvoidColumn) &&
        used > Pt() && height <= h && more_columns) {
      to_next_column(std::move(item));
      continue;
    }
    if (room > Pt()) {
      if (auto parts = item->split(w, room)) {
        // The split may return a first part that is empty or too tall, so it is measured again
        // before it is accepted. Outside balancing trials the rest must also be shorter than the
        // whole child, so that the cut makes progress.
        const Pt first = parts->first->wrap(w, room).height;
        const Pt rest = nonneg_pt(parts->rest->wrap(w, h).height);
        const bool fits = first > Pt() && first <= room;
        if (fits && (rest < height || allow)) {
          fill.placed.push_back(std::move(parts->first));
          fill.columns.push_back(c);
          to_next_column(std::move(parts->rest));
          continue;
        }
      }
    }
    // There is no test for further columns here: in the last one c becomes k, and the next turn
    // stops the fill with the item as the first of what remains.
    if (used > Pt()) {
      to_next_column(std::move(item));
      continue;
    }
    if (forced && h > Pt()) {
      // Alone in an empty column and still too tall: its own last resort
      // cuts it, else it is taken whole; what follows goes on.
      if (auto inner = item->split_forced(w, h, *forced)) {
        fill.placed.push_back(std::move(inner->first));
        fill.columns.push_back(c);
        to_next_column(std::move(inner->rest));
        continue;
      }
      // Describes the first piece taken whole: once a type name is set, later pieces leave it as
      // it is. It must be filled in before the item is moved into `placed`.
      if (forced->type_name.empty()) *forced = ForcedPiece{item->type_name(), item->meta_entries(), height};
      fill.placed.push_back(std::move(item));
      fill.columns.push_back(c);
      ++c;
      used = Pt();
      continue;
    }
    // With nothing placed there is no first part to return, so the fill reports none instead of an
    // empty page.
    if (fill.placed.empty()) return std::nullopt;
    stop_with(std::move(item));
    break;
  }
  if (fill.placed.empty()) return std::nullopt;
  // The children ran out without a stop, so `next` equals `count`. Callers compare `untouched`
  // with the number of children to learn whether anything is left.
  if (!pending && fill.remaining.empty()) fill.untouched = next;
  return fill;
}

}  // namespace

// Consumes the children: those not placed are moved into `remaining` up to the last one, so the
// caller needs nothing but the returned fill to go on.
std::optional<ColumnFill> fill_columns(std::vector<FlowableBox> children, uint64_t k, Pt w, Pt h, bool allow,
                                       bool truncate_margins, ForcedPiece* forced) {
  const size_t count = children.size();
  return fill_from<ColumnFill>(count, [&](size_t i) { return std::move(children[i]); }, false, k, w, h, allow,
                               truncate_margins, forced);
}

// Clones a child only when the fill reaches it, so a long list costs what the columns hold. The
// children after the stop are not in `remaining`; the caller has to join them on with
// `children.after(remaining, untouched)` or they are lost.
std::optional<ColumnFill> fill_columns(const ColumnChildren& children, uint64_t k, Pt w, Pt h, bool allow,
                                       bool truncate_margins, ForcedPiece* forced) {
  return fill_from<ColumnFill>(children.size(), [&](size_t i) { return children[i]->clone_box(); }, true, k, w, h,
                               allow, truncate_margins, forced);
}

namespace {
std::optional<BalancedSplit> probe_fill(std::optional<ColumnFill> fill, Pt w, Pt h);
}  // namespace

std::optional<BalancedSplit> probe_column_height(const std::vector<FlowableBox>& children, uint64_t k, Pt w, Pt h) {
  std::vector<FlowableBox> copies;
  copies.reserve(children.size());
  for (const auto& child : children) copies.push_back(child->clone_box());
  return probe_fill(fill_columns(std::move(copies), k, w, h, true), w, h);
}

namespace {
std::optional<BalancedSplit> probe_column_height(const ColumnChildren& children, uint64_t k, Pt w, Pt h) {
  auto fill = fill_columns(children, k, w, h, true);
  // The shared fill leaves the children it did not reach out of `remaining`, so `untouched` is
  // checked as well.
  if (fill && fill->untouched < children.size()) return std::nullopt;
  return probe_fill(std::move(fill), w, h);
}

// Whether the shared children fit k columns of height H: the fill of
// probe_column_height, on the boxes themselves, keeping no layout.
bool probe_fits(const ColumnChildren& children, uint64_t k, Pt w, Pt h) {
  // Has to decide as the fill in probe_column_height does: search_balanced picks a height with
  // this test and then makes the layout of that height with the other.
  const auto fill = fill_from<ProbeFill>(
      children.size(), [&](size_t i) { return ProbeItem(children[i].get()); }, true, k, w, h, true, false, nullptr);
  return fill && fill->untouched >= children.size() && fill->remaining.empty();
}

std::optional<BalancedSplit> probe_fill(std::optional<ColumnFill> fill, Pt w, Pt h) {
  if (!fill || !fill->remaining.empty()) return std::nullopt;
  BalancedSplit split;
  split.sizes.reserve(fill->placed.size());
  for (const auto& fragment : fill->placed) {
    Size size = fragment->wrap(w, h);
    // A fragment with a definite height at least as large as its measured one counts at the
    // definite height, which the column totals and the spread are then based on.
    if (auto min = fragment->definite_height(w, h); min && *min >= size.height) size.height = *min;
    split.sizes.push_back(size);
  }
  split.fragments = std::move(fill->placed);
  split.columns = std::move(fill->columns);
  split.column_height = h;
  return split;
}
}  // namespace

// --- Balanced split ---

namespace {

void split_debug(const std::string& line) {
  if (parallel::split_debug_enabled()) std::fputs(line.c_str(), stderr);
}

std::string column_list(const std::vector<uint64_t>& columns) {
  std::string out = "[";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + std::to_string(columns[i]);
  return out + "]";
}

std::string size_list(const std::vector<Size>& sizes) {
  std::string out = "[";
  for (size_t i = 0; i < sizes.size(); ++i) {
    out += (i ? ", (" : "(") + sizes[i].width.debug_string() + ", " + sizes[i].height.debug_string() + ")";
  }
  return out + "]";
}

std::string type_list(const std::vector<FlowableBox>& fragments) {
  std::string out = "[";
  for (size_t i = 0; i < fragments.size(); ++i) {
    out += (i ? ", \"" : "\"") + std::string(fragments[i]->type_name()) + "\"";
  }
  return out + "]";
}

// The lowest whole milli-point in [low, high] where `holds` is true, given
// that it holds at high.
template <class F>
int64_t lowest_holding(int64_t low, int64_t high, F holds) {
  // `holds` is not called on the starting `high`, so the caller has to have checked it. For [10,
  // 20] with the condition true from 14 on, it tries 15, 12, 14 and 13 and returns 14. If the
  // condition is not monotone, the result still holds but need not be the lowest.
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (holds(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// Null tells the caller to lay out whole children by assign_columns, not that something failed.
// The search bounds the height, finds the lowest one that fits, and returns that layout if it cuts
// a child. If not, it tries cutting the child that opens a column to make the columns more even,
// and at last compares the result with the proportional assignment.
std::shared_ptr<const BalancedSplit> search_balanced(const MultiColumnFlowable& m, uint64_t k, Pt w, Pt h) {
  const auto& children = m.children;
  const int64_t kk = static_cast<int64_t>(k);
  const int64_t room = h.to_milli();
  int64_t total = 0;
  if (h >= UNBOUNDED_HEIGHT && children.size() - children.head_size() >= kSharedSums) {
    // Measured without a bound: the sum of a long list is read from its
    // running sums, and content whose columns would be taller than any page
    // is not balanced (no frame can take it whole; the caller splits it at
    // the room of a page, where the search runs on what a page holds).
    const auto heights = children.shared_heights(w, h);
    // The list may be a slice of a longer shared one, so the sum is the difference of two running
    // sums, offset by where the slice starts. The children of the head are not in the shared sums
    // and are measured one by one.
    const size_t from = children.shared_from();
    total = heights->prefix[from + (children.size() - children.head_size())] - heights->prefix[from];
    for (size_t i = 0; i < children.head_size(); ++i) {
      total = add_sat(total, nonneg_pt(children[i]->wrap(w, h).height).to_milli());
    }
    if (total / kk > kTallestPageMilli) return nullptr;
  } else {
    // Content taller than k columns of the room cannot fit: the sum stops
    // there, so that a long container costs what a page holds.
    const int64_t reach = room > INT64_MAX / kk ? INT64_MAX : room * kk;
    for (const auto& child : children) {
      total = add_sat(total, nonneg_pt(child->wrap(w, h).height).to_milli());
      if (total > reach) return nullptr;
    }
  }
  // No layout needs a column taller than the whole content, nor may it exceed the room.
  const int64_t hi = std::min(total, room);
  if (hi <= 0) return nullptr;
  // Even a perfect division needs this much, rounded up: 1000 over 3 columns needs 334. With a
  // room of 300 the upper end is 300, below 334, and the search gives up.
  const int64_t lower = total / kk + (total % kk != 0);
  if (hi < lower) return nullptr;
  // Whether the content fits at `height`; the lowest fitting height yet is
  // kept, and its layout made once the search ends.
  std::optional<int64_t> lowest_fit;
  auto fits = [&](int64_t height) {
    if (!probe_fits(children, k, w, milli(height))) return false;
    if (!lowest_fit || height < *lowest_fit) lowest_fit = height;
    return true;
  };
  const int64_t floor = std::max<int64_t>(lower, 1);
  // The result of the bisection is not used, because `fits` notes the lowest height that passed in
  // `lowest_fit`. The upper end is tested first, as lowest_holding requires.
  if (fits(hi)) lowest_holding(floor, hi, fits);
  // Fitting is not monotone in height: orphans, widows and the avoid rules
  // can let content fit a column height and not a taller one, so the
  // bisection may pass over lower heights that fit, or find none where some
  // do. Heights spread evenly below its answer (or below the room) are
  // tried too; the first that fits is bisected down from the one before it.
  const int64_t top = lowest_fit ? *lowest_fit - 1 : hi - 1;
  if (top >= floor) {
    constexpr int64_t kSteps = 8;
    int64_t below = floor - 1;
    for (int64_t s = 0; s < kSteps; ++s) {
      // With floor 100 and top 170 the heights tried are 100, 110 and so on to 170. If 120 fails
      // and 130 fits, the bisection runs over 121 to 130. In a range narrower than the number of
      // steps some values repeat, and the next line skips them.
      const int64_t at = floor + (top - floor) * s / (kSteps - 1);
      if (at <= below) continue;
      if (fits(at)) {
        lowest_holding(below + 1, at, fits);
        break;
      }
      below = at;
    }
  }
  if (!lowest_fit) return nullptr;
  auto best = probe_column_height(children, k, w, milli(*lowest_fit));
  if (!best) return nullptr;  // the same fill as the probe that fitted
  const size_t n = children.size();
  // More fragments than children means that a child was already cut at the lowest height, and that
  // layout is taken as it is.
  if (best->fragments.size() > n) return std::make_shared<const BalancedSplit>(std::move(*best));
  // The loop below reads children and fragments by the same index, which needs exactly one
  // fragment for each child.
  if (best->fragments.size() != n || best->sizes.size() != n || best->columns.size() != n) return nullptr;

  // All children whole: try splitting the child that opens each column.
  std::vector<int64_t> col_total(k, 0);
  Pt preferred = column_spread(*best, k);
  std::optional<BalancedSplit> chosen;
  for (size_t j = 0; j < n; ++j) {
    const uint64_t c = std::min(best->columns[j], k - 1);
    const int64_t hj = nonneg_pt(best->sizes[j].height).to_milli();
    const Flowable& child = *children[j];
    const BreakInside inside = child.break_hints().break_inside;
    if (j > 0 && best->columns[j - 1] < c && inside != BreakInside::Avoid && inside != BreakInside::AvoidColumn &&
        !child.is_indivisible()) {
      // How full the previous column is. It is complete at this point, because child j has just
      // opened the next one; the test that the column number rose also makes c at least 1.
      const int64_t cursor = col_total[c - 1];
      const int64_t remaining = std::max<int64_t>(best->column_height.to_milli() - cursor, 0);
      // A first piece no larger than `remaining` would not call for a taller column, so the search
      // starts just above it. With a column height of 300, a previous column filled to 250, a
      // child of 120 and an upper end of 500, `remaining` is 50 and the range runs from 51 to 119,
      // one less than the child.
      const int64_t low = remaining + 1;
      const int64_t high = std::min(std::max<int64_t>(hi - cursor, 0), hj - 1);
      if (low <= high) {
        // Tests the upper end first, since the bisection that follows is only valid if the
        // condition holds there.
        const bool valid = probe_child_split(child, w, milli(cursor), milli(high));
        split_debug("balanced split probe cursor=" + milli(cursor).debug_string() +
                    " remaining=" + milli(remaining).debug_string() + " range=(" + milli(low).debug_string() + "," +
                    milli(high).debug_string() + ") original=" + milli(hj).debug_string() +
                    " high_valid=" + (valid ? "true" : "false") + "\n");
        if (valid) {
          const int64_t s = lowest_holding(low, high, [&](int64_t mid) {
            return probe_child_split(child, w, milli(cursor), milli(mid));
          });
          split_debug("balanced split probe minimum=" + milli(s).debug_string() + "\n");
          // The column height that lets the previous column take the smallest valid first piece.
          // The whole content is filled again at this height, because the taller columns may move
          // other children too.
          const Pt height = milli(add_sat(cursor, s));
          auto candidate = probe_column_height(children, k, w, height);
          if (!candidate) {
            split_debug("balanced split candidate height=" + height.debug_string() +
                        " did not consume the stream\n");
          } else {
            split_debug("balanced split candidate height=" + candidate->column_height.debug_string() +
                        " fragments=" + std::to_string(candidate->fragments.size()) +
                        " assignments=" + column_list(candidate->columns) + " sizes=" + size_list(candidate->sizes) +
                        " types=" + type_list(candidate->fragments) + "\n");
            if (candidate->fragments.size() > n) {
              const Pt spread = column_spread(*candidate, k);
              split_debug("balanced split candidate spread=" + spread.debug_string() +
                          " preferred=" + preferred.debug_string() + "\n");
              // A cut has to make the columns more even than whole children do; on a tie the uncut
              // layout stays. Between two cut layouts of equal spread the lower one wins.
              if (spread < preferred ||
                  (spread == preferred && chosen && candidate->column_height < chosen->column_height)) {
                chosen = std::move(candidate);
                preferred = spread;
              }
            }
          }
        }
      }
    }
    col_total[c] = add_sat(col_total[c], hj);
  }
  if (!chosen) {
    // Whole children stay in the columns of the proportional assignment,
    // unless that leaves a column empty or is taller than the room, where
    // the lowest layout is lower.
    std::vector<Size> sizes;
    sizes.reserve(n);
    for (const auto& child : children) sizes.push_back(child->wrap(w, h));
    const auto columns = assign_columns(m, sizes, k);
    const int64_t height = columns_height(children, sizes, columns, k, w, true, m.column_end_margins_truncated);
    // Column numbers do not decrease along the list, so the last one tells whether the final
    // columns stayed empty.
    const bool column_left_empty = !columns.empty() && std::min(columns.back(), k - 1) + 1 < k;
    if ((column_left_empty && height > balanced_content_height(*best, k, w).to_milli()) || height > h.to_milli()) {
      return std::make_shared<const BalancedSplit>(std::move(*best));
    }
    return nullptr;
  }
  return std::make_shared<const BalancedSplit>(std::move(*chosen));
}

}  // namespace

// The difference between the fullest and the emptiest column. A column without fragments counts as
// zero: totals of 500, 300 and 0 give 500.
Pt column_spread(const BalancedSplit& split, uint64_t k) {
  const uint64_t columns = std::max<uint64_t>(k, 1);
  std::vector<int64_t> totals(columns, 0);
  const size_t n = std::min(split.sizes.size(), split.columns.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t c = std::min(split.columns[i], columns - 1);
    totals[c] = add_sat(totals[c], nonneg_pt(split.sizes[i].height).to_milli());
  }
  const auto [lo, hi] = std::minmax_element(totals.begin(), totals.end());
  return nonneg_pt(milli(*hi - *lo));
}

Pt balanced_content_height(const BalancedSplit& split, uint64_t k, Pt w) {
  return milli(columns_height(split.fragments, split.sizes, split.columns, std::max<uint64_t>(k, 1), w, false, false));
}

namespace {
// The height of whole children in the columns of `assign_columns`.
int64_t assigned_height(const MultiColumnFlowable& m, uint64_t k, Pt w, Pt h) {
  std::vector<Size> sizes;
  sizes.reserve(m.children.size());
  for (const auto& child : m.children) sizes.push_back(child->wrap(w, h));
  const auto columns = assign_columns(m, sizes, k);
  return columns_height(m.children, sizes, columns, k, w, !m.preset_columns, m.column_end_margins_truncated);
}
}  // namespace

// For drawing at a height where balancing gave nothing: if whole children would overflow `h`, the
// split found without a bound is used, provided that its content fits `h`. This lets a box whose
// height came from an unbounded measurement be drawn with the same cuts.
std::shared_ptr<const BalancedSplit> measured_balanced_split(const MultiColumnFlowable& m, uint64_t k, Pt w, Pt h) {
  if (h >= UNBOUNDED_HEIGHT || k <= 1 || assigned_height(m, k, w, h) <= h.to_milli()) return nullptr;
  auto unbounded = balanced_column_split(m, k, w, UNBOUNDED_HEIGHT);
  if (!unbounded || balanced_content_height(*unbounded, k, w) > h) return nullptr;
  return unbounded;
}

// Whether cutting the child after `h` leaves two real parts. The rest is measured at h + cursor,
// the height of the columns under trial, since it will stand at the top of the next one.
bool probe_child_split(const Flowable& child, Pt w, Pt cursor, Pt h) {
  auto parts = child.split(w, h);
  if (!parts) return false;
  const Pt first = parts->first->wrap(w, h).height;
  const Pt rest = parts->rest->wrap(w, h + cursor).height;
  return first > Pt() && first <= h && rest > Pt();
}

std::shared_ptr<const BalancedSplit> balanced_column_split(const MultiColumnFlowable& m, uint64_t k, Pt w, Pt h) {
  // Balancing does not apply to vertical text, to columns filled in turn, to given columns or to a
  // chain of sets. Returning before the memo is touched also means that such a container stores
  // nothing in it.
  if (m.writing_mode != 0 || m.fill_auto || m.preset_columns || m.next_set || m.children.empty() || h <= Pt() ||
      w <= Pt() || k <= 1) {
    return nullptr;
  }
  const int64_t width = w.to_milli(), height = h.to_milli();
  BalancedSplitCache& cache = *m.split_cache;
  {
    // A stored null is a valid answer and is returned like a layout. The lock is released while
    // searching, so two threads may do the same search at once; the later one then replaces the
    // entry. One entry is kept, for the last width, height and column count.
    std::lock_guard lock(cache.mutex);
    if (cache.entry && cache.entry->column_count == k && cache.entry->width == width &&
        cache.entry->height == height) {
      return cache.entry->result;
    }
  }
  auto result = search_balanced(m, k, w, h);
  std::lock_guard lock(cache.mutex);
  cache.entry = BalancedSplitCache::Entry{k, width, height, result};
  return result;
}

// --- The container ---

MultiColumnFlowable::MultiColumnFlowable(const MultiColumnFlowable& o)
    : Flowable(o),
      column_width(o.column_width),
      column_gap(o.column_gap),
      rule_width(o.rule_width),
      preset_columns(o.preset_columns),
      split_cache(o.split_cache),
      column_count(o.column_count),
      em_base(o.em_base),
      rem_base(o.rem_base),
      rule_color(o.rule_color),
      count_auto(o.count_auto),
      rtl(o.rtl),
      gap_normal(o.gap_normal),
      rule_visible(o.rule_visible),
      rule_content_check(o.rule_content_check),
      fill_auto(o.fill_auto),
      writing_mode(o.writing_mode),
      rule_style(o.rule_style),
      column_end_margins_truncated(o.column_end_margins_truncated) {
  // The copy shares `split_cache` with its source, and the memo's keys hold sizes but nothing
  // about the children. Both must therefore keep the same children and settings; code that changes
  // one of them has to give it a memo of its own.
  children = o.children;
  next_set = o.next_set;
}

// A container with the same style and other children. The next set, the mark for truncated margins
// and the memo are not carried over, since they belong to the old content; callers whose fill
// truncated margins set the mark themselves.
std::unique_ptr<MultiColumnFlowable> MultiColumnFlowable::with_children(
    ColumnChildren kids, std::optional<std::vector<uint64_t>> preset) const {
  auto copy = std::make_unique<MultiColumnFlowable>();
  copy->column_width = column_width;
  copy->column_gap = column_gap;
  copy->rule_width = rule_width;
  copy->children = std::move(kids);
  copy->preset_columns = std::move(preset);
  copy->column_count = column_count;
  copy->em_base = em_base;
  copy->rem_base = rem_base;
  copy->rule_color = rule_color;
  copy->count_auto = count_auto;
  copy->rtl = rtl;
  copy->gap_normal = gap_normal;
  copy->rule_visible = rule_visible;
  copy->rule_content_check = rule_content_check;
  copy->fill_auto = fill_auto;
  copy->writing_mode = writing_mode;
  copy->rule_style = rule_style;
  return copy;
}

bool MultiColumnFlowable::contains_out_of_flow() const {
  return std::any_of(children.begin(), children.end(), [](const FlowableBox& c) { return c->contains_out_of_flow(); });
}

bool MultiColumnFlowable::contains_replaced() const {
  return std::any_of(children.begin(), children.end(), [](const FlowableBox& c) { return c->contains_replaced(); });
}

namespace {

template <class List>
std::vector<Size> child_sizes(const List& children, Pt w, Pt h) {
  std::vector<Size> sizes;
  sizes.reserve(children.size());
  for (const auto& child : children) sizes.push_back(child->wrap(w, h));
  return sizes;
}

std::vector<FlowableBox> copies(const ColumnChildren& children, size_t from, size_t to) {
  std::vector<FlowableBox> out;
  out.reserve(to - from);
  for (size_t i = from; i < to; ++i) out.push_back(children[i]->clone_box());
  return out;
}

Pt trailing_space(const Flowable& f, Pt w) {
  auto t = f.trailing_break_space(w);
  return t ? nonneg_pt(t->second) : Pt();
}

}  // namespace

// The height `columns_height` gives the whole children of a list in the
// columns of the proportional assignment (no preset, even columns keeping
// their trailing space), from the heights summed once over the shared list:
// column starts are found by bisection on the running sums, so the answer
// costs what the columns hold at their ends, not what the list holds. None
// when the list has no shared heights.
std::optional<int64_t> proportional_height(const ColumnChildren& list, uint64_t columns, Pt w, Pt h,
                                           bool margins_truncated) {
  const size_t n = list.size(), head = list.head_size();
  // For a short list the caller measures the children one by one instead, with the same result.
  if (n - head < kSharedSums) return std::nullopt;
  const auto heights = list.shared_heights(w, h);
  if (!heights) return std::nullopt;
  const size_t from = list.shared_from();
  std::vector<int64_t> head_prefix(head + 1, 0);
  for (size_t i = 0; i < head; ++i) {
    head_prefix[i + 1] = add_sat(head_prefix[i], nonneg_pt(list[i]->wrap(w, h).height).to_milli());
  }
  const auto& P = heights->prefix;
  // pre(i): the sum of the heights of items [0, i).
  auto pre = [&](size_t i) -> int64_t {
    // Up to the end of the head the sums come from this list's own measurements; beyond it the
    // shared running sums are added, less what they held where this list starts.
    if (i <= head) return head_prefix[i];
    return add_sat(head_prefix[head], P[from + (i - head)] - P[from]);
  };
  // The first position at or after i with a height above 0 (n when none).
  auto filled = [&](size_t i) -> size_t {
    for (; i < head; ++i) {
      if (head_prefix[i + 1] > head_prefix[i]) return i;
    }
    // The shared table counts positions in the whole shared list, so its answer is converted back
    // and limited to the end of this one.
    const size_t j = heights->filled[from + (i - head)];
    return std::min(n, head + (j - from));
  };
  const uint64_t k = std::max<uint64_t>(columns, 1);
  // starts[c]: the first item of column c.
  std::vector<size_t> starts;
  // One child for each column, as in `proportional`.
  if (k >= n) {
    for (size_t i = 0; i < n; ++i) starts.push_back(i);
  } else {
    const int64_t total = pre(n);
    const int64_t kk = static_cast<int64_t>(k);
    const int64_t target = (total / kk) + ((total % kk) * 2 >= kk ? 1 : 0);
    starts.push_back(0);
    // A column ends before item i when its fill f before i is above 0, at
    // least as many items as columns are left, and i's height e is above 0
    // with f + e / 2 past the target: the sums f(i) + f(i + 1) only grow.
    while (starts.size() < k) {
      const size_t start = starts.back();
      const uint64_t c = starts.size() - 1;
      // The same condition as n - i >= k - c in `proportional`, solved for i.
      const size_t last = n - (k - c);  // the latest item that may open the next column
      size_t lo = std::max(start + 1, filled(start) + 1);
      if (lo > last) break;
      // Child i goes to the next column when 2f + e > 2 * target, with f the fill before it and e
      // its height. In running sums that is pre(i) + pre(i + 1) > 2 * target + 2 * pre(start).
      // Heights 300, 200, 400, 100 with target 500 give 800 at item 1 and 1400 at item 2 against a
      // bound of 1000, so item 2 opens the column. Wide integers keep the doubled sums from
      // overflowing.
      const __int128 bound = 2 * static_cast<__int128>(target) + 2 * static_cast<__int128>(pre(start));
      size_t hi = last + 1;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (static_cast<__int128>(pre(mid)) + pre(mid + 1) > bound) hi = mid;
        else lo = mid + 1;
      }
      if (lo > last) break;
      // A child without height cannot open a column, since adding it changes no distance, so the
      // column starts at the next child that has one.
      const size_t at = filled(lo);
      if (at > last) break;
      starts.push_back(at);
    }
  }
  std::vector<int64_t> total(k, 0);
  std::vector<std::optional<size_t>> ends(k);
  for (size_t c = 0; c < starts.size(); ++c) {
    const size_t end = c + 1 < starts.size() ? starts[c + 1] : n;
    if (end <= starts[c]) continue;
    total[c] = pre(end) - pre(starts[c]);
    ends[c] = end - 1;
  }
  return fullest_column(list, total, ends, w, true, margins_truncated);
}

Size MultiColumnFlowable::wrap(Pt aw, Pt ah) const {
  if (writing_mode != 0) {
    // In vertical text the columns lie above one another, so the geometry divides the height, and
    // the children are measured with the column's extent as their height.
    const ColumnGeometry g = column_geometry(*this, ah);
    const auto sizes = child_sizes(children, aw, g.column_width);
    const auto bands = assign_columns_vertical(*this, sizes, g.count, aw);
    std::vector<int64_t> fill(g.count, 0);
    int64_t reach = 0;
    const int64_t pitch = (g.column_width + g.gap).to_milli();
    for (size_t i = 0; i < sizes.size() && i < bands.size(); ++i) {
      const uint64_t j = std::min(bands[i], g.count - 1);
      fill[j] = add_sat(fill[j], nonneg_pt(sizes[i].width).to_milli());
      // Right-to-left text puts the first column at the far end. Of 3 columns at a pitch of 120,
      // column 0 then starts at 240, and the height reported has to reach past it even if the
      // others are empty.
      const int64_t p = static_cast<int64_t>(rtl ? g.count - 1 - j : j);
      reach = std::max(reach, add_sat(p * pitch, nonneg_pt(sizes[i].height).to_milli()));
    }
    const int64_t widest = fill.empty() ? 0 : *std::max_element(fill.begin(), fill.end());
    return {std::min(milli(widest), aw), std::min(milli(reach), ah)};
  }
  Pt height = set_height(aw, ah);
  if (next_set) height += next_set->wrap(aw, ah).height;
  return {nonneg_pt(aw), height};
}

// The height of this set alone, without those chained after it. A balanced layout comes first;
// then the running sums of a long list; then measuring each child. The last two give the same
// height and differ in cost. With a preset the running sums are skipped, because they assume the
// proportional columns.
Pt MultiColumnFlowable::set_height(Pt aw, Pt ah) const {
  const ColumnGeometry g = column_geometry(*this, aw);
  const auto balanced = balanced_column_split(*this, g.count, g.column_width, ah);
  Pt height;
  if (balanced) {
    height = milli(columns_height(balanced->fragments, balanced->sizes, balanced->columns, g.count, g.column_width,
                                  false, column_end_margins_truncated));
  } else if (auto whole = preset_columns ? std::nullopt
                                         : proportional_height(children, g.count, g.column_width, ah,
                                                               column_end_margins_truncated)) {
    height = milli(*whole);
  } else {
    const auto sizes = child_sizes(children, g.column_width, ah);
    const auto columns = assign_columns(*this, sizes, g.count);
    height = milli(columns_height(children, sizes, columns, g.count, g.column_width, !preset_columns,
                                  column_end_margins_truncated));
  }
  return height;
}

// Returns the size that wrap would give, or none once the height is known to be above `limit`. The
// shortcuts must therefore never reject a height that wrap would find within the limit; where they
// cannot decide, wrap is called.
std::optional<Size> MultiColumnFlowable::wrap_within(Pt aw, Pt ah, Pt limit) const {
  if (lazy_stacking() && writing_mode == 0 && next_set) {
    // A chain of column sets is as tall as its sets together: they are
    // summed set by set only until past the limit.
    Pt sum;
    for (const MultiColumnFlowable* set = this; set; set = set->next_set.get()) {
      sum += set->set_height(aw, ah);
      if (sum > limit) return std::nullopt;
    }
    return wrap(aw, ah);
  }
  if (!lazy_stacking() || writing_mode != 0 || next_set || column_end_margins_truncated) return wrap(aw, ah);
  // The columns are never of negative height.
  if (limit < Pt()) return std::nullopt;
  // Balanced or not, the wrapped height is that of the children in k
  // columns: each column holds its children's heights less at most one
  // trailing break space, so k times the height is at least the sum less k
  // such spaces. Balancing, which may cut children, is ruled out by the
  // sum alone: past k columns of a bounded room, or, measured without a
  // bound, past k columns of the tallest page for a long list.
  const ColumnGeometry g = column_geometry(*this, aw);
  const int64_t k = static_cast<int64_t>(g.count);
  const bool may_balance = !fill_auto && !preset_columns && k > 1 && g.column_width > Pt() && ah > Pt();
  const bool unbounded = ah >= UNBOUNDED_HEIGHT;
  // For a short list search_balanced has no cutoff at the tallest page, so the sum alone cannot
  // rule balancing out.
  if (unbounded && may_balance && children.size() - children.head_size() < kSharedSums) return wrap(aw, ah);
  // The largest sum whose integer average is not above the tallest page. With a page of 10 and 3
  // columns this is 32: 32 / 3 is 10, while 33 / 3 is 11.
  const int64_t reach = unbounded ? kTallestPageMilli * k + (k - 1)
                                  : (ah.to_milli() > INT64_MAX / k ? INT64_MAX : ah.to_milli() * k);
  const int64_t bound = limit.to_milli() + 1;  // past this, the height is above the limit
  const int64_t trailing = children.trailing_space_bound(g.column_width).to_milli();
  // Checked before the products below are formed, so that they cannot overflow.
  if (bound >= INT64_MAX / k || bound <= INT64_MIN / k || trailing >= INT64_MAX / k) return wrap(aw, ah);
  // Limit 500, 2 columns and at most 20 of trailing space give 501 * 2 + 20 * 2 = 1042. A sum of
  // 1043 puts at least 522 in one column, and 502 remain without the trailing space, which is over
  // the limit.
  const int64_t past = add_sat(bound * k, trailing * k);
  // If the content may be balanced, the sum must also pass the point where the search gives up,
  // since a balanced layout is not bound by the estimate for whole children.
  const int64_t threshold = may_balance ? std::max(past, reach) : past;
  int64_t sum = 0;
  if (unbounded) {
    // Read far ahead: the sums are kept, so each page measures only what
    // the rest reads past the previous one's.
    const size_t head = children.head_size();
    for (size_t i = 0; i < head; ++i) {
      sum = add_sat(sum, nonneg_pt(children[i]->wrap(g.column_width, ah).height).to_milli());
      if (sum > threshold) return std::nullopt;
    }
    if (children.shared_sum_exceeds(g.column_width, ah, sum, threshold)) return std::nullopt;
    return wrap(aw, ah);
  }
  for (const auto& child : children) {
    sum = add_sat(sum, nonneg_pt(child->wrap(g.column_width, ah).height).to_milli());
    if (sum > threshold) return std::nullopt;
  }
  return wrap(aw, ah);
}

bool MultiColumnFlowable::stacks_forward(Pt) const { return writing_mode == 0; }

// Tells how much content is left as a pair: the children after the first one, and the height of
// the first one measured without a bound. If the first child can report its own progress, its
// count is added and its height used, so that a cut deep inside a nested container shows as well.
// The counts stop at the largest value instead of wrapping.
std::optional<std::pair<uint64_t, Pt>> MultiColumnFlowable::rest_progress(Pt aw) const {
  if (!lazy_stacking() || writing_mode != 0 || children.empty()) return std::nullopt;
  const Pt w = column_geometry(*this, aw).column_width;
  // A chain's split takes its first set: the children of the sets after it
  // count as left.
  uint64_t after = children.size() - 1;
  for (const MultiColumnFlowable* set = next_set.get(); set; set = set->next_set.get()) {
    after = after > UINT64_MAX - set->children.size() ? UINT64_MAX : after + set->children.size();
  }
  if (const auto inner = children[0]->rest_progress(w)) {
    return std::pair<uint64_t, Pt>{after > UINT64_MAX - inner->first ? UINT64_MAX : after + inner->first,
                                   inner->second};
  }
  return std::pair<uint64_t, Pt>{after, children[0]->wrap(w, UNBOUNDED_HEIGHT).height};
}

std::vector<FootnoteRequest> MultiColumnFlowable::footnotes() const {
  std::vector<FootnoteRequest> out = children.footnotes();
  for (const MultiColumnFlowable* set = next_set.get(); set; set = set->next_set.get())
    for (FootnoteRequest& r : set->children.footnotes()) out.push_back(std::move(r));
  return out;
}

SplitPair MultiColumnFlowable::split(Pt aw, Pt ah) const {
  // A traced layout counts each operation: it asks them one by one.
  if (layout_trace_context()) return split_at(aw, ah);
  const int64_t width = aw.to_milli(), height = ah.to_milli();
  // The outcome of a split depends on the scopes it runs in as well as on the size, so they are
  // part of the key, one bit for each. A last resort split with lazy stacking gives 1 + 4 = 5.
  const uint8_t scopes = (in_last_resort_split() ? 1 : 0) | (in_band_split() ? 2 : 0) | (lazy_stacking() ? 4 : 0);
  BalancedSplitCache& cache = *split_cache;
  // Hands out clones and keeps the originals in the memo, since the caller owns and may change its
  // parts. An entry without a first part records that the container could not be split at this
  // size.
  auto copies_of = [](const BalancedSplitCache::SplitEntry& e) -> SplitPair {
    if (!e.first) return std::nullopt;
    return FlowablePair{e.first->clone_box(), e.rest ? e.rest->clone_box() : nullptr};
  };
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& e : cache.splits)
      if (e.width == width && e.height == height && e.scopes == scopes) return copies_of(e);
  }
  SplitPair parts = split_at(aw, ah);
  // Such a pair cannot be stored: without its first part it would read as no split at all.
  if (parts && !parts->first) return parts;
  // A part sharing this memo is not kept in it (it would keep itself).
  auto shares_memo = [&](const FlowableBox& part) {
    const auto* m = dynamic_cast<const MultiColumnFlowable*>(part.get());
    return m && m->split_cache == split_cache;
  };
  if (parts && (shares_memo(parts->first) || shares_memo(parts->rest))) return parts;
  BalancedSplitCache::SplitEntry entry{width, height, scopes, nullptr, nullptr};
  if (parts) {
    entry.first = std::shared_ptr<const Flowable>(std::move(parts->first));
    entry.rest = std::shared_ptr<const Flowable>(std::move(parts->rest));
  }
  // The copies are made before the entry is moved into the memo below and before the lock is
  // taken.
  SplitPair out = copies_of(entry);
  std::lock_guard lock(cache.mutex);
  cache.splits.push_back(std::move(entry));
  // Drops the oldest entry once the memo is over its capacity.
  if (cache.splits.size() > BalancedSplitCache::kSplitCapacity) cache.splits.erase(cache.splits.begin());
  return out;
}

SplitPair MultiColumnFlowable::split_at(Pt aw, Pt ah) const {
  return split_beside_footnotes(*this, aw, ah, [&](Pt h) { return split_columns(aw, h); });
}

// The checks run in a fixed order: a chain gives up its first set, then a forced break between
// children, then one inside a child. Only after these does a balanced layout mean that no split is
// needed, because it would otherwise hide the forced break. What is left is filled in turn, by
// sets or by whole children.
SplitPair MultiColumnFlowable::split_columns(Pt aw, Pt ah) const {
  if (writing_mode != 0) return std::nullopt;
  if (next_set) {
    // The first part is rebuilt without `next_set`, so it ends with its own children; the rest is
    // the chain from the next set on.
    auto first = with_children(children, preset_columns);
    return FlowablePair{std::move(first), std::make_unique<MultiColumnFlowable>(*next_set)};
  }
  const size_t n = children.size();
  const std::optional<size_t> forced = children.first_forced_pair();
  const ColumnGeometry g = column_geometry(*this, aw);
  if (forced) {
    const auto sizes = child_sizes(children, g.column_width, ah);
    const auto assigned = assign_columns(*this, sizes, g.count);
    const size_t k = *forced;
    // Both parts keep the columns that the whole content was given: {0, 0, 1, 1} with the break
    // before child 2 gives {0, 0} and {1, 1}.
    std::vector<uint64_t> head(assigned.begin(), assigned.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<uint64_t> tail(assigned.begin() + static_cast<std::ptrdiff_t>(k), assigned.end());
    auto first = with_children(children.slice(0, k), std::move(head));
    // While the preset is in place, measuring stores no balanced layout in the memo, so it can be
    // dropped afterwards without leaving an outdated entry.
    auto rest = with_children(children.slice(k, n), std::move(tail));
    // Columns kept from the whole content that no longer fit the room would
    // pile the content after the break into a column taller than a page: it
    // is balanced again on its own instead.
    if (rest->wrap(aw, ah).height > ah) rest->preset_columns.reset();
    if (first->wrap(aw, ah).height > ah) {
      // The content before the break is taller than the room: its
      // columns are filled in turn, and what they leave goes on ahead of
      // the content after the break.
      auto fill = fill_columns(children.slice(0, k), g.count, g.column_width, ah, false, true);
      if (fill && !fill->placed.empty()) {
        first = with_children(std::move(fill->placed), std::move(fill->columns));
        first->column_end_margins_truncated = true;
        // `untouched` counts from the start of the slice, which is also the start of the full
        // list. `after` can thus join what remains to the untouched children, and the content
        // after the break comes along.
        if (!fill->remaining.empty() || fill->untouched < k) {
          rest = with_children(children.after(std::move(fill->remaining), fill->untouched), std::nullopt);
        }
      }
    }
    return FlowablePair{std::move(first), std::move(rest)};
  }
  if (n > 0 && ah > Pt() && !fill_auto) {
    // A forced page break inside a child ends this page's columns, however
    // the whole content would balance.
    auto fill = fill_columns(children, g.count, g.column_width, ah, false, true);
    if (fill && fill->page_break) {
      auto first = with_children(std::move(fill->placed), std::move(fill->columns));
      first->column_end_margins_truncated = true;
      return FlowablePair{std::move(first),
                          with_children(children.after(std::move(fill->remaining), fill->untouched), std::nullopt)};
    }
  }
  if (balanced_column_split(*this, g.count, g.column_width, ah)) return std::nullopt;
  if (n == 0 || ah <= Pt()) return std::nullopt;
  if (fill_auto) {
    auto chain = build_column_set_chain(*this, copies(children, 0, n), g.count, g.column_width, ah);
    if (!chain || !chain->next_set) return std::nullopt;
    // The next set is copied before the link is cleared, since clearing it may destroy the set.
    auto rest = std::make_unique<MultiColumnFlowable>(*chain->next_set);
    chain->next_set.reset();
    // The first set no longer has a set after it, so it starts with an empty memo instead of
    // answers found for the chain.
    chain->split_cache = std::make_shared<BalancedSplitCache>();
    return FlowablePair{std::move(chain), std::move(rest)};
  }
  const int64_t limit = ah.to_milli();
  uint64_t c = 0;
  int64_t f = 0;
  std::vector<uint64_t> list;
  std::optional<size_t> cut;
  for (size_t j = 0; j < n; ++j) {
    const int64_t h = nonneg_pt(children[j]->wrap(g.column_width, ah).height).to_milli();
    const int64_t e = std::max<int64_t>(h - trailing_space(*children[j], g.column_width).to_milli(), 0);
    // Returns how much the child adds to the column. With a limit of 100, a fill of 70 and a child
    // of 35 of which 10 is trailing space, 105 is too much but 95 fits: it adds 25 and `closes` is
    // set, as nothing may follow it in that column.
    auto step = [&](int64_t fill, bool& closes) {
      closes = false;
      if (add_sat(fill, h) <= limit) return h;
      if (add_sat(fill, e) <= limit) {
        closes = true;
        return e;
      }
      return h;
    };
    bool closes = false;
    int64_t advance = step(f, closes);
    if (f > 0 && add_sat(f, advance) > limit) {
      ++c;
      f = 0;
      if (c >= g.count) {
        cut = j;
        break;
      }
      // The column is empty now, so whether the child fits, with or without its trailing space,
      // has to be worked out again.
      advance = step(0, closes);
    }
    // Reached when the previous child closed the last column: the page is full although the fill
    // is back at zero.
    if (c >= g.count) {
      cut = j;
      break;
    }
    if (f == 0 && advance > limit) {
      // A child taller than a column: whole children cannot carry it, so
      // the columns are filled in turn, splitting children at column ends.
      if (auto pieces = split_by_fill(g, ah)) return pieces;
      cut = j;
      break;
    }
    list.push_back(c);
    if (closes) {
      f = 0;
      ++c;
    } else {
      f = add_sat(f, advance);
    }
  }
  // No cut means that the children all fit and nothing is split. A cut before the first child
  // would leave the first part empty, so it also counts as no split.
  if (!cut || *cut == 0) return std::nullopt;
  return FlowablePair{with_children(children.slice(0, *cut), std::move(list)),
                      with_children(children.slice(*cut, n), std::nullopt)};
}

// The last resort split: `piece` is passed down to the fill, which then cuts or takes whole a
// child that is too tall even for an empty column, so that the page holds something. The first
// part is marked because the fill truncated margins at column ends, and its height has to be
// measured the same way.
SplitPair MultiColumnFlowable::split_forced(Pt aw, Pt ah, ForcedPiece& piece) const {
  if (writing_mode != 0 || next_set || children.empty() || ah <= Pt()) return std::nullopt;
  const ColumnGeometry g = column_geometry(*this, aw);
  auto fill = fill_columns(children, g.count, g.column_width, ah, false, true, &piece);
  if (!fill || fill->placed.empty()) return std::nullopt;
  auto first = with_children(std::move(fill->placed), std::move(fill->columns));
  first->column_end_margins_truncated = true;
  return FlowablePair{std::move(first),
                      with_children(children.after(std::move(fill->remaining), fill->untouched), std::nullopt)};
}

SplitPair MultiColumnFlowable::split_by_fill(const ColumnGeometry& g, Pt ah) const {
  auto fill = fill_columns(children, g.count, g.column_width, ah, false, true);
  // A fill that placed the whole content leaves nothing for a second part, so there is no split.
  if (!fill || fill->placed.empty() || (fill->remaining.empty() && fill->untouched >= children.size())) {
    return std::nullopt;
  }
  auto first = with_children(std::move(fill->placed), std::move(fill->columns));
  first->column_end_margins_truncated = true;
  return FlowablePair{std::move(first),
                      with_children(children.after(std::move(fill->remaining), fill->untouched), std::nullopt)};
}

// Fills one set of k columns after another until no child is left, then links them. Null means
// that some fill could place nothing, which is also the answer for an empty list, so the caller
// has no partial chain to deal with.
std::unique_ptr<MultiColumnFlowable> build_column_set_chain(const MultiColumnFlowable& m,
                                                            std::vector<FlowableBox> children, uint64_t k, Pt w,
                                                            Pt h) {
  std::vector<ColumnFill> fills;
  while (true) {
    auto fill = fill_columns(std::move(children), k, w, h, false);
    if (!fill) return nullptr;
    children = std::move(fill->remaining);
    fills.push_back(std::move(*fill));
    if (children.empty()) break;
  }
  std::unique_ptr<MultiColumnFlowable> following;
  // Linked from the last set to the first, since each set takes over the one that follows it.
  for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
    auto set = m.with_children(std::move(it->placed), std::move(it->columns));
    set->next_set = std::move(following);
    following = std::move(set);
  }
  return following;
}

void MultiColumnFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt aw, Pt ah) const {
  if (writing_mode != 0) {
    draw_vertical(canvas, x, y, aw, ah);
    return;
  }
  const ColumnGeometry g = column_geometry(*this, aw);
  const int64_t pitch = (g.column_width + g.gap).to_milli();
  if (fill_auto && !preset_columns && !next_set) {
    std::vector<FlowableBox> kids;
    for (const auto& child : children) kids.push_back(child->clone_box());
    if (auto chain = build_column_set_chain(*this, std::move(kids), g.count, g.column_width, ah)) {
      // The set built by the chain carries its columns as a preset, so this call does not come
      // back into this branch.
      if (!chain->next_set) {
        chain->draw(canvas, x, y, aw, ah);
        return;
      }
      int64_t s = 0;
      for (const MultiColumnFlowable* set = chain.get(); set; set = set->next_set.get(), ++s) {
        const auto sizes = child_sizes(set->children, g.column_width, ah);
        const auto cols = assign_columns(*set, sizes, g.count);
        std::vector<int64_t> fill(g.count, 0);
        const int64_t kk = static_cast<int64_t>(g.count);
        for (size_t i = 0; i < set->children.size() && i < cols.size(); ++i) {
          const uint64_t c = std::min(cols[i], g.count - 1);
          // Further sets overflow sideways, past the last column. With 3 columns, column 0 of the
          // second set stands at position 3, or at 2 - 3 = -1 in right-to-left text, which is left
          // of the container.
          const int64_t q = rtl ? (kk - 1 - static_cast<int64_t>(c)) - s * kk : static_cast<int64_t>(c) + s * kk;
          const Flowable& child = *set->children[i];
          const Pt h = child.is_self_arranging() ? ah : sizes[i].height;
          child.draw(canvas, x + milli(q * pitch), y + milli(fill[c]), g.column_width, h);
          fill[c] = add_sat(fill[c], nonneg_pt(sizes[i].height).to_milli());
        }
      }
      return;
    }
  }
  // Asks in the same order as measuring does, so that the drawn columns match the height reported.
  // `balanced` stays alive until the end of the method, as the fragments and sizes below point
  // into it.
  auto balanced = balanced_column_split(*this, g.count, g.column_width, ah);
  if (!balanced) balanced = measured_balanced_split(*this, g.count, g.column_width, ah);
  std::vector<Size> own_sizes;
  std::vector<uint64_t> own_columns;
  std::vector<const Flowable*> fragments;
  const std::vector<Size>* sizes = &own_sizes;
  const std::vector<uint64_t>* columns = &own_columns;
  Pt full = ah;
  if (balanced) {
    for (const auto& f : balanced->fragments) fragments.push_back(f.get());
    sizes = &balanced->sizes;
    columns = &balanced->columns;
    // A self-arranging fragment is drawn at the height the columns were balanced to, not at the
    // height of the box.
    full = balanced->column_height;
  } else {
    for (const auto& f : children) fragments.push_back(f.get());
    own_sizes = child_sizes(children, g.column_width, ah);
    own_columns = assign_columns(*this, own_sizes, g.count);
  }
  const size_t n = std::min({fragments.size(), sizes->size(), columns->size()});
  bool skip_rules = false;
  if (rule_content_check) {
    const bool one_column = std::all_of(columns->begin(), columns->end(),
                                        [&](uint64_t c) { return c == columns->front(); });
    const bool floats = std::any_of(fragments.begin(), fragments.end(),
                                    [](const Flowable* f) { return f->contains_out_of_flow(); });
    // With the content check on, rules are left out if there is no content, or if it lies in one
    // column and nothing in it is out of flow.
    skip_rules = fragments.empty() || (one_column && !floats);
  }
  // The rules are drawn first, so that content reaching into a gap is painted over them.
  if (!skip_rules) draw_column_rules(*this, canvas, x, y, ah, g.count, g.column_width, g.gap);
  std::vector<int64_t> fill(g.count, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t c = std::min((*columns)[i], g.count - 1);
    const uint64_t p = rtl ? g.count - 1 - c : c;
    const Flowable& fragment = *fragments[i];
    const Pt h = fragment.is_self_arranging() ? full : (*sizes)[i].height;
    fragment.draw(canvas, x + milli(static_cast<int64_t>(p) * pitch), y + milli(fill[c]), g.column_width, h);
    fill[c] = add_sat(fill[c], nonneg_pt((*sizes)[i].height).to_milli());
  }
}

// The drawing that matches the vertical branch of wrap: columns are bands from top to bottom,
// children advance along x within a band, and the rules run horizontally between the bands. The
// geometry again divides the height.
void MultiColumnFlowable::draw_vertical(Canvas& canvas, Pt x, Pt y, Pt aw, Pt ah) const {
  const ColumnGeometry g = column_geometry(*this, ah);
  const Pt extent = g.column_width;
  const int64_t pitch = (extent + g.gap).to_milli();
  const auto sizes = child_sizes(children, aw, extent);
  const auto bands = assign_columns_vertical(*this, sizes, g.count, aw);
  bool skip_rules = false;
  if (rule_content_check) {
    const bool one_band = std::all_of(bands.begin(), bands.end(), [&](uint64_t b) { return b == bands.front(); });
    skip_rules = children.empty() || (one_band && !contains_out_of_flow());
  }
  if (!skip_rules && aw > Pt() && g.count > 1 && rule_visible) {
    const Pt w = css::resolve_length(rule_width, g.gap, em_base, rem_base);
    if (w > Pt()) {
      canvas.set_fill_color(rule_color);
      const Pt d = milli(div_half_away((g.gap - w).to_milli(), 2));
      const auto style = static_cast<css::BorderStyle>(rule_style);
      for (uint64_t j = 1; j < g.count; ++j) {
        const int64_t jj = static_cast<int64_t>(j);
        // The same formula as in draw_column_rules, turned by a quarter: j bands and j - 1 gaps
        // down, then the offset that centres the rule in its gap.
        const Pt top = y + milli(add_sat(extent.to_milli() * jj, add_sat(g.gap.to_milli() * (jj - 1), d.to_milli())));
        const Pt mid = top + milli(w.to_milli() / 2);
        if (style == css::BorderStyle::Dotted || style == css::BorderStyle::Dashed) {
          canvas.save_state();
          canvas.set_stroke_color(rule_color);
          canvas.set_line_width(w);
          if (style == css::BorderStyle::Dotted) {
            canvas.set_line_cap(1);
            canvas.record(canvas::cmd::SetDash{{Pt(), w + w}, Pt()});
          } else {
            // Here the dashes come from the line's dash pattern, two widths on and one off, so
            // unlike in draw_column_rules they are not spread to end exactly at the edge.
            canvas.record(canvas::cmd::SetDash{{w + w, w}, Pt()});
          }
          canvas.move_to(x, mid);
          canvas.line_to(x + aw, mid);
          canvas.record(canvas::cmd::Stroke{});
          canvas.restore_state();
        } else if (style == css::BorderStyle::Double && w.to_milli() >= 3) {
          const Pt t = milli((w.to_milli() + 1) / 3);
          canvas.draw_rect(x, top, aw, t);
          canvas.draw_rect(x, top + t + t, aw, t);
        } else {
          canvas.draw_rect(x, top, aw, w);
        }
      }
    }
  }
  std::vector<int64_t> fill(g.count, 0);
  const bool from_right = writing_mode == 1 || writing_mode == 3;
  for (size_t i = 0; i < children.size() && i < bands.size(); ++i) {
    const uint64_t j = std::min(bands[i], g.count - 1);
    const uint64_t p = rtl ? g.count - 1 - j : j;
    const Pt top = y + milli(static_cast<int64_t>(p) * pitch);
    const Pt wi = nonneg_pt(sizes[i].width);
    // Writing modes 1 and 3 stack from the right edge: with a width of 500, 100 already filled and
    // a child of 50, the child starts at 350. Children that overflow the band are held at its left
    // edge instead of being drawn before it.
    const Pt left = from_right ? x + nonneg_pt(aw - milli(fill[j]) - wi) : x + milli(fill[j]);
    const Flowable& child = *children[i];
    child.draw(canvas, left, top, aw, child.is_self_arranging() ? extent : sizes[i].height);
    fill[j] = add_sat(fill[j], wi.to_milli());
  }
}

}  // namespace miraloten::layout
