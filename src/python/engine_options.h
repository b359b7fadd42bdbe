// PdfEngine.new after its items are read: the options interpreted in their
// fixed order into an EngineBuilder (the option readers that look at Python
// objects live here, the value grammars in engine/options.h), then the
// engine built from it. The first failing step ends the call.
#pragma once

#include <optional>

#include "engine/builder.h"
#include "engine/engine.h"
#include "python/op_bodies.h"

namespace miraloten::python {

PyResult<engine::PdfEngine> build_engine_from_options(Items<reads::kEngineOptions>& items);

// A length option: None gives none; a number (anything with a float or an
// integer conversion) its value as a 32-bit float; a str a length text.
PyResult<std::optional<float>> parse_page_dimension_arg(PyObject* object);
// A margin value: a number or length text for every side, or a dict of
// "top", "right", "bottom" and "left".
PyResult<engine::Margins> parse_page_margins_arg(PyObject* object);
// The watermark spec dict as read into a record, checked and completed.
PyResult<engine::Watermark> build_watermark_spec(const WatermarkRecord& record);

}  // namespace miraloten::python
