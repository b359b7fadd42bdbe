// The 84 operations. This table is the one list of what is available: a row
// whose arm is `kNotYetAvailable` is routed, counted and read, then refused.
#include "python/op_arms.h"
#include "python/operations.h"

namespace miraloten::python {
namespace {

constexpr OpArm kNotYetAvailable = nullptr;

using enum ArgKind;
using G = OpGroup;

constexpr std::span<const ArgSpec> kNone{};
constexpr ArgSpec kText[] = {{0, Text}};
constexpr ArgSpec kOptText[] = {{0, OptText}};
constexpr ArgSpec kFlag[] = {{0, Flag}};
constexpr ArgSpec kTextText[] = {{0, Text}, {1, Text}};
constexpr ArgSpec kTextTextFlag[] = {{0, Text}, {1, Text}, {2, Flag}};
constexpr ArgSpec kTextTextOptText[] = {{0, Text}, {1, Text}, {2, OptText}};
constexpr ArgSpec kTextTextU32[] = {{0, Text}, {1, Text}, {2, U32}};
constexpr ArgSpec kTextU32[] = {{0, Text}, {1, U32}};
constexpr ArgSpec kTextTextTextOptText[] = {{0, Text}, {1, Text}, {2, Text}, {3, OptText}};
constexpr ArgSpec kTextTextU32OptText[] = {{0, Text}, {1, Text}, {2, U32}, {3, OptText}};
constexpr ArgSpec kEmitArtifacts[] = {{0, Text}, {1, Text}, {2, Text}, {3, Text}, {4, Flag}};
constexpr ArgSpec kRegisterBundle[] = {{0, BundleCapsule}};
constexpr ArgSpec kBatch[] = {{0, TextList}, {1, Text}, {2, OptText}};
constexpr ArgSpec kBatchToFile[] = {{0, TextList}, {1, Text}, {2, Text}, {3, OptText}};
constexpr ArgSpec kPlanTemplateCompose[] = {{0, Text}, {1, Text}, {2, TextPairs}, {3, F32}, {4, F32}};
constexpr ArgSpec kImagePagesToDir[] = {{0, Text}, {1, Text}, {2, Text}, {3, U32}, {4, OptText}};
constexpr ArgSpec kBatchWithCss[] = {{0, TextPairs}, {1, OptText}};
constexpr ArgSpec kBatchWithCssToFile[] = {{1, Text}, {0, TextPairs}, {2, OptText}};
constexpr ArgSpec kVerifyAccessibility[] = {{0, Text},      {1, Text},      {2, Text},      {3, Text},     {4, OptText},
                                            {5, OptObject}, {6, OptObject}, {7, OptObject}, {8, OptObject}};
constexpr ArgSpec kVerifyPagedMediaRank[] = {{0, Text},   {1, Text},   {2, Text},   {3, Text},
                                             {4, OptI64}, {5, OptI64}, {6, OptI64}, {7, OptI64},
                                             {8, OptI64}, {9, OptObject}, {10, OptObject}};
constexpr ArgSpec kAssetSource[] = {{0, Text}, {1, Text}, {2, OptText}, {3, Flag}, {4, Flag}};
constexpr ArgSpec kAddAsset[] = {{0, AssetCapsule}};
constexpr ArgSpec kAnyObject[] = {{0, AnyObject}};
constexpr ArgSpec kTextList[] = {{0, TextList}};
constexpr ArgSpec kTextPairs[] = {{0, TextPairs}};
constexpr ArgSpec kStamp[] = {{0, Text}, {1, Text}, {2, Text}, {3, OptU64Pairs}, {4, F32}, {5, F32}};
constexpr ArgSpec kCompose[] = {{2, Text}, {3, Text}, {4, OptText}, {0, TextPairs}, {1, OverlayList}};
// Compiled-document renders read their hash path only after the work.
constexpr ArgSpec kCopyCount[] = {{0, U64}};
constexpr ArgSpec kBindings[] = {{0, BindingColumns}};
constexpr ArgSpec kBindingsToFile[] = {{0, BindingColumns}, {1, Text}};
constexpr ArgSpec kReflowBindings[] = {{0, BindingColumns}, {2, Compression}};
constexpr ArgSpec kReflowBindingsToFile[] = {{0, BindingColumns}, {1, Text}, {3, Compression}};

constexpr OpRow kOperations[] = {
    // Creating operations: the handle is not looked at. The 68 engine
    // options are read by the engine construction.
    {"PdfEngine.new", G::Create, 68, kNone, kNotYetAvailable},
    {"AssetBundle.new", G::Create, 0, kNone, op_asset_bundle_new},

    {"PdfEngine.emit_css", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.emit_html", G::PdfEngine, 3, kTextTextFlag, kNotYetAvailable},
    {"PdfEngine.render_pdf", G::PdfEngine, 3, kTextTextOptText, kNotYetAvailable},
    {"PdfEngine.compile_pdf", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.emit_artifacts", G::PdfEngine, 5, kEmitArtifacts, kNotYetAvailable},
    {"PdfEngine.register_bundle", G::PdfEngine, 1, kRegisterBundle, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch", G::PdfEngine, 3, kBatch, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_parallel", G::PdfEngine, 3, kBatch, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_with_css", G::PdfEngine, 2, kBatchWithCss, kNotYetAvailable},
    {"PdfEngine.render_pdf_to_file", G::PdfEngine, 4, kTextTextTextOptText, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_to_file", G::PdfEngine, 4, kBatchToFile, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_to_file_parallel", G::PdfEngine, 4, kBatchToFile, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_with_css_to_file", G::PdfEngine, 3, kBatchWithCssToFile, kNotYetAvailable},
    {"PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", G::PdfEngine, 4, kBatchToFile, kNotYetAvailable},
    {"PdfEngine.render_pdf_with_page_data", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.render_pdf_with_glyph_report", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.render_pdf_with_page_data_and_glyph_report", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.render_pdf_with_page_data_and_template_bindings", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report", G::PdfEngine, 2, kTextText,
     kNotYetAvailable},
    {"PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace", G::PdfEngine, 2, kTextText,
     kNotYetAvailable},
    {"PdfEngine.render_image_pages", G::PdfEngine, 3, kTextTextU32, kNotYetAvailable},
    {"PdfEngine.render_image_pages_to_dir", G::PdfEngine, 5, kImagePagesToDir, kNotYetAvailable},
    {"PdfEngine.render_finalized_pdf_image_pages", G::PdfEngine, 2, kTextU32, kNotYetAvailable},
    {"PdfEngine.render_finalized_pdf_image_pages_to_dir", G::PdfEngine, 4, kTextTextU32OptText, kNotYetAvailable},
    {"PdfEngine.plan_template_compose", G::PdfEngine, 5, kPlanTemplateCompose, kNotYetAvailable},
    {"PdfEngine.document_metadata", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.get_document_lang", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_lang", G::PdfEngine, 1, kOptText, kNotYetAvailable},
    {"PdfEngine.get_document_title", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_title", G::PdfEngine, 1, kOptText, kNotYetAvailable},
    {"PdfEngine.get_document_css_href", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_css_href", G::PdfEngine, 1, kOptText, kNotYetAvailable},
    {"PdfEngine.get_document_css_media", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_css_media", G::PdfEngine, 1, kOptText, kNotYetAvailable},
    {"PdfEngine.get_document_css_source_path", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_css_source_path", G::PdfEngine, 1, kOptText, kNotYetAvailable},
    {"PdfEngine.get_document_css_required", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.set_document_css_required", G::PdfEngine, 1, kFlag, kNotYetAvailable},
    {"PdfEngine.get_document_timestamp", G::PdfEngine, 0, kNone, kNotYetAvailable},
    {"PdfEngine.verify_accessibility_html", G::PdfEngine, 9, kVerifyAccessibility, kNotYetAvailable},
    {"PdfEngine.verify_accessibility_artifacts", G::PdfEngine, 9, kVerifyAccessibility, kNotYetAvailable},
    {"PdfEngine.verify_paged_media_rank_html", G::PdfEngine, 11, kVerifyPagedMediaRank, kNotYetAvailable},
    {"PdfEngine.verify_paged_media_rank_artifacts", G::PdfEngine, 11, kVerifyPagedMediaRank, kNotYetAvailable},
    {"PdfEngine.export_render_time_structure_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_pagination_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_reading_order_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_font_resolution_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_asset_resolution_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_typography_drift_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},
    {"PdfEngine.export_render_time_region_text_alignment_trace", G::PdfEngine, 2, kTextText, kNotYetAvailable},

    {"AssetBundle.add_file", G::AssetBundle, 5, kAssetSource, kNotYetAvailable},
    {"AssetBundle.add", G::AssetBundle, 1, kAddAsset, kNotYetAvailable},
    {"AssetBundle.assets_info", G::AssetBundle, 0, kNone, kNotYetAvailable},
    {"AssetBundle.css", G::AssetBundle, 0, kNone, kNotYetAvailable},

    {"Asset.info", G::Asset, 0, kNone, kNotYetAvailable},

    {"CompiledDocument.stats", G::CompiledDocument, 0, kNone, kNotYetAvailable},
    {"CompiledDocument.render_pdf", G::CompiledDocument, 1, kNone, kNotYetAvailable},
    {"CompiledDocument.render_pdf_batch", G::CompiledDocument, 2, kCopyCount, kNotYetAvailable},
    {"CompiledDocument.render_pdf_to_file", G::CompiledDocument, 2, kText, kNotYetAvailable},
    {"CompiledDocument.render_pdf_bindings", G::CompiledDocument, 2, kBindings, kNotYetAvailable},
    {"CompiledDocument.render_pdf_bindings_to_file", G::CompiledDocument, 3, kBindingsToFile, kNotYetAvailable},
    {"CompiledDocument.render_pdf_reflow_bindings", G::CompiledDocument, 3, kReflowBindings, kNotYetAvailable},
    {"CompiledDocument.render_pdf_reflow_bindings_to_file", G::CompiledDocument, 4, kReflowBindingsToFile,
     kNotYetAvailable},

    {"concat_css", G::FreeTool, 1, kTextList, op_concat_css},
    {"fetch_asset", G::FreeTool, 1, kText, kNotYetAvailable},
    {"vendored_asset", G::FreeTool, 5, kAssetSource, kNotYetAvailable},
    {"build_features", G::FreeTool, 0, kNone, kNotYetAvailable},
    {"inspect_pdf", G::FreeTool, 1, kText, kNotYetAvailable},
    {"finalize_stamp_pdf", G::FreeTool, 6, kStamp, kNotYetAvailable},
    {"finalize_compose_pdf", G::FreeTool, 5, kCompose, kNotYetAvailable},
    {"inspect_template_catalog", G::FreeTool, 1, kTextPairs, kNotYetAvailable},
    {"extract_pdf_page_texts", G::FreeTool, 1, kText, kNotYetAvailable},
    {"export_pdf_structure_trace", G::FreeTool, 1, kText, kNotYetAvailable},
    {"export_pdf_reading_order_trace", G::FreeTool, 1, kText, kNotYetAvailable},
    {"verify_pdf_ua_seed", G::FreeTool, 2, kTextText, kNotYetAvailable},
    {"audit_contract_metadata", G::FreeTool, 0, kNone, op_audit_contract_metadata},
    {"audit_contract_registry", G::FreeTool, 1, kText, op_audit_contract_registry},
    {"audit_contract_wcag20aa_coverage", G::FreeTool, 1, kAnyObject, op_audit_contract_wcag20aa_coverage},
    {"audit_contract_section508_html_coverage", G::FreeTool, 1, kAnyObject, op_audit_contract_section508_html_coverage},
    {"audit_sparse_page_visual_pair", G::FreeTool, 2, kTextText, kNotYetAvailable},
    {"audit_contrast_render_png", G::FreeTool, 1, kText, kNotYetAvailable},
    {"pdf_profile_catalog", G::FreeTool, 0, kNone, op_pdf_profile_catalog},
};

static_assert(std::size(kOperations) == 84);

}  // namespace

std::span<const OpRow> operation_table() { return kOperations; }

const OpRow* find_operation(OpGroup group, std::string_view name) {
  for (const OpRow& row : kOperations)
    if (row.group == group && row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

}  // namespace miraloten::python
