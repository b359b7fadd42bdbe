// Benchmark: register every face of the font files under the given folders
// (default: Debian's DejaVu, Liberation 2, Noto and Noto CJK folders), per
// folder in ms per face; then ns per cmap_glyph_for_char over the code
// points a face maps and over random ones. Usage: bench_font [FOLDER...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "font/sfnt/names.h"
#include "font/faces/registry.h"
#include "font/sfnt/sfnt.h"

using namespace miraloten::font;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) folders.push_back(argv[i]);
  if (folders.empty())
    folders = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
               "/usr/share/fonts/truetype/noto", "/usr/share/fonts/opentype/noto"};
  std::vector<uint8_t> sample_bytes;  // the first face registered: the cmap sample
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // Each face: its bytes as registration receives them (collections cut
    // out face by face, as a file naming that face would be).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> faces;
    for (const auto& f : files) {
      std::string ext = f.extension().string();
      std::vector<uint8_t> bytes = read_file(f);
      if (ext == ".ttc" || ext == ".otc") {
        for (uint32_t i = 0; i < sfnt_face_count(bytes); ++i) faces.push_back({f.string() + "#" + std::to_string(i), bytes});
      } else if (ext == ".ttf" || ext == ".otf") {
        faces.push_back({f.string(), std::move(bytes)});
      }
    }
    if (faces.empty()) continue;
    double best = 1e30;
    size_t registered = 0;
    for (int r = 0; r < 3; ++r) {
      FontRegistry registry;
      auto t0 = Clock::now();
      for (size_t i = 0; i < faces.size(); ++i) {
        const auto& [name, bytes] = faces[i];
        std::vector<uint8_t> data = bytes;
        size_t hash = name.rfind('#');
        if (hash != std::string::npos) {
          auto face = extract_collection_face(data, uint32_t(std::stoul(name.substr(hash + 1))));
          if (!face) continue;
          data = std::move(*face);
        }
        (void)load_font_collection(registry, std::move(data), name, FontSourceKind::File);
      }
      best = std::min(best, seconds_since(t0));
      registered = registry.faces().size();
      if (sample_bytes.empty() && registered) sample_bytes = *registry.faces()[0].data;
    }
    std::printf("%-40s faces %4zu  registered %4zu  %.3f ms per face\n", folder.c_str(), faces.size(), registered,
                1000.0 * best / double(faces.size()));
  }
  if (sample_bytes.empty()) return 0;
  auto dir = parse_sfnt_table_directory(sample_bytes, 0);
  if (!dir.ok()) return 1;
  std::vector<uint32_t> mapped, random;
  for (uint32_t c = 0; c < 0x30000; ++c)
    if (cmap_glyph_for_char(*dir, c)) mapped.push_back(c);
  std::mt19937 rng(1);
  for (int i = 0; i < 1 << 20; ++i) random.push_back(rng() % 0x110000);
  for (auto* codes : {&mapped, &random}) {
    uint64_t sum = 0;
    auto t0 = Clock::now();
    size_t n = 0;
    while (n < 4'000'000)
      for (uint32_t c : *codes) {
        sum += cmap_glyph_for_char(*dir, c).value_or(0);
        ++n;
      }
    double s = seconds_since(t0);
    std::printf("cmap_glyph_for_char (%s, %zu codes): %.1f ns per call (checksum %llu)\n",
                codes == &mapped ? "mapped" : "random", codes->size(), 1e9 * s / double(n),
                (unsigned long long)sum);
  }
  return 0;
}
