// PdfEngine operations. A body runs with the engine locked for the whole
// call (call.object) and its items read by its row's reading order; the
// rendering ones release the interpreter lock around their engine work with
// without_gil.
#include <algorithm>
#include <map>
#include <utility>

#include "finalize/template_catalog.h"

#include "engine/artifacts.h"
#include "engine/render.h"
#include "python/engine_options.h"
#include "python/gil.h"
#include "python/hash_files.h"
#include "python/op_bodies.h"

namespace miraloten::python {

namespace {

// The reference points into the object held by the call, so it must not outlive the call. The
// render operations wrap it in std::as_const, while the setters and op_register_bundle need it
// mutable.
engine::PdfEngine& engine_of(OpCall& call) { return call.object->value<engine::PdfEngine>(); }

// Writes the hash file of an output when a hash path was given.
PyResult<Unit> write_hash_file(const std::optional<std::string>& hash_path, const std::string& digest) {
  // No path counts as success with nothing written, so bytes_result and file_result need no
  // separate result for the case without a hash.
  if (!hash_path) return Unit{};
  return or_value_error(write_deterministic_hash_file(*hash_path, digest));
}

// Bytes of a render, with the hash file written first when asked.
PyResult<OpReturn> bytes_result(engine::EngineResult<std::vector<uint8_t>> rendered,
                                const std::optional<std::string>& hash_path) {
  // A failed render returns its error here, before the hash path is looked at, so no hash file is
  // written for output that does not exist.
  MQ_TRY(std::vector<uint8_t> bytes, or_value_error(std::move(rendered)));
  std::string data(bytes.begin(), bytes.end());
  bytes = {};
  if (hash_path) {
    // The digest is taken from the same string that is returned, so the hash file matches what the
    // caller receives. If hashing or writing fails, the caller gets the error and not the bytes.
    MQ_TRY(Unit hashed, write_hash_file(hash_path, sha256_hex_of_bytes(data)));
    (void)hashed;
  }
  return OpValue::bytes(std::move(data));
}

// The byte count of a file render, with the file hashed when asked.
PyResult<OpReturn> file_result(engine::EngineResult<uint64_t> written, const std::string& output_path,
                               const std::optional<std::string>& hash_path) {
  // The render has to be finished and successful before this point, because the step below reads
  // the output file back from disk.
  MQ_TRY(uint64_t count, or_value_error(std::move(written)));
  if (hash_path) {
    // A file render hands back only a byte count, so the digest comes from the file itself. An
    // error from here on leaves the rendered file in place, as nothing in this function removes
    // it.
    MQ_TRY(std::string digest, or_value_error(sha256_file_hex(output_path)));
    MQ_TRY(Unit hashed, write_hash_file(hash_path, digest));
    (void)hashed;
  }
  return OpValue(count);
}


}  // namespace

// The numbers in items.at follow the row's reading order, so changing the row means changing these
// indexes too. Here items 0 and 1 feed the render and item 2 is the optional hash path.
PyResult<OpReturn> op_render_pdf_batch(OpCall& call, Items<reads::kBatch>& items) {
  // Other Python threads may run during the render. The engine lock held by the call is what keeps
  // them from changing the engine meanwhile.
  auto rendered = without_gil<&engine::render_many_to_buffer>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>());
  return bytes_result(std::move(rendered), items.at<2>());
}

// It reads the same row as op_render_pdf_batch, so both take the same items and only the engine
// function differs.
PyResult<OpReturn> op_render_pdf_batch_parallel(OpCall& call, Items<reads::kBatch>& items) {
  auto rendered = without_gil<&engine::render_batch_parallel>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>());
  return bytes_result(std::move(rendered), items.at<2>());
}

// The engine function gets item 0 alone and no separate stylesheet argument, which is why the hash
// path sits at index 1 here and not at 2.
PyResult<OpReturn> op_render_pdf_batch_with_css(OpCall& call, Items<reads::kBatchWithCss>& items) {
  auto rendered = without_gil<&engine::render_batch_with_css>(call, std::as_const(engine_of(call)), items.at<0>());
  return bytes_result(std::move(rendered), items.at<1>());
}

PyResult<OpReturn> op_render_pdf_batch_to_file(OpCall& call, Items<reads::kBatchToFile>& items) {
  auto written = without_gil<&engine::render_batch_to_file>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>());
  // Item 2 is passed twice on purpose: the render writes to that path and file_result hashes the
  // same path. The two must stay the same item, or the digest would describe another file.
  return file_result(std::move(written), items.at<2>(), items.at<3>());
}

PyResult<OpReturn> op_render_pdf_batch_to_file_parallel(OpCall& call, Items<reads::kBatchToFile>& items) {
  auto written = without_gil<&engine::render_batch_to_file_parallel>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>());
  return file_result(std::move(written), items.at<2>(), items.at<3>());
}

PyResult<OpReturn> op_render_pdf_batch_to_file_parallel_with_page_data(OpCall& call, Items<reads::kBatchToFile>& items) {
  auto rendered = without_gil<&engine::render_batch_to_file_parallel_with_page_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>());
  // The result is unpacked here, not in file_result, because the page data is still needed after
  // the byte count has been dealt with.
  MQ_TRY(engine::BatchWithPageData batch, or_value_error(std::move(rendered)));
  // The count goes in as an already successful result, so only the hashing can fail in this call.
  // The count that comes back is dropped, since the tuple below takes it from the batch.
  MQ_TRY(OpReturn written, file_result(batch.bytes, items.at<2>(), items.at<3>()));
  (void)written;
  OpValue::List data;
  data.reserve(batch.page_data.size());
  // A missing record set becomes an empty value and is not skipped, so positions still match the
  // engine's list. With three sets of which the second is missing, the list has three entries and
  // index 1 is empty.
  for (const auto& records : batch.page_data) data.push_back(records ? engine::page_data_value(*records) : OpValue());
  return OpValue::tuple({OpValue(batch.bytes), OpValue(std::move(data))});
}

PyResult<OpReturn> op_render_pdf_batch_with_css_to_file(OpCall& call, Items<reads::kBatchWithCssToFile>& items) {
  auto written = without_gil<&engine::render_batch_with_css_to_file>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>());
  return file_result(std::move(written), items.at<1>(), items.at<2>());
}

namespace {

// Each image is copied, since the buffer of a byte vector cannot be handed over to a std::string.
// The order of the images is kept, and no images give an empty list.
OpValue png_list(std::vector<std::vector<uint8_t>> images) {
  OpValue::List list;
  list.reserve(images.size());
  for (auto& png : images) {
    list.push_back(OpValue::bytes(std::string(png.begin(), png.end())));
    png = {};
  }
  return OpValue(std::move(list));
}

// Unlike the images, the paths are already strings, so they can be moved into the list without
// copying their text.
OpValue path_list(std::vector<std::string> paths) {
  OpValue::List list;
  list.reserve(paths.size());
  for (auto& path : paths) list.push_back(OpValue(std::move(path)));
  return OpValue(std::move(list));
}


}  // namespace

PyResult<OpReturn> op_render_image_pages(OpCall& call, Items<reads::kTextTextU32>& items) {
  auto images = without_gil<&engine::render_image_pages>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>());
  MQ_TRY(std::vector<std::vector<uint8_t>> pngs, or_value_error(std::move(images)));
  return png_list(std::move(pngs));
}

PyResult<OpReturn> op_render_image_pages_to_dir(OpCall& call, Items<reads::kImagePagesToDir>& items) {
  // The stem is settled before the render starts and kept in a named local, so it stays alive for
  // the whole engine call that uses it.
  const std::string stem = engine::settle_image_stem(items.at<4>());
  auto paths = without_gil<&engine::render_image_pages_to_dir>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>(), items.at<3>(), stem);
  MQ_TRY(std::vector<std::string> written, or_value_error(std::move(paths)));
  return path_list(std::move(written));
}

PyResult<OpReturn> op_render_finalized_pdf_image_pages(OpCall& call, Items<reads::kTextU32>& items) {
  auto images = without_gil<&engine::render_finalized_pdf_pages>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>());
  MQ_TRY(std::vector<std::vector<uint8_t>> pngs, or_value_error(std::move(images)));
  return png_list(std::move(pngs));
}

PyResult<OpReturn> op_render_finalized_pdf_image_pages_to_dir(OpCall& call, Items<reads::kTextTextU32OptText>& items) {
  // The stem is item 3 in this row, but item 4 in op_render_image_pages_to_dir, which reads one
  // item more.
  const std::string stem = engine::settle_image_stem(items.at<3>());
  auto paths = without_gil<&engine::render_finalized_pdf_pages_to_dir>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), items.at<2>(), stem);
  MQ_TRY(std::vector<std::string> written, or_value_error(std::move(paths)));
  return path_list(std::move(written));
}

PyResult<OpReturn> op_render_pdf(OpCall& call, Items<reads::kDocumentOptText>& items) {
  // Items 0 and 1 are objects here whose text member is passed on, unlike the plain items of the
  // batch operations.
  auto rendered = without_gil<&engine::render_to_buffer>(call, std::as_const(engine_of(call)), items.at<0>().text,
                                                         items.at<1>().text);
  return bytes_result(std::move(rendered), items.at<2>());
}

namespace {

// The tuple of a render with data: the bytes, then the parts asked for.
PyResult<OpReturn> data_result(engine::EngineResult<engine::RenderWithData> rendered, bool page_data, bool bindings,
                               bool glyphs) {
  // From here the result is owned locally, and an error from the render returns before any part of
  // the tuple is built.
  MQ_TRY(engine::RenderWithData r, or_value_error(std::move(rendered)));
  // The order is fixed as PDF, page data, bindings, glyph report, and a part that was not asked
  // for takes no slot. The glyph report is therefore at index 1 when asked for alone, and at index
  // 3 when all parts are asked for.
  OpValue::List items;
  items.push_back(OpValue::bytes(std::string(r.pdf.begin(), r.pdf.end())));
  r.pdf = {};
  // A part that was asked for but that the render did not produce still takes its slot, as an
  // empty value. The tuple length thus depends on the flags alone and callers can unpack it
  // without checking.
  if (page_data) items.push_back(r.page_data ? engine::page_data_value(*r.page_data) : OpValue());
  if (bindings) items.push_back(r.bindings ? finalize::page_template_feature_hits(*r.bindings) : OpValue());
  if (glyphs) items.push_back(engine::glyph_report_value(r.glyph_report));
  return OpValue::tuple(std::move(items));
}

}  // namespace

PyResult<OpReturn> op_render_pdf_with_page_data(OpCall& call, Items<reads::kTextText>& items) {
  // The first flag asks the engine for the glyph report and the second for the template bindings.
  // They have to agree with the glyphs and bindings flags given to data_result, which come in the
  // opposite order. Page data has no flag in the engine call.
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), false, false, std::string_view("render_with_page_data"));
  return data_result(std::move(rendered), true, false, false);
}

PyResult<OpReturn> op_render_pdf_with_glyph_report(OpCall& call, Items<reads::kTextText>& items) {
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), true, false, std::string_view("render_with_page_data_and_glyph_report"));
  // Page data is switched off here, so the tuple holds just the PDF and the glyph report, even if
  // the render also produced page data.
  return data_result(std::move(rendered), false, false, true);
}

PyResult<OpReturn> op_render_pdf_with_page_data_and_glyph_report(OpCall& call, Items<reads::kTextText>& items) {
  // The engine call is the same as in op_render_pdf_with_glyph_report; only the page data flag
  // below differs and makes the tuple three long.
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), true, false, std::string_view("render_with_page_data_and_glyph_report"));
  return data_result(std::move(rendered), true, false, true);
}

PyResult<OpReturn> op_render_pdf_with_page_data_and_template_bindings(OpCall& call, Items<reads::kTextText>& items) {
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), false, true, std::string_view("render_with_page_data_and_template_bindings"));
  // The bindings follow the page data, so they are at index 2 of a tuple of three.
  return data_result(std::move(rendered), true, true, false);
}

PyResult<OpReturn> op_render_pdf_with_page_data_and_template_bindings_and_glyph_report(OpCall& call, Items<reads::kTextText>& items) {
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), true, true, std::string_view("render_with_page_data_and_template_bindings_and_glyph_report"));
  // All parts are on, which gives a tuple of four with the glyph report last.
  return data_result(std::move(rendered), true, true, true);
}

// The compose plan of a render's template bindings: each page over page
// (index mod page count) of its bound template.
PyResult<OpReturn> op_plan_template_compose(OpCall& call, Items<reads::kPlanTemplateCompose>& items) {
  // The offsets play no part in the render or the checks. They are copied unchanged into each plan
  // entry, the metrics and the top level of the result.
  const float dx = items.at<3>(), dy = items.at<4>();
  // The catalog is built and checked before the render, so an unusable template is reported
  // without spending time on rendering.
  MQ_TRY(finalize::TemplateCatalog catalog, or_value_error(finalize::build_template_catalog(items.at<2>())));
  std::map<std::string, uint64_t> page_counts;
  for (const finalize::TemplateCatalogEntry& entry : catalog) {
    // The first entry with issues ends the operation, and its message lists all issues of that
    // entry but none of later entries.
    if (!entry.issues.empty()) {
      std::string codes = "[";
      for (size_t i = 0; i < entry.issues.size(); ++i) {
        // The separator goes before each code but the first, so two issues a and b read as ["a",
        // "b"] in the message.
        if (i) codes += ", ";
        codes += '"';
        codes += finalize::pdf_issue_code(entry.issues[i]);
        codes += '"';
      }
      codes += "]";
      return err(PyErr::value_error("template catalog item is not composition-compatible for template_id=" +
                                    entry.template_id + ": " + entry.path + " (issues=" + codes + ")"));
    }
    // The map holds one page count per template id. It serves the lookups below, and its size is
    // the template count in the metrics.
    page_counts[entry.template_id] = entry.inspection.page_count;
  }
  // Only the bindings and the page data of this render are used; its PDF bytes are not part of the
  // result.
  auto rendered = without_gil<&engine::render_with_data>(call, std::as_const(engine_of(call)), items.at<0>(), items.at<1>(), false, true, std::string_view("render_with_page_data_and_template_bindings"));
  MQ_TRY(engine::RenderWithData r, or_value_error(std::move(rendered)));
  // Absent bindings and an empty list are told apart, so that each gets its own message. This
  // check must also come first, because the next one dereferences the optional.
  if (!r.bindings)
    return err(PyErr::value_error("template compose planning requires template_binding on PdfEngine and non-empty bindings"));
  if (r.bindings->empty())
    return err(PyErr::value_error("template compose planning requires non-empty template bindings"));
  // The list is moved out, so r.bindings must not be read for its contents after this; the code
  // below works on the sorted list.
  std::vector<finalize::TemplateBindingResolution> sorted = std::move(*r.bindings);
  // Sorting puts the plan in page order and brings bindings of the same page next to each other,
  // which the duplicate check in the loop relies on.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.page_index < b.page_index; });
  OpValue::List plan;
  plan.reserve(sorted.size());
  // It starts empty and not at 0, since 0 is a valid page index and a binding for the first page
  // would otherwise look like a duplicate.
  std::optional<uint64_t> last_page;
  for (const finalize::TemplateBindingResolution& b : sorted) {
    if (last_page && *last_page == b.page_index)
      return err(PyErr::value_error("duplicate template binding for overlay page " + std::to_string(b.page_index)));
    last_page = b.page_index;
    const auto found = page_counts.find(b.template_id);
    // A binding may name a template the caller did not supply. The message counts pages from one,
    // so index 4 is reported as page 5.
    if (found == page_counts.end())
      return err(PyErr::value_error("binding references unknown template_id at page " +
                                    std::to_string(b.page_index + 1) + ": " + b.template_id));
    // This check protects the modulo below, where a page count of zero would be a division by
    // zero.
    if (found->second == 0)
      return err(PyErr::value_error("template has zero pages for template_id: " + b.template_id));
    OpValue::Dict item;
    item.push_back({"page_index", b.page_index});
    item.push_back({"page", b.page_index + 1});
    item.push_back({"template_id", b.template_id});
    // Pages cycle through the template, counted from zero. With a template of 3 pages, page index
    // 2 gets template page 2, index 3 gets 0 and index 7 gets 1.
    item.push_back({"template_page", b.page_index % found->second});
    item.push_back({"overlay_page", b.page_index});
    item.push_back({"dx", dx});
    item.push_back({"dy", dy});
    plan.emplace_back(std::move(item));
  }
  OpValue::Dict metrics;
  // This counts the bound pages, one per plan entry, so a page without a binding is not included.
  metrics.push_back({"pages", uint64_t(sorted.size())});
  metrics.push_back({"templates", uint64_t(page_counts.size())});
  metrics.push_back({"dx", dx});
  metrics.push_back({"dy", dy});
  OpValue::Dict out;
  out.push_back({"ok", true});
  out.push_back({"dx", dx});
  out.push_back({"dy", dy});
  out.push_back({"page_data", r.page_data ? engine::page_data_value(*r.page_data) : OpValue()});
  // The hits are built from the sorted list, so they come in the same page order as the plan.
  out.push_back({"bindings", finalize::page_template_feature_hits(sorted)});
  out.push_back({"plan", std::move(plan)});
  out.push_back({"template_catalog", finalize::template_catalog_entry_info(catalog)});
  out.push_back({"metrics", std::move(metrics)});
  return OpValue(std::move(out));
}

PyResult<OpReturn> op_emit_css(OpCall& call, Items<reads::kTextText>& items) {
  // The engine is called directly and not through without_gil, so the interpreter lock stays held
  // while the text is built.
  MQ_TRY(std::string text, or_value_error(engine::build_css_artifact(engine_of(call), items.at<0>(), items.at<1>())));
  return OpValue(std::move(text));
}

PyResult<OpReturn> op_emit_html(OpCall& call, Items<reads::kTextTextFlag>& items) {
  // This is the same engine function op_emit_artifacts uses, called without a stylesheet text and
  // path. Only the HTML of the result is returned.
  MQ_TRY(engine::HtmlArtifacts made, or_value_error(engine::emit_html_artifacts(engine_of(call), items.at<0>(), items.at<1>(),
                                                                                items.at<2>(), std::nullopt, std::nullopt)));
  return OpValue(std::move(made.html));
}

PyResult<OpReturn> op_emit_artifacts(OpCall& call, Items<reads::kEmitArtifacts>& items) {
  const std::string& css_path = items.at<3>();
  // The items are not passed in reading order: the stylesheet text is item 1 but goes in next to
  // last, after the HTML path and item 4.
  MQ_TRY(engine::HtmlArtifacts made,
         or_value_error(engine::emit_html_artifacts(engine_of(call), items.at<0>(), items.at<2>(), items.at<4>(),
                                                    std::string_view(items.at<1>()), css_path)));
  OpValue::Dict d;
  // Both paths are returned as they were given, next to the texts, so the caller can match the
  // result to its files.
  d.push_back({"html_path", items.at<2>()});
  d.push_back({"css_path", css_path});
  // The texts are moved out of the result, so each of these members may be used only once here.
  d.push_back({"html", std::move(made.html)});
  d.push_back({"css", std::move(made.css)});
  d.push_back({"css_link_href", std::move(made.link_href)});
  d.push_back({"css_link_media", std::move(made.link_media)});
  d.push_back({"css_link_injected", made.link_injected});
  d.push_back({"css_link_preexisting", made.link_preexisting});
  return OpValue(std::move(d));
}

PyResult<OpReturn> op_render_pdf_to_file(OpCall& call, Items<reads::kDocumentToFile>& items) {
  auto written = without_gil<&engine::render_to_file>(call, std::as_const(engine_of(call)), items.at<0>().text,
                                                       items.at<1>().text, items.at<2>());
  return file_result(std::move(written), items.at<2>(), items.at<3>());
}

// The call is unnamed because there is no engine to work on yet. If the options are rejected, the
// error returns before a Python object is made.
PyResult<OpReturn> op_pdf_engine_new(OpCall&, Items<reads::kEngineOptions>& items) {
  MQ_TRY(engine::PdfEngine built, build_engine_from_options(items));
  return native_result<NativeKind::PdfEngine>(std::move(built));
}

// Engine lock (the call's), then the bundle's (the item's); the bundle's
// assets are copied, so later additions to it do not reach the engine.
PyResult<OpReturn> op_register_bundle(OpCall& call, Items<reads::kRegisterBundle>& items) {
  const AssetList& bundle = items.at<0>().value<AssetList>();
  // Registering can fail, so its result is checked; success carries no data and the operation
  // returns an empty value.
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).register_bundle(bundle)));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_document_metadata(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_metadata(); }

PyResult<OpReturn> op_get_document_lang(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_lang(); }

PyResult<OpReturn> op_set_document_lang(OpCall& call, Items<reads::kOptText>& items) {
  // Setting the language can fail, unlike the stylesheet setters below, so the result has to be
  // checked. The item is moved because nothing reads it afterwards.
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).set_document_lang(std::move(items.at<0>()))));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_get_document_title(OpCall& call, Items<kNoItems>&) { return engine_of(call).document_title(); }

PyResult<OpReturn> op_set_document_title(OpCall& call, Items<reads::kOptText>& items) {
  // The title follows the same path as the language, and an error from the engine reaches the
  // caller.
  MQ_TRY(Unit rebuilt, or_value_error(engine_of(call).set_document_title(std::move(items.at<0>()))));
  (void)rebuilt;
  return OpValue();
}

PyResult<OpReturn> op_get_document_css_href(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_css_href();
}

PyResult<OpReturn> op_set_document_css_href(OpCall& call, Items<reads::kOptText>& items) {
  // This setter reports no failure, so there is no result to check before the empty value is
  // returned.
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

// The item is a plain flag here, while the other document setters read optional text.
PyResult<OpReturn> op_set_document_css_required(OpCall& call, Items<reads::kFlag>& items) {
  engine_of(call).set_document_css_required(items.at<0>());
  return OpValue();
}

PyResult<OpReturn> op_get_document_timestamp(OpCall& call, Items<kNoItems>&) {
  return engine_of(call).document_timestamp();
}

}  // namespace miraloten::python
