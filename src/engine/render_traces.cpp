/*
 * Runs the ordinary layout of HTML and CSS and turns the resulting canvas document into trace
 * values. Every operation but the last gets its document from render_trace_document, whose
 * TracePages argument has to match how the trace builder reads the pages. Builders that take the
 * document by move use it up, so nothing may read it afterwards. The asset trace needs the render
 * only for its error, and the last operation takes PDF bytes, glyph report and trace from one
 * render. A failed render ends an operation before any trace is built.
 */
#include "engine/render_traces.h"

#include <utility>

#include "engine/render.h"
#include "trace/render_traces.h"

namespace miraloten::engine {

EngineResult<canvas::Document> render_trace_document(const PdfEngine& engine, std::string_view html,
                                                     std::string_view css, TracePages pages) {
  // Moved in: the parsed document goes once its story is compiled, not held
  // beside the laid-out pages.
  PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
  // Both packed modes set this, so a further TracePages value would be packed too unless it is
  // excluded here.
  input.hold_packed = pages != TracePages::Whole;
  input.exact_wrapped_heights = pages == TracePages::PackedExactHeights;
  MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
  return std::move(rendered.document);
}

EngineResult<core::OpValue> render_time_reading_order_trace(const PdfEngine& engine, std::string_view html,
                                                            std::string_view css) {
  // The default mode is Packed, which fits because the exporter takes the document over and goes
  // through its pages as it reads.
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css));
  return trace::export_render_time_reading_order_trace(std::move(document), *engine.state().fonts);
}

EngineResult<core::OpValue> render_time_structure_trace(const PdfEngine& engine, std::string_view html,
                                                        std::string_view css) {
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css, TracePages::Whole));
  return trace::build_structure_trace(document);
}

EngineResult<core::OpValue> render_time_pagination_trace(const PdfEngine& engine, std::string_view html,
                                                         std::string_view css) {
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css, TracePages::PackedExactHeights));
  return trace::export_pagination_trace(std::move(document), *engine.state().fonts);
}

EngineResult<core::OpValue> render_time_font_resolution_trace(const PdfEngine& engine, std::string_view html,
                                                              std::string_view css) {
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css, TracePages::Whole));
  // Only the page list goes to the exporter, by reference, so the document has to outlive this
  // call.
  return trace::export_font_resolution_trace(document.pages, *engine.state().fonts);
}

EngineResult<core::OpValue> render_time_typography_drift_trace(const PdfEngine& engine, std::string_view html,
                                                               std::string_view css) {
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css));
  return trace::build_typography_drift_trace(std::move(document), *engine.state().fonts);
}

EngineResult<core::OpValue> render_time_region_text_alignment_trace(const PdfEngine& engine, std::string_view html,
                                                                    std::string_view css) {
  MQ_TRY(canvas::Document document, render_trace_document(engine, html, css, TracePages::Whole));
  return trace::build_region_text_alignment_trace(document, *engine.state().fonts);
}

EngineResult<core::OpValue> render_time_asset_resolution_trace(const PdfEngine& engine, std::string_view html,
                                                               std::string_view css) {
  {
    // The inner scope drops the laid-out pages before the assets are resolved, while MQ_TRY still
    // returns a failed render as the error.
    MQ_TRY(canvas::Document document, render_trace_document(engine, html, css));
    (void)document;
  }
  const EngineState& state = engine.state();
  // Sources are looked up from the HTML text itself, not from the rendered document.
  return trace::build_asset_resolution_trace(state.assets.get(), state.svg_raster_fallback, html);
}

EngineResult<core::OpValue> render_pdf_with_glyph_report_and_reading_order_trace(const PdfEngine& engine,
                                                                                 std::string_view html,
                                                                                 std::string_view css) {
  MQ_TRY(RenderWithDocument rendered, render_with_glyph_report_and_document(engine, html, css));
  core::OpValue glyphs = glyph_report_value(rendered.glyph_report);
  // The bytes are copied once and the writer's buffer let go before the trace grows.
  core::OpValue bytes = core::OpValue::bytes(std::string(rendered.pdf.begin(), rendered.pdf.end()));
  // Swapping with an empty temporary gives the buffer's memory back, where clear() would keep its
  // capacity.
  std::vector<uint8_t>().swap(rendered.pdf);
  core::OpValue trace =
      trace::export_render_time_reading_order_trace(std::move(rendered.document), *engine.state().fonts);
  // Moving out may leave contents behind, so assigning an empty document lets go of them before
  // the tuple is built.
  rendered.document = {};
  return core::OpValue::tuple({std::move(bytes), std::move(glyphs), std::move(trace)});
}

}  // namespace miraloten::engine
