// HTML page content compiled into a one-page command list.
#include <gtest/gtest.h>

#include "canvas/canvas.h"
#include "html/replaced/page_template_html.h"

namespace miraloten::html {
namespace {

namespace cmd = canvas::cmd;

// A block of fixed height, splitting at whole 10 pt lines.
struct Lines final : layout::Flowable {
  // Height in 10 pt lines; a split shares it out between head and rest.
  int count = 1;
  std::string label;
  Lines(int n, std::string l) : count(n), label(std::move(l)) {}
  layout::FlowableBox clone_box() const override { return std::make_unique<Lines>(*this); }
  // The offered height is ignored, so a block too tall for its frame still reports its full
  // height: 5 lines give 50 pt.
  layout::Size wrap(Pt w, Pt) const override { return {w, Pt::from_points(10 * count)}; }
  layout::SplitPair split(Pt, Pt h) const override {
    // Milli-points over 10000 truncate to whole lines, so 20 pt left gives 2 and 9 pt gives 0.
    const int fit = static_cast<int>(h.to_milli() / 10000);
    // No split when nothing fits or everything does, which leaves at least one line in each half.
    if (fit <= 0 || fit >= count) return std::nullopt;
    return layout::FlowablePair{std::make_unique<Lines>(fit, label + "-head"),
                                std::make_unique<Lines>(count - fit, label + "-rest")};
  }
  // Records the label and top offset as a meta command instead of painting, for drawn() to read
  // back.
  void draw(canvas::Canvas& c, Pt, Pt y, Pt, Pt) const override {
    c.meta("drawn", label + "@" + std::to_string(y.to_milli()));
  }
  std::string_view type_name() const override { return "Lines"; }
};

// Keeps command order and skips every other command, so the tests compare placement alone.
std::vector<std::string> drawn(const std::vector<canvas::Command>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs)
    if (const auto* m = c.get_if<cmd::Meta>(); m && m->key == "drawn") out.push_back(m->value);
  return out;
}

TEST(PageTemplateHtml, DocumentText) {
  EXPECT_EQ(page_template_document_text("<b>x</b>", false), "<!doctype html><html><body><b>x</b></body></html>");
  EXPECT_EQ(page_template_document_text("", true),
            "<!doctype html><html><body style=\"background: transparent;\"></body></html>");
}

TEST(PageTemplateHtml, PlacesUntilTheFirstSplitAndCutsTheRest) {
  std::string seen;
  const StoryCompile compile = [&](std::string_view doc) {
    seen = doc;
    std::vector<layout::FlowableBox> story;
    story.push_back(std::make_unique<Lines>(2, "a"));
    // The null entry must take no room: b is expected at 20 pt, directly below a.
    story.push_back(nullptr);
    story.push_back(std::make_unique<Lines>(5, "b"));
    story.push_back(std::make_unique<Lines>(1, "c"));
    return story;
  };
  const auto cs = page_template_html_document("<p>x</p>", compile, Pt::from_points(200), Pt::from_points(100),
                                              Pt::from_points(200), Pt::from_points(40), true);
  EXPECT_EQ(seen, "<!doctype html><html><body style=\"background: transparent;\"><p>x</p></body></html>");
  // In the 40 pt frame a uses 20 pt, so b splits 2 and 3; b-rest and c are dropped, though c's
  // single line is short.
  EXPECT_EQ(drawn(cs), (std::vector<std::string>{"a@0", "b-head@20000"}));
  // A frame of the full height takes everything.
  const auto all = page_template_html_document("", compile, Pt::from_points(200), Pt::from_points(100),
                                               Pt::from_points(200), Pt::from_points(100), false);
  // 20 + 50 + 10 pt fit within 100, so nothing is split.
  EXPECT_EQ(drawn(all), (std::vector<std::string>{"a@0", "b@20000", "c@70000"}));
}

TEST(PageTemplateHtml, EmptyStoryGivesNoCommands) {
  const StoryCompile none = [](std::string_view) { return std::vector<layout::FlowableBox>{}; };
  EXPECT_TRUE(page_template_html_document("", none, Pt::from_points(10), Pt::from_points(10), Pt::from_points(10),
                                          Pt::from_points(10), false)
                  .empty());
  // A StoryCompile holding no callable must yield an empty list too, even with content to compile.
  EXPECT_TRUE(page_template_html_document("x", StoryCompile{}, Pt::from_points(10), Pt::from_points(10),
                                          Pt::from_points(10), Pt::from_points(10), false)
                  .empty());
}

}  // namespace
}  // namespace miraloten::html
