// The shared parts of the computed groups: a value written on one style
// never shows through another style that shared it, and a layer list taken
// from a block is that block's value, not one an earlier block left behind.
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "style/computed/computed_style_json.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

// A parent holding a value of every shared part, and a child that inherits
// some of them and writes others: the parent and the initial values end as
// they began, and the child holds what it wrote.
TEST(GroupSharing, WritingAChildLeavesTheSharedParentValuesAlone) {
  const StyleContext ctx = context_from(
      ".p { border-radius: 4pt; border: 2pt solid; border-image: linear-gradient(red, blue) 10 round;"
      "  transform-origin: 10% 20%; perspective-origin: left top; mask-border: linear-gradient(red, blue) 5;"
      "  background: url(a.png) 1pt 2pt / 3pt 4pt repeat-x; mask: url(m.png) 5pt 6pt / 7pt no-repeat;"
      "  clip-path: inset(3pt round 2pt); filter: invert(0.5); box-shadow: 1pt 1pt red }"
      ".c { border-top-left-radius: 9pt; background: inherit; background-size: 8pt;"
      "  transform-origin: inherit; perspective-origin: 30% 40%; border-image-slice: 3; filter: invert(0.25);"
      "  box-shadow: 2pt 2pt blue }");
  const ComputedStyle parent = style_of(ctx, element("div", {}, {"p"}));
  const std::string before = computed_style_json(parent);
  const ComputedStyle child = style_of(ctx, element("div", {}, {"c"}), {}, &parent);
  EXPECT_EQ(computed_style_json(parent), before);

  EXPECT_DOUBLE_EQ(pt((*parent.box->border_radius)[0]), 4);
  EXPECT_DOUBLE_EQ(pt((*child.box->border_radius)[0]), 9);
  EXPECT_DOUBLE_EQ(pt((*child.box->border_radius)[1]), 0);
  ASSERT_EQ(parent.paint->background_sizes.size(), 1u);
  ASSERT_EQ(child.paint->background_sizes.size(), 1u);
  EXPECT_DOUBLE_EQ(pt(css::LengthValue(parent.paint->background_sizes[0].width)), 3);
  EXPECT_DOUBLE_EQ(pt(css::LengthValue(child.paint->background_sizes[0].width)), 8);
  EXPECT_TRUE(child.paint->background_repeats == parent.paint->background_repeats);
  EXPECT_EQ(child.paint->transform_origin, parent.paint->transform_origin);
  EXPECT_FALSE(child.paint->perspective_origin == parent.paint->perspective_origin);
  EXPECT_FALSE(child.box->border_image == parent.box->border_image);
  EXPECT_TRUE(parent.paint->clip_path && parent.paint->clip_path_inset);
  EXPECT_FALSE(child.paint->clip_path || child.paint->clip_path_inset);
  EXPECT_TRUE(child.paint->mask_images.empty());
  ASSERT_TRUE(parent.paint->paint_filter);
  ASSERT_TRUE(child.paint->paint_filter);
  EXPECT_FLOAT_EQ(parent.paint->paint_filter->invert, 0.5f);
  EXPECT_FLOAT_EQ(child.paint->paint_filter->invert, 0.25f);
  ASSERT_TRUE(parent.paint->first_box_shadow);
  ASSERT_TRUE(child.paint->first_box_shadow);
  EXPECT_DOUBLE_EQ(pt(css::LengthValue(parent.paint->first_box_shadow->offset_x)), 1);
  EXPECT_DOUBLE_EQ(pt(css::LengthValue(child.paint->first_box_shadow->offset_x)), 2);
  // The process-wide initial parts are untouched too.
  const ComputedStyle plain = style_of(ctx, element("div"));
  EXPECT_TRUE(plain.box->border_radius.is_initial());
  EXPECT_DOUBLE_EQ(pt((*plain.box->border_radius)[0]), 0);
  EXPECT_TRUE(plain.paint->perspective_origin.is_initial());
}

// Layer lists are shared with the block they come from through a table
// keyed by the block's list: a later block, even one built where an
// earlier, freed block stood, gives its own value.
TEST(GroupSharing, LayerListsAreTheBlocksOwnAcrossContexts) {
  const char* sizes[] = {"10pt 20pt", "30pt 40pt", "10pt 20pt", "5pt"};
  for (const char* size : sizes) {
    const StyleContext ctx = context_from(std::string(".a { background: url(a.png); background-size: ") + size +
                                          "; mask-size: " + size + " }");
    const ComputedStyle s = style_of(ctx, element("div", {}, {"a"}));
    const double width = std::stod(size);
    ASSERT_EQ(s.paint->background_sizes.size(), 1u) << size;
    EXPECT_DOUBLE_EQ(pt(css::LengthValue(s.paint->background_sizes[0].width)), width) << size;
    ASSERT_EQ(s.paint->mask_sizes.size(), 1u) << size;
    EXPECT_DOUBLE_EQ(pt(css::LengthValue(s.paint->mask_sizes[0].width)), width) << size;
  }
  // Two elements of one block share its list; a second block's equal list
  // is still taken as that block's value.
  const StyleContext ctx = context_from(".a { background-size: 2pt } .b { background-size: 2pt 3pt }");
  const ComputedStyle a1 = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle a2 = style_of(ctx, element("p", {}, {"a"}));
  const ComputedStyle b = style_of(ctx, element("div", {}, {"b"}));
  EXPECT_TRUE(a1.paint->background_sizes.shares_with(a2.paint->background_sizes));
  EXPECT_EQ(css::LengthValue(b.paint->background_sizes[0].height).kind(), css::LengthKind::Absolute);
  EXPECT_EQ(css::LengthValue(a1.paint->background_sizes[0].height).kind(), css::LengthKind::Auto);
}

// Elements whose background comes from equal declarations share one paint
// group: a later write to it (another element's shadow) shows through no
// other style, and a block of a later context built where an earlier one
// stood gives its own layers.
TEST(GroupSharing, BackgroundGroupsOfEqualDeclarationsStayApart) {
  for (const char* image : {"a.png", "b.png", "a.png"}) {
    const StyleContext ctx = context_from(std::string(".a { background: url(") + image +
                                          ") no-repeat } .b { box-shadow: 1pt 1pt red } .c { color: red }");
    const ComputedStyle first = style_of(ctx, element("div", {}, {"a"}));
    const ComputedStyle shadowed = style_of(ctx, element("div", {}, {"a", "b"}));
    const ComputedStyle last = style_of(ctx, element("div", {}, {"a", "c"}));
    for (const ComputedStyle* s : {&first, &shadowed, &last}) {
      ASSERT_EQ(s->paint->background_images.size(), 1u) << image;
      EXPECT_NE(computed_style_json(*s).find(image), std::string::npos) << image;
    }
    EXPECT_TRUE(first.paint->box_shadows.empty());
    EXPECT_EQ(shadowed.paint->box_shadows.size(), 1u);
    EXPECT_TRUE(last.paint->box_shadows.empty());
    EXPECT_TRUE(first.paint.shares_with(last.paint));
  }
}

// Elements whose finished box groups are equal hold one group; one that
// differs in a single field keeps its own; and a style that later writes
// the shared group changes neither the others nor the next equal element.
TEST(GroupSharing, EqualFinishedBoxGroupsAreHeldOnce) {
  const StyleContext ctx = context_from(
      ".a { margin: 2pt; border: 1pt solid red; width: 50% } .b { margin: 2pt; border: 1pt solid red; width: 50%;"
      " padding-left: 1pt } .n { border-style: none }");
  const ComputedStyle a1 = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle a2 = style_of(ctx, element("p", {}, {"a"}), "color: blue");
  const ComputedStyle b = style_of(ctx, element("div", {}, {"b"}));
  EXPECT_TRUE(a1.box.shares_with(a2.box));
  EXPECT_FALSE(b.box.shares_with(a1.box));
  EXPECT_DOUBLE_EQ(pt(b.box->padding[3]), 1);
  EXPECT_DOUBLE_EQ(pt(a1.box->padding[3]), 0);
  // The border widths are finished (zero without a style) before groups are compared.
  const ComputedStyle n = style_of(ctx, element("div", {}, {"a", "n"}));
  EXPECT_FALSE(n.box.shares_with(a1.box));
  EXPECT_DOUBLE_EQ(pt(n.box->border_width[0]), 0);
  EXPECT_DOUBLE_EQ(pt(a1.box->border_width[0]), 1);

  ComputedStyle written = a1;
  written.box.edit().margin[0] = css::LengthValue::absolute(Pt::from_points(7));
  const ComputedStyle a3 = style_of(ctx, element("span", {}, {"a"}), "color: red");
  EXPECT_DOUBLE_EQ(pt(a1.box->margin[0]), 2);
  EXPECT_DOUBLE_EQ(pt(a3.box->margin[0]), 2);
  EXPECT_TRUE(a3.box.shares_with(a1.box));
  EXPECT_FALSE(written.box.shares_with(a1.box));
}

// A style whose finished box equals a recent one gives its own group up,
// and the next style of the thread starts from that block: each style is
// what a fresh thread, which has given nothing up, makes of it (groups with
// clamp() and font-relative lengths among them).
TEST(GroupSharing, AGivenUpBoxGroupStartsTheNextStyleAfresh) {
  const StyleContext ctx = context_from(
      ".a { margin: 2pt; border: 1pt dashed red; width: 50%; outline: 3pt solid; inset: 1pt; aspect-ratio: 2 }"
      " .r { padding: clamp(1pt, 2pt, 3pt) calc(1ex + 1pt); border-radius: 2pt } .m { margin-top: 3pt }");
  auto made = [&] {
    std::vector<std::string> out;
    for (const char* name : {"a", "a", "m", "r", "r", "m", "a", "a", "a", "m"})
      out.push_back(computed_style_json(style_of(ctx, element("div", {}, {name}))));
    return out;
  };
  const std::vector<std::string> here = made();
  std::vector<std::string> fresh;
  std::thread([&] { fresh = made(); }).join();
  EXPECT_EQ(here, fresh);
  const ComputedStyle a = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle m = style_of(ctx, element("div", {}, {"m"}));
  EXPECT_DOUBLE_EQ(pt(m.box->margin[0]), 3);
  EXPECT_DOUBLE_EQ(pt(m.box->margin[1]), 0);
  EXPECT_DOUBLE_EQ(pt(m.box->border_width[0]), 0);
  EXPECT_EQ(m.box->width.kind(), css::LengthKind::Auto);
  EXPECT_FALSE(m.box->border_color || m.box->aspect_ratio);
  EXPECT_DOUBLE_EQ(pt(a.box->margin[1]), 2);
}

}  // namespace
