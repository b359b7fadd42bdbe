// The accessibility audit and the table header check against their
// neighbours, in one run:
//  - facts and rules (run_a11y_audit, which parses its own text) over the
//    200-page acceptance document, against the plain parse of that HTML;
//  - check_table_semantics over a table-heavy document, against render_pdf
//    of the same document (the check runs inside each render's compile).
// Usage: bench_a11y [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "a11y/audit.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "html/walk/table_semantics.h"
#include "markup/html_parser.h"

namespace {

using namespace miraloten;
using Clock = std::chrono::steady_clock;

// The acceptance suite's 200-page document.
std::string long_document() {
  std::string out = "<html><body>";
  // Runs s from 1 to 465. Each part holds a heading, a paragraph, a two-item list and 23 filler
  // lines, so changing either loop bound changes the page count.
  for (int s = 1; s < 466; ++s) {
    std::string n = std::to_string(s);
    out += "<h2>Part " + n + "</h2><p>Paragraph of part " + n + " says a few plain words.</p><ul><li>item " + n +
           "a</li><li>item " + n + "b</li></ul>";
    for (int k = 0; k < 23; ++k)
      out += "<p>Filler line " + std::to_string(k) + " in part " + n + " ends here.</p>";
  }
  return out + "</body></html>";
}

// Builds tables whose headers attributes name ids that exist in the same table. In table 2, row 5,
// the row header has id t2-r5 and points to t2-n, while the quarter cell lists t2-q and t2-r5.
std::string table_document(int tables, int rows) {
  std::string out = "<html lang='en'><head><title>Tables</title></head><body>";
  for (int t = 0; t < tables; ++t) {
    // The table number in the prefix keeps ids unique across the document, since every table
    // repeats the same columns and row numbers.
    std::string p = "t" + std::to_string(t) + "-";
    out += "<table><thead><tr><th id='" + p + "n'>Name</th><th id='" + p + "q'>Quarter</th><th id='" + p +
           "v'>Value</th></tr></thead><tbody>";
    for (int r = 0; r < rows; ++r) {
      std::string rid = p + "r" + std::to_string(r);
      // The cell texts follow from r: row 5 reads Q2 (5 % 4 + 1) and 185 (5 * 37).
      out += "<tr><th id='" + rid + "' headers='" + p + "n'>Row " + std::to_string(r) + "</th><td headers='" + p +
             "q " + rid + "'>Q" + std::to_string(r % 4 + 1) + "</td><td headers='" + p + "v " + rid + "'>" +
             std::to_string(r * 37) + "</td></tr>";
    }
    out += "</tbody></table>";
  }
  return out + "</body></html>";
}

// Times each call on its own and sorts the samples, so one slow run barely moves the result. It
// needs repeats of at least 1, because an empty vector has no middle element; both kinds of caller
// clamp the count first.
template <class F>
double median_ms(int repeats, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With an even count this takes the upper of the two middle samples: for 4 runs, index 2, the
  // third smallest.
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the clamp turns into one run.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  const std::string html = long_document();
  const double parse = median_ms(repeats, [&] { markup::DomNodeRef doc = markup::parse_html_document(html); });
  size_t findings = 0;
  const double audit = median_ms(repeats, [&] { findings = a11y::run_a11y_audit({}, html, "strict").findings.size(); });
  std::printf("200-page document (%zu bytes): parse %.2f ms, facts+rules %.2f ms (%zu findings): %.2fx parse\n",
              html.size(), parse, audit, findings, audit / parse);

  const std::string tables = table_document(120, 30);
  // Parsed once outside the timer, so the check is measured on a ready tree while the render below
  // starts from the text.
  markup::DomNodeRef doc = markup::parse_html_document(tables);
  size_t nodes = 0;
  const double check = median_ms(repeats, [&] { nodes = html::walk::check_table_semantics(*doc).size(); });
  auto built = engine::PdfEngine::build(engine::EngineBuilder{});
  if (!built.ok()) {
    std::fprintf(stderr, "engine build failed\n");
    return 1;
  }
  const engine::PdfEngine& e = *built;
  size_t bytes = 0;
  // Half the repeats, rounded down: 7 becomes 3, and 1 becomes 0, which the clamp lifts back to 1.
  const double render = median_ms(std::max(1, repeats / 2), [&] {
    auto pdf = engine::render_to_buffer(e, tables, "");
    // A failed render shows up as 0 bytes in the printed line.
    bytes = pdf.ok() ? pdf->size() : 0;
  });
  std::printf("table document (%zu bytes, %zu table parts): check_table_semantics %.2f ms, render_pdf %.1f ms "
              "(%zu bytes): %.2f%% of the render\n",
              tables.size(), nodes, check, render, bytes, 100.0 * check / render);
  return 0;
}
