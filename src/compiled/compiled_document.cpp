/*
 * Compiles HTML and CSS once into a document that can then be written repeatedly: as it is, in
 * copies, or with rows of values bound to its slots. compile_pdf_document renders the pages and
 * prepares the binding and reflow programs, storing a program's failure as text in the document
 * instead of failing the compile. Plain and copied output get their writer from
 * begin_compiled_output, which carries over the document's fonts, assets, options and logs. Bound
 * output has its columns checked against the slot names first. Output goes to memory or to a
 * staged file, which is committed only after the whole PDF has been written.
 */
#include "compiled/compiled_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "compiled/binding_batch.h"
#include "compiled/reflow_batch.h"
#include "core/pdf_profiles.h"
#include "core/slots.h"
#include "engine/asset_loading.h"
#include "engine/page_image_files.h"
#include "engine/render.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::compiled {

using namespace canvas;

namespace {

constexpr const char* kNoPageSlots = "compiled document has no page-local {{slot}} text bindings";
constexpr const char* kNoReflowSlots = "compiled document has no reflow-capable {{slot}} text bindings";
// 1 << 20 is 1,048,576 bytes, the buffer size given to each file sink.
constexpr size_t kFileBuffer = 1 << 20;

EngineError io_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }

// An output file staged beside its target (0666 less the umask): a failure
// leaves the previous file whole.
class OutputFile {
 public:
  // The descriptor still belongs to this object, so the object must outlive every writer that uses
  // it. The render functions declare it first for that reason.
  EngineResult<int> open(const std::string& path) {
    if (const int code = file_.open(path)) return err(io_failure(engine::output_file_error_text(code)));
    return file_.fd();
  }
  // Puts the completely written file in place; a failed flush or close is a
  // failed write.
  EngineResult<Unit> close() {
    if (const int code = file_.commit()) return err(io_failure(engine::output_file_error_text(code)));
    return Unit{};
  }

 private:
  engine::StagedOutputFile file_;
};

// The distinct slot names of the pages' own text commands, in byte order.
std::vector<std::string> page_slot_names(const Document& document) {
  // The transparent comparison lets find take the placeholder's name as it is, so a string is
  // built only for a name not seen before.
  std::set<std::string, std::less<>> names;
  for (const Page& page : document.pages)
    for (const Command& c : page.commands) {
      const std::string* text = drawn_text(c);
      // Form definitions have no drawn text and are passed over, so a placeholder that occurs only
      // inside a form adds no name here.
      if (!text) continue;
      for (const core::SlotPlaceholder& p : core::scan_slot_placeholders(*text))
        if (names.find(p.name) == names.end()) names.emplace(p.name);
    }
  // The set's order gives the sorted, distinct list that compile_binding_slots requires.
  return {names.begin(), names.end()};
}

// The range is checked in floating point before the cast, since casting a value that does not fit
// in uint64_t is undefined. Zero or negative durations give 0.
uint64_t saturating_ns(std::chrono::steady_clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(elapsed).count();
  if (ns <= 0) return 0;
  return ns >= static_cast<long double>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(ns);
}

// Writes the document once, as document 0. The pages must all be in the writer before
// write_pdf_document finishes the file and gives the byte count.
EngineResult<uint64_t> write_document(const CompiledDocument& document, pdf::PdfSink sink) {
  MQ_TRY(pdf::PdfWriter writer, begin_compiled_output(document, std::move(sink)));
  auto pages = pdf::write_single_stream(writer, 0, *document.document);
  if (!pages.ok()) return err(writer_failure(pages.error()));
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(writer_failure(total.error()));
  return total.value();
}

// Copies sharing one content stream per page: the pages are compiled and
// compressed once, then each copy adds only its page dictionaries.
EngineResult<uint64_t> write_shared_copies(const CompiledDocument& document, pdf::PdfWriter& writer, uint64_t copies) {
  // Works in three steps that depend on their order: content streams first, then the font records
  // for every copy, then the page dictionaries that point at the streams. The caller uses it only
  // for several copies of an untagged document.
  const std::vector<Page>& pages = document.document->pages;
  auto fail = [](const pdf::PdfError& e) { return err(writer_failure(e)); };
  // Checked before any page is compiled, so a font problem ends the batch before its content is
  // written.
  auto fonts_ok = pdf::require_embedded_fonts(pages, writer.font_registry, writer.options);
  if (!fonts_ok.ok()) return fail(fonts_ok.error());
  struct SharedPage {
    uint64_t id = 0;
    PageGeometry geometry;
  };
  std::vector<SharedPage> shared(pages.size());
  // The streams are compiled as document 0, which is why the fonts they use are looked up under
  // key 0 afterwards.
  writer.document_index = 0;
  for (size_t k = 0; k < pages.size(); ++k) {
    shared[k].id = pdf::reserve_object_ids(writer, 1);
    writer.current_page_index = k;
    auto content = pdf::compile_page_stream(writer, pages[k].commands, k);
    if (!content.ok()) return fail(content.error());
    // The geometry is worked out once per page and kept, because every copy's page dictionary
    // needs it; the writer's page size serves as the fallback passed in.
    shared[k].geometry = page_size_from_commands(pages[k].commands, writer.page_width, writer.page_height);
    auto written = pdf::write_stream_object(writer, shared[k].id, "", content.value());
    if (!written.ok()) return fail(written.error());
  }
  if (auto used = writer.document_fonts.find(0); used != writer.document_fonts.end()) {
    // Only document 0 was compiled, so the other copies would have no fonts recorded without this
    // step. The set is copied out first, so the loop does not read through an iterator into the
    // map it is adding to.
    const std::set<std::string> fonts = used->second;
    for (uint64_t copy = 1; copy < copies; ++copy) writer.document_fonts[copy] = fonts;
  }
  std::string contents;
  for (uint64_t copy = 0; copy < copies; ++copy) {
    auto job = pdf::prepare_pdf_job(writer, pages.size());
    if (!job.ok()) return fail(job.error());
    // Moves the writer on to this copy before its dictionaries are written, so they are made under
    // the copy's own index and the font set recorded for it.
    writer.document_index = copy;
    for (size_t k = 0; k < pages.size(); ++k) {
      const uint64_t leaf = pdf::page_tree_leaf(writer);
      const uint64_t page_id = pdf::reserve_object_ids(writer, 1);
      // The page's number is reserved first because the tree leaf lists it as a child before the
      // dictionary itself is written.
      writer.current_leaf->kids.push_back(page_id);
      // Each copy refers to the same stream object: if page k's stream has number 12, every copy's
      // page k gets "12 0 R".
      contents = std::to_string(shared[k].id) + " 0 R";
      auto written = pdf::write_page_dictionary(writer, leaf, contents, page_id, writer.page_ids.size(),
                                                shared[k].geometry);
      if (!written.ok()) return fail(written.error());
    }
  }
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return fail(total.error());
  return total.value();
}

// The indirect objects a PDF reader is expected to handle (8,388,607): a
// batch whose page dictionaries alone pass it cannot be read, and a copy
// count near 2^64 would never finish.
constexpr uint64_t kMaxBatchPages = 8388607;

EngineResult<uint64_t> write_batch(const CompiledDocument& document, uint64_t copies, pdf::PdfSink sink) {
  if (copies == 0) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
  // A document without pages counts as one, which avoids dividing by zero and still limits the
  // number of copies.
  const uint64_t pages = std::max<uint64_t>(document.document->pages.size(), 1);
  // Divides rather than multiplying copies by pages, which could wrap. With 3 pages, 8388607 / 3
  // gives 2796202, so that many copies pass (8,388,606 pages) and one more is refused.
  if (copies > kMaxBatchPages / pages)
    return err(EngineError::invalid_configuration("render_pdf_batch copies " + std::to_string(copies) +
                                                  " give more than " + std::to_string(kMaxBatchPages) + " pages"));
  MQ_TRY(pdf::PdfWriter writer, begin_compiled_output(document, std::move(sink)));
  const bool tagged = core::pdf_profile_info(writer.options.profile).emits_tagged_structure;
  // Shared streams are compiled for one document only, so they serve untagged output alone; a
  // single copy has nothing to share.
  if (copies > 1 && !tagged) return write_shared_copies(document, writer, copies);
  // One copy, or tagged copies: every copy in full with its own structure.
  for (uint64_t copy = 0; copy < copies; ++copy) {
    auto pages = pdf::write_single_stream(writer, copy, *document.document);
    if (!pages.ok()) return err(writer_failure(pages.error()));
  }
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(writer_failure(total.error()));
  return total.value();
}

// Estimates the output size as a fixed 65,536 bytes plus a share for each row: 100 rows at 512
// bytes give 116,736. The test before the multiplication turns an overflow into SIZE_MAX.
// `per_row` must not be zero.
size_t reserve_size(size_t rows, size_t per_row) {
  if (rows > (SIZE_MAX - 65536) / per_row) return SIZE_MAX;
  return rows * per_row + 65536;
}

}  // namespace

// Keeps only the message: every writer error reaches the caller as an I/O failure, whatever its
// cause.
EngineError writer_failure(const pdf::PdfError& error) { return io_failure(error.message); }

// Every call makes a fresh writer and only reads the document, so one compiled document can be
// written again and again.
EngineResult<pdf::PdfWriter> begin_compiled_output(const CompiledDocument& document, pdf::PdfSink sink) {
  std::optional<pdf::FontFamilyLookup> lookup;
  if (document.fonts) {
    // The lambda holds its own shared pointer, so the registry lives as long as the lookup does,
    // even if the document is released first. Without a registry the lookup stays empty.
    std::shared_ptr<const font::FontRegistry> registry = document.fonts;
    lookup = pdf::FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
  }
  auto begun = pdf::begin_pdf_output(std::move(sink), document.document->page_size.width,
                                     document.document->page_size.height, lookup, document.writer_options,
                                     document.jit_log, document.perf_log);
  if (!begun.ok()) return err(writer_failure(begun.error()));
  pdf::PdfWriter writer = std::move(begun).value();
  // The lookup given above only answers whether a family exists; the writer also needs the
  // registry itself to reach the faces.
  writer.registry = document.fonts;
  writer.assets = engine::pdf_image_reader(document.assets);
  return writer;
}

// Fails only if the page render fails. Trouble in building either program is stored and comes up
// later, when that kind of binding is asked for or the stats are read, so plain output still
// works.
EngineResult<CompiledDocumentRef> compile_pdf_document(const engine::PdfEngine& engine, const std::string& html,
                                                       const std::string& css) {
  const auto start = std::chrono::steady_clock::now();
  const engine::EngineState& state = engine.state();
  engine::PreparedRenderInput input = engine::prepare_render_input(engine, html, css, 0);
  MQ_TRY(engine::RenderedDocument rendered, engine::render_document(engine, input));
  auto document = std::make_shared<CompiledDocument>();
  for (const Page& page : rendered.document.pages) document->command_count += page.commands.size();
  document->binding_slots = page_slot_names(rendered.document);
  // Without slot names the binding program keeps its initial value, neither a program nor an
  // error.
  if (!document->binding_slots.empty()) {
    auto program = compile_binding_slots(rendered.document.pages, document->binding_slots);
    if (program.ok())
      document->binding_program = std::make_shared<const BindingProgram>(std::move(program).value());
    else
      document->binding_program = program.error().to_string();
  }
  // Built from the prepared input and not from the rendered pages, since reflow lays the content
  // out anew from the source document.
  document->reflow_program = compile_reflow_program(*input.document, input.compiled, engine);
  // Moves the pages out of `rendered`, so the command count, the slot names and the binding
  // program must all be taken before this.
  document->document = std::make_shared<const Document>(std::move(rendered.document));
  // The clock stops here, which keeps the log writing below out of the compile time.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  document->compile_ns = saturating_ns(elapsed);
  if (state.perf_log) {
    uint64_t reflow_slots = 0;
    if (const auto* p = std::get_if<std::shared_ptr<const ReflowProgram>>(&document->reflow_program))
      reflow_slots = (*p)->reflow_slot_names.size();
    state.perf_log->write_span("compile.document", 0,
                               std::chrono::duration<double, std::milli>(elapsed).count());
    const std::pair<std::string_view, uint64_t> counts[] = {{"pages", document->document->pages.size()},
                                                            {"commands", document->command_count},
                                                            {"reflow_slots", reflow_slots}};
    state.perf_log->write_counts("compile.document", 0, counts);
  }
  // What a later render needs from the engine's state is stored on the document, so the render
  // functions take no engine argument.
  document->writer_options = state.writer_options;
  document->fonts = state.fonts;
  document->assets = state.assets;
  document->jit_log = state.jit_log;
  document->perf_log = state.perf_log;
  return CompiledDocumentRef(std::move(document));
}

// The sink appends to the local buffer, which is returned only on success; an error drops whatever
// was written so far.
EngineResult<std::vector<uint8_t>> render_compiled_document_pdf(const CompiledDocumentRef& document) {
  std::vector<uint8_t> bytes;
  MQ_TRY(uint64_t written, write_document(*document, pdf::PdfSink::memory(bytes)));
  (void)written;
  return bytes;
}

EngineResult<uint64_t> render_compiled_document_to_file(const CompiledDocumentRef& document,
                                                        const std::string& output_path) {
  OutputFile file;
  MQ_TRY(int fd, file.open(output_path));
  pdf::FdOutput output(fd);
  // A failed write returns from here without reaching close, so the staged file is never put in
  // place of the target.
  MQ_TRY(uint64_t written, write_document(*document, pdf::PdfSink::stream(output, kFileBuffer)));
  MQ_TRY(Unit closed, file.close());
  (void)closed;
  return written;
}

EngineResult<std::vector<uint8_t>> render_compiled_batch_pdf(const CompiledDocumentRef& document, uint64_t copies) {
  std::vector<uint8_t> bytes;
  MQ_TRY(uint64_t written, write_batch(*document, copies, pdf::PdfSink::memory(bytes)));
  (void)written;
  return bytes;
}

EngineResult<std::vector<uint8_t>> render_compiled_bindings_pdf(const CompiledDocumentRef& document,
                                                                const BindingColumns& bindings) {
  // Checked before the buffer is reserved, as the reservation needs the row count. The columns are
  // passed on as pointers into `bindings`, so nothing is copied per value here.
  MQ_TRY(CheckedColumns checked, check_binding_columns(document->binding_slots, bindings, kNoPageSlots));
  std::vector<uint8_t> bytes;
  bytes.reserve(reserve_size(checked.rows, 512));
  MQ_TRY(uint64_t written,
         render_compiled_binding_batch(*document, checked.rows, checked.columns, pdf::PdfSink::memory(bytes)));
  (void)written;
  return bytes;
}

EngineResult<uint64_t> render_compiled_bindings_to_file(const CompiledDocumentRef& document,
                                                        const BindingColumns& bindings,
                                                        const std::string& output_path) {
  OutputFile file;
  // The file is opened before the columns are checked, so a bad path is reported ahead of a column
  // mismatch. Either error leaves the target uncommitted.
  MQ_TRY(int fd, file.open(output_path));
  MQ_TRY(CheckedColumns checked, check_binding_columns(document->binding_slots, bindings, kNoPageSlots));
  pdf::FdOutput output(fd);
  MQ_TRY(uint64_t written, render_compiled_binding_batch(*document, checked.rows, checked.columns,
                                                         pdf::PdfSink::stream(output, kFileBuffer)));
  MQ_TRY(Unit closed, file.close());
  (void)closed;
  return written;
}

EngineResult<std::vector<uint8_t>> render_compiled_reflow_bindings_pdf(const CompiledDocumentRef& document,
                                                                       const BindingColumns& bindings,
                                                                       CompiledFlowCompression compression) {
  // The program is fetched first because its own slot names, not the document's page slots, decide
  // which columns are accepted. The local shared pointer keeps it alive during the render.
  MQ_TRY(std::shared_ptr<const ReflowProgram> program, compiled_reflow_program(*document));
  MQ_TRY(CheckedColumns checked, check_binding_columns(program->reflow_slot_names, bindings, kNoReflowSlots));
  std::vector<uint8_t> bytes;
  // Capped: a huge batch grows its buffer as it goes instead of reserving gigabytes up front.
  bytes.reserve(std::min<size_t>(reserve_size(checked.rows, 4096), size_t(1) << 28));
  MQ_TRY(uint64_t written, render_compiled_reflow_batch(*document, *program, checked.rows, checked.columns,
                                                        compression, pdf::PdfSink::memory(bytes)));
  (void)written;
  return bytes;
}

EngineResult<uint64_t> render_compiled_reflow_bindings_to_file(const CompiledDocumentRef& document,
                                                               const BindingColumns& bindings,
                                                               const std::string& output_path,
                                                               CompiledFlowCompression compression) {
  OutputFile file;
  MQ_TRY(int fd, file.open(output_path));
  // Follows the same order as the page-slot version: open, check, render, commit. A missing
  // program or a wrong column therefore ends the call before anything is put in place.
  MQ_TRY(std::shared_ptr<const ReflowProgram> program, compiled_reflow_program(*document));
  MQ_TRY(CheckedColumns checked, check_binding_columns(program->reflow_slot_names, bindings, kNoReflowSlots));
  pdf::FdOutput output(fd);
  MQ_TRY(uint64_t written, render_compiled_reflow_batch(*document, *program, checked.rows, checked.columns,
                                                        compression, pdf::PdfSink::stream(output, kFileBuffer)));
  MQ_TRY(Unit closed, file.close());
  (void)closed;
  return written;
}

// The stored value has three cases: a ready program, the text of a compile failure, or neither.
// The last two both come back as invalid configurations, the stored text unchanged in one and the
// general no-slots message in the other.
EngineResult<std::shared_ptr<const ReflowProgram>> compiled_reflow_program(const CompiledDocument& document) {
  if (const auto* program = std::get_if<std::shared_ptr<const ReflowProgram>>(&document.reflow_program))
    return *program;
  if (const auto* error = std::get_if<std::string>(&document.reflow_program))
    return err(EngineError::invalid_configuration(*error));
  return err(EngineError::invalid_configuration(kNoReflowSlots));
}

core::OpValue compiled_document_stats(const CompiledDocument& document) {
  using core::OpValue;
  // These pointers are null when the document holds another alternative, and the entries below
  // then fall back to zero, an empty list or an empty value.
  const auto* binding = std::get_if<std::shared_ptr<const BindingProgram>>(&document.binding_program);
  const auto* reflow = std::get_if<std::shared_ptr<const ReflowProgram>>(&document.reflow_program);
  const auto* reflow_error = std::get_if<std::string>(&document.reflow_program);
  uint64_t binding_commands = 0;
  if (binding) {
    const BindingProgram& p = **binding;
    // Both totals may already be at the maximum, so their sum needs the same guard against
    // wrapping.
    binding_commands = p.static_command_total > UINT64_MAX - p.slot_command_total
                           ? UINT64_MAX
                           : p.static_command_total + p.slot_command_total;
  }
  OpValue::Dict d;
  // One place for each of the sixteen entries pushed below.
  d.reserve(16);
  d.push_back({"page_count", uint64_t(document.document->pages.size())});
  d.push_back({"command_count", document.command_count});
  // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
  d.push_back({"compile_ms", double(document.compile_ns) / 1000000.0});
  // Taken from the name list, not from the program, so it can be above zero while the program
  // counts that follow are zero because the program could not be built.
  d.push_back({"binding_slot_count", uint64_t(document.binding_slots.size())});
  d.push_back({"binding_slots", OpValue::str_list(document.binding_slots)});
  d.push_back({"binding_program_page_count", binding ? uint64_t((*binding)->pages.size()) : uint64_t(0)});
  d.push_back({"binding_program_command_count", binding_commands});
  d.push_back({"reflow_program_ready", reflow != nullptr});
  d.push_back({"reflow_binding_slot_count", reflow ? uint64_t((*reflow)->reflow_slot_names.size()) : uint64_t(0)});
  d.push_back({"reflow_binding_slots",
               OpValue::str_list(reflow ? (*reflow)->reflow_slot_names : std::vector<std::string>())});
  d.push_back({"reflow_program_node_count", reflow ? (*reflow)->node_count : uint64_t(0)});
  d.push_back({"reflow_program_binding_text_node_count", reflow ? (*reflow)->text_binding_node_count : uint64_t(0)});
  d.push_back({"reflow_program_html_binding_node_count", reflow ? (*reflow)->html_binding_node_count : uint64_t(0)});
  d.push_back({"reflow_program_error", reflow_error ? OpValue(*reflow_error) : OpValue()});
  d.push_back({"reflow_compression_modes", OpValue::str_list({"throughput", "compact"})});
  d.push_back({"reflow_default_compression", "throughput"});
  return d;
}

}  // namespace miraloten::compiled
