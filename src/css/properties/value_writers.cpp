/*
 * Turns parsed CSS values back into text. Nearly everything is built on append_css_length, which
 * writes one length onto the end of a caller's string; the shape, radius and position writers
 * combine such pieces and put the separators between them. Helpers that take an output string only
 * append to it, so a caller writes its opening text first and its closing bracket afterwards,
 * while the write_ functions build and return a string of their own. Variants are visited with one
 * compile-time branch per alternative. No state is kept between calls.
 */
#include "css/properties/value_writers.h"

#include <algorithm>
#include <cmath>

#include "css/values/number_text.h"

namespace miraloten::css {

namespace {

void f3(std::string& out, float v) { append_fixed_f32(out, v, 3); }

// Writes an optional clamp bound so that a missing one ("None") stays distinct from a bound of
// zero, which still gets its "Some(...)".
void debug_pt(std::string& out, const std::optional<Pt>& p) {
  if (!p) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug_f32(out, p->to_f32());
  out += ')';
}

// The font-unit counts of a clamp() bound, those that are not zero.
void font_unit_terms(std::string& out, const FontUnitCounts& f) {
  const std::pair<float, const char*> parts[] = {{f.ex, "ex"}, {f.ch, "ch"}, {f.cap, "cap"}, {f.lh, "lh"}, {f.rlh, "rlh"}};
  for (const auto& [n, unit] : parts) {
    // The negated test also skips a NaN count, for which every comparison is false. The limit is
    // finer than the three decimals written, so a count of 0.0001 still appears, as " + 0.000ex".
    if (!(std::fabs(n) > 1e-6f)) continue;
    out += " + ";
    f3(out, n);
    out += unit;
  }
}

// Writes the bare sum and leaves the enclosing brackets to the caller. All four terms appear even
// when zero, and the percentage is held as a fraction: 12 points with a percent of 0.5 gives
// "12.000pt + 50.000% + 0.000em + 0.000rem".
void calc_terms(std::string& out, const CalcLength& c) {
  f3(out, c.abs.to_f32());
  out += "pt + ";
  f3(out, c.percent * 100.0f);
  out += "% + ";
  f3(out, c.em);
  out += "em + ";
  f3(out, c.rem);
  out += "rem";
}

// The nonzero rule is named only when `given` is set, whereas evenodd is named regardless. An
// empty result tells the caller to leave out the separator after the rule as well.
std::string_view fill_rule_word(FillRule rule, bool given) {
  if (rule == FillRule::Evenodd) return "evenodd";
  return given ? "nonzero" : "";
}

void point(std::string& out, const LengthPoint& p) {
  append_css_length(out, p.x);
  out += ' ';
  append_css_length(out, p.y);
}

std::string_view mode_word(CommandMode m) { return m == CommandMode::By ? "by" : "to"; }

// The leading space belongs to the suffix, so absent radii leave no stray blank before the closing
// bracket.
void radii_suffix(std::string& out, const std::optional<CornerRadii>& radii) {
  if (!radii) return;
  out += " round ";
  out += write_css_corner_radii(*radii);
}

// Appends one shape() command without a separator; write_css_basic_shape puts the comma before it.
void command(std::string& out, const ShapeCommand& c) {
  std::visit(
      [&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, shape_cmd::Move> || std::is_same_v<T, shape_cmd::Line>) {
          out += std::is_same_v<T, shape_cmd::Move> ? "move " : "line ";
          out += mode_word(cmd.mode);
          out += ' ';
          point(out, cmd.point);
        } else if constexpr (std::is_same_v<T, shape_cmd::HLine> || std::is_same_v<T, shape_cmd::VLine>) {
          out += std::is_same_v<T, shape_cmd::HLine> ? "hline " : "vline ";
          out += mode_word(cmd.mode);
          out += ' ';
          append_css_length(out, cmd.value);
        } else if constexpr (std::is_same_v<T, shape_cmd::Curve>) {
          out += "curve ";
          out += mode_word(cmd.mode);
          out += ' ';
          point(out, cmd.point);
          out += " with ";
          out += write_css_control_point(cmd.control1);
          if (cmd.control2) {
            out += " / ";
            out += write_css_control_point(*cmd.control2);
          }
        } else if constexpr (std::is_same_v<T, shape_cmd::Smooth>) {
          out += "smooth ";
          out += mode_word(cmd.mode);
          out += ' ';
          point(out, cmd.point);
          if (cmd.control) {
            out += " with ";
            out += write_css_control_point(*cmd.control);
          }
        } else if constexpr (std::is_same_v<T, shape_cmd::Arc>) {
          out += "arc ";
          out += mode_word(cmd.mode);
          out += ' ';
          point(out, cmd.point);
          out += " of ";
          append_css_length(out, cmd.radius_x);
          // A second radius is written only when it differs from the first: radii of 5pt and 5pt
          // give "of 5.000pt", 5pt and 8pt give "of 5.000pt 8.000pt".
          if (!(cmd.radius_y == cmd.radius_x)) {
            out += ' ';
            append_css_length(out, cmd.radius_y);
          }
          if (cmd.large) out += " large";
          if (cmd.clockwise) out += " cw";
          // The limit is half of the last decimal written, so a rotation that would read
          // "0.000deg" is left out. The sign does not matter to the test, and a negative angle
          // keeps its minus.
          if (std::fabs(cmd.rotation) > 0.0005f) {
            out += " rotate ";
            f3(out, cmd.rotation);
            out += "deg";
          }
        } else {
          // Any alternative not tested above ends here, so a new command type needs its own branch
          // or it is written as "close".
          out += "close";
        }
      },
      c);
}

}  // namespace

// Each case returns by itself and there is no default, so a new length kind appends nothing until
// it gets a case here.
void append_css_length(std::string& out, const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Auto: out += "auto"; return;
    case LengthKind::Content: out += "content"; return;
    case LengthKind::MinContent: out += "min-content"; return;
    case LengthKind::MaxContent: out += "max-content"; return;
    case LengthKind::FitContent: out += "fit-content"; return;
    case LengthKind::Absolute: f3(out, v.absolute_pt().to_f32()); out += "pt"; return;
    case LengthKind::Percent: f3(out, v.number() * 100.0f); out += '%'; return;
    case LengthKind::Em: f3(out, v.number()); out += "em"; return;
    case LengthKind::Rem: f3(out, v.number()); out += "rem"; return;
    case LengthKind::Calc:
      out += "calc(";
      calc_terms(out, v.calc_length());
      out += ')';
      return;
    case LengthKind::Clamped: {
      const ClampedLength c = v.clamped_length();
      out += "clamp(";
      debug_pt(out, c.min);
      // The font-unit counts belong to the bound and are written behind its "Some(...)"; without a
      // bound they are ignored. The same holds for the maximum below.
      if (c.min) font_unit_terms(out, c.min_font);
      out += ", calc(";
      calc_terms(out, c.value);
      out += "), ";
      debug_pt(out, c.max);
      if (c.max) font_unit_terms(out, c.max_font);
      out += ')';
      return;
    }
    case LengthKind::FontRelative: {
      const FontRelativeLength f = v.font_relative_length();
      out += "calc(";
      calc_terms(out, f.base);
      const std::pair<float, const char*> parts[] = {{f.ex, "ex"}, {f.ch, "ch"}, {f.cap, "cap"}, {f.lh, "lh"},
                                                     {f.rlh, "rlh"}};
      // Unlike the counts of a clamp bound, all five units are written here, zeros included, so
      // the text always has nine terms.
      for (const auto& [n, unit] : parts) {
        out += " + ";
        f3(out, n);
        out += unit;
      }
      out += ')';
      return;
    }
    case LengthKind::Inherit: out += "inherit"; return;
    case LengthKind::Initial: out += "initial"; return;
  }
}

std::string write_css_length(const LengthValue& value) {
  std::string out;
  append_css_length(out, value);
  return out;
}

std::string write_css_shape_radius(const ShapeRadius& r) {
  switch (r.kind) {
    case ShapeRadiusKind::Length: return write_css_length(r.length);
    case ShapeRadiusKind::ClosestSide: return "closest-side";
    case ShapeRadiusKind::FarthestSide: return "farthest-side";
    case ShapeRadiusKind::ClosestCorner: return "closest-corner";
    case ShapeRadiusKind::FarthestCorner: return "farthest-corner";
  }
  // Reached only when the kind holds a value outside the cases above; the result is then empty.
  return {};
}

std::string write_css_four_sides(const LengthValue& a, const LengthValue& b, const LengthValue& c,
                                 const LengthValue& d) {
  size_t count = 4;
  // The shortest form is tried first, and each shorter form implies what a reader fills in: the
  // second side repeats as the fourth, the first as the third. Thus 1 2 1 2 is cut to two values,
  // 1 2 3 2 to three, and 1 2 1 3 keeps all four. The values are compared, not their texts.
  if (a == b && a == c && a == d) count = 1;
  else if (a == c && b == d) count = 2;
  else if (b == d) count = 3;
  const LengthValue* values[] = {&a, &b, &c, &d};
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    append_css_length(out, *values[i]);
  }
  return out;
}

std::string write_css_corner_radii(const CornerRadii& r) {
  const auto& h = r.horizontal;
  const auto& v = r.vertical;
  std::string out = write_css_four_sides(h[0], h[1], h[2], h[3]);
  // One list stands for both axes when they are equal. Otherwise each axis is collapsed on its
  // own, so 4pt across and 8pt down at every corner gives "4.000pt / 8.000pt".
  if (h == v) return out;
  out += " / ";
  out += write_css_four_sides(v[0], v[1], v[2], v[3]);
  return out;
}

// All four insets are written even when equal; only the radii go through the collapsing writer.
std::string write_css_inset_args(const std::array<LengthValue, 4>& insets, const std::optional<CornerRadii>& radii) {
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += ' ';
    append_css_length(out, insets[i]);
  }
  radii_suffix(out, radii);
  return out;
}

std::string write_css_position_component(const PositionAxis& c, std::string_view start_keyword,
                                         std::string_view end_keyword) {
  // The kind is tested first, so the point value is read only from an absolute length. A zero of
  // another kind does not count: a 0% offset from the start is written "0.000%", not as the
  // keyword.
  const bool zero = c.offset.kind() == LengthKind::Absolute && c.offset.absolute_pt() == Pt();
  switch (c.anchor) {
    case PositionAnchor::Center: return "center";
    case PositionAnchor::Start: return zero ? std::string(start_keyword) : write_css_length(c.offset);
    // An offset from the end side needs its keyword in front, as in "right 10.000pt", since a bare
    // length is how an offset from the start is written.
    case PositionAnchor::End: {
      std::string out(end_keyword);
      if (zero) return out;
      out += ' ';
      append_css_length(out, c.offset);
      return out;
    }
  }
  return {};
}

// Only the end and origin anchors are spelled out; a point with any other anchor is written
// without a suffix.
std::string write_css_control_point(const ShapeControlPoint& p) {
  std::string out;
  point(out, p.point);
  if (p.anchor == ControlPointAnchor::End) out += " from end";
  else if (p.anchor == ControlPointAnchor::Origin) out += " from origin";
  return out;
}

std::string write_css_basic_shape(const BasicShape& shape) {
  std::string out;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, shape::Inset>) {
          out = "inset(" + write_css_inset_args(s.insets, s.radii) + ")";
        } else if constexpr (std::is_same_v<T, shape::Circle>) {
          out = "circle(" + write_css_shape_radius(s.radius) + " at ";
          append_css_length(out, s.center_x);
          out += ' ';
          append_css_length(out, s.center_y);
          out += ')';
        } else if constexpr (std::is_same_v<T, shape::Ellipse>) {
          out = "ellipse(" + write_css_shape_radius(s.radius_x) + " " + write_css_shape_radius(s.radius_y) + " at ";
          append_css_length(out, s.center_x);
          out += ' ';
          append_css_length(out, s.center_y);
          out += ')';
        } else if constexpr (std::is_same_v<T, shape::Xywh> || std::is_same_v<T, shape::Rect>) {
          out = std::is_same_v<T, shape::Xywh> ? "xywh(" : "rect(";
          // Pointers to the four members, in argument order, let both shapes share the loop and
          // the radii suffix below.
          const LengthValue* four[4];
          if constexpr (std::is_same_v<T, shape::Xywh>) four[0] = &s.x, four[1] = &s.y, four[2] = &s.width, four[3] = &s.height;
          else four[0] = &s.top, four[1] = &s.right, four[2] = &s.bottom, four[3] = &s.left;
          for (size_t i = 0; i < 4; ++i) {
            if (i) out += ' ';
            append_css_length(out, *four[i]);
          }
          radii_suffix(out, s.radii);
          out += ')';
        } else if constexpr (std::is_same_v<T, shape::Polygon>) {
          out = "polygon(";
          bool first = true;
          if (std::string_view rule = fill_rule_word(s.fill_rule, s.fill_rule_given); !rule.empty()) {
            out += rule;
            // The rule counts as the first item, so a comma precedes the first point:
            // "polygon(evenodd, ...".
            first = false;
          }
          for (const LengthPoint& p : s.points) {
            if (!first) out += ", ";
            first = false;
            point(out, p);
          }
          out += ')';
        } else if constexpr (std::is_same_v<T, shape::Path>) {
          out = "path(";
          if (std::string_view rule = fill_rule_word(s.fill_rule, s.fill_rule_given); !rule.empty()) {
            out += rule;
            out += ", ";
          }
          out += '"';
          out += escape_css_string(s.data);
          out += "\")";
        } else if constexpr (std::is_same_v<T, shape::Shape>) {
          out = "shape(";
          if (std::string_view rule = fill_rule_word(s.fill_rule, s.fill_rule_given); !rule.empty()) {
            out += rule;
            // In shape() the rule is followed by a space, where polygon() and path() have a comma.
            out += ' ';
          }
          out += "from ";
          point(out, s.start);
          for (const ShapeCommand& c : s.commands) {
            out += ", ";
            command(out, c);
          }
          out += ')';
        } else if constexpr (std::is_same_v<T, shape::Url>) {
          out = "url(\"" + escape_css_string(s.reference) + "\")";
        } else {
          out.clear();
        }
      },
      shape);
  return out;
}

// Filters come out in the fixed order of the steps below, with the drop shadows in their list
// order.
std::string write_css_filter_list(const PaintFilterSpec& f) {
  std::string out;
  // Opens a new list entry: adds a space unless the text is still empty, then returns the string
  // for the name to be appended. It must run once per filter, before anything of that filter is
  // written.
  auto part = [&]() -> std::string& {
    if (!out.empty()) out += ' ';
    return out;
  };
  if (f.blur_radius > Pt()) {
    part() += "blur(";
    f3(out, f.blur_radius.to_f32());
    out += "pt)";
  }
  for (const FilterDropShadowSpec& s : f.drop_shadows) {
    part() += "drop-shadow(";
    f3(out, s.offset_x.to_f32());
    out += "pt ";
    f3(out, s.offset_y.to_f32());
    out += "pt ";
    f3(out, s.blur_radius.to_f32());
    out += "pt rgba(";
    // Channels are fractions limited to 0 to 1 before scaling, so 1.2 gives 255 and 0.5 gives
    // 127.5, written as 128. The alpha comes from the shadow's opacity, not from its colour.
    for (float c : {s.color.r, s.color.g, s.color.b}) {
      if (c < 0) c = 0;
      append_fixed_f32(out, c > 1 ? 255.0f : c * 255.0f, 0);
      out += ',';
    }
    float a = s.opacity;
    if (a < 0) a = 0;
    if (a > 1) a = 1;
    f3(out, a);
    out += "))";
  }
  auto differs = [](float v, float identity) { return std::fabs(v - identity) > 1e-6f; };
  const std::pair<const char*, float> around_one[] = {{"brightness(", f.brightness}, {"contrast(", f.contrast}};
  for (const auto& [name, v] : around_one)
    if (differs(v, 1)) part() += name, f3(out, v), out += ')';
  if (differs(f.invert, 0)) part() += "invert(", f3(out, f.invert), out += ')';
  if (differs(f.sepia, 0)) part() += "sepia(", f3(out, f.sepia), out += ')';
  // The angle is held in radians and multiplied by 180/pi: 1.5708 is written as "90.000deg".
  if (differs(f.hue_rotate, 0)) part() += "hue-rotate(", f3(out, f.hue_rotate * 57.29578f), out += "deg)";
  if (differs(f.opacity, 1)) part() += "opacity(", f3(out, f.opacity), out += ')';
  if (differs(f.saturate, 1)) part() += "saturate(", f3(out, f.saturate), out += ')';
  return out.empty() ? "none" : out;
}

std::string escape_css_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The space ends the hexadecimal escape and is swallowed by a CSS reader. Without it a tab
      // followed by "b" would read as the single escape "\9b".
      case '\t': out += "\\9 "; break;
      case '\n': out += "\\a "; break;
      case '\r': out += "\\d "; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // Other bytes are copied unchanged, so multi-byte UTF-8 sequences stay whole.
      default: out += c;
    }
  }
  return out;
}

}  // namespace miraloten::css
