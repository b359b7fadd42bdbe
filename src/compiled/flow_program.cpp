#include "compiled/flow_program.h"

#include <chrono>
#include <utility>

#include "compiled/reflow_program.h"
#include "engine/render.h"
#include "markup/char_refs.h"

namespace miraloten::compiled {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value list of the record: text-template values, then the runs of each
// HTML slot's value; and the program key of its HTML slots.
struct RecordValues {
  FlowValues values;
  std::string key;
  bool cacheable = true;  // false when a structure had no room in the ids
};

const std::string& column_text(std::span<const BindingColumn* const> columns, size_t column, uint64_t record) {
  if (column >= columns.size() || record >= columns[column]->size())
    internal_failure("compiled flow column " + std::to_string(column) + " has no record " + std::to_string(record));
  return (*columns[column])[size_t(record)];
}

std::shared_ptr<const FlowValueEntry> value_entry(FlowCaches& caches, const std::string& raw) {
  {
    std::shared_lock lock(caches.values_mutex);
    auto it = caches.value_cache.find(raw);
    if (it != caches.value_cache.end()) return it->second;
  }
  const std::string structure = flow_structure_key(raw);
  auto runs = std::make_shared<FlowValues>();
  for (std::string& run : flow_value_runs(raw)) runs->push_back(std::make_shared<const std::string>(std::move(run)));
  uint64_t id = 0;
  {
    std::lock_guard lock(caches.ids_mutex);
    auto it = caches.structure_ids.find(structure);
    if (it != caches.structure_ids.end())
      id = it->second;
    else if (caches.structure_ids.size() < kMaxFlowValueEntries)
      id = caches.structure_ids.emplace(structure, caches.structure_ids.size() + 1).first->second;
  }
  auto entry = std::make_shared<const FlowValueEntry>(FlowValueEntry{std::move(runs), id});
  std::unique_lock lock(caches.values_mutex);
  auto it = caches.value_cache.find(raw);
  if (it != caches.value_cache.end()) return it->second;
  if (caches.value_cache.size() < kMaxFlowValueEntries) caches.value_cache.emplace(raw, entry);
  return entry;
}

RecordValues record_values(const ReflowProgram& program, FlowCaches& caches, const WorkerDom& dom,
                           std::span<const BindingColumn* const> columns, uint64_t record) {
  RecordValues out;
  for (const TextSlotBinding& t : dom.text_slots) {
    std::string text;
    for (size_t i = 0; i < t.segment_count; ++i) {
      const TextSegment& s = (*t.segments)[i];
      text += s.kind == TextSegment::Kind::Literal ? s.literal : column_text(columns, s.slot, record);
    }
    out.values.push_back(std::make_shared<const std::string>(std::move(text)));
  }
  for (const ElementSlotBinding& slot : dom.element_slots) {
    if (slot.slot >= program.reflow_slot_names.size()) internal_failure("compiled flow slot has no name");
    std::shared_ptr<const FlowValueEntry> entry = value_entry(caches, column_text(columns, slot.slot, record));
    append_flow_key_slot(out.key, slot.slot, program.reflow_slot_names[slot.slot], entry->structure_id);
    if (entry->structure_id == 0) out.cacheable = false;
    out.values.insert(out.values.end(), entry->values->begin(), entry->values->end());
  }
  return out;
}

bool same_values(const FlowValues& a, const FlowValues& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && *a[i] != *b[i]) return false;
  return true;
}

}  // namespace

std::string flow_structure_key(std::string_view value) {
  std::string key;
  key.reserve(value.size() + 1);
  bool in_tag = false, in_number = false;
  for (char c : value) {
    if (in_tag) {
      key.push_back(c);
      if (c == '>') in_tag = false;
      continue;
    }
    if (is_digit(c) || (in_number && (c == '$' || c == ',' || c == '.'))) {
      in_number = true;
      continue;
    }
    if (in_number) {
      key.push_back('#');
      in_number = false;
    }
    key.push_back(c);
    if (c == '<') in_tag = true;
  }
  if (in_number) key.push_back('#');
  key.push_back('|');
  return key;
}

std::vector<std::string> flow_value_runs(std::string_view value) {
  std::vector<std::string> runs;
  size_t i = 0;
  while (i < value.size()) {
    if (value.substr(i, 4) == "<!--") {
      const size_t end = value.find("-->", i + 4);
      i = end == std::string_view::npos ? value.size() : end + 3;
    } else if (value[i] == '<') {
      const size_t end = value.find('>', i + 1);
      i = end == std::string_view::npos ? value.size() : end + 1;
    } else {
      size_t end = value.find('<', i);
      if (end == std::string_view::npos) end = value.size();
      std::string run = markup::decode_html_char_ref(value.substr(i, end - i), false);
      if (!run.empty()) runs.push_back(std::move(run));
      i = end;
    }
  }
  return runs;
}

void append_flow_key_slot(std::string& key, size_t column, std::string_view name, uint64_t structure_id) {
  key += std::to_string(column);
  key += ':';
  key += std::to_string(name.size());
  key += ':';
  key += name;
  key += std::to_string(structure_id);
  key += ':';
}

core::EngineResult<FlowInstance> compile_flow_program(const ReflowProgram& program, uint64_t record, WorkerDom& dom,
                                                      std::span<const BindingColumn* const> columns,
                                                      const std::shared_ptr<diag::DebugLog>& perf_log) {
  FlowCaches& caches = *program.flow_caches;
  RecordValues mine = record_values(program, caches, dom, columns, record);
  // A record that cannot be cached compiles in a slot of its own.
  std::shared_ptr<FlowProgramSlot> slot;
  if (mine.cacheable) {
    std::lock_guard lock(caches.slots_mutex);
    auto it = caches.program_slots.find(mine.key);
    if (it != caches.program_slots.end())
      slot = it->second;
    else if (caches.program_slots.size() < kMaxFlowValueEntries)
      slot = caches.program_slots.emplace(mine.key, std::make_shared<FlowProgramSlot>()).first->second;
  }
  if (!slot) slot = std::make_shared<FlowProgramSlot>();
  for (;;) {
    std::vector<std::shared_ptr<const FlowProgram>> variants;
    {
      std::lock_guard lock(slot->mutex);
      variants = slot->programs;
    }
    for (const auto& variant : variants) {
      if (!same_values(variant->values, mine.values)) continue;
      if (perf_log) {
        const std::pair<std::string_view, uint64_t> counts[] = {{"cache_hit", 1}};
        perf_log->write_counts("compile.flow", record, counts);
      }
      return FlowInstance{variant, true};
    }
    std::unique_lock lock(slot->mutex);
    if (slot->programs.size() != variants.size()) continue;
    if (slot->compiling) {
      slot->ready.wait(lock);
      continue;
    }
    slot->compiling = true;
    break;
  }

  // This worker compiles the key's next variant; whatever ends the compile,
  // the slot stops compiling and its waiters wake.
  struct Compiling {
    FlowProgramSlot& slot;
    ~Compiling() {
      std::lock_guard lock(slot.mutex);
      slot.compiling = false;
      slot.ready.notify_all();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<FlowProgram> variant;
  size_t variant_count = 0;
  {
    Compiling compiling{*slot};
    auto bound = bind_compiled_html(dom, columns, size_t(record));
    if (!bound.ok()) return err(core::EngineError::invalid_configuration(std::move(bound).error().message));
    engine::PreparedRenderInput input;
    input.document = dom.root;
    input.compiled = program.prepared;
    input.doc_id = record;
    MQ_TRY(engine::RenderedDocument rendered, engine::render_document(*program.engine, input));
    variant = std::make_shared<FlowProgram>();
    variant->prototype = std::make_shared<const canvas::Document>(std::move(rendered.document));
    variant->values = dom.bound_texts;
    variant->serial = caches.next_serial.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(slot->mutex);
    if (slot->programs.size() < kMaxFlowVariants &&
        caches.cached_programs.fetch_add(1, std::memory_order_relaxed) < kMaxFlowCachedPrograms)
      slot->programs.push_back(variant);
    variant_count = slot->programs.size();
  }
  if (perf_log) {
    perf_log->write_span("compile.flow.program", record,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    const std::pair<std::string_view, uint64_t> counts[] = {{"cache_miss", 1},
                                                            {"values", variant->values.size()},
                                                            {"patched_values", 0},
                                                            {"patches", 0},
                                                            {"variants", variant_count}};
    perf_log->write_counts("compile.flow", record, counts);
  }
  return FlowInstance{std::move(variant), false};
}

}  // namespace miraloten::compiled
