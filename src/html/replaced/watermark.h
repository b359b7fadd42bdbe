// Watermark layers: one command list per page drawing the configured text,
// HTML fragment or image faded at the page centre, optionally rotated, and
// marked as a "Watermark" artifact (and optional-content group "MQWM").
// The render puts each list under or over its page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "layout/core/page_data.h"
#include "style/computed/style_context.h"

namespace miraloten::font {
class FontRegistry;
struct GlyphReport;
}  // namespace miraloten::font
namespace miraloten::assets {
class AssetSet;
}

namespace miraloten::html {

// The values of the engine's watermark read here (layer is the render's).
struct WatermarkSpec {
  enum Kind : uint8_t { Text = 0, Html = 1, Image = 2 };
  enum Semantics : uint8_t { Visual = 0, Artifact = 1, OptionalContent = 2 };
  uint8_t kind = Text;
  std::string content;
  std::string font_family = "Helvetica";
  Pt font_size = Pt::from_points(48);
  float opacity = 0.15f;
  float rotation = 0;  // degrees
  std::array<float, 3> color{0.6f, 0.6f, 0.6f};
  uint8_t semantics = Artifact;
};

struct WatermarkContext {
  const style::StyleContext* styles = nullptr;  // for HTML watermarks
  const layout::PageDataRecords* page_data = nullptr;
  font::GlyphReport* glyph_report = nullptr;
  std::shared_ptr<const font::FontRegistry> fonts;
  const assets::AssetSet* assets = nullptr;
  bool svg_form_reuse = false;
  bool svg_raster_fallback = false;
};

// List i draws on page i + 1; a document without pages gives none. Images
// resolve through the painters' service seam; an HTML fragment compiles
// once per distinct expanded text.
std::vector<std::vector<canvas::Command>> build_watermark_layers(const canvas::Document& document,
                                                                 const WatermarkSpec& spec,
                                                                 const WatermarkContext& context);

}  // namespace miraloten::html
