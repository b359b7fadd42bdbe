// The steps that stamping and composition share: the validated opening of a
// template or overlay file, the identity page map, a page turned into a form
// (box, resources, stream), new object numbers with their upper bound, the
// offsets written into content streams, and compose errors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine_error.h"
#include "finalize/inspection.h"
#include "pdfread/object.h"

namespace miraloten::finalize {

using core::EngineError;
using core::EngineResult;
using PagePair = std::pair<uint64_t, uint64_t>;

// "pdf compose error: {}" around a reader error's display text.
EngineError compose_read_error(const pdfread::PdfReadError& error);
// "pdf compose error: {}" around any text.
EngineError compose_error(std::string_view message);

// A template or overlay file, read and opened once: its inspection and the
// opened document. `role` is "template" or "overlay".
struct ComposeInput {
  PdfInspection inspection;
  pdfread::PdfDocument document;
};

// Fails with "pdf compose error: {}" (the inspection's message) for a file
// that cannot be read or parsed, "{role} PDF is encrypted", or
// "pdf compose error: {role} PDF has no pages".
EngineResult<ComposeInput> inspect_compose_input(const std::string& path, std::string_view role);

// (0, 0), (1, 1), ... or the mismatch error when the counts differ.
EngineResult<std::vector<PagePair>> identity_page_map(uint64_t template_pages, uint64_t overlay_pages);

// The page at a 0-based index of a page list; a compose error when the list
// is shorter (the list may differ from the one the inspection counted).
EngineResult<pdfread::ObjectId> page_at(const std::map<uint32_t, pdfread::ObjectId>& pages, uint64_t index,
                                        std::string_view role);

// The elements of the page's direct CropBox array (inherited), else of its
// MediaBox array, else 0 0 612 792. Never fails.
pdfread::PdfArray page_form_bbox(const pdfread::ObjectTable& objects, pdfread::ObjectId page);
// A copy of the page's inherited resources (a reference looked up once),
// else an empty dictionary.
pdfread::PdfObject page_form_resources(const pdfread::ObjectTable& objects, pdfread::ObjectId page);

// A Form XObject of the given content, box and resources (unfiltered).
pdfread::PdfStream form_xobject(pdfread::Bytes content, pdfread::PdfArray bbox, pdfread::PdfObject resources);

// Stores the object under max_object_number + 1, generation 0, and returns
// that number; past 2^32 - 1 it is a compose error and nothing is stored.
EngineResult<uint32_t> add_object(pdfread::PdfDocument& document, pdfread::PdfObject object);
inline EngineResult<uint32_t> add_dictionary_object(pdfread::PdfDocument& document, pdfread::Dictionary dictionary) {
  return add_object(document, pdfread::PdfObject(std::move(dictionary)));
}
// The error of a document that would need object numbers past 2^32 - 1.
EngineError object_numbers_exhausted();
// Whether `count` more objects fit above max_object_number.
bool object_numbers_available(const pdfread::PdfDocument& document, uint64_t count);

// Renumbers `source` from target's max_object_number + 1 and returns the
// last number given (the renumbering's own count stops one short when the
// last number is 2^32 - 1); a compose error when the numbers do not fit.
EngineResult<uint32_t> renumber_above(const pdfread::PdfDocument& target, pdfread::PdfDocument& source);

inline pdfread::PdfObject reference_to(uint32_t number) { return pdfread::PdfObject(pdfread::ObjectId{number, 0}); }

// The shortest decimal that reads back as the same 32-bit float, without
// exponent ("10", "-2.5", "0.1", "-0").
void append_offset(std::string& out, float value);
// Non-finite offsets are refused before any file is read: "{context}overlay
// offset must be finite (dx={}, dy={})".
EngineResult<Unit> check_finite_offset(float dx, float dy, std::string_view context);

// "q 1 0 0 1 {dx} {dy} cm /{name} Do Q" and a line feed.
std::string form_paint_line(float dx, float dy, std::string_view name);

// Prunes what the trailer no longer reaches, renumbers from 1, compresses
// the unfiltered streams and writes the file; nothing is written before.
// The file's page tree must read back with `pages` pages (a damaged input
// page tree would otherwise give a file without its pages): else an error,
// and nothing is written.
EngineResult<Unit> save_output(pdfread::PdfDocument& document, const std::string& path, size_t pages);

// The first non-reference object reached from `value` by following
// references; a missing object or a loop is a compose error.
EngineResult<const pdfread::PdfObject*> resolve_reference_chain(const pdfread::ObjectTable& objects,
                                                                const pdfread::PdfObject& value);

}  // namespace miraloten::finalize
