/*
 * Gathers per-column width bounds from table rows in two steps. Measuring a row turns each cell
 * into a contribution and reads only the context and the cells, so rows can be measured side by
 * side. Folding then raises the shared bounds, and it depends on the order of the cells, because a
 * spanning cell shares its excess according to what its columns already hold. Small or verbose
 * tables do both steps row by row; larger ones measure in parallel and fold afterwards.
 */
#include "layout/tables/table_widths.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/text_tools.h"
#include "layout/tables/table_cells.h"
#include "layout/text/text_routines.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

// Rounds halves away from zero: 1499 gives 1, 1500 gives 2 and -1500 gives -2. The clamp keeps the
// final cast within int64_t when the 128-bit quotient is larger.
int64_t rounded_div_1000(__int128 v) {
  const __int128 q = v >= 0 ? (v + 500) / 1000 : -((-v + 500) / 1000);
  return static_cast<int64_t>(std::clamp<__int128>(q, INT64_MIN, INT64_MAX));
}

Pt half(Pt p) { return Pt::from_f32(p.to_f32() * 0.5f); }

// The widest piece of text as measured: characters, words or the whole line.
Pt min_content(const TableCell& cell) {
  // With white space preserved, the pieces are single characters, so the minimum is the widest of
  // them. An empty text gives zero.
  if (cell.look->preserve_whitespace) {
    Pt widest;
    for (size_t pos = 0; pos < cell.text.size();) {
      const TextChar c = text_char_at(cell.text, pos);
      widest = std::max(widest, measure_table_cell(cell, std::string_view(cell.text).substr(pos, c.length)));
      pos += c.length;
    }
    return widest;
  }
  Pt widest;
  bool any = false;
  const std::string_view text = cell.text;
  size_t pos = 0;
  // Skips a run of white space, then takes a word up to the next one: " ab cde " measures "ab" and
  // "cde".
  while (pos < text.size()) {
    while (pos < text.size()) {
      const TextChar c = text_char_at(text, pos);
      if (!core::is_unicode_white_space(c.code)) break;
      pos += c.length;
    }
    const size_t start = pos;
    while (pos < text.size()) {
      const TextChar c = text_char_at(text, pos);
      if (core::is_unicode_white_space(c.code)) break;
      pos += c.length;
    }
    if (pos > start) {
      any = true;
      widest = std::max(widest, measure_table_cell(cell, text.substr(start, pos - start)));
    }
  }
  // A text without words, or whose words all measure zero, counts with the width of the text as it
  // stands.
  if (!any || widest == Pt()) return measure_table_cell(cell, text);
  return widest;
}

std::string bounds_list(const std::vector<int64_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  out += "]";
  return out;
}

// Takes at most 24 characters, not bytes, so a multi-byte character is not cut. A line feed prints
// as two characters but counts as one, which keeps each debug record on one line.
std::string preview(std::string_view text) {
  std::string out;
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size() && chars < 24; ++chars) {
    const TextChar c = text_char_at(text, pos);
    if (c.code == '\n') {
      out += "\\n";
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace

void distribute_column_width(std::vector<int64_t>& entries, size_t column, size_t span, int64_t value) {
  if (value <= 0 || column >= entries.size()) return;
  // Compares the span with the room left instead of computing column + span first, which could
  // wrap around for a huge span.
  const size_t end = span > entries.size() - column ? entries.size() : column + span;
  const size_t n = end - column;
  // A span of 0 ends up here as well and is treated as one column.
  if (n <= 1) {
    entries[column] = std::max(entries[column], value);
    return;
  }
  // The sum and the products below are 128-bit, since adding or multiplying int64_t entries could
  // overflow.
  __int128 sum = 0;
  for (size_t k = column; k < end; ++k) sum += entries[k];
  if (value <= sum) return;
  const __int128 excess = value - sum;
  if (sum <= 0) {
    // Columns that hold nothing share evenly, the first ones taking the remainder: 10 over 3
    // columns gives 4, 3, 3.
    const __int128 each = excess / static_cast<__int128>(n);
    const size_t extra = static_cast<size_t>(excess % static_cast<__int128>(n));
    for (size_t k = 0; k < n; ++k) entries[column + k] += static_cast<int64_t>(each + (k < extra ? 1 : 0));
    return;
  }
  // Entries 100 and 300 raised to 500 have an excess of 100: the first gets 100 * 100 / 400 = 25,
  // the last the other 75. Giving the last column the rest, not its own share, makes up for what
  // the divisions drop, so the columns add up to value exactly.
  __int128 given = 0;
  for (size_t k = column; k + 1 < end; ++k) {
    const __int128 share = excess * entries[k] / sum;
    entries[k] += static_cast<int64_t>(share);
    given += share;
  }
  entries[end - 1] += static_cast<int64_t>(excess - given);
}

std::vector<CellWidthContribution> measure_row_widths(const ColumnWidthContext& context,
                                                      std::span<const TableCell> cells) {
  std::vector<CellWidthContribution> out;
  // At least one column, and the loop stops at c >= columns, so the upper bound of the clamp below
  // is never under 1.
  const size_t columns = std::max<size_t>(context.column_count, 1);
  size_t c = 0;
  for (const TableCell& cell : cells) {
    if (c >= columns) break;
    // A colspan of 0 counts as 1, and a span is cut at the table's edge: in 4 columns, a cell at
    // column 3 with colspan 3 covers one.
    const size_t span = static_cast<size_t>(std::clamp<uint64_t>(cell.colspan == 0 ? 1 : cell.colspan, 1, columns - c));
    // A placeholder adds no width but still occupies its columns, so the cells after it keep their
    // positions.
    if (cell.placeholder) {
      c += span;
      continue;
    }
    CellWidthContribution contribution{c, span};
    // The width of the spanned columns, which percentage padding and borders resolve against: a
    // basis of 120 pt and a span of 2 give 240 pt.
    const Pt b = Pt::from_milli(rounded_div_1000(static_cast<__int128>(context.column_basis.to_milli()) * 1000 *
                                                 static_cast<__int128>(span)));
    // An explicit width resolves against the context's width basis and its own font sizes. A
    // negative one becomes 0, which folding ignores just like a missing width.
    if (cell.look->width) {
      const Pt resolved =
          css::resolve_length(*cell.look->width, context.width_basis, cell.look->width_font_size, cell.look->width_root_font_size);
      contribution.pref = std::max(resolved, Pt()).to_milli();
    }
    const Pt em = cell.look->style.font_size, rem = cell.look->root_font_size;
    const Pt pad_l = css::resolve_length(cell.look->padding[3], b, em, rem);
    const Pt pad_r = css::resolve_length(cell.look->padding[1], b, em, rem);
    Pt border_l = css::resolve_length(cell.look->border_widths[3], b, em, rem);
    Pt border_r = css::resolve_length(cell.look->border_widths[1], b, em, rem);
    if (!context.full_borders) {
      border_l = half(border_l);
      border_r = half(border_r);
    }
    const Pt extras = pad_l + pad_r + (border_l + border_r);
    Pt m, M;
    if (cell.content()) {
      // The minimum is the widest piece that cannot break (a long word of
      // inline markup, a paragraph's longest word), not the unwrapped line.
      const Pt avail = std::max(b, Pt::from_points(1));
      // Content without an intrinsic width counts as 0 here, so its minimum is 0 too and only the
      // wrapped width below can raise its maximum.
      const Pt unwrapped = cell.content()->intrinsic_width().value_or(Pt());
      m = std::min(cell.content()->min_content_width(avail).value_or(unwrapped), unwrapped);
      M = std::max(unwrapped, cell.content()->wrap(avail, Pt::UNBOUNDED).width);
    } else if (cell.look->no_wrap) {
      // Text that may not wrap is a single piece, so its minimum equals its maximum.
      m = M = max_content_width(cell);
    } else {
      m = min_content(cell);
      M = max_content_width(cell);
    }
    // Minimum and maximum include padding and borders; the explicit width in pref is left without
    // them.
    contribution.min = (m + extras).to_milli();
    contribution.max = (M + extras).to_milli();
    out.push_back(contribution);
    c += span;
  }
  return out;
}

// The order of the cells matters once they span. From empty columns, 100 over two columns and then
// 80 in the first gives 80 and 50; the other way round it gives 100 and 0, as the whole excess
// goes to the column that holds something.
void fold_row_widths(std::span<const CellWidthContribution> contributions, ColumnWidthBounds& bounds) {
  for (const CellWidthContribution& c : contributions) {
    distribute_column_width(bounds.pref, c.column, c.span, c.pref);
    distribute_column_width(bounds.min, c.column, c.span, c.min);
    distribute_column_width(bounds.max, c.column, c.span, c.max);
  }
}

void table_cell_widths(const ColumnWidthContext& context, std::string_view section, size_t row_index,
                       std::span<const TableCell> cells, ColumnWidthBounds& bounds) {
  const std::vector<CellWidthContribution> contributions = measure_row_widths(context, cells);
  if (!context.verbose) {
    fold_row_widths(contributions, bounds);
    return;
  }
  // Verbose: one line per measured cell, in order, then the row.
  size_t next = 0;
  // Walks the cells again beside their contributions; c has to advance as it does in
  // measure_row_widths, or cells and contributions no longer pair up.
  size_t c = 0;
  for (size_t index = 0; index < cells.size() && next < contributions.size(); ++index) {
    const TableCell& cell = cells[index];
    const CellWidthContribution& k = contributions[next];
    const size_t span = std::max<uint64_t>(cell.colspan, 1);
    if (cell.placeholder || c != k.column) {
      c += span;
      continue;
    }
    // Folds one cell at a time in the same order as the quiet path, so verbose output leaves the
    // bounds unchanged.
    fold_row_widths(std::span(&k, 1), bounds);
    const Pt b = Pt::from_milli(rounded_div_1000(static_cast<__int128>(context.column_basis.to_milli()) * 1000 *
                                                 static_cast<__int128>(k.span)));
    std::fprintf(stderr,
                 "[table.debug.widths.cell] data_ptr=0x%" PRIxPTR " row=%.*s#%zu cell=%zu col_start=%zu span=%zu "
                 "pref_milli=%" PRId64 " has_content=%s text_len=%zu text_preview=\"%s\" min_milli=%" PRId64
                 " max_milli=%" PRId64 " span_width_pt=%.3f\n",
                 context.table_address, static_cast<int>(section.size()), section.data(), row_index, index, k.column,
                 k.span, k.pref, cell.content() ? "true" : "false", static_cast<size_t>(count_text_chars(cell.text)),
                 preview(cell.text).c_str(), k.min, k.max, static_cast<double>(b.to_milli()) / 1000.0);
    c += k.span;
    ++next;
  }
  // Prints the bounds gathered so far, earlier rows included.
  std::fprintf(stderr, "[table.debug.widths.row] data_ptr=0x%" PRIxPTR " row=%.*s#%zu min=%s max=%s pref=%s\n",
               context.table_address, static_cast<int>(section.size()), section.data(), row_index,
               bounds_list(bounds.min).c_str(), bounds_list(bounds.max).c_str(), bounds_list(bounds.pref).c_str());
}

ColumnWidthBounds parallel_chunk_run(std::span<const TableRow> rows, size_t start, size_t end,
                                     const ColumnWidthContext& context, std::string_view section) {
  ColumnWidthBounds bounds(std::max<size_t>(context.column_count, 1));
  for (size_t r = start; r < end && r < rows.size(); ++r) table_cell_widths(context, section, r, rows[r], bounds);
  return bounds;
}

// Takes the larger entry column by column, which is not the same as folding in order once cells
// span: 80 in the first column, then 100 over two, folds to 100 and 0, while two chunks merge to
// 80 and 50.
void merge_column_width_bounds(ColumnWidthBounds& acc, const ColumnWidthBounds& chunk) {
  auto raise = [](std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    if (a.size() < b.size()) a.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i) a[i] = std::max(a[i], b[i]);
  };
  raise(acc.min, chunk.min);
  raise(acc.max, chunk.max);
  raise(acc.pref, chunk.pref);
}

ColumnWidthBounds table_column_width_bounds(const ColumnWidthContext& context, std::span<const TableRow> header_rows,
                                            std::span<const TableRow> body_rows) {
  ColumnWidthBounds bounds(std::max<size_t>(context.column_count, 1));
  const size_t total = header_rows.size() + body_rows.size();
  // Verbose runs stay on this path whatever their size, so that the debug lines come out in row
  // order.
  if (total < 64 || context.verbose) {
    for (size_t r = 0; r < header_rows.size(); ++r) table_cell_widths(context, "header", r, header_rows[r], bounds);
    for (size_t r = 0; r < body_rows.size(); ++r) table_cell_widths(context, "body", r, body_rows[r], bounds);
    return bounds;
  }
  // Measuring dominates and runs on the pool; the fold stays in row order so
  // spanning cells see the same entries for every worker count.
  auto measure = [&context](size_t, const TableRow& row) { return measure_row_widths(context, row); };
  for (std::span<const TableRow> rows : {header_rows, body_rows}) {
    const auto measured = parallel::parallel_map_chunks(rows, measure);
    for (const auto& contributions : measured) fold_row_widths(contributions, bounds);
  }
  return bounds;
}

}  // namespace miraloten::layout
