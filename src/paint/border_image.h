// Border images by the nine-slice rule: the source cut into corners, edges
// and a middle; corners drawn into the corners of the border-image area,
// edges stretched, repeated, rounded or spaced along the sides, the middle
// only with `fill`. Raster sources are cut into nine PNG pieces (or solid
// colours) first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/properties/border_image.h"
#include "css/values/image.h"
#include "paint/box_record.h"
#include "paint/geometry.h"

namespace miraloten::paint {

using css::BorderImageRepeat;

struct BorderImage {
  css::CssImage source;
  std::array<css::BorderImageOutsetValue, 4> outsets{};
  std::array<css::BorderImageWidthValue, 4> widths{};
  std::array<css::SliceValue, 4> slices{};
  bool fill = false;
  BorderImageRepeat horizontal = BorderImageRepeat::Stretch;
  BorderImageRepeat vertical = BorderImageRepeat::Stretch;
};

// One of the nine pieces of a raster source, row by row from the top left.
struct BorderImagePiece {
  std::optional<std::string> data_url;
  bool solid = false;
  Color color;
};

struct Segment {
  Pt position, size;
  bool operator==(const Segment&) const = default;
};

// False when the box has no border image or its source has no size; the
// ordinary borders are painted then.
bool paint_border_image(const BoxRecord& box, const BorderImage* image, Canvas& canvas, Pt x, Pt y, Pt width,
                        Pt height, const SideWidths& borders);
// At most 10,000 segments; a finer tiling is one stretched segment.
std::vector<Segment> border_image_edge_segments(Pt start, Pt length, Pt tile, BorderImageRepeat mode);
void draw_border_image_piece(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece,
                             Pt image_width, Pt image_height, const Rect& src, const Rect& dst);
void paint_border_image_horizontal_edge(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece,
                                        Pt image_width, Pt image_height, const Rect& src, const Rect& dst,
                                        BorderImageRepeat mode);
void paint_border_image_vertical_edge(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece,
                                      Pt image_width, Pt image_height, const Rect& src, const Rect& dst,
                                      BorderImageRepeat mode);
std::optional<Color> solid_gradient_colour(const css::CssImage& image);

}  // namespace miraloten::paint
