// SVG rendering: parse and replay per element over SVG files (the shared
// suite's shapes by default), and a size-cache hit of an SvgFlowable.
// Usage: bench_svg [FILE...]   prints "parse+replay ns/element" and "cache hit ns".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "layout/containers/image_flowables.h"
#include "markup/xml.h"
#include "svg/document.h"
#include "svg/replay.h"

using namespace miraloten;

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) paths.push_back(argv[i]);
  if (paths.empty()) {
    // Beside the source tree (a compiler cache may make __FILE__ relative, so
    // the working directory's neighbour is tried as well).
    for (const std::filesystem::path& suite :
         {std::filesystem::path(__FILE__).parent_path() / "../../shared/testdata/svg-suite/shapes",
          std::filesystem::path("../shared/testdata/svg-suite/shapes")}) {
      if (!std::filesystem::is_directory(suite)) continue;
      for (const auto& e : std::filesystem::recursive_directory_iterator(suite))
        if (e.path().extension() == ".svg") paths.push_back(e.path().string());
      break;
    }
  }
  std::vector<std::string> texts;
  size_t elements = 0;
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (auto doc = markup::parse_xml(texts.back())) elements += doc->nodes.size();
  }
  const Pt side = Pt::from_points(150);
  const double seconds = best_seconds([&] {
    for (const std::string& t : texts) {
      canvas::Canvas c(side, side);
      svg::replay_svg_items(svg::parse_svg_document(t, side, side), c, Pt::ZERO, Pt::ZERO);
    }
  });
  std::printf("files %zu elements %zu parse+replay %.0f ns/element\n", texts.size(), elements,
              elements ? seconds * 1e9 / double(elements) : 0.0);

  const std::string icon = "<svg viewBox='0 0 10 10'><rect width='10' height='10'/></svg>";
  layout::SvgFlowable f;
  f.source = std::make_shared<const std::string>(icon);
  f.image = svg::compile_svg_image(icon, Pt::from_points(10), Pt::from_points(10), {}, false);
  f.size_cache = std::make_shared<layout::SvgSizeCache>();
  (void)f.image_for_size(Pt::from_points(20), Pt::from_points(20));
  const double hit = ns_per_call([&](size_t) { (void)f.image_for_size(Pt::from_points(20), Pt::from_points(20)); },
                                 1'000'000);
  std::printf("size cache hit %.0f ns\n", hit);
  return 0;
}
