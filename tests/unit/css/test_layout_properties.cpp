// Flex, grid, alignment, multi-column, container, fragmentation, generated
// content, counter and list-style handlers.
#include <cmath>

#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// A single length fills both ends of the track, so `10px` compares equal to neither `minmax(10px,
// 1fr)` nor a `fit-content()` track.
TrackSize fixed(LengthValue l) {
  TrackBreadth b{TrackBreadthKind::Length, l, 0};
  return TrackSize{b, b};
}
// The flex factor goes in the maximum and the minimum stays at its default. That keeps `1fr`
// distinct from `minmax(1fr, 10px)`, whose expected value has the factor in the minimum.
TrackSize fr(float f) { return TrackSize{TrackBreadth{}, TrackBreadth{TrackBreadthKind::Fr, {}, f}}; }
// A default-built track size is the expected result for `auto`, and also for a template row whose
// string has no size after it.
TrackSize auto_track() { return TrackSize{}; }

}  // namespace

TEST(Flex, ShorthandForms) {
  struct C {
    const char* value;
    std::optional<float> grow, shrink;
    std::optional<LengthOrText> basis;  // nothing with grow: refused
  };
  const LengthValue zero_pct = LengthValue::percent(0), automatic = kw(LengthKind::Auto);
  // With one or two plain numbers, the first is grow and the second shrink, and a missing basis
  // becomes 0%. A length, `auto` or `var()` may stand before, between or after the numbers, so `2
  // auto 3` still gives grow 2 and shrink 3. In `0 2 3` the leading unitless zero is taken as the
  // basis, leaving 2 and 3 as the factors. A lone basis gives grow 1 and shrink 1, and `var()`
  // text is stored in lower case.
  const C cases[] = {
      {"none", 0, 0, automatic},          {"auto", 1, 1, automatic},           {"initial", 0, 1, automatic},
      {"2", 2, 1, zero_pct},              {"2 3", 2, 3, zero_pct},             {"10px", 1, 1, px(10)},
      {"10px 2", 2, 1, px(10)},           {"2 10px", 2, 1, px(10)},            {"auto 2 3", 2, 3, automatic},
      {"2 auto 3", 2, 3, automatic},      {"2 3 auto", 2, 3, automatic},       {"0 2 3", 2, 3, px(0)},
      {"1e2", 100, 1, zero_pct},          {"2 CONTENT", 2, 1, kw(LengthKind::Content)},
      {"2 var(--B)", 2, 1, LengthOrText(std::string("var(--b)"))},
      {"var(--B)", 1, 1, LengthOrText(std::string("var(--b)"))},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{"flex", c.value}});
    ASSERT_TRUE(ok) << c.value;
    EXPECT_EQ(r.flex->grow, c.grow) << c.value;
    EXPECT_EQ(r.flex->shrink, c.shrink) << c.value;
    // The expected basis goes through a LengthSlot too, so that parsed lengths and unresolved
    // `var()` text are compared in the same form.
    LengthSlot want;
    // The basis is dereferenced without a check, so each row of this table needs one. Values that
    // must fail belong in the list after the loop.
    want.set(*c.basis);
    EXPECT_EQ(r.flex->basis, want) << c.value;
  }
  SpecifiedValues r;
  // `2 3 4` has three numbers but no zero that could serve as the basis, unlike `0 2 3` above.
  // `none` is accepted as the whole value but not next to a number.
  for (const char* v : {"inherit", "revert-layer", "2 3 4", "1 2 3 4", "", "-1", "1 -1", "2 3 -5px", "2 NONE"})
    expect_refused(r, "flex", v);
}

// One set of values is shared by the whole test, so several checks depend on what earlier lines
// left in it.
TEST(Flex, Longhands) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "flex-direction", " Column-Reverse "));
  EXPECT_EQ(r.flex->direction, FlexDirection::ColumnReverse);
  ASSERT_TRUE(set(r, "flex-wrap", "WRAP"));
  for (auto [n, v] : {std::pair{"flex-direction", "inherit"}, {"flex-wrap", "wrap reverse"}}) expect_refused(r, n, v);
  // A word missing from `flex-flow` resets its longhand. The direction is still column-reverse
  // when the first row runs, so getting Row from `wrap-reverse` proves the reset; `row column`
  // does the same for the wrap left by the row before it. When two words name the same longhand,
  // the later one wins.
  for (auto [v, d, w] : {std::tuple{"wrap-reverse", FlexDirection::Row, FlexWrap::WrapReverse},
                         {"column wrap", FlexDirection::Column, FlexWrap::Wrap},
                         {"row column", FlexDirection::Column, FlexWrap::NoWrap},
                         {"wrap wrap", FlexDirection::Row, FlexWrap::Wrap}}) {
    ASSERT_TRUE(set(r, "flex-flow", v)) << v;
    EXPECT_EQ(r.flex->direction, d);
    EXPECT_EQ(r.flex->wrap, w);
  }
  for (const char* v : {"", "x"}) expect_refused(r, "flex-flow", v);

  // The order is a 32-bit signed integer: 2147483647 is the largest value taken, and 2147483648
  // must be refused below. A leading sign is fine, but not with a space after it as in `- 1`.
  for (auto [v, n] : {std::pair{"-3", -3}, {" 7 ", 7}, {"+5", 5}, {"2147483647", INT32_MAX}}) {
    ASSERT_TRUE(set(r, "order", v));
    EXPECT_EQ(r.flex->order, n);
  }
  // The prefixed property writes to the same slot as `order`.
  ASSERT_TRUE(set(r, "-webkit-box-ordinal-group", "3"));
  EXPECT_EQ(r.flex->order, 3);
  for (const char* v : {"2147483648", "1.5", "- 1", "1 2", "inherit"}) expect_refused(r, "order", v);

  ASSERT_TRUE(set(r, "flex-grow", "-0"));
  // Negative zero compares equal to zero, so an equality check could not show that the sign was
  // kept.
  EXPECT_TRUE(std::signbit(*r.flex->grow));
  for (const char* v : {".5", "5.", "+3"}) EXPECT_TRUE(set(r, "flex-shrink", v)) << v;
  // `1e40` is well-formed but beyond the range of a float (about 3.4e38), so it must be refused
  // rather than stored as infinity.
  for (const char* v : {"-1", "1e40", "NaN", "inf", "2 3", "1px"}) expect_refused(r, "flex-grow", v);

  ASSERT_TRUE(set(r, "flex-basis", "10PX"));
  EXPECT_EQ(*r.flex->basis.length(), px(10));
  // The longhand takes a negative basis, while the `flex` shorthand refuses `2 3 -5px`.
  ASSERT_TRUE(set(r, "flex-basis", "-10px"));
  ASSERT_TRUE(set(r, "flex-basis", "unset"));
  EXPECT_EQ(*r.flex->basis.length(), kw(LengthKind::Initial));
  ASSERT_TRUE(set(r, "flex-basis", "var(--MyVar)"));
  expect_refused(r, "flex-basis", "x");
  expect_refused(r, "flex-basis", "revert-layer");
  // This runs after the two refusals on purpose: the earlier `var()` text must still be in the
  // slot, which shows that a refused value does not overwrite it. The text is held in lower case.
  EXPECT_EQ(r.flex->basis.pending()->text, "var(--myvar)");
}

TEST(Grid, TrackSizesAndRepeat) {
  struct C {
    const char* value;
    std::optional<TrackList> tracks;
  };
  // Counted repeats are expanded in place. In `5px repeat(2, 1px repeat(2, 2px)) 3px` the inner
  // part becomes 1, 2, 2 and is written twice between 5 and 3, giving eight tracks. An auto-fill
  // repeat adds its tracks once. A repeat holding just a line name has no track and fails. `none`
  // is a valid empty list, but an empty string is refused. For `fit-content(100px)`, 100px at
  // 0.75pt each is 75pt.
  const C cases[] = {
      {"auto", TrackList{auto_track()}},
      {"1fr", TrackList{fr(1)}},
      {"2fr 3FR", TrackList{fr(2), fr(3)}},
      {"1.5fr", TrackList{fr(1.5f)}},
      {"-1fr", std::nullopt},
      {"MAX-CONTENT", TrackList{TrackSize{{TrackBreadthKind::MaxContent, {}, 0}, {TrackBreadthKind::MaxContent, {}, 0}}}},
      {"10%", TrackList{fixed(LengthValue::percent(0.1f))}},
      {"minmax(10px, 1fr)", TrackList{TrackSize{{TrackBreadthKind::Length, px(10), 0}, {TrackBreadthKind::Fr, {}, 1}}}},
      {"minmax(1fr, 10px)", TrackList{TrackSize{{TrackBreadthKind::Fr, {}, 1}, {TrackBreadthKind::Length, px(10), 0}}}},
      {"minmax(1px)", std::nullopt},
      {"fit-content(100px)", TrackList{TrackSize{{}, {TrackBreadthKind::FitContent, pt(75), 0}}}},
      {"fit-content(auto)", std::nullopt},
      {"repeat(2, 10px 20px)", TrackList{fixed(px(10)), fixed(px(20)), fixed(px(10)), fixed(px(20))}},
      {"repeat( 2 , 1px )", TrackList{fixed(px(1)), fixed(px(1))}},
      {"repeat(+2, 1px)", TrackList{fixed(px(1)), fixed(px(1))}},
      {"repeat(0, 1fr)", std::nullopt},
      {"repeat(x, 1px)", std::nullopt},
      {"repeat(2)", std::nullopt},
      {"repeat(4097, 1px)", std::nullopt},
      {"repeat(auto-fill, 100px)", TrackList{fixed(px(100))}},
      {"repeat(2, repeat(auto-fill, 5px))", TrackList{fixed(px(5)), fixed(px(5))}},
      // Counted repeats after other tracks and inside one another.
      {"5px repeat(2, 1px repeat(2, 2px)) 3px",
       TrackList{fixed(px(5)), fixed(px(1)), fixed(px(2)), fixed(px(2)), fixed(px(1)), fixed(px(2)), fixed(px(2)),
                 fixed(px(3))}},
      {"5px repeat(2, [a])", std::nullopt},
      {"none", TrackList{}},
      {"", std::nullopt},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{"grid-auto-rows", c.value}});
    EXPECT_EQ(ok, c.tracks.has_value()) << c.value;
    // Testing both sides keeps a mismatch, already reported above, from dereferencing an empty
    // result.
    if (ok && c.tracks) {
      EXPECT_EQ(*r.grid->auto_rows, *c.tracks) << c.value;
    }
  }
  // 4096 is the highest repeat count accepted; the table above has 4097 refused.
  EXPECT_EQ(parse_grid_auto_track_list("repeat(4096, 1px)")->size(), 4096u);
  std::string nested = "1px";
  // Eight passes wrap `1px` in eight nested repeats, the deepest nesting accepted. The last check
  // adds a ninth level and must fail.
  for (int i = 0; i < 8; ++i) nested = "repeat(1, " + nested + ")";
  EXPECT_TRUE(parse_grid_auto_track_list(nested));
  EXPECT_FALSE(parse_grid_auto_track_list("repeat(1, " + nested + ")"));
}

TEST(Grid, TrackTokensAndAutoRepeatForms) {
  using Tokens = std::vector<std::string_view>;
  // Non-ASCII white space separates tokens; other non-ASCII bytes belong to them.
  EXPECT_EQ(split_track_tokens("10px\xC2\xA0[a b]\tminmax(0, 1fr)\xE3\x80\x80 repeat(2, 1px)"),
            (Tokens{"10px", "[a b]", "minmax(0, 1fr)", "repeat(2, 1px)"}));
  // Spaces inside brackets or parentheses do not split a token, and text touching a closing
  // bracket stays in the same token. A closing bracket without an opening one is a token by
  // itself.
  EXPECT_EQ(split_track_tokens(" [\xC3\xA9 f]x\xC3\xA9 (a b) ] c"), (Tokens{"[\xC3\xA9 f]x\xC3\xA9", "(a b)", "]", "c"}));
  EXPECT_EQ(split_track_tokens("a"), (Tokens{"a"}));
  EXPECT_EQ(split_track_tokens(""), Tokens{});
  struct C {
    const char* value;
    // True stands for auto-fit and false for auto-fill.
    std::optional<bool> fit;  // nothing: no auto repeat
  };
  // The repeat has to be the whole value, so `1px repeat(auto-fit, 1px)` gives nothing although it
  // contains one. The part after the comma must be real tracks, which rules out a second
  // `auto-fit`.
  for (const C& c : {C{"REPEAT(AUTO-FIT, 10px)", true}, C{"repeat(auto-fill,1px)", false},
                     C{" repeat( Auto-Fill , 1px 2px) ", false}, C{"repeat(2, 1px)", std::nullopt},
                     C{"repeat(auto-fix, 1px)", std::nullopt}, C{"1px repeat(auto-fit, 1px)", std::nullopt},
                     C{"repeat(auto-fit, auto-fit)", std::nullopt}}) {
    std::optional<AutoRepeat> r = parse_auto_repeat(c.value);
    EXPECT_EQ(r.has_value(), c.fit.has_value()) << c.value;
    if (r && c.fit) EXPECT_EQ(r->fit, *c.fit) << c.value;
  }
}

TEST(Grid, TemplateAxesLineNamesAndSubgrid) {
  {
    auto [ok, r] = run({{"grid-template-columns", "[a] 10px [b] repeat(2, [c] 20px [d]) [e]"}});
    ASSERT_TRUE(ok);
    const GridAxisTemplate& t = *r.grid->columns;
    EXPECT_EQ(t.track_count, 3u);
    EXPECT_EQ(t.tracks, (TrackList{fixed(px(10)), fixed(px(20)), fixed(px(20))}));
    // Three tracks have four lines. Groups that meet on one line are merged in source order: `[b]`
    // joins the first `[c]`, the `[d]` ending the first pass joins the `[c]` starting the second,
    // and the last `[d]` joins `[e]`.
    EXPECT_EQ(t.line_names, (LineNames{{"a"}, {"b", "c"}, {"d", "c"}, {"d", "e"}}));
    EXPECT_FALSE(t.auto_repeat);
  }
  // Names are lower-cased, and the line after the last track gets an entry even when it has no
  // names.
  EXPECT_EQ(run({{"grid-template-columns", "[A B] 1fr"}}).second.grid->columns->line_names, (LineNames{{"a", "b"}, {}}));
  {
    auto [ok, r] = run({{"grid-template-columns", "repeat(auto-fill, minmax(100px, 1fr))"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.grid->columns->track_count, 1u);
    EXPECT_EQ(r.grid->columns->auto_repeat->fit, false);
    // The auto repeat is recorded when it is the entire value; after a fixed track it is not,
    // though the declaration is still accepted.
    EXPECT_FALSE(run({{"grid-template-columns", "10px repeat(auto-fill, 5px)"}}).second.grid->columns->auto_repeat);
  }
  {
    auto [ok, r] = run({{"grid-template-rows", "none"}});
    // With no tracks there is still one line, so `none` gives a single empty entry. A bare
    // `subgrid` below gives no entries at all.
    EXPECT_EQ(r.grid->rows->line_names, (LineNames{{}}));
  }
  {
    auto [ok, r] = run({{"grid-template-rows", "subgrid [a  b] [C]"}});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(r.grid->rows->subgrid);
    EXPECT_EQ(r.grid->rows->line_names, (LineNames{{"a", "b"}, {"c"}}));
    EXPECT_TRUE(run({{"grid-template-rows", "subgrid"}}).second.grid->rows->line_names.empty());
  }
  {
    // A value containing `var()` cannot be split into tracks yet, so the declared text is held
    // unchanged, with its capitals and outer spaces, and the track count stays 0. This differs
    // from `flex-basis`, which lower-cases its pending text.
    const char* declared = "  Repeat(2, VAR(--T))  ";
    auto [ok, r] = run({{"grid-template-rows", declared}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.grid->rows->pending, declared);
    EXPECT_EQ(r.grid->rows->track_count, 0u);
    EXPECT_FALSE(r.grid->rows->subgrid);
  }
  SpecifiedValues r;
  for (const char* v : {"subgrid 1fr", "masonry", "repeat(4097, 1px)"}) expect_refused(r, "grid-template-rows", v);

  // grid_line_names on its own: repeats merge their first group into the
  // line before them; R in capitals is no repeat().
  EXPECT_EQ(grid_line_names("repeat(2, [a] 1fr [b])", 0), (LineNames{{"a"}, {"b", "a"}, {"b"}}));
  // Three lines come back: an unnamed one, the one named x and the closing one. So the zero repeat
  // still takes up one track here, although the track list parser refuses a zero count.
  EXPECT_EQ(grid_line_names("repeat(0, 1fr) repeat(auto-fill, [x] 1px)", 0), (LineNames{{}, {"x"}, {}}));
  // Two lines mean that one track was counted, the plain `1px`; the capitalised repeat adds none.
  EXPECT_EQ(grid_line_names("Repeat(2, 1px) 1px", 0), (LineNames{{}, {}}));
  EXPECT_FALSE(grid_line_names("repeat(2 1px)", 0));
}

TEST(Grid, TemplateAreas) {
  struct C {
    const char* value;
    std::optional<GridAreas> areas;
  };
  // Each string is one row, and all rows need the same number of cells. A name must cover one
  // solid rectangle: `"a a" "a b"` fails because a fills three cells in an L shape. A cell made
  // just of dots is one empty cell however many there are, while `a.b` is an ordinary name. Names
  // are lower-cased, and a comma between strings or a missing closing quote fails the value.
  const C cases[] = {
      {"\"a b\" \"c d\"", GridAreas{{"a", "b"}, {"c", "d"}}},
      {"\"a b\" \"b a\"", std::nullopt},
      {"\"a b a\"", std::nullopt},
      {"\"a a\" \"a b\"", std::nullopt},
      {"\"a\" \"b c\"", std::nullopt},
      {"\"a ... b\"", GridAreas{{"a", "", "b"}}},
      {"\"A\"", GridAreas{{"a"}}},
      {"'a' 'b'", GridAreas{{"a"}, {"b"}}},
      {"\"a\"\"b\"", GridAreas{{"a"}, {"b"}}},
      {"\"a b", std::nullopt},
      {"\"a\", \"b\"", std::nullopt},
      {"\"a.b c\"", GridAreas{{"a.b", "c"}}},
      {"None", GridAreas{}},
      {"", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_grid_template_areas(c.value), c.areas) << c.value;
  // Small and large grids (over 32 cells) give the same answers.
  for (int rows : {2, 6}) {
    std::string good;
    for (int r = 0; r < rows; ++r) good += "\"a a b b . c\" ";
    std::optional<GridAreas> areas = parse_grid_template_areas(good);
    ASSERT_TRUE(areas) << good;
    EXPECT_EQ(areas->size(), size_t(rows));
    // In the added row a is one cell wide instead of two and b is three instead of two, so neither
    // is a rectangle any more.
    EXPECT_FALSE(parse_grid_template_areas(good + "\"a b b b . c\"")) << good;
    // Here c turns up in the first two columns as well as in its own sixth column, so its cells
    // are not connected.
    EXPECT_FALSE(parse_grid_template_areas(good + "\"c c b b . c\"")) << good;
  }
}

TEST(Grid, TemplateAndGridShorthands) {
  {
    auto [ok, r] = run({{"grid-template", "100px 1fr / 50px 50px"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.grid->rows->tracks, (TrackList{fixed(px(100)), fr(1)}));
    EXPECT_EQ(r.grid->columns->track_count, 2u);
    // The form without strings still sets the areas, to an empty list, rather than leaving them
    // unset.
    EXPECT_TRUE(r.grid->areas->empty());
  }
  {
    auto [ok, r] = run({{"grid-template", "[x] \"a\" 10px [y] \"b\" [z] / 1fr"}});
    ASSERT_TRUE(ok);
    // A row takes the size written after its string. `"a"` is followed by 10px, while `"b"` is
    // followed by just a line name and so falls back to auto.
    EXPECT_EQ(r.grid->rows->tracks, (TrackList{fixed(px(10)), auto_track()}));
    // The names `[x]`, `[y]` and `[z]` are not kept in this form: two rows give three lines, each
    // without names.
    EXPECT_EQ(r.grid->rows->line_names, (LineNames{{}, {}, {}}));
    EXPECT_EQ(*r.grid->areas, (GridAreas{{"a"}, {"b"}}));
  }
  {
    auto [ok, r] = run({{"grid-template", "\"a b\" 40px \"c d\" 60px / 1fr 1fr"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.grid->rows->tracks, (TrackList{fixed(px(40)), fixed(px(60))}));
  }
  EXPECT_TRUE(run({{"grid-template", "\"a b\" / none"}}).first);
  // A word after the string that is not a track size does not fail the value; the row becomes
  // auto.
  EXPECT_EQ(run({{"grid-template", "\"a\" bogus / 1fr"}}).second.grid->rows->tracks, TrackList{auto_track()});
  EXPECT_EQ(run({{"grid-template", "\"a\" 1FR / 1fr"}}).second.grid->rows->tracks, TrackList{fr(1)});
  SpecifiedValues r;
  // Both sides of the slash are required. With strings, the column tracks must match the cells in
  // a row, so `"a b" / 1fr` fails with one track for two cells, while `none` passed above. A row
  // also cannot have two sizes.
  for (const char* v : {"none", "/ 1fr", "1fr /", "\"a b\"", "\"a b\" / 1fr", "\"a\" 1px 2px / 1fr"})
    expect_refused(r, "grid-template", v);

  {
    auto [ok, g] = run({{"grid", "auto-flow / 1fr 1fr"}});
    ASSERT_TRUE(ok);
    // The side holding `auto-flow` picks the direction: before the slash the flow is by row, after
    // it by column. The sizes beside the keyword become the automatic tracks, and the other side
    // becomes the explicit template.
    EXPECT_EQ(g.grid->auto_flow, GridAutoFlow::Row);
    EXPECT_EQ(g.grid->auto_rows, TrackList{auto_track()});
    EXPECT_EQ(g.grid->columns->track_count, 2u);
    EXPECT_EQ(g.grid->rows->track_count, 0u);
  }
  {
    auto [ok, g] = run({{"grid", "100px / auto-flow dense 50px 60px"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(g.grid->auto_flow, GridAutoFlow::ColumnDense);
    EXPECT_EQ(g.grid->auto_columns, (TrackList{fixed(px(50)), fixed(px(60))}));
    EXPECT_EQ(g.grid->rows->tracks, TrackList{fixed(px(100))});
    EXPECT_EQ(g.grid->auto_rows, TrackList{});
  }
  // `dense` may stand among the sizes and is taken out of them, leaving 1fr and 2fr.
  EXPECT_EQ(run({{"grid", "AUTO-FLOW 1fr dense 2fr / 30px"}}).second.grid->auto_rows, (TrackList{fr(1), fr(2)}));
  {
    auto [ok, g] = run({{"grid", "\"a b\" / 1fr 1fr"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(g.grid->auto_flow, GridAutoFlow::Row);
    EXPECT_EQ(*g.grid->areas, (GridAreas{{"a", "b"}}));
  }
  for (const char* v : {"auto-flow / auto-flow", "auto-flow x / 1fr", "none", "\"a b\""}) expect_refused(r, "grid", v);

  // The words come in either order, and `dense` alone implies row. An empty value is accepted here
  // and means row, whereas naming an axis or `dense` twice is refused.
  for (auto [v, f] : {std::pair{"row", GridAutoFlow::Row}, {"column dense", GridAutoFlow::ColumnDense},
                      {"dense column", GridAutoFlow::ColumnDense}, {"dense", GridAutoFlow::RowDense},
                      {"", GridAutoFlow::Row}}) {
    ASSERT_TRUE(set(r, "grid-auto-flow", v)) << v;
    EXPECT_EQ(r.grid->auto_flow, f);
  }
  for (const char* v : {"row column", "row row", "dense dense", "inherit"}) expect_refused(r, "grid-auto-flow", v);
}

TEST(Grid, PlacementLinesAreNeverRefused) {
  auto line = [](GridLineKind k, int32_t n = 0, uint64_t span = 0, std::string name = {}) {
    return GridLine{k, n, span, std::move(name)};
  };
  using K = GridLineKind;
  struct C {
    const char* value;
    GridLine line;
  };
  // The parser returns a line for any text. Zero is no valid line number or span, so `0` and `span
  // 0` become Auto, and `0 name` is kept whole as a name. After `span`, a later count replaces an
  // earlier one (`span 2 3` gives 3), and `-2` is no count and so becomes the name with a span of
  // 1. 2147483648 does not fit in 32 bits and ends up as a name.
  const C cases[] = {
      {"3", line(K::Line, 3)},          {"+3", line(K::Line, 3)},        {"0", line(K::Auto)},
      {"", line(K::Auto)},              {"AUTO", line(K::Auto)},          {"span 2", line(K::Span, 0, 2)},
      {"span", line(K::Span, 0, 1)},    {"span 2 3", line(K::Span, 0, 3)}, {"span 0", line(K::Auto)},
      {"span name", line(K::SpanName, 0, 1, "name")}, {"span name 2", line(K::SpanName, 0, 2, "name")},
      {"span -2", line(K::SpanName, 0, 1, "-2")},     {"span a b", line(K::Auto)},
      {"Span FOO 2", line(K::SpanName, 0, 2, "foo")}, {"name 2", line(K::NamedLine, 2, 0, "name")},
      {"-2 name", line(K::NamedLine, -2, 0, "name")}, {"2 -3", line(K::NamedLine, 2, 0, "-3")},
      {"X 3", line(K::NamedLine, 3, 0, "x")},         {"0 name", line(K::Name, 0, 0, "0 name")},
      {"a b", line(K::Name, 0, 0, "a b")},            {"1 2 3", line(K::Name, 0, 0, "1 2 3")},
      {"inherit", line(K::Name, 0, 0, "inherit")},    {"2147483648", line(K::Name, 0, 0, "2147483648")},
      {"-2147483648", line(K::Line, INT32_MIN)},
  };
  for (const C& c : cases) EXPECT_EQ(parse_grid_line(c.value), c.line) << c.value;

  SpecifiedValues r;
  ASSERT_TRUE(set(r, "grid-row-start", "-1"));
  // The separate start number is unsigned and stays 0 for a negative line; the positive lines set
  // further down show up in it as 1 and 2.
  EXPECT_EQ(r.grid->row_start_number, 0u);
  ASSERT_TRUE(set(r, "grid-row", "span 2 / 5"));
  EXPECT_EQ(r.grid->row_start, line(K::Span, 0, 2));
  EXPECT_EQ(r.grid->row_end, line(K::Line, 5));
  ASSERT_TRUE(set(r, "grid-column", "1 / 2 / 3"));
  // The value is split at its first slash, so the rest, `2 / 3`, is one end line that parses as a
  // name.
  EXPECT_EQ(r.grid->column_end, line(K::Name, 0, 0, "2 / 3"));
  ASSERT_TRUE(set(r, "grid-area", "1 / 2"));
  EXPECT_EQ(r.grid->row_start_number, 1u);
  EXPECT_EQ(r.grid->column_start_number, 2u);
  EXPECT_EQ(r.grid->row_end, line(K::Auto));
  ASSERT_TRUE(set(r, "grid-area", "1/2/3/4/5"));
  // The four parts are row start, column start, row end and column end. The fifth is ignored.
  EXPECT_EQ(r.grid->column_end, line(K::Line, 4));
  // A name leaves the lines as they are; auto clears the name.
  const GridSlots before = *r.grid;
  ASSERT_TRUE(set(r, "grid-area", "  MyArea "));
  // The area name is trimmed but keeps its capitals, unlike the names in grid lines, which are
  // lower-cased.
  EXPECT_EQ(r.grid->area_name, "MyArea");
  EXPECT_EQ(r.grid->row_start, before.row_start);
  EXPECT_EQ(r.grid->column_end, before.column_end);
  ASSERT_TRUE(set(r, "grid-area", "auto"));
  EXPECT_FALSE(r.grid->area_name);
  ASSERT_TRUE(set(r, "grid-area", "///"));
  EXPECT_EQ(r.grid->row_start, line(K::Auto));
}

TEST(Alignment, SingleWordsWholeFormsAndShorthands) {
  struct C {
    const char* name;
    const char* value;
    int code;  // -1: refused
  };
  // Two-word forms match as whole text with exactly one space. `safe center` with one space is
  // SafeCenter, but with two spaces the words are read separately and give plain Center; likewise
  // `last  baseline` falls back to FirstBaseline. When read separately, unknown words are passed
  // over as long as one usable word is found, so `x center` works and `safe` alone fails.
  const C cases[] = {
      {"justify-content", "safe center", int(JustifyContent::SafeCenter)},
      {"justify-content", "unsafe center", int(JustifyContent::Center)},
      {"justify-content", "safe  center", int(JustifyContent::Center)},
      {"justify-content", "safe end", int(JustifyContent::FlexEnd)},
      {"justify-content", "stretch", int(JustifyContent::FlexStart)},
      {"justify-content", "CENTER", int(JustifyContent::Center)},
      {"justify-content", "left", -1},
      {"justify-content", "auto", -1},
      {"align-content", "normal", int(AlignContent::Stretch)},
      {"align-content", "safe center", int(AlignContent::Center)},
      {"align-content", "baseline", -1},
      {"align-items", "FIRST BASELINE", int(AlignItems::FirstBaseline)},
      {"align-items", "last baseline", int(AlignItems::LastBaseline)},
      {"align-items", "last  baseline", int(AlignItems::FirstBaseline)},
      {"align-items", "self-start", -1},
      {"justify-items", "x center", int(AlignItems::Center)},
      {"justify-items", "safe", -1},
      {"justify-items", "center unsafe safe", int(AlignItems::Center)},
      {"align-self", "normal", int(AlignSelf::Auto)},
      {"justify-self", "self-end", int(AlignSelf::FlexEnd)},
      {"align-self", "space-between", -1},
      {"align-self", "inherit", -1},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{c.name, c.value}});
    EXPECT_EQ(ok, c.code >= 0) << c.name << ": " << c.value;
    if (!ok || c.code < 0) continue;
    const AlignmentSlots& a = *r.alignment;
    const std::string_view n = c.name;
    // The slots have different enum types, so the values are compared as integers. The final
    // branch takes any name not listed before it, so a new property in the table needs its own
    // branch.
    const int got = n == "justify-content" ? int(*a.justify_content)
                    : n == "align-content" ? int(*a.align_content)
                    : n == "align-items"   ? int(*a.align_items)
                    : n == "justify-items" ? int(*a.justify_items)
                    : n == "align-self"    ? int(*a.align_self)
                                           : int(*a.justify_self);
    EXPECT_EQ(got, c.code) << c.name << ": " << c.value;
  }
  SpecifiedValues r;
  // The first word goes to the align property and the second to the justify property. A single
  // word sets both.
  ASSERT_TRUE(set(r, "place-content", "start end"));
  EXPECT_EQ(r.alignment->align_content, AlignContent::FlexStart);
  EXPECT_EQ(r.alignment->justify_content, JustifyContent::FlexEnd);
  ASSERT_TRUE(set(r, "place-content", "stretch"));
  // `stretch` becomes FlexStart here, just as it does for `justify-content` alone in the table
  // above.
  EXPECT_EQ(r.alignment->justify_content, JustifyContent::FlexStart);
  ASSERT_TRUE(set(r, "place-items", "END"));
  EXPECT_EQ(r.alignment->justify_items, AlignItems::FlexEnd);
  ASSERT_TRUE(set(r, "place-self", "auto center"));
  EXPECT_EQ(r.alignment->justify_self, AlignSelf::Center);
  // Each part of these shorthands is a single word, so the two-word forms that the longhands
  // accept are refused.
  for (auto [n, v] : {std::pair{"place-content", "safe center"}, {"place-content", "baseline"},
                      {"place-content", "a b c"}, {"place-items", "space-between"}, {"place-self", "first baseline"}})
    expect_refused(r, n, v);
}

TEST(Columns, CountsWidthsAndContainers) {
  SpecifiedValues r;
  for (const char* v : {"AUTO", "initial", "revert"}) {
    ASSERT_TRUE(set(r, "column-count", v));
    // An automatic count is stored as 1 with the flag set, which keeps it distinct from a declared
    // count of 1.
    EXPECT_EQ(r.columns->count, (ColumnCount{1, true}));
  }
  ASSERT_TRUE(set(r, "column-count", " 256 "));
  EXPECT_EQ(r.columns->count, (ColumnCount{256, false}));
  // Counts run from 1 to 256 and must be plain integers, so `1e2` is refused here although `flex`
  // reads it as 100.
  for (const char* v : {"0", "257", "-1", "3.5", "1e2", "inherit", "auto auto"}) expect_refused(r, "column-count", v);
  ASSERT_TRUE(set(r, "column-fill", "BALANCE"));
  expect_refused(r, "column-fill", "inherit");
  ASSERT_TRUE(set(r, "column-span", "inherit"));
  EXPECT_EQ(r.columns->span, ColumnSpan::Inherit);
  expect_refused(r, "column-span", "1");

  ASSERT_TRUE(set(r, "column-width", "12"));
  // A number without a unit is read as pixels: 12 × 0.75 = 9pt.
  EXPECT_EQ(r.columns->width, pt(9));
  EXPECT_TRUE(set(r, "column-width", "2em"));
  for (const char* v : {"0", "0px", "-5px", "0em", "50%", "var(--w)"}) expect_refused(r, "column-width", v);

  // The count and the width come in either order, and a missing one is reset to auto. The last row
  // shows this, because the row before it left a width of 10em.
  for (auto [v, count, width] :
       {std::tuple{"3", ColumnCount{3, false}, kw(LengthKind::Auto)}, {"200px 3", ColumnCount{3, false}, pt(150)},
        {"3 200px", ColumnCount{3, false}, pt(150)}, {"10em auto", ColumnCount{1, true}, LengthValue::em(10)},
        {"auto", ColumnCount{1, true}, kw(LengthKind::Auto)}}) {
    ASSERT_TRUE(set(r, "columns", v)) << v;
    EXPECT_EQ(r.columns->count, count) << v;
    EXPECT_EQ(r.columns->width, width) << v;
  }
  for (const char* v : {"auto auto", "3 4", "12em 12em", "0", "257", "-2", "50%", "3 0px", "inherit"})
    expect_refused(r, "columns", v);

  ASSERT_TRUE(set(r, "container-type", "SIZE"));
  ASSERT_TRUE(set(r, "container-type", "revert-layer"));
  EXPECT_EQ(r.columns->container_type, ContainerType::Initial);
  expect_refused(r, "container-type", "size inline-size");
  ASSERT_TRUE(set(r, "container-name", "a, b"));
  // Names are split at white space alone, so the comma stays part of the first name.
  EXPECT_EQ(r.columns->container_names->names, (std::vector<std::string>{"a,", "b"}));
  expect_refused(r, "container-name", "");

  struct K {
    const char* value;
    std::optional<ContainerNames> names;  // nothing: names left as they were
    ContainerType type;
  };
  const ContainerNames kept{ContainerNamesKind::Names, {"kept"}};
  // The part before the slash sets the names and the part after it the type. With no names, the
  // old ones stay. A type that is unknown, missing or followed by a second slash falls back to
  // Normal, while `inherit` as the whole value applies to both.
  const K shorthand[] = {
      {"a / size", ContainerNames{ContainerNamesKind::Names, {"a"}}, ContainerType::Size},
      {"a/inline-size", ContainerNames{ContainerNamesKind::Names, {"a"}}, ContainerType::InlineSize},
      {"a / x", ContainerNames{ContainerNamesKind::Names, {"a"}}, ContainerType::Normal},
      {"a / size / y", ContainerNames{ContainerNamesKind::Names, {"a"}}, ContainerType::Normal},
      {"/ size", std::nullopt, ContainerType::Size},
      {"none / size", ContainerNames{ContainerNamesKind::Initial, {}}, ContainerType::Size},
      {"INHERIT", ContainerNames{ContainerNamesKind::Inherit, {}}, ContainerType::Inherit},
      {"", std::nullopt, ContainerType::Normal},
  };
  for (const K& k : shorthand) {
    SpecifiedValues c;
    // Known names are put in first, so a row without expected names can show that they were left
    // alone.
    c.columns.edit().container_names = kept;
    ASSERT_TRUE(set(c, "container", k.value)) << k.value;
    EXPECT_EQ(c.columns->container_names, k.names.value_or(kept)) << k.value;
    EXPECT_EQ(c.columns->container_type, k.type) << k.value;
  }
}

TEST(Fragmentation, BreaksLineCountsAndFootnotes) {
  SpecifiedValues r;
  ASSERT_TRUE(set(r, "page-break-after", "always"));
  // The older property shares its slot with `break-after`, and its `always` is stored as Page.
  EXPECT_EQ(r.fragmentation->break_after, BreakValue::Page);
  ASSERT_TRUE(set(r, "BREAK-AFTER", "Column"));
  EXPECT_EQ(r.fragmentation->break_after, BreakValue::Column);
  ASSERT_TRUE(set(r, "page-break-before", "left"));
  ASSERT_TRUE(set(r, "break-before", "recto"));
  EXPECT_EQ(r.fragmentation->break_before, BreakValue::Recto);
  ASSERT_TRUE(set(r, "break-inside", "avoid-page"));
  // The older properties have their own, smaller sets of words: `avoid-page` is refused for
  // `page-break-inside` though `break-inside` has just accepted it.
  for (auto [n, v] : {std::pair{"page-break-inside", "avoid-page"}, {"page-break-after", "page"},
                      {"break-before", "inherit"}, {"break-after", "revert-layer"}})
    expect_refused(r, n, v);
  EXPECT_EQ(r.fragmentation->break_before, BreakValue::Recto);

  ASSERT_TRUE(set(r, "orphans", "+3"));
  EXPECT_EQ(r.fragmentation->orphans, (LineCount{LineCountKind::Value, 3}));
  ASSERT_TRUE(set(r, "widows", "18446744073709551615"));
  // The count is 64 bits wide and unsigned. This is its largest value; the twenty nines below
  // overflow it and must be refused.
  EXPECT_EQ(r.fragmentation->widows->count, UINT64_MAX);
  ASSERT_TRUE(set(r, "widows", "revert-layer"));
  EXPECT_EQ(r.fragmentation->widows->kind, LineCountKind::Inherit);
  for (const char* v : {"0", "-1", "2.0", "99999999999999999999", "", "1 2"}) expect_refused(r, "orphans", v);

  ASSERT_TRUE(set(r, "footnote-display", "revert-layer"));
  // For this property `revert-layer` is recorded as a flag next to the values, whereas `widows`
  // above stores it as Inherit. A later ordinary value has to clear the flag, which is checked
  // below.
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::FootnoteDisplay));
  ASSERT_TRUE(set(r, "footnote-display", "compact"));
  EXPECT_EQ(r.fragmentation->footnote_display, FootnoteDisplay::Compact);
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::FootnoteDisplay));
  ASSERT_TRUE(set(r, "footnote-policy", "unset"));
  EXPECT_EQ(r.fragmentation->footnote_policy, FootnotePolicy::Initial);
  expect_refused(r, "footnote-policy", "var(--p)");
}

TEST(GeneratedContent, CountersAndNamedStrings) {
  // Returns a reference into the given values, so they must outlive its use. Any name other than
  // the first two reads the `counter-set` slot.
  auto entries = [](SpecifiedValues& r, const char* name) -> const std::vector<CounterEntry>& {
    std::string_view n = name;
    return n == "counter-reset" ? *r.content->counter_reset
           : n == "counter-increment" ? *r.content->counter_increment
                                      : *r.content->counter_set;
  };
  struct C {
    const char* name;
    const char* value;
    std::vector<CounterEntry> list;
  };
  // A missing number means 0 for reset and set, and 1 for increment. With a repeated name, reset
  // keeps the last entry in its later place, so `a 1 b 2 a 3` gives b then a, while increment
  // keeps all three. The two flags mark a reversed counter and one given without a number. `5.0`
  // counts as an integer, and `5px` splits into the value 5 and a new counter named px.
  const C cases[] = {
      {"counter-reset", "a b 5", {{"a", 0}, {"b", 5}}},
      {"counter-increment", "a", {{"a", 1}}},
      {"counter-set", "a, b 2", {{"a", 0}, {"b", 2}}},
      {"counter-reset", "a 1 b 2 a 3", {{"b", 2}, {"a", 3}}},
      {"counter-increment", "a 1 b 2 a 3", {{"a", 1}, {"b", 2}, {"a", 3}}},
      {"counter-reset", "reversed(list)", {{"list", 0, true, true}}},
      {"counter-reset", "reversed(list) 10", {{"list", 10, true, false}}},
      {"counter-increment", "reversed(x)", {{"x", 1, true, true}}},
      {"counter-reset", "x 5.0", {{"x", 5}}},
      {"counter-reset", "x -2147483648", {{"x", INT32_MIN}}},
      {"counter-reset", "NONE", {}},
      {"counter-reset", "Chapter", {{"Chapter", 0}}},
      {"counter-set", "x 5px", {{"x", 5}, {"px", 0}}},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{c.name, c.value}});
    ASSERT_TRUE(ok) << c.name << ": " << c.value;
    EXPECT_EQ(entries(r, c.name), c.list) << c.name << ": " << c.value;
  }
  SpecifiedValues r;
  // A fraction or a number beyond 32 bits fails the whole declaration, as does `none` combined
  // with anything else.
  for (const char* v : {"x 1.5", "x 2147483648", "none 1", "inherit", "'x'", "reversed(a b)", "x 'y'"})
    expect_refused(r, "counter-reset", v);

  ASSERT_TRUE(set(r, "string-set", "title content(), chapter attr(data-x)"));
  EXPECT_EQ(r.content->string_set->entries,
            (std::vector<StringSetEntry>{{"title", StringSetSource::ContentText, ""},
                                         {"chapter", StringSetSource::Attribute, "data-x"}}));
  ASSERT_TRUE(set(r, "string-set", "t 'Lit' , u content(TEXT)"));
  EXPECT_EQ(r.content->string_set->entries[0].text, "Lit");
  ASSERT_TRUE(set(r, "string-set", "inherit"));
  EXPECT_EQ(r.content->string_set->kind, StringSetKind::Inherit);
  for (const char* v : {"title", "title content(before)", "none 'x'", "t attr()", "t / 'x'"})
    expect_refused(r, "string-set", v);

  ASSERT_TRUE(set(r, "content", "counter(x, upper-roman)"));
  ASSERT_TRUE(set(r, "quotes", "none"));
  expect_refused(r, "content", "'x' none");
}

TEST(ListStyles, TypeImagePositionAndShorthand) {
  SpecifiedValues r;
  // Some words are aliases: `khmer` is stored as Cambodian and `upper-latin` as UpperAlpha. `auto`
  // is no built-in type here, so it is taken as the name of a custom counter style.
  for (auto [v, kind] : {std::pair{"Lower-Roman", ListStyleType::LowerRoman}, {"khmer", ListStyleType::Cambodian},
                         {"upper-latin", ListStyleType::UpperAlpha}, {"auto", ListStyleType::CustomCounterStyleName},
                         {"'- x'", ListStyleType::CustomString},
                         {"symbols(cyclic '*' '+')", ListStyleType::AnonymousSymbols}}) {
    ASSERT_TRUE(set(r, "list-style-type", v)) << v;
    EXPECT_EQ(r.content->list_style_type->kind, kind) << v;
  }
  // This reads what the last pass of the loop stored, so the `symbols()` row has to stay last.
  EXPECT_EQ(r.content->list_style_type->symbols->symbols, (std::vector<std::string>{"*", "+"}));
  ASSERT_TRUE(set(r, "list-style-type", "inherit"));
  // Inheriting the type is stored as an empty slot, while the image and the position have an
  // Inherit value of their own.
  EXPECT_FALSE(r.content->list_style_type);
  for (const char* v : {"disc square", "symbols(numeric '0')", "symbols(foo 'a')", "var(--t)"})
    expect_refused(r, "list-style-type", v);

  ASSERT_TRUE(set(r, "list-style-image", "url(a.png)"));
  EXPECT_EQ(*r.content->list_style_image, (ListStyleImageValue{ListStyleImageKind::Url, "a.png", std::nullopt}));
  for (const char* v : {"url(a.png) url(b.png)", "image-set(a.png 1x)", "url(a b.png)"})
    expect_refused(r, "list-style-image", v);
  ASSERT_TRUE(set(r, "list-style-image", "linear-gradient(red, blue)"));
  EXPECT_EQ(r.content->list_style_image->kind, ListStyleImageKind::Image);
  EXPECT_TRUE(r.content->list_style_image->image);
  ASSERT_TRUE(set(r, "list-style", "square linear-gradient(var(--a), blue)"));
  // A gradient containing `var()` is kept as text, whereas the plain gradient above was parsed
  // into an image.
  EXPECT_EQ(r.content->list_style_image->kind, ListStyleImageKind::GradientText);

  ASSERT_TRUE(set(r, "list-style-position", "INSIDE"));
  EXPECT_EQ(r.content->list_style_position, ListStylePosition::Inside);
  ASSERT_TRUE(set(r, "list-style-position", "unset"));
  EXPECT_EQ(r.content->list_style_position, ListStylePosition::Inherit);
  expect_refused(r, "list-style-position", "");

  struct S {
    const char* value;
    ListStyleType type;
    ListStyleImageKind image;
    ListStylePosition position;
  };
  // Parts left out are reset to disc, no image and outside. `none` fills whichever of type and
  // image is still open: after `disc` it means the image, after a URL it means the type, and alone
  // it sets both.
  const S shorthand[] = {
      {"square inside", ListStyleType::Square, ListStyleImageKind::None, ListStylePosition::Inside},
      {"none", ListStyleType::None, ListStyleImageKind::None, ListStylePosition::Outside},
      {"disc none", ListStyleType::Disc, ListStyleImageKind::None, ListStylePosition::Outside},
      {"url(a.png)", ListStyleType::Disc, ListStyleImageKind::Url, ListStylePosition::Outside},
      {"url(a.png) none", ListStyleType::None, ListStyleImageKind::Url, ListStylePosition::Outside},
      {"initial", ListStyleType::Disc, ListStyleImageKind::None, ListStylePosition::Initial},
  };
  for (const S& s : shorthand) {
    auto [ok, l] = run({{"list-style", s.value}});
    ASSERT_TRUE(ok) << s.value;
    EXPECT_EQ(l.content->list_style_type->kind, s.type) << s.value;
    EXPECT_EQ(l.content->list_style_image->kind, s.image) << s.value;
    EXPECT_EQ(l.content->list_style_position, s.position) << s.value;
  }
  // Order matters for `none`: `disc none` is accepted above, but `none disc` must be refused.
  for (const char* v : {"none disc", "none url(a.png)", "inside outside", "3", "url(a.png) url(b.png)", "disc square"})
    expect_refused(r, "list-style", v);

  // The first declaration sets the revert flag for the type, and the shorthand after it must clear
  // that flag again.
  auto [ok, l] = run({{"list-style-type", "revert-layer"}, {"list-style", "inherit"}});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(l.revert_layer.test(RevertFlag::ListStyleType));
  EXPECT_FALSE(l.content->list_style_type);
  EXPECT_EQ(l.content->list_style_image->kind, ListStyleImageKind::Inherit);
  ASSERT_TRUE(set(l, "list-style", "revert-layer"));
  for (RevertFlag f : {RevertFlag::ListStyleType, RevertFlag::ListStyleImage, RevertFlag::ListStylePosition})
    EXPECT_TRUE(l.revert_layer.test(f));
}

TEST(TextDecorationLine, LineWordsAndKeywords) {
  struct C {
    const char* value;
    std::optional<TextDecorationLine> line;
  };
  // The three fields are underline, overline and line-through. `none` clears them all wherever it
  // stands. An unknown word is skipped beside a known one but fails on its own. `unset` and
  // `inherit` are stored as special values in the first field.
  const C cases[] = {
      {"underline overline", TextDecorationLine{1, 1, 0}},
      {"underline line-through overline", TextDecorationLine{1, 1, 1}},
      {"underline underline", TextDecorationLine{1, 0, 0}},
      {"none", TextDecorationLine{0, 0, 0}},
      {"none underline", TextDecorationLine{0, 0, 0}},
      {"underline none", TextDecorationLine{0, 0, 0}},
      {"underline blink", TextDecorationLine{1, 0, 0}},
      {"UNDERLINE", TextDecorationLine{1, 0, 0}},
      {"unset", TextDecorationLine{kTextDecorationInitial, 0, 0}},
      {"inherit", TextDecorationLine{kTextDecorationInherit, 0, 0}},
      {"blink", std::nullopt},
      {"", std::nullopt},
  };
  for (const C& c : cases) {
    auto [ok, r] = run({{"text-decoration-line", c.value}});
    EXPECT_EQ(ok, c.line.has_value()) << c.value;
    if (ok && c.line) {
      EXPECT_EQ(r.decoration->line, *c.line) << c.value;
    }
  }
  auto [ok, r] = run({{"text-decoration-line", "underline"}, {"text-decoration-line", "revert-layer"}});
  // `revert-layer` has to remove the underline set just before it, as well as raise its flag.
  EXPECT_TRUE(ok && r.decoration->line.absent() && r.revert_layer.test(RevertFlag::TextDecorationLine));
}
