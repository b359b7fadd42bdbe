// The PDF/VT document-part tree of an existing file: read from the catalog's
// DPartRoot, walked depth first without recursion, checked against the page
// list, each node's DPM converted to metadata. Nothing here fails: problems
// clear flags, leave values absent or skip nodes.
#pragma once

#include <optional>

#include "finalize/inspection.h"
#include "pdfread/object.h"
#include "pdfread/pages.h"

namespace miraloten::finalize {

// A node at this depth is the deepest one walked.
inline constexpr uint64_t PDF_INSPECT_MAX_DPART_DEPTH = 63;
// Names a valid NodeNameList may hold.
inline constexpr size_t PDF_INSPECT_MAX_NODE_NAMES = 64;
// Nesting accepted inside one DPM dictionary (the dictionary is level 0).
inline constexpr uint32_t DPM_MAX_CONVERSION_DEPTH = 18;

// Fills the document-part fields of the identification: the record level,
// the parts, the three counts and the ten document-part flags.
void check_pdf_vt_parts(const pdfread::PdfDocument& document, const pdfread::PageMap& pages,
                        PdfProfileIdentification& identification);

// The page's DPart entry, unresolved, when the page object is a dictionary
// and the entry a reference.
std::optional<pdfread::ObjectId> page_dpart_reference(const pdfread::ObjectTable& objects, pdfread::ObjectId page);

// A PDF value as document-part metadata; nothing inside is resolved. Fails
// on null, streams, references, non-finite reals, undecodable strings,
// dictionary keys that are not UTF-8, and below level 18.
std::optional<DpmValue> dpm_value_from_pdf_object(const pdfread::PdfObject& object, uint32_t level);
std::optional<std::pair<std::string, DpmValue>> dpm_entry_from_pdf_entry(std::string_view key,
                                                                         const pdfread::PdfObject& object,
                                                                         uint32_t level);

}  // namespace miraloten::finalize
