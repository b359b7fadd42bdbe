// The seam through which the painters reach the services of higher folders
// (the asset layer and SVG rendering). The render installs its services for
// the duration of a render on its thread; without them every answer is
// empty, and painters draw less.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "core/result.h"

namespace miraloten::raster {
class AssetFileReader;
}

namespace miraloten::paint {

// Drawing items of a parsed SVG document, laid out for one size; opaque here.
class SvgDrawing {
 public:
  virtual ~SvgDrawing() = default;
};

struct ResolvedAsset {
  std::string kind;  // "raster_image", "vector_svg" or "unsupported"
  std::vector<uint8_t> bytes;
};

class PaintServices {
 public:
  virtual ~PaintServices() = default;
  // The SVG text of a reference that resolves to an SVG asset.
  virtual std::optional<std::string> resolve_asset_image(std::string_view reference) const;
  // The pixel size of a reference that resolves to a raster asset.
  virtual std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view reference) const;
  // A text usable as an image source: a data URI for bundle assets and data
  // URIs, the recorded text for other resolvable references.
  virtual std::optional<std::string> resolve_asset_data_uri(std::string_view reference) const;
  // The id an image drawn from the reference goes by: a registered asset
  // keeps its name (the output resolves it again), anything else is
  // resolve_asset_data_uri's text.
  virtual std::optional<std::string> image_source_id(std::string_view reference) const;
  virtual std::optional<ResolvedAsset> resolve_asset_reference(std::string_view reference) const;
  virtual Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path) const;
  // Where the painters' own rasterisations read image ids that are not data
  // URIs; none: such images are missing there.
  virtual const raster::AssetFileReader* image_reader() const;
  virtual std::shared_ptr<const SvgDrawing> parse_svg_document(std::string_view text, Pt width, Pt height) const;
  virtual void replay_svg_items(const SvgDrawing& items, canvas::Canvas& canvas, Pt x, Pt y) const;
  virtual std::optional<std::pair<Pt, Pt>> svg_background_intrinsic_size(std::string_view text) const;
  virtual std::optional<std::string> svg_to_png_data_uri(std::string_view text, Pt width, Pt height) const;
};

// The services installed on this thread, or the empty ones.
const PaintServices& paint_services();

// Installs services on this thread until destroyed (nested installs stack).
class ScopedPaintServices {
 public:
  explicit ScopedPaintServices(const PaintServices& services);
  ~ScopedPaintServices();
  ScopedPaintServices(const ScopedPaintServices&) = delete;
  ScopedPaintServices& operator=(const ScopedPaintServices&) = delete;

 private:
  const PaintServices* previous_;
};

// "data:image/png;base64," and the Base64 of the bytes.
std::string png_data_uri(const std::vector<uint8_t>& png);

}  // namespace miraloten::paint
