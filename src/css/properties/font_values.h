// Values of the font properties as a declaration block keeps them: families,
// sizes, line heights and size adjustment, weights, styles and stretches,
// tab sizes, the font shorthand, and the on/off codes of kerning, ligatures,
// small caps and synthesis. Relative sizes stay relative (a factor of the
// parent's size, or a calc length); only a pure absolute length becomes `Pt`.
// The readers are pure functions of a text; failure is an absent value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pt.h"
#include "css/properties/font_family.h"
#include "css/values/calc.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// A multiple stored like `Pt` (value x 2^32, rounded to nearest even,
// saturating; NaN 0).
using FixedFactor = I32F32;
FixedFactor fixed_factor(float value);

// --- Families ---

enum class FontFamilyKind : uint8_t { List, Inherit, Initial };
struct FontFamilyValue {
  FontFamilyKind kind = FontFamilyKind::Initial;
  FontFamilyList names;  // for List, never empty
  bool operator==(const FontFamilyValue& o) const;
};
// "inherit", "unset", "revert", "revert-layer" Inherit and "initial" Initial
// (unquoted, as the whole value), else the family list.
std::optional<FontFamilyValue> parse_font_family_value(std::string_view text);

// --- Sizes and line heights ---

enum class FontSizeKind : uint8_t { Absolute, Factor, Calc, FontRelative, Inherit, Initial };
struct FontSize {
  FontSizeKind kind = FontSizeKind::Initial;
  Pt absolute{};                // Absolute
  FixedFactor factor{};         // Factor: of the parent's size
  TextCalcLength calc{};      // Calc
  LengthValue font_relative{};  // FontRelative
  bool operator==(const FontSize& o) const;
};

enum class LineHeightKind : uint8_t { Normal, Number, Absolute, Factor, Calc, Inherit, Initial };
struct LineHeight {
  LineHeightKind kind = LineHeightKind::Normal;
  float number = 0;       // Number
  Pt absolute{};            // Absolute
  FixedFactor factor{};     // Factor
  TextCalcLength calc{};  // Calc
  bool operator==(const LineHeight& o) const;
};

enum class FontSizeAdjustKind : uint8_t { NoneKeyword, Number, Inherit, Initial };
struct FontSizeAdjust {
  FontSizeAdjustKind kind = FontSizeAdjustKind::NoneKeyword;
  FixedFactor number{};
  bool operator==(const FontSizeAdjust&) const = default;
};

// The 13 coefficients of a length text (points, percent, em, rem, vw, vh,
// vmin, vmax, ex, ch, cap, lh, rlh), the whole text consumed; a plain number
// only when it is zero.
using UnitSum = std::array<float, kLengthCoefficientCount>;
std::optional<UnitSum> parse_font_length_sum(std::string_view text);
// Every coefficient after the absolute one within 1e-6 of zero.
bool has_only_absolute_part(const UnitSum& sum);

// The keywords (xx-small ... xxx-large, smaller, larger, 0, the CSS-wide
// keywords) or a non-negative length; math functions may be negative.
std::optional<FontSize> parse_font_size_keyword_or_length(std::string_view text);
// "normal", the CSS-wide keywords, a non-negative number, or a length
// without font-relative units.
std::optional<LineHeight> parse_line_height_length(std::string_view text);
// "none", the CSS-wide keywords but revert-layer, or a non-negative number.
std::optional<FontSizeAdjust> parse_font_size_adjust_value(std::string_view text);

// --- Weight, style, stretch ---

enum class FontWeightKind : uint16_t { Number = 0, Inherit = 1, Initial = 2, Bolder = 3, Lighter = 4 };
struct FontWeight {
  FontWeightKind kind = FontWeightKind::Number;
  uint16_t value = 400;  // 1..1000, for Number
  bool operator==(const FontWeight&) const = default;
};
std::optional<FontWeight> parse_font_weight_number_or_keyword(std::string_view text);

// The computed weight `w` gives against `base`, the weight that inherit and
// the relative keywords read.
inline uint16_t applied_font_weight(const FontWeight& w, uint16_t base) {
  switch (w.kind) {
    case FontWeightKind::Number: return w.value;
    case FontWeightKind::Inherit: return base;
    case FontWeightKind::Initial: return 400;
    case FontWeightKind::Bolder: return base < 350 ? 400 : base < 550 ? 700 : 900;
    case FontWeightKind::Lighter: return base < 550 ? 100 : base < 750 ? 400 : 700;
  }
  return base;
}

enum class FontStyleKind : uint16_t { Normal = 0, Italic = 1, Oblique = 2 };
inline constexpr int16_t kDefaultObliqueAngle = 1400;  // hundredths of a degree
struct FontStyle {
  FontStyleKind kind = FontStyleKind::Normal;
  int16_t angle = kDefaultObliqueAngle;  // hundredths of a degree, -9000..9000, for Oblique
  bool operator==(const FontStyle&) const = default;
};
// "normal", "italic", "oblique", or "oblique " followed by an angle.
std::optional<FontStyle> parse_font_style(std::string_view text);

enum class FontStretchKind : uint16_t { Value = 0, Inherit = 1, Initial = 2 };
struct FontStretch {
  FontStretchKind kind = FontStretchKind::Value;
  uint16_t value = 1000;  // tenths of a percent
  bool operator==(const FontStretch&) const = default;
};

// --- Tab size ---

enum class TabSizeKind : uint8_t { Length, Number, Inherit, Initial };
struct TabSize {
  TabSizeKind kind = TabSizeKind::Number;
  LengthValue length{};  // Length
  float number = 8;    // Number: a count of space widths
  bool operator==(const TabSize&) const = default;
};
// The CSS-wide keywords, a non-negative number, or a non-negative length that
// does not depend on the containing block.
std::optional<TabSize> parse_tab_size(std::string_view text);

// --- The font shorthand ---

struct FontShorthandValue {
  FontSize size{};
  LineHeight line_height{};
  FontStyle style{};
  FontWeight weight{FontWeightKind::Initial, 400};
  FontFamilyValue families{};
};
// The shorthand grammar: the whole-value keywords (initial and the system
// fonts; the inheriting keywords), or [style || weight || stretch ||
// small-caps]* size[/line-height] families.
std::optional<FontShorthandValue> parse_font_shorthand_body(std::string_view text);
// The same answer, kept for the few texts read last on this thread: a sheet
// repeats its font declarations over many rules.
std::optional<FontShorthandValue> read_font_shorthand(std::string_view text);
// A size token of the shorthand: never a plain number, nor a CSS-wide
// keyword.
std::optional<FontSize> parse_font_shorthand_size(std::string_view text);
// The prefix of the pending text of a font shorthand that holds var().
inline constexpr std::string_view kFontShorthandMarker = "__miraloten_font_shorthand__:";

// --- Kerning, ligatures, caps, synthesis ---

// "inherit", "unset", "revert" 2; "initial" 3; anything else 255.
uint8_t css_wide_keyword_code(std::string_view text);

// The four synthesis codes (weight, small-caps, position: 0 none, 1 auto,
// 2 Inherit, 3 Initial, 4 revert-layer; style: 0 auto, 1 none, 2
// oblique-only, 3 Inherit, 4 Initial, 5 revert-layer); 255 not given.
struct SynthesisCodes {
  uint8_t weight = 255, small_caps = 255, position = 255, style = 255;
};
inline constexpr uint8_t kSynthesisRevertLayer = 4;
inline constexpr uint8_t kSynthesisStyleRevertLayer = 5;
// For font-synthesis and its four longhands (the lower-cased name).
std::optional<SynthesisCodes> parse_font_synthesis(std::string_view lowered_name, std::string_view value);

}  // namespace miraloten::css
