/*
 * Looks up pair adjustments in the 'kern' table straight from the font bytes. One walker decodes
 * both header layouts and hands each usable subtable to a callback. kern_pair_value adds up the
 * lookups for one pair, while kern_pairs_among collects the subtables once and fills a matrix of
 * sums for a glyph set. Both go through the same per-format readers and narrow to 16 bits only at
 * the end, so they must change together to keep giving equal values. Malformed data contributes
 * nothing instead of raising an error.
 */
#include "font/sfnt/kern.h"

#include <algorithm>
#include <limits>

namespace miraloten::font {

namespace {

// The bytes are a view, so a collected subtable is usable only while the font data lives.
struct KernSubtable {
  uint8_t format = 0;
  uint8_t header_size = 0;  // 6 Microsoft, 8 Apple
  Bytes bytes;              // the whole subtable
};

// Calls f(subtable) for each subtable that applies to horizontal text, in
// table order, stopping at the first one that breaks a bound.
template <class F>
void walk_kern_subtables(const SfntDirectory& tables, F&& f) {
  auto kern_opt = find_sfnt_table(tables, sfnt_tag("kern"));
  if (!kern_opt || kern_opt->size() < 2) return;
  Bytes kern = *kern_opt;
  // The first word picks the layout: it is 0 in the Microsoft header, while Apple's 32-bit version
  // 1.0 begins with the word 1.
  if (be16(kern, 0) == 0) {
    if (kern.size() < 4) return;
    uint32_t n = be16(kern, 2);
    uint64_t off = 4;
    for (uint32_t i = 0; i < n; ++i) {
      if (!fits(kern, off, 4)) break;
      // A lone subtable is read to the table's end: its 16-bit length cannot
      // describe one longer than 65535 bytes.
      uint64_t len = n == 1 ? kern.size() - off : be16(kern, off + 2);
      // A length shorter than the header ends the walk, since a length of 0 would leave the offset
      // standing still. Subtables already passed to f keep their effect.
      if (len < 6 || !fits(kern, off, len)) break;
      // Bit 0 means horizontal and bit 2 cross-stream: 1 passes, while 0 and 5 are skipped. The
      // format is the byte before these flags.
      if ((kern[off + 5] & 5) == 1) f(KernSubtable{kern[off + 4], 6, kern.subspan(off, len)});
      off += len;
    }
  } else {
    if (kern.size() < 8) return;
    uint32_t n = be32(kern, 4);
    uint64_t off = 8;
    for (uint32_t i = 0; i < n; ++i) {
      if (!fits(kern, off, 4)) break;
      uint64_t len = be32(kern, off);
      if (len < 8 || !fits(kern, off, len)) break;
      // Apple marks vertical with 0x80 and cross-stream with 0x40, so a value below 0x40 has both
      // clear.
      if (kern[off + 4] < 0x40) f(KernSubtable{kern[off + 5], 8, kern.subspan(off, len)});
      off += len;
    }
  }
}

// Format 0: bisection over the pair records of the body.
std::optional<int16_t> format0_value(const KernSubtable& s, uint16_t left, uint16_t right) {
  Bytes body = s.bytes.subspan(s.header_size);
  if (body.size() < 2) return std::nullopt;
  uint64_t n = be16(body, 0);
  // Eight bytes of count and search fields precede the 6-byte records, so two pairs need 20 bytes.
  if (n == 0 || 6 * n + 8 > body.size()) return std::nullopt;
  // With the left glyph in the high half, left 3 and right 5 give 0x00030005, which compares
  // directly with the first four bytes of a record.
  uint32_t key = uint32_t(left) << 16 | right;
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    uint64_t rec = 8 + 6 * mid;
    if (!fits(body, rec, 4)) return std::nullopt;
    uint32_t k = be32(body, rec);
    if (k == key) return fits(body, rec + 4, 2) ? std::optional<int16_t>(be16s(body, rec + 4)) : std::nullopt;
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

// Class value of a glyph in a format 2 class table; 0 when outside it.
uint32_t class_value(Bytes s, uint64_t table, uint16_t glyph) {
  if (!fits(s, table, 4)) return 0;
  uint16_t first = be16(s, table), count = be16(s, table + 2);
  // The order of the tests matters: the subtraction is meaningful only once glyph is known not to
  // lie below first.
  if (glyph < first || uint32_t(glyph - first) >= count) return 0;
  uint64_t at = table + 4 + 2 * uint64_t(glyph - first);
  return fits(s, at, 2) ? be16(s, at) : 0;
}

struct Format2Head {
  uint64_t left_table = 0, right_table = 0, array = 0;
};

// The offsets count from the start of the subtable, header included, so they are used on the whole
// bytes and not on the body.
std::optional<Format2Head> format2_head(Bytes s, uint32_t h) {
  if (!fits(s, h, 8)) return std::nullopt;
  return Format2Head{be16(s, h + 2), be16(s, h + 4), be16(s, h + 6)};
}

// Class values are byte offsets, not indices: the left one locates a row from the subtable start,
// the right one a column within it. With the array at 40, left 48 and right 4 read the cell at 52.
// A left value below the array names no row.
std::optional<int16_t> format2_cell(Bytes s, const Format2Head& head, uint32_t left_value, uint32_t right_value) {
  if (left_value < head.array) return std::nullopt;
  uint64_t at = uint64_t(left_value) + right_value;
  return fits(s, at, 2) ? std::optional<int16_t>(be16s(s, at)) : std::nullopt;
}

struct Format3Head {
  uint32_t glyph_count = 0, value_count = 0, left_count = 0, right_count = 0;
  uint64_t values = 0, left_classes = 0, right_classes = 0, indices = 0;  // body offsets
};

std::optional<Format3Head> format3_head(const KernSubtable& s) {
  if (s.bytes.size() < 13) return std::nullopt;
  Bytes body = s.bytes.subspan(8);
  Format3Head h;
  h.glyph_count = be16(body, 0);
  h.value_count = body[2];
  h.left_count = body[3];
  h.right_count = body[4];
  if (h.value_count == 0 || h.left_count == 0 || h.right_count == 0) return std::nullopt;
  h.values = 6;
  // The arrays lie back to back: 3 values and 10 glyphs put the left classes at 12, the right
  // classes at 22 and the indices at 32.
  h.left_classes = h.values + 2 * uint64_t(h.value_count);
  h.right_classes = h.left_classes + h.glyph_count;
  h.indices = h.right_classes + h.glyph_count;
  if (!fits(body, h.values, 2 * uint64_t(h.value_count)) || !fits(body, h.left_classes, h.glyph_count) ||
      !fits(body, h.right_classes, h.glyph_count) ||
      !fits(body, h.indices, uint64_t(h.left_count) * h.right_count))
    return std::nullopt;
  return h;
}

// Classes lc, rc already read for glyphs below glyphCount.
std::optional<int16_t> format3_cell(Bytes body, const Format3Head& h, uint32_t lc, uint32_t rc) {
  if (lc >= h.left_count || rc >= h.right_count) return std::nullopt;
  // The index array is stored row by row: with 4 right classes, left class 1 and right class 2
  // read entry 6, which in turn selects the value.
  uint32_t i = body[h.indices + uint64_t(lc) * h.right_count + rc];
  if (i >= h.value_count) return std::nullopt;
  return be16s(body, h.values + 2 * uint64_t(i));
}

std::optional<int16_t> format3_value(const KernSubtable& s, uint16_t left, uint16_t right) {
  auto h = format3_head(s);
  // This test must precede the class reads below, which have no bounds check of their own.
  if (!h || std::max(left, right) >= h->glyph_count) return std::nullopt;
  Bytes body = s.bytes.subspan(8);
  return format3_cell(body, *h, body[h->left_classes + left], body[h->right_classes + right]);
}

std::optional<int16_t> subtable_value(const KernSubtable& s, uint16_t left, uint16_t right) {
  switch (s.format) {
    case 0: return format0_value(s, left, right);
    case 2: return kern_class_pair_value(s.bytes, s.header_size, left, right);
    // The format 3 reader assumes an 8-byte header, so a Microsoft subtable of that format gives
    // no value.
    case 3: return s.header_size == 8 ? format3_value(s, left, right) : std::nullopt;
    default: return std::nullopt;
  }
}

int32_t saturating_add(int32_t a, int32_t b) {
  int64_t s = int64_t(a) + b;
  return int32_t(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int16_t clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

std::optional<int16_t> kern_class_pair_value(Bytes s, uint32_t header_size, uint16_t left, uint16_t right) {
  auto head = format2_head(s, header_size);
  if (!head) return std::nullopt;
  return format2_cell(s, *head, class_value(s, head->left_table, left), class_value(s, head->right_table, right));
}

int16_t kern_pair_value(const SfntDirectory& tables, uint16_t left, uint16_t right) {
  int32_t sum = 0;
  walk_kern_subtables(tables, [&](const KernSubtable& s) {
    if (auto v = subtable_value(s, left, right)) sum = saturating_add(sum, *v);
  });
  // Clamping waits for the full sum: 30000, 10000 and -20000 give 20000, where clamping at each
  // step would give 12767.
  return clamp16(sum);
}

std::vector<KernPair> kern_pairs_among(const SfntDirectory& tables, std::span<const uint16_t> glyphs) {
  std::vector<KernSubtable> index;
  walk_kern_subtables(tables, [&](const KernSubtable& s) { index.push_back(s); });
  if (index.empty()) return {};

  std::vector<uint16_t> unique;
  for (uint16_t g : glyphs)
    if (g != 0) unique.push_back(g);
  // The sorted order is needed by the format 3 search below and also fixes the order of the
  // result.
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  const size_t n = unique.size();
  if (n == 0) return {};
  constexpr uint32_t kAbsent = 0xFFFFFFFF;
  // One slot for each 16-bit value lets any glyph id read from a record index the array unchecked.
  std::vector<uint32_t> slot(65536, kAbsent);
  for (size_t i = 0; i < n; ++i) slot[unique[i]] = uint32_t(i);

  // Sums per pair (left slot * n + right slot), added subtable by subtable in
  // table order, which gives the same saturating sums as pair by pair.
  std::vector<int32_t> sums(n * n, 0);
  // Generations start at 1, so 0 means never visited and the array needs no clearing between
  // subtables.
  std::vector<uint32_t> seen(n * n, 0);  // last format 0 subtable that visited the pair
  std::vector<uint32_t> left_values(n), right_values(n);
  uint32_t generation = 0;
  for (const KernSubtable& s : index) {
    if (s.format == 0) {
      // Read the pair records instead of probing every pair: each key of our
      // glyphs found in them is then looked up exactly as a single pair would be.
      ++generation;
      Bytes body = s.bytes.subspan(s.header_size);
      if (body.size() < 2) continue;
      uint64_t count = be16(body, 0);
      if (count == 0 || 6 * count + 8 > body.size()) continue;
      for (uint64_t r = 0; r < count; ++r) {
        uint32_t a = slot[be16(body, 8 + 6 * r)], b = slot[be16(body, 10 + 6 * r)];
        if (a == kAbsent || b == kAbsent) continue;
        size_t cell = size_t(a) * n + b;
        // A pair repeated within one subtable counts once, as in a single lookup.
        if (seen[cell] == generation) continue;
        seen[cell] = generation;
        // The value comes from the bisection, not from the record at hand, because with repeated
        // or unsorted records the two could differ.
        if (auto v = format0_value(s, unique[a], unique[b])) sums[cell] = saturating_add(sums[cell], *v);
      }
    } else if (s.format == 2) {
      auto head = format2_head(s.bytes, s.header_size);
      if (!head) continue;
      // Each glyph's two class values are read once here, not again for each pair.
      for (size_t i = 0; i < n; ++i) {
        left_values[i] = class_value(s.bytes, head->left_table, unique[i]);
        right_values[i] = class_value(s.bytes, head->right_table, unique[i]);
      }
      for (size_t a = 0; a < n; ++a) {
        // format2_cell would refuse the entire row, so it is skipped at once.
        if (left_values[a] < head->array) continue;
        for (size_t b = 0; b < n; ++b)
          if (auto v = format2_cell(s.bytes, *head, left_values[a], right_values[b]))
            sums[a * n + b] = saturating_add(sums[a * n + b], *v);
      }
    } else if (s.format == 3 && s.header_size == 8) {
      auto head = format3_head(s);
      if (!head) continue;
      Bytes body = s.bytes.subspan(8);
      // Only glyphs below glyphCount have classes; `unique` is sorted.
      size_t m = size_t(std::lower_bound(unique.begin(), unique.end(), head->glyph_count) - unique.begin());
      for (size_t a = 0; a < m; ++a) {
        uint32_t lc = body[head->left_classes + unique[a]];
        for (size_t b = 0; b < m; ++b)
          if (auto v = format3_cell(body, *head, lc, body[head->right_classes + unique[b]]))
            sums[a * n + b] = saturating_add(sums[a * n + b], *v);
      }
    }
  }
  std::vector<KernPair> out;
  // Pairs come out by ascending left, then right glyph; adjustments that cancel, such as 40 and
  // -40, leave no entry.
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      if (int16_t v = clamp16(sums[a * n + b]); v != 0) out.push_back({unique[a], unique[b], v});
  return out;
}

}  // namespace miraloten::font
