// A compiled document: an HTML document laid out once by an engine and kept
// with everything needed to write it again without layout: unchanged, as
// copies sharing their page content, or with the "{{slot}}" placeholders of
// its drawn text replaced row by row at fixed geometry. Immutable once
// built, so any number of threads may render one at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assets/resolve.h"
#include "canvas/command.h"
#include "compiled/binding_program.h"
#include "compiled/reflow_program.h"
#include "core/engine_error.h"
#include "core/op_value.h"
#include "core/python_free.h"
#include "diag/debug_log.h"
#include "engine/engine.h"
#include "font/faces/registry.h"
#include "pdf/writer/options.h"
#include "pdf/writer/writer.h"

namespace miraloten::compiled {

using core::EngineError;
using core::EngineResult;

// Absent (no slot), the program, or the display text of its error.
using BindingProgramSlot = std::variant<std::monostate, std::shared_ptr<const BindingProgram>, std::string>;

class CompiledDocument {
 public:
  BindingProgramSlot binding_program;
  ReflowProgramSlot reflow_program;
  std::vector<std::string> binding_slots;  // sorted, distinct
  pdf::PdfWriterOptions writer_options;    // copied at compile time
  std::shared_ptr<const canvas::Document> document;
  std::shared_ptr<const font::FontRegistry> fonts;
  assets::SharedAssets assets;  // the images the pages draw
  std::shared_ptr<diag::DebugLog> jit_log;
  std::shared_ptr<diag::DebugLog> perf_log;
  uint64_t compile_ns = 0;
  uint64_t command_count = 0;

  MIRALOTEN_FREE_OF_PYTHON(CompiledDocument);
};

using CompiledDocumentRef = std::shared_ptr<const CompiledDocument>;

// Lays the document out once; fails only when the render fails. Errors of
// the binding and reflow programs are kept in the record.
EngineResult<CompiledDocumentRef> compile_pdf_document(const engine::PdfEngine& engine, const std::string& html,
                                                       const std::string& css);

EngineResult<std::vector<uint8_t>> render_compiled_document_pdf(const CompiledDocumentRef& document);
// Into `output_path`, opened (created or truncated, 0666 less the umask)
// before anything is written; the file stays as far as it got on failure.
EngineResult<uint64_t> render_compiled_document_to_file(const CompiledDocumentRef& document,
                                                        const std::string& output_path);
// Copies 1 gives the bytes of render_compiled_document_pdf; untagged copies
// share one content stream per page; "no documents provided to merge" for 0.
EngineResult<std::vector<uint8_t>> render_compiled_batch_pdf(const CompiledDocumentRef& document, uint64_t copies);

// Fixed-geometry bindings: every page once per row, row by row.
EngineResult<std::vector<uint8_t>> render_compiled_bindings_pdf(const CompiledDocumentRef& document,
                                                                const BindingColumns& bindings);
// The file is opened (and truncated) before the columns are checked.
EngineResult<uint64_t> render_compiled_bindings_to_file(const CompiledDocumentRef& document,
                                                        const BindingColumns& bindings,
                                                        const std::string& output_path);

// The reflow program, or "compiled document has no reflow-capable {{slot}}
// text bindings", or its stored error, as invalid configurations.
EngineResult<std::shared_ptr<const ReflowProgram>> compiled_reflow_program(const CompiledDocument& document);

// A PDF begun over `sink` with the document's page size, fonts, images,
// writer options and logs; writer failures as "io error: {}".
EngineResult<pdf::PdfWriter> begin_compiled_output(const CompiledDocument& document, pdf::PdfSink sink);
EngineError writer_failure(const pdf::PdfError& error);

// The statistics dict, keys in their documented order.
core::OpValue compiled_document_stats(const CompiledDocument& document);

}  // namespace miraloten::compiled

MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::compile_pdf_document);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_document_pdf);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_document_to_file);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_batch_pdf);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_bindings_pdf);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::compiled::render_compiled_bindings_to_file);
