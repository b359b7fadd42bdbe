#include "compiled/reflow_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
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

// A record laid out, held by the worker that made it until it is written:
// that worker then releases it, so memory goes back on the thread that
// allocated it (neither on the writing thread nor on another worker).
struct RecordHolder {
  uint64_t record = 0;
  std::optional<EngineResult<FlowInstance>> result;
};

// A worker's holders: those not yet seen written, in record order, and
// those free for its next records. Kept with the batch, not the worker: the
// writer may still read a worker's last records after the worker ended.
struct WorkerRecords {
  std::deque<std::unique_ptr<RecordHolder>> held;
  std::vector<std::unique_ptr<RecordHolder>> free;
};

// The window: a ring of C slots, record r in slot r mod C. A worker claims
// the next record (one atomic step, no lock) while it lies within C records
// of the next one to write, lays it out and publishes it in its slot; the
// writer (BatchWriter) takes the slots in record order.
// A cache line each: neighbouring slots are written by different threads.
struct alignas(64) RecordSlot {
  std::atomic<uint64_t> ready{0};  // record + 1 once `holder` holds that record
  // Record + 1 of the last record whose publication a worker took here: a
  // record laid out twice (a helper's copy of a stalled one) is published
  // once, by the first to finish.
  std::atomic<uint64_t> taken{0};
  RecordHolder* holder = nullptr;
  // Buffers of objects the writer has written, left by it for the worker
  // that publishes the slot's next record: page bytes go round without
  // being freed.
  std::vector<std::vector<uint8_t>> spare;
};

// What the workers and the calling thread share. Sleeping is rare: a thread
// with nothing to do polls a moment first; the other side wakes it only
// when it counts a sleeper, so that a busy batch takes no lock per record.
struct BatchShared {
  BatchShared(uint64_t records, size_t capacity, size_t wake_batch, size_t workers)
      : records(records), capacity(capacity), wake_batch(wake_batch), slots(capacity), worker_records(workers) {}
  const uint64_t records;
  const uint64_t capacity;
  const uint64_t wake_batch;  // claimable records worth waking a sleeping worker for
  std::vector<RecordSlot> slots;
  std::vector<WorkerRecords> worker_records;  // one per worker
  // The counters each side writes on cache lines of their own: the workers
  // claim, the writer counts what it has written, and both poll the rest.
  alignas(64) std::atomic<uint64_t> next_claim{0};  // the next record no worker has taken
  alignas(64) std::atomic<uint64_t> written{0};     // records written
  alignas(64) std::atomic<bool> stop{false};
  // Record + 1 of the last stalled record an idle worker took to help with.
  std::atomic<uint64_t> helped{0};
  // The writer role is held.
  alignas(64) std::atomic<bool> writing{false};
  std::atomic<bool> failed{false};  // a worker ended by an unexpected failure
  std::atomic<size_t> alive{0};     // workers not yet ended
  // Workers asleep for want of claimable records, and their wake-up.
  alignas(64) std::atomic<size_t> sleepers{0};
  std::mutex work_mutex;
  std::condition_variable work_ready;
  // Under work_mutex: the workers waiting on work_ready, and the wake-ups
  // sent to them that none has taken yet. A woken worker takes a moment to
  // run: meanwhile another wake-up is sent only for another sleeper, not
  // one per record claimed (each is a system call).
  size_t waiting = 0;
  size_t wakes_pending = 0;
  // The calling thread, out of claims, asleep until the batch ends.
  alignas(64) std::mutex writer_mutex;
  std::condition_variable writer_wake;

  // Sequentially consistent loads (plain loads on x86): a worker going to
  // sleep reads them after counting itself a sleeper, the writer counts the
  // sleepers after storing `written` and a fence, so one of the two sees
  // the other.
  uint64_t claim_limit() const {
    const uint64_t done = written.load(std::memory_order_seq_cst);
    return records - done > capacity ? done + capacity : records;
  }
  uint64_t claimable() const {
    const uint64_t limit = claim_limit();
    const uint64_t next = next_claim.load(std::memory_order_seq_cst);
    return next < limit ? limit - next : 0;
  }
  // The next record to lay out, if one lies within the window.
  std::optional<uint64_t> claim() {
    uint64_t next = next_claim.load(std::memory_order_relaxed);
    for (;;) {
      if (next >= claim_limit()) return std::nullopt;
      if (next_claim.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        return next;
    }
  }
  // Wakes one sleeping worker when there is work worth it (at least `least`
  // claimable records).
  void wake_worker(uint64_t least) {
    if (sleepers.load(std::memory_order_seq_cst) == 0 || claimable() < std::max<uint64_t>(least, 1)) return;
    {
      std::lock_guard lock(work_mutex);
      if (wakes_pending >= waiting) return;
      ++wakes_pending;
    }
    work_ready.notify_one();
  }
  // Sleeps until there is a record to claim or the batch stops.
  void sleep_for_work() {
    std::unique_lock lock(work_mutex);
    ++waiting;
    while (!stop.load(std::memory_order_seq_cst) && claimable() == 0) {
      work_ready.wait(lock);
      if (wakes_pending > 0) --wakes_pending;
    }
    --waiting;
  }
  void wake_writer() {
    { std::lock_guard lock(writer_mutex); }
    writer_wake.notify_one();
  }
  void shut_down() {
    {
      std::lock_guard lock(work_mutex);
      stop.store(true, std::memory_order_seq_cst);
    }
    work_ready.notify_all();
  }
};

// The writing of records, strictly in record order, by whichever thread
// holds the writer role (`BatchShared::writing`). The PDF writer and these
// fields belong to the thread that holds it; they change hands through
// that flag.
struct BatchWriter {
  BatchWriter(BatchShared& shared, FlowPageWriter& page_writer, const CancellationToken& token)
      : shared(shared), page_writer(page_writer), token(token) {}
  BatchShared& shared;
  FlowPageWriter& page_writer;
  const CancellationToken& token;
  uint64_t next_to_write = 0, pages = 0;
  std::optional<EngineError> failure;
  bool cancelled = false;

  RecordSlot& slot_of(uint64_t r) { return shared.slots[size_t(r % shared.capacity)]; }
  // Whether the next record's slot holds it.
  bool next_ready() const {
    return shared.slots[size_t(next_to_write % shared.capacity)].ready.load(std::memory_order_seq_cst) ==
           next_to_write + 1;
  }
  // Asks for a ready record's holder, or (`deep`, once the holder is near)
  // for what its writing reads next: the variant and the page objects.
  void prefetch_record(uint64_t r, bool deep) {
    if (r >= shared.records) return;
    const RecordSlot& slot = slot_of(r);
    if (slot.ready.load(std::memory_order_acquire) != r + 1) return;
    const RecordHolder* holder = slot.holder;
    if (!deep) {
      for (size_t at = 0; at < sizeof(RecordHolder); at += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(holder) + at);
      return;
    }
    if (!holder->result || !holder->result->ok()) return;
    const FlowInstance& instance = holder->result->value();
    __builtin_prefetch(instance.program.get());
    __builtin_prefetch(instance.overrides.data());
    if (instance.encoded_pages)
      for (const pdf::PreparedPageContent& page : *instance.encoded_pages) {
        const uint8_t* bytes = page.object.data();
        for (size_t at = 0; at < std::min<size_t>(page.object.size(), 1024); at += 64) __builtin_prefetch(bytes + at);
      }
  }
  // Writes the next record, whose slot holds it. False when the batch ends
  // here: the record's error or the writer's (`failure`).
  bool write_next() {
    RecordSlot& slot = slot_of(next_to_write);
    // Records are taken strictly in order, so the first failing record
    // ends the batch whatever the worker timing.
    EngineResult<FlowInstance>& result = *slot.holder->result;
    if (!result.ok()) {
      failure = std::move(result).error();
      return false;
    }
    // The next records were laid out on other cores: their memory is
    // asked for now, so that it arrives while this one is written.
    prefetch_record(next_to_write + 1, true);
    prefetch_record(next_to_write + 2, false);
    FlowInstance& record = result.value();
    const uint64_t count = record.program->prototype->pages.size();
    pages = pages > UINT64_MAX - count ? UINT64_MAX : pages + count;
    auto outcome = write_compiled_flow_record(page_writer, next_to_write, record);
    if (!outcome.ok()) {
      failure = std::move(outcome).error();
      return false;
    }
    // Buffers of objects written go back to the workers through the slot
    // (before it is released): about two per page keeps them in step.
    std::vector<std::vector<uint8_t>>& spent = page_writer.spent_buffers;
    for (size_t n = std::min<size_t>(spent.size(), 2 * count + 1); n > 0; --n) {
      slot.spare.push_back(std::move(spent.back()));
      spent.pop_back();
    }
    ++next_to_write;
    // A release store: the workers poll this line, and a full barrier here
    // would wait for all of them to give it up. A fence orders it before
    // the sleepers are counted, when they are.
    shared.written.store(next_to_write, std::memory_order_release);
    return true;
  }
};

// With the writer role: a thread takes a turn after publishing a record
// (see WorkerContext::writes_first) and whenever it fails to claim one, and
// writes every record ready in order from the next one, unless another
// thread holds the role. The holder looks again after giving the role up, so
// a record published meanwhile is never left unwritten. A record published
// without a turn is written by a later one: the calling thread's, after its
// next record, or that of the thread which fills the window or takes the
// last claim, whose record is published after this one and so with a turn.
// On the batch's end (all written, a failure, cancellation) the role is
// kept: nobody writes again.
void take_turn_writing(BatchWriter& writer) {
  BatchShared& shared = writer.shared;
  for (;;) {
    const uint64_t next = shared.written.load(std::memory_order_acquire);
    if (next >= shared.records ||
        shared.slots[size_t(next % shared.capacity)].ready.load(std::memory_order_seq_cst) != next + 1)
      return;
    if (shared.writing.exchange(true, std::memory_order_seq_cst)) return;
    bool ended = false;
    while (!ended && writer.next_to_write < shared.records && writer.next_ready()) {
      if (is_set(writer.token)) {
        writer.cancelled = true;
        ended = true;
      } else if (shared.stop.load(std::memory_order_relaxed)) {
        ended = true;
      } else {
        ended = !writer.write_next();
      }
    }
    if (ended || writer.next_to_write == shared.records) {
      // Done either way: the workers asleep for want of window, the
      // calling thread among them, wake and end.
      shared.shut_down();
      shared.wake_writer();
      return;
    }
    // Workers asleep for want of window are woken now that it moved.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (shared.sleepers.load(std::memory_order_seq_cst) > 0) shared.wake_worker(shared.wake_batch);
    shared.writing.store(false, std::memory_order_seq_cst);
  }
}

struct WorkerContext {
  size_t index;  // of the worker
  const ReflowProgram& program;
  const pdf::PaintProgramCache& paint_programs;
  Pt page_width, page_height;
  pdf::PageEncodeSettings encode;
  std::span<const BindingColumn* const> columns;
  BatchShared& shared;
  const CancellationToken& token;
  const std::shared_ptr<diag::DebugLog>& perf_log;
  BatchWriter& writer;  // the writer role
  // The calling thread: it takes a turn writing after each record it
  // publishes. The others take one only when they could not claim a record
  // anyway (the window is full or every record is claimed), so that the
  // writer's state seldom moves to another core.
  bool writes_first;
};

// How long an idle worker polls before it sleeps.
constexpr auto kWorkerPoll = std::chrono::microseconds(100);

// A wait is usually over within microseconds (the writer frees a slot, a
// worker publishes a record): a thread spins that long on the processor's
// pause hint before it polls with a system call per look.
constexpr int kSpins = 48;

template <class Ready>
bool spin_until(Ready&& ready) {
  for (int i = 0; i < kSpins; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return ready();
}

// Sets `mark` to record + 1 unless it names that record or a later one
// already; whether this call set it (the first of the threads racing for a
// record wins).
bool mark_record(std::atomic<uint64_t>& mark, uint64_t record) {
  uint64_t seen = mark.load(std::memory_order_relaxed);
  do {
    if (seen > record) return false;
  } while (!mark.compare_exchange_weak(seen, record + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

// Object buffers a worker keeps for its next pages; more are freed.
constexpr size_t kWorkerSpareBuffers = 64;

void run_reflow_worker(WorkerContext& context) {
  BatchShared& shared = context.shared;
  WorkerDom dom = clone_compiled_dom(context.program.dom);
  GlyphUseMap glyph_use;
  pdf::PaintProgramView paint_view(context.paint_programs);
  std::vector<std::vector<uint8_t>> spare;
  // The memo goes back to the caches however the worker ends.
  FlowCaches& caches = *context.program.flow_caches;
  struct MemoLease {
    FlowCaches& caches;
    std::unique_ptr<FlowWorkerMemo> memo;
    ~MemoLease() { return_flow_worker_memo(caches, std::move(memo)); }
  } lease{caches, take_flow_worker_memo(caches)};
  WorkerRecords& mine = shared.worker_records[context.index];
  // The page sizes of the variants kept for reuse, by serial: the same for
  // every record laid out on one (the page size they default to is the
  // program's), so kept with the memo for later batches.
  std::unordered_map<uint64_t, std::vector<canvas::PageGeometry>>& kept_geometries = lease.memo->geometries;
  // Lays out a record into a holder of this worker's; none when the token
  // was set meanwhile (the batch is then shut down).
  auto lay_out = [&](uint64_t record, GlyphUseMap& glyphs,
                     const std::shared_ptr<diag::DebugLog>& perf_log) -> std::unique_ptr<RecordHolder> {
    EngineResult<FlowInstance> result =
        compile_flow_program(context.program, record, dom, glyphs, context.columns, perf_log, lease.memo.get());
    if (result.ok()) {
      FlowInstance& instance = result.value();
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
    if (result.ok() && !context.paint_programs.empty()) {
      // Pages seen before are spliced (and encoded) here when all of them can be.
      FlowInstance& instance = result.value();
      instance.paint_version = paint_view.refresh();
      auto encoded = render_reflow_record_pages(paint_view, instance, instance.geometries, context.encode, spare);
      if (!encoded.ok())
        result = err(std::move(encoded).error());
      else
        instance.encoded_pages = std::move(encoded).value();
    }
    if (is_set(context.token)) {
      shared.shut_down();
      return nullptr;
    }
    std::unique_ptr<RecordHolder> holder;
    if (!mine.free.empty()) {
      holder = std::move(mine.free.back());
      mine.free.pop_back();
    } else {
      holder = std::make_unique<RecordHolder>();
    }
    holder->record = record;
    holder->result.emplace(std::move(result));
    return holder;
  };
  // A holder this worker is done with: its record released, the holder kept
  // for the next.
  auto recycle = [&](std::unique_ptr<RecordHolder> holder) {
    holder->result.reset();
    mine.free.push_back(std::move(holder));
  };
  // Publishes a record in its slot and, for the calling thread or when no
  // record is left to claim, takes a turn writing; unless the record was
  // published already (by a helper, or by the worker a helper stood in
  // for): this copy is then released here.
  auto publish = [&](std::unique_ptr<RecordHolder> holder) {
    const uint64_t record = holder->record;
    RecordSlot& slot = shared.slots[size_t(record % shared.capacity)];
    if (!mark_record(slot.taken, record)) {
      recycle(std::move(holder));
      return;
    }
    // The buffers the writer left here after the slot's last record: until
    // this record is published the writer does not come back to the slot
    // (a worker taking them as it claims could meet it there, writing a
    // copy of its record that a helper published first).
    for (std::vector<uint8_t>& buffer : slot.spare)
      if (spare.size() < kWorkerSpareBuffers) spare.push_back(std::move(buffer));
    slot.spare.clear();
    slot.holder = holder.get();
    mine.held.push_back(std::move(holder));
    slot.ready.store(record + 1, std::memory_order_seq_cst);
    if (context.writes_first || shared.claimable() == 0 ||
        shared.next_claim.load(std::memory_order_seq_cst) >= shared.records)
      take_turn_writing(context.writer);
  };
  // An idle worker lays out the record the writer waits for when no record
  // has been written since `seen` and that record, claimed, is still not
  // published: its worker has likely lost its processor, and on a busy
  // machine it may not get one back for milliseconds while the window stays
  // full. Whoever finishes first publishes it; the bytes are the same.
  // Gives whether this worker helped.
  auto help_stalled = [&](uint64_t seen) -> bool {
    const uint64_t next = shared.written.load(std::memory_order_acquire);
    if (next != seen || next >= shared.records || next >= shared.next_claim.load(std::memory_order_acquire))
      return false;
    if (shared.slots[size_t(next % shared.capacity)].ready.load(std::memory_order_acquire) == next + 1) return false;
    if (!mark_record(shared.helped, next)) return false;
    // Its glyphs all reported (not only those new to this worker, which may
    // have laid out later records): the writer keeps each glyph's text from
    // the first record written that uses it, as when the record's own
    // worker publishes it. Its worker logs it; this copy does not.
    GlyphUseMap glyphs;
    std::unique_ptr<RecordHolder> holder = lay_out(next, glyphs, nullptr);
    if (holder) publish(std::move(holder));
    return true;
  };
  for (;;) {
    if (is_set(context.token)) {
      shared.shut_down();
      return;
    }
    if (shared.stop.load(std::memory_order_relaxed)) return;
    std::optional<uint64_t> claimed = shared.claim();
    if (!claimed) {
      // The window is full, or every record is claimed: the next record may
      // wait for a writer, and otherwise the writer usually frees a slot in
      // a moment, so the worker polls before it sleeps (or, out of claims,
      // before it ends).
      take_turn_writing(context.writer);
      const bool exhausted = shared.next_claim.load(std::memory_order_relaxed) >= shared.records;
      const uint64_t seen = shared.written.load(std::memory_order_acquire);
      if (exhausted && seen >= shared.records) return;
      auto moved = [&] {
        return shared.stop.load(std::memory_order_relaxed) ||
               (exhausted ? shared.written.load(std::memory_order_acquire) != seen : shared.claimable() > 0);
      };
      if (spin_until(moved)) continue;
      const Clock::time_point idle = Clock::now();
      while (!moved() && Clock::now() - idle < kWorkerPoll) std::this_thread::yield();
      if (moved()) continue;
      if (help_stalled(seen)) continue;
      // Out of claims, a worker stays while records are being written, and
      // ends once none has been for a poll period and it has not helped.
      if (exhausted) return;
      if (shared.claimable() == 0 && !shared.stop.load(std::memory_order_relaxed)) {
        shared.sleepers.fetch_add(1, std::memory_order_seq_cst);
        shared.sleep_for_work();
        shared.sleepers.fetch_sub(1, std::memory_order_seq_cst);
      }
      continue;
    }
    const uint64_t record = *claimed;
    // More work than this worker takes: another sleeping one joins in.
    shared.wake_worker(shared.wake_batch);
    // This worker's records written since: released here.
    const uint64_t written = shared.written.load(std::memory_order_acquire);
    while (!mine.held.empty() && mine.held.front()->record < written) {
      recycle(std::move(mine.held.front()));
      mine.held.pop_front();
    }
    std::unique_ptr<RecordHolder> holder = lay_out(record, glyph_use, context.perf_log);
    if (!holder) return;
    publish(std::move(holder));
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

  const ReflowBatchShape shape = reflow_batch_shape(records, parallel::current_parallel_threads());
  BatchShared shared(records, shape.capacity, shape.chunk, shape.workers);
  BatchWriter batch_writer{shared, page_writer, token};

  std::mutex failure_mutex;
  std::exception_ptr worker_failure;
  std::vector<WorkerContext> contexts;
  contexts.reserve(shape.workers);
  // No more threads are busy than the budget: this thread is a worker
  // itself (with a budget of one, the only one: nothing is spawned), and
  // the writer role goes to whichever thread publishes the next record to
  // write.
  for (size_t i = 0; i < shape.workers; ++i)
    contexts.push_back(WorkerContext{i, program, *paint_programs, writer.page_width, writer.page_height, encode,
                                     columns, shared, token, document.perf_log, batch_writer,
                                     i + 1 == shape.workers});
  const size_t worker_budget = std::max<size_t>(parallel::current_parallel_threads() / shape.workers, 1);
  auto run_worker = [&](size_t i) noexcept {
    WorkerContext& context = contexts[i];
    try {
      // The workers share the thread budget: layout inside a record does
      // not start threads beyond it.
      parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), worker_budget);
      run_reflow_worker(context);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!worker_failure) worker_failure = std::current_exception();
      shared.failed = true;
      shared.shut_down();
    }
  };
  std::vector<parallel::NativeThread> workers;
  workers.reserve(shape.workers);
  // Whatever ends this call, the workers are told to stop and joined before
  // the shared state goes (the guard is declared after it, so it runs first).
  struct Shutdown {
    BatchShared& shared;
    std::vector<parallel::NativeThread>& workers;
    ~Shutdown() {
      shared.shut_down();
      for (parallel::NativeThread& w : workers) w.join();
    }
  } shutdown{shared, workers};
  // The last worker is this thread.
  const size_t spawned_workers = shape.workers - 1;
  for (size_t i = 0; i < spawned_workers; ++i) {
    shared.alive.fetch_add(1, std::memory_order_seq_cst);
    auto spawned = parallel::NativeThread::spawn([&, i]() noexcept {
      run_worker(i);
      shared.alive.fetch_sub(1, std::memory_order_seq_cst);
      shared.wake_writer();
    });
    if (!spawned.ok()) {
      shared.alive.fetch_sub(1, std::memory_order_seq_cst);
      parallel::fail_spawn(spawned.error());
    }
    workers.push_back(std::move(spawned).value());
  }

  run_worker(shape.workers - 1);
  // Claims are over here: the records still laid out elsewhere are written
  // by the threads that publish them; this thread sleeps until the end.
  if (!workers.empty()) {
    std::unique_lock lock(shared.writer_mutex);
    for (;;) {
      if (is_set(token)) {
        lock.unlock();
        shared.shut_down();
        break;
      }
      if (shared.written.load(std::memory_order_acquire) == records || shared.stop.load(std::memory_order_seq_cst) ||
          shared.alive.load(std::memory_order_seq_cst) == 0)
        break;
      shared.writer_wake.wait_for(lock, std::chrono::milliseconds(25));
    }
  }
  // Every record written, no worker failed and no token: the document is
  // finished while the workers end (none touches the writer once the last
  // record is written), and they are joined after it.
  std::shared_ptr<pdf::PaintProgramCache> snapshot;
  std::optional<pdf::PdfResult<uint64_t>> total;
  auto finish_document = [&] {
    snapshot = pdf::snapshot_paint_program_cache(*paint_programs, flow_font_links(page_writer));
    total.emplace(pdf::write_pdf_document(writer));
  };
  if (shared.written.load(std::memory_order_acquire) == records && !shared.failed.load(std::memory_order_seq_cst) &&
      !is_set(token))
    finish_document();
  shared.shut_down();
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
  if (token && (batch_writer.cancelled || is_set(token))) return err(cancelled_error());
  if (batch_writer.failure) return err(std::move(*batch_writer.failure));
  if (batch_writer.next_to_write < records) return err(reflow_io_failure("compiled reflow worker channel closed early"));
  const uint64_t pages = batch_writer.pages;

  if (!total) finish_document();
  if (!total->ok()) return err(writer_failure(total->error()));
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
        {"buffer_cap", shape.capacity}, {"bytes", total->value()}, {"compression_compact", options.compact_compression}};
    document.perf_log->write_counts("compile.reflow.batch", 0, counts);
  }
  return total->value();
}

}  // namespace miraloten::compiled
