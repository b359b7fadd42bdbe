// The legacy 'kern' table: both headers, formats 0, 2 and 3, the sums, and
// the indexed pre-pass agreeing with pair-by-pair lookups.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "font/sfnt/kern.h"
#include "sfnt_builder.h"
#include "time_bound.h"

using namespace miraloten::font;
using namespace font_test;

namespace {

// One format 0 record: left glyph, right glyph, value. It takes six bytes in the table, and a
// negative v is stored as its 16-bit two's complement.
struct Pair {
  uint16_t l, r;
  int16_t v;
};

// Records are ordered by the combined key, left glyph in the high half. Passing sort = false keeps
// the caller's order, which is how the pre-pass test gets an unsorted subtable. Duplicate keys are
// kept, in no guaranteed order after sorting.
Buf format0_body(std::vector<Pair> pairs, bool sort = true) {
  if (sort)
    std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return (a.l << 16 | a.r) < (b.l << 16 | b.r); });
  Buf b;
  put16(b, uint32_t(pairs.size()));
  // The three search-helper words of the header stay 0, so the expected values hold only for a
  // reader that relies on nPairs alone.
  put16(b, 0), put16(b, 0), put16(b, 0);
  for (auto& p : pairs) put16(b, p.l), put16(b, p.r), put16(b, uint16_t(p.v));
  return b;
}

// Format 2 body (after the subtable header of size h): left classes for
// glyphs first_left.., right classes for first_right..; the array holds
// rows x cols values. Offsets count from the subtable start.
Buf format2_body(uint32_t h, uint16_t first_left, std::vector<uint16_t> left_rows, uint16_t first_right,
                 std::vector<uint16_t> right_cols, uint16_t cols, std::vector<int16_t> array) {
  // With h = 6, two left rows and three right columns, left_at is 14, right_at is 14 + 4 + 4 = 22
  // and array_at is 22 + 4 + 6 = 32.
  Buf b(8, 0);
  uint32_t left_at = h + 8;
  uint32_t right_at = left_at + 4 + 2 * uint32_t(left_rows.size());
  uint32_t array_at = right_at + 4 + 2 * uint32_t(right_cols.size());
  set16(b, 0, 2 * cols), set16(b, 2, left_at), set16(b, 4, right_at), set16(b, 6, array_at);
  put16(b, first_left), put16(b, uint32_t(left_rows.size()));
  // A left entry already includes array_at, while a right entry is just a byte offset within the
  // row; their sum locates the cell. In the layout above with two columns, row 1 stores 36 and
  // column 1 stores 2, giving byte 38, the fourth value.
  for (uint16_t row : left_rows) put16(b, array_at + row * 2 * cols);
  put16(b, first_right), put16(b, uint32_t(right_cols.size()));
  for (uint16_t col : right_cols) put16(b, 2 * col);
  for (int16_t v : array) put16(b, uint16_t(v));
  return b;
}

// Nothing here checks sizes: both class arrays need glyph_count entries and index needs left_count
// * right_count. The value count is a single byte, so at most 255 values fit.
Buf format3_body(uint16_t glyph_count, std::vector<int16_t> values, std::vector<uint8_t> left_class,
                 std::vector<uint8_t> right_class, uint8_t left_count, uint8_t right_count, std::vector<uint8_t> index) {
  Buf b;
  put16(b, glyph_count);
  b.push_back(uint8_t(values.size())), b.push_back(left_count), b.push_back(right_count), b.push_back(0);
  for (int16_t v : values) put16(b, uint16_t(v));
  b.insert(b.end(), left_class.begin(), left_class.end());
  b.insert(b.end(), right_class.begin(), right_class.end());
  b.insert(b.end(), index.begin(), index.end());
  return b;
}

// A length_override of -1 means the true length is written. Only kern_ms looks at it; kern_apple
// ignores it.
struct Sub {
  uint8_t format;
  uint8_t coverage;
  Buf body;
  int length_override = -1;
};

// The subtable length covers its 6-byte header and must fit 16 bits. Coverage bit 0 marks
// horizontal data here, so ordinary subtables pass 1.
Buf kern_ms(const std::vector<Sub>& subs) {
  Buf b;
  put16(b, 0), put16(b, uint32_t(subs.size()));
  for (auto& s : subs) {
    put16(b, 0);
    put16(b, s.length_override >= 0 ? uint32_t(s.length_override) : uint32_t(6 + s.body.size()));
    b.push_back(s.format), b.push_back(s.coverage);
    b.insert(b.end(), s.body.begin(), s.body.end());
  }
  return b;
}

// Here the subtable header is 8 bytes with a 32-bit length, and coverage comes before format, the
// reverse of kern_ms. A coverage of 0 is horizontal and 0x80 vertical.
Buf kern_apple(const std::vector<Sub>& subs) {
  Buf b;
  put32(b, 0x00010000), put32(b, uint32_t(subs.size()));
  for (auto& s : subs) {
    put32(b, uint32_t(8 + s.body.size()));
    b.push_back(s.coverage), b.push_back(s.format), put16(b, 0);
    b.insert(b.end(), s.body.begin(), s.body.end());
  }
  return b;
}

// The directory only views the bytes of kern, so the buffer must outlive it.
SfntDirectory kern_directory(const Buf& kern) { return {{sfnt_tag("kern"), Bytes(kern)}}; }

}  // namespace

TEST(Kern, PairValues) {
  // The two bodies differ only in h, because the stored offsets include the 6-byte or 8-byte
  // subtable header.
  Buf f2_ms = format2_body(6, 10, {0, 1}, 20, {0, 1, 1}, 2, {-5, -6, -7, -8});
  Buf f2_apple = format2_body(8, 10, {0, 1}, 20, {0, 1, 1}, 2, {-5, -6, -7, -8});
  // Glyphs 0..3: left classes 0,1,1,0; right classes 1,0,0,1; value index[lc*2+rc].
  Buf f3 = format3_body(4, {0, 40, -40}, {0, 1, 1, 0}, {1, 0, 0, 1}, 2, 2, {0, 1, 1, 2});
  struct Case {
    const char* name;
    Buf kern;
    uint16_t l, r;
    int16_t want;
  };
  // Where a subtable is broken, the expected value shows how much survives. A length of 3 is
  // shorter than the header itself, so the walk ends there and the third subtable's 6 is not added
  // to the 4.
  std::vector<Case> cases = {
      {"two horizontal subtables add",
       kern_ms({{0, 1, format0_body({{1, 2, 100}, {3, 4, 1}})}, {0, 1, format0_body({{1, 2, 50}})}}), 1, 2, 150},
      {"sum clamped high", kern_ms({{0, 1, format0_body({{1, 2, 30000}})}, {0, 1, format0_body({{1, 2, 30000}})}}),
       1, 2, 32767},
      {"sum clamped low", kern_ms({{0, 1, format0_body({{1, 2, -30000}})}, {0, 1, format0_body({{1, 2, -30000}})}}),
       1, 2, -32768},
      {"cross-stream ignored", kern_ms({{0, 5, format0_body({{1, 2, 100}})}, {0, 1, format0_body({{1, 2, 7}})}}), 1,
       2, 7},
      {"minimum and override bits ignored", kern_ms({{0, 3 | 8, format0_body({{1, 2, 9}})}}), 1, 2, 9},
      {"vertical ignored", kern_ms({{0, 0, format0_body({{1, 2, 9}})}}), 1, 2, 0},
      {"lone subtable with a short length field is read whole",
       kern_ms({{0, 1, format0_body({{1, 2, 11}, {5, 6, 12}}), 6}}), 5, 6, 12},
      {"broken second subtable keeps the first",
       kern_ms({{0, 1, format0_body({{1, 2, 4}})}, {0, 1, format0_body({{1, 2, 5}}), 3}, {0, 1, format0_body({{1, 2, 6}})}}),
       1, 2, 4},
      {"pair not present", kern_ms({{0, 1, format0_body({{1, 2, 4}})}}), 2, 1, 0},
      {"format 0 with nPairs beyond the body", [] {
         // Two records would need 8 + 12 = 20 bytes but the body has 14. The expected 0 means the
         // whole subtable is dropped, although its first record matches the pair.
         Buf body = format0_body({{1, 2, 4}});
         set16(body, 0, 2);
         return kern_ms({{0, 1, body}});
       }(), 1, 2, 0},
      {"format 2 row 1 col 1", kern_ms({{2, 1, f2_ms}}), 11, 21, -8},
      {"format 2 right glyph outside its classes reads column 0", kern_ms({{2, 1, f2_ms}}), 11, 99, -7},
      {"format 2 left glyph outside its classes has no row", kern_ms({{2, 1, f2_ms}}), 9, 21, 0},
      {"Microsoft format 3 is not read", kern_ms({{3, 1, f3}}), 1, 0, 0},
      {"Apple format 0", kern_apple({{0, 0, format0_body({{1, 2, -30}})}}), 1, 2, -30},
      {"Apple variation bit does not matter", kern_apple({{0, 0x20, format0_body({{1, 2, -30}})}}), 1, 2, -30},
      {"Apple vertical ignored", kern_apple({{0, 0x80, format0_body({{1, 2, -30}})}}), 1, 2, 0},
      {"Apple format 2", kern_apple({{2, 0, f2_apple}}), 10, 21, -6},
      {"Apple format 3", kern_apple({{3, 0, f3}}), 1, 1, 40},
      {"Apple format 3 class pair with index 2", kern_apple({{3, 0, f3}}), 1, 0, -40},
      {"Apple format 3 glyph beyond glyphCount", kern_apple({{3, 0, f3}}), 4, 0, 0},
      {"Apple plus format 0 and 3 sum",
       kern_apple({{3, 0, f3}, {0, 0, format0_body({{1, 0, 2}})}}), 1, 0, -38},
      {"short table", Buf{0}, 1, 2, 0},
      {"no subtables", Buf{0, 0, 0, 0}, 1, 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kern_pair_value(kern_directory(c.kern), c.l, c.r), c.want) << c.name;
}

TEST(Kern, ClassPairValue) {
  // Six zero bytes stand in for the subtable header, so that the offsets, built with h = 6, point
  // to the right places.
  Buf sub(6, 0);
  Buf body = format2_body(6, 10, {0, 1}, 20, {0, 1}, 2, {1, 2, 3, 4});
  sub.insert(sub.end(), body.begin(), body.end());
  // Glyph 11 is row 1 and glyph 20 column 0, so the cell is array[1 * 2 + 0] = 3.
  EXPECT_EQ(kern_class_pair_value(sub, 6, 11, 20), 3);
  // Glyph 2 lies below the first left glyph, 10. The empty result keeps "no row" distinct from a
  // stored value of 0.
  EXPECT_EQ(kern_class_pair_value(sub, 6, 2, 20), std::nullopt);
  EXPECT_EQ(kern_class_pair_value(Bytes(sub).first(13), 6, 11, 20), std::nullopt);  // under 8 body bytes
  // The array starts at byte 30, so row 1 column 1 occupies bytes 36 and 37, exactly the two
  // removed.
  EXPECT_EQ(kern_class_pair_value(Bytes(sub).first(sub.size() - 2), 6, 11, 21), std::nullopt);  // cell cut off
}

// The pre-pass must give exactly what pair-by-pair lookups give, also for
// unsorted records, duplicate keys and a mix of formats and headers.
TEST(Kern, PairsAmongMatchesPairLookups) {
  // A fixed seed makes every run build the same tables.
  std::mt19937 rng(7);
  std::vector<uint16_t> glyphs;
  // Sixty draws from 40 ids must repeat some, so the list also tests that repeated glyphs do not
  // yield repeated pairs.
  for (int i = 0; i < 60; ++i) glyphs.push_back(uint16_t(rng() % 40));
  for (bool apple : {false, true}) {
    std::vector<Sub> subs;
    for (int s = 0; s < 6; ++s) {
      std::vector<Pair> pairs;
      // The subtraction wraps in unsigned arithmetic, and the cast to int16_t brings it back to
      // -1000..1000. Ids reach 44, so some records can name glyphs outside the list.
      for (int i = 0; i < 300; ++i) pairs.push_back({uint16_t(rng() % 45), uint16_t(rng() % 45), int16_t(rng() % 2001 - 1000)});
      subs.push_back({0, uint8_t(apple ? 0 : 1), format0_body(pairs, s != 3)});
    }
    // The same key appears twice in this subtable and once more in the next, pushing the sum past
    // 32767, so both paths must treat duplicates and clamping alike.
    subs.push_back({0, uint8_t(apple ? 0 : 1), format0_body({{glyphs[0], glyphs[1], 32000}, {glyphs[0], glyphs[1], 32000}})});
    subs.push_back({0, uint8_t(apple ? 0 : 1), format0_body({{glyphs[0], glyphs[1], 32000}})});
    subs.push_back({2, uint8_t(apple ? 0 : 1),
                    format2_body(apple ? 8 : 6, 3, {0, 1, 0, 2, 1}, 5, {1, 0, 2, 2, 0, 1}, 3,
                                 {1, -2, 3, -4, 5, -6, 7, -8, 9})});
    // Added for Apple only, as format 3 is not read under the other header. Every left class is 1
    // and every right class 0, so each pair of glyphs below 30 gets values[index[2]] = 40.
    if (apple) subs.push_back({3, 0, format3_body(30, {0, 40, -40}, std::vector<uint8_t>(30, 1), std::vector<uint8_t>(30, 0), 2, 2, {0, 2, 1, 0})});
    Buf kern = apple ? kern_apple(subs) : kern_ms(subs);
    SfntDirectory dir = kern_directory(kern);
    // Pairs with glyph 0 or a total of 0 are left out, so the pre-pass must omit them too.
    std::map<std::pair<uint16_t, uint16_t>, int16_t> want;
    for (uint16_t l : glyphs)
      for (uint16_t r : glyphs)
        if (l && r)
          if (int16_t v = kern_pair_value(dir, l, r)) want[{l, r}] = v;
    std::map<std::pair<uint16_t, uint16_t>, int16_t> got;
    // emplace reports false for a key already present, so a pair returned twice fails even if its
    // values agree.
    for (const KernPair& p : kern_pairs_among(dir, glyphs)) EXPECT_TRUE(got.emplace(std::pair{p.left, p.right}, p.value).second);
    EXPECT_EQ(got, want) << (apple ? "apple" : "microsoft");
    // Guards against two empty maps passing as agreement.
    EXPECT_FALSE(want.empty());
  }
}

// Looking up all 224 x 224 pairs in 5000 subtables would take about 250 million searches; the time
// limit requires the pre-pass to avoid that.
TEST(Kern, ThousandsOfSubtablesDoNotStallThePrePass) {
  std::vector<Sub> subs;
  std::vector<Pair> pairs;
  for (uint16_t l = 1; l <= 100; ++l) pairs.push_back({l, uint16_t(l + 1), -3});
  for (int s = 0; s < 5000; ++s) subs.push_back({0, 1, format0_body(pairs)});
  Buf kern = kern_ms(subs);
  std::vector<uint16_t> glyphs;
  for (uint16_t g = 1; g <= 224; ++g) glyphs.push_back(g);
  // The clock starts after the table is built, so only the directory and the pre-pass are timed.
  auto t0 = std::chrono::steady_clock::now();
  auto result = kern_pairs_among(kern_directory(kern), glyphs);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(result.size(), 100u);
  // Every subtable gives each of the 100 pairs -3, so each total is 5000 x -3 = -15000, whichever
  // pair comes first.
  EXPECT_EQ(result[0].value, -15000);
  EXPECT_LT(seconds, 1.0 * kTimeScale);
}
