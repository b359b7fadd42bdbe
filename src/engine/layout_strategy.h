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

namespace miraloten::canvas {
class Canvas;
}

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

// Takes each page of a layout of one pass as the paginator finishes it, in
// order (the page is the last of canvas.pages); it may empty the pages it
// has taken. Given one, the layout leaves out the page pass
// (page::paginate_page_templates): the consumer proves it a no-op page by
// page, or abandons, and the document is laid out again without it.
class PageConsumer {
 public:
  virtual ~PageConsumer() = default;
  virtual void page_finished(canvas::Canvas& canvas) = 0;
  // An abandoned layout writes no warnings: the layout again writes them.
  virtual bool abandoned() const = 0;
};

// The most passes a layout of `styles` may take (1: the pages are final
// as they are made).
uint64_t layout_pass_limit(const PdfEngine& engine, const CompiledStyles& styles);

// Pagination errors pass on as "flowable cannot fit on any page: {}" and
// "no page template available". A given glyph report receives the report of
// the last pass. With `hold_packed` the pages may come packed
// (canvas/packed.h), each as soon as it is finished. `releasable`, when
// given, holds `document`: a layout of one pass lets it go once the story
// is compiled (`document` is not read after that). Packed pages record
// rough wrapped heights in their pagination events unless
// `exact_wrapped_heights` asks the exact ones (a trace reads them).
core::EngineResult<LayoutOutcome> layout_with_strategy(const PdfEngine& engine, uint64_t doc_id,
                                                       const markup::DomNode& document,
                                                       const std::vector<layout::PageTemplate>& templates,
                                                       const CompiledStyles& styles,
                                                       font::GlyphReport* glyph_report, bool hold_packed = false,
                                                       markup::DomNodeRef* releasable = nullptr,
                                                       PageConsumer* consumer = nullptr,
                                                       bool exact_wrapped_heights = false);

}  // namespace miraloten::engine
