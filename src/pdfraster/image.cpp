/*
 * Turns the stream of a PDF image XObject into either a complete JPEG or PNG file or straight RGBA
 * pixels, and turns that result into a data URI or raster pixels. The decoder first looks for data
 * it can pass through, then for filters answered with a placeholder, and only then undoes the
 * filters and reads samples row by row. Soft masks use the same sample reader and color space
 * parser and end as one alpha byte per pixel. Sizes come from the file, so they are checked before
 * samples are expanded into a pixel buffer.
 */
#include "pdfraster/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/image.h"
#include "codec/png.h"
#include "core/base64.h"
#include "pdfread/filters.h"

namespace miraloten::pdfraster {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kMaxPixels = codec::kMaxImagePixels;

bool is_png(std::span<const uint8_t> d) { return d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0; }
bool is_jpeg(std::span<const uint8_t> d) { return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8; }

// The leading bytes decide, whatever the dictionary says about the data. The whole span is copied
// into the result, so it need not outlive the call.
std::optional<PdfImage> sniffed(std::span<const uint8_t> d) {
  if (is_png(d)) return PdfImage{PdfImage::Encoded{"image/png", {d.begin(), d.end()}}};
  if (is_jpeg(d)) return PdfImage{PdfImage::Encoded{"image/jpeg", {d.begin(), d.end()}}};
  return std::nullopt;
}

// One opaque mid-grey pixel is enough, because the image is stretched over its box on the page;
// the real width and height are not needed.
PdfImage grey_box() { return PdfImage{PdfImage::Pixels{1, 1, {128, 128, 128, 255}}}; }

// Width and Height: Integers from 0 to 2^32 - 1, read directly.
std::optional<uint32_t> dimension(const Dictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  if (!v || !v->as_int() || *v->as_int() < 0 || *v->as_int() > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(*v->as_int());
}

// BitsPerComponent rounded and clamped to 0..255; absent or not a number is 8.
uint32_t bits_per_component(const PdfObject* v) {
  if (!v) return 8;
  auto n = number_of(*v);
  if (!n) return 8;
  // Out-of-range values are clamped, not wrapped: 300 becomes 255 and -3 becomes 0. Both lie
  // outside 1..8, so the callers turn them away.
  const double r = std::round(double(*n));
  return uint32_t(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 255.0));
}

// An absent Filter and a malformed one both give an empty list; usable is false only for the
// second. One entry that is not a name discards the whole list, since dct_source matches names to
// DecodeParms by position.
std::vector<std::string> filter_names(const Dictionary& d, bool& usable) {
  usable = true;
  std::vector<std::string> out;
  const PdfObject* f = d.get("Filter");
  if (!f) return out;
  if (const auto* n = f->as_name()) return {n->bytes};
  if (const PdfArray* a = f->as_array()) {
    for (const PdfObject& e : *a) {
      if (!e.as_name()) {
        usable = false;
        return {};
      }
      out.push_back(e.as_name()->bytes);
    }
    return out;
  }
  usable = false;
  return {};
}

uint32_t components_of(const RasterColorSpace& cs) {
  if (const auto* d = cs.device()) return family_components(d->family);
  // Indexed and Separation pixels hold one sample each, a palette index or a tint. This must agree
  // with what read_pixel consumes, or the row length would be wrong.
  return 1;
}

// Bytes of one row, rows starting on a byte boundary; none on overflow.
std::optional<uint64_t> row_bytes(uint32_t width, uint32_t components, uint32_t bits) {
  // Ten pixels of three 4-bit components are 120 bits, so 15 bytes; three 1-bit pixels still take
  // a whole byte.
  const unsigned __int128 row_bits = (unsigned __int128)width * components * bits;
  const unsigned __int128 bytes = (row_bits + 7) / 8;
  if (bytes > UINT64_MAX) return std::nullopt;
  return uint64_t(bytes);
}

bool holds_rows(size_t size, uint64_t row, uint32_t height) {
  // The product is taken in 128 bits so that a large height cannot wrap it into a small number.
  // Surplus data after the last row is accepted.
  const unsigned __int128 need = (unsigned __int128)row * height;
  return need <= size;
}

// One pixel's RGB from the samples at the cursor.
bool read_pixel(std::span<const uint8_t> data, uint64_t& cursor, uint32_t bits, const RasterColorSpace& cs,
                Rgb8& rgb) {
  if (const auto* d = cs.device()) {
    uint8_t s[4];
    const uint32_t n = family_components(d->family);
    for (uint32_t k = 0; k < n; ++k) {
      auto v = read_sample_scaled(data, cursor, bits);
      if (!v) return false;
      s[k] = *v;
    }
    auto c = device_pixel_to_rgb(d->family, std::span<const uint8_t>(s, n));
    if (!c) return false;
    rgb = *c;
    return true;
  }
  if (const auto* ix = cs.indexed()) {
    // The index is read unscaled, unlike the samples of other spaces: read_sample_scaled would
    // turn the 4-bit index 1 into 17 and pick the wrong palette entry.
    uint32_t index = 0;
    for (uint32_t b = 0; b < bits; ++b, ++cursor) {
      if (cursor / 8 >= data.size()) return false;
      index = (index << 1) | ((data[cursor / 8] >> (7 - cursor % 8)) & 1);
    }
    const uint32_t n = family_components(ix->base);
    // The entry must lie wholly inside the palette: index 2 with an RGB base needs at least 9
    // lookup bytes.
    if ((uint64_t(index) + 1) * n > ix->lookup_bytes.size()) return false;
    auto c = device_pixel_to_rgb(ix->base, std::span<const uint8_t>(ix->lookup_bytes).subspan(size_t(index) * n, n));
    if (!c) return false;
    rgb = *c;
    return true;
  }
  // Neither device nor indexed leaves Separation, whose table is addressed by the scaled tint: a
  // 1-bit sample reads entry 0 or entry 255.
  const auto* sep = cs.separation();
  auto v = read_sample_scaled(data, cursor, bits);
  if (!v || *v >= sep->table.size()) return false;
  rgb = sep->table[*v];
  return true;
}

std::optional<std::vector<uint8_t>> dct_source(const PdfStream& stream, const std::vector<std::string>& filters,
                                               size_t dct_at) {
  if (dct_at == 0) return stream.data;
  // The filters before DCTDecode, with their parameters, leave the JPEG bytes.
  PdfStream before;
  before.data = stream.data;
  PdfArray names, params;
  const PdfObject* parms = stream.dict.get("DecodeParms");
  // Names and parameters are rebuilt as parallel arrays up to dct_at. Where DecodeParms is not an
  // array or is too short, a default object fills the slot so that the later positions do not
  // shift.
  for (size_t i = 0; i < dct_at; ++i) {
    names.push_back(PdfObject::name(filters[i]));
    if (parms && parms->as_array() && i < parms->as_array()->size()) params.push_back((*parms->as_array())[i]);
    else params.push_back(PdfObject());
  }
  before.dict.set("Filter", PdfObject(std::move(names)));
  before.dict.set("DecodeParms", PdfObject(std::move(params)));
  auto decoded = pdfread::decode_stream_filters(before);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace

// Reads one sample, highest bit first, and stretches it to 0..255: a 2-bit 1 becomes 85 and a
// 4-bit 8 becomes 136, while 8-bit values stay as they are. The cursor counts bits and moves only
// on success.
std::optional<uint8_t> read_sample_scaled(std::span<const uint8_t> data, uint64_t& cursor, uint32_t bits) {
  if (bits < 1 || bits > 8) return std::nullopt;
  if ((cursor + bits - 1) / 8 >= data.size()) return std::nullopt;
  uint32_t v = 0;
  for (uint32_t b = 0; b < bits; ++b, ++cursor) v = (v << 1) | ((data[cursor / 8] >> (7 - cursor % 8)) & 1);
  return uint8_t(v * 255 / ((1u << bits) - 1));
}

// A zero size on either side gives an empty vector. Target pixels whose source sample is missing
// keep 255, which is opaque.
std::vector<uint8_t> resample_nearest_gray(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t tw,
                                           uint32_t th) {
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return {};
  std::vector<uint8_t> out(size_t(tw) * th, 255);
  std::vector<uint64_t> columns(tw);
  // Column choices are the same for each row, so they are worked out once: from 2 to 4 columns,
  // targets 0, 1, 2, 3 read sources 0, 0, 1, 1.
  for (uint32_t x = 0; x < tw; ++x) columns[x] = std::min<uint64_t>(sw - 1, uint64_t(x) * sw / tw);
  for (uint32_t y = 0; y < th; ++y) {
    const uint64_t row = std::min<uint64_t>(sh - 1, uint64_t(sh) * y / th);
    uint8_t* dst = out.data() + size_t(y) * tw;
    for (uint32_t x = 0; x < tw; ++x) {
      const uint64_t i = row * sw + columns[x];
      if (i < src.size()) dst[x] = src[i];
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode_soft_mask(const PdfDocument& document, const PdfObject& smask,
                                                     uint32_t width, uint32_t height) {
  const PdfObject* o = pdf_raster_lookup_optional(document.objects, smask);
  if (!o || !o->as_stream()) return std::nullopt;
  const PdfStream& s = *o->as_stream();
  auto w = dimension(s.dict, "Width");
  auto h = dimension(s.dict, "Height");
  if (!w || !h) return std::nullopt;
  const uint32_t bits = bits_per_component(s.dict.get("BitsPerComponent"));
  if (bits < 1 || bits > 8) return std::nullopt;
  // Refused before anything is allocated: the image stays opaque.
  if ((unsigned __int128)*w * *h > kMaxPixels) return std::nullopt;
  std::optional<RasterColorSpace> cs = RasterColorSpace::of(DeviceFamily::Gray);
  // A mask without a ColorSpace is read as gray; one whose ColorSpace cannot be parsed is refused
  // instead of being guessed as gray.
  if (const PdfObject* c = s.dict.get("ColorSpace")) cs = parse_raster_color_space(document, *c);
  if (!cs) return std::nullopt;
  auto data = pdfread::decode_stream_filters(s);
  if (!data.ok()) return std::nullopt;
  auto row = row_bytes(*w, components_of(*cs), bits);
  if (!row || !holds_rows(data->size(), *row, *h)) return std::nullopt;
  // A mask of zero width or height ends as an empty vector, not as nothing, so callers must bound
  // their loop by its size.
  std::vector<uint8_t> gray(size_t(*w) * *h, 255);
  const std::span<const uint8_t> bytes(*data);
  for (uint32_t y = 0; y < *h; ++y) {
    // Each row restarts on its own byte boundary; running on from the previous row would read its
    // padding bits as samples.
    uint64_t cursor = uint64_t(y) * *row * 8;
    for (uint32_t x = 0; x < *w; ++x) {
      uint8_t g;
      if (const auto* d = cs->device(); d && d->family == DeviceFamily::Gray) {
        auto v = read_sample_scaled(bytes, cursor, bits);
        if (!v) return std::nullopt;
        g = *v;
      } else if (d && d->family == DeviceFamily::Rgb) {
        uint32_t sum = 0;
        for (int k = 0; k < 3; ++k) {
          auto v = read_sample_scaled(bytes, cursor, bits);
          if (!v) return std::nullopt;
          sum += *v;
        }
        // Color masks are reduced by a plain average, not by weighted luminance: 100, 150, 200
        // gives 150.
        g = uint8_t(sum / 3);
      } else {
        Rgb8 rgb;
        if (!read_pixel(bytes, cursor, bits, *cs, rgb)) return std::nullopt;
        g = uint8_t((uint32_t(rgb[0]) + rgb[1] + rgb[2]) / 3);
      }
      gray[size_t(y) * *w + x] = g;
    }
  }
  if (*w == width && *h == height) return gray;
  return resample_nearest_gray(gray, *w, *h, width, height);
}

// The order of the tests matters: JPEG filters, then raw file signatures, then filters answered
// with a grey box, then samples. Decoding the filters first would fail on streams that the earlier
// steps can still answer.
std::optional<PdfImage> decode_pdf_image_xobject(const PdfDocument& document, const PdfStream& stream) {
  const Dictionary& dict = stream.dict;
  bool usable = true;
  const std::vector<std::string> filters = filter_names(dict, usable);
  const auto dct = std::find(filters.begin(), filters.end(), "DCTDecode");
  if (dct != filters.end()) {
    auto jpeg = dct_source(stream, filters, size_t(dct - filters.begin()));
    if (!jpeg) return std::nullopt;
    const PdfObject* smask = dict.get("SMask");
    if (smask) {
      // The JPEG is decoded so that its soft mask can become alpha.
      auto decoded = codec::decode_png(*jpeg, true);
      // Once the decode succeeds the result is pixels, even if the mask is refused. If it fails,
      // the JPEG is passed on unchanged and without its mask.
      if (decoded.ok()) {
        codec::DecodedImage& img = *decoded;
        if (auto alpha = decode_soft_mask(document, *smask, img.width, img.height)) {
          const size_t n = std::min(alpha->size(), img.pixels.size() / 4);
          for (size_t k = 0; k < n; ++k) img.pixels[k * 4 + 3] = (*alpha)[k];
        }
        return PdfImage{PdfImage::Pixels{img.width, img.height, std::move(img.pixels)}};
      }
    }
    return PdfImage{PdfImage::Encoded{"image/jpeg", std::move(*jpeg)}};
  }
  if (auto raw = sniffed(stream.data)) return raw;
  for (const std::string& f : filters)
    if (f == "JPXDecode" || f == "JBIG2Decode" || f == "CCITTFaxDecode" || f == "CCF") return grey_box();
  auto data = pdfread::decode_stream_filters(stream);
  if (!data.ok()) return std::nullopt;
  const std::span<const uint8_t> bytes(*data);
  // Whenever the samples cannot be read as described, the decoded bytes may still be a whole PNG
  // or JPEG file. If they are not, the result is nothing.
  auto fallback = [&]() -> std::optional<PdfImage> { return sniffed(bytes); };

  auto w = dimension(dict, "Width");
  auto h = dimension(dict, "Height");
  if (!w || !h) return fallback();
  const uint32_t bits = bits_per_component(dict.get("BitsPerComponent"));
  if (bits == 16) {
    if (auto f = fallback()) return f;
    return grey_box();
  }
  if (bits < 1 || bits > 8) return fallback();
  std::optional<RasterColorSpace> cs = RasterColorSpace::of(DeviceFamily::Gray);
  if (const PdfObject* c = dict.get("ColorSpace")) {
    cs = parse_raster_color_space(document, *c);
    if (!cs) {
      // A file signature wins over the grey box, and the grey box is only for spaces known but not
      // reduced; any other unreadable space counts as damage.
      if (auto f = fallback()) return f;
      if (is_unreduced_image_color_space(document, *c)) return grey_box();
      return std::nullopt;
    }
  }
  // The PNG encoder refuses empty and oversized images: such an image ends in
  // the fall-back, so it is refused before its pixels are allocated.
  if (*w == 0 || *h == 0 || uint64_t(*w) * *h > kMaxPixels) return fallback();
  auto row = row_bytes(*w, components_of(*cs), bits);
  if (!row || !holds_rows(bytes.size(), *row, *h)) return fallback();
  std::vector<uint8_t> rgba(size_t(*w) * *h * 4);
  uint8_t* p = rgba.data();
  for (uint32_t y = 0; y < *h; ++y) {
    uint64_t cursor = uint64_t(y) * *row * 8;
    if (const auto* d = cs->device(); d && bits == 8) {
      // The common case: whole bytes, one pixel after the other.
      const uint8_t* s = bytes.data() + size_t(y) * *row;
      const uint32_t n = family_components(d->family);
      for (uint32_t x = 0; x < *w; ++x, s += n, p += 4) {
        Rgb8 c = *device_pixel_to_rgb(d->family, std::span<const uint8_t>(s, n));
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
      continue;
    }
    for (uint32_t x = 0; x < *w; ++x, p += 4) {
      Rgb8 c;
      // One unreadable pixel, such as an index past the palette, gives up the whole image rather
      // than leaving a hole in it.
      if (!read_pixel(bytes, cursor, bits, *cs, c)) return fallback();
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  if (const PdfObject* smask = dict.get("SMask")) {
    if (auto alpha = decode_soft_mask(document, *smask, *w, *h)) {
      const size_t n = std::min(alpha->size(), rgba.size() / 4);
      for (size_t k = 0; k < n; ++k) rgba[k * 4 + 3] = (*alpha)[k];
    }
  }
  return PdfImage{PdfImage::Pixels{*w, *h, std::move(rgba)}};
}

std::string image_data_uri(std::string_view mime, std::span<const uint8_t> bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += core::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return out;
}

std::string image_data_uri(const PdfImage& image) {
  if (const auto* e = std::get_if<PdfImage::Encoded>(&image.v)) return image_data_uri(e->mime, e->bytes);
  const auto& px = std::get<PdfImage::Pixels>(image.v);
  auto png = codec::encode_png(px.rgba, px.width, px.height);
  // A failed encoding still gives a PNG data URI, only with no image bytes, because this function
  // has no way to report an error.
  if (!png.ok()) return image_data_uri("image/png", {});
  return image_data_uri("image/png", *png);
}

// Takes the image by rvalue because the pixel buffer is moved out of it; the caller must not read
// the image afterwards.
std::shared_ptr<const raster::RasterImage> decoded_image_pixels(PdfImage&& image) {
  std::optional<raster::RasterImage> out;
  if (auto* e = std::get_if<PdfImage::Encoded>(&image.v)) {
    out = raster::decode_raster_image_source(e->bytes, e->mime);
  } else {
    auto& px = std::get<PdfImage::Pixels>(image.v);
    out = raster::raster_image_from_straight_rgba(std::move(px.rgba), px.width, px.height);
  }
  if (!out) return nullptr;
  return std::make_shared<const raster::RasterImage>(std::move(*out));
}

}  // namespace miraloten::pdfraster
