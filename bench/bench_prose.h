// The prose document of the text benchmarks: the preview sans face in a font
// registry, and the paragraphs and width from the command line (a document
// file with paragraphs separated by blank lines, then a width in points), or
// built-in prose at 450 pt.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "font/faces/base14.h"
#include "font/faces/registry.h"

namespace bench_prose {

inline const char* kProse =
    "Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy lies a "
    "small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is an utterly "
    "insignificant little blue green planet whose ape-descended life forms are so amazingly primitive that they "
    "still think digital watches are a pretty neat idea.";

inline std::vector<std::string> paragraphs_of(const std::string& text) {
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

// The preview sans face loaded into a registry of its own, and its name there.
struct SansFace {
  std::shared_ptr<miraloten::font::FontRegistry> registry;
  std::string name;
};

// Nothing when the face does not load.
inline std::optional<SansFace> load_sans() {
  using namespace miraloten;
  auto registry = std::make_shared<font::FontRegistry>();
  const font::PreviewFont sans = *font::normalize_font_name("Helvetica");
  auto name = font::load_font_collection(*registry, std::vector<uint8_t>(sans.bytes.begin(), sans.bytes.end()),
                                         "Sans", font::FontSourceKind::Bundle);
  if (!name.ok()) return std::nullopt;
  return SansFace{std::move(registry), *name};
}

// The paragraphs of the document named by argv[1], or 200 copies of the prose.
inline std::vector<std::string> document(int argc, char** argv) {
  std::vector<std::string> doc;
  if (argc > 1) {
    std::ifstream f(argv[1]);
    std::stringstream s;
    s << f.rdbuf();
    doc = paragraphs_of(s.str());
  } else {
    for (int i = 0; i < 200; ++i) doc.emplace_back(kProse);
  }
  return doc;
}

// The width of argv[2] in points, or 450 pt.
inline miraloten::Pt width(int argc, char** argv) {
  return miraloten::Pt::from_milli(argc > 2 ? int64_t(std::atof(argv[2]) * 1000) : 450000);
}

}  // namespace bench_prose
