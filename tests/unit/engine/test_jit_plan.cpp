// The document plan: measured bounds, placements by layer, the two JSON
// lines, and the final pages composed or replayed by jit mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/jit_plan.h"
#include "temp_log.h"

namespace mq = miraloten;
using mq::Pt;
using mq::canvas::Command;
using mq::canvas::Document;
namespace cmd = mq::canvas::cmd;
using mq::engine::JitPlan;
using mq::engine::PlanBox;
using mq::engine::PlanLayer;

namespace {

// Takes whole points; the JSON lines later show the same lengths with three decimals, so pts(10)
// reads as 10.000.
Pt pts(int n) { return Pt::from_points(n); }

// An empty inner list still makes a page, one without commands, while an empty outer list makes a
// document without pages. The default size of 612 by 792 points is what the expected boxes and
// JSON texts below are written for.
Document plan_pages(std::vector<std::vector<Command>> pages, int width = 612, int height = 792) {
  Document d;
  d.page_size = {pts(width), pts(height)};
  for (auto& p : pages) d.pages.push_back(mq::canvas::Page{std::move(p)});
  return d;
}

// EXPECT is used because ASSERT returns without a value and can't stand in a function that returns
// one. A failed build is thus reported, but value() is still called.
mq::engine::PdfEngine engine_in_mode(mq::engine::JitMode mode) {
  mq::engine::EngineBuilder b;
  b.jit_mode = mode;
  auto built = mq::engine::PdfEngine::build(std::move(b));
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

}  // namespace

TEST(JitPlan, BoundsOfWhatACommandListPaints) {
  struct Case {
    const char* what;
    std::vector<Command> commands;
    std::optional<PlanBox> expected;
  };
  // Expected boxes are x, y, width and height, not two corners: the filled path from (1,2) to
  // (4,8) gives width 3 and height 6. Marker values are thousandths of a point, so 1000 becomes 1
  // pt, and blanks around them are accepted. Three characters at 10 pt give 3 * 0.6 * 10 = 18 pt
  // of width.
  const std::vector<Case> cases = {
      {"nothing measurable", {cmd::SetFillColor{{1, 0, 0}}, cmd::SaveState{}, cmd::RestoreState{}}, std::nullopt},
      {"a rectangle", {cmd::DrawRect{pts(10), pts(20), pts(30), pts(40)}}, PlanBox{pts(10), pts(20), pts(30), pts(40)}},
      {"translated down the page",
       {cmd::Translate{pts(5), pts(7)}, cmd::DrawRect{pts(0), pts(0), pts(10), pts(10)}},
       PlanBox{pts(5), pts(7), pts(10), pts(10)}},
      {"a marker box is not transformed",
       {cmd::Translate{pts(100), pts(100)}, cmd::Meta{"__mq_bbox", " 1000, 2000,3000 ,4000"}},
       PlanBox{pts(1), pts(2), pts(3), pts(4)}},
      {"a malformed marker is skipped", {cmd::Meta{"__mq_bbox", "1,2,3"}, cmd::Meta{"__mq_bbox", "1,2,3,x"}},
       std::nullopt},
      {"a string without fonts: 0.6 em per character",
       {cmd::SetFontSize{pts(10)}, cmd::DrawString{pts(50), pts(60), "abc"}},
       PlanBox{pts(50), pts(60), pts(18), pts(10)}},
      {"a clip path is not painted, a filled one is",
       {cmd::MoveTo{pts(0), pts(0)}, cmd::LineTo{pts(500), pts(500)}, cmd::ClipPath{}, cmd::MoveTo{pts(1), pts(2)},
        cmd::LineTo{pts(4), pts(8)}, cmd::Fill{}},
       PlanBox{pts(1), pts(2), pts(3), pts(6)}},
      {"a restore drops the transform",
       {cmd::SaveState{}, cmd::Translate{pts(100), pts(0)}, cmd::RestoreState{},
        cmd::DrawRect{pts(1), pts(1), pts(1), pts(1)}},
       PlanBox{pts(1), pts(1), pts(1), pts(1)}},
  };
  // The last argument is null, so the string case has no fonts to measure with and falls back on
  // the estimate.
  for (const Case& c : cases) EXPECT_EQ(mq::engine::plan_page_bounds(c.commands, pts(792), nullptr), c.expected) << c.what;
}

TEST(JitPlan, PlacementsAreOrderedByLayerAndShortLayersCoverTheirPagesOnly) {
  // The layers differ in length and have gaps on purpose. Content page 2 and overlay page 2 hold
  // no commands and so get neither an id nor a placement, and the two background pages leave page
  // 3 without a background.
  const Document content = plan_pages({{cmd::DrawRect{pts(1), pts(1), pts(1), pts(1)}}, {}, {cmd::Fill{}}});
  const Document background = plan_pages({{cmd::DrawRect{pts(0), pts(0), pts(5), pts(5)}}, {cmd::Fill{}}});
  const Document overlay = plan_pages({{cmd::Stroke{}}, {}, {cmd::Stroke{}}});
  const JitPlan plan = mq::engine::build_jit_plan(3, content, &background, &overlay, std::nullopt, nullptr, nullptr);
  ASSERT_EQ(plan.pages.size(), 3u);
  // Ids in order of creation: content, background, overlay, page by page.
  std::vector<std::vector<std::pair<uint64_t, PlanLayer>>> got;
  // Reduces each placement to its id and layer, so that order can be compared on its own; the
  // boxes are checked at the end.
  for (const auto& page : plan.pages) {
    got.emplace_back();
    for (const auto& p : page.placements) got.back().emplace_back(p.paintable, p.layer);
  }
  using L = PlanLayer;
  // The background stands first on page 1 although its id is higher than the content's: ids follow
  // creation, placements follow the layers from back to front.
  const std::vector<std::vector<std::pair<uint64_t, PlanLayer>>> expected = {
      {{1, L::Background}, {0, L::Content}, {2, L::Overlay}}, {{3, L::Background}}, {{4, L::Content}, {5, L::Overlay}}};
  EXPECT_EQ(got, expected);
  // Two non-empty command lists in each of the three documents give 2 + 2 + 2 = 6.
  EXPECT_EQ(plan.paintables.size(), 6u);
  EXPECT_EQ(plan.doc_id, 3u);
  // Without a log every box is the whole page.
  for (const auto& page : plan.pages)
    for (const auto& p : page.placements) EXPECT_EQ(p.bbox, (PlanBox{pts(0), pts(0), pts(612), pts(792)}));
}

TEST(JitPlan, LinesWithTheirFormatsAndTheEveryTruncation) {
  Document content = plan_pages({{cmd::DrawRect{pts(10), pts(20), pts(30), pts(40)}}, {}, {}});
  mq::layout::PageDataRecords data;
  data.keys = {"a", "b"};
  // One list is a single text over the limit of 200 and the other exactly at it. The quote inside
  // the first text shows that texts are escaped in the JSON.
  std::vector<std::string> many(201, "t\"x"), full(200, "v");
  // Entries stand in the order of the keys, so on page 1 "a" takes the texts and "b" the count 3.
  // The third page has no entries at all.
  data.pages = {{many, uint64_t(3)}, {full, mq::layout::PageDataSum{-125, 2}}, {}};
  data.page_count = 3;
  TempLog log;
  const JitPlan plan = mq::engine::build_jit_plan(0, content, nullptr, nullptr, data, log.log, nullptr);
  EXPECT_EQ(plan.pages[0].data->size(), 2u);
  const std::string text = log.text();
  // Both lines go to the same log, the short one first, so the start of the second marks where to
  // cut the text.
  const size_t docplan = text.find("{\"type\":\"jit.docplan\"");
  ASSERT_NE(docplan, std::string::npos);
  const std::string plan_line = text.substr(0, docplan);
  // Pages 2 and 3 have no commands and therefore null bounds, yet they keep their place in the
  // array, which has one entry per page.
  EXPECT_EQ(plan_line,
            "{\"type\":\"jit.plan\",\"doc_id\":0,\"pages\":3,\"paintables\":1,\"overlay_pages\":0,"
            "\"background_pages\":0,\"page_data\":true,\"page_bounds\":[{\"x\":10.000,\"y\":20.000,\"w\":30.000,"
            "\"h\":40.000},null,null]}\n");
  const std::string line = text.substr(docplan);
  // rfind with position 0 can match at the start alone, so a result of 0 means that the line
  // begins with this text. The 201 texts that follow are not spelled out; the next check looks at
  // their end.
  EXPECT_EQ(line.rfind("{\"type\":\"jit.docplan\",\"doc_id\":0,\"page_size\":{\"w\":612.000,\"h\":792.000},"
                       "\"page_count\":3,\"font_use\":0,\"pages\":[{\"n\":1,\"page_count\":3,\"page_size\":{\"w\":612.000,"
                       "\"h\":792.000},\"placements\":[{\"id\":0,\"layer\":\"content\",\"bbox\":{\"x\":10.000,"
                       "\"y\":20.000,\"w\":30.000,\"h\":40.000}}],\"data\":{\"a\":{\"every\":[\"t\\\"x\",",
                       0),
            0u);
  // With 201 texts the list is followed by "truncated" and the full total, so a reader can tell
  // that it was cut.
  EXPECT_NE(line.find("\"t\\\"x\"],\"truncated\":true,\"total\":201},\"b\":{\"count\":3}}}"), std::string::npos);
  // Exactly 200 texts: neither key; a sum; an empty map still writes "data".
  EXPECT_NE(line.find("\"v\"]},\"b\":{\"sum\":-125,\"scale\":2}}}"), std::string::npos);
  EXPECT_NE(line.find("{\"n\":3,\"page_count\":3,\"page_size\":{\"w\":612.000,\"h\":792.000},\"placements\":[],"
                      "\"data\":{}}]}\n"),
            std::string::npos);
}

// A document without pages still writes both lines, with empty arrays in place of missing keys.
TEST(JitPlan, NoPagesGiveEmptyLines) {
  TempLog log;
  const JitPlan plan = mq::engine::build_jit_plan(1, plan_pages({}), nullptr, nullptr, std::nullopt, log.log, nullptr);
  EXPECT_TRUE(plan.pages.empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("\"pages\":0,\"paintables\":0,"), std::string::npos);
  EXPECT_NE(text.find("\"page_bounds\":[]}"), std::string::npos);
  EXPECT_NE(text.find("\"font_use\":0,\"pages\":[]}"), std::string::npos);
}

TEST(JitPlan, ComposeUsesOnlyLayersOfTheDocumentsLengthReplayUsesEveryPagePresent) {
  using mq::engine::JitMode;
  // These build new documents for each run, so the three modes start from equal input whatever a
  // run does with its own.
  const auto content = [] { return plan_pages({{cmd::Fill{}}, {}}); };
  const auto short_background = [] { return plan_pages({{cmd::Stroke{}}}); };
  const auto full_overlay = [] { return plan_pages({{cmd::ClosePath{}}, {cmd::ClosePath{}}}); };
  const Document off = mq::engine::apply_jit_mode(engine_in_mode(JitMode::Off), 0, content(), short_background(),
                                                  full_overlay(), std::nullopt, std::nullopt);
  // The background has one page against two of content, so it is left out entirely, even on page 1
  // where it has commands. The overlay matches in length and is appended after the content.
  EXPECT_EQ(off, plan_pages({{cmd::Fill{}, cmd::ClosePath{}}, {cmd::ClosePath{}}}));
  const Document plan = mq::engine::apply_jit_mode(engine_in_mode(JitMode::Plan), 0, content(), short_background(),
                                                   full_overlay(), std::nullopt, std::nullopt);
  // Planning alone must not change the pages: the result equals that of the mode that is off.
  EXPECT_EQ(plan, off);
  const Document replay = mq::engine::apply_jit_mode(engine_in_mode(JitMode::PlanAndReplay), 0, content(),
                                                     short_background(), full_overlay(), std::nullopt, std::nullopt);
  // Here the short background does count, on the page it has. Page 1 runs background, content,
  // overlay; page 2 has the overlay alone, as its content is empty.
  EXPECT_EQ(replay, plan_pages({{cmd::Stroke{}, cmd::Fill{}, cmd::ClosePath{}}, {cmd::ClosePath{}}}));
  // An empty page without layers replays as an empty page.
  const Document empty = mq::engine::apply_jit_mode(engine_in_mode(JitMode::PlanAndReplay), 0, plan_pages({{}, {}}),
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(empty, plan_pages({{}, {}}));
}

TEST(JitPlan, ReplayedPagesStopAtTheFirstMissingOneAndTakeTheGivenSize) {
  std::vector<std::optional<std::vector<Command>>> pages;
  pages.emplace_back(std::vector<Command>{cmd::Fill{}});
  // The gap in the middle ends the collection, so the Stroke page after it is dropped rather than
  // moved up to become page 2.
  pages.emplace_back(std::nullopt);
  pages.emplace_back(std::vector<Command>{cmd::Stroke{}});
  const Document d = mq::engine::collect_replayed_pages(std::move(pages), pts(100), pts(200));
  EXPECT_EQ(d, plan_pages({{cmd::Fill{}}}, 100, 200));
}

TEST(JitPlan, ParallelReplayKeepsPageOrderAndWritesAPaintLinePerPage) {
  std::vector<std::vector<Command>> pages;
  // Page i holds i commands, so the length of a replayed list tells which page it came from, and a
  // swap between threads would show.
  for (int i = 0; i < 40; ++i) pages.push_back(std::vector<Command>(size_t(i), cmd::Fill{}));
  // The plan is built without a log, so the log made below receives nothing but the lines of the
  // replay.
  const JitPlan plan = mq::engine::build_jit_plan(7, plan_pages(pages), nullptr, nullptr, std::nullopt, nullptr, nullptr);
  TempLog log;
  const auto replayed = mq::engine::replay_plan_parallel(plan, log.log);
  ASSERT_EQ(replayed.size(), 40u);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(replayed[i].size(), i);
  const std::string text = log.text();
  // Page numbers in the log start at 1: index 39, with 39 commands, is written as page 40. A page
  // without commands gets its line too. The order of the lines is not checked.
  EXPECT_NE(text.find("{\"type\":\"jit.paint\",\"doc_id\":7,\"page\":1,\"commands\":0}\n"), std::string::npos);
  EXPECT_NE(text.find("{\"type\":\"jit.paint\",\"doc_id\":7,\"page\":40,\"commands\":39}\n"), std::string::npos);
}
