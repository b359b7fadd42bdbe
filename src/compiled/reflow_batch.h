// Reflowed bindings: one PDF holding, record after record, the pages of a
// compiled document laid out again with each record of its HTML binding
// columns. Records are laid out on worker threads of the call (through the
// flow programs, which patch a record whose texts fit a cached layout into
// it) and written strictly in record order by whichever thread publishes
// the next record to write. The calling thread lays out records too, so
// that no more threads are busy than the budget (with a budget of one it
// does everything and starts no thread). A window of C records past
// the next one to write bounds what is held in flight. Workers claim
// records and publish them in a ring of C slots without locks; a thread
// that runs out of work polls, then sleeps, and is woken only when another
// counts it asleep. A record whose worker stalls (descheduled on a busy
// machine) while the window is full is laid out again by an idle worker;
// the first copy finished is written.
// Pages seen before are spliced from paint programs (flow_pages.h); a
// successful batch leaves a snapshot of its programs for the next batch of
// as many records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "compiled/compiled_document.h"
#include "compiled/dom_snapshot.h"
#include "compiled/html_bindings.h"
#include "compiled/reflow_program.h"
#include "core/engine_error.h"
#include "pdf/writer/sink.h"

namespace miraloten::compiled {

enum class CompiledFlowCompression : uint8_t { Throughput, Compact };

// Set by another thread to stop a batch: "operation cancelled".
using CancellationToken = std::shared_ptr<const std::atomic<bool>>;

// W = min(records, thread budget) workers and a window of C = min(4 × W,
// 256) records; C is 1 without records. A sleeping worker is woken when
// max(C / 2W, 1) records can be claimed (or when the writer waits).
struct ReflowBatchShape {
  size_t workers = 1;
  size_t capacity = 1;
  size_t chunk = 1;
};
ReflowBatchShape reflow_batch_shape(uint64_t records, size_t thread_budget);

// Workers and window as a batch of `records` would use them; the first
// `capacity` record indexes can be claimed before any record is written.
struct ReflowBatchPlan {
  ReflowBatchShape shape;
  std::vector<uint64_t> first_jobs;
};
ReflowBatchPlan plan_reflow_batch(uint64_t records);

// Writes the records into `sink` and gives the byte count. `columns` are the
// checked columns in slot order, each of `records` rows (records >= 1).
// Errors: "operation cancelled" (the token, whenever it is seen set, wins
// over any other error), "no page template available", the first record's
// error in record order, the writer's errors ("mixed page sizes
// are not supported in a single PDF stream" for a record whose page size
// differs by more than 0.01 pt). A worker that fails unexpectedly stops the
// batch and its failure is raised on the calling thread.
core::EngineResult<uint64_t> render_compiled_reflow_batch(const CompiledDocument& document,
                                                          const ReflowProgram& program, uint64_t records,
                                                          std::span<const BindingColumn* const> columns,
                                                          CompiledFlowCompression compression, pdf::PdfSink sink,
                                                          const CancellationToken& token = nullptr);

// The operations: the columns checked against the reflow slots, then the
// batch into a buffer reserved at records × 4096 + 65,536 bytes, or into the
// file (opened before the columns are checked).
core::EngineResult<std::vector<uint8_t>> render_compiled_reflow_bindings_pdf(const CompiledDocumentRef& document,
                                                                             const BindingColumns& bindings,
                                                                             CompiledFlowCompression compression);
core::EngineResult<uint64_t> render_compiled_reflow_bindings_to_file(const CompiledDocumentRef& document,
                                                                     const BindingColumns& bindings,
                                                                     const std::string& output_path,
                                                                     CompiledFlowCompression compression);

}  // namespace miraloten::compiled

MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_reflow_bindings_pdf);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_reflow_bindings_to_file);
