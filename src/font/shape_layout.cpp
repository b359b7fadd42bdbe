/*
 * Answers coverage, class and skip questions from the raw bytes of OpenType layout tables, and
 * stores the glyph run being shaped in a gap buffer. The free lookup functions check bounds and
 * scan linearly, so they work on unsorted tables too. LookupContext gives the same answers faster:
 * it validates a table's order once, remembers the verdict in a small hashed cache, and uses
 * binary search where the order holds. It also derives advance sums and mark-search tables from a
 * GlyphBuffer, which go stale when the glyphs change; prepare_mark_search must run before
 * first_non_mark_of_cluster.
 */
#include "font/shape_layout.h"

#include <algorithm>

#include "font/unicode_data.h"

namespace miraloten::font {
namespace {

constexpr uint8_t kNoClass = 255;  // GDEF gives no glyph class

// Binary search of a strictly ascending Coverage or ClassDef array; the same
// answer as a linear scan for the first match.
std::optional<uint32_t> coverage_sorted(Bytes t, size_t off, uint16_t glyph) {
  // Reads here are unchecked: call only after check_sorted has accepted this offset, which proves
  // that the entries fit and that the format is 1 or 2.
  uint16_t format = be16(t, off);
  size_t lo = 0, hi = be16(t, off + 2);
  if (format == 1) {
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      uint16_t g = static_cast<uint16_t>((t[off + 4 + 2 * mid] << 8) | t[off + 5 + 2 * mid]);
      if (g == glyph) return static_cast<uint32_t>(mid);
      if (g < glyph) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    size_t r = off + 4 + 6 * mid;
    uint16_t start = static_cast<uint16_t>((t[r] << 8) | t[r + 1]);
    uint16_t end = static_cast<uint16_t>((t[r + 2] << 8) | t[r + 3]);
    if (glyph < start) {
      hi = mid;
    } else if (glyph > end) {
      lo = mid + 1;
    } else {
      uint16_t first = static_cast<uint16_t>((t[r + 4] << 8) | t[r + 5]);
      // The third field is the coverage index of the range's first glyph. For a range 10 to 20
      // with first index 5, glyph 12 gives 5 + 2 = 7.
      return static_cast<uint32_t>(first) + (glyph - start);
    }
  }
  return std::nullopt;
}

// Whether a Coverage (or, with classdef, a format 2 ClassDef) table fits and
// holds strictly ascending, non-overlapping entries.
bool check_sorted(Bytes t, size_t off, bool classdef) {
  uint16_t format, count;
  if (!read_u16(t, off, format)) return false;
  if (classdef) {
    if (format != 2 || !read_u16(t, off + 2, count) || !fits(t, off + 4, size_t{6} * count)) return false;
  } else {
    if (!read_u16(t, off + 2, count)) return false;
    if (format == 1) {
      if (!fits(t, off + 4, size_t{2} * count)) return false;
      for (size_t i = 1; i < count; ++i) {
        size_t p = off + 4 + 2 * i;
        // Equality fails as well: with duplicates, binary search could land on a later match than
        // the linear scan.
        if (((t[p - 2] << 8) | t[p - 1]) >= ((t[p] << 8) | t[p + 1])) return false;
      }
      return true;
    }
    if (format != 2 || !fits(t, off + 4, size_t{6} * count)) return false;
  }
  // Starting at -1 lets the first range begin at glyph 0. An empty table passes, and the searches
  // then find nothing.
  int32_t prev_end = -1;
  for (size_t i = 0; i < count; ++i) {
    size_t r = off + 4 + 6 * i;
    int32_t start = (t[r] << 8) | t[r + 1];
    int32_t end = (t[r + 2] << 8) | t[r + 3];
    if (start > end || start <= prev_end) return false;
    prev_end = end;
  }
  return true;
}

// The class source is a parameter so that the cached and the uncached callers share one set of
// skip rules. Wherever the GDEF data needed to judge a mark is absent or malformed, the mark is
// skipped.
template <class ClassOf>
bool skip_glyph(Bytes gdef, uint16_t glyph, uint32_t code_point, const LookupFlags& flags, ClassOf gdef_class) {
  uint8_t c = gdef_class(glyph);
  // Without a usable GDEF class, the character decides: a nonzero combining class makes it a mark
  // (3), otherwise a base (1).
  if (c == kNoClass || c == 0) c = canonical_combining_class(code_point) != 0 ? 3 : 1;
  if (c == 1) return (flags.flag & kIgnoreBaseGlyphs) != 0;
  if (c == 2) return (flags.flag & kIgnoreLigatures) != 0;
  // Classes above 3 match none of the ignore flags, so such glyphs stay visible to the lookup.
  if (c != 3) return false;
  if (flags.flag & kIgnoreMarks) return true;
  // A filtering set takes precedence: this branch always returns, so the attachment type below is
  // not consulted.
  if (flags.use_mark_filtering_set) {
    uint16_t major, minor, sets_off, format, count;
    uint32_t cov;
    if (gdef.size() < 14 || !read_u16(gdef, 0, major) || !read_u16(gdef, 2, minor) || major != 1 || minor < 2)
      return true;
    if (!read_u16(gdef, 12, sets_off) || sets_off == 0) return true;
    if (!read_u16(gdef, sets_off, format) || format != 1 || !read_u16(gdef, sets_off + 2, count)) return true;
    if (flags.mark_filtering_set >= count) return true;
    // Coverage offsets are 32-bit and relative to the mark glyph sets table. Set 2 has its offset
    // at sets_off + 4 + 8.
    if (!read_u32(gdef, sets_off + 4 + 4 * size_t{flags.mark_filtering_set}, cov)) return true;
    return !coverage_index(gdef, size_t{sets_off} + cov, glyph).has_value();
  }
  // The high byte of the flag is the only mark attachment class to keep: 0x0300 keeps class 3.
  // Zero means no filtering.
  uint16_t type = flags.flag >> 8;
  if (type != 0) {
    uint16_t attach_off;
    if (gdef.size() < 12 || !read_u16(gdef, 10, attach_off) || attach_off == 0) return true;
    // A mark the table does not list counts as class 0, which differs from the nonzero type, so it
    // is skipped.
    return classdef_lookup(gdef, attach_off, glyph).value_or(0) != type;
  }
  return false;
}

uint16_t usable_glyph_class_def(Bytes gdef) {
  uint16_t off = 0;
  if (gdef.size() < 6 || !read_u16(gdef, 4, off)) return 0;
  return off;
}

uint8_t plain_gdef_class(Bytes gdef, uint16_t glyph) {
  uint16_t off = usable_glyph_class_def(gdef);
  if (off == 0) return kNoClass;
  std::optional<uint16_t> c = classdef_lookup(gdef, off, glyph);
  if (!c) return kNoClass;
  // Clamping keeps large classes distinct from kNoClass and avoids truncation: 300 becomes 254,
  // where a bare cast would give 44, and 255 also becomes 254.
  return static_cast<uint8_t>(std::min<uint16_t>(*c, 254));
}

}  // namespace

std::optional<uint32_t> coverage_index(Bytes t, size_t off, uint16_t glyph) {
  uint16_t format, count;
  if (!read_u16(t, off, format) || !read_u16(t, off + 2, count)) return std::nullopt;
  if (format == 1) {
    if (!fits(t, off + 4, size_t{2} * count)) return std::nullopt;
    const uint8_t* p = t.data() + off + 4;
    for (size_t i = 0; i < count; ++i, p += 2) {
      if (((p[0] << 8) | p[1]) == glyph) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
  }
  if (format == 2) {
    if (!fits(t, off + 4, size_t{6} * count)) return std::nullopt;
    const uint8_t* p = t.data() + off + 4;
    for (size_t i = 0; i < count; ++i, p += 6) {
      uint16_t start = static_cast<uint16_t>((p[0] << 8) | p[1]);
      uint16_t end = static_cast<uint16_t>((p[2] << 8) | p[3]);
      if (start <= glyph && glyph <= end) {
        // Computed in 32 bits because a first index near 65535 plus the distance into the range
        // can exceed 16 bits.
        return static_cast<uint32_t>((p[4] << 8) | p[5]) + (glyph - start);
      }
    }
  }
  return std::nullopt;
}

// nullopt means not listed or unreadable, which stays distinguishable from an explicit class 0.
std::optional<uint16_t> classdef_lookup(Bytes t, size_t off, uint16_t glyph) {
  uint16_t format;
  if (!read_u16(t, off, format)) return std::nullopt;
  if (format == 1) {
    uint16_t start, count;
    if (!read_u16(t, off + 2, start) || !read_u16(t, off + 4, count)) return std::nullopt;
    if (!fits(t, off + 6, size_t{2} * count)) return std::nullopt;
    // With start 100 and count 5, glyph 104 reads entry 4 and glyph 105 is outside the array.
    if (glyph < start || glyph - start >= count) return std::nullopt;
    return be16(t, off + 6 + 2 * size_t(glyph - start));
  }
  if (format == 2) {
    uint16_t count;
    if (!read_u16(t, off + 2, count) || count == 0) return std::nullopt;
    if (!fits(t, off + 4, size_t{6} * count)) return std::nullopt;
    const uint8_t* p = t.data() + off + 4;
    for (size_t i = 0; i < count; ++i, p += 6) {
      uint16_t start = static_cast<uint16_t>((p[0] << 8) | p[1]);
      uint16_t end = static_cast<uint16_t>((p[2] << 8) | p[3]);
      if (start <= glyph && glyph <= end) return static_cast<uint16_t>((p[4] << 8) | p[5]);
    }
  }
  return std::nullopt;
}

bool is_mark_glyph(Bytes gdef, uint32_t code_point, uint16_t glyph) {
  uint8_t c = plain_gdef_class(gdef, glyph);
  if (c != kNoClass && c != 0) return c == 3;
  return canonical_combining_class(code_point) != 0;
}

bool should_skip_glyph(Bytes gdef, uint16_t glyph, uint32_t code_point, const LookupFlags& flags) {
  return skip_glyph(gdef, glyph, code_point, flags, [&](uint16_t g) { return plain_gdef_class(gdef, g); });
}

// On failure, out may already be partly filled, so use it only after a true result.
bool read_lookup_header(Bytes t, size_t lookup, LookupHeader& out) {
  uint16_t flag;
  if (!read_u16(t, lookup, out.type) || !read_u16(t, lookup + 2, flag) ||
      !read_u16(t, lookup + 4, out.subtable_count)) {
    return false;
  }
  out.subtables = lookup + 6;
  if (!fits(t, out.subtables, size_t{2} * out.subtable_count)) return false;
  out.flags.flag = flag;
  out.flags.use_mark_filtering_set = (flag & kUseMarkFilteringSet) != 0;
  out.flags.mark_filtering_set = 0;
  // The set index is present only when its flag is set, and follows the subtable offsets: with
  // three subtables it lies at lookup + 6 + 6.
  if (out.flags.use_mark_filtering_set &&
      !read_u16(t, out.subtables + 2 * size_t{out.subtable_count}, out.flags.mark_filtering_set)) {
    return false;
  }
  return true;
}

std::optional<size_t> lookup_offset_by_index(Bytes t, uint16_t index) {
  uint16_t list, count, off;
  if (t.size() < 10 || !read_u16(t, 8, list) || !read_u16(t, list, count)) return std::nullopt;
  if (index >= count || !read_u16(t, size_t{list} + 2 + 2 * size_t{index}, off)) return std::nullopt;
  // Stored offsets count from the lookup list; the result counts from the start of the table.
  return size_t{list} + off;
}

// Live glyphs occupy [0, gap_) and the stretch after the gap, and pos is a logical index of at
// most size_. With gap_ 5 and gap_len_ 3, moving to 2 shifts glyphs 2 to 4 into slots 5 to 7. The
// cost is the distance moved, so neighbouring edits are cheap.
void GlyphBuffer::move_gap(size_t pos) {
  ShapingGlyph* d = data_.data();
  if (pos < gap_) {
    // The ranges can overlap when the gap is short, so a move to the right must copy from the
    // back.
    std::move_backward(d + pos, d + gap_, d + gap_ + gap_len_);
  } else if (pos > gap_) {
    std::move(d + gap_ + gap_len_, d + pos + gap_len_, d + gap_);
  }
  gap_ = pos;
}

void GlyphBuffer::insert(size_t pos, size_t count, const ShapingGlyph& g) {
  if (gap_len_ < count) {
    // Grow: a new array with the gap at pos, large enough for what follows.
    size_t cap = std::max(data_.size() * 2, size_ + count + 16);
    std::vector<ShapingGlyph> grown(cap);
    for (size_t k = 0; k < pos; ++k) grown[k] = (*this)[k];
    size_t tail = size_ - pos;
    // The tail goes to the very end of the new array, leaving all spare room as the gap. Reads
    // still go through the old gap_ and gap_len_, so those change only after the copying.
    for (size_t k = 0; k < tail; ++k) grown[cap - tail + k] = (*this)[pos + k];
    data_.swap(grown);
    gap_ = pos;
    gap_len_ = cap - size_;
  } else {
    move_gap(pos);
  }
  std::fill(data_.begin() + static_cast<ptrdiff_t>(gap_), data_.begin() + static_cast<ptrdiff_t>(gap_ + count), g);
  // The gap now starts just behind the new glyphs, so a following insert at pos + count moves
  // nothing.
  gap_ += count;
  gap_len_ -= count;
  size_ += count;
}

void GlyphBuffer::erase(size_t pos) {
  move_gap(pos);
  // The glyph at pos is the first one behind the gap, so widening the gap by one swallows it. pos
  // must be below size_.
  ++gap_len_;
  --size_;
}

void GlyphBuffer::truncate(size_t n) {
  move_gap(n);
  gap_len_ += size_ - n;
  size_ = n;
}

std::span<ShapingGlyph> GlyphBuffer::contiguous() {
  // With the gap at the end, all live glyphs are adjacent. Use the span before the next edit,
  // which may shift glyphs or replace the array.
  move_gap(size_);
  return {data_.data(), size_};
}

LookupContext::LookupContext(Bytes table, Bytes gdef, size_t max_glyphs, bool rtl)
    : table_(table), gdef_(gdef), max_glyphs_(max_glyphs), rtl_(rtl), glyph_class_def_(usable_glyph_class_def(gdef)) {}

bool LookupContext::sorted_coverage(size_t offset) {
  // Each slot remembers one offset. Offsets that share a slot evict each other, which costs a new
  // check but cannot give a wrong verdict, since the key is compared.
  SortedEntry& e = coverage_sorted_[(offset * 2654435761u >> 8) & 255];
  if (e.key != offset) {
    e.key = static_cast<uint32_t>(offset);
    e.sorted = check_sorted(table_, offset, false);
  }
  return e.sorted;
}

bool LookupContext::sorted_classdef(size_t offset) {
  SortedEntry& e = classdef_sorted_[(offset * 2654435761u >> 8) & 63];
  if (e.key != offset) {
    e.key = static_cast<uint32_t>(offset);
    e.sorted = check_sorted(table_, offset, true);
  }
  return e.sorted;
}

bool LookupContext::sorted_records(size_t offset, size_t count, size_t stride) {
  // False does not prove disorder: it is also the answer for fewer than 8 records or an offset too
  // large for the key.
  if (offset >= UINT32_MAX || count < 8) return false;
  SortedEntry& e = records_sorted_[(offset * 2654435761u >> 8) & 255];
  // The same offset read with another count or stride needs its own verdict, so both are part of
  // the match.
  uint32_t shape = static_cast<uint32_t>(count << 8 | (stride & 255));
  if (e.key != offset || e.shape != shape) {
    e.key = static_cast<uint32_t>(offset);
    e.shape = shape;
    e.sorted = fits(table_, offset, count * stride);
    for (size_t k = 1; k < count && e.sorted; ++k) {
      const uint8_t* a = table_.data() + offset + (k - 1) * stride;
      // Each record must begin with a big-endian 16-bit key. Keys must strictly ascend, and the
      // first violation ends the loop.
      e.sorted = ((a[0] << 8) | a[1]) < ((a[stride] << 8) | a[stride + 1]);
    }
  }
  return e.sorted;
}

std::optional<uint32_t> LookupContext::coverage(size_t offset, uint16_t glyph) {
  if (offset >= UINT32_MAX) return std::nullopt;
  if (sorted_coverage(offset)) return coverage_sorted(table_, offset, glyph);
  return coverage_index(table_, offset, glyph);
}

std::optional<uint16_t> LookupContext::class_of(size_t offset, uint16_t glyph) {
  if (offset < UINT32_MAX && sorted_classdef(offset)) {
    uint16_t count = be16(table_, offset + 2);
    if (count == 0) return std::nullopt;
    size_t lo = 0, hi = count;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      size_t r = offset + 4 + 6 * mid;
      uint16_t start = static_cast<uint16_t>((table_[r] << 8) | table_[r + 1]);
      uint16_t end = static_cast<uint16_t>((table_[r + 2] << 8) | table_[r + 3]);
      if (glyph < start) {
        hi = mid;
      } else if (glyph > end) {
        lo = mid + 1;
      } else {
        return static_cast<uint16_t>((table_[r + 4] << 8) | table_[r + 5]);
      }
    }
    return std::nullopt;
  }
  // Format 1 tables and unsorted or malformed format 2 tables come here, because sorted_classdef
  // rejects them.
  return classdef_lookup(table_, offset, glyph);
}

uint8_t LookupContext::gdef_glyph_class(uint16_t glyph) {
  if (glyph_class_def_ == 0) return kNoClass;
  uint32_t& e = glyph_class_cache_[glyph & 255];
  // An entry holds glyph + 1 above the class byte, so a zero entry matches no glyph, not even
  // glyph 0. Glyph 5 with class 3 is stored as 6 * 256 + 3 = 1539; glyph 261 uses the same slot
  // and replaces it.
  if ((e >> 8) == uint32_t{glyph} + 1) return static_cast<uint8_t>(e & 255);
  uint8_t c = plain_gdef_class(gdef_, glyph);
  e = ((uint32_t{glyph} + 1) << 8) | c;
  return c;
}

bool LookupContext::is_mark(uint32_t code_point, uint16_t glyph) {
  uint8_t c = gdef_glyph_class(glyph);
  if (c != kNoClass && c != 0) return c == 3;
  return canonical_combining_class(code_point) != 0;
}

bool LookupContext::skip(const ShapingGlyph& g, const LookupFlags& flags) {
  return skip_glyph(gdef_, g.glyph_id, g.code_point, flags, [&](uint16_t glyph) { return gdef_glyph_class(glyph); });
}

std::vector<uint32_t>& LookupContext::positions_at(unsigned depth) {
  // Depths past the last vector share that one, so its contents do not survive a deeper call that
  // also fills it.
  return positions_[std::min<size_t>(depth, positions_.size() - 1)];
}

// prefix_[k] is the sum of the first k advances, valid up to k = dirty_from_, and is extended only
// as far as asked. Advances 500, 0, 600 give 0, 500, 500, 1100, so from 1 to 3 yields 600. Needs
// from <= to <= buf.size(). Only a size change is noticed here; after changing the advance of
// glyph k, dirty_from_ must be at most k.
int64_t LookupContext::advance_sum(const GlyphBuffer& buf, size_t from, size_t to) {
  if (prefix_.size() != buf.size() + 1) {
    prefix_.assign(buf.size() + 1, 0);
    dirty_from_ = 0;
  }
  if (dirty_from_ < to) {
    for (size_t k = dirty_from_; k < to; ++k) prefix_[k + 1] = prefix_[k] + buf[k].x_advance;
    dirty_from_ = to;
  }
  return prefix_[to] - prefix_[from];
}

void LookupContext::prepare_mark_search(const GlyphBuffer& buf) {
  // Equal size is taken to mean the tables are current, so changing glyphs without changing their
  // number requires clearing non_mark_before_ first.
  if (non_mark_before_.size() == buf.size()) return;
  non_mark_before_.assign(buf.size(), ShapingGlyph::kNone);
  cluster_first_.clear();
  uint32_t last = ShapingGlyph::kNone;
  for (size_t i = 0; i < buf.size(); ++i) {
    // Recorded before last is updated, so a glyph never names itself. Base, mark, mark, base gives
    // kNone, 0, 0, 0.
    non_mark_before_[i] = last;
    if (!is_mark(buf[i].code_point, buf[i].glyph_id)) {
      last = static_cast<uint32_t>(i);
      cluster_first_.emplace_back(buf[i].cluster, static_cast<uint32_t>(i));
    }
  }
  // Stability keeps the indices of one cluster ascending, so the first entry of a cluster is its
  // earliest non-mark.
  std::stable_sort(cluster_first_.begin(), cluster_first_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

uint32_t LookupContext::first_non_mark_of_cluster(const GlyphBuffer& buf, size_t index) const {
  uint32_t cluster = buf[index].cluster;
  auto it = std::lower_bound(cluster_first_.begin(), cluster_first_.end(), cluster,
                             [](const auto& e, uint32_t c) { return e.first < c; });
  // If the earliest non-mark is not before index, none is. With non-marks of the cluster at 4 and
  // 6, index 5 gives 4 and index 4 gives kNone.
  if (it == cluster_first_.end() || it->first != cluster || it->second >= index) return ShapingGlyph::kNone;
  return it->second;
}

}  // namespace miraloten::font
