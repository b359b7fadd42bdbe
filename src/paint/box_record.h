// What the box painters read of a block box: a small view of the container's
// box record (snap flags, font bases, radius lengths, clip and clip-path, the
// whole-box geometry of a fragment, the colour filter) and of its layout
// result. The container fills it; the painters never own the values they
// point at.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/pt.h"
#include "css/properties/effect_values.h"
#include "css/values/lengths.h"
#include "css/properties/shape_values.h"

namespace miraloten::paint {

// Four horizontal radii (top-left, top-right, bottom-right, bottom-left),
// then the four vertical ones in the same corner order.
using RadiusLengths = std::array<css::LengthValue, 8>;

// Top, right, bottom, left.
using SideLengths = std::array<css::LengthValue, 4>;

// The geometry of the whole box of which a split box is a fragment.
struct WholeBoxGeometry {
  RadiusLengths radii{};
  Pt border_box_height;
  Pt offset_y;  // the fragment's vertical offset within the whole box
  std::array<Pt, 4> borders{};
  std::array<Pt, 4> paddings{};
};

struct BoxRecord {
  bool snap_x = false;
  bool snap_y = false;
  Pt font_size = Pt::from_points(12);
  Pt root_font_size = Pt::from_points(12);
  std::optional<RadiusLengths> radius_lengths;
  const css::BasicShape* clip_path = nullptr;
  css::GeometryBox clip_path_box = css::GeometryBox::BorderBox;
  std::optional<SideLengths> clip_path_inset;  // the clip rectangle of `clip`
  std::optional<WholeBoxGeometry> whole_box;
  bool per_fragment_geometry = false;
  const css::PaintFilterSpec* filter = nullptr;  // the element's colour filter
};

// The layout result of a block box, the fields the painters read.
struct BoxLayout {
  std::array<Pt, 4> margins{};
  std::array<Pt, 4> borders{};
  std::array<Pt, 4> paddings{};
  Pt width, height;  // border box
  Pt content_height;
};

}  // namespace miraloten::paint
