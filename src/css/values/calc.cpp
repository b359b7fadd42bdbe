// The calc() grammar (sums, products, terms, numbers with their units) and
// the conversions of its values into lengths.
#include "css/values/calc.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/calc_detail.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

using namespace calc_detail;

namespace {

// None is neutral and Mixed sticks once two different kinds meet. The kind matters when the
// coefficients cancel: 1em - 1em still has kind Em, so calc_sum_to_absolute_length can answer 0em.
SumKind combine_kinds(SumKind left, SumKind right) {
  if (left == SumKind::None) return right;
  if (right == SumKind::None || right == left) return left;
  return SumKind::Mixed;
}

// True when the coefficients from `first` on are all exactly zero (either
// sign): a quick test before the "is zero" tests.
bool exactly_zero_from(const LengthSum& s, size_t first) {
  // OR-ing the raw bits avoids a float comparison per slot; the mask at the end drops the sign
  // bit, so -0.0 counts as zero too.
  uint32_t bits = 0;
  for (size_t k = first; k < kLengthCoefficientCount; ++k) {
    uint32_t b;
    std::memcpy(&b, &s.c[k], sizeof b);
    bits |= b;
  }
  return (bits & 0x7FFFFFFFu) == 0;
}

bool relative_part_is_zero(const LengthSum& s) {
  if (exactly_zero_from(s, kCoefPercent)) return true;
  for (size_t k = kCoefPercent; k < kLengthCoefficientCount; ++k)
    if (!calc_is_zero(s.c[k])) return false;
  return true;
}

// A ClampedSum moved by an absolute LengthSum; invalid when the sum has a
// relative part.
std::optional<CalcValue> shift_clamped(ClampedSum clamped, const LengthSum& by) {
  // Moving a clamped value by s equals moving the sum and both bounds by s: bounds 10 and 20
  // shifted by 5 become 15 and 25. The bounds have no slot for percentages or other relative
  // units, hence the refusal. Their font unit counts stay as they are.
  if (!relative_part_is_zero(by)) return std::nullopt;
  const float s = by.c[kCoefAbs];
  if (clamped.min) *clamped.min = *clamped.min + s;
  if (clamped.max) *clamped.max = *clamped.max + s;
  clamped.sum.c[kCoefAbs] = clamped.sum.c[kCoefAbs] + s;
  return clamped;
}

// a += b, both normalised; false when the sum is invalid.
bool add_into(CalcValue& a, const CalcValue& b) {
  // A plain number adds only to another number, except that a zero may join a length of either
  // form and leaves it unchanged. Infinity is not caught in the number and length branches; the
  // caller tests just for NaN.
  if (float* x = std::get_if<float>(&a)) {
    if (const float* y = std::get_if<float>(&b)) {
      *x = *x + *y;
      return true;
    }
    if (std::holds_alternative<TypedNumber>(b) || !calc_is_zero(*x)) return false;
    a = b;
    return true;
  }
  if (LengthSum* x = std::get_if<LengthSum>(&a)) {
    if (const float* y = std::get_if<float>(&b)) return calc_is_zero(*y);
    if (const LengthSum* y = std::get_if<LengthSum>(&b)) {
      for (size_t k = 0; k < kLengthCoefficientCount; ++k) x->c[k] = x->c[k] + y->c[k];
      x->kind = combine_kinds(x->kind, y->kind);
      return true;
    }
    if (const ClampedSum* y = std::get_if<ClampedSum>(&b)) {
      // Addition commutes, so the clamped operand on the right is shifted by the plain sum on the
      // left. Two clamped operands have no such form and are refused further down.
      auto shifted = shift_clamped(*y, *x);
      if (!shifted) return false;
      a = *shifted;
      return true;
    }
    return false;
  }
  if (ClampedSum* x = std::get_if<ClampedSum>(&a)) {
    if (const float* y = std::get_if<float>(&b)) return calc_is_zero(*y);
    if (const LengthSum* y = std::get_if<LengthSum>(&b)) {
      auto shifted = shift_clamped(*x, *y);
      if (!shifted) return false;
      a = *shifted;
      return true;
    }
    return false;
  }
  TypedNumber& x = std::get<TypedNumber>(a);
  const TypedNumber* y = std::get_if<TypedNumber>(&b);
  if (!y || !x.same_type(*y)) return false;
  x.value = x.value + y->value;
  return std::isfinite(x.value);
}

// The typed product or quotient of two values of single units.
std::optional<CalcValue> typed_product(const CalcValue& a, const CalcValue& b, bool divide) {
  auto x = calc_value_to_typed_number(a);
  auto y = calc_value_to_typed_number(b);
  // A clamped value, or a sum with several nonzero units, has no single unit and ends here.
  if (!x || !y) return std::nullopt;
  if (divide && calc_is_tiny(y->value)) return std::nullopt;
  TypedNumber r;
  r.value = divide ? x->value / y->value : x->value * y->value;
  if (!std::isfinite(r.value)) return std::nullopt;
  // Units multiply by adding exponents and divide by subtracting them. 100px / 50px is 75 over
  // 37.5 points with exponents 1 - 1 = 0, which calc_sum_to_length returns as the plain number 2.
  for (size_t d = 0; d < kCalcDimensionCount; ++d) {
    int e = divide ? int(x->exponents[d]) - int(y->exponents[d]) : int(x->exponents[d]) + int(y->exponents[d]);
    // The exponents are stored as int8_t, so a result outside that range is refused before the
    // cast.
    if (e < -128 || e > 127) return std::nullopt;
    r.exponents[d] = int8_t(e);
  }
  return calc_sum_to_length(r);
}

bool is_sum(const CalcValue& v) { return std::holds_alternative<LengthSum>(v) || std::holds_alternative<ClampedSum>(v); }

// a *= b or a /= b, both normalised; false when the result is invalid.
bool multiply_into(CalcValue& a, const CalcValue& b, bool divide) {
  float* x = std::get_if<float>(&a);
  const float* y = std::get_if<float>(&b);
  if (!divide) {
    if (x && y) {
      *x = *x * *y;
      return std::isfinite(*x);
    }
    if (x && is_sum(b)) {
      // x points into a, so the factor must be copied out before a is overwritten.
      const float f = *x;
      a = b;
      scale_in_place(a, f);
      return true;
    }
    if (y && is_sum(a)) {
      scale_in_place(a, *y);
      return true;
    }
  } else if (y && !calc_is_tiny(*y)) {
    if (x) {
      *x = *x / *y;
      return std::isfinite(*x);
    }
    if (is_sum(a)) {
      scale_in_place(a, 1.0f / *y);
      return true;
    }
  }
  // This takes the pairs with a unit on both sides, a typed number with a plain one, and a number
  // divided by a length. A tiny plain divisor also falls through to here, and typed_product
  // refuses it.
  auto r = typed_product(a, b, divide);
  if (!r) return false;
  a = *r;
  return true;
}

// Built in place in the returned object, with no copy through memory. Kept
// out of line: inlined with a constant slot, the zeroing around that slot
// turns into a slow string store.
[[gnu::noinline]] std::optional<CalcValue> length_term(LengthCoefficient k, float value, SumKind kind) {
  std::optional<CalcValue> r(std::in_place, std::in_place_type<LengthSum>);
  LengthSum& s = std::get<LengthSum>(*r);
  s.c[k] = value;
  s.kind = kind;
  return r;
}

std::optional<CalcValue> typed_term(CalcDimension d, float value) {
  std::optional<CalcValue> r;
  // Scaling to the base unit can overflow, as a kHz number near the float limit does when
  // multiplied by 1000; such a term is invalid.
  if (!std::isfinite(value)) return r;
  r.emplace(std::in_place_type<TypedNumber>);
  TypedNumber& t = std::get<TypedNumber>(*r);
  t.value = value;
  t.exponents[size_t(d)] = 1;
  return r;
}

// The term of a number n with its unit (packed by unit_key).
std::optional<CalcValue> unit_term(float n, uint32_t unit) {
  // Each dimension is reduced to one base unit, so later arithmetic never compares units. Absolute
  // lengths are in points (16px gives 12), angles in radians, times in seconds, frequencies in
  // hertz and resolutions in dots per px (192dpi gives 2). Viewport units are kept as fractions,
  // so 50vw holds 0.5.
  switch (unit) {
    case unit_key("px"): return length_term(kCoefAbs, n * 0.75f, SumKind::Absolute);
    case unit_key("pt"): return length_term(kCoefAbs, n, SumKind::Absolute);
    case unit_key("pc"): return length_term(kCoefAbs, n * 12.0f, SumKind::Absolute);
    case unit_key("in"): return length_term(kCoefAbs, n * 72.0f, SumKind::Absolute);
    case unit_key("cm"): return length_term(kCoefAbs, n * 28.346457f, SumKind::Absolute);
    case unit_key("mm"): return length_term(kCoefAbs, n * 2.8346457f, SumKind::Absolute);
    case unit_key("q"): return length_term(kCoefAbs, n * 0.70866144f, SumKind::Absolute);
    case unit_key("em"): return length_term(kCoefEm, n, SumKind::Em);
    case unit_key("rem"): return length_term(kCoefRem, n, SumKind::Rem);
    case unit_key("vw"): return length_term(kCoefVw, n / 100.0f, SumKind::Viewport);
    case unit_key("vh"): return length_term(kCoefVh, n / 100.0f, SumKind::Viewport);
    case unit_key("vmin"): return length_term(kCoefVmin, n / 100.0f, SumKind::Viewport);
    case unit_key("vmax"): return length_term(kCoefVmax, n / 100.0f, SumKind::Viewport);
    case unit_key("ex"): return length_term(kCoefEx, n, SumKind::FontRelative);
    case unit_key("ch"): return length_term(kCoefCh, n, SumKind::FontRelative);
    case unit_key("cap"): return length_term(kCoefCap, n, SumKind::FontRelative);
    case unit_key("lh"): return length_term(kCoefLh, n, SumKind::FontRelative);
    case unit_key("rlh"): return length_term(kCoefRlh, n, SumKind::FontRelative);
    case unit_key("deg"): return typed_term(CalcDimension::Angle, n * 0.017453292f);
    case unit_key("grad"): return typed_term(CalcDimension::Angle, n * 3.1415927f / 200.0f);
    case unit_key("rad"): return typed_term(CalcDimension::Angle, n);
    case unit_key("turn"): return typed_term(CalcDimension::Angle, n * 6.2831855f);
    case unit_key("s"): return typed_term(CalcDimension::Time, n);
    case unit_key("ms"): return typed_term(CalcDimension::Time, n / 1000.0f);
    case unit_key("hz"): return typed_term(CalcDimension::Frequency, n);
    case unit_key("khz"): return typed_term(CalcDimension::Frequency, n * 1000.0f);
    case unit_key("x"):
    case unit_key("dppx"): return typed_term(CalcDimension::Resolution, n);
    case unit_key("dpi"): return typed_term(CalcDimension::Resolution, n / 96.0f);
    case unit_key("dpcm"): return typed_term(CalcDimension::Resolution, n * 2.54f / 96.0f);
    case unit_key("fr"): return typed_term(CalcDimension::Flex, n);
    default: return std::nullopt;
  }
}

// A number at the position (which holds a digit or "."), then its unit.
std::optional<CalcValue> number_term(CalcParser& p) {
  float n;
  size_t length;
  // The short reader is tried first; the full scan runs only for a number it declines. Either way
  // length is the count of bytes to step over.
  if (!read_short_decimal(p.text.substr(p.position), n, length)) {
    NumberScan scan = scan_css_number(p.text.substr(p.position));
    if (!scan.found) return std::nullopt;
    n = scanned_decimal_to_f32(p.text.substr(p.position, scan.length));
    length = scan.length;
  }
  if (!std::isfinite(n)) return std::nullopt;
  p.position += length;
  const size_t unit_start = p.position;
  while (p.position < p.text.size() && is_letter(p.text[p.position])) ++p.position;
  const size_t unit_length = p.position - unit_start;
  if (next_is(p, '%')) {
    ++p.position;
    return length_term(kCoefPercent, n / 100.0f, SumKind::Percent);
  }
  // With no unit the result stays a plain number, so that it can act as a factor.
  if (unit_length == 0) return CalcValue(n);
  // No unit in unit_term has more than four letters, so longer names are refused before they are
  // packed into the 32-bit key.
  if (unit_length > 4) return std::nullopt;
  return unit_term(n, unit_key(p.text.substr(unit_start, unit_length)));
}

// A term after its signs.
std::optional<CalcValue> unsigned_term(CalcParser& p) {
  if (p.position >= p.text.size()) return std::nullopt;
  const char c = p.text[p.position];
  if (c == '(') {
    // Each parenthesis recurses through sum, product and term, so the depth limit bounds the stack
    // that nested input can use.
    if (p.depth >= kMaxCalcNesting) return std::nullopt;
    ++p.depth;
    ++p.position;
    auto v = parse_calc_sum(p);
    if (!v) return std::nullopt;
    skip_space(p);
    if (!next_is(p, ')')) return std::nullopt;
    ++p.position;
    --p.depth;
    return v;
  }
  if (is_digit(c) || c == '.') return number_term(p);
  if (!is_letter(c)) return std::nullopt;
  // Names longer than every function and constant are kept only in part:
  // they match nothing either way.
  char name[16];
  size_t length = read_identifier(p, name, sizeof name);
  // read_identifier returns the full length even when it stored less. This test must come before
  // the view is made, which would otherwise reach past the end of name.
  if (length > sizeof name) return std::nullopt;
  std::string_view id(name, length);
  skip_space(p);
  if (next_is(p, '(')) {
    // eval_css_math takes over just after the opening parenthesis, with the name already in lower
    // case.
    ++p.position;
    return eval_css_math(p, id);
  }
  if (id == "e") return CalcValue(2.7182817f);
  if (id == "pi") return CalcValue(3.1415927f);
  // Infinity is held as the largest finite float, so it passes the finiteness tests; doubling it
  // overflows and multiply_into then rejects the product.
  if (id == "infinity") return CalcValue(std::numeric_limits<float>::max());
  return std::nullopt;
}

}  // namespace

namespace calc_detail {

// Letters are folded to lower case by setting bit 0x20, so "PI" reads as "pi". Bytes beyond cap
// are counted and skipped but not stored, which lets the caller detect a name that did not fit.
size_t read_identifier(CalcParser& p, char* out, size_t cap) {
  const std::string_view t = p.text;
  const size_t start = p.position;
  size_t i = start;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (!is_letter(c) && c != '-') break;
    if (i - start < cap) out[i - start] = char(c | (c == '-' ? 0 : 0x20));
  }
  p.position = i;
  return i - start;
}

void scale_in_place(CalcValue& v, float f) {
  // The case numbers are the positions of the alternatives in CalcValue: number, length sum,
  // clamped sum, then typed number. Reordering the variant means changing them here and in
  // has_nan.
  switch (v.index()) {
    case 0: {
      float& x = std::get<float>(v);
      x = x * f;
      return;
    }
    case 1:
      for (float& x : std::get<LengthSum>(v).c) x = x * f;
      return;
    case 2: {
      ClampedSum& c = std::get<ClampedSum>(v);
      for (float& x : c.sum.c) x = x * f;
      // A negative factor reverses the order, so the bounds change places before they are scaled:
      // 10 to 20 times -1 becomes -20 to -10. The font unit counts belong to their bounds and must
      // move with them.
      if (f < 0) std::swap(c.min, c.max), std::swap(c.min_font, c.max_font);
      if (c.min) *c.min = *c.min * f;
      if (c.max) *c.max = *c.max * f;
      for (FontUnitCounts* u : {&c.min_font, &c.max_font})
        for (float* x : {&u->ex, &u->ch, &u->cap, &u->lh, &u->rlh}) *x = *x * f;
      return;
    }
    default: {
      TypedNumber& t = std::get<TypedNumber>(v);
      t.value = t.value * f;
      return;
    }
  }
}

// NaN can arise from finite input once a coefficient has overflowed, for instance when two
// infinite ones cancel. The sum and product loops call this after every operation so that it
// cannot travel further.
bool has_nan(const CalcValue& v) {
  switch (v.index()) {
    case 0:
      return std::isnan(std::get<float>(v));
    case 1:
      for (float x : std::get<LengthSum>(v).c)
        if (std::isnan(x)) return true;
      return false;
    case 2: {
      const ClampedSum& s = std::get<ClampedSum>(v);
      if ((s.min && std::isnan(*s.min)) || (s.max && std::isnan(*s.max))) return true;
      for (const FontUnitCounts* u : {&s.min_font, &s.max_font})
        for (float x : {u->ex, u->ch, u->cap, u->lh, u->rlh})
          if (std::isnan(x)) return true;
      // The wrapped sum lands in case 1, so the recursion is one level deep.
      return has_nan(CalcValue(s.sum));
    }
    default:
      return std::isnan(std::get<TypedNumber>(v).value);
  }
}

AbsolutePart absolute_part(const CalcValue& value) {
  // A typed number may really be a length, so it is normalised and tried once more. If it is still
  // typed there is no absolute part; the check also keeps this from recursing without end.
  if (std::holds_alternative<TypedNumber>(value)) {
    const CalcValue v = normalise(value);
    return std::holds_alternative<TypedNumber>(v) ? AbsolutePart{} : absolute_part(v);
  }
  if (const float* n = std::get_if<float>(&value)) return {calc_is_zero(*n), 0.0f};
  if (const LengthSum* s = std::get_if<LengthSum>(&value)) {
    if (relative_part_is_zero(*s)) return {true, s->c[kCoefAbs]};
  }
  return {};
}

FontBound font_bound(const CalcValue& value) {
  const CalcValue v = normalise(value);
  if (const float* n = std::get_if<float>(&v)) return {calc_is_zero(*n), 0.0f, {}};
  const LengthSum* s = std::get_if<LengthSum>(&v);
  if (!s) return {};
  // Percentages, em, rem and viewport units disqualify a bound, while ex, ch, cap, lh and rlh are
  // carried along as counts. 10pt + 2ch gives 10 points and a ch count of 2.
  for (size_t k = kCoefPercent; k <= kCoefVmax; ++k)
    if (!calc_is_zero(s->c[k])) return {};
  return {true, s->c[kCoefAbs], FontUnitCounts{s->c[kCoefEx], s->c[kCoefCh], s->c[kCoefCap], s->c[kCoefLh], s->c[kCoefRlh]}};
}

bool same_font_units(const FontUnitCounts& a, const FontUnitCounts& b) {
  // Counts that went through different arithmetic may differ by rounding, hence the tolerance. A
  // NaN difference compares false and so never matches.
  auto near = [](float x, float y) { return std::fabs(x - y) <= kCalcZero; };
  return near(a.ex, b.ex) && near(a.ch, b.ch) && near(a.cap, b.cap) && near(a.lh, b.lh) && near(a.rlh, b.rlh);
}

}  // namespace calc_detail

void CalcValueList::push_back(const CalcValue& v) {
  // A non-empty heap_ marks that the list has outgrown its inline slots. From then on the heap
  // holds all the elements in order, because the inline ones are copied over before the first heap
  // push.
  if (heap_.empty() && size_ < kInline) {
    std::construct_at(&inline_[size_++], v);
    return;
  }
  if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
  heap_.push_back(v);
  ++size_;
}

// Reads products joined by + and -, and stops without error at the first other character, leaving
// position on it for the caller to judge. "10px - 2 * 3px" reads 7.5, then the product 4.5,
// negates it and adds, giving 3 points.
std::optional<CalcValue> parse_calc_sum(CalcParser& p) {
  // One result object throughout, so that it is returned without copies.
  std::optional<CalcValue> value = parse_calc_product(p);
  if (!value) return value;
  while (true) {
    skip_space(p);
    if (p.position >= p.text.size()) return value;
    const char op = p.text[p.position];
    if (op != '+' && op != '-') return value;
    ++p.position;
    std::optional<CalcValue> right = parse_calc_product(p);
    if (!right) {
      value.reset();
      return value;
    }
    // Subtraction is negation followed by addition, so add_into needs no second form and the
    // bounds of a subtracted clamp are swapped by scale_in_place.
    if (op == '-') scale_in_place(*right, -1.0f);
    // add_into expects normalised operands: a typed number that is really a length has to become a
    // LengthSum before the alternatives are compared.
    normalise_in_place(*value);
    normalise_in_place(*right);
    if (!add_into(*value, *right) || has_nan(*value)) {
      value.reset();
      return value;
    }
  }
}

// Works from left to right: 12px / 2 * 3 is 9, then 4.5, then 13.5 points. It binds tighter than
// the sum because parse_calc_sum reads each operand through it.
std::optional<CalcValue> parse_calc_product(CalcParser& p) {
  std::optional<CalcValue> value = parse_calc_term(p);
  if (!value) return value;
  while (true) {
    skip_space(p);
    if (p.position >= p.text.size()) return value;
    const char op = p.text[p.position];
    if (op != '*' && op != '/') return value;
    ++p.position;
    std::optional<CalcValue> right = parse_calc_term(p);
    if (!right) {
      value.reset();
      return value;
    }
    normalise_in_place(*value);
    normalise_in_place(*right);
    if (!multiply_into(*value, *right, op == '/') || has_nan(*value)) {
      value.reset();
      return value;
    }
  }
}

std::optional<CalcValue> parse_calc_term(CalcParser& p) {
  // Signs are read in a loop, not by recursion: "+" is skipped and every
  // "-" negates, so a long run of signs costs no stack.
  bool negate = false;
  while (p.position < p.text.size()) {
    const char c = p.text[p.position];
    // White space is skipped along with the signs, so callers can come here straight after an
    // operator.
    if (is_space(c) || c == '+') {
      ++p.position;
    } else if (c == '-') {
      negate = !negate;
      ++p.position;
    } else {
      break;
    }
  }
  std::optional<CalcValue> value = unsigned_term(p);
  // The sign is applied to the finished term, so it covers a whole parenthesised sum or function
  // result.
  if (value && negate) scale_in_place(*value, -1.0f);
  return value;
}

// Starts just after the opening parenthesis and consumes the closing one. An empty list or a
// trailing comma fails, because parse_calc_sum then finds no term.
std::optional<CalcValueList> parse_calc_arguments(CalcParser& p) {
  // One result object throughout, so that the list is never copied.
  std::optional<CalcValueList> list(std::in_place);
  while (true) {
    auto v = parse_calc_sum(p);
    if (!v) break;
    list->push_back(*v);
    skip_space(p);
    if (next_is(p, ',')) {
      ++p.position;
      continue;
    }
    if (!next_is(p, ')')) break;
    ++p.position;
    return list;
  }
  list.reset();
  return list;
}

std::optional<float> calc_to_number(const CalcValue& v) {
  CalcValue n = normalise(v);
  const float* x = std::get_if<float>(&n);
  // Adding numbers can reach infinity without being refused on the way, so the finiteness test is
  // made here.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return *x;
}

namespace {

// LengthSum slot of each length-like dimension, or -1.
constexpr int kDimensionCoefficient[kCalcDimensionCount] = {
    kCoefAbs, kCoefPercent, kCoefEm, kCoefRem, kCoefVw, kCoefVh, kCoefVmin, kCoefVmax, -1,
    -1,       -1,           -1,      -1,       kCoefEx, kCoefCh, kCoefCap,  kCoefLh,   kCoefRlh};
// Dimension of each LengthSum slot.
constexpr CalcDimension kCoefficientDimension[kLengthCoefficientCount] = {
    CalcDimension::Length, CalcDimension::Percent, CalcDimension::Em,  CalcDimension::Rem, CalcDimension::Vw,
    CalcDimension::Vh,     CalcDimension::Vmin,    CalcDimension::Vmax, CalcDimension::Ex, CalcDimension::Ch,
    CalcDimension::Cap,    CalcDimension::Lh,      CalcDimension::Rlh};

// Gives a unit to a sum whose coefficients are all zero. Viewport and FontRelative do not record
// which unit was written, so one member stands for its group: 0vh counts as Vw. Mixed and None
// count as a plain length.
CalcDimension kind_dimension(SumKind kind) {
  switch (kind) {
    case SumKind::Percent: return CalcDimension::Percent;
    case SumKind::Em: return CalcDimension::Em;
    case SumKind::Rem: return CalcDimension::Rem;
    case SumKind::Viewport: return CalcDimension::Vw;
    case SumKind::FontRelative: return CalcDimension::Ex;
    default: return CalcDimension::Length;
  }
}

}  // namespace

// With no exponent left the value is a number; a single exponent of 1 on a length-like dimension
// makes it a LengthSum. Anything else, such as px times px with exponent 2 or an angle, stays
// typed.
CalcValue calc_sum_to_length(const TypedNumber& t) {
  size_t nonzero = 0, at = 0;
  for (size_t d = 0; d < kCalcDimensionCount; ++d)
    if (t.exponents[d] != 0) ++nonzero, at = d;
  if (nonzero == 0) return CalcValue(t.value);
  if (nonzero == 1 && t.exponents[at] == 1 && kDimensionCoefficient[at] >= 0)
    return single_coefficient(LengthCoefficient(kDimensionCoefficient[at]), t.value);
  return t;
}

std::optional<TypedNumber> calc_value_to_typed_number(const CalcValue& value) {
  if (const TypedNumber* t = std::get_if<TypedNumber>(&value)) {
    CalcValue n = calc_sum_to_length(*t);
    if (std::holds_alternative<TypedNumber>(n)) return *t;
    // Here n is a number or a LengthSum, never a typed number, so this recursion goes one level
    // only.
    return calc_value_to_typed_number(n);
  }
  if (const float* x = std::get_if<float>(&value)) return TypedNumber{*x, {}};
  const LengthSum* s = std::get_if<LengthSum>(&value);
  if (!s) return std::nullopt;
  size_t nonzero = 0, at = 0;
  for (size_t k = 0; k < kLengthCoefficientCount; ++k)
    if (!calc_is_zero(s->c[k])) ++nonzero, at = k;
  TypedNumber t;
  // Two nonzero units, as in 1em + 1px, cannot be expressed by one set of exponents.
  if (nonzero > 1) return std::nullopt;
  if (nonzero == 1) {
    t.value = s->c[at];
    t.exponents[size_t(kCoefficientDimension[at])] = 1;
  } else {
    t.exponents[size_t(kind_dimension(s->kind))] = 1;
  }
  return t;
}

// Font units such as ch pass this test as well, since font_bound accepts them; percentages, em,
// rem, viewport units and clamped sums do not.
bool calc_value_is_absolute(const CalcValue& v) { return font_bound(v).bound; }

std::optional<CalcLength> calc_arg_to_calc_length(const CalcValue& v) {
  if (const float* x = std::get_if<float>(&v)) {
    if (calc_is_zero(*x)) return CalcLength{};
    return std::nullopt;
  }
  const LengthSum* s = std::get_if<LengthSum>(&v);
  if (!s) return std::nullopt;
  // CalcLength has room for points, percent, em and rem only, so a nonzero amount from the Vw slot
  // on cannot be converted.
  for (size_t k = kCoefVw; k < kLengthCoefficientCount; ++k)
    if (!calc_is_zero(s->c[k])) return std::nullopt;
  return CalcLength{Pt::from_f32(s->c[kCoefAbs]), s->c[kCoefPercent], s->c[kCoefEm], s->c[kCoefRem]};
}

std::optional<std::vector<CalcLength>> collect_calc_lengths(std::span<const CalcValue> args) {
  bool any_sum = false;
  for (const CalcValue& v : args) any_sum = any_sum || std::holds_alternative<LengthSum>(v);
  // At least one argument must be a length sum, so a list of bare numbers is refused even if all
  // are zero. Beside a length a zero is fine: 0 and 10px give zero and 7.5 points.
  if (!any_sum) return std::nullopt;
  std::vector<CalcLength> out;
  out.reserve(args.size());
  for (const CalcValue& v : args) {
    auto c = calc_arg_to_calc_length(v);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

float calc_quantised_points(float x) { return Pt::from_f32(x).to_f32(); }

std::optional<LengthValue> calc_sum_to_absolute_length(const LengthSum& s) {
  bool viewport = false, font_relative = false;
  // Most slots past Rem are skipped at once when they are exactly zero; the tolerant tests run
  // only otherwise.
  if (!exactly_zero_from(s, kCoefVw)) {
    for (size_t k = kCoefVw; k <= kCoefVmax; ++k) viewport = viewport || !calc_is_zero(s.c[k]);
    for (size_t k = kCoefEx; k <= kCoefRlh; ++k) font_relative = font_relative || !calc_is_zero(s.c[k]);
  }
  if (viewport) return std::nullopt;
  const Pt a = s.c[kCoefAbs] == 0.0f ? Pt::ZERO : Pt::from_f32(s.c[kCoefAbs]);
  const CalcLength base{a, s.c[kCoefPercent], s.c[kCoefEm], s.c[kCoefRem]};
  // A font-dependent amount takes the base along whole, even if the base is zero, as the total is
  // not known until the font is.
  if (font_relative)
    return LengthValue::font_relative(
        FontRelativeLength{base, s.c[kCoefEx], s.c[kCoefCh], s.c[kCoefCap], s.c[kCoefLh], s.c[kCoefRlh]});
  // The absolute part is tested after conversion to Pt, so an amount that Pt rounds to zero counts
  // as absent.
  const bool has_abs = !calc_is_zero(a.to_f32()), has_percent = !calc_is_zero(base.percent),
             has_em = !calc_is_zero(base.em), has_rem = !calc_is_zero(base.rem);
  const int count = int(has_abs) + int(has_percent) + int(has_em) + int(has_rem);
  if (count == 0) {
    // A zero keeps the unit it was written in: 10% - 10% gives 0%, not 0 points. Viewport,
    // font-relative and mixed zeros become absolute.
    switch (s.kind) {
      case SumKind::Percent: return LengthValue::percent(0);
      case SumKind::Em: return LengthValue::em(0);
      case SumKind::Rem: return LengthValue::rem(0);
      default: return LengthValue::absolute(Pt::ZERO);
    }
  }
  if (count > 1) return LengthValue::calc(base);
  if (has_abs) return LengthValue::absolute(a);
  if (has_percent) return LengthValue::percent(base.percent);
  if (has_em) return LengthValue::em(base.em);
  return LengthValue::rem(base.rem);
}

int64_t fixed_32_32(float x) {
  if (!std::isfinite(x)) return 0;
  double v = std::nearbyint(double(x) * 4294967296.0);
  // The limits are compared as doubles before the cast, since casting an out-of-range double is
  // undefined. The upper test is >= because 2^63 itself no longer fits. In range, 0.5 gives
  // 2147483648.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

std::optional<LengthValue> calc_sum_to_fixed_length(const ClampedSum& s) {
  // The result has no place for viewport or font units in the sum itself; font units are accepted
  // in the bounds only.
  for (size_t k = kCoefVw; k < kLengthCoefficientCount; ++k)
    if (!calc_is_zero(s.sum.c[k])) return std::nullopt;
  const Pt a = s.sum.c[kCoefAbs] == 0.0f ? Pt::ZERO : Pt::from_f32(s.sum.c[kCoefAbs]);
  std::optional<Pt> min, max;
  if (s.min) min = Pt::from_f32(*s.min);
  if (s.max) max = Pt::from_f32(*s.max);
  const float percent = s.sum.c[kCoefPercent], em = s.sum.c[kCoefEm], rem = s.sum.c[kCoefRem];
  // A bound in the font's units waits for the font, whatever the value.
  const bool font_min = min && s.min_font.any(), font_max = max && s.max_font.any();
  if (font_min || font_max)
    return LengthValue::clamped(ClampedLength{CalcLength{a, percent, em, rem}, min, max,
                                              font_min ? s.min_font : FontUnitCounts{},
                                              font_max ? s.max_font : FontUnitCounts{}});
  if (calc_is_zero(percent) && calc_is_zero(em) && calc_is_zero(rem)) {
    // The minimum is applied last and so wins over a smaller maximum: 20 with maximum 8 and
    // minimum 10 becomes 8, then 10.
    Pt v = a;
    if (max && *max < v) v = *max;
    if (min && *min > v) v = *min;
    return LengthValue::absolute(v);
  }
  // A percent, em or rem part has no value in points yet, so the clamp is kept with its bounds for
  // later.
  return LengthValue::clamped(ClampedLength{CalcLength{a, percent, em, rem}, min, max, {}, {}});
}

TextCalcLength calc_sum_to_text_length(const LengthSum& s) {
  // The factors are stored as raw 32.32 fixed-point values, so a factor of 1 is 4294967296. The
  // constant is a real length and goes through from_f32 instead.
  auto fixed = [](float x) { return Pt::from_raw(fixed_32_32(x)); };
  TextCalcLength t;
  t.constant = Pt::from_f32(s.c[kCoefAbs]);
  // Percent and em share one factor as they scale the same base: 50% + 0.5em gives 1.
  t.per_base1 = fixed(s.c[kCoefPercent] + s.c[kCoefEm]);
  t.per_base2 = fixed(s.c[kCoefRem]);
  t.per_extent1 = fixed(s.c[kCoefVw]);
  t.per_extent2 = fixed(s.c[kCoefVh]);
  t.per_min_extent = fixed(s.c[kCoefVmin]);
  t.per_max_extent = fixed(s.c[kCoefVmax]);
  return t;
}

}  // namespace miraloten::css
