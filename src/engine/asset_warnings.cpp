/*
 * Walks a parsed document for references the engine will not load, parses its embedded head styles
 * for errors and imports, and reports what it finds. Collecting and formatting only build values;
 * the reporting function runs them in turn and does the output. Findings of one kind from the
 * element walk share one warning, while each head style is judged by itself. Nothing is kept
 * between calls.
 */
#include "engine/asset_warnings.h"

#include <cstdio>

#include "css/syntax/syntax.h"
#include "diag/debug_log.h"
#include "diag/json_string.h"
#include "engine/engine.h"

namespace miraloten::engine {

namespace {

// Only A to Z change; other bytes, UTF-8 sequences included, pass through, so the result does not
// depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A missing attribute and an empty one both give an empty string; where the difference matters,
// has_attribute is asked first.
std::string attribute(const markup::DomNode& el, std::string_view name) {
  const auto v = markup::get_attribute(el.attributes(), name);
  return v ? std::string(*v) : std::string();
}

bool has_attribute(const markup::DomNode& el, std::string_view name) {
  return markup::get_attribute(el.attributes(), name).has_value();
}

}  // namespace

std::vector<HtmlAssetWarning> collect_html_asset_warnings(const markup::DomNode& document,
                                                          const std::vector<HeadStyleItem>& head) {
  std::vector<std::string> stylesheets, preloads, scripts;
  // An explicit stack instead of recursion, so deeply nested markup cannot exhaust the call stack.
  // The pointers are borrowed from the document.
  std::vector<const markup::DomNode*> stack{&document};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element()) {
      const std::string_view name = n->local_name();
      if (name == "link" && has_attribute(*n, "rel") && has_attribute(*n, "href")) {
        const std::string rel = ascii_lower(attribute(*n, "rel"));
        // A substring test, so "alternate stylesheet" matches too. It comes before the preload
        // test, so a link with both words is listed once, as a stylesheet.
        if (rel.find("stylesheet") != std::string::npos) {
          stylesheets.push_back(attribute(*n, "href"));
        } else if (rel.find("preload") != std::string::npos || rel.find("prefetch") != std::string::npos) {
          const std::string as = ascii_lower(attribute(*n, "as"));
          const std::string type = ascii_lower(attribute(*n, "type"));
          // Either hint is enough: type "font/woff2" counts without an "as", while as="image" with
          // no font type is dropped.
          if (as == "font" || (type.size() >= 5 && type.compare(0, 5, "font/") == 0))
            preloads.push_back(attribute(*n, "href"));
        }
      } else if (name == "script" && has_attribute(*n, "src")) {
        scripts.push_back(attribute(*n, "src"));
      }
    }
    const auto children = markup::DomNode::children(*n);
    // Pushed last to first so that the first child is popped next, which keeps the details in
    // document order. With no children the loop does not run.
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  std::vector<HtmlAssetWarning> out;
  if (!stylesheets.empty())
    out.push_back({"stylesheet",
                   "HTML <link rel=\"stylesheet\"> detected. MiraLoten ignores external CSS in HTML; use AssetBundle "
                   "and engine.register_bundle(bundle).",
                   std::move(stylesheets)});
  if (!preloads.empty())
    out.push_back({"font-preload",
                   "HTML font preload detected. MiraLoten does not resolve font preloads in HTML; register fonts via "
                   "AssetBundle.",
                   std::move(preloads)});
  for (size_t k = 0; k < head.size(); ++k) {
    // Text over the size limit is never parsed; it becomes an ordinary parse error and takes the
    // same branch below.
    auto parsed = head[k].text.size() > css::kMaxCssInputBytes
                      ? Result<std::vector<css::CssRule>, css::CssParseError>(err(css::input_too_large_error()))
                      : css::parse_stylesheet(head[k].text);
    if (!parsed.ok()) {
      const css::CssParseError& e = parsed.error();
      // The message counts from 1 and the detail from 0: the first style is "Embedded stylesheet
      // 1" with stylesheet_index=0.
      out.push_back({"style-parse",
                     "Embedded stylesheet " + std::to_string(k + 1) + " was ignored: CSS parse error at byte " +
                         std::to_string(e.offset) + ": " + e.message,
                     {"stylesheet_index=" + std::to_string(k), "byte_offset=" + std::to_string(e.offset)}});
      continue;
    }
    std::vector<std::string> imports;
    // Looks at top-level rules only; the warning lists each import's prelude.
    for (const css::CssRule& rule : parsed.value())
      if (rule.is_at_rule() && rule.at_rule().name == "import") imports.push_back(rule.at_rule().prelude);
    if (!imports.empty())
      out.push_back({"style-import", "Embedded CSS @import is not loaded; supply stylesheet bytes through AssetBundle.",
                     std::move(imports)});
  }
  if (!scripts.empty())
    out.push_back({"script",
                   "HTML <script src=...> detected. MiraLoten does not execute JS; remove scripts or precompute "
                   "markup.",
                   std::move(scripts)});
  return out;
}

std::string asset_warning_line(uint64_t doc_id, const HtmlAssetWarning& warning) {
  std::string line = "[miraloten][assets] doc " + std::to_string(doc_id) + ": " + warning.message;
  if (!warning.details.empty()) {
    line += " (";
    // Five details a to e give " (a, b, c, ...)"; exactly three give no dots.
    for (size_t i = 0; i < warning.details.size() && i < 3; ++i) {
      if (i) line += ", ";
      line += warning.details[i];
    }
    if (warning.details.size() > 3) line += ", ...";
    line += ")";
  }
  line += '\n';
  return line;
}

void report_html_asset_warnings(const PdfEngine& engine, uint64_t doc_id, const markup::DomNode& document,
                                const std::vector<HeadStyleItem>& head) {
  const std::vector<HtmlAssetWarning> warnings = collect_html_asset_warnings(document, head);
  for (const HtmlAssetWarning& w : warnings) {
    const std::string line = asset_warning_line(doc_id, w);
    // Written by explicit length, so a zero byte in a detail does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (const auto& log = engine.state().jit_log) {
      std::string json = "{\"type\":\"jit.html_asset_warning\",\"doc_id\":" + std::to_string(doc_id) + ",\"kind\":\"";
      diag::append_json_escaped(json, w.kind);
      json += "\",\"message\":\"";
      diag::append_json_escaped(json, w.message);
      json += "\",\"details\":[";
      // Unlike the line, the record carries every detail, each escaped because it can hold text
      // from the document.
      for (size_t i = 0; i < w.details.size(); ++i) {
        if (i) json += ',';
        json += '"';
        diag::append_json_escaped(json, w.details[i]);
        json += '"';
      }
      json += "]}";
      log->write_line(json);
    }
  }
}

}  // namespace miraloten::engine
