/*
 * Turns the text of transform lists, of the translate, rotate and scale properties, and of the two
 * origin properties into typed values. For a list, split_transform_functions cuts the text into
 * lower-cased names and argument slices, and build_function reads each pair with the length, angle
 * and number readers. The single-property parsers share those argument readers and wrap their one
 * result in a vector, so they yield the same type as a transform list. Failure travels up as
 * nullopt and one unreadable argument fails the whole value, while an empty vector stands for
 * "none". Slices are views into the caller's text, and no call changes shared state.
 */
#include "css/properties/transform_values.h"

#include <cmath>

#include "css/syntax/text.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using namespace std::string_view_literals;

namespace {

// Keeps infinities and NaN out of the stored functions, so an overflowing number fails the value
// instead of reaching the matrices.
std::optional<float> finite_number(std::string_view text) {
  std::optional<float> n = parse_plain_number(text);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

// The arguments of a function as slices: no function takes more than
// sixteen, so only the count is kept beyond that.
struct Parts {
  // Views into the text that was split, so a Parts must not outlive that text.
  std::array<std::string_view, 16> v;
  size_t n = 0;
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  // No bounds check, and n may exceed the sixteen slots: callers compare size() with the count
  // they expect before they index.
  std::string_view operator[](size_t i) const { return v[i]; }
  void add(std::string_view part) {
    if (n < v.size()) v[n] = part;
    ++n;
  }
};

// Commas and white space are alternatives, never mixed: two or more comma
// parts (an empty one between two commas counts, a trailing empty one does
// not) are the arguments, else the white-space parts are.
Parts split_arguments(std::string_view text) {
  // "1px, 2px" gives two parts by comma and "1px 2px" two by white space. "a,,b" gives three with
  // an empty middle one, which then fails in the argument reader, and "a,b," gives two.
  text = trim_unicode_whitespace(text);
  Parts parts;
  size_t depth = 0, start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The guard keeps the unsigned depth from wrapping on a stray ")", after which no later
      // comma would count as top level.
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      parts.add(trim_unicode_whitespace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (std::string_view last = trim_unicode_whitespace(text.substr(start)); !last.empty()) parts.add(last);
  if (parts.n >= 2) return parts;
  // Fewer than two comma parts: the white-space split starts again from slot 0 and replaces the
  // count, so a part added above does not linger.
  parts.n = split_top_level_whitespace_into(text, parts.v);
  return parts;
}

std::optional<LengthValue> length_arg(std::string_view text) { return parse_length_strict(text); }

// A length whose percentage part is nothing.
std::optional<LengthValue> length_without_percent_arg(std::string_view text) {
  std::optional<LengthValue> l = parse_length_strict(text);
  if (!l) return std::nullopt;
  float percent = 0;
  switch (l->kind()) {
    // A plain percentage is refused whatever its number, so even 0% fails here. The other kinds
    // below are judged by the size of their percentage part.
    case LengthKind::Percent: return std::nullopt;
    case LengthKind::Calc: percent = l->calc_length().percent; break;
    case LengthKind::Clamped: percent = l->clamped_length().value.percent; break;
    case LengthKind::FontRelative: percent = l->font_relative_length().base.percent; break;
    default: break;
  }
  // The tolerance is float epsilon, so percentages that cancel out in a calc() pass despite
  // rounding residue.
  if (std::fabs(percent) > 1.1920929e-7f) return std::nullopt;
  return l;
}

// Fills the axes a function leaves out, and is the value that parse_perspective_origin compares z
// with.
const LengthValue kZeroLength = LengthValue::absolute(Pt::ZERO);

// Expects a name already in lower case, as split_transform_functions delivers it, because the
// comparisons are exact. An unknown name falls through to nullopt, which fails the whole list.
std::optional<TransformFunction> build_function(std::string_view name, std::string_view args) {
  using namespace transform_fn;
  if (name == "translate") {
    auto xy = parse_translate_args(args);
    if (!xy) return std::nullopt;
    return Translate{xy->first, xy->second};
  }
  if (name == "translatex" || name == "translatey") {
    auto l = length_arg(args);
    if (!l) return std::nullopt;
    return name == "translatex" ? Translate{*l, kZeroLength} : Translate{kZeroLength, *l};
  }
  if (name == "translatez") {
    auto z = length_without_percent_arg(args);
    if (!z) return std::nullopt;
    // The z offset may not carry a percentage, unlike x and y, since a box has no depth to resolve
    // it against.
    return Translate3d{kZeroLength, kZeroLength, *z};
  }
  if (name == "translate3d") {
    const Parts p = split_arguments(args);
    if (p.size() != 3) return std::nullopt;
    auto x = length_arg(p[0]), y = length_arg(p[1]);
    auto z = length_without_percent_arg(p[2]);
    if (!x || !y || !z) return std::nullopt;
    return Translate3d{*x, *y, *z};
  }
  if (name == "scale") {
    auto s = parse_scale_args(args);
    if (!s) return std::nullopt;
    return Scale{s->first, s->second};
  }
  if (name == "scalex" || name == "scaley" || name == "scalez") {
    auto f = parse_scale_factor(args);
    if (!f) return std::nullopt;
    if (name == "scalex") return Scale{*f, 1};
    if (name == "scaley") return Scale{1, *f};
    // Scaling along z has no two-dimensional form, so it takes the 3D function with x and y left
    // at 1.
    return Scale3d{1, 1, *f};
  }
  if (name == "scale3d") {
    const Parts p = split_arguments(args);
    if (p.size() != 3) return std::nullopt;
    auto x = parse_scale_factor(p[0]), y = parse_scale_factor(p[1]), z = parse_scale_factor(p[2]);
    if (!x || !y || !z) return std::nullopt;
    return Scale3d{*x, *y, *z};
  }
  if (name == "rotate" || name == "rotatez" || name == "rotatex" || name == "rotatey") {
    auto a = parse_angle(args);
    if (!a) return std::nullopt;
    if (name == "rotatex") return Rotate3d{1, 0, 0, *a};
    if (name == "rotatey") return Rotate3d{0, 1, 0, *a};
    // rotate and rotatez are the same turn in the plane, so both are stored as the 2D function; x
    // and y need an axis.
    return Rotate{*a};
  }
  if (name == "rotate3d") {
    const Parts p = split_arguments(args);
    if (p.size() != 4) return std::nullopt;
    auto x = parse_scale_factor(p[0]), y = parse_scale_factor(p[1]), z = parse_scale_factor(p[2]);
    auto a = parse_angle(p[3]);
    if (!x || !y || !z || !a) return std::nullopt;
    // The axis is stored as written, not normalised here, so whoever uses it must allow for any
    // length, including zero.
    return Rotate3d{*x, *y, *z, *a};
  }
  if (name == "skew") {
    if (trim_unicode_whitespace(args).empty()) return std::nullopt;
    const Parts p = split_arguments(args);
    if (p.empty() || p.size() > 2) return std::nullopt;
    auto x = parse_angle(p[0]);
    // A missing second angle is 0, whereas one that is present but unreadable is nullopt and fails
    // the function.
    auto y = p.size() == 2 ? parse_angle(p[1]) : std::optional<float>(0.0f);
    if (!x || !y) return std::nullopt;
    return Skew{*x, *y};
  }
  if (name == "skewx" || name == "skewy") {
    auto a = parse_angle(args);
    if (!a) return std::nullopt;
    return name == "skewx" ? Skew{*a, 0} : Skew{0, *a};
  }
  if (name == "matrix") {
    auto n = parse_number_list(args, 6);
    if (!n) return std::nullopt;
    auto m = matrix_function_from_numbers((*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]);
    if (!m) return std::nullopt;
    return *m;
  }
  if (name == "matrix3d") {
    auto n = parse_number_list(args, 16);
    if (!n) return std::nullopt;
    const std::array<float, 16>& m = *n;
    // The tolerance lets entries with slight rounding noise still count as those of a flat matrix.
    auto zero = [](float v) { return std::fabs(v) <= 1e-6f; };
    auto one = [](float v) { return std::fabs(v - 1.0f) <= 1e-6f; };
    // m1..m16 are m[0]..m[15]: a flat matrix is stored as matrix().
    if (zero(m[2]) && zero(m[3]) && zero(m[6]) && zero(m[7]) && zero(m[8]) && zero(m[9]) && zero(m[11]) &&
        zero(m[14]) && one(m[10]) && one(m[15])) {
      // Entries run column by column, so the 2D part is the first two rows of columns one, two and
      // four. An identity with m[12] = 40 becomes matrix(1, 0, 0, 1, 40, 0), whose offset is then
      // stored as 30pt.
      auto flat = matrix_function_from_numbers(m[0], m[1], m[4], m[5], m[12], m[13]);
      if (!flat) return std::nullopt;
      return *flat;
    }
    // The sixteen numbers are stored unchanged, so the offsets in m[12] to m[14] are still in px,
    // unlike those of Matrix, which are converted to Pt.
    return Matrix3d{m};
  }
  if (name == "perspective") {
    auto d = length_without_percent_arg(args);
    if (!d) return std::nullopt;
    return Perspective{*d};
  }
  return std::nullopt;
}

// Lifts one function into the list form that the transform property uses, passing a failure
// through.
std::optional<std::vector<TransformFunction>> single(std::optional<TransformFunction> f) {
  if (!f) return std::nullopt;
  std::vector<TransformFunction> out;
  out.push_back(std::move(*f));
  return out;
}

}  // namespace

// The match is exact, so the name must come in lower case.
std::optional<TransformProperty> transform_property_of(std::string_view name) {
  if (name == "transform") return kTransform;
  if (name == "translate") return kTranslate;
  if (name == "rotate") return kRotate;
  if (name == "scale") return kScale;
  return std::nullopt;
}

// "Rotate(45deg) scale(2)" gives ("rotate", "45deg") and ("scale", "2"). Names are owned copies
// because they are lower-cased, but arguments are views into t, which must outlive the result.
// White space between functions is optional; a comma there fails the text, as does a text with no
// function at all.
std::optional<std::vector<std::pair<std::string, std::string_view>>> split_transform_functions(std::string_view t) {
  std::vector<std::pair<std::string, std::string_view>> out;
  size_t i = 0;
  while (true) {
    while (i < t.size() && is_css_space((unsigned char)t[i])) ++i;
    if (i == t.size()) break;
    const size_t start = i;
    while (i < t.size() && (is_ascii_alpha((unsigned char)t[i]) || is_ascii_digit((unsigned char)t[i]) || t[i] == '-'))
      ++i;
    // The bracket must follow the name directly: a space between them, or a name at the end of the
    // text, fails.
    if (i == start || i == t.size() || t[i] != '(') return std::nullopt;
    const size_t open = i;
    size_t depth = 0;
    for (; i < t.size(); ++i) {
      // The scan starts on the opening bracket, so depth is at least 1 before any ")" lowers it
      // and cannot wrap. Nested brackets, as in calc(), stay inside the argument slice.
      if (t[i] == '(') ++depth;
      else if (t[i] == ')' && --depth == 0) break;
    }
    if (i == t.size()) return std::nullopt;
    out.emplace_back(ascii_lowercase(t.substr(start, open - start)), t.substr(open + 1, i - open - 1));
    ++i;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<TransformFunction>> parse_transform_list(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // "none" succeeds with an empty vector, which callers must tell apart from nullopt, the result
  // for unreadable text.
  if (ascii_eq_ignore_case(text, "none")) return std::vector<TransformFunction>{};
  auto pairs = split_transform_functions(text);
  if (!pairs) return std::nullopt;
  std::vector<TransformFunction> out;
  out.reserve(pairs->size());
  for (const auto& [name, args] : *pairs) {
    std::optional<TransformFunction> f = build_function(name, args);
    if (!f) return std::nullopt;
    out.push_back(std::move(*f));
  }
  return out;
}

std::optional<std::pair<LengthValue, LengthValue>> parse_translate_args(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  const Parts p = split_arguments(text);
  if (p.empty() || p.size() > 2) return std::nullopt;
  auto x = length_arg(p[0]);
  // A missing y is zero, so translate(10px) moves along x alone.
  auto y = p.size() == 2 ? length_arg(p[1]) : std::optional<LengthValue>(kZeroLength);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<std::pair<float, float>> parse_scale_args(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  const Parts p = split_arguments(text);
  if (p.empty() || p.size() > 2) return std::nullopt;
  auto x = parse_scale_factor(p[0]);
  // A missing y repeats x, unlike in translate: scale(2) gives (2, 2).
  auto y = p.size() == 2 ? parse_scale_factor(p[1]) : x;
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<float> parse_scale_factor(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  if (text.back() == '%') {
    std::optional<float> n = finite_number(trim_unicode_whitespace(text.substr(0, text.size() - 1)));
    if (!n) return std::nullopt;
    // Percentages become plain factors: "50%" is 0.5.
    return *n / 100.0f;
  }
  return finite_number(text);
}

std::optional<std::array<float, 16>> parse_number_list(std::string_view text, size_t count) {
  text = trim_unicode_whitespace(text);
  // The limit keeps both the part slots and the output array within their sixteen entries.
  if (text.empty() || count > 16) return std::nullopt;
  const Parts p = split_arguments(text);
  if (p.size() != count) return std::nullopt;
  std::array<float, 16> out{};
  for (size_t i = 0; i < count; ++i) {
    std::optional<float> n = finite_number(trim_unicode_whitespace(p[i]));
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

std::optional<transform_fn::Matrix> matrix_function_from_numbers(float a, float b, float c, float d, float e, float f) {
  for (float v : {a, b, c, d, e, f})
    if (!std::isfinite(v)) return std::nullopt;
  // The last two numbers are offsets in px, converted at 96 px to 72 pt: e = 100 is stored as
  // 75pt. The first four are plain ratios and stay as they are.
  return transform_fn::Matrix{a, b, c, d, Pt::from_f32(e * 0.75f), Pt::from_f32(f * 0.75f)};
}

std::optional<std::vector<TransformFunction>> parse_translate_property(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  if (ascii_eq_ignore_case(text, "none")) return std::vector<TransformFunction>{};
  std::string_view p[4];
  // Exactly three parts make the 3D form, with no percentage in z. Any other count goes to
  // parse_translate_args, which accepts one or two.
  if (split_top_level_whitespace_into(text, p) == 3) {
    auto x = length_arg(p[0]), y = length_arg(p[1]);
    auto z = length_without_percent_arg(p[2]);
    if (!x || !y || !z) return std::nullopt;
    return single(transform_fn::Translate3d{*x, *y, *z});
  }
  auto xy = parse_translate_args(text);
  if (!xy) return std::nullopt;
  return single(transform_fn::Translate{xy->first, xy->second});
}

std::optional<std::vector<TransformFunction>> parse_rotate_property(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  if (ascii_eq_ignore_case(text, "none")) return std::vector<TransformFunction>{};
  auto a = parse_angle(text);
  if (!a) return std::nullopt;
  return single(transform_fn::Rotate{*a});
}

std::optional<std::vector<TransformFunction>> parse_scale_property(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  if (ascii_eq_ignore_case(text, "none")) return std::vector<TransformFunction>{};
  std::string_view p[4];
  // Three factors make the 3D form; one or two go on to parse_scale_args, where a single factor
  // covers both axes.
  if (split_top_level_whitespace_into(text, p) == 3) {
    auto x = parse_scale_factor(p[0]), y = parse_scale_factor(p[1]), z = parse_scale_factor(p[2]);
    if (!x || !y || !z) return std::nullopt;
    return single(transform_fn::Scale3d{*x, *y, *z});
  }
  auto s = parse_scale_args(text);
  if (!s) return std::nullopt;
  return single(transform_fn::Scale{s->first, s->second});
}

std::optional<TransformOriginValue> parse_transform_origin(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "inherit")) return TransformOriginValue{OriginKind::Inherit, {}};
  // Transform origins do not inherit, so "unset" comes to the same as "initial"; the two revert
  // keywords are folded into it as well.
  for (std::string_view w : {"initial"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w)) return TransformOriginValue{OriginKind::Initial, {}};
  std::optional<OriginPosition> p = parse_origin_position(text);
  if (!p) return std::nullopt;
  return TransformOriginValue{OriginKind::Position, *p};
}

std::optional<TransformOriginValue> parse_perspective_origin(std::string_view text) {
  std::optional<TransformOriginValue> v = parse_transform_origin(text);
  // Reuses the transform-origin reader, which can yield a depth, then refuses a position whose z
  // differs from zero, as perspective-origin has two axes. The keyword results carry no position
  // and pass unchecked.
  if (v && v->kind == OriginKind::Position && !(v->position.z == kZeroLength)) return std::nullopt;
  return v;
}

}  // namespace miraloten::css
