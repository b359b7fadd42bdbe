// Helpers of the page-setup tests: rule sets from CSS text, lengths, and the
// commands a template's painters record.
#pragma once

#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "css/rules/page_rules.h"
#include "layout/core/pages.h"
#include "page/page_templates.h"

namespace miraloten::page::testing {

// The cast truncates, so half a unit is added away from zero first: 0.188 gives 188.5 and then 188
// thousandths, -4.5 gives -4500.5 and then -4500. The smallest non-zero length is one thousandth.
inline Pt pt(double v) { return Pt::from_milli(static_cast<int64_t>(v * 1000 + (v < 0 ? -0.5 : 0.5))); }
inline Pt mm(double v) { return Pt::from_f32(static_cast<float>(v * 72.0 / 25.4)); }

inline css::PageRuleSet rules_of(std::string css_text) {
  std::vector<css::StylesheetSource> sources{{std::move(css_text), std::nullopt}};
  return css::page_setup_from_stylesheets(sources, false, std::nullopt, nullptr);
}

inline std::vector<std::string> names_of(const std::vector<layout::PageTemplate>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.name);
  return out;
}

// What a hook records on a fresh canvas.
inline std::vector<canvas::Command> run_hook(const std::shared_ptr<const layout::PageHook>& hook,
                                             const layout::PageRunningContent* running = nullptr,
                                             uint64_t page = 1, uint64_t count = 1, int32_t counter = 1) {
  static const layout::PageRunningContent kNone;
  canvas::Canvas c(pt(600), pt(800));
  layout::PageContext ctx;
  ctx.template_name = "t";
  ctx.running = running ? running : &kNone;
  ctx.page_number = page;
  ctx.page_count = count;
  ctx.page_counter = counter;
  // A null pointer and an empty function both leave the command list empty.
  if (hook && *hook) (*hook)(c, ctx);
  return std::move(c.commands);
}

// Keeps the recorded order, but an index into the result counts commands of type T, not positions
// in the full list.
template <class T>
std::vector<T> only(const std::vector<canvas::Command>& cs) {
  std::vector<T> out;
  for (const auto& c : cs)
    if (const T* t = c.get_if<T>()) out.push_back(*t);
  return out;
}

}  // namespace miraloten::page::testing
