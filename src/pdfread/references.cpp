/*
 * Walks chains of references through an object table and uses that walk to locate the catalog.
 * follow_reference does the stepping; follow_references adds the case of a value that is no
 * reference, and the resolve functions turn its errors into nullptr and narrow the result to a
 * dictionary. Results point into the table, the trailer or the caller's own value, so they last
 * only as long as what they point at. Only ensure_catalog_root changes the document.
 */
#include "pdfread/references.h"

namespace miraloten::pdfread {

namespace {
std::string id_text(ObjectId id) { return std::to_string(id.number) + " " + std::to_string(id.generation); }
}  // namespace

PdfReadError ReferenceError::to_read_error() const {
  switch (kind) {
    case Kind::Missing:
      return PdfReadError::missing(id);
    case Kind::Loop:
      return PdfReadError::parse("reference chain loops back to object " + id_text(id));
    case Kind::TooDeep:
      break;
  }
  return PdfReadError::parse("reference chain too deep at object " + id_text(id));
}

const PdfObject* find_object(const ObjectTable& objects, ObjectId id) {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

Result<const PdfObject*, ReferenceError> follow_reference(const ObjectTable& objects, ObjectId id,
                                                          uint32_t max_references) {
  // Brent's cycle check: the tortoise jumps to the current reference at
  // every power of two, so a loop is met within twice its length after the
  // chain enters it, with no memory of the ids passed.
  ObjectId current = id;
  ObjectId tortoise = id;
  // The count is 64 bits wide so that it can pass a limit of kFollowUnbounded instead of wrapping;
  // it starts at 1 because `id` itself is the first reference.
  uint64_t followed = 1, power = 1, since_jump = 0;
  while (true) {
    if (followed > max_references) return err(ReferenceError{ReferenceError::Kind::TooDeep, current});
    const PdfObject* object = find_object(objects, current);
    if (!object) return err(ReferenceError{ReferenceError::Kind::Missing, current});
    const ObjectId* next = object->as_ref();
    if (!next) return object;
    // For 1 -> 2 -> 3 -> 2 the tortoise jumps from 1 to 2 after the first step, and the reference
    // held by 3 then equals it: Loop at 2. An object that refers to itself is caught on the first
    // pass, even with a limit of 1, because this test comes before the next limit check.
    if (*next == tortoise) return err(ReferenceError{ReferenceError::Kind::Loop, *next});
    ++followed;
    if (++since_jump == power) {
      tortoise = *next;
      power *= 2;
      since_jump = 0;
    }
    current = *next;
  }
}

Result<const PdfObject*, ReferenceError> follow_references(const ObjectTable& objects, const PdfObject& value,
                                                           uint32_t max_references) {
  const ObjectId* ref = value.as_ref();
  if (!ref) return &value;
  if (max_references == 0) return err(ReferenceError{ReferenceError::Kind::TooDeep, *ref});
  return follow_reference(objects, *ref, max_references);
}

const PdfObject* resolve_or_null(const ObjectTable& objects, const PdfObject* value, uint32_t max_references) {
  if (!value) return nullptr;
  auto found = follow_references(objects, *value, max_references);
  return found.ok() ? *found : nullptr;
}

const Dictionary* resolve_dictionary(const ObjectTable& objects, const PdfObject* value, uint32_t max_references) {
  const PdfObject* found = resolve_or_null(objects, value, max_references);
  return found ? found->as_dict() : nullptr;
}

const Dictionary* resolve_dictionary_or_stream(const ObjectTable& objects, const PdfObject* value,
                                               uint32_t max_references) {
  const PdfObject* found = resolve_or_null(objects, value, max_references);
  return found ? found->dict_or_stream_dict() : nullptr;
}

std::optional<CatalogLocation> find_catalog(const PdfDocument& document) {
  if (const PdfObject* root = document.trailer.get("Root")) {
    if (const ObjectId* ref = root->as_ref()) {
      auto found = follow_reference(document.objects, *ref, kPageTreeReferences);
      // The id kept is the one the trailer names, not the end of a longer chain. A Root that fails
      // or leads to no dictionary falls through to the recovery scan.
      if (found.ok() && (*found)->as_dict()) return CatalogLocation{(*found)->as_dict(), *ref, true};
    } else if (const Dictionary* direct = root->as_dict()) {
      return CatalogLocation{direct, std::nullopt, true};
    }
  }
  // Recovery: the one dictionary that says it is the catalog.
  std::optional<CatalogLocation> single;
  for (const auto& [id, object] : document.objects) {
    const Dictionary* dict = object.as_dict();
    if (!dict) continue;
    const PdfObject* type = dict->get("Type");
    if (!type || !type->is_name("Catalog")) continue;
    // A second match makes the choice ambiguous, so neither is taken.
    if (single) return std::nullopt;
    single = CatalogLocation{dict, id, false};
  }
  return single;
}

PdfResult<Unit> ensure_catalog_root(PdfDocument& document) {
  std::optional<CatalogLocation> catalog = find_catalog(document);
  if (!catalog)
    return parse_error("document has no catalog: the trailer names no Root and no single /Type /Catalog object exists");
  // The id is present here: only a direct Root lacks one, and that comes from the trailer.
  if (!catalog->from_trailer) document.trailer.set("Root", PdfObject(*catalog->id));
  return Unit{};
}

}  // namespace miraloten::pdfread
