// Test hooks of the story compile: the East Asian counter formats, the
// texts of a compiled story and the rendered text of the body, for
// pytest's oracles.
#include <cstring>
#include <string>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "hook_json.h"
#include "hook_styles.h"
#include "html/counters/counter_formats.h"
#include "html/walk/story.h"
#include "layout/containers/container.h"
#include "layout/text/inline_context.h"
#include "layout/text/line_box.h"
#include "layout/flex/multicol.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "layout/core/paginate.h"
#include "markup/html_parser.h"
#include "pdf/content/content.h"
#include "pdf/document/document.h"
#include "style/cascade/compute.h"
#include "layout/core/shared_flowable.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/style_context.h"

using namespace miraloten;

namespace {

// The flowables of a story with element boxes opened.
void story_leaves(const layout::Flowable& f, std::vector<const layout::Flowable*>& out) {
  // Wrappers are opened and not listed themselves, at any depth of nesting, and children are
  // visited in order, so `out` follows the order of the story. A container without children adds
  // nothing.
  if (const auto* s = dynamic_cast<const layout::SharedFlowable*>(&f)) {
    story_leaves(*s->child, out);
  } else if (const auto* c = dynamic_cast<const layout::ContainerFlowable*>(&f)) {
    for (const auto& child : c->children) story_leaves(*child, out);
  } else if (const auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) {
    story_leaves(*m->child, out);
  } else if (const auto* w = dynamic_cast<const layout::CssPixelHeightFlowable*>(&f)) {
    story_leaves(*w->child, out);
  } else if (const auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(&f)) {
    story_leaves(*l->inner, out);
  } else {
    // Every type not tested above counts as a leaf, including list items and multi-column boxes,
    // which dump_flowable does open. The pointers are borrowed, so the story must outlive `out`.
    out.push_back(&f);
  }
}

// One line per flowable, two spaces of indent a level: the short type
// name, the role in brackets, metadata in braces and a leaf's text quoted.
void dump_flowable(const layout::Flowable& f, size_t depth, std::string& out) {
  // A shared word is dumped as the word itself.
  if (const auto* s = dynamic_cast<const layout::SharedFlowable*>(&f)) return dump_flowable(*s->child, depth, out);
  // Two spaces a level: depth 3 gives six. The shared wrapper has returned before this point and
  // so adds neither a line nor a level.
  out.append(depth * 2, ' ');
  std::string_view type = f.type_name();
  // Cuts everything up to the last "::", so "layout::Paragraph" becomes "Paragraph"; a name
  // without a namespace stays whole.
  if (const size_t at = type.rfind("::"); at != std::string_view::npos) type.remove_prefix(at + 2);
  out += type;
  // Children are collected first and dumped at the end, because the line of this flowable must be
  // complete, with its line feed, before a child writes its own.
  std::vector<const layout::Flowable*> kids;
  if (const auto* c = dynamic_cast<const layout::ContainerFlowable*>(&f)) {
    if (c->structure_role) out += " [" + *c->structure_role + "]";
    if (c->rare().list_numbering) out += " numbering=" + *c->rare().list_numbering;
    for (const auto& k : c->children) kids.push_back(k.get());
  } else if (const auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) {
    out += " {";
    // The entries may be null; the braces are written all the same, so a metadata wrapper can be
    // told from other wrappers in the dump.
    if (m->entries)
      for (const auto& e : *m->entries) {
        out += e.key.view();
        out += "=" + e.value;
      }
    out += "}";
    kids.push_back(m->child.get());
  } else if (const auto* w = dynamic_cast<const layout::CssPixelHeightFlowable*>(&f)) {
    kids.push_back(w->child.get());
  } else if (const auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(&f)) {
    kids.push_back(l->inner.get());
  } else if (const auto* r = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(&f)) {
    for (const auto& i : r->items) kids.push_back(i.flowable.get());
  } else if (const auto* li = dynamic_cast<const layout::ListItemFlowable*>(&f)) {
    if (li->marker_inside) out += " inside";
    // Marker and body are both optional. The marker is put first, so it comes before the body in
    // the dump whenever both exist.
    if (li->marker) kids.push_back(li->marker.get());
    if (li->body) kids.push_back(li->body.get());
  } else if (const auto* mc = dynamic_cast<const layout::MultiColumnFlowable*>(&f)) {
    out += " columns=" + std::to_string(mc->column_count);
    for (const auto& k : mc->children) kids.push_back(k.get());
  } else {
    if (const auto* p = dynamic_cast<const layout::Paragraph*>(&f); p && p->role) out += " [" + *p->role + "]";
    // A flowable that reports no text gets no quotes, while one with an empty text shows as "", so
    // the dump keeps the two apart.
    if (auto t = f.text_content()) {
      out += " \"";
      // A line feed is written as a backslash and an n, which keeps one line per flowable. Other
      // characters, quotes included, go through unchanged.
      for (char ch : *t) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      out += "\"";
    }
  }
  out += '\n';
  for (const auto* k : kids) dump_flowable(*k, depth + 1, out);
}

// Builds the styles for a 612 by 792 pt page, which is 8.5 by 11 inches at 72 pt to the inch. The
// user agent sheet is walked first and the caller's sheet second, into the same collection, so the
// caller's rules come later in it.
style::StyleContext hook_styles(const char* css_text, size_t css_len) {
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  auto rules = css::parse_stylesheet(std::string_view(css_text, css_len));
  // A sheet that does not parse is skipped without an error, and the styles then hold the user
  // agent rules alone.
  if (rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  // The collection is moved into the context, so all sheets must have been walked before this
  // line.
  return style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
}

}  // namespace

extern "C" {

// The compiled story as an indented tree, for golden dumps.
char* mqh_html_story_dump(const char* html, size_t html_len, const char* css_text, size_t css_len, size_t* out_len) {
  const style::StyleContext styles = hook_styles(css_text, css_len);
  const auto story = html::compile_story(std::string_view(html, html_len), styles, nullptr, nullptr, {});
  std::string out;
  // The top-level flowables all start at depth 0, so the dump is a sequence of trees without a
  // common root line.
  for (const auto& f : story) dump_flowable(*f, 0, out);
  return hook_text_out(out, out_len);
}


// Style: 0 earthly branch, 1 heavenly stem, 2 japanese-informal,
// 3 japanese-formal, 4 korean-hangul-formal, 5 korean-hanja-formal.
char* mqh_html_cjk_counter(int style, unsigned long long value, size_t* out_len) {
  // Stays empty for a style number outside 0 to 5, so the caller sees an empty text and not an
  // error.
  std::string s;
  switch (style) {
    case 0: s = html::format_cjk_earthly_branch(value); break;
    case 1: s = html::format_cjk_heavenly_stem(value); break;
    case 2: s = html::format_japanese_informal(value); break;
    case 3: s = html::format_japanese_formal(value); break;
    case 4: s = html::format_korean_hangul_formal(value); break;
    case 5: s = html::format_korean_hanja_formal(value); break;
    default: break;
  }
  return hook_text_out(s, out_len);
}

// The text content of every flowable of the story, one per line (line
// feeds inside a text become U+2028).
char* mqh_html_story_texts(const char* html, size_t html_len, const char* css_text, size_t css_len,
                           size_t* out_len) {
  // The styles come from letter_page_styles, while the dump and the rendered text use hook_styles
  // above. A change to hook_styles does not reach this hook.
  const style::StyleContext styles = letter_page_styles(std::string_view(css_text, css_len));
  const auto story = html::compile_story(std::string_view(html, html_len), styles, nullptr, nullptr, {});
  std::string out;
  // Holds pointers into `story`, which must stay alive and unchanged until the loop below is done.
  std::vector<const layout::Flowable*> leaves;
  for (const auto& f : story) story_leaves(*f, leaves);
  for (const layout::Flowable* f : leaves) {
    // A leaf without text counts as an empty one and still takes a line, so the number of lines
    // equals the number of leaves.
    const std::string t = f->text_content().value_or("");
    for (char c : t) {
      // Going byte by byte is sound for UTF-8, where the byte of a line feed does not occur inside
      // a longer sequence. The text "a\nb" becomes a, U+2028, b, and then the line feed that ends
      // the entry.
      if (c == '\n') out += "\u2028";
      else out += c;
    }
    out += '\n';
  }
  return hook_text_out(out, out_len);
}

// The story of `html` paginated on US-letter pages (one frame, 72 pt
// margins) and written as a tagged PDF; empty on failure.
char* mqh_html_story_tagged_pdf(const char* html, size_t html_len, const char* css_text, size_t css_len,
                                size_t* out_len) {
  const style::StyleContext styles = letter_page_styles(std::string_view(css_text, css_len));
  layout::PaginationInput input;
  layout::PageTemplate page;
  page.page_width = Pt::from_points(612);
  page.page_height = Pt::from_points(792);
  // The frame starts 72 pt in from both edges, and its size is what two margins leave: 612 - 144 =
  // 468 wide and 792 - 144 = 648 high. Changing the page size means changing these numbers too.
  page.frames.push_back({Pt::from_points(72), Pt::from_points(72), Pt::from_points(468), Pt::from_points(648)});
  input.templates.push_back(std::move(page));
  input.story = html::compile_story(std::string_view(html, html_len), styles, nullptr, nullptr, {});
  auto paginated = layout::paginate_frames(std::move(input));
  std::vector<uint8_t> bytes;
  // Both failures end in an empty result: a failed pagination skips the writing, and a failed
  // write clears whatever had reached the buffer, so no partial PDF gets out.
  if (paginated.ok()) {
    pdf::PdfWriterOptions options;
    options.profile = pdf::PdfProfile::Tagged;
    pdf::StreamPageContentCompiler compiler;
    if (!pdf::write_pdf_buffer(paginated.value().document, std::nullopt, options, bytes, compiler).ok()) bytes.clear();
  }
  // A PDF can contain zero bytes, so the string is built from the whole range and the caller must
  // go by `out_len`, not by a terminator.
  return hook_text_out(std::string(bytes.begin(), bytes.end()), out_len);
}

// The rendered text of the body (hidden subtrees left out, br as U+2028),
// styled with the same sheets as the story.
char* mqh_html_body_rendered_text(const char* html, size_t html_len, const char* css_text, size_t css_len,
                                  size_t* out_len) {
  const style::StyleContext styles = hook_styles(css_text, css_len);
  const markup::DomNodeRef document = markup::parse_html_document(std::string_view(html, html_len));
  std::string out;
  // The ancestors of the element being styled, outermost first: empty for html, html alone for
  // body, and both once the text is collected.
  std::vector<css::ElementInfo> chain;
  style::ComputedStyle parent = style::initial_computed_style(styles);
  const markup::DomNode* node = document.get();
  // Down the html and body elements, styling each on the way.
  for (std::string_view name : {"html", "body"}) {
    // The search does not stop at a match, so the last child element with the name is taken. If
    // html or body is not found, the hook returns the empty text.
    const markup::DomNode* found = nullptr;
    for (const auto& c : node->child_nodes())
      if (c->is_element() && c->local_name() == name) found = c.get();
    if (!found) return hook_text_out(out, out_len);
    css::ElementInfo info = css::build_element_info(*found, false);
    // `view` below points into this string, so it has to live until compute_element_style has
    // returned. Without a style attribute the view stays unset, which differs from an empty one.
    const std::optional<std::string> attribute = style::style_attribute_text(*found);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    // `parent` is both input and result: html is computed from the initial style, then body from
    // html's. The element joins `chain` only afterwards, so it is not matched as its own ancestor,
    // and `info` is moved from only once it has been used.
    parent = style::compute_element_style(styles, info, parent, view, chain);
    chain.push_back(std::move(info));
    node = found;
  }
  // After the loop `parent` is the style of body and `node` is body itself. With display none
  // nothing is collected and the text stays empty.
  if (parent.display != css::DisplayValue::None) style::collect_rendered_text(*node, styles, parent, chain, out);
  return hook_text_out(out, out_len);
}

}  // extern "C"
