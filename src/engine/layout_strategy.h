// The layout of one document: the story compiled and paginated into the
// page templates, once (eager) or until two passes agree (lazy), with more
// passes when target-counter() needs the pages elements landed on.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas/command.h"
#include "core/engine_error.h"
#include "layout/core/pages.h"
#include "markup/dom.h"

namespace miraloten::font {
struct GlyphReport;
}

namespace miraloten::engine {

class PdfEngine;
struct CompiledStyles;

struct LayoutOutcome {
  canvas::Document document;
  double story_ms = 0;   // story compiles, all passes
  double layout_ms = 0;  // paginations, all passes
};

// Pagination errors pass on as "flowable cannot fit on any page: {}" and
// "no page template available". A given glyph report receives the report of
// the last pass. With `hold_packed` the pages may come packed
// (canvas/packed.h), each as soon as it is finished. `releasable`, when
// given, holds `document`: a layout of one pass lets it go once the story
// is compiled (`document` is not read after that).
core::EngineResult<LayoutOutcome> layout_with_strategy(const PdfEngine& engine, uint64_t doc_id,
                                                       const markup::DomNode& document,
                                                       const std::vector<layout::PageTemplate>& templates,
                                                       const CompiledStyles& styles,
                                                       font::GlyphReport* glyph_report, bool hold_packed = false,
                                                       markup::DomNodeRef* releasable = nullptr);

}  // namespace miraloten::engine
