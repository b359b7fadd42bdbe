// Command lists drawn once and reused: a page's copy of a running-content
// list with its page tokens expanded, and the recorded surfaces of compiled
// fragments, drawn once into a one-page canvas however often they are shown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "layout/core/page_data.h"

namespace miraloten::layout {

// A copy of `commands` for one page: the texts of DrawString commands, also
// inside form definitions, get their page tokens expanded; every other
// command is copied unchanged.
std::vector<canvas::Command> instantiate_page_template(std::span<const canvas::Command> commands,
                                                       uint64_t page_number, uint64_t page_count,
                                                       const PageDataRecords* records);

using SurfaceCommands = std::shared_ptr<const std::vector<canvas::Command>>;
// Draws a surface: canvas, x, y, width, height.
using SurfaceDraw = std::function<void(canvas::Canvas&, Pt, Pt, Pt, Pt)>;

// Draws the surface at the origin of a canvas of its size and keeps the
// commands of the first page (none when nothing was drawn).
SurfaceCommands record_fragment_surface(Pt width, Pt height, const SurfaceDraw& draw);

// The once-only recording that a fragment and all its copies share: the
// first holder to draw records, any other waits for that list.
class FragmentSurfaceCell {
 public:
  const SurfaceCommands& get(Pt width, Pt height, const SurfaceDraw& draw) {
    std::call_once(once_, [&] { commands_ = record_fragment_surface(width, height, draw); });
    return commands_;
  }

 private:
  std::once_flag once_;
  SurfaceCommands commands_;
};

}  // namespace miraloten::layout
