// The generated stylesheet the CSS benchmarks share: `make_stylesheet(n,
// rng)` writes n style rules with random selectors of one to three
// compounds and two to five declarations, every 50th inside an @media rule.
#pragma once

#include <random>
#include <string>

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

inline std::string make_stylesheet(int rules, std::mt19937& rng) {
  static const char* combinators[] = {" ", " > ", " + ", " ~ ", " "};
  static const char* decls[] = {"color: #333", "margin: 0 0 1em", "font: 12px/1.4 \"Helvetica\", sans-serif",
                                "background: url(a.png) no-repeat", "padding: 2px 4px !important",
                                "border: 1px solid rgb(1, 2, 3)", "--x: { a; b }", "width: calc(100% - 2em)"};
  std::string css = "/* generated */\n";
  for (int i = 0; i < rules; ++i) {
    bool in_media = i % 50 == 0;
    if (in_media) css += "@media print and (min-width: 10cm) {\n";
    int parts = 1 + int(rng() % 3);
    std::string sel;
    for (int p = 0; p < parts; ++p) {
      if (p) sel += combinators[rng() % 5];
      sel += random_compound(rng);
    }
    if (rng() % 4 == 0) sel += ", " + random_compound(rng);
    css += sel + " {";
    int n = 2 + int(rng() % 4);
    for (int d = 0; d < n; ++d) css += std::string(" ") + decls[rng() % 8] + ";";
    css += " }\n";
    if (in_media) css += "}\n";
  }
  return css;
}

}  // namespace bench_css
