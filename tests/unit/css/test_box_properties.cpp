// Box-model and border handlers: sides, sizes, keywords, gaps, borders,
// radii, outlines, column rules and box shadows.
#include "core/fnv.h"
#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// Physical groups run top, right, bottom, left. Logical groups run inline start, inline end, block
// start, block end.
const LengthSlot& side(const Lazy<SideGroup>& g, size_t i) { return g->sides[i]; }

}  // namespace

TEST(BoxSides, ValuesSignsKeywordsAndPendingTexts) {
  struct C {
    const char* name;
    const char* value;
    std::optional<LengthValue> stored;  // nothing: refused
  };
  // Margins may be negative and padding may not, whatever the unit; -0px passes because it is not
  // below zero. Margins do not inherit by default, so unset is stored as Initial.
  const C cases[] = {
      {"margin-top", "10px", px(10)},
      {"margin-top", "-10px", px(-10)},
      {"padding-top", "-10px", std::nullopt},
      {"padding-top", "-5%", std::nullopt},
      {"padding-top", "-1em", std::nullopt},
      {"padding-top", "-1rem", std::nullopt},
      {"padding-top", "-0px", px(0)},
      {"padding-top", "auto", std::nullopt},
      {"margin-top", "AUTO", kw(LengthKind::Auto)},
      {"top", "auto", kw(LengthKind::Auto)},
      {"margin-top", "revert", kw(LengthKind::Initial)},
      {"margin-top", "unset", kw(LengthKind::Initial)},
      {"margin-top", "inherit", kw(LengthKind::Inherit)},
      {"margin-top", "", std::nullopt},
      {"margin-top", "1px 2px", std::nullopt},
  };
  for (const C& c : cases) {
    SpecifiedValues r;
    const bool ok = set(r, c.name, c.value);
    EXPECT_EQ(ok, c.stored.has_value()) << c.name << ": " << c.value;
    if (ok && c.stored) {
      // The group is picked from the name: "top" means inset, a leading m means margin, anything
      // else padding. The rows name top sides alone, so index 0 fits them; a row for another side
      // would need its own index.
      const Lazy<SideGroup>& g = std::string_view(c.name) == "top" ? r.inset : std::string_view(c.name).substr(0, 1) == "m" ? r.margin : r.padding;
      ASSERT_TRUE(side(g, 0).length()) << c.value;
      EXPECT_EQ(*side(g, 0).length(), *c.stored) << c.value;
    }
  }
  // calc() and font-relative units are not refused for their sign.
  for (const char* v : {"calc(-1px)", "-1ex"}) EXPECT_TRUE(run({{"padding-top", v}}).first) << v;

  // A slot holds either a length or a pending text, so the var() pushes out the earlier 1px. The
  // text is kept in lower case.
  auto [ok, r] = run({{"margin-top", "1px"}, {"margin-top", "var(--Gap)"}});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(side(r.margin, 0).length());
  EXPECT_EQ(*side(r.margin, 0).pending(), (PendingVarLength{"var(--gap)", 1.0f}));
}

TEST(BoxSides, ShorthandsSpreadOverSides) {
  {
    // The road of one declaration: a length and a pending var() spread over
    // the four sides.
    auto [ok, r] = run({{"margin", "10px var(--gap)"}});
    ASSERT_TRUE(ok);
    // The first value goes to top and bottom, the second to right and left; 10px is 10 * 0.75 =
    // 7.5pt.
    for (size_t i : {0u, 2u}) EXPECT_EQ(*side(r.margin, i).length(), pt(7.5f));
    for (size_t i : {1u, 3u}) EXPECT_EQ(*side(r.margin, i).pending(), (PendingVarLength{"var(--gap)", 1.0f}));
  }
  {
    auto [ok, r] = run({{"margin", "1px 2px 3px"}});
    ASSERT_TRUE(ok);
    // With three values the left side copies the right one, hence px(2) at the end.
    const LengthValue want[] = {px(1), px(2), px(3), px(2)};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(*side(r.margin, i).length(), want[i]);
  }
  {
    auto [ok, r] = run({{"margin", "1px auto var(--X)"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*side(r.margin, 1).length(), kw(LengthKind::Auto));
    EXPECT_EQ(side(r.margin, 2).pending()->text, "var(--x)");
  }
  {
    auto [ok, r] = run({{"margin", "inherit"}});
    ASSERT_TRUE(ok);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(*side(r.margin, i).length(), kw(LengthKind::Inherit));
  }
  SpecifiedValues r;
  // A keyword such as inherit must stand alone. One bad part refuses the whole shorthand, so no
  // side is written before the rest has been checked.
  for (const char* v : {"1px inherit", "1px 2px 3px 4px 5px", "", "1px x"}) expect_refused(r, "margin", v);
  expect_refused(r, "padding", "1px auto");
  // A logical pair takes two values at most.
  expect_refused(r, "margin-inline", "1px 2px 3px");

  // Block sides live at index 2 and 3 of the logical group, and a single value fills both.
  ASSERT_TRUE(set(r, "inset-block", "1px"));
  EXPECT_EQ(*side(r.inset_logical, 2).length(), px(1));
  EXPECT_EQ(*side(r.inset_logical, 3).length(), px(1));
  ASSERT_TRUE(set(r, "padding-block", "1px 2px"));
  EXPECT_EQ(*side(r.padding_logical, 2).length(), px(1));
  EXPECT_EQ(*side(r.padding_logical, 3).length(), px(2));
  ASSERT_TRUE(set(r, "inset-inline", "var(--a)"));
  EXPECT_EQ(side(r.inset_logical, 0).pending()->text, "var(--a)");
  EXPECT_EQ(side(r.inset_logical, 1).pending()->text, "var(--a)");
}

TEST(BoxSides, RevertLayerMarksAndLaterDeclarations) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "inset", "1px"));
  ASSERT_TRUE(set(r, "inset-inline", "2px"));
  // For insets, revert-layer on the inline pair also empties the physical left and right, yet
  // marks the two logical flags alone. Top keeps its 1px.
  ASSERT_TRUE(set(r, "inset-inline", "revert-layer"));
  EXPECT_TRUE(side(r.inset_logical, 0).empty() && side(r.inset_logical, 1).empty());
  EXPECT_TRUE(side(r.inset, 3).empty() && side(r.inset, 1).empty());  // left and right emptied
  EXPECT_EQ(*side(r.inset, 0).length(), px(1));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::InsetInlineStart) && r.revert_layer.test(RevertFlag::InsetInlineEnd));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::InsetLeft) || r.revert_layer.test(RevertFlag::InsetRight));

  ASSERT_TRUE(set(r, "margin", "3px"));
  // Margins behave differently from insets here: the logical flags are set and the physical slots
  // keep their 3px.
  ASSERT_TRUE(set(r, "margin-inline", " REVERT-LAYER "));
  EXPECT_EQ(*side(r.margin, 3).length(), px(3));  // physical margins untouched
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::MarginInlineStart));

  ASSERT_TRUE(set(r, "margin", "revert-layer"));
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(side(r.margin, i).empty());
  // A later declaration clears the flag of its own side and leaves the other sides marked.
  ASSERT_TRUE(set(r, "margin-left", "4px"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::MarginLeft));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::MarginTop));

  // The shorthand has to clear flags that were set through a longhand, or the 5px would be stored
  // beside a stale revert mark.
  ASSERT_TRUE(set(r, "margin-inline-start", "revert-layer"));
  ASSERT_TRUE(set(r, "margin-inline", "5px"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::MarginInlineStart));
  EXPECT_EQ(*side(r.margin_logical, 1).length(), px(5));
}

TEST(Sizes, KeywordsSignsAndRevertLayer) {
  struct C {
    const char* name;
    const char* value;
    std::optional<LengthValue> stored;
  };
  // "none" belongs to the maximum sizes, where it is stored as Auto, and "auto" to the minimum
  // ones; swapped, each is refused. Percentages are stored as fractions, so 50% is 0.5. On
  // min-width, revert-layer becomes Initial, whereas width below gets a flag.
  const C cases[] = {
      {"width", "MIN-CONTENT", kw(LengthKind::MinContent)},
      {"width", "fit-content(10px)", std::nullopt},
      {"max-width", "none", kw(LengthKind::Auto)},
      {"max-width", "auto", std::nullopt},
      {"min-height", "none", std::nullopt},
      {"min-width", "auto", kw(LengthKind::Auto)},
      {"width", "-1px", std::nullopt},
      {"width", "-10%", std::nullopt},
      {"width", "50%", LengthValue::percent(0.5f)},
      {"min-width", "revert-layer", kw(LengthKind::Initial)},
      {"inline-size", "initial", kw(LengthKind::Initial)},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{c.name, c.value}});
    EXPECT_EQ(ok, c.stored.has_value()) << c.name << ": " << c.value;
    if (ok && c.stored) {
      // Names other than width, max-width and min-width fall through to kInlineSize. An accepted
      // row for another property needs a branch of its own, or the wrong slot is read.
      const LengthSlot& slot = r.sizes->sizes[std::string_view(c.name) == "width"       ? kWidth
                                              : std::string_view(c.name) == "max-width" ? kMaxWidth
                                              : std::string_view(c.name) == "min-width" ? kMinWidth
                                                                                        : kInlineSize];
      EXPECT_EQ(*slot.length(), *c.stored) << c.name << ": " << c.value;
    }
  }
  // The result would be -10px, but a calc() is not judged by its sign at this stage.
  EXPECT_TRUE(run({{"width", "calc(10px - 20px)"}}).first);
  // revert-layer must remove the 1px as well as set the flag.
  auto [ok, r] = run({{"width", "1px"}, {"width", "revert-layer"}});
  EXPECT_TRUE(ok && r.sizes->sizes[kWidth].empty() && r.revert_layer.test(RevertFlag::Width));
  EXPECT_EQ(run({{"height", "var(--W)"}}).second.sizes->sizes[kHeight].pending()->text, "var(--w)");
}

TEST(Sizes, AspectRatio) {
  struct C {
    const char* value;
    std::optional<float> ratio;
  };
  // A leading "auto" is accepted but leaves no trace: the kind is still Ratio. Exponents work on
  // either side, so 1e2/4 is 100 / 4 = 25.
  const C accepted[] = {{"16/9", 16.0f / 9}, {"16 / 9", 16.0f / 9}, {"auto 16/9", 16.0f / 9},
                        {"2", 2.0f},         {".5", 0.5f},          {"1e2/4", 25.0f}};
  for (const C& c : accepted) {
    auto [ok, r] = run({{"aspect-ratio", c.value}});
    ASSERT_TRUE(ok) << c.value;
    EXPECT_EQ(r.sizes->aspect_ratio->kind, AspectRatioKind::Ratio);
    EXPECT_FLOAT_EQ(r.sizes->aspect_ratio->ratio, *c.ratio) << c.value;
  }
  EXPECT_EQ(run({{"aspect-ratio", "INHERIT"}}).second.sizes->aspect_ratio->kind, AspectRatioKind::Inherit);
  SpecifiedValues r;
  // Both numbers must be above zero and finite as floats; 1e39 is past the float maximum of about
  // 3.4e38. "auto" is refused after the ratio, and a tab does not separate it from the number.
  for (const char* v : {"16/9 auto", "0/1", "1/0", "-1", "1/2/3", "2px", "unset", "", "auto\t2", "1e39/1"})
    expect_refused(r, "aspect-ratio", v);
}

TEST(BoxKeywords, PositioningFloatsStackingOverflow) {
  SpecifiedValues r;
  expect_refused(r, "position", "inherit");
  expect_refused(r, "position", "-webkit-sticky");
  // A running element is stored as Static plus a name. The keyword ignores case and the name is
  // trimmed.
  ASSERT_TRUE(set(r, "position", "RUNNING( hdr )"));
  EXPECT_EQ(r.box->position->kind, PositionKind::Static);
  EXPECT_EQ(*r.box->position->running_name, "hdr");
  for (const char* v : {"running()", "running(a b)", "running(header) x"}) expect_refused(r, "position", v);
  ASSERT_TRUE(set(r, "position", "absolute"));
  // An ordinary keyword afterwards must also drop the running name, hence the null pointer in the
  // expected value.
  EXPECT_EQ(*r.box->position, (PositionValue{PositionKind::Absolute, nullptr}));
  ASSERT_TRUE(set(r, "position", "unset"));
  EXPECT_EQ(r.box->position->kind, PositionKind::Static);

  ASSERT_TRUE(set(r, "float", "FOOTNOTE"));
  EXPECT_EQ(r.box->float_, FloatValue::Footnote);
  expect_refused(r, "float", "both");
  expect_refused(r, "clear", "footnote");
  // The logical keyword is turned into a physical side while parsing, with no writing direction
  // taken into account.
  ASSERT_TRUE(set(r, "clear", "inline-end"));
  EXPECT_EQ(r.box->clear, ClearValue::Right);

  ASSERT_TRUE(set(r, "float", "REVERT-LAYER"));
  EXPECT_FALSE(r.box->float_);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Float));
  // Flag and value exclude each other: setting left has to clear the mark left by revert-layer.
  ASSERT_TRUE(set(r, "float", "left"));
  EXPECT_EQ(r.box->float_, FloatValue::Left);
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::Float));

  // The full int32_t range is accepted, down to -2147483648, with an optional sign and outer
  // spaces.
  for (auto [v, n] : {std::pair{"-3", -3}, {" 12 ", 12}, {"+7", 7}, {"-2147483648", INT32_MIN}}) {
    ASSERT_TRUE(set(r, "z-index", v)) << v;
    EXPECT_EQ(*r.box->z_index, (ZIndex{ZIndexKind::Integer, n}));
  }
  // 2147483648 is one past INT32_MAX. Fractions, exponents and calc() are refused even where the
  // value would be whole.
  for (const char* v : {"2147483648", "1.5", "1e3", "calc(2)", "-", ""}) expect_refused(r, "z-index", v);

  // Visibility inherits by default, so unset becomes Inherit, while position above fell back to
  // Static.
  ASSERT_TRUE(set(r, "visibility", "unset"));
  EXPECT_EQ(r.box->visibility, Visibility::Inherit);
  ASSERT_TRUE(set(r, "visibility", "force-hidden"));
  EXPECT_EQ(r.box->visibility, Visibility::Hidden);
  expect_refused(r, "visibility", "revert-layer");

  // Scroll is stored as Hidden, so the two cannot be told apart afterwards.
  ASSERT_TRUE(set(r, "overflow-x", "scroll"));
  EXPECT_EQ(r.box->overflow_x, Overflow::Hidden);
  expect_refused(r, "overflow-x", "overlay");
  expect_refused(r, "overflow-x", "inherit");
  // The first word is for x and the second for y.
  ASSERT_TRUE(set(r, "overflow", "clip visible"));
  EXPECT_EQ(r.box->overflow_x, Overflow::Clip);
  EXPECT_EQ(r.box->overflow_y, Overflow::Visible);
  expect_refused(r, "overflow", "auto auto auto");
  // overflow-block has its own slot, which the shorthand's revert-layer must leave alone.
  ASSERT_TRUE(set(r, "overflow-block", "clip"));
  ASSERT_TRUE(set(r, "overflow", "revert-layer"));
  EXPECT_FALSE(r.box->overflow_x || r.box->overflow_y);
  EXPECT_EQ(r.box->overflow_block, Overflow::Clip);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::OverflowX) && r.revert_layer.test(RevertFlag::OverflowY));

  ASSERT_TRUE(set(r, "caption-side", " BOTTOM "));
  EXPECT_EQ(r.box->caption_side, CaptionSide::Bottom);
  expect_refused(r, "caption-side", "revert-layer");
}

TEST(BoxKeywords, TableFragmentAndOverflowKeywords) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "box-decoration-break", "clone"));
  expect_refused(r, "-webkit-box-decoration-break", "inherit");
  EXPECT_EQ(r.fragmentation->box_decoration_break, BoxDecorationBreak::Clone);
  expect_refused(r, "border-collapse", "inherit");
  expect_refused(r, "table-layout", "x");
  // With two spaces between the words this is refused, while "both-edges stable" with a single
  // space is accepted.
  expect_refused(r, "scrollbar-gutter", "stable  both-edges");
  ASSERT_TRUE(set(r, "scrollbar-gutter", "both-edges stable"));
  EXPECT_EQ(r.box->scrollbar_gutter, ScrollbarGutter::StableBothEdges);
  expect_refused(r, "box-sizing", "inherit");
  ASSERT_TRUE(set(r, "box-sizing", "revert-layer"));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::BoxSizing));
  ASSERT_TRUE(set(r, "box-sizing", "Border-Box"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::BoxSizing));

  ASSERT_TRUE(set(r, "page", " AUTO "));
  EXPECT_TRUE(r.fragmentation->page->is_auto);
  ASSERT_TRUE(set(r, "page", "ab_c-1"));
  // A page name is kept as the 64-bit FNV-1a hash of its bytes, not as text. Case is not folded,
  // so Cover and cover are different pages, while the keyword auto ignores case.
  EXPECT_EQ(*r.fragmentation->page, (PageValue{false, core::fnv1a_64_update(core::kFnv1a64Offset, "ab_c-1")}));
  ASSERT_TRUE(set(r, "page", "Cover"));
  const uint64_t cover = r.fragmentation->page->name_hash;
  ASSERT_TRUE(set(r, "page", "cover"));
  EXPECT_NE(r.fragmentation->page->name_hash, cover);
  // Names must be one unquoted ASCII word; the last value ends in the two UTF-8 bytes of an
  // accented letter.
  for (const char* v : {"a b", "", "'x'", "caf\xC3\xA9"}) expect_refused(r, "page", v);

  // "none" and "revert-layer" are both stored as 0 lines, whereas a written 0 is refused just
  // below.
  for (auto [v, n] : {std::pair{"+3", 3ull}, {"none", 0ull}, {"revert-layer", 0ull}}) {
    ASSERT_TRUE(set(r, "-webkit-line-clamp", v));
    EXPECT_EQ(r.fragmentation->line_clamp->lines, n);
  }
  for (const char* v : {"0", "inherit", "-1", "1.0"}) expect_refused(r, "line-clamp", v);

  // 5px is 5 * 0.75 = 3.75pt. A bare 5 is refused, since a length other than zero needs a unit
  // here.
  ASSERT_TRUE(set(r, "overflow-clip-margin", "5px"));
  EXPECT_EQ(r.box->overflow_clip_margin, pt(3.75f));
  ASSERT_TRUE(set(r, "overflow-clip-margin", "inherit"));
  EXPECT_EQ(r.box->overflow_clip_margin, kw(LengthKind::Inherit));
  for (const char* v : {"-1px", "-5%", "5"}) expect_refused(r, "overflow-clip-margin", v);

  ASSERT_TRUE(set(r, "text-overflow", "clip"));
  // revert-layer empties the stored value and sets the flag; the next keyword does the reverse.
  ASSERT_TRUE(set(r, "text-overflow", "revert-layer"));
  EXPECT_FALSE(r.box->text_overflow);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::TextOverflow));
  ASSERT_TRUE(set(r, "text-overflow", "ellipsis"));
  EXPECT_EQ(r.box->text_overflow, TextOverflow::Ellipsis);
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::TextOverflow));
  ASSERT_TRUE(set(r, "text-overflow", "unset"));
  EXPECT_EQ(r.box->text_overflow, TextOverflow::Inherit);
}

TEST(Gaps, OneOrTwoValuesAndTheNormalFlag) {
  // The first value is the row gap and the second the column gap. Starting from "normal" proves
  // that a real length clears the flag set before it.
  auto [ok, r] = run({{"gap", "normal"}, {"gap", "10px 20px"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*r.alignment->row_gap.length(), pt(7.5f));
  EXPECT_EQ(*r.alignment->column_gap.length(), pt(15));
  EXPECT_FALSE(r.alignment->column_gap_normal);
  ASSERT_TRUE(set(r, "gap", "normal"));
  // "normal" is stored as a length of 0 like an explicit zero, so the flag is what keeps the two
  // apart. It has to follow each change of the column gap.
  EXPECT_EQ(*r.alignment->column_gap.length(), pt(0));
  EXPECT_TRUE(r.alignment->column_gap_normal);
  ASSERT_TRUE(set(r, "column-gap", "inherit"));
  EXPECT_FALSE(r.alignment->column_gap_normal);
  // The flag belongs to columns, so "normal" on the row gap must not set it.
  ASSERT_TRUE(set(r, "row-gap", "normal"));
  EXPECT_FALSE(r.alignment->column_gap_normal);
  // The grid- name writes to the same slot, and revert counts as "normal".
  ASSERT_TRUE(set(r, "grid-column-gap", "revert"));
  EXPECT_TRUE(r.alignment->column_gap_normal);
  // Rows and columns are stored separately, so one can wait for its var() while the other already
  // has a length.
  ASSERT_TRUE(set(r, "gap", "var(--X) 10px"));
  EXPECT_EQ(r.alignment->row_gap.pending()->text, "var(--x)");
  EXPECT_EQ(*r.alignment->column_gap.length(), pt(7.5f));
  EXPECT_TRUE(set(r, "gap", "-5px"));
  for (auto [n, v] : {std::pair{"gap", "1px 2px 3px"}, {"column-gap", "1px 2px"}, {"row-gap", "1px 2px"},
                      {"gap", ""}, {"gap", "revert-layer"}})
    expect_refused(r, n, v);
}

TEST(Borders, LonghandsSpreadAndHistory) {
  auto [ok, r] = run({{"border-width", "1px 2px 3px"}});
  ASSERT_TRUE(ok);
  const LengthValue want[] = {pt(0.75f), pt(1.5f), pt(2.25f), pt(1.5f)};
  // The history gets one entry per side in top, right, bottom, left order. Sides count from 1, so
  // side s is found at index s - 1.
  ASSERT_EQ(r.border->history.size(), 4u);
  for (uint8_t s = 1; s <= 4; ++s) {
    EXPECT_EQ(*r.border->side(s).width.length(), want[s - 1]);
    EXPECT_EQ(r.border->history[s - 1].side, s);
  }
  ASSERT_TRUE(set(r, "border-style", "solid"));
  // Four widths plus four styles: entries are added to the history and earlier ones are not
  // replaced.
  EXPECT_EQ(r.border->history.size(), 8u);
  ASSERT_TRUE(set(r, "border-width", "inherit"));
  EXPECT_EQ(*r.border->side(3).width.length(), kw(LengthKind::Inherit));
  ASSERT_TRUE(set(r, "border-style", "initial"));
  EXPECT_EQ(r.border->side(1).style, BorderStyle::None);
  // The block shorthand writes the two logical sides, which have their own numbers beyond the four
  // physical ones.
  ASSERT_TRUE(set(r, "border-block-style", "dashed"));
  EXPECT_EQ(r.border->side(kBorderBlockStart).style, BorderStyle::Dashed);
  EXPECT_EQ(r.border->side(kBorderBlockEnd).style, BorderStyle::Dashed);
  // border-color needs a known colour, "auto" is no border style, and longhands for one side take
  // one value. Since the record is compared as a whole, these refusals must not add to the history
  // either.
  for (auto [n, v] : {std::pair{"border-width", "1px inherit"}, {"border-style", "inherit"},
                      {"border-top-width", "1px 2px"}, {"border-inline-width", "1px 2px 3px"},
                      {"border-width", "-1px"}, {"border-width", ""}, {"border-style", "auto"},
                      {"border-color", "nonsense"}, {"border-radius-x", "1px"}})
    expect_refused(r, n, v);
}

TEST(Borders, ColoursAndTheAllSidesColour) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "border-color", "CurrentColor"));
  // A single colour for the four sides is logged as one entry marked kBorderAllPhysical, unlike
  // widths, which log four.
  ASSERT_EQ(r.border->history.size(), 1u);
  EXPECT_EQ(r.border->history[0].side, kBorderAllPhysical);
  EXPECT_EQ(r.border->all_color, LineColor::keyword(LineColorKind::CurrentColor));
  // The shared colour no longer holds once one side differs, so it is dropped. The other three
  // keep currentcolor because it was also written to each side.
  ASSERT_TRUE(set(r, "border-top-color", "inherit"));
  EXPECT_FALSE(r.border->all_color);
  EXPECT_EQ(r.border->side(1).color, LineColor::keyword(LineColorKind::Inherit));
  for (uint8_t s = 2; s <= 4; ++s) EXPECT_EQ(r.border->side(s).color, LineColor::keyword(LineColorKind::CurrentColor));

  ASSERT_TRUE(set(r, "border-color", "unset"));
  // This empties the left colour and flags that side alone; the top still has Initial from
  // "unset".
  ASSERT_TRUE(set(r, "border-left-color", "revert-layer"));
  EXPECT_FALSE(r.border->side(4).color);
  EXPECT_EQ(r.border->side(1).color, LineColor::keyword(LineColorKind::Initial));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::BorderLeftColor));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::BorderTopColor));

  // In a pair, inherit cannot stand beside another value, but a colour and a var() can be mixed.
  expect_refused(r, "border-inline-color", "inherit currentcolor");
  ASSERT_TRUE(set(r, "border-inline-color", "currentcolor var(--x)"));
  EXPECT_EQ(r.border->side(kBorderInlineStart).color, LineColor::keyword(LineColorKind::CurrentColor));
  EXPECT_EQ(r.border->side(kBorderInlineEnd).pending_color, "var(--x)");

  // A pending text replaces the colours on the sides as well as the shared one, so no old colour
  // can survive next to it.
  ASSERT_TRUE(set(r, "border-color", "var(--C)"));
  EXPECT_EQ(r.border->all_pending_color, "var(--c)");
  EXPECT_EQ(r.border->side(2).pending_color, "var(--c)");
  EXPECT_FALSE(r.border->side(2).color);
}

TEST(Borders, ColourValuesThroughTheColourParser) {
  const LineColor red{LineColorKind::Rgb, 1, 0, 0, 1};
  // The parts may come in any order, and a missing width equals "medium".
  for (auto [a, b] : {std::pair{"1px solid red", "red solid 1px"}, {"solid red", "red solid medium"}}) {
    std::optional<BorderLine> x = parse_border_line_shorthand(a), y = parse_border_line_shorthand(b);
    ASSERT_TRUE(x && y) << a;
    EXPECT_EQ(std::get<LineColor>(x->color), std::get<LineColor>(y->color)) << a;
    EXPECT_EQ(std::get<LengthValue>(x->width), std::get<LengthValue>(y->width)) << a;
  }
  EXPECT_EQ(std::get<LineColor>(parse_border_line_shorthand("1px solid red")->color), red);
  // A lone var() could stand for the width or the colour, so its text is put in both and the red
  // is not kept.
  std::optional<BorderLine> dropped = parse_border_line_shorthand("red var(--x)");
  EXPECT_EQ(std::get<std::string>(dropped->width), "var(--x)");
  EXPECT_EQ(std::get<std::string>(dropped->color), "var(--x)");
  EXPECT_FALSE(parse_border_line_shorthand("red blue"));
  // Channels run from 0 to 1, so 255 becomes 1.
  EXPECT_EQ(parse_border_color_value("rgba(0, 0, 255, 0.5)"),
            BorderColorValue(LineColor{LineColorKind::Rgba, 0, 0, 1, 0.5f}));
  // A colour function with a var() inside cannot be worked out yet and is kept whole as text.
  EXPECT_EQ(parse_border_color_value("color-mix(in srgb, var(--a), red)"),
            BorderColorValue(std::string("color-mix(in srgb, var(--a), red)")));

  auto [ok, r] = run({{"border-color", "red"}, {"border-top-color", "blue"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.border->side(1).color, (LineColor{LineColorKind::Rgb, 0, 0, 1, 1}));
  for (uint8_t s = 2; s <= 4; ++s) EXPECT_EQ(r.border->side(s).color, red);

  // Whole records are compared, so any trace of the written order would fail the test.
  EXPECT_EQ(run({{"outline", "2px dashed red"}}).second, run({{"outline", "red 2px dashed"}}).second);
  for (const char* v : {"red blue", "solid solid"}) EXPECT_FALSE(run({{"outline", v}}).first) << v;
  auto [rule_ok, rule] = run({{"column-rule", "1px solid red"}});
  EXPECT_TRUE(rule_ok && rule.columns->rule_color == red);

  EXPECT_EQ(parse_box_shadow_list("2px 3px 4px 5px red inset"), parse_box_shadow_list("inset red 2px 3px 4px 5px"));
  // The colour may stand between the two offsets: y is 3px, or 2.25pt. A resolved colour lives in
  // the channels, with color_text left empty.
  std::optional<std::vector<BoxShadow>> between = parse_box_shadow_list("2px red 3px");
  ASSERT_TRUE(between);
  EXPECT_EQ((*between)[0].offset_y, pt(2.25f));
  EXPECT_FALSE((*between)[0].color_text);
  EXPECT_EQ((*between)[0].r, 1.0f);
  for (const char* bad : {"2px 3px red blue", "2px 3px red currentcolor"}) EXPECT_FALSE(parse_box_shadow_list(bad)) << bad;
}

TEST(Borders, LineShorthandsAndTheBorderImageReset) {
  {
    auto [ok, r] = run({{"border", "2px dashed"}});
    ASSERT_TRUE(ok);
    for (uint8_t s = 1; s <= 4; ++s) {
      EXPECT_EQ(*r.border->side(s).width.length(), pt(1.5f));
      EXPECT_EQ(r.border->side(s).style, BorderStyle::Dashed);
      // No colour was written, so the shorthand fills in currentcolor.
      EXPECT_EQ(r.border->side(s).color, LineColor::keyword(LineColorKind::CurrentColor));
    }
    // The shorthand logs one entry for width, style and colour, in that order, each covering the
    // four physical sides. That puts the style at index 1.
    ASSERT_EQ(r.border->history.size(), 3u);
    for (const BorderAssignment& a : r.border->history) EXPECT_EQ(a.side, kBorderAllPhysical);
    EXPECT_EQ(r.border->history[1].component, BorderComponent::Style);
    // The border shorthand also resets the border image, but it leaves the logical sides alone.
    EXPECT_TRUE(r.border_image->reset);
    EXPECT_FALSE(r.border->side(kBorderInlineStart).style);
  }
  {
    auto [ok, r] = run({{"border-top", "2px dashed"}});
    ASSERT_TRUE(ok);
    // A shorthand for one side does not touch the border image or its neighbours.
    EXPECT_FALSE(r.border_image);
    EXPECT_FALSE(r.border->side(2).style);
    EXPECT_EQ(r.border->history.size(), 3u);
  }
  {
    // Logical and physical borders are kept side by side. The history, entries 0 to 2 for
    // inline-start and 3 to 5 for border, is what records which came later.
    auto [ok, r] = run({{"border-inline-start", "1px solid"}, {"border", "none"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.border->side(kBorderInlineStart).style, BorderStyle::Solid);
    EXPECT_EQ(r.border->side(1).style, BorderStyle::None);
    ASSERT_EQ(r.border->history.size(), 6u);
    EXPECT_EQ(r.border->history[0].side, kBorderInlineStart);
    EXPECT_EQ(r.border->history[3].side, kBorderAllPhysical);
  }
  {
    // A lone var() is stored as pending width and pending colour, while the style is None because
    // a style has no pending form here.
    auto [ok, r] = run({{"border-inline", "var(--b)"}});
    ASSERT_TRUE(ok);
    for (uint8_t s : {kBorderInlineStart, kBorderInlineEnd}) {
      EXPECT_EQ(r.border->side(s).width.pending()->text, "var(--b)");
      EXPECT_EQ(r.border->side(s).style, BorderStyle::None);
      EXPECT_EQ(r.border->side(s).pending_color, "var(--b)");
    }
  }
  {
    auto [ok, r] = run({{"border", "1px solid"}, {"border-color", "inherit"}, {"border", "revert-layer"}});
    ASSERT_TRUE(ok);
    for (uint8_t s = 1; s <= 4; ++s)
      EXPECT_TRUE(r.border->side(s).width.empty() && !r.border->side(s).style && !r.border->side(s).color);
    EXPECT_FALSE(r.border->all_color);
    // Three entries from "border" and one from "border-color". The revert-layer clears the values
    // but neither adds to the history nor shortens it.
    EXPECT_EQ(r.border->history.size(), 4u);
    for (RevertFlag f : {RevertFlag::BorderTopWidth, RevertFlag::BorderLeftStyle, RevertFlag::BorderRightColor})
      EXPECT_TRUE(r.revert_layer.test(f));
    EXPECT_TRUE(r.border_image->reset);
  }
  struct L {
    const char* value;
    std::optional<BorderStyle> style;  // nothing: refused
  };
  // Two widths or two styles in one value are refused, as is a var() next to a width with no
  // style.
  const L lines[] = {{"solid", BorderStyle::Solid},     {"none", BorderStyle::None},
                     {"inherit solid", BorderStyle::Solid}, {"1px 2px", std::nullopt},
                     {"solid dashed", std::nullopt},   {"var(--x) 1px", std::nullopt},
                     {"revert-layer x", std::nullopt}, {"thick hidden", BorderStyle::Hidden}};
  for (const L& l : lines) {
    std::optional<BorderLine> got = parse_border_line_shorthand(l.value);
    EXPECT_EQ(got.has_value(), l.style.has_value()) << l.value;
    if (got && l.style) {
      EXPECT_EQ(got->style, *l.style) << l.value;
    }
  }
  std::optional<BorderLine> inherit = parse_border_line_shorthand(" INHERIT ");
  EXPECT_EQ(std::get<LengthValue>(inherit->width), kw(LengthKind::Inherit));
  EXPECT_EQ(std::get<LineColor>(inherit->color), LineColor::keyword(LineColorKind::Inherit));
  // Of two var() texts the first is taken as the width and the second as the colour.
  std::optional<BorderLine> pend = parse_border_line_shorthand("var(--w) solid var(--C)");
  EXPECT_EQ(std::get<std::string>(pend->width), "var(--w)");
  EXPECT_EQ(std::get<std::string>(pend->color), "var(--c)");
}

TEST(Borders, WidthValues) {
  struct C {
    const char* text;
    std::optional<BorderWidth> width;
  };
  // Thin is 1px and medium 3px, that is 0.75pt and 2.25pt; initial equals medium. A bare number
  // counts as pixels, so 2 gives 1.5pt. revert-layer is no width value, so this parser refuses it.
  const C cases[] = {
      {"THIN", pt(0.75f)},       {"Medium", pt(2.25f)},          {"initial", pt(2.25f)},
      {"inherit", kw(LengthKind::Inherit)}, {"2", pt(1.5f)},     {"0", pt(0)},
      {"-1px", std::nullopt},    {"-10%", std::nullopt},         {"-1em", std::nullopt},
      {"10%", LengthValue::percent(0.1f)}, {"var(--W)", BorderWidth(std::string("var(--w)"))},
      {"revert-layer", std::nullopt}, {"", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_border_width_value(c.text), c.width) << c.text;
  EXPECT_TRUE(parse_border_width_value("calc(1px + 1em)"));
}

TEST(Radii, ShorthandCornersAndHistory) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "border-radius", "10px 20px 30px"));
  // Entries 0 to 3 are the horizontal radii of top left, top right, bottom right and bottom left;
  // 4 to 7 are the vertical ones in the same order. Without a slash the second half copies the
  // first, so a[7] equals a[3]. The reference points into r, so the checks after later
  // declarations read the record again.
  const BorderRadii& a = *r.radius->radii;
  EXPECT_EQ(a[0], px(10));
  EXPECT_EQ(a[1], px(20));
  EXPECT_EQ(a[2], px(30));
  EXPECT_EQ(a[3], px(20));
  EXPECT_EQ(a[7], px(20));
  // The values after the slash spread on their own: one 5px fills the four vertical radii.
  ASSERT_TRUE(set(r, "border-radius", "1px 2px 3px 4px / 5px"));
  EXPECT_EQ((*r.radius->radii)[3], px(4));
  EXPECT_EQ((*r.radius->radii)[6], px(5));
  ASSERT_TRUE(set(r, "border-radius", "10px /"));
  EXPECT_EQ((*r.radius->radii)[4], px(10));
  ASSERT_TRUE(set(r, "border-radius", "50%"));
  EXPECT_EQ((*r.radius->radii)[0], LengthValue::percent(0.5f));
  // Four accepted shorthands so far, one entry each.
  EXPECT_EQ(r.radius->history.size(), 4u);
  for (const char* v : {"/ 10px", "10px / 20px / 30px", "1px 2px 3px 4px 5px", "-5px", "-10%", "5", "inherit",
                        "revert-layer"})
    expect_refused(r, "border-radius", v);
  ASSERT_TRUE(set(r, "border-radius", "var(--R)"));
  // The var() stands for the shorthand as a whole, so the radii are cleared and the text waits
  // outside the history, which stays at 4.
  EXPECT_FALSE(r.radius->radii);
  EXPECT_EQ(r.radius->pending, "var(--r)");
  EXPECT_EQ(r.radius->history.size(), 4u);
  // A corner longhand removes the pending text and logs its corner number with both radii: 4px is
  // 3pt and 8px is 6pt.
  ASSERT_TRUE(set(r, "border-top-left-radius", "4px 8px"));
  EXPECT_FALSE(r.radius->pending);
  EXPECT_EQ(r.radius->history.back(), (RadiusAssignment{false, {}, CornerRadius{0, pt(3), pt(6)}}));
  ASSERT_TRUE(set(r, "border-end-end-radius", "4px"));
  // Logical corners have numbers of their own, and a single value serves both directions.
  EXPECT_EQ(r.radius->history.back().corner, (CornerRadius{7, pt(3), pt(3)}));
  for (const char* v : {"1px 2px 3px", "var(--r)", "inherit", "revert-layer", ""})
    expect_refused(r, "border-start-end-radius", v);
}

TEST(Outline, LonghandsShorthandAndLineWidths) {
  SpecifiedValues r;
  // "auto" is stored as Solid, and the parts left out become medium (3px, or 2.25pt) and
  // currentcolor.
  ASSERT_TRUE(set(r, "outline", "auto"));
  EXPECT_EQ(r.outline->style, BorderStyle::Solid);
  EXPECT_EQ(r.outline->visible, true);
  EXPECT_EQ(r.outline->width, pt(2.25f));
  EXPECT_EQ(r.outline->color, LineColor::keyword(LineColorKind::CurrentColor));
  ASSERT_TRUE(set(r, "outline", "none"));
  // "none" leaves the style empty and records the choice in visible, which is false and not merely
  // unset.
  EXPECT_FALSE(r.outline->style);
  EXPECT_EQ(r.outline->visible, false);
  ASSERT_TRUE(set(r, "outline", "currentcolor 2px dashed"));
  EXPECT_EQ(r.outline->width, px(2));
  EXPECT_EQ(r.outline->style, BorderStyle::Dashed);
  ASSERT_TRUE(set(r, "outline", "inherit"));
  EXPECT_EQ(r.outline->width, kw(LengthKind::Inherit));
  for (const char* v : {"solid solid", "currentcolor inherit x", "hidden", "var(--o)", ""})
    expect_refused(r, "outline", v);
  // Of the outline longhands, offset accepts a var(), as shown below, while width and colour
  // refuse it. Hidden is a border style but not an outline style.
  for (auto [n, v] : {std::pair{"outline-width", "var(--w)"}, {"outline-style", "hidden"},
                      {"outline-style", "inherit"}, {"outline-offset", "auto"}, {"outline-color", "var(--c)"}})
    expect_refused(r, n, v);
  ASSERT_TRUE(set(r, "outline-style", "unset"));
  EXPECT_FALSE(r.outline->style);
  EXPECT_EQ(r.outline->visible, false);
  // An offset may be negative, unlike a width.
  ASSERT_TRUE(set(r, "outline-offset", "-3px"));
  ASSERT_TRUE(set(r, "outline-offset", "var(--x)"));
  EXPECT_EQ(r.outline->offset.pending()->text, "var(--x)");
  ASSERT_TRUE(set(r, "outline", "revert-layer"));
  // The outline shorthand does not cover the offset, so revert-layer neither empties nor flags it.
  EXPECT_EQ(r.outline->offset.pending()->text, "var(--x)");
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::OutlineStyle));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::OutlineOffset));

  ASSERT_TRUE(set(r, "column-rule", "inherit"));
  EXPECT_EQ(r.columns->rule_width, kw(LengthKind::Inherit));
  EXPECT_EQ(r.columns->rule_style, BorderStyle::None);
  EXPECT_EQ(r.columns->rule_color, LineColor::keyword(LineColorKind::Inherit));
  ASSERT_TRUE(set(r, "column-rule-style", "unset"));
  for (auto [n, v] : {std::pair{"column-rule", "1px solid var(--c)"}, {"column-rule-style", "revert-layer"},
                      {"column-rule-width", "var(--w)"}})
    expect_refused(r, n, v);

  struct W {
    const char* text;
    std::optional<LineThickness> width;
  };
  // The length is filled in for the Length kind alone; the other two leave it at its default.
  // Hairline is 0.5pt, and a bare 2 counts as pixels, giving 1.5pt.
  const W widths[] = {
      {"Hairline", LineThickness{LineThicknessKind::Length, pt(0.5f)}},
      {"from-font", LineThickness{LineThicknessKind::FromFont, {}}},
      {"auto", LineThickness{LineThicknessKind::Auto, {}}},
      {"2", LineThickness{LineThicknessKind::Length, pt(1.5f)}},
      {"10%", LineThickness{LineThicknessKind::Length, LengthValue::percent(0.1f)}},
      {"-1px", std::nullopt}, {"1ex", std::nullopt}, {"inherit", std::nullopt},
  };
  for (const W& w : widths) EXPECT_EQ(parse_line_width(w.text), w.width) << w.text;
}

TEST(BoxShadow, ListsLengthsColoursAndKeywords) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "box-shadow", " NONE "));
  // "none" is stored as an empty list, which differs from no declaration at all: revert-layer
  // below removes the whole group.
  EXPECT_TRUE(r.box_shadow->list->empty());
  EXPECT_FALSE(r.box_shadow->first);
  ASSERT_TRUE(set(r, "box-shadow", "revert-layer"));
  EXPECT_FALSE(r.box_shadow);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::BoxShadow));
  ASSERT_TRUE(set(r, "box-shadow", "2px 3px"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::BoxShadow));
  // Two lengths are enough: blur defaults to 0, the colour to the text "currentcolor" and inset to
  // false.
  const BoxShadow& s = *r.box_shadow->first;
  EXPECT_EQ(s.offset_x, pt(1.5f));
  EXPECT_EQ(s.offset_y, pt(2.25f));
  EXPECT_EQ(s.blur, pt(0));
  EXPECT_EQ(s.color_text, "currentcolor");
  EXPECT_FALSE(s.inset);

  EXPECT_EQ(parse_box_shadow_list("2px 3px 4px 5px currentcolor inset"),
            parse_box_shadow_list("inset currentcolor 2px 3px 4px 5px"));
  // A var() colour stays as lower-case text with alpha already at 1.
  std::optional<std::vector<BoxShadow>> v = parse_box_shadow_list("2px 3px var(--Shadow-Color)");
  EXPECT_EQ((*v)[0].color_text, "var(--shadow-color)");
  EXPECT_EQ((*v)[0].alpha, 1.0f);
  // Empty entries between commas are skipped, but a list with nothing else, like the single ","
  // below, is refused.
  EXPECT_EQ(parse_box_shadow_list("1px 1px, , 2px 2px")->size(), 2u);
  // The fourth length, the spread, may be negative; the third, the blur, may not.
  EXPECT_TRUE(parse_box_shadow_list("2px 3px 4px -5px"));
  EXPECT_TRUE(parse_box_shadow_list("0 0"));
  // A bare number passes if it is zero, so "0 0" is good and "5 5" is not. Percentages, a second
  // colour and fewer than two or more than four lengths are refused too.
  for (const char* bad : {"2px", "1px 2px 3px 4px 5px", "2px 3px -4px", "10% 2px", "5 5",
                          "2px 3px currentcolor var(--b)", "2px 3px var(--a) var(--b)", "2px 3px inset outset",
                          "inherit", "initial", ",", "2px 3px x"})
    expect_refused(r, "box-shadow", bad);
}
