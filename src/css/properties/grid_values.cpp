/*
 * Reads the text of grid track lists, line names, template areas, auto-flow and line placements
 * into plain values, with an empty optional for text that is refused. The track readers share one
 * tokenizer, for_each_track_token, and test function names in lower case, so the entry points
 * lower the text before handing it down. Repeats are first measured, then expanded, so that an
 * oversized declaration is turned away before it costs memory. Sizes and line names come from two
 * separate walks over the same text, which must agree on what counts as a track. The template
 * reader builds on the track-list and area readers, and placement is read independently of them.
 */
#include "css/properties/grid_values.h"

#include <algorithm>
#include <unordered_map>

#include "css/properties/layout_values.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// The size check keeps a lone "[" from matching as both its own opening and closing bracket.
bool is_bracket_token(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

// Compares exactly, so the token must already be lower-cased. Eight characters is the shortest
// match, "repeat()".
bool is_repeat_function(std::string_view t) { return t.size() >= 8 && t.substr(0, 7) == "repeat(" && t.back() == ')'; }

// Needs a token that passed is_repeat_function: 7 characters of "repeat(" and the closing
// parenthesis are cut without a check. "repeat(2, 1fr)" gives "2, 1fr".
std::string_view repeat_inside(std::string_view t) { return t.substr(7, t.size() - 8); }

// Names inside brackets, split at ASCII white space.
template <class F>
void for_each_bracket_name(std::string_view token, F f) {
  // Both ends are dropped unchecked, so the token must have passed is_bracket_token. "[a  b]"
  // calls f with "a" and then "b"; "[]" calls it not at all.
  std::string_view inside = token.substr(1, token.size() - 2);
  size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && is_css_space((unsigned char)inside[i])) ++i;
    const size_t start = i;
    while (i < inside.size() && !is_css_space((unsigned char)inside[i])) ++i;
    // Trailing white space leaves an empty run at the end, which must not become a name.
    if (i > start) f(inside.substr(start, i - start));
  }
}

// Sticking at the maximum keeps a huge total above the grid bounds; wrapping round could bring it
// back to a small, acceptable number.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The zero test comes first because b is compared with a quotient by a.
uint64_t saturating_mul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The count of a repeat() as the line-name reading takes it: an optional "+"
// and digits, 0 and anything else counting as 1 (a count too large for 64
// bits saturates).
uint64_t lenient_repeat_count(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return 1;
  uint64_t n = 0;
  for (char c : t) {
    if (!is_ascii_digit((unsigned char)c)) return 1;
    // Reads "+12" as 1, then 1 * 10 + 2 = 12. A long run of digits stays at the maximum instead of
    // wrapping.
    n = saturating_add(saturating_mul(n, 10), uint64_t(c - '0'));
  }
  return n == 0 ? 1 : n;
}

// How many tracks and names a track list text would give once its repeats
// are expanded (an upper bound: every other token counts as a track). Read
// before anything is expanded, so that a declaration asking for more than
// the bounds is refused at once.
struct GridTotals {
  uint64_t tracks = 0;
  uint64_t names = 0;
};

// Repeats multiply through the recursion without being written out: "repeat(3, [a] 1fr repeat(2,
// 2fr))" has inner totals of 1 + 2 = 3 tracks and 1 name, giving 9 tracks and 3 names.
GridTotals grid_totals(std::string_view text, int depth) {
  GridTotals t;
  // Text nested too deeply counts as nothing here; the readers make the same depth test themselves
  // and refuse it.
  if (depth > kMaxRepeatDepth) return t;
  for_each_track_token(text, [&](std::string_view tok) {
    if (is_bracket_token(tok)) {
      for_each_bracket_name(tok, [&](std::string_view) { ++t.names; });
    } else if (is_repeat_function(tok)) {
      // A repeat without two halves adds nothing to the totals; refusing it is left to the
      // readers.
      if (auto halves = split_first_top_level_comma(repeat_inside(tok))) {
        const uint64_t n = lenient_repeat_count(halves->first);
        const GridTotals inner = grid_totals(halves->second, depth + 1);
        t.tracks = saturating_add(t.tracks, saturating_mul(n, inner.tracks));
        t.names = saturating_add(t.names, saturating_mul(n, inner.names));
      }
    } else {
      ++t.tracks;
    }
    // Stops the walk as soon as a bound is passed. The totals are then incomplete but already over
    // the limit, which is what the callers test.
    return t.tracks <= kMaxGridTracks && t.names <= kMaxGridLineNames;
  });
  return t;
}

bool within_grid_bounds(std::string_view text) {
  const GridTotals t = grid_totals(text, 0);
  return t.tracks <= kMaxGridTracks && t.names <= kMaxGridLineNames;
}

// Appends the sizes to `list`, recursing into repeats. On failure the tracks read so far stay in
// `list`, so a caller must discard it.
bool parse_track_list_at(std::string_view text, int depth, TrackList& list) {
  if (depth > kMaxRepeatDepth) return false;
  return for_each_track_token(text, [&](std::string_view tok) {
    // Names make no track. They are gathered from the same text by grid_line_names_at.
    if (is_bracket_token(tok)) return true;
    if (is_repeat_function(tok)) {
      auto halves = split_first_top_level_comma(repeat_inside(tok));
      if (!halves) return false;
      // The number of rounds is not in the text, so the inner tracks are read a single time.
      // parse_auto_repeat is what records the repeat as such.
      if (is_text(halves->first, "auto-fill") || is_text(halves->first, "auto-fit"))
        return parse_track_list_at(halves->second, depth + 1, list);
      // Stricter than lenient_repeat_count: a count that does not read, is 0 or exceeds the limit
      // refuses the whole list.
      std::optional<uint64_t> n = parse_css_uint64(halves->first);
      if (!n || *n < 1 || *n > kMaxRepeatCount) return false;
      // The inner tracks are read once onto the end of the list, then
      // copied in place for the other rounds.
      const size_t start = list.size();
      if (!parse_track_list_at(halves->second, depth + 1, list)) return false;
      const size_t count = list.size() - start;
      // `start` includes tracks that were in the list before this repeat, which the totals of the
      // text alone do not cover. With one track before "repeat(3, 1fr 2fr)", start is 1 and count
      // 2, so the list ends at 1 + 3 * 2 = 7.
      if (count == 0 || start + *n * count > kMaxGridTracks) return false;
      list.reserve(start + *n * count);
      // Starts at 1 because the first round is the one just parsed.
      for (uint64_t k = 1; k < *n; ++k)
        for (size_t j = 0; j < count; ++j) list.push_back(list[start + j]);
      return true;
    }
    std::optional<TrackSize> size = parse_track_size(tok);
    if (!size) return false;
    list.push_back(*size);
    return true;
  });
}

// Returns one group per grid line, hence one more than the tracks. The last group is the line
// still open: names go into it, and a track closes it by opening the next.
std::optional<LineNames> grid_line_names_at(std::string_view text, int depth) {
  if (depth > kMaxRepeatDepth) return std::nullopt;
  LineNames groups(1);
  const bool read = for_each_track_token(text, [&](std::string_view tok) {
    if (is_bracket_token(tok)) {
      for_each_bracket_name(tok, [&](std::string_view n) { groups.back().emplace_back(n); });
    } else if (is_repeat_function(tok)) {
      auto halves = split_first_top_level_comma(repeat_inside(tok));
      if (!halves) return false;
      const uint64_t n = lenient_repeat_count(halves->first);
      std::optional<LineNames> inner = grid_line_names_at(halves->second, depth + 1);
      if (!inner) return false;
      // An inner list without names or tracks adds nothing, however large
      // the count (which the bounds do not limit then).
      if (inner->size() == 1 && inner->front().empty()) return true;
      // The first group of each round joins the open line, because the end of one round and the
      // start of the next are the same line. "[a] repeat(2, [b] 1fr [c])" has the inner groups {b}
      // {c} and gives {a b} {c b} {c}: three lines for two tracks.
      for (uint64_t k = 0; k < n; ++k) {
        groups.back().insert(groups.back().end(), (*inner)[0].begin(), (*inner)[0].end());
        groups.insert(groups.end(), inner->begin() + 1, inner->end());
      }
    } else if (parse_track_size(tok)) {
      // Opens a line just for tokens that read as a track size, which keeps the groups in step
      // with the tracks of parse_track_list_at.
      groups.emplace_back();
    }
    return true;
  });
  if (!read) return std::nullopt;
  return groups;
}

}  // namespace

std::vector<std::string_view> split_track_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_track_token(text, [&](std::string_view t) {
    out.push_back(t);
    return true;
  });
  return out;
}

// Brackets and parentheses share one depth count, so commas nested in either are passed over.
// Splitting stops at the first match and later commas stay in the second half: "2, minmax(0, 1fr)"
// gives "2" and "minmax(0, 1fr)". An empty half refuses the text.
std::optional<std::pair<std::string_view, std::string_view>> split_first_top_level_comma(std::string_view text) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') ++depth;
    else if ((c == ')' || c == ']') && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      std::string_view a = trim_unicode_whitespace(text.substr(0, i));
      std::string_view b = trim_unicode_whitespace(text.substr(i + 1));
      if (a.empty() || b.empty()) return std::nullopt;
      return std::pair{a, b};
    }
  }
  return std::nullopt;
}

std::optional<TrackBreadth> parse_track_breadth(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (is_text(text, "auto")) return TrackBreadth{TrackBreadthKind::Auto, {}, 0};
  if (is_text(text, "min-content")) return TrackBreadth{TrackBreadthKind::MinContent, {}, 0};
  if (is_text(text, "max-content")) return TrackBreadth{TrackBreadthKind::MaxContent, {}, 0};
  // Tested before the length reader, so text ending in "fr" is either a flex factor or refused.
  // "1.5fr" passes "1.5" to parse_flex_factor.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "fr") {
    std::optional<float> fr = parse_flex_factor(text.substr(0, text.size() - 2));
    if (!fr) return std::nullopt;
    return TrackBreadth{TrackBreadthKind::Fr, {}, *fr};
  }
  std::optional<LengthValue> l = parse_length_px_default(text);
  if (!l) return std::nullopt;
  return TrackBreadth{TrackBreadthKind::Length, *l, 0};
}

// A TrackSize pairs a minimum with a maximum. minmax() fills them separately, while the other
// forms derive both from a single value.
std::optional<TrackSize> parse_track_size(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.size() >= 8 && text.substr(0, 7) == "minmax(" && text.back() == ')') {
    auto halves = split_first_top_level_comma(text.substr(7, text.size() - 8));
    if (!halves) return std::nullopt;
    std::optional<TrackBreadth> lo = parse_track_breadth(halves->first), hi = parse_track_breadth(halves->second);
    if (!lo || !hi) return std::nullopt;
    return TrackSize{*lo, *hi};
  }
  if (text.size() >= 13 && text.substr(0, 12) == "fit-content(" && text.back() == ')') {
    std::optional<LengthValue> l = parse_length_px_default(text.substr(12, text.size() - 13));
    if (!l) return std::nullopt;
    // The limit goes into the maximum as its own kind; the minimum keeps the default breadth.
    return TrackSize{TrackBreadth{}, TrackBreadth{TrackBreadthKind::FitContent, *l, 0}};
  }
  std::optional<TrackBreadth> b = parse_track_breadth(text);
  if (!b) return std::nullopt;
  // A flexible or auto track takes the default minimum, and a fixed or content size serves as both
  // ends: "1fr" gives {default, 1fr}, "100px" gives {100px, 100px}.
  if (b->kind == TrackBreadthKind::Auto || b->kind == TrackBreadthKind::Fr) return TrackSize{TrackBreadth{}, *b};
  return TrackSize{*b, *b};
}

// Appends to `list` and expects lower-cased text. `depth` is the number of repeats already around
// the text, so a caller that unwrapped one passes 1. After a false return the content of `list`
// must not be used.
bool parse_track_list(std::string_view text, int depth, TrackList& list) {
  const GridTotals t = grid_totals(text, 0);
  if (t.tracks > kMaxGridTracks || t.names > kMaxGridLineNames) return false;
  // The count is an upper bound of what the text holds: one allocation.
  list.reserve(list.size() + size_t(t.tracks));
  return parse_track_list_at(text, depth, list);
}

// An empty list stands for "none" alone. Text that yields no track, such as "[a]", is refused so
// that the two cannot be confused.
std::optional<TrackList> parse_grid_auto_track_list(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (v.empty()) return std::nullopt;
  if (is_text(v, "none")) return TrackList{};
  TrackList list;
  if (!parse_track_list(v, 0, list) || list.empty()) return std::nullopt;
  return list;
}

// Reads "subgrid [a] [b c]" as {a} {b c}, one group per bracket token. A bare "subgrid" gives an
// empty list, which differs from the empty optional returned for text that is no subgrid.
std::optional<LineNames> parse_subgrid_line_names(std::string_view text) {
  // A cheap prefix test that spares other values the lowering. It also lets longer words through,
  // which the first token's full comparison then refuses.
  if (!ascii_starts_with_ignore_case(trim_unicode_whitespace(text), "subgrid")) return std::nullopt;
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  LineNames names;
  bool first = true, subgrid = false;
  const bool read = for_each_track_token(v, [&](std::string_view tok) {
    if (first) {
      first = false;
      // Assigns and returns the same result, so a wrong first word also ends the walk.
      return subgrid = is_text(tok, "subgrid");
    }
    // After the keyword just bracket tokens are accepted, so a size or a repeat() refuses the
    // value.
    if (!is_bracket_token(tok)) return false;
    names.emplace_back();
    for_each_bracket_name(tok, [&](std::string_view n) { names.back().emplace_back(n); });
    return true;
  });
  if (!read || !subgrid) return std::nullopt;
  return names;
}

// The bounds are tested before the groups are built because expanding a repeat copies its names
// once per round.
std::optional<LineNames> grid_line_names(std::string_view text, int depth) {
  if (!within_grid_bounds(text)) return std::nullopt;
  return grid_line_names_at(text, depth);
}

// Text that is refused gives no groups at all, unlike a valid list without names, which has an
// empty group for each line.
LineNames grid_template_line_names(std::string_view text) {
  std::string storage;
  return grid_line_names(ascii_lowered(trim_unicode_whitespace(text), storage), 0).value_or(LineNames{});
}

// `tracks` must come from this same text: without brackets its size alone decides how many lines
// are returned.
LineNames grid_template_line_names(std::string_view text, const TrackList& tracks) {
  // Without brackets every line of a track list that read is unnamed.
  if (text.find('[') == std::string_view::npos) return LineNames(tracks.size() + 1);
  return grid_template_line_names(text);
}

// Matches a value made of exactly one repeat(auto-fill, ...) or repeat(auto-fit, ...). Names or
// sizes outside the repeat make it an ordinary track list and give the empty optional here.
std::optional<AutoRepeat> parse_auto_repeat(std::string_view text) {
  // The count must read "auto-fill" or "auto-fit": without those letters the
  // text holds no such repeat.
  if (text.find('-') == std::string_view::npos) return std::nullopt;
  if (!ascii_starts_with_ignore_case(trim_unicode_whitespace(text), "repeat(")) return std::nullopt;
  if (!contains_ascii_fold(text, "auto-fi")) return std::nullopt;
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  std::string_view token;
  size_t count = 0;
  for_each_track_token(v, [&](std::string_view t) {
    token = t;
    // Two tokens are enough to know that the repeat does not stand alone, so the walk ends there.
    return ++count < 2;
  });
  if (count != 1 || !is_repeat_function(token)) return std::nullopt;
  auto halves = split_first_top_level_comma(repeat_inside(token));
  if (!halves || (!is_text(halves->first, "auto-fill") && !is_text(halves->first, "auto-fit"))) return std::nullopt;
  AutoRepeat repeat;
  repeat.fit = is_text(halves->first, "auto-fit");
  // Starts at depth 1 because the enclosing repeat has been stripped, and nested repeats must
  // still meet the same depth limit.
  if (!parse_track_list(halves->second, 1, repeat.tracks) || repeat.tracks.empty()) return std::nullopt;
  return repeat;
}

// The first row sets the width: longer rows are cut and shorter ones padded with empty names, so
// the cells form a full row-by-row rectangle.
GridAreas::GridAreas(std::initializer_list<std::initializer_list<std::string>> rows)
    : rows_(rows.size()), columns_(rows.size() ? rows.begin()->size() : 0) {
  std::vector<std::string> cells;
  cells.reserve(rows_ * columns_);
  for (const auto& row : rows) {
    size_t c = 0;
    for (const std::string& name : row)
      if (c++ < columns_) cells.push_back(name);
    for (; c < columns_; ++c) cells.emplace_back();
  }
  cells_ = std::move(cells);
}

// Takes cells in row order. 7 cells with 3 columns give 2 rows, and the resize drops the seventh;
// zero columns give an empty grid. `columns_` is computed from `rows_`, so `rows_` must be
// declared before it in the class.
GridAreas::GridAreas(std::vector<std::string>&& cells, size_t columns)
    : rows_(columns ? cells.size() / columns : 0), columns_(rows_ ? columns : 0) {
  cells.resize(rows_ * columns_);
  cells_ = std::move(cells);
}

namespace {

// A small grid's names are told apart by numbering them: each cell takes the
// number of the first equal name, so that the extents are kept per number.
constexpr size_t kSmallAreaGrid = 32;

}  // namespace

// Checks the rows, stores one name per cell, then verifies that each name covers a filled
// rectangle. Names are lower-cased, and an empty name marks an unnamed cell.
std::optional<GridAreas> parse_grid_template_areas(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return GridAreas{};
  // The rows are checked and the cells counted in one pass, which keeps a
  // small grid's cells as slices; a larger grid is read again into a list
  // of exactly its size.
  auto scan = [&](auto on_cell, size_t& rows, size_t& columns) {
    rows = 0, columns = 0;
    size_t i = 0;
    while (i < text.size()) {
      if (size_t ws = white_space_length_at(text, i)) {
        i += ws;
        continue;
      }
      const char q = text[i];
      // Between the strings just white space is allowed; other text refuses the value.
      if (q != '"' && q != '\'') return false;
      const size_t close = text.find(q, i + 1);
      if (close == std::string_view::npos) return false;
      std::string_view row = text.substr(i + 1, close - i - 1);
      i = close + 1;
      size_t in_row = 0;
      size_t k = 0;
      while (k < row.size()) {
        while (k < row.size() && is_css_space((unsigned char)row[k])) ++k;
        const size_t start = k;
        while (k < row.size() && !is_css_space((unsigned char)row[k])) ++k;
        if (k == start) continue;
        ++in_row;
        on_cell(row.substr(start, k - start));
      }
      // An empty row, or one whose cell count differs from the row before, refuses the value.
      // Later code relies on this to find a cell at r * columns + c.
      if (in_row == 0 || (rows > 0 && in_row != columns)) return false;
      columns = in_row;
      ++rows;
    }
    return rows > 0;
  };
  std::string_view small[kSmallAreaGrid];
  size_t count = 0, rows = 0, columns = 0;
  if (!scan(
          [&](std::string_view piece) {
            // Cells past the array are counted but not kept. The count then tells that the slices
            // are incomplete and a second pass is needed.
            if (count < kSmallAreaGrid) small[count] = piece;
            ++count;
          },
          rows, columns))
    return std::nullopt;
  std::vector<std::string> cells;
  cells.reserve(count);
  auto add_cell = [&](std::string_view piece) {
    // A token made up of dots, however many, is an unnamed cell.
    cells.push_back(piece.find_first_not_of('.') == std::string_view::npos ? std::string() : ascii_lowercase(piece));
  };
  if (count <= kSmallAreaGrid) {
    for (size_t k = 0; k < count; ++k) add_cell(small[k]);
  } else {
    // The result can be ignored: the same text has already passed this scan.
    scan(add_cell, rows, columns);
  }
  struct Extent {
    size_t top, bottom, left, right, cells;
  };
  auto widen = [](Extent& e, size_t r, size_t c) {
    e.top = std::min(e.top, r), e.bottom = std::max(e.bottom, r);
    e.left = std::min(e.left, c), e.right = std::max(e.right, c);
    ++e.cells;
  };
  // The bounding box equals the cell count just when the name fills it. In rows "a a" and "a b", a
  // spans 2 by 2 but has 3 cells, so the areas are refused.
  auto rectangle = [](const Extent& e) { return e.cells == (e.bottom - e.top + 1) * (e.right - e.left + 1); };
  if (cells.size() <= kSmallAreaGrid) {
    // A small grid: each name numbered by its first cell, without a map.
    Extent extents[kSmallAreaGrid];
    // Position in `cells` of each name's first appearance. Names cannot outnumber cells, so both
    // arrays are large enough.
    size_t firsts[kSmallAreaGrid];
    size_t names = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string& name = cells[c];
      if (name.empty()) continue;
      // Turns the running index back into row and column: with 3 columns, cell 5 is row 1, column
      // 2. The scan guarantees at least one column.
      const size_t r = c / columns, col = c % columns;
      size_t n = 0;
      while (n < names && cells[firsts[n]] != name) ++n;
      if (n == names) {
        firsts[names] = c;
        // Starts with a cell count of 0 because widen, called next for new and known names alike,
        // counts this cell.
        extents[names++] = Extent{r, r, col, col, 0};
      }
      widen(extents[n], r, col);
    }
    for (size_t n = 0; n < names; ++n)
      if (!rectangle(extents[n])) return std::nullopt;
    return GridAreas(std::move(cells), columns);
  }
  // The keys are views of the strings in `cells`, so `cells` must stay unchanged until the last
  // extent has been checked.
  std::unordered_map<std::string_view, Extent> extents;
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < columns; ++c) {
      const std::string& name = cells[r * columns + c];
      if (name.empty()) continue;
      auto [it, fresh] = extents.try_emplace(name, Extent{r, r, c, c, 0});
      widen(it->second, r, c);
    }
  for (const auto& [name, e] : extents)
    if (!rectangle(e)) return std::nullopt;
  return GridAreas(std::move(cells), columns);
}

// Reads rows, a slash, then columns. Without quotes both sides are track lists. With quotes each
// string is a row of areas and the text behind it may give that row's size: "a b" 40px "c d" / 1fr
// 2fr makes two rows, the first 40px and the second of default size.
std::optional<GridTemplate> parse_grid_template(std::string_view text) {
  auto halves = split_slash_pair(text);
  if (!halves) return std::nullopt;
  GridTemplate out;
  std::optional<TrackList> columns = parse_grid_auto_track_list(halves->second);
  if (!columns) return std::nullopt;
  out.columns = std::move(*columns);
  out.column_names = grid_template_line_names(halves->second, out.columns);
  const std::string_view rows = halves->first;
  if (rows.find_first_of("\"'") == std::string_view::npos) {
    std::optional<TrackList> list = parse_grid_auto_track_list(rows);
    if (!list) return std::nullopt;
    out.rows = std::move(*list);
    out.row_names = grid_template_line_names(rows, out.rows);
    return out;
  }
  // Strings (with their inner text) and the text that follows each.
  std::vector<std::pair<std::string_view, std::string_view>> strings;
  size_t i = 0;
  size_t after_start = std::string_view::npos;
  while (i < rows.size()) {
    const char q = rows[i];
    if (q != '"' && q != '\'') {
      ++i;  // quotes are ASCII: no byte of another character is one
      continue;
    }
    // The text behind a string ends where the next string opens, so it can be filled in only now.
    // The last string gets its text after the loop.
    if (!strings.empty()) strings.back().second = rows.substr(after_start, i - after_start);
    // A backslash skips the whole character after it, so an escaped quote does not close the
    // string. Running past the end means the string was never closed.
    size_t p = i + 1;
    while (p < rows.size() && rows[p] != q) p += rows[p] == '\\' ? 1 + utf8_char_len(rows, p + 1) : 1;
    if (p >= rows.size()) return std::nullopt;
    strings.emplace_back(rows.substr(i + 1, p - i - 1), std::string_view());
    i = after_start = p + 1;
  }
  if (strings.empty()) return std::nullopt;
  strings.back().second = rows.substr(after_start);
  // The strings are put back together, each in double quotes, so that the areas reader applies its
  // own row and rectangle checks.
  std::string areas_text;
  for (const auto& s : strings) {
    if (!areas_text.empty()) areas_text += ' ';
    areas_text += '"';
    areas_text += s.first;
    areas_text += '"';
  }
  std::optional<GridAreas> areas = parse_grid_template_areas(areas_text);
  if (!areas) return std::nullopt;
  // An empty column list means "none" and sets no width to compare. Otherwise there must be one
  // column per cell of a row.
  if (!out.columns.empty() && !areas->empty() && out.columns.size() != (*areas)[0].size()) return std::nullopt;
  for (const auto& s : strings) {
    std::string after_storage;
    const std::string_view after = ascii_lowered(s.second, after_storage);
    std::optional<TrackSize> size;
    for (std::string_view tok : split_track_tokens(after)) {
      if (is_bracket_token(tok)) continue;
      std::optional<TrackSize> t = parse_track_size(tok);
      if (!t) continue;
      // A row takes at most one size.
      if (size) return std::nullopt;
      size = t;
    }
    out.rows.push_back(size.value_or(TrackSize{}));
  }
  // One line more than there are rows, each without names.
  out.row_names.assign(strings.size() + 1, {});
  out.areas = std::move(*areas);
  return out;
}

// The direction and "dense" may come in either order, each at most once. Without a direction the
// flow is by row, so "dense" alone gives RowDense and empty text gives Row.
std::optional<GridAutoFlow> parse_grid_auto_flow(std::string_view text) {
  bool column = false, direction = false, dense = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_css_space((unsigned char)text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_css_space((unsigned char)text[i])) ++i;
    if (i == start) continue;
    std::string_view w = text.substr(start, i - start);
    if (ascii_eq_ignore_case(w, "row") || ascii_eq_ignore_case(w, "column")) {
      if (direction) return std::nullopt;
      direction = true;
      column = ascii_eq_ignore_case(w, "column");
    } else if (ascii_eq_ignore_case(w, "dense")) {
      if (dense) return std::nullopt;
      dense = true;
    } else {
      return std::nullopt;
    }
  }
  if (column) return dense ? GridAutoFlow::ColumnDense : GridAutoFlow::Column;
  return dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
}

// Takes the two keywords out wherever they stand and reads what is left as a track list:
// "auto-flow dense 40px 1fr" leaves "40px 1fr". Without "auto-flow" the empty optional is
// returned.
std::optional<AutoFlowSide> parse_auto_flow_side(std::string_view text) {
  AutoFlowSide side;
  bool auto_flow = false;
  std::string rest;
  for (std::string_view tok : split_track_tokens(text)) {
    if (ascii_eq_ignore_case(tok, "auto-flow")) {
      auto_flow = true;
    } else if (ascii_eq_ignore_case(tok, "dense")) {
      side.dense = true;
    } else {
      if (!rest.empty()) rest += ' ';
      rest += tok;
    }
  }
  if (!auto_flow) return std::nullopt;
  if (rest.empty()) {
    // The keywords alone stand for a single track of default size.
    side.tracks.push_back(TrackSize{});
    return side;
  }
  std::optional<TrackList> tracks = parse_grid_auto_track_list(rest);
  if (!tracks) return std::nullopt;
  side.tracks = std::move(*tracks);
  return side;
}

// --- Placement ---

GridLine parse_grid_line(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (v.empty() || is_text(v, "auto")) return GridLine{};
  // The first three tokens decide the form; a span form reads them all.
  std::string_view first[3];
  size_t count = 0;
  for_each_track_token(v, [&](std::string_view t) {
    first[count++] = t;
    // Ending the walk at three tokens also keeps the writes inside the array.
    return count < 3;
  });
  if (count > 0 && first[0] == "span") {
    std::optional<uint64_t> span;
    std::optional<std::string_view> name;
    bool whole_auto = false;
    bool skipped = false;
    for_each_track_token(v, [&](std::string_view t) {
      // Passes over the "span" keyword itself; the assignment yields true, so the walk goes on.
      if (!skipped) return skipped = true;
      if (std::optional<uint64_t> n = parse_css_uint64(t)) {
        // Sets the flag and returns false to stop. A zero span, like a second name below, turns
        // the whole value into the default line.
        if (*n == 0) return !(whole_auto = true);
        span = n;
      } else {
        if (name) return !(whole_auto = true);
        name = t;
      }
      return true;
    });
    if (whole_auto) return GridLine{};
    // A missing number counts as 1: "span foo" spans to one foo line, "span 2 foo" to the second,
    // and a bare "span" is a span of 1.
    if (name) return GridLine{GridLineKind::SpanName, 0, span.value_or(1), std::string(*name)};
    return GridLine{GridLineKind::Span, 0, span.value_or(1), {}};
  }
  if (count == 2) {
    for (size_t k : {0u, 1u})
      if (std::optional<int32_t> n = parse_css_int32(first[k]); n && *n != 0)
        return GridLine{GridLineKind::NamedLine, *n, 0, std::string(first[1 - k])};
  }
  // Negative numbers are kept, so "-1" is a Line of -1; 0 names no line and gives the default.
  if (std::optional<int32_t> n = parse_css_int32(v)) {
    if (*n == 0) return GridLine{};
    return GridLine{GridLineKind::Line, *n, 0, {}};
  }
  return GridLine{GridLineKind::Name, 0, 0, std::string(v)};
}

// Without a slash the second line is the default one; the first line is not copied to it.
std::pair<GridLine, GridLine> parse_grid_line_pair(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {parse_grid_line(text), GridLine{}};
  return {parse_grid_line(text.substr(0, slash)), parse_grid_line(text.substr(slash + 1))};
}

// Returns 0 when there is no positive plain line number, so names, spans and negative lines all
// read as "no number".
uint32_t grid_start_number(const GridLine& line) {
  return line.kind == GridLineKind::Line && line.line > 0 ? uint32_t(line.line) : 0;
}

}  // namespace miraloten::css
