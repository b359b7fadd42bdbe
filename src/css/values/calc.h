// The calc() evaluator: one left-to-right pass over a value text that
// evaluates while it parses (no expression tree survives). Units are
// converted on the spot (lengths to points, percentages and viewport units to
// fractions, angles to radians, times to seconds, frequencies to hertz,
// resolutions to dots per CSS pixel); what depends on the box or the font
// stays as coefficients of a `LengthSum`.
//
// All value arithmetic is single precision, in the order written here. A
// float is "zero" when |x| <= 1e-6 and "tiny" when |x| <= 2^-23. Failure is
// an absent value and nothing else. Parentheses and function calls nest at
// most kMaxCalcNesting deep; a NaN produced anywhere makes the value invalid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "css/values/lengths.h"

namespace miraloten::css {

inline constexpr float kCalcZero = 0.000001f;       // |x| <= this counts as zero
inline constexpr float kCalcTiny = 1.1920929e-7f;   // |x| <= this is too small to divide by
inline constexpr int kMaxCalcNesting = 32;          // parentheses and function calls together

inline bool calc_is_zero(float x) { return x >= -kCalcZero && x <= kCalcZero; }
inline bool calc_is_tiny(float x) { return x >= -kCalcTiny && x <= kCalcTiny; }

// The cursor over one value text.
struct CalcParser {
  std::string_view text;
  size_t position = 0;
  // When false only calc() and plain parentheses are accepted.
  bool math_functions_allowed = true;
  // Current nesting of parentheses and function calls.
  int depth = 0;
};

// The unit category a sum was written in; only matters when every
// coefficient is zero ("0%" stays a percentage).
enum class SumKind : uint8_t {
  Absolute = 0,
  Percent = 1,
  Em = 2,
  Rem = 3,
  Viewport = 4,
  FontRelative = 5,
  Mixed = 6,
  None = 255,
};

// Coefficient slots of a `LengthSum`, in order.
enum LengthCoefficient : uint8_t {
  kCoefAbs = 0,  // points
  kCoefPercent,  // fraction
  kCoefEm,
  kCoefRem,
  kCoefVw,  // fractions of the viewport
  kCoefVh,
  kCoefVmin,
  kCoefVmax,
  kCoefEx,
  kCoefCh,
  kCoefCap,
  kCoefLh,
  kCoefRlh,
  kLengthCoefficientCount,
};

struct LengthSum {
  std::array<float, kLengthCoefficientCount> c{};
  SumKind kind = SumKind::None;
  bool operator==(const LengthSum&) const = default;
};

// The sum's length limited by max, then raised to min (both in points, each
// plus its counts of the font's units).
struct ClampedSum {
  std::optional<float> min;
  std::optional<float> max;
  LengthSum sum;
  FontUnitCounts min_font;
  FontUnitCounts max_font;
  bool operator==(const ClampedSum&) const = default;
};

// Dimension slots of a `TypedNumber`, in order (the font-relative ones come
// after flex here, unlike in `LengthSum`).
enum class CalcDimension : uint8_t {
  Length = 0,
  Percent,
  Em,
  Rem,
  Vw,
  Vh,
  Vmin,
  Vmax,
  Angle,
  Time,
  Frequency,
  Resolution,
  Flex,
  Ex,
  Ch,
  Cap,
  Lh,
  Rlh,
};
inline constexpr size_t kCalcDimensionCount = 18;

struct TypedNumber {
  float value = 0;
  std::array<int8_t, kCalcDimensionCount> exponents{};
  bool same_type(const TypedNumber& o) const { return exponents == o.exponents; }
  bool operator==(const TypedNumber&) const = default;
};

// Number (a plain float), LengthSum, ClampedSum or Typed, in that order.
using CalcValue = std::variant<float, LengthSum, ClampedSum, TypedNumber>;

// The argument list of a math function; the first few live inline, in
// storage that is only written as arguments arrive.
class CalcValueList {
  static_assert(std::is_trivially_copyable_v<CalcValue> && std::is_trivially_destructible_v<CalcValue>);

 public:
  CalcValueList() {}
  void push_back(const CalcValue& v);
  size_t size() const { return size_; }
  const CalcValue& operator[](size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }
  std::span<const CalcValue> view() const {
    return heap_.empty() ? std::span<const CalcValue>(inline_, size_) : std::span<const CalcValue>(heap_);
  }

 private:
  static constexpr size_t kInline = 4;
  union {
    CalcValue inline_[kInline];
  };
  std::vector<CalcValue> heap_;
  size_t size_ = 0;
};

// --- The grammar. Each stops before the first byte that cannot continue it
// and never restores the position on failure.
std::optional<CalcValue> parse_calc_sum(CalcParser& p);
std::optional<CalcValue> parse_calc_product(CalcParser& p);
std::optional<CalcValue> parse_calc_term(CalcParser& p);
// Positioned after "(": sums separated by ",", through the closing ")".
std::optional<CalcValueList> parse_calc_arguments(CalcParser& p);
// Positioned after "(": evaluates the function with the lower-case name and
// consumes through its ")".
std::optional<CalcValue> eval_css_math(CalcParser& p, std::string_view lower_name);

// --- The math functions.
std::optional<CalcValue> calc_clamp(const CalcValue& min, const CalcValue& val, const CalcValue& max);
// strategy: "up", "down", "nearest" or "to-zero".
std::optional<CalcValue> calc_round(std::string_view strategy, const CalcValue& a, const CalcValue& b);
std::optional<CalcValue> calc_abs(const CalcValue& v);
// name: "sin", "cos", "tan", "asin", "acos" or "atan".
std::optional<CalcValue> calc_trig(std::string_view name, const CalcValue& v);
// mod() with is_mod, rem() without.
std::optional<CalcValue> eval_mod_rem(const CalcValue& dividend, const CalcValue& divisor, bool is_mod);

// --- Views and conversions.
// The value of a finite Number (a Typed value normalised first).
std::optional<float> calc_to_number(const CalcValue& v);
// A Number, or a LengthSum of a single unit, as a typed number; a Typed
// value that does not normalise stays as it is.
std::optional<TypedNumber> calc_value_to_typed_number(const CalcValue& v);
// True for a zero Number and a LengthSum whose percentage, em, rem and
// viewport coefficients are all zero: a bound that needs no box base. Counts
// of ex, ch, cap, lh and rlh are allowed; such a bound waits for the font.
bool calc_value_is_absolute(const CalcValue& v);
// The min()/max() arguments as lengths: none when no argument is a LengthSum
// or any is neither a zero Number nor a LengthSum without viewport and
// font-relative parts.
std::optional<std::vector<CalcLength>> collect_calc_lengths(std::span<const CalcValue> args);
std::optional<CalcLength> calc_arg_to_calc_length(const CalcValue& v);

// No exponent: a Number; one length-like exponent equal to 1: a LengthSum
// (kind None); anything else stays Typed.
CalcValue calc_sum_to_length(const TypedNumber& t);
std::optional<LengthValue> calc_sum_to_absolute_length(const LengthSum& s);
std::optional<LengthValue> calc_sum_to_fixed_length(const ClampedSum& s);
TextCalcLength calc_sum_to_text_length(const LengthSum& s);

// x as a signed 32.32 fixed-point number: x x 2^32 rounded to nearest even,
// saturating; a non-finite x gives 0.
int64_t fixed_32_32(float x);

// Single-precision float x quantised to `Pt` and read back as float points.
float calc_quantised_points(float x);

}  // namespace miraloten::css
