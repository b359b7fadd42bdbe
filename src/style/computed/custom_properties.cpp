/*
 * Stores custom property values on a computed style and replaces var() references in text.
 * set_custom_property keeps the raw text plus a typed form under one name, after
 * remove_custom_property has cleared the old entries. Substitution works from the raw text:
 * find_var_call and group_end cut out a call, parse_var_reference splits it, and substitute_into
 * recurses into the stored text or the fallback. resolve_background_text combines a whole-value
 * colour, separately resolved gradients and the background shorthand reader. The VarBudget is
 * passed by reference along this path, so one step's substitutions reduce what later steps may
 * use.
 */
#include "style/computed/custom_properties.h"

#include <cmath>

#include "css/properties/color_reading.h"
#include "css/properties/font_family.h"
#include "css/properties/property_dispatch.h"
#include "css/properties/specified_values.h"
#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::style {

using css::ascii_eq_ignore_case;
using css::ascii_lowercase;
using css::LengthKind;
using css::LengthValue;
using css::trim_unicode_whitespace;

namespace {

constexpr int kKeywordDepthLimit = 12;  // keyword, colour and number resolvers give up above it
// Calc parts no larger than this count as zero in registered_value_valid.
constexpr float kEpsilon = 1.1920929e-7f;

// The comparison is exact, so the caller must lower-case the text first.
bool is_css_wide_text(std::string_view lowered) {
  return lowered == "unset" || lowered == "revert" || lowered == "inherit" || lowered == "initial" ||
         lowered == "revert-layer";
}

}  // namespace

// --- Storing ---

void remove_custom_property(ComputedStyle& style, std::string_view name) {
  // The maps are searched through the read-only view first, so edit_custom_maps is called only
  // when there is something to erase.
  const CustomMaps& view = *style.custom;
  if (!find_in(view.custom_raw_values, name) && !find_in(view.custom_lengths, name) &&
      !find_in(view.custom_colors, name) && !find_in(view.custom_texts, name) &&
      !find_in(view.custom_font_families, name) && !find_in(view.custom_color_alphas, name))
    return;
  CustomMaps& m = edit_custom_maps(style);
  auto erase = [&](auto& map) {
    auto it = map.find(name);
    if (it != map.end()) map.erase(it);
  };
  erase(m.custom_lengths);
  erase(m.custom_colors);
  erase(m.custom_color_alphas);
  erase(m.custom_texts);
  erase(m.custom_raw_values);
  erase(m.custom_font_families);
}

void set_custom_property(ComputedStyle& style, std::string_view name, std::string_view value) {
  const std::string_view trimmed = trim_unicode_whitespace(value);
  // Clearing first keeps typed forms from piling up: without it, a name changed from "10px" to
  // "red" would stay in custom_lengths as well as custom_colors. It also runs before the trimmed
  // text is copied, so value must not view a string owned by these maps.
  remove_custom_property(style, name);
  if (trimmed.empty()) return;
  CustomMaps& m = edit_custom_maps(style);
  std::string key(name);
  m.custom_raw_values[key] = std::string(trimmed);
  // The readers below run in a fixed order and the first that accepts the text decides the typed
  // form, so moving one changes how ambiguous texts are stored.
  if (std::optional<css::CssColor> c = css::parse_color(trimmed)) {
    const float a = std::clamp(c->alpha, 0.0f, 1.0f);
    Rgb rgb{c->r, c->g, c->b};
    // A translucent colour is stored already blended over white, with its alpha kept separately.
    // Red at alpha 0.5 gives r = 0.5 + 0.5 * 1 = 1 and g = b = 0.5 + 0.5 * 0 = 0.5.
    if (c->alpha < 1) rgb = Rgb{(1 - c->alpha) + c->alpha * c->r, (1 - c->alpha) + c->alpha * c->g,
                                (1 - c->alpha) + c->alpha * c->b};
    m.custom_colors[key] = rgb;
    m.custom_color_alphas[key] = a;
    return;
  }
  if (std::optional<Rgb> rgb = parse_custom_property_tokens(trimmed)) {
    m.custom_colors[key] = *rgb;
    m.custom_color_alphas[key] = 1.0f;
    return;
  }
  std::string lowered = ascii_lowercase(trimmed);
  // Text holding a reference is stored here and returns before the length and family readers can
  // see it. This copy is lower-cased; substitution reads custom_raw_values, which keeps the case
  // as written.
  if (css::contains_var(lowered)) {
    m.custom_texts[key] = std::move(lowered);
    return;
  }
  if (std::optional<LengthValue> l = css::parse_length_px_default(trimmed)) {
    m.custom_lengths[key] = *l;
    return;
  }
  if (std::optional<css::FontFamilyList> f = css::parse_font_family_list(trimmed)) {
    m.custom_font_families[key] = std::move(*f);
    return;
  }
  m.custom_texts[key] = std::move(lowered);
}

void apply_registered_properties(ComputedStyle& style, const Registrations& registrations) {
  // The iteration order of the map does not matter, because each registration touches only the
  // entries under its own name.
  for (const auto& [name, reg] : registrations) {
    if (reg.inherits) {
      // custom_color_alphas needs no test of its own, since set_custom_property writes an alpha
      // only together with a colour.
      const CustomMaps& m = *style.custom;
      if (find_in(m.custom_lengths, name) || find_in(m.custom_colors, name) || find_in(m.custom_texts, name) ||
          find_in(m.custom_raw_values, name) || find_in(m.custom_font_families, name))
        continue;
    } else {
      // The inherited value goes even when the registration has no initial value, which leaves the
      // name unset.
      remove_custom_property(style, name);
    }
    if (reg.initial_value) set_custom_property(style, name, *reg.initial_value);
  }
}

namespace {

// Strips each run of the quote character, not matched pairs, so an unbalanced quote at one end is
// removed too.
std::string_view strip_quotes_both(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

// Accepts an optional sign and decimal digits within the signed 32-bit range. A lone sign or an
// empty text fails.
bool is_integer_text(std::string_view v) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  if (i == v.size()) return false;
  int64_t n = 0;
  for (size_t j = i; j < v.size(); ++j) {
    if (v[j] < '0' || v[j] > '9') return false;
    n = n * 10 + (v[j] - '0');
    // Stopping here keeps n from overflowing on long digit strings. The limit is one above the
    // positive maximum because -2147483648 must still reach the final test, where 2147483648
    // without a minus sign is refused.
    if (n > 2147483648LL) return false;
  }
  return v[0] == '-' ? n <= 2147483648LL : n <= 2147483647LL;
}

}  // namespace

bool registered_value_valid(std::string_view syntax, std::string_view value) {
  const std::string_view v = trim_unicode_whitespace(value);
  // An empty value passes; set_custom_property treats such a value as a removal.
  if (v.empty()) return true;
  const std::string lowered = ascii_lowercase(v);
  if (is_css_wide_text(lowered) || css::contains_var(lowered)) return true;
  std::string_view s = trim_unicode_whitespace(syntax);
  s = strip_quotes_both(s, '"');
  s = strip_quotes_both(s, '\'');
  const std::string norm = ascii_lowercase(trim_unicode_whitespace(s));
  if (norm == "*") return true;
  // Records whether the syntax named at least one type tested below, which decides the result when
  // no alternative accepts the value.
  bool known = false;
  size_t start = 0;
  while (start <= norm.size()) {
    size_t bar = norm.find('|', start);
    if (bar == std::string::npos) bar = norm.size();
    std::string_view alt = trim_unicode_whitespace(std::string_view(norm).substr(start, bar - start));
    while (!alt.empty() && (alt.back() == '+' || alt.back() == '#')) alt.remove_suffix(1);
    alt = trim_unicode_whitespace(alt);
    start = bar + 1;
    bool accepted = false;
    if (alt == "<color>") {
      known = true;
      accepted = css::parse_color(v).has_value();
    } else if (alt == "<length>") {
      known = true;
      if (std::optional<LengthValue> l = css::parse_length_px_default(v)) {
        // A Calc value counts as a length only when its percent part is negligible, so a sum
        // mixing px and % fails here but can pass as <length-percentage>.
        if (l->kind() == LengthKind::Calc) accepted = std::fabs(l->calc_length().percent) <= kEpsilon;
        else accepted = l->kind() != LengthKind::Percent;
      }
    } else if (alt == "<number>") {
      known = true;
      accepted = css::parse_plain_number(v).has_value();
    } else if (alt == "<integer>") {
      known = true;
      accepted = is_integer_text(v);
    } else if (alt == "<percentage>") {
      known = true;
      if (std::optional<LengthValue> l = css::parse_length_px_default(v)) {
        if (l->kind() == LengthKind::Percent) {
          accepted = true;
        } else if (l->kind() == LengthKind::Calc) {
          const css::CalcLength c = l->calc_length();
          // A Calc value is a percentage only when the percent part is the sole part that matters;
          // a sum whose parts are all zero fails.
          accepted = c.abs == Pt() && std::fabs(c.em) <= kEpsilon && std::fabs(c.rem) <= kEpsilon &&
                     std::fabs(c.percent) > kEpsilon;
        }
      }
    } else if (alt == "<length-percentage>") {
      known = true;
      accepted = css::parse_length_px_default(v).has_value();
    }
    if (accepted) return true;
    if (bar == norm.size()) break;
  }
  // A syntax made up only of names not tested above lets any value through, while a tested type
  // that refused the value makes it invalid: "red" fails "<length>".
  return !known;
}

// --- var() references ---

std::optional<VarReference> parse_var_reference(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // A bare "var(" fails on its last character, so a text that passes has at least five characters
  // and the t.size() - 5 below cannot wrap.
  if (t.size() <= 3 || t.back() != ')' || !ascii_eq_ignore_case(t.substr(0, std::min<size_t>(4, t.size())), "var("))
    return std::nullopt;
  const std::string_view inner = t.substr(4, t.size() - 5);
  // The name is the first non-empty top-level piece; the others, joined by
  // commas, are the fallback.
  VarReference ref;
  size_t pieces = 0;
  std::string joined;
  markup::for_each_top_level_comma_piece(inner, [&](std::string_view piece) {
    if (pieces == 0) {
      // The name is lower-cased here, but set_custom_property uses its name as given, so
      // properties must be stored under lower-case names to be found.
      ref.name = ascii_lowercase(piece);
    } else {
      // The comma is put back only from the third piece on, so the fallback has no leading comma:
      // "var(--a,1px,2px)" gives the name "--a" and the fallback "1px,2px".
      if (pieces > 1) joined += ',';
      joined += piece;
    }
    ++pieces;
  });
  if (pieces == 0 || ref.name.empty()) return std::nullopt;
  if (ref.name.size() <= 1 || ref.name[0] != '-' || ref.name[1] != '-') return std::nullopt;
  if (pieces > 1) {
    std::string_view f = trim_unicode_whitespace(joined);
    if (!f.empty()) ref.fallback = std::string(f);
  }
  return ref;
}

std::string_view strip_calc_wrapper(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // The size test leaves "calc()" as it is, since there is nothing inside to return. For
  // "calc(2px)", nine characters long, the result is the three characters from index 5, "2px".
  if (t.size() > 6 && ascii_eq_ignore_case(t.substr(0, 5), "calc(") && t.back() == ')')
    return t.substr(5, t.size() - 6);
  return t;
}

bool is_plain_number(std::string_view text) {
  return css::decimal_to_f32(trim_unicode_whitespace(text)).has_value();
}

bool is_percentage_number(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty() || t.back() != '%') return false;
  return css::decimal_to_f32(trim_unicode_whitespace(t.substr(0, t.size() - 1))).has_value();
}

LengthValue scale_length_value(const LengthValue& value, float factor) {
  auto scale_pt = [&](Pt p) {
    const float prod = p.to_f32() * factor;
    // A factor or product that is NaN or infinite turns the absolute part into zero instead of
    // reaching Pt::from_f32. The relative parts below are plain float products without this check.
    if (!is_finite(factor) || !is_finite(prod)) return Pt();
    return Pt::from_f32(prod);
  };
  switch (value.kind()) {
    case LengthKind::Absolute: return LengthValue::absolute(scale_pt(value.absolute_pt()));
    case LengthKind::Percent: return LengthValue::percent(value.number() * factor);
    case LengthKind::Em: return LengthValue::em(value.number() * factor);
    case LengthKind::Rem: return LengthValue::rem(value.number() * factor);
    case LengthKind::Calc: {
      css::CalcLength c = value.calc_length();
      c.abs = scale_pt(c.abs);
      c.percent *= factor;
      c.em *= factor;
      c.rem *= factor;
      return LengthValue::calc(c);
    }
    // Kinds with no number to scale come back unchanged.
    default: return value;
  }
}

std::optional<Rgb> parse_custom_property_tokens(std::string_view text) {
  std::array<float, 3> channels{};
  size_t count = 0, start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = trim_unicode_whitespace(text.substr(start, comma - start));
    start = comma + 1;
    if (!piece.empty()) {
      std::optional<float> n = css::decimal_to_f32(piece);
      // Empty pieces are skipped, but a piece that is not a number, or a fourth number, rejects
      // the whole text. Channels are not clamped: "255, 0, 510" gives 1, 0 and 2.
      if (!n || count == 3) return std::nullopt;
      channels[count++] = *n / 255.0f;
    }
    if (comma == text.size()) break;
  }
  if (count != 3) return std::nullopt;
  return Rgb{channels[0], channels[1], channels[2]};
}

// --- Text substitution ---

namespace {

// The end of the parenthesised group opened at `open` (the index after its
// ")"), skipping quoted strings; npos when it does not close.
size_t group_end(std::string_view t, size_t open) {
  // Counting starts at the "(" at open itself, so open must index that character. For "(a(b))"
  // from 0 the depth goes 1, 2, 1, 0 and the result is 6.
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string
      // early, which would expose its parentheses to the count.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

size_t find_var_call(std::string_view t, size_t from) {
  for (size_t i = from; i + 4 <= t.size(); ++i) {
    if ((t[i] == 'v' || t[i] == 'V') && ascii_eq_ignore_case(t.substr(i, 4), "var(")) {
      // Not the tail of a longer name such as "xvar(".
      if (i > 0) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        const unsigned char p = (unsigned char)t[i - 1];
        if (std::isalnum(p) || p == '-' || p == '_') continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

bool substitute_into(const ComputedStyle& style, std::string_view text, int depth, VarBudget& budget,
                     std::string& out) {
  // This also ends reference cycles: "--a: var(--a)" goes one level deeper each time until the
  // limit refuses it.
  if (depth > kKeywordDepthLimit) return false;
  size_t pos = 0;
  while (true) {
    const size_t at = find_var_call(text, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out.size() <= kMaxSubstitutedBytes;
    }
    // at + 3 is the index of the "(" in "var(".
    const size_t end = group_end(text, at + 3);
    if (end == std::string_view::npos) return false;
    out.append(text.substr(pos, at - pos));
    // The substitution is charged before the reference is parsed or looked up, and it is not given
    // back on failure, so failed attempts count towards the bound too.
    if (!budget.take()) return false;
    std::optional<VarReference> ref = parse_var_reference(text.substr(at, end - at));
    if (!ref) return false;
    const std::string* value = find_in(style.custom->custom_raw_values, ref->name);
    // A value can fail after part of it has been appended, so the length is noted to undo that.
    // With --a holding "1px var(--gone)", "var(--a, 2px)" first appends "1px ", is cut back to the
    // mark, and then appends "2px".
    const size_t mark = out.size();
    bool ok = value && substitute_into(style, *value, depth + 1, budget, out);
    if (!ok) {
      out.resize(mark);
      ok = ref->fallback && substitute_into(style, *ref->fallback, depth + 1, budget, out);
    }
    // The recursion writes into the same buffer, so this limit covers the text gathered so far and
    // not just this one value.
    if (!ok || out.size() > kMaxSubstitutedBytes) return false;
    pos = end;
  }
}

}  // namespace

std::optional<std::string> substitute_vars_in_text(const ComputedStyle& style, std::string_view text, int depth,
                                                   VarBudget& budget) {
  std::string out;
  // On failure out may hold a partial text, which is dropped here and not returned.
  if (!substitute_into(style, text, depth, budget, out)) return std::nullopt;
  return out;
}

// --- Backgrounds ---

namespace {

// The image token of each layer of a background text (the first top-level
// token naming a gradient), resolved against the style; absent where a
// layer has none or it does not read.
std::vector<std::optional<css::CssImage>> gradient_layers(const ComputedStyle& style, std::string_view text,
                                                          VarBudget& budget) {
  std::vector<std::optional<css::CssImage>> out;
  for (const std::string& layer : css::split_top_level_commas(text)) {
    std::optional<css::CssImage> image;
    for (const std::string& token : css::split_top_level_whitespace(layer)) {
      if (ascii_lowercase(token).find("gradient(") == std::string::npos) continue;
      std::vector<css::CssImage> one = resolve_var_image_list(style, token, budget);
      if (one.size() == 1) image = std::move(one.front());
      // Only the first gradient token of a layer is tried; if it does not read, the layer stays
      // absent.
      break;
    }
    // An absent image is pushed as well, so that index i here stays the index of layer i, which
    // resolve_background_text relies on when merging.
    out.push_back(std::move(image));
  }
  return out;
}

}  // namespace

std::optional<ResolvedBackground> resolve_background_text(const ComputedStyle& style, std::string_view text,
                                                          VarBudget& budget) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  ResolvedBackground out;
  // A whole-value colour (a reference chain, currentcolor, a colour).
  if (std::optional<ResolvedColor> c = resolve_color_text(style, t, 0, budget)) {
    out.color = c;
    return out;
  }
  // Gradients resolve their stops against the style, layer by layer.
  std::vector<std::optional<css::CssImage>> gradients;
  // This looks at the text before substitution. A gradient that sits inside a custom property, as
  // in "var(--bg)", is not seen here and can come only from the substituted text below.
  if (ascii_lowercase(t).find("gradient(") != std::string::npos) gradients = gradient_layers(style, t, budget);
  // The rest: the substituted text read with the background shorthand's own reader.
  if (std::optional<std::string> s = substitute_vars_in_text(style, t, 0, budget)) {
    css::SpecifiedValues block;
    if (css::dispatch_property_declaration("background", *s, block) && block.background) {
      const css::BackgroundSlots& b = *block.background;
      if (b.images) {
        for (const css::CssImage& image : *b.images)
          if (!std::holds_alternative<css::image::None>(image)) out.layers = *b.images;
      }
      if (b.color) {
        switch (b.color->kind) {
          case css::BackgroundColorValue::Kind::Color:
            out.color = ResolvedColor{Rgb{b.color->color.r, b.color->color.g, b.color->color.b},
                                      std::clamp(b.color->color.alpha, 0.0f, 1.0f)};
            break;
          case css::BackgroundColorValue::Kind::Transparent: out.transparent = true; break;
          case css::BackgroundColorValue::Kind::CurrentColor: out.color = ResolvedColor{style.color, 1.0f}; break;
          default: break;
        }
      } else if (b.pending) {
        // A colour the shorthand reader left pending is resolved here at depth 1. If that fails,
        // the layers already found are still returned.
        if (std::optional<ResolvedColor> c = resolve_color_text(style, *b.pending, 1, budget)) out.color = c;
      }
    }
  }
  // Gradients resolved against the style replace the shorthand's reading at the same index. If the
  // shorthand gave no layers, two gradients are appended in turn: index 0 matches size 0, then
  // index 1 matches size 1. An index beyond the end is left out, so no gradient takes another
  // layer's place.
  for (size_t i = 0; i < gradients.size(); ++i) {
    if (!gradients[i]) continue;
    if (i < out.layers.size()) out.layers[i] = std::move(*gradients[i]);
    else if (i == out.layers.size()) out.layers.push_back(std::move(*gradients[i]));
  }
  // Transparent counts as a result of its own, so callers can tell an explicit transparent
  // background from a text that gave nothing.
  if (out.layers.empty() && !out.color && !out.transparent) return std::nullopt;
  return out;
}

}  // namespace miraloten::style
