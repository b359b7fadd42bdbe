/*
 * Turns the computed style of a grid container and its children into track lists, column and row
 * counts, cell bases and span extents. The results feed each other: the resolved column tracks go
 * into the column count, that count goes into the row count, and both go into the trial placement
 * for column flow. Implicit columns are then appended to the same track list, which the basis,
 * span and inline width functions read by column index. Nothing is kept between calls. An empty
 * optional means that a size cannot be known from styles alone, for example because of a
 * percentage.
 */
#include "html/grid/grid_tracks.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "html/grid/grid_placement.h"

namespace miraloten::html {
namespace {

using css::LengthKind;
using css::LengthValue;
using css::TrackBreadthKind;

constexpr float kTinyFraction = 1.1920928955078125e-7f;

// Adds the remainder test instead of computing a + b - 1, so large values cannot overflow: 7 / 3
// gives 2 + 1 = 3. A zero divisor gives 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// Only the maximum decides: a track with a 100pt minimum and an fr maximum is not fixed. The
// pointer refers into `track`, so it must not outlive the track list.
const LengthValue* fixed_length(const css::TrackSize& track) {
  return track.max.kind == TrackBreadthKind::Length ? &track.max.length : nullptr;
}

Pt resolve_non_negative(const LengthValue& value, Pt percent_base, const ComputedStyle& style) {
  return std::max(css::resolve_length(value, percent_base, style.font_size, style.root_font_size), Pt());
}

bool is_horizontal(const ComputedStyle& style) { return style.writing_mode == 0; }

}  // namespace

// A calc whose percentage has cancelled down to rounding noise still counts as free of
// percentages.
bool length_has_percentage(const LengthValue& value) {
  if (value.kind() == LengthKind::Percent) return true;
  return value.kind() == LengthKind::Calc && std::fabs(value.calc_length().percent) > kTinyFraction;
}

// Content keywords such as MinContent pass this test, so true does not mean that the value
// resolves to a number.
bool length_gives_size(const std::optional<LengthValue>& value) {
  if (!value) return false;
  const LengthKind k = value->kind();
  return k != LengthKind::Auto && k != LengthKind::Inherit && k != LengthKind::Initial;
}

// --- Column and row counts ---

std::optional<uint64_t> grid_repeat_count(const ComputedStyle& container, uint64_t element_children) {
  const auto& layout = *container.layout;
  if (!layout.grid_column_auto_repeat || layout.grid_column_auto_repeat->tracks.empty()) return std::nullopt;
  const auto& repeat = *layout.grid_column_auto_repeat;
  const LengthValue& width = container.box->width;
  // The count needs a width known without the parent, so percentages, auto and keywords give up
  // here.
  switch (width.kind()) {
    case LengthKind::Absolute:
    case LengthKind::Em:
    case LengthKind::Rem: break;
    case LengthKind::Calc:
      if (length_has_percentage(width)) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  const Pt w = resolve_non_negative(width, Pt(), container);
  const Pt gap = resolve_non_negative(layout.gap, w, container);
  Pt sum;
  for (const auto& track : repeat.tracks) {
    // The minimum is preferred to the maximum, so a 100pt to 1fr track counts as 100pt. A track
    // with neither as a length makes the count unknown.
    const LengthValue* size = track.min.kind == TrackBreadthKind::Length ? &track.min.length : fixed_length(track);
    if (!size) return std::nullopt;
    sum += resolve_non_negative(*size, w, container);
  }
  const uint64_t n = repeat.tracks.size();
  // One repetition of n tracks has n - 1 gaps inside it; the gap between repetitions is handled in
  // the ratio below.
  const Pt one = sum + Pt::from_milli(gap.to_milli() * static_cast<int64_t>(static_cast<uint32_t>(n - 1)));
  if (one <= Pt()) return std::nullopt;
  // k repetitions need k x one + (k - 1) x gap, so k is at most (w + gap) / (one + gap). With w =
  // 320, gap = 20 and one = 100 that is 340 / 120, hence 2.
  const float ratio = std::floor((w + gap).to_f32() / (one + gap).to_f32());
  // NaN, negative and huge ratios are removed before the cast, because converting an out-of-range
  // float to an integer is undefined behaviour.
  uint64_t count = std::isnan(ratio) || ratio < 0 ? 0 : static_cast<uint64_t>(std::min(ratio, 4096.0f));
  count = std::clamp<uint64_t>(count, 1, css::kMaxRepeatCount);
  // The fit form drops repetitions that no child would reach: 5 children with 2 tracks per
  // repetition need at most 3. One repetition stays even without children.
  if (repeat.fit) count = std::min(count, std::max<uint64_t>(1, ceil_div(element_children, n)));
  return count;
}

css::TrackList resolved_column_tracks(const ComputedStyle& container, uint64_t element_children) {
  const auto& layout = *container.layout;
  // The auto repeat belongs to the column template, so it is not expanded when the axes are
  // swapped.
  if (!is_horizontal(container)) return layout.grid_template_rows;
  if (auto count = grid_repeat_count(container, element_children)) {
    const auto& tracks = layout.grid_column_auto_repeat->tracks;
    css::TrackList list;
    list.reserve(tracks.size() * *count);
    for (uint64_t i = 0; i < *count; ++i) list.insert(list.end(), tracks.begin(), tracks.end());
    return list;
  }
  return layout.grid_template_columns;
}

// The first source present sets the base count: resolved tracks, column template, grid_columns,
// then children divided over the rows. Template areas and the children's own placement can only
// raise it.
uint64_t grid_column_count(const ComputedStyle& container, const css::TrackList& resolved,
                           std::span<const ComputedStyle* const> element_children) {
  const auto& layout = *container.layout;
  const uint64_t n = std::max<uint64_t>(element_children.size(), 1);
  uint64_t c = 0;
  if (!resolved.empty()) {
    c = resolved.size();
  } else if (!layout.grid_template_columns.empty()) {
    c = layout.grid_template_columns.size();
  } else if (layout.grid_columns) {
    c = std::clamp<uint64_t>(*layout.grid_columns, 1, css::kMaxGridTracks);
  } else {
    uint64_t r = 1;
    if (!layout.grid_template_rows.empty()) r = layout.grid_template_rows.size();
    else if (layout.grid_rows) r = std::clamp<uint64_t>(*layout.grid_rows, 1, css::kMaxGridTracks);
    // Without any column information the rows decide: 7 children in 3 rows need 3 columns.
    c = std::max<uint64_t>(ceil_div(n, r), 1);
  }
  for (const auto& row : layout.grid_template_areas) c = std::max<uint64_t>(c, row.size());

  // Children with explicit column lines or areas widen the grid.
  const auto names =
      expand_grid_area_line_names(layout.grid_column_line_names, layout.grid_template_areas, false);
  for (const ComputedStyle* child : element_children) {
    const auto& own = *child->layout;
    if (own.grid_area_name) {
      uint64_t first = UINT64_MAX, last = 0;
      for (const auto& row : layout.grid_template_areas) {
        for (uint64_t col = 0; col < row.size(); ++col) {
          if (row[col] != *own.grid_area_name) continue;
          first = std::min(first, col);
          last = std::max(last, col);
        }
      }
      // A child whose area is found in the template needs columns up to the area's last one, and
      // its line properties are ignored. An unknown area name falls through to the lines.
      if (first != UINT64_MAX) {
        c = std::max(c, last + 1);
        continue;
      }
    }
    auto line = [](const std::optional<css::GridLine>& l) { return l ? *l : css::GridLine{}; };
    // The count includes widening by earlier children, so the lines of later children may resolve
    // differently if the child order changes.
    const uint64_t explicit_count = std::max<uint64_t>(layout.grid_template_columns.size(), c);
    if (auto axis = resolve_grid_axis(line(own.grid_column_start_line), line(own.grid_column_end_line),
                                      explicit_count, names)) {
      // `start` is 0-based, so start 2 with span 2 needs 4 columns.
      c = std::max(c, axis->start + axis->span);
    } else if (own.grid_area_name) {
      // An unknown area name without usable lines adds a new column for each such child.
      c += 1;
    }
  }
  return c;
}

// An explicit grid_rows wins over the template, and the child count matters only when both are
// missing. A grid_rows of 0 is raised to 1 by the final maximum.
uint64_t grid_row_count(const ComputedStyle& container, uint64_t columns, uint64_t element_children) {
  const auto& layout = *container.layout;
  uint64_t r = layout.grid_rows ? std::min(*layout.grid_rows, css::kMaxGridTracks) : layout.grid_template_rows.size();
  if (!layout.grid_rows && r == 0) r = ceil_div(std::max<uint64_t>(element_children, 1), std::max<uint64_t>(columns, 1));
  return std::max<uint64_t>({r, layout.grid_template_areas.size(), 1});
}

uint64_t grid_column_flow_count(const ComputedStyle& container, uint64_t columns, uint64_t rows,
                                std::span<const ComputedStyle* const> element_children,
                                uint64_t element_count) {
  std::vector<const ComputedStyle*> in_flow;
  for (const ComputedStyle* child : element_children) {
    if (child->display == css::DisplayValue::None || child->display == css::DisplayValue::Contents) continue;
    if (child->position == css::PositionKind::Absolute || child->position == css::PositionKind::Fixed) continue;
    in_flow.push_back(child);
  }
  // Placement moves a shared cursor, so order matters; the stable sort keeps children with equal
  // `order` in document order.
  std::stable_sort(in_flow.begin(), in_flow.end(),
                   [](const ComputedStyle* a, const ComputedStyle* b) { return a->layout->order < b->layout->order; });
  // The trial grid has at least one column per element, giving column flow room to spread. Cell
  // indices below are therefore relative to `wide`, not to `columns`.
  const uint64_t wide = std::max<uint64_t>({std::max<uint64_t>(element_count, 1), columns, 1});
  GridPlacementState state;
  uint64_t c = columns;
  for (const ComputedStyle* child : in_flow) {
    const GridPlacement p = place_grid_item(wide, rows, container, child, state);
    // The remainder recovers the column from the cell index: with wide = 8, cell 13 and a span of
    // 2, the item starts at column 5 and needs 7 columns.
    c = std::max(c, static_cast<uint64_t>(p.cell_index) % wide + p.first_span);
  }
  return std::max<uint64_t>(c, 1);
}

void append_implicit_columns(css::TrackList& resolved, const css::TrackList& auto_columns, uint64_t columns) {
  // The starting size is saved because the list grows in the loop and the auto pattern must begin
  // at its first entry. Two tracks, auto columns A, B and a target of 5 append A, B, A. A list
  // that is already long enough is left as it is.
  const uint64_t start = resolved.size();
  for (uint64_t i = start; i < columns; ++i) {
    resolved.push_back(auto_columns.empty() ? css::TrackSize{} : auto_columns[(i - start) % auto_columns.size()]);
  }
}

// --- Cell bases ---

LengthValue equal_column_basis(uint64_t columns, const LengthValue& gap) {
  // A single column has no gap to share, and this also covers a count of 0.
  if (columns <= 1) return LengthValue::percent(1.0f);
  const float count = static_cast<float>(columns);
  const float p = 1.0f / count;
  // Each column gives up an equal share of the C - 1 gaps. Four columns with a 20pt gap get 25% -
  // 15pt each; four of those plus 60pt of gaps make 100%.
  const float f = (count - 1.0f) / count;
  css::CalcLength calc;
  calc.percent = p;
  switch (gap.kind()) {
    case LengthKind::Absolute: calc.abs = gap.absolute_pt().mul_f32(-f); break;
    // A percentage gap folds into the same coefficient: 0.25 - 0.75 x 0.04 = 0.22 for four
    // columns.
    case LengthKind::Percent: calc.percent = p - f * gap.number(); break;
    case LengthKind::Em: calc.em = -f * gap.number(); break;
    case LengthKind::Rem: calc.rem = -f * gap.number(); break;
    case LengthKind::Calc: {
      const css::CalcLength g = gap.calc_length();
      // This replaces the whole calc, so the column's own share p has to be included again.
      calc = css::CalcLength{g.abs.mul_f32(-f), p - f * g.percent, -f * g.em, -f * g.rem};
      break;
    }
    default: break;
  }
  return LengthValue::calc(calc);
}

TrackFlexBasis track_flex_basis(const css::TrackList& tracks, uint64_t column,
                                const std::optional<LengthValue>& item_basis,
                                const std::optional<LengthValue>& equal_basis) {
  // A column beyond the track list does not grow and prefers the equal share to the item's own
  // basis.
  if (column >= tracks.size()) return {0, equal_basis ? equal_basis : item_basis};
  const css::TrackSize& track = tracks[column];
  // A zero, negative or non-finite fr factor skips this branch and ends with factor 0 below.
  if (track.max.kind == TrackBreadthKind::Fr && track.max.fr > 0 && std::isfinite(track.max.fr)) {
    // The item's own size takes precedence over the track's minimum; without either, the basis
    // stays empty.
    if (length_gives_size(item_basis)) return {track.max.fr, item_basis};
    if (track.min.kind == TrackBreadthKind::Length) return {track.max.fr, track.min.length};
    return {track.max.fr, std::nullopt};
  }
  if (const LengthValue* fixed = fixed_length(track)) return {0, *fixed};
  // Mixed kinds, such as a min-content minimum with an auto maximum, fall back to the item's basis
  // without growing.
  if (track.min.kind != track.max.kind) return {0, item_basis};
  switch (track.max.kind) {
    case TrackBreadthKind::MaxContent: return {0, LengthValue::keyword(LengthKind::MaxContent)};
    case TrackBreadthKind::MinContent: return {0, LengthValue::keyword(LengthKind::MinContent)};
    case TrackBreadthKind::Auto: return {1.0f, item_basis};
    default: return {0, std::nullopt};
  }
}

// --- Spans ---

std::optional<Pt> spanned_track_extent(const ComputedStyle& container, GridAxis axis, uint64_t first_track,
                                       uint64_t span) {
  // A single track adds nothing beyond itself, so zero is a known result here, unlike the empty
  // optional below.
  if (span < 2) return Pt();
  const auto& layout = *container.layout;
  const bool columns = axis == GridAxis::Columns;
  const LengthValue& gap = columns ? layout.gap : layout.row_gap;
  if (length_has_percentage(gap)) return std::nullopt;
  const css::TrackList& explicit_tracks = columns ? layout.grid_template_columns : layout.grid_template_rows;
  const css::TrackList& implicit_tracks = columns ? layout.grid_auto_columns : layout.grid_auto_rows;
  // Bounds both the loop and the gap product.
  span = std::min<uint64_t>(span, css::kMaxGridTracks);
  Pt sum = Pt::from_milli(resolve_non_negative(gap, Pt(), container).to_milli() * static_cast<int64_t>(span - 1));
  // Starts at 1 because the first track is the cell's own size. A span of 3 over tracks of 100, 50
  // and 50 with a gap of 10 gives 20 + 100 = 120.
  for (uint64_t k = 1; k < span; ++k) {
    const uint64_t i = first_track + k;
    const css::TrackSize* track = nullptr;
    if (i < explicit_tracks.size()) {
      track = &explicit_tracks[i];
    } else {
      if (implicit_tracks.empty()) return std::nullopt;
      // Implicit tracks repeat in turn, counted from the end of the explicit ones.
      track = &implicit_tracks[(i - explicit_tracks.size()) % implicit_tracks.size()];
    }
    const LengthValue* fixed = fixed_length(*track);
    if (!fixed || length_has_percentage(*fixed)) return std::nullopt;
    sum += resolve_non_negative(*fixed, Pt(), container);
  }
  return sum;
}

std::optional<GridSpanWrapper> grid_span_wrapper(const ComputedStyle& container, const css::TrackList& resolved,
                                                 uint64_t columns, int32_t cell_index, uint64_t column_span,
                                                 uint64_t row_span) {
  const uint64_t c = std::max<uint64_t>(columns, 1);
  const uint64_t cell = static_cast<uint64_t>(std::max(cell_index, 0));
  const uint64_t col = cell % c, row = cell / c;
  // An extent that cannot be known becomes zero, so that axis asks for no extra size.
  const Pt w = spanned_track_extent(container, GridAxis::Columns, col, column_span).value_or(Pt());
  const Pt h = spanned_track_extent(container, GridAxis::Rows, row, row_span).value_or(Pt());
  // Columns that are all auto have no fixed extent to add, so the span is passed on as
  // `track_span` with zero extra width. Each covered column must be in `resolved`, so implicit
  // columns count only once they have been appended.
  if (column_span >= 2 && col + column_span <= resolved.size()) {
    bool all_auto = true;
    for (uint64_t i = col; i < col + column_span && all_auto; ++i) {
      all_auto = resolved[i].min.kind == TrackBreadthKind::Auto && resolved[i].max.kind == TrackBreadthKind::Auto;
    }
    if (all_auto) {
      return GridSpanWrapper{Pt(), std::max(h, Pt()), column_span, std::max<uint64_t>(row_span, 1),
                             static_cast<uint32_t>(std::min<uint64_t>(column_span, 2147483647))};
    }
  }
  // An item whose span adds no size on either axis, such as a 1 x 1 item, gets no wrapper.
  if (w > Pt() || h > Pt()) {
    return GridSpanWrapper{std::max(w, Pt()), std::max(h, Pt()), std::max<uint64_t>(column_span, 1),
                           std::max<uint64_t>(row_span, 1), 1};
  }
  return std::nullopt;
}

// --- Rows and widths ---

css::TrackList grid_row_tracks(const ComputedStyle& container, uint64_t cells, uint64_t columns, uint64_t rows) {
  const auto& layout = *container.layout;
  css::TrackList list = is_horizontal(container) ? layout.grid_template_rows : layout.grid_template_columns;
  const auto& auto_rows = layout.grid_auto_rows;
  if (auto_rows.empty()) return list;
  const uint64_t want = std::max(ceil_div(cells, std::max<uint64_t>(columns, 1)), rows);
  // Only missing rows are added, and a longer template is not cut. 7 cells in 3 columns want 3
  // rows, so a one-row template gains two auto rows.
  for (uint64_t k = 0; list.size() < want; ++k) list.push_back(auto_rows[k % auto_rows.size()]);
  return list;
}

std::optional<LengthValue> inline_grid_width(const ComputedStyle& container, const css::TrackList& resolved,
                                             uint64_t columns) {
  if (container.display != css::DisplayValue::InlineGrid) return std::nullopt;
  if (length_gives_size(container.box->width) || resolved.empty()) return std::nullopt;
  Pt sum;
  for (const auto& track : resolved) {
    const LengthValue* fixed = fixed_length(track);
    // One flexible or percentage track is enough to leave the width as it is, since a partial sum
    // would be too small.
    if (!fixed || length_has_percentage(*fixed)) return std::nullopt;
    sum += resolve_non_negative(*fixed, Pt(), container);
  }
  // Gaps follow the column count rather than the track list: two tracks of 100 and 50 with 2
  // columns and a gap of 10 give 160.
  const uint64_t gaps = std::max<uint64_t>(columns, 1) - 1;
  sum += Pt::from_milli(resolve_non_negative(container.layout->gap, Pt(), container).to_milli() *
                        static_cast<int64_t>(std::min<uint64_t>(gaps, css::kMaxGridTracks * 2)));
  return LengthValue::absolute(sum);
}

}  // namespace miraloten::html
