// Flex and grid containers through the story compile: item order, anonymous
// and generated items, the axes, grid cells with spacers, overlays and span
// wrappers, bounded cells and the figure role.
#include <gtest/gtest.h>

#include "html/grid/flex_compile.h"
#include "html/grid/grid_compile.h"
#include "layout/containers/container.h"
#include "layout/flex/flex.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

struct GridCompiled {
  std::vector<layout::FlowableBox> story;
  const layout::ContainerFlowable* box = nullptr;
  const layout::FlexFlowable* flex = nullptr;
};

// The first flex flowable of a story, through tag wrappers and boxes, and
// the box holding it.
void find_flex(const layout::Flowable* f, const layout::ContainerFlowable* holder, GridCompiled& c) {
  if (!f || c.flex) return;
  if (const auto* flex = dynamic_cast<const layout::FlexFlowable*>(f)) {
    c.flex = flex;
    c.box = holder;
  } else if (const auto* meta = dynamic_cast<const layout::MetaFlowable*>(f)) {
    find_flex(meta->child.get(), holder, c);
  } else if (const auto* box = dynamic_cast<const layout::ContainerFlowable*>(f)) {
    for (const auto& k : box->children) find_flex(k.get(), box, c);
  }
}

GridCompiled compile_grid_html(std::string_view html, std::string_view css) {
  GridCompiled c;
  c.story = story_of(html, css);
  for (const auto& f : c.story) find_flex(f.get(), nullptr, c);
  return c;
}

// The text of an item with its boxes, line boxes and wrappers opened.
std::string item_text(const layout::Flowable& f) {
  if (auto t = f.text_content()) return *t;
  std::vector<const layout::Flowable*> leaves;
  collect_leaves(f, leaves);
  std::string out;
  for (const layout::Flowable* leaf : leaves) {
    const std::optional<std::string> t = leaf->text_content();
    if (!t) return "?";
    out += *t;
  }
  return leaves.empty() ? "?" : out;
}

// "_" for a spacer, "[n]" for an overlay of n boxes, "~" + text for a span
// wrapper, else the item's text.
std::vector<std::string> flex_cells(const layout::FlexFlowable& flex) {
  std::vector<std::string> out;
  for (const auto& item : flex.items) {
    const layout::Flowable& f = *item.child;
    if (f.is_spacer()) {
      out.push_back("_");
    } else if (const auto* o = dynamic_cast<const layout::OverlayFlowable*>(&f)) {
      out.push_back("[" + std::to_string(o->layers.size()) + "]");
    } else if (const auto* w = dynamic_cast<const layout::ExpandedWidthFlowable*>(&f)) {
      out.push_back("~" + item_text(*w->child));
    } else {
      out.push_back(item_text(f));
    }
  }
  return out;
}

}  // namespace

TEST(FlexCompile, ItemsInOrderWithGeneratedAndAnonymousContent) {
  const auto c = compile_grid_html(
      "<div class=f><p>a</p><p style='order:-1'>b</p>text<p style='display:none'>x</p>"
      "<span style='display:contents'><p>c</p><p>d</p></span></div>",
      ".f { display: flex; gap: 10pt } .f::before { content: 'B' } .f::after { content: 'A' }");
  ASSERT_TRUE(c.flex);
  EXPECT_EQ(flex_cells(*c.flex), (std::vector<std::string>{"b", "B", "a", "text", "c", "d", "A"}));
  EXPECT_FALSE(c.flex->grid_columns);
  EXPECT_FALSE(c.flex->flex_wrap);
  EXPECT_EQ(c.flex->horizontal_gap, css::LengthValue::absolute(Pt::from_points(10)));
  EXPECT_TRUE(compile_grid_html("<div style='display:flex'></div>", "").flex->items.empty());
}

TEST(FlexCompile, AxesFromDirectionWritingModeAndFlexDirection) {
  struct Case {
    css::DisplayValue display;
    uint8_t writing_mode, direction;
    css::FlexDirection flow;
    html::FlexAxes want;
  } cases[] = {
      {css::DisplayValue::Flex, 0, 1, css::FlexDirection::Row, {false, true, false}},
      {css::DisplayValue::Flex, 0, 0, css::FlexDirection::RowReverse, {false, true, false}},
      {css::DisplayValue::Flex, 0, 1, css::FlexDirection::ColumnReverse, {true, true, true}},
      {css::DisplayValue::Flex, 1, 0, css::FlexDirection::Row, {true, false, true}},
      {css::DisplayValue::Flex, 2, 0, css::FlexDirection::ColumnReverse, {false, true, false}},
      {css::DisplayValue::Grid, 1, 1, css::FlexDirection::Column, {false, true, true}},
  };
  for (const auto& c : cases) {
    style::ComputedStyle s;
    s.display = c.display;
    s.writing_mode = c.writing_mode;
    s.direction = c.direction;
    s.layout.edit().flex_direction = c.flow;
    EXPECT_EQ(html::flex_axes(s), c.want) << int(c.writing_mode) << int(c.flow);
  }
}

TEST(GridCompile, CellsSpacersOverlaysAndWrappers) {
  // Four items in three fixed columns: one row and a spacer-filled second.
  auto c = compile_grid_html("<div class=g><p>a</p><p>b</p><p>c</p><p>d</p></div>",
                   ".g { display: grid; grid-template-columns: 100pt 100pt 100pt; gap: 12pt }");
  ASSERT_TRUE(c.flex);
  EXPECT_EQ(c.flex->grid_columns, 3u);
  EXPECT_TRUE(c.flex->flex_wrap);
  EXPECT_EQ(flex_cells(*c.flex), (std::vector<std::string>{"a", "b", "c", "d", "_", "_"}));
  EXPECT_EQ(c.flex->column_tracks.size(), 3u);
  // An empty grid is one row of spacers.
  c = compile_grid_html("<div class=g></div>", ".g { display: grid; grid-template-columns: 1fr 1fr }");
  EXPECT_EQ(flex_cells(*c.flex), (std::vector<std::string>{"_", "_"}));
  // grid-column 4 / 2 covers columns 1 and 2; two items in one area overlay.
  c = compile_grid_html("<div class=g><p style='grid-column: 4 / 2'>s</p><p class=o>x</p><p class=o>y</p></div>",
              ".g { display: grid; grid-template-columns: auto auto auto } .o { grid-row: 2; grid-column: 1 }");
  EXPECT_EQ(flex_cells(*c.flex), (std::vector<std::string>{"_", "~s", "_", "[2]", "_", "_"}));
  // Column flow over two rows: three auto items take cells 0, C and 1.
  c = compile_grid_html("<div class=g><p>a</p><p>b</p><p>c</p></div>",
              ".g { display: grid; grid-auto-flow: column; grid-template-rows: 10pt 10pt }");
  ASSERT_EQ(c.flex->grid_columns, 2u);
  EXPECT_EQ(flex_cells(*c.flex), (std::vector<std::string>{"a", "c", "b", "_"}));
}

TEST(GridCompile, HugeLineNumbersStayBoundedAndFigureRole) {
  const auto c = compile_grid_html("<div class=g><p class=far>z</p></div>",
                         ".g { display: grid; grid-template-columns: repeat(1000, 1pt) }"
                         " .far { grid-row: 700000000; grid-column: 1000 }");
  ASSERT_TRUE(c.flex);
  EXPECT_LE(c.flex->items.size(), html::kMaxGridCells);
  EXPECT_EQ(c.flex->items.size() % 1000, 0u);
  EXPECT_EQ(flex_cells(*c.flex).back(), "z");

  const auto figure = compile_grid_html("<figure style='display:flex'><p>a</p></figure>", "");
  ASSERT_TRUE(figure.box && figure.box->structure_role);
  EXPECT_EQ(*figure.box->structure_role, "Figure");
}
