// Deterministic parallel zlib compressor: independent greedy LZ77 passes over
// 128 KiB ranges, each written as one fixed-Huffman block.
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/deflate_tables.h"
#include "parallel/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace miraloten::codec {

namespace {

constexpr size_t kMatchRange = 131072;
constexpr size_t kChecksumRange = 1048576;
constexpr uint32_t kHashSize = 32768;
constexpr uint32_t kMaxEffort = 64;
constexpr size_t kMaxMatch = 258;
constexpr size_t kWindow = 32768;

// The matcher's per-thread working tables; heads are valid only while their
// tag equals the current generation, so a new range starts empty in O(1).
struct Lz77Tables {
  std::vector<int32_t> heads = std::vector<int32_t>(kHashSize, -1);
  std::vector<uint32_t> tags = std::vector<uint32_t>(kHashSize, 0);
  // Every entry a range reads it has written first: grown without being
  // filled, so a short-lived worker touches only the pages it uses.
  std::unique_ptr<int32_t[]> prev;
  size_t prev_size = 0;
  uint32_t generation = 0;
};

Lz77Tables& thread_tables() {
  thread_local Lz77Tables tables;
  return tables;
}

inline uint32_t hash3(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
  return (v * 506832829u) >> 17;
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

uint32_t reverse_bits(uint32_t code, unsigned len) {
  uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
  return r;
}

// Fixed-Huffman codes, bit-reversed for the least-significant-first stream,
// with their extra bits folded in.
struct FixedCodes {
  uint16_t literal_bits[256];
  uint8_t literal_len[256];
  uint32_t length_bits[kMaxMatch + 1];  // code then extra bits
  uint8_t length_len[kMaxMatch + 1];
  uint8_t dist_small[512];  // distance symbol of d - 1 for d <= 512
  uint8_t dist_large[256];  // distance symbol of (d - 1) >> 8 for d > 512
  uint8_t dist_sym_code[30];  // reversed 5-bit code
};


const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes c{};
    for (uint32_t v = 0; v < 256; ++v) {
      if (v < 144) {
        c.literal_bits[v] = uint16_t(reverse_bits(0x30 + v, 8));
        c.literal_len[v] = 8;
      } else {
        c.literal_bits[v] = uint16_t(reverse_bits(0x100 + v, 9));
        c.literal_len[v] = 9;
      }
    }
    for (uint32_t len = 3; len <= kMaxMatch; ++len) {
      unsigned li = 0;
      if (len == 258) {
        li = 28;
      } else {
        while (li + 1 < 28 && kLengthBase[li + 1] <= len) ++li;
      }
      uint32_t sym = 257 + li;
      uint32_t code, bits;
      if (sym <= 279) {
        code = reverse_bits(sym - 256, 7);
        bits = 7;
      } else {
        code = reverse_bits(0xC0 + (sym - 280), 8);
        bits = 8;
      }
      c.length_bits[len] = code | (len - kLengthBase[li]) << bits;
      c.length_len[len] = uint8_t(bits + kLengthExtra[li]);
    }
    for (uint32_t s = 0; s < 30; ++s) {
      c.dist_sym_code[s] = uint8_t(reverse_bits(s, 5));
      uint32_t hi = s + 1 < 30 ? kDistBase[s + 1] : 32769;
      for (uint32_t d = kDistBase[s]; d < hi; ++d) {
        if (d <= 512) c.dist_small[d - 1] = uint8_t(s);
        else c.dist_large[(d - 1) >> 8] = uint8_t(s);
      }
    }
    return c;
  }();
  return codes;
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

// Greedy matching of data[start, end) alone, each token handed to `emit`
// as it is found: emit(literal) or emit(length, distance).
template <class Emit>
void match_range(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort, Emit&& emit) {
  size_t n = end - start;
  if (n == 0) return;
  Lz77Tables& t = thread_tables();
  uint32_t g;
  if (t.generation == 0xFFFFFFFFu) {
    std::fill(t.tags.begin(), t.tags.end(), 0u);
    g = 1;
  } else {
    g = t.generation + 1;
  }
  t.generation = g;
  if (t.prev_size < n) {
    t.prev.reset(new int32_t[n]);
    t.prev_size = n;
  }
  const uint8_t* base = data.data() + start;
  int32_t* heads = t.heads.data();
  uint32_t* tags = t.tags.data();
  int32_t* prev = t.prev.get();
  const uint32_t max_steps = effort < kMaxEffort ? effort : kMaxEffort;

  auto insert = [&](size_t p) -> int32_t {
    uint32_t h = hash3(base + p);
    int32_t cand = tags[h] == g ? heads[h] : -1;
    prev[p] = cand;
    heads[h] = int32_t(p);
    tags[h] = g;
    return cand;
  };

  size_t j = 0;
  while (j < n) {
    if (j + 3 > n) {
      emit(base[j]);
      ++j;
      continue;
    }
    int32_t cand = insert(j);
    size_t max_len = n - j < kMaxMatch ? n - j : kMaxMatch;
    size_t best_len = 0, best_dist = 0;
    uint32_t steps = 0;
    const uint8_t* cur = base + j;
    // Candidates at or above run_floor lie in a run of the byte cur[0] that
    // reaches j: each matches exactly as long as the one at distance 1 and,
    // lying further back, cannot replace it. They are counted, not compared.
    int64_t run_floor = int64_t(j);
    while (cand >= 0) {
      size_t dist = j - size_t(cand);
      if (dist > kWindow) break;
      const uint8_t* c = base + cand;
      if (cand >= run_floor) {
        // cand, cand - 1, ..., run_floor: one step each, no gain.
        const uint64_t span = uint64_t(cand - run_floor) + 1;
        if (effort == 0 || steps + span >= max_steps || prev[run_floor] < 0) break;
        steps += uint32_t(span);
        cand = prev[run_floor];
        continue;
      } else if (best_len >= max_len) {
        break;  // nothing further back can be longer
      } else if (best_len >= 3 && c[best_len] != cur[best_len]) {
        // Shorter than the best so far: further candidates lie further
        // back, so only a longer match can replace the best.
      } else if (c[0] == cur[0] && c[1] == cur[1] && c[2] == cur[2]) {
        size_t len = match_length(c, cur, max_len);
        if (len >= 3 && (len > best_len || (len == best_len && dist < best_dist))) {
          best_len = len;
          best_dist = dist;
        }
        if (len == kMaxMatch) break;
        if (dist == 1) {
          // base[j - 1 .. j + 2] hold one byte value: the candidates before
          // j - 1 that hold it too follow in the chain one by one.
          size_t floor = j - 1;
          const size_t lowest = j - 1 > max_steps ? j - 1 - max_steps : 0;
          while (floor > lowest && base[floor - 1] == cur[0]) --floor;
          run_floor = int64_t(floor);
        }
      }
      ++steps;
      if (effort == 0 || prev[cand] < 0 || steps >= max_steps) break;
      cand = prev[cand];
    }
    if (best_len >= 3) {
      emit(best_len, best_dist);
      size_t stop = j + best_len;
      size_t p = j + 1;
      if (best_dist == 1 && stop >= 3) {
        // A run of one byte: every position whose three bytes lie inside the
        // match shares j's hash, so each links to the one before it.
        const size_t last = std::min(stop - 3, n - 3);
        if (p <= last) {
          int32_t* link = prev + p;
          const int32_t first = int32_t(p) - 1, count = int32_t(last - p + 1);
          int32_t k = 0;
#if defined(__SSE2__)
          __m128i next = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
          for (; k + 4 <= count; k += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(link + k), next);
            next = _mm_add_epi32(next, _mm_set1_epi32(4));
          }
#endif
          for (; k < count; ++k) link[k] = first + k;
          heads[hash3(base + j)] = int32_t(last);
          p = last + 1;
        }
      }
      for (; p < stop && p + 3 <= n; ++p) insert(p);
      j = stop;
    } else {
      emit(base[j]);
      ++j;
    }
  }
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

// One range matched and written as a fixed-Huffman block starting at bit 0
// of its own buffer; `bits` is its exact length in bits.
struct EncodedBlock {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
};

EncodedBlock encode_block(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort, bool final) {
  const FixedCodes& fc = fixed_codes();
  // Tokens are coded as they are found, into a per-thread buffer that keeps
  // its size (never zeroed again); the block gets a copy of its bytes.
  thread_local std::vector<uint8_t> scratch;
  const size_t bound = 2 * (end - start) + 16;
  if (scratch.size() < bound) scratch.resize(bound);
  BitWriter w(scratch, 0);
  w.put(final ? 0b011 : 0b010, 3);  // BFINAL, BTYPE 01
  struct Code {
    BitWriter& w;
    const FixedCodes& fc;
    void operator()(uint8_t literal) { w.put(fc.literal_bits[literal], fc.literal_len[literal]); }
    void operator()(size_t length, size_t distance) {
      const uint32_t d = uint32_t(distance);
      uint32_t sym = d <= 512 ? fc.dist_small[d - 1] : fc.dist_large[(d - 1) >> 8];
      uint64_t dist_bits = fc.dist_sym_code[sym] | uint64_t(d - kDistBase[sym]) << 5;
      unsigned ll = fc.length_len[length];
      w.put(fc.length_bits[length] | dist_bits << ll, ll + 5 + kDistExtra[sym]);
    }
  };
  match_range(data, start, end, effort, Code{w, fc});
  w.put(0, 7);  // end of block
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
  // bit for bit, so the stream is the same for any number of workers.
  const auto ranges = split_ranges(data.size(), kMatchRange);
  auto blocks = parallel::parallel_map_chunks(ranges, [&](size_t i, const std::pair<size_t, size_t>& r) {
    return encode_block(data, r.first, r.second, effort, i + 1 == ranges.size());
  });

  const auto sum_ranges = split_ranges(data.size(), kChecksumRange);
  auto sums = parallel::parallel_map_chunks(sum_ranges, [&](size_t, const std::pair<size_t, size_t>& r) {
    return adler32(data.subspan(r.first, r.second - r.first));
  });
  uint32_t checksum = 1;
  for (size_t i = 0; i < sums.size(); ++i)
    checksum = adler32_combine(checksum, sums[i], sum_ranges[i].second - sum_ranges[i].first);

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
  for (size_t i = first; i < end; ++i) local.emplace_back(ranges_[i].first - base, ranges_[i].second - base);
  std::span<const uint8_t> input(pending_);
  auto blocks = parallel::parallel_map_chunks(local, [&](size_t i, const std::pair<size_t, size_t>& r) {
    return encode_block(input, r.first, r.second, effort_, first + i + 1 == ranges_.size());
  });
  for (auto& b : blocks) {
    append_bits(bits_, bit_len_, b.bytes, b.bits);
    std::vector<uint8_t>().swap(b.bytes);
  }
  next_range_ = end;
  pending_.clear();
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
    hold.unlock();
    EncodedBlock block;
    uint32_t sum = 1;
    std::exception_ptr failure;
    try {
      block = encode_block(range, 0, range.size(), effort, false);
      sum = adler32(range);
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
      sh.ranges.emplace_back(input_.begin() + k * kMatchRange, input_.begin() + (k + 1) * kMatchRange);
      sh.blocks.emplace_back();
      sh.sums.push_back(1);
      sh.queue.push_back(sh.ranges.size() - 1);
    }
    spawn = limit > 1 && sh.idle < sh.queue.size() && sh.workers.size() < limit;
  }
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
    if (std::memcmp(whole.data() + i * kMatchRange, sh.ranges[i].data(), kMatchRange) != 0) return std::nullopt;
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
    EncodedBlock block = encode_block(range, 0, range.size(), effort_, false);
    const uint32_t sum = adler32(range);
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
  EncodedBlock last = encode_block(rest, 0, rest.size(), effort_, true);
  uint32_t checksum = 1;
  size_t total = 2 + 4 + 1 + last.bytes.size();
  for (size_t i = 0; i < sh.ranges.size(); ++i) {
    checksum = adler32_combine(checksum, sh.sums[i], sh.ranges[i].size());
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
