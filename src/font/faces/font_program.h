// Font programs for PDF embedding: the records handed to the PDF writer, the
// caches that share them between documents and engines, and the subset tag.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "audit/sha256.h"
#include "core/poison_mutex.h"
#include "font/sfnt/be_read.h"

namespace miraloten::font {

struct FontProgramKey {
  std::vector<uint16_t> requested_glyphs;  // ascending, as the caller gave them
  audit::Sha256Digest sfnt_digest{};
  bool operator==(const FontProgramKey&) const = default;
};

struct FontProgramKeyHash {
  size_t operator()(const FontProgramKey& k) const noexcept;
};

// A TrueType subset that keeps every glyph id.
struct SubsetFontProgram {
  std::vector<uint8_t> program;
  std::optional<std::vector<uint8_t>> compressed;  // zlib, only when shorter
  uint32_t glyph_count = 0;                        // kept glyphs (with glyph 0 and components)
  std::string subset_tag;                          // six capital letters
};

// An OpenType subset with CFF or CFF2 outlines and renumbered glyphs.
struct CffSubsetFontProgram {
  std::vector<uint8_t> program;
  std::optional<std::vector<uint8_t>> compressed;
  uint16_t glyph_count = 0;
  std::map<uint16_t, uint16_t> glyph_map;  // face glyph id -> glyph id in program
  std::string subset_tag;
};

struct UnavailableFontProgram {};

using CachedFontProgram = std::variant<UnavailableFontProgram, std::shared_ptr<const SubsetFontProgram>,
                                       std::shared_ptr<const CffSubsetFontProgram>>;

// First in first out, bounded by 128 entries and 64 MiB of program bytes.
class FontProgramCache {
 public:
  static constexpr size_t kMaxEntries = 128;
  static constexpr uint64_t kMaxCost = 64ull << 20;

  std::optional<CachedFontProgram> get(const FontProgramKey& key) const;
  // A key already present keeps its entry; then the oldest entries leave
  // while the limits are exceeded (the new one too, when it alone is too big).
  void insert(const FontProgramKey& key, CachedFontProgram entry);
  size_t size() const { return map_.size(); }
  uint64_t cost() const { return cost_; }

  static uint64_t cost_of(const CachedFontProgram& entry);

 private:
  std::unordered_map<FontProgramKey, CachedFontProgram, FontProgramKeyHash> map_;
  std::deque<const FontProgramKey*> order_;  // keys of map_, oldest first
  uint64_t cost_ = 0;
};

// The process-wide cache shared by every engine, with its lock.
struct SharedFontProgramCache {
  core::PoisonMutex mutex;
  FontProgramCache cache;
};
SharedFontProgramCache& shared_font_program_cache();

// Six letters from an FNV-1a hash of the font's header and table directory
// and the glyph ids (two bytes each, ascending).
std::string compute_subset_tag(Bytes font, const std::set<uint16_t>& glyphs);

}  // namespace miraloten::font
