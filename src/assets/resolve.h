// Asset references: an image source, an SVG reference, a CSS background
// image or a page-template image turned into bytes together with where they
// came from and what they are. A reference is tried as a data: URI, then as
// the name or path of a registered asset, then as a file:// URI, then as a
// local path. Also the plain file read that the image code of the PDF
// writer, box painting and the rasteriser use for local paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/asset.h"
#include "core/result.h"

namespace miraloten::assets {

// The registered assets of an engine with the index of their lookup keys,
// built once when the set is made. Shared read-only between renders.
class AssetSet {
 public:
  AssetSet() = default;
  explicit AssetSet(AssetList assets);

  const AssetList& assets() const { return assets_; }
  // The first asset, in list order, that a lookup may match and that has a
  // lookup key equal to one of the reference's; none otherwise.
  const Asset* find(std::string_view reference) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  AssetList assets_;
  // Each key of a matchable asset to the position of the first such asset.
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> first_by_key_;
};

using SharedAssets = std::shared_ptr<const AssetSet>;

struct AssetResolution {
  std::string source_uri;     // redact_asset_reference of the trimmed reference
  std::string resolver;       // "empty", "data_uri", "bundle", "file_uri", "local_path"
  std::string content_kind;   // "raster_image", "svg", "unknown"
  std::string resolved_kind;  // "raster_image", "vector_svg", "unsupported", "unresolved"
  std::optional<std::string> normalized_uri;
  std::optional<std::string> mime;
  std::optional<std::string> asset_name;
  std::optional<std::string> message;  // why nothing was obtained
  bool success = false;
  std::string bytes;  // empty without success
};

// Never fails: every outcome is a resolution. `assets` null: no bundle lookup.
AssetResolution resolve_asset_reference(const AssetSet* assets, std::string_view reference);

// What the answers below read from a resolution already made for
// `reference`, so that one resolution serves them all.
std::optional<std::string> image_source_of(const AssetResolution& r, std::string_view reference);
std::optional<std::string> svg_text_of(const AssetResolution& r);
std::optional<std::pair<uint32_t, uint32_t>> raster_size_of(const AssetResolution& r);

// A text usable as an image source: a bundle asset as a base64 data: URI,
// a data: URI as given (trimmed), a file as its path.
std::optional<std::string> resolve_asset_data_uri(const AssetSet* assets, std::string_view reference);
// The SVG text, leading U+FEFF removed, of a reference that resolves to SVG.
std::optional<std::string> resolve_asset_image(const AssetSet* assets, std::string_view reference);
// The pixel size in a resolved PNG or JPEG header; none for 0 or a failed probe.
std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(const AssetSet* assets,
                                                                        std::string_view reference);

// The largest file read as an asset (1 GiB).
inline constexpr uint64_t kMaxAssetFileBytes = uint64_t(1) << 30;

// The whole file at the path (relative to the working directory), or the
// system's error text. Only regular files up to kMaxAssetFileBytes are read;
// a device, pipe or socket is refused at once ("not a regular file").
Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path);

// Pieces of the resolution, each usable on its own.
struct DataUri {
  std::string media_type;
  std::string bytes;
};
// Begins "data:" and holds a ","; a payload after a ";base64" header that
// is not Base64 makes the text no data URI.
std::optional<DataUri> parse_data_uri(std::string_view text);
// "%XX" decoded, other "%" kept; the result read as lossy UTF-8.
std::string percent_decode(std::string_view text);
// The path of a file:// URI (a host becomes the first path component).
std::optional<std::string> file_uri_path(std::string_view text);
// Trimmed, "\" turned into "/", ASCII lower-cased.
std::string normalize_asset_key(std::string_view text);
// The keys a reference or an asset source is looked up by, sorted, distinct.
std::vector<std::string> asset_lookup_keys(std::string_view text);
// The last "/"-separated component ignoring "." and a trailing "/"; none
// for ".." or no component.
std::optional<std::string_view> final_path_component(std::string_view text);
// The image media type of a path's extension (query and fragment cut off).
std::optional<std::string_view> mime_type_for_path(std::string_view text);
// "svg", "raster_image" or "unknown".
std::string_view classify_asset_content(const std::optional<std::string>& media_type, std::string_view name,
                                        std::string_view bytes);
// A data URI with its payload replaced by "<payload>"; other texts unchanged.
std::string redact_asset_reference(std::string_view text);
AssetResolution resolve_local_asset(std::string_view reference, std::string_view path, std::string_view resolver);

}  // namespace miraloten::assets
