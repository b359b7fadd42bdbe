/*
 * Reads the texts of filter lists, drop shadows, isolation, opacity and will-change into typed
 * results; a text that cannot be used gives an empty optional, or 255 for isolation. A filter list
 * is split at its top-level spaces, and the tokens are gathered in one PaintFilterSpec. There a
 * function is kept as an entry of operations, in source order, and, except for url(), is also
 * folded into a summary field. Lengths become points at once, from the em and rem sizes the caller
 * passes. A list with one bad token fails as a whole.
 */
#include "css/properties/effect_values.h"

#include <algorithm>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using namespace std::string_view_literals;

namespace {

// An amount: empty is 1; "n%" is n / 100 (one "%" removed); else a number.
// Finite only.
std::optional<float> filter_amount(std::string_view args) {
  if (args.empty()) return 1.0f;
  const bool percent = args.back() == '%';
  // White space before the "%" is trimmed as well, so "50%" and "50 %" both give 0.5.
  std::optional<float> n =
      parse_plain_number(percent ? trim_unicode_whitespace(args.substr(0, args.size() - 1)) : args);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return percent ? *n / 100.0f : *n;
}

enum class FilterFunction : uint8_t {
  Saturate, Grayscale, Brightness, Contrast, Invert, Sepia, HueRotate, Opacity, Blur, DropShadow
};

// With the "(" included, no name is a prefix of another, so the order of the table does not affect
// the match.
struct FunctionName {
  std::string_view name;  // with "("
  FilterFunction function;
};
constexpr FunctionName kFunctions[] = {
    {"saturate(", FilterFunction::Saturate},     {"grayscale(", FilterFunction::Grayscale},
    {"brightness(", FilterFunction::Brightness}, {"contrast(", FilterFunction::Contrast},
    {"invert(", FilterFunction::Invert},         {"sepia(", FilterFunction::Sepia},
    {"hue-rotate(", FilterFunction::HueRotate},  {"opacity(", FilterFunction::Opacity},
    {"blur(", FilterFunction::Blur},             {"drop-shadow(", FilterFunction::DropShadow},
};

// Finite amounts can still overflow when combined: brightness(1e30) twice multiplies to 1e60,
// which is infinity as a float, and the list is refused. The blur radius is absent because it is a
// Pt, not a float.
bool summary_is_finite(const PaintFilterSpec& s) {
  return std::isfinite(s.saturate) && std::isfinite(s.brightness) && std::isfinite(s.contrast) &&
         std::isfinite(s.invert) && std::isfinite(s.sepia) && std::isfinite(s.hue_rotate) && std::isfinite(s.opacity);
}

// One token of a lower-cased filter list into the spec; false when it does
// not read.
bool add_filter_token(std::string_view token, Pt em, Pt rem, PaintFilterSpec& spec) {
  if (token.size() < 4) return false;
  if (token.substr(0, 4) == "url(") {
    std::optional<CssImage> url = parse_css_url(token);
    if (!url) return false;
    // A url() adds an operation only; no summary field reflects it. std::get throws on another
    // alternative, so this relies on parse_css_url yielding an image::Image.
    spec.operations.emplace_back(filter_op::Url{std::get<image::Image>(std::move(*url)).source});
    return true;
  }
  const FunctionName* fn = nullptr;
  for (const FunctionName& f : kFunctions)
    if (token.starts_with(f.name)) {
      fn = &f;
      break;
    }
  if (!fn) return false;
  std::optional<std::string_view> args = find_css_function_args(token, fn->name);
  if (!args) return false;
  // The first switch takes the functions whose argument is an angle, a length or a shadow, and
  // returns from each case. The others share the amount parsing below it.
  switch (fn->function) {
    case FilterFunction::HueRotate: {
      float a = 0;
      if (!args->empty()) {
        std::optional<float> angle = parse_angle(*args);
        if (!angle || !std::isfinite(*angle)) return false;
        a = *angle;
      }
      spec.operations.emplace_back(filter_op::HueRotate{a});
      // Angles add up: 30 followed by 40 makes the summary 70, while operations keeps both.
      spec.hue_rotate += a;
      return true;
    }
    case FilterFunction::Blur: {
      // An empty blur() means radius zero.
      std::optional<LengthValue> l =
          args->empty() ? std::optional<LengthValue>(LengthValue::absolute(Pt::ZERO)) : parse_length_px_default(*args);
      if (!l) return false;
      std::optional<Pt> r = resolve_filter_length(*l, em, rem);
      // Fails for a length that cannot be resolved without a percentage base, and for a negative
      // radius.
      if (!r || *r < Pt::ZERO) return false;
      spec.operations.emplace_back(filter_op::Blur{*r});
      spec.blur_radius = Pt::add(spec.blur_radius, *r);
      return true;
    }
    case FilterFunction::DropShadow: {
      std::optional<FilterDropShadowSpec> s = parse_drop_shadow_args(*args, em, rem);
      if (!s) return false;
      spec.operations.emplace_back(*s);
      spec.drop_shadows.push_back(*s);
      return true;
    }
    default: break;
  }
  std::optional<float> amount = filter_amount(*args);
  if (!amount) return false;
  const float v = *amount;
  switch (fn->function) {
    case FilterFunction::Saturate:
    case FilterFunction::Grayscale: {
      // Grayscale is stored as the opposite saturation: grayscale(0.25) becomes Saturate 0.75, and
      // 1 or more becomes 0. Saturate itself has no upper limit, only a floor at 0.
      const float f = fn->function == FilterFunction::Saturate ? std::max(v, 0.0f)
                                                               : std::max(1.0f - std::clamp(v, 0.0f, 1.0f), 0.0f);
      spec.operations.emplace_back(filter_op::Saturate{f});
      spec.saturate *= f;
      break;
    }
    case FilterFunction::Brightness:
      spec.operations.emplace_back(filter_op::Brightness{std::max(v, 0.0f)});
      spec.brightness *= std::max(v, 0.0f);
      break;
    case FilterFunction::Contrast:
      spec.operations.emplace_back(filter_op::Contrast{std::max(v, 0.0f)});
      spec.contrast *= std::max(v, 0.0f);
      break;
    case FilterFunction::Invert: {
      const float a = std::clamp(v, 0.0f, 1.0f);
      spec.operations.emplace_back(filter_op::Invert{a});
      // Combines what each step leaves over, so the result stays within 0 and 1: with 0.5 already
      // there, another invert(0.5) gives 1 - 0.5 x 0.5 = 0.75.
      spec.invert = 1.0f - (1.0f - spec.invert) * (1.0f - a);
      break;
    }
    case FilterFunction::Sepia: {
      const float a = std::clamp(v, 0.0f, 1.0f);
      spec.operations.emplace_back(filter_op::Sepia{a});
      // Same rule as invert: 0.2 followed by 0.5 gives 1 - 0.8 x 0.5 = 0.6.
      spec.sepia = 1.0f - (1.0f - spec.sepia) * (1.0f - a);
      break;
    }
    // Only Opacity gets here, since the other functions have their own case in one of the two
    // switches. A new amount function without a case would be treated as opacity.
    default: {  // opacity
      const float a = std::clamp(v, 0.0f, 1.0f);
      spec.operations.emplace_back(filter_op::Opacity{a});
      spec.opacity *= a;
      break;
    }
  }
  return true;
}

}  // namespace

// Relative lengths scale the given sizes: 1.5em with em at 10pt is 15pt. Kinds without a case have
// no base here and give an empty result.
std::optional<Pt> resolve_filter_length(const LengthValue& l, Pt em, Pt rem) {
  switch (l.kind()) {
    case LengthKind::Absolute: return l.absolute_pt();
    case LengthKind::Em: return Pt::from_f32(l.number() * em.to_f32());
    case LengthKind::Rem: return Pt::from_f32(l.number() * rem.to_f32());
    case LengthKind::Calc: {
      const CalcLength c = l.calc_length();
      // There is no length to take a percentage of, so a calc() with a percentage part is refused.
      // The tolerance admits a part that has cancelled out to almost nothing, and the zero base
      // below makes that remainder count for nothing.
      if (std::fabs(c.percent) > 1e-6f) return std::nullopt;
      return resolve_length_expr(c, Pt::ZERO, em, rem);
    }
    default: return std::nullopt;
  }
}

// Accepts two or three lengths and at most one colour. The walk only sorts the tokens; lengths are
// resolved after it, in the order they were written: x offset, y offset, blur.
std::optional<FilterDropShadowSpec> parse_drop_shadow_args(std::string_view text, Pt em, Pt rem) {
  LengthValue lengths[3];
  size_t count = 0;
  bool colour_seen = false, ok = true;
  FilterDropShadowSpec s;
  for_each_top_level_space_piece(text, [&](std::string_view token) {
    // The callback has no way to stop the walk, so after a failure the remaining tokens are
    // skipped here.
    if (!ok) return;
    if (ascii_eq_ignore_case(token, "inset")) {
      ok = false;
    } else if (std::optional<LengthValue> l = parse_length_px_default(token)) {
      // Refuses a fourth length, which also keeps the write inside the array.
      if (count == 3) ok = false;
      else lengths[count++] = *l;
    } else if (colour_seen) {
      ok = false;
    } else if (ascii_eq_ignore_case(token, "currentcolor")) {
      // Leaves the colour fields at their defaults, so "currentcolor" gives the same result as
      // naming no colour; the flag only blocks a second colour.
      colour_seen = true;
    } else if (std::optional<CssColor> c = parse_color(token)) {
      colour_seen = true;
      s.color = canvas::Color{c->r, c->g, c->b};
      s.opacity = std::clamp(c->alpha, 0.0f, 1.0f);
      s.color_is_current_color = false;
    } else {
      ok = false;
    }
  });
  if (!ok || count < 2) return std::nullopt;
  Pt resolved[3];
  for (size_t i = 0; i < count; ++i) {
    std::optional<Pt> p = resolve_filter_length(lengths[i], em, rem);
    if (!p) return std::nullopt;
    resolved[i] = *p;
  }
  // Only the blur must not be negative; offsets may point either way.
  if (count == 3 && resolved[2] < Pt::ZERO) return std::nullopt;
  s.offset_x = resolved[0];
  s.offset_y = resolved[1];
  s.blur_radius = count == 3 ? resolved[2] : Pt::ZERO;
  return s;
}

// Returns an empty optional for blank text or any token that does not read, but a spec without
// operations for "none". "none" counts only as the whole value; among other tokens it matches no
// function and fails the list.
std::optional<PaintFilterSpec> parse_filter_list(std::string_view text, Pt em, Pt rem) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  PaintFilterSpec spec;
  if (lower == "none") return spec;
  // One operation per function: sized once, up front.
  size_t functions = 0;
  for_each_top_level_space_piece(lower, [&](std::string_view) { ++functions; });
  spec.operations.reserve(functions);
  bool ok = true;
  for_each_top_level_space_piece(lower, [&](std::string_view token) {
    // The first failure makes ok false for good, and the short circuit then keeps later tokens out
    // of spec. The finite check runs after each token, on the totals so far.
    ok = ok && add_filter_token(token, em, rem, spec) && summary_is_finite(spec);
  });
  if (!ok) return std::nullopt;
  return spec;
}

uint8_t parse_isolation(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "auto")) return kIsolationAuto;
  if (ascii_eq_ignore_case(t, "isolate")) return kIsolationIsolate;
  if (ascii_eq_ignore_case(t, "inherit")) return kIsolationInherit;
  for (std::string_view w : {"initial"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w)) return kIsolationInitial;
  // Not one of the isolation codes: handle_isolation compares it with kAbsentCode, so the two must
  // stay equal.
  return 255;
}

std::optional<OpacityValue> parse_opacity_value(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // The kind carries the meaning here; the 1 only fills the number field.
  if (ascii_eq_ignore_case(t, "inherit")) return OpacityValue{OpacityKind::Inherit, 1};
  for (std::string_view w : {"initial"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w)) return OpacityValue{OpacityKind::Initial, 1};
  // NaN reads as no alpha: it would reach the painted alpha as no number.
  std::optional<float> a = parse_alpha_value(t);
  if (!a) return std::nullopt;
  return OpacityValue{OpacityKind::Value, *a};
}

// Reduces the list to one question: does it name a property from the table below? "transform,
// opacity" gives kWillChangeBackdrop because of its second item, "transform" alone gives
// kWillChangeNone. An empty optional tells the caller to ignore the declaration.
std::optional<uint8_t> will_change_code(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty() || contains_var(t)) return std::nullopt;
  if (ascii_eq_ignore_case(t, "auto")) return kWillChangeNone;
  static constexpr std::string_view kBackdropRoot[] = {"mask", "filter", "opacity", "clip-path", "mask-image",
                                                      "mask-border", "mix-blend-mode", "backdrop-filter"};
  uint8_t code = kWillChangeNone;
  size_t start = 0;
  while (true) {
    const size_t comma = t.find(',', start);
    const std::string_view item =
        trim_unicode_whitespace(t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // One empty item spoils the whole value: after "opacity," start equals the length, the last
    // item is empty, and the match already found is dropped. For this reason the loop does not
    // stop at the first match.
    if (item.empty()) return std::nullopt;
    for (std::string_view name : kBackdropRoot)
      if (ascii_eq_ignore_case(item, name)) code = kWillChangeBackdrop;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return code;
}

}  // namespace miraloten::css
