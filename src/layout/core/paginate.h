// The pagination loop: places a story into the frames of page templates,
// honours forced breaks, page sides and named pages, paints positioned boxes
// on the pages, carries deferred footnotes on, and records every decision as
// a pagination event in the pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "core/result.h"
#include "layout/core/flowable.h"
#include "layout/core/pages.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::canvas {
class Canvas;
}

namespace miraloten::layout {

struct PaginationInput {
  std::optional<uint64_t> doc_id;
  std::vector<PageTemplate> templates;
  std::vector<FlowableBox> story;
  std::shared_ptr<diag::DebugLog> debug_log;
  // Finished pages are held packed (canvas/packed.h): for a caller that
  // reads them through canvas::page_commands or unpacks them.
  bool pack_pages = false;
  // The pagination events record each flowable's whole height. Off when no
  // trace reads them: long boxes then lay out their children only as the
  // pages need them (see lazy_stacking), with the same pages.
  bool exact_wrapped_heights = true;
  // Handed to the canvas: called as each page is finished (Canvas::page_finished).
  std::function<void(canvas::Canvas&)> page_finished;
};

struct PaginationResult {
  canvas::Document document;
  std::vector<PageStats> stats;
  double total_milliseconds = 0;
  // Lines for standard error ("[miraloten][layout] ...", each ending in a
  // newline), one per piece the last resort drew clipped.
  std::vector<std::string> warnings;
};

struct LayoutError {
  enum class Kind : uint8_t { NoPageTemplate, Unplaceable };
  Kind kind = Kind::NoPageTemplate;
  std::string detail;  // Unplaceable: what could not be placed, and where
  std::string to_string() const;
};

// Ends with Unplaceable when a flowable cannot be placed in the last frame of
// an empty page, and also when pagination stops making progress: runs of
// pages without any frame to place into, or splits whose rest never shrinks.
Result<PaginationResult, LayoutError> paginate_frames(PaginationInput input);

}  // namespace miraloten::layout
