// The two length parsers and the border-spacing list reader.
#include "css/values/lengths.h"

#include <atomic>
#include <cmath>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/calc.h"
#include "css/values/calc_detail.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

namespace {

// What a plain text reads as: which variant and its payload, or that the
// text is no length, or that it is not of the plain form.
struct PlainLength {
  enum Kind : uint8_t { NotPlain, Invalid, Absolute, Percent, Em, Rem } kind = NotPlain;
  float number = 0;
  Pt points;
};

// calc_detail::unit_key of a unit of one to three bytes, from two loads.
inline uint32_t unit_key_of_short(std::string_view u) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(u.data());
  const size_t n = u.size();
  const uint32_t first_two = n >= 2 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]);
  const uint32_t k = n == 3 ? first_two | uint32_t(p[2]) << 16 : first_two;
  return k | (0x202020u >> (8 * (3 - n)));
}

// The value of a trimmed text of the plain form [+-]number[unit], where the
// unit is absent, "%", or one of px pt pc in cm mm q em rem. It repeats the
// calc road step for step (the same number reading, the term's scale
// factor, the sign as a product by -1, then the conversion of a single-term
// sum), so the result is the very same; the road itself costs a sum of 13
// coefficients and several copies of it. NotPlain for any other text, which
// then takes the calc road.
PlainLength plain_length(std::string_view text, bool bare_number_is_px) {
  PlainLength out;
  size_t i = 0;
  const bool negate = text[0] == '-';
  if (negate || text[0] == '+') i = 1;
  if (i >= text.size() || !(calc_detail::is_digit(text[i]) || text[i] == '.')) return out;
  const std::string_view rest = text.substr(i);
  float n;
  size_t number_length;
  if (!read_short_decimal(rest, n, number_length)) {
    const NumberScan scan = scan_css_number(rest);
    if (!scan.found) return out;
    n = scanned_decimal_to_f32(rest.substr(0, scan.length));
    number_length = scan.length;
  }
  if (!std::isfinite(n)) return out;
  const std::string_view unit = rest.substr(number_length);
  float x;
  if (unit.empty()) {
    const float v = negate ? n * -1.0f : n;
    if (bare_number_is_px) {
      out.kind = PlainLength::Absolute, out.points = Pt::from_f32(v * 0.75f);
    } else if (calc_is_tiny(v)) {
      out.kind = PlainLength::Absolute, out.points = Pt::ZERO;
    } else {
      out.kind = PlainLength::Invalid;
    }
    return out;
  }
  PlainLength::Kind kind;
  if (unit.size() == 1 && unit[0] == '%') {
    kind = PlainLength::Percent, x = n / 100.0f;
  } else {
    if (unit.size() > 3) return out;
    // No letter test first: a byte that folds (| 0x20) to a letter of a
    // unit is that letter in one case or the other, so only units match.
    switch (unit_key_of_short(unit)) {
      case calc_detail::unit_key("px"): kind = PlainLength::Absolute, x = n * 0.75f; break;
      case calc_detail::unit_key("pt"): kind = PlainLength::Absolute, x = n; break;
      case calc_detail::unit_key("pc"): kind = PlainLength::Absolute, x = n * 12.0f; break;
      case calc_detail::unit_key("in"): kind = PlainLength::Absolute, x = n * 72.0f; break;
      case calc_detail::unit_key("cm"): kind = PlainLength::Absolute, x = n * 28.346457f; break;
      case calc_detail::unit_key("mm"): kind = PlainLength::Absolute, x = n * 2.8346457f; break;
      case calc_detail::unit_key("q"): kind = PlainLength::Absolute, x = n * 0.70866144f; break;
      case calc_detail::unit_key("em"): kind = PlainLength::Em, x = n; break;
      case calc_detail::unit_key("rem"): kind = PlainLength::Rem, x = n; break;
      default: return out;
    }
  }
  if (negate) x = x * -1.0f;
  out.kind = kind;
  if (kind == PlainLength::Absolute) {
    // The calc road's zero test on the points needs no step here: a point
    // value made from milli-points is 0 or at least 0.001 in size.
    out.points = x == 0.0f ? Pt::ZERO : Pt::from_f32(x);
  } else {
    out.number = calc_is_zero(x) ? 0.0f : x;
  }
  return out;
}

// One term of a sum: an unsigned number and its unit, valued as the calc
// road values it (the same number reader, the same scale factors).
struct SumTerm {
  LengthCoefficient coefficient;
  SumKind kind;
  float value;
  size_t length;
};

// A term of the plain form at the start of the text: a number with "%" or
// one of px pt pc in cm mm q em rem. False for any other start.
bool plain_sum_term(std::string_view text, SumTerm& out) {
  if (text.empty() || !(calc_detail::is_digit(text[0]) || text[0] == '.')) return false;
  float n;
  size_t length;
  if (!read_short_decimal(text, n, length)) return false;
  size_t end = length;
  while (end < text.size() && calc_detail::is_letter(text[end])) ++end;
  const std::string_view unit = text.substr(length, end - length);
  if (end < text.size() && text[end] == '%') {
    if (!unit.empty()) return false;
    out = {kCoefPercent, SumKind::Percent, n / 100.0f, end + 1};
    return true;
  }
  if (unit.empty() || unit.size() > 3) return false;
  out.length = end;
  switch (calc_detail::unit_key(unit)) {
    case calc_detail::unit_key("px"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 0.75f; return true;
    case calc_detail::unit_key("pt"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n; return true;
    case calc_detail::unit_key("pc"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 12.0f; return true;
    case calc_detail::unit_key("in"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 72.0f; return true;
    case calc_detail::unit_key("cm"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 28.346457f; return true;
    case calc_detail::unit_key("mm"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 2.8346457f; return true;
    case calc_detail::unit_key("q"): out.coefficient = kCoefAbs, out.kind = SumKind::Absolute, out.value = n * 0.70866144f; return true;
    case calc_detail::unit_key("em"): out.coefficient = kCoefEm, out.kind = SumKind::Em, out.value = n; return true;
    case calc_detail::unit_key("rem"): out.coefficient = kCoefRem, out.kind = SumKind::Rem, out.value = n; return true;
    default: return false;
  }
}

// "calc(A + B)" or "calc(A - B)" with two plain terms and spaces (U+0020)
// around the sign, the commonest calc() of a stylesheet: the sum is built
// as the calc road builds it (the second term times -1 for "-", then added
// coefficient by coefficient) and converted by the same step. False for any
// other text, which then takes the road.
bool plain_calc_sum(std::string_view text, std::optional<LengthValue>& out) {
  if (text.size() < 13 || text.substr(0, 5) != "calc(" || text.back() != ')') return false;
  const std::string_view inner = text.substr(5, text.size() - 6);
  SumTerm a, b;
  if (!plain_sum_term(inner, a)) return false;
  size_t i = a.length;
  const size_t before = i;
  while (i < inner.size() && inner[i] == ' ') ++i;
  if (i == before || i == inner.size() || (inner[i] != '+' && inner[i] != '-')) return false;
  const bool minus = inner[i] == '-';
  const size_t after = ++i;
  while (i < inner.size() && inner[i] == ' ') ++i;
  if (i == after || !plain_sum_term(inner.substr(i), b) || i + b.length != inner.size()) return false;
  LengthSum sum, right;
  sum.c[a.coefficient] = a.value;
  right.c[b.coefficient] = b.value;
  if (minus)
    for (float& x : right.c) x = x * -1.0f;
  for (size_t k = 0; k < kLengthCoefficientCount; ++k) sum.c[k] = sum.c[k] + right.c[k];
  sum.kind = a.kind == b.kind ? a.kind : SumKind::Mixed;
  out = calc_sum_to_absolute_length(sum);
  return true;
}

// True for a keyword such as "auto" or "min-content": a run of letters and
// "-" that starts with a letter and names none of the calc() constants. The
// calc road reads such a text as one identifier that is neither a function
// nor a constant, so it is no length.
bool is_plain_keyword(std::string_view text) {
  if (!calc_detail::is_letter(text[0])) return false;
  for (char c : text)
    if (!calc_detail::is_letter(c) && c != '-') return false;
  return !ascii_eq_ignore_case(text, "e") && !ascii_eq_ignore_case(text, "pi") &&
         !ascii_eq_ignore_case(text, "infinity");
}

// True for a text that starts with a function calc() does not know
// ("rgba(", "var(", "url("): the calc road reads its name, finds no such
// function and fails, so it is no length.
bool is_other_function(std::string_view text) {
  if (!calc_detail::is_letter(text[0])) return false;
  CalcParser p{text, 0, true};
  char name[16];
  const size_t length = calc_detail::read_identifier(p, name, sizeof name);
  if (length > sizeof name) return false;  // the calc road fails on it too, by its own test
  calc_detail::skip_space(p);
  return calc_detail::next_is(p, '(') && !calc_detail::is_calc_function_name(std::string_view(name, length));
}

// The texts that are not of the plain form; kept out of line so that the
// plain ones take no stack frame for the sums.
[[gnu::noinline]] std::optional<LengthValue> parse_length_not_plain(std::string_view text, bool bare_number_is_px) {
  if (text[0] == 'c') {
    std::optional<LengthValue> sum;
    if (plain_calc_sum(text, sum)) return sum;
  }
  if (is_plain_keyword(text) || is_other_function(text)) return std::nullopt;
  return length_detail::parse_length_by_calc(text, bare_number_is_px);
}

std::optional<LengthValue> parse_length(std::string_view text, bool bare_number_is_px) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // Each value is built in the returned object.
  const PlainLength plain = plain_length(text, bare_number_is_px);
  switch (plain.kind) {
    case PlainLength::NotPlain: break;
    case PlainLength::Invalid: return std::nullopt;
    case PlainLength::Absolute: return LengthValue::absolute(plain.points);
    case PlainLength::Percent: return LengthValue::percent(plain.number);
    case PlainLength::Em: return LengthValue::em(plain.number);
    case PlainLength::Rem: return LengthValue::rem(plain.number);
  }
  return parse_length_not_plain(text, bare_number_is_px);
}

}  // namespace

float percent_part(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Percent: return v.number();
    case LengthKind::Calc: return v.calc_length().percent;
    case LengthKind::FontRelative: return v.font_relative_length().base.percent;
    case LengthKind::Clamped: return v.clamped_length().value.percent;
    default: return 0.0f;
  }
}

namespace length_detail {

struct RareLength {
  std::atomic<uint32_t> refs{1};
  union {
    ClampedLength clamped;
    FontRelativeLength font_relative;
  };
  explicit RareLength(const ClampedLength& c) : clamped(c) {}
  explicit RareLength(const FontRelativeLength& f) : font_relative(f) {}
};

RareLength* make_rare(const ClampedLength& c) { return new RareLength(c); }
RareLength* make_rare(const FontRelativeLength& f) { return new RareLength(f); }
void retain_rare(RareLength* rare) noexcept { rare->refs.fetch_add(1, std::memory_order_relaxed); }
void release_rare(RareLength* rare) noexcept {
  if (rare->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rare;
}
ClampedLength rare_clamped(const RareLength* rare) { return rare->clamped; }
FontRelativeLength rare_font_relative(const RareLength* rare) { return rare->font_relative; }
bool rare_equal(LengthKind kind, const RareLength* a, const RareLength* b) {
  return kind == LengthKind::Clamped ? a->clamped == b->clamped : a->font_relative == b->font_relative;
}

std::optional<LengthValue> parse_length_by_calc(std::string_view text, bool bare_number_is_px) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  CalcParser p{text, 0, true};
  auto value = parse_calc_sum(p);
  if (!value) return std::nullopt;
  calc_detail::skip_space(p);
  if (p.position != text.size()) return std::nullopt;
  CalcValue& v = *value;
  calc_detail::normalise_in_place(v);
  switch (v.index()) {
    case 0: {
      const float n = std::get<float>(v);
      if (bare_number_is_px) return LengthValue::absolute(Pt::from_f32(n * 0.75f));
      if (calc_is_tiny(n)) return LengthValue::absolute(Pt::ZERO);
      return std::nullopt;
    }
    case 1:
      return calc_sum_to_absolute_length(std::get<LengthSum>(v));
    case 2:
      return calc_sum_to_fixed_length(std::get<ClampedSum>(v));
    default:
      return std::nullopt;
  }
}

}  // namespace length_detail

std::optional<LengthValue> parse_length_px_default(std::string_view text) { return parse_length(text, true); }

std::optional<LengthValue> parse_length_strict(std::string_view text) { return parse_length(text, false); }

std::vector<LengthValue> parse_border_spacing(std::string_view text) {
  std::vector<LengthValue> out;
  size_t i = 0;
  while (i < text.size()) {
    while (size_t n = white_space_length_at(text, i)) i += n;
    const size_t start = i;
    while (i < text.size() && !white_space_length_at(text, i)) i += utf8_char_len(text, i);
    if (i > start)
      if (auto v = parse_length_px_default(text.substr(start, i - start))) out.push_back(*v);
  }
  return out;
}

}  // namespace miraloten::css
