/*
 * Compiles the declarations of one font face rule into a family key and an alias.
 * compile_font_face first settles the two required parts, the family and at least one source name,
 * and gives up without them. The optional descriptors follow, and a value that does not read there
 * leaves the alias at its default. Source names go from item_source through url_file_stem or
 * font_face_source_name, which also unwraps the argument of url() before its path is cut down to a
 * stem.
 */
#include "css/rules/font_face.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/family_key.h"
#include "css/values/font_keywords.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

namespace {

// The trimmed value of the last declaration of that name.
std::optional<std::string_view> descriptor(std::span<const Declaration> declarations, std::string_view name) {
  // Scans from the back, so the last declaration wins even if its value later fails to read; an
  // earlier one is not tried instead.
  for (size_t i = declarations.size(); i-- > 0;)
    if (ascii_eq_ignore_case(declarations[i].name, name)) return trim_unicode_whitespace(declarations[i].value);
  return std::nullopt;
}


// Takes one string, or a run of identifiers joined by single spaces. Other tokens, such as the
// comma of a family list, make the name fail. An empty string can come back, and the caller
// rejects it.
std::optional<std::string> family_name(std::string_view value) {
  std::optional<std::vector<CssValueToken>> tokens = tokenize_css_value(value);
  if (!tokens) return std::nullopt;
  std::string family;
  if (tokens->size() == 1 && (*tokens)[0].kind == CssValueTokenKind::String) {
    family = (*tokens)[0].text;
  } else {
    for (const CssValueToken& t : *tokens) {
      if (t.kind != CssValueTokenKind::Ident) return std::nullopt;
      if (!family.empty()) family.push_back(' ');
      family += t.text;
    }
  }
  return std::string(trim_unicode_whitespace(family));
}

// Cuts a URL down to a file name without its extension: "fonts/My.Sans.woff2?v=1" loses its query,
// then its directory, then the text from the last dot, which leaves "My.Sans". Embedded data has
// no file name and gives nothing.
std::optional<std::string> url_file_stem(std::string_view argument) {
  std::optional<std::string> url = font_face_source_name(argument);
  if (!url) return std::nullopt;
  std::string_view u = *url;
  if (ascii_starts_with_ignore_case(trim_unicode_whitespace(u), "data:")) return std::nullopt;
  // An absent mark is found at npos, the largest value, so the minimum is the earlier of the marks
  // present, or the whole text when there is neither.
  u = u.substr(0, std::min(u.find('?'), u.find('#')));
  std::string path(u);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view name = path;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = trim_unicode_whitespace(name);
  if (name.empty()) return std::nullopt;
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  name = trim_unicode_whitespace(name);
  // A name such as ".woff" is empty once its extension is gone.
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The first source name among an src item's tokens.
std::optional<std::string> item_source(std::string_view item) {
  std::optional<std::vector<CssValueToken>> tokens = tokenize_css_value(item);
  if (!tokens) return std::nullopt;
  for (const CssValueToken& t : *tokens) {
    // Functions other than local() and url(), such as format(), are passed over. One without a
    // usable name does not end the search, so a later function of the same item can still supply
    // it.
    if (t.kind != CssValueTokenKind::Function) continue;
    std::optional<std::string> name;
    if (ascii_eq_ignore_case(t.text, "local"))
      name = font_face_source_name(t.arguments);
    else if (ascii_eq_ignore_case(t.text, "url"))
      name = url_file_stem(t.arguments);
    if (name) return name;
  }
  return std::nullopt;
}

// Skips words that do not read and leaves i just past the one it took, so that the next call goes
// on from there. Without that step read_range would find the same word twice.
std::optional<uint16_t> next_font_weight(const std::vector<std::string_view>& ws, size_t& i) {
  for (; i < ws.size(); ++i) {
    std::string_view w = ws[i];
    if (ascii_eq_ignore_case(w, "bold")) return ++i, uint16_t(700);
    if (ascii_eq_ignore_case(w, "normal")) return ++i, uint16_t(400);
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    if (w.empty()) continue;
    uint32_t v = 0;
    bool ok = true;
    for (char c : w) {
      // The limit is tested after each digit, so v is at most 65535 before the next multiplication
      // and cannot wrap. As a result 70000 is skipped as unreadable, while 1500 passes and is
      // clamped to 1000.
      if (!is_ascii_digit((unsigned char)c) || (v = v * 10 + uint32_t(c - '0')) > UINT16_MAX) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    ++i;
    return uint16_t(std::clamp<uint32_t>(v, 1, 1000));
  }
  return std::nullopt;
}

// Collects up to two values and stores them in ascending order, so "900 100" gives 100 to 900. A
// single value fills both ends. With none, lo and hi keep what the caller had.
template <class Read>
void read_range(std::string_view value, Read read, uint16_t& lo, uint16_t& hi) {
  std::vector<uint16_t> found;
  std::vector<std::string_view> ws = core::split_unicode_words(value);
  size_t i = 0;
  while (found.size() < 2)
    if (std::optional<uint16_t> v = read(ws, i))
      found.push_back(*v);
    else
      break;
  if (found.empty()) return;
  if (found.size() == 1) found.push_back(found[0]);
  lo = std::min(found[0], found[1]);
  hi = std::max(found[0], found[1]);
}

std::optional<I32F32> size_adjust_factor(std::string_view value) {
  if (value.empty() || value.back() != '%') return std::nullopt;
  std::optional<float> n = decimal_to_f32(trim_unicode_whitespace(value.substr(0, value.size() - 1)));
  if (!n) return std::nullopt;
  const float f = *n / 100.0f;
  if (!std::isfinite(f) || f < 0) return std::nullopt;
  // Converts to 32 fractional bits: "50%" becomes 0.5 and then the raw value 2147483648.
  const double scaled = std::nearbyint(double(f) * 0x1p32);
  // Converting a double of 2^63 or more to int64_t is undefined, so it saturates first.
  if (scaled >= 0x1p63) return I32F32{INT64_MAX};
  return I32F32{int64_t(scaled)};
}

// Reads one to six hex digits, which fit in 24 bits. A nonzero question_as is the digit that
// stands in for each '?'.
std::optional<uint32_t> hex_value(std::string_view t, char question_as) {
  if (t.empty() || t.size() > 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    int d = c == '?' && question_as ? core::hex_digit_value((unsigned char)question_as) : core::hex_digit_value((unsigned char)c);
    if (d < 0) return std::nullopt;
    v = v * 16 + uint32_t(d);
  }
  return v;
}

std::shared_ptr<const UnicodeRangeList> unicode_ranges(std::string_view value) {
  auto ranges = std::make_shared<UnicodeRangeList>();
  size_t start = 0;
  // The bound includes the size so that an empty value or a trailing comma still yields its last,
  // empty piece. That piece is skipped, and start then passes the end.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = trim_unicode_whitespace(value.substr(start, comma - start));
    start = comma + 1;
    if (piece.size() < 2 || (piece[0] | 0x20) != 'u' || piece[1] != '+') continue;
    std::string_view t = trim_unicode_whitespace(piece.substr(2));
    std::optional<uint32_t> first, last;
    if (t.find('?') != std::string_view::npos) {
      first = hex_value(t, '0');
      last = hex_value(t, 'F');
    } else if (size_t dash = t.find('-'); dash != std::string_view::npos) {
      first = hex_value(t.substr(0, dash), 0);
      last = hex_value(t.substr(dash + 1), 0);
      if (!first || !last) return nullptr;  // a malformed range drops the whole descriptor
    } else {
      first = last = hex_value(t, 0);
    }
    // Requiring the start to lie within Unicode keeps first <= last true after the end is clamped
    // below.
    if (!first || !last || *first > 0x10FFFF || *first > *last) continue;
    ranges->emplace_back(*first, std::min<uint32_t>(*last, 0x10FFFF));
  }
  if (ranges->empty()) return nullptr;
  return ranges;
}

}  // namespace

// Prefers the token reading, where escapes and quotes are the tokenizer's work. Text that fails to
// tokenize or mixes token kinds, as an unquoted path can, falls through to the raw form.
std::optional<std::string> font_face_source_name(std::string_view argument) {
  if (std::optional<std::vector<CssValueToken>> tokens = tokenize_css_value(argument)) {
    if (tokens->size() == 1 &&
        ((*tokens)[0].kind == CssValueTokenKind::Ident || (*tokens)[0].kind == CssValueTokenKind::String))
      return (*tokens)[0].text;
    bool all_idents = !tokens->empty();
    std::string joined;
    for (const CssValueToken& t : *tokens) {
      if (t.kind != CssValueTokenKind::Ident) {
        all_idents = false;
        break;
      }
      if (!joined.empty()) joined.push_back(' ');
      joined += t.text;
    }
    if (all_idents && !joined.empty()) return joined;
  }
  std::string_view raw = trim_unicode_whitespace(argument);
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  while (!raw.empty() && raw.front() == '\'') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '\'') raw.remove_suffix(1);
  raw = trim_unicode_whitespace(raw);
  if (raw.empty()) return std::nullopt;
  return std::string(raw);
}

std::optional<std::pair<std::string, FontFaceAlias>> compile_font_face(std::span<const Declaration> declarations) {
  std::optional<std::string_view> family_value = descriptor(declarations, "font-family");
  if (!family_value) return std::nullopt;
  std::optional<std::string> family = family_name(*family_value);
  if (!family || family->empty()) return std::nullopt;
  std::string key = font_family_key(*family);
  if (key.empty()) return std::nullopt;

  std::optional<std::string_view> src = descriptor(declarations, "src");
  if (!src) return std::nullopt;
  FontFaceAlias alias;
  std::unordered_set<std::string> seen;  // folded names: a long src list stays linear
  // Returns true throughout, because an item without a name, or with one already seen, must not
  // stop the walk over the rest.
  auto add_item = [&](std::string_view item) {
    std::optional<std::string> name = item_source(item);
    if (!name) return true;
    std::string_view n = trim_unicode_whitespace(*name);
    if (n.empty() || !seen.insert(ascii_lowercase(n)).second) return true;
    alias.sources.push_back(std::make_shared<const std::string>(n));
    return true;
  };
  // When the list cannot be split, the whole value is tried as one item. The set of seen names
  // prevents a repeat if some pieces were visited before the failure.
  if (!for_each_css_list_piece(*src, ',', add_item).ok()) add_item(*src);
  if (alias.sources.empty()) return std::nullopt;

  if (std::optional<std::string_view> v = descriptor(declarations, "font-weight"))
    read_range(*v, next_font_weight, alias.weight_min, alias.weight_max);
  if (std::optional<std::string_view> v = descriptor(declarations, "font-stretch"))
    read_range(
        *v,
        [](const std::vector<std::string_view>& ws, size_t& i) -> std::optional<uint16_t> {
          // Follows the contract of next_font_weight: words that are no stretch keyword are
          // skipped, and i ends just past the one taken.
          for (; i < ws.size(); ++i)
            if (std::optional<uint16_t> s = parse_font_stretch_keyword(ws[i])) return ++i, *s;
          return std::nullopt;
        },
        alias.stretch_min, alias.stretch_max);
  if (std::optional<std::string_view> v = descriptor(declarations, "font-style")) {
    // The first word decides, so the angle in "oblique 10deg" is ignored.
    std::vector<std::string_view> ws = core::split_unicode_words(*v);
    if (!ws.empty() && ascii_eq_ignore_case(ws[0], "italic")) alias.style = FontFaceStyle::Italic;
    if (!ws.empty() && ascii_eq_ignore_case(ws[0], "oblique")) alias.style = FontFaceStyle::Oblique;
  }
  if (std::optional<std::string_view> v = descriptor(declarations, "size-adjust"))
    if (std::optional<I32F32> f = size_adjust_factor(*v)) alias.size_adjust = *f;
  if (std::optional<std::string_view> v = descriptor(declarations, "unicode-range"))
    alias.unicode_ranges = unicode_ranges(*v);
  return std::pair{std::move(key), std::move(alias)};
}

}  // namespace miraloten::css
