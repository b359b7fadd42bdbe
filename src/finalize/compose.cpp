/*
 * Builds a PDF in which each page lays one overlay page over one template page, as a plan asks.
 * The sources are first imported into a single document under new object numbers, then the whole
 * plan is checked against their page lists, and only then are pages built: both source pages
 * become form XObjects, and the template's annotations are carried over as the mode allows. The
 * document's `max_object_number` is the shared counter for new objects, so it must never fall
 * below a number in use.
 */
#include "finalize/compose.h"

#include "core/text_tools.h"
#include "pdfread/pages.h"

namespace miraloten::finalize {

using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::PdfArray;
using pdfread::PdfDocument;
using pdfread::PdfObject;
using pdfread::PdfStream;

// Each name returned here is also understood by `parse_annotation_mode`, so a mode survives being
// written out and read back. A new mode needs its own case, or it ends in the failure below.
std::string_view annotation_mode_name(AnnotationMode mode) {
  switch (mode) {
    case AnnotationMode::NoAnnotations:
      return "none";
    case AnnotationMode::LinkOnly:
      return "link_only";
    case AnnotationMode::CarryWidgets:
      return "carry_widgets";
  }
  internal_failure("unknown annotation mode");
}

// Missing or blank text means LinkOnly, while unknown text gives no value, so the caller can tell
// the two apart. Case and outer whitespace do not count: " Link-Only " is LinkOnly.
std::optional<AnnotationMode> parse_annotation_mode(const std::optional<std::string>& text) {
  if (!text) return AnnotationMode::LinkOnly;
  std::string mode = core::fold_ascii_lower(core::trim_unicode_whitespace(*text));
  if (mode.empty() || mode == "link_only" || mode == "link-only" || mode == "default") return AnnotationMode::LinkOnly;
  if (mode == "none" || mode == "off") return AnnotationMode::NoAnnotations;
  if (mode == "carry_widgets" || mode == "carry-widgets" || mode == "widgets" || mode == "link_and_widgets")
    return AnnotationMode::CarryWidgets;
  return std::nullopt;
}

// Takes `source` by value because its object table is emptied into the target. The returned page
// ids are valid in the target.
EngineResult<std::vector<ObjectId>> import_document(PdfDocument& target, PdfDocument source) {
  // Must come first: the merge leaves behind any object whose id the target already has. The pages
  // are collected after it to get the new ids, and before the merge while `source` still holds its
  // objects.
  MQ_TRY(uint32_t last, renumber_above(target, source));
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(source);
  // The maximum keeps the counter from going down when `last` is the smaller number.
  target.max_object_number = std::max(target.max_object_number, last);
  target.objects.merge(source.objects);
  std::vector<ObjectId> list;
  list.reserve(pages.size());
  for (const auto& [number, id] : pages) list.push_back(id);
  return list;
}

// A reference that cannot be resolved counts as no match, not as an error.
bool name_matches(const pdfread::ObjectTable& objects, const PdfObject& value, std::string_view name) {
  auto resolved = resolve_reference_chain(objects, value);
  if (!resolved.ok()) return false;
  const pdfread::PdfName* n = (*resolved)->as_name();
  if (!n) return false;
  std::string_view bytes = n->bytes;
  if (bytes == name) return true;
  // Also accepts a name whose bytes still hold the slash: "/Link" has 5 bytes, one more than
  // "Link", and the rest is equal.
  return bytes.size() == name.size() + 1 && bytes.front() == '/' && bytes.substr(1) == name;
}

// Gives no value, rather than an empty array, when nothing is kept, so that the page gets no
// Annots entry. A reference that fails to resolve ends the call with an error, while an element
// without a dictionary or a Subtype is skipped.
EngineResult<std::optional<PdfArray>> carry_annotations(PdfDocument& document, const Dictionary& page,
                                                        uint32_t page_number, AnnotationMode mode) {
  const PdfObject* annots = page.get("Annots");
  if (mode == AnnotationMode::NoAnnotations || !annots) return std::optional<PdfArray>();
  MQ_TRY(const PdfObject* resolved, resolve_reference_chain(document.objects, *annots));
  const PdfArray* list = resolved->as_array();
  if (!list) return std::optional<PdfArray>();
  // Copied out first: the elements stay in the document, which grows below.
  std::vector<Dictionary> carried;
  for (const PdfObject& element : *list) {
    MQ_TRY(const PdfObject* annotation, resolve_reference_chain(document.objects, element));
    const Dictionary* d = annotation->dict_or_stream_dict();  // a stream's data are dropped
    if (!d) continue;
    const PdfObject* subtype = d->get("Subtype");
    if (!subtype) continue;
    // NoAnnotations has returned above, so links are kept in either mode that gets here.
    bool keep = name_matches(document.objects, *subtype, "Link") ||
                (mode == AnnotationMode::CarryWidgets && name_matches(document.objects, *subtype, "Widget"));
    if (keep) carried.push_back(*d);
  }
  if (carried.empty()) return std::optional<PdfArray>();
  PdfArray refs;
  refs.reserve(carried.size());
  for (Dictionary& d : carried) {
    // The copied P would still lead to the template's page, so it is replaced with the new one.
    d.set("P", reference_to(page_number));
    // Each call adds its own copies: a template page used by two plan items gets two sets of
    // annotations, each pointing to its own page.
    MQ_TRY(uint32_t number, add_dictionary_object(document, std::move(d)));
    refs.push_back(reference_to(number));
  }
  return std::optional<PdfArray>(std::move(refs));
}

namespace {

// Item and index are shown counting from 0. A count of 3 gives "0..2"; a count of 0 is handled
// apart because 0 - 1 would wrap.
std::string range_error(size_t item, const char* field, uint64_t index, uint64_t count) {
  return "plan item " + std::to_string(item) + " " + field + " out of range: " + std::to_string(index) +
         " (allowed 0.." + std::to_string(count == 0 ? 0 : count - 1) + ")";
}

EngineResult<PdfDocument> open_for_merge(const std::string& path, std::string_view role) {
  MQ_TRY(ComposeInput input, inspect_compose_input(path, role));
  // A member is not moved implicitly on return; without std::move the document would be copied.
  return std::move(input.document);
}

}  // namespace

// Returns the number of pages written, one for each plan item and in plan order. `output_path` is
// used only by the last step, so an earlier error writes nothing there.
EngineResult<uint64_t> compose_template_overlay(const ComposeCatalog& catalog, const std::string& overlay_path,
                                                const std::string& output_path,
                                                const std::vector<ComposePlanItem>& plan, AnnotationMode mode) {
  if (plan.empty()) return core::invalid_configuration("compose plan cannot be empty");
  if (catalog.empty()) return core::invalid_configuration("template catalog cannot be empty");
  // Done before the files are opened, so a bad offset fails without reading them.
  for (size_t i = 0; i < plan.size(); ++i) {
    MQ_TRY(Unit finite, check_finite_offset(plan[i].dx, plan[i].dy, "plan item " + std::to_string(i) + " "));
    (void)finite;
  }

  PdfDocument document;
  document.version = "1.7";
  // The keys only view the template ids, so the ids must outlive this map.
  std::map<std::string_view, std::vector<ObjectId>> template_pages;
  for (const auto& [id, entry] : catalog) {
    MQ_TRY(PdfDocument source, open_for_merge(entry.path, "template"));
    MQ_TRY(template_pages[id], import_document(document, std::move(source)));
  }
  MQ_TRY(PdfDocument overlay_source, open_for_merge(overlay_path, "overlay"));
  MQ_TRY(std::vector<ObjectId> overlay_pages, import_document(document, std::move(overlay_source)));

  // The pointers stay good because std::map does not move its values and the map is not changed
  // after this.
  std::vector<const std::vector<ObjectId>*> plan_pages(plan.size());
  // Checking the whole plan here lets the building loop index both page lists without further
  // tests.
  for (size_t i = 0; i < plan.size(); ++i) {
    const ComposePlanItem& item = plan[i];
    auto found = template_pages.find(item.template_id);
    if (found == template_pages.end())
      return core::invalid_configuration("plan item " + std::to_string(i) +
                                         " references unknown template_id: " + item.template_id);
    if (item.template_page >= found->second.size())
      return core::invalid_configuration(range_error(i, "template_page", item.template_page, found->second.size()));
    if (item.overlay_page >= overlay_pages.size())
      return core::invalid_configuration(range_error(i, "overlay_page", item.overlay_page, overlay_pages.size()));
    plan_pages[i] = &found->second;
  }

  // The page tree root's number is reserved now and filled last.
  if (!object_numbers_available(document, 1)) return err(object_numbers_exhausted());
  // Each page needs this number for its Parent, while Kids is complete only after the last page.
  // Raising the counter keeps later objects off it.
  const uint32_t root = ++document.max_object_number;
  PdfArray kids;
  kids.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    const ComposePlanItem& item = plan[i];
    const std::string n = std::to_string(i + 1);
    const ObjectId t_page = (*plan_pages[i])[item.template_page];
    const ObjectId o_page = overlay_pages[item.overlay_page];

    auto t_object = document.objects.find(t_page);
    if (t_object == document.objects.end()) return err(compose_read_error(pdfread::PdfReadError::missing(t_page)));
    if (!t_object->second.as_dict()) return err(compose_read_error(pdfread::PdfReadError::expected("a dictionary")));
    // A copy, so that the objects added below cannot disturb what `carry_annotations` reads from
    // it.
    const Dictionary template_page = *t_object->second.as_dict();

    auto t_content = pdfread::page_content_bytes(document, t_page);
    if (!t_content.ok()) return err(compose_read_error(t_content.error()));
    auto o_content = pdfread::page_content_bytes(document, o_page);
    if (!o_content.ok()) return err(compose_read_error(o_content.error()));
    PdfArray t_box = page_form_bbox(document.objects, t_page);
    PdfArray o_box = page_form_bbox(document.objects, o_page);
    PdfObject t_resources = page_form_resources(document.objects, t_page);
    PdfObject o_resources = page_form_resources(document.objects, o_page);

    // Copied because `t_box` is moved into the form next. The new page takes its size from the
    // template; the overlay's box only bounds its own form.
    PdfArray media_box = t_box;
    MQ_TRY(uint32_t t_form, add_object(document, PdfObject(form_xobject(std::move(t_content).value(),
                                                                        std::move(t_box), std::move(t_resources)))));
    MQ_TRY(uint32_t o_form, add_object(document, PdfObject(form_xobject(std::move(o_content).value(),
                                                                        std::move(o_box), std::move(o_resources)))));
    // What is painted later lies on top, so the template comes first, unshifted, and the overlay
    // follows at the item's offset. The names must equal the XObject keys set below: item 0 uses
    // MQ_TPL_1 and MQ_OVL_1.
    std::string text = form_paint_line(0, 0, "MQ_TPL_" + n) + form_paint_line(item.dx, item.dy, "MQ_OVL_" + n);
    PdfStream content;
    content.data.assign(text.begin(), text.end());
    MQ_TRY(uint32_t content_number, add_object(document, PdfObject(std::move(content))));
    if (!object_numbers_available(document, 1)) return err(object_numbers_exhausted());
    // Reserved before the page is built because the carried annotations refer to it in their P
    // entry.
    const uint32_t page_number = ++document.max_object_number;

    Dictionary xobjects;
    xobjects.set("MQ_TPL_" + n, reference_to(t_form));
    xobjects.set("MQ_OVL_" + n, reference_to(o_form));
    Dictionary resources;
    resources.set("XObject", PdfObject(std::move(xobjects)));
    Dictionary page;
    page.set("Type", PdfObject::name("Page"));
    page.set("Parent", reference_to(root));
    page.set("Contents", reference_to(content_number));
    page.set("Resources", PdfObject(std::move(resources)));
    page.set("MediaBox", PdfObject(std::move(media_box)));
    MQ_TRY(std::optional<PdfArray> annots, carry_annotations(document, template_page, page_number, mode));
    if (annots) page.set("Annots", PdfObject(std::move(*annots)));
    document.objects.insert_or_assign(ObjectId{page_number, 0}, PdfObject(std::move(page)));
    kids.push_back(reference_to(page_number));
  }

  Dictionary pages;
  pages.set("Type", PdfObject::name("Pages"));
  pages.set("Kids", PdfObject(std::move(kids)));
  // The tree is flat, with each page directly under the root, so Count equals the length of Kids.
  pages.set("Count", PdfObject(int64_t(plan.size())));
  document.objects.insert_or_assign(ObjectId{root, 0}, PdfObject(std::move(pages)));
  Dictionary catalog_dict;
  catalog_dict.set("Type", PdfObject::name("Catalog"));
  catalog_dict.set("Pages", reference_to(root));
  MQ_TRY(uint32_t catalog_number, add_dictionary_object(document, std::move(catalog_dict)));
  // Importing takes over a source's objects but not its trailer, so the root has to be set here.
  document.trailer.set("Root", reference_to(catalog_number));

  MQ_TRY(Unit saved, save_output(document, output_path, plan.size()));
  (void)saved;
  return uint64_t(plan.size());
}

}  // namespace miraloten::finalize
