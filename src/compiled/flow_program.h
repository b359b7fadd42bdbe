// The compiled flow programs of a reflow render: each record reduced to its
// value list (the texts it would draw) and a program key (per HTML slot its
// column, name and the structure id of its value), so that a record whose
// values equal those of a layout already made reuses that layout's pages
// instead of being laid out again. Layouts are kept per key as variants.
//
// The three caches live with the reflow program, shared by every worker of
// every batch: the program slots (key to variants, one compiling worker per
// key while the others wait), the values of raw HTML and the structure ids
// (from 1, in order of first sight; 0 for a structure past the cap, whose
// records are not cached). All three are capped, and so are the layouts kept.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "compiled/dom_snapshot.h"
#include "compiled/html_bindings.h"
#include "core/engine_error.h"
#include "diag/debug_log.h"

namespace miraloten::compiled {

struct ReflowProgram;

using SharedText = std::shared_ptr<const std::string>;
using FlowValues = std::vector<SharedText>;

// Entries of the value cache, of the structure ids and of the program slots:
// past this a new raw value, structure or key is served but not kept.
inline constexpr size_t kMaxFlowValueEntries = 20000;
// Variants kept per key, and layouts kept in all: records that never reuse
// one (values that differ every time) are laid out each, without growing the
// caches past these.
inline constexpr size_t kMaxFlowVariants = 16;
inline constexpr size_t kMaxFlowCachedPrograms = 256;

struct FlowValueEntry {
  std::shared_ptr<const FlowValues> values;  // the text runs of the raw value
  uint64_t structure_id = 0;
};

// One layout and the values it was laid out with; immutable once built.
// `serial` numbers the variants of a reflow program from 1 (the identity of
// a variant for later caches, never an address).
struct FlowProgram {
  std::shared_ptr<const canvas::Document> prototype;
  FlowValues values;
  uint64_t serial = 0;
};

struct FlowProgramSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::shared_ptr<const FlowProgram>> programs;
  bool compiling = false;
};

struct FlowCaches {
  std::mutex slots_mutex;
  std::unordered_map<std::string, std::shared_ptr<FlowProgramSlot>> program_slots;
  std::shared_mutex values_mutex;
  std::unordered_map<std::string, std::shared_ptr<const FlowValueEntry>> value_cache;
  std::mutex ids_mutex;
  std::unordered_map<std::string, uint64_t> structure_ids;
  std::atomic<uint64_t> next_serial{1};
  std::atomic<size_t> cached_programs{0};
};

// A record's pages: a cached variant's prototype (`cache_hit`) or a new layout.
struct FlowInstance {
  std::shared_ptr<const FlowProgram> program;
  bool cache_hit = false;
};

// The structure key of a raw HTML value: runs of digits outside tags (with
// "$", "," and "." inside a number) collapsed to "#", then "|".
std::string flow_structure_key(std::string_view value);
// The text runs of a raw HTML value: the text between tags (comments
// skipped), character references decoded, empty runs dropped.
std::vector<std::string> flow_value_runs(std::string_view value);
// Appends one HTML slot to a program key: "{column}:{name length}:{name}{id}:".
void append_flow_key_slot(std::string& key, size_t column, std::string_view name, uint64_t structure_id);

// The pages of `record`: the first variant of its key whose values equal the
// record's, else a new layout (kept as a variant while the key has fewer
// than kMaxFlowVariants). With a perf log, a counts line "compile.flow":
// "cache_hit" = 1, or after a span "compile.flow.program" "cache_miss" = 1,
// "values", "patched_values", "patches" and "variants".
core::EngineResult<FlowInstance> compile_flow_program(const ReflowProgram& program, uint64_t record, WorkerDom& dom,
                                                      std::span<const BindingColumn* const> columns,
                                                      const std::shared_ptr<diag::DebugLog>& perf_log);

}  // namespace miraloten::compiled
