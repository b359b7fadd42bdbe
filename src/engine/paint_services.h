// The painters' seam answered from an engine's registered assets and the
// file system: what a render installs (paint::ScopedPaintServices) so that
// backgrounds, border images and list images reach the asset resolver.
#pragma once

#include "assets/resolve.h"
#include "paint/services.h"

namespace miraloten::engine {

class AssetPaintServices : public paint::PaintServices {
 public:
  // `assets` may be null (no bundle lookup); it must outlive the services.
  explicit AssetPaintServices(const assets::AssetSet* assets) : assets_(assets) {}

  std::optional<std::string> resolve_asset_image(std::string_view reference) const override {
    return assets::resolve_asset_image(assets_, reference);
  }
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view reference) const override {
    return assets::resolve_raster_image_asset(assets_, reference);
  }
  std::optional<paint::ResolvedAsset> resolve_asset_reference(std::string_view reference) const override {
    assets::AssetResolution r = assets::resolve_asset_reference(assets_, reference);
    if (!r.success) return std::nullopt;
    return paint::ResolvedAsset{std::move(r.resolved_kind), std::vector<uint8_t>(r.bytes.begin(), r.bytes.end())};
  }
  Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path) const override {
    return assets::read_asset_file(path);
  }

 private:
  const assets::AssetSet* assets_;
};

}  // namespace miraloten::engine
