#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "parallel/parallel.h"

using namespace miraloten::codec;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A zlib stream around raw DEFLATE bits given as a string of '0'/'1' in
// stream order, padded with zeros, and the Adler-32 of `output`.
Bytes zlib_from_bits(const std::string& bits, const Bytes& output, size_t extra_bytes = 0) {
  Bytes s = {0x78, 0x01};
  uint8_t cur = 0;
  int n = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    cur |= uint8_t((c == '1') << n);
    if (++n == 8) {
      s.push_back(cur);
      cur = 0;
      n = 0;
    }
  }
  if (n) s.push_back(cur);
  for (size_t i = 0; i < extra_bytes; ++i) s.push_back(0);
  uint32_t a = adler32(output);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(uint8_t(a >> sh));
  return s;
}

// Bits of value v, n of them, least significant first (header fields, extra bits).
std::string lsb(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}
// A Huffman code, most significant bit first.
std::string msb(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

std::string inflate_error(const Bytes& z, uint64_t limit = 1 << 20) {
  auto r = inflate_zlib(z, limit);
  return r.ok() ? std::string("ok") : r.error().to_string();
}

// Inputs whose blocks use one symbol, two, a few and all of them, pages of
// PDF text, runs and noise, one range and several.
std::vector<Bytes> pinned_corpus() {
  std::vector<Bytes> inputs;
  std::mt19937 rng(2024);
  inputs.push_back({});
  inputs.push_back({'a'});
  inputs.push_back({'a', 'b'});
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  inputs.push_back(all);
  std::string page;
  for (int i = 0; i < 40; ++i)
    page += "BT /F1 10 Tf 1 0 0 1 " + std::to_string(72 + i % 7) + " " + std::to_string(700 - 12 * i) +
            " Tm (Item " + std::to_string(i * 37 % 101) + ": $" + std::to_string(i * 1234 % 9999) + ".50) Tj ET\n";
  inputs.emplace_back(page.begin(), page.end());
  for (size_t size : {3u, 17u, 300u, 700u, 4095u, 4096u, 20000u, 140000u}) {
    for (uint32_t alphabet : {1u, 2u, 5u, 40u, 256u}) {
      Bytes b(size);
      for (size_t k = 0; k < size; ++k)
        b[k] = k > 8 && rng() % 3 == 0 ? b[k - 1 - rng() % 8] : uint8_t(rng() % alphabet);
      inputs.push_back(std::move(b));
    }
  }
  return inputs;
}
uint64_t fnv1a(uint64_t h, const Bytes& b) {
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

TEST(Deflate, FixedVectors) {
  EXPECT_EQ(deflate_zlib_parallel({}, 64), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  Bytes a = bytes_of("a");
  EXPECT_EQ(deflate_zlib_parallel(a, 64), (Bytes{0x78, 0x01, 0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}));
}

// The streams are part of every PDF: their bytes stay as they are for a
// corpus covering the code builds' paths (a lone symbol paired, few symbols
// sorted by comparison, many by counting), and each inflates to its input.
TEST(Deflate, CorpusStreamsKeepTheirBytes) {
  uint64_t digest = 14695981039346656037ull;
  for (const Bytes& input : pinned_corpus())
    for (uint32_t effort : {0u, 4u, 64u}) {
      const Bytes z = deflate_zlib_parallel(input, effort);
      auto back = inflate_zlib(z, input.size());
      ASSERT_TRUE(back.ok()) << input.size() << " " << effort;
      EXPECT_EQ(*back, input);
      digest = fnv1a(digest, z);
    }
  EXPECT_EQ(digest, 0x8936654c671bffa8ull);
}

TEST(Inflate, HeaderChecks) {
  struct Case {
    Bytes data;
    const char* expect;
  } cases[] = {
      {{0x78, 0x01, 0x03, 0x00, 0x00}, "invalid DEFLATE stream at byte 0: zlib stream is too short"},
      {{0x77, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 0: zlib stream does not use DEFLATE"},
      {{0x88, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 0: zlib window size exceeds 32 KiB"},
      {{0x78, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 1: zlib header check bits are invalid"},
      {{0x78, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 1: preset dictionaries are not supported"},
      {{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "ok"},
      {{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "ok"},
      {{0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "ok"},
      {{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02}, "invalid DEFLATE stream at byte 4: Adler-32 checksum mismatch"},
      {{0x78, 0x01, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 0: unexpected end of compressed data"},
      // Final empty block, then one more byte before the trailer.
      {{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 2: trailing bytes after final DEFLATE block"},
  };
  for (const auto& c : cases) EXPECT_EQ(inflate_error(c.data), c.expect);
}

TEST(Inflate, PdfStreamsAcceptBytesAfterTheFinalBlock) {
  const Bytes text = bytes_of("stream content of a page");
  const Bytes packed = deflate_zlib_parallel(text, 64);
  auto with = [&](const std::string& tail) {
    Bytes b = packed;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes no_checksum(packed.begin(), packed.end() - 4);
  no_checksum.insert(no_checksum.end(), {'\r', '\n'});
  Bytes wrong_checksum = packed;
  wrong_checksum[wrong_checksum.size() - 1] ^= 1;
  wrong_checksum.push_back('\n');
  struct Case {
    Bytes data;
    std::string expect;  // "ok": the text
  } cases[] = {
      {packed, "ok"},
      {with("\r\n"), "ok"},
      {with(" junk after the checksum"), "ok"},
      {no_checksum, "ok"},  // end-of-line bytes alone where the checksum would be
      {wrong_checksum, "invalid DEFLATE stream at byte " + std::to_string(packed.size() - 4) +
                           ": Adler-32 checksum mismatch"},
      {Bytes{0x78, 0x01, 0x00, 0x00, 0x00, 0x01}, "invalid DEFLATE stream at byte 0: unexpected end of compressed data"},
  };
  for (const auto& c : cases) {
    auto r = inflate_zlib_stream(c.data, 1 << 20);
    if (c.expect == "ok") {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(*r, text);
    } else {
      EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expect);
    }
  }
  // The strict reader keeps refusing them.
  EXPECT_TRUE(inflate_error(with("\r\n")).ends_with(": trailing bytes after final DEFLATE block"));
}

TEST(Inflate, StoredBlocks) {
  Bytes hello = bytes_of("hello");
  // BFINAL 1, BTYPE 00, LEN 5, NLEN ~5.
  Bytes good = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  uint32_t a = adler32(hello);
  for (int sh = 24; sh >= 0; sh -= 8) good.push_back(uint8_t(a >> sh));
  auto r = inflate_zlib(good, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, hello);
  EXPECT_EQ(inflate_error(good, 4), "invalid DEFLATE stream at byte 5: decoded output exceeds configured limit");

  auto with_body = [&](Bytes body) {
    Bytes z = {0x78, 0x01};
    z.insert(z.end(), body.begin(), body.end());
    z.insert(z.end(), {0, 0, 0, 1});
    return inflate_error(z);
  };
  EXPECT_EQ(with_body({0x01}), "invalid DEFLATE stream at byte 1: unexpected end of stored block header");
  EXPECT_EQ(with_body({0x01, 0x05}), "invalid DEFLATE stream at byte 1: unexpected end of stored block header");
  EXPECT_EQ(with_body({0x01, 0x05, 0x00}), "invalid DEFLATE stream at byte 3: unexpected end of stored block header");
  EXPECT_EQ(with_body({0x01, 0x05, 0x00, 0xFA, 0xFE}), "invalid DEFLATE stream at byte 5: stored block length complement is invalid");
  EXPECT_EQ(with_body({0x01, 0x05, 0x00, 0xFA, 0xFF, 'h'}), "invalid DEFLATE stream at byte 5: stored block exceeds compressed input");
}

TEST(Inflate, BlockLevelErrors) {
  Bytes none;
  // BTYPE 3.
  EXPECT_EQ(inflate_error(zlib_from_bits("1" "11", none)), "invalid DEFLATE stream at byte 1: reserved DEFLATE block type");
  // Fixed block: literal 286 is code 11000110 (8 bits).
  EXPECT_EQ(inflate_error(zlib_from_bits("1" "10" + msb(0xC6, 8), none)),
            "invalid DEFLATE stream at byte 2: reserved literal/length symbol");
  // Fixed block: length 3 (code 0000001), distance symbol 30.
  EXPECT_EQ(inflate_error(zlib_from_bits("1" "10" + msb(0x30 + 'a', 8) + msb(1, 7) + msb(30, 5), none)),
            "invalid DEFLATE stream at byte 3: reserved distance symbol");
  // Fixed block: back-reference of distance 2 after one literal.
  EXPECT_EQ(inflate_error(zlib_from_bits("1" "10" + msb(0x30 + 'a', 8) + msb(1, 7) + msb(1, 5), none)),
            "invalid DEFLATE stream at byte 3: back-reference exceeds decoded history");
  // Fixed block cut inside a literal.
  EXPECT_EQ(inflate_error(Bytes{0x78, 0x01, 0x4B, 0, 0, 0, 1}),
            "invalid DEFLATE stream at byte 1: unexpected end of compressed data");
}

TEST(Inflate, OverlappingCopyAndLimits) {
  // "a" then length 10 at distance 1: eleven 'a's.
  Bytes out(11, 'a');
  Bytes z = zlib_from_bits("1" "10" + msb(0x30 + 'a', 8) + msb(8, 7) + msb(0, 5) + msb(0, 7), out);
  auto r = inflate_zlib(z, 11);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, out);
  EXPECT_EQ(inflate_error(z, 10), "invalid DEFLATE stream at byte 3: decoded output exceeds configured limit");
  EXPECT_EQ(inflate_error(z, 0), "invalid DEFLATE stream at byte 2: decoded output exceeds configured limit");

  Bytes big(300000);
  std::mt19937 rng(1);
  for (auto& b : big) b = uint8_t(rng() % 7);
  Bytes zb = deflate_zlib_parallel(big, 64);
  EXPECT_TRUE(inflate_zlib(zb, big.size()).ok());
  auto over = inflate_zlib(zb, big.size() - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "decoded output exceeds configured limit");
}

// Dynamic block header bits: HLIT, HDIST, HCLEN, then code-length code lengths.
namespace {
std::string dyn_header(int hlit, int hdist, const std::vector<int>& cl_in_order) {
  std::string s = "1" "01" + lsb(hlit, 5) + lsb(hdist, 5) + lsb(uint32_t(cl_in_order.size() - 4), 4);
  for (int v : cl_in_order) s += lsb(v, 3);
  return s;
}
}  // namespace

TEST(Inflate, DynamicHeaderErrors) {
  Bytes none;
  EXPECT_EQ(inflate_error(zlib_from_bits("1" "01" + lsb(30, 5) + lsb(0, 5) + lsb(0, 4), none, 2)),
            "invalid DEFLATE stream at byte 3: dynamic Huffman alphabet size is invalid");
  // All code-length code lengths zero.
  EXPECT_EQ(inflate_error(zlib_from_bits(dyn_header(0, 0, {0, 0, 0, 0}), none, 2)),
            "invalid DEFLATE stream at byte 4: invalid code-length Huffman alphabet");
  // Code-length alphabet: 16, 17, 18 and 0 all of length 2; canonical codes
  // by symbol: 0 = 00, 16 = 01, 17 = 10, 18 = 11. 258 lengths in all.
  std::string h = dyn_header(0, 0, {2, 2, 2, 2});  // 29 bits
  EXPECT_EQ(inflate_error(zlib_from_bits(h + "01" + "00", none, 2)),
            "invalid DEFLATE stream at byte 4: repeat code has no previous length");
  // 138 zeros twice overruns.
  EXPECT_EQ(inflate_error(zlib_from_bits(h + "11" + lsb(127, 7) + "11" + lsb(127, 7), none, 2)),
            "invalid DEFLATE stream at byte 6: long zero repeat exceeds Huffman alphabet");
  // 138 + 117 zeros, then 17: three more fill the 258 exactly, four overrun.
  std::string zeros255 = h + "11" + lsb(127, 7) + "11" + lsb(106, 7);
  EXPECT_EQ(inflate_error(zlib_from_bits(zeros255 + "10" + lsb(0, 3), none, 2)),
            "invalid DEFLATE stream at byte 7: literal alphabet omits end-of-block symbol");
  EXPECT_EQ(inflate_error(zlib_from_bits(zeros255 + "10" + lsb(1, 3), none, 2)),
            "invalid DEFLATE stream at byte 7: zero repeat exceeds Huffman alphabet");
  EXPECT_EQ(inflate_error(zlib_from_bits(zeros255 + "01" + lsb(1, 2), none, 2)),
            "invalid DEFLATE stream at byte 7: repeat code exceeds Huffman alphabet");
  // Header cut short.
  EXPECT_EQ(inflate_error(zlib_from_bits(h.substr(0, 20), none)),
            "invalid DEFLATE stream at byte 3: unexpected end of compressed data");
}

TEST(Inflate, DynamicTablesBuiltFromLengths) {
  // Code-length alphabet: 1 and 0 and 18 of length 2, 17 of length 2 (order 16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1).
  // Codes (canonical by symbol): 0=00, 1=01, 17=10, 18=11.
  std::vector<int> cl(18, 0);
  cl[1] = 2;   // 17
  cl[2] = 2;   // 18
  cl[3] = 2;   // 0
  cl[17] = 2;  // 1
  std::string h = dyn_header(0, 0, cl);
  // Literal lengths: 'a' (97) and 256 of length 1, everything else 0;
  // distance lengths: one symbol 0 of length 1 (incomplete, accepted).
  std::string lens = "11" + lsb(97 - 11, 7) + "01" + "11" + lsb(127, 7) + "11" + lsb(256 - 97 - 1 - 138 - 11, 7) + "01" + "01";
  // Literal code: 'a' = 0, 256 = 1; body: a a EOB.
  Bytes out = bytes_of("aa");
  auto r = inflate_zlib(zlib_from_bits(h + lens + "0" "0" "1", out), 100);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, out);
  // The same with the distance length 0: valid while the block holds only
  // literals (RFC 1951; zlib writes and reads such blocks).
  std::string lens0 = "11" + lsb(97 - 11, 7) + "01" + "11" + lsb(127, 7) + "11" + lsb(256 - 97 - 1 - 138 - 11, 7) + "01" + "00";
  auto literals = inflate_zlib(zlib_from_bits(h + lens0 + "0" "0" "1", out), 100);
  ASSERT_TRUE(literals.ok()) << literals.error().to_string();
  EXPECT_EQ(*literals, out);
  // A match in such a block fails on the distance alphabet. Code-length
  // codes: 0 = 00, 1 = 01, 2 = 10, 17 = 110, 18 = 111. Literal lengths: 'a'
  // 1 bit (code 0), 256 and 257 2 bits (codes 10, 11); body: 'a', then 257.
  std::vector<int> cl2(18, 0);
  cl2[1] = cl2[2] = 3;
  cl2[3] = cl2[15] = cl2[17] = 2;
  std::string lens2 = "111" + lsb(97 - 11, 7) + "01" + "111" + lsb(127, 7) + "111" + lsb(20 - 11, 7) + "10" + "10" + "00";
  EXPECT_EQ(inflate_error(zlib_from_bits(dyn_header(1, 0, cl2) + lens2 + "0" "11", out)),
            "invalid DEFLATE stream at byte 14: invalid distance Huffman alphabet");
  // Incomplete literal code: only 256, code 0 (1 is free), decodes while the
  // free code stays unused, and fails on it.
  std::string lens1 = "11" + lsb(127, 7) + "11" + lsb(107, 7) + "01" + "01";
  auto empty = inflate_zlib(zlib_from_bits(h + lens1 + "0", {}), 100);
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(inflate_error(zlib_from_bits(h + lens1 + "1", {})),
            "invalid DEFLATE stream at byte 12: compressed data uses an undefined Huffman code");
}

TEST(HuffmanTable, BuildErrors) {
  Bytes over = {1, 1, 1};
  EXPECT_EQ(build_huffman_decode_table(over).error(), "oversubscribed Huffman alphabet");
  Bytes over2 = {2, 2, 2, 2, 2};
  EXPECT_EQ(build_huffman_decode_table(over2).error(), "oversubscribed Huffman alphabet");
  Bytes empty = {0, 0, 0};
  EXPECT_EQ(build_huffman_decode_table(empty).error(), "Huffman alphabet has no symbols");
  Bytes too_long = {16};
  EXPECT_EQ(build_huffman_decode_table(too_long).error(), "Huffman code length exceeds 15 bits");
  Bytes incomplete = {1, 0, 3};
  EXPECT_TRUE(build_huffman_decode_table(incomplete).ok());
  // More codes than any length holds: the counts must not wrap around.
  for (size_t n : {32769u, 65536u, 65537u})
    EXPECT_EQ(build_huffman_decode_table(Bytes(n, 15)).error(), "oversubscribed Huffman alphabet") << n;
}

TEST(Deflate, BlockStructureAndRanges) {
  EXPECT_EQ(split_ranges(0, 10), (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
  EXPECT_EQ(split_ranges(25, 10), (std::vector<std::pair<size_t, size_t>>{{0, 10}, {10, 20}, {20, 25}}));
  EXPECT_EQ(split_ranges(2, 0), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));

  // A repeated byte: one literal and matches of 258 at distance 1.
  Bytes run(1000, 'x');
  auto toks = lz77_match_chunk(run, 0, run.size(), 64);
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_EQ(toks[0].kind, 0);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(toks[i].length, 258);
    EXPECT_EQ(toks[i].distance, 1);
  }
  EXPECT_EQ(toks[4].length, 1000 - 1 - 3 * 258);

  // A range matches into the 32 KiB before its start, no farther.
  Bytes twice(262144);
  std::mt19937 rng(5);
  for (auto& b : twice) b = uint8_t(rng());
  std::copy(twice.begin() + 131072 - 20000, twice.begin() + 131072, twice.begin() + 131072);
  std::copy(twice.begin() + 131072 - 40000, twice.begin() + 131072 - 30000, twice.begin() + 200000);
  auto second = lz77_match_chunk(twice, 131072, 262144, 64);
  EXPECT_EQ(second[0].kind, 1);
  EXPECT_EQ(second[0].distance, 20000);
  size_t pos = 131072;
  for (const auto& t : second) {
    EXPECT_LE(t.distance, 32768u);
    if (pos == 200000) EXPECT_EQ(t.kind, 0);  // 70000 back: beyond the window
    pos += t.kind ? t.length : 1;
  }

  // 131072 bytes of one value: one block, the final bit set in the first header.
  Bytes exact(131072, 'q');
  Bytes z1 = deflate_zlib_parallel(exact, 64);
  EXPECT_EQ(z1[2] & 1, 1);
  Bytes plus(131073, 'q');
  Bytes z2 = deflate_zlib_parallel(plus, 64);
  EXPECT_EQ(z2[2] & 1, 0);
  auto back = inflate_zlib(z2, plus.size());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plus);
}

TEST(Deflate, EffortBoundsTheChainWalk) {
  // Decoys at distances 7, 14, ..., 70 each share six bytes with the last
  // string; only the farthest one (77) shares all seven, so the number of
  // candidates examined (8 per unit of effort) shows in the chosen match.
  Bytes d;
  std::string far = "abcXYZW";
  d.insert(d.end(), far.begin(), far.end());
  for (int i = 0; i < 10; ++i) d.insert(d.end(), {'a', 'b', 'c', 'X', 'Y', 'Z', uint8_t('0' + i)});
  d.insert(d.end(), far.begin(), far.end());
  auto last_match = [&](uint32_t effort) {
    auto toks = lz77_match_chunk(d, 0, d.size(), effort);
    size_t pos = 0;
    for (const auto& t : toks) {
      if (pos == d.size() - far.size()) return std::pair<int, int>(t.length, t.distance);
      pos += t.kind ? t.length : 1;
    }
    return std::pair<int, int>(-1, -1);
  };
  for (uint32_t effort : {0u, 1u}) EXPECT_EQ(last_match(effort), (std::pair<int, int>(6, 7))) << effort;
  for (uint32_t effort : {2u, 4u, 64u}) EXPECT_EQ(last_match(effort), (std::pair<int, int>(7, 77))) << effort;
  EXPECT_EQ(deflate_zlib_parallel(d, 64), deflate_zlib_parallel(d, 1000));
}

TEST(Deflate, TokensRebuildTheRangeAndStayInIt) {
  // Lazy matching over runs, repeats near and far, and noise: the tokens
  // rebuild the range exactly from the 32 KiB before it, never reach past
  // that window, and a match is never shorter than three bytes.
  std::mt19937 rng(9);
  Bytes d;
  while (d.size() < 200000) {
    const int kind = int(rng() % 4);
    if (kind == 0) d.insert(d.end(), size_t(rng() % 300) + 1, uint8_t(rng() % 3));
    else if (kind == 1) d.push_back(uint8_t(rng()));
    else if (kind == 2 && d.size() > 80) {
      const size_t from = rng() % (d.size() - 70);
      d.insert(d.end(), d.begin() + from, d.begin() + from + 1 + rng() % 69);
    } else d.insert(d.end(), {uint8_t('a' + rng() % 4), uint8_t('a' + rng() % 4), ' '});
  }
  for (uint32_t effort : {0u, 1u, 4u, 64u}) {
    for (auto [start, end] : {std::pair<size_t, size_t>{0, d.size()}, {70000, 170000}, {5, 7}}) {
      const size_t lead = std::min<size_t>(start, 32768);
      Bytes rebuilt(d.begin() + start - lead, d.begin() + start);
      for (const auto& t : lz77_match_chunk(d, start, end, effort)) {
        if (t.kind == 0) {
          rebuilt.push_back(t.literal);
          continue;
        }
        ASSERT_GE(t.length, 3);
        ASSERT_LE(t.length, 258);
        ASSERT_LE(t.distance, std::min<size_t>(rebuilt.size(), 32768));
        for (size_t k = 0; k < t.length; ++k) rebuilt.push_back(rebuilt[rebuilt.size() - t.distance]);
      }
      ASSERT_EQ(rebuilt, Bytes(d.begin() + start - lead, d.begin() + end)) << effort << " " << start;
    }
  }
}

TEST(Deflate, MatchesAfterARunFindTheNearestCopyInIt) {
  // The positions inside a run of a short pattern are chained without being
  // hashed one by one: a later string that occurs in the run still matches
  // its nearest copy there, past a decoy that shares its first bytes, also
  // when the walk may examine 8 candidates only (effort 1), which reach the
  // copy only along the chain of the positions with those same bytes (a
  // pattern of 4 bytes or more: 7 steps of a shorter one stay within the
  // run's last 20 bytes).
  for (uint32_t effort : {1u, 64u})
  for (size_t period = effort == 1 ? 4 : 1; period <= 17; ++period) {
    Bytes pattern;
    for (size_t k = 0; k < period; ++k) pattern.push_back(uint8_t(k % 3 == 2 ? 0 : 'a' + k));
    Bytes d;
    for (int r = 0; r < 700; ++r) d.insert(d.end(), pattern.begin(), pattern.end());
    const size_t run_end = d.size();
    d.push_back('#');
    // A decoy that shares the first bytes only, then 20 bytes of the run
    // from a phase inside the pattern.
    d.insert(d.end(), d.begin() + 1, d.begin() + 4);
    d.push_back('%');
    const size_t at = d.size();
    for (size_t k = 0; k < 20; ++k) d.push_back(pattern[(1 + k) % period]);
    size_t nearest = 0;
    for (size_t q = 0; q + 20 <= run_end; ++q)
      if (std::equal(d.begin() + q, d.begin() + q + 20, d.begin() + at)) nearest = q;
    size_t pos = 0;
    bool seen = false;
    for (const auto& t : lz77_match_chunk(d, 0, d.size(), effort)) {
      if (pos == at) {
        EXPECT_EQ(t.kind, 1) << period << " " << effort;
        EXPECT_EQ(t.length, 20) << period << " " << effort;
        EXPECT_EQ(t.distance, at - nearest) << period << " " << effort;
        seen = true;
      }
      pos += t.kind ? t.length : 1;
    }
    EXPECT_TRUE(seen) << period;
  }
}

TEST(Deflate, WithMode) {
  Bytes small(100, 'a');
  auto off = deflate_with_mode(small, false, 0, false);
  EXPECT_FALSE(off.compressed);
  EXPECT_EQ(*off.bytes, small);
  auto under = deflate_with_mode(small, true, 101, false);
  EXPECT_FALSE(under.compressed);
  auto on = deflate_with_mode(small, true, 100, false);
  EXPECT_TRUE(on.compressed);
  EXPECT_EQ(on.raw_length, 100u);
  EXPECT_EQ(*on.bytes, deflate_zlib_parallel(small, 64));
  Bytes large(5000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t((i * 7) ^ (i >> 3));
  EXPECT_EQ(*deflate_with_mode(large, true, 0, false).bytes, deflate_zlib_parallel(large, 4));
  EXPECT_EQ(*deflate_with_mode(large, true, 0, true).bytes, deflate_zlib_parallel(large, 64));
}

// The stream made into a kept buffer is deflate_with_mode's, call after
// call on the same buffer (longer, then shorter inputs), whatever the path:
// stored, one range, or several ranges joined.
TEST(Deflate, WithModeIntoAKeptBuffer) {
  auto input = [](size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      b[i] = i % 97 < 50 ? uint8_t('a' + i % 13) : uint8_t(32 + (seed >> 16) % 60);
    }
    return b;
  };
  struct Case {
    size_t size;
    bool compress;
    size_t min_size;
    bool compact;
  };
  const Case cases[] = {{300000, true, 0, false}, {20000, true, 0, true}, {5000, true, 0, false},
                        {700, true, 0, false},    {700, true, 701, false}, {700, false, 0, false},
                        {0, true, 0, false}};
  Bytes out;
  for (const Case& c : cases) {
    const Bytes data = input(c.size, uint32_t(c.size));
    const DeflatedPayload expected = deflate_with_mode(data, c.compress, c.min_size, c.compact);
    const bool deflated = deflate_with_mode_into(data, c.compress, c.min_size, c.compact, out);
    EXPECT_EQ(deflated, expected.compressed) << c.size;
    if (!deflated) {
      EXPECT_TRUE(out.empty()) << c.size;
      continue;
    }
    EXPECT_EQ(out, *expected.bytes) << c.size;
    auto back = inflate_zlib(out, kFlateDecodeLimit);
    ASSERT_TRUE(back.ok()) << c.size;
    EXPECT_EQ(back.value(), data) << c.size;
  }
}

TEST(Checksums, KnownValues) {
  Bytes w = bytes_of("Wikipedia");
  EXPECT_EQ(adler32(w), 0x11E60398u);
  Bytes q = bytes_of("123456789");
  EXPECT_EQ(crc32(q), 0xCBF43926u);
  EXPECT_EQ(adler32({}), 1u);
}

TEST(Deflate, SameBytesForAnyThreadBudgetAndOnWorkers) {
  Bytes data(700000);
  std::mt19937 rng(8);
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 3000 < 1500 ? uint8_t(rng() % 4) : uint8_t(i / 7);
  const Bytes one = [&] {
    std::vector<int> single = {0};
    return miraloten::parallel::parallel_map_chunks_with_threads(
        1, single, [&](size_t, const int&) { return deflate_zlib_parallel(data, 64); })[0];
  }();
  for (size_t threads : {2u, 3u, 8u}) {
    std::vector<int> single = {0};
    auto r = miraloten::parallel::parallel_map_chunks_with_threads(
        threads, single, [&](size_t, const int&) { return deflate_zlib_parallel(data, 64); });
    EXPECT_EQ(r[0], one) << threads;
  }
  // Called from the workers of another map: each runs serially.
  std::vector<int> four = {0, 1, 2, 3};
  auto nested = miraloten::parallel::parallel_map_chunks_with_threads(
      4, four, [&](size_t, const int&) { return deflate_zlib_parallel(data, 64); });
  for (const auto& z : nested) EXPECT_EQ(z, one);
  EXPECT_EQ(deflate_zlib_parallel(data, 64), one);
  auto back = inflate_zlib(one, data.size());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
}

// Worker threads end with each call and leave their working memory to the
// next ones: what one thread's longer or different input left in it must
// not reach another thread's bytes.
TEST(Deflate, ShortLivedThreadsTakeOverEachOthersWorkingMemory) {
  std::mt19937 rng(21);
  std::vector<Bytes> inputs;
  for (size_t size : {300000u, 40u, 5000u, 140000u, 0u, 70000u}) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = i % 500 < 250 ? uint8_t(rng() % 6) : uint8_t('a' + i % 23);
    inputs.push_back(std::move(b));
  }
  std::vector<Bytes> expected;
  for (const Bytes& b : inputs) {
    expected.push_back(deflate_zlib_parallel(b, 64));
    auto back = inflate_zlib(expected.back(), b.size());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, b);
  }
  std::vector<size_t> items(inputs.size());
  for (size_t round = 0; round < 4; ++round) {
    auto out = miraloten::parallel::parallel_map_chunks_with_threads(
        items.size(), items,
        [&](size_t i, const size_t&) { return deflate_zlib_parallel(inputs[(i + round) % inputs.size()], 64); });
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], expected[(i + round) % inputs.size()]) << "round " << round << ", item " << i;
  }
}

TEST(Deflate, StreamWriterGivesTheWholeInputsStream) {
  // Fed in pieces of any size, the writer hands on exactly the bytes of
  // deflate_zlib_parallel over the whole input: empty, one partial range,
  // exact range and batch multiples, and a long mixed input.
  std::mt19937 rng(7);
  Bytes mixed(5 * 131072 * 4 + 12345);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = i % 3000 < 1500 ? uint8_t(rng() & 0x0F) : uint8_t(i / 7);
  for (size_t length : {size_t(0), size_t(1), size_t(1000), size_t(131072), size_t(131072 * 2 * 8), mixed.size()}) {
    const std::span<const uint8_t> input(mixed.data(), length);
    const Bytes whole = deflate_zlib_parallel(input, 64);
    for (size_t piece : {size_t(1), size_t(4097), size_t(1) << 20}) {
      if (piece == 1 && length > 200000) continue;
      Bytes streamed;
      size_t calls = 0;
      ZlibStreamWriter writer(length, 64, [&](std::span<const uint8_t> bytes) {
        streamed.insert(streamed.end(), bytes.begin(), bytes.end());
        ++calls;
      });
      for (size_t at = 0; at < length; at += piece) writer.write(input.subspan(at, std::min(piece, length - at)));
      writer.finish();
      ASSERT_EQ(streamed, whole) << length << " in pieces of " << piece;
      if (length > (size_t(1) << 21)) {
        EXPECT_GT(calls, 2u);  // handed on as it was made
      }
    }
  }
  EXPECT_THROW(
      {
        ZlibStreamWriter short_of(10, 64, [](std::span<const uint8_t>) {});
        short_of.write(Bytes(3, 1));
        short_of.finish();
      },
      miraloten::InternalFailure);
}

TEST(Deflate, RangeCoderGivesTheWholeInputsStream) {
  // Appended in pieces (ranges go to workers as they complete), then
  // finished with the whole input, part of which was never appended: the
  // bytes of deflate_zlib_parallel, on one thread or several.
  std::mt19937 rng(9);
  Bytes mixed(131072 * 5 + 777);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = i % 2500 < 1200 ? uint8_t(rng() & 0x07) : uint8_t(i / 5);
  for (size_t threads : {1u, 4u}) {
    for (size_t length : {size_t(0), size_t(1), size_t(131072), size_t(131073), size_t(131072 * 3), mixed.size()}) {
      const std::span<const uint8_t> input(mixed.data(), length);
      const Bytes whole = deflate_zlib_parallel(input, 64);
      for (size_t piece : {size_t(5000), size_t(131072), size_t(1) << 20}) {
        std::vector<int> single = {0};
        auto streamed = miraloten::parallel::parallel_map_chunks_with_threads(
            threads, single, [&](size_t, const int&) {
              ZlibRangeCoder coder(64);
              const size_t appended = length - length / 3;
              for (size_t at = 0; at < appended; at += piece)
                coder.append(input.subspan(at, std::min(piece, appended - at)));
              return coder.finish(input);
            });
        ASSERT_TRUE(streamed[0].has_value());
        EXPECT_EQ(*streamed[0], whole) << threads << " threads, " << length << " in pieces of " << piece;
      }
    }
  }
  // Input that is not the start of the whole gives nothing; an unfinished
  // coder ends its workers.
  ZlibRangeCoder other(64);
  other.append(std::span<const uint8_t>(mixed.data(), 300000));
  Bytes changed(mixed.begin(), mixed.end());
  changed[5] ^= 1;
  EXPECT_FALSE(other.finish(changed).has_value());
  ZlibRangeCoder dropped(64);
  dropped.append(std::span<const uint8_t>(mixed.data(), mixed.size()));
}
