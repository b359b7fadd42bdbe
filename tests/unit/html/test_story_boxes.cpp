// Element boxes of the story compile: the box record, empty and plain boxes,
// roles, multi-column wrapping, inline runs with struts, the dispatch roads
// and the anonymous table row.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "layout/containers/container.h"
#include "layout/tables/table_model.h"
#include "layout/text/inline_context.h"
#include "layout/text/line_box.h"
#include "layout/flex/multicol.h"
#include "time_bound.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

using layout::ContainerFlowable;


// The body's box and its children.
const ContainerFlowable& body_of(const std::vector<layout::FlowableBox>& story) {
  static const ContainerFlowable empty({}, Pt::ZERO, Pt::ZERO);
  if (story.size() != 1 || !as_box(story[0].get())) {
    ADD_FAILURE() << "story is not one body box";
    return empty;
  }
  return *as_box(story[0].get());
}

std::string role_of(const ContainerFlowable& c) { return c.structure_role ? *c.structure_role : "<none>"; }

int64_t milli(const css::LengthValue& v) { return v.absolute_pt().to_milli(); }

}  // namespace

TEST(BoxBuilder, StyleLandsOnTheContainer) {
  const auto story = story_of(
      "<div>x</div>",
      "div { margin: 10pt 5pt 0 auto; padding: 2pt 1pt; border: 3pt dashed rgb(255, 0, 0); border-left-style: none;"
      " background: rgb(0, 0, 255); border-radius: 4pt; opacity: 1.5; box-sizing: border-box }");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 1u);
  const ContainerFlowable* div = as_box(body.children[0].get());
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(milli(div->margin[0]), 10000);
  EXPECT_EQ(milli(div->margin[1]), 5000);
  EXPECT_EQ(div->margin[3].kind(), css::LengthKind::Auto);
  EXPECT_EQ(milli(div->padding[0]), 2000);
  EXPECT_EQ(milli(div->padding[3]), 1000);
  for (int side = 0; side < 4; ++side) {
    // The computed widths are the used ones: a side with style none has 0.
    EXPECT_EQ(milli(div->border_width[side]), side == 3 ? 0 : 3000) << side;
    EXPECT_EQ(div->border_sides_paint().color[side].r, 1.0f);
    EXPECT_EQ(div->border_radius[side].absolute_pt().to_milli(), 4000);
  }
  EXPECT_EQ(div->border_sides_paint().style[0], css::BorderStyle::Dashed);
  EXPECT_EQ(div->border_sides_paint().style[3], css::BorderStyle::Solid);  // none is stored as solid
  ASSERT_TRUE(div->background_color);
  EXPECT_EQ(div->background_color->b, 1.0f);
  EXPECT_EQ(div->opacity, 1.0f);
  EXPECT_EQ(div->box_sizing, 1);
  EXPECT_FALSE(div->snap_x);  // only one horizontal margin is auto
  EXPECT_FALSE(div->structure_role);
  // Plain text: one paragraph with the role "P" in a CSS line box.
  ASSERT_EQ(div->children.size(), 1u);
  const auto* line = dynamic_cast<const layout::CssLineBoxFlowable*>(unwrap(div->children[0].get()));
  ASSERT_NE(line, nullptr);
  const auto* p = dynamic_cast<const layout::Paragraph*>(line->inner.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, "x");
  ASSERT_TRUE(p->role);
  EXPECT_EQ(*p->role, "P");
}

TEST(BoxBuilder, EqualBackgroundLayersAreShared) {
  // Boxes of equal layers share one record; a box with other layers, or
  // with the same image and another clip or blend mode, gets its own.
  const auto story = story_of(
      "<div class=a>0</div><div class=a>1</div><div class=c>2</div><div class=a>3</div><div class=d>4</div>"
      "<div class=b>5</div><div class=a>6</div><div>7</div>",
      ".a { background: url(a.png) no-repeat } .b { background: url(b.png) no-repeat }"
      " .c { background: url(a.png) no-repeat; background-clip: content-box }"
      " .d { background: url(a.png) no-repeat; background-blend-mode: multiply }");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 8u);
  std::vector<const layout::BackgroundLayers*> layers;
  for (const auto& child : body.children) {
    const ContainerFlowable* box = as_box(child.get());
    ASSERT_NE(box, nullptr);
    layers.push_back(box->background_layers.get());
  }
  EXPECT_EQ(layers[0], layers[1]);
  for (size_t i : {2, 4, 5}) EXPECT_NE(layers[i], layers[i - 1]) << i;
  auto image = [&](size_t i) { return std::get<css::image::Image>(layers[i]->images.at(0)).source; };
  for (size_t i : {0, 2, 3, 4, 6}) EXPECT_EQ(image(i), "a.png") << i;
  EXPECT_EQ(image(5), "b.png");
  EXPECT_EQ(layers[2]->clips, std::vector<css::BackgroundBox>{css::BackgroundBox::ContentBox});
  EXPECT_EQ(layers[3]->clips, layers[0]->clips);
  EXPECT_EQ(layers[4]->blend_modes.size(), 1u);
  EXPECT_EQ(layers[3]->blend_modes, layers[0]->blend_modes);
  EXPECT_TRUE(layers[0]->blend_modes.empty() || layers[0]->blend_modes[0] == 0);
  EXPECT_TRUE(layers[7]->images.empty());
  EXPECT_TRUE(as_box(body.children[0].get())->background_image);
}

// The rarely set fields are made only for a box with one of them: plain and
// bordered boxes (and an outline that is not drawn) hold none, and each kind
// of rare value lands in the box's own record.
TEST(BoxBuilder, RareFieldsOnlyWhereSet) {
  const auto story = story_of(
      "<div class=plain>0</div><div class=hidden>1</div><div class=outline>2</div><div class=turn>3</div>"
      "<div class=shadow>4</div><div class=origin>5</div>",
      ".plain { margin: 4pt; padding: 2pt; border: 1pt solid red; background: blue; border-radius: 3pt }"
      " .hidden { outline-color: red; outline-width: 4pt } .outline { outline: 2pt dashed rgb(255, 0, 0) }"
      " .turn { transform: rotate(10deg) } .shadow { box-shadow: 1pt 1pt red }"
      " .origin { transform-origin: 0 0 }");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 6u);
  auto box = [&](size_t i) { return as_box(body.children[i].get()); };
  for (size_t i = 0; i < 6; ++i) ASSERT_NE(box(i), nullptr) << i;
  EXPECT_FALSE(body.rare_fields);
  EXPECT_FALSE(box(0)->rare_fields);
  EXPECT_FALSE(box(1)->rare_fields);
  ASSERT_TRUE(box(2)->rare_fields);
  EXPECT_TRUE(box(2)->rare().outline_visible);
  EXPECT_EQ(milli(box(2)->rare().outline_width.value()), 2000);
  EXPECT_EQ(box(2)->rare().outline_style, css::BorderStyle::Dashed);
  EXPECT_EQ(box(2)->rare().outline_color.r, 1.0f);
  EXPECT_EQ(box(3)->rare().transforms.size(), 1u);
  ASSERT_TRUE(box(4)->rare().first_box_shadow);
  EXPECT_EQ(box(4)->rare().box_shadows.size(), 1u);
  EXPECT_NE(box(5)->rare().transform_origin.get(), layout::CompactOrigin::initial());
  EXPECT_TRUE(box(5)->rare().transforms.empty());
  for (size_t i : {3, 4, 5}) EXPECT_FALSE(box(i)->rare().outline_visible) << i;

  // The record a long story holds one of per element box.
  EXPECT_LE(sizeof(ContainerFlowable), 352u);
}

TEST(BoxBuilder, EmptyAndPlainBoxes) {
  struct Case {
    const char* html;
    const char* css;
    int boxes;  // children of the body; -1: no story at all
  } cases[] = {
      {"<div></div>", "", -1},                                   // plain and empty: nothing
      {"<div></div>", "div { break-before: page }", 1},          // the break needs a box
      {"<div></div>", "div { background: red }", 1},             // not plain
      {"<div></div><div></div>", "div { margin: 0 auto }", 2},   // auto margins are not zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " " + c.css);
    const auto story = story_of(c.html, c.css);
    if (c.boxes < 0) {
      EXPECT_TRUE(story.empty());
      continue;
    }
    const ContainerFlowable& body = body_of(story);
    ASSERT_EQ(body.children.size(), size_t(c.boxes));
    const ContainerFlowable* box = as_box(body.children[0].get());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->children.empty());
  }
  const auto story = story_of("<div></div>", "div { break-before: page }");
  EXPECT_EQ(as_box(body_of(story).children[0].get())->fragmentation.break_before, css::BreakValue::Page);
}

TEST(BoxBuilder, WidthsSnapAndRoles) {
  const auto story = story_of(
      "<div id=a>a</div><figure>f</figure><blockquote>q</blockquote><dd>d</dd>",
      "#a { display: inline-block; margin: 0 auto } figure, blockquote, dd { border: 1pt solid }");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 4u);
  // The inline-block joins a line of the body.
  const auto* line = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(unwrap(body.children[0].get()));
  ASSERT_NE(line, nullptr);
  const ContainerFlowable* a = as_box(line->items.back().flowable.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width.kind(), css::LengthKind::FitContent);
  EXPECT_TRUE(a->snap_x);
  const ContainerFlowable* figure = as_box(body.children[1].get());
  EXPECT_EQ(role_of(*figure), "Figure");
  EXPECT_TRUE(figure->figure_group);
  EXPECT_EQ(role_of(*as_box(body.children[2].get())), "<none>");
  // A plain-text dd keeps "LBody" on its paragraph, its box has none.
  EXPECT_EQ(role_of(*as_box(body.children[3].get())), "<none>");
  const auto leaves = story_leaves(story);
  std::vector<std::string> roles;
  for (const auto* f : leaves)
    if (const auto* p = dynamic_cast<const layout::Paragraph*>(f); p && p->role) roles.push_back(*p->role);
  EXPECT_EQ(roles, (std::vector<std::string>{"P", "BlockQuote", "LBody"}));
}

TEST(BoxBuilder, DescriptionListGroups) {
  const auto story = story_of("<dl><dt>A</dt><dd>1</dd><dt>B</dt><dt>C</dt><dd>2</dd></dl>");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 1u);
  const ContainerFlowable* dl = as_box(body.children[0].get());
  ASSERT_NE(dl, nullptr);
  EXPECT_EQ(role_of(*dl), "L");
  EXPECT_EQ(dl->rare().list_numbering, "Description");
  ASSERT_EQ(dl->children.size(), 2u);
  std::vector<std::string> groups;
  for (const auto& g : dl->children) {
    const ContainerFlowable* li = as_box(g.get());
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(role_of(*li), "LI");
    std::string text;
    std::vector<const layout::Flowable*> leaves;
    collect_leaves(*li, leaves);
    for (const auto* l : leaves) text += l->text_content().value_or("?");
    groups.push_back(text);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"A1", "BC2"}));
}

TEST(BoxBuilder, MultiColumnRunsBetweenSpanningChildren) {
  const char* css = "section { column-count: 3 } .s { column-span: all; border: 1pt solid }";
  const auto spanning = story_of("<section><div>A</div><div class=s>B</div><div>C</div></section>", css);
  const ContainerFlowable* section = as_box(body_of(spanning).children[0].get());
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(section->children.size(), 3u);
  const auto* first = dynamic_cast<const layout::MultiColumnFlowable*>(section->children[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->column_count, 3u);
  EXPECT_EQ(first->children.size(), 1u);
  EXPECT_TRUE(section->children[1]->spans_all_columns());
  EXPECT_NE(dynamic_cast<const layout::MultiColumnFlowable*>(section->children[2].get()), nullptr);

  const auto plain = story_of("<section><div>A</div><div>B</div><div>C</div></section>",
                              "section { column-count: 2 }");
  const ContainerFlowable* one = as_box(body_of(plain).children[0].get());
  ASSERT_EQ(one->children.size(), 1u);
  const auto* all = dynamic_cast<const layout::MultiColumnFlowable*>(one->children[0].get());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->children.size(), 3u);

  // Counts outside 1..256 are brought into it; an empty list still gives a
  // multi-column flowable.
  style::ComputedStyle style = style::initial_computed_style(styles_from(""));
  for (const auto& [given, used] : {std::pair<uint64_t, uint64_t>{0, 1}, {900, 256}, {7, 7}}) {
    style.layout.edit().column_count = given;
    const auto m = html::build_multicolumn_flowable({}, style, false);
    const auto* f = dynamic_cast<const layout::MultiColumnFlowable*>(m.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->column_count, used);
    EXPECT_TRUE(f->children.empty());
  }
}

TEST(InlineRuns, SettingsReachTheFormattingContexts) {
  // Two inline items in a 50 pt high box: one context, whose lines get no
  // minimum height from the box.
  const auto fixed = story_of("<div><b>a</b> <i>b</i></div>", "div { height: 50pt }");
  const ContainerFlowable* div = as_box(body_of(fixed).children[0].get());
  ASSERT_EQ(div->children.size(), 1u);
  const auto* run = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(unwrap(div->children[0].get()));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->min_line_height, std::nullopt);
  EXPECT_TRUE(run->inline_only);
  // inline, inline, block: a mixed context without a height, then the block.
  const auto mixed = story_of("<div><b>a</b><b>b</b><p>c</p></div>",
                              "div { height: 50pt; text-align: center; white-space: nowrap }");
  const ContainerFlowable* m = as_box(body_of(mixed).children[0].get());
  ASSERT_EQ(m->children.size(), 2u);
  const auto* ctx = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(unwrap(m->children[0].get()));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->items.size(), 2u);
  EXPECT_FALSE(ctx->min_line_height);
  EXPECT_TRUE(ctx->mixed_content);
  EXPECT_FALSE(ctx->inline_only);
  EXPECT_TRUE(ctx->no_wrap);
  EXPECT_EQ(ctx->text_align, 1);
}

TEST(InlineRuns, StrutsLeadTheRunAndFollowBreaks) {
  const style::StyleContext styles = styles_from("");
  const style::ComputedStyle style = style::initial_computed_style(styles);
  auto para = [](const char* t) { return html::LayoutItem::inline_item(std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain(t))); };
  auto br = [] { return html::LayoutItem::inline_item(std::make_unique<layout::ForcedLineBreakFlowable>(Pt::from_points(12))); };
  auto kinds = [](const std::vector<html::LayoutItem>& items) {
    std::string out;
    for (const auto& i : items) {
      const auto t = i.flowable->text_content();
      out += i.flowable->line_break_height() ? "br " : t && t->empty() ? "strut " : *t + " ";
    }
    return out;
  };
  EXPECT_EQ(kinds(html::coerce_inline_run({}, {}, style, nullptr, false)), "strut ");
  std::vector<html::LayoutItem> items;
  items.push_back(para("a"));
  items.push_back(br());
  items.push_back(para("b"));
  items.push_back(br());
  EXPECT_EQ(kinds(html::coerce_inline_run(std::move(items), {}, style, nullptr, false)), "strut a br strut b br ");

  // Coercing: blocks become inline with the given alignment, every non-break
  // flowable sits in a CSS line box whose second flag marks a raise that is
  // not whole CSS pixels.
  for (const auto& [shift_milli, flag_b] : {std::pair{-4000, true}, {-3000, false}, {4000, false}}) {
    std::vector<html::LayoutItem> run;
    run.push_back(html::LayoutItem::inline_item(std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain("x")),
                                                {1, Pt::from_milli(shift_milli)}));
    run.push_back(html::LayoutItem::block(std::make_unique<layout::Spacer>()));
    run.push_back(br());
    const auto out = html::coerce_inline_run(std::move(run), {2, Pt::ZERO}, style, nullptr, true);
    ASSERT_EQ(out.size(), 4u);
    const auto* box = dynamic_cast<const layout::CssLineBoxFlowable*>(out[2].flowable.get());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(out[2].is_inline());
    EXPECT_EQ(out[2].align.kind, 2u);
    EXPECT_EQ(box->passthrough, flag_b) << shift_milli;
    EXPECT_TRUE(box->skip_top_overflow);
    EXPECT_NE(dynamic_cast<const layout::ForcedLineBreakFlowable*>(out[3].flowable.get()), nullptr);
  }
}

TEST(CompileElement, RoadsByDisplayAndTag) {
  // display contents: ::before, children, ::after with no box of its own.
  const auto contents = story_of("<div id=c><p>in</p></div>",
                                 "#c { display: contents; border: 1pt solid } #c::before { content: 'b'; display: block }"
                                 " #c::after { content: 'a'; display: block }");
  EXPECT_EQ(story_texts(contents), (std::vector<std::string>{"b", "in", "a"}));
  EXPECT_EQ(body_of(contents).children.size(), 3u);
  // A span made block gets a box; an em made block passes through.
  const auto span = story_of("<span>s</span><em>e</em>", "span, em { display: block; padding: 1pt }");
  const ContainerFlowable& body = body_of(span);
  ASSERT_EQ(body.children.size(), 2u);
  EXPECT_NE(as_box(body.children[0].get()), nullptr);
  EXPECT_EQ(as_box(body.children[1].get()), nullptr);  // its paragraph
  // hr: half a line of space; br: a break at least one font size high.
  // (A br between blocks; beside text it is the line run's, and a paragraph
  // of plain text reads it as a line feed.)
  const auto hr = story_of("<hr><div><div>a</div><br><div>b</div></div>", "hr { line-height: 20pt } div { line-height: 2pt }");
  const auto leaves = story_leaves(hr);
  const auto* spacer = dynamic_cast<const layout::Spacer*>(leaves[0]);
  ASSERT_NE(spacer, nullptr);
  EXPECT_EQ(spacer->height, Pt::from_points(10));
  bool saw_break = false;
  for (const auto* f : leaves)
    if (auto h = f->line_break_height()) {
      EXPECT_EQ(*h, Pt::from_points(12));
      saw_break = true;
    }
  EXPECT_TRUE(saw_break);
}

TEST(CompileElement, AfterCountersApplyAfterTheChildren) {
  // ::after increments once the heading's content is done: the span inside
  // sees the value before it, the next heading the value after it.
  const auto story = story_of("<h2>A<span></span></h2><h2>B<span></span></h2><h2>C<span></span></h2>",
                              "h2::after { counter-increment: s; content: '|' } span::before { content: counter(s) }"
                              " h2::before { content: '#' counter(s) ' ' }");
  EXPECT_EQ(story_texts(story), (std::vector<std::string>{"#0 A0|", "#1 B1|", "#2 C2|"}));
  // A quote that ::after opens is open for the next element: the next one
  // nests, taking the second pair of the quotes list.
  const auto quotes = story_of("<div class=a>x</div><div class=b>y</div>",
                               "div { quotes: '\u201C' '\u201D' '\u2018' '\u2019' }"
                               " .a::after { content: open-quote } .b::before { content: open-quote }");
  EXPECT_EQ(story_texts(quotes), (std::vector<std::string>{"x\u201C", "\u2018y"}));
}

TEST(CompileElement, ListsAreFramedAndRounded) {
  const auto story = story_of("<ul><li>a<ul><li>b</li></ul></li></ul>", "");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 1u);
  const auto* top = dynamic_cast<const layout::CssPixelHeightFlowable*>(unwrap(body.children[0].get()));
  ASSERT_NE(top, nullptr);
  const ContainerFlowable* list = as_box(top->child.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(role_of(*list), "L");
  EXPECT_EQ(list->rare().list_numbering, "Disc");
  // The nested list stands inside an li: no rounding wrapper.
  bool nested_plain = false;
  std::vector<const ContainerFlowable*> stack{list};
  // An item's box holds its line box over marker and body.
  auto item_body = [](const layout::Flowable* f) {
    if (const auto* px = dynamic_cast<const layout::CssPixelHeightFlowable*>(unwrap(f))) f = px->child.get();
    if (const auto* line = dynamic_cast<const layout::CssLineBoxFlowable*>(unwrap(f))) f = unwrap(line->inner.get());
    if (const auto* li = dynamic_cast<const layout::ListItemFlowable*>(f)) f = li->body.get();
    return f;
  };
  while (!stack.empty()) {
    const ContainerFlowable* c = stack.back();
    stack.pop_back();
    for (const auto& ch : c->children) {
      if (const ContainerFlowable* b = as_box(item_body(ch.get()))) {
        if (b != list && role_of(*b) == "L") nested_plain = true;
        stack.push_back(b);
      }
    }
  }
  EXPECT_TRUE(nested_plain);
}

TEST(CompileElement, TableCaptionsAroundTheRows) {
  const auto story = story_of(
      "<table><caption>top</caption><caption class=b>bottom</caption><tr><td>x</td></tr></table>",
      "caption.b { caption-side: bottom }");
  const ContainerFlowable* wrapper = as_box(body_of(story).children[0].get());
  ASSERT_NE(wrapper, nullptr);
  ASSERT_EQ(wrapper->children.size(), 3u);
  EXPECT_EQ(role_of(*as_box(wrapper->children[0].get())), "Caption");
  const auto* table = dynamic_cast<const layout::TableFlowable*>(wrapper->children[1].get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->data->body_rows.at(0).at(0).text, "x");
  EXPECT_EQ(role_of(*as_box(wrapper->children[2].get())), "Caption");
  EXPECT_EQ(as_box(wrapper->children[0].get())->children.at(0)->text_content(), "top");
  EXPECT_EQ(as_box(wrapper->children[2].get())->children.at(0)->text_content(), "bottom");
}

TEST(AnonymousTableRow, TextCellsBecomeOneRow) {
  const char* css = ".c { display: table-cell; padding: 2pt; text-transform: uppercase } .n { display: none }";
  const auto story = story_of("<div><span class=c>a  b </span> <span class=n>x</span><span class=c>c</span>"
                              "<span class=c></span></div>",
                              css);
  const ContainerFlowable* div = as_box(body_of(story).children[0].get());
  ASSERT_NE(div, nullptr);
  const ContainerFlowable* outer = as_box(div->children.at(0).get());
  ASSERT_NE(outer, nullptr);
  const ContainerFlowable* table = as_box(outer->children.at(0).get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(role_of(*table), "Table");
  const ContainerFlowable* row = as_box(table->children.at(0).get());
  ASSERT_EQ(row->children.size(), 3u);
  for (const auto& cell : row->children) {
    EXPECT_EQ(role_of(*as_box(cell.get())), "TD");
    EXPECT_EQ(milli(as_box(cell.get())->padding[0]), 2000);
  }
  EXPECT_EQ(story_texts(story), (std::vector<std::string>{"A B", "C"}));
  // A cell holding an element: the ordinary walk.
  const auto declined = story_of("<div><span class=c><b>a</b></span></div>", css);
  for (const auto* f : story_leaves(declined)) EXPECT_EQ(dynamic_cast<const ContainerFlowable*>(f), nullptr);
  EXPECT_EQ(story_texts(declined), (std::vector<std::string>{"A"}));
}

TEST(CompileStory, ManySiblingsStayLinear) {
  const int n = 100000 >> kSizeShift;
  std::string html = "<div>";
  for (int i = 0; i < n; ++i) html += "<span>w</span> ";
  html += "</div>";
  for (int i = 0; i < n; ++i) html += "<p>p</p>";
  std::optional<decltype(story_of(html))> story;
  // Thread CPU time, so a busy machine does not count; a quadratic walk
  // takes hours here.
  const double seconds = seconds_taken([&] { story.emplace(story_of(html)); });
  EXPECT_EQ(story_texts(*story).size(), size_t(n) + 1);
  EXPECT_LT(seconds, 7.5 * kTimeScale);
}

TEST(BoxBuilder, GuttersAndSnappedChildren) {
  struct Case {
    const char* css;
    std::array<int64_t, 4> gutter;
    bool child_snapped;
  } cases[] = {
      {"#o { scrollbar-gutter: stable }", {0, 11250, 0, 0}, false},
      {"#o { scrollbar-gutter: stable; direction: rtl }", {0, 0, 0, 11250}, false},
      {"#o { scrollbar-gutter: stable both-edges }", {0, 11250, 0, 11250}, false},
      {"#o { padding-left: 10% }", {0, 0, 0, 0}, true},
      {"#o { padding-left: 2em }", {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    const auto story = story_of("<div id=o><div id=i>x</div></div>", std::string(c.css) + " #o, #i { border: 1pt solid }");
    const ContainerFlowable* outer = as_box(body_of(story).children.at(0).get());
    ASSERT_NE(outer, nullptr);
    for (int side = 0; side < 4; ++side) EXPECT_EQ(milli(outer->rare().scrollbar_gutter[side]), c.gutter[side]) << side;
    const ContainerFlowable* inner = as_box(outer->children.at(0).get());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->snap_x, c.child_snapped);
  }
}

TEST(CompileElement, CounterScopesAndHiddenElements) {
  struct Case {
    const char* html;
    const char* css;
    std::vector<std::string> texts;
  } cases[] = {
      // A reset belongs to the element's parent: seen by its following
      // sibling, gone outside that parent.
      {"<section><div class=r><p class=s></p></div><p class=s></p></section><p class=s></p>",
       ".r { counter-reset: c 5 } .s::before { content: counter(c) }",
       {"5", "5", "0"}},
      // Hidden elements do not count; a comment adds nothing.
      {"<h2>a</h2><h2 style='display:none'>b</h2><!-- c --><h2>c</h2>",
       "h2 { counter-increment: h } h2::before { content: counter(h) }",
       {"1a", "2c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(story_texts(story_of(c.html, c.css)), c.texts);
  }
}

TEST(CompileElement, CaptionTextKeepsPreSpaces) {
  struct Case {
    const char* css;
    const char* text;
  } cases[] = {{"", "a b"}, {"caption { white-space: pre }", "  a  b "}};
  for (const Case& c : cases) {
    const auto story = story_of("<table><caption>  a  <i>b</i> <b style='display:none'>x</b></caption></table>", c.css);
    EXPECT_EQ(story_texts(story).at(0), c.text) << c.css;
  }
}

// Orphans and widows past 32 bits saturate on every record that holds them
// (a box, a text paragraph, an inline run); cut to their low bits, 2^32 + 1
// would read as 1 and let the text break anywhere.
TEST(BoxBuilder, LineCountsPastThirtyTwoBitsSaturate) {
  const auto story = story_of("<div><p>x</p></div><div><b>a</b> <i>b</i></div>",
                              "div, p { orphans: 4294967297; widows: 8589934594 }");
  const ContainerFlowable& body = body_of(story);
  ASSERT_EQ(body.children.size(), 2u);
  const ContainerFlowable* div = as_box(body.children[0].get());
  ASSERT_NE(div, nullptr);
  ASSERT_EQ(div->children.size(), 1u);
  const ContainerFlowable* p = as_box(div->children[0].get());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->children.size(), 1u);
  const auto* line = dynamic_cast<const layout::CssLineBoxFlowable*>(unwrap(p->children[0].get()));
  ASSERT_NE(line, nullptr);
  const ContainerFlowable* runs = as_box(body.children[1].get());
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->children.size(), 1u);
  const auto* run = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(unwrap(runs->children[0].get()));
  ASSERT_NE(run, nullptr);
  const layout::BreakHints hints[] = {div->break_hints(), line->inner->break_hints(), run->fragmentation};
  for (const layout::BreakHints& h : hints) {
    EXPECT_EQ(h.orphans, UINT32_MAX);
    EXPECT_EQ(h.widows, UINT32_MAX);
  }
}
