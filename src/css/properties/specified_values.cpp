/*
 * Reads CSS-wide keywords and text-decoration line words, empties slots and custom properties in
 * place, and compares or rebuilds whole records. The handler of the all property lets the keyword
 * reader accept or refuse the value before it touches the record. The only state kept between
 * calls is one constant empty record, used for comparison.
 */
#include "css/properties/specified_values.h"

#include "css/syntax/text.h"

namespace miraloten::css {

std::optional<CssWideKeyword> parse_css_wide_keyword(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "inherit")) return CssWideKeyword::Inherit;
  if (ascii_eq_ignore_case(text, "initial")) return CssWideKeyword::Initial;
  if (ascii_eq_ignore_case(text, "unset")) return CssWideKeyword::Unset;
  return std::nullopt;
}

void reset_side_slots(SideGroup& group, int side_id) {
  if (side_id >= 1 && side_id <= 4) {
    // Ids count from 1: side 4 clears sides[3], while 0 or 5 falls through to the loop over all
    // four.
    group.sides[side_id - 1].clear();
    return;
  }
  for (LengthSlot& s : group.sides) s.clear();
}

void CustomProperties::remove(std::string_view name) {
  // Every name is in raw: with raw empty, every group is.
  if (raw.empty()) return;
  // A generic lambda, since the maps differ in value type. The lookup is exact, so the name must
  // come lower-cased with its "--".
  auto drop = [name](auto& map) {
    if (auto it = map.find(name); it != map.end()) map.erase(it);
  };
  drop(raw);
  drop(colors);
  drop(color_alphas);
  drop(texts);
  drop(lengths);
  drop(font_families);
}

std::optional<TextDecorationLine> scan_text_decoration_lines(std::string_view text) {
  // Starts at zero, because the default underline of 255 would mean absent.
  TextDecorationLine line{0, 0, 0};
  bool seen = false;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t ws = core::may_begin_white_space((unsigned char)text[i]) ? white_space_length_at(text, i) : 0) {
      i += ws;
      continue;
    }
    const size_t start = i;
    while (i < text.size() &&
           !(core::may_begin_white_space((unsigned char)text[i]) && white_space_length_at(text, i)))
      i += utf8_char_len(text, i);
    const std::string_view word = text.substr(start, i - start);
    // Drops flags already collected: "underline none" gives 0, 0, 0.
    if (ascii_eq_ignore_case(word, "none")) return TextDecorationLine{0, 0, 0};
    if (ascii_eq_ignore_case(word, "underline")) line.underline = 1, seen = true;
    if (ascii_eq_ignore_case(word, "overline")) line.overline = 1, seen = true;
    if (ascii_eq_ignore_case(word, "line-through")) line.line_through = 1, seen = true;
  }
  if (!seen) return std::nullopt;
  return line;
}

bool SpecifiedValues::is_empty() const {
  // A family allocated but left at its defaults equals a null one, so such a record still counts
  // as empty.
  static const SpecifiedValues kEmpty;
  return *this == kEmpty;
}

bool apply_all_keyword(SpecifiedValues& record, std::string_view value) {
  std::optional<CssWideKeyword> keyword = parse_css_wide_keyword(value);
  if (!keyword) return false;
  SpecifiedValues fresh;
  // Must precede the assignment to record below, which drops every family still held there.
  fresh.custom = std::move(record.custom);
  fresh.direction = record.direction;
  fresh.revert_layer.set(RevertFlag::Direction, record.revert_layer.test(RevertFlag::Direction));
  fresh.all = keyword;
  record = std::move(fresh);
  return true;
}

SpecifiedValues::SpecifiedValues() = default;
SpecifiedValues::SpecifiedValues(const SpecifiedValues&) = default;
SpecifiedValues::SpecifiedValues(SpecifiedValues&&) noexcept = default;
SpecifiedValues& SpecifiedValues::operator=(const SpecifiedValues&) = default;
SpecifiedValues& SpecifiedValues::operator=(SpecifiedValues&&) noexcept = default;
SpecifiedValues::~SpecifiedValues() = default;

}  // namespace miraloten::css
