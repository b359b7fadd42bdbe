// Paragraph layout speed in the preview sans face: cold `layout_text` (a new
// paragraph each time, so both memos start empty) in nanoseconds per
// character, a memo hit in nanoseconds, and the seconds to wrap every
// paragraph of a document (paragraphs separated by blank lines) at a width.
//
// Usage: bench_text_layout [document.txt [width_pt]]   (default: built-in prose, 450 pt)
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_prose.h"
#include "bench_timing.h"
#include "layout/text/paragraph.h"

using namespace miraloten;
using namespace miraloten::layout;

int main(int argc, char** argv) {
  const std::optional<bench_prose::SansFace> sans = bench_prose::load_sans();
  if (!sans) return 1;
  const auto& registry = sans->registry;
  const std::vector<std::string> doc = bench_prose::document(argc, argv);
  const Pt width = bench_prose::width(argc, argv);
  auto make = [&](const std::string& text) {
    Paragraph p = Paragraph::new_plain(text);
    p.fonts = registry;
    p.style.edit().font_name = std::make_shared<const std::string>(sans->name);
    return p;
  };
  size_t chars = 0;
  for (const auto& t : doc) chars += t.size();

  const double cold = best_seconds([&] {
    for (const auto& t : doc) layout_text(make(t), width);
  });
  Paragraph warm = make(doc.front());
  layout_text(warm, width);
  const size_t hits = 1000000;
  const double hit = best_seconds([&] {
    for (size_t i = 0; i < hits; ++i) layout_text(warm, width);
  });
  const double wrap_all = best_seconds([&] {
    for (const auto& t : doc) make(t).wrap(width, Pt::UNBOUNDED);
  });
  std::printf("cold_ns_per_char %.1f\nmemo_hit_ns %.1f\ndocument_seconds %.6f\nparagraphs %zu\nchars %zu\n",
              cold * 1e9 / double(chars), hit * 1e9 / double(hits), wrap_all, doc.size(), chars);
  return 0;
}
