// Font bytes for text commands whose font the registry does not hold: the
// embedded preview fonts for the fourteen standard names, else a TrueType or
// OpenType file found by well-known file names in the usual font
// directories. File searches are remembered for the life of the process
// (misses too), in a cache shared with the font-resolution trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.h"
#include "font/shaping/native_shape.h"

namespace miraloten::raster {

enum class RasterFontStyle : uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

struct RasterFontRequest {
  std::string family;  // canonical lower-case family key
  RasterFontStyle style = RasterFontStyle::Regular;
};

struct RasterSystemFont {
  std::filesystem::path resolved_path;
  std::vector<std::string> candidate_file_names;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // Shaping plans of `bytes`, made once when the font is first resolved.
  std::shared_ptr<const font::ShapeCache> plans;
};

// Embedded: static bytes of a preview font. System: a file's bytes.
struct ResolvedRasterFont {
  std::span<const uint8_t> bytes;
  std::shared_ptr<const RasterSystemFont> system;  // null for an embedded font
  // The shaping plans of `bytes`: they live as long as `system`, or as the
  // process for a preview font.
  const font::ShapeCache* plans = nullptr;
  bool is_system() const { return system != nullptr; }
};

struct RasterSystemFontDescription {
  std::string requested_name;
  std::string resolved_path;
  std::string resolved_file_name;
  std::vector<std::string> candidate_file_names;
};

std::optional<ResolvedRasterFont> resolve_raster_font(std::string_view name);
std::vector<std::string> raster_font_candidates(std::string_view name);
RasterFontRequest normalize_raster_font_request(std::string_view family_name);
// The file names searched for a family, in search order.
std::vector<std::string> raster_font_file_candidates(std::string_view family_name);
std::optional<RasterSystemFont> find_raster_system_font(std::string_view family_name);
RasterSystemFontDescription describe_raster_system_font(std::string_view requested_name, const RasterSystemFont& font);
std::vector<std::filesystem::path> raster_font_directories();

// The process-wide cache: family key to the font found (null: a remembered miss).
struct RasterFontCache {
  core::PoisonMutex mutex;
  std::map<std::string, std::shared_ptr<const RasterSystemFont>> entries;
};
RasterFontCache& raster_font_cache();

}  // namespace miraloten::raster
