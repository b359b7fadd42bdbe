// Fuzz target: the JPEG decoder must return an image or an error for any input.
// Besides the raw input, the input's bytes also serve as the entropy-coded
// data of fixed sequential and progressive headers, so that mutations reach
// the block decoders instead of stopping at the first marker.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../unit/jpeg/jpeg_builder.h"
#include "codec/jpeg.h"
#include "fuzz_target.h"

namespace fuzz_jpeg {

namespace {

void check(const std::vector<uint8_t>& data) {
  auto result = miraloten::codec::decode_jpeg(data);
  if (result.ok()) {
    const auto& image = result.value();
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
      std::abort();
  } else if (result.error().offset > data.size()) {
    std::abort();
  }
}

using jpegtest::Bytes;

Bytes part(const uint8_t* data, size_t size, size_t i, size_t parts) {
  return Bytes(data + size * i / parts, data + size * (i + 1) / parts);
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(jpeg, data, size) {
  using namespace jpegtest;
  check(Bytes(data, data + size));

  static const Bytes tables = dqt() + dht_dc() + dht_ac();
  // Sequential 4:2:0 with a restart interval of 2.
  static const Bytes sequential = soi() + tables + segment(0xDD, {0, 2}) +
                                  sof(0xC0, 40, 24, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}}) +
                                  sos({{1, 0x00}, {2, 0x00}, {3, 0x00}});
  check(sequential + Bytes(data, data + size) + eoi());

  // Progressive gray: DC first, AC first, AC refinement, DC refinement.
  static const Bytes head = soi() + tables + sof(0xC2, 24, 16, {{1, 0x11, 0}});
  check(head + sos({{1, 0}}, 0, 0, 0x01) + part(data, size, 0, 4) + sos({{1, 0}}, 1, 63, 0x01) +
        part(data, size, 1, 4) + sos({{1, 0}}, 1, 63, 0x10) + part(data, size, 2, 4) + sos({{1, 0}}, 0, 0, 0x10) +
        part(data, size, 3, 4) + eoi());
  return 0;
}

}  // namespace fuzz_jpeg
