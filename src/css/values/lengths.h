// CSS lengths as declared (`LengthValue`), the two length parsers, and the
// layout-side resolver that turns a `LengthValue` into `Pt` against a
// percentage base, an em base (the font size) and a rem base (the root font
// size).
//
// Every length text has the value the calc() evaluator (css/values/calc.h) gives it:
// "12px", "50%" and "calc(100% - 2em)" alike (plain dimensions are read by a
// shortcut that gives that same value). What depends on the box or the font
// stays as coefficients until `resolve_length` supplies the bases.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pt.h"

namespace miraloten::css {

// abs + percent x P + em x F + rem x R (percent as a fraction: 0.5 is 50%).
struct CalcLength {
  Pt abs;
  float percent = 0;
  float em = 0;
  float rem = 0;
  bool operator==(const CalcLength&) const = default;
};

// Counts of the font's own units in a clamp() bound ("139ch"): kept until
// the computed style knows the font, then folded into the bound's points.
struct FontUnitCounts {
  float ex = 0;
  float ch = 0;
  float cap = 0;
  float lh = 0;
  float rlh = 0;
  bool operator==(const FontUnitCounts&) const = default;
  // Some count is not zero (|x| > 1e-6).
  bool any() const;
};

// `value`, limited to `max` and then raised to `min` (min wins when they cross).
// A present bound is its points plus its font-unit counts.
struct ClampedLength {
  CalcLength value;
  std::optional<Pt> min;
  std::optional<Pt> max;
  FontUnitCounts min_font;
  FontUnitCounts max_font;
  bool operator==(const ClampedLength&) const = default;
  bool has_font_bounds() const { return (min && min_font.any()) || (max && max_font.any()); }
};

// base + ex x 0.5F + ch x 0.5F + cap x 0.7F + lh x 1.2F + rlh x 1.2R.
struct FontRelativeLength {
  CalcLength base;
  float ex = 0;
  float ch = 0;
  float cap = 0;
  float lh = 0;
  float rlh = 0;
  bool operator==(const FontRelativeLength&) const = default;
};

// The variants of a length, in their fixed order.
enum class LengthKind : uint8_t {
  Auto = 0,
  Content = 1,
  MinContent = 2,
  MaxContent = 3,
  FitContent = 4,
  Absolute = 5,
  Percent = 6,
  Em = 7,
  Rem = 8,
  Calc = 9,
  Clamped = 10,
  FontRelative = 11,
  Inherit = 12,
  Initial = 13,
};

// A CSS length: a plain value that owns all its data. The keyword variants
// resolve to 0; callers that treat them specially test for them first.
class LengthValue {
 public:
  // Auto, the first variant.
  constexpr LengthValue() : kind_(LengthKind::Auto), absolute_() {}

  // A keyword variant (Auto, Content, MinContent, MaxContent, FitContent,
  // Inherit, Initial); any other kind gives Auto.
  static constexpr LengthValue keyword(LengthKind k) {
    return LengthValue(is_keyword_kind(k) ? k : LengthKind::Auto, Pt());
  }
  static constexpr LengthValue absolute(Pt pt) { return LengthValue(LengthKind::Absolute, pt); }
  static constexpr LengthValue percent(float fraction) { return LengthValue(LengthKind::Percent, fraction); }
  static constexpr LengthValue em(float count) { return LengthValue(LengthKind::Em, count); }
  static constexpr LengthValue rem(float count) { return LengthValue(LengthKind::Rem, count); }
  static constexpr LengthValue calc(const CalcLength& c) { return LengthValue(c); }
  static constexpr LengthValue clamped(const ClampedLength& c) { return LengthValue(c); }
  static constexpr LengthValue font_relative(const FontRelativeLength& f) { return LengthValue(f); }

  constexpr LengthKind kind() const { return kind_; }
  constexpr bool is_keyword() const { return is_keyword_kind(kind_); }

  // Payload readers; each gives a zero value for another variant.
  constexpr Pt absolute_pt() const { return kind_ == LengthKind::Absolute ? absolute_ : Pt(); }
  // The fraction of Percent, the count of Em and Rem.
  constexpr float number() const {
    return kind_ == LengthKind::Percent || kind_ == LengthKind::Em || kind_ == LengthKind::Rem ? number_ : 0.0f;
  }
  constexpr CalcLength calc_length() const { return kind_ == LengthKind::Calc ? calc_ : CalcLength{}; }
  constexpr ClampedLength clamped_length() const { return kind_ == LengthKind::Clamped ? clamped_ : ClampedLength{}; }
  constexpr FontRelativeLength font_relative_length() const {
    return kind_ == LengthKind::FontRelative ? font_relative_ : FontRelativeLength{};
  }

  // Same variant and every field equal (floats compared exactly).
  constexpr bool operator==(const LengthValue& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case LengthKind::Absolute: return absolute_ == o.absolute_;
      case LengthKind::Percent:
      case LengthKind::Em:
      case LengthKind::Rem: return number_ == o.number_;
      case LengthKind::Calc: return calc_ == o.calc_;
      case LengthKind::Clamped: return clamped_ == o.clamped_;
      case LengthKind::FontRelative: return font_relative_ == o.font_relative_;
      default: return true;
    }
  }

 private:
  static constexpr bool is_keyword_kind(LengthKind k) {
    return k <= LengthKind::FitContent || k == LengthKind::Inherit || k == LengthKind::Initial;
  }
  // Each constructor writes its member directly: building the value in
  // place lets it be returned without a detour through memory.
  constexpr LengthValue(LengthKind k, Pt pt) : kind_(k), absolute_(pt) {}
  constexpr LengthValue(LengthKind k, float f) : kind_(k), number_(f) {}
  constexpr explicit LengthValue(const CalcLength& c) : kind_(LengthKind::Calc), calc_(c) {}
  constexpr explicit LengthValue(const ClampedLength& c) : kind_(LengthKind::Clamped), clamped_(c) {}
  constexpr explicit LengthValue(const FontRelativeLength& f) : kind_(LengthKind::FontRelative), font_relative_(f) {}

  LengthKind kind_;
  union {
    Pt absolute_;
    float number_;
    CalcLength calc_;
    ClampedLength clamped_;
    FontRelativeLength font_relative_;
  };
};

// The fixed form that font-size and line-height keep for a calc() with
// relative parts: abs, then 32.32 factors em (percent and em together), rem,
// vw, vh, vmin, vmax. It maps onto the shared `LengthTerms`: constant = abs,
// per_base1 = em, per_base2 = rem, per_extent1 = vw, per_extent2 = vh,
// per_min_extent = vmin, per_max_extent = vmax; `resolve_length_terms`
// resolves it (em base, rem base, viewport width, viewport height).
using TextCalcLength = LengthTerms;

// --- Parsers: the text of exactly one length, trimmed of Unicode white space.
// A bare number is CSS pixels (0.75 pt).
std::optional<LengthValue> parse_length_px_default(std::string_view text);
// A bare number only when it is zero (|n| <= 2^-23).
std::optional<LengthValue> parse_length_strict(std::string_view text);

namespace length_detail {
// The calc road alone, without the shortcut for plain dimensions; the two
// parsers above give exactly its result (kept callable to compare them).
std::optional<LengthValue> parse_length_by_calc(std::string_view text, bool bare_number_is_px);
}  // namespace length_detail

// The tokens of a text split at runs of Unicode white space, each read with
// `parse_length_px_default`; tokens that are no length are dropped.
std::vector<LengthValue> parse_border_spacing(std::string_view text);

// --- Resolution. None of these fails: non-finite fractions and products give
// 0, sums saturate at the ends of `Pt`.
Pt resolve_length(const LengthValue& value, Pt percent_base, Pt em_base, Pt rem_base);
// abs + percent x P + em x E + rem x R, added left to right in `Pt`.
Pt resolve_length_expr(const CalcLength& c, Pt percent_base, Pt em_base, Pt rem_base);
Pt resolve_font_relative_value(const FontRelativeLength& f, Pt percent_base, Pt em_base, Pt rem_base);

// Four box-edge lengths: each one that carries a percentage (|fraction| above
// 2^-23) becomes `Absolute` of its resolution; the others pass unchanged.
std::array<LengthValue, 4> resolve_edge_percentages(const std::array<LengthValue, 4>& edges, Pt percent_base,
                                                    Pt em_base, Pt rem_base);
// Entries 0-3 are horizontal radii (percent of the width), 4-7 the vertical
// radii of the same corners (percent of the height). The result lists each
// corner's horizontal radius followed by its vertical radius.
std::array<Pt, 8> resolve_corner_radii(const std::array<LengthValue, 8>& radii, Pt width, Pt height, Pt em_base,
                                       Pt rem_base);
// Each float times 72 in single precision, quantised.
std::pair<Pt, Pt> inches_to_pt_pair(float a, float b);

}  // namespace miraloten::css
