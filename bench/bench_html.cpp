// Parsing throughput of the HTML parser, in MB/s.
// Usage: bench_html [FILE...]   With no files, a generated 5 MB article is used.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "markup/html_parser.h"

namespace {

// Measures how fast whole documents are parsed, using either the files named or one built in
// memory. generated_article repeats numbered sections of paragraphs, lists and tables until a size
// is reached. main loads all texts first, so file reading stays outside the time that
// parse_mb_per_s takes for each.
std::string generated_article(std::size_t target) {
  std::string out = "<!DOCTYPE html><html><head><title>Article</title><style>p{margin:0}</style></head><body>";
  unsigned n = 0;
  // The size is checked between sections only, so the result exceeds the target by up to one
  // section and the closing tags.
  while (out.size() < target) {
    ++n;
    out += "<section id=s" + std::to_string(n) + "><h2>Section " + std::to_string(n) + "</h2>";
    for (int p = 0; p < 4; ++p) {
      out += "<p class=\"lead\">Lorem ipsum dolor sit amet, <em>consectetur</em> adipiscing elit &amp; sed do "
             "<a href=\"/ref?id=" + std::to_string(n) + "&amp;p=2\">eiusmod</a> tempor &mdash; incididunt ut "
             "<strong>labore</strong> et dolore magna aliqua.</p>\n";
    }
    out += "<ul>";
    for (int i = 0; i < 5; ++i) out += "<li>Item " + std::to_string(i) + " with <code>code</code></li>";
    // The header cells have no end tags and the class is unquoted, so the parser also meets markup
    // with implied ends.
    out += "</ul><table class=data><thead><tr><th>Name<th>Value<th>Note</thead><tbody>";
    for (int r = 0; r < 6; ++r) {
      out += "<tr><td>row " + std::to_string(r) + "</td><td align=right>" + std::to_string(r * 37) +
             "</td><td>&euro; note</td></tr>";
    }
    out += "</tbody></table></section>\n";
  }
  return out + "</body></html>";
}

// Parses at least once, then repeats until a second has passed or 50 rounds are done. A text of
// 5,000,000 bytes parsed 20 times in one second gives 100 MB/s.
double parse_mb_per_s(const std::string& html) {
  using clock = std::chrono::steady_clock;
  int rounds = 0;
  double secs = 0;
  auto start = clock::now();
  do {
    // Freeing the parsed document counts towards the time, except in the last round, where the
    // clock has been read before it is released.
    auto doc = miraloten::markup::parse_html_document(html);
    ++rounds;
    secs = std::chrono::duration<double>(clock::now() - start).count();
  } while (secs < 1.0 && rounds < 50);
  return double(html.size()) * rounds / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> docs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    docs.emplace_back(argv[i], std::string(std::istreambuf_iterator<char>(in), {}));
  }
  if (docs.empty()) docs.emplace_back("generated article", generated_article(5u << 20));
  for (const auto& [name, html] : docs) {
    std::printf("%s\t%.2f MB\t%.1f MB/s\n", name.c_str(), html.size() / 1e6, parse_mb_per_s(html));
  }
  return 0;
}
