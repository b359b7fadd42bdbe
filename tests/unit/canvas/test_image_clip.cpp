#include <gtest/gtest.h>

#include "canvas/image_clip.h"

using namespace miraloten;
using namespace miraloten::canvas;

namespace {
// Points to milli-points, truncated.
Pt pt_truncated(double v) { return Pt::from_milli(int64_t(v * 1000)); }
ImageSourceClip clip(double l, double t, double r, double b) { return ImageSourceClip{pt_truncated(l), pt_truncated(t), pt_truncated(r), pt_truncated(b)}; }
}  // namespace

TEST(ImageSourceClip, PixelRectangle) {
  // 100 x 50 pt box over a 10 x 5 pixel image: 10 pt per pixel.
  auto r = image_source_clip_pixels(clip(15, 12, 41, 30), pt_truncated(100), pt_truncated(50), 10, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ImagePixelRect{1, 1, 4, 2, 10, 5}));  // left/top down, right/bottom up
  // Clamped to the image.
  r = image_source_clip_pixels(clip(-20, -5, 50, 20), pt_truncated(100), pt_truncated(50), 10, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ImagePixelRect{0, 0, 5, 2, 10, 5}));
}

TEST(ImageSourceClip, NoneCases) {
  EXPECT_FALSE(image_source_clip_pixels(clip(0, 0, 100, 50), pt_truncated(100), pt_truncated(50), 10, 5));   // whole image
  EXPECT_FALSE(image_source_clip_pixels(clip(0, 0, 200, 80), pt_truncated(100), pt_truncated(50), 10, 5));   // clamps to whole
  EXPECT_FALSE(image_source_clip_pixels(clip(30, 0, 30, 50), pt_truncated(100), pt_truncated(50), 10, 5));   // empty
  EXPECT_FALSE(image_source_clip_pixels(clip(10, 0, 30, 50), pt_truncated(0), pt_truncated(50), 10, 5));     // box width 0
  EXPECT_FALSE(image_source_clip_pixels(clip(10, 0, 30, 50), pt_truncated(100), pt_truncated(-5), 10, 5));   // box height < 0
  EXPECT_FALSE(image_source_clip_pixels(clip(10, 0, 30, 50), pt_truncated(100), pt_truncated(50), 0, 5));    // no pixels
}

TEST(ImageSourceClip, ScaledExtent) {
  // Pixels 1..5 of 3 across a 10 pt box starting at 2 pt: 2 + 10/3 = 5.333.
  ImageExtent e = scale_image_extent(ImagePixelRect{1, 0, 1, 3, 3, 3}, pt_truncated(2), pt_truncated(4), pt_truncated(10), pt_truncated(9));
  EXPECT_EQ(e.x.to_milli(), 5333);
  EXPECT_EQ(e.y.to_milli(), 4000);
  EXPECT_EQ(e.width.to_milli(), 3333);
  EXPECT_EQ(e.height.to_milli(), 9000);
  // Halves round away from zero: 1 of 8 pixels of 0.005 pt is 0.000625 -> 0.001.
  e = scale_image_extent(ImagePixelRect{4, 0, 1, 1, 8, 1}, pt_truncated(0), pt_truncated(0), Pt::from_milli(5), pt_truncated(1));
  EXPECT_EQ(e.x.to_milli(), 3);  // 2.5 -> 3
  EXPECT_EQ(e.width.to_milli(), 1);
}
