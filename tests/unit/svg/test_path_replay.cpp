// Replay of stored path segments onto the canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "svg/path_replay.h"

using namespace miraloten;
using namespace miraloten::canvas;
using miraloten::svg::PathSegment;
using miraloten::svg::replay_path_segments;

namespace {

// Milli-points are integers, so expected values are rounded to the same grid as the recorded
// commands and can be compared exactly.
Pt pt(double v) { return Pt::from_milli(std::llround(v * 1000)); }

TEST(PathReplay, SegmentsBecomePathCommandsAtTheOffset) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Kinds 0 to 3 are move, line, curve and close. The 9s and 7s fill coordinates that the kind has
  // no use for, so one of them in the output would mean that too many were read.
  const PathSegment segs[] = {
      {0, {1.5f, 2, 0, 0, 0, 0}},
      {1, {3, 4.25f, 9, 9, 9, 9}},
      {2, {1, 2, 3, 4, 5, 6}},
      {3, {7, 7, 7, 7, 7, 7}},
      {7, {0.0004f, -1, 0, 0, 0, 0}},  // unknown kinds replay as a move; 0.0004 snaps to 0
      {1, {nan, std::numeric_limits<float>::infinity(), 0, 0, 0, 0}},  // non-finite: the offset alone
  };
  Canvas c(Pt::from_points(100), Pt::from_points(100));
  // The offset is added to each point: (1.5, 2) becomes (11.5, 22).
  replay_path_segments(c, segs, std::size(segs), Pt::from_points(10), Pt::from_points(20));
  const std::vector<Command> want = {
      cmd::MoveTo{pt(11.5), pt(22)},
      cmd::LineTo{pt(13), pt(24.25)},
      cmd::CurveTo{pt(11), pt(22), pt(13), pt(24), pt(15), pt(26)},
      cmd::ClosePath{},
      cmd::MoveTo{pt(10), pt(19)},
      cmd::LineTo{pt(10), pt(20)},
  };
  EXPECT_EQ(c.commands, want);

  Canvas empty(Pt::from_points(10), Pt::from_points(10));
  // A null pointer is accepted as long as the count is zero.
  replay_path_segments(empty, nullptr, 0, Pt(), Pt());
  EXPECT_TRUE(empty.commands.empty());
}

TEST(PathReplay, FlatteningModeMapsThePoints) {
  Canvas c(Pt::from_points(100), Pt::from_points(100));
  c.combine_transform(Matrix4::scaling(2, 3));
  const PathSegment seg{0, {1, 1, 0, 0, 0, 0}};
  // The offset is added before the transform applies: x is (1 + 1) × 2 = 4 and y is (1 + 0) × 3 =
  // 3.
  replay_path_segments(c, &seg, 1, Pt::from_points(1), Pt());
  ASSERT_EQ(c.commands.size(), 1u);
  EXPECT_EQ(c.commands[0], Command(cmd::MoveTo{pt(4), pt(3)}));
}

}  // namespace
