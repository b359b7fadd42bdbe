/*
 * Cuts a TrueType font down to a set of glyphs while the glyph ids stay as they are, so a dropped
 * glyph leaves an empty slot instead of shifting its neighbours. subset_truetype drives the work:
 * it accepts the directory, decodes loca, widens the set with the components of composite glyphs,
 * and then rebuilds glyf, loca, hmtx, hhea and cmap from that one set. The order matters, because
 * the set must be closed before a table is cut, and hhea is computed from the hmtx already
 * rebuilt. write_sfnt then lays out the tables and their checksums. A malformed table makes a step
 * return nothing and ends the subset, except in cmap, where the source bytes are kept.
 */
#include "font/subset/truetype_subset.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

namespace miraloten::font {

namespace {

// Length of a cmap subtable from its length field, or none for an
// unaccepted format or a field outside the bytes.
std::optional<uint64_t> cmap_subtable_length(Bytes cmap, uint64_t at) {
  if (!fits(cmap, at, 2)) return std::nullopt;
  const uint16_t format = be16(cmap, at);
  switch (format) {
    case 0: case 2: case 4: case 6:
      if (!fits(cmap, at, 4)) return std::nullopt;
      return be16(cmap, at + 2);
    case 8: case 10: case 12: case 13:
      if (!fits(cmap, at, 8)) return std::nullopt;
      return be32(cmap, at + 4);
    case 14:
      if (!fits(cmap, at, 6)) return std::nullopt;
      return be32(cmap, at + 2);
    default:
      return std::nullopt;
  }
}

// Works character by character: each code of a source segment is resolved to its glyph, and the
// kept ones are gathered into new segments that need no glyph id array. The caller passes exactly
// the subtable's bytes, at least 8 of them.
std::optional<std::vector<uint8_t>> rewrite_format4(Bytes s, const GlyphIdSet& glyphs) {
  const uint64_t length = be16(s, 2);
  const uint32_t seg_x2 = be16(s, 6);
  // The header with its padding word takes 16 bytes and each segment four 16-bit values. With two
  // segments seg_x2 is 4 and the length must be at least 16 + 4 * 4 = 32, so the reads from the
  // four arrays stay inside.
  if (seg_x2 == 0 || seg_x2 % 2 || length < 16 + 4ull * seg_x2) return std::nullopt;
  const uint32_t segs = seg_x2 / 2;
  const uint64_t end_at = 14, start_at = 16 + seg_x2, delta_at = 16 + 2ull * seg_x2, range_at = 16 + 3ull * seg_x2;
  std::vector<CmapSegment4> out;
  int64_t previous_end = -1;
  for (uint32_t i = 0; i < segs; ++i) {
    const uint32_t start = be16(s, start_at + 2 * i), end = be16(s, end_at + 2 * i);
    // Segments must ascend without overlap. That bounds the loop below to 65536 codes in total and
    // lets the output be built in order without sorting.
    if ((i > 0 && int64_t(start) <= previous_end) || end < start) return std::nullopt;
    previous_end = end;
    const uint16_t delta = be16(s, delta_at + 2 * i);
    const uint16_t range_offset = be16(s, range_at + 2 * i);
    const uint64_t p = range_at + 2ull * i;
    for (uint32_t c = start; c <= end; ++c) {
      uint16_t g;
      if (range_offset == 0) {
        g = uint16_t(c + delta);
      } else {
        // A range offset counts from the position of its own entry in the array, not from the
        // start of the subtable.
        const uint64_t at = p + range_offset + 2ull * (c - start);
        if (at + 2 > length) return std::nullopt;
        const uint16_t v = be16(s, at);
        // A zero in the glyph array means no glyph, and the delta is not added to it; adding it
        // would turn a missing character into a real glyph.
        if (v == 0) continue;
        g = uint16_t(v + delta);
      }
      if (g == 0 || !glyphs.contains(g)) continue;
      // The delta wraps modulo 65536. Codes 65 and 66 for glyphs 36 and 37 both give 36 - 65 =
      // 65507, so they share one segment, and 65507 + 65 wraps back to 36.
      const uint16_t d = uint16_t(g - c);
      if (!out.empty() && out.back().end != 0xFFFF && out.back().end + 1 == c && out.back().delta == d)
        out.back().end = c;
      else
        out.push_back(CmapSegment4{c, c, d});
    }
  }
  // The format requires a last segment that ends at 0xFFFF. With delta 1 that code wraps to glyph
  // 0, so the added segment maps nothing.
  if (out.empty() || out.back().end != 0xFFFF) out.push_back(CmapSegment4{0xFFFF, 0xFFFF, 1});
  // The length field has 16 bits: 8189 segments take 16 + 8 * 8189 = 65528 bytes, and one more
  // would need 65536.
  if (out.size() > 8189) return std::nullopt;
  return write_cmap_format4(out, be16(s, 4));
}

// Characters start to end map to consecutive glyphs, the first of them to glyph.
struct Group12 {
  uint32_t start, end, glyph;
};

// Walks the glyph ids of each group instead of its characters, because consecutive characters have
// consecutive glyphs here. The caller has checked that at least the 16 header bytes exist.
std::optional<std::vector<uint8_t>> rewrite_format12(Bytes s, const GlyphIdSet& glyphs) {
  const uint64_t length = be32(s, 4);
  const uint32_t groups = be32(s, 12);
  if (16 + 12ull * groups > length) return std::nullopt;
  std::vector<Group12> out;
  int64_t previous_end = -1;
  for (uint32_t i = 0; i < groups; ++i) {
    const uint64_t at = 16 + 12ull * i;
    const uint32_t start = be32(s, at), end = be32(s, at + 4), sg = be32(s, at + 8);
    if ((i > 0 && int64_t(start) <= previous_end) || end < start || end > 0x10FFFF) return std::nullopt;
    if (uint64_t(sg) + (end - start) > 0xFFFFFFFFull) return std::nullopt;
    previous_end = end;
    // Glyph ids have 16 bits, so a group that starts beyond them reaches no kept glyph, and one
    // that crosses the limit is clipped on the next line.
    if (sg > 0xFFFF) continue;
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(sg) + (end - start), 0xFFFF));
    // Glyph 0 is skipped, since an unmapped character gets it anyway. A group from character 0x41
    // with first glyph 0 therefore starts its output at 0x42 with glyph 1.
    for (uint32_t g = std::max<uint32_t>(sg, 1); g <= last; ++g) {
      if (!glyphs.contains(uint16_t(g))) continue;
      const uint32_t c = start + (g - sg);
      if (c < start) return std::nullopt;
      // Extends the last group only when both the character and the glyph continue it, which can
      // also join two source groups that touch.
      if (!out.empty() && out.back().end + 1 == c && out.back().glyph + (c - out.back().start) == g)
        out.back().end = c;
      else
        out.push_back(Group12{c, c, g});
      // More groups than the source had cannot shorten the group array, so the work stops early
      // and the caller copies the subtable as it is.
      if (out.size() > groups) return std::nullopt;
    }
  }
  // The copied header keeps the format and language fields; only the length and the group count
  // are replaced below.
  std::vector<uint8_t> b(s.begin(), s.begin() + 16);
  b.resize(16 + 12 * out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    store_be32(b, 16 + 12 * i, out[i].start);
    store_be32(b, 20 + 12 * i, out[i].end);
    store_be32(b, 24 + 12 * i, out[i].glyph);
  }
  store_be32(b, 4, uint32_t(b.size()));
  store_be32(b, 12, uint32_t(out.size()));
  return b;
}

}  // namespace

// Copies the encoding records first, then appends the subtables one after another and patches each
// record's offset. Any structure that cannot be followed gives back the input unchanged, so a
// caller gets a usable table or the original one, never a partial rewrite.
std::vector<uint8_t> subset_cmap(Bytes cmap, const GlyphIdSet& glyphs) {
  const std::vector<uint8_t> unchanged(cmap.begin(), cmap.end());
  if (cmap.size() < 4 || be16(cmap, 0) != 0) return unchanged;
  const uint32_t records = be16(cmap, 2);
  const uint64_t header = 4 + 8ull * records;
  if (cmap.size() < header) return unchanged;
  std::vector<uint8_t> out(cmap.begin(), cmap.begin() + header);
  // Old offset to new offset. Several encoding records may point at one subtable, which is then
  // written once and stays shared.
  std::map<uint32_t, uint32_t> moved;
  for (uint32_t r = 0; r < records; ++r) {
    const uint64_t rec = 4 + 8ull * r;
    const uint32_t offset = be32(cmap, rec + 4);
    if (auto it = moved.find(offset); it != moved.end()) {
      store_be32(out, rec + 4, it->second);
      continue;
    }
    if (!fits(cmap, offset, 2)) return unchanged;
    auto length = cmap_subtable_length(cmap, offset);
    if (!length || *length > cmap.size() - offset) return unchanged;
    Bytes sub = cmap.subspan(offset, *length);
    const uint16_t format = be16(cmap, offset);
    std::optional<std::vector<uint8_t>> rewritten;
    // The rewriters read their count fields without a check of their own: format 12 up to byte 16,
    // format 4 up to byte 8.
    if (format == 12 && *length >= 16) rewritten = rewrite_format12(sub, glyphs);
    if (format == 4 && *length >= 8) rewritten = rewrite_format4(sub, glyphs);
    const uint64_t new_offset = out.size();
    if (new_offset >= (1ull << 32)) return unchanged;
    if (rewritten && rewritten->size() < *length)
      out.insert(out.end(), rewritten->begin(), rewritten->end());
    else
      out.insert(out.end(), sub.begin(), sub.end());
    // Source subtables may overlap each other, and writing them apart can make the table grow; the
    // original is then the better choice.
    if (out.size() > cmap.size()) return unchanged;
    moved.emplace(offset, uint32_t(new_offset));
    store_be32(out, rec + 4, uint32_t(new_offset));
  }
  return out.size() < cmap.size() ? out : unchanged;
}

// Expects 1 to 8189 segments, as rewrite_format4 ensures. The buffer starts as zeros, which leaves
// the padding word after the end codes and the range offsets at 0.
std::vector<uint8_t> write_cmap_format4(const std::vector<CmapSegment4>& segments, uint16_t language) {
  const uint32_t n = uint32_t(segments.size());
  std::vector<uint8_t> b(16 + 8ull * n, 0);
  // The search fields come from the largest power of two not above n. For n = 5 that is 4, which
  // gives the fields 8, 2 and 10 - 8 = 2.
  uint32_t pow2 = 1, log2 = 0;
  while (pow2 * 2 <= n) pow2 *= 2, ++log2;
  store_be16(b, 0, 4);
  store_be16(b, 2, 16 + 8 * n);
  store_be16(b, 4, language);
  store_be16(b, 6, 2 * n);
  store_be16(b, 8, 2 * pow2);
  store_be16(b, 10, log2);
  store_be16(b, 12, 2 * n - 2 * pow2);
  for (uint32_t i = 0; i < n; ++i) {
    store_be16(b, 14 + 2 * i, segments[i].end);
    store_be16(b, 16 + 2 * n + 2 * i, segments[i].start);
    store_be16(b, 16 + 4 * n + 2 * i, segments[i].delta);
  }
  return b;
}

uint32_t sfnt_checksum(Bytes b) {
  // Four sums side by side, each of whole big-endian words.
  uint32_t lanes[4] = {0, 0, 0, 0};
  const size_t whole = b.size() / 4 * 4, blocks = b.size() / 16 * 16;
  const uint8_t* p = b.data();
  for (size_t i = 0; i < blocks; i += 16)
    for (size_t k = 0; k < 4; ++k) {
      uint32_t w;
      // The bytes may start at any address, so the word is copied instead of read through a cast
      // pointer.
      std::memcpy(&w, p + i + 4 * k, 4);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
      lanes[k] += w;
    }
  // Unsigned addition wraps and its order does not matter, so the four lanes add up to the same
  // value as a word-by-word sum.
  uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (size_t i = blocks; i < whole; i += 4) sum += be32(b, i);
  if (whole < b.size()) {
    uint32_t last = 0;
    // The one to three bytes left fill the word from its high end: AA BB CC counts as 0xAABBCC00.
    for (size_t i = whole; i < b.size(); ++i) last |= uint32_t(b[i]) << (24 - 8 * (i - whole));
    sum += last;
  }
  return sum;
}

namespace {

// Flag bits of a component record in a composite glyph. They decide how long the record is,
// whether another one follows and whether instructions come after the last.
constexpr uint16_t kCompositeArgWords = 0x0001, kCompositeScale = 0x0008, kCompositeMore = 0x0020,
                   kCompositeXyScale = 0x0040, kCompositeTwoByTwo = 0x0080, kCompositeInstructions = 0x0100;

// The directory and views of the tables used here. The views point into the caller's font bytes,
// which must outlive the Face.
struct Face {
  std::vector<SfntTable> tables;  // directory order
  Bytes glyf, loca, hhea, hmtx, head, cmap, post;
  uint16_t num_glyphs = 0;
  bool long_loca = false;

  // An absent table and a present but empty one both give empty bytes; has() tells them apart.
  Bytes table(uint32_t tag) const {
    for (const auto& t : tables)
      if (t.tag == tag) return t.bytes;
    return {};
  }
  bool has(uint32_t tag) const {
    for (const auto& t : tables)
      if (t.tag == tag) return true;
    return false;
  }
};

// Checks the directory and the sizes of head and maxp, so the later steps can read their fixed
// fields directly. The other tables are only known to lie inside the file.
std::optional<Face> accept_face(Bytes font) {
  if (font.size() < 6 || be32(font, 0) != 0x00010000) return std::nullopt;
  const uint32_t n = be16(font, 4);
  if (n < 1 || n > 4096 || font.size() < 12 + 16ull * n) return std::nullopt;
  Face face;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t rec = 12 + 16ull * i;
    const uint32_t tag = be32(font, rec), offset = be32(font, rec + 8), length = be32(font, rec + 12);
    if (!fits(font, offset, length)) return std::nullopt;
    // A repeated tag is refused, because table() would find only the first of the two.
    for (const auto& t : face.tables)
      if (t.tag == tag) return std::nullopt;
    face.tables.push_back(SfntTable{tag, font.subspan(offset, length)});
  }
  // A face without one of these tables is refused; the second list names tables with glyph data of
  // another kind, which this subsetter does not cut.
  for (const char* t : {"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"})
    if (!face.has(sfnt_tag(t))) return std::nullopt;
  for (const char* t : {"SVG ", "COLR", "CBDT", "CBLC", "EBDT", "EBLC", "sbix", "CFF2"})
    if (face.has(sfnt_tag(t))) return std::nullopt;
  face.head = face.table(sfnt_tag("head"));
  Bytes maxp = face.table(sfnt_tag("maxp"));
  if (face.head.size() < 54 || maxp.size() < 6) return std::nullopt;
  face.num_glyphs = be16(maxp, 4);
  const int16_t format = be16s(face.head, 50);
  if (face.num_glyphs == 0 || (format != 0 && format != 1)) return std::nullopt;
  face.long_loca = format == 1;
  face.glyf = face.table(sfnt_tag("glyf"));
  face.loca = face.table(sfnt_tag("loca"));
  face.hhea = face.table(sfnt_tag("hhea"));
  face.hmtx = face.table(sfnt_tag("hmtx"));
  face.cmap = face.table(sfnt_tag("cmap"));
  face.post = face.table(sfnt_tag("post"));
  return face;
}

// Ascending offsets that end within glyf are what lets the later steps slice a glyph from loca[g]
// to loca[g + 1] without checking again. The extra entry marks the end of the last glyph, and the
// short format stores half the offset, so 100 means byte 200.
std::optional<std::vector<uint32_t>> parse_loca(Bytes loca, uint32_t num_glyphs, bool long_format, uint64_t glyf_len) {
  const uint64_t entries = uint64_t(num_glyphs) + 1;
  if (loca.size() < entries * (long_format ? 4 : 2)) return std::nullopt;
  std::vector<uint32_t> offsets(entries);
  uint64_t previous = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    uint64_t v = long_format ? be32(loca, 4 * i) : 2ull * be16(loca, 2 * i);
    if (v < previous || v > glyf_len) return std::nullopt;
    offsets[i] = uint32_t(v);
    previous = v;
  }
  return offsets;
}

// Widens the set until it holds the components of every composite in it, nested ones too. It fails
// on a glyph id beyond the face or a component list that leaves its glyph.
bool close_composite_glyphs(Bytes glyf, const std::vector<uint32_t>& loca, uint32_t num_glyphs, GlyphIdSet& set) {
  std::deque<uint16_t> queue;
  set.for_each([&](uint16_t g) { queue.push_back(g); });
  GlyphIdSet visited;  // bits: an eighth of a byte per glyph id to clear
  while (!queue.empty()) {
    const uint16_t g = queue.front();
    queue.pop_front();
    if (!visited.insert(g)) continue;
    if (g >= num_glyphs) return false;
    const uint64_t start = loca[g], end = loca[g + 1];
    if (end > glyf.size() || start > end) return false;
    // Equal offsets mean a glyph without an outline, such as a space, which is valid and has no
    // components.
    if (start == end) continue;
    if (end - start < 10) return false;
    Bytes glyph = glyf.subspan(start, end - start);
    // A negative contour count marks a composite glyph; the component records follow the 10-byte
    // header.
    if (be16s(glyph, 0) >= 0) continue;
    uint64_t p = 10;
    uint32_t components = 0;
    uint16_t flags = 0;
    do {
      if (++components > num_glyphs) return false;
      if (p + 4 > glyph.size()) return false;
      flags = be16(glyph, p);
      const uint16_t index = be16(glyph, p + 2);
      if (index >= num_glyphs) return false;
      // A record holds flags and glyph index, two arguments of one or two bytes each, and an
      // optional transform. Flags 0x0029 mean word arguments, one scale and more to come: 4 + 4 +
      // 2 = 10 bytes.
      uint64_t len = 4 + ((flags & kCompositeArgWords) ? 4 : 2);
      len += (flags & kCompositeScale) ? 2 : (flags & kCompositeXyScale) ? 4 : (flags & kCompositeTwoByTwo) ? 8 : 0;
      if (p + len > glyph.size()) return false;
      p += len;
      // Only a glyph new to the set is queued, so components that refer to each other in a circle
      // still come to an end.
      if (set.insert(index)) queue.push_back(index);
    } while (flags & kCompositeMore);
    if (flags & kCompositeInstructions) {
      if (p + 2 > glyph.size() || p + 2 + be16(glyph, p) > glyph.size()) return false;
    }
  }
  return true;
}

// Copies the kept glyphs and gives each dropped one two equal offsets. If glyph 0 has 20 bytes,
// glyph 1 is dropped and glyph 2 has 13, the offsets are 0, 20, 20 and 34.
bool subset_glyf_loca(Bytes glyf, const std::vector<uint32_t>& loca, uint32_t num_glyphs, const GlyphIdSet& set,
                      bool long_format, std::vector<uint8_t>& new_glyf, std::vector<uint8_t>& new_loca) {
  std::vector<uint64_t> offsets(uint64_t(num_glyphs) + 1);
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    offsets[g] = new_glyf.size();
    if (set.contains(uint16_t(g))) {
      new_glyf.insert(new_glyf.end(), glyf.begin() + loca[g], glyf.begin() + loca[g + 1]);
      // The short loca format stores offsets halved, so each glyph must start at an even byte.
      if (new_glyf.size() % 2) new_glyf.push_back(0);
    }
  }
  offsets[num_glyphs] = new_glyf.size();
  if (new_glyf.size() >= (1ull << 32)) return false;
  // Written in place: a face holds thousands of glyphs.
  const size_t start = new_loca.size(), step = long_format ? 4 : 2;
  new_loca.resize(start + offsets.size() * step);
  for (size_t k = 0; k < offsets.size(); ++k) {
    const uint64_t off = offsets[k];
    if (long_format) {
      store_be32(new_loca, start + k * step, uint32_t(off));
    } else {
      // The highest offset a 16-bit half can express is 2 * 0xFFFF = 0x1FFFE.
      if (off % 2 || off > 0x1FFFE) return false;
      store_be16(new_loca, start + k * step, uint32_t(off / 2));
    }
  }
  return true;
}

// Keeps the layout of hmtx and clears the values of dropped glyphs. The first long_metrics glyphs
// have an advance and a bearing; the rest have only a bearing and share the last advance.
std::optional<std::vector<uint8_t>> subset_hmtx(const Face& face, const GlyphIdSet& set) {
  if (face.hhea.size() < 36) return std::nullopt;
  const uint32_t long_metrics = be16(face.hhea, 34), n = face.num_glyphs;
  if (long_metrics < 1 || long_metrics > n) return std::nullopt;
  const uint64_t size = 4ull * long_metrics + 2ull * (n - long_metrics);
  if (face.hmtx.size() < size) return std::nullopt;
  std::vector<uint8_t> out(face.hmtx.begin(), face.hmtx.begin() + size);
  // That shared advance must survive even when its own glyph is dropped. With 3 long metrics and
  // glyph 7 kept, glyph 2 loses its bearing but not its advance.
  const bool keep_last_advance = set.max() >= long_metrics;
  for (uint32_t g = 0; g < n; ++g) {
    if (set.contains(uint16_t(g))) continue;
    if (g < long_metrics) {
      if (!(keep_last_advance && g == long_metrics - 1)) store_be16(out, 4 * g, 0);
      store_be16(out, 4 * g + 2, 0);
    } else {
      store_be16(out, 4ull * long_metrics + 2ull * (g - long_metrics), 0);
    }
  }
  return out;
}

// Recomputes the extremes over the kept glyphs. Call it after subset_hmtx, which has made sure
// that long_metrics is at least 1; with 0 the subtraction below would wrap.
std::optional<std::vector<uint8_t>> subset_hhea(const Face& face, const std::vector<uint32_t>& loca,
                                                const std::vector<uint8_t>& hmtx, const GlyphIdSet& set) {
  if (face.hhea.size() < 36) return std::nullopt;
  std::vector<uint8_t> out(face.hhea.begin(), face.hhea.end());
  const uint32_t long_metrics = be16(face.hhea, 34);
  Bytes h(hmtx);
  uint32_t advance_max = 0;
  int32_t min_lsb = INT32_MAX, min_rsb = INT32_MAX, max_extent = INT32_MIN;
  bool any = false, ok = true;
  set.for_each([&](uint16_t g) {
    // for_each cannot be stopped, so after a failure the remaining calls do nothing.
    if (!ok) return;
    const uint64_t m = std::min<uint32_t>(g, long_metrics - 1);
    if (!fits(h, 4 * m, 2)) return void(ok = false);
    const uint32_t advance = be16(h, 4 * m);
    advance_max = std::max(advance_max, advance);
    if (g >= face.num_glyphs) return void(ok = false);
    const uint64_t start = loca[g], end = loca[g + 1];
    // A glyph without an outline counts for the largest advance but not for the bearings and the
    // extent.
    if (start == end) return;
    if (end - start < 2) return void(ok = false);
    Bytes glyph = face.glyf.subspan(start, end - start);
    if (be16s(glyph, 0) == 0) return;
    if (glyph.size() < 8) return void(ok = false);
    // Past the long metrics the bearing is at 4 * L + 2 * (g - L), which is 2 * (L + g): byte 20
    // for L = 3 and g = 7.
    const uint64_t lsb_at = g < long_metrics ? 4ull * g + 2 : 2ull * (long_metrics + g);
    if (!fits(h, lsb_at, 2)) return void(ok = false);
    const int32_t lsb = be16s(h, lsb_at);
    // Bearing plus outline width. Advance 600, bearing 50 and x from 40 to 540 give an extent of
    // 550 and a right bearing of 50.
    const int32_t extent = lsb + (int32_t(be16s(glyph, 6)) - be16s(glyph, 2));
    const int32_t rsb = int32_t(advance) - extent;
    min_lsb = std::min(min_lsb, lsb);
    min_rsb = std::min(min_rsb, rsb);
    max_extent = std::max(max_extent, extent);
    any = true;
  });
  if (!ok) return std::nullopt;
  store_be16(out, 10, advance_max);
  // Without any outline the minima and maxima still hold their start values, so zeros are written
  // instead.
  if (any) {
    for (int32_t v : {min_lsb, min_rsb, max_extent})
      if (v < -32768 || v > 32767) return std::nullopt;
    store_be16(out, 12, uint16_t(int16_t(min_lsb)));
    store_be16(out, 14, uint16_t(int16_t(min_rsb)));
    store_be16(out, 16, uint16_t(int16_t(max_extent)));
  } else {
    store_be16(out, 12, 0);
    store_be16(out, 14, 0);
    store_be16(out, 16, 0);
  }
  return out;
}

}  // namespace

// Changes the caller's vector: it is sorted in place and the adjustment field of head is set to
// zero.
std::optional<std::vector<uint8_t>> write_sfnt(uint32_t version,
                                               std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& tables) {
  std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t n = tables.size();
  if (n > 65535) return std::nullopt;
  uint32_t pow2 = 1, log2 = 0;
  while (pow2 * 2 <= n) pow2 *= 2, ++log2;
  std::vector<uint8_t> out(12 + 16 * n, 0);
  store_be32(out, 0, version);
  store_be16(out, 4, uint32_t(n));
  store_be16(out, 6, 16 * pow2);
  store_be16(out, 8, log2);
  store_be16(out, 10, uint32_t(16 * n - 16 * pow2));
  std::optional<size_t> head_at;
  // Tables start on whole words and their padding is zero: the file's sum
  // is the directory's plus the tables'.
  uint32_t tables_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    auto& [tag, bytes] = tables[i];
    if (tag == sfnt_tag("head")) {
      if (bytes.size() < 12) return std::nullopt;
      // The checksums are defined with this field at zero; its real value depends on the whole
      // file and is filled in last.
      store_be32(bytes, 8, 0);
    }
    while (out.size() % 4) out.push_back(0);
    const uint64_t offset = out.size();
    if (offset + bytes.size() >= (1ull << 32)) return std::nullopt;
    if (tag == sfnt_tag("head")) head_at = offset;
    out.insert(out.end(), bytes.begin(), bytes.end());
    while (out.size() % 4) out.push_back(0);
    const size_t rec = 12 + 16 * i;
    store_be32(out, rec, tag);
    const uint32_t sum = sfnt_checksum(bytes);
    tables_sum += sum;
    store_be32(out, rec + 4, sum);
    store_be32(out, rec + 8, uint32_t(offset));
    store_be32(out, rec + 12, uint32_t(bytes.size()));
  }
  if (!head_at) return std::nullopt;
  // With the adjustment in place the file sums to the magic number.
  const uint32_t file_sum = sfnt_checksum(Bytes(out).first(12 + 16 * n)) + tables_sum;
  store_be32(out, *head_at + 8, 0xB1B0AFBAu - file_sum);
  return out;
}

std::optional<TrueTypeSubset> subset_truetype(Bytes font, const std::set<uint16_t>& glyphs) {
  auto face = accept_face(font);
  if (!face) return std::nullopt;
  auto loca = parse_loca(face->loca, face->num_glyphs, face->long_loca, face->glyf.size());
  if (!loca) return std::nullopt;
  TrueTypeSubset result;
  GlyphIdSet& set = result.kept;
  for (uint16_t g : glyphs) set.insert(g);
  // Glyph 0 is the glyph for missing characters and is kept whether or not the caller asked for
  // it.
  set.insert(0);
  if (!close_composite_glyphs(face->glyf, *loca, face->num_glyphs, set)) return std::nullopt;
  std::vector<uint8_t> glyf, new_loca;
  if (!subset_glyf_loca(face->glyf, *loca, face->num_glyphs, set, face->long_loca, glyf, new_loca))
    return std::nullopt;
  auto hmtx = subset_hmtx(*face, set);
  if (!hmtx) return std::nullopt;
  auto hhea = subset_hhea(*face, *loca, *hmtx, set);
  if (!hhea) return std::nullopt;

  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  // Tables not named in this chain are left out of the result.
  for (const SfntTable& t : face->tables) {
    const uint32_t tag = t.tag;
    // These are copied as they are: kept glyphs may run instructions that use cvt, fpgm and prep,
    // and the glyph count in maxp and the loca format in head do not change.
    if (tag == sfnt_tag("cvt ") || tag == sfnt_tag("fpgm") || tag == sfnt_tag("prep") || tag == sfnt_tag("gasp") ||
        tag == sfnt_tag("maxp") || tag == sfnt_tag("name") || tag == sfnt_tag("OS/2") || tag == sfnt_tag("head")) {
      out.emplace_back(tag, std::vector<uint8_t>(t.bytes.begin(), t.bytes.end()));
    } else if (tag == sfnt_tag("glyf")) {
      out.emplace_back(tag, std::move(glyf));
    } else if (tag == sfnt_tag("loca")) {
      out.emplace_back(tag, std::move(new_loca));
    } else if (tag == sfnt_tag("hmtx")) {
      out.emplace_back(tag, std::move(*hmtx));
    } else if (tag == sfnt_tag("hhea")) {
      out.emplace_back(tag, std::move(*hhea));
    } else if (tag == sfnt_tag("cmap")) {
      out.emplace_back(tag, subset_cmap(t.bytes, set));
    } else if (tag == sfnt_tag("post")) {
      if (t.bytes.size() < 32) return std::nullopt;
      // Version 3 of post has only the 32-byte header and no glyph names, so the name data is
      // dropped.
      std::vector<uint8_t> post(t.bytes.begin(), t.bytes.begin() + 32);
      store_be32(post, 0, 0x00030000);
      out.emplace_back(tag, std::move(post));
    }
  }
  auto file = write_sfnt(0x00010000, out);
  if (!file) return std::nullopt;
  result.font = std::move(*file);
  result.glyph_count = set.size();
  return result;
}

}  // namespace miraloten::font
