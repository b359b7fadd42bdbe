// linear-gradient(), radial-gradient() and conic-gradient(), with their
// repeating and prefixed forms.
#include <array>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/gradient_detail.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Both views borrow from the value text and own nothing, so that text must outlive this struct and
// any argument source built from it. The linear, radial and conic readers all start here: they try
// `first` as a prelude (angle, shape or start angle), and whether it reads decides if stop reading
// skips it.
struct GradientArguments {
  std::string_view args;
  std::string_view first;
  bool repeating = false;
};

// The argument text of `name` ("linear-gradient(" ...) anywhere in the
// value, with at least two comma-separated arguments.
std::optional<GradientArguments> gradient_arguments(std::string_view value, std::string_view name,
                                                    std::string_view repeating_prefix) {
  value = trim_unicode_whitespace(value);
  // The plain name is also the tail of the repeating name, so one search serves both forms.
  auto args = find_css_function_args(value, name);
  if (!args) return std::nullopt;
  GradientArguments out{*args, {}, ascii_starts_with_ignore_case(value, repeating_prefix)};
  size_t count = 0;
  for_each_top_level_comma_piece(*args, [&](std::string_view piece) {
    if (count++ == 0) out.first = piece;
  });
  // A lone argument cannot make a gradient: "linear-gradient(red)" counts 1 and gives no value.
  if (count < 2) return std::nullopt;
  return out;
}

// The stop arguments: every argument, or all but the first.
gradient_detail::ArgumentSource stop_arguments(std::string_view args, bool skip_first) {
  // The returned source splits the text again on each call, and `first` is local to that call, so
  // it can be visited more than once. It captures the view and not the characters.
  return [args, skip_first](const std::function<void(std::string_view)>& visit) {
    bool first = true;
    for_each_top_level_comma_piece(args, [&](std::string_view piece) {
      if (first && skip_first) {
        first = false;
        return;
      }
      first = false;
      visit(piece);
    });
  };
}

// A conic position: a fraction of the full turn in [0, 1].
std::optional<float> conic_position(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (!text.empty() && text.back() == '%') {
    auto f = parse_percentage_fraction(text);
    // A NaN percentage has no place on the circle.
    if (!f || std::isnan(*f)) return std::nullopt;
    // Percentages clamp while angles below wrap: "120%" gives 1 and "-10%" gives 0.
    return *f < 0.0f ? 0.0f : *f > 1.0f ? 1.0f : *f;
  }
  if (auto degrees = parse_angle_degrees(text)) {
    // Angles wrap into one turn: 450deg is 1.25 turns and gives 0.25, while -90deg leaves a
    // remainder of -0.25 and gives 0.75.
    const float t = *degrees / 360.0f;
    float r = std::fmod(t, 1.0f);
    if (r < 0.0f) r += 1.0f;
    // A positive whole number of turns leaves remainder 0 but means the end of the circle. Without
    // this, a last stop at 360deg would land on 0, at the start.
    if (r == 0.0f && *degrees > 0.0f) r = 1.0f;
    return r;
  }
  auto n = parse_plain_number(text);
  // A bare number outside the range is refused, not clamped. NaN fails both comparisons and is
  // refused too.
  if (n && *n >= 0.0f && *n <= 1.0f) return n;
  return std::nullopt;
}

}  // namespace

// Tries three readings in turn: an angle in the first token, a number before a trailing "deg",
// then "to" with side words. No value tells parse_linear_gradient_function that the argument is a
// colour stop and must not be skipped.
std::optional<float> parse_gradient_angle(std::string_view first_argument) {
  std::string text_storage;
  const std::string_view text = ascii_lowered(trim_unicode_whitespace(first_argument), text_storage);
  if (text.empty()) return std::nullopt;
  const std::string_view t = text;
  size_t token_end = 0;
  while (token_end < t.size() && !is_css_space((unsigned char)t[token_end])) ++token_end;
  if (auto a = parse_angle_degrees(t.substr(0, token_end))) return a;
  // Reached when the first token alone is no angle, as when a space parts number and unit: "45
  // deg" loses its suffix and the trimmed "45" is read. The loop strips repeated suffixes, so
  // "45degdeg" also gives 45.
  if (t.size() >= 3 && t.substr(t.size() - 3) == "deg") {
    std::string_view rest = t;
    while (rest.size() >= 3 && rest.substr(rest.size() - 3) == "deg") rest.remove_suffix(3);
    auto n = decimal_to_f32(trim_unicode_whitespace(rest));
    if (!n) return std::nullopt;
    return n;
  }
  if (t.substr(0, 3) != "to ") return std::nullopt;
  // Each side word moves a counter, so word order does not matter: "to top right" and "to right
  // top" both give vertical -1 and horizontal 1, hence 45. Other words are ignored.
  int horizontal = 0, vertical = 0;
  for (std::string_view word : split_ascii_words(t.substr(3))) {
    if (word == "top")
      --vertical;
    else if (word == "bottom")
      ++vertical;
    else if (word == "left")
      --horizontal;
    else if (word == "right")
      ++horizontal;
  }
  // Opposite sides cancel, so "to left right" ends with both counters at 0 and gives no direction,
  // just like "to" with no side word.
  if (horizontal == 0 && vertical == 0) return std::nullopt;
  // The 180 at the end of each chain catches counters pushed beyond one step by repeated words.
  if (horizontal == 1) return vertical == -1 ? 45.0f : vertical == 0 ? 90.0f : vertical == 1 ? 135.0f : 180.0f;
  if (horizontal == -1) return vertical == -1 ? 315.0f : vertical == 0 ? 270.0f : vertical == 1 ? 225.0f : 180.0f;
  if (horizontal == 0) return vertical == -1 ? 0.0f : 180.0f;
  return 180.0f;
}

std::optional<CssImage> parse_linear_gradient_function(std::string_view value) {
  auto g = gradient_arguments(value, "linear-gradient(", "repeating-linear-gradient(");
  if (!g) return std::nullopt;
  auto angle = parse_gradient_angle(g->first);
  // The first argument is skipped only if it was read as an angle. Otherwise it stays as the first
  // stop, and the angle falls back to 180, which runs from top to bottom.
  auto stops = gradient_detail::read_stops(stop_arguments(g->args, angle.has_value()), g->repeating);
  if (!stops) return std::nullopt;
  return image::LinearGradient{angle.value_or(180.0f), stops->repeat, std::move(stops->stops),
                               std::move(stops->stop_positions)};
}

std::optional<std::pair<CenterComponent, CenterComponent>> parse_gradient_center(std::string_view text) {
  std::array<std::string_view, 8> few;
  // The count can exceed the array, which holds the usual short position without allocating. Only
  // for more than eight words is the text split again into `many`, and `word` hides which of the
  // two is in use.
  const size_t count = split_top_level_spaces_into(text, few);
  std::vector<std::string> many;
  if (count > few.size()) many = split_top_level_spaces(text);
  auto word = [&](size_t i) -> std::string_view { return count <= few.size() ? few[i] : std::string_view(many[i]); };
  if (count == 0) return std::nullopt;
  // Both axes start at the middle. That is why "center" below needs no action, and why "left"
  // alone keeps y at 50%.
  CenterComponent x = CenterComponent::of_percent(0.5f), y = CenterComponent::of_percent(0.5f);
  std::optional<CenterComponent> bare[2];
  size_t bare_count = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view w = trim_unicode_whitespace(word(i));
    // Reads the word after a side keyword as its offset. On success it advances the loop's own
    // `i`, so the offset is not met again as a bare value; on failure `i` stays and the word is
    // read in its own right.
    auto next_length = [&]() -> std::optional<Pt> {
      if (i + 1 >= count) return std::nullopt;
      auto len = parse_px_pt_length(word(i + 1));
      if (len) ++i;
      return len;
    };
    if (ascii_eq_ignore_case(w, "left")) {
      auto len = next_length();
      x = len ? CenterComponent::of_length(*len) : CenterComponent::of_percent(0);
    } else if (ascii_eq_ignore_case(w, "right")) {
      auto len = next_length();
      // The offset counts inwards from the far edge: "right 10px" keeps 7.5pt as an end length,
      // since the box size is not known here.
      x = len ? CenterComponent::of_end_length(*len) : CenterComponent::of_percent(1);
    } else if (ascii_eq_ignore_case(w, "top")) {
      auto len = next_length();
      y = len ? CenterComponent::of_length(*len) : CenterComponent::of_percent(0);
    } else if (ascii_eq_ignore_case(w, "bottom")) {
      auto len = next_length();
      y = len ? CenterComponent::of_end_length(*len) : CenterComponent::of_percent(1);
    } else if (ascii_eq_ignore_case(w, "center")) {
    } else {
      // Only the first two bare values count; later ones are read all the
      // same, since an unreadable word spoils the whole position.
      std::optional<CenterComponent> value;
      if (auto p = parse_percentage(w))
        value = CenterComponent::of_percent(*p);
      else if (auto len = parse_px_pt_length(w))
        value = CenterComponent::of_length(*len);
      else
        return std::nullopt;
      // The array has two slots, so the bound must stay even though the counter keeps rising.
      if (bare_count < 2) bare[bare_count] = value;
      ++bare_count;
    }
  }
  // Bare values fill x first, then y. With "30% top" the single bare value sets x, and y keeps the
  // 0 set by its keyword.
  if (bare_count >= 1) x = *bare[0];
  if (bare_count >= 2) y = *bare[1];
  return std::pair{x, y};
}

// Cuts the argument at "at" into a shape part and a position part, either of which may be missing.
// No value means the argument is no prelude, and parse_radial_gradient_function then reads it as a
// stop.
std::optional<RadialPrelude> parse_radial_prelude(std::string_view first_argument) {
  const std::string_view text = trim_unicode_whitespace(first_argument);
  if (text.empty()) return std::nullopt;
  std::string lower_storage;
  // Lowering ASCII letters keeps every byte offset, so positions found in `lower` can cut `text`.
  const std::string_view lower = ascii_lowered(text, lower_storage);
  std::string_view shape_part = text;
  std::optional<std::string_view> position_part;
  if (lower.rfind("at ", 0) == 0) {
    shape_part = {};
    position_part = text.substr(3);
  } else if (size_t at = lower.find(" at "); at != std::string::npos) {
    shape_part = text.substr(0, at);
    position_part = text.substr(at + 4);
  }
  shape_part = trim_unicode_whitespace(shape_part);
  std::string l_storage;
  const std::string_view l = ascii_lowered(shape_part, l_storage);
  RadialPrelude out;
  out.shape = l.find("circle") != std::string::npos ? RadialShape::Circle : RadialShape::Ellipse;
  using Size = RadialSize::Kind;
  // Farthest-corner is the default when no size keyword occurs in the shape part.
  out.size.kind = l.find("closest-side") != std::string::npos     ? Size::ClosestSide
                  : l.find("closest-corner") != std::string::npos ? Size::ClosestCorner
                  : l.find("farthest-side") != std::string::npos  ? Size::FarthestSide
                                                                   : Size::FarthestCorner;
  std::vector<Pt> radii;
  for (std::string_view word : split_ascii_words(shape_part))
    if (auto r = parse_px_pt_length(word)) radii.push_back(*r);
  // Written lengths override both the size keyword and the shape word. One length makes a circle;
  // two make an ellipse, so "20px 40px" gives radii of 15pt and 30pt. Lengths after the second are
  // ignored.
  if (radii.size() == 1) {
    out.size = {Size::Explicit, radii[0], std::nullopt};
    out.shape = RadialShape::Circle;
  } else if (radii.size() >= 2) {
    out.size = {Size::Explicit, radii[0], radii[1]};
    out.shape = RadialShape::Ellipse;
  }
  // A shape part with no radius, shape or size keyword is not a prelude: "red 10%" fails here and
  // so remains a colour stop. An empty shape part passes, which lets "at left" stand alone.
  if (!shape_part.empty() && radii.empty() && l.find("circle") == std::string::npos &&
      l.find("ellipse") == std::string::npos && l.find("closest-") == std::string::npos &&
      l.find("farthest-") == std::string::npos)
    return std::nullopt;
  if (position_part) {
    auto center = parse_gradient_center(*position_part);
    if (!center) return std::nullopt;
    out.center_x = center->first;
    out.center_y = center->second;
  }
  return out;
}

std::optional<CssImage> parse_radial_gradient_function(std::string_view value) {
  auto g = gradient_arguments(value, "radial-gradient(", "repeating-radial-gradient(");
  if (!g) return std::nullopt;
  auto prelude = parse_radial_prelude(g->first);
  auto stops = gradient_detail::read_stops(stop_arguments(g->args, prelude.has_value()), g->repeating);
  if (!stops) return std::nullopt;
  // Without a prelude the defaults apply: a farthest-corner ellipse centred in the box.
  const RadialPrelude p = prelude.value_or(RadialPrelude{});
  return image::RadialGradient{p.shape,          p.size,
                               p.center_x,       p.center_y,
                               stops->repeat,    std::move(stops->stops),
                               std::move(stops->stop_positions)};
}

std::optional<ConicPrelude> parse_conic_prelude(std::string_view first_argument) {
  const std::string_view text = trim_unicode_whitespace(first_argument);
  if (text.empty()) return std::nullopt;
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(text, lower_storage);
  const size_t from = lower.find("from ");
  const bool leading_at = lower.rfind("at ", 0) == 0;
  const size_t inner_at = leading_at ? std::string::npos : lower.find(" at ");
  // None of the markers is present, so the argument is a colour stop and not a prelude.
  if (from == std::string::npos && !leading_at && inner_at == std::string::npos) return std::nullopt;
  ConicPrelude out;
  if (from != std::string::npos) {
    // Only the first word after "from " is the angle: "from 45deg at left" reads "45deg" here and
    // leaves the rest to the position step.
    const std::vector<std::string_view> words = split_ascii_words(std::string_view(text).substr(from + 5));
    if (words.empty()) return std::nullopt;
    auto angle = parse_angle_degrees(words[0]);
    if (!angle) return std::nullopt;
    out.start_angle_deg = *angle;
  }
  if (leading_at || inner_at != std::string::npos) {
    // Skips "at " or " at " and takes everything up to the end as the position. The angle must
    // therefore come first: in "at left from 45deg" the word "from" is no position, and the whole
    // prelude fails.
    const std::string_view position = trim_unicode_whitespace(text.substr(leading_at ? 3 : inner_at + 4));
    auto center = parse_gradient_center(position);
    if (!center) return std::nullopt;
    out.center_x = center->first;
    out.center_y = center->second;
  }
  return out;
}

std::optional<float> parse_conic_second_position(std::string_view argument) {
  std::array<std::string_view, 3> words;
  // The words are colour, first position and second position, so "red 10% 20%" gives 0.2.
  // Splitting at top level keeps a colour function with inner spaces as one word.
  if (split_top_level_whitespace_into(argument, words) < 3) return std::nullopt;
  return conic_position(words[2]);
}

std::optional<CssImage> parse_conic_gradient(std::string_view value) {
  auto g = gradient_arguments(value, "conic-gradient(", "repeating-conic-gradient(");
  if (!g) return std::nullopt;
  auto prelude = parse_conic_prelude(g->first);
  std::vector<FractionStop> stops;
  std::vector<float> hints;
  stop_arguments(g->args, prelude.has_value())([&](std::string_view argument) {
    // The colour runs to the first space outside parentheses.
    size_t depth = 0, space = std::string_view::npos;
    for (size_t i = 0; i < argument.size(); ++i) {
      const char c = argument[i];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // The guard keeps an unmatched ")" from wrapping the unsigned depth.
        if (depth > 0) --depth;
      } else if (c == ' ' && depth == 0) {
        space = i;
        break;
      }
    }
    const std::string_view color_text = argument.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trim_unicode_whitespace(argument.substr(space + 1));
    if (auto color = parse_color(color_text)) {
      const canvas::Color rgb{color->r, color->g, color->b};
      std::optional<float> first;
      if (const auto words = split_ascii_words(rest); !words.empty()) first = conic_position(words[0]);
      // A colour without a readable position is still kept, marked as unplaced, for
      // parse_gradient_stops to deal with.
      stops.push_back({rgb, color->alpha, first.has_value(), first.value_or(0.0f)});
      // Two positions become two stops of one colour: "red 10% 20%" adds stops at 0.1 and 0.2, a
      // solid band between them.
      if (auto second = parse_conic_second_position(argument)) stops.push_back({rgb, color->alpha, true, *second});
    } else if (auto hint = conic_position(argument)) {
      hints.push_back(*hint);
    }
  });
  // Conic positions have all become fractions of a turn by now, so the list of absolute stops is
  // empty.
  auto [shading, repeat] = parse_gradient_stops(stops, hints, {}, g->repeating);
  if (shading.size() < 2) return std::nullopt;
  const ConicPrelude p = prelude.value_or(ConicPrelude{});
  return image::ConicGradient{p.start_angle_deg, p.center_x, p.center_y, repeat, std::move(shading)};
}

}  // namespace miraloten::css
