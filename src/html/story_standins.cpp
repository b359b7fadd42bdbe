// Builders whose full form lives elsewhere, in a first form that keeps
// every text: paragraphs and pre as their inline runs, plain list markers,
// tables as rows of cell boxes, table sections and grids through the block
// builder's child path. Each is replaced by its full builder.
#include "html/story.h"
#include "html/story_walk.h"
#include "html/table_frame.h"
#include "html/text_prep.h"
#include "layout/container.h"
#include "layout/wrappers.h"
#include "style/compute.h"
#include "style/rendered_text.h"
#include "style/text_style.h"

namespace miraloten::html {

using namespace walk;

namespace {

// The element's ::before, children and ::after, inline runs grouped, with
// no box.
std::vector<LayoutItem> grouped_content(ElementCompile& e, const style::StyleContext& styles, Ancestors& ancestors,
                                        CompileContext& ctx, const StoryOptions& options) {
  std::vector<LayoutItem> children = compile_element_children(e.node, styles, e.style, ancestors, ctx, options);
  std::vector<LayoutItem> out;
  for (auto& f : group_inline_runs(concat_items(std::move(e.before_items), std::move(children), std::move(e.after_items))))
    out.push_back(LayoutItem::block(std::move(f)));
  return out;
}

// The tag of the element's parent (the entry below its own on the ancestors).
std::string_view parent_tag(const Ancestors& ancestors) {
  return ancestors.size() >= 2 ? std::string_view(ancestors[ancestors.size() - 2].tag) : std::string_view{};
}

// A plain marker: the list-item counter and a full stop in an "ol", else
// `bullet`.
std::string plain_marker(CompileContext& ctx, const Ancestors& ancestors, bool counted, std::string_view bullet) {
  if (parent_tag(ancestors) == "ol") {
    if (!counted) increment_counter(ctx, "list-item", 1);
    return std::to_string(ctx.counter_value("list-item").value_or(1)) + ". ";
  }
  if (parent_tag(ancestors) == "ul") return "\u2022 ";
  return std::string(bullet);
}

// The marker and the item's content: one "LI" paragraph when the content is
// text alone, else the marker and the content's flowables.
std::vector<LayoutItem> marked_item(std::string marker, ElementCompile& e, const style::StyleContext& styles,
                                    Ancestors& ancestors, CompileContext& ctx, const StoryOptions& options) {
  std::vector<LayoutItem> items;
  items.push_back(LayoutItem::inline_item(make_paragraph(e.style, std::move(marker), role_text("LI"), options)));
  std::vector<LayoutItem> children = compile_element_children(e.node, styles, e.style, ancestors, ctx, options);
  items = concat_items(std::move(items), concat_items(std::move(e.before_items), std::move(children), {}),
                       std::move(e.after_items));
  std::string text;
  bool all_text = true;
  for (const auto& i : items) {
    const std::optional<std::string> t = i.is_inline() ? i.flowable->text_content() : std::nullopt;
    if (!t) {
      all_text = false;
      break;
    }
    text += *t;
  }
  std::vector<LayoutItem> out;
  if (all_text) {
    std::vector<LayoutItem> para;
    para.push_back(LayoutItem::block(make_paragraph(e.style, collapse_white_space(text, 0, true), role_text("LI"), options)));
    return make_figure_wrapper_item(std::move(para), e.style, std::nullopt, {});
  }
  return make_figure_wrapper_item(std::move(items), e.style, "LI", {});
}

}  // namespace

std::vector<LayoutItem> compile_paragraph_element(ElementCompile& e, const style::StyleContext& styles,
                                                  Ancestors& ancestors, CompileContext& ctx,
                                                  const StoryOptions& options) {
  return grouped_content(e, styles, ancestors, ctx, options);
}

std::vector<LayoutItem> compile_preformatted_element(ElementCompile& e, const style::StyleContext& styles,
                                                     Ancestors& ancestors, CompileContext& ctx,
                                                     const StoryOptions& options) {
  return grouped_content(e, styles, ancestors, ctx, options);
}

std::vector<LayoutItem> compile_list_item_text(ElementCompile& e, const style::StyleContext& styles,
                                               Ancestors& ancestors, CompileContext& ctx,
                                               const StoryOptions& options) {
  return marked_item(plain_marker(ctx, ancestors, false, "- "), e, styles, ancestors, ctx, options);
}

std::vector<LayoutItem> compile_table_section(ElementCompile& e, const style::StyleContext& styles,
                                              Ancestors& ancestors, CompileContext& ctx,
                                              const StoryOptions& options) {
  return block_child_path(e, styles, ancestors, ctx, options, std::nullopt);
}

}  // namespace miraloten::html
