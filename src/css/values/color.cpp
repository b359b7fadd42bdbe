// parse_color: hex and named colours, rgb()/hsl()/hwb() and their relative
// forms. The lab family, color() and color-mix() are in color_functions.cpp.
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/calc.h"
#include "css/values/color.h"
#include "css/values/color_detail.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using color_detail::clamp01;
using color_detail::parse_color_at;

namespace {

// Names zero-padded to 24 bytes, compared as three 64-bit words.
struct NamedColor {
  char name[24];
  uint8_t r, g, b;
};
#include "css/values/color_names.inc"

constexpr float kByte = 255.0f;

// "none" in any letter case.
inline bool is_none(std::string_view t) {
  return t.size() == 4 && (t[0] | 0x20) == 'n' && ascii_eq_ignore_case(t, "none");
}

std::optional<CssColor> named_color(std::string_view text) {
  // The start table is indexed by name length: entries n and n + 1 bound the rows whose names have
  // n letters. The longest length therefore still needs an entry after it, hence the 2 taken off.
  // sizeof counts bytes, so this holds only while an entry is one byte wide.
  constexpr size_t kLongest = sizeof(kNamedColorStart) - 2;
  if (text.size() < 3 || text.size() > kLongest) return std::nullopt;
  // Zero-filled so that the bytes after the text match the zero padding of the table names; the
  // three-word comparison below covers the padding too.
  char lower[24] = {};
  for (size_t i = 0; i < text.size(); ++i) lower[i] = ascii_lower(text[i]);
  uint64_t key[3];
  std::memcpy(key, lower, sizeof key);
  // Answered apart from the table because its alpha is 0, while a table row is returned with alpha
  // 1.
  if (std::string_view(lower, text.size()) == "transparent") return CssColor{0, 0, 0, 0};
  for (size_t i = kNamedColorStart[text.size()], end = kNamedColorStart[text.size() + 1]; i < end; ++i) {
    const NamedColor& c = kNamedColors[i];
    uint64_t name[3];
    std::memcpy(name, c.name, sizeof name);
    if (name[0] == key[0] && name[1] == key[1] && name[2] == key[2])
      return CssColor{c.r / kByte, c.g / kByte, c.b / kByte, 1.0f};
  }
  return std::nullopt;
}

// One pair of a hex colour: two hex digits, or "+" and one digit.
int hex_pair(char a, char b) {
  // The low digit is checked first, since it must be a hex digit in both forms. "+f" gives 15 and
  // "1f" gives 1 * 16 + 15 = 31. A "+" in the short form is doubled to "++", whose second
  // character is no digit, so it fails.
  const int hb = core::hex_digit_value((unsigned char)b);
  if (hb < 0) return -1;
  if (a == '+') return hb;
  const int ha = core::hex_digit_value((unsigned char)a);
  return ha < 0 ? -1 : ha * 16 + hb;
}

std::optional<CssColor> hex_color(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  char digits[8];
  size_t n = text.size();
  if (n == 3 || n == 4) {
    // The short form doubles each digit: "f80" becomes "ff8800", that is 255, 136, 0. Doubling n
    // afterwards lets both forms share the loop below.
    for (size_t i = 0; i < n; ++i) digits[2 * i] = digits[2 * i + 1] = text[i];
    n *= 2;
  } else if (n == 6 || n == 8) {
    std::memcpy(digits, text.data(), n);
  } else {
    return std::nullopt;
  }
  // The fourth byte starts at 255, so a text of three or six digits, which fills just three pairs,
  // comes out opaque.
  int bytes[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < n / 2; ++i)
    if ((bytes[i] = hex_pair(digits[2 * i], digits[2 * i + 1])) < 0) return std::nullopt;
  return CssColor{bytes[0] / kByte, bytes[1] / kByte, bytes[2] / kByte, bytes[3] / kByte};
}

// The inner text of "<name>(...)" when the text starts with one of the
// names (lower case, with "(") and ends with ")"; trimmed.
bool starts_with_lower(std::string_view f, std::string_view lower) {
  if (f.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(f[i]) != lower[i]) return false;
  return true;
}

// The names carry their "(", so the returned text begins right after it: "rgb( 1 2 3 )" gives "1 2
// 3". Of the end, just the last character is tested; whether the parentheses inside balance is
// left to the readers of the inner text. The result is a view into f.
std::optional<std::string_view> function_inner(std::string_view f, std::string_view name, std::string_view alt = {}) {
  size_t open;
  if (starts_with_lower(f, name))
    open = name.size();
  else if (!alt.empty() && starts_with_lower(f, alt))
    open = alt.size();
  else
    return std::nullopt;
  if (f.size() <= open || f.back() != ')') return std::nullopt;
  return trim_unicode_whitespace(f.substr(open, f.size() - 1 - open));
}

bool starts_with_from(std::string_view inner) { return ascii_starts_with_ignore_case(inner, "from "); }

// The channel and alpha texts of rgb()/hsl()/hwb(): three channels and an
// optional alpha, in the comma syntax (when allowed) or the space syntax.
struct AbsoluteParts {
  // These are views into the text given to absolute_parts and are valid only as long as that text
  // is.
  std::array<std::string_view, 3> channels;
  std::optional<std::string_view> alpha;
};

// True for the common inner text of plain channels: no parenthesis, quote,
// bracket or non-ASCII byte. Its top-level splits are then plain splits at
// commas, at the first slash and at ASCII white space.
bool plain_channel_text(std::string_view inner) {
  for (unsigned char c : inner)
    if (c == '(' || c == ')' || c == '"' || c == '\'' || c == '[' || c == ']' || c >= 0x80) return false;
  return true;
}

// Trimmed of the ASCII White_Space characters (TAB..CR, SPACE).
std::string_view trim_ascii(std::string_view t) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  return t;
}

// The non-empty trimmed pieces between commas of a plain text.
size_t plain_comma_pieces(std::string_view t, std::span<std::string_view> out) {
  // The count runs on past the size of out while the store stops there, so a caller with four
  // slots can tell five pieces from four and refuse them.
  size_t count = 0;
  while (true) {
    const size_t comma = t.find(',');
    const std::string_view piece = trim_ascii(t.substr(0, comma));
    if (!piece.empty()) {
      if (count < out.size()) out[count] = piece;
      ++count;
    }
    if (comma == std::string_view::npos) return count;
    t.remove_prefix(comma + 1);
  }
}

// The words of a plain text, each trimmed as the top-level split trims.
size_t plain_words(std::string_view t, std::span<std::string_view> out) {
  const size_t n = split_ascii_words_into(t, out);
  // n may be larger than the span, as it counts words found and not words stored; the minimum
  // keeps the trimming inside the span.
  for (size_t i = 0; i < std::min(n, out.size()); ++i) out[i] = trim_ascii(out[i]);
  return n;
}

// The number of comma pieces picks the syntax: none or one means the space syntax, three or four
// the comma syntax, and anything else fails. The plain road and the general road must split alike,
// because the choice between them depends only on which characters occur.
std::optional<AbsoluteParts> absolute_parts(std::string_view inner, bool commas_allowed) {
  const bool plain = plain_channel_text(inner);
  AbsoluteParts out;
  std::array<std::string_view, 4> parts;
  const size_t commas = plain ? plain_comma_pieces(inner, parts) : split_top_level_commas_into(inner, parts);
  if (commas <= 1) {
    if (!plain) {
      // Quotes, brackets or nested functions may hide commas, slashes and spaces that separate
      // nothing, so such a text needs the splitters that look at the top level.
      if (color_detail::split_channel_words(inner, out.channels, out.alpha) != 3) return std::nullopt;
      return out;
    }
    std::string_view channels = inner;
    if (const size_t slash = inner.find('/'); slash != std::string_view::npos) {
      const std::string_view left = trim_unicode_whitespace(inner.substr(0, slash));
      const std::string_view right = trim_unicode_whitespace(inner.substr(slash + 1));
      // A slash with nothing on one side does not separate an alpha. It stays in the channel text,
      // so "1 2 3 /" has four words and fails the count below.
      if (!left.empty() && !right.empty()) channels = left, out.alpha = right;
    }
    // Exactly three words: a fourth value without a slash is no alpha in the space syntax.
    if (plain_words(channels, out.channels) != 3) return std::nullopt;
    return out;
  }
  // hwb() passes false here, so its comma form is refused even with the right number of pieces.
  if (!commas_allowed || (commas != 3 && commas != 4)) return std::nullopt;
  out.channels = {parts[0], parts[1], parts[2]};
  if (commas == 4) out.alpha = parts[3];
  return out;
}

std::optional<float> alpha_or_opaque(const std::optional<std::string_view>& token) {
  // An absent alpha and an unreadable one differ: the first is 1, the second gives nothing and
  // makes the whole colour fail.
  return token ? parse_alpha_value(*token) : std::optional<float>(1.0f);
}

std::optional<CssColor> rgb_form(std::string_view f, int depth);
std::optional<CssColor> hsl_form(std::string_view f, int depth);
std::optional<CssColor> hwb_form(std::string_view f, int depth);
// Declared ahead because the forms call these, while their definitions come after the helpers they
// need. The calls are also mutual: a relative form parses its origin through parse_color_at, which
// can lead back to a form.
std::optional<CssColor> relative_rgb(std::string_view args, int depth);
std::optional<CssColor> relative_hsl(std::string_view args, int depth);
std::optional<CssColor> relative_hwb(std::string_view args, int depth);

std::optional<CssColor> rgb_form(std::string_view f, int depth) {
  auto inner = function_inner(f, "rgba(", "rgb(");
  if (!inner) return std::nullopt;
  // The depth matters only on this branch; the absolute form contains no nested colour.
  if (starts_with_from(*inner)) return relative_rgb(*inner, depth);
  auto parts = absolute_parts(*inner, true);
  if (!parts) return std::nullopt;
  auto r = parse_rgb_channel(parts->channels[0]);
  auto g = parse_rgb_channel(parts->channels[1]);
  auto b = parse_rgb_channel(parts->channels[2]);
  auto a = alpha_or_opaque(parts->alpha);
  if (!r || !g || !b || !a) return std::nullopt;
  return CssColor{*r, *g, *b, *a};
}

std::optional<CssColor> hsl_form(std::string_view f, int depth) {
  auto inner = function_inner(f, "hsla(", "hsl(");
  if (!inner) return std::nullopt;
  if (starts_with_from(*inner)) return relative_hsl(*inner, depth);
  auto parts = absolute_parts(*inner, true);
  if (!parts) return std::nullopt;
  auto h = parse_hue(parts->channels[0]);
  auto s = parse_percentage_channel(parts->channels[1]);
  auto l = parse_percentage_channel(parts->channels[2]);
  auto a = alpha_or_opaque(parts->alpha);
  if (!h || !s || !l || !a) return std::nullopt;
  const Float3 rgb = hsl_to_rgb(*h, *s, *l);
  return CssColor{rgb[0], rgb[1], rgb[2], *a};
}

std::optional<CssColor> hwb_form(std::string_view f, int depth) {
  auto inner = function_inner(f, "hwb(");
  if (!inner) return std::nullopt;
  if (starts_with_from(*inner)) return relative_hwb(*inner, depth);
  auto parts = absolute_parts(*inner, false);
  if (!parts) return std::nullopt;
  auto h = parse_hue(parts->channels[0]);
  auto w = parse_percentage_channel(parts->channels[1]);
  auto b = parse_percentage_channel(parts->channels[2]);
  auto a = alpha_or_opaque(parts->alpha);
  if (!h || !w || !b || !a) return std::nullopt;
  const Float3 rgb = hwb_to_rgb(*h, *w, *b);
  return CssColor{rgb[0], rgb[1], rgb[2], *a};
}

BindingTable rgb_bindings(const CssColor& o) {
  // Expressions see the channels on the 0 to 255 scale, so 0.5 is bound as 127.5, while alpha
  // stays between 0 and 1. eval_relative_rgb_channel divides by the same 255 afterwards; the two
  // must change together.
  return {{{"r", o.r * kByte}, {"g", o.g * kByte}, {"b", o.b * kByte}, {"alpha", o.alpha}}};
}
BindingTable hsl_bindings(const Float3& hsl, float alpha) {
  // The hue is bound in degrees and the two fractions as 0 to 100, which relative_fraction undoes
  // by dividing by 100.
  return {{{"h", hsl[0]}, {"s", hsl[1] * 100.0f}, {"l", hsl[2] * 100.0f}, {"alpha", alpha}}};
}
BindingTable hwb_bindings(const Float3& hwb, float alpha) {
  return {{{"h", hwb[0]}, {"w", hwb[1] * 100.0f}, {"b", hwb[2] * 100.0f}, {"alpha", alpha}}};
}

// A plain number or percentage channel: p% as p/100, n as n/scale, clamped;
// NaN gives nothing. Nothing when the text is neither.
std::optional<float> scaled_channel(std::string_view t, float scale) {
  // With a scale of 255, "51" and "20%" both give 0.2, and "300" clamps to 1. A text that ends in
  // "%" is not tried as a number when its percentage cannot be read.
  std::optional<float> v;
  if (!t.empty() && t.back() == '%') {
    v = parse_percentage_fraction(t);
  } else if (auto n = parse_plain_number(t)) {
    v = *n / scale;
  }
  // NaN is refused before the clamp, while an infinite value goes on and is clamped.
  if (!v || std::isnan(*v)) return std::nullopt;
  return clamp01(*v);
}

// Steps shared by the hue channels of hsl(from ...) and hwb(from ...).
std::optional<float> relative_hue(std::string_view t, float hue, const BindingTable& table) {
  // The bare keyword returns the origin's hue as it is, without a trip through decimal text.
  // Neither this nor the expression result is wrapped or clamped.
  if (ascii_eq_ignore_case(t, "h")) return hue;
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  if (auto h = parse_hue(t)) return h;
  return eval_channel_expression(t, table);
}

// Steps shared by the fraction channels of hsl(from ...) and hwb(from ...).
std::optional<float> relative_fraction(std::string_view t, char own, float origin, const BindingTable& table) {
  // Only the channel's own letter takes this short way. Another keyword reaches the expression
  // below: "l" in the place of "s", with a lightness of 0.4, is bound as 40 and comes back as 40 /
  // 100 = 0.4.
  if (t.size() == 1 && ascii_lower(t[0]) == own) return origin;
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  if (auto v = parse_percentage_channel(t)) return v;
  if (auto e = eval_channel_expression(t, table)) return clamp01(*e / 100.0f);
  return std::nullopt;
}

// Common road of the relative colours: split off the origin, parse it, convert it once to the
// coordinates of the target form, evaluate three channel tokens against them, then let build turn
// the values into sRGB. A failure at any step gives no colour. The callables hold all that differs
// between rgb, hsl and hwb.
template <class Coordinates, class Channel, class Alpha, class Build>
std::optional<CssColor> relative_form(std::string_view args, int depth, Coordinates coordinates, Channel channel,
                                      Alpha alpha, Build build) {
  auto split = split_relative_origin(args);
  if (!split) return std::nullopt;
  // The added level is what bounds the recursion, since parse_color_at refuses depths beyond
  // kMaxColorNesting.
  auto origin = parse_color_at(split->first, depth + 1);
  if (!origin) return std::nullopt;
  const Float3 coords = coordinates(*origin);
  auto tokens = split_color_channels(split->second);
  if (!tokens) return std::nullopt;
  Float3 values;
  for (int i = 0; i < 3; ++i) {
    auto v = channel(tokens->channels[i], i, coords, *origin);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  // Without an alpha token the result keeps the origin's alpha, unlike an absolute colour, which
  // becomes opaque.
  float a = origin->alpha;
  if (tokens->alpha) {
    auto v = alpha(*tokens->alpha, coords, *origin);
    if (!v) return std::nullopt;
    a = *v;
  }
  const Float3 rgb = build(values);
  return CssColor{rgb[0], rgb[1], rgb[2], a};
}

std::optional<CssColor> relative_rgb(std::string_view args, int depth) {
  return relative_form(
      args, depth, [](const CssColor& o) { return Float3{o.r, o.g, o.b}; },
      [](std::string_view t, int, const Float3&, const CssColor& o) { return eval_relative_rgb_channel(t, o); },
      [](std::string_view t, const Float3&, const CssColor& o) { return eval_relative_alpha_rgb(o, t); },
      [](const Float3& v) { return v; });
}

std::optional<CssColor> relative_hsl(std::string_view args, int depth) {
  // Maps the channel's position to the letter by which eval_relative_hsl_channel knows it.
  static constexpr char kChannels[] = "hsl";
  return relative_form(
      args, depth, [](const CssColor& o) { return srgb_to_hsl(o.r, o.g, o.b); },
      [](std::string_view t, int i, const Float3& hsl, const CssColor& o) {
        return eval_relative_hsl_channel(t, kChannels[i], hsl, o.alpha);
      },
      [](std::string_view t, const Float3& hsl, const CssColor& o) { return eval_relative_alpha_hsl(hsl, o.alpha, t); },
      [](const Float3& v) { return hsl_to_rgb(v[0], v[1], v[2]); });
}

std::optional<CssColor> relative_hwb(std::string_view args, int depth) {
  static constexpr char kChannels[] = "hwb";
  return relative_form(
      args, depth, [](const CssColor& o) { return srgb_to_hwb(o.r, o.g, o.b); },
      [](std::string_view t, int i, const Float3& hwb, const CssColor& o) {
        return eval_relative_hwb_channel(t, kChannels[i], hwb, o.alpha);
      },
      [](std::string_view t, const Float3& hwb, const CssColor& o) { return eval_relative_alpha_hwb(hwb, o.alpha, t); },
      [](const Float3& v) { return hwb_to_rgb(v[0], v[1], v[2]); });
}

// One channel token of a plain rgb()/hsl() text: its number and its unit.
struct PlainChannel {
  // The number as written, not yet scaled: "50%" is held as 50 with the unit Percent.
  float value;
  enum Unit : uint8_t { None, Percent, Deg } unit;
};

// The channel tokens of a plain inner text: numbers (each with an optional
// "%" or "deg") separated either all by commas (3 or 4 of them) or by spaces
// with an optional "/ alpha" after the third, spaces (only U+0020) around
// them. Gives their count, or 0 for any other text.
size_t plain_channels(std::string_view inner, PlainChannel (&out)[4]) {
  const size_t size = inner.size();
  size_t i = 0, n = 0;
  // seps[k] is what stood between number k and number k + 1. Four numbers have three gaps, and the
  // loop leaves before it could store a fourth.
  char seps[3];
  auto spaces = [&] {
    const size_t start = i;
    while (i < size && inner[i] == ' ') ++i;
    return i - start;
  };
  spaces();
  while (true) {
    float v;
    size_t length;
    // Short decimals take the quick reader; a number it declines is measured by the scanner and
    // then converted. If that finds none either, as after a trailing separator, the text is not
    // plain.
    if (!read_short_decimal(inner.substr(i), v, length)) {
      const NumberScan scan = scan_css_number(inner.substr(i));
      if (!scan.found) return 0;
      const auto d = decimal_to_f32(inner.substr(i, scan.length));
      if (!d) return 0;
      v = *d, length = scan.length;
    }
    i += length;
    PlainChannel& c = out[n++];
    c = {v, PlainChannel::None};
    if (i < size && inner[i] == '%') {
      c.unit = PlainChannel::Percent, ++i;
    } else if (size - i >= 3 && (inner[i] | 0x20) == 'd' && ascii_eq_ignore_case(inner.substr(i, 3), "deg")) {
      c.unit = PlainChannel::Deg, i += 3;
    }
    // The gap is measured before looking for a separator, because white space separates only if no
    // comma or slash follows it: in "1 , 2" the separator is the comma.
    const size_t gap = spaces();
    if (i == size) break;
    // Something follows the fourth number. Stopping here also keeps out[n++] within its four slots
    // on the next turn.
    if (n == 4) return 0;
    char sep = inner[i];
    if (sep == ',' || sep == '/') {
      ++i;
      spaces();
    } else if (gap > 0) {
      sep = ' ';
    } else {
      // Two tokens touch with neither space nor separator, as in "10px"; the general road decides
      // about such a text.
      return 0;
    }
    seps[n - 1] = sep;
  }
  if (n < 3) return 0;
  // The loop accepts any mixture of separators, so the pattern is checked as a whole here. "1 2 3
  // / .5" leaves space, space, slash and gives 4; "1, 2 3" leaves comma, space and gives 0.
  const bool commas = seps[0] == ',' && seps[1] == ',' && (n == 3 || seps[2] == ',');
  const bool spaced = seps[0] == ' ' && seps[1] == ' ' && (n == 3 || seps[2] == '/');
  return commas || spaced ? n : 0;
}

// The value of rgb()/rgba()/hsl()/hsla() with plain channels, read in one
// pass over the text; the channels are converted exactly as the general
// readers convert them (parse_rgb_channel, parse_hue,
// parse_percentage_channel, parse_alpha_value), so the colour is the same.
// Nothing for any other text, which then takes the general road.
[[gnu::noinline]] std::optional<CssColor> plain_rgb_or_hsl(std::string_view text) {
  // The length test also makes the reads of text[3] and text[4] below valid.
  if (text.size() < 9 || text.back() != ')') return std::nullopt;
  size_t open = 3;
  if (text[3] == 'a' || text[3] == 'A') open = 4;
  if (text[open] != '(') return std::nullopt;
  const bool rgb = ascii_eq_ignore_case(text.substr(0, 3), "rgb");
  if (!rgb && !ascii_eq_ignore_case(text.substr(0, 3), "hsl")) return std::nullopt;
  PlainChannel ch[4];
  // Cuts off the name with its "(" and the last ")". For "rgb(1,2,3)", ten characters with open at
  // 3, this is five characters from index 4: "1,2,3".
  const size_t n = plain_channels(text.substr(open + 1, text.size() - open - 2), ch);
  if (n == 0) return std::nullopt;
  CssColor c{0, 0, 0, 1.0f};
  if (n == 4) {
    if (ch[3].unit == PlainChannel::Deg) return std::nullopt;
    const float a = ch[3].unit == PlainChannel::Percent ? ch[3].value / 100.0f : ch[3].value;
    if (std::isnan(a)) return std::nullopt;
    c.alpha = clamp01(a);
  }
  float v[3];
  // For hsl the loop starts at 1, as channel 0 is the hue, which is neither scaled nor clamped and
  // is handled after the rgb return.
  for (size_t k = rgb ? 0 : 1; k < 3; ++k) {
    if (ch[k].unit == PlainChannel::Deg) return std::nullopt;
    // A percentage is divided by 100 in both functions; a bare number by 255 in rgb and by 100 in
    // hsl. Thus 51 is 0.2 in rgb and 0.51 in hsl.
    const float x = ch[k].unit == PlainChannel::Percent ? ch[k].value / 100.0f : ch[k].value / (rgb ? kByte : 100.0f);
    if (std::isnan(x)) return std::nullopt;
    v[k] = clamp01(x);
  }
  if (rgb) {
    c.r = v[0], c.g = v[1], c.b = v[2];
    return c;
  }
  if (ch[0].unit == PlainChannel::Percent) return std::nullopt;
  const float hue = ch[0].unit == PlainChannel::Deg ? ch[0].value * 1.0f : ch[0].value;
  // parse_hue refuses an infinite or NaN bare number too, so both roads agree.
  if (!std::isfinite(hue)) return std::nullopt;
  const Float3 out = hsl_to_rgb(hue, v[1], v[2]);
  c.r = out[0], c.g = out[1], c.b = out[2];
  return c;
}

std::optional<CssColor> any_color(std::string_view text, int depth) {
  // Trailing commas go; the white space before them stays, so that "red ,"
  // is no keyword.
  std::string_view t = trim_unicode_whitespace(text);
  while (!t.empty() && t.back() == ',') t.remove_suffix(1);
  // Besides refusing a text of nothing but commas, this makes t.back() and t[0] below valid.
  if (t.empty()) return std::nullopt;
  // f drops the white space that stood before trailing commas, while t keeps it. Hex colours and
  // the rgb, hsl and hwb forms read f, so "#f00 ," is a colour although "red ," is not.
  const std::string_view f = trim_unicode_whitespace(t);
  if (!f.empty())
    if (auto c = hex_color(f)) return c;
  // A text that ends in ")", or starts with no letter, is no keyword.
  if (t.back() != ')' && is_ascii_alpha((unsigned char)t[0]))
    if (auto c = named_color(t)) return c;
  // Leaves at least four characters, so t[1] exists. The tests on t hold for f as well, since both
  // start at the same character.
  if (f.size() < 4) return std::nullopt;
  switch (ascii_lower(t[0])) {
    // The first letter only narrows the choice; rgb_form checks the full name itself and gives
    // nothing for other words.
    case 'r': return rgb_form(f, depth);
    case 'h':
      if (ascii_lower(t[1]) == 's') return hsl_form(f, depth);
      if (ascii_starts_with_ignore_case(t, "hwb(")) return hwb_form(f, depth);
      return std::nullopt;
    case 'l':
      if (ascii_starts_with_ignore_case(t, "lab(") || ascii_starts_with_ignore_case(t, "lch("))
        return color_detail::parse_lab_family_at(t, false, depth);
      return std::nullopt;
    case 'o':
      if (ascii_starts_with_ignore_case(t, "oklab(") || ascii_starts_with_ignore_case(t, "oklch("))
        return color_detail::parse_lab_family_at(t, true, depth);
      return std::nullopt;
    case 'c':
      if (ascii_starts_with_ignore_case(t, "color(")) return color_detail::parse_color_function_at(t, depth);
      if (ascii_starts_with_ignore_case(t, "color-mix(")) return color_detail::parse_color_mix_at(t, depth);
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

namespace color_detail {

// Entry for a colour at a given nesting level, used by parse_color with 0 and by relative_form for
// origins. Level 16 is still parsed and level 17 is not, which bounds the recursion on deeply
// nested input.
std::optional<CssColor> parse_color_at(std::string_view text, int depth) {
  if (depth > kMaxColorNesting) return std::nullopt;
  // The shortcut sees the text untrimmed, so leading white space or a trailing comma sends it the
  // general way. A miss here means no more than "not plain" and must fall through to any_color.
  if (text.size() >= 9 && text.back() == ')')
    if (auto c = plain_rgb_or_hsl(text)) return color_detail::without_nan(c);
  return color_detail::without_nan(any_color(text, depth));
}

// Skips the one-pass reader for the outermost colour only; a relative origin inside it goes
// through parse_color_at and may use it again.
std::optional<CssColor> parse_color_without_shortcuts(std::string_view text) {
  return color_detail::without_nan(any_color(text, 0));
}

}  // namespace color_detail

std::optional<CssColor> parse_color(std::string_view text) { return parse_color_at(text, 0); }

std::optional<float> parse_rgb_channel(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (is_none(text)) return 0.0f;
  return scaled_channel(text, kByte);
}

std::optional<float> parse_percentage_channel(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (is_none(text)) return 0.0f;
  return scaled_channel(text, 100.0f);
}

std::optional<float> parse_hue(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (is_none(text)) return 0.0f;
  // The angle comes first because a bare number is the fallback: "90deg" is read here, "90" below.
  if (auto a = parse_angle_degrees(text)) return a;
  auto n = parse_plain_number(text);
  // An infinite or NaN hue has no place on the circle.
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

// For "from rgb(1 2 3) r g b" this gives "rgb(1 2 3)" and "r g b". It finds where the origin ends
// and does not check that the origin is a colour. Both results are views into the text.
std::optional<std::pair<std::string_view, std::string_view>> split_relative_origin(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (!ascii_starts_with_ignore_case(text, "from")) return std::nullopt;
  size_t i = 4;
  while (size_t n = white_space_length_at(text, i)) i += n;
  if (i >= text.size()) return std::nullopt;
  const size_t start = i;
  // A hex origin runs to the next white space, and its digits are checked when it is parsed.
  if (text[i] == '#') {
    ++i;
    while (i < text.size() && !white_space_length_at(text, i)) ++i;
  } else {
    // The characters of a colour name or function name. If a "(" follows directly, the origin goes
    // on to the matching parenthesis.
    auto run_char = [](unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '\\'; };
    while (i < text.size() && run_char((unsigned char)text[i])) ++i;
    if (i == start) return std::nullopt;
    if (i < text.size() && text[i] == '(') {
      size_t depth = 0;
      char quote = 0;
      bool closed = false;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        // Parentheses inside a quoted string do not count. A backslash there skips the next
        // character, so an escaped quote does not end the string.
        if (quote) {
          if (c == '\\')
            ++i;
          else if (c == quote)
            quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          // Steps past the closing parenthesis, which belongs to the origin and not to the channel
          // text.
          ++i;
          closed = true;
          break;
        }
      }
      if (!closed) return std::nullopt;
    }
  }
  const std::string_view origin = text.substr(start, i - start);
  const std::string_view channels = trim_unicode_whitespace(text.substr(i));
  if (origin.empty() || channels.empty()) return std::nullopt;
  return std::pair{origin, channels};
}

namespace color_detail {

size_t split_channel_words(std::string_view text, std::span<std::string_view> words,
                           std::optional<std::string_view>& alpha) {
  // Without a slash pair, alpha is left as the caller passed it, so the caller must hand in an
  // empty one.
  if (auto pair = split_slash_pair(text)) {
    text = pair->first;
    alpha = pair->second;
  }
  return split_top_level_whitespace_into(text, words);
}

}  // namespace color_detail

std::optional<ColorChannelTokens> split_color_channels(std::string_view text) {
  ColorChannelTokens out;
  // The count tells of words beyond the three slots as well, so a fourth channel fails instead of
  // being dropped.
  if (color_detail::split_channel_words(text, out.channels, out.alpha) != 3) return std::nullopt;
  return out;
}

// With an origin red of 0.5, "calc(r + 10)" is rewritten to "calc(127.5 + 10)" and gives 137.5;
// the caller scales that back, here to about 0.539.
std::optional<float> eval_channel_expression(std::string_view token, const BindingTable& bindings) {
  std::string text;
  text.reserve(token.size() + 16);
  for (size_t i = 0; i < token.size();) {
    const unsigned char c = (unsigned char)token[i];
    // No keyword contains such bytes, and the scan below classifies single ASCII characters.
    if (c >= 0x80) return std::nullopt;
    if (!is_ascii_alpha(c)) {
      text.push_back(char(c));
      ++i;
      continue;
    }
    size_t end = i + 1;
    // Digits and "-" continue a word, so "r-10" is one unknown word and not a subtraction; the
    // minus needs white space before it.
    while (end < token.size() && (is_ascii_alpha((unsigned char)token[end]) ||
                                  is_ascii_digit((unsigned char)token[end]) || token[end] == '-'))
      ++end;
    const std::string_view run = token.substr(i, end - i);
    const ChannelBinding* match = nullptr;
    for (const ChannelBinding& b : bindings)
      if (ascii_eq_ignore_case(run, b.keyword)) {
        match = &b;
        break;
      }
    if (match) {
      // Fixed notation keeps an exponent out of the text. The largest floats take 39 digits and
      // the tiniest fewer than 60 characters, so the buffer is large enough.
      char buf[128];
      auto r = std::to_chars(buf, buf + sizeof buf, match->value, std::chars_format::fixed);
      if (r.ec != std::errc()) return std::nullopt;
      text.append(buf, r.ptr);
    } else {
      // Words outside the table, such as function names and units, pass unchanged for the calc
      // parser to judge.
      text.append(run);
    }
    i = end;
  }
  const std::string_view trimmed = trim_unicode_whitespace(text);
  CalcParser p{trimmed, 0, true};
  auto value = parse_calc_sum(p);
  if (!value) return std::nullopt;
  while (p.position < trimmed.size() && is_css_space((unsigned char)trimmed[p.position])) ++p.position;
  // The sum must use up the whole text; a valid beginning followed by anything but white space is
  // no value.
  if (p.position != trimmed.size()) return std::nullopt;
  return calc_to_number(*value);
}

std::optional<float> eval_relative_alpha(std::string_view token, const BindingTable& bindings, float origin_alpha) {
  token = trim_unicode_whitespace(token);
  if (ascii_eq_ignore_case(token, "none")) return 0.0f;
  if (ascii_eq_ignore_case(token, "alpha")) return clamp01(origin_alpha);
  if (auto a = parse_alpha_value(token)) return a;
  // Alpha is bound between 0 and 1, so the result is clamped without scaling: "calc(alpha * 0.5)"
  // on an origin alpha of 0.8 gives 0.4.
  if (auto e = eval_channel_expression(token, bindings)) return clamp01(*e);
  return std::nullopt;
}

std::optional<float> eval_relative_alpha_rgb(const CssColor& origin, std::string_view token) {
  // The whole table is passed, so an alpha expression may use the colour channels too, on their 0
  // to 255 scale.
  return eval_relative_alpha(token, rgb_bindings(origin), origin.alpha);
}

std::optional<float> eval_relative_alpha_hsl(const Float3& hsl, float alpha, std::string_view token) {
  return eval_relative_alpha(token, hsl_bindings(hsl, alpha), alpha);
}

std::optional<float> eval_relative_alpha_hwb(const Float3& hwb, float alpha, std::string_view token) {
  return eval_relative_alpha(token, hwb_bindings(hwb, alpha), alpha);
}

std::optional<float> eval_relative_rgb_channel(std::string_view token, const CssColor& origin) {
  const std::string_view t = trim_unicode_whitespace(token);
  if (t.size() == 1) {
    // Each letter works in each position, so "b g r" swaps red and blue, and the values are
    // returned without rounding through decimal text.
    switch (ascii_lower(t[0])) {
      case 'r': return origin.r;
      case 'g': return origin.g;
      case 'b': return origin.b;
      default: break;
    }
  }
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  // Here alpha counts as a number on the channel scale, just as in an expression: an alpha of 1
  // gives 1 / 255, not a full channel.
  if (ascii_eq_ignore_case(t, "alpha")) return origin.alpha / kByte;
  if (auto v = scaled_channel(t, kByte)) return v;
  if (auto e = eval_channel_expression(t, rgb_bindings(origin))) return clamp01(*e / kByte);
  return std::nullopt;
}

std::optional<float> eval_relative_hsl_channel(std::string_view token, char channel, const Float3& hsl, float alpha) {
  const std::string_view t = trim_unicode_whitespace(token);
  const BindingTable table = hsl_bindings(hsl, alpha);
  if (channel == 'h') return relative_hue(t, hsl[0], table);
  // A channel other than 'h' or 's' is taken as the lightness; the caller passes just the three
  // letters of hsl.
  return relative_fraction(t, channel, channel == 's' ? hsl[1] : hsl[2], table);
}

std::optional<float> eval_relative_hwb_channel(std::string_view token, char channel, const Float3& hwb, float alpha) {
  const std::string_view t = trim_unicode_whitespace(token);
  const BindingTable table = hwb_bindings(hwb, alpha);
  if (channel == 'h') return relative_hue(t, hwb[0], table);
  // In this table "b" is the third hwb coordinate, not the blue of rgb_bindings.
  return relative_fraction(t, channel, channel == 'w' ? hwb[1] : hwb[2], table);
}

std::optional<CssColor> parse_relative_rgb(std::string_view args) {
  // The inner function leaves NaN in its result unchecked, so the filter that parse_color_at
  // applies is repeated at this entry. Starting at 0 puts the origin at level 1.
  return color_detail::without_nan(relative_rgb(args, 0));
}
std::optional<CssColor> parse_relative_hsl(std::string_view args) {
  return color_detail::without_nan(relative_hsl(args, 0));
}
std::optional<CssColor> parse_relative_hwb(std::string_view args) {
  return color_detail::without_nan(relative_hwb(args, 0));
}

}  // namespace miraloten::css
