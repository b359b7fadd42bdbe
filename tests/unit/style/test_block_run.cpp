// The kept blocks of an element applied the fast way (only the steps whose
// bits they have, the fix-ups that end each block's application made once
// after the last one) against every matched block applied with its own
// fix-ups (a context without coverage records does that): colour
// followers, transform lists, orphans, widows and the font size, the style
// attribute and the important rules.
#include <optional>
#include <string_view>

#include "style/computed/computed_style_json.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

TEST(BlockRun, FixupsOnceEqualFixupsPerBlock) {
  struct Case {
    const char* name;
    const char* sheet;
    std::optional<std::string_view> attribute = std::nullopt;
  } cases[] = {
      {"followers after a later colour",
       ".a { text-decoration: underline currentcolor; text-emphasis-color: currentcolor } .b { color: red }"
       " .c { border: 1px solid currentcolor; color: blue } .d { margin: 1px }"},
      {"follower set to a colour, then current again",
       ".a { text-decoration-color: green } .b { color: red } .c { text-decoration-color: currentcolor }"
       " .d { color: blue; border-top-color: currentcolor }"},
      {"border colours followed, one side fixed",
       ".a { border-color: currentcolor; border-style: solid; border-width: 2px } .b { color: red }"
       " .c { border-left-color: green } .d { color: blue }"},
      {"transform lists over blocks", ".a { translate: 10px 5px } .b { rotate: 45deg } .c { transform: scale(2) }"
                                      " .d { margin-left: 2px }"},
      {"transform list overwritten", ".a { transform: rotate(10deg); scale: 2 } .b { color: red }"
                                     " .c { transform: none } .d { scale: none }"},
      {"orphans, widows and the font size", ".a { orphans: 0; widows: 0; font-size: -2px } .b { color: red }"},
      {"important followers", ".a { color: red !important } .b { color: blue; text-decoration: underline }"
                              " .c { border: 1px solid currentcolor !important }"},
      {"style attribute", ".a { color: red; text-decoration: underline } .b { translate: 3px }",
       "color: blue; rotate: 10deg"},
      {"style attribute, important", ".a { color: red; border: 1px solid currentcolor }",
       "color: green !important; text-decoration-color: currentcolor"},
  };
  const ComputedStyle initial = initial_computed_style();
  // A parent whose decoration the child keeps, with a follower of its colour.
  const ComputedStyle parent = [&] {
    ComputedStyle p = initial;
    p.color = Rgb{0, 0.5f, 0};
    p.text_decoration.underline = true;
    p.text_decoration_color = p.color;
    p.text_emphasis_color = p.color;
    return p;
  }();
  const css::ElementInfo e = element("div", {}, {"a", "b", "c", "d"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StyleContext once = context_from(c.sheet, "div { display: block }");
    StyleContext per_block = context_from(c.sheet, "div { display: block }");
    per_block.normal_index.coverage.clear();
    per_block.important_index.coverage.clear();
    for (const ComputedStyle* p : {&initial, &parent}) {
      const ComputedStyle got = compute_element_style(once, e, *p, c.attribute, {});
      const ComputedStyle want = compute_element_style(per_block, e, *p, c.attribute, {});
      EXPECT_EQ(computed_style_json(got), computed_style_json(want));
      EXPECT_TRUE(got == want);
    }
  }
}

}  // namespace
