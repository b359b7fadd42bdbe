// The finishing steps of a computed style: pending font values, registered
// properties, font-size-adjust, font-relative units with and without the
// engine's faces, and counter styles.
#include <gtest/gtest.h>

#include "font/glyf_builder.h"
#include "font/faces/registry.h"
#include "font/sfnt_builder.h"
#include "style/computed/custom_properties.h"
#include "style/finishing/font_metrics.h"
#include "style_test_support.h"

namespace {

using namespace style_test;
using css::LengthValue;

// A face "xh" whose OS/2 x-height is 0.4 em: 4.8 pt at 12 pt.
font::FontRegistry x_height_registry() {
  using namespace font_test;
  font::FontRegistry r;
  // The glyf test font with an OS/2 table long enough for sxHeight and sCapHeight.
  Buf face = glyf_font({Buf{}, simple_glyph({{{0, 0}, {10, 0}, {10, 10}}})});
  // The table count is the 16-bit field at offset 4 of the sfnt header, hence the upper half of
  // the 32-bit word.
  const uint32_t count = get32(face, 4) >> 16;
  TableList tables;
  for (uint32_t i = 0; i < count; ++i) {
    // Directory records follow the 12-byte header and take 16 bytes each: tag, checksum, offset at
    // +8 and length at +12.
    const size_t at = 12 + 16 * i;
    const std::string tag(face.begin() + at, face.begin() + at + 4);
    const uint32_t offset = get32(face, at + 8), length = get32(face, at + 12);
    // Only OS/2 is replaced: version 2, the x-height 400 at offset 86 and the cap height 700 at
    // offset 88. Other tables are copied as they stand.
    tables.push_back({tag, tag == "OS/2" ? os2_table(96, {{0, 2}, {86, 400}, {88, 700}})
                                          : Buf(face.begin() + offset, face.begin() + offset + length)});
  }
  // The new OS/2 table may differ in length, so the directory is built anew. This must wait until
  // the loop has copied its tables out of the old bytes.
  face = build_sfnt(tables);
  auto loaded = font::load_font_collection(r, face, "xh", font::FontSourceKind::Bundle);
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().to_string());
  return r;
}

// Sets only the family and the size; everything else is initial. The family goes through edit()
// because the inherited group can be shared with other styles.
ComputedStyle in_family(const char* family, Pt size) {
  ComputedStyle s = initial_computed_style();
  s.inherited.edit().font_families = css::FontFamilyList{std::make_shared<const std::string>(family)};
  s.font_size = size;
  return s;
}

// The factor is fixed point with 32 fraction bits, so dividing by 2^32 gives the plain number:
// 5368709120 reads as 1.25.
double factor(const ComputedStyle& s) { return double(s.font_size_adjust_factor.bits) / 4294967296.0; }

TEST(FontSizeAdjust, ScaleFromTheXHeight) {
  const font::FontRegistry registry = x_height_registry();
  struct Case {
    double adjust;
    bool with_registry;
    double expected;
  };
  // The factor is the wanted x-height over the font's own. Without a registry 0.5 gives 6 pt / 6
  // pt = 1, and 3000 would give 6000 but is held at 1024. Zero is a real value and gives the
  // factor 0, unlike a negative one.
  const Case cases[] = {
      {0.5, true, 1.25},   // 6 pt / 4.8 pt
      {0.5, false, 1.0},   // half the size stands for the x-height
      {0.4, true, 1.0},
      {3000, false, 1024},
      {0, false, 0},
      {-0.5, false, 1.0},  // negative: no adjustment
  };
  for (const Case& c : cases) {
    ComputedStyle s = in_family("xh", Pt::from_points(12));
    s.font_size_adjust = I32F32{int64_t(c.adjust * 4294967296.0)};
    apply_font_size_adjust(s, c.with_registry ? &registry : nullptr);
    EXPECT_NEAR(factor(s), c.expected, 1e-6) << c.adjust << " " << c.with_registry;
  }
  ComputedStyle none = in_family("xh", Pt::from_points(12));
  // A leftover factor on a style without font-size-adjust must be overwritten with 1, not kept.
  none.font_size_adjust_factor = I32F32{7};
  apply_font_size_adjust(none, &registry);
  EXPECT_EQ(factor(none), 1.0);
}

TEST(FontRelativeLengths, FixedRatiosOrTheRegisteredFace) {
  const font::FontRegistry registry = x_height_registry();
  ComputedStyle s = in_family("xh", Pt::from_points(10));
  // An absolute line height gives 1lh a known length, 14.4 pt, that does not depend on the font.
  s.line_height.kind = css::LineHeightKind::Absolute;
  s.line_height.absolute = Pt::from_milli(14400);
  auto relative = [](float ex, float ch, float cap, float lh) {
    css::FontRelativeLength f;
    f.ex = ex, f.ch = ch, f.cap = cap, f.lh = lh;
    return LengthValue::font_relative(f);
  };
  BoxGroup& b = s.box.edit();
  b.margin[0] = relative(2, 0, 0, 0);
  b.margin[1] = relative(0, 1, 0, 0);
  b.margin[2] = relative(0, 0, 1, 0);
  b.width = relative(0, 0, 0, 1);
  // Tab size and registered custom lengths live outside the box group, so they show that the
  // resolver reaches those places as well.
  s.tab_size = ComputedTabSize{TabSizeKindComputed::Length, 8, relative(1, 0, 0, 0)};
  edit_custom_maps(s).custom_lengths["--x"] = relative(1, 0, 0, 0);
  // Resolving replaces the lengths in place. The copy takes the first run so that s still holds
  // its font-relative units for the run with the registry.
  ComputedStyle fixed = s;
  resolve_font_relative_lengths(fixed, nullptr);
  EXPECT_DOUBLE_EQ(pt(fixed.box->margin[0]), 10);  // 2ex at 10 pt
  EXPECT_DOUBLE_EQ(pt(fixed.box->margin[1]), 6);   // 1ch
  EXPECT_DOUBLE_EQ(pt(fixed.box->margin[2]), 7);   // 1cap
  EXPECT_DOUBLE_EQ(pt(fixed.box->width), 14.4);    // 1lh
  EXPECT_DOUBLE_EQ(pt(fixed.tab_size.length), 5);
  EXPECT_DOUBLE_EQ(pt(fixed.custom->custom_lengths.at("--x")), 5);
  resolve_font_relative_lengths(s, &registry);
  EXPECT_DOUBLE_EQ(pt(s.box->margin[0]), 8);  // 2 x 0.4 em
  EXPECT_DOUBLE_EQ(pt(s.box->margin[2]), 7);  // OS/2 cap height 0.7 em
  EXPECT_DOUBLE_EQ(pt(s.custom->custom_lengths.at("--x")), 4);
}

TEST(FontRelativeLengths, TheFontSizeItselfUsesTheFixedRatios) {
  const font::FontRegistry registry = x_height_registry();
  StyleContext ctx = context_from("");
  // The context holds only a pointer, so the registry is declared before it and outlives it.
  ctx.fonts = &registry;
  ComputedStyle parent = in_family("xh", Pt::from_points(10));
  // The two lengths are resolved at different moments. The font size cannot depend on its own
  // font, so 2ex is 2 x 0.5 x 10 pt; the face would have given 8 pt. The margin comes after the
  // size is settled and uses the face: 0.4 x 10 pt, not 5 pt.
  const ComputedStyle s = style_of(ctx, element("p"), "font-size: 2ex; margin-left: 1ex", &parent);
  EXPECT_DOUBLE_EQ(pt(s.font_size), 10);            // half of the parent's 10 pt, twice
  EXPECT_DOUBLE_EQ(pt(s.box->margin[3]), 4);        // the face's 0.4 em at 10 pt
}

// clamp(), min() and max() with bounds in the font's units are accepted and
// their bounds become points once the element's font is known: the fixed
// ratios without a face (ex 5, ch 6, cap 7 at 10 pt), the face's own metrics
// with one (ex 4 from OS/2, cap 7). The face has no "0", so its rows in ch
// are checked without it only.
TEST(FontRelativeLengths, ClampBoundsInTheFontsUnits) {
  const font::FontRegistry registry = x_height_registry();
  const ComputedStyle parent = in_family("xh", Pt::from_points(10));
  // The percentage base is in points, as are both results. An empty with_face leaves the row out
  // of the run with the registry.
  struct Case {
    const char* width;
    double percent_base;
    double without_face;
    std::optional<double> with_face;
  };
  // With 20ch = 120 pt and 70ch = 420 pt, the 50% in the middle gives 50, 200 and 500 pt for the
  // three bases, so the results are the lower bound, the middle and the upper bound. In the last
  // row min(2ex, 50%) is 10 pt without the face and 8 pt with it, before the 1 pt is added.
  const Case cases[] = {
      {"clamp(.5q, 5.px, 139ch)", 0, 3.75, std::nullopt},
      {"clamp(.5q, 5.px, .5ch)", 0, 3, std::nullopt},
      {"clamp(20ch, 50%, 70ch)", 100, 120, std::nullopt},
      {"clamp(20ch, 50%, 70ch)", 400, 200, std::nullopt},
      {"clamp(20ch, 50%, 70ch)", 1000, 420, std::nullopt},
      {"min(65ch, 100%)", 1000, 390, std::nullopt},
      {"min(65ch, 100%)", 300, 300, std::nullopt},
      {"clamp(.5q, 5.px, .5ex)", 0, 2.5, 2},
      {"clamp(20ex, 50%, 70ex)", 100, 100, 80},
      {"clamp(20ex, 50%, 70ex)", 400, 200, 200},
      {"clamp(20ex, 50%, 70ex)", 1000, 350, 280},
      {"min(65ex, 100%)", 1000, 325, 260},
      {"max(10px, 2ex)", 0, 10, 8},
      {"clamp(1ex, 1px, 2ex)", 0, 5, 4},
      {"clamp(1cap, 20px, 2cap)", 0, 14, 14},
      {"calc(min(2ex, 50%) + 1pt)", 100, 11, 9},
  };
  for (const bool with_face : {false, true}) {
    StyleContext ctx = context_from("");
    ctx.fonts = with_face ? &registry : nullptr;
    for (const Case& c : cases) {
      if (with_face && !c.with_face) continue;
      const std::string decl = std::string("width: ") + c.width;
      const ComputedStyle s = style_of(ctx, element("p"), decl, &parent);
      const LengthValue w = s.box->width;
      // A width may stay clamped after styling, since its percentage still needs a base. What must
      // be gone is any bound in the font's units, because resolve_length is given sizes but no
      // face.
      ASSERT_TRUE(w.kind() == css::LengthKind::Absolute || w.kind() == css::LengthKind::Clamped) << c.width;
      EXPECT_FALSE(w.clamped_length().has_font_bounds()) << c.width;
      const Pt r = css::resolve_length(w, Pt::from_points(c.percent_base), Pt::from_points(10), Pt::from_points(12));
      EXPECT_DOUBLE_EQ(pt(r), with_face ? *c.with_face : c.without_face) << c.width << " face " << with_face;
    }
  }
}

TEST(RegisteredProperties, InheritanceAndInitialValues) {
  const StyleContext ctx = context_from(
      "@property --in { syntax: '<length>'; inherits: true; initial-value: 4px }"
      "@property --own { syntax: '<length>'; inherits: false; initial-value: 2px }"
      "@property --bare { syntax: '*'; inherits: false }"
      ".p { --in: 8px; --own: 6px; --bare: x }");
  const ComputedStyle root = style_of(ctx, element("div"));
  EXPECT_DOUBLE_EQ(pt(root.custom->custom_lengths.at("--in")), 3);  // no parent value: the initial one
  // The parent sets 8px, 6px and x. Only --in reaches the child, as 6 pt; --own falls back to its
  // initial 2px, which is 1.5 pt.
  const ComputedStyle parent = style_of(ctx, element("div", {}, {"p"}));
  const ComputedStyle child = style_of(ctx, element("span"), {}, &parent);
  EXPECT_DOUBLE_EQ(pt(child.custom->custom_lengths.at("--in")), 6);
  EXPECT_DOUBLE_EQ(pt(child.custom->custom_lengths.at("--own")), 1.5);
  // An uninherited property without an initial value has nothing to fall back to, so the child has
  // no entry for it at all.
  EXPECT_FALSE(child.custom->custom_raw_values.contains("--bare"));
}

TEST(CounterStyles, AttachedToTheListStyleAndContentCounters) {
  const StyleContext ctx = context_from(
      "@counter-style thumbs { system: cyclic; symbols: '+'; suffix: ' ' }"
      "li { list-style-type: thumbs; content: counter(item, thumbs) counter(item, nope) counter(item) }"
      "ol { list-style-type: nope }");
  const ComputedStyle li = style_of(ctx, element("li"));
  ASSERT_TRUE(li.inherited->list_style_symbols);
  EXPECT_EQ(li.inherited->list_style_symbols, ctx.collection.counter_styles.at("thumbs"));
  const std::vector<std::optional<css::CounterStyleSpec>>& items = li.content->item_counter_styles;
  // There is one entry for each counter in content, in order. The unknown name and the counter
  // without a style both leave theirs empty, so the positions still line up.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], ctx.collection.counter_styles.at("thumbs"));
  EXPECT_FALSE(items[1]);
  EXPECT_FALSE(items[2]);
  const ComputedStyle ol = style_of(ctx, element("ol"));
  // A name without a matching @counter-style rule is kept as a name in list_style_marker, with no
  // symbols attached.
  EXPECT_EQ(ol.list_style_type, css::ListStyleType::CustomCounterStyleName);
  EXPECT_EQ(ol.inherited->list_style_marker, "nope");
  EXPECT_FALSE(ol.inherited->list_style_symbols);
}

TEST(PendingFonts, ShorthandAndLonghandsThroughReferences) {
  ComputedStyle parent = initial_computed_style();
  // A size other than the initial 12 pt shows which results come from the parent.
  parent.font_size = Pt::from_points(10);
  struct Case {
    const char* declarations;
    double size, line_height;
    uint16_t weight;
  };
  // A normal line height is 1.2 times the size, so 20 pt gives 24. "larger" is 1.2 x 10 = 12 pt,
  // and the factor 2 makes 24 of it. A custom property set to initial has no value, so the
  // declaration using it falls back to the inherited value and not to the earlier one in the
  // block: the line height is 12, not 30, and the weight 400, not 900.
  const Case cases[] = {
      {"--f: bold 15pt/20pt serif; font: var(--f)", 15, 20, 700},
      {"--f: 2em serif; font: var(--f)", 20, 24, 400},  // a relative size over the inherited 10 pt
      {"--f: larger/2 serif; font: var(--f)", 12, 24, 400},
      {"--s: 2em; font-size: var(--s)", 20, 24, 400},
      {"--s: 2ex; font-size: var(--s)", 10, 12, 400},
      {"--l: initial; line-height: 3; line-height: var(--l)", 10, 12, 400},
      {"--w: bolder; font-weight: var(--w)", 10, 12, 700},
      {"--w: initial; font-weight: 900; font-weight: var(--w)", 10, 12, 400},
      {"--f: nonsense; font: var(--f)", 10, 12, 400},
  };
  for (const Case& c : cases) {
    const ComputedStyle s = style_of_attribute(c.declarations, &parent);
    EXPECT_DOUBLE_EQ(pt(s.font_size), c.size) << c.declarations;
    // The line height is resolved against the element's own final size, which turns factors and
    // normal into points.
    EXPECT_DOUBLE_EQ(pt(resolve_style_length_pt(s.line_height, s.font_size)), c.line_height) << c.declarations;
    EXPECT_EQ(s.font_weight, c.weight) << c.declarations;
  }
}

}  // namespace

#include "style/computed/computed_style_json.h"

namespace {

// JSON has no NaN nor infinity: such bare numbers are written null.
TEST(ComputedStyleJson, NonFiniteBareNumbersAreNull) {
  ComputedStyle s = style_test::style_of_attribute("color: red");
  s.opacity = std::numeric_limits<float>::quiet_NaN();
  s.layout.edit().flex_grow = std::numeric_limits<float>::infinity();
  const std::string json = computed_style_json(s);
  // The comma in the searched text shows that null is the whole value.
  EXPECT_NE(json.find("\"opacity\":null,"), std::string::npos);
  EXPECT_NE(json.find("\"flex_grow\":null,"), std::string::npos);
  // An ordinary value beside the two replaced ones is still written as usual.
  EXPECT_NE(json.find("\"color\":\"#ff0000\""), std::string::npos);
  EXPECT_EQ(json.find("NaN"), std::string::npos);
  EXPECT_EQ(json.find("inf"), std::string::npos);
}

}  // namespace
