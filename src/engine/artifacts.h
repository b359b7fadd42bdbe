// The HTML and the CSS an engine renders from, written as artifact files:
// the stylesheet joined to the bundle CSS, the HTML optionally wrapped into
// a standalone document and linked to its stylesheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.h"
#include "core/result.h"

namespace miraloten::engine {

class PdfEngine;

// "&", "<", ">", '"' and "'" as entities ("&#39;" for the apostrophe).
std::string escape_html_text(std::string_view text);

// The bundle CSS, a blank line and the CSS; either alone when the other is
// empty (a CSS of white space only counts as empty).
std::string stylesheet_artifact_text(const PdfEngine& engine, std::string_view css);
// A one-line standalone document around the body HTML, with the engine's
// language ("en" when none) and title ("miraloten document" when none).
std::string wrap_html_document(const PdfEngine& engine, std::string_view body);

// The artifact written to `path` (missing parent directories created) and
// returned; failures are "io error: {}".
core::EngineResult<std::string> build_css_artifact(const PdfEngine& engine, std::string_view css,
                                                   const std::string& path);
core::EngineResult<std::string> build_html_artifact(const PdfEngine& engine, std::string_view html,
                                                    const std::string& path, bool wrap);

struct HtmlArtifacts {
  std::string html, css;
  std::optional<std::string> link_href, link_media;
  bool link_injected = false, link_preexisting = false;
};

// emit_html (no CSS file: `css_path` none) and emit_artifacts. Errors carry
// their display texts: "io error: {}", "document_css_required=True but
// document_css_href is missing", "failed to write html artifact: {}".
Result<HtmlArtifacts> emit_html_artifacts(const PdfEngine& engine, std::string_view html, const std::string& html_path,
                                          bool wrap, std::optional<std::string_view> css,
                                          const std::optional<std::string>& css_path);

}  // namespace miraloten::engine
