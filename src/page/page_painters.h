// What page templates paint: the page background over the page and its
// bleed, the printer's marks in the bleed, the document's canvas background
// over the content area, and the margin boxes with their text, page
// numbers, named strings and running elements. Each painter is immutable and
// shared by every page of its template; the ones that wrap an earlier
// painter run it first, so the last one attached paints on top.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "css/rules/page_rules.h"
#include "layout/core/pages.h"
#include "page/page_geometry.h"
#include "style/computed/text_style.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::page {

using layout::PageContext;
using layout::PageHook;
using SharedPainter = std::shared_ptr<const PageHook>;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

struct PageBackgroundPainter {
  Pt bleed, page_width, page_height;
  Rgba color;
};

struct PageMarksPainter {
  SharedPainter inner;
  Pt bleed, page_width, page_height;  // bleed at least 6 pt
  bool crop = false, cross = false;
};

struct MarginBoxPaintJob {
  SharedPainter inner;
  MarginBoxRect rect;
  css::MarginBoxPosition kind = css::MarginBoxPosition::TopLeftCorner;
  std::vector<css::MarginBoxContentItem> content;
  bool normal_line_height = false;
  std::optional<Rgba> background;
  bool width_not_fixed = true;  // grows to the running elements it shows
  Pt page_width, page_height;
  PageMargins margins;
  std::shared_ptr<const font::FontRegistry> fonts;
  style::TextStyle text_style;
};

struct CanvasBackgroundPainter {
  SharedPainter inner;
  Pt x, y, width, height;  // the template's first frame
  Rgba color;
};

void paint_page_background(const PageBackgroundPainter& p, canvas::Canvas& canvas, const PageContext& ctx);
// Crop and registration marks inside one "Pagination" artifact.
void paint_page_marks(const PageMarksPainter& p, canvas::Canvas& canvas, const PageContext& ctx);
void paint_margin_box(const MarginBoxPaintJob& job, canvas::Canvas& canvas, const PageContext& ctx);
// Between "__mq_html_canvas_background" begin and end markers.
void paint_canvas_background(const CanvasBackgroundPainter& p, canvas::Canvas& canvas, const PageContext& ctx);

// Shared hooks around the painters.
template <class P, void (*Paint)(const P&, canvas::Canvas&, const PageContext&)>
SharedPainter make_painter(P painter) {
  return std::make_shared<const PageHook>(
      [p = std::move(painter)](canvas::Canvas& canvas, const PageContext& ctx) { Paint(p, canvas, ctx); });
}

// Wraps the template's page painter in a canvas background painter over its
// first frame; a template without a frame is returned unchanged. The render
// attaches it when the document has a canvas background colour.
layout::PageTemplate attach_canvas_background(layout::PageTemplate tmpl, const Rgba& color);

}  // namespace miraloten::page
