// The text one page of an existing PDF shows, cut into runs at every font
// change, decoded through the page's fonts (ToUnicode, encodings).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "pdfraster/fonts.h"
#include "pdfread/object.h"

namespace miraloten::pdfraster {

// One item of a text-run list: a run of text or the extraction's error. A
// successful extraction holds only non-empty texts, a failed one one error.
using TextRunItem = std::variant<std::string, PdfReadError>;

// Page numbers count from 1, as in the page map.
std::vector<TextRunItem> extract_page_text_runs(const PdfDocument& document, uint32_t page_number);
// The runs of one page object; `fonts` may serve several pages of one walk,
// so that each font object is read once. `unmapped`, when given, counts the
// shown codes whose text is lost (RasterFont::unmapped_codes).
std::vector<TextRunItem> extract_text_runs_of_page(const PdfDocument& document, ObjectId page, FontProgramMap& fonts,
                                                   uint64_t* unmapped = nullptr);

}  // namespace miraloten::pdfraster
