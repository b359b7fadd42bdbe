// var() resolution to numbers and lengths: the two number resolvers, the
// colour-channel numbers built on them, and the length resolver with its
// sums and products.
#include <algorithm>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/value_numbers.h"
#include "style/computed/custom_properties.h"
#include "style/var/var_cache.h"

namespace miraloten::style {

using css::ascii_eq_ignore_case;
using css::ascii_lowercase;
using css::LengthKind;
using css::LengthValue;
using css::trim_unicode_whitespace;

namespace {

constexpr int kNumberDepthLimit = 12;  // substitute_var_recursive gives nothing above it
constexpr int kLengthDepthLimit = 16;  // resolve_length_text and resolve_var_number: nothing above it



// A number of the plain grammar; NaN counts as none.
std::optional<float> plain_number(std::string_view t) {
  std::optional<float> n = css::parse_plain_number(t);
  if (n && std::isnan(*n)) return std::nullopt;
  return n;
}

// The number a custom length stands for: px for Absolute, the stored count
// for Percent, Em and Rem; none for the other variants.
std::optional<float> number_of_length(const LengthValue& v) {
  switch (v.kind()) {
    // One px is 0.75pt, so a stored 7.5pt gives 10. The relative kinds below keep their bare
    // count: 2em gives 2, with no font size applied.
    case LengthKind::Absolute: return v.absolute_pt().to_f32() / 0.75f;
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return v.number();
    default: return std::nullopt;
  }
}

bool on_list(const std::vector<std::string>& visiting, std::string_view name) {
  return std::find(visiting.begin(), visiting.end(), name) != visiting.end();
}

// The two number resolvers differ only in these points.
struct NumberRules {
  int depth_limit;
  // When off, the visiting list may be null, and a cycle ends through the depth limit or the
  // budget.
  bool track_visits;     // a name met again is a cycle
  bool strip_every_pct;  // "50%%" reads as 50%
  // Touches percent texts alone: "150%" gives 1 when set and 1.5 when not.
  bool clamp_fraction;
};

// Tries the text as a var() reference, a bare name, a percentage and a plain number, in that
// order. The first two call back in here one level deeper with the same budget, so a reference
// takes from it once for itself and once more when its name is looked up.
std::optional<float> resolve_number(const ComputedStyle& style, std::string_view text, int depth,
                                    std::vector<std::string>* visiting, VarBudget& budget, const NumberRules& rules) {
  if (depth > rules.depth_limit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  if (std::optional<VarReference> ref = parse_var_reference(t)) {
    if (!budget.take()) return std::nullopt;
    // The fallback is used whenever the name yields no number, so also when the property exists
    // but holds something else.
    if (auto n = resolve_number(style, ref->name, depth + 1, visiting, budget, rules)) return n;
    if (ref->fallback) return resolve_number(style, *ref->fallback, depth + 1, visiting, budget, rules);
    return std::nullopt;
  }
  if (is_bare_name(t)) {
    const std::string name = ascii_lowercase(t);
    // track_visits is tested first because visiting is null under kRecursiveRules.
    if (rules.track_visits && on_list(*visiting, name)) return std::nullopt;
    if (!budget.take()) return std::nullopt;
    // A name is listed just while its own value is being resolved. No return stands between this
    // push and the pop below, so a name used in two terms of one sum is not taken for a cycle.
    if (rules.track_visits) visiting->push_back(name);
    std::optional<float> out;
    const CustomMaps& m = *style.custom;
    const LengthValue* l = find_in(m.custom_lengths, name);
    // A typed length goes before text. One without a number, such as a calc length, falls through
    // to the text map, while a NaN count ends the lookup with no result.
    if (std::optional<float> n = l ? number_of_length(*l) : std::nullopt) {
      out = std::isnan(*n) ? std::nullopt : n;
    } else if (const std::string* txt = find_in(m.custom_texts, name)) {
      out = resolve_number(style, *txt, depth + 1, visiting, budget, rules);
    }
    if (rules.track_visits) visiting->pop_back();
    return out;
  }
  if (t.back() == '%') {
    std::string_view rest = t.substr(0, t.size() - 1);
    if (rules.strip_every_pct)
      while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    std::optional<float> n = plain_number(trim_unicode_whitespace(rest));
    if (!n) return std::nullopt;
    const float f = *n / 100.0f;
    return rules.clamp_fraction ? std::clamp(f, 0.0f, 1.0f) : f;
  }
  return plain_number(t);
}

constexpr NumberRules kRecursiveRules{kNumberDepthLimit, false, true, true};
constexpr NumberRules kProductRules{kLengthDepthLimit, true, false, false};

// "n%" with exactly one "%": n / 100.
std::optional<float> percent_fraction(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // Lets resolve_product tell which side is a percentage: "25%" gives 0.25, a bare "25" gives
  // nothing.
  if (t.empty() || t.back() != '%') return std::nullopt;
  std::optional<float> n = plain_number(trim_unicode_whitespace(t.substr(0, t.size() - 1)));
  if (!n) return std::nullopt;
  return *n / 100.0f;
}

// The kinds as_sum can split. Its default case calls calc_length, so this test has to come first
// or a keyword would reach that call.
bool summable(LengthKind k) {
  return k == LengthKind::Absolute || k == LengthKind::Percent || k == LengthKind::Em || k == LengthKind::Rem ||
         k == LengthKind::Calc;
}

// The length as a sum of its four parts.
css::CalcLength as_sum(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: return {v.absolute_pt(), 0, 0, 0};
    case LengthKind::Percent: return {Pt(), v.number(), 0, 0};
    case LengthKind::Em: return {Pt(), 0, v.number(), 0};
    case LengthKind::Rem: return {Pt(), 0, 0, v.number()};
    default: return v.calc_length();
  }
}

struct SignedTerm {
  float sign;
  std::string_view text;
};

// The terms of a top-level sum; false when a term is empty.
bool split_signed_terms(std::string_view inner, std::vector<SignedTerm>& terms) {
  // Signs inside parentheses do not split, and a sign found at a split belongs to the term after
  // it: "10px - 2em" gives +1 with "10px" and -1 with "2em".
  int parens = 0;
  size_t start = 0;
  float sign = 1.0f;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (parens == 0 && (c == '+' || c == '-')) {
      if (i == start) {  // a unary sign replaces any earlier one
        sign = c == '-' ? -1.0f : 1.0f;
        start = i + 1;
        continue;
      }
      const std::string_view term = trim_unicode_whitespace(inner.substr(start, i - start));
      if (term.empty()) return false;
      terms.push_back({sign, term});
      sign = c == '-' ? -1.0f : 1.0f;
      start = i + 1;
      parens = 0;
    }
  }
  if (start < inner.size()) {
    const std::string_view term = trim_unicode_whitespace(inner.substr(start));
    if (term.empty()) return false;
    terms.push_back({sign, term});
  }
  return true;
}

std::optional<LengthValue> resolve_sum(const ComputedStyle& style, std::string_view inner, int depth,
                                       std::vector<std::string>& visiting, VarBudget& budget) {
  std::vector<SignedTerm> terms;
  // A single term is no sum. Without this check its text would go back to resolve_length_text and
  // from there to here again, until the depth limit.
  if (!split_signed_terms(inner, terms) || terms.size() < 2) return std::nullopt;
  css::CalcLength sum;
  for (const SignedTerm& term : terms) {
    std::optional<LengthValue> v = resolve_length_text(style, term.text, depth + 2, visiting, budget);
    if (!v || !summable(v->kind())) return std::nullopt;
    const css::CalcLength part = as_sum(*v);
    // The sign goes into all four parts, so a calc length is subtracted part by part. "10px - 2em"
    // ends as 7.5pt and -2em.
    sum.abs = Pt::add(sum.abs, Pt::from_f32(part.abs.to_f32() * term.sign));
    sum.percent += term.sign * part.percent;
    sum.em += term.sign * part.em;
    sum.rem += term.sign * part.rem;
  }
  // Terms of one unit come back as that unit: 10px + 5px is an absolute 11.25pt, not a calc.
  return simplify_calc_length(sum);
}

// The first top-level "*" or "/".
size_t find_product(std::string_view t) {
  // Taking the first operator leaves later ones in the right-hand text, so "2 * 3 * 4px" is read
  // as 2 * (3 * 4px) and gives 24px.
  int parens = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '(') ++parens;
    else if (t[i] == ')') parens = std::max(parens - 1, 0);
    else if (parens == 0 && (t[i] == '*' || t[i] == '/')) return i;
  }
  return std::string_view::npos;
}

std::optional<LengthValue> resolve_product(const ComputedStyle& style, std::string_view inner, int depth,
                                           std::vector<std::string>& visiting, VarBudget& budget) {
  const size_t op = find_product(inner);
  if (op == std::string_view::npos) return std::nullopt;
  const std::string_view left = trim_unicode_whitespace(inner.substr(0, op));
  const std::string_view right = trim_unicode_whitespace(inner.substr(op + 1));
  if (left.empty() || right.empty()) return std::nullopt;
  auto length = [&](std::string_view s) { return resolve_length_text(style, s, depth + 2, visiting, budget); };
  auto number = [&](std::string_view s) { return resolve_var_number(style, s, depth + 2, visiting, budget); };
  if (inner[op] == '/') {
    // The divisor has to be written as a plain number and is not looked up through var(). Values
    // within 1e-6 of zero are refused before 1 / d is taken.
    std::optional<float> d = plain_number(right);
    if (!d || !(std::fabs(*d) > 1e-6f)) return std::nullopt;
    if (std::optional<LengthValue> l = length(left)) return scale_length_value(*l, 1.0f / *d);
    return std::nullopt;
  }
  // With a percentage on one side, the other may be a reference: "var(--n) * 10%" with --n at 3
  // gives percent(0.3). If that side is no number, the checks below still run.
  if (std::optional<float> p = percent_fraction(right))
    if (std::optional<float> n = number(left)) return LengthValue::percent(*n * *p);
  if (std::optional<float> p = percent_fraction(left))
    if (std::optional<float> n = number(right)) return LengthValue::percent(*n * *p);
  // From here one side must be a plain number and the other a length: "2 * var(--gap)" can
  // resolve, two references cannot.
  if (std::optional<float> k = plain_number(right))
    if (std::optional<LengthValue> l = length(left)) return scale_length_value(*l, *k);
  if (std::optional<float> k = plain_number(left))
    if (std::optional<LengthValue> l = length(right)) return scale_length_value(*l, *k);
  return std::nullopt;
}

// The plain length reader, and the CSS-wide keywords a reference may bring.
std::optional<LengthValue> plain_length(std::string_view t) {
  if (std::optional<LengthValue> l = css::parse_length_px_default(t)) return l;
  if (ascii_eq_ignore_case(t, "inherit")) return LengthValue::keyword(LengthKind::Inherit);
  if (ascii_eq_ignore_case(t, "initial")) return LengthValue::keyword(LengthKind::Initial);
  return std::nullopt;
}

}  // namespace

// With no visiting list, a property that refers to itself is followed until the depth passes 12 or
// the budget runs out. Either ends that path without a number, though a fallback met on the way
// can still supply one.
std::optional<float> substitute_var_recursive(const ComputedStyle& style, std::string_view text, int depth,
                                              VarBudget& budget) {
  return resolve_number(style, text, depth, nullptr, budget, kRecursiveRules);
}

// Shares the length resolver's visiting list, so a cycle through a product is seen: in --a:
// calc(var(--a) * 10%) the inner --a is already listed and gives nothing.
std::optional<float> resolve_var_number(const ComputedStyle& style, std::string_view text, int depth,
                                        std::vector<std::string>& visiting, VarBudget& budget) {
  return resolve_number(style, text, depth, &visiting, budget, kProductRules);
}

LengthValue simplify_calc_length(const css::CalcLength& c) {
  // Written as a negation so that NaN counts as zero, like any size up to 1e-6.
  auto zero = [](float x) { return !(std::fabs(x) > 1e-6f); };
  const bool abs_zero = zero(c.abs.to_f32());
  // Comes before the abs_zero cases, so a sum that cancels out, such as 10px - 10px, is an
  // absolute zero.
  if (zero(c.percent) && zero(c.em) && zero(c.rem)) return LengthValue::absolute(c.abs);
  if (abs_zero) {
    if (zero(c.em) && zero(c.rem)) return LengthValue::percent(c.percent);
    if (zero(c.percent)) {
      if (zero(c.rem)) return LengthValue::em(c.em);
      if (zero(c.em)) return LengthValue::rem(c.rem);
    }
  }
  return LengthValue::calc(c);
}

// Tries var(), a bare name, a sum, a product and the plain reader, in that order. Splitting sums
// before products gives "*" and "/" their usual precedence: "2px + 3 * 4px" becomes the terms 2px
// and 3 * 4px, 14px in all.
std::optional<LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text, int depth,
                                               std::vector<std::string>& visiting, VarBudget& budget) {
  if (depth > kLengthDepthLimit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  if (std::optional<VarReference> ref = parse_var_reference(t)) {
    if (!budget.take()) return std::nullopt;
    if (auto l = resolve_length_text(style, ref->name, depth + 1, visiting, budget)) return l;
    if (ref->fallback) return resolve_length_text(style, *ref->fallback, depth + 1, visiting, budget);
    return std::nullopt;
  }
  if (is_bare_name(t)) {
    const std::string name = ascii_lowercase(t);
    if (on_list(visiting, name) || !budget.take()) return std::nullopt;
    visiting.push_back(name);
    std::optional<LengthValue> out;
    const CustomMaps& m = *style.custom;
    // A typed length is returned whole, calc and keywords included. Unlike in resolve_number,
    // finding one ends the lookup.
    if (const LengthValue* l = find_in(m.custom_lengths, name)) {
      out = *l;
    } else if (const std::string* txt = find_in(m.custom_texts, name)) {
      out = resolve_length_text(style, *txt, depth + 1, visiting, budget);
    } else if (const std::string* raw = find_in(m.custom_raw_values, name)) {
      // A CSS-wide keyword is stored as a family name; for a length it keeps its meaning.
      if (ascii_eq_ignore_case(*raw, "inherit")) out = LengthValue::keyword(LengthKind::Inherit);
      else if (ascii_eq_ignore_case(*raw, "initial")) out = LengthValue::keyword(LengthKind::Initial);
    }
    visiting.pop_back();
    return out;
  }
  // At depth 16 the operands would run at 18 and give nothing, so just the plain reader is left to
  // try.
  if (depth != kLengthDepthLimit) {
    const std::string_view inner = strip_calc_wrapper(t);
    if (auto sum = resolve_sum(style, inner, depth, visiting, budget)) return sum;
    if (auto product = resolve_product(style, inner, depth, visiting, budget)) return product;
  }
  return plain_length(t);
}

// Starts the walk at depth 0 with an empty visiting list. The cache belongs to the thread and
// needs no lock. Any change to the custom maps has to come with a new stamp, or a result from
// before the change could be returned.
std::optional<LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text,
                                               VarBudget& budget) {
  // Pending lengths are resolved for every element that shares its custom
  // properties: the result is kept under the maps' stamp.
  thread_local VarResultCache<std::optional<LengthValue>> cache;
  return cache.find_or_resolve(style.custom->stamp, {}, text, budget, [&] {
    std::vector<std::string> visiting;
    return resolve_length_text(style, text, 0, visiting, budget);
  });
}

// --- Colour channels ---

std::optional<float> resolve_rgb_channel(const ComputedStyle& style, std::string_view text, int depth,
                                         VarBudget& budget) {
  if (depth > kNumberDepthLimit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(text);
  if (!t.empty() && t.back() == '%') {
    std::string_view rest = t;
    while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    std::optional<float> p = plain_number(trim_unicode_whitespace(rest));
    if (!p) return std::nullopt;
    // Clamped before scaling: "40%" gives 102 and "120%" gives 255.
    return std::clamp(*p, 0.0f, 100.0f) / 100.0f * 255.0f;
  }
  if (std::optional<float> n = plain_number(t)) return std::clamp(*n, 0.0f, 255.0f);
  std::optional<float> v = substitute_var_recursive(style, t, depth + 1, budget);
  if (!v) return std::nullopt;
  // A percentage behind a reference arrives as a fraction, so values up to 1 are scaled to 255 and
  // larger ones are taken as channel values: 0.4 gives 102, and 102 stays 102.
  return *v <= 1.0f ? 255.0f * *v : *v;
}

namespace {

// At a depth equal to limit a literal alpha can still be read, but a reference would run at 13 for
// both callers (12 + 1 or 11 + 2), which is above the number resolver's own limit, and gives
// nothing.
std::optional<float> alpha_channel(const ComputedStyle& style, std::string_view text, int depth, int limit,
                                   int reference_step, VarBudget& budget) {
  if (depth > limit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "none")) return 1.0f;
  std::optional<float> v;
  if (!t.empty() && t.back() == '%') {
    std::string_view rest = t;
    while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    v = plain_number(trim_unicode_whitespace(rest));
    if (!v) return std::nullopt;
    *v /= 100.0f;
  } else {
    v = plain_number(t);
    // Needs no rescaling: a percentage behind a reference already arrives as a fraction from 0 to
    // 1.
    if (!v) v = substitute_var_recursive(style, t, depth + reference_step, budget);
  }
  if (!v) return std::nullopt;
  return std::clamp(*v, 0.0f, 1.0f);
}

}  // namespace

std::optional<float> resolve_alpha_channel(const ComputedStyle& style, std::string_view text, int depth,
                                           VarBudget& budget) {
  return alpha_channel(style, text, depth, kNumberDepthLimit, 1, budget);
}

std::optional<float> resolve_slash_alpha(const ComputedStyle& style, std::string_view text, int depth,
                                         VarBudget& budget) {
  return alpha_channel(style, text, depth, kNumberDepthLimit - 1, 2, budget);
}

}  // namespace miraloten::style
