// Free tools without an object: stylesheet concatenation and the PDF
// profile catalog.
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "python/op_args.h"
#include "python/op_arms.h"
#include "python/py_results.h"

namespace miraloten::python {

PyResult<PyRef> op_concat_css(OpCall& call) {
  MQ_TRY(std::vector<std::string> texts, arg_text_list(call.args, 0));
  return py_return_str(core::concat_css(texts));
}

namespace {

PyResult<PyRef> profile_dict(const core::PdfProfileInfo& p) {
  PyRef dict = py_dict_new();
  PyObject* d = dict.get();
  MQ_TRY(Unit a, py_dict_set_str(d, "name", p.name));
  PyObject* list = PyList_New(0);
  if (!list) return err(fetch_python_error());
  PyRef aliases(list);
  for (std::string_view alias : p.aliases) {
    MQ_TRY(Unit b, py_list_append_str(list, alias));
    (void)b;
  }
  MQ_TRY(Unit c, py_dict_set_object(d, "aliases", std::move(aliases)));
  MQ_TRY(Unit e, py_dict_set_bool(d, "emits_tagged_structure", p.emits_tagged_structure));
  MQ_TRY(Unit f, py_dict_set_bool(d, "requires_output_intent", p.requires_output_intent));
  MQ_TRY(Unit g, py_dict_set_bool(d, "requires_embedded_fonts", p.requires_embedded_fonts));
  MQ_TRY(Unit h, py_dict_set_bool(d, "uses_pdfx_page_boxes", p.uses_pdfx_page_boxes));
  MQ_TRY(Unit i, py_dict_set_str(d, "default_pdf_version", p.default_pdf_version));
  MQ_TRY(Unit j, py_dict_set_bool(d, "requires_document_title", p.uses_pdfx_page_boxes));
  MQ_TRY(Unit k, py_dict_set_bool(d, "requires_document_timestamp", p.uses_pdfx_page_boxes));
  MQ_TRY(Unit l, py_dict_set_bool(d, "fixed_bindings_supported", p.fixed_bindings_supported));
  (void)a, (void)c, (void)e, (void)f, (void)g, (void)h, (void)i, (void)j, (void)k, (void)l;
  return dict;
}

}  // namespace

PyResult<PyRef> op_pdf_profile_catalog(OpCall&) {
  PyRef catalog = py_list_new();
  for (const core::PdfProfileInfo& profile : core::pdf_profile_table()) {
    MQ_TRY(PyRef dict, profile_dict(profile));
    MQ_TRY(Unit ok, py_list_append(catalog.get(), std::move(dict)));
    (void)ok;
  }
  return catalog;
}

}  // namespace miraloten::python
