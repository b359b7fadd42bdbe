// The render-time trace operations: the document rendered exactly as a PDF
// render would lay it out (no PDF written), then read back into a trace.
#pragma once

#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "core/op_value.h"
#include "core/python_free.h"
#include "engine/engine.h"

namespace miraloten::engine {

// How a trace reads the pages: packed (canvas/packed.h, when the engine has
// nothing else read them) and unpacked one by one as read, packed with the
// exact heights their pagination events record (the pagination trace reads
// them), or whole, for the traces that read pages out of order or more than
// once.
enum class TracePages { Packed, PackedExactHeights, Whole };

// HTML and CSS to the final pages, document id 0; no debug summary.
EngineResult<canvas::Document> render_trace_document(const PdfEngine& engine, std::string_view html,
                                                     std::string_view css, TracePages pages = TracePages::Packed);

EngineResult<core::OpValue> render_time_reading_order_trace(const PdfEngine& engine, std::string_view html,
                                                            std::string_view css);
EngineResult<core::OpValue> render_time_structure_trace(const PdfEngine& engine, std::string_view html,
                                                        std::string_view css);
EngineResult<core::OpValue> render_time_pagination_trace(const PdfEngine& engine, std::string_view html,
                                                         std::string_view css);
EngineResult<core::OpValue> render_time_font_resolution_trace(const PdfEngine& engine, std::string_view html,
                                                              std::string_view css);

EngineResult<core::OpValue> render_time_typography_drift_trace(const PdfEngine& engine, std::string_view html,
                                                               std::string_view css);
EngineResult<core::OpValue> render_time_region_text_alignment_trace(const PdfEngine& engine, std::string_view html,
                                                                    std::string_view css);
// The document is rendered first (its failure is the operation's), then
// its img sources are resolved against the engine's assets.
EngineResult<core::OpValue> render_time_asset_resolution_trace(const PdfEngine& engine, std::string_view html,
                                                               std::string_view css);

// One render giving the PDF bytes, the glyph report list and the reading-order
// trace of the same pages, as (bytes, glyph report, trace).
EngineResult<core::OpValue> render_pdf_with_glyph_report_and_reading_order_trace(const PdfEngine& engine,
                                                                                 std::string_view html,
                                                                                 std::string_view css);

}  // namespace miraloten::engine

MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_reading_order_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_structure_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_pagination_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_font_resolution_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_pdf_with_glyph_report_and_reading_order_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_typography_drift_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_region_text_alignment_trace);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::engine::render_time_asset_resolution_trace);
