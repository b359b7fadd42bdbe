// The math functions of the calc() evaluator: min(), max(), clamp(), round(),
// abs(), sign(), mod(), rem(), hypot(), the trigonometric functions, sqrt(),
// exp(), pow() and log().
#include <cmath>

#include "css/values/calc.h"
#include "css/values/calc_detail.h"

namespace miraloten::css {

using namespace calc_detail;

namespace {

// One value per row of kMathFunctions; eval_css_math looks a name up there and then switches on
// the value. "calc" has no value here because eval_css_math handles it before the lookup.
enum class MathFunction : uint8_t {
  Min, Max, Clamp, Round, Hypot, Abs, Sign, Mod, Rem,
  Sin, Cos, Tan, Asin, Acos, Atan, Sqrt, Exp, Pow, Log,
};

struct MathFunctionEntry {
  std::string_view name;
  MathFunction fn;
};

// Names are matched byte for byte, so they stay lower case. Each must start with a letter from a
// to z and be at most seven bytes long, because is_calc_function_name indexes an eight-entry array
// by length and shifts a bit by the first letter.
constexpr MathFunctionEntry kMathFunctions[] = {
    {"min", MathFunction::Min},   {"max", MathFunction::Max},   {"clamp", MathFunction::Clamp},
    {"round", MathFunction::Round}, {"hypot", MathFunction::Hypot}, {"abs", MathFunction::Abs},
    {"sign", MathFunction::Sign}, {"mod", MathFunction::Mod},   {"rem", MathFunction::Rem},
    {"sin", MathFunction::Sin},   {"cos", MathFunction::Cos},   {"tan", MathFunction::Tan},
    {"asin", MathFunction::Asin}, {"acos", MathFunction::Acos}, {"atan", MathFunction::Atan},
    {"sqrt", MathFunction::Sqrt}, {"exp", MathFunction::Exp},   {"pow", MathFunction::Pow},
    {"log", MathFunction::Log},
};

std::optional<MathFunction> math_function(std::string_view name) {
  for (const MathFunctionEntry& e : kMathFunctions)
    if (e.name == name) return e.fn;
  return std::nullopt;
}

// Turns infinity and NaN into an absent value. exp(100), for instance, overflows single precision
// and makes the function invalid.
std::optional<CalcValue> finite_number(float x) {
  if (!std::isfinite(x)) return std::nullopt;
  return CalcValue(x);
}

// A typed result in its normal form, invalid when not finite.
std::optional<CalcValue> finite_typed(float value, const TypedNumber& type_of) {
  // Only the exponents of type_of matter, as its value is overwritten below. Without any exponent
  // the result comes back as a plain Number.
  if (!std::isfinite(value)) return std::nullopt;
  TypedNumber t = type_of;
  t.value = value;
  return calc_sum_to_length(t);
}

// The earliest of the smallest (or, with `largest`, largest) values wins.
template <class T>
bool better(const T& candidate, const T& best, bool largest) {
  return largest ? candidate > best : candidate < best;
}

// The single nonzero part of a length item: 0 abs, 1 percent, 2 em, 3 rem;
// -1 when none or several are nonzero.
int single_kind(const CalcLength& c) {
  const bool parts[4] = {!calc_is_zero(c.abs.to_f32()), !calc_is_zero(c.percent), !calc_is_zero(c.em),
                         !calc_is_zero(c.rem)};
  int kind = -1;
  for (int k = 0; k < 4; ++k) {
    if (!parts[k]) continue;
    // A second nonzero part means the size depends on more than one base, so no single coefficient
    // can stand for the item.
    if (kind >= 0) return -1;
    kind = k;
  }
  return kind;
}

// Expects a kind from 0 to 3. A -1 from single_kind would fall into the default and read rem, so
// callers test for it first.
float part_of(const CalcLength& c, int kind) {
  switch (kind) {
    case 0: return c.abs.to_f32();
    case 1: return c.percent;
    case 2: return c.em;
    default: return c.rem;
  }
}

LengthSum sum_of_part(int kind, float value) {
  static constexpr LengthCoefficient kSlots[4] = {kCoefAbs, kCoefPercent, kCoefEm, kCoefRem};
  // Points go through `Pt` and back, so the result equals what a stored length would hold; the
  // relative parts keep their full float value.
  return single_coefficient(kSlots[kind], kind == 0 ? calc_quantised_points(value) : value);
}

// Copies all four parts and leaves kind at None. The viewport and font slots stay zero, which fits
// items from collect_calc_lengths, since it accepts no such parts.
LengthSum sum_of_length(const CalcLength& c) {
  LengthSum s;
  s.c[kCoefAbs] = c.abs.to_f32();
  s.c[kCoefPercent] = c.percent;
  s.c[kCoefEm] = c.em;
  s.c[kCoefRem] = c.rem;
  return s;
}

// When this holds, two lengths differ by a fixed number of points whatever the box or font, so
// comparing abs alone orders them: 10% + 5pt is below 10% + 8pt for any base.
bool same_relative_parts(const CalcLength& a, const CalcLength& b) {
  return std::fabs(a.percent - b.percent) <= kCalcZero && std::fabs(a.em - b.em) <= kCalcZero &&
         std::fabs(a.rem - b.rem) <= kCalcZero;
}

// Narrows one side of a clamp range (the lower side with `largest`) by a
// bound; false when the side already holds a bound in other font units, which
// cannot be compared before the font is known.
bool tighten(std::optional<float>& limit, FontUnitCounts& limit_font, float points, const FontUnitCounts& font,
             bool largest) {
  // The first bound on a side is taken as it is, together with its font counts; later ones must
  // match those counts to be compared.
  if (!limit) {
    limit = points, limit_font = font;
    return true;
  }
  if (!same_font_units(limit_font, font)) return false;
  // With equal font counts the points decide. A lower limit of 100 becomes 120 when 120 arrives
  // and stays 100 when 80 arrives; an upper limit moves the other way.
  if (better(points, *limit, largest)) limit = points;
  return true;
}

// min()/max() where some argument is a length in the font's units (65ch):
// such arguments become bounds that wait for the font. One other relative
// length is limited by them; with none, the largest (smallest) plain length
// is. Bounds in different font units, or a plain and a font bound on the
// same side of a relative length, cannot be ordered: invalid.
std::optional<CalcValue> font_min_max(std::span<const CalcValue> values, bool largest) {
  std::optional<float> plain, font;
  FontUnitCounts font_units;
  size_t relative_count = 0, relative_at = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const FontBound b = font_bound(values[i]);
    if (!b.bound) {
      ++relative_count, relative_at = i;
    } else if (b.font.any()) {
      // Font bounds are merged with each other here and kept apart from plain ones, since 65ch and
      // 100pt have no order until the font is known.
      if (!tighten(font, font_units, b.points, b.font, largest)) return std::nullopt;
    } else if (!plain || better(b.points, *plain, largest)) {
      plain = b.points;
    }
  }
  ClampedSum out;
  if (relative_count == 1) {
    const CalcValue& rel = values[relative_at];
    // A nested clamped value is taken over whole, so bounds it already has are kept and only
    // narrowed further down.
    if (const LengthSum* s = std::get_if<LengthSum>(&rel)) out.sum = *s;
    else if (const ClampedSum* c = std::get_if<ClampedSum>(&rel)) out = *c;
    else return std::nullopt;
    if (plain) return std::nullopt;
  } else if (relative_count == 0 && plain) {
    // With no relative length, the best plain length takes the place of the sum: max(65ch, 100pt)
    // is 100pt with a lower bound of 65ch.
    out.sum = single_coefficient(kCoefAbs, *plain);
    out.sum.kind = SumKind::Absolute;
  } else {
    return std::nullopt;
  }
  // max() can only raise its relative argument, so its other arguments form the lower bound; min()
  // can only lower it, so they form the upper one.
  std::optional<float>& limit = largest ? out.min : out.max;
  FontUnitCounts& limit_font = largest ? out.min_font : out.max_font;
  if (!tighten(limit, limit_font, *font, font_units, largest)) return std::nullopt;
  return out;
}

// Tries the cheapest exact answer first: plain numbers, then font bounds, then one relative length
// with absolute bounds, and last a direct comparison of lengths in matching units. The first
// argument is read unchecked, so args must not be empty.
std::optional<CalcValue> calc_min_max(std::span<const CalcValue> args, bool largest) {
  bool all_numbers = true;
  for (const CalcValue& v : args) all_numbers = all_numbers && std::holds_alternative<float>(v);
  if (all_numbers) {
    float best = std::get<float>(args[0]);
    for (size_t i = 1; i < args.size(); ++i)
      if (better(std::get<float>(args[i]), best, largest)) best = std::get<float>(args[i]);
    return CalcValue(best);
  }
  CalcValueList values;
  bool font_units = false;
  for (const CalcValue& v : args) {
    // Typed values are reduced first, so the tests below see a product such as a length times a
    // number as the LengthSum it amounts to.
    values.push_back(normalise(v));
    const FontBound b = font_bound(values[values.size() - 1]);
    font_units = font_units || (b.bound && b.font.any());
  }
  // Must come before the absolute test below, which keeps only points and would lose the font
  // counts.
  if (font_units) return font_min_max(values.view(), largest);
  size_t relative_count = 0, relative_at = 0;
  std::optional<float> bound;  // the smallest (largest) absolute argument
  for (size_t i = 0; i < args.size(); ++i) {
    AbsolutePart a = absolute_part(values[i]);
    if (!a.absolute) {
      ++relative_count, relative_at = i;
    } else if (!bound || better(a.points, *bound, largest)) {
      bound = a.points;
    }
  }
  // All absolute arguments have been folded into one bound, so a single relative length can wait
  // for its base: min(50%, 300pt, 200pt) becomes 50% with an upper bound of 200 points.
  if (relative_count == 1) {
    const CalcValue& rel = values[relative_at];
    std::optional<ClampedSum> out;
    if (const LengthSum* s = std::get_if<LengthSum>(&rel)) out = ClampedSum{std::nullopt, std::nullopt, *s};
    if (const ClampedSum* c = std::get_if<ClampedSum>(&rel)) out = *c;
    if (out) {
      std::optional<float>& limit = largest ? out->min : out->max;
      FontUnitCounts& limit_font = largest ? out->min_font : out->max_font;
      // Without any absolute argument, as in max(50%), the length passes through unbounded. Empty
      // font counts mark the bound as plain, so it fails against a nested bound given in font
      // units.
      if (bound && !tighten(limit, limit_font, *bound, FontUnitCounts{}, largest)) return std::nullopt;
      return *out;
    }
  }
  // Reached when no argument or several are relative, or when the one that is relative is neither
  // a sum nor a clamped sum. Arguments that do not convert to lengths end the function here.
  auto items = collect_calc_lengths(values.view());
  if (!items) return std::nullopt;
  const CalcLength& first = (*items)[0];
  bool same = true;
  for (const CalcLength& c : *items) same = same && same_relative_parts(c, first);
  size_t win = 0;
  // The relative parts agree, so the abs parts pick the winner and its whole length is returned:
  // max(10% + 5pt, 10% + 8pt) gives 10% + 8pt.
  if (same) {
    for (size_t i = 1; i < items->size(); ++i)
      if (better((*items)[i].abs, (*items)[win].abs, largest)) win = i;
    return sum_of_length((*items)[win]);
  }
  // Otherwise each item must consist of the same single unit. max(1em, 3em) gives 3em, while
  // max(1em, 10%) is invalid because its order depends on font and box.
  const int kind = single_kind(first);
  if (kind < 0) return std::nullopt;
  for (size_t i = 1; i < items->size(); ++i) {
    const CalcLength& c = (*items)[i];
    if (single_kind(c) != kind) return std::nullopt;
    if (kind == 0 ? better(c.abs, (*items)[win].abs, largest)
                  : better(part_of(c, kind), part_of((*items)[win], kind), largest))
      win = i;
  }
  return sum_of_part(kind, part_of((*items)[win], kind));
}

// Adds the squares of arguments that share one type and gives the root that type, so hypot(3pt,
// 4pt) is 5pt. The squares are not scaled down: a value near 2e19 already overflows to infinity
// and finite_typed rejects it.
std::optional<CalcValue> calc_hypot(std::span<const CalcValue> args) {
  auto first = calc_value_to_typed_number(args[0]);
  if (!first) return std::nullopt;
  float squares = 0.0f;
  for (const CalcValue& v : args) {
    auto t = calc_value_to_typed_number(v);
    if (!t || !t->same_type(*first)) return std::nullopt;
    squares = squares + t->value * t->value;
  }
  return finite_typed(std::sqrt(squares), *first);
}

// The unit is dropped and a plain Number comes back: sign(-3em) is -1. A sum of several units has
// no typed form and fails, as its sign would depend on the box or font.
std::optional<CalcValue> calc_sign(const CalcValue& v) {
  auto t = calc_value_to_typed_number(v);
  if (!t) return std::nullopt;
  return CalcValue(t->value > 0 ? 1.0f : t->value < 0 ? -1.0f : 0.0f);
}

// One value of a one-number function: sqrt(), exp().
std::optional<CalcValue> number_function(MathFunction fn, const CalcValue& v) {
  auto x = calc_to_number(v);
  if (!x) return std::nullopt;
  if (fn == MathFunction::Sqrt) {
    // Written as a negated comparison so that NaN is refused along with negative numbers.
    if (!(*x >= 0)) return std::nullopt;
    return finite_number(std::sqrt(*x));
  }
  return finite_number(std::exp(*x));
}

std::optional<CalcValue> calc_pow_log(MathFunction fn, const CalcValue& a, const CalcValue& b) {
  auto x = calc_to_number(a), y = calc_to_number(b);
  if (!x || !y) return std::nullopt;
  // A negative base with a fractional exponent gives NaN, which finite_number turns into an absent
  // value.
  if (fn == MathFunction::Pow) return finite_number(std::pow(*x, *y));
  // Both logarithms need positive input, and a base within 2^-23 of 1 would make the divisor below
  // zero or nearly so. log(8, 2) is ln 8 / ln 2, about 3.
  if (!(*x > 0) || !(*y > 0) || calc_is_tiny(*y - 1.0f)) return std::nullopt;
  return finite_number(std::log(*x) / std::log(*y));
}

// round(strategy, A[, B]) after the "(".
std::optional<CalcValue> parse_round(CalcParser& p) {
  skip_space(p);
  // The strategy word is required: round(7, 2) stops here at the digit.
  if (p.position >= p.text.size() || !(is_letter(p.text[p.position]) || p.text[p.position] == '-')) return std::nullopt;
  char name[8];
  size_t length = read_identifier(p, name, sizeof name);
  // read_identifier keeps at most eight bytes but reports the full length. Testing it before
  // building the view keeps the view inside `name`; the longest accepted words, "nearest" and
  // "to-zero", have seven.
  if (length > sizeof name) return std::nullopt;
  std::string_view strategy(name, length);
  if (strategy != "up" && strategy != "down" && strategy != "nearest" && strategy != "to-zero") return std::nullopt;
  skip_space(p);
  if (!next_is(p, ',')) return std::nullopt;
  ++p.position;
  auto a = parse_calc_sum(p);
  if (!a) return std::nullopt;
  // The default step is a unitless 1, so leaving B out works for numbers only: round(up, 2.3) is
  // 3, while a length fails the type check in calc_round.
  CalcValue b(1.0f);
  skip_space(p);
  if (next_is(p, ',')) {
    ++p.position;
    auto step = parse_calc_sum(p);
    if (!step) return std::nullopt;
    b = *step;
  }
  skip_space(p);
  if (!next_is(p, ')')) return std::nullopt;
  // round() does not use parse_calc_arguments, so it has to consume its own ")" before returning.
  ++p.position;
  return calc_round(strategy, *a, b);
}

// Checks the argument count before indexing args. min(), max() and hypot() take any count that the
// argument parser delivers.
std::optional<CalcValue> apply(MathFunction fn, std::span<const CalcValue> args) {
  const size_t n = args.size();
  switch (fn) {
    case MathFunction::Min:
    case MathFunction::Max:
      return calc_min_max(args, fn == MathFunction::Max);
    case MathFunction::Clamp:
      if (n != 3) return std::nullopt;
      return calc_clamp(args[0], args[1], args[2]);
    case MathFunction::Hypot:
      return calc_hypot(args);
    case MathFunction::Abs:
      if (n != 1) return std::nullopt;
      return calc_abs(args[0]);
    case MathFunction::Sign:
      if (n != 1) return std::nullopt;
      return calc_sign(args[0]);
    case MathFunction::Mod:
    case MathFunction::Rem:
      if (n != 2) return std::nullopt;
      return eval_mod_rem(args[0], args[1], fn == MathFunction::Mod);
    case MathFunction::Sin: return n == 1 ? calc_trig("sin", args[0]) : std::nullopt;
    case MathFunction::Cos: return n == 1 ? calc_trig("cos", args[0]) : std::nullopt;
    case MathFunction::Tan: return n == 1 ? calc_trig("tan", args[0]) : std::nullopt;
    case MathFunction::Asin: return n == 1 ? calc_trig("asin", args[0]) : std::nullopt;
    case MathFunction::Acos: return n == 1 ? calc_trig("acos", args[0]) : std::nullopt;
    case MathFunction::Atan: return n == 1 ? calc_trig("atan", args[0]) : std::nullopt;
    case MathFunction::Sqrt:
    case MathFunction::Exp:
      if (n != 1) return std::nullopt;
      return number_function(fn, args[0]);
    case MathFunction::Pow:
    case MathFunction::Log:
      if (n != 2) return std::nullopt;
      return calc_pow_log(fn, args[0], args[1]);
    // eval_css_math sends round() to parse_round, because its first argument is a word and not a
    // sum.
    case MathFunction::Round:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool calc_detail::is_calc_function_name(std::string_view name) {
  // Which lengths and first letters the names have, taken from the table
  // once: most other names fail that test alone.
  struct Shapes {
    // Indexed by name length; bit 0 stands for a first letter a, bit 1 for b and so on. "cos" sets
    // bit 2 of entry 3.
    uint32_t letters_by_length[8] = {};
    Shapes() {
      auto note = [&](std::string_view n) { letters_by_length[n.size()] |= 1u << (n[0] - 'a'); };
      note("calc");
      for (const MathFunctionEntry& e : kMathFunctions) note(e.name);
    }
  };
  static const Shapes shapes;
  // The length and letter tests come before the lookup because they keep the array index and the
  // shift in range. An upper-case name fails here, so the caller lower-cases first.
  if (name.empty() || name.size() >= 8 || name[0] < 'a' || name[0] > 'z' ||
      !(shapes.letters_by_length[name.size()] & (1u << (name[0] - 'a'))))
    return false;
  // The bit test can let a wrong name through: "cat" has the length and first letter of "cos".
  // Only the full comparison decides.
  return name == "calc" || math_function(name).has_value();
}

std::optional<CalcValue> eval_css_math(CalcParser& p, std::string_view name) {
  // Tested before going deeper, which bounds the recursion through nested calls: with depth
  // already at 32, one more function is refused.
  if (p.depth >= kMaxCalcNesting) return std::nullopt;
  ++p.depth;
  std::optional<CalcValue> result;
  if (name == "calc") {
    result = parse_calc_sum(p);
    if (!result) return std::nullopt;
    skip_space(p);
    if (!next_is(p, ')')) return std::nullopt;
    ++p.position;
  } else {
    // calc() has been handled above, so it still works when the math functions are switched off.
    if (!p.math_functions_allowed) return std::nullopt;
    auto fn = math_function(name);
    if (!fn) return std::nullopt;
    if (*fn == MathFunction::Round) {
      result = parse_round(p);
    } else {
      auto args = parse_calc_arguments(p);
      if (!args) return std::nullopt;
      result = apply(*fn, args->view());
    }
    // Covers results that did not pass through finite_number or finite_typed, such as those of
    // min(), max() and clamp().
    if (!result || has_nan(*result)) return std::nullopt;
  }
  // Reached on success only. After a failure the depth stays raised, just as the position is not
  // restored.
  --p.depth;
  return result;
}

std::optional<CalcValue> calc_clamp(const CalcValue& min_arg, const CalcValue& val_arg, const CalcValue& max_arg) {
  const float* lo = std::get_if<float>(&min_arg);
  const float* v = std::get_if<float>(&val_arg);
  const float* hi = std::get_if<float>(&max_arg);
  // The upper bound is first raised to the lower one, so min wins when they cross: clamp(10, 5, 3)
  // is 10, and clamp(1, 5, 3) is 3.
  if (lo && v && hi) return CalcValue(std::min(std::max(*v, *lo), std::max(*lo, *hi)));
  const AbsolutePart m = absolute_part(min_arg), big_m = absolute_part(max_arg);
  if (!m.absolute || !big_m.absolute) {
    // Bounds in the font's units (clamp(20ch, 50%, 70ch)) wait for the font.
    const FontBound lo_b = font_bound(min_arg), hi_b = font_bound(max_arg);
    if (lo_b.bound && hi_b.bound && (lo_b.font.any() || hi_b.font.any())) {
      const CalcValue val = normalise(val_arg);
      ClampedSum out;
      if (const LengthSum* s = std::get_if<LengthSum>(&val)) out.sum = *s;
      else if (const ClampedSum* c = std::get_if<ClampedSum>(&val)) out = *c;
      else return std::nullopt;
      // The lower bound may only rise (true) and the upper one only fall (false). Bounds already
      // held in other font units cannot be compared and make the value invalid.
      if (!tighten(out.min, out.min_font, lo_b.points, lo_b.font, true) ||
          !tighten(out.max, out.max_font, hi_b.points, hi_b.font, false))
        return std::nullopt;
      return out;
    }
  }
  if (m.absolute && big_m.absolute) {
    CalcValue val = normalise(val_arg);
    // The bounds are stored even when min exceeds max. A ClampedSum applies max first and min
    // last, so min still wins: clamp(300pt, 50%, 200pt) comes to 300pt.
    if (const LengthSum* s = std::get_if<LengthSum>(&val)) return ClampedSum{m.points, big_m.points, *s};
    if (const ClampedSum* c = std::get_if<ClampedSum>(&val); c && (c->min_font.any() || c->max_font.any())) {
      ClampedSum out = *c;
      // The nested value has bounds in font units, so plain std::max and std::min on points would
      // be wrong; tighten fills an empty side and refuses a side whose units differ.
      if (!tighten(out.min, out.min_font, m.points, FontUnitCounts{}, true) ||
          !tighten(out.max, out.max_font, big_m.points, FontUnitCounts{}, false))
        return std::nullopt;
      return out;
    }
    if (const ClampedSum* c = std::get_if<ClampedSum>(&val)) {
      ClampedSum out = *c;
      out.min = c->min ? std::max(m.points, *c->min) : m.points;
      out.max = c->max ? std::min(big_m.points, *c->max) : big_m.points;
      return out;
    }
    return std::nullopt;
  }
  // At least one bound is relative here and was not settled as a font bound, so the clamp can only
  // be decided now if all three values are comparable without a base.
  const CalcValue values[3] = {normalise(min_arg), normalise(val_arg), normalise(max_arg)};
  auto items = collect_calc_lengths(values);
  if (!items) return std::nullopt;
  const CalcLength &lo_len = (*items)[0], &val_len = (*items)[1], &hi_len = (*items)[2];
  // Gives the same result as the plain-number case above, including min winning when the bounds
  // cross.
  auto clamp_formula = [](float lo_x, float val_x, float hi_x) { return std::min(std::max(lo_x, hi_x), std::max(val_x, lo_x)); };
  // With equal relative parts only the points are clamped: clamp(10% + 2pt, 10% + 9pt, 10% + 5pt)
  // gives 10% + 5pt.
  if (same_relative_parts(val_len, lo_len) && same_relative_parts(hi_len, lo_len)) {
    LengthSum s = sum_of_length(lo_len);
    s.c[kCoefAbs] = calc_quantised_points(clamp_formula(lo_len.abs.to_f32(), val_len.abs.to_f32(), hi_len.abs.to_f32()));
    return s;
  }
  // The remaining solvable case is one shared unit, such as clamp(1em, 4em, 3em), which gives 3em.
  // Mixed units like clamp(1em, 50%, 20em) are invalid.
  const int kind = single_kind(lo_len);
  if (kind < 0 || single_kind(val_len) != kind || single_kind(hi_len) != kind) return std::nullopt;
  return sum_of_part(kind, clamp_formula(part_of(lo_len, kind), part_of(val_len, kind), part_of(hi_len, kind)));
}

std::optional<CalcValue> calc_round(std::string_view strategy, const CalcValue& a, const CalcValue& b) {
  auto x = calc_value_to_typed_number(a), step = calc_value_to_typed_number(b);
  // The value and the step need the same type for their quotient to be a pure number, and a step
  // too small to divide by is refused.
  if (!x || !step || !x->same_type(*step) || calc_is_tiny(step->value)) return std::nullopt;
  const float q = x->value / step->value;
  float r;
  if (strategy == "up") r = std::ceil(q);
  else if (strategy == "down") r = std::floor(q);
  else if (strategy == "nearest") r = std::round(q);
  else if (strategy == "to-zero") r = std::trunc(q);
  else return std::nullopt;
  // The rounded quotient counts whole steps, and multiplying restores the scale: round(up, 7, 3)
  // has quotient 2.33, takes 3 steps and gives 9.
  return finite_typed(step->value * r, *x);
}

std::optional<CalcValue> calc_abs(const CalcValue& value) {
  CalcValue v = normalise(value);
  if (const float* x = std::get_if<float>(&v)) return CalcValue(std::fabs(*x));
  if (const TypedNumber* t = std::get_if<TypedNumber>(&v)) {
    TypedNumber r = *t;
    r.value = std::fabs(t->value);
    // normalise has already left this value Typed, so it can be returned without another
    // conversion; its exponents are unchanged.
    return r;
  }
  const LengthSum* s = std::get_if<LengthSum>(&v);
  // A clamped sum ends here, since its sign is unknown until the box or font is.
  if (!s) return std::nullopt;
  // `CalcLength` has no place for viewport and font-relative parts, so they must be zero before
  // the conversion below drops them. The loop relies on kCoefVw directly following the first four
  // slots.
  for (size_t k = kCoefVw; k < kLengthCoefficientCount; ++k)
    if (!calc_is_zero(s->c[k])) return std::nullopt;
  const CalcLength c{Pt::from_f32(s->c[kCoefAbs]), s->c[kCoefPercent], s->c[kCoefEm], s->c[kCoefRem]};
  const int kind = single_kind(c);
  // Several parts, as in 10% - 5pt, may be positive or negative depending on the box, so no
  // absolute value can be given.
  if (kind < 0) return std::nullopt;
  return sum_of_part(kind, std::fabs(part_of(c, kind)));
}

std::optional<CalcValue> calc_trig(std::string_view name, const CalcValue& value) {
  CalcValue v = normalise(value);
  if (name == "asin" || name == "acos" || name == "atan") {
    // The inverse functions take a plain number and give an angle in radians. Input outside the
    // domain, such as asin(2), yields NaN, which finite_typed rejects.
    const float* x = std::get_if<float>(&v);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    TypedNumber angle;
    angle.exponents[size_t(CalcDimension::Angle)] = 1;
    const float r = name == "asin" ? std::asin(*x) : name == "acos" ? std::acos(*x) : std::atan(*x);
    return finite_typed(r, angle);
  }
  float radians;
  // A plain number counts as radians, and angles were converted to radians when parsed, so both
  // share the calls below. Any other type, such as a length, is refused.
  if (const float* x = std::get_if<float>(&v)) {
    radians = *x;
  } else {
    auto t = calc_value_to_typed_number(v);
    TypedNumber angle;
    angle.exponents[size_t(CalcDimension::Angle)] = 1;
    if (!t || !t->same_type(angle)) return std::nullopt;
    radians = t->value;
  }
  if (name == "sin") return finite_number(std::sin(radians));
  if (name == "cos") return finite_number(std::cos(radians));
  if (name == "tan") return finite_number(std::tan(radians));
  return std::nullopt;
}

// std::fmod gives a remainder with the sign of the dividend, which is what rem() returns; mod()
// then moves it to the sign of the divisor. For -7 and 3, rem() gives -1 and mod() gives -1 + 3 =
// 2.
std::optional<CalcValue> eval_mod_rem(const CalcValue& dividend, const CalcValue& divisor, bool is_mod) {
  auto a = calc_value_to_typed_number(dividend), b = calc_value_to_typed_number(divisor);
  if (!a || !b || !a->same_type(*b) || calc_is_tiny(b->value)) return std::nullopt;
  float r = std::fmod(a->value, b->value);
  // A zero remainder is left alone: without that test mod(6, -3) would become -3 instead of 0,
  // because the signs differ.
  if (is_mod && (r != 0 || std::isnan(r)) && std::signbit(r) != std::signbit(b->value)) r = r + b->value;
  if (std::isnan(r)) return std::nullopt;
  TypedNumber t = *a;
  t.value = r;
  return calc_sum_to_length(t);
}

}  // namespace miraloten::css
