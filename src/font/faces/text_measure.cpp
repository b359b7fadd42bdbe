/*
 * Measures text in points, choosing the route by family, text and shaping setting. In text_width,
 * unregistered families use built-in metrics or an estimate, plain text in a face's metrics range
 * sums the advance table, and other text is shaped or, with shaping off or failed, summed glyph by
 * glyph. Sums for registered faces stay in font units until scale_advance_sum converts them once.
 * Costlier widths are kept in sharded caches keyed by text, face and size. Switched-off features
 * travel as marks at the front of the text, so they reach the shaper and the cache key together.
 */
#include "font/faces/text_measure.h"

#include <cmath>
#include <limits>

#include "core/fnv.h"
#include "core/text_tools.h"
#include "font/shaping/native_shape.h"
#include "font/shaping/unshaped_text.h"
#include "font/faces/base14.h"
#include "font/faces/registry.h"

namespace miraloten::font {

namespace {

// The next character at `pos`; an ill-formed byte reads as U+FFFD.
inline char32_t next_char(std::string_view text, size_t& pos) {
  // `pos` must lie inside the text. Each call moves it on by at least one byte, even over an
  // ill-formed one, so the loops built on this end: a lone 0xC3 before "A" gives U+FFFD, then "A".
  unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  char32_t c = 0;
  size_t n = core::decode_utf8_at(text, pos, c);
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += n;
  return c;
}

uint64_t count_chars(std::string_view text) {
  uint64_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    next_char(text, pos);
    ++n;
  }
  return n;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both terms have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                     : std::numeric_limits<int64_t>::min();
  return r;
}

// 0.6 of the size per character, at least 1 pt each.
Pt estimate_width(Pt size, std::string_view stripped) {
  float per = size.to_f32() * 0.6f;
  // This minimum stands when the size is not finite or 0.6 of it is under 1 pt: at 10 pt a
  // character counts 6 pt, at 1 pt it counts 1 pt.
  int64_t per_milli = 1000;
  if (std::isfinite(per)) {
    int64_t m = Pt::milli_from_f32(per);
    if (m > 1000) per_milli = m;
  }
  __int128 total = __int128(per_milli) * count_chars(stripped);
  if (total > Pt::MAX_MILLI) total = Pt::MAX_MILLI;
  return Pt::from_milli(int64_t(total));
}

}  // namespace

// The marks are the UTF-8 forms of U+F0000 (kerning off) and U+F0001 (ligatures off), four bytes
// each.
std::string mark_feature_flags(std::string_view text, bool kerning, bool ligatures) {
  std::string out;
  out.reserve(text.size() + 8);
  if (!kerning) out += "\xF3\xB0\x80\x80";
  if (!ligatures) out += "\xF3\xB0\x80\x81";
  out += text;
  return out;
}

// Counts bytes, not marks: both marks before "AV" give 8.
size_t leading_feature_marks(std::string_view text) {
  size_t pos = 0;
  while (text.size() - pos >= 4 && text.compare(pos, 3, "\xF3\xB0\x80") == 0 &&
         (text[pos + 3] == '\x80' || text[pos + 3] == '\x81'))
    pos += 4;
  return pos;
}

// 1500 units at 12 pt (12000 milli) with 1000 units per em give 36001000 / 2000, so 18000 milli or
// 18 pt. A sum of zero or less gives zero width.
Pt scale_advance_sum(int64_t sum, Pt size, uint16_t units_per_em) {
  if (sum <= 0) return Pt::ZERO;
  if (sum > 2147483647) sum = 2147483647;
  const __int128 m = size.to_milli();
  const __int128 u = units_per_em ? units_per_em : 1;
  // floor((2 S m + U) / 2U): nearest, halves up.
  __int128 num = 2 * __int128(sum) * m + u, den = 2 * u;
  __int128 q = num / den;
  // Division truncates towards zero, which lies above the floor when the size is negative: for
  // -2200 / 2000 the quotient -1 becomes -2.
  if ((num % den) < 0) --q;
  if (q > Pt::MAX_MILLI) q = Pt::MAX_MILLI;
  if (q < -Pt::MAX_MILLI) q = -Pt::MAX_MILLI;
  return Pt::from_milli(int64_t(q));
}

bool in_metrics_range(const FaceMetrics& metrics, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = next_char(text, pos);
    if (c < metrics.first_char || c > metrics.last_char) return false;
  }
  return true;
}

Pt measure_advance_table(const FaceMetrics& metrics, Pt size, std::string_view text, bool kerning) {
  if (text.empty()) return Pt::ZERO;
  int64_t sum = 0;
  uint16_t previous = 0;
  bool first = true;
  kerning = kerning && !metrics.latin_kerning.empty();
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = next_char(text, pos);
    uint16_t advance = metrics.space_advance, glyph = 0;
    // The arrays start at U+0020, hence the 32. A character outside the range counts as a space
    // with glyph 0, which also shuts off kerning with both neighbours.
    if (c >= metrics.first_char && c <= metrics.last_char) {
      advance = metrics.advances[c - 32];
      glyph = metrics.glyph_ids[c - 32];
    }
    if (sum < std::numeric_limits<int64_t>::max()) sum = saturating_add(sum, advance);
    if (!first && kerning && previous && glyph) sum = saturating_add(sum, metrics.latin_kern(previous, glyph));
    first = false;
    previous = glyph;
  }
  return scale_advance_sum(sum, size, metrics.units_per_em);
}

size_t WidthKeyHash::operator()(const WidthKey& k) const noexcept {
  uint64_t h = core::fnv1a_64_update(core::kFnv1a64Offset, k.text);
  h = (h ^ k.face_index) * core::kFnv1a64Prime;
  h = (h ^ uint64_t(k.size_milli)) * core::kFnv1a64Prime;
  // Multiplication only carries upwards, so the high bits are folded down to let the low ones,
  // which pick the shard, depend on more of the key.
  return size_t(h ^ (h >> 29));
}

std::optional<Pt> WidthCache::get(const WidthKey& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WidthCache::insert(WidthKey key, Pt width) {
  // A key already present keeps its first width and its place in the queue. Lookups do not move it
  // either, so the entry inserted earliest leaves first, however often it is used.
  auto [it, inserted] = entries_.try_emplace(std::move(key), width);
  if (!inserted) return;
  order_.push_back(&it->first);
  while (entries_.size() > capacity_ && !order_.empty()) {
    const WidthKey* oldest = order_.front();
    order_.pop_front();
    entries_.erase(*oldest);
  }
}

std::optional<Pt> FontRegistry::cached_width(const WidthKey& key) const {
  if (!caches_) return std::nullopt;
  Caches::WidthShard& shard = caches_->width_shard(key);
  core::PoisonMutex::Guard lock(shard.mutex);
  // A poisoned lock counts as a miss, so the caller measures again instead of failing.
  if (lock.poisoned()) return std::nullopt;
  return shard.widths.get(key);
}

void FontRegistry::store_width(WidthKey key, Pt width) const {
  if (!caches_) return;
  // The shard must be chosen before the key is moved from, since its hash picks the shard.
  Caches::WidthShard& shard = caches_->width_shard(key);
  core::PoisonMutex::Guard lock(shard.mutex);
  if (lock.poisoned()) return;
  shard.widths.insert(std::move(key), width);
}

size_t FontRegistry::width_cache_size() const {
  if (!caches_) return 0;
  size_t n = 0;
  for (Caches::WidthShard& shard : caches_->width_shards) {
    core::PoisonMutex::Guard lock(shard.mutex);
    n += shard.widths.size();
  }
  return n;
}

const ShapeCache* FontRegistry::shape_cache(const std::shared_ptr<const std::vector<uint8_t>>& data) const {
  if (!caches_ || !data) return nullptr;
  Caches& c = *caches_;
  {
    core::PoisonMutex::Guard lock(c.shape_mutex);
    if (lock.poisoned()) return nullptr;
    // Looked up before the limit is tested, so fonts already held keep their plans when the table
    // is full. The key is the address of the bytes, which the entry keeps alive so that no other
    // font can take that address.
    if (auto it = c.shape_plans.find(data.get()); it != c.shape_plans.end()) return it->second.plans.get();
    if (c.shape_plans.size() >= kMaxShapeCaches) return nullptr;
  }
  // Built outside the lock: other faces shape meanwhile. Two threads may
  // build the same plans; the first stored is kept.
  auto plans = std::make_unique<const ShapeCache>(Bytes(*data));
  core::PoisonMutex::Guard lock(c.shape_mutex);
  if (lock.poisoned()) return nullptr;
  // The plans stored first must stay because another caller may already hold a pointer to them;
  // the later set is dropped.
  return c.shape_plans.try_emplace(data.get(), Caches::ShapePlans{data, std::move(plans)}).first->second.plans.get();
}

std::optional<ShapedText> FontRegistry::shape_face_text(const FontFace& face, std::string_view text) const {
  return shape_text(face.bytes(), text, shape_cache(face.data));
}

Pt FontRegistry::text_width(std::string_view family, Pt size, std::string_view text) const {
  const size_t marks = leading_feature_marks(text);
  const std::string_view stripped = text.substr(marks);
  auto index = find_face_index(family);
  if (!index) {
    // An unregistered standard font name is drawn in that standard font.
    if (auto builtin = base14_family_metrics(family))
      return Pt::from_milli(base14_text_width_milli(*builtin, size.to_milli(), stripped));
    return estimate_width(size, stripped);
  }
  const FontFace& face = face_at(*index);
  const bool in_range = in_metrics_range(face.metrics, text);
  // Unshaped text is drawn glyph by glyph at the nominal advances, without
  // kerning: measured so too.
  const bool kerning = shaping_enabled_;
  const bool metrics = marks == 0 && in_range;
  // Without kerning pairs the advance table is cheaper to read than the
  // shared cache (a copy of the text and a lock): such widths are not kept.
  if (metrics && (!kerning || face.metrics.latin_kerning.empty()))
    return measure_advance_table(face.metrics, size, stripped, kerning);
  // The text goes in with its marks, so the same words with kerning off get an entry of their own.
  WidthKey key{std::string(text), uint32_t(*index), size.to_milli()};
  if (auto hit = cached_width(key)) return *hit;
  // What the writer draws when it does not shape: the glyphs of the
  // characters, invisible ones left out.
  auto unshaped = [&] {
    const SfntDirectory* tables = face.directory();
    if (!tables) return measure_advance_table(face.metrics, size, stripped, false);
    return scale_advance_sum(unshaped_advance_sum(*tables, stripped), size, face.metrics.units_per_em);
  };
  Pt width;
  if (metrics) {
    width = measure_advance_table(face.metrics, size, stripped, kerning);
  } else if (!shaping_enabled_) {
    width = unshaped();
  } else {
    auto shaped = shape_face_text(face, text);
    if (!shaped || shaped->glyphs.empty()) {
      width = unshaped();
    } else {
      int64_t sum = 0;
      // Shaped advances are scaled by the units per em of the shaped result, not by those in the
      // face's metrics.
      for (const ShapedGlyph& g : shaped->glyphs) sum = saturating_add(sum, g.x_advance);
      width = scale_advance_sum(sum, size, shaped->units_per_em ? shaped->units_per_em : 1);
    }
  }
  store_width(std::move(key), width);
  return width;
}

Pt FontRegistry::text_width_with_features(std::string_view family, Pt size, std::string_view text, bool kerning,
                                          bool ligatures) const {
  // With both features on no mark is added, so the call can take the advance table route, which
  // marked text never does.
  if (kerning && ligatures) return text_width(family, size, text);
  return text_width(family, size, mark_feature_flags(text, kerning, ligatures));
}

Pt FontRegistry::text_width_fast(std::string_view family, Pt size, std::string_view text) const {
  if (leading_feature_marks(text) == 0) {
    if (auto index = find_face_index(family)) {
      const FaceMetrics& m = face_at(*index).metrics;
      // Kerning follows shaping_enabled_ just as in text_width, which keeps the two results equal.
      if (in_metrics_range(m, text)) return measure_advance_table(m, size, text, shaping_enabled_);
    }
  }
  return text_width(family, size, text);
}

std::optional<Pt> FontRegistry::text_width_by_index(size_t face_index, Pt size, std::string_view text) const {
  if (leading_feature_marks(text) != 0 || face_index >= faces_.size()) return std::nullopt;
  const FaceMetrics& m = faces_[face_index].metrics;
  if (!in_metrics_range(m, text)) return std::nullopt;
  return measure_advance_table(m, size, text, shaping_enabled_);
}

AsciiPairProbe probe_ascii_pair(Bytes font, uint16_t units_per_em, uint8_t a, uint8_t b) {
  AsciiPairProbe probe;
  if (a >= 128 || b >= 128) return probe;
  const char text[2] = {char(a), char(b)};
  auto shaped = shape_text(font, std::string_view(text, 2));
  // A ligature of the pair leaves one glyph, so the probe goes back with its defaults and `simple`
  // is not set.
  if (!shaped || shaped->glyphs.size() != 2 || shaped->units_per_em != units_per_em) return probe;
  const ShapedGlyph& g0 = shaped->glyphs[0];
  const ShapedGlyph& g1 = shaped->glyphs[1];
  if (g0.cluster != 0 || g1.cluster != 1) return probe;
  // An offset or a vertical advance would be a shift that the first glyph's advance alone cannot
  // express.
  for (const ShapedGlyph* g : {&g0, &g1})
    if (g->y_advance != 0 || g->x_offset != 0 || g->y_offset != 0) return probe;
  probe.simple = 1;
  // Both advances belong to the same glyph, so their difference is what the pair changes: 560
  // shaped against 600 in the table means -40.
  probe.first_shaped_advance = g0.x_advance;
  auto tables = parse_sfnt_table_directory(font, 0);
  probe.first_hmtx_advance = tables.ok() ? glyph_advance_units(*tables, g0.glyph_id) : 0;
  probe.units_per_em = shaped->units_per_em;
  probe.second_glyph = g1.glyph_id;
  return probe;
}

}  // namespace miraloten::font
