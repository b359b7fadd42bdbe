// The generated stylesheet the CSS benchmarks share: `make_stylesheet(n,
// rng)` writes n style rules with random selectors of one to three
// compounds and two to five declarations, every 50th inside an @media rule.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"

namespace bench_css {

inline const char* const kTags[] = {"div", "p", "span", "a", "li", "ul", "section", "h2", "img", "table", "td", "em"};
inline const char* const kClasses[] = {"note", "card", "title", "content", "nav", "item", "active", "muted", "big", "x"};

inline std::string random_compound(std::mt19937& rng) {
  std::string s;
  switch (rng() % 7) {
    case 0: s = kTags[rng() % 12]; break;
    case 1: s = std::string(".") + kClasses[rng() % 10]; break;
    case 2: s = std::string(kTags[rng() % 12]) + "." + kClasses[rng() % 10]; break;
    case 3: s = std::string(kTags[rng() % 12]) + ":nth-child(2n+1)"; break;
    case 4: s = std::string("[data-k") + std::to_string(rng() % 5) + "]"; break;
    case 5: s = std::string(kTags[rng() % 12]) + ":not(." + kClasses[rng() % 10] + ")"; break;
    default: s = "#id" + std::to_string(rng() % 500); break;
  }
  return s;
}

// One to three compounds joined by random combinators, and a second
// selector in a quarter of the lists.
inline std::string random_selector(std::mt19937& rng) {
  static const char* combinators[] = {" ", " > ", " + ", " ~ ", " "};
  const int parts = 1 + int(rng() % 3);
  std::string sel;
  for (int p = 0; p < parts; ++p) {
    if (p) sel += combinators[rng() % 5];
    sel += random_compound(rng);
  }
  if (rng() % 4 == 0) sel += ", " + random_compound(rng);
  return sel;
}

inline std::string make_stylesheet(int rules, std::mt19937& rng) {
  static const char* decls[] = {"color: #333", "margin: 0 0 1em", "font: 12px/1.4 \"Helvetica\", sans-serif",
                                "background: url(a.png) no-repeat", "padding: 2px 4px !important",
                                "border: 1px solid rgb(1, 2, 3)", "--x: { a; b }", "width: calc(100% - 2em)"};
  std::string css = "/* generated */\n";
  for (int i = 0; i < rules; ++i) {
    bool in_media = i % 50 == 0;
    if (in_media) css += "@media print and (min-width: 10cm) {\n";
    css += random_selector(rng) + " {";
    int n = 2 + int(rng() % 4);
    for (int d = 0; d < n; ++d) css += std::string(" ") + decls[rng() % 8] + ";";
    css += " }\n";
    if (in_media) css += "}\n";
  }
  return css;
}

// A document-like tree: html > body > random nesting up to 12 levels deep,
// at most 30 children a parent. With a style attribute text, about one
// element in twenty carries it.
inline miraloten::css::ElementSpec make_tree(int target, std::mt19937& rng, const std::string& style_attribute = {}) {
  using miraloten::css::ElementSpec;
  std::vector<ElementSpec> flat;
  std::vector<std::vector<size_t>> kids;
  std::vector<int> depth;
  flat.push_back(ElementSpec{"html", {{"lang", "en"}}, {}, false});
  flat.push_back(ElementSpec{"body", {}, {}, false});
  kids = {{1}, {}};
  depth = {0, 1};
  while (int(flat.size()) < target) {
    size_t parent = 1 + rng() % (flat.size() - 1);
    if (depth[parent] >= 12 || kids[parent].size() >= 30) continue;
    ElementSpec el{kTags[rng() % 12], {}, {}, rng() % 2 == 0};
    if (rng() % 2) el.attributes.push_back({"class", std::string(kClasses[rng() % 10]) + " " + kClasses[rng() % 10]});
    if (rng() % 10 == 0) el.attributes.push_back({"id", "id" + std::to_string(rng() % 500)});
    if (rng() % 5 == 0) el.attributes.push_back({"data-k" + std::to_string(rng() % 5), "v"});
    if (!style_attribute.empty() && rng() % 20 == 0) el.attributes.push_back({"style", style_attribute});
    kids[parent].push_back(flat.size());
    kids.emplace_back();
    depth.push_back(depth[parent] + 1);
    flat.push_back(std::move(el));
  }
  // Assemble children before parents (every child index is above its parent's).
  for (size_t i = flat.size(); i-- > 0;)
    for (size_t c : kids[i]) flat[i].children.push_back(std::move(flat[c]));
  return std::move(flat[0]);
}

// A regular document of about `target` elements: sections of a heading,
// paragraphs and a list, then a table, the same classes over and over (the
// shape of reports and articles, where many elements share their style).
inline miraloten::css::ElementSpec make_regular_tree(int target) {
  using miraloten::css::ElementSpec;
  ElementSpec body{"body", {}, {}, false};
  int count = 2;
  for (int s = 0; count < target; ++s) {
    ElementSpec section{"section", {{"class", "card"}}, {}, false};
    section.children.push_back(ElementSpec{"h2", {{"class", "title"}}, {}, true});
    for (int p = 0; p < 6; ++p)
      section.children.push_back(ElementSpec{"p", {{"class", p == 0 ? "content big" : "content"}}, {}, true});
    ElementSpec list{"ul", {{"class", "nav"}}, {}, false};
    for (int i = 0; i < 8; ++i) list.children.push_back(ElementSpec{"li", {{"class", "item"}}, {}, true});
    section.children.push_back(std::move(list));
    ElementSpec table{"table", {}, {}, false};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) table.children.push_back(ElementSpec{"td", {}, {}, true});
    section.children.push_back(std::move(table));
    count += 1 + 1 + 6 + 1 + 8 + 1 + 16;
    body.children.push_back(std::move(section));
  }
  ElementSpec html{"html", {{"lang", "en"}}, {}, false};
  html.children.push_back(std::move(body));
  return html;
}

// The cascade benchmarks' sheet: `rules` random rules, a tenth of them in
// cascade layers, one in fifty inside @media, var() in about a tenth of the
// declarations (every declaration through custom properties with
// `through_var`).
inline std::string make_cascade_sheet(int rules, std::mt19937& rng, bool through_var = false) {
  static const char* through[] = {"color: var(--ink3)", "margin: var(--zero) var(--zero) calc(var(--em) * 1)",
                                  "font: var(--font)", "background: var(--bg, url(a.png)) no-repeat",
                                  "padding: var(--p2) var(--p4) !important", "border: var(--border)",
                                  "width: calc(var(--full) - var(--em2))", "display: var(--block)",
                                  "text-decoration: var(--under)", "line-height: var(--lh)"};
  static const char* plain[] = {"color: #333", "margin: 0 0 1em", "font: 12px/1.4 \"Helvetica\", sans-serif",
                                "background: url(a.png) no-repeat", "padding: 2px 4px !important",
                                "border: 1px solid rgb(1, 2, 3)", "width: calc(100% - 2em)", "display: block",
                                "text-decoration: underline", "line-height: 1.5"};
  static const char* with_var[] = {"--gap: 4px", "--ink: rgb(10, 20, 30)", "color: var(--ink, black)",
                                   "margin-left: var(--gap)", "padding-top: var(--gap, 2px)"};
  std::string css = "/* generated */\n:root { --gap: 3px; --ink: #123 }\n";
  if (through_var)
    css += ":root { --ink3: #333; --zero: 0; --em: 1em; --font: 12px/1.4 \"Helvetica\", sans-serif; --p2: 2px;"
           " --p4: 4px; --border: 1px solid rgb(1, 2, 3); --full: 100%; --em2: 2em; --block: block;"
           " --under: underline; --lh: 1.5; --stop: rgb(var(--p2), 20, 30);"
           " --grad: linear-gradient(var(--stop) 10%, color-mix(in srgb, var(--ink3) 40%, blue)) }\n";
  for (int i = 0; i < rules; ++i) {
    const bool in_media = i % 50 == 0;
    const bool in_layer = i % 10 == 3;
    if (in_media) css += "@media print and (min-width: 10cm) {\n";
    if (in_layer) css += "@layer " + std::string(i % 20 == 3 ? "base" : "theme") + " {\n";
    css += bench_css::random_selector(rng) + " {";
    const int n = 2 + int(rng() % 4);
    for (int d = 0; d < n; ++d) {
      css += ' ';
      if (rng() % 10 == 0) {
        css += with_var[rng() % 5];
      } else {
        const size_t k = rng() % 10;
        css += through_var ? through[k] : plain[k];
      }
      css += ';';
    }
    css += " }\n";
    if (in_layer) css += "}\n";
    if (in_media) css += "}\n";
  }
  return css;
}

// The tree as HTML with one numbered word in each element (void `img` takes
// none), as the story and DOM benchmarks parse it.
inline void write_words_html(const miraloten::css::ElementSpec& e, std::string& out, size_t& words) {
  out += '<';
  out += e.tag;
  for (const auto& [k, v] : e.attributes) out += ' ' + k + "=\"" + v + '"';
  out += '>';
  const bool is_void = e.tag == "img";
  if (!is_void) out += "word" + std::to_string(words++) + ' ';
  for (const auto& c : e.children) write_words_html(c, out, words);  // after a void element: its siblings
  if (!is_void) out += "</" + e.tag + '>';
}

}  // namespace bench_css
