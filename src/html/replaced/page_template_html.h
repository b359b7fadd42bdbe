// HTML headers, footers and watermarks as ready-made command lists: the
// fragment is wrapped into a minimal document, compiled into a story and
// placed into a single frame of a one-page canvas; what does not fit is cut.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "layout/core/flowable.h"

namespace miraloten::html {

// Compiles a whole HTML document into its story, with the caller's compile
// context (fonts, styles, options, debug log) bound in.
using StoryCompile = std::function<std::vector<layout::FlowableBox>(std::string_view document)>;

// The document text around a fragment; with `transparent_body` the body
// carries style="background: transparent;".
std::string page_template_document_text(std::string_view fragment, bool transparent_body);

// The commands of the first page after placing the story: flowables are
// placed in order until one is split or does not fit; its rest and every
// later flowable are dropped. Never fails; an empty story gives no commands.
std::vector<canvas::Command> page_template_html_document(std::string_view fragment, const StoryCompile& compile,
                                                         Pt canvas_width, Pt canvas_height, Pt frame_width,
                                                         Pt frame_height, bool transparent_body);

}  // namespace miraloten::html
