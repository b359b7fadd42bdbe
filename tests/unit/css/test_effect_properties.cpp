// Transforms, origins and perspective; filters with their accumulated
// amounts; blend modes, isolation, opacity and will-change; and the cost of
// very long function lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../time_bound.h"
#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;
using namespace miraloten::css::transform_fn;

namespace {

// Angles are stored as radians in a float, so the expected values are built from pi at that
// precision.
constexpr float kPi = std::numbers::pi_v<float>;

// Gives nothing when the declaration is refused and also when the slot holds no list. The name
// must be one that transform_property_of() knows, since its result is used without a check.
std::optional<TransformListValue> list_of(const char* name, const char* value) {
  auto [ok, r] = run({{name, value}});
  if (!ok || !r.transform) return std::nullopt;
  return r.transform->lists[*transform_property_of(name)];
}

// An empty vector is also what "none" gives, so a value that was not read is recorded as a failure
// before the empty vector is returned.
std::vector<TransformFunction> functions(const char* value, const char* name = "transform") {
  std::optional<TransformListValue> v = list_of(name, value);
  EXPECT_TRUE(v.has_value()) << value;
  return v ? v->functions : std::vector<TransformFunction>{};
}

// The second argument is the size that em refers to and the third the one for rem, both 12pt here,
// so blur(1em) comes to 12pt.
PaintFilterSpec filter_of(const char* value) {
  std::optional<PaintFilterSpec> f = parse_filter_list(value, Pt::from_points(12), Pt::from_points(12));
  EXPECT_TRUE(f.has_value()) << value;
  return f.value_or(PaintFilterSpec{});
}

// Separators go between units only, never after the last; the reservation counts one separator too
// many, which spares a reallocation. With n of 0 the result is empty.
std::string repeat_joined(std::string_view unit, size_t n, std::string_view sep) {
  std::string s;
  s.reserve((unit.size() + sep.size()) * n);
  for (size_t i = 0; i < n; ++i) {
    if (i) s += sep;
    s += unit;
  }
  return s;
}

// Runs the callable once on a clock that never goes backwards, so a change of the system time
// cannot distort a measurement.
template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(Transform, FunctionsInWrittenOrder) {
  // A translation left out on one axis is stored as zero points.
  EXPECT_EQ(functions("translate(10px) rotate(45deg)"),
            (std::vector<TransformFunction>{Translate{px(10), pt(0)}, Rotate{kPi / 4}}));
  // A quarter turn in four units, with the last name in capitals. The comparison has a tolerance
  // because each unit is converted by its own factor.
  for (const char* v : {"rotate(90deg)", "rotate(0.25turn)", "rotate(100grad)", "ROTATEZ(1.5707964rad)"})
    EXPECT_NEAR(std::get<Rotate>(functions(v)[0]).angle, kPi / 2, 1e-6) << v;
  // Zero is the one angle that may go without a unit; rotate(5) is refused below.
  EXPECT_EQ(functions("rotate(0)"), (std::vector<TransformFunction>{Rotate{0}}));
  EXPECT_EQ(functions("scale(50%)"), (std::vector<TransformFunction>{Scale{0.5f, 0.5f}}));
  EXPECT_EQ(functions("scale(2, 3)"), functions("scale(2 3)"));
  // Percentages are stored as fractions, so 5% is 0.05.
  EXPECT_EQ(functions("translate(0, 5%)"), (std::vector<TransformFunction>{Translate{pt(0), LengthValue::percent(0.05f)}}));
  EXPECT_EQ(functions("translateX(1px)translateY(2px)"),
            (std::vector<TransformFunction>{Translate{px(1), pt(0)}, Translate{pt(0), px(2)}}));
  // Functions for a single axis are widened to the general form: rotateX gives the axis 1, 0, 0,
  // and scaleZ(2) leaves x and y at 1.
  EXPECT_EQ(functions("rotateX(0) rotate3d(1, 2, 3, 0) skew(0) scaleZ(2)"),
            (std::vector<TransformFunction>{Rotate3d{1, 0, 0, 0}, Rotate3d{1, 2, 3, 0}, Skew{0, 0}, Scale3d{1, 1, 2}}));
  // The last two numbers are pixels and are stored as points: 40 * 0.75 = 30.
  EXPECT_EQ(functions("matrix(1, 0, 0, 1, 40, 0)"), (std::vector<TransformFunction>{Matrix{1, 0, 0, 1, Pt::from_points(30), Pt()}}));
  EXPECT_EQ(functions("matrix(1 0 0 1 40 0)"), functions("matrix(1, 0, 0, 1, 40, 0)"));
  // A flat matrix3d() is stored as matrix(); anything else keeps its sixteen
  // numbers as written.
  EXPECT_EQ(functions("matrix3d(1,0,0,0, 0,1,0,0, 0,0,1,0, 40,0,0,1)"),
            (std::vector<TransformFunction>{Matrix{1, 0, 0, 1, Pt::from_points(30), Pt()}}));
  // The 0.5 in the third place keeps this matrix from being flat. Its numbers are not converted,
  // so the translation stays 40 and does not become 30 as in the flat case.
  const std::vector<TransformFunction> deep = functions("matrix3d(1,0,0.5,0, 0,1,0,0, 0,0,1,0, 40,0,0,1)");
  ASSERT_TRUE(std::holds_alternative<Matrix3d>(deep[0]));
  EXPECT_EQ(std::get<Matrix3d>(deep[0]).m[12], 40.0f);

  // None, the CSS-wide keywords, and refusals of the whole list.
  EXPECT_EQ(list_of("transform", "NONE"), (TransformListValue{TransformListKind::Functions, {}}));
  for (const char* v : {"unset", "revert", "revert-layer", "initial"})
    EXPECT_EQ(list_of("transform", v)->kind, TransformListKind::Initial) << v;
  EXPECT_EQ(list_of("transform", "inherit")->kind, TransformListKind::Inherit);
  SpecifiedValues kept = run({{"transform", "scale(2)"}}).second;
  // One bad function refuses the whole list. The cases cover a nonzero angle or length without a
  // unit, a percentage on the z axis, a wrong number of arguments, a comma between functions,
  // commas mixed with spaces, a space before the parenthesis, an unclosed function, and 1e39,
  // which does not fit a float.
  for (const char* bad : {"rotate(5)", "scale(2,)", "translate(10, 20)", "translateZ(10%)", "translate3d(1px, 2px, 3%)",
                          "perspective(50%)", "matrix(1, 0, 0, 1, 40)", "rotate(1deg) foo(2)", "rotate(1deg), scale(2)",
                          "rotate (45deg)", "rotate", "translateX(1px, 2px)", "skew()", "scale(1, 2 3)",
                          "matrix(1, 0, 0, 1, 1e39, 0)", "rotate(1deg", "", "  "})
    expect_refused(kept, "transform", bad);

  // var(): the lower-cased value waits; a stored list goes.
  EXPECT_TRUE(set(kept, "transform", "ROTATE(VAR(--A))"));
  EXPECT_FALSE(kept.transform->lists[kTransform]);
  EXPECT_EQ(kept.transform->pending[kTransform], "rotate(var(--a))");
}

TEST(Transform, IndividualProperties) {
  // The number of values picks the stored form: three give the 3D function and two the flat one,
  // while a single scale value is used for both axes.
  EXPECT_EQ(functions("1 2 3", "scale"), (std::vector<TransformFunction>{Scale3d{1, 2, 3}}));
  EXPECT_EQ(functions("2", "scale"), (std::vector<TransformFunction>{Scale{2, 2}}));
  EXPECT_NEAR(std::get<Rotate>(functions("45deg", "rotate")[0]).angle, kPi / 4, 1e-6);
  EXPECT_EQ(functions("1px 2px 3px", "translate"), (std::vector<TransformFunction>{Translate3d{px(1), px(2), px(3)}}));
  EXPECT_EQ(functions("1px 2px", "translate"), (std::vector<TransformFunction>{Translate{px(1), px(2)}}));
  EXPECT_EQ(functions("none", "rotate"), std::vector<TransformFunction>{});
  SpecifiedValues kept;
  // These properties take spaces only, although scale() also accepts commas. An axis name before
  // the angle is refused, and so is a percentage for z.
  for (const auto& [n, v] : {std::pair{"scale", "1, 2, 3"}, {"rotate", "x 45deg"}, {"translate", "1px 2px 3%"}})
    expect_refused(kept, n, v);
}

TEST(TransformOriginPerspective, Values) {
  auto origin = [](const char* n, const char* v) {
    auto [ok, r] = run({{n, v}});
    std::optional<TransformOriginValue> out;
    // Comparing with a string_view compares the characters; two plain pointers would compare
    // addresses.
    if (ok) out = n == std::string_view("transform-origin") ? r.transform->origin : r.transform->perspective_origin;
    return out;
  };
  // Keywords become percentages, with left and top both 0%, and a depth left out is filled in as
  // zero.
  EXPECT_EQ(origin("transform-origin", "left top"),
            (TransformOriginValue{OriginKind::Position, {LengthValue::percent(0), LengthValue::percent(0), pt(0)}}));
  EXPECT_EQ(origin("transform-origin", "10px 20px 30px")->position.z, px(30));
  // For an origin, revert-layer is stored as the initial kind, whereas for perspective it empties
  // the slot and sets a flag.
  EXPECT_EQ(origin("transform-origin", "revert-layer")->kind, OriginKind::Initial);
  EXPECT_TRUE(origin("perspective-origin", "left top"));
  // A third value of 0px is let through here, but a nonzero depth is refused.
  EXPECT_TRUE(origin("perspective-origin", "10px 20px 0px"));
  EXPECT_FALSE(origin("perspective-origin", "10px 20px 30px"));
  EXPECT_FALSE(origin("transform-origin", "var(--o)"));

  // Gives nothing for a refused declaration and for an accepted one that leaves the slot empty.
  auto persp = [](const char* v) {
    auto [ok, r] = run({{"perspective", v}});
    return ok ? r.transform->perspective : std::nullopt;
  };
  for (const char* v : {"none", "initial", "unset", "revert"}) EXPECT_EQ(persp(v)->kind, PerspectiveKind::None) << v;
  EXPECT_EQ(persp("inherit")->kind, PerspectiveKind::Inherit);
  EXPECT_EQ(persp("500px"), (PerspectiveValue{PerspectiveKind::Length, px(500)}));
  // A negative distance is kept as written, neither refused nor clamped.
  EXPECT_EQ(persp("-10px")->length, px(-10));
  EXPECT_EQ(persp("50%")->length, LengthValue::percent(0.5f));
  EXPECT_EQ(persp("0")->length, pt(0));
  EXPECT_FALSE(persp("500"));
  EXPECT_FALSE(persp("var(--p)"));
  // The later declaration removes the stored length and leaves only the flag, so the two never
  // stand together.
  auto [ok, r] = run({{"perspective", "1px"}, {"perspective", "revert-layer"}});
  EXPECT_FALSE(r.transform->perspective);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Perspective));

  // -1 marks a refused value and cannot be mistaken for the stored numbers checked below.
  auto style = [](const char* v) {
    auto [ok2, r2] = run({{"transform-style", v}});
    return ok2 ? int(r2.transform->transform_style) : -1;
  };
  EXPECT_EQ(style("Preserve-3D"), 1);
  EXPECT_EQ(style("revert-layer"), 3);
  EXPECT_EQ(style("auto"), -1);
}

TEST(Filter, OperationsAndSummary) {
  const PaintFilterSpec none = filter_of("none");
  EXPECT_EQ(none, PaintFilterSpec{});

  // grayscale has no operation of its own: it is stored as a saturation of one minus the amount,
  // so 100% gives 0. Without an argument the amount is full, and amounts above 1 count as 1.
  PaintFilterSpec g = filter_of("grayscale(100%)");
  EXPECT_EQ(g.operations, (std::vector<FilterOperation>{filter_op::Saturate{0}}));
  EXPECT_EQ(g.saturate, 0.0f);
  EXPECT_EQ(filter_of("grayscale()").saturate, 0.0f);
  EXPECT_EQ(filter_of("grayscale(2)").saturate, 0.0f);

  // Both operations are kept in order while the summary multiplies them: 1.5 * 2 = 3.
  PaintFilterSpec b = filter_of("brightness(150%) brightness(2)");
  EXPECT_EQ(b.operations.size(), 2u);
  EXPECT_EQ(b.brightness, 3.0f);
  EXPECT_EQ(filter_of("brightness(-1)").brightness, 0.0f);
  // Two halves come to 0.75, which equals 1 - 0.5 * 0.5, and not to their sum of 1.
  EXPECT_EQ(filter_of("invert(0.5) invert(0.5)").invert, 0.75f);
  EXPECT_EQ(filter_of("sepia(1) opacity(20%)").sepia, 1.0f);
  // Angles are added and not wrapped, so a full turn stays in the total.
  EXPECT_NEAR(filter_of("hue-rotate(90deg) hue-rotate(1turn)").hue_rotate, kPi / 2 + 2 * kPi, 1e-5);
  EXPECT_EQ(filter_of("hue-rotate()").hue_rotate, 0.0f);

  // Radii are converted from pixels to points, 2 * 0.75 = 1.5 and 3 * 0.75 = 2.25, and the summary
  // adds them to 3.75.
  PaintFilterSpec blur = filter_of("blur(2px) blur(3px)");
  EXPECT_EQ(blur.operations, (std::vector<FilterOperation>{filter_op::Blur{Pt::from_f32(1.5f)},
                                                           filter_op::Blur{Pt::from_f32(2.25f)}}));
  EXPECT_EQ(blur.blur_radius, Pt::from_f32(3.75f));
  // A bare number is taken as pixels here, while hue-rotate(90) without a unit is refused.
  EXPECT_EQ(filter_of("blur(2)").blur_radius, Pt::from_f32(1.5f));
  EXPECT_EQ(filter_of("blur(1em)").blur_radius, Pt::from_points(12));
  // With 20pt as the em size and zero for rem, the result shows that em follows the second
  // argument.
  EXPECT_EQ(parse_filter_list("blur(1em)", Pt::from_points(20), Pt())->blur_radius, Pt::from_points(20));
  // 1rem is 12pt and 2px is 1.5pt, which makes 13.5pt.
  EXPECT_EQ(filter_of("blur(calc(1rem + 2px))").blur_radius, Pt::from_f32(13.5f));
  // Text after the first function of a token is not read.
  EXPECT_EQ(filter_of("blur(2px),sepia(1)").operations, (std::vector<FilterOperation>{filter_op::Blur{Pt::from_f32(1.5f)}}));
  // url() references are read in lower case.
  EXPECT_EQ(filter_of("url(#Glow)").operations, (std::vector<FilterOperation>{filter_op::Url{"#glow"}}));

  // The lengths 2px, 3px and 4px become 1.5, 2.25 and 3 points. The color may come before or after
  // the lengths, with the same result.
  const FilterDropShadowSpec red{Pt::from_f32(1.5f), Pt::from_f32(2.25f), Pt::from_points(3), canvas::Color{1, 0, 0}, 1,
                                 false};
  EXPECT_EQ(filter_of("drop-shadow(2px 3px 4px red)").drop_shadows, std::vector<FilterDropShadowSpec>{red});
  EXPECT_EQ(filter_of("drop-shadow(red 2px 3px 4px)").drop_shadows, std::vector<FilterDropShadowSpec>{red});
  // Without a third length the blur is zero, and without a color the shadow is marked to use the
  // current color.
  const FilterDropShadowSpec plain = filter_of("drop-shadow(2px 3px)").drop_shadows[0];
  EXPECT_EQ(plain.blur_radius, Pt());
  EXPECT_TRUE(plain.color_is_current_color);
  // The alpha of the color goes into the separate opacity field.
  EXPECT_EQ(filter_of("drop-shadow(1px 1px rgba(0,0,0,0.5))").drop_shadows[0].opacity, 0.5f);

  // One unreadable function refuses the whole list, even after a good one. A shadow takes at most
  // three lengths, no inset and one color, and that color may not split the lengths. Amounts must
  // be finite, so nan and inf are refused.
  for (const char* bad : {"", "hue-rotate(90)", "blur(-1px)", "blur(10%)", "blur (2px)", "opacity(50%%)",
                          "drop-shadow(2px red 3px blue)", "drop-shadow(inset 1px 1px)", "drop-shadow(1px 1px -2px)",
                          "drop-shadow(1px 1px 1px 1px)", "drop-shadow(1px var(--c))", "inherit", "var(--f)",
                          "blur(1px) nope(1)", "saturate(nan)", "contrast(inf)", "url()", "sepia(1", "abc"})
    EXPECT_FALSE(parse_filter_list(bad, Pt::from_points(12), Pt::from_points(12))) << bad;
}

// Amounts are finite one by one, and so must their accumulation be.
TEST(Filter, AccumulatedAmountsStayFinite) {
  // The largest float is about 3.4e38. The products here are 1e60, 1e40 and 6e38 and the sum of
  // the angles is 6e38, so every total overflows although each amount alone fits.
  for (const char* v : {"brightness(1e30) brightness(1e30)", "saturate(1e20) saturate(1e20)",
                        "contrast(3e38) contrast(2)", "hue-rotate(3e38rad) hue-rotate(3e38rad)"})
    EXPECT_FALSE(parse_filter_list(v, Pt::from_points(12), Pt::from_points(12))) << v;
  // The product of 1e38 still fits, so large amounts are not refused as such.
  EXPECT_EQ(filter_of("brightness(1e19) brightness(1e19)").brightness, 1e38f);
  // blur radii saturate instead.
  EXPECT_EQ(filter_of("blur(1e30px) blur(1e30px)").blur_radius, Pt::add(Pt::MAX, Pt::MAX));

  SpecifiedValues r = run({{"filter", "sepia(1)"}}).second;
  const SpecifiedValues before = r;
  // The property reports the declaration as taken although the list cannot be read, and the
  // earlier filter stays; parse_filter_list() on its own gives no result for the same text.
  EXPECT_TRUE(set(r, "filter", "brightness(1e30) brightness(1e30)"));
  EXPECT_EQ(r, before);
}

TEST(Filter, PropertySlots) {
  // The text is kept beside the parsed filter, with the outer spaces removed but its capitals left
  // alone.
  auto [ok, r] = run({{"filter", "  Blur(1PX)  "}, {"backdrop-filter", "none"}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.effects->filter_text, "Blur(1PX)");
  EXPECT_EQ(r.effects->filter->blur_radius, Pt::from_f32(0.75f));
  EXPECT_EQ(r.effects->backdrop_filter_text, "none");
  // Values that do not read are taken and change nothing.
  const SpecifiedValues before = r;
  for (const char* v : {"inherit", "var(--f)", "blur(-1px)"}) {
    EXPECT_TRUE(set(r, "filter", v)) << v;
    EXPECT_EQ(r, before) << v;
  }
  // Clears the parsed filter and its text together, so neither is left behind without the other.
  EXPECT_TRUE(set(r, "filter", "revert-layer"));
  EXPECT_FALSE(r.effects->filter);
  EXPECT_FALSE(r.effects->filter_text);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Filter));
  // A later value that can be read takes the flag back; otherwise the property would carry a value
  // and a revert at once.
  EXPECT_TRUE(set(r, "filter", "none"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::Filter));
}

TEST(Compositing, BlendIsolationOpacityWillChange) {
  auto effects = [](const char* n, const char* v) { return run({{n, v}}); };
  EXPECT_EQ(effects("mix-blend-mode", "Plus-Lighter").second.effects->mix_blend_mode, 16);
  EXPECT_EQ(effects("mix-blend-mode", "plus-darker").second.effects->mix_blend_mode, 17);
  EXPECT_FALSE(effects("mix-blend-mode", "inherit").first);
  auto [rl, rr] = effects("mix-blend-mode", "revert-layer");
  EXPECT_TRUE(rl);
  EXPECT_TRUE(rr.revert_layer.test(RevertFlag::MixBlendMode));

  EXPECT_EQ(effects("isolation", "isolate").second.effects->isolation, 1);
  EXPECT_EQ(effects("isolation", "unset").second.effects->isolation, 3);
  EXPECT_FALSE(effects("isolation", "none").first);

  // Reads through the effects group without a check, so it is meant only for values that fill that
  // group.
  auto opacity = [&](const char* v) { return effects("opacity", v).second.effects->opacity; };
  EXPECT_EQ(opacity("50%"), (OpacityValue{OpacityKind::Value, 0.5f}));
  // Numbers outside 0 to 1 are clamped, not refused.
  EXPECT_EQ(opacity("1.5")->value, 1.0f);
  EXPECT_EQ(opacity("-2")->value, 0.0f);
  // "none" counts as fully opaque, and a doubled percent sign is read as one, although the
  // opacity() filter refuses the same text.
  EXPECT_EQ(opacity("none")->value, 1.0f);
  EXPECT_EQ(opacity("50%%")->value, 0.5f);
  EXPECT_EQ(opacity("revert")->kind, OpacityKind::Initial);
  EXPECT_EQ(opacity("inherit")->kind, OpacityKind::Inherit);
  // NaN is no opacity: it would reach the painted alpha as no number.
  SpecifiedValues kept = effects("opacity", "0.3").second;
  for (const char* bad : {"nan", "NaN%", "-nan", "bogus", ""}) expect_refused(kept, "opacity", bad);
  // A value with var() cannot be read yet, so its lower-cased text waits in the pending field and
  // the earlier 0.3 is removed.
  EXPECT_TRUE(set(kept, "opacity", "VAR(--O)"));
  EXPECT_FALSE(kept.effects->opacity);
  EXPECT_EQ(kept.effects->opacity_pending, "var(--o)");
  // The var() decides first: the nan beside it does not get the value refused, and the whole text
  // waits.
  EXPECT_TRUE(set(kept, "opacity", "calc(nan) var(--o)"));
  EXPECT_EQ(kept.effects->opacity_pending, "calc(nan) var(--o)");
  // The waiting text has to go as well, or it could still take effect after the revert.
  EXPECT_TRUE(set(kept, "opacity", "revert-layer"));
  EXPECT_FALSE(kept.effects->opacity_pending);

  auto will = [&](const char* v) {
    auto [ok, r] = effects("will-change", v);
    EXPECT_TRUE(ok) << v;
    // When the declaration creates no effects group, the not-set constant stands in, so the group
    // is never read while absent. Both sides become int so that they can be compared with plain
    // numbers.
    return r.effects ? int(r.effects->will_change) : int(kWillChangeNotSet);
  };
  EXPECT_EQ(will("opacity"), 1);
  EXPECT_EQ(will("transform"), 0);
  // One listed name is enough, whatever its place or case.
  EXPECT_EQ(will("scroll-position, FILTER"), 1);
  // A comma at either end leaves an empty item. The declaration is still accepted, but gives the
  // same number as var() and revert-layer, even though opacity is named.
  EXPECT_EQ(will("opacity,"), 2);
  EXPECT_EQ(will(", opacity"), 2);
  EXPECT_EQ(will("inherit"), 0);
  EXPECT_EQ(will("var(--w)"), 2);
  EXPECT_EQ(will("revert-layer"), 2);
}

// A list of a million functions or points costs linear time: ten times the
// input takes about ten times as long, not a hundred.
TEST(EffectRobustness, LongListsCostLinearTime) {
  // The members are plain function pointers, so the lambdas in the table may not capture anything;
  // the size and the record come in as arguments.
  struct Case {
    const char* name;
    std::string (*make)(size_t n);
    size_t (*count)(const SpecifiedValues& r);
  };
  // The count is taken from the stored value in each case. In shape() the "from 0 0" is the
  // starting point and not a command, so n lines give exactly n commands.
  const Case cases[] = {
      {"transform", [](size_t n) { return repeat_joined("rotate(1deg)", n, " "); },
       [](const SpecifiedValues& r) { return r.transform->lists[kTransform]->functions.size(); }},
      {"filter", [](size_t n) { return repeat_joined("blur(1px)", n, " "); },
       [](const SpecifiedValues& r) { return r.effects->filter->operations.size(); }},
      {"clip-path", [](size_t n) { return "polygon(" + repeat_joined("1px 2%", n, ",") + ")"; },
       [](const SpecifiedValues& r) {
         // std::get throws if another kind of shape was stored, so a wrong parse ends the test and
         // is not counted.
         return std::get<shape::Polygon>(std::get<BasicShape>(r.effects->clip_path->value)).points.size();
       }},
      {"clip-path", [](size_t n) { return "shape(from 0 0," + repeat_joined("line by 1px 2px", n, ",") + ")"; },
       [](const SpecifiedValues& r) {
         return std::get<shape::Shape>(std::get<BasicShape>(r.effects->clip_path->value)).commands.size();
       }},
  };
  for (const Case& c : cases) {
    // The shift halves the size once per step, which lets slower builds run the same test on
    // shorter lists.
    const size_t n = 1'000'000 >> kSizeShift;
    const std::string small = c.make(n / 10), large = c.make(n);
    // Each size has its own record, so the large run does not also pay for replacing the small
    // list.
    SpecifiedValues rs, rl;
    const double ts = seconds_of([&] { EXPECT_TRUE(set(rs, c.name, small)); });
    const double tl = seconds_of([&] { EXPECT_TRUE(set(rl, c.name, large)); });
    // A value that was refused or cut short could also be fast, so the full count is checked
    // before the time.
    EXPECT_EQ(c.count(rl), n) << c.name;
    // Linear cost would be about 10 * ts and quadratic about 100 * ts. With ts at 0.1 s and a time
    // scale of 1 the limit is 3.5 s, which a quadratic 10 s would miss; the constant half second
    // absorbs timer noise when ts is tiny.
    EXPECT_LT(tl, 30 * ts + 0.5 * kTimeScale) << c.name;
  }
}
