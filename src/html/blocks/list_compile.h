// Lists: the children of `ol` and `ul` numbered and given their markers,
// and list items met anywhere else. A marker is an image, a drawn bullet,
// a drawn CJK numeral or a paragraph of its text; it hangs beside the body
// (outside) or starts its first line (inside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/syntax/matcher.h"
#include "html/walk/story.h"
#include "layout/core/flowable.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// The ListNumbering attribute texts of a list's structure element.
std::string_view list_numbering_of(css::ListStyleType type, bool ordered);

// ::marker: no content of its own (the numbering applies), content
// without text (no marker), or a text.
struct MarkerPseudo {
  enum class State : uint8_t { NoContent, Empty, Text };
  State state = State::NoContent;
  std::string text;
  std::optional<style::ComputedStyle> style;
};
// `ancestors` end with the item's parent.
MarkerPseudo compute_marker_pseudo(const style::StyleContext& styles, const css::ElementInfo& item,
                                   const style::ComputedStyle& item_style, css::AncestorChain ancestors,
                                   CompileContext& ctx);

// A list-style-image as a marker box of role "Lbl"; nothing without one.
std::optional<layout::FlowableBox> build_image_marker(const style::ComputedStyle& marker_style,
                                                      const assets::AssetSet* assets, bool svg_raster_fallback);
// A drawn disc, circle or square and its outside gap.
std::optional<std::pair<layout::FlowableBox, Pt>> build_bullet_marker(const style::ComputedStyle& marker_style,
                                                                      bool ordered);
// The CJK numerals one to three of a cjk-decimal list, drawn.
std::optional<layout::FlowableBox> build_cjk_decimal_marker(const style::ComputedStyle& marker_style, uint64_t n);

// A paragraph of a marker's or an item's text in a style, role given.
layout::FlowableBox list_paragraph(const style::ComputedStyle& style, std::string text, std::string_view role,
                                   const layout::BreakHints& hints, const StoryOptions& options,
                                   bool normal_line_height = false);

// `compile_list` (the entries of one `ol` or `ul` and the list's numbering
// text) and `compile_list_item` (an element of display list-item outside a
// list) are the element compile's builders, declared with it.

// The break hints a style gives its list boxes: the element's, without its
// page name.
layout::BreakHints list_break_hints(const style::ComputedStyle& style);

}  // namespace miraloten::html
