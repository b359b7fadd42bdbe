// Asset lookups and Base64: a bundle lookup among 1,000 assets (by name, by
// a path whose final component is a name, by a file:// URI, and a miss) and
// decoding 8 MiB of Base64. Not a test: prints nanoseconds per lookup and
// MiB/s (bench/bench_engine.py compares the decoder with Python's).
#include <cstdio>
#include <string>

#include "assets/resolve.h"
#include "bench_timing.h"
#include "core/base64.h"

using namespace miraloten;

int main() {
  assets::AssetList list;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    list.push_back({"img/pic" + n + ".png", "bytes", "/srv/site/images/pic" + n + ".png", false,
                    i % 3 ? assets::AssetKind::Image : assets::AssetKind::Css});
  }
  const assets::AssetSet set(list);
  const char* refs[] = {"img/pic777.png", "static/pic500.png", "file:///srv/site/images/pic999.png",
                        "IMG\\PIC10.PNG", "missing.png"};
  for (const char* ref : refs) {
    const assets::Asset* found = nullptr;
    const double ns = ns_per_call([&](size_t) { found = set.find(ref); }, 200000);
    std::printf("lookup %-36s %6.1f ns  %s\n", ref, ns, found ? found->name.c_str() : "(none)");
  }

  std::string raw(8 << 20, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(i * 2654435761u >> 13);
  const std::string text = core::encode_base64(raw);
  size_t out = 0;
  const double s = best_seconds([&] { out = core::decode_base64(text)->size(); });
  std::printf("decode_base64 8 MiB: %.2f ms, %.0f MiB/s (%zu bytes)\n", s * 1e3, 8.0 / s, out);
  const double e = best_seconds([&] { out = core::encode_base64(raw).size(); });
  std::printf("encode_base64 8 MiB: %.2f ms, %.0f MiB/s\n", e * 1e3, 8.0 / e);
  return 0;
}
