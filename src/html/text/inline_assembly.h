// The inline content of an element without a box of its own: its ::before
// items, its children's items and its ::after items, with a collapsible
// space put back at a seam where the element's own text begins or ends with
// white space (the text compile trims it at the edges of each text node).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "layout/core/simple_flowables.h"
#include "style/computed/computed_style.h"

namespace miraloten::font {
class FontRegistry;
}
namespace miraloten::style {
struct StyleContext;
struct TextStyle;
}  // namespace miraloten::style

namespace miraloten::html {

// The text style of a computed style with its font-relative lengths in
// points; text-overflow becomes clip where overflow is visible.
style::TextStyle generated_text_style(const style::ComputedStyle& style, const font::FontRegistry* fonts);

// While one lives on the thread, collapsible_space_for keeps its last
// measures (a story compile, whose font registry does not change, holds one).
struct SpaceMeasureScope {
  SpaceMeasureScope();
  ~SpaceMeasureScope();
  SpaceMeasureScope(const SpaceMeasureScope&) = delete;
  SpaceMeasureScope& operator=(const SpaceMeasureScope&) = delete;
};

// One collapsible space of a text style: its width, the font's ascent and
// descent and the line height.
layout::CollapsibleSpaceFlowable collapsible_space_for(const style::TextStyle& text_style,
                                                       const std::shared_ptr<const font::FontRegistry>& fonts);

// An inline collapsible space item of the element's text style, aligned by
// its vertical-align when its display is inline.
LayoutItem make_collapsible_space_item(const style::ComputedStyle& style,
                                       const std::shared_ptr<const font::FontRegistry>& fonts);

// Whether the children side of each seam between the element's generated
// content and its children starts (ends) with white space, for the seams
// that generated content takes space at; decided before the children
// compile, the child styles it computes kept in the compile's cache for it.
struct InlineSeams {
  bool lead = false, trail = false;
};
InlineSeams decide_inline_seams(const CompileContext& ctx, const std::vector<LayoutItem>& before,
                                const std::vector<LayoutItem>& after, const markup::DomNode& element,
                                const style::ComputedStyle& style, const style::StyleContext& styles,
                                std::span<const css::ElementInfo> ancestors);

// Appends before, a seam space, own, a seam space and after to `out`.
// `ancestors` are those of the element's children (the element's entry last).
// Without `seams` they are decided here, with the styles they need computed
// on their own.
void assemble_inline_content(std::vector<LayoutItem>& out, std::vector<LayoutItem> own,
                             std::vector<LayoutItem> before, std::vector<LayoutItem> after,
                             const markup::DomNode& element, const style::ComputedStyle& style,
                             const style::StyleContext& styles, std::span<const css::ElementInfo> ancestors,
                             const std::shared_ptr<const font::FontRegistry>& fonts,
                             const InlineSeams* seams = nullptr);

// --- Inline elements without a box of their own ---

// The background colour of an inline element whose only decoration is a
// plain colour and whose items are all inline; none otherwise.
std::optional<style::Rgb> simple_inline_background(const style::ComputedStyle& style,
                                                   const std::vector<LayoutItem>& items);

// Every item's flowable inside an inline background band.
std::vector<LayoutItem> wrap_inline_backgrounds(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                                style::Rgb color, Pt line_height, Pt offset, bool snap);

// Every item inline with `align`.
std::vector<LayoutItem> set_inline_kind(std::vector<LayoutItem> items, InlineAlign align);

// The sum of the intrinsic widths the items' flowables report.
Pt sum_intrinsic_widths(const std::vector<LayoutItem>& items);

// Builds the box of a decorated element (its margins, borders, padding and
// backgrounds) around items; nothing when there is nothing to draw.
using FigureWrapper = std::function<layout::FlowableBox(std::vector<LayoutItem>, const style::ComputedStyle&)>;

// The shift, background and box of an inline element applied to its
// assembled items: sub and super move every item; a plain background
// colour wraps each item in a band; other decorations make the element one
// inline box, as wide as its content unless its width is set.
std::vector<LayoutItem> finish_inline_element(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                              const style::ComputedStyle& parent,
                                              const std::shared_ptr<const font::FontRegistry>& fonts,
                                              const FigureWrapper& figure_wrapper);

}  // namespace miraloten::html
