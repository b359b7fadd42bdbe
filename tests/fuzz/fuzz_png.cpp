// Hostile PNG files: decoding returns pixels or an error, never a crash, and
// the size probe agrees with the decoder.
#include <cstdint>
#include <cstdlib>

#include <vector>

#include "codec/checksum.h"
#include "codec/png.h"
#include "codec/sniff.h"
#include "fuzz_target.h"

namespace fuzz_png {

using namespace miraloten::codec;

namespace {

// A copy with every whole chunk's CRC recomputed, so that mutations reach
// the checks behind the CRC.
std::vector<uint8_t> with_crcs_repaired(const uint8_t* data, size_t size) {
  std::vector<uint8_t> d(data, data + size);
  size_t p = 8;
  while (p + 12 <= d.size()) {
    uint64_t len = uint64_t(d[p]) << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3];
    if (p + 12 + len > d.size()) break;
    uint32_t crc = crc32(std::span<const uint8_t>(d.data() + p + 4, len + 4));
    for (int i = 0; i < 4; ++i) d[p + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    p += 12 + len;
  }
  return d;
}

void check(std::span<const uint8_t> in) {
  auto probe = probe_image_size(in);
  // Keep runs fast: the decoder allocates the full image once the data checks out.
  if (probe.ok() && uint64_t(probe->first) * probe->second > (uint64_t(1) << 22)) return;
  auto r = decode_png(in);
  if (r.ok()) {
    if (!probe.ok() || probe->first != r->width || probe->second != r->height) std::abort();
    if (r->pixels.size() != size_t(r->width) * r->height * 4) std::abort();
    auto png = encode_png(r->pixels, r->width, r->height);
    if (!png.ok()) std::abort();
    auto back = decode_png(*png);
    if (!back.ok() || back->pixels != r->pixels) std::abort();
  }
  (void)sniff_image(in);
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(png, data, size) {
  check(std::span<const uint8_t>(data, size));
  std::vector<uint8_t> repaired = with_crcs_repaired(data, size);
  check(repaired);
  return 0;
}

}  // namespace fuzz_png
