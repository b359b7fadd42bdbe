/*
 * Settles which border wins on the shared lines of a collapsed-border table and derives the insets
 * and column space that follow from it. A line between two cells is contested once, as the bottom
 * of the upper cell or the right of the left one, and the other cell gets zero width there;
 * neighbour_border_widths reads it back for insets. resolve_collapsed_cell_border is the common
 * entry: it binds the optional memo to the table and widths, looks up a key, and runs the contests
 * on a miss. Row numbers count shown rows: header, then body range, then footer range.
 */
#include "layout/tables/table_borders.h"

#include <algorithm>

namespace miraloten::layout {

namespace {

enum Side : size_t { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

// A higher rank wins between borders of equal width. Codes from 8 up rank 0, below all the listed
// styles.
int style_rank(uint8_t style) {
  static constexpr int kRank[8] = {7, 5, 6, 8, 2, 4, 1, 3};  // by style code
  return style < 8 ? kRank[style] : 0;
}

// One border offered for a side. Priority tells where it comes from: cell 5, row 4, row group 3,
// column 2, column group 1, table 0.
struct Candidate {
  Pt width;
  RgbColor color;
  uint8_t style = 0;
  bool hidden = false;
  int priority = 0;
  bool wins_full_tie = false;  // replaces a holder of equal priority on a full tie
};

// The current holder of one side. Offers are compared one at a time, so their order matters just
// on full ties, where the holder stays unless the newcomer has wins_full_tie.
struct Contest {
  Pt width;
  RgbColor color;
  uint8_t style = 0;
  int priority = 5;
  bool hidden = false;

  void offer(const Candidate& c) {
    // Hidden is final: once one offer is hidden, no later border can take the side, however wide.
    if (hidden) return;
    if (c.hidden) {
      hidden = true;
      return;
    }
    bool replace = false;
    // Width decides first, then style rank, then priority. A 2pt table border beats a 1pt cell
    // border despite priority 0 against 5; at equal width and rank the cell keeps the side.
    if (c.width != width) {
      replace = c.width > width;
    } else if (style_rank(c.style) != style_rank(style)) {
      replace = style_rank(c.style) > style_rank(style);
    } else {
      replace = c.priority > priority || (c.wins_full_tie && c.priority == priority);
    }
    if (replace) {
      width = c.width;
      color = c.color;
      style = c.style;
      priority = c.priority;
    }
  }
};

// What relative border widths resolve against: the width of the columns covered, the font size and
// the root font size.
struct Bases {
  Pt percent, em, rem;
};

Candidate from_sides(const Sides& widths, const std::array<RgbColor, 4>& colors, const std::array<uint8_t, 4>& styles,
                     const std::array<bool, 4>& hidden, size_t side, Bases b, int priority, bool wins = false) {
  return Candidate{css::resolve_length(widths[side], b.percent, b.em, b.rem), colors[side], styles[side], hidden[side],
                   priority, wins};
}

Candidate cell_side(const TableCell& cell, Pt span_w, size_t side, bool wins = false) {
  return from_sides(cell.look->border_widths, cell.look->border_colors, cell.look->border_styles, cell.look->border_hidden, side,
                    {span_w, cell.look->style.font_size, cell.look->root_font_size}, 5, wins);
}
// Row and row group borders are read from the cell's look, so they can be offered without access
// to the row or group itself.
Candidate row_side(const TableCell& cell, Pt span_w, size_t side, bool wins = false) {
  const BorderSides& r = cell.look->row_border;
  return from_sides(r.widths, r.colors, r.styles, r.hidden, side, {span_w, cell.look->style.font_size, cell.look->root_font_size},
                    4, wins);
}
Candidate group_side(const TableCell& cell, Pt span_w, size_t side, bool wins = false) {
  const BorderSides& g = cell.look->group_border;
  return from_sides(g.widths, g.colors, g.styles, g.hidden, side, {span_w, cell.look->style.font_size, cell.look->root_font_size},
                    3, wins);
}

Pt column_width(std::span<const Pt> widths, size_t k) { return k < widths.size() ? widths[k] : Pt(); }

// None when column k has no border entry. Percentages resolve against that one column, not against
// the span of the cell being settled.
std::optional<Candidate> column_side(const TableData& data, std::span<const Pt> widths, size_t k, size_t side,
                                     bool wins = false) {
  if (k >= data.column_borders.size() || !data.column_borders[k]) return std::nullopt;
  const ColumnBorderSpec& s = *data.column_borders[k];
  return from_sides(s.widths, s.colors, s.styles, s.hidden, side, {column_width(widths, k), s.font_size, s.root_font_size},
                    2, wins);
}

// The column group's side at column k: its left side only at the group's
// first column, its right side only at its last.
std::optional<Candidate> group_column_side(const TableData& data, std::span<const Pt> widths, size_t k, size_t side,
                                           bool wins = false) {
  if (k >= data.column_group_borders.size()) return std::nullopt;
  const ColumnGroupBorderSpec& g = data.column_group_borders[k];
  if (!g.spec) return std::nullopt;
  // Inside the group its left and right borders do not apply, while its top and bottom count at
  // each of its columns.
  if (side == kLeft && !g.first_in_group) return std::nullopt;
  if (side == kRight && !g.last_in_group) return std::nullopt;
  const ColumnBorderSpec& s = *g.spec;
  return from_sides(s.widths, s.colors, s.styles, s.hidden, side, {column_width(widths, k), s.font_size, s.root_font_size},
                    1, wins);
}

// Percentages resolve against the sum of the column widths. With the lowest priority, the table
// wins only by greater width or higher style rank.
Candidate table_side(const TableFlowable& table, std::span<const Pt> widths, size_t side) {
  Pt total;
  for (Pt w : widths) total = total + w;
  return from_sides(table.border_widths, table.border_colors, table.border_styles, table.border_hidden, side,
                    {total, table.font_size, table.root_font_size}, 0);
}

void offer(Contest& contest, const std::optional<Candidate>& c) {
  if (c) contest.offer(*c);
}

// The placed cell of a row covering column k.
std::optional<PlacedCell> covering(const TableRow& row, size_t column_count, size_t k) {
  // The early exit relies on PlacedCells going through the row in rising column order. None means
  // that no cell covers k.
  for (const PlacedCell p : PlacedCells(row, column_count)) {
    if (p.first > k) break;
    if (k < p.end()) return p;
  }
  return std::nullopt;
}

bool row_has_cells(const TableRow* row) { return row && !row->empty(); }

}  // namespace

Pt half_border(Pt x) { return Pt::from_f32(x.to_f32() * 0.5f); }

// A reversed range counts as empty. Ranges are counted without checking them against the rows that
// exist, so shown_row can still return null for an index below this count.
size_t shown_row_count(const TableFlowable& table) {
  size_t n = 0;
  if (table.show_header && table.data) n += table.data->header_rows.size();
  n += table.body_range.second > table.body_range.first ? table.body_range.second - table.body_range.first : 0;
  if (table.show_footer && table.footer_range.second > table.footer_range.first)
    n += table.footer_range.second - table.footer_range.first;
  return n;
}

// Header rows come from their own list, while body and footer ranges both index body_rows. With 2
// header rows, body range 5 to 9 and footer range 20 to 21, index 6 becomes 4 after the header and
// 0 after the body, which gives body_rows[20].
const TableRow* shown_row(const TableFlowable& table, size_t index) {
  if (!table.data) return nullptr;
  const TableData& d = *table.data;
  if (table.show_header) {
    if (index < d.header_rows.size()) return &d.header_rows[index];
    index -= d.header_rows.size();
  }
  // Two kinds of nothing: no value means the index lies past this range and has been reduced by
  // its length, so the next range is tried; a null pointer means it lies inside the range but
  // beyond the stored rows, which ends the search.
  auto in_range = [&](std::pair<size_t, size_t> range, size_t& i) -> std::optional<const TableRow*> {
    const size_t len = range.second > range.first ? range.second - range.first : 0;
    if (i < len) {
      const size_t at = range.first + i;
      return at < d.body_rows.size() ? &d.body_rows[at] : nullptr;
    }
    i -= len;
    return std::nullopt;
  };
  if (auto r = in_range(table.body_range, index)) return *r;
  if (table.show_footer) {
    if (auto r = in_range(table.footer_range, index)) return *r;
  }
  return nullptr;
}

std::vector<PlacedCell> place_row_cells(const TableRow& row, size_t column_count) {
  std::vector<PlacedCell> out;
  out.reserve(row.size());
  for (const PlacedCell p : PlacedCells(row, column_count)) out.push_back(p);
  return out;
}

// Columns past the end of widths add nothing, so a span reaching beyond the table is cut short.
Pt span_width(std::span<const Pt> widths, size_t first, size_t span) {
  Pt sum;
  for (size_t k = first; k < first + span && k < widths.size(); ++k) sum = sum + widths[k];
  return sum;
}

// Entries hold for one table and one set of widths, neither of which is in the key. The table is
// compared by address, so its content must stay the same while a memo is in use with it.
void CollapsedBorderMemo::bind(const TableFlowable& table, std::span<const Pt> widths) {
  if (table_ == &table && std::equal(widths_.begin(), widths_.end(), widths.begin(), widths.end())) return;
  table_ = &table;
  widths_.assign(widths.begin(), widths.end());
  if (slots_) for (size_t k = 0; k < kSlots; ++k) slots_[k].used = false;
}

// Picks the one slot a key may occupy. Two keys can share a slot, which costs a repeated
// resolution but gives no wrong border, because find compares the whole key.
size_t CollapsedBorderMemo::slot_of(const Key& key) {
  uint64_t h = key.own * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0xFF51AFD7ED558CCDull; };
  mix(key.right);
  mix((uint64_t(key.first) << 32) | key.span);
  mix((uint64_t(key.right_first) << 32) | key.right_span);
  mix(key.flags);
  for (const Below& b : key.below) mix(b.serial ^ (uint64_t(b.first) << 40) ^ (uint64_t(b.span) << 20) ^ b.first_in_group);
  // The shift leaves the top six bits, 0 to 63, and the mask works as a remainder as long as
  // kSlots is a power of two.
  return static_cast<size_t>(h >> 58) & (kSlots - 1);
}

// The pointer leads into the slot, so it must be read before the next store or bind, either of
// which may replace or drop the entry.
const CollapsedBorder* CollapsedBorderMemo::find(const Key& key) const {
  if (!slots_) return nullptr;
  const Slot& slot = slots_[slot_of(key)];
  return slot.used && slot.key == key ? &slot.border : nullptr;
}

// One slot array per thread, handed from a destroyed memo to the next that stores something, which
// saves an allocation for each short-lived memo.
std::unique_ptr<CollapsedBorderMemo::Slot[]>& CollapsedBorderMemo::spare_slots() {
  thread_local std::unique_ptr<Slot[]> spare;
  return spare;
}

CollapsedBorderMemo::~CollapsedBorderMemo() {
  if (slots_) spare_slots() = std::move(slots_);
}

void CollapsedBorderMemo::store(const Key& key, const CollapsedBorder& border) {
  // Allocated on the first store, so a memo that never keeps anything costs no array. A reused
  // array still has entries from another memo, possibly for another table, and these must be
  // marked unused first.
  if (!slots_) {
    if (std::unique_ptr<Slot[]>& spare = spare_slots()) {
      slots_ = std::move(spare);
      for (size_t k = 0; k < kSlots; ++k) slots_[k].used = false;
    } else {
      slots_ = std::make_unique<Slot[]>(kSlots);
    }
  }
  Slot& slot = slots_[slot_of(key)];
  slot.used = true;
  slot.key = key;
  slot.border = border;
}

namespace {

bool fits_u32(size_t v) { return v <= UINT32_MAX; }

// The memo key of a cell without row spans: every input of the resolution
// below that the table and the column widths do not fix, read the way the
// resolution reads it. None when the cell is not one the memo keeps.
std::optional<CollapsedBorderMemo::Key> memo_key(const TableFlowable& table, size_t i, size_t q, size_t s,
                                                 size_t C, size_t n, const TableCell& cell) {
  // A row span makes the result depend on further rows, which the key has no room for. The span
  // limit keeps the indices into key.below within kMaxSpan.
  if (cell.rowspan > 1 || s > CollapsedBorderMemo::kMaxSpan || !fits_u32(q) || !fits_u32(s)) return std::nullopt;
  CollapsedBorderMemo::Key key;
  // The serial stands for the cell's borders and font sizes, so looks with equal serials must have
  // equal content.
  key.own = cell.look->serial;
  key.first = static_cast<uint32_t>(q);
  key.span = static_cast<uint32_t>(s);
  const size_t e = q + s;
  bool top_cleared = false;
  if (i > 0) {
    const TableRow* above = shown_row(table, i - 1);
    top_cleared = !(row_has_cells(above) && (*above)[0].row_collapsed);
  }
  const bool reaches_last = i + 1 >= n;
  // Bits: 1 first shown row, 2 top width cleared, 4 last shown row, 8 first row of its group, 16
  // last row of its group. The single row of a one-row table that is also a whole group gives 1 +
  // 4 + 8 + 16 = 29.
  key.flags = static_cast<uint8_t>((i == 0 ? 1 : 0) | (top_cleared ? 2 : 0) | (reaches_last ? 4 : 0) |
                                   (cell.first_row_in_group ? 8 : 0) | (cell.last_row_in_group ? 16 : 0));
  const TableRow* below = reaches_last ? nullptr : shown_row(table, i + 1);
  if (below) {
    // One entry per covered column, since different cells may lie below. Their first column and
    // span belong to the key because they fix the width that percentages resolve against. An
    // uncovered column keeps the default entry.
    for (size_t k = q; k < e; ++k) {
      if (auto p = covering(*below, C, k)) {
        if (!fits_u32(p->first) || !fits_u32(p->span)) return std::nullopt;
        key.below[k - q] = {p->cell->look->serial, static_cast<uint32_t>(p->first), static_cast<uint32_t>(p->span),
                            p->cell->first_row_in_group};
      }
    }
  }
  // The right neighbour's left border contests this cell's right side, so it is an input as well.
  // At the table's edge there is none.
  if (e < C) {
    if (const TableRow* row = shown_row(table, i)) {
      if (auto p = covering(*row, C, e)) {
        if (!fits_u32(p->first) || !fits_u32(p->span)) return std::nullopt;
        key.right = p->cell->look->serial;
        key.right_first = static_cast<uint32_t>(p->first);
        key.right_span = static_cast<uint32_t>(p->span);
      }
    }
  }
  return key;
}

}  // namespace

namespace {

// Runs the four contests for one cell. Each starts with the cell's own border as holder and then
// takes offers from the rows, groups, columns, table and neighbours that meet on that line.
CollapsedBorder resolve_unremembered(const TableFlowable& table, size_t i, size_t q, size_t s,
                                     std::span<const Pt> widths, const TableCell& cell) {
  // A table without data is resolved as one with no column borders.
  static const TableData kEmpty;
  const TableData& data = table.data ? *table.data : kEmpty;
  const size_t C = widths.size();
  const size_t e = q + s;
  const Pt w = span_width(widths, q, s);
  const size_t n = shown_row_count(table);
  const uint64_t rowspan = std::max<uint64_t>(cell.rowspan, 1);

  std::array<Contest, 4> sides;
  for (size_t side = 0; side < 4; ++side) {
    const Candidate own = cell_side(cell, w, side);
    sides[side].width = own.width;
    sides[side].color = own.color;
    sides[side].style = own.style;
    sides[side].priority = 5;
    sides[side].hidden = own.hidden;
  }

  // Top.
  {
    Contest& top = sides[kTop];
    if (i == 0) {
      for (size_t k = q; k < e; ++k) {
        offer(top, column_side(data, widths, k, kTop));
        offer(top, group_column_side(data, widths, k, kTop));
      }
    }
    top.offer(row_side(cell, w, kTop));
    if (cell.first_row_in_group) top.offer(group_side(cell, w, kTop));
    if (i == 0) top.offer(table_side(table, widths, kTop));
    if (i > 0) {
      const TableRow* above = shown_row(table, i - 1);
      // The line above was already settled as the bottom of the previous row, so its width is
      // dropped here. Below a collapsed row it stays, because the loops over outer borders skip
      // such rows.
      if (!(row_has_cells(above) && (*above)[0].row_collapsed)) top.width = Pt();
    }
  }

  // Bottom. A row-spanning cell meets the line below its last covered row:
  // that row's borders (kept on the placeholder covering the cell's column)
  // and the row after it contest the side, as for any other cell.
  {
    Contest& bottom = sides[kBottom];
    size_t last = i;
    const TableCell* bottom_holder = &cell;
    Pt holder_w = w;
    if (rowspan > 1) {
      // The span is cut at the last shown row: a cell at row 2 with a rowspan of 3 in a 4-row
      // table has last = min(4, 3) = 3.
      last = static_cast<size_t>(std::min<uint64_t>(i + rowspan - 1, n == 0 ? 0 : n - 1));
      if (last > i) {
        const TableRow* row = shown_row(table, last);
        if (row_has_cells(row)) {
          if (auto p = covering(*row, C, q)) {
            bottom_holder = p->cell;
            holder_w = span_width(widths, p->first, p->span);
          }
        }
      }
    }
    const bool reaches_last = last + 1 >= n;
    if (reaches_last) {
      for (size_t k = q; k < e; ++k) {
        offer(bottom, column_side(data, widths, k, kBottom));
        offer(bottom, group_column_side(data, widths, k, kBottom));
      }
    }
    bottom.offer(row_side(*bottom_holder, holder_w, kBottom));
    if (bottom_holder->last_row_in_group) bottom.offer(group_side(*bottom_holder, holder_w, kBottom));
    const TableRow* below = last + 1 < n ? shown_row(table, last + 1) : nullptr;
    if (below) {
      // A wide cell below is offered again for each column it covers; a repeat changes nothing,
      // because an equal offer leaves the holder in place. On a full tie with the cell below, the
      // upper cell's border stays for the same reason.
      for (size_t k = q; k < e; ++k) {
        if (auto p = covering(*below, C, k)) {
          const Pt pw = span_width(widths, p->first, p->span);
          bottom.offer(cell_side(*p->cell, pw, kTop));
          bottom.offer(row_side(*p->cell, pw, kTop));
          if (p->cell->first_row_in_group) bottom.offer(group_side(*p->cell, pw, kTop));
        }
      }
    }
    if (reaches_last) bottom.offer(table_side(table, widths, kBottom));
  }

  // The rows below that a row span covers, with their first cell (left) or
  // the cell covering the last column (right).
  auto spanned_rows = [&](auto&& f) {
    // Starts below the cell's own row and stops at the table's end if the span is longer. Rows
    // without cells have nothing to offer.
    for (uint64_t r = i + 1; r < i + rowspan && r < n; ++r) {
      const TableRow* row = shown_row(table, static_cast<size_t>(r));
      if (row_has_cells(row)) f(*row);
    }
  };

  // Left.
  {
    Contest& left = sides[kLeft];
    if (q > 0) {
      // The line to the left belongs to the right side of the previous cell, whose contest already
      // includes this cell's left border.
      left.width = Pt();
    } else {
      left.offer(row_side(cell, w, kLeft));
      const Pt col0 = column_width(widths, 0);
      spanned_rows([&](const TableRow& row) {
        // The wins flag lets a lower row replace an upper one on a full tie, so among identical
        // row borders the last covered row supplies the colour. A cell border that ties with them
        // still stays, as its priority is 5 against 4.
        left.offer(row_side(row[0], col0, kLeft, true));
        left.offer(group_side(row[0], col0, kLeft, true));
      });
      left.offer(group_side(cell, w, kLeft));
      offer(left, group_column_side(data, widths, 0, kLeft));
      offer(left, column_side(data, widths, 0, kLeft));
      left.offer(table_side(table, widths, kLeft));
    }
  }

  // Right.
  {
    Contest& right = sides[kRight];
    if (e >= C) {
      right.offer(row_side(cell, w, kRight));
      spanned_rows([&](const TableRow& row) {
        if (auto p = covering(row, C, C == 0 ? 0 : C - 1)) {
          const Pt pw = span_width(widths, p->first, p->span);
          right.offer(row_side(*p->cell, pw, kRight, true));
          right.offer(group_side(*p->cell, pw, kRight, true));
        }
      });
      right.offer(group_side(cell, w, kRight));
    }
    offer(right, group_column_side(data, widths, e - 1, kRight));
    offer(right, column_side(data, widths, e - 1, kRight));
    if (e < C) {
      const TableRow* row = shown_row(table, i);
      if (row) {
        if (auto p = covering(*row, C, e)) {
          // In a right-to-left table the neighbour wins a full tie, otherwise this cell does. The
          // columns that meet on the line follow the same flag.
          right.offer(cell_side(*p->cell, span_width(widths, p->first, p->span), kLeft, table.rtl));
        }
      }
      offer(right, column_side(data, widths, e, kLeft, table.rtl));
      offer(right, group_column_side(data, widths, e, kLeft, table.rtl));
    } else {
      right.offer(table_side(table, widths, kRight));
    }
  }

  CollapsedBorder out;
  for (size_t side = 0; side < 4; ++side) {
    const Contest& c = sides[side];
    // Hidden turns into zero width only here, after the contest, so that it could block other
    // borders until then.
    out.widths[side] = c.hidden ? Pt() : c.width;
    out.colors[side] = c.color;
    uint8_t style = c.style;
    // The change of style also waits until now, so the contest ranked the style as it was given.
    if (style == kBorderInset) style = kBorderRidge;
    if (style == kBorderOutset) style = kBorderGroove;
    out.styles[side] = style;
  }
  return out;
}

}  // namespace

// Gives the border widths, colours and styles of one cell, in the order top, right, bottom, left.
// Without a memo, or for a cell memo_key declines, it resolves afresh. A remembered border is
// returned as a copy, so later stores cannot change it.
CollapsedBorder resolve_collapsed_cell_border(const TableFlowable& table, size_t i, size_t q, size_t s,
                                              std::span<const Pt> widths, const TableCell& cell,
                                              CollapsedBorderMemo* memo) {
  std::optional<CollapsedBorderMemo::Key> key;
  if (memo) {
    memo->bind(table, widths);
    key = memo_key(table, i, q, s, widths.size(), shown_row_count(table), cell);
    if (key) {
      if (const CollapsedBorder* known = memo->find(*key)) return *known;
    }
  }
  const CollapsedBorder out = resolve_unremembered(table, i, q, s, widths, cell);
  if (key) memo->store(*key, out);
  return out;
}

// The widest border on each outer edge of the table. The result is zero on all sides for separate
// borders, and collapsed rows and placeholders are left out.
std::array<Pt, 4> collapsed_outer_borders(const TableFlowable& table, std::span<const Pt> widths,
                                          CollapsedBorderMemo* memo) {
  std::array<Pt, 4> out{};
  if (table.border_collapse == BorderCollapse::Separate) return out;
  const size_t n = shown_row_count(table);
  for (size_t i = 0; i < n; ++i) {
    const TableRow* row = shown_row(table, i);
    if (!row_has_cells(row) || (*row)[0].row_collapsed) continue;
    for (const PlacedCell p : PlacedCells(*row, widths.size())) {
      if (p.cell->placeholder) continue;
      // Only cells at an edge of the table give an outer border.
      if (i != 0 && i + 1 < n && p.first != 0 && p.end() < widths.size()) continue;
      const CollapsedBorder b = resolve_collapsed_cell_border(table, i, p.first, p.span, widths, *p.cell, memo);
      if (i == 0) out[kTop] = std::max(out[kTop], b.widths[kTop]);
      if (i + 1 >= n) out[kBottom] = std::max(out[kBottom], b.widths[kBottom]);
      if (p.first == 0) out[kLeft] = std::max(out[kLeft], b.widths[kLeft]);
      if (p.end() >= widths.size()) out[kRight] = std::max(out[kRight], b.widths[kRight]);
    }
  }
  return out;
}

std::pair<Pt, Pt> collapsed_top_bottom_borders(const TableFlowable& table, std::span<const Pt> widths,
                                               CollapsedBorderMemo* memo) {
  Pt top, bottom;
  if (table.border_collapse == BorderCollapse::Separate) return {top, bottom};
  const size_t n = shown_row_count(table);
  // With no rows, n - 1 wraps round, but the loop breaks before using it. With one row both
  // entries name row 0, and the break at the end prevents a second pass.
  for (size_t i : {size_t(0), n - 1}) {
    if (n == 0) break;
    const TableRow* row = shown_row(table, i);
    if (row_has_cells(row) && !(*row)[0].row_collapsed) {
      for (const PlacedCell p : PlacedCells(*row, widths.size())) {
        if (p.cell->placeholder) continue;
        const CollapsedBorder b = resolve_collapsed_cell_border(table, i, p.first, p.span, widths, *p.cell, memo);
        if (i == 0) top = std::max(top, b.widths[kTop]);
        if (i + 1 >= n) bottom = std::max(bottom, b.widths[kBottom]);
      }
    }
    if (n == 1) break;
  }
  return {top, bottom};
}

namespace {

std::vector<Pt> equal_widths(Pt available, size_t count) {
  const size_t n = std::max<size_t>(count, 1);
  const int64_t milli = available.to_milli();
  const int64_t nn = static_cast<int64_t>(std::min<size_t>(n, INT64_MAX));
  // Rounds to the nearest milli-point, halves away from zero. The shares need not add up to the
  // whole: 2000 over 3 gives (2000 + 1) / 3 = 667 each, 2001 together.
  const int64_t q = milli >= 0 ? (milli + nn / 2) / nn : -((-milli + nn / 2) / nn);
  return std::vector<Pt>(n, Pt::from_milli(q));
}

}  // namespace

// Equal column shares are enough here, because the widths matter just as percentage bases and as
// the column count. For a fixed layout, left stays zero, and collapsed rows and placeholders take
// part.
std::pair<Pt, Pt> collapsed_row_side_borders(const TableFlowable& table, size_t i, Pt available, size_t count,
                                             bool fixed, CollapsedBorderMemo* memo) {
  Pt left, right;
  const std::vector<Pt> widths = equal_widths(available, count);
  const TableRow* row = shown_row(table, i);
  if (!row_has_cells(row) || (!fixed && (*row)[0].row_collapsed)) return {left, right};
  for (const PlacedCell p : PlacedCells(*row, widths.size())) {
    if (!fixed && p.cell->placeholder) continue;
    const bool first = !fixed && p.first == 0, last = p.end() >= widths.size();
    if (!first && !last) continue;
    const CollapsedBorder b = resolve_collapsed_cell_border(table, i, p.first, p.span, widths, *p.cell, memo);
    if (first) left = std::max(left, b.widths[kLeft]);
    if (last) right = std::max(right, b.widths[kRight]);
  }
  return {left, right};
}

// A fixed layout gives up the whole right border, other layouts half of both outer borders. With
// 100pt available, 4pt left and 2pt right, the columns get 98pt when fixed and 100 - 2 - 1 = 97pt
// otherwise.
Pt collapsed_column_space(const TableFlowable& table, Pt available, Pt left, Pt right) {
  if (table.fixed_layout) return std::max(Pt(), available - right);
  return std::max(Pt(), (available - half_border(left)) - half_border(right));
}

// The widest right border among cells that reach the last column. Unlike collapsed_outer_borders
// it counts placeholders and collapsed rows, and it resolves without a memo.
Pt collapsed_right_border_allowance(const TableFlowable& table, Pt available, size_t count) {
  if (table.border_collapse == BorderCollapse::Separate) return Pt();
  const std::vector<Pt> widths = equal_widths(available, count);
  const size_t n = shown_row_count(table);
  Pt result;
  for (size_t i = 0; i < n; ++i) {
    const TableRow* row = shown_row(table, i);
    if (!row_has_cells(row)) continue;
    for (const PlacedCell p : PlacedCells(*row, widths.size())) {
      if (p.end() < widths.size()) continue;
      result = std::max(result, resolve_collapsed_cell_border(table, i, p.first, p.span, widths, *p.cell).widths[kRight]);
    }
  }
  return result;
}

Pt last_row_bottom_border(const TableFlowable& table, std::span<const Pt> widths, CollapsedBorderMemo* memo) {
  const size_t n = shown_row_count(table);
  // Searches upward from the last row: missing and collapsed rows are passed over, but a row
  // without cells ends the search with zero.
  for (size_t i = n; i-- > 0;) {
    const TableRow* row = shown_row(table, i);
    if (!row) continue;
    if (row->empty()) return Pt();
    if ((*row)[0].row_collapsed) continue;
    Pt result;
    for (const PlacedCell p : PlacedCells(*row, widths.size())) {
      result = std::max(result,
                        resolve_collapsed_cell_border(table, i, p.first, p.span, widths, *p.cell, memo).widths[kBottom]);
    }
    return result;
  }
  return Pt();
}

// Separate borders leave the full width, as their allowance is zero. A fixed layout loses the
// right border; otherwise half of each outer side border goes.
Pt table_column_space(const TableFlowable& table, Pt available, size_t count) {
  if (table.border_collapse == BorderCollapse::Separate || table.fixed_layout) {
    return std::max(Pt(), available - collapsed_right_border_allowance(table, available, count));
  }
  const std::vector<Pt> widths = equal_widths(available, count);
  const std::array<Pt, 4> outer = collapsed_outer_borders(table, widths);
  return std::max(Pt(), (available - half_border(outer[kLeft])) - half_border(outer[kRight]));
}

Pt right_border_allowance(const TableFlowable& table, Pt width) {
  if (table.border_collapse != BorderCollapse::Collapse || !table.fixed_layout || !table.data) return Pt();
  return collapsed_right_border_allowance(table, width, table.data->column_count());
}

// Reads the two lines whose widths the resolution leaves at zero on this cell: the right border of
// the cell to its left and the widest bottom border above its span. At the first column or row the
// value stays zero, and border_insets_from takes the cell's own border instead.
std::pair<Pt, Pt> neighbour_border_widths(const TableFlowable& table, size_t r, size_t q, size_t span,
                                          std::span<const Pt> widths) {
  const size_t C = std::max<size_t>(widths.size(), 1);
  Pt left, above;
  if (q > 0) {
    if (const TableRow* row = shown_row(table, r)) {
      if (auto p = covering(*row, widths.size(), q - 1)) {
        left = resolve_collapsed_cell_border(table, r, p->first, p->span, widths, *p->cell).widths[kRight];
      }
    }
  }
  if (r > 0) {
    if (const TableRow* row = shown_row(table, r - 1)) {
      const TableCell* previous = nullptr;
      for (size_t c = q; c < std::min(q + span, C); ++c) {
        auto p = covering(*row, widths.size(), c);
        // A cell covering several of these columns comes up several times in a row, so comparing
        // with the previous one is enough to resolve it once.
        if (!p || p->cell == previous) continue;
        previous = p->cell;
        above = std::max(above,
                         resolve_collapsed_cell_border(table, r - 1, p->first, p->span, widths, *p->cell).widths[kBottom]);
      }
    }
  }
  return {left, above};
}

std::array<Pt, 4> cell_border_insets(const TableFlowable& table, size_t r, size_t q, size_t span,
                                     std::span<const Pt> widths, const std::array<Pt, 4>& own) {
  const auto [left, above] = neighbour_border_widths(table, r, q, span, widths);
  return border_insets_from(table, r, q, left, above, own);
}

// Starts over for another row: placements are rebuilt and former results dropped. The row is kept
// by address and must outlive its use here.
void CollapsedRowBorders::reset(const TableRow& cells, size_t shown_index, size_t column_count) {
  row = &cells;
  index = shown_index;
  placed = place_row_cells(cells, column_count);
  resolved.assign(placed.size(), std::nullopt);
}

// Resolves a cell the first time it is asked for. The stored result does not record the widths, so
// calls between two resets must pass the same ones. The reference lasts until the next reset.
const CollapsedBorder& CollapsedRowBorders::at(const TableFlowable& table, size_t j, std::span<const Pt> widths) {
  if (!resolved[j])
    resolved[j] =
        resolve_collapsed_cell_border(table, index, placed[j].first, placed[j].span, widths, *placed[j].cell, memo);
  return *resolved[j];
}

// Gives a position in placed rather than a cell, so that it can be passed to at(); SIZE_MAX means
// the column is uncovered and must be checked for first.
size_t CollapsedRowBorders::covering(size_t k) const {
  for (size_t j = 0; j < placed.size(); ++j) {
    if (placed[j].first > k) break;
    if (k < placed[j].end()) return j;
  }
  return SIZE_MAX;
}

// Same result as the overload above, but borders are kept in the two row records, so neighbouring
// cells share them.
std::pair<Pt, Pt> neighbour_border_widths(const TableFlowable& table, CollapsedRowBorders& row,
                                          CollapsedRowBorders& above, size_t j, std::span<const Pt> widths) {
  const size_t C = std::max<size_t>(widths.size(), 1);
  const size_t r = row.index, q = row.placed[j].first, span = row.placed[j].span;
  Pt left, top;
  if (q > 0) {
    const size_t i = row.covering(q - 1);
    if (i != SIZE_MAX) left = row.at(table, i, widths).widths[kRight];
  }
  if (r > 0) {
    if (const TableRow* cells = shown_row(table, r - 1)) {
      // The record of the row above is rebuilt only when it holds a different row, which keeps its
      // resolved borders while j moves along the current row.
      if (!above.holds(cells, r - 1)) above.reset(*cells, r - 1, widths.size());
      const TableCell* previous = nullptr;
      for (size_t c = q; c < std::min(q + span, C); ++c) {
        const size_t i = above.covering(c);
        if (i == SIZE_MAX || above.placed[i].cell == previous) continue;
        previous = above.placed[i].cell;
        top = std::max(top, above.at(table, i, widths).widths[kBottom]);
      }
    }
  }
  return {left, top};
}

// Away from the first row and column, the neighbours' widths replace the cell's own top and left,
// which the resolution may have set to zero.
std::array<Pt, 4> border_insets_from(const TableFlowable& table, size_t r, size_t q, Pt left, Pt above,
                                     const std::array<Pt, 4>& own) {
  const Pt top = r > 0 ? above : own[kTop];
  const Pt l = q > 0 ? left : own[kLeft];
  if (table.border_collapse == BorderCollapse::Collapse && !table.fixed_layout) {
    // Half of each line falls inside the cell. With above 4, left 2, own right 6 and own bottom 2,
    // this gives 2, 3, 1, 1, while the return below gives 4, 0, 0, 2: whole top and left lines,
    // with right and bottom left to the neighbours.
    return {half_border(top), half_border(own[kRight]), half_border(own[kBottom]), half_border(l)};
  }
  return {top, Pt(), Pt(), l};
}

}  // namespace miraloten::layout
