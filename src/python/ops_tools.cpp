// Free tools without an object: stylesheet concatenation and the PDF
// profile catalog.
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "python/op_bodies.h"

namespace miraloten::python {

PyResult<OpReturn> op_concat_css(OpCall&, Items<reads::kTextList>& items) {
  auto& [texts] = items;
  if (texts.size() == 1) return std::move(texts[0]);  // the text itself, not a copy of it
  return core::concat_css(texts);
}

PyResult<OpReturn> op_pdf_profile_catalog(OpCall&, Items<kNoItems>&) {
  OpValue::List catalog;
  for (const core::PdfProfileInfo& p : core::pdf_profile_table()) {
    OpValue::List aliases(p.aliases.begin(), p.aliases.end());
    catalog.push_back(OpValue::Dict{
        {"name", p.name},
        {"aliases", std::move(aliases)},
        {"emits_tagged_structure", p.emits_tagged_structure},
        {"requires_output_intent", p.requires_output_intent},
        {"requires_embedded_fonts", p.requires_embedded_fonts},
        {"uses_pdfx_page_boxes", p.uses_pdfx_page_boxes},
        {"default_pdf_version", p.default_pdf_version},
        {"requires_document_title", p.uses_pdfx_page_boxes},
        {"requires_document_timestamp", p.uses_pdfx_page_boxes},
        {"fixed_bindings_supported", p.fixed_bindings_supported},
    });
  }
  return catalog;
}

}  // namespace miraloten::python
