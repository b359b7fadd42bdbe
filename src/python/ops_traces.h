// The render-time trace operations of a PdfEngine: the render and the trace
// both run without the interpreter lock and give an OpValue tree.
#include <utility>

#include "engine/render_traces.h"
#include "python/gil.h"
#include "python/op_bodies.h"

namespace miraloten::python {

namespace {

const engine::PdfEngine& traced_engine(OpCall& call) { return call.object->value<engine::PdfEngine>(); }

PyResult<OpReturn> trace_result(engine::EngineResult<core::OpValue> traced) {
  MQ_TRY(core::OpValue value, or_value_error(std::move(traced)));
  return value;
}

}  // namespace

PyResult<OpReturn> op_export_render_time_structure_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(
      without_gil<&engine::render_time_structure_trace>(call, traced_engine(call), items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_pagination_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(
      without_gil<&engine::render_time_pagination_trace>(call, traced_engine(call), items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_reading_order_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(
      without_gil<&engine::render_time_reading_order_trace>(call, traced_engine(call), items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_font_resolution_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(without_gil<&engine::render_time_font_resolution_trace>(call, traced_engine(call),
                                                                               items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_typography_drift_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(without_gil<&engine::render_time_typography_drift_trace>(call, traced_engine(call),
                                                                               items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_region_text_alignment_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(without_gil<&engine::render_time_region_text_alignment_trace>(call, traced_engine(call),
                                                                                    items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_export_render_time_asset_resolution_trace(OpCall& call, Items<reads::kTextText>& items) {
  return trace_result(without_gil<&engine::render_time_asset_resolution_trace>(call, traced_engine(call),
                                                                               items.at<0>(), items.at<1>()));
}

PyResult<OpReturn> op_render_pdf_with_glyph_report_and_render_time_reading_order_trace(OpCall& call,
                                                                                       Items<reads::kTextText>& items) {
  return trace_result(without_gil<&engine::render_pdf_with_glyph_report_and_reading_order_trace>(
      call, traced_engine(call), items.at<0>(), items.at<1>()));
}

}  // namespace miraloten::python
