// CompiledDocument operations. A body runs on its own counted reference to
// the document (call.document), taken under the cell lock and released
// before the body starts; it reads its hash path (an AfterWork item) only
// after the work, so a hash path of the wrong type fails a finished render
// and no hash file is written. PdfEngine.compile_pdf runs with the engine
// locked and hands back a new document capsule.
#include <utility>

#include "compiled/compiled_document.h"
#include "compiled/reflow_batch.h"
#include "python/gil.h"
#include "python/hash_files.h"
#include "python/op_bodies.h"

namespace miraloten::python {

namespace {

// The document of the call: hook-made cells may hold none.
PyResult<CompiledDocumentRef> document_of(OpCall& call) {
  if (!call.document) internal_failure("compiled document cell holds no document");
  return call.document;
}

// Reads the hash path after the work, then hashes `digest_of()` into it.
template <ArgKind K, class Digest>
PyResult<Unit> write_hash_after_work(const Later<K>& hash_item, Digest digest_of) {
  MQ_TRY(std::optional<std::string> hash_path, hash_item.read());
  if (!hash_path) return Unit{};
  MQ_TRY(std::string digest, digest_of());
  return or_value_error(write_deterministic_hash_file(*hash_path, digest));
}

template <ArgKind K>
PyResult<OpReturn> compiled_bytes(core::EngineResult<std::vector<uint8_t>> rendered, const Later<K>& hash_item) {
  MQ_TRY(std::vector<uint8_t> bytes, or_value_error(std::move(rendered)));
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  MQ_TRY(Unit hashed, write_hash_after_work(hash_item, [&]() -> PyResult<std::string> {
           return sha256_hex_of_bytes(data);
         }));
  (void)hashed;
  // The bytes object is made from the rendered buffer: the PDF is copied
  // once, not through a string first.
  return OpReturn(py_bytes_from_slice(data));
}

template <ArgKind K>
PyResult<OpReturn> compiled_file(core::EngineResult<uint64_t> written, const std::string& output_path,
                                 const Later<K>& hash_item) {
  MQ_TRY(uint64_t count, or_value_error(std::move(written)));
  MQ_TRY(Unit hashed, write_hash_after_work(hash_item, [&]() -> PyResult<std::string> {
           return or_value_error(sha256_file_hex(output_path));
         }));
  (void)hashed;
  return OpValue(count);
}

}  // namespace

PyResult<OpReturn> op_compile_pdf(OpCall& call, Items<reads::kTextText>& items) {
  const engine::PdfEngine& engine = call.object->value<engine::PdfEngine>();
  auto compiled = without_gil<&compiled::compile_pdf_document>(call, engine, std::as_const(items.at<0>()),
                                                               std::as_const(items.at<1>()));
  MQ_TRY(compiled::CompiledDocumentRef document, or_value_error(std::move(compiled)));
  return native_result<NativeKind::CompiledDocument>(CompiledDocumentRef(std::move(document)));
}

PyResult<OpReturn> op_compiled_stats(OpCall& call, Items<kNoItems>&) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  return compiled::compiled_document_stats(*document);
}

PyResult<OpReturn> op_compiled_render_pdf(OpCall& call, Items<reads::kHashPathAfterWork>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  auto rendered = without_gil<&compiled::render_compiled_document_pdf>(call, std::as_const(document));
  return compiled_bytes(std::move(rendered), items.at<0>());
}

PyResult<OpReturn> op_compiled_render_pdf_batch(OpCall& call, Items<reads::kCopyCount>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  auto rendered = without_gil<&compiled::render_compiled_batch_pdf>(call, std::as_const(document), items.at<0>());
  return compiled_bytes(std::move(rendered), items.at<1>());
}

PyResult<OpReturn> op_compiled_render_pdf_to_file(OpCall& call, Items<reads::kOutputPath>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  const std::string& path = items.at<0>();
  auto written = without_gil<&compiled::render_compiled_document_to_file>(call, std::as_const(document), path);
  return compiled_file(std::move(written), path, items.at<1>());
}

PyResult<OpReturn> op_compiled_render_pdf_bindings(OpCall& call, Items<reads::kBindings>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  auto rendered = without_gil<&compiled::render_compiled_bindings_pdf>(call, std::as_const(document),
                                                                       std::as_const(items.at<0>()));
  return compiled_bytes(std::move(rendered), items.at<1>());
}

PyResult<OpReturn> op_compiled_render_pdf_bindings_to_file(OpCall& call, Items<reads::kBindingsToFile>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  const std::string& path = items.at<1>();
  auto written = without_gil<&compiled::render_compiled_bindings_to_file>(call, std::as_const(document),
                                                                          std::as_const(items.at<0>()), path);
  return compiled_file(std::move(written), path, items.at<2>());
}

namespace {
compiled::CompiledFlowCompression flow_compression(CompiledFlowCompression mode) {
  return mode == CompiledFlowCompression::Compact ? compiled::CompiledFlowCompression::Compact
                                                  : compiled::CompiledFlowCompression::Throughput;
}
}  // namespace

PyResult<OpReturn> op_compiled_render_pdf_reflow_bindings(OpCall& call, Items<reads::kReflowBindings>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  auto rendered = without_gil<&compiled::render_compiled_reflow_bindings_pdf>(
      call, std::as_const(document), std::as_const(items.at<0>()), flow_compression(items.at<2>()));
  return compiled_bytes(std::move(rendered), items.at<1>());
}

PyResult<OpReturn> op_compiled_render_pdf_reflow_bindings_to_file(OpCall& call,
                                                                  Items<reads::kReflowBindingsToFile>& items) {
  MQ_TRY(CompiledDocumentRef document, document_of(call));
  const std::string& path = items.at<1>();
  auto written = without_gil<&compiled::render_compiled_reflow_bindings_to_file>(
      call, std::as_const(document), std::as_const(items.at<0>()), path, flow_compression(items.at<3>()));
  return compiled_file(std::move(written), path, items.at<2>());
}

}  // namespace miraloten::python
