// ::before and ::after content into layout items, and the spaces put back
// at the seams of an inline element's content.
#include <gtest/gtest.h>

#include "css/syntax/element_info.h"
#include "html/text/generated_content.h"
#include "html/text/inline_assembly.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "layout/core/simple_flowables.h"
#include "layout/text/inline_context.h"
#include "layout/text/leader.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "markup/html_parser.h"
#include "story_test_support.h"
#include "story_tree.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"

using namespace miraloten;

namespace {

// Searches with an explicit stack, root included. Children are pushed in order and popped from the
// back, so among several matches a later sibling wins; the documents here hold one match each.
// Callers dereference the result unchecked, so the element has to exist.
const markup::DomNode* find(const markup::DomNode& root, std::string_view name) {
  std::vector<const markup::DomNode*> stack{&root};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == name) return n;
    for (const auto& c : n->child_nodes()) stack.push_back(c.get());
  }
  return nullptr;
}

// The ::before (or ::after) items of the first p of a document.
struct Generated {
  std::vector<html::LayoutItem> items;
  int32_t counter = 0;  // counter c afterwards
  // Quotes still open after the pseudo-element, read from the context once its content is
  // compiled.
  uint64_t quote_depth = 0;
  int32_t list_item = 0;  // the list-item counter when the marker was asked for
};

// With `marker`, a list-item pseudo-element's marker is an image 10 pt wide
// that asks for a gap of 7 pt outside.
Generated generate(std::string_view css, uint8_t kind = 1, std::string_view doc = "<p>t</p>", bool marker = false) {
  // Styles the p under the initial style and then its pseudo-element under the p, as inheritance
  // requires, and compiles the pseudo-element's content by hand. `kind` is 1 for ::before and 2
  // for ::after, and has to agree with the selector in `css`.
  const style::StyleContext styles = story_test::styles_from(css);
  const markup::DomNodeRef document = markup::parse_html_document(doc);
  const markup::DomNode* p = find(*document, "p");
  const css::ElementInfo info = css::build_element_info(*p, false);
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  const style::ComputedStyle ps = style::compute_element_style(styles, info, initial, std::nullopt, {});
  Generated g;
  html::CompileContext ctx = html::CompileContext::make(*document, nullptr, nullptr);
  ctx.current_element = p;
  // Counter c must exist with a value before anything runs: both the update callback and the final
  // read call back() on its stack, which is undefined on an empty vector.
  ctx.counters["c"].push_back({document.get(), 0});
  const std::optional<style::ComputedStyle> pseudo = style::compute_element_style_lite(styles, info, ps, {}, kind, false);
  // Without a pseudo-element style there is nothing to compile, and the result keeps no items and
  // a counter of 0.
  if (pseudo) {
    html::GeneratedContentInput in;
    in.pseudo_kind = kind;
    // Stands in for the element walk. It ignores its argument and applies the pseudo-element's own
    // increments, and those of counter c alone; an increment of list-item is dropped, which the
    // marker test relies on. If the callback is not invoked, c stays at 0, and that is how the
    // display:none test sees that no counter changed.
    in.update_element_counters = [&](const std::vector<style::ComputedCounter>&) {
      for (const auto& c : pseudo->content->counter_increment)
        if (c.name == "c") ctx.counters["c"].back().value += int32_t(c.value);
    };
    if (marker)
      in.list_marker = [&](const style::ComputedStyle&) {
        // Read inside the callback, so it shows the counter at the moment the marker is asked for,
        // after any implied increment. A counter that does not exist reads as 0.
        g.list_item = ctx.counter_value("list-item").value_or(0);
        auto image = std::make_unique<layout::ImageFlowable>();
        image->width = image->height = Pt::from_points(10);
        // The pair is the marker and the gap it wants when it hangs outside; an inside marker's
        // gap is computed by the code under test.
        return std::optional(std::make_pair(layout::FlowableBox(std::move(image)), Pt::from_points(7)));
      };
    html::compile_generated_content(g.items, *pseudo, ctx, in);
  }
  // Read from the live context after compiling, so the result shows what later content would see.
  g.counter = ctx.counters["c"].back().value;
  g.quote_depth = ctx.quote_depth;
  return g;
}

// "S" collapsible space, "P:text" paragraph, "I" image, "L" leader, "C<n>"
// container with n children; a trailing "i" marks inline items.
std::string shape(const std::vector<html::LayoutItem>& items) {
  // Writes one word per item so that a whole item list compares as a single string. An unlisted
  // type prints its type name, which makes an unexpected item readable in the failure.
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ' ';
    const layout::Flowable* f = i.flowable.get();
    if (f->is_collapsible_space()) out += "S";
    else if (auto* p = dynamic_cast<const layout::Paragraph*>(f)) out += "P:" + p->text;
    else if (dynamic_cast<const layout::ImageFlowable*>(f)) out += "I";
    else if (dynamic_cast<const layout::LeaderFlowable*>(f)) out += "L";
    else if (auto* c = dynamic_cast<const layout::ContainerFlowable*>(f)) out += "C" + std::to_string(c->children.size());
    else out += std::string(f->type_name());
    // This mark follows the text directly: "P:abb" is the text "ab" in a block item, and "P: x i"
    // is " x " in an inline one.
    out += i.is_inline() ? "i" : "b";
  }
  return out;
}

}  // namespace

// Checks which items come out of a content list and when they are gathered into one box.
TEST(GeneratedContent, ItemsByContentAndBox) {
  struct Case {
    const char* css;
    const char* want;
  };
  // Empty content makes no item unless the box has something of its own to show: a border gives an
  // empty container, a transform does not. Collapsible spaces at the ends become items of their
  // own, while pre leaves them in the paragraph. Padding or a background wraps the pieces in one
  // inline container, so text and image count as a single child. A missing title attribute adds
  // nothing, and the strings around it join into one paragraph.
  const Case cases[] = {
      {"p::before{content:none}", ""},
      {"p::before{content:normal}", ""},
      {"p::before{content:''}", ""},
      {"p::before{content:'';border:1pt solid}", "C0i"},
      {"p::before{content:'';transform:rotate(10deg)}", ""},
      {"p::before{content:' x '}", "Si P:xi Si"},
      {"p::before{content:' '}", "Si"},
      {"p::before{content:' x ';white-space:pre}", "P: x i"},
      {"p::before{content:'ab';display:block}", "P:abb"},
      {"p::before{content:'ab';padding:2pt}", "C1i"},
      {"p::before{content:'a' url(nothing.png) 'b'}", "P:ai Ii P:bi"},
      {"p::before{content:'a' url(nothing.png);background:red}", "C1i"},  // one inline run
      {"p::before{content:'a' leader('.') 'b'}", "P:ai Li P:bi"},
      {"p::before{content:'[' attr(title) ']'}", "P:[]i"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(generate(c.css).items), c.want) << c.css;
}

TEST(GeneratedContent, CountersAndQuotesStayOnTheLiveContext) {
  // Display none: nothing, and no counter change.
  EXPECT_EQ(generate("p::before{content:'x';display:none;counter-increment:c 5}").counter, 0);
  // The increment is applied before the content is read, so the counter goes from 0 to 4 and
  // prints as IV. Number and quote end up in one paragraph.
  const Generated g = generate("p::before{content:counter(c, upper-roman) open-quote;counter-increment:c 4}");
  EXPECT_EQ(g.counter, 4);
  // Nothing closes the quote, so the depth must stay raised for the content that follows.
  EXPECT_EQ(g.quote_depth, 1u);
  ASSERT_EQ(g.items.size(), 1u);
  EXPECT_EQ(shape(g.items), "P:IV\"i");  // the user-agent sheet's quotes
}

// Follows a list-item pseudo-element through the marker callback of `generate`, checking where the
// marker goes, its gap, and when the list-item counter is stepped.
TEST(GeneratedContent, ListItemPseudoElementGetsItsMarker) {
  struct Case {
    const char* css;
    bool inside;
    int64_t gap_milli;
    int32_t list_item;
  };
  // The inside gap cannot go negative: at 6 pt, 4/3 of the font size is 8 pt, less than the 10 pt
  // marker, so the gap is 0 instead of -2. A list_item of 1 shows that the implied increment comes
  // before the marker is built.
  const Case cases[] = {
      // Outside: the marker builder's gap. Inside: 4/3 of the 12 pt font
      // size less the marker's 10 pt.
      {"p::before{content:'x';display:list-item}", false, 7000, 1},
      {"p::before{content:'x';display:list-item;list-style-position:inside}", true, 6000, 1},
      {"p::before{content:'x';display:list-item;list-style-position:inside;font-size:6pt}", true, 0, 1},
      // Its own increment of list-item (which this fixture's counter update
      // leaves out) replaces the implied one.
      {"p::before{content:'x';display:list-item;counter-increment:list-item 5}", false, 7000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    const Generated g = generate(c.css, 1, "<p>t</p>", true);
    ASSERT_EQ(g.items.size(), 1u);
    EXPECT_FALSE(g.items[0].is_inline());
    // The nesting is fixed: a block item holds a CSS line box, that holds the list item, and the
    // text paragraph is the list item's body.
    const auto* line = dynamic_cast<const layout::CssLineBoxFlowable*>(g.items[0].flowable.get());
    ASSERT_NE(line, nullptr);
    const auto* item = dynamic_cast<const layout::ListItemFlowable*>(line->inner.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->marker_inside, c.inside);
    EXPECT_EQ(item->marker_gap.to_milli(), c.gap_milli);
    EXPECT_NE(dynamic_cast<const layout::Paragraph*>(item->body.get()), nullptr);
    EXPECT_EQ(g.list_item, c.list_item);
  }
  // Other displays ask for no marker.
  EXPECT_EQ(shape(generate("p::before{content:'x';display:block}", 1, "<p>t</p>", true).items), "P:xb");
}

// The fixture supplies no file for the image, so its size cannot come from the picture. A square
// of the font size takes its place, 20 pt each way, and the name is kept as the resource id.
TEST(GeneratedContent, UnresolvedImageTakesTheFontSize) {
  const Generated g = generate("p::after{content:url(missing.png);font-size:20pt}", 2);
  ASSERT_EQ(g.items.size(), 1u);
  const auto* img = dynamic_cast<const layout::ImageFlowable*>(g.items[0].flowable.get());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->resource_id, "missing.png");
  EXPECT_EQ(img->width.to_milli(), 20000);
  EXPECT_EQ(img->height.to_milli(), 20000);
  ASSERT_TRUE(img->role);
  EXPECT_EQ(*img->role, "Artifact");
}

// Compares two paragraph fields that depend on the style: the small vertical shift given to bold
// text, which differs between ::before and ::after, and the alignment code.
TEST(GeneratedContent, BoldDrawOffsetAndAlignment) {
  struct Case {
    const char* css;
    uint8_t kind;
    int64_t shift;
    uint8_t align;
  };
  // The shift is in thousandths of a point: -0.075 pt before and -0.225 pt after, and 0 at normal
  // weight. Alignment is resolved against the direction: `end` in rtl text is the left side, code
  // 0, while `right` stays 2 whatever the direction.
  const Case cases[] = {
      {"p::before{content:'x';font-weight:700}", 1, -75, 0},
      {"p::after{content:'x';font-weight:700}", 2, -225, 0},
      {"p::before{content:'x';direction:rtl;text-align:right}", 1, 0, 2},
      {"p::before{content:'x';direction:rtl;text-align:end}", 1, 0, 0},
      {"p::before{content:'x';text-align:justify}", 1, 0, 3},
  };
  for (const Case& c : cases) {
    const Generated g = generate(c.css, c.kind);
    ASSERT_EQ(g.items.size(), 1u) << c.css;
    const auto* p = dynamic_cast<const layout::Paragraph*>(g.items[0].flowable.get());
    ASSERT_NE(p, nullptr) << c.css;
    EXPECT_EQ(p->shift_y.to_milli(), c.shift) << c.css;
    EXPECT_EQ(p->align, c.align) << c.css;
  }
}

// Runs whole stories, so it covers the path from markup to text. The next test calls the assembly
// function alone.
TEST(InlineAssembly, SpacesAtTheSeams) {
  struct Case {
    const char* css;
    const char* html;
    const char* want;
  };
  // The story's texts: the seam space shows as " " between the pieces.
  const Case cases[] = {
      {"span::before{content:'Note'}", "<p><span> text</span></p>", "Note text"},
      {"span::before{content:'Note'}", "<p><span style='white-space:pre'> text</span></p>", "Note text"},
      {"span::before{content:'Note'}", "<p><span><b style='display:none'>h</b> x</span></p>", "Note x"},
      {"span::before{content:'Note'}", "<p><span><b>b</b> x</span></p>", "Noteb x"},
      // The ::before's own trailing space and the text's leading one; no third.
      {"span::before{content:'Note '}", "<p><span> x</span></p>", "Note  x"},
      {"span::after{content:'End'}", "<p><span>x\t</span></p>", "x End"},
      // Counter changes of an inline element's pseudo-elements carry on.
      {"span::before{content:counter(c);counter-increment:c}", "<p><span>a</span><span>b</span></p>", "1a2b"},
  };
  for (const Case& c : cases) {
    const auto story = story_test::story_of(c.html, c.css);
    std::string got;
    for (const std::string& t : story_test::story_texts(story))
      if (t != "<none>") got += t;
    EXPECT_EQ(got, c.want) << c.css << " " << c.html;
  }
}

// The element's compiled content is always the paragraph "O", whatever the markup says. The markup
// only supplies the DOM node, whose text edges decide whether a space is inserted, so rows can
// vary the two independently.
TEST(InlineAssembly, DirectSeams) {
  const style::StyleContext styles = story_test::styles_from("");
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  auto para = [](const char* t) {
    return html::LayoutItem::inline_item(std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain(t)));
  };
  struct Case {
    const char* html;
    bool before, after;
    const char* want;
  };
  // A space needs two things: whitespace at that edge of the element's text and generated content
  // on that side. Without ::before and ::after items nothing is inserted, even for " a ". Comments
  // at the edges are skipped, and a run such as "\n " gives one space. An element first child
  // without leading space gives none.
  const Case cases[] = {
      {"<span> a </span>", true, true, "P:Bi Si P:Oi Si P:Ai"},
      {"<span> a </span>", false, false, "P:Oi"},
      {"<span><!--c-->\n a\t<!--d--></span>", true, true, "P:Bi Si P:Oi Si P:Ai"},
      {"<span><b>x</b> a</span>", true, false, "P:Bi P:Oi"},
      {"<span>a</span>", true, true, "P:Bi P:Oi P:Ai"},
  };
  for (const Case& c : cases) {
    const markup::DomNodeRef doc = markup::parse_html_document(c.html);
    const markup::DomNode* span = find(*doc, "span");
    // Made anew for each row because the assembly takes its inputs by move.
    std::vector<html::LayoutItem> before, own, after, out;
    if (c.before) before.push_back(para("B"));
    own.push_back(para("O"));
    if (c.after) after.push_back(para("A"));
    html::assemble_inline_content(out, std::move(own), std::move(before), std::move(after), *span, initial, styles,
                                  {}, nullptr);
    EXPECT_EQ(shape(out), c.want) << c.html;
  }
  // white-space: pre keeps the text's own spaces: nothing is inserted.
  style::ComputedStyle pre = initial;
  // Passed as the element's style. Under the initial style the same markup puts a space after "B",
  // as the first row above shows.
  pre.white_space = 1;
  const markup::DomNodeRef doc = markup::parse_html_document("<span> a </span>");
  std::vector<html::LayoutItem> before, own, after, out;
  before.push_back(para("B"));
  own.push_back(para("O"));
  html::assemble_inline_content(out, std::move(own), std::move(before), std::move(after), *find(*doc, "span"), pre,
                                styles, {}, nullptr);
  EXPECT_EQ(shape(out), "P:Bi P:Oi");
}

TEST(InlineElement, BackgroundsBoxesAndShifts) {
  // A plain background colour bands each inline item; -0.75 pt for one item.
  {
    const auto story = story_test::story_of("<p><span style='background:red'>x</span></p>");
    const auto bands = story_tree::all_of<layout::InlineBackgroundFlowable>(story);
    ASSERT_EQ(bands.size(), 1u);
    const auto* band = bands[0];
    EXPECT_EQ(band->band_offset.to_milli(), -750);
    // 14.4 pt is 1.2 times the 12 pt font size.
    EXPECT_EQ(band->band_height.to_milli(), 14400);
  }
  // Padding makes one inline box as wide as its content.
  {
    const auto story = story_test::story_of("<p><span style='padding:2pt'>x</span></p>");
    const layout::ContainerFlowable* box = nullptr;
    // Keeps the last container met in an inline run; the story has one padded span, so there is
    // one to find.
    for (const auto* run : story_tree::all_of<layout::InlineBlockLayoutFlowable>(story))
      for (const auto& i : run->items) {
        // A paragraph's inline run sets each item in a CSS line box.
        const layout::Flowable* f = story_tree::bare(i.flowable.get());
        // Metadata wrappers may sit outside the line box, inside it, or both, so they are stripped
        // before and after it is opened.
        if (auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(f)) f = story_tree::bare(l->inner.get());
        if (auto* c = dynamic_cast<const layout::ContainerFlowable*>(f)) box = c;
      }
    ASSERT_NE(box, nullptr);
    // An absolute width means that the content was measured while compiling, with no percentage or
    // auto left for layout to resolve.
    EXPECT_EQ(box->width.kind(), css::LengthKind::Absolute);
    EXPECT_GT(box->width.absolute_pt(), Pt::ZERO);
  }
  // A background around a block child is no simple background.
  {
    const style::StyleContext styles = story_test::styles_from("");
    style::ComputedStyle s = style::initial_computed_style(styles);
    s.background_color_raw = style::Rgb{1, 0, 0};
    std::vector<html::LayoutItem> items;
    items.push_back(html::LayoutItem::block(std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain("x"))));
    // Must come before the next call, which moves the items away.
    EXPECT_FALSE(html::simple_inline_background(s, items));
    const auto out = html::finish_inline_element(std::move(items), s, s, nullptr, {});
    ASSERT_EQ(out.size(), 1u);
    // The block child is enclosed in one item that still flows inline in the surrounding line.
    EXPECT_TRUE(out[0].is_inline());
  }
}


// Checks both halves of a footnote: the mark left in the text, and the body that opens with the
// footnote's number.
TEST(FootnoteCalls, CallMarkAndBody) {
  struct Case {
    const char* css;
    const char* html;
    const char* call;
    int64_t raise;      // negative: drawn higher
    int64_t mark_size;  // the call mark's font size and line height
    const char* body;
  };
  const char* fn = ".fn{float:footnote}";
  // By default the mark is 0.8 of the font size and raised by 0.38 of it: 9.6 and 4.56 pt at 12
  // pt, 16 and 7.6 pt at 20 pt. Custom ::footnote-call content replaces the mark at full size and
  // without a raise, while the body keeps its number. An increment of 5 reaches mark and body
  // alike. Spaces in the body collapse unless white-space is pre.
  const Case cases[] = {
      {fn, "<p>a<span class=fn>Note  one</span></p>", "1", -4560, 9600, "1. Note one"},
      {".fn{float:footnote;counter-increment:footnote 5}", "<p>a<span class=fn>x</span></p>", "5", -4560, 9600, "5. x"},
      {".fn{float:footnote} .fn::footnote-call{content:'*'}", "<p>a<span class=fn>x</span></p>", "*", 0, 12000,
       "1. x"},
      {".fn{float:footnote;white-space:pre;font-size:20pt}", "<p>a<span class=fn>x  y</span></p>", "1", -7600, 16000,
       "1. x  y"},
      {fn, "<p>a<span class=fn>x <em>y</em></span></p>", "1", -4560, 9600, "1. x y"},
  };
  for (const Case& c : cases) {
    const auto story = story_test::story_of(c.html, c.css);
    // Points into `story`, which owns the flowable and has to stay alive while the call is
    // examined.
    const auto* call = story_tree::first_of<layout::FootnoteCallFlowable>(story);
    ASSERT_NE(call, nullptr) << c.html;
    EXPECT_EQ(call->call_mark->text_content().value_or(""), c.call) << c.html;
    EXPECT_EQ(call->raise.to_milli(), c.raise) << c.html;
    const auto* mark = dynamic_cast<const layout::Paragraph*>(call->call_mark.get());
    ASSERT_NE(mark, nullptr) << c.html;
    EXPECT_EQ(mark->style->font_size.to_milli(), c.mark_size) << c.html;
    // A raised mark's line height is cut down to its own font size. The "*" row has no raise, and
    // its line height is left unchecked.
    if (c.raise) EXPECT_EQ(mark->style->line_height.to_milli(), c.mark_size) << c.html;
    ASSERT_TRUE(call->body) << c.html;
    EXPECT_EQ(call->body->text_content().value_or(""), c.body) << c.html;
  }
  // Only text: one paragraph with the role "P", spaces kept under pre.
  const auto story = story_test::story_of("<p>a<span class=fn>x  y</span></p>", ".fn{float:footnote;white-space:pre}");
  const auto* call = story_tree::first_of<layout::FootnoteCallFlowable>(story);
  ASSERT_NE(call, nullptr);
  const auto* body = dynamic_cast<const layout::Paragraph*>(call->body.get());
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(body->role);
  EXPECT_EQ(*body->role, "P");
  // white-space: pre has two effects on a paragraph, kept as separate flags: spaces are not
  // collapsed and lines do not wrap.
  EXPECT_TRUE(body->preserve_spaces);
  EXPECT_TRUE(body->no_wrap);
}

// Settings of the footnote area travel from the story options through the call into the request it
// makes of the page, so layout can read them from the request alone.
TEST(FootnoteCalls, CarryThePageRulesArea) {
  html::StoryOptions options;
  options.footnote_area.max_height = Pt::from_points(100);
  options.footnote_area.has_rule = true;
  const auto story = story_test::story_of("<p>a<span class=fn>x</span></p>", ".fn{float:footnote}", options);
  const auto* call = story_tree::first_of<layout::FootnoteCallFlowable>(story);
  ASSERT_NE(call, nullptr);
  const auto requests = call->footnotes();
  // One call makes one request; the index below depends on it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].max_height, Pt::from_points(100));
  EXPECT_TRUE(requests[0].has_rule);
}

TEST(FootnoteCalls, NumbersFollowOneAnother) {
  const auto story = story_test::story_of("<p>a<span class=fn>x</span> b<span class=fn>y</span></p>",
                                          ".fn{float:footnote}");
  // Joins the marks in story order, so "12" proves both the numbering and its order. A mark
  // without text would show as "?".
  std::string calls;
  for (const auto* c : story_tree::all_of<layout::FootnoteCallFlowable>(story))
    calls += c->call_mark->text_content().value_or("?");
  EXPECT_EQ(calls, "12");
}
