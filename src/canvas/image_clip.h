// The visible part of an image drawn with a source clip: which pixels of the
// image it names and where they land inside the command's box. Shared by the
// rasteriser and the PDF page-content writer.
#pragma once

#include <cstdint>
#include <optional>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::canvas {

struct ImagePixelRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t image_width = 0, image_height = 0;
  bool operator==(const ImagePixelRect&) const = default;
};

// The pixel rectangle named by the clip (left and top rounded down, right and
// bottom up, clamped to the image), or none when a size is not positive, the
// rectangle is empty or it is the whole image.
std::optional<ImagePixelRect> image_source_clip_pixels(const ImageSourceClip& clip, Pt box_width, Pt box_height,
                                                       uint32_t image_width, uint32_t image_height);

struct ImageExtent {
  Pt x, y, width, height;
  bool operator==(const ImageExtent&) const = default;
};

// The box of the rectangle's part inside the box (x, y, width, height), in
// milli-points with halves rounded away from zero.
ImageExtent scale_image_extent(const ImagePixelRect& rect, Pt x, Pt y, Pt width, Pt height);

}  // namespace miraloten::canvas
