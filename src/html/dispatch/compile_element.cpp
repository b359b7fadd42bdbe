// The element compile: one DOM node into its layout items. The element's
// facts and style are built once, its counters updated, its ::before and
// ::after compiled, and one builder chosen by display and tag.
#include <chrono>
#include <exception>

#include "core/stack_room.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "html/text/bidi_controls.h"
#include "html/text/footnote_calls.h"
#include "html/replaced/image_builder.h"
#include "html/text/inline_assembly.h"
#include "html/walk/element_style.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/owner_meta.h"
#include "html/walk/reversed_counters.h"
#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "html/replaced/style_corrections.h"
#include "html/replaced/svg_builder.h"
#include "html/tables/table_compile.h"
#include "html/walk/text_prep.h"
#include "layout/core/simple_flowables.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

using namespace walk;

namespace {

using Clock = std::chrono::steady_clock;


void count(const StoryOptions& options, std::string_view name, uint64_t n) {
  const std::pair<std::string_view, uint64_t> c[] = {{"count", n}};
  options.log->write_counts(name, options.document_id, c);
}

bool is_grid_display(css::DisplayValue d) {
  return d == css::DisplayValue::Grid || d == css::DisplayValue::InlineGrid;
}

std::optional<css::LengthValue> flex_basis_of(const style::ComputedStyle& style) {
  const css::LengthValue& b = style.layout->flex_basis;
  if (b.kind() == css::LengthKind::Auto || b.kind() == css::LengthKind::Inherit ||
      b.kind() == css::LengthKind::Initial)
    return std::nullopt;
  return b;
}

// "br": a line break at least one font size high.
std::vector<LayoutItem> forced_line_break(const style::ComputedStyle& style) {
  LayoutItem item = line_break_item(style);
  item.basis = flex_basis_of(style);
  std::vector<LayoutItem> out;
  out.push_back(std::move(item));
  return out;
}

// "hr": half a line of space; the rule itself draws nothing.
std::vector<LayoutItem> rule_spacer(const style::ComputedStyle& style) {
  const style::TextStyle ts = style::build_text_style(style);
  LayoutItem item = LayoutItem::block(std::make_unique<layout::Spacer>(layout::BreakHints{}, ts.line_height.mul_f32(0.5f)));
  item.basis = flex_basis_of(style);
  std::vector<LayoutItem> out;
  out.push_back(std::move(item));
  return out;
}

// The inline element road: the element's ::before, children and ::after
// with the spaces at their seams, then its shift, background or inline box;
// its vertical alignment given to the items that have none.
std::vector<LayoutItem> compile_inline_element(ElementCompile& e, const style::StyleContext& styles,
                                               Ancestors& ancestors, CompileContext& ctx,
                                               const StoryOptions& options) {
  const InlineSeams seams = decide_inline_seams(ctx, e.before_items, e.after_items, e.node, e.style, styles, ancestors);
  release_children_when_compiled(ctx, e.node);
  std::vector<LayoutItem> children = compile_element_children(e.node, styles, e.style, ancestors, ctx, options);
  std::vector<LayoutItem> items;
  assemble_inline_content(items, std::move(children), std::move(e.before_items), std::move(e.after_items), e.node,
                          e.style, styles, ancestors, options.fonts, &seams);
  items = wrap_items_in_bidi_controls(std::move(items), e.style);
  items = finish_inline_element(std::move(items), e.style, e.parent_style, options.fonts,
                                [](std::vector<LayoutItem> inner, const style::ComputedStyle& box_style) {
                                  return make_figure_wrapper(std::move(inner), box_style, std::nullopt, {});
                                });
  // Only a keyword aligns the items (the parent's font size serves sub and
  // super, the only ones that read it: no text style is built for the others).
  const std::optional<css::VerticalAlignKeyword>& keyword = e.style.vertical_align.keyword;
  const bool sized = keyword == css::VerticalAlignKeyword::Sub || keyword == css::VerticalAlignKeyword::Super;
  const InlineAlign own =
      keyword ? resolve_vertical_align(e.style, sized ? style::build_text_style(e.parent_style).font_size : Pt::ZERO)
              : InlineAlign{};
  if (own.kind != 0)
    for (auto& i : items)
      if (i.is_inline() && i.align.kind == 0) i.align = own;
  return items;
}

// The element's counters, reversed counters starting from the increments
// in their scope.
void apply_element_counters(const ElementCompile& e, const style::StyleContext& styles, const Ancestors& ancestors,
                            CompileContext& ctx) {
  apply_element_counter_updates(
      e.node, styles, e.style, e.info(), ancestors,
      [&ctx](const markup::DomNode& n) { return element_info_of(ctx, n); },
      [&](const std::vector<style::ComputedCounter>& resets) {
        apply_counters(ctx, e.style, e.node.parent().get(), &resets);
      });
}

// One screen-reader-text item for an element marked for accessibility
// only, wrapped like any element's items.
std::vector<LayoutItem> compile_accessibility_text(const markup::DomNode& node, css::ElementInfo& info,
                                                   style::ComputedStyle& style,
                                                   const style::ComputedStyle& parent, std::string text,
                                                   const style::StyleContext& styles, Ancestors& ancestors,
                                                   CompileContext& ctx) {
  ElementCompile e{node, info, style, parent, {}, {}, {}, {}, false, false, false, {}};
  const ElementLayoutFacts facts = derive_element_layout_facts(e.info(), parent, style);
  e.flex_child = facts.flex_child;
  e.child_basis = facts.child_basis;
  ctx.current_element = &node;
  if (style.display != css::DisplayValue::None) apply_element_counters(e, styles, ancestors, ctx);
  auto sr = std::make_unique<layout::ScreenReaderTextFlowable>();
  sr->hints = fragmentation_of(style);
  sr->text = std::make_shared<const std::string>(std::move(text));
  std::vector<LayoutItem> items;
  items.push_back(LayoutItem::block(std::move(sr)));
  const SharedOwnerMeta owner_meta = share_owner_meta(
      build_owner_meta(node, e.info(), style, ancestors, ctx.record_store ? &ctx.record_store->dom_paths : nullptr));
  e.push_record(ancestors);
  const ItemWrapInput wrap{node, style, styles, ancestors, owner_meta, e.flex_child, e.child_basis, {}};
  items = wrap_element_items(std::move(items), wrap);
  e.pop_record(ancestors);
  tag_items_reading_layout(items);
  close_counter_scope(ctx, &node);
  return items;
}

// The builder of a tag: the names are compared by length first.
ElementBuilder builder_for_tag(std::string_view tag) {
  switch (tag.size()) {
    case 1:
      if (tag == "p") return compile_paragraph_element;
      if (tag == "i") return compile_block_element;
      break;
    case 2:
      if (tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return compile_paragraph_element;
      if (tag == "ul" || tag == "ol") return compile_list_element;
      if (tag == "li") return compile_list_item_text;
      if (tag == "dl" || tag == "dt" || tag == "dd") return compile_block_element;
      break;
    case 3:
      if (tag == "pre") return compile_preformatted_element;
      if (tag == "div" || tag == "nav") return compile_block_element;
      if (tag == "img") return compile_img_builder;
      if (tag == "svg") return compile_inline_svg_builder;
      break;
    case 4:
      if (tag == "body" || tag == "span" || tag == "main") return compile_block_element;
      break;
    case 5:
      if (tag == "aside") return compile_block_element;
      break;
    case 6:
      if (tag == "header" || tag == "footer" || tag == "figure") return compile_block_element;
      break;
    case 7:
      if (tag == "section" || tag == "article") return compile_block_element;
      break;
    case 10:
      if (tag == "blockquote" || tag == "figcaption") return compile_block_element;
      break;
    default: break;
  }
  return compile_passthrough_element;
}

// The road an element's compile takes, in the order they are tried.
enum class ElementRoad : uint8_t { Contents, Inline, ListItem, LineBreak, Rule, Table, Builder };

ElementRoad element_road(css::DisplayValue display, std::string_view tag, const style::ComputedStyle& style,
                         css::DisplayValue parent_display) {
  if (display == css::DisplayValue::Contents) return ElementRoad::Contents;
  if (display == css::DisplayValue::Inline && tag != "br" && tag != "img" && tag != "svg" &&
      !is_grid_display(parent_display) &&
      (style.position == css::PositionKind::Static || style.position == css::PositionKind::Relative) &&
      style.float_ != css::FloatValue::Left && style.float_ != css::FloatValue::Right &&  // floats are blocks
      !style.running_name && style.layout->string_set.empty())
    return ElementRoad::Inline;
  if (is_list_item_display(display)) return ElementRoad::ListItem;
  if (tag == "br") return ElementRoad::LineBreak;
  if (tag == "hr") return ElementRoad::Rule;
  if (tag == "table" || display == css::DisplayValue::Table || display == css::DisplayValue::InlineTable)
    return ElementRoad::Table;
  return ElementRoad::Builder;
}

// Whether the road reads nothing of a compiled child again: br and hr
// compile no children; of the builders, the block ones do not, except as
// flex and grid containers, which lay their items out from the children.
bool road_releases_children(ElementRoad road, css::DisplayValue display, ElementBuilder builder) {
  switch (road) {
    case ElementRoad::Contents:
    case ElementRoad::Inline:
    case ElementRoad::LineBreak:
    case ElementRoad::Rule: return true;
    case ElementRoad::ListItem:
    case ElementRoad::Table: return false;
    case ElementRoad::Builder:
      return display != css::DisplayValue::Flex && display != css::DisplayValue::InlineFlex &&
             !is_grid_display(display) &&
             (builder == compile_block_element || builder == compile_paragraph_element ||
              builder == compile_passthrough_element);
  }
  return false;
}

// A pseudo-element's style on the heap, or null: rare, and large for the
// frame of compile_element, which stays on the stack at every nesting level.
[[gnu::noinline]] std::unique_ptr<style::ComputedStyle> heap_pseudo_style(const style::StyleContext& styles,
                                                                          const css::ElementInfo& info,
                                                                          const style::ComputedStyle& style,
                                                                          const Ancestors& ancestors, uint8_t kind) {
  std::optional<style::ComputedStyle> pseudo = walk::cascade_pseudo_style(styles, info, style, ancestors, kind, false);
  return pseudo ? std::make_unique<style::ComputedStyle>(std::move(*pseudo)) : nullptr;
}

// A footnote leaves its call in the flow and carries its content.
[[gnu::noinline]] std::vector<LayoutItem> compile_footnote_element(ElementCompile& e, const style::StyleContext& styles,
                                                                   Ancestors& ancestors, CompileContext& ctx,
                                                                   const StoryOptions& options) {
  const markup::DomNode& node = e.node;
  const style::ComputedStyle& style = e.style;
  const KeepDomSubtree keep(ctx, true);
  FootnoteCallInput call{node, e.info(), style, styles, ancestors, options.fonts, &options, options.footnote_area, {}};
  call.compile_children = [&] {
    ancestors.push_back(e.info());
    ++ctx.depth;
    std::vector<LayoutItem> kids = compile_element_children(node, styles, style, ancestors, ctx, options);
    --ctx.depth;
    ancestors.pop_back();
    return kids;
  };
  std::vector<LayoutItem> out = compile_footnote_call(call, ctx);
  close_counter_scope(ctx, &node);
  return out;
}

}  // namespace

std::vector<LayoutItem> compile_element(const markup::DomNode& node, const style::StyleContext& styles,
                                        const style::ComputedStyle& parent, Ancestors& ancestors,
                                        CompileContext& ctx, const StoryOptions& options) {
  if (node.is_text()) {
    std::vector<LayoutItem> items = compile_text_node(node.text(), parent, options, true, true);
    return items;
  }
  if (!node.is_element()) return {};
  std::vector<LayoutItem> out;
  if (ctx.depth > kMaxCompileDepth || core::stack_room() < kCompileStackReserve) {
    compile_deep_text(node, parent, options, out);
    return out;
  }
  if (never_rendered(node.local_name())) return out;
  diag::DebugLog* log = options.log;
  if (log) count(options, "story.elements", 1);

  // Facts and style; the clock is read only for the log.
  Clock::time_point t = log ? Clock::now() : Clock::time_point();
  // The record is borrowed from the compile's tree and given back on return.
  size_t record_slot = SIZE_MAX;
  std::optional<css::ElementInfo> own_record;
  css::ElementInfo& info = borrow_element_record(ctx, node, record_slot, own_record);
  // Releasing walks the subtree with a list that may grow: not while a
  // failure (memory running out) unwinds the compile, which drops the whole
  // tree anyway and where a throw would end the process.
  struct GiveBack {
    CompileContext& ctx;
    size_t slot;
    const markup::DomNode& node;
    int unwinding = std::uncaught_exceptions();
    ~GiveBack() {
      return_element_record(ctx, slot);
      if (std::uncaught_exceptions() == unwinding) release_element_records(ctx, node);
    }
  } give_back{ctx, record_slot, node};
  if (log) {
    log->write_span("story.element_info", options.document_id, diag::ms_since(t));
    count(options, "story.classes", info.classes.size());
    count(options, "story.attrs", info.attributes.size());
  }
  std::optional<std::string> inline_style = style::style_attribute_text(node);
  if (log && inline_style) count(options, "story.inline_style", 1);
  if (log) t = Clock::now();
  std::optional<std::string_view> inline_view;
  if (inline_style) inline_view = *inline_style;
  style::ComputedStyle style = walk::compile_element_style(ctx, styles, node, info, parent, inline_view, ancestors);
  // The children's styles kept ahead of their compile go with the element.
  struct ForgetChildren {
    walk::ElementStyleCache* cache;
    const markup::DomNode& node;
    ~ForgetChildren() {
      if (cache && !cache->empty()) cache->forget_children(node);
    }
  } forget{ctx.style_cache, node};
  apply_style_corrections(node, info, parent, style);
  style::fill_query_container_fields(info, style);
  if (log) log->write_span("story.style.compute", options.document_id, diag::ms_since(t));

  // Text for assistive technology stands for the element, even when it is
  // hidden; its children are not compiled.
  if (style.display != css::DisplayValue::Contents)
    if (std::optional<std::string> a11y = accessibility_text(node, info, style))
      return compile_accessibility_text(node, info, style, parent, std::move(*a11y), styles, ancestors, ctx);

  const css::DisplayValue display = style.display;
  if (display == css::DisplayValue::None) return out;

  ElementCompile e{node, info, style, parent, std::move(inline_style), {}, {}, {}, false, false, false, {}};
  const ElementLayoutFacts facts = derive_element_layout_facts(e.info(), parent, style);
  e.grid_or_spacing = facts.grid_or_spacing;
  e.flex_child = facts.flex_child;
  e.child_basis = facts.child_basis;

  // Counters: the element's own updates, then the implied list-item step.
  ctx.current_element = &node;
  if (display != css::DisplayValue::Contents) apply_element_counters(e, styles, ancestors, ctx);
  if (is_list_item_display(display)) {
    bool names_list_item = false;
    for (const auto& i : style.content->counter_increment) names_list_item = names_list_item || i.name == "list-item";
    if (!names_list_item) increment_counter(ctx, "list-item", 1);
  }

  // A footnote leaves its call in the flow and carries its content.
  if (style.float_ == css::FloatValue::Footnote) return compile_footnote_element(e, styles, ancestors, ctx, options);
  const SharedOwnerMeta owner_meta = share_owner_meta(
      build_owner_meta(node, e.info(), style, ancestors, ctx.record_store ? &ctx.record_store->dom_paths : nullptr));

  // ::before runs on the live context, so its counter changes carry on to
  // later elements; ::after is compiled on a copy now and its changes are
  // applied after the children. Its style is computed once for both.
  e.before_items = compile_pseudo_element(styles, e.info(), style, 1, ancestors, ctx, options);
  std::unique_ptr<CompileContext> after_ctx;
  const uint64_t quote_at_copy = ctx.quote_depth;
  const std::unique_ptr<style::ComputedStyle> after_style =
      ctx.after_rules ? heap_pseudo_style(styles, e.info(), style, ancestors, 2) : nullptr;
  if (after_style) {
    after_ctx = std::make_unique<CompileContext>(ctx);
    e.after_items = compile_pseudo_content(*after_style, 2, *after_ctx, options);
  }
  e.has_generated_content = !e.before_items.empty() || !e.after_items.empty();
  if (ctx.first_letter_rules) e.first_letter_style = heap_pseudo_style(styles, e.info(), style, ancestors, 6);

  e.push_record(ancestors);
  ++ctx.depth;
  const std::string_view tag = e.info().tag;  // read before any child compile pushes
  // Asked before the children compile, which then takes the img styles it
  // computed.
  const bool taller_image =
      display != css::DisplayValue::Contents &&
      holds_taller_image(ItemWrapInput{node, style, styles, ancestors, owner_meta, e.flex_child, e.child_basis, {}},
                         &ctx);
  const ElementBuilder builder = builder_for_tag(tag);
  const ElementRoad road = element_road(display, tag, style, parent.display);
  // The roads that read nothing of a compiled child again let their
  // children go as they compile (when the compile releases subtrees); the
  // others, and string-set's content text read after the children, keep
  // the whole subtree while the element compiles.
  const KeepDomSubtree keep(ctx, !road_releases_children(road, display, builder));
  // Counted apart: a table that keeps its rows alone lets each go after its
  // turn, but not when its own text is read at the end.
  const KeepDomSubtree keep_text(ctx, !style.layout->string_set.empty());
  std::vector<LayoutItem> items;
  bool tagged = true;  // the contents and inline roads hand their items on untagged
  switch (road) {
    case ElementRoad::Contents: {
      tagged = false;
      release_children_when_compiled(ctx, node);
      std::vector<LayoutItem> children = compile_element_children(node, styles, style, ancestors, ctx, options);
      items = concat_items(std::move(e.before_items), std::move(children), std::move(e.after_items));
      break;
    }
    case ElementRoad::Inline:
      items = compile_inline_element(e, styles, ancestors, ctx, options);
      if (style.position == css::PositionKind::Relative) offset_inline_items_relative(items, style);
      tagged = false;
      break;
    case ElementRoad::ListItem: items = compile_list_item(e, styles, ancestors, ctx, options); break;
    case ElementRoad::LineBreak: items = forced_line_break(style); break;
    case ElementRoad::Rule: items = rule_spacer(style); break;
    case ElementRoad::Table: items = compile_table_box_element(e, styles, ancestors, ctx, options); break;
    case ElementRoad::Builder: items = builder(e, styles, ancestors, ctx, options); break;
  }
  if (tagged) {
    const ItemWrapInput wrap{node, style, styles, ancestors, owner_meta, e.flex_child, e.child_basis, taller_image};
    items = wrap_element_items(std::move(items), wrap);
  }
  --ctx.depth;
  e.pop_record(ancestors);
  if (tagged) tag_items_reading_layout(items);

  // ::after's counter and quote changes, after the children.
  if (after_ctx) {
    ctx.current_element = &node;
    if (const std::unique_ptr<style::ComputedStyle>& pseudo = after_style;
        pseudo->display != css::DisplayValue::None &&
        (pseudo->content->content_items || pseudo->content->content_text)) {
      apply_counters(ctx, *pseudo, &node);
      // The quotes ::after opened or closed, on top of the children's.
      const uint64_t after = after_ctx->quote_depth;
      if (after >= quote_at_copy)
        ctx.quote_depth = ctx.quote_depth > UINT64_MAX - (after - quote_at_copy) ? UINT64_MAX : ctx.quote_depth + (after - quote_at_copy);
      else
        ctx.quote_depth = ctx.quote_depth < quote_at_copy - after ? 0 : ctx.quote_depth - (quote_at_copy - after);
    }
  }
  close_counter_scope(ctx, &node);
  return items;
}

}  // namespace miraloten::html
