// The last pass over the pages of a layout pass: content wider than its page
// area shrinks every page by one common factor, and content that runs past
// the bottom of a page's area (or begins above it) is drawn again, clipped
// and marked as an artifact, at the top of the next page's area (or the
// bottom of the previous one). Only the content after each page's template
// marker changes.
#pragma once

#include <cstdint>
#include <optional>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::page {

// What the pass reads of one page; lengths in milli-points unless Pt.
struct PageAreaInfo {
  std::optional<int64_t> scroll_top;
  std::optional<int64_t> scroll_bottom;
  int64_t page_width_milli = 0;
  Pt page_width, page_height;
  Pt area_x, area_y, area_width, area_height;
  int64_t max_right = 0;
  size_t template_end = 0;  // commands up to and including the template marker
  float local_scale = 1;
};

PageAreaInfo page_area_info(const canvas::Page& page, Pt default_width, Pt default_height);

// What one page tells of the pass: content wider than its area (every page
// then shrinks), content past the bottom of its area (continued on the next
// page, if any) or above its top (continued on the previous one, if any).
bool needs_shrink(const PageAreaInfo& page);
bool overflows_bottom(const PageAreaInfo& page);
bool overflows_top(const PageAreaInfo& page);

// Changes the document in place; a document that needs neither shrink nor
// continuation is left exactly as it was. With MIRALOTEN_PAGE_SHRINK_DEBUG
// set (read once per process), each shrunk page writes a line to standard
// error.
void paginate_page_templates(canvas::Document& document);

}  // namespace miraloten::page
