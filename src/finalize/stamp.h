// Overlay stamping: the pages of an overlay PDF drawn, as Form XObjects
// MQ_OVL_k, over pages of a template PDF, saved as a new file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "finalize/overlay_forms.h"

namespace miraloten::finalize {

// Returns the number of pairs stamped. Without a page map the pages pair up
// one to one (the counts must agree). Each stamped page keeps its own
// content streams, wrapped so that the graphics state they leave behind
// (open q's, a trailing cm or clip) does not reach the overlays painted
// after them. Nothing is written after an error.
EngineResult<uint64_t> stamp_overlay_pages(const std::string& template_path, const std::string& overlay_path,
                                           const std::string& output_path, float dx, float dy,
                                           const std::optional<std::vector<PagePair>>& page_map);

// The number of q's left open at the end of the content (a Q with none open
// counts for nothing); 0 when the content does not tokenize.
uint64_t unclosed_save_count(pdfread::ByteView content);

}  // namespace miraloten::finalize
