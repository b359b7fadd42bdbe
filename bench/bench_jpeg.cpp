// Decodes JPEG files repeatedly and prints the time per decode, MB/s and
// megapixels/s (a profiling aid; bench_jpeg.py compares against Pillow).
//   bench_jpeg FILE... [-n REPEAT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/jpeg.h"

// Times repeated decodes of each JPEG file and derives two rates from the fastest: compressed
// bytes and decoded pixels per second. Each file is read into memory before its first decode, so
// the clock covers decoding alone.
int main(int argc, char** argv) {
  int repeat = 10;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    // A "-n" with nothing after it fails this test and is taken as a file name.
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_jpeg FILE... [-n REPEAT]\n");
    return 2;
  }
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e30;
    uint64_t pixels = 0;
    for (int r = 0; r < repeat; ++r) {
      auto start = std::chrono::steady_clock::now();
      auto image = miraloten::codec::decode_jpeg(data);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!image.ok()) {
        std::printf("%s: %s\n", name.c_str(), image.error().to_string().c_str());
        break;
      }
      // Widened before multiplying, so that the product is formed in 64 bits.
      pixels = uint64_t(image->width) * image->height;
      if (s < best) best = s;
    }
    // Still zero when no decode succeeded; the error has then been printed and there is no time to
    // report.
    if (pixels)
      std::printf("%s: %.2f ms, %.1f MB/s, %.1f MP/s\n", name.c_str(), best * 1e3, data.size() / best / 1e6,
                  pixels / best / 1e6);
  }
  return 0;
}
