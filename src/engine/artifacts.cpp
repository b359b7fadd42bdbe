/*
 * Builds the text of HTML and CSS artifacts from the engine's settings, writes it to disk and
 * hands the written text back. The full sequence writes the HTML, then the stylesheet if there is
 * one, then picks the link target and writes the HTML again if a link was inserted. Nothing is
 * rolled back: an error in a later step leaves the earlier files in place.
 */
#include "engine/artifacts.h"

#include <filesystem>

#include "core/text_tools.h"
#include "engine/engine.h"
#include "engine/page_image_files.h"

namespace miraloten::engine {

namespace {

core::EngineResult<std::string> write_artifact(const std::string& path, std::string text) {
  auto io = [](std::string message) { return err(EngineError{EngineError::Kind::IoFailure, std::move(message)}); };
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as "out.html" has no parent, so there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return io(ec.message());
  }
  // Zero means the file was written; other codes are turned into the error's text.
  if (const int code = write_whole_file(path, text)) return io(output_file_error_text(code));
  return text;
}

}  // namespace

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source character is replaced once, so text that already holds "&lt;" becomes "&amp;lt;".
  // UTF-8 sequences pass through, since the five characters are ASCII.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string stylesheet_artifact_text(const PdfEngine& engine, std::string_view css) {
  const std::string& bundle = engine.state().bundle_css;
  if (bundle.empty()) return std::string(css);
  // Trimming serves only the test; the CSS is joined as given. With no bundle, even a CSS of white
  // space is returned unchanged by the line above.
  if (!core::trim_unicode_whitespace(css).empty()) return bundle + "\n\n" + std::string(css);
  return bundle;
}

std::string wrap_html_document(const PdfEngine& engine, std::string_view body) {
  const std::optional<std::string>& lang = engine.document_lang();
  const std::optional<std::string>& title = engine.document_title();
  std::string out = "<!doctype html><html lang=\"";
  out += lang ? escape_html_text(*lang) : "en";
  out += "\"><head><meta charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\" /><title>";
  out += title ? escape_html_text(*title) : "miraloten document";
  out += "</title></head><body>";
  // The body goes in as markup, unescaped, unlike the language and title.
  out += body;
  out += "</body></html>";
  return out;
}

core::EngineResult<std::string> build_css_artifact(const PdfEngine& engine, std::string_view css,
                                                   const std::string& path) {
  return write_artifact(path, stylesheet_artifact_text(engine, css));
}

core::EngineResult<std::string> build_html_artifact(const PdfEngine& engine, std::string_view html,
                                                    const std::string& path, bool wrap) {
  return write_artifact(path, wrap ? wrap_html_document(engine, html) : std::string(html));
}

Result<HtmlArtifacts> emit_html_artifacts(const PdfEngine& engine, std::string_view html, const std::string& html_path,
                                          bool wrap, std::optional<std::string_view> css,
                                          const std::optional<std::string>& css_path) {
  auto display = [](const EngineError& e) { return err(Error{e.to_string()}); };
  HtmlArtifacts out;
  auto written = build_html_artifact(engine, html, html_path, wrap);
  if (!written.ok()) return display(written.error());
  out.html = std::move(written).value();
  // Without both the text and the path no stylesheet is written, and out.css stays empty.
  if (css && css_path) {
    auto sheet = build_css_artifact(engine, *css, *css_path);
    if (!sheet.ok()) return display(sheet.error());
    out.css = std::move(sheet).value();
  }
  out.link_href = engine.document_css_href();
  // The engine's own href wins; otherwise "out/site.css" gives "site.css". A name that is blank or
  // not UTF-8 leaves the link without a target.
  if (!out.link_href && css_path) {
    const std::string name = std::filesystem::path(*css_path).filename().string();
    const std::string_view trimmed = core::trim_unicode_whitespace(name);
    if (!trimmed.empty() && core::is_valid_utf8(trimmed)) out.link_href = std::string(trimmed);
  }
  // Only the engine's href meets the requirement, not the name derived from css_path. The files
  // are already written when this fails.
  if (engine.document_css_required() && !engine.document_css_href())
    return err(Error{"document_css_required=True but document_css_href is missing"});
  out.link_media = engine.document_css_media();
  core::LinkInsertion linked = core::inject_stylesheet_link(out.html, out.link_href, out.link_media);
  out.link_injected = linked.inserted;
  out.link_preexisting = linked.already_linked;
  if (linked.inserted) {
    // The first write had no link. out.html is replaced only after this write succeeds, so the
    // returned text matches the file.
    if (const int code = write_whole_file(html_path, linked.html))
      return err(Error{"failed to write html artifact: " + output_file_error_text(code)});
    out.html = std::move(linked.html);
  }
  return out;
}

}  // namespace miraloten::engine
