// var() resolution of image lists: gradients whose stop colours and
// positions hold references, currentcolor or color-mix().
#include <algorithm>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

using css::ascii_eq_ignore_case;
using css::ascii_lowercase;
using css::trim_unicode_whitespace;

namespace {


// Reads a comma-separated list of image layers and produces the images, resolving references
// inside gradient stops against a style and its budget. VarImageLayers walks the layers one at a
// time; the test here, made on lowercased text, decides whether a layer goes through the resolving
// gradient readers before the plain parsers. Linear and radial gradients share one path, from
// prelude through build_stops to the finished image, while conic gradients have their own because
// their positions are fractions of a turn. A reader that yields nothing leaves the layer to the
// next one, and a layer that no reader accepts is skipped.
bool needs_color_resolution(std::string_view lowered) {
  return lowered.find("var(") != std::string_view::npos || lowered.find("currentcolor") != std::string_view::npos ||
         lowered.find("color-mix(") != std::string_view::npos;
}

// A stop colour: currentcolor, a colour holding references, a plain colour.
std::optional<ResolvedColor> stop_color(const ComputedStyle& style, std::string_view token, VarBudget& budget) {
  if (token.size() == 12 && ascii_eq_ignore_case(token, "currentcolor")) return ResolvedColor{style.color, 1.0f};
  // Starting at depth 2 uses up part of the depth allowance that resolve_color_text checks, so
  // nested references end sooner than from depth 0.
  if (auto c = resolve_color_text(style, token, 2, budget)) return c;
  if (auto c = css::parse_color(token)) return ResolvedColor{Rgb{c->r, c->g, c->b}, std::clamp(c->alpha, 0.0f, 1.0f)};
  return std::nullopt;
}

// A length's absolute and percentage parts at the style's font sizes.
std::optional<css::GradientStopPosition> resolve_stop_length(const css::LengthValue& value, const ComputedStyle& style) {
  // em and rem parts are measured with the element's own and the root font size, so the result
  // belongs to this style.
  return css::length_to_stop_position(value, style.font_size, style.root_font_size);
}

// The positions of one stop, read one token at a time.
struct StopPositionCursor {
  // The style, budget and tokens are held by reference and must outlive the cursor;
  // resolve_var_color_stop keeps them alive by using it within its own scope.
  const ComputedStyle& style;
  VarBudget& budget;
  const std::vector<std::string>& tokens;
  size_t cursor = 1;  // the tokens after the colour
  // Copied into each entry, since every position of the stop repeats the same colour.
  ResolvedColor color;
  // Tells an unreadable position from the end of the tokens, as next_stop_position returns nothing
  // for both. The caller has to test it after its loop.
  bool failed = false;
};

// The next entry of the stop, or nothing at the end (or on failure, which
// sets the flag).
std::optional<VarStopEntry> next_stop_position(StopPositionCursor& c) {
  if (c.failed || c.cursor >= c.tokens.size()) return std::nullopt;
  const std::string& token = c.tokens[c.cursor++];
  std::optional<css::LengthValue> length = css::parse_length_strict(token);
  // A literal length is read without touching the budget; resolution is tried when that fails.
  if (!length) length = resolve_length_text(c.style, token, c.budget);
  std::optional<css::GradientStopPosition> position =
      length ? resolve_stop_length(*length, c.style) : std::nullopt;
  if (!position) {
    c.failed = true;
    return std::nullopt;
  }
  // One entry per position: a colour followed by 10% and 30% gives two entries of that colour,
  // which makes a solid band between them.
  return VarStopEntry{canvas::Color{c.color.rgb.r, c.color.rgb.g, c.color.rgb.b}, c.color.alpha, position};
}

// The fraction of a full turn for a conic position: a percentage, an
// angle, or a number from 0 to 1.
std::optional<float> conic_fraction(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (!text.empty() && text.back() == '%') {
    std::optional<float> f = css::parse_percentage_fraction(text);
    // Refused before the clamp, because a NaN has no place in the range. Percentages outside the
    // turn are held at its ends.
    if (!f || std::isnan(*f)) return std::nullopt;
    return std::clamp(*f, 0.0f, 1.0f);
  }
  if (std::optional<float> degrees = css::parse_angle_degrees(text)) {
    // fmod keeps the sign of the angle, so a negative one needs a turn added: -90 degrees gives
    // -0.25 and then 0.75, while 450 degrees gives 0.25.
    float r = std::fmod(*degrees / 360.0f, 1.0f);
    if (r < 0.0f) r += 1.0f;
    // A positive whole number of turns has remainder 0 but means the end of the circle: 360
    // degrees becomes 1, whereas 0 degrees stays 0.
    if (r == 0.0f && *degrees > 0.0f) r = 1.0f;
    return r;
  }
  std::optional<float> n = css::parse_plain_number(text);
  // Plain numbers outside 0 to 1 are refused, not clamped as percentages are; a NaN fails both
  // comparisons and is refused too.
  if (n && *n >= 0.0f && *n <= 1.0f) return n;
  return std::nullopt;
}

// A conic stop position that may hold references.
std::optional<float> conic_var_fraction(const ComputedStyle& style, std::string_view text, VarBudget& budget) {
  // Three readings in turn: the literal one, which costs nothing, then the text as a length, then
  // as a bare number.
  if (std::optional<float> f = conic_fraction(text)) return f;
  if (std::optional<css::LengthValue> l = resolve_length_text(style, text, budget)) {
    if (l->kind() == css::LengthKind::Percent && !std::isnan(l->number())) return std::clamp(l->number(), 0.0f, 1.0f);
    if (l->kind() == css::LengthKind::Calc) {
      const css::CalcLength c = l->calc_length();
      constexpr float kTiny = 1.1920929e-7f;  // 2^-23
      // A conic position has no length to measure against, so a calc() is taken only when its
      // absolute part is zero and its em and rem parts are no larger than kTiny. A mix of 20% and
      // 1em is not taken here and goes on to the number reading below.
      if (c.abs == Pt() && !(std::fabs(c.em) > kTiny) && !(std::fabs(c.rem) > kTiny) && !std::isnan(c.percent))
        return std::clamp(c.percent, 0.0f, 1.0f);
    }
  }
  std::optional<float> n = substitute_var_recursive(style, text, 3, budget);
  if (n && *n >= 0.0f && *n <= 1.0f) return n;
  return std::nullopt;
}

// Keeps just the fraction of a position. An entry without one carries 0 with its flag false, so
// the 0 must not be read as a place.
css::FractionStop fraction_stop(const VarStopEntry& e) {
  return {e.color, e.alpha, e.position.has_value(), e.position ? e.position->fraction : 0.0f};
}

struct LinearOrRadial {
  std::vector<css::ShadingStop> stops;
  css::GradientRepeat repeat;
  // Set only when lengths have to wait for the gradient's size. It then runs parallel to stops,
  // one element for each.
  std::optional<css::StopPositions> positions;
};

// The stops of a linear or radial gradient from its resolved entries.
std::optional<LinearOrRadial> build_stops(const ComputedStyle& style, const std::vector<std::string>& parts,
                                          size_t first_stop, bool repeating, VarBudget& budget) {
  std::vector<VarStopEntry> entries;
  std::vector<float> hints;
  std::vector<css::AbsoluteStop> plain_positions;
  for (size_t i = first_stop; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // Repeating gradients also collect the positions that can be read directly from the part's
    // text, which parse_gradient_stops receives beside the resolved entries.
    if (repeating)
      if (auto absolute = css::parse_absolute_color_stop(part))
        plain_positions.insert(plain_positions.end(), absolute->begin(), absolute->end());
    // A part is tried as a colour stop first and as a lone percentage hint second; one that is
    // neither rejects the gradient. Hints are stored by value alone, without their place among the
    // stops.
    if (auto resolved = resolve_var_color_stop(style, part, budget)) {
      entries.insert(entries.end(), resolved->begin(), resolved->end());
    } else if (std::optional<float> hint = css::parse_percentage(trim_unicode_whitespace(part))) {
      hints.push_back(*hint);
    } else {
      return std::nullopt;
    }
  }
  LinearOrRadial out;
  // A nonzero length becomes a fraction only once the size of the gradient is known, so such stops
  // are handed on with their positions unresolved. Repeating gradients and those with hints take
  // the other path.
  const bool deferred = !repeating && hints.empty() && !entries.empty() &&
                        std::any_of(entries.begin(), entries.end(),
                                    [](const VarStopEntry& e) { return e.position && e.position->length != Pt(); });
  if (deferred) {
    const size_t n = entries.size();
    // Besides needing two colours for a gradient, this keeps the division by n - 1 below from
    // dividing by zero.
    if (n < 2) return std::nullopt;
    css::StopPositions positions;
    for (size_t i = 0; i < n; ++i) {
      // Offsets are spread evenly, 0, 0.5 and 1 for three stops, while the written positions go
      // into the parallel list.
      out.stops.push_back({float(i) / float(n - 1), entries[i].color, entries[i].alpha});
      positions.push_back(entries[i].position);
    }
    out.positions = std::move(positions);
    return out;
  }
  std::vector<css::FractionStop> fractions;
  for (const VarStopEntry& e : entries) fractions.push_back(fraction_stop(e));
  // The path for fractions lets parse_gradient_stops settle offsets, hints and repetition
  // together; it too must leave at least two stops.
  auto [stops, repeat] = css::parse_gradient_stops(fractions, hints, plain_positions, repeating);
  if (stops.size() < 2) return std::nullopt;
  out.stops = std::move(stops);
  out.repeat = repeat;
  return out;
}

// A linear or radial gradient: its arguments, the prelude that `read_prelude`
// takes from the first one (true when it was a prelude), then the stops.
template <class Gradient, class ReadPrelude>
std::optional<css::CssImage> var_stop_gradient(const ComputedStyle& style, std::string_view layer,
                                               std::string_view lowered, VarBudget& budget, std::string_view name,
                                               Gradient g, ReadPrelude&& read_prelude) {
  // "repeating-" is ten characters long, so substr(10) has to begin with the plain function name.
  // That same plain name is used to find the arguments, repeating or not.
  const bool repeating = lowered.starts_with("repeating-") && lowered.substr(10).starts_with(name);
  std::optional<std::string_view> args = css::find_css_function_args(layer, name);
  if (!args) return std::nullopt;
  const std::vector<std::string> parts = css::split_top_level_commas(*args);
  if (parts.size() < 2) return std::nullopt;
  // If the first argument is not a prelude it is itself a stop, so the stops begin at index 0.
  // read_prelude must therefore leave g untouched when it returns false.
  const size_t first = read_prelude(g, parts[0]) ? 1 : 0;
  std::optional<LinearOrRadial> built = build_stops(style, parts, first, repeating, budget);
  if (!built) return std::nullopt;
  g.stops = std::move(built->stops);
  g.repeat = built->repeat;
  g.stop_positions = std::move(built->positions);
  return g;
}

std::optional<css::CssImage> var_linear(const ComputedStyle& style, std::string_view layer, std::string_view lowered,
                                        VarBudget& budget) {
  return var_stop_gradient(style, layer, lowered, budget, "linear-gradient(", css::image::LinearGradient{},
                           [](css::image::LinearGradient& g, const std::string& first) {
                             // Without a readable angle the gradient keeps its default direction,
                             // and the argument is then read as a stop.
                             std::optional<float> angle = css::parse_gradient_angle(first);
                             if (angle) g.angle_deg = *angle;
                             return angle.has_value();
                           });
}

std::optional<css::CssImage> var_radial(const ComputedStyle& style, std::string_view layer, std::string_view lowered,
                                        VarBudget& budget) {
  css::image::RadialGradient start;
  // The centre is set to 50% on both axes beforehand, for gradients written without a prelude; a
  // prelude that parses replaces it along with the shape and size.
  start.center_x = start.center_y = css::CenterComponent::of_percent(0.5f);
  return var_stop_gradient(style, layer, lowered, budget, "radial-gradient(", std::move(start),
                           [](css::image::RadialGradient& g, const std::string& first) {
                             std::optional<css::RadialPrelude> p = css::parse_radial_prelude(first);
                             if (p) g.shape = p->shape, g.size = p->size, g.center_x = p->center_x, g.center_y = p->center_y;
                             return p.has_value();
                           });
}

std::optional<css::CssImage> var_conic(const ComputedStyle& style, std::string_view layer, std::string_view lowered,
                                       VarBudget& budget) {
  const bool repeating = lowered.starts_with("repeating-conic-gradient(");
  std::optional<std::string_view> args = css::find_css_function_args(layer, "conic-gradient(");
  if (!args) return std::nullopt;
  const std::vector<std::string> parts = css::split_top_level_commas(*args);
  if (parts.size() < 2) return std::nullopt;
  css::image::ConicGradient g;
  // The same centred default as for radial gradients, replaced when the first argument is a conic
  // prelude.
  g.center_x = g.center_y = css::CenterComponent::of_percent(0.5f);
  size_t first = 0;
  if (std::optional<css::ConicPrelude> p = css::parse_conic_prelude(parts[0])) {
    g.start_angle_deg = p->start_angle_deg, g.center_x = p->center_x, g.center_y = p->center_y;
    first = 1;
  }
  std::vector<css::FractionStop> stops;
  std::vector<float> hints;
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // The colour runs to the first space outside parentheses.
    size_t parens = 0, space = std::string_view::npos;
    // Parentheses are counted so that spaces inside a function do not end the colour: "rgb(1, 2,
    // 3) 20%" splits into "rgb(1, 2, 3)" and "20%". The count is unsigned, so an unmatched ")"
    // holds it at 0 where a plain decrement would wrap round.
    for (size_t k = 0; k < part.size() && space == std::string_view::npos; ++k) {
      if (part[k] == '(') ++parens;
      else if (part[k] == ')') parens = parens > 0 ? parens - 1 : 0;
      else if (part[k] == ' ' && parens == 0) space = k;
    }
    const std::string_view colour_token = part.substr(0, space);
    // The missing space needs its own case: npos + 1 wraps to 0, and the whole part would come
    // back as its own position.
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : part.substr(space + 1);
    if (std::optional<ResolvedColor> c = stop_color(style, colour_token, budget)) {
      const canvas::Color rgb{c->rgb.r, c->rgb.g, c->rgb.b};
      std::optional<float> at;
      const std::vector<std::string> rest_tokens = css::split_top_level_whitespace(rest);
      // A position that cannot be read leaves the stop without one and the gradient goes on,
      // unlike linear and radial stops, where it fails the stop.
      if (!rest_tokens.empty()) at = conic_var_fraction(style, rest_tokens[0], budget);
      stops.push_back({rgb, c->alpha, at.has_value(), at.value_or(0.0f)});
      // A second position adds another stop of the same colour. It is read from the text without
      // the style or the budget.
      if (std::optional<float> second = css::parse_conic_second_position(part))
        stops.push_back({rgb, c->alpha, true, *second});
    } else if (std::optional<float> hint = conic_fraction(part)) {
      hints.push_back(*hint);
    } else {
      return std::nullopt;
    }
  }
  // No absolute positions are passed, as conic stops are already fractions of the turn.
  auto [shading, repeat] = css::parse_gradient_stops(stops, hints, {}, repeating);
  if (shading.size() < 2) return std::nullopt;
  g.repeat = repeat;
  g.stops = std::move(shading);
  return g;
}

}  // namespace

std::optional<std::vector<VarStopEntry>> resolve_var_color_stop(const ComputedStyle& style, std::string_view text,
                                                               VarBudget& budget) {
  const std::vector<std::string> tokens = css::split_top_level_whitespace(text);
  // A stop is one colour and at most two positions, hence three tokens.
  if (tokens.empty() || tokens.size() > 3) return std::nullopt;
  std::optional<ResolvedColor> colour = stop_color(style, tokens[0], budget);
  if (!colour) return std::nullopt;
  std::vector<VarStopEntry> out;
  if (tokens.size() == 1) {
    // A lone colour gets an entry without a position, which leaves its placement to the code that
    // builds the stops.
    out.push_back({canvas::Color{colour->rgb.r, colour->rgb.g, colour->rgb.b}, colour->alpha, std::nullopt});
    return out;
  }
  StopPositionCursor cursor{style, budget, tokens, 1, *colour, false};
  while (std::optional<VarStopEntry> e = next_stop_position(cursor)) out.push_back(*e);
  // Entries read before the failure are dropped with the rest, so a stop is taken whole or not at
  // all.
  if (cursor.failed) return std::nullopt;
  return out;
}

// The text is split once here, and layers are then resolved on demand, so a caller that stops
// early spends nothing on the later ones. One budget serves them all.
VarImageLayers::VarImageLayers(const ComputedStyle& style, std::string_view text, VarBudget& budget)
    : style_(style), budget_(budget), layers_(css::split_top_level_commas(text)) {}

// Nothing is returned only at the end of the list, because a layer that cannot be read is passed
// over. Three layers with an unreadable one in the middle therefore give two images, and positions
// in the result need not match those in the text; "none" does yield an entry.
std::optional<css::CssImage> VarImageLayers::next_var_image() {
  while (cursor_ < layers_.size()) {
    const std::string_view layer = trim_unicode_whitespace(layers_[cursor_++]);
    if (layer.size() == 4 && ascii_eq_ignore_case(layer, "none")) return css::image::None{};
    if (auto image = css::parse_css_url(layer)) return image;
    if (auto image = css::parse_image_set(layer)) return image;
    // The lowercased copy serves the tests alone; the readers parse the layer as written, since
    // custom-property names and URLs depend on case.
    const std::string lowered = ascii_lowercase(layer);
    if (needs_color_resolution(lowered)) {
      // These run before the plain parsers so that references are resolved with the style at hand.
      // When all three yield nothing, the layer still gets its chance with the plain parsers
      // below.
      if (auto image = var_linear(style_, layer, lowered, budget_)) return image;
      if (auto image = var_radial(style_, layer, lowered, budget_)) return image;
      if (auto image = var_conic(style_, layer, lowered, budget_)) return image;
    }
    if (auto image = css::parse_linear_gradient_function(layer)) return image;
    if (auto image = css::parse_radial_gradient_function(layer)) return image;
    if (auto image = css::parse_conic_gradient(layer)) return image;
  }
  return std::nullopt;
}

std::vector<css::CssImage> resolve_var_image_list(const ComputedStyle& style, std::string_view text,
                                                  VarBudget& budget) {
  // Stays empty when no layer could be read, which a caller can tell from "none", as that gives
  // one None image.
  std::vector<css::CssImage> out;
  VarImageLayers layers(style, text, budget);
  while (std::optional<css::CssImage> image = layers.next_var_image()) out.push_back(std::move(*image));
  return out;
}

}  // namespace miraloten::style
