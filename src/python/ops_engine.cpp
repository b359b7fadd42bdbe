// PdfEngine operations. A body runs with the engine locked for the whole
// call (call.object) and its items read by its row's reading order; the
// rendering ones release the interpreter lock around their engine work with
// without_gil.
#include "python/engine_options.h"
#include "python/op_bodies.h"

namespace miraloten::python {

namespace {

engine::PdfEngine& engine_of(OpCall& call) { return call.object->value<engine::PdfEngine>(); }

}  // namespace

PyResult<OpReturn> op_pdf_engine_new(OpCall&, Items<reads::kEngineOptions>& items) {
  MQ_TRY(engine::PdfEngine built, build_engine_from_options(items));
  return native_result<NativeKind::PdfEngine>(std::move(built));
}

// Engine lock (the call's), then the bundle's (the item's); the bundle's
// assets are copied, so later additions to it do not reach the engine.
PyResult<OpReturn> op_register_bundle(OpCall& call, Items<reads::kRegisterBundle>& items) {
  const AssetList& bundle = items.at<0>().value<AssetList>();
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).register_bundle(bundle)));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_document_metadata(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_metadata(); }

PyResult<OpReturn> op_get_document_lang(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_lang(); }

PyResult<OpReturn> op_set_document_lang(OpCall& call, Items<reads::kOptText>& items) {
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).set_document_lang(std::move(items.at<0>()))));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_get_document_title(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_title(); }

PyResult<OpReturn> op_set_document_title(OpCall& call, Items<reads::kOptText>& items) {
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).set_document_title(std::move(items.at<0>()))));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_get_document_css_href(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_css_href();
}

PyResult<OpReturn> op_set_document_css_href(OpCall& call, Items<reads::kOptText>& items) {
  engine_of(call).set_document_css_href(items.at<0>());
  return OpValue();
}

PyResult<OpReturn> op_get_document_css_media(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_css_media();
}

PyResult<OpReturn> op_set_document_css_media(OpCall& call, Items<reads::kOptText>& items) {
  engine_of(call).set_document_css_media(items.at<0>());
  return OpValue();
}

PyResult<OpReturn> op_get_document_css_source_path(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_css_source_path();
}

PyResult<OpReturn> op_set_document_css_source_path(OpCall& call, Items<reads::kOptText>& items) {
  engine_of(call).set_document_css_source_path(items.at<0>());
  return OpValue();
}

PyResult<OpReturn> op_get_document_css_required(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_css_required();
}

PyResult<OpReturn> op_set_document_css_required(OpCall& call, Items<reads::kFlag>& items) {
  engine_of(call).set_document_css_required(items.at<0>());
  return OpValue();
}

PyResult<OpReturn> op_get_document_timestamp(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_timestamp();
}

}  // namespace miraloten::python
