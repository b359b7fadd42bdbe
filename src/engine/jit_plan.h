// The document plan of a render: every page as an ordered list of
// placements, each naming a recorded command list (a paintable), its layer
// (background, content, overlay) and the box it covers. With jit_mode
// "plan" the plan is built and traced ("jit.plan", "jit.docplan") while the
// pages are composed directly; with "replay" the final pages are replayed
// from it, also page by page on the pool for the parallel batch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "diag/debug_log.h"
#include "font/faces/registry.h"
#include "layout/core/page_data.h"

namespace miraloten::engine {

class PdfEngine;

enum class PlanLayer : uint8_t { Background = 0, Content = 1, Overlay = 2 };

struct PlanBox {
  Pt x, y, w, h;
  bool operator==(const PlanBox&) const = default;
};

struct PlanPlacement {
  std::optional<PlanBox> bbox;  // always set by build_jit_plan
  uint64_t paintable = 0;       // index into JitPlan::paintables
  std::optional<std::array<float, 6>> transform;
  PlanLayer layer = PlanLayer::Content;
};

struct PlanPage {
  std::vector<PlanPlacement> placements;  // background, content, overlay
  // A copy of the page's values, one per key of the plan's page data.
  std::optional<std::vector<layout::PageDataValue>> data;
  uint64_t n = 0;  // from 1
  uint64_t page_count = 0;
  Pt page_width, page_height;  // the page's own size
};

struct JitPlan {
  std::vector<PlanPage> pages;
  std::vector<std::vector<canvas::Command>> paintables;
  std::optional<layout::PageDataRecords> page_data;
  std::map<std::string, uint64_t> font_use;  // nothing fills it yet
  uint64_t doc_id = 0;
  Pt page_width, page_height;
  uint64_t page_count = 0;

  uint64_t placement_count() const;
};

// The plan of a laid-out document and its layer pages. With a log the
// placements get measured bounds and the "jit.plan" and "jit.docplan" lines
// are written; without one every box is the whole page. Never fails.
JitPlan build_jit_plan(uint64_t doc_id, const canvas::Document& document, const canvas::Document* background,
                       const canvas::Document* overlay, std::optional<layout::PageDataRecords> page_data,
                       std::shared_ptr<diag::DebugLog> log, const font::FontRegistry* fonts);

// What a command list paints, untransformed boxes of "__mq_bbox" markers
// included; none when nothing measurable is drawn.
std::optional<PlanBox> plan_page_bounds(std::span<const canvas::Command> commands, Pt page_height,
                                        const font::FontRegistry* fonts);

// The affine matrix (a, b, c, d, e, f) a transform command applies in page
// space (y down, against the page height), as the rasteriser applies it.
std::optional<std::array<float, 6>> command_affine_transform(const canvas::Command& command, Pt page_height);

// The lists in order up to the first missing one, at the given page size.
canvas::Document collect_replayed_pages(std::vector<std::optional<std::vector<canvas::Command>>> pages, Pt width,
                                        Pt height);

// One plan page replayed: clones of its placements' paintables in order,
// with a "jit.paint" line when there is a log.
std::vector<canvas::Command> replay_plan_step(const JitPlan& plan, const std::shared_ptr<diag::DebugLog>& log,
                                              size_t page_index);

// Every plan page replayed over the pool (one worker inside a pool job), in
// page order.
std::vector<std::vector<canvas::Command>> replay_plan_parallel(const JitPlan& plan,
                                                               const std::shared_ptr<diag::DebugLog>& log);

// The final pages by the engine's jit_mode: "off" and "plan" compose the
// layers into the content pages (building and dropping a plan in "plan"
// when none is given), "replay" rebuilds them from the plan.
canvas::Document apply_jit_mode(const PdfEngine& engine, uint64_t doc_id, canvas::Document content,
                                std::optional<canvas::Document> background, std::optional<canvas::Document> overlay,
                                std::optional<layout::PageDataRecords> page_data, std::optional<JitPlan> plan);

}  // namespace miraloten::engine
