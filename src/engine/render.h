// The render spine of one document: HTML and CSS through the story, the
// page templates and pagination to a laid-out `Document`, then through the
// PDF writer into memory or a file, with the closing debug summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/engine_error.h"
#include "core/python_free.h"
#include "css/rules/stylesheet_source.h"
#include "engine/compiled_css.h"
#include "engine/engine.h"
#include "engine/jit_plan.h"
#include "engine/layout_strategy.h"
#include "finalize/template_binding.h"
#include "font/faces/glyph_report.h"
#include "layout/core/page_data.h"
#include "layout/core/flowable.h"
#include "markup/dom.h"
#include "pdf/fonts/text.h"
#include "pdf/writer/writer.h"

namespace miraloten::engine {

// The parsed document and its compiled CSS (bundle CSS, head styles, the
// caller's CSS), kept until the document is rendered.
struct PreparedRenderInput {
  markup::DomNodeRef document;
  CompiledHtmlDocument compiled;
  uint64_t doc_id = 0;
  // The caller only writes the pages (the writer reads them packed or not):
  // they are held packed (canvas/packed.h) when nothing else reads them all.
  bool hold_packed = false;
  // Held packed, the pagination events still record exact wrapped heights.
  bool exact_wrapped_heights = false;
  // Takes the pages as they are laid out (see PageConsumer).
  PageConsumer* page_consumer = nullptr;
  // A layout again after an abandoned one: the characters without a font
  // that one found are reported with this one's (caches may spare this one
  // the lookups that find them).
  bool after_abandoned = false;
};

// Whether nothing between layout and the writer reads the pages' commands
// (page data, template bindings, decorations, the jit plan and its log): then
// each page can be held packed from when it is finished until it is written.
bool only_the_writer_reads_pages(const EngineState& state);

// The PDF writer of one output of `engine` into `sink`, every render's:
// the engine's options and logs, its font lookup (the profile checks'),
// glyph registry and image reader (`images`, else a warning reader of the
// engine's assets). An input/output error when the writer cannot begin.
EngineResult<pdf::PdfWriter> begin_engine_writer(const PdfEngine& engine, pdf::PdfSink sink, Pt width, Pt height,
                                                 std::shared_ptr<const pdf::ImageAssetReader> images = nullptr);

// Parses the HTML and compiles its CSS (through the engine's cache); it
// cannot fail.
PreparedRenderInput prepare_render_input(const PdfEngine& engine, std::string_view html, std::string_view css,
                                         uint64_t doc_id);

// The page size of the first page template of a document's compiled CSS
// (no HTML: the CSS alone), without asset warnings; "no page template
// available" when there is none.
EngineResult<std::pair<Pt, Pt>> parse_and_compile_html(const PdfEngine& engine, std::optional<std::string_view> html,
                                                       std::string_view css);

struct RenderedDocument {
  canvas::Document document;
  std::optional<layout::PageDataRecords> page_data;  // with a paginated context only
  // With the engine's template binding only; its error fails the render.
  std::optional<std::vector<finalize::TemplateBindingResolution>> bindings;
};

// Layout, page data and page decorations: the final pages. A given glyph
// report receives the characters of the last layout pass.
EngineResult<RenderedDocument> render_document(const PdfEngine& engine, const PreparedRenderInput& input,
                                               font::GlyphReport* glyph_report = nullptr);
// The same for a caller done with the input: a render of one layout pass
// lets the parsed document go once its story is compiled, so that the
// document and the laid-out pages are not held at once.
EngineResult<RenderedDocument> render_document(const PdfEngine& engine, PreparedRenderInput&& input,
                                               font::GlyphReport* glyph_report = nullptr);

// The parts of a render stopped after its document plan (the replay batch
// replays the plan itself); the laid-out pages live on in the plan.
struct PlannedRender {
  std::optional<layout::PageDataRecords> page_data;
  std::optional<std::vector<finalize::TemplateBindingResolution>> template_bindings;
  std::optional<canvas::Document> overlay;
  std::optional<canvas::Document> background;
  std::optional<JitPlan> plan;  // none in jit_mode "off"
};
EngineResult<PlannedRender> render_document_planned(const PdfEngine& engine, uint64_t doc_id, std::string_view html,
                                                    std::string_view css, font::GlyphReport* glyph_report = nullptr);

// One render kept with its page data, and on request its glyph report and
// the template bindings of its pages (none without the engine's template
// binding, whose error fails the render). `context` names the closing debug
// summary.
struct RenderWithData {
  std::vector<uint8_t> pdf;
  std::optional<layout::PageDataRecords> page_data;
  std::optional<std::vector<finalize::TemplateBindingResolution>> bindings;
  font::GlyphReport glyph_report;
  MIRALOTEN_FREE_OF_PYTHON(RenderWithData);
};
EngineResult<RenderWithData> render_with_data(const PdfEngine& engine, std::string_view html, std::string_view css,
                                              bool glyph_report, bool bindings, std::string_view context);

// The final pages of one render with its glyph report, kept for a trace
// (possibly packed: canvas/packed.h) ("render_to_document_with_glyph_report" summary); then the same with the
// PDF written from those pages ("render_with_glyph_report_and_document"
// summary after it).
struct RenderWithDocument {
  std::vector<uint8_t> pdf;  // empty from the first entry
  font::GlyphReport glyph_report;
  canvas::Document document;
};
EngineResult<RenderWithDocument> render_to_document_with_glyph_report(const PdfEngine& engine, std::string_view html,
                                                                      std::string_view css);
EngineResult<RenderWithDocument> render_with_glyph_report_and_document(const PdfEngine& engine,
                                                                       std::string_view html, std::string_view css);

// {"page_count", "pages": [{"page", key: value, ...}], "totals": {key: value}}
// with each value {"op": "every"|"count"|"sum", ...}.
core::OpValue page_data_value(const layout::PageDataRecords& records);
// [{"codepoint", "char", "fonts_tried", "count"}] by code point.
core::OpValue glyph_report_value(const font::GlyphReport& report);

// What a parallel batch's workers do for its writer: page contents
// compressed on up to `compress_workers` threads while the calling thread
// compiles the next pages (pdf::PdfWriter::page_compress_workers), and
// the documents' strings shaped into `shapes` as each is rendered.
struct BatchWriterAids {
  size_t compress_workers = 0;
  std::shared_ptr<pdf::ShapeMemo> shapes;
};

// Writes a laid-out document as one PDF, with the engine's fonts and PDF
// settings, into memory or through an open file descriptor; returns the
// number of bytes written. Writer failures are "io error: {}". A batch's
// writer takes the `aids` of its workers; the bytes are the same.
EngineResult<uint64_t> write_pdf_to_buffer(const PdfEngine& engine, const canvas::Document& document,
                                           std::vector<uint8_t>& buffer, const BatchWriterAids& aids = {});
EngineResult<uint64_t> write_pdf_stream(const PdfEngine& engine, const canvas::Document& document, int fd,
                                        const BatchWriterAids& aids = {});

// A parallel batch's: the thread count less the calling thread, and a
// memo when there are workers and a font registry.
BatchWriterAids batch_writer_aids(const PdfEngine& engine);
// On a batch's worker, once a document is rendered: its strings shaped into
// the memo.
void preshape_for_writer(const PdfEngine& engine, const BatchWriterAids& aids, const canvas::Document& document);
void aid_batch_writer(pdf::PdfWriter& writer, const BatchWriterAids& aids);

// HTML and CSS to PDF bytes; closes with the "render_to_buffer" summary.
EngineResult<std::vector<uint8_t>> render_to_buffer(const PdfEngine& engine, std::string_view html,
                                                    std::string_view css);

// HTML and CSS streamed into `output_path` (created or truncated, 0666 less
// the umask); returns the bytes written. The file is opened before anything
// is rendered and stays on disk when the render fails.
EngineResult<uint64_t> render_to_file(const PdfEngine& engine, std::string_view html, std::string_view css,
                                      const std::string& output_path);

// Batches: documents rendered with doc ids equal to their positions and
// written into one PDF. Outside the PDF/VT-1 profile the documents are
// merged first and must share one page size exactly.
EngineResult<canvas::Document> check_document_set(std::vector<canvas::Document> documents);
EngineResult<uint64_t> write_pdf_buffer_many(const PdfEngine& engine, std::vector<canvas::Document> documents,
                                             std::vector<uint8_t>& buffer, const BatchWriterAids& aids = {});
// Serial, stopping at the first failing document; "render_many_to_buffer".
EngineResult<std::vector<uint8_t>> render_many_to_buffer(const PdfEngine& engine,
                                                         const std::vector<std::string>& htmls, std::string_view css);
// Whole documents on scoped workers, each written into the merged PDF as
// soon as it and all before it are done (run_merged_batch_pipeline); the
// lowest-indexed failure wins.
EngineResult<std::vector<uint8_t>> render_batch_parallel(const PdfEngine& engine,
                                                         const std::vector<std::string>& htmls, std::string_view css);
EngineResult<std::vector<uint8_t>> render_batch_with_css(
    const PdfEngine& engine, const std::vector<std::pair<std::string, std::string>>& pairs);

// Streamed batches into a file (created or truncated): the PDF is begun with
// the page size of the first document's page setup (the engine's when there
// is no document and no CSS of its own) and every document's pages must
// match it within 0.01 pt. `summary` names the closing debug summary.
EngineResult<uint64_t> render_many_to_file(const PdfEngine& engine,
                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                           const std::string& output_path, bool engine_size_when_empty,
                                           std::optional<std::string_view> summary);
// The same through the batch pipeline (run_jit_batch_pipeline): each
// document written in input order as soon as it and all before it are
// rendered on workers.
EngineResult<uint64_t> render_batch_to_file_parallel(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                     std::string_view css, const std::string& output_path);

// Whole documents on scoped workers, then one PDF written into the file
// (merged first outside the PDF/VT-1 profile); each document's page data
// kept in input order.
struct BatchWithPageData {
  uint64_t bytes = 0;
  std::vector<std::optional<layout::PageDataRecords>> page_data;
  MIRALOTEN_FREE_OF_PYTHON(BatchWithPageData);
};
EngineResult<BatchWithPageData> render_batch_to_file_parallel_with_page_data(const PdfEngine& engine,
                                                                           const std::vector<std::string>& htmls,
                                                                           std::string_view css,
                                                                           const std::string& output_path);

// The two streamed batch operations: HTML texts with one CSS (page size of
// the first document's setup, "render_many_to_writer" summary) and pairs of
// HTML and CSS (the engine's page size for an empty list, no summary).
EngineResult<uint64_t> render_batch_to_file(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                            const std::string& css, const std::string& output_path);
EngineResult<uint64_t> render_batch_with_css_to_file(const PdfEngine& engine,
                                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                                     const std::string& output_path);

// Page images: one RGBA PNG per page at `dpi` (0 means 150) on white. Errors
// carry their display text (render errors, the rasteriser's own texts).
Result<std::vector<std::vector<uint8_t>>> render_image_pages(const PdfEngine& engine, std::string_view html,
                                                             std::string_view css, uint32_t dpi);
// The pages of an existing PDF file.
Result<std::vector<std::vector<uint8_t>>> render_finalized_pdf_pages(const PdfEngine& engine, const std::string& path,
                                                                     uint32_t dpi);
// "render" for a missing stem or one of white space only, else the stem.
std::string settle_image_stem(const std::optional<std::string>& stem);
// Writes {directory}/{stem}_page{n}.png for n = 1, 2, ... (creating the
// directory with its parents) and returns the paths in page order.
Result<std::vector<std::string>> write_page_images(std::vector<std::vector<uint8_t>> images,
                                                   const std::string& directory, const std::string& stem);

// Page images written into a directory (stem settled by the caller).
// The finalized-PDF form writes each page as it is made, under a temporary
// name renamed into place once every page is made (`StagedPageImages`).
Result<std::vector<std::string>> render_image_pages_to_dir(const PdfEngine& engine, const std::string& html,
                                                           const std::string& css, const std::string& directory,
                                                           uint32_t dpi, const std::string& stem);
Result<std::vector<std::string>> render_finalized_pdf_pages_to_dir(const PdfEngine& engine, const std::string& path,
                                                                   const std::string& directory, uint32_t dpi,
                                                                   const std::string& stem);

// {"type":"debug.summary","context":"...","counts":{...}} on the debug log,
// taking the counters out of it; never fails. Nothing without a debug log.
void write_debug_summary(const PdfEngine& engine, std::string_view context);

}  // namespace miraloten::engine

// The render entries run with the interpreter lock released.
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_to_buffer);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_to_file);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_with_data);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_to_file_parallel_with_page_data);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_many_to_buffer);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_parallel);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_with_css);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_to_file);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_to_file_parallel);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_batch_with_css_to_file);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_image_pages);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_finalized_pdf_pages);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_image_pages_to_dir);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_finalized_pdf_pages_to_dir);
