#include "compiled/reflow_batch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "compiled/flow_pages.h"
#include "compiled/flow_program.h"
#include "compiled/html_bindings.h"
#include "engine/asset_loading.h"
#include "engine/render.h"
#include "parallel/channel.h"
#include "parallel/parallel.h"
#include "parallel/thread.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"

namespace miraloten::compiled {

using canvas::Document;

namespace {

using Clock = std::chrono::steady_clock;

EngineError reflow_io_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }
EngineError cancelled_error() { return EngineError{EngineError::Kind::Cancelled, {}}; }

bool is_set(const CancellationToken& token) { return token && token->load(std::memory_order_acquire); }

struct RecordResult {
  uint64_t record = 0;
  EngineResult<FlowInstance> instance = err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
};

// Consecutive records for one worker: a worker woken for a job takes a few
// records, so that the calling thread wakes workers less often than it
// writes records.
// The job also carries records the calling thread has written: the worker
// that allocated most of their memory releases it, not the writing thread.
struct JobRange {
  uint64_t first = 0, count = 0;
  std::vector<FlowInstance> spent;
};

// Jobs for the workers: unbounded, one sender (the calling thread), any
// number of receivers taking one job at a time; closed at shutdown.
using JobChannel = parallel::Channel<JobRange>;
// Results back to the calling thread: bounded at the window, never blocking
// a worker (try_send), received with a timeout; disconnected once every
// worker has left.
using ResultChannel = parallel::Channel<RecordResult>;

struct WorkerContext {
  const ReflowProgram& program;
  const pdf::PaintProgramCache& paint_programs;
  Pt page_width, page_height;
  pdf::PageEncodeSettings encode;
  // With a single worker the calling thread, which would otherwise wait for
  // it, compresses the pages the worker spliced, unless it is behind: while
  // `backlog` or more records sent wait to be written, the worker compresses.
  bool compress_on_worker;
  static constexpr uint64_t backlog = 2;
  std::atomic<uint64_t>& written;  // records the calling thread has written
  std::span<const BindingColumn* const> columns;
  JobChannel& jobs;
  // Jobs sent and not yet taken, as a hint: an idle worker watches it a
  // moment before it sleeps on the channel, so that the calling thread,
  // when it hands out the next job soon, has no sleeping worker to wake.
  std::atomic<uint64_t>& jobs_waiting;
  ResultChannel& results;
  std::atomic<bool>& stop;
  std::atomic<bool>& failed;  // a worker ended by an unexpected failure
  const CancellationToken& token;
  const std::shared_ptr<diag::DebugLog>& perf_log;
};

void run_reflow_worker(WorkerContext& context) {
  WorkerDom dom = clone_compiled_dom(context.program.dom);
  GlyphUseMap glyph_use;
  uint64_t sent = 0;  // results this worker has sent
  // The page sizes of the variants kept for reuse, by serial: the same for
  // every record laid out on one.
  std::unordered_map<uint64_t, std::vector<canvas::PageGeometry>> kept_geometries;
  for (;;) {
    if (is_set(context.token)) {
      context.stop = true;
      return;
    }
    std::optional<JobRange> job;
    const Clock::time_point idle = Clock::now();
    while (!context.stop && Clock::now() - idle < std::chrono::microseconds(100)) {
      if (context.jobs_waiting.load(std::memory_order_relaxed) > 0 && (job = context.jobs.try_receive())) break;
      std::this_thread::yield();
    }
    if (!job) job = context.jobs.receive();
    if (!job) return;
    context.jobs_waiting.fetch_sub(1, std::memory_order_relaxed);
    job->spent.clear();
    for (uint64_t record = job->first; record - job->first < job->count; ++record) {
      if (context.stop) return;
      if (is_set(context.token)) {
        context.stop = true;
        return;
      }
      RecordResult result{
          record, compile_flow_program(context.program, record, dom, glyph_use, context.columns, context.perf_log)};
      if (result.instance.ok()) {
        FlowInstance& instance = result.instance.value();
        const FlowProgram& variant = *instance.program;
        std::vector<canvas::PageGeometry>* known = nullptr;
        if (variant.kept && variant.serial != 0) {
          auto [at, fresh] = kept_geometries.try_emplace(variant.serial);
          known = &at->second;
          if (!fresh) instance.geometries = *known;
        }
        if (instance.geometries.empty()) {
          instance.geometries.reserve(variant.prototype->pages.size());
          for (const canvas::Page& page : variant.prototype->pages)
            instance.geometries.push_back(
                canvas::page_size_from_commands(page.commands, context.page_width, context.page_height));
          if (known) *known = instance.geometries;
        }
      }
      if (result.instance.ok() && !context.paint_programs.empty()) {
        // Pages seen before are spliced (and encoded) here when all of them can be.
        FlowInstance& instance = result.instance.value();
        const bool compress =
            context.compress_on_worker || sent >= context.written.load(std::memory_order_relaxed) + context.backlog;
        auto encoded =
            render_reflow_record_pages(context.paint_programs, instance, instance.geometries, context.encode, compress);
        if (!encoded.ok()) {
          result.instance = err(std::move(encoded).error());
        } else {
          instance.encoded_pages = std::move(encoded).value();
          instance.encode_on_writer = instance.encoded_pages && !compress;
        }
      }
      for (;;) {
        if (is_set(context.token)) {
          context.stop = true;
          return;
        }
        const ResultChannel::Sent outcome = context.results.try_send(result);
        if (outcome == ResultChannel::Sent::Sent) break;
        if (outcome == ResultChannel::Sent::Closed) return;
        if (context.stop) return;
        std::this_thread::yield();
      }
      ++sent;
    }
  }
}

}  // namespace

ReflowBatchShape reflow_batch_shape(uint64_t records, size_t thread_budget) {
  if (records == 0) return {1, 1};
  const size_t workers = size_t(std::min<uint64_t>(records, std::max<size_t>(thread_budget, 1)));
  const size_t capacity = workers > 64 ? 256 : std::min<size_t>(4 * workers, 256);
  return {workers, capacity, std::max<size_t>(capacity / (2 * workers), 1)};
}

ReflowBatchPlan plan_reflow_batch(uint64_t records) {
  ReflowBatchPlan plan;
  plan.shape = reflow_batch_shape(records, parallel::current_parallel_threads());
  const uint64_t first = std::min<uint64_t>(records, plan.shape.capacity);
  plan.first_jobs.reserve(first);
  for (uint64_t i = 0; i < first; ++i) plan.first_jobs.push_back(i);
  return plan;
}

EngineResult<uint64_t> render_compiled_reflow_batch(const CompiledDocument& document, const ReflowProgram& program,
                                                    uint64_t records, std::span<const BindingColumn* const> columns,
                                                    CompiledFlowCompression compression, pdf::PdfSink sink,
                                                    const CancellationToken& token) {
  if (is_set(token)) return err(cancelled_error());
  const Clock::time_point start = Clock::now();
  const auto& templates = program.prepared.page_templates;
  if (!templates || templates->empty()) return err(EngineError{EngineError::Kind::NoPageTemplate, {}});

  pdf::PdfWriterOptions options = document.writer_options;
  options.compact_compression = compression == CompiledFlowCompression::Compact;
  std::optional<pdf::FontFamilyLookup> lookup;
  if (document.fonts) {
    std::shared_ptr<const font::FontRegistry> registry = document.fonts;
    lookup = pdf::FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
  }
  auto begun = pdf::begin_pdf_output(std::move(sink), templates->front().page_width, templates->front().page_height,
                                     lookup, options, document.jit_log, document.perf_log);
  if (!begun.ok()) return err(writer_failure(begun.error()));
  pdf::PdfWriter writer = std::move(begun).value();
  writer.registry = document.fonts;
  writer.assets = engine::pdf_image_reader(document.assets);

  // A batch of as many records as the last successful one starts from a
  // private copy of its paint programs (programs shared, never changed).
  FlowCaches& caches = *program.flow_caches;
  std::shared_ptr<pdf::PaintProgramCache> paint_programs;
  {
    std::lock_guard lock(caches.paint_mutex);
    if (caches.paint_programs && caches.paint_records == records)
      paint_programs = caches.paint_programs->copy(caches.paint_programs->font_links(), true);
  }
  if (!paint_programs) paint_programs = std::make_shared<pdf::PaintProgramCache>();
  FlowPageWriter page_writer{writer, paint_programs};
  const pdf::PageEncodeSettings encode{options.compress_streams, options.compress_threshold,
                                       options.compact_compression};
  page_writer.encode = encode;

  const ReflowBatchPlan plan = plan_reflow_batch(records);
  const ReflowBatchShape shape = plan.shape;
  JobChannel jobs(JobChannel::kUnbounded);
  ResultChannel results(shape.capacity, shape.workers);
  std::atomic<bool> stop{false}, failed{false};
  std::atomic<uint64_t> jobs_waiting{0}, written{0};
  const uint64_t first_jobs = plan.first_jobs.size();
  for (uint64_t at = 0; at < first_jobs; at += shape.chunk) {
    jobs_waiting.fetch_add(1, std::memory_order_relaxed);
    jobs.send(JobRange{at, std::min<uint64_t>(shape.chunk, first_jobs - at)});
  }
  uint64_t next_to_schedule = first_jobs;

  std::mutex failure_mutex;
  std::exception_ptr worker_failure;
  WorkerContext context{program,
                        *paint_programs,
                        writer.page_width,
                        writer.page_height,
                        encode,
                        shape.workers > 1,
                        written,
                        columns,
                        jobs,
                        jobs_waiting,
                        results,
                        stop,
                        failed,
                        token,
                        document.perf_log};
  const size_t worker_budget = std::max<size_t>(parallel::current_parallel_threads() / shape.workers, 1);
  std::vector<parallel::NativeThread> workers;
  workers.reserve(shape.workers);
  // Whatever ends this call, the workers are told to stop and joined before
  // the channels go (the guard is declared after them, so it runs first).
  struct Shutdown {
    std::atomic<bool>& stop;
    JobChannel& jobs;
    ResultChannel& results;
    std::vector<parallel::NativeThread>& workers;
    ~Shutdown() {
      stop = true;
      jobs.close();
      results.drop_receiver();
      for (parallel::NativeThread& w : workers) w.join();
    }
  } shutdown{stop, jobs, results, workers};
  for (size_t i = 0; i < shape.workers; ++i) {
    auto spawned = parallel::NativeThread::spawn([&]() noexcept {
      try {
        // The workers share the thread budget: layout inside a record does
        // not start threads beyond it.
        parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), worker_budget);
        run_reflow_worker(context);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!worker_failure) worker_failure = std::current_exception();
        failed = true;
        stop = true;
      }
      results.sender_done();
    });
    if (!spawned.ok()) {
      // The threads not started never send: the channel must not wait for them.
      for (size_t j = i; j < shape.workers; ++j) results.sender_done();
      parallel::fail_spawn(spawned.error());
    }
    workers.push_back(std::move(spawned).value());
  }

  // The reorder buffer: a record waits in the slot of its index modulo the
  // window (every record in flight lies within the window).
  std::vector<std::optional<FlowInstance>> reorder(shape.capacity);
  std::vector<FlowInstance> spent;  // written, handed to a worker with the next job
  uint64_t next_to_write = 0, pages = 0;
  std::optional<EngineError> failure;
  bool was_cancelled = false;
  // Hands the window's free records to the workers: whole jobs only,
  // unless `all` (the calling thread is about to wait for results).
  auto schedule = [&](bool all) -> bool {
    const uint64_t limit =
        records - next_to_write > shape.capacity ? next_to_write + shape.capacity : records;
    while (next_to_schedule < limit) {
      const uint64_t count = std::min<uint64_t>(shape.chunk, limit - next_to_schedule);
      if (count < shape.chunk && !all) break;
      jobs_waiting.fetch_add(1, std::memory_order_relaxed);
      const bool queued = jobs.send(JobRange{next_to_schedule, count, std::move(spent)});
      spent.clear();
      if (!queued) {
        failure = reflow_io_failure("compiled reflow workers stopped accepting scheduled records");
        return false;
      }
      next_to_schedule += count;
    }
    return true;
  };
  // Writes the records that are next in order.
  auto write_ready = [&]() -> void {
    for (;;) {
      std::optional<FlowInstance>& slot = reorder[size_t(next_to_write % shape.capacity)];
      if (!slot) return;
      if (is_set(token)) {
        was_cancelled = true;
        return;
      }
      FlowInstance record = std::move(*slot);
      slot.reset();
      const uint64_t count = record.program->prototype->pages.size();
      pages = pages > UINT64_MAX - count ? UINT64_MAX : pages + count;
      auto outcome = write_compiled_flow_record(page_writer, next_to_write, record);
      if (!outcome.ok()) {
        failure = std::move(outcome).error();
        return;
      }
      spent.push_back(std::move(record));
      ++next_to_write;
      written.store(next_to_write, std::memory_order_relaxed);
      if (!schedule(false)) return;
    }
  };
  std::vector<RecordResult> arrived;
  arrived.reserve(shape.capacity);
  while (records > 0) {
    if (is_set(token)) {
      was_cancelled = true;
      break;
    }
    if (failed) break;
    arrived.clear();
    ResultChannel::Received received = results.receive_all_for(std::chrono::milliseconds(0), arrived);
    if (received == ResultChannel::Received::Timeout) {
      // Nothing to write: the whole window goes to the workers before waiting.
      if (!schedule(true)) break;
      // The next result is usually moments away: polled a little before
      // sleeping, so that neither side pays for a wake-up.
      const Clock::time_point poll_until = Clock::now() + std::chrono::microseconds(50);
      do {
        std::this_thread::yield();
        received = results.receive_all_for(std::chrono::milliseconds(0), arrived);
      } while (received == ResultChannel::Received::Timeout && Clock::now() < poll_until);
      if (received == ResultChannel::Received::Timeout)
        received = results.receive_all_for(std::chrono::milliseconds(25), arrived);
    }
    if (received == ResultChannel::Received::Message) {
      for (RecordResult& result : arrived) {
        if (is_set(token)) {
          was_cancelled = true;
          break;
        }
        if (!result.instance.ok()) {
          failure = std::move(result.instance).error();
          break;
        }
        if (result.record < next_to_write || result.record - next_to_write >= shape.capacity)
          internal_failure("a compiled reflow record arrived outside the window");
        reorder[size_t(result.record % shape.capacity)].emplace(std::move(result.instance).value());
        write_ready();
        if (failure || was_cancelled) break;
      }
      arrived.clear();
      if (failure || was_cancelled || next_to_write >= records) break;
    } else if (received == ResultChannel::Received::Timeout) {
      if (next_to_write >= records) break;
    } else {
      if (is_set(token)) {
        was_cancelled = true;
        break;
      }
      if (!failed) failure = reflow_io_failure("compiled reflow worker channel closed early");
      break;
    }
  }
  arrived.clear();
  reorder.clear();
  stop = true;
  jobs.close();
  results.drop_receiver();
  for (parallel::NativeThread& w : workers) w.join();
  if (worker_failure) {
    // Memory that ran out on a worker is reported as such to the caller.
    try {
      std::rethrow_exception(worker_failure);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
    throw InternalFailure("a scoped thread panicked");
  }
  if (token && (was_cancelled || is_set(token))) return err(cancelled_error());
  if (failure) return err(std::move(*failure));

  std::shared_ptr<pdf::PaintProgramCache> snapshot =
      pdf::snapshot_paint_program_cache(*paint_programs, flow_font_links(page_writer));
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(writer_failure(total.error()));
  {
    std::lock_guard lock(caches.paint_mutex);
    caches.paint_records = records;
    caches.paint_programs = std::move(snapshot);
  }
  if (document.perf_log) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    document.perf_log->write_span("compile.reflow.batch", 0, ms);
    const std::pair<std::string_view, uint64_t> counts[] = {
        {"records", records},          {"pages", pages},          {"workers", shape.workers},
        {"buffer_cap", shape.capacity}, {"bytes", total.value()}, {"compression_compact", options.compact_compression}};
    document.perf_log->write_counts("compile.reflow.batch", 0, counts);
  }
  return total.value();
}

}  // namespace miraloten::compiled
