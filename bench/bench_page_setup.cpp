// Page setup throughput. (1) The sixteen margin boxes of a page, each with
// literal text, the page counter, the page count and a named string (text
// through the stand-in text block), per page. (2) resolve_running_content
// and (3) paginate_page_templates over 1,000 pages of about 40 commands, per
// command, the latter once without anything to repair and once shrinking
// every page. Times are the thread's CPU time.
// Usage: bench_page_setup
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "layout/core/running_content.h"
#include "page/page_shrink.h"
#include "page/page_templates.h"

using namespace miraloten;

namespace {

Pt pt(int v) { return Pt::from_points(v); }

std::vector<canvas::Page> story_pages(size_t count, bool overflow) {
  std::vector<canvas::Page> pages(count);
  for (size_t i = 0; i < count; ++i) {
    auto& cs = pages[i].commands;
    cs.emplace_back(canvas::cmd::Meta{"__mq_page_size", "600000,800000"});
    cs.emplace_back(canvas::cmd::Meta{"mq.page_template", "Page"});
    cs.emplace_back(canvas::cmd::Meta{"__mq_html_page_area", "72000,72000,456000,656000"});
    if (overflow) cs.emplace_back(canvas::cmd::Meta{"__mq_html_scrollable_right", "600000"});
    if (i % 3 == 0) {
      const std::string id = "css-running-" + std::to_string(i);
      cs.emplace_back(canvas::cmd::DefineForm{id, pt(100), pt(20), {canvas::cmd::DrawRect{}}});
      cs.emplace_back(canvas::cmd::Meta{"__mq_running_element:header", id});
    }
    cs.emplace_back(canvas::cmd::Meta{"__mq_named_string:chapter", "Chapter " + std::to_string(i / 10)});
    for (int k = 0; k < 32; ++k) cs.emplace_back(canvas::cmd::DrawRect{pt(k), pt(k), pt(10), pt(10)});
  }
  return pages;
}

size_t command_count(const std::vector<canvas::Page>& pages) {
  size_t n = 0;
  for (const auto& p : pages) n += p.commands.size();
  return n;
}

}  // namespace

int main() {
  // (1) Sixteen margin boxes.
  std::string css = "@page { margin: 50pt;";
  for (const char* box : {"top-left-corner", "top-left", "top-center", "top-right", "top-right-corner",
                          "bottom-left-corner", "bottom-left", "bottom-center", "bottom-right", "bottom-right-corner",
                          "left-top", "left-middle", "left-bottom", "right-top", "right-middle", "right-bottom"})
    css += std::string(" @") + box + " { content: 'Page ' counter(page) ' of ' counter(pages) ' ' string(chapter) }";
  css += " }";
  std::vector<css::StylesheetSource> sources{{css, std::nullopt}};
  const css::PageRuleSet rules = css::page_setup_from_stylesheets(sources, false, std::nullopt, nullptr);
  const auto templates = page::select_page_rules(pt(600), pt(800), {pt(50), pt(50), pt(50), pt(50)}, {}, rules, {});
  const auto& hook = *templates.front().running_content_hook;
  layout::PageRunningContent running;
  running.named_strings["chapter"] = {std::string("One"), std::string("One"), std::string("Two"), std::nullopt};
  size_t sink = 0;
  const double boxes_ns = ns_per_call(
      [&](size_t i) {
        canvas::Canvas c(pt(600), pt(800));
        layout::PageContext ctx;
        ctx.template_name = "First";
        ctx.running = &running;
        ctx.page_number = i + 1;
        ctx.page_count = 1000;
        ctx.page_counter = static_cast<int32_t>(i + 1);
        hook(c, ctx);
        sink += c.commands.size();
      },
      2000);
  std::printf("16 margin boxes: %.2f us per page\n", boxes_ns / 1000);

  // (2) Running content over 1,000 pages.
  const auto pages = story_pages(1000, false);
  const size_t commands = command_count(pages);
  const double resolve_ns = ns_per_call([&](size_t) { sink += layout::resolve_running_content(pages).size(); }, 5);
  std::printf("resolve_running_content: %.1f ns per command (%zu commands)\n", resolve_ns / double(commands), commands);

  // (3) The page pass: nothing to repair, then a shrink of every page.
  for (bool overflow : {false, true}) {
    const auto source = story_pages(1000, overflow);
    const size_t n = command_count(source);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
      canvas::Document doc;
      doc.page_size = {pt(600), pt(800)};
      doc.pages = source;
      const double t0 = cpu_ns();
      page::paginate_page_templates(doc);
      best = std::min(best, cpu_ns() - t0);
      sink += doc.pages.size();
    }
    std::printf("paginate_page_templates (%s): %.1f ns per command\n", overflow ? "shrink" : "unchanged",
                best / double(n));
  }
  return sink == 0;
}
