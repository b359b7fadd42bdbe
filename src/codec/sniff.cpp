// Image decoding by signature and the size probe.
#include <cstring>

#include "codec/png.h"
#include "codec/sniff.h"

namespace miraloten::codec {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(std::span<const uint8_t> d) { return d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0; }
bool is_jpeg(std::span<const uint8_t> d) { return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8; }

ImageError image_error(const char* message, uint64_t offset) { return ImageError{message, offset}; }

// Width and height of the first JPEG frame header, reading only markers.
Result<std::pair<uint32_t, uint32_t>, ImageError> probe_jpeg(std::span<const uint8_t> d) {
  // Invariant of the walk: p stands on the FF that begins a marker, starting at 2, just past the
  // FF D8 that is_jpeg matched.
  const size_t n = d.size();
  size_t p = 2;
  while (p < n) {
    if (d[p] != 0xFF) return err(image_error("expected JPEG marker", p));
    while (p < n && d[p] == 0xFF) ++p;
    // Any run of FF fill bytes has been skipped, so d[p] is the marker code itself.
    if (p >= n) return err(image_error("truncated JPEG marker", n));
    uint8_t c = d[p];
    size_t q = p + 1;
    // After DA comes scan data without segment lengths, so the walk cannot go on past it, and D9
    // ends the image.
    if (c == 0xD9 || c == 0xDA) return err(image_error("JPEG omits a supported frame header", q));
    // These markers stand alone: no length follows, so the next marker begins right after the
    // code.
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
      p = q;
      continue;
    }
    if (n - q < 2) return err(image_error("truncated JPEG segment length", q));
    // The length counts its own two bytes but not the marker. With the code at 3, q is 4, and a
    // length of 16 puts the next marker at 20.
    size_t L = size_t(d[q]) << 8 | d[q + 1];
    if (L < 2) return err(image_error("invalid JPEG segment length", q));
    if (q + L > n) return err(image_error("truncated JPEG segment", q));
    // C4, C8 and CC lie within the frame header range but are not frame headers: C4 holds Huffman
    // tables and CC arithmetic coding conditions.
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
      // Eight bytes cover the length, the sample precision, height, width and component count, so
      // the reads up to q + 6 stay within the segment.
      if (L < 8) return err(image_error("truncated JPEG frame header", q));
      uint32_t height = uint32_t(d[q + 3]) << 8 | d[q + 4];
      uint32_t width = uint32_t(d[q + 5]) << 8 | d[q + 6];
      if (width == 0 || height == 0) return err(image_error("JPEG dimensions must be nonzero", q));
      if (uint64_t(width) * height > kMaxImagePixels)
        return err(image_error("JPEG dimensions exceed the decoded image limit", q));
      return std::pair<uint32_t, uint32_t>(width, height);
    }
    p = q + L;
  }
  return err(image_error("JPEG omits a supported frame header", p));
}

}  // namespace

Result<DecodedImage, ImageError> sniff_image(std::span<const uint8_t> data) {
  if (is_png(data)) return decode_png(data, false);
  if (is_jpeg(data)) return decode_png(data, true);
  return err(image_error("unrecognized image signature", 0));
}

Result<std::pair<uint32_t, uint32_t>, ImageError> probe_image_size(std::span<const uint8_t> data) {
  if (is_png(data)) {
    MQ_TRY(PngHeader h, parse_png_header(data));
    return std::pair<uint32_t, uint32_t>(h.width, h.height);
  }
  if (is_jpeg(data)) return probe_jpeg(data);
  return err(image_error("unrecognized image signature", 0));
}

}  // namespace miraloten::codec
