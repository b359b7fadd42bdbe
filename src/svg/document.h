// SVG text into drawing items: the document parse (style rules, gradients,
// ids, the root viewport and root style) and the element walk with its
// shapes, paint servers, text runs, clip paths, masks, markers and filter
// summaries.
//
// The walk is bounded: "use", pattern and marker expansions nest at most
// kMaxSvgExpansionNesting deep, elements at most kMaxSvgElementDepth deep
// (deeper content draws nothing), and one document spends at most
// kSvgWorkBudget elements, tiles and items and makes at most
// kSvgItemBytesBudget bytes of items (every marker, pattern tile and "use"
// instance weighed too), so that repeated references cannot multiply into
// unbounded work or memory.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/pt.h"
#include "markup/xml.h"
#include "svg/items.h"

namespace miraloten::style {
struct TextStyle;
}

namespace miraloten::svg {

inline constexpr size_t kMaxSvgExpansionNesting = 32;
inline constexpr size_t kMaxSvgElementDepth = 256;
inline constexpr uint64_t kSvgWorkBudget = 2'000'000;
// The bytes of drawing items one document may make, each item weighed with
// its outline: past it the drawing ends where it is (drawn in part).
inline constexpr uint64_t kSvgItemBytesBudget = uint64_t(64) << 20;

// The HTML element that shows the drawing: its text style and the registry
// of the engine's fonts; either may be absent.
struct SvgHost {
  const style::TextStyle* text_style = nullptr;
  const font::FontRegistry* registry = nullptr;
};

// Never fails: an unusable document gives an empty list.
std::vector<SvgItem> parse_svg_document(std::string_view text, Pt width, Pt height, const SvgHost& host = {});

// The gradient definitions of a document, stops inherited through href.
SvgGradientMap collect_svg_gradients(const markup::XmlDocument& doc, const std::vector<SvgStyleRule>& rules);

// Folds the blurs, hue rotations, saturations and drop shadows below a
// "filter" element into `spec`; lengths are multiplied by `scale`.
void collect_svg_filter_effects(const markup::XmlDocument& doc, size_t filter_node, canvas::PaintFilterSpec& spec,
                                float scale);

// Text runs: white space collapsed to single spaces, leading white space
// dropped.
std::string collapse_svg_whitespace(std::string_view text);
// The face name of a style's families, weight and style.
std::string resolve_svg_font_name(const SvgStyle& style, const SvgStyleContext& context);
std::string svg_standard_font(std::string_view family, const font::FontRegistry* registry);
float measure_svg_text(std::string_view run, const SvgStyle& style, const SvgStyleContext& context);

}  // namespace miraloten::svg
