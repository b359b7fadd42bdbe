// Character preparation for shaping: decomposition of what the face cannot
// show, canonical reordering, composition into what it can, and variation
// sequences through the face's format 14 cmap subtable.
#include <algorithm>

#include "font/shaping/shape_stages.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {
namespace {

// Appends characters to a glyph buffer as records the face can show, then rewrites those records
// in place. push_code_point adds a character or, when the face lacks it, its pieces;
// canonical_reorder, compose_buffer and resolve_variation_sequences then work on the whole buffer.
// compose_buffer compares a mark's class with that of the last record kept, so it needs the marks
// already sorted by canonical_reorder. Where records merge, the survivor takes the lowest cluster.
// The ShapeFace methods answer the glyph and advance questions from tables that one face owns and
// others may borrow.
constexpr unsigned kMaxDecompositionDepth = 9;

ShapingGlyph new_record(uint32_t code_point, uint16_t glyph, uint32_t cluster) {
  ShapingGlyph g;
  g.cluster = cluster;
  g.code_point = code_point;
  g.glyph_id = glyph;
  return g;
}

bool all_mapped(const GlyphBuffer& b) {
  for (size_t k = 0; k < b.size(); ++k)
    if (b[k].glyph_id == 0) return false;
  return true;
}

// Pushes pieces into a scratch buffer; appends it when every piece has a glyph.
template <class Pieces>
bool push_pieces(GlyphBuffer& buf, const ShapeFace& face, const Pieces& pieces, uint32_t cluster, unsigned depth) {
  // Nothing reaches buf until every piece, decomposed in turn if need be, has a glyph, so a failed
  // attempt leaves buf untouched and the caller can try another way.
  GlyphBuffer scratch;
  for (uint32_t p : pieces) push_code_point(scratch, face, p, cluster, depth + 1);
  if (!all_mapped(scratch)) return false;
  for (size_t k = 0; k < scratch.size(); ++k) buf.push_back(scratch[k]);
  return true;
}

// Binary search of `count` records of `size` bytes at `off` whose first three
// bytes are a sorted 24-bit key; the record's offset, or nothing.
std::optional<size_t> find_uint24(Bytes t, size_t off, uint32_t count, size_t size, uint32_t key) {
  // The product is taken in 64 bits because a large count times 11 would wrap in 32 and pass the
  // check. Once it passes, the reads in the loop need no checks of their own.
  if (!fits(t, off, uint64_t{count} * size)) return std::nullopt;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    size_t r = off + mid * size;
    uint32_t v = uint32_t(t[r]) << 16 | uint32_t(t[r + 1]) << 8 | t[r + 2];
    if (v == key) return r;
    if (v < key) lo = mid + 1;
    else hi = mid;
  }
  return std::nullopt;
}

// The glyph of base + selector through the face's format 14 subtables.
std::optional<uint16_t> variation_glyph(const ShapeFace& face, uint32_t base, uint32_t selector) {
  for (const CmapSubtable& s : face.cmaps()) {
    if (!(s.platform_id == 0 || (s.platform_id == 3 && s.encoding_id == 1))) continue;
    Bytes t = s.bytes;
    if (t.size() < 2 || be16(t, 0) != 14) continue;
    if (t.size() < 10) continue;
    // After a 10-byte header come 11-byte records: a 3-byte selector, then the 4-byte offsets of
    // the default and the non-default table, where 0 means there is none.
    std::optional<size_t> rec = find_uint24(t, 10, be32(t, 6), 11, selector);
    if (!rec) continue;
    uint32_t default_off = be32(t, *rec + 3), non_default_off = be32(t, *rec + 7);
    // The non-default table names a glyph outright, so it is asked before the default ranges,
    // which only say that the base keeps its ordinary glyph.
    if (non_default_off != 0 && fits(t, non_default_off, 4)) {
      if (std::optional<size_t> m = find_uint24(t, non_default_off + 4, be32(t, non_default_off), 5, base)) {
        uint16_t glyph = be16(t, *m + 3);
        if (glyph != 0) return glyph;
        continue;  // a mapping to glyph 0 gives up on this subtable
      }
    }
    if (default_off != 0 && fits(t, default_off, 4)) {
      uint32_t count = be32(t, default_off);
      if (fits(t, default_off + 4, uint64_t{count} * 4)) {
        size_t lo = 0, hi = count;
        while (lo < hi) {
          size_t mid = (lo + hi) / 2;
          size_t r = default_off + 4 + mid * 4;
          // A range is a 3-byte start and a count of further characters, both ends included: start
          // 0x4E00 with count 2 covers 0x4E00 to 0x4E02.
          uint32_t start = uint32_t(t[r]) << 16 | uint32_t(t[r + 1]) << 8 | t[r + 2];
          if (base < start) {
            hi = mid;
          } else if (base > start + t[r + 3]) {
            lo = mid + 1;
          } else {
            return face.glyph(base);  // nothing when the face lacks the base: the selector stays
          }
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ShapeFace::ShapeFace(SfntDirectory dir) {
  auto tables = std::make_unique<Tables>();
  tables->directory = std::move(dir);
  const SfntDirectory& directory = tables->directory;
  head = find_sfnt_table(directory, sfnt_tag("head"));
  maxp = find_sfnt_table(directory, sfnt_tag("maxp"));
  hhea = find_sfnt_table(directory, sfnt_tag("hhea"));
  hmtx = find_sfnt_table(directory, sfnt_tag("hmtx"));
  gdef = find_sfnt_table(directory, sfnt_tag("GDEF"));
  gsub = find_sfnt_table(directory, sfnt_tag("GSUB"));
  gpos = find_sfnt_table(directory, sfnt_tag("GPOS"));
  // Each count is read only when the table reaches past it; otherwise the member keeps its initial
  // value.
  if (maxp && maxp->size() >= 6) num_glyphs_ = be16(*maxp, 4);
  if (hhea && hhea->size() >= 36) num_hmetrics_ = be16(*hhea, 34);
  tables->cmaps = list_cmap_subtables(directory);
  for (const CmapSubtable& s : tables->cmaps)
    if (is_unicode_cmap_subtable(s)) tables->unicode_cmaps.push_back(s.bytes);
  // The pointer is taken before the move, which leaves `tables` null.
  tables_ = tables.get();
  owned_ = std::move(tables);
}

// Copies the pointer to the base's tables but not owned_, so the face that owns them must outlive
// this one. The glyph memo is not copied either.
ShapeFace::ShapeFace(const ShapeFace& base, Borrow)
    : head(base.head),
      maxp(base.maxp),
      hhea(base.hhea),
      hmtx(base.hmtx),
      gdef(base.gdef),
      gsub(base.gsub),
      gpos(base.gpos),
      tables_(base.tables_),
      num_glyphs_(base.num_glyphs_),
      advance_array_(base.advance_array_),
      low_glyphs_(base.low_glyphs_),
      num_hmetrics_(base.num_hmetrics_) {}

int32_t ShapeFace::look_up_glyph(uint32_t code_point) const {
  // The top 8 bits of the 32-bit product choose one of 256 slots. A colliding character overwrites
  // the slot, and a miss is kept as -1 so that it is not searched for again.
  GlyphMemo& m = glyph_memo_[(code_point * 0x9E3779B1u) >> 24];
  m.code_point = code_point;
  m.glyph = -1;
  if (code_point < low_glyphs_.size()) return m.glyph = low_glyphs_[code_point];
  for (Bytes s : tables_->unicode_cmaps) {
    if (std::optional<uint16_t> g = lookup_cmap(s, code_point)) {
      m.glyph = *g;
      break;
    }
  }
  return m.glyph;
}

uint16_t ShapeFace::units_per_em() const { return head && head->size() >= 20 ? be16(*head, 18) : 1000; }

std::optional<int32_t> ShapeFace::advance(uint16_t glyph) const {
  if (glyph < advance_array_.size()) {
    int32_t a = advance_array_[glyph];
    return a < 0 ? std::nullopt : std::optional<int32_t>(a);
  }
  if (num_glyphs_ <= glyph || num_hmetrics_ == 0 || !hmtx) return std::nullopt;
  // Glyphs past the last long metric share its advance: with 3 metrics, glyph 10 reads entry 2, at
  // byte 8. Only the entry's first two bytes have to be there.
  size_t entry = 4 * size_t{std::min<uint16_t>(glyph, num_hmetrics_ - 1)};
  if (!fits(*hmtx, entry, 2)) return std::nullopt;
  return be16(*hmtx, entry);
}

std::vector<int32_t> ShapeFace::all_advances() const {
  std::vector<int32_t> out(num_glyphs_, -1);
  if (num_hmetrics_ == 0 || !hmtx) return out;
  const Bytes table = *hmtx;
  // Entries that can be read in whole or in their first two bytes; the
  // glyphs past the last long metric share its advance.
  const size_t readable = std::min<size_t>(table.size() / 4 + (table.size() % 4 >= 2), num_hmetrics_);
  const size_t direct = std::min<size_t>(readable, num_glyphs_);
  for (size_t g = 0; g < direct; ++g) out[g] = be16(table, 4 * g);
  // The shared advance is spread only when the last long metric itself was readable; otherwise the
  // tail stays -1, matching the nothing that advance() gives when it reads the table.
  if (readable == num_hmetrics_ && num_glyphs_ > num_hmetrics_)
    std::fill(out.begin() + num_hmetrics_, out.end(), out[num_hmetrics_ - 1]);
  return out;
}

void push_code_point(GlyphBuffer& buf, const ShapeFace& face, uint32_t c, uint32_t cluster, unsigned depth) {
  while (true) {
    int32_t g = face.glyph_or_negative(c);
    // At the depth limit the character is pushed even without a glyph, as glyph 0, which ends the
    // recursion and makes all_mapped fail for the callers above.
    if (depth >= kMaxDecompositionDepth || g >= 0) {
      ShapingGlyph& r = buf.push_new();
      r.cluster = cluster;
      r.code_point = c;
      r.glyph_id = static_cast<uint16_t>(g < 0 ? 0 : g);
      return;
    }
    if (c >= 0xAC00 && c <= 0xD7A3) {
      uint32_t s = c - 0xAC00;
      // For U+AC1D, s is 29, giving U+1100, U+1162 and U+11A8. When s % 28 is 0 there is no
      // trailing consonant and only two pieces are used.
      uint32_t pieces[3] = {0x1100 + s / 588, 0x1161 + (s % 588) / 28, 0x11A7 + s % 28};
      if (push_pieces(buf, face, std::span<const uint32_t>(pieces, s % 28 ? 3 : 2), cluster, depth)) return;
    }
    // These four are never split by canonical decomposition; without a glyph they stay whole as
    // glyph 0.
    if (c != 0x931 && c != 0x9DC && c != 0x9DD && c != 0xB94) {
      std::span<const char32_t> d = canonical_decomposition(c);
      // An empty decomposition must not reach push_pieces, which would succeed with no pieces and
      // drop the character.
      if (!d.empty() && push_pieces(buf, face, d, cluster, depth)) return;
    }
    if (c == 0xE33 || c == 0xEB3) {
      // Unlike the splits above, this one is kept even if a half has no glyph: U+0E33 becomes
      // U+0E4D, pushed here, then U+0E32, handled by the next pass of the loop.
      push_code_point(buf, face, c == 0xE33 ? 0xE4D : 0xECD, cluster, depth + 1);
      c = c == 0xE33 ? 0xE32 : 0xEB2;
      ++depth;
      continue;
    }
    buf.push_back(new_record(c, 0, cluster));
    return;
  }
}

void canonical_reorder(GlyphBuffer& glyphs) {
  std::span<ShapingGlyph> buf = glyphs.contiguous();
  size_t n = buf.size();
  size_t first = 0;  // nothing before the first non-starter changes
  while (first < n && canonical_combining_class(buf[first].code_point) == 0) ++first;
  if (first == n) return;
  // Starts one record early so that the first run of marks is seen together with its starter.
  for (size_t c = first == 0 ? 0 : first - 1; c < n;) {
    size_t v = canonical_combining_class(buf[c].code_point) == 0 ? c + 1 : c;
    size_t d = v;
    while (d < n && canonical_combining_class(buf[d].code_point) != 0) ++d;
    if (d > v) {
      uint32_t m = buf[c].cluster;
      for (size_t k = c; k < d; ++k) m = std::min(m, buf[k].cluster);
      // The marks share one cluster before they are sorted, so the sort cannot put cluster values
      // out of order. The starter keeps its own.
      for (size_t k = v; k < d; ++k) buf[k].cluster = m;
      if (d - v >= 2) {
        // The sort must be stable: marks of equal class keep their text order, which is
        // significant.
        std::stable_sort(buf.begin() + v, buf.begin() + d, [](const ShapingGlyph& a, const ShapingGlyph& b) {
          return canonical_combining_class(a.code_point) < canonical_combining_class(b.code_point);
        });
      }
    }
    c = std::max(d, c + 1);
  }
}

void compose_buffer(GlyphBuffer& buf, const ShapeFace& face) {
  // Records are compacted in place: `out` is the next kept position, and a
  // record that composes into its starter is simply not kept.
  size_t out = 0, starter = 0;
  bool starter_seen = false, prev_was_starter = true;
  uint8_t prev_class = 0;
  for (size_t i = 0; i < buf.size(); ++i) {
    // Taken as a copy, since the slot at `out` may be overwritten while later records are still
    // being read.
    ShapingGlyph g = buf[i];
    uint8_t k = canonical_combining_class(g.code_point);
    // No composition pair has a second character below U+0300, and Hangul
    // jamo lie above it too.
    if (starter_seen && g.code_point >= 0x300 && (prev_was_starter || prev_class < k)) {
      uint32_t a = buf[starter].code_point, b = g.code_point;
      std::optional<uint32_t> composite;
      if (a >= 0x1100 && a <= 0x1112 && b >= 0x1161 && b <= 0x1175) {
        composite = 0xAC00 + (a - 0x1100) * 588 + (b - 0x1161) * 28;
      } else if (a >= 0xAC00 && a <= 0xD7A3 && (a - 0xAC00) % 28 == 0 && b >= 0x11A8 && b <= 0x11C2) {
        // U+11A7 stands for no trailing consonant, so U+AC00 with U+11A8 gives U+AC01.
        composite = a + (b - 0x11A7);
      } else {
        composite = canonical_composite(a, b);
      }
      if (composite) {
        if (std::optional<uint16_t> glyph = face.glyph(*composite)) {
          ShapingGlyph& s = buf[starter];
          s.code_point = *composite;
          s.glyph_id = *glyph;
          s.cluster = std::min(s.cluster, g.cluster);
          // prev_class and prev_was_starter stay as the last kept record left them. After a +
          // U+0302 becomes U+00E2, a following U+0301 can still join it; had U+0302 been kept, its
          // equal class 230 would block U+0301.
          continue;
        }
      }
    }
    if (k == 0) {
      // The index is the record's place after compaction, not i, because later marks compose into
      // the kept copy.
      starter = out;
      starter_seen = prev_was_starter = true;
    } else {
      prev_was_starter = false;
    }
    prev_class = k;
    if (out != i) buf[out] = g;
    ++out;
  }
  buf.truncate(out);
}

void resolve_variation_sequences(GlyphBuffer& buf, const ShapeFace& face) {
  auto selector = [](uint32_t v) { return (v >= 0xFE00 && v <= 0xFE0F) || (v >= 0xE0100 && v <= 0xE01EF); };
  // Starts at 1 because a selector at index 0 has no base; this also keeps out - 1 valid below.
  size_t first = 1;
  while (first < buf.size() && !selector(buf[first].code_point)) ++first;
  if (first >= buf.size()) return;
  size_t out = first;
  for (size_t i = first; i < buf.size(); ++i) {
    ShapingGlyph g = buf[i];
    uint32_t v = g.code_point;
    if (selector(v)) {
      ShapingGlyph& base = buf[out - 1];
      if (std::optional<uint16_t> glyph = variation_glyph(face, base.code_point, v)) {
        // Only the glyph changes; the base keeps its code point. A selector the face cannot
        // resolve stays as a record of its own.
        base.glyph_id = *glyph;
        base.cluster = std::min(base.cluster, g.cluster);
        continue;
      }
    }
    buf[out++] = g;
  }
  buf.truncate(out);
}

}  // namespace miraloten::font
