// SVG text into drawing items: cascade, walk, shapes, paint servers, text,
// clips, masks, markers and filter summaries, and the bounds of the work.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "svg/cascade.h"
#include "svg/document.h"
#include "svg/replay.h"
#include "svg/values.h"
#include "time_bound.h"

using namespace miraloten;
using namespace miraloten::svg;

namespace {

// The root gets the same width and height as the viewport and no view box, so one user unit comes
// out as one point and the tests can read coordinates straight from the body. The size is cut to
// an integer in the text, so pass whole numbers.
std::vector<SvgItem> compile(const std::string& body, float size = 100) {
  const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(int(size)) +
                           "' height='" + std::to_string(int(size)) + "'>" + body + "</svg>";
  return parse_svg_document(text, Pt::from_f32(size), Pt::from_f32(size));
}

// Both accessors throw on a missing index or another kind of item, which fails the test with an
// exception instead of reading a wrong object. The reference points into `items`, so a temporary
// list may be used within one expression but not kept.
const CompiledPath& path_at(const std::vector<SvgItem>& items, size_t i) {
  return std::get<CompiledPath>(items.at(i).value);
}
const CompiledGroup& group_at(const std::vector<SvgItem>& items, size_t i) {
  return std::get<CompiledGroup>(items.at(i).value);
}

TEST(SvgCascade, OpacitiesMultiplyAndPrecedenceHolds) {
  auto items = compile("<g opacity='0.5'><rect width='10' height='10' opacity='0.5' fill-opacity='0.5' stroke='red'/></g>");
  ASSERT_EQ(items.size(), 1u);
  // No group item is made for plain opacity; it is folded into the shape. Fill is 0.5 (group) ×
  // 0.5 (shape) × 0.5 (fill-opacity) = 0.125, and stroke lacks the last factor, so 0.25.
  EXPECT_FLOAT_EQ(path_at(items, 0).style.fill_opacity, 0.125f);
  EXPECT_FLOAT_EQ(path_at(items, 0).style.stroke_opacity, 0.25f);

  // The rect in these cases also has fill='blue' as an attribute, the weakest source. A blue
  // result therefore means that no rule matched, as in the :hover case.
  struct Case {
    const char* style_sheet;
    const char* style_attribute;
    Color want;
  } cases[] = {
      {".a{fill:red}", "", Color{1, 0, 0}},                                      // a rule beats the attribute
      {".a{fill:red}", "fill:green", Color{0, 128 / 255.0f, 0}},                 // the style attribute beats the rule
      {".a{fill:red !important}", "fill:green", Color{1, 0, 0}},                 // important rule
      {".a{fill:red !important}", "fill:white !important", Color{1, 1, 1}},      // important attribute wins
      {".a{fill:red} rect.a{fill:white}", "", Color{1, 1, 1}},                   // specificity
      {"rect{fill:white} rect{fill:red}", "", Color{1, 0, 0}},                   // later rule
      {"svg rect{fill:white}", "", Color{1, 1, 1}},                              // descendant combinator
      {"svg>rect{fill:white}, .a{fill:red}", "", Color{1, 0, 0}},                // a child combinator drops its selector only
      {"@media print{.a{fill:white}}", "", Color{1, 1, 1}},                      // media blocks always apply
      {".a:hover{fill:white}", "", Color{0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto got = compile(std::string("<style>") + c.style_sheet + "</style><rect class='a' fill='blue' width='5' height='5' style='" +
                       c.style_attribute + "'/>");
    ASSERT_EQ(got.size(), 1u) << c.style_sheet;
    EXPECT_EQ(path_at(got, 0).style.fill.color, c.want) << c.style_sheet << " / " << c.style_attribute;
  }
  // Rules across two style elements keep one order.
  auto two = compile("<style>rect{fill:red}</style><style>rect{fill:white}</style><rect width='5' height='5'/>");
  // Both rules have the same specificity, so order decides. Numbering the rules afresh for the
  // second element would make them tie.
  EXPECT_EQ(path_at(two, 0).style.fill.color, (Color{1, 1, 1}));
}

TEST(SvgCascade, PropertyReaders) {
  SvgStyle s = default_svg_style();
  Paint p;
  // The alpha is the return value and the colour goes to the out parameter, so callers must
  // combine the two themselves.
  EXPECT_EQ(parse_svg_paint("rgba(255,0,0,0.5)", p), 0.5f);
  EXPECT_EQ(p.color, (Color{1, 0, 0}));
  // No value is returned for currentColor, and `p` still holds the red of the call above. The next
  // check depends on that order of calls.
  EXPECT_EQ(parse_svg_paint("currentColor", p), std::nullopt);
  EXPECT_EQ(p.color, (Color{1, 0, 0}));
  // An em counts against the parent size passed in, 2 × 16 = 32. A negative size ends at 0.
  EXPECT_EQ(parse_svg_font_size("2em", 16), 32.0f);
  EXPECT_EQ(parse_svg_font_size("large", 16), 18.0f);
  EXPECT_EQ(parse_svg_font_size("-3", 16), 0.0f);
  // Numbers are held to 1 to 1000, so 1200 gives 1000 and 0 gives 1. A fraction such as 600.5 is
  // not taken as a weight and the result is the normal 400.
  for (auto [text, want] : {std::pair{"950", 950}, {"1200", 1000}, {"0", 1}, {"600.5", 400}, {"bold", 700}}) {
    // A fresh style for each text keeps the weight of the previous round from hiding a value that
    // was ignored.
    SvgStyle w = default_svg_style();
    apply_svg_font_weight(text, w);
    EXPECT_EQ(w.font_weight, want) << text;
  }
  auto dashed = compile("<path d='M0 0 H10' stroke='red' stroke-dasharray='5 10 15' stroke-linecap='Round'/>"
                        "<path d='M0 0 H10' stroke='red' style='stroke-linecap:Round'/>");
  // An odd dash list is repeated once to get an even count, so that dashes and gaps pair up.
  EXPECT_EQ(path_at(dashed, 0).style.dash_pattern, (std::vector<float>{5, 10, 15, 5, 10, 15}));
  EXPECT_EQ(path_at(dashed, 0).style.line_cap, 0);  // the attribute is exact
  EXPECT_EQ(path_at(dashed, 1).style.line_cap, 1);  // the declaration is not
  (void)s;
}

TEST(SvgWalk, UseSymbolsAndCycles) {
  // A use inside the group it refers to draws the group once more, then stops.
  auto cyc = compile("<g id='g'><rect width='5' height='5'/><use href='#g' x='10'/></g>");
  EXPECT_EQ(cyc.size(), 2u);
  auto sym = compile("<symbol id='s' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
                     "<use href='#s' x='1' y='2' width='20' height='40'/><use href='#s'/>");
  ASSERT_EQ(sym.size(), 2u);  // the second use takes the view box's size
  // The 10 × 10 view box goes into 20 × 40 at the smaller scale, min(2, 4) = 2. It is then 20
  // high, and half of the spare 20 goes above it. The corner opposite the start is at x = 1 + 10 ×
  // 2 = 21.
  const Segs& s = path_at(sym, 0).segs;
  EXPECT_EQ(s[0].c[0], 1.0f);   // x offset
  EXPECT_EQ(s[0].c[1], 12.0f);  // y 2 + centred 10
  EXPECT_EQ(s[2].c[0], 21.0f);  // scaled by 2
}

TEST(SvgWalk, GroupsAndHiddenContent) {
  // Content inside defs is not drawn, and a filtered group left with nothing to draw yields no
  // item at all.
  EXPECT_TRUE(compile("<g filter='url(#f)'><defs><rect width='5' height='5'/></defs></g><filter id='f'/>").empty());
  EXPECT_EQ(compile("<g filter='url(#none)'><rect width='5' height='5'/></g>").at(0).value.index(), 0u);
  // A group with this attribute survives as an item of its own so that its id can be carried
  // along, while a group with nothing but opacity is flattened into its shapes.
  auto sourced = compile("<g data-mq-id='x'><rect width='5' height='5'/></g>");
  EXPECT_EQ(group_at(sourced, 0).source_id, "x");
  // Links and switches are skipped with their content, and element names are case-sensitive, so
  // RECT is unknown.
  EXPECT_TRUE(compile("<a><rect width='5' height='5'/></a><switch><rect width='5' height='5'/></switch>"
                      "<RECT width='5' height='5'/>")
                  .empty());
  // The prefix is no obstacle: the element is recognised by its local name.
  EXPECT_EQ(compile("<svg:rect xmlns:svg='http://www.w3.org/2000/svg' width='5' height='5'/>").size(), 1u);
}

TEST(SvgWalk, ImagesKeepUserSpaceUnderRotation) {
  auto rotated = compile("<image href='a.png' width='10' height='10' transform='rotate(45)'/>");
  const auto& r = std::get<CompiledImage>(rotated.at(0).value);
  // A box with upright sides cannot express a rotation, so the transform stays on the item and the
  // width remains 10 user units.
  EXPECT_TRUE(r.transform);
  EXPECT_EQ(r.width, 10.0f);
  // Scaling and flipping still give an upright box, so they are folded into it. x is 1 × 2 = 2; y
  // runs from 0 to −20, so the box starts at −20 with a positive height of 20.
  auto flipped = compile("<image href='a.png' x='1' width='10' height='10' transform='scale(2,-2)'/>");
  const auto& f = std::get<CompiledImage>(flipped.at(0).value);
  EXPECT_FALSE(f.transform);
  EXPECT_EQ(f.x, 2.0f);
  EXPECT_EQ(f.y, -20.0f);
  EXPECT_EQ(f.width, 20.0f);
  EXPECT_EQ(f.height, 20.0f);
}

TEST(SvgWalk, PatternsTileTheBoundingBox) {
  // A 10-unit tile on a 100-unit box gives 11 × 11 = 121 tiles, one more per direction than the
  // ten that fit. At 0.001 it would take about 100,000 per direction, and the pattern is dropped
  // instead.
  struct Case {
    const char* size;
    size_t tiles;
  } cases[] = {{"10", 121}, {"0.001", 0}};
  for (const auto& c : cases) {
    auto items = compile(std::string("<pattern id='p' patternUnits='userSpaceOnUse' width='") + c.size +
                         "' height='" + c.size + "'><rect width='1' height='1'/></pattern>"
                         "<rect width='100' height='100' fill='url(#p)' stroke='red'/>");
    if (c.tiles == 0) {
      // The stroke keeps the rect in the list although its pattern fill is gone. Without it there
      // would be nothing left to inspect.
      ASSERT_EQ(items.size(), 1u);
      EXPECT_FALSE(path_at(items, 0).style.fill.gradient_id);
      continue;
    }
    // The fill becomes a group of tiles masked to the shape. The shape follows as a second item,
    // so its stroke lies over the tiles, and it must not refer to the pattern any more.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(group_at(items, 0).items.size(), c.tiles);
    EXPECT_TRUE(group_at(items, 0).mask->paints_anything);
    EXPECT_FALSE(path_at(items, 1).style.fill.gradient_id);
  }
}

TEST(SvgWalk, GradientsResolveAgainstTheTargetBox) {
  auto items = compile(
      "<linearGradient id='l'><stop offset='0' stop-color='red'/><stop offset='50' stop-color='#00f'/>"
      "<stop offset='x' stop-color='red'/><stop offset='1'/></linearGradient>"
      "<linearGradient id='m' href='#l' x1='0.5'/>"
      "<radialGradient id='r'><stop offset='0' stop-color='red'/></radialGradient>"
      "<rect x='10' y='20' width='100' height='50' fill='url(#l)'/>"
      "<rect x='10' y='20' width='100' height='50' fill='url(#r)'/>"
      "<rect x='10' y='20' width='100' height='50' fill='url(#m)'/>"
      "<line x2='10' stroke='red' fill='url(#l)'/>",
      200);
  // With no coordinates given, the gradient runs along the top edge of the box from left to right:
  // x from 10 to 10 + 100 = 110, y at 20.
  const auto& axial = std::get<canvas::shading::Axial>(*path_at(items, 0).style.fill_shading);
  EXPECT_EQ(axial.x0, 10.0f);
  EXPECT_EQ(axial.y0, 20.0f);
  EXPECT_EQ(axial.x1, 110.0f);
  ASSERT_EQ(axial.stops.size(), 2u);  // unreadable offset and colourless stops are dropped
  // Without a percent sign 50 is a plain number, far over the range, and is clamped to 1.
  EXPECT_EQ(axial.stops[1].offset, 1.0f);
  // The default centre is the middle of the box, (10 + 50, 20 + 25). On a box that is not square
  // the radius is half of the shorter side, 50 / 2 = 25.
  const auto& radial = std::get<canvas::shading::Radial>(*path_at(items, 1).style.fill_shading);
  EXPECT_EQ(radial.x1, 60.0f);
  EXPECT_EQ(radial.y1, 45.0f);
  EXPECT_EQ(radial.r1, 25.0f);
  // A gradient with no stops of its own takes them through href, while attributes it sets itself
  // win: x0 is 10 + 0.5 × 100 = 60.
  const auto& inherited = std::get<canvas::shading::Axial>(*path_at(items, 2).style.fill_shading);
  EXPECT_EQ(inherited.stops.size(), 2u);
  EXPECT_EQ(inherited.x0, 60.0f);  // its own x1 kept
  EXPECT_FALSE(path_at(items, 3).style.fill_shading);  // a zero-height box
}

TEST(SvgWalk, StrokesScaleWithTheTransform) {
  auto items = compile("<path d='M0 0 H10' stroke='red' stroke-width='1.5' stroke-dasharray='4 2' transform='scale(2)'/>"
                       "<path d='M0 0 H10' fill='none' stroke='red' stroke-width='0'/>");
  // The second path has neither a fill nor a stroke of any width, so it leaves no item. In the
  // first, width and dashes grow with the transform: 1.5 × 2 = 3 and 4 2 becomes 8 4.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(path_at(items, 0).style.stroke_width, 3.0f);
  EXPECT_EQ(path_at(items, 0).style.dash_pattern, (std::vector<float>{8, 4}));
}

TEST(SvgWalk, ClipPathsAndMasks) {
  auto clipped = compile("<clipPath id='c'><rect x='5' y='5' width='10' height='10'/></clipPath>"
                         "<rect width='50' height='50' clip-path='url(#c)' transform='scale(2)'/>"
                         "<clipPath id='t'><text>a</text></clipPath><rect width='5' height='5' clip-path='url(#t)'/>");
  ASSERT_EQ(clipped.size(), 2u);
  // The clip outline is in the same space as the drawn shape, so the target's scale applies to it
  // too: (5, 5) becomes (10, 10) and the far corner (15, 15) becomes (30, 30).
  const auto& clip = *path_at(clipped, 0).clip;
  EXPECT_EQ(clip.first[0], (PathSeg{PathSeg::MoveTo, {10, 10, 0, 0, 0, 0}}));
  EXPECT_EQ(clip.first[2], (PathSeg{PathSeg::LineTo, {30, 30, 0, 0, 0, 0}}));
  // Text adds no outline to a clip path. With nothing to clip by, the target is drawn whole.
  EXPECT_FALSE(path_at(clipped, 1).clip);

  auto masked = compile("<mask id='m'><rect width='5' height='5' fill='white' fill-opacity='0.4'/>"
                        "<rect width='6' height='6' fill='url(#g)'/><rect width='7' height='7' fill='none'/></mask>"
                        "<rect width='10' height='10' mask='url(#m)'/>"
                        "<mask id='n'><rect width='5' height='5' fill='black'/></mask>"
                        "<rect width='10' height='10' mask='url(#n)'/>");
  ASSERT_EQ(masked.size(), 2u);
  const CompiledMask& m = *group_at(masked, 0).mask;
  EXPECT_TRUE(m.paints_anything);
  EXPECT_EQ(m.segs[2].c[0], 6.0f);  // the gradient-filled shape is kept, first
  // At five segments for a rect this is three outlines, so index 2 above lies within the first.
  EXPECT_EQ(m.segs.size(), 15u);
  // A black shape hides what it covers, so this mask paints nothing. The target keeps its group,
  // which tells a mask that hides all from no mask.
  EXPECT_FALSE(group_at(masked, 1).mask->paints_anything);
}

TEST(SvgWalk, MarkersFollowThePath) {
  auto items = compile("<marker id='m' orient='auto' markerUnits='userSpaceOnUse'><rect width='1' height='1'/></marker>"
                       "<path d='M0 0 L10 0 L10 10' fill='none' stroke='red' marker-mid='url(#m)'/>"
                       "<marker id='r'><path d='M0 0 H1' stroke='red' marker-start='url(#r)'/></marker>"
                       "<path d='M0 0 H10' stroke='red' stroke-width='2' marker-start='url(#r)'/>");
  // The order is path, marker content, path, marker content. The indexes below rely on each marker
  // following its path directly.
  ASSERT_EQ(items.size(), 4u);
  // The mid marker at (10, 0) turns by 45 degrees: its unit square's (1, 0) corner lands on the diagonal.
  const Segs& mid = path_at(items, 1).segs;
  // The path arrives heading along x and leaves along y, 0 and 90 degrees, so the marker takes the
  // angle halfway between. The corner moves by cos 45° = sin 45° ≈ 0.707 on both axes.
  EXPECT_NEAR(mid[1].c[0], 10 + std::sqrt(0.5f), 1e-3);
  EXPECT_NEAR(mid[1].c[1], std::sqrt(0.5f), 1e-3);
  // The self-referencing marker draws once, scaled by the stroke width.
  EXPECT_EQ(path_at(items, 3).segs[1].c[0], 2.0f);
  // This marker names no markerUnits, so its unit is the stroke width of the path it sits on: its
  // own default width 1 × 2.
  EXPECT_EQ(path_at(items, 3).style.stroke_width, 2.0f);
}

TEST(SvgWalk, TextRunsAndAnchors) {
  auto items = compile("<text x='10' y='20' font-size='10'>Hello <tspan>World</tspan>   \n <tspan x='50' "
                       "text-anchor='end'>abcd</tspan><tspan dx='5 7' fill='none'>x</tspan><textPath>no</textPath></text>");
  // The runs are "Hello ", "World" and "abcd". The unfilled x, the textPath and the white space
  // between the spans give no items.
  ASSERT_EQ(items.size(), 3u);
  const auto& a = std::get<CompiledText>(items[0].value);
  const auto& b = std::get<CompiledText>(items[1].value);
  const auto& c = std::get<CompiledText>(items[2].value);
  EXPECT_EQ(a.text, "Hello ");
  EXPECT_EQ(a.advance_width, 36.0f);  // 6 characters × 10 × 0.6 without a registry
  // A run without an x of its own starts where the last one ended, 10 + 36.
  EXPECT_EQ(b.x, 46.0f);
  EXPECT_EQ(c.x, 26.0f);  // 50 − 4 × 6
  EXPECT_EQ(a.font_name, "Helvetica");
  auto middle = compile("<text x='100' text-anchor='middle' font-family=\"'Times New Roman', serif\">ab</text>");
  const auto& m = std::get<CompiledText>(middle.at(0).value);
  // Half of the run's width goes left of the anchor: two characters × 16 × 0.6 = 19.2, so x is
  // 90.4. The 16 is the font size used when none is given.
  EXPECT_NEAR(m.x, 100 - 0.5f * 2 * 16 * 0.6f, 1e-4);
  // The first family in the list is taken, without its quotes, and mapped to a built-in font name.
  EXPECT_EQ(m.font_name, "Times-Roman");
  // Leading white space goes, inner runs including line breaks become one space, and a trailing
  // run stays as one space because another run of text may follow.
  EXPECT_EQ(collapse_svg_whitespace("  a \n b "), "a b ");
}

TEST(SvgWalk, FilterSummaries) {
  auto items = compile("<filter id='f'><feGaussianBlur stdDeviation='3 5'/><feGaussianBlur stdDeviation='4'/>"
                       "<g><feColorMatrix type='hueRotate' values='90'/></g><feColorMatrix type='HUEROTATE' values='90'/>"
                       "<feColorMatrix type='Saturate' values='0.5'/><feColorMatrix type='saturate' values='-1'/>"
                       "<feDropShadow/><feDropShadow flood-color='red' flood-opacity='0.25'/><feOffset dx='9'/></filter>"
                       "<rect width='5' height='5' filter='url(#f)' transform='scale(2)'/>");
  const canvas::PaintFilterSpec& f = *group_at(items, 0).filter;
  // Lengths in a filter grow with the target's transform: 5 × 2 = 10.
  EXPECT_EQ(f.blur_radius, Pt::from_points(10));
  // The two rotations add up, 90 + 90 degrees = π radians. So type names match in any case, and
  // primitives nested in a group count.
  EXPECT_FLOAT_EQ(f.hue_rotate, 3.1415926f);
  // A negative amount cannot take the saturation under 0.
  EXPECT_EQ(f.saturate, 0.0f);
  ASSERT_EQ(f.drop_shadows.size(), 2u);
  // A drop shadow without attributes is offset by 2, doubled here by the scale.
  EXPECT_EQ(f.drop_shadows[0].offset_x, Pt::from_points(4));
  EXPECT_EQ(f.drop_shadows[1].color, (Color{1, 0, 0}));
  EXPECT_EQ(f.drop_shadows[1].opacity, 0.25f);
}

TEST(SvgWalk, RootViewportAndRootLookup) {
  auto viewbox = parse_svg_document("<svg viewBox='0 0 50 50'><rect width='50' height='50'/></svg>", Pt::from_points(100),
                                    Pt::from_points(200));
  // The scale is min(100 / 50, 200 / 50) = 2, so the drawing is 100 high in a 200-high viewport
  // and starts at 50. The bottom edge is at 50 + 50 × 2 = 150.
  EXPECT_EQ(path_at(viewbox, 0).segs[2].c[1], 150.0f);
  auto percent = parse_svg_document("<svg width='50%' height='10'><rect width='5' height='5'/></svg>",
                                    Pt::from_points(100), Pt::from_points(100));
  // Without a view box the root's own width does not scale the content, whatever unit it is in.
  EXPECT_EQ(path_at(percent, 0).segs[2].c[0], 5.0f);
  // The svg element need not be the document's root, and style elements outside it still apply.
  auto nested = parse_svg_document("<x><style>rect{fill:red}</style><svg><rect width='5' height='5'/></svg></x>",
                                   Pt::from_points(10), Pt::from_points(10));
  EXPECT_EQ(path_at(nested, 0).style.fill.color, (Color{1, 0, 0}));
  // Text that is not well-formed gives an empty list, not an exception.
  EXPECT_TRUE(parse_svg_document("<svg><rect", Pt::from_points(10), Pt::from_points(10)).empty());
}

// Hostile documents end in bounded time: repeated references, tiles in
// tiles, a reference cycle inside a clip path, and very deep nesting.
TEST(SvgWalk, HostileDocumentsAreBounded) {
  // Ten uses on each of ten levels would come to 10^10 rects from a very short text.
  std::string fan = "<defs><rect id='l0' width='1' height='1'/>";
  for (int level = 1; level <= 10; ++level) {
    fan += "<g id='l" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) fan += "<use href='#l" + std::to_string(level - 1) + "'/>";
    fan += "</g>";
  }
  fan += "</defs><use href='#l10'/>";
  // Over 10,000 tiles, each filled with a pattern of over 10,000 tiles, would make about 10^8
  // shapes.
  const std::string tiles =
      "<pattern id='a' patternUnits='userSpaceOnUse' width='1' height='1'><rect width='100' height='100' fill='url(#b)'/></pattern>"
      "<pattern id='b' patternUnits='userSpaceOnUse' width='1' height='1'><rect width='1' height='1'/></pattern>"
      "<rect width='100' height='100' fill='url(#a)'/>";
  // The use lies inside the group it refers to, and the cycle is reached through the clip path,
  // not the normal walk.
  const std::string clip_cycle =
      "<clipPath id='c'><g id='k'><rect width='1' height='1'/><use href='#k'/></g></clipPath>"
      "<rect width='5' height='5' clip-path='url(#c)'/>";
  // With one stack frame per element and no depth limit, 100,000 open groups could overflow the
  // stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  deep += "<rect width='1' height='1'/>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  // The casts give all four pointers one type. `fan` and `deep` are not const while the others
  // are, and a braced list of mixed pointer types does not deduce.
  for (const std::string* body : {static_cast<const std::string*>(&fan), &tiles, &clip_cycle, static_cast<const std::string*>(&deep)}) {
    EXPECT_LT(seconds_taken([&] { compile(*body); }), 5.0 * kTimeScale);
  }
  // The cycle costs the target nothing: it is still drawn.
  EXPECT_EQ(compile(clip_cycle).size(), 1u);
}

// Bytes held by items: each item with its outline, groups with their content.
uint64_t item_bytes(const std::vector<SvgItem>& items) {
  // A group's own entry is counted in the list that holds it, and the recursion adds its children.
  // Strings, dashes and masks are left out, so this is a low estimate of the memory held.
  uint64_t total = 0;
  for (const SvgItem& item : items) {
    total += sizeof(SvgItem);
    if (const auto* path = std::get_if<CompiledPath>(&item.value)) total += path->segs.size() * sizeof(PathSeg);
    if (const auto* group = std::get_if<CompiledGroup>(&item.value)) total += item_bytes(group->items);
  }
  return total;
}

TEST(SvgWalk, NestedMarkersEndInAPartialDrawingWithinTheItemBudget) {
  // Every level's path carries 19 mid markers drawing the next level: 19^8
  // paths if nothing stopped the walk.
  std::string points = "M0 0";
  // One move and 20 lines make 21 segments. The first and last points are not mid points, which
  // leaves 19 for markers.
  for (int i = 0; i < 20; ++i) points += " L1 1";
  std::string body;
  for (int level = 0; level < 8; ++level)
    body += "<marker id='m" + std::to_string(level) + "' markerWidth='10' markerHeight='10'><path d='" + points +
            "' stroke='black' marker-mid='url(#m" + std::to_string(level + 1) + ")'/></marker>";
  // The last level has no markers, so the chain of references ends here and is no cycle: the
  // budget must stop the walk, not the cycle check.
  body += "<marker id='m8'><path d='M0 0 L1 1' stroke='black'/></marker>";
  body += "<path d='" + points + "' stroke='black' marker-mid='url(#m0)'/>";
  std::vector<SvgItem> items;
  EXPECT_LT(seconds_taken([&] { items = compile(body); }), 5.0 * kTimeScale);
  // The path and its own 19 markers already make 20 items, so a drawing thrown away at the limit
  // would fail here.
  ASSERT_GT(items.size(), 19u);
  EXPECT_EQ(path_at(items, 0).segs.size(), 21u);  // the drawing's own path comes first
  EXPECT_LE(item_bytes(items), kSvgItemBytesBudget);
  EXPECT_GT(item_bytes(items), kSvgItemBytesBudget / 2);  // drawn as far as the budget goes
}

}  // namespace

TEST(SvgWalk, StopOffsetsNeverGoBackAndDataImagesLoseWhiteSpace) {
  struct Case {
    const char* offsets;
    std::vector<float> want;
  };
  // An offset lower than the one before is raised to it, so 0.1 after 0.7 becomes 0.7. This keeps
  // the stops in order without moving the earlier ones.
  const Case cases[] = {
      {"0 0.7 0.1", {0, 0.7f, 0.7f}},
      {"0.5 0 0.8", {0.5f, 0.5f, 0.8f}},
      {"0 0.25 1", {0, 0.25f, 1}},
  };
  for (const Case& c : cases) {
    std::string stops;
    for (const auto& o : parse_svg_number_list(c.offsets))
      stops += "<stop offset='" + std::to_string(o) + "' stop-color='red'/>";
    auto items = compile("<linearGradient id='l'>" + stops + "</linearGradient><rect width='10' height='10' fill='url(#l)'/>");
    const auto& axial = std::get<canvas::shading::Axial>(*path_at(items, 0).style.fill_shading);
    std::vector<float> got;
    for (const auto& s : axial.stops) got.push_back(s.offset);
    EXPECT_EQ(got, c.want) << c.offsets;
  }

  struct ImageCase {
    const char* href;
    const char* want;
  };
  // White space is removed from base64 data, where it carries no meaning. In other data URLs and
  // in file names a space is part of the content and has to stay.
  const ImageCase images[] = {
      {"data:image/png;base64,\n  iVBO Rw0K\n\tGgo=", "data:image/png;base64,iVBORw0KGgo="},
      {"data:image/svg+xml;utf8,%3Csvg a='1 2'/%3E", "data:image/svg+xml;utf8,%3Csvg a='1 2'/%3E"},
      {"pics/a b.png", "pics/a b.png"},
  };
  for (const ImageCase& c : images) {
    auto items = compile(std::string("<image width='5' height='5' href=\"") + c.href + "\"/>");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<CompiledImage>(items[0].value).source, c.want);
  }
}
