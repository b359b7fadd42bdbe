/*
 * Checks how a border image is cut into edge segments, when it declines to paint, and how outsets
 * and widths shape its area. The segment function is tested alone with a table. The other tests
 * paint a gradient source onto a fresh page and read back the rectangles and path points.
 */
#include <gtest/gtest.h>

#include "paint/border_image.h"
#include "paint_test_support.h"

using namespace miraloten;
using namespace miraloten::paint;
using namespace paint_test;
namespace img = miraloten::css::image;

namespace {
std::vector<std::pair<double, double>> segs(const std::vector<Segment>& v) {
  std::vector<std::pair<double, double>> out;
  for (const auto& s : v) out.emplace_back(ms(s.position), ms(s.size));
  return out;
}

// Both stops have the same green, so the painter can treat the gradient as one flat colour. The
// width number 1 means one times the border width of that side.
BorderImage solid_image(bool fill) {
  BorderImage bi;
  bi.source = img::LinearGradient{0, {}, {{0, {0, 1, 0}, 1}, {1, {0, 1, 0}, 1}}, std::nullopt};
  for (auto& s : bi.slices) s = css::SliceValue{css::SliceValue::Kind::Percent, 0.25f};
  for (auto& w : bi.widths) w.kind = css::BorderImageWidthValue::Kind::Number, w.number = 1;
  bi.fill = fill;
  return bi;
}
}  // namespace

TEST(PaintBorderImage, EdgeSegments) {
  using R = BorderImageRepeat;
  // Repeat centres one tile, (100 - 30) / 2 = 35, and adds tiles both ways until the edge is
  // covered. Round fits three tiles of 33.333, and their starts are multiples of that rounded
  // size, hence 66.666. Space also puts gaps at both ends: three tiles leave 10, split into four
  // gaps of 2.5. A tile longer than the edge gives no segment there.
  struct Row {
    R mode;
    double length, tile;
    std::vector<std::pair<double, double>> want;
  } rows[] = {
      {R::Repeat, 100, 30, {{-25, 30}, {5, 30}, {35, 30}, {65, 30}, {95, 30}}},
      {R::Round, 100, 30, {{0, 33.333}, {33.333, 33.333}, {66.666, 33.333}}},
      {R::Space, 100, 30, {{2.5, 30}, {35, 30}, {67.5, 30}}},
      {R::Space, 100, 60, {{20, 60}}},
      {R::Space, 100, 150, {}},
      {R::Stretch, 100, 30, {{0, 100}}},
      {R::Repeat, 0, 30, {}},
      {R::Repeat, 100, 0, {{0, 100}}},
      // past 10,000 tiles the edge is stretched
      {R::Repeat, 100, 0.001, {{0, 100}}},
      {R::Round, 1e6, 0.5, {{0, 1e6}}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(segs(border_image_edge_segments(Pt(), pt(r.length), pt(r.tile), r.mode)), r.want)
        << int(r.mode) << " " << r.tile;
}

TEST(PaintBorderImage, AbsentOrUnsizedFallsBackToBorders) {
  BoxRecord box;
  Canvas c = page();
  // False tells the caller that nothing was painted. It must come with an untouched canvas, as the
  // last check here confirms.
  EXPECT_FALSE(paint_border_image(box, nullptr, c, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(4))));
  BorderImage missing;
  missing.source = img::Image{"nowhere.png"};
  EXPECT_FALSE(paint_border_image(box, &missing, c, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(4))));
  EXPECT_TRUE(c.commands.empty());
}

TEST(PaintBorderImage, OneColourGradientFillsTheRing) {
  BoxRecord box;
  for (bool fill : {false, true}) {
    Canvas c = page();
    const BorderImage bi = solid_image(fill);
    ASSERT_TRUE(paint_border_image(box, &bi, c, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(4))));
    if (fill) {
      EXPECT_EQ(all_of<cmd::DrawRect>(c.commands), (std::vector<cmd::DrawRect>{rect(0, 0, 100, 50)}));
    } else {
      EXPECT_EQ(all_of<cmd::FillEvenOdd>(c.commands).size(), 1u);
      // The second subpath starts at the inner corner, 4 pt in from both edges, so the even-odd
      // rule leaves the middle open.
      EXPECT_EQ(all_of<cmd::MoveTo>(c.commands)[1], (cmd::MoveTo{pt(4), pt(4)}));
    }
  }
}

TEST(PaintBorderImage, OutsetsAndWidthScaling) {
  BoxRecord box;
  BorderImage bi = solid_image(false);
  // Index 3 is the left side and index 1 the right. The number 1 multiplies the 4 pt border, so
  // the area starts at -4, while the length moves the right edge to 100 + 10 = 110.
  bi.outsets[3] = css::BorderImageOutsetValue{css::BorderImageOutsetValue::Kind::Number, {}, 1};
  bi.outsets[1] = css::BorderImageOutsetValue{css::BorderImageOutsetValue::Kind::Length,
                                              css::LengthValue::absolute(pt(10)), 0};
  Canvas c = page();
  paint_border_image(box, &bi, c, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(4)));
  EXPECT_EQ(all_of<cmd::MoveTo>(c.commands)[0], (cmd::MoveTo{pt(-4), pt(0)}));
  EXPECT_EQ(all_of<cmd::LineTo>(c.commands)[0], (cmd::LineTo{pt(110), pt(0)}));
  // Widths of 30 left and right on a 40 pt area scale by 40 / 60.
  BorderImage wide = solid_image(false);
  wide.horizontal = BorderImageRepeat::Repeat;  // skip the one-colour ring
  for (auto& w : wide.widths) w = css::BorderImageWidthValue{css::BorderImageWidthValue::Kind::Length,
                                                             css::LengthValue::absolute(pt(30)), 0};
  wide.widths[0].length = wide.widths[2].length = css::LengthValue::absolute(pt(1));
  Canvas s = page();
  ASSERT_TRUE(paint_border_image(box, &wide, s, pt(0), pt(0), pt(40), pt(100), SideWidths::uniform(pt(4))));
  const auto rects = all_of<cmd::DrawRect>(s.commands);
  ASSERT_FALSE(rects.empty());
  // One factor of 2/3 applies to all sides, so the left width becomes 20 and the 1 pt top shrinks
  // to 0.667 although the height has room.
  EXPECT_EQ(rects[0], rect(0, 0, 20, 0.667));  // top-left corner
}
