// The cascade's compiled rule matching against its plain path: the same
// context with the compiled index taken away gives every element the same
// style and the same matched rules in the same order.
#include "style_test_support.h"

#include <span>

#include "css/syntax/element_info.h"
#include "diag/debug_log.h"
#include "style/computed/computed_style_json.h"

using namespace style_test;

namespace {

constexpr std::string_view kSheet = R"(
  p { color: red } .note { margin-top: 1pt } #main { padding-left: 2pt } div p { margin-left: 3pt }
  div > p.x { color: blue } p + p { margin-bottom: 4pt } h2 ~ em { color: green } li:nth-child(2n) { color: teal }
  p:not(.x) { padding-top: 1pt } [data-k] { margin-right: 5pt } [title^=He] { padding-right: 1pt }
  :lang(fr) h2 { font-size: 20pt } div:has(> ul) { border-top: 1pt solid } * { line-height: 1.2 }
  .note em { color: purple !important } section > em { color: olive !important } li.item.active { color: navy }
  @layer base { .card p { color: gray } } @media print { ul li { margin-top: 6pt } }
  @container (min-width: 10pt) { p { color: maroon } }
  @scope (.note) to (ul) { p { padding-bottom: 3pt } li { padding-bottom: 9pt } }
  body .page, html > body { margin-top: 7pt } .missing p { color: black } .page #main .x { color: lime }
  /* Repeated selectors: each repeat takes its first entry's result only
     under the same conditions. */
  p:not(.x) { margin-bottom: 2pt } @container (min-width: 10000pt) { p:not(.x) { color: fuchsia } }
  @scope (.missing) { p:not(.x) { color: aqua } } .missing p { padding-left: 8pt } li ~ li { margin-left: 1pt }
  li.item ~ li:last-child { color: silver } p + p ~ ul { color: coral } em ~ p { padding-left: 6pt }
)";

css::ElementSpec E(std::string tag, std::vector<std::pair<std::string, std::string>> attrs = {},
                   std::vector<css::ElementSpec> kids = {}) {
  return css::ElementSpec{std::move(tag), std::move(attrs), std::move(kids), true};
}

// Every element's computed style and the log's match lines, parents first.
std::string run(const StyleContext& context, const css::ElementInfoTree& tree) {
  std::vector<ComputedStyle> styles;
  std::string out;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const size_t p = tree.nodes[i].parent;
    static const ComputedStyle kInitial = initial_computed_style();
    const std::vector<css::ElementInfo> chain = tree.ancestors(i);
    styles.push_back(compute_element_style(context, tree.nodes[i].element, p == SIZE_MAX ? kInitial : styles[p],
                                           std::nullopt, chain));
    out += computed_style_json(styles.back());
    out += '\n';
  }
  return out;
}

// The log's css.match lines.
std::string match_lines(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text, line;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    if (line.find("\"css.match\"") != std::string::npos) text += line + '\n';
    line.clear();
  }
  EXPECT_FALSE(text.empty());
  return text;
}

css::ElementInfoTree sample_tree() {
  return css::build_element_info_tree(E(
      "html", {{"lang", "en"}},
      {E("body", {{"class", "page"}},
         {E("div", {{"class", "note card"}, {"id", "main"}},
            {E("p", {{"class", "x"}, {"title", "Hello"}}), E("p"), E("p", {{"data-k", "1"}}),
             E("ul", {}, {E("li", {{"class", "item"}}), E("li", {{"class", "item active"}}), E("li")})}),
          E("section", {{"lang", "fr"}}, {E("h2"), E("em"), E("div", {{"class", "note"}}, {E("em"), E("p")})})})}));
}

// The sheet through the compiled index and through the plain path.
void expect_same_as_plain(std::string_view sheet, const css::ElementInfoTree& tree) {
  std::FILE* compiled_file = std::tmpfile();
  std::FILE* plain_file = std::tmpfile();
  ASSERT_TRUE(compiled_file && plain_file);
  diag::DebugLog compiled_log{diag::DebugLog::File(compiled_file)}, plain_log{diag::DebugLog::File(plain_file)};
  const StyleContext compiled = context_from(sheet, "div { display: block }", &compiled_log);
  StyleContext plain = context_from(sheet, "div { display: block }", &plain_log);
  ASSERT_EQ(compiled.normal_index.ranked.size(), compiled.normal_rules().size());
  ASSERT_FALSE(compiled.normal_index.bucket_offsets.empty());
  plain.normal_index.ranked.clear();
  plain.important_index.ranked.clear();
  EXPECT_EQ(run(compiled, tree), run(plain, tree));
  EXPECT_EQ(match_lines(compiled_file), match_lines(plain_file));
}

}  // namespace

TEST(CompiledMatching, SameStylesAndMatchesAsThePlainPath) { expect_same_as_plain(kSheet, sample_tree()); }

// Entries settled by another entry's result: repeats of a selector (some
// more than 64 ranks after the first), important entries of rules with
// both kinds of declarations (one whose normal entry repeats a lone
// one-name selector), and a repeat whose first entry is such a twin; and first sibling and child steps to compounds with and without
// names, from first children and the root too (a child step reaches the
// parent, never the previous sibling).
TEST(CompiledMatching, RepeatsTwinsAndSiblingStepsAsThePlainPath) {
  std::string sheet(kSheet);
  sheet += R"(
    li ~ li { padding-top: 1pt; color: red !important } p + p { margin-top: 2pt !important; color: gray }
    * + li { padding-left: 2pt } :not(.x) ~ em { margin-left: 2pt } li:nth-child(2n) + li { color: olive }
    h2 + em { padding-right: 2pt } .x + p { margin-right: 1pt !important } ul + * { color: teal }
    h2 > em { margin-top: 9pt } section > em { padding-left: 7pt } * > html { color: red } .page > html { color: red }
    :not(.x) > li { margin-bottom: 3pt } .note > p { padding-top: 6pt } body > * { margin-right: 4pt }
  )";
  for (int i = 0; i < 150; ++i) sheet += ".f" + std::to_string(i) + " p { margin-top: " + std::to_string(i) + "pt }\n";
  sheet += R"(
    li ~ li { color: blue !important } p + p { margin-top: 5pt !important } p:not(.x) { padding-top: 4pt }
    div p { margin-left: 9pt } p { color: green } .note em { color: aqua !important }
    p { margin-top: 1pt; color: navy !important } p { padding-top: 2pt !important }
    * + li { padding-right: 3pt } #main { padding-left: 3pt }
  )";
  expect_same_as_plain(sheet, sample_tree());
}

// A bucket of a few hundred entries, the matching ones spread over all of
// it between entries its blooms, its gate or its tests turn away, with and
// without an ancestor gate or a sibling or child step (kept apart in a
// bucket, the boundaries inside a stretch of the scan); the same for the subjects without a name
// that every element is a candidate for: every stretch of a bucket comes
// out as on the plain path.
TEST(CompiledMatching, LongBucketsAsThePlainPath) {
  std::string sheet(kSheet);
  auto add = [&sheet](std::span<const char* const> forms, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      std::string selector = forms[i % forms.size()];
      selector.replace(selector.find('%'), 1, n);
      sheet += selector + " { margin-top: " + n + "pt; padding-left: " + std::to_string(i % 7) + "pt }\n";
    }
  };
  static const char* const kNamed[] = {".item:nth-child(-n+%)", ".item.z%", ".missing .item:nth-child(-n+%)",
                                       "ul > .item:nth-child(-n+%)", "h2 + .item:nth-child(-n+%)",
                                       ".item:nth-child(%)"};
  static const char* const kNameless[] = {":nth-child(-n+%)", "ul > :nth-child(-n+%)", "h2 ~ :nth-child(-n+%)",
                                          ".missing :nth-child(-n+%)", "p + :nth-child(-n+%)"};
  add(kNamed, 300);
  add(kNameless, 150);
  expect_same_as_plain(sheet, sample_tree());
}
