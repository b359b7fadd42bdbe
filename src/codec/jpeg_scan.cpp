// Entropy-coded scan data: the bit reader with byte stuffing, Huffman
// decoding, restart markers and the sequential and progressive block decoders.
//
// The reader buffers up to 64 bits ahead but reports every error and every
// position exactly as a byte-at-a-time reader would: it stops buffering at a
// marker or at the end of the input and raises the matching error only when a
// bit beyond that point is actually needed, and it keeps the end position of
// each buffered byte so that the position of the last consumed bit is known.
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <new>

#include "codec/jpeg_internal.h"
#include "parallel/parallel.h"

namespace miraloten::codec {

namespace {

#if defined(__GNUC__)
#define MQ_HOT __attribute__((always_inline)) inline
#define MQ_COLD __attribute__((noinline))
#else
#define MQ_HOT inline
#define MQ_COLD
#endif

class EntropyReader {
 public:
  EntropyReader(std::span<const uint8_t> data, size_t position) : data_(data.data()), size_(data.size()) {
    reset(position);
  }

  bool failed() const { return failed_; }
  JpegError take_error() { return std::move(error_); }

  // Records an error unless an earlier one is pending. The block decoders
  // stop, reads past the data yield zero bits, and the scan loop returns the
  // error at the end of the unit.
  void fail(const char* message, uint64_t offset) {
    if (failed_) return;
    failed_ = true;
    error_ = jpeg_error(message, offset);
  }

  // The next unread byte of a byte-at-a-time reader at this point.
  size_t position() const {
    uint64_t consumed = pushed_ * 8 - uint64_t(nbits_);
    uint64_t started = (consumed + 7) / 8;
    return started == 0 ? base_ : ends_[(started - 1) & 15];
  }

  // Drops the rest of the current byte and restarts buffering there.
  void reset(size_t position) {
    base_ = position;
    fill_pos_ = position;
    acc_ = 0;
    nbits_ = 0;
    pushed_ = 0;
    stop_ = Stop::None;
  }

  MQ_HOT uint32_t bits(int n) {
    if (n == 0) return 0;
    if (nbits_ < n) {
      fill();
      if (nbits_ < n) {
        run_out();
        return 0;
      }
    }
    nbits_ -= n;
    return uint32_t(acc_ >> nbits_) & ((1u << n) - 1);
  }

  MQ_HOT uint32_t bit() {
    if (nbits_ == 0) {
      fill();
      if (nbits_ == 0) {
        run_out();
        return 0;
      }
    }
    --nbits_;
    return uint32_t(acc_ >> nbits_) & 1;
  }

  MQ_HOT int32_t receive_extend(int s) {
    if (s == 0) return 0;
    if (s > 16) {
      fail("JPEG coefficient category exceeds 16", position());
      return 0;
    }
    int32_t v = int32_t(bits(s));
    return v >= (int32_t(1) << (s - 1)) ? v : v - (int32_t(1) << s) + 1;
  }

  // Returns the decoded symbol, or 0 after recording an error.
  MQ_HOT int symbol(const JpegHuffmanTable& t) {
    if (nbits_ < 16) {
      fill();
      if (nbits_ < 16) return symbol_slow(t);
    }
    uint32_t peek = uint32_t(acc_ >> (nbits_ - 16)) & 0xFFFF;
    uint16_t e = t.lookup[peek >> (16 - kJpegLookupBits)];
    if (e) {
      nbits_ -= e >> 8;
      return e & 0xFF;
    }
    for (int l = kJpegLookupBits + 1; l <= 16; ++l) {
      int32_t code = int32_t(peek >> (16 - l));
      if (t.max_code[l] >= 0 && code >= t.min_code[l] && code <= t.max_code[l]) {
        nbits_ -= l;
        return symbol_at(t, code + t.value_offset[l]);
      }
    }
    nbits_ -= 16;
    fail("entropy data uses an undefined Huffman code", position());
    return 0;
  }

  // A run/size symbol with a nonzero size and its extended value, taken in
  // one step when the look-up covers both and the run stays at or below
  // limit; false (nothing consumed) otherwise.
  MQ_HOT bool fast_ac(const JpegHuffmanTable& t, int limit, int& run, int32_t& value) {
    if (nbits_ < 16) {
      fill();
      if (nbits_ < 16) return false;
    }
    const auto& e = t.fast_ac[uint32_t(acc_ >> (nbits_ - kJpegLookupBits)) & ((1u << kJpegLookupBits) - 1)];
    if (e.length == 0 || e.run > limit) return false;
    nbits_ -= e.length;
    run = e.run;
    value = e.value;
    return true;
  }

  Result<Unit, JpegError> restart_marker(uint32_t expected) {
    size_t p = position();
    if (p >= size_ || data_[p] != 0xFF) return err(jpeg_error("missing JPEG restart marker", p));
    size_t q = p + 1;
    while (q < size_ && data_[q] == 0xFF) ++q;
    if (q >= size_) return err(jpeg_error("truncated JPEG restart marker", size_));
    if (data_[q] != 0xD0 + expected) return err(jpeg_error("out-of-sequence JPEG restart marker", p));
    reset(q + 1);
    return Unit{};
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  enum class Stop : uint8_t { None, End, MarkerAtEnd, Marker };

  void push(uint8_t byte, size_t end) {
    acc_ = (acc_ << 8) | byte;
    nbits_ += 8;
    ends_[pushed_ & 15] = end;
    ++pushed_;
  }

  MQ_COLD void fill() {
    while (nbits_ <= 56 && stop_ == Stop::None) {
      if (size_ - fill_pos_ >= 8) {
        // Whole bytes at once while none of them is 0xFF.
        uint64_t word;
        __builtin_memcpy(&word, data_ + fill_pos_, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        const int take = (64 - nbits_) / 8;
        const uint64_t top = take == 8 ? word : word >> (64 - 8 * take);
        const uint64_t inverted = ~top;  // a 0xFF byte becomes a zero byte
        if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
          acc_ = take == 8 ? top : (acc_ << (8 * take)) | top;
          for (int j = 0; j < take; ++j) ends_[(pushed_ + j) & 15] = fill_pos_ + j + 1;
          pushed_ += take;
          nbits_ += 8 * take;
          fill_pos_ += take;
          continue;
        }
      }
      if (fill_pos_ >= size_) {
        stop_ = Stop::End;
        return;
      }
      uint8_t b = data_[fill_pos_];
      if (b != 0xFF) {
        push(b, fill_pos_ + 1);
        ++fill_pos_;
        continue;
      }
      size_t q = fill_pos_ + 1;
      while (q < size_ && data_[q] == 0xFF) ++q;
      if (q >= size_) {
        stop_ = Stop::MarkerAtEnd;
        return;
      }
      if (data_[q] != 0x00) {
        stop_ = Stop::Marker;
        return;
      }
      push(0xFF, q + 1);
      fill_pos_ = q + 1;
    }
  }

  // A bit beyond the buffered ones is needed: the reader has consumed every
  // buffered bit and meets what stopped the buffering.
  MQ_COLD void run_out() {
    nbits_ = 0;
    switch (stop_) {
      case Stop::End:
        fail("truncated JPEG entropy data", fill_pos_);
        break;
      case Stop::MarkerAtEnd:
        fail("truncated marker in entropy data", size_);
        break;
      default:
        fail("unexpected marker before scan data was complete", fill_pos_);
        break;
    }
  }

  int symbol_at(const JpegHuffmanTable& t, int32_t index) {
    if (index < 0 || size_t(index) >= t.symbols.size()) {
      fail("Huffman symbol index overflow", position());
      return 0;
    }
    return t.symbols[size_t(index)];
  }

  MQ_COLD int symbol_slow(const JpegHuffmanTable& t) {
    int32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
      code = 2 * code + int32_t(bit());
      if (failed_) return 0;
      if (t.max_code[l] >= 0 && code >= t.min_code[l] && code <= t.max_code[l])
        return symbol_at(t, code + t.value_offset[l]);
    }
    fail("entropy data uses an undefined Huffman code", position());
    return 0;
  }

  const uint8_t* data_;
  size_t size_;
  size_t base_ = 0;
  size_t fill_pos_ = 0;
  uint64_t acc_ = 0;
  int nbits_ = 0;
  uint64_t pushed_ = 0;
  size_t ends_[16] = {};
  Stop stop_ = Stop::None;
  bool failed_ = false;
  JpegError error_;
};

enum class BlockKind { Sequential, DcFirst, DcRefine, AcFirst, AcRefine };

struct ScanState {
  EntropyReader& r;
  const JpegScan& scan;
  std::array<int32_t, 4> predictor{};
  uint32_t eobrun = 0;
  int32_t p1 = 1;
  int32_t m1 = -1;
};

void advance_predictor(ScanState& st, uint32_t comp, int32_t diff) {
  int64_t sum = int64_t(st.predictor[comp]) + diff;
  if (sum > INT32_MAX || sum < INT32_MIN) {
    st.r.fail("JPEG DC predictor overflow", st.r.position());
    return;
  }
  st.predictor[comp] = int32_t(sum);
}

void decode_sequential(ScanState& st, int32_t* block, uint32_t comp, const JpegHuffmanTable& dc,
                       const JpegHuffmanTable& ac) {
  EntropyReader& r = st.r;
  int s = r.symbol(dc);
  int32_t diff = r.receive_extend(s);
  advance_predictor(st, comp, diff);
  block[0] = st.predictor[comp];
  for (int k = 1; k < 64;) {
    int fast_run;
    int32_t fast_value;
    if (r.fast_ac(ac, 63 - k, fast_run, fast_value)) {
      k += fast_run;
      block[kJpegZigzag[k]] = fast_value;
      ++k;
      continue;
    }
    int rs = r.symbol(ac);
    int run = rs >> 4, size = rs & 15;
    if (size > 0) {
      k += run;
      if (k > 63) return r.fail("JPEG AC run exceeds block", r.position());
      block[kJpegZigzag[k]] = r.receive_extend(size);
      ++k;
    } else if (run == 15) {
      if (k > 48) return r.fail("JPEG zero run exceeds block", r.position());
      k += 16;
    } else if (run == 0) {
      return;
    } else {
      return r.fail("invalid sequential JPEG zero-run symbol", r.position());
    }
  }
}

void decode_dc_first(ScanState& st, int32_t* block, uint32_t comp, const JpegHuffmanTable& dc) {
  int s = st.r.symbol(dc);
  int32_t diff = st.r.receive_extend(s);
  advance_predictor(st, comp, diff);
  block[0] = int32_t(uint32_t(st.predictor[comp]) << st.scan.al);
}

void decode_dc_refine(ScanState& st, int32_t* block) {
  if (st.r.bit()) block[0] = int32_t(uint32_t(block[0]) | (uint32_t(1) << st.scan.al));
}

// The block an AC decoder works on, with its nonzero bookkeeping.
struct AcBlock {
  int32_t* coefficients;
  uint64_t& mask;
  uint64_t* by_coefficient;  // nonzero_by_coefficient of the component
  uint64_t words;
  uint64_t unit;  // the block's unit index in its non-interleaved scan

  void mark(int k) {
    mask |= uint64_t(1) << k;
    by_coefficient[uint64_t(k) * words + unit / 64] |= uint64_t(1) << (unit % 64);
  }
};

void decode_ac_first(ScanState& st, AcBlock& b, const JpegHuffmanTable& ac) {
  int32_t* block = b.coefficients;
  if (st.eobrun > 0) {
    --st.eobrun;
    return;
  }
  EntropyReader& r = st.r;
  const int se = st.scan.se;
  for (int k = st.scan.ss; k <= se;) {
    int fast_run;
    int32_t fast_value;
    if (r.fast_ac(ac, se - k, fast_run, fast_value)) {
      k += fast_run;
      block[kJpegZigzag[k]] = int32_t(uint32_t(fast_value) << st.scan.al);
      b.mark(k);
      ++k;
      continue;
    }
    int rs = r.symbol(ac);
    int run = rs >> 4, size = rs & 15;
    if (size > 0) {
      k += run;
      if (k > se) return r.fail("progressive AC run exceeds band", r.position());
      block[kJpegZigzag[k]] = int32_t(uint32_t(r.receive_extend(size)) << st.scan.al);
      b.mark(k);
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > se + 1) return r.fail("progressive zero run exceeds band", r.position());
    } else {
      st.eobrun = (uint32_t(1) << run) - 1 + r.bits(run);
      return;
    }
  }
}

inline void refine(ScanState& st, int32_t& coef) {
  if (st.r.bit() && (std::abs(coef) & st.p1) == 0) coef += coef >= 0 ? st.p1 : st.m1;
}

void decode_ac_refine(ScanState& st, AcBlock& b, const JpegHuffmanTable& ac) {
  int32_t* block = b.coefficients;
  EntropyReader& r = st.r;
  const int se = st.scan.se;
  int k = st.scan.ss;
  while (st.eobrun == 0 && k <= se) {
    int rs = r.symbol(ac);
    int run = rs >> 4, size = rs & 15;
    int32_t value = 0;
    int zeros;
    if (size == 1) {
      value = r.bit() ? st.p1 : st.m1;
      zeros = run;
    } else if (size == 0 && run == 15) {
      // ZRL: fifteen zero coefficients are passed and the walk stops on the
      // sixteenth, which it then moves past like a stored value.
      zeros = 15;
    } else if (size == 0) {
      st.eobrun = (uint32_t(1) << run) + r.bits(run);
      break;
    } else {
      return r.fail("progressive AC refinement symbol has size greater than one", r.position());
    }
    for (;;) {
      if (k > se) return r.fail("progressive refinement run exceeds band", r.position());
      int32_t& coef = block[kJpegZigzag[k]];
      if (coef != 0) {
        refine(st, coef);
      } else {
        if (zeros == 0) break;
        --zeros;
      }
      ++k;
    }
    if (value != 0) {
      block[kJpegZigzag[k]] = value;
      b.mark(k);
    }
    ++k;
    if (r.failed()) return;
  }
  if (st.eobrun > 0) {
    // The nonzero coefficients from k to Se, in order.
    if (k <= se) {
      uint64_t bits = b.mask >> k << k;
      if (se < 63) bits &= (uint64_t(1) << (se + 1)) - 1;
      while (bits) {
        refine(st, block[kJpegZigzag[std::countr_zero(bits)]]);
        bits &= bits - 1;
      }
    }
    --st.eobrun;
  }
}

// Reconstruction of decoded unit rows on helper threads while the decoder
// goes on with the next rows. Unit row r lives in slot r % slots of a ring;
// the decoder waits before reusing a slot until its previous row is done.
// Without helpers each row is reconstructed by the decoder as it completes.
class RowPipeline {
 public:
  RowPipeline(uint64_t rows, uint64_t slots, std::function<void(uint64_t)> work)
      : rows_(rows), slots_(slots), work_(std::move(work)), completed_(slots, 0) {}
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;
  ~RowPipeline() { stop(); }

  void start(size_t helpers) {
    for (size_t i = 0; i < helpers; ++i) {
      auto spawned = parallel::NativeThread::spawn([this]() noexcept { run(); });
      if (!spawned.ok()) break;  // fewer helpers, or none: the decoder does the work
      threads_.push_back(std::move(spawned).value());
    }
  }

  uint64_t slots() const { return slots_; }

  // Before unit row r is written.
  void wait_slot(uint64_t r) {
    if (threads_.empty() || r < slots_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] { return completed_[r % slots_] == r - slots_ + 1; });
  }

  // Unit row r is decoded.
  void publish(uint64_t r) {
    if (threads_.empty()) {
      work_(r);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      decoded_ = r + 1;
    }
    work_cv_.notify_one();
  }

  // Waits until every row is reconstructed.
  void finish() {
    if (threads_.empty()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_cv_.wait(lock, [&] { return done_count_ == rows_; });
    }
    stop();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [&] { return abort_ || next_ < decoded_ || next_ == rows_; });
      if (abort_ || next_ == rows_) return;
      const uint64_t r = next_++;
      lock.unlock();
      work_(r);
      lock.lock();
      completed_[r % slots_] = r + 1;
      ++done_count_;
      done_cv_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abort_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  const uint64_t rows_, slots_;
  std::function<void(uint64_t)> work_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  uint64_t decoded_ = 0, next_ = 0, done_count_ = 0;
  std::vector<uint64_t> completed_;  // per slot: 1 + the last row done there
  bool abort_ = false;
  std::vector<parallel::NativeThread> threads_;
};

}  // namespace

Result<size_t, JpegError> decode_jpeg_scan(JpegDecoder& dec, const JpegScan& scan, size_t start) {
  JpegFrame& frame = *dec.frame;
  BlockKind kind = BlockKind::Sequential;
  if (frame.progressive) {
    if (scan.ss == 0)
      kind = scan.ah == 0 ? BlockKind::DcFirst : BlockKind::DcRefine;
    else
      kind = scan.ah == 0 ? BlockKind::AcFirst : BlockKind::AcRefine;
  }
  const bool uses_dc = kind == BlockKind::Sequential || kind == BlockKind::DcFirst;
  const bool uses_ac = kind == BlockKind::Sequential || kind == BlockKind::AcFirst || kind == BlockKind::AcRefine;

  const bool interleaved = scan.count > 1;
  const JpegComponent& first = frame.components[scan.components[0].component];
  const uint32_t units_across = interleaved ? frame.mcus_across : first.blocks_across;
  const uint64_t units = interleaved ? uint64_t(frame.mcus_across) * frame.mcus_down
                                     : uint64_t(first.blocks_across) * first.blocks_down;

  EntropyReader r(dec.data, start);
  ScanState st{r, scan};
  st.p1 = int32_t(1) << scan.al;
  st.m1 = -st.p1;

  // Per scan component: its tables (null when the slot is empty) and its
  // coefficient grid.
  struct Part {
    const JpegHuffmanTable* dc;
    const JpegHuffmanTable* ac;
    int32_t* coefficients;
    uint64_t* nonzero;
    uint64_t* by_coefficient;
    uint64_t words;
    uint32_t stride;  // blocks per row
    uint32_t h, v;
    uint32_t comp;
    uint64_t row_base;  // block row held at the start of coefficients
  };
  std::array<Part, 4> parts{};
  for (uint32_t i = 0; i < scan.count; ++i) {
    const ScanComponent& sc = scan.components[i];
    JpegComponent& c = frame.components[sc.component];
    const auto& dct = dec.dc_tables[sc.dc_table];
    const auto& act = dec.ac_tables[sc.ac_table];
    parts[i] = Part{dct ? &*dct : nullptr, act ? &*act : nullptr, c.coefficients.get(), c.nonzero.get(),
                    c.nonzero_by_coefficient.get(), c.nonzero_words, c.padded_blocks_across,
                    interleaved ? c.h : 1u, interleaved ? c.v : 1u, sc.component, 0};
  }

  // A sequential scan of every component is the frame's only scan: its
  // blocks are reconstructed as soon as a row of units is decoded, and the
  // row's coefficients are cleared for reuse.
  bool stream = dec.stream_planes && !frame.progressive && scan.count == frame.components.size();
  for (const JpegComponent& c : frame.components) stream = stream && dec.quant_tables[c.quant_selector].present;
  const uint64_t unit_rows = units / units_across;
  std::array<std::unique_ptr<int32_t[], FreeDeleter>, 4> ring;
  std::optional<RowPipeline> pipeline;
  if (stream) {
    JpegStreamedScan& saved = dec.streamed.emplace();
    saved.scan = scan;
    saved.start = start;
    saved.dc_tables = dec.dc_tables;
    saved.ac_tables = dec.ac_tables;
    saved.restart_interval = dec.restart_interval;
    saved.planes.resize(frame.components.size());
    saved.quant.resize(frame.components.size());
    uint64_t samples = 0;
    for (size_t ci = 0; ci < frame.components.size(); ++ci) {
      const JpegComponent& c = frame.components[ci];
      saved.planes[ci].stride = size_t(c.blocks_across) * 8;
      saved.planes[ci].samples.reset(new uint8_t[saved.planes[ci].stride * size_t(c.blocks_down) * 8]);
      saved.quant[ci] = dec.quant_tables[c.quant_selector].values;
      samples += uint64_t(saved.planes[ci].stride) * c.blocks_down * 8;
    }
    // The output buffer is needed next; filling it is serial work that can
    // overlap the decoding.
    const size_t threads = parallel::current_parallel_threads();
    jpeg_start_pixel_buffer(dec);
    // Helpers only where the work is worth their start; a few keep up with
    // one decoding thread.
    const size_t helpers = samples < (uint64_t(1) << 16) ? 0 : std::min<size_t>(threads, 4) - 1;
    const uint64_t slots = std::min<uint64_t>(unit_rows, 2 * helpers + 2);
    for (uint32_t i = 0; i < scan.count; ++i) {
      void* mem = std::calloc(size_t(slots * parts[i].v * parts[i].stride * 64), sizeof(int32_t));
      if (!mem) throw std::bad_alloc();
      ring[i].reset(static_cast<int32_t*>(mem));
      parts[i].coefficients = ring[i].get();
    }
    pipeline.emplace(unit_rows, slots, [&, slots](uint64_t r) {
      JpegStreamedScan& out = *dec.streamed;
      for (uint32_t i = 0; i < scan.count; ++i) {
        const Part& part = parts[i];
        int32_t* blocks = ring[i].get() + (r % slots) * part.v * part.stride * 64;
        for (uint32_t y = 0; y < part.v; ++y)
          jpeg_reconstruct_row(frame.components[part.comp], out.quant[part.comp].data(),
                               blocks + uint64_t(y) * part.stride * 64, uint32_t(r * part.v + y),
                               out.planes[part.comp], true);
      }
    });
    pipeline->start(helpers);
  }

  const uint32_t interval = dec.restart_interval;
  auto decode_block = [&](const Part& part, uint64_t row, uint64_t col, uint64_t unit) {
    const uint64_t index = (row - part.row_base) * part.stride + col;
    int32_t* block = part.coefficients + 64 * index;
    if (uses_dc && !part.dc) return r.fail("scan references an undefined DC table", r.position());
    if (uses_ac && !part.ac) return r.fail("scan references an undefined AC table", r.position());
    switch (kind) {
      case BlockKind::Sequential:
        return decode_sequential(st, block, part.comp, *part.dc, *part.ac);
      case BlockKind::DcFirst:
        return decode_dc_first(st, block, part.comp, *part.dc);
      case BlockKind::DcRefine:
        return decode_dc_refine(st, block);
      case BlockKind::AcFirst: {
        AcBlock b{block, part.nonzero[index], part.by_coefficient, part.words, unit};
        return decode_ac_first(st, b, *part.ac);
      }
      case BlockKind::AcRefine: {
        AcBlock b{block, part.nonzero[index], part.by_coefficient, part.words, unit};
        return decode_ac_refine(st, b, *part.ac);
      }
    }
  };

  // Inside an end-of-band run an AC first scan leaves blocks unchanged, and a
  // refinement scan changes only blocks with a nonzero coefficient in the
  // band. The number of units from i that the run passes over without work,
  // never beyond the run, the next restart marker or the end of the scan.
  auto idle_units = [&](uint64_t i) -> uint64_t {
    uint64_t limit = std::min<uint64_t>(st.eobrun, units - i);
    if (interval != 0) limit = std::min<uint64_t>(limit, interval - i % interval);
    if (kind == BlockKind::AcFirst) return limit;
    const Part& part = parts[0];
    uint64_t count = 0;
    while (count < limit) {
      const uint64_t unit = i + count;
      const uint64_t word = unit / 64;
      uint64_t any = 0;
      for (uint32_t k = scan.ss; k <= scan.se; ++k) any |= part.by_coefficient[uint64_t(k) * part.words + word];
      any >>= unit % 64;
      if (any != 0) return std::min<uint64_t>(count + uint64_t(std::countr_zero(any)), limit);
      count += 64 - unit % 64;
    }
    return limit;
  };

  uint32_t restart_index = 0;
  uint64_t unit_row = 0, unit_col = 0;
  const bool ac_scan = kind == BlockKind::AcFirst || kind == BlockKind::AcRefine;
  for (uint64_t i = 0; i < units; ++i) {
    uint64_t idle = ac_scan && st.eobrun > 0 ? idle_units(i) : 0;
    if (idle > 0) {
      st.eobrun -= uint32_t(idle);
      i += idle - 1;
      unit_row = (i + 1) / units_across;
      unit_col = (i + 1) % units_across;
    } else {
      if (stream && unit_col == 0) {
        pipeline->wait_slot(unit_row);
        for (uint32_t p = 0; p < scan.count; ++p)
          parts[p].row_base = (unit_row - unit_row % pipeline->slots()) * parts[p].v;
      }
      if (interleaved) {
        for (uint32_t s = 0; s < scan.count && !r.failed(); ++s) {
          const Part& part = parts[s];
          for (uint32_t y = 0; y < part.v; ++y)
            for (uint32_t x = 0; x < part.h; ++x) decode_block(part, unit_row * part.v + y, unit_col * part.h + x, 0);
        }
      } else {
        decode_block(parts[0], unit_row, unit_col, i);
      }
      if (r.failed()) return err(r.take_error());
      if (++unit_col == units_across) {
        unit_col = 0;
        ++unit_row;
        if (stream) pipeline->publish(unit_row - 1);
      }
    }
    uint64_t n = i + 1;
    if (interval != 0 && n % interval == 0 && n < units) {
      r.reset(r.position());
      MQ_TRY(Unit u, r.restart_marker(restart_index));
      (void)u;
      st.predictor.fill(0);
      restart_index = (restart_index + 1) & 7;
      st.eobrun = 0;
    }
  }
  if (stream) pipeline->finish();
  size_t end = r.position();
  if (end >= r.size() || r.data()[end] != 0xFF)
    return err(jpeg_error("extra entropy bytes remain after the expected scan units", end));
  return end;
}

}  // namespace miraloten::codec
