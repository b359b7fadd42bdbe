// The engine's catalogue of font faces: registration from font directories,
// font files and font bytes given by name, and lookup by family key.
#pragma once

#include <array>
#include <atomic>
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
#include "core/poison_mutex.h"
#include "font/faces/font_program.h"
#include "font/faces/glyph_outline.h"
#include "font/faces/glyph_report.h"
#include "font/sfnt/metrics.h"
#include "font/sfnt/names.h"
#include "font/sfnt/sfnt.h"
#include "font/faces/text_measure.h"
#include "font/shaping/native_shape.h"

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
  // The table directory of `data`, parsed once at registration: coverage
  // questions are asked character by character.
  std::shared_ptr<const SfntDirectory> tables;

  Bytes bytes() const { return Bytes(*data); }
  const SfntDirectory* directory() const { return tables.get(); }
  bool covers_char(uint32_t code_point) const;
};

// ex, ch and cap of a face at a size.
struct FontRelativeUnits {
  Pt ex;
  Pt ch;
  Pt cap;
};

struct ParsedCffTables;

class FontRegistry {
 public:
  FontRegistry();
  ~FontRegistry();
  FontRegistry(FontRegistry&&) noexcept;
  FontRegistry& operator=(FontRegistry&&) noexcept;

  // Faces in registration order; a face's position is its stable index.
  const std::vector<FontFace>& faces() const { return faces_; }

  // The face named by the key of `name`, without any fallback. System faces
  // loaded for uncovered characters follow the registered ones: their
  // indexes start at faces().size().
  const FontFace* find_face(std::string_view name) const;
  std::optional<size_t> find_face_index(std::string_view name) const;
  const FontFace& face_at(size_t index) const;

  // What lookups by name answer depends on: this registry (a serial no other
  // registry of the process shares) and its faces, system faces included.
  // Equal epochs give equal answers, so callers may keep them.
  struct LookupEpoch {
    uint64_t serial = 0;
    size_t names = 0, system_faces = 0;
    bool operator==(const LookupEpoch&) const = default;
  };
  LookupEpoch lookup_epoch() const;

  // The name of an installed system face that sets a non-ASCII character no
  // registered face covers, loaded into this registry on first use (at most
  // kMaxSystemFaces of them); none when no installed font has it.
  // Off unless switched on (the engine does): without it the registry's
  // answers depend on its own faces only.
  std::optional<std::string> system_face_for_char(uint32_t code_point) const;
  // The characters text asked for that no registered, standard or system font
  // has (only known while the system search is on), in code point order;
  // clears them, so each render reports its own.
  std::vector<uint32_t> take_chars_without_font() const;
  void set_system_fallback(bool on) { system_fallback_ = on; }
  static constexpr size_t kMaxSystemFaces = 32;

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

  // ex, ch and cap units; none for an unknown family or unreadable font.
  std::optional<FontRelativeUnits> font_relative_unit(std::string_view family, Pt size) const;

  // --- text measurement ---
  // Whether text outside U+0020..U+00FF is measured by shaping (the engine's
  // twelfth option).
  bool shaping_enabled() const { return shaping_enabled_; }
  void set_shaping_enabled(bool on) { shaping_enabled_ = on; }

  // The general entry point: cached (but for widths read from the advance
  // table of a face without kerning pairs, cheaper to read than the cache),
  // never fails. An unregistered standard
  // font name measures with that font's built-in widths, as the PDF writer
  // draws it; any other unregistered family 0.6 of the size per character
  // (at least 1 pt each).
  Pt text_width(std::string_view family, Pt size, std::string_view text) const;
  Pt text_width_with_features(std::string_view family, Pt size, std::string_view text, bool kerning,
                              bool ligatures) const;
  // The same width; plain text inside the metrics range skips the cache and the lock.
  Pt text_width_fast(std::string_view family, Pt size, std::string_view text) const;
  // Metrics measurement of one face; none for marks, an index past the faces
  // or a character outside the range.
  std::optional<Pt> text_width_by_index(size_t face_index, Pt size, std::string_view text) const;

  // --- fallback and coverage ---
  bool covers_char(std::string_view family, uint32_t code_point) const;
  std::vector<FontRun> fallback_runs(std::string_view primary, const std::vector<std::string>& fallbacks,
                                     const CandidateRanges* range_lists, std::string_view text) const;
  Pt fallback_text_width(std::string_view primary, const std::vector<std::string>& fallbacks, Pt size,
                         std::string_view text, bool kerning, bool ligatures) const;
  Pt fallback_text_width_with_list(std::string_view primary, const std::vector<std::string>& fallbacks,
                                   const CandidateRanges& range_lists, Pt size, std::string_view text, bool kerning,
                                   bool ligatures) const;
  void glyph_report(std::string_view primary, const std::vector<std::string>& fallbacks, std::string_view text,
                    GlyphReport& report) const;

  // --- shaping ---
  // The shaping plans of a face's bytes (see ShapeCache), built on first use
  // and kept, with the bytes, as long as the registry: measuring, painting,
  // the PDF writer and the rasteriser all shape with them. Null when the
  // registry keeps no caches or already holds plans for kMaxShapeCaches fonts.
  const ShapeCache* shape_cache(const std::shared_ptr<const std::vector<uint8_t>>& data) const;
  static constexpr size_t kMaxShapeCaches = 256;
  // shape_text of a registered face's bytes with its plans.
  std::optional<ShapedText> shape_face_text(const FontFace& face, std::string_view text) const;

  // --- glyphs ---
  std::optional<GlyphOutlineResult> glyph_outline(std::string_view family, uint16_t glyph) const;
  uint16_t glyph_id_for_char(std::string_view family, uint32_t code_point) const;
  CharGlyphBounds char_glyph_bounds(std::string_view family, uint32_t code_point) const;
  std::optional<std::vector<ShapedGlyphOutline>> shaped_glyph_outlines(std::string_view family,
                                                                       std::string_view text, bool kerning,
                                                                       bool ligatures) const;

  // --- embedding ---
  // TrueType faces: a subset keeping glyph ids. None for CFF faces, unknown
  // families and whenever no smaller subset can be made.
  std::shared_ptr<const SubsetFontProgram> embed_font_subset(std::string_view family,
                                                             const std::set<uint16_t>& glyphs) const;
  // CFF and CFF2 faces: a renumbered OpenType subset with its glyph map.
  std::shared_ptr<const CffSubsetFontProgram> embed_font_program(std::string_view family,
                                                                 const std::set<uint16_t>& glyphs) const;

  // The registry's own caches (tests and statistics).
  size_t width_cache_size() const;
  size_t font_program_cache_size() const;

  const std::unordered_map<std::string, size_t>& family_index() const { return family_index_; }
  const std::set<std::string>& family_derived_keys() const { return family_derived_keys_; }

 private:
  std::vector<FontFace> faces_;
  std::unordered_map<std::string, size_t> family_index_;
  std::set<std::string> family_derived_keys_;  // keys that entered through family names
  size_t name_changes_ = 0;  // calls of index_face: the names' epoch
  bool shaping_enabled_ = true;
  bool system_fallback_ = false;

  // The two caches, each behind its own lock; held by pointer so that the
  // registry stays movable.
  struct Caches {
    static uint64_t next_serial();
    // Widths in shards by key, each behind its own lock: the workers of a
    // batch measure words all the time, and one lock made them wait on it.
    static constexpr size_t kWidthShards = 16;
    struct WidthShard {
      core::PoisonMutex mutex;
      WidthCache widths{WidthCache::kCapacity / kWidthShards};
    };
    std::array<WidthShard, kWidthShards> width_shards;
    WidthShard& width_shard(const WidthKey& key) {
      return width_shards[(WidthKeyHash{}(key) >> 7) % kWidthShards];
    }
    core::PoisonMutex program_mutex;
    FontProgramCache programs;
    // The parsed 'CFF ' or 'CFF2' table of each face (by index), read once:
    // glyph runs ask for outlines glyph by glyph. Null: the face has none.
    core::PoisonMutex cff_mutex;
    std::unordered_map<size_t, std::shared_ptr<const ParsedCffTables>> cff;
    // System faces loaded for uncovered characters: written under the mutex,
    // published by the count, read without a lock.
    core::PoisonMutex system_mutex;
    std::array<std::unique_ptr<const FontFace>, kMaxSystemFaces> system_faces;
    std::array<std::string, kMaxSystemFaces> system_keys;
    std::unordered_map<size_t, std::optional<size_t>> system_slot_of_entry;
    std::atomic<size_t> system_count{0};
    const uint64_t serial = next_serial();
    core::PoisonMutex missing_mutex;
    std::set<uint32_t> chars_without_font;
    // Shaping plans by font bytes; an entry keeps its bytes alive.
    struct ShapePlans {
      std::shared_ptr<const std::vector<uint8_t>> bytes;
      std::unique_ptr<const ShapeCache> plans;
    };
    core::PoisonMutex shape_mutex;
    std::unordered_map<const std::vector<uint8_t>*, ShapePlans> shape_plans;
  };
  std::unique_ptr<Caches> caches_;

  std::optional<Pt> cached_width(const WidthKey& key) const;
  std::optional<size_t> find_system_face(const std::string& key) const;
  void note_char_without_font(uint32_t code_point) const;
  std::shared_ptr<const ParsedCffTables> cached_cff(size_t face_index, const SfntDirectory& tables) const;
  void store_width(WidthKey key, Pt width) const;
  template <class Record>
  std::shared_ptr<const Record> embed(std::string_view family, const std::set<uint16_t>& glyphs) const;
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
