/*
 * Works out the size of a table fragment: column widths first, from width hints or cell content,
 * then row heights under those widths, then the total height that wrap reports. A fragment shows a
 * range of body rows plus optional header and footer rows of one TableData. table_layout_pass
 * takes one of three routes: a layout cached on the content for collapsed borders, another for
 * separate borders, or a computation for this fragment alone. The cached layouts fill their body
 * rows in order and on demand, under locks, so that fragments can share them across threads.
 * held_table_layout_pass keeps the latest pass of each flowable under a key of its inputs. Widths
 * are shared out in whole milli units, so that remainders can be handed out exactly.
 */
#include "layout/tables/table_flowable.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/result.h"
#include "layout/core/css_px.h"
#include "layout/core/flowable.h"
#include "layout/core/layout_trace.h"
#include "layout/tables/table_borders.h"
#include "layout/tables/table_cells.h"
#include "layout/tables/table_rows.h"
#include "layout/tables/table_widths.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

int64_t milli(Pt v) { return v.to_milli(); }
Pt from_milli(int64_t v) { return Pt::from_milli(v); }

// Pins the sum at the int64 limits, since signed overflow is undefined. Two values overflow only
// when they have the same sign, so the sign of b tells which limit was passed.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Formats values for the debug output, so that 5 and 7 print as [5, 7].
std::string milli_list(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// collapsed_columns may be shorter than the column count; a column past its end counts as not
// collapsed.
bool column_collapsed(const TableData& data, size_t i) {
  return i < data.collapsed_columns.size() && data.collapsed_columns[i];
}


// Measures no cell content. Column specs set widths first, then the cells of the first row (header
// if there is one, else body) set the columns still open, and the space left over is shared out.
// With avail 100, three columns and a hint of 40 on the first, the result is 40, 30, 30. Needs n
// and avail of at least 1, which compute_table_column_widths sees to.
std::vector<int64_t> fixed_widths(const TableData& data, Pt available, size_t n, int64_t avail) {
  std::vector<int64_t> widths(n, 0);
  std::vector<bool> hinted(n, false);
  for (size_t i = 0; i < n && i < data.column_widths.size(); ++i) {
    const ColumnWidthSpec& spec = data.column_widths[i];
    if (!spec.width) continue;
    // A negative length becomes 0 but still marks the column as hinted, so it takes no part in the
    // even split among unhinted columns.
    const int64_t w =
        milli(std::max(Pt(), css::resolve_length(*spec.width, available, spec.font_size, spec.root_font_size)));
    hinted[i] = true;
    widths[i] = std::max(widths[i], w);
  }
  const TableRow* first = !data.header_rows.empty() ? &data.header_rows[0]
                          : !data.body_rows.empty() ? &data.body_rows[0]
                                                    : nullptr;
  if (first) {
    size_t c = 0;
    for (const TableCell& cell : *first) {
      if (c >= n) break;
      // The span is cut to the columns that remain and a colspan of 0 counts as 1: at column 3 of
      // 4, a colspan of 5 becomes 1. This keeps c + span within n, so the index loops below stay
      // in bounds.
      const size_t span = std::max<size_t>(1, std::min<uint64_t>(n - c, std::max<uint64_t>(cell.colspan, 1)));
      if (cell.look->width) {
        int64_t w = milli(std::max(
            Pt(), css::resolve_length(*cell.look->width, available, cell.look->width_font_size, cell.look->width_root_font_size)));
        std::vector<size_t> open;
        for (size_t j = c; j < c + span; ++j) {
          // The cell's width covers its whole span, so columns that already have a width use up
          // their part first. A width of 100 over three columns, one of them hinted at 40, leaves
          // 60, or 30 for each open column.
          if (hinted[j]) w -= widths[j];
          else open.push_back(j);
        }
        // The hinted columns may already exceed the cell's width. The open ones then get 0 and not
        // a negative share.
        w = std::max<int64_t>(w, 0);
        if (!open.empty()) {
          const int64_t k = static_cast<int64_t>(open.size());
          for (size_t j = 0; j < open.size(); ++j) {
            // The remainder of the division goes to the first columns one unit each: 100 over 3
            // gives 34, 33, 33.
            const int64_t share = w / k + (static_cast<int64_t>(j) < w % k ? 1 : 0);
            hinted[open[j]] = true;
            widths[open[j]] = std::max(widths[open[j]], share);
          }
        }
      }
      c = c + span < c ? SIZE_MAX : c + span;
    }
  }
  std::vector<size_t> h, u;
  int64_t s = 0;
  for (size_t i = 0; i < n; ++i) {
    if (hinted[i]) {
      h.push_back(i);
      s = sat_add(s, widths[i]);
    } else {
      u.push_back(i);
    }
  }
  const int64_t nn = static_cast<int64_t>(n);
  if (h.empty()) {
    for (size_t i = 0; i < n; ++i) widths[i] = avail / nn + (static_cast<int64_t>(i) < avail % nn ? 1 : 0);
  } else if (s < avail) {
    // Hinted columns keep their widths as long as some column has no hint: the unhinted ones take
    // all the free space. Only when every column is hinted do the hinted ones grow.
    const int64_t d = avail - s;
    if (!u.empty()) {
      const int64_t k = static_cast<int64_t>(u.size());
      for (size_t j = 0; j < u.size(); ++j) widths[u[j]] = d / k + (static_cast<int64_t>(j) < d % k ? 1 : 0);
    } else if (s > 0) {
      int64_t given = 0;
      for (size_t i : h) {
        // Growth is in proportion to the hinted width: 10 and 30 in 60 have 20 free and gain 5 and
        // 15. The product is formed in 128 bits because two 64-bit values may not fit in 64.
        const int64_t share = static_cast<int64_t>(static_cast<__int128>(d) * widths[i] / s);
        widths[i] += share;
        given += share;
      }
      // Each share was rounded down by less than one unit, so fewer units than columns are left;
      // they go to the first columns.
      for (int64_t left = d - given, j = 0; left > 0; --left, ++j) widths[h[j % h.size()]] += 1;
    } else {
      // Every hint came out as 0, which gives no proportions to grow by, so the columns get equal
      // parts.
      const int64_t k = static_cast<int64_t>(h.size());
      for (size_t j = 0; j < h.size(); ++j) widths[h[j]] += d / k + (static_cast<int64_t>(j) < d % k ? 1 : 0);
    }
  } else {
    // The hints alone take up the available width. They are not shrunk, so the columns together
    // may come out wider than the table's space.
    for (size_t i : u) widths[i] = 0;
  }
  int64_t total = 0;
  for (int64_t w : widths) total = sat_add(total, w);
  if (total < avail) {
    const int64_t d = avail - total;
    for (size_t i = 0; i < n; ++i) widths[i] += d / nn + (static_cast<int64_t>(i) < d % nn ? 1 : 0);
  }
  if (parallel::table_debug_enabled() && parallel::table_debug_verbose_enabled()) {
    std::string flags = "[";
    for (size_t i = 0; i < n; ++i) flags += std::string(i ? ", " : "") + (hinted[i] ? "true" : "false");
    flags += "]";
    int64_t sum = 0;
    for (int64_t w : widths) sum = sat_add(sum, w);
    std::fprintf(stderr, "[table.debug.widths.fixed.end] data_ptr=0x%" PRIxPTR " avail_milli=%" PRId64
                 " hinted=%s hinted_cols=%s total_milli=%" PRId64 " out=%s\n",
                 reinterpret_cast<uintptr_t>(&data), avail, milli_list(widths).c_str(), flags.c_str(), sum,
                 milli_list(widths).c_str());
  }
  return widths;
}

// Finds a minimum, maximum and preferred width per column from the cells of all rows, raises them
// by the column specs, then compares the available width with the sums of minima and maxima to
// choose how to share it out. Needs n and avail of at least 1, as fixed_widths does.
std::vector<int64_t> automatic_widths(const TableData& data, Pt available, size_t n, int64_t avail, bool separate) {
  const bool verbose = parallel::table_debug_enabled() && parallel::table_debug_verbose_enabled();
  ColumnWidthContext context;
  context.column_count = n;
  // The divisor is a 32-bit integer, so a larger column count is capped before the cast and not
  // truncated.
  context.column_basis = available / static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
  context.width_basis = available;
  context.full_borders = separate;
  context.verbose = verbose;
  context.table_address = reinterpret_cast<uintptr_t>(&data);
  if (verbose) {
    std::fprintf(stderr, "[table.debug.widths.begin] data_ptr=0x%" PRIxPTR " mode=Auto columns=%zu avail_width_pt=%.3f"
                 " approx_col_pt=%.3f header_rows=%zu body_rows=%zu\n",
                 context.table_address, n, double(available.to_f32()), double(context.column_basis.to_f32()),
                 data.header_rows.size(), data.body_rows.size());
  }
  ColumnWidthBounds b = table_column_width_bounds(context, data.header_rows, data.body_rows);
  // The loops below index all three lists up to n, so they are brought to that length; added
  // entries are 0.
  b.min.resize(n);
  b.max.resize(n);
  b.pref.resize(n);
  for (size_t i = 0; i < n && i < data.column_widths.size(); ++i) {
    const ColumnWidthSpec& spec = data.column_widths[i];
    if (!spec.width) continue;
    const int64_t w =
        milli(std::max(Pt(), css::resolve_length(*spec.width, available, spec.font_size, spec.root_font_size)));
    if (w == 0) continue;
    b.min[i] = std::max(b.min[i], w);
    b.max[i] = std::max(b.max[i], w);
    b.pref[i] = std::max(b.pref[i], w);
  }
  for (size_t i = 0; i < n; ++i) {
    // A preferred width acts as a floor under both bounds, so the sharing below cannot squeeze the
    // column beneath it.
    if (b.pref[i] > 0) {
      b.min[i] = std::max(b.min[i], b.pref[i]);
      b.max[i] = std::max(b.max[i], b.pref[i]);
    }
  }
  int64_t smin = 0, smax = 0;
  for (size_t i = 0; i < n; ++i) {
    smin = sat_add(smin, b.min[i]);
    smax = sat_add(smax, b.max[i]);
  }
  const int64_t nn = static_cast<int64_t>(n);
  std::vector<int64_t> out(n, 0);
  // Deals out units one by one from the first column on, wrapping round after the last.
  auto hand_out = [&](int64_t left) {
    for (int64_t j = 0; left > 0; --left, ++j) out[static_cast<size_t>(j % nn)] += 1;
  };
  // Between the two sums each column starts at its minimum and gets part of the extra by how far
  // it can still grow. Minima 10 and 20, maxima 30 and 80, avail 70: the extra is 40 over a range
  // of 80, so the shares are 10 and 30 and the widths 20 and 50.
  if (avail < smax && smin < avail) {
    const int64_t e = avail - smin, range = smax - smin;
    int64_t given = 0;
    for (size_t i = 0; i < n; ++i) {
      const int64_t share =
          range < 1 ? 0 : static_cast<int64_t>(static_cast<__int128>(b.max[i] - b.min[i]) * e / range);
      out[i] = b.min[i] + share;
      given += share;
    }
    // Rounding down left some units over. Handing them out makes the columns add up to avail
    // exactly.
    hand_out(e - given);
  } else if (avail < smax) {
    // Not even the minima fit with room to spare. Columns stay at their minimum and may overflow
    // the available width.
    out = b.min;
  } else if (smax < 1) {
    // No column has any width to go by, so there are no proportions and the space is split evenly.
    for (size_t i = 0; i < n; ++i) out[i] = avail / nn + (static_cast<int64_t>(i) < avail % nn ? 1 : 0);
  } else {
    // All maxima fit, and the surplus is spread in proportion to them: maxima 20 and 60 in 100
    // leave 20, shared as 5 and 15, for widths of 25 and 75.
    const int64_t e = avail - smax;
    int64_t given = 0;
    for (size_t i = 0; i < n; ++i) {
      const int64_t share = static_cast<int64_t>(static_cast<__int128>(b.max[i]) * e / smax);
      out[i] = b.max[i] + share;
      given += share;
    }
    hand_out(e - given);
  }
  if (verbose) {
    std::fprintf(stderr, "[table.debug.widths.end] data_ptr=0x%" PRIxPTR " mode=Auto avail_milli=%" PRId64
                 " total_min=%" PRId64 " total_max=%" PRId64 " min=%s max=%s pref=%s out=%s\n",
                 context.table_address, avail, smin, smax, milli_list(b.min).c_str(), milli_list(b.max).c_str(),
                 milli_list(b.pref).c_str(), milli_list(out).c_str());
  }
  return out;
}

}  // namespace

// Returns one width per column and at least one entry, even for a column count of 0. The
// separate_borders flag matters to automatic layout only.
std::vector<Pt> compute_table_column_widths(const TableData& data, Pt available_width, size_t column_count,
                                            bool fixed, bool separate_borders) {
  const size_t n = std::max<size_t>(column_count, 1);
  // At least one unit, so that the sharing has a positive width to work with. Lengths still
  // resolve against the width as it was passed in.
  const int64_t avail = std::max<int64_t>(milli(available_width), 1);
  if (fixed && parallel::table_debug_enabled() && parallel::table_debug_verbose_enabled()) {
    std::fprintf(stderr, "[table.debug.widths.fixed.begin] data_ptr=0x%" PRIxPTR " columns=%zu avail_width_pt=%.3f"
                 " approx_col_pt=%.3f header_rows=%zu body_rows=%zu\n",
                 reinterpret_cast<uintptr_t>(&data), n, double(available_width.to_f32()),
                 double((available_width / static_cast<int32_t>(std::min<size_t>(n, INT32_MAX))).to_f32()),
                 data.header_rows.size(), data.body_rows.size());
  }
  std::vector<int64_t> m =
      fixed ? fixed_widths(data, available_width, n, avail) : automatic_widths(data, available_width, n, avail,
                                                                                 separate_borders);
  std::vector<Pt> out(n);
  // Collapsed columns are set to 0 after the sharing, so the other columns do not grow into their
  // space and keep the widths they would have beside a visible column.
  for (size_t i = 0; i < n; ++i) out[i] = column_collapsed(data, i) ? Pt() : from_milli(m[i]);
  return out;
}

// Lays out one row by itself, without regard to row spans: each cell is measured at its column
// width and the tallest sets the height. In a row that is neither empty nor collapsed, the
// returned cells match the input by index, with an empty entry where a cell has no lines of its
// own.
TableRowLayout layout_table_row(std::span<const TableCell> cells, std::span<const Pt> widths, size_t column_count,
                                bool keep_lines) {
  TableRowLayout out;
  if (cells.empty()) return out;
  // The flag is read from the first cell and stands for the whole row. Such a row takes only its
  // border extent as height and returns no cells.
  if (cells[0].row_collapsed) {
    out.height = row_border_extent(TableRow(cells.begin(), cells.end()), widths, true);
    return out;
  }
  const size_t n = std::max<size_t>(column_count, 1);
  out.cells.reserve(cells.size());
  size_t c = 0;
  Pt tallest;
  for (const TableCell& cell : cells) {
    // Testing c < n first keeps the unsigned n - c from wrapping round when a row has more cells
    // than columns; a cell past the last column gets a span of 1.
    const size_t span =
        std::max<size_t>(1, std::min<uint64_t>(c < n ? n - c : 1, std::max<uint64_t>(cell.colspan, 1)));
    const Pt w = span_width(widths, c, span);
    c = c + span < c ? SIZE_MAX : c + span;
    // A cell without width, such as one in a collapsed column, adds nothing to the height, not
    // even its min_height. The empty entry keeps later cells at their index.
    if (w <= Pt()) {
      out.cells.emplace_back();
      continue;
    }
    const LookInsets resolved = look_insets(*cell.look, w);
    std::array<Pt, 4> inset;
    for (size_t side = 0; side < 4; ++side) inset[side] = resolved.padding[side] + resolved.borders[side];
    // Sides are numbered top 0, right 1, bottom 2, left 3. When padding and borders are wider than
    // the cell, the content width stops at 0.
    const Pt cw = std::max(Pt(), (w - inset[3]) - inset[1]);
    Pt content;
    if (cell.content()) {
      // Nested content is asked for its full height, with no limit; breaking it across pages plays
      // no part here.
      content = cell.content()->wrap(cw, Pt::UNBOUNDED).height;
      out.cells.emplace_back();
    } else {
      SharedCellLines lines = cell_line_layout(cell, cw, keep_lines);
      content = times_pt(cell.look->line_height, lines->size());
      out.cells.push_back(std::move(lines));
    }
    // min_height is compared with the whole box, padding and borders included, not with the
    // content alone.
    tallest = std::max(tallest, std::max(cell.min_height, (inset[0] + content) + inset[2]));
  }
  out.height = std::max(Pt(), tallest);
  return out;
}

namespace {
std::shared_ptr<SharedTableLayoutSlot> layout_slot(const TableData& data);

// The fragment that shows body rows [a, b) and nothing else.
TableFlowable body_rows_only(const TableFlowable& table, size_t a, size_t b) {
  TableFlowable only(table);
  only.show_header = false;
  only.show_footer = false;
  only.body_range = {a, b};
  return only;
}
}  // namespace

// Builds the layout for separate borders as far as it does not depend on body rows: column widths
// and header heights. The body lists are only sized here and get their values from
// fill_shared_rows. They must keep this size afterwards, because readers use filled entries
// without a lock and a resize would move the storage under them.
std::shared_ptr<const SharedTableLayout> make_shared_table_layout(const TableFlowable& table, Pt content_width,
                                                                  size_t column_count, Pt spacing_v) {
  const TableData& data = *table.data;
  auto layout = std::make_shared<SharedTableLayout>();
  const size_t n = std::max<size_t>(column_count, 1);
  // The keys record what this layout was made for. table_layout_pass compares them before it uses
  // the layout for another fragment.
  layout->key_width = milli(content_width);
  layout->key_columns = n;
  layout->key_fixed = table.fixed_layout;
  layout->row_spans = table_has_row_spans(data);
  // Spacing enters the row heights only through cells that span rows. Without such cells it is
  // left at 0 and the match in table_layout_pass ignores it.
  layout->spacing_v = layout->row_spans ? spacing_v : Pt();
  layout->column_widths = compute_table_column_widths(data, content_width, n, table.fixed_layout, true);
  const std::span<const Pt> widths = layout->column_widths;
  if (layout->row_spans) {
    // Header spans end within the header: its rows are laid out alone.
    TableFlowable header(table);
    header.show_header = true;
    header.show_footer = false;
    header.body_range = {0, 0};
    layout->header_heights = layout_table_rows(header, widths, spacing_v);
    for (Pt h : layout->header_heights) layout->header_height = layout->header_height + h;
  } else {
    for (const TableRow& row : data.header_rows) {
      TableRowLayout r = layout_table_row(row, widths, n, false);
      layout->header_height = layout->header_height + r.height;
      layout->header_heights.push_back(r.height);
      layout->header_cells.push_back(std::move(r.cells));
    }
  }
  const size_t rows = data.body_rows.size();
  layout->body_heights.resize(rows);
  layout->body_cells.resize(rows);
  // prefix[k] is the summed height of the first k rows, hence one entry more than there are rows;
  // rows [a, b) then measure prefix[b] - prefix[a].
  layout->prefix.resize(rows + 1);
  return layout;
}

namespace {

// Fills a shared layout's body rows in row order through `end`: `fill(from,
// to)` lays out rows [from, to), or on to the end of a group they cut, and
// returns where it stopped. Reading on row by row fills in steps of a few
// rows, not one at a time.
template <class Layout, class Fill>
void fill_rows_in_steps(const Layout& layout, size_t end, Fill&& fill) {
  const size_t rows = layout.body_heights.size();
  end = std::min(end, rows);
  // The fast path takes no lock. This acquire load pairs with the release store at the end, so a
  // thread that sees ready at or past `end` also sees the heights, cells and prefix sums below it.
  if (layout.ready.load(std::memory_order_acquire) >= end) return;
  std::lock_guard<std::mutex> lock(layout.fill_mutex);
  // Another thread may have filled these rows while this one waited for the lock, so ready is read
  // again. The mutex already gives the ordering here.
  const size_t from = layout.ready.load(std::memory_order_relaxed);
  if (from >= end) return;
  constexpr size_t kStep = 32;
  // At least kStep rows are filled when that many remain: with 40 rows ready, a request for row 41
  // fills up to row 72.
  const size_t to = fill(from, std::min(rows, std::max(end, from + kStep)));
  // Each sum needs the one before it, so this runs in order after `fill`, which may have worked on
  // several threads.
  for (size_t k = from; k < to; ++k) layout.prefix[k + 1] = sat_add(layout.prefix[k], milli(layout.body_heights[k]));
  // Must come last: publishing the count sooner would let readers on the fast path see unfinished
  // rows.
  layout.ready.store(to, std::memory_order_release);
}

}  // namespace

// Makes the heights of body rows below `end` readable, and their cells too when the content has no
// row spans. The ranges shown by `table` play no part, so whichever fragment asks first, the
// others can use the result.
void fill_shared_rows(const TableFlowable& table, const SharedTableLayout& layout, size_t end) {
  fill_rows_in_steps(layout, end, [&](size_t from, size_t to) {
    const TableData& data = *table.data;
    // A fill stops only at the end of a group, so `from` is the start of one and no span reaches
    // in from above. If rows 30 to 34 form a group, a step that would end at 32 goes on to 35.
    if (layout.row_spans) {
      // Whole groups: the rows of one are laid out together.
      to = std::max(to, table_content_facts(data).span_group_end[to - 1]);
      const std::vector<Pt> heights =
          layout_table_rows(body_rows_only(table, from, to), layout.column_widths, layout.spacing_v);
      for (size_t k = from; k < to; ++k) layout.body_heights[k] = heights[k - from];
    } else {
      const std::span<const Pt> widths = layout.column_widths;
      const size_t n = layout.key_columns;
      auto one = [&](size_t i) {
        TableRowLayout r = layout_table_row(data.body_rows[i], widths, n, false);
        layout.body_heights[i] = r.height;
        layout.body_cells[i] = std::move(r.cells);
      };
      // For short runs, or with a single thread, the rows are laid out in a plain loop on the
      // calling thread.
      if (to - from >= 256 && parallel::current_parallel_threads() > 1) {
        // Rows are independent: each worker fills its own entries.
        std::vector<size_t> index(to - from);
        for (size_t i = 0; i < index.size(); ++i) index[i] = from + i;
        parallel::parallel_map_chunks(std::span<const size_t>(index), [&](size_t, const size_t& i) { one(i); });
      } else {
        for (size_t i = from; i < to; ++i) one(i);
      }
    }
    return to;
  });
}

namespace {
// A placeholder cell also counts as a sign of row spans, whatever its own rowspan says.
bool scan_row_spans(const TableData& data) {
  auto any = [](const std::vector<TableRow>& rows) {
    for (const TableRow& row : rows)
      for (const TableCell& cell : row)
        if (cell.rowspan > 1 || cell.placeholder) return true;
    return false;
  };
  return any(data.header_rows) || any(data.body_rows);
}
}  // namespace

namespace {
// Asks each cell's content for its notes just to see whether there are some. table_content_facts
// records the answer per row, so footnotes need not visit every row again.
bool row_calls_notes(const TableRow& row) {
  for (const TableCell& cell : row)
    if (cell.content() && !cell.content()->footnotes().empty()) return true;
  return false;
}

void add_row_notes(const TableRow& row, std::vector<FootnoteRequest>& out) {
  for (const TableCell& cell : row)
    if (cell.content())
      for (FootnoteRequest& r : cell.content()->footnotes()) out.push_back(std::move(r));
}
}  // namespace

// Collects notes in shown order: header, body range, footer. Header notes are given by the first
// fragment only and footer notes by the last, so rows repeated on several fragments do not call
// their notes twice.
std::vector<FootnoteRequest> TableFlowable::footnotes() const {
  std::vector<FootnoteRequest> out;
  if (!data) return out;
  const TableData& d = *data;
  if (show_header && is_first_fragment)
    for (const TableRow& row : d.header_rows) add_row_notes(row, out);
  const std::vector<size_t>& noted = table_content_facts(d).noted_rows;
  auto add_range = [&](std::pair<size_t, size_t> range) {
    // noted_rows is in ascending order, so a binary search finds the start: with rows 3, 7 and 12
    // noted, the range [5, 12) yields only row 7.
    for (auto it = std::lower_bound(noted.begin(), noted.end(), range.first); it != noted.end() && *it < range.second;
         ++it)
      add_row_notes(d.body_rows[*it], out);
  };
  add_range(body_range);
  if (show_footer && is_last_fragment) add_range(footer_range);
  return out;
}

// Computes facts about the rows once per cache slot and hands out the same object afterwards. Rows
// changed later would go unnoticed while that slot is kept. Nothing called inside the call_once
// may ask for these facts again, since entering the same flag a second time from within would
// deadlock.
const TableContentFacts& table_content_facts(const TableData& data) {
  auto slot = layout_slot(data);
  std::call_once(slot->facts_once, [&] {
    TableContentFacts& f = slot->facts;
    f.has_row_spans = scan_row_spans(data);
    f.column_count = data.column_count();
    const size_t rows = data.body_rows.size();
    f.counted_prefix.resize(rows + 1);
    f.forced_prefix.resize(rows + 1);
    for (size_t i = 0; i < rows; ++i) {
      // counted_prefix[k] is the number of rows before k that are not collapsed, which lets
      // counted_body answer for a range with one subtraction.
      f.counted_prefix[i + 1] = f.counted_prefix[i] + (row_is_collapsed(data.body_rows[i]) ? 0 : 1);
      // forced_prefix[k] counts the forced breaks in front of rows 1 to k - 1. A break before row
      // 0 is left out, as it does not lie between two body rows.
      f.forced_prefix[i + 1] = f.forced_prefix[i] + (i >= 1 && forced_break_before_row(data, i) ? 1 : 0);
      if (row_calls_notes(data.body_rows[i])) f.noted_rows.push_back(i);
    }
    if (f.has_row_spans) {
      const size_t header = data.header_rows.size();
      // A header span that runs past the last header row rules out the shared layout, which lays
      // the header out alone. In a header of two rows, a rowspan of 2 in the second row does so,
      // as 2 > 1.
      for (size_t r = 0; r < header; ++r)
        for (const TableCell& cell : data.header_rows[r])
          if (!cell.placeholder && cell.rowspan > header - r) f.header_spans_inside = false;
      // Groups as the layout of all body rows spreads its spans: each span
      // cut at the last row.
      f.span_group_first.resize(rows);
      f.span_group_end.resize(rows);
      // A group is a run of rows tied together by spans. With five rows and a rowspan of 3 in row
      // 1, the groups are [0, 1), [1, 4) and [4, 5). The end is not final while a group is being
      // walked, since a later row in it may push it further down, so the ends are filled in by a
      // second loop.
      size_t first = 0, end = 0;
      for (size_t r = 0; r < rows; ++r) {
        // A row at or past the current end is not reached by an earlier span and starts a new
        // group.
        if (r >= end) first = r, end = r + 1;
        for (const TableCell& cell : data.body_rows[r])
          if (!cell.placeholder && cell.rowspan > 1) end = std::max<size_t>(end, r + std::min<uint64_t>(cell.rowspan, rows - r));
        f.span_group_first[r] = first;
      }
      // The ends, from the last row back: a group ends where the next begins.
      for (size_t r = rows; r-- > 0;)
        f.span_group_end[r] = r + 1 < rows && f.span_group_first[r + 1] == f.span_group_first[r] ? f.span_group_end[r + 1]
                                                                                                   : r + 1;
    }
  });
  // The slot lives as long as the content holds it in its cache.
  return slot->facts;
}

bool table_has_row_spans(const TableData& data) { return table_content_facts(data).has_row_spans; }

namespace {
// Shown body and footer rows that all exist: each has the rows of the
// content beside it.
bool shown_rows_exist(const TableFlowable& table) {
  const size_t rows = table.data->body_rows.size();
  if (table.body_range.second > rows || table.body_range.first > table.body_range.second) return false;
  // A footer that is hidden or has an empty range passes, wherever that range lies, because no row
  // is read through it.
  return !(table.show_footer && table.footer_range.second > table.footer_range.first &&
           table.footer_range.second > rows);
}
}  // namespace

// Tells whether the layout cached for separate borders may serve this fragment. The data test
// comes first because the later ones read through the pointer. A table refused here is laid out by
// itself in table_layout_pass.
bool table_uses_shared_layout(const TableFlowable& table) {
  return table.data && table.border_collapse == BorderCollapse::Separate && table.min_height <= Pt() &&
         shown_rows_exist(table) && table_content_facts(*table.data).header_spans_inside;
}

// Row spans rule this route out, since fill_collapsed_rows measures each row without the rows that
// a span would tie to it.
bool table_uses_collapsed_layout(const TableFlowable& table) {
  if (!table.data || table.border_collapse != BorderCollapse::Collapse || table.min_height > Pt()) return false;
  return shown_rows_exist(table) && !table_has_row_spans(*table.data);
}

namespace {

// One lock for all contents. It guards just the look-up or creation of a slot and is held briefly;
// the work on a layout runs under once-flags and locks of its own.
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

// Creates the slot on first use. Callers share ownership of it, so it stays alive while they work
// with it. The cast relies on layout_cache holding nothing but a SharedTableLayoutSlot.
std::shared_ptr<SharedTableLayoutSlot> layout_slot(const TableData& data) {
  std::lock_guard<std::mutex> lock(slot_mutex());
  auto& cache = const_cast<TableData&>(data).layout_cache;
  if (!cache) cache = std::make_shared<SharedTableLayoutSlot>();
  return std::const_pointer_cast<SharedTableLayoutSlot>(std::static_pointer_cast<const SharedTableLayoutSlot>(cache));
}

size_t counted_in(const std::vector<TableRow>& rows, size_t start, size_t end) {
  size_t k = 0;
  for (size_t i = start; i < end && i < rows.size(); ++i) k += row_is_collapsed(rows[i]) ? 0 : 1;
  return k;
}

// Cutting `end` first makes the next test cover empty, reversed and out-of-range requests alike,
// so the prefix list is not read outside its bounds.
size_t counted_body(const TableData& data, size_t start, size_t end) {
  end = std::min(end, data.body_rows.size());
  if (start >= end) return 0;
  const std::vector<uint64_t>& prefix = table_content_facts(data).counted_prefix;
  return static_cast<size_t>(prefix[end] - prefix[start]);
}

}  // namespace

size_t counted_header_rows(const TableFlowable& table) {
  return table.show_header ? counted_in(table.data->header_rows, 0, table.data->header_rows.size()) : 0;
}

// Footer rows are not stored apart: footer_range points into the body rows.
size_t counted_footer_rows(const TableFlowable& table) {
  return table.show_footer ? counted_body(*table.data, table.footer_range.first, table.footer_range.second) : 0;
}

// Counts the shown rows that are not collapsed. fragment_height derives the gaps between rows from
// it, so a collapsed row brings no gap. Needs a table with data.
size_t counted_row_count(const TableFlowable& table) {
  return counted_header_rows(table) + counted_footer_rows(table) +
         counted_body(*table.data, table.body_range.first, table.body_range.second);
}

// The gap above row m can be forced from either side: by the break_before of row m or the
// break_after of row m - 1. For row 0 only the first applies. row_fragmentation may be shorter
// than the rows, and a missing entry forces nothing.
bool forced_break_before_row(const TableData& data, size_t m) {
  auto forced = [](uint8_t v) { return v == 2 || v == 3 || (v >= 5 && v <= 9); };
  if (m < data.row_fragmentation.size() && forced(data.row_fragmentation[m].break_before)) return true;
  return m >= 1 && m - 1 < data.row_fragmentation.size() && forced(data.row_fragmentation[m - 1].break_after);
}

namespace {

// Limits how many entries each of the two collapsed caches keeps per content. Nothing is evicted:
// once four are held, a new key gets null and its fragment is laid out alone.
constexpr size_t kCollapsedKeys = 4;

// Segment trees of maxima (0 below every value) over body rows.
std::vector<int64_t> max_tree(const std::vector<int64_t>& values) {
  const size_t n = values.size();
  // Leaves sit at n to 2n - 1, and node i holds the larger of nodes 2i and 2i + 1. Values 5, 2, 9
  // fill nodes 3 to 5, then node 2 becomes 9 and node 1 becomes 9. Node 0 is unused, and n need
  // not be a power of two.
  std::vector<int64_t> tree(2 * n, 0);
  for (size_t i = 0; i < n; ++i) tree[n + i] = values[i];
  for (size_t i = n; i-- > 1;) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
  return tree;
}

// Largest value in rows [a, b), found by climbing from the leaves and taking a node whenever the
// range edge is at an odd index. For 5, 2, 9 and [0, 2), a is 3 and b is 5: node 3 gives 5, node 4
// gives 2, then both edges meet at 2 and the answer is 5.
int64_t tree_max(const std::vector<int64_t>& tree, size_t n, size_t a, size_t b) {
  int64_t best = 0;
  for (a += n, b += n; a < b; a >>= 1, b >>= 1) {
    if (a & 1) best = std::max(best, tree[a++]);
    if (b & 1) best = std::max(best, tree[--b]);
  }
  return best;
}

// The fragment that shows every body row and nothing else: body row k is
// shown row k, between body rows k - 1 and k + 1.
TableFlowable all_body_rows(const TableFlowable& table) {
  TableFlowable all(table);
  all.show_header = false;
  all.show_footer = false;
  all.body_range = {0, table.data->body_rows.size()};
  return all;
}

// Finds or builds the left and right border maxima for one width, column count and layout mode.
// They are taken over all body rows, so that every fragment with the same key can query its own
// range. The lock is held while building, so threads that need the same key wait and do not repeat
// the work.
std::shared_ptr<const CollapsedSideMaxima> collapsed_side_maxima(const TableFlowable& table, Pt available,
                                                                 size_t n) {
  const TableData& data = *table.data;
  auto slot = layout_slot(data);
  const int64_t key = milli(available);
  std::lock_guard<std::mutex> lock(slot->collapsed_mutex);
  for (const auto& s : slot->collapsed_sides)
    if (s->key_available == key && s->key_columns == n && s->key_fixed == table.fixed_layout) return s;
  if (slot->collapsed_sides.size() >= kCollapsedKeys) return nullptr;
  auto made = std::make_shared<CollapsedSideMaxima>();
  made->key_available = key;
  made->key_columns = n;
  made->key_fixed = table.fixed_layout;
  const size_t rows = data.body_rows.size();
  made->rows = rows;
  const TableFlowable all = all_body_rows(table);
  std::vector<int64_t> left(rows), right(rows);
  CollapsedBorderMemo memo;
  for (size_t k = 0; k < rows; ++k) {
    const auto [l, r] = collapsed_row_side_borders(all, k, available, n, table.fixed_layout, &memo);
    left[k] = milli(l);
    right[k] = milli(r);
  }
  made->left = max_tree(left);
  made->right = max_tree(right);
  slot->collapsed_sides.push_back(made);
  return made;
}

// Finds or makes the collapsed layout for one content width. Only the column widths are computed
// under the slot's lock; the row lists are sized here and filled later by fill_collapsed_rows
// under the layout's own lock.
std::shared_ptr<const CollapsedTableLayout> collapsed_table_layout(const TableFlowable& table, Pt content_width,
                                                                   size_t n) {
  const TableData& data = *table.data;
  auto slot = layout_slot(data);
  const int64_t key = milli(content_width);
  std::lock_guard<std::mutex> lock(slot->collapsed_mutex);
  for (const auto& l : slot->collapsed_layouts)
    if (l->key_width == key && l->key_columns == n && l->key_fixed == table.fixed_layout) return l;
  if (slot->collapsed_layouts.size() >= kCollapsedKeys) return nullptr;
  auto made = std::make_shared<CollapsedTableLayout>();
  made->key_width = key;
  made->key_columns = n;
  made->key_fixed = table.fixed_layout;
  made->column_widths = compute_table_column_widths(data, content_width, n, table.fixed_layout, false);
  const size_t rows = data.body_rows.size();
  made->body_heights.resize(rows);
  made->prefix.resize(rows + 1);
  made->body_cells.resize(rows);
  slot->collapsed_layouts.push_back(made);
  return made;
}

}  // namespace

// Measures each row as it stands among all body rows, with its neighbours there. The first and
// last row of a fragment can have other neighbours, so collapsed_layout_pass measures those two
// separately.
void fill_collapsed_rows(const TableFlowable& table, const CollapsedTableLayout& layout, size_t end) {
  fill_rows_in_steps(layout, end, [&](size_t from, size_t to) {
    const TableFlowable all = all_body_rows(table);
    const std::span<const Pt> widths = layout.column_widths;
    // Rows [a, b) with one border memo (a memo belongs to one thread).
    auto some = [&](size_t a, size_t b) {
      CollapsedBorderMemo memo;
      CollapsedRowBorders row, above;
      for (size_t k = a; k < b; ++k)
        layout.body_heights[k] = shown_row_own_height(all, k, widths, &memo, &layout.body_cells[k], &row, &above);
    };
    if (to - from >= 256 && parallel::current_parallel_threads() > 1) {
      // Rows are independent: each worker fills its own range.
      std::vector<size_t> index(to - from);
      for (size_t i = 0; i < index.size(); ++i) index[i] = from + i;
      parallel::parallel_map_ranges(std::span<const size_t>(index), [&](std::span<const size_t> range) {
        // The index list holds consecutive rows, so the first and last entry of a range describe
        // it completely.
        if (!range.empty()) some(range.front(), range.back() + 1);
      });
    } else {
      some(from, to);
    }
    return to;
  });
}

namespace {

// The collapsed shared layout for one fragment: false (and `pass` as it
// was) when a cache has no room for its keys.
bool collapsed_layout_pass(const TableFlowable& table, Pt available, TableLayoutPass& pass) {
  const TableData& data = *table.data;
  const size_t n = pass.columns;
  const auto sides = collapsed_side_maxima(table, available, n);
  if (!sides) return false;
  // The left and right borders over the shown rows: the header and footer
  // rows one by one, the body rows from the maxima.
  auto [left, right] = sides->range(table.body_range.first, table.body_range.second);
  const size_t header = table.show_header ? data.header_rows.size() : 0;
  const size_t body = table.body_range.second - table.body_range.first;
  const size_t shown = shown_row_count(table);
  CollapsedBorderMemo side_memo, memo;
  for (size_t i = 0; i < shown; ++i) {
    // Shown rows are numbered header, body, footer, and this jump skips the body. With 2 header
    // rows, 5 body rows and 1 footer row, i takes the values 0, 1 and 7.
    if (i == header) i += body;
    // The jump comes after the loop's own test, so without a footer i now equals `shown` and has
    // to be checked again.
    if (i >= shown) break;
    const auto [l, r] = collapsed_row_side_borders(table, i, available, n, table.fixed_layout, &side_memo);
    left = std::max(left, l);
    right = std::max(right, r);
  }
  const Pt content_width = collapsed_column_space(table, available, left, right);
  const auto layout = collapsed_table_layout(table, content_width, n);
  // Up to here nothing has been written to `pass`, so the caller can go on with it as if this
  // route had not been tried.
  if (!layout) return false;
  pass.content_width = content_width;
  pass.collapsed = layout;
  pass.column_widths = layout->column_widths;
  const std::span<const Pt> widths = pass.column_widths;
  // Header rows, then footer rows; the first and the last body row.
  for (size_t i = 0; i < shown; ++i) {
    if (i == header) i += body;
    if (i >= shown) break;
    pass.row_heights.push_back(shown_row_own_height(table, i, widths, &memo));
  }
  // The first and the last body row border the fragment's edges.
  pass.lead_end = table.body_range.first;
  pass.trail_start = table.body_range.second;
  // For body rows [10, 15) this sets lead_end to 11 and trail_start to 14: rows 10 and 14 are the
  // fragment's own and rows 11 to 13 come from the shared layout. A single row is held as the
  // leading one only, so it is not counted twice.
  if (body > 0) {
    pass.lead_end = table.body_range.first + 1;
    pass.edge_heights.push_back(shown_row_own_height(table, header, widths, &memo));
    if (body > 1) {
      pass.trail_start = table.body_range.second - 1;
      pass.edge_heights.push_back(shown_row_own_height(table, header + body - 1, widths, &memo));
    }
  }
  // Follows the same rule as the end of table_layout_pass. The two must agree, or a fragment's
  // height would depend on the route it took.
  if (table.fixed_layout) {
    pass.border_extent = last_row_bottom_border(table, widths, &memo);
  } else {
    const auto [top, bottom] = collapsed_top_bottom_borders(table, widths, &memo);
    pass.border_extent = half_border(top) + half_border(bottom);
  }
  return true;
}

}  // namespace

// Returns the widest left and right border in rows [a, b). An empty range, or one that starts past
// the last row, gives 0 for both.
std::pair<Pt, Pt> CollapsedSideMaxima::range(size_t a, size_t b) const {
  b = std::min(b, rows);
  if (a >= b) return {Pt(), Pt()};
  return {from_milli(tree_max(left, rows, a, b)), from_milli(tree_max(right, rows, a, b))};
}

// Returns the height of a body row this fragment measured itself, or null when the row comes from
// the shared layout. edge_heights lists the leading rows, then the trailing ones: with body rows
// from 10, lead_end 11 and trail_start 14, row 14 is at index 1. The pointer is good only while
// the pass exists.
const Pt* TableLayoutPass::edge_height(const TableFlowable& table, size_t k) const {
  const size_t first = table.body_range.first;
  if (k >= first && k < lead_end) return &edge_heights[k - first];
  if (k >= trail_start && k < table.body_range.second) return &edge_heights[(lead_end - first) + (k - trail_start)];
  return nullptr;
}

// The fragment's own measurement goes first, because the shared height of a row at the edge may
// differ from it. Other rows are filled on demand up to and including k. A pass without a shared
// layout yields 0 here, since its heights are all in row_heights.
Pt TableLayoutPass::body_row_height(const TableFlowable& table, size_t k) const {
  if (const Pt* own = edge_height(table, k)) return *own;
  if (shared && k < shared->body_heights.size()) {
    fill_shared_rows(table, *shared, k + 1);
    return shared->body_heights[k];
  }
  if (collapsed && k < collapsed->body_heights.size()) {
    fill_collapsed_rows(table, *collapsed, k + 1);
    return collapsed->body_heights[k];
  }
  return Pt();
}

// Sums rows [a, b) by taking the fragment's own rows off both ends and the rest from prefix sums.
// For rows [10, 15) with own rows 10 and 14, the middle is prefix[14] - prefix[11]. Once rows are
// filled, a long range therefore costs no more than a short one.
Pt TableLayoutPass::body_rows_height(const TableFlowable& table, size_t a, size_t b) const {
  if (a >= b) return Pt();
  Pt h;
  // The fragment's own rows at either edge, then the shared rows between.
  for (const Pt* own; a < b && a < lead_end && (own = edge_height(table, a)); ++a) h = h + *own;
  for (const Pt* own; b > a && b - 1 >= trail_start && (own = edge_height(table, b - 1)); --b) h = h + *own;
  if (a < b) {
    if (!shared && !collapsed) throw InternalFailure("table layout rows without a shared layout");
    const std::vector<int64_t>& prefix = shared ? shared->prefix : collapsed->prefix;
    // b may equal the row count, as prefix has one more entry than there are rows. Filling cuts
    // its end at the row count and would not catch a larger b.
    if (b >= prefix.size()) throw InternalFailure("table layout prefix out of range");
    if (shared) fill_shared_rows(table, *shared, b);
    else fill_collapsed_rows(table, *collapsed, b);
    h = h + from_milli(prefix[b] - prefix[a]);
  }
  return h;
}

namespace {

// The pass of a fragment the separate shared layout serves: header rows
// from it, footer rows and the rows of row groups the fragment cuts (or
// whose spans may reach its footer) worked out here.
void shared_layout_pass(const TableFlowable& table, std::shared_ptr<const SharedTableLayout> layout,
                        TableLayoutPass& pass) {
  // The reference is taken before `layout` is moved into the pass, which from then on keeps the
  // object alive.
  const SharedTableLayout& s = *layout;
  const TableData& data = *table.data;
  pass.column_widths = s.column_widths;
  pass.shared = std::move(layout);
  const std::span<const Pt> widths = pass.column_widths;
  const size_t x = table.body_range.first, t = table.body_range.second;
  // An empty or reversed range counts as no footer; subtracting it would wrap round to a huge
  // number.
  const size_t footer = table.show_footer && table.footer_range.second > table.footer_range.first
                            ? table.footer_range.second - table.footer_range.first
                            : 0;
  if (table.show_header) pass.row_heights = s.header_heights;
  pass.lead_end = x;
  pass.trail_start = t;
  // Without row spans a body row measures the same in every fragment. Both edge ranges stay empty,
  // and only the footer rows are measured here.
  if (!s.row_spans) {
    for (size_t i = 0; i < footer; ++i)
      pass.row_heights.push_back(layout_table_row(data.body_rows[table.footer_range.first + i], widths,
                                                  pass.columns).height);
    return;
  }
  const TableContentFacts& facts = table_content_facts(data);
  // The last group is the fragment's own when the fragment cuts it or shows
  // footer rows (which a span cut at the range's end may reach); the first
  // when the fragment starts inside it.
  if (x < t && (footer > 0 || facts.span_group_end[t - 1] > t))
    pass.trail_start = std::max(x, facts.span_group_first[t - 1]);
  // With groups [0, 4) and [4, 9) and body rows [2, 7), trail_start is 4 and this sets lead_end to
  // 4. If the whole range lies in a last group the fragment owns, trail_start equals x and the
  // test fails, so those rows are not laid out twice.
  if (x < pass.trail_start && facts.span_group_first[x] < x) pass.lead_end = facts.span_group_end[x];
  if (pass.lead_end > x) {
    pass.edge_heights = layout_table_rows(body_rows_only(table, x, pass.lead_end), widths, pass.spacing_v);
  }
  if (pass.trail_start < t || footer > 0) {
    // The trailing body rows and the footer are laid out together, so that a span between them is
    // seen whole. The heights come back body first, then footer, and are split at that point.
    TableFlowable tail = body_rows_only(table, pass.trail_start, t);
    tail.show_footer = table.show_footer;
    const std::vector<Pt> heights = layout_table_rows(tail, widths, pass.spacing_v);
    const size_t body = t - pass.trail_start;
    pass.edge_heights.insert(pass.edge_heights.end(), heights.begin(), heights.begin() + body);
    pass.row_heights.insert(pass.row_heights.end(), heights.begin() + body, heights.end());
  }
}

}  // namespace

// Resolves the spacing, then tries the routes in order: the collapsed shared layout, the separate
// shared layout, and last a layout of just this fragment. The first two set pass.collapsed or
// pass.shared; when neither is set, row_heights holds all shown rows, body included.
TableLayoutPass table_layout_pass(const TableFlowable& table, Pt available_width) {
  TableLayoutPass pass;
  const TableData& data = *table.data;
  const size_t n = table_content_facts(data).column_count;
  pass.columns = n;
  if (table.border_collapse == BorderCollapse::Separate) {
    pass.spacing_h = std::max(Pt(), css::resolve_length(table.border_spacing_h, available_width, table.font_size,
                                                         table.root_font_size));
    pass.spacing_v = std::max(Pt(), css::resolve_length(table.border_spacing_v, available_width, table.font_size,
                                                         table.root_font_size));
  }
  size_t visible = 0;
  for (size_t i = 0; i < n; ++i) visible += column_collapsed(data, i) ? 0 : 1;
  // Spacing stands on both sides of each visible column, so three visible columns have four gaps.
  const Pt spacing = visible > 0 ? times_pt(pass.spacing_h, visible + 1) : Pt();
  // Collapsed borders have no spacing (and so no chrome).
  if (table_uses_collapsed_layout(table) && collapsed_layout_pass(table, std::max(Pt(), available_width - spacing), pass))
    return pass;
  pass.content_width = table_column_space(table, std::max(Pt(), available_width - spacing), n);
  // Only the spacing above the first and below the last row; fragment_height adds the gaps between
  // rows.
  pass.chrome = table_has_content_rows(table) ? times_pt(pass.spacing_v, 2) : Pt();
  if (table_uses_shared_layout(table)) {
    auto slot = layout_slot(data);
    // The first fragment to get here decides the width and mode of the one separate layout this
    // content keeps. Threads that arrive meanwhile wait until it is made.
    std::call_once(slot->once, [&] {
      slot->layout = make_shared_table_layout(table, pass.content_width, n, pass.spacing_v);
    });
    // The layout may have been made for another width, column count, mode or spacing. It is then
    // left as it is, and this fragment goes on to its own layout below.
    const SharedTableLayout& s = *slot->layout;
    if (s.key_width == milli(pass.content_width) && s.key_columns == n && s.key_fixed == table.fixed_layout &&
        (!s.row_spans || s.spacing_v == pass.spacing_v)) {
      shared_layout_pass(table, slot->layout, pass);
      return pass;
    }
  }
  pass.column_widths = compute_table_column_widths(data, pass.content_width, n, table.fixed_layout,
                                                   table.border_collapse == BorderCollapse::Separate);
  pass.row_heights = layout_table_rows(table, pass.column_widths, pass.spacing_v);
  if (table.border_collapse == BorderCollapse::Collapse) {
    if (table.fixed_layout) {
      pass.border_extent = last_row_bottom_border(table, pass.column_widths);
    } else {
      const std::array<Pt, 4> outer = collapsed_outer_borders(table, pass.column_widths);
      pass.border_extent = half_border(outer[0]) + half_border(outer[2]);
    }
  }
  return pass;
}

namespace {

// Gathers the inputs that decide a pass. A new field that affects the layout has to be added here,
// or held_table_layout_pass would return a pass made under the old value.
TableLayoutPass::Key pass_key(const TableFlowable& t, Pt available_width) {
  TableLayoutPass::Key k;
  k.width = milli(available_width);
  k.data = t.data;
  k.body_range = t.body_range;
  k.footer_range = t.footer_range;
  k.show_header = t.show_header;
  k.show_footer = t.show_footer;
  k.fixed_layout = t.fixed_layout;
  k.rtl = t.rtl;
  k.border_collapse = t.border_collapse;
  k.font_size = t.font_size;
  k.root_font_size = t.root_font_size;
  k.min_height = t.min_height;
  k.spacing_h = t.border_spacing_h;
  k.spacing_v = t.border_spacing_v;
  k.border_widths = t.border_widths;
  k.border_colors = t.border_colors;
  k.border_hidden = t.border_hidden;
  k.border_styles = t.border_styles;
  return k;
}

// Memos share 32 locks, picked by address, and do not carry a mutex each. The shift drops the low
// bits, which alignment tends to make equal. Two memos may map to one lock, as at 0x1000 and
// 0x1200, so a thread must not hold two of these at once.
std::mutex& pass_memo_lock(const void* at) {
  static std::array<std::mutex, 32> locks;
  return locks[(reinterpret_cast<uintptr_t>(at) >> 4) % locks.size()];
}

}  // namespace

// Returns a shared owner, so the pass stays valid for the caller even if another thread stores a
// new one right after.
std::shared_ptr<const TableLayoutPass> TablePassMemo::load() const {
  std::lock_guard<std::mutex> lock(pass_memo_lock(this));
  return pass_;
}

void TablePassMemo::store(std::shared_ptr<const TableLayoutPass> pass) const {
  std::lock_guard<std::mutex> lock(pass_memo_lock(this));
  pass_.swap(pass);  // the old one is freed outside the lock
}

// Keeps just the latest pass, so repeated calls with the same inputs are cheap, while switching
// between two widths lays the table out each time. Threads that miss at the same moment each
// compute a pass and the last one stored stays; every caller gets a pass that fits its own key.
std::shared_ptr<const TableLayoutPass> held_table_layout_pass(const TableFlowable& table, Pt available_width) {
  TableLayoutPass::Key key = pass_key(table, available_width);
  if (auto kept = table.pass_memo.load(); kept && kept->key == key) return kept;
  auto made = std::make_shared<TableLayoutPass>(table_layout_pass(table, available_width));
  // The key is set before the pass is published, since other threads may read it from then on.
  made->key = std::move(key);
  std::shared_ptr<const TableLayoutPass> held = std::move(made);
  table.pass_memo.store(held);
  return held;
}

namespace {

// The fragment's height from its layout pass; without its body rows when
// `body` is false (every term is at least 0, so that is a lower bound).
Pt fragment_height(const TableFlowable& t, const TableLayoutPass& pass, Pt available_height, bool body) {
  const TableData& d = *t.data;
  Pt h = pass.chrome;
  if (pass.shared || pass.collapsed) {
    // Header rows, the body rows, footer rows: the order of the sum below.
    const size_t header = t.show_header ? d.header_rows.size() : 0;
    // On the shared routes row_heights holds header rows followed by footer rows, and `header`
    // marks where one ends and the other begins.
    for (size_t i = 0; i < header && i < pass.row_heights.size(); ++i) h = h + pass.row_heights[i];
    if (body) h = h + pass.body_rows_height(t, t.body_range.first, t.body_range.second);
    for (size_t i = header; i < pass.row_heights.size(); ++i) h = h + pass.row_heights[i];
    h = h + pass.border_extent;
  } else {
    for (Pt r : pass.row_heights) h = h + r;
    h = h + pass.border_extent;
  }
  const size_t r = counted_row_count(t);
  // Four counted rows have three gaps between them; the spacing above and below the rows is
  // already in the chrome.
  if (r >= 2) h = h + times_pt(pass.spacing_v, r - 1);
  const size_t body_end = std::min(t.body_range.second, d.body_rows.size());
  // A forced break inside the range needs at least two body rows, and this also keeps the index
  // first + 1 within the prefix list.
  if (body_end >= t.body_range.first + 2) {
    // Each forced break adds a full frame, which lifts the reported height to at least the
    // available height. With no bound, 792 points are used, and a frame is never less than one
    // point.
    const Pt frame = available_height < Pt::UNBOUNDED ? std::max(available_height, Pt::from_points(1))
                                                      : Pt::from_points(792);
    // Forced breaks between consecutive rows of the range: before rows x + 1 .. t - 1.
    const std::vector<uint64_t>& forced = table_content_facts(d).forced_prefix;
    // For body rows [4, 9), entry 9 less entry 5 counts the breaks before rows 5 to 8. One before
    // row 4 is not counted, as it falls at the fragment's start.
    h = h + times_pt(frame, forced[body_end] - forced[t.body_range.first + 1]);
  }
  return h;
}

}  // namespace

// Reports the available width as its own width, even when the columns come out narrower or wider.
// The pass is kept, so calls that follow at the same width find the rows measured.
Size TableFlowable::wrap(Pt available_width, Pt available_height) const {
  const LayoutInstant start = layout_timing_start();
  const auto held = held_table_layout_pass(*this, available_width);
  const TableLayoutPass& pass = *held;
  const TableData& d = *data;
  const Pt h = fragment_height(*this, pass, available_height, true);
  if (layout_trace_context()) {
    const std::pair<std::string_view, uint64_t> counts[] = {
        {"cols", pass.columns},
        {"header_rows", d.header_rows.size()},
        {"body_rows", body_range.second > body_range.first ? body_range.second - body_range.first : 0}};
    record_layout_counts("layout.table.counts", counts);
  }
  if (parallel::table_debug_enabled()) {
    std::fprintf(stderr, "[table.debug.wrap] id=%u data_ptr=0x%" PRIxPTR " cols=%zu avail_width_pt=%.3f body_rows=%zu"
                 " include_header=%s height_pt=%.3f\n",
                 id, reinterpret_cast<uintptr_t>(data.get()), pass.columns, double(available_width.to_f32()),
                 body_range.second > body_range.first ? body_range.second - body_range.first : size_t(0),
                 show_header ? "true" : "false", double(h.to_f32()));
  }
  record_layout_timing("layout.table.wrap", start);
  return Size{available_width, h};
}

// Returns no size as soon as the height is known to exceed the limit, which spares the layout of
// the remaining rows. With separate borders, no spacing and 1000 rows of 10, a limit of 700 is
// passed at the third step, after 96 rows. Without lazy stacking, or with debug output on, it does
// the same as wrap.
std::optional<Size> TableFlowable::wrap_within(Pt available_width, Pt available_height, Pt limit) const {
  if (!lazy_stacking() || parallel::table_debug_enabled()) return wrap(available_width, available_height);
  const LayoutInstant start = layout_timing_start();
  const auto held = held_table_layout_pass(*this, available_width);
  const TableLayoutPass& pass = *held;
  if (pass.collapsed || pass.shared) {
    // The body rows are summed a step at a time, each step laid out only
    // when the rows before it leave the fragment within the limit.
    const Pt fixed = fragment_height(*this, pass, available_height, false);
    constexpr size_t kStep = 32;
    const size_t a = body_range.first, b = body_range.second;
    for (size_t end = a; end < b;) {
      // Comparing the rows that are left avoids adding past `b`; the last step may be shorter.
      end = b - end > kStep ? end + kStep : b;
      // Each sum starts again from the first row, which is cheap because the filled rows come from
      // prefix sums.
      if (fixed + pass.body_rows_height(*this, a, end) > limit) {
        record_layout_timing("layout.table.wrap", start);
        return std::nullopt;
      }
    }
  }
  // A pass without a shared layout has all its rows measured already, so its height is returned
  // here even if it is above the limit.
  const Pt h = fragment_height(*this, pass, available_height, true);
  record_layout_timing("layout.table.wrap", start);
  return Size{available_width, h};
}

bool TableFlowable::stacks_forward(Pt) const {
  // No margins of its own and no negative height.
  return true;
}

std::optional<std::pair<uint64_t, Pt>> TableFlowable::rest_progress(Pt) const {
  // A split leaves fewer body rows in its rest, or the same rows without
  // the first part's header (which the next split cannot give again).
  if (!lazy_stacking()) return std::nullopt;
  const size_t rows = body_range.second > body_range.first ? body_range.second - body_range.first : 0;
  return std::pair<uint64_t, Pt>{rows, Pt()};
}

FlowableBox TableFlowable::clone_box() const { return std::make_unique<TableFlowable>(*this); }

// Finds the width the table would take from its content. Each cell raises the need of its columns
// in row order, column specs raise it further, and spacing or outer borders are added last. No
// table width is known yet, so cell and column widths resolve against 0.
std::optional<Pt> TableFlowable::intrinsic_width() const {
  const TableData& d = *data;
  const size_t n = table_content_facts(d).column_count;
  const bool full = border_collapse == BorderCollapse::Separate || fixed_layout;
  std::vector<int64_t> need(n, 0);
  auto walk = [&](const TableRow& row) {
    size_t c = 0;
    for (const TableCell& cell : row) {
      if (c >= n) break;
      const size_t span = std::max<size_t>(1, std::min<uint64_t>(n - c, std::max<uint64_t>(cell.colspan, 1)));
      if (!cell.placeholder) {
        const Pt s = cell.look->width ? std::max(Pt(), css::resolve_length(*cell.look->width, Pt(), cell.look->width_font_size,
                                                                     cell.look->width_root_font_size))
                                : Pt();
        const Pt em = cell.look->style.font_size, rem = cell.look->root_font_size;
        Pt content;
        if (cell.content()) {
          content = cell.content()->intrinsic_width().value_or(Pt());
        } else {
          content = layout::max_content_width(cell);
        }
        const Pt pl = css::resolve_length(cell.look->padding[3], s, em, rem);
        const Pt pr = css::resolve_length(cell.look->padding[1], s, em, rem);
        Pt bl = css::resolve_length(cell.look->border_widths[3], s, em, rem);
        Pt br = css::resolve_length(cell.look->border_widths[1], s, em, rem);
        // With collapsed borders and automatic layout, a cell counts just half of its left and
        // right border.
        if (!full) {
          bl = from_milli(half_away_milli(milli(bl)));
          br = from_milli(half_away_milli(milli(br)));
        }
        // The cell needs the larger of its stated width and its content with padding and borders,
        // so a stated width cannot make it narrower than its content.
        const int64_t l = std::max(milli(s), milli(((content + pl) + pr) + bl + br));
        int64_t have = 0;
        for (size_t j = c; j < c + span; ++j) have = sat_add(have, need[j]);
        if (l > 0 && have < l) {
          const int64_t shortfall = l - have;
          // What the spanned columns lack goes to the widest among them, with ties sharing it, or
          // to all if none has a width yet. For a cell that needs 100 over columns of 30 and 50,
          // the 20 missing go to the second, which becomes 70.
          int64_t top = 0;
          for (size_t j = c; j < c + span; ++j) top = std::max(top, need[j]);
          std::vector<size_t> take;
          for (size_t j = c; j < c + span; ++j)
            if (top < 1 || need[j] == top) take.push_back(j);
          const int64_t k = static_cast<int64_t>(take.size());
          for (size_t j = 0; j < take.size(); ++j)
            need[take[j]] += shortfall / k + (static_cast<int64_t>(j) < shortfall % k ? 1 : 0);
        }
      }
      c = c + span < c ? SIZE_MAX : c + span;
    }
  };
  for (const TableRow& row : d.header_rows) walk(row);
  for (const TableRow& row : d.body_rows) walk(row);
  // Column specs come after all cells, so a spanning cell has not counted on them when it spread
  // its shortfall.
  for (size_t i = 0; i < n && i < d.column_widths.size(); ++i) {
    const ColumnWidthSpec& spec = d.column_widths[i];
    if (spec.width)
      need[i] = std::max(need[i], milli(std::max(Pt(), css::resolve_length(*spec.width, Pt(), spec.font_size,
                                                                         spec.root_font_size))));
  }
  int64_t sum = 0;
  size_t visible = 0;
  for (size_t i = 0; i < n; ++i) {
    if (column_collapsed(d, i)) continue;
    ++visible;
    sum = sat_add(sum, need[i]);
  }
  Pt w = from_milli(sum);
  if (border_collapse == BorderCollapse::Separate) {
    // The spacing resolves against the sum of the columns, before the spacing itself is added.
    const Pt hs = std::max(Pt(), css::resolve_length(border_spacing_h, w, font_size, root_font_size));
    if (visible > 0) w = w + times_pt(hs, visible + 1);
  }
  if (border_collapse == BorderCollapse::Collapse && !fixed_layout) {
    // The outer borders are looked up with column widths, so a trial set is made from the width
    // found so far. Half of the left and half of the right border is then added outside the
    // columns.
    const std::vector<Pt> widths =
        compute_table_column_widths(d, std::max(w, Pt::from_milli(1)), n, false, false);
    const std::array<Pt, 4> outer = collapsed_outer_borders(*this, widths);
    w = (w + from_milli(half_away_milli(milli(outer[3])))) + from_milli(half_away_milli(milli(outer[1])));
  }
  return std::max(w, Pt());
}

// The passed width is ignored: minimum and maximum are both the intrinsic width.
std::optional<Pt> TableFlowable::min_content_width(Pt) const { return intrinsic_width(); }
std::optional<Pt> TableFlowable::max_content_width(Pt) const { return intrinsic_width(); }

// True for exactly one counted row, header and footer rows included; a fragment with no counted
// rows is not indivisible.
bool TableFlowable::is_indivisible() const { return counted_row_count(*this) == 1; }

BreakHints TableFlowable::break_hints() const {
  BreakHints h;
  h.orphans = line_count_hint(fragmentation.orphans);
  h.widows = line_count_hint(fragmentation.widows);
  // The stored bytes are capped before the cast, so a larger number ends up as the highest value
  // allowed here, 4 or 13.
  h.break_inside = static_cast<BreakInside>(std::min<uint8_t>(fragmentation.break_inside, 4));
  h.break_before = static_cast<BreakBetween>(std::min<uint8_t>(fragmentation.break_before, 13));
  h.break_after = static_cast<BreakBetween>(std::min<uint8_t>(fragmentation.break_after, 13));
  return h;
}

}  // namespace miraloten::layout
