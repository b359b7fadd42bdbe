// The names of every operation's items, by index, and the Python shape each
// reader expects: a type error while reading an item keeps its own text and
// gains a note naming the operation, the item and the shape, so a caller
// finds the wrong value without the source.
#include <array>
#include <string>

#include "python/operations.h"
#include "python/py_values.h"

namespace miraloten::python {
namespace {

// One row of the lookup table. Both views point at string literals, so a name cut out of them
// stays valid for the whole run.
struct ItemNames {
  std::string_view op;
  std::string_view names;  // comma-separated, by item index
};

// A name's position is its item index: page_width is item 0 and pdf_vt_job is item 67, matching
// the 68 items of PdfEngine.new in the operation table. The adjacent literals are joined without a
// separator, so each line but the last must end in a comma. Without it two names would merge and
// every later index would be off by one.
constexpr std::string_view kEngineOptionNames =
    "page_width,page_height,margin,page_margins,font_dirs,font_files,reuse_xobjects,svg_forms,"
    "svg_raster_fallback,glyph_fonts,text_shaping,shaped_measurement,pdf_version,pdf_profile,output_intent_icc,"
    "output_intent_identifier,output_intent_info,output_intent_components,color_space,document_lang,"
    "document_title,header_first,header_each,header_last,header_x,header_y,header_font_name,header_font_size,"
    "header_color,header_html_first,header_html_each,header_html_last,header_html_x,header_html_y,"
    "header_html_width,header_html_height,footer_first,footer_each,footer_last,footer_x,footer_y,"
    "footer_font_name,footer_font_size,footer_color,watermark,watermark_text,watermark_html,watermark_image,"
    "watermark_layer,watermark_semantics,watermark_opacity,watermark_rotation,watermark_font_name,"
    "watermark_font_size,watermark_color,paginated_context,template_binding,layout_strategy,"
    "accept_lazy_layout_cost,lazy_max_passes,lazy_budget_ms,jit_mode,jit_log,jit_log_path,perf_log,"
    "perf_log_path,document_timestamp,pdf_vt_job";

// Shared by the html and artifacts forms of the check, which both take 9 items in this order.
constexpr std::string_view kVerifyA11yNames =
    "html_source,css_source,profile,mode,contrast_png_path,component_validation,adapter_evidence,"
    "pagination_trace_summary,diagnostic_signals";
// Shared by the html and artifacts forms, 11 items each. The first four names equal those of
// kVerifyA11yNames; from item 4 on the two lists differ, so they cannot be swapped.
constexpr std::string_view kVerifyPmrNames =
    "html_source,css_source,profile,mode,component_overflow_count,known_loss_critical_count,source_page_count,"
    "render_page_count,review_queue_item_count,pagination_trace_summary,diagnostic_signals";

// Rows are found by exact operation name, so their order is free. Each list must follow the item
// indexes of the operation's reading order; a name inserted in the wrong place mislabels the items
// after it without any compile error. An operation with no row, and outside the
// export_render_time_ prefix, has its items called plain "item".
constexpr auto kNames = std::to_array<ItemNames>({
    {"PdfEngine.new", kEngineOptionNames},
    {"PdfEngine.emit_css", "css,css_artifact_path"},
    {"PdfEngine.emit_html", "html,html_artifact_path,wrap_document"},
    {"PdfEngine.render_pdf", "html,css,hash_path"},
    {"PdfEngine.compile_pdf", "html,css"},
    {"PdfEngine.emit_artifacts", "html,css,html_artifact_path,css_artifact_path,wrap_document"},
    {"PdfEngine.register_bundle", "bundle"},
    {"PdfEngine.render_pdf_batch", "html_list,css,hash_path"},
    {"PdfEngine.render_pdf_batch_parallel", "html_list,css,hash_path"},
    {"PdfEngine.render_pdf_batch_with_css", "html_css_pairs,hash_path"},
    {"PdfEngine.render_pdf_to_file", "html,css,output_path,hash_path"},
    {"PdfEngine.render_pdf_batch_to_file", "html_list,css,output_path,hash_path"},
    {"PdfEngine.render_pdf_batch_to_file_parallel", "html_list,css,output_path,hash_path"},
    {"PdfEngine.render_pdf_batch_with_css_to_file", "html_css_pairs,output_path,hash_path"},
    {"PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", "html_list,css,output_path,hash_path"},
    {"PdfEngine.render_image_pages", "html,css,dpi"},
    {"PdfEngine.render_image_pages_to_dir", "html,css,directory,dpi,file_stem"},
    {"PdfEngine.render_finalized_pdf_image_pages", "pdf_path,dpi"},
    {"PdfEngine.render_finalized_pdf_image_pages_to_dir", "pdf_path,directory,dpi,file_stem"},
    {"PdfEngine.plan_template_compose", "html,css,template_catalog,dx,dy"},
    {"PdfEngine.set_document_lang", "lang"},
    {"PdfEngine.set_document_title", "title"},
    {"PdfEngine.set_document_css_href", "css_href"},
    {"PdfEngine.set_document_css_media", "css_media"},
    {"PdfEngine.set_document_css_source_path", "css_source_path"},
    {"PdfEngine.set_document_css_required", "css_required"},
    {"PdfEngine.verify_accessibility_html", kVerifyA11yNames},
    {"PdfEngine.verify_accessibility_artifacts", kVerifyA11yNames},
    {"PdfEngine.verify_paged_media_rank_html", kVerifyPmrNames},
    {"PdfEngine.verify_paged_media_rank_artifacts", kVerifyPmrNames},
    {"AssetBundle.add_file", "source,kind,name,trusted,remote"},
    {"AssetBundle.add", "asset"},
    {"CompiledDocument.render_pdf", "hash_path"},
    {"CompiledDocument.render_pdf_batch", "copies,hash_path"},
    {"CompiledDocument.render_pdf_to_file", "output_path,hash_path"},
    {"CompiledDocument.render_pdf_bindings", "columns,hash_path"},
    {"CompiledDocument.render_pdf_bindings_to_file", "columns,output_path,hash_path"},
    {"CompiledDocument.render_pdf_reflow_bindings", "columns,hash_path,compression"},
    {"CompiledDocument.render_pdf_reflow_bindings_to_file", "columns,output_path,hash_path,compression"},
    {"concat_css", "css_list"},
    {"fetch_asset", "url"},
    {"vendored_asset", "source,kind,name,trusted,remote"},
    {"inspect_pdf", "pdf_path"},
    {"finalize_stamp_pdf", "template_path,overlay_path,output_path,page_map,dx,dy"},
    {"finalize_compose_pdf", "template_catalog,plan,overlay_path,output_path,annotation_mode"},
    {"inspect_template_catalog", "template_catalog"},
    {"extract_pdf_page_texts", "pdf_path"},
    {"export_pdf_structure_trace", "pdf_path"},
    {"export_pdf_reading_order_trace", "pdf_path"},
    {"verify_pdf_ua_seed", "pdf_path,mode"},
    {"audit_contract_registry", "registry_id"},
    {"audit_contract_wcag20aa_coverage", "report"},
    {"audit_contract_section508_html_coverage", "report"},
    {"audit_sparse_page_visual_pair", "source_png_path,render_png_path"},
    {"audit_contrast_render_png", "png_path"},
});

// The name of a value's type, or nothing when it cannot be read.
std::string type_name_of(PyObject* value) {
  // Two lookups, the class and then its name. A failure at either step yields an empty string, and
  // the caller then leaves the type out of its message.
  auto type = py_getattr(value, "__class__");
  if (!type.ok()) return {};
  auto type_name = py_getattr(type->get(), "__name__");
  if (!type_name.ok()) return {};
  auto text = py_str_view(type_name->get());
  // The text is copied into a string of its own, because type_name is released on return.
  return text.ok() ? std::string(*text) : std::string();
}

// The error with a note (shown under its message in a traceback), its own
// type and text unchanged. Python before 3.11 keeps the note in __notes__.
PyErr with_note(PyErr error, const std::string& note) {
  // The error goes back to the interpreter first, so that PyErr_Fetch can hand out its three raw
  // objects. The fetch also clears the pending error, which leaves the interpreter free for the
  // calls below.
  std::move(error).restore();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // A fetched value may still be null or a bare argument instead of an exception instance.
  // Normalizing makes it an instance, which add_note needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value) {
    if (PyObject* done = PyObject_CallMethod(value, "add_note", "s", note.c_str())) {
      // The call returns a new reference that nobody else releases.
      Py_DecRef(done);
    } else {
      // The failed call left its own exception pending, such as an AttributeError where add_note
      // does not exist. It is cleared before further interpreter calls, and so that it cannot
      // replace the error being annotated.
      PyErr_Clear();
      if (PyObject* notes = Py_BuildValue("[s]", note.c_str())) {
        // If the attribute cannot be set, the note is lost but the error still goes back to the
        // caller. The attribute holds its own reference to the list, so the local one is released
        // either way.
        if (PyObject_SetAttrString(value, "__notes__", notes) != 0) PyErr_Clear();
        Py_DecRef(notes);
      } else {
        PyErr_Clear();
      }
    }
  }
  // A null type means that no exception was pending at the fetch, so there is nothing to pass on
  // and a runtime error stands in.
  if (!type) return PyErr::runtime_error(kNoExceptionSet);
  // The three fetched references are handed on here; this function releases none of them itself.
  return PyErr::native(type, value, traceback);
}

}  // namespace

// Walks the comma list one name at a time. For "html,css,hash_path" and index 2, the walk drops
// "html," and then "css,", finds no further comma and returns "hash_path". Index 3 runs past the
// last name and gives "item".
std::string_view operation_item_name(std::string_view op, size_t index) {
  std::string_view names;
  // The render-time exports all take the same two texts, so one prefix stands for their rows. The
  // table is searched afterwards, so an exact row would take precedence.
  if (op.starts_with("PdfEngine.export_render_time_")) names = "html,css";
  for (const ItemNames& row : kNames)
    if (row.op == op) names = row.names;
  // An unknown operation leaves names empty, and the loop is skipped.
  for (size_t i = 0; !names.empty(); ++i) {
    size_t comma = names.find(',');
    // For the last name comma is npos, and substr then returns the whole remainder.
    if (i == index) return names.substr(0, comma);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return "item";
}

// The words complete "must be ..." in name_item_error. The switch has no default, so a compiler
// that checks enum switches can report a new kind without a case; the final return covers a value
// outside the enumerators.
std::string_view expected_item_shape(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::TextView:
    case ArgKind::Compression: return "str";
    case ArgKind::OptText: return "str or None";
    case ArgKind::Flag: return "bool";
    case ArgKind::F32:
    case ArgKind::F64: return "a number (float or int)";
    case ArgKind::OptF32: return "a number (float or int) or None";
    // The unsigned kinds state their lower bound because a negative int has the right Python type
    // but no value here.
    case ArgKind::U32:
    case ArgKind::U64: return "int (0 or more)";
    case ArgKind::OptU8:
    case ArgKind::OptI64: return "int or None";
    case ArgKind::TextList: return "a list of str";
    case ArgKind::OptTextList: return "a list of str or None";
    case ArgKind::TextPairs: return "a list of (str, str) pairs";
    case ArgKind::OptU64Pairs: return "a list of (int, int) pairs or None";
    case ArgKind::OverlayList: return "a list of dict";
    case ArgKind::OptObject:
    case ArgKind::AnyObject: return "a value of the item's documented type";
    case ArgKind::BindingColumns: return "a dict of str to list of str";
    case ArgKind::OptTextMap: return "a dict of str to str or None";
    case ArgKind::WatermarkSpec: return "a dict or None";
    case ArgKind::BundleCapsule: return "an AssetBundle handle";
    case ArgKind::AssetCapsule: return "an Asset handle";
  }
  return "a value of the item's documented type";
}

// Acts on type errors only; another kind of error, such as a bad value, passes through unchanged.
// An int given as css yields the note "PdfEngine.render_pdf: item 1 (css) must be str, not int".
PyErr name_item_error(std::string_view op, PyObject* args, ArgSpec item, PyErr error) {
  if (!error.is_type_error()) return error;
  std::string message(op);
  message += ": item ";
  // The uint8_t index is promoted to int here, so it is written as digits and not as a character.
  message += std::to_string(item.index);
  message += " (";
  message.append(operation_item_name(op, item.index));
  message += ") must be ";
  message.append(expected_item_shape(item.kind));
  // The item is fetched again only to name its type. If that fails, the note simply ends after the
  // expected shape.
  if (auto value = py_sequence_get_item(args, item.index); value.ok()) {
    if (std::string type = type_name_of(value->get()); !type.empty()) message += ", not " + type;
  }
  // A list of texts: which element is not one.
  if (item.kind == ArgKind::TextList || item.kind == ArgKind::OptTextList) {
    // Only a list or tuple is searched, since an item of another type is already explained by its
    // own type. For concat_css given ["a", 3] the note ends in "must be a list of str, not list:
    // element 1 is int".
    if (auto value = py_sequence_get_item(args, item.index);
        value.ok() && (PyList_Check(value->get()) || PyTuple_Check(value->get()))) {
      Py_ssize_t n = PySequence_Size(value->get());
      for (Py_ssize_t i = 0; i < n; ++i) {
        auto element = py_sequence_get_item(value->get(), i);
        if (!element.ok()) break;
        if (PyUnicode_Check(element->get())) continue;
        message += ": element " + std::to_string(i);
        if (std::string type = type_name_of(element->get()); !type.empty()) message += " is " + type;
        // Only the first element that is not a str is named. If all of them are str, nothing is
        // added.
        break;
      }
    }
  }
  return with_note(std::move(error), message);
}

}  // namespace miraloten::python
