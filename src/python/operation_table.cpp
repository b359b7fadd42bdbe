// The 84 operations: the one list of what is available. Each row gives the
// name, the object it needs, its item count, whether its body releases the
// interpreter lock while it works, and its reading order with its body, or
// not_yet_available when the body has not landed (such a row reads its items
// like the body will, then refuses).
#include "python/op_bodies.h"
#include "python/ops_traces.h"

namespace miraloten::python {
namespace {

using G = OpGroup;
using namespace reads;

// Lookup goes by exact name, so row order does not matter, but a name must be shorter than 128
// bytes because the router indexes rows by name length. The group decides what happens to the
// handle: an engine, bundle or asset stays locked for the whole call, a compiled document is
// locked only to take a reference, and Create and FreeTool ignore it. The item count is checked
// before the body's arm runs. A body that releases the interpreter lock needs Gil::Released, or
// check_may_release ends in an internal failure. New items also need names in op_item_names.cpp,
// in index order.
constexpr OpRow kOperations[] = {
    // Creating operations: the handle is not looked at.
    op("PdfEngine.new", G::Create, 68, Gil::Held, body<kEngineOptions, op_pdf_engine_new>()),
    op("AssetBundle.new", G::Create, 0, Gil::Held, body<kNoItems, op_asset_bundle_new>()),

    op("PdfEngine.emit_css", G::PdfEngine, 2, Gil::Held, body<kTextText, op_emit_css>()),
    op("PdfEngine.emit_html", G::PdfEngine, 3, Gil::Held, body<kTextTextFlag, op_emit_html>()),
    op("PdfEngine.render_pdf", G::PdfEngine, 3, Gil::Released, body<kDocumentOptText, op_render_pdf>()),
    op("PdfEngine.compile_pdf", G::PdfEngine, 2, Gil::Released, body<kTextText, op_compile_pdf>()),
    op("PdfEngine.emit_artifacts", G::PdfEngine, 5, Gil::Held, body<kEmitArtifacts, op_emit_artifacts>()),
    op("PdfEngine.register_bundle", G::PdfEngine, 1, Gil::Held, body<kRegisterBundle, op_register_bundle>()),
    op("PdfEngine.render_pdf_batch", G::PdfEngine, 3, Gil::Released, body<kBatch, op_render_pdf_batch>()),
    op("PdfEngine.render_pdf_batch_parallel", G::PdfEngine, 3, Gil::Released, body<kBatch, op_render_pdf_batch_parallel>()),
    op("PdfEngine.render_pdf_batch_with_css", G::PdfEngine, 2, Gil::Released, body<kBatchWithCss, op_render_pdf_batch_with_css>()),
    op("PdfEngine.render_pdf_to_file", G::PdfEngine, 4, Gil::Released, body<kDocumentToFile, op_render_pdf_to_file>()),
    op("PdfEngine.render_pdf_batch_to_file", G::PdfEngine, 4, Gil::Released, body<kBatchToFile, op_render_pdf_batch_to_file>()),
    op("PdfEngine.render_pdf_batch_to_file_parallel", G::PdfEngine, 4, Gil::Released, body<kBatchToFile, op_render_pdf_batch_to_file_parallel>()),
    op("PdfEngine.render_pdf_batch_with_css_to_file", G::PdfEngine, 3, Gil::Released, body<kBatchWithCssToFile, op_render_pdf_batch_with_css_to_file>()),
    op("PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", G::PdfEngine, 4, Gil::Released, body<kBatchToFile, op_render_pdf_batch_to_file_parallel_with_page_data>()),
    op("PdfEngine.render_pdf_with_page_data", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_pdf_with_page_data>()),
    op("PdfEngine.render_pdf_with_glyph_report", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_pdf_with_glyph_report>()),
    op("PdfEngine.render_pdf_with_page_data_and_glyph_report", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_pdf_with_page_data_and_glyph_report>()),
    op("PdfEngine.render_pdf_with_page_data_and_template_bindings", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_pdf_with_page_data_and_template_bindings>()),
    op("PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_pdf_with_page_data_and_template_bindings_and_glyph_report>()),
    op("PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_pdf_with_glyph_report_and_reading_order_trace>>()),
    op("PdfEngine.render_image_pages", G::PdfEngine, 3, Gil::Released, body<kTextTextU32, op_render_image_pages>()),
    op("PdfEngine.render_image_pages_to_dir", G::PdfEngine, 5, Gil::Released, body<kImagePagesToDir, op_render_image_pages_to_dir>()),
    op("PdfEngine.render_finalized_pdf_image_pages", G::PdfEngine, 2, Gil::Released, body<kTextU32, op_render_finalized_pdf_image_pages>()),
    op("PdfEngine.render_finalized_pdf_image_pages_to_dir", G::PdfEngine, 4, Gil::Released, body<kTextTextU32OptText, op_render_finalized_pdf_image_pages_to_dir>()),
    op("PdfEngine.plan_template_compose", G::PdfEngine, 5, Gil::Released, body<kPlanTemplateCompose, op_plan_template_compose>()),
    op("PdfEngine.document_metadata", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_document_metadata>()),
    op("PdfEngine.get_document_lang", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_lang>()),
    op("PdfEngine.set_document_lang", G::PdfEngine, 1, Gil::Held, body<kOptText, op_set_document_lang>()),
    op("PdfEngine.get_document_title", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_title>()),
    op("PdfEngine.set_document_title", G::PdfEngine, 1, Gil::Held, body<kOptText, op_set_document_title>()),
    op("PdfEngine.get_document_css_href", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_css_href>()),
    op("PdfEngine.set_document_css_href", G::PdfEngine, 1, Gil::Held, body<kOptText, op_set_document_css_href>()),
    op("PdfEngine.get_document_css_media", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_css_media>()),
    op("PdfEngine.set_document_css_media", G::PdfEngine, 1, Gil::Held, body<kOptText, op_set_document_css_media>()),
    op("PdfEngine.get_document_css_source_path", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_css_source_path>()),
    op("PdfEngine.set_document_css_source_path", G::PdfEngine, 1, Gil::Held, body<kOptText, op_set_document_css_source_path>()),
    op("PdfEngine.get_document_css_required", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_css_required>()),
    op("PdfEngine.set_document_css_required", G::PdfEngine, 1, Gil::Held, body<kFlag, op_set_document_css_required>()),
    op("PdfEngine.get_document_timestamp", G::PdfEngine, 0, Gil::Held, body<kNoItems, op_get_document_timestamp>()),
    op("PdfEngine.verify_accessibility_html", G::PdfEngine, 9, Gil::Held, body<kVerifyAccessibility, op_verify_accessibility_html>()),
    op("PdfEngine.verify_accessibility_artifacts", G::PdfEngine, 9, Gil::Held, body<kVerifyAccessibility, op_verify_accessibility_artifacts>()),
    op("PdfEngine.verify_paged_media_rank_html", G::PdfEngine, 11, Gil::Held, body<kVerifyPagedMediaRank, op_verify_paged_media_rank_html>()),
    op("PdfEngine.verify_paged_media_rank_artifacts", G::PdfEngine, 11, Gil::Held, body<kVerifyPagedMediaRank, op_verify_paged_media_rank_artifacts>()),
    op("PdfEngine.export_render_time_structure_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_structure_trace>>()),
    op("PdfEngine.export_render_time_pagination_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_pagination_trace>>()),
    op("PdfEngine.export_render_time_reading_order_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_reading_order_trace>>()),
    op("PdfEngine.export_render_time_font_resolution_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_font_resolution_trace>>()),
    op("PdfEngine.export_render_time_asset_resolution_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_asset_resolution_trace>>()),
    op("PdfEngine.export_render_time_typography_drift_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_typography_drift_trace>>()),
    op("PdfEngine.export_render_time_region_text_alignment_trace", G::PdfEngine, 2, Gil::Released, body<kTextText, op_render_time_trace<&engine::render_time_region_text_alignment_trace>>()),

    op("AssetBundle.add_file", G::AssetBundle, 5, Gil::Held, body<kAssetSource, op_asset_bundle_add_file>()),
    op("AssetBundle.add", G::AssetBundle, 1, Gil::Held, body<kAddAsset, op_asset_bundle_add>()),
    op("AssetBundle.assets_info", G::AssetBundle, 0, Gil::Held, body<kNoItems, op_asset_bundle_assets_info>()),
    op("AssetBundle.css", G::AssetBundle, 0, Gil::Held, body<kNoItems, op_asset_bundle_css>()),

    op("Asset.info", G::Asset, 0, Gil::Held, body<kNoItems, op_asset_info>()),

    op("CompiledDocument.stats", G::CompiledDocument, 0, Gil::Held, body<kNoItems, op_compiled_stats>()),
    op("CompiledDocument.render_pdf", G::CompiledDocument, 1, Gil::Released, body<kHashPathAfterWork, op_compiled_render_pdf>()),
    op("CompiledDocument.render_pdf_batch", G::CompiledDocument, 2, Gil::Released, body<kCopyCount, op_compiled_render_pdf_batch>()),
    op("CompiledDocument.render_pdf_to_file", G::CompiledDocument, 2, Gil::Released, body<kOutputPath, op_compiled_render_pdf_to_file>()),
    op("CompiledDocument.render_pdf_bindings", G::CompiledDocument, 2, Gil::Released, body<kBindings, op_compiled_render_pdf_bindings>()),
    op("CompiledDocument.render_pdf_bindings_to_file", G::CompiledDocument, 3, Gil::Released, body<kBindingsToFile, op_compiled_render_pdf_bindings_to_file>()),
    op("CompiledDocument.render_pdf_reflow_bindings", G::CompiledDocument, 3, Gil::Released, body<kReflowBindings, op_compiled_render_pdf_reflow_bindings>()),
    op("CompiledDocument.render_pdf_reflow_bindings_to_file", G::CompiledDocument, 4, Gil::Released, body<kReflowBindingsToFile, op_compiled_render_pdf_reflow_bindings_to_file>()),

    op("concat_css", G::FreeTool, 1, Gil::Held, body<kTextList, op_concat_css>()),
    op("fetch_asset", G::FreeTool, 1, Gil::Held, body<kText, op_fetch_asset>()),
    op("vendored_asset", G::FreeTool, 5, Gil::Held, body<kAssetSource, op_vendored_asset>()),
    op("build_features", G::FreeTool, 0, Gil::Held, body<kNoItems, op_build_features>()),
    op("inspect_pdf", G::FreeTool, 1, Gil::Held, body<kText, op_inspect_pdf>()),
    op("finalize_stamp_pdf", G::FreeTool, 6, Gil::Held, body<kStamp, op_finalize_stamp_pdf>()),
    op("finalize_compose_pdf", G::FreeTool, 5, Gil::Held, body<kCompose, op_finalize_compose_pdf>()),
    op("inspect_template_catalog", G::FreeTool, 1, Gil::Held, body<kTextPairs, op_inspect_template_catalog>()),
    op("extract_pdf_page_texts", G::FreeTool, 1, Gil::Held, body<kText, op_extract_pdf_page_texts>()),
    op("export_pdf_structure_trace", G::FreeTool, 1, Gil::Held, body<kText, op_export_pdf_structure_trace>()),
    op("export_pdf_reading_order_trace", G::FreeTool, 1, Gil::Held, body<kText, op_export_pdf_reading_order_trace>()),
    op("verify_pdf_ua_seed", G::FreeTool, 2, Gil::Held, body<kTextText, op_verify_pdf_ua_seed>()),
    op("audit_contract_metadata", G::FreeTool, 0, Gil::Held, body<kNoItems, op_audit_contract_metadata>()),
    op("audit_contract_registry", G::FreeTool, 1, Gil::Held, body<kText, op_audit_contract_registry>()),
    op("audit_contract_wcag20aa_coverage", G::FreeTool, 1, Gil::Held, body<kAnyObject, op_audit_contract_wcag20aa_coverage>()),
    op("audit_contract_section508_html_coverage", G::FreeTool, 1, Gil::Held, body<kAnyObject, op_audit_contract_section508_html_coverage>()),
    op("audit_sparse_page_visual_pair", G::FreeTool, 2, Gil::Held, body<kTextText, op_audit_sparse_page_visual_pair>()),
    op("audit_contrast_render_png", G::FreeTool, 1, Gil::Held, body<kText, op_audit_contrast_render_png>()),
    op("pdf_profile_catalog", G::FreeTool, 0, Gil::Held, body<kNoItems, op_pdf_profile_catalog>()),
};

// Adding or dropping a row stops the build until this number is changed with it. The sum is 2
// creating operations, 50 for engines, 4 for bundles, 1 for assets, 8 for compiled documents and
// 19 free tools. Only the count is checked: a repeated name would still compile, and the router
// would then find the first of the two rows.
static_assert(std::size(kOperations) == 84);

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep pointers
// to its rows. The router relies on this: its index stores such pointers once, on first use, and
// does not look at the table again.
std::span<const OpRow> operation_table() { return kOperations; }

}  // namespace miraloten::python
