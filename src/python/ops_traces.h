// The render-time trace operations of a PdfEngine: the render and the trace
// both run without the interpreter lock and give an OpValue tree. One body
// serves them all; the operation table names the engine's trace function
// (engine/render_traces.h) of each.
#pragma once

#include <utility>

#include "engine/render_traces.h"
#include "python/gil.h"
#include "python/op_bodies.h"

namespace miraloten::python {

template <auto Trace>
PyResult<OpReturn> op_render_time_trace(OpCall& call, Items<reads::kTextText>& items) {
  const engine::PdfEngine& engine = call.object->value<engine::PdfEngine>();
  MQ_TRY(core::OpValue value, or_value_error(without_gil<Trace>(call, engine, items.at<0>(), items.at<1>())));
  return value;
}

}  // namespace miraloten::python
