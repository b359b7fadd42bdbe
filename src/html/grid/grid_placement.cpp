/*
 * Finds the cell and spans of one grid item at a time. Line names and areas are expanded once per
 * GridPlacementState; each axis is then resolved to a start and span or left open, and open axes
 * are settled by searching for free cells. Occupied cells are stored as bits under row-major keys
 * (row * columns + column) whatever the flow or writing mode, while the cursor counts along the
 * flow. Since every call marks cells and may move the cursor, results depend on the order of
 * calls. Arithmetic on keys saturates, so huge lines or spans cannot wrap round to low cells.
 */
#include "html/grid/grid_placement.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace miraloten::html {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMaxTracks = css::kMaxGridTracks;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }
// The test for b == 0 comes first because it guards the division.
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > kMaxU64 / b ? kMaxU64 : a * b; }
uint64_t clamp_tracks(uint64_t v) { return std::min(v, kMaxTracks); }

int32_t clamp_cell(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

const std::vector<uint64_t>* name_list(const GridLineNameMap& names, const std::string& name) {
  auto it = names.find(name);
  return it == names.end() ? nullptr : &it->second;
}

css::GridLine name_line(std::string name) {
  css::GridLine line;
  line.kind = css::GridLineKind::Name;
  line.name = std::move(name);
  return line;
}

// The span an unresolved axis takes from its lines.
uint64_t free_span(const css::GridLine& start, const css::GridLine& end) {
  // A plain span on either side beats a named one: start SpanName 3 with end Span 2 gives 2. A
  // span of 0 counts as 1.
  for (auto kind : {css::GridLineKind::Span, css::GridLineKind::SpanName}) {
    if (start.kind == kind) return clamp_tracks(std::max<uint64_t>(start.span, 1));
    if (end.kind == kind) return clamp_tracks(std::max<uint64_t>(end.span, 1));
  }
  return 1;
}

// Runs once per state and keeps what it read from the first container, so a state must not be
// carried over to another container.
void prepare(GridPlacementState& state, const ComputedStyle& container) {
  if (state.prepared) return;
  state.prepared = true;
  const LayoutGroup& layout = *container.layout;
  state.column_names =
      expand_grid_area_line_names(layout.grid_column_line_names, layout.grid_template_areas, false);
  state.row_names = expand_grid_area_line_names(layout.grid_row_line_names, layout.grid_template_areas, true);
  const auto& areas = layout.grid_template_areas;
  for (uint64_t r = 0; r < areas.size(); ++r) {
    for (uint64_t c = 0; c < areas[r].size(); ++c) {
      const std::string& name = areas[r][c];
      if (name.empty()) continue;
      // The first cell of a name creates its box and later cells widen it, so an area that is not
      // a rectangle is treated as its bounding rectangle.
      auto [it, fresh] = state.areas.try_emplace(name, GridPlacementState::AreaBox{r, r, c, c});
      if (fresh) continue;
      auto& box = it->second;
      box.first_row = std::min(box.first_row, r);
      box.last_row = std::max(box.last_row, r);
      box.first_column = std::min(box.first_column, c);
      box.last_column = std::max(box.last_column, c);
    }
  }
}

}  // namespace

// --- Occupied cells ---

bool GridOccupiedCells::contains(uint64_t key) const { return any_in(key, 1); }

// Walks the range block by block, then word by word. A block absent from the map holds no occupied
// cell and is skipped whole, and cutting the range at max_key_ keeps the walk short for very long
// spans.
bool GridOccupiedCells::any_in(uint64_t first, uint64_t length) const {
  if (count_ == 0 || length == 0 || first > max_key_) return false;
  uint64_t last = std::min(sat_add(first, length - 1), max_key_);
  for (uint64_t key = first; key <= last;) {
    const uint64_t block = key / kBlockBits;
    const uint64_t block_end = std::min(last, block * kBlockBits + (kBlockBits - 1));
    auto it = blocks_.find(block);
    if (it != blocks_.end()) {
      for (uint64_t k = key; k <= block_end;) {
        const uint64_t bit = k % kBlockBits;
        const uint64_t word = it->second[bit / 64];
        // The bits handled in this step end at the word or the range, whichever is first: bit 70
        // is offset 6 of word 1, so at most 58 bits fit. A full 64 needs its own mask, since
        // shifting by 64 is undefined.
        const uint64_t span = std::min<uint64_t>(64 - bit % 64, block_end - k + 1);
        const uint64_t mask = (span == 64 ? kMaxU64 : ((uint64_t(1) << span) - 1)) << (bit % 64);
        if (word & mask) return true;
        k += span;
      }
    }
    // Without this, block_end + 1 would wrap to 0 and the loop would start over.
    if (block_end == kMaxU64) break;
    key = block_end + 1;
  }
  return false;
}

void GridOccupiedCells::insert_range(uint64_t first, uint64_t length) {
  if (length == 0) return;
  const uint64_t last = sat_add(first, length - 1);
  for (uint64_t key = first; key <= last;) {
    const uint64_t block = key / kBlockBits;
    const uint64_t block_end = std::min(last, block * kBlockBits + (kBlockBits - 1));
    Block& words = blocks_[block];
    // operator[] creates an empty block on first use; it needs its zeroed words before any bit is
    // set.
    if (words.empty()) words.assign(kBlockBits / 64, 0);
    for (uint64_t k = key; k <= block_end;) {
      const uint64_t bit = k % kBlockBits;
      const uint64_t span = std::min<uint64_t>(64 - bit % 64, block_end - k + 1);
      const uint64_t mask = (span == 64 ? kMaxU64 : ((uint64_t(1) << span) - 1)) << (bit % 64);
      uint64_t& word = words[bit / 64];
      // Counts only bits that were still clear, so overlapping ranges are not counted twice.
      count_ += static_cast<uint64_t>(__builtin_popcountll(mask & ~word));
      word |= mask;
      k += span;
    }
    max_key_ = std::max(max_key_, block_end);
    if (block_end == kMaxU64) break;
    key = block_end + 1;
  }
}

// --- Line names ---

GridLineNameMap expand_grid_area_line_names(const css::LineNames& line_names, const css::GridAreas& areas,
                                            bool row_axis) {
  GridLineNameMap map;
  for (uint64_t p = 0; p < line_names.size(); ++p) {
    for (const std::string& name : line_names[p]) {
      auto& list = map[name];
      // Positions arrive in ascending order, so comparing with the last entry is enough to drop a
      // name repeated on one line.
      if (list.empty() || list.back() != p) list.push_back(p);
    }
  }
  // Area boxes in the order of each name's first appearance.
  struct Box {
    uint64_t first_row, last_row, first_column, last_column;
  };
  std::vector<std::pair<std::string, Box>> boxes;
  std::unordered_map<std::string, size_t> index;
  for (uint64_t r = 0; r < areas.size(); ++r) {
    for (uint64_t c = 0; c < areas[r].size(); ++c) {
      const std::string& name = areas[r][c];
      if (name.empty()) continue;
      auto [it, fresh] = index.try_emplace(name, boxes.size());
      if (fresh) {
        boxes.push_back({name, Box{r, r, c, c}});
        continue;
      }
      Box& box = boxes[it->second].second;
      box.first_row = std::min(box.first_row, r);
      box.last_row = std::max(box.last_row, r);
      box.first_column = std::min(box.first_column, c);
      box.last_column = std::max(box.last_column, c);
    }
  }
  for (const auto& [name, box] : boxes) {
    // Area lines are appended after the explicitly named ones, so an explicit line of the same
    // name stays at the front. The end is the line after the last track: an area over columns 1 to
    // 2 has start 1 and end 3.
    map[name + "-start"].push_back(row_axis ? box.first_row : box.first_column);
    map[name + "-end"].push_back((row_axis ? box.last_row : box.last_column) + 1);
  }
  return map;
}

// --- Lines and axes ---

std::optional<uint64_t> resolve_grid_line(const css::GridLine& line, uint64_t explicit_count,
                                          const GridLineNameMap& names) {
  std::optional<uint64_t> index;
  switch (line.kind) {
    case css::GridLineKind::Line: {
      if (line.line > 0) {
        index = static_cast<uint64_t>(line.line) - 1;
      } else if (line.line < 0) {
        // Widened before negation, because the smallest 32-bit value has no positive counterpart
        // in 32 bits.
        const uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(line.line));
        const uint64_t lines = sat_add(explicit_count, 1);
        // Counts back from the last line: 3 tracks have 4 lines, so -1 gives index 3, and -4 or
        // anything below gives 0.
        index = lines > back ? lines - back : 0;
      }
      break;
    }
    case css::GridLineKind::Name: {
      const auto* list = name_list(names, line.name);
      if (list && !list->empty()) index = list->front();
      break;
    }
    case css::GridLineKind::NamedLine: {
      const auto* list = name_list(names, line.name);
      if (!list || line.line == 0) break;
      if (line.line > 0) {
        const uint64_t n = static_cast<uint64_t>(line.line);
        if (n <= list->size()) index = (*list)[n - 1];
      } else {
        const uint64_t n = static_cast<uint64_t>(-static_cast<int64_t>(line.line));
        // Negative numbers count from the end of the list, so -1 is the last line with that name.
        if (n <= list->size()) index = (*list)[list->size() - n];
      }
      break;
    }
    default: break;
  }
  if (index) index = clamp_tracks(*index);
  return index;
}

std::optional<GridAxisPlacement> resolve_grid_axis(const css::GridLine& start, const css::GridLine& end,
                                                   uint64_t explicit_count, const GridLineNameMap& names) {
  const auto a = resolve_grid_line(start, explicit_count, names);
  const auto b = resolve_grid_line(end, explicit_count, names);
  if (a && b) {
    // Lines may come in either order: indices 3 and 1 give start 1, span 2. Two equal lines still
    // give a span of 1.
    return GridAxisPlacement{std::min(*a, *b), std::max<uint64_t>(std::max(*a, *b) - std::min(*a, *b), 1)};
  }
  if (a) {
    uint64_t span = 1;
    if (end.kind == css::GridLineKind::Span) {
      span = std::max<uint64_t>(end.span, 1);
    } else if (end.kind == css::GridLineKind::SpanName) {
      span = std::max<uint64_t>(end.span, 1);
      if (const auto* list = name_list(names, end.name)) {
        uint64_t seen = 0;
        for (uint64_t entry : *list) {
          if (entry > *a && ++seen == end.span) {
            span = entry - *a;
            break;
          }
        }
      }
    }
    return GridAxisPlacement{*a, clamp_tracks(span)};
  }
  if (b) {
    uint64_t span = 1;
    if (start.kind == css::GridLineKind::Span) {
      span = std::max<uint64_t>(start.span, 1);
    } else if (start.kind == css::GridLineKind::SpanName) {
      span = std::max<uint64_t>(start.span, 1);
      if (const auto* list = name_list(names, start.name)) {
        uint64_t seen = 0;
        // The mirror of the case above: it counts named lines backwards from the end line.
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
          if (*it < *b && ++seen == start.span) {
            span = *b - *it;
            break;
          }
        }
      }
    }
    span = clamp_tracks(span);
    // If the span reaches past the first line, the start stops at 0 and the span is kept: end 2
    // with span 3 gives start 0, span 3.
    return GridAxisPlacement{*b > span ? *b - span : 0, span};
  }
  return std::nullopt;
}

// --- One item ---

GridPlacement place_grid_item(uint64_t columns, uint64_t rows, const ComputedStyle& container,
                              const ComputedStyle* item, GridPlacementState& state) {
  // At least one column and one row, as both are used as divisors below.
  const uint64_t c1 = std::max<uint64_t>(columns, 1);
  const uint64_t r1 = std::max<uint64_t>(rows, 1);
  prepare(state, container);
  const LayoutGroup& grid = *container.layout;
  const bool row_flow = grid.grid_auto_flow == css::GridAutoFlow::Row || grid.grid_auto_flow == css::GridAutoFlow::RowDense;
  const bool dense = grid.grid_auto_flow == css::GridAutoFlow::RowDense ||
                     grid.grid_auto_flow == css::GridAutoFlow::ColumnDense;
  const uint64_t explicit_columns = grid.grid_template_columns.size();
  const uint64_t explicit_rows = grid.grid_template_rows.size();

  // An empty value marks an axis that the search has to settle.
  std::optional<GridAxisPlacement> col, row;
  uint64_t col_span = 1, row_span = 1;
  if (item) {
    const LayoutGroup& own = *item->layout;
    auto line = [](const std::optional<css::GridLine>& l) { return l ? *l : css::GridLine{}; };
    const css::GridLine cs = line(own.grid_column_start_line), ce = line(own.grid_column_end_line);
    const css::GridLine rs = line(own.grid_row_start_line), re = line(own.grid_row_end_line);
    // Negative lines count back from the larger of the grid's size and its template.
    const uint64_t column_lines = std::max(c1, explicit_columns), row_lines = std::max(r1, explicit_rows);
    col = resolve_grid_axis(cs, ce, column_lines, state.column_names);
    row = resolve_grid_axis(rs, re, row_lines, state.row_names);
    // An area name overrides the four lines. If no such area exists, the lines `name-start` and
    // `name-end` are tried, and failing that the item goes just past the template: with 3 template
    // columns, to column index 3 with span 1.
    if (own.grid_area_name) {
      const std::string& name = *own.grid_area_name;
      if (auto it = state.areas.find(name); it != state.areas.end()) {
        const auto& box = it->second;
        col = GridAxisPlacement{box.first_column, box.last_column - box.first_column + 1};
        row = GridAxisPlacement{box.first_row, box.last_row - box.first_row + 1};
      } else {
        col = resolve_grid_axis(name_line(name + "-start"), name_line(name + "-end"), column_lines, state.column_names);
        row = resolve_grid_axis(name_line(name + "-start"), name_line(name + "-end"), row_lines, state.row_names);
        if (!col) col = GridAxisPlacement{clamp_tracks(explicit_columns), 1};
        if (!row) row = GridAxisPlacement{clamp_tracks(explicit_rows), 1};
      }
    }
    col_span = col ? col->span : free_span(cs, ce);
    row_span = row ? row->span : free_span(rs, re);
  }
  col_span = clamp_tracks(col_span);
  row_span = clamp_tracks(row_span);
  // A free span wider than the grid could never fit: clamp it.
  if (row_flow && !col) col_span = std::min(col_span, c1);
  if (!row_flow && !row) row_span = std::min(row_span, r1);

  // What earlier candidates of this search learnt about one start column:
  // rows [clear_lo, clear_hi) hold nothing in the item's columns, and every
  // candidate row in [fail_lo, fail_hi] covers an occupied cell. Nothing is
  // placed while the search runs, so both stay true, and a tall item tests
  // each row of a start column about once instead of once per candidate.
  struct ColumnMemo {
    // Both ranges start out empty: clear_lo equals clear_hi, and fail_lo lies above fail_hi.
    uint64_t clear_lo = 0, clear_hi = 0, fail_lo = 1, fail_hi = 0;
  };
  std::unordered_map<uint64_t, ColumnMemo> memo;  // tall items only, filled on failures
  // Rows past the last occupied key are empty.
  const uint64_t last_row = state.occupied.max_key() / c1;
  auto is_free = [&](uint64_t r, uint64_t c) {
    if (state.occupied.empty() || r > last_row) return true;
    ColumnMemo* m = nullptr;
    if (row_span > 1 && !memo.empty()) {
      if (auto it = memo.find(c); it != memo.end()) m = &it->second;
    }
    if (m && r >= m->fail_lo && r <= m->fail_hi) return false;
    // Bottom row first: an occupied row rules out every candidate row whose
    // span still reaches it.
    const uint64_t bottom = std::min(sat_add(r, row_span - 1), last_row);
    for (uint64_t y = bottom;;) {
      if (m && y >= m->clear_lo && y < m->clear_hi) {
        // Known clear rows are jumped over; if they reach down to r the whole span is free.
        // Otherwise clear_lo is above r, so subtracting 1 cannot underflow.
        if (m->clear_lo <= r) break;
        y = m->clear_lo - 1;
        continue;
      }
      if (state.occupied.any_in(sat_add(sat_mul(y, c1), c), col_span)) {
        if (row_span > 1) {
          ColumnMemo& slot = memo[c];
          // With row_span 3 and a taken cell in row 5, candidate rows 3 to 5 all cover it and are
          // ruled out together. The rows already passed, from 6 to `bottom`, are recorded as
          // clear.
          slot.fail_lo = y >= row_span - 1 ? y - (row_span - 1) : 0;
          slot.fail_hi = y;
          slot.clear_lo = sat_add(y, 1);
          slot.clear_hi = sat_add(bottom, 1);
        }
        return false;
      }
      // Tested before the decrement, because y is unsigned and r may be 0.
      if (y == r) break;
      --y;
    }
    return true;
  };

  uint64_t r = 0, c = 0;
  // An item with both axes fixed goes where its lines say without a check for free cells, so it
  // can share a cell with others.
  const bool both_fixed = col && row;
  if (both_fixed) {
    r = row->start;
    c = col->start;
  } else {
    // w is a position along the flow: row * c1 + column in row flow, column * r1 + row in column
    // flow. Dense flow starts again at 0 to fill earlier holes, a fixed row in row flow starts at
    // that row, and the rest go on from the cursor.
    uint64_t w = dense ? 0 : (row_flow && row && !col) ? sat_mul(row->start, c1) : state.cursor;
    // A fixed axis makes each step a whole line along the other one: a fixed column in row flow
    // moves down one row at a time.
    const uint64_t step = row_flow ? (col ? c1 : 1) : (row ? r1 : 1);
    // Cases that can run out of candidates: a fixed row with a free column
    // cycles through C' columns; in column flow with a free row nothing new
    // is reachable once the column position has moved C' past the grid.
    const bool cycles = row && !col;
    const uint64_t start_q = w / r1;
    const uint64_t q_limit = sat_add(std::max(start_q, c1), c1);
    uint64_t tried = 0;
    bool found = false;
    while (true) {
      if (cycles && tried >= c1) break;
      if (row_flow) {
        r = row ? row->start : w / c1;
        c = col ? col->start : w % c1;
        // The span would stick out past the last column, so the search moves on until it wraps:
        // with 3 columns, a span of 2 cannot start at column 2.
        if (!col && c + col_span > c1) {
          w = sat_add(w, 1);
          ++tried;
          continue;
        }
      } else {
        const uint64_t q = w / r1;
        if (!row && q >= q_limit) break;
        // Turns the column-major position into a row-major key: with r1 = 2 and c1 = 3, w = 3 is
        // row 1 of column 1, key 4.
        const uint64_t index = sat_add(sat_mul(w % r1, c1), q);
        c = col ? col->start : index % c1;
        r = row ? row->start : index / c1;
        if (!row && r + row_span > r1) {
          w = sat_add(w, 1);
          continue;
        }
      }
      if (is_free(r, c)) {
        found = true;
        break;
      }
      ++tried;
      // A saturated position cannot advance any further, so the search would never end without
      // this exit.
      if (w == kMaxU64) break;
      w = sat_add(w, step);
    }
    if (!found) {
      // Nothing reachable is free: a fixed row goes past its last column,
      // anything else to the row after the last occupied one.
      if (row) {
        r = row->start;
        c = c1;
      } else {
        r = sat_add(state.occupied.max_key() / c1, 1);
        c = col ? col->start : 0;
      }
    }
  }

  const uint64_t index = sat_add(sat_mul(r, c1), c);
  for (uint64_t i = 0; i < row_span; ++i) {
    state.occupied.insert_range(sat_add(sat_mul(sat_add(r, i), c1), c), col_span);
  }

  // Items fixed on both axes leave the cursor alone. So does a fixed row with a free column in row
  // flow, since its search started from that row. In the other cases the cursor only moves
  // forward.
  if (!both_fixed) {
    if (!row_flow) {
      state.cursor = std::max(state.cursor, sat_add(sat_add(sat_mul(c, r1), r), 1));
    } else if (!(row && !col)) {
      state.cursor = std::max(state.cursor, sat_add(index, 1));
    }
    // Moves the cursor past cells already taken, so the next search starts at a free one. It ends
    // at the latest beyond the highest occupied key.
    while (!state.occupied.empty() && state.cursor != kMaxU64) {
      const uint64_t key =
          row_flow ? state.cursor : sat_add(sat_mul(state.cursor % r1, c1), state.cursor / r1);
      if (!state.occupied.contains(key)) break;
      ++state.cursor;
    }
  }

  GridPlacement placement;
  if (container.writing_mode == 0) {
    placement.first_span = col_span;
    placement.second_span = row_span;
    placement.cell_index = clamp_cell(index);
  } else {
    // Vertical writing modes swap the spans and transpose the index, so here it counts down the
    // columns: row 1, column 2 with 2 rows gives 2 * 2 + 1 = 5. The occupied keys above stay
    // row-major.
    placement.first_span = row_span;
    placement.second_span = col_span;
    placement.cell_index = clamp_cell(sat_add(sat_mul(c, r1), r));
  }
  return placement;
}

}  // namespace miraloten::html
