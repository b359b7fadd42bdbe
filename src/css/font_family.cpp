/*
 * Turns a font-family value into an ordered list of shared names. Each comma item loses its outer
 * quotes, an unquoted generic keyword is replaced by the four names of its row, and Helvetica is
 * appended when no base font is present.
 */
#include "css/font_family.h"

#include "css/text.h"
#include "css/value_split.h"

namespace miraloten::css {

namespace {

struct Generic {
  std::string_view keyword;
  int row;
};
constexpr Generic kGenerics[] = {
    {"serif", 0}, {"ui-serif", 0}, {"sans-serif", 1}, {"system-ui", 1},
    {"ui-sans-serif", 1}, {"monospace", 2}, {"ui-monospace", 2},
};
constexpr std::string_view kGenericNames[3][4] = {
    {"Liberation Serif", "Times New Roman", "DejaVu Serif", "Times-Roman"},
    {"Liberation Sans", "Arial", "DejaVu Sans", "Helvetica"},
    {"DejaVu Sans Mono", "Liberation Mono", "Courier New", "Courier"},
};

std::string_view strip_quote_runs(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_quoted_string(std::string_view text) {
  text = trim_unicode_whitespace(text);
  return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

std::optional<FontFamilyList> parse_font_family_list(std::string_view text) {
  FontFamilyList list;
  for (const std::string& item : split_top_level_commas(text)) {
    std::string_view name = strip_quote_runs(strip_quote_runs(trim_unicode_whitespace(item), '"'), '\'');
    // The raw item is tested because `name` has already lost its quotes: a quoted "serif" stays a
    // family name, a bare serif expands.
    if (!is_quoted_string(item)) {
      const Generic* generic = nullptr;
      for (const Generic& g : kGenerics)
        if (ascii_eq_ignore_case(name, g.keyword)) generic = &g;
      if (generic) {
        for (std::string_view n : kGenericNames[generic->row]) list.push_back(std::make_shared<const std::string>(n));
        continue;
      }
    }
    if (!name.empty()) list.push_back(std::make_shared<const std::string>(name));
  }
  // This must precede the fallback, which would turn an empty list into a valid one.
  if (list.empty()) return std::nullopt;
  // monospace already ends in Courier and is returned as it is, while Arial alone becomes Arial,
  // Helvetica.
  for (const auto& n : list)
    for (std::string_view base : {"courier", "times-roman", "helvetica"})
      if (ascii_eq_ignore_case(*n, base)) return list;
  list.push_back(std::make_shared<const std::string>("Helvetica"));
  return list;
}

}  // namespace miraloten::css
