// Leaving out blocks that later blocks overwrite: what each block records,
// and styles equal to the ones that applying every matched block gives.
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "css/properties/declaration_block.h"
#include "css/syntax/declarations.h"
#include "style/cascade/block_coverage.h"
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
  const uint64_t colour = cover_bit(kCoverColor), margins = bits(kCoverMargin, 4);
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
  constexpr uint64_t kColor = cover_bit(kCoverColor);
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
      // A pending colour only waits for the end of the cascade.
      {"color: var(--ink)", true, false, kColor, 0, 0},
      // Custom properties and pending sides read only the custom properties,
      // and are always applied.
      {"--x: 1px; color: red", false, false, kColor, kColor, 0},
      {"margin-left: var(--gap)", false, false, cover_bit(kCoverMargin + 3), 0, 0},
      // Families that may read the font, the colour or the background as they stand.
      {"letter-spacing: 1em", false, false, 0, 0, kCoverageReadBits},
      {"background: currentcolor", false, false, 0, 0, kCoverageReadBits},
      {"background-position-x: 3px", false, false, 0, 0, kCoverageReadBits},
      {"margin-inline-start: 1px", false, false, 0, 0, kCoverageReadBits},
      {"color: red; margin: var(--m) 0", false, false, kColor | kMargins,
       kColor | cover_bit(kCoverMargin + 1) | cover_bit(kCoverMargin + 3), 0},
      // A block that reads still overwrites what its classified families set.
      {"color: red; letter-spacing: 1em", false, false, 0, kColor, kCoverageReadBits},
      // var() in a shorthand: what the property's application may read.
      {"border: var(--b)", false, false, 0, 0, 0},
      // Pending texts read at the end of the cascade: under the shorthand's
      // reset, and the font's size and line height, which take the parent's
      // meanwhile, overwrite; alone, the others are only written.
      {"background: var(--bg) no-repeat", true, false, cover_bit(kCoverBackground), cover_bit(kCoverBackground), 0},
      {"background-color: var(--c)", true, false, cover_bit(kCoverBackground), 0, 0},
      {"font: var(--f)", true, false, bits(kCoverFontSize, 5), cover_bit(kCoverFontSize) | cover_bit(kCoverLineHeight),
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
  };
  const ComputedStyle initial = initial_computed_style();
  ComputedStyle parent = initial;
  parent.font_size = Pt::from_points(20);
  parent.color = Rgb{0, 0.5f, 0};
  const css::ElementInfo e = element("div", {}, {"a", "b", "c", "d"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StyleContext leaving_out = context_from(c.sheet, "div { display: block }");
    StyleContext every_block = context_from(c.sheet, "div { display: block }");
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const ComputedStyle got = compute_element_style(leaving_out, e, parent, c.attribute, {});
    const ComputedStyle want = compute_element_style(every_block, e, parent, c.attribute, {});
    EXPECT_EQ(computed_style_json(got), computed_style_json(want));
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
      "font-weight: var(--fw, bold)", "font-family: var(--ff, serif)", "--f: bold 20px/3 sans-serif", "--lh: 1.2"};
  static const char* const kClasses[] = {"a", "b", "c", "d", "e"};
  std::mt19937 rng(51);
  const ComputedStyle initial = initial_computed_style();
  ComputedStyle parent = initial;
  parent.font_size = Pt::from_points(16);
  parent.color = Rgb{0.2f, 0.4f, 0.6f};
  for (int sheet_index = 0; sheet_index < 300; ++sheet_index) {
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
    const StyleContext leaving_out = context_from(sheet, "div { display: block; margin: 2px }");
    StyleContext every_block = context_from(sheet, "div { display: block; margin: 2px }");
    every_block.normal_index.coverage.clear();
    every_block.important_index.coverage.clear();
    const std::optional<std::string_view> text = attribute ? std::optional<std::string_view>(*attribute) : std::nullopt;
    const ComputedStyle got = compute_element_style(leaving_out, e, parent, text, {});
    const ComputedStyle want = compute_element_style(every_block, e, parent, text, {});
    ASSERT_EQ(computed_style_json(got), computed_style_json(want));
    // Family names from the sheet are shared texts that compare by address,
    // which two contexts do not share: the records are compared in full
    // only where two contexts applying every block compare equal.
    StyleContext every_block_again = context_from(sheet, "div { display: block; margin: 2px }");
    every_block_again.normal_index.coverage.clear();
    every_block_again.important_index.coverage.clear();
    ComputedStyle again = compute_element_style(every_block_again, e, parent, text, {});
    again.custom = want.custom;
    ComputedStyle same_maps = got;
    same_maps.custom = want.custom;
    if (again == want) ASSERT_TRUE(same_maps == want);
  }
}
