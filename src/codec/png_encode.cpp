// PNG writer: 8-bit RGBA, one adaptive filter per row, parallel deflate.
#include <algorithm>
#include <cstring>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/png.h"

namespace miraloten::codec {

namespace {

constexpr size_t kIdatChunk = 1048576;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}


inline uint64_t cost(uint8_t v) { return v < 128 ? v : 256u - v; }

}  // namespace

void write_png_chunk(std::vector<uint8_t>& out, const char type[4], std::span<const uint8_t> data) {
  put_be32(out, uint32_t(data.size()));
  size_t type_at = out.size();
  out.resize(type_at + 4 + data.size());
  std::memcpy(out.data() + type_at, type, 4);
  if (!data.empty()) std::memcpy(out.data() + type_at + 4, data.data(), data.size());
  uint32_t crc = crc32(std::span<const uint8_t>(out.data() + type_at, 4 + data.size()));
  put_be32(out, crc);
}

Result<std::vector<uint8_t>, ImageError> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  if (uint64_t(width) * height > kMaxImagePixels) return err(ImageError{"PNG dimensions exceed the image limit", 0});
  if (width == 0 || height == 0) return err(ImageError{"PNG dimensions must be nonzero", 0});
  const size_t stride = size_t(width) * 4;
  if (pixels.size() != stride * height) return err(ImageError{"RGBA buffer length does not match dimensions", 0});
  return encode_png_rows(width, height,
                         [&](uint32_t y, uint8_t* out) { std::memcpy(out, pixels.data() + size_t(y) * stride, stride); });
}

Result<std::vector<uint8_t>, ImageError> encode_png_rows(uint32_t width, uint32_t height, const PngRowSource& source) {
  if (uint64_t(width) * height > kMaxImagePixels) return err(ImageError{"PNG dimensions exceed the image limit", 0});
  if (width == 0 || height == 0) return err(ImageError{"PNG dimensions must be nonzero", 0});
  const size_t stride = size_t(width) * 4;

  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t ihdr[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                      uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                      8, 6, 0, 0, 0};
  write_png_chunk(out, "IHDR", ihdr);
  // The compressed stream is cut into IDAT chunks of kIdatChunk bytes as it
  // comes, the last one shorter.
  std::vector<uint8_t> idat;
  idat.reserve(kIdatChunk);
  ZlibStreamWriter z(uint64_t(stride + 1) * height, 64, [&](std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const size_t take = std::min(bytes.size(), kIdatChunk - idat.size());
      idat.insert(idat.end(), bytes.begin(), bytes.begin() + take);
      bytes = bytes.subspan(take);
      if (idat.size() == kIdatChunk) {
        write_png_chunk(out, "IDAT", idat);
        idat.clear();
      }
    }
  });

  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(stride, 0), std::vector<uint8_t>(stride, 0)};
  std::vector<uint8_t> cand[5];
  for (auto& c : cand) c.resize(stride);
  std::vector<uint8_t> filtered(stride + 1);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows[y & 1].data();
    const uint8_t* up = rows[(y & 1) ^ 1].data();  // zeros above the first row
    source(y, row);
    // A row may hold 2^30 bytes: the sums need 64 bits.
    uint64_t score[5] = {0, 0, 0, 0, 0};
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= 4 ? row[x - 4] : 0;
      int b = up[x];
      int c = x >= 4 ? up[x - 4] : 0;
      uint8_t v = row[x];
      uint8_t f0 = v, f1 = uint8_t(v - a), f2 = uint8_t(v - b), f3 = uint8_t(v - ((a + b) >> 1)),
              f4 = uint8_t(v - paeth(a, b, c));
      cand[0][x] = f0;
      cand[1][x] = f1;
      cand[2][x] = f2;
      cand[3][x] = f3;
      cand[4][x] = f4;
      score[0] += cost(f0);
      score[1] += cost(f1);
      score[2] += cost(f2);
      score[3] += cost(f3);
      score[4] += cost(f4);
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (score[f] < score[best]) best = f;
    filtered[0] = uint8_t(best);
    std::memcpy(filtered.data() + 1, cand[best].data(), stride);
    z.write(filtered);
  }
  z.finish();
  if (!idat.empty()) write_png_chunk(out, "IDAT", idat);
  static const uint8_t kEmpty[1] = {0};
  write_png_chunk(out, "IEND", std::span<const uint8_t>(kEmpty, 0));
  return out;
}

}  // namespace miraloten::codec
