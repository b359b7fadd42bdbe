// Splitting a table fragment between body rows: forced breaks, the rows that
// fit, row groups bound by row-spanning cells, repeated header and footer
// rows, and the fragment surface for one remaining row taller than the frame.
#include <cmath>
#include <string>

#include "layout/core/fragment_surface.h"
#include "layout/core/last_resort.h"
#include "layout/core/placement.h"
#include "layout/tables/table_flowable.h"

namespace miraloten::layout {

namespace {



// One remaining row taller than the frame: the rest of the table as a
// surface cut at the available height; none when it cannot help.
SplitPair surface_split(const TableFlowable& table, Pt available_width, Pt available_height) {
  const Pt whole = table.wrap(available_width, Pt::UNBOUNDED).height;
  if (available_height < Pt::from_points(1) || available_height >= whole) return std::nullopt;
  auto copy = std::make_unique<TableFlowable>(table);
  copy->fragmentation = FragmentationProps{};
  SharedText role = std::move(copy->role);
  copy->role.reset();
  const std::string key = "table-row-fragment:" + std::to_string(table.id) + ":" +
                          std::to_string(available_width.to_milli()) + ":" + std::to_string(whole.to_milli());
  CompiledFragmentSurfaceFlowable surface(table.break_hints(), std::move(copy), available_width, whole, key,
                                          std::move(role));
  return surface.split(available_width, available_height);
}

}  // namespace

SplitPair TableFlowable::split(Pt available_width, Pt available_height) const {
  return split_beside_footnotes(*this, available_width, available_height,
                                [&](Pt h) { return split_rows(available_width, h); });
}

SplitPair TableFlowable::split_rows(Pt available_width, Pt available_height) const {
  const TableData& d = *data;
  const size_t x = body_range.first, t = std::min(body_range.second, d.body_rows.size());
  if (x >= t) return std::nullopt;
  const auto held = held_table_layout_pass(*this, available_width);
  const TableLayoutPass& pass = *held;

  // Heights of the header, the footer and the body rows of the fragment;
  // body rows are read only as far as the fit goes.
  Pt header, footer;
  const size_t shown_header = show_header ? d.header_rows.size() : 0;
  // A shared layout keeps no body rows in row_heights.
  const bool shared = pass.shared || pass.collapsed;
  const size_t footer_at = shown_header + (shared ? 0 : body_range.second - body_range.first);
  for (size_t i = 0; i < shown_header && i < pass.row_heights.size(); ++i) header = header + pass.row_heights[i];
  for (size_t i = footer_at; i < pass.row_heights.size(); ++i) footer = footer + pass.row_heights[i];
  auto body_height = [&](size_t k) {
    if (shared) return pass.body_row_height(*this, k);
    const size_t i = shown_header + (k - x);
    return i < pass.row_heights.size() ? pass.row_heights[i] : Pt();
  };
  const size_t counted_header = counted_header_rows(*this);
  const size_t counted_footer = counted_footer_rows(*this);

  // The first row that no longer fits, or the first forced break after the
  // fragment's first row, whichever comes first; rows past it are not read.
  size_t f = t, z = t;
  bool forced = false;
  {
    const Pt fixed = ((header + footer) + pass.chrome) + pass.border_extent;
    Pt rows;
    size_t counted = counted_header + counted_footer;
    for (size_t k = x; k < t; ++k) {
      if (k > x && forced_break_before_row(d, k)) {
        f = z = k;
        forced = true;
        break;
      }
      rows = rows + body_height(k);
      if (!row_is_collapsed(d.body_rows[k])) ++counted;
      const Pt need = (fixed + rows) + (counted >= 2 ? times_pt(pass.spacing_v, counted - 1) : Pt());
      if (need > available_height) {
        z = k;
        break;
      }
    }
  }

  // Rows bound together by a row-spanning cell stay on one side.
  bool rest_without_header = false;
  if (x < z && z < t && (!forced || z != f) && z < d.keep_together.size() && d.keep_together[z]) {
    const KeepTogetherBlock group = *d.keep_together[z];
    if (x <= group.first_row && group.first_row < z && z < group.end_row) {
      if (counted_header > 0 || group.first_row > x) {
        rest_without_header = group.first_row == x;
        z = group.first_row;
      }
    }
  }

  if (z >= t) return std::nullopt;
  bool cut = false;
  if (z > x) {
    cut = true;
  } else if (!is_first_fragment) {
    // A continuation whose first body row does not fit below its repeated
    // rows would give header-only parts for ever: it goes the way of a
    // table without them.
    cut = false;
  } else if (counted_header > 0 || (repeat_footer && counted_footer > 0)) {
    cut = true;
  }
  if (!cut) {
    // A lone row is cut in bands only where nothing else can be placed (an
    // empty frame): a row that fits an empty page moves there whole.
    if (t == x + 1 && counted_footer == 0 && !forced && !table_has_row_spans(d) && in_last_resort_split())
      return surface_split(*this, available_width, available_height);
    return std::nullopt;
  }

  auto first = std::make_unique<TableFlowable>(*this);
  auto rest = std::make_unique<TableFlowable>(*this);
  first->body_range = {x, z};
  first->show_footer = show_footer && repeat_footer;
  first->is_last_fragment = false;
  first->fragmentation.break_before = 0;
  first->fragmentation.break_after = 0;
  rest->body_range = {z, body_range.second};
  rest->show_header = repeat_header && !rest_without_header;
  rest->is_first_fragment = false;
  rest->fragmentation.break_before = 0;
  return FlowablePair{std::move(first), std::move(rest)};
}

// The last resort for a first body row taller than an empty frame, with
// rows after it: that row (with the rows a row-spanning cell binds to it)
// alone is the first part, the following rows go on. One row alone is cut
// as a surface by `split`.
SplitPair TableFlowable::split_forced(Pt available_width, Pt /*available_height*/, ForcedPiece& piece) const {
  const TableData& d = *data;
  const size_t x = body_range.first, t = std::min(body_range.second, d.body_rows.size());
  if (t <= x + 1) return std::nullopt;
  size_t end = x + 1;
  if (end < d.keep_together.size() && d.keep_together[end]) {
    const KeepTogetherBlock& group = *d.keep_together[end];
    if (group.first_row <= x) end = group.end_row;
  }
  if (end >= t) return std::nullopt;
  auto first = std::make_unique<TableFlowable>(*this);
  auto rest = std::make_unique<TableFlowable>(*this);
  first->body_range = {x, end};
  first->show_footer = show_footer && repeat_footer;
  first->is_last_fragment = false;
  first->fragmentation.break_before = 0;
  first->fragmentation.break_after = 0;
  rest->body_range = {end, body_range.second};
  rest->show_header = repeat_header;
  rest->is_first_fragment = false;
  rest->fragmentation.break_before = 0;
  piece = ForcedPiece{type_name(), {}, first->wrap(available_width, Pt::UNBOUNDED).height};
  return FlowablePair{std::move(first), std::move(rest)};
}

}  // namespace miraloten::layout
