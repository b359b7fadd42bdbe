/*
 * Compiles small HTML documents into stories of flowables and checks their text, order and
 * structure. Most tests pass markup and a style sheet to story_of and then read the result through
 * story_texts or story_leaves. The table frame and canvas background tests instead parse the
 * document and build the styles themselves, then call the one function they check. Each test
 * builds its own input, so none relies on another having run first. The trace test also writes its
 * log to a temporary file and reads it back once the log is gone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "diag/debug_log.h"
#include "css/syntax/element_info.h"
#include "html/tables/table_frame.h"
#include "layout/containers/container.h"
#include "layout/tables/table_model.h"
#include "layout/text/paragraph.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "layout/core/simple_flowables.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

// A leaf that takes no space and only carries its text, so a test can recognise it in the grouped
// story.
struct Dummy final : layout::Flowable {
  std::string t;
  explicit Dummy(std::string s) : t(std::move(s)) {}
  layout::FlowableBox clone_box() const override { return std::make_unique<Dummy>(*this); }
  layout::Size wrap(Pt, Pt) const override { return {}; }
  std::optional<std::string> text_content() const override { return t; }
  std::string_view type_name() const override { return "dummy"; }
};

}  // namespace

// The four items become three entries: a and b share one, B passes through with its own text, and
// c gets another. The block therefore splits the inline runs, and an empty list gives an empty
// story.
TEST(GroupInlineRuns, InlineRunsBetweenBlocks) {
  std::vector<html::LayoutItem> items;
  items.push_back(html::LayoutItem::inline_item(std::make_unique<Dummy>("a")));
  items.push_back(html::LayoutItem::inline_item(std::make_unique<Dummy>("b")));
  items.push_back(html::LayoutItem::block(std::make_unique<Dummy>("B")));
  items.push_back(html::LayoutItem::inline_item(std::make_unique<Dummy>("c")));
  const auto story = html::group_inline_runs(std::move(items));
  ASSERT_EQ(story.size(), 3u);
  EXPECT_EQ(story[1]->text_content(), "B");
  EXPECT_TRUE(html::group_inline_runs({}).empty());
}

TEST(CompileStory, BlocksInlineMarkupAndHiddenText) {
  // Whitespace between inline elements collapses to single spaces, including the newline before
  // "four", while pre keeps its double space and line break. The hidden div and the script must
  // add no entry at all.
  const auto story = story_of(
      "<h1>Title</h1><p>one <b>two</b>  <i>three</i>\n four</p><div style='display:none'>gone</div>"
      "<pre>a  b\nc</pre><script>x()</script>");
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Title");
  EXPECT_EQ(texts[1], "one two three four");
  EXPECT_EQ(texts[2], "a  b\nc");
}

// The sheet never resets the counter, so the first increment gives 1. If each heading started with
// fresh counters, all three would read "1."; the ::after text also shows that the value set in
// ::before is still visible after the content.
TEST(CompileStory, BeforeCountersCarryAcrossHeadings) {
  // Each heading's ::before increments the counter on the live context.
  const auto story = story_of("<h2>A</h2><h2>B</h2><h2>C</h2>",
                              "h2::before { counter-increment: s; content: counter(s) '. ' }"
                              " h2::after { content: ' [' counter(s) ']' }");
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "1. A [1]");
  EXPECT_EQ(texts[1], "2. B [2]");
  EXPECT_EQ(texts[2], "3. C [3]");
}

TEST(CompileStory, ListMarkers) {
  // ol and ul become L boxes of marked items (their markers are tested with
  // the list compile); an li outside a list keeps its plain text marker.
  const auto story = story_of("<ol><li>Milk</li><li>Eggs</li></ol><ul><li>Tea</li></ul>"
                              "<div><li>Milk</li></div>");
  const auto leaves = story_leaves(story);
  ASSERT_EQ(leaves.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(dynamic_cast<const layout::ListItemFlowable*>(leaves[i]));
  EXPECT_EQ(leaves[3]->text_content().value_or(""), "- Milk");
}

TEST(CompileStory, TraceRecordsInOrderOnlyWithALog) {
  // mkstemp writes the generated name over the X characters, so this has to be a writable array,
  // and it names the real file afterwards.
  char path[] = "/tmp/story_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The surrounding block ends the log's life before the file is read, as records may sit in the
    // stream's buffer until then.
    diag::DebugLog log(diag::DebugLog::File(fdopen(fd, "w")));
    html::StoryOptions options;
    options.log = &log;
    const auto story = story_of("<p>x</p>", "", options);
    EXPECT_EQ(story.size(), 1u);
  }
  std::ifstream in(path);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"name\":\"story.");
    if (at == std::string::npos) continue;
    // The text "name":" with its quotes and colon is eight characters long, so `start` lands on
    // the s of "story." and `end` on the closing quote.
    const size_t start = at + 8, end = line.find('"', start);
    const std::string name = line.substr(start, end - start);
    // Text and glyph report records are left out of the order check; rfind at position 0 is a
    // prefix test.
    if (name.rfind("story.text", 0) == 0 || name == "story.glyph.report") continue;
    names.push_back(name);
  }
  std::remove(path);
  // Root style, then body and p each: element, facts, classes, attributes, style.
  std::vector<std::string> expected = {"story.parse_html", "story.nodes", "story.style.root"};
  for (int i = 0; i < 2; ++i)
    for (const char* n : {"story.elements", "story.element_info", "story.classes", "story.attrs", "story.style.compute"})
      expected.push_back(n);
  for (const char* n : {"story.collect", "story.items", "story.flowables", "story.flowables"}) expected.push_back(n);
  EXPECT_EQ(names, expected);
}

TEST(CompileStory, DeepNestingAndWideSiblingsStayBounded) {
  std::string deep;
  // The tags stay open, leaving 100000 nested levels for the parser and the compile to handle. The
  // text must still arrive as a single entry; the spans below repeat this for inline nesting.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deep text";
  const auto story = story_of(deep);
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "deep text");

  std::string spans = "<p>";
  for (int i = 0; i < 100000; ++i) spans += "<span>";
  spans += "inner";
  EXPECT_EQ(story_texts(story_of(spans)), std::vector<std::string>{"inner"});
}

// A border attribute of 1 means one pixel, 750 thousandths of a point, and 1500 of spacing. Zero,
// negative and non-numeric values give no spacing. A CSS border-top of 2px wins over the attribute
// with 1500, whereas cellspacing=4 wins over border-spacing with 4 * 750 = 3000.
TEST(TableFrame, BorderAttributeAgainstCss) {
  struct Case {
    const char* html;
    const char* css;
    int width_milli;  // top border; -1: the computed one
    float top_grey;
    int spacing_milli;
  } cases[] = {
      {"<table border=\"1\"></table>", "", 750, 238.0f / 255.0f, 1500},
      {"<table border=\"0\"></table>", "", -1, 0, 0},
      {"<table border=\"-2\"></table>", "", -1, 0, 0},
      {"<table border=\"thin\"></table>", "", -1, 0, 0},
      {"<table border=\"1\"></table>", "table { border-top: 2px solid red }", 1500, 1.0f, 1500},
      {"<table border=\"1\" cellspacing=\"4\"></table>", "table { border-spacing: 9px }", 750, 238.0f / 255.0f, 3000},
  };
  for (const Case& c : cases) {
    const style::StyleContext styles = styles_from(c.css);
    const markup::DomNodeRef doc = markup::parse_html_document(c.html);
    const markup::DomNode* table = nullptr;
    auto walk = markup::DomDescendants::of(*doc);
    while (auto n = walk.next())
      if ((*n)->local_name() == "table") table = n->get();
    ASSERT_NE(table, nullptr);
    const css::ElementInfo info = css::build_element_info(*table, false);
    // The table is styled alone, with the initial style as parent and no ancestors, so nothing
    // from html or body reaches it.
    const style::ComputedStyle style =
        style::compute_element_style(styles, info, style::initial_computed_style(styles), std::nullopt, {});
    const html::TableFrame f = html::resolve_table_frame(*table, style);
    SCOPED_TRACE(c.html);
    if (c.width_milli >= 0) {
      EXPECT_EQ(f.border_widths[0].absolute_pt().to_milli(), c.width_milli);
      EXPECT_EQ(f.border_colors[0].r, c.top_grey);
    }
    // Only the cases with the attribute's own frame get here. That frame is lighter at index 0
    // (238/255) than at index 2 (154/255), and the decimal literals must match the same floats
    // exactly.
    if (c.width_milli == 750) {
      EXPECT_EQ(f.border_colors[2].r, 154.0f / 255.0f);
      EXPECT_EQ(f.border_colors[2].r, 0.6039216f);
      EXPECT_EQ(f.border_colors[0].r, 0.93333334f);
      EXPECT_EQ(f.border_styles[1], css::BorderStyle::Solid);
    }
    EXPECT_EQ(f.horizontal_spacing.absolute_pt().to_milli(), c.spacing_milli);
    EXPECT_EQ(f.vertical_spacing.absolute_pt().to_milli(), c.spacing_milli);
  }
}

TEST(CompileStory, TableTextKeepsRowOrder) {
  const auto story = story_of("<table border=1><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>");
  ASSERT_EQ(story.size(), 1u);
  // body > the table's wrapper (the frame) > the table.
  const auto* body = as_box(story[0].get());
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->children.size(), 1u);
  const auto* wrapper = as_box(body->children[0].get());
  ASSERT_NE(wrapper, nullptr);
  // The border sits on the wrapper and not on the table inside it: border=1 is again 750
  // thousandths, here read from the side at index 3.
  EXPECT_EQ(wrapper->border_width[3].absolute_pt().to_milli(), 750);
  EXPECT_EQ(wrapper->border_sides_paint().color[0].r, 0.93333334f);
  EXPECT_EQ(wrapper->border_sides_paint().color[2].r, 0.6039216f);
  ASSERT_EQ(wrapper->children.size(), 1u);
  const auto* table = dynamic_cast<const layout::TableFlowable*>(wrapper->children[0].get());
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->role);
  EXPECT_EQ(*table->role, "Table");
  std::string text;
  for (const auto& row : table->data->body_rows) {
    for (const auto& cell : row) text += cell.text;
    // The bar closes each row, so "ab|c|" proves both the cell order and where the rows break.
    text += "|";
  }
  EXPECT_EQ(text, "ab|c|");
}

// The html background wins unless its alpha is zero, whatever its colour channels say: transparent
// blue still gives way to body's red. The body colour keeps its own alpha of 0.5, and with no
// background on either the result is empty.
TEST(CanvasBackground, HtmlFirstThenBody) {
  struct Case {
    const char* css;
    std::optional<std::array<float, 4>> expected;
  } cases[] = {
      {"html { background: transparent } body { background: rgba(255, 0, 0, 0.5) }",
       std::array<float, 4>{1, 0, 0, 0.5f}},
      {"html { background: rgba(0, 0, 255, 0) } body { background: red }", std::array<float, 4>{1, 0, 0, 1}},
      {"html { background: blue } body { background: red }", std::array<float, 4>{0, 0, 1, 1}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const style::StyleContext styles = styles_from(c.css);
    const markup::DomNodeRef doc = markup::parse_html_document("<p>x</p>");
    EXPECT_EQ(html::document_canvas_background(*doc, styles), c.expected) << c.css;
  }
}
