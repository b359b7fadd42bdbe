// Fuzz target: element style computation. The input is a stylesheet, then
// optionally a line "~~" and a style attribute. Styles are computed down a
// small fixed tree (html > body > section.card#main > p.note[lang] > span),
// each element with the attribute, with a log that keeps counters and drops
// lines; then every pseudo-element of each element, its text style and query
// container fields, and the page styles of the sheet's @page rules.
#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "css/rules/page_rules.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "diag/debug_log.h"
#include "style/cascade/compute.h"
#include "style/computed/custom_properties.h"
#include "style/computed/page_styles.h"
#include "style/computed/style_context.h"
#include "style/computed/text_style.h"
#include "fuzz_target.h"

namespace fuzz_cascade {

using namespace miraloten;

namespace {

const std::vector<css::ElementInfo>& elements() {
  static const std::vector<css::ElementInfo> list = [] {
    std::vector<css::ElementInfo> out(5);
    out[0].tag = "html";
    out[0].root = true;
    out[1].tag = "body";
    out[2].tag = "section";
    out[2].id = "main";
    out[2].classes = {"card"};
    out[2].container = std::make_shared<css::QueryContainerFacts>(
        css::QueryContainerFacts{{}, 1, Pt::from_points(300), {}, Pt::from_points(300), {}});
    out[3].tag = "p";
    out[3].classes = {"note", "x"};
    out[3].attributes["lang"] = "en";
    out[3].attributes["data-k"] = "v";
    out[3].index = 2;
    out[3].sibling_count = 3;
    out[4].tag = "span";
    return out;
  }();
  return list;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(cascade, data, size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view sheet_text = input;
  std::optional<std::string_view> attribute;
  if (size_t cut = input.find("\n~~\n"); cut != std::string_view::npos) {
    sheet_text = input.substr(0, cut);
    attribute = input.substr(cut + 4);
  }
  auto sheet = css::parse_stylesheet(sheet_text);
  if (!sheet.ok()) return 0;
  static diag::DebugLog log{diag::DebugLog::File()};
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  css::walk_stylesheet(*sheet, collection, css::WalkContext{}, nullptr, Pt::from_points(612), Pt::from_points(792),
                       true);
  const style::StyleContext context =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792), &log);

  const std::vector<css::ElementInfo>& chain = elements();
  style::ComputedStyle parent = style::initial_computed_style();
  for (size_t i = 0; i < chain.size(); ++i) {
    const css::AncestorChain ancestors(chain.data(), i);
    style::ComputedStyle style = style::compute_element_style(context, chain[i], parent, attribute, ancestors);
    for (uint8_t kind = 1; kind <= 7; ++kind)
      (void)style::compute_element_style_lite(context, chain[i], style, ancestors, kind, kind % 2 == 0);
    (void)style::build_text_style(style);
    css::ElementInfo record = chain[i];
    style::fill_query_container_fields(record, style);
    parent = std::move(style);
  }
  // The attribute text through every var() resolver against the last style
  // (its custom properties came from the sheet), within one element's budget.
  if (attribute) {
    style::VarBudget budget;
    (void)style::substitute_var_recursive(parent, *attribute, 0, budget);
    std::vector<std::string> visiting;
    (void)style::resolve_var_number(parent, *attribute, 0, visiting, budget);
    (void)style::resolve_length_text(parent, *attribute, budget);
    (void)style::resolve_color_text(parent, *attribute, 0, budget);
    (void)style::resolve_var_image_list(parent, *attribute, budget);
    (void)style::resolve_var_color_stop(parent, *attribute, budget);
  }

  css::PageRuleSet pages;
  css::collect_page_rules(*sheet, sheet_text, pages, Pt::from_points(612), Pt::from_points(792), true, nullptr);
  (void)style::page_rules_need_page_kinds(pages);
  const std::array<Pt, 4> defaults{Pt::from_points(72), Pt::from_points(72), Pt::from_points(72),
                                   Pt::from_points(72)};
  auto fold = [&](const css::PageStyles& styles) {
    css::PageStyle merged = styles[0];
    for (size_t k = 1; k < styles.size(); ++k) merged = style::merge_page_styles(merged, styles[k]);
    (void)style::page_style_has_text_descriptors(merged);
    (void)style::resolve_page_margins(merged, defaults, Pt::from_points(612), Pt::from_points(792));
  };
  fold(pages.unnamed);
  for (const css::NamedPageRules& named : pages.named) fold(named.styles);
  return 0;
}

}  // namespace fuzz_cascade
