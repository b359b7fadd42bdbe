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
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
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

namespace length_detail {
// The payload of the rare Clamped and FontRelative lengths: immutable once
// made, shared by counted reference between the values that copy it.
struct RareLength;
RareLength* make_rare(const ClampedLength& c);
RareLength* make_rare(const FontRelativeLength& f);
void retain_rare(RareLength* rare) noexcept;
void release_rare(RareLength* rare) noexcept;
ClampedLength rare_clamped(const RareLength* rare);
FontRelativeLength rare_font_relative(const RareLength* rare);
bool rare_equal(LengthKind kind, const RareLength* a, const RareLength* b);
}  // namespace length_detail

// A CSS length: a small value (24 bytes) that reads as if it owned all its
// data. The keyword variants resolve to 0; callers that treat them specially
// test for them first. Keywords, points, percentages, em, rem and calc() sit
// in place; the rare clamp() and font-relative forms are held behind one
// shared immutable payload, so that the common lengths copy and drop as
// plain bytes after a test of the kind.
class LengthValue {
 public:
  // Auto, the first variant.
  constexpr LengthValue() : pt_(), kind_(LengthKind::Auto) {}
  constexpr LengthValue(const LengthValue& o) noexcept
      : pt_(), f0_(o.f0_), f1_(o.f1_), f2_(o.f2_), kind_(o.kind_) {
    if (is_rare()) {
      rare_ = o.rare_;
      length_detail::retain_rare(rare_);
    } else {
      pt_ = o.pt_;
    }
  }
  constexpr LengthValue& operator=(const LengthValue& o) noexcept {
    if (o.is_rare()) length_detail::retain_rare(o.rare_);
    if (is_rare()) length_detail::release_rare(rare_);
    f0_ = o.f0_;
    f1_ = o.f1_;
    f2_ = o.f2_;
    kind_ = o.kind_;
    if (o.is_rare()) rare_ = o.rare_;
    else pt_ = o.pt_;
    return *this;
  }
  // A move takes the payload as it stands (a rare payload's reference with
  // it) and leaves Auto behind: no reference count is touched, and the
  // common lengths move without a test of their kind.
  constexpr LengthValue(LengthValue&& o) noexcept : pt_(), kind_(o.kind_) {
    if (std::is_constant_evaluated()) {
      f0_ = o.f0_, f1_ = o.f1_, f2_ = o.f2_;
      if (is_rare()) rare_ = o.rare_;
      else pt_ = o.pt_;
    } else {
      std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(LengthValue));
    }
    o.kind_ = LengthKind::Auto;
  }
  constexpr LengthValue& operator=(LengthValue&& o) noexcept {
    if (this == &o) return *this;
    if (is_rare()) length_detail::release_rare(rare_);
    if (std::is_constant_evaluated()) {
      f0_ = o.f0_, f1_ = o.f1_, f2_ = o.f2_;
      kind_ = o.kind_;
      if (is_rare()) rare_ = o.rare_;
      else pt_ = o.pt_;
    } else {
      std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(LengthValue));
    }
    o.kind_ = LengthKind::Auto;
    return *this;
  }
  constexpr ~LengthValue() {
    if (is_rare()) length_detail::release_rare(rare_);
  }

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
  static LengthValue clamped(const ClampedLength& c) {
    return LengthValue(LengthKind::Clamped, length_detail::make_rare(c));
  }
  static LengthValue font_relative(const FontRelativeLength& f) {
    return LengthValue(LengthKind::FontRelative, length_detail::make_rare(f));
  }

  constexpr LengthKind kind() const { return kind_; }
  constexpr bool is_keyword() const { return is_keyword_kind(kind_); }

  // Payload readers; each gives a zero value for another variant.
  constexpr Pt absolute_pt() const { return kind_ == LengthKind::Absolute ? pt_ : Pt(); }
  // The fraction of Percent, the count of Em and Rem.
  constexpr float number() const {
    return kind_ == LengthKind::Percent || kind_ == LengthKind::Em || kind_ == LengthKind::Rem ? f0_ : 0.0f;
  }
  constexpr CalcLength calc_length() const {
    return kind_ == LengthKind::Calc ? CalcLength{pt_, f0_, f1_, f2_} : CalcLength{};
  }
  ClampedLength clamped_length() const {
    return kind_ == LengthKind::Clamped ? length_detail::rare_clamped(rare_) : ClampedLength{};
  }
  FontRelativeLength font_relative_length() const {
    return kind_ == LengthKind::FontRelative ? length_detail::rare_font_relative(rare_) : FontRelativeLength{};
  }

  // Same variant and every field equal (floats compared exactly).
  constexpr bool operator==(const LengthValue& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case LengthKind::Absolute: return pt_ == o.pt_;
      case LengthKind::Percent:
      case LengthKind::Em:
      case LengthKind::Rem: return f0_ == o.f0_;
      case LengthKind::Calc: return pt_ == o.pt_ && f0_ == o.f0_ && f1_ == o.f1_ && f2_ == o.f2_;
      case LengthKind::Clamped:
      case LengthKind::FontRelative: return rare_ == o.rare_ || length_detail::rare_equal(kind_, rare_, o.rare_);
      default: return true;
    }
  }

 private:
  static constexpr bool is_keyword_kind(LengthKind k) {
    return k <= LengthKind::FitContent || k == LengthKind::Inherit || k == LengthKind::Initial;
  }
  constexpr bool is_rare() const { return kind_ == LengthKind::Clamped || kind_ == LengthKind::FontRelative; }
  // Each constructor writes its members directly: building the value in
  // place lets it be returned without a detour through memory.
  constexpr LengthValue(LengthKind k, Pt pt) : pt_(pt), kind_(k) {}
  constexpr LengthValue(LengthKind k, float f) : pt_(), f0_(f), kind_(k) {}
  constexpr explicit LengthValue(const CalcLength& c)
      : pt_(c.abs), f0_(c.percent), f1_(c.em), f2_(c.rem), kind_(LengthKind::Calc) {}
  LengthValue(LengthKind k, length_detail::RareLength* rare) : rare_(rare), kind_(k) {}

  // Absolute: pt_. Percent, Em, Rem: f0_. Calc: abs, percent, em, rem in
  // pt_, f0_, f1_, f2_. Clamped, FontRelative: rare_ (one reference).
  union {
    Pt pt_;
    length_detail::RareLength* rare_;
  };
  float f0_ = 0, f1_ = 0, f2_ = 0;
  LengthKind kind_;
};

// The percentage coefficient of Percent, Calc, FontRelative or Clamped; 0
// for the other kinds.
float percent_part(const LengthValue& v);
static_assert(sizeof(LengthValue) == 24);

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

// The largest used length, as browsers bound their layout units: 2^25 CSS px.
// One box cannot ask for more than that, so a hostile height cannot ask for
// millions of pages.
inline constexpr Pt kMaxUsedLength = Pt::from_points(25'165'824);
// `resolve_length` clamped to +-kMaxUsedLength. A length resolved against
// an unbounded percentage base (Pt::UNBOUNDED or beyond) is left as it is,
// since layout reads that as "no limit".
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
