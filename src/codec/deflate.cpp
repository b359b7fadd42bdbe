// Deterministic parallel zlib compressor: each 128 KiB range is matched on its
// own (lazy LZ77 over hash chains) and coded as fixed- or dynamic-Huffman
// blocks, whichever is shorter; the ranges' bits are then joined.
#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/deflate_tables.h"
#include "parallel/parallel.h"

namespace miraloten::codec {

namespace {

constexpr size_t kMatchRange = 131072;
constexpr size_t kChecksumRange = 1048576;
constexpr uint32_t kHashSize = 32768;
constexpr uint32_t kMaxChain = 64;  // candidates examined per position at most
constexpr size_t kMaxMatch = 258;
constexpr size_t kWindow = 32768;
// Tokens per Huffman block: each block gets codes fitted to its own symbols.
constexpr size_t kBlockTokens = 16383;

// A hash chain's head: the latest position with that hash, valid only while
// its tag equals the current generation, so a new range starts empty in
// O(1). Position and tag side by side: an insert touches one entry.
struct ChainHead {
  int32_t position = -1;
  uint32_t tag = 0;
};

// The matcher's per-thread working tables.
struct Lz77Tables {
  std::vector<ChainHead> heads = std::vector<ChainHead>(kHashSize);
  // Every entry a range reads it has written first: grown without being
  // filled, so a short-lived worker touches only the pages it uses.
  std::unique_ptr<int32_t[]> prev;
  size_t prev_size = 0;
  uint32_t generation = 0;
};

// A coded block's token: a literal (dist 0) or a match.
struct BlockToken {
  uint16_t value;  // literal byte or match length
  uint16_t dist;
};

// A thread's working memory: the matcher's tables, a block's tokens, the
// coded bytes of a range. About 330 KiB once filled, so worker threads that
// live for one call do not each allocate and clear their own: a thread's
// goes to a process-wide pool as it ends, for the next thread to take warm.
struct ThreadScratch {
  Lz77Tables tables;
  std::vector<BlockToken> tokens = std::vector<BlockToken>(kBlockTokens);
  std::vector<uint8_t> coded;
};

// Scratch kept between threads, at most this many.
constexpr size_t kPooledScratch = 16;

struct ScratchPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<ThreadScratch>> idle;
};

ScratchPool& scratch_pool() {
  // Never destroyed: threads give their scratch back as they end, whatever
  // the order of the process's own exit.
  static ScratchPool* pool = new ScratchPool;
  return *pool;
}

struct ScratchLease {
  std::unique_ptr<ThreadScratch> held;
  ~ScratchLease() {
    if (!held) return;
    ScratchPool& pool = scratch_pool();
    std::lock_guard lock(pool.mutex);
    if (pool.idle.size() < kPooledScratch) pool.idle.push_back(std::move(held));
  }
};

ThreadScratch& thread_scratch() {
  thread_local ScratchLease lease;
  if (!lease.held) {
    ScratchPool& pool = scratch_pool();
    {
      std::lock_guard lock(pool.mutex);
      if (!pool.idle.empty()) {
        lease.held = std::move(pool.idle.back());
        pool.idle.pop_back();
      }
    }
    if (!lease.held) lease.held = std::make_unique<ThreadScratch>();
  }
  return *lease.held;
}

Lz77Tables& thread_tables() { return thread_scratch().tables; }

inline uint32_t hash_of(uint32_t v) { return (v * 506832829u) >> 17; }

inline uint32_t hash3(const uint8_t* p) {
  return hash_of(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]));
}

// hash3 of p from one load, where a fourth byte may be read.
inline uint32_t hash3_wide(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return hash_of(v >> 8);
}

// Number of leading bytes that agree at a and b, at most max_len.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t max_len) {
  size_t k = 0;
  while (k + 8 <= max_len) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    uint64_t diff = x ^ y;
    if (diff) return k + (std::countr_zero(diff) >> 3);
    k += 8;
  }
  while (k < max_len && a[k] == b[k]) ++k;
  return k;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The low `len` bits of code (1 <= len <= 16) in reverse order.
uint32_t reverse_bits(uint32_t code, unsigned len) {
  static constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned i = 0; i < 8; ++i) t[b] |= uint8_t(((b >> i) & 1u) << (7 - i));
    return t;
  }();
  const uint32_t r = uint32_t(kReversed[code & 0xFF]) << 8 | kReversed[(code >> 8) & 0xFF];
  return r >> (16 - len);
}

// Symbol lookups for lengths and distances.
struct SymbolTables {
  uint8_t length_index[kMaxMatch + 1];  // length code - 257
  uint8_t dist_small[512];  // distance code of d - 1 for d <= 512
  uint8_t dist_large[256];  // distance code of (d - 1) >> 8 for d > 512
};

const SymbolTables& symbol_tables() {
  static const SymbolTables tables = [] {
    SymbolTables t{};
    for (uint32_t len = 3; len <= kMaxMatch; ++len) {
      unsigned li = 0;
      if (len == 258) {
        li = 28;
      } else {
        while (li + 1 < 28 && kLengthBase[li + 1] <= len) ++li;
      }
      t.length_index[len] = uint8_t(li);
    }
    for (uint32_t s = 0; s < 30; ++s) {
      uint32_t hi = s + 1 < 30 ? kDistBase[s + 1] : 32769;
      for (uint32_t d = kDistBase[s]; d < hi; ++d) {
        if (d <= 512) t.dist_small[d - 1] = uint8_t(s);
        else t.dist_large[(d - 1) >> 8] = uint8_t(s);
      }
    }
    return t;
  }();
  return tables;
}

inline uint32_t dist_code(const SymbolTables& t, uint32_t d) {
  return d <= 512 ? t.dist_small[d - 1] : t.dist_large[(d - 1) >> 8];
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out, size_t at) : out_(out), at_(at) {}
  // Appends n bits (n <= 32), least significant first.
  void put(uint64_t bits, unsigned n) {
    acc_ |= bits << cnt_;
    cnt_ += n;
    if (cnt_ >= 32) {
      ensure(8);
      uint64_t w = acc_;
      std::memcpy(out_.data() + at_, &w, 8);
      unsigned whole = cnt_ >> 3;
      at_ += whole;
      acc_ = whole == 8 ? 0 : acc_ >> (whole * 8);
      cnt_ &= 7;
    }
  }
  uint64_t bit_count() const { return uint64_t(at_) * 8 + cnt_; }
  // Pads the last partial byte with zeros; returns the end of the written bytes.
  size_t finish() {
    ensure(8);
    while (cnt_ > 0) {
      out_[at_++] = uint8_t(acc_);
      acc_ >>= 8;
      cnt_ = cnt_ >= 8 ? cnt_ - 8 : 0;
    }
    return at_;
  }

 private:
  void ensure(size_t more) {
    if (at_ + more > out_.size()) out_.resize((out_.size() + more) * 2);
  }
  std::vector<uint8_t>& out_;
  size_t at_;
  uint64_t acc_ = 0;
  unsigned cnt_ = 0;
};

// How hard the matcher looks: candidates examined per position (8 per unit
// of effort, at most 64; effort 0 looks at the nearest only), the match
// length from which the search is cut to a quarter (good), the length that
// skips the search at the next position (lazy) and the one that ends a
// search (nice).
struct MatchParams {
  uint32_t chain, good, lazy, nice;
};

MatchParams match_params(uint32_t effort) {
  const uint32_t chain = effort == 0 ? 1 : effort >= kMaxChain / 8 ? kMaxChain : effort * 8;
  return {chain, 8, 16, 128};
}

}  // namespace

std::vector<std::pair<size_t, size_t>> split_ranges(size_t length, size_t size) {
  if (size == 0) size = 1;
  std::vector<std::pair<size_t, size_t>> ranges;
  if (length == 0) {
    ranges.emplace_back(0, 0);
    return ranges;
  }
  ranges.reserve(length / size + 1);
  for (size_t s = 0; s < length; s += size) ranges.emplace_back(s, length - s > size ? s + size : length);
  return ranges;
}

namespace {

// Lazy matching of data[start, end), each token handed to `emit` as it is
// decided: emit(literal) or emit(length, distance). A match found at one
// position is kept only when the next position has no longer one. Matches
// may reach into the window of input before start (at most 32 KiB), which
// is indexed first, so a range compresses as well as the stream's middle
// while depending on the input alone.
template <class Emit>
void match_range(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort, Emit&& emit) {
  if (end == start) return;
  const size_t lead = std::min(start, kWindow);
  const size_t n = end - start + lead;  // positions are counted from start - lead
  Lz77Tables& t = thread_tables();
  uint32_t g;
  if (t.generation == 0xFFFFFFFFu) {
    std::fill(t.heads.begin(), t.heads.end(), ChainHead{});
    g = 1;
  } else {
    g = t.generation + 1;
  }
  t.generation = g;
  if (t.prev_size < n) {
    t.prev.reset(new int32_t[n]);
    t.prev_size = n;
  }
  const uint8_t* base = data.data() + start - lead;
  ChainHead* heads = t.heads.data();
  int32_t* prev = t.prev.get();
  const MatchParams mp = match_params(effort);

  // Positions before `wide_end` have a fourth byte to read.
  const size_t wide_end = n >= 4 ? n - 3 : 0;
  auto insert_hashed = [&](size_t p, uint32_t h) -> int32_t {
    ChainHead& head = heads[h];
    const int32_t cand = head.tag == g ? head.position : -1;
    prev[p] = cand;
    head = ChainHead{int32_t(p), g};
    return cand;
  };
  auto insert = [&](size_t p) -> int32_t {
    return insert_hashed(p, p < wide_end ? hash3_wide(base + p) : hash3(base + p));
  };
  // Inserts [p, end): the positions with a fourth byte in one loop, the
  // last few in another.
  auto insert_run = [&](size_t p, size_t end) {
    for (const size_t wide = std::min(end, wide_end); p < wide; ++p) insert_hashed(p, hash3_wide(base + p));
    for (; p < end; ++p) insert_hashed(p, hash3(base + p));
  };

  // The longest match at j longer than `floor`, nearest first among equals;
  // 0 when there is none. Candidates are taken in chain order, at most
  // `chain` of them, the search ending at the first of `nice` bytes.
  auto longest = [&](size_t j, int32_t cand, size_t floor, size_t& best_dist) -> size_t {
    const size_t max_len = std::min(n - j, kMaxMatch);
    if (floor >= max_len) return 0;
    const size_t nice = std::min<size_t>(mp.nice, max_len);
    uint32_t chain = floor >= mp.good ? std::max<uint32_t>(1, mp.chain >> 2) : mp.chain;
    const uint8_t* cur = base + j;
    size_t best = floor;
    // A candidate is within the window when at or past `nearest` (no
    // candidate, -1, never is).
    const int32_t nearest = j > kWindow ? int32_t(j - kWindow) : 0;
    // Until a match of three bytes is found (floor 2): a candidate must
    // agree on the first three.
    while (best < 3) {
      if (cand < nearest) return 0;
      const uint8_t* c = base + cand;
      if (c[best] == cur[best] && c[0] == cur[0] && c[1] == cur[1] && c[2] == cur[2]) {
        const size_t len = match_length(c, cur, max_len);
        if (len > best) {
          best = len;
          best_dist = j - size_t(cand);
          if (len >= nice) return best;
        }
      }
      if (--chain == 0) return best > floor ? best : 0;
      cand = prev[cand];
    }
    // Only a candidate agreeing on every byte up to `best` can be longer:
    // the four ending at `best` and the first four are compared at once (a
    // quick refusal of most candidates), those of `cur` held in registers.
    const uint32_t head = load32(cur);
    uint32_t tail = load32(cur + best - 3);
    while (cand >= nearest) {
      const uint8_t* c = base + cand;
      if (load32(c + best - 3) == tail && load32(c) == head) {
        const size_t len = match_length(c, cur, max_len);
        if (len > best) {
          best = len;
          best_dist = j - size_t(cand);
          if (len >= nice) break;
          tail = load32(cur + best - 3);
        }
      }
      if (--chain == 0) break;
      cand = prev[cand];
    }
    return best > floor ? best : 0;
  };

  // The positions after j of a match at s = j - 1 reaching stop at distance
  // d. Where the match overlaps itself (a run of one byte, or of a short
  // pattern) every byte equals the one d before it, so each position there
  // hashes like the one d before it: its chain link is that position's
  // moved by d, and the last d positions are the chains' heads. That gives
  // the tables an insert of each position gives, without hashing.
  auto insert_matched = [&](size_t from, size_t s, size_t stop, size_t d) {
    const size_t end = std::min(stop, n >= 2 ? n - 2 : 0);  // positions with three bytes
    size_t p = from;
    const size_t copy_from = std::max(from, s + d), copy_end = stop >= 2 ? stop - 2 : 0;
    if (copy_from < copy_end) {
      insert_run(p, copy_from);
      p = std::max(p, copy_from);
      // prev[p] = prev[p - m d] + m d for any m that stays within the run:
      // past its first step the links are taken a step of at least 8 back,
      // 8 at a time (one vector add, where a step of d would chain them).
      const size_t step = d >= 8 ? d : d * ((8 + d - 1) / d);
      for (const size_t first_end = std::min(copy_end, copy_from + step - d); p < first_end; ++p)
        prev[p] = prev[p - d] + int32_t(d);
      for (; p + 8 <= copy_end; p += 8) {
        int32_t links[8];
        std::memcpy(links, prev + p - step, sizeof links);
        for (int32_t& link : links) link += int32_t(step);
        std::memcpy(prev + p, links, sizeof links);
      }
      for (; p < copy_end; ++p) prev[p] = prev[p - step] + int32_t(step);
      for (size_t q = std::max(copy_from, copy_end - std::min(d, copy_end)); q < copy_end; ++q)
        heads[q < wide_end ? hash3_wide(base + q) : hash3(base + q)] = ChainHead{int32_t(q), g};
    }
    insert_run(p, end);
  };

  insert_run(0, std::min(lead, n >= 2 ? n - 2 : 0));
  size_t j = lead;
  size_t prev_len = 0, prev_dist = 0;
  bool held = false;  // the byte at j - 1 is not yet emitted
  while (j < n) {
    size_t cur_len = 0, cur_dist = 0;
    if (j + 3 <= n) {
      const int32_t cand = insert(j);
      if (cand >= 0 && prev_len < mp.lazy) {
        cur_len = longest(j, cand, prev_len < 3 ? 2 : prev_len, cur_dist);
        // A three-byte match far back costs about as much as its literals.
        if (cur_len == 3 && cur_dist > 4096) cur_len = 0;
      }
    }
    if (prev_len >= 3 && cur_len <= prev_len) {
      emit(prev_len, prev_dist);  // the match at j - 1
      const size_t stop = j - 1 + prev_len;
      insert_matched(j + 1, j - 1, stop, prev_dist);
      j = stop;
      prev_len = 0;
      held = false;
    } else {
      if (held) emit(base[j - 1]);
      held = true;
      prev_len = cur_len;
      prev_dist = cur_dist;
      ++j;
    }
  }
  if (held) emit(base[n - 1]);
}

}  // namespace

std::vector<Lz77Token> lz77_match_chunk(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort) {
  std::vector<Lz77Token> tokens;
  tokens.reserve((end - start) / 2);
  struct Push {
    std::vector<Lz77Token>& tokens;
    void operator()(uint8_t literal) { tokens.push_back(Lz77Token{0, literal, 0, 0}); }
    void operator()(size_t length, size_t distance) {
      tokens.push_back(Lz77Token{1, 0, uint16_t(length), uint16_t(distance)});
    }
  };
  match_range(data, start, end, effort, Push{tokens});
  return tokens;
}

namespace {

constexpr int kLitCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kMaxBits = 15;

// The symbols of an alphabet that occur in a block, ascending: a small
// page's block uses few of the 286 literal/length symbols, and the passes
// that build and weigh its codes visit those alone.
struct UsedSymbols {
  uint16_t symbol[kLitCodes];
  int count = 0;
};

void gather_used(const uint32_t* freq, int n, UsedSymbols& used) {
  int m = 0;
  for (int s = 0; s < n; ++s) {
    // Written every time, kept when used: no branch to mispredict.
    used.symbol[m] = uint16_t(s);
    m += freq[s] != 0;
  }
  used.count = m;
}

// Code lengths of a minimum-redundancy prefix code for `freq`, whose used
// symbols are `used`, none longer than max_bits; unused symbols get 0. At
// least two symbols get a code (a lone one is paired with the first
// unused), so the code is complete.
void build_code_lengths(const uint32_t* freq, int n, int max_bits, uint8_t* lengths, const UsedSymbols& used) {
  // Items as frequency << 16 | symbol: ordered by frequency, then symbol.
  uint64_t items[kLitCodes];
  int m = used.count;
  uint32_t most = 0;
  for (int i = 0; i < m; ++i) {
    const uint32_t s = used.symbol[i];
    items[i] = uint64_t(freq[s]) << 16 | uint64_t(s);
    most = std::max(most, freq[s]);
  }
  for (int s = 0; m < 2 && s < n; ++s)
    if (!freq[s]) items[m++] = uint64_t(1) << 16 | uint64_t(s);
  std::fill(lengths, lengths + n, uint8_t(0));
  if (m > 32 && most < 65536) {
    // The items come in ascending symbol order (no lone symbol was paired
    // here), so a stable sort by frequency orders them fully: one or two
    // counting passes over its bytes cost less than comparisons.
    uint64_t spare[kLitCodes];
    uint64_t* from = items;
    uint64_t* to = spare;
    for (unsigned shift = 16; shift < 32 && (most >> (shift - 16)) != 0; shift += 8) {
      // Only the digits that occur get a bucket; the running sum stays in
      // a register.
      const uint32_t buckets = std::min<uint32_t>(256, (most >> (shift - 16)) + 1);
      uint32_t start[256];
      std::fill(start, start + buckets, 0u);
      for (int i = 0; i < m; ++i) ++start[(from[i] >> shift) & 0xFF];
      uint32_t sum = 0;
      for (uint32_t b = 0; b < buckets; ++b) {
        const uint32_t c = start[b];
        start[b] = sum;
        sum += c;
      }
      for (int i = 0; i < m; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != items) std::copy(from, from + m, items);
  } else {
    std::sort(items, items + m);
  }
  // In-place minimum-redundancy lengths over the ascending weights
  // (Moffat and Katajainen): a[i] ends as the depth of item i.
  uint32_t a[kLitCodes];
  a[0] = a[1] = 0;  // always overwritten (m >= 2); set for the compiler's sake
  for (int i = 0; i < m; ++i) a[i] = uint32_t(items[i] >> 16);
  int root = 0, leaf = 2;
  a[0] += a[1];
  for (int next = 1; next < m - 1; ++next) {
    if (leaf >= m || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= m || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[m - 2] = 0;
  for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  {
    int avail = 1, used = 0, depth = 0, next = m - 1;
    root = m - 2;
    while (avail > 0) {
      while (root >= 0 && int(a[root]) == depth) {
        ++used;
        --root;
      }
      while (avail > used) {
        a[next--] = uint32_t(depth);
        --avail;
      }
      avail = 2 * used;
      ++depth;
      used = 0;
    }
  }
  // Lengths past max_bits: clamp, then lengthen the shortest codes below
  // the limit until the code fits again (the Kraft sum back to one).
  int count[33] = {};
  for (int i = 0; i < m; ++i) ++count[std::min<uint32_t>(a[i], 32)];
  int over = 0;
  for (int l = max_bits + 1; l <= 32; ++l) {
    over += count[l];
    count[l] = 0;
  }
  count[max_bits] += over;
  uint64_t total = 0;
  for (int l = 1; l <= max_bits; ++l) total += uint64_t(count[l]) << (max_bits - l);
  while (total > (uint64_t(1) << max_bits)) {
    --count[max_bits];
    for (int l = max_bits - 1; l > 0; --l) {
      if (count[l]) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The rarest symbols take the longest codes.
  int at = 0;
  for (int l = max_bits; l > 0; --l)
    for (int k = count[l]; k > 0; --k) lengths[items[at++] & 0xFFFF] = uint8_t(l);
}

void build_code_lengths(const uint32_t* freq, int n, int max_bits, uint8_t* lengths) {
  UsedSymbols used;
  gather_used(freq, n, used);
  build_code_lengths(freq, n, max_bits, lengths, used);
}

// Canonical codes for code lengths, bit-reversed for the output stream.
void assign_codes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint16_t count[kMaxBits + 1] = {}, next[kMaxBits + 1] = {};
  {
    // Counted in four tables: runs of one length (mostly the unused
    // symbols' 0) do not wait on one counter.
    uint32_t counts[4][kMaxBits + 1] = {};
    int s = 0;
    for (; s + 4 <= n; s += 4) {
      ++counts[0][lengths[s]];
      ++counts[1][lengths[s + 1]];
      ++counts[2][lengths[s + 2]];
      ++counts[3][lengths[s + 3]];
    }
    for (; s < n; ++s) ++counts[0][lengths[s]];
    for (int l = 1; l <= kMaxBits; ++l) count[l] = uint16_t(counts[0][l] + counts[1][l] + counts[2][l] + counts[3][l]);
  }
  uint32_t code = 0;
  for (int l = 1; l <= kMaxBits; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = uint16_t(code);
  }
  for (int s = 0; s < n; ++s)
    codes[s] = lengths[s] ? uint16_t(reverse_bits(next[lengths[s]]++, lengths[s])) : 0;
}

// Canonical codes for the lengths of the symbols in `coded`, which holds
// every symbol with a code (none was paired): the codes assign_codes gives
// them; the other symbols' codes are left as they are (never written).
void assign_codes(const uint8_t* lengths, const UsedSymbols& coded, uint16_t* codes) {
  uint16_t count[kMaxBits + 1] = {}, next[kMaxBits + 1] = {};
  for (int i = 0; i < coded.count; ++i) ++count[lengths[coded.symbol[i]]];
  count[0] = 0;
  uint32_t code = 0;
  for (int l = 1; l <= kMaxBits; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = uint16_t(code);
  }
  for (int i = 0; i < coded.count; ++i) {
    const uint16_t s = coded.symbol[i];
    codes[s] = uint16_t(reverse_bits(next[lengths[s]]++, lengths[s]));
  }
}

// A literal/length and a distance code.
struct BlockCodes {
  uint8_t lit_len[kLitCodes];
  uint16_t lit_code[kLitCodes];
  uint8_t dist_len[kDistCodes];
  uint16_t dist_code[kDistCodes];
};

const BlockCodes& fixed_block_codes() {
  static const BlockCodes codes = [] {
    // The fixed code spans 288 literal/length symbols; 286 and 287 never
    // occur but hold their places in the canonical order.
    uint8_t len[288];
    uint16_t code[288];
    for (int s = 0; s < 288; ++s) len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    assign_codes(len, 288, code);
    BlockCodes c{};
    std::copy(len, len + kLitCodes, c.lit_len);
    std::copy(code, code + kLitCodes, c.lit_code);
    std::fill(c.dist_len, c.dist_len + kDistCodes, uint8_t(5));
    assign_codes(c.dist_len, kDistCodes, c.dist_code);
    return c;
  }();
  return codes;
}

// The dynamic header of a block: code lengths run-length coded (symbols 16,
// 17 and 18) and themselves Huffman coded.
struct DynamicHeader {
  int hlit = 257, hdist = 1, hclen = 4;
  uint8_t cl_len[19] = {};
  uint16_t cl_code[19] = {};
  // symbol | extra value << 5, at most one per code length (held inline:
  // a block's header allocates nothing)
  std::array<uint16_t, kLitCodes + kDistCodes> ops;
  int op_count = 0;
  uint64_t bits = 0;          // the header's length after the 3 block-type bits
};

void build_dynamic_header(const BlockCodes& c, DynamicHeader& h) {
  h.hlit = kLitCodes;
  while (h.hlit > 257 && c.lit_len[h.hlit - 1] == 0) --h.hlit;
  h.hdist = kDistCodes;
  while (h.hdist > 1 && c.dist_len[h.hdist - 1] == 0) --h.hdist;
  uint8_t all[kLitCodes + kDistCodes];
  std::memcpy(all, c.lit_len, size_t(h.hlit));
  std::memcpy(all + h.hlit, c.dist_len, size_t(h.hdist));
  const int total = h.hlit + h.hdist;
  h.op_count = 0;
  uint32_t freq[19] = {};
  auto op = [&](uint32_t sym, uint32_t extra) {
    h.ops[size_t(h.op_count++)] = uint16_t(sym | extra << 5);
    ++freq[sym];
  };
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int k = std::min(run, 138);
        op(18, uint32_t(k - 11));
        run -= k;
      }
      if (run >= 3) {
        op(17, uint32_t(run - 3));
        run = 0;
      }
      while (run-- > 0) op(0, 0);
    } else {
      op(v, 0);
      --run;
      while (run >= 3) {
        const int k = std::min(run, 6);
        op(16, uint32_t(k - 3));
        run -= k;
      }
      while (run-- > 0) op(v, 0);
    }
  }
  build_code_lengths(freq, 19, 7, h.cl_len);
  assign_codes(h.cl_len, 19, h.cl_code);
  h.hclen = 19;
  while (h.hclen > 4 && h.cl_len[kCodeLengthOrder[h.hclen - 1]] == 0) --h.hclen;
  h.bits = 5 + 5 + 4 + 3 * uint64_t(h.hclen);
  for (int s = 0; s < 19; ++s) h.bits += uint64_t(freq[s]) * h.cl_len[s];
  h.bits += uint64_t(freq[16]) * 2 + uint64_t(freq[17]) * 3 + uint64_t(freq[18]) * 7;
}

// Bits the block's symbols take under `c` (header excluded), summed over
// the symbols used.
uint64_t symbol_bits(const BlockCodes& c, const uint32_t* lit_freq, const UsedSymbols& lit_used,
                     const uint32_t* dist_freq, const UsedSymbols& dist_used) {
  uint64_t bits = 0;
  for (int i = 0; i < lit_used.count; ++i) {
    const int s = lit_used.symbol[i];
    const uint32_t extra = s > 256 ? kLengthExtra[s - 257] : 0;
    bits += uint64_t(lit_freq[s]) * (c.lit_len[s] + extra);
  }
  for (int i = 0; i < dist_used.count; ++i) {
    const int s = dist_used.symbol[i];
    bits += uint64_t(dist_freq[s]) * (c.dist_len[s] + kDistExtra[s]);
  }
  return bits;
}

// Writes one block of tokens: a dynamic-Huffman block when it is shorter
// than the fixed-Huffman one (the fixed block on a tie).
void write_block(BitWriter& w, const BlockToken* tokens, size_t count, bool final) {
  const SymbolTables& st = symbol_tables();
  uint32_t lit_freq[kLitCodes] = {}, dist_freq[kDistCodes] = {};
  for (size_t i = 0; i < count; ++i) {
    const BlockToken t = tokens[i];
    if (t.dist == 0) {
      ++lit_freq[t.value];
    } else {
      ++lit_freq[257 + st.length_index[t.value]];
      ++dist_freq[dist_code(st, t.dist)];
    }
  }
  lit_freq[256] = 1;
  UsedSymbols lit_used, dist_used;
  gather_used(lit_freq, kLitCodes, lit_used);
  gather_used(dist_freq, kDistCodes, dist_used);
  const BlockCodes& fixed = fixed_block_codes();
  const uint64_t fixed_bits = symbol_bits(fixed, lit_freq, lit_used, dist_freq, dist_used);
  BlockCodes dyn;
  DynamicHeader header;
  build_code_lengths(lit_freq, kLitCodes, kMaxBits, dyn.lit_len, lit_used);
  build_code_lengths(dist_freq, kDistCodes, kMaxBits, dyn.dist_len, dist_used);
  // With fewer than two symbols used, unused ones were paired: every
  // symbol is looked at then.
  if (lit_used.count >= 2)
    assign_codes(dyn.lit_len, lit_used, dyn.lit_code);
  else
    assign_codes(dyn.lit_len, kLitCodes, dyn.lit_code);
  if (dist_used.count >= 2)
    assign_codes(dyn.dist_len, dist_used, dyn.dist_code);
  else
    assign_codes(dyn.dist_len, kDistCodes, dyn.dist_code);
  build_dynamic_header(dyn, header);
  const bool dynamic = header.bits + symbol_bits(dyn, lit_freq, lit_used, dist_freq, dist_used) < fixed_bits;
  const BlockCodes& c = dynamic ? dyn : fixed;
  w.put((final ? 1u : 0u) | (dynamic ? 2u : 1u) << 1, 3);
  if (dynamic) {
    w.put(uint32_t(header.hlit - 257) | uint32_t(header.hdist - 1) << 5 | uint32_t(header.hclen - 4) << 10, 14);
    for (int i = 0; i < header.hclen; ++i) w.put(header.cl_len[kCodeLengthOrder[i]], 3);
    for (int i = 0; i < header.op_count; ++i) {
      const uint16_t op = header.ops[size_t(i)];
      const uint32_t sym = op & 31, extra = op >> 5;
      w.put(header.cl_code[sym], header.cl_len[sym]);
      if (sym == 16) w.put(extra, 2);
      else if (sym == 17) w.put(extra, 3);
      else if (sym == 18) w.put(extra, 7);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const BlockToken t = tokens[i];
    if (t.dist == 0) {
      w.put(c.lit_code[t.value], c.lit_len[t.value]);
      continue;
    }
    const uint32_t li = st.length_index[t.value];
    const uint32_t ls = 257 + li;
    w.put(c.lit_code[ls] | uint32_t(t.value - kLengthBase[li]) << c.lit_len[ls], c.lit_len[ls] + kLengthExtra[li]);
    const uint32_t ds = dist_code(st, t.dist);
    w.put(c.dist_code[ds] | uint32_t(t.dist - kDistBase[ds]) << c.dist_len[ds], c.dist_len[ds] + kDistExtra[ds]);
  }
  w.put(c.lit_code[256], c.lit_len[256]);
}

// One range matched and written as its blocks, starting at bit 0 of its
// own buffer; `bits` is their exact length in bits.
struct EncodedBlock {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
};

// Matches data[start, end) and codes it as blocks into `w`.
void code_range(BitWriter& w, std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort, bool final) {
  // Tokens gather a block at a time in a per-thread buffer.
  std::vector<BlockToken>& tokens = thread_scratch().tokens;
  size_t count = 0;
  struct Gather {
    BitWriter& w;
    BlockToken* tokens;
    size_t& count;
    void flush_if_full() {
      if (count == kBlockTokens) {
        write_block(w, tokens, count, false);
        count = 0;
      }
    }
    void operator()(uint8_t literal) {
      tokens[count++] = BlockToken{literal, 0};
      flush_if_full();
    }
    void operator()(size_t length, size_t distance) {
      tokens[count++] = BlockToken{uint16_t(length), uint16_t(distance)};
      flush_if_full();
    }
  };
  match_range(data, start, end, effort, Gather{w, tokens.data(), count});
  // The range's last block (possibly empty) carries the final flag.
  write_block(w, tokens.data(), count, final);
}

EncodedBlock encode_block(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort, bool final) {
  // The blocks are coded into a per-thread buffer that keeps its size; the
  // range gets a copy of its bytes.
  std::vector<uint8_t>& scratch = thread_scratch().coded;
  const size_t bound = 2 * (end - start) + 1024;
  if (scratch.size() < bound) scratch.resize(bound);
  BitWriter w(scratch, 0);
  code_range(w, data, start, end, effort, final);
  EncodedBlock block;
  block.bits = w.bit_count();
  const size_t used = w.finish();
  block.bytes.assign(scratch.begin(), scratch.begin() + used);
  return block;
}

// Appends `bits` bits of src (zero-padded bytes) to out, whose valid length
// is bit_len bits; unused high bits of out's last byte are zero.
void append_bits(std::vector<uint8_t>& out, uint64_t& bit_len, const std::vector<uint8_t>& src, uint64_t bits) {
  const unsigned shift = unsigned(bit_len & 7);
  size_t at = size_t(bit_len >> 3);
  const size_t n = size_t((bits + 7) / 8);
  out.resize(at + n + 1);
  uint8_t* o = out.data() + at;
  if (shift == 0) {
    std::memcpy(o, src.data(), n);
    o[n] = 0;
  } else {
    uint8_t carry = o[0];
    for (size_t k = 0; k < n; ++k) {
      o[k] = uint8_t(carry | (src[k] << shift));
      carry = uint8_t(src[k] >> (8 - shift));
    }
    o[n] = carry;
  }
  bit_len += bits;
  out.resize(size_t((bit_len + 7) / 8));
}

}  // namespace

std::vector<uint8_t> deflate_zlib_parallel(std::span<const uint8_t> data, uint32_t effort) {
  // Each range is matched and coded on its own; the blocks are then joined
  // bit for bit, so the stream is the same for any number of workers. One
  // range (a page's content, mostly) is coded here, with no pool.
  std::vector<EncodedBlock> blocks;
  uint32_t checksum = 1;
  if (data.size() <= kMatchRange) {
    blocks.push_back(encode_block(data, 0, data.size(), effort, true));
    checksum = adler32(data);
  } else {
    const auto ranges = split_ranges(data.size(), kMatchRange);
    blocks = parallel::parallel_map_chunks(ranges, [&](size_t i, const std::pair<size_t, size_t>& r) {
      return encode_block(data, r.first, r.second, effort, i + 1 == ranges.size());
    });
    const auto sum_ranges = split_ranges(data.size(), kChecksumRange);
    auto sums = parallel::parallel_map_chunks(sum_ranges, [&](size_t, const std::pair<size_t, size_t>& r) {
      return adler32(data.subspan(r.first, r.second - r.first));
    });
    for (size_t i = 0; i < sums.size(); ++i)
      checksum = adler32_combine(checksum, sums[i], sum_ranges[i].second - sum_ranges[i].first);
  }

  std::vector<uint8_t> out;
  size_t total = 2 + 4 + 1;
  for (const auto& b : blocks) total += b.bytes.size();
  out.reserve(total);
  out.push_back(0x78);
  out.push_back(0x01);
  uint64_t bit_len = 16;
  for (auto& b : blocks) {
    append_bits(out, bit_len, b.bytes, b.bits);
    std::vector<uint8_t>().swap(b.bytes);
  }
  for (int sh = 24; sh >= 0; sh -= 8) out.push_back(uint8_t(checksum >> sh));
  return out;
}

ZlibStreamWriter::ZlibStreamWriter(uint64_t total_length, uint32_t effort, Sink sink)
    : total_(total_length), effort_(effort), sink_(std::move(sink)),
      batch_ranges_(std::max<size_t>(2, parallel::current_parallel_threads() * 2)),
      ranges_(split_ranges(size_t(total_length), kMatchRange)) {
  bits_ = {0x78, 0x01};
  bit_len_ = 16;
}

void ZlibStreamWriter::write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // Fill up to the end of the current batch, then code it.
    const size_t last = std::min(ranges_.size(), next_range_ + batch_ranges_) - 1;
    const uint64_t batch_end = ranges_[last].second;
    const size_t take = size_t(std::min<uint64_t>(data.size(), batch_end - received_));
    if (take == 0) internal_failure("zlib stream input past its announced length");
    pending_.insert(pending_.end(), data.begin(), data.begin() + take);
    adler_ = adler32_combine(adler_, adler32(data.first(take)), take);
    received_ += take;
    data = data.subspan(take);
    if (received_ == batch_end) code_batch();
  }
}

void ZlibStreamWriter::code_batch() {
  const size_t first = next_range_, end = std::min(ranges_.size(), next_range_ + batch_ranges_);
  const uint64_t base = ranges_[first].first;
  std::vector<std::pair<size_t, size_t>> local;
  for (size_t i = first; i < end; ++i)
    local.emplace_back(ranges_[i].first - base + kept_, ranges_[i].second - base + kept_);
  std::span<const uint8_t> input(pending_);
  auto blocks = parallel::parallel_map_chunks(local, [&](size_t i, const std::pair<size_t, size_t>& r) {
    return encode_block(input, r.first, r.second, effort_, first + i + 1 == ranges_.size());
  });
  for (auto& b : blocks) {
    append_bits(bits_, bit_len_, b.bytes, b.bits);
    std::vector<uint8_t>().swap(b.bytes);
  }
  next_range_ = end;
  // The window the next range may match into stays.
  const size_t keep = std::min(pending_.size(), kWindow);
  pending_.erase(pending_.begin(), pending_.end() - keep);
  kept_ = keep;
  // Whole bytes go on; a partial last byte stays for the next block.
  const size_t whole = size_t(bit_len_ >> 3);
  sink_(std::span<const uint8_t>(bits_.data(), whole));
  bits_.erase(bits_.begin(), bits_.begin() + whole);
  bit_len_ &= 7;
}

void ZlibStreamWriter::finish() {
  if (received_ != total_) internal_failure("zlib stream input shorter than its announced length");
  if (next_range_ < ranges_.size()) code_batch();  // an empty input's one empty block
  for (int sh = 24; sh >= 0; sh -= 8) bits_.push_back(uint8_t(adler_ >> sh));
  sink_(bits_);
  bits_.clear();
}

bool deflate_with_mode_into(std::span<const uint8_t> payload, bool compress, size_t min_size, bool compact,
                            std::vector<uint8_t>& out) {
  out.clear();
  if (!compress || payload.size() < min_size) return false;
  const uint32_t effort = (compact || payload.size() < 4096) ? 64 : 4;
  if (payload.size() > kMatchRange) {
    out = deflate_zlib_parallel(payload, effort);
    return true;
  }
  // One range: its blocks are coded straight after the two header bytes
  // (whole bytes, so the bits land as deflate_zlib_parallel joins them).
  out.resize(2 * payload.size() + 1024 + 2);
  out[0] = 0x78;
  out[1] = 0x01;
  BitWriter w(out, 2);
  code_range(w, payload, 0, payload.size(), effort, true);
  out.resize(w.finish());
  const uint32_t checksum = adler32(payload);
  for (int sh = 24; sh >= 0; sh -= 8) out.push_back(uint8_t(checksum >> sh));
  return true;
}

DeflatedPayload deflate_with_mode(std::span<const uint8_t> payload, bool compress, size_t min_size, bool compact) {
  DeflatedPayload r;
  r.raw_length = payload.size();
  if (!compress || payload.size() < min_size) {
    r.bytes = std::make_shared<const std::vector<uint8_t>>(payload.begin(), payload.end());
    return r;
  }
  uint32_t effort = (compact || payload.size() < 4096) ? 64 : 4;
  r.bytes = std::make_shared<const std::vector<uint8_t>>(deflate_zlib_parallel(payload, effort));
  r.compressed = true;
  return r;
}

}  // namespace miraloten::codec

namespace miraloten::codec {

// The ranges handed over and their coded blocks, shared with the workers.
struct ZlibRangeCoder::Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<size_t> queue;                     // indices of ranges waiting for a worker
  std::vector<std::vector<uint8_t>> ranges;     // the input of each range handed over
  std::vector<EncodedBlock> blocks;             // filled by the workers, in range order
  std::vector<uint32_t> sums;                   // Adler-32 of each range
  std::vector<parallel::NativeThread> workers;  // touched by the owner only
  size_t idle = 0;
  bool closing = false;
  std::exception_ptr failure;
};

namespace {

void code_ranges(const std::shared_ptr<ZlibRangeCoder::Shared>& sh, uint32_t effort) noexcept {
  parallel::detail::Restore<bool> flag(parallel::detail::in_parallel_worker(), true);
  std::unique_lock<std::mutex> hold(sh->lock);
  for (;;) {
    ++sh->idle;
    sh->wake.wait(hold, [&] { return sh->closing || !sh->queue.empty(); });
    --sh->idle;
    if (sh->queue.empty()) return;  // closing, nothing left
    const size_t i = sh->queue.front();
    sh->queue.pop_front();
    std::span<const uint8_t> range(sh->ranges[i]);
    const size_t lead = range.size() - kMatchRange;
    hold.unlock();
    EncodedBlock block;
    uint32_t sum = 1;
    std::exception_ptr failure;
    try {
      block = encode_block(range, lead, range.size(), effort, false);
      sum = adler32(range.subspan(lead));
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    sh->blocks[i] = std::move(block);
    sh->sums[i] = sum;
    if (failure && !sh->failure) sh->failure = failure;
  }
}

}  // namespace

ZlibRangeCoder::ZlibRangeCoder(uint32_t effort) : effort_(effort), shared_(std::make_shared<Shared>()) {}

ZlibRangeCoder::~ZlibRangeCoder() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closing = true;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
  for (parallel::NativeThread& t : shared_->workers) t.join();
}

void ZlibRangeCoder::append(std::span<const uint8_t> data) {
  input_.insert(input_.end(), data.begin(), data.end());
  // Whole ranges with input after them are not the last one.
  if (input_.size() > kMatchRange) hand_over((input_.size() - 1) / kMatchRange);
}

void ZlibRangeCoder::hand_over(size_t count) {
  const size_t limit = parallel::current_parallel_threads();
  Shared& sh = *shared_;
  bool spawn = false;
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    for (size_t k = 0; k < count; ++k) {
      // Each range goes with the window of input before it.
      std::vector<uint8_t> range;
      range.reserve(std::min(handed_ + k * kMatchRange, kWindow) + kMatchRange);
      if (k == 0) range.assign(window_.begin(), window_.end());
      else range.assign(input_.begin() + k * kMatchRange - kWindow, input_.begin() + k * kMatchRange);
      range.insert(range.end(), input_.begin() + k * kMatchRange, input_.begin() + (k + 1) * kMatchRange);
      sh.ranges.push_back(std::move(range));
      sh.blocks.emplace_back();
      sh.sums.push_back(1);
      sh.queue.push_back(sh.ranges.size() - 1);
    }
    spawn = limit > 1 && sh.idle < sh.queue.size() && sh.workers.size() < limit;
  }
  window_.assign(input_.begin() + count * kMatchRange - kWindow, input_.begin() + count * kMatchRange);
  input_.erase(input_.begin(), input_.begin() + count * kMatchRange);
  handed_ += count * kMatchRange;
  if (limit <= 1) return;  // one thread: finish codes every range
  if (spawn) {
    auto t = parallel::NativeThread::spawn([sh = shared_, effort = effort_] { code_ranges(sh, effort); });
    // Without a new worker the ranges wait in the queue for another or for finish.
    if (t.ok()) sh.workers.push_back(std::move(t).value());
  }
  sh.wake.notify_one();
}

std::optional<std::vector<uint8_t>> ZlibRangeCoder::finish(std::span<const uint8_t> whole) {
  Shared& sh = *shared_;
  // The appended input, in the ranges handed over and the rest, must start `whole`.
  if (whole.size() < size()) return std::nullopt;
  for (size_t i = 0; i < sh.ranges.size(); ++i)
    if (std::memcmp(whole.data() + i * kMatchRange, sh.ranges[i].data() + sh.ranges[i].size() - kMatchRange,
                    kMatchRange) != 0)
      return std::nullopt;
  if (!input_.empty() && std::memcmp(whole.data() + handed_, input_.data(), input_.size()) != 0) return std::nullopt;
  append(whole.subspan(size()));
  // Code what no worker has started alongside them, then wait for theirs.
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> hold(sh.lock);
      if (sh.queue.empty()) {
        sh.closing = true;
        break;
      }
      i = sh.queue.front();
      sh.queue.pop_front();
    }
    std::span<const uint8_t> range(sh.ranges[i]);
    const size_t lead = range.size() - kMatchRange;
    EncodedBlock block = encode_block(range, lead, range.size(), effort_, false);
    const uint32_t sum = adler32(range.subspan(lead));
    std::lock_guard<std::mutex> hold(sh.lock);
    sh.blocks[i] = std::move(block);
    sh.sums[i] = sum;
  }
  sh.wake.notify_all();
  for (parallel::NativeThread& t : sh.workers) t.join();
  sh.workers.clear();
  if (sh.failure) std::rethrow_exception(sh.failure);

  // The last range (possibly empty) and the checksum over every range.
  std::span<const uint8_t> rest = whole.subspan(handed_);
  EncodedBlock last = encode_block(whole, handed_, whole.size(), effort_, true);
  uint32_t checksum = 1;
  size_t total = 2 + 4 + 1 + last.bytes.size();
  for (size_t i = 0; i < sh.ranges.size(); ++i) {
    checksum = adler32_combine(checksum, sh.sums[i], kMatchRange);
    total += sh.blocks[i].bytes.size();
  }
  checksum = adler32_combine(checksum, adler32(rest), rest.size());

  std::vector<uint8_t> out;
  out.reserve(total);
  out.push_back(0x78);
  out.push_back(0x01);
  uint64_t bit_len = 16;
  for (EncodedBlock& b : sh.blocks) {
    append_bits(out, bit_len, b.bytes, b.bits);
    std::vector<uint8_t>().swap(b.bytes);
  }
  append_bits(out, bit_len, last.bytes, last.bits);
  for (int sh_bits = 24; sh_bits >= 0; sh_bits -= 8) out.push_back(uint8_t(checksum >> sh_bits));
  input_.clear();
  return out;
}

}  // namespace miraloten::codec
