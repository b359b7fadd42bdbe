// The reflow program of a compiled document: where the source HTML holds
// "{{slot}}" text bindings and data-mq-bind-html elements, checked against
// the rules that keep them inside the rendered body, with the lowered DOM
// and what a later render of a record needs (the compiled CSS and a copy of
// the engine).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "compiled/dom_snapshot.h"
#include "compiled/flow_program.h"
#include "engine/compiled_css.h"
#include "engine/engine.h"
#include "markup/dom.h"

namespace miraloten::compiled {

// Built once per compiled document. Everything here is read-only after the
// compile; the flow caches of the reflow renderer join this record with it.
struct ReflowProgram {
  CompiledDomSnapshot dom;
  std::vector<std::string> reflow_slot_names;  // sorted; a name's position is its column
  uint64_t node_count = 0;                     // DOM nodes visited, the document node included
  uint64_t text_binding_node_count = 0;
  uint64_t html_binding_node_count = 0;
  engine::CompiledHtmlDocument prepared;  // the compiled CSS and page setup of the compile
  std::shared_ptr<const engine::PdfEngine> engine;
  // Filled by reflow renders, shared by their workers and kept between batches.
  std::shared_ptr<FlowCaches> flow_caches = std::make_shared<FlowCaches>();
};

// Absent (no binding and no broken rule), the program, or the first broken
// rule's message.
using ReflowProgramSlot = std::variant<std::monostate, std::shared_ptr<const ReflowProgram>, std::string>;

// Walks the DOM once in document order, carrying whether a node is inside
// the body and the nearest enclosing style or script element down the walk.
ReflowProgramSlot compile_reflow_program(const markup::DomNode& document, const engine::CompiledHtmlDocument& prepared,
                                         const engine::PdfEngine& engine);

}  // namespace miraloten::compiled
