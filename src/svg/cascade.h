// The SVG style cascade: an element's `SvgStyle` from its parent's, its
// presentation attributes, the rules of the document's "style" elements and
// its own "style" attribute, with the value readers of the SVG properties.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/xml.h"
#include "svg/items.h"

namespace miraloten::svg {

// Style texts and "style" attributes above this size are ignored.
inline constexpr size_t kMaxSvgStyleText = 67'108'864;

struct InheritedSynthesis {
  bool weight = true;
  FontSynthesisStyle style = FontSynthesisStyle::Auto;
};

// `style` is a copy of the parent's; changed in place.
void cascade_svg_style(const markup::XmlDocument& doc, size_t node, const std::vector<SvgStyleRule>& rules,
                       SvgStyle& style);
// The style rules of one parsed sheet, appended with the running order.
void collect_svg_style_rules(const std::vector<css::CssRule>& rules, std::vector<SvgStyleRule>& out,
                             uint64_t& counter);
// The rules that match the node, sorted by specificity then order.
std::vector<const SvgStyleRule*> matching_svg_rules(const markup::XmlDocument& doc, size_t node,
                                                    const std::vector<SvgStyleRule>& rules);
bool svg_compound_matches(const markup::XmlDocument& doc, size_t node, const SvgCompoundSelector& compound);
void apply_svg_declaration(const css::Declaration& decl, SvgStyle& style, const InheritedSynthesis& inherited);

std::optional<float> parse_svg_paint(std::string_view value, Paint& paint);
std::optional<std::string> parse_svg_url_ref(std::string_view value);
std::optional<std::string> parse_svg_marker_ref(std::string_view value);
std::vector<float> parse_svg_length_list(std::string_view value);
std::optional<float> parse_svg_opacity(std::string_view value);
TextAnchor parse_svg_text_anchor(std::string_view value);
std::optional<float> parse_svg_font_size(std::string_view value, float current);
void apply_svg_font_family(std::string_view value, SvgStyle& style);
void apply_svg_font_weight(std::string_view value, SvgStyle& style);
void apply_svg_font_style(std::string_view value, SvgStyle& style);

}  // namespace miraloten::svg
