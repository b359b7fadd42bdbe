// Grid values as declared: track sizes and track lists (repeat() with a
// count expanded at parse time), line names, auto repeats, template areas,
// templates of the grid shorthands, auto flow and placement lines.
//
// Keywords and units are compared exactly: the property-level readers fold
// the text to ASCII lower case first. repeat() nests at most 8 levels, its
// count is 1..4096, and a declaration whose repeats would give more than
// kMaxGridTracks tracks or kMaxGridLineNames names is refused before anything
// is expanded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/syntax/text.h"
#include "css/values/lengths.h"
#include "css/values/shared_list.h"

namespace miraloten::css {

inline constexpr uint64_t kMaxRepeatCount = 4096;
inline constexpr int kMaxRepeatDepth = 8;
inline constexpr uint64_t kMaxGridTracks = 10'000;
inline constexpr uint64_t kMaxGridLineNames = 10'000;

enum class TrackBreadthKind : uint8_t { Auto, Length, Fr, MinContent, MaxContent, FitContent };
struct TrackBreadth {
  TrackBreadthKind kind = TrackBreadthKind::Auto;
  LengthValue length;  // Length and FitContent
  float fr = 0;        // Fr: finite, not negative
  bool operator==(const TrackBreadth&) const = default;
};
struct TrackSize {
  TrackBreadth min;
  TrackBreadth max;
  bool operator==(const TrackSize&) const = default;
};
using TrackList = std::vector<TrackSize>;
// One entry per grid line, each the ordered names of that line.
using LineNames = std::vector<std::vector<std::string>>;

struct AutoRepeat {
  TrackList tracks;  // never empty
  bool fit = false;  // auto-fit; auto-fill otherwise
  bool operator==(const AutoRepeat&) const = default;
};

// Rows of cells; an empty name is a null cell (dots). Every row has the same
// number of cells. The cells are kept row by row in one shared list, so a
// long template is one allocation and the computed style shares it with the
// declaration that set it. A row reads as a span of names.
class GridAreas {
 public:
  using Row = std::span<const std::string>;
  class iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const GridAreas* areas, size_t row) : areas_(areas), row_(row) {}
    Row operator*() const { return (*areas_)[row_]; }
    iterator& operator++() {
      ++row_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++row_;
      return old;
    }
    bool operator==(const iterator& o) const { return row_ == o.row_; }

   private:
    const GridAreas* areas_ = nullptr;
    size_t row_ = 0;
  };
  using const_iterator = iterator;

  GridAreas() = default;
  // Rows as written (all of the first row's length).
  GridAreas(std::initializer_list<std::initializer_list<std::string>> rows);
  // `cells` row by row, `columns` to a row.
  GridAreas(std::vector<std::string>&& cells, size_t columns);

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  size_t columns() const { return columns_; }
  Row operator[](size_t row) const { return Row(cells_.data() + row * columns_, columns_); }
  Row front() const { return (*this)[0]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, rows_); }
  const SharedList<std::string>& cells() const { return cells_; }
  bool operator==(const GridAreas&) const = default;

 private:
  SharedList<std::string> cells_;
  size_t rows_ = 0, columns_ = 0;
};

// The tokens of a track list: cut at Unicode white space outside parentheses
// and brackets, each trimmed, empty ones dropped.
std::vector<std::string_view> split_track_tokens(std::string_view text);
// The same tokens handed to f one at a time until f returns false; false
// when it stopped early.
template <class F>
bool for_each_track_token(std::string_view text, F f);
// The trimmed halves around the first "," outside parentheses and brackets;
// both must be non-empty.
std::optional<std::pair<std::string_view, std::string_view>> split_first_top_level_comma(std::string_view text);

std::optional<TrackBreadth> parse_track_breadth(std::string_view text);
std::optional<TrackSize> parse_track_size(std::string_view text);
// Appends the tracks of the text to the list; false on any fault (the list
// may then hold a part of them).
bool parse_track_list(std::string_view text, int depth, TrackList& list);
// Trimmed and folded: "none" gives no tracks; otherwise a non-empty list.
std::optional<TrackList> parse_grid_auto_track_list(std::string_view text);
// "subgrid" followed only by bracketed name groups.
std::optional<LineNames> parse_subgrid_line_names(std::string_view text);
// The line names of a track list text, one entry per line (nothing for a
// malformed repeat() or too deep a nesting).
std::optional<LineNames> grid_line_names(std::string_view text, int depth);
// grid_line_names of the trimmed, folded text at depth 0; empty on failure.
LineNames grid_template_line_names(std::string_view text);
// The same for a text that `parse_grid_auto_track_list` read as `tracks`.
LineNames grid_template_line_names(std::string_view text, const TrackList& tracks);
// A value that is exactly one repeat(auto-fill | auto-fit, ...).
std::optional<AutoRepeat> parse_auto_repeat(std::string_view text);
std::optional<GridAreas> parse_grid_template_areas(std::string_view text);

// The template of the grid shorthands: rows / columns, with areas.
struct GridTemplate {
  TrackList columns;
  LineNames column_names;
  TrackList rows;
  LineNames row_names;
  GridAreas areas;
};
std::optional<GridTemplate> parse_grid_template(std::string_view text);

enum class GridAutoFlow : uint8_t { Row, Column, RowDense, ColumnDense };
std::optional<GridAutoFlow> parse_grid_auto_flow(std::string_view text);

// One half of a grid value that holds "auto-flow": the dense flag and the
// implicit tracks.
struct AutoFlowSide {
  bool dense = false;
  TrackList tracks;
};
std::optional<AutoFlowSide> parse_auto_flow_side(std::string_view text);

// --- Placement ---

enum class GridLineKind : uint8_t { Auto, Line, Name, NamedLine, Span, SpanName };
struct GridLine {
  GridLineKind kind = GridLineKind::Auto;
  int32_t line = 0;   // Line, NamedLine: never 0
  uint64_t span = 0;  // Span, SpanName: at least 1
  std::string name;   // Name, NamedLine, SpanName: lower case
  bool operator==(const GridLine&) const = default;
};
// Never fails: whatever reads as nothing else is a name.
GridLine parse_grid_line(std::string_view text);
// start / end at the first "/"; without one the end is Auto.
std::pair<GridLine, GridLine> parse_grid_line_pair(std::string_view text);
// The start number of a placement: the line of a positive Line, else 0.
uint32_t grid_start_number(const GridLine& line);

// --- Template definitions ---

size_t track_token_separator_at(std::string_view text, size_t i);

namespace grid_detail {
// 1 for the bytes the token walk looks at: parentheses, brackets, ASCII white
// space and every byte from 0x80 (stepped over as whole UTF-8 characters);
// 0 for the rest, which are passed over in a tight loop.
inline constexpr std::array<uint8_t, 256> kTrackByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = c == '(' || c == ')' || c == '[' || c == ']' || c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x80;
  return t;
}();
}  // namespace grid_detail

template <class F>
bool for_each_track_token(std::string_view text, F f) {
  size_t parens = 0, brackets = 0, start = 0, i = 0;
  auto emit = [&](size_t end) {
    std::string_view t = trim_unicode_whitespace(text.substr(start, end - start));
    return t.empty() || f(t);
  };
  while (i < text.size()) {
    while (grid_detail::kTrackByteClasses[(unsigned char)text[i]] == 0)
      if (++i == text.size()) return emit(text.size());
    const char c = text[i];
    if (c == '(') ++parens;
    else if (c == ')') parens -= parens > 0;
    else if (c == '[') ++brackets;
    else if (c == ']') brackets -= brackets > 0;
    else if (parens == 0 && brackets == 0 && core::may_begin_white_space((unsigned char)c)) {
      if (size_t ws = white_space_length_at(text, i)) {
        if (!emit(i)) return false;
        i += ws;
        start = i;
        continue;
      }
    }
    i += utf8_char_len(text, i);
  }
  return emit(text.size());
}

}  // namespace miraloten::css
