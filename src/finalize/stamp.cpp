#include "finalize/stamp.h"

#include <map>

#include "pdfread/pages.h"
#include "pdfread/references.h"

namespace miraloten::finalize {

using pdfread::Bytes;
using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::PdfArray;
using pdfread::PdfDocument;
using pdfread::PdfObject;
using pdfread::PdfStream;

namespace {

std::string out_of_range(uint64_t item, const char* which, uint64_t index, uint64_t count) {
  return "page_map item " + std::to_string(item) + " " + which + " index out of range: " + std::to_string(index) +
         " (allowed 0.." + std::to_string(count == 0 ? 0 : count - 1) + ")";
}

// A copy of a dictionary value, or of the dictionary a reference names;
// anything else gives an empty dictionary.
Dictionary dictionary_copy(const pdfread::ObjectTable& objects, const PdfObject* value) {
  if (const Dictionary* d = pdfread::resolve_dictionary(objects, value, pdfread::kFollowOnce)) return *d;
  return Dictionary();
}

PdfObject content_stream(std::string text) {
  PdfStream s;
  s.data.assign(text.begin(), text.end());
  return PdfObject(std::move(s));
}

// The content streams a page names: its Contents array, the array a
// Contents reference names (an array inside an array would hide the
// page's content from viewers), or the one value.
PdfArray content_entries(const pdfread::ObjectTable& objects, const PdfObject& contents) {
  const PdfObject* target = pdfread::resolve_or_null(objects, &contents, pdfread::kFollowOnce);
  if (const PdfArray* a = target ? target->as_array() : nullptr) return *a;
  return PdfArray{contents};
}

// Wraps the page's own content in q ... Q before its first overlay: "q",
// the content, then one Q for that q and one for each q the content left
// open. Returns the new Contents array without the overlay yet.
EngineResult<PdfArray> wrap_page_content(PdfDocument& document, ObjectId page, const PdfObject& contents) {
  auto content = pdfread::page_content_bytes(document, page);
  // Content that cannot be read or tokenized is wrapped by the one q alone.
  uint64_t open = content.ok() ? unclosed_save_count(*content) : 0;
  if (!object_numbers_available(document, 2)) return err(object_numbers_exhausted());
  std::string closing;
  closing.reserve(2 * (open + 1));
  for (uint64_t i = 0; i <= open; ++i) closing += "Q\n";
  PdfArray entries = content_entries(document.objects, contents);
  MQ_TRY(uint32_t save, add_object(document, content_stream("q\n")));
  MQ_TRY(uint32_t restore, add_object(document, content_stream(std::move(closing))));
  PdfArray wrapped;
  wrapped.reserve(entries.size() + 3);
  wrapped.push_back(reference_to(save));
  for (PdfObject& e : entries) wrapped.push_back(std::move(e));
  wrapped.push_back(reference_to(restore));
  return wrapped;
}

}  // namespace

uint64_t unclosed_save_count(pdfread::ByteView content) {
  auto ops = pdfread::tokenize_content_without_inline_images(content);
  if (!ops.ok()) return 0;
  uint64_t open = 0;
  for (const pdfread::ContentOperation& op : *ops) {
    if (op.operator_ == "q")
      ++open;
    else if (op.operator_ == "Q" && open > 0)
      --open;
  }
  return open;
}

EngineResult<uint64_t> stamp_overlay_pages(const std::string& template_path, const std::string& overlay_path,
                                           const std::string& output_path, float dx, float dy,
                                           const std::optional<std::vector<PagePair>>& page_map) {
  MQ_TRY(Unit finite, check_finite_offset(dx, dy, ""));
  (void)finite;
  MQ_TRY(ComposeInput template_input, inspect_compose_input(template_path, "template"));
  MQ_TRY(ComposeInput overlay_input, inspect_compose_input(overlay_path, "overlay"));
  PdfDocument& document = template_input.document;
  PdfDocument& overlay = overlay_input.document;
  // The template's catalog is found before the overlay's objects (its own
  // catalog among them) join it; a template whose trailer was lost keeps it.
  auto rooted = pdfread::ensure_catalog_root(document);
  if (!rooted.ok()) return err(compose_read_error(rooted.error()));
  const pdfread::PageMap template_pages = pdfread::collect_pdf_pages(document);
  const uint64_t template_count = template_input.inspection.page_count;
  const uint64_t overlay_count = overlay_input.inspection.page_count;

  std::vector<PagePair> identity;
  if (!page_map) {
    MQ_TRY(identity, identity_page_map(template_count, overlay_count));
  } else {
    for (size_t i = 0; i < page_map->size(); ++i) {
      auto [t, o] = (*page_map)[i];
      if (t >= template_count) return core::invalid_configuration(out_of_range(i, "template", t, template_count));
      if (o >= overlay_count) return core::invalid_configuration(out_of_range(i, "overlay", o, overlay_count));
    }
  }
  const std::vector<PagePair>& pairs = page_map ? *page_map : identity;

  // The overlay's objects move into the template under fresh numbers.
  MQ_TRY(uint32_t last, renumber_above(document, overlay));
  const pdfread::PageMap overlay_pages = pdfread::collect_pdf_pages(overlay);
  document.max_object_number = std::max(document.max_object_number, last);
  document.objects.merge(overlay.objects);

  std::map<ObjectId, bool> wrapped;  // template pages that already carry an overlay
  for (size_t i = 0; i < pairs.size(); ++i) {
    MQ_TRY(ObjectId t_page, page_at(template_pages, pairs[i].first, "template"));
    MQ_TRY(ObjectId o_page, page_at(overlay_pages, pairs[i].second, "overlay"));
    const std::string name = "MQ_OVL_" + std::to_string(i + 1);

    auto content = pdfread::page_content_bytes(document, o_page);
    if (!content.ok()) return err(compose_read_error(content.error()));
    MQ_TRY(uint32_t form, add_object(document, PdfObject(form_xobject(std::move(content).value(),
                                                                      page_form_bbox(document.objects, o_page),
                                                                      page_form_resources(document.objects, o_page)))));

    auto inherited = pdfread::inherited_resources(document.objects, t_page);
    Dictionary resources = dictionary_copy(document.objects, inherited.ok() ? *inherited : nullptr);
    Dictionary xobjects = dictionary_copy(document.objects, resources.get("XObject"));
    xobjects.set(name, reference_to(form));
    resources.set("XObject", PdfObject(std::move(xobjects)));

    auto found = document.objects.find(t_page);
    if (found == document.objects.end()) return err(compose_read_error(pdfread::PdfReadError::missing(t_page)));
    if (!found->second.as_dict()) return err(compose_read_error(pdfread::PdfReadError::expected("a dictionary")));
    found->second.as_dict()->set("Resources", PdfObject(std::move(resources)));

    // The page's own content is wrapped once, before its first overlay.
    PdfObject contents;
    if (const PdfObject* c = found->second.as_dict()->get("Contents")) contents = *c;
    bool has_content = !contents.is_null();
    PdfArray entries;
    bool& done = wrapped[t_page];  // a page without content of its own has nothing to wrap
    if (has_content && !done) {
      MQ_TRY(entries, wrap_page_content(document, t_page, contents));
    } else if (has_content) {
      entries = content_entries(document.objects, contents);
    }
    done = true;
    MQ_TRY(uint32_t stream, add_object(document, content_stream(form_paint_line(dx, dy, name))));
    Dictionary& page = *found->second.as_dict();  // map nodes stay put while objects are added
    if (!has_content) {
      page.set("Contents", reference_to(stream));
    } else {
      entries.push_back(reference_to(stream));
      page.set("Contents", PdfObject(std::move(entries)));
    }
  }

  MQ_TRY(Unit saved, save_output(document, output_path, template_count));
  (void)saved;
  return uint64_t(pairs.size());
}

}  // namespace miraloten::finalize
