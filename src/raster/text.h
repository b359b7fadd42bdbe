// Text commands on the raster surface: DrawString, DrawStringTransformed,
// DrawGlyphRun and DrawSyntheticBoldGlyphRun become filled (and where asked
// stroked) glyph outlines. Fonts come from the registry first, then from
// resolve_raster_font; a command that cannot be drawn is skipped, never an
// error. MIRALOTEN_RASTER_DEBUG_TEXT explains skips on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "font/sfnt/sfnt.h"
#include "font/shaping/native_shape.h"
#include "raster/interpreter.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::raster {

struct GlyphPlacement {
  float x = 0, y = 0;  // glyph origin on the baseline, page space (y up)
  float scale = 0;     // font size / units per em
  uint16_t glyph = 0;
};

// unitsPerEm from 'head' (below 1 raised to 1); 1000 without a usable table.
uint16_t sfnt_units_per_em(const font::SfntDirectory& tables);
// The 'hmtx' advance of a glyph below numGlyphs; none when it cannot be read.
std::optional<uint16_t> sfnt_advance_width(const font::SfntDirectory& tables, uint16_t glyph);

// The glyphs of a text in order, handed to `visit` as they are placed;
// `visit` returns false to end the walk. By cmap and hmtx advances, or by
// shaping (with the face's `plans` when given). A long run of Latin text is
// shaped a window at a time, each window with context on both sides, so that
// a run of millions of characters holds a window's glyphs, not the run's.
using GlyphVisitor = std::function<bool(const GlyphPlacement&)>;
void walk_raster_text(std::span<const uint8_t> font, std::string_view text, bool shaping,
                      const font::ShapeCache* plans, float size, float x0, float y0, const GlyphVisitor& visit);

// What a text command needs of the interpreter.
struct TextDrawContext {
  RasterSurface& surface;
  const RasterState& state;
  RasterTransform device;  // page space to pixels under the state's transform
  float page_height = 0;
  RasterResources& resources;
};

void draw_text_command(const TextDrawContext& ctx, const canvas::cmd::DrawString& c);
void draw_text_command(const TextDrawContext& ctx, const canvas::cmd::DrawStringTransformed& c);
void draw_text_command(const TextDrawContext& ctx, const canvas::cmd::DrawGlyphRun& c);
void draw_text_command(const TextDrawContext& ctx, const canvas::cmd::DrawSyntheticBoldGlyphRun& c);

// The stroke width of a synthetic-bold run at a font size (both in points).
float synthetic_bold_stroke_width(float font_size, float stroke_width);

}  // namespace miraloten::raster
