// The two length parsers and the border-spacing list reader.
#include "css/lengths.h"

#include <cmath>

#include "css/calc.h"
#include "css/calc_detail.h"
#include "css/text.h"

namespace miraloten::css {

namespace {

std::optional<LengthValue> parse_length(std::string_view text, bool bare_number_is_px) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // The parser gets the trimmed text, so its end position can be compared with text.size() below.
  CalcParser p{text, 0, true};
  auto value = parse_calc_sum(p);
  if (!value) return std::nullopt;
  calc_detail::skip_space(p);
  // Anything left after the sum refuses the whole text, as in "10px 5px".
  if (p.position != text.size()) return std::nullopt;
  CalcValue& v = *value;
  // Normalise before the switch, which picks its branch by the alternative that v holds by then.
  calc_detail::normalise_in_place(v);
  switch (v.index()) {
    case 0: {
      const float n = std::get<float>(v);
      // One px is 0.75 pt, so a bare 16 becomes 12 pt.
      if (bare_number_is_px) return LengthValue::absolute(Pt::from_f32(n * 0.75f));
      // In strict mode a number without a unit passes only if it counts as zero.
      if (calc_is_tiny(n)) return LengthValue::absolute(Pt::ZERO);
      return std::nullopt;
    }
    case 1:
      return calc_sum_to_absolute_length(std::get<LengthSum>(v));
    case 2:
      return calc_sum_to_fixed_length(std::get<ClampedSum>(v));
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<LengthValue> parse_length_px_default(std::string_view text) { return parse_length(text, true); }

std::optional<LengthValue> parse_length_strict(std::string_view text) { return parse_length(text, false); }

std::vector<LengthValue> parse_border_spacing(std::string_view text) {
  std::vector<LengthValue> out;
  size_t i = 0;
  while (i < text.size()) {
    while (size_t n = white_space_length_at(text, i)) i += n;
    const size_t start = i;
    while (i < text.size() && !white_space_length_at(text, i)) i += utf8_char_len(text, i);
    // A piece that does not parse adds no entry, so the result can be shorter than the input: "4
    // 8" gives 3 pt and 6 pt, "4 x" only 3 pt.
    if (i > start)
      if (auto v = parse_length_px_default(text.substr(start, i - start))) out.push_back(*v);
  }
  return out;
}

}  // namespace miraloten::css
