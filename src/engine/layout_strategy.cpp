/*
 * Runs a document through story compile and pagination in a loop, each pass starting again from
 * the same page templates. Two things pass from one round to the next: the map of element ids to
 * pages, which feeds target counters, and the previous document, which a lazy layout compares with
 * the new one. The loop ends on agreement, at the pass limit or when the time budget is spent, and
 * the last finished pass is the result. Timings, pass counts and the outcome then go to whichever
 * logs the engine state holds.
 */
#include "engine/layout_strategy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "canvas/meta.h"
#include "canvas/packed.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "engine/compiled_css.h"
#include "engine/engine.h"
#include "font/faces/glyph_report.h"
#include "html/walk/story.h"
#include "layout/core/layout_trace.h"
#include "layout/core/paginate.h"
#include "page/page_painters.h"
#include "page/page_shrink.h"

namespace miraloten::engine {

namespace {

using Clock = std::chrono::steady_clock;


// Element id -> first page (1-based) of its "mq.owner.id" markers.
std::shared_ptr<html::TargetPages> element_pages(const canvas::Document& document) {
  // Declared outside the loop so that the storage of the two vectors can be reused from page to
  // page, while by_id gathers entries across the whole document.
  std::unordered_map<std::string, size_t> by_id;
  std::vector<canvas::Command> markers;
  std::vector<size_t> positions;
  for (size_t i = 0; i < document.pages.size(); ++i) {
    const canvas::Page& page = document.pages[i];
    static constexpr std::string_view kKeys[] = {canvas::markers::OWNER_ID};
    canvas::index_owner_ids(canvas::page_markers(page, kKeys, markers, positions), i, by_id);
  }
  auto pages = std::make_shared<html::TargetPages>();
  // The indexes count from 0 and the map from 1, so an element found at index 0 is stored as page
  // 1.
  for (auto& [id, index] : by_id) pages->emplace(id, static_cast<uint32_t>(index + 1));
  return pages;
}

}  // namespace

// An eager layout has a base of 1, and a lazy one takes its configured maximum, with 0 raised to
// 1. Target counters lift the limit to at least 4: a lazy maximum of 2 becomes 4, while 6 stays 6.
uint64_t layout_pass_limit(const PdfEngine& engine, const CompiledStyles& styles) {
  const EngineState& state = engine.state();
  const uint64_t base = state.layout_strategy ? std::max<uint64_t>(state.lazy_max_passes, 1) : 1;
  return styles.uses_target_counter ? std::max<uint64_t>(4, base) : base;
}

core::EngineResult<LayoutOutcome> layout_with_strategy(const PdfEngine& engine, uint64_t doc_id,
                                                       const markup::DomNode& document,
                                                       const std::vector<layout::PageTemplate>& templates,
                                                       const CompiledStyles& styles,
                                                       font::GlyphReport* glyph_report, bool hold_packed,
                                                       markup::DomNodeRef* releasable, PageConsumer* consumer,
                                                       bool exact_wrapped_heights) {
  const EngineState& state = engine.state();
  const bool lazy = state.layout_strategy;
  const uint64_t pass_limit = layout_pass_limit(engine, styles);
  // Pages handed on as they are made are final: one pass only.
  if (pass_limit != 1) consumer = nullptr;
  // Target counters switch the time budget off, since stopping early could leave page numbers
  // taken from an outdated map; the pass limit alone bounds those layouts.
  const bool budget_applies = lazy && !styles.uses_target_counter;
  const Clock::time_point start = Clock::now();

  // A copy, because the caller's templates are const and the canvas background is attached to each
  // one. It is made once and serves all passes.
  std::vector<layout::PageTemplate> page_templates = templates;
  if (const auto color = html::document_canvas_background(document, styles.context)) {
    const page::Rgba rgba{(*color)[0], (*color)[1], (*color)[2], (*color)[3]};
    for (layout::PageTemplate& t : page_templates) t = page::attach_canvas_background(std::move(t), rgba);
  }

  // Footnote calls carry one area: the first page's (the story is
  // compiled before it meets its pages).
  const layout::FootnoteArea footnote_area =
      page_templates.empty() ? layout::FootnoteArea{}
                             : layout::select_page_template(page_templates, 1, false, std::nullopt).footnote_area;
  // Empty for the first pass, which therefore compiles without known target pages. Each later pass
  // reads the map made from the pass before it.
  std::shared_ptr<const html::TargetPages> target_pages = std::make_shared<html::TargetPages>();
  LayoutOutcome outcome;
  std::optional<canvas::Document> previous;
  std::optional<font::GlyphReport> kept_report;
  uint64_t passes = 0;
  bool converged = false, budget_hit = false;
  std::vector<std::string> warnings;  // of the last pass, written once
  while (true) {
    // The budget is checked only between passes, so a running pass is not cut short and the
    // elapsed time can exceed it. Requiring a finished pass guarantees that there is a document to
    // return, even with a budget of 0.
    if (budget_applies && passes > 0 && diag::ms_since(start) >= state.lazy_budget_ms) {
      budget_hit = true;
      break;
    }
    const Clock::time_point pass_start = Clock::now();
    // Fresh for each pass, so that glyphs reported by an earlier pass do not add up with those of
    // this one.
    font::GlyphReport pass_report;
    html::StoryOptions options;
    options.glyph_report = glyph_report ? &pass_report : nullptr;
    options.svg_form_reuse = state.svg_as_form;
    options.svg_raster_fallback = state.svg_raster_fallback;
    options.log = state.perf_log.get();
    options.document_id = doc_id;
    options.footnote_area = footnote_area;
    if (styles.uses_target_counter) options.target_pages = target_pages;
    // With no pass to follow and no other holder of the document, the
    // compile lets each subtree go once it is compiled.
    options.release_compiled_dom =
        releasable && pass_limit == 1 && releasable->get() == &document && releasable->use_count() == 1;
    layout::PaginationInput input;
    input.doc_id = doc_id;
    input.story = html::collect_story_items(document, styles.context, state.fonts, state.assets.get(), options);
    // No pass follows: the story holds all it needs of the document.
    if (releasable && pass_limit == 1) releasable->reset();
    // Read after the document reference is dropped, so any time spent freeing the tree counts as
    // story time.
    const double story_ms = diag::ms_since(pass_start);
    input.templates = page_templates;
    input.debug_log = state.jit_log;
    // Pages handed to a consumer as they are made are written a page later:
    // packing them would only be undone at once.
    input.pack_pages = hold_packed && !consumer;
    // Held packed, the pages go only to the writer or to a trace that says
    // whether it reads the heights the pagination events record.
    input.exact_wrapped_heights = !hold_packed || exact_wrapped_heights;
    if (consumer) input.page_finished = [consumer](canvas::Canvas& canvas) { consumer->page_finished(canvas); };
    const Clock::time_point layout_start = Clock::now();
    std::optional<layout::LayoutTraceContext> trace;
    if (state.perf_log) trace = layout::LayoutTraceContext{doc_id, state.perf_log};
    layout::ScopedLayoutTrace scoped_trace(std::move(trace));
    auto paginated = layout::paginate_frames(std::move(input));
    // A failed pass ends the whole layout, even if an earlier one succeeded: the caller's glyph
    // report stays untouched and no warnings or strategy lines are written.
    if (!paginated.ok()) {
      const layout::LayoutError& e = paginated.error();
      if (e.kind == layout::LayoutError::Kind::NoPageTemplate)
        return err(EngineError{EngineError::Kind::NoPageTemplate, {}});
      return err(EngineError{EngineError::Kind::FlowableCannotFit, e.detail});
    }
    warnings = std::move(paginated.value().warnings);
    canvas::Document laid_out = std::move(paginated).value().document;
    if (!consumer) page::paginate_page_templates(laid_out);
    const double layout_ms = diag::ms_since(layout_start);

    // Stays true without target counters, which leaves the decision to the eager or lazy test
    // below.
    bool maps_equal = true;
    if (styles.uses_target_counter) {
      std::shared_ptr<html::TargetPages> fresh = element_pages(laid_out);
      // The first pass never counts as equal, even when its map is empty like the initial one, so
      // target counters take at least two passes. For example, pass 1 finds an element on page 3,
      // pass 2 is compiled with 3 but finds it on 4, and pass 3 is compiled with 4 and finds 4
      // again: the maps agree.
      maps_equal = passes > 0 && *fresh == *target_pages;
      target_pages = std::move(fresh);
    }
    // Passes are compared whole: equal documents are equal passes.
    const bool same_as_previous = previous && *previous == laid_out;
    // Must follow the comparison above, as it overwrites the older document and empties laid_out.
    previous = std::move(laid_out);
    if (glyph_report) kept_report = std::move(pass_report);
    outcome.story_ms += story_ms;
    outcome.layout_ms += layout_ms;
    ++passes;
    // Eager layouts need only a settled map, so without target counters they stop after one pass.
    // Lazy ones also need two equal documents in a row, so a lazy layout limited to one pass ends
    // unconverged.
    if (maps_equal && (!lazy || same_as_previous)) {
      converged = true;
      break;
    }
    // Reaching the limit is not an error: the last pass is kept and converged stays false.
    if (passes >= pass_limit) break;
  }
  if (!consumer || !consumer->abandoned())
    for (const std::string& line : warnings) std::fwrite(line.data(), 1, line.size(), stderr);
  const double elapsed = diag::ms_since(start);
  if (state.jit_log) {
    state.jit_log->write_line(
        "{\"type\":\"jit.layout_strategy\",\"doc_id\":" + std::to_string(doc_id) + ",\"strategy\":\"" +
        (lazy ? "lazy" : "eager") + "\",\"pass_limit\":" + std::to_string(pass_limit) +
        ",\"passes\":" + std::to_string(passes) + ",\"converged\":" + (converged ? "true" : "false") +
        ",\"budget_ms\":" + diag::format_milliseconds(state.lazy_budget_ms) +
        ",\"elapsed_ms\":" + diag::format_milliseconds(elapsed) + ",\"budget_hit\":" + (budget_hit ? "true" : "false") +
        "}");
    state.jit_log->add_count("jit.layout.strategy", 1);
    // Counts lazy layouts stopped by the budget as well as those stopped by the pass limit.
    if (lazy && !converged) state.jit_log->add_count("jit.known_loss.lazy_layout_no_convergence", 1);
  }
  if (state.perf_log) {
    state.perf_log->write_span("layout.strategy", doc_id, elapsed);
    const std::pair<std::string_view, uint64_t> counts[] = {
        {"passes", passes}, {"pass_limit", pass_limit}, {"converged", converged}, {"budget_hit", budget_hit}};
    state.perf_log->write_counts("layout.strategy", doc_id, counts);
  }
  if (glyph_report && kept_report) *glyph_report = std::move(*kept_report);
  // Safe to dereference because every way out of the loop without an error comes after at least
  // one finished pass has set it.
  outcome.document = std::move(*previous);
  return outcome;
}

}  // namespace miraloten::engine
