#include "css/properties/font_family.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "css/syntax/text.h"
#include "css/values/family_key.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

using namespace std::string_view_literals;

using Name = std::shared_ptr<const std::string>;

// The names a generic keyword expands into, shared by every list (built once).
struct GenericNames {
  std::array<std::array<Name, 4>, 3> rows;
  Name helvetica;
  uint32_t name_sizes = 0;  // bit n: some name has n bytes
  GenericNames() {
    constexpr std::string_view kRows[3][4] = {
        {"Liberation Serif", "Times New Roman", "DejaVu Serif", "Times-Roman"},
        {"Liberation Sans", "Arial", "DejaVu Sans", "Helvetica"},
        {"DejaVu Sans Mono", "Liberation Mono", "Courier New", "Courier"},
    };
    for (size_t r = 0; r < 3; ++r)
      for (size_t i = 0; i < 4; ++i) rows[r][i] = std::make_shared<const std::string>(kRows[r][i]);
    helvetica = rows[1][3];
    for (const auto& row : rows)
      for (const Name& n : row) name_sizes |= uint32_t(1) << n->size();
  }
};

const GenericNames& generic_names() {
  static const GenericNames names;
  return names;
}

// The row of an unquoted generic keyword, or -1.
int generic_row(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kGenerics[] = {
      {"serif", 0}, {"ui-serif", 0}, {"sans-serif", 1}, {"system-ui", 1},
      {"ui-sans-serif", 1}, {"monospace", 2}, {"ui-monospace", 2},
  };
  for (const auto& [keyword, row] : kGenerics)
    if (ascii_eq_ignore_case(name, keyword)) return row;
  return -1;
}

// A name as written: the generic rows' own when it is one of their names
// (the common families), else a new one.
Name name_of(const GenericNames& generics, std::string_view name) {
  if (name.size() < 32 && (generics.name_sizes >> name.size()) & 1)
    for (const auto& row : generics.rows)
      for (const Name& n : row)
        if (n->size() == name.size() && std::string_view(*n) == name) return n;
  return std::make_shared<const std::string>(name);
}

bool is_base14_family(std::string_view name) {
  return ascii_eq_ignore_case(name, "courier"sv) || ascii_eq_ignore_case(name, "times-roman"sv) ||
         ascii_eq_ignore_case(name, "helvetica"sv);
}

}  // namespace

bool is_quoted_string(std::string_view text) {
  text = trim_unicode_whitespace(text);
  return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

std::optional<FontFamilyList> parse_font_family_list(std::string_view text) {
  const GenericNames& generics = generic_names();
  FontFamilyList list;
  // Room for the longest list a short value can give (a generic keyword
  // gives four names, the end one more), so that such a list grows once.
  list.reserve(std::min<size_t>(4 * (size_t(std::count(text.begin(), text.end(), ',')) + 1) + 1, 64));
  bool base14 = false;
  for_each_top_level_comma_piece(text, [&](std::string_view item) {
    const std::string_view name = strip_font_name_quotes(item);
    if (!is_quoted_string(item))
      if (const int row = generic_row(name); row >= 0) {
        list.insert(list.end(), generics.rows[size_t(row)].begin(), generics.rows[size_t(row)].end());
        base14 = true;  // every row ends with a base-14 family
        return;
      }
    if (name.empty()) return;
    list.push_back(name_of(generics, name));
    base14 = base14 || is_base14_family(name);
  });
  if (list.empty()) return std::nullopt;
  if (!base14) list.push_back(generics.helvetica);
  return list;
}

}  // namespace miraloten::css
