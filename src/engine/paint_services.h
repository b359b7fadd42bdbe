// The painters' seam answered from an engine's registered assets, the file
// system and SVG rendering: what a render installs
// (paint::ScopedPaintServices) so that backgrounds, border images and list
// images reach the asset resolver, and SVG images draw.
#pragma once

#include <mutex>
#include <unordered_map>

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
    return assets::svg_text_of(*resolved(reference));
  }
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view reference) const override {
    return assets::raster_size_of(*resolved(reference));
  }
  std::optional<std::string> resolve_asset_data_uri(std::string_view reference) const override {
    return assets::image_source_of(*resolved(reference), reference);
  }
  // A bundle asset as a data: URI would carry the picture's bytes in every
  // use; its name is resolved again by the writer and the rasteriser.
  std::optional<std::string> image_source_id(std::string_view reference) const override {
    const std::shared_ptr<const assets::AssetResolution> r = resolved(reference);
    if (r->success && r->resolver == "bundle") return std::string(reference);
    return assets::image_source_of(*r, reference);
  }
  std::optional<paint::ResolvedAsset> resolve_asset_reference(std::string_view reference) const override {
    const std::shared_ptr<const assets::AssetResolution> r = resolved(reference);
    if (!r->success) return std::nullopt;
    return paint::ResolvedAsset{r->resolved_kind, std::vector<uint8_t>(r->bytes.begin(), r->bytes.end())};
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
  // Bytes of resolved pictures kept for the render; past it a reference is
  // resolved again at each use.
  static constexpr uint64_t kKeptBytes = uint64_t(64) << 20;

  // The resolution of a reference, made once per render: the builders and
  // painters ask for the same picture's size, SVG text and source many
  // times. data: URIs read nothing and are not kept.
  std::shared_ptr<const assets::AssetResolution> resolved(std::string_view reference) const {
    const bool keep = !reference.starts_with("data:");
    if (keep) {
      const std::lock_guard lock(mutex_);
      if (auto it = resolved_.find(reference); it != resolved_.end()) return it->second;
    }
    auto r = std::make_shared<const assets::AssetResolution>(assets::resolve_asset_reference(assets_, reference));
    if (keep) {
      const std::lock_guard lock(mutex_);
      if (kept_bytes_ + r->bytes.size() <= kKeptBytes) {
        kept_bytes_ += r->bytes.size();
        resolved_.try_emplace(std::string(reference), r);
      }
    }
    return r;
  }

  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  const assets::AssetSet* assets_;
  ImageSourceReader reader_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const assets::AssetResolution>, KeyHash, std::equal_to<>>
      resolved_;
  mutable uint64_t kept_bytes_ = 0;
};

}  // namespace miraloten::engine
