/*
 * Reads Coverage, ClassDef and lookup headers of OpenType layout tables from raw big-endian bytes,
 * and works out which lookups can touch which glyphs. TablePlans walks a whole table up front into
 * one LookupPlan per lookup, plus facts on which arrays ascend. LookupContext answers coverage,
 * class and skip queries from those facts or from its own caches, bisecting arrays found to ascend
 * and scanning others linearly. LookupFilter borrows a plan or builds one, and
 * apply_filtered_lookup uses it to reject a glyph before trying subtables. The glyphs live in
 * GlyphBuffer, a gap buffer.
 */
#include "font/shaping/shape_layout.h"

#include <algorithm>

#include "font/shaping/unicode_data.h"

namespace miraloten::font {
namespace {

// Real classes are clamped to 254 before they are stored in a byte, so 255 cannot be mistaken for
// one.
constexpr uint8_t kNoClass = 255;  // GDEF gives no glyph class

// Binary search of a strictly ascending Coverage or ClassDef array; the same
// answer as a linear scan for the first match.
// Index of the last of `count` records (of `stride` bytes from `base`) whose
// 16-bit key is at most `key`, or -1: a bisection without branches on the
// data, over keys known to ascend.
inline ptrdiff_t last_at_most(const uint8_t* base, size_t count, size_t stride, uint16_t key) {
  // Each round keeps lo as the best candidate so far, so the survivor still has to be compared at
  // the end. For keys 10, 20, 30 and key 25, lo moves to 1, the probe of 30 fails, and 20 <= 25
  // gives 1. Key 5 ends at lo 0 and gives -1.
  if (count == 0) return -1;
  size_t lo = 0, n = count;
  while (n > 1) {
    size_t half = n / 2;
    const uint8_t* p = base + (lo + half) * stride;
    lo = ((p[0] << 8) | p[1]) <= key ? lo + half : lo;
    n -= half;
  }
  const uint8_t* p = base + lo * stride;
  return ((p[0] << 8) | p[1]) <= key ? static_cast<ptrdiff_t>(lo) : -1;
}

// Coverage Index + 1 of a glyph in a Coverage known to ascend, or 0.
uint32_t coverage_sorted_plus_one(Bytes t, size_t off, uint16_t glyph) {
  // Reads without bounds checks, so check_sorted must have accepted this table before; that also
  // limits the format to 1 or 2.
  uint16_t format = be16(t, off);
  size_t count = be16(t, off + 2);
  const uint8_t* base = t.data() + off + 4;
  if (format == 1) {
    ptrdiff_t i = last_at_most(base, count, 2, glyph);
    // The search gives the nearest key not above the glyph, so only equality shows that the glyph
    // is listed.
    if (i < 0 || be16(t, off + 4 + 2 * size_t(i)) != glyph) return 0;
    return static_cast<uint32_t>(i) + 1;
  }
  ptrdiff_t i = last_at_most(base, count, 6, glyph);
  if (i < 0) return 0;
  const uint8_t* r = base + 6 * size_t(i);
  uint16_t start = static_cast<uint16_t>((r[0] << 8) | r[1]), end = static_cast<uint16_t>((r[2] << 8) | r[3]);
  if (glyph > end) return 0;
  // A range stores the index of its first glyph. For the range 40-50 with start index 5, glyph 43
  // has index 5 + 3 = 8 and returns 9.
  return static_cast<uint32_t>((r[4] << 8) | r[5]) + (glyph - start) + 1;
}

// Whether a Coverage (or, with classdef, a format 2 ClassDef) table fits and
// holds strictly ascending, non-overlapping entries.
bool check_sorted(Bytes t, size_t off, bool classdef) {
  uint16_t format, count;
  if (!read_u16(t, off, format)) return false;
  // A format 1 ClassDef is refused because it needs no search: classdef_lookup indexes its array
  // directly by glyph.
  if (classdef) {
    if (format != 2 || !read_u16(t, off + 2, count) || !fits(t, off + 4, size_t{6} * count)) return false;
  } else {
    if (!read_u16(t, off + 2, count)) return false;
    if (format == 1) {
      if (!fits(t, off + 4, size_t{2} * count)) return false;
      for (size_t i = 1; i < count; ++i) {
        size_t p = off + 4 + 2 * i;
        if (((t[p - 2] << 8) | t[p - 1]) >= ((t[p] << 8) | t[p + 1])) return false;
      }
      return true;
    }
    if (format != 2 || !fits(t, off + 4, size_t{6} * count)) return false;
  }
  // Starting at -1 lets the first range begin at glyph 0. A start equal to the previous end is an
  // overlap, so 10-20 followed by 20-25 is refused.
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

// Decides whether the lookup flags make matching pass over a glyph. The class lookup is a
// parameter so that should_skip_glyph and LookupContext::skip, which caches, follow one set of
// rules.
template <class ClassOf>
bool skip_glyph(Bytes gdef, uint16_t glyph, uint32_t code_point, const LookupFlags& flags, ClassOf gdef_class) {
  uint8_t c = gdef_class(glyph);
  // Without a usable GDEF class, a nonzero canonical combining class makes the glyph a mark (3);
  // anything else counts as a base (1).
  if (c == kNoClass || c == 0) c = canonical_combining_class(code_point) != 0 ? 3 : 1;
  if (c == 1) return (flags.flag & kIgnoreBaseGlyphs) != 0;
  if (c == 2) return (flags.flag & kIgnoreLigatures) != 0;
  if (c != 3) return false;
  if (flags.flag & kIgnoreMarks) return true;
  // A filtering set takes precedence over the attachment type below: every path in this branch
  // returns. A GDEF older than 1.2, or a set that is absent or unreadable, admits no marks, so the
  // mark is skipped.
  if (flags.use_mark_filtering_set) {
    uint16_t major, minor, sets_off, format, count;
    uint32_t cov;
    if (gdef.size() < 14 || !read_u16(gdef, 0, major) || !read_u16(gdef, 2, minor) || major != 1 || minor < 2)
      return true;
    if (!read_u16(gdef, 12, sets_off) || sets_off == 0) return true;
    if (!read_u16(gdef, sets_off, format) || format != 1 || !read_u16(gdef, sets_off + 2, count)) return true;
    if (flags.mark_filtering_set >= count) return true;
    // Offsets to the single sets are 32 bits wide and count from the start of the mark glyph sets
    // table, not from GDEF.
    if (!read_u32(gdef, sets_off + 4 + 4 * size_t{flags.mark_filtering_set}, cov)) return true;
    return !coverage_index(gdef, size_t{sets_off} + cov, glyph).has_value();
  }
  // The high byte of the flag names the one attachment class whose marks stay visible. A mark
  // missing from the ClassDef counts as class 0 and is skipped.
  uint16_t type = flags.flag >> 8;
  if (type != 0) {
    uint16_t attach_off;
    if (gdef.size() < 12 || !read_u16(gdef, 10, attach_off) || attach_off == 0) return true;
    return classdef_lookup(gdef, attach_off, glyph).value_or(0) != type;
  }
  return false;
}

// Returns 0 both for a GDEF too short to hold the offset at byte 4 and for one without a
// GlyphClassDef. Offset 0 is the GDEF header itself, so it can stand for "absent".
uint16_t usable_glyph_class_def(Bytes gdef) {
  uint16_t off = 0;
  if (gdef.size() < 6 || !read_u16(gdef, 4, off)) return 0;
  return off;
}

// Searches the table on each call. LookupContext::gdef_glyph_class falls back on it when the
// ranges do not ascend.
uint8_t plain_gdef_class(Bytes gdef, uint16_t glyph) {
  uint16_t off = usable_glyph_class_def(gdef);
  if (off == 0) return kNoClass;
  std::optional<uint16_t> c = classdef_lookup(gdef, off, glyph);
  if (!c) return kNoClass;
  return static_cast<uint8_t>(std::min<uint16_t>(*c, 254));
}

}  // namespace

// Linear scan in which the first matching entry wins, so the answer is defined for entries in any
// order. The whole array must fit before an entry is read; a truncated table or an unknown format
// covers nothing.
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
        return static_cast<uint32_t>((p[4] << 8) | p[5]) + (glyph - start);
      }
    }
  }
  return std::nullopt;
}

// An empty result means the glyph is not listed or the table cannot be read, which differs from an
// explicit class 0. As with coverage, the first range that holds the glyph wins.
std::optional<uint16_t> classdef_lookup(Bytes t, size_t off, uint16_t glyph) {
  uint16_t format;
  if (!read_u16(t, off, format)) return std::nullopt;
  if (format == 1) {
    uint16_t start, count;
    if (!read_u16(t, off + 2, start) || !read_u16(t, off + 4, count)) return std::nullopt;
    if (!fits(t, off + 6, size_t{2} * count)) return std::nullopt;
    // Testing glyph < start first keeps the difference from going negative. With start 100 and
    // count 5, glyphs 100 to 104 pass and index entries 0 to 4.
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

// Class 0 is treated like no class at all, so the combining class decides, just as in skip_glyph.
bool is_mark_glyph(Bytes gdef, uint32_t code_point, uint16_t glyph) {
  uint8_t c = plain_gdef_class(gdef, glyph);
  if (c != kNoClass && c != 0) return c == 3;
  return canonical_combining_class(code_point) != 0;
}

bool should_skip_glyph(Bytes gdef, uint16_t glyph, uint32_t code_point, const LookupFlags& flags) {
  return skip_glyph(gdef, glyph, code_point, flags, [&](uint16_t g) { return plain_gdef_class(gdef, g); });
}

// Fields are filled as they are read, so out is meaningful only after a true result. The array of
// subtable offsets is checked whole here, which lets make_lookup_plan read its entries unchecked.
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
  // The set index follows the subtable offsets and is present only with its flag. With 3 subtables
  // it sits at lookup + 6 + 6 = lookup + 12.
  if (out.flags.use_mark_filtering_set &&
      !read_u16(t, out.subtables + 2 * size_t{out.subtable_count}, out.flags.mark_filtering_set)) {
    return false;
  }
  return true;
}

// Lookup offsets count from the LookupList, whose own offset is at byte 8 of the header: a list at
// 50 with an entry of 20 gives 70. The lookup found there is not checked; read_lookup_header does
// that.
std::optional<size_t> lookup_offset_by_index(Bytes t, uint16_t index) {
  uint16_t list, count, off;
  if (t.size() < 10 || !read_u16(t, 8, list) || !read_u16(t, list, count)) return std::nullopt;
  if (index >= count || !read_u16(t, size_t{list} + 2 + 2 * size_t{index}, off)) return std::nullopt;
  return size_t{list} + off;
}

// Glyph i is stored at data_[i] before the gap and at data_[i + gap_len_] from the gap on. Only
// the glyphs between the old and the new position are moved, so edits near each other stay cheap.
// pos must not exceed size().
void GlyphBuffer::move_gap(size_t pos) {
  ShapingGlyph* d = data_.data();
  if (pos < gap_) {
    // Source and target may overlap; moving towards higher addresses has to start at the back, or
    // glyphs not yet moved would be overwritten.
    std::move_backward(d + pos, d + gap_, d + gap_ + gap_len_);
  } else if (pos > gap_) {
    std::move(d + gap_ + gap_len_, d + pos + gap_len_, d + gap_);
  }
  gap_ = pos;
}

// Puts count copies of g before position pos and leaves the gap right behind them, so a further
// insertion there moves nothing.
void GlyphBuffer::insert(size_t pos, size_t count, const ShapingGlyph& g) {
  if (gap_len_ < count) {
    // Grow: a new array with the gap at pos, large enough for what follows.
    size_t cap = std::max(data_.size() * 2, size_ + count + 16);
    std::vector<ShapingGlyph> grown(cap);
    // With the old gap at pos, head and tail are two unbroken runs at the two ends of the old
    // array and can be copied to the two ends of the new one.
    move_gap(pos);
    size_t tail = size_ - pos;
    std::copy(data_.begin(), data_.begin() + static_cast<ptrdiff_t>(pos), grown.begin());
    std::copy(data_.end() - static_cast<ptrdiff_t>(tail), data_.end(), grown.end() - static_cast<ptrdiff_t>(tail));
    data_.swap(grown);
    gap_ = pos;
    // Keeps the invariant that data_.size() equals size_ + gap_len_, on which the position
    // arithmetic of the whole class rests.
    gap_len_ = cap - size_;
  } else {
    move_gap(pos);
  }
  std::fill(data_.begin() + static_cast<ptrdiff_t>(gap_), data_.begin() + static_cast<ptrdiff_t>(gap_ + count), g);
  gap_ += count;
  gap_len_ -= count;
  size_ += count;
}

// The gap goes to the end first, so the elements that resize appends simply widen it. With the gap
// in the middle they would land behind the tail and be taken for glyphs.
void GlyphBuffer::reserve(size_t n) {
  if (n <= size_ + gap_len_) return;
  move_gap(size_);
  data_.resize(n);
  gap_len_ = n - size_;
}

// Once the gap starts at pos, widening it by one swallows the glyph right behind it. pos must be
// below size().
void GlyphBuffer::erase(size_t pos) {
  move_gap(pos);
  ++gap_len_;
  --size_;
}

// Everything from n on ends up behind the gap and is absorbed by it. n must not exceed size_, or
// the subtraction wraps around.
void GlyphBuffer::truncate(size_t n) {
  move_gap(n);
  gap_len_ += size_ - n;
  size_ = n;
}

// With the gap at the end the glyphs fill the first size_ slots. The span holds only until the
// next edit, which may move the gap or replace the array.
std::span<ShapingGlyph> GlyphBuffer::contiguous() {
  move_gap(size_);
  return {data_.data(), size_};
}

// The GlyphClassDef offset is resolved once; 0 makes gdef_glyph_class answer kNoClass without
// reading GDEF.
LookupContext::LookupContext(Bytes table, Bytes gdef, size_t max_glyphs, bool rtl)
    : table_(table), gdef_(gdef), max_glyphs_(max_glyphs), rtl_(rtl), glyph_class_def_(usable_glyph_class_def(gdef)) {}

// Tells whether a table may be bisected. Entries keep 32-bit keys, so callers turn away offsets of
// UINT32_MAX and above first. A negative answer from the plans means they do not know the table,
// and the caches below decide.
bool LookupContext::sorted_table(size_t offset, bool classdef) {
  if (plans_) {
    int known = plans_->sorted(offset, classdef);
    if (known >= 0) return known == 1;
  }
  bool held;
  SortedEntry& e = classdef ? classdef_sorted_.at((offset * 2654435761u >> 8) % decltype(classdef_sorted_)::kSize, held)
                            : coverage_sorted_.at((offset * 2654435761u >> 8) % decltype(coverage_sorted_)::kSize, held);
  // State 1 is seen once, 2 ascending, 3 not ascending. The first request just records the offset
  // and answers false, so a table used once costs one linear scan; the full check runs on the
  // second request.
  if (!held || e.key != offset) {
    e = SortedEntry{static_cast<uint32_t>(offset), 0, 1};
    return false;
  }
  if (e.state == 1) e.state = check_sorted(table_, offset, classdef) ? 2 : 3;
  return e.state == 2;
}

// Records a result that building a plan has already produced, so sorted_table needs neither its
// first-use round nor its check for this Coverage.
void LookupContext::note_sorted_coverage(size_t offset, bool sorted) {
  if (offset >= UINT32_MAX) return;
  bool held;
  SortedEntry& e = coverage_sorted_.at((offset * 2654435761u >> 8) % decltype(coverage_sorted_)::kSize, held);
  e = SortedEntry{static_cast<uint32_t>(offset), 0, uint8_t(sorted ? 2 : 3)};
}

// Fewer than 8 records are reported as not sorted without a look, and pair_set_facts leaves out
// the same sizes. Otherwise this follows the states of sorted_table: the first request records,
// the second checks.
bool LookupContext::sorted_records(size_t offset, size_t count, size_t stride) {
  if (offset >= UINT32_MAX || count < 8) return false;
  if (plans_) {
    int known = plans_->sorted_records(offset, count, stride);
    if (known >= 0) return known == 1;
  }
  bool held;
  SortedEntry& e = records_sorted_.at((offset * 2654435761u >> 8) % decltype(records_sorted_)::kSize, held);
  // One offset can be asked about with different counts or record sizes, so both are part of the
  // match. 300 records of 4 bytes give 300 * 256 + 4 = 76804.
  uint32_t shape = static_cast<uint32_t>(count << 8 | (stride & 255));
  if (!held || e.key != offset || e.shape != shape) {
    e = SortedEntry{static_cast<uint32_t>(offset), shape, 1};
    return false;
  }
  if (e.state == 1) {
    // An array that runs past the table counts as unsorted, which also keeps the loop from reading
    // out of bounds.
    bool sorted = fits(table_, offset, count * stride);
    for (size_t k = 1; k < count && sorted; ++k) {
      const uint8_t* a = table_.data() + offset + (k - 1) * stride;
      sorted = ((a[0] << 8) | a[1]) < ((a[stride] << 8) | a[stride + 1]);
    }
    e.state = sorted ? 2 : 3;
  }
  return e.state == 2;
}

namespace {
// Taking the top bits of the mixed product keeps the slot below 2^bits: 9 bits give 0 to 511 for
// coverages, 7 bits give 0 to 127 for classes.
inline size_t memo_slot(size_t offset, uint16_t glyph, unsigned bits) {
  return ((uint32_t(offset) * 0x9E3779B1u) ^ (uint32_t(glyph) * 0x85EBCA77u)) >> (32 - bits);
}
}  // namespace

// Returns the Coverage Index plus one so that 0 can mean "not covered"; the first covered glyph
// therefore gives 1.
uint32_t LookupContext::coverage_plus_one(size_t offset, uint16_t glyph) {
  if (offset >= UINT32_MAX) return 0;
  bool held;
  Memo& m = coverage_memo_.at(memo_slot(offset, glyph, 9), held);
  // Different pairs can share a slot, so the entry counts only when both offset and glyph match. A
  // miss overwrites it below.
  if (held && m.offset == offset && m.glyph == glyph) return m.value;
  uint32_t v;
  if (sorted_table(offset, false)) {
    v = coverage_sorted_plus_one(table_, offset, glyph);
  } else {
    std::optional<uint32_t> r = coverage_index(table_, offset, glyph);
    v = r && *r < UINT32_MAX ? *r + 1 : 0;
  }
  m = Memo{uint32_t(offset), glyph, v};
  return v;
}

// Memoized form of plain_class_plus_one: 0 is a glyph outside the ClassDef, 1 an explicit class 0.
uint32_t LookupContext::class_plus_one(size_t offset, uint16_t glyph) {
  if (offset >= UINT32_MAX) return 0;
  bool held;
  Memo& m = class_memo_.at(memo_slot(offset, glyph, 7), held);
  if (held && m.offset == offset && m.glyph == glyph) return m.value;
  uint32_t v = plain_class_plus_one(offset, glyph);
  m = Memo{uint32_t(offset), glyph, v};
  return v;
}

uint32_t LookupContext::plain_class_plus_one(size_t offset, uint16_t glyph) {
  // check_sorted accepts only format 2 ClassDefs, so a sorted one can be read as 6-byte range
  // records without looking at its format again.
  if (sorted_table(offset, true)) {
    uint16_t count = be16(table_, offset + 2);
    ptrdiff_t i = last_at_most(table_.data() + offset + 4, count, 6, glyph);
    if (i < 0) return 0;
    size_t r = offset + 4 + 6 * size_t(i);
    if (glyph > be16(table_, r + 2)) return 0;
    return uint32_t{be16(table_, r + 4)} + 1;
  }
  std::optional<uint16_t> c = classdef_lookup(table_, offset, glyph);
  return c ? uint32_t{*c} + 1 : 0;
}

// Tries the dense array handed to use_plans, then the slot cache, then the table itself. Glyphs
// beyond the array still get an answer from the later steps.
uint8_t LookupContext::gdef_glyph_class(uint16_t glyph) {
  if (glyph_class_def_ == 0) return kNoClass;
  if (glyph < class_array_.size()) return class_array_[glyph];
  bool held;
  uint32_t& e = classes_->slots.at(glyph % decltype(classes_->slots)::kSize, held);
  // A slot packs glyph << 8 | class, so glyph 300 with class 3 is stored as 76803. Comparing the
  // upper part detects a different glyph in the same slot.
  if (held && (e >> 8) == glyph) return static_cast<uint8_t>(e & 255);
  // The GlyphClassDef is searched by bisection once it is known to ascend.
  if (classes_->sorted == 0) classes_->sorted = check_sorted(gdef_, glyph_class_def_, true) ? 1 : 2;
  uint8_t c;
  if (classes_->sorted == 1) {
    uint16_t count = be16(gdef_, glyph_class_def_ + 2);
    ptrdiff_t i = last_at_most(gdef_.data() + glyph_class_def_ + 4, count, 6, glyph);
    // Record 0 stands in for i < 0 merely to form an offset; the test of i on the next line comes
    // first, so nothing is read through it.
    size_t r = glyph_class_def_ + 4 + 6 * size_t(i < 0 ? 0 : i);
    c = i < 0 || glyph > be16(gdef_, r + 2) ? kNoClass : static_cast<uint8_t>(std::min<uint16_t>(be16(gdef_, r + 4), 254));
  } else {
    c = plain_gdef_class(gdef_, glyph);
  }
  e = (uint32_t{glyph} << 8) | c;
  return c;
}

// Same rule as is_mark_glyph, but with the cached class.
bool LookupContext::is_mark(uint32_t code_point, uint16_t glyph) {
  uint8_t c = gdef_glyph_class(glyph);
  if (c != kNoClass && c != 0) return c == 3;
  return canonical_combining_class(code_point) != 0;
}

bool LookupContext::skip(const ShapingGlyph& g, const LookupFlags& flags) {
  return skip_glyph(gdef_, g.glyph_id, g.code_point, flags, [&](uint16_t glyph) { return gdef_glyph_class(glyph); });
}

// Depths from positions_.size() - 1 on share the last vector, which keeps the index in range
// however deep the nesting.
std::vector<uint32_t>& LookupContext::positions_at(unsigned depth) {
  return positions_[std::min<size_t>(depth, positions_.size() - 1)];
}

// prefix_[k] is the sum of the first k advances, valid up to k = dirty_from_ and extended on
// demand. Advances 500, 600, 0 give 0, 500, 1100, 1100, so the sum from 1 to 3 is 1100 - 500 =
// 600. A changed advance at k shows up only if dirty_from_ is brought down to k or below.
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

// Sets non_mark_before_[i] to the nearest non-mark before glyph i, or kNone. For base, mark, mark,
// base the entries are kNone, 0, 0, 0. The buffer's length is the only sign of change tested here.
// A rebuild also drops the cluster list, which is made again on demand.
void LookupContext::prepare_mark_search(const GlyphBuffer& buf) {
  if (non_mark_before_.size() == buf.size()) return;
  non_mark_before_.assign(buf.size(), ShapingGlyph::kNone);
  cluster_first_.clear();
  clusters_ready_ = false;
  uint32_t last = ShapingGlyph::kNone;
  for (size_t i = 0; i < buf.size(); ++i) {
    non_mark_before_[i] = last;
    if (!is_mark(buf[i].code_point, buf[i].glyph_id)) last = static_cast<uint32_t>(i);
  }
}

// Finds the earliest non-mark that shares the cluster of glyph index and stands before it.
// prepare_mark_search has to run first, since it is what discards the list of an earlier buffer.
uint32_t LookupContext::first_non_mark_of_cluster(const GlyphBuffer& buf, size_t index) {
  if (!clusters_ready_) {
    // The first non-mark of every cluster, sorted by cluster, built on first need.
    for (size_t i = 0; i < buf.size(); ++i)
      if (!is_mark(buf[i].code_point, buf[i].glyph_id)) cluster_first_.emplace_back(buf[i].cluster, uint32_t(i));
    // All non-marks are in the list, in buffer order. The stable sort keeps that order within a
    // cluster, so lower_bound lands on the earliest one.
    std::stable_sort(cluster_first_.begin(), cluster_first_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    clusters_ready_ = true;
  }
  uint32_t cluster = buf[index].cluster;
  auto it = std::lower_bound(cluster_first_.begin(), cluster_first_.end(), cluster,
                             [](const auto& e, uint32_t c) { return e.first < c; });
  // A first non-mark at or after index cannot precede the glyph, and later ones in the cluster
  // cannot either, so there is no need to look further.
  if (it == cluster_first_.end() || it->first != cluster || it->second >= index) return ShapingGlyph::kNone;
  return it->second;
}

namespace {

// The first Coverage a context subtable tests the current glyph against:
// false when the subtable is damaged before it; `never` when it cannot apply.
bool context_first_coverage(Bytes t, size_t sub, bool chained, std::vector<size_t>& out) {
  // Formats 1 and 2 name one Coverage at sub + 2. Format 3 has a Coverage per input position, and
  // the first of these is the one for the current glyph.
  uint16_t format, cov, n;
  if (!read_u16(t, sub, format)) return false;
  if (format == 1 || format == 2) {
    if (!read_u16(t, sub + 2, cov)) return false;
    out.push_back(sub + cov);
    return true;
  }
  // An unknown format, like an empty input sequence below, adds no Coverage but is not damage: the
  // subtable just contributes no glyphs to the plan's filter.
  if (format != 3) return true;
  size_t input = sub + 2;
  // A chained subtable starts with its backtrack list, which must be stepped over to reach the
  // input count.
  if (chained) {
    if (!read_u16(t, sub + 2, n) || !fits(t, sub + 4, size_t{2} * n)) return false;
    input = sub + 4 + size_t{2} * n;
  }
  if (!read_u16(t, input, n)) return false;
  if (n == 0) return true;
  // In a plain context a second count sits at sub + 4, between the glyph count and the coverages,
  // so the list begins at sub + 6. A chained input list begins right after its count.
  size_t first = chained ? input + 2 : sub + 6;
  if (!chained && !read_u16(t, sub + 4, cov)) return false;
  if (!read_u16(t, first, cov)) return false;
  out.push_back(sub + cov);
  return true;
}

}  // namespace

namespace {

// Adds the glyphs of a Coverage table to a digest (one that does not fit
// covers nothing, and adds none); false when it was read and does not ascend.
bool add_coverage(Bytes t, size_t off, GlyphDigest& digest, bool& read_whole) {
  // read_whole tells a Coverage that was scanned from one that could not be; make_lookup_plan
  // passes the order on only for the former, because the true returned here proves nothing.
  uint16_t format, count;
  read_whole = false;
  if (!read_u16(t, off, format) || !read_u16(t, off + 2, count)) return true;
  bool sorted = true;
  if (format == 1 && fits(t, off + 4, size_t{2} * count)) {
    const uint8_t* p = t.data() + off + 4;
    int32_t prev = -1;
    for (size_t i = 0; i < count; ++i, p += 2) {
      uint16_t g = static_cast<uint16_t>((p[0] << 8) | p[1]);
      // The scan goes on after a misplaced entry, because the digest has to take in each glyph
      // that a linear search could match.
      sorted &= g > prev;
      prev = g;
      digest.add(g);
    }
    read_whole = true;
  } else if (format == 2 && fits(t, off + 4, size_t{6} * count)) {
    int32_t prev_end = -1;
    for (size_t i = 0; i < count; ++i) {
      uint16_t first = be16(t, off + 4 + 6 * i), last = be16(t, off + 6 + 6 * i);
      sorted &= first <= last && first > prev_end;
      prev_end = last;
      if (first <= last) digest.add_range(first, last);
    }
    read_whole = true;
  }
  return sorted;
}

// Sets the bits of the glyphs a Coverage covers (glyphs below 64 * bits.size()).
void mark_covered(Bytes t, size_t off, std::vector<uint64_t>& bits) {
  uint16_t format, count;
  if (!read_u16(t, off, format) || !read_u16(t, off + 2, count)) return;
  const size_t limit = bits.size() * 64;
  if (limit == 0) return;
  auto set = [&](size_t g) {
    if (g < limit) bits[g / 64] |= uint64_t{1} << (g % 64);
  };
  if (format == 1 && fits(t, off + 4, size_t{2} * count)) {
    for (size_t i = 0; i < count; ++i) set(be16(t, off + 4 + 2 * i));
  } else if (format == 2 && fits(t, off + 4, size_t{6} * count)) {
    // Ranges are filled a word at a time, and overlapping ones are merged
    // first, so hostile tables of many wide ranges cost what valid ones do.
    auto fill = [&](size_t first, size_t last) {
      for (size_t g = first; g <= last;) {
        // One pass covers the part of the range inside a single word. Filling 60-70 sets bits 60
        // to 63 of word 0, then bits 0 to 6 of word 1. The case to == 63 is separate because a
        // shift by 64 is undefined.
        const size_t word = g / 64, from = g % 64, to = std::min<size_t>(63, from + (last - g));
        bits[word] |= (to == 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1) & (~uint64_t{0} << from);
        g += to - from + 1;
      }
    };
    std::vector<std::pair<size_t, size_t>> ranges;
    ranges.reserve(count);
    bool sorted = true;
    for (size_t i = 0; i < count; ++i) {
      // Clamping the end to the last bit keeps fill inside the bitmap; a range that starts beyond
      // it becomes empty and is dropped.
      const size_t first = be16(t, off + 4 + 6 * i), last = std::min<size_t>(be16(t, off + 6 + 6 * i), limit - 1);
      if (first > last) continue;
      if (!ranges.empty() && first <= ranges.back().second) sorted = false;
      ranges.emplace_back(first, last);
    }
    if (!sorted) std::sort(ranges.begin(), ranges.end());
    size_t done = 0;  // glyphs below this are filled already
    for (auto [first, last] : ranges) {
      // Starting no earlier than done means each bit is filled once: after 10-20, the range 15-30
      // fills only 21-30.
      first = std::max(first, done);
      if (first > last) continue;
      fill(first, last);
      done = last + 1;
    }
  }
}

}  // namespace

// Gives the answers of plain_gdef_class as an array for glyphs below num_glyphs. An empty result
// means there is no GlyphClassDef, while one that cannot be read gives an array of kNoClass.
std::vector<uint8_t> gdef_glyph_classes(Bytes gdef, uint16_t num_glyphs) {
  uint16_t off = usable_glyph_class_def(gdef);
  if (off == 0) return {};
  std::vector<uint8_t> classes(num_glyphs, kNoClass);
  uint16_t format, a, b;
  if (!read_u16(gdef, off, format)) return classes;
  if (format == 1 && read_u16(gdef, off + 2, a) && read_u16(gdef, off + 4, b) && fits(gdef, off + 6, size_t{2} * b)) {
    for (size_t k = 0; k < b && a + k < num_glyphs; ++k)
      classes[a + k] = static_cast<uint8_t>(std::min<uint16_t>(be16(gdef, off + 6 + 2 * k), 254));
  } else if (format == 2 && read_u16(gdef, off + 2, a) && a > 0 && fits(gdef, off + 4, size_t{6} * a)) {
    // The first range that holds a glyph gives its class: write them last to first.
    for (size_t k = a; k-- > 0;) {
      size_t r = off + 4 + 6 * k;
      uint8_t c = static_cast<uint8_t>(std::min<uint16_t>(be16(gdef, r + 4), 254));
      // g is wider than 16 bits, so a range that ends at 65535 finishes instead of wrapping to 0.
      for (size_t g = be16(gdef, r), last = be16(gdef, r + 2); g <= last && g < num_glyphs; ++g) classes[g] = c;
    }
  }
  return classes;
}

// Gathers a lookup's flags, resolved subtables and the coverages that admit a first glyph. An
// early return on damage leaves exact unset, and apply_filtered_lookup then takes the unfiltered
// path, whatever the plan holds so far.
LookupPlan make_lookup_plan(Bytes t, size_t lookup, bool gpos, std::vector<std::pair<size_t, bool>>* sorted) {
  LookupPlan plan;
  LookupHeader h;
  if (!read_lookup_header(t, lookup, h)) return plan;
  plan.flags = h.flags;
  const uint16_t extension = gpos ? 9 : 7;
  for (size_t s = 0; s < h.subtable_count; ++s) {
    size_t sub = lookup + be16(t, h.subtables + 2 * s);
    uint16_t type = h.type, format, cov, hops = 0;
    bool usable = true;
    // Follows extension subtables to the real one, whose 32-bit offset counts from the extension
    // subtable. hops keeps the number of steps taken, and the limit ends chains of extensions that
    // point to each other.
    for (; type == extension; ++hops) {
      uint32_t off;
      if (hops == kMaxExtensionHops || !read_u16(t, sub, format)) return plan;
      if (format != 1) {
        usable = false;
        break;
      }
      if (!read_u16(t, sub + 2, type) || !read_u32(t, sub + 4, off)) return plan;
      sub += off;
    }
    // An unusable subtable is left out, which is not damage: the rest of the lookup can still
    // yield an exact plan.
    if (!usable || type < 1 || type > 8) continue;
    if (!read_u16(t, sub, format)) return plan;
    plan.subtables.push_back(LookupPlan::Subtable{type, hops, sub});
    if ((!gpos && (type == 5 || type == 6)) || (gpos && (type == 7 || type == 8))) {
      if (!context_first_coverage(t, sub, type == (gpos ? 8 : 6), plan.coverages)) return plan;
      continue;
    }
    // Formats that are turned away here and on the next line stay in subtables but add no
    // Coverage, so they do not admit glyphs on their own.
    if (!gpos && type == 8 && format != 1) continue;
    if (gpos && type != 2 && format != 1 && !(type == 1 && format == 2)) continue;
    if (!read_u16(t, sub + 2, cov)) return plan;
    plan.coverages.push_back(sub + cov);
  }
  // Lets apply_filtered_lookup hand the lookup to apply_pair_lookup, and TablePlans build
  // per-glyph tables for it.
  plan.pair_only = gpos && !plan.subtables.empty() &&
                   std::all_of(plan.subtables.begin(), plan.subtables.end(),
                               [](const LookupPlan::Subtable& st) { return st.type == 2; });
  for (size_t c : plan.coverages) {
    bool whole;
    bool ascending = add_coverage(t, c, plan.digest, whole);
    if (whole && sorted) sorted->emplace_back(c, ascending);
  }
  // Set last, when each subtable has been read or deliberately left out; only then may the
  // coverages be used to reject a glyph.
  plan.exact = true;
  return plan;
}

namespace {

// Every Coverage and ClassDef offset a subtable names (contexts: all of
// their coverage lists and class definitions), as offset * 2 + classdef.
void named_tables(Bytes t, const LookupPlan::Subtable& st, bool gpos, std::vector<uint64_t>& out) {
  // Offsets that cannot be read are passed over, since these entries merely say which tables to
  // check for order. A Coverage at offset 100 is stored as 200, a ClassDef there as 201.
  size_t sub = st.offset;
  uint16_t format;
  if (!read_u16(t, sub, format)) return;
  auto cov = [&](size_t at) {
    uint16_t off;
    if (read_u16(t, at, off)) out.push_back(uint64_t(sub + off) * 2);
  };
  auto cls = [&](size_t at) {
    uint16_t off;
    if (read_u16(t, at, off)) out.push_back(uint64_t(sub + off) * 2 + 1);
  };
  auto cov_list = [&](size_t at) -> size_t {  // count at `at`, offsets after; the position after the list
    uint16_t n;
    if (!read_u16(t, at, n) || !fits(t, at + 2, size_t{2} * n)) return SIZE_MAX;
    for (size_t k = 0; k < n; ++k) cov(at + 2 + 2 * k);
    return at + 2 + size_t{2} * n;
  };
  bool context = gpos ? (st.type == 7 || st.type == 8) : (st.type == 5 || st.type == 6);
  bool chained = gpos ? st.type == 8 : st.type == 6;
  if (context) {
    if (format == 1) {
      cov(sub + 2);
    } else if (format == 2) {
      cov(sub + 2);
      cls(sub + 4);
      // A chained format 2 context has three class definitions, for backtrack, input and
      // lookahead; a plain one has just the first of these fields.
      if (chained) cls(sub + 6), cls(sub + 8);
    } else if (format == 3) {
      if (!chained) {
        uint16_t n;
        if (read_u16(t, sub + 2, n) && fits(t, sub + 6, size_t{2} * n))
          for (size_t k = 0; k < n; ++k) cov(sub + 6 + 2 * k);
      } else {
        // Backtrack, input and lookahead lists follow one another, so each start is known only
        // once the list before it has been read. SIZE_MAX stops the chain.
        size_t p = cov_list(sub + 2);
        if (p != SIZE_MAX) p = cov_list(p);
        if (p != SIZE_MAX) cov_list(p);
      }
    }
    return;
  }
  cov(sub + 2);
  if (!gpos && st.type == 8 && format == 1) {
    size_t p = cov_list(sub + 4);
    if (p != SIZE_MAX) cov_list(p);
  }
  if (gpos && st.type == 2 && format == 2) cls(sub + 8), cls(sub + 10);
  // Types 4 to 6 are the mark attachments, which have a second Coverage for the glyph being
  // attached to.
  if (gpos && st.type >= 4 && st.type <= 6) cov(sub + 4);
}

// Coverage Index + 1 of every glyph below n (0 for none), the first entry
// that covers a glyph winning, as coverage_index reads it.
std::vector<uint32_t> dense_coverage(Bytes t, size_t off, size_t n) {
  std::vector<uint32_t> out(n, 0);
  uint16_t format, count;
  if (!read_u16(t, off, format) || !read_u16(t, off + 2, count)) return out;
  if (format == 1 && fits(t, off + 4, size_t{2} * count)) {
    // Written last to first, so that where entries repeat a glyph the earliest one is written last
    // and stays.
    for (size_t i = count; i-- > 0;) {
      uint16_t g = be16(t, off + 4 + 2 * i);
      if (g < n) out[g] = uint32_t(i) + 1;
    }
  } else if (format == 2 && fits(t, off + 4, size_t{6} * count)) {
    for (size_t i = count; i-- > 0;) {
      size_t r = off + 4 + 6 * i;
      uint16_t first = be16(t, r), last = be16(t, r + 2);
      uint32_t start = be16(t, r + 4);
      for (size_t g = first; g <= last && g < n; ++g) out[g] = start + uint32_t(g - first) + 1;
    }
  }
  return out;
}

// The class of every glyph below n as classdef_lookup gives it (0 for none).
std::vector<uint16_t> dense_classes(Bytes t, size_t off, size_t n) {
  // Glyphs outside the ClassDef and those of explicit class 0 both read 0 here, unlike in
  // class_plus_one.
  std::vector<uint16_t> out(n, 0);
  uint16_t format, a, b;
  if (!read_u16(t, off, format)) return out;
  if (format == 1 && read_u16(t, off + 2, a) && read_u16(t, off + 4, b) && fits(t, off + 6, size_t{2} * b)) {
    for (size_t k = 0; k < b && a + k < n; ++k) out[a + k] = be16(t, off + 6 + 2 * k);
  } else if (format == 2 && read_u16(t, off + 2, a) && a > 0 && fits(t, off + 4, size_t{6} * a)) {
    for (size_t k = a; k-- > 0;) {
      size_t r = off + 4 + 6 * k;
      for (size_t g = be16(t, r), last = be16(t, r + 2); g <= last && g < n; ++g) out[g] = be16(t, r + 4);
    }
  }
  return out;
}

// Whether the PairSets of a pair adjustment format 1 subtable ascend by
// second glyph, as (offset << 32 | count << 8 | record size, ascending).
void pair_set_facts(Bytes t, size_t sub, std::vector<std::pair<uint64_t, bool>>& out) {
  uint16_t format, vf1, vf2, sets;
  if (!read_u16(t, sub, format) || format != 1 || !read_u16(t, sub + 4, vf1) || !read_u16(t, sub + 6, vf2) ||
      !read_u16(t, sub + 8, sets) || !fits(t, sub + 10, size_t{2} * sets)) {
    return;
  }
  auto bits = [](unsigned v) { return unsigned(__builtin_popcount(v & 0xFF)); };
  // A record is the second glyph plus one 16-bit value for each bit set in the low bytes of the
  // two value formats. Formats 4 and 0 give 2 + 2 * 1 = 4 bytes; the largest size is 34, which
  // fits the low 8 bits of the key.
  size_t stride = 2 + 2 * (bits(vf1) + bits(vf2));
  for (size_t k = 0; k < sets; ++k) {
    size_t set = sub + be16(t, sub + 10 + 2 * k);
    uint16_t n;
    // Sets under 8 records are left out because sorted_records turns them away before it asks the
    // plans.
    if (!read_u16(t, set, n) || n < 8 || !fits(t, set + 2, n * stride)) continue;
    bool asc = true;
    for (size_t r = 1; r < n && asc; ++r) asc = be16(t, set + 2 + (r - 1) * stride) < be16(t, set + 2 + r * stride);
    out.emplace_back(uint64_t(set + 2) << 32 | (uint64_t(n) << 8) | stride, asc);
  }
}

// The second components of the Ligatures of each LigatureSet of a ligature
// subtable, for the sets whose Ligatures can all be read whole.
void ligature_set_facts(Bytes t, size_t sub, std::unordered_map<size_t, GlyphDigest>& out) {
  // Collects a digest of second glyphs per LigatureSet, keyed by the set's offset. A set with a
  // Ligature that cannot be read gets no entry, so a missing key must not be read as "no ligature
  // can match".
  uint16_t format, sets;
  if (!read_u16(t, sub, format) || format != 1 || !read_u16(t, sub + 4, sets) || !fits(t, sub + 6, size_t{2} * sets))
    return;
  for (size_t k = 0; k < sets; ++k) {
    size_t set = sub + be16(t, sub + 6 + 2 * k);
    uint16_t count;
    if (!read_u16(t, set, count) || !fits(t, set + 2, size_t{2} * count)) continue;
    GlyphDigest seconds;
    bool whole = true;
    for (size_t l = 0; l < count && whole; ++l) {
      size_t lig = set + be16(t, set + 2 + 2 * l);
      uint16_t comps;
      // The component count includes the first glyph, which the Ligature does not list, so comps -
      // 1 glyphs follow at lig + 4.
      whole = read_u16(t, lig + 2, comps) && fits(t, lig, 4) && (comps < 2 || fits(t, lig + 4, size_t{2} * (comps - 1u)));
      if (whole && comps >= 2) seconds.add(be16(t, lig + 4));
    }
    if (whole) out.emplace(set, seconds);
  }
}

}  // namespace

// Builds the plans, then the facts about order. A table whose header or lookup list cannot be read
// leaves both empty, so plan() gives null and find() gives -1.
TablePlans::TablePlans(Bytes table, bool gpos, uint16_t num_glyphs) : table_(table) {
  uint16_t list, count;
  if (table.size() < 10 || !read_u16(table, 8, list) || !read_u16(table, list, count)) return;
  // Glyph bitmaps for the plans while their total stays under 4 MiB.
  const size_t words = (size_t{num_glyphs} + 63) / 64;
  // Counted in 8-byte words, 524288 in all. A font of 1000 glyphs takes 16 words per lookup
  // bitmap.
  size_t budget = (size_t{4} << 20) / 8;
  std::vector<std::pair<size_t, bool>> first_sorted;
  std::vector<uint64_t> named;
  std::vector<std::pair<uint64_t, bool>> pair_sets;  // (offset << 32 | count << 8 | stride, ascending)
  for (size_t i = 0; i < count; ++i) {
    uint16_t off;
    if (!read_u16(table, list + 2 + 2 * i, off)) break;
    size_t lookup = size_t{list} + off;
    // Several list entries may name the same lookup; one plan is enough. The search is linear
    // because plans_ is not sorted until the loop is done.
    if (std::any_of(plans_.begin(), plans_.end(), [&](const auto& p) { return p.first == lookup; })) continue;
    LookupPlan plan = make_lookup_plan(table, lookup, gpos, &first_sorted);
    if (plan.exact && words > 0 && words <= budget) {
      plan.covered.assign(words, 0);
      // Each distinct Coverage once: hostile lookups repeat one many times.
      std::vector<size_t> coverages = plan.coverages;
      std::sort(coverages.begin(), coverages.end());
      coverages.erase(std::unique(coverages.begin(), coverages.end()), coverages.end());
      for (size_t c : coverages) mark_covered(table, c, plan.covered);
      budget -= words;
    }
    // Pair adjustments: Coverage Indexes and classes by glyph, within the same budget.
    size_t pair_words = plan.subtables.size() * size_t{num_glyphs};  // 8 bytes a glyph and subtable
    if (plan.pair_only && num_glyphs > 0 && pair_words <= budget) {
      budget -= pair_words;
      for (const LookupPlan::Subtable& st : plan.subtables) {
        LookupPlan::PairTables pt;
        // These reads need no check: pair_only is set only after make_lookup_plan has read the
        // format and Coverage offset of each subtable.
        uint16_t format = be16(table, st.offset);
        pt.coverage = dense_coverage(table, st.offset + be16(table, st.offset + 2), num_glyphs);
        uint16_t cd1, cd2;
        // class1 and class2 stay empty for other formats and for unreadable offsets.
        if (format == 2 && read_u16(table, st.offset + 8, cd1) && read_u16(table, st.offset + 10, cd2)) {
          pt.class1 = dense_classes(table, st.offset + cd1, num_glyphs);
          pt.class2 = dense_classes(table, st.offset + cd2, num_glyphs);
        }
        plan.pair_tables.push_back(std::move(pt));
      }
    }
    for (const LookupPlan::Subtable& st : plan.subtables) {
      named_tables(table, st, gpos, named);
      if (gpos && st.type == 2) pair_set_facts(table, st.offset, pair_sets);
      if (!gpos && st.type == 4) ligature_set_facts(table, st.offset, ligature_seconds_);
    }
    plans_.emplace_back(lookup, std::move(plan));
  }
  // plan() bisects by lookup offset and relies on this order.
  std::sort(plans_.begin(), plans_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [off, asc] : first_sorted) named.push_back(uint64_t(off) * 2);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  // A power of two lets a mask replace the modulo, and at least twice the number of entries
  // guarantees empty slots, which end each probe. 10 entries need 22 slots and get 32.
  size_t size = 16;
  while (size < 2 * (named.size() + pair_sets.size()) + 2) size *= 2;
  facts_.assign(size, {0, false});
  // The kind goes into the low two bits: 0 for a Coverage, 1 for a ClassDef, 2 for pair records. A
  // ClassDef at offset 100 goes from 201 to 100 * 4 + 1 = 401.
  for (uint64_t key : named) add_fact(key / 2 * 4 + key % 2, check_sorted(table, size_t(key / 2), key % 2 == 1));
  for (const auto& [shape, asc] : pair_sets) {
    add_fact((shape >> 32) * 4 + 2, asc);
    records_shape_.insert(shape);
  }
}

// Open addressing with linear probing. Keys are stored plus one so that 0 can mark an empty slot;
// adding a key again replaces its value.
void TablePlans::add_fact(uint64_t key, bool value) {
  size_t mask = facts_.size() - 1;
  for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 40) & mask;; i = (i + 1) & mask) {
    if (facts_[i].first == 0 || facts_[i].first == key + 1) {
      facts_[i] = {key + 1, value};
      return;
    }
  }
}

// Returns 1 or 0 for a recorded fact and -1 for an unknown key, so callers must test for a
// negative value before using it as a truth value. It has to probe in the same way as add_fact.
int TablePlans::find(uint64_t key) const {
  if (facts_.empty()) return -1;
  size_t mask = facts_.size() - 1;
  for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 40) & mask;; i = (i + 1) & mask) {
    if (facts_[i].first == 0) return -1;
    if (facts_[i].first == key + 1) return facts_[i].second;
  }
}

// Gives null for an offset that has no plan. The pointer refers into plans_ and lives as long as
// this object.
const LookupPlan* TablePlans::plan(size_t lookup) const {
  auto it = std::lower_bound(plans_.begin(), plans_.end(), lookup,
                             [](const auto& p, size_t v) { return p.first < v; });
  return it != plans_.end() && it->first == lookup ? &it->second : nullptr;
}

// Plans hold offsets into one particular table, so they are taken only when built over the same
// bytes; otherwise the context works without them. The glyph classes come from GDEF and are kept
// in either case. The plans must outlive the context's use of them.
void LookupContext::use_plans(const TablePlans* plans, std::span<const uint8_t> glyph_classes) {
  bool same = plans && plans->table().data() == table_.data() && plans->table().size() == table_.size();
  plans_ = same ? plans : nullptr;
  class_array_ = glyph_classes;
}

// Prefers the ready plan, which stays owned by TablePlans. Otherwise it builds its own and passes
// the coverage order it saw on to the context, which spares sorted_table those checks.
LookupFilter::LookupFilter(LookupContext& ctx, size_t lookup, bool gpos) {
  if (const TablePlans* plans = ctx.plans()) {
    if (const LookupPlan* p = plans->plan(lookup)) {
      plan_ = p;
      return;
    }
  }
  std::vector<std::pair<size_t, bool>> sorted;
  own_ = make_lookup_plan(ctx.table(), lookup, gpos, &sorted);
  for (const auto& [off, asc] : sorted) ctx.note_sorted_coverage(off, asc);
}

GlyphDigest buffer_digest(const GlyphBuffer& buf) {
  GlyphDigest d;
  for (size_t i = 0; i < buf.size(); ++i) d.add(buf[i].glyph_id);
  return d;
}

// Tries one lookup at one glyph. Without an exact plan the lookup is read afresh from the table.
// With one, glyphs that no Coverage admits or that the flags skip are turned away first. Subtables
// run in order, and the first status other than NotApplied ends the search.
LookupStatus apply_filtered_lookup(LookupContext& ctx, LookupFilter& filter, size_t lookup, bool gpos,
                                   GlyphBuffer& buf, size_t index) {
  if (!filter.exact()) {
    return gpos ? apply_gpos_lookup_at(ctx, lookup, buf, index, 0) : apply_gsub_lookup_at(ctx, lookup, buf, index, 0);
  }
  if (!filter.may_apply(ctx, buf[index].glyph_id) || ctx.skip(buf[index], filter.flags()))
    return LookupStatus::NotApplied;
  if (gpos && filter.pair_only()) return apply_pair_lookup(ctx, filter, buf, index);
  for (const LookupFilter::Subtable& s : filter.subtables()) {
    LookupStatus r = gpos ? apply_gpos_subtable(ctx, s.type, filter.flags(), s.offset, buf, index, s.hops)
                          : apply_gsub_subtable(ctx, s.type, filter.flags(), s.offset, buf, index, s.hops);
    if (r != LookupStatus::NotApplied) return r;
  }
  return LookupStatus::NotApplied;
}

namespace {
// Glyph g uses bit (g >> shift) & 63 of each mask, so the three tell apart single glyphs, blocks
// of 16 and blocks of 512.
constexpr unsigned kDigestShifts[3] = {0, 4, 9};  // as in may_have
}  // namespace

// Adds a whole range in constant time, with one run of bits per mask, instead of glyph by glyph.
void GlyphDigest::add_range(uint16_t first, uint16_t last) {
  low = std::min(low, first);
  high = std::max(high, last);
  for (int k = 0; k < 3; ++k) {
    unsigned a = first >> kDigestShifts[k], b = last >> kDigestShifts[k];
    // 64 or more consecutive values hit every bit, and a run that long could not be built by
    // shifting.
    if (b - a >= 63) {
      mask[k] = ~uint64_t{0};
      continue;
    }
    // Bits a .. b, wrapping around 64.
    unsigned from = a & 63, n = b - a + 1;
    // The part of the run shifted out at the top comes back at the bottom. For 60-70 at shift 0, n
    // is 11 and from is 60: bits 60 to 63 are set, then run >> 4 sets bits 0 to 6. from == 0 is
    // separate because a shift by 64 is undefined.
    uint64_t run = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    mask[k] |= (run << from) | (from ? run >> (64 - from) : 0);
  }
}

// Returns the slot for a glyph pair and tells whether it already holds that pair's result. The key
// is written even on a miss, so the caller must fill in the hit whenever known is false, or the
// next call would take stale data as known. The shift by 23 leaves 9 bits, matching the 512 slots.
PairHit& LookupFilter::pair_memo(uint16_t first, uint16_t second, bool& known) {
  if (!pairs_) pairs_ = std::make_unique<CacheSlots<PairSlot, 512>>();
  uint32_t key = uint32_t{first} << 16 | second;
  bool held;
  PairSlot& slot = pairs_->at((key * 0x9E3779B1u) >> 23, held);
  known = held && slot.key == key;
  slot.key = key;
  return slot.hit;
}

bool LookupFilter::covered(LookupContext& ctx, uint16_t glyph, uint32_t& memo) {
  bool covered = false;
  for (size_t c : plan_->coverages) {
    if (ctx.coverage_plus_one(c, glyph)) {
      covered = true;
      break;
    }
  }
  // Packs glyph and answer so that 0 never occurs and can mean "nothing remembered": glyph 7 gives
  // 17 when covered and 16 when not.
  memo = (uint32_t{glyph} + 1) << 1 | covered;
  return covered;
}

}  // namespace miraloten::font
