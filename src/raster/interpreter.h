// The command interpreter: walks one list of draw commands (a page or a form
// body) and paints it into a surface, with the graphics state and its save
// stack, the current path, transforms, clips, images, shadings and forms.
//
// Text commands are drawn by text.h; filtered forms and backdrop filters go
// through the filter stage (filter_stage.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "core/result.h"
#include "raster/coverage.h"
#include "raster/geometry.h"
#include "raster/image.h"
#include "raster/surface.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::raster {

struct RasterTextCache;

struct RasterState {
  std::vector<Pt> dash;
  std::string font_name = "Helvetica";
  // Shared with saved states; a clip that narrows it replaces it.
  std::shared_ptr<ClipMask> clip;
  RasterTransform transform;
  Pt line_width = Pt::from_points(1);
  Pt miter_limit = Pt::from_points(4);
  Pt dash_phase;
  Pt font_size = Pt::from_points(12);
  std::array<float, 2> shading_offset{0, 0};
  std::optional<std::array<int32_t, 4>> filtered_bounds;
  canvas::Color fill_color, stroke_color;
  float fill_opacity = 1, stroke_opacity = 1;
  bool no_smoothing = false;
  bool pdf_luminance = false;
  uint8_t blend_mode = 0;
  uint8_t line_cap = 0, line_join = 0;
  uint8_t text_rendering_mode = 0;
};

struct RasterPath {
  std::vector<RasterPathSeg> segments;  // upward page space, untransformed
  bool has_current = false, has_start = false;
  Point current, start;
  bool pending = false;
};

struct RasterForm {
  std::vector<canvas::Command> commands;
  Pt width, height;
  bool isolated = false;
};

// Where DrawImage ids that are not data URIs are read from (the engine's
// asset bundle or the file system).
class AssetFileReader {
 public:
  virtual ~AssetFileReader() = default;
  virtual Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path) const = 0;
};

// Shared by every page and nested form of one rasterisation call.
struct RasterResources {
  // Held by shared pointer so that a body that redefines its own id keeps
  // running on the commands it started with.
  std::unordered_map<std::string, std::shared_ptr<const RasterForm>> forms;
  // Decoded images by id or crop key; null marks a failure. The pixels kept
  // stay within kMaxCachedImageBytes (`keep_image`).
  std::unordered_map<std::string, std::shared_ptr<const RasterImage>> images;
  uint64_t cached_image_bytes = 0;
  const AssetFileReader* assets = nullptr;  // none: asset reads fail
  bool use_shaping = false;
  // Faces of text commands, looked up by font name before resolve_raster_font.
  const font::FontRegistry* registry = nullptr;
  // Fonts prepared for text commands (text.cpp), made on first use.
  std::shared_ptr<RasterTextCache> text_cache;
  // Ids of the forms being drawn, innermost last.
  std::vector<std::string> drawing_forms;
  // Bytes of the form layers alive in nested draws.
  uint64_t live_layer_bytes = 0;
  // Bytes of the clip masks alive; a clip past its limit fails the page.
  ClipBudget clip_budget;
};

// Forms nested deeper than this are skipped, and so is a form layer that
// would take the live layers past kMaxLiveLayerBytes: every isolated or
// masked level holds a full-surface layer.
inline constexpr size_t kMaxFormDepth = 64;
inline constexpr uint64_t kMaxLiveLayerBytes = uint64_t(1) << 31;
// Decoded pixels the image cache keeps across draws and pages: an image that
// would take it past this drops the others (those being drawn stay alive
// with their draw), so that pages of large images hold about one at a time.
inline constexpr uint64_t kMaxCachedImageBytes = uint64_t(256) << 20;
// Enters a decoded image (or a failure, null) into the cache within its budget.
void keep_image(RasterResources& resources, const std::string& key, std::shared_ptr<const RasterImage> image);
// Called before an image is decoded or cut: a cache over its budget (one
// image larger than the budget alone) lets go of its pixels first, so that
// the new image is never made beside it.
void release_images_over_budget(RasterResources& resources);

// Paints `commands` into `surface`. B maps the upward page space to pixels;
// H and W are the page (or form) height and width in points. Fails only with
// an error from a nested form body.
Result<Unit, Error> rasterize_commands(RasterSurface& surface, std::span<const canvas::Command> commands,
                                       const RasterTransform& base, RasterState& state, float page_height,
                                       float page_width, std::vector<RasterState>& stack, RasterPath& path,
                                       RasterResources& resources);

RasterPaint solid_state_paint(const canvas::Color& color, float opacity, uint8_t blend_mode);
StrokeStyle stroke_style_from_state(const RasterState& state);
void fill_and_stroke_path(RasterSurface& surface, const RasterState& state, RasterPath& path, bool even_odd,
                          const RasterTransform& device);

// One form drawn into a transparent layer of width x height at the box; none
// when the size is empty or too large.
// `resource_id` names the form for the guard against forms that draw
// themselves.
Result<std::optional<RasterSurface>, Error> rasterize_form_layer(uint32_t width, uint32_t height,
                                                                 std::string_view resource_id, const RasterForm& form,
                                                                 Pt x, Pt y, Pt box_width, Pt box_height,
                                                                 float page_height, const RasterTransform& base,
                                                                 const RasterState& state, RasterResources& resources);

// The mask values (one float per pixel) of the mask layers; none when no
// layer resolved.
Result<std::optional<std::vector<float>>, Error> build_mask_layers(
    uint32_t width, uint32_t height, std::span<const canvas::CompiledMaskLayer> layers, Pt x, Pt y, Pt box_width,
    Pt box_height, float page_height, std::array<float, 2> shading_offset, const RasterTransform& base,
    const RasterState& state, RasterResources& resources);

}  // namespace miraloten::raster
