// Strict PNG decoder: every colour type and bit depth, palettes, tRNS and
// Adam7, to 8-bit straight RGBA.
#include <cstring>
#include <string>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/jpeg.h"
#include "codec/png.h"

namespace miraloten::codec {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The offset is a position in the file for chunk and header errors, but unfilter_png_pass counts
// it from the start of the pass's filtered bytes, and errors found after inflating report 0.
ImageError image_error(std::string message, uint64_t offset) { return ImageError{std::move(message), offset}; }

// The caller must already know that four bytes are readable at p. Each byte is widened before its
// shift so that a high first byte cannot land in the sign bit of an int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Samples stored per pixel. The default covers grayscale and also palette images, whose single
// sample is an index; an unknown type would get 1 too, so png_depth_is_valid has to reject those
// first.
unsigned channels_of(uint8_t color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Holds the tRNS chunk in the form the colour type needs. kind doubles as the "tRNS already seen"
// flag, and gray and rgb keep raw sample values at the image's own depth, not values scaled to 8
// bits.
struct Transparency {
  enum Kind { None, Gray, Rgb, Palette } kind = None;
  uint16_t gray = 0;
  uint16_t rgb[3] = {0, 0, 0};
  // May be shorter than the palette; entries past its end are opaque.
  std::vector<uint8_t> alpha;  // per palette entry
};

struct Palette {
  std::vector<uint8_t> rgb;  // 3 bytes per entry
  size_t entries() const { return rgb.size() / 3; }
};

// A pass covers the pixels (x0 + i * dx, y0 + r * dy) of the full image.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
// Listed in the order the passes follow each other in the filtered data, which the decoding loop
// relies on.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the pixels of one axis that fall in a pass, rounding up: size 10, origin 4, step 8 gives
// (10 - 4 + 7) / 8 = 1. The comparison keeps the unsigned subtraction from wrapping when the image
// ends before the origin, as with size 4 and origin 4, which gives 0.
uint32_t pass_extent(uint32_t size, uint32_t origin, uint32_t step) {
  return size > origin ? (size - origin + step - 1) / step : 0;
}


// Reverses one row's filter in place; prev is the reconstructed row above
// (all zero for the first row).
void unfilter_row(uint8_t ft, uint8_t* row, const uint8_t* prev, size_t len, size_t u) {
  // u is the distance in bytes to the matching byte of the pixel on the left. Bytes must be
  // handled left to right, because row[x - u] has to be reconstructed before it is used, and sums
  // wrap modulo 256 by design of the format.
  switch (ft) {
    case 0:
      break;
    case 1:
      for (size_t x = u; x < len; ++x) row[x] = uint8_t(row[x] + row[x - u]);
      break;
    case 2:
      for (size_t x = 0; x < len; ++x) row[x] = uint8_t(row[x] + prev[x]);
      break;
    case 3:
      // The first pixel has no left neighbour, so that term is zero and the average is half the
      // byte above.
      for (size_t x = 0; x < u && x < len; ++x) row[x] = uint8_t(row[x] + (prev[x] >> 1));
      // The sum is taken in unsigned so its ninth bit survives the shift: 200 and 100 average to
      // 150.
      for (size_t x = u; x < len; ++x) row[x] = uint8_t(row[x] + ((unsigned(row[x - u]) + prev[x]) >> 1));
      break;
    case 4:
      for (size_t x = 0; x < u && x < len; ++x) row[x] = uint8_t(row[x] + prev[x]);  // a = c = 0: Paeth gives b
      for (size_t x = u; x < len; ++x) row[x] = uint8_t(row[x] + paeth(row[x - u], prev[x], prev[x - u]));
      break;
  }
}

// Rounds to the nearest 8-bit value, so 128 becomes 0, 129 becomes 1 and 65535 becomes 255. The
// largest intermediate value fits easily in 32 bits.
inline uint8_t scale16(uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); }

// Reverses the filters of one pass and writes its pixels.
Result<Unit, ImageError> unfilter_png_pass(std::span<uint8_t> pass, const PngHeader& h, const Pass& geo, uint32_t pw,
                                          uint32_t ph, const Palette& palette, const Transparency& trns,
                                          std::vector<uint8_t>& out) {
  // The caller must supply at least ph * (row_len + 1) bytes in pass and an out buffer already
  // sized for the full image; neither is checked here.
  const unsigned depth = h.bit_depth;
  const unsigned ch = channels_of(h.color_type);
  // Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes.
  const size_t row_len = (size_t(pw) * depth * ch + 7) / 8;
  // Rounded up so that depths below 8 use a distance of 1 byte; 16-bit RGBA gives 8.
  const size_t u = (depth * ch + 7) / 8;
  // Stands in for the row above the first one. Each Adam7 pass gets a fresh one, since filters do
  // not reach across passes.
  const std::vector<uint8_t> zero_row(row_len, 0);
  const uint8_t* prev = zero_row.data();
  // 8-bit value of each low-depth sample.
  uint8_t low[16] = {};
  // Spreads the sample range over 0 to 255 with rounding: depth 2 gives 0, 85, 170 and 255.
  // Palette indices do not go through this table.
  if (depth < 8) {
    unsigned m = (1u << depth) - 1;
    for (unsigned v = 0; v <= m; ++v) low[v] = uint8_t((v * 255 + m / 2) / m);
  }
  const size_t width = h.width;
  for (uint32_t r = 0; r < ph; ++r) {
    size_t off = size_t(r) * (row_len + 1);
    uint8_t ft = pass[off];
    if (ft > 4) return err(image_error("invalid PNG scanline filter", off));
    uint8_t* row = pass.data() + off + 1;
    unfilter_row(ft, row, prev, row_len, u);
    // The row was reconstructed in place, so the next row can predict from it without a copy.
    prev = row;

    // Address of the row's first pixel in the full image. With a pass of {2, 0, 4, 4}, width 10
    // and r = 1, that is y = 4, x = 2, so byte (4 * 10 + 2) * 4 = 168.
    uint8_t* dst = out.data() + ((size_t(geo.y0) + size_t(r) * geo.dy) * width + geo.x0) * 4;
    const size_t step = size_t(geo.dx) * 4;
    auto sample = [&](size_t i) -> uint32_t {  // i-th sample of the row, raw
      if (depth == 8) return row[i];
      if (depth == 16) return uint32_t(row[2 * i]) << 8 | row[2 * i + 1];
      size_t bit = i * depth;
      // Samples are packed from the high bits down. At depth 2, sample 5 starts at bit 10, so it
      // is byte 1 shifted right by 8 - 2 - 2 = 4 and masked with 3.
      return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
    };
    auto conv = [&](uint32_t v) -> uint8_t {
      if (depth == 8) return uint8_t(v);
      if (depth == 16) return scale16(v);
      return low[v];
    };
    switch (h.color_type) {
      case 0:
        for (uint32_t i = 0; i < pw; ++i, dst += step) {
          uint32_t v = sample(i);
          uint8_t g = conv(v);
          dst[0] = dst[1] = dst[2] = g;
          // The raw sample is compared, not g: at depth 16 many samples share one 8-bit value, and
          // only the exact one is transparent.
          dst[3] = (trns.kind == Transparency::Gray && v == trns.gray) ? 0 : 255;
        }
        break;
      case 2:
        for (uint32_t i = 0; i < pw; ++i, dst += step) {
          uint32_t rr = sample(3 * size_t(i)), gg = sample(3 * size_t(i) + 1), bb = sample(3 * size_t(i) + 2);
          dst[0] = conv(rr);
          dst[1] = conv(gg);
          dst[2] = conv(bb);
          dst[3] = (trns.kind == Transparency::Rgb && rr == trns.rgb[0] && gg == trns.rgb[1] && bb == trns.rgb[2]) ? 0
                                                                                                                   : 255;
        }
        break;
      case 3: {
        const size_t n = palette.entries();
        const size_t na = trns.kind == Transparency::Palette ? trns.alpha.size() : 0;
        for (uint32_t i = 0; i < pw; ++i, dst += step) {
          uint32_t idx = sample(i);
          // A palette may have fewer entries than the depth can address, so each index must be
          // checked before the lookup. The reported offset is the start of the row, not the pixel.
          if (idx >= n) return err(image_error("PNG palette index is out of range", off + 1));
          dst[0] = palette.rgb[3 * idx];
          dst[1] = palette.rgb[3 * idx + 1];
          dst[2] = palette.rgb[3 * idx + 2];
          dst[3] = idx < na ? trns.alpha[idx] : 255;
        }
        break;
      }
      // trns is not consulted for types 4 and 6, because decode_png_data rejects a tRNS chunk for
      // them.
      case 4:
        for (uint32_t i = 0; i < pw; ++i, dst += step) {
          uint8_t g = conv(sample(2 * size_t(i)));
          dst[0] = dst[1] = dst[2] = g;
          dst[3] = conv(sample(2 * size_t(i) + 1));
        }
        break;
      case 6:
        // With 8-bit samples and adjacent pixels the row already has the output layout. This also
        // applies to the last Adam7 pass, whose dx is 1. The break leaves the switch, not the row
        // loop.
        if (depth == 8 && geo.dx == 1) {
          std::memcpy(dst, row, size_t(pw) * 4);
          break;
        }
        for (uint32_t i = 0; i < pw; ++i, dst += step)
          for (unsigned c = 0; c < 4; ++c) dst[c] = conv(sample(4 * size_t(i) + c));
        break;
    }
  }
  return Unit{};
}

// Walks the chunks in file order, gathering the palette, transparency and IDAT ranges, and does
// all pixel work on reaching IEND, the only successful way out.
Result<DecodedImage, ImageError> decode_png_data(std::span<const uint8_t> data) {
  MQ_TRY(PngHeader h, parse_png_header(data));
  const size_t len = data.size();
  const uint8_t* d = data.data();
  bool ihdr_seen = false, idat_seen = false, idat_ended = false;
  Palette palette;
  bool have_palette = false;
  Transparency trns;
  // The ranges point into the input, so no compressed data is copied while scanning.
  std::vector<std::pair<size_t, size_t>> idat;  // (offset, length) of each IDAT's data
  size_t idat_total = 0;
  // Starts right after the signature, so IHDR is walked again here, though its fields come from
  // parse_png_header.
  size_t p = 8;
  while (p < len) {
    if (len - p < 4) return err(image_error("unexpected end of image data", p));
    // Kept in 64 bits so the sum below cannot wrap for a huge length. The 12 is the length, type
    // and CRC fields; once that check passes, the type, body and CRC reads are in bounds.
    uint64_t L = be32(d + p);
    if (uint64_t(p) + L + 12 > len) return err(image_error("truncated PNG chunk", p));
    const size_t t = p + 4;
    if (!is_letter(d[t]) || !is_letter(d[t + 1]) || !is_letter(d[t + 2]) || !is_letter(d[t + 3]))
      return err(image_error("invalid PNG chunk type", t));
    MQ_TRY(auto crc_ok, check_png_chunk_crc(data, t, p + 8 + L));
    (void)crc_ok;
    const std::string type(reinterpret_cast<const char*>(d + t), 4);
    const uint8_t* body = d + p + 8;
    // Any other chunk after the first IDAT closes the run, so a later IDAT is refused.
    if (idat_seen && type != "IDAT") idat_ended = true;
    if (type == "IHDR") {
      if (p != 8 || ihdr_seen) return err(image_error("duplicate or misplaced IHDR", t));
      ihdr_seen = true;
    } else if (type == "IDAT") {
      if (idat_ended) return err(image_error("non-consecutive PNG IDAT chunks", t));
      if (h.color_type == 3 && !have_palette) return err(image_error("indexed PNG omits PLTE", t));
      idat.emplace_back(p + 8, size_t(L));
      idat_total += L;
      idat_seen = true;
    } else if (type == "PLTE") {
      if (!ihdr_seen || idat_seen || have_palette) return err(image_error("duplicate or misplaced PLTE", t));
      if (h.color_type == 0 || h.color_type == 4) return err(image_error("PLTE is prohibited for grayscale PNGs", t));
      // 768 is 256 entries of 3 bytes.
      if (L == 0 || L > 768 || L % 3 != 0) return err(image_error("invalid PNG palette length", t));
      // At depth 2, for example, at most 4 entries are allowed. Fewer are accepted, and
      // unfilter_png_pass catches indices beyond them.
      if (h.color_type == 3 && L / 3 > (uint64_t(1) << h.bit_depth))
        return err(image_error("PNG palette exceeds indexed bit depth", t));
      palette.rgb.assign(body, body + L);
      have_palette = true;
    } else if (type == "tRNS") {
      if (!ihdr_seen || idat_seen || trns.kind != Transparency::None)
        return err(image_error("duplicate or misplaced tRNS", t));
      switch (h.color_type) {
        case 0:
          if (L != 2) return err(image_error("invalid tRNS length", t));
          trns.kind = Transparency::Gray;
          trns.gray = uint16_t(body[0] << 8 | body[1]);
          break;
        case 2:
          if (L != 6) return err(image_error("invalid tRNS length", t));
          trns.kind = Transparency::Rgb;
          for (int i = 0; i < 3; ++i) trns.rgb[i] = uint16_t(body[2 * i] << 8 | body[2 * i + 1]);
          break;
        case 3:
          // The palette must come first because the length check below compares against its entry
          // count.
          if (!have_palette) return err(image_error("indexed tRNS precedes PLTE", t));
          if (L == 0 || L > palette.entries()) return err(image_error("invalid indexed tRNS length", t));
          trns.kind = Transparency::Palette;
          trns.alpha.assign(body, body + L);
          break;
        default:
          return err(image_error("tRNS is prohibited for PNGs with an alpha channel", t));
      }
    } else if (type == "IEND") {
      if (L != 0 || !ihdr_seen || !idat_seen) return err(image_error("invalid or misplaced IEND", t));
      // Bytes after IEND are not part of the image: they are ignored.
      // Finish.
      MQ_TRY(uint64_t expected, png_filtered_data_size(h));
      std::vector<uint8_t> joined;
      std::span<const uint8_t> z;
      // A single IDAT is inflated straight from the input. Several are joined first, since the
      // zlib stream may be split at any byte; joined must outlive z, which then points into it.
      if (idat.size() == 1) {
        z = std::span<const uint8_t>(d + idat[0].first, idat[0].second);
      } else {
        joined.reserve(idat_total);
        for (const auto& [o, n] : idat) joined.insert(joined.end(), d + o, d + o + n);
        z = joined;
      }
      // Bytes after the stream's end (padding, a stray IDAT) are ignored, as
      // libpng and Pillow do.
      auto inflated = inflate_zlib_prefix(z, expected);
      if (!inflated.ok()) return err(image_error("invalid PNG zlib stream: " + inflated.error().to_string(), 0));
      std::vector<uint8_t> filtered = std::move(inflated).value();
      // The exact match matters: the unfiltering below indexes the buffer by sizes derived from
      // the header alone.
      if (filtered.size() != expected) return err(image_error("PNG decompressed data has an unexpected length", 0));
      DecodedImage img;
      img.width = h.width;
      img.height = h.height;
      img.color_kind = png_color_kind(h.color_type);
      img.pixels.assign(size_t(h.width) * h.height * 4, 0);
      std::span<uint8_t> rest(filtered);
      if (h.interlace == 0) {
        MQ_TRY(auto ok, unfilter_png_pass(rest, h, Pass{0, 0, 1, 1}, h.width, h.height, palette, trns, img.pixels));
        (void)ok;
      } else {
        // Passes lie back to back, so rest moves on by each pass's size. Empty passes occupy no
        // bytes, not even filter bytes, and png_filtered_data_size has to skip the same ones for
        // the totals to agree.
        for (const Pass& pass : kAdam7) {
          uint32_t pw = pass_extent(h.width, pass.x0, pass.dx), ph = pass_extent(h.height, pass.y0, pass.dy);
          if (pw == 0 || ph == 0) continue;
          MQ_TRY(uint64_t size, png_pass_data_size(h.bit_depth, h.color_type, pw, ph));
          MQ_TRY(auto ok, unfilter_png_pass(rest.first(size), h, pass, pw, ph, palette, trns, img.pixels));
          (void)ok;
          rest = rest.subspan(size);
        }
      }
      return img;
    } else if (d[t] >= 'A' && d[t] <= 'Z') {
      return err(image_error("unsupported critical PNG chunk " + type, t));
    }
    p += L + 12;
  }
  // Reached when the data ends on a chunk boundary without IEND.
  return err(image_error("PNG omits IEND", p));
}

}  // namespace

bool png_depth_is_valid(uint8_t bit_depth, uint8_t color_type) {
  switch (color_type) {
    case 0: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
    case 2:
    case 4:
    case 6: return bit_depth == 8 || bit_depth == 16;
    case 3: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
    default: return false;
  }
}

// Palette images fall under the default and count as Rgb, whether or not they have a tRNS chunk.
ImageColorKind png_color_kind(uint8_t color_type) {
  switch (color_type) {
    case 0: return ImageColorKind::Gray;
    case 4: return ImageColorKind::GrayAlpha;
    case 6: return ImageColorKind::Rgba;
    default: return ImageColorKind::Rgb;
  }
}

// The caller must ensure start <= end and four readable bytes at end; both callers check lengths
// first.
Result<Unit, ImageError> check_png_chunk_crc(std::span<const uint8_t> data, size_t start, size_t end) {
  uint32_t crc = crc32(data.subspan(start, end - start));
  if (crc != be32(data.data() + end)) return err(image_error("PNG chunk CRC mismatch", end));
  return Unit{};
}

// The length checks grow step by step so that each read is covered by the one before it, and a
// short file gets the error that fits where it stops.
Result<PngHeader, ImageError> parse_png_header(std::span<const uint8_t> data) {
  const uint8_t* d = data.data();
  const size_t len = data.size();
  if (len < 8 || std::memcmp(d, kSignature, 8) != 0) return err(image_error("invalid PNG signature", 0));
  if (len < 12) return err(image_error("unexpected end of image data", 8));
  if (be32(d + 8) != 13 || len < 16 || std::memcmp(d + 12, "IHDR", 4) != 0)
    return err(image_error("PNG must begin with a 13-byte IHDR chunk", 8));
  // 33 is the 8-byte signature, 8 bytes of length and type, 13 of data and 4 of CRC. The CRC
  // covers bytes 12 to 28 and is stored at 29.
  if (len < 33) return err(image_error("truncated PNG IHDR chunk", 8));
  MQ_TRY(auto crc_ok, check_png_chunk_crc(data, 12, 29));
  (void)crc_ok;
  PngHeader h;
  h.width = be32(d + 16);
  h.height = be32(d + 20);
  if (h.width == 0 || h.height == 0) return err(image_error("PNG dimensions must be nonzero", 16));
  // Multiplied in 64 bits, as the product of two 32-bit sizes could wrap and slip under the limit.
  if (uint64_t(h.width) * h.height > kMaxImagePixels)
    return err(image_error("PNG dimensions exceed the decoded image limit", 16));
  h.bit_depth = d[24];
  h.color_type = d[25];
  if (!png_depth_is_valid(h.bit_depth, h.color_type))
    return err(image_error("invalid PNG bit-depth/color-type combination", 24));
  if (d[26] != 0) return err(image_error("unsupported PNG compression method", 26));
  if (d[27] != 0) return err(image_error("unsupported PNG filter method", 27));
  if (d[28] >= 2) return err(image_error("unsupported PNG interlace method", 28));
  h.interlace = d[28];
  return h;
}

Result<uint64_t, ImageError> png_pass_data_size(uint8_t bit_depth, uint8_t color_type, uint32_t width, uint32_t height) {
  // The final 1 is the row's filter byte: 10 one-bit pixels need 2 + 1 = 3 bytes.
  uint64_t row = (uint64_t(width) * bit_depth * channels_of(color_type) + 7) / 8 + 1;
  // width * height <= 2^28 for headers that passed, so this cannot overflow;
  // guard anyway against callers with other sizes.
  if (height != 0 && row > (uint64_t(1) << 62) / height) return err(image_error("PNG filtered data exceeds the image limit", 0));
  uint64_t size = uint64_t(height) * row;
  if (size > kMaxPngFilteredBytes) return err(image_error("PNG filtered data exceeds the image limit", 0));
  return size;
}

// Interlacing changes the total, since each pass has its own rows and filter bytes. A 4x4 8-bit
// grayscale image takes 4 * 5 = 20 bytes plain, but 2 + 2 + 3 + 6 + 10 = 23 with Adam7, where two
// passes are empty.
Result<uint64_t, ImageError> png_filtered_data_size(const PngHeader& h) {
  if (h.interlace == 0) return png_pass_data_size(h.bit_depth, h.color_type, h.width, h.height);
  uint64_t total = 0;
  for (const Pass& pass : kAdam7) {
    uint32_t pw = pass_extent(h.width, pass.x0, pass.dx), ph = pass_extent(h.height, pass.y0, pass.dy);
    if (pw == 0 || ph == 0) continue;
    MQ_TRY(uint64_t size, png_pass_data_size(h.bit_depth, h.color_type, pw, ph));
    total += size;
  }
  return total;
}

Result<DecodedImage, ImageError> decode_png(std::span<const uint8_t> data, bool jpeg) {
  if (jpeg) {
    auto r = decode_jpeg(data);
    // The JPEG error is rebuilt as a text message with its offset kept, so callers handle one
    // error type for both formats.
    if (!r.ok()) return err(image_error(r.error().to_string(), r.error().offset));
    return std::move(r).value();
  }
  return decode_png_data(data);
}

}  // namespace miraloten::codec
