// The painters' seam answered from an engine's registered assets, the file
// system and SVG rendering: what a render installs
// (paint::ScopedPaintServices) so that backgrounds, border images and list
// images reach the asset resolver, and SVG images draw.
#pragma once

#include "assets/resolve.h"
#include "engine/asset_loading.h"
#include "paint/services.h"
#include "svg/document.h"
#include "svg/image.h"
#include "svg/intrinsic.h"
#include "svg/replay.h"

namespace miraloten::engine {

// The items of one SVG document laid out for one size.
class SvgItemsDrawing : public paint::SvgDrawing {
 public:
  explicit SvgItemsDrawing(std::vector<svg::SvgItem> items) : items(std::move(items)) {}
  std::vector<svg::SvgItem> items;
};

class AssetPaintServices : public paint::PaintServices {
 public:
  // `assets` may be null (no bundle lookup); it must outlive the services.
  explicit AssetPaintServices(const assets::AssetSet* assets) : assets_(assets), reader_(assets, false) {}

  std::optional<std::string> resolve_asset_image(std::string_view reference) const override {
    return assets::resolve_asset_image(assets_, reference);
  }
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view reference) const override {
    return assets::resolve_raster_image_asset(assets_, reference);
  }
  std::optional<std::string> resolve_asset_data_uri(std::string_view reference) const override {
    return assets::resolve_asset_data_uri(assets_, reference);
  }
  std::optional<paint::ResolvedAsset> resolve_asset_reference(std::string_view reference) const override {
    assets::AssetResolution r = assets::resolve_asset_reference(assets_, reference);
    if (!r.success) return std::nullopt;
    return paint::ResolvedAsset{std::move(r.resolved_kind), std::vector<uint8_t>(r.bytes.begin(), r.bytes.end())};
  }
  Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path) const override {
    return assets::read_asset_file(path);
  }
  const raster::AssetFileReader* image_reader() const override { return &reader_.for_raster(); }
  std::shared_ptr<const paint::SvgDrawing> parse_svg_document(std::string_view text, Pt width,
                                                              Pt height) const override {
    return std::make_shared<SvgItemsDrawing>(svg::parse_svg_document(text, width, height));
  }
  void replay_svg_items(const paint::SvgDrawing& items, canvas::Canvas& canvas, Pt x, Pt y) const override {
    if (const auto* drawing = dynamic_cast<const SvgItemsDrawing*>(&items))
      svg::replay_svg_items(drawing->items, canvas, x, y);
  }
  std::optional<std::pair<Pt, Pt>> svg_background_intrinsic_size(std::string_view text) const override {
    return svg::svg_background_intrinsic_size(text);
  }
  std::optional<std::string> svg_to_png_data_uri(std::string_view text, Pt width, Pt height) const override {
    return svg::svg_to_png_data_uri(text, width, height, {});
  }

 private:
  const assets::AssetSet* assets_;
  ImageSourceReader reader_;
};

}  // namespace miraloten::engine
