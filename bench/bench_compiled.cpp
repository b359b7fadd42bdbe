// Compiled-document DOM work per worker: cloning a 10,000-node snapshot, and
// binding rows of 20 text slots and 3 bound elements, over 10,000 rows (the
// first and the last thousand rows are timed apart, to show no growth).
// Usage: bench_compiled
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "compiled/dom_snapshot.h"
#include "compiled/html_bindings.h"
#include "markup/html_parser.h"

using namespace miraloten;
using namespace miraloten::compiled;

namespace {

// Only differences between two readings mean anything, as the steady clock's starting point is
// arbitrary.
double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the root and everything below it with an explicit stack, so deep trees use no call depth.
// The stack holds pointers into the tree, which must stay unchanged during the walk.
std::size_t count_nodes(const CompiledDomNode& n) {
  std::size_t total = 0;
  std::vector<const CompiledDomNode*> stack{&n};
  while (!stack.empty()) {
    const CompiledDomNode* c = stack.back();
    stack.pop_back();
    ++total;
    for (const CompiledDomNode& k : c->children) stack.push_back(&k);
  }
  return total;
}

}  // namespace

int main() {
  // A 10,000-node document: sections of headings, paragraphs with inline
  // markup, and table rows.
  std::string html = "<!DOCTYPE html><html><head><title>t</title></head><body>";
  // At roughly 23 nodes a section, 435 sections reach the intended size; the printed figure is the
  // real count.
  for (int s = 0; s < 435; ++s) {
    html += "<section class=s id=s" + std::to_string(s) + "><h2>Heading " + std::to_string(s) + "</h2>";
    html += "<p class=lead>Some <em>text</em> and <a href='#x'>a link</a>.</p>";
    html += "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table></section>";
  }
  html += "</body></html>";
  SlotIds none;
  CompiledDomSnapshot big;
  big.root = lower_dom_node(*markup::parse_html_document(html), none);
  std::size_t nodes = count_nodes(big.root);
  // Larger than any possible timing, so the first clone replaces it.
  double best_clone = 1e18;
  for (int i = 0; i < 50; ++i) {
    double t0 = now_us();
    WorkerDom w = clone_compiled_dom(big);
    // Read while w is still alive, so freeing the clone is not part of its time.
    double t1 = now_us();
    best_clone = std::min(best_clone, t1 - t0);
  }
  std::printf("clone_compiled_dom: %zu nodes in %.3f ms (best of 50)\n", nodes, best_clone / 1000);

  // A row template: 20 text slots and 3 bound elements (a div, a td, a tr).
  std::string row_html = "<!DOCTYPE html><html><body><h1>{{t0}}</h1>";
  for (int i = 1; i < 20; ++i) row_html += "<p>Field " + std::to_string(i) + ": {{t" + std::to_string(i) + "}}</p>";
  row_html += "<div data-mq-bind-html=notes></div><table><tr><td data-mq-bind-html=cell></td></tr>"
              "<tr data-mq-bind-html=row></tr></table></body></html>";
  SlotIds ids;
  // The size is read before the insertion, so ids run 0, 1, 2 and so on: t0 to t19 take 0 to 19,
  // then notes 20, cell 21 and row 22. The columns below are indexed by these numbers, so the
  // order of the emplace calls matters.
  for (int i = 0; i < 20; ++i) ids.emplace("t" + std::to_string(i), ids.size());
  ids.emplace("notes", ids.size());
  ids.emplace("cell", ids.size());
  ids.emplace("row", ids.size());
  CompiledDomSnapshot snap;
  snap.root = lower_dom_node(*markup::parse_html_document(row_html), ids);
  // These two counts must agree with the ids above: 20 + 3 = 23 slots, one column each.
  snap.text_slot_count = 20;
  snap.element_slot_count = 3;

  const std::size_t rows = 10000;
  std::vector<BindingColumn> cols(ids.size());
  for (std::size_t r = 0; r < rows; ++r) {
    // The text differs for each row and slot: row 2, slot 3 gives "value 65".
    for (int i = 0; i < 20; ++i) cols[i].push_back("value " + std::to_string(r * 31 + i));
    cols[20].push_back("<p>Note <b>" + std::to_string(r) + "</b> with <a href='#n'>a link</a></p>");
    cols[21].push_back("<span>" + std::to_string(r) + "</span> units");
    cols[22].push_back("<td>" + std::to_string(r) + "</td><td>x</td><td>y</td>");
  }
  // One clone serves all rows and is bound again each time, so leftovers building up in it would
  // show as slower late rows.
  WorkerDom w = clone_compiled_dom(snap);
  std::vector<double> per_row(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    double t0 = now_us();
    auto ok = bind_compiled_html(w, cols, r);
    // Taken before the result is checked, so the error handling is not timed.
    per_row[r] = now_us() - t0;
    if (!ok.ok()) {
      std::printf("row %zu: %s\n", r, ok.error().message.c_str());
      return 1;
    }
  }
  // Averages the half-open range from..to, which must not be empty.
  auto mean = [&](std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += per_row[i];
    return s / double(to - from);
  };
  // Sorts a copy, because the means of the first and last thousand rows need per_row in row order.
  std::vector<double> sorted = per_row;
  std::sort(sorted.begin(), sorted.end());
  std::printf("bind_compiled_html (20 text slots, 3 bound elements), %zu rows:\n", rows);
  std::printf("  median %.2f us, mean of rows 0-999 %.2f us, mean of rows 9000-9999 %.2f us\n", sorted[rows / 2],
              mean(0, 1000), mean(rows - 1000, rows));
  return 0;
}
