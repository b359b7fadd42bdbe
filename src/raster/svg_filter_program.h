// SVG filter programs run over a filtered form's layer: the primitives of a
// compiled "filter" element (blur, offset, colour matrix, component transfer,
// flood, composite in, morphology, drop shadow, merge, blend) wired by named
// results, in sRGB or linear light, clipped to the filter region.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "canvas/command.h"
#include "raster/geometry.h"
#include "raster/surface.h"

namespace miraloten::raster {

struct SvgFilterOutput {
  RasterSurface layer;                // same size as the input layer, premultiplied
  std::array<int32_t, 4> region{};    // x0, y0, x1, y1 in pixels, half-open, within the layer
};

// Evaluates the program over `layer` (premultiplied RGBA, the size of the
// target surface). `device` is the form's device transform; its linear part
// scales the program's lengths into pixels. Nothing when a blur or a drop
// shadow would run over more than 2^28 pixels.
std::optional<SvgFilterOutput> run_svg_filter_program(const RasterSurface& layer, const canvas::SvgFilterProgram& program,
                                                      const RasterTransform& device);

// True when the program holds a blur of positive deviation or a drop shadow of
// positive blur radius: its region is then the area the filter touched.
bool svg_filter_program_blurs(const canvas::SvgFilterProgram& program);

// One line of bytes eroded (minimum) or dilated (maximum) over a window of
// `radius` on each side; positions outside the line count as 0.
std::vector<uint8_t> morphology_pass_1d(const std::vector<uint8_t>& line, uint32_t radius, bool dilate);

// A colour in [0, 1] as three bytes, decoded to linear light first when
// `linear` is set.
std::array<uint8_t, 3> filter_color_to_rgb8(const canvas::Color& color, bool linear);

}  // namespace miraloten::raster
