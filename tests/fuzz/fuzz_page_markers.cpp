// Page passes over arbitrary marker lists. Each input line is "key=value"
// and becomes a Meta command; "---" starts a new page, "{id" opens a form
// definition of that id and "}" closes it, "#" draws a rectangle. The page
// data, running content, template pass and page shrink pass all run over the
// pages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout/core/page_data.h"
#include "layout/core/pages.h"
#include "layout/core/running_content.h"
#include "page/page_shrink.h"
#include "fuzz_target.h"

namespace fuzz_page_markers {

using namespace miraloten;
using namespace miraloten::canvas;

MIRALOTEN_FUZZ_TARGET(page_markers, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Document doc;
  doc.page_size = {Pt::from_points(600), Pt::from_points(800)};
  doc.pages.emplace_back();
  // A form whose closing line has not been read yet. The open forms make a stack with the
  // innermost at the back.
  struct Open {
    std::string id;
    std::vector<Command> commands;
  };
  std::vector<Open> forms;
  // Commands go to the innermost open form, or to the last page when none is open. The reference
  // points into a vector that can grow, so it is fetched anew for each command and not kept.
  auto target = [&]() -> std::vector<Command>& {
    return forms.empty() ? doc.pages.back().commands : forms.back().commands;
  };
  auto close_form = [&] {
    // The form is taken off the stack before target() is called, so its definition lands in the
    // enclosing form or page and not in itself.
    Open f = std::move(forms.back());
    forms.pop_back();
    target().push_back(cmd::DefineForm{std::move(f.id), Pt::from_points(10), Pt::from_points(5), std::move(f.commands)});
  };
  std::vector<std::string> keys;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. The whole rest is then removed, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Open forms are closed before the page is added, so their definitions stay on the page where
    // they began.
    if (line == "---") {
      while (!forms.empty()) close_form();
      doc.pages.emplace_back();
    } else if (!line.empty() && line[0] == '{' && forms.size() < 32) {
      forms.push_back(Open{std::string(line.substr(1)), {}});
    } else if (line == "}" && !forms.empty()) {
      close_form();
    } else if (line == "#") {
      target().push_back(cmd::DrawRect{Pt(), Pt(), Pt::from_points(5), Pt::from_points(5)});
    } else {
      // Only the first equals sign splits, so "a=b=c" gives key "a" and value "b=c". A line
      // without one is all key, with an empty value.
      const size_t eq = line.find('=');
      std::string key(line.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
      // The key is copied here because the next statement moves it away. Repeats are kept and
      // count towards the eight.
      if (keys.size() < 8 && !key.empty()) keys.push_back(key);
      target().push_back(cmd::Meta{std::move(key), std::move(value)});
    }
  }
  while (!forms.empty()) close_form();

  layout::PageDataConfig config;
  // The position picks the operation: the fourth key gets kind 0 and the number 21. A key that
  // occurs twice is assigned twice, and its later position wins.
  for (size_t i = 0; i < keys.size(); ++i)
    config[keys[i]] = layout::PageDataOp{static_cast<layout::PageDataOp::Kind>(i % 3), static_cast<uint32_t>(i * 7)};
  const layout::PageDataRecords records = layout::build_page_data_records(doc.pages, config);
  // Keys are arbitrary input, so one containing braces or colons also tests how the token text is
  // split.
  for (const std::string& k : keys) {
    (void)layout::expand_page_data_tokens("{page}/{pages} {sum:" + k + "} {every:" + k + "} {total_count:" + k + "}",
                                          1, doc.pages.size(), &records);
  }
  const auto running = layout::resolve_running_content(doc.pages);
  (void)running;

  // Every page through the template pass with a hook, then the page pass.
  std::vector<layout::PageTemplate> templates(1);
  templates[0].kind = 1;
  templates[0].name = "Page";
  templates[0].page_width = Pt::from_points(600);
  templates[0].page_height = Pt::from_points(800);
  templates[0].counter_reset = -5;
  templates[0].running_content_hook = std::make_shared<const layout::PageHook>(
      [](Canvas& c, const layout::PageContext& ctx) {
        // Draws the form held in the second slot of each running element, and skips elements where
        // that slot is empty.
        for (const auto& [name, slots] : ctx.running->running_elements)
          if (slots[1]) c.draw_form(Pt(), Pt(), slots[1]->width, slots[1]->height, slots[1]->resource_id);
      });
  std::vector<layout::PageStats> stats;
  layout::apply_running_content(templates, doc, stats);
  // Runs last, on the pages as the template pass left them.
  page::paginate_page_templates(doc);
  return 0;
}

}  // namespace fuzz_page_markers
