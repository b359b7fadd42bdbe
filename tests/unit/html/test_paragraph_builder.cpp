// The text builders through the story compile: roads and roles, the
// ::first-letter and ::first-line records a paragraph carries, pre and li
// text, call runs, glyph reports and the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../layout/text_fixtures.h"
#include "diag/debug_log.h"
#include "font/faces/glyph_report.h"
#include "html/text/paragraph_builder.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/inline_context.h"
#include "layout/text/line_box.h"
#include "story_test_support.h"

using namespace miraloten;
using story_test::story_of;
using story_test::story_texts;

namespace {

// The first paragraph of a flowable: through boxes and line boxes.
const layout::Paragraph* paragraph_in(const layout::Flowable* f) {
  f = story_test::unwrap(f);
  if (!f) return nullptr;
  if (const auto* p = dynamic_cast<const layout::Paragraph*>(f)) return p;
  if (const auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(f)) return paragraph_in(l->inner.get());
  if (const auto* c = dynamic_cast<const layout::ContainerFlowable*>(f)) {
    for (const auto& child : c->children)
      if (const auto* p = paragraph_in(child.get())) return p;
  }
  return nullptr;
}

// The box of the body's first element (the story holds the body's box).
const layout::ContainerFlowable* first_box(const std::vector<layout::FlowableBox>& story) {
  const layout::ContainerFlowable* body = story.size() == 1 ? story_test::as_box(story[0].get()) : nullptr;
  return body && !body->children.empty() ? story_test::as_box(body->children[0].get()) : nullptr;
}

// The single paragraph of a one-element story, kept alive with it.
struct Built {
  std::vector<layout::FlowableBox> story;
  const layout::Paragraph* p = nullptr;
};
Built build(std::string_view html, std::string_view css = {}, html::StoryOptions options = {}) {
  Built b{story_of(html, css, options)};
  if (b.story.size() == 1) b.p = paragraph_in(b.story[0].get());
  return b;
}

// The leaves' texts of a flowable, one after the other.
std::string text_of(const layout::Flowable& f) {
  std::vector<const layout::Flowable*> leaves;
  story_test::collect_leaves(f, leaves);
  std::string out;
  for (const layout::Flowable* l : leaves) out += l->text_content().value_or("");
  return out;
}

Pt pts(double v) { return layout::text_test::pt(v); }

}  // namespace

TEST(ParagraphBuilder, RoadsAndRoles) {
  // Plain text: one line box around one paragraph with the element's role.
  for (const auto& [html, role] : {std::pair{"<p>Some  text</p>", "P"}, std::pair{"<h2>Head</h2>", "H2"},
                                   std::pair{"<h6>x<span>y</span></h6>", "H6"}}) {
    const Built b = build(html);
    ASSERT_NE(b.p, nullptr) << html;
    const auto* box = first_box(b.story);
    ASSERT_NE(box, nullptr) << html;
    ASSERT_EQ(box->children.size(), 1u);
    EXPECT_NE(dynamic_cast<const layout::CssLineBoxFlowable*>(story_test::unwrap(box->children[0].get())), nullptr)
        << html;
    ASSERT_TRUE(b.p->role);
    EXPECT_EQ(*b.p->role, role);
  }
  EXPECT_EQ(build("<p>Some  text</p>").p->text, "Some text");
  // White space only: no content, so no box either.
  EXPECT_TRUE(story_test::story_leaves(story_of("<p> \n\t </p>")).empty());
  // A styled child takes the children road: one inline context in the box.
  const Built styled = build("<p>a <b style='color: red'>bold</b> c</p>");
  ASSERT_EQ(styled.story.size(), 1u);
  const auto* box = first_box(styled.story);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->children.size(), 1u);
  EXPECT_NE(dynamic_cast<const layout::InlineBlockLayoutFlowable*>(story_test::unwrap(box->children[0].get())), nullptr);
  EXPECT_EQ(text_of(*box), "a bold c");
  // A paragraph inline in its parent is no paragraph builder's.
  EXPECT_EQ(story_texts(story_of("<p style='display:inline'>x</p>")), std::vector<std::string>{"x"});
}

TEST(ParagraphBuilder, WhiteSpaceModesOnTheFlatRoad) {
  const Built normal = build("<p>  a \t\r\n b  </p>");
  ASSERT_NE(normal.p, nullptr);
  EXPECT_EQ(normal.p->text, "a b");
  EXPECT_FALSE(normal.p->preserve_spaces);
  EXPECT_FALSE(normal.p->no_wrap);
  const Built pre_line = build("<p style='white-space: pre-line'>a \n\n b</p>");
  ASSERT_NE(pre_line.p, nullptr);
  EXPECT_EQ(pre_line.p->text, html::collapse_white_space("a \n\n b", uint8_t(html::WhiteSpace::PreLine), true));
  EXPECT_NE(pre_line.p->text.find('\n'), std::string::npos);
  const Built nowrap = build("<p style='white-space: nowrap; text-align: right'>a  b</p>");
  ASSERT_NE(nowrap.p, nullptr);
  EXPECT_TRUE(nowrap.p->no_wrap);
  EXPECT_EQ(nowrap.p->align, 2);
  // A br in a plain paragraph is a line break.
  EXPECT_EQ(build("<p>a<br>b</p>").p->text, "a\nb");
}

TEST(ParagraphBuilder, FirstLetterPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u201C Bon", "\u201C B"}, {"a. b", "a."}, {"...!", ""}, {"", ""},
      {"\u00C9t\u00E9", "\u00C9"}, {"(x)y", "(x)"}, {"\u3000\u300C\u6F22\u300D\u5B57", "\u3000\u300C\u6F22\u300D"},
  };
  for (const auto& [text, prefix] : cases) EXPECT_EQ(html::first_letter_prefix(text), prefix) << text;
}

TEST(ParagraphBuilder, PlainFirstLetterIsATextInitial) {
  const Built b = build("<p>\u201C Bonjour</p>", "p::first-letter { font-size: 24pt; color: rgb(255, 0, 0) }");
  ASSERT_NE(b.p, nullptr);
  ASSERT_TRUE(b.p->floating_initial);
  const layout::FloatingInitial& fi = *b.p->floating_initial;
  EXPECT_EQ(fi.state, 2);
  EXPECT_EQ(fi.text, "\u201C B");
  EXPECT_EQ(b.p->text, "onjour");
  EXPECT_EQ(fi.style.font_size, pts(24));
  EXPECT_EQ(fi.style.color, (style::Rgb{1, 0, 0}));
  EXPECT_EQ(b.p->style->font_size, pts(12));
  EXPECT_EQ(fi.line_span, 1u);
  EXPECT_EQ(fi.text_offset_x, Pt::ZERO);
  EXPECT_GT(fi.background_width, Pt::ZERO);
  EXPECT_FALSE(fi.flowable);
  EXPECT_FALSE(fi.has_background);

  // A rule that repeats the paragraph's own style makes no initial; nor
  // does a text without a letter.
  EXPECT_FALSE(build("<p>Bonjour</p>", "p::first-letter { font-size: 12pt }").p->floating_initial);
  const Built punct = build("<p>...</p>", "p::first-letter { color: red }");
  ASSERT_NE(punct.p, nullptr);
  EXPECT_FALSE(punct.p->floating_initial);
  EXPECT_EQ(punct.p->text, "...");
  // The letter takes its own case.
  const Built upper = build("<p>bonjour</p>", "p::first-letter { text-transform: uppercase }");
  ASSERT_TRUE(upper.p && upper.p->floating_initial);
  EXPECT_EQ(upper.p->floating_initial->text, "B");
}

TEST(ParagraphBuilder, FloatedFirstLetterAndInitialLetter) {
  for (const auto& [side_name, side] : {std::pair{"left", 0}, std::pair{"right", 1}}) {
    const Built b = build("<p>Drop cap</p>", std::string("p::first-letter { float: ") + side_name +
                                                 "; font-size: 36pt; background: rgb(0, 0, 255) }");
    ASSERT_TRUE(b.p && b.p->floating_initial) << side_name;
    const layout::FloatingInitial& fi = *b.p->floating_initial;
    EXPECT_EQ(fi.state, 0);
    EXPECT_EQ(fi.side, side);
    ASSERT_TRUE(fi.flowable);
    EXPECT_EQ(fi.flowable->text_content().value_or(text_of(*fi.flowable)), "D");
    // The float box is as wide as the letter, not the line.
    const layout::Size size = fi.flowable->wrap(pts(400), pts(800));
    EXPECT_GT(size.width, Pt::ZERO);
    EXPECT_LT(size.width, pts(100));
    EXPECT_TRUE(fi.has_background);
    EXPECT_EQ(fi.background_color, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(b.p->text, "rop cap");
  }

  // initial-letter wins over float: a text initial sunk three lines whose
  // cap height meets the third line's.
  const Built b = build("<p style='font-size: 12pt; line-height: 15pt'>Initial letter</p>",
                        "p::first-letter { initial-letter: 3; float: left }");
  ASSERT_TRUE(b.p && b.p->floating_initial);
  const layout::FloatingInitial& fi = *b.p->floating_initial;
  EXPECT_EQ(fi.state, 2);
  EXPECT_EQ(fi.line_span, 3u);
  EXPECT_FALSE(fi.flowable);
  const Pt target = pts(2 * 15) + layout::text_cap_height(nullptr, b.p->style);
  EXPECT_LE(layout::text_cap_height(nullptr, fi.style), target);
  style::TextStyle bigger = fi.style;
  bigger.font_size = fi.style.font_size + pts(0.75);
  EXPECT_GT(layout::text_cap_height(nullptr, bigger), target);
  EXPECT_EQ(fi.style.line_height, fi.style.font_size);
  EXPECT_FALSE(fi.style.normal_line_height);
  EXPECT_EQ(fi.background_width, pts(0.6 * fi.style.font_size.to_milli() / 1000.0));
}

TEST(ParagraphBuilder, FirstLineStyle) {
  const Built b = build("<p>one two</p>", "p::first-line { color: rgb(0, 0, 255); background: rgba(255, 255, 0, 0.5) }");
  ASSERT_TRUE(b.p && b.p->first_line_style);
  const layout::FirstLineStyle& fl = *b.p->first_line_style;
  EXPECT_EQ(fl.style.color, (style::Rgb{0, 0, 1}));
  ASSERT_TRUE(fl.background_color);
  EXPECT_EQ((*fl.background_color)[0], 1.0f);
  EXPECT_EQ((*fl.background_color)[2], 0.0f);
  EXPECT_NEAR((*fl.background_color)[3], 0.5f, 1e-6);
  EXPECT_EQ(b.p->style->color, (style::Rgb{0, 0, 0}));
  // A case change alone is kept; a rule that changes nothing is not.
  const Built upper = build("<p>one two</p>", "p::first-line { text-transform: uppercase }");
  ASSERT_TRUE(upper.p && upper.p->first_line_style);
  EXPECT_EQ(upper.p->first_line_style->text_transform, 1);
  EXPECT_FALSE(build("<p>one two</p>", "p::first-line { font-size: 12pt }").p->first_line_style);
  // Both pseudo-elements on one paragraph.
  const Built both = build("<p>one two</p>", "p::first-line { font-size: 14pt } p::first-letter { color: red }");
  ASSERT_TRUE(both.p && both.p->first_line_style && both.p->floating_initial);
  EXPECT_EQ(both.p->first_line_style->style.font_size, pts(14));
}

TEST(TextBuilders, PreformattedText) {
  // Spaces and line breaks stay whatever white-space says; lines wrap where
  // it lets them.
  const std::pair<const char*, bool> cases[] = {{"", true},
                                                {"pre { white-space: normal }", false},
                                                {"pre { white-space: pre-wrap }", false},
                                                {"pre { white-space: nowrap }", true},
                                                {"pre { white-space: pre-wrap; text-wrap-mode: nowrap }", true}};
  for (const auto& [css, no_wrap] : cases) {
    const Built b = build("<pre>a  b\n\tc</pre>", css);
    ASSERT_NE(b.p, nullptr) << css;
    EXPECT_EQ(b.p->text, "a  b\n\tc") << css;
    EXPECT_EQ(b.p->no_wrap, no_wrap) << css;
    EXPECT_TRUE(b.p->preserve_spaces);
    ASSERT_TRUE(b.p->role);
    EXPECT_EQ(*b.p->role, "Code");
  }
  EXPECT_EQ(build("<pre>x\r\ny</pre>").p->text, "x\ny");
  EXPECT_EQ(build("<pre>a<b>b</b><span style='display:none'>h</span></pre>").p->text, "ab");
  EXPECT_TRUE(story_test::story_leaves(story_of("<pre></pre>")).empty());
  EXPECT_EQ(build("<pre>x</pre>", "pre::before { content: '> ' }").p->text, "> x");
}

TEST(TextBuilders, ListItemOutsideAList) {
  const auto story = story_of("<div><li>Milk <b>and</b>  honey</li><li> </li></div>");
  ASSERT_EQ(story.size(), 1u);
  const auto leaves = story_test::story_leaves(story);
  ASSERT_EQ(leaves.size(), 1u);
  const auto* p = dynamic_cast<const layout::Paragraph*>(leaves[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, "- Milk and honey");
  ASSERT_TRUE(p->role);
  EXPECT_EQ(*p->role, "LI");
}

TEST(TextBuilders, CallRuns) {
  const style::ComputedStyle plain = style::initial_computed_style(story_test::styles_from(""));
  const html::LayoutItem raised = html::make_call_run("1", plain, pts(10), true, nullptr, nullptr);
  ASSERT_TRUE(raised.is_inline());
  EXPECT_EQ(raised.align.kind, 0u);
  const auto* p = dynamic_cast<const layout::Paragraph*>(raised.flowable.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->style->font_size, pts(8));
  EXPECT_EQ(p->style->line_height, pts(8));
  EXPECT_TRUE(p->no_wrap);
  EXPECT_FALSE(p->role);

  style::ComputedStyle super = plain;
  super.vertical_align.keyword = css::VerticalAlignKeyword::Super;
  const html::LayoutItem shifted = html::make_call_run("a", super, pts(12), false, nullptr, nullptr);
  EXPECT_EQ(shifted.align.kind, 1u);
  EXPECT_EQ(shifted.align.shift, -html::vertical_align_shift(pts(12), 3));
}

TEST(TextBuilders, GlyphReportsCoverTheFirstLetter) {
  // The snowman is in no face: reported once from the letter alone.
  const auto fonts = layout::text_test::preview_registry();
  const style::StyleContext styles = story_test::styles_from("p { font-family: Sans } p::first-letter { color: red }");
  font::GlyphReport report;
  html::StoryOptions options;
  options.glyph_report = &report;
  const auto story = html::compile_story("<p>\u2603ab</p>", styles, fonts, nullptr, options);
  ASSERT_EQ(story.size(), 1u);
  ASSERT_TRUE(report.entries.count(0x2603));
  EXPECT_EQ(report.entries.size(), 1u);
}

TEST(TextBuilders, FlatRoadTrace) {
  char path[] = "/tmp/text_builder_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    diag::DebugLog log(diag::DebugLog::File(fdopen(fd, "w")));
    html::StoryOptions options;
    options.log = &log;
    story_of("<p>x</p><p> </p>", "", options);
  }
  std::ifstream in(path);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"name\":\"story.");
    if (at == std::string::npos) continue;
    const size_t start = at + 8, end = line.find('"', start);
    const std::string name = line.substr(start, end - start);
    if (name.rfind("story.text", 0) == 0 || name == "story.glyph.report") names.push_back(name);
  }
  std::remove(path);
  const std::vector<std::string> expected = {"story.text.extract", "story.text.transform", "story.glyph.report",
                                             "story.text.extract"};
  EXPECT_EQ(names, expected);
}

TEST(TextBuilders, DeepContentIsReadAsText) {
  // Styling every level of a deep subtree would cost the whole chain above
  // each level: past the walk's depth bound the text is read plainly.
  for (const char* open : {"<pre>", "<div><li>", "<h1>"}) {
    std::string html = open;
    for (int i = 0; i < 100000; ++i) html += "<span>";
    html += "deep  text";
    const auto story = story_of(html);
    ASSERT_EQ(story.size(), 1u) << open;
    EXPECT_NE(text_of(*story[0]).find("deep"), std::string::npos) << open;
  }
}

TEST(TextBuilders, GlyphReportsCoverInlineText) {
  // Text nodes compiled inline report what no face shows, as paragraphs do.
  const auto fonts = layout::text_test::preview_registry();
  const style::StyleContext styles = story_test::styles_from("body { font-family: Sans }");
  font::GlyphReport report;
  html::StoryOptions options;
  options.glyph_report = &report;
  html::compile_story("<div>a <b style='color: red'>\u2603</b></div>", styles, fonts, nullptr, options);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries.begin()->first, 0x2603u);
}

TEST(ParagraphBuilder, GeneratedContentKeepsItsOwnStyle) {
  // ::after text is compiled as its own run, not folded into the paragraph.
  const auto story = story_of("<p>body</p>", "p::after { content: ' tail'; color: rgb(255, 0, 0) }");
  ASSERT_EQ(story.size(), 1u);
  EXPECT_EQ(text_of(*story[0]), "body tail");
  const auto* box = first_box(story);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->children.size(), 1u);
  EXPECT_NE(dynamic_cast<const layout::InlineBlockLayoutFlowable*>(story_test::unwrap(box->children[0].get())), nullptr);
}

TEST(ParagraphBuilder, InitialsTakeRoomFromTheFirstLines) {
  // The lines beside an initial are shorter than those of the same text
  // without one; a sunk initial shortens as many lines as it spans.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  const std::string html = "<p>" + words + "</p>";
  const Built plain = build(html);
  ASSERT_NE(plain.p, nullptr);
  const auto base = plain.p->line_texts(pts(150));
  for (const char* css : {"p::first-letter { float: left; font-size: 100pt }", "p::first-letter { initial-letter: 3 }"}) {
    const Built b = build(html, css);
    ASSERT_TRUE(b.p && b.p->floating_initial) << css;
    const auto lines = b.p->line_texts(pts(150));
    ASSERT_GE(lines.size(), 4u) << css;
    EXPECT_LT(lines[0].size() + 1, base[0].size()) << css;
    EXPECT_LT(lines[2].size(), base[2].size()) << css;
  }
  const Built sunk = build(html, "p::first-letter { initial-letter: 3 }");
  EXPECT_EQ(sunk.p->line_texts(pts(150))[3].size(), base[3].size());
}

TEST(ParagraphBuilder, InlineRunsShareEqualPieces) {
  // A coerced run holds one line box per word of one style, per space and
  // per strut, made once in the compile and shared by every place of it in
  // every paragraph; the lines still place each of those places.
  const auto fonts = layout::text_test::preview_registry();
  const style::StyleContext styles = story_test::styles_from("p { font-family: Sans } .b { font-weight: bold }");
  const auto story = html::compile_story(
      "<p>alpha <span class=b>beta</span> alpha beta alpha</p><p>beta <span class=b>gamma</span> alpha</p>", styles,
      fonts, nullptr, {});
  const layout::ContainerFlowable* body = story.size() == 1 ? story_test::as_box(story[0].get()) : nullptr;
  ASSERT_TRUE(body);
  ASSERT_EQ(body->children.size(), 2u);
  auto run_of = [](const layout::Flowable* f) -> const layout::InlineBlockLayoutFlowable* {
    const layout::ContainerFlowable* box = story_test::as_box(f);
    if (!box) return nullptr;
    for (const auto& c : box->children)
      if (const auto* r = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(story_test::unwrap(c.get()))) return r;
    return nullptr;
  };
  const layout::InlineBlockLayoutFlowable* first = run_of(body->children[0].get());
  const layout::InlineBlockLayoutFlowable* second = run_of(body->children[1].get());
  ASSERT_TRUE(first && second);
  // The places of each text (the strut's is empty), by the flowable that stands there.
  auto places = [](const layout::InlineBlockLayoutFlowable& run, std::string_view text) {
    std::vector<const layout::Flowable*> out;
    for (const layout::InlineItem& item : run.items)
      if (item.flowable->text_content().value_or("") == text) out.push_back(item.flowable.get());
    return out;
  };
  const auto alphas = places(*first, "alpha"), betas = places(*first, "beta"), spaces = places(*first, " ");
  ASSERT_EQ(alphas.size(), 3u);
  ASSERT_EQ(betas.size(), 2u);
  EXPECT_TRUE(alphas[0] == alphas[1] && alphas[1] == alphas[2]);
  EXPECT_NE(betas[0], betas[1]);  // bold and regular are two records
  ASSERT_GE(spaces.size(), 2u);
  EXPECT_EQ(spaces.front(), spaces.back());
  ASSERT_EQ(places(*second, "alpha").size(), 1u);
  EXPECT_EQ(places(*second, "alpha").front(), alphas[0]);
  ASSERT_EQ(places(*second, "beta").size(), 1u);
  EXPECT_EQ(places(*second, "beta").front(), betas[1]);
  EXPECT_EQ(second->items.front().flowable, first->items.front().flowable);  // the strut

  // Laid out on one line, the three places of the one word stand apart, in order.
  const layout::SharedInlineLayout laid = layout::layout_inline_block(*first, pts(400));
  ASSERT_EQ(laid->lines.size(), 1u);
  std::vector<Pt> xs;
  for (const layout::PlacedInlineItem& p : laid->lines[0].items)
    if (first->items[p.item_index].flowable.get() == alphas[0]) xs.push_back(p.x);
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_LT(xs[0], xs[1]);
  EXPECT_LT(xs[1], xs[2]);
}
