// Free tools without an object: stylesheet concatenation, the PDF profile
// catalog and PDF inspection.
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "finalize/inspect.h"
#include "finalize/report.h"
#include "python/op_bodies.h"

namespace miraloten::python {

PyResult<OpReturn> op_concat_css(OpCall&, Items<reads::kTextList>& items) {
  auto& [texts] = items;
  if (texts.size() == 1) return std::move(texts[0]);  // the text itself, not a copy of it
  return core::concat_css(texts);
}

PyResult<OpReturn> op_pdf_profile_catalog(OpCall&, Items<kNoItems>&) {
  OpValue::List catalog;
  catalog.reserve(core::pdf_profile_table().size());
  for (const core::PdfProfileInfo& p : core::pdf_profile_table()) {
    // Members are moved in one by one: an initializer list would copy them.
    OpValue::Dict d;
    d.reserve(10);
    d.push_back({"name", p.name});
    d.push_back({"aliases", OpValue::List(p.aliases.begin(), p.aliases.end())});
    d.push_back({"emits_tagged_structure", p.emits_tagged_structure});
    d.push_back({"requires_output_intent", p.requires_output_intent});
    d.push_back({"requires_embedded_fonts", p.requires_embedded_fonts});
    d.push_back({"uses_pdfx_page_boxes", p.uses_pdfx_page_boxes});
    d.push_back({"default_pdf_version", p.default_pdf_version});
    d.push_back({"requires_document_title", p.uses_pdfx_page_boxes});
    d.push_back({"requires_document_timestamp", p.uses_pdfx_page_boxes});
    d.push_back({"fixed_bindings_supported", p.fixed_bindings_supported});
    catalog.emplace_back(std::move(d));
  }
  return catalog;
}

// An unreadable file or bytes that are no PDF raise ValueError "{code}: {detail}".
PyResult<OpReturn> op_inspect_pdf(OpCall&, Items<reads::kText>& items) {
  auto& [path] = items;
  MQ_TRY(finalize::PdfInspection inspection, or_value_error(finalize::inspect_pdf_path(path)));
  return finalize::inspect_pdf_report(std::move(path), inspection);
}

}  // namespace miraloten::python
