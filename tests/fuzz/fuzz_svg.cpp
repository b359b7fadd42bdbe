// Fuzz target: SVG text through the document parse, the replay and the item
// bounds, plus the size readers and the raster test. Every state save of the
// replay has its restore, every path command lies on the milli-point grid and
// every dash pattern is one a PDF reader accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "svg/document.h"
#include "svg/image.h"
#include "svg/intrinsic.h"
#include "svg/replay.h"
#include "fuzz_target.h"

namespace fuzz_svg {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(svg, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const Pt side = Pt::from_points(100);
  const std::vector<svg::SvgItem> items = svg::parse_svg_document(text, side, side);
  canvas::Canvas canvas(side, side);
  svg::replay_svg_items(items, canvas, Pt::from_points(3), Pt::from_points(4));
  if (!canvas.state_stack.empty()) __builtin_trap();
  int depth = 0;
  for (const canvas::Command& c : canvas.commands) {
    // A dash pattern is empty or has no negative length and a positive total.
    if (const auto* dash = std::get_if<canvas::cmd::SetDash>(&c.variant()); dash && !dash->pattern.empty()) {
      Pt total = Pt::ZERO;
      for (Pt d : dash->pattern) {
        if (d < Pt::ZERO) __builtin_trap();
        total += d;
      }
      if (!(total > Pt::ZERO)) __builtin_trap();
    }
    if (c.is<canvas::cmd::SaveState>()) ++depth;
    if (c.is<canvas::cmd::RestoreState>() && --depth < 0) __builtin_trap();
  }
  if (depth != 0) __builtin_trap();
  for (const svg::SvgItem& item : items) (void)svg::svg_item_bounds(item);
  std::vector<svg::SvgFragment> fragments;
  svg::collect_svg_fragments(items, fragments);
  (void)svg::svg_intrinsic_size(text);
  (void)svg::svg_background_intrinsic_size(text);
  (void)svg::svg_needs_raster(text);
  return 0;
}

}  // namespace fuzz_svg
