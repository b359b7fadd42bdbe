/*
 * Turns HTML and CSS into PDF bytes, staged PDF files, page images or planned render parts. An
 * input is parsed and compiled first, then render_phases lays it out, binds templates, adds
 * decorations and applies the jit mode; the resulting canvas document goes to a PdfWriter or a
 * rasterizer. Single renders may skip that held document and stream pages out during layout,
 * falling back to a held render when the stream is abandoned. File outputs are staged and take
 * their final name only on commit, so commit comes after the last byte. Options, fonts, assets and
 * logs are shared through the engine state.
 */
#include "engine/render.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <utility>

#include "canvas/packed.h"
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "engine/asset_loading.h"
#include "engine/asset_warnings.h"
#include "engine/batch_pipeline.h"
#include "engine/decorations.h"
#include "engine/page_image_files.h"
#include "engine/paint_services.h"
#include "paint/services.h"
#include "engine/layout_strategy.h"
#include "engine/render_stream.h"
#include "layout/core/page_data.h"
#include "css/rules/page_rules.h"
#include "diag/json_string.h"
#include "layout/core/paginate.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "markup/html_parser.h"
#include "page/page_templates.h"
#include "parallel/parallel.h"
#include "style/computed/page_styles.h"
#include "pdf/content/content.h"
#include "pdf/document/document.h"
#include "pdf/writer/sink.h"
#include "pdf/writer/writer.h"
#include "pdfraster/rasterize.h"
#include "raster/page.h"

namespace miraloten::engine {

namespace {

// Writer and file layers report plain text; this gives that text the engine's IoFailure kind so
// that callers can tell it from template or page size errors.
EngineError render_io_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }

std::string system_error_text(int code) { return core::os_error_text(code); }

// Flushes through the sink and reports the total. A document given up
// (`Doc` an rvalue) loses each page's commands as soon as the page is written.
template <class Doc>
EngineResult<uint64_t> write_pdf_sink(const PdfEngine& engine, Doc&& document, pdf::PdfSink sink,
                                      const BatchWriterAids& aids = {}) {
  MQ_TRY(pdf::PdfWriter writer,
         begin_engine_writer(engine, std::move(sink), document.page_size.width, document.page_size.height));
  // The aids are writer fields, so they are set between the start of the writer and the first
  // page.
  aid_batch_writer(writer, aids);
  pdf::StreamPageContentCompiler compiler;
  auto pages = pdf::write_single_stream(writer, 0, std::forward<Doc>(document), compiler);
  // A failed page ends the write here, before the closing parts of the PDF are produced; the sink
  // may already hold some bytes by then, which is why file callers write to a staged file.
  if (!pages.ok()) return err(render_io_failure(pages.error().message));
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(render_io_failure(total.error().message));
  return total.value();
}

}  // namespace

// Begins a PDF on `sink` with the engine's options, fonts and logs. The page size has to be known
// before any page is written, so callers with several documents pass the first one's. The registry
// and the image reader are fields set once the writer exists.
EngineResult<pdf::PdfWriter> begin_engine_writer(const PdfEngine& engine, pdf::PdfSink sink, Pt width, Pt height,
                                                 std::shared_ptr<const pdf::ImageAssetReader> images) {
  const EngineState& state = engine.state();
  // Stays empty for an engine without fonts, so the output begins with no lookup at all rather
  // than with one that denies every family.
  std::optional<pdf::FontFamilyLookup> lookup;
  if (state.fonts) {
    // The lambda captures this shared pointer by value: the registry then lives as long as the
    // lookup does, wherever the writer keeps it.
    std::shared_ptr<const font::FontRegistry> registry = state.fonts;
    lookup = pdf::FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
  }
  auto begun = pdf::begin_pdf_output(std::move(sink), width, height, std::move(lookup), state.writer_options,
                                     state.jit_log, state.perf_log);
  if (!begun.ok()) return err(render_io_failure(begun.error().message));
  pdf::PdfWriter writer = std::move(begun).value();
  writer.registry = state.fonts;
  // A reader given by the caller wins; otherwise one is made from the engine's own assets.
  writer.assets = images ? std::move(images) : pdf_image_reader(state.assets);
  return writer;
}

// True when none of the listed features is on: each of them reads or changes page commands after
// layout, or counts them for the jit log. One of them, say a footer alone, is enough for false.
// render_phases holds pages packed only if this is true, so a new feature that walks page commands
// has to be added here. The perf log is not listed because command_count can count packed pages.
bool only_the_writer_reads_pages(const EngineState& state) {
  return !state.paginated_context && !state.template_binding && !state.watermark && !state.header &&
         !state.footer && !state.header_html && state.jit_mode == JitMode::Off && !state.jit_log;
}

// Builds what render_document needs. The HTML is parsed first because the style items found in its
// head feed both the asset warnings and the compilation of the CSS. The warnings are written here,
// once per call, which is why a repeated layout reuses the compiled result instead of calling this
// again.
PreparedRenderInput prepare_render_input(const PdfEngine& engine, std::string_view html, std::string_view css,
                                         uint64_t doc_id) {
  PreparedRenderInput input;
  input.document = markup::parse_html_document(html);
  input.doc_id = doc_id;
  const std::vector<HeadStyleItem> head = document_head_style_items(*input.document);
  report_html_asset_warnings(engine, doc_id, *input.document, head);
  input.compiled = compile_html_document(engine, css, head, doc_id);
  return input;
}

// Finds the page size a document would get without laying it out: the width and height of the
// first compiled page template. Without `html` only `css` decides. The compilation gets no
// document id, as this is no render of its own, and an empty template list is reported as
// NoPageTemplate.
EngineResult<std::pair<Pt, Pt>> parse_and_compile_html(const PdfEngine& engine, std::optional<std::string_view> html,
                                                       std::string_view css) {
  std::vector<HeadStyleItem> head;
  if (html) head = document_head_style_items(*markup::parse_html_document(*html));
  const CompiledHtmlDocument compiled = compile_html_document(engine, css, head, std::nullopt);
  if (compiled.page_templates->empty()) return err(EngineError{EngineError::Kind::NoPageTemplate, {}});
  return std::pair{compiled.page_templates->front().page_width, compiled.page_templates->front().page_height};
}

namespace {

// Opens an output file, staged beside its target (0666 less the umask), so
// that a failure leaves the previous file whole; gives its descriptor.
EngineResult<int> open_output(StagedOutputFile& file, const std::string& path) {
  // A nonzero code means failure. Callers keep `file` in scope until commit_output, since that
  // call is what puts the output in place.
  if (const int code = file.open(path)) return err(render_io_failure(output_file_error_text(code)));
  return file.fd();
}

// Puts a completely written output in place of the previous file.
template <class T>
EngineResult<T> commit_output(StagedOutputFile& file, T value) {
  // The value is passed through untouched, so a caller can return its byte count or page data in
  // the same step; when the commit fails the value is dropped and the error returned instead.
  if (const int code = file.commit()) return err(render_io_failure(output_file_error_text(code)));
  return value;
}


// Renders one document and keeps only its canvas form; page data and resolved bindings are dropped
// with the rest of the result. The input is moved so that the overload that can release the DOM
// during layout is chosen.
EngineResult<canvas::Document> render_one(const PdfEngine& engine, std::string_view html, std::string_view css,
                                          uint64_t doc_id) {
  PreparedRenderInput input = prepare_render_input(engine, html, css, doc_id);
  MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
  return std::move(rendered.document);
}

// Adds one document to a writer that may take several. `index` is the document's place in the
// output, counted from 0, and the callers go through their documents in rising order.
EngineResult<Unit> write_document_pages(pdf::PdfWriter& writer, uint64_t index, const canvas::Document& document) {
  pdf::StreamPageContentCompiler compiler;
  auto pages = pdf::write_single_stream(writer, index, document, compiler);
  if (!pages.ok()) return err(render_io_failure(pages.error().message));
  return Unit{};
}

// Ends the PDF and gives its total size. It is called once per writer, after the last document.
EngineResult<uint64_t> finish_output(pdf::PdfWriter& writer) {
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(render_io_failure(total.error().message));
  return total.value();
}

}  // namespace

namespace {

// Forms defined and drawn on the top level of the pages, all and those of
// SVG drawings ("svg:" resource ids).
struct FormUsage {
  uint64_t defs = 0, draws = 0, svg_defs = 0, svg_draws = 0;
};

// Adds to `usage` rather than resetting it, so that a document and its overlay can be summed by
// two calls. Only page.commands is walked: commands inside a form are not visited, and neither are
// packed ones.
void count_form_usage(std::span<const canvas::Page> pages, FormUsage& usage) {
  // A search from position 0 that must match at 0 is a prefix test: "svg:7" counts as an SVG form,
  // "a-svg:7" does not.
  auto svg = [](const std::string& id) { return id.rfind("svg:", 0) == 0; };
  for (const canvas::Page& page : pages) {
    for (const canvas::Command& c : page.commands) {
      const std::string* def = nullptr;
      const std::string* draw = nullptr;
      if (const auto* f = c.get_if<canvas::cmd::DefineForm>()) def = &f->resource_id;
      if (const auto* f = c.get_if<canvas::cmd::DefineIsolatedForm>()) def = &f->resource_id;
      if (const auto* f = c.get_if<canvas::cmd::DrawForm>()) draw = &f->resource_id;
      if (const auto* f = c.get_if<canvas::cmd::DrawFilteredForm>()) draw = &f->resource_id;
      // An SVG form counts twice, in the general number and in the SVG one, so svg_defs is at most
      // defs; the draws work the same way.
      if (def) {
        ++usage.defs;
        if (svg(*def)) ++usage.svg_defs;
      }
      if (draw) {
        ++usage.draws;
        if (svg(*draw)) ++usage.svg_draws;
      }
    }
  }
}

uint64_t command_count(std::span<const canvas::Page> pages) {
  uint64_t n = 0;
  // A packed page keeps its number of commands in packed.count, the others in the length of the
  // command list. One packed page of 40 commands and one plain page of 5 give 45.
  for (const canvas::Page& page : pages) n += canvas::is_packed(page) ? page.packed.count : page.commands.size();
  return n;
}


// Counts the totals plus the entries of each page: 2 totals and 3 pages of 2 entries give 2 + 6 =
// 8.
uint64_t page_data_entries(const layout::PageDataRecords& records) {
  uint64_t n = records.totals.size();
  for (const auto& page : records.pages) n += page.size();
  return n;
}

std::string_view jit_mode_name(JitMode mode) {
  switch (mode) {
    case JitMode::Plan: return "plan";
    case JitMode::PlanAndReplay: return "replay";
    // Off and any value without a name of its own print as "off".
    default: return "off";
  }
}

// {"type":"jit.metrics", ...} of a final document and its overlay layer.
// A negative finalize time is written as null (the planned twin has none).
void write_jit_metrics(const EngineState& state, uint64_t doc_id, double story_ms, double layout_ms, double plan_ms,
                       double finalize_ms, const canvas::Document& document, const canvas::Document* overlay,
                       uint64_t paintables, uint64_t placements, const layout::PageDataRecords* page_data) {
  // The caller tests state.jit_log first, since the last step here dereferences it. Form numbers
  // cover the document and the overlay together, while their command numbers are written as
  // separate counts.
  FormUsage forms;
  count_form_usage(document.pages, forms);
  if (overlay) count_form_usage(overlay->pages, forms);
  const pdf::PdfWriterOptions& w = state.writer_options;
  std::string line = "{\"type\":\"jit.metrics\",\"doc_id\":" + std::to_string(doc_id) + ",\"mode\":\"";
  line += jit_mode_name(state.jit_mode);
  line += "\",\"pdf_version\":\"";
  line += core::pdf_version_text(w.version);
  line += "\",\"pdf_profile\":\"";
  line += core::pdf_profile_info(w.profile).aliases.front();
  line += "\",\"timing_ms\":{\"story\":" + diag::format_milliseconds(story_ms) +
          ",\"layout\":" + diag::format_milliseconds(layout_ms) + ",\"plan\":" + diag::format_milliseconds(plan_ms) +
          ",\"finalize\":" + (finalize_ms < 0 ? std::string("null") : diag::format_milliseconds(finalize_ms)) +
          "},\"counts\":{";
  // The members are written in the order of this table. Without an overlay or page data the
  // matching count is 0, so the same keys appear in each line.
  const std::pair<const char*, uint64_t> counts[] = {
      {"pages", document.pages.size()},
      {"commands", command_count(document.pages)},
      {"overlay_commands", overlay ? command_count(overlay->pages) : 0},
      {"form_defs", forms.defs},
      {"form_draws", forms.draws},
      {"svg_form_defs", forms.svg_defs},
      {"svg_form_draws", forms.svg_draws},
      {"paintables", paintables},
      {"placements", placements},
      {"page_data_entries", page_data ? page_data_entries(*page_data) : 0}};
  // Puts commas between members only: the first one is written without a leading comma.
  bool first = true;
  for (const auto& [name, value] : counts) {
    if (!first) line += ',';
    first = false;
    line += '"';
    line += name;
    line += "\":" + std::to_string(value);
  }
  line += "}}";
  state.jit_log->write_line(line);
}

// One line on standard error naming the characters of a render that no font
// has (they print as a placeholder): the first 32 code points and how many more.
void report_chars_without_font(uint64_t doc_id, const std::vector<uint32_t>& chars) {
  // A render in which the fonts had every character writes no line.
  if (chars.empty()) return;
  std::string line = "[miraloten][fonts] doc " + std::to_string(doc_id) + ": no font has";
  // With 40 characters, 32 are listed and the line ends with " and 8 more"; with 32 or fewer the
  // ending is left out.
  const size_t shown = std::min<size_t>(chars.size(), 32);
  for (size_t i = 0; i < shown; ++i) {
    // The longest text is a space, "U+", eight hex digits and the final zero, 12 bytes in all, so
    // 16 are enough for any 32-bit value. Short codes are padded to four digits: 0x41 prints as
    // U+0041, 0x1F600 as U+1F600.
    char code[16];
    std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(chars[i]));
    line += code;
  }
  if (chars.size() > shown) line += " and " + std::to_string(chars.size() - shown) + " more";
  line.push_back('\n');
  // The line is built whole and written by one call, so that lines from renders on other threads
  // do not land in the middle of it.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

namespace {

// The phases of a render: layout, page data, template bindings, decorations
// and the document plan, then the final pages by the jit mode. With
// `planned` the render stops after the plan and hands its parts there.
EngineResult<RenderedDocument> render_phases(const PdfEngine& engine, const PreparedRenderInput& input,
                                             font::GlyphReport* glyph_report, PlannedRender* planned,
                                             markup::DomNodeRef* releasable = nullptr) {
  // The engine state is only read here; what changes during a render sits in locals, in the font
  // registry's record of missing characters and in the logs.
  const EngineState& state = engine.state();
  // The painters reach the engine's assets through this thread's services.
  const AssetPaintServices services(state.assets.get());
  // Declared after `services`, so it is destroyed first and the thread stops using the services
  // before they go away. The setting holds for this thread only, hence each render makes its own.
  const paint::ScopedPaintServices scoped_services(services);
  // Characters no font has are reported per render: drop what earlier work left.
  if (state.fonts && !input.after_abandoned) state.fonts->take_chars_without_font();
  // The caller's wish for packed pages is granted only if nothing but the writer will look into
  // them. A planned render hands its parts to other code, so it gets plain pages. The page
  // consumer depends on the same condition: with a watermark set, for example, it is not passed on
  // and nothing is streamed.
  const bool hold_packed = input.hold_packed && !planned && only_the_writer_reads_pages(state);
  // `input` is const, so the DOM that layout may let go of comes as the separate pointer
  // `releasable`. After this call input.document may be gone; the steps below use only the
  // compiled styles, the document id and the flags of `input`.
  MQ_TRY(LayoutOutcome laid_out, layout_with_strategy(engine, input.doc_id, *input.document,
                                                      *input.compiled.page_templates, *input.compiled.styles,
                                                      glyph_report, hold_packed, releasable,
                                                      hold_packed ? input.page_consumer : nullptr,
                                                      input.exact_wrapped_heights));
  RenderedDocument rendered;
  rendered.document = std::move(laid_out.document);
  if (state.paginated_context)
    rendered.page_data = layout::build_page_data_records(rendered.document.pages, *state.paginated_context);
  // The plan time covers the template bindings, the decorations and the jit plan; the page data
  // above was built before the clock started.
  const auto plan_start = std::chrono::steady_clock::now();
  // Bindings are applied to the pages before the decorations and the plan are built, so both of
  // these see the resolved pages. A binding that fails ends the render.
  if (state.template_binding) {
    MQ_TRY(auto resolved, finalize::apply_template_bindings(rendered.document.pages, *state.template_binding));
    rendered.bindings = std::move(resolved);
  }
  // Comes after the page data, because the decorations are given those records, or null when the
  // engine has no paginated context.
  PageDecorations decorations =
      build_page_decorations(engine, rendered.document, *input.compiled.styles,
                             rendered.page_data ? &*rendered.page_data : nullptr, glyph_report);
  // The plan is built while the background and overlay still sit in `decorations`; they are moved
  // away further down. With the jit mode off it stays empty and both of its counts are 0.
  std::optional<JitPlan> plan;
  if (state.jit_mode != JitMode::Off)
    plan = build_jit_plan(input.doc_id, rendered.document, decorations.background ? &*decorations.background : nullptr,
                          decorations.overlay ? &*decorations.overlay : nullptr, rendered.page_data, state.jit_log,
                          state.fonts.get());
  const double plan_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - plan_start).count();
  // The metrics read the overlay and the plan after the final assembly; the
  // planned twin has no final assembly (its finalize time is null).
  std::optional<canvas::Document> overlay_copy;
  // Taken now because the final assembly takes the plan over.
  const uint64_t paintables = plan ? plan->paintables.size() : 0;
  const uint64_t placements = plan ? plan->placement_count() : 0;
  // A negative value stands for "no final assembly"; write_jit_metrics turns it into null.
  double finalize_ms = -1;
  if (!planned) {
    const auto finalize_start = std::chrono::steady_clock::now();
    // The assembly takes the overlay over, so a copy is kept, but only when the log will ask for
    // its counts: copying the layer would be wasted work otherwise.
    if (state.jit_log && decorations.overlay) overlay_copy = *decorations.overlay;
    // Replaces the laid-out document with the final one. Its decorations and plan are moved in and
    // must not be read after this line.
    rendered.document = apply_jit_mode(engine, input.doc_id, std::move(rendered.document),
                                       std::move(decorations.background), std::move(decorations.overlay),
                                       std::nullopt, std::move(plan));
    finalize_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - finalize_start).count();
  }
  // In a planned render the overlay was not moved and can be read in place; otherwise the copy
  // stands in for it, and null means there was none.
  const canvas::Document* overlay = planned ? (decorations.overlay ? &*decorations.overlay : nullptr)
                                            : (overlay_copy ? &*overlay_copy : nullptr);
  if (state.jit_log)
    write_jit_metrics(state, input.doc_id, laid_out.story_ms, laid_out.layout_ms, plan_ms, finalize_ms,
                      rendered.document, overlay, paintables, placements,
                      rendered.page_data ? &*rendered.page_data : nullptr);
  // An abandoned layout is made again, which reports them.
  if (state.fonts && !(input.page_consumer && input.page_consumer->abandoned()))
    report_chars_without_font(input.doc_id, state.fonts->take_chars_without_font());
  // The perf log works without the jit log, so these lines repeat times that the metrics line may
  // also hold.
  if (state.perf_log) {
    state.perf_log->write_span("story", input.doc_id, laid_out.story_ms);
    state.perf_log->write_span("layout", input.doc_id, laid_out.layout_ms);
    state.perf_log->write_span("plan", input.doc_id, plan_ms);
    // The finalize span needs the jit log as well as the perf log: with the perf log alone the
    // time is measured but not written.
    if (state.jit_log && !planned) state.perf_log->write_span("finalize", input.doc_id, finalize_ms);
    const std::pair<std::string_view, uint64_t> counts[] = {{"pages", rendered.document.pages.size()},
                                                            {"commands", command_count(rendered.document.pages)},
                                                            {"template_bindings", rendered.bindings ? rendered.bindings->size() : 0}};
    state.perf_log->write_counts("doc", input.doc_id, counts);
  }
  // Hands over the parts only at the end, after the logs above have read them. The returned
  // RenderedDocument is empty, and the caller drops it.
  if (planned) {
    planned->page_data = std::move(rendered.page_data);
    planned->template_bindings = std::move(rendered.bindings);
    planned->overlay = std::move(decorations.overlay);
    planned->background = std::move(decorations.background);
    planned->plan = std::move(plan);
    return RenderedDocument{};
  }
  return rendered;
}

}  // namespace

// Leaves `input` as it was, DOM included, so the caller may use it again.
EngineResult<RenderedDocument> render_document(const PdfEngine& engine, const PreparedRenderInput& input,
                                               font::GlyphReport* glyph_report) {
  return render_phases(engine, input, glyph_report, nullptr);
}

// Consumes the input: layout is given the address of its DOM reference and may let go of the tree
// early, which lowers the memory held at the peak. The caller must not read the input's document
// afterwards.
EngineResult<RenderedDocument> render_document(const PdfEngine& engine, PreparedRenderInput&& input,
                                               font::GlyphReport* glyph_report) {
  return render_phases(engine, input, glyph_report, nullptr, &input.document);
}

// Runs the same phases but stops before the final assembly. The result is filled through the
// pointer given to render_phases, so on an error it is discarded along with this function's frame.
EngineResult<PlannedRender> render_document_planned(const PdfEngine& engine, uint64_t doc_id, std::string_view html,
                                                    std::string_view css, font::GlyphReport* glyph_report) {
  PlannedRender planned;
  const PreparedRenderInput input = prepare_render_input(engine, html, css, doc_id);
  MQ_TRY(RenderedDocument dropped, render_phases(engine, input, glyph_report, &planned));
  (void)dropped;
  return planned;
}

// Takes the document by const reference, so its pages stay whole and the caller can go on using
// it; the price is that no page is freed during the write.
EngineResult<uint64_t> write_pdf_to_buffer(const PdfEngine& engine, const canvas::Document& document,
                                           std::vector<uint8_t>& buffer, const BatchWriterAids& aids) {
  return write_pdf_sink(engine, document, pdf::PdfSink::memory(buffer), aids);
}

// Writes to a descriptor the caller has opened. Nothing is committed here: for a staged file that
// remains the caller's next step.
EngineResult<uint64_t> write_pdf_stream(const PdfEngine& engine, const canvas::Document& document, int fd,
                                        const BatchWriterAids& aids) {
  pdf::FdOutput output(fd);
  return write_pdf_sink(engine, document, pdf::PdfSink::stream(output, 1 << 20), aids);
}

BatchWriterAids batch_writer_aids(const PdfEngine& engine) {
  BatchWriterAids aids;
  // One thread is kept for the caller, the rest may compress pages: 8 threads give 7 workers, 1
  // gives 0. The max comes before the subtraction because the type is unsigned, and 0 - 1 would
  // wrap to a huge number.
  aids.compress_workers = std::max<size_t>(parallel::current_parallel_threads(), 1) - 1;
  // The memo is made only when there are workers and fonts; its absence turns preshape_for_writer
  // into a no-op.
  if (aids.compress_workers > 0 && engine.state().fonts) aids.shapes = std::make_shared<pdf::ShapeMemo>();
  return aids;
}

// Fills the shared memo with the strings of a finished document ahead of the write. The parallel
// batch calls it on its worker threads, all with the same memo, so that shaping is done there and
// not by the one thread that writes.
void preshape_for_writer(const PdfEngine& engine, const BatchWriterAids& aids, const canvas::Document& document) {
  if (aids.shapes && engine.state().fonts)
    pdf::preshape_document_strings(*aids.shapes, *engine.state().fonts, document);
}

// Copies the aids into a writer just begun. The memo is shared by pointer, so the writer sees what
// the workers have put in.
void aid_batch_writer(pdf::PdfWriter& writer, const BatchWriterAids& aids) {
  writer.page_compress_workers = aids.compress_workers;
  writer.shape_memo = aids.shapes;
}

namespace {

// The render with its pages written to `output` as they are laid out: the
// byte count. Nothing when a page that needs the page pass abandoned the
// stream: `input` is then made again for the held render (the document
// parsed anew, the CSS kept compiled: its warnings were written), and the
// caller lets go of what `output` took.
EngineResult<std::optional<uint64_t>> render_streamed_or_reset(const PdfEngine& engine, std::string_view html,
                                                               PreparedRenderInput& input, pdf::PdfOutput& output) {
  // Copied before `input` is moved from, because the second layout needs the compiled CSS again
  // and compiling anew would repeat its warnings.
  const CompiledHtmlDocument compiled = input.compiled;
  // An error ends the render; an empty result is no error but the sign that the stream was
  // abandoned, possibly after some pages had reached `output`.
  MQ_TRY(std::optional<uint64_t> streamed, render_streamed(engine, std::move(input), output));
  if (streamed) return streamed;
  // The moved-from input is replaced by a fresh one before its fields are set, so nothing
  // half-used is carried into the second layout.
  input = PreparedRenderInput{};
  input.document = markup::parse_html_document(html);
  input.compiled = compiled;
  // The repeated render goes through render_document, which streams nothing, but it may still hold
  // its pages packed.
  input.hold_packed = true;
  // Keeps render_phases from clearing the missing characters noted during the abandoned pass; they
  // are reported together with those of the second one.
  input.after_abandoned = true;
  return std::optional<uint64_t>();
}

}  // namespace

EngineResult<std::vector<uint8_t>> render_to_buffer(const PdfEngine& engine, std::string_view html,
                                                    std::string_view css) {
  // The bytes and the document live outside the block below, so that the input with its compiled
  // styles is freed before the PDF is written from the held document.
  std::vector<uint8_t> bytes;
  canvas::Document document;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    input.hold_packed = true;
    // As to a file: the pages go to the bytes as they are laid out, so the
    // laid-out document is never held whole.
    if (can_stream_pages(engine, input)) {
      pdf::VectorOutput output(bytes);
      MQ_TRY(std::optional<uint64_t> streamed, render_streamed_or_reset(engine, html, input, output));
      if (streamed) {
        write_debug_summary(engine, "render_to_buffer");
        return bytes;
      }
      // Drops the partial PDF of the abandoned stream, so that the held render starts from an
      // empty vector.
      bytes = {};
    }
    MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
    document = std::move(rendered.document);
  }
  // Moving the document selects the write that frees each page as it goes. The byte count is not
  // needed, since the vector knows its own size.
  MQ_TRY(uint64_t written, write_pdf_sink(engine, std::move(document), pdf::PdfSink::memory(bytes)));
  (void)written;
  write_debug_summary(engine, "render_to_buffer");
  return bytes;
}

// Renders to a PDF and returns side results with it. This path does not stream, as page data and
// bindings come with the held document. Page data is present only if the engine has a paginated
// context; bindings are returned only on request, and `context` names the caller in the debug
// summary.
EngineResult<RenderWithData> render_with_data(const PdfEngine& engine, std::string_view html, std::string_view css,
                                              bool glyph_report, bool bindings, std::string_view context) {
  RenderWithData out;
  canvas::Document document;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    input.hold_packed = true;
    // A null report pointer means that no glyph report is collected, so out.glyph_report stays as
    // it was made.
    MQ_TRY(RenderedDocument rendered,
           render_document(engine, std::move(input), glyph_report ? &out.glyph_report : nullptr));
    document = std::move(rendered.document);
    out.page_data = std::move(rendered.page_data);
    if (bindings) out.bindings = std::move(rendered.bindings);
  }
  MQ_TRY(uint64_t written, write_pdf_sink(engine, std::move(document), pdf::PdfSink::memory(out.pdf)));
  (void)written;
  write_debug_summary(engine, context);
  return out;
}

namespace {

// Turns one page data value into a dictionary whose "op" tells the reader which shape follows: a
// list of strings, a count or a sum. The last branch takes whatever is neither of the first two,
// and std::get throws if that is not a sum, so a new alternative needs its own branch.
core::OpValue page_data_entry(const layout::PageDataValue& value) {
  core::OpValue::Dict d;
  if (const auto* every = std::get_if<std::vector<std::string>>(&value)) {
    d.push_back({"op", "every"});
    d.push_back({"value", core::OpValue::str_list(*every)});
  } else if (const auto* count = std::get_if<uint64_t>(&value)) {
    d.push_back({"op", "count"});
    d.push_back({"value", *count});
  } else {
    const auto& sum = std::get<layout::PageDataSum>(value);
    d.push_back({"op", "sum"});
    d.push_back({"scale", sum.scale});
    d.push_back({"value", sum.value});
    // The sum goes out as the stored value with its scale and also as formatted text, so a reader
    // needs no scaling rule of its own to show it.
    d.push_back({"formatted", layout::format_page_data_value(sum.value, sum.scale)});
  }
  return d;
}

}  // namespace

core::OpValue page_data_value(const layout::PageDataRecords& records) {
  core::OpValue::List pages;
  pages.reserve(records.pages.size());
  for (size_t i = 0; i < records.pages.size(); ++i) {
    core::OpValue::Dict page;
    // Page numbers start at 1: the record at index 0 becomes page 1.
    page.push_back({"page", uint64_t(i + 1)});
    // Values are matched to keys by position, and the loop stops at the shorter list: with 3 keys
    // and 2 values on a page, the third key is simply absent there. The totals below follow the
    // same rule.
    for (size_t k = 0; k < records.keys.size() && k < records.pages[i].size(); ++k)
      page.push_back({core::DictKey(records.keys[k]), page_data_entry(records.pages[i][k])});
    pages.emplace_back(std::move(page));
  }
  core::OpValue::Dict totals;
  for (size_t k = 0; k < records.keys.size() && k < records.totals.size(); ++k)
    totals.push_back({core::DictKey(records.keys[k]), page_data_entry(records.totals[k])});
  core::OpValue::Dict d;
  d.push_back({"page_count", records.page_count});
  d.push_back({"pages", std::move(pages)});
  d.push_back({"totals", std::move(totals)});
  return d;
}

// Lists the characters in the order in which the report iterates. The code point is taken from the
// entry itself, not from the map's key.
core::OpValue glyph_report_value(const font::GlyphReport& report) {
  core::OpValue::List list;
  list.reserve(report.entries.size());
  for (const auto& [cp, entry] : report.entries) {
    core::OpValue::Dict d;
    d.push_back({"codepoint", entry.codepoint});
    d.push_back({"char", entry.character});
    d.push_back({"fonts_tried", core::OpValue::str_list(entry.fonts_tried)});
    d.push_back({"count", entry.count});
    list.emplace_back(std::move(d));
  }
  return list;
}

EngineResult<uint64_t> render_to_file(const PdfEngine& engine, std::string_view html, std::string_view css,
                                      const std::string& output_path) {
  // Declared before the output that writes to its descriptor, so it outlives it. A return before
  // commit_output leaves the output unplaced.
  StagedOutputFile file;
  MQ_TRY(int fd, open_output(file, output_path));
  pdf::FdOutput output(fd);
  canvas::Document document;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    input.hold_packed = true;
    // The pages are written as they are laid out where the output can be
    // begun again (a staged file): a page that needs the page pass abandons
    // that, and the document is laid out again from its HTML (the CSS is
    // compiled already; its warnings were written).
    if (file.staged() && can_stream_pages(engine, input)) {
      MQ_TRY(std::optional<uint64_t> streamed, render_streamed_or_reset(engine, html, input, output));
      if (streamed) {
        // The commit comes before the summary, so a summary line is written only for a file that
        // is in place.
        MQ_TRY(uint64_t written, commit_output(file, *streamed));
        write_debug_summary(engine, "render_to_writer");
        return written;
      }
      // Both calls are needed. Truncating does not move the write position: after 5000 abandoned
      // bytes the next write would land at 5000 and leave zeros before it. Rewinding alone would
      // leave old bytes behind a shorter second PDF.
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return err(render_io_failure(system_error_text(errno)));
    }
    // Reached when the file is not staged, when the pages cannot be streamed or when the stream
    // was abandoned.
    MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
    document = std::move(rendered.document);
  }
  MQ_TRY(uint64_t written, write_pdf_sink(engine, std::move(document), pdf::PdfSink::stream(output, 1 << 20)));
  // Assigns to the `written` declared above: the same count comes back once the file is in place.
  MQ_TRY(written, commit_output(file, written));
  write_debug_summary(engine, "render_to_writer");
  return written;
}

// Joins the pages of all documents, in order, into the first one: documents of 2, 1 and 4 pages
// give one of 7. Each page size must equal the first's, as the writer is begun with a single size.
// An empty list is an error, which also guards the access to front().
EngineResult<canvas::Document> check_document_set(std::vector<canvas::Document> documents) {
  if (documents.empty()) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
  canvas::Document merged = std::move(documents.front());
  for (size_t i = 1; i < documents.size(); ++i) {
    canvas::Document& next = documents[i];
    if (next.page_size != merged.page_size) return err(EngineError{EngineError::Kind::InconsistentPageSizes, {}});
    for (canvas::Page& page : next.pages) merged.pages.push_back(std::move(page));
    // Gives back the storage of the emptied page list at once, so that the source lists do not
    // pile up beside the growing merged one.
    next.pages = {};
  }
  return merged;
}

EngineResult<uint64_t> write_pdf_buffer_many(const PdfEngine& engine, std::vector<canvas::Document> documents,
                                             std::vector<uint8_t>& buffer, const BatchWriterAids& aids) {
  // For this profile each document is written under its own index, so the documents remain
  // distinct in the output; for the others they are merged into one. The emptiness test comes
  // first because documents[0] supplies the page size, and it gives the same error as the merge
  // would.
  if (engine.state().writer_options.profile == core::PdfProfile::Pdfvt1) {
    if (documents.empty()) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
    MQ_TRY(pdf::PdfWriter writer, begin_engine_writer(engine, pdf::PdfSink::memory(buffer),
                                                      documents[0].page_size.width, documents[0].page_size.height));
    aid_batch_writer(writer, aids);
    for (size_t k = 0; k < documents.size(); ++k) {
      MQ_TRY(Unit written, write_document_pages(writer, k, documents[k]));
      (void)written;
    }
    return finish_output(writer);
  }
  MQ_TRY(canvas::Document merged, check_document_set(std::move(documents)));
  return write_pdf_to_buffer(engine, merged, buffer, aids);
}

EngineResult<std::vector<uint8_t>> render_many_to_buffer(const PdfEngine& engine,
                                                         const std::vector<std::string>& htmls, std::string_view css) {
  // All documents are laid out and held before the first byte is written. The first failure ends
  // the batch, and the position in `htmls` serves as the document id.
  std::vector<canvas::Document> documents;
  documents.reserve(htmls.size());
  for (size_t i = 0; i < htmls.size(); ++i) {
    MQ_TRY(canvas::Document document, render_one(engine, htmls[i], css, i));
    documents.push_back(std::move(document));
  }
  std::vector<uint8_t> bytes;
  MQ_TRY(uint64_t written, write_pdf_buffer_many(engine, std::move(documents), bytes));
  (void)written;
  write_debug_summary(engine, "render_many_to_buffer");
  return bytes;
}

EngineResult<std::vector<uint8_t>> render_batch_parallel(const PdfEngine& engine,
                                                         const std::vector<std::string>& htmls, std::string_view css) {
  std::vector<uint8_t> bytes;
  // The pipeline does both the rendering and the writing into `bytes`; no debug summary is written
  // at this level.
  MQ_TRY(uint64_t written, run_merged_batch_pipeline(engine, htmls, css, bytes));
  (void)written;
  return bytes;
}

// Like render_many_to_buffer, but each document brings its own CSS: `first` is the HTML and
// `second` the CSS. It writes no debug summary.
EngineResult<std::vector<uint8_t>> render_batch_with_css(
    const PdfEngine& engine, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<canvas::Document> documents;
  documents.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    MQ_TRY(canvas::Document document, render_one(engine, pairs[i].first, pairs[i].second, i));
    documents.push_back(std::move(document));
  }
  std::vector<uint8_t> bytes;
  MQ_TRY(uint64_t written, write_pdf_buffer_many(engine, std::move(documents), bytes));
  (void)written;
  return bytes;
}

// Renders and writes the documents in turn through one writer, so a long batch needs the memory of
// one laid-out document at a time, not of all. The documents are not merged, each goes in under
// its index.
EngineResult<uint64_t> render_many_to_file(const PdfEngine& engine,
                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                           const std::string& output_path, bool engine_size_when_empty,
                                           std::optional<std::string_view> summary) {
  StagedOutputFile file;
  MQ_TRY(int fd, open_output(file, output_path));
  // The page size of the whole PDF: the first document's page setup.
  Pt width = engine.state().page_width, height = engine.state().page_height;
  // The writer wants a page size before the first document is laid out, so the first pair is
  // compiled here for its size alone and once more when it is rendered. The engine's own size
  // stands only if the list is empty and the caller asked for that.
  if (!pairs.empty() || !engine_size_when_empty) {
    const std::string_view html = pairs.empty() ? std::string_view() : std::string_view(pairs[0].first);
    const std::string_view css = pairs.empty() ? std::string_view() : std::string_view(pairs[0].second);
    MQ_TRY(auto size, parse_and_compile_html(engine, html, css));
    width = size.first;
    height = size.second;
  }
  pdf::FdOutput output(fd);
  MQ_TRY(pdf::PdfWriter writer, begin_engine_writer(engine, pdf::PdfSink::stream(output, 1 << 20), width, height));
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The document is local to the loop body and is freed before the next one is rendered.
    MQ_TRY(canvas::Document document, render_one(engine, pairs[i].first, pairs[i].second, i));
    MQ_TRY(Unit written, write_document_pages(writer, i, document));
    (void)written;
  }
  MQ_TRY(uint64_t total, finish_output(writer));
  MQ_TRY(total, commit_output(file, total));
  // Without a context the caller wants no summary line.
  if (summary) write_debug_summary(engine, *summary);
  return total;
}

EngineResult<uint64_t> render_batch_to_file_parallel(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                     std::string_view css, const std::string& output_path) {
  StagedOutputFile file;
  MQ_TRY(int fd, open_output(file, output_path));
  pdf::FdOutput output(fd);
  // An error from the pipeline returns here, ahead of the commit, so an incomplete output is not
  // put in place.
  MQ_TRY(uint64_t total, run_jit_batch_pipeline(engine, htmls, css, output));
  return commit_output(file, total);
}

EngineResult<BatchWithPageData> render_batch_to_file_parallel_with_page_data(const PdfEngine& engine,
                                                                           const std::vector<std::string>& htmls,
                                                                           std::string_view css,
                                                                           const std::string& output_path) {
  StagedOutputFile file;
  MQ_TRY(int fd, open_output(file, output_path));
  // Made before the parallel part, because the tasks share its memo and the writer uses it
  // afterwards.
  const BatchWriterAids aids = batch_writer_aids(engine);
  // The tasks return their results, failures included, instead of stopping the others. The code
  // below relies on the results standing in the order of `htmls`, since it builds the page order
  // and the page data from them.
  auto results = parallel::parallel_map_chunks(
      std::span<const std::string>(htmls), [&engine, &aids, css](size_t i, const std::string& html) {
        PreparedRenderInput input = prepare_render_input(engine, html, css, i);
        auto rendered = render_document(engine, std::move(input));
        if (rendered.ok()) preshape_for_writer(engine, aids, rendered.value().document);
        return rendered;
      });
  std::vector<canvas::Document> documents;
  BatchWithPageData out;
  documents.reserve(results.size());
  out.page_data.reserve(results.size());
  for (auto& result : results) {
    // The first failure in result order decides the error, whichever task failed first in time.
    if (!result.ok()) return err(std::move(result).error());
    RenderedDocument rendered = std::move(result).value();
    documents.push_back(std::move(rendered.document));
    // One entry per input, in step with `documents`; it is empty where the render made no page
    // data.
    out.page_data.push_back(std::move(rendered.page_data));
  }
  // Destroys the emptied results before the write begins.
  results.clear();
  pdf::FdOutput output(fd);
  // The same choice as in write_pdf_buffer_many, here with the bytes going to the staged file.
  if (engine.state().writer_options.profile == core::PdfProfile::Pdfvt1) {
    if (documents.empty()) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
    MQ_TRY(pdf::PdfWriter writer, begin_engine_writer(engine, pdf::PdfSink::stream(output, 1 << 20),
                                                      documents[0].page_size.width, documents[0].page_size.height));
    aid_batch_writer(writer, aids);
    for (size_t k = 0; k < documents.size(); ++k) {
      MQ_TRY(Unit written, write_document_pages(writer, k, documents[k]));
      (void)written;
    }
    MQ_TRY(out.bytes, finish_output(writer));
    return commit_output(file, std::move(out));
  }
  MQ_TRY(canvas::Document merged, check_document_set(std::move(documents)));
  // The merged document is written through the descriptor itself; write_pdf_stream makes its own
  // output over it.
  MQ_TRY(out.bytes, write_pdf_stream(engine, merged, fd, aids));
  return commit_output(file, std::move(out));
}

namespace {

// The image functions return the general error type, which is built here from text alone, so the
// kind of the engine error is not kept.
Error display_error(const EngineError& e) { return Error{e.to_string()}; }

// Writes one time span and the page count under document id 0; without a perf log it does nothing.
void log_raster(const PdfEngine& engine, std::string_view name, double ms, size_t pages) {
  const std::shared_ptr<diag::DebugLog>& perf = engine.state().perf_log;
  if (!perf) return;
  perf->write_span(name, 0, ms);
  const std::pair<std::string_view, uint64_t> counts[] = {{"pages", pages}};
  perf->write_counts(name, 0, counts);
}


}  // namespace

// Lays the HTML out and draws its pages directly to PNG, with no PDF in between. The images come
// in page order, one per element.
Result<std::vector<std::vector<uint8_t>>> render_image_pages(const PdfEngine& engine, std::string_view html,
                                                             std::string_view css, uint32_t dpi) {
  auto rendered = render_one(engine, html, css, 0);
  if (!rendered.ok()) return err(display_error(rendered.error()));
  const canvas::Document document = std::move(rendered).value();
  // The clock starts after the layout, so the logged span is that of the drawing alone.
  const auto start = std::chrono::steady_clock::now();
  raster::RasterPageOptions options;
  options.dpi = dpi;
  options.use_shaping = engine.state().writer_options.text_shaping;
  options.registry = engine.state().fonts.get();
  // The options hold a pointer into this reader and a raw pointer to the engine's registry, so the
  // reader has to stay alive until the rasterizer returns.
  const ImageSourceReader reader(engine.state().assets, true);
  options.assets = &reader.for_raster();
  MQ_TRY(std::vector<std::vector<uint8_t>> images, raster::rasterize_pages_to_png(document, options));
  log_raster(engine, "raster", diag::ms_since(start), images.size());
  write_debug_summary(engine, "render_image_pages");
  return images;
}

// Draws a PDF that already exists at `path`. The engine contributes its fonts, the shaping setting
// and the logs; no HTML or layout is involved.
Result<std::vector<std::vector<uint8_t>>> render_finalized_pdf_pages(const PdfEngine& engine, const std::string& path,
                                                                     uint32_t dpi) {
  const auto start = std::chrono::steady_clock::now();
  auto images = pdfraster::rasterize_pdf_pages(path, dpi, engine.state().fonts.get(),
                                               engine.state().writer_options.text_shaping ? 1 : 0);
  if (!images.ok()) return err(display_error(images.error()));
  log_raster(engine, "raster.finalized_pdf", diag::ms_since(start), images.value().size());
  write_debug_summary(engine, "render_finalized_pdf_image_pages");
  return std::move(images).value();
}

// A missing stem, or one of whitespace only, becomes "render". Any other is returned as given,
// surrounding spaces included: the trimming serves the test and not the result.
std::string settle_image_stem(const std::optional<std::string>& stem) {
  if (!stem || core::trim_unicode_whitespace(*stem).empty()) return "render";
  return *stem;
}

// Adds all images in page order and then commits them together. The vector is taken by value so
// that each image can be moved into the staging.
Result<std::vector<std::string>> write_page_images(std::vector<std::vector<uint8_t>> images,
                                                   const std::string& directory, const std::string& stem) {
  StagedPageImages staged(directory, stem);
  for (std::vector<uint8_t>& png : images) staged.add(std::move(png));
  return staged.commit();
}

EngineResult<uint64_t> render_batch_to_file(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                            const std::string& css, const std::string& output_path) {
  // The common CSS is copied beside each HTML text so that the batch can use the same path as
  // documents with their own CSS.
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(htmls.size());
  for (const std::string& html : htmls) pairs.emplace_back(html, css);
  if (htmls.empty()) {
    // No document: the page size comes from the CSS alone.
    StagedOutputFile file;
    MQ_TRY(int fd, open_output(file, output_path));
    MQ_TRY(auto size, parse_and_compile_html(engine, std::nullopt, css));
    pdf::FdOutput output(fd);
    MQ_TRY(pdf::PdfWriter writer,
           begin_engine_writer(engine, pdf::PdfSink::stream(output, 1 << 20), size.first, size.second));
    // The writer is finished without any document having been added.
    MQ_TRY(uint64_t total, finish_output(writer));
    MQ_TRY(total, commit_output(file, total));
    write_debug_summary(engine, "render_many_to_writer");
    return total;
  }
  // The list is not empty here, so the page size comes from the first pair and the flag for the
  // engine's size has no effect.
  return render_many_to_file(engine, pairs, output_path, false, "render_many_to_writer");
}

// An empty list is accepted and takes the engine's page size; the missing context means that no
// debug summary is written.
EngineResult<uint64_t> render_batch_with_css_to_file(const PdfEngine& engine,
                                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                                     const std::string& output_path) {
  return render_many_to_file(engine, pairs, output_path, true, std::nullopt);
}

// Holds all images in memory before the first is staged; a failed render returns before the
// directory is dealt with.
Result<std::vector<std::string>> render_image_pages_to_dir(const PdfEngine& engine, const std::string& html,
                                                           const std::string& css, const std::string& directory,
                                                           uint32_t dpi, const std::string& stem) {
  MQ_TRY(std::vector<std::vector<uint8_t>> images, render_image_pages(engine, html, css, dpi));
  return write_page_images(std::move(images), directory, stem);
}

Result<std::vector<std::string>> render_finalized_pdf_pages_to_dir(const PdfEngine& engine, const std::string& path,
                                                                   const std::string& directory, uint32_t dpi,
                                                                   const std::string& stem) {
  // Each image is written as it is made, so that one is held at a time;
  // nothing under the final names appears unless every page was made.
  StagedPageImages staged(directory, stem);
  const auto start = std::chrono::steady_clock::now();
  // Time spent staging images inside the callback, subtracted below so that the span shows the
  // drawing alone: 900 ms in total with 200 ms of staging are logged as 700.
  double writing_ms = 0;
  auto count = pdfraster::rasterize_pdf_pages_each(
      path, dpi, engine.state().fonts.get(), engine.state().writer_options.text_shaping ? 1 : 0,
      [&](std::vector<uint8_t>&& png) -> pdfraster::RasterResult<Unit> {
        const auto written = std::chrono::steady_clock::now();
        // The callback receives each image as an rvalue and moves it on, so no copy is made.
        staged.add(std::move(png));
        writing_ms += diag::ms_since(written);
        return Unit{};
      });
  // Returns ahead of the commit at the end, which keeps the images made so far from being put in
  // place.
  if (!count.ok()) return err(display_error(count.error()));
  log_raster(engine, "raster.finalized_pdf", diag::ms_since(start) - writing_ms, *count);
  write_debug_summary(engine, "render_finalized_pdf_image_pages");
  return staged.commit();
}

// Renders to a canvas document with its glyph report and writes no PDF. The inner block frees the
// input before the summary and the return.
EngineResult<RenderWithDocument> render_to_document_with_glyph_report(const PdfEngine& engine, std::string_view html,
                                                                      std::string_view css) {
  RenderWithDocument out;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    // Only the writer and the reading-order trace read the pages, each page
    // by page: they may be held packed.
    input.hold_packed = true;
    MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input), &out.glyph_report));
    out.document = std::move(rendered.document);
  }
  write_debug_summary(engine, "render_to_document_with_glyph_report");
  return out;
}

EngineResult<RenderWithDocument> render_with_glyph_report_and_document(const PdfEngine& engine,
                                                                       std::string_view html, std::string_view css) {
  MQ_TRY(RenderWithDocument out, render_to_document_with_glyph_report(engine, html, css));
  // Written from a const reference, because the document itself is part of the result and must
  // keep its pages.
  MQ_TRY(uint64_t written, write_pdf_to_buffer(engine, out.document, out.pdf));
  (void)written;
  // With a jit log there are two summary lines for one call: that of the inner render, then this
  // one after the PDF was written.
  write_debug_summary(engine, "render_with_glyph_report_and_document");
  return out;
}

// Writes the counts gathered in the jit log as one JSON line; without that log it does nothing.
// For counts a = 2 and b = 1 the line ends with "counts":{"a":2,"b":1}}.
void write_debug_summary(const PdfEngine& engine, std::string_view context) {
  const std::shared_ptr<diag::DebugLog>& log = engine.state().jit_log;
  if (!log) return;
  const auto counts = log->take_counts();
  std::string line = "{\"type\":\"debug.summary\",\"context\":\"";
  // The context and the names stand between quotes in the JSON, so a quote or backslash in them
  // has to be escaped for the line to stay readable by a parser.
  diag::append_json_escaped(line, context);
  line += "\",\"counts\":{";
  bool first = true;
  for (const auto& [name, value] : counts) {
    if (!first) line += ',';
    first = false;
    line += '"';
    diag::append_json_escaped(line, name);
    line += "\":";
    line += std::to_string(value);
  }
  line += "}}";
  log->write_line(line);
}

}  // namespace miraloten::engine
