#include "css/properties/declaration_block.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "css/properties/property_dispatch.h"
#include "css/syntax/text.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

namespace {

bool is_ident_byte(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

// A cheap superset of "holds a viewport unit": every one of the sixteen
// units holds "v" followed by "w", "h" or "m" (any letter case).
// True when some byte of the word folds to 'v' (lower case).
inline bool word_has_v(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t x = (w | kOnes * 0x20) ^ (kOnes * 'v');
  return ((x - kOnes) & ~x & kHigh) != 0;
}

inline uint64_t load_word(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// Eight bytes at a time (a short text in two overlapping loads): most
// values hold no "v" at all. Inline, so that they pass without a call.
[[gnu::always_inline]] inline bool may_hold_v(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    if (word_has_v(load_word(p + n - 8, 8))) return true;
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word_has_v(load_word(p + i, 8))) return true;
    return false;
  }
  if (n >= 4) return word_has_v(load_word(p, 4) | load_word(p + n - 4, 4) << 32);
  return n >= 2 && word_has_v(load_word(p, 2) | load_word(p + n - 2, 2) << 16);
}

// The values that do hold a "v" are read byte by byte.
bool viewport_unit_bytes(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if ((p[i] | 0x20) != 'v') continue;
    const char c = char(p[i + 1] | 0x20);
    if (c == 'w' || c == 'h' || c == 'm') return true;
  }
  return false;
}

[[gnu::always_inline]] inline bool may_hold_viewport_unit(std::string_view s) {
  return may_hold_v(s) && viewport_unit_bytes(s);
}

enum class ViewportBase { None, Width, Height, Min, Max };

ViewportBase viewport_unit(std::string_view unit) {
  if (unit.size() > 5) return ViewportBase::None;
  char buf[5];
  for (size_t i = 0; i < unit.size(); ++i) buf[i] = ascii_lower(unit[i]);
  std::string_view u(buf, unit.size());
  if (u.size() >= 3 && (u[0] == 's' || u[0] == 'l' || u[0] == 'd')) u.remove_prefix(1);
  if (is_text(u, "vw")) return ViewportBase::Width;
  if (is_text(u, "vh")) return ViewportBase::Height;
  if (is_text(u, "vmin")) return ViewportBase::Min;
  if (is_text(u, "vmax")) return ViewportBase::Max;
  return ViewportBase::None;
}

// End of the number that starts at `i` (digits, optional "." and digits,
// optional exponent with at least one digit).
size_t number_end(std::string_view s, size_t i) {
  auto digits = [&](size_t p) {
    while (p < s.size() && is_ascii_digit((unsigned char)s[p])) ++p;
    return p;
  };
  i = digits(i);
  if (i < s.size() && s[i] == '.') i = digits(i + 1);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t p = i + 1;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p < s.size() && is_ascii_digit((unsigned char)s[p])) i = digits(p);
  }
  return i;
}

bool starts_number(std::string_view s, size_t i) {
  return i < s.size() && (is_ascii_digit((unsigned char)s[i]) ||
                          (s[i] == '.' && i + 1 < s.size() && is_ascii_digit((unsigned char)s[i + 1])));
}

float pt_to_f32(Pt v) { return float(double(v.raw()) / 4294967296.0); }

// Writes the digits of n (at least `width` of them, zeros in front) ending at `end`; returns their start.
char* write_digits_backwards(char* end, uint64_t n, int width) {
  do {
    *--end = char('0' + n % 10);
    n /= 10;
    --width;
  } while (n != 0 || width > 0);
  return end;
}

// The end of an unquoted url( ... ) that starts at i, or 0 when none does.
size_t unquoted_url_end(std::string_view s, size_t i) {
  if (i > 0 && is_ident_byte((unsigned char)s[i - 1])) return 0;
  if (s.size() - i < 4 || !ascii_eq_ignore_case(s.substr(i, 4), "url(")) return 0;
  size_t p = i + 4;
  while (p < s.size() && is_css_space((unsigned char)s[p])) ++p;
  if (p < s.size() && (s[p] == '"' || s[p] == '\'')) return 0;
  const size_t close = s.find(')', p);
  return close == std::string_view::npos ? s.size() : close + 1;
}

}  // namespace

namespace {

// The rewrite itself, for a text that passed the pre-check; kept out of line
// so that the check alone runs for the values without viewport units.
[[gnu::noinline]] bool rewrite_viewport_units_in(std::string_view s, Pt viewport_width, Pt viewport_height,
                                                 std::string& out) {
  const float w = pt_to_f32(viewport_width), h = pt_to_f32(viewport_height);
  // The text is walked as before but copied in runs: only the bytes up to a
  // rewritten number and the number's new text are appended.
  std::string result;
  size_t copied = 0;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      size_t p = i + 1;
      while (p < s.size() && s[p] != c) p += s[p] == '\\' ? 2 : 1;
      i = std::min(p + 1, s.size());
      continue;
    }
    if ((c | 0x20) == 'u') {
      if (size_t end = unquoted_url_end(s, i)) {
        i = end;
        continue;
      }
    }
    const bool free_start = i == 0 || !is_ident_byte((unsigned char)s[i - 1]);
    const bool sign = free_start && (c == '-' || c == '+') && starts_number(s, i + 1);
    if (sign || (free_start && starts_number(s, i))) {
      const size_t number = i + (sign ? 1 : 0);
      const size_t end = number_end(s, number);
      size_t unit_end = end;
      while (unit_end < s.size() && is_ascii_alpha((unsigned char)s[unit_end])) ++unit_end;
      const ViewportBase base = viewport_unit(s.substr(end, unit_end - end));
      std::optional<float> n;
      if (base != ViewportBase::None) n = decimal_to_f32(s.substr(number, end - number));
      if (n && std::isfinite(*n)) {
        const float b = base == ViewportBase::Width    ? w
                        : base == ViewportBase::Height ? h
                        : base == ViewportBase::Min    ? std::min(w, h)
                                                       : std::max(w, h);
        const float v = b * *n / 100.0f;
        char buf[64];
        const size_t written = write_fixed6(v, buf);
        if (written > 0) {
          result.append(s, copied, number - copied);
          result.append(buf, written);
          result.append("pt");
          i = copied = unit_end;
          continue;
        }
      }
      ++i;
      continue;
    }
    i += utf8_char_len(s, i);
  }
  if (copied == 0) return false;
  result.append(s, copied, std::string_view::npos);
  out = std::move(result);
  return true;
}

}  // namespace

size_t write_fixed6(float v, char* out) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  // Exponents of 2^31 and more, infinities and NaN: the library writes them.
  if (exponent >= 127 + 31) {
    auto [ptr, ec] = std::to_chars(out, out + 64, v, std::chars_format::fixed, 6);
    return ec == std::errc() ? size_t(ptr - out) : 0;
  }
  // |v| = m x 2^e exactly; |v| x 10^6 rounded half to even on that exact
  // value, as the library rounds.
  const uint64_t m = exponent == 0 ? (bits & 0x7FFFFF) : ((bits & 0x7FFFFF) | 0x800000);
  const int e = exponent == 0 ? -149 : int(exponent) - 150;
  uint64_t scaled;
  if (e >= 0) {
    scaled = (m << e) * 1'000'000;
  } else if (-e > 50) {
    scaled = 0;  // below 2^-26: under half a millionth
  } else {
    const uint64_t x = m * 1'000'000;
    const int shift = -e;
    scaled = x >> shift;
    const uint64_t rest = x & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (scaled & 1))) ++scaled;
  }
  char digits[32];
  char* const end = digits + sizeof digits;
  char* start = write_digits_backwards(end, scaled % 1'000'000, 6);
  *--start = '.';
  start = write_digits_backwards(start, scaled / 1'000'000, 1);
  if (bits >> 31) *--start = '-';
  const size_t length = size_t(end - start);
  std::memcpy(out, start, length);
  return length;
}

bool rewrite_viewport_text(std::string_view s, Pt viewport_width, Pt viewport_height, std::string& out) {
  return may_hold_viewport_unit(s) && rewrite_viewport_units_in(s, viewport_width, viewport_height, out);
}

namespace {

// The declaration of a value that holds a "v", rewritten or not; out of
// line, so that the other values build no text.
[[gnu::noinline]] void dispatch_after_rewrite(const Declaration& declaration, SpecifiedValues& record,
                                              Pt viewport_width, Pt viewport_height) {
  std::string rewritten;
  if (viewport_unit_bytes(declaration.value) &&
      rewrite_viewport_units_in(declaration.value, viewport_width, viewport_height, rewritten))
    (void)dispatch_property_declaration(declaration.name, rewritten, record);
  else
    (void)dispatch_property_declaration(declaration.name, declaration.value, record);
}

// The word test inline, and the dispatcher called from here: for a block,
// the loop's registers serve every declaration, with no frame of its own.
[[gnu::always_inline]] inline void dispatch_one(const Declaration& declaration, SpecifiedValues& record,
                                                Pt viewport_width, Pt viewport_height) {
  if (may_hold_v(declaration.value)) [[unlikely]]
    dispatch_after_rewrite(declaration, record, viewport_width, viewport_height);
  else
    (void)dispatch_property_declaration(declaration.name, declaration.value, record);
}

}  // namespace

void rewrite_viewport_units(const Declaration& declaration, SpecifiedValues& record, Pt viewport_width,
                            Pt viewport_height) {
  dispatch_one(declaration, record, viewport_width, viewport_height);
}

CompiledDeclarationBlock compile_declaration_block(std::span<const Declaration> declarations, Pt viewport_width,
                                                   Pt viewport_height) {
  CompiledDeclarationBlock block;
  for (const Declaration& d : declarations)
    if (!d.important) dispatch_one(d, block.normal, viewport_width, viewport_height);
  for (const Declaration& d : declarations)
    if (d.important) dispatch_one(d, block.important, viewport_width, viewport_height);
  return block;
}

}  // namespace miraloten::css
