// What the engine configuration adds to every page of a laid-out document,
// apart from its body: the watermark (under or over the page), the HTML
// header block and the text header and footer, as a background layer
// painted before each page's own commands and an overlay painted after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "engine/builder.h"
#include "layout/core/page_data.h"

namespace miraloten::font {
struct GlyphReport;
}

namespace miraloten::engine {

class PdfEngine;
struct CompiledStyles;

struct PageDecorations {
  // One list per page; absent when nothing is configured.
  std::optional<canvas::Document> overlay;
  std::optional<canvas::Document> background;
};

// Which of a band's three texts page `page` (1-based) of `count` shows.
// Headers: first, else last on a single page; first on page 1; other on
// the middle pages; last, else other on the last page. Footers: last, else
// first, else other on a single page; first, else other on page 1; other
// on the middle pages; last, else other on the last page.
const std::optional<std::string>& header_slot(const std::optional<std::string>& first,
                                              const std::optional<std::string>& other,
                                              const std::optional<std::string>& last, uint64_t page,
                                              uint64_t count);
const std::optional<std::string>& footer_slot(const std::optional<std::string>& first,
                                              const std::optional<std::string>& other,
                                              const std::optional<std::string>& last, uint64_t page,
                                              uint64_t count);

// The baseline of a footer: page height less its y and size, on the
// milli-point grid, never below 0.
Pt footer_baseline(Pt page_height, Pt footer_y, Pt font_size);

PageDecorations build_page_decorations(const PdfEngine& engine, const canvas::Document& document,
                                       const CompiledStyles& styles, const layout::PageDataRecords* page_data,
                                       font::GlyphReport* glyph_report);

// Background lists in front of each page's commands, overlay lists after
// them; a layer is used only when it has as many pages as the document.
void merge_page_decorations(canvas::Document& document, PageDecorations decorations);

}  // namespace miraloten::engine
