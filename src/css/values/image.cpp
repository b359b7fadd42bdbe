// Image values: url(), image-set(), parse_image and the image lists.
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

// The text between two equal quotes around the whole text, or nothing.
std::optional<std::string_view> unquote(std::string_view t) {
  // The length test keeps a single quote character from matching itself as both ends. Two quotes
  // with nothing between give an empty view, which callers must check for.
  if (t.size() >= 2 && is_quote(t[0]) && t.back() == t[0]) return t.substr(1, t.size() - 2);
  return std::nullopt;
}

// The resolution of one image-set() token (lower case), or nothing when the
// token is no usable resolution.
std::optional<float> resolution_of(std::string_view token) {
  size_t unit;
  float factor;
  // "dppx" must be tested before "x": "2dppx" ends with both, and the shorter unit would leave
  // "2dpp", which is no number. The factors bring every unit to dots per px, so "192dpi" gives 2.
  if (token.ends_with("dppx")) {
    unit = 4, factor = 1.0f;
  } else if (token.ends_with("x")) {
    unit = 1, factor = 1.0f;
  } else if (token.ends_with("dpi")) {
    unit = 3, factor = 1.0f / 96.0f;
  } else if (token.ends_with("dpcm")) {
    unit = 4, factor = 2.54f / 96.0f;
  } else {
    return std::nullopt;
  }
  auto n = decimal_to_f32(trim_unicode_whitespace(token.substr(0, token.size() - unit)));
  if (!n) return std::nullopt;
  const float r = *n * factor;
  // Zero, negative, infinite and NaN results are all refused, so scores in parse_image_set are
  // finite.
  if (!std::isfinite(r) || !(r > 0.0f)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<CssImage> parse_css_url(std::string_view text) {
  text = trim_unicode_whitespace(text);
  // Five characters is the length of "url()", so the subtraction below cannot wrap. For
  // "url(a.png)" it keeps 10 - 5 = 5 characters.
  if (text.size() < 5 || !ascii_starts_with_ignore_case(text, "url(") || text.back() != ')') return std::nullopt;
  std::string_view inner = trim_unicode_whitespace(text.substr(4, text.size() - 5));
  if (inner.empty()) return std::nullopt;
  if (auto q = unquote(inner)) inner = trim_unicode_whitespace(*q);
  // Tested again because the quotes may have held nothing but whitespace.
  if (inner.empty()) return std::nullopt;
  return image::Image{std::string(inner)};
}

std::optional<CssImage> parse_image_set(std::string_view text) {
  text = trim_unicode_whitespace(text);
  size_t open;
  if (ascii_starts_with_ignore_case(text, "image-set("))
    open = 10;
  else if (ascii_starts_with_ignore_case(text, "-webkit-image-set("))
    open = 18;
  else
    return std::nullopt;
  // This also stops a bare "image-set(", whose last character is the opening parenthesis, so the
  // length below cannot wrap.
  if (text.back() != ')') return std::nullopt;
  const std::string_view args = text.substr(open, text.size() - 1 - open);
  std::optional<image::Image> best;
  float best_score = 0;
  for_each_top_level_comma_piece(args, [&](std::string_view candidate) {
    const std::vector<std::string> tokens = split_top_level_spaces(candidate);
    if (tokens.empty()) return;
    std::optional<image::Image> named;
    if (auto url = parse_css_url(tokens[0])) {
      named = std::get<image::Image>(*url);
    } else if (auto q = unquote(tokens[0]); q && !q->empty()) {
      named = image::Image{std::string(*q)};
    } else {
      // Only a url() or a non-empty quoted string names a candidate; others are skipped and the
      // rest still compete.
      return;
    }
    // A candidate without a usable resolution counts as 1x. Otherwise the first token that reads
    // as one wins, and other tokens are passed over.
    float resolution = 1.0f;
    for (size_t i = 1; i < tokens.size(); ++i) {
      std::string lower_storage;
      const std::string_view lower = ascii_lowered(trim_unicode_whitespace(tokens[i]), lower_storage);
      if (lower.empty()) continue;
      if (auto r = resolution_of(lower)) {
        resolution = *r;
        break;
      }
    }
    const float score = std::fabs(resolution - 1.0f);
    // The first candidate must be taken whatever its score, since no score is below the initial 0.
    // The strict comparison keeps the earlier of equals: "0.5x" and "1.5x" both score 0.5.
    if (!best || score < best_score) {
      best = std::move(named);
      best_score = score;
    }
  });
  if (!best) return std::nullopt;
  return *best;
}

std::optional<CssImage> parse_image(std::string_view text) {
  if (ascii_eq_ignore_case(trim_unicode_whitespace(text), "none")) return image::None{};
  // url() and image-set() go before the gradients because gradient readers look for their name
  // anywhere in the text, and a reference could contain it.
  if (auto v = parse_css_url(text)) return v;
  if (auto v = parse_image_set(text)) return v;
  if (auto v = parse_linear_gradient_function(text)) return v;
  if (auto v = parse_radial_gradient_function(text)) return v;
  return parse_conic_gradient(text);
}

std::vector<CssImage> parse_image_layer_list(std::string_view text) {
  std::vector<CssImage> out;
  // With no output to fill, the split serves only to count the pieces. The count is an upper
  // bound, as unreadable layers are dropped and later ones move up; "none" does read and keeps its
  // place.
  out.reserve(split_top_level_commas_into(text, {}));
  for_each_top_level_comma_piece(text, [&](std::string_view part) {
    if (auto v = parse_image(part)) out.push_back(std::move(*v));
  });
  return out;
}

bool value_mentions_gradient(std::string_view text) {
  // A substring match also covers repeating and prefixed names. It does not show that the gradient
  // will parse.
  return contains_ascii_fold(text, "linear-gradient(") || contains_ascii_fold(text, "radial-gradient(") ||
         contains_ascii_fold(text, "conic-gradient(");
}

bool value_mentions_conic_gradient(std::string_view text) {
  return contains_ascii_fold(text, "conic-gradient(");
}

}  // namespace miraloten::css
