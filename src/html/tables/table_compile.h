// Tables of the HTML compile: `table` elements and `display: table` boxes
// become `TableFlowable`s (rows sorted into header, body and footer, column
// descriptions, carried row spans, cells with their styles shared between
// plain rows and cells of a row group), wrapped with their captions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "layout/tables/table_model.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// Spans beyond these are clamped, as HTML does; a table gets at most
// kMaxTableColumns columns from its col and colgroup elements.
inline constexpr uint64_t kMaxColumnSpan = 1000;
inline constexpr uint64_t kMaxRowSpan = 65534;
inline constexpr uint64_t kMaxTableColumns = 16384;

// What the table compile needs of the element compile around it.
struct TableCompileEnv {
  const style::StyleContext& styles;
  std::vector<css::ElementInfo>& ancestors;  // balanced on return
  CompileContext& ctx;
  std::shared_ptr<const font::FontRegistry> fonts;
  const StoryOptions& options;
  // The record of an element from its place in the DOM.
  std::function<css::ElementInfo(const markup::DomNode&)> info_of;
  // The items of a cell with nested content: its ::before, children and
  // ::after, compiled by the element compile (the cell's record is on the
  // ancestor stack during the call). Null: nested cells keep their text.
  std::function<std::vector<LayoutItem>(const markup::DomNode&, const style::ComputedStyle&)> compile_cell_content;
  // The items of an element's children alone (no generated content), with
  // the element's record on the ancestor stack. Null: none.
  std::function<std::vector<LayoutItem>(const markup::DomNode&, const style::ComputedStyle&)> compile_children;
  // Counter scopes: an element's counter properties applied in the scope of
  // its parent, and the counters its children opened closed when it ends.
  std::function<void(const markup::DomNode&, const style::ComputedStyle&)> enter_counters;
  std::function<void(const markup::DomNode&)> leave_counters;
  // Whether some rule can give an element ::before or ::after content.
  bool has_before_after_rules = false;
};

// A numeric HTML attribute in CSS pixels, as points: none for a missing,
// unparsable, infinite, NaN or negative value (-0 counts as 0).
std::optional<Pt> attribute_px_length(const markup::DomNode& element, std::string_view name);

// One `table` element with its computed style as a table flowable.
layout::TableFlowable compile_table(const markup::DomNode& table, const style::ComputedStyle& table_style,
                                    TableCompileEnv& env);

// A caption: a "Caption" box around one paragraph of its text.
layout::FlowableBox compile_table_caption(const markup::DomNode& caption, const style::ComputedStyle& style,
                                          TableCompileEnv& env);

// A table box (a `table` element or a `display: table` box): the table and
// its captions in one block box; without table-internal children, or with
// generated content, its rows stack. None or one item. The element's own
// record is on the ancestor stack during the call.
std::vector<LayoutItem> compile_table_box(const markup::DomNode& element, const style::ComputedStyle& style,
                                          TableCompileEnv& env, std::vector<LayoutItem> before,
                                          std::vector<LayoutItem> after);

// The element compile's builder for `table` elements and `display: table`
// boxes: compile_table_box over the walk's context.
std::vector<LayoutItem> compile_table_box_element(ElementCompile& e, const style::StyleContext& styles,
                                                  Ancestors& ancestors, CompileContext& ctx,
                                                  const StoryOptions& options);

// One row of the stacked path: its displayed children as cells, side by side.
layout::FlowableBox compile_table_row_box(const markup::DomNode& row, const style::ComputedStyle& style,
                                          TableCompileEnv& env, const std::vector<bool>& collapsed_columns);
layout::FlowableBox build_flex_table_row(
    const std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>>& cells,
    const style::ComputedStyle& row_style, TableCompileEnv& env, const std::vector<bool>& collapsed_columns);

}  // namespace miraloten::html
