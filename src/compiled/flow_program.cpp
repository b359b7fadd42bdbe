#include "compiled/flow_program.h"

#include <array>
#include <chrono>
#include <utility>

#include <algorithm>
#include <unordered_set>

#include "compiled/reflow_program.h"
#include "core/text_tools.h"
#include "engine/render.h"
#include "font/faces/base14.h"
#include "font/faces/text_measure.h"
#include "layout/core/layout_trace.h"
#include "markup/char_refs.h"
#include "markup/dom.h"
#include "pdf/fonts/text.h"
#include "pdf/writer/format.h"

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

std::string_view column_text(std::span<const BindingColumn* const> columns, size_t column, uint64_t record) {
  if (column >= columns.size() || record >= columns[column]->size())
    internal_failure("compiled flow column " + std::to_string(column) + " has no record " + std::to_string(record));
  return (*columns[column])[size_t(record)];
}

std::shared_ptr<const FlowValueEntry> value_entry(FlowCaches& caches, std::string_view raw) {
  const size_t hash = FlowValueHash{}(raw);
  FlowValueShard& shard = caches.value_shards[(hash >> 7) % kFlowValueShards];
  {
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(raw);
    if (it != shard.entries.end()) return it->second;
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
  std::unique_lock lock(shard.mutex);
  auto it = shard.entries.find(raw);
  if (it != shard.entries.end()) return it->second;
  // The cap counts the entries of every shard.
  if (caches.value_entries.fetch_add(1, std::memory_order_relaxed) < kMaxFlowValueEntries)
    shard.entries.emplace(std::string(raw), entry);
  return entry;
}

RecordValues record_values(const ReflowProgram& program, FlowCaches& caches, const WorkerDom& dom,
                           std::span<const BindingColumn* const> columns, uint64_t record) {
  RecordValues out;
  // Room for the usual record's runs: the list is dropped once the record
  // has found its layout.
  out.values.reserve(dom.text_slots.size() + 32);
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

bool same_text(const SharedText& a, const SharedText& b) { return a == b || *a == *b; }

bool is_char_start(std::string_view text, size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A signed decimal (optional "+" or "-", at least one digit) within int64.
std::optional<int64_t> parse_milli(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : field) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + unsigned(c - '0');
    if (v > (unsigned __int128)(INT64_MAX) + 1) return std::nullopt;
  }
  if (!negative && v > (unsigned __int128)INT64_MAX) return std::nullopt;
  return negative ? int64_t(-(__int128)v) : int64_t(v);
}

int64_t clamp_milli(__int128 v) {
  if (v < 0) return 0;
  return v > Pt::MAX_MILLI ? Pt::MAX_MILLI : int64_t(v);
}

// The x shift alignment gives a run of `extent` in its box.
int64_t align_shift(const TextConstraint& box, int64_t extent) {
  const int64_t line = clamp_milli(__int128(extent) + box.line_extent - box.run_extent);
  const int64_t slack = clamp_milli(__int128(box.line_width) - line);
  if (box.align == 'c') return slack / 2 + slack % 2;
  if (box.align == 'r') return slack;
  return 0;
}

// A font name the registry has no face for, with the standard font's
// metrics it is measured in (none: not a standard font), as the registry
// answered at one lookup epoch (whose serial names the registry). Kept per
// thread for the last few names asked: records measure the same few names
// (a regular and a bold one) over and over.
// A text's width in a standard font is the sum of its characters' rounded
// terms: for the sizes measured last, each ASCII character's term is kept
// once worked out (-1 until then).
struct AsciiTerms {
  int64_t size_milli = -1;
  std::array<int64_t, 128> term;
};

struct Base14Answer {
  const font::FontRegistry* registry = nullptr;
  font::FontRegistry::LookupEpoch epoch;
  std::string name;
  bool faceless = false;
  std::optional<font::Base14Metrics> metrics;
  std::unique_ptr<std::array<AsciiTerms, 4>> sizes;  // made on first use
  size_t next_size = 0;
};

// base14_text_width_milli of an ASCII text through the kept terms, or
// nothing for a text with another byte. The terms of a size of at least 0
// are at least 0, so the sum grows monotonically and stops where the full
// measure stops, at the largest width.
std::optional<int64_t> ascii_width_milli(Base14Answer& answer, int64_t size_milli, std::string_view text) {
  if (size_milli < 0 || size_milli >= (int64_t(1) << 40)) return std::nullopt;
  if (!answer.sizes) answer.sizes = std::make_unique<std::array<AsciiTerms, 4>>();
  AsciiTerms* terms = nullptr;
  for (AsciiTerms& t : *answer.sizes)
    if (t.size_milli == size_milli) terms = &t;
  int64_t sum = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) return std::nullopt;
    if (!terms) {
      terms = &(*answer.sizes)[answer.next_size];
      answer.next_size = (answer.next_size + 1) % answer.sizes->size();
      terms->size_milli = size_milli;
      terms->term.fill(-1);
    }
    int64_t& term = terms->term[byte];
    if (term < 0) term = font::base14_text_width_milli(*answer.metrics, size_milli, std::string_view(&ch, 1));
    sum += term;
    if (sum > Pt::MAX_MILLI) return Pt::MAX_MILLI;
  }
  return sum;
}

struct Base14Answers {
  std::array<Base14Answer, 4> names;
  size_t next = 0;
};

Pt measure_text(const font::FontRegistry* registry, const FlowPatch& patch, std::string_view text) {
  if (!registry) return Pt::ZERO;
  if (patch.face_index)
    if (std::optional<Pt> w = registry->text_width_by_index(*patch.face_index, patch.font_size, text)) return *w;
  const std::string& name = *patch.font_name;
  // A name without a face is measured in its standard font: what
  // text_width_fast gives, without looking the name up for every text.
  // A registry without a serial (no caches) is never remembered: another
  // could take its address.
  const font::FontRegistry::LookupEpoch epoch = registry->lookup_epoch();
  if (epoch.serial == 0) return registry->text_width_fast(name, patch.font_size, text);
  thread_local Base14Answers answers;
  Base14Answer* found = nullptr;
  for (Base14Answer& a : answers.names)
    if (a.registry == registry && a.epoch == epoch && a.name == name) found = &a;
  if (!found) {
    found = &answers.names[answers.next];
    answers.next = (answers.next + 1) % answers.names.size();
    found->registry = registry;
    found->epoch = epoch;
    found->name = name;
    found->faceless = !registry->find_face_index(name);
    found->metrics = found->faceless ? font::base14_family_metrics(name) : std::nullopt;
    if (found->sizes)
      for (AsciiTerms& t : *found->sizes) t.size_milli = -1;
  }
  if (found->faceless && found->metrics) {
    const std::string_view stripped = text.substr(font::leading_feature_marks(text));
    const int64_t size = patch.font_size.to_milli();
    if (const std::optional<int64_t> width = ascii_width_milli(*found, size, stripped)) return Pt::from_milli(*width);
    return Pt::from_milli(font::base14_text_width_milli(*found->metrics, size, stripped));
  }
  return registry->text_width_fast(name, patch.font_size, text);
}

// The family key of a font name as the commands carry it: double, then
// single quotes trimmed, ASCII lower case.
std::string font_family_key(std::string_view name) {
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

const std::string* command_text(const canvas::Command& c, bool& transformed) {
  if (auto* d = c.get_if<canvas::cmd::DrawString>()) {
    transformed = false;
    return &d->text;
  }
  if (auto* t = c.get_if<canvas::cmd::DrawStringTransformed>()) {
    transformed = true;
    return &t->text;
  }
  return nullptr;
}

// The x of a patch's command, or none when the patch names no text command
// of its kind.
const Pt* patch_command_x(const canvas::Document& prototype, const FlowPatch& patch) {
  if (patch.page >= prototype.pages.size()) return nullptr;
  const auto& commands = prototype.pages[patch.page].commands;
  if (patch.command >= commands.size()) return nullptr;
  const canvas::Command& c = commands[patch.command];
  if (patch.transformed) {
    auto* t = c.get_if<canvas::cmd::DrawStringTransformed>();
    return t ? &t->x : nullptr;
  }
  auto* d = c.get_if<canvas::cmd::DrawString>();
  return d ? &d->x : nullptr;
}

// The text with every match's bytes given the probe's letters.
std::string probe_expected(std::string_view text, const std::vector<FlowMatch>& matches) {
  std::string out;
  size_t at = 0;
  for (const FlowMatch& m : matches) {
    out.append(text.substr(at, m.start - at));
    out += flow_probe_text(text.substr(m.start, m.end - m.start));
    at = m.end;
  }
  out.append(text.substr(at));
  return out;
}

// A glyph-id run of `text` when the run writer gave none (the engine does not
// shape, or shaping failed): the glyphs the writer draws unshaped, those
// measurement counted.
pdf::ShapedRun simple_glyph_run(const font::FontRegistry& registry, std::string_view font_name, std::string_view text) {
  auto map = std::make_shared<std::map<uint16_t, std::string>>();
  auto tj = std::make_shared<std::string>(
      pdf::encode_glyph_hex_string(&registry, pdf::lookup_font_by_family(&registry, font_name), map.get(), text));
  *tj += " Tj\n";
  pdf::ShapedRun run;
  run.tj = std::move(tj);
  run.glyph_map = std::move(map);
  return run;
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

std::optional<TextConstraint> parse_text_constraint(std::string_view value) {
  std::string_view fields[9];
  size_t n = 0;
  for (size_t at = 0;;) {
    const size_t colon = value.find(':', at);
    if (n == 9) return std::nullopt;
    fields[n++] = value.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (n != 9) return std::nullopt;
  int64_t numbers[7];
  for (size_t i = 0; i < 7; ++i) {
    std::optional<int64_t> v = parse_milli(fields[i]);
    if (!v) return std::nullopt;
    // On the Pt grid: thousandths within the Pt range.
    numbers[i] = std::clamp<int64_t>(*v, -Pt::MAX_MILLI, Pt::MAX_MILLI);
  }
  if (fields[7] != "0" && fields[7] != "1") return std::nullopt;
  if (fields[8].size() != 1 || std::string_view("lcrj").find(fields[8][0]) == std::string_view::npos)
    return std::nullopt;
  return TextConstraint{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6],
                        fields[7] == "1", fields[8][0]};
}

FlowValueMap flow_value_map(const FlowValues& values) {
  std::unordered_map<std::string_view, std::vector<uint32_t>> positions;
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i]->empty()) positions[*values[i]].push_back(uint32_t(i));
  FlowValueMap map;
  map.reserve(positions.size());
  for (auto& [text, list] : positions)
    map.emplace(text, std::make_shared<const std::vector<uint32_t>>(std::move(list)));
  return map;
}

std::vector<FlowMatch> find_bound_values_in_text(std::string_view text, const FlowValueMap& map) {
  std::vector<FlowMatch> found;
  if (map.empty() || text.empty()) return found;
  if (auto whole = map.find(text); whole != map.end()) {
    found.push_back(FlowMatch{whole->second, 0, text.size()});
    return found;
  }
  for (const auto& [value, indices] : map) {
    if (value.size() < 4 || value.size() > text.size()) continue;
    const size_t at = text.find(value);
    if (at == std::string_view::npos || text.find(value, at + 1) != std::string_view::npos) continue;
    found.push_back(FlowMatch{indices, at, at + value.size()});
  }
  std::sort(found.begin(), found.end(), [](const FlowMatch& a, const FlowMatch& b) {
    const size_t la = a.end - a.start, lb = b.end - b.start;
    return la != lb ? la > lb : a.start < b.start;
  });
  std::vector<FlowMatch> taken;
  for (FlowMatch& m : found) {
    bool overlaps = false;
    for (const FlowMatch& t : taken) overlaps = overlaps || (m.start < t.end && t.start < m.end);
    if (!overlaps) taken.push_back(std::move(m));
  }
  std::sort(taken.begin(), taken.end(), [](const FlowMatch& a, const FlowMatch& b) { return a.start < b.start; });
  return taken;
}

std::string flow_probe_text(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : char(c + 1);
    else if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : char(c + 1);
    else if (c >= '0' && c <= '9') c = c == '9' ? '0' : char(c + 1);
  }
  return out;
}

namespace {

// The bytes of a bound text around its matches agree with those of `other`.
bool same_frame(std::string_view text, const std::vector<FlowMatch>& matches, std::string_view other,
                const std::vector<FlowMatch>& other_matches) {
  if (matches.size() != other_matches.size()) return false;
  size_t at = 0, other_at = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const FlowMatch& m = matches[i];
    const FlowMatch& o = other_matches[i];
    if (m.start < at || m.end < m.start || m.end > text.size() || o.start < other_at || o.end < o.start ||
        o.end > other.size())
      return false;
    if (*m.value_indices != *o.value_indices) return false;
    if (text.substr(at, m.start - at) != other.substr(other_at, o.start - other_at)) return false;
    at = m.end;
    other_at = o.end;
  }
  return text.substr(at) == other.substr(other_at);
}

// Whether a probed variant of the same key vouches for every bound text of
// a new layout (see compile_flow_text_commands).
bool confirmed_by_reference(const FlowProgram& reference, const canvas::Document& prototype,
                            const std::vector<FlowPatch>& patches) {
  if (!reference.probed || !reference.static_texts || !reference.prototype) return false;
  const canvas::Document& other = *reference.prototype;
  if (other.pages.size() != prototype.pages.size()) return false;
  for (size_t p = 0; p < prototype.pages.size(); ++p)
    if (other.pages[p].commands.size() != prototype.pages[p].commands.size()) return false;
  size_t k = 0;  // both patch lists are in page and command order
  for (const FlowPatch& patch : patches) {
    while (k < reference.patches.size() &&
           std::pair(reference.patches[k].page, reference.patches[k].command) < std::pair(patch.page, patch.command))
      ++k;
    if (k == reference.patches.size()) return false;
    const FlowPatch& known = reference.patches[k];
    if (known.page != patch.page || known.command != patch.command || known.transformed != patch.transformed)
      return false;
    if (!same_frame(*patch.text, *patch.matches, *known.text, *known.matches)) return false;
    if (reference.static_texts->contains(*patch.text)) return false;
  }
  return true;
}

// Whether a patch's matches are sound for its program, whatever the
// record: each names value positions, starts and ends on character
// boundaries of the text and holds the program's value there.
bool matches_hold(const FlowProgram& program, const FlowPatch& patch) {
  const std::string& text = *patch.text;
  for (const FlowMatch& m : *patch.matches) {
    const std::vector<uint32_t>& at = *m.value_indices;
    if (at.empty() || m.start > m.end || m.end > text.size() || !is_char_start(text, m.start) ||
        !is_char_start(text, m.end) || at[0] >= program.values.size() ||
        std::string_view(text).substr(m.start, m.end - m.start) != *program.values[at[0]])
      return false;
  }
  return true;
}

}  // namespace

FlowProgram compile_flow_text_commands(std::shared_ptr<const canvas::Document> prototype, const FlowValues& values,
                                       const font::FontRegistry* registry, pdf::CompiledTextCache& text_cache,
                                       const FlowProbe& probe, const FlowProgram* reference) {
  FlowProgram program;
  program.values = values;
  program.value_patched.assign(values.size(), false);
  program.patches_per_page.assign(prototype->pages.size(), 0);
  const FlowValueMap map = flow_value_map(values);
  std::unordered_map<std::string, std::shared_ptr<const std::string>> font_names;
  for (size_t page = 0; page < prototype->pages.size(); ++page) {
    SharedText font_name = std::make_shared<const std::string>("Helvetica");
    Pt font_size = Pt::from_points(12);
    std::vector<std::pair<SharedText, Pt>> saved;
    std::optional<TextConstraint> pending;
    const auto& commands = prototype->pages[page].commands;
    for (size_t i = 0; i < commands.size(); ++i) {
      const canvas::Command& c = commands[i];
      if (c.is<canvas::cmd::SaveState>()) {
        saved.emplace_back(font_name, font_size);
      } else if (c.is<canvas::cmd::RestoreState>()) {
        if (!saved.empty()) {
          std::tie(font_name, font_size) = saved.back();
          saved.pop_back();
        }
      } else if (auto* f = c.get_if<canvas::cmd::SetFontName>()) {
        auto& shared = font_names[f->name];
        if (!shared) shared = std::make_shared<const std::string>(f->name);
        font_name = shared;
      } else if (auto* z = c.get_if<canvas::cmd::SetFontSize>()) {
        font_size = z->size;
      } else if (auto* m = c.get_if<canvas::cmd::Meta>()) {
        if (m->key == canvas::markers::COMPILE_TEXT_CONSTRAINT)
          if (std::optional<TextConstraint> parsed = parse_text_constraint(m->value)) pending = parsed;
      } else {
        bool transformed = false;
        const std::string* text = command_text(c, transformed);
        if (!text) continue;
        std::optional<TextConstraint> constraint = std::exchange(pending, std::nullopt);
        std::vector<FlowMatch> matches = find_bound_values_in_text(*text, map);
        if (matches.empty()) continue;
        FlowPatch patch;
        patch.constraint = constraint;
        patch.text = std::make_shared<const std::string>(*text);
        patch.matches = std::make_shared<const std::vector<FlowMatch>>(std::move(matches));
        patch.font_name = font_name;
        patch.page = page;
        patch.command = i;
        patch.font_size = font_size;
        patch.transformed = transformed;
        if (registry) {
          if (auto it = registry->family_index().find(font_family_key(*font_name)); it != registry->family_index().end())
            patch.face_index = it->second;
          patch.width = measure_text(registry, patch, *text);
          patch.has_face = registry->find_face(pdf::lookup_font_by_family(registry, *font_name)) != nullptr;
          patch.shaped_font = pdf::resolve_compiled_text_font(text_cache, *registry, *font_name);
          patch.glyph_run =
              pdf::write_compiled_text_tj(text_cache, *registry, *font_name, *text, nullptr, patch.shaped_font, *text);
        }
        program.patches.push_back(std::move(patch));
      }
    }
  }
  if (probe && !program.patches.empty() && reference && confirmed_by_reference(*reference, *prototype, program.patches)) {
    // The reference's probe holds for this layout too.
    program.static_texts = reference->static_texts;
  } else if (probe && !program.patches.empty()) {
    FlowValues probe_values;
    probe_values.reserve(values.size());
    for (const SharedText& v : values) probe_values.push_back(std::make_shared<const std::string>(flow_probe_text(*v)));
    const std::optional<canvas::Document> second = probe(probe_values);
    bool aligned = second && second->pages.size() == prototype->pages.size();
    for (size_t p = 0; aligned && p < prototype->pages.size(); ++p)
      aligned = second->pages[p].commands.size() == prototype->pages[p].commands.size();
    std::unordered_set<std::string_view> drawn;
    if (second && !aligned)
      for (const canvas::Page& page : second->pages)
        for (const canvas::Command& c : page.commands) {
          bool transformed = false;
          if (const std::string* t = command_text(c, transformed)) drawn.insert(*t);
        }
    std::erase_if(program.patches, [&](const FlowPatch& patch) {
      if (!second) return true;
      const std::string expected = probe_expected(*patch.text, *patch.matches);
      if (expected == *patch.text) return true;
      if (!aligned) {
        // Short texts prove nothing by their presence alone.
        for (const FlowMatch& m : *patch.matches)
          if (m.end - m.start < 4) return true;
        return !drawn.contains(expected);
      }
      bool transformed = false;
      const std::string* t = command_text(second->pages[patch.page].commands[patch.command], transformed);
      return !t || transformed != patch.transformed || *t != expected;
    });
    if (second && aligned) {
      // Every text command the confirmed bound texts leave is static.
      auto texts = std::make_shared<std::unordered_set<std::string>>();
      size_t k = 0;
      for (size_t p = 0; p < prototype->pages.size(); ++p) {
        const auto& commands = prototype->pages[p].commands;
        for (size_t i = 0; i < commands.size(); ++i) {
          if (k < program.patches.size() && program.patches[k].page == p && program.patches[k].command == i) {
            ++k;
            continue;
          }
          bool transformed = false;
          if (const std::string* t = command_text(commands[i], transformed)) texts->insert(*t);
        }
      }
      program.static_texts = std::move(texts);
      program.probed = true;
    }
  }
  for (const FlowPatch& patch : program.patches) {
    uint64_t& count = program.patches_per_page[patch.page];
    if (count != UINT64_MAX) ++count;
    for (const FlowMatch& m : *patch.matches)
      for (uint32_t index : *m.value_indices) program.value_patched[index] = true;
  }
  program.prototype = std::move(prototype);
  program.patch_x.reserve(program.patches.size());
  for (const FlowPatch& patch : program.patches) {
    const Pt* x = patch_command_x(*program.prototype, patch);
    if (!x || !matches_hold(program, patch)) {
      program.patch_x.clear();
      break;
    }
    program.patch_x.push_back(*x);
  }
  return program;
}

bool flow_text_fits(const TextConstraint& box, int64_t extent, std::string_view text) {
  if (text.find_first_of("\n\r\t") != std::string_view::npos) return false;
  if (__int128(extent) > __int128(box.fit_width) + 10) return false;
  return extent == box.run_extent || __int128(box.fit_width) - box.run_extent >= 500;
}

namespace {

// A patch's text for a record, and whether (and how) it fits.
// `text` is one of the record's values or `own`, and lives while the
// record's values and this record do (no reference counted per patch).
struct FittedPatch {
  const std::string* text = nullptr;
  std::string own;
  bool changed = false;
  int64_t extent = 0;
};

// Fits patch k of `program` to the record's values: false when the record
// cannot take this program (a value the patch draws differs between its
// positions, or the new text does not fit the prototype's box).
bool fit_flow_patch(const FlowProgram& program, size_t k, const FlowValues& values, const font::FontRegistry* registry,
                    bool checked, FittedPatch& f) {
  const FlowPatch& patch = program.patches[k];
  f.extent = 0;
  // A checked program (patch_x complete) has its matches sound already.
  if (!checked && (!patch_command_x(*program.prototype, patch) || !matches_hold(program, patch))) return false;
  const std::string& old_text = *patch.text;
  const std::vector<FlowMatch>& matches = *patch.matches;
  for (const FlowMatch& m : matches) {
    const std::vector<uint32_t>& at = *m.value_indices;
    for (uint32_t index : at)
      if (index >= values.size() || !same_text(values[index], values[at[0]])) return false;
  }
  if (matches.size() == 1 && matches[0].start == 0 && matches[0].end == old_text.size()) {
    f.text = values[(*matches[0].value_indices)[0]].get();
  } else {
    f.own.clear();
    size_t at = 0;
    for (const FlowMatch& m : matches) {
      f.own.append(old_text, at, m.start - at);
      f.own += *values[(*m.value_indices)[0]];
      at = m.end;
    }
    f.own.append(old_text, at);
    f.text = &f.own;
  }
  f.changed = *f.text != old_text;
  if (f.changed) {
    const Pt width = measure_text(registry, patch, *f.text);
    if (patch.constraint) {
      const TextConstraint& box = *patch.constraint;
      const Pt ls = Pt::from_milli(box.letter_spacing), ws = Pt::from_milli(box.word_spacing);
      // Without spacing the extent is the width (kept within the Pt range).
      const bool spaced = box.letter_spacing != 0 || box.word_spacing != 0;
      const int64_t before = spaced ? pdf::text_spacing_extent(ls, ws, patch.width, old_text).to_milli()
                                    : std::clamp<int64_t>(patch.width.to_milli(), 0, Pt::MAX_MILLI);
      const int64_t after = spaced ? pdf::text_spacing_extent(ls, ws, width, *f.text).to_milli()
                                   : std::clamp<int64_t>(width.to_milli(), 0, Pt::MAX_MILLI);
      f.extent = clamp_milli(__int128(box.run_extent) - before + after);
      if (!flow_text_fits(box, f.extent, *f.text)) return false;
    } else if (width != patch.width) {
      return false;
    }
  } else if (patch.constraint) {
    f.extent = patch.constraint->run_extent;
  }
  return true;
}

}  // namespace

std::optional<FlowInstance> instantiate_flow_program(const std::shared_ptr<const FlowProgram>& shared,
                                                     const FlowValues& values, const font::FontRegistry* registry,
                                                     pdf::CompiledTextCache& text_cache, GlyphUseMap& glyph_use,
                                                     size_t* first_misfit) {
  const FlowProgram& program = *shared;
  if (values.size() != program.values.size()) return std::nullopt;
  for (size_t i = 0; i < values.size(); ++i)
    if (!program.value_patched[i] && !same_text(values[i], program.values[i])) return std::nullopt;

  const bool checked = program.patch_x.size() == program.patches.size();
  // The patch that refused the last record is tried first: records that
  // do not fit a variant are mostly refused by the same text. Every patch
  // must fit, so the order of the checks does not change the answer.
  if (first_misfit && *first_misfit < program.patches.size()) {
    FittedPatch probe;
    if (!fit_flow_patch(program, *first_misfit, values, registry, checked, probe)) return std::nullopt;
  }
  // Kept per thread: a record tries variants one after another, each
  // fitting its patches, and the texts' buffers serve the next.
  thread_local std::vector<FittedPatch> fitted;
  if (fitted.size() < program.patches.size()) fitted.resize(program.patches.size());
  for (size_t k = 0; k < program.patches.size(); ++k)
    if (!fit_flow_patch(program, k, values, registry, checked, fitted[k])) {
      if (first_misfit) *first_misfit = k;
      return std::nullopt;
    }

  FlowInstance instance;
  instance.program = shared;
  instance.overrides.resize(program.prototype->pages.size());
  for (size_t p = 0; p < instance.overrides.size(); ++p)
    instance.overrides[p].reserve(size_t(std::min<uint64_t>(program.patches_per_page[p], 1u << 16)));
  std::map<std::string, std::map<uint16_t, std::string>, std::less<>> font_use;
  for (size_t k = 0; k < program.patches.size(); ++k) {
    const FlowPatch& patch = program.patches[k];
    const FittedPatch& f = fitted[k];
    Pt x = checked ? program.patch_x[k] : *patch_command_x(*program.prototype, patch);
    // Alignment moves the run by what its new extent changes in its line;
    // an unchanged text stays where layout put it.
    if (patch.constraint && f.changed) {
      const int64_t moved =
          align_shift(*patch.constraint, f.extent) - align_shift(*patch.constraint, patch.constraint->run_extent);
      if (moved != 0) x = Pt::from_milli(x.to_milli() + moved);
    }
    pdf::CompiledTextOverride ov;
    ov.command_index = patch.command;
    ov.transformed = patch.transformed;
    ov.text = *f.text;
    ov.x = x;
    // A font without a face is written as WinAnsi text: it needs no run.
    if (registry && patch.has_face) {
      ov.shaped_run = pdf::write_compiled_text_tj(text_cache, *registry, *patch.font_name, *patch.text,
                                                  patch.glyph_run ? &*patch.glyph_run : nullptr, patch.shaped_font,
                                                  *f.text);
      if (!ov.shaped_run) ov.shaped_run = simple_glyph_run(*registry, *patch.font_name, *f.text);
      // Every glyph of the run with its text, so that the font subset and
      // the text map of a spliced page hold them.
      auto& bits = glyph_use[*patch.font_name];
      if (!bits) bits = std::make_unique<std::bitset<65536>>();
      ov.shaped_run->for_each_glyph_text([&](uint16_t g, std::string_view t) {
        if (g == 0 || bits->test(g)) return;
        bits->set(g);
        font_use[*patch.font_name].try_emplace(g, t);
      });
    }
    instance.overrides[patch.page].push_back(std::move(ov));
  }
  instance.font_use.reserve(font_use.size());
  for (auto& [name, glyphs] : font_use) instance.font_use.emplace_back(name, std::move(glyphs));
  return instance;
}

std::unique_ptr<FlowWorkerMemo> take_flow_worker_memo(FlowCaches& caches) {
  std::lock_guard lock(caches.memos_mutex);
  if (caches.memos.empty()) return std::make_unique<FlowWorkerMemo>();
  std::unique_ptr<FlowWorkerMemo> memo = std::move(caches.memos.back());
  caches.memos.pop_back();
  return memo;
}

void return_flow_worker_memo(FlowCaches& caches, std::unique_ptr<FlowWorkerMemo> memo) {
  std::lock_guard lock(caches.memos_mutex);
  caches.memos.push_back(std::move(memo));
}

std::shared_ptr<const FlowProgram> private_flow_program(const FlowProgram& program) {
  auto copy = std::make_shared<FlowProgram>(program);
  auto text = [](const SharedText& t) { return t ? std::make_shared<const std::string>(*t) : t; };
  for (SharedText& v : copy->values) v = text(v);
  std::unordered_map<const std::vector<uint32_t>*, std::shared_ptr<const std::vector<uint32_t>>> indices;
  std::unordered_map<const std::string*, SharedText> names;
  for (FlowPatch& patch : copy->patches) {
    patch.text = text(patch.text);
    if (patch.font_name) {
      SharedText& name = names[patch.font_name.get()];
      if (!name) name = text(patch.font_name);
      patch.font_name = name;
    }
    if (patch.matches) {
      auto matches = std::make_shared<std::vector<FlowMatch>>(*patch.matches);
      for (FlowMatch& m : *matches)
        if (m.value_indices) {
          auto& own = indices[m.value_indices.get()];
          if (!own) own = std::make_shared<const std::vector<uint32_t>>(*m.value_indices);
          m.value_indices = own;
        }
      patch.matches = std::move(matches);
    }
  }
  return copy;
}

core::EngineResult<FlowInstance> compile_flow_program(const ReflowProgram& program, uint64_t record, WorkerDom& dom,
                                                      GlyphUseMap& glyph_use,
                                                      std::span<const BindingColumn* const> columns,
                                                      const std::shared_ptr<diag::DebugLog>& perf_log,
                                                      FlowWorkerMemo* memo) {
  FlowCaches& caches = *program.flow_caches;
  const font::FontRegistry* registry = program.engine ? program.engine->state().fonts.get() : nullptr;
  RecordValues mine = record_values(program, caches, dom, columns, record);
  auto hit = [&](FlowInstance&& fits) -> core::EngineResult<FlowInstance> {
    if (perf_log) {
      const std::pair<std::string_view, uint64_t> counts[] = {{"cache_hit", 1}};
      perf_log->write_counts("compile.flow", record, counts);
    }
    fits.cache_hit = true;
    return std::move(fits);
  };
  // A record that cannot be cached compiles in a slot of its own.
  std::shared_ptr<FlowProgramSlot> slot;
  FlowWorkerMemo::Key* known = nullptr;
  if (memo && mine.cacheable)
    if (auto it = memo->keys.find(mine.key); it != memo->keys.end()) {
      known = &it->second;
      slot = known->slot;
    }
  if (!slot && mine.cacheable) {
    std::lock_guard lock(caches.slots_mutex);
    auto it = caches.program_slots.find(mine.key);
    if (it != caches.program_slots.end())
      slot = it->second;
    else if (caches.program_slots.size() < kMaxFlowValueEntries)
      slot = caches.program_slots.emplace(mine.key, std::make_shared<FlowProgramSlot>()).first->second;
    if (slot && memo) known = &memo->keys.try_emplace(mine.key, FlowWorkerMemo::Key{slot, 0, {}, {}}).first->second;
  }
  if (known) {
    // The variants as this worker last copied them, and any published since
    // (variants are only ever added, so the list grows at its end).
    if (slot->published.load(std::memory_order_acquire) != known->seen) {
      std::vector<std::shared_ptr<const FlowProgram>> fresh;
      {
        std::lock_guard lock(slot->mutex);
        fresh.assign(slot->programs.begin() + ptrdiff_t(known->seen), slot->programs.end());
        known->seen = slot->programs.size();
      }
      for (const auto& variant : fresh) known->variants.push_back(private_flow_program(*variant));
      known->misfits.resize(known->variants.size(), SIZE_MAX);
    }
    for (size_t v = 0; v < known->variants.size(); ++v)
      if (std::optional<FlowInstance> fits = instantiate_flow_program(known->variants[v], mine.values, registry,
                                                                      caches.text_cache, glyph_use, &known->misfits[v]))
        return hit(std::move(*fits));
  }
  if (!slot) slot = std::make_shared<FlowProgramSlot>();
  std::vector<std::shared_ptr<const FlowProgram>> variants;
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      variants = slot->programs;
    }
    // Those the memo has tried already are skipped.
    for (size_t v = known ? std::min(known->variants.size(), variants.size()) : 0; v < variants.size(); ++v)
      if (std::optional<FlowInstance> fits =
              instantiate_flow_program(variants[v], mine.values, registry, caches.text_cache, glyph_use))
        return hit(std::move(*fits));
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
  std::shared_ptr<const FlowProgram> variant;
  std::optional<FlowInstance> instance;
  size_t variant_count = 0;
  {
    Compiling compiling{*slot};
    auto bound = bind_compiled_html(dom, columns, size_t(record), program.reflow_slot_names);
    if (!bound.ok()) return err(core::EngineError::invalid_configuration(std::move(bound).error().message));
    const FlowValues values = dom.bound_texts;
    auto render = [&]() -> core::EngineResult<canvas::Document> {
      layout::ScopedTextConstraintRecording recording(true);
      engine::PreparedRenderInput input;
      input.document = dom.root;
      input.compiled = program.prepared;
      input.doc_id = record;
      MQ_TRY(engine::RenderedDocument rendered, engine::render_document(*program.engine, input));
      return std::move(rendered.document);
    };
    MQ_TRY(canvas::Document laid_out, render());
    // The probe: the same record with its bound texts given other letters,
    // laid out again; the text nodes are those the binding filled, in the
    // order of the value list.
    FlowProbe probe = [&](const FlowValues& probe_values) -> std::optional<canvas::Document> {
      std::vector<markup::DomNode*> nodes;
      nodes.reserve(probe_values.size());
      for (const TextSlotBinding& t : dom.text_slots) nodes.push_back(t.node.get());
      for (const ElementSlotBinding& e : dom.element_slots) {
        std::vector<const markup::DomNodeRef*> stack;
        const auto& kids = e.node->child_nodes();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
        while (!stack.empty()) {
          const markup::DomNodeRef& node = *stack.back();
          stack.pop_back();
          if (node->is_text()) nodes.push_back(node.get());
          const auto& children = node->child_nodes();
          for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
        }
      }
      if (nodes.size() != probe_values.size()) return std::nullopt;
      for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->text() = *probe_values[i];
      auto second = render();
      if (!second.ok()) return std::nullopt;
      return std::move(second).value();
    };
    // A variant of the key whose probe this layout can reuse.
    const FlowProgram* reference = nullptr;
    for (const auto& v : variants)
      if (v->probed) {
        reference = v.get();
        break;
      }
    auto built = std::make_shared<FlowProgram>(
        compile_flow_text_commands(std::make_shared<const canvas::Document>(std::move(laid_out)), values, registry,
                                   caches.text_cache, probe, reference));
    built->serial = caches.next_serial.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(slot->mutex);
    built->kept = slot->programs.size() < kMaxFlowVariants &&
                  caches.cached_programs.fetch_add(1, std::memory_order_relaxed) < kMaxFlowCachedPrograms;
    variant = built;
    instance = instantiate_flow_program(variant, values, registry, caches.text_cache, glyph_use);
    if (!instance) internal_failure("a freshly compiled flow program must instantiate its prototype");
    if (built->kept) {
      slot->programs.push_back(variant);
      slot->published.store(slot->programs.size(), std::memory_order_release);
    }
    variant_count = slot->programs.size();
  }
  if (perf_log) {
    perf_log->write_span("compile.flow.program", record,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    uint64_t patched = 0;
    for (bool b : variant->value_patched) patched += b;
    const std::pair<std::string_view, uint64_t> counts[] = {{"cache_miss", 1},
                                                            {"values", variant->values.size()},
                                                            {"patched_values", patched},
                                                            {"patches", variant->patches.size()},
                                                            {"variants", variant_count}};
    perf_log->write_counts("compile.flow", record, counts);
  }
  return std::move(*instance);
}

}  // namespace miraloten::compiled
