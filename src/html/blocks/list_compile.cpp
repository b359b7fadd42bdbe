/*
 * Turns list elements and list items into layout items: it settles each item's number, picks a
 * marker, compiles the body, joins the two in one flowable and gives the result the LI role.
 * walk::compile_list hands a whole list to list_entries, which walks the children in order, keeps
 * the running ordinal and returns the items with one numbering name for the list.
 * compile_list_item handles a single element and takes its number from the list-item counter
 * instead. Both draw on the same marker builders, list_paragraph, assemble and emit_item. The
 * ancestor chain and the compile context are shared with the rest of the walk and changed in
 * place, so what is pushed on the chain must be popped again, and counters must be updated before
 * generated content and markers are made.
 */
#include "html/blocks/list_compile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/resolve.h"
#include "css/syntax/matcher.h"
#include "font/faces/registry.h"
#include "html/counters/counter_style.h"
#include "html/walk/element_style.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/story_walk.h"
#include "html/counters/list_markers.h"
#include "html/text/inline_assembly.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "markup/dom.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"
#include "svg/image.h"

namespace miraloten::html {

namespace {

using css::DisplayValue;

// The element walk as the list compile sees it: the ancestors (ending with
// the list or the item's parent), the live context and the options.
struct ListWalk {
  // The members are borrowed references, so a ListWalk must not outlive the call that built it.
  const style::StyleContext& styles;
  Ancestors& ancestors;
  CompileContext& ctx;
  const StoryOptions& options;

  void update_counters(const style::ComputedStyle& style, const markup::DomNode* scope) {
    walk::apply_counters(ctx, style, scope);
  }
  // Opens a scope of `name` held by `scope`, or sets the one it already holds.
  void push_counter_scope(std::string_view name, int32_t value, const markup::DomNode* scope) {
    auto& stack = ctx.counters[std::string(name)];
    // Only the innermost entry is compared, and a null scope always pushes. For three items of one
    // list the first call pushes and the next two overwrite the value while that entry stays on
    // top, so the stack does not grow with the items.
    if (scope && !stack.empty() && stack.back().scope == scope) {
      stack.back().value = value;
      return;
    }
    stack.push_back({scope, value});
    // The tally rises only for a pushed entry, not for an overwritten one.
    ++ctx.scoped_entries;
  }
  void compile_child_nodes(const markup::DomNode& el, const css::ElementInfo& info, const style::ComputedStyle& style,
                           std::vector<LayoutItem>& out) {
    // The children are styled against a chain that ends with their parent. The loop's range is
    // evaluated once, so they are all compiled before the first move and before the chain and the
    // depth are restored.
    ancestors.push_back(info);
    ++ctx.depth;
    for (auto& i : compile_element_children(el, styles, style, ancestors, ctx, options)) out.push_back(std::move(i));
    --ctx.depth;
    ancestors.pop_back();
  }
  std::vector<LayoutItem> pseudo(const css::ElementInfo& info, const style::ComputedStyle& style, uint8_t kind) {
    return compile_pseudo_element(styles, info, style, kind, ancestors, ctx, options);
  }
  std::vector<LayoutItem> wrap_with_role(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                         std::string_view role, std::optional<std::string> numbering = std::nullopt) {
    return make_figure_wrapper_item(std::move(items), style, role, FigureNumbering{std::move(numbering), false});
  }
};

using css::ListStyleType;

// The strings are made on the first call and live until the program ends, so each flowable only
// shares a pointer. A name other than "Lbl" and "LI" gives the LBody text.
const std::shared_ptr<const std::string>& shared_role(std::string_view role) {
  static const auto lbl = std::make_shared<const std::string>("Lbl");
  static const auto lbody = std::make_shared<const std::string>("LBody");
  static const auto li = std::make_shared<const std::string>("LI");
  if (role == "Lbl") return lbl;
  if (role == "LI") return li;
  return lbody;
}


canvas::Color color_of(const style::ComputedStyle& s) { return canvas::Color{s.color.r, s.color.g, s.color.b}; }

// Form feed counts as space; vertical tab and no-break space do not, so text made of those is
// still content to the callers.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view v) {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return v;
}

// An optional sign and decimal digits only, within 32 bits.
std::optional<int32_t> parse_list_integer(std::string_view text) {
  // Outer white space is dropped before the sign is read. "+5" gives 5, while "-", "- 5" and "4th"
  // give nothing, since what follows the sign must be digits to the end.
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing on long input. The bound
    // lets 2147483648 through because "-2147483648" is valid; without a minus sign the range check
    // below rejects it.
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// True when the style's own counter-increment already names list-item. The callers then leave out
// the implied step of one, which would count the item twice.
bool names_list_item(const std::vector<style::ComputedCounter>& list) {
  return std::any_of(list.begin(), list.end(), [](const auto& c) { return c.name == "list-item"; });
}

// The keywords auto, inherit and initial give no basis; other kinds are handed on unchanged.
std::optional<css::LengthValue> flex_basis_of(const style::ComputedStyle& s) {
  const css::LengthKind k = s.layout->flex_basis.kind();
  if (k == css::LengthKind::Auto || k == css::LengthKind::Inherit || k == css::LengthKind::Initial)
    return std::nullopt;
  return s.layout->flex_basis;
}

// Whitespace-only text and comments aside, the text of an element's subtree.
void gather_text(const markup::DomNode& node, std::string& out) {
  // Goes depth first, so the text comes out in document order with nothing put between the pieces:
  // "a<b>b</b>c" gives "abc". White space is left as it is for single_paragraph_text to collapse.
  for (const auto& ch : node.child_nodes()) {
    if (ch->is_text())
      out += ch->text();
    else if (ch->is_element())
      gather_text(*ch, out);
  }
}

// Kinds 1 and 2 are ::before and ::after. A cascaded style whose display is not none is enough to
// count as a box; the content is not examined here.
bool has_pseudo_box(ListWalk& env, const css::ElementInfo& info, const style::ComputedStyle& style,
                    const std::vector<css::ElementInfo>& ancestors) {
  for (uint8_t kind : {uint8_t(1), uint8_t(2)}) {
    auto p = walk::cascade_pseudo_style(env.styles, info, style, ancestors, kind, false);
    if (p && p->display != DisplayValue::None) return true;
  }
  return false;
}

// Plain inline text: text, inline and contents elements without ::before
// and ::after boxes, no media or form element.
bool subtree_has_renderable_content(ListWalk& env, const markup::DomNode& el,
                                    const style::ComputedStyle& style, std::vector<css::ElementInfo>& ancestors,
                                    size_t depth = 0) {
  // True means the subtree is plain enough to be laid out as one paragraph, whatever the
  // function's name suggests. Callers then take its text with single_paragraph_text and do not
  // compile the children. An element without child elements returns true, even when it is empty.
  static constexpr std::string_view kMedia[] = {"img",   "svg",    "video",  "audio", "embed",
                                                "input", "canvas", "iframe", "object"};
  // Nesting beyond the compile limit counts as not plain, which also bounds this recursion; the
  // caller then takes the general path.
  if (depth > kMaxCompileDepth) return false;
  for (const auto& ch : el.child_nodes()) {
    if (!ch->is_element()) continue;
    const std::string_view name = ch->local_name();
    if (std::find(std::begin(kMedia), std::end(kMedia), name) != std::end(kMedia)) return false;
    // The mere presence of the attribute is enough, even with the value "false".
    if (markup::get_attribute(ch->attributes(), "aria-hidden")) return false;
    css::ElementInfo info = walk::element_info_of(env.ctx, *ch);
    const walk::SharedComputedStyle shared = walk::element_style(&env.ctx, env.styles, *ch, info, style, ancestors);
    const style::ComputedStyle& cs = *shared;
    if (cs.display == DisplayValue::None) continue;
    if (cs.display != DisplayValue::Inline && cs.display != DisplayValue::Contents) return false;
    // The record as the element compile pushes it (the styles below serve
    // that compile).
    style::fill_query_container_fields(info, cs);
    // `info` is moved from here on, so the record is read back through ancestors.back(). The
    // recursive call may reallocate the vector, but by then has_pseudo_box has finished with that
    // reference.
    ancestors.push_back(std::move(info));
    const bool ok = !has_pseudo_box(env, ancestors.back(), cs, ancestors) &&
                    subtree_has_renderable_content(env, *ch, cs, ancestors, depth + 1);
    // The pop comes before the early return, so the chain is restored on both outcomes.
    ancestors.pop_back();
    if (!ok) return false;
  }
  return true;
}

// Looks at direct children only, by tag and not by display: a ul inside a div inside the item is
// not found.
bool contains_list_child(const markup::DomNode& el) {
  for (const auto& ch : el.child_nodes())
    if (ch->is_element() && (ch->local_name() == "ol" || ch->local_name() == "ul")) return true;
  return false;
}

// The candidates for one item's marker. assemble uses the first one set, in the order image,
// bullet, cjk, text, so a text left beside a bullet is ignored. The length paired with the bullet
// is its gap to the body when it stands outside.
struct Marker {
  std::optional<layout::FlowableBox> image;
  std::optional<std::pair<layout::FlowableBox, Pt>> bullet;
  std::optional<layout::FlowableBox> cjk;
  std::optional<std::string> text;
};

// Whether two markers are the same record: bullets and marker texts of
// equal fields. Other markers are never shared.
bool same_marker(const layout::Flowable& a, const layout::Flowable& b) {
  if (const auto* x = dynamic_cast<const layout::ListBulletFlowable*>(&a)) {
    const auto* y = dynamic_cast<const layout::ListBulletFlowable*>(&b);
    // The casts limit the comparison to the ListBulletRecord base; other members of the flowable
    // play no part.
    return y && static_cast<const layout::ListBulletRecord&>(*x) == static_cast<const layout::ListBulletRecord&>(*y);
  }
  if (const auto* x = dynamic_cast<const layout::Paragraph*>(&a)) {
    const auto* y = dynamic_cast<const layout::Paragraph*>(&b);
    return y && x->same_record(*y);
  }
  return false;
}

// The marker of an item: an equal one made for an earlier item when the
// compile still keeps it (the last few distinct ones), else `fresh`, kept.
// A document's bullets and repeated marker texts are then one record each.
std::shared_ptr<const layout::Flowable> share_list_marker(CompileContext& ctx, layout::FlowableBox fresh) {
  // The list is kept in order of last use, and a handful is enough for the runs of equal markers
  // that lists produce.
  static constexpr size_t kKept = 4;
  auto& kept = ctx.recent_markers;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!same_marker(*kept[i], *fresh)) continue;
    // Moves the match to the front and keeps the others in order: with A, B, C, D kept and C
    // matched, the order becomes C, A, B, D. `fresh` is then dropped.
    std::rotate(kept.begin(), kept.begin() + i, kept.begin() + i + 1);
    return kept.front();
  }
  std::shared_ptr<const layout::Flowable> out(std::move(fresh));
  // same_marker never matches other types, so keeping them would only push out markers that can be
  // shared.
  if (!dynamic_cast<const layout::ListBulletFlowable*>(out.get()) && !dynamic_cast<const layout::Paragraph*>(out.get()))
    return out;
  // The last entry is the one unused for longest. Items that already hold it share its ownership,
  // so dropping it here does not end its life for them.
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), out);
  return out;
}

// Marker and body joined; the body alone without a marker.
layout::FlowableBox assemble(ListWalk& env, Marker marker, layout::FlowableBox body,
                             const style::ComputedStyle& item, const style::ComputedStyle& marker_style,
                             bool inside, bool bullet_inside) {
  // `body` must be set, since it is also what is returned when no marker was chosen; in that case
  // the list item flowable and its hints are discarded.
  auto li = std::make_unique<layout::ListItemFlowable>();
  li->hints = list_break_hints(item);
  li->body = std::move(body);
  if (marker.image) {
    const Pt lh = style::build_text_style(marker_style).line_height;
    // The marker's line height, never below zero, is the least height, so an image smaller than
    // the line does not shrink the marker's box.
    li->marker_min_height = std::max(lh, Pt::ZERO);
    li->marker = std::move(*marker.image);
    li->marker_gap = Pt::from_points(6);
    li->marker_inside = inside;
  } else if (marker.bullet) {
    li->marker = share_list_marker(env.ctx, std::move(marker.bullet->first));
    if (bullet_inside) {
      const int64_t m = style::build_text_style(marker_style).font_size.to_milli();
      // Leaves 4/3 of the font size from the start of the bullet to the text, rounded to the
      // nearest thousandth of a point. A 12 pt font gives (48000 + 1) / 3 = 16000; with a bullet
      // 4500 wide the gap is 11500. A bullet wider than the whole distance gets a gap of zero. The
      // marker must be in place first because its width is measured here.
      const int64_t gap = (4 * m + (m >= 0 ? 1 : -1)) / 3 - li->marker->wrap(Pt::ZERO, Pt::ZERO).width.to_milli();
      li->marker_gap = Pt::from_milli(std::max<int64_t>(gap, 0));
      li->marker_inside = true;
    } else {
      li->marker_gap = marker.bullet->second;
    }
  } else if (marker.cjk) {
    li->marker = std::move(*marker.cjk);
  } else if (marker.text) {
    // Only a marker font larger than the item's asks list_paragraph for the normal line height;
    // otherwise the marker keeps the line height of its own style.
    const bool larger = style::build_text_style(marker_style).font_size > style::build_text_style(item).font_size;
    li->marker = share_list_marker(
        env.ctx, list_paragraph(marker_style, std::move(*marker.text), "Lbl", list_break_hints(item), env.options, larger));
    li->marker_inside = inside;
  } else {
    return std::move(li->body);
  }
  return li;
}

// The block item of a list item's flowable: the line box, and the pixel
// height wrapper when it holds a nested list.
LayoutItem line_box_item(layout::FlowableBox item, bool round, bool pixel_height, const style::ComputedStyle& style) {
  layout::FlowableBox f = std::make_unique<layout::CssLineBoxFlowable>(std::move(item), round, false, false);
  // The pixel height wrapper goes around the line box, so it must be added second.
  if (pixel_height) f = std::make_unique<layout::CssPixelHeightFlowable>(std::move(f));
  LayoutItem out = LayoutItem::block(std::move(f));
  out.basis = flex_basis_of(style);
  return out;
}

// The item's output: an inline item for inline-level displays, else the
// LI wrapper's items.
void emit_item(ListWalk& env, LayoutItem item, const style::ComputedStyle& style, bool inline_level,
               std::vector<LayoutItem>& out) {
  std::vector<LayoutItem> one;
  one.push_back(std::move(item));
  std::vector<LayoutItem> wrapped = env.wrap_with_role(std::move(one), style, "LI", std::nullopt);
  if (!inline_level) {
    for (auto& w : wrapped) out.push_back(std::move(w));
    return;
  }
  for (auto& w : wrapped) {
    // An inline item is built anew around each wrapper entry's flowable, so an entry without one
    // has nothing to carry over. For the same reason the flex values are set again below.
    if (!w.flowable) continue;
    LayoutItem i = LayoutItem::inline_item(std::move(w.flowable), walk::resolve_vertical_align(style, style.font_size));
    i.basis = flex_basis_of(style);
    i.flex_grow = style.layout->flex_grow;
    i.flex_shrink = style.layout->flex_shrink;
    out.push_back(std::move(i));
  }
}

std::string single_paragraph_text(std::string_view leading, const markup::DomNode& el,
                                  const style::ComputedStyle& style) {
  std::string raw;
  gather_text(el, raw);
  // The leading text is joined after the collapse, so its own spaces are kept, while the
  // text-transform runs over marker and content together.
  std::string text(leading);
  text += collapse_white_space(raw, style.white_space, true);
  return apply_text_transform(text, style.text_transform);
}

// The entries of one list and its numbering text.
struct CompiledList {
  std::vector<LayoutItem> items;
  // One name for the whole list, and "None" for a list in which no item was met.
  std::string numbering;
};

CompiledList list_entries(ListWalk& env, const markup::DomNode& list, const style::ComputedStyle& style) {
  // Expects env.ancestors to end with the list itself, because the items are styled against that
  // chain. `ordinal` advances in unordered lists too, where it supplies the number for items whose
  // list-style-type shows one.
  CompiledList result;
  const bool ordered = list.local_name() == "ol";
  const std::string_view list_default = ordered ? "Ordered" : "Unordered";
  int32_t step = 1, ordinal = 1;
  const auto& children = list.child_nodes();
  if (ordered) {
    const auto& attrs = list.attributes();
    // Only the presence of the attribute counts, not its value.
    const bool reversed = markup::get_attribute(attrs, "reversed").has_value();
    if (reversed) step = -1;
    std::optional<int32_t> start;
    // A start that does not parse is treated as if it were absent.
    if (auto s = markup::get_attribute(attrs, "start")) start = parse_list_integer(*s);
    if (start) {
      ordinal = *start;
    } else if (reversed) {
      // A reversed list without a usable start counts down from its number of li children, so
      // three items give 3, 2, 1. The count looks at tags only, and the clamp makes a list without
      // li children begin at 1.
      int64_t count = 0;
      for (const auto& ch : children)
        if (ch->is_element() && ch->local_name() == "li") ++count;
      ordinal = static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
    }
  }
  bool nested = false;
  // An li anywhere up the chain makes this a nested list. That matters only for the first item,
  // whose line box then gets the `round` flag.
  for (const auto& a : env.ancestors)
    if (css::ascii_eq_ignore_case(a.tag, "li")) nested = true;
  // The numbering name shared by the items so far. The first item sets it, and an item that
  // differs turns it into the list's default name: Disc, Disc, Circle in a ul ends as "Unordered".
  std::optional<std::string> common;
  size_t index = 0;

  // An inline element beside text straight in the list: the text keeps its
  // collapsible space on that side.
  auto inline_sibling = [&](size_t at) {
    // `at` may be one past the last child, which counts as no sibling. An li is left out whatever
    // its display, so text next to one is trimmed on that side.
    if (at >= children.size() || !children[at]->is_element() || children[at]->local_name() == "li") return false;
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info = walk::element_record(env.ctx, *children[at], scratch);
    return walk::is_inline_level(
        walk::element_style(&env.ctx, env.styles, *children[at], info, style, env.ancestors)->display);
  };
  // The next element child after `at` is an inline-level list item.
  auto inline_item_follows = [&](size_t at) {
    // White space text and comments are passed over, while visible text or an element other than
    // li ends the search with false.
    for (size_t k = at + 1; k < children.size(); ++k) {
      const markup::DomNode& next = *children[k];
      if (next.is_text() && !trim(next.text()).empty()) return false;
      if (!next.is_element()) continue;
      if (next.local_name() != "li") return false;
      std::optional<css::ElementInfo> scratch;
      const css::ElementInfo& info = walk::element_record(env.ctx, next, scratch);
      return walk::is_inline_level(walk::element_style(&env.ctx, env.styles, next, info, style, env.ancestors)->display);
    }
    return false;
  };
  bool inline_item_before = false;  // the last output is an inline-level list item
  for (size_t at = 0; at < children.size(); ++at) {
    const markup::DomNode& child = *children[at];
    if (!child.is_element()) {
      // Text straight in the list flows in it, as browsers lay it out.
      if (child.is_text() && !trim(child.text()).empty()) {
        // The test for zero comes first because at - 1 would wrap around for the first child. In
        // "a <b>b</b>" the text keeps its trailing space, since an inline element follows it.
        const bool trim_start = at == 0 || !inline_sibling(at - 1);
        walk::append_text_node_items(child.text(), style, env.options, trim_start, !inline_sibling(at + 1), true,
                                     result.items);
        inline_item_before = false;
      } else if (child.is_text() && !child.text().empty() && inline_item_before && inline_item_follows(at)) {
        // White space between two inline-level items: one collapsible space.
        result.items.push_back(make_collapsible_space_item(style, env.options.fonts));
        // Clearing the flag limits the gap to one space, even when a comment splits the white
        // space into two text nodes.
        inline_item_before = false;
      }
      continue;
    }
    // Cleared for every element child, whatever its display; only the two item paths below set it
    // again, once they have produced output.
    inline_item_before = false;
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info = walk::element_record(env.ctx, child, scratch);
    // `item_style` holds the record that `cs` refers to, so it has to stay in scope for the whole
    // pass.
    const walk::SharedComputedStyle item_style =
        walk::element_style(&env.ctx, env.styles, child, info, style, env.ancestors);
    const style::ComputedStyle& cs = *item_style;
    // Leaves `ordinal` and `index` as they are, so the next shown item takes the number this one
    // would have had.
    if (cs.display == DisplayValue::None) continue;
    const bool is_li = child.local_name() == "li";
    // An li is handled as an item whatever its display, and another element only if its display
    // makes it a list item.
    if (!is_li && cs.display != DisplayValue::ListItem && cs.display != DisplayValue::InlineListItem) {
      // Any other child is laid out in the list's flow, without a marker.
      compile_child_node(child, env.styles, style, env.ancestors, env.ctx, env.options, result.items);
      continue;
    }
    if (is_li && cs.display == DisplayValue::Contents) {
      // The item has no box of its own, so its children go straight into the list's output,
      // without a marker and without a step of the ordinal.
      env.compile_child_nodes(child, info, cs, result.items);
      continue;
    }

    if (cs.display == DisplayValue::Inline) {
      // An inline item flows in the list's lines as any inline element
      // does, without a marker; it still takes its place in the numbering.
      if (ordered)
        if (auto v = markup::get_attribute(child.attributes(), "value"))
          if (auto parsed = parse_list_integer(*v)) ordinal = *parsed;
      if (!names_list_item(cs.content->counter_increment)) walk::increment_counter(env.ctx, "list-item", 1);
      // An inline item has no marker and so counts as "None"; mixed with marked items it turns the
      // common name into the list's default.
      if (!common)
        common = "None";
      else if (*common != "None")
        common = std::string(list_default);
      // The sum is taken in 64 bits so that it cannot overflow, then held in range: after
      // 2147483647 the ordinal stays there.
      ordinal = static_cast<int32_t>(std::clamp<int64_t>(int64_t(ordinal) + step, INT32_MIN, INT32_MAX));
      const size_t first = result.items.size();
      compile_child_node(child, env.styles, style, env.ancestors, env.ctx, env.options, result.items);
      // An item that produced nothing must not cause a space to be added after it.
      inline_item_before = result.items.size() > first;
      ++index;
      continue;
    }

    // 1-3: ordinal, counters and the item number.
    if (ordered) {
      // A value renumbers this item and the ones after it: value="10" on the second item of a
      // plain ol gives 1, 10, 11. One that does not parse is ignored.
      if (auto v = markup::get_attribute(child.attributes(), "value"))
        if (auto parsed = parse_list_integer(*v)) ordinal = *parsed;
    }
    // The context points at the item while its counters, generated content, marker and body are
    // made, and goes back to the saved element once the item's counter scope is closed.
    const markup::DomNode* saved = env.ctx.current_element;
    env.ctx.current_element = &child;
    env.update_counters(cs, &list);
    const bool named = names_list_item(cs.content->counter_increment);
    if (!named) walk::increment_counter(env.ctx, "list-item", 1);
    // Three sources for the item's number. If the style steps list-item itself, the counter
    // decides, with 0 when there is none. Otherwise the ordinal does, and in an ordered list it is
    // also written to the list-item scope held by the list's parent, before the generated content
    // below is compiled, so that counter text there can agree with the marker.
    int32_t m = ordinal;
    if (named) {
      m = env.ctx.counter_value("list-item").value_or(0);
    } else if (ordered) {
      env.push_counter_scope("list-item", ordinal, list.parent().get());
    }
    // The lower bound of 1 keeps a negative number from becoming a huge one in the unsigned cast.
    const uint64_t n = static_cast<uint64_t>(std::max(m, 1));

    // 4: generated content.
    std::vector<LayoutItem> before = env.pseudo(info, cs, 1), after = env.pseudo(info, cs, 2);

    // 5-7: the marker and the item's numbering value.
    const bool inline_level = walk::is_inline_level(cs.display);
    const bool inside = cs.list_style_position == css::ListStylePosition::Inside;
    Marker marker;
    std::optional<style::ComputedStyle> marker_own;
    std::string_view numbering = "None";
    bool marker_is_text = false;
    // Inline-level items skip this whole block: they get no marker, and their numbering stays
    // "None".
    if (!inline_level) {
      MarkerPseudo mp = compute_marker_pseudo(env.styles, info, cs, env.ancestors, env.ctx);
      marker_own = std::move(mp.style);
      const style::ComputedStyle& ms = marker_own ? *marker_own : cs;
      // Text from a ::marker content rule wins over the list-style image and type, which are then
      // not consulted.
      if (mp.state == MarkerPseudo::State::Text) {
        marker.text = std::move(mp.text);
        marker_is_text = true;
        numbering = list_default;
      } else if (mp.state == MarkerPseudo::State::Empty) {
        // The ::marker rule gave content without text, so the item has no marker at all and does
        // not fall back to its list style.
        numbering = "None";
      } else if ((marker.image = build_image_marker(ms, env.options.assets, env.options.svg_raster_fallback))) {
        numbering = list_default;
      } else {
        // The text is made even when a bullet or CJK marker follows, because it is what remains if
        // neither can be built. The text follows the item's own list style, while the drawn
        // markers use the ::marker style.
        marker.text = format_counter(cs, ordered, n);
        // Drawn markers are built only for the outside position; an inside marker stays text, so
        // that it can flow in the first line.
        if (!inside) {
          marker.bullet = build_bullet_marker(ms, ordered);
          if (!marker.bullet) marker.cjk = build_cjk_decimal_marker(ms, n);
        }
        // True only if the text is what will be shown, which is the condition for merging it with
        // the item's content below.
        marker_is_text = marker.text.has_value() && !marker.bullet && !marker.cjk;
        if (marker.text || marker.bullet) numbering = list_numbering_of(cs.list_style_type, ordered);
      }
    }
    if (!common)
      common = std::string(numbering);
    else if (*common != numbering)
      common = std::string(list_default);

    // 8: the next ordinal, saturating.
    ordinal = static_cast<int32_t>(std::clamp<int64_t>(int64_t(ordinal) + step, INT32_MIN, INT32_MAX));

    // 9-11: body and item flowable.
    const style::ComputedStyle& ms = marker_own ? *marker_own : cs;
    layout::FlowableBox item_flowable;
    // The subtree is styled against a chain ending with the item, while here the chain ends with
    // the list, hence the push and pop.
    auto renderable = [&] {
      env.ancestors.push_back(info);
      const bool plain = subtree_has_renderable_content(env, child, cs, env.ancestors);
      env.ancestors.pop_back();
      return plain;
    };
    // Marker and content become one paragraph, so they wrap together. Generated boxes rule this
    // out because their items would be lost. `renderable` stands last because it styles the whole
    // subtree.
    if (!inline_level && inside && marker_is_text && before.empty() && after.empty() && renderable()) {
      item_flowable = list_paragraph(cs, single_paragraph_text(*marker.text, child, cs), "LBody",
                                     list_break_hints(cs), env.options);
    } else {
      // Generated content surrounds the children, so the items are joined in the order before,
      // children, after, and only then grouped into runs.
      std::vector<LayoutItem> body_items = std::move(before);
      env.compile_child_nodes(child, info, cs, body_items);
      for (auto& a : after) body_items.push_back(std::move(a));
      InlineRunSettings run;  // the item's orphans and widows for splits between lines
      run.orphans = cs.orphans;
      run.widows = cs.widows;
      std::vector<layout::FlowableBox> kids = group_inline_runs(std::move(body_items), run);
      if (!kids.empty()) {
        const style::TextStyle ts = style::build_text_style(cs);
        auto body = std::make_unique<layout::ContainerFlowable>(std::move(kids), ts.font_size, ts.root_font_size);
        body->positioned_or_transformed =
            cs.position != css::PositionKind::Static || !cs.paint->transform_list.empty();
        body->visible = cs.visibility == css::Visibility::Visible;
        body->fragmentation = list_break_hints(cs);
        body->structure_role = walk::role_text("LBody");  // one shared text for every item
        // The last argument is false because this function builds bullets for the outside position
        // only.
        item_flowable = assemble(env, std::move(marker), std::move(body), cs, ms, inside, false);
      }
    }
    // The item's counter scope stays open until its content has been compiled against it.
    walk::close_counter_scope(env.ctx, &child);
    env.ctx.current_element = saved;

    if (item_flowable) {
      // Set for the first item of a nested list and for an item whose marker font is larger than
      // its text.
      const bool round =
          (index == 0 && nested) || style::build_text_style(ms).font_size > style::build_text_style(cs).font_size;
      // Tagged for reading order like every element's items.
      std::vector<LayoutItem> entry;
      emit_item(env, line_box_item(std::move(item_flowable), round, contains_list_child(child), cs), cs, inline_level,
                entry);
      walk::tag_items_reading_layout(entry);
      for (auto& i : entry) result.items.push_back(std::move(i));
      inline_item_before = inline_level && !entry.empty();
    }
    // Counts items whether or not they produced output, so only the first item can see index 0.
    ++index;
  }
  result.numbering = common.value_or("None");
  return result;
}

}  // namespace

layout::BreakHints list_break_hints(const style::ComputedStyle& style) {
  // Works on a copy: the page name is cleared, so neither an item nor its marker carries one, and
  // the other hints are kept.
  layout::BreakHints h = fragmentation_of(style);
  h.page_name.reset();
  return h;
}

std::string_view list_numbering_of(ListStyleType type, bool ordered) {
  // The names are string literals, so the returned view stays valid. Several types share a name:
  // decimal-leading-zero is reported as "Decimal", the two disclosure types as "Unordered". Custom
  // strings, custom counter styles and symbols follow the kind of list, and a type not listed,
  // such as cjk-decimal, gives "Ordered" even in an unordered list.
  const std::string_view list_default = ordered ? "Ordered" : "Unordered";
  switch (type) {
    case ListStyleType::Auto: return ordered ? "Decimal" : "Disc";
    case ListStyleType::None: return "None";
    case ListStyleType::Disc: return "Disc";
    case ListStyleType::Circle: return "Circle";
    case ListStyleType::Square: return "Square";
    case ListStyleType::Decimal:
    case ListStyleType::DecimalLeadingZero: return "Decimal";
    case ListStyleType::LowerRoman: return "LowerRoman";
    case ListStyleType::UpperRoman: return "UpperRoman";
    case ListStyleType::LowerAlpha: return "LowerAlpha";
    case ListStyleType::UpperAlpha: return "UpperAlpha";
    case ListStyleType::DisclosureOpen:
    case ListStyleType::DisclosureClosed: return "Unordered";
    case ListStyleType::CustomString:
    case ListStyleType::CustomCounterStyleName:
    case ListStyleType::AnonymousSymbols: return list_default;
    default: return "Ordered";
  }
}

MarkerPseudo compute_marker_pseudo(const style::StyleContext& styles, const css::ElementInfo& item,
                                   const style::ComputedStyle& item_style, css::AncestorChain ancestors,
                                   CompileContext& ctx) {
  MarkerPseudo out;
  // `ancestors` is the chain above the item, without the item itself. If no marker style cascades,
  // `out` is returned with no style and callers use the item's own.
  std::optional<style::ComputedStyle> s = walk::cascade_pseudo_style(
      styles, item, item_style, ancestors, uint8_t(css::PseudoTarget::Marker), true);
  if (!s) return out;
  if (s->marker_content_from_rule) {
    // The content text is built from the context, so the item's counters have to be up to date
    // before this call. Without a content rule the state is left alone, and callers go on to the
    // list style.
    std::optional<std::string> text = walk::content_text(ctx, *s);
    if (text) {
      out.state = MarkerPseudo::State::Text;
      out.text = apply_text_transform(*text, s->text_transform);
    } else {
      out.state = MarkerPseudo::State::Empty;
    }
  }
  // Moved last, since the text and its transform above still read from it.
  out.style = std::move(s);
  return out;
}

std::optional<layout::FlowableBox> build_image_marker(const style::ComputedStyle& s, const assets::AssetSet* assets,
                                                      bool svg_raster_fallback) {
  // A missing or blank image name gives no marker, and the caller turns to the list-style-type.
  // Once the name is not blank every path below returns a marker, if need be one that just carries
  // the name.
  const auto& list = *s.inherited;
  if (!list.list_style_image) return std::nullopt;
  const std::string_view text = trim(*list.list_style_image);
  if (text.empty()) return std::nullopt;
  const style::TextStyle ts = style::build_text_style(s);
  // Without known pixel dimensions the marker is a square as wide as the font size, at least one
  // point.
  Pt width = std::max(ts.font_size, Pt::from_points(1)), height = width;
  const std::optional<std::pair<uint32_t, uint32_t>> px = assets::resolve_raster_image_asset(assets, text);
  if (px) {
    // One CSS pixel is 0.75 pt, or 750 thousandths, so a 16 by 8 pixel image becomes 12 by 6 pt.
    // The cast comes before the product so that large dimensions do not overflow 32 bits.
    width = Pt::from_milli(int64_t(px->first) * 750);
    height = Pt::from_milli(int64_t(px->second) * 750);
  }
  const layout::BreakHints hints = list_break_hints(s);
  const bool visible = s.visibility == css::Visibility::Visible;
  const uint8_t blend = static_cast<uint8_t>(s.mix_blend_mode);
  // A paint value that is neither none nor a plain image is drawn directly at the size found above
  // and does not reach the asset lookups below.
  if (list.list_style_image_paint && !std::holds_alternative<css::image::None>(*list.list_style_image_paint) &&
      !std::holds_alternative<css::image::Image>(*list.list_style_image_paint)) {
    auto g = std::make_unique<layout::BackgroundPaintFlowable>();
    g->hints = hints;
    g->image = *list.list_style_image_paint;
    g->width = width;
    g->height = height;
    g->role = shared_role("Lbl");
    g->visible = visible;
    g->blend_mode = blend;
    return g;
  }
  // Shared by the rasterised SVG and the ordinary image; `source` is either a data URI or the
  // plain name.
  auto image_box = [&](std::string source) {
    auto img = std::make_unique<layout::ImageFlowable>();
    img->hints = hints;
    img->resource_id = std::move(source);
    img->width = width;
    img->height = height;
    // An intrinsic size is recorded only if it came from a real raster; the square fallback is not
    // passed off as one.
    if (px && width > Pt::ZERO && height > Pt::ZERO) img->intrinsic_size = std::make_pair(width, height);
    img->length_bases = paint::LengthBases{ts.font_size, ts.root_font_size};
    img->role = shared_role("Lbl");
    img->visible = visible;
    img->blend_mode = blend;
    std::optional<canvas::PaintFilterSpec> filter;
    if (s.paint->paint_filter) filter = layout::to_canvas_filter(*s.paint->paint_filter);
    *img = std::move(*img).with_filter(filter);
    return img;
  };
  // SVG text is tried before the data URI so that it can be kept as vector drawing.
  if (const std::optional<std::string> svg_text = assets::resolve_asset_image(assets, text)) {
    const svg::SvgHost host{};
    if (svg_raster_fallback && svg::svg_needs_raster(*svg_text)) {
      // If the conversion to PNG fails, control falls through to the vector form below.
      if (auto png = svg::svg_to_png_data_uri(*svg_text, width, height, host))
        return layout::FlowableBox(image_box(std::move(*png)));
    }
    auto box = std::make_unique<layout::SvgFlowable>();
    box->hints = hints;
    box->source = std::make_shared<const std::string>(*svg_text);
    box->width = std::max(width, Pt::ZERO);
    box->height = std::max(height, Pt::ZERO);
    // Compiled at the clamped size of the box, so width and height must be set before this.
    box->image = svg::compile_svg_image(*svg_text, box->width, box->height, host, false);
    box->length_bases = paint::LengthBases{ts.font_size, ts.root_font_size};
    box->visible = visible;
    box->blend_mode = blend;
    box->role = shared_role("Lbl");
    return layout::FlowableBox(std::move(box));
  }
  // A name the asset set cannot resolve is used as the resource id itself.
  std::optional<std::string> source = assets::resolve_asset_data_uri(assets, text);
  return layout::FlowableBox(image_box(source ? std::move(*source) : std::string(text)));
}

std::optional<std::pair<layout::FlowableBox, Pt>> build_bullet_marker(const style::ComputedStyle& s, bool ordered) {
  const style::TextStyle ts = style::build_text_style(s);
  // Types without a drawn bullet give nothing here, and the callers fall back to the marker text.
  // The outside gap is returned beside the flowable because it belongs to the list item that joins
  // the two.
  const std::optional<BulletMarker> m = bullet_marker_metrics(s.list_style_type, ordered, ts.font_size, ts.line_height);
  if (!m) return std::nullopt;
  auto b = std::make_unique<layout::ListBulletFlowable>();
  b->hints = list_break_hints(s);
  b->size = m->size;
  b->height = m->box_height;
  b->stroke_width = m->stroke_width;
  b->role = shared_role("Lbl");
  b->color = color_of(s);
  b->visible = s.visibility == css::Visibility::Visible;
  b->shape = m->kind;
  return std::make_pair(layout::FlowableBox(std::move(b)), m->outside_gap);
}

std::optional<layout::FlowableBox> build_cjk_decimal_marker(const style::ComputedStyle& s, uint64_t n) {
  // Only the numerals 1 to 3 are drawn by this flowable; from 4 on the callers use the counter
  // text.
  if (s.list_style_type != ListStyleType::CjkDecimal || n < 1 || n > 3) return std::nullopt;
  const style::TextStyle ts = style::build_text_style(s);
  auto c = std::make_unique<layout::CjkDecimalMarkerFlowable>();
  c->hints = list_break_hints(s);
  c->numeral = n;
  c->size = ts.font_size;
  // The box is never lower than the numeral, even with a line height smaller than the font size.
  c->height = std::max(ts.font_size, ts.line_height);
  c->role = shared_role("Lbl");
  c->color = color_of(s);
  c->visible = s.visibility == css::Visibility::Visible;
  return layout::FlowableBox(std::move(c));
}

layout::FlowableBox list_paragraph(const style::ComputedStyle& p, std::string text, std::string_view role,
                                   const layout::BreakHints& hints, const StoryOptions& options,
                                   bool normal_line_height) {
  // Builds both the separate marker texts, with the role Lbl, and the paragraphs that merge marker
  // and content, with the role LBody.
  layout::ParagraphSettings settings{.style = style::build_text_style(p)};
  // In CSS text-overflow has no effect while overflow is visible. This must come before the glyph
  // report, which asks whether an ellipsis can appear.
  if (p.overflow_x == css::Overflow::Visible) settings.style.text_overflow = css::TextOverflow::Clip;
  if (normal_line_height) settings.style.normal_line_height = true;
  // Has to run before `text` is moved into the paragraph.
  if (options.fonts && options.glyph_report) {
    const style::TextStyle& ts = settings.style;
    std::vector<std::string> fallbacks;
    for (const auto& f : ts.fallback_families)
      if (f) fallbacks.push_back(*f);
    const std::string primary = ts.font_name ? *ts.font_name : std::string();
    options.fonts->glyph_report(primary, fallbacks, text, *options.glyph_report);
    // The ellipsis can be drawn without being part of the text, so it is reported separately.
    if (ts.text_overflow_ellipsis()) options.fonts->glyph_report(primary, fallbacks, "\u2026", *options.glyph_report);
  }
  settings.fonts = options.fonts;
  settings.fragmentation = hints;
  const uint8_t ws = p.white_space;
  // Keeping spaces and not wrapping are separate settings: pre has both, pre-wrap keeps spaces but
  // wraps, and nowrap collapses them but stays on one line.
  settings.preserve_spaces = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::PreWrap) ||
                             ws == uint8_t(WhiteSpace::BreakSpaces) || ws == uint8_t(WhiteSpace::PreserveSpaces);
  settings.no_wrap = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::NoWrap) || p.text_wrap_mode == 1;
  auto para = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text)));
  walk::share_paragraph_style(*para, options.shared_texts.get());
  para->break_spaces = ws == uint8_t(WhiteSpace::BreakSpaces);
  // Alignment codes: 0 start, 1 end, 2 match-parent, 3 left, 4 center,
  // 5 right, 6 justify, 7 justify-all; text-align-last 0 auto, 1 start,
  // 2 end, 3 left, 4 center, 5 right, 6 justify.
  const bool rtl = p.direction == 1;
  // In the paragraph's own codes 0 is left, 1 center, 2 right and 3 justify. Start and end swap in
  // right-to-left text, so text-align start gives 2 there, while explicit left and right do not
  // change.
  const uint8_t start = rtl ? 2 : 0, end = rtl ? 0 : 2;
  switch (p.text_align) {
    case 1: para->align = end; break;
    case 3: para->align = 0; break;
    case 4: para->align = 1; break;
    case 5: para->align = 2; break;
    case 6:
    case 7: para->align = 3; break;
    // Covers start and also match-parent, which is handled like start.
    default: para->align = start; break;
  }
  switch (p.text_align_last) {
    case 1: para->align_last = start; break;
    case 2: para->align_last = end; break;
    case 3: para->align_last = 0; break;
    case 4: para->align_last = 1; break;
    case 5: para->align_last = 2; break;
    case 6: para->align_last = 3; break;
    // With auto, justified text sets its last line at the start edge and justify-all justifies it
    // too; the other alignments store 255, which is none of the alignment codes.
    default: para->align_last = p.text_align == 6 ? start : p.text_align == 7 ? 3 : 255; break;
  }
  // Tells whether the line height falls between whole CSS pixels: 18 pt is 18000, exactly 24
  // pixels, while 13 pt is 13000 and leaves a remainder of 250.
  para->fractional_px_line_height =
      settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
  para->role = shared_role(role);
  return para;
}

std::vector<LayoutItem> compile_list_item(ElementCompile& e, const style::StyleContext& styles, Ancestors& ancestors,
                                          CompileContext& ctx, const StoryOptions& options) {
  // `ancestors` ends with the item itself; its marker is styled against the
  // chain above it.
  ListWalk env{styles, ancestors, ctx, options};
  const markup::DomNode& el = e.node;
  const css::ElementInfo& info = e.info();  // used before the children compile
  const style::ComputedStyle& style = e.style;
  const bool inside = style.list_style_position == css::ListStylePosition::Inside;
  // An empty chain is tested first because its size minus one would wrap around.
  const css::AncestorChain above(ancestors.data(), ancestors.empty() ? 0 : ancestors.size() - 1);
  MarkerPseudo mp = compute_marker_pseudo(styles, info, style, above, ctx);
  const style::ComputedStyle& ms = mp.style ? *mp.style : style;
  auto renderable = [&] {
    // Generated items are kept in `e` and are joined only on the general path, so an item that has
    // them cannot become a single paragraph.
    return !e.has_generated_content && subtree_has_renderable_content(env, el, style, ancestors);
  };

  Marker marker;
  layout::FlowableBox single;
  bool bullet_inside = false;
  // With the state Empty neither branch runs, and the item is laid out without a marker.
  if (mp.state == MarkerPseudo::State::Text) {
    if (inside && renderable())
      single = list_paragraph(style, single_paragraph_text(mp.text, el, style), "LBody", list_break_hints(style),
                              options);
    else
      marker.text = std::move(mp.text);
  } else if (mp.state == MarkerPseudo::State::NoContent) {
    // There is no list at hand to supply an ordinal, so the list-item counter gives the number; a
    // missing counter or one below 1 counts as 1.
    const uint64_t n = static_cast<uint64_t>(std::max(env.ctx.counter_value("list-item").value_or(0), 1));
    if ((marker.image = build_image_marker(ms, options.assets, options.svg_raster_fallback))) {
    } else {
      // Passing false treats the item as one of an unordered list, so an automatic list style
      // gives a disc.
      std::optional<std::string> text = format_counter(style, false, n);
      auto bullet = build_bullet_marker(ms, false);
      if (inside) {
        if ((text || bullet) && renderable()) {
          // A bullet is drawn as its own flowable, so it adds nothing to the text; a text marker
          // is put at the head of the paragraph instead and leaves `marker` empty.
          const std::string leading = bullet ? std::string() : text.value_or(std::string());
          single = list_paragraph(style, single_paragraph_text(leading, el, style), "LBody",
                                  list_break_hints(style), options);
          if (bullet) {
            marker.bullet = std::move(bullet);
            bullet_inside = true;
          }
        } else if (bullet) {
          // The content is not plain, so the body is compiled separately, but the bullet is still
          // spaced as an inside one by assemble.
          marker.bullet = std::move(bullet);
          bullet_inside = true;
        } else {
          marker.text = std::move(text);
        }
      } else if (bullet) {
        marker.bullet = std::move(bullet);
      } else if (auto cjk = build_cjk_decimal_marker(ms, n)) {
        marker.cjk = std::move(cjk);
      } else {
        marker.text = std::move(text);
      }
    }
  }

  layout::FlowableBox body;
  if (single) {
    body = std::move(single);
  } else {
    std::vector<LayoutItem> children = compile_element_children(el, styles, style, ancestors, ctx, options);
    // Takes the items out of `e`, so they can be used only once; the single paragraph path leaves
    // them alone.
    std::vector<LayoutItem> items =
        walk::concat_items(std::move(e.before_items), std::move(children), std::move(e.after_items));
    if (!items.empty()) body = make_figure_wrapper(std::move(items), style, "LBody", {});
    // An item without content still needs a body for its marker to stand beside, and assemble
    // relies on one being set.
    if (!body) body = std::make_unique<layout::Spacer>();
  }
  // The condition is evaluated before either branch moves from `marker`. With `bullet_inside` set,
  // assemble works out the gap from the font size and does not use the outside gap.
  layout::FlowableBox item =
      (marker.bullet && bullet_inside && !marker.text)
          ? assemble(env, std::move(marker), std::move(body), style, ms, true, true)
          : assemble(env, std::move(marker), std::move(body), style, ms, inside, false);
  // The item's place in a list is not known here, so only the font sizes decide, and no pixel
  // height wrapper is asked for.
  const bool round = style::build_text_style(ms).font_size > style::build_text_style(style).font_size;
  std::vector<LayoutItem> out;
  emit_item(env, line_box_item(std::move(item), round, false, style), style,
            style.display == DisplayValue::InlineListItem, out);
  return out;
}

namespace walk {

std::pair<std::vector<LayoutItem>, std::string> compile_list(ElementCompile& e, const style::StyleContext& styles,
                                                             Ancestors& ancestors, CompileContext& ctx,
                                                             const StoryOptions& options) {
  // `ancestors` must already end with the list element, as list_entries styles the items against
  // it.
  ListWalk env{styles, ancestors, ctx, options};
  CompiledList list = list_entries(env, e.node, e.style);
  return {std::move(list.items), std::move(list.numbering)};
}

}  // namespace walk

}  // namespace miraloten::html
