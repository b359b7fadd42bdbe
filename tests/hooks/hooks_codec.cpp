// Test hooks over the codecs, for the zlib and Pillow oracles.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/png.h"
#include "codec/raster_sampling.h"
#include "codec/sniff.h"
#include "hook_buffers.h"

using namespace miraloten::codec;

extern "C" {

// 0 on success with *out (malloc'd) and *out_len; 1 with the error display text.
int mqh_inflate_zlib(const unsigned char* data, size_t len, unsigned long long limit, unsigned char** out,
                     size_t* out_len, char* err, size_t err_cap) {
  // The output pointers are written only after success, so a caller must test the return code
  // before it reads or frees *out.
  auto r = inflate_zlib(std::span<const uint8_t>(data, len), limit);
  if (!r.ok()) {
    put_text(r.error().to_string(), err, err_cap);
    return 1;
  }
  *out = to_malloc(*r);
  *out_len = r->size();
  return 0;
}

// Compression has no error path here: the result is used at once, and the buffer left in *out is
// the caller's to release with mqh_free.
void mqh_deflate_zlib(const unsigned char* data, size_t len, unsigned effort, unsigned char** out, size_t* out_len) {
  auto z = deflate_zlib_parallel(std::span<const uint8_t>(data, len), effort);
  *out = to_malloc(z);
  *out_len = z.size();
}

// Both checksums cover the whole buffer in one call; there is no parameter for carrying a running
// value from one chunk to the next.
unsigned mqh_adler32(const unsigned char* data, size_t len) { return adler32(std::span<const uint8_t>(data, len)); }
unsigned mqh_crc32(const unsigned char* data, size_t len) { return crc32(std::span<const uint8_t>(data, len)); }

// Decodes image bytes into RGBA: by signature (png_only 0) or as PNG
// (png_only 1); 0 ok, 1 error text.
int mqh_decode_image(const unsigned char* data, size_t len, int png_only, unsigned char** out, unsigned* width,
                     unsigned* height, unsigned* color_kind, char* err, size_t err_cap) {
  std::span<const uint8_t> bytes(data, len);
  // Any nonzero png_only skips the signature check and goes straight to the PNG decoder. Both
  // calls give the same result type, so the error handling and copying below serve either route.
  auto r = png_only ? decode_png(bytes, false) : sniff_image(bytes);
  if (!r.ok()) {
    put_text(r.error().to_string(), err, err_cap);
    return 1;
  }
  *out = to_malloc(r->pixels);
  *width = r->width;
  *height = r->height;
  *color_kind = unsigned(r->color_kind);
  return 0;
}

int mqh_probe_image_size(const unsigned char* data, size_t len, unsigned* width, unsigned* height, char* err,
                         size_t err_cap) {
  // Only the two numbers come back, width first and height second, so there is no buffer to free
  // after this call.
  auto r = probe_image_size(std::span<const uint8_t>(data, len));
  if (!r.ok()) {
    put_text(r.error().to_string(), err, err_cap);
    return 1;
  }
  *width = r->first;
  *height = r->second;
  return 0;
}

int mqh_encode_png(const unsigned char* pixels, size_t len, unsigned width, unsigned height, unsigned char** out,
                   size_t* out_len, char* err, size_t err_cap) {
  auto r = encode_png(std::span<const uint8_t>(pixels, len), width, height);
  if (!r.ok()) {
    put_text(r.error().to_string(), err, err_cap);
    return 1;
  }
  *out = to_malloc(*r);
  *out_len = r->size();
  return 0;
}

// The 240 x 320 thumbnail of a grey image into out (76800 bytes).
void mqh_sample_page_thumbnail(const unsigned char* pixels, unsigned width, unsigned height, unsigned char* out) {
  // One byte per pixel is copied, so pixels must hold width times height bytes. The cast comes
  // before the multiplication to keep the product out of 32 bits: 70000 x 70000 is 4900000000,
  // above the 4294967295 an unsigned can hold.
  GrayImage img{std::vector<uint8_t>(pixels, pixels + size_t(width) * height), width, height};
  // The copy below takes its length from this thumbnail, not from the caller, so changing the
  // thumbnail size also means changing the buffer callers pass.
  GrayImage t = sample_page_thumbnail(img);
  std::memcpy(out, t.pixels.data(), t.pixels.size());
}
}
