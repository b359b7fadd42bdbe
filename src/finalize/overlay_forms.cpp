/*
 * Supplies the steps for drawing pages of one PDF over another: opening and checking an input,
 * turning a page's box, resources and content into a form, numbering new objects, writing the
 * paint operators and saving. Numbering relies on max_object_number being no lower than any number
 * in use; add_object raises it with each object stored. Objects must be added and linked from the
 * catalog before save_output, which drops unreachable ones and renumbers the rest, so ids held
 * from before the save no longer apply.
 */
#include "finalize/overlay_forms.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "finalize/inspect.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"
#include "pdfread/references.h"
#include "pdfread/writer.h"

namespace miraloten::finalize {

using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::PdfArray;
using pdfread::PdfObject;

namespace {
constexpr uint64_t kMaxObjectNumber = std::numeric_limits<uint32_t>::max();
}

EngineError compose_error(std::string_view message) {
  return EngineError::invalid_configuration("pdf compose error: " + std::string(message));
}

EngineError compose_read_error(const pdfread::PdfReadError& error) { return compose_error(error.to_string()); }

EngineResult<ComposeInput> inspect_compose_input(const std::string& path, std::string_view role) {
  // One read and one parse serve both the inspection and the merge: the
  // bytes are the same, so both would see the same document.
  auto bytes = pdfread::read_pdf_file_bytes(path);
  if (!bytes.ok()) return err(compose_error(bytes.error().message));
  auto opened = pdfread::open_pdf_document(*bytes);
  if (!opened.ok()) return err(compose_error(opened.error().to_string()));
  // Braced initializers run left to right, so the inspection has read the document before it is
  // moved away.
  ComposeInput input{inspect_opened_pdf(*bytes, *opened), std::move(opened).value()};
  // Encryption is tested first, so an encrypted file that shows no pages is reported as encrypted.
  if (input.inspection.encrypted) return core::invalid_configuration(std::string(role) + " PDF is encrypted");
  if (input.inspection.page_count == 0) return err(compose_error(std::string(role) + " PDF has no pages"));
  return input;
}

EngineResult<std::vector<PagePair>> identity_page_map(uint64_t template_pages, uint64_t overlay_pages) {
  if (template_pages != overlay_pages)
    return core::invalid_configuration(
        "template/overlay page count mismatch without explicit page map (template=" + std::to_string(template_pages) +
        ", overlay=" + std::to_string(overlay_pages) + ")");
  std::vector<PagePair> pairs;
  pairs.reserve(template_pages);
  for (uint64_t i = 0; i < template_pages; ++i) pairs.emplace_back(i, i);
  return pairs;
}

EngineResult<ObjectId> page_at(const std::map<uint32_t, ObjectId>& pages, uint64_t index, std::string_view role) {
  // The map's keys start at 1, so index 0 looks up key 1. The size test must come before the cast:
  // index 4294967296 would otherwise be cut down to key 1 and return the first page.
  auto it = index < pages.size() ? pages.find(uint32_t(index + 1)) : pages.end();
  if (it == pages.end()) return err(compose_error(std::string(role) + " page " + std::to_string(index) + " not found"));
  return it->second;
}

PdfArray page_form_bbox(const pdfread::ObjectTable& objects, ObjectId page) {
  // Only direct arrays count; a reference to an array is not followed.
  auto crop = pdfread::inherited_crop_box(objects, page);
  // A failed lookup or a value that is no direct array moves on to the next source instead of
  // being reported, so a page with damaged boxes still gets a form.
  if (crop.ok())
    if (const PdfArray* a = (*crop)->as_array()) return *a;
  auto media = pdfread::inherited_media_box(objects, page);
  if (media.ok())
    if (const PdfArray* a = (*media)->as_array()) return *a;
  return PdfArray{PdfObject(0), PdfObject(0), PdfObject(612), PdfObject(792)};
}

PdfObject page_form_resources(const pdfread::ObjectTable& objects, ObjectId page) {
  auto found = pdfread::inherited_resources(objects, page);
  if (found.ok()) {
    const PdfObject& value = **found;
    if (value.as_dict()) return value;
    // One step only: the object found is returned whatever its kind, while a dangling reference
    // falls through to the empty dictionary.
    if (const ObjectId* r = value.as_ref())
      if (const PdfObject* target = pdfread::find_object(objects, *r)) return *target;
  }
  return PdfObject(Dictionary());
}

// No Matrix is set, so the form keeps the default identity matrix and its position comes from the
// cm operator written by form_paint_line.
pdfread::PdfStream form_xobject(pdfread::Bytes content, PdfArray bbox, PdfObject resources) {
  pdfread::PdfStream form;
  form.dict.set("Type", PdfObject::name("XObject"));
  form.dict.set("Subtype", PdfObject::name("Form"));
  form.dict.set("FormType", PdfObject(1));
  form.dict.set("BBox", PdfObject(std::move(bbox)));
  form.dict.set("Resources", std::move(resources));
  form.data = std::move(content);
  return form;
}

EngineError object_numbers_exhausted() {
  return compose_error("object numbers exhausted: the output would need an object number above 4294967295");
}

bool object_numbers_available(const pdfread::PdfDocument& document, uint64_t count) {
  // The sum is taken in 64 bits: 4294967295 + 1 gives 4294967296 and is refused, where 32 bits
  // would wrap to 0 and pass.
  return uint64_t(document.max_object_number) + count <= kMaxObjectNumber;
}

EngineResult<uint32_t> renumber_above(const pdfread::PdfDocument& target, pdfread::PdfDocument& source) {
  if (!object_numbers_available(target, source.objects.size())) return err(object_numbers_exhausted());
  pdfread::renumber_objects(source, target.max_object_number + 1);
  // With a target maximum of 10 and three source objects, the numbers given are 11 to 13 and 13 is
  // returned. The target is not changed here, so its maximum has to be raised when the objects are
  // moved in.
  return uint32_t(target.max_object_number + source.objects.size());
}

EngineResult<uint32_t> add_object(pdfread::PdfDocument& document, PdfObject object) {
  if (!object_numbers_available(document, 1)) return err(object_numbers_exhausted());
  uint32_t number = document.max_object_number + 1;
  // The number lies above the maximum, so no stored object is replaced as long as the maximum is
  // kept correct.
  document.objects.insert_or_assign(ObjectId{number, 0}, std::move(object));
  document.max_object_number = number;
  return number;
}

void append_offset(std::string& out, float value) {
  // Gives NaN a single spelling in the message of check_finite_offset, since to_chars may add a
  // sign to it.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // Enough for any float in fixed notation: the largest has 39 digits before the point, and the
  // smallest positive one, 1e-45, takes 47 characters.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

EngineResult<Unit> check_finite_offset(float dx, float dy, std::string_view context) {
  if (std::isfinite(dx) && std::isfinite(dy)) return Unit{};
  std::string message(context);
  message += "overlay offset must be finite (dx=";
  append_offset(message, dx);
  message += ", dy=";
  append_offset(message, dy);
  message += ")";
  return core::invalid_configuration(std::move(message));
}

// q and Q confine the shift to this form, so content that follows is not moved. The name is
// written as given and must already be valid in PDF syntax. For 10, -2.5 and "X" the line is "q 1
// 0 0 1 10 -2.5 cm /X Do Q".
std::string form_paint_line(float dx, float dy, std::string_view name) {
  std::string line = "q 1 0 0 1 ";
  append_offset(line, dx);
  line += ' ';
  append_offset(line, dy);
  line += " cm /";
  line += name;
  line += " Do Q\n";
  return line;
}

EngineResult<Unit> save_output(pdfread::PdfDocument& document, const std::string& path, size_t pages) {
  // Root first, so that the pruning keeps what the catalog reaches even when
  // the input's trailer was lost.
  auto rooted = pdfread::ensure_catalog_root(document);
  if (!rooted.ok()) return err(compose_read_error(rooted.error()));
  // Pruning comes before renumbering so that dropped objects leave no gaps, and before compression
  // so that no work goes into streams that are not written.
  pdfread::collect_reference_closure(document);
  pdfread::renumber_objects(document, 1);
  pdfread::compress_stream_object_flate(document);
  auto written = pdfread::write_pdf_file(document, path, pages);
  if (!written.ok()) return err(compose_read_error(written.error()));
  return Unit{};
}

EngineResult<const PdfObject*> resolve_reference_chain(const pdfread::ObjectTable& objects, const PdfObject& value) {
  auto found = pdfread::follow_references(objects, value, pdfread::kFollowUnbounded);
  if (found.ok()) return *found;
  if (found.error().kind == pdfread::ReferenceError::Kind::Missing)
    return err(compose_read_error(pdfread::PdfReadError::missing(found.error().id)));
  return err(compose_error("reference chain loops back to an object already visited"));
}

}  // namespace miraloten::finalize
