// The page side of pagination: page templates and their choice, what a page
// records when it starts and when it is finished, per-page statistics, and
// the pass after pagination in which each template paints its running
// content over its pages. Templates are built by page setup, which ranks
// above layout and hands its hooks in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "layout/core/flowable.h"
#include "layout/core/placement.h"
#include "layout/core/running_content.h"

namespace miraloten::layout {

struct PageContext {
  std::string_view template_name;
  const PageRunningContent* running = nullptr;  // never null when handed to a hook
  uint64_t page_number = 1;
  uint64_t page_count = 1;
  int32_t page_counter = 1;
};

using PageHook = std::function<void(Canvas&, const PageContext&)>;

struct PageTemplate {
  uint32_t kind = 0;                  // canvas::template_kind
  std::optional<PageKey> page_name;   // kinds 7 to 12
  std::string name;                   // recorded as "mq.page_template"
  // Lists keyed by page number (every kind 0): the page this template
  // serves; the template without one serves the pages between the keys.
  std::optional<uint64_t> sequence_page;
  bool numbered_name = false;  // records `name` followed by the page number
  std::vector<Rect> frames;           // in fill order
  std::optional<int32_t> counter_reset;
  std::optional<int32_t> counter_increment;
  canvas::PagePresentation presentation;
  // The @footnote block of the page style, carried by the footnote calls.
  FootnoteArea footnote_area;
  Pt page_width, page_height;
  std::shared_ptr<const PageHook> page_start_hook;
  std::shared_ptr<const PageHook> running_content_hook;
};

struct PageStats {
  uint64_t page_number = 0;
  double milliseconds = 0;
  uint64_t command_count = 0;
  uint64_t draw_count = 0;
};

// The boxes pagination keeps out of the flow, each list sorted by z_index.
struct PositionedLists {
  std::vector<FlowableBox> fixed_negative;
  std::vector<FlowableBox> fixed_non_negative;
  std::vector<FlowableBox> out_of_flow_negative;
  std::vector<FlowableBox> out_of_flow_non_negative;
};

// The state of the page being filled, changed by the page operations.
struct PageRun {
  std::vector<FrameCursor> cursors;
  size_t frame_index = 0;
  bool page_has_content = false;
  uint64_t draw_count = 0;
  size_t last_command_count = 0;  // room reserved for the next page's commands
  std::vector<PageStats> stats;
  double total_milliseconds = 0;
  std::chrono::steady_clock::time_point timer = std::chrono::steady_clock::now();
};

// The template of page `page_number` (from 1); `templates` must not be empty.
const PageTemplate& select_page_template(std::span<const PageTemplate> templates, uint64_t page_number, bool blank,
                                         const std::optional<PageKey>& page_name);

enum class PageStart : uint8_t {
  Next,     // records the new page size
  First,    // the canvas already has the size: no page-size marker
  InPlace,  // the empty current page changes template: its commands are discarded
};

void start_page(Canvas& canvas, uint64_t page_number, const PageTemplate& tmpl, const PositionedLists& positioned,
                PageRun& run, PageStart mode);
void finish_page(Canvas& canvas, uint64_t page_number, const PageTemplate& tmpl, const PositionedLists& positioned,
                 PageRun& run);

// The name recorded on page `page_number` of this template.
std::string recorded_template_name(const PageTemplate& tmpl, uint64_t page_number);

// The page counters and the templates' running-content hooks over the
// finished pages, with the running content resolved from their markers.
void apply_running_content(std::span<const PageTemplate> templates, canvas::Document& document,
                           std::vector<PageStats>& stats);

}  // namespace miraloten::layout
