// OpenType layout at lookup level: Coverage and ClassDef readers (and the
// context's faster answers against them), glyph skipping, ligatures with
// marks, nested lookups that grow the buffer, and GPOS value records and
// attachments.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>

#include "font/shaping/shape_layout.h"
#include "shape_font_builder.h"

namespace mf = miraloten::font;
using namespace shape_test;

namespace {

mf::Bytes bytes(const Buf& b) { return mf::Bytes(b.data(), b.size()); }

mf::GlyphBuffer make_buffer(const std::vector<std::pair<uint16_t, uint32_t>>& glyphs) {
  mf::GlyphBuffer buf;
  uint32_t cluster = 0;
  for (auto [g, cp] : glyphs) {
    mf::ShapingGlyph s;
    s.glyph_id = g;
    s.code_point = cp;
    s.cluster = cluster++;
    buf.push_back(s);
  }
  return buf;
}

// Offset of lookup `i` in a table made by layout_table.
size_t lookup_at(const Buf& t, uint16_t i) { return *mf::lookup_offset_by_index(bytes(t), i); }

TEST(ShapeLayout, CoverageAndClassDefReaders) {
  Buf dup = coverage({5, 7, 5});
  EXPECT_EQ(mf::coverage_index(bytes(dup), 0, 5), 0u);
  EXPECT_EQ(mf::coverage_index(bytes(dup), 0, 7), 1u);
  EXPECT_FALSE(mf::coverage_index(bytes(dup), 0, 6));
  Buf cut(dup.begin(), dup.end() - 1);
  EXPECT_FALSE(mf::coverage_index(bytes(cut), 0, 5));  // array does not fit
  Buf ranges;
  put16(ranges, 2), put16(ranges, 2);
  put16(ranges, 10), put16(ranges, 20), put16(ranges, 0);
  put16(ranges, 30), put16(ranges, 30), put16(ranges, 11);
  EXPECT_EQ(mf::coverage_index(bytes(ranges), 0, 15), 5u);
  EXPECT_EQ(mf::coverage_index(bytes(ranges), 0, 30), 11u);
  EXPECT_FALSE(mf::coverage_index(bytes(ranges), 0, 25));
  Buf bad_format = ranges;
  set16(bad_format, 0, 3);
  EXPECT_FALSE(mf::coverage_index(bytes(bad_format), 0, 15));
  // ClassDef: format 2 ranges double as class ranges; format 1 arrays; an empty range list.
  EXPECT_EQ(mf::classdef_lookup(bytes(ranges), 0, 30), 11);
  Buf f1;
  put16(f1, 1), put16(f1, 4), put16(f1, 2), put16(f1, 3), put16(f1, 9);
  EXPECT_EQ(mf::classdef_lookup(bytes(f1), 0, 5), 9);
  EXPECT_FALSE(mf::classdef_lookup(bytes(f1), 0, 6));
  Buf empty;
  put16(empty, 2), put16(empty, 0);
  EXPECT_FALSE(mf::classdef_lookup(bytes(empty), 0, 0));
}

TEST(ShapeLayout, ContextAnswersEqualThePlainReaders) {
  // Sorted and unsorted Coverage and ClassDef tables, asked repeatedly: the
  // context's bisection must give what the linear scans give.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Buf t;
    bool sorted = round % 2 == 0;
    std::vector<uint16_t> glyphs;
    for (int i = 0, n = 1 + int(rng() % 40); i < n; ++i) glyphs.push_back(uint16_t(rng() % 100));
    if (sorted) std::sort(glyphs.begin(), glyphs.end()), glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
    append(t, coverage(glyphs));
    size_t ranges_at = t.size();
    put16(t, 2);
    std::vector<std::array<uint16_t, 3>> recs;
    uint16_t g = uint16_t(rng() % 5);
    for (int i = 0, n = 1 + int(rng() % 20); i < n; ++i) {
      uint16_t a = sorted ? g : uint16_t(rng() % 100), b = uint16_t(a + rng() % 4);
      recs.push_back({a, b, uint16_t(rng() % 9)});
      g = uint16_t(b + 1 + rng() % 3);
    }
    put16(t, uint32_t(recs.size()));
    for (auto& r : recs) put16(t, r[0]), put16(t, r[1]), put16(t, r[2]);
    mf::LookupContext ctx(bytes(t), {});
    for (int q = 0; q < 3; ++q) {
      for (uint16_t x = 0; x < 110; ++x) {
        ASSERT_EQ(ctx.coverage(0, x), mf::coverage_index(bytes(t), 0, x)) << round << " " << x;
        ASSERT_EQ(ctx.coverage(ranges_at, x), mf::coverage_index(bytes(t), ranges_at, x)) << round << " " << x;
        ASSERT_EQ(ctx.class_of(ranges_at, x), mf::classdef_lookup(bytes(t), ranges_at, x)) << round << " " << x;
      }
    }
  }
}

TEST(ShapeLayout, GlyphSkipping) {
  using mf::LookupFlags;
  Buf gdef = gdef_table({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 0}});
  mf::Bytes g = bytes(gdef);
  const LookupFlags marks{mf::kIgnoreMarks}, bases{mf::kIgnoreBaseGlyphs}, ligs{mf::kIgnoreLigatures};
  struct Case {
    mf::Bytes gdef;
    uint16_t glyph;
    uint32_t cp;
    LookupFlags flags;
    bool skip;
  };
  const Case cases[] = {
      {{}, 9, 0x301, marks, true},        // no GDEF: the combining class decides
      {{}, 9, 0x93F, marks, false},       // class 0 character: not a mark
      {g, 3, 'a', marks, true},           // GDEF mark class wins over the character
      {g, 5, 0x301, marks, true},         // GDEF class 0: back to the combining class
      {g, 1, 0x301, marks, false},
      {g, 4, 'a', LookupFlags{0xFF0E}, false},  // a component is never skipped
      {g, 1, 'a', bases, true},
      {g, 2, 'a', ligs, true},
      {g, 3, 'a', LookupFlags{mf::kUseMarkFilteringSet, true, 0}, true},  // GDEF 1.0 has no mark sets
      {g, 3, 'a', LookupFlags{0x0100}, true},  // attachment type without a class table
  };
  for (const Case& c : cases) EXPECT_EQ(mf::should_skip_glyph(c.gdef, c.glyph, c.cp, c.flags), c.skip) << c.glyph;
  EXPECT_TRUE(mf::is_mark_glyph({}, 0x301, 9));
  EXPECT_FALSE(mf::is_mark_glyph(g, 0x301, 1));
}

TEST(ShapeLayout, LigatureOverAMark) {
  // f (1) + mark (3) + i (2) -> fi (9), IgnoreMarks.
  Buf gsub = layout_table({"latn"}, {}, {{4, mf::kIgnoreMarks, {ligature_subst(1, {2}, 9)}}});
  mf::LookupContext ctx(bytes(gsub), {});
  mf::GlyphBuffer buf = make_buffer({{1, 'f'}, {3, 0x301}, {2, 'i'}});
  buf[0].cluster = 7, buf[1].cluster = 5, buf[2].cluster = 4;
  ASSERT_EQ(mf::apply_gsub_lookup_at(ctx, lookup_at(gsub, 0), buf, 0, 0), mf::LookupStatus::Applied);
  ASSERT_EQ(buf.size(), 2u);
  EXPECT_EQ(buf[0].glyph_id, 9);
  EXPECT_EQ(buf[0].component_count, 2);
  EXPECT_EQ(buf[0].ligature_id, 5u);  // smallest cluster + 1
  EXPECT_EQ(buf[1].ligature_id, 5u);
  EXPECT_EQ(buf[1].ligature_component, 1);
  EXPECT_EQ(buf[0].cluster, 4u);
  EXPECT_EQ(buf[1].cluster, 4u);
  // Without IgnoreMarks the mark is the second glyph: no ligature.
  Buf strict = layout_table({"latn"}, {}, {{4, 0, {ligature_subst(1, {2}, 9)}}});
  mf::LookupContext sctx(bytes(strict), {});
  mf::GlyphBuffer b2 = make_buffer({{1, 'f'}, {3, 0x301}, {2, 'i'}});
  EXPECT_EQ(mf::apply_gsub_lookup_at(sctx, lookup_at(strict, 0), b2, 0, 0), mf::LookupStatus::NotApplied);
  // A lookup asked at depth 9 does nothing.
  EXPECT_EQ(mf::apply_gsub_lookup_at(ctx, lookup_at(gsub, 0), b2, 0, 9), mf::LookupStatus::NotApplied);
}

TEST(ShapeLayout, NestedGrowthMovesLaterPositions) {
  // Context over A B: record 0 turns A into X Y Z, record 1 then turns B
  // (now three places on) into C.
  Buf gsub = layout_table({"latn"}, {},
                          {{5, 0, {context_format3({{1}, {2}}, {{0, 1}, {1, 2}})}},
                           {2, 0, {multiple_subst(1, {10, 11, 12})}},
                           {1, 0, {single_subst({{2, 3}})}}});
  mf::LookupContext ctx(bytes(gsub), {});
  mf::GlyphBuffer buf = make_buffer({{1, 'A'}, {2, 'B'}});
  ASSERT_EQ(mf::apply_gsub_lookup_at(ctx, lookup_at(gsub, 0), buf, 0, 0), mf::LookupStatus::Applied);
  std::vector<uint16_t> out;
  for (size_t i = 0; i < buf.size(); ++i) out.push_back(buf[i].glyph_id);
  EXPECT_EQ(out, (std::vector<uint16_t>{10, 11, 12, 3}));
  // Every inserted glyph copies the one it replaced.
  EXPECT_EQ(buf[2].code_point, uint32_t('A'));
  EXPECT_EQ(buf[2].cluster, 0u);
}

TEST(ShapeLayout, ValueRecordsAndPairs) {
  Buf rec;
  put16(rec, 7);  // one int16 for 0x0104 (XAdvance; bit 8 takes no room)
  mf::ShapingGlyph g;
  EXPECT_TRUE(mf::apply_value_record(bytes(rec), 0, 0x0104, g));
  EXPECT_EQ(g.x_advance, 7);
  Buf two;
  put16(two, 3), put16(two, 99);  // XPlacement then XAdvanceDevice (read, unused)
  EXPECT_TRUE(mf::apply_value_record(bytes(two), 0, 0x0011, g));
  EXPECT_EQ(g.x_offset, 3);
  EXPECT_FALSE(mf::apply_value_record(bytes(rec), 0, 0x0005, g));  // cut short after XPlacement
  EXPECT_EQ(g.x_offset, 10);
  // A mark between A and V: skipped with IgnoreMarks, the partner otherwise.
  for (uint16_t flag : {uint16_t(mf::kIgnoreMarks), uint16_t(0)}) {
    Buf gpos = layout_table({"latn"}, {}, {{2, flag, {pair_pos(1, 2, -50)}}});
    mf::LookupContext ctx(bytes(gpos), {});
    mf::GlyphBuffer buf = make_buffer({{1, 'A'}, {5, 0x301}, {2, 'V'}});
    auto status = mf::apply_gpos_lookup_at(ctx, lookup_at(gpos, 0), buf, 0, 0);
    EXPECT_EQ(status, flag ? mf::LookupStatus::Applied : mf::LookupStatus::NotApplied);
    EXPECT_EQ(buf[0].x_advance, flag ? -50 : 0);
  }
}

TEST(ShapeLayout, MarkBaseSearch) {
  // U+0301 (class 230) attaches to the nearest base before it even when the
  // lookup ignores bases; a class 0 mark attaches to the first base of its
  // own cluster.
  Buf gdef = gdef_table({{1, 2, 1}, {3, 3, 3}});
  Buf gpos = layout_table({"latn"}, {},
                          {{4, mf::kIgnoreBaseGlyphs, {mark_base_pos(3, 1, 0, 0, 100, 0)}},
                           {4, 0, {mark_base_pos(3, 2, 0, 0, 100, 0)}}});
  mf::LookupContext ctx(bytes(gpos), bytes(gdef));
  mf::GlyphBuffer buf = make_buffer({{1, 'a'}, {3, 0x301}});
  buf[0].x_advance = 600;
  EXPECT_EQ(mf::apply_gpos_lookup_at(ctx, lookup_at(gpos, 0), buf, 1, 0), mf::LookupStatus::Applied);
  EXPECT_EQ(buf[1].mark_base, 0u);
  EXPECT_EQ(buf[1].x_offset, 100 - 600);
  mf::LookupContext ctx2(bytes(gpos), bytes(gdef));
  mf::GlyphBuffer same_cluster = make_buffer({{2, 'b'}, {1, 'a'}, {3, 0x93F}});
  same_cluster[1].cluster = 0, same_cluster[2].cluster = 0;
  EXPECT_EQ(mf::apply_gpos_lookup_at(ctx2, lookup_at(gpos, 1), same_cluster, 2, 0), mf::LookupStatus::Applied);
  EXPECT_EQ(same_cluster[2].mark_base, 0u);
}

}  // namespace

// A cache made over memory holding other bytes: a slot not filled before is
// reported so and holds a default entry, a filled one keeps what was written.
TEST(CacheSlots, UnfilledSlotsHoldDefaultEntries) {
  struct Entry {
    uint32_t key = 7;
    uint16_t value = 3;
  };
  using Slots = mf::CacheSlots<Entry, 64>;
  alignas(Slots) unsigned char raw[sizeof(Slots)];
  std::memset(raw, 0xAB, sizeof raw);
  Slots* slots = new (raw) Slots();
  bool held = true;
  Entry& e = slots->at(5, held);
  EXPECT_FALSE(held);
  EXPECT_EQ(e.key, 7u);
  EXPECT_EQ(e.value, 3u);
  e.key = 9;
  EXPECT_EQ(slots->at(5, held).key, 9u);
  EXPECT_TRUE(held);
  EXPECT_EQ(slots->at(63, held).key, 7u);
  EXPECT_FALSE(held);
  slots->~Slots();
}
