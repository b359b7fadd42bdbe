/*
 * Checks how images and a background gradient turn into canvas commands. The fitting arithmetic is
 * tested first, by calling the paint functions directly. The drawing tests then set up a flowable,
 * draw it on a new Canvas and read back the recorded commands, mostly filtered by type through
 * all_of. Splitting and resizing return new flowables, whose fields, sizes or drawing are checked
 * in turn. The tests share only constants and helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "canvas/canvas.h"
#include "layout/containers/image_flowables.h"
#include "layout/points.h"

using namespace miraloten;
using namespace miraloten::layout;
using miraloten::canvas::Command;
namespace cmd = miraloten::canvas::cmd;

namespace {

using miraloten::layout::test_points::pt;
using miraloten::layout::test_points::pts;

// A zero offset from the centre leaves half of the free space on each side: a 50 pt image in a 100
// pt box starts at 25.
const css::PositionAxis kCenter{css::PositionAnchor::Center, css::LengthValue::absolute(Pt())};
const paint::ObjectPosition kCentered{kCenter, kCenter};

// Copies the matching commands in recorded order. It looks only at the list it is given, so
// commands nested inside a form need a look at that form's own list.
template <class T>
std::vector<T> all_of(const std::vector<Command>& cs) {
  std::vector<T> out;
  for (const auto& c : cs)
    if (const T* p = c.get_if<T>()) out.push_back(*p);
  return out;
}

// Without an intrinsic size the field stays unset, and the image is then drawn unfitted whatever
// the fit says.
ImageFlowable image(double w, double h, std::optional<std::pair<double, double>> intrinsic, paint::ObjectFit fit) {
  ImageFlowable f;
  f.width = pt(w);
  f.height = pt(h);
  if (intrinsic) f.intrinsic_size = std::pair<Pt, Pt>{pt(intrinsic->first), pt(intrinsic->second)};
  f.object_fit = fit;
  f.object_position = kCentered;
  f.resource_id = "img";
  return f;
}

}  // namespace

TEST(ObjectFit, Table) {
  using F = paint::ObjectFit;
  // Measured from the far edge: a 50 pt wide image in a 100 pt box starts at 100 - 50 - 10 = 40.
  const css::PositionAxis end10{css::PositionAnchor::End, css::LengthValue::absolute(pt(10))};
  // The image size and position go in; x, y, w and h are the rectangle expected in a 100 by 100 pt
  // box. Contain scales 200 by 100 by 0.5 to 100 by 50 and leaves 25 pt above. Cover keeps scale
  // 1, so the 100 pt of excess width puts x at -50. ScaleDown leaves 50 by 50 alone but shrinks
  // 400 by 100 to a quarter. Where fitted is false, as for Fill or a zero intrinsic width, the
  // rectangle is the whole box.
  struct Row {
    F fit;
    double iw, ih;
    paint::ObjectPosition pos;
    double x, y, w, h;
    bool fitted;
  } rows[] = {
      {F::Contain, 200, 100, kCentered, 0, 25, 100, 50, true},
      {F::Cover, 200, 100, kCentered, -50, 0, 200, 100, true},
      {F::ScaleDown, 50, 50, kCentered, 25, 25, 50, 50, true},
      {F::ScaleDown, 400, 100, kCentered, 0, 37.5, 100, 25, true},
      {F::None, 50, 20, {end10, kCenter}, 40, 40, 50, 20, true},
      {F::Fill, 200, 100, kCentered, 0, 0, 100, 100, false},
      {F::Contain, 0, 100, kCentered, 0, 0, 100, 100, false},
  };
  for (const auto& r : rows) {
    const auto got = paint::object_fit_rect(r.fit, r.pos, std::pair<Pt, Pt>{pt(r.iw), pt(r.ih)}, pt(100), pt(100), {});
    EXPECT_EQ(got, (paint::FitRect{pt(r.x), pt(r.y), pt(r.w), pt(r.h), r.fitted})) << int(r.fit) << " " << r.iw;
  }
  // With no intrinsic size there is no ratio to keep, so even Cover reports an unfitted result.
  const auto none = paint::object_fit_rect(F::Cover, kCentered, std::nullopt, pt(100), pt(100), {});
  EXPECT_FALSE(none.fitted);
  const css::PositionAxis pct{css::PositionAnchor::Start, css::LengthValue::percent(0.5f)};
  // The free space is 100 - 40 = 60 pt, and half of it is 30; half of the box would be 50.
  EXPECT_EQ(pts(paint::object_position_offset(pct, pt(100), pt(40), {})), 30);  // of the free space
}

TEST(ImageFlowable, DrawsFittedAndUnfitted) {
  // Unfitted: stretched, no clip.
  Canvas c(pt(600), pt(800));
  image(100, 50, std::nullopt, paint::ObjectFit::Cover).draw(c, pt(10), pt(20), pt(100), pt(50));
  ASSERT_EQ(c.commands.size(), 1u);
  EXPECT_EQ(c.commands[0], Command(cmd::DrawImage{pt(10), pt(20), pt(100), pt(50), "img", true, std::nullopt}));
  // Cover: clipped to the box with a source clip.
  Canvas cover(pt(600), pt(800));
  image(100, 100, std::make_pair(200.0, 100.0), paint::ObjectFit::Cover).draw(cover, pt(0), pt(0), pt(100), pt(100));
  const auto draws = all_of<cmd::DrawImage>(cover.commands);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].x, pt(-50));
  ASSERT_TRUE(draws[0].source_clip.has_value());
  // The image starts 50 pt left of the box, so the box shows its columns 50 to 150. The third and
  // fourth numbers are the right and bottom edges, not a width and height.
  EXPECT_EQ(*draws[0].source_clip, (canvas::ImageSourceClip{pt(50), pt(0), pt(150), pt(100), false}));
  EXPECT_EQ(all_of<cmd::ClipRect>(cover.commands).size(), 1u);
  // A destination wholly outside the box: save, clip, restore only.
  ImageFlowable away = image(100, 100, std::make_pair(50.0, 50.0), paint::ObjectFit::None);
  // An offset of 500 pt from the start moves the 50 pt image far past the 100 pt box.
  away.object_position = {css::PositionAxis{css::PositionAnchor::Start, css::LengthValue::absolute(pt(500))}, kCenter};
  Canvas a(pt(600), pt(800));
  away.draw(a, pt(0), pt(0), pt(100), pt(100));
  EXPECT_EQ(a.commands.size(), 3u);
  EXPECT_TRUE(all_of<cmd::DrawImage>(a.commands).empty());
  // Invisible: nothing, not even the tag.
  ImageFlowable hidden = image(10, 10, std::nullopt, paint::ObjectFit::Fill);
  hidden.visible = false;
  // The role is set so that there is a tag to leave out.
  hidden.role = std::make_shared<const std::string>("Figure");
  Canvas h(pt(600), pt(800));
  hidden.draw(h, pt(0), pt(0), pt(10), pt(10));
  EXPECT_TRUE(h.commands.empty());
}

TEST(ImageFlowable, SnapsUnfittedImagesToCssPixels) {
  struct Row {
    // A CSS pixel is 0.75 pt, and x goes to the nearest whole pixel: 10.2 pt is 13.6 pixels, so 14
    // pixels or 10.5 pt; 10.1 pt is 13.47, so 13 or 9.75 pt; -0.4 pt is -0.53, so -1 or -0.75 pt.
    double x, want;
  } rows[] = {{10.2, 10.5}, {10.1, 9.75}, {-0.4, -0.75}};
  for (const auto& r : rows) {
    ImageFlowable f = image(10, 10, std::nullopt, paint::ObjectFit::Fill);
    f.snap_to_css_pixels = true;
    Canvas c(pt(600), pt(800));
    f.draw(c, pt(r.x), pt(0), pt(10), pt(10));
    EXPECT_EQ(pts(all_of<cmd::DrawImage>(c.commands)[0].x), r.want) << r.x;
  }
}

TEST(ImageFlowable, SplitsIntoSlices) {
  ImageFlowable tall = image(100, 300, std::make_pair(100.0, 300.0), paint::ObjectFit::Contain);
  // No split when the whole image fits, nor when there is no height to fill.
  EXPECT_FALSE(tall.split(pt(100), pt(300)).has_value());
  EXPECT_FALSE(tall.split(pt(100), Pt()).has_value());
  auto parts = tall.split(pt(100), pt(120));
  ASSERT_TRUE(parts.has_value());
  const auto& first = static_cast<const ImageFlowable&>(*parts->first);
  const auto& rest = static_cast<const ImageFlowable&>(*parts->rest);
  EXPECT_EQ(first.height, pt(120));
  EXPECT_EQ(rest.height, pt(180));
  // The rest remembers how much of the image came before it; draw needs this to place the full
  // image.
  EXPECT_EQ(rest.slice_offset, pt(120));
  Canvas c(pt(600), pt(800));
  rest.draw(c, pt(0), pt(500), pt(100), pt(180));
  const auto draws = all_of<cmd::DrawImage>(c.commands);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].y, pt(380));  // the whole image, 120 pt higher
  EXPECT_EQ(draws[0].height, pt(300));
  // The image fits its full size exactly, so nothing is cut from the source; the clip rectangle
  // alone, from 500 to 680 pt, selects the slice.
  EXPECT_FALSE(draws[0].source_clip.has_value());
  EXPECT_EQ(all_of<cmd::ClipRect>(c.commands)[0], (cmd::ClipRect{pt(0), pt(500), pt(100), pt(180)}));
}

TEST(ImageFlowable, FilteredImageGoesThroughAForm) {
  ImageFlowable f = image(10, 10, std::nullopt, paint::ObjectFit::Fill);
  f.filter = canvas::PaintFilterSpec{};
  f.filter->saturate = 0;
  Canvas c(pt(600), pt(800));
  // Seven commands recorded beforehand make the 7 in the form's name below: the name joins the
  // number of commands already on the canvas with x and y in milli-points, 10.5 pt giving 10500.
  for (int i = 0; i < 7; ++i) c.record(cmd::Meta{"k", "v"});
  f.draw(c, pt(10.5), pt(20), pt(10), pt(10));
  const auto forms = all_of<cmd::DefineForm>(c.commands);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].resource_id, "image-filter:7:10500:20000");
  ASSERT_EQ(forms[0].commands.size(), 1u);
  // The image drawing sits inside the form, with interpolation off, while the canvas itself
  // records the filtered use of that form.
  EXPECT_FALSE(forms[0].commands[0].get_if<cmd::DrawImage>()->interpolate);
  const auto draws = all_of<cmd::DrawFilteredForm>(c.commands);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].filter->saturate, 0);
  EXPECT_FALSE(draws[0].css_shadow);
}

TEST(ImageFlowable, BoxSizesAndAnswers) {
  ImageFlowable f = image(10, 20, std::nullopt, paint::ObjectFit::Fill);
  // The image takes a box size only once fill_available is set.
  EXPECT_EQ(f.with_box_size(pt(5), pt(5)), nullptr);
  f.fill_available = true;
  // Filling replaces the width alone: 50 pt as offered, with the height still 20 pt.
  EXPECT_EQ(f.wrap(pt(50), UNBOUNDED_HEIGHT), (Size{pt(50), pt(20)}));
  auto sized = f.with_box_size(pt(5), pt(6));
  ASSERT_NE(sized, nullptr);
  // The sized copy keeps 5 by 6 pt although 50 pt is offered, so it no longer fills.
  EXPECT_EQ(sized->wrap(pt(50), pt(50)), (Size{pt(5), pt(6)}));
  EXPECT_TRUE(f.is_replaced() && f.is_indivisible() && f.contains_replaced());
  EXPECT_EQ(f.intrinsic_width(), pt(10));
  SvgFlowable svg;
  svg.width = pt(30);
  svg.fill_available = true;
  // A nonzero offset makes it visible that the resized copy starts again from the top of the
  // image.
  svg.slice_offset = pt(4);
  auto s = svg.with_box_size(pt(7), pt(8));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(static_cast<const SvgFlowable&>(*s).slice_offset, Pt());
  EXPECT_EQ(svg.intrinsic_width(), pt(30));
  EXPECT_TRUE(svg.is_replaced());
}

TEST(BackgroundPaintFlowable, PaintsItsGradientAtItsOwnSize) {
  BackgroundPaintFlowable f;
  f.width = pt(40);
  f.height = pt(20);
  f.image = css::image::LinearGradient{90, {}, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 1}}, std::nullopt};
  f.blend_mode = 1;
  Canvas c(pt(600), pt(800));
  // The offered 999 pt must not matter: the clip and wrap below both give the flowable's own 40 by
  // 20 pt.
  f.draw(c, pt(1), pt(2), pt(999), pt(999));
  EXPECT_EQ(all_of<cmd::ClipRect>(c.commands)[0], (cmd::ClipRect{pt(1), pt(2), pt(40), pt(20)}));
  EXPECT_EQ(all_of<cmd::SetBlendMode>(c.commands).size(), 1u);
  EXPECT_EQ(f.wrap(pt(1), pt(1)), (Size{pt(40), pt(20)}));
}
