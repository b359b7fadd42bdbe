/*
 * Turns an HTML fragment into drawing commands for one page. The fragment is wrapped as a
 * document, the caller's compile function makes flowables of it, and these go in order through one
 * frame cursor onto one canvas until one is not fully placed.
 */
#include "html/replaced/page_template_html.h"

#include <string>

#include "canvas/canvas.h"
#include "layout/core/placement.h"

namespace miraloten::html {

std::string page_template_document_text(std::string_view fragment, bool transparent_body) {
  std::string out = "<!doctype html><html><body";
  if (transparent_body) out += " style=\"background: transparent;\"";
  out += '>';
  out += fragment;
  out += "</body></html>";
  return out;
}

std::vector<canvas::Command> page_template_html_document(std::string_view fragment, const StoryCompile& compile,
                                                         Pt canvas_width, Pt canvas_height, Pt frame_width,
                                                         Pt frame_height, bool transparent_body) {
  std::vector<layout::FlowableBox> story;
  if (compile) story = compile(page_template_document_text(fragment, transparent_body));
  canvas::Canvas canvas(canvas_width, canvas_height);
  // The frame starts at the canvas origin and has its own size, so the story can be held to a
  // smaller area than the page.
  layout::FrameCursor cursor(layout::Rect{Pt::ZERO, Pt::ZERO, frame_width, frame_height});
  for (layout::FlowableBox& f : story) {
    if (!f) continue;
    const layout::PlacementDecision d = layout::decide_frame_placement(cursor, std::move(f), canvas);
    if (d.outcome != layout::PlacementOutcome::Placed) break;  // the rest is cut off
  }
  canvas::Document doc = std::move(canvas).finish();
  if (doc.pages.empty()) return {};
  return std::move(doc.pages.front().commands);
}

}  // namespace miraloten::html
