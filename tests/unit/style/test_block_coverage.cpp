// Leaving out blocks that later blocks overwrite: what each block records,
// and styles equal to the ones that applying every matched block gives.
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "css/properties/declaration_block.h"
#include "css/syntax/declarations.h"
#include "style/cascade/block_coverage.h"
#include "style/computed/custom_properties.h"
#include "style/computed/computed_style_json.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

BlockCoverage coverage_of(std::string_view declarations) {
  auto parsed = css::parse_declaration_list(declarations);
  EXPECT_TRUE(parsed.ok()) << declarations;
  const css::CompiledDeclarationBlock block =
      css::compile_declaration_block(*parsed, Pt::from_points(612), Pt::from_points(792));
  return block_coverage(block.normal);
}

constexpr uint64_t bits(unsigned first, unsigned count) { return ((uint64_t(1) << count) - 1) << first; }

// An applied block leaves out the steps that write only slots later blocks
// overwrite; pending border widths keep the border step (they spend budget).
TEST(BlockCoverage, StepsOfAnAppliedBlockLeftOut) {
  const uint64_t colour = cover_bit(kCoverColor) | cover_bit(kCoverColorPending), margins = bits(kCoverMargin, 4);
  const BlockCoverage plain = coverage_of("--x: 1px; color: red; margin: 1px; border: 1px solid");
  EXPECT_EQ(overwritten_steps(plain, colour | margins) & (step_bit(kStepColor) | step_bit(kStepBox) |
                                                          step_bit(kStepBorders)),
            step_bit(kStepColor) | step_bit(kStepBox));
  EXPECT_EQ(overwritten_steps(plain, 0) & (step_bit(kStepColor) | step_bit(kStepBox)), 0u);
  const BlockCoverage pending = coverage_of("border-width: var(--w); border-style: solid");
  EXPECT_EQ(overwritten_steps(pending, ~uint64_t(0)) & step_bit(kStepBorders), 0u);
  EXPECT_EQ(overwritten_steps(coverage_of("letter-spacing: 1em; color: red"), ~uint64_t(0)), 0u);
}

TEST(BlockCoverage, RecordsWhatABlockWritesAndReads) {
  constexpr uint64_t kColor = cover_bit(kCoverColor) | cover_bit(kCoverColorPending);
  constexpr uint64_t kColorText = cover_bit(kCoverColorPending);
  constexpr uint64_t kMargins = bits(kCoverMargin, 4);
  constexpr uint64_t kBorder = bits(kCoverBorderWidth, 12) | cover_bit(kCoverBorderAllColor) |
                               cover_bit(kCoverBorderImage);
  struct Case {
    std::string_view block;
    bool skippable, barrier;
    uint64_t writes, overwrites, reads;
  } cases[] = {
      {"color: red; margin: 1px 2px", true, false, kColor | kMargins, kColor | kMargins, 0},
      {"border: 1px solid red", true, false, kBorder, kBorder, 0},
      {"border-top: 1px solid currentcolor", true, false, cover_bit(kCoverBorderWidth) |
           cover_bit(kCoverBorderStyle) | cover_bit(kCoverBorderColor), cover_bit(kCoverBorderWidth) |
           cover_bit(kCoverBorderStyle) | cover_bit(kCoverBorderColor), 0},
      // A pending colour only waits for the end of the cascade: it
      // replaces the pending text alone.
      {"color: var(--ink)", true, false, kColorText, kColorText, 0},
      // Custom properties read only the custom properties and are always
      // applied; pending sides read them too, and are left out only when
      // their kept results charge the budget.
      {"--x: 1px; color: red", false, false, kColor, kColor, 0},
      {"margin-left: var(--gap)", true, false, cover_bit(kCoverMargin + 3), 0, 0},
      // Families that may read the font, the colour or the background as they stand.
      {"letter-spacing: 1em", false, false, 0, 0, kCoverageReadBits},
      {"background: currentcolor", false, false, 0, 0, kCoverageReadBits},
      {"background-position-x: 3px", false, false, 0, 0, kCoverageReadBits},
      {"margin-inline-start: 1px", false, false, 0, 0, kCoverageReadBits},
      {"color: red; margin: var(--m) 0", true, false, kColor | kMargins,
       kColor | cover_bit(kCoverMargin + 1) | cover_bit(kCoverMargin + 3), 0},
      // A block that reads still overwrites what its classified families set.
      {"color: red; letter-spacing: 1em", false, false, 0, kColor, kCoverageReadBits},
      // var() in a shorthand: the slots its property may write, left out
      // when they are overwritten.
      {"border: var(--b)", true, false, kBorder, 0, 0},
      // Pending texts read at the end of the cascade: under the shorthand's
      // reset, and the font's size and line height, which take the parent's
      // meanwhile, overwrite; alone, the others are only written.
      {"background: var(--bg) no-repeat", true, false, cover_bit(kCoverBackground), cover_bit(kCoverBackground), 0},
      {"background-color: var(--c)", true, false, cover_bit(kCoverBackground), 0, 0},
      {"font: var(--f)", true, false,
       cover_bit(kCoverFontSize) | cover_bit(kCoverLineHeight) | bits(kCoverFontFamilyPending, 3) |
           cover_bit(kCoverFontWeightOrigin),
       cover_bit(kCoverFontSize) | cover_bit(kCoverLineHeight) | bits(kCoverFontFamilyPending, 3) |
           cover_bit(kCoverFontWeightOrigin),
       0},
      {"transform: var(--t)", false, false, 0, 0, kCoverageReadBits},
      {"all: initial", false, true, 0, 0, ~uint64_t(0)},
      {"color: revert-layer", false, true, 0, 0, ~uint64_t(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const BlockCoverage got = coverage_of(c.block);
    EXPECT_EQ(got.skippable, c.skippable);
    EXPECT_EQ(got.barrier, c.barrier);
    if (c.writes) EXPECT_EQ(got.writes, c.writes);
    if (!c.barrier) EXPECT_EQ(got.overwrites, c.overwrites);
    EXPECT_EQ(got.reads, c.reads);
  }
}

// Under kept results, the block's plain coverage given or not, the same
// coverage and the same charges: the plain one only spares telling the
// families again.
TEST(BlockCoverage, KeptCoverageSameWithThePlainOne) {
  for (std::string_view text :
       {"color: red; margin: var(--m) 0", "margin: var(--m); letter-spacing: 1em", "border: var(--b)",
        "border: var(--b); transform: rotate(1deg)", "--x: 1px; padding: var(--x); color: red",
        "font: var(--f); margin-left: 2px", "letter-spacing: var(--s)", "transform: var(--t); color: blue",
        "margin-top: var(--m)", "display: var(--d); width: 1px", "all: initial; margin: var(--m)"}) {
    SCOPED_TRACE(text);
    auto parsed = css::parse_declaration_list(text);
    ASSERT_TRUE(parsed.ok());
    const css::CompiledDeclarationBlock compiled =
        css::compile_declaration_block(*parsed, Pt::from_points(612), Pt::from_points(792));
    const css::SpecifiedValues& block = compiled.normal;
    const BlockCoverage plain = block_coverage(block);
    KeptVarResults alone, given;
    alone.stamp = given.stamp = 1;
    const BlockCoverage a = block_coverage(block, &alone);
    const BlockCoverage b = block_coverage(block, &given, &plain);
    auto fields = [](const BlockCoverage& c) {
      return std::tuple(c.skippable, c.var_sides, c.barrier, c.sets_font_weight, c.sets_display, c.custom,
                        c.var_parts, c.writes, c.overwrites, c.reads, c.droppable_steps, c.steps);
    };
    EXPECT_EQ(fields(a), fields(b));
    EXPECT_EQ(std::tuple(alone.complete, alone.var_display, alone.cost, alone.max_taken),
              std::tuple(given.complete, given.var_display, given.cost, given.max_taken));
  }
}

// Each sheet's style of div.a.b.c.d equals the one computed with every
// matched block applied (a context without the records).
TEST(BlockCoverage, StylesEqualApplyingEveryBlock) {
  struct Case {
    const char* name;
    const char* sheet;
    std::optional<std::string_view> attribute = std::nullopt;
  } cases[] = {
      {"plain overwrites", ".a { color: red; margin: 1px; border: 2px solid blue } .b { color: blue; margin: 2px }"
                           " .c { border: 3px dotted green; font: bold 14px/2 serif } .d { font: 10px sans-serif }"},
      {"em spacing reads the size then", ".a { font-size: 30px } .b { letter-spacing: 1em } .c { font-size: 10px }"},
      {"currentColor background", ".a { color: red } .b { background-color: currentcolor } .c { color: blue }"},
      {"currentColor followers", ".a { color: red; border: 1px solid currentcolor } .b { text-decoration: underline }"
                                 " .c { color: blue } .d { border-top-color: green }"},
      {"border colour, all sides then each", ".a { border-color: red } .b { border-color: blue }"
                                             " .c { border-top-color: green; border-right-color: green;"
                                             " border-bottom-color: green; border-left-color: green }"},
      {"logical side between", ".a { margin-left: 5px; margin-right: 6px } .b { direction: rtl }"
                               " .c { margin-inline-start: 7px } .d { margin: 1px 2px 3px }"},
      {"custom properties between", ".a { --x: 5px; margin-left: 1px } .b { margin-left: var(--x) }"
                                    " .c { --x: 9px } .d { margin-left: 2px; color: var(--ink, red) }"},
      {"var() shorthands", ".a { --bg: currentcolor; --b: 2px solid; color: red; border: 1px dotted blue }"
                           " .b { background: var(--bg); border: var(--b) } .c { color: blue; border-style: dashed }"
                           " .d { letter-spacing: var(--sp, 1em); font-size: 30px }"},
      {"steps of applied blocks left out", ".a { --x: 1px; color: red; margin: 1px; border: 1px solid currentcolor }"
                                           " .b { color: blue; margin: 2px var(--x) } .c { border-width: 3px }"
                                           " .d { --w: 2px; border-width: var(--w) 1px; font: 12px serif }"},
      {"pending colour overwritten", ".a { color: var(--ink, red) } .b { color: blue } .c { color: var(--none) }"},
      {"position axis", ".a { background: url(a.png) } .b { background-position-x: 10px }"
                        " .c { background: url(b.png) no-repeat }"},
      {"important", ".a { color: red !important; margin: 1px } .b { color: blue; margin: 3px !important }"
                    " .c { color: green !important } .d { margin: 4px }"},
      {"revert-layer", "@layer one { .a { color: red; margin-left: 1px } }"
                       " @layer two { .b { color: blue; margin-left: 2px } .c { color: revert-layer } }"
                       " .d { margin-left: 4px }"},
      {"all", ".a { color: red; margin-left: 3px } .b { all: unset } .c { margin-left: 4px } .d { color: blue }"},
      {"style attribute reads the colour", ".a { color: red } .b { color: green !important }",
       "background-color: currentcolor"},
      {"display", ".a { display: flex } .b { display: revert } .c { display: table } .d { display: inline }"},
      // With the var() results kept (the second computation), a side or
      // value that resolved overwrites; one that did not leaves what
      // earlier blocks wrote.
      {"var() sides that do not resolve", ".a { margin-left: 5px; padding: 3px } .b { margin: var(--none) 1px }"
                                          " .c { padding: var(--p) var(--none) } .d { margin-top: var(--p) }"},
      {"var() shorthands kept", ".a { border: 1px solid red; text-decoration: overline; display: flex }"
                                " .b { border: var(--b); text-decoration: var(--none); display: var(--dis) }"
                                " .c { border-top: var(--none) } .d { display: var(--dis) }"},
      {"kept var() shorthands' steps left out", ".a { color: red; border: var(--b); font: var(--f); margin: var(--p) }"
                                               " .b { border: 3px solid green; font-size: 8px } .c { color: blue }"
                                               " .d { font: 10px serif; border-top-width: var(--p) }"},
      {"pending texts replaced", ".a { color: var(--ink, red); font: 10px serif } .b { color: var(--none) }"
                                 " .c { font: var(--f) } .d { font-weight: var(--none) }"},
      {"maps changed midway", ".a { margin-left: var(--p) } .b { --p: 9px } .c { margin-left: var(--p, 1px) }"
                              " .d { --p: 7px; padding-left: var(--p) }"},
      // Custom properties equal to the inherited ones store nothing: the
      // rest of such a block may be left out, but not once an earlier
      // block has changed the maps.
      {"custom properties that keep the maps", ".a { --p: 4px; margin-left: 1px; color: red }"
                                               " .b { --p: 4px; color: blue } .c { margin-left: var(--p) }"
                                               " .d { --f: bold 20px/3 x; margin-left: 2px }"},
      {"custom properties that restore the maps", ".a { --p: 9px; margin-right: var(--p) }"
                                                  " .b { --p: 4px; margin-left: 1px } .c { margin-left: 3px }"
                                                  " .d { padding-left: var(--p) }"},
      {"custom properties that keep the maps beside var()", ".a { --p: 4px; margin: var(--p) 1px; border: var(--b) }"
                                                            " .b { --f: bold 20px/3 x } .c { --p: 4px; margin: 2px;"
                                                            " border: 3px solid red } .d { --dis: revert }"},
  };
  const ComputedStyle initial = initial_computed_style();
  ComputedStyle parent = initial;
  parent.font_size = Pt::from_points(20);
  parent.color = Rgb{0, 0.5f, 0};
  for (const auto& [name, value] : {std::pair{"--p", "4px"}, {"--b", "2px dotted blue"}, {"--dis", "revert"},
                                    {"--f", "bold 20px/3 x"}})
    set_custom_property(parent, name, value);
  const css::ElementInfo e = element("div", {}, {"a", "b", "c", "d"});
  // The user-agent block reads an attribute, so that no style is shared:
  // the second computation applies the blocks again. Its display and
  // weight are a user-agent block's, which the author blocks read.
  const char* const kUserAgent = "div { display: block; font-weight: bold; content: attr(title) }";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StyleContext leaving_out = context_from(c.sheet, kUserAgent);
    StyleContext every_block = context_from(c.sheet, kUserAgent);
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const ComputedStyle want = compute_element_style(every_block, e, parent, c.attribute, {});
    EXPECT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, c.attribute, {})),
              computed_style_json(want));
    const ComputedStyle got = compute_element_style(leaving_out, e, parent, c.attribute, {});
    EXPECT_EQ(computed_style_json(got), computed_style_json(want));
    // Again, with the blocks the second computation classified by their
    // kept results now told from their settled copies.
    EXPECT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, c.attribute, {})),
              computed_style_json(want));
    // Font family lists compare their shared names by address, which two
    // contexts never share: the custom maps are compared without them.
    ComputedStyle same_maps = got;
    same_maps.custom = want.custom;
    EXPECT_TRUE(same_maps == want);
    const CustomMaps& a = *got.custom;
    const CustomMaps& b = *want.custom;
    EXPECT_TRUE(a.custom_raw_values == b.custom_raw_values && a.custom_texts == b.custom_texts &&
                a.custom_lengths == b.custom_lengths && a.custom_colors == b.custom_colors);
  }
}

// A block whose custom properties keep one element's maps is left out on
// the rest of it (with nothing else, or beside var() parts); for another
// element, after a block that changes the maps, the same block is applied
// again (it restores --p here).
TEST(BlockCoverage, BareBlockAppliedOnceTheMapsChange) {
  const char* const sheets[] = {
      ".a { --p: 9px; margin-right: var(--p) } .b { --p: 4px; margin-left: 1px } .c { margin-left: 3px }"
      " .d { padding-left: var(--p) }",
      ".a { --p: 9px; margin-right: var(--p) } .b { --p: 4px } .c { margin-left: 3px } .d { padding-left: var(--p) }",
      ".a { --p: 9px; margin-right: var(--p) } .b { --p: 4px; margin-left: var(--p); border: var(--b) }"
      " .c { margin-left: 3px; border: 1px solid } .d { padding-left: var(--p) }"};
  const char* const kUserAgent = "div { display: block; content: attr(title) }";
  ComputedStyle parent = initial_computed_style();
  set_custom_property(parent, "--p", "4px");
  set_custom_property(parent, "--b", "2px dotted");
  for (const char* sheet : sheets) {
    SCOPED_TRACE(sheet);
    const StyleContext leaving_out = context_from(sheet, kUserAgent);
    StyleContext every_block = context_from(sheet, kUserAgent);
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    // One context after the other: what a context's blocks tell is kept per
    // thread for the context last used. The first element is computed
    // twice, the second time with its var() results kept.
    const std::vector<css::ElementInfo> elements = {element("div", {}, {"b", "c", "d"}),
                                                    element("div", {}, {"b", "c", "d"}),
                                                    element("div", {}, {"a", "b", "c", "d"})};
    std::vector<std::string> got;
    for (const css::ElementInfo& e : elements)
      got.push_back(computed_style_json(compute_element_style(leaving_out, e, parent, std::nullopt, {})));
    for (size_t i = 0; i < elements.size(); ++i)
      EXPECT_EQ(got[i],
                computed_style_json(compute_element_style(every_block, elements[i], parent, std::nullopt, {})))
          << i;
  }
}

// A var() declaration left out is taken to write only its property's
// slots: every value it may take, written plainly, stays within them.
TEST(BlockCoverage, VarDeclarationsWriteOnlyTheirSlots) {
  const char* const kWide[] = {"inherit", "initial", "unset", "revert"};
  struct Case {
    const char* name;
    std::vector<const char*> values;
  } cases[] = {
      {"color", {"red", "currentcolor", "rgb(1 2 3 / 50%)"}},
      {"margin", {"1px", "1px 2px 3px 4px", "auto 5%"}},
      {"padding", {"2px 4px", "1em"}},
      {"width", {"10px", "calc(100% - 2em)", "auto"}},
      {"height", {"3em", "auto"}},
      {"display", {"block", "list-item", "inline flex", "none", "table-cell"}},
      {"line-height", {"1.5", "normal", "20px"}},
      {"font", {"12px/1.4 \"Helvetica\", sans-serif", "italic small-caps bold condensed 10px x", "caption"}},
      {"font-family", {"a, b"}},
      {"font-size", {"2em", "larger"}},
      {"font-weight", {"bolder", "300"}},
      {"text-decoration", {"underline", "underline red wavy 2px", "none"}},
      {"border", {"1px solid rgb(1, 2, 3)", "thick double currentcolor", "none"}},
      {"border-top", {"2px dashed"}},
      {"border-right", {"solid"}},
      {"border-bottom", {"red"}},
      {"border-left", {"1px"}},
      {"border-width", {"1px 2px", "thin"}},
      {"border-color", {"red blue", "currentcolor"}},
  };
  for (const Case& c : cases) {
    const std::optional<uint64_t> mask = var_declaration_writes(c.name);
    ASSERT_TRUE(mask) << c.name;
    std::vector<const char*> values = c.values;
    values.insert(values.end(), std::begin(kWide), std::end(kWide));
    for (const char* value : values) {
      const std::string text = std::string(c.name) + ": " + value;
      const BlockCoverage coverage = coverage_of(text);
      EXPECT_TRUE(coverage.skippable) << text;
      // The cascade marks the weight's origin for a block's own weight
      // only, never for a substituted one.
      EXPECT_EQ(coverage.writes & ~*mask & ~cover_bit(kCoverFontWeightOrigin), 0u) << text;
    }
  }
  EXPECT_FALSE(var_declaration_writes("background"));
  EXPECT_FALSE(var_declaration_writes("letter-spacing"));
  EXPECT_FALSE(var_declaration_writes("border-style"));  // inherit is not classified
}

// Pending sides of a block left out still charge the substitutions they
// would take, so resolutions near the end of the element's budget come out
// as when every block is applied. Each chain resolution takes a quarter to
// most of the budget; the element is computed twice, the second time
// with the results kept.
TEST(BlockCoverage, LeftOutPendingSidesSpendTheBudget) {
  struct Chain {
    int fan_out, depth;
  } chains[] = {{22, 3}, {30, 3}, {16, 3}, {60, 2}};
  for (const Chain& chain : chains) {
    std::string custom = "--d" + std::to_string(chain.depth) + ": 1px;";
    for (int i = chain.depth - 1; i >= 0; --i) {
      std::string sum;
      for (int k = 0; k < chain.fan_out; ++k) sum += (k ? " + var(--d" : "var(--d") + std::to_string(i + 1) + ")";
      custom += " --d" + std::to_string(i) + ": calc(" + sum + ");";
    }
    const std::string sheet = ".a { " + custom + " } .b { margin-left: var(--d0); color: red }"
                              " .c { margin: 1px; color: blue } .d { margin-right: var(--d0) }"
                              " .e { padding-left: var(--d0) } .f { padding: var(--d1) var(--d0) }";
    SCOPED_TRACE(sheet.substr(0, 80));
    const ComputedStyle parent = initial_computed_style();
    const css::ElementInfo e = element("div", {}, {"a", "b", "c", "d", "e", "f"});
    // The user-agent block reads an attribute, so that the second
    // computation applies the blocks again rather than sharing a style.
    const StyleContext leaving_out = context_from(sheet, "div { display: block; content: attr(title) }");
    StyleContext every_block = context_from(sheet, "div { display: block; content: attr(title) }");
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const std::string want = computed_style_json(compute_element_style(every_block, e, parent, std::nullopt, {}));
    for (int pass = 0; pass < 2; ++pass)
      EXPECT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, std::nullopt, {})), want);
  }
}

// Blocks left out one after another whose kept costs are known are charged
// their sum at once: with two the sum fits; with three (each resolution
// takes about a third of the budget) it does not, and the style still
// equals the one applying every block gives, the third resolution cut
// short and the budget spent for the later var().
TEST(BlockCoverage, LeftOutRunOfKnownCostsSpendsTheBudget) {
  std::string chain = "--d3: 1px;";
  for (int i = 2; i >= 0; --i) {
    std::string sum;
    for (int k = 0; k < 22; ++k) sum += (k ? " + var(--d" : "var(--d") + std::to_string(i + 1) + ")";
    chain += " --d" + std::to_string(i) + ": calc(" + sum + ");";
  }
  const ComputedStyle parent = compute_element_style(context_from(".p { " + chain + " }"), element("div", {}, {"p"}),
                                                     initial_computed_style(), std::nullopt, {});
  const std::string sheet = ".a { margin-left: var(--d0) } .b { margin-left: var(--d0) } .c { margin-left: var(--d0) }"
                            " .z { margin-left: 1px; padding-left: var(--d2, 3px) }";
  for (const std::vector<std::string>& classes :
       {std::vector<std::string>{"a", "b", "z"}, std::vector<std::string>{"a", "b", "c", "z"}}) {
    SCOPED_TRACE(classes.size());
    const StyleContext leaving_out = context_from(sheet);
    StyleContext every_block = context_from(sheet);
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const css::ElementInfo e = element("div", {}, classes);
    const std::string want = computed_style_json(compute_element_style(every_block, e, parent, std::nullopt, {}));
    // An element matching one of the blocks keeps the result and its cost.
    compute_element_style(leaving_out, element("p", {}, {"a"}), parent, std::nullopt, {});
    for (int pass = 0; pass < 2; ++pass)
      EXPECT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, std::nullopt, {})), want);
  }
}

// A later block's kept result counts as overwriting only if, applied, it
// has the substitutions it took: here a long text (never kept) spends the
// budget first, so the later side no longer resolves and the earlier
// block's margin must stay. The result is kept from an element that matches
// the later rule alone.
TEST(BlockCoverage, KeptResultShortOfBudgetOverwritesNothing) {
  // --d0 takes about a third of the budget: 22 references to --d1, each
  // of 22 to --d2, and so on.
  const int depth = 3;
  std::string chain = "--d" + std::to_string(depth) + ": 1px;";
  for (int i = depth - 1; i >= 0; --i) {
    std::string sum;
    for (int k = 0; k < 22; ++k) sum += (k ? " + var(--d" : "var(--d") + std::to_string(i + 1) + ")";
    chain += " --d" + std::to_string(i) + ": calc(" + sum + ");";
  }
  const ComputedStyle parent = compute_element_style(context_from(".p { " + chain + " }"), element("div", {}, {"p"}),
                                                     initial_computed_style(), std::nullopt, {});
  std::string long_text = "calc(var(--d0) + var(--d0)";
  while (long_text.size() < 600) long_text += " + 0px";
  long_text += ")";
  for (const bool short_of_budget : {true, false}) {
    SCOPED_TRACE(short_of_budget ? "short of budget" : "enough budget");
    const std::string sheet = ".a { margin-left: 1px; color: red } .b { padding-right: " +
                              (short_of_budget ? long_text : std::string("1px")) +
                              " } .c { margin-left: var(--d0); color: var(--d1, blue) }";
    const StyleContext leaving_out = context_from(sheet);
    StyleContext every_block = context_from(sheet);
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const css::ElementInfo e = element("div", {}, {"a", "b", "c"});
    const std::string want = computed_style_json(compute_element_style(every_block, e, parent, std::nullopt, {}));
    EXPECT_EQ(want.find("\"margin\":\"0.000pt 0.000pt 0.000pt 0.750pt\"") != std::string::npos, short_of_budget);
    compute_element_style(leaving_out, element("p", {}, {"c"}), parent, std::nullopt, {});
    EXPECT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, std::nullopt, {})), want);
  }
}

}  // namespace

// Seeded random sheets over declarations that overwrite, read or reset one
// another: every style equals the one applying every matched block gives.
TEST(BlockCoverage, RandomSheetsEqualApplyingEveryBlock) {
  static const char* const kDeclarations[] = {
      "color: red", "color: blue !important", "color: var(--ink, green)", "color: inherit",
      "font: bold 14px/2 serif", "font-size: 2em", "font-size: 10px", "font-weight: bolder", "line-height: 1.5",
      "font-family: a, b", "letter-spacing: 1em", "word-spacing: 2ex",
      "margin: 1px 2px", "margin-left: 3em", "margin-top: var(--gap)", "margin-inline-start: 4px",
      "padding: 1px !important", "padding-right: 5%", "width: calc(100% - 2em)", "min-height: 3px",
      "inline-size: 20px", "border: 1px solid currentcolor", "border-top: 2px dashed red",
      "border-color: green", "border-left-color: blue", "border-width: var(--w, 3px)", "border-block-end: 1px solid",
      "border-image: none", "background: url(a.png) no-repeat", "background-color: currentcolor",
      "background-position-x: 5px", "background: var(--bg, red)", "display: block", "display: revert",
      "display: flex", "text-decoration: underline", "text-decoration-color: currentcolor", "direction: rtl",
      "writing-mode: vertical-rl", "--gap: 4px", "--ink: rgb(1, 2, 3)", "--bg: currentcolor", "all: initial",
      "color: revert-layer", "margin-left: revert-layer", "opacity: 0.5", "filter: drop-shadow(1px 1px 1em currentcolor)",
      "text-align: center", "outline: 1px solid currentcolor", "box-shadow: 1px 1px currentcolor",
      "border: var(--b, 1px solid)", "text-decoration: var(--d, underline)", "border-style: none",
      "border-top-width: 2em", "font-synthesis: none", "text-decoration: none", "background: inherit",
      "display: inherit", "width: inherit", "margin: inherit", "color: currentcolor", "border-inline-start-color: red",
      "font: inherit", "border-color: inherit", "text-decoration-thickness: 2px", "min-width: var(--m, 1px)",
      "font: var(--f, 12px serif)", "line-height: var(--lh, 2)", "background-color: var(--c, red)",
      "font-weight: var(--fw, bold)", "font-family: var(--ff, serif)", "--f: bold 20px/3 sans-serif", "--lh: 1.2",
      "margin: var(--gap) 1px", "padding-left: var(--gap, 2px)", "padding: 1px var(--p, 3px) var(--gap)",
      "margin-right: calc(var(--gap) * 2)", "--p: var(--gap)", "--gap: 7px", "padding-bottom: 9px",
      "margin: var(--gap) var(--p, 1px)", "color: var(--ink)", "font: var(--f)", "border: var(--gap) solid",
      "text-decoration: var(--d)", "display: var(--dis, flex)", "--dis: revert", "--d: underline wavy",
      "border-color: var(--ink) red", "width: var(--p)", "line-height: var(--gap)", "--ink: inherit",
      "margin: var(--none) 2px", "padding: var(--p2, 1px) var(--p4)", "font: var(--f) ", "border-top: var(--b)",
      "background: var(--bg, url(a.png)) no-repeat", "color: var(--none)", "font-weight: 300",
      "font: var(--none)", "text-decoration: var(--d, overline)", "width: calc(var(--gap) * 3)",
      "--b: 2px dotted blue", "display: var(--dis)", "border: var(--none)", "--f: italic 9px serif"};
  static const char* const kClasses[] = {"a", "b", "c", "d", "e"};
  std::mt19937 rng(51);
  const ComputedStyle initial = initial_computed_style();
  ComputedStyle bare_parent = initial;
  bare_parent.font_size = Pt::from_points(16);
  bare_parent.color = Rgb{0.2f, 0.4f, 0.6f};
  // Custom properties from the parent: blocks whose own custom properties
  // leave the maps as they are resolve var() against known maps.
  ComputedStyle parent_with_maps = bare_parent;
  for (const auto& [name, value] : {std::pair{"--gap", "4px"}, {"--ink", "rgb(1, 2, 3)"}, {"--f", "bold 20px/3 x"},
                                    {"--d", "underline wavy"}, {"--dis", "revert"}, {"--p4", "5px"}})
    set_custom_property(parent_with_maps, name, value);
  // The user-agent block reads an attribute, so that no style is shared:
  // the second computation of each sheet applies its blocks again.
  const char* const kUserAgent = "div { display: block; margin: 2px; content: attr(title) }";
  for (int sheet_index = 0; sheet_index < 300; ++sheet_index) {
    const ComputedStyle& parent = sheet_index % 2 ? parent_with_maps : bare_parent;
    std::string sheet;
    const int rules = 4 + int(rng() % 10);
    for (int r = 0; r < rules; ++r) {
      const bool layered = rng() % 5 == 0;
      if (layered) sheet += rng() % 2 ? "@layer one { " : "@layer two { ";
      sheet += std::string(".") + kClasses[rng() % 5] + " {";
      const int n = 1 + int(rng() % 4);
      for (int d = 0; d < n; ++d) sheet += std::string(" ") + kDeclarations[rng() % std::size(kDeclarations)] + ";";
      sheet += " }";
      if (layered) sheet += " }";
      sheet += "\n";
    }
    std::optional<std::string> attribute;
    if (rng() % 4 == 0) attribute = std::string(kDeclarations[rng() % std::size(kDeclarations)]);
    SCOPED_TRACE(sheet + (attribute ? "style: " + *attribute : std::string()));
    const css::ElementInfo e = element("div", {}, {"a", "b", "c", "d", "e"});
    const StyleContext leaving_out = context_from(sheet, kUserAgent);
    StyleContext every_block = context_from(sheet, kUserAgent);
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const std::optional<std::string_view> text = attribute ? std::optional<std::string_view>(*attribute) : std::nullopt;
    const ComputedStyle got = compute_element_style(leaving_out, e, parent, text, {});
    const ComputedStyle want = compute_element_style(every_block, e, parent, text, {});
    ASSERT_EQ(computed_style_json(got), computed_style_json(want));
    // Again, with the var() results kept from the first time: blocks are
    // classified by them.
    ASSERT_EQ(computed_style_json(compute_element_style(leaving_out, e, parent, text, {})), computed_style_json(want));
    // The matcher without the compiled index reads the blocks' plain words
    // from their coverage records instead of the rank-ordered ones.
    StyleContext uncompiled = context_from(sheet, kUserAgent);
    uncompiled.normal_index.bucket_offsets.clear();
    uncompiled.important_index.bucket_offsets.clear();
    ASSERT_EQ(computed_style_json(compute_element_style(uncompiled, e, parent, text, {})), computed_style_json(want));
    // Family names from the sheet are shared texts that compare by address,
    // which two contexts do not share: the records are compared in full
    // only where two contexts applying every block compare equal.
    StyleContext every_block_again = context_from(sheet, kUserAgent);
    every_block_again.normal_index.coverage.clear();
    every_block_again.important_index.coverage.clear();
    ComputedStyle again = compute_element_style(every_block_again, e, parent, text, {});
    again.custom = want.custom;
    ComputedStyle same_maps = got;
    same_maps.custom = want.custom;
    if (again == want) ASSERT_TRUE(same_maps == want);
  }
}
