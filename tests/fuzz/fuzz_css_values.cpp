// Fuzz target: the length parsers and the calc() evaluator (with and without
// math functions), the resolver on what they produce, and the other value
// readers (numbers, positions, splitters, content and list-style values).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "css/values/calc.h"
#include "css/values/content_values.h"
#include "css/values/lengths.h"
#include "css/values/list_style.h"
#include "css/values/positions.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"
#include "fuzz_target.h"

namespace fuzz_css_values {

using namespace miraloten;
using namespace miraloten::css;

MIRALOTEN_FUZZ_TARGET(css_values, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const Pt base = Pt::from_points(300), em = Pt::from_points(12), rem = Pt::from_points(16);
  // Each parsed length is resolved twice: with ordinary sizes, then with the extremes of Pt, where
  // arithmetic is most likely to overflow.
  for (auto parse : {parse_length_px_default, parse_length_strict})
    if (auto v = parse(text)) {
      (void)resolve_length(*v, base, em, rem);
      (void)resolve_length(*v, Pt::MAX, Pt::MIN, Pt::MAX);
      (void)complement_length(*v);
    }
  // Both settings run on the same text, so input refused without math functions still reaches the
  // evaluator with them.
  for (bool math : {true, false}) {
    // A new parser for each pass starts again at position 0, since parsing moves the position
    // forward.
    CalcParser p{text, 0, math};
    if (auto v = parse_calc_sum(p)) {
      // The position may equal the text's size when everything was consumed, but must not go past
      // it. Stopping earlier is accepted, so text left after the sum is no failure here.
      if (p.position > text.size()) __builtin_trap();
      // The conversions take one alternative each, so the variant is probed first; only the
      // typed-number conversion takes the whole value.
      if (const LengthSum* s = std::get_if<LengthSum>(&*v)) {
        (void)calc_sum_to_absolute_length(*s);
        (void)calc_sum_to_text_length(*s);
      }
      if (const ClampedSum* c = std::get_if<ClampedSum>(&*v)) (void)calc_sum_to_fixed_length(*c);
      (void)calc_value_to_typed_number(*v);
    }
  }
  (void)parse_plain_number(text);
  (void)parse_angle(text);
  (void)parse_percentage(text);
  (void)parse_alpha_value(text);
  (void)parse_angle_degrees(text);
  (void)parse_origin_position(text);
  (void)parse_position(split_top_level_whitespace(text));
  (void)split_top_level_spaces(text);
  (void)split_top_level_on_char(text, '/');
  (void)split_slash_pair(text);
  (void)find_css_function_args(text, "calc(");
  (void)find_var_reference(text);
  (void)parse_border_spacing(text);
  (void)parse_content_value(text);
  (void)parse_quotes_value(text);
  (void)parse_content_alignment(text);
  (void)parse_list_style_type(text);
  return 0;
}

}  // namespace fuzz_css_values
