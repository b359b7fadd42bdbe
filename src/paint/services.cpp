/*
 * Gives painters a per-thread set of services through one pointer. paint_services reads that
 * pointer and falls back to a shared base object whose methods give empty answers or an error.
 * ScopedPaintServices swaps the pointer and puts the old one back on destruction, so scopes must
 * end in reverse order on the thread that opened them.
 */
#include "paint/services.h"

#include "core/base64.h"

namespace miraloten::paint {

namespace {
// Not owning: the installed object must outlive its scope.
thread_local const PaintServices* g_installed = nullptr;
}  // namespace

std::optional<std::string> PaintServices::resolve_asset_image(std::string_view) const { return std::nullopt; }
std::optional<std::pair<uint32_t, uint32_t>> PaintServices::resolve_raster_image_asset(std::string_view) const {
  return std::nullopt;
}
std::optional<std::string> PaintServices::resolve_asset_data_uri(std::string_view) const { return std::nullopt; }
// The call is virtual, so overriding resolve_asset_data_uri alone changes the ids too.
std::optional<std::string> PaintServices::image_source_id(std::string_view reference) const {
  return resolve_asset_data_uri(reference);
}
std::optional<ResolvedAsset> PaintServices::resolve_asset_reference(std::string_view) const { return std::nullopt; }
Result<std::vector<uint8_t>, Error> PaintServices::read_asset_file(std::string_view) const {
  return err(Error{"ASSET_FILESYSTEM_BLOCKED: Supply asset bytes in the bundle or a data URI"});
}
const raster::AssetFileReader* PaintServices::image_reader() const { return nullptr; }
std::shared_ptr<const SvgDrawing> PaintServices::parse_svg_document(std::string_view, Pt, Pt) const { return nullptr; }
void PaintServices::replay_svg_items(const SvgDrawing&, canvas::Canvas&, Pt, Pt) const {}
std::optional<std::pair<Pt, Pt>> PaintServices::svg_background_intrinsic_size(std::string_view) const {
  return std::nullopt;
}
std::optional<std::string> PaintServices::svg_to_png_data_uri(std::string_view, Pt, Pt) const { return std::nullopt; }

const PaintServices& paint_services() {
  // One instance serves all threads; it is built on first use, which C++ makes thread-safe.
  static const PaintServices empty;
  return g_installed ? *g_installed : empty;
}

ScopedPaintServices::ScopedPaintServices(const PaintServices& services) : previous_(g_installed) {
  g_installed = &services;
}
ScopedPaintServices::~ScopedPaintServices() { g_installed = previous_; }

std::string png_data_uri(const std::vector<uint8_t>& png) {
  std::string out = "data:image/png;base64,";
  // The view carries an explicit size, so zero bytes in the PNG do not end it early.
  out += core::encode_base64(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return out;
}

}  // namespace miraloten::paint
