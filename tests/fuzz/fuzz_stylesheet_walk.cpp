// Fuzz target: stylesheet parse, then the walk into a collection (with a
// log that keeps counters and drops lines), the container entries of every
// rule against a small chain of query containers, and the @page rules with
// the margin-box scan of their text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "css/rules/container_query.h"
#include "css/rules/page_rules.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "diag/debug_log.h"
#include "fuzz_target.h"

namespace fuzz_stylesheet_walk {

using namespace miraloten;
using namespace miraloten::css;

namespace {

const std::vector<ElementInfo>& chain() {
  static const std::vector<ElementInfo> c = [] {
    std::vector<ElementInfo> out(3);
    out[0].tag = "html";
    out[1].tag = "main";
    out[1].container = std::make_shared<QueryContainerFacts>(QueryContainerFacts{
        {"card", "sidebar"}, 2, Pt::from_points(300), Pt::from_points(200), Pt::from_points(300), Pt::from_points(200)});
    out[2].tag = "div";
    out[2].container = std::make_shared<QueryContainerFacts>(
        QueryContainerFacts{{}, 1, Pt::from_points(120), {}, Pt::from_points(120), {}});
    return out;
  }();
  return c;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(stylesheet_walk, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sheet = parse_stylesheet(text);
  if (!sheet.ok()) return 0;
  static diag::DebugLog log{diag::DebugLog::File()};
  StyleCollection collection;
  walk_stylesheet(*sheet, collection, WalkContext{}, &log, Pt::from_milli(595276), Pt::from_milli(841890), false);
  walk_stylesheet(*sheet, collection, WalkContext{}, nullptr, Pt(), Pt(), true);
  for (const auto& entry : collection.normal_rules) (void)container_entries_match(entry.containers, chain());
  PageRuleSet pages;
  collect_page_rules(*sheet, text, pages, Pt::from_milli(595276), Pt::from_milli(841890), true, &log);
  return 0;
}

}  // namespace fuzz_stylesheet_walk
