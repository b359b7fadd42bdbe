/*
 * Turns an SVG clipPath element into one CSS path shape with a fill rule. The even-odd question is
 * asked of the element and its direct children, and the answer is passed in beside the child list
 * and any shape the bridge already made. Coordinates are read as CSS pixels and stored as points,
 * while the path text is kept next to them unconverted.
 */
#include "html/replaced/clip_paths.h"

#include <string>

#include "css/syntax/element_info.h"
#include "css/values/svg_path_data.h"
#include "html/walk/text_prep.h"
#include "markup/text_utils.h"

namespace miraloten::html {

namespace {


// CSS pixels to a point value on the milli-point grid.
Pt px_to_pt(float px) {
  // One CSS pixel is 1/96 inch and one point 1/72 inch, so 100 px becomes 75 pt.
  const float v = px * 0.75f;
  return Pt::from_milli(Pt::milli_from_f32(v));
}

}  // namespace

bool is_object_bounding_box(std::string_view text) { return markup::ascii_eq_ignore_case(text, "objectBoundingBox"); }

bool clip_rule_is_evenodd(const markup::DomNode& element) {
  if (const auto rule = css::svg_filter_attribute_value(element, "clip-rule"))
    if (markup::ascii_eq_ignore_case(trim_ascii_space(*rule), "evenodd")) return true;
  const auto style = markup::get_attribute(element.attributes(), "style");
  if (!style) return false;
  // Lowering a copy of the style text lets the comparisons below be exact whatever the letter
  // case.
  std::string lower(*style);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::string_view rest = lower;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view decl = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    const size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_ascii_space(decl.substr(0, colon)) == "clip-rule" && trim_ascii_space(decl.substr(colon + 1)) == "evenodd") return true;
  }
  return false;
}

bool clip_path_is_evenodd(const markup::DomNode& clip_path) {
  if (clip_rule_is_evenodd(clip_path)) return true;
  for (const markup::DomNodeRef& child : clip_path.child_nodes())
    if (child && child->is_element() && clip_rule_is_evenodd(*child)) return true;
  return false;
}

std::optional<css::BasicShape> clip_path_from_path_children(std::optional<css::BasicShape> bridge_shape,
                                                            const std::vector<markup::DomNodeRef>& children,
                                                            bool bounding_box_units, bool evenodd) {
  if (bridge_shape) return bridge_shape;
  // Bounding-box units are fractions of the clipped box, whose size is not known here, so they
  // cannot become points.
  if (bounding_box_units) return std::nullopt;
  css::shape::Path path;
  bool first_data = true;
  for (const markup::DomNodeRef& child : children) {
    if (!child || !child->is_element() || !markup::ascii_eq_ignore_case(child->local_name(), "path")) continue;
    const std::optional<std::string> d = css::svg_filter_attribute_value(*child, "d");
    if (!d) continue;
    if (!first_data) path.data += ' ';
    path.data += *d;
    first_data = false;
    css::PathSegment previous;
    for (const css::PathSeg& seg : css::parse_svg_path_data(*d)) {
      // Starting from the previous segment fills the points a command does not set: a Close keeps
      // the last coordinates. Each child begins again from an empty segment.
      css::PathSegment out = previous;
      switch (seg.kind) {
        case css::PathSeg::MoveTo:
        case css::PathSeg::LineTo:
          out.p[0] = px_to_pt(seg.c[0]);
          out.p[1] = px_to_pt(seg.c[1]);
          break;
        case css::PathSeg::CurveTo:
          for (size_t i = 0; i < 6; ++i) out.p[i] = px_to_pt(seg.c[i]);
          break;
        case css::PathSeg::Close: break;
        default: goto next_child;  // commands this shape cannot hold end the path
      }
      // The cast needs both enumerations to give these four commands the same numbers.
      out.kind = static_cast<css::PathSegment::Kind>(seg.kind);
      path.segments.push_back(out);
      previous = out;
    }
  next_child:;
  }
  if (path.segments.empty()) return std::nullopt;
  path.fill_rule = evenodd ? css::FillRule::Evenodd : css::FillRule::Nonzero;
  path.fill_rule_given = true;
  return css::BasicShape{std::move(path)};
}

}  // namespace miraloten::html
