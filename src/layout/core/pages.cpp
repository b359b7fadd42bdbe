/*
 * Chooses the template of each page, opens and closes pages on the canvas, and afterwards adds
 * running content to the finished document. `start_page` resets the frame cursors and records the
 * template's name as a marker; `finish_page` draws the remaining positioned boxes, stores the
 * statistics and shows the page. Once the whole document exists, `apply_running_content` finds
 * each page's template again through that marker and merges in what its hook draws. The `PageRun`
 * carries draw counts and timing from one call to the next.
 */
#include "layout/core/pages.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "canvas/meta.h"
#include "canvas/packed.h"

namespace miraloten::layout {

namespace {

// What the canvas selector looks at; the list of these runs parallel to the templates.
struct TemplateKey {
  uint32_t kind;
  std::optional<PageKey> name;
};

// The sum is formed in 64 bits and then clamped: 2147483647 plus 1 stays 2147483647.
int32_t saturating_add(int32_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Each box gets the page origin and the full page size, and counts as one draw in the page's
// statistics.
void draw_positioned(Canvas& canvas, const std::vector<FlowableBox>& boxes, const PageTemplate& tmpl, PageRun& run) {
  for (const FlowableBox& b : boxes) {
    b->draw(canvas, Pt::ZERO, Pt::ZERO, tmpl.page_width, tmpl.page_height);
    ++run.draw_count;
  }
}

}  // namespace

namespace {

// A list keyed by page number: its templates with a page come first, in
// ascending page order, then at most one for the pages between the keys.
const PageTemplate* select_keyed_template(std::span<const PageTemplate> templates, uint64_t page_number) {
  // The caller has checked that the first template has a page, so the keyed part is not empty and
  // `back()` is valid.
  const auto keyed_end = std::find_if(templates.begin(), templates.end(),
                                      [](const PageTemplate& t) { return !t.sequence_page.has_value(); });
  const uint64_t p = std::max<uint64_t>(page_number, 1);
  const auto keyed = std::span<const PageTemplate>(templates.begin(), keyed_end);
  // From the last key on, its template repeats. With keys 1, 3 and 5, page 7 takes 5; page 4 takes
  // the unkeyed template, or 5 when there is none. This return also ensures that the search below
  // finds an element.
  if (p >= *keyed.back().sequence_page) return &keyed.back();
  const auto it = std::lower_bound(keyed.begin(), keyed.end(), p,
                                   [](const PageTemplate& t, uint64_t v) { return *t.sequence_page < v; });
  if (*it->sequence_page == p || keyed_end == templates.end()) return &*it;
  return &*keyed_end;
}

}  // namespace

// The list must not be empty, as its first element is read at once and decides between page keys
// and the rules by kind, name and blank state.
const PageTemplate& select_page_template(std::span<const PageTemplate> templates, uint64_t page_number, bool blank,
                                         const std::optional<PageKey>& page_name) {
  if (templates.front().kind == canvas::template_kind::NONE && templates.front().sequence_page)
    return *select_keyed_template(templates, page_number);
  std::vector<TemplateKey> keys;
  keys.reserve(templates.size());
  for (const PageTemplate& t : templates) keys.push_back({t.kind, t.page_name});
  // Beyond 2^32 - 1 pages the parity is kept.
  const uint32_t n = page_number <= UINT32_MAX ? uint32_t(page_number) : uint32_t(UINT32_MAX - 1 + (page_number % 2));
  const TemplateKey& chosen = canvas::select_page_template<TemplateKey, std::optional<PageKey>>(
      std::span<const TemplateKey>(keys), n, blank, page_name.has_value(), page_name);
  // The selector returns a reference into `keys`, whose offset is the index of the template, as
  // both lists have the same order.
  return templates[static_cast<size_t>(&chosen - keys.data())];
}

std::string recorded_template_name(const PageTemplate& tmpl, uint64_t page_number) {
  if (!tmpl.numbered_name) return tmpl.name;
  return tmpl.name + std::to_string(page_number);
}

void start_page(Canvas& canvas, uint64_t page_number, const PageTemplate& tmpl, const PositionedLists& positioned,
                PageRun& run, PageStart mode) {
  if (mode == PageStart::InPlace) {
    canvas.reset_page(tmpl.page_width, tmpl.page_height);
    run.draw_count = 0;  // what was drawn on the page is gone
  } else if (mode == PageStart::Next) {
    canvas.set_page_size(tmpl.page_width, tmpl.page_height);
  }
  canvas.set_page_presentation(tmpl.presentation);
  run.cursors.clear();
  run.cursors.reserve(tmpl.frames.size());
  for (const Rect& f : tmpl.frames) run.cursors.emplace_back(f);
  run.frame_index = 0;
  run.page_has_content = false;
  if (tmpl.page_start_hook && *tmpl.page_start_hook) {
    static const PageRunningContent kNone;
    const std::string name = recorded_template_name(tmpl, page_number);
    PageContext ctx;
    ctx.template_name = name;
    ctx.running = &kNone;
    ctx.page_number = page_number;
    // The total is unknown while pages are still being made, so the hook sees the current number
    // as the count.
    ctx.page_count = page_number;
    ctx.page_counter = static_cast<int32_t>(std::min<uint64_t>(page_number, INT32_MAX));
    (*tmpl.page_start_hook)(canvas, ctx);
  }
  if (tmpl.numbered_name) {
    canvas.meta_owned(canvas::markers::PAGE_TEMPLATE, recorded_template_name(tmpl, page_number));
  } else {
    canvas.meta(canvas::markers::PAGE_TEMPLATE, tmpl.name);
  }
  // Drawn as the page opens, so whatever follows on the page paints over these boxes.
  draw_positioned(canvas, positioned.fixed_negative, tmpl, run);
  if (page_number == 1) draw_positioned(canvas, positioned.out_of_flow_negative, tmpl, run);
}

void finish_page(Canvas& canvas, uint64_t page_number, const PageTemplate& tmpl, const PositionedLists& positioned,
                 PageRun& run) {
  if (page_number == 1) draw_positioned(canvas, positioned.out_of_flow_non_negative, tmpl, run);
  draw_positioned(canvas, positioned.fixed_non_negative, tmpl, run);
  // An empty page is not shown and leaves no statistics entry.
  if (canvas.commands.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - run.timer).count();
  run.total_milliseconds += ms;
  run.stats.push_back(PageStats{page_number, ms, canvas.commands.size(), run.draw_count});
  run.last_command_count = canvas.commands.size();
  canvas.show_page();
  canvas.commands.reserve(run.last_command_count);
  run.draw_count = 0;
  run.timer = std::chrono::steady_clock::now();
}

// The template a finished page names: the first of that name, the numbered
// template when its name with the page's number matches, else the first.
static const PageTemplate& template_of_page(std::span<const PageTemplate> templates,
                                            const std::unordered_map<std::string_view, size_t>& by_name,
                                            const PageTemplate* numbered, const canvas::Page& page,
                                            uint64_t page_number) {
  // The first template marker decides; an unknown name ends the search with the first template. A
  // numbered template named "Page" matches "Page12" only as page 12.
  for (const canvas::Command& c : page.commands) {
    const auto* meta = c.get_if<canvas::cmd::Meta>();
    if (meta == nullptr || meta->key != canvas::markers::PAGE_TEMPLATE) continue;
    if (auto it = by_name.find(meta->value); it != by_name.end()) return templates[it->second];
    if (numbered != nullptr && meta->value == recorded_template_name(*numbered, page_number)) return *numbered;
    break;
  }
  return templates.front();
}

void apply_running_content(std::span<const PageTemplate> templates, canvas::Document& document,
                           std::vector<PageStats>& stats) {
  if (templates.empty()) return;
  std::unordered_map<std::string_view, size_t> by_name;
  bool any_hook = false;
  const PageTemplate* numbered = nullptr;
  for (size_t i = 0; i < templates.size(); ++i) {
    by_name.try_emplace(templates[i].name, i);
    if (numbered == nullptr && templates[i].numbered_name) numbered = &templates[i];
    any_hook = any_hook || (templates[i].running_content_hook && *templates[i].running_content_hook);
  }
  // Without a hook no page changes.
  if (!any_hook) return;
  // The running content is read across pages: packed pages are unpacked.
  canvas::unpack_pages(document.pages);
  // Resolved for all pages before the loop below, which moves the commands out of each page.
  std::vector<PageRunningContent> running = resolve_running_content(document.pages);
  static const PageRunningContent kNone;
  const uint64_t page_count = document.pages.size();
  int32_t counter = 0;
  for (size_t i = 0; i < document.pages.size(); ++i) {
    canvas::Page& page = document.pages[i];
    const PageTemplate* tmpl = &template_of_page(templates, by_name, numbered, page, i + 1);
    // The counter moves on before the hook test, so pages without running content are counted too.
    // Starting from 0, a page without its own settings adds 1; a reset to 5 gives 5, or 7 with an
    // increment of 2.
    if (tmpl->counter_reset) {
      counter = *tmpl->counter_reset;
      if (tmpl->counter_increment) counter = saturating_add(counter, *tmpl->counter_increment);
    } else {
      counter = saturating_add(counter, tmpl->counter_increment.value_or(1));
    }
    if (!tmpl->running_content_hook || !*tmpl->running_content_hook) continue;
    Canvas hook_canvas(tmpl->page_width, tmpl->page_height);
    const std::string name = recorded_template_name(*tmpl, i + 1);
    PageContext ctx;
    ctx.template_name = name;
    ctx.running = i < running.size() ? &running[i] : &kNone;
    ctx.page_number = i + 1;
    ctx.page_count = page_count;
    ctx.page_counter = counter;
    (*tmpl->running_content_hook)(hook_canvas, ctx);
    canvas::Document drawn = std::move(hook_canvas).finish();
    std::vector<canvas::Command> hook_commands;
    if (!drawn.pages.empty()) hook_commands = std::move(drawn.pages.back().commands);
    std::vector<canvas::Command> merged;
    merged.reserve(page.commands.size() + hook_commands.size() + 4);
    // Each part gets its own saved state, so that a transform or colour left set by the page does
    // not reach the hook's drawing, which comes after and paints on top.
    merged.emplace_back(canvas::cmd::SaveState{});
    std::move(page.commands.begin(), page.commands.end(), std::back_inserter(merged));
    merged.emplace_back(canvas::cmd::RestoreState{});
    merged.emplace_back(canvas::cmd::SaveState{});
    // The hook's commands plus the four save and restore commands: 10 drawn commands raise the
    // page's count by 14.
    const uint64_t added = hook_commands.size() + 4;
    std::move(hook_commands.begin(), hook_commands.end(), std::back_inserter(merged));
    merged.emplace_back(canvas::cmd::RestoreState{});
    page.commands = std::move(merged);
    // The statistics list may be shorter than the document; pages beyond it are left without an
    // update.
    if (i < stats.size()) {
      uint64_t& count = stats[i].command_count;
      count = count > UINT64_MAX - added ? UINT64_MAX : count + added;
    }
  }
}

}  // namespace miraloten::layout
