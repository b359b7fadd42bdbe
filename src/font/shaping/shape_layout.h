// OpenType layout over raw table bytes: the shaping glyph buffer, Coverage
// and ClassDef readers, glyph classification with GDEF and lookup flags,
// sequence context matching, and the GSUB and GPOS lookup appliers.
//
// Every table is read in place from a byte slice holding the whole GSUB,
// GPOS or GDEF table; integers are big-endian; no read leaves the slice. A
// read that would is `Malformed` for the appliers and "nothing" for the
// Coverage and ClassDef readers. Nothing here allocates per glyph visited
// except the buffer growth of GSUB.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "font/sfnt/be_read.h"

namespace miraloten::font {

// One entry of the glyph buffer, in logical (text) order.
struct ShapingGlyph {
  static constexpr uint32_t kNone = UINT32_MAX;  // no index
  uint32_t cursive_parent = kNone;  // index this glyph is cursively attached to
  uint32_t mark_base = kNone;       // index this mark is attached to
  uint32_t cluster = 0;             // UTF-8 byte offset of the source character
  uint32_t code_point = 0;
  int32_t x_advance = 0;
  int32_t y_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  int32_t mark_anchor_dx = 0;  // base anchor minus mark anchor of the last attachment
  int32_t mark_anchor_dy = 0;
  uint32_t ligature_id = 0;
  uint16_t glyph_id = 0;
  uint16_t ligature_component = 0;
  uint16_t component_count = 1;
  uint8_t reph = 0;
  uint8_t rtlm_pending = 0;
  uint8_t joining_form = 7;  // 0 isol .. 6 init, 7 none
  uint8_t fraction_mask = 0;  // 1 numr, 2 dnom, 4 frac
};

// The glyph buffer: records in logical order, addressed by index. It is a gap
// buffer: glyphs are inserted and removed where the gap is, and the gap moves
// to each change, so that the stage loops, which change the buffer only near
// the index they are at, never move the rest of a long buffer.
class GlyphBuffer {
 public:
  GlyphBuffer() = default;
  // Takes the records of `storage` as room (their values are not kept).
  explicit GlyphBuffer(std::vector<ShapingGlyph>&& storage)
      : data_(std::move(storage)), gap_len_(data_.size()) {}
  // Gives the array back (the buffer is then empty, with no room).
  std::vector<ShapingGlyph> take_storage() {
    size_ = gap_ = gap_len_ = 0;
    return std::move(data_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ShapingGlyph& operator[](size_t k) { return data_[k < gap_ ? k : k + gap_len_]; }
  const ShapingGlyph& operator[](size_t k) const { return data_[k < gap_ ? k : k + gap_len_]; }
  ShapingGlyph& back() { return (*this)[size_ - 1]; }

  void insert(size_t pos, size_t count, const ShapingGlyph& g);
  void push_back(const ShapingGlyph& g) {
    if (gap_ == size_ && gap_len_ > 0) {
      data_[gap_++] = g;
      --gap_len_;
      ++size_;
    } else {
      insert(size_, 1, g);
    }
  }
  // Appends a new record (as a default ShapingGlyph) and returns it.
  ShapingGlyph& push_new() {
    if (!(gap_ == size_ && gap_len_ > 0)) insert(size_, 1, ShapingGlyph{});
    else {
      data_[gap_++] = ShapingGlyph{};
      --gap_len_;
      ++size_;
    }
    return data_[size_ - 1];
  }
  // Room for n records in all, the gap at the end.
  void reserve(size_t n);
  void erase(size_t pos);
  // Keeps the first n records (n <= size()).
  void truncate(size_t n);
  void clear() { truncate(0); }
  // The records as one array (the gap moved to the end).
  std::span<ShapingGlyph> contiguous();

 private:
  void move_gap(size_t pos);
  std::vector<ShapingGlyph> data_;  // size_ records and a gap of gap_len_ at gap_
  size_t size_ = 0, gap_ = 0, gap_len_ = 0;
};

enum class LookupStatus : uint8_t { NotApplied = 0, Applied = 1, Malformed = 2 };

// LookupFlag bits.
inline constexpr uint16_t kRightToLeft = 0x0001;
inline constexpr uint16_t kIgnoreBaseGlyphs = 0x0002;
inline constexpr uint16_t kIgnoreLigatures = 0x0004;
inline constexpr uint16_t kIgnoreMarks = 0x0008;
inline constexpr uint16_t kUseMarkFilteringSet = 0x0010;

struct LookupFlags {
  uint16_t flag = 0;
  bool use_mark_filtering_set = false;
  uint16_t mark_filtering_set = 0;
};

// The nesting limit: a lookup asked to run at this depth or deeper does nothing.
inline constexpr unsigned kMaxLookupDepth = 9;
// An extension chain longer than this (one pointing at itself, say) is malformed.
inline constexpr unsigned kMaxExtensionHops = 16;

// Big-endian reads inside a slice; false when the bytes are not all there
// (unchecked reads and `fits` are in be_read.h).
inline bool read_u16(Bytes t, size_t off, uint16_t& v) {
  if (off > t.size() || t.size() - off < 2) return false;
  v = static_cast<uint16_t>((t[off] << 8) | t[off + 1]);
  return true;
}
inline bool read_i16(Bytes t, size_t off, int16_t& v) {
  uint16_t u;
  if (!read_u16(t, off, u)) return false;
  v = static_cast<int16_t>(u);
  return true;
}
inline bool read_u32(Bytes t, size_t off, uint32_t& v) {
  if (off > t.size() || t.size() - off < 4) return false;
  v = (uint32_t(t[off]) << 24) | (uint32_t(t[off + 1]) << 16) | (uint32_t(t[off + 2]) << 8) | t[off + 3];
  return true;
}


// Coverage Index of a glyph in the Coverage table at `offset`, or nothing.
std::optional<uint32_t> coverage_index(Bytes table, size_t offset, uint16_t glyph);
// Class of a glyph in the ClassDef table at `offset`, or nothing.
std::optional<uint16_t> classdef_lookup(Bytes table, size_t offset, uint16_t glyph);
// Whether the glyph is a mark: by GDEF glyph class when it gives one (non-0),
// else by the character's combining class. gdef may be empty (absent).
bool is_mark_glyph(Bytes gdef, uint32_t code_point, uint16_t glyph);
// Whether a lookup with these flags passes over the glyph.
bool should_skip_glyph(Bytes gdef, uint16_t glyph, uint32_t code_point, const LookupFlags& flags);

// An over-approximation of a set of glyphs: the range of their ids and three
// 64-bit masks over the id shifted by 0, 4 and 9 bits. A glyph outside the
// range or missing from a mask is not in the set.
struct GlyphDigest {
  uint16_t low = 0xFFFF, high = 0;
  uint64_t mask[3] = {0, 0, 0};
  void add(uint16_t glyph) {
    low = std::min(low, glyph);
    high = std::max(high, glyph);
    mask[0] |= uint64_t{1} << (glyph & 63);
    mask[1] |= uint64_t{1} << ((glyph >> 4) & 63);
    mask[2] |= uint64_t{1} << ((glyph >> 9) & 63);
  }
  void add_range(uint16_t first, uint16_t last);
  bool may_have(uint16_t glyph) const {
    return glyph >= low && glyph <= high && ((mask[0] >> (glyph & 63)) & 1) &&
           ((mask[1] >> ((glyph >> 4) & 63)) & 1) && ((mask[2] >> ((glyph >> 9) & 63)) & 1);
  }
  // Whether the two sets may share a glyph.
  bool intersects(const GlyphDigest& o) const {
    return low <= o.high && o.low <= high && (mask[0] & o.mask[0]) && (mask[1] & o.mask[1]) && (mask[2] & o.mask[2]);
  }
};
GlyphDigest buffer_digest(const GlyphBuffer& buf);

// A direct-mapped cache whose slots are marked used in a bitset, so that
// making one does not clear every slot.
template <class E, size_t N>
class CacheSlots {
  static_assert(std::is_trivially_destructible_v<E> && std::is_trivially_copyable_v<E>);

 public:
  static constexpr size_t kSize = N;
  // User-provided, so that a value-initialized one (make_unique) clears the
  // bitset alone, not every entry.
  CacheSlots() {}
  // The slot's entry, and whether it was filled before (a slot not filled
  // before holds a default entry).
  E& at(size_t slot, bool& held) {
    held = used_[slot];
    if (!held) {
      used_[slot] = true;
      std::construct_at(&entries_[slot].entry);
    }
    return entries_[slot].entry;
  }

 private:
  union Slot {
    Slot() {}
    E entry;
  };
  std::bitset<N> used_;
  Slot entries_[N];
};

// GDEF glyph classes as looked up so far; the contexts of one call share it.
struct GlyphClassCache {
  uint8_t sorted = 0;  // the GlyphClassDef's ranges: 0 not yet known, 1 ascending, 2 not
  CacheSlots<uint32_t, 512> slots;  // glyph << 8 | class
};

class TablePlans;

// The tables and scratch of one stage of lookups. Coverage, ClassDef and GDEF
// answers go through here so that repeated questions about the same table
// cost less; every answer equals the plain readers' above.
class LookupContext {
 public:
  LookupContext(Bytes table, Bytes gdef, size_t max_glyphs = SIZE_MAX, bool rtl = false);
  LookupContext(const LookupContext&) = delete;
  LookupContext& operator=(const LookupContext&) = delete;
  // Keeps the GDEF glyph classes it looks up in `cache`, which other
  // contexts over the same GDEF may share.
  void use_glyph_classes(GlyphClassCache& cache) { classes_ = &cache; }
  // Reads what a face's TablePlans (of this table) and its GDEF glyph class
  // array (glyph_classes[g] as glyph_class(g) gives it) already know.
  void use_plans(const TablePlans* plans, std::span<const uint8_t> glyph_classes);
  const TablePlans* plans() const { return plans_; }
  // The GDEF GlyphClassDef class of a glyph (above 254 as 254), or 255 when
  // GDEF gives none.
  uint8_t glyph_class(uint16_t glyph) { return gdef_glyph_class(glyph); }

  Bytes table() const { return table_; }

  // A digest of the buffer's glyphs for the stage loops: set from the
  // buffer, then every glyph a substitution writes is added (glyphs removed
  // stay in it, which only makes it larger).
  void set_glyphs(const GlyphDigest& d) { glyphs_ = d; }
  const GlyphDigest& glyphs() const { return glyphs_; }
  void note_glyph(uint16_t g) { glyphs_.add(g); }
  Bytes gdef() const { return gdef_; }
  size_t max_glyphs() const { return max_glyphs_; }
  bool rtl() const { return rtl_; }

  std::optional<uint32_t> coverage(size_t offset, uint16_t glyph) {
    uint32_t v = coverage_plus_one(offset, glyph);
    return v ? std::optional<uint32_t>(v - 1) : std::nullopt;
  }
  // Coverage Index + 1, or 0 when not covered (an index of 2^32 - 1 counts as not covered).
  uint32_t coverage_plus_one(size_t offset, uint16_t glyph);
  // Records what a caller learnt reading a whole Coverage table.
  void note_sorted_coverage(size_t offset, bool sorted);
  // Whether `count` records of `stride` bytes at `offset` fit and start with
  // strictly ascending 16-bit keys.
  bool sorted_records(size_t offset, size_t count, size_t stride);
  std::optional<uint16_t> class_of(size_t offset, uint16_t glyph) {
    uint32_t v = class_plus_one(offset, glyph);
    return v ? std::optional<uint16_t>(static_cast<uint16_t>(v - 1)) : std::nullopt;
  }
  uint32_t class_plus_one(size_t offset, uint16_t glyph);
  bool is_mark(uint32_t code_point, uint16_t glyph);
  bool skip(const ShapingGlyph& g, const LookupFlags& flags);

  // Input positions of a match, one list per nesting depth.
  std::vector<uint32_t>& positions_at(unsigned depth);
  // Backtrack and lookahead positions while one rule is matched.
  std::vector<uint32_t>& scratch() { return scratch_; }

  // GPOS: pen positions from prefix sums of x_advance, rebuilt lazily from
  // the first glyph whose advance changed.
  void advance_changed(size_t index) { dirty_from_ = std::min(dirty_from_, index); }
  int64_t advance_sum(const GlyphBuffer& buf, size_t from, size_t to);  // x_advance of [from, to)

  // GPOS: nearest non-mark before an index, and the first non-mark of a
  // cluster, fixed while positioning runs (glyphs and characters do not
  // change). A context serves one buffer.
  void prepare_mark_search(const GlyphBuffer& buf);
  uint32_t non_mark_before(size_t index) const { return non_mark_before_[index]; }
  uint32_t first_non_mark_of_cluster(const GlyphBuffer& buf, size_t index);

 private:
  // Whether a table's entries are strictly ascending, learnt on its second
  // query (a table asked once is scanned).
  struct SortedEntry {
    uint32_t key;    // table offset
    uint32_t shape;  // record count and size, for sorted_records
    uint8_t state;   // 1 asked once, 2 sorted, 3 not sorted
  };
  // Answers already given, by (table offset, glyph): value + 1, 0 for nothing.
  struct Memo {
    uint32_t offset;
    uint32_t glyph;
    uint32_t value;
  };
  bool sorted_table(size_t offset, bool classdef);
  uint32_t plain_class_plus_one(size_t offset, uint16_t glyph);
  uint8_t gdef_glyph_class(uint16_t glyph);

  Bytes table_;
  Bytes gdef_;
  GlyphDigest glyphs_;
  size_t max_glyphs_;
  bool rtl_;
  uint16_t glyph_class_def_ = 0;  // GDEF GlyphClassDef offset, 0 when unusable
  GlyphClassCache own_classes_;
  GlyphClassCache* classes_ = &own_classes_;
  const TablePlans* plans_ = nullptr;
  std::span<const uint8_t> class_array_;
  CacheSlots<SortedEntry, 128> coverage_sorted_;
  CacheSlots<SortedEntry, 32> classdef_sorted_;
  CacheSlots<SortedEntry, 64> records_sorted_;
  CacheSlots<Memo, 512> coverage_memo_;
  CacheSlots<Memo, 128> class_memo_;
  // Depths stay below kMaxLookupDepth + kMaxExtensionHops + 1.
  std::array<std::vector<uint32_t>, kMaxLookupDepth + kMaxExtensionHops + 2> positions_;
  std::vector<uint32_t> scratch_;
  std::vector<int64_t> prefix_;  // prefix_[k] = sum of x_advance of [0, k)
  size_t dirty_from_ = 0;
  std::vector<uint32_t> non_mark_before_;
  std::vector<std::pair<uint32_t, uint32_t>> cluster_first_;  // (cluster, first non-mark index), sorted
  bool clusters_ready_ = false;
};

// Sequence context and chained sequence context matching.
struct RuleMatch {
  enum Kind : uint8_t { Malformed, NoMatch, Match } kind = NoMatch;
  size_t records_offset = 0;  // SequenceLookupRecords, from the table start
  uint16_t record_count = 0;
};
// Input positions of `count` glyphs from `start`, skipping as the flags say.
bool match_input_positions(LookupContext& ctx, const GlyphBuffer& buf, size_t start, size_t count,
                           const LookupFlags& flags, std::vector<uint32_t>& out);
// Matches a SequenceContext (chained = false) or ChainedSequenceContext
// subtable at `sub`; the input positions go to `positions`.
RuleMatch match_context_subtable(LookupContext& ctx, size_t sub, bool chained, const GlyphBuffer& buf, size_t index,
                                 const LookupFlags& flags, std::vector<uint32_t>& positions);

// A contextual subtable: the match, then `nested(match, positions)` runs its
// SequenceLookupRecords (GSUB and GPOS differ only there). A matched rule
// ends the lookup at this glyph even when its records change nothing (or it
// has none, as the "ignore" exceptions of feature files): the later
// subtables it makes an exception to must not run.
template <class Nested>
LookupStatus apply_context_subtable(LookupContext& ctx, size_t sub, bool chained, GlyphBuffer& buf, size_t index,
                                    const LookupFlags& flags, unsigned depth, Nested nested) {
  std::vector<uint32_t>& positions = ctx.positions_at(depth);
  RuleMatch m = match_context_subtable(ctx, sub, chained, buf, index, flags, positions);
  if (m.kind == RuleMatch::Malformed) return LookupStatus::Malformed;
  if (m.kind == RuleMatch::NoMatch) return LookupStatus::NotApplied;
  return nested(m, positions) == LookupStatus::Malformed ? LookupStatus::Malformed : LookupStatus::Applied;
}

// Lookup header as the appliers read it.
struct LookupHeader {
  uint16_t type = 0;
  LookupFlags flags;
  uint16_t subtable_count = 0;
  size_t subtables = 0;  // offset of the subtable offset array
};
bool read_lookup_header(Bytes table, size_t lookup, LookupHeader& out);
// Offset of lookup `index` of the LookupList, or nothing.
std::optional<size_t> lookup_offset_by_index(Bytes table, uint16_t index);


// What a stage needs to know of one lookup, read once: its flags, its
// subtables with their extension chains followed, and the glyphs of the
// first Coverage of each subtable (the glyphs that can make it act at a
// position). `exact` is false for a damaged lookup, which is then applied
// the plain way at every glyph so that its errors are still found.
struct LookupPlan {
  // A subtable with its extension chain followed: the type and offset it
  // leads to, and the number of hops (each adds 1 to the nesting depth).
  struct Subtable {
    uint16_t type;
    uint16_t hops;
    size_t offset;
  };
  // For a pair adjustment subtable: its Coverage Index + 1 (0 none) and, in
  // format 2, its two classes of every glyph below the face's glyph count.
  struct PairTables {
    std::vector<uint32_t> coverage;
    std::vector<uint16_t> class1, class2;
  };
  bool exact = false;
  bool pair_only = false;  // GPOS, every subtable a pair adjustment
  std::vector<PairTables> pair_tables;  // one per subtable, when a face's plans hold them
  LookupFlags flags;
  std::vector<Subtable> subtables;  // those of types 1 to 8
  std::vector<size_t> coverages;    // the first Coverage of each
  GlyphDigest digest;               // of the glyphs of those Coverages
  std::vector<uint64_t> covered;    // the same as a bitmap over glyph ids, when built
  // Whether the glyph is in a first Coverage: `nullopt` when only the
  // Coverages themselves can tell.
  std::optional<bool> knows_covered(uint16_t glyph) const {
    if (!digest.may_have(glyph)) return false;
    if (size_t{glyph} / 64 < covered.size()) return (covered[glyph / 64] >> (glyph % 64)) & 1;
    return std::nullopt;
  }
};

// The GDEF glyph class of every glyph below num_glyphs, as
// LookupContext::glyph_class gives it; empty when GDEF has no usable
// GlyphClassDef.
std::vector<uint8_t> gdef_glyph_classes(Bytes gdef, uint16_t num_glyphs);

// Reads a lookup's plan. `sorted`, when given, receives whether each first
// Coverage that could be read whole is strictly ascending.
LookupPlan make_lookup_plan(Bytes table, size_t lookup, bool gpos,
                            std::vector<std::pair<size_t, bool>>* sorted = nullptr);

// The plans of every lookup of a GSUB or GPOS table and which of the
// Coverage and ClassDef tables its subtables name ascend: read once for a
// face and shared, unchanged, by every call that shapes with it.
class TablePlans {
 public:
  // `num_glyphs` bounds the glyph bitmaps of the plans (none past a budget).
  TablePlans(Bytes table, bool gpos, uint16_t num_glyphs);
  Bytes table() const { return table_; }
  const LookupPlan* plan(size_t lookup) const;
  // Whether the Coverage (or ClassDef) at `offset` is known to ascend:
  // 1 yes, 0 no, -1 not known.
  int sorted(size_t offset, bool classdef) const { return find(uint64_t(offset) * 4 + (classdef ? 1 : 0)); }
  // For a LigatureSet every Ligature of which can be read whole: a digest of
  // the second components of its Ligatures (those with two or more).
  const GlyphDigest* ligature_seconds(size_t set) const {
    auto it = ligature_seconds_.find(set);
    return it == ligature_seconds_.end() ? nullptr : &it->second;
  }
  // Whether a PairSet's records at `offset` (count and size as given) are
  // known to have ascending second glyphs: 1 yes, 0 no, -1 not known.
  int sorted_records(size_t offset, size_t count, size_t stride) const {
    int known = find(uint64_t(offset) * 4 + 2);
    return known >= 0 && records_shape_.count(uint64_t(offset) << 32 | (uint64_t(count) << 8) | stride) ? known : -1;
  }
  // collect_feature_lookups of this table for a stage, read once per script
  // and feature list and kept: readers take no lock (each kept answer is
  // published whole, once, and never changes); a new answer is added under
  // a lock. Null once the slots are full: the caller reads it itself.
  const std::optional<std::vector<size_t>>* stage_lookups(uint32_t script, std::span<const uint32_t> features) const;

 private:
  int find(uint64_t key) const;
  void add_fact(uint64_t key, bool value);

  struct StageLookups {
    uint32_t script;
    std::vector<uint32_t> features;
    std::optional<std::vector<size_t>> lookups;
  };
  static constexpr size_t kStageSlots = 64;
  mutable std::array<std::atomic<const StageLookups*>, kStageSlots> stages_{};
  mutable std::mutex stages_write_;
  mutable std::vector<std::unique_ptr<const StageLookups>> stages_owned_;  // under stages_write_

  Bytes table_;
  std::vector<std::pair<size_t, LookupPlan>> plans_;  // by lookup offset, ascending
  // Facts by key (offset * 4 + 0 Coverage, 1 ClassDef, 2 PairSet records),
  // in an open-addressed table of a power-of-two size; key + 1, 0 empty.
  std::vector<std::pair<uint64_t, bool>> facts_;
  std::unordered_set<uint64_t> records_shape_;  // offset << 32 | count << 8 | stride of the PairSets read
  std::unordered_map<size_t, GlyphDigest> ligature_seconds_;
};

// What the pair adjustment subtables of a lookup hold for two glyphs:
// NotApplied, Malformed, or Applied with the PairValueRecord's value records
// (at `rec`, of formats vf1 and vf2), still to be applied.
struct PairHit {
  LookupStatus status = LookupStatus::NotApplied;
  uint16_t vf1 = 0, vf2 = 0;
  size_t rec = 0;
  PairHit fail() const {
    PairHit h = *this;
    h.status = LookupStatus::Malformed;
    return h;
  }
};

// A stage's view of one lookup: its plan (from the face's TablePlans, or
// read for this stage) and the answers found so far for glyphs its digest
// lets through.
class LookupFilter {
 public:
  using Subtable = LookupPlan::Subtable;

  LookupFilter(LookupContext& ctx, size_t lookup, bool gpos);
  LookupFilter(const LookupFilter&) = delete;
  LookupFilter& operator=(const LookupFilter&) = delete;
  // Whether some glyph of a buffer with this digest may make the lookup act.
  bool may_apply_to(const GlyphDigest& buffer) const { return !plan_->exact || plan_->digest.intersects(buffer); }
  bool exact() const { return plan_->exact; }
  const LookupFlags& flags() const { return plan_->flags; }
  const std::vector<Subtable>& subtables() const { return plan_->subtables; }
  // Cheap first test: false when the glyph is surely in no first Coverage.
  bool may_have(uint16_t glyph) const { return !plan_->exact || plan_->digest.may_have(glyph); }
  bool pair_only() const { return plan_->pair_only; }
  const std::vector<LookupPlan::PairTables>& pair_tables() const { return plan_->pair_tables; }
  // The slot for a glyph pair's outcome in a lookup that only adjusts pairs
  // (the outcome depends on the two glyphs alone); `known` tells whether it
  // holds it already.
  PairHit& pair_memo(uint16_t first, uint16_t second, bool& known);
  bool may_apply(LookupContext& ctx, uint16_t glyph) {
    if (!plan_->exact) return true;
    std::optional<bool> known = plan_->knows_covered(glyph);
    if (known) return *known;
    uint32_t& e = memo_[glyph & 63];
    if ((e >> 1) == uint32_t{glyph} + 1) return e & 1;
    return covered(ctx, glyph, e);
  }

 private:
  bool covered(LookupContext& ctx, uint16_t glyph, uint32_t& memo);

  LookupPlan own_;  // when the context has no plans for the table
  const LookupPlan* plan_ = &own_;
  struct PairSlot {
    uint32_t key;
    PairHit hit;
  };
  std::unique_ptr<CacheSlots<PairSlot, 512>> pairs_;
  std::array<uint32_t, 64> memo_{};  // (glyph + 1) << 1 | answer; 0 empty
};

// A stage applies a lookup at an index through its filter: glyphs that
// cannot match are passed by, and an exact filter saves reading the header
// and extension chains again. The same status as apply_gsub_lookup_at and
// apply_gpos_lookup_at at depth 0.
LookupStatus apply_filtered_lookup(LookupContext& ctx, LookupFilter& filter, size_t lookup, bool gpos,
                                   GlyphBuffer& buf, size_t index);

// The SequenceLookupRecords a matched rule runs: Malformed when `count`
// records do not fit (or the table cannot hold a LookupList), NotApplied
// for none, Applied when they can be run. record() reads record r;
// lookup() finds the lookup a record names, nothing past the LookupList.
struct LookupRecords {
  Bytes table;
  size_t offset;
  uint16_t count;
  LookupStatus check() const {
    if (!fits(table, offset, size_t{4} * count)) return LookupStatus::Malformed;
    if (count == 0) return LookupStatus::NotApplied;
    return table.size() < 10 ? LookupStatus::Malformed : LookupStatus::Applied;
  }
  uint16_t sequence_index(size_t r) const { return be16(table, offset + 4 * r); }
  std::optional<size_t> lookup(size_t r) const { return lookup_offset_by_index(table, be16(table, offset + 4 * r + 2)); }
};

// GSUB.
LookupStatus apply_gsub_lookup_at(LookupContext& ctx, size_t lookup, GlyphBuffer& buf, size_t index, unsigned depth);
LookupStatus apply_gsub_subtable(LookupContext& ctx, uint16_t type, const LookupFlags& flags, size_t sub,
                                 GlyphBuffer& buf, size_t index, unsigned depth);
LookupStatus apply_nested_gsub_lookups(LookupContext& ctx, size_t records, uint16_t count,
                                       std::vector<uint32_t>& positions, GlyphBuffer& buf, unsigned depth);

// GPOS (the direction flag is the context's).
LookupStatus apply_gpos_lookup_at(LookupContext& ctx, size_t lookup, GlyphBuffer& buf, size_t index, unsigned depth);
LookupStatus apply_gpos_subtable(LookupContext& ctx, uint16_t type, const LookupFlags& flags, size_t sub,
                                 GlyphBuffer& buf, size_t index, unsigned depth);
LookupStatus apply_nested_gpos_lookups(LookupContext& ctx, size_t records, uint16_t count,
                                       const std::vector<uint32_t>& positions, GlyphBuffer& buf, unsigned depth);
// A lookup whose plan is pair_only, at an index the filter lets through and
// the lookup's flags do not skip: the same as applying its subtables.
LookupStatus apply_pair_lookup(LookupContext& ctx, LookupFilter& filter, GlyphBuffer& buf, size_t index);
// Adds a ValueRecord to a glyph; false when the record is cut short.
bool apply_value_record(Bytes table, size_t offset, uint16_t value_format, ShapingGlyph& glyph);
struct Anchor {
  int32_t x = 0, y = 0;
};
std::optional<Anchor> read_anchor(Bytes table, size_t offset);
struct MarkRecord {
  uint16_t mark_class = 0;
  Anchor anchor;
};
std::optional<MarkRecord> read_mark_record(Bytes table, size_t mark_array, uint32_t mark_index);
void attach_mark(LookupContext& ctx, GlyphBuffer& buf, size_t base, size_t mark, Anchor base_anchor,
                 Anchor mark_anchor);

}  // namespace miraloten::font
