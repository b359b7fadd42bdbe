// Following references through a document's object table, and finding its
// catalog. Every reader of linked objects goes through these, so that loops,
// depth limits and missing objects end the same way everywhere.
#pragma once

#include <limits>
#include <optional>

#include "pdfread/object.h"

namespace miraloten::pdfread {

// How many references one lookup may follow. The value's own reference
// counts as the first: a limit of 1 looks a reference up once and refuses a
// target that is itself a reference.
inline constexpr uint32_t kFollowOnce = 1;
// The page tree's rule: the Root or a kid, then up to 256 further references.
inline constexpr uint32_t kPageTreeReferences = 257;
// No limit but the loop check; a chain is at most as long as the table.
inline constexpr uint32_t kFollowUnbounded = std::numeric_limits<uint32_t>::max();

// Why a chain of references did not reach an object.
struct ReferenceError {
  enum class Kind : uint8_t {
    Missing,  // `id` is not in the table
    Loop,     // the chain came back to an object it had passed
    TooDeep,  // one more reference than the limit allows (`id` is that reference)
  };
  Kind kind = Kind::Missing;
  ObjectId id;
  // Missing as the reader's MissingObject error; Loop and TooDeep as `Parse`.
  PdfReadError to_read_error() const;
  bool operator==(const ReferenceError&) const = default;
};

// One lookup, nothing followed: the object stored under `id` or nullptr.
const PdfObject* find_object(const ObjectTable& objects, ObjectId id);

// The first object reached from `value` that is not a reference, following
// at most `max_references` references. A loop is reported as soon as it is
// found, whatever the limit; time is linear in the chain, memory constant.
Result<const PdfObject*, ReferenceError> follow_references(const ObjectTable& objects, const PdfObject& value,
                                                           uint32_t max_references);
// The same from the reference `id` (which counts as the first one followed).
Result<const PdfObject*, ReferenceError> follow_reference(const ObjectTable& objects, ObjectId id,
                                                          uint32_t max_references);
// follow_references with every failure as nullptr; a null `value` gives nullptr.
const PdfObject* resolve_or_null(const ObjectTable& objects, const PdfObject* value, uint32_t max_references);

// The Dictionary `value` is or leads to (streams do not count); nullptr for
// a null value, a failed chain or any other kind.
const Dictionary* resolve_dictionary(const ObjectTable& objects, const PdfObject* value, uint32_t max_references);
// The same where a stream's dictionary counts too.
const Dictionary* resolve_dictionary_or_stream(const ObjectTable& objects, const PdfObject* value,
                                               uint32_t max_references);

// The document's catalog: the dictionary the trailer's Root leads to (page
// tree rules), or, for a damaged file whose trailer names none, the one
// dictionary object whose Type is /Catalog. Nothing when neither holds,
// also when several objects claim to be the catalog.
struct CatalogLocation {
  const Dictionary* dictionary = nullptr;
  // Where the catalog is stored; absent for a direct Root dictionary.
  std::optional<ObjectId> id;
  bool from_trailer = true;  // false when found by the recovery rule
};
std::optional<CatalogLocation> find_catalog(const PdfDocument& document);

// Makes the trailer's Root name the catalog before a document is written:
// a Root that leads to a dictionary stays; else Root is set to the catalog
// the recovery rule finds; else the `Parse` error "document has no catalog:
// the trailer names no Root and no single /Type /Catalog object exists".
PdfResult<Unit> ensure_catalog_root(PdfDocument& document);

}  // namespace miraloten::pdfread
