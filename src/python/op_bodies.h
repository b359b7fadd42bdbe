// The reading orders of the 84 operations and the bodies that have landed.
// A body takes the items its row's reading order read:
//   PyResult<OpReturn> op_x(OpCall& call, Items<kReadOrder>& items);
// so a body whose order differs from its row's does not compile.
#pragma once

#include "python/operations.h"

namespace miraloten::python {

// Reading orders: the items read, in reading order, with their readers.
namespace reads {
using enum ArgKind;
// In each entry the first value is the item's position in the argument sequence, while the order
// of entries is the order of reading. The two may differ, as in kCompose. to_array takes the
// length from the list, so no count needs updating.
inline constexpr auto kText = std::to_array<ArgSpec>({{0, Text}});
// For items where None is a legal value, such as the document settings that can be set to nothing.
inline constexpr auto kOptText = std::to_array<ArgSpec>({{0, OptText}});
inline constexpr auto kFlag = std::to_array<ArgSpec>({{0, Flag}});
inline constexpr auto kTextText = std::to_array<ArgSpec>({{0, Text}, {1, Text}});
inline constexpr auto kTextTextFlag = std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Flag}});
// A render's document and stylesheet, read in place.
inline constexpr auto kDocumentOptText = std::to_array<ArgSpec>({{0, TextView}, {1, TextView}, {2, OptText}});
// Adds a path at item 2, which moves the optional text to item 3. The path is an ordinary Text,
// because only the two large inputs gain from being read in place.
inline constexpr auto kDocumentToFile = std::to_array<ArgSpec>({{0, TextView}, {1, TextView}, {2, Text}, {3, OptText}});
inline constexpr auto kTextTextU32 = std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, U32}});
inline constexpr auto kTextU32 = std::to_array<ArgSpec>({{0, Text}, {1, U32}});
// The number sits at item 2 here but at item 1 in kTextU32, since a second text comes before it.
inline constexpr auto kTextTextU32OptText = std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, U32}, {3, OptText}});
inline constexpr auto kEmitArtifacts = std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Text}, {3, Text}, {4, Flag}});
inline constexpr auto kRegisterBundle = std::to_array<ArgSpec>({{0, BundleCapsule}});
inline constexpr auto kBatch = std::to_array<ArgSpec>({{0, TextList}, {1, Text}, {2, OptText}});
// The path takes item 2, so the optional text that kBatch has there moves to item 3.
inline constexpr auto kBatchToFile = std::to_array<ArgSpec>({{0, TextList}, {1, Text}, {2, Text}, {3, OptText}});
// The pairs are read before the two floats, so a malformed pair is reported ahead of a bad number.
inline constexpr auto kPlanTemplateCompose =
    std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, TextPairs}, {3, F32}, {4, F32}});
inline constexpr auto kImagePagesToDir =
    std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Text}, {3, U32}, {4, OptText}});
inline constexpr auto kBatchWithCss = std::to_array<ArgSpec>({{0, TextPairs}, {1, OptText}});
// The output path is read before the pairs.
inline constexpr auto kBatchWithCssToFile = std::to_array<ArgSpec>({{1, Text}, {0, TextPairs}, {2, OptText}});
// Items 5 to 8 are taken as plain objects, so their contents are not checked while reading; that
// is left to the body.
inline constexpr auto kVerifyAccessibility =
    std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Text}, {3, Text}, {4, OptText}, {5, OptObject}, {6, OptObject},
                            {7, OptObject}, {8, OptObject}});
// The optional integers keep None apart from 0, so a body can tell a value that was not given from
// a real zero.
inline constexpr auto kVerifyPagedMediaRank =
    std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Text}, {3, Text}, {4, OptI64}, {5, OptI64}, {6, OptI64},
                            {7, OptI64}, {8, OptI64}, {9, OptObject}, {10, OptObject}});
// Shared by the bundle's add-file operation and the vendored asset operation, so a change here
// affects both bodies.
inline constexpr auto kAssetSource = std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, OptText}, {3, Flag}, {4, Flag}});
inline constexpr auto kAddAsset = std::to_array<ArgSpec>({{0, AssetCapsule}});
inline constexpr auto kAnyObject = std::to_array<ArgSpec>({{0, AnyObject}});
inline constexpr auto kTextList = std::to_array<ArgSpec>({{0, TextList}});
inline constexpr auto kTextPairs = std::to_array<ArgSpec>({{0, TextPairs}});
// The optional pairs have three forms that a body must expect: absent, empty and filled.
inline constexpr auto kStamp =
    std::to_array<ArgSpec>({{0, Text}, {1, Text}, {2, Text}, {3, OptU64Pairs}, {4, F32}, {5, F32}});
// Items 2, 3 and 4 are read before 0 and 1.
inline constexpr auto kCompose =
    std::to_array<ArgSpec>({{2, Text}, {3, Text}, {4, OptText}, {0, TextPairs}, {1, OverlayList}});
// Compiled-document renders read their hash path only after the work.
inline constexpr auto kHashPathAfterWork = std::to_array<ArgSpec>({{0, OptText, ReadTime::AfterWork}});
// The count is read before the work, so a bad count costs nothing, while a bad item 1 is noticed
// only once the work is done.
inline constexpr auto kCopyCount = std::to_array<ArgSpec>({{0, U64}, {1, OptText, ReadTime::AfterWork}});
// The output path must be known before the work, unlike the optional path after it.
inline constexpr auto kOutputPath = std::to_array<ArgSpec>({{0, Text}, {1, OptText, ReadTime::AfterWork}});
// Binding columns are converted in full before the work starts, so a cell that is not a str fails
// before anything is rendered.
inline constexpr auto kBindings = std::to_array<ArgSpec>({{0, BindingColumns}, {1, OptText, ReadTime::AfterWork}});
inline constexpr auto kBindingsToFile =
    std::to_array<ArgSpec>({{0, BindingColumns}, {1, Text}, {2, OptText, ReadTime::AfterWork}});
// Item 2 comes ahead of item 1 because the compression mode is needed for the work and item 1 is
// read only after it. An unknown mode is thus rejected before rendering.
inline constexpr auto kReflowBindings =
    std::to_array<ArgSpec>({{0, BindingColumns}, {2, Compression}, {1, OptText, ReadTime::AfterWork}});
// With the output path added, the sequence positions are read in the order 0, 1, 3, 2, again
// leaving the item read after the work until last.
inline constexpr auto kReflowBindingsToFile = std::to_array<ArgSpec>(
    {{0, BindingColumns}, {1, Text}, {3, Compression}, {2, OptText, ReadTime::AfterWork}});
// PdfEngine.new: the 68 engine options in their fixed reading order.
inline constexpr auto kEngineOptions = std::to_array<ArgSpec>({
    {67, OptObject},   {0, OptObject},    {1, OptObject},   {2, OptObject},   {3, OptObject},   {12, OptObject},
    {13, OptObject},   {24, OptObject},   {25, OptObject},  {32, OptObject},  {33, OptObject},  {34, OptObject},
    {35, OptObject},   {39, OptObject},   {40, OptObject},  {44, WatermarkSpec}, {56, OptObject}, {48, Text},
    {49, Text},        {4, OptTextList},  {5, OptTextList}, {6, Flag},        {7, Flag},        {8, Flag},
    {9, Flag},         {10, Flag},        {11, Flag},       {14, OptText},    {15, OptText},    {16, OptText},
    {17, OptU8},       {18, OptText},     {19, OptText},    {20, OptText},    {21, OptText},    {22, OptText},
    {23, OptText},     {26, OptText},     {27, OptF32},     {28, OptText},    {29, OptText},    {30, OptText},
    {31, OptText},     {36, OptText},     {37, OptText},    {38, OptText},    {41, OptText},    {42, OptF32},
    {43, OptText},     {45, OptText},     {46, OptText},    {47, OptText},    {50, F32},        {51, F32},
    {52, OptText},     {53, OptF32},      {54, OptText},    {55, OptTextMap}, {57, OptText},    {58, Flag},
    {59, U64},         {60, F64},         {61, OptText},    {62, Flag},       {63, OptText},    {64, Flag},
    {65, OptText},     {66, OptText},
});
// Each index from 0 to 67 appears once, but not in order: item 67 is read first, then 0. With
// several bad options the earliest entry decides the error, so a bad item 48 is reported before a
// bad item 4. The assert checks only the count; repeating one index while dropping another would
// still compile.
static_assert(kEngineOptions.size() == 68);
}  // namespace reads

// Bundles, assets and asset tools (ops_assets.cpp).
PyResult<OpReturn> op_asset_bundle_new(OpCall& call, Items<kNoItems>& items);
// Has the same items as op_vendored_asset, which differs in what the body does with them.
PyResult<OpReturn> op_asset_bundle_add_file(OpCall& call, Items<reads::kAssetSource>& items);
PyResult<OpReturn> op_asset_bundle_add(OpCall& call, Items<reads::kAddAsset>& items);
// With no items read, call is the only argument that can carry input to this body.
PyResult<OpReturn> op_asset_bundle_css(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_asset_info(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_asset_bundle_assets_info(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_vendored_asset(OpCall& call, Items<reads::kAssetSource>& items);

// Audit and conformance tools (ops_audit.cpp).
PyResult<OpReturn> op_audit_contract_metadata(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_audit_contract_registry(OpCall& call, Items<reads::kText>& items);
// This and the Section 508 body below share one reading order, so they stay interchangeable in how
// they are called.
PyResult<OpReturn> op_audit_contract_wcag20aa_coverage(OpCall& call, Items<reads::kAnyObject>& items);
PyResult<OpReturn> op_audit_contract_section508_html_coverage(OpCall& call, Items<reads::kAnyObject>& items);
PyResult<OpReturn> op_audit_contrast_render_png(OpCall& call, Items<reads::kText>& items);
PyResult<OpReturn> op_audit_sparse_page_visual_pair(OpCall& call, Items<reads::kTextText>& items);

// Accessibility verification of PdfEngine (ops_a11y.cpp).
PyResult<OpReturn> op_verify_accessibility_html(OpCall& call, Items<reads::kVerifyAccessibility>& items);
// Uses the same order as the HTML variant, so adding an item to kVerifyAccessibility changes both
// signatures.
PyResult<OpReturn> op_verify_accessibility_artifacts(OpCall& call, Items<reads::kVerifyAccessibility>& items);

// Paged-media-rank verification (ops_pmr.cpp).
PyResult<OpReturn> op_verify_paged_media_rank_html(OpCall& call, Items<reads::kVerifyPagedMediaRank>& items);
// Tied to the HTML variant in the same way, through kVerifyPagedMediaRank.
PyResult<OpReturn> op_verify_paged_media_rank_artifacts(OpCall& call, Items<reads::kVerifyPagedMediaRank>& items);

// Other free tools: PDF tools, traces, stylesheets, profiles (ops_tools.cpp).
PyResult<OpReturn> op_concat_css(OpCall& call, Items<reads::kTextList>& items);
PyResult<OpReturn> op_pdf_profile_catalog(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_inspect_pdf(OpCall& call, Items<reads::kText>& items);
PyResult<OpReturn> op_extract_pdf_page_texts(OpCall& call, Items<reads::kText>& items);
PyResult<OpReturn> op_export_pdf_structure_trace(OpCall& call, Items<reads::kText>& items);
PyResult<OpReturn> op_export_pdf_reading_order_trace(OpCall& call, Items<reads::kText>& items);
PyResult<OpReturn> op_verify_pdf_ua_seed(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_build_features(OpCall& call, Items<kNoItems>& items);
// The page pairs may be absent, so the body must handle that case as well as a list.
PyResult<OpReturn> op_finalize_stamp_pdf(OpCall& call, Items<reads::kStamp>& items);
// The texts at items 2 to 4 are read before both lists, so an error in them is reported before any
// pair or overlay is converted.
PyResult<OpReturn> op_finalize_compose_pdf(OpCall& call, Items<reads::kCompose>& items);
PyResult<OpReturn> op_inspect_template_catalog(OpCall& call, Items<reads::kTextPairs>& items);

// PdfEngine operations (ops_engine.cpp): creation, bundles, document settings.
PyResult<OpReturn> op_pdf_engine_new(OpCall& call, Items<reads::kEngineOptions>& items);
// The document and stylesheet are views into Python strings whose references are held in items, so
// the body must not let the views outlive items.
PyResult<OpReturn> op_render_pdf(OpCall& call, Items<reads::kDocumentOptText>& items);
PyResult<OpReturn> op_render_pdf_to_file(OpCall& call, Items<reads::kDocumentToFile>& items);
PyResult<OpReturn> op_fetch_asset(OpCall& call, Items<reads::kText>& items);
// Shares kBatchToFile with the two plain batch-to-file operations below; the page data adds no
// argument.
PyResult<OpReturn> op_render_pdf_batch_to_file_parallel_with_page_data(OpCall& call, Items<reads::kBatchToFile>& items);
PyResult<OpReturn> op_emit_css(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_emit_html(OpCall& call, Items<reads::kTextTextFlag>& items);
PyResult<OpReturn> op_emit_artifacts(OpCall& call, Items<reads::kEmitArtifacts>& items);
PyResult<OpReturn> op_plan_template_compose(OpCall& call, Items<reads::kPlanTemplateCompose>& items);
// This and the four variants that follow read both inputs as Text, not as the in-place views
// op_render_pdf takes.
PyResult<OpReturn> op_render_pdf_with_page_data(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_render_pdf_with_glyph_report(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_render_pdf_with_page_data_and_glyph_report(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_render_pdf_with_page_data_and_template_bindings(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_render_pdf_with_page_data_and_template_bindings_and_glyph_report(OpCall& call,
                                                                                       Items<reads::kTextText>& items);
PyResult<OpReturn> op_render_pdf_batch(OpCall& call, Items<reads::kBatch>& items);
PyResult<OpReturn> op_render_pdf_batch_parallel(OpCall& call, Items<reads::kBatch>& items);
// Here the batch is a list of text pairs, where op_render_pdf_batch takes a list of texts and one
// further text for them all.
PyResult<OpReturn> op_render_pdf_batch_with_css(OpCall& call, Items<reads::kBatchWithCss>& items);
PyResult<OpReturn> op_render_pdf_batch_to_file(OpCall& call, Items<reads::kBatchToFile>& items);
PyResult<OpReturn> op_render_pdf_batch_to_file_parallel(OpCall& call, Items<reads::kBatchToFile>& items);
// Because the path at item 1 is read first, a bad path is reported before the pairs are walked.
PyResult<OpReturn> op_render_pdf_batch_with_css_to_file(OpCall& call, Items<reads::kBatchWithCssToFile>& items);
PyResult<OpReturn> op_render_image_pages(OpCall& call, Items<reads::kTextTextU32>& items);
PyResult<OpReturn> op_render_image_pages_to_dir(OpCall& call, Items<reads::kImagePagesToDir>& items);
PyResult<OpReturn> op_render_finalized_pdf_image_pages(OpCall& call, Items<reads::kTextU32>& items);
// Compared with the variant above, an extra text at item 1 pushes the number to item 2.
PyResult<OpReturn> op_render_finalized_pdf_image_pages_to_dir(OpCall& call, Items<reads::kTextTextU32OptText>& items);
PyResult<OpReturn> op_register_bundle(OpCall& call, Items<reads::kRegisterBundle>& items);
PyResult<OpReturn> op_document_metadata(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_get_document_lang(OpCall& call, Items<kNoItems>& items);
// The item is an OptText, so None is a valid argument and reaches the body as an absent value.
PyResult<OpReturn> op_set_document_lang(OpCall& call, Items<reads::kOptText>& items);
PyResult<OpReturn> op_get_document_title(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_set_document_title(OpCall& call, Items<reads::kOptText>& items);
PyResult<OpReturn> op_get_document_css_href(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_set_document_css_href(OpCall& call, Items<reads::kOptText>& items);
PyResult<OpReturn> op_get_document_css_media(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_set_document_css_media(OpCall& call, Items<reads::kOptText>& items);
PyResult<OpReturn> op_get_document_css_source_path(OpCall& call, Items<kNoItems>& items);
PyResult<OpReturn> op_set_document_css_source_path(OpCall& call, Items<reads::kOptText>& items);
PyResult<OpReturn> op_get_document_css_required(OpCall& call, Items<kNoItems>& items);
// Unlike the other setters here this one reads a Flag, so it has no absent state to handle.
PyResult<OpReturn> op_set_document_css_required(OpCall& call, Items<reads::kFlag>& items);
// The timestamp has a getter in this list but no setter beside it.
PyResult<OpReturn> op_get_document_timestamp(OpCall& call, Items<kNoItems>& items);

// Compiling and CompiledDocument operations (ops_compiled.cpp).
PyResult<OpReturn> op_compile_pdf(OpCall& call, Items<reads::kTextText>& items);
PyResult<OpReturn> op_compiled_stats(OpCall& call, Items<kNoItems>& items);
// The only item is read after the work, so an error in it surfaces when the render has already
// been done.
PyResult<OpReturn> op_compiled_render_pdf(OpCall& call, Items<reads::kHashPathAfterWork>& items);
// The count is a U64 and may be 0, so the body has to cope with an empty batch.
PyResult<OpReturn> op_compiled_render_pdf_batch(OpCall& call, Items<reads::kCopyCount>& items);
PyResult<OpReturn> op_compiled_render_pdf_to_file(OpCall& call, Items<reads::kOutputPath>& items);
// Takes its columns already converted, with no Python objects left to inspect for the texts.
PyResult<OpReturn> op_compiled_render_pdf_bindings(OpCall& call, Items<reads::kBindings>& items);
PyResult<OpReturn> op_compiled_render_pdf_bindings_to_file(OpCall& call, Items<reads::kBindingsToFile>& items);
// Reads a compression mode that the plain bindings renders above do not take.
PyResult<OpReturn> op_compiled_render_pdf_reflow_bindings(OpCall& call, Items<reads::kReflowBindings>& items);
// Of the compiled renders this reads the most items: the columns, output path and compression
// before the work, then the optional text at item 2.
PyResult<OpReturn> op_compiled_render_pdf_reflow_bindings_to_file(OpCall& call,
                                                                  Items<reads::kReflowBindingsToFile>& items);
// Render-time traces of a PdfEngine: op_render_time_trace (ops_traces.h).


}  // namespace miraloten::python
