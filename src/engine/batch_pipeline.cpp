#include "engine/batch_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "diag/debug_log.h"
#include "engine/asset_loading.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/spill.h"
#include "parallel/channel.h"
#include "parallel/parallel.h"
#include "parallel/thread.h"
#include "core/pdf_profiles.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"
#include "pdf/writer/writer.h"

namespace miraloten::engine {

namespace {

using Clock = std::chrono::steady_clock;

struct BatchMessage {
  size_t index = 0;
  EngineResult<canvas::Document> result = err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
};

// Finished documents to the writer: many senders (the batch's workers, as
// one producer), one receiver. A send waits while the channel is full; once
// the receiver is gone sends are dropped at once.
using BatchChannel = parallel::Channel<BatchMessage>;

EngineError io_failure(std::string text) { return EngineError{EngineError::Kind::IoFailure, std::move(text)}; }

double to_ms(uint64_t ns) { return double(ns) / 1e6; }

uint64_t ns_since(Clock::time_point start) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

bool timing_line_enabled() {
  const char* v = std::getenv("MIRALOTEN_TIMING");
  return v && std::string_view(v) == "1";
}

}  // namespace

EngineResult<canvas::Document> render_planned_batch_item(const PdfEngine& engine, std::string_view css, size_t index,
                                                        std::string_view html) {
  MQ_TRY(PlannedRender planned, render_document_planned(engine, index, html, css));
  if (!planned.plan) return err(io_failure("jit plan missing in PlanAndReplay mode"));
  const JitPlan plan = std::move(*planned.plan);
  planned = {};
  std::vector<std::vector<canvas::Command>> replayed = replay_plan_parallel(plan, engine.state().jit_log);
  std::vector<std::optional<std::vector<canvas::Command>>> pages;
  pages.reserve(replayed.size());
  for (auto& page : replayed) pages.emplace_back(std::move(page));
  return collect_replayed_pages(std::move(pages), plan.page_width, plan.page_height);
}

size_t batch_channel_capacity(size_t workers) { return std::min<size_t>(4 * std::max<size_t>(workers, 1), 256); }

std::string format_duration(uint64_t ns) {
  char buf[48];
  if (ns >= 1000000000ull)
    std::snprintf(buf, sizeof buf, "%.2fs", double(ns) / 1e9);
  else if (ns >= 1000000ull)
    std::snprintf(buf, sizeof buf, "%.2fms", double(ns) / 1e6);
  else if (ns >= 1000ull)
    std::snprintf(buf, sizeof buf, "%.2f\u00b5s", double(ns) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2fns", double(ns));
  return buf;
}

namespace {

// Takes the documents of a batch on the calling thread, in input order, as
// soon as each and all before it are rendered.
class OrderedDocumentSink {
 public:
  virtual ~OrderedDocumentSink() = default;
  // Writes document `index`. A failure ends the batch.
  virtual EngineResult<Unit> take(size_t index, const canvas::Document& document) = 0;
};

// Lets written documents go on a thread of its own: freeing a document's
// commands costs the writing thread as much as a good part of writing them.
// Past kMaxWaiting documents waiting, the caller frees its own.
class DocumentReleaser {
 public:
  static constexpr size_t kMaxWaiting = 8;
  DocumentReleaser() = default;
  DocumentReleaser(const DocumentReleaser&) = delete;
  DocumentReleaser& operator=(const DocumentReleaser&) = delete;
  ~DocumentReleaser() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void release(canvas::Document document) {
    if (!thread_.joinable() && !spawn_failed_) {
      auto spawned = parallel::NativeThread::spawn([this] { run(); });
      if (spawned.ok()) thread_ = std::move(spawned).value();
      else spawn_failed_ = true;
    }
    if (thread_.joinable()) {
      std::lock_guard<std::mutex> hold(lock_);
      if (waiting_.size() < kMaxWaiting) {
        waiting_.push_back(std::move(document));
        wake_.notify_one();
        return;
      }
    }
    document = canvas::Document{};
  }

 private:
  void run() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::vector<canvas::Document> taken;
      taken.swap(waiting_);
      hold.unlock();
      taken.clear();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<canvas::Document> waiting_;
  bool closing_ = false, spawn_failed_ = false;
  parallel::NativeThread thread_;  // joined before the members it reads go
};

struct OrderedBatchRules {
  // Each document rendered to its plan and replayed on the pool (spilled
  // while it waits when the environment asks).
  bool replay = false;
  // The failure of the lowest-indexed document that fails to render, the
  // sink having taken all before it; otherwise the first failure received.
  bool errors_in_input_order = false;
  // With one thread, no producer: the calling thread renders too.
  bool inline_when_serial = false;
};

struct OrderedBatchStats {
  uint64_t recv_wait_ns = 0, send_wait_ns = 0, write_ns = 0, send_count = 0, send_blocked = 0;
  uint64_t spill_files = 0, spill_bytes = 0;
  size_t capacity = 0, pending_max = 0;
  bool spilled = false;
};

// Renders the documents on pool workers driven by one producer thread,
// hands each to `sink` in input order on the calling thread and returns once
// the producer is done.
EngineResult<OrderedBatchStats> run_ordered_batch(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                  std::string_view css, const BatchWriterAids& aids,
                                                  OrderedBatchRules rules, OrderedDocumentSink& sink) {
  const bool replay = rules.replay;
  OrderedBatchStats stats;
  // Replay mode may spill documents that wait for their turn, into a
  // directory of this run's own (removed with its files however the run ends).
  std::optional<SpillRunDirectory> spill_run;
  std::optional<SpillStore> spill;
  if (replay) {
    if (std::optional<std::string> dir = spill_directory_from_environment()) {
      auto run = SpillRunDirectory::create(*dir);
      if (!run.ok()) return err(io_failure(run.error().message));
      spill_run.emplace(std::move(run).value());
      spill.emplace();
      spill->dir = spill_run->path();
      spill->dir_fd = spill_run->fd();
    }
  }
  const size_t workers = parallel::current_parallel_threads();
  const size_t capacity = batch_channel_capacity(workers);
  stats.capacity = capacity;
  BatchChannel channel(capacity);
  std::atomic<uint64_t> send_wait_ns{0}, send_count{0}, send_blocked{0};
  std::exception_ptr producer_failure;
  // Each worker takes the next document in input order as it gets free, so
  // documents finish about in order and the writer keeps pace with the
  // renderers rather than waiting on one worker's run of documents.
  std::atomic<size_t> next_claim{0};
  const std::vector<char> lanes(std::min(workers, htmls.size()));
  auto render_job = [&](size_t i) -> EngineResult<canvas::Document> {
    if (replay) return render_planned_batch_item(engine, css, i, htmls[i]);
    PreparedRenderInput input = prepare_render_input(engine, htmls[i], css, i);
    MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
    preshape_for_writer(engine, aids, rendered.document);
    return std::move(rendered.document);
  };
  if (rules.inline_when_serial && workers <= 1) {
    // One thread: each document rendered and taken in turn; those after a
    // failure are still rendered, as by workers.
    std::optional<EngineError> failure;
    for (size_t i = 0; i < htmls.size(); ++i) {
      EngineResult<canvas::Document> rendered = render_job(i);
      if (failure) continue;
      if (!rendered.ok()) {
        failure = std::move(rendered).error();
        continue;
      }
      auto written = sink.take(i, rendered.value());
      if (!written.ok()) failure = std::move(written).error();
    }
    if (failure) return err(std::move(*failure));
    return stats;
  }
  auto render_and_send = [&](size_t i) {
    BatchMessage message;
    message.index = i;
    message.result = render_job(i);
    if (replay) {
      channel.send(std::move(message));
      return;
    }
    const Clock::time_point sent = Clock::now();
    channel.send(std::move(message));
    const uint64_t waited = ns_since(sent);
    send_wait_ns.fetch_add(waited, std::memory_order_relaxed);
    send_count.fetch_add(1, std::memory_order_relaxed);
    if (waited > 1000000) send_blocked.fetch_add(1, std::memory_order_relaxed);
  };
  auto producer_body = [&]() noexcept {
    parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), workers);
    try {
      parallel::parallel_map_chunks(std::span<const char>(lanes), [&](size_t, char) {
        for (size_t i; (i = next_claim.fetch_add(1, std::memory_order_relaxed)) < htmls.size();) render_and_send(i);
      });
    } catch (...) {
      producer_failure = std::current_exception();
    }
    channel.sender_done();
  };
  auto spawned = parallel::NativeThread::spawn(producer_body);
  if (!spawned.ok()) parallel::fail_spawn(spawned.error());
  parallel::NativeThread producer = std::move(spawned).value();
  // Whatever ends this call, the producer's sends stop blocking before the
  // thread is joined (this guard is destroyed before `producer`).
  struct ReceiverGuard {
    BatchChannel& channel;
    ~ReceiverGuard() { channel.drop_receiver(); }
  } receiver_guard{channel};

  DocumentReleaser releaser;  // ends after the loop's documents are handed to it
  // A document waiting for its turn, in memory or in a spill file, or the
  // failure of its render when failures keep input order.
  using Waiting = std::variant<canvas::Document, SpilledFile, EngineError>;
  std::map<size_t, Waiting> pending;
  size_t next = 0;
  std::optional<EngineError> failure;
  while (!failure && next < htmls.size()) {
    const Clock::time_point waiting = Clock::now();
    std::optional<BatchMessage> message = channel.receive();
    stats.recv_wait_ns += ns_since(waiting);
    if (!message) {
      failure = io_failure(replay ? "jit batch channel closed unexpectedly" : "receiving on a closed channel");
      break;
    }
    const size_t index = message->index;
    Waiting entry;
    if (!message->result.ok()) {
      if (!rules.errors_in_input_order) {
        failure = std::move(message->result).error();
        break;
      }
      entry = std::move(message->result).error();
      message.reset();
    } else {
      canvas::Document arrived = std::move(message->result).value();
      message.reset();
      if (spill && pending.size() >= capacity) {
        auto spilled = write_spill_file(*spill, arrived);
        if (!spilled.ok()) {
          failure = io_failure(spilled.error().message);
          break;
        }
        // A document the reader would refuse stays in memory.
        if (spilled.value()) entry = std::move(*spilled.value());
      }
      if (entry.index() == 0) entry = std::move(arrived);
    }
    pending.emplace(index, std::move(entry));
    stats.pending_max = std::max(stats.pending_max, pending.size());
    for (auto it = pending.find(next); it != pending.end(); it = pending.find(next)) {
      Waiting taken = std::move(it->second);
      pending.erase(it);
      if (EngineError* failed = std::get_if<EngineError>(&taken)) {
        failure = std::move(*failed);
        break;
      }
      if (SpilledFile* spilled = std::get_if<SpilledFile>(&taken)) {
        auto read = read_spill_file(*spill, *spilled);
        if (!read.ok()) {
          failure = io_failure(read.error().message);
          break;
        }
        taken = std::move(read).value();
      }
      const Clock::time_point writing = Clock::now();
      auto written = sink.take(next, std::get<canvas::Document>(taken));
      stats.write_ns += ns_since(writing);
      releaser.release(std::move(std::get<canvas::Document>(taken)));
      if (!written.ok()) {
        failure = std::move(written).error();
        break;
      }
      ++next;
    }
  }
  pending.clear();
  channel.drop_receiver();
  producer.join();
  if (producer_failure) {
    // Memory that ran out while rendering is reported as such to the caller.
    try {
      std::rethrow_exception(producer_failure);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
    throw InternalFailure("a scoped thread panicked");
  }
  if (failure) return err(std::move(*failure));
  stats.send_wait_ns = send_wait_ns.load();
  stats.send_count = send_count.load();
  stats.send_blocked = send_blocked.load();
  if (spill) {
    stats.spilled = true;
    stats.spill_files = spill->files.load();
    stats.spill_bytes = spill->bytes.load();
  }
  return stats;
}

// Document `index` written as the next document of the PDF.
EngineResult<Unit> write_next_document(pdf::PdfWriter& writer, size_t index, const canvas::Document& document) {
  pdf::StreamPageContentCompiler compiler;
  auto written = pdf::write_single_stream(writer, index, document, compiler);
  if (!written.ok()) return err(io_failure(written.error().message));
  return Unit{};
}

// The file form's sink: each document written as the next document of the
// PDF.
class DocumentPerDocumentSink final : public OrderedDocumentSink {
 public:
  explicit DocumentPerDocumentSink(pdf::PdfWriter& writer) : writer_(writer) {}
  EngineResult<Unit> take(size_t index, const canvas::Document& document) override {
    return write_next_document(writer_, index, document);
  }

 private:
  pdf::PdfWriter& writer_;
};

// The bytes form's sink: the PDF the documents make once merged (one page
// list, written as document 0; under PDF/VT-1 one document each), begun on
// the first document's page size. Its failures wait for the end, where
// they come in the order the merge and the write would give them; the
// pipeline's render failures come before any of them.
class MergedBatchSink final : public OrderedDocumentSink {
 public:
  MergedBatchSink(const PdfEngine& engine, const BatchWriterAids& aids, std::vector<uint8_t>& bytes, size_t count)
      : engine_(engine),
        aids_(aids),
        bytes_(bytes),
        count_(count),
        vt_(engine.state().writer_options.profile == core::PdfProfile::Pdfvt1) {}

  EngineResult<Unit> take(size_t index, const canvas::Document& document) override {
    if (index == 0) begin(document.page_size);
    if (vt_) {
      // Each document as written one after another; the first failure stops the writing.
      if (failure_ || !writer_) return Unit{};
      auto written = write_next_document(*writer_, index, document);
      if (!written.ok()) failure_ = std::move(written).error();
      return Unit{};
    }
    // The merge takes pages of exactly the first document's size alone,
    // before anything is written.
    if (document.page_size != page_size_) mixed_sizes_ = true;
    if (mixed_sizes_ || !pages_) return Unit{};
    const bool last_document = index + 1 == count_;
    for (size_t k = 0; k < document.pages.size(); ++k) {
      // A failed page is kept by the sequence: the pages after it are only
      // checked for their fonts, and finish reports it.
      (void)pages_->write(document.pages[k], nullptr, !last_document || k + 1 < document.pages.size());
    }
    return Unit{};
  }

  // The byte count of the finished PDF.
  EngineResult<uint64_t> finish() {
    if (mixed_sizes_) return err(EngineError{EngineError::Kind::InconsistentPageSizes, {}});
    if (failure_) return err(std::move(*failure_));
    if (!writer_) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
    if (pages_) {
      auto finished = pages_->finish();
      pages_.reset();
      if (!finished.ok()) return err(io_failure(finished.error().message));
    }
    auto total = pdf::write_pdf_document(*writer_);
    if (!total.ok()) return err(io_failure(total.error().message));
    return total.value();
  }

 private:
  void begin(canvas::Size page_size) {
    page_size_ = page_size;
    auto begun = begin_engine_writer(engine_, pdf::PdfSink::memory(bytes_), page_size.width, page_size.height);
    if (!begun.ok()) {
      failure_ = std::move(begun).error();
      return;
    }
    writer_.emplace(std::move(begun).value());
    aid_batch_writer(*writer_, aids_);
    if (vt_) return;
    // The fonts are checked page by page as they come, as the merged
    // document's check over all its pages before the first is written.
    auto pages = pdf::PageSequence::begin(*writer_, 0, page_size, compiler_, true);
    if (!pages.ok()) {
      failure_ = io_failure(pages.error().message);
      return;
    }
    pages_.emplace(std::move(pages).value());
  }

  const PdfEngine& engine_;
  const BatchWriterAids& aids_;
  std::vector<uint8_t>& bytes_;
  const size_t count_;
  const bool vt_;
  canvas::Size page_size_;
  // Stays in place once begun: its page pipe holds it while pages are queued.
  std::optional<pdf::PdfWriter> writer_;
  pdf::StreamPageContentCompiler compiler_;
  std::optional<pdf::PageSequence> pages_;  // ended before the writer
  bool mixed_sizes_ = false;
  std::optional<EngineError> failure_;
};

}  // namespace

EngineResult<uint64_t> run_jit_batch_pipeline(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                              std::string_view css, pdf::PdfOutput& output) {
  const Clock::time_point start = Clock::now();
  const EngineState& state = engine.state();
  std::optional<std::string_view> first;
  if (!htmls.empty()) first = htmls[0];
  MQ_TRY(auto size, parse_and_compile_html(engine, first, css));
  const auto [width, height] = size;
  MQ_TRY(pdf::PdfWriter writer, begin_engine_writer(engine, pdf::PdfSink::stream(output, 1 << 20), width, height));
  if (htmls.empty()) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
  // Page contents are compressed and strings shaped beside the renderers:
  // this thread compiles and appends bytes.
  const BatchWriterAids aids = batch_writer_aids(engine);
  aid_batch_writer(writer, aids);

  OrderedBatchRules rules;
  rules.replay = state.jit_mode == JitMode::PlanAndReplay;
  DocumentPerDocumentSink sink(writer);
  MQ_TRY(OrderedBatchStats stats, run_ordered_batch(engine, htmls, css, aids, rules, sink));

  if (timing_line_enabled() && !rules.replay)
    std::fprintf(stderr, "[miraloten] parallel pipeline: recv_wait=%s write_time=%s\n",
                 format_duration(stats.recv_wait_ns).c_str(), format_duration(stats.write_ns).c_str());
  if (stats.spilled && state.jit_log)
    state.jit_log->write_line("{\"type\":\"jit.spill\",\"files\":" + std::to_string(stats.spill_files) +
                              ",\"bytes\":" + std::to_string(stats.spill_bytes) + "}");
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(io_failure(total.error().message));
  if (state.perf_log && !rules.replay) {
    diag::DebugLog& perf = *state.perf_log;
    perf.write_span("batch.recv_wait", std::nullopt, to_ms(stats.recv_wait_ns));
    perf.write_span("batch.send_wait", std::nullopt, to_ms(stats.send_wait_ns));
    perf.write_span("batch.write_time", std::nullopt, to_ms(stats.write_ns));
    perf.write_span("batch.total", std::nullopt, to_ms(ns_since(start)));
    const std::pair<std::string_view, uint64_t> counts[] = {
        {"bytes", total.value()},   {"docs", htmls.size()},           {"buffer_cap", stats.capacity},
        {"send_count", stats.send_count}, {"send_blocked", stats.send_blocked}, {"pending_max", stats.pending_max}};
    perf.write_counts("batch", std::nullopt, counts);
  }
  return total.value();
}

EngineResult<uint64_t> run_merged_batch_pipeline(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                 std::string_view css, std::vector<uint8_t>& bytes) {
  if (htmls.empty()) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
  const BatchWriterAids aids = batch_writer_aids(engine);
  MergedBatchSink sink(engine, aids, bytes, htmls.size());
  OrderedBatchRules rules;
  rules.errors_in_input_order = true;
  rules.inline_when_serial = true;
  MQ_TRY(OrderedBatchStats stats, run_ordered_batch(engine, htmls, css, aids, rules, sink));
  (void)stats;
  return sink.finish();
}

}  // namespace miraloten::engine
