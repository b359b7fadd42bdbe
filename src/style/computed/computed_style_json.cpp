/*
 * Turns a ComputedStyle into one flat JSON object and wraps it, with a node name and a list of
 * unresolved variables, as a css.computed record. css_computed_line calls computed_style_json,
 * which pushes values one by one through a Writer. The Writer takes the key for a value from
 * kComputedStyleKeys by position, so the order of the calls must match the order of that array.
 * Enumerated values become names through lookup tables, lengths and shapes become CSS text, and
 * images, counter symbols and vertical-align lengths become nested debug text. Most helpers append
 * to a string the caller passes in, so nested texts need no temporaries.
 */
#include "style/computed/computed_style_json.h"

#include <cmath>

#include "css/properties/value_writers.h"
#include "css/values/number_text.h"
#include "diag/json_string.h"

namespace miraloten::style {

using css::append_css_length;
using css::LengthValue;

namespace {

// --- Names of the enumerated values, in the order of their codes.

template <size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, size_t code) {
  // A code past the end of the table gives an empty name instead of reading out of bounds, so the
  // JSON then holds "" for that key. With kVisibility, code 2 gives Collapse and code 3 gives the
  // empty name.
  return code < N ? names[code] : std::string_view();
}

// The position in a table is the numeric code of the value, so a new enumerator needs its name at
// the same place. Too many names for the stated size fail to compile, but too few leave empty
// names at the end without an error.
constexpr std::array<std::string_view, 22> kDisplay{
    "Block", "FlowRoot", "Inline", "InlineBlock", "ListItem", "InlineListItem", "Table", "InlineTable",
    "TableRowGroup", "TableHeaderGroup", "TableFooterGroup", "TableRow", "TableCell", "TableColumnGroup",
    "TableColumn", "TableCaption", "Flex", "InlineFlex", "Grid", "InlineGrid", "None", "Contents"};
constexpr std::array<std::string_view, 3> kVisibility{"Visible", "Hidden", "Collapse"};
constexpr std::array<std::string_view, 5> kPosition{"Static", "Relative", "Sticky", "Absolute", "Fixed"};
constexpr std::array<std::string_view, 4> kTextTransform{"None", "Uppercase", "Lowercase", "Capitalize"};
constexpr std::array<std::string_view, 2> kTextOverflow{"Clip", "Ellipsis"};
constexpr std::array<std::string_view, 5> kWordBreak{"Normal", "BreakWord", "BreakAll", "KeepAll", "Anywhere"};
constexpr std::array<std::string_view, 3> kOverflowWrap{"Normal", "BreakWord", "Anywhere"};
constexpr std::array<std::string_view, 5> kLineBreak{"Auto", "Loose", "Normal", "Strict", "Anywhere"};
constexpr std::array<std::string_view, 5> kObjectFit{"Fill", "Contain", "Cover", "None", "ScaleDown"};
constexpr std::array<std::string_view, 8> kTextAlign{"Start", "End",    "MatchParent", "Left",
                                                     "Center", "Right", "Justify",     "JustifyAll"};
// The codes differ from kTextAlign at the start: code 1 is Start here and End there. The two
// tables can't be swapped or merged.
constexpr std::array<std::string_view, 7> kTextAlignLast{"Auto", "Start", "End", "Left", "Center", "Right", "Justify"};
constexpr std::array<std::string_view, 4> kTextJustify{"Auto", "None", "InterWord", "InterCharacter"};
constexpr std::array<std::string_view, 3> kHyphens{"None", "Manual", "Auto"};
constexpr std::array<std::string_view, 2> kDirection{"Ltr", "Rtl"};
constexpr std::array<std::string_view, 5> kWritingMode{"HorizontalTb", "VerticalRl", "VerticalLr", "SidewaysRl",
                                                       "SidewaysLr"};
constexpr std::array<std::string_view, 3> kTextOrientation{"Mixed", "Upright", "Sideways"};
constexpr std::array<std::string_view, 8> kVerticalAlign{"Baseline", "Sub",    "Super",      "TextTop",
                                                         "Top",      "Middle", "TextBottom", "Bottom"};
constexpr std::array<std::string_view, 7> kWhiteSpace{"Normal",      "Pre",     "NoWrap",        "PreWrap",
                                                      "BreakSpaces", "PreLine", "PreserveSpaces"};
constexpr std::array<std::string_view, 2> kTextWrapMode{"Wrap", "NoWrap"};
constexpr std::array<std::string_view, 5> kTextWrapStyle{"Auto", "Balance", "Stable", "Pretty", "AvoidOrphans"};
constexpr std::array<std::string_view, 55> kListStyleType{
    "Auto", "None", "Disc", "Circle", "Square", "Decimal", "DecimalLeadingZero", "ArabicIndic", "Armenian",
    "Bengali", "Cambodian", "CjkDecimal", "CjkEarthlyBranch", "CjkHeavenlyStem", "Devanagari", "EthiopicNumeric",
    "Georgian", "Gujarati", "Gurmukhi", "Hebrew", "JapaneseInformal", "JapaneseFormal", "Kannada",
    "KoreanHangulFormal", "KoreanHanjaInformal", "KoreanHanjaFormal", "Lao", "LowerArmenian", "Malayalam",
    "Mongolian", "Myanmar", "Oriya", "Persian", "SimpChineseInformal", "SimpChineseFormal", "Tamil", "Telugu",
    "Thai", "Tibetan", "TradChineseInformal", "TradChineseFormal", "LowerRoman", "UpperRoman", "LowerAlpha",
    "UpperAlpha", "LowerGreek", "Hiragana", "HiraganaIroha", "Katakana", "KatakanaIroha", "DisclosureOpen",
    "DisclosureClosed", "CustomString", "CustomCounterStyleName", "AnonymousSymbols"};
constexpr std::array<std::string_view, 2> kListStylePosition{"Outside", "Inside"};
constexpr std::array<std::string_view, 18> kBlendMode{
    "Normal",    "Multiply",  "Screen",     "Overlay", "Darken", "Lighten",    "ColorDodge",  "ColorBurn", "HardLight",
    "SoftLight", "Difference", "Exclusion", "Hue",     "Saturation", "Color", "Luminosity", "PlusLighter",
    "PlusDarker"};
// Shared by the four border sides and the outline, so a change here shows in both.
constexpr std::array<std::string_view, 10> kBorderStyle{"Solid", "Dotted", "Dashed", "Double", "Groove",
                                                        "Ridge", "Inset",  "Outset", "None",   "Hidden"};
constexpr std::array<std::string_view, 2> kBorderCollapse{"Collapse", "Separate"};
constexpr std::array<std::string_view, 2> kCaptionSide{"Top", "Bottom"};
constexpr std::array<std::string_view, 2> kTableLayout{"Auto", "Fixed"};
constexpr std::array<std::string_view, 2> kBoxSizing{"ContentBox", "BorderBox"};
constexpr std::array<std::string_view, 4> kFlexDirection{"Row", "RowReverse", "Column", "ColumnReverse"};
constexpr std::array<std::string_view, 3> kFlexWrap{"NoWrap", "Wrap", "WrapReverse"};
constexpr std::array<std::string_view, 7> kJustifyContent{"FlexStart",    "FlexEnd",     "Center",     "SafeCenter",
                                                          "SpaceBetween", "SpaceAround", "SpaceEvenly"};
constexpr std::array<std::string_view, 6> kAlignItems{"FlexStart", "FlexEnd",       "Center",
                                                      "Stretch",   "FirstBaseline", "LastBaseline"};
// This is kAlignItems with Auto put in front, which moves the other codes up by one: FlexStart is
// 1 here and 0 there.
constexpr std::array<std::string_view, 7> kAlignSelf{"Auto",    "FlexStart",     "FlexEnd",     "Center",
                                                     "Stretch", "FirstBaseline", "LastBaseline"};
constexpr std::array<std::string_view, 7> kAlignContent{"FlexStart",    "FlexEnd",     "Center",     "Stretch",
                                                        "SpaceBetween", "SpaceAround", "SpaceEvenly"};
constexpr std::array<std::string_view, 3> kOverflow{"Visible", "Hidden", "Clip"};
// Serves both break_before and break_after; the value for breaks inside a box has its own shorter
// table, with other codes.
constexpr std::array<std::string_view, 14> kBreak{"Auto",  "Avoid", "Always", "All",         "AvoidPage",
                                                  "Page",  "Left",  "Right",  "Recto",       "Verso",
                                                  "AvoidColumn", "Column", "AvoidRegion", "Region"};
constexpr std::array<std::string_view, 5> kBreakInside{"Auto", "Avoid", "AvoidPage", "AvoidColumn", "AvoidRegion"};
// Lower-case CSS keywords, unlike the tables above, and they reach the JSON in this form.
constexpr std::array<std::string_view, 5> kDecorationStyle{"solid", "double", "dotted", "dashed", "wavy"};
constexpr std::array<std::string_view, 6> kCounterSystem{"Cyclic", "Numeric", "Alphabetic", "Symbolic", "Fixed",
                                                         "ExtendsDecimal"};
// These words become part of the clip-path text, in front of a shape or alone, so they are spelled
// as CSS keywords.
constexpr std::array<std::string_view, 5> kGeometryBox{"margin-box", "border-box", "half-border-box", "padding-box",
                                                       "content-box"};

// --- Numbers and colours.

void f3(std::string& out, float v) { css::append_fixed_f32(out, v, 3); }
// Precision 6 is used for the plain numbers in transforms, where matrix terms and radians lose too
// much at the 3 places used elsewhere.
void f6(std::string& out, float v) { css::append_fixed_f32(out, v, 6); }

// A bare number: JSON has no NaN nor infinity, so those are null.
void bare_f3(std::string& out, float v) {
  // The check is needed only where the number stands outside quotes; text inside a JSON string may
  // hold anything that is escaped properly.
  if (std::isfinite(v)) f3(out, v);
  else out += "null";
}

// Maps a channel from 0..1 to a byte, with out-of-range input pulled to the nearest end and NaN
// taken as 0.
uint8_t hex_channel(float c) {
  // The test is written as a negation because any comparison with NaN is false; "c <= 0" would let
  // NaN through to the integer cast.
  if (!(c > 0)) c = 0;  // NaN too
  if (c > 1) c = 1;
  float v = c * 255.0f;
  // Rounds to nearest, halves upwards. The addend is the largest float below 0.5: adding 0.5
  // itself to a value just under one half would round up to 1 in float arithmetic. For c = 0.5 the
  // product is 127.5, the sum rounds to 128 and the byte is 128, or 80 in hex.
  v = std::trunc(v + 0.49999997f);
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// Writes # and two lower-case digits for each channel; alpha has no place in this form.
void hex(std::string& out, float r, float g, float b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '#';
  for (float c : {r, g, b}) {
    const uint8_t v = hex_channel(c);
    // The high four bits give the first digit and the low four the second: 171 is 10 * 16 + 11,
    // hence "ab".
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
}
void hex(std::string& out, const Rgb& c) { hex(out, c.r, c.g, c.b); }

// Colour channels are written on the 0 to 255 scale without decimals, while alpha stays on the 0
// to 1 scale with three.
void rgba(std::string& out, float r, float g, float b, float a) {
  out += "rgba(";
  for (float c : {r, g, b}) {
    css::append_fixed_f32(out, std::clamp(c, 0.0f, 1.0f) * 255.0f, 0);
    out += ", ";
  }
  // Only the lower end is limited here. The one caller passes alpha below 0.999, so no upper limit
  // is needed.
  f3(out, a < 0 ? 0.0f : a);
  out += ')';
}

// --- Debug texts.

void debug_pt(std::string& out, Pt p) {
  out += "Pt(I32F32(";
  // Prints the raw stored integer, not the value in points, so the text shows the exact stored
  // length with no rounding.
  out += std::to_string(p.raw());
  out += "))";
}

// All four parts are written even when they are zero, so the text has the same fields for each
// calc value.
void debug_calc(std::string& out, const css::CalcLength& c) {
  out += "CalcLength { abs: ";
  debug_pt(out, c.abs);
  out += ", percent: ";
  css::append_debug_f32(out, c.percent);
  out += ", em: ";
  css::append_debug_f32(out, c.em);
  out += ", rem: ";
  css::append_debug_f32(out, c.rem);
  out += " }";
}

// Keeps a missing bound apart from a bound of zero: the first is None, the second is Some(...)
// around a zero length.
void debug_optional_pt(std::string& out, const std::optional<Pt>& p) {
  if (!p) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_pt(out, *p);
  out += ')';
}

// Writes the kind of the length and its payload, not CSS text. The accessor called in a branch
// must match the kind being handled there.
void debug_length(std::string& out, const LengthValue& v) {
  using K = css::LengthKind;
  // There is no default branch, so a kind added to LengthKind without a case here would append
  // nothing and leave the surrounding text with a gap.
  switch (v.kind()) {
    case K::Auto: out += "Auto"; return;
    case K::Content: out += "Content"; return;
    case K::MinContent: out += "MinContent"; return;
    case K::MaxContent: out += "MaxContent"; return;
    case K::FitContent: out += "FitContent"; return;
    case K::Inherit: out += "Inherit"; return;
    case K::Initial: out += "Initial"; return;
    case K::Absolute: out += "Absolute("; debug_pt(out, v.absolute_pt()); out += ')'; return;
    case K::Percent: out += "Percent("; css::append_debug_f32(out, v.number()); out += ')'; return;
    case K::Em: out += "Em("; css::append_debug_f32(out, v.number()); out += ')'; return;
    case K::Rem: out += "Rem("; css::append_debug_f32(out, v.number()); out += ')'; return;
    case K::Calc: out += "Calc("; debug_calc(out, v.calc_length()); out += ')'; return;
    case K::Clamped: {
      // Bounds are optional one by one: a length with only a minimum gives Some(...) for min and
      // None for max.
      const css::ClampedLength c = v.clamped_length();
      out += "Clamped(ClampedLength { value: ";
      debug_calc(out, c.value);
      out += ", min: ";
      debug_optional_pt(out, c.min);
      out += ", max: ";
      debug_optional_pt(out, c.max);
      // Bounds in the font's units, only where a length kept them.
      if (c.has_font_bounds()) {
        // The five numbers have no labels in the output, so their order, ex, ch, cap, lh, rlh, is
        // the only thing that tells them apart.
        for (const auto& [name, f] : {std::pair{", min_font: ", c.min_font}, std::pair{", max_font: ", c.max_font}}) {
          out += name;
          out += '[';
          bool first = true;
          for (float n : {f.ex, f.ch, f.cap, f.lh, f.rlh}) {
            if (!first) out += ", ";
            first = false;
            css::append_debug_f32(out, n);
          }
          out += ']';
        }
      }
      out += " })";
      return;
    }
    case K::FontRelative: {
      const css::FontRelativeLength f = v.font_relative_length();
      out += "FontRelative(FontRelativeLength { base: ";
      debug_calc(out, f.base);
      // Here each unit is labelled, and zero parts are written too. The separators belong to the
      // labels because base always comes first.
      const std::pair<const char*, float> parts[] = {{", ex: ", f.ex}, {", ch: ", f.ch}, {", cap: ", f.cap},
                                                     {", lh: ", f.lh}, {", rlh: ", f.rlh}};
      for (const auto& [name, n] : parts) {
        out += name;
        css::append_debug_f32(out, n);
      }
      out += " })";
      return;
    }
  }
}

// Tells apart no repeat, a repeat given as a fraction and one given as a length; only the field
// that belongs to the kind is read.
void debug_repeat(std::string& out, const css::GradientRepeat& r) {
  switch (r.kind) {
    case css::GradientRepeat::Kind::None: out += "None"; return;
    case css::GradientRepeat::Kind::Fraction: out += "Fraction("; css::append_debug_f32(out, r.fraction); out += ')'; return;
    case css::GradientRepeat::Kind::Length: out += "Length("; debug_pt(out, r.length); out += ')'; return;
  }
}

// An empty list gives []. Alpha stands beside the colour, not inside it, because the colour of a
// stop holds only r, g and b.
void debug_stops(std::string& out, const std::vector<css::ShadingStop>& stops) {
  out += '[';
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i) out += ", ";
    const css::ShadingStop& s = stops[i];
    out += "ShadingStop { offset: ";
    css::append_debug_f32(out, s.offset);
    out += ", color: Color { r: ";
    css::append_debug_f32(out, s.color.r);
    out += ", g: ";
    css::append_debug_f32(out, s.color.g);
    out += ", b: ";
    css::append_debug_f32(out, s.color.b);
    out += " }, alpha: ";
    css::append_debug_f32(out, s.alpha);
    out += " }";
  }
  out += ']';
}

// There are two levels of None: the outer one means no list of positions at all, the inner one a
// single stop without a position. Two stops with only the second placed give Some([None,
// Some(...)]).
void debug_stop_positions(std::string& out, const std::optional<css::StopPositions>& positions) {
  if (!positions) {
    out += "None";
    return;
  }
  out += "Some([";
  for (size_t i = 0; i < positions->size(); ++i) {
    if (i) out += ", ";
    const std::optional<css::GradientStopPosition>& p = (*positions)[i];
    if (!p) {
      out += "None";
      continue;
    }
    out += "Some(GradientStopPosition { fraction: ";
    css::append_debug_f32(out, p->fraction);
    out += ", length: ";
    debug_pt(out, p->length);
    out += " })";
  }
  out += "])";
}

// Length and EndLength read the same field, so the label is what keeps them apart in the text.
void debug_center(std::string& out, const css::CenterComponent& c) {
  switch (c.kind) {
    case css::CenterComponent::Kind::Percent: out += "Percent("; css::append_debug_f32(out, c.percent); break;
    case css::CenterComponent::Kind::Length: out += "Length("; debug_pt(out, c.length); break;
    case css::CenterComponent::Kind::EndLength: out += "EndLength("; debug_pt(out, c.length); break;
  }
  // Closes the bracket that each of the three cases opened, which is why they break instead of
  // returning as the other debug helpers do.
  out += ')';
}

void debug_radial_size(std::string& out, const css::RadialSize& s) {
  using K = css::RadialSize::Kind;
  switch (s.kind) {
    case K::ClosestSide: out += "ClosestSide"; return;
    case K::ClosestCorner: out += "ClosestCorner"; return;
    case K::FarthestSide: out += "FarthestSide"; return;
    case K::FarthestCorner: out += "FarthestCorner"; return;
    case K::Explicit:
      // The second radius of an ellipse first, as an option, then the first.
      out += "Explicit(";
      // The second radius may be missing and is then None, while the first is read without a
      // check.
      debug_optional_pt(out, s.second);
      out += ", ";
      debug_pt(out, s.first);
      out += ')';
      return;
  }
}

// Adds a complete JSON string, quotes included. Use it for text that may hold quotes, backslashes
// or control characters.
void quoted(std::string& out, std::string_view text) {
  out += '"';
  diag::append_json_escaped(out, text);
  out += '"';
}

// Builds the members of the JSON object in step with kComputedStyleKeys. Each value method first
// calls key(), which uses up one entry, so one call stands for one key. The braces around the
// object are left to the caller.
struct Writer {
  std::string out;
  // Also decides on the comma: zero means that no entry has been used yet.
  size_t next = 0;  // index into kComputedStyleKeys
  // Writes the separator and the next key. Keys are copied without escaping, so they must be plain
  // text, and there must be no more calls than entries in the array.
  void key() {
    if (next) out += ',';
    out += '"';
    out += kComputedStyleKeys[next++];
    out += "\":";
  }
  // Leaves a key out of the object altogether, which differs from writing null. It can't be used
  // for the very first key, since key() would then put a comma straight after the opening brace.
  void skip() { ++next; }
  // Opens a string value that the caller fills by appending to the returned buffer, and must close
  // with q_end(). That text is not escaped, so it may hold no quotes or backslashes; use q() for
  // anything else.
  std::string& q_begin() {
    key();
    out += '"';
    return out;
  }
  void q_end() { out += '"'; }
  // Escapes the text. It must not point into out, because key() can move that buffer before the
  // text is read.
  void q(std::string_view text) {
    key();
    quoted(out, text);
  }
  void name(std::string_view n) { q(n); }
  // A length in points as a bare number, with null in place of a value that is not finite.
  void pt3(Pt p) {
    key();
    bare_f3(out, p.to_f32());
  }
  void boolean(bool b) {
    key();
    out += b ? "true" : "false";
  }
  // Unsigned only: a negative argument would wrap to a huge number, so signed values are written
  // by hand after key().
  void number(uint64_t n) {
    key();
    out += std::to_string(n);
  }
  void optional_number(const std::optional<uint64_t>& n) {
    key();
    out += n ? std::to_string(*n) : "null";
  }
  // The CSS text of the length goes between the quotes as it is, without escaping.
  void length(const LengthValue& v) {
    key();
    out += '"';
    append_css_length(out, v);
    out += '"';
  }
  // A missing colour becomes a bare null, not the string "null", so a reader can tell it from a
  // colour.
  void optional_hex(const OptionalRgb& c) {
    key();
    if (!c) {
      out += "null";
      return;
    }
    out += '"';
    hex(out, *c);
    out += '"';
  }
  void hex_value(const Rgb& c) {
    key();
    out += '"';
    hex(out, c);
    out += '"';
  }
  // The helper adds the quotes and escapes itself, so none are written here.
  void nullable(const std::optional<std::string>& text) {
    key();
    out += json_string_or_null(text);
  }
};

// All four values are written, even equal ones: there is no shortening to one, two or three as CSS
// allows.
void append_four_lengths(std::string& out, const std::array<LengthValue, 4>& v) {
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += ' ';
    append_css_length(out, v[i]);
  }
}

// Writes the functions in list order, separated by spaces. The order matters because transforms do
// not commute in general.
void transform_text(std::string& out, const std::vector<css::TransformFunction>& list) {
  if (list.empty()) {
    out += "none";
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    std::visit(
        [&](const auto& f) {
          using T = std::decay_t<decltype(f)>;
          namespace fn = css::transform_fn;
          // Joins numbers with commas and puts the suffix after each one: skew passes "rad" so
          // both angles get their unit, scale and matrix pass an empty one.
          auto nums = [&](std::initializer_list<float> values, const char* suffix) {
            bool first = true;
            for (float v : values) {
              if (!first) out += ", ";
              first = false;
              f6(out, v);
              out += suffix;
            }
          };
          if constexpr (std::is_same_v<T, fn::Translate>) {
            out += "translate(";
            append_css_length(out, f.x);
            out += ", ";
            append_css_length(out, f.y);
            out += ')';
          } else if constexpr (std::is_same_v<T, fn::Scale>) {
            // The comma operator runs the three steps from left to right, so the opening, the
            // numbers and the bracket land in that order.
            out += "scale(", nums({f.x, f.y}, ""), out += ')';
          } else if constexpr (std::is_same_v<T, fn::Rotate>) {
            out += "rotate(", f6(out, f.angle), out += "rad)";
          } else if constexpr (std::is_same_v<T, fn::Skew>) {
            out += "skew(", nums({f.x, f.y}, "rad"), out += ')';
          } else if constexpr (std::is_same_v<T, fn::Matrix>) {
            out += "matrix(", nums({f.a, f.b, f.c, f.d}, ""), out += ", ";
            // The last two terms of the matrix are offsets stored as points; they are wrapped as
            // absolute lengths so that they are written like other lengths, not as plain numbers.
            append_css_length(out, LengthValue::absolute(f.e));
            out += ", ";
            append_css_length(out, LengthValue::absolute(f.f));
            out += ')';
          } else if constexpr (std::is_same_v<T, fn::Translate3d>) {
            out += "translate3d(";
            append_css_length(out, f.x);
            out += ", ";
            append_css_length(out, f.y);
            out += ", ";
            append_css_length(out, f.z);
            out += ')';
          } else if constexpr (std::is_same_v<T, fn::Scale3d>) {
            out += "scale3d(", nums({f.x, f.y, f.z}, ""), out += ')';
          } else if constexpr (std::is_same_v<T, fn::Rotate3d>) {
            out += "rotate3d(", nums({f.x, f.y, f.z}, ""), out += ", ", f6(out, f.angle), out += "rad)";
          } else if constexpr (std::is_same_v<T, fn::Perspective>) {
            out += "perspective(";
            append_css_length(out, f.distance);
            out += ')';
          } else {
            // Every type not named above ends here and must have a 16-element m, written in
            // storage order. A new transform type needs its own branch before this one.
            out += "matrix3d(";
            for (size_t k = 0; k < 16; ++k) {
              if (k) out += ", ";
              f6(out, f.m[k]);
            }
            out += ')';
          }
        },
        list[i]);
  }
}

}  // namespace

// Writes text in quotes with backslash escapes for the debug texts. This is separate from JSON
// escaping: when the result goes through Writer, its quotes and backslashes are escaped once more,
// so a quote in an image source is escaped twice in the final line.
void append_debug_text(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = (unsigned char)text[i];
    // The characters with short escapes are handled first and skip the decoding below; the
    // continue statements go back to the while loop.
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case 0: out += "\\0"; ++i; continue;
      default: break;
    }
    // Decode one scalar (a broken sequence passes byte by byte).
    uint32_t cp = c;
    size_t len = 1;
    // The lead byte gives the length, and a sequence cut off by the end of the text keeps len 1.
    // Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9 with len 2.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F), len = 2;
    else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size())
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F), len = 3;
    else if (c >= 0xF0 && i + 3 < text.size())
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F),
      len = 4;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      // Large enough because only code points below 0xA0 get here, so there are at most two hex
      // digits.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(text.substr(i, len));
    }
    // Moves past the whole sequence, so its trailing bytes are not looked at again as characters
    // of their own.
    i += len;
  }
  out += '"';
}

// Used when vertical-align is a length instead of a keyword. The outer Length(...) keeps it apart
// from the keyword names, which share the same key.
std::string vertical_align_debug_text(const LengthValue& length) {
  std::string out = "Length(";
  debug_length(out, length);
  out += ')';
  return out;
}

// Writes the image with its type name and fields. Gradients go through the shared helpers for
// repeat, centre and stops, so a change in one of those shows in several kinds.
std::string css_image_debug_text(const css::CssImage& image) {
  std::string out;
  std::visit(
      [&](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, css::image::None>) {
          out += "None";
        } else if constexpr (std::is_same_v<T, css::image::Image>) {
          out += "Image { source: ";
          append_debug_text(out, i.source);
          out += " }";
        } else if constexpr (std::is_same_v<T, css::image::LinearGradient>) {
          out += "LinearGradient { angle_deg: ";
          css::append_debug_f32(out, i.angle_deg);
          out += ", repeat: ";
          debug_repeat(out, i.repeat);
          out += ", stops: ";
          debug_stops(out, i.stops);
          out += ", stop_positions: ";
          debug_stop_positions(out, i.stop_positions);
          out += " }";
        } else if constexpr (std::is_same_v<T, css::image::RadialGradient>) {
          out += "RadialGradient { shape: ";
          out += i.shape == css::RadialShape::Circle ? "Circle" : "Ellipse";
          out += ", size: ";
          debug_radial_size(out, i.size);
          out += ", center_x: ";
          debug_center(out, i.center_x);
          out += ", center_y: ";
          debug_center(out, i.center_y);
          out += ", repeat: ";
          debug_repeat(out, i.repeat);
          out += ", stops: ";
          debug_stops(out, i.stops);
          out += ", stop_positions: ";
          debug_stop_positions(out, i.stop_positions);
          out += " }";
        } else {
          // The last branch takes whatever type is left, the conic gradient. Unlike the linear and
          // radial ones it writes no stop_positions field.
          out += "ConicGradient { start_angle_deg: ";
          css::append_debug_f32(out, i.start_angle_deg);
          out += ", center_x: ";
          debug_center(out, i.center_x);
          out += ", center_y: ";
          debug_center(out, i.center_y);
          out += ", repeat: ";
          debug_repeat(out, i.repeat);
          out += ", stops: ";
          debug_stops(out, i.stops);
          out += " }";
        }
      },
      image);
  return out;
}

std::string list_symbols_debug_text(const css::CounterStyleSpec& s) {
  std::string out = "AnonymousListStyleSymbols { system: ";
  out += name_at(kCounterSystem, size_t(s.system));
  out += ", symbols: [";
  // A missing symbol list and an empty one both come out as [].
  if (s.symbols)
    for (size_t i = 0; i < s.symbols->size(); ++i) {
      if (i) out += ", ";
      append_debug_text(out, (*s.symbols)[i]);
    }
  out += "], prefix: ";
  append_debug_text(out, s.prefix);
  out += ", suffix: ";
  append_debug_text(out, s.suffix);
  out += ", negative_prefix: ";
  append_debug_text(out, s.negative_prefix);
  out += ", negative_suffix: ";
  append_debug_text(out, s.negative_suffix);
  out += ", pad_width: " + std::to_string(s.pad_width) + ", pad_symbol: ";
  append_debug_text(out, s.pad_symbol);
  out += ", fixed_start: " + std::to_string(s.fixed_start) + " }";
  return out;
}

// An array of escaped strings in the order given; an empty list gives [].
std::string compute_value_json_path(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    quoted(out, texts[i]);
  }
  out += ']';
  return out;
}

// No value gives the bare word null, while an empty text gives a pair of quotes, so the two stay
// distinct.
std::string json_string_or_null(std::optional<std::string> text) {
  if (!text) return "null";
  std::string out;
  quoted(out, *text);
  return out;
}

std::string write_css_four_lengths(const LengthValue& a, const LengthValue& b, const LengthValue& c,
                                   const LengthValue& d) {
  std::string out;
  append_four_lengths(out, {a, b, c, d});
  return out;
}

// The four groups inherited, box, layout and paint must be set, as they are dereferenced without a
// check. The sequence of w calls is the format: to add, remove or move a value, change
// kComputedStyleKeys at the same position, or all later values land under the wrong keys.
std::string computed_style_json(const ComputedStyle& s) {
  Writer w;
  // Room for a typical object up front, to save repeated growth; a longer text still grows as
  // needed.
  w.out.reserve(4096);
  // An alias for the Writer's buffer, so direct appends and Writer calls mix in order. It stays
  // valid when the string grows, since it refers to the string and not to its characters.
  std::string& out = w.out;
  out += '{';
  const InheritedGroup& in = *s.inherited;
  const BoxGroup& box = *s.box;
  const LayoutGroup& lay = *s.layout;
  const PaintGroup& paint = *s.paint;

  w.name(name_at(kDisplay, size_t(s.display)));
  w.name(name_at(kVisibility, size_t(s.visibility)));
  w.name(name_at(kPosition, size_t(s.position)));
  {
    // The resolved font wins over the requested name, and Helvetica is written only when both are
    // missing.
    const SharedText& font = in.resolved_font ? in.resolved_font : s.font_name;
    w.q(font ? std::string_view(*font) : std::string_view("Helvetica"));
  }
  w.pt3(s.font_size);
  // The line height is resolved against the font size first, so the output is a number in points
  // even where the style holds a relative length.
  w.pt3(resolve_style_length_pt(s.line_height, s.font_size));
  w.number(s.font_weight);
  switch (s.font_style.kind) {
    case css::FontStyleKind::Normal: w.q("Normal"); break;
    case css::FontStyleKind::Italic: w.q("Italic"); break;
    case css::FontStyleKind::Oblique:
      w.q_begin() += "Oblique(";
      // The angle is stored in hundredths of a degree: 1400 is written as 14 degrees.
      css::append_fixed_f32(out, float(s.font_style.angle) / 100.0f, 2);
      out += "deg)";
      w.q_end();
      break;
  }
  w.name(name_at(kTextTransform, s.text_transform));
  w.pt3(s.letter_spacing);
  w.pt3(s.word_spacing);
  if (s.tab_size.kind == TabSizeKindComputed::Number) {
    w.q_begin();
    f3(out, s.tab_size.number);
    w.q_end();
  } else {
    w.length(s.tab_size.length);  // inherit and initial are written by their lengths
  }
  w.length(s.text_indent);
  w.boolean(s.text_indent_hanging);
  w.boolean(s.text_indent_each_line);
  w.q_begin();
  transform_text(out, paint.transform);
  w.q_end();
  w.q_begin();
  append_css_length(out, paint.transform_origin->x);
  out += ' ';
  append_css_length(out, paint.transform_origin->y);
  w.q_end();
  {
    std::string lines;
    // Words appear in this fixed order, with a space before each but the first: underline and
    // line-through together give "underline line-through", and none set gives "none".
    for (auto [on, word] : {std::pair{s.text_decoration.underline, "underline"},
                            std::pair{s.text_decoration.overline, "overline"},
                            std::pair{s.text_decoration.line_through, "line-through"}})
      if (on) lines += lines.empty() ? word : std::string(" ") + word;
    w.q(lines.empty() ? "none" : lines);
  }
  w.hex_value(s.text_decoration_color);
  switch (s.text_decoration_thickness.kind) {
    case css::LineThicknessKind::Auto: w.q("auto"); break;
    case css::LineThicknessKind::FromFont: w.q("from-font"); break;
    // Any kind other than the two keywords is taken to carry a length.
    default: w.length(s.text_decoration_thickness.length); break;
  }
  w.name(name_at(kDecorationStyle, s.text_decoration_style));
  if (s.text_underline_offset.is_auto) w.q("auto");
  else w.length(s.text_underline_offset.length);
  {
    std::string words;
    // Two independent codes: the first adds from-font or under, the second left for 0 or right for
    // 1, and other values add nothing. Codes 2 and 1 give "under right"; with no word at all the
    // result is "auto".
    const uint8_t kind = s.text_underline_position[0], side = s.text_underline_position[1];
    if (kind == 1) words = "from-font";
    else if (kind == 2) words = "under";
    if (side == 0 || side == 1) words += std::string(words.empty() ? "" : " ") + (side == 0 ? "left" : "right");
    w.q(words.empty() ? "auto" : words);
  }
  {
    // One string holds all the shadows, each as x, y, blur and colour, with commas between
    // shadows.
    std::string& t = w.q_begin();
    if (in.text_shadow.empty()) t += "none";
    for (size_t i = 0; i < in.text_shadow.size(); ++i) {
      const css::ShadowSpec& sh = in.text_shadow[i];
      if (i) t += ", ";
      append_css_length(t, sh.offset_x);
      t += ' ';
      append_css_length(t, sh.offset_y);
      t += ' ';
      append_css_length(t, sh.blur);
      t += ' ';
      // An alpha of 0.5 gives the rgba form. From 0.999 up the shadow counts as opaque and the hex
      // form drops the alpha; NaN goes there too, as the comparison is false.
      if (sh.alpha < 0.999f) rgba(t, sh.r, sh.g, sh.b, sh.alpha);
      else hex(t, sh.r, sh.g, sh.b);
    }
    w.q_end();
  }
  w.name(name_at(kTextOverflow, size_t(s.text_overflow)));
  w.name(name_at(kWordBreak, s.word_break));
  w.name(name_at(kOverflowWrap, s.overflow_wrap));
  w.name(name_at(kLineBreak, s.line_break));
  w.name(name_at(kObjectFit, size_t(s.object_fit)));
  w.q(css::write_css_position_component(s.object_position.x, "left", "right") + " " +
      css::write_css_position_component(s.object_position.y, "top", "bottom"));
  w.name(name_at(kTextAlign, s.text_align));
  w.name(name_at(kTextAlignLast, s.text_align_last));
  w.name(name_at(kTextJustify, s.text_justify));
  w.name(name_at(kHyphens, s.hyphens));
  // The custom text goes through escaping, as it can hold any characters; without one the keyword
  // auto is written.
  w.q(in.hyphenate_character ? std::string_view(*in.hyphenate_character) : std::string_view("auto"));
  w.name(name_at(kDirection, s.direction));
  w.name(name_at(kWritingMode, s.writing_mode));
  w.name(name_at(kTextOrientation, s.text_orientation));
  // Keyword codes do not index the table directly, so the code of Baseline is subtracted first. A
  // code below Baseline would wrap to a huge index, for which name_at gives an empty name.
  if (s.vertical_align.keyword)
    w.name(name_at(kVerticalAlign, size_t(*s.vertical_align.keyword) - size_t(css::VerticalAlignKeyword::Baseline)));
  else
    w.q(vertical_align_debug_text(s.vertical_align.length));
  w.name(name_at(kWhiteSpace, s.white_space));
  w.name(name_at(kTextWrapMode, s.text_wrap_mode));
  w.name(name_at(kTextWrapStyle, s.text_wrap_style));
  w.name(name_at(kListStyleType, size_t(s.list_style_type)));
  w.nullable(in.list_style_marker);
  w.nullable(in.list_style_symbols ? std::optional<std::string>(list_symbols_debug_text(*in.list_style_symbols))
                                   : std::nullopt);
  w.nullable(in.list_style_image);
  w.name(name_at(kListStylePosition, size_t(s.list_style_position)));
  w.hex_value(s.color);
  w.optional_hex(s.background);
  // Without a background paint the key is absent instead of null; skip() still uses up its entry
  // so that the following keys stay in step.
  if (paint.background_paint) w.q(css_image_debug_text(*paint.background_paint));
  else w.skip();
  // For the layered background properties only the number of layers is written, not their
  // contents.
  w.number(paint.background_images.size());
  w.number(paint.background_sizes.size());
  w.number(paint.background_positions.size());
  w.number(paint.background_repeats.size());
  w.number(paint.background_attachments.size());
  w.number(paint.background_blend_modes.size());
  w.number(paint.background_origins.size());
  w.number(paint.background_clips.size());
  {
    std::optional<std::string> inset;
    // Only an inset shape gives text here; a missing shape or one of another type gives null.
    if (paint.clip_path_inset)
      if (const auto* i = std::get_if<css::shape::Inset>(&*paint.clip_path_inset))
        inset = css::write_css_inset_args(i->insets, i->radii);
    w.nullable(inset);
  }
  {
    std::optional<std::string> clip;
    if (paint.clip_path) {
      const std::string_view box_word = name_at(kGeometryBox, size_t(paint.clip_path_box));
      // A box without a shape is written as its word alone. With a shape, border-box is left out
      // because it is the CSS default, and any other box goes in front, as in "padding-box"
      // followed by the shape.
      if (std::holds_alternative<css::shape::Box>(*paint.clip_path)) {
        clip = std::string(box_word);
      } else {
        const std::string shape = css::write_css_basic_shape(*paint.clip_path);
        clip = paint.clip_path_box == css::GeometryBox::BorderBox ? shape : std::string(box_word) + " " + shape;
      }
    }
    w.nullable(clip);
  }
  w.nullable(paint.paint_filter ? std::optional<std::string>(css::write_css_filter_list(*paint.paint_filter))
                                : std::nullopt);
  w.nullable(paint.backdrop_filter ? std::optional<std::string>(css::write_css_filter_list(*paint.backdrop_filter))
                                   : std::nullopt);
  w.boolean(s.will_change_backdrop_root);
  w.boolean(s.mask_backdrop_root);
  w.name(name_at(kBlendMode, size_t(s.mix_blend_mode)));
  w.boolean(s.isolation);
  w.key();
  // Written bare after key(), since pt3() takes a length and opacity is a plain float.
  bare_f3(out, s.opacity);
  w.q_begin();
  append_four_lengths(out, box.border_width);
  w.q_end();
  {
    std::string& t = w.q_begin();
    for (size_t i = 0; i < 4; ++i) {
      if (i) t += ' ';
      t += name_at(kBorderStyle, size_t(box.border_style[i]));
    }
    w.q_end();
  }
  w.optional_hex(box.border_color);
  // Uses four keys in a row, one for each side in array order, each null when that side has no
  // colour of its own.
  for (size_t i = 0; i < 4; ++i) w.optional_hex(box.border_side_colors[i]);
  w.name(name_at(kBorderCollapse, size_t(s.border_collapse)));
  w.name(name_at(kCaptionSide, size_t(s.caption_side)));
  w.q_begin();
  append_css_length(out, s.border_spacing.horizontal);
  out += ' ';
  append_css_length(out, s.border_spacing.vertical);
  w.q_end();
  w.name(name_at(kTableLayout, size_t(s.table_layout)));
  w.q(s.empty_cells == css::EmptyCells::Hide ? "Hide" : "Show");
  {
    std::string& t = w.q_begin();
    const css::BorderRadii& radii = *box.border_radius;
    // The first four radii are the horizontal ones and the last four the vertical ones, in the
    // same corner order.
    const std::array<LengthValue, 4> h{radii[0], radii[1], radii[2], radii[3]};
    const std::array<LengthValue, 4> v{radii[4], radii[5], radii[6], radii[7]};
    append_four_lengths(t, h);
    // The vertical set follows a slash, as in CSS, only when it differs. Equal sets give four
    // values, otherwise there are eight: "1 2 3 4 / 5 6 7 8" in outline.
    if (!(h == v)) {
      t += " / ";
      append_four_lengths(t, v);
    }
    w.q_end();
  }
  w.length(box.outline_width);
  w.length(box.outline_offset);
  w.name(name_at(kBorderStyle, size_t(box.outline_style)));
  // An outline without its own colour takes the text colour, so this key holds a colour and not
  // null.
  w.hex_value(box.outline_color.value_or(s.color));
  w.boolean(box.outline_visible);
  w.q_begin();
  append_four_lengths(out, box.margin);
  w.q_end();
  w.q_begin();
  append_four_lengths(out, box.padding);
  w.q_end();
  w.length(box.width);
  w.length(box.max_width);
  w.length(box.min_width);
  w.length(box.height);
  w.length(box.min_height);
  w.length(box.max_height);
  w.name(name_at(kBoxSizing, size_t(s.box_sizing)));
  w.length(box.inset_left);
  w.length(box.inset_top);
  w.length(box.inset_right);
  w.length(box.inset_bottom);
  w.length(lay.row_gap);
  w.length(lay.gap);
  // A grid value that is not set is null, which keeps it apart from a number such as 0.
  w.optional_number(lay.grid_columns);
  w.optional_number(lay.grid_rows);
  w.optional_number(lay.grid_column_start);
  w.optional_number(lay.grid_row_start);
  w.name(name_at(kFlexDirection, size_t(lay.flex_direction)));
  w.name(name_at(kFlexWrap, size_t(lay.flex_wrap)));
  w.name(name_at(kJustifyContent, size_t(lay.justify_content)));
  w.name(name_at(kAlignItems, size_t(lay.align_items)));
  w.name(name_at(kAlignSelf, size_t(lay.align_self)));
  w.name(name_at(kAlignContent, size_t(lay.align_content)));
  w.length(lay.flex_basis);
  // Written by hand because number() takes an unsigned value, and CSS allows a negative order.
  w.key();
  out += std::to_string(lay.order);
  w.key();
  bare_f3(out, lay.flex_grow);
  w.key();
  bare_f3(out, lay.flex_shrink);
  w.name(name_at(kOverflow, size_t(s.overflow)));
  w.name(name_at(kBreak, size_t(s.break_before)));
  w.name(name_at(kBreak, size_t(s.break_after)));
  w.name(name_at(kBreakInside, size_t(s.break_inside)));
  w.number(s.orphans);
  w.number(s.widows);
  out += '}';
  // The move is needed because out is a reference: a plain return would copy the whole text. The
  // Writer is about to be destroyed, so its buffer can be given away.
  return std::move(out);
}

std::string css_computed_line(std::string_view node, const ComputedStyle& style,
                              const std::vector<std::string>& vars_unresolved) {
  // One JSON object with no line break at the end; the caller has to add one if it wants one
  // record per line.
  std::string line = "{\"type\":\"css.computed\",\"node\":";
  quoted(line, node);
  line += ",\"style\":";
  // Inserted without quotes or escaping because it is already a complete JSON object; node, in
  // contrast, is raw text and has to go through quoted().
  line += computed_style_json(style);
  line += ",\"vars_unresolved\":";
  line += compute_value_json_path(vars_unresolved);
  line += '}';
  return line;
}

}  // namespace miraloten::style
