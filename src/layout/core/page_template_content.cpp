/*
 * Makes page copies of prepared command lists and records a fragment's drawing as a reusable list.
 * The page copy descends into form definitions by calling itself on their commands, so tokens
 * expand at any depth with the same page numbers and records, and the source list stays untouched
 * for the next page.
 */
#include "layout/core/page_template_content.h"

namespace miraloten::layout {

std::vector<canvas::Command> instantiate_page_template(std::span<const canvas::Command> commands,
                                                       uint64_t page_number, uint64_t page_count,
                                                       const PageDataRecords* records) {
  std::vector<canvas::Command> out;
  out.reserve(commands.size());
  for (const canvas::Command& c : commands) {
    if (const auto* s = c.get_if<canvas::cmd::DrawString>()) {
      out.emplace_back(canvas::cmd::DrawString{s->x, s->y, expand_page_data_tokens(s->text, page_number, page_count, records)});
    } else if (const auto* f = c.get_if<canvas::cmd::DefineForm>()) {
      out.emplace_back(canvas::cmd::DefineForm{f->resource_id, f->width, f->height,
                                               instantiate_page_template(f->commands, page_number, page_count, records)});
    } else if (const auto* g = c.get_if<canvas::cmd::DefineIsolatedForm>()) {
      out.emplace_back(canvas::cmd::DefineIsolatedForm{
          g->resource_id, g->width, g->height, instantiate_page_template(g->commands, page_number, page_count, records)});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

SurfaceCommands record_fragment_surface(Pt width, Pt height, const SurfaceDraw& draw) {
  canvas::Canvas canvas(width, height);
  // An empty std::function would throw when called, so the draw is skipped.
  if (draw) draw(canvas, Pt::ZERO, Pt::ZERO, width, height);
  canvas::Document doc = std::move(canvas).finish();
  // Callers get an empty list rather than a null pointer when the canvas yields no page.
  if (doc.pages.empty()) return std::make_shared<const std::vector<canvas::Command>>();
  return std::make_shared<const std::vector<canvas::Command>>(std::move(doc.pages.front().commands));
}

}  // namespace miraloten::layout
