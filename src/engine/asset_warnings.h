// What a document asks for that the engine does not load by itself:
// stylesheet links, font preloads, head styles that do not parse or that
// @import, and script sources. Each finding is one line on standard error
// and, with a JIT log, one "jit.html_asset_warning" record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/compiled_css.h"
#include "markup/dom.h"

namespace miraloten::engine {

class PdfEngine;

struct HtmlAssetWarning {
  std::string kind;  // "stylesheet", "font-preload", "style-parse", "style-import", "script"
  std::string message;
  std::vector<std::string> details;
};

// The warnings of a document, in reporting order.
std::vector<HtmlAssetWarning> collect_html_asset_warnings(const markup::DomNode& document,
                                                          const std::vector<HeadStyleItem>& head);

// "[miraloten][assets] doc {id}: {message}" with at most three details in
// parentheses, "..." after them when there are more.
std::string asset_warning_line(uint64_t doc_id, const HtmlAssetWarning& warning);

void report_html_asset_warnings(const PdfEngine& engine, uint64_t doc_id, const markup::DomNode& document,
                                const std::vector<HeadStyleItem>& head);

}  // namespace miraloten::engine
