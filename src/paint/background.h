// Background and mask layers: origin and clip boxes, the positioning area,
// intrinsic sizes, tile sizes and positions, and the tiles themselves, drawn
// as vector content or, for space and round, rasterised into one image
// (with crisp hard stops for round-repeated vertical gradients).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/values/image.h"
#include "css/properties/layer_values.h"
#include "paint/box_record.h"
#include "paint/geometry.h"
#include "paint/services.h"

namespace miraloten::paint {

using css::BackgroundAttachment;
using css::BackgroundBox;
using css::BackgroundSize;
using css::LayerPosition;
using BackgroundRepeat = css::RepeatStyle;

// Largest number of tiles a layer, a border-image edge or its middle draws
// one by one; past it the tiles are drawn as one rasterised pattern.
inline constexpr uint64_t kMaxLayerTiles = 10000;

// The box of one background call.
struct BackgroundBoxInputs {
  Rect border_box;
  SideWidths borders;
  SideWidths paddings;
  Pt content_width, content_height;
  CornerRadii radii;
  Pt scroll_content_height;
};

struct BackgroundLayer {
  css::CssImage image;
  BackgroundSize size;
  LayerPosition position;
  BackgroundRepeat repeat_x = BackgroundRepeat::Repeat;
  BackgroundRepeat repeat_y = BackgroundRepeat::Repeat;
  BackgroundAttachment attachment = BackgroundAttachment::Scroll;
  uint8_t blend_mode = 0;
  BackgroundBox origin = BackgroundBox::PaddingBox;
  BackgroundBox clip = BackgroundBox::BorderBox;
};

void paint_background_layer(const BoxRecord& box, Canvas& canvas, const BackgroundBoxInputs& inputs,
                            const BackgroundLayer& layer);

// Tile draws one box makes over all its background layers: the layers are
// taken from the top of the stack (the first listed) down while their draws
// fit, and the ones below are left out, so that thousands of layers stay
// bounded. A box with at most kMaxBoxTiles / kMaxLayerTiles layers always
// paints them all.
inline constexpr uint64_t kMaxBoxTiles = 100000;

// The tile draws paint_background_layer makes for the layer (0 when it
// paints nothing, at most kMaxLayerTiles).
uint64_t background_layer_tile_draws(const BoxRecord& box, const Canvas& canvas, const BackgroundBoxInputs& inputs,
                                     const BackgroundLayer& layer);

Rect background_clip_rect(BackgroundBox kind, Pt x, Pt y, Pt width, Pt height, const SideWidths& borders,
                          Pt padding_top, Pt padding_left, Pt content_width, Pt content_height);
CornerRadii background_clip_radii(BackgroundBox kind, const CornerRadii& radii, const SideWidths& borders,
                                  const SideWidths& paddings);
// Positions relative to the positioning area, and the effective tile extent.
std::pair<std::vector<float>, float> background_tile_positions(BackgroundRepeat mode, float offset, float area,
                                                               float tile, float clip_start, float clip_end);
Pt resolve_background_position(const BoxRecord& box, const css::PositionAxis& axis, Pt area, Pt tile);
Pt resolve_background_offset(const BoxRecord& box, const css::LengthValue& offset, Pt area, Pt tile);

// --- rasterised tiles
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  // R | G << 8 | B << 16 | A << 24: the bytes of an RGBA8 pixel in memory.
  uint32_t to_packed_rgba8() const;
};
uint32_t lerp_packed_rgba8(uint32_t a, uint32_t b, float t);
std::vector<std::pair<canvas::ShadingStop, canvas::ShadingStop>> hard_stop_pairs(
    const std::vector<canvas::ShadingStop>& stops);

bool rasterise_background_tiles(Canvas& canvas, const css::CssImage& image, const SvgDrawing* svg,
                                const std::vector<float>& xs, const std::vector<float>& ys, Pt tile_width,
                                Pt tile_height, Pt area_x, Pt area_y, const Rect& clip, const CornerRadii& clip_radii,
                                uint8_t blend_mode, BackgroundRepeat repeat_y);

// The bytes of an image reference: a "data:" URL decoded, else the file.
std::optional<std::vector<uint8_t>> fetch_image_bytes(std::string_view url);

}  // namespace miraloten::paint
