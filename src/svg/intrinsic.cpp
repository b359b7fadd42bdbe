/*
 * Works out how large an SVG picture wants to be from the width, height and view box of its root
 * element, without building any drawing items. Small parsers turn attribute text into points, and
 * two entry points combine them under different rules: svg_intrinsic_size completes a single given
 * side from the view box ratio, while svg_background_intrinsic_size uses the attributes only as a
 * pair. An empty result means that no size could be settled.
 */
#include "svg/intrinsic.h"

#include <cmath>
#include <vector>

#include "core/text_tools.h"
#include "markup/xml.h"
#include "svg/values.h"

namespace miraloten::svg {

namespace {

Pt css_px(float v) { return Pt::from_f32(v * 0.75f); }

// Removes the suffix repeatedly, so "12pxpx" gives "12"; the match is case-sensitive.
std::string_view strip_px(std::string_view s) {
  while (s.size() >= 2 && s.substr(s.size() - 2) == "px") s.remove_suffix(2);
  return s;
}

// The numbers of a view box list; tokens that are not numbers are skipped.
std::vector<float> viewbox_numbers(std::string_view text) {
  std::vector<float> out;
  size_t i = 0;
  auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; };
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !sep(text[i])) ++i;
    // Trailing separators leave an empty token, which is passed over here.
    if (i > start)
      if (auto v = parse_svg_float(text.substr(start, i - start))) out.push_back(*v);
  }
  return out;
}

// Takes the first match in node order, ignoring case, so the element need not be node 0.
std::optional<size_t> svg_root(const markup::XmlDocument& doc) {
  for (size_t n = 0; n < doc.nodes.size(); ++n)
    if (ascii_ieq(markup::xml_local_name(doc, n), "svg")) return n;
  return std::nullopt;
}

std::optional<std::string_view> viewbox_attribute(const markup::XmlDocument& doc, size_t root) {
  return attribute_either(doc, root, "viewBox", "viewbox");
}

}  // namespace

std::optional<Pt> parse_svg_dimension(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto v = parse_svg_float(core::trim_unicode_whitespace(strip_px(*text)));
  if (!v) return std::nullopt;
  const float product = *v * 0.75f;
  // A product that is not finite counts as a zero length, not as a missing one; zero and negative
  // numbers pass through as they are.
  return std::isfinite(product) ? Pt::from_f32(product) : Pt::ZERO;
}

std::optional<Pt> parse_svg_size_px(std::string_view text) {
  // The outer trim handles a space before the unit: " 24 px " becomes "24 px", then "24 ", then
  // "24", giving 18 pt.
  auto v = parse_svg_float(core::trim_unicode_whitespace(strip_px(core::trim_unicode_whitespace(text))));
  // Written as !(v > 0) so that NaN is refused along with zero and negative numbers.
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return css_px(*v);
}

std::optional<PtSize> parse_svg_viewbox(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::vector<float> v = viewbox_numbers(*text);
  // Numbers after the fourth are ignored and the first two do not affect the size: "0 0 200 100"
  // gives 150 by 75 pt.
  if (v.size() < 4) return std::nullopt;
  if (!std::isfinite(v[2]) || !std::isfinite(v[3]) || !(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return PtSize{css_px(v[2]), css_px(v[3])};
}

std::optional<PtSize> svg_intrinsic_size(std::string_view svg) {
  auto parsed = markup::parse_xml(svg);
  if (!parsed) return std::nullopt;
  const markup::XmlDocument& doc = parsed.value();
  auto root = svg_root(doc);
  if (!root) return std::nullopt;
  auto w = parse_svg_dimension(markup::xml_attribute(doc, *root, "width"));
  auto h = parse_svg_dimension(markup::xml_attribute(doc, *root, "height"));
  auto vb_text = viewbox_attribute(doc, *root);
  auto vb = parse_svg_viewbox(vb_text);
  if (!vb) {
    if (w && h) return PtSize{*w, *h};
    return std::nullopt;
  }
  // The view box parsed above, so vb_text is set and at least four numbers are present.
  const std::vector<float> numbers = viewbox_numbers(*vb_text);
  const float r = numbers[2] / numbers[3];
  // Two finite positive numbers can still divide to infinity or zero when their magnitudes are far
  // apart.
  const bool usable = std::isfinite(r) && r > 0;
  if (w && h) return PtSize{*w, *h};
  // With width "100" and view box "0 0 200 100", the width is 75 pt, the ratio 2 and the height
  // 37.5 pt.
  if (w) return usable ? std::optional<PtSize>(PtSize{*w, Pt::from_f32(w->to_f32() / r)}) : std::nullopt;
  if (h) return usable ? std::optional<PtSize>(PtSize{Pt::from_f32(r * h->to_f32()), *h}) : std::nullopt;
  return vb;
}

std::optional<PtSize> svg_background_intrinsic_size(std::string_view svg) {
  auto parsed = markup::parse_xml(svg);
  if (!parsed) return std::nullopt;
  const markup::XmlDocument& doc = parsed.value();
  auto root = svg_root(doc);
  if (!root) return std::nullopt;
  auto wt = markup::xml_attribute(doc, *root, "width");
  auto ht = markup::xml_attribute(doc, *root, "height");
  // One attribute alone, or a pair with an unusable member, falls through to the view box: width
  // "100" with "0 0 200 100" gives 150 by 75 pt here.
  if (wt && ht) {
    auto w = parse_svg_size_px(*wt);
    auto h = parse_svg_size_px(*ht);
    if (w && h) return PtSize{*w, *h};
  }
  auto vb = viewbox_attribute(doc, *root);
  if (!vb) return std::nullopt;
  const std::vector<float> v = viewbox_numbers(*vb);
  // Demands exactly four numbers, where parse_svg_viewbox accepts more.
  if (v.size() != 4 || !std::isfinite(v[2]) || !std::isfinite(v[3]) || !(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return PtSize{css_px(v[2]), css_px(v[3])};
}

}  // namespace miraloten::svg
