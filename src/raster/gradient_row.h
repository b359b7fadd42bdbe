// Gradients composited in the Normal blend mode four pixels at a time (eight
// with AVX2 for linear and radial ones): the same float operations per pixel
// as the one-pixel path (colour at the pixel centre, coverage times clip,
// composite_normal_sse), so the bytes are identical; only the grouping
// differs. Linear, focal and two-circle radial gradients are coloured in
// registers, their stops mixed at once when a group shares a stop interval.
#pragma once

#include <cstdint>

#include "raster/coverage.h"
#include "raster/paint.h"

namespace miraloten::raster {

// Whether this build has the four-pixel path (SSE2).
bool has_gradient_row_path();

// Whether the calling thread takes the eight-pixel path for linear and
// radial gradients where the processor has it (AVX2; initially true). The bytes are the same
// either way; tests turn it off to check the four-pixel path too.
bool& gradient_rows_wide();

// Composites coverage bytes cov[lo, hi) of row y (pixel x0 + i for byte i),
// narrowed by the clip when there is one, with the gradient of `eval` whose
// drawing space is reached from device space by `to_drawing`.
void composite_gradient_row(uint8_t* dst_row, uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi,
                          const ClipMask* clip, const PaintEvaluator& eval, const InverseTransform& to_drawing);

}  // namespace miraloten::raster
