/*
 * Places replaced content in its box. Two axis ratios are derived from the intrinsic size, the fit
 * mode picks one, and object_position_offset turns the space left on each axis into an offset. The
 * early returns hand back the whole box with fitted false.
 */
#include "paint/object_fit.h"

#include <cmath>

namespace miraloten::paint {

Pt object_position_offset(const css::PositionAxis& c, Pt box_size, Pt object_size, const LengthBases& bases) {
  // Negative when the object overflows: box 100, object 200, Center gives -50, so both sides
  // overflow equally.
  const Pt free = box_size - object_size;
  switch (c.anchor) {
    case css::PositionAnchor::Center: return Pt::from_f32(free.to_f32() * 0.5f);
    // Measured back from the far edge: free 40 and offset 10 give 30.
    case css::PositionAnchor::End: return free - css::resolve_length(c.offset, free, bases.first, bases.second);
    default: return css::resolve_length(c.offset, free, bases.first, bases.second);
  }
}

FitRect object_fit_rect(ObjectFit fit, const ObjectPosition& position, const std::optional<std::pair<Pt, Pt>>& intrinsic,
                        Pt box_width, Pt box_height, const LengthBases& bases) {
  FitRect out{Pt(), Pt(), box_width, box_height, false};
  if (!intrinsic || !(box_width > Pt()) || !(box_height > Pt()) || !(intrinsic->first > Pt()) ||
      !(intrinsic->second > Pt()))
    return out;
  const float iw = intrinsic->first.to_f32(), ih = intrinsic->second.to_f32();
  const float sx = box_width.to_f32() / iw, sy = box_height.to_f32() / ih;
  // Extreme sizes can make a ratio zero, subnormal or infinite; isnormal rejects these.
  auto usable = [](float v) { return std::isnormal(v) && v > 0.0f; };
  if (!usable(sx) || !usable(sy)) return out;
  Pt w, h;
  auto scaled = [&](float s) {
    w = Pt::from_f32(iw * s);
    h = Pt::from_f32(ih * s);
  };
  switch (fit) {
    case ObjectFit::Fill: return out;
    // A 200x100 object in a 100x100 box has ratios 0.5 and 1: Contain gives 100x50, Cover 200x100.
    case ObjectFit::Contain: scaled(std::fmin(sx, sy)); break;
    case ObjectFit::Cover: scaled(std::fmax(sx, sy)); break;
    case ObjectFit::None:
      w = intrinsic->first;
      h = intrinsic->second;
      break;
    case ObjectFit::ScaleDown:
      if (intrinsic->first <= box_width && intrinsic->second <= box_height) {
        w = intrinsic->first;
        h = intrinsic->second;
      } else {
        scaled(std::fmin(sx, sy));
      }
      break;
  }
  return FitRect{object_position_offset(position[0], box_width, w, bases),
                 object_position_offset(position[1], box_height, h, bases), w, h, true};
}

}  // namespace miraloten::paint
