// The SVG box: wrap, split, draw through forms and blend modes, the size
// cache, authoring fragments; and the image filter setter.
#include <gtest/gtest.h>

#include <cmath>

#include "layout/containers/image_flowables.h"
#include "svg/image.h"
#include "svg/svg_test_support.h"

using namespace miraloten;
using namespace miraloten::canvas;
using layout::SvgFlowable;

namespace {

using miraloten::svg::testing::pt;
// Far above any box height used here, so it puts no limit on the layout.
const Pt kUnbounded = Pt::from_points(1'000'000'000);

// The image is compiled at the size of the box, so drawing at that size can use it as it is. The
// source text is kept along with it for compiling at other sizes.
SvgFlowable flowable(const std::string& svg, double w, double h) {
  SvgFlowable f;
  f.source = std::make_shared<const std::string>(svg);
  f.image = svg::compile_svg_image(svg, pt(w), pt(h), {}, false);
  f.width = pt(w);
  f.height = pt(h);
  return f;
}

const std::string kSquare = "<svg viewBox='0 0 10 10'><rect g='1' width='10' height='10'/></svg>";

using miraloten::svg::testing::count;

TEST(SvgFlowable, WrapAndSplit) {
  SvgFlowable f = flowable(kSquare, 100, 50);
  // The full size is reported even though just 10 points of height are free; fitting the box in is
  // left to split.
  EXPECT_EQ(f.wrap(pt(300), pt(10)), (layout::Size{pt(100), pt(50)}));
  SvgFlowable fill = f;
  fill.fill_available = true;
  // Filling affects the width alone: it grows to 300 and the height stays at 50.
  EXPECT_EQ(fill.wrap(pt(300), kUnbounded), (layout::Size{pt(300), pt(50)}));
  // No split happens for a box that fills the width, for one that fits exactly, or when there is
  // no height to put a first part in.
  EXPECT_FALSE(fill.split(pt(300), pt(20)));
  EXPECT_FALSE(f.split(pt(300), pt(50)));
  EXPECT_FALSE(f.split(pt(300), Pt::ZERO));

  auto parts = f.split(pt(300), pt(20));
  ASSERT_TRUE(parts);
  const auto& first = dynamic_cast<const SvgFlowable&>(*parts->first);
  const auto& rest = dynamic_cast<const SvgFlowable&>(*parts->rest);
  EXPECT_EQ(first.height, pt(20));
  EXPECT_EQ(rest.height, pt(30));
  EXPECT_EQ(rest.slice_offset, pt(20));
  // The remainder remembers the size of the whole box, because the picture is laid out for 100 ×
  // 50 and not for the 30 points left. Both parts together give 20 + 30 = 50.
  EXPECT_EQ(rest.slice_box, (std::pair<Pt, Pt>{pt(100), pt(50)}));
  // Same pointer: splitting shares the compiled image.
  EXPECT_EQ(rest.image, f.image);

  Canvas c(pt(500), pt(500));
  rest.draw(c, pt(10), pt(100), pt(100), pt(30));
  // The clip is the remainder's own box, which hides the part already shown above the split.
  EXPECT_EQ(c.commands[1], Command(cmd::ClipRect{pt(10), pt(100), pt(100), pt(30)}));
  // The drawing is shifted up by the slice offset: the rect's top edge at 100 − 20.
  bool found = false;
  for (const Command& cmd : c.commands)
    if (const auto* m = cmd.get_if<cmd::MoveTo>()) found = found || m->y == pt(80);
  EXPECT_TRUE(found);
}

TEST(SvgFlowable, DrawWaysAndSizeCache) {
  SvgFlowable f = flowable(kSquare, 100, 100);
  SvgFlowable hidden = f;
  hidden.visible = false;
  // With a role set, a hidden box still must not leave even a structure tag behind.
  hidden.role = std::make_shared<const std::string>("Figure");
  Canvas none(pt(500), pt(500));
  hidden.draw(none, Pt::ZERO, Pt::ZERO, pt(100), pt(100));
  EXPECT_TRUE(none.commands.empty());

  Canvas direct(pt(500), pt(500));
  f.draw(direct, Pt::ZERO, Pt::ZERO, pt(100), pt(100));
  EXPECT_EQ(direct.commands.front(), Command(cmd::SaveState{}));
  // At its own size and without a blend mode, the picture goes straight onto the canvas.
  EXPECT_EQ(count<cmd::DefineForm>(direct.commands) + count<cmd::DefineIsolatedForm>(direct.commands), 0u);
  EXPECT_EQ(count<cmd::Fill>(direct.commands), 1u);

  SvgFlowable blended = f;
  blended.blend_mode = uint8_t(BlendMode::Multiply);
  Canvas b(pt(500), pt(500));
  blended.draw(b, Pt::ZERO, Pt::ZERO, pt(100), pt(100));
  // The blend mode has to be set between defining the form and drawing it, so that the picture is
  // blended as one object and not shape by shape.
  ASSERT_EQ(b.commands.size(), 6u);
  EXPECT_TRUE(b.commands[2].is<cmd::DefineIsolatedForm>());
  EXPECT_EQ(b.commands[3], Command(cmd::SetBlendMode{BlendMode::Multiply}));
  EXPECT_TRUE(b.commands[4].is<cmd::DrawForm>());
  // Searching backwards from position 0 can match just at the start, so this tests the prefix.
  EXPECT_EQ(b.commands[2].get_if<cmd::DefineIsolatedForm>()->resource_id.rfind("svg-blend:", 0), 0u);

  // Drawn at another size through the cache: compiled once, reused, and
  // the box's own image again at its own size.
  SvgFlowable cached = f;
  cached.fill_available = true;
  cached.size_cache = std::make_shared<layout::SvgSizeCache>();
  Canvas c1(pt(500), pt(500));
  cached.draw(c1, Pt::ZERO, Pt::ZERO, pt(200), pt(200));
  auto first = cached.size_cache->image;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, pt(200));
  EXPECT_EQ(count<cmd::DrawForm>(c1.commands), 0u);  // the cached image has the drawn size
  Canvas c2(pt(500), pt(500));
  cached.draw(c2, Pt::ZERO, Pt::ZERO, pt(200), pt(200));
  // Comparing pointers shows that the second draw compiled nothing.
  EXPECT_EQ(cached.size_cache->image, first);
  EXPECT_EQ(cached.image_for_size(pt(100), pt(100)), f.image);

  // Without a cache the 100-point image is kept and scaled to 50 through a form.
  SvgFlowable resized = f;
  resized.fill_available = true;
  Canvas c3(pt(500), pt(500));
  resized.draw(c3, Pt::ZERO, Pt::ZERO, pt(50), pt(50));
  EXPECT_EQ(count<cmd::DefineForm>(c3.commands), 1u);
  EXPECT_EQ(count<cmd::DrawForm>(c3.commands), 1u);
}

TEST(SvgFlowable, AuthoringFragmentsAreClippedToTheBox) {
  const std::string svg =
      "<svg viewBox='0 0 100 100'><g data-mq-id='in'><rect width='10' height='10'/></g>"
      "<g data-mq-id='edge'><rect x='100' width='10' height='10'/></g>"
      "<g data-mq-id='out'><rect x='150' width='10' height='10'/></g></svg>";
  SvgFlowable f = flowable(svg, 100, 100);
  Canvas c(pt(500), pt(500));
  f.draw(c, pt(5), pt(5), pt(100), pt(100));
  std::vector<std::string> owners, boxes;
  for (const Command& cmd : c.commands)
    if (const auto* m = cmd.get_if<cmd::Meta>()) {
      if (m->key == "mq.owner.source_id") owners.push_back(m->value);
      if (m->key == "__mq_bbox") boxes.push_back(m->value);
    }
  // The group at x = 150 lies wholly outside the 100-wide box and gets no fragment.
  EXPECT_EQ(owners, (std::vector<std::string>{"in", "edge"}));
  ASSERT_EQ(boxes.size(), 2u);
  // The values are x, y, width and height in milli-points, with the drawing position added: 0 + 5
  // points is 5000.
  EXPECT_EQ(boxes[0], "5000,5000,10000,10000");
  EXPECT_EQ(boxes[1], "105000,5000,0,10000");  // touching the edge: zero width
}

TEST(ImageFlowable, WithFilterDropsFiltersThatChangeNothing) {
  PaintFilterSpec almost;
  // So close to the neutral value 1 that it counts as no change.
  almost.saturate = 1.0000005f;
  EXPECT_FALSE(layout::ImageFlowable{}.with_filter(almost).filter);
  EXPECT_FALSE(layout::ImageFlowable{}.with_filter(std::nullopt).filter);
  PaintFilterSpec hue;
  hue.hue_rotate = 0.01f;
  EXPECT_TRUE(layout::ImageFlowable{}.with_filter(hue).filter);
  PaintFilterSpec nan;
  // NaN is not close to any neutral value, so the filter is kept.
  nan.contrast = NAN;
  EXPECT_TRUE(layout::ImageFlowable{}.with_filter(nan).filter);
}

}  // namespace
