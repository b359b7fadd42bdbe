// Revert-layer rollback, border finalisation, font faces, pseudo-elements,
// page styles, text styles, the trace line and concurrent use.
#include <cstdio>
#include <thread>

#include "diag/debug_log.h"
#include "style/finishing/font_faces.h"
#include "style/computed/page_styles.h"
#include "style/cascade/revert.h"
#include "style/computed/text_style.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

TEST(Rollback, RevertLayerReturnsToTheStartOfTheLayer) {
  const StyleContext ctx = context_from(
      "@layer a, b;"
      "@layer a { p { color: red; margin-left: 4pt } }"
      "@layer b { p { color: blue; margin-inline-start: 9pt; clip: rect(1px, 2px, 3px, 4px) }"
      "           p.x { color: revert-layer; margin-inline-start: revert-layer; clip: revert-layer } }");
  // revert-layer undoes what layer b has done so far, including its plain p rule, and brings back
  // the state left by layer a. The inline-start margin maps to the left side, so entry 3 returns
  // to 4 pt. Layer a sets no clip, so none remains.
  const ComputedStyle s = style_of(ctx, element("p", {}, {"x"}));
  EXPECT_EQ(s.color, (Rgb{1, 0, 0}));
  EXPECT_DOUBLE_EQ(pt(s.box->margin[3]), 4);
  EXPECT_FALSE(s.paint->clip.has_value());
  // The unlayered group starts after the layers; its first block is unmarked.
  const StyleContext later = context_from("@layer a { p { color: red } } p { color: blue } p.z { color: revert-layer }");
  // The blue rule belongs to the same unlayered group as the revert, so it is undone with it and
  // red returns.
  EXPECT_EQ(style_of(later, element("p", {}, {"z"})).color, (Rgb{1, 0, 0}));
}

TEST(Rollback, RevertedStyleNoneZeroesTheWidth) {
  // The style goes back to none while the width and colour of the shorthand stay declared. The 3
  // pt must then become zero, which only works if widths are finished after the rollback.
  const StyleContext ctx = context_from("p { border-top: 3pt solid red; border-top-style: revert-layer }");
  const ComputedStyle s = style_of(ctx, element("p"));
  EXPECT_EQ(s.box->border_style[0], css::BorderStyle::None);
  EXPECT_DOUBLE_EQ(pt(s.box->border_width[0]), 0);
}

TEST(Rollback, FinalisedBorderColourNeedsAgreeingVisibleSides) {
  // A single colour is kept only when the visible sides agree on it. Sides without a style, such
  // as right and bottom in the second row, have no say, and with no visible side there is no
  // colour.
  struct Case {
    std::string_view block;
    std::optional<Rgb> expected;
  } cases[] = {
      {"border-style: solid; border-width: 0", std::nullopt},
      {"border-top: 1pt solid red; border-left: 1pt solid red", Rgb{1, 0, 0}},
      {"border-top: 1pt solid red; border-left: 1pt solid blue", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(style_of_attribute(c.block).box->border_color, c.expected) << c.block;
  // The zero test has a tolerance: a percentage this small counts as no width.
  css::LengthValue tiny = css::LengthValue::percent(1e-7f);
  EXPECT_TRUE(border_width_is_zero(tiny));
}

TEST(FontFaces, ChoosesByStretchThenStyleThenWeight) {
  const StyleContext ctx = context_from(
      "@font-face { font-family: Brand; src: local(BrandRegular); font-weight: 400 }"
      "@font-face { font-family: Brand; src: local(BrandBold); font-weight: 700 }"
      "@font-face { font-family: Slant; src: local(SlantUpright) }"
      "@font-face { font-family: Slant; src: local(SlantOblique); font-style: oblique }"
      "@font-face { font-family: Slant; src: local(SlantCondensedItalic); font-style: italic; font-stretch: 50% }"
      "p { font-family: Brand, serif; font-weight: 600 } em { font-family: Slant; font-style: italic }");
  const ComputedStyle p = style_of(ctx, element("p"));
  // For 600 there is no exact face, and weights above 500 look to heavier faces first, so 700 is
  // taken before 400.
  EXPECT_EQ(*p.font_name, "BrandBold");
  EXPECT_TRUE(p.resolved_font_flags[1]);
  EXPECT_FALSE(p.resolved_font_flags[0]);
  // The faces run parallel to the family list, with an entry for serif too although no @font-face
  // names it.
  EXPECT_EQ(p.inherited->family_faces.size(), p.inherited->font_families.size());
  // Stretch is decided first, which rules out the 50% face although it is the only true italic.
  // Among the two left, oblique is closer to italic than upright.
  EXPECT_EQ(*style_of(ctx, element("em")).font_name, "SlantOblique");
  const StyleContext none = context_from("p { font-family: Brand }");
  // Without a @font-face rule the family name itself is the font name.
  EXPECT_EQ(*style_of(none, element("p")).font_name, "Brand");
}

TEST(PseudoElements, ExistOnlyThroughRulesAndContent) {
  const StyleContext ctx = context_from(
      "p::before { color: red } p.c::after { content: \"x\" } li::marker { color: blue }"
      "p::first-line { color: green } :is(p)::before { content: 'y' }");
  const ComputedStyle parent = initial_computed_style();
  // The result is empty when the pseudo-element does not exist. The keep flag matters for a marker
  // that has a rule but no content.
  const auto lite = [&](const css::ElementInfo& e, css::PseudoTarget kind, bool keep = false,
                        const ComputedStyle* with_parent = nullptr) {
    return compute_element_style_lite(ctx, e, with_parent ? *with_parent : parent, {}, uint8_t(kind), keep);
  };
  EXPECT_FALSE(lite(element("p"), css::PseudoTarget::After));
  EXPECT_TRUE(lite(element("p", {}, {"c"}), css::PseudoTarget::After));
  auto before = lite(element("p"), css::PseudoTarget::Before);
  ASSERT_TRUE(before);
  // Two rules match here: one gives only a colour, the other the content that lets the box exist.
  EXPECT_EQ(*before->content->content_text, "y");
  EXPECT_TRUE(lite(element("p"), css::PseudoTarget::FirstLine));
  // The li rule sets no content, so the marker is dropped unless the caller asks to keep it. For
  // the div below no marker rule matches, and the flag alone does not create one.
  EXPECT_FALSE(lite(element("li"), css::PseudoTarget::Marker));
  EXPECT_TRUE(lite(element("li"), css::PseudoTarget::Marker, true));
  EXPECT_FALSE(lite(element("div"), css::PseudoTarget::Marker, true));
  EXPECT_FALSE(lite(element("p"), css::PseudoTarget::Element));
}

TEST(PageStyles, MergeAndMargins) {
  css::PageStyle base;
  base.margin_left.absolute = Pt::from_points(72);
  base.margin_top.absolute = Pt::from_points(10);
  css::PageMarginBox box;
  box.position = css::MarginBoxPosition::TopCenter;
  // One default item is enough to make the content present, so its survival in the merge can be
  // seen.
  box.content = std::vector<css::MarginBoxContentItem>{{}};
  box.color = css::CssColor{0, 0, 1, 1};
  base.margin_boxes.push_back(box);
  EXPECT_EQ(merge_page_styles(base, css::PageStyle{}), base);
  css::PageStyle over;
  // The percentage replaces the base's 72 pt left margin, while the top margin, unset here, keeps
  // its 10 pt.
  over.margin_left.percentage = 0.1f;
  css::PageMarginBox red;
  red.position = css::MarginBoxPosition::TopCenter;
  red.color = css::CssColor{1, 0, 0, 1};
  over.margin_boxes.push_back(red);
  const css::PageStyle m = merge_page_styles(base, over);
  EXPECT_FALSE(m.margin_left.absolute && !m.margin_left.percentage);
  EXPECT_EQ(m.margin_left.percentage, 0.1f);
  EXPECT_EQ(m.margin_top.absolute, Pt::from_points(10));
  // Margin boxes are paired by position and merged field by field: the result is one box with the
  // new red and the base's content.
  ASSERT_EQ(m.margin_boxes.size(), 1u);
  EXPECT_EQ(m.margin_boxes[0].color->r, 1);
  EXPECT_TRUE(m.margin_boxes[0].content);

  css::PageStyle tenth;
  tenth.margin_top.percentage = tenth.margin_right.percentage = tenth.margin_bottom.percentage =
      tenth.margin_left.percentage = 0.1f;
  const auto r = resolve_page_margins(tenth, {}, Pt::from_points(612), Pt::from_points(792));
  ASSERT_TRUE(r);
  // Percentages of the top margin refer to the page height, 792 pt, and those of the right margin
  // to its width, 612 pt.
  EXPECT_DOUBLE_EQ(pt((*r)[0]), 79.2);
  EXPECT_DOUBLE_EQ(pt((*r)[1]), 61.2);
  // With no margin given there is no result, which differs from margins of zero.
  EXPECT_FALSE(resolve_page_margins(css::PageStyle{}, {}, Pt::from_points(612), Pt::from_points(792)));
}

TEST(TextStyles, BuiltFromTheComputedStyle) {
  const TextStyle t = build_text_style(initial_computed_style());
  EXPECT_EQ(*t.font_name, "Helvetica");
  // The initial 12 pt font with a normal line height gives 12 x 1.2.
  EXPECT_DOUBLE_EQ(pt(t.line_height), 14.4);
  EXPECT_TRUE(t.normal_line_height);
  EXPECT_TRUE(t.from_computed_style);
  EXPECT_FALSE(default_text_style().from_computed_style);
  // In a vertical writing mode the inline axis runs down the page, so the inline size is the
  // height and the block size the width.
  const ComputedStyle v = style_of_attribute("writing-mode: vertical-rl; width: 10pt; height: 20pt; container-type: size");
  css::ElementInfo record;
  fill_query_container_fields(record, v);
  EXPECT_EQ(record.container_facts().container_type, 2);
  EXPECT_EQ(record.container_facts().inline_size, Pt::from_points(20));
  EXPECT_EQ(record.container_facts().block_size, Pt::from_points(10));
  // An element that is no container keeps no facts.
  fill_query_container_fields(record, initial_computed_style());
  // The record still held the facts of the container above, so the call has to clear them and not
  // merely skip the element.
  EXPECT_EQ(record.container, nullptr);
}

// Reads the whole log back from its start. The flush and the rewind are needed between writing and
// reading the same stream.
std::string read_log(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

TEST(Trace, MatchLineEscapesItsTexts) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  diag::DebugLog log{diag::DebugLog::File(f)};
  const StyleContext ctx = context_from("p { color: red } div { color: red }", {}, &log);
  css::ElementInfo parent = element("div", "top");
  // A control character and a quote in the class name must both be escaped for the line to be
  // valid JSON.
  css::ElementInfo p = element("p", {}, {std::string("a\x01\"b")});
  // This index is printed as nth-child(2).
  p.index = 2;
  compute_element_style(ctx, p, initial_computed_style(), {}, std::span<const css::ElementInfo>(&parent, 1));
  compute_element_style(ctx, element("em"), initial_computed_style(), {}, {});
  // Every element gets a css.computed line after its match line (if any).
  const std::string text = read_log(f);
  const std::string match =
      "{\"type\":\"css.match\",\"node\":\"div#top:nth-child(1) > p.a\\u0001\\\"b:nth-child(2)\","
      "\"selectors\":[\"p\"]}\n";
  // The match line must be the very first thing in the log. It lists only the selector that
  // matched p; the div rule applies to the parent, which appears in the path but is not styled
  // here.
  EXPECT_EQ(text.substr(0, match.size()), match);
  EXPECT_NE(text.find("\n{\"type\":\"css.computed\",\"node\":\"div#top:nth-child(1) > p.a\\u0001\\\"b:nth-child(2)\","
                      "\"style\":{\"display\":"),
            std::string::npos);
  EXPECT_NE(text.find("\n{\"type\":\"css.computed\",\"node\":\"em:nth-child(1)\",\"style\":{"), std::string::npos);
  // No rule matches em, so it has a computed line but no match line.
  EXPECT_EQ(text.find("css.match\",\"node\":\"em"), std::string::npos);
}

TEST(Concurrency, OneContextServesSeveralThreads) {
  const StyleContext ctx = context_from(
      ":root { --c: red } p { color: var(--c, blue); margin: 1pt 2pt } .a { font-weight: bolder }"
      "@layer x { p.a { width: 10pt } } div p { padding-left: 3pt }");
  std::vector<css::ElementInfo> elements;
  // The two remainders mix tags and classes, so that neighbouring elements match different sets of
  // rules.
  for (int i = 0; i < 64; ++i) elements.push_back(element(i % 2 ? "p" : "div", {}, {i % 3 ? "a" : "b"}));
  const css::ElementInfo ancestor = element("div");
  const ComputedStyle parent = initial_computed_style();
  std::vector<ComputedStyle> expected;
  // The expected styles are made on one thread before the others start. From then on both vectors
  // are only read, so they need no lock.
  for (const auto& e : elements) expected.push_back(compute_element_style(ctx, e, parent, {}, {&ancestor, 1}));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < elements.size(); ++i)
          if (!(compute_element_style(ctx, elements[i], parent, "left: 1pt", {&ancestor, 1}).color ==
                expected[i].color))
            ++mismatches;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Robustness, DeepTreesNeedNoDeepStack) {
  const StyleContext ctx = context_from("div { margin-left: 1pt; --d: 2pt; padding: var(--d) } div div { color: red }");
  std::vector<css::ElementInfo> chain;
  chain.reserve(20000);
  ComputedStyle style = initial_computed_style();
  for (int depth = 0; depth < 20000; ++depth) {
    css::ElementInfo e = element("div");
    // Each style becomes the parent of the next, 20000 levels down. The ancestor span holds at
    // most the first two elements, which keeps the cost of a step constant and is still enough for
    // "div div" to match.
    style = compute_element_style(ctx, e, style, {}, {chain.data(), std::min<size_t>(chain.size(), 2)});
    // The element joins the chain only after it has been styled, so it is never its own ancestor.
    chain.push_back(std::move(e));
  }
  EXPECT_EQ(style.color, (Rgb{1, 0, 0}));
  // Padding is not inherited, so the deepest element has resolved var(--d) for itself.
  EXPECT_DOUBLE_EQ(pt(style.box->padding[0]), 2);
}

}  // namespace
