// Paragraph layout speed in the preview sans face: cold `layout_text` (a new
// paragraph each time, so both memos start empty) in nanoseconds per
// character, a memo hit in nanoseconds, and the seconds to wrap every
// paragraph of a document (paragraphs separated by blank lines) at a width.
//
// Usage: bench_text_layout [document.txt [width_pt]]   (default: built-in prose, 450 pt)
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "font/base14.h"
#include "font/registry.h"
#include "layout/paragraph.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

const char* kProse =
    "Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy lies a "
    "small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is an utterly "
    "insignificant little blue green planet whose ape-descended life forms are so amazingly primitive that they "
    "still think digital watches are a pretty neat idea.";

std::vector<std::string> paragraphs_of(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!current.empty()) current.push_back(' ');
    current += line;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto registry = std::make_shared<font::FontRegistry>();
  const font::PreviewFont sans = *font::normalize_font_name("Helvetica");
  auto name = font::load_font_collection(*registry, std::vector<uint8_t>(sans.bytes.begin(), sans.bytes.end()),
                                         "Sans", font::FontSourceKind::Bundle);
  if (!name.ok()) return 1;
  std::vector<std::string> doc;
  if (argc > 1) {
    std::ifstream f(argv[1]);
    std::stringstream s;
    s << f.rdbuf();
    doc = paragraphs_of(s.str());
  } else {
    for (int i = 0; i < 200; ++i) doc.emplace_back(kProse);
  }
  const Pt width = Pt::from_milli(argc > 2 ? int64_t(std::atof(argv[2]) * 1000) : 450000);
  auto make = [&](const std::string& text) {
    Paragraph p = Paragraph::new_plain(text);
    p.fonts = registry;
    p.style.font_name = std::make_shared<const std::string>(*name);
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
