// The page side of pagination: page templates and their choice, what a page
// records when it starts and when it is finished, per-page statistics, and
// the pass after pagination in which each template paints its running
// content over its pages. Templates are built by page setup, which ranks
// above layout and hands its hooks and running-content resolver in.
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
#include "layout/flowable.h"
#include "layout/placement.h"

namespace miraloten::layout {

// What a page's margin boxes draw from: the form of each running element and
// the value of each named string on the page.
struct RunningContent {
  std::map<std::string, std::string, std::less<>> running_elements;
  std::map<std::string, std::string, std::less<>> named_strings;
};

struct PageContext {
  std::string_view template_name;
  const RunningContent* running = nullptr;  // never null when handed to a hook
  uint64_t page_number = 1;
  uint64_t page_count = 1;
  int32_t page_counter = 1;
};

using PageHook = std::function<void(Canvas&, const PageContext&)>;
// One record per page of the finished document.
using RunningContentResolver = std::function<std::vector<RunningContent>(std::span<const canvas::Page>)>;

struct PageTemplate {
  uint32_t kind = 0;                  // canvas::template_kind
  std::optional<PageKey> page_name;   // kinds 7 to 12
  std::string name;                   // recorded as "mq.page_template"
  std::vector<Rect> frames;           // in fill order
  std::optional<int32_t> counter_reset;
  std::optional<int32_t> counter_increment;
  canvas::PagePresentation presentation;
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

// The page counters and the templates' running-content hooks over the
// finished pages; `resolve` may be empty (no running content).
void apply_running_content(std::span<const PageTemplate> templates, canvas::Document& document,
                           std::vector<PageStats>& stats, const RunningContentResolver& resolve);

}  // namespace miraloten::layout
