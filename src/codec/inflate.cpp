// Strict zlib / DEFLATE decoder with a caller-given output limit.
//
// Codes are resolved through a 10-bit lookup table with a canonical
// per-length walk for longer codes; the bit reader keeps up to 64 bits
// buffered. Errors and their byte offsets are those of a reader that takes one
// bit at a time: the offset of an error is the index of the next byte such a
// reader would not yet have touched, ceil(bits consumed / 8).
#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/deflate_tables.h"

namespace miraloten::codec {

// refill copies eight input bytes straight into a word and needs the first of them in the lowest
// bits.
static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

// Turns code lengths into canonical codes in three steps: count the lengths and refuse too many
// codes, place the symbols in canonical order, then fill the lookup. Lengths {2, 1, 3, 3} give
// symbol 1 the code 0, symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111.
Result<HuffmanDecodeTable, std::string> build_huffman_decode_table(std::span<const uint8_t> lengths) {
  HuffmanDecodeTable t;
  // Counted wide: a long length list must not wrap the 16-bit counts. Once
  // the Kraft check passes, no length holds more than 2^15 codes.
  std::array<uint64_t, 16> counts{};
  for (uint8_t len : lengths) {
    if (len > 15) return err(std::string("Huffman code length exceeds 15 bits"));
    if (len) counts[len]++;
  }
  if (counts[1] > 2) return err(std::string("oversubscribed Huffman alphabet"));
  bool any = false;
  for (int k = 1; k <= 15; ++k) any = any || counts[k] != 0;
  if (!any) return err(std::string("Huffman alphabet has no symbols"));
  // `left` is the number of codes still free at the current length, starting at length 2, and
  // doubles with each further bit. Lengths {2, 1, 3, 3} leave 4 - 2 - 1 = 1 at length 2 and 2 * 1
  // - 2 = 0 at length 3, a complete code. A negative value means more codes than bit patterns.
  int64_t left = 4 - 2 * int64_t(counts[1]) - int64_t(counts[2]);
  if (left < 0) return err(std::string("oversubscribed Huffman alphabet"));
  for (int k = 3; k <= 15; ++k) {
    left = 2 * left - int64_t(counts[k]);
    if (left < 0) return err(std::string("oversubscribed Huffman alphabet"));
  }
  for (int k = 1; k <= 15; ++k) t.counts[k] = uint16_t(counts[k]);
  for (int k = 15; k >= 1; --k)
    if (t.counts[k]) {
      t.max_length = uint8_t(k);
      break;
    }
  // Symbols sorted by length, then symbol: canonical order.
  std::array<uint16_t, 17> offs{};
  // offs[k] is where the symbols of length k begin; the 17th entry receives the total number of
  // coded symbols.
  for (int k = 1; k <= 15; ++k) offs[k + 1] = uint16_t(offs[k] + t.counts[k]);
  t.symbols.resize(offs[16]);
  std::array<uint32_t, 16> next{};
  uint32_t code = 0;
  for (int k = 1; k <= 15; ++k) {
    // The first code of each length follows the last code of the length before it, with a zero bit
    // appended.
    next[k] = code;
    code = (code + t.counts[k]) << 1;
  }
  for (size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    if (!len) continue;
    t.symbols[offs[len]++] = uint16_t(s);
    uint32_t c = next[len]++;
    if (len <= unsigned(HuffmanDecodeTable::kFastBits)) {
      uint32_t rev = 0;
      // Codes are assigned with their first bit highest, but the reader meets that bit lowest, so
      // the index is mirrored: 110 becomes 011.
      for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
      // Nine bits hold the symbol, so symbols must stay below 512; the alphabets built here have
      // at most 288. The length is at least 1, which keeps a filled entry distinct from the 0 of
      // the slow path.
      uint16_t entry = uint16_t(s | (len << 9));
      // Repeats the entry for every value of the bits above the code: mirrored code 3 of length 3
      // fills slots 3, 11, 19 and so on, 128 in all.
      for (uint32_t f = rev; f < (1u << HuffmanDecodeTable::kFastBits); f += 1u << len) t.fast[f] = entry;
    }
  }
  return t;
}

const FixedHuffmanTables& fixed_huffman_tables() {
  static const FixedHuffmanTables tables = [] {
    // All 288 and 32 symbols get a length so that both codes are complete, though block_data
    // refuses literal symbols 286 and 287 and distance symbols 30 and 31.
    std::array<uint8_t, 288> lit{};
    for (int i = 0; i < 144; ++i) lit[i] = 8;
    for (int i = 144; i < 256; ++i) lit[i] = 9;
    for (int i = 256; i < 280; ++i) lit[i] = 7;
    for (int i = 280; i < 288; ++i) lit[i] = 8;
    std::array<uint8_t, 32> dist{};
    dist.fill(5);
    auto l = build_huffman_decode_table(lit);
    if (!l.ok()) internal_failure("valid fixed literal tree");
    auto d = build_huffman_decode_table(dist);
    if (!d.ok()) internal_failure("valid fixed distance tree");
    return FixedHuffmanTables{std::move(l).value(), std::move(d).value()};
  }();
  return tables;
}

namespace {

// Slack kept past the logical capacity so that match copies may write whole
// 8-byte words.
constexpr size_t kSlack = 16;

// Decodes one raw DEFLATE stream, without zlib header or checksum. Use an object once: run, then
// on success take_output and position, on failure error. Offsets count from the `data` pointer
// given to the constructor. A step that returns false has already set error_, so callers only pass
// the false on.
class Inflater {
 public:
  Inflater(const uint8_t* data, size_t n, uint64_t limit, bool allow_trailing = false)
      : d_(data), n_(n), limit_(limit), allow_trailing_(allow_trailing) {}

  bool run();
  std::vector<uint8_t> take_output() {
    out_.resize(size_);
    return std::move(out_);
  }
  const InflateError& error() const { return error_; }
  // Bytes loaded, less the bits still buffered, rounded up to a whole byte. With 7 bytes loaded
  // and 53 bits left, 3 bits are consumed and the position is 1.
  size_t position() const { return (pos_ * 8 - cnt_ + 7) / 8; }

 private:
  bool fail(const char* msg, uint64_t off) {
    error_ = InflateError{msg, off};
    return false;
  }
  bool fail_here(const char* msg) { return fail(msg, position()); }
  bool fail_end() { return fail("unexpected end of compressed data", n_); }

  // Leaves at least 56 bits buffered unless the input runs out. Callers come here with fewer than
  // 15 bits, so the shift by cnt_ stays in range.
  void refill() {
    if (pos_ + 8 <= n_) {
      uint64_t w;
      std::memcpy(&w, d_ + pos_, 8);
      buf_ |= w << cnt_;
      // Advances only by the whole bytes that fit. With cnt_ at 13, (63 - 13) >> 3 = 6 bytes are
      // taken and 13 | 56 = 61 = 13 + 48 bits count as valid. Bits of the word above that remain
      // in buf_; the next refill ORs the same input bits over them, so they do no harm.
      pos_ += (63 - cnt_) >> 3;
      cnt_ |= 56;
    } else {
      while (cnt_ <= 56 && pos_ < n_) {
        buf_ |= uint64_t(d_[pos_++]) << cnt_;
        cnt_ += 8;
      }
    }
  }
  void consume(unsigned k) {
    buf_ >>= k;
    cnt_ -= k;
  }
  // Reads k bits, the first one lowest. On failure nothing is consumed and `v` is untouched.
  bool bits(unsigned k, uint32_t& v) {
    if (cnt_ < k) {
      refill();
      if (cnt_ < k) return fail_end();
    }
    v = uint32_t(buf_ & ((uint64_t(1) << k) - 1));
    consume(k);
    return true;
  }
  // Decodes one symbol into sym; false on error.
  bool decode(const HuffmanDecodeTable& t, uint32_t& sym) {
    // 15 bits is the longest code, so after this a shortage means the input is at its end.
    if (cnt_ < 15) refill();
    uint16_t e = t.fast[buf_ & ((1u << HuffmanDecodeTable::kFastBits) - 1)];
    unsigned len = e >> 9;
    // Near the end of the input an entry may match through bits beyond cnt_; the length test
    // rejects it and the slow path reports the end.
    if (len != 0 && len <= cnt_) {
      consume(len);
      sym = e & 0x1FF;
      return true;
    }
    return decode_slow(t, sym);
  }
  // Walks the code one bit at a time. `first` is the first code of the current length and `index`
  // the place of its symbol; `code` never falls below `first`, so the unsigned difference is
  // valid. With codes 0, 10, 110 and 111, the bits 1, 1, 0 reach length 3 with code 6, first 6 and
  // index 2, giving symbols[2].
  bool decode_slow(const HuffmanDecodeTable& t, uint32_t& sym) {
    uint32_t code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= t.max_length; ++len) {
      if (len > cnt_) return fail_end();
      code |= uint32_t(buf_ >> (len - 1)) & 1u;
      uint32_t count = t.counts[len];
      if (code - first < count) {
        consume(len);
        sym = t.symbols[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    // The bits examined are consumed first so that the error offset includes them.
    consume(t.max_length);
    return fail_here("compressed data uses an undefined Huffman code");
  }
  // Makes room for `more` bytes past size_, within the limit (checked by the caller).
  void reserve(size_t more) {
    size_t need = size_ + more;
    if (need + kSlack <= out_.size()) return;
    size_t cap = out_.size() < 65536 ? 65536 : out_.size() * 2;
    if (cap < need + kSlack) cap = need + kSlack;
    // The caller has checked that `need` is within the limit, so this cap still leaves room for it
    // and the slack.
    if (cap - kSlack > limit_) cap = size_t(limit_) + kSlack;
    out_.resize(cap);
  }

  bool stored_block();
  bool dynamic_tables(HuffmanDecodeTable& lit, HuffmanDecodeTable& dist);
  bool block_data(const HuffmanDecodeTable& lit, const HuffmanDecodeTable& dist);

  const uint8_t* d_;
  size_t n_;
  uint64_t limit_;
  bool allow_trailing_;
  // Next input byte to load, which runs ahead of the bits decoded.
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  // Valid bits in buf_; higher bits may be set but must not be relied on.
  unsigned cnt_ = 0;
  // Its size is the room available; only the first size_ bytes are decoded output.
  std::vector<uint8_t> out_;
  size_t size_ = 0;
  InflateError error_;
};

bool Inflater::run() {
  // A first guess of four times the input, at most 64 MiB, spares most regrowth without trusting
  // the input's size for a huge allocation.
  size_t initial = n_ < (size_t(1) << 24) ? n_ * 4 : size_t(1) << 26;
  if (initial > limit_) initial = size_t(limit_);
  out_.resize(initial + kSlack);
  HuffmanDecodeTable lit, dist;
  for (;;) {
    uint32_t header;
    if (!bits(3, header)) return false;
    // Bit 0 marks the final block and the two bits above it give the type: header 5 is a final
    // block of type 2, with its own tables.
    switch (header >> 1) {
      case 0:
        if (!stored_block()) return false;
        break;
      case 1: {
        const auto& fixed = fixed_huffman_tables();
        if (!block_data(fixed.literal, fixed.distance)) return false;
        break;
      }
      case 2:
        if (!dynamic_tables(lit, dist)) return false;
        if (!block_data(lit, dist)) return false;
        break;
      default:
        return fail_here("reserved DEFLATE block type");
    }
    if (header & 1) break;
  }
  // position rounds up, so unused bits in the last byte are not counted as trailing data.
  if (!allow_trailing_ && position() != n_) return fail_here("trailing bytes after final DEFLATE block");
  return true;
}

bool Inflater::stored_block() {
  // Drops the rest of the current byte and hands back whole bytes already buffered. buf_ must be
  // cleared as well, since refill ORs into it and leftover bits would corrupt what follows the
  // block.
  size_t p = position();
  pos_ = p;
  buf_ = 0;
  cnt_ = 0;
  size_t remaining = n_ - p;
  if (remaining < 2) return fail("unexpected end of stored block header", p);
  if (remaining < 4) return fail("unexpected end of stored block header", p + 2);
  uint32_t len = uint32_t(d_[p]) | uint32_t(d_[p + 1]) << 8;
  uint32_t nlen = uint32_t(d_[p + 2]) | uint32_t(d_[p + 3]) << 8;
  p += 4;
  if ((len ^ nlen) != 0xFFFF) return fail("stored block length complement is invalid", p);
  // The limit is tested before the input length, which decides the error when both are exceeded.
  if (size_ + uint64_t(len) > limit_) return fail("decoded output exceeds configured limit", p);
  if (n_ - p < len) return fail("stored block exceeds compressed input", p);
  reserve(len);
  std::memcpy(out_.data() + size_, d_ + p, len);
  size_ += len;
  pos_ = p + len;
  return true;
}

bool Inflater::dynamic_tables(HuffmanDecodeTable& lit, HuffmanDecodeTable& dist) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return false;
  // Caps the literal alphabet at 286 symbols. With up to 32 distance symbols the total is at most
  // 318, within the 320 entries of `lengths`.
  if (hlit > 29) return fail_here("dynamic Huffman alphabet size is invalid");
  std::array<uint8_t, 19> cl{};
  // Lengths arrive in a fixed permuted order, and those not sent stay 0.
  for (uint32_t i = 0; i < hclen + 4; ++i) {
    uint32_t v = 0;
    if (!bits(3, v)) return false;
    cl[kCodeLengthOrder[i]] = uint8_t(v);
  }
  auto clt = build_huffman_decode_table(cl);
  if (!clt.ok()) return fail_here("invalid code-length Huffman alphabet");
  const HuffmanDecodeTable& ct = clt.value();
  size_t nlit = hlit + 257, total = nlit + hdist + 1;
  std::array<uint8_t, 320> lengths{};
  size_t i = 0;
  // Literal and distance lengths form a single sequence, so a repeat may run from one alphabet
  // into the other; it is split only afterwards. Each repeat is checked against `total` before it
  // is written.
  while (i < total) {
    uint32_t sym = 0;
    if (!decode(ct, sym)) return false;
    if (sym < 16) {
      lengths[i++] = uint8_t(sym);
      continue;
    }
    uint32_t extra = 0;
    uint8_t value = 0;
    size_t rep;
    if (sym == 16) {
      if (i == 0) return fail_here("repeat code has no previous length");
      if (!bits(2, extra)) return false;
      rep = 3 + extra;
      if (i + rep > total) return fail_here("repeat code exceeds Huffman alphabet");
      // Only symbol 16 copies the previous length; the two other repeats leave `value` at 0.
      value = lengths[i - 1];
    } else if (sym == 17) {
      if (!bits(3, extra)) return false;
      rep = 3 + extra;
      if (i + rep > total) return fail_here("zero repeat exceeds Huffman alphabet");
    } else {
      if (!bits(7, extra)) return false;
      rep = 11 + extra;
      if (i + rep > total) return fail_here("long zero repeat exceeds Huffman alphabet");
    }
    std::memset(lengths.data() + i, value, rep);
    i += rep;
  }
  // Without a code for symbol 256 the block could never end. The index is always in the literal
  // part, which has at least 257 entries.
  if (lengths[256] == 0) return fail_here("literal alphabet omits end-of-block symbol");
  auto l = build_huffman_decode_table(std::span<const uint8_t>(lengths.data(), nlit));
  if (!l.ok()) return fail_here("invalid literal/length Huffman alphabet");
  std::span<const uint8_t> dist_lengths(lengths.data() + nlit, hdist + 1);
  lit = std::move(l).value();
  // Every distance length zero is valid for a block of literals only (RFC
  // 1951; zlib writes such blocks): an empty table, refused when used.
  if (std::all_of(dist_lengths.begin(), dist_lengths.end(), [](uint8_t v) { return v == 0; })) {
    dist = HuffmanDecodeTable{};
    return true;
  }
  auto d = build_huffman_decode_table(dist_lengths);
  if (!d.ok()) return fail_here("invalid distance Huffman alphabet");
  dist = std::move(d).value();
  return true;
}

bool Inflater::block_data(const HuffmanDecodeTable& lit, const HuffmanDecodeTable& dist) {
  for (;;) {
    uint32_t sym = 0;
    if (!decode(lit, sym)) return false;
    if (sym < 256) {
      if (size_ >= limit_) return fail_here("decoded output exceeds configured limit");
      // Keeps the common literal path to a single comparison; reserve is called only when the
      // slack is reached.
      if (size_ + kSlack >= out_.size()) reserve(1);
      out_[size_++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) return true;
    if (sym > 285) return fail_here("reserved literal/length symbol");
    uint32_t extra = 0;
    unsigned li = sym - 257;
    if (kLengthExtra[li] && !bits(kLengthExtra[li], extra)) return false;
    size_t length = kLengthBase[li] + extra;
    uint32_t dsym;
    if (dist.max_length == 0) return fail_here("invalid distance Huffman alphabet");
    if (!decode(dist, dsym)) return false;
    if (dsym > 29) return fail_here("reserved distance symbol");
    extra = 0;
    if (kDistExtra[dsym] && !bits(kDistExtra[dsym], extra)) return false;
    size_t distance = kDistBase[dsym] + extra;
    // Keeps `src` from pointing before the start of the output.
    if (distance > size_) return fail_here("back-reference exceeds decoded history");
    if (size_ + length > limit_) return fail_here("decoded output exceeds configured limit");
    reserve(length);
    // Taken after reserve, which may move the buffer.
    uint8_t* dst = out_.data() + size_;
    const uint8_t* src = dst - distance;
    // Whole words may write up to 7 bytes past the match: length 10 writes 16. These land in the
    // slack and are overwritten by later output or cut off by take_output.
    if (distance >= 8) {
      // Each 8-byte word read lies wholly before the word written.
      for (size_t k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
    } else if (distance == 1) {
      std::memset(dst, src[0], length);
    } else {
      // Distances 2 to 7 overlap within a word, so each byte must be written before it is read
      // again: distance 3 after "abc" with length 5 appends "abcab".
      for (size_t k = 0; k < length; ++k) dst[k] = src[k];
    }
    size_ += length;
  }
}

}  // namespace

Result<std::vector<uint8_t>, InflateError> inflate_zlib(std::span<const uint8_t> data, uint64_t limit) {
  size_t len = data.size();
  if (len <= 5) return err(InflateError{"zlib stream is too short", 0});
  uint8_t cmf = data[0], flg = data[1];
  if ((cmf & 0x0F) != 8) return err(InflateError{"zlib stream does not use DEFLATE", 0});
  if (cmf >= 128) return err(InflateError{"zlib window size exceeds 32 KiB", 0});
  if ((uint32_t(cmf) * 256 + flg) % 31 != 0) return err(InflateError{"zlib header check bits are invalid", 1});
  if (flg & 0x20) return err(InflateError{"preset dictionaries are not supported", 1});
  // Leaves out the two header bytes and the four checksum bytes, so the final block must end
  // exactly where the checksum starts.
  Inflater inf(data.data() + 2, len - 6, limit);
  if (!inf.run()) return err(inf.error());
  std::vector<uint8_t> out = inf.take_output();
  uint32_t expected = uint32_t(data[len - 4]) << 24 | uint32_t(data[len - 3]) << 16 | uint32_t(data[len - 2]) << 8 |
                      uint32_t(data[len - 1]);
  if (adler32(out) != expected) return err(InflateError{"Adler-32 checksum mismatch", len - 4});
  return out;
}

Result<std::vector<uint8_t>, InflateError> inflate_zlib_prefix(std::span<const uint8_t> data, uint64_t limit) {
  // The header checks and every failure are the strict decoder's own.
  if (data.size() <= 5 || (data[0] & 0x0F) != 8 || data[0] >= 128 || (uint32_t(data[0]) * 256 + data[1]) % 31 != 0 ||
      (data[1] & 0x20))
    return inflate_zlib(data, limit);
  // The checksum and whatever follows it are part of this input, so trailing bytes are allowed and
  // position tells where the checksum begins.
  Inflater inf(data.data() + 2, data.size() - 2, limit, true);
  if (!inf.run()) return inflate_zlib(data, limit);
  const size_t end = 2 + inf.position();
  if (data.size() - end < 4) return inflate_zlib(data, limit);
  std::vector<uint8_t> out = inf.take_output();
  uint32_t expected = uint32_t(data[end]) << 24 | uint32_t(data[end + 1]) << 16 | uint32_t(data[end + 2]) << 8 |
                      uint32_t(data[end + 3]);
  if (adler32(out) != expected) return inflate_zlib(data, limit);
  return out;
}

Result<std::vector<uint8_t>, InflateError> inflate_zlib_stream(std::span<const uint8_t> data, uint64_t limit) {
  auto strict = inflate_zlib(data, limit);
  // The strict reader takes the last four bytes for the checksum: with
  // bytes after it, or without it, it fails, and a stream whose header
  // holds is read again up to its final block.
  if (strict.ok() || data.size() <= 5 || (data[0] & 0x0F) != 8 || data[0] >= 128 ||
      (uint32_t(data[0]) * 256 + data[1]) % 31 != 0 || (data[1] & 0x20))
    return strict;
  Inflater inf(data.data() + 2, data.size() - 2, limit, true);
  if (!inf.run()) return strict;
  const size_t end = 2 + inf.position();
  std::vector<uint8_t> out = inf.take_output();
  const auto rest = data.subspan(end);
  const bool blank = std::all_of(rest.begin(), rest.end(), [](uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
  });
  // An empty rest counts as blank too, and so do zero bytes; in these cases the output is returned
  // without a checksum comparison.
  if (blank) return out;
  // One to three bytes that are not all blank cannot hold a checksum, so the strict error stands.
  if (rest.size() < 4) return strict;
  const uint32_t expected = uint32_t(rest[0]) << 24 | uint32_t(rest[1]) << 16 | uint32_t(rest[2]) << 8 | uint32_t(rest[3]);
  if (adler32(out) != expected) return err(InflateError{"Adler-32 checksum mismatch", end});
  return out;
}

}  // namespace miraloten::codec
