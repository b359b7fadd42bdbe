// Fuzz target: stylesheet parse, then every style rule's selector list is
// split, parsed and matched against a small tree (by the plain matcher and
// by the compiled one, which must agree), with values tokenized. The stop
// byte scans must find what a byte loop finds, and the one-scan block read
// what its end and declaration list give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "css/syntax/compiled_selector.h"
#include "css/syntax/declarations.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "css/syntax/selector.h"
#include "css/syntax/syntax.h"
#include "fuzz_target.h"

namespace fuzz_css {

using namespace miraloten::css;

namespace {

// Built once, on the first call, and shared by later runs, so matching must only read it. Under
// html and body sit four children, div, p, div, p with ids e0 to e3, each holding one span.
const ElementInfoTree& tree() {
  static const ElementInfoTree t = [] {
    ElementSpec root{"html", {{"lang", "en-US"}, {"dir", "rtl"}}, {}, false};
    ElementSpec body{"body", {{"class", "a b"}}, {}, false};
    for (int i = 0; i < 4; ++i)
      body.children.push_back(ElementSpec{i % 2 ? "p" : "div", {{"id", "e" + std::to_string(i)}, {"class", "x"}},
                                          {ElementSpec{"span", {{"title", "t v"}}, {}, true}}, false});
    root.children.push_back(body);
    return build_element_info_tree(root);
  }();
  return t;
}

// The budget is passed by reference, so nested at-rule blocks draw on the same count. Only style
// rules spend it; an at-rule is walked for free, but once the count is zero each level returns at
// its next rule.
void walk(const std::vector<CssRule>& rules, size_t& budget) {
  for (const CssRule& rule : rules) {
    if (budget == 0) return;
    if (rule.is_at_rule()) {
      const auto& at = rule.at_rule();
      if (at.block.kind == AtRuleBlockKind::Rules) walk(at.block.rules, budget);
      (void)split_css_list(at.prelude, ',');
      continue;
    }
    --budget;
    const StyleRule& style = rule.style();
    // Splitting first lets a bad item be skipped on its own: in "p, ::, div" a failed middle item
    // still leaves the other two to match.
    auto items = split_css_list(style.selector, ',');
    if (items.ok()) {
      for (const std::string& item : *items) {
        auto sel = parse_complex_selector(item);
        if (!sel) continue;
        (void)selector_specificity(*sel);
        const auto& t = tree();
        // The names object filled here by compile_selector is the one views.build gets below, so
        // both must stay paired for this selector.
        SelectorNames names;
        CompiledSelectors compiled;
        compile_selector(names, *sel, compiled);
        ElementNameViews views;
        for (size_t i = 0; i < t.nodes.size(); ++i) {
          auto chain = t.ancestors(i);
          // The plain matcher's answer is the reference; the compiled matcher gets the same
          // element, ancestor chain and target, so a difference lies in matching alone.
          const bool plain = match_selector(*sel, t.nodes[i].element, chain, PseudoTarget::Element);
          views.build(names, t.nodes[i].element, chain);
          if (match_compiled_selector({compiled, views, t.nodes[i].element, chain, PseudoTarget::Element},
                                      compiled.compounds, *sel, false) != plain)
            std::abort();
          // The same selector fills both lists of the condition, so an element it matches meets
          // both at once. The result has no reference to compare with.
          std::vector<ScopeCondition> scope{{{*sel}, {*sel}}};
          (void)element_in_scope(scope, t.nodes[i].element, chain);
        }
      }
    }
    for (const Declaration& d : style.declarations) {
      (void)tokenize_css_value(d.value);
      (void)css_identifier(d.value, true);
      (void)parse_length_px(d.value);
    }
  }
}

template <class Scan>
void check_stop_scan(std::string_view text) {
  Scan scan(text);
  size_t expected = 0;
  // The bound is inclusive so the end of the text is checked too: for "ab" without stops the scan
  // must return 2, then pos becomes 3 and the loop ends. Empty text gets one pass expecting 0.
  for (size_t pos = 0; pos <= text.size(); pos = expected + 1) {
    const size_t from = pos;
    // After a stop at 4 the next search starts at 5, which is odd, so next() must carry on from
    // its own state.
    expected = pos;
    while (expected < text.size() && !Scan::is_stop(text[expected])) ++expected;
    // Found from a position every other time, as the next one else.
    if ((from % 2 == 0 ? scan.next_from(from) : scan.next()) != expected) std::abort();
#if defined(__SSE2__)
    // The masks are compared only where a full window fits, as both read from a bare pointer with
    // no length.
    if (from + Scan::kWindow <= text.size() &&
        Scan::vector_mask(text.data() + from) != Scan::scalar_mask(text.data() + from))
      std::abort();
#endif
  }
}

void check_block_read(std::string_view text) {
  const size_t open = text.find('{');
  if (open == std::string_view::npos) return;
  // Separate counters keep the first parse from influencing the second.
  ParseCounters one, two;
  auto block = parse_declaration_block(text, open, 0, one);
  auto end = find_block_end(text, open, 0);
  if (!end.ok()) {
    if (block.ok() || block.error().message != end.error().message || block.error().offset != end.error().offset)
      std::abort();
    return;
  }
  // Passing open + 1 as the base makes error offsets count from the start of text, which the
  // comparison below needs.
  auto list = parse_declaration_list(end->content, open + 1, two);
  if (block.ok() != list.ok()) std::abort();
  if (block.ok() ? block->declarations != *list || block->after != end->after
                 : block.error().message != list.error().message || block.error().offset != list.error().offset)
    std::abort();
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(css, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sheet = parse_stylesheet(text);
  if (sheet.ok()) {
    // At most 64 style rules are matched per input, which bounds the time spent on long sheets.
    size_t budget = 64;
    walk(*sheet, budget);
  }
  (void)parse_declaration_list(text);
  check_stop_scan<PreludeStopScan>(text);
  check_stop_scan<BlockStopScan>(text);
  check_block_read(text);
  (void)parse_complex_selector(text);
  (void)tokenize_css_value(text);
  return 0;
}

}  // namespace fuzz_css
