// What an element's box-level CSS does to its compiled items as a whole:
// float, clear and positioned wrappers, the anchor spacer of an empty
// significant element, named strings, running elements, the flex fields,
// owner metadata and inline-level boxes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/owner_meta.h"
#include "html/walk/story.h"
#include "layout/core/flowable.h"

namespace miraloten::style {
struct ComputedStyle;
struct StyleContext;
}  // namespace miraloten::style

namespace miraloten::html {

// The element's break, page, orphans and widows values.
layout::BreakHints fragmentation_of(const style::ComputedStyle& style);

// Auto, inherit and initial lengths.
bool is_auto_like(const css::LengthValue& length);

// Every item as an inline item with `align`; the flex fields stay.
std::vector<LayoutItem> make_items_inline(std::vector<LayoutItem> items, InlineAlign align);

// The items as one flowable: none for no item, the flowable of a single
// item, else a block container of the grouped items that is the containing
// block of its positioned descendants.
layout::FlowableBox single_flowable_of_items(std::vector<LayoutItem> items, const style::ComputedStyle& style);

std::vector<LayoutItem> wrap_items_for_clear(std::vector<LayoutItem> items, const style::ComputedStyle& style);
std::vector<LayoutItem> wrap_items_for_float(std::vector<LayoutItem> items, const style::ComputedStyle& style);
std::vector<LayoutItem> wrap_items_absolute(std::vector<LayoutItem> items, const style::ComputedStyle& style);
std::vector<LayoutItem> wrap_items_relative(std::vector<LayoutItem> items, const style::ComputedStyle& style);
// The items of an inline element with position: relative stay inline, each
// drawn offset by the element's insets after line layout.
void offset_inline_items_relative(std::vector<LayoutItem>& items, const style::ComputedStyle& style);

// The first item wrapped with the pairs as "__mq_named_string:<name>"
// metadata; no item: nothing.
std::vector<LayoutItem> attach_named_strings(std::vector<LayoutItem> items,
                                             std::vector<std::pair<std::string, std::string>> named);

// The element's string-set entries evaluated, values with white space
// collapsed to single spaces.
std::vector<std::pair<std::string, std::string>> evaluate_named_strings(const markup::DomNode& element,
                                                                        const style::ComputedStyle& style);

// What the item wrapping needs of the element besides its items.
struct ItemWrapInput {
  const markup::DomNode& element;
  const style::ComputedStyle& style;
  const style::StyleContext& styles;
  // The element's ancestors' facts with the element's own entry last.
  std::span<const css::ElementInfo> ancestors;
  const SharedOwnerMeta& owner_meta;  // null: none
  bool flex_child = false;  // the parent is a flex or grid container
  std::optional<css::LengthValue> child_basis;
  // holds_taller_image's answer when decided before the children compile.
  std::optional<bool> taller_image;
};

// Whether a static box of definite height holds an img child taller than
// itself (drawn then as a relatively positioned box, so that the image may
// overflow it). With a context the img styles go through its cache and are
// kept there for the children's compile.
bool holds_taller_image(const ItemWrapInput& in, const CompileContext* ctx);

// The items of a builder after the element's box-level CSS, in order:
// tall-image test, anchor spacer, box wrappers, named strings or running
// element, flex fields, owner metadata, inline-level boxes.
std::vector<LayoutItem> wrap_element_items(std::vector<LayoutItem> items, const ItemWrapInput& in);

}  // namespace miraloten::html
