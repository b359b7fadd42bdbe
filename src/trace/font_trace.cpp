// The render-time font resolution trace: which fonts the text asked for,
// which were set, why they differ, and how each pair resolves in the PDF and
// in raster previews.
#include <filesystem>
#include <set>
#include <unordered_map>

#include "core/text_tools.h"
#include "font/faces/base14.h"
#include "font/sfnt/family_key.h"
#include "raster/font_resolve.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

namespace {

namespace cmd = canvas::cmd;
using core::OpValue;

// Forms followed inside forms at most this deep; deeper draws are passed over.
constexpr size_t kMaxFormDepth = 256;
// The work of following forms on one page, in units of a command walked, a
// stored walk checked against the open forms or an entry merged from it.
// Forms that draw each other in rings make the walk count paths, which no
// memo bounds; once the budget is spent the page's further form draws are
// passed over. No page a render makes comes near it.
constexpr uint64_t kFormWorkBudget = uint64_t(1) << 22;
// Stored walks kept per form and entry state.
constexpr size_t kMaxWalksPerKey = 8;

// Counts add up, but the sample text of `into` wins when it has one. Merging in drawing order
// therefore keeps the earliest sample.
void merge_stats(FontUsageStats& into, const FontUsageStats& from) {
  bump(into.text_draw_count, from.text_draw_count);
  bump(into.transformed_text_draw_count, from.transformed_text_draw_count);
  bump(into.glyph_run_count, from.glyph_run_count);
  if (!into.sample_text && from.sample_text) into.sample_text = from.sample_text;
}

// A key that `into` lacks is created with fresh stats and then filled, so merging into an empty
// map gives a copy.
void merge_usage(FontUsageMap& into, const FontUsageMap& from) {
  for (const auto& [key, stats] : from) merge_stats(into[key], stats);
}

using FormTable = std::unordered_map<std::string_view, const std::vector<canvas::Command>*>;

// Runs over the whole page before any walk, so a form can be drawn ahead of its definition or from
// outside the form that defines it. The table holds views and pointers into the commands, which
// must stay alive and unchanged while it is used.
void collect_form_definitions(std::span<const canvas::Command> commands, FormTable& table, size_t depth = 0) {
  for (const canvas::Command& c : commands) {
    const std::vector<canvas::Command>* body = nullptr;
    std::string_view id;
    if (const auto* f = c.get_if<cmd::DefineForm>()) {
      body = &f->commands;
      id = f->resource_id;
    } else if (const auto* g = c.get_if<cmd::DefineIsolatedForm>()) {
      body = &g->commands;
      id = g->resource_id;
    }
    if (!body) continue;
    // The first definition of an id wins; a later one, nested or not, is ignored. An outer form is
    // entered before the forms defined in its body.
    table.try_emplace(id, body);
    if (depth < kMaxFormDepth) collect_form_definitions(*body, table, depth + 1);
  }
}

// The font lasts until the next font command, whereas the requested name and the reason belong to
// the next text draw and are cleared by it. The ordering exists so that the state can be part of a
// memo key.
struct WalkState {
  std::string font = "Helvetica";
  std::optional<std::string> requested, reason;
  auto operator<=>(const WalkState&) const = default;
};

// What drawing one form adds, given the state it is entered with. `clean`
// when no form draw inside was passed over for being open already: the
// result then holds wherever the form is drawn. Otherwise it holds where the
// open forms agree with `open_outside` on every id of `encountered`.
struct FormWalk {
  FontUsageMap usage;
  bool clean = true;
  // Ids of all forms whose draw was met in the walk, nested ones included, even when the draw was
  // passed over or had no definition.
  std::set<std::string_view> encountered;
  // Those ids that were passed over because they had been opened before this form. Forms opened
  // inside the walk are its own affair and stay out of this set.
  std::set<std::string_view> open_outside;
};

// Collects the font usage of one page, following form draws as if their commands stood in place.
// What a form adds depends on the state it is entered with and on which forms are already open,
// because a draw of an open form is skipped. Finished walks are therefore stored by id and state,
// and draw_form reuses one only when holds_here finds the open forms equivalent; absorb then
// merges it into the caller.
class FontWalker {
 public:
  explicit FontWalker(const FormTable& forms) : forms_(forms) {}

  // Walks commands into `out`; `frame` is the position of the form being
  // walked on the open stack (none for the page itself).
  void walk(std::span<const canvas::Command> commands, WalkState& state, FormWalk& out, size_t frame) {
    for (const canvas::Command& c : commands) {
      // Commands standing directly on the page cost nothing, so the page's own text is counted
      // even after the budget is gone. Inside a form the walk stops at the command it cannot pay
      // for and keeps what it has recorded so far.
      if (!open_.empty() && !charge(1)) return;
      if (const auto* meta = c.get_if<cmd::Meta>()) {
        // The value waits in the state for the next text draw; a second marker before that draw
        // replaces it.
        if (meta->key == canvas::markers::FONT_REQUESTED_NAME)
          state.requested = meta->value;
        else if (meta->key == kFontFallbackReason)
          state.reason = meta->value;
      } else if (const auto* font = c.get_if<cmd::SetFontName>()) {
        state.font = font->name;
      } else if (const auto* s = c.get_if<cmd::DrawString>()) {
        record(state, out.usage, &s->text, 0);
      } else if (const auto* t = c.get_if<cmd::DrawStringTransformed>()) {
        record(state, out.usage, &t->text, 1);
      } else if (c.is<cmd::DrawGlyphRun>() || c.is<cmd::DrawSyntheticBoldGlyphRun>()) {
        // Glyph runs are recorded without text, so they raise a count but can never supply the
        // sample.
        record(state, out.usage, nullptr, 2);
      } else if (const auto* d = c.get_if<cmd::DrawForm>()) {
        draw_form(d->resource_id, state, out, frame);
      } else if (const auto* fd = c.get_if<cmd::DrawFilteredForm>()) {
        draw_form(fd->resource_id, state, out, frame);
      }
    }
  }

 private:
  // The entry state is part of the key because a form inherits its caller's font: the same form
  // drawn under two fonts gives two different usages.
  struct MemoKey {
    std::string_view id;
    WalkState state;
    auto operator<=>(const MemoKey&) const = default;
  };

  // Files one draw under requested name, set font and reason, and uses up the pending markers.
  // With font Helvetica and a pending request for Foo, the first draw is keyed Foo/Helvetica; a
  // second draw with no new marker is keyed Helvetica/Helvetica with no reason.
  static void record(WalkState& state, FontUsageMap& usage, const std::string* text, int kind) {
    FontUsageKey key{state.requested ? std::move(*state.requested) : state.font, state.font, std::move(state.reason)};
    // An optional that was moved from still counts as filled, so without these resets the next
    // draw would be filed under a leftover string.
    state.requested.reset();
    state.reason.reset();
    FontUsageStats& stats = usage[std::move(key)];
    bump(kind == 0 ? stats.text_draw_count : kind == 1 ? stats.transformed_text_draw_count : stats.glyph_run_count);
    // Blank text leaves the sample unset, so a later draw with visible text can still provide it.
    if (text && !stats.sample_text) {
      const std::string_view trimmed = core::trim_unicode_whitespace(*text);
      if (!trimmed.empty()) stats.sample_text = text_preview(trimmed);
    }
  }

  // All or nothing: a charge that does not fit empties the budget. With 5 units left, a charge of
  // 8 fails and sets it to 0, after which draw_form follows no more forms. Nothing refills it, so
  // a walk cut short this way may be stored without ever being reused.
  bool charge(uint64_t units) {
    if (budget_ < units) {
      budget_ = 0;
      return false;
    }
    budget_ -= units;
    return true;
  }

  // Whether the open forms `frame` saw outside itself are those a stored
  // walk saw.
  bool holds_here(const FormWalk& stored) {
    if (stored.clean) return true;
    // Running out of budget here answers "does not hold", which is harmless: the caller then
    // starts a walk that stops at its first command.
    if (!charge(open_.size() + stored.open_outside.size())) return false;
    for (std::string_view id : stored.open_outside)
      if (!open_.count(id)) return false;
    // The check goes both ways. Each outside id of the stored walk must be open now, and an open
    // id that the walk met must have been outside for it too. Open forms the walk never met make
    // no difference.
    for (const auto& [id, pos] : open_)
      if (stored.encountered.count(id) && !stored.open_outside.count(id)) return false;
    return true;
  }

  // Adds a nested walk's result into the walk of the form at `frame`.
  void absorb(const FormWalk& child, FormWalk& out, size_t frame) {
    // Paid for before anything is merged. If the charge fails the child's whole result is dropped,
    // so on a page that exhausts its budget the counts inside forms are a lower bound.
    if (!charge(child.usage.size() + child.encountered.size() + child.open_outside.size())) return;
    merge_usage(out.usage, child.usage);
    out.clean = out.clean && child.clean;
    out.encountered.insert(child.encountered.begin(), child.encountered.end());
    // Each id is judged again from the caller's position, since a form outside the child may be
    // the caller itself. Let A draw B and B draw A: B's walk has A outside, but A at position 0 is
    // not before frame 0, so A's walk ends with an empty outside set.
    for (std::string_view id : child.open_outside) note_skip(id, out, frame);
  }

  // A draw passed over because `id` is open: it belongs to the walk's
  // outside when it was opened before the form at `frame`.
  void note_skip(std::string_view id, FormWalk& out, size_t frame) {
    auto it = open_.find(id);
    if (it != open_.end() && it->second < frame) out.open_outside.insert(id);
  }

  // Adds the usage of one form to the caller's walk, from a stored walk when one fits and by
  // walking the body otherwise. The id is noted as encountered before any early return, because
  // holds_here needs to know each form the walk depended on.
  void draw_form(std::string_view id, const WalkState& state, FormWalk& out, size_t frame) {
    out.encountered.insert(id);
    // Breaks rings: a form already open is not entered again. The caller's walk stops being clean,
    // as the same body would add more if it were drawn where this form is not open.
    if (open_.count(id)) {
      out.clean = false;
      note_skip(id, out, frame);
      return;
    }
    auto def = forms_.find(id);
    // A form without a definition adds nothing. The zero-budget test stands before the memo
    // lookup, which keeps truncated walks from being reused.
    if (def == forms_.end() || open_.size() >= kMaxFormDepth || budget_ == 0) return;
    MemoKey key{id, state};
    std::vector<FormWalk>& stored = memo_[key];
    for (const FormWalk& w : stored)
      if (holds_here(w)) {
        absorb(w, out, frame);
        return;
      }
    // The number of forms open so far is this form's depth. Forms close in reverse order, so the
    // positions on the stack stay distinct and a smaller one means opened earlier.
    const size_t position = open_.size();
    open_.emplace(id, position);
    FormWalk walked;
    // The body works on a copy, so a font set inside the form does not reach the caller. Pending
    // markers are copied as well: a text draw in the form uses up its own copy, and the caller's
    // next text draw still sees the original.
    WalkState inner = state;
    walk(*def->second, inner, walked, position);
    // Closed again right after the walk, so that a later draw of the same form is not mistaken for
    // a ring.
    open_.erase(id);
    walked.encountered.insert(id);
    absorb(walked, out, frame);
    std::vector<FormWalk>& kept = memo_[key];
    // The result is moved only after absorb has read it. Once the key holds its full number of
    // walks, further variants are walked anew at each draw, and the budget bounds that work.
    if (kept.size() < kMaxWalksPerKey) kept.push_back(std::move(walked));
  }

  // Only referenced, so the table has to outlive the walker; the ids in the stack and the memo are
  // likewise views into the page's commands.
  const FormTable& forms_;
  std::unordered_map<std::string_view, size_t> open_;  // open form id -> its depth
  std::map<MemoKey, std::vector<FormWalk>> memo_;
  uint64_t budget_ = kFormWorkBudget;
};

// ---- targets ----

bool is_standard_name(std::string_view cleaned) {
  static constexpr std::string_view kNames[] = {
      "courier", "courier-bold", "courier-oblique", "courier-boldoblique", "helvetica", "helvetica-bold",
      "helvetica-oblique", "helvetica-boldoblique", "times-roman", "times-bold", "times-italic", "times-bolditalic",
      "symbol", "zapfdingbats"};
  const std::string lower = core::fold_ascii_lower(font::strip_font_name_quotes(cleaned));
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

std::string_view source_kind_text(font::FontSourceKind kind) {
  switch (kind) {
    case font::FontSourceKind::Directory: return "directory";
    case font::FontSourceKind::File: return "file";
    case font::FontSourceKind::Bundle: return "bundle";
    case font::FontSourceKind::RasterAsset: return "bytes";
  }
  // Reached only for a value outside the enumerators, which is reported like raw bytes.
  return "bytes";
}

// The source "/fonts/Foo.ttf" gives "Foo.ttf". When the last path part is empty or not UTF-8, the
// whole trimmed source is given instead, as with "fonts/"; an empty source gives none.
std::optional<std::string> face_file_name(const std::string& source) {
  const std::string file = std::filesystem::path(source).filename().native();
  if (!file.empty() && core::is_valid_utf8(file)) return file;
  const std::string_view trimmed = core::trim_unicode_whitespace(source);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Shared by both targets, since a registered face serves the PDF and the preview alike. The
// resolved name is the one the face carries, which may be spelled differently from the name looked
// up.
OpValue registered_target(const char* target, const font::FontFace& face, std::string_view requested) {
  return OpValue::Dict{{"target", target},
                       {"outcome", "registered"},
                       {"source", source_kind_text(face.source_kind)},
                       {"deterministic", true},
                       {"requested_name", requested},
                       {"resolved_name", face.name},
                       {"resolved_file_name", face_file_name(face.source)},
                       {"program_kind", face.has_cff ? "opentype_cff" : "truetype"},
                       {"debug", OpValue::Dict{{"source_identifier", face.source}}}};
}

// The defaults describe the reproducible case and resolve only switches flags away from it. The
// flags repeat what the two records say, so the exporter can count without reading the records
// back.
struct Targets {
  OpValue pdf, raster;
  bool pdf_deterministic = true, viewer_fallback = false;
  bool raster_deterministic = true, system_fallback = false, unresolved = false;
};

class TargetResolver {
 public:
  explicit TargetResolver(const font::FontRegistry& fonts) : fonts_(fonts) {}

  // A registered face settles both targets at once. Otherwise they are judged separately: the PDF
  // by the standard names, the preview by bundled substitute, then host font, then unresolved. One
  // font can thus be a viewer fallback in the PDF and still have a deterministic preview.
  Targets resolve(std::string_view requested, std::string_view resolved) {
    Targets t;
    const font::FontFace* face = fonts_.find_face(resolved);
    if (face) {
      t.pdf = registered_target("pdf", *face, requested);
      t.raster = registered_target("raster_preview", *face, requested);
      return t;
    }
    if (is_standard_name(resolved)) {
      // The names are compared exactly, case included. A request for Foo set in Helvetica is
      // base14_fallback, and so is "helvetica" set as "Helvetica"; both remain deterministic.
      t.pdf = OpValue::Dict{{"target", "pdf"},
                            {"outcome", requested == resolved ? "base14" : "base14_fallback"},
                            {"source", "base14"},
                            {"deterministic", true},
                            {"requested_name", requested},
                            {"resolved_name", resolved},
                            {"resolved_file_name", OpValue()},
                            {"program_kind", OpValue()}};
    } else {
      t.pdf_deterministic = false;
      t.viewer_fallback = true;
      t.pdf = OpValue::Dict{{"target", "pdf"},
                            {"outcome", "viewer_fallback"},
                            {"source", "pdf_viewer"},
                            {"deterministic", false},
                            {"requested_name", requested},
                            {"resolved_name", resolved},
                            {"resolved_file_name", OpValue()},
                            {"program_kind", OpValue()},
                            {"warning", "Non-base14 font is not registered; PDF output will rely on viewer substitution."}};
    }
    if (auto preview = font::normalize_font_name(resolved)) {
      t.raster = OpValue::Dict{{"target", "raster_preview"},
                               {"outcome", "bundled_substitute"},
                               {"source", "bundled"},
                               {"deterministic", true},
                               {"requested_name", requested},
                               {"resolved_name", resolved},
                               {"resolved_file_name", preview->file_name},
                               {"program_kind", "truetype"},
                               {"license", "OFL-1.1"}};
      return t;
    }
    // Switched off before the search, because both remaining outcomes depend on the fonts
    // installed on the host.
    t.raster_deterministic = false;
    if (auto found = search_system_font(resolved)) {
      t.system_fallback = true;
      // The description reads the family name, so it has to come before the record below moves
      // that name away.
      raster::RasterSystemFontDescription d = raster::describe_raster_system_font(found->first, *found->second);
      t.raster = OpValue::Dict{
          {"target", "raster_preview"},
          {"outcome", "system_fallback"},
          {"source", "system"},
          {"deterministic", false},
          {"requested_name", requested},
          {"resolved_name", resolved},
          {"matched_family", std::move(found->first)},
          {"resolved_file_name", std::move(d.resolved_file_name)},
          {"candidate_file_names", OpValue::str_list(std::move(d.candidate_file_names))},
          {"debug", OpValue::Dict{{"resolved_path", std::move(d.resolved_path)}}},
          {"warning", "Raster preview is using a host system font fallback; output may drift across machines."}};
      return t;
    }
    t.unresolved = true;
    t.raster = OpValue::Dict{{"target", "raster_preview"},
                             {"outcome", "unresolved"},
                             {"source", "unresolved"},
                             {"deterministic", false},
                             {"requested_name", requested},
                             {"resolved_name", resolved},
                             {"resolved_file_name", OpValue()},
                             {"program_kind", OpValue()},
                             {"warning", "Raster preview could not resolve a font for this logical family."}};
    return t;
  }

 private:
  // The first candidate family with a font file, through the process-wide
  // cache; a family found in no directory is searched once per trace.
  std::optional<std::pair<std::string, std::shared_ptr<const raster::RasterSystemFont>>> search_system_font(
      std::string_view name) {
    raster::RasterFontCache& cache = raster::raster_font_cache();
    for (std::string& candidate : raster::raster_font_candidates(name)) {
      const std::string key = font::font_family_key(candidate);
      // A candidate without a usable key is skipped, and so is one that this resolver has already
      // failed to find, which spares another search of the font directories.
      if (key.empty() || missed_.count(key)) continue;
      {
        // The lock covers the lookup only, so other threads are not held up by the file search
        // below. Two threads may then search for the same family, and the later insert replaces
        // the earlier one. A poisoned cache is neither read nor written, yet the search still
        // gives an answer.
        core::PoisonMutex::Guard guard(cache.mutex);
        if (!guard.poisoned())
          if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second)
            return std::pair{std::move(candidate), it->second};
      }
      auto found = raster::find_raster_system_font(candidate);
      if (!found) {
        // Misses stay in this resolver and are not put in the shared cache, so a font installed
        // later can be found by the next trace.
        missed_.insert(key);
        continue;
      }
      // Shared ownership keeps the returned font alive even if its cache entry is replaced
      // meanwhile.
      auto shared = std::make_shared<const raster::RasterSystemFont>(std::move(*found));
      {
        core::PoisonMutex::Guard guard(cache.mutex);
        if (!guard.poisoned()) cache.entries.insert_or_assign(key, shared);
      }
      return std::pair{std::move(candidate), std::move(shared)};
    }
    return std::nullopt;
  }

  const font::FontRegistry& fonts_;
  std::set<std::string, std::less<>> missed_;
};

}  // namespace

// Each page gets its own form table, walker, budget and starting state, so a font or pending
// marker left at the end of one page does not affect the next, and form ids are looked up within
// their own page.
FontUsageMap collect_font_usage(std::span<const canvas::Page> pages) {
  FontUsageMap usage;
  for (const canvas::Page& page : pages) {
    FormTable forms;
    collect_form_definitions(page.commands, forms);
    FontWalker walker(forms);
    WalkState state;
    FormWalk walked;
    // No form has a position below 0, so the page's own walk never records an outside form.
    walker.walk(page.commands, state, walked, 0);
    if (usage.empty())
      usage = std::move(walked.usage);
    else
      merge_usage(usage, walked.usage);
  }
  return usage;
}

OpValue export_font_resolution_trace(std::span<const canvas::Page> pages, const font::FontRegistry& fonts) {
  FontUsageMap usage = collect_font_usage(pages);
  TargetResolver resolver(fonts);
  OpValue::List records;
  records.reserve(usage.size());
  uint64_t deterministic = 0, nondeterministic = 0, viewer = 0, system = 0, unresolved = 0;
  for (auto& [key, stats] : usage) {
    // Quotes are stripped only for resolving; the record below reports the names as they were
    // used.
    Targets t = resolver.resolve(font::strip_font_name_quotes(key.requested_name), font::strip_font_name_quotes(key.resolved_name));
    // Each font falls into one of these two counts, so they add up to font_count. The three counts
    // below may overlap: an unregistered, non-standard font found only on the host adds one to
    // nondeterministic, viewer and system, and leads to two warnings.
    const bool both = t.pdf_deterministic && t.raster_deterministic;
    bump(both ? deterministic : nondeterministic);
    if (t.viewer_fallback) bump(viewer);
    if (t.system_fallback) bump(system);
    if (t.unresolved) bump(unresolved);
    records.push_back(OpValue::Dict{{"requested_name", key.requested_name},
                                    {"resolved_name", key.resolved_name},
                                    {"fallback_reason", key.fallback_reason},
                                    {"text_draw_count", stats.text_draw_count},
                                    {"transformed_text_draw_count", stats.transformed_text_draw_count},
                                    {"glyph_run_count", stats.glyph_run_count},
                                    {"sample_text", std::move(stats.sample_text)},
                                    {"pdf_target", std::move(t.pdf)},
                                    {"raster_target", std::move(t.raster)},
                                    {"deterministic", both}});
  }
  // One warning per kind of problem with its number of fonts, not one per font; a kind that did
  // not occur adds none.
  std::vector<std::string> warnings;
  if (viewer) warnings.push_back("pdf viewer fallback detected for " + std::to_string(viewer) + " font request(s)");
  if (system)
    warnings.push_back("host system raster fallback detected for " + std::to_string(system) + " font request(s)");
  if (unresolved)
    warnings.push_back("unresolved raster font target detected for " + std::to_string(unresolved) +
                       " font request(s)");
  // Taken before the records are moved into the result.
  const size_t font_count = records.size();
  return OpValue::Dict{{"schema", "miraloten.font_resolution_trace.v1"},
                       {"schema_version", 1},
                       {"extractor", "render_time_commands"},
                       {"source", "engine_render_time"},
                       {"summary", OpValue::Dict{{"font_count", font_count},
                                                 {"deterministic_font_count", deterministic},
                                                 {"nondeterministic_font_count", nondeterministic},
                                                 {"pdf_viewer_fallback_count", viewer},
                                                 {"raster_system_fallback_count", system},
                                                 {"unresolved_target_count", unresolved}}},
                       {"fonts", std::move(records)},
                       {"warnings", OpValue::str_list(std::move(warnings))}};
}

}  // namespace miraloten::trace
