/*
 * Subsets a face for PDF embedding and keeps the result, so that the same font and glyph set need
 * not be subset twice. A request looks in the registry's own cache, then in the process-wide one,
 * and computes the subset when both miss; the result then goes into both. The key joins the digest
 * of the font with the requested glyphs, so equal fonts in different registries share programs.
 * Failures are cached as well, as an entry without a program. The cache class does no locking, so
 * its users hold the mutex that belongs to it.
 */
#include "font/faces/font_program.h"

#include <algorithm>

#include "codec/flate.h"
#include "core/fnv.h"
#include "font/subset/cff_subset.h"
#include "font/sfnt/family_key.h"
#include "font/faces/registry.h"
#include "font/subset/truetype_subset.h"

namespace miraloten::font {

// Feeds each glyph id high byte first, then folds the upper bits into the lower ones, which matter
// most where size_t is narrower or buckets are chosen by low bits.
size_t FontProgramKeyHash::operator()(const FontProgramKey& k) const noexcept {
  uint64_t h = core::kFnv1a64Offset;
  for (uint8_t b : k.sfnt_digest) h = core::fnv1a_64_byte(h, b);
  for (uint16_t g : k.requested_glyphs) h = core::fnv1a_64_byte(core::fnv1a_64_byte(h, uint8_t(g >> 8)), uint8_t(g));
  return size_t(h ^ (h >> 31));
}

namespace {

// Stops at the maximum instead of wrapping, since a wrapped total would look small and switch off
// eviction.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

template <class P>
uint64_t program_cost(const P& p) {
  // Both forms stay in memory, so both count.
  return saturating_add(p.program.size(), p.compressed ? p.compressed->size() : 0);
}

}  // namespace

uint64_t FontProgramCache::cost_of(const CachedFontProgram& entry) {
  if (auto* tt = std::get_if<std::shared_ptr<const SubsetFontProgram>>(&entry)) return program_cost(**tt);
  if (auto* cff = std::get_if<std::shared_ptr<const CffSubsetFontProgram>>(&entry))
    return saturating_add(program_cost(**cff), 4ull * (*cff)->glyph_map.size());
  // An unavailable entry costs nothing but still takes one of the entry places.
  return 0;
}

// A hit does not change the eviction order. The copy returned shares the program, which therefore
// outlives its eviction.
std::optional<CachedFontProgram> FontProgramCache::get(const FontProgramKey& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void FontProgramCache::insert(const FontProgramKey& key, CachedFontProgram entry) {
  // Keeps order_ at one pointer per key; a second would dangle once the first was evicted.
  if (map_.count(key)) return;
  cost_ = saturating_add(cost_, cost_of(entry));
  auto [it, inserted] = map_.emplace(key, std::move(entry));
  // Points at the key inside the map node, which stays in place when the map rehashes.
  order_.push_back(&it->first);
  while ((map_.size() > kMaxEntries || cost_ > kMaxCost) && !order_.empty()) {
    auto victim = map_.find(*order_.front());
    // Leaves the queue before the erase below destroys the key it points to; the cost is likewise
    // read first.
    order_.pop_front();
    const uint64_t c = cost_of(victim->second);
    cost_ = cost_ > c ? cost_ - c : 0;
    map_.erase(victim);
  }
}

SharedFontProgramCache& shared_font_program_cache() {
  static SharedFontProgramCache cache;
  return cache;
}

std::string compute_subset_tag(Bytes font, const std::set<uint16_t>& glyphs) {
  uint64_t h = core::kFnv1a64Offset;
  size_t head = 0;
  if (font.size() >= 1 && font.size() <= 5) {
    head = font.size();
  } else if (font.size() > 5) {
    // The header is 12 bytes and each table record 16, so a font with 10 tables hashes its first
    // 172 bytes, or fewer if it is shorter. Fonts of 5 bytes or less have no complete table count
    // and are hashed whole.
    head = std::min<uint64_t>(font.size(), 12 + 16ull * be16(font, 4));
  }
  for (size_t i = 0; i < head; ++i) h = core::fnv1a_64_byte(h, font[i]);
  for (uint16_t g : glyphs) h = core::fnv1a_64_byte(core::fnv1a_64_byte(h, uint8_t(g >> 8)), uint8_t(g));
  std::string tag(6, 'A');
  // Starts at 26 to the fifth and writes the hash modulo 26 to the sixth as six base-26 digits,
  // highest first. A remainder of 27 gives AAAABB.
  uint64_t power = 26ull * 26 * 26 * 26 * 26;
  for (int i = 0; i < 6; ++i, power /= 26) tag[i] = char('A' + (h / power) % 26);
  return tag;
}

namespace {

std::optional<std::vector<uint8_t>> compress_if_smaller(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> z = codec::deflate_zlib_parallel(program, 64);
  if (z.size() < program.size()) return z;
  return std::nullopt;
}

// A subset that is no smaller than the whole font is treated as unavailable, like one that fails.
CachedFontProgram compute_truetype(const FontFace& face, const std::set<uint16_t>& glyphs) {
  auto subset = subset_truetype(face.bytes(), glyphs);
  if (!subset || subset->font.size() >= face.data->size()) return UnavailableFontProgram{};
  auto record = std::make_shared<SubsetFontProgram>();
  std::set<uint16_t> final_set;
  subset->kept.for_each([&](uint16_t g) { final_set.insert(final_set.end(), g); });
  // Tagged from the glyphs kept in the subset, which can be more than were requested.
  record->subset_tag = compute_subset_tag(face.bytes(), final_set);
  record->glyph_count = uint32_t(subset->glyph_count);
  // Compression reads the subset, so it has to come before the move on the next line.
  record->compressed = compress_if_smaller(subset->font);
  record->program = std::move(subset->font);
  return std::shared_ptr<const SubsetFontProgram>(std::move(record));
}

CachedFontProgram compute_cff(const FontFace& face, const std::set<uint16_t>& glyphs) {
  GlyphRemapper remapper(std::vector<uint16_t>(glyphs.begin(), glyphs.end()));
  auto subset = subset_cff_font(face.bytes(), 0, remapper);
  if (!subset.ok() || subset->size() >= face.data->size()) return UnavailableFontProgram{};
  auto record = std::make_shared<CffSubsetFontProgram>();
  const auto& kept = remapper.kept();
  // The new glyph id is the position in the kept list: if that is 0, 36, 68, then 36 maps to 1 and
  // 68 to 2.
  for (size_t k = 0; k < kept.size() && k <= 65535; ++k) record->glyph_map[kept[k]] = uint16_t(k);
  record->glyph_count = remapper.glyph_count();
  record->subset_tag = compute_subset_tag(face.bytes(), glyphs);
  record->compressed = compress_if_smaller(*subset);
  record->program = std::move(*subset);
  return std::shared_ptr<const CffSubsetFontProgram>(std::move(record));
}

// Null for an unavailable entry and for one of the other kind.
template <class Record>
std::shared_ptr<const Record> as_record(const CachedFontProgram& entry) {
  if (auto* r = std::get_if<std::shared_ptr<const Record>>(&entry)) return *r;
  return nullptr;
}

}  // namespace

template <class Record>
std::shared_ptr<const Record> FontRegistry::embed(std::string_view family, const std::set<uint16_t>& glyphs) const {
  constexpr bool want_cff = std::is_same_v<Record, CffSubsetFontProgram>;
  const std::optional<size_t> index = find_face_index(family);
  if (!index) return nullptr;
  const FontFace& face = face_at(*index);
  // A face of the other outline kind gets null before any cache is touched.
  if (face.has_cff != want_cff) return nullptr;
  FontProgramKey key{std::vector<uint16_t>(glyphs.begin(), glyphs.end()), face.sfnt_digest};

  if (caches_) {
    core::PoisonMutex::Guard lock(caches_->program_mutex);
    if (!lock.poisoned())
      if (auto hit = caches_->programs.get(key)) return as_record<Record>(*hit);
  }
  SharedFontProgramCache& shared = shared_font_program_cache();
  {
    core::PoisonMutex::Guard lock(shared.mutex);
    if (!lock.poisoned()) {
      if (auto hit = shared.cache.get(key)) {
        if (caches_) {
          // The one place where both locks are held, shared first and own second. Taking them in
          // the opposite order elsewhere could deadlock.
          core::PoisonMutex::Guard own(caches_->program_mutex);
          if (!own.poisoned()) caches_->programs.insert(key, *hit);
        }
        return as_record<Record>(*hit);
      }
    }
  }
  // Runs without a lock, so slow subsetting does not hold up other threads. Two threads may
  // compute the same key; the caches keep whichever arrives first.
  CachedFontProgram entry = want_cff ? compute_cff(face, glyphs) : compute_truetype(face, glyphs);
  {
    core::PoisonMutex::Guard lock(shared.mutex);
    if (!lock.poisoned()) shared.cache.insert(key, entry);
  }
  if (caches_) {
    core::PoisonMutex::Guard lock(caches_->program_mutex);
    if (!lock.poisoned()) caches_->programs.insert(key, entry);
  }
  return as_record<Record>(entry);
}

std::shared_ptr<const SubsetFontProgram> FontRegistry::embed_font_subset(std::string_view family,
                                                                         const std::set<uint16_t>& glyphs) const {
  return embed<SubsetFontProgram>(family, glyphs);
}

std::shared_ptr<const CffSubsetFontProgram> FontRegistry::embed_font_program(std::string_view family,
                                                                             const std::set<uint16_t>& glyphs) const {
  return embed<CffSubsetFontProgram>(family, glyphs);
}

// Counts the cached failures too.
size_t FontRegistry::font_program_cache_size() const {
  if (!caches_) return 0;
  core::PoisonMutex::Guard lock(caches_->program_mutex);
  return caches_->programs.size();
}

}  // namespace miraloten::font
