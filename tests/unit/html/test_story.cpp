#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "diag/debug_log.h"
#include "layout/paragraph.h"
#include "layout/simple_flowables.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

struct Dummy final : layout::Flowable {
  std::string t;
  explicit Dummy(std::string s) : t(std::move(s)) {}
  layout::FlowableBox clone_box() const override { return std::make_unique<Dummy>(*this); }
  layout::Size wrap(Pt, Pt) const override { return {}; }
  std::optional<std::string> text_content() const override { return t; }
  std::string_view type_name() const override { return "dummy"; }
};

}  // namespace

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
  const auto story = story_of(
      "<h1>Title</h1><p>one <b>two</b>  <i>three</i>\n four</p><div style='display:none'>gone</div>"
      "<pre>a  b\nc</pre><script>x()</script>");
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Title");
  EXPECT_EQ(texts[1], "one two three four");
  EXPECT_EQ(texts[2], "a  b\nc");
}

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
  const auto story = story_of("<ol><li>Milk</li><li>Eggs</li></ol><ul><li>Tea</li></ul>"
                              "<div><li>Milk</li></div>");
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "1. Milk");
  EXPECT_EQ(texts[1], "2. Eggs");
  EXPECT_EQ(texts[2], "\u2022 Tea");
  EXPECT_EQ(texts[3], "- Milk");
  const auto* p = dynamic_cast<const layout::Paragraph*>(story[3].get());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->role);
  EXPECT_EQ(*p->role, "LI");
}

TEST(CompileStory, TraceRecordsInOrderOnlyWithALog) {
  char path[] = "/tmp/story_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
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
    const size_t start = at + 8, end = line.find('"', start);
    const std::string name = line.substr(start, end - start);
    if (name.rfind("story.text", 0) == 0 || name == "story.glyph.report") continue;
    names.push_back(name);
  }
  std::remove(path);
  const std::vector<std::string> expected = {"story.parse_html", "story.nodes", "story.style.root", "story.collect",
                                             "story.items", "story.flowables", "story.flowables"};
  EXPECT_EQ(names, expected);
}

TEST(CompileStory, DeepNestingAndWideSiblingsStayBounded) {
  std::string deep;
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
