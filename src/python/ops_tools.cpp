// Free tools without an object: stylesheet concatenation, the PDF profile
// catalog, PDF inspection, page texts, the PDF traces and the PDF/UA seed
// check, the build's features, stamping, composition and template catalogs.
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "finalize/compose.h"
#include "finalize/inspect.h"
#include "finalize/report.h"
#include "finalize/stamp.h"
#include "finalize/template_catalog.h"
#include "python/op_bodies.h"
#include "trace/pdf_text.h"
#include "trace/pdf_traces.h"
#include "trace/pdf_ua_seed.h"
#include "trace/tool_results.h"

namespace miraloten::python {

PyResult<OpReturn> op_concat_css(OpCall&, Items<reads::kTextList>& items) {
  auto& [texts] = items;
  if (texts.size() == 1) return std::move(texts[0]);  // the text itself, not a copy of it
  std::optional<std::string> joined = core::concat_css(texts);
  if (!joined) return err(memory_error());
  return std::move(*joined);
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

// Never raises for the file: an unreadable one is a warning in the result.
PyResult<OpReturn> op_extract_pdf_page_texts(OpCall&, Items<reads::kText>& items) {
  auto& [path] = items;
  return trace::extract_pdf_page_texts(path);
}

// A file that cannot be read raises ValueError "failed to read pdf: {}";
// one that does not parse is a warning in the result.
PyResult<OpReturn> op_export_pdf_structure_trace(OpCall&, Items<reads::kText>& items) {
  auto& [path] = items;
  MQ_TRY(OpValue result, or_value_error(trace::export_pdf_structure_trace(path)));
  return result;
}

// Never raises for the file.
PyResult<OpReturn> op_export_pdf_reading_order_trace(OpCall&, Items<reads::kText>& items) {
  auto& [path] = items;
  return trace::export_pdf_reading_order_trace(path);
}

PyResult<OpReturn> op_verify_pdf_ua_seed(OpCall&, Items<reads::kTextText>& items) {
  auto& [path, mode] = items;
  MQ_TRY(OpValue report, or_value_error(trace::verify_pdf_ua_seed(path, mode)));
  return report;
}

PyResult<OpReturn> op_build_features(OpCall&, Items<kNoItems>&) { return trace::build_features(); }

PyResult<OpReturn> op_finalize_stamp_pdf(OpCall&, Items<reads::kStamp>& items) {
  auto& [template_path, overlay_path, output_path, page_map, dx, dy] = items;
  MQ_TRY(uint64_t written,
         or_value_error(finalize::stamp_overlay_pages(template_path, overlay_path, output_path, dx, dy, page_map)));
  return OpValue(OpValue::Dict{{"ok", true}, {"pages_written", written}});
}

PyResult<OpReturn> op_finalize_compose_pdf(OpCall&, Items<reads::kCompose>& items) {
  auto& [template_pairs, plan, overlay_path, output_path, mode_text] = items;
  std::optional<finalize::AnnotationMode> mode = finalize::parse_annotation_mode(mode_text);
  if (!mode) return err(PyErr::value_error(finalize::kAnnotationModeMessage));
  finalize::ComposeCatalog catalog;
  for (const TextPair& pair : template_pairs) {
    MQ_TRY(Unit inserted, or_value_error(finalize::build_template_catalog_map(catalog, pair)));
    (void)inserted;
  }
  MQ_TRY(uint64_t written,
         or_value_error(finalize::compose_template_overlay(catalog, overlay_path, output_path, plan, *mode)));
  OpValue::Dict result;
  result.push_back({"ok", true});
  result.push_back({"pages_written", written});
  result.push_back({"annotation_mode", finalize::annotation_mode_name(*mode)});
  return OpValue(std::move(result));
}

PyResult<OpReturn> op_inspect_template_catalog(OpCall&, Items<reads::kTextPairs>& items) {
  auto& [pairs] = items;
  MQ_TRY(finalize::TemplateCatalog catalog, or_value_error(finalize::build_template_catalog(pairs)));
  return finalize::template_catalog_entry_info(catalog);
}

}  // namespace miraloten::python
