/*
 * Compiles HTML into a flat sequence of flowables. The parsed tree is walked in document order;
 * each element computes its style from its parent's, collects the items of its content, and either
 * hands inline items up or groups them into blocks. Counters, quote depth and the ancestor chain
 * are live state shared by the whole walk, so an element's own updates, its ::before, its children
 * and its ::after must run in that order. Texts of elements with ids are gathered before the walk
 * starts. The canvas background is found separately, from the html and body styles alone.
 */
#include "html/story.h"

#include <chrono>
#include <cmath>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "diag/debug_log.h"
#include "html/text_prep.h"
#include "html/table_frame.h"
#include "layout/container.h"
#include "layout/inline_context.h"
#include "layout/paragraph.h"
#include "layout/simple_flowables.h"
#include "markup/html_parser.h"
#include "style/compute.h"
#include "style/rendered_text.h"
#include "style/text_style.h"

namespace miraloten::html {

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool is_space_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Text content split at white-space runs and joined with single spaces.
std::string normalised_text_content(const markup::DomNode& node) {
  std::string raw;
  std::vector<const markup::DomNode*> stack{&node};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      raw += n->text();
      continue;
    }
    const auto children = markup::DomNode::children(*n);
    // Children are pushed last to first, so the first is popped next and the text comes out in
    // document order. The explicit stack also keeps very deep trees off the call stack.
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return collapse_white_space(raw, 0, true);
}

// Depth-first search in document order that tests the root too; null when nothing matches.
const markup::DomNode* find_first_element(const markup::DomNode& root, std::string_view name) {
  std::vector<const markup::DomNode*> stack{&root};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == name) return n;
    const auto children = markup::DomNode::children(*n);
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return nullptr;
}

// A display value not listed here takes the block path in compile_element.
bool is_inline_display(css::DisplayValue d) {
  return d == css::DisplayValue::Inline || d == css::DisplayValue::InlineBlock ||
         d == css::DisplayValue::InlineTable || d == css::DisplayValue::InlineListItem;
}

InlineAlign resolve_vertical_align(const style::ComputedStyle& style, Pt font_size) {
  const auto& va = style.vertical_align;
  if (!va.keyword) return {};  // lengths move the baseline in the inline formatting context
  using K = css::VerticalAlignKeyword;
  switch (*va.keyword) {
    // Kind 1 carries a shift, positive for sub and negated for super: 3.141 pt and -4.746 pt at a
    // font size of 12 pt. Kinds 2 to 6 are passed on without one.
    case K::Sub: return {1, vertical_align_shift(font_size, 5)};
    case K::Super: return {1, Pt::sub(Pt::ZERO, vertical_align_shift(font_size, 3))};
    case K::Top: return {2, Pt::ZERO};
    case K::TextTop: return {3, Pt::ZERO};
    case K::Middle: return {4, Pt::ZERO};
    case K::TextBottom: return {5, Pt::ZERO};
    case K::Bottom: return {6, Pt::ZERO};
    // Kind 0 makes compile_element keep the alignment inherited from the parent.
    default: return {};
  }
}

layout::InlineVerticalAlign to_layout_align(InlineAlign a) {
  layout::InlineVerticalAlign out;
  // The numbers set in resolve_vertical_align must agree with the layout enum, since they are cast
  // directly; a kind above 6 becomes 0.
  out.kind = static_cast<layout::InlineAlignKind>(a.kind <= 6 ? a.kind : 0);
  out.shift = a.shift;
  return out;
}

constexpr size_t kNotInList = SIZE_MAX;

// State of one walk. The styles, options and context are borrowed and must outlive it. Entering an
// element pushes onto ancestors and sets the context's current element, and leaving undoes both,
// so code between the two must not return early.
struct Walker {
  const style::StyleContext& styles;
  std::shared_ptr<const font::FontRegistry> fonts;
  const StoryOptions& options;
  CompileContext& ctx;
  // Looked up by node address, so the document has to stay alive and unchanged during the walk.
  css::ElementInfoTree tree;
  // Outermost first. While an element's content is compiled, the last entry is the element itself.
  std::vector<css::ElementInfo> ancestors;
  size_t scoped_entries = 0;  // reset entries still open
  // Whether any rule names ::before / ::after: without one no pseudo style
  // is looked up.
  bool has_before = false, has_after = false;

  // Must run before the walk: with both flags still false, compile_pseudo adds nothing.
  void scan_pseudo_rules() {
    // Important rules are scanned as well, because a pseudo-element may be named by one of those
    // alone.
    for (const auto* list : {&styles.normal_rules(), &styles.important_rules()}) {
      for (const style::StyleRule& rule : *list) {
        for (const css::CompoundSelector& c : rule.selector.compounds) {
          const uint8_t kind = style::first_content_kind(c);
          if (kind == 255) continue;
          has_before = has_before || kind == uint8_t(css::PseudoTarget::Before);
          has_after = has_after || kind == uint8_t(css::PseudoTarget::After);
          break;
        }
      }
    }
  }
  std::shared_ptr<const std::string> role_span = std::make_shared<const std::string>("Span");
  std::shared_ptr<const std::string> role_p = std::make_shared<const std::string>("P");
  std::shared_ptr<const std::string> role_li = std::make_shared<const std::string>("LI");

  // Returns a copy, so the caller can fill in fields and move it away without changing the tree.
  // An element the tree does not hold gets an info built on the spot.
  css::ElementInfo info_of(const markup::DomNode& el) const {
    const std::optional<size_t> at = tree.find(&el);
    return at ? tree.nodes[*at].element : css::build_element_info(el, false);
  }

  // Takes the text as it is; collapsing white space and changing case are up to the caller and
  // must be done before.
  layout::FlowableBox make_paragraph(const style::ComputedStyle& style, std::string text,
                                     const std::shared_ptr<const std::string>& role) const {
    layout::ParagraphSettings settings;
    settings.style = style::build_text_style(style);
    settings.fonts = fonts;
    settings.preserve_spaces = white_space_preserves_spaces(style.white_space);
    settings.no_wrap = style.white_space == uint8_t(WhiteSpace::Pre) ||
                       style.white_space == uint8_t(WhiteSpace::NoWrap);
    auto p = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text)));
    p->role = role;
    return p;
  }

  // One text node as inline items: a collapsible space before and after
  // when the text has them, the body as one paragraph.
  void compile_text(std::string_view raw, const style::ComputedStyle& style, InlineAlign align,
                    std::vector<LayoutItem>& out) {
    if (options.log) {
      const std::pair<std::string_view, uint64_t> c[] = {{"count", 1}};
      options.log->write_counts("story.text_nodes", options.document_id, c);
    }
    // Spaces at the edges are kept here because they turn into items of their own below.
    const std::string text = collapse_white_space(raw, style.white_space, false);
    // Where spaces are preserved they belong to the paragraph, so no separate space items are
    // made.
    if (white_space_preserves_spaces(style.white_space)) {
      if (!text.empty())
        out.push_back(LayoutItem::inline_item(
            make_paragraph(style, apply_text_transform(text, style.text_transform), role_span), align));
      return;
    }
    const size_t b = text.find_first_not_of(' ');
    const bool leading = !text.empty() && text.front() == ' ';
    const bool trailing = !text.empty() && text.back() == ' ';
    std::string body;
    if (b != std::string::npos) body = text.substr(b, text.find_last_not_of(' ') - b + 1);
    auto space = [&] {
      auto s = std::make_unique<layout::CollapsibleSpaceFlowable>();
      const style::TextStyle ts = style::build_text_style(style);
      // A quarter of the font size wide with the baseline at four fifths of it: 3 pt and 9.6 pt
      // for a 12 pt font.
      s->width = Pt::from_milli(ts.font_size.to_milli() / 4);
      s->height = ts.line_height;
      s->line_height_value = ts.line_height;
      s->baseline = Pt::from_milli(ts.font_size.to_milli() * 4 / 5);
      s->first_line_ascent_value = s->baseline;
      out.push_back(LayoutItem::inline_item(std::move(s), align));
    };
    // " a b " gives a space, "a b" and a space, while text of white space alone gives a single
    // space, since the trailing one is added only after a body.
    if (leading || (body.empty() && trailing)) space();
    if (!body.empty()) {
      out.push_back(LayoutItem::inline_item(
          make_paragraph(style, apply_text_transform(body, style.text_transform), role_span), align));
      if (trailing) space();
    }
  }

  // Counter updates of one style: resets open a counter in the scope of
  // the element's parent, increments and sets change the innermost one.
  void apply_counters(const style::ComputedStyle& style, const markup::DomNode* scope) {
    const style::ContentGroup& c = *style.content;
    // Resets come first so that a set or increment in the same style acts on the new counter. Each
    // reset stacks on the earlier ones of its name, whose value shows again once the inner one is
    // closed.
    for (const auto& r : c.counter_reset) {
      ctx.counters[r.name].push_back({scope, static_cast<int32_t>(r.value)});
      ++scoped_entries;
    }
    // A counter used before any reset lives for the rest of the document.
    for (const auto& s : c.counter_set) {
      auto& stack = ctx.counters[s.name];
      // The null scope equals no scope passed to close_counter_scope, so this entry is not popped
      // with an element.
      if (stack.empty()) stack.push_back({nullptr, 0});
      stack.back().value = static_cast<int32_t>(s.value);
    }
    for (const auto& i : c.counter_increment) {
      auto& stack = ctx.counters[i.name];
      if (stack.empty()) stack.push_back({nullptr, 0});
      // Added in 64 bits and clamped, so a counter at the 32-bit maximum stays there and does not
      // overflow.
      const int64_t v = int64_t(stack.back().value) + i.value;
      stack.back().value = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
  }

  // Counters opened by the children of `scope` end with it.
  void close_counter_scope(const markup::DomNode* scope) {
    // With no reset open anywhere, the sweep over all counters is skipped.
    if (scoped_entries == 0) return;
    for (auto it = ctx.counters.begin(); it != ctx.counters.end();) {
      auto& stack = it->second;
      // Looking at the top of the stack is enough: deeper elements have closed their own entries
      // before their ancestor gets here.
      while (!stack.empty() && stack.back().scope == scope) {
        stack.pop_back();
        // The initial footnote entry was never counted, so the test keeps the count from wrapping
        // below zero.
        if (scoped_entries) --scoped_entries;
      }
      // An emptied counter is removed and reads as absent afterwards; the footnote entry keeps its
      // place even when its stack is empty.
      if (stack.empty() && it->first != "footnote")
        it = ctx.counters.erase(it);
      else
        ++it;
    }
  }

  // The text of a ::before or ::after style's content, counters evaluated
  // against the live context.
  std::optional<std::string> content_text(const style::ComputedStyle& pseudo) {
    const style::ContentGroup& c = *pseudo.content;
    // Structured items take precedence over the plain text. With neither there is no result, which
    // is different from an empty string.
    if (c.content_items) {
      std::string out;
      for (const css::ContentItem& item : *c.content_items) {
        switch (item.kind) {
          case css::ContentItemKind::LiteralText: out += item.text; break;
          case css::ContentItemKind::Counter: {
            // A counter that was never opened prints as 0.
            const std::optional<int32_t> v = ctx.counter_value(item.counter);
            out += std::to_string(v.value_or(0));
            break;
          }
          case css::ContentItemKind::Counters: {
            const auto it = ctx.counters.find(item.counter);
            if (it == ctx.counters.end() || it->second.empty()) {
              out += "0";
            } else {
              // Values run from the outermost scope inwards: nested counters at 2, 1 and 3 with
              // the separator "." give "2.1.3".
              for (size_t k = 0; k < it->second.size(); ++k) {
                if (k) out += item.separator;
                out += std::to_string(it->second[k].value);
              }
            }
            break;
          }
          case css::ContentItemKind::Attr:
            // This is the element owning the pseudo-element, because compile_element restores the
            // previous one only after ::after. A missing attribute adds nothing.
            if (ctx.current_element) {
              if (auto v = markup::get_attribute(ctx.current_element->attributes(), item.attribute)) out += *v;
            }
            break;
          case css::ContentItemKind::OpenQuote:
            // The depth rises before the mark is chosen: the first quote is at depth 1 and double,
            // one nested in it is at depth 2 and single.
            if (ctx.quote_depth < UINT64_MAX) ++ctx.quote_depth;
            out += ctx.quote_depth % 2 ? "\u201C" : "\u2018";
            break;
          case css::ContentItemKind::CloseQuote:
            // The mark is chosen before the depth falls, so it pairs with its opening one. At
            // depth 0 a single mark is written and the depth stays 0.
            out += ctx.quote_depth % 2 ? "\u201D" : "\u2019";
            if (ctx.quote_depth > 0) --ctx.quote_depth;
            break;
          case css::ContentItemKind::NoOpenQuote:
            // Writes no mark, but still changes which marks later quotes get.
            if (ctx.quote_depth < UINT64_MAX) ++ctx.quote_depth;
            break;
          case css::ContentItemKind::NoCloseQuote:
            if (ctx.quote_depth > 0) --ctx.quote_depth;
            break;
          default: break;
        }
      }
      return out;
    }
    if (c.content_text) return *c.content_text;
    return std::nullopt;
  }

  // ::before (kind 1) or ::after (kind 2) of an element, on the live
  // context so that their counter changes carry on to later elements.
  void compile_pseudo(const markup::DomNode& el, const css::ElementInfo& info, const style::ComputedStyle& style,
                      uint8_t kind, std::vector<LayoutItem>& out) {
    if (!(kind == 1 ? has_before : has_after)) return;
    std::optional<style::ComputedStyle> pseudo =
        style::compute_element_style_lite(styles, info, style, ancestors, kind, false);
    if (!pseudo || pseudo->display == css::DisplayValue::None) return;
    const style::ContentGroup& c = *pseudo->content;
    // A pseudo-element without content is not generated, so this return comes before its counter
    // updates are applied.
    if (!c.content_items && !c.content_text) return;
    // Applied before the content is read, so a ::before that increments a counter shows the new
    // value. The scope is the element itself: a reset here stays visible to its children and ends
    // with it.
    apply_counters(*pseudo, &el);
    const std::optional<std::string> text = content_text(*pseudo);
    if (!text) return;
    std::vector<LayoutItem> items;
    compile_text(*text, *pseudo, resolve_vertical_align(*pseudo, style::build_text_style(*pseudo).font_size),
                 items);
    if (!is_inline_display(pseudo->display)) {
      out.push_back(LayoutItem::block(std::move(group_inline_runs(std::move(items)).front())));
      return;
    }
    for (auto& i : items) out.push_back(std::move(i));
  }

  // A subtree too deep to walk: its text alone, collapsed.
  void compile_deep_text(const markup::DomNode& el, const style::ComputedStyle& style, std::vector<LayoutItem>& out) {
    // The text is gathered without recursion. Elements in the subtree get no style, counter update
    // or list marker of their own.
    const std::string text = normalised_text_content(el);
    if (!text.empty()) out.push_back(LayoutItem::inline_item(make_paragraph(style, text, role_span)));
  }

  void compile_children(const markup::DomNode& el, const style::ComputedStyle& style, InlineAlign align,
                        size_t depth, std::vector<LayoutItem>& out) {
    const auto children = markup::DomNode::children(el);
    // Items of a list: kNotInList outside one, 0 for bullets, else the
    // next number.
    size_t list_number = el.local_name() == "ul" ? 0 : kNotInList;
    if (el.local_name() == "ol") {
      list_number = 1;
      if (auto start = markup::get_attribute(el.attributes(), "start")) {
        try {
          list_number = static_cast<size_t>(std::max(0L, std::stol(std::string(*start))));
        } catch (...) {
        }
      }
    }
    for (const auto& child : children) {
      if (child->is_text()) {
        compile_text(child->text(), style, align, out);
      } else if (child->is_element()) {
        // The list number is passed by reference, so each li advances it for the siblings after
        // it.
        compile_element(*child, style, align, depth + 1, out, list_number);
      }
    }
  }

  void compile_element(const markup::DomNode& el, const style::ComputedStyle& parent, InlineAlign parent_align,
                       size_t depth, std::vector<LayoutItem>& out, size_t& list_number) {
    // Bounds the recursion between this method and compile_children.
    if (depth > kMaxCompileDepth) {
      compile_deep_text(el, parent, out);
      return;
    }
    const std::string_view name = el.local_name();
    // These are dropped before any style is computed, so counter rules that match them have no
    // effect.
    if (name == "head" || name == "script" || name == "style" || name == "title" || name == "meta" ||
        name == "link" || name == "template")
      return;
    css::ElementInfo info = info_of(el);
    const std::optional<std::string> attribute = style::style_attribute_text(el);
    std::optional<std::string_view> attribute_view;
    // The view borrows from the string above, which therefore has to live until the style is
    // computed.
    if (attribute) attribute_view = *attribute;
    const style::ComputedStyle style =
        style::compute_element_style(styles, info, parent, attribute_view, ancestors);
    // Returns before the counters and the ancestor chain are touched, so a hidden subtree neither
    // prints nor counts.
    if (style.display == css::DisplayValue::None) return;
    if (name == "br") {
      auto br = std::make_unique<layout::ForcedLineBreakFlowable>(style::build_text_style(style).line_height);
      out.push_back(LayoutItem::inline_item(std::move(br)));
      return;
    }
    const markup::DomNode* saved_element = ctx.current_element;
    ctx.current_element = &el;
    // Scoping a reset to the parent lets following siblings go on using the counter; it closes
    // when the parent's content ends.
    apply_counters(style, el.parent().get());
    // The fields are filled while info is still valid: the next line moves it into the chain that
    // descendants' style lookups receive.
    style::fill_query_container_fields(info, style);
    ancestors.push_back(std::move(info));

    const bool inline_level = is_inline_display(style.display);
    InlineAlign align = parent_align;
    if (inline_level) {
      // The shift is measured on the parent's font, so a smaller font set on a subscript does not
      // reduce it. An alignment of its own replaces the inherited one; otherwise the parent's
      // carries on through nested inline elements.
      const InlineAlign own = resolve_vertical_align(style, style::build_text_style(parent).font_size);
      if (own.kind != 0) align = own;
    } else {
      // A block starts its content afresh on the baseline, whatever alignment surrounds it.
      align = {};
    }
    std::vector<LayoutItem> items;
    // Plain list markers: a bullet, or the item's number and a full stop;
    // an li that is no list item reads "- ".
    if (name == "li") {
      std::string marker;
      if (list_number != kNotInList) {
        // The number is printed before it is raised: a list starting at 3 gives "3. " and then "4.
        // ". Zero selects the bullet and is never raised.
        marker = list_number ? std::to_string(list_number++) + ". " : "\u2022 ";
      } else if (style.display == css::DisplayValue::ListItem) {
        marker = "\u2022 ";
      } else {
        marker = "- ";
      }
      items.push_back(LayoutItem::inline_item(make_paragraph(style, marker, role_li)));
    }
    // The info is read from the chain because the local one was moved away. It is fetched again
    // for ::after, since pushes made by the children may have relocated the vector's storage.
    compile_pseudo(el, ancestors.back(), style, 1, items);
    compile_children(el, style, align, depth, items);
    compile_pseudo(el, ancestors.back(), style, 2, items);
    // Comes after ::after, which can still read counters opened by the children.
    close_counter_scope(&el);
    ancestors.pop_back();
    ctx.current_element = saved_element;

    if (inline_level) {
      // Inline items go up ungrouped, so they share a line context with the neighbouring text of
      // the nearest block.
      for (auto& i : items) out.push_back(std::move(i));
      return;
    }
    // A block: its inline runs become inline formatting contexts; an li
    // whose content is inline only becomes one paragraph with the marker.
    if (name == "li" && !items.empty()) {
      // The items are only read in this attempt. If one is a block or offers no text, the
      // untouched list goes on to the ordinary grouping below.
      bool all_text = true;
      std::string text;
      for (const auto& i : items) {
        if (!i.is_inline()) {
          all_text = false;
          break;
        }
        const std::optional<std::string> t = i.flowable->text_content();
        if (!t) {
          all_text = false;
          break;
        }
        text += *t;
      }
      if (all_text) {
        // Collapsing the joined text removes doubled spaces at the seams: "1. " followed by "
        // Milk" becomes "1. Milk". The paragraph takes the li's own style.
        out.push_back(LayoutItem::block(make_paragraph(style, collapse_white_space(text, 0, true), role_li)));
        return;
      }
    }
    if (name == "tr") {
      // A row: one box of its cells' blocks.
      const style::TextStyle ts = style::build_text_style(style);
      // Grouping first wraps loose inline items, so the container receives flowables only.
      auto row = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), ts.font_size,
                                                             ts.root_font_size);
      row->set_structure_role("TR");
      out.push_back(LayoutItem::block(std::move(row)));
      return;
    }
    if (name == "table") {
      // Rows stack as blocks of their cells inside one framed box.
      const TableFrame frame = resolve_table_frame(el, style);
      const style::TextStyle ts = style::build_text_style(style);
      auto box = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), ts.font_size,
                                                             ts.root_font_size);
      box->border_width = frame.border_widths;
      box->border_color = frame.border_colors;
      box->border_style = frame.border_styles;
      box->set_structure_role("Table");
      out.push_back(LayoutItem::block(std::move(box)));
      return;
    }
    // Other blocks add no box of their own: a div holding text, a p and more text contributes
    // three sibling blocks to its parent's list.
    for (auto& f : group_inline_runs(std::move(items))) out.push_back(LayoutItem::block(std::move(f)));
  }
};

}  // namespace

// Divides the font size by n, adds 750 milli-points and rounds down to a step of 3000/256
// milli-points. For 12 pt and n = 5: 2400 + 750 = 3150, then 3150 * 256 / 3000 = 268.8 is cut to
// 268, which converts back to 3140.6 and rounds to 3141.
Pt vertical_align_shift(Pt font_size, uint32_t n) {
  // Treats zero as one to avoid a division by zero.
  if (n == 0) n = 1;
  const int64_t m = font_size.to_milli();
  const int64_t mag = (std::llabs(m) + int64_t(n) / 2) / int64_t(n);
  const int64_t g = m < 0 ? -mag : mag;
  const int64_t total = g + 750;
  // floor(total * 256 / 3000), then back to milli-points rounded
  const int64_t num = total * 256;
  int64_t q = num / 3000;
  // Integer division truncates towards zero, so a negative quotient with a remainder is lowered by
  // one to get the floor.
  if (num % 3000 != 0 && num < 0) --q;
  const int64_t back = q * 3000;
  const int64_t milli = back >= 0 ? (back + 128) / 256 : -((-back + 128) / 256);
  return Pt::from_milli(milli);
}

CompileContext CompileContext::make(const markup::DomNode& document, std::shared_ptr<const TargetTexts> texts,
                                    std::shared_ptr<const TargetPages> pages) {
  CompileContext ctx;
  // Opened in advance at 0 with the document as its scope, so it exists before any style mentions
  // it.
  ctx.counters["footnote"].push_back({&document, 0});
  // Missing tables are replaced by empty ones, so the pointers in a context made here are never
  // null.
  ctx.target_texts = texts ? std::move(texts) : std::make_shared<const TargetTexts>();
  ctx.target_pages = pages ? std::move(pages) : std::make_shared<const TargetPages>();
  return ctx;
}

// Reads the innermost instance. None means that no instance is open, which content_text prints as
// 0.
std::optional<int32_t> CompileContext::counter_value(std::string_view name) const {
  const auto it = counters.find(name);
  if (it == counters.end() || it->second.empty()) return std::nullopt;
  return it->second.back().value;
}

// Joins each run of neighbouring inline items into one inline context and keeps the order: inline,
// inline, block, inline gives three flowables. An item without a flowable is skipped and does not
// end a run.
std::vector<layout::FlowableBox> group_inline_runs(std::vector<LayoutItem> items) {
  std::vector<layout::FlowableBox> out;
  std::vector<layout::InlineItem> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    out.push_back(std::make_unique<layout::InlineBlockLayoutFlowable>(std::move(pending), std::nullopt));
    // A moved-from vector has no guaranteed content, so it is cleared before the next run is
    // collected.
    pending.clear();
  };
  for (LayoutItem& item : items) {
    if (!item.flowable) continue;
    if (item.is_inline()) {
      pending.emplace_back(std::move(item.flowable), to_layout_align(item.align));
    } else {
      // The pending run goes out first, or its text would land after the block that follows it.
      flush();
      out.push_back(std::move(item.flowable));
    }
  }
  flush();
  return out;
}

std::vector<layout::FlowableBox> collect_story_items(const markup::DomNode& document,
                                                     const style::StyleContext& styles,
                                                     std::shared_ptr<const font::FontRegistry> fonts,
                                                     const assets::AssetSet* /*assets*/,
                                                     const StoryOptions& options) {
  diag::DebugLog* log = options.log;
  style::ComputedStyle parent = style::initial_computed_style(styles);

  // The normalised text of the first element carrying each id.
  auto texts = std::make_shared<TargetTexts>();
  {
    // A separate pass, so the table already covers elements that the walk reaches later.
    std::vector<const markup::DomNode*> stack{&document};
    while (!stack.empty()) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      if (n->is_element()) {
        if (auto id = markup::get_attribute(n->attributes(), "id")) {
          std::string_view v = *id;
          while (!v.empty() && is_space_char(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
          while (!v.empty() && is_space_char(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
          // The lookup comes first, so no text is gathered for a repeated id. Blank ids are left
          // out.
          if (!v.empty() && !texts->count(std::string(v))) texts->emplace(std::string(v), normalised_text_content(*n));
        }
      }
      const auto children = markup::DomNode::children(*n);
      for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
    }
  }
  CompileContext ctx = CompileContext::make(document, texts, options.target_pages);
  const css::StyleCollection& c = styles.collection;
  Walker walker{styles, std::move(fonts), options, ctx,
                css::build_element_info_tree(document, c.has_positional_selectors || c.has_sibling_selectors), {}};
  walker.scan_pseudo_rules();

  // The html element is styled but not compiled here: it supplies the inherited style, the first
  // ancestor and its counter updates before the body is walked.
  if (const markup::DomNode* html = find_first_element(document, "html")) {
    const Clock::time_point t = Clock::now();
    css::ElementInfo info = walker.info_of(*html);
    const std::optional<std::string> attribute = style::style_attribute_text(*html);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    // The initial style serves as the parent and is replaced only when the call has returned.
    parent = style::compute_element_style(styles, info, parent, view, {});
    style::fill_query_container_fields(info, parent);
    ctx.current_element = html;
    walker.apply_counters(parent, &document);
    walker.ancestors.push_back(std::move(info));
    if (log) log->write_span("story.style.root", options.document_id, elapsed_ms(t));
  }

  Clock::time_point t = Clock::now();
  std::vector<LayoutItem> items;
  if (const markup::DomNode* body = find_first_element(document, "body")) {
    // Needed only to fill the reference parameter: body is no li, so the value is never used.
    size_t no_list = 0;
    walker.compile_element(*body, parent, {}, 1, items, no_list);
  } else {
    // Without a body element the document's children are compiled directly.
    walker.compile_children(document, parent, {}, 1, items);
    walker.close_counter_scope(&document);
  }
  if (log) {
    log->write_span("story.collect", options.document_id, elapsed_ms(t));
    // Counted before the items are moved into the grouping below.
    const std::pair<std::string_view, uint64_t> counts[] = {{"layout_items", items.size()}};
    log->write_counts("story.items", options.document_id, counts);
  }
  t = Clock::now();
  std::vector<layout::FlowableBox> story = group_inline_runs(std::move(items));
  if (log) {
    log->write_span("story.flowables", options.document_id, elapsed_ms(t));
    const std::pair<std::string_view, uint64_t> counts[] = {{"flowables", story.size()}};
    log->write_counts("story.flowables", options.document_id, counts);
  }
  return story;
}

std::vector<layout::FlowableBox> compile_story(std::string_view html, const style::StyleContext& styles,
                                               std::shared_ptr<const font::FontRegistry> fonts,
                                               const assets::AssetSet* assets, const StoryOptions& options) {
  const Clock::time_point t = Clock::now();
  const markup::DomNodeRef document = markup::parse_html_document(html);
  // Counting visits the whole tree, so it is done only when there is a log. The document node
  // itself is not counted, and the order of the visit does not matter.
  if (options.log) {
    options.log->write_span("story.parse_html", options.document_id, elapsed_ms(t));
    uint64_t nodes = 0, elements = 0;
    std::vector<const markup::DomNode*> stack;
    for (const auto& ch : markup::DomNode::children(*document)) stack.push_back(ch.get());
    while (!stack.empty()) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      ++nodes;
      if (n->is_element()) ++elements;
      for (const auto& ch : markup::DomNode::children(*n)) stack.push_back(ch.get());
    }
    const std::pair<std::string_view, uint64_t> counts[] = {{"nodes", nodes}, {"elements", elements}};
    options.log->write_counts("story.nodes", options.document_id, counts);
  }
  return collect_story_items(*document, styles, std::move(fonts), assets, options);
}

// The html background wins and the body's is used only when html has none, as CSS does for the
// canvas. None is returned when neither paints.
std::optional<std::array<float, 4>> document_canvas_background(const markup::DomNode& document,
                                                               const style::StyleContext& styles) {
  const markup::DomNode* html = find_first_element(document, "html");
  if (!html) return std::nullopt;
  auto pick = [](const style::ComputedStyle& s) -> std::optional<std::array<float, 4>> {
    const auto& slot = s.background_color_raw ? s.background_color_raw : s.background;
    // Zero alpha counts as no background, so a fully transparent html still lets the body's colour
    // through.
    if (slot && s.background_alpha > 0) return std::array<float, 4>{slot->r, slot->g, slot->b, s.background_alpha};
    return std::nullopt;
  };
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  css::ElementInfo info = css::build_element_info(*html, false);
  const std::optional<std::string> attribute = style::style_attribute_text(*html);
  std::optional<std::string_view> view;
  if (attribute) view = *attribute;
  const style::ComputedStyle html_style = style::compute_element_style(styles, info, initial, view, {});
  if (auto c = pick(html_style)) return c;
  // Filled only now because just the body's style lookup needs it, through the chain below.
  style::fill_query_container_fields(info, html_style);
  const markup::DomNode* body = find_first_element(document, "body");
  if (!body) return std::nullopt;
  const css::ElementInfo body_info = css::build_element_info(*body, false);
  const std::optional<std::string> body_attribute = style::style_attribute_text(*body);
  std::optional<std::string_view> body_view;
  if (body_attribute) body_view = *body_attribute;
  const std::vector<css::ElementInfo> chain{info};
  return pick(style::compute_element_style(styles, body_info, html_style, body_view, chain));
}

}  // namespace miraloten::html
