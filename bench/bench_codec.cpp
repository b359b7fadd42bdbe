// Codec throughput: inflate, deflate (one worker and all workers), PNG
// encode and decode, on a few MiB of text-like and image-like data.
// Python's zlib and Pillow figures on the same data: bench/bench_codec.py.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "codec/flate.h"
#include "codec/png.h"
#include "parallel/parallel.h"

using namespace miraloten::codec;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed seed makes the data the same on every run, so figures can be compared.
std::vector<uint8_t> text_like(size_t n) {
  std::mt19937 rng(1);
  std::vector<std::string> words;
  const char* letters = "etaoinshrdlucmfwypvbgkjqxz";
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    int len = 1 + int(rng() % 9);
    // The smaller of two draws favours the front of the list: index 0 comes up about 7.5% of the
    // time instead of 3.8%. The minimum is also the same whichever draw is evaluated first.
    for (int k = 0; k < len; ++k) w += letters[std::min<size_t>(rng() % 26, rng() % 26)];
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  while (out.size() < n) {
    // The same skew makes some words far more frequent than others, which gives the compressor
    // repeats to find.
    const std::string& w = words[std::min<size_t>(rng() % words.size(), rng() % words.size())];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  // The loop can run past n by part of a word, so the tail is cut to the exact size.
  out.resize(n);
  return out;
}

// A smooth gradient with noise and flat regions, RGBA.
std::vector<uint8_t> image_like(uint32_t w, uint32_t h) {
  std::mt19937 rng(2);
  // Widening w first keeps the product out of 32-bit arithmetic.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // Tiles of 64 by 64 pixels, every third one along a row or column free of noise: tile (1, 2)
      // sums to 3 and is flat. The gradient still runs through it.
      bool flat = (x / 64 + y / 64) % 3 == 0;
      int noise = flat ? 0 : int(rng() % 5);
      p[0] = uint8_t(x * 255 / w + noise);
      p[1] = uint8_t(y * 255 / h + noise);
      // Only the low 8 bits are kept, so this ramp starts again every 1024 steps of x + y.
      p[2] = uint8_t((x + y) / 4);
      p[3] = 255;
    }
  return px;
}

// The worker count is given to a map over a single dummy item, whose one result is the compressed
// stream. This lets the same deflate call be timed under different counts.
std::vector<uint8_t> deflate_with_threads(size_t threads, const std::vector<uint8_t>& data, uint32_t effort) {
  std::vector<int> one = {0};
  return miraloten::parallel::parallel_map_chunks_with_threads(
      threads, one, [&](size_t, const int&) { return deflate_zlib_parallel(data, effort); })[0];
}

void report(const char* what, size_t bytes, double seconds) {
  std::printf("%-44s %9.1f MB/s\n", what, bytes / seconds / 1e6);
}

}  // namespace

int main() {
  const size_t all = miraloten::parallel::worker_thread_count();
  std::printf("workers: %zu\n", all);
  // Both sets hold 8,388,608 bytes: 8 << 20 for the text, and 1024 * 2048 * 4 for the image.
  struct Set {
    const char* name;
    std::vector<uint8_t> data;
  } sets[] = {{"text", text_like(8 << 20)}, {"image", image_like(1024, 2048)}};
  for (const auto& s : sets) {
    std::printf("-- %s, %zu bytes\n", s.name, s.data.size());
    for (uint32_t effort : {4u, 64u}) {
      std::vector<uint8_t> z;
      double t1 = best_seconds([&] { z = deflate_with_threads(1, s.data, effort); }, 3);
      // This overwrites z, so the ratio and the inflate timing below both use the stream made with
      // all workers.
      double tn = best_seconds([&] { z = deflate_with_threads(all, s.data, effort); }, 3);
      char line[96];
      std::snprintf(line, sizeof line, "deflate effort %u, 1 worker (ratio %.3f)", effort, double(z.size()) / s.data.size());
      report(line, s.data.size(), t1);
      std::snprintf(line, sizeof line, "deflate effort %u, %zu workers (x%.1f)", effort, all, t1 / tn);
      report(line, s.data.size(), tn);
      double ti = best_seconds([&] { (void)inflate_zlib(z, s.data.size()); });
      std::snprintf(line, sizeof line, "inflate of effort-%u stream (output rate)", effort);
      report(line, s.data.size(), ti);
    }
  }
  const uint32_t w = 1024, h = 2048;
  auto px = image_like(w, h);
  std::vector<uint8_t> png;
  double te = best_seconds([&] { png = *encode_png(px, w, h); }, 3);
  // Both PNG rates count raw pixel bytes, not the size of the PNG, so encode and decode compare
  // directly.
  report("PNG encode (RGBA pixel rate)", px.size(), te);
  double td = best_seconds([&] { (void)decode_png(png); });
  report("PNG decode (RGBA pixel rate)", px.size(), td);
  return 0;
}
