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
#include <bitset>
#include <functional>
#include <map>
#include <optional>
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
#include <unordered_set>
#include <vector>

#include "canvas/command.h"
#include "compiled/dom_snapshot.h"
#include "compiled/html_bindings.h"
#include "core/engine_error.h"
#include "core/pt.h"
#include "font/faces/registry.h"
#include "pdf/content/content.h"
#include "pdf/content/page_encode.h"
#include "pdf/content/paint_program.h"
#include "pdf/fonts/compiled_text.h"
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

// One occurrence of bound values in a drawn text: bytes [start, end) are
// the text of every value position listed.
struct FlowMatch {
  std::shared_ptr<const std::vector<uint32_t>> value_indices;
  size_t start = 0, end = 0;
};

// The box text layout reported for a run ("mq.compile.text.constraint"),
// lengths in thousandths of a point.
struct TextConstraint {
  int64_t origin_x = 0, line_width = 0, line_extent = 0, fit_width = 0, run_extent = 0;
  int64_t letter_spacing = 0, word_spacing = 0;
  bool pixel_snap = false;
  char align = 'l';
};

// A constraint marker's value, or none when any field breaks its form.
std::optional<TextConstraint> parse_text_constraint(std::string_view value);

// A bound text command of a prototype: where it is, which bytes came from
// which values, and what drawing another text in its place needs.
struct FlowPatch {
  std::optional<size_t> face_index;
  std::optional<TextConstraint> constraint;
  std::optional<pdf::ShapedRun> glyph_run;
  SharedText text;
  std::shared_ptr<const std::vector<FlowMatch>> matches;
  SharedText font_name;
  size_t page = 0, command = 0;
  Pt font_size;
  Pt width;
  std::shared_ptr<const pdf::CompiledTextFont> shaped_font;
  bool transformed = false;
  bool has_face = false;  // the registry has the font: drawn as glyph ids, with a run
};

// One layout and the values it was laid out with; immutable once built.
// `serial` numbers the variants of a reflow program from 1 (the identity of
// a variant for later caches, never an address). `patches` are the drawn
// texts that hold bound values, in page and command order; a value no
// patch shows must stay the same for a record to reuse the layout.
struct FlowProgram {
  std::shared_ptr<const canvas::Document> prototype;
  FlowValues values;
  std::vector<FlowPatch> patches;
  std::vector<uint64_t> patches_per_page;
  std::vector<bool> value_patched;
  uint64_t serial = 0;
  // Kept in its key's variants: other records may reuse it, so its pages
  // are worth cutting into paint programs.
  bool kept = false;
  // Its bound texts were confirmed by a probe layout with the same commands
  // per page; `static_texts` are the texts of its other text commands.
  bool probed = false;
  std::shared_ptr<const std::unordered_set<std::string>> static_texts;
  // Per patch the x of its command, when every patch names a text command
  // of its kind in the prototype (checked once, not per record).
  std::vector<Pt> patch_x;
};

// Value text -> the positions holding it (empty values left out).
using FlowValueMap = std::unordered_map<std::string_view, std::shared_ptr<const std::vector<uint32_t>>>;
FlowValueMap flow_value_map(const FlowValues& values);
// The occurrences of values in `text`: the whole text when it is a value;
// else values of 4 bytes or more found exactly once, longest first, none
// overlapping; ordered by start.
std::vector<FlowMatch> find_bound_values_in_text(std::string_view text, const FlowValueMap& map);

// Confirms the bound texts of a prototype against a second layout of the
// same record whose bound values were each given other letters and digits
// (`probe_values`, position for position): a text keeps its matches only
// when the probe drew the same text with the matched bytes replaced, at the
// same command when the two layouts have the same commands. Static text
// that happens to hold a value is thus never patched.
using FlowProbe = std::function<std::optional<canvas::Document>(const FlowValues& probe_values)>;

// The program of a prototype laid out with `values`. With `probe`, matches
// are confirmed by a second layout (see FlowProbe); without, every match
// found is kept. A probed `reference` of the same program key stands in for
// the probe when this layout has its commands per page and every bound text
// sits at a command where the reference had a confirmed one, with the same
// bytes around the same value positions, and is none of its static texts.
FlowProgram compile_flow_text_commands(std::shared_ptr<const canvas::Document> prototype, const FlowValues& values,
                                       const font::FontRegistry* registry, pdf::CompiledTextCache& text_cache,
                                       const FlowProbe& probe = nullptr, const FlowProgram* reference = nullptr);

// The values of a probe layout: letters and digits of each value moved on
// by one (z to a, 9 to 0), everything else kept.
std::string flow_probe_text(std::string_view value);

// Glyphs a worker has reported, per font name: each is reported once.
using GlyphUseMap = std::unordered_map<std::string, std::unique_ptr<std::bitset<65536>>>;
// New glyphs of a record, per font name in name order, with their text.
using FlowFontUse = std::vector<std::pair<std::string, std::map<uint16_t, std::string>>>;

struct FlowProgramSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::shared_ptr<const FlowProgram>> programs;
  // programs.size(), stored after a push (under the mutex) and read
  // without it by workers that hold their own copy of the list.
  std::atomic<size_t> published{0};
  bool compiling = false;
};

// The value cache's key is the raw value, looked up with the column's view
// of it: a string is built only to insert.
struct FlowValueHash {
  using is_transparent = void;
  size_t operator()(std::string_view raw) const { return std::hash<std::string_view>{}(raw); }
};

// The value cache in shards, each under its own lock on its own cache line:
// every worker looks up every record's raw values.
struct alignas(64) FlowValueShard {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const FlowValueEntry>, FlowValueHash, std::equal_to<>> entries;
};
inline constexpr size_t kFlowValueShards = 16;

// One worker's own copies of what compile_flow_program looks up for every
// record: per program key its slot and private copies of the variants seen
// there (copied again when the slot has published more). A record whose
// layout is cached then finds it without a shared lock and writes no
// memory of the variants that other workers read: no reference counts of
// shared variants, and no neighbours of their small allocations (its raw
// values are still looked up in the shared value cache). Memos outlive
// their workers: the flow caches keep them for the workers of later
// batches.
struct FlowWorkerMemo {
  struct Key {
    std::shared_ptr<FlowProgramSlot> slot;
    size_t seen = 0;  // variants of the slot copied
    std::vector<std::shared_ptr<const FlowProgram>> variants;
    // Per variant, the patch that last refused a record (checked first).
    std::vector<size_t> misfits;
  };
  std::unordered_map<std::string, Key> keys;
  // The reflow worker's page sizes of kept variants, by serial.
  std::unordered_map<uint64_t, std::vector<canvas::PageGeometry>> geometries;
};

struct FlowCaches {
  std::mutex slots_mutex;
  std::unordered_map<std::string, std::shared_ptr<FlowProgramSlot>> program_slots;
  FlowValueShard value_shards[kFlowValueShards];
  std::atomic<size_t> value_entries{0};
  std::mutex ids_mutex;
  std::unordered_map<std::string, uint64_t> structure_ids;
  std::atomic<uint64_t> next_serial{1};
  pdf::CompiledTextCache text_cache;  // glyph runs of the records' texts
  // The paint programs of the last successful batch and its record count:
  // a later batch of as many records starts from a private copy of them.
  std::mutex paint_mutex;
  uint64_t paint_records = 0;
  std::shared_ptr<const pdf::PaintProgramCache> paint_programs;
  std::atomic<size_t> cached_programs{0};
  // Worker memos no running worker holds.
  std::mutex memos_mutex;
  std::vector<std::unique_ptr<FlowWorkerMemo>> memos;
};

// A memo for a worker of a batch (one a past worker left, or a new one),
// and its return once the worker is done with it.
std::unique_ptr<FlowWorkerMemo> take_flow_worker_memo(FlowCaches& caches);
void return_flow_worker_memo(FlowCaches& caches, std::unique_ptr<FlowWorkerMemo> memo);

// A record's pages: a variant's prototype pages with, per page, the
// record's texts in place of the bound ones (`cache_hit` when the variant
// was laid out for another record). `encoded_pages`, when a worker could
// splice every page from cached paint programs (as the paint program cache
// was at `paint_version`), are the finished content stream objects.
// `geometries`, when the worker gave them, are the pages' sizes.
struct FlowInstance {
  std::shared_ptr<const FlowProgram> program;
  std::vector<std::vector<pdf::CompiledTextOverride>> overrides;
  FlowFontUse font_use;
  std::optional<std::vector<pdf::PreparedPageContent>> encoded_pages;
  std::vector<canvas::PageGeometry> geometries;
  uint64_t paint_version = 0;
  bool cache_hit = false;
};

// Whether a changed run of extent `extent` (thousandths) fits the box the
// prototype's run had: no line break or tab, at most 0.010 pt past the fit
// width, and a prototype run that left at least 0.5 pt of room (else only
// the same extent fits).
bool flow_text_fits(const TextConstraint& box, int64_t extent, std::string_view text);

// The record's overrides on `program`, or none when its texts do not fit
// the prototype's lines (another variant, or a new layout, must serve it).
// With `first_misfit` (the caller's note per variant), the patch it names
// is checked first, and a refusal names the patch that refused.
std::optional<FlowInstance> instantiate_flow_program(const std::shared_ptr<const FlowProgram>& program,
                                                     const FlowValues& values, const font::FontRegistry* registry,
                                                     pdf::CompiledTextCache& text_cache, GlyphUseMap& glyph_use,
                                                     size_t* first_misfit = nullptr);

// The structure key of a raw HTML value: runs of digits outside tags (with
// "$", "," and "." inside a number) collapsed to "#", then "|".
std::string flow_structure_key(std::string_view value);
// The text runs of a raw HTML value: the text between tags (comments
// skipped), character references decoded, empty runs dropped.
std::vector<std::string> flow_value_runs(std::string_view value);
// Appends one HTML slot to a program key: "{column}:{name length}:{name}{id}:".
void append_flow_key_slot(std::string& key, size_t column, std::string_view name, uint64_t structure_id);

// A copy of a variant that shares none of its small allocations (values,
// texts, matches, font names); the prototype and the glyph data are shared.
std::shared_ptr<const FlowProgram> private_flow_program(const FlowProgram& program);

// The pages of `record`: the first variant of its key that the record's
// texts fit, else a new layout (kept as a variant while the key has fewer
// than kMaxFlowVariants). With a perf log, a counts line "compile.flow":
// "cache_hit" = 1, or after a span "compile.flow.program" "cache_miss" = 1,
// "values", "patched_values", "patches" and "variants". With `memo` (the
// calling worker's), cached variants are tried from it first.
core::EngineResult<FlowInstance> compile_flow_program(const ReflowProgram& program, uint64_t record, WorkerDom& dom,
                                                      GlyphUseMap& glyph_use,
                                                      std::span<const BindingColumn* const> columns,
                                                      const std::shared_ptr<diag::DebugLog>& perf_log,
                                                      FlowWorkerMemo* memo = nullptr);

}  // namespace miraloten::compiled
