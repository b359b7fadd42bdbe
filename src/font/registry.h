// The engine's catalogue of font faces: registration from font directories,
// font files and font bytes given by name, and lookup by family key.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audit/sha256.h"
#include "core/pt.h"
#include "core/result.h"
#include "font/metrics.h"
#include "font/names.h"
#include "font/sfnt.h"

namespace miraloten::font {

enum class FontSourceKind : uint32_t { Directory = 0, File = 1, Bundle = 2, RasterAsset = 3 };

// How well a face serves as the regular face of its family; smaller is better:
// upright before italic, then weights 400..500, below 400 downwards, above 500
// upwards.
struct RegularRank {
  uint8_t italic = 0;
  uint8_t weight_bucket = 0;
  uint16_t weight_distance = 0;
  auto operator<=>(const RegularRank&) const = default;
};

struct FontFace {
  std::string name;                                  // primary name
  std::shared_ptr<const std::vector<uint8_t>> data;  // one standalone sfnt font
  FaceMetrics metrics;
  std::string source;  // path or asset name, "#index" for a collection face
  FontSourceKind source_kind = FontSourceKind::File;
  audit::Sha256Digest sfnt_digest{};
  RegularRank regular_rank;
  bool has_cff = false;

  Bytes bytes() const { return Bytes(*data); }
};

class FontRegistry {
 public:
  // Faces in registration order; a face's position is its stable index.
  const std::vector<FontFace>& faces() const { return faces_; }

  // The face named by the key of `name`, without any fallback.
  const FontFace* find_face(std::string_view name) const;
  std::optional<size_t> find_face_index(std::string_view name) const;

  // Registers at most one face from a .ttf/.otf/.ttc/.otc file; anything
  // unusable is skipped silently.
  void register_font_file(const std::filesystem::path& path, FontSourceKind kind);

  // Enters the face just appended at `index` under its names.
  void index_face(size_t index, const FaceNames& names);

  // Appends a face built from a standalone sfnt (already parsed) and indexes it.
  size_t add_face(std::shared_ptr<const std::vector<uint8_t>> data, const SfntDirectory& tables,
                  std::string_view hint, std::string source, FontSourceKind kind);

  // Ascent and descent (a positive distance) at a size; none for an unknown
  // family or a face whose ascender is not positive.
  std::optional<std::pair<Pt, Pt>> ascent_descent(std::string_view family, Pt size) const;

  // (advance in font units, units per em) of a glyph; advance 0 for glyphs
  // out of range; none for an unknown family or unreadable font.
  std::optional<std::pair<uint16_t, uint16_t>> glyph_advance(std::string_view family, uint16_t glyph) const;

  const std::unordered_map<std::string, size_t>& family_index() const { return family_index_; }
  const std::set<std::string>& family_derived_keys() const { return family_derived_keys_; }

 private:
  std::vector<FontFace> faces_;
  std::unordered_map<std::string, size_t> family_index_;
  std::set<std::string> family_derived_keys_;  // keys that entered through family names
};

// Registers the face held in the bytes (a font, or the matching face of a
// collection). Returns the new face's name, or "invalid font collection data
// for {name}" / "invalid font data for {name}" with nothing registered.
Result<std::string> load_font_collection(FontRegistry& registry, std::vector<uint8_t> bytes, std::string_view name,
                                         FontSourceKind kind);

struct FontAssetBytes {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The registration sequence of an engine: every regular file of each font
// directory in path order, then each configured font file, then each font
// asset of the registered bundles. A bad font asset ends it with its error.
Result<Unit> register_engine_fonts(FontRegistry& registry, const std::vector<std::filesystem::path>& directories,
                                   const std::vector<std::filesystem::path>& files,
                                   const std::vector<FontAssetBytes>& bundle_fonts);

RegularRank regular_face_rank(const SfntDirectory& tables);

// Content key of a font for the process-wide font program caches: SHA-256 of
// a fixed label, the font's length, its 12-byte header and, per table record
// in directory order, the tag, length and table bytes. Offsets are left out,
// so equal tables laid out differently share a key.
audit::Sha256Digest sfnt_cache_key(Bytes bytes);

}  // namespace miraloten::font
